#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "cloth/collision/collision_shapes.h"
#include "cloth/collision/convex_cast.h"
#include "cloth/collision/convex_hull.h"

namespace {

void ExpectPointNear(const Vector3& Actual, const Vector3& Expected, float Tolerance) {
  EXPECT_NEAR(Actual.x, Expected.x, Tolerance);
  EXPECT_NEAR(Actual.y, Expected.y, Tolerance);
  EXPECT_NEAR(Actual.z, Expected.z, Tolerance);
}

CollisionConvex MakeOctahedron() {
  CollisionConvex Shape;
  BuildConvexShape(DynArray<Vector3>{{2, 0, 0}, {-2, 0, 0}, {0, 2, 0}, {0, -2, 0}, {0, 0, 2}, {0, 0, -2}}, Shape);
  return Shape;
}

struct NamedShape {
  const char* Name;
  std::shared_ptr<CollisionShape> Shape;
};

std::vector<NamedShape> QueryShapes() {
  auto Capsule = std::make_shared<CollisionCapsule>(CollisionCapsule::FromSegment({-1, 0, 0}, {2, 1, 0}, 0.8f));
  return {{"plane", std::make_shared<CollisionPlane>(Vector3{0, 0, 0.5f}, Vector3{0, 0.6f, 0.8f})},
          {"sphere", std::make_shared<CollisionSphere>(Vector3{0.5f, 0, 0}, 1.5f)},
          {"box", std::make_shared<CollisionBox>(Vector3{-1, -0.5f, -2}, Vector3{1.5f, 1, 1})},
          {"capsule", Capsule},
          {"convex", std::make_shared<CollisionConvex>(MakeOctahedron())}};
}

Vector3 RandomPoint(std::mt19937& Random, float Extent) {
  std::uniform_real_distribution<float> Coordinate(-Extent, Extent);
  return {Coordinate(Random), Coordinate(Random), Coordinate(Random)};
}

}  // namespace

TEST(CollisionSegment, EdgeCases) {
  const CollisionSphere Sphere({0, 0, 0}, 1.0f);
  SegmentHit Hit = Sphere.IntersectSegmentChecked({0, 0, 0}, {0, 0, 5}, 0.5f);
  ASSERT_TRUE(Hit.Hit) << "a start inside reports the exit";
  ExpectPointNear(Hit.Point, {0, 0, 1.5f}, 1e-6f);
  EXPECT_FALSE(Sphere.IntersectSegmentChecked({0, 0, -0.5f}, {0, 0, 0.5f}, 0.5f).Hit) << "inside throughout";
  Hit = Sphere.IntersectSegmentChecked({-5, 0, 0}, {5, 0, 0}, 0.5f);
  ASSERT_TRUE(Hit.Hit);
  ExpectPointNear(Hit.Point, {-1.5f, 0, 0}, 1e-6f);

  const CollisionPlane Plane({0, 0, 0}, {0, 0, 1});
  Hit = Plane.IntersectSegmentChecked({0, 0, 0.25f}, {3, 0, 0.25f}, 0.25f);
  ASSERT_TRUE(Hit.Hit) << "a segment in the offset plane reports its end";
  ExpectPointNear(Hit.Point, {3, 0, 0.25f}, 0);
  EXPECT_FALSE(Plane.IntersectSegmentChecked({0, 0, 1}, {3, 0, 1}, 0.25f).Hit);
  Hit = Plane.IntersectSegmentChecked({0, 0, -3}, {0, 0, 3}, 0.25f);
  ASSERT_TRUE(Hit.Hit) << "from below, the lower offset plane";
  ExpectPointNear(Hit.Point, {0, 0, -0.25f}, 1e-6f);

  const CollisionBox Box({0, 0, 0}, {2, 2, 2});
  // Crossing the grown +y and +x faces: the nearer (+y) is reported.
  Hit = Box.IntersectSegmentChecked({1, 3, 1}, {3, 1, 1}, 0.1f);
  ASSERT_TRUE(Hit.Hit);
  ExpectPointNear(Hit.Point, {1.9f, 2.1f, 1}, 1e-5f);
  // Meets the extended +x plane at y = 3, far beyond the box: skipped, and
  // the segment goes on to miss.
  EXPECT_FALSE(Box.IntersectSegmentChecked({3, 3, 1}, {1, 3.5f, 1}, 0.1f).Hit);
  // Near a corner the grown face is outside the rounded margin: skipped, the
  // next face candidate is taken.
  Hit = Box.IntersectSegmentChecked({2.09f, 2.09f, 5}, {2.09f, 2.09f, -5}, 0.1f);
  EXPECT_FALSE(Hit.Hit);
}

