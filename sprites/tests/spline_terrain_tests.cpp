#include <gtest/gtest.h>

#include "sprites/tests/sprite_test_support.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/math/vector_math.h"
#include "host/physics/collision_setup.h"
#include "host/world/world.h"
#include "sprites/sprite_components.h"
#include "sprites/spline_terrain.h"

namespace {

class SplineTerrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreDefaultRuleList();
    SpritePlane::Reset();
    TheWorld = World::Create(nullptr, WorldTypeGame);
    Terrain = ConstructObject<SpriteModuleComponentD>(TheWorld);
    SplineHolder = ConstructObject<SpriteModuleComponentE>(TheWorld);
    Terrain->SplineComponent = SplineHolder;
    Rules = ConstructObject<SpriteModuleEntryList>(TheWorld);
    Rules->Rules.Empty();
    Terrain->TerrainRuleList = Rules;
  }
  void TearDown() override { TheWorld->Destroy(); }

  // A sprite Width wide (x from -Width/2) and 10 high.
  Sprite* MakeSprite(float Width) {
    Sprite* S = ConstructObject<Sprite>(TheWorld);
    const float H = Width * 0.5f;
    const float Corners[6][2] = {{-H, 0}, {H, 0}, {H, 10}, {-H, 0}, {H, 10}, {-H, 10}};
    for (const auto& C : Corners) S->RenderVertices.Add({C[0], C[1], 0.0f, 0.0f});
    return S;
  }
  TerrainRule& AddRule(float Min, float Max, std::initializer_list<float> BodyWidths, float CapWidth = 0.0f) {
    TerrainRule& Rule = Rules->Rules[Rules->Rules.AddDefaulted()];
    Rule.MinAngle = Min;
    Rule.MaxAngle = Max;
    for (float W : BodyWidths) Rule.BodySprites.Add(MakeSprite(W));
    if (CapWidth > 0.0f) {
      Rule.StartCap = MakeSprite(CapWidth);
      Rule.EndCap = MakeSprite(CapWidth);
    }
    return Rule;
  }
  // A polyline spline in the x-z plane through Points (linear segments,
  // key inputs 0, 1, 2 ...).
  void SetPath(std::initializer_list<Vector3> Points, bool Looped = false) {
    Spline& Path = SplineHolder->Path;
    Path.PositionCurve.Keys.Empty();
    float Input = 0.0f;
    for (const Vector3& P : Points) {
      VectorCurveKey Key;
      Key.Input = Input;
      Key.Value = P;
      Key.Interpolation = 0;
      Path.PositionCurve.Keys.Add(Key);
      Input += 1.0f;
    }
    Path.PositionCurve.Looped = Looped ? 1 : 0;
    Path.PositionCurve.LoopLength = 1.0f;
    Path.StepCount = Terrain->DistanceSamplesPerSegment;
    Path.Update();
  }
  static std::vector<float> Positions(const TerrainRun& Run) {
    std::vector<float> Out;
    for (const PlacedSprite& P : Run.PlacedSprites) Out.push_back(P.Position);
    return Out;
  }

  World* TheWorld = nullptr;
  SpriteModuleComponentD* Terrain = nullptr;
  SpriteModuleComponentE* SplineHolder = nullptr;
  SpriteModuleEntryList* Rules = nullptr;
};

