// Pose local-to-model body, built once per processor level. Every joint is
// composed after its parent, as the caller's order asks, but the order is
// read a block of kLanes entries at a time and cut into runs in which no
// joint's parent is an earlier joint of the same run: such joints do not
// depend on one another, so at the 8-lane levels a run of several is
// composed in one pass of transposed lanes, each result stored as soon as
// it is known (no joint of a run is the parent of another, so no store
// changes a row the pass still reads). At those levels, after a long run,
// the entries are taken as blocks of kLanes neighbouring joints while they
// allow it: the run is found from all the block's parents at once and the
// joints' rows lie at fixed distances from one address. Short runs go one
// joint at a time, and a joint composed that way stays in registers for a
// child that follows it, so a chain of joints does not wait for its own
// stores.
#include <cstdint>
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

// True when a lane of one of the rows is below zero (-0 and NaN are not).
// Sign bits first, which rule out most rows at once.
inline bool HasNegativeLane(const GroupLanes& A, const GroupLanes& B) {
  const FloatRegister Signs = _mm256_or_ps(_mm256_or_ps(_mm256_or_ps(A.X.v, A.Y.v), _mm256_or_ps(A.Z.v, A.W.v)),
                                           _mm256_or_ps(_mm256_or_ps(B.X.v, B.Y.v), _mm256_or_ps(B.Z.v, B.W.v)));
  if (_mm256_testz_ps(Signs, Signs)) return false;
  const Floats Zero = ZeroFloats();
  return MaskBits(Less(A.X, Zero) | Less(A.Y, Zero) | Less(A.Z, Zero) | Less(A.W, Zero) | Less(B.X, Zero) |
                  Less(B.Y, Zero) | Less(B.Z, Zero) | Less(B.W, Zero)) != 0;
}

// Composes kLanes joints on the direct path, none of them the parent of
// another: lane k's parent is ParentAt(k), its local transform ChildAt(k)
// and its model transform OutAt(k). Returns false, writing nothing, when a
// scale lane of one of them is negative. Each result is stored as soon as it
// is known, which keeps few rows in registers at a time: the joints written
// are neither the parents read (no joint of the run is another's parent)
// nor, for the same group, the local joints read later.
template <typename ParentAtFn, typename ChildAtFn, typename OutAtFn>
[[gnu::always_inline]] inline bool ComposeGroup(ParentAtFn ParentAt, ChildAtFn ChildAt, OutAtFn OutAt) {
  // Scales and the scaled child translation are lane-by-lane products:
  // taken on the rows, before any transpose.
  const GroupLanes Ps = LoadGroupRows(ParentAt, JointGroup::Scale);
  const GroupLanes Cs = LoadGroupRows(ChildAt, JointGroup::Scale);
  if (HasNegativeLane(Ps, Cs)) return false;
  const GroupLanes Ct = LoadGroupRows(ChildAt, JointGroup::Translation);
  const GroupLanes V = Transposed({Ps.X * Ct.X, Ps.Y * Ct.Y, Ps.Z * Ct.Z, Ps.W * Ct.W});
  StoreGroupRows(OutAt, JointGroup::Scale, {Ps.X * Cs.X, Ps.Y * Cs.Y, Ps.Z * Cs.Z, Ps.W * Cs.W});

  // Translation: Pt + rotate(P, V), rotate(q, v) = v + w t + a x t with
  // a = (q.x, q.y, q.z) and t = 2 (a x v); the pad lane carries v's.
  const GroupLanes P = LoadGroupLanes(ParentAt, JointGroup::Rotation);
  {
    Floats Tx = MulSub(P.Y, V.Z, P.Z * V.Y), Ty = MulSub(P.Z, V.X, P.X * V.Z), Tz = MulSub(P.X, V.Y, P.Y * V.X);
    Tx = Tx + Tx, Ty = Ty + Ty, Tz = Tz + Tz;
    const GroupLanes Moved = Transposed({MulSub(P.Y, Tz, P.Z * Ty) + MulAdd(P.W, Tx, V.X),
                                         MulSub(P.Z, Tx, P.X * Tz) + MulAdd(P.W, Ty, V.Y),
                                         MulSub(P.X, Ty, P.Y * Tx) + MulAdd(P.W, Tz, V.Z),
                                         ZeroFloats() + MulAdd(P.W, ZeroFloats(), V.W)});
    const GroupLanes Pt = LoadGroupRows(ParentAt, JointGroup::Translation);
    StoreGroupRows(OutAt, JointGroup::Translation,
                   {Pt.X + Moved.X, Pt.Y + Moved.Y, Pt.Z + Moved.Z, Pt.W + Moved.W});
  }

  // Rotation: P x C, normalised. Without fused multiply-add each component
  // and the squared length are summed term by term as the scalar
  // composition sums them. With it, as two pairs, and the squared length is
  // |P|^2 |C|^2 (that of a product of quaternions), which does not wait for
  // the product; the one refinement multiplies the rotation last.
  const GroupLanes C = LoadGroupLanes(ChildAt, JointGroup::Rotation);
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
  return true;
}