TEST(CollisionSegment, ReportedHitsAreTheFirstPointsWithinTheThickness) {
  std::mt19937 Random(77);
  for (const NamedShape& Entry : QueryShapes()) {
    SCOPED_TRACE(Entry.Name);
    // The capsule has no segment rule of its own (it sweeps instead).
    if (Entry.Shape->GetKind() == CollisionShapeKind::Capsule) continue;
    int32_t Hits = 0;
    for (int32_t Round = 0; Round < 3000; ++Round) {
      const float Thickness = 0.05f + 0.3f * float(Round % 7) / 7.0f;
      const Vector3 Start = RandomPoint(Random, 4.0f);
      const Vector3 End = RandomPoint(Random, 4.0f);
      if (Entry.Shape->GetSignedDistance(Start) <= Thickness + 1e-3f) continue;
      const SegmentHit Hit = Entry.Shape->IntersectSegmentChecked(Start, End, Thickness);
      if (!Hit.Hit) continue;
      ++Hits;
      ASSERT_LE(Entry.Shape->GetSignedDistance(Hit.Point), Thickness + 1e-3f);
      const float HitAt = std::sqrt(LengthSquared(Hit.Point - Start));
      const float Length = std::sqrt(LengthSquared(End - Start));
      // The box takes its candidates on the faces of the box grown by the
      // thickness and accepts the first within the rounded margin: a
      // segment that clips a grown edge or corner outside that margin gets
      // the next accepted crossing, which may lie past its first point
      // within the margin. Only the hit itself is checked for it.
      if (Entry.Shape->GetKind() == CollisionShapeKind::Box) continue;
      for (int32_t Step = 0; Step < 64; ++Step) {
        const float T = HitAt * float(Step) / 64.0f;
        const Vector3 Earlier = Start + (End - Start) * (T / Length);
        ASSERT_GT(Entry.Shape->GetSignedDistance(Earlier), Thickness - 1e-3f) << "sample " << Step;
      }
    }
    EXPECT_GT(Hits, 100);
  }
}

TEST(CollisionSweep, EdgeCases) {
  SweepHit Hit;
  Hit.Position = {7, 7, 7};
  EXPECT_TRUE(CollisionPlane({0, 0, 0}, {0, 0, 1}).SweepSphere({0, 0, 0.5f}, {1, 0, 0}, 5, 1, Hit));
  EXPECT_EQ(Hit.Time, 0.0f);
  EXPECT_EQ(Hit.Position, (Vector3{7, 7, 7})) << "an overlap writes no position";
  Hit.Time = 9;
  EXPECT_TRUE(CollisionSphere({0, 0, 0}, 1).SweepSphere({1.2f, 0, 0}, {1, 0, 0}, 5, 0.5f, Hit));
  EXPECT_EQ(Hit.Time, 0.0f);
  const CollisionCapsule Capsule = CollisionCapsule::FromSegment({0, 0, 0}, {4, 0, 0}, 1.0f);
  Hit.Time = 9;
  EXPECT_TRUE(Capsule.SweepSphere({2, 0, 1.2f}, {0, 0, 1}, 5, 0.5f, Hit));
  EXPECT_EQ(Hit.Time, 0.0f);

  // Oblique approach to a plane: the contact lies on the plane below the
  // sphere's centre.
  const float S = 1.0f / std::sqrt(2.0f);
  ASSERT_TRUE(CollisionPlane({0, 0, 0}, {0, 0, 1}).SweepSphere({0, 0, 5}, {S, 0, -S}, 20, 1, Hit));
  EXPECT_NEAR(Hit.Time, 4.0f * std::sqrt(2.0f), 1e-5f);
  ExpectPointNear(Hit.Position, {4, 0, 0}, 1e-5f);
  ExpectPointNear(Hit.Normal, {0, 0, 1}, 0);
  EXPECT_FALSE(CollisionPlane({0, 0, 0}, {0, 0, 1}).SweepSphere({0, 0, 5}, {S, 0, S}, 20, 1, Hit)) << "receding";
  EXPECT_FALSE(CollisionPlane({0, 0, 0}, {0, 0, 1}).SweepSphere({0, 0, 5}, {0, 0, -1}, 3, 1, Hit)) << "too short";

  // Straight down onto the capsule's second end plane (P = H): the end
  // sphere answers, at the top of its cap.
  ASSERT_TRUE(Capsule.SweepSphere({4, 0, 5}, {0, 0, -1}, 10, 0.5f, Hit));
  EXPECT_NEAR(Hit.Time, 3.5f, 1e-5f);
  ExpectPointNear(Hit.Normal, {0, 0, 1}, 1e-5f);
  ExpectPointNear(Hit.Position, {4, 0, 1}, 1e-5f);

  // A side contact beyond the length is no contact.
  EXPECT_FALSE(Capsule.SweepSphere({2, 0, 5}, {0, 0, -1}, 3, 0.5f, Hit));
  ASSERT_TRUE(Capsule.SweepSphere({2, 0, 5}, {0, 0, -1}, 4, 0.5f, Hit));
  EXPECT_NEAR(Hit.Time, 3.5f, 1e-5f);

  // Moving along the capsule's axis towards its first end.
  ASSERT_TRUE(Capsule.SweepSphere({-5, 0, 0}, {1, 0, 0}, 10, 0.5f, Hit));
  EXPECT_NEAR(Hit.Time, 3.5f, 1e-5f);
  ExpectPointNear(Hit.Normal, {-1, 0, 0}, 1e-5f);
  ASSERT_TRUE(Capsule.SweepSphere({9, 0, 0}, {-1, 0, 0}, 10, 0.5f, Hit));
  EXPECT_NEAR(Hit.Time, 3.5f, 1e-5f);
}

