#pragma once
// The check every mesh test runs after changing a mesh description: all of
// its link rules (links both ways, triangles inside their polygon, n - 2
// triangles per polygon, perimeter edges present, free lists and allocation
// bits agreeing, attributes as long as their tables).
#include <gtest/gtest.h>

#include "mesh/editable/mesh_element_tables.h"

inline ::testing::AssertionResult MeshInvariantsHold(const MeshElementTables& Tables) {
  if (const char* Fault = Tables.FindInvariantFault()) return ::testing::AssertionFailure() << Fault;
  return ::testing::AssertionSuccess();
}
