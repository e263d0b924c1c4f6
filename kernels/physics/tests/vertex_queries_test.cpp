/*
 * Runs the vertex query kernels at each instantiated SIMD level and compares them with hand-worked
 * distances and a plain reference. Four shapes sit behind two wrappers: FindFirst returns the
 * first vertex whose distance is below a threshold, and Accumulate adds up depths and
 * depth-weighted positions. Distance doubles as input and output, holding the threshold on entry
 * and the hit's distance afterwards. The last tests use the modules' shared cached levels
 * directly, resetting them to -1 so that the next kernel call detects.
 */
#include "kernels/physics/vertex_queries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernels/physics/palette_bounds.h"
#include "kernels/physics/tests/level_test_support.h"
#include "kernels/physics/tests/physics_reference.h"
#include "platform/cpu_id.h"

namespace {

constexpr float Inf = std::numeric_limits<float>::infinity();

// Rotation is stored x, y, z, w, so the 1 comes last. T{} zeroes the translation.
Transform Identity() {
  Transform T{};
  T.Rotation = {0, 0, 0, 1};
  T.Scale = {1, 1, 1, 0};
  return T;
}

// Dividing by the length gives a unit quaternion, so the transform is a pure rotation plus a shift
// of at most 1 per axis. Braced initialisers are evaluated left to right, which keeps the draws in
// a fixed order for a given seed.
Transform RandomTransform(std::mt19937& Random) {
  std::uniform_real_distribution<float> U(-1.0f, 1.0f);
  float q[4] = {U(Random), U(Random), U(Random), U(Random)};
  const float L = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  Transform T = Identity();
  T.Rotation = {q[0] / L, q[1] / L, q[2] / L, q[3] / L};
  T.Translation = {U(Random), U(Random), U(Random), 0};
  return T;
}

std::vector<Vector3> RandomVertices(std::mt19937& Random, int32_t Count, float Spread) {
  std::uniform_real_distribution<float> U(-Spread, Spread);
  std::vector<Vector3> V(static_cast<size_t>(Count));
  for (Vector3& v : V) v = {U(Random), U(Random), U(Random)};
  return V;
}

// The shapes of the module behind one interface, so that every table runs
// over all of them: the kernels under test and the reference.
struct Scene {
  Vector3 BoxMin{-0.5f, -0.4f, -0.6f}, BoxMax{0.5f, 0.7f, 0.3f};
  reference::Grid Grid;
  // Owns the values that Grid.Samples points to, so a copied Scene would still refer to the
  // samples of the original.
  std::vector<float> Samples;
  // This normal is not of unit length (about 0.97). Plane distances are plain dot products, scaled
  // by that length, and the kernel and the reference must agree on this.
  Vector3 Normal{0.2f, 0.9f, -0.3f}, PlanePoint{0.1f, -0.2f, 0.05f};
  float Radius = 0.9f;
  Vector3 Centre{0.1f, 0.0f, -0.1f};

