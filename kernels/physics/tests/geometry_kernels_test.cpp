// Transformed box bounds, palette bounds and the palette point transform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernels/physics/palette_bounds.h"
#include "kernels/physics/palette_point_transform.h"
#include "kernels/physics/tests/level_test_support.h"
#include "kernels/physics/tests/physics_reference.h"
#include "kernels/physics/transformed_box_bounds.h"

namespace {

// Value-initialisation leaves the translation at zero, so with w = 1 in the rotation and unit
// scale this maps each point to itself. Tests start from it and overwrite just the field they
// exercise. The fourth lanes of scale and translation stay 0 unless a test fills them.
Transform IdentityTransform() {
  Transform T{};
  T.Rotation = {0, 0, 0, 1};
  T.Scale = {1, 1, 1, 0};
  return T;
}

Matrix44 IdentityMatrix() {
  Matrix44 M{};
  for (int i = 0; i < 4; ++i) M.M[i][i] = 1;
  return M;
}

// Fills all sixteen elements, the fourth column included, so the result is generally not affine.
// Each call takes its draws from the shared generator, so adding or moving a call changes the data
// that follows it in the same test.
Matrix44 RandomMatrix(std::mt19937& Random) {
  std::uniform_real_distribution<float> U(-2.0f, 2.0f);
  Matrix44 M;
  for (auto& Row : M.M)
    for (float& E : Row) E = U(Random);
  return M;
}

// -- Transformed box bounds ---------------------------------------------------

using BoxBoundsLevels = BodyLevelTest<TransformedBoxBoundsModule>;
INSTANTIATE_FOR_EVERY_BODY(BoxBoundsLevels);

TEST_P(BoxBoundsLevels, IdentityGivesTheBoxBackExactly) {
  const Transform T = IdentityTransform();
  const Vector3 Lo{-1, -2, -3}, Hi{1, 2, 3};
  Vector3 Min{}, Max{};
  ComputeTransformedBoxBounds(&T, &Lo, &Hi, &Min, &Max);
  EXPECT_EQ(Min.x, -1.0f);
  EXPECT_EQ(Min.y, -2.0f);
  EXPECT_EQ(Min.z, -3.0f);
  EXPECT_EQ(Max.x, 1.0f);
  EXPECT_EQ(Max.y, 2.0f);
  EXPECT_EQ(Max.z, 3.0f);

  // The far coordinates are computed as lo + d, not copied.
  const Vector3 Lo2{-4.8986197f, 0, 0}, Hi2{5.2754922f, 1, 1};
  // The difference here is about 10.17, where floats are spaced twice as widely as they are near
  // 5.28. Adding lo back can therefore miss hi by a rounding step, so the expected value repeats
  // the arithmetic instead of naming hi.
  ComputeTransformedBoxBounds(&T, &Lo2, &Hi2, &Min, &Max);
  EXPECT_EQ(Max.x, -4.8986197f + (5.2754922f - -4.8986197f));
}

TEST_P(BoxBoundsLevels, RotationMirrorsAndDegenerateBoxes) {
  Transform T = IdentityTransform();
  // Equal z and w parts give a quarter turn about z, which takes (x, y) to (-y, x). The corner (1,
  // 2) lands on (-2, 1), so the x and y half sizes swap. The square root is rounded, hence the
  // tolerance in place of exact equality.
  T.Rotation = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};
  const Vector3 Lo{-1, -2, -3}, Hi{1, 2, 3};
  Vector3 Min{}, Max{};
  ComputeTransformedBoxBounds(&T, &Lo, &Hi, &Min, &Max);
  EXPECT_NEAR(Min.x, -2, 1e-6f);
  EXPECT_NEAR(Min.y, -1, 1e-6f);
  EXPECT_NEAR(Min.z, -3, 1e-6f);
  EXPECT_NEAR(Max.x, 2, 1e-6f);
  EXPECT_NEAR(Max.y, 1, 1e-6f);
  EXPECT_NEAR(Max.z, 3, 1e-6f);

