/*
 * Converts sectioned meshes to mesh element tables and back, checking what each direction keeps,
 * merges or drops. The fixture supplies a component in a test world and Quad fills one of its
 * sections. Tests then either call the library directly or go through an adapter, whose commit
 * hands a description to an edit callback and rewrites the component's sections from it. SetUp
 * initializes the device after the fixture's members are built and before a section is set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "host/render/material.h"
#include "host/render/render_device.h"
#include "host/testing/world_testing.h"
#include "mesh/conversion/description_conversion.h"
#include "mesh/editable/mesh_attributes.h"

namespace {

const DynArray<Vector2> EmptyUVs;
const DynArray<Vector3> EmptyVectors;
const DynArray<Color8> EmptyColors;

class DescriptionConversionTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeGpuDevice(); }
  void Quad(int32_t Index, float Offset = 0.0f) {
    DynArray<Vector3> P{{Offset, 0, 0}, {Offset + 1, 0, 0}, {Offset + 1, 1, 0}, {Offset, 1, 0}};
    // Corners 0 and 3 flip the binormal while 1 and 2 do not, so a conversion that loses or
    // misplaces the flag shows up.
    DynArray<MeshSectionTangent> T{{{1, 0, 0}, true}, {{1, 0, 0}, false}, {{1, 0, 0}, false}, {{1, 0, 0}, true}};
    // Non-zero on purpose in the second channel: the round trip must bring it back as 0.
    DynArray<Vector2> UV1{{5, 5}, {5, 5}, {5, 5}, {5, 5}};
    C->SetSection(Index, P, {0, 1, 2, 0, 2, 3}, EmptyVectors, EmptyUVs, UV1, EmptyUVs, EmptyUVs, EmptyColors, T, false);
  }
  TestWorldScope Scope;
  // Members are built in declaration order, so the world scope has to come before the owner, and
  // the owner before the component.
  PlaceableObject* Owner = Scope.GetWorld().SpawnEntity(PlaceableObject::StaticClass());
  SectionedMeshComponent* C = ConstructObject<SectionedMeshComponent>(Owner);
};

TEST_F(DescriptionConversionTest, SectionsBecomeVerticesInstancesAndGroupedPolygons) {
  Quad(0);
  Quad(1, 5.0f);
  Quad(2, 10.0f);
  Material* Other = ConstructObject<Material>(Owner);
  C->SetMaterial(1, Other);
  C->SetMaterial(2, GetDefaultMaterial(0));  // the default material shares the empty slot's group
  MeshElementTables D;
  MeshConversionLibrary::BuildDescriptionFromSections(D, *C);
  // Three quads give 3 * 4 = 12 vertices, 3 * 6 = 18 instances (one per index) and 3 * 2 = 6
  // polygons. Sections 0 and 2 share a group, which leaves 2.
  EXPECT_EQ(D.Vertices.GetCount(), 12);
  EXPECT_EQ(D.VertexInstances.GetCount(), 18);
  EXPECT_EQ(D.Polygons.GetCount(), 6);
  EXPECT_EQ(D.PolygonGroups.GetCount(), 2);
  const MeshAttributeFloat* Signs = D.VertexInstanceAttributes.FindFloatAttribute(VertexInstanceAttribute::BinormalSign());
  ASSERT_NE(Signs, nullptr);
  // Instance 0 comes from corner 0, whose tangent flips, and instance 1 from corner 1, whose
  // tangent does not.
  EXPECT_EQ(Signs->GetChannel(0)[0], DescriptionFlippedBinormalSign);
  EXPECT_EQ(Signs->GetChannel(0)[1], 1.0f);

  // Seven indices: seven instances, two polygons. Index 9 names no vertex:
  // its triangle is skipped.
  C->ClearAllSections();
  MeshSection Odd;
  Odd.Vertices.AddDefaulted(4);
  Odd.Indices = {0, 1, 2, 0, 2, 3, 1};
  C->Sections = {Odd};
  // D still holds the three quads here. Counts of 7 and 2 also show that a build replaces the
  // earlier contents instead of adding to them.
  MeshConversionLibrary::BuildDescriptionFromSections(D, *C);
  EXPECT_EQ(D.VertexInstances.GetCount(), 7);
  EXPECT_EQ(D.Polygons.GetCount(), 2);
  C->Sections[0].Indices = {0, 1, 9, 0, 2, 3};
  MeshConversionLibrary::BuildDescriptionFromSections(D, *C);
  // The bad index gets no instance, but 0 and 1 of the same triangle keep theirs: 6 - 1 = 5.
  EXPECT_EQ(D.VertexInstances.GetCount(), 5);
  EXPECT_EQ(D.Polygons.GetCount(), 1);
}

TEST_F(DescriptionConversionTest, RoundTripSplitsVerticesPerInstanceAndEnablesCollision) {
  Quad(0);
  Quad(1, 5.0f);
  C->SetMaterial(1, ConstructObject<Material>(Owner));
  // The host reaches the factory as the object of the mesh editing support
  // module, loaded by name.
  ModuleRegistry& Registry = GetModuleRegistry();
  const bool WasLoaded = Registry.IsLoaded(MeshEditingSupportModuleName);
  auto* Factory = dynamic_cast<SectionedMeshAdapterFactory*>(Registry.Load(u"MeshEditingSupport"));
  ASSERT_NE(Factory, nullptr);
  std::unique_ptr<MeshDescriptionAdapter> Adapter = Factory->CreateAdapter(C);
  ASSERT_NE(Adapter, nullptr);
  EXPECT_EQ(Factory->CreateAdapter(Owner), nullptr);
  EXPECT_EQ(Factory->CreateAdapter(nullptr), nullptr);
  // Unloaded only if this test loaded it, to leave the registry as it was found. The adapter is
  // used well after this, so it must not need the module to stay loaded.
  if (!WasLoaded) Registry.Unload(MeshEditingSupportModuleName);
  EXPECT_TRUE(SectionedMeshAdapter::CanAdapt(C));
  EXPECT_FALSE(SectionedMeshAdapter::CanAdapt(nullptr));
  EXPECT_EQ(Adapter->GetMeshDescription()->Polygons.GetCount(), 4);
  // The callback edits nothing, so the checks below see only what the conversion there and back
  // does by itself.
  Adapter->CommitMeshDescription([](MeshElementTables*&) {});
  ASSERT_EQ(C->GetNumSections(), 2);
  for (int32_t S = 0; S < 2; ++S) {
    const MeshSection& Section = C->Sections[S];
    EXPECT_EQ(Section.Vertices.GetCount(), 6);  // one per vertex instance
    // With a vertex per instance the indices simply count up: the quad's 0, 1, 2, 0, 2, 3 becomes
    // 0 to 5, with corners 0 and 2 stored twice.
    EXPECT_EQ(std::vector<uint32_t>(Section.Indices.begin(), Section.Indices.end()),
              (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Section.EnableCollision, 1);
    EXPECT_EQ(Section.Vertices[0].UV1.x, 0.0f);  // UV1..3 are dropped
    EXPECT_TRUE(Section.Vertices[0].Tangent.FlipBinormal);
    EXPECT_FALSE(Section.Vertices[1].Tangent.FlipBinormal);
  }
  EXPECT_EQ(C->Sections[1].Vertices[0].Position.x, 5.0f);

  // A binormal sign of -0 or NaN does not flip; a group without triangles
  // makes no section.
  Adapter->CommitMeshDescription([](MeshElementTables*& D) {
    MeshAttributeFloat* Signs = D->VertexInstanceAttributes.FindFloatAttribute(VertexInstanceAttribute::BinormalSign());
    Signs->GetChannel(0)[0] = -0.0f;
    // Six instances belong to the first section, so number 6 is the first vertex of the second
    // one.
    Signs->GetChannel(0)[6] = std::nanf("");
    const int32_t Empty = D->AddPolygonGroupRecord(PolygonGroupRecord());
    D->PolygonGroupAttributes.SetElementCountAtLeast(Empty);
  });
  ASSERT_EQ(C->GetNumSections(), 2);
  EXPECT_FALSE(C->Sections[0].Vertices[0].Tangent.FlipBinormal);
  EXPECT_FALSE(C->Sections[1].Vertices[0].Tangent.FlipBinormal);

  // Each request builds a new description: an attribute an edit added to
  // the last one is not in it.
  const InternedName Extra(u"ExtraWeight");
  Adapter->CommitMeshDescription([&Extra](MeshElementTables*& D) {
    D->VertexAttributes.RegisterFloatAttribute(Extra, 1, 0.0f, 0);
  });
  MeshElementTables* Fresh = Adapter->GetMeshDescription();
  EXPECT_EQ(Fresh->VertexAttributes.FindFloatAttribute(Extra), nullptr);
  EXPECT_NE(Fresh->VertexAttributes.FindVector3Attribute(VertexAttribute::Position()), nullptr);
  EXPECT_EQ(Fresh->Polygons.GetCount(), 4);
}

TEST_F(DescriptionConversionTest, GetSectionCopiesVertexFieldsAndIndices) {
  Quad(0);
  // The outputs start with recognisable contents, so a rejected call that cleared or filled them
  // would change the counts.
  DynArray<Vector3> P{{9, 9, 9}}, N;
  DynArray<int32_t> T{7};
  DynArray<Vector2> UV;
  DynArray<MeshSectionTangent> Tan;
  MeshConversionLibrary::GetSectionFromSectionedMesh(C, 3, P, T, N, UV, Tan);
  EXPECT_EQ(P.GetCount(), 1);  // out of range: untouched
  MeshConversionLibrary::GetSectionFromSectionedMesh(nullptr, 0, P, T, N, UV, Tan);
  EXPECT_EQ(T.GetCount(), 1);
  MeshConversionLibrary::GetSectionFromSectionedMesh(C, 0, P, T, N, UV, Tan);
  EXPECT_EQ(P.GetCount(), 4);
  // Quad passes no normals, yet one per vertex comes back.
  EXPECT_EQ(N.GetCount(), 4);
  EXPECT_EQ(std::vector<int32_t>(T.begin(), T.end()), (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_TRUE(Tan[0].FlipBinormal);
}

}  // namespace
