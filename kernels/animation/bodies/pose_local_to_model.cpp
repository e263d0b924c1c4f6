// Pose local-to-model body, built once per processor level. Every joint is
// composed after its parent, as the caller's order asks, but the order is
// read a block of kLanes entries at a time and cut into runs in which no
// joint's parent is an earlier joint of the same run: such joints do not
// depend on one another, so at the 8-lane levels a run of several is
// composed in one pass of transposed lanes (all reads before all writes,
// which is what the one-by-one order would read too). Short runs go one joint
// at a time, and a joint composed that way stays in registers for a child
// that follows it, so a chain of joints does not wait for its own stores.
#include <cstring>

#include "kernels/animation/bodies/animation_bodies.h"
#include "kernels/animation/bodies/pose_lanes.h"
#include "kernels/animation/transform_compose.h"

namespace SIMD_LEVEL_NAMESPACE {
namespace {

// The levels without fused multiply-add match the scalar composition bit for
// bit and refine the reciprocal square root twice, as it does. Those with
// it are held to a tolerance, far outside what one refinement of the
// estimate leaves, and refine once (written out where they do).
constexpr int32_t Refinements = 2;

// Runs at least this long are composed as lanes.
constexpr int32_t ShortestGroupedRun = 5;

inline int32_t ParentOf(const uint8_t* ParentTable, int32_t Joint, int32_t RowStride, int32_t ParentOffset) {
  // Row offsets are 32-bit products and sums, wrapping as the processor's.
  const int32_t Offset = static_cast<int32_t>(static_cast<uint32_t>(Joint) * static_cast<uint32_t>(RowStride) +
                                              static_cast<uint32_t>(ParentOffset));
  int32_t Parent;
  std::memcpy(&Parent, ParentTable + Offset, 4);
  return Parent;
}

// -- One joint ------------------------------------------------------------------

struct JointRegisters {
  Float4 Rotation, Translation, Scale;
  // The rotation's squared length in every lane, carried to the children
  // (levels with fused multiply-add only).
  Float4 SquaredLength;
};

// ((x^2 + y^2) + (z^2 + w^2)) in every lane.
inline Float4 SquaredLengthInLanes(Float4 Q) {
  const Float4 P = Q * Q;
  const Float4 Pairs = P + Shuffle<1, 0, 3, 2>(P);
  return Pairs + Shuffle<2, 3, 0, 1>(Pairs);
}

// Ordered: a NaN length fails too.
inline Mask4 NormalizableLength(Float4 D) { return {_mm_cmpge_ps(D.v, _mm_set1_ps(RotationThreshold))}; }

inline JointRegisters LoadJoint(const Transform& T) {
  JointRegisters J = {LoadRotation(T), LoadTranslation(T), LoadScale(T), {}};
  if constexpr (kFusedMultiplyAdd) J.SquaredLength = SquaredLengthInLanes(J.Rotation);
  return J;
}

// P x Q. With fused multiply-add the four terms are summed as two pairs,
// which takes two steps off the chain from a parent to its child.
inline Float4 ChainProduct(Float4 P, Float4 Q) {
  if constexpr (kFusedMultiplyAdd) {
    const Float4 QX = Shuffle<3, 2, 1, 0>(Q) * MakeFloat4(1.0f, -1.0f, 1.0f, -1.0f);
    const Float4 QY = Shuffle<2, 3, 0, 1>(Q) * MakeFloat4(1.0f, 1.0f, -1.0f, -1.0f);
    const Float4 QZ = Shuffle<1, 0, 3, 2>(Q) * MakeFloat4(-1.0f, 1.0f, 1.0f, -1.0f);
    const Float4 WX = MulAdd(BroadcastLane<0>(P), QX, BroadcastLane<3>(P) * Q);
    const Float4 YZ = MulAdd(BroadcastLane<2>(P), QZ, BroadcastLane<1>(P) * QY);
    return WX + YZ;
  } else {
    return QuaternionProduct(P, Q);
  }
}

// The rotation normalisation of Q without leaving the vector registers, the
// squared length summed x, y, z, w in turn and the estimate refined twice,
// as the scalar form does.
inline Float4 NormalizeInLanes(Float4 Q) {
  const Float4 D = Dot4(Q, Q);
  Float4 R = RsqrtEstimate4(D);
  const Float4 HalfD = Broadcast4(0.5f) * D;
  for (int32_t k = 0; k < Refinements; ++k) R = R * NegMulAdd(HalfD * R, R, Broadcast4(1.5f));
  return SelectLanes(NormalizableLength(D), Q * R, IdentityRotation());
}

// The direct path; the caller has checked that no scale lane is negative.
inline JointRegisters ComposeDirect(const JointRegisters& Parent, Float4 Cq, Float4 Ct, Float4 Cs) {
  JointRegisters R;
  const Float4 Q = ChainProduct(Parent.Rotation, Cq);
  if constexpr (kFusedMultiplyAdd) {
    // |P x C|^2 = |P|^2 |C|^2: with the parent's squared length carried
    // along, the child's normalisation need not wait for the product, and
    // from one joint to the next only the product and a few multiplies
    // remain. One refinement: R0 * E.
    const Float4 D = Parent.SquaredLength * SquaredLengthInLanes(Cq);
    const Float4 R0 = RsqrtEstimate4(D);
    const Float4 E = NegMulAdd((Broadcast4(0.5f) * D) * R0, R0, Broadcast4(1.5f));
    const Mask4 Valid = NormalizableLength(D);
    R.Rotation = SelectLanes(Valid, (Q * R0) * E, IdentityRotation());
    R.SquaredLength = SelectLanes(Valid, (((D * R0) * R0) * E) * E, Broadcast4(1.0f));
  } else {
    R.Rotation = NormalizeInLanes(Q);
  }
  R.Translation = Parent.Translation + RotateVector(Parent.Rotation, Parent.Scale * Ct);
  R.Scale = Parent.Scale * Cs;
  return R;
}

// Mirroring: through matrices, as one scalar routine at every level. Out of
// line, like the lanes below, so that the registers of the direct path stay
// free across the loop.
[[gnu::noinline]] void ComposeMirrored(Transform& Out, const Transform& Child, const Transform& Parent) {
  Out = compose::ComposeThroughMatrices(Child, Parent);
}

// Composes joints one by one, keeping the last one composed on the direct
// path in registers for a child that follows it.
class JointByJoint {
 public:
  void Compose(Transform& Out, const Transform& Child, const Transform& Parent) {
    const JointRegisters P = &Parent == Last_ ? LastModel_ : LoadJoint(Parent);
    const Float4 Cs = LoadScale(Child);
    if (HasNegativeLane4(P.Scale) || HasNegativeLane4(Cs)) {
      ComposeMirrored(Out, Child, Parent);
      Last_ = nullptr;
      return;
    }
    LastModel_ = ComposeDirect(P, LoadRotation(Child), LoadTranslation(Child), Cs);
    Last_ = &Out;
    StoreRotation(Out, LastModel_.Rotation);
    StoreTranslation(Out, LastModel_.Translation);
    StoreScale(Out, LastModel_.Scale);
  }