TEST_F(SplineTerrainTest, RunsFollowTheSlopeAndShortChangesMerge) {
  // Flat for 1000, up at 45 degrees for a short stretch, flat again.
  SetPath({{0, 0, 0}, {1000, 0, 0}, {1100, 0, 100}, {2100, 0, 100}});
  const float Length = SplineHolder->Path.GetLength();
  DynArray<TerrainRun> Runs;

  BuildTerrainRuns(*Terrain, Length, Runs);
  ASSERT_EQ(Runs.GetCount(), 1) << "no rules: one run without a rule";
  EXPECT_EQ(Runs[0].Rule, nullptr);
  uint32_t Seed = 1;
  PlaceTerrainSprites(Runs, Seed);
  EXPECT_TRUE(Runs[0].PlacedSprites.IsEmpty());

  TerrainRule& Flat = AddRule(0, 360, {50});
  BuildTerrainRuns(*Terrain, Length, Runs);
  ASSERT_EQ(Runs.GetCount(), 1);
  EXPECT_EQ(Runs[0].Rule, &Flat);
  EXPECT_FLOAT_EQ(Runs[0].Start, -Terrain->PieceOverlap);
  EXPECT_FLOAT_EQ(Runs[0].End, Length + Terrain->PieceOverlap);

  // A rule for slopes between 30 and 60 degrees (listed later, so it wins
  // where both match).
  TerrainRule& Steep = AddRule(30, 60, {50});
  struct Case {
    float Overlap;
    int32_t Runs;
  };
  for (const Case C : {Case{100.0f, 2}, Case{40.0f, 3}}) {
    SCOPED_TRACE(C.Overlap);
    Terrain->PieceOverlap = C.Overlap;
    BuildTerrainRuns(*Terrain, Length, Runs);
    ASSERT_EQ(Runs.GetCount(), C.Runs);
    EXPECT_EQ(Runs[0].Rule, &Flat);
    EXPECT_EQ(Runs.Last().Rule, &Flat);
    if (C.Runs == 3) {
      EXPECT_EQ(Runs[1].Rule, &Steep);
      EXPECT_NEAR(Runs[1].Start, 1000.0f - C.Overlap, TerrainSamplingDistance);
      EXPECT_NEAR(Runs[1].End, 1000.0f + 141.42f + C.Overlap, TerrainSamplingDistance);
    } else {
      // The 141-long slope is shorter than twice the overlap: it gets no
      // run, and the widened flat neighbours close the gap it leaves.
      EXPECT_GE(Runs[0].End, Runs[1].Start);
    }
  }
}

TEST_F(SplineTerrainTest, PlacementRepeatsForTheSameSeedAndFillsTheRoomExactly) {
  SetPath({{0, 0, 0}, {1000, 0, 0}});
  AddRule(0, 360, {30, 50, 70}, 20);
  DynArray<TerrainRun> A, B, C;
  BuildTerrainRuns(*Terrain, 1000, A);
  BuildTerrainRuns(*Terrain, 1000, B);
  BuildTerrainRuns(*Terrain, 1000, C);
  uint32_t SeedA = 7, SeedB = 7, SeedC = 8;
  PlaceTerrainSprites(A, SeedA);
  PlaceTerrainSprites(B, SeedB);
  PlaceTerrainSprites(C, SeedC);
  EXPECT_EQ(Positions(A[0]), Positions(B[0]));
  EXPECT_EQ(SeedA, SeedB);
  EXPECT_NE(Positions(A[0]), Positions(C[0]));

  const TerrainRun& Run = A[0];
  ASSERT_GE(Run.PlacedSprites.GetCount(), 3);
  // Caps at both ends, not fillers since the run has a body.
  EXPECT_FLOAT_EQ(Run.PlacedSprites[0].Position, Run.Start + 10.0f);
  EXPECT_EQ(Run.PlacedSprites[0].IsFiller, 0);
  EXPECT_FLOAT_EQ(Run.PlacedSprites.Last().Position, Run.End - 10.0f);
  // The stretched body covers [Start + 20, End - 20] without gaps or
  // overlaps, whatever the mix of widths.
  float Edge = Run.Start + 20.0f;
  for (int32_t I = 1; I + 1 < Run.PlacedSprites.GetCount(); ++I) {
    const PlacedSprite& P = Run.PlacedSprites[I];
    EXPECT_EQ(P.IsFiller, 1);
    const float Half = P.Width * P.Scale * 0.5f;
    EXPECT_NEAR(P.Position - Half, Edge, 1e-3f) << "sprite " << I;
    Edge = P.Position + Half;
  }
  EXPECT_NEAR(Edge, Run.End - 20.0f, 1e-3f);
}

