/*
 * Checks the containers that mesh conversion works on. The first test drives the int32 map and
 * multimap directly. The fixture builds a sectioned component in a test world and lets the library
 * turn its material slots into polygon groups. The move tests fill a target and a source,
 * move-assign, then look at both sides: the target must hold just what the source held, and the
 * source must be empty and able to take new elements.
 */
#include "mesh/conversion/conversion_containers.h"
#include "mesh/conversion/conversion_library.h"

#include <gtest/gtest.h>

#include "host/render/material.h"
#include "host/render/render_device.h"
#include "host/testing/world_testing.h"
#include "mesh/conversion/sectioned_mesh_component.h"
#include "mesh/editable/mesh_archive_forms.h"
#include "mesh/editable/mesh_attributes.h"
#include "mesh/editable/mesh_element_tables.h"

namespace {

TEST(Int32Maps, AddingAPresentKeyOverwritesInItsSlotAndReportsIt) {
  Int32Map Map;
  Map.Add(3, 30);
  Map.Add(19, 190);  // the same bucket as 3 while the table is small
  bool Existed = true;
  Map.Add(4, 40, &Existed);
  EXPECT_FALSE(Existed);
  // The three adds filled slots 0, 1 and 2, so replacing the value of 19 must leave this index as
  // it is.
  const int32_t Slot = Map.FindIndex(19);
  Map.Add(19, 191, &Existed);
  EXPECT_TRUE(Existed);
  EXPECT_EQ(Map.GetCount(), 3);
  EXPECT_EQ(Map.FindIndex(19), Slot) << "the old slot keeps the key";
  EXPECT_EQ(*Map.Find(19), 191);
  // The replacing Add built its pair in slot 3 and gave that slot back, so key 5 lands there and
  // not in slot 4.
  Map.Add(5, 50);  // the slot the replaced pair was built in is reused
  EXPECT_EQ(Map.FindIndex(5), 3);

  Int32MultiMap Multi;
  Multi.Add(5, 3);
  Multi.Add(5, 7);
  // The result is the value held under the key. The pair is already present, so the count stays at
  // 2, while 9 below is a new value and makes 3.
  EXPECT_EQ(Multi.AddUnique(5, 7), 7);
  EXPECT_EQ(Multi.GetCount(), 2);
  Multi.AddUnique(5, 9);
  EXPECT_EQ(Multi.CountValues(5), 3);
}

class MaterialGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeGpuDevice(); }
  void Section(int32_t Index) {
    const DynArray<Vector3> P{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    C->SetSection(Index, P, {0, 1, 2}, {}, {}, {}, {}, {}, DynArray<Color8>(), {}, false);
  }
  // Declaration order matters: Owner is spawned in Scope's world and C is constructed with Owner.
  // All three exist before SetUp runs.
  TestWorldScope Scope;
  PlaceableObject* Owner = Scope.GetWorld().SpawnEntity(PlaceableObject::StaticClass());
  SectionedMeshComponent* C = ConstructObject<SectionedMeshComponent>(Owner);
};

TEST_F(MaterialGroupsTest, OneGroupPerDistinctMaterialInFirstUseOrder) {
  Material* A = ConstructObject<Material>(Owner);
  Material* B = ConstructObject<Material>(Owner);
  for (int32_t I = 0; I < 5; ++I) Section(I);
  C->SetMaterial(0, A);
  C->SetMaterial(1, B);
  C->SetMaterial(2, A);
  C->SetMaterial(4, GetDefaultMaterial(0));  // slot 3 is empty: the default material's group
  MeshElementTables D;
  MaterialGroupMap Groups;
  Groups.Add(nullptr, 99);  // emptied first
  MeshConversionLibrary::CreatePolygonGroupsForMaterials(Groups, *C, D);
  // Sections 0 to 4 land in groups 0, 1, 0, 2 and 2, which makes three groups for five sections.
  EXPECT_EQ(Groups.GetCount(), 3);
  EXPECT_EQ(D.PolygonGroups.GetCount(), 3);
  EXPECT_EQ(*Groups.Find(A), 0);
  EXPECT_EQ(*Groups.Find(B), 1);
  EXPECT_EQ(*Groups.Find(GetDefaultMaterial(0)), 2);
  EXPECT_FALSE(Groups.Contains(nullptr));
}

