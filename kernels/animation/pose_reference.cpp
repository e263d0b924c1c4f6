// Scalar references of the pose, gather and shape-bounds kernels.
#include <cmath>
#include <cstring>

#include "core/math/quaternion_ops.h"
#include "core/math/vector_math.h"
#include "kernels/animation/kernel_reference.h"
#include "kernels/animation/shape_bounds.h"
#include "kernels/animation/shape_rotation.h"
#include "kernels/animation/transform_compose.h"

namespace reference {
namespace {

// Computes the pose, palette and shape-bounds operations in plain loops, one joint or shape at a
// time. The small helpers reproduce processor behaviour that shows in the results, such as NaN
// handling in max and min, the reciprocal estimate and 32-bit offset wrap. Nothing is kept between
// calls; results pass through the caller's arrays. The hierarchy functions read values at a
// joint's parent, so they depend on the walking order: parents first toward model space, children
// first on the way back. Both bounds functions place the shape with PlaceShape and then spread an
// extent around its centre.
Quaternion Scaled(const Quaternion& q, float s) { return {q.x * s, q.y * s, q.z * s, q.w * s}; }
Vector4 Scaled(const Vector4& v, float s) { return {v.x * s, v.y * s, v.z * s, v.w * s}; }
Vector4 Added(const Vector4& a, const Vector4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
Quaternion Added(const Quaternion& a, const Quaternion& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
Quaternion Subtracted(const Quaternion& a, const Quaternion& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
// a + w * (b - a), lane by lane.
Vector4 Lerp(const Vector4& a, const Vector4& b, float w) {
  // Weight 0 returns a for finite lanes; at weight 1 rounding may leave the result a last bit away
  // from b.
  return {a.x + w * (b.x - a.x), a.y + w * (b.y - a.y), a.z + w * (b.z - a.z), a.w + w * (b.w - a.w)};
}
Vector3 Multiplied(const Vector3& a, const Vector4& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

// Reciprocal estimate refined once: r * (2 - s * r); 0 within the
// threshold of zero.
float GuardedReciprocal(float s) {
  // Written as a negated comparison so that NaN also returns 0.
  if (!(std::fabs(s) > QuaternionNormalizeThreshold)) return 0.0f;
  const float r = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(s)));
  // One Newton step roughly squares the relative error: for s = 2 and an estimate of 0.499 it
  // gives 0.499 * (2 - 0.998) = 0.499998.
  return r * (2.0f - s * r);
}

// max(a, b) as the processor's max: b when either is NaN.
float ProcessorMax(float a, float b) { return a > b ? a : b; }
float ProcessorMin(float a, float b) { return a < b ? a : b; }

// Finds the parent index inside a table of caller-defined rows: joint 3 with rowStride 12 and
// parentOffset 8 reads byte 44. The unsigned arithmetic makes overflow wrap instead of being
// undefined.
int32_t ParentOf(const uint8_t* table, int32_t joint, int32_t rowStride, int32_t parentOffset) {
  const int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(joint) * static_cast<uint32_t>(rowStride) +
                                              static_cast<uint32_t>(parentOffset));
  int32_t parent;
  // Copied bytewise because a row may start at an address that is not aligned for int32.
  std::memcpy(&parent, table + offset, 4);
  return parent;
}

// Horner evaluation of 1 + c[0]*u + c[1]*u^2 + ... + c[4]*u^5; the constant term 1 is not in the
// table. With u = x * x this serves the even cosine series directly and the sine series after a
// multiplication by x.
float Polynomial(const float (&c)[5], float u) {
  float r = c[4];
  for (int k = 3; k >= 0; --k) r = r * u + c[k];
  return r * u + 1.0f;
}

void HalfAngleSineCosine(float degrees, float& sine, float& cosine) {
  // Dropping a whole turn shifts the half angle by pi and so flips both sine and cosine. Each
  // product in ShapeRotation has one factor per angle, so the whole quaternion changes sign and
  // still means the same rotation.
  const float turns = std::trunc(degrees / 360.0f);
  const float reduced = degrees - turns * 360.0f;
  const float h = reduced * (shape_rotation::Pi / 360.0f);
  float x = h;
  float cosineSign = 1.0f;
  // Folds the half angle into -pi/2..pi/2, where the polynomials are evaluated. For 270 degrees h
  // is 135 degrees, x becomes 45 degrees, the sine stays the same and the cosine changes sign.
  if (std::fabs(h) > 0.5f * shape_rotation::Pi) {
    x = std::copysign(shape_rotation::Pi, h) - h;
    cosineSign = -1.0f;
  }
  const float u = x * x;
  sine = x * Polynomial(shape_rotation::SineCoefficients, u);
  cosine = cosineSign * Polynomial(shape_rotation::CosineCoefficients, u);
}

// World rotation, translation and scale of a shape under Base.
struct ShapePlacement {
  Quaternion Rotation;
  Vector4 Translation;
  Vector4 Scale;
};

// Puts the shape's own rotation and scaled centre under the base transform. The base scale is
// handed on unchanged; the callers apply it to the shape's extents, and ScaleFactor to its sizes.
ShapePlacement PlaceShape(const Transform& base, float scaleFactor, const EulerRotation& rotation,
                          const Vector3& center) {
  const Quaternion q = ShapeRotation(rotation);
  const Vector4 offset = {scaleFactor * center.x, scaleFactor * center.y, scaleFactor * center.z, 0.0f};
  ShapePlacement p;
  p.Scale = base.Scale;
  if (!compose::HasNegativeLane(base.Scale)) {
    p.Rotation = QuaternionProduct(base.Rotation, q);
    // The offset is scaled first, then rotated, then moved; another order would place the centre
    // elsewhere under a non-uniform scale.
    const compose::Lanes moved =
        compose::RotateVector(base.Rotation, compose::LoadLanes(compose::MultiplyLanes(base.Scale, offset)));
    p.Translation = Added(base.Translation, compose::ToVector4(moved));
  } else {
    // A mirroring scale cannot be expressed by a quaternion product, so the placement goes through
    // matrices. Vectors are rows here: the shape's matrix stands left of the base's, and the
    // translation is read from row 3.
    const Matrix44 m = compose::MultiplyMatrices(compose::MatrixFromTransform(q, {1.0f, 1.0f, 1.0f, 1.0f}, offset),
                                                 compose::MatrixFromTransform(base.Rotation, base.Scale, base.Translation));
    p.Rotation = compose::RotationFromMatrix(m, base.Scale);
    p.Translation = {m.M[3][0], m.M[3][1], m.M[3][2], m.M[3][3]};
  }
  return p;
}

void StoreBounds(BoundsRecord* out, const float lo[3], const float hi[3]) {
  out->Min = {lo[0], lo[1], lo[2]};
  out->Max = {hi[0], hi[1], hi[2]};
  out->IsValid = 1;
}

}  // namespace

void ScalePoseByWeight(const Transform* Source, Transform* Destination, float Weight, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    const Transform s = Source[i];
    Destination[i].Rotation = Scaled(s.Rotation, Weight);
    Destination[i].Translation = Scaled(s.Translation, Weight);
    Destination[i].Scale = Scaled(s.Scale, Weight);
  }
}

void AccumulateWeightedPose(const Transform* Source, Transform* Accumulator, float Weight, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    Transform& a = Accumulator[i];
    const Quaternion q = Scaled(Source[i].Rotation, Weight);
    // q and -q are the same rotation, so the sign that lengthens the sum is taken. With (0, 0, 0,
    // 1) accumulated, source (0, 0, 0, -1) and Weight 0.5, the dot product is -0.5 and subtracting
    // gives w = 1.5 instead of 0.5.
    a.Rotation = QuaternionDot(q, a.Rotation) >= 0.0f ? Added(a.Rotation, q) : Subtracted(a.Rotation, q);
    a.Translation = Added(a.Translation, Scaled(Source[i].Translation, Weight));
    a.Scale = Added(a.Scale, Scaled(Source[i].Scale, Weight));
  }
}