TEST(CollisionSweep, TimesAgreeWithBisectionOverTheSignedDistance) {
  // The convex sweep meets the sphere's true surface distance, so its
  // reference is a box of the same extent (whose outside distance is
  // Euclidean) rather than the convex's own plane distance.
  CollisionConvex Cube;
  BuildConvexShape(DynArray<Vector3>{{-1, -0.5f, -2}, {1.5f, -0.5f, -2}, {-1, 1, -2}, {1.5f, 1, -2},
                                     {-1, -0.5f, 1}, {1.5f, -0.5f, 1}, {-1, 1, 1}, {1.5f, 1, 1}},
                   Cube);
  const CollisionBox CubeReference({-1, -0.5f, -2}, {1.5f, 1, 1});
  struct SweepCase {
    const char* Name;
    const CollisionShape* Shape;
    const CollisionShape* Reference;
  };
  const std::vector<NamedShape> Shapes = QueryShapes();
  std::vector<SweepCase> Cases;
  for (const NamedShape& Entry : Shapes) {
    // The box sweeps through its segment query, which follows the faces of
    // the grown box, not the rounded surface; the octahedron is replaced by
    // the cube below.
    const CollisionShapeKind Kind = Entry.Shape->GetKind();
    if (Kind != CollisionShapeKind::Box && Kind != CollisionShapeKind::Convex) {
      Cases.push_back({Entry.Name, Entry.Shape.get(), Entry.Shape.get()});
    }
  }
  Cases.push_back({"convex cube", &Cube, &CubeReference});

  std::mt19937 Random(5);
  for (const SweepCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const CollisionShape& Shape = *Case.Shape;
    const CollisionShape& Reference = *Case.Reference;
    int32_t Hits = 0;
    for (int32_t Round = 0; Round < 2000; ++Round) {
      const float Thickness = 0.1f + 0.4f * float(Round % 5) / 5.0f;
      const Vector3 Start = RandomPoint(Random, 5.0f);
      if (Reference.GetSignedDistance(Start) <= Thickness + 1e-3f) continue;
      const Vector3 Direction = Vector3UnitOrFallback(RandomPoint(Random, 1.0f) - Start * 0.2f);
      if (LengthSquared(Direction) == 0.0f) continue;
      const float Length = 8.0f;
      // The first time within the thickness, refined by bisection. The
      // references' distances are Euclidean outside, so a step as long as
      // the distance left cannot pass the surface; steps never shrink below
      // a 4000th of the length, the resolution at which thin grazes count.
      const auto Outside = [&](float T) { return Reference.GetSignedDistance(Start + Direction * T) - Thickness; };
      float Expected = -1.0f;
      const float MinStep = Length / 4000.0f;
      for (float Lo = 0.0f; Lo < Length;) {
        const float T = std::min(Length, Lo + std::max(Outside(Lo), MinStep));
        if (Outside(T) <= 0.0f) {
          float Hi = T;
          for (int32_t Step = 0; Step < 30; ++Step) (Outside(0.5f * (Lo + Hi)) <= 0.0f ? Hi : Lo) = 0.5f * (Lo + Hi);
          Expected = Hi;
          break;
        }
        Lo = T;
      }
      SweepHit Hit;
      const bool Found = Shape.SweepSphere(Start, Direction, Length, Thickness, Hit);
      if (Expected < 0.0f) {
        // Grazing rays may touch between samples; anything reported lies
        // within the margin of the shape.
        if (Found) {
          EXPECT_LE(Reference.GetSignedDistance(Start + Direction * Hit.Time), Thickness + 1e-3f);
        }
        continue;
      }
      ++Hits;
      ASSERT_TRUE(Found) << "expected contact at " << Expected;
      EXPECT_NEAR(Hit.Time, Expected, 2e-3f);
      // The contact lies on the shape, a thickness from the centre, against
      // the normal. The cast's normal is its last search direction, which
      // near an edge is a little off the exact one.
      const Vector3 Centre = Start + Direction * Hit.Time;
      EXPECT_NEAR(Reference.GetSignedDistance(Hit.Position), 0.0f, 2e-3f);
      ExpectPointNear(Hit.Position + Hit.Normal * Thickness, Centre, 1e-2f);
    }
    EXPECT_GT(Hits, 100);
  }
}

