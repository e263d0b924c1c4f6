// Pose operations bodies, built once per processor level: one joint per step
// on the three 4-float groups of a Transform.
#include "kernels/animation/bodies/animation_bodies.h"
#include "kernels/animation/bodies/pose_lanes.h"

namespace SIMD_LEVEL_NAMESPACE {

void ScalePoseByWeight(const Transform* Source, Transform* Destination, float Weight, int32_t Count) {
  const Float4 W = Broadcast4(Weight);
  for (int32_t i = 0; i < Count; ++i) {
    const Float4 R = LoadRotation(Source[i]);
    const Float4 T = LoadTranslation(Source[i]);
    const Float4 S = LoadScale(Source[i]);
    StoreRotation(Destination[i], R * W);
    StoreTranslation(Destination[i], T * W);
    StoreScale(Destination[i], S * W);
  }
}

void AccumulateWeightedPose(const Transform* Source, Transform* Accumulator, float Weight, int32_t Count) {
  const Float4 W = Broadcast4(Weight);
  for (int32_t i = 0; i < Count; ++i) {
    Transform& A = Accumulator[i];
    const Float4 Q = LoadRotation(Source[i]) * W;
    const Float4 Sum = LoadRotation(A);
    // Subtracting q is adding -q: the sign keeps the sum in one hemisphere.
    StoreRotation(A, Sum + Q * Broadcast4(HemisphereSign(Q, Sum)));
    StoreTranslation(A, MulAdd(W, LoadTranslation(Source[i]), LoadTranslation(A)));
    StoreScale(A, MulAdd(W, LoadScale(Source[i]), LoadScale(A)));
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