void ApplyAdditivePose(Transform* Base, const Transform* Additive, float Weight, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    Transform& b = Base[i];
    const Transform& a = Additive[i];
    const Quaternion r = Scaled(a.Rotation, Weight);
    b.Translation = Added(b.Translation, Scaled(a.Translation, Weight));
    // Additive scales are offsets from 1: an offset of 0.2 at Weight 0.5 multiplies the base scale
    // by 1.1.
    const Vector4 growth = Added({1.0f, 1.0f, 1.0f, 1.0f}, Scaled(a.Scale, Weight));
    b.Scale = compose::MultiplyLanes(b.Scale, growth);
    // An identity offset at Weight 1 has w = 1 and leaves the base untouched. At Weight 0.5 the
    // same offset is (0, 0, 0, 0.5) and halves the length of the base rotation, so the pose needs
    // normalising afterwards.
    if (r.w * r.w < 1.0f) b.Rotation = QuaternionProduct(r, b.Rotation);
  }
}

void ConvertPoseRotationsLocalToModel(Transform* Pose, const int32_t* Parents, int32_t Count) {
  // Ascending order means that the parent, having a lower index, already holds its model rotation
  // when the child reads it.
  for (int32_t i = 1; i < Count; ++i) Pose[i].Rotation = QuaternionProduct(Pose[Parents[i]].Rotation, Pose[i].Rotation);
}

