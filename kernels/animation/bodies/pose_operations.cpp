// Pose operations bodies, built once per processor level, on the three
// 4-float groups of a Transform (translation and scale as one 8-float row at
// the 256-bit levels).
#include "kernels/animation/bodies/animation_bodies.h"
#include "kernels/animation/bodies/pose_lanes.h"

namespace SIMD_LEVEL_NAMESPACE {

namespace {

// The translation and scale of a joint (bytes 16..47) as one row of eight
// floats at the levels with 256-bit registers, as two groups of four below.
#if SIMD_LEVEL >= 2
struct TranslationScale {
  Floats Both;
};
inline TranslationScale LoadTranslationScale(const Transform& T) { return {{_mm256_loadu_ps(&T.Translation.x)}}; }
inline void StoreTranslationScale(Transform& T, TranslationScale A) { _mm256_storeu_ps(&T.Translation.x, A.Both.v); }
#else
struct TranslationScale {
  Float4 Translation, Scale;
};
inline TranslationScale LoadTranslationScale(const Transform& T) { return {LoadTranslation(T), LoadScale(T)}; }
inline void StoreTranslationScale(Transform& T, TranslationScale A) {
  StoreTranslation(T, A.Translation);
  StoreScale(T, A.Scale);
}
#endif

// Accumulator joint += Weight * source joint, translation and scale.
inline void AccumulateTranslationScale(const Transform& Source, Transform& Accumulator, float Weight) {
  const TranslationScale S = LoadTranslationScale(Source), A = LoadTranslationScale(Accumulator);
#if SIMD_LEVEL >= 2
  StoreTranslationScale(Accumulator, {MulAdd(Broadcast(Weight), S.Both, A.Both)});
#else
  const Float4 W = Broadcast4(Weight);
  StoreTranslationScale(Accumulator, {MulAdd(W, S.Translation, A.Translation), MulAdd(W, S.Scale, A.Scale)});
#endif
}

#if SIMD_LEVEL >= 2
inline __m256 XorBits(__m256 A, __m256 B) { return _mm256_xor_ps(A, B); }
#else
inline __m128 XorBits(__m128 A, __m128 B) { return _mm_xor_ps(A, B); }
#endif

}  // namespace

// Every float of the pose times the weight. With 8-float registers the pose
// is taken as 12 * Count floats in a row, two joints (three rows) at a time,
// all three loaded before the first store: with a store between each load
// and the next, the processor's memory-dependence prediction held every
// load back behind the store before it and the kernel ran at half the
// speed of 4-float groups. An odd last joint is a row of eight and four.
// With 4-float registers a joint's three groups at a time.
void ScalePoseByWeight(const Transform* Source, Transform* Destination, float Weight, int32_t Count) {
  if (Count <= 0) return;
#if SIMD_LEVEL >= 2
  const float* From = &Source[0].Rotation.x;
  float* To = &Destination[0].Rotation.x;
  const int64_t Total = 12 * static_cast<int64_t>(Count);
  const Floats W = Broadcast(Weight);
  int64_t i = 0;
  for (; i + 3 * kLanes <= Total; i += 3 * kLanes) {
    const Floats A = LoadFloats(From + i), B = LoadFloats(From + i + kLanes), C = LoadFloats(From + i + 2 * kLanes);
    StoreFloats(To + i, A * W);
    StoreFloats(To + i + kLanes, B * W);
    StoreFloats(To + i + 2 * kLanes, C * W);
  }
  if (i < Total) {
    const Floats A = LoadFloats(From + i);
    const Float4 B = Load4(From + i + kLanes);
    StoreFloats(To + i, A * W);
    Store4(To + i + kLanes, B * Broadcast4(Weight));
  }
#else
  const Float4 W = Broadcast4(Weight);
  for (int32_t i = 0; i < Count; ++i) {
    const Float4 R = LoadRotation(Source[i]);
    const Float4 T = LoadTranslation(Source[i]);
    const Float4 S = LoadScale(Source[i]);
    StoreRotation(Destination[i], R * W);
    StoreTranslation(Destination[i], T * W);
    StoreScale(Destination[i], S * W);
  }
#endif
}

// kLanes joints at a time: the dot products of their weighted rotations
// with the sums come out of one transpose of the lane products (summed x, y,
// z, w in turn), and each rotation row adds its weighted rotation with the
// sign bit of its joint's lane: set where the dot product is negative or
// NaN.
void AccumulateWeightedPose(const Transform* Source, Transform* Accumulator, float Weight, int32_t Count) {
  const Float4 W4 = Broadcast4(Weight);
  const Floats W = Broadcast(Weight);
  int32_t i = 0;
  for (; i + kLanes <= Count; i += kLanes) {
    const ContiguousConstJoints From{Source + i};
    const ContiguousJoints Into{Accumulator + i};
    const GroupLanes S = LoadGroupRows(From, JointGroup::Rotation);
    const GroupLanes Q = {S.X * W, S.Y * W, S.Z * W, S.W * W};
    const GroupLanes Sum = LoadGroupRows(Into, JointGroup::Rotation);
    const GroupLanes P = Transposed({Q.X * Sum.X, Q.Y * Sum.Y, Q.Z * Sum.Z, Q.W * Sum.W});
    const Floats Dot = ((P.X + P.Y) + P.Z) + P.W;
    const Floats Flips = Select(GreaterEqual(Dot, ZeroFloats()), ZeroFloats(), Broadcast(-0.0f));
    const auto Flipped = [](Floats A, Floats Sign) { return Floats{XorBits(A.v, Sign.v)}; };
    StoreGroupRows(Into, JointGroup::Rotation,
                   {Sum.X + Flipped(Q.X, RowLane<0>(Flips)), Sum.Y + Flipped(Q.Y, RowLane<1>(Flips)),
                    Sum.Z + Flipped(Q.Z, RowLane<2>(Flips)), Sum.W + Flipped(Q.W, RowLane<3>(Flips))});
    for (int32_t k = 0; k < kLanes; ++k) AccumulateTranslationScale(Source[i + k], Accumulator[i + k], Weight);
  }
  for (; i < Count; ++i) {
    Transform& A = Accumulator[i];
    const Float4 Q = LoadRotation(Source[i]) * W4;
    const Float4 Sum = LoadRotation(A);
    // Subtracting q is adding -q: the sign keeps the sum in one hemisphere.
    StoreRotation(A, Sum + Q * Broadcast4(HemisphereSign(Q, Sum)));
    AccumulateTranslationScale(Source[i], A, Weight);
  }
}

void ApplyAdditivePose(Transform* Base, const Transform* Additive, float Weight, int32_t Count) {
  const Float4 W = Broadcast4(Weight);
  const Float4 One = Broadcast4(1.0f);
  for (int32_t i = 0; i < Count; ++i) {
    Transform& B = Base[i];
    const Float4 R = LoadRotation(Additive[i]) * W;
    StoreTranslation(B, MulAdd(W, LoadTranslation(Additive[i]), LoadTranslation(B)));
    StoreScale(B, LoadScale(B) * MulAdd(W, LoadScale(Additive[i]), One));
    const float Rw = LaneOf<3>(R);
    if (Rw * Rw < 1.0f) StoreRotation(B, QuaternionProduct(R, LoadRotation(B)));
  }
}

void ConvertPoseRotationsLocalToModel(Transform* Pose, const int32_t* Parents, int32_t Count) {
  for (int32_t i = 1; i < Count; ++i)
    StoreRotation(Pose[i], QuaternionProduct(LoadRotation(Pose[Parents[i]]), LoadRotation(Pose[i])));
}

void ConvertPoseRotationsModelToLocal(Transform* Pose, const int32_t* Parents, int32_t Count) {
  for (int32_t i = Count - 1; i >= 1; --i)
    StoreRotation(Pose[i], QuaternionProduct(Conjugate(LoadRotation(Pose[Parents[i]])), LoadRotation(Pose[i])));
}

void BlendPoseWithExternalJoints(Transform* Output, const Transform* Input, void* Context,
                                 Quaternion* InputModelRotations, Vector3* InputModelScales,
                                 Quaternion* ExternalModelRotations, Vector3* ExternalModelScales,
                                 Quaternion* BlendedModelRotations, Vector3* BlendedModelScales,
                                 float* MaximumWeights, const ExternalJointSource* Sources, const int32_t* Parents,
                                 int32_t Count) {
  const Float4 SmallScale = Broadcast4(RotationThreshold);
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t SourceIndex = Sources[i].SourceIndex;
    const int32_t Parent = Parents[i];
    const Float4 Rin = LoadRotation(Input[i]);
    const Float4 Tin = LoadTranslation(Input[i]);
    const Float4 Sin = LoadScale(Input[i]);
    const Transform& External = *GetExternalJointTransform(Context, SourceIndex, i);
    const Float4 Re = LoadRotation(External);
    const Float4 Te = LoadTranslation(External);
    const Float4 Se = LoadScale(External);

    Float4 MRin = Rin, MRe = Re, MSin = ClearW(Sin), MSe = ClearW(Se);
    if (Parent != -1) {
      MRin = QuaternionProduct(Load4(&InputModelRotations[Parent].x), Rin);
      MRe = QuaternionProduct(Load4(&ExternalModelRotations[Parent].x), Re);
      MSin = Load3(&InputModelScales[Parent].x) * Sin;
      MSe = Load3(&ExternalModelScales[Parent].x) * Se;
    }

    // max then min as the processor's: a NaN weight becomes 0.
    const float W = _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(Sources[i].Weight), _mm_setzero_ps()),
                                             _mm_set_ss(1.0f)));
    MaximumWeights[SourceIndex] = _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(MaximumWeights[SourceIndex]), _mm_set_ss(W)));

    Float4 Rb, Tb, Sb, MRb, MSb;
    if (W <= ExternalJointKeepLimit) {
      Rb = Rin, Tb = Tin, Sb = Sin, MRb = MRin, MSb = MSin;
    } else if (W >= ExternalJointReplaceLimit) {
      Rb = Re, Tb = Te, Sb = Se, MRb = MRe, MSb = MSe;
    } else {
      const Float4 Wv = Broadcast4(W);
      const float Keep = 1.0f - W;
      Rb = NormalizeRotation(MulAdd(Re, Wv, Rin * Broadcast4(HemisphereSign(Rin, Re) * Keep)));
      Tb = MulAdd(Wv, Te - Tin, Tin);
      Sb = MulAdd(Wv, Se - Sin, Sin);
      MRb = NormalizeRotation(MulAdd(MRe, Wv, MRin * Broadcast4(HemisphereSign(MRin, MRe) * Keep)));
      MSb = MulAdd(Wv, MSe - MSin, MSin);
    }

    Store4(&InputModelRotations[i].x, MRin);
    Store3(&InputModelScales[i].x, MSin);
    Store4(&ExternalModelRotations[i].x, MRe);
    Store3(&ExternalModelScales[i].x, MSe);
    Store4(&BlendedModelRotations[i].x, MRb);
    Store3(&BlendedModelScales[i].x, MSb);

    Transform& Out = Output[i];
    StoreTranslation(Out, Tb);
    if (Parent == -1) {
      StoreRotation(Out, Rb);
      StoreScale(Out, Sb);
    } else {
      StoreRotation(Out, NormalizeRotation(QuaternionProduct(Conjugate(Load4(&BlendedModelRotations[Parent].x)), MRb)));
      // 1/s refined once, 0 where the parent's scale is within the
      // threshold of zero; the pad lane (0 in the loaded scale) stays 0.
      const Float4 ParentScale = Load3(&BlendedModelScales[Parent].x);
      const Float4 R = RcpEstimate4(ParentScale);
      const Float4 Inverse = SelectLanes(Greater4(Abs(ParentScale), SmallScale), R * NegMulAdd(ParentScale, R, Broadcast4(2.0f)),
                                         Broadcast4(0.0f));
      StoreScale(Out, ClearW(ClearW(MSb) * Inverse));
    }
  }
}

}  // namespace SIMD_LEVEL_NAMESPACE
