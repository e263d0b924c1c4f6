/*
 * Runs tables of segment pairs and of points against the closest-point and distance functions,
 * covering interior hits, clamped ends, parallel lines and segments of zero length. Expected
 * values are worked out by hand, and each label is printed with a failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/math/segment_distance.h"

namespace {

// A0-A1 and B0-B1 are the two segments; WantA lies on the first and WantB on the second.
struct SegmentPairCase {
  const char* Label;
  Vector3 A0, A1, B0, B1;
  Vector3 WantA, WantB;
};

void ExpectNear(const Vector3& Got, const Vector3& Want, const char* Label) {
  EXPECT_NEAR(Got.x, Want.x, 1e-5f) << Label;
  EXPECT_NEAR(Got.y, Want.y, 1e-5f) << Label;
  EXPECT_NEAR(Got.z, Want.z, 1e-5f) << Label;
}

TEST(SegmentClosestPoints, InteriorEndAndDegenerateCases) {
  // The parallel overlapping pair has many equally near answers, since any x from 1 to 2 is at
  // distance 1; the table pins the one at x = 1.
  const SegmentPairCase Cases[] = {
      {"crossing at a distance", {-1, 0, 0}, {1, 0, 0}, {0, -1, 2}, {0, 1, 2}, {0, 0, 0}, {0, 0, 2}},
      {"skew, interior of both", {0, 0, 0}, {4, 0, 0}, {1, -1, 1}, {1, 3, 1}, {1, 0, 0}, {1, 0, 1}},
      {"second clamps at its start", {0, 0, 0}, {4, 0, 0}, {2, 1, 0}, {2, 5, 0}, {2, 0, 0}, {2, 1, 0}},
      {"first clamps at its end", {0, 0, 0}, {1, 0, 0}, {3, -1, 0}, {3, 1, 0}, {1, 0, 0}, {3, 0, 0}},
      {"both clamp at ends", {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 2, 0}, {1, 0, 0}, {2, 1, 0}},
      {"parallel overlapping", {0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {3, 1, 0}, {1, 0, 0}, {1, 1, 0}},
      {"parallel apart", {0, 0, 0}, {1, 0, 0}, {3, 1, 0}, {5, 1, 0}, {1, 0, 0}, {3, 1, 0}},
      {"first is a point", {1, 1, 0}, {1, 1, 0}, {0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, 0, 0}},
      {"second is a point", {0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {3, 1, 0}, {2, 0, 0}, {3, 1, 0}},
      {"two points", {0, 0, 0}, {0, 0, 0}, {0, 3, 0}, {0, 3, 0}, {0, 0, 0}, {0, 3, 0}},
  };
  for (const SegmentPairCase& C : Cases) {
    Vector3 A, B;
    ComputeSegmentClosestPoints(C.A0, C.A1, C.B0, C.B1, A, B);
    ExpectNear(A, C.WantA, C.Label);
    ExpectNear(B, C.WantB, C.Label);
    // Swapping the segments swaps the points (except the parallel choice).
    if (std::string(C.Label).rfind("parallel", 0) == 0) continue;
    // Reached only when the label does not begin with "parallel", so the wording of a label
    // decides whether this half runs.
    Vector3 SwappedA, SwappedB;
    // The outputs are swapped along with the inputs, so each name still belongs to the same
    // segment.
    ComputeSegmentClosestPoints(C.B0, C.B1, C.A0, C.A1, SwappedB, SwappedA);
    ExpectNear(SwappedA, C.WantA, C.Label);
    ExpectNear(SwappedB, C.WantB, C.Label);
  }
}

TEST(PointSegmentDistance, ProjectsInsideAndClampsAtTheEnds) {
  struct Case {
    const char* Label;
    Vector3 Point, Start, End;
    float Want;
  };
  // Distances past an end form 3-4-5 triangles: (5,0,4) is 3 beyond the end and 4 to the side,
  // giving 5.
  const Case Cases[] = {
      {"above the middle", {1, 2, 0}, {0, 0, 0}, {2, 0, 0}, 2.0f},
      {"before the start", {-3, 4, 0}, {0, 0, 0}, {2, 0, 0}, 5.0f},
      {"beyond the end", {5, 0, 4}, {0, 0, 0}, {2, 0, 0}, 5.0f},
      {"on the segment", {1.5f, 0, 0}, {0, 0, 0}, {2, 0, 0}, 0.0f},
      {"zero length", {0, 3, 4}, {0, 0, 0}, {0, 0, 0}, 5.0f},
  };
  for (const Case& C : Cases) EXPECT_NEAR(ComputePointSegmentDistance(C.Point, C.Start, C.End), C.Want, 1e-5f) << C.Label;
}

}  // namespace
