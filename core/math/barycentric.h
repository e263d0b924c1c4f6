#pragma once
// Barycentric weights of a point with respect to a triangle.
#include "core/math/math_types.h"
#include "core/math/vector_math.h"

// The weights (Wa, Wb, Wc), summing to 1, with Point = Wa A + Wb B + Wc C
// for the projection of Point onto the triangle's plane. A point inside the
// triangle or on its border has no negative weight. A degenerate triangle
// (zero area) gives the weights (1, 0, 0) of its first corner.
inline Vector3 ComputeBarycentricWeights(const Vector3& Point, const Vector3& A, const Vector3& B,
                                         const Vector3& C) {
  const Vector3 AB = B - A;
  const Vector3 AC = C - A;
  const Vector3 AP = Point - A;
  const float D00 = Dot(AB, AB);
  const float D01 = Dot(AB, AC);
  const float D11 = Dot(AC, AC);
  const float D20 = Dot(AP, AB);
  const float D21 = Dot(AP, AC);
  const float Denominator = D00 * D11 - D01 * D01;
  if (Denominator == 0.0f) return {1.0f, 0.0f, 0.0f};
  const float Wb = (D11 * D20 - D01 * D21) / Denominator;
  const float Wc = (D00 * D21 - D01 * D20) / Denominator;
  return {1.0f - Wb - Wc, Wb, Wc};
}

// Whether Point lies in the triangle A, B, C or on its border, seen along the
// triangle's normal (the point is projected onto the triangle's plane).
// Tolerance widens each edge by that much times the normal's length (0: the
// border itself). A triangle of zero area holds no point.
inline bool PointInTriangle(const Vector3& A, const Vector3& B, const Vector3& C, const Vector3& Point,
                            float Tolerance) {
  const Vector3 Normal = Cross(B - A, C - A);
  const float NormalLengthSquared = Dot(Normal, Normal);
  if (!(NormalLengthSquared > 0.0f)) return false;
  const float Slack = -Tolerance * NormalLengthSquared;
  return Dot(Cross(B - A, Point - A), Normal) >= Slack && Dot(Cross(C - B, Point - B), Normal) >= Slack &&
         Dot(Cross(A - C, Point - C), Normal) >= Slack;
}
