#pragma once
// The spline terrain's rebuild and the routines it is made of.
//
// A rebuild (SpriteModuleComponentD::Rebuild) flattens the spline onto the
// sprite plane, cuts it into runs by the slope rules of the terrain rule
// list, places each run's caps and body sprites (body sprites picked by a
// seeded generator, then stretched to fill the run), bends every placed
// sprite along the curve into a draw section, and builds collision: one
// outline per chain of touching colliding sprites, or, for a closed and
// filled terrain, convex pieces of the filled interior thickened by the
// rules' collision offsets. The same seed, spline and rules always give
// the same terrain.
//
// Constants of the module, in world units and degrees:
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/euler_rotation.h"
#include "core/math/math_types.h"
#include "core/math/polygon2d.h"

class Sprite;
class SpriteModuleComponentD;
struct TerrainRule;

// Step between the slope samples along the spline; also the tolerance of
// the fill outline's simplification.
inline constexpr float TerrainSamplingDistance = 10.0f;
// Step between the fill outline's samples; colliding sprites whose facing
// corners are closer than its square root join one outline (squared
// distances are compared with it).
inline constexpr float TerrainFillSamplingStep = 16.0f;
// The fill collision's edge values: a rule's CollisionOffset times this.
inline constexpr float TerrainFillValueFactor = 0.5f;
// How far the fill section sits along the plane normal.
inline constexpr float TerrainFillNormalOffset = 0.1f;
// The fill's texture factor along y.
inline constexpr float TerrainFillTextureFactorY = -1.0f;
// The direction the spline frames turn into the slope direction: local -x
// is forward along the spline (the frames are turned half a turn about the
// plane normal, so that a sprite's left edge leads).
inline constexpr Vector3 TerrainForwardDirection{-1.0f, 0.0f, 0.0f};
// The fixed rotation (half a turn of pitch, about the plane normal) and
// scale every spline frame is composed with.
inline constexpr EulerRotation TerrainFrameRotation{180.0f, 0.0f, 0.0f};
inline constexpr float TerrainFrameScale = 1.0f;
// The collision pieces reach from CollisionThickness times this to
// CollisionThickness times 0.5 along the plane normal.
inline constexpr float TerrainThicknessFactor = -0.5f;
// Below the shared SmallSquaredLength a direction counts as zero.

struct PlacedSprite {
  const class Sprite* Sprite = nullptr;
  float Width = 1.0f;     // the sprite's x extent, at least 1
  float Position = 0.0f;  // distance of its centre along the spline
  float Scale = 1.0f;
  int32_t IsFiller = 0;   // body sprites, and the caps of a run without body
};

struct TerrainRun {
  float Start = 0.0f;
  float End = 0.0f;
  const TerrainRule* Rule = nullptr;
  DynArray<PlacedSprite> PlacedSprites;
};

struct TerrainRuleMeasure {
  float StartCapWidth = 0.0f;  // 0 without a cap or for a flat one
  float EndCapWidth = 0.0f;
  DynArray<const Sprite*> BodySprites;  // those of positive width
  DynArray<float> BodyWidths;
};

// The x extent (max minus min) of a sprite's render vertices; 0 for none.
float GetSpriteWidth(const Sprite* S);
// A rule's caps and body sprites with their widths (null rule: empty).
TerrainRuleMeasure MeasureTerrainRule(const TerrainRule* Rule);

// The runs of a spline of Length under the component's rules: one per
// stretch of one rule, a change shorter than twice PieceOverlap merged into
// its neighbours, every run then widened by PieceOverlap on both sides.
void BuildTerrainRuns(const SpriteModuleComponentD& Component, float Length, DynArray<TerrainRun>& Out);
// Places the caps and body sprites of every run; Seed carries from run to
// run. The body of a run fills [Start + start cap, End - end cap] exactly.
void PlaceTerrainSprites(DynArray<TerrainRun>& Runs, uint32_t& Seed);

// Simplifies a closed loop in place: points lying within Tolerance of the
// line between two kept points are removed, and, when Values holds one
// value per point, only where the values agree. Stops when a pass removes
// nothing, or at three points.
void SimplifyClosedPolyline(DynArray<Vector2>& Points, DynArray<float>& Values, float Tolerance);

// Widens a convex piece: every edge moves out and in by its value along its
// normal, and the piece becomes the hull of the moved edges.
void ThickenConvexPiece(const DynArray<Vector2>& Piece, const DynArray<float>& EdgeValues, DynArray<Vector2>& Out);
