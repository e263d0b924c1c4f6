#pragma once
// Three angles in degrees: Pitch turns about the Y axis, Yaw about the Z
// axis and Roll about the X axis, stored in that order and read without
// alignment (shapes and assets keep them so). The rotation's matrix rows are
//   X axis = (cp*cy, cp*sy, sp)
//   Y axis = (sr*sp*cy - cr*sy, cr*cy + sr*sp*sy, -cp*sr)
//   Z axis = (-(cr*sp*cy + sr*sy), cy*sr - cr*sp*sy, cr*cp)
// with s and c the sines and cosines of pitch (p), yaw (y) and roll (r).
// Yaw turns X toward Y; Pitch turns X toward Z and Roll turns Y toward -Z,
// the opposite sense to Yaw. With s and c now of the half angles, the
// quaternion (EulerRotationToQuaternion, the kernels' shape rotation) is
//   x = cr*sp*sy - sr*cp*cy     y = -cr*sp*cy - sr*cp*sy
//   z = cr*cp*sy - sr*sp*cy     w = cr*cp*cy + sr*sp*sy
#include <cstddef>

struct EulerRotation {
  float Pitch = 0.0f;  // about Y
  float Yaw = 0.0f;    // about Z
  float Roll = 0.0f;   // about X
};

static_assert(sizeof(EulerRotation) == 12);
static_assert(offsetof(EulerRotation, Pitch) == 0 && offsetof(EulerRotation, Yaw) == 4 &&
              offsetof(EulerRotation, Roll) == 8);
