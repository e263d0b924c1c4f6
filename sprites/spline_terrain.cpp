/*
 * Turns a spline into sprite geometry and collision hulls. Rebuild drives it: the spline is
 * flattened onto the sprite plane, cut into runs by heading angle, the runs are filled with caps
 * and body sprites, and those are bent along the curve into draw sections. Collision comes either
 * from strips along the placed sprites or, for a closed filled loop, from the thickened convex
 * pieces of the interior. GetTransformAtDistance is the shared bridge from a distance along the
 * spline to a frame. The steps depend on their order, since each reads what the one before left in
 * the runs, the draw sections or the collision setup.
 */
#include "sprites/spline_terrain.h"

#include <algorithm>
#include <cmath>

#include "core/math/color_math.h"
#include "core/math/matrix_math.h"
#include "core/math/quaternion_math.h"
#include "core/math/scalar_math.h"
#include "core/math/transform_math.h"
#include "core/math/vector_math.h"
#include "core/sorting.h"
#include "host/physics/collision_setup.h"
#include "host/curves/curve.h"
#include "sprites/sprite_components.h"
#include "sprites/sprite_render_proxies.h"

namespace {

// Edge end points of the fill collision match outline edges within this.
constexpr float EdgeMatchTolerance = 0.01f;

// A unit vector, the zero vector when too short.
Vector3 UnitOrZero(const Vector3& V) {
  // The guard also keeps the division from blowing up: a NaN length fails the comparison and gives
  // the zero vector.
  const float Squared = LengthSquared(V);
  return Squared > SmallSquaredLength ? V * (1.0f / std::sqrt(Squared)) : Vector3{0, 0, 0};
}

// Squared distance of P from the line through A and B (from A when they
// coincide).
float LineDistanceSquared(const Vector2& P, const Vector2& A, const Vector2& B) {
  const float DX = B.x - A.x, DY = B.y - A.y;
  const float Length = DX * DX + DY * DY;
  const float PX = P.x - A.x, PY = P.y - A.y;
  if (!(Length > 0.0f)) return PX * PX + PY * PY;
  // The cross product is the distance times the length of AB, so squaring it and dividing by the
  // squared length needs no root. For A (0,0), B (4,0) and P (2,3), C is -12 and the result 144 /
  // 16 = 9.
  const float C = PX * DY - PY * DX;
  return C * C / Length;
}

// A unit vector, the zero vector when too short.
Vector2 UnitOrZero(const Vector2& V) {
  const float Squared = V.x * V.x + V.y * V.y;
  return Squared > SmallSquaredLength ? Vector2{V.x / std::sqrt(Squared), V.y / std::sqrt(Squared)}
                                             : Vector2{0, 0};
}

// Compared per axis, so the accepted area around a point is a square, not a circle.
bool Near2(const Vector2& A, const Vector2& B) {
  return std::fabs(A.x - B.x) <= EdgeMatchTolerance && std::fabs(A.y - B.y) <= EdgeMatchTolerance;
}

}  // namespace

// ---------------------------------------------------------------------------
// Measures, runs and placement

float GetSpriteWidth(const Sprite* S) {
  // Width is the extent of the render vertices along X. A missing sprite and one without vertices
  // both measure 0, which the placement code takes as nothing to place.
  if (!S || S->RenderVertices.IsEmpty()) return 0.0f;
  float Min = S->RenderVertices[0].X, Max = Min;
  for (const StoredRenderVertex& V : S->RenderVertices) {
    Min = std::min(Min, V.X);
    Max = std::max(Max, V.X);
  }
  return Max - Min;
}

// BodySprites and BodyWidths are filled in step, so one index serves both. Skipped sprites leave
// no hole, which means these indices can differ from those in the rule's own list.
TerrainRuleMeasure MeasureTerrainRule(const TerrainRule* Rule) {
  TerrainRuleMeasure Out;
  if (!Rule) return Out;
  Out.StartCapWidth = GetSpriteWidth(Rule->StartCap);
  Out.EndCapWidth = GetSpriteWidth(Rule->EndCap);
  for (const Sprite* Body : Rule->BodySprites) {
    const float Width = GetSpriteWidth(Body);
    // A body sprite without width could never fill the room.
    if (!(Width > 0.0f)) continue;
    Out.BodySprites.Add(Body);
    Out.BodyWidths.Add(Width);
  }
  return Out;
}

