/*
 * Counts the facets of a 3-D convex hull by running the reentrant qhull library once on the
 * caller's points.
 */
#include "bench/cloth/hull_peer.h"

#include <cstdio>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

int32_t PeerHullFacetCount(double* Coordinates, int32_t Count) {
  qhT State;
  qhT* Qh = &State;
  qh_zero(Qh, stderr);
  // Triangulated output, as our builder's.
  char Options[] = "qhull Qt";
  const int ExitCode = qh_new_qhull(Qh, 3, Count, Coordinates, False, Options, nullptr, stderr);
  const int32_t Facets = ExitCode == 0 ? int32_t(Qh->num_facets) : -1;
  // Runs on failure too, and only after num_facets has been read.
  qh_freeqhull(Qh, !qh_ALL);
  int CurrentLong = 0, TotalLong = 0;
  qh_memfreeshort(Qh, &CurrentLong, &TotalLong);
  return Facets;
}
