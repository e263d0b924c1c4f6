#pragma once
// Collision particles from collision data: the batches that turn spheres,
// sphere connections, convexes and boxes into one collision particle (a
// shape and its pose relative to a bone) each, and the conversion of a
// skeleton's bone collision setups into such data.
//
// Tolerances:
// - CollisionGatherEpsilon ε1 (1e-4, the constraint rules' squared-length
//   threshold, here compared with lengths and radius differences): two
//   connected spheres nearer than it are one sphere; radii that differ by
//   less than it make a capsule, else a tapered capsule.
// - CollisionGatherPlaneEpsilon ε2 (1e-4, the rules' length threshold): a
//   convex plane whose squared normal length is not above it is degenerate.
// - CollisionCapsuleAlongZ: the rotation of a capsule connection exactly
//   along the z axis (either way): the identity, since a capsule is the same
//   turned end over end.
// - BoneCapsuleAxis (0, 0, 1): the axis of a setup's capsules in their frame.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "host/physics/cloth_solver.h"
#include "host/physics/collision_setup.h"

inline constexpr float CollisionGatherEpsilon = 1.0e-4f;
inline constexpr float CollisionGatherPlaneEpsilon = 1.0e-4f;
inline constexpr Quaternion CollisionCapsuleAlongZ{0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Vector3 BoneCapsuleAxis{0.0f, 0.0f, 1.0f};

// The arrays of the simulation that the batches fill beside the collider
// set, one element per collision particle: the bone of each particle and its
// pose relative to that bone. They are registered with the set, so they grow
// with it.
struct ColliderPlacement {
  DynArray<int32_t>& BoneIndices;
  DynArray<Transform>& LocalTransforms;
};

// BoneMap[Index], or -1 when Index is outside the map.
int32_t MapColliderBone(const DynArray<int32_t>& BoneMap, int32_t Index);

// Appends collision particles for Data to Solver in four batches (sphere
// connections, the spheres no connection uses, convexes, boxes), each asked
// of the solver with Group, and gives each its shape, bone and local pose.
// A connection naming a sphere outside Data's spheres is skipped; a convex
// with fewer than 4 points or planes, or a degenerate plane, becomes a unit
// sphere at the body's origin.
void AddCollisionShapes(ClothSolver& Solver, const ColliderPlacement& Placement, const ClothCollisionData& Data,
                        const DynArray<int32_t>& BoneMap, int32_t Group);

// The collision data of a skeleton's bone collision setups: Bones gets one
// entry per non-null setup (its bone in BoneNames, or -1 for the empty
// name and names not there) and every record carries its setup's position
// in Bones as its bone index. Capsules become two spheres and a connection
// (one sphere when their length is 0); convex faces become planes, skipping
// faces with an index outside their hull's vertices, and each convex is
// completed with its corners.
void GatherBoneCollisionData(const ClothBoneCollisionAsset& Asset, const HashMap<InternedName, int32_t>& BoneNames,
                             ClothCollisionData& Out, DynArray<int32_t>& Bones);