  Scene() {
    Grid.Min = {-1.0f, -1.0f, -1.0f};
    Grid.Cell = {0.25f, 0.5f, 0.4f};
    Grid.Counts[0] = 8;
    Grid.Counts[1] = 4;
    Grid.Counts[2] = 5;
    // Max has to match Min plus Counts times Cell; here each axis ends at 1, for example -1 + 8 *
    // 0.25.
    Grid.Max = {Grid.Min.x + 8 * 0.25f, Grid.Min.y + 4 * 0.5f, Grid.Min.z + 5 * 0.4f};
    Samples.resize(8 * 4 * 5);
    // The sine gives samples of both signs within 0.6 of zero, so the grid has vertices inside and
    // outside.
    for (size_t i = 0; i < Samples.size(); ++i) Samples[i] = std::sin(0.7f * static_cast<float>(i)) * 0.6f;
    // Taken after the resize, because resizing later could move the storage and leave this pointer
    // dangling.
    Grid.Samples = {8, 4, 5, {}, Samples.data()};
  }
};

enum class Shape { Box, Grid, Plane, Sphere };
const Shape AllShapes[] = {Shape::Box, Shape::Grid, Shape::Plane, Shape::Sphere};
const char* ShapeName(Shape S) {
  switch (S) {
    case Shape::Box: return "box";
    case Shape::Grid: return "grid";
    case Shape::Plane: return "plane";
    default: return "sphere";
  }
}
// The plane and sphere have no indexed kernels, and the wrappers ignore Indices for them. Check
// this before passing indices, or the vertices are visited in array order instead.
bool HasIndexedForm(Shape S) { return S == Shape::Box || S == Shape::Grid; }

// Calls the kernel of Shape (indexed when Indices is set).
bool FindFirst(const Scene& S, Shape Kind, const Transform& T, const Vector3* V, const int32_t* Indices,
               int32_t* Hit, float* Distance, int32_t Count) {
  const reference::Grid& G = S.Grid;
  switch (Kind) {
    case Shape::Box:
      return Indices ? FindFirstVertexInBoxIndexed(&S.BoxMin, &S.BoxMax, &T, V, Indices, Hit, Distance, Count)
                     : FindFirstVertexInBox(&S.BoxMin, &S.BoxMax, &T, V, Hit, Distance, Count);
    case Shape::Grid:
      return Indices ? FindFirstVertexInGridIndexed(&G.Min, &G.Max, &G.Cell, G.Counts, &G.Samples, &T, V, Indices,
                                                    Hit, Distance, Count)
                     : FindFirstVertexInGrid(&G.Min, &G.Max, &G.Cell, G.Counts, &G.Samples, &T, V, Hit, Distance,
                                             Count);
    case Shape::Plane:
      return FindFirstVertexBelowPlane(&S.Normal, &S.PlanePoint, &T, V, Hit, Distance, Count);
    default:
      return FindFirstVertexOutsideSphere(&S.Radius, &S.Centre, &T, V, Hit, Distance, Count);
  }
}

// Picks the kernel as FindFirst does. Depth and Weighted are added to, not overwritten, so the
// caller has to initialise them.
void Accumulate(const Scene& S, Shape Kind, const Transform& T, const Vector3* V, const int32_t* Indices,
                float Offset, float* Depth, Vector3* Weighted, int32_t Count) {
  const reference::Grid& G = S.Grid;
  switch (Kind) {
    case Shape::Box:
      if (Indices) {
        AccumulateBoxPenetrationIndexed(&S.BoxMin, &S.BoxMax, &T, V, Indices, Offset, Depth, Weighted, Count);
      } else {
        AccumulateBoxPenetration(&S.BoxMin, &S.BoxMax, &T, V, Offset, Depth, Weighted, Count);
      }
      return;
    case Shape::Grid:
      if (Indices) {
        AccumulateGridPenetrationIndexed(&G.Min, &G.Max, &G.Cell, G.Counts, &G.Samples, &T, V, Indices, Offset,
                                         Depth, Weighted, Count);
      } else {
        AccumulateGridPenetration(&G.Min, &G.Max, &G.Cell, G.Counts, &G.Samples, &T, V, Offset, Depth, Weighted,
                                  Count);
      }
      return;
    case Shape::Plane:
      AccumulatePlanePenetration(&S.Normal, &S.PlanePoint, &T, V, Offset, Depth, Weighted, Count);
      return;
    default:
      AccumulateSpherePenetration(&S.Radius, &S.Centre, &T, V, Offset, Depth, Weighted, Count);
  }
}

// P is the point after the transform; the reference loops are handed the transform separately, and
// tests with an identity transform pass the vertex as it is.
float ReferenceDistance(const Scene& S, Shape Kind, Vector3 P) {
  switch (Kind) {
    case Shape::Box: return reference::BoxDistance(S.BoxMin, S.BoxMax, P);
    case Shape::Grid: return reference::GridDistance(S.Grid, P);
    case Shape::Plane: return reference::PlaneDistance(S.Normal, S.PlanePoint, P);
    default: return reference::SphereDistance(S.Radius, S.Centre, P);
  }
}

// The signed distance a kernel reports for one vertex (a threshold of
// infinity makes every finite distance a hit).
float KernelDistance(const Scene& S, Shape Kind, const Transform& T, Vector3 V) {
  // Hit starts at -1 so that the check for 0 proves the kernel wrote it. The checks are EXPECT
  // because gtest's ASSERT macros need a function that returns void; after a miss the result is
  // still infinity.
  int32_t Hit = -1;
  float Distance = Inf;
  EXPECT_TRUE(FindFirst(S, Kind, T, &V, nullptr, &Hit, &Distance, 1)) << ShapeName(Kind);
  EXPECT_EQ(Hit, 0);
  return Distance;
}

using VertexQueryLevels = BodyLevelTest<VertexQueryModule>;
INSTANTIATE_FOR_EVERY_BODY(VertexQueryLevels);

// Inside, the distance is minus the gap to the nearest face: x = 0.5 in a box from 0 to 2 gives
// -0.5. Outside, it is the length of the excess over the box: (-1, -2, -2) against the unit box
// has excess (1, 2, 2), hence 3.
TEST_P(VertexQueryLevels, BoxDistancesOfSingleVertices) {
  Scene S;
  const Transform T = Identity();
  struct Case {
    Vector3 Min, Max, Vertex;
    float Expected;
  } Cases[] = {
      {{0, 0, 0}, {2, 2, 2}, {1, 1, 1}, -1.0f},
      {{0, 0, 0}, {2, 2, 2}, {0.5f, 1, 1}, -0.5f},
      {{0, 0, 0}, {2, 2, 2}, {2, 1, 1}, 0.0f},  // on a face: inside, distance 0
      {{0, 0, 0}, {1, 1, 1}, {3, 0.5f, 0.5f}, 2.0f},
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 0.5f}, std::sqrt(2.0f)},
      {{0, 0, 0}, {1, 1, 1}, {-1, -2, -2}, 3.0f},
      // An inverted axis has no inside; the excess above the maximum wins.
      {{1, 0, 0}, {0, 1, 1}, {0.5f, 0.5f, 0.5f}, 0.5f},
      // A squared excess below the smallest normal float has no usable
      // estimate: its length is 0 rather than NaN.
      {{0, 0, 0}, {0, 0, 0}, {1e-20f, 0, 0}, 0.0f},
  };
  for (const Case& C : Cases) {
    S.BoxMin = C.Min;
    S.BoxMax = C.Max;
    const float Got = KernelDistance(S, Shape::Box, T, C.Vertex);
    EXPECT_NEAR(Got, C.Expected, 2e-6f) << C.Vertex.x << "," << C.Vertex.y << "," << C.Vertex.z;
    // The reference is held to the same cases, which ties it to the hand-worked values before the
    // random test relies on it.
    ExpectMatches(Got, reference::BoxDistance(C.Min, C.Max, C.Vertex), "against the reference");
  }
}

