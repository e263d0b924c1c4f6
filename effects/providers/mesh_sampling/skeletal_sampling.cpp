/*
 * Answers a script call that asks for the position, rotation and velocity of bones or sockets by
 * index, for a batch of instances. BoneLookup is built once per call and settles where transforms
 * come from: the animated pose, the mesh's reference pose, or nowhere. The loop then reads an
 * index per instance, fetches the current and, where needed, the previous transform, moves them to
 * world space if asked, blends them in the interpolated form and writes the output groups in use.
 * An index that the lookup rejects yields a fallback point instead.
 */
#include "effects/providers/mesh_sampling/skeletal_sampling.h"

#include <algorithm>

namespace {

// First output of each group among the ten: position takes 0 to 2, rotation 3 to 6 and velocity 7
// to 9.
enum : int { PositionSlot = 0, RotationSlot = 3, VelocitySlot = 7 };
enum : int { PositionFlag = 0, RotationFlag = 1, VelocityFlag = 2 };

struct BoneTransform {
  Quaternion Rotation;
  Vector3 Translation;
};

BoneTransform FromTransform(const Transform& T) {
  return {T.Rotation, {T.Translation.x, T.Translation.y, T.Translation.z}};
}

// Where one call reads its bones and sockets.
template <MeshBoneSource Bones>
struct BoneLookup {
  int32_t BoneCount = 0;
  int32_t SocketCount = 0;
  const SampledMesh* Mesh = nullptr;
  const DynArray<Transform>* CurrentBones = nullptr;
  const DynArray<Transform>* PreviousBones = nullptr;
  const Transform* CurrentSockets = nullptr;
  const Transform* PreviousSockets = nullptr;

  BoneLookup(const MeshInstanceData* Instance, bool Interpolated) {
    // Both counts stay 0 here, so IsValid rejects every index and the null pointers are not read.
    if (!Instance || Bones == MeshBoneSource::None) return;
    if constexpr (Bones == MeshBoneSource::Animated) {
      if (const MeshPoseState* Pose = Instance->PoseState) {
        CurrentBones = &Pose->BoneTransforms[Pose->GetCurrentBuffer()];
        PreviousBones = &Pose->BoneTransforms[Pose->GetPreviousBuffer()];
        // Blending needs the bone in both poses, so the smaller count is the limit: 60 current and
        // 58 previous bones give 58.
        BoneCount = Interpolated ? std::min(CurrentBones->GetCount(), PreviousBones->GetCount())
                                 : CurrentBones->GetCount();
      }
    } else {
      Mesh = Instance->Mesh;
      BoneCount = Mesh ? Mesh->GetTotalBoneCount() : 0;
    }
    const uint32_t Current = Instance->SocketBufferIndex & 1u;
    const DynArray<Transform>& Now = Instance->SocketTransforms[Current];
    const DynArray<Transform>& Before = Instance->SocketTransforms[Current ^ 1u];
    // One socket index reads both arrays, so the count may not exceed either of them; a negative
    // count becomes 0.
    SocketCount = std::max(0, std::min({Instance->SocketCount, Now.GetCount(), Before.GetCount()}));
    CurrentSockets = Now.GetData();
    PreviousSockets = Before.GetData();
  }

  // Bones and sockets share one index range, sockets last. With 60 bones and 4 sockets, index 62
  // is socket 2 and 64 is invalid. Current and Previous do not check this themselves.
  bool IsValid(int32_t Index) const { return Index >= 0 && Index < BoneCount + SocketCount; }

  BoneTransform Current(int32_t Index) const {
    if (Index >= BoneCount) return FromTransform(CurrentSockets[Index - BoneCount]);
    if constexpr (Bones == MeshBoneSource::Animated) {
      return FromTransform(CurrentBones->GetData()[Index]);
    } else {
      // Extra bones are numbered after the raw ones: with 50 raw bones, index 52 reads extra bone
      // 2.
      if (Index < Mesh->GetRawBoneCount()) {
        Matrix44 M;
        SampledMesh::GetReferenceBoneMatrix(*Mesh, M, Index);
        BoneTransform Out;
        Matrix44ExtractRotation(M, Out.Rotation);
        Out.Translation = {M.M[3][0], M.M[3][1], M.M[3][2]};
        return Out;
      }
      return FromTransform(Mesh->GetExtraBone(Index - Mesh->GetRawBoneCount()));
    }
  }

  BoneTransform Previous(int32_t Index, const BoneTransform& CurrentTransform) const {
    if (Index >= BoneCount) return FromTransform(PreviousSockets[Index - BoneCount]);
    if constexpr (Bones == MeshBoneSource::Animated) {
      // Outside the interpolated form BoneCount follows the current pose alone, so the previous
      // pose may be shorter. Such a bone, like any reference-pose bone, uses its current transform
      // as the previous one and shows no motion of its own.
      if (Index < PreviousBones->GetCount()) return FromTransform(PreviousBones->GetData()[Index]);
    }
    return CurrentTransform;
  }
};

}  // namespace

