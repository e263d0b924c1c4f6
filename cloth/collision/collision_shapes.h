#pragma once
// The analytic collision shape kinds of the cloth solver: signed distance
// with the outward normal, geometry hashes, normal queries and debug texts.
//
// Tolerances (chosen for centimetre scenes in float):
// - CollisionEpsilon (1e-8): the squared length below which a sphere or
//   capsule offset has no direction, NormalizeWithLength falls back, and the
//   box distance below which the normal snaps to the corner's signs; also
//   the positive axis threshold of SelectAxisNormal.
// - CollisionEpsilon2 (= SmallSquaredLength, 1e-8): the threshold of
//   Vector3UnitOrFallback, used by every tapered-capsule normalisation and
//   as its end-plane offset threshold.
// - CollisionNegativeAxisThreshold (-1e-8): the negative axis threshold of
//   SelectAxisNormal.
// - CollisionAcceptanceMargin (1e-4, double): added to the thickness when the
//   box and convex segment queries accept a candidate point, so that points
//   on an inflated face pass despite rounding.
// - CollisionApproachThreshold (1e-8): the plane sweep needs the sphere to
//   approach the plane at least this fast per unit of travel.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/vector_math.h"
#include "host/physics/collision_shape.h"

inline constexpr float CollisionEpsilon = 1.0e-8f;
inline constexpr float CollisionEpsilon2 = SmallSquaredLength;
inline constexpr float CollisionNegativeAxisThreshold = -1.0e-8f;
inline constexpr double CollisionAcceptanceMargin = 1.0e-4;
inline constexpr float CollisionApproachThreshold = 1.0e-8f;

// A candidate point of the box and convex segment queries: Key is its
// distance from the segment start (box) or the square of it (convex).
struct FloatKeyedRecord {
  float Key;
  Vector3 Point;
};
// Ascending by Key: an introsort with selection sort below 9 records, a
// budget of trunc(2 ln count) partitions and a stack of 31 ranges.
void SortFloatKeyedRecords(FloatKeyedRecord* Records, int32_t Count);

// Normalises V in place and returns its length; a vector whose squared
// length is below CollisionEpsilon becomes (1, 0, 0) and gives 0.
float NormalizeWithLength(Vector3& V);

// HashCombine(MemoryHash32(U), MemoryHash32(V)).
uint32_t HashVectorPair(const Vector3& U, const Vector3& V);
uint32_t HashVector(const Vector3& V);

class CollisionPlane final : public CollisionShape {
 public:
  CollisionPlane() : CollisionShape(CollisionShapeKind::Plane, false) {}
  CollisionPlane(const Vector3& PlaneOrigin, const Vector3& PlaneNormal) : CollisionPlane() {
    Origin = PlaneOrigin;
    Normal = PlaneNormal;
  }
  float SignedDistance(const Vector3& Point, Vector3& OutNormal) const override;
  SegmentHit& IntersectSegment(SegmentHit& Out, const Vector3& Start, const Vector3& End,
                               float Thickness) const override;
  bool SweepSphere(const Vector3& Start, const Vector3& Direction, float Length, float Thickness,
                   SweepHit& Out) const override;
  uint32_t GetHash() const override { return HashVectorPair(Origin, Normal); }
  String& ToString(String& Out) const override;
  // Common part, Origin, Normal.
  void SerializeReferenced(PhysicsArchive& Ar) override;

  Vector3 Origin{0.0f, 0.0f, 0.0f};
  Vector3 Normal{0.0f, 0.0f, 1.0f};  // unit
};

class CollisionSphere final : public CollisionShape {
 public:
  CollisionSphere() : CollisionShape(CollisionShapeKind::Sphere, true) {}
  CollisionSphere(const Vector3& SphereCenter, float SphereRadius) : CollisionSphere() {
    Center = SphereCenter;
    Radius = SphereRadius;
  }
  float SignedDistance(const Vector3& Point, Vector3& OutNormal) const override;
  SegmentHit& IntersectSegment(SegmentHit& Out, const Vector3& Start, const Vector3& End,
                               float Thickness) const override;
  bool SweepSphere(const Vector3& Start, const Vector3& Direction, float Length, float Thickness,
                   SweepHit& Out) const override;
  uint32_t GetHash() const override;
  AxisAlignedBox GetLocalBounds() const override;
  String& ToString(String& Out) const override;
  // Common part, Center, Radius.
  void SerializeReferenced(PhysicsArchive& Ar) override;

  Vector3 Center{0.0f, 0.0f, 0.0f};
  float Radius = 0.0f;
};

