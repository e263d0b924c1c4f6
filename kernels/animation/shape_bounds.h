#pragma once
// Shape bounds module: axis-aligned bounds of a box or capsule placed by a
// rotation (three angles), a center offset and a uniform scale factor
// relative to a base transform. Writes Min, Max and IsValid = 1 (bytes 0..24)
// of Output; the padding bytes are not touched. Base is 16-byte aligned; the
// other inputs need no alignment. Not validated: NaN and infinities pass into
// the bounds; negative capsule sizes shrink or invert them.
#include "core/math/euler_rotation.h"
#include "core/math/math_types.h"

// The capsule's segment direction in its own frame.
inline constexpr Vector3 CapsuleAxis = {0.0f, 0.0f, 1.0f};

// SizeX, SizeY, SizeZ: full edge lengths.
void ComputeBoxShapeBounds(BoundsRecord* Output, const Transform* Base, float ScaleFactor,
                           const EulerRotation* Rotation, const Vector3* Center, float SizeX, float SizeY, float SizeZ);

// Length: distance between the two sphere centers. The radius is scaled by
// ScaleFactor only, not by the base scale.
void ComputeCapsuleShapeBounds(BoundsRecord* Output, const Transform* Base, float ScaleFactor,
                               const EulerRotation* Rotation, const Vector3* Center, float Radius, float Length);
