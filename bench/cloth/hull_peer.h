#pragma once
// The convex-hull peer of collision_bench, kept in its own file so that the
// peer's macros stay out of the benchmark.
#include <cstdint>

// The triangulated convex hull of Count points (x, y, z triples); returns
// its facet count, or -1 on failure.
int32_t PeerHullFacetCount(double* Coordinates, int32_t Count);
