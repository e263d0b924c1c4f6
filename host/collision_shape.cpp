/*
 * Grows axis-aligned boxes and supplies the default behaviour of collision shapes. The default
 * sweep is built on the virtual segment query and signed distance, so a kind that overrides only
 * those still gets a sweep.
 */
#include "host/collision_shape.h"

#include <algorithm>
#include <cmath>

#include "core/containers/string.h"
#include "core/math/vector_math.h"
#include "host/text.h"

void AxisAlignedBox::Add(const Vector3& Point) {
  Min = {std::min(Min.x, Point.x), std::min(Min.y, Point.y), std::min(Min.z, Point.z)};
  Max = {std::max(Max.x, Point.x), std::max(Max.y, Point.y), std::max(Max.z, Point.z)};
}

void AxisAlignedBox::Add(const AxisAlignedBox& Other) {
  // An empty box holds inverted extremes, so adding its corners would stretch this box across the
  // whole float range.
  if (Other.IsEmpty()) return;
  Add(Other.Min);
  Add(Other.Max);
}

Vector3& CollisionShape::ResolveNormal(Vector3& Out, const Vector3&, int32_t, const Vector3& Normal) const {
  return Out = Normal;
}

SegmentHit& CollisionShape::IntersectSegment(SegmentHit& Out, const Vector3&, const Vector3&, float) const {
  return Out = SegmentHit{};
}

bool CollisionShape::SweepSphere(const Vector3& Start, const Vector3& Direction, float Length, float Thickness,
                                 SweepHit& Out) const {
  const Vector3 End = Start + Direction * Length;
  const SegmentHit Hit = IntersectSegmentChecked(Start, End, Thickness);
  if (!Hit.Hit) return false;
  Out.Position = Hit.Point;
  Out.Normal = NormalAt(Hit.Point);
  // A distance, not a fraction: a hit 4 units along a sweep of 10 gives 4. On a miss Out stays
  // untouched.
  Out.Time = Length > 0.0f ? std::sqrt(LengthSquared(Hit.Point - Start)) : 0.0f;
  Out.FaceIndex = -1;
  return true;
}

String& CollisionShape::ToString(String& Out) const {
  return FormatString(Out, u"Kind %d Flags %d Bounded %d", int32_t(Kind), int32_t(Flags), int32_t(HasBounds));
}
