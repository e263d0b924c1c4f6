// The empty per-triangle record of quadrangulation.
#include <gtest/gtest.h>

#include <cstddef>

#include "mesh/editable/quad_candidates.h"

namespace {

// The ids are two ordinary ones and the invalid id itself, so Construct has to store whatever it
// is given; an invalid triangle still yields a complete, empty record.
TEST(TriangleCandidates, ConstructGivesAnEmptyRecordWithInvalidNeighboursAndCorners) {
  for (int32_t Triangle : {0, 41, ElementId::Invalid}) {
    const TriangleCandidates Record = TriangleCandidates::Construct(Triangle);
    EXPECT_EQ(Record.Triangle, Triangle);
    EXPECT_EQ(Record.Count, 0);
    for (const QuadCandidate& Candidate : Record.Candidates) {
      EXPECT_EQ(Candidate.Neighbour, ElementId::Invalid) << Triangle;
      for (const QuadCorner& Corner : Candidate.Corners) {
        EXPECT_EQ(Corner.Polygon, ElementId::Invalid) << Triangle;
        EXPECT_EQ(Corner.Corner, 0) << Triangle;
      }
    }
  }
  // The stored layout: the id, three 40-byte candidates, then the count.
  EXPECT_EQ(offsetof(TriangleCandidates, Candidates), 4u);
  // The 4-byte id and 3 * 40 bytes of candidates give 4 + 120 = 124, leaving no padding before
  // Count.
  EXPECT_EQ(offsetof(TriangleCandidates, Count), 124u);
  EXPECT_EQ(offsetof(QuadCandidate, Score), 36u);
}

}  // namespace