  // Another writer changed the model pose. (The registers are cleared too,
  // so that they need not be kept across that writer.)
  void Forget() {
    Last_ = nullptr;
    LastModel_ = JointRegisters{};
  }

 private:
  const Transform* Last_ = nullptr;
  JointRegisters LastModel_{};
};

// The joints of a run as byte offsets of Transforms: each joint's (its model
// and local transforms) and its parent's (in the model pose).
struct Run {
  alignas(32) int32_t Joint[kLanes];
  alignas(32) int32_t Parent[kLanes];
};

inline const Transform& At(const Transform* Pose, int32_t Offset) {
  return *reinterpret_cast<const Transform*>(reinterpret_cast<const uint8_t*>(Pose) + Offset);
}
inline Transform& At(Transform* Pose, int32_t Offset) {
  return *reinterpret_cast<Transform*>(reinterpret_cast<uint8_t*>(Pose) + Offset);
}

// -- kLanes joints as lanes -------------------------------------------------------

#if SIMD_LEVEL >= 2
inline Mask HasNegativeLane(const GroupLanes& S) {
  const Floats Zero = ZeroFloats();
  return Less(S.X, Zero) | Less(S.Y, Zero) | Less(S.Z, Zero) | Less(S.W, Zero);
}

// Composes the kLanes joints of the run on the direct path, none of them the
// parent of another, reading every input before writing. Returns false,
// writing nothing, when a scale lane of one of them is negative. Out of
// line: the registers the joint-by-joint path keeps stay out of its way.
[[gnu::noinline]] bool ComposeLanes(Transform* Model, const Transform* Local, const Run& J) {
  const auto ParentAt = [&](int k) -> const Transform& { return At(Model, J.Parent[k]); };
  const auto ChildAt = [&](int k) -> const Transform& { return At(Local, J.Joint[k]); };
  const auto OutAt = [&](int k) -> Transform& { return At(Model, J.Joint[k]); };
  // Scales and the scaled child translation are lane-by-lane products:
  // taken on the rows, before any transpose.
  const GroupLanes Ps = LoadGroupRows(ParentAt, JointGroup::Scale);
  const GroupLanes Cs = LoadGroupRows(ChildAt, JointGroup::Scale);
  if (MaskBits(HasNegativeLane(Ps) | HasNegativeLane(Cs)) != 0) return false;
  const GroupLanes Ct = LoadGroupRows(ChildAt, JointGroup::Translation);
  const GroupLanes V = Transposed({Ps.X * Ct.X, Ps.Y * Ct.Y, Ps.Z * Ct.Z, Ps.W * Ct.W});
  const GroupLanes P = LoadGroupLanes(ParentAt, JointGroup::Rotation);
  const GroupLanes C = LoadGroupLanes(ChildAt, JointGroup::Rotation);
  const GroupLanes Pt = LoadGroupRows(ParentAt, JointGroup::Translation);

  // Rotation: P x C, normalised. Without fused multiply-add each component
  // and the squared length are summed term by term as the scalar
  // composition sums them. With it, as two pairs, and the squared length is
  // |P|^2 |C|^2 (that of a product of quaternions), which does not wait for
  // the product; the one refinement multiplies the rotation last.
  GroupLanes R;
  if constexpr (kFusedMultiplyAdd) {
    R.X = MulAdd(P.X, C.W, P.W * C.X) + MulSub(P.Y, C.Z, P.Z * C.Y);
    R.Y = NegMulAdd(P.X, C.Z, P.W * C.Y) + MulAdd(P.Z, C.X, P.Y * C.W);
    R.Z = MulAdd(P.X, C.Y, P.W * C.Z) + NegMulAdd(P.Y, C.X, P.Z * C.W);
    R.W = NegMulAdd(P.X, C.X, P.W * C.W) - MulAdd(P.Z, C.Z, P.Y * C.Y);
    const auto SquaredLength = [](const GroupLanes& Q) {
      return MulAdd(Q.Y, Q.Y, Q.X * Q.X) + MulAdd(Q.W, Q.W, Q.Z * Q.Z);
    };
    const Floats D = SquaredLength(P) * SquaredLength(C);
    const Floats Estimate = RsqrtEstimate(D);
    const Floats Step = NegMulAdd((Broadcast(0.5f) * D) * Estimate, Estimate, Broadcast(1.5f));
    const GroupLanes Estimated = {R.X * Estimate, R.Y * Estimate, R.Z * Estimate, R.W * Estimate};
    StoreGroupLanes(OutAt, JointGroup::Rotation,
                    ScaledOrIdentity(Estimated, Step, GreaterEqual(D, Broadcast(RotationThreshold))));
  } else {
    R.X = NegMulAdd(P.Z, C.Y, MulAdd(P.Y, C.Z, MulAdd(P.X, C.W, P.W * C.X)));
    R.Y = MulAdd(P.Z, C.X, MulAdd(P.Y, C.W, NegMulAdd(P.X, C.Z, P.W * C.Y)));
    R.Z = MulAdd(P.Z, C.W, NegMulAdd(P.Y, C.X, MulAdd(P.X, C.Y, P.W * C.Z)));
    R.W = NegMulAdd(P.Z, C.Z, NegMulAdd(P.Y, C.Y, NegMulAdd(P.X, C.X, P.W * C.W)));
    const Floats D = MulAdd(R.W, R.W, MulAdd(R.Z, R.Z, MulAdd(R.Y, R.Y, R.X * R.X)));
    Floats Factor = RsqrtEstimate(D);
    const Floats HalfD = Broadcast(0.5f) * D;
    for (int32_t k = 0; k < Refinements; ++k) Factor = Factor * NegMulAdd(HalfD * Factor, Factor, Broadcast(1.5f));
    StoreGroupLanes(OutAt, JointGroup::Rotation,
                    ScaledOrIdentity(R, Factor, GreaterEqual(D, Broadcast(RotationThreshold))));
  }

  // Translation: Pt + rotate(P, V), rotate(q, v) = v + w t + a x t with
  // a = (q.x, q.y, q.z) and t = 2 (a x v); the pad lane carries v's.
  Floats Tx = MulSub(P.Y, V.Z, P.Z * V.Y), Ty = MulSub(P.Z, V.X, P.X * V.Z), Tz = MulSub(P.X, V.Y, P.Y * V.X);
  Tx = Tx + Tx, Ty = Ty + Ty, Tz = Tz + Tz;
  const GroupLanes Moved = Transposed({MulSub(P.Y, Tz, P.Z * Ty) + MulAdd(P.W, Tx, V.X),
                                       MulSub(P.Z, Tx, P.X * Tz) + MulAdd(P.W, Ty, V.Y),
                                       MulSub(P.X, Ty, P.Y * Tx) + MulAdd(P.W, Tz, V.Z),
                                       ZeroFloats() + MulAdd(P.W, ZeroFloats(), V.W)});
  StoreGroupRows(OutAt, JointGroup::Translation,
                 {Pt.X + Moved.X, Pt.Y + Moved.Y, Pt.Z + Moved.Z, Pt.W + Moved.W});
  StoreGroupRows(OutAt, JointGroup::Scale, {Ps.X * Cs.X, Ps.Y * Cs.Y, Ps.Z * Cs.Z, Ps.W * Cs.W});
  return true;
}

#endif

}  // namespace

// A run grows while the next joint's parent lies outside the range of the
// run's joint indices (so it cannot be one of them), up to kLanes joints.
// With joints numbered in the order, a breadth-first order gives runs of a
// whole depth; a depth-first one mostly runs of one, a child after its
// parent, which stays in registers.
void ConvertPoseLocalToModel(Transform* Model, const Transform* Local, const uint16_t* Order,
                             const uint8_t* ParentTable, int32_t RowStride, int32_t ParentOffset, int32_t Count) {
  JointByJoint Single;
#if SIMD_LEVEL >= 2
  constexpr int32_t Bytes = sizeof(Transform);
  Run J;
  int32_t k = 1;
  while (k < Count) {
    int32_t Joint = Order[k];
    int32_t Parent = ParentOf(ParentTable, Joint, RowStride, ParentOffset);
    int32_t Lowest = Joint, Highest = Joint, Size = 0;
    for (;;) {
      J.Joint[Size] = Joint * Bytes;
      J.Parent[Size] = Parent * Bytes;
      ++Size;
      if (Size == kLanes || k + Size >= Count) break;
      Joint = Order[k + Size];
      Parent = ParentOf(ParentTable, Joint, RowStride, ParentOffset);
      if (Parent >= Lowest && Parent <= Highest) break;
      Lowest = Joint < Lowest ? Joint : Lowest;
      Highest = Joint > Highest ? Joint : Highest;
    }
    k += Size;
    if (Size >= ShortestGroupedRun) {
      // Lanes past the run repeat its last joint: composed from the same
      // inputs and stored as often, the same value.
      for (int32_t i = Size; i < kLanes; ++i) J.Joint[i] = J.Joint[Size - 1], J.Parent[i] = J.Parent[Size - 1];
      if (ComposeLanes(Model, Local, J)) {
        Single.Forget();
        continue;
      }
    }
    for (int32_t i = 0; i < Size; ++i) Single.Compose(At(Model, J.Joint[i]), At(Local, J.Joint[i]), At(Model, J.Parent[i]));
  }
#else
  for (int32_t k = 1; k < Count; ++k) {
    const int32_t Joint = Order[k];
    Single.Compose(Model[Joint], Local[Joint], Model[ParentOf(ParentTable, Joint, RowStride, ParentOffset)]);
  }
#endif
}

}  // namespace SIMD_LEVEL_NAMESPACE
