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
