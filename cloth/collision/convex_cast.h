#pragma once
// The sweep of a sphere against a convex: a GJK ray cast (conservative
// advancement of the ray parameter while a simplex of support points of the
// Minkowski difference closes in on the origin), with the closest point on
// the simplex found by signed volumes. Nothing allocates: the simplex lives
// in four fixed entries.
//
// Constants: at most ConvexCastIterations steps; directions whose squared
// length is at most ConvexCastDirectionEpsilon are not normalised; the cast
// has converged when |v|^2 (in double) is below ConvexCastTolerance.
#include <cstdint>

#include "cloth/collision/collision_shapes.h"
#include "core/math/math_types.h"

inline constexpr int32_t ConvexCastIterations = 32;
inline constexpr float ConvexCastDirectionEpsilon = 1.0e-12f;
inline constexpr double ConvexCastTolerance = 1.0e-10;

struct ConvexCastPose {
  Quaternion Rotation{0.0f, 0.0f, 0.0f, 1.0f};
  Vector3 Translation{0.0f, 0.0f, 0.0f};  // where the ray starts
};

// The simplex of the cast: each entry keeps the Minkowski-difference point,
// the support points of both shapes that made it and its barycentric weight.
struct ConvexSimplex {
  Vector3 Points[4];
  Vector3 SupportA[4];
  Vector3 SupportB[4];
  float Weights[4];
  int32_t Count = 0;

  // Keeps the smallest sub-simplex whose region holds the point nearest the
  // origin, moved to the front in order, with its weights; returns that point.
  Vector3 Reduce();
};

// Casts Sphere (posed by Pose, its radius grown by SphereInflation) along
// the unit Direction for Length against Convex. True on contact: Time is the
// distance travelled; when it is above 0 Position (on the sphere) and Normal
// (away from the convex) are written too; an overlap at the start gives
// Time 0 only.
bool ConvexSphereCast(const CollisionConvex& Convex, const CollisionSphere& Sphere, const ConvexCastPose& Pose,
                      const Vector3& Direction, float Length, float& Time, Vector3& Position, Vector3& Normal,
                      float ConvexInflation, const Vector3& FirstDirection, float SphereInflation);