TEST_P(VertexQueryLevels, TransformPlacesVerticesAndIgnoresScale) {
  Scene S;
  S.BoxMin = {0, 0, 0};
  S.BoxMax = {1, 1, 1};
  Transform T = Identity();
  T.Translation = {10, 0, 0, 0};
  T.Scale = {5, 7, 9, 0};
  // -9.5 + 10 puts x at 0.5, the middle of the unit box, hence -0.5. Had the scale of 5 been
  // applied, x would be -37.5 and far outside.
  EXPECT_EQ(KernelDistance(S, Shape::Box, T, {-9.5f, 0.5f, 0.5f}), -0.5f);

  T = Identity();
  T.Rotation = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};  // 90 degrees about z
  // The box has half-width 0.1 around (0, 1, 0), so the rotated vertex lands at its centre with
  // distance -0.1. Turning the wrong way would give (0, -1, 0), well outside.
  S.BoxMin = {-0.1f, 0.9f, -0.1f};
  S.BoxMax = {0.1f, 1.1f, 0.1f};
  EXPECT_NEAR(KernelDistance(S, Shape::Box, T, {1, 0, 0}), -0.1f, 1e-6f) << "(1,0,0) goes to (0,1,0)";
}

// Samples lie at cell centres, so x = 0.5 reads 0, x = 1.5 reads 1 and x = 1 blends to 0.5. Beyond
// the centres the point is clamped to them and the distance moved is added: x = 3 clamps to 1.5,
// giving 1 + 1.5 = 2.5. Clamping to the grid's edge at 2 would give 2 instead.
TEST_P(VertexQueryLevels, GridDistancesAlongTheInterpolationBox) {
  // Two samples per axis with S(i, j, k) = i.
  const float Samples[8] = {0, 0, 0, 0, 1, 1, 1, 1};
  Scene S;
  S.Grid.Min = {0, 0, 0};
  S.Grid.Max = {2, 2, 2};
  S.Grid.Cell = {1, 1, 1};
  S.Grid.Counts[0] = S.Grid.Counts[1] = S.Grid.Counts[2] = 2;
  // The grid now points at the local array rather than the scene's own vector, so that array has
  // to outlive the calls.
  S.Grid.Samples = {2, 2, 2, {}, Samples};
  const Transform T = Identity();
  const struct {
    Vector3 Vertex;
    float Expected;
  } Cases[] = {{{1, 1, 1}, 0.5f},     {{0.5f, 1, 1}, 0.0f},   {{1.5f, 1, 1}, 1.0f},  {{3, 1, 1}, 2.5f},
               {{-2, 1, 1}, 2.5f},    {{1.5f, 1.5f, 0.5f}, 1.0f}, {{1, 0.5f, 1.5f}, 0.5f}};
  for (const auto& C : Cases) {
    const float Got = KernelDistance(S, Shape::Grid, T, C.Vertex);
    EXPECT_NEAR(Got, C.Expected, 1e-6f) << C.Vertex.x << "," << C.Vertex.y << "," << C.Vertex.z;
    ExpectMatches(Got, reference::GridDistance(S.Grid, C.Vertex), "against the reference");
  }

  // Depth 0 at (3, 1, 1) with offset 2.5: not below the contact threshold.
  float Depth = 0;
  Vector3 Weighted{0, 0, 0};
  const Vector3 Far{3, 1, 1};
  Accumulate(S, Shape::Grid, T, &Far, nullptr, 2.5f, &Depth, &Weighted, 1);
  EXPECT_EQ(Depth, 0.0f);
}