  T = IdentityTransform();
  // A negative scale swaps which corner gives the minimum: x runs over -2 * [-1, 1] + 1 = [-1, 3].
  // A zero scale flattens z onto the translation, so both z bounds are exactly 1. The 77 in the
  // fourth lane of the translation must not reach any result.
  T.Scale = {-2, 1, 0, 0};  // mirrored x, collapsed z
  T.Translation = {1, 1, 1, 77};
  ComputeTransformedBoxBounds(&T, &Lo, &Hi, &Min, &Max);
  EXPECT_EQ(Min.x, -1.0f);
  EXPECT_EQ(Max.x, 3.0f);
  EXPECT_EQ(Min.z, 1.0f);
  EXPECT_EQ(Max.z, 1.0f);

  const Vector3 Point{0.5f, 0.25f, -1};
  T = IdentityTransform();
  T.Translation = {1, 2, 3, 0};
  // One address serves as both corners, so the box has no size and each minimum must equal its
  // maximum: 0.5 + 1 = 1.5 in x and -1 + 3 = 2 in z.
  ComputeTransformedBoxBounds(&T, &Point, &Point, &Min, &Max);
  EXPECT_EQ(Min.x, 1.5f);
  EXPECT_EQ(Max.x, 1.5f);
  EXPECT_EQ(Min.z, 2.0f);
  EXPECT_EQ(Max.z, 2.0f);
}

TEST_P(BoxBoundsLevels, MatchesTheReferenceAndWritesOnlyThreeFloats) {
  std::mt19937 Random(7);
  std::uniform_real_distribution<float> U(-3.0f, 3.0f);
  for (int Round = 0; Round < 200; ++Round) {
    alignas(16) Transform T = IdentityTransform();
    float q[4] = {U(Random), U(Random), U(Random), U(Random)};
    // Dividing by the length makes the random rotation a unit quaternion up to rounding.
    const float L = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    T.Rotation = {q[0] / L, q[1] / L, q[2] / L, q[3] / L};
    T.Translation = {U(Random), U(Random), U(Random), U(Random)};
    T.Scale = {U(Random), U(Random), U(Random), U(Random)};
    // The corners are drawn independently, so Lo may exceed Hi on any axis. The kernel still has
    // to agree with the reference, and the x bounds must come out in order.
    const Vector3 Lo{U(Random), U(Random), U(Random)}, Hi{U(Random), U(Random), U(Random)};
    // Results go to slots 0 and 2, leaving 1 and 3 as guards. A four-float store of either result
    // would spill into the guard behind it, and the non-zero fill makes even a written 0 visible.
    Vector3 Out[4];
    std::memset(Out, 0x5A, sizeof(Out));
    ComputeTransformedBoxBounds(&T, &Lo, &Hi, &Out[0], &Out[2]);
    Vector3 ExpectedMin, ExpectedMax;
    reference::ComputeTransformedBoxBounds(T, Lo, Hi, &ExpectedMin, &ExpectedMax);
    const std::string Name = "round " + std::to_string(Round);
    ExpectMatches(Out[0].x, ExpectedMin.x, Name);
    ExpectMatches(Out[0].y, ExpectedMin.y, Name);
    ExpectMatches(Out[0].z, ExpectedMin.z, Name);
    ExpectMatches(Out[2].x, ExpectedMax.x, Name);
    ExpectMatches(Out[2].y, ExpectedMax.y, Name);
    ExpectMatches(Out[2].z, ExpectedMax.z, Name);
    EXPECT_LE(Out[0].x, Out[2].x);
    Vector3 Untouched;
    std::memset(&Untouched, 0x5A, sizeof(Untouched));
    EXPECT_EQ(std::memcmp(&Out[1], &Untouched, sizeof(Vector3)), 0) << "wrote past the minimum";
    EXPECT_EQ(std::memcmp(&Out[3], &Untouched, sizeof(Vector3)), 0) << "wrote past the maximum";
  }
}

// -- Palette bounds ----------------------------------------------------------------

using PaletteBoundsLevels = BodyLevelTest<PaletteBoundsModule>;
INSTANTIATE_FOR_EVERY_BODY(PaletteBoundsLevels);