// Walks the spline in fixed steps and starts a new run where the matching rule changes.
// TerrainRuleList must be set; Rebuild checks it first. The runs keep pointers into the rule
// array, so that array must not be resized while they are in use. With no rules, or a Length of 0,
// one run without a rule remains.
void BuildTerrainRuns(const SpriteModuleComponentD& Component, float Length, DynArray<TerrainRun>& Out) {
  Out.Reset();
  Out.AddDefaulted();
  Out[0].Start = 0.0f;
  Out[0].End = Length;
  const DynArray<TerrainRule>& Rules = Component.TerrainRuleList->Rules;
  const SpritePlane& Plane = GetSpritePlane();
  const float Overlap = Component.PieceOverlap;
  for (float S = 0.0f; S < Length; S += TerrainSamplingDistance) {
    Transform T;
    Component.GetTransformAtDistance(T, S);
    const Vector3 D = QuaternionRotateVector(T.Rotation, TerrainForwardDirection);
    // The heading is measured from the plane's AxisX towards AxisY. A raw result of -45 degrees
    // becomes 315 below.
    float Angle = RadiansToDegrees(std::atan2(Dot(D, Plane.AxisY), Dot(D, Plane.AxisX)));
    // atan2 gives [-180, 180], so the sum is positive and the remainder in [0, 360).
    Angle = std::fmod(Angle + 360.0f, 360.0f);
    const TerrainRule* Rule = nullptr;
    // Searched from the back, so where ranges overlap the later rule wins. MinAngle is included
    // and MaxAngle is not, letting neighbouring ranges share a border. Angles lie in [0, 360), so
    // a rule from 330 to 30 matches nothing; a range across 0 needs two rules.
    for (int32_t R = Rules.GetCount() - 1; R >= 0 && !Rule; --R)
      if (Rules[R].MinAngle <= Angle && Angle < Rules[R].MaxAngle) Rule = &Rules[R];
    // An angle outside all ranges falls back to the first rule, so a gap in the ranges leaves no
    // stretch without a rule.
    if (!Rule && !Rules.IsEmpty()) Rule = &Rules[0];
    TerrainRun& Last = Out.Last();
    if (Rule == Last.Rule) continue;
    // Only the run made before the loop can still lack a rule here: the first sample fills it in
    // instead of splitting.
    if (!Last.Rule) {
      Last.Rule = Rule;
      continue;
    }
    Last.End = S;
    // A run shorter than two overlaps is dropped. With an overlap of 5, a run from 40 to 48 goes,
    // as 48 < 50. Last must not be used after this line, because the array changes.
    if (S < Last.Start + 2.0f * Overlap) Out.RemoveAt(Out.GetCount() - 1);
    TerrainRun& Next = Out[Out.AddDefaulted()];
    Next.Start = S;
    Next.End = Length;
    Next.Rule = Rule;
  }
  // Widened only after all splits are known, since the length test above works on the bare
  // borders. With an overlap of 5, a split at 40 on a length of 100 gives -5 to 45 and 35 to 105.
  // Distances outside the spline are clamped later by GetTransformAtDistance.
  for (TerrainRun& Run : Out) {
    Run.Start -= Overlap;
    Run.End += Overlap;
  }
}