TEST_P(VertexQueryLevels, PlaneAndSphereDistances) {
  Scene S;
  Transform T = Identity();
  S.Normal = {0, 0, 1};
  S.PlanePoint = {0, 0, 0};
  EXPECT_EQ(KernelDistance(S, Shape::Plane, T, {5, 5, -2}), -2.0f);
  EXPECT_EQ(KernelDistance(S, Shape::Plane, T, {0, 0, 3}), 3.0f);
  // Doubling the normal doubles the distance, from -2 to -4: the kernel must not normalise.
  S.Normal = {0, 0, 2};
  EXPECT_EQ(KernelDistance(S, Shape::Plane, T, {5, 5, -2}), -4.0f);
  S.Normal = {0, 0, 1};
  S.PlanePoint = {0, 0, 1};
  T.Translation = {0, 0, 1, 0};
  EXPECT_EQ(KernelDistance(S, Shape::Plane, T, {0, 0, 0}), 0.0f);

  T = Identity();
  // The sphere's sign is the reverse of the box's: the distance is the radius minus the length
  // from the centre, so x = 3 with radius 2 gives -1 and points inside are positive. A hit is thus
  // a vertex outside.
  S.Radius = 2;
  S.Centre = {0, 0, 0};
  EXPECT_NEAR(KernelDistance(S, Shape::Sphere, T, {3, 0, 0}), -1.0f, 1e-6f);
  EXPECT_NEAR(KernelDistance(S, Shape::Sphere, T, {1, 0, 0}), 1.0f, 1e-6f);
  EXPECT_EQ(KernelDistance(S, Shape::Sphere, T, {0, 0, 0}), 2.0f) << "the centre has length 0";
}

TEST_P(VertexQueryLevels, FirstHitIsTheEarliestQualifyingVertexInEveryGroupPosition) {
  Scene S;
  S.Normal = {0, 0, 1};
  S.PlanePoint = {0, 0, 0};
  const Transform T = Identity();
  // Counts that put the hits in the first group, in a later group after a
  // group without one, and in the masked last group.
  for (int32_t Count : {1, 3, 4, 5, 7, 8, 9, 11, 16, 17, 23}) {
    // Tries each position for the first hit. With 11 vertices and First = 8 a deeper one follows
    // at 10, which a search for the minimum would wrongly return; with First = 9 there is no room
    // for it.
    for (int32_t First = 0; First < Count; ++First) {
      std::vector<Vector3> V(static_cast<size_t>(Count), Vector3{0, 0, 1});
      V[First] = {0, 0, -1};
      if (First + 2 < Count) V[First + 2] = {0, 0, -5};  // deeper, later: not the hit
      int32_t Hit = -7;
      // The threshold is 0, so vertices at z = 1 miss and the one at z = -1 qualifies.
      float Distance = 0;
      ASSERT_TRUE(FindFirst(S, Shape::Plane, T, V.data(), nullptr, &Hit, &Distance, Count)) << Count;
      EXPECT_EQ(Hit, First) << "count " << Count;
      EXPECT_EQ(Distance, -1.0f) << "count " << Count;
    }
  }
}

