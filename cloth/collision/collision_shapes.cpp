/*
 * Computes signed distances, bounds, hashes and text for the collision shape kinds. Distances are
 * negative inside, and the normal handed back with them points outwards. Spheres and capsules
 * reduce the point to an offset from a core point and share one helper, while tapered capsules use
 * a disc helper beyond their flat caps. The factories for capsules and tapered capsules normalise
 * their axis once, and the distance code relies on that unit length.
 */
#include "cloth/collision/collision_shapes.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/containers/hashing.h"
#include "core/containers/string.h"
#include "host/text/text.h"

namespace {

// Hashing the bit pattern means that 0 and -0 count as different values.
uint32_t FloatBits(float Value) { return std::bit_cast<uint32_t>(Value); }

float SignOf(float Value) { return Value > 0.0f ? 1.0f : (Value < 0.0f ? -1.0f : 0.0f); }

// The distance from Point to the rim of the disc at Origin with Radius when
// its in-plane offset Radial is longer than Radius, else to the flat face
// (Offset is the signed height along the inward Normal).
float DistanceToDisc(const Vector3& Point, const CollisionPlane& Cap, float Radius, const Vector3& Radial,
                     float Offset, Vector3& OutNormal) {
  // Beyond the disc's edge the rim is the closest part. With Radius 1, Radial (3, 0, 0) and Offset
  // -4 the distance is the root of 2 * 2 + 4 * 4, about 4.47; directly over the face it would be
  // 4.
  if (std::sqrt(LengthSquared(Radial)) > Radius) {
    const Vector3 Rim = Cap.Origin + Vector3UnitOrFallback(Radial) * Radius;
    const Vector3 ToPoint = Point - Rim;
    OutNormal = Vector3UnitOrFallback(ToPoint);
    return std::sqrt(LengthSquared(ToPoint));
  }
  OutNormal = -Cap.Normal;
  return -Offset;
}

// The signed distance to a ball of Radius around Center given the offset
// V of the point from it.
float DistanceFromCore(const Vector3& V, float Radius, Vector3& OutNormal) {
  const float S = LengthSquared(V);
  if (S >= CollisionEpsilon) {
    const float Length = std::sqrt(S);
    OutNormal = V * (1.0f / Length);
    return Length - Radius;
  }
  // At the centre no direction stands out, so +x is a fixed choice that keeps the normal a unit
  // vector.
  OutNormal = {1.0f, 0.0f, 0.0f};
  return -Radius;
}

AxisAlignedBox BallBounds(const Vector3& Center, float Radius) {
  return {Center - Vector3{Radius, Radius, Radius}, Center + Vector3{Radius, Radius, Radius}};
}

}  // namespace

// The threshold applies to the squared length. A vector below it becomes +x with a returned length
// of 0, so callers still get a usable axis and can recognise the degenerate case by the zero.
float NormalizeWithLength(Vector3& V) {
  const float S = LengthSquared(V);
  if (S < CollisionEpsilon) {
    V = {1.0f, 0.0f, 0.0f};
    return 0.0f;
  }
  const float Length = std::sqrt(S);
  V = V * (1.0f / Length);
  return Length;
}

uint32_t HashVector(const Vector3& V) { return MemoryHash32(&V, sizeof(Vector3), 0); }

uint32_t HashVectorPair(const Vector3& U, const Vector3& V) { return HashCombine(HashVector(U), HashVector(V)); }

// ---- Plane

float CollisionPlane::SignedDistance(const Vector3& Point, Vector3& OutNormal) const {
  // Positive on the side Normal points to; a true distance only while Normal has unit length.
  OutNormal = Normal;
  return Dot(Point - Origin, Normal);
}

String& CollisionPlane::ToString(String& Out) const {
  return FormatString(Out, u"Origin (%f, %f, %f) Normal (%f, %f, %f)", double(Origin.x), double(Origin.y),
                      double(Origin.z), double(Normal.x), double(Normal.y), double(Normal.z));
}

// ---- Sphere

float CollisionSphere::SignedDistance(const Vector3& Point, Vector3& OutNormal) const {
  return DistanceFromCore(Point - Center, Radius, OutNormal);
}

uint32_t CollisionSphere::GetHash() const { return HashCombine(HashVector(Center), FloatBits(Radius)); }

AxisAlignedBox CollisionSphere::GetLocalBounds() const { return BallBounds(Center, Radius); }

String& CollisionSphere::ToString(String& Out) const {
  return FormatString(Out, u"Center (%f, %f, %f) Radius %f", double(Center.x), double(Center.y), double(Center.z),
                      double(Radius));
}