// Random input for one merge call: a key, a palette index and a box per entry, plus the shared
// palette and world matrix. An entry takes part only if its key is not -1 and its box is valid.
struct PaletteScene {
  std::vector<int32_t> Keys, Indices;
  std::vector<Matrix44> Palette;
  std::vector<BoundsRecord> Boxes;
  Matrix44 World = IdentityMatrix();

  // PaletteSize must be above zero, because indices are drawn modulo it.
  PaletteScene(std::mt19937& Random, int32_t Count, int32_t PaletteSize) {
    std::uniform_real_distribution<float> U(-5.0f, 5.0f);
    for (int32_t k = 0; k < PaletteSize; ++k) Palette.push_back(RandomMatrix(Random));
    World = RandomMatrix(Random);
    for (int32_t i = 0; i < Count; ++i) {
      // About one key in five is -1, the excluding value. The rest span -500 to 499, so other
      // negative keys appear and must count as included. This branch can also produce -1, which is
      // why the test for use below reads the stored key.
      Keys.push_back(Random() % 5 == 0 ? -1 : static_cast<int32_t>(Random() % 1000) - 500);
      BoundsRecord B{};
      B.Min = {U(Random), U(Random), U(Random)};
      B.Max = {U(Random), U(Random), U(Random)};
      // About a quarter of the boxes are not valid; the others get any value from 1 to 255, so
      // validity has to mean non-zero and not equal to 1.
      B.IsValid = static_cast<uint8_t>(Random() % 4 == 0 ? 0 : 1 + Random() % 255);
      Boxes.push_back(B);
      // Excluded boxes may carry any index at all.
      const bool InUse = B.IsValid != 0 && Keys.back() != -1;
      // The index 1 << 30 lies far outside the palette, so a kernel that fetched the matrix before
      // checking key and validity would read out of bounds.
      Indices.push_back(InUse ? static_cast<int32_t>(Random() % static_cast<uint32_t>(PaletteSize)) : 1 << 30);
    }
  }
};

TEST_P(PaletteBoundsLevels, MatchesTheReferenceForEveryCountAndRecordState) {
  std::mt19937 Random(11);
  // The counts sit on and to either side of 4, 8 and 16, so a kernel that works in groups meets
  // full groups as well as leftovers.
  for (int32_t Count : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 40}) {
    PaletteScene S(Random, Count, 6);
    // 0x80 has its lowest bit clear, so a validity check that looked at that bit alone would
    // wrongly drop the starting box.
    for (uint8_t Valid : {uint8_t{0}, uint8_t{1}, uint8_t{0x80}}) {
      BoundsRecord Bounds{};
      // The starting y range near 100 makes it likely to show if the starting box is merged when
      // not valid, or dropped when valid.
      Bounds.Min = {-0.5f, 100.0f, -0.25f};
      Bounds.Max = {0.5f, 101.0f, 0.25f};
      Bounds.IsValid = Valid;
      // Three different marker bytes show whether the kernel writes the whole last word of the
      // record instead of the validity byte alone.
      Bounds.Padding[0] = 0xAB;
      Bounds.Padding[1] = 0xCD;
      Bounds.Padding[2] = 0xEF;
      // Copied before either call, so the reference and the kernel merge into the same starting
      // record.
      BoundsRecord Expected = Bounds;
      reference::MergeBoxesUnderPaletteBounds(S.Keys.data(), S.Indices.data(), S.Palette.data(), S.Boxes.data(),
                                              S.World, &Expected, Count);
      MergeBoxesUnderPaletteBounds(S.Keys.data(), S.Indices.data(), S.Palette.data(), S.Boxes.data(), &S.World,
                                   &Bounds, Count);
      const std::string Name = "count " + std::to_string(Count) + " valid " + std::to_string(Valid);
      ExpectMatches(Bounds.Min.x, Expected.Min.x, Name);
      ExpectMatches(Bounds.Min.y, Expected.Min.y, Name);
      ExpectMatches(Bounds.Min.z, Expected.Min.z, Name);
      ExpectMatches(Bounds.Max.x, Expected.Max.x, Name);
      ExpectMatches(Bounds.Max.y, Expected.Max.y, Name);
      ExpectMatches(Bounds.Max.z, Expected.Max.z, Name);
      EXPECT_EQ(Bounds.IsValid, Expected.IsValid) << Name;
      EXPECT_EQ(Bounds.Padding[0], 0xAB);
      EXPECT_EQ(Bounds.Padding[1], 0xCD);
      EXPECT_EQ(Bounds.Padding[2], 0xEF);
    }
  }
}