// The joints of run J as lanes. Out of line, like the one below: the
// registers the joint-by-joint path keeps stay out of their way.
[[gnu::noinline]] bool ComposeLanes(Transform* Model, const Transform* Local, const Run& J) {
  return ComposeGroup([&](int k) -> const Transform& { return At(Model, J.Parent[k]); },
                      [&](int k) -> const Transform& { return At(Local, J.Joint[k]); },
                      [&](int k) -> Transform& { return At(Model, J.Joint[k]); });
}

// -- Blocks of neighbouring joints -------------------------------------------------

// kLanes 32-bit integers: one register at the levels with 256-bit integer
// arithmetic, two halves at level 2.
#if SIMD_LEVEL >= 3
struct BlockInts {
  __m256i v;
};
inline BlockInts JointNumbers(const uint16_t* Order) {
  return {_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Order)))};
}
inline BlockInts LoadBlockInts(const uint8_t* Source) {
  return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Source))};
}
inline BlockInts BlockOf(__m128i Low, __m128i High) { return {_mm256_inserti128_si256(_mm256_castsi128_si256(Low), High, 1)}; }
inline BlockInts BroadcastBlock(int32_t X) { return {_mm256_set1_epi32(X)}; }
inline BlockInts LaneNumbers() { return {_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)}; }
inline BlockInts operator+(BlockInts A, BlockInts B) { return {_mm256_add_epi32(A.v, B.v)}; }
inline BlockInts operator-(BlockInts A, BlockInts B) { return {_mm256_sub_epi32(A.v, B.v)}; }
inline BlockInts operator*(BlockInts A, BlockInts B) { return {_mm256_mullo_epi32(A.v, B.v)}; }
inline BlockInts MinUnsigned(BlockInts A, BlockInts B) { return {_mm256_min_epu32(A.v, B.v)}; }
// One bit a lane, set where A and B are equal.
inline int32_t EqualBits(BlockInts A, BlockInts B) {
  return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(A.v, B.v)));
}
inline int32_t FirstLane(BlockInts A) { return _mm256_cvtsi256_si32(A.v); }
inline void StoreBlockInts(int32_t* Destination, BlockInts A) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(Destination), A.v);
}
// The first Size lanes of A, then lane Size - 1 again.
inline BlockInts RepeatLast(BlockInts A, int32_t Size) {
  return {_mm256_permutevar8x32_epi32(A.v, _mm256_min_epi32(LaneNumbers().v, _mm256_set1_epi32(Size - 1)))};
}
#else
struct BlockInts {
  __m128i Low, High;
};
inline BlockInts JointNumbers(const uint16_t* Order) {
  const __m128i Numbers = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Order));
  return {_mm_cvtepu16_epi32(Numbers), _mm_cvtepu16_epi32(_mm_srli_si128(Numbers, 8))};
}
inline BlockInts LoadBlockInts(const uint8_t* Source) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(Source)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + 16))};
}
inline BlockInts BlockOf(__m128i Low, __m128i High) { return {Low, High}; }
inline BlockInts BroadcastBlock(int32_t X) { return {_mm_set1_epi32(X), _mm_set1_epi32(X)}; }
inline BlockInts LaneNumbers() { return {_mm_setr_epi32(0, 1, 2, 3), _mm_setr_epi32(4, 5, 6, 7)}; }
inline BlockInts operator+(BlockInts A, BlockInts B) { return {_mm_add_epi32(A.Low, B.Low), _mm_add_epi32(A.High, B.High)}; }
inline BlockInts operator-(BlockInts A, BlockInts B) { return {_mm_sub_epi32(A.Low, B.Low), _mm_sub_epi32(A.High, B.High)}; }
inline BlockInts operator*(BlockInts A, BlockInts B) {
  return {_mm_mullo_epi32(A.Low, B.Low), _mm_mullo_epi32(A.High, B.High)};
}
inline BlockInts MinUnsigned(BlockInts A, BlockInts B) {
  return {_mm_min_epu32(A.Low, B.Low), _mm_min_epu32(A.High, B.High)};
}
inline int32_t EqualBits(BlockInts A, BlockInts B) {
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(A.Low, B.Low))) |
         _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(A.High, B.High))) << 4;
}
inline int32_t FirstLane(BlockInts A) { return _mm_cvtsi128_si32(A.Low); }
inline void StoreBlockInts(int32_t* Destination, BlockInts A) {
  _mm_store_si128(reinterpret_cast<__m128i*>(Destination), A.Low);
  _mm_store_si128(reinterpret_cast<__m128i*>(Destination + 4), A.High);
}
inline BlockInts RepeatLast(BlockInts A, int32_t Size) {
  alignas(16) int32_t Lanes[kLanes];
  StoreBlockInts(Lanes, A);
  for (int32_t i = Size; i < kLanes; ++i) Lanes[i] = Lanes[Size - 1];
  return {_mm_load_si128(reinterpret_cast<const __m128i*>(Lanes)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(Lanes + 4))};
}
#endif

