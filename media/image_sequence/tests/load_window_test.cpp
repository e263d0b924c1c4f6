/*
 * Checks which frames BuildLoadWindow lists around a start frame, and in what order, over a
 * ten-frame sequence. Each table row goes through Window, which passes in a list that already
 * holds a value and returns the result as a vector.
 */
#include "media/image_sequence/load_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<int32_t> Window(int32_t Start, float Rate, bool Loop, int32_t Count, int32_t Ahead, int32_t Behind) {
  DynArray<int32_t> Out;
  Out.Add(77);  // stale content must go
  BuildLoadWindow(Start, Rate, Loop, Count, Ahead, Behind, Out);
  return std::vector<int32_t>(Out.begin(), Out.end());
}

TEST(LoadWindow, NearestFirstTable) {
  struct Case {
    int32_t Start;
    float Rate;
    bool Loop;
    int32_t Ahead, Behind;
    std::vector<int32_t> Expected;
  };
  // Ahead counts the start frame itself. In the second row, ahead gives 0, 1, 2 and behind wraps
  // to 9, 8; taken in turn they make 0, 9, 1, 8, 2. Without looping, frames outside 0 to 9 are
  // dropped.
  const Case Cases[] = {
      {0, 1.0f, false, 3, 2, {0, 1, 2}},
      {0, 1.0f, true, 3, 2, {0, 9, 1, 8, 2}},
      {9, -1.0f, false, 3, 2, {9, 8, 7}},
      {9, -1.0f, true, 3, 2, {9, 0, 8, 1, 7}},
      {5, 1.0f, false, 3, 2, {5, 4, 6, 3, 7}},
      {8, 1.0f, true, 4, 0, {8, 9, 0, 1}},
      // A rate of exactly 0 plays forward; NaN counts as backward.
      {5, 0.0f, false, 2, 1, {5, 4, 6}},
      {5, std::nanf(""), false, 2, 1, {5, 6, 4}},
      {5, 1.0f, true, 0, 0, {}},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Window(C.Start, C.Rate, C.Loop, 10, C.Ahead, C.Behind), C.Expected)
        << "start " << C.Start << " rate " << C.Rate << " loop " << C.Loop;
  }
}

TEST(LoadWindow, EmptySequenceHasNoWindow) { EXPECT_TRUE(Window(0, 1.0f, true, 0, 3, 2).empty()); }

}  // namespace
