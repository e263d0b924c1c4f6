// The module's start-up declarations: the settings with their defaults and
// their registration order, read at each use, and the module registration.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/testing/text_testing.h"
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/editable_mesh_settings.h"

namespace {

// Each row pairs a registry name with the entry its holder returns. Both must be the same object,
// so a renamed setting fails here even if its default is right.
TEST(EditableMeshStartup, SettingsExistWithTheirDefaults) {
  struct Case {
    const char16_t* Name;
    SettingEntry* Entry;
    float Default;
  } Cases[] = {
      {u"mesh.SubdivisionLimitFaceVarying", SubdivisionSettingA.GetEntry(), 1},
      {u"mesh.SubdivisionLimitPositions", SubdivisionSettingB.GetEntry(), 1},
      {u"mesh.SpatialIndexRebuildShare", EditableMeshFloatSettingA.GetEntry(), SpatialRebuildShareDefault},
      {u"mesh.EditableMeshFloatB", EditableMeshFloatSettingB.GetEntry(), 0.1f},
      {u"mesh.EditableMeshFloatC", EditableMeshFloatSettingC.GetEntry(), 1.0f},
      {u"mesh.SpatialIndexFixedBounds", SpatialIndexFixedBoundsSetting.GetEntry(), 1},
  };
  for (const Case& C : Cases) {
    // Stops the test before the null entry would be dereferenced below.
    ASSERT_NE(C.Entry, nullptr);
    EXPECT_EQ(GetSettingsRegistry().FindByName(C.Name), C.Entry);
    // Integer settings are compared as floats too, so a default of 1 must read back as exactly
    // 1.0f.
    EXPECT_EQ(C.Entry->GetFloat(), C.Default);
  }
  EXPECT_EQ(SubdivisionSettingA.Get(), 1);
  EXPECT_EQ(EditableMeshFloatSettingA.Get(), SpatialRebuildShareDefault);
}

TEST(EditableMeshStartup, AChangedSettingIsSeenAtTheNextRead) {
  ASSERT_TRUE(SpatialIndexFixedBoundsSetting.GetEntry()->SetInt(0, SetByCode));
  EXPECT_EQ(SpatialIndexFixedBoundsSetting.Get(), 0);
  // The text form must parse to the integer 1, which also puts the default back after the 0 above.
  ASSERT_TRUE(SpatialIndexFixedBoundsSetting.GetEntry()->SetFromText(u"1", SetByCode));
  EXPECT_EQ(SpatialIndexFixedBoundsSetting.Get(), 1);
  ASSERT_TRUE(EditableMeshFloatSettingA.GetEntry()->SetFloat(0.75f, SetByCode));
  EXPECT_EQ(EditableMeshFloatSettingA.Get(), 0.75f);
  // The entry outlives this test, so a leftover 0.75 would fail the defaults test if that ran
  // later in the same process.
  EditableMeshFloatSettingA.GetEntry()->SetFloat(SpatialRebuildShareDefault, SetByCode);
}

TEST(EditableMeshStartup, TheModuleIsRegisteredAndCreatesItsObject) {
  const ModuleRegistry& Registry = GetModuleRegistry();
  ASSERT_TRUE(Registry.Registrations.IsValidIndex(EditableMeshModuleRegistrationIndex));
  const ModuleRegistration& Entry = Registry.Registrations[EditableMeshModuleRegistrationIndex];
  // Wrapping the name in a string compares its characters; the next check compares the pointers
  // themselves.
  EXPECT_EQ(std::u16string(Entry.GetName()), u"EditableMesh");
  EXPECT_EQ(Entry.GetName(), EditableMeshModuleName) << "kept by address";
  EXPECT_EQ(Entry.Flag, 1);
  std::unique_ptr<ModuleInterface> Module(Entry.Creator.Execute());
  // The cast gives null both for a missing object and for one of another type, so one check covers
  // both.
  EXPECT_NE(dynamic_cast<EditableMeshModule*>(Module.get()), nullptr);
}

}  // namespace