// Fills each run from start to end: start cap, body sprites, end cap. Seed is carried from run to
// run, so a change in how many sprites an early run takes also changes the picks in later ones.
void PlaceTerrainSprites(DynArray<TerrainRun>& Runs, uint32_t& Seed) {
  for (TerrainRun& Run : Runs) {
    const TerrainRuleMeasure Measure = MeasureTerrainRule(Run.Rule);
    float P = Run.Start + Measure.StartCapWidth;
    // The room between the caps. It is negative when the caps alone are longer than the run; they
    // are then still placed and overlap.
    float Room = Run.End - Measure.EndCapWidth - P;
    const bool HasBody = Room > 0.0f && !Measure.BodySprites.IsEmpty();
    const int32_t CapFiller = HasBody ? 0 : 1;
    if (Measure.StartCapWidth > 0.0f)
      Run.PlacedSprites.Add({Run.Rule->StartCap, std::max(Measure.StartCapWidth, 1.0f),
                             Run.Start + Measure.StartCapWidth * 0.5f, 1.0f, CapFiller});
    if (HasBody) {
      const float InitialRoom = Room;
      const int32_t FirstBody = Run.PlacedSprites.GetCount();
      const uint32_t Count = uint32_t(Measure.BodySprites.GetCount());
      for (bool First = true;; First = false) {
        // Unsigned arithmetic wraps, which the generator relies on. Seed 0 becomes 907633515,
        // which with two body sprites picks index 1.
        Seed = Seed * 196314165u + 907633515u;
        const uint32_t K = Seed % Count;
        const float W = Measure.BodyWidths[int32_t(K)];
        // The first body sprite goes in whatever its width; a later one only if at least half of
        // it fits. The body can therefore end short of the room or beyond it, and the stretch
        // below evens that out.
        if (!First && W * 0.5f > Room) break;
        Run.PlacedSprites.Add({Measure.BodySprites[int32_t(K)], std::max(W, 1.0f), P + W * 0.5f, 1.0f, 1});
        const float Before = Room;
        Room -= W;
        P += W;
        // A room far larger than the widths stops shrinking in floats.
        if (!(Room > 0.0f) || !(Room < Before)) break;
      }
      // Stretch (or squeeze) the body to the room: every sprite's centre
      // moves by the growth of everything before it plus half its own.
      const float Stretch = InitialRoom / (InitialRoom - Room);
      float Shift = 0.0f;
      float PreviousHalf = 0.0f;
      for (int32_t I = FirstBody; I < Run.PlacedSprites.GetCount(); ++I) {
        PlacedSprite& Placed = Run.PlacedSprites[I];
        // The raw width is looked up again because the placed one is raised to at least 1, while
        // positions were advanced by the raw one. A sprite listed twice finds its first entry,
        // which has the same width.
        const float Width = Measure.BodyWidths[Measure.BodySprites.Find(Placed.Sprite)];
        // Shift accumulates along the row. For three sprites of width 4 squeezed by 10 / 12,
        // centres 2, 6 and 10 move by about -0.33, -1 and -1.67, and the last one then ends
        // exactly at 10.
        Shift += (Stretch - 1.0f) * (PreviousHalf + Width * 0.5f);
        PreviousHalf = Width * 0.5f;
        Placed.Scale = Stretch;
        Placed.Position += Shift;
      }
    }
    if (Measure.EndCapWidth > 0.0f)
      Run.PlacedSprites.Add({Run.Rule->EndCap, std::max(Measure.EndCapWidth, 1.0f),
                             Run.End - Measure.EndCapWidth * 0.5f, 1.0f, CapFiller});
  }
}

// ---------------------------------------------------------------------------
// Polylines and pieces

void SimplifyClosedPolyline(DynArray<Vector2>& Points, DynArray<float>& Values, float Tolerance) {
  // Values take part only when there is one per point; otherwise they are neither compared nor
  // trimmed. Passes repeat until one removes nothing or three points remain.
  const bool UseValues = Values.GetCount() == Points.GetCount();
  const float Limit = Tolerance * Tolerance;
  while (Points.GetCount() > 3) {
    bool Removed = false;
    for (int32_t I = 0; I < Points.GetCount() && Points.GetCount() > 3; ++I) {
      const int32_t N = Points.GetCount();
      int32_t Best = 0;
      // At least three points stay: a span covers at most N - 2 steps.
      for (int32_t Span = 2; Span <= N - 2; ++Span) {
        const Vector2& A = Points[I];
        const Vector2& B = Points[(I + Span) % N];
        bool Fits = true;
        for (int32_t J = 1; J < Span && Fits; ++J)
          Fits = LineDistanceSquared(Points[(I + J) % N], A, B) <= Limit;
        // A span must carry one value throughout, its end point included, so that a change of
        // value along the outline keeps its corner.
        for (int32_t J = 1; J <= Span && Fits && UseValues; ++J) Fits = Values[(I + J) % N] == Values[I];
        // Longer spans are not tried once one fails, so the result is greedy and depends on the
        // starting point.
        if (!Fits) break;
        Best = Span;
      }
      if (Best < 2) continue;
      Removed = true;
      if (I + Best < N) {
        Points.RemoveAt(I + 1, Best - 1);
        if (UseValues) Values.RemoveAt(I + 1, Best - 1);
        continue;
      }
      // The span wraps past the end: drop its inner points at both ends;
      // this pass is over.
      const int32_t Head = (I + Best) % N;
      Points.RemoveAt(I + 1, N - I - 1);
      Points.RemoveAt(0, Head);
      if (UseValues) {
        Values.RemoveAt(I + 1, N - I - 1);
        Values.RemoveAt(0, Head);
      }
      break;
    }
    if (!Removed) break;
  }
}

