#pragma once
// The math records shared by every area: plain data with fixed layouts. The
// kernels, the pose format and the stored formats read these fields at the
// offsets asserted below, so keep the members, their order and their types.
// Helpers over the records (inverse, determinant, conversions) live beside
// this header and take the records as arguments; the records stay plain.
#include <cstddef>
#include <cstdint>

// Two floats x, y: texture coordinates, points of 2-D shapes and other plane values.
struct Vector2 {
  float x;
  float y;
};

// Three floats x, y, z, packed (arrays of it have a 12-byte stride).
struct Vector3 {
  float x;
  float y;
  float z;
};

// Four floats x, y, z, w on a 16-byte boundary.
struct alignas(16) Vector4 {
  float x;
  float y;
  float z;
  float w;
};

// A plane: normal x, y, z and offset w; a point p lies on it when
// x*p.x + y*p.y + z*p.z == w.
struct Plane {
  float x;
  float y;
  float z;
  float w;
};

// A rotation quaternion stored x, y, z, w (w last); of unit length after
// normalisation. Only 4-byte aligned on its own: records that read it as an
// aligned group place it on a 16-byte boundary themselves.
struct Quaternion {
  float x;
  float y;
  float z;
  float w;
};

// Rotation, translation and scale, each held as four floats, 16-byte aligned.
// The fourth float of Translation and Scale is padding. Arrays of Transform
// are the pose format of the animation kernels.
struct alignas(16) Transform {
  Quaternion Rotation;
  Vector4 Translation;
  Vector4 Scale;
};

// A 4x4 float matrix stored row by row, used with row vectors: a point p goes
// to (p.x, p.y, p.z, 1) x M, so rows 0..2 hold the (scaled) axes and row 3
// the translation. M[r][c] is element 4*r + c.
struct Matrix44 {
  float M[4][4];
};

// An axis-aligned box: minimum corner, maximum corner and a valid byte
// (non-zero when the record holds a box). The three bytes after IsValid are
// padding that the kernels never touch; arrays of it have a 28-byte stride.
struct BoundsRecord {
  Vector3 Min;
  Vector3 Max;
  uint8_t IsValid;
  uint8_t Padding[3];
};

static_assert(sizeof(Vector2) == 8 && alignof(Vector2) == 4);
static_assert(sizeof(Plane) == 16 && offsetof(Plane, w) == 12);
// A colour of four floats in linear space; 1 is full intensity, values
// above 1 are allowed (brighter than white) and clamp when packed.
struct LinearColor {
  float R;
  float G;
  float B;
  float A;
};

// A colour of four bytes R, G, B, A, copied as one 32-bit value into vertex
// streams.
struct Color8 {
  uint8_t R;
  uint8_t G;
  uint8_t B;
  uint8_t A;
};

static_assert(sizeof(Vector3) == 12 && alignof(Vector3) == 4);
static_assert(offsetof(Vector3, x) == 0 && offsetof(Vector3, y) == 4 && offsetof(Vector3, z) == 8);
static_assert(sizeof(Vector4) == 16 && alignof(Vector4) == 16);
static_assert(offsetof(Vector4, z) == 8 && offsetof(Vector4, w) == 12);
static_assert(sizeof(Quaternion) == 16);
static_assert(offsetof(Quaternion, x) == 0 && offsetof(Quaternion, w) == 12);
static_assert(sizeof(Transform) == 48 && alignof(Transform) == 16);
static_assert(offsetof(Transform, Rotation) == 0 && offsetof(Transform, Translation) == 16 &&
              offsetof(Transform, Scale) == 32);
static_assert(sizeof(Matrix44) == 64);
static_assert(sizeof(BoundsRecord) == 28 && alignof(BoundsRecord) == 4);
static_assert(offsetof(BoundsRecord, Min) == 0 && offsetof(BoundsRecord, Max) == 12 &&
              offsetof(BoundsRecord, IsValid) == 24);
static_assert(sizeof(LinearColor) == 16 && offsetof(LinearColor, A) == 12);
static_assert(sizeof(Color8) == 4 && offsetof(Color8, A) == 3);