TEST_P(PaletteBoundsLevels, IdentityMatricesGiveTheUnionOfTheBoxes) {
  const Matrix44 Palette[1] = {IdentityMatrix()};
  const Matrix44 World = IdentityMatrix();
  BoundsRecord Boxes[3] = {};
  Boxes[0] = {{0, 0, 0}, {1, 1, 1}, 1, {}};
  Boxes[1] = {{-2, 0.5f, 0}, {-1, 3, 0.5f}, 2, {}};
  Boxes[2] = {{0.1f, 0, 0}, {0.3f, 1, 1}, 255, {}};
  // Only -1 excludes a box. The two extreme keys and -2 must all take part, which rules out a sign
  // test.
  const int32_t Keys[3] = {std::numeric_limits<int32_t>::min(), -2, std::numeric_limits<int32_t>::max()};
  const int32_t Indices[3] = {0, 0, 0};
  BoundsRecord Bounds{};
  Bounds.Min = {-1000, -1000, -1000};  // ignored: the record is not valid
  MergeBoxesUnderPaletteBounds(Keys, Indices, Palette, Boxes, &World, &Bounds, 3);
  // The boxes carry 1, 2 and 255 as validity, yet the merged record must hold exactly 1.
  EXPECT_EQ(Bounds.IsValid, 1);
  EXPECT_EQ(Bounds.Min.x, -2.0f);
  EXPECT_EQ(Bounds.Min.y, 0.0f);
  EXPECT_EQ(Bounds.Max.y, 3.0f);
  EXPECT_EQ(Bounds.Max.z, 1.0f);

  // A box from 0.1 to 0.3 passes through the centre and half-extent form.
  MergeBoxesUnderPaletteBounds(Keys, Indices, Palette, &Boxes[2], &World, &(Bounds = BoundsRecord{}), 1);
  // The centre is about 0.2 and the half extent about 0.1; subtracting them in floats lands one
  // step below 0.1f. The exact comparison pins that form, so taking the minimum straight from the
  // corners would fail here.
  EXPECT_EQ(Bounds.Min.x, 0.099999994f);
  EXPECT_EQ(Bounds.Max.x, 0.3f);
}

TEST_P(PaletteBoundsLevels, NothingTakingPartLeavesTheRecord) {
  const Matrix44 World = IdentityMatrix();
  BoundsRecord Boxes[9] = {};
  int32_t Keys[9], Indices[9];
  // Even entries have a usable key but an invalid box, odd ones a valid box but key -1, so each of
  // the two conditions has to exclude on its own.
  for (int i = 0; i < 9; ++i) {
    Boxes[i] = {{0, 0, 0}, {1, 1, 1}, static_cast<uint8_t>(i % 2), {}};
    Keys[i] = i % 2 ? -1 : 3;  // every box either excluded or not valid
    Indices[i] = -123456;      // never used, and the palette is absent
  }
  for (int32_t Count : {-1, 0, 9}) {
    // The record starts not valid but with recognisable contents. If no box takes part it must
    // keep every byte, padding included, and not be reset to an empty box.
    BoundsRecord Bounds{{1, 2, 3}, {4, 5, 6}, 0, {7, 8, 9}};
    const BoundsRecord Before = Bounds;
    MergeBoxesUnderPaletteBounds(Keys, Indices, nullptr, Boxes, &World, &Bounds, Count);
    EXPECT_EQ(std::memcmp(&Bounds, &Before, sizeof(Bounds)), 0) << Count;
  }
}

