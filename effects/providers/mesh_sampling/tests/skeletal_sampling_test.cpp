// Bone and socket transforms: the shared index space, the three bone
// sources, both spaces and forms, against a reference written from the
// rules.
#include "effects/providers/mesh_sampling/skeletal_sampling.h"

#include <gtest/gtest.h>

#include <string>

#include "effects/providers/mesh_sampling/tests/mesh_sampling_test_support.h"
#include "effects/providers/mesh_sampling/tests/reference_sampling.h"

namespace {

// The expected result for one index, in the order of the ten outputs: position in 0 to 2, rotation
// in 3 to 6 and velocity in 7 to 9.
struct BonePose {
  Vector3 Position;
  Quaternion Rotation;
  Vector3 Velocity;
};

// Bones and sockets are both reduced to this pair, so the formulas after the selection need not
// know where a transform came from.
struct Source {
  Quaternion Rotation;
  Vector3 Translation;
};

Source Of(const Transform& T) { return {T.Rotation, {T.Translation.x, T.Translation.y, T.Translation.z}}; }

// The reference: which transform an index names, then the formulas.
BonePose ReferenceSkeletal(const MeshInstanceData& I, MeshBoneSource Bones, bool World, bool Interpolated, int32_t K,
                       float F) {
  // The count stays 0 for an animated source without a pose, which makes index 0 name socket 0.
  int32_t BoneCount = 0;
  const MeshPoseState* P = I.PoseState;
  // The low bit picks the current pose buffer, and flipping it gives the previous one.
  const int32_t B = P ? (P->BufferIndex & 1) : 0;
  if (Bones == MeshBoneSource::Animated && P) {
    // Blending needs the bone in both buffers, so the smaller count applies and sockets start
    // earlier. With three current bones and one previous bone, index 1 is a bone in the plain form
    // but socket 0 in the interpolated form.
    BoneCount = Interpolated ? std::min(P->BoneTransforms[B].GetCount(), P->BoneTransforms[B ^ 1].GetCount())
                             : P->BoneTransforms[B].GetCount();
  }
  if (Bones == MeshBoneSource::Reference) BoneCount = I.Mesh->GetTotalBoneCount();
  // Sockets alternate on their own index, separate from the pose's buffer index.
  const int32_t S = I.SocketBufferIndex & 1;
  const float Speed = reference::Speed(I);
  const Vector3 O = TriangleFrameFallbackVector;
  // Without a bone source even a valid socket index takes the fallback.
  if (Bones == MeshBoneSource::None || K < 0 || K >= BoneCount + I.SocketCount) {
    if (!World) return {O, DefaultRotation, {0, 0, 0}};
    // In world space the fallback point still travels with the component, so it has a velocity,
    // but its rotation stays the default and is not turned by the matrix.
    const Vector3 C = reference::Point(O, I.CurrentMatrix), Pp = reference::Point(O, I.PreviousMatrix);
    const Vector3 Position = Interpolated ? Pp + (C - Pp) * F : C;
    return {Position, DefaultRotation, (Position - Pp) * Speed};
  }
  Source Now, Before;
  if (K >= BoneCount) {
    Now = Of(I.SocketTransforms[S][K - BoneCount]);
    Before = Of(I.SocketTransforms[S ^ 1][K - BoneCount]);
  } else if (Bones == MeshBoneSource::Animated) {
    Now = Of(P->BoneTransforms[B][K]);
    // A bone missing from the previous buffer counts as unmoved. Only the plain form gets here
    // with such a bone, since the interpolated count already excludes it.
    Before = K < P->BoneTransforms[B ^ 1].GetCount() ? Of(P->BoneTransforms[B ^ 1][K]) : Now;
  } else if (K < I.Mesh->GetRawBoneCount()) {
    Matrix44 M;
    SampledMesh::GetReferenceBoneMatrix(*I.Mesh, M, K);
    Matrix44ExtractRotation(M, Now.Rotation);
    // The translation is in the fourth row of the matrix.
    Now.Translation = {M.M[3][0], M.M[3][1], M.M[3][2]};
    Before = Now;
  } else {
    // Extra bones are numbered after the raw ones: with two raw bones, index 2 is extra bone 0.
    Now = Before = Of(I.Mesh->GetExtraBone(K - I.Mesh->GetRawBoneCount()));
  }
  Vector3 C = Now.Translation, Pp = Before.Translation;
  Quaternion Qc = Now.Rotation, Qp = Before.Rotation;
  if (World) {
    // Each end of the motion uses its own frame's matrix, so a bone that is still in local space
    // gains velocity from the component's movement.
    C = reference::Point(C, I.CurrentMatrix);
    Pp = reference::Point(Pp, I.PreviousMatrix);
    Quaternion Rc, Rp;
    Matrix44ExtractRotation(I.CurrentMatrix, Rc);
    Matrix44ExtractRotation(I.PreviousMatrix, Rp);
    // The component's rotation is the left operand; swapping the two would give another result
    // whenever the rotations do not commute.
    Qc = QuaternionProduct(Rc, Qc);
    Qp = QuaternionProduct(Rp, Qp);
  }
  if (!Interpolated) return {C, Qc, (C - Pp) * Speed};
  // Velocity is measured from the previous position to the blended one, so it scales with the
  // factor: 0 gives no velocity and 1 gives the full frame's.
  const Vector3 Position = Pp + (C - Pp) * F;
  Quaternion Blend;
  QuaternionSlerp(Blend, Qp, Qc, F);
  return {Position, QuaternionNormalize(Blend), (Position - Pp) * Speed};
}

// One instantiation together with its template arguments as plain values, from which the test body
// picks the inputs to bind and the reference to compute.
struct SkeletalMember {
  const char* Name;
  MeshSamplingFunction Function;
  MeshSpace Space;
  MeshForm Form;
  MeshBoneSource Bones;
};

// The stringised arguments join into one name such as WorldInterpolatedAnimated, which also serves
// as the test's name and so must stay alphanumeric and unique.
#define SKELETAL(SPACE, FORM, BONES)                                                                      \
  SkeletalMember {                                                                                        \
    #SPACE #FORM #BONES, &GetSkeletalTransform<MeshSpace::SPACE, MeshForm::FORM, MeshBoneSource::BONES>, \
        MeshSpace::SPACE, MeshForm::FORM, MeshBoneSource::BONES                                           \
  }
#define SKELETAL_OF(SPACE, FORM) \
  SKELETAL(SPACE, FORM, Animated), SKELETAL(SPACE, FORM, Reference), SKELETAL(SPACE, FORM, None)

// Two spaces, two forms and three bone sources give the twelve members.
const SkeletalMember AllSkeletalMembers[] = {SKELETAL_OF(World, Interpolated), SKELETAL_OF(World, Current),
                                     SKELETAL_OF(Local, Interpolated), SKELETAL_OF(Local, Current)};

// Bones 0..2 (animated: three in both buffers; reference: two raw and one
// extra), sockets 3 and 4, then invalid ones.
const std::vector<int32_t> Indices = {0, 1, 2, 3, 4, 5, -1, 1000};
// One factor for each entry of Indices, so both lists must keep the same length. The ends 0 and 1
// are included.
const std::vector<float> Factors = {0.0f, 1.0f, 0.5f, 0.25f, 0.75f, 0.5f, 0.3f, 0.9f};

class SkeletalMembers : public ::testing::TestWithParam<SkeletalMember> {};

TEST_P(SkeletalMembers, MatchTheReference) {
  const SkeletalMember& M = GetParam();
  const bool Interpolated = M.Form == MeshForm::Interpolated;
  for (int Variant = 0; Variant < 3; ++Variant) {
    // A new sample for each variant keeps one variant's changes out of the next.
    SampleMesh Sample;
    MeshPoseState& Pose = *Sample.Pose;
    // 1: the previous buffer holds fewer bones than the current one; 2: no
    // pose state at all (every index below SocketCount names a socket).
    if (Variant == 1) Pose.BoneTransforms[0] = {BoneAt(20, 1, 1, 3)};
    if (Variant == 2) Sample.Instance.PoseState = nullptr;
    // Members without a bone source must work with no mesh at all.
    if (M.Bones == MeshBoneSource::None) Sample.Instance.Mesh = nullptr;
    MemberHarness H(int32_t(Indices.size()));
    H.Ints(Indices);
    // The factor is an operand of the interpolated form only, and it comes between the index and
    // the outputs.
    if (Interpolated) H.Floats(Factors);
    H.Outputs(10);
    H.Run(M.Function, &Sample.Instance);
    EXPECT_EQ(H.Consumed, H.ExpectedCodes());
    for (size_t i = 0; i < Indices.size(); ++i) {
      // The plain forms get a factor too, but the reference returns before using it.
      const BonePose R =
          ReferenceSkeletal(Sample.Instance, M.Bones, M.Space == MeshSpace::World, Interpolated, Indices[i], Factors[i]);
      const std::string At = std::string(M.Name) + " variant " + std::to_string(Variant) + " index " +
                             std::to_string(Indices[i]);
      const int32_t I = int32_t(i);
      EXPECT_VECTOR_EQ(H.OutVector(0, I), R.Position, At + " position");
      EXPECT_FLOAT_EQ(H.OutFloat(3, I), R.Rotation.x) << At;
      EXPECT_FLOAT_EQ(H.OutFloat(4, I), R.Rotation.y) << At;
      EXPECT_FLOAT_EQ(H.OutFloat(5, I), R.Rotation.z) << At;
      EXPECT_FLOAT_EQ(H.OutFloat(6, I), R.Rotation.w) << At;
      EXPECT_VECTOR_EQ(H.OutVector(7, I), R.Velocity, At + " velocity");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllTwelve, SkeletalMembers, ::testing::ValuesIn(AllSkeletalMembers),
                         [](const ::testing::TestParamInfo<SkeletalMember>& Info) { return Info.param.Name; });

TEST(SkeletalTransform, TheIndexSpaceOfBonesAndSockets) {
  SampleMesh Sample;
  MemberHarness H(4);
  // With three bones and two sockets, 3 and 4 are the sockets, 5 is the first index past the end
  // and -1 lies before the start.
  H.Ints({3, 4, 5, -1}).Outputs(10);
  H.Run(&GetSkeletalTransform<MeshSpace::Local, MeshForm::Current, MeshBoneSource::Animated>, &Sample.Instance);
  // Index 3 = the bone count: socket 0 of the current socket buffer (1).
  EXPECT_TRUE(H.OutVector(0, 0) == (Vector3{4, 4, 4}));
  EXPECT_TRUE(H.OutVector(0, 1) == (Vector3{0, 3, 0}));
  for (int32_t i : {2, 3}) {
    EXPECT_TRUE(H.OutVector(0, i) == TriangleFrameFallbackVector) << i;
    EXPECT_EQ(H.OutFloat(6, i), 1.0f) << i;  // DefaultRotation
    EXPECT_TRUE(H.OutVector(7, i) == (Vector3{0, 0, 0})) << i;
  }
  // Socket 0 moved from (4, 3, 4) to (4, 4, 4) in 0.5: velocity (0, 2, 0).
  EXPECT_TRUE(H.OutVector(7, 0) == (Vector3{0, 2, 0}));
}

TEST(SkeletalTransform, PlainFormsKeepTheComposedRotationUnnormalised) {
  SampleMesh Sample;
  // The entry is in buffer 1, the sample's current one, so the plain form reads it directly.
  Sample.Pose->BoneTransforms[1][0].Rotation = {0, 0, 0, 2};  // not unit length
  MemberHarness Plain(1), Blended(1);
  Plain.Int(0).Outputs(10);
  Plain.Run(&GetSkeletalTransform<MeshSpace::Local, MeshForm::Current, MeshBoneSource::Animated>, &Sample.Instance);
  EXPECT_EQ(Plain.OutFloat(6, 0), 2.0f);
  // Factor 1 lands on the current rotation of length 2, so a unit result shows that the blend was
  // normalised.
  Blended.Int(0).Float(1.0f).Outputs(10);
  Blended.Run(&GetSkeletalTransform<MeshSpace::Local, MeshForm::Interpolated, MeshBoneSource::Animated>,
              &Sample.Instance);
  const float Length = std::sqrt(Blended.OutFloat(3, 0) * Blended.OutFloat(3, 0) +
                                 Blended.OutFloat(4, 0) * Blended.OutFloat(4, 0) +
                                 Blended.OutFloat(5, 0) * Blended.OutFloat(5, 0) +
                                 Blended.OutFloat(6, 0) * Blended.OutFloat(6, 0));
  EXPECT_NEAR(Length, 1.0f, 1e-6f);
}

TEST(SkeletalTransform, ReferenceBonesOnlyMoveWithTheMatrices) {
  SampleMesh Sample;
  MemberHarness Local(3), World(1);
  Local.Ints({0, 1, 2}).Outputs(10);
  Local.Run(&GetSkeletalTransform<MeshSpace::Local, MeshForm::Current, MeshBoneSource::Reference>, &Sample.Instance);
  EXPECT_TRUE(Local.OutVector(0, 0) == (Vector3{0, 0, 1}));  // the raw bone's fourth row
  EXPECT_TRUE(Local.OutVector(0, 2) == (Vector3{5, 6, 7}));  // the extra bone
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(Local.OutVector(7, i) == (Vector3{0, 0, 0})) << i;
  // Bits 7 to 9 of the mask bind only the three velocity outputs; the member has to skip the seven
  // others.
  World.Int(0).Outputs(10, 0b1110000000);  // velocity only
  World.Run(&GetSkeletalTransform<MeshSpace::World, MeshForm::Current, MeshBoneSource::Reference>, &Sample.Instance);
  // This is bone 0's local translation, as read by the local run above. It is the same in both
  // frames, so the difference between the matrices accounts for all of the velocity, scaled by 2
  // for a step of 0.5.
  const Vector3 T{0, 0, 1};
  EXPECT_VECTOR_EQ(World.OutVector(7, 0),
                   (reference::Point(T, Sample.Instance.CurrentMatrix) - reference::Point(T, Sample.Instance.PreviousMatrix)) *
                       2.0f,
                   "velocity");
  // Unbound outputs must still hold the sentinel.
  for (int32_t Slot = 0; Slot < 7; ++Slot) EXPECT_EQ(World.OutBits(Slot, 0), OutputSentinel);
}

}  // namespace
