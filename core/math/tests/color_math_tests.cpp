#include <gtest/gtest.h>

#include <cmath>

#include "core/math/color_math.h"

namespace {

TEST(ColorConversions, PackClampsAndRounds) {
  struct Case {
    LinearColor In;
    bool Srgb;
    Color8 Out;
  };
  const Case Cases[] = {
      {{0, 0.5f, 1, 1}, false, {0, 128, 255, 255}},
      {{-1, 2, NAN, 0.25f}, false, {0, 255, 0, 64}},
      // sRGB encodes the colour channels only: mid grey is brighter, alpha linear.
      {{0.5f, 0.0031308f, 1, 0.5f}, true, {188, 10, 255, 128}},
      {{0.21586f, 0, 0, 1}, true, {128, 0, 0, 255}},
  };
  for (const Case& C : Cases) {
    const Color8 Out = LinearColorToColor8(C.In, C.Srgb);
    EXPECT_EQ(int(Out.R), int(C.Out.R)) << C.In.R;
    EXPECT_EQ(int(Out.G), int(C.Out.G)) << C.In.G;
    EXPECT_EQ(int(Out.B), int(C.Out.B)) << C.In.B;
    EXPECT_EQ(int(Out.A), int(C.Out.A)) << C.In.A;
  }
}

TEST(ColorConversions, EveryByteSurvivesDecodeAndSrgbPack) {
  for (int Value = 0; Value < 256; ++Value) {
    const uint8_t B = uint8_t(Value);
    const LinearColor L = Color8ToLinearColor({B, B, B, B});
    EXPECT_EQ(L.A, Value / 255.0f);
    const Color8 Back = LinearColorToColor8(L, true);
    EXPECT_EQ(int(Back.R), Value);
    EXPECT_EQ(int(Back.A), Value);
  }
}

}  // namespace