// ---- Box

float CollisionBox::SignedDistance(const Vector3& Point, Vector3& OutNormal) const {
  const float P[3] = {Point.x, Point.y, Point.z};
  const float Lo[3] = {Min.x, Min.y, Min.z};
  const float Hi[3] = {Max.x, Max.y, Max.z};
  const bool Inside = Lo[0] <= P[0] && P[0] <= Hi[0] && Lo[1] <= P[1] && P[1] <= Hi[1] && Lo[2] <= P[2] &&
                      P[2] <= Hi[2];
  if (Inside) {
    int32_t Best = 0;
    // Inside, each axis gives a value of zero or less for its nearer face, and the greatest of
    // them belongs to the closest face. In a box from 0 to 10 on each axis, the point (1, 5, 5)
    // gives -1, -5 and -5, so the result is -1 with the normal -x.
    float BestDepth = std::max(Lo[0] - P[0], P[0] - Hi[0]);
    for (int32_t Axis = 1; Axis < 3; ++Axis) {
      const float Depth = std::max(Lo[Axis] - P[Axis], P[Axis] - Hi[Axis]);
      if (Depth >= BestDepth) {  // ties go to the later axis
        BestDepth = Depth;
        Best = Axis;
      }
    }
    float N[3] = {0.0f, 0.0f, 0.0f};
    // Halfway between two faces the lower one wins.
    N[Best] = (Lo[Best] - P[Best]) >= (P[Best] - Hi[Best]) ? -1.0f : 1.0f;
    OutNormal = {N[0], N[1], N[2]};
    return BestDepth;
  }
  float V[3];
  for (int32_t Axis = 0; Axis < 3; ++Axis) {
    // Offset from the closest point of the box, zero on an axis where the point is within range.
    // For a box from -1 to 1 and the point (4, 5, 0) this is (3, 4, 0), a distance of 5.
    V[Axis] = P[Axis] > Hi[Axis] ? P[Axis] - Hi[Axis] : (P[Axis] < Lo[Axis] ? P[Axis] - Lo[Axis] : 0.0f);
  }
  Vector3 Normal{V[0], V[1], V[2]};
  const float Distance = NormalizeWithLength(Normal);
  if (Distance < CollisionEpsilon) {
    Normal = {SignOf(Normal.x), SignOf(Normal.y), SignOf(Normal.z)};
    const float S = LengthSquared(Normal);
    if (S > CollisionEpsilon2) Normal = Normal * ReciprocalSqrt(S);
  }
  OutNormal = Normal;
  return Distance;
}

// Among the axes where Direction is clearly positive or negative, picks the signed one along which
// Position reaches least far. If all three components of Direction are clearly positive, Position
// (2, 1, 3) gives keys 2, 1 and 3 and the result +y. The unnamed index is ignored.
Vector3& CollisionBox::SelectAxisNormal(Vector3& Out, const Vector3& Position, int32_t, const Vector3& Direction) {
  const float P[3] = {Position.x, Position.y, Position.z};
  const float N[3] = {Direction.x, Direction.y, Direction.z};
  Vector3 Result = Direction;
  float BestKey = AxisAlignedBox::Largest;
  for (int32_t Axis = 0; Axis < 3; ++Axis) {
    float Sign = 0.0f;
    if (N[Axis] > CollisionEpsilon) {
      Sign = 1.0f;
    } else if (N[Axis] < CollisionNegativeAxisThreshold) {
      Sign = -1.0f;
    } else {
      continue;
    }
    const float Key = Sign * P[Axis];
    // A strict comparison, so ties keep the earlier axis.
    if (Key < BestKey) {
      BestKey = Key;
      float Unit[3] = {0.0f, 0.0f, 0.0f};
      Unit[Axis] = Sign;
      Result = {Unit[0], Unit[1], Unit[2]};
    }
  }
  // Written last, so Out may be the same object as Position or Direction. When no axis qualifies
  // it receives Direction itself.
  return Out = Result;
}

// ---- Capsule

CollisionCapsule CollisionCapsule::FromSegment(const Vector3& A, const Vector3& B, float CapsuleRadius) {
  // Ends that nearly coincide give Length 0 and the axis +x, which the distance code then treats
  // as a sphere around A.
  CollisionCapsule Capsule;
  Capsule.Start = A;
  Vector3 Axis = B - A;
  Capsule.Length = NormalizeWithLength(Axis);
  Capsule.Axis = Axis;
  Capsule.Radius = CapsuleRadius;
  return Capsule;
}