TEST(DescriptionMove, TakesEveryTableAndAttributeSetAndLeavesTheSourceEmpty) {
  MeshElementTables Target, Source;
  Target.AddVertexRecord(VertexRecord());
  Target.VertexAttributes.RegisterVector3Attribute(VertexAttribute::Position(), 1, Vector3{0, 0, 0}, 0);
  for (int32_t I = 0; I < 3; ++I) Source.AddVertexRecord(VertexRecord());
  Source.VertexInstances.Reserve(4);  // free slots travel with the table
  Source.AddPolygonGroupRecord(PolygonGroupRecord());
  // The same attribute name has another type in each table. Finding only the float one after the
  // move shows that the sets are replaced and not merged.
  Source.VertexAttributes.RegisterFloatAttribute(VertexAttribute::Position(), 1, 0.0f, 0);
  Source.VertexAttributes.SetElementCountAtLeast(2);
  Target = std::move(Source);
  EXPECT_EQ(Target.Vertices.GetCount(), 3);
  EXPECT_EQ(Target.VertexInstances.GetFreeCount(), 4);
  EXPECT_EQ(Target.PolygonGroups.GetCount(), 1);
  EXPECT_NE(Target.VertexAttributes.FindFloatAttribute(VertexAttribute::Position()), nullptr);
  EXPECT_EQ(Target.VertexAttributes.FindVector3Attribute(VertexAttribute::Position()), nullptr);
  for (const MeshAttributeSet* Set :
       {&Source.VertexAttributes, &Source.VertexInstanceAttributes, &Source.EdgeAttributes,
        &Source.TriangleAttributes, &Source.PolygonAttributes, &Source.PolygonGroupAttributes})
    EXPECT_EQ(Set->GetElementCount(), 0);
  EXPECT_EQ(Source.Vertices.GetSlotCount(), 0);
  EXPECT_EQ(Source.VertexInstances.GetFreeCount(), 0);
  EXPECT_EQ(Source.PolygonGroups.GetCount(), 0);
  Source.AddVertexRecord(VertexRecord());  // the source is usable again
  EXPECT_EQ(Source.Vertices.GetCount(), 1);
  // Moving a table onto itself through a second name must keep its three vertices.
  MeshElementTables& Alias = Target;
  Target = std::move(Alias);
  EXPECT_EQ(Target.Vertices.GetCount(), 3);
}

TEST(DescriptionMove, SectionMapMoveDestroysTheOldEntriesAndTakesTheSlots) {
  SparseArray<AdapterSectionEntry> Target, Source;
  AdapterSectionEntry Old;
  Old.Triangles.Add(AdapterTriangle());
  Target.Add(std::move(Old));
  for (int32_t I = 0; I < 3; ++I) {
    AdapterSectionEntry E;
    E.SectionIndex = I;
    E.Triangles.Add(AdapterTriangle());
    Source.Add(std::move(E));
  }
  // Leaves a hole at index 1. The move must carry the hole along, so the last entry is still found
  // at index 2.
  Source.RemoveAt(1);
  Target = std::move(Source);
  EXPECT_EQ(Target.GetCount(), 2);
  EXPECT_EQ(Target.GetNumFreeIndices(), 1);
  EXPECT_EQ(Target[2].SectionIndex, 2);
  EXPECT_EQ(Source.GetCount(), 0);
  EXPECT_EQ(Source.GetNumFreeIndices(), 0);
  EXPECT_EQ(Source.Add(AdapterSectionEntry()), 0);
}

}  // namespace
