#pragma once
// Spline: a piecewise cubic path through points (its position curve) with a
// table from distance along the path to the curve's input parameter (its
// reparameterisation table), so that callers can place things by distance.
//
// Inputs: PositionCurve's keys (sorted by Input; each key's Interpolation
// decides its segment as in curve.h), Looped/LoopLength on the position
// curve for a closed path, StepCount (table samples per segment) and
// LocalToWorld (used by world-space queries). Whoever changes any of them
// calls Update, which rebuilds the table; the queries only read.
//
// Frames along the path: the direction is the unit tangent; the right
// vector is Up x direction made unit, with Up = (0, 0, 1) (a vertical
// direction has no such vector and gets (0, 1, 0)); the up vector is
// direction x right.
//
// Distances outside [0, GetLength()] are clamped by the table: they give
// the start or the end of the path. Queries are O(log n), allocate nothing
// and may run on any thread while nobody updates the spline.
#include <cstdint>

#include "host/curves/curve.h"
#include "core/math/math_types.h"
#include "core/math/matrix_math.h"

// The coordinate space of a query's result.
enum SplineSpace : int32_t {
  SplineSpaceLocal = 0,  // the spline's own space (the keys' space)
  SplineSpaceWorld = 1,  // through LocalToWorld
};

class Spline {
 public:
  VectorKeyCurve PositionCurve;
  FloatKeyCurve ReparamTable;  // built by Update: distance -> input
  int32_t StepCount = 10;
  Matrix44 LocalToWorld = DefaultMatrix;

  // Rebuilds the reparameterisation table (and so the length) from the
  // position curve and StepCount (values below 1 count as 1).
  void Update();

  // The length of the path as of the last Update.
  float GetLength() const;
  // The position curve's input at a distance along the path.
  float GetInputAtDistance(float Distance) const;

  // The five queries at a distance along the path, written to Out and
  // returned: 1 the right vector, 2 the position (GetPositionAtDistance),
  // 3 the direction, 4 the tangent (the derivative of the position curve,
  // not normalised), 5 the up vector. World space transforms positions as
  // points and the others as directions, normalising 1, 3 and 5 again.
  Vector3& QueryAtDistance1(Vector3& Out, float Distance, int32_t Space) const;
  Vector3& GetPositionAtDistance(Vector3& Out, float Distance, int32_t Space) const;
  Vector3& QueryAtDistance3(Vector3& Out, float Distance, int32_t Space) const;
  Vector3& QueryAtDistance4(Vector3& Out, float Distance, int32_t Space) const;
  Vector3& QueryAtDistance5(Vector3& Out, float Distance, int32_t Space) const;

  // The input parameter (in key units) of the point of the path nearest to
  // Point, given in the spline's own space. 0 without keys.
  float FindParameterNearPoint(const Vector3& Point) const;

  // The key points (their Input is the parameter value of the point).
  const DynArray<VectorCurveKey>& GetPoints() const { return PositionCurve.Keys; }

 private:
  struct Frame {
    Vector3 Direction, Right, Up;
  };
  Frame GetFrameAtInput(float Input) const;
  Vector3& ToSpace(Vector3& Out, int32_t Space, bool Normalise) const;
};