void ConvertPoseRotationsModelToLocal(Transform* Pose, const int32_t* Parents, int32_t Count) {
  // Descending order keeps the parent in model space until its children have used it. The
  // conjugate stands in for the inverse, which holds for unit rotations only.
  for (int32_t i = Count - 1; i >= 1; --i)
    Pose[i].Rotation = QuaternionProduct(QuaternionConjugate(Pose[Parents[i]].Rotation), Pose[i].Rotation);
}

// GroupWidth and GroupRefinements let the caller reproduce the grouping of one processor level.
// With Count 11 and GroupWidth 8, joints 0..7 take the estimate path and joints 8..10 go through
// NormalizeRotation. GroupWidth must not be 0.
void NormalizePoseRotations(Transform* Pose, int32_t Count, int32_t GroupWidth, int32_t GroupRefinements) {
  if (Count <= 0) return;
  const int32_t grouped = Count / GroupWidth * GroupWidth;
  for (int32_t i = 0; i < grouped; ++i) {
    Quaternion& q = Pose[i].Rotation;
    const float d = QuaternionDot(q, q);
    if (!(d >= QuaternionNormalizeThreshold)) {
      q = {0.0f, 0.0f, 0.0f, 1.0f};
      continue;
    }
    float r = ProcessorReciprocalSqrtEstimate(d);
    // Newton step for 1 / sqrt(d); the exact value is its fixed point: d = 4 and r = 0.5 give 0.25
    // * (3 - 1) = 0.5.
    for (int32_t k = 0; k < GroupRefinements; ++k) r = (0.5f * r) * (3.0f - (d * r) * r);
    q = Scaled(q, r);
  }
  for (int32_t i = grouped; i < Count; ++i) Pose[i].Rotation = NormalizeRotation(Pose[i].Rotation);
}

void ResetPose(Transform* Pose, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    Pose[i].Rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    Pose[i].Translation = {0.0f, 0.0f, 0.0f, 0.0f};
    // Zero is neutral for scale because ApplyAdditivePose multiplies by 1 + Weight * offset.
    Pose[i].Scale = {0.0f, 0.0f, 0.0f, 0.0f};
  }
}

