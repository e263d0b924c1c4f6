#pragma once
// Start-up declarations of the geometry sequence module: its six settings
// (each with two live copies: copy 0 read on the main thread, copy 1 on
// other threads once the main thread is known) and its three module
// registrations.
#include <cstdint>

#include "host/startup/modules.h"
#include "host/startup/setting_holder.h"

// No observable behaviour: the chunk decode only consults it.
extern SettingHolder<int32_t> GeometrySequenceDecodeTiming;
// 0: show the nearest decoded frame; other values: upload the blend of two.
extern SettingHolder<int32_t> GeometrySequenceInterpolate;
// Seconds of chunks the streaming tick keeps requested, from the window's
// start in the playback direction.
extern SettingHolder<float> GeometrySequenceStreamAheadSeconds;
// Read by nothing.
extern SettingHolder<int32_t> GeometrySequenceReservedInt;
// Seconds ahead of the playback time that immediate requests cover.
extern SettingHolder<float> GeometrySequenceRequestAheadSeconds;
// Seconds by which the streaming window starts behind the playback time.
extern SettingHolder<float> GeometrySequenceStreamBehindSeconds;
// (Read them through GetForCurrentThread: slot 1 off the main thread.)

// Module names (13, 19 and 24 characters).
inline constexpr const char16_t* GeometrySequenceModuleName = u"GeomSequences";
inline constexpr const char16_t* GeometryTimelineModuleName = u"GeometrySeqTimeline";
inline constexpr const char16_t* AssetPlaybackTimelineModuleName = u"AssetPlaybackTimelineMod";

// The runtime module: its start-up makes the streaming manager.
class GeometrySequenceModule : public ModuleInterface {
 public:
  void Startup() override;
};
ModuleInterface* CreateGeometrySequenceModule(void* Registrant);
extern const int32_t GeometrySequenceModuleRegistrationIndex;
extern const int32_t GeometryTimelineModuleRegistrationIndex;
extern const int32_t AssetPlaybackTimelineModuleRegistrationIndex;
