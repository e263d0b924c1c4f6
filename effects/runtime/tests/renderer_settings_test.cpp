// The light and mesh renderer settings: default bindings in the class's
// order, the pending list before the runtime module starts, a named light
// binding kept, the bound-component count, the draw key and the materials.
#include <gtest/gtest.h>

#include "effects/runtime/particle_data.h"
#include "effects/runtime/renderer_settings.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/render/material.h"
#include "host/startup/modules.h"
#include "host/objects/objects.h"
#include "host/world/sampled_mesh.h"
#include "host/testing/recording_module.h"

namespace {

constexpr int32_t LightDefaults[] = {65, 64, 44, 46, 63, 66};
constexpr int32_t MeshDefaults[] = {44, 46, 45, 59, 57, 52, 53, 54, 55, 56, 62, 48, 48, 61};

class RendererSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildWellKnownAttributes(); }
  void TearDown() override {
    for (ReflectedObject* Object : Made) Object->MarkForDisposal();
    CollectGarbage();
  }
  template <typename T>
  T* Make(ReflectedObject* Template = nullptr) {
    auto* Object = static_cast<T*>(ConstructObject(T::StaticClass(), nullptr, nullptr, 0, Template));
    Made.push_back(Object);
    return Object;
  }
  std::vector<ReflectedObject*> Made;
};

// Runs first in this file: the runtime module is not loaded yet, so new
// objects wait in their class's pending list with unnamed bindings.
TEST_F(RendererSettingsTest, APendingObjectTakesTheDefaultsWhenTheModuleStarts) {
  ASSERT_FALSE(GetModuleRegistry().IsLoaded(EffectsRuntimeModuleName));
  auto* Light = Make<RendererSettingsD>();
  auto* Mesh = Make<RendererSettingsA>();
  for (const VariableTriple& Binding : Light->Bindings) EXPECT_TRUE(Binding.Bound.Name.IsNone());
  for (const VariableTriple& Binding : Mesh->Bindings) EXPECT_TRUE(Binding.Bound.Name.IsNone());

  RendererSettingsD::ApplyDefaultsToClassAndPending();
  RendererSettingsA::ApplyDefaultsToClassAndPending();
  for (int32_t i = 0; i < RendererSettingsD::BindingCount; ++i) {
    EXPECT_EQ(Light->Bindings[i].Bound.Name, WellKnownAttributes[LightDefaults[i]].Name) << i;
  }
  for (int32_t i = 0; i < RendererSettingsA::BindingCount; ++i) {
    EXPECT_EQ(Mesh->Bindings[i].Bound.Name, WellKnownAttributes[MeshDefaults[i]].Name) << i;
  }
  // The class default objects took them too; the lists are empty now.
  auto* LightDefault = static_cast<RendererSettingsD*>(RendererSettingsD::StaticClass()->GetDefaultObject(true));
  EXPECT_EQ(LightDefault->Bindings[2].Bound.Name, WellKnownAttributes[44].Name);
  EXPECT_TRUE(TakePendingObjects(RendererSettingsD::StaticClass()).IsEmpty());
  EXPECT_TRUE(TakePendingObjects(RendererSettingsA::StaticClass()).IsEmpty());
}

TEST_F(RendererSettingsTest, DefaultAttributesAreTheWellKnownOnesByIndex) {
  EXPECT_EQ(WellKnownAttributes[44].Name, InternedName(u"Particles.Position"));
  EXPECT_EQ(WellKnownAttributes[46].Name, InternedName(u"Particles.Color"));
  auto* Light = Make<RendererSettingsD>();
  Light->ApplyDefaultBindings();
  EXPECT_EQ(Light->Bindings[2].Bound.Name, InternedName(u"Particles.Position"));
  EXPECT_EQ(Light->Bindings[3].Bound.Name, InternedName(u"Particles.Color"));
  // The data-set variable is the attribute's counterpart when the table has
  // one, else the attribute; the default is named as the attribute.
  EXPECT_FALSE(Light->Bindings[2].DataSet.Name.IsNone());
  // The light's six bindings all count; the mesh leaves out 5 and 13.
  EXPECT_EQ(Light->BindingList.GetCount(), 6);
  auto* Mesh = Make<RendererSettingsA>();
  EXPECT_EQ(Mesh->BindingList.GetCount(), 12);
  EXPECT_FALSE(Mesh->BindingList.Contains(&Mesh->Bindings[5]));
  EXPECT_FALSE(Mesh->BindingList.Contains(&Mesh->Bindings[13]));
}

