// A skinning handle owns the usage it registered: released, reassigned,
// moved or destroyed, the shared data's user counts follow, so a level
// nobody samples any more is no longer skinned for them.
#include <gtest/gtest.h>

#include <utility>

#include "effects/runtime/skinning_data_cache.h"
#include "host/objects/objects.h"
#include "host/world/sampled_mesh.h"

namespace {

TEST(SkinningHandle, TakesBackItsUsageWhenReleasedReassignedOrDestroyed) {
  SampledMesh Mesh;
  const int32_t Indices[] = {0, 1, 2};
  const Vector3 Positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  MeshLodDescription Lod;
  Lod.Indices = Indices;
  Lod.Positions = Positions;
  ASSERT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
  const Matrix44 Bones[] = {DefaultMatrix};
  Mesh.SetReferenceBones(Bones);
  auto* Component = ConstructObject<SampledMeshComponent>(GetDefaultObjectOwner());
  Component->SetMesh(&Mesh);

  const uint64_t WithVertices =
      MakeSkinningUsage(SkinningUsageBones | SkinningUsageVertices | SkinningUsagePrepareNow, 0);
  const uint64_t BonesOnly = MakeSkinningUsage(SkinningUsageBones | SkinningUsagePrepareNow, 0);
  SkinningDataCache Cache;
  SkinningHandle First, Second;
  Cache.Acquire(First, Component, WithVertices);
  Cache.Acquire(Second, Component, WithVertices);
  SkinningData& Shared = *First.Data;
  EXPECT_EQ(Shared.BoneUserCount, 2);
  EXPECT_EQ(Shared.Usage[0].UserCount, 2);

  First.Release();
  EXPECT_EQ(Shared.BoneUserCount, 1);
  EXPECT_EQ(Shared.Usage[0].UserCount, 1);
  First.Release();
  EXPECT_EQ(Shared.BoneUserCount, 1) << "a released handle holds nothing more";

  // Set up again with bones only: the vertex use goes.
  Cache.Acquire(Second, Component, BonesOnly);
  EXPECT_EQ(Shared.BoneUserCount, 1);
  EXPECT_EQ(Shared.Usage[0].UserCount, 0);

  {
    SkinningHandle Moved(std::move(Second));
    EXPECT_EQ(Second.Data.Get(), nullptr);
    EXPECT_EQ(Shared.BoneUserCount, 1) << "a move keeps the one registration";
    SkinningHandle Target;
    Target = std::move(Moved);
    EXPECT_EQ(Shared.BoneUserCount, 1);
    EXPECT_TRUE(Shared.HasUsers());
  }
  EXPECT_FALSE(Shared.HasUsers()) << "the last holder went";
  EXPECT_EQ(Cache.GetEntryCount(), 1);
  Cache.Tick(SkinningFinalTickGroup, 0.016f);
  EXPECT_EQ(Cache.GetEntryCount(), 0);

  Component->SetMesh(nullptr);
  Component->MarkForDisposal();
}

}  // namespace
