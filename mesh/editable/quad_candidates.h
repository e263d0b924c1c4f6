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

  // The slot of the candidate made with Neighbour, or -1.
  int32_t FindNeighbour(int32_t Neighbour) const {
    for (int32_t i = 0; i < Count; ++i)
      if (Candidates[i].Neighbour == Neighbour) return i;
    return -1;
  }
  // Keeps the list in ascending score order: before the first entry whose
  // score is not below the new one. A full list takes nothing more.
  void Insert(const QuadCandidate& Candidate) {
    if (Count == 3) return;
    int32_t At = 0;
    while (At < Count && Candidates[At].Score < Candidate.Score) ++At;
    for (int32_t i = Count; i > At; --i) Candidates[i] = Candidates[i - 1];
    Candidates[At] = Candidate;
    ++Count;
  }
  void RemoveNeighbour(int32_t Neighbour) {
    const int32_t At = FindNeighbour(Neighbour);
    if (At < 0) return;
    for (int32_t i = At; i + 1 < Count; ++i) Candidates[i] = Candidates[i + 1];
    --Count;
  }
};
static_assert(sizeof(TriangleCandidates) == 128);
