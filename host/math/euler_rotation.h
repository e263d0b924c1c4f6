#pragma once
// Three angles in degrees. The rotation they describe turns about X by Roll
// first, then about Y by Pitch, then about Z by Yaw: as a quaternion,
// Qz(Yaw) x Qy(Pitch) x Qx(Roll). Stored Pitch, Yaw, Roll (the order that
// shapes and assets keep them in), read without alignment.
#include <cstddef>

struct EulerRotation {
  float Pitch;  // about Y
  float Yaw;    // about Z
  float Roll;   // about X
};

static_assert(sizeof(EulerRotation) == 12);
static_assert(offsetof(EulerRotation, Pitch) == 0 && offsetof(EulerRotation, Yaw) == 4 &&
              offsetof(EulerRotation, Roll) == 8);