float CollisionCapsule::SignedDistance(const Vector3& Point, Vector3& OutNormal) const {
  // Clamping finds the closest point of the core segment. For a capsule from the origin along +z
  // with Length 4 and Radius 1, the point (3, 0, 6) clamps to T = 4, leaving the offset (3, 0, 2)
  // and a distance of about 2.61.
  const float T = std::clamp(Dot(Point - Start, Axis), 0.0f, Length);
  return DistanceFromCore(Point - (Start + Axis * T), Radius, OutNormal);
}

uint32_t CollisionCapsule::GetHash() const {
  uint32_t Hash = HashVectorPair(Start, Axis);
  Hash = HashCombine(Hash, FloatBits(Length));
  return HashCombine(Hash, FloatBits(Radius));
}

AxisAlignedBox CollisionCapsule::GetLocalBounds() const {
  AxisAlignedBox Bounds = BallBounds(Start, Radius);
  Bounds.Add(BallBounds(GetEnd(), Radius));
  return Bounds;
}

// ---- Tapered capsule

CollisionTaperedCapsule CollisionTaperedCapsule::FromEnds(const Vector3& End1, const Vector3& End2, float EndRadius1,
                                                          float EndRadius2) {
  CollisionTaperedCapsule Shape;
  Vector3 Axis = End2 - End1;
  Shape.Height = NormalizeWithLength(Axis);
  // Both cap normals point inwards, towards each other. SignedDistance depends on this: a height
  // below zero means beyond that cap.
  Shape.Cap1 = CollisionPlane(End1, Axis);
  Shape.Cap2 = CollisionPlane(End2, -Axis);
  Shape.Radius1 = EndRadius1;
  Shape.Radius2 = EndRadius2;
  const float Larger = std::max(EndRadius1, EndRadius2);
  const Vector3 Grow{Larger, Larger, Larger};
  Shape.Bounds.Add(End1);
  Shape.Bounds.Add(End2);
  // Grown by the larger radius at both ends, so the box is roomier than needed around the thinner
  // one.
  Shape.Bounds = {Shape.Bounds.Min - Grow, Shape.Bounds.Max + Grow};
  return Shape;
}

float CollisionTaperedCapsule::SignedDistance(const Vector3& Point, Vector3& OutNormal) const {
  const float O = Dot(Point - Cap1.Origin, Cap1.Normal);
  const Vector3 Radial = Point - (Cap1.Origin + Cap1.Normal * O);
  if (O < CollisionEpsilon2) return DistanceToDisc(Point, Cap1, Radius1, Radial, O, OutNormal);
  const float E = Dot(Point - Cap2.Origin, Cap2.Normal);
  if (E < CollisionEpsilon2) {
    const Vector3 Radial2 = Point - (Cap2.Origin + Cap2.Normal * E);
    return DistanceToDisc(Point, Cap2, Radius2, Radial2, E, OutNormal);
  }
  // Reached only when both cap heights are at least CollisionEpsilon2, so points beyond either cap
  // never get to this division.
  const float Fraction = O / Height;
  // The radius is blended along the axis and the distance taken straight across it. With Height
  // 10, radii 1 and 3, and a point halfway along at 4 from the axis, the radius is 2 and the
  // distance 2.
  float Distance = std::sqrt(LengthSquared(Radial)) - ((1.0f - Fraction) * Radius1 + Fraction * Radius2);
  const float NearerEnd = std::min(E, O);
  // Inside, a cap may be closer than the side. In the same shape, a point on the axis 0.5 above
  // Cap1 is 1.1 from the side, so the result becomes -0.5 with the normal facing out of Cap1.
  if (Distance < 0.0f && NearerEnd < -Distance) {
    Distance = -NearerEnd;
    OutNormal = O >= E ? -Cap2.Normal : -Cap1.Normal;
  } else {
    OutNormal = Vector3UnitOrFallback(Radial);
  }
  return Distance;
}

uint32_t CollisionTaperedCapsule::GetHash() const {
  uint32_t Hash = HashCombine(HashVectorPair(Cap1.Origin, Cap1.Normal), HashVectorPair(Cap2.Origin, Cap2.Normal));
  Hash = HashCombine(Hash, FloatBits(Height));
  Hash = HashCombine(Hash, FloatBits(Radius1));
  return HashCombine(Hash, FloatBits(Radius2));
}

AxisAlignedBox CollisionTaperedCapsule::GetLocalBounds() const { return Bounds; }

String& CollisionTaperedCapsule::ToString(String& Out) const { return Out = u"TaperedCapsule"; }