// Body sprites of three widths, stretched to the room: each centre lies at
// the stretched widths of everything before it plus half its own, so the
// sprites meet edge to edge. Growing the running shift by a whole width
// for every sprite after the first instead would put each sprite off by
// (stretch - 1) times half the difference between its width and the first
// sprite's: gaps and overlaps as soon as the widths differ. The check below
// shows that the two placements differ in every mix of three widths.
TEST_F(SplineTerrainTest, BodiesOfThreeWidthsMeetEdgeToEdgeWhenStretched) {
  TerrainRule& Rule = AddRule(0, 360, {10, 30, 60});
  int32_t Checked = 0;
  for (uint32_t FirstSeed = 1; FirstSeed < 40; ++FirstSeed) {
    TerrainRun Run;
    Run.Start = -25.0f;
    Run.End = 230.0f;
    Run.Rule = &Rule;
    DynArray<TerrainRun> Runs;
    Runs.Add(Run);
    uint32_t Seed = FirstSeed;
    PlaceTerrainSprites(Runs, Seed);
    const DynArray<PlacedSprite>& Placed = Runs[0].PlacedSprites;
    std::vector<float> Widths;
    for (const PlacedSprite& P : Placed) Widths.push_back(P.Width);
    std::vector<float> Distinct = Widths;
    std::sort(Distinct.begin(), Distinct.end());
    Distinct.erase(std::unique(Distinct.begin(), Distinct.end()), Distinct.end());
    if (Distinct.size() < 3) continue;  // only mixes of all three widths
    ++Checked;
    float Sum = 0.0f;
    for (float W : Widths) Sum += W;
    const float Stretch = (Run.End - Run.Start) / Sum;
    float Before = 0.0f;     // unstretched widths of the sprites before
    float WholeShift = 0.0f;  // the whole-width rule, for comparison
    bool RulesDiffer = false;
    for (size_t I = 0; I < Widths.size(); ++I) {
      const float Expected = Run.Start + Stretch * (Before + Widths[I] * 0.5f);
      EXPECT_NEAR(Placed[int32_t(I)].Position, Expected, 1e-3f) << "seed " << FirstSeed << " sprite " << I;
      EXPECT_FLOAT_EQ(Placed[int32_t(I)].Scale, Stretch);
      WholeShift += (Stretch - 1.0f) * Widths[I] * (I == 0 ? 0.5f : 1.0f);
      const float WholeWidthRule = Run.Start + Before + Widths[I] * 0.5f + WholeShift;
      if (std::fabs(WholeWidthRule - Expected) > 0.1f) RulesDiffer = true;
      Before += Widths[I];
    }
    // The last edge ends the room.
    EXPECT_NEAR(Placed.Last().Position + Placed.Last().Width * Stretch * 0.5f, Run.End, 1e-3f) << FirstSeed;
    EXPECT_TRUE(RulesDiffer) << "seed " << FirstSeed << " stretch " << Stretch;
  }
  EXPECT_GT(Checked, 3);
}

TEST_F(SplineTerrainTest, ZeroWidthBodiesGiveCapsOnlyAndEnd) {
  SetPath({{0, 0, 0}, {400, 0, 0}});
  TerrainRule& Rule = AddRule(0, 360, {}, 20);
  Rule.BodySprites.Add(ConstructObject<Sprite>(TheWorld));  // no vertices: no width
  DynArray<TerrainRun> Runs;
  BuildTerrainRuns(*Terrain, 400, Runs);
  uint32_t Seed = 3;
  PlaceTerrainSprites(Runs, Seed);
  ASSERT_EQ(Runs[0].PlacedSprites.GetCount(), 2);
  EXPECT_EQ(Runs[0].PlacedSprites[0].IsFiller, 1) << "caps of a run without a body";
  EXPECT_EQ(Seed, 3u) << "no body sprite was drawn";

  // A room too large for the widths to make a dent ends as well.
  TerrainRun Huge;
  Huge.Start = 0;
  Huge.End = 1e30f;
  Huge.Rule = &AddRule(0, 360, {1});
  DynArray<TerrainRun> One;
  One.Add(Huge);
  PlaceTerrainSprites(One, Seed);
  EXPECT_LT(One[0].PlacedSprites.GetCount(), 100000000);
}

TEST_F(SplineTerrainTest, SimplifyClosedPolyline) {
  struct Case {
    const char* Name;
    std::vector<Vector2> Points;
    std::vector<float> Values;
    int32_t Left;
  };
  const std::vector<Case> Cases = {
      {"a square with points on its edges", {{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10}, {0, 5}}, {}, 4},
      {"values keep an edge point", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, {1, 2, 2, 2, 2}, 5},
      {"nothing to remove: ends at once", {{0, 0}, {10, 0}, {12, 8}, {5, 14}, {-2, 8}}, {}, 5},
      {"three points stay", {{0, 0}, {10, 0}, {5, 0.1f}}, {}, 3},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    DynArray<Vector2> Points;
    for (const Vector2& P : C.Points) Points.Add(P);
    DynArray<float> Values;
    for (float V : C.Values) Values.Add(V);
    SimplifyClosedPolyline(Points, Values, 0.5f);
    EXPECT_EQ(Points.GetCount(), C.Left);
    if (!C.Values.empty()) {
      EXPECT_EQ(Values.GetCount(), Points.GetCount());
    }
  }
}