void ThickenConvexPiece(const DynArray<Vector2>& Piece, const DynArray<float>& EdgeValues, DynArray<Vector2>& Out) {
  DynArray<Vector2> Moved;
  const int32_t N = Piece.GetCount();
  for (int32_t I = 0; I < N; ++I) {
    const Vector2& A = Piece[I];
    const Vector2& B = Piece[(I + 1) % N];
    const Vector2 Normal = UnitOrZero(Vector2{B.y - A.y, A.x - B.x});
    const float Value = I < EdgeValues.GetCount() ? EdgeValues[I] : 0.0f;
    const Vector2 D{Normal.x * Value, Normal.y * Value};
    Moved.Add({A.x + D.x, A.y + D.y});
    Moved.Add({A.x - D.x, A.y - D.y});
    Moved.Add({B.x + D.x, B.y + D.y});
    Moved.Add({B.x - D.x, B.y - D.y});
  }
  Polygon2D::ConvexHull(Out, Moved);
}

// ---------------------------------------------------------------------------
// The component

Transform& SpriteModuleComponentD::GetTransformAtDistance(Transform& Out, float Distance) const {
  Out = IdentityTransform;
  if (!SplineComponent) return Out;
  const Spline& Path = SplineComponent->Path;
  const float Length = Path.GetLength();
  // Runs reach past both ends by the overlap, so distances below 0 or above Length do arrive and
  // are pinned to the ends. The inner max keeps the clamp bounds in order.
  Distance = std::clamp(Distance, 0.0f, std::max(Length, 0.0f));
  const float Key = Path.GetInputAtDistance(Distance);
  Vector3 Position, Tangent;
  const Vector3 Zero{0, 0, 0};
  EvaluateVectorKeyCurve(Path.PositionCurve, Position, Key, &Zero);
  EvaluateVectorKeyCurveDerivative(Path.PositionCurve, Tangent, Key, &Zero);
  const float Squared = LengthSquared(Tangent);
  if (Squared < SmallSquaredLength)
    Tangent = Zero;
  else if (Squared != 1.0f)
    Tangent = Tangent * ReciprocalSqrt(Squared);
  const Vector3 Normal = GetSpritePlane().Normal;
  const Vector3 Across = Cross(Tangent, Normal);
  // The rows are the tangent, the plane normal, their cross product and the position.
  const Matrix44 Frame{{{Tangent.x, Tangent.y, Tangent.z, 0.0f},
                        {Normal.x, Normal.y, Normal.z, 0.0f},
                        {Across.x, Across.y, Across.z, 0.0f},
                        {Position.x, Position.y, Position.z, 1.0f}}};
  Transform Along;
  TransformSetFromMatrix(Along, Frame);
  const Transform Fixed = MakeTransform(EulerRotationToQuaternion(TerrainFrameRotation), {0, 0, 0},
                                        {TerrainFrameScale, TerrainFrameScale, TerrainFrameScale});
  Out = TransformCompose(Fixed, Along);
  return Out;
}

