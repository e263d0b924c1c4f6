/*
 * Cuts small sectioned meshes with a plane, given as a point and a normal, and checks where
 * triangles, materials, caps and collision shapes end up. The side the normal points to stays in
 * the component, which is edited in place; the far side is dropped or, on request, put into a
 * second component. The fixture's helpers fill a section with one triangle or a box, and each test
 * then slices it. Convex clipping is checked by itself first and then as part of a slice.
 */
#include <gtest/gtest.h>

#include "host/render/material.h"
#include "host/render/render_device.h"
#include "host/testing/world_testing.h"
#include "mesh/conversion/conversion_library.h"
#include "mesh/conversion/plane_slicing.h"

namespace {

const DynArray<Vector2> SliceNoUVs;

class PlaneSlicingTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeGpuDevice(); }
  void SetTriangle(int32_t Index, std::initializer_list<Vector3> Corners, bool Collision = false) {
    C->SetSection(Index, DynArray<Vector3>(Corners), {0, 1, 2}, {}, SliceNoUVs, SliceNoUVs, SliceNoUVs, SliceNoUVs, {},
                  {}, Collision);
  }
  void SetBox(int32_t Index) {
    DynArray<Vector3> P, N;
    DynArray<int32_t> T;
    DynArray<Vector2> UV;
    DynArray<MeshSectionTangent> Tan;
    MeshConversionLibrary::CreateBoxMesh({1, 1, 1}, P, T, N, UV, Tan);
    C->SetSection(Index, P, T, N, UV, SliceNoUVs, SliceNoUVs, SliceNoUVs, {}, Tan, false);
  }
  TestWorldScope Scope;
  PlaceableObject* Owner = Scope.GetWorld().SpawnEntity(PlaceableObject::StaticClass());
  SectionedMeshComponent* C = ConstructObject<SectionedMeshComponent>(Owner);
};

TEST_F(PlaneSlicingTest, PlanesThatMissKeepOrMoveWholeSections) {
  SetTriangle(0, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  SetTriangle(1, {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}});
  Material* Mat = ConstructObject<Material>(Owner);
  C->SetMaterial(1, Mat);
  // Everything in front of z = -1: untouched.
  MeshConversionLibrary::SliceSectionedMesh(C, {0, 0, -1}, {0, 0, 1}, false, nullptr, SliceCapOption::NoCap, nullptr);
  EXPECT_EQ(C->Sections[0].Vertices.GetCount(), 3);
  EXPECT_EQ(C->Sections[1].Vertices.GetCount(), 3);
  // Everything behind z = 10, other half requested: all moved with materials.
  SectionedMeshComponent* Other = nullptr;
  MeshConversionLibrary::SliceSectionedMesh(C, {0, 0, 10}, {0, 0, 1}, true, &Other, SliceCapOption::NoCap, nullptr);
  // Sections moved as a whole leave empty slots behind, so the component's section indices do not
  // shift.
  EXPECT_TRUE(C->Sections[0].Vertices.IsEmpty());
  EXPECT_TRUE(C->Sections[1].Vertices.IsEmpty());
  ASSERT_NE(Other, nullptr);
  ASSERT_EQ(Other->GetNumSections(), 2);
  EXPECT_EQ(Other->Sections[1].Vertices[0].Position.z, 5.0f);
  EXPECT_EQ(Other->GetMaterial(1), Mat);
  MeshConversionLibrary::SliceSectionedMesh(nullptr, {0, 0, 0}, {0, 0, 1}, true, &Other, SliceCapOption::NoCap, nullptr);
}