// Lane i's parent of a block whose first parent row is at byte Row of the
// table: read again from the table wherever the lane's row is loaded, a
// load and an address, which costs less than taking it out of its lane.
// (A function object rather than a lambda, so that it can be forced inline.)
struct TableParents {
  const Transform* Model;
  const uint8_t* Table;
  uint32_t Row, RowStride;
  [[gnu::always_inline]] const Transform& operator()(int i) const {
    int32_t Parent;
    std::memcpy(&Parent, Table + static_cast<int32_t>(Row + static_cast<uint32_t>(i) * RowStride), 4);
    return Model[Parent];
  }
};

// Composes the entries from k on as blocks while they allow it, and returns
// the entry it stopped at. A block is kLanes entries that name joints
// numbered one after another (First, First + 1, ...): all their parents are
// read at once, and the run ends before the first entry after the first
// whose parent lies in [First, First + kLanes). A whole block is composed
// with its joints' rows at fixed distances from one address, a run of
// ShortestGroupedRun or more as lanes; a shorter run, entries not numbered
// so, fewer than kLanes entries left or a negative scale lane stop it.
[[gnu::noinline]] int32_t ComposeBlocks(Transform* Model, const Transform* Local, const uint16_t* Order,
                                        const uint8_t* ParentTable, int32_t RowStride, int32_t ParentOffset,
                                        int32_t k, int32_t Count) {
  constexpr int32_t AllLanes = (1 << kLanes) - 1;
  const BlockInts Step = LaneNumbers();
  const BlockInts Bytes = BroadcastBlock(static_cast<int32_t>(sizeof(Transform)));
  Run J;
  while (Count - k >= kLanes) {
    const BlockInts Joints = JointNumbers(Order + k);
    const int32_t First = FirstLane(Joints);
    const BlockInts FirstLanes = BroadcastBlock(First);
    if (EqualBits(Joints, FirstLanes + Step) != AllLanes) break;
    // The parents' rows lie RowStride apart (offsets in the 32-bit
    // arithmetic of ParentOf). A table of bare parent indices holds them
    // side by side, one load; otherwise each is read straight into its lane
    // (a vector loaded from eight separate stores would wait for them all).
    const uint32_t FirstRow =
        static_cast<uint32_t>(First) * static_cast<uint32_t>(RowStride) + static_cast<uint32_t>(ParentOffset);
    uint32_t Row = FirstRow;
    BlockInts Parents;
    if (RowStride == 4 && static_cast<int32_t>(Row) <= INT32_MAX - 4 * (kLanes - 1)) {
      Parents = LoadBlockInts(ParentTable + static_cast<int32_t>(Row));
    } else {
      const auto NextParent = [&] {
        int32_t Parent;
        std::memcpy(&Parent, ParentTable + static_cast<int32_t>(Row), 4);
        Row += static_cast<uint32_t>(RowStride);
        return Parent;
      };
      __m128i Low = _mm_cvtsi32_si128(NextParent());
      Low = _mm_insert_epi32(Low, NextParent(), 1);
      Low = _mm_insert_epi32(Low, NextParent(), 2);
      Low = _mm_insert_epi32(Low, NextParent(), 3);
      __m128i High = _mm_cvtsi32_si128(NextParent());
      High = _mm_insert_epi32(High, NextParent(), 1);
      High = _mm_insert_epi32(High, NextParent(), 2);
      High = _mm_insert_epi32(High, NextParent(), 3);
      Parents = BlockOf(Low, High);
    }
    // Parent - First as unsigned: below kLanes exactly when inside the block.
    const BlockInts FromFirst = Parents - FirstLanes;
    const int32_t Inside = EqualBits(MinUnsigned(FromFirst, BroadcastBlock(kLanes - 1)), FromFirst);
    const int32_t Size = __builtin_ctz(static_cast<uint32_t>((Inside & ~1) | (1 << kLanes)));
    if (Size == kLanes) {
      Transform* Out = Model + First;
      const Transform* Child = Local + First;
      if (!ComposeGroup(TableParents{Model, ParentTable, FirstRow, static_cast<uint32_t>(RowStride)},
                        [&](int i) -> const Transform& { return Child[i]; }, [&](int i) -> Transform& { return Out[i]; }))
        break;
      k += kLanes;
      continue;
    }
    if (Size < ShortestGroupedRun) break;
    // Lanes past the run repeat its last joint, as in the caller.
    StoreBlockInts(J.Joint, RepeatLast(Joints, Size) * Bytes);
    StoreBlockInts(J.Parent, RepeatLast(Parents, Size) * Bytes);
    if (!ComposeLanes(Model, Local, J)) break;
    k += Size;
  }
  return k;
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
        // Blocks are looked for after every long run, where the
        // joint-by-joint path keeps nothing in registers.
        k = ComposeBlocks(Model, Local, Order, ParentTable, RowStride, ParentOffset, k, Count);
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
