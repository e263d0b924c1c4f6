#pragma once
// The module-wide sprite plane, the sprite vertex record and the rule that
// turns the 2-D render vertices of a sprite into vertices of a draw section.
//
// A sprite, tile or terrain point (x, y) lies at x * AxisX + y * AxisY in the
// space of the component drawing it. The plane is loaded once from the
// module's configuration section before any sprite geometry is built and is
// read without locks afterwards.
#include <cstddef>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/color_math.h"
#include "core/math/math_types.h"
#include "host/render/scene_drawing.h"

class ReflectedObject;
class ConfigStore;
class Sprite;

// Signed-byte codes of unit-range floats. A code reads back as code *
// UnpackScale; PackScale * UnpackScale == 1 (exactly, up to one rounding),
// so packing a read-back code gives the same code for all 256 codes: the
// halved value 2 * code + 0.5 always rounds to the even 2 * code.
inline constexpr float PackScale = 127.0f;
inline constexpr float UnpackScale = 1.0f / 127.0f;
inline constexpr float PackBias = 0.5f;

// The code of V: clamp(rint(2 * V * PackScale + PackBias) >> 1, -128, 127).
int8_t PackUnitFloat(float V);
inline float UnpackUnitCode(int8_t Code) { return float(int32_t(Code)) * UnpackScale; }

// Codes of V.x, V.y, V.z, then 127, into Out.
void PackUnitVector(int8_t (&Out)[4], const Vector3& V);

// The configuration section of the plane (also the module's name) and its
// two keys, read as "(X=..,Y=..,Z=..)".
inline constexpr const char16_t* SpriteModuleName = u"Sprites";
inline constexpr const char16_t* SpritePlaneAxisXKey = u"PlaneAxisX";
inline constexpr const char16_t* SpritePlaneAxisYKey = u"PlaneAxisY";

struct SpritePlane {
  Vector3 AxisX{1.0f, 0.0f, 0.0f};
  Vector3 AxisY{0.0f, 0.0f, 1.0f};
  Vector3 Normal{0.0f, -1.0f, 0.0f};  // AxisX x AxisY, not normalised
  int8_t PackedAxisX[4] = {0, 0, 0, 127};
  int8_t PackedTangentZ[4] = {0, 0, 0, 127};  // codes of -Normal

  // Reads both axes from Store's module section in the main configuration
  // file (a missing key keeps the default axis; no store: both defaults),
  // computes Normal and packs. The axes are used as read: not normalised,
  // not made orthogonal.
  static void Load(const ConfigStore* Store);
  // Load from the process's configuration store.
  static void Load();
  // Fills the packed codes from the current axes.
  static void Pack();
  // Back to the defaults (tests).
  static void Reset();

  // The plane point of (X, Y).
  Vector3 ToWorld(float X, float Y) const {
    return {AxisX.x * X + AxisY.x * Y, AxisX.y * X + AxisY.y * Y, AxisX.z * X + AxisY.z * Y};
  }
};

// The one plane of the process.
extern SpritePlane SpritePlaneState;
inline const SpritePlane& GetSpritePlane() { return SpritePlaneState; }

// The vertex of all sprite geometry and of the sprite GPU vertex streams:
// the host's dynamic-mesh vertex, so that the mesh builder takes a proxy's
// vertex list as it is.
using SpriteVertex = DynamicMeshVertex;
static_assert(sizeof(SpriteVertex) == 88);
static_assert(offsetof(SpriteVertex, Position) == 0);
static_assert(offsetof(SpriteVertex, TexCoords) == 12);
static_assert(offsetof(SpriteVertex, TangentX) == 76);
static_assert(offsetof(SpriteVertex, TangentZ) == 80);
static_assert(offsetof(SpriteVertex, Color) == 84);

// The tangent codes every sprite vertex carries: the plane's packed codes read
// back and packed again (the same codes, by the choice of the scales).
struct SpriteTangents {
  int8_t TangentX[4];
  int8_t TangentZ[4];
};
SpriteTangents GetSpriteTangents();

// Fills one vertex: position, the same (U, V) in all eight pairs, tangents
// and colour.
inline void WriteSpriteVertex(SpriteVertex& Out, const Vector3& Position, float U, float V,
                              const SpriteTangents& Tangents, Color8 Color) {
  Out.Position = Position;
  for (auto& Pair : Out.TexCoords) {
    Pair[0] = U;
    Pair[1] = V;
  }
  for (int I = 0; I < 4; ++I) {
    Out.TangentX[I] = Tangents.TangentX[I];
    Out.TangentZ[I] = Tangents.TangentZ[I];
  }
  Out.Color = Color;
}

// A 2-D render vertex: plane coordinates and texture coordinates.
struct SpriteRenderVertex {
  float X;
  float Y;
  float U;
  float V;
};

// What a proxy needs to draw one sprite.
struct SpriteDrawRecord {
  Vector3 Destination{0.0f, 0.0f, 0.0f};
  ReflectedObject* Texture = nullptr;
  InlineDynArray<ReflectedObject*, 4> AdditionalTextures;
  Color8 Color{255, 255, 255, 255};
  InlineDynArray<SpriteRenderVertex, 6> RenderVertices;

  // The record of Source's geometry: zero destination, its base and
  // additional textures, the default colour and its render vertices. A
  // null sprite leaves the record unchanged.
  void InitFromSprite(const Sprite* Source);
};

// One drawn section: material, textures and a run of vertices, three per
// triangle.
struct SpriteMeshSection {
  ReflectedObject* Material = nullptr;
  ReflectedObject* Texture = nullptr;
  InlineDynArray<ReflectedObject*, 4> AdditionalTextures;
  int32_t FirstVertex = -1;
  int32_t VertexCount = 0;

  // Appends the render vertices First .. First + Count - 1 of Record to
  // Vertices and extends the section over them. An empty section starts at
  // the array's current end and takes the record's textures (the material is
  // the caller's).
  void AppendVertices(const SpriteDrawRecord& Record, int32_t First, int32_t Count,
                      DynArray<SpriteVertex>& Vertices);
};
