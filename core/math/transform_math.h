#pragma once
// Transform helpers: composition, the relative transform, points through a
// transform, and the box-and-sphere bounds that scene components keep.
//
// A Transform (R, T, S) maps a point p to R(S * p) + T (scale first, then the
// rotation, then the translation). Composing A then B applies A first:
//   rotation    = B.R * A.R
//   scale       = A.S * B.S per component
//   translation = B.R(B.S * A.T) + B.T
// That direct form holds while every scale component of both transforms is
// at least TransformScaleThreshold. Otherwise (a zero, tiny or negative
// scale) both become scaled matrices and are multiplied; the product's axes
// are normalised (Matrix44NormalizeAxes), each axis takes the sign of the
// matching component of the combined scale, the rotation is the
// renormalised quaternion of the result (the identity when it degenerates)
// and the scale is A.S * B.S. The fourth floats of translation and scale
// come out 0.
#include <algorithm>
#include <cmath>

#include "core/math/math_types.h"
#include "core/math/matrix_math.h"
#include "core/math/quaternion_math.h"
#include "core/math/vector_math.h"

inline constexpr Transform IdentityTransform{{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 0.0f}};

// Scale components below this take the matrix path of the composition.
inline constexpr float TransformScaleThreshold = 1.0e-8f;

inline Vector3 TransformGetLocation(const Transform& T) { return {T.Translation.x, T.Translation.y, T.Translation.z}; }
inline Vector3 TransformGetScale(const Transform& T) { return {T.Scale.x, T.Scale.y, T.Scale.z}; }
inline Transform MakeTransform(const Quaternion& Rotation, const Vector3& Location, const Vector3& Scale) {
  return {Rotation, {Location.x, Location.y, Location.z, 0.0f}, {Scale.x, Scale.y, Scale.z, 0.0f}};
}

// The point P through T.
inline Vector3 TransformPosition(const Transform& T, const Vector3& P) {
  const Vector3 Scaled{P.x * T.Scale.x, P.y * T.Scale.y, P.z * T.Scale.z};
  return QuaternionRotateVector(T.Rotation, Scaled) + TransformGetLocation(T);
}

namespace detail {

inline bool HasDirectScale(const Transform& T) {
  return T.Scale.x >= TransformScaleThreshold && T.Scale.y >= TransformScaleThreshold &&
         T.Scale.z >= TransformScaleThreshold;
}

// Rotation, scale and translation from a product matrix whose combined
// scale is known (signs included).
inline Transform TransformFromProductMatrix(Matrix44 M, const Vector3& Scale) {
  Transform Out;
  Matrix44NormalizeAxes(M, SmallSquaredLength);
  const float Signs[3] = {Scale.x < 0.0f ? -1.0f : 1.0f, Scale.y < 0.0f ? -1.0f : 1.0f,
                          Scale.z < 0.0f ? -1.0f : 1.0f};
  for (int R = 0; R < 3; ++R)
    for (int C = 0; C < 3; ++C) M.M[R][C] *= Signs[R];
  Quaternion Q;
  Matrix44ToQuaternion(Q, M);
  Out.Rotation = QuaternionNormalize(Q);
  Out.Translation = {M.M[3][0], M.M[3][1], M.M[3][2], 0.0f};
  Out.Scale = {Scale.x, Scale.y, Scale.z, 0.0f};
  return Out;
}

// 1/S, or 0 for a component whose magnitude is not above SmallSquaredLength.
inline float SafeReciprocal(float S) { return std::fabs(S) > SmallSquaredLength ? 1.0f / S : 0.0f; }

// The direct form of A then B with the combined Scale.
inline Transform TransformComposeDirect(const Transform& A, const Transform& B, const Vector3& Scale) {
  Transform Out;
  Out.Rotation = QuaternionNormalize(QuaternionProduct(B.Rotation, A.Rotation));
  const Vector3 Moved = QuaternionRotateVector(
      B.Rotation, {B.Scale.x * A.Translation.x, B.Scale.y * A.Translation.y, B.Scale.z * A.Translation.z});
  Out.Translation = {Moved.x + B.Translation.x, Moved.y + B.Translation.y, Moved.z + B.Translation.z, 0.0f};
  Out.Scale = {Scale.x, Scale.y, Scale.z, 0.0f};
  return Out;
}

}  // namespace detail