TEST_F(PlaneSlicingTest, CrossingTrianglesSplitIntoKeptAndFarParts) {
  // One corner in front of x = 0.5; the corner at x = 0.5 exactly counts as behind.
  SetTriangle(0, {{1, 0, 0}, {0, 0, 0}, {0.5f, 1, 0}}, true);
  // Hidden and with collision on, the opposite of what the rebuilt section must report after the
  // cut.
  C->SetSectionVisible(0, false);
  SetTriangle(1, {{0, 0, 0}, {0.2f, 0, 0}, {0, 0.2f, 0}});  // wholly behind
  SectionedMeshComponent* Other = nullptr;
  MeshConversionLibrary::SliceSectionedMesh(C, {0.5f, 0, 0}, {1, 0, 0}, true, &Other, SliceCapOption::NoCap, nullptr);
  const MeshSection& Kept = C->Sections[0];
  EXPECT_EQ(Kept.Indices.GetCount(), 3);  // one kept triangle
  // The edge from (1, 0, 0) to (0, 0, 0) is cut at (0.5, 0, 0). The other crossing edge is cut
  // right at its end, (0.5, 1, 0).
  EXPECT_EQ(Kept.Vertices.GetCount(), 3);  // the front corner and two cut vertices
  EXPECT_EQ(Kept.EnableCollision, 0);
  EXPECT_EQ(Kept.Visible, 1);
  ASSERT_NE(Other, nullptr);
  ASSERT_EQ(Other->GetNumSections(), 2);
  // The far part has four corners, the two behind the plane and the two cut points.
  EXPECT_EQ(Other->Sections[0].Indices.GetCount(), 6);  // a quad fanned into two
  EXPECT_EQ(Other->Sections[1].Vertices.GetCount(), 3);
  for (const MeshSectionVertex& V : Kept.Vertices) EXPECT_GE(V.Position.x, 0.5f);

  // A far section that received no triangle is dropped: the next far
  // sections keep their own materials.
  C->ClearAllSections();
  SetTriangle(0, {{1, 0, 0}, {2, 0, 0}, {1, 1, 0}});
  // Its corners lie at x = -1, 1 and -1, so this triangle is really cut and is the far side's only
  // source of geometry.
  SetTriangle(1, {{-1, 0, 0}, {1, 0, 0}, {-1, 1, 0}});
  Material* Mat = ConstructObject<Material>(Owner);
  C->SetMaterial(1, Mat);
  C->Sections[0].Bounds = BoundsRecord{{-1, 0, 0}, {2, 1, 0}, 1, {}};  // makes section 0 a crossing candidate
  MeshConversionLibrary::SliceSectionedMesh(C, {0, 0, 0}, {1, 0, 0}, true, &Other, SliceCapOption::NoCap, nullptr);
  // Other still pointed to the earlier two-section result before this slice; a count of one shows
  // that none of it was carried over.
  ASSERT_EQ(Other->GetNumSections(), 1);
  EXPECT_EQ(Other->GetMaterial(0), Mat);
}

