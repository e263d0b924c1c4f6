// The spline provider's bodies: five queries at a unit distance (local or
// world, the distance a constant or a register) and the unit parameter of
// the point nearest a given one (each coordinate a constant or a register).
#include <cmath>

#include "core/math/scalar_math.h"
#include "effects/providers/functions/provider_bodies.h"
#include "effects/providers/functions/provider_body_support.h"
#include "effects/providers/functions/provider_constants.h"
#include "host/world/spline_component.h"

namespace {

// Null comes back both when there is no instance data and when the cast yields no component, so
// callers test for a missing spline just once. The result points at the object GetSpline refers to
// and is not owned here.
const Spline* ResolveSpline(const SplineInstanceData* Data) {
  if (!Data) return nullptr;
  const SplineComponent* Component = CastObject<SplineComponent>(Data->Spline.Get());
  return Component ? &Component->GetSpline() : nullptr;
}

using SplineQueryCall = Vector3& (Spline::*)(Vector3&, float, int32_t) const;

// These numbers are the template argument Query that the binders pass, and GoneLocalValue switches
// on the same ones, so a renumbering has to touch all three places. Number 5 has no case of its
// own and arrives at the default.
constexpr SplineQueryCall SplineQueryOf(int32_t Query) {
  switch (Query) {
    case 1: return &Spline::QueryAtDistance1;
    case 2: return &Spline::GetPositionAtDistance;
    case 3: return &Spline::QueryAtDistance3;
    case 4: return &Spline::QueryAtDistance4;
    default: return &Spline::QueryAtDistance5;
  }
}

// What a query answers in the spline's space when the spline is gone.
constexpr Vector4 GoneLocalValue(int32_t Query) {
  switch (Query) {
    case 1: return SplineGoneRight;
    case 3: return SplineGoneDirection;
    case 5: return SplineGoneUp;
    // Queries 2 and 4, the position and the tangent, land here: without a spline they are zero in
    // its own space.
    default: return {0.0f, 0.0f, 0.0f, 0.0f};
  }
}

}  // namespace

// The distance is decoded before the three outputs, in the order of the call's operands.
// ConstantDistance has to match the operand the call really has, which BindSplineQuery sees to.
template <int32_t Query, bool World, bool ConstantDistance>
void SampleSplineQueryBody(SplineProvider&, VmContext& Context) {
  const auto* Data = static_cast<const SplineInstanceData*>(VmContext::ReadUserData(Context));
  VmInputOperand Distance;
  VmContext::DecodeInputOperand(Distance, Context);
  VmOutputOperand Out[3];
  body_support::DecodeOutputs(Out, Context);
  const int32_t Count = Context.InstanceCount;
  constexpr bool IsPoint = Query == 2;
  const Spline* Path = ResolveSpline(Data);
  // The data can be present while its spline is gone, so the fallback answers below still go
  // through the instance's own matrix and take DefaultMatrix only when there is no data.
  const Matrix44& ToWorld = Data ? Data->LocalToWorld : DefaultMatrix;
  if (!Path) {
    Vector3 V;
    if constexpr (!World) {
      const Vector4 L = GoneLocalValue(Query);
      V = {L.x, L.y, L.z};
    } else if constexpr (IsPoint) {
      // GoneLocalValue(2) is zero in all four components and would transform to zero under
      // whatever matrix, so the world position starts from a point constant of its own.
      const Vector4& P = SamplingDefaultPoint;
      V = TransformByRows(ToWorld, P.x, P.y, P.z, P.w);
    } else {
      const Vector4 D = GoneLocalValue(Query);
      V = NormalizeDirection(TransformByRows(ToWorld, D.x, D.y, D.z, D.w));
    }
    const float Values[3] = {V.x, V.y, V.z};
    // The values are read and dropped: the answer does not depend on them, but the register moves
    // on by Count lanes as it does in the sampling loop.
    if constexpr (!ConstantDistance) {
      for (int32_t i = 0; i < Count; ++i) ReadFloatLane(Distance);
    }
    body_support::FillOutputs(Out, Values, Count);
    return;
  }
  constexpr SplineQueryCall Call = SplineQueryOf(Query);
  const float Fixed = ConstantDistance ? ReadFloatLane(Distance) : 0.0f;
  for (int32_t i = 0; i < Count; ++i) {
    // The unit distance is scaled by the spline's length without a clamp here: on a spline of
    // length 200, 0.25 asks for distance 50. The query is made in local space even for world
    // answers, because the conversion uses the instance's matrix.
    const float U = ConstantDistance ? Fixed : ReadFloatLane(Distance);
    Vector3 V;
    (Path->*Call)(V, Path->GetLength() * U, SplineSpaceLocal);
    if constexpr (World) {
      // With w = 1 the matrix's translation applies to a position; with w = 0 a direction is
      // turned and scaled but not moved.
      V = TransformByRows(ToWorld, V.x, V.y, V.z, IsPoint ? 1.0f : 0.0f);
      if constexpr (!IsPoint) V = NormalizeDirection(V);
    }
    WriteLane(Out[0], V.x);
    WriteLane(Out[1], V.y);
    WriteLane(Out[2], V.z);
  }
}