TEST_P(VertexQueryLevels, NoHitLeavesOutputsAndVerticesPastTheCountDoNotCount) {
  Scene S;
  const Transform T = Identity();
  for (Shape Kind : AllShapes) {
    for (int32_t Count : {0, 1, 3, 4, 6, 8, 13}) {
      // Every visited vertex far outside every shape's solid, and the vertex
      // just past the count a hit for every shape.
      std::vector<Vector3> V(static_cast<size_t>(Count) + 1, Vector3{0.0f, 0.2f, 0.0f});
      V[Count] = {40, 40, 40};
      S.Normal = {0, 1, 0};
      S.PlanePoint = {0, -10, 0};
      int32_t Hit = -7;
      // Thresholds are set so that (0, 0.2, 0) misses each shape: its plane distance is 10.2 and
      // its sphere distance about 0.65, neither below 0, while the box and grid values are nowhere
      // near -5.
      float Distance = Kind == Shape::Plane ? 0.0f : (Kind == Shape::Sphere ? 0.0f : -5.0f);
      const float Threshold = Distance;
      // With a count of 0 this vector is empty and its data pointer may be null, so the kernel
      // must not read through it.
      std::vector<Vector3> Visited(V.begin(), V.begin() + Count);  // exact size for the sanitizers
      EXPECT_FALSE(FindFirst(S, Kind, T, Visited.data(), nullptr, &Hit, &Distance, Count))
          << ShapeName(Kind) << " count " << Count;
      EXPECT_EQ(Hit, -7);
      EXPECT_EQ(Distance, Threshold);
      // Of the four shapes only the sphere puts (40, 40, 40) below its threshold, so only there
      // would reading one vertex too many turn the result into a hit.
      if (Kind == Shape::Sphere) {
        // The vertex past the count would hit: it must not be looked at.
        EXPECT_FALSE(FindFirst(S, Kind, T, V.data(), nullptr, &Hit, &Distance, Count));
      }
    }
  }
}

TEST_P(VertexQueryLevels, NaNThresholdNeverHits) {
  Scene S;
  const Transform T = Identity();
  // Nine vertices are full groups of four or eight plus one left over, so both the whole-group and
  // the remainder handling meet the NaN.
  const std::vector<Vector3> V(9, Vector3{0, 0, 0});
  for (Shape Kind : AllShapes) {
    int32_t Hit = -7;
    float Distance = NaN;
    // An ordered comparison with NaN is false, so the test has to be "distance below threshold".
    // Written as the negation of "not below", it would accept every vertex.
    EXPECT_FALSE(FindFirst(S, Kind, T, V.data(), nullptr, &Hit, &Distance, 9)) << ShapeName(Kind);
    EXPECT_EQ(Hit, -7);
    EXPECT_TRUE(std::isnan(Distance));
  }
}

TEST_P(VertexQueryLevels, IndexedFormsReportTheIndexValue) {
  Scene S;
  S.BoxMin = {-1, -1, -1};
  S.BoxMax = {1, 1, 1};
  const Transform T = Identity();
  std::vector<Vector3> V(10, Vector3{5, 5, 5});
  V[7] = {0, 0, 0};
  V[2] = {0.5f, 0, 0};
  // Both vertices are inside the box, and 7 comes first in the list though 2 comes first in the
  // array. The hit must follow list order and report 7, neither the list position 0 nor the vertex
  // 2.
  const int32_t Indices[] = {7, 2};
  int32_t Hit = -1;
  float Distance = 0;
  ASSERT_TRUE(FindFirst(S, Shape::Box, T, V.data(), Indices, &Hit, &Distance, 2));
  EXPECT_EQ(Hit, 7);
  EXPECT_EQ(Distance, -1.0f);
}

