#pragma once
// Capacity rules are stated against the raw request; tests that check exact
// capacities switch the allocator's block rounding off for their duration.
#include "core/memory.h"

#include <gtest/gtest.h>

class WithoutQuantization : public ::testing::Test {
 protected:
  void SetUp() override { Previous = SetAllocationQuantization(false); }
  void TearDown() override { SetAllocationQuantization(Previous); }
  bool Previous = true;
};
