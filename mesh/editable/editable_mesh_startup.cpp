// Start-up declarations of the editable mesh module, in order.
#include <new>

#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/editable_mesh_settings.h"

// 1. The format version of the editable mesh's own data.
const Guid EditableMeshFormatVersion{0x6D455D11u, 0x4E3A0001u, 0xB7C21F08u, 0x00000003u};

namespace {
[[maybe_unused]] const bool EditableMeshFormatRegistered = [] {
  FormatVersion::Register(&EditableMeshFormatVersion, EditableMeshLatestVersion, u"Editable mesh format");
  return true;
}();
uint8_t EditableMeshModuleRegistrant = 0;
}  // namespace

// 2, 3. The subdivision preview's limit switches.
SettingHolder<int32_t> SubdivisionSettingA(DeclareInt32Setting(
    u"mesh.SubdivisionLimitFaceVarying", 1,
    u"Not 0: subdivision previews take texture coordinates and colours at the limit surface"));
SettingHolder<int32_t> SubdivisionSettingB(DeclareInt32Setting(
    u"mesh.SubdivisionLimitPositions", 1, u"Not 0: subdivision previews take positions at the limit surface"));

// 4. The material asset name key, made before the process entry.
[[maybe_unused]] const InternedName& EditableMeshMaterialAssetName = PolygonGroupAttribute::MaterialAssetName();

// 5. The module.
const char16_t EditableMeshModuleName[13] = u"EditableMesh";
ModuleInterface* EditableMeshModule::Create(void*) { return new (std::nothrow) EditableMeshModule(); }
const int32_t EditableMeshModuleRegistrationIndex =
    RegisterModule(&EditableMeshModuleRegistrant, EditableMeshModuleName, &EditableMeshModule::Create);

// 6 to 8. Float settings; only the first is read.
SettingHolder<float> EditableMeshFloatSettingA(DeclareFloatSetting(
    u"mesh.SpatialIndexRebuildShare", SpatialRebuildShareDefault,
    u"Share of a mesh's polygons removed in one modification at which its spatial index is rebuilt"));
SettingHolder<float> EditableMeshFloatSettingB(
    DeclareFloatSetting(u"mesh.EditableMeshFloatB", 0.1f, u"Reserved editable mesh tuning value"));
SettingHolder<float> EditableMeshFloatSettingC(
    DeclareFloatSetting(u"mesh.EditableMeshFloatC", 1.0f, u"Reserved editable mesh tuning value"));

// 9. Fixed or fitted octree roots.
SettingHolder<int32_t> SpatialIndexFixedBoundsSetting(DeclareInt32Setting(
    u"mesh.SpatialIndexFixedBounds", 1,
    u"Not 0: spatial indexes of meshes use a fixed cube around the origin; 0: a cube fitted to each mesh"));