void SpriteModuleComponentD::FlattenSpline() {
  if (!SplineComponent) return;
  // Every key is moved onto the plane: its part along the normal goes.
  const Vector3 Normal = GetSpritePlane().Normal;
  const float NormalSquared = LengthSquared(Normal);
  if (!(NormalSquared > 0.0f)) return;
  bool Changed = false;
  // Dividing by the squared length lets the normal have any length. For normal (0,2,0) and V
  // (1,3,4), Along is 6, the factor 1.5 and the result (1,0,4). Vectors already on the plane leave
  // Changed alone, so a flat spline is not updated.
  auto Flatten = [&](Vector3& V) {
    const float Along = Dot(V, Normal);
    if (Along == 0.0f) return;
    V = V - Normal * (Along / NormalSquared);
    Changed = true;
  };
  for (VectorCurveKey& Key : SplineComponent->Path.PositionCurve.Keys) {
    Flatten(Key.Value);
    Flatten(Key.InTangent);
    Flatten(Key.OutTangent);
  }
  if (Changed) SplineComponent->Path.Update();
}

void SpriteModuleComponentD::OnRegister() {
  Super::OnRegister();  // enters the scene
  if (SplineComponent) {
    // Bound through a weak reference: a spline that outlives the terrain
    // calls nothing.
    SplineComponent->OnSplineChanged = BoundFunction<void()>::CreateLambda([Self = WeakObjectReference(this)] {
      if (auto* Terrain = CastObject<SpriteModuleComponentD>(Self.Get())) Terrain->Rebuild();
    });
  }
  Rebuild();
}

void SpriteModuleComponentD::OnUnregister() {
  Super::OnUnregister();  // leaves the scene
  // Undoes the binding made in OnRegister, so later spline edits no longer rebuild a terrain that
  // has left the scene.
  if (SplineComponent && SplineComponent->OnSplineChanged.IsBound()) SplineComponent->OnSplineChanged.Unbind();
}

// Rebuild calls this last, also when there is no spline or rule list, because the old sections
// have been dropped by then and the bounds and render state must follow.
void SpriteModuleComponentD::NotifyGeometryChanged() {
  ++GeometryChanges;
  UpdateBounds();
  InvalidateRenderState();
}

// Expects CollisionSetupRef to be set, which both callers check. Each 2D point becomes two
// vertices that differ only in Y, its second coordinate going to Z; a triangle yields six. The
// hull is updated once all of them are in.
void SpriteModuleComponentD::AddExtrudedHull(const DynArray<Vector2>& Piece) {
  ConvexHullShape& Hull = CollisionSetupRef->Convexes[CollisionSetupRef->Convexes.AddDefaulted()];
  for (const Vector2& P : Piece) {
    Hull.Vertices.Add({P.x, CollisionThickness * TerrainThicknessFactor, P.y});
    Hull.Vertices.Add({P.x, CollisionThickness * 0.5f, P.y});
  }
  Hull.UpdateFromVertices();
}

void SpriteModuleComponentD::AddCollisionOutline(const DynArray<Vector2>& Outline) {
  if (!CollisionSetupRef || Outline.GetCount() < 3) return;
  DynArray<Vector2> Simplified = Outline;
  DynArray<float> NoValues;
  const Vector2 First = Outline[0], Last = Outline.Last();
  // The outline runs out along one side of a strip and back along the other, so first to last
  // point is the strip's end edge. Half of that thickness is the tolerance: an end edge of 4
  // allows points to stray by 2.
  const float Gap = std::sqrt((Last.x - First.x) * (Last.x - First.x) + (Last.y - First.y) * (Last.y - First.y));
  SimplifyClosedPolyline(Simplified, NoValues, Gap * 0.5f);
  Polygon2D Shape;
  Polygon2D::Build(Shape, Simplified, false);
  DynArray<Vector2> Triangles;
  // Simplifying can leave a shape that does not triangulate; the full outline is then tried
  // instead.
  if (!Polygon2D::Triangulate(Triangles, Shape)) {
    Triangles.Reset();
    Polygon2D::Build(Shape, Outline, false);
    Polygon2D::Triangulate(Triangles, Shape);
  }
  DynArray<Polygon2D> Pieces;
  Polygon2D::MergeIntoConvexPieces(Pieces, Triangles);
  for (const Polygon2D& Piece : Pieces) {
    AddExtrudedHull(Piece.Points);
  }
}

