// Host services the effect providers read: mesh access flags and the
// components that show a mesh, section areas, the spline component's world
// answers, volume textures and vector fields, the default sampler and
// volume GPU textures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/math/transform_math.h"
#include "host/render/render_device.h"
#include "host/render/render_resource.h"
#include "host/world/sampled_mesh.h"
#include "host/world/spline_component.h"
#include "host/render/texture.h"
#include "host/world/world.h"

namespace {

// One triangle stored in both windings, which gives six indices and two sections of one triangle
// each, starting at index 0 and index 3. Two sections mean that a matching area list has two
// entries.
struct OneTriangle {
  std::vector<int32_t> Indices = {0, 1, 2, 0, 2, 1};
  std::vector<Vector3> Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  std::vector<MeshRenderSection> Sections = {{0, 1}, {3, 1}};
  // Areas is passed on without a check of its length, so that a test can hand AddLod a wrong
  // count.
  MeshLodDescription Describe(std::span<const float> Areas) const {
    MeshLodDescription D;
    D.Indices = Indices;
    D.Positions = Positions;
    D.Sections = Sections;
    D.SectionAreas = Areas;
    return D;
  }
};

TEST(MeshAccessFlags, FollowTheLevelsInfoAndAreaData) {
  const float Areas[] = {0.5f, 0.25f};
  struct Case {
    const char* Name;
    MeshLodInfo Info;
    bool WithAreas;
    uint8_t Expected;
  };
  // Area data is reported only when weighting is on and areas are present. The first case has
  // areas but no weighting, so it gets MeshAccessCpu alone; the second has weighting but no areas
  // and lacks just the area data flag.
  const Case Cases[] = {
      {"processor access only", {true, false}, true, MeshAccessCpu},
      {"area weighted without areas", {true, true}, false, MeshAccessCpu | MeshAccessAreaWeighted},
      {"area weighted with areas", {true, true}, true, MeshAccessCpu | MeshAccessAreaWeighted | MeshAccessAreaData},
      {"no processor access", {false, true}, true, MeshAccessAreaWeighted | MeshAccessAreaData},
      {"nothing", {false, false}, false, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    OneTriangle Level;
    StaticMesh Mesh;
    // An empty span means that the level has no areas, which AddLod accepts. A list that is there
    // but has the wrong length is refused, as the next test shows.
    ASSERT_EQ(Mesh.AddLod(Level.Describe(C.WithAreas ? std::span<const float>(Areas) : std::span<const float>()),
                          C.Info),
              MeshDataFault::None);
    EXPECT_EQ(GetMeshAccessFlags(Mesh, 0), C.Expected);
    // The mesh has one level, so 1 and -1 are both out of range and give no flags.
    EXPECT_EQ(GetMeshAccessFlags(Mesh, 1), 0);
    EXPECT_EQ(GetMeshAccessFlags(Mesh, -1), 0);
    // This follows the stored data alone: in the first case it is true although the flags leave
    // the area data out.
    EXPECT_EQ(Mesh.GetLod(0)->HasSectionAreas(), C.WithAreas);
  }
}

TEST(MeshAccessFlags, SectionAreasMustMatchTheSections) {
  OneTriangle Level;
  const float One[] = {1.0f};
  const float Three[] = {1.0f, 2.0f, 3.0f};
  StaticMesh Mesh;
  // The level has two sections, so one area is too few and three are too many.
  EXPECT_EQ(Mesh.AddLod(Level.Describe(One)), MeshDataFault::SectionAreaCount);
  EXPECT_EQ(Mesh.AddLod(Level.Describe(Three)), MeshDataFault::SectionAreaCount);
  // A refused level is not added, so the mesh still has none after both attempts.
  EXPECT_EQ(Mesh.GetLodCount(), 0);
  // Without sections a level has one over all its triangles: one area.
  Level.Sections.clear();
  ASSERT_EQ(Mesh.AddLod(Level.Describe(One)), MeshDataFault::None);
  EXPECT_EQ(Mesh.GetLod(0)->GetSectionAreas()[0], 1.0f);
}

TEST(MeshShowingComponents, RootFirstThenTheOthersOnce) {
  StaticMesh Mesh;
  auto* Entity = ConstructObject<PlaceableObject>(GetDefaultObjectOwner());
  auto* Plain = ConstructObject<SceneComponent>(Entity);
  // First is built before Root, so finding Root ahead of it below shows that the root goes first
  // whatever the order of construction. Empty is a mesh component without a mesh and must not be
  // collected.
  auto* First = ConstructObject<MeshComponent>(Entity);
  auto* Empty = ConstructObject<MeshComponent>(Entity);
  auto* Root = ConstructObject<MeshComponent>(Entity);
  First->SetMesh(&Mesh);
  Root->SetMesh(&Mesh);
  Entity->SetRootComponent(Root);

  EXPECT_EQ(GetShownMesh(First), &Mesh);
  EXPECT_EQ(GetShownMesh(Empty), nullptr);
  EXPECT_EQ(GetShownMesh(Plain), nullptr);
  EXPECT_EQ(GetShownMesh(nullptr), nullptr);
  DynArray<SceneComponent*> Found;
  CollectMeshShowingComponents(Entity, Found);
  ASSERT_EQ(Found.GetCount(), 2);
  EXPECT_EQ(Found[0], Root);
  EXPECT_EQ(Found[1], First);
  // A null entity adds nothing and does not clear the list, which still holds the two components
  // found before.
  CollectMeshShowingComponents(nullptr, Found);
  EXPECT_EQ(Found.GetCount(), 2);
  // Mesh lives on the stack, while the components may outlast this test until a collection, so
  // their pointers to it are cleared first.
  First->SetMesh(nullptr);
  Root->SetMesh(nullptr);
  Entity->DestroySelf();
}

TEST(SplineComponent, WorldAnswersGoThroughTheComponentsTransform) {
  auto* Entity = ConstructObject<PlaceableObject>(GetDefaultObjectOwner());
  auto* Other = ConstructObject<SceneComponent>(Entity);
  auto* Component = ConstructObject<SplineComponent>(Entity);
  Spline& Path = Component->GetSpline();
  // Two linear keys from x = 0 to x = 10 make a straight path of length 10, so distances and
  // parameters can be worked out by hand: distance 5 is x = 5, and parameter 0.3 is x = 3.
  Path.PositionCurve.Keys.Add({0.0f, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, CurveInterpLinear});
  Path.PositionCurve.Keys.Add({1.0f, {10, 0, 0}, {0, 0, 0}, {0, 0, 0}, CurveInterpLinear});
  // Called once the keys are in place and before the first question by distance.
  Component->UpdateSpline();
  Transform Placement = IdentityTransform;
  Placement.Translation = {0.0f, 5.0f, 0.0f, 0.0f};
  Placement.Scale = {2.0f, 2.0f, 2.0f, 0.0f};
  // A quaternion holds the sine and cosine of half the angle, so the 45° used here makes the 90°
  // turn.
  Placement.Rotation = {0.0f, 0.0f, std::sin(0.25f * 3.14159265f), std::cos(0.25f * 3.14159265f)};  // 90° about z
  Component->SetWorldTransform(Placement);

  EXPECT_NEAR(Component->GetLength(), 10.0f, 1e-3f);
  const Vector3 Local = Component->GetPositionAtDistance(5.0f, SplineSpaceLocal);
  EXPECT_NEAR(Local.x, 5.0f, 1e-3f);
  // x turns to y, doubled, then moved by (0, 5, 0).
  const Vector3 World = Component->GetPositionAtDistance(5.0f, SplineSpaceWorld);
  EXPECT_NEAR(World.x, 0.0f, 1e-3f);
  // The local point (5, 0, 0) is scaled to (10, 0, 0), turned to (0, 10, 0) and moved to (0, 15,
  // 0).
  EXPECT_NEAR(World.y, 15.0f, 1e-3f);
  const Vector3 Direction = Component->GetDirectionAtDistance(5.0f, SplineSpaceWorld);
  EXPECT_NEAR(Direction.x, 0.0f, 1e-4f);
  EXPECT_NEAR(Direction.y, 1.0f, 1e-4f);  // unit again after the scale
  // A tangent keeps the scale, unlike a direction: in world space it is twice as long as in local
  // space, and the turn has moved it from x to y.
  const Vector3 Tangent = Component->GetTangentAtDistance(5.0f, SplineSpaceWorld);
  EXPECT_NEAR(std::fabs(Tangent.y) / std::fabs(Component->GetTangentAtDistance(5.0f, SplineSpaceLocal).x), 2.0f,
              1e-3f);
  // Taken back into local space, (0, 11, 0) loses the offset of 5, is turned and halved, and
  // becomes (3, 0, 0), which is 0.3 of the way along.
  EXPECT_NEAR(Component->FindParameterNearWorldPoint({0.0f, 11.0f, 0.0f}), 0.3f, 1e-3f);

  EXPECT_EQ(FindSplineComponent(Component), Component);
  EXPECT_EQ(FindSplineComponent(Entity), Component);  // not the root, found among the components
  // A component is judged by itself: Other is no spline, and the spline held by its entity is not
  // looked up for it.
  EXPECT_EQ(FindSplineComponent(Other), nullptr);
  EXPECT_EQ(FindSplineComponent(nullptr), nullptr);
  Entity->SetRootComponent(Component);
  EXPECT_EQ(FindSplineComponent(Entity), Component);
  Entity->DestroySelf();
}

TEST(VolumeSources, DescriptionDepthAndFieldData) {
  auto* Volume = ConstructObject<VolumeTexture>(GetDefaultObjectOwner());
  EXPECT_EQ(Volume->GetDescription(), nullptr);
  // GetDepth leaves the top two bits of the stored word out, so 0xC0000006 reads as a depth of 6.
  Volume->SetDescription({4, 5, 0xC0000000u | 6u});
  ASSERT_NE(Volume->GetDescription(), nullptr);
  EXPECT_EQ(Volume->GetDescription()->GetDepth(), 6u);

  auto* Field = ConstructObject<VectorField>(GetDefaultObjectOwner());
  EXPECT_FALSE(Field->HasCpuData());  // an empty grid
  Field->SizeX = 2;
  Field->SizeY = 1;
  Field->SizeZ = 3;
  EXPECT_EQ(Field->GetCellCount(), 6u);
  // The grid has 2 * 1 * 3 = 6 cells of four floats each, so 24 are needed. With 23 the field does
  // not yet count as having data, and the next Add completes it.
  for (int32_t i = 0; i < 23; ++i) Field->CpuData.Add(0.0f);
  EXPECT_FALSE(Field->HasCpuData());
  Field->CpuData.Add(0.0f);
  EXPECT_TRUE(Field->HasCpuData());
  EXPECT_EQ(Field->BoundsMin.x, -1.0f);
  EXPECT_EQ(Field->BoundsMax.z, 1.0f);
}

TEST(GpuVolumes, VolumeTexturesAndTheDefaultSampler) {
  GpuDevice& Device = InitializeGpuDevice();
  const SharedResourceHandle Volume = Device.CreateTexture3D(4, 3, 2, 13, 1, 0, GpuResourceCreateInfo());
  const auto* Texture = static_cast<const GpuTexture*>(Volume.Get());
  ASSERT_NE(Texture, nullptr);
  EXPECT_TRUE(Texture->IsVolume);
  EXPECT_EQ(Texture->Depth, 2u);
  // The memory covers both depth slices: 4 * 3 * 2 = 24 texels.
  EXPECT_EQ(Texture->Memory.GetCount(), int32_t(4 * 3 * 2 * Texture->BytesPerTexel));
  const SharedResourceHandle Flat = Device.CreateTexture2D(4, 3, 13, 1, 1, 0, GpuResourceCreateInfo());
  EXPECT_FALSE(static_cast<const GpuTexture*>(Flat.Get())->IsVolume);
  // A flat texture reports a depth of 1, not 0.
  EXPECT_EQ(static_cast<const GpuTexture*>(Flat.Get())->Depth, 1u);

  // Made once, linear and clamped on every axis.
  const SharedResourceHandle& Sampler = GetDefaultSamplerState();
  ASSERT_NE(Sampler.Get(), nullptr);
  // Compares addresses: both calls must return a reference to the same stored handle, not to an
  // equal copy.
  EXPECT_EQ(&GetDefaultSamplerState(), &Sampler);
  const auto* State = static_cast<const GpuSamplerState*>(Sampler.Get());
  EXPECT_EQ(State->Description.Filter, 1);
  EXPECT_EQ(State->Description.AddressU, 1);
  EXPECT_EQ(State->Description.AddressV, 1);
  EXPECT_EQ(State->Description.AddressW, 1);
}

}  // namespace
