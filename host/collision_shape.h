#pragma once
// The base of the cloth solver's analytic collision shapes.
//
// Every shape answers the same questions in the solver's simulation space:
// the signed distance of a point (negative inside) with the unit normal
// pointing away from the shape, a hash of its geometry, a normal refinement
// at a contact, a debug text and its local bounds. The kinds themselves
// live with the cloth collision code; the solver only calls through this
// base. Queries are pure: they neither allocate nor lock.
#include <cstdint>

#include "core/math/math_types.h"

class String;

// Min and Max corners; the empty box has Min = +largest float and Max =
// -largest float on every axis, so that adding any point sets both.
struct AxisAlignedBox {
  static constexpr float Largest = 3.4028235e38f;
  Vector3 Min{Largest, Largest, Largest};
  Vector3 Max{-Largest, -Largest, -Largest};

  bool IsEmpty() const { return Min.x > Max.x || Min.y > Max.y || Min.z > Max.z; }
  void Add(const Vector3& Point);
  void Add(const AxisAlignedBox& Other);
};

// The first point where a segment meets a shape inflated by a thickness;
// a miss is Point (0, 0, 0) with Hit false.
struct SegmentHit {
  Vector3 Point{0.0f, 0.0f, 0.0f};
  bool Hit = false;
};

// What a sphere sweep reports: Time is the distance travelled along the unit
// direction; a sweep that starts in contact reports Time 0 and leaves
// Position and Normal as they were.
struct SweepHit {
  float Time = 0.0f;
  Vector3 Position{0.0f, 0.0f, 0.0f};
  Vector3 Normal{0.0f, 0.0f, 0.0f};
  int32_t FaceIndex = -1;
};

// The kind byte. The values are part of the stored collider data.
enum class CollisionShapeKind : uint8_t {
  Sphere = 0,
  Box = 1,
  Plane = 2,
  Capsule = 3,
  Convex = 8,
  TaperedCapsule = 9,
};

class CollisionShape {
 public:
  virtual ~CollisionShape() = default;

  CollisionShapeKind GetKind() const { return Kind; }
  uint8_t GetFlags() const { return Flags; }
  void SetFlags(uint8_t Value) { Flags = Value; }
  bool HasBoundingBox() const { return HasBounds != 0; }

  virtual float SignedDistance(const Vector3& Point, Vector3& Normal) const = 0;
  virtual uint32_t GetHash() const = 0;
  // The bounds in the shape's own space; only meaningful with HasBoundingBox.
  virtual AxisAlignedBox GetLocalBounds() const { return AxisAlignedBox{}; }
  // The normal to use at a contact at Position on face FaceIndex whose
  // query gave Normal: the given normal for most kinds.
  virtual Vector3& ResolveNormal(Vector3& Out, const Vector3& Position, int32_t FaceIndex,
                                 const Vector3& Normal) const;
  float GetSignedDistance(const Vector3& Point) const {
    Vector3 Unused;
    return SignedDistance(Point, Unused);
  }
  Vector3 NormalAt(const Vector3& Point) const {
    Vector3 Normal{0.0f, 0.0f, 0.0f};
    SignedDistance(Point, Normal);
    return Normal;
  }
  bool IsWithinThickness(const Vector3& Point, float Thickness) const {
    return GetSignedDistance(Point) <= Thickness;
  }

  // The first point of the segment Start..End within Thickness of the shape.
  // Kinds without a segment rule never report a hit.
  virtual SegmentHit& IntersectSegment(SegmentHit& Out, const Vector3& Start, const Vector3& End,
                                       float Thickness) const;
  // The solver's entry to IntersectSegment: the record starts as a miss.
  SegmentHit IntersectSegmentChecked(const Vector3& Start, const Vector3& End, float Thickness) const {
    SegmentHit Out;
    return IntersectSegment(Out, Start, End, Thickness);
  }
  // Sweeps a sphere of radius Thickness from Start along the unit Direction
  // for Length; true on a contact within Length or an overlap at the start.
  // The base form takes the segment query's hit and the normal there.
  virtual bool SweepSphere(const Vector3& Start, const Vector3& Direction, float Length, float Thickness,
                           SweepHit& Out) const;

  // A debug text of the shape; the base gives its kind, flags and bounds byte.
  virtual String& ToString(String& Out) const;

 protected:
  CollisionShape(CollisionShapeKind ShapeKind, bool ShapeHasBounds)
      : Kind(ShapeKind), HasBounds(ShapeHasBounds ? 1 : 0) {}
  CollisionShape(const CollisionShape&) = default;
  CollisionShape& operator=(const CollisionShape&) = default;

 private:
  CollisionShapeKind Kind;
  uint8_t Flags = 0;
  uint8_t HasBounds;
};
