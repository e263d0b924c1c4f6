#pragma once
// Distances between points and line segments.
#include <algorithm>
#include <cmath>

#include "core/math/math_types.h"
#include "core/math/vector_math.h"

// The closest points of two segments: OutA on [StartA, EndA] and OutB on
// [StartB, EndB] minimise |OutA - OutB|. A segment of zero length acts as
// its start point. For parallel segments (an infinite choice of pairs) the
// pair found from StartA's side is given.
inline void ComputeSegmentClosestPoints(const Vector3& StartA, const Vector3& EndA, const Vector3& StartB,
                                        const Vector3& EndB, Vector3& OutA, Vector3& OutB) {
  const Vector3 DA = EndA - StartA;
  const Vector3 DB = EndB - StartB;
  const Vector3 R = StartA - StartB;
  const float LA = LengthSquared(DA);
  const float LB = LengthSquared(DB);
  const float F = Dot(DB, R);
  float S = 0.0f;
  float T = 0.0f;
  if (LA <= SmallSquaredLength && LB <= SmallSquaredLength) {
    // Two points.
  } else if (LA <= SmallSquaredLength) {
    T = std::clamp(F / LB, 0.0f, 1.0f);
  } else {
    const float C = Dot(DA, R);
    if (LB <= SmallSquaredLength) {
      S = std::clamp(-C / LA, 0.0f, 1.0f);
    } else {
      const float B = Dot(DA, DB);
      const float Denominator = LA * LB - B * B;
      // Parallel segments: any S serves; start from StartA.
      S = Denominator > 0.0f ? std::clamp((B * F - C * LB) / Denominator, 0.0f, 1.0f) : 0.0f;
      T = (B * S + F) / LB;
      // T outside the second segment: clamp it and find S again for it.
      if (T < 0.0f) {
        T = 0.0f;
        S = std::clamp(-C / LA, 0.0f, 1.0f);
      } else if (T > 1.0f) {
        T = 1.0f;
        S = std::clamp((B - C) / LA, 0.0f, 1.0f);
      }
    }
  }
  OutA = StartA + DA * S;
  OutB = StartB + DB * T;
}

// The distance from Point to the nearest point of [Start, End]; a segment
// of zero length gives the distance to Start.
inline float ComputePointSegmentDistance(const Vector3& Point, const Vector3& Start, const Vector3& End) {
  const Vector3 D = End - Start;
  const float L = LengthSquared(D);
  float T = 0.0f;
  if (L > SmallSquaredLength) {
    T = std::clamp(Dot(Point - Start, D) / L, 0.0f, 1.0f);
  }
  return std::sqrt(LengthSquared(Point - (Start + D * T)));
}