void BlendPoseWithExternalJoints(Transform* Output, const Transform* Input, void* Context,
                                 Quaternion* InputModelRotations, Vector3* InputModelScales,
                                 Quaternion* ExternalModelRotations, Vector3* ExternalModelScales,
                                 Quaternion* BlendedModelRotations, Vector3* BlendedModelScales,
                                 float* MaximumWeights, const ExternalJointSource* Sources, const int32_t* Parents,
                                 int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t source = Sources[i].SourceIndex;
    const int32_t parent = Parents[i];
    // Taken as a copy because Output may be the same array and this slot is overwritten at the end
    // of the step.
    const Transform in = Input[i];
    const Transform ext = *GetExternalJointTransform(Context, source, i);

    Quaternion inModelRotation = in.Rotation, extModelRotation = ext.Rotation;
    Vector3 inModelScale = {in.Scale.x, in.Scale.y, in.Scale.z};
    Vector3 extModelScale = {ext.Scale.x, ext.Scale.y, ext.Scale.z};
    // A root's model values are its local values. Other joints read the work arrays at their
    // parent, filled in an earlier step because the parent's index is lower.
    if (parent != -1) {
      inModelRotation = QuaternionProduct(InputModelRotations[parent], in.Rotation);
      extModelRotation = QuaternionProduct(ExternalModelRotations[parent], ext.Rotation);
      inModelScale = Multiplied(InputModelScales[parent], in.Scale);
      extModelScale = Multiplied(ExternalModelScales[parent], ext.Scale);
    }

    // A NaN weight becomes 0 in the inner max, so the joint keeps its input.
    const float weight = ProcessorMin(ProcessorMax(Sources[i].Weight, 0.0f), 1.0f);
    // The maximum is only raised and never reset here, so the caller has to set its starting
    // values.
    MaximumWeights[source] = ProcessorMax(MaximumWeights[source], weight);

    Transform blended;
    Quaternion blendedModelRotation;
    Vector3 blendedModelScale;
    if (weight <= ExternalJointKeepLimit) {
      blended = in;
      blendedModelRotation = inModelRotation;
      blendedModelScale = inModelScale;
    } else if (weight >= ExternalJointReplaceLimit) {
      blended = ext;
      blendedModelRotation = extModelRotation;
      blendedModelScale = extModelScale;
    } else {
      const float keep = 1.0f - weight;
      // Negating the input rotation when the two point into opposite hemispheres makes the blend
      // take the shorter way round. Model rotations get their own sign below, since their dot
      // product can differ from the local one.
      const float localSign = QuaternionDot(in.Rotation, ext.Rotation) >= 0.0f ? 1.0f : -1.0f;
      blended.Rotation = NormalizeRotation(Added(Scaled(in.Rotation, localSign * keep), Scaled(ext.Rotation, weight)));
      blended.Translation = Lerp(in.Translation, ext.Translation, weight);
      blended.Scale = Lerp(in.Scale, ext.Scale, weight);
      const float modelSign = QuaternionDot(inModelRotation, extModelRotation) >= 0.0f ? 1.0f : -1.0f;
      blendedModelRotation = NormalizeRotation(
          Added(Scaled(inModelRotation, modelSign * keep), Scaled(extModelRotation, weight)));
      blendedModelScale = Lerp(inModelScale, extModelScale, weight);
    }

    // All three sets are stored whatever the weight, because a child with another weight may need
    // any of them.
    InputModelRotations[i] = inModelRotation;
    InputModelScales[i] = inModelScale;
    ExternalModelRotations[i] = extModelRotation;
    ExternalModelScales[i] = extModelScale;
    BlendedModelRotations[i] = blendedModelRotation;
    BlendedModelScales[i] = blendedModelScale;

    Transform& out = Output[i];
    out.Translation = blended.Translation;
    if (parent == -1) {
      out.Rotation = blended.Rotation;
      out.Scale = blended.Scale;
    } else {
      // The local rotation is derived again from the blended parent. A joint with weight 0 under a
      // blended parent thus keeps its model rotation, while its local rotation changes; of the
      // local blend only the translation is used here.
      out.Rotation = NormalizeRotation(
          QuaternionProduct(QuaternionConjugate(BlendedModelRotations[parent]), blendedModelRotation));
      const Vector3& parentScale = BlendedModelScales[parent];
      // Division by the parent's scale: a blended model scale of 3 under a parent scale of 2 gives
      // about 1.5. A parent lane near zero gives 0 instead of infinity.
      out.Scale = {blendedModelScale.x * GuardedReciprocal(parentScale.x),
                   blendedModelScale.y * GuardedReciprocal(parentScale.y),
                   blendedModelScale.z * GuardedReciprocal(parentScale.z), 0.0f};
    }
  }
}

void ConvertPoseLocalToModel(Transform* Model, const Transform* Local, const uint16_t* Order,
                             const uint8_t* ParentTable, int32_t RowStride, int32_t ParentOffset, int32_t Count) {
  // Each step reads the parent's finished model transform, so a parent must come before its
  // children in Order. Starting at 1 leaves the caller's root as it is.
  for (int32_t k = 1; k < Count; ++k) {
    const int32_t joint = Order[k];
    const int32_t parent = ParentOf(ParentTable, joint, RowStride, ParentOffset);
    Model[joint] = compose::ComposeTransforms(Local[joint], Model[parent]);
  }
}