TEST_F(SplineTerrainTest, FlatteningRemovesThePartAlongTheConfiguredNormal) {
  SpritePlaneState.AxisX = {1, 0, 0};
  SpritePlaneState.AxisY = {0, 1, 0};
  SpritePlaneState.Normal = {0, 0, 1};
  SetPath({{0, 5, 3}, {100, 7, -2}});
  SplineHolder->Path.PositionCurve.Keys[0].OutTangent = {1, 1, 1};
  Terrain->FlattenSpline();
  for (const VectorCurveKey& Key : SplineHolder->Path.PositionCurve.Keys) {
    EXPECT_EQ(Key.Value.z, 0.0f);
    EXPECT_EQ(Key.OutTangent.z, 0.0f);
  }
  EXPECT_EQ(SplineHolder->Path.PositionCurve.Keys[1].Value.y, 7.0f) << "y lies in this plane and stays";
  EXPECT_EQ(SplineHolder->Path.PositionCurve.Keys[0].OutTangent.x, 1.0f);
  SpritePlane::Reset();
}

TEST_F(SplineTerrainTest, TouchingSpritesShareAnOutlineAndGapsSplitIt) {
  SetPath({{0, 0, 0}, {1000, 0, 0}});
  TerrainRule& Rule = AddRule(0, 360, {});
  Rule.CollisionOffset = 40;
  Sprite* S = MakeSprite(100);
  struct Case {
    const char* Name;
    float SecondPosition;
    int32_t Pieces;
  };
  for (const Case C : {Case{"touching", 200.0f, 1}, Case{"apart", 260.0f, 2}}) {
    SCOPED_TRACE(C.Name);
    Terrain->CollisionSetupRef = NewCollisionSetup(Terrain);
    Terrain->DrawSections.Empty();
    DynArray<TerrainRun> Runs;
    TerrainRun& Run = Runs[Runs.AddDefaulted()];
    Run.Start = 0;
    Run.End = 1000;
    Run.Rule = &Rule;
    Run.PlacedSprites.Add({S, 100.0f, 100.0f, 1.0f, 1});
    Run.PlacedSprites.Add({S, 100.0f, C.SecondPosition, 1.0f, 1});
    Terrain->BuildSpriteGeometryAndCollision(Runs);
    // Joined quads form one rectangle, one convex piece; apart, one each.
    EXPECT_EQ(Terrain->CollisionSetupRef->Convexes.GetCount(), C.Pieces);
    const ConvexHullShape& First = Terrain->CollisionSetupRef->Convexes[0];
    EXPECT_FLOAT_EQ(First.BoundsMin.x, 50.0f);
    EXPECT_FLOAT_EQ(First.BoundsMin.y, Terrain->CollisionThickness * TerrainThicknessFactor);
    EXPECT_FLOAT_EQ(First.BoundsMax.y, Terrain->CollisionThickness * 0.5f);
    EXPECT_FLOAT_EQ(First.BoundsMax.z, 10.0f) << "half-height max(|40 / 2|, 1) / 2";
    EXPECT_FLOAT_EQ(First.BoundsMax.x, C.Pieces == 1 ? 250.0f : 150.0f);
    ASSERT_EQ(Terrain->DrawSections.GetCount(), 2);
    // The bent sprites lie along the straight spline, each over its own
    // stretch (equal draw orders may come in either order).
    std::vector<float> Starts;
    for (const SpriteRecordSection& Section : Terrain->DrawSections) {
      float MinX = 1e9f, MaxX = -1e9f;
      for (const SpriteRenderVertex& V : Section.Records[0].RenderVertices) {
        MinX = std::min(MinX, V.X);
        MaxX = std::max(MaxX, V.X);
      }
      EXPECT_NEAR(MaxX - MinX, 100.0f, 1e-3f);
      Starts.push_back(MinX);
    }
    std::sort(Starts.begin(), Starts.end());
    EXPECT_NEAR(Starts[0], 50.0f, 1e-3f);
    EXPECT_NEAR(Starts[1], C.SecondPosition - 50.0f, 1e-3f);
  }
}