void SpriteModuleComponentD::AddFillCollision(const DynArray<Vector2>& Outline, const DynArray<float>& Values,
                                              const DynArray<Vector2>& Triangles) {
  // Three points make a triangle, so fewer means there is nothing to fill.
  if (!CollisionSetupRef || Triangles.GetCount() < 3) return;
  DynArray<Polygon2D> Pieces;
  Polygon2D::MergeIntoConvexPieces(Pieces, Triangles);
  const int32_t OutlineCount = Outline.GetCount();
  DynArray<float> EdgeValues;
  DynArray<Vector2> Thick;
  for (const Polygon2D& Piece : Pieces) {
    EdgeValues.Reset();
    const int32_t N = Piece.Points.GetCount();
    for (int32_t L = 0; L < N; ++L) {
      const Vector2& A = Piece.Points[L];
      const Vector2& B = Piece.Points[(L + 1) % N];
      float Value = 0.0f;
      // Finds the outline edge this piece edge lies on, in either direction, as the windings may
      // differ. Edges inside the fill match none and keep 0, so only the border is thickened.
      for (int32_t W = 0; W < OutlineCount; ++W) {
        const Vector2& P = Outline[W];
        const Vector2& Q = Outline[(W + 1) % OutlineCount];
        if ((Near2(A, P) && Near2(B, Q)) || (Near2(A, Q) && Near2(B, P))) {
          Value = W < Values.GetCount() ? Values[W] : 0.0f;
          break;
        }
      }
      EdgeValues.Add(Value);
    }
    ThickenConvexPiece(Piece.Points, EdgeValues, Thick);
    AddExtrudedHull(Thick);
  }
}

