/*
 * Registers the support modules with the host as a side effect of static initialization, so no
 * function has to be called to set them up. One initializer hands over a creation function for
 * each module, queues a phase callback and touches the two reflected structs; a second one binds
 * an integer setting to a global. The layout of LayoutTypesRecord is not built at that point: the
 * callback asks for it when its phase runs.
 */
#include "support/module_declarations.h"

#include "host/startup/modules.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"
#include "support/capture_report.h"
#include "support/data_objects.h"
#include "support/settings_blend.h"
#include "support/sound_preroll.h"

int32_t SlotRowReservedSetting = 0;

DEFINE_REFLECTED_CLASS(SupportSchemaSettings, u"/Script/SupportSchema", 0)
DEFINE_REFLECTED_STRUCT(SupportSchemaEntry, REFLECTED_FIELD(Name) REFLECTED_FIELD(Value))
DEFINE_REFLECTED_STRUCT(LayoutTypesRecord, REFLECTED_FIELD(Key) REFLECTED_FIELD(Weight) REFLECTED_FIELD(Flags))

namespace {

// Only the addresses of these bytes are used here, as a distinct identity for each registration,
// so two registrations must not share one.
uint8_t TinySettingsRegistrant = 0;
uint8_t TinySettingsSupportRegistrant = 0;
uint8_t SupportSchemaRegistrant = 0;
uint8_t SoundPrerollRegistrant = 0;
uint8_t DataObjectRegistrant = 0;
uint8_t LayoutTypesRegistrant = 0;
uint8_t MediaCodecsRegistrant = 0;
uint8_t MediaPlayerEditorRegistrant = 0;
uint8_t MediaCompositingRegistrant = 0;
uint8_t CaptureReportRegistrant = 0;
uint8_t LayoutTypesLayoutToken = 0;

// The bool exists only so that its initializer runs the lambda once; nothing reads it, hence
// maybe_unused.
[[maybe_unused]] const bool SupportModulesRegistered = [] {
  RegisterModule(&TinySettingsRegistrant, TinySettingsModuleName, &TinySettingsModule::Create);
  RegisterModule(&TinySettingsSupportRegistrant, TinySettingsSupportModuleName, &CreateDefaultModule);
  RegisterModule(&SupportSchemaRegistrant, SupportSchemaModuleName, &CreateBaseModule);
  RegisterModule(&SoundPrerollRegistrant, SoundPrerollModuleName, &CreateBaseModule);
  RegisterModule(&DataObjectRegistrant, DataObjectModuleName, &CreateDataObjectModule);
  RegisterModule(&LayoutTypesRegistrant, LayoutTypesModuleName, &CreateBaseModule);
  RegisterModule(&MediaCodecsRegistrant, MediaCodecsModuleName, &CreateBaseModule);
  RegisterModule(&MediaPlayerEditorRegistrant, MediaPlayerEditorModuleName, &CreateBaseModule);
  RegisterModule(&MediaCompositingRegistrant, MediaCompositingModuleName, &CreateBaseModule);
  RegisterModule(&CaptureReportRegistrant, CaptureReportModuleName, &CreateDefaultModule);
  // The lambda captures nothing and calls GetLayoutTypesLayout only when invoked, so registering
  // it builds no layout.
  RegisterPhaseCallback(&LayoutTypesLayoutToken, 5, [] { StaticTypeLayout::Register(GetLayoutTypesLayout()); });
  SupportSchemaEntry::StaticStruct();
  LayoutTypesRecord::StaticStruct();
  return true;
}();

SettingRegistration SlotRowReservedRegistration(GetSettingsRegistry().BindInt32Variable(
    SlotRowReservedSettingName, &SlotRowReservedSetting, u"Reserved for the slot-row module; nothing reads it", 1));

}  // namespace

// The first call fills in the layout and later calls return the same pointer, which stays valid
// because Made has static storage.
StaticTypeLayout* GetLayoutTypesLayout() {
  static StaticTypeLayout* const Layout = [] {
    static StaticTypeLayout Made;
    Made.Name = u"LayoutTypesRecord";
    Made.Size = uint32_t(sizeof(LayoutTypesRecord));
    Made.Alignment = uint32_t(alignof(LayoutTypesRecord));
    StaticTypeLayout::Initialize(Made);
    return &Made;
  }();
  return Layout;
}