TEST_P(VertexQueryLevels, EveryKernelMatchesTheReferenceOnRandomBodies) {
  Scene S;
  // A fixed seed gives each level the same bodies, so a failure can be repeated.
  std::mt19937 Random(1234);
  for (int Round = 0; Round < 6; ++Round) {
    const Transform T = RandomTransform(Random);
    for (int32_t Count : {1, 2, 5, 8, 12, 19, 33, 64}) {
      // The spread of 1.6 reaches past the grid's range of -1 to 1, so vertices fall both inside
      // and outside the shapes.
      const std::vector<Vector3> V = RandomVertices(Random, Count, 1.6f);
      std::vector<int32_t> Indices(static_cast<size_t>(Count));
      // Drawn with replacement, so some vertices repeat and others are left out; a repeated vertex
      // has to be counted each time it is listed.
      for (int32_t& I : Indices) I = static_cast<int32_t>(Random() % static_cast<uint32_t>(Count));
      for (Shape Kind : AllShapes) {
        for (bool Indexed : {false, true}) {
          if (Indexed && !HasIndexedForm(Kind)) continue;
          const std::string Name = std::string(ShapeName(Kind)) + (Indexed ? " indexed" : "") + " count " +
                                   std::to_string(Count) + " round " + std::to_string(Round);
          const int32_t* I = Indexed ? Indices.data() : nullptr;
          // Maps a loop position to a vertex number, so one reference loop serves the plain and
          // the indexed kernels.
          const auto Number = [&](int32_t k) { return Indexed ? Indices[k] : k; };
          const auto Distance = [&](Vector3 P) { return ReferenceDistance(S, Kind, P); };

          for (float Threshold : {-0.3f, 0.0f, 0.25f}) {
            int32_t ExpectedHit = -1, Hit = -1;
            float ExpectedDistance = Threshold, Got = Threshold;
            const bool ExpectedFound =
                reference::FindFirst(T, V.data(), Count, Number, Distance, &ExpectedHit, &ExpectedDistance);
            const bool Found = FindFirst(S, Kind, T, V.data(), I, &Hit, &Got, Count);
            // With fused arithmetic the rounding differs from the reference, and a distance close
            // to the threshold can land on either side of it. An expected hit at 0.24995 against
            // 0.25 is therefore skipped, as the kernel may rightly pass over it. Only this
            // threshold is skipped; the sums below are still compared.
            if (Fused() && ExpectedFound && std::fabs(ExpectedDistance - Threshold) < 1e-4f) continue;
            ASSERT_EQ(Found, ExpectedFound) << Name;
            EXPECT_EQ(Hit, ExpectedHit) << Name;
            ExpectMatches(Got, ExpectedDistance, Name);
          }

          for (float Offset : {-0.2f, 0.0f, 0.4f}) {
            // Non-zero starting values catch a kernel that overwrites the outputs instead of
            // adding to them.
            float Depth = 0.25f, ExpectedDepth = 0.25f;
            Vector3 Weighted{1, 2, 3}, ExpectedWeighted{1, 2, 3};
            // Float addition depends on the order of the terms, so the reference is told the lane
            // count in order to sum in a matching grouping.
            reference::Accumulate(T, V.data(), Count, Number, Distance, Offset, &ExpectedDepth, &ExpectedWeighted,
                                  Lanes());
            Accumulate(S, Kind, T, V.data(), I, Offset, &Depth, &Weighted, Count);
            ExpectMatches(Depth, ExpectedDepth, Name + " depth", 1e-4f);
            ExpectMatches(Weighted.x, ExpectedWeighted.x, Name + " x", 1e-4f);
            ExpectMatches(Weighted.y, ExpectedWeighted.y, Name + " y", 1e-4f);
            ExpectMatches(Weighted.z, ExpectedWeighted.z, Name + " z", 1e-4f);
          }
        }
      }
    }
  }
}