// With the module loaded, a new light object named from a template keeps
// the binding it names; an unnamed one takes the defaults at once.
TEST_F(RendererSettingsTest, ANamedLightBindingIsKeptOnceTheModuleRuns) {
  RecordingModule::RegisterUnder(EffectsRuntimeModuleName);
  ASSERT_NE(GetModuleRegistry().Load(EffectsRuntimeModuleName), nullptr);
  auto* Template = Make<RendererSettingsD>();
  Template->Bindings[2].Bound.Name = InternedName(u"Particles.Custom");
  auto* Named = Make<RendererSettingsD>(Template);
  EXPECT_EQ(Named->Bindings[2].Bound.Name, InternedName(u"Particles.Custom"));
  // The rest came from the template, which took the defaults when it was made.
  EXPECT_EQ(Named->Bindings[0].Bound.Name, WellKnownAttributes[65].Name);
  EXPECT_EQ(Named->BindingList[2], &Named->Bindings[2]);  // its own list, not the template's

  auto* Fresh = Make<RendererSettingsD>();
  EXPECT_EQ(Fresh->Bindings[2].Bound.Name, WellKnownAttributes[44].Name);
  auto* Mesh = Make<RendererSettingsA>();
  EXPECT_EQ(Mesh->Bindings[13].Bound.Name, WellKnownAttributes[61].Name);
  EXPECT_TRUE(TakePendingObjects(RendererSettingsD::StaticClass()).IsEmpty());
}

TEST_F(RendererSettingsTest, CountBoundComponentsCountsEachDataSetVariableOnce) {
  ParticleDataSet Set(TestLayoutBuilder(u"CountSet")
                          .Add(u"Pos", TestVector3Type(), 3, 0)
                          .Add(u"Size", TestFloatType(), 1, 0)
                          .Add(u"Tag", TestIntType(), 0, 1)
                          .Add(u"Big", TestVector4Type(), 4, 0)
                          .Record);
  auto Var = [](const char16_t* Name, const ReflectedStruct* Type) {
    return VmVariable(InternedName(Name), Type, VmTypeKindStruct);
  };
  auto* Light = Make<RendererSettingsD>();
  EXPECT_EQ(RendererSettings::CountBoundComponents(*Light, Set), 0u);
  Light->Bindings[0].DataSet = Var(u"Pos", TestVector3Type());
  Light->Bindings[1].DataSet = Var(u"Pos", TestVector3Type());  // the same variable: counted once
  Light->Bindings[2].DataSet = Var(u"Size", TestFloatType());
  Light->Bindings[3].DataSet = Var(u"Tag", TestIntType());
  Light->Bindings[4].DataSet = Var(u"Missing", TestFloatType());
  EXPECT_EQ(RendererSettings::CountBoundComponents(*Light, Set), 4u);  // floats 3 + 1, ints 1

  // The mesh's bindings 5 and 13 are not in its list.
  auto* Mesh = Make<RendererSettingsA>();
  Mesh->Bindings[5].DataSet = Var(u"Big", TestVector4Type());
  Mesh->Bindings[13].DataSet = Var(u"Big", TestVector4Type());
  Mesh->Bindings[0].DataSet = Var(u"Tag", TestIntType());
  EXPECT_EQ(RendererSettings::CountBoundComponents(*Mesh, Set), 1u);
  Mesh->Bindings[1].DataSet = Var(u"Big", TestVector4Type());
  EXPECT_EQ(RendererSettings::CountBoundComponents(*Mesh, Set), 4u);
}

TEST_F(RendererSettingsTest, DrawKeyAndMaterialsComeFromTheFirstLevel) {
  auto* Settings = Make<RendererSettingsA>();
  EXPECT_EQ(Settings->GetDrawKey(), 0);
  DynArray<ReflectedObject*> Materials;
  Settings->CollectMaterials(nullptr, Materials);
  EXPECT_TRUE(Materials.IsEmpty());

  const Vector3 Positions[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const int32_t Indices[6] = {0, 1, 2, 1, 3, 2};
  const MeshRenderSection Sections[2] = {{0, 1, 1}, {3, 1, 0}};
  MeshLodDescription Lod;
  Lod.Indices = Indices;
  Lod.Positions = Positions;
  Lod.Sections = Sections;
  MeshRecord Mesh;
  ASSERT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
  Material* Own[2] = {ConstructObject<Material>(nullptr), ConstructObject<Material>(nullptr)};
  Made.push_back(Own[0]);
  Made.push_back(Own[1]);
  Mesh.SetMaterials(Own);
  Settings->Mesh = &Mesh;
  EXPECT_EQ(Settings->GetDrawKey(), 6);

  Settings->CollectMaterials(nullptr, Materials);
  ASSERT_EQ(Materials.GetCount(), 2);
  EXPECT_EQ(Materials[0], Own[1]);
  EXPECT_EQ(Materials[1], Own[0]);

  // An enabled override list replaces the mesh's material where it has one.
  Material* Override = ConstructObject<Material>(nullptr);
  Made.push_back(Override);
  Settings->MeshSettingsFlags |= 1;
  Settings->OverrideMaterials.Add(MeshOverrideMaterial{Override, InternedName(), 0});
  Materials.Reset();
  Settings->CollectMaterials(nullptr, Materials);
  ASSERT_EQ(Materials.GetCount(), 2);
  EXPECT_EQ(Materials[0], Own[1]);  // material index 1 has no override entry
  EXPECT_EQ(Materials[1], Override);

  MeshLodDescription Explicit = Lod;
  Explicit.ExplicitIndexCount = 3;
  MeshRecord Counted;
  ASSERT_EQ(Counted.AddLod(Explicit), MeshDataFault::None);
  Settings->Mesh = &Counted;
  EXPECT_EQ(Settings->GetDrawKey(), 3);
}

}  // namespace
