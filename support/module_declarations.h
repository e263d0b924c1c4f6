#pragma once
// The start-up declarations of the support modules: their module
// registrations (creatable by name through the module registry), the
// slot-row module's reserved int32 setting and the start-up phase callback
// that announces the layout module's static type layout.
#include <cstdint>

#include "host/objects/field_declarations.h"
#include "host/objects/objects.h"
#include "host/render/type_layout.h"

// Modules without code of their own, creatable by name only.
inline constexpr const char16_t* TinySettingsSupportModuleName = u"TinySettingsEditorSupportPack";  // 29
inline constexpr const char16_t* SupportSchemaModuleName = u"SupportSchema";                          // 13
inline constexpr const char16_t* LayoutTypesModuleName = u"LayoutTypes";                              // 11
inline constexpr const char16_t* MediaCodecsModuleName = u"MediaCodecs";                              // 11
inline constexpr const char16_t* MediaPlayerEditorModuleName = u"MediaPlayerEditorUi";                // 19
inline constexpr const char16_t* MediaCompositingModuleName = u"MediaCompositingTools";               // 21

// The slot-row module's reserved setting (no code reads it).
inline constexpr const char16_t* SlotRowReservedSettingName = u"slotrows.Reserved";
extern int32_t SlotRowReservedSetting;

// The layout module's static type layout, registered at start-up phase 5.
StaticTypeLayout* GetLayoutTypesLayout();

// The types the two modules without code of their own register: the
// schema module one class and one structure, the layout module the
// structure its layout describes.
class SupportSchemaSettings : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SupportSchemaSettings, ReflectedObject)

 public:
  SupportSchemaSettings() = default;
};

struct SupportSchemaEntry {
  REFLECTED_STRUCT_BODY(SupportSchemaEntry)
  InternedName Name;
  int32_t Value = 0;
};

struct LayoutTypesRecord {
  REFLECTED_STRUCT_BODY(LayoutTypesRecord)
  uint64_t Key = 0;
  float Weight = 0.0f;
  int32_t Flags = 0;
};