template <MeshSpace Space, MeshForm Form, MeshBoneSource Bones>
void GetSkeletalTransform(const MeshProvider&, VmContext& Context) {
  constexpr bool World = Space == MeshSpace::World;
  constexpr bool Interpolated = Form == MeshForm::Interpolated;
  const auto* Instance = static_cast<const MeshInstanceData*>(VmContext::ReadUserData(Context));
  VmInputOperand IndexInput, FactorInput;
  VmContext::DecodeInputOperand(IndexInput, Context);
  if constexpr (Interpolated) VmContext::DecodeInputOperand(FactorInput, Context);
  VmOutputBlock10 Out;
  VmContext::DecodeOutputBlock10(Out, Context);

  const BoneLookup<Bones> Lookup(Instance, Interpolated);
  const Matrix44& CurrentMatrix = Instance ? Instance->CurrentMatrix : DefaultMatrix;
  const Matrix44& PreviousMatrix = Instance ? Instance->PreviousMatrix : DefaultMatrix;
  const float Scale = Instance ? VelocityScale(Instance->DeltaTime) : 0.0f;
  const uint8_t* Flags = Out.GroupFlags;
  const bool WantVelocity = Flags[VelocityFlag];
  // Velocity is a difference of positions, so asking for it alone must still fetch the bone.
  const bool WantPosition = Flags[PositionFlag] || WantVelocity;
  const bool WantRotation = Flags[RotationFlag];
  Quaternion InstanceRotation = DefaultRotation, PreviousInstanceRotation = DefaultRotation;
  if (World && WantRotation) {
    Matrix44ExtractRotation(CurrentMatrix, InstanceRotation);
    Matrix44ExtractRotation(PreviousMatrix, PreviousInstanceRotation);
  }
  // The transform of an invalid index: the fallback point, no rotation.
  const Vector3 FallbackCurrent = World ? Matrix44TransformPosition(CurrentMatrix, TriangleFrameFallbackVector)
                                        : TriangleFrameFallbackVector;
  // Goes through the previous matrix, so in world space an invalid index still gets the velocity
  // of the moving component.
  const Vector3 FallbackPrevious = World ? Matrix44TransformPosition(PreviousMatrix, TriangleFrameFallbackVector)
                                         : TriangleFrameFallbackVector;

  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    // Inputs are read before the validity test, for invalid indices too: the reads take no lane
    // number, so skipping one would put later instances out of step.
    const int32_t Index = ReadIntLane(IndexInput);
    const float Factor = Interpolated ? ReadFloatLane(FactorInput) : UnitValue;
    Vector3 C = FallbackCurrent, P = FallbackPrevious;
    Quaternion Rotation = DefaultRotation;
    const bool Valid = Lookup.IsValid(Index);
    if (Valid && (WantPosition || WantRotation)) {
      const BoneTransform Now = Lookup.Current(Index);
      // When neither blending nor velocity needs the older transform, Before is just Now, and the
      // P made from it reaches no output.
      const bool NeedPrevious = Interpolated || WantVelocity;
      const BoneTransform Before = NeedPrevious ? Lookup.Previous(Index, Now) : Now;
      C = World ? Matrix44TransformPosition(CurrentMatrix, Now.Translation) : Now.Translation;
      P = World ? Matrix44TransformPosition(PreviousMatrix, Before.Translation) : Before.Translation;
      if (WantRotation) {
        const Quaternion Qc = World ? QuaternionProduct(InstanceRotation, Now.Rotation) : Now.Rotation;
        if constexpr (Interpolated) {
          const Quaternion Qp = World ? QuaternionProduct(PreviousInstanceRotation, Before.Rotation) : Before.Rotation;
          Quaternion Blend;
          // Runs from previous to current, the same direction as the position blend below, so one
          // Factor means the same moment for both.
          QuaternionSlerp(Blend, Qp, Qc, Factor);
          Rotation = QuaternionNormalize(Blend);
        } else {
          Rotation = Qc;
        }
      }
    }
    Vector3 Position = C;
    // Factor 0 gives the previous position and 1 the current one; P.x 10, C.x 20 and Factor 0.25
    // give 12.5.
    if constexpr (Interpolated) Position = Lerp(P, C, Factor);
    if (!World && !Valid) P = Position;  // a local fallback does not move
    if (Flags[PositionFlag]) WriteVectorLanes(Out.Outputs + PositionSlot, Position);
    if (WantRotation) WriteQuaternionLanes(Out.Outputs + RotationSlot, Rotation);
    if (WantVelocity) WriteVectorLanes(Out.Outputs + VelocitySlot, (Position - P) * Scale);
  }
}

// The template's body is in this source file, so callers elsewhere can link only to the
// combinations instantiated here. Each use of the macro covers the three bone sources, and the
// four uses below make twelve functions.
#define MESH_SKELETAL_MEMBERS(SPACE, FORM)                                                               \
  template void GetSkeletalTransform<MeshSpace::SPACE, MeshForm::FORM, MeshBoneSource::Animated>(        \
      const MeshProvider&, VmContext&);                                                                  \
  template void GetSkeletalTransform<MeshSpace::SPACE, MeshForm::FORM, MeshBoneSource::Reference>(       \
      const MeshProvider&, VmContext&);                                                                  \
  template void GetSkeletalTransform<MeshSpace::SPACE, MeshForm::FORM, MeshBoneSource::None>(const MeshProvider&, \
                                                                                             VmContext&);

MESH_SKELETAL_MEMBERS(World, Interpolated)
MESH_SKELETAL_MEMBERS(World, Current)
MESH_SKELETAL_MEMBERS(Local, Interpolated)
MESH_SKELETAL_MEMBERS(Local, Current)