// The point reaches the spline as given, without passing through the instance's matrix.
template <bool ConstantX, bool ConstantY, bool ConstantZ>
void FindSplineParameterNearPointBody(SplineProvider&, VmContext& Context) {
  const auto* Data = static_cast<const SplineInstanceData*>(VmContext::ReadUserData(Context));
  VmInputOperand In[3];
  body_support::DecodeInputs(In, Context);
  VmOutputOperand Out;
  VmContext::DecodeOutputOperand(Out, Context);
  const int32_t Count = Context.InstanceCount;
  const Spline* Path = ResolveSpline(Data);
  // The host's parameter as a fraction of the last point's key; without
  // points (or with a last key that gives no finite fraction) every answer
  // is 0.
  float Scale = 0.0f;
  if (Path && Count > 0 && !Path->GetPoints().IsEmpty()) {
    // With keys 0 to 4 on five points the scale is 0.25, so a host parameter of 3 is answered as
    // 0.75. A last key of 0 divides to infinity and is turned into 0 on the next line.
    Scale = 1.0f / Path->GetPoints().Last().Input;
    if (!std::isfinite(Scale)) Scale = 0.0f;
  }
  // A zero scale stands for each case without an answer, and past this block Path is known to be
  // non-null.
  if (Scale == 0.0f) {
    for (int32_t i = 0; i < Count; ++i) {
      if constexpr (!ConstantX) ReadFloatLane(In[0]);
      if constexpr (!ConstantY) ReadFloatLane(In[1]);
      if constexpr (!ConstantZ) ReadFloatLane(In[2]);
      WriteLane(Out, 0.0f);
    }
    return;
  }
  const float FixedX = ConstantX ? ReadFloatLane(In[0]) : 0.0f;
  const float FixedY = ConstantY ? ReadFloatLane(In[1]) : 0.0f;
  const float FixedZ = ConstantZ ? ReadFloatLane(In[2]) : 0.0f;
  for (int32_t i = 0; i < Count; ++i) {
    const Vector3 Point{ConstantX ? FixedX : ReadFloatLane(In[0]), ConstantY ? FixedY : ReadFloatLane(In[1]),
                        ConstantZ ? FixedZ : ReadFloatLane(In[2])};
    WriteLane(Out, Scale * Path->FindParameterNearPoint(Point));
  }
}

// The binders take these bodies' addresses from another source file, so each combination they name
// must be instantiated here. A new query number needs a line below as well as its cases in the
// switches above.
#define INSTANTIATE_SPLINE_QUERY(Q)                                               \
  template void SampleSplineQueryBody<Q, false, false>(SplineProvider&, VmContext&); \
  template void SampleSplineQueryBody<Q, false, true>(SplineProvider&, VmContext&);  \
  template void SampleSplineQueryBody<Q, true, false>(SplineProvider&, VmContext&);  \
  template void SampleSplineQueryBody<Q, true, true>(SplineProvider&, VmContext&);
INSTANTIATE_SPLINE_QUERY(1)
INSTANTIATE_SPLINE_QUERY(2)
INSTANTIATE_SPLINE_QUERY(3)
INSTANTIATE_SPLINE_QUERY(4)
INSTANTIATE_SPLINE_QUERY(5)
#undef INSTANTIATE_SPLINE_QUERY

template void FindSplineParameterNearPointBody<false, false, false>(SplineProvider&, VmContext&);
// The binder can reach all eight combinations, since each coordinate is tested separately.
template void FindSplineParameterNearPointBody<false, false, true>(SplineProvider&, VmContext&);
template void FindSplineParameterNearPointBody<false, true, false>(SplineProvider&, VmContext&);
template void FindSplineParameterNearPointBody<false, true, true>(SplineProvider&, VmContext&);
template void FindSplineParameterNearPointBody<true, false, false>(SplineProvider&, VmContext&);
template void FindSplineParameterNearPointBody<true, false, true>(SplineProvider&, VmContext&);
template void FindSplineParameterNearPointBody<true, true, false>(SplineProvider&, VmContext&);
template void FindSplineParameterNearPointBody<true, true, true>(SplineProvider&, VmContext&);
