#pragma once
// Compares a list of GPU copy ranges with the expected {source, target,
// size, slot} rows, naming the row that differs.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "effects/runtime/gpu_copy_ranges.h"

struct ExpectedCopyRange {
  int32_t Source, Target, Size, Slot;
};

inline void ExpectCopyRanges(const DynArray<GpuCopyRange>& Ranges, std::initializer_list<ExpectedCopyRange> Expected,
                             const char* Label) {
  ASSERT_EQ(Ranges.GetCount(), int32_t(Expected.size())) << Label;
  int32_t i = 0;
  for (const ExpectedCopyRange& E : Expected) {
    EXPECT_EQ(Ranges[i].SourceOffset, E.Source) << Label << " " << i;
    EXPECT_EQ(Ranges[i].TargetOffset, E.Target) << Label << " " << i;
    EXPECT_EQ(Ranges[i].Size, E.Size) << Label << " " << i;
    EXPECT_EQ(Ranges[i].SlotSize, E.Slot) << Label << " " << i;
    ++i;
  }
}