// A then B (see the header comment).
inline Transform TransformCompose(const Transform& A, const Transform& B) {
  const Vector3 Scale{A.Scale.x * B.Scale.x, A.Scale.y * B.Scale.y, A.Scale.z * B.Scale.z};
  if (!detail::HasDirectScale(A) || !detail::HasDirectScale(B)) {
    return detail::TransformFromProductMatrix(TransformToMatrix(A) * TransformToMatrix(B), Scale);
  }
  return detail::TransformComposeDirect(A, B, Scale);
}

// A then B with the direct form unless a scale component of A or B is
// negative; only then the matrix path of TransformCompose. Unlike
// TransformCompose, a zero or tiny (but not negative) scale keeps the direct
// form, so its rotation and translation stay exact.
inline Transform TransformComposeSignedScale(const Transform& A, const Transform& B) {
  const bool Negative = A.Scale.x < 0.0f || A.Scale.y < 0.0f || A.Scale.z < 0.0f || B.Scale.x < 0.0f ||
                        B.Scale.y < 0.0f || B.Scale.z < 0.0f;
  const Vector3 Scale{A.Scale.x * B.Scale.x, A.Scale.y * B.Scale.y, A.Scale.z * B.Scale.z};
  if (Negative) return detail::TransformFromProductMatrix(TransformToMatrix(A) * TransformToMatrix(B), Scale);
  return detail::TransformComposeDirect(A, B, Scale);
}

// The inverse of (R, T, S): rotation R conjugated, scale 1/S per component
// (0 for a component whose magnitude is not above SmallSquaredLength),
// translation R^-1 applied to (that scale times -T): the exact inverse
// while the scale is uniform. A transform whose every scale
// component is that small inverts to the identity.
inline Transform TransformInverse(const Transform& T) {
  const Vector3 InverseScale{detail::SafeReciprocal(T.Scale.x), detail::SafeReciprocal(T.Scale.y),
                             detail::SafeReciprocal(T.Scale.z)};
  if (InverseScale.x == 0.0f && InverseScale.y == 0.0f && InverseScale.z == 0.0f) return IdentityTransform;
  Transform Out;
  Out.Rotation = QuaternionConjugate(T.Rotation);
  const Vector3 Back = QuaternionRotateVector(
      Out.Rotation, {-T.Translation.x * InverseScale.x, -T.Translation.y * InverseScale.y,
                     -T.Translation.z * InverseScale.z});
  Out.Translation = {Back.x, Back.y, Back.z, 0.0f};
  Out.Scale = {InverseScale.x, InverseScale.y, InverseScale.z, 0.0f};
  return Out;
}

// Out = T followed by the inverse of Other: composing Out then Other gives T
// again (exactly up to rounding while both scales take the direct path).
// A scale component of Other at or near zero gives 0 in Out. Returns Out.
inline Transform& TransformGetRelativeTransform(const Transform& T, Transform& Out, const Transform& Other) {
  const Vector3 InverseScale{detail::SafeReciprocal(Other.Scale.x), detail::SafeReciprocal(Other.Scale.y),
                             detail::SafeReciprocal(Other.Scale.z)};
  const Vector3 Scale{T.Scale.x * InverseScale.x, T.Scale.y * InverseScale.y, T.Scale.z * InverseScale.z};
  if (!detail::HasDirectScale(T) || !detail::HasDirectScale(Other)) {
    Matrix44 OtherInverse;
    Matrix44Inverse(TransformToMatrix(Other), OtherInverse);
    Out = detail::TransformFromProductMatrix(TransformToMatrix(T) * OtherInverse, Scale);
    return Out;
  }
  const Quaternion InverseRotation = QuaternionConjugate(Other.Rotation);
  Out.Rotation = QuaternionNormalize(QuaternionProduct(InverseRotation, T.Rotation));
  const Vector3 Local = QuaternionRotateVector(InverseRotation, TransformGetLocation(T) - TransformGetLocation(Other));
  Out.Translation = {Local.x * InverseScale.x, Local.y * InverseScale.y, Local.z * InverseScale.z, 0.0f};
  Out.Scale = {Scale.x, Scale.y, Scale.z, 0.0f};
  return Out;
}

// Out = the transform's scaled matrix times M (the transform, then M).
inline Matrix44& TransformMultiplyByMatrix(Matrix44& Out, const Matrix44& M, const Transform& T) {
  Out = TransformToMatrix(T) * M;
  return Out;
}

