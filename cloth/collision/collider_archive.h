#pragma once
// The stored form of the cloth solver's collider data: the shape records,
// references to shared shapes (stored once, then referred to by tag), and
// the collider particle set, through a PhysicsArchive (host/physics/collision_shape.h)
// whose bytes land in one inner archive. One code path loads and saves;
// older layouts are picked by three format keys:
// - PhysicsDataVersion (asked of the physics archive): below 2 no particle
//   bounds (they are computed), 2 to 15 shape bounds refreshed, below 6 no
//   short indices, below 9 no kinematic targets, below 20 a convex's volume
//   recomputed from its hull, below 21 no extra vectors and rotations, below
//   25 boxes stored as whole box records, below 30 a capsule followed by a
//   dropped box and reference, below 31 convex planes as plane records;
// - ShapeReferenceVersion (asked of the inner archive): below 5 owned shapes
//   in the old owned form and shape-list entries storing nothing;
// - ShapeListVersion (asked of the physics archive): below 1 no shape lists.
//
// Everything read is outside input. Counts are checked before anything is
// allocated: a bulk count (boxes, faces, positions, box and plane records)
// is refused when the error flag is set, when it is negative, when it cannot
// fit in the bytes left or, with the size-limit flag, when it exceeds 16 MiB
// of elements; the array is then left as it was. An element-wise count is
// refused the same way; a negative one also empties the array. A tag is
// refused when negative or above the number of objects loaded so far; an
// unknown shape kind gives a null slot; a tag naming an object of the other
// type, or an owned object a second time, is refused. Records nest at most
// PhysicsArchive::MaxRecordDepth deep. After any refusal the error flag is
// set, nothing more is read, and the caller discards what was loaded (it is
// safe to destroy). A loaded collider set whose arrays disagree in length
// sets the error flag.
#include <cstdint>
#include <memory>

#include "cloth/collision/collision_shapes.h"
#include "core/containers/dyn_array.h"
#include "host/io/archive.h"
#include "host/physics/cloth_solver.h"
#include "host/physics/collision_shape.h"

// The shape maker of the physics archive: a default shape of every kind
// with a stored form (sphere, box, plane, capsule, convex), else null.
CollisionShape* MakeStoredCollisionShape(CollisionShapeKind Kind);

// x, y and z as three 4-byte values.
Archive& SerializeVector3(Archive& Ar, Vector3& Value);
// Rotation (four 4-byte values), translation and scale (three each, through
// SerializeInt32Triple); loading zeroes the unstored fourth lanes.
Archive& SerializeTransform(Archive& Ar, Transform& Value);

void SerializeAxisAlignedBox(PhysicsArchive& Ar, AxisAlignedBox& Box);
void SerializeAxisAlignedBoxArray(PhysicsArchive& Ar, DynArray<AxisAlignedBox>& Boxes);

// A slot that refers to a shape: an int32 present flag and an int32 tag
// through the inner archive; at the first reference to an object its
// factory byte and record follow. A shape a load creates belongs to the
// archive until an owner claims it.
struct ShapeReference {
  static void Serialize(PhysicsArchive& Ar, CollisionShape*& Slot);
  // A slot that owns its shape: loading claims the loaded shape and
  // destroys the one the slot held.
  static void SerializeOwned(PhysicsArchive& Ar, std::unique_ptr<CollisionShape>& Slot);
};

// The same for the owned records of the shape lists.
struct ParticleShapeReference {
  static void SerializeOwned(PhysicsArchive& Ar, std::unique_ptr<ParticleShape>& Slot);
};

// A present flag (always 1 when saving; 0 when loading leaves Positions as
// they are and returns false), then Positions in the bulk form.
bool SerializeParticlePositions(PhysicsArchive& Ar, DynArray<Vector3>& Positions);
// The positions, after which every array of the set takes their count.
void SerializeParticleArrays(PhysicsArchive& Ar, ParticleArrays& Particles);

// The rigid part of a collider set: particles, shapes, owned shapes,
// rotations, shape lists, bounds and short indices.
void SerializeColliderParticlesRigid(PhysicsArchive& Ar, ColliderParticles& Particles);
// The rigid part, then velocities, angular velocities, kinematic targets
// and the extra vectors and rotations.
void SerializeColliderParticles(PhysicsArchive& Ar, ColliderParticles& Particles);
