#pragma once
// Transforms of bones and sockets: GetSkeletalTransformWorld,
// GetSkeletalTransformWorldInterpolated, GetSkeletalTransformLocal and
// GetSkeletalTransformLocalInterpolated, each with three members by where
// the bones come from.
//
// Operands: the instance handle, the bone-or-socket index, the
// interpolation factor (interpolated forms), then ten outputs
// (DecodeOutputBlock10): Position, Rotation (x, y, z, w), Velocity.
// Indices below the bone count name bones, the next SocketCount ones the
// instance's sockets; any other index (and every index without a skeleton)
// gives the point TriangleFrameFallbackVector with DefaultRotation. World
// rotations are the instance rotation times the bone rotation
// (QuaternionProduct: the bone's applied first). The interpolated forms
// renormalise the blended rotation; the plain forms write the composed
// rotation as it is. A bone that the previous pose buffer lacks takes its
// current transform as the previous one.
#include "effects/providers/mesh_sampling/mesh_frame.h"

// Animated: the pose state's bone transforms. Reference: the mesh's
// reference bones and extra bones. None: the instance has no mesh.
enum class MeshBoneSource : uint8_t { Animated, Reference, None };

template <MeshSpace Space, MeshForm Form, MeshBoneSource Bones>
void GetSkeletalTransform(const MeshProvider& Provider, VmContext& Context);