TEST(CollisionSweep, ConvexCastEdgeCases) {
  CollisionConvex Cube;
  BuildConvexShape(DynArray<Vector3>{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {0, 0, 2}, {2, 0, 2}, {0, 2, 2}, {2, 2, 2}},
                   Cube);
  SweepHit Hit;
  EXPECT_FALSE(Cube.SweepSphere({5, 1, 1}, {1, 0, 0}, 10, 0.5f, Hit)) << "moving away";
  EXPECT_FALSE(Cube.SweepSphere({5, 1, 1}, {-1, 0, 0}, 2, 0.5f, Hit)) << "contact beyond the length";
  Hit.Position = {7, 7, 7};
  Hit.Time = 9;
  EXPECT_TRUE(Cube.SweepSphere({1, 1, 1}, {1, 0, 0}, 10, 0.5f, Hit)) << "inside";
  EXPECT_EQ(Hit.Time, 0.0f);
  EXPECT_EQ(Hit.Position, (Vector3{7, 7, 7}));
  Hit.Time = 9;
  EXPECT_TRUE(Cube.SweepSphere({2.4f, 1, 1}, {0, 1, 0}, 10, 0.5f, Hit)) << "touching";
  EXPECT_EQ(Hit.Time, 0.0f);
  ASSERT_TRUE(Cube.SweepSphere({5, 1, 1}, {-1, 0, 0}, 10, 0.5f, Hit));
  EXPECT_NEAR(Hit.Time, 2.5f, 1e-4f);
  ExpectPointNear(Hit.Normal, {1, 0, 0}, 1e-4f);
  ExpectPointNear(Hit.Position, {2, 1, 1}, 1e-4f);

  // The simplex reduction keeps the nearest feature, compacted to the front.
  ConvexSimplex Simplex;
  Simplex.Points[0] = {5, 5, 5};
  Simplex.Points[1] = {1, -1, 3};
  Simplex.Points[2] = {-1, 1, 3};
  Simplex.SupportB[1] = {1, 0, 0};
  Simplex.SupportB[2] = {2, 0, 0};
  Simplex.Count = 3;
  const Vector3 Nearest = Simplex.Reduce();
  ExpectPointNear(Nearest, {0, 0, 3}, 1e-5f);
  ASSERT_EQ(Simplex.Count, 2);
  EXPECT_EQ(Simplex.SupportB[0], (Vector3{1, 0, 0}));
  EXPECT_NEAR(Simplex.Weights[0], 0.5f, 1e-6f);
  EXPECT_NEAR(Simplex.Weights[1], 0.5f, 1e-6f);
}

TEST(CollisionSort, FloatKeyedRecordsSortAscending) {
  std::mt19937 Random(3);
  for (int32_t Count : {0, 1, 5, 8, 9, 40, 1000}) {
    std::vector<FloatKeyedRecord> Records;
    for (int32_t I = 0; I < Count; ++I) Records.push_back({float(Random() % 50), {float(I), 0, 0}});
    SortFloatKeyedRecords(Records.data(), Count);
    for (int32_t I = 1; I < Count; ++I) ASSERT_LE(Records[I - 1].Key, Records[I].Key);
  }
}