// ---------------------------------------------------------------------------
// Box-and-sphere bounds: a box centred on Origin with half-sizes BoxExtent
// and a sphere of SphereRadius about the same centre.
struct BoxSphereBounds {
  Vector3 Origin{0.0f, 0.0f, 0.0f};
  Vector3 BoxExtent{0.0f, 0.0f, 0.0f};
  float SphereRadius = 0.0f;
};
// The same record under the name the bounds queries of components use.
using OriginExtentBounds = BoxSphereBounds;

// The origin and box of Local moved by M: the box that holds the moved box
// (the sphere radius is left 0 for the caller).
inline BoxSphereBounds BoxSphereBoundsMoveBox(const BoxSphereBounds& Local, const Matrix44& M) {
  BoxSphereBounds Out;
  Out.Origin = Matrix44TransformPosition(M, Local.Origin);
  const float Extent[3] = {Local.BoxExtent.x, Local.BoxExtent.y, Local.BoxExtent.z};
  float World[3] = {0.0f, 0.0f, 0.0f};
  for (int Axis = 0; Axis < 3; ++Axis)
    for (int C = 0; C < 3; ++C) World[C] += std::fabs(M.M[Axis][C]) * Extent[Axis];
  Out.BoxExtent = {World[0], World[1], World[2]};
  return Out;
}

// The bounds of Local moved by T: the box that holds the transformed box,
// and the sphere scaled by the largest scale magnitude.
inline BoxSphereBounds BoxSphereBoundsTransformBy(const BoxSphereBounds& Local, const Transform& T) {
  BoxSphereBounds Out = BoxSphereBoundsMoveBox(Local, TransformToMatrix(T));
  const float MaxScale = std::max({std::fabs(T.Scale.x), std::fabs(T.Scale.y), std::fabs(T.Scale.z)});
  Out.SphereRadius = Local.SphereRadius * MaxScale;
  return Out;
}

// The bounds of Local moved by the matrix M: the box that holds the moved
// box, and the sphere scaled by the longest axis row of M.
inline BoxSphereBounds BoxSphereBoundsTransformByMatrix(const BoxSphereBounds& Local, const Matrix44& M) {
  BoxSphereBounds Out = BoxSphereBoundsMoveBox(Local, M);
  float MaxAxisSquared = 0.0f;
  for (int Axis = 0; Axis < 3; ++Axis)
    MaxAxisSquared = std::max(MaxAxisSquared, M.M[Axis][0] * M.M[Axis][0] + M.M[Axis][1] * M.M[Axis][1] +
                                                  M.M[Axis][2] * M.M[Axis][2]);
  Out.SphereRadius = Local.SphereRadius * std::sqrt(MaxAxisSquared);
  return Out;
}

// The union of A and B: the box around both boxes; the sphere radius is the
// smaller of that box's half diagonal and the distance from its centre to
// the farther of the two spheres' far sides.
inline BoxSphereBounds BoxSphereBoundsUnion(const BoxSphereBounds& A, const BoxSphereBounds& B) {
  const Vector3 Min{std::min(A.Origin.x - A.BoxExtent.x, B.Origin.x - B.BoxExtent.x),
                    std::min(A.Origin.y - A.BoxExtent.y, B.Origin.y - B.BoxExtent.y),
                    std::min(A.Origin.z - A.BoxExtent.z, B.Origin.z - B.BoxExtent.z)};
  const Vector3 Max{std::max(A.Origin.x + A.BoxExtent.x, B.Origin.x + B.BoxExtent.x),
                    std::max(A.Origin.y + A.BoxExtent.y, B.Origin.y + B.BoxExtent.y),
                    std::max(A.Origin.z + A.BoxExtent.z, B.Origin.z + B.BoxExtent.z)};
  BoxSphereBounds Out;
  Out.BoxExtent = (Max - Min) * 0.5f;
  Out.Origin = Min + Out.BoxExtent;
  const float HalfDiagonal = std::sqrt(LengthSquared(Out.BoxExtent));
  const float Reach = std::max(std::sqrt(LengthSquared(Out.Origin - A.Origin)) + A.SphereRadius,
                               std::sqrt(LengthSquared(Out.Origin - B.Origin)) + B.SphereRadius);
  Out.SphereRadius = std::min(HalfDiagonal, Reach);
  return Out;
}