TEST_P(PaletteBoundsLevels, WorldFourthColumnIsIgnoredPaletteFourthColumnIsNot) {
  std::mt19937 Random(5);
  PaletteScene S(Random, 13, 3);
  for (int32_t& Key : S.Keys) Key = 1;
  for (BoundsRecord& B : S.Boxes) B.IsValid = 1;
  // Needed together with the two loops above: entries that were excluded until now still hold the
  // index 1 << 30, which would be read outside the palette once they take part.
  for (size_t i = 0; i < S.Indices.size(); ++i) S.Indices[i] = static_cast<int32_t>(i % 3);
  BoundsRecord A{}, B{};
  MergeBoxesUnderPaletteBounds(S.Keys.data(), S.Indices.data(), S.Palette.data(), S.Boxes.data(), &S.World, &A, 13);
  Matrix44 World = S.World;
  for (int r = 0; r < 4; ++r) World.M[r][3] = 17.0f * static_cast<float>(r + 1);
  MergeBoxesUnderPaletteBounds(S.Keys.data(), S.Indices.data(), S.Palette.data(), S.Boxes.data(), &World, &B, 13);
  EXPECT_EQ(std::memcmp(&A, &B, sizeof(A)), 0);

  // With the palette matrix applied before World, M[3][3] multiplies World's translation row.
  // Adding 1 therefore moves the transformed boxes by that row, and the result has to change.
  for (Matrix44& G : S.Palette) G.M[3][3] += 1.0f;
  // B is valid after the call above, so it is cleared first; otherwise the new boxes would be
  // merged into the old bounds.
  MergeBoxesUnderPaletteBounds(S.Keys.data(), S.Indices.data(), S.Palette.data(), S.Boxes.data(), &S.World,
                               &(B = BoundsRecord{}), 13);
  EXPECT_NE(std::memcmp(&A, &B, sizeof(A)), 0);
}

// -- Palette point transform -------------------------------------------------------

using PointTransformLevels = BodyLevelTest<PalettePointTransformModule>;
INSTANTIATE_FOR_EVERY_BODY(PointTransformLevels);

TEST_P(PointTransformLevels, MatchesTheReferenceAndTouchesExactlyCountPoints) {
  std::mt19937 Random(3);
  std::uniform_real_distribution<float> U(-10.0f, 10.0f);
  std::vector<Matrix44> Palette;
  for (int k = 0; k < 5; ++k) Palette.push_back(RandomMatrix(Random));
  for (int32_t Count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 31, 100}) {
    // Exactly Count inputs and indices (the sanitizers see any read past
    // them); the output sits between guard points that must stay as they are.
    std::vector<Vector3> In(static_cast<size_t>(Count));
    std::vector<int32_t> Indices(static_cast<size_t>(Count));
    // The base index steps every three points and a random 0 or 1 is added: points 3 to 5 use
    // matrix 1 or 2, points 12 to 14 use 4 or 0. Neighbours thus sometimes share a matrix and
    // sometimes do not.
    for (int32_t i = 0; i < Count; ++i) {
      In[i] = {U(Random), U(Random), U(Random)};
      // Runs of equal indices and scattered ones.
      Indices[i] = (i / 3 + static_cast<int32_t>(Random() % 2)) % 5;
    }
    // Eight guard points on each side. Eight points are 96 bytes, a multiple of 16, so the output
    // start keeps the 16-byte alignment of the allocation; a guard of seven points (84 bytes)
    // would lose it.
    std::vector<Vector3> Out(static_cast<size_t>(Count) + 16, Vector3{-7, -7, -7});
    std::vector<Vector3> Expected(static_cast<size_t>(Count));
    reference::TransformPointsByPalette(Expected.data(), Count, Indices.data(), Palette.data(), In.data());
    // The reference has no counterpart for the third argument, so an arbitrary 12345 here checks
    // that it does not affect the points.
    TransformPointsByPalette(Out.data() + 8, Count, 12345, Indices.data(), Palette.data(), In.data());
    for (int32_t i = 0; i < Count; ++i) {
      const std::string Name = "count " + std::to_string(Count) + " point " + std::to_string(i);
      ExpectMatches(Out[8 + i].x, Expected[i].x, Name);
      ExpectMatches(Out[8 + i].y, Expected[i].y, Name);
      ExpectMatches(Out[8 + i].z, Expected[i].z, Name);
    }
    for (int32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(Out[i].x, -7.0f) << "before the output";
      EXPECT_EQ(Out[8 + Count + i].z, -7.0f) << "past the count, count " << Count;
    }
  }
}

