// Segment intersection and sphere sweeps of the collision shape kinds.
#include <algorithm>
#include <cmath>

#include "cloth/collision/collision_shapes.h"
#include "core/containers/dyn_array.h"
#include "core/sorting.h"

namespace {

// Tuning for IntroSort. An introsort does not keep equal keys in order, so a change here may alter
// which of two tied records comes first.
struct FloatKeyedSortSteps : IntroSortSteps {
  static constexpr int32_t SelectionLimit = 8;
  static constexpr int32_t StackEntries = 31;
};

// The segment rule of a plane inflated by Thickness on both sides: the
// offset plane on the start's side is the one met first.
SegmentHit& IntersectOffsetPlane(SegmentHit& Out, const Vector3& Origin, const Vector3& Normal, const Vector3& Start,
                                 const Vector3& End, float Thickness) {
  // Cleared first so that each path without a hit reports a miss.
  Out = SegmentHit{};
  const Vector3 Move = End - Start;
  const Vector3 Direction = Vector3UnitOrFallback(Move);
  const float Length = std::sqrt(LengthSquared(Move));
  const Vector3 Upper = Origin + Normal * Thickness;
  const Vector3 Lower = Origin - Normal * Thickness;
  // Only the nearer offset plane is tested, and a tie takes the upper one. For the plane z = 0
  // with Thickness 1 and a segment from z = 5 to z = -5, the upper plane at z = 1 is nearer;
  // Height is -4, Approach -1, and T = 4 puts the hit at z = 1.
  const Vector3& Near = LengthSquared(Upper - Start) <= LengthSquared(Lower - Start) ? Upper : Lower;
  const float Approach = Dot(Direction, Normal);
  const float Height = Dot(Near - Start, Normal);
  if (Approach != 0.0f) {
    const float T = Height / Approach;
    // Direction has unit length, so T is a distance and can be compared with Length.
    if (T >= 0.0f && T <= Length) Out = {Start + Direction * T, true};
  } else if (Height == 0.0f) {
    // A segment running within the offset plane has no single crossing, so its end is reported.
    Out = {End, true};
  }
  return Out;
}

// The first candidate, nearest the start, that Accepts.
template <typename Accepts>
SegmentHit& FirstAcceptedCandidate(SegmentHit& Out, FloatKeyedRecord* Candidates, int32_t Count, Accepts&& Accept) {
  // Sorts the caller's array in place. Just the order of the keys matters, which lets the box pass
  // distances and the convex squared distances. A count of zero leaves a miss.
  SortFloatKeyedRecords(Candidates, Count);
  Out = SegmentHit{};
  for (int32_t I = 0; I < Count; ++I) {
    if (Accept(Candidates[I].Point)) {
      Out = {Candidates[I].Point, true};
      break;
    }
  }
  return Out;
}

// A sweep's contact: the sphere's centre is at Centre after travelling
// Time, and touches the shape a thickness from it against Normal.
bool ReportSweepContact(SweepHit& Out, float Time, const Vector3& Centre, const Vector3& Normal, float Thickness) {
  // Normal must be a unit vector pointing from the shape to the sphere's centre, or Position would
  // not land on the surface. The face index of -1 means that no face is named.
  Out.Time = Time;
  Out.Normal = Normal;
  Out.Position = Centre - Normal * Thickness;
  Out.FaceIndex = -1;
  return true;
}

}  // namespace

// Ascending by Key; records with equal keys may come out in either order.
void SortFloatKeyedRecords(FloatKeyedRecord* Records, int32_t Count) {
  IntroSort<FloatKeyedSortSteps>(Records, Count,
                                 [](const FloatKeyedRecord& A, const FloatKeyedRecord& B) { return A.Key < B.Key; });
}

// ---- Segments

SegmentHit& CollisionPlane::IntersectSegment(SegmentHit& Out, const Vector3& Start, const Vector3& End,
                                             float Thickness) const {
  return IntersectOffsetPlane(Out, Origin, Normal, Start, End, Thickness);
}

