#pragma once
// The editable mesh module's settings and module object. The readers read a
// setting each time they need it, so a change made at run time takes effect
// at the next read.
#include <cstdint>

#include "host/startup/modules.h"
#include "host/startup/setting_holder.h"

// Not 0: the preview's texture coordinates and colours are taken at the
// limit surface.
extern SettingHolder<int32_t> SubdivisionSettingA;
// Not 0: the preview's positions are taken at the limit surface.
extern SettingHolder<int32_t> SubdivisionSettingB;
// The share of removed polygons at which the spatial index is rebuilt
// instead of updated.
extern SettingHolder<float> EditableMeshFloatSettingA;
extern SettingHolder<float> EditableMeshFloatSettingB;
extern SettingHolder<float> EditableMeshFloatSettingC;
// Not 0: every octree root is the fixed cube around the origin; 0: it is
// fitted to the mesh.
extern SettingHolder<int32_t> SpatialIndexFixedBoundsSetting;

inline constexpr float SpatialRebuildShareDefault = 0.25f;

// The module name (the registration keeps it by address).
extern const char16_t EditableMeshModuleName[13];
extern const int32_t EditableMeshModuleRegistrationIndex;

// The module object the host creates when it loads the module.
class EditableMeshModule : public ModuleInterface {
 public:
  static ModuleInterface* Create(void* Registrant);
};
