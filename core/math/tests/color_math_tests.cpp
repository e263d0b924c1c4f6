/*
 * Checks the conversions between LinearColor, the 8-bit Color8 and the four-float adjustment
 * space. Packing is tested on hand-picked values, then by a round trip over every byte. The
 * adjustment space is tested in both directions on a table, and then with a saturation and a hue
 * changed between the two conversions.
 */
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
  // Without sRGB, 0.5 scales to 127.5 and rounds up to 128, while 0.25 gives 63.75 and so 64.
  // Values outside 0 to 1 clamp, and NaN packs as 0.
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
    // Alpha decodes as a plain division by 255, so it can be compared exactly; the colour bytes
    // take the sRGB curve both ways.
    EXPECT_EQ(L.A, Value / 255.0f);
    const Color8 Back = LinearColorToColor8(L, true);
    EXPECT_EQ(int(Back.R), Value);
    EXPECT_EQ(int(Back.A), Value);
  }
}

TEST(ColorConversions, AdjustmentSpaceIsHueSaturationValueAlphaAndRoundTrips) {
  struct Case {
    LinearColor In;
    float Hue, Saturation, Value;
  };
  // For {0.2, 0.6, 0.8} the largest channel is blue and the spread is 0.6: saturation is 0.6 / 0.8
  // = 0.75 and hue is 240 + 60 * (0.2 - 0.6) / 0.6 = 200. A value above 1 is kept, not clamped.
  const Case Cases[] = {
      {{1.0f, 0.0f, 0.0f, 1.0f}, 0.0f, 1.0f, 1.0f},     {{0.0f, 0.5f, 0.0f, 0.25f}, 120.0f, 1.0f, 0.5f},
      {{0.0f, 0.0f, 2.0f, 0.0f}, 240.0f, 1.0f, 2.0f},   {{0.4f, 0.4f, 0.4f, 1.0f}, 0.0f, 0.0f, 0.4f},
      {{0.0f, 0.0f, 0.0f, 1.0f}, 0.0f, 0.0f, 0.0f},     {{1.0f, 0.0f, 0.5f, 1.0f}, 330.0f, 1.0f, 1.0f},
      {{0.2f, 0.6f, 0.8f, 0.5f}, 200.0f, 0.75f, 0.8f},
  };
  for (const Case& C : Cases) {
    float Space[4];
    ASSERT_EQ(LinearColorToAdjustmentSpace(C.In, Space), Space);
    EXPECT_NEAR(Space[0], C.Hue, 1e-3f);
    EXPECT_NEAR(Space[1], C.Saturation, 1e-5f);
    EXPECT_FLOAT_EQ(Space[2], C.Value);
    EXPECT_FLOAT_EQ(Space[3], C.In.A);
    LinearColor Back{};
    ASSERT_EQ(LinearColorFromAdjustmentSpace(Space, Back), &Back);
    EXPECT_NEAR(Back.R, C.In.R, 1e-5f);
    EXPECT_NEAR(Back.G, C.In.G, 1e-5f);
    EXPECT_NEAR(Back.B, C.In.B, 1e-5f);
    EXPECT_EQ(Back.A, C.In.A);
  }
  // Scaling the saturation to 0 leaves a grey of the same value; a hue past
  // 360 wraps.
  float Space[4];
  LinearColorToAdjustmentSpace({0.2f, 0.6f, 0.8f, 1.0f}, Space);
  Space[1] = 0.0f;
  LinearColor Grey{};
  LinearColorFromAdjustmentSpace(Space, Grey);
  EXPECT_FLOAT_EQ(Grey.R, 0.8f);
  EXPECT_FLOAT_EQ(Grey.B, 0.8f);
  // 480 degrees is 120 past a full turn, which is pure green.
  const float Wrapped[4] = {480.0f, 1.0f, 1.0f, 1.0f};
  LinearColor Green{};
  LinearColorFromAdjustmentSpace(Wrapped, Green);
  EXPECT_NEAR(Green.R, 0.0f, 1e-5f);
  EXPECT_FLOAT_EQ(Green.G, 1.0f);
}

}  // namespace