// Intersects the line with a sphere grown by Thickness. For a unit sphere at the origin, Thickness
// 1 and a segment from x = -5 to x = 5, B is -5 and the discriminant 4, so T1 = 3 and the hit is
// at x = -2.
SegmentHit& CollisionSphere::IntersectSegment(SegmentHit& Out, const Vector3& Start, const Vector3& End,
                                              float Thickness) const {
  Out = SegmentHit{};
  const Vector3 Move = End - Start;
  const Vector3 Direction = Vector3UnitOrFallback(Move);
  const float Length = std::sqrt(LengthSquared(Move));
  const float R = Radius + Thickness;
  const Vector3 W = Start - Center;
  const float B = Dot(Direction, W);
  const float Discriminant = B * B - (LengthSquared(W) - R * R);
  if (Discriminant < 0.0f) return Out;
  if (Discriminant == 0.0f) {
    if (-B >= 0.0f && -B <= Length) Out = {Start + Direction * -B, true};
    return Out;
  }
  // T1 is the entry and T2 the exit. A segment wholly inside the grown sphere reaches neither
  // within its length and reports a miss.
  const float Root = std::sqrt(Discriminant);
  const float T1 = -B - Root;
  const float T2 = Root - B;
  // A start inside the inflated sphere reports the exit point.
  if (T1 >= 0.0f && T1 <= Length) {
    Out = {Start + Direction * T1, true};
  } else if (T2 >= 0.0f && T2 <= Length) {
    Out = {Start + Direction * T2, true};
  }
  return Out;
}

// Collects crossings with the six face planes moved out by Thickness, then takes the nearest one
// that is really close to the box. The planes are unbounded, so a crossing alone proves nothing.
SegmentHit& CollisionBox::IntersectSegment(SegmentHit& Out, const Vector3& Start, const Vector3& End,
                                           float Thickness) const {
  FloatKeyedRecord Candidates[6];
  int32_t Count = 0;
  const Vector3 Grow{Thickness, Thickness, Thickness};
  const Vector3 Axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const Vector3& Axis : Axes) {
    const CollisionPlane Faces[2] = {CollisionPlane(Min - Grow, -Axis), CollisionPlane(Max + Grow, Axis)};
    for (const CollisionPlane& Face : Faces) {
      // Thickness is already in the moved planes, so it is passed as zero here.
      const SegmentHit Hit = Face.IntersectSegmentChecked(Start, End, 0.0f);
      if (Hit.Hit) Candidates[Count++] = {std::sqrt(LengthSquared(Hit.Point - Start)), Hit.Point};
    }
  }
  return FirstAcceptedCandidate(Out, Candidates, Count, [this, Thickness](const Vector3& Point) {
    // Offset from the closest point of the original box. It rounds the edges of the grown box:
    // with Thickness 1, a candidate one unit beyond Max in both x and y is about 1.414 away and is
    // refused.
    const Vector3 Outside{Point.x > Max.x ? Point.x - Max.x : (Point.x < Min.x ? Point.x - Min.x : 0.0f),
                          Point.y > Max.y ? Point.y - Max.y : (Point.y < Min.y ? Point.y - Min.y : 0.0f),
                          Point.z > Max.z ? Point.z - Max.z : (Point.z < Min.z ? Point.z - Min.z : 0.0f)};
    const float Squared = LengthSquared(Outside);
    const float Distance = Squared < CollisionEpsilon ? 0.0f : std::sqrt(Squared);
    // Added in double, since a float sum could round a small margin away beside a large Thickness.
    return double(Distance) < double(Thickness) + CollisionAcceptanceMargin;
  });
}

SegmentHit& CollisionConvex::IntersectSegment(SegmentHit& Out, const Vector3& Start, const Vector3& End,
                                              float Thickness) const {
  DynArray<FloatKeyedRecord> Candidates;
  // Just a starting capacity; the array grows if more than 16 planes are crossed.
  Candidates.Reserve(std::min(Planes.GetCount(), 16));
  for (const ConvexFace& Face : Planes) {
    SegmentHit Hit;
    if (IntersectOffsetPlane(Hit, Face.Point, Face.Normal, Start, End, Thickness).Hit) {
      Candidates.Add({LengthSquared(Hit.Point - Start), Hit.Point});
    }
  }
  // A face plane extends past its face, so a crossing counts only if the point is also within
  // Thickness of the whole convex.
  return FirstAcceptedCandidate(Out, Candidates.GetData(), Candidates.GetCount(),
                                [this, Thickness](const Vector3& Point) {
                                  return double(GetSignedDistance(Point)) <
                                         double(Thickness) + CollisionAcceptanceMargin;
                                });
}

// ---- Sphere sweeps

bool CollisionPlane::SweepSphere(const Vector3& Start, const Vector3& Direction, float Length, float Thickness,
                                 SweepHit& Out) const {
  const float Offset = Dot(Start - Origin, Normal);
  // A sphere already touching the plane hits at time zero. Only Time is written, so the other
  // fields keep what the caller put there.
  if (std::fabs(Offset) < Thickness) {
    Out.Time = 0.0f;
    return true;
  }
  const Vector3 Towards = Offset >= 0.0f ? -Normal : Normal;
  const float Approach = Dot(Towards, Direction);
  // Turns away motion that leaves the plane or barely closes on it, which also keeps the division
  // below from using a tiny Approach.
  if (Approach < CollisionApproachThreshold) return false;
  // The centre stops a thickness short of the plane. From z = 5 straight down to z = 0 with
  // Thickness 1, T is 4: the centre ends at z = 1, and the contact lies at z = 0.
  const float T = Dot(Origin - Towards * Thickness - Start, Towards) / Approach;
  if (T > Length) return false;
  // The contact lies a thickness from the sphere's centre towards the
  // plane, whatever the angle of approach.
  return ReportSweepContact(Out, T, Start + Direction * T, -Towards, Thickness);
}