TEST_F(PlaneSlicingTest, CapOptionsAddASectionGrowTheLastOrNothing) {
  struct Case {
    SliceCapOption Option;
    int32_t Sections;
    // Whether the cap's triangles are expected at the end of section 0 instead of in a section of
    // their own.
    bool LastGrows;
  };
  const Case Cases[] = {{SliceCapOption::NoCap, 1, false},
                        {SliceCapOption::NewSection, 2, false},
                        {SliceCapOption::UseLastSectionForCap, 1, true}};
  for (const Case& K : Cases) {
    SCOPED_TRACE(int(K.Option));
    C->ClearAllSections();
    SetBox(0);
    Material* CapMaterial = ConstructObject<Material>(Owner);
    MeshConversionLibrary::SliceSectionedMesh(C, {0, 0, 0}, {0, 0, 1}, false, nullptr, K.Option, CapMaterial);
    ASSERT_EQ(C->GetNumSections(), K.Sections);
    // The upper half of the box: its top face (2 triangles) and four sides cut into 2 each.
    const int32_t Base = 2 + 4 * 3;
    // Of a side's two triangles, one has a single corner above the cut and leaves one piece, the
    // other has two and leaves a quad of two. That is 3 per side, so Base is 2 + 12 = 14, or 16
    // with the cap added.
    const int32_t Triangles = C->Sections[0].Indices.GetCount() / 3;
    EXPECT_EQ(Triangles, K.LastGrows ? Base + 2 : Base);
    if (K.Option == SliceCapOption::NewSection) {
      EXPECT_EQ(C->Sections[1].Indices.GetCount(), 6);  // a square cap: two triangles
      EXPECT_EQ(C->GetMaterial(1), CapMaterial);
      // The cap closes the underside of the kept upper half, so it faces away from that half,
      // against the plane's normal.
      for (const MeshSectionVertex& V : C->Sections[1].Vertices) EXPECT_EQ(V.Normal.z, -1.0f);
    }
  }
  // Option 2 with the other half and a far cap in a far section.
  C->ClearAllSections();
  SetBox(0);
  SectionedMeshComponent* Other = nullptr;
  MeshConversionLibrary::SliceSectionedMesh(C, {0, 0, 0}, {0, 0, 1}, true, &Other, SliceCapOption::UseLastSectionForCap,
                                   nullptr);
  ASSERT_NE(Other, nullptr);
  ASSERT_EQ(Other->GetNumSections(), 1);
  // The lower half mirrors the upper: 2 triangles for the bottom face, 12 for the sides and 2 for
  // its own cap make 16.
  EXPECT_EQ(Other->Sections[0].Indices.GetCount() / 3, 2 + 4 * 3 + 2);
}

TEST_F(PlaneSlicingTest, ConvexShapesAreClippedByTheSamePlane) {
  ConvexHullShape Cube;
  for (int32_t I = 0; I < 8; ++I)
    Cube.Vertices.Add({(I & 1) ? 1.0f : -1.0f, (I & 2) ? 1.0f : -1.0f, (I & 4) ? 1.0f : -1.0f});
  Cube.UpdateFromVertices();
  DynArray<Plane> Planes;
  Cube.GetPlanes(Planes);
  // One plane for each face of the cube.
  EXPECT_EQ(Planes.GetCount(), 6);
  DynArray<Vector3> Part;
  MeshConversionLibrary::ClipConvexShape(Cube, Plane{0, 0, 1, 0.5f}, Part);
  // The fourth plane value is the distance along the normal, so the part with z of at least 0.5 is
  // kept: a slab with four corners at 0.5 and four at 1.
  ASSERT_EQ(Part.GetCount(), 8);
  for (const Vector3& P : Part) EXPECT_GE(P.z, 0.5f - 1e-4f);
  ConvexHullShape Flat;
  Flat.Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  // Four points in the plane z = 0 enclose no volume. Part still holds the eight corners from
  // before, so the empty result shows that it is cleared too.
  MeshConversionLibrary::ClipConvexShape(Flat, Plane{0, 0, 1, 0}, Part);
  EXPECT_TRUE(Part.IsEmpty());

  SetBox(0);
  DynArray<DynArray<Vector3>> Shapes{Cube.Vertices};
  C->SetCollisionConvexMeshes(Shapes);
  SectionedMeshComponent* Other = nullptr;
  MeshConversionLibrary::SliceSectionedMesh(C, {0, 0, 0}, {0, 0, 1}, true, &Other, SliceCapOption::NoCap, nullptr);
  ASSERT_EQ(C->CollisionConvexShapes.GetCount(), 1);
  // The cube reaches from z = -1 to 1 and is cut at 0, so each component gets one half. The small
  // tolerance allows for rounding in the clipped corners.
  EXPECT_GE(C->CollisionConvexShapes[0].BoundsMin.z, -1e-4f);
  ASSERT_NE(Other, nullptr);
  ASSERT_EQ(Other->CollisionConvexShapes.GetCount(), 1);
  EXPECT_LE(Other->CollisionConvexShapes[0].BoundsMax.z, 1e-4f);
}

}  // namespace
