#pragma once
// Three angles in degrees. The rotation they describe turns about X by Roll
// first, then about Y by Pitch, then about Z by Yaw: as a quaternion,
// Qz(Yaw) x Qy(Pitch) x Qx(Roll). Stored Pitch, Yaw, Roll (the order that
// shapes and assets keep them in), read without alignment.
#include <cstddef>

struct EulerRotation {
  float Pitch = 0.0f;  // about Y
  float Yaw = 0.0f;    // about Z
  float Roll = 0.0f;   // about X
};

static_assert(sizeof(EulerRotation) == 12);
static_assert(offsetof(EulerRotation, Pitch) == 0 && offsetof(EulerRotation, Yaw) == 4 &&
              offsetof(EulerRotation, Roll) == 8);
