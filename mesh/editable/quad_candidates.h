#pragma once
// The per-triangle records of quadrangulation: for each triangle, the
// neighbours it could be merged with into a quad, best (lowest score) first.
#include <cstdint>

#include "mesh/editable/mesh_ids.h"

// One (polygon, corner index) pair naming a quad corner by an existing
// corner of one of the two triangles.
struct QuadCorner {
  int32_t Polygon;
  int32_t Corner;
};

// The quad made with one neighbouring triangle: its four corners in order
// and its score (lower is better).
struct QuadCandidate {
  int32_t Neighbour;
  QuadCorner Corners[4];
  float Score;
};
static_assert(sizeof(QuadCandidate) == 40);

// Up to three candidates of one triangle, kept sorted by ascending score.
struct TriangleCandidates {
  int32_t Triangle;
  QuadCandidate Candidates[3];
  int32_t Count;

  // The empty record of a triangle: no candidate, every neighbour and
  // corner polygon invalid, every corner index 0. The scores are left
  // unwritten: a candidate's score is set when the candidate is filled,
  // and only the first Count candidates are ever read.
  static TriangleCandidates Construct(int32_t TriangleIdentifier) {
    TriangleCandidates Record;
    Record.Triangle = TriangleIdentifier;
    for (QuadCandidate& Candidate : Record.Candidates) {
      Candidate.Neighbour = ElementId::Invalid;
      for (QuadCorner& Corner : Candidate.Corners) Corner = {ElementId::Invalid, 0};
    }
    Record.Count = 0;
    return Record;
  }
};
static_assert(sizeof(TriangleCandidates) == 128);