TEST_P(VertexQueryLevels, AccumulatingTwiceDoublesTheSums) {
  Scene S;
  std::mt19937 Random(99);
  const Transform T = RandomTransform(Random);
  const std::vector<Vector3> V = RandomVertices(Random, 29, 1.5f);
  for (Shape Kind : AllShapes) {
    float Depth = 0;
    Vector3 Weighted{0, 0, 0};
    Accumulate(S, Kind, T, V.data(), nullptr, 0.1f, &Depth, &Weighted, 29);
    const float Once = Depth;
    const Vector3 WeightedOnce = Weighted;
    // Without a selected vertex the sums would stay 0 and the doubling checks below would pass for
    // nothing.
    ASSERT_LT(Once, 0.0f) << ShapeName(Kind) << ": some vertices must be selected";
    Accumulate(S, Kind, T, V.data(), nullptr, 0.1f, &Depth, &Weighted, 29);
    // Exact equality relies on each call summing from zero and adding its total to the output
    // once, as x + x is exact in floating point. Carrying the old sum through the loop would round
    // differently.
    EXPECT_EQ(Depth, 2 * Once) << ShapeName(Kind);
    EXPECT_EQ(Weighted.x, 2 * WeightedOnce.x);
    EXPECT_EQ(Weighted.y, 2 * WeightedOnce.y);
    EXPECT_EQ(Weighted.z, 2 * WeightedOnce.z);
  }
}

TEST_P(VertexQueryLevels, AccumulateSelectsDepthsStrictlyBelowTheThreshold) {
  Scene S;
  S.Normal = {0, 0, 1};
  S.PlanePoint = {0, 0, 0};
  const Transform T = Identity();
  const Vector3 V[] = {{0, 0, 0.25f}, {1, 2, 0.5f}, {3, 3, 3}};
  float Depth = 0;
  Vector3 Weighted{0, 0, 0};
  // Offset 0.5: depths -0.25, 0 (on the raised plane, not selected) and 2.5.
  Accumulate(S, Shape::Plane, T, V, nullptr, 0.5f, &Depth, &Weighted, 3);
  EXPECT_EQ(Depth, -0.25f);
  EXPECT_EQ(Weighted.x, 0.0f);
  // Each selected position is weighted by its depth: z = 0.25 times depth -0.25 gives -0.0625.
  EXPECT_EQ(Weighted.z, 0.25f * -0.25f);

  // A count of zero or below leaves the sums as they were.
  for (int32_t Count : {0, -3}) {
    float D = 7;
    Vector3 W{1, 2, 3};
    for (Shape Kind : AllShapes) Accumulate(S, Kind, T, V, nullptr, 0.5f, &D, &W, Count);
    EXPECT_EQ(D, 7.0f);
    EXPECT_EQ(W.x, 1.0f);
  }
}

// A vertex that is not a number must neither index outside the grid (the
// sanitizer build holds the sample array at its exact size) nor count.
TEST_P(VertexQueryLevels, NaNVertexStaysInsideTheGridAndNeverCounts) {
  Scene S;
  const Transform T = Identity();
  const Vector3 V[] = {{NaN, 0, 0}, {0, NaN, 0}, {0, 0, NaN}, {NaN, NaN, NaN}, {0.1f, 0.1f, 0.1f}};
  for (bool Indexed : {false, true}) {
    const int32_t Indices[] = {0, 1, 2, 3, 4};
    int32_t Hit = -7;
    // Any finite distance is below infinity, so a miss shows that all four NaN vertices were
    // rejected. The count of 4 leaves out the finite fifth vertex.
    float Distance = Inf;
    EXPECT_FALSE(FindFirst(S, Shape::Grid, T, V, Indexed ? Indices : nullptr, &Hit, &Distance, 4));
    EXPECT_EQ(Hit, -7);

    float Depth = 1;
    Vector3 Weighted{1, 1, 1};
    // Offset 100 takes the finite vertex's depth to about -100, so it is certainly selected. One
    // NaN added to a sum would make it NaN, which the finite check would reveal.
    Accumulate(S, Shape::Grid, T, V, Indexed ? Indices : nullptr, 100.0f, &Depth, &Weighted, 5);
    EXPECT_TRUE(std::isfinite(Depth) && std::isfinite(Weighted.x) && std::isfinite(Weighted.y) &&
                std::isfinite(Weighted.z));
    EXPECT_LT(Depth, 1.0f) << "the finite vertex is still selected";
  }
}