// Moves a point against a sphere grown by Thickness. Direction must have unit length, as the
// quadratic is solved without its leading coefficient. A start at x = -5 moving along +x towards a
// unit sphere at the origin with Thickness 1 gives B = 5, a discriminant of 4 and T = 3.
bool CollisionSphere::SweepSphere(const Vector3& Start, const Vector3& Direction, float Length, float Thickness,
                                  SweepHit& Out) const {
  const float R = Radius + Thickness;
  const Vector3 ToCenter = Center - Start;
  const float H = LengthSquared(ToCenter);
  if (H < R * R) {
    Out.Time = 0.0f;
    return true;
  }
  const float B = Dot(ToCenter, Direction);
  const float Discriminant = B * B - (H - R * R);
  if (Discriminant < 0.0f) return false;
  // A near-zero discriminant is a graze, so the point of closest approach is used.
  const float T = Discriminant >= CollisionEpsilon ? B - std::sqrt(Discriminant) : B;
  if (T < 0.0f || T > Length) return false;
  const Vector3 Contact = Start + Direction * T;
  // The contact is R from the centre, so dividing by R gives a unit normal without another root.
  return ReportSweepContact(Out, T, Contact, (Contact - Center) * (1.0f / R), Thickness);
}

// Tests overlap at the start, then the side as an endless cylinder of radius R, then the two end
// spheres. With Start at the origin, Axis +z, Length 4, Radius 1 and Thickness 1, a sweep from
// (-5, 0, 2) along +x has J = 21, G = -5 and a discriminant of 4, so T = 3 and P = 2, a side
// contact.
bool CollisionCapsule::SweepSphere(const Vector3& S, const Vector3& D, float L, float Thickness,
                                   SweepHit& Out) const {
  const float R = Radius + Thickness;
  const Vector3 W = S - Start;
  const float C = Dot(W, Axis);
  if (C >= -R && C <= R + Length && LengthSquared(W - Axis * std::clamp(C, 0.0f, Length)) <= R * R) {
    Out.Time = 0.0f;
    return true;
  }
  const float K = Dot(D, Axis);
  // M is the squared part of D across the axis, zero when the sweep runs parallel to it.
  const float M = 1.0f - K * K;
  const float J = LengthSquared(W) - C * C - R * R;
  // When J is not positive the start lies within the endless cylinder, so only the ends can be
  // met.
  if (J > 0.0f) {
    const float G = Dot(W, D) - K * C;
    const float Discriminant = G * G - J * M;
    if (Discriminant >= 0.0f) {
      float T;
      if (Discriminant >= CollisionEpsilon) {
        T = (-G - std::sqrt(Discriminant)) / M;
        // With J positive both roots share a sign, so a negative first root means the sweep is
        // moving away from the cylinder and cannot meet the ends either.
        if (T < 0.0f) return false;
      } else {
        T = -G / M;
      }
      const Vector3 Contact = S + D * T;
      const float P = Dot(Contact - Start, Axis);
      if (P >= 0.0f && P < Length) {
        // The side is met first (the capsule lies inside its cylinder), so
        // a side contact beyond the length leaves nothing to hit.
        if (T > L) return false;
        return ReportSweepContact(Out, T, Contact, (Contact - Start - Axis * P) * (1.0f / R), Thickness);
      }
      // Also catches a sweep exactly parallel to the axis outside the cylinder: T is then 0 / 0,
      // the NaN fails both tests on P, and the sweep ends as a miss.
      if (Discriminant < CollisionEpsilon) return false;
    }
  }
  const CollisionSphere Ends[2] = {CollisionSphere(Start, Radius), CollisionSphere(GetEnd(), Radius)};
  // Start as copies of Out, because a time-zero hit writes only Time and the rest must stay the
  // caller's.
  SweepHit Hits[2] = {Out, Out};
  const bool Hit0 = Ends[0].SweepSphere(S, D, L, Thickness, Hits[0]);
  const bool Hit1 = Ends[1].SweepSphere(S, D, L, Thickness, Hits[1]);
  if (!Hit0 && !Hit1) return false;
  // The earlier end wins, and a tie goes to the one at Start.
  Out = (Hit0 && (!Hit1 || Hits[0].Time <= Hits[1].Time)) ? Hits[0] : Hits[1];
  return true;
}