void GatherPaletteMatrices3x4(Matrix3x4* Output, const Matrix44* Source, const uint16_t* Indices, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    const Matrix44& m = Source[Indices[i]];
    // The translation in row 3 ends up as the fourth float of each output row: M[3][0] goes to
    // M[0][3].
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 4; ++r) Output[i].M[c][r] = m.M[r][c];
  }
}

// Builds the quaternion from the half-angle sines and cosines of the three angles. Yaw 90 alone
// gives about (0, 0, 0.7071, 0.7071); all angles zero give the identity.
Quaternion ShapeRotation(const EulerRotation& Rotation) {
  float s0, c0, s1, c1, s2, c2;
  HalfAngleSineCosine(Rotation.Pitch, s0, c0);
  HalfAngleSineCosine(Rotation.Yaw, s1, c1);
  HalfAngleSineCosine(Rotation.Roll, s2, c2);
  // The EulerRotation convention (core/math/euler_rotation.h), each
  // component the term with c2 plus the term with s2.
  return {s0 * s1 * c2 + -(c0 * c1 * s2), -(s0 * c1 * c2) + -(c0 * s1 * s2), c0 * s1 * c2 + -(s0 * c1 * s2),
          c0 * c1 * c2 + s0 * s1 * s2};
}

void ComputeBoxShapeBounds(BoundsRecord* Output, const Transform* Base, float ScaleFactor,
                           const EulerRotation* Rotation, const Vector3* Center, float SizeX, float SizeY,
                           float SizeZ) {
  const ShapePlacement p = PlaceShape(*Base, ScaleFactor, *Rotation, *Center);
  const Matrix44 axes = compose::MatrixFromTransform(p.Rotation, p.Scale, {0, 0, 0, 0});
  const float half = 0.5f * ScaleFactor;
  const float e[3] = {half * SizeX, half * SizeY, half * SizeZ};
  const float t[3] = {p.Translation.x, p.Translation.y, p.Translation.z};
  float lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    // The absolute contributions of the three box axes add up to the reach of the farthest corner
    // along world axis c. A box with half extents of 1 turned 45 degrees about z reaches 0.7071 +
    // 0.7071 = 1.414 in x and y.
    const float ext = (std::fabs(e[0] * axes.M[0][c]) + std::fabs(e[1] * axes.M[1][c])) + std::fabs(e[2] * axes.M[2][c]);
    lo[c] = t[c] - ext;
    hi[c] = t[c] + ext;
  }
  StoreBounds(Output, lo, hi);
}

// Bounds a segment of the given Length and widens it by the radius on every side, so Length does
// not include the round ends. The base scale stretches the axis but not the radius, which follows
// ScaleFactor alone.
void ComputeCapsuleShapeBounds(BoundsRecord* Output, const Transform* Base, float ScaleFactor,
                               const EulerRotation* Rotation, const Vector3* Center, float Radius, float Length) {
  const ShapePlacement p = PlaceShape(*Base, ScaleFactor, *Rotation, *Center);
  const compose::Lanes axis = {{p.Scale.x * CapsuleAxis.x, p.Scale.y * CapsuleAxis.y, p.Scale.z * CapsuleAxis.z, 0.0f}};
  const compose::Lanes u = compose::RotateVector(p.Rotation, axis);
  const float half = (0.5f * ScaleFactor) * Length;
  const float radius = ScaleFactor * Radius;
  const float t[3] = {p.Translation.x, p.Translation.y, p.Translation.z};
  float lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    // For u = (0, 0, 1), ScaleFactor 1, Length 4 and Radius 1, the reach is 2 in z and 0 in x and
    // y, so the box extends 3 in z and 1 in x and y.
    const float reach = std::fabs(u.v[c]) * half;
    lo[c] = (t[c] - reach) - radius;
    hi[c] = (t[c] + reach) + radius;
  }
  StoreBounds(Output, lo, hi);
}

}  // namespace reference