void SpriteModuleComponentD::BuildSpriteGeometryAndCollision(const DynArray<TerrainRun>& Runs) {
  // A closed, filled loop gets its collision from AddFillCollision in Rebuild, so no strips are
  // made for it here.
  const bool OneByOne = !(ClosedLoop && FillInterior);
  const SpritePlane& Plane = GetSpritePlane();
  const Color8 RecordColor = LinearColorToColor8(Color.Get(), false);
  DynArray<Vector2> Outline;
  Vector2 OutlineDirection{0, 0};
  auto UnitDirection = [](const Vector2& From, const Vector2& To) {
    return UnitOrZero(Vector2{To.x - From.x, To.y - From.y});
  };
  auto DistanceSquared = [](const Vector2& A, const Vector2& B) {
    return (A.x - B.x) * (A.x - B.x) + (A.y - B.y) * (A.y - B.y);
  };
  for (const TerrainRun& Run : Runs) {
    for (const PlacedSprite& Placed : Run.PlacedSprites) {
      const float HalfWidth = Placed.Width * 0.5f * Placed.Scale;
      if (OneByOne && Run.Rule && Run.Rule->EnableCollision && CollisionSetupRef) {
        Transform T;
        GetTransformAtDistance(T, Placed.Position);
        // Half the strip's height, before the frame's scale. A CollisionOffset of 8 gives 2, so a
        // height of 4; an offset of 0 still gives 0.5, so the strip is never flat.
        const float HalfHeight = std::max(std::fabs(Run.Rule->CollisionOffset * 0.5f), 1.0f) * 0.5f;
        auto Corner = [&](float X, float Z) {
          const Vector3 P = TransformPosition(T, {X, 0.0f, Z});
          return Vector2{P.x, P.z};
        };
        const Vector2 A = Corner(HalfWidth, HalfHeight), B = Corner(-HalfWidth, HalfHeight),
                      C = Corner(-HalfWidth, -HalfHeight), D = Corner(HalfWidth, -HalfHeight);
        bool Joined = false;
        if (!Outline.IsEmpty()) {
          // The outline holds its near side in the first half and its far side, reversed, in the
          // second. The two middle points are therefore the open end where the next sprite can
          // attach.
          const int32_t M = Outline.GetCount() / 2;
          const Vector2 Direction = UnitDirection(A, B);
          if (Direction.x * OutlineDirection.x + Direction.y * OutlineDirection.y > 0.0f &&
              DistanceSquared(A, Outline[M - 1]) < TerrainFillSamplingStep &&
              DistanceSquared(D, Outline[M]) < TerrainFillSamplingStep) {
            // Both go in at M, C first, so B ends up before it: A B C D grows to A B B' C' C D,
            // and B' and C' are the new middle.
            Outline.Insert(M, C);
            Outline.Insert(M, B);
            Joined = true;
          } else {
            // The sprite does not continue the strip, so the finished one becomes collision and a
            // new one starts from this sprite.
            AddCollisionOutline(Outline);
            Outline.Reset();
          }
        }
        if (!Joined) {
          for (const Vector2& P : {A, B, C, D}) Outline.Add(P);
          OutlineDirection = UnitDirection(A, B);
        }
      }
      if (!Placed.Sprite) continue;
      // One section per sprite, because DrawOrder is sorted by section. The reference holds only
      // until the next section is added.
      SpriteRecordSection& Section = DrawSections[DrawSections.AddDefaulted()];
      Section.Material = Placed.Sprite->PrimaryMaterial;
      Section.DrawOrder = Run.Rule ? Run.Rule->DrawOrder : 0;
      SpriteDrawRecord& Record = Section.Records[Section.Records.AddDefaulted()];
      Record.InitFromSprite(Placed.Sprite);
      Record.Color = RecordColor;
      // Bend the sprite along the curve.
      Transform T0, T1;
      GetTransformAtDistance(T0, Placed.Position - HalfWidth);
      GetTransformAtDistance(T1, Placed.Position + HalfWidth);
      const Vector3 U0 = UnitOrZero(QuaternionRotateVector(T0.Rotation, TerrainForwardDirection));
      const Vector3 U1 = UnitOrZero(QuaternionRotateVector(T1.Rotation, TerrainForwardDirection));
      // When the curve turns by more than 90 degrees between the sprite's ends, per-vertex
      // rotation would fold it over. All vertices then take the rotation of the far end, though
      // their positions still follow the curve.
      const bool Smooth = Dot(U0, U1) >= 0.0f;
      for (SpriteRenderVertex& V : Record.RenderVertices) {
        Transform Tv;
        // A vertex's X becomes a distance along the spline. At position 100 with scale 1.5, X =
        // -10 is looked up at 85. Its Y is the offset from the curve, turned with the frame.
        GetTransformAtDistance(Tv, Placed.Position + Placed.Scale * V.X);
        const Vector3 Up = Plane.AxisY * V.Y;
        const Vector3 Scaled{Up.x * Tv.Scale.x, Up.y * Tv.Scale.y, Up.z * Tv.Scale.z};
        const Vector3 P = QuaternionRotateVector(Smooth ? Tv.Rotation : T1.Rotation, Scaled) + TransformGetLocation(Tv);
        V.X = Dot(P, Plane.AxisX);
        V.Y = Dot(P, Plane.AxisY);
      }
    }
  }
  // Lower DrawOrder comes first. Introsort is not stable, so sections with equal order have no
  // promised sequence.
  IntroSort(DrawSections.GetData(), DrawSections.GetCount(),
            [](const SpriteRecordSection& A, const SpriteRecordSection& B) { return A.DrawOrder < B.DrawOrder; });
  // The loop hands over a strip only when the next one begins, so the last is still pending.
  if (!Outline.IsEmpty()) AddCollisionOutline(Outline);
}

