#pragma once
// Which side of a plane an axis-aligned box lies on, and planes moved by a
// matrix. The plane is
// {normal x, y, z, distance w}: points p with dot(p, normal) = w lie on it.
#include <cmath>
#include <cstdint>

#include "core/math/math_types.h"
#include "core/math/matrix_math.h"
#include "core/math/scalar_math.h"
#include "core/math/vector_math.h"

// 1 when the box lies wholly on the normal's side of the plane, -1 when
// wholly on the other side, 0 when the plane cuts or touches it.
inline int32_t ClassifyBoxAgainstPlane(const Vector3& Min, const Vector3& Max, const Plane& P) {
  const Vector3 Extent{(Max.x - Min.x) * 0.5f, (Max.y - Min.y) * 0.5f, (Max.z - Min.z) * 0.5f};
  const Vector3 Center{Min.x + Extent.x, Min.y + Extent.y, Min.z + Extent.z};
  const float D = Center.x * P.x + Center.y * P.y + Center.z * P.z - P.w;
  const float R = std::fabs(Extent.x * P.x) + std::fabs(Extent.y * P.y) + std::fabs(Extent.z * P.z);
  if (D > R) return 1;
  if (D < -R) return -1;
  return 0;
}

// P moved by M given M's determinant and the cofactor rows of its upper 3x3
// part (row i is the cross product of the other two rows, in cyclic order):
// the normal goes through the cofactors (the inverse transpose up to scale)
// and is normalised, or is zero when its squared length is at most
// SmallSquaredLength; a determinant that is not >= 0 (a mirroring matrix,
// or NaN) turns it round. The distance is that of the moved point
// normal * distance along the new normal.
inline Plane PlaneTransformByCofactors(const Plane& P, const Matrix44& M, float Determinant,
                                       const Vector3 Cofactors[3]) {
  Vector3 N = Cofactors[0] * P.x + Cofactors[1] * P.y + Cofactors[2] * P.z;
  const float LengthSquared = Dot(N, N);
  N = LengthSquared > SmallSquaredLength ? N * ReciprocalSqrt(LengthSquared) : Vector3{0, 0, 0};
  if (!(Determinant >= 0.0f)) N = -N;
  const Vector3 Point = Matrix44TransformPosition(M, Vector3{P.x * P.w, P.y * P.w, P.z * P.w});
  return Plane{N.x, N.y, N.z, Dot(Point, N)};
}

// P moved by M (points transform as row vectors, p * M).
inline Plane PlaneTransformByMatrix(const Plane& P, const Matrix44& M) {
  const Vector3 Row0{M.M[0][0], M.M[0][1], M.M[0][2]};
  const Vector3 Row1{M.M[1][0], M.M[1][1], M.M[1][2]};
  const Vector3 Row2{M.M[2][0], M.M[2][1], M.M[2][2]};
  const Vector3 Cofactors[3] = {Cross(Row1, Row2), Cross(Row2, Row0), Cross(Row0, Row1)};
  return PlaneTransformByCofactors(P, M, Matrix44Determinant(M), Cofactors);
}
