/*
 * Defines the module's runtime settings and registers three modules during static initialisation.
 * Only the geometry sequence module has a factory of its own, whose Startup brings up the
 * streaming manager; the two timeline modules use the default factory.
 */
#include "geometry_sequence/geometry_sequence_module.h"

#include <new>

#include "geometry_sequence/frame_constants.h"
#include "geometry_sequence/geometry_streaming.h"

namespace {
// Only the addresses of these bytes are used: each gives its module a distinct registrant pointer.
uint8_t GeometrySequenceRegistrant = 0;
uint8_t GeometryTimelineRegistrant = 0;
uint8_t AssetPlaybackTimelineRegistrant = 0;

}  // namespace

SettingHolder<int32_t> GeometrySequenceDecodeTiming(DeclareInt32Setting(
    u"GeometrySequence.DecodeTiming", 0, u"Records how long frame chunk decodes take (diagnostics only)", 0x60));
// Defaults to 1, so blending is on unless it is set to 0.
SettingHolder<int32_t> GeometrySequenceInterpolate(DeclareInt32Setting(
    u"GeometrySequence.Interpolate", 1,
    u"0: geometry sequences show the nearest decoded frame; other values: they blend the two frames around the time",
    0x60));
// Counted from the window's start, not from the playback time: with 1 s behind and 4 s ahead,
// forward playback at 10 s covers 9 to 13.
SettingHolder<float> GeometrySequenceStreamAheadSeconds(
    DeclareFloatSetting(u"GeometrySequence.StreamAheadSeconds", GeometrySequenceConstants::StreamAheadDefault,
                        u"Seconds of frame chunks kept requested from the start of the streaming window", 0x60));
SettingHolder<int32_t> GeometrySequenceReservedInt(
    DeclareInt32Setting(u"GeometrySequence.Reserved", 0, u"Reserved; not read", 0x60));
SettingHolder<float> GeometrySequenceRequestAheadSeconds(
    DeclareFloatSetting(u"GeometrySequence.RequestAheadSeconds", GeometrySequenceConstants::RequestAheadDefault,
                        u"Seconds ahead of the playback time whose chunks are read at once when playback starts",
                        0x40));
SettingHolder<float> GeometrySequenceStreamBehindSeconds(
    DeclareFloatSetting(u"GeometrySequence.StreamBehindSeconds", GeometrySequenceConstants::StreamBehindDefault,
                        u"Seconds the streaming window starts behind the playback time", 0x60));


// The result is dropped on purpose; the call is made so that the manager exists from start-up on.
void GeometrySequenceModule::Startup() { GeometryStreamingManager::Get(); }

// Returns null instead of throwing when memory runs out. The registrant argument is unused and
// there to fit the factory signature.
ModuleInterface* CreateGeometrySequenceModule(void*) { return new (std::nothrow) GeometrySequenceModule(); }

// Storing the returned index in a namespace-scope constant is what makes the registration run. The
// extern declaration in the header gives the constant external linkage.
const int32_t GeometrySequenceModuleRegistrationIndex =
    RegisterModule(&GeometrySequenceRegistrant, GeometrySequenceModuleName, &CreateGeometrySequenceModule);
const int32_t GeometryTimelineModuleRegistrationIndex =
    RegisterModule(&GeometryTimelineRegistrant, GeometryTimelineModuleName, &DefaultModuleFactory);
const int32_t AssetPlaybackTimelineModuleRegistrationIndex =
    RegisterModule(&AssetPlaybackTimelineRegistrant, AssetPlaybackTimelineModuleName, &DefaultModuleFactory);