TEST_F(SplineTerrainTest, RebuildDrawsSortsAndCollides) {
  SetPath({{0, 0, 0}, {600, 0, 0}});
  TerrainRule& Rule = AddRule(0, 360, {50, 80}, 20);
  Rule.DrawOrder = 3;
  Terrain->RandomSeed = 11;
  Terrain->Rebuild();
  ASSERT_GT(Terrain->DrawSections.GetCount(), 2);
  for (const SpriteRecordSection& Section : Terrain->DrawSections) EXPECT_EQ(Section.DrawOrder, 3);
  ASSERT_NE(Terrain->CollisionSetupRef, nullptr);
  // The sprites past the spline's ends sit at its clamped ends and stand
  // alone; those along it touch and form one outline over the whole span.
  const DynArray<ConvexHullShape>& Hulls = Terrain->CollisionSetupRef->Convexes;
  ASSERT_GE(Hulls.GetCount(), 1);
  EXPECT_LT(Hulls.GetCount(), Terrain->LastRuns[0].PlacedSprites.GetCount());
  float Widest = 0.0f;
  for (const ConvexHullShape& Hull : Hulls) Widest = std::max(Widest, Hull.BoundsMax.x - Hull.BoundsMin.x);
  EXPECT_GT(Widest, 550.0f);
  EXPECT_TRUE(Terrain->CollisionSetupRef->HasPhysicsData());
  const int32_t Sections = Terrain->DrawSections.GetCount();
  const std::vector<float> Before = Positions(Terrain->LastRuns[0]);
  Terrain->Rebuild();
  EXPECT_EQ(Terrain->DrawSections.GetCount(), Sections);
  EXPECT_EQ(Positions(Terrain->LastRuns[0]), Before) << "the seed restarts every rebuild";

  Terrain->CollisionMode = 0;
  Terrain->Rebuild();
  EXPECT_EQ(Terrain->CollisionSetupRef, nullptr);
  Terrain->TerrainRuleList = nullptr;
  Terrain->Rebuild();
  EXPECT_TRUE(Terrain->DrawSections.IsEmpty());
}

TEST_F(SplineTerrainTest, ClosedFilledTerrainCollidesThroughItsFill) {
  SetPath({{0, 0, 0}, {400, 0, 0}, {400, 0, 400}, {0, 0, 400}}, true);
  TerrainRule& Rule = AddRule(0, 360, {50});
  Rule.CollisionOffset = 20;
  Rules->FillSprite = MakeSprite(64);
  Rules->FillSprite->PixelsPerUnit = 1.0f;
  Terrain->ClosedLoop = 1;
  Terrain->FillInterior = 1;
  Terrain->Rebuild();
  ASSERT_NE(Terrain->CollisionSetupRef, nullptr);
  const CollisionSetup& Setup = *Terrain->CollisionSetupRef;
  ASSERT_EQ(Setup.Convexes.GetCount(), 1) << "the square fill is one convex piece; no per-sprite quads";
  // Widened by the rule's offset times the value factor on every side.
  EXPECT_NEAR(Setup.Convexes[0].BoundsMin.x, -20.0f * TerrainFillValueFactor, 1e-3f);
  EXPECT_NEAR(Setup.Convexes[0].BoundsMax.z, 400.0f + 20.0f * TerrainFillValueFactor, 1e-3f);

  const SpriteRecordSection& Fill = Terrain->DrawSections.Last();
  ASSERT_EQ(Fill.Records.GetCount(), 1);
  const SpriteDrawRecord& Record = Fill.Records[0];
  ASSERT_EQ(Record.RenderVertices.GetCount(), 6) << "two triangles of the square";
  for (const SpriteRenderVertex& V : Record.RenderVertices) {
    EXPECT_FLOAT_EQ(V.U, V.X / 64.0f);
    EXPECT_FLOAT_EQ(V.V, TerrainFillTextureFactorY * V.Y / 10.0f);
  }
  EXPECT_EQ(Record.Destination, GetSpritePlane().Normal * TerrainFillNormalOffset);
}

TEST_F(SplineTerrainTest, RegistrationInstallsTheRebuildCallback) {
  SetPath({{0, 0, 0}, {300, 0, 0}});
  AddRule(0, 360, {50});
  Terrain->RegisterWithWorld(TheWorld, 0);
  const int32_t AfterRegister = Terrain->GetRebuildCount();
  EXPECT_GE(AfterRegister, 1);
  ASSERT_TRUE(SplineHolder->OnSplineChanged.IsBound());
  SplineHolder->NotifyChanged();
  EXPECT_EQ(Terrain->GetRebuildCount(), AfterRegister + 1);
  Terrain->UnregisterFromWorld();
  EXPECT_FALSE(SplineHolder->OnSplineChanged.IsBound());
  SplineHolder->NotifyChanged();
  EXPECT_EQ(Terrain->GetRebuildCount(), AfterRegister + 1);
}

}  // namespace
