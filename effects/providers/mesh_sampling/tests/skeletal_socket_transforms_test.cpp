/*
 * Checks that updating the socket transforms composes each socket's offset with its bone's current
 * pose and writes the results into the array chosen by the socket buffer index. A component with a
 * two-bone pose is linked to the instance data, then four entries cover both bones and two indices
 * that name none. A second update, after the component is marked for disposal, must fall back to
 * the bare offsets.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/math/matrix_math.h"
#include "core/math/transform_math.h"
#include "effects/providers/mesh_sampling/mesh_instance_data.h"
#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"
#include "host/objects/objects.h"
#include "host/world/sampled_mesh.h"

namespace {

// A turn about z as a quaternion, which takes half the angle: 90 degrees gives sine and cosine of
// 45 degrees, about 0.707 each.
Transform SocketTestTransform(float Degrees, float X, float Y, float Z) {
  Transform T = IdentityTransform;
  const float Half = Degrees * 3.14159265f / 360.0f;
  T.Rotation = {0.0f, 0.0f, std::sin(Half), std::cos(Half)};
  T.Translation = {X, Y, Z, 0.0f};
  return T;
}

}  // namespace

TEST(SkeletalSocketTransforms, EachSocketFollowsItsBoneInTheCurrentArray) {
  SampledMesh Mesh;
  Matrix44 Reference[2] = {DefaultMatrix, DefaultMatrix};
  Mesh.SetReferenceBones(Reference);
  auto* Component = ConstructObject<SampledMeshComponent>(GetDefaultObjectOwner());
  Component->SetMesh(&Mesh);
  const Transform Pose[2] = {SocketTestTransform(0, 1, 0, 0), SocketTestTransform(90, 0, 5, 0)};
  ASSERT_TRUE(Component->SetComponentSpaceTransforms(Pose));

  MeshInstanceData Data;
  Data.MeshComponentRef.Set(Component);
  const Transform Offset = SocketTestTransform(0, 2, 0, 0);
  struct Case {
    int32_t Bone;
    float X, Y;  // where the socket lands
  };
  // Bone 1 is turned 90 degrees at (0, 5): an offset of 2 along x lands at
  // (0, 7). Bone -1 and a bone outside the pose keep the offset as it is.
  const Case Cases[] = {{0, 3, 0}, {1, 0, 7}, {-1, 2, 0}, {5, 2, 0}};
  // All entries share one offset, so differing results come from the bones alone: bone 0 at x 1
  // plus 2 gives 3.
  for (const Case& C : Cases) Data.SocketEntries.Add({C.Bone, Offset});
  Data.SocketBufferIndex = 1;
  // One element in the other array makes a wrong write visible, since an update would leave four.
  Data.SocketTransforms[0] = {IdentityTransform};
  SkeletalMeshProvider::UpdateSocketTransforms(Data);
  ASSERT_EQ(Data.SocketTransforms[1].GetCount(), 4);
  EXPECT_EQ(Data.SocketTransforms[0].GetCount(), 1) << "the other array is last frame's";
  for (int32_t I = 0; I < 4; ++I) {
    SCOPED_TRACE(testing::Message() << "bone " << Cases[I].Bone);
    EXPECT_NEAR(Data.SocketTransforms[1][I].Translation.x, Cases[I].X, 1e-5f);
    EXPECT_NEAR(Data.SocketTransforms[1][I].Translation.y, Cases[I].Y, 1e-5f);
  }
  // Without its component every socket keeps its offset.
  Component->SetMesh(nullptr);
  Component->MarkForDisposal();
  // Switching the index makes the second update replace the single placeholder in array 0.
  Data.SocketBufferIndex = 0;
  SkeletalMeshProvider::UpdateSocketTransforms(Data);
  ASSERT_EQ(Data.SocketTransforms[0].GetCount(), 4);
  // Entry 1 follows bone 1 and had x 0 before, so 2 can only be the offset itself.
  EXPECT_NEAR(Data.SocketTransforms[0][1].Translation.x, 2.0f, 1e-5f);
}