// ---- Convex

float CollisionConvex::SignedDistance(const Vector3& Point, Vector3& OutNormal) const {
  // Without planes the point counts as infinitely far, and OutNormal is left as it was.
  if (Planes.IsEmpty()) return AxisAlignedBox::Largest;
  float Best = -AxisAlignedBox::Largest;
  int32_t BestPlane = -1;
  for (int32_t I = 0; I < Planes.GetCount(); ++I) {
    const float Distance = Dot(Point - Planes[I].Point, Planes[I].Normal);
    // The greatest plane distance decides. Testing BestPlane as well makes the first plane always
    // be taken, so the index below is valid even if the distances are NaN.
    if (Distance > Best || BestPlane < 0) {  // ties keep the earlier plane
      Best = Distance;
      BestPlane = I;
    }
  }
  OutNormal = Planes[BestPlane].Normal;
  return Best;
}

uint32_t CollisionConvex::GetHash() const {
  uint32_t Hash = HashVectorPair(LocalBounds.Min, LocalBounds.Max);
  // The chain starts from the first particle, which an empty array does not have.
  if (!SurfaceParticles.IsEmpty()) {
    uint32_t Chain = HashVector(SurfaceParticles[0]);
    for (int32_t I = 1; I < SurfaceParticles.GetCount(); ++I) Chain = HashCombine(Chain, HashVector(SurfaceParticles[I]));
    Hash = HashCombine(Hash, Chain);
  }
  for (const ConvexFace& Face : Planes) Hash = HashCombine(Hash, HashVectorPair(Face.Point, Face.Normal));
  return Hash;
}

String& CollisionConvex::ToString(String& Out) const {
  return FormatString(Out, u"Planes %d Vertices %d", Planes.GetCount(), SurfaceParticles.GetCount());
}

Vector3& CollisionConvex::GetFaceNormal(Vector3& Out, int32_t FaceIndex) const {
  // Covers the -1 that sphere sweeps report as their face index.
  if (!Planes.IsValidIndex(FaceIndex)) return Out = Vector3{0.0f, 0.0f, 1.0f};
  return Out = Planes[FaceIndex].Normal;
}

void CollisionConvex::ComputeVolumeAndCenter(const DynArray<Vector3>& Points, const DynArray<DynArray<int32_t>>& Faces,
                                             float& OutVolume, Vector3& OutCenter) {
  // Signed volumes of the tetrahedra from the first point to each face, in
  // double: their sum is the volume, their weighted centroids the centre.
  double Volume = 0.0, Center[3] = {0.0, 0.0, 0.0};
  const int32_t Count = Points.GetCount();
  if (Count > 0) {
    // Measuring from a point of the hull itself keeps the numbers small when the hull is far from
    // the origin, and faces touching that point add nothing.
    const Vector3 O = Points[0];
    for (const DynArray<int32_t>& Face : Faces) {
      if (Face.GetCount() != 3) continue;
      bool Inside = true;
      for (const int32_t Index : Face) Inside = Inside && Index >= 0 && Index < Count;
      if (!Inside) continue;
      const Vector3 A = Points[Face[0]] - O, B = Points[Face[1]] - O, C = Points[Face[2]] - O;
      // The sign follows the face's winding. A face (1, 0, 0), (0, 1, 0), (0, 0, 1) seen from a
      // first point at the origin adds 1/6.
      const double V = double(Dot(A, Cross(B, C))) / 6.0;
      Volume += V;
      // A tetrahedron's centroid is the mean of its four corners; the fourth is O, which is zero
      // in these offsets. The example above gives 0.25 on each axis.
      Center[0] += V * (double(A.x) + B.x + C.x) / 4.0;
      Center[1] += V * (double(A.y) + B.y + C.y) / 4.0;
      Center[2] += V * (double(A.z) + B.z + C.z) / 4.0;
    }
    // A flat or open set of faces can sum to zero, and bad input to NaN; both fall through to a
    // volume of 0 and the plain average of the points.
    if (Volume != 0.0 && std::isfinite(Volume)) {
      OutVolume = float(Volume);
      OutCenter = O + Vector3{float(Center[0] / Volume), float(Center[1] / Volume), float(Center[2] / Volume)};
      return;
    }
  }
  OutVolume = 0.0f;
  Vector3 Sum{0.0f, 0.0f, 0.0f};
  for (const Vector3& P : Points) Sum = Sum + P;
  OutCenter = Count > 0 ? Sum * (1.0f / float(Count)) : Vector3{0.0f, 0.0f, 0.0f};
}