void SpriteModuleComponentD::Rebuild() {
  ++Rebuilds;
  FlattenSpline();
  // A fresh setup each time, so hulls of the previous build do not pile up. With any other mode it
  // is null, and the collision steps skip themselves.
  CollisionSetupRef = CollisionMode == SpriteCollisionNewSetup ? NewCollisionSetup(this) : nullptr;
  DrawSections.Empty();
  LastRuns.Reset();
  if (SplineComponent && TerrainRuleList) {
    Spline& Path = SplineComponent->Path;
    // The step count must be in place and the path updated before its length is read.
    if (DistanceSamplesPerSegment != Path.StepCount) {
      Path.StepCount = DistanceSamplesPerSegment;
      Path.Update();
    }
    // Restarted from RandomSeed on each rebuild, so an unchanged terrain keeps the same sprites.
    uint32_t Seed = uint32_t(RandomSeed);
    const float Length = Path.GetLength();
    BuildTerrainRuns(*this, Length, LastRuns);
    PlaceTerrainSprites(LastRuns, Seed);
    BuildSpriteGeometryAndCollision(LastRuns);

    const SpritePlane& Plane = GetSpritePlane();
    DynArray<Vector2> FillOutline;
    DynArray<float> FillValues;
    DynArray<Vector2> Triangles;
    if (ClosedLoop && FillInterior && Length > 0.0f) {
      // Stops short of Length, since on a closed loop that point is the first one again.
      for (float D = 0.0f; D < Length; D += TerrainFillSamplingStep) {
        Vector3 P;
        const Vector3 Zero{0, 0, 0};
        EvaluateVectorKeyCurve(Path.PositionCurve, P, Path.GetInputAtDistance(D), &Zero);
        FillOutline.Add({Dot(P, Plane.AxisX), Dot(P, Plane.AxisY)});
        float Value = 0.0f;
        // Neighbouring runs overlap, so the first one containing D decides. A distance in no run
        // gets 0.
        for (const TerrainRun& Run : LastRuns) {
          if (!(Run.Start <= D && D <= Run.End)) continue;
          Value = Run.Rule ? Run.Rule->CollisionOffset * TerrainFillValueFactor : 0.0f;
          break;
        }
        FillValues.Add(Value);
      }
      SimplifyClosedPolyline(FillOutline, FillValues, TerrainSamplingDistance);
      Polygon2D Shape;
      Polygon2D::Build(Shape, FillOutline, false);
      Polygon2D::Triangulate(Triangles, Shape);
      AddFillCollision(FillOutline, FillValues, Triangles);
    }
    // Appended after the sort, so the fill section stays last whatever the DrawOrder of the
    // others. It is added even when there are no triangles, and its record is then without
    // vertices.
    if (const Sprite* Fill = TerrainRuleList->FillSprite) {
      SpriteRecordSection& Section = DrawSections[DrawSections.AddDefaulted()];
      Section.Material = Fill->PrimaryMaterial;
      SpriteDrawRecord& Record = Section.Records[Section.Records.AddDefaulted()];
      Record.InitFromSprite(Fill);
      // The sprite's own vertices are replaced by the triangles of the fill.
      Record.RenderVertices.Reset();
      Record.Destination = Plane.Normal * TerrainFillNormalOffset;
      Record.Color = LinearColorToColor8(Color.Get(), false);
      float MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
      for (int32_t I = 0; I < Fill->RenderVertices.GetCount(); ++I) {
        const StoredRenderVertex& V = Fill->RenderVertices[I];
        MinX = I ? std::min(MinX, V.X) : V.X;
        MaxX = I ? std::max(MaxX, V.X) : V.X;
        MinY = I ? std::min(MinY, V.Y) : V.Y;
        MaxY = I ? std::max(MaxY, V.Y) : V.Y;
      }
      const float PixelsPerUnit = Fill->PixelsPerUnit > 0.0f ? Fill->PixelsPerUnit : 1.0f;
      // A fill sprite without extent tiles once per unit.
      float W = (MaxX - MinX) / PixelsPerUnit, H = (MaxY - MinY) / PixelsPerUnit;
      if (!(W > 0.0f)) W = 1.0f;
      if (!(H > 0.0f)) H = 1.0f;
      // Texture coordinates come from the position, so the pattern runs on unbroken across
      // triangles. An extent of 256 at 2 pixels per unit gives W = 128, and x = 64 maps to 0.5.
      if (Triangles.GetCount() >= 3)
        for (const Vector2& P : Triangles)
          Record.RenderVertices.Add({P.x, P.y, P.x / W, TerrainFillTextureFactorY * P.y / H});
    }
  }
  // Done once, after all hulls have been added, so that the physics data covers the strips and the
  // fill.
  if (CollisionSetupRef) {
    CollisionSetupRef->InvalidatePhysicsData();
    CollisionSetupRef->CreatePhysicsData();
  }
  NotifyGeometryChanged();
}