TEST(VertexQueryModuleTest, DetectsOnceForTheWholeModule) {
  // Earlier tests may have left a level in these shared modules, so both are reset to undetected.
  VertexQueryModule.SetCachedSimdLevelForTesting(-1);
  PaletteBoundsModule.SetCachedSimdLevelForTesting(-1);
  // Called before the count is taken, so that this detection cannot enter the differences below.
  const SimdLevel Expected = DetectSimdLevel();
  const int64_t Before = SimdDetectionCount();
  Vector3 Zero{0, 0, 0};
  Transform T = Identity();
  int32_t Hit = 0;
  float Distance = 0;
  // A count of 0 still has to detect, since the body is chosen before the vertices are visited.
  FindFirstVertexInBox(&Zero, &Zero, &T, &Zero, &Hit, &Distance, 0);
  EXPECT_EQ(VertexQueryModule.CachedSimdLevel(), Expected);
  AccumulatePlanePenetration(&Zero, &Zero, &T, &Zero, 0, &Distance, &Zero, 0);
  EXPECT_EQ(SimdDetectionCount() - Before, 1) << "one detection for all kernels of a module";

  BoundsRecord Bounds{};
  // The null pointers are acceptable only because the count is 0.
  MergeBoxesUnderPaletteBounds(nullptr, nullptr, nullptr, nullptr, nullptr, &Bounds, 0);
  EXPECT_EQ(SimdDetectionCount() - Before, 2) << "another module detects for itself";
  EXPECT_EQ(PaletteBoundsModule.CachedSimdLevel(), Expected);
}

// Threads that make a module's first calls at once may all detect and store
// the level; each runs the body of the detected level.
TEST(VertexQueryModuleTest, RacingFirstCallsAllRunTheDetectedBody) {
  const SimdLevel Expected = DetectSimdLevel();
  const Vector3 Min{-1, -1, -1}, Max{1, 1, 1};
  const Transform T = Identity();
  // All vertices are equal and lie 0.5 inside the z face, so whichever body runs, the answer is
  // index 0 with -0.5.
  const std::vector<Vector3> V(13, Vector3{0, 0, 0.5f});
  for (int Round = 0; Round < 10; ++Round) {
    // The reset happens while no thread runs, the previous round having been joined, so each round
    // starts with an undetected module.
    VertexQueryModule.SetCachedSimdLevelForTesting(-1);
    std::atomic<int> Correct{0};
    std::vector<std::thread> Threads;
    for (int t = 0; t < 8; ++t) {
      Threads.emplace_back([&] {
        int32_t Hit = -1;
        float Distance = 0;
        if (FindFirstVertexInBox(&Min, &Max, &T, V.data(), &Hit, &Distance, 13) && Hit == 0 && Distance == -0.5f) {
          ++Correct;
        }
      });
    }
    for (std::thread& Thread : Threads) Thread.join();
    EXPECT_EQ(Correct.load(), 8);
    EXPECT_EQ(VertexQueryModule.CachedSimdLevel(), Expected);
  }
}

// Runs a vertex query, detecting first, on a processor that reports no SSE2.
void CallOnProcessorWithoutSse2() {
  // Fake is local and the override is never cleared, so this function may only run where the
  // process is expected to die before it returns, as in the death test below.
  CpuIdOverride Fake;
  Fake.SetLeaf(0, 0, CpuIdRegisters{7, 0, 0, 0});
  Fake.SetLeaf(1, 0, CpuIdRegisters{});
  SetCpuIdOverrideForTesting(&Fake);
  // A level cached earlier would let the call skip detection and never see the fake processor.
  VertexQueryModule.SetCachedSimdLevelForTesting(-1);
  Vector3 Zero{0, 0, 0};
  Transform T = Identity();
  int32_t Hit = 0;
  float Distance = 0;
  FindFirstVertexInBox(&Zero, &Zero, &T, &Zero, &Hit, &Distance, 0);
}

TEST(VertexQueryModuleDeathTest, ProcessorWithoutSse2StopsTheFirstKernelCall) {
  // The statement runs in a child process, so neither the override nor the reset level reaches the
  // other tests.
  EXPECT_DEATH(CallOnProcessorWithoutSse2(), "");
}

}  // namespace