class CollisionBox final : public CollisionShape {
 public:
  CollisionBox() : CollisionShape(CollisionShapeKind::Box, true) {}
  CollisionBox(const Vector3& BoxMin, const Vector3& BoxMax) : CollisionBox() {
    Min = BoxMin;
    Max = BoxMax;
  }
  float SignedDistance(const Vector3& Point, Vector3& OutNormal) const override;
  SegmentHit& IntersectSegment(SegmentHit& Out, const Vector3& Start, const Vector3& End,
                               float Thickness) const override;
  uint32_t GetHash() const override { return HashVectorPair(Min, Max); }
  AxisAlignedBox GetLocalBounds() const override { return {Min, Max}; }
  // The box's contact normal: the face axis facing Direction whose face
  // plane key (the position along it, negated for the lower face) is least.
  Vector3& ResolveNormal(Vector3& Out, const Vector3& Position, int32_t FaceIndex,
                         const Vector3& Direction) const override {
    return SelectAxisNormal(Out, Position, FaceIndex, Direction);
  }
  static Vector3& SelectAxisNormal(Vector3& Out, const Vector3& Position, int32_t FaceIndex,
                                   const Vector3& Direction);
  // Common part, Min, Max.
  void SerializeReferenced(PhysicsArchive& Ar) override;

  Vector3 Min{0.0f, 0.0f, 0.0f};
  Vector3 Max{0.0f, 0.0f, 0.0f};
};

class CollisionCapsule final : public CollisionShape {
 public:
  CollisionCapsule() : CollisionShape(CollisionShapeKind::Capsule, true) {}
  // The capsule around the segment A..B.
  static CollisionCapsule FromSegment(const Vector3& A, const Vector3& B, float CapsuleRadius);
  float SignedDistance(const Vector3& Point, Vector3& OutNormal) const override;
  bool SweepSphere(const Vector3& Start, const Vector3& Direction, float Length, float Thickness,
                   SweepHit& Out) const override;
  uint32_t GetHash() const override;
  AxisAlignedBox GetLocalBounds() const override;
  Vector3 GetEnd() const { return Start + Axis * Length; }
  // Common part, Start, Axis, Length, Radius; data older than
  // PhysicsDataVersion 30 follows with a box and (from ShapeReferenceVersion
  // 5) a shape reference, both read and dropped.
  void SerializeReferenced(PhysicsArchive& Ar) override;

  Vector3 Start{0.0f, 0.0f, 0.0f};
  Vector3 Axis{0.0f, 0.0f, 1.0f};  // unit
  float Length = 0.0f;
  float Radius = 0.0f;
};

// A cone frustum with flat discs at its ends: Cap1 and Cap2 are the end
// planes, each Origin the centre of its disc and each Normal the unit axis
// towards the other end.
class CollisionTaperedCapsule final : public CollisionShape {
 public:
  CollisionTaperedCapsule() : CollisionShape(CollisionShapeKind::TaperedCapsule, true) {}
  static CollisionTaperedCapsule FromEnds(const Vector3& End1, const Vector3& End2, float EndRadius1,
                                          float EndRadius2);
  float SignedDistance(const Vector3& Point, Vector3& OutNormal) const override;
  uint32_t GetHash() const override;
  AxisAlignedBox GetLocalBounds() const override;
  String& ToString(String& Out) const override;

  CollisionPlane Cap1;
  CollisionPlane Cap2;
  float Height = 0.0f;
  float Radius1 = 0.0f;
  float Radius2 = 0.0f;
  // Kept from construction: the box of the two end centres grown by the
  // larger radius on every axis (empty until FromEnds makes the shape).
  AxisAlignedBox Bounds;
};

struct ConvexFace {
  Vector3 Point;
  Vector3 Normal;  // unit, outward
};

class CollisionConvex final : public CollisionShape {
 public:
  CollisionConvex() : CollisionShape(CollisionShapeKind::Convex, true) {}
  float SignedDistance(const Vector3& Point, Vector3& OutNormal) const override;
  SegmentHit& IntersectSegment(SegmentHit& Out, const Vector3& Start, const Vector3& End,
                               float Thickness) const override;
  uint32_t GetHash() const override;
  AxisAlignedBox GetLocalBounds() const override { return LocalBounds; }
  String& ToString(String& Out) const override;
  // Sweeps through the convex sphere cast (convex_cast.h).
  bool SweepSphere(const Vector3& Start, const Vector3& Direction, float Length, float Thickness,
                   SweepHit& Out) const override;
  // The surface particle farthest along Direction (the earliest on ties),
  // moved by Inflation along the normalised Direction; (0, 0, 0) without
  // particles.
  Vector3& Support(Vector3& Out, const Vector3& Direction, float Inflation) const;
  // Face -1 (no face), or any index outside Planes, gives (0, 0, 1).
  Vector3& GetFaceNormal(Vector3& Out, int32_t FaceIndex) const;
  // Common part, Planes, SurfaceParticles, LocalBounds, Volume and
  // CenterOfMass, with the older layouts of PhysicsDataVersion 20 and 31.
  void SerializeReferenced(PhysicsArchive& Ar) override;
  // The volume and centre of mass of the closed triangle surface Faces
  // (three indices into Points each, wound outwards); faces naming a point
  // outside Points are skipped; a surface without volume gives volume 0 and
  // the mean of the points.
  static void ComputeVolumeAndCenter(const DynArray<Vector3>& Points, const DynArray<DynArray<int32_t>>& Faces,
                                     float& OutVolume, Vector3& OutCenter);

  DynArray<ConvexFace> Planes;
  DynArray<Vector3> SurfaceParticles;
  AxisAlignedBox LocalBounds;
  float Volume = 0.0f;
  Vector3 CenterOfMass{0.0f, 0.0f, 0.0f};
};
