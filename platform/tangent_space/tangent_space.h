#pragma once
// Per-corner tangent generation behind a callback interface.
//
// This layer stands in for a published tangent-space generator that has no
// system package here: the caller fills the same kind of callback table and
// calls one default entry, so that generator could replace this layer
// without a change to the caller. It follows the standard method, not that
// generator's exact numbers:
// - a face of n corners is split into the triangles (0, i, i + 1), so a quad
//   gives (0, 1, 2) and (0, 2, 3);
// - each triangle's tangent and bitangent are solved from its position and
//   texture-coordinate differences; a triangle whose texture-coordinate
//   determinant is zero contributes no tangent;
// - each contribution to a corner is weighted by the triangle's angle there;
// - corners with equal position, normal, texture coordinate and handedness
//   accumulate together (a mirrored texture seam stays split);
// - the sum is made orthogonal to the corner normal and normalised; when it
//   vanishes a unit vector perpendicular to the normal is used;
// - the sign is +1 when (N x T) . B >= 0, else -1.
// A caller may also number its corners (GetCornerKey, may be null): corners
// given one number are expected to hold equal values, so the generator
// groups them by number and compares values only against the first corner
// of each number, instead of looking every corner up by its values. The
// numbers are a hint: a corner whose values differ from its number's first
// corner is grouped by its values, so the tangents are the same with or
// without numbers.
// Each thread keeps the generator's working arrays between calls, so
// repeated generations of similar size allocate nothing; a generation
// started from inside a callback works in arrays of its own.
#include <cstdint>

struct TangentSpaceContext;

// The callbacks, in the order the generator uses them. Face and corner
// numbers are the generator's own (0-based).
struct TangentSpaceCallbacks {
  int32_t (*GetFaceCount)(const TangentSpaceContext* Context);
  int32_t (*GetFaceCornerCount)(const TangentSpaceContext* Context, int32_t Face);
  void (*GetPosition)(const TangentSpaceContext* Context, float Out[3], int32_t Face, int32_t Corner);
  void (*GetNormal)(const TangentSpaceContext* Context, float Out[3], int32_t Face, int32_t Corner);
  void (*GetTextureCoordinate)(const TangentSpaceContext* Context, float Out[2], int32_t Face, int32_t Corner);
  // Receives the unit tangent and the bitangent sign of one corner.
  void (*SetTangent)(const TangentSpaceContext* Context, const float Tangent[3], float Sign, int32_t Face,
                     int32_t Corner);
  // Optional: the corner's number, 0 or more (a negative number gives no
  // hint). Numbers are best kept dense: far above the corner count they
  // are not used.
  int32_t (*GetCornerKey)(const TangentSpaceContext* Context, int32_t Face, int32_t Corner);
};

struct TangentSpaceContext {
  const TangentSpaceCallbacks* Callbacks;
  void* UserData;
};

// Generates and hands out the tangent of every corner of every face with 3
// or more corners (faces with fewer are skipped). False when the context
// lacks a callback.
bool GenerateTangentSpaceDefault(const TangentSpaceContext* Context);

// The same generation for a mesh whose corners are given once each: faces
// name their corners by index into a table of corner values. Equal values
// at different indices still accumulate together, and the tangents are the
// ones the callback entry gives for faces whose corners hold the indexed
// values, bit for bit; a caller whose corners repeat saves the callbacks
// and the comparisons of every repeat.
struct TangentSpaceCorner {
  float Values[8];  // position (3), normal (3), texture coordinate (2)
};
struct TangentSpaceResult {
  float Tangent[3];  // unit
  float Sign;        // bitangent sign, +1 or -1
};
struct TangentSpaceIndexedMesh {
  const TangentSpaceCorner* Corners;
  int32_t CornerCount;
  const int32_t* FaceCorners;  // CornersPerFace indices into Corners per face
  int32_t FaceCount;
  int32_t CornersPerFace;     // 3 or more
  TangentSpaceResult* Results;  // out: one per face corner, in face order
};
// False, writing nothing, when the mesh is null or inconsistent (a missing
// array, fewer than 3 corners a face, an index outside the table).
bool GenerateTangentSpaceIndexed(const TangentSpaceIndexedMesh* Mesh);

// The widest lanes the indexed entry may work in: 16 (AVX-512 bodies), 8
// (AVX2 bodies), each taken where the processor has them, or 4 (SSE); a
// Widest below 8 gives 4, one from 8 to 15 gives 8. Returns the previous
// limit. The tangents are the same bits at every width; tests and
// benchmarks use it to compare the bodies.
int32_t LimitTangentSpaceLanes(int32_t Widest);

// A face-count callback answer for meshes of quads only.
int32_t ReturnFour(const TangentSpaceContext* Context, int32_t Face);