// The output need only be 16-byte aligned (here it is 16 bytes off a 32-byte
// boundary): groups of 8 points must not be stored as aligned 256-bit groups.
TEST_P(PointTransformLevels, OutputOnlySixteenByteAligned) {
  // Three full groups of 8 with no remainder, so storing in such groups is possible throughout.
  constexpr int32_t Count = 24;
  alignas(32) float Storage[4 + 3 * Count] = {};
  Vector3* Out = reinterpret_cast<Vector3*>(Storage + 4);
  std::vector<Vector3> In(Count);
  std::vector<int32_t> Indices(Count, 0);
  for (int32_t i = 0; i < Count; ++i) In[i] = {static_cast<float>(i), 1.0f, -2.0f};
  Matrix44 Shift = IdentityMatrix();
  // Row 3 holds the translation, so this moves x by 0.5. Small integers plus a half are exact in
  // float, which allows the exact comparison.
  Shift.M[3][0] = 0.5f;
  TransformPointsByPalette(Out, Count, 0, Indices.data(), &Shift, In.data());
  for (int32_t i = 0; i < Count; ++i) EXPECT_EQ(Out[i].x, static_cast<float>(i) + 0.5f);
}

TEST_P(PointTransformLevels, IdentityTranslationAndSharedIndices) {
  std::vector<Vector3> In = {{-0.0f, 2, 3}, {1.5f, -2.25f, 0}, {8, 9, 10}, {0.1f, 0.2f, 0.3f}, {-4, 5, -6}};
  Matrix44 Identity = IdentityMatrix();
  Identity.M[0][3] = 9;  // the fourth column is never used
  Identity.M[3][3] = -9;
  std::vector<int32_t> Zero(In.size(), 0);
  std::vector<Vector3> Out(In.size());
  TransformPointsByPalette(Out.data(), 5, 0, Zero.data(), &Identity, In.data());
  for (size_t i = 0; i < In.size(); ++i) {
    EXPECT_EQ(Out[i].x, In[i].x);
    EXPECT_EQ(Out[i].y, In[i].y);
    EXPECT_EQ(Out[i].z, In[i].z);
  }
  // The loop above cannot see this, since -0 and +0 compare equal. The sum adds +0 terms to -0 *
  // 1, and -0 + +0 rounds to +0.
  EXPECT_FALSE(std::signbit(Out[0].x)) << "-0 comes back as +0";

  // Every index equal, or every index distinct over copies of one matrix.
  std::mt19937 Random(1);
  // Both index lists select identical matrix contents, so whether neighbours share a matrix must
  // not change a single bit of the output, not even by rounding.
  const Matrix44 M = RandomMatrix(Random);
  std::vector<Matrix44> Copies(In.size(), M);
  std::vector<int32_t> Distinct = {0, 1, 2, 3, 4};
  std::vector<Vector3> Shared(In.size()), Separate(In.size());
  TransformPointsByPalette(Shared.data(), 5, 0, Zero.data(), Copies.data(), In.data());
  TransformPointsByPalette(Separate.data(), 5, 0, Distinct.data(), Copies.data(), In.data());
  EXPECT_EQ(std::memcmp(Shared.data(), Separate.data(), sizeof(Vector3) * In.size()), 0);

  // In place, and nothing at all for counts of zero or below.
  std::vector<Vector3> Same = In;
  // Input and output are the same array, so each point must be read before its place is
  // overwritten.
  TransformPointsByPalette(Same.data(), 5, 0, Zero.data(), Copies.data(), Same.data());
  EXPECT_EQ(std::memcmp(Same.data(), Shared.data(), sizeof(Vector3) * In.size()), 0);
  // Null pointers show that the count is checked before any array is touched.
  TransformPointsByPalette(nullptr, 0, 0, nullptr, nullptr, nullptr);
  TransformPointsByPalette(nullptr, -5, 0, nullptr, nullptr, nullptr);
}

}  // namespace
