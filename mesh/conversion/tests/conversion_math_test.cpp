// The exact-predicate bounds, the shared 4x4 inverse and unit axis, the
// packing and the int32 sort.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "core/math/half_float.h"
#include "core/math/matrix_math.h"
#include "core/math/snorm_packing.h"
#include "core/sorting.h"
#include "mesh/conversion/exact_predicates.h"

namespace {

TEST(ExactPredicates, BoundsFollowTheMeasuredEpsilon) {
  InitExactPredicates();
  const ExactPredicateConstants& C = ExactPredicates;
  ASSERT_EQ(C.IsInitialized, 1);
  // Half the gap between 1 and the next double, 2^-53. The splitter is 2^27 + 1, which cuts a
  // 53-bit mantissa into two halves whose products are exact.
  EXPECT_EQ(C.Epsilon, std::ldexp(1.0, -53));
  EXPECT_EQ(C.Epsilon, 1.1102230246251565e-16);
  EXPECT_EQ(C.Splitter, 134217729.0);
  const double E = std::ldexp(1.0, -53);
  // Each bound has the form (K1 + K2 * E) * E, or the same times E once more when Squared is set.
  struct Bound {
    const char* Name;
    double Value, K1, K2;
    bool Squared;
  };
  const Bound Bounds[] = {
      {"result", C.ResultErrorBound, 3, 8, false},         {"orient2d A", C.Orient2dErrorBoundA, 3, 16, false},
      {"orient2d B", C.Orient2dErrorBoundB, 2, 12, false}, {"orient2d C", C.Orient2dErrorBoundC, 9, 64, true},
      {"orient3d A", C.Orient3dErrorBoundA, 7, 56, false}, {"orient3d B", C.Orient3dErrorBoundB, 3, 28, false},
      {"orient3d C", C.Orient3dErrorBoundC, 26, 288, true}, {"incircle A", C.InCircleErrorBoundA, 10, 96, false},
      {"incircle B", C.InCircleErrorBoundB, 4, 48, false}, {"incircle C", C.InCircleErrorBoundC, 44, 576, true},
      {"insphere A", C.InSphereErrorBoundA, 16, 224, false}, {"insphere B", C.InSphereErrorBoundB, 5, 72, false},
      {"insphere C", C.InSphereErrorBoundC, 71, 1408, true},
  };
  for (const Bound& B : Bounds) {
    SCOPED_TRACE(B.Name);
    const double Expected = B.Squared ? (B.K1 + B.K2 * E) * E * E : (B.K1 + B.K2 * E) * E;
    // Exact equality holds only if both sides multiply in the same order, so a change in how the
    // bounds are computed can fail here in the last bit.
    EXPECT_EQ(B.Value, Expected);
    // The C bounds are of the order of epsilon squared, the others of epsilon.
    const double Order = B.Value / (B.Squared ? E * E : E);
    // Dividing the epsilon out again leaves K1 plus a tiny rest. For the result bound this is 3 +
    // 8 * 2^-53, just above 3.
    EXPECT_GE(Order, B.K1);
    EXPECT_LT(Order, B.K1 + 1.0);
  }
  const ExactPredicateConstants Before = C;
  InitExactPredicates();
  // A second call must change nothing. The comparison stops after the first byte of the flag, so
  // bytes behind it do not count.
  EXPECT_EQ(std::memcmp(&Before, &ExactPredicates, offsetof(ExactPredicateConstants, IsInitialized) + 1), 0);
}

// Fills row by row, and elements that are not given stay zero. More than 16 values would write
// past the matrix.
Matrix44 MakeMatrix(std::initializer_list<float> Values) {
  Matrix44 M{};
  int I = 0;
  for (float V : Values) M.M[I / 4][I % 4] = V, ++I;
  return M;
}

// Compares bytes, so two equal NaN patterns match while 0 and -0 differ.
bool SameBits(const Matrix44& A, const Matrix44& B) { return std::memcmp(&A, &B, sizeof(Matrix44)) == 0; }

TEST(MatrixInverse, DegenerateMatricesGiveTheDefaultMatrix) {
  // Half the tolerance, so a 3x3 block made of it counts as zero however large the translation row
  // is.
  const float Tiny = MatrixTolerance * 0.5f;
  const float Nan = std::nanf("");
  struct Case {
    const char* Name;
    Matrix44 M;
  };
  const Case Cases[] = {
      {"zero", MakeMatrix({})},
      {"3x3 block within the tolerance, large translation",
       MakeMatrix({Tiny, 0, 0, 0, 0, Tiny, 0, 0, 0, 0, -Tiny, 0, 1e6f, -1e6f, 5e5f, 1})},
      {"3x3 block exactly at the tolerance", MakeMatrix({MatrixTolerance, 0, 0, 0, 0, MatrixTolerance, 0, 0, 0, 0,
                                                         MatrixTolerance, 0, 0, 0, 0, 1})},
      {"two equal rows", MakeMatrix({1, 2, 3, 0, 1, 2, 3, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
      {"one element above the tolerance, determinant 0", MakeMatrix({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
      {"NaN determinant", MakeMatrix({1, 0, 0, 0, 0, Nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
  };
  // Two separate conditions lead to the default matrix: each element of the 3x3 block is within
  // the tolerance, with the limit included, or the determinant is 0 or NaN.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Filled with sevens so that an output left unwritten is noticed.
    Matrix44 Out = MakeMatrix({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
    EXPECT_EQ(&Matrix44Inverse(C.M, Out), &Out);
    EXPECT_TRUE(SameBits(Out, DefaultMatrix));
  }
}

TEST(MatrixInverse, TinyNonZeroDeterminantIsStillInverted) {
  // det = 1e-30: no tolerance on the determinant, so the elements are huge.
  const Matrix44 M = MakeMatrix({1, 0, 0, 0, 0, 1e-15f, 0, 0, 0, 0, 1e-15f, 0, 0, 0, 0, 1});
  Matrix44 Out;
  // The 1 in the block is above the tolerance and 1e-30 is still a normal float, so neither
  // condition for the default matrix holds.
  Matrix44Inverse(M, Out);
  EXPECT_FLOAT_EQ(Out.M[0][0], 1.0f);
  EXPECT_FLOAT_EQ(Out.M[1][1], 1e15f);
  EXPECT_FLOAT_EQ(Out.M[2][2], 1e15f);
  EXPECT_FLOAT_EQ(Out.M[3][3], 1.0f);
}

Matrix44 Multiply(const Matrix44& A, const Matrix44& B) {
  // Must start at zero, because the loops add up products in place.
  Matrix44 Out{};
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C)
      for (int K = 0; K < 4; ++K) Out.M[R][C] += A.M[R][K] * B.M[K][C];
  return Out;
}

// Copies by row and column index, so the way Eigen stores its elements does not matter.
Eigen::Matrix4d ToEigen(const Matrix44& M) {
  Eigen::Matrix4d Out;
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C) Out(R, C) = M.M[R][C];
  return Out;
}

// The largest element error of Candidate against the double-precision
// inverse, relative to the reference's largest element.
double RelativeError(const Matrix44& Candidate, const Eigen::Matrix4d& Reference) {
  // Dividing by the reference's largest element makes errors comparable between matrices of
  // different size. The reference must not be all zero.
  return (ToEigen(Candidate) - Reference).cwiseAbs().maxCoeff() / Reference.cwiseAbs().maxCoeff();
}

TEST(MatrixInverse, MatchesEigensDoubleInverseOnRandomAndNearlySingularMatrices) {
  std::mt19937 Random(58);
  std::uniform_real_distribution<float> Value(-2.0f, 2.0f);
  double WorstOurs = 0.0, WorstEigenFloat = 0.0;
  for (int Trial = 0; Trial < 2000; ++Trial) {
    Matrix44 M;
    for (auto& Row : M.M)
      for (float& V : Row) V = Value(Random);
    // Odd trials keep row 2 within about 0.002 of a mix of the first two rows, so the inverse
    // becomes large and rounding errors show.
    if (Trial % 2 == 1) {
      // Nearly singular: row 2 close to a mix of rows 0 and 1.
      for (int C = 0; C < 4; ++C) M.M[2][C] = 0.5f * M.M[0][C] - 0.25f * M.M[1][C] + 1e-3f * Value(Random);
    }
    const Eigen::Matrix4d Reference = ToEigen(M).inverse();
    Matrix44 Out;
    Matrix44Inverse(M, Out);
    // The cast comes before the inverse, so Eigen works in single precision too and gives a fair
    // measure for the last check.
    Eigen::Matrix4f Single = ToEigen(M).cast<float>().inverse();
    Matrix44 EigenFloat;
    for (int R = 0; R < 4; ++R)
      for (int C = 0; C < 4; ++C) EigenFloat.M[R][C] = Single(R, C);
    WorstOurs = std::max(WorstOurs, RelativeError(Out, Reference));
    WorstEigenFloat = std::max(WorstEigenFloat, RelativeError(EigenFloat, Reference));
    // Float error grows with the condition number (infinity norm).
    const double Condition = ToEigen(M).cwiseAbs().rowwise().sum().maxCoeff() *
                             Reference.cwiseAbs().rowwise().sum().maxCoeff();
    // The allowance grows with the condition number: a matrix with condition 100 may miss the
    // identity by 1e-4 in each element.
    const double Allowed = 1e-6 * Condition;
    const Matrix44 Product = Multiply(M, Out);
    for (int R = 0; R < 4; ++R)
      for (int C = 0; C < 4; ++C) ASSERT_NEAR(Product.M[R][C], R == C ? 1.0f : 0.0f, Allowed) << Trial;
    // Only the purely random, well-conditioned matrices are inverted back. With a condition below
    // 200 the limit stays under 10 * 2e-4 = 0.002.
    if (Trial % 2 == 0 && Condition < 200.0) {  // twice: the first error is amplified again
      Matrix44 Twice;
      Matrix44Inverse(Out, Twice);
      ASSERT_LT(RelativeError(Twice, ToEigen(M)), 10.0 * Allowed) << Trial;
    }
  }
  // Within four times the error of Eigen's own single-precision inverse.
  EXPECT_LE(WorstOurs, 4.0 * WorstEigenFloat);
}

// The four-lane inverse against the one-minor-at-a-time form, bit for bit:
// random matrices over many magnitudes, nearly singular and degenerate
// ones, and non-finite elements.
TEST(MatrixInverse, FourLaneMinorsGiveTheOneByOneBits) {
  std::mt19937 Random(5858);
  std::uniform_real_distribution<float> Value(-2.0f, 2.0f);
  std::uniform_int_distribution<int> Exponent(-40, 40);
  const float Specials[] = {0.0f, -0.0f, NAN, INFINITY, -INFINITY, MatrixTolerance, -MatrixTolerance, 1e-38f};
  for (int Trial = 0; Trial < 20000; ++Trial) {
    Matrix44 M;
    // Every third trial scales each element by its own power of two between 2^-40 and 2^40, so
    // large and tiny values meet in one matrix.
    for (auto& Row : M.M)
      for (float& V : Row) V = std::ldexp(Value(Random), Trial % 3 == 0 ? Exponent(Random) : 0);
    if (Trial % 5 == 1)
      for (int C = 0; C < 4; ++C) M.M[2][C] = 0.5f * M.M[0][C] - 0.25f * M.M[1][C];  // singular
    // Row, column and value are taken from different digits of the trial number, so each special
    // value reaches each place. Trial 9 puts the first one in row 1, column 2.
    if (Trial % 7 == 2) M.M[Trial % 4][(Trial / 4) % 4] = Specials[(Trial / 16) % 8];
    if (Trial % 11 == 3)
      for (int R = 0; R < 3; ++R)
        for (int C = 0; C < 3; ++C) M.M[R][C] *= 1e-9f;  // the block within the tolerance
    Matrix44 Lanes, Single;
    Matrix44Inverse(M, Lanes);
    Matrix44InverseOneByOne(M, Single);
    ASSERT_TRUE(SameBits(Lanes, Single)) << Trial;
  }
  // Both forms are called with the same matrix as input and output, so they must have read all
  // they need before they write.
  Matrix44 InPlace = MakeMatrix({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1});
  Matrix44InverseOneByOne(InPlace, InPlace);
  Matrix44 Again = MakeMatrix({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1});
  EXPECT_TRUE(SameBits(Matrix44Inverse(Again, Again), InPlace)) << "the output may be the input";
}

// Codes 1, 2 and 3 pick rows 0, 1 and 2. Row 3 holds nines, so a code of 4 that read it would be
// noticed.
TEST(MatrixUnitAxis, PicksRowsByCodeAndNormalisesOrFallsBack) {
  const Matrix44 M = MakeMatrix({3, 0, 4, 0, 0, 0, 0, 0, 0.6f, 0.8f, 0, 0, 9, 9, 9, 1});
  struct Case {
    int32_t Axis;
    Vector3 Expected;
  };
  const Case Cases[] = {
      {1, {0.6f, 0.0f, 0.8f}},  // scaled by the refined 1/sqrt(25)
      {2, DefaultVector},       // a zero row
      {0, DefaultVector},       // other codes normalise DefaultVector
      {4, DefaultVector},
      {-1, DefaultVector},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Axis);
    Vector3 Out{5, 5, 5};
    EXPECT_EQ(&Matrix44GetUnitAxis(M, Out, C.Axis), &Out);
    // A small tolerance is needed because the reciprocal square root is refined from an estimate:
    // 3 / 5 need not come out as exactly 0.6f.
    EXPECT_NEAR(Out.x, C.Expected.x, 1e-6f);
    EXPECT_NEAR(Out.y, C.Expected.y, 1e-6f);
    EXPECT_NEAR(Out.z, C.Expected.z, 1e-6f);
  }
  // A row whose squared length is exactly 1 comes back bit for bit.
  const Matrix44 Unit = MakeMatrix({0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1});
  Vector3 Out;
  // Row 2 is (0, -1, 0). Its squared length is 1, so it is not scaled, and the zero keeps its
  // positive sign.
  Matrix44GetUnitAxis(Unit, Out, 3);
  EXPECT_EQ(std::bit_cast<uint32_t>(Out.y), std::bit_cast<uint32_t>(-1.0f));
  EXPECT_EQ(std::bit_cast<uint32_t>(Out.x), 0u);
}

TEST(SnormPacking, ScalesClampsAndRoundsBothWidths) {
  struct Case {
    float Value;
    int8_t Packed8;
    int16_t Packed16;
  };
  const Case Cases[] = {
      {0.0f, 0, 0},        {-0.0f, 0, 0},           {1.0f, 127, 32767},     {-1.0f, -127, -32767},
      {2.5f, 127, 32767},  {-7.0f, -128, -32768},   // the result is clamped, so -128 is reachable
      {0.5f, 64, 16384},   {-0.5f, -63, -16383},    // halves round up: 63.5 -> 64, -63.5 -> -63
      {std::nanf(""), 0, 0}, {0.25f, 32, 8192},     {-0.25f, -32, -8192},
      {1.0f / 254.0f, 1, 129},                      // 0.5 after scaling rounds up
      {-1.0f / 254.0f, 0, -129},                    // -0.5 rounds up to 0
  };
  // The value is scaled by 127 or 32767, raised by a half, rounded down and then clamped. For
  // -1/254 that gives -0.5 + 0.5 = 0 in 8 bits and -129.004 + 0.5, rounded down to -129, in 16
  // bits.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Value);
    EXPECT_EQ(PackSnorm8(C.Value), C.Packed8);
    EXPECT_EQ(PackSnorm16(C.Value), C.Packed16);
  }
  // Unpacking divides by 127 or 32767, so full scale comes back as exactly 1 or -1. Seen as a
  // byte, -127 is 129.
  EXPECT_EQ(UnpackSnorm8(127), 1.0f);
  EXPECT_EQ(UnpackSnorm8(-127), -1.0f);
  EXPECT_EQ(UnpackSnorm16(32767), 1.0f);
  EXPECT_EQ(uint8_t(PackedSignNegative8), 129);
  // A 16-bit frame of an 8-bit quantised component: 0.5 -> 64 -> 64/127.
  EXPECT_EQ(PackSnorm16(UnpackSnorm8(PackSnorm8(0.5f))), int16_t(std::lround(64.0f / 127.0f * 32767.0f)));
  // Going through 8 bits leaves a trace: 64/127 packs to 16513, while 0.5 packed directly gives
  // 16384.
  EXPECT_NE(PackSnorm16(UnpackSnorm8(PackSnorm8(0.5f))), PackSnorm16(0.5f));
}

TEST(HalfConversions, TruncateOnTheWayInAndReadExactlyOnTheWayOut) {
  struct ToHalf {
    float Value;
    uint16_t Half;
  };
  const ToHalf ToCases[] = {
      {1.0f, 0x3C00},          {70000.0f, 0x7BFF},     {-70000.0f, 0xFBFF},
      {INFINITY, 0x7BFF},      {std::nanf(""), 0x7BFF}, {std::ldexp(1.0f, -20), 0x0010},
      {std::ldexp(1.0f, -26), 0x0000},  // below 2^-25: zero
      {-0.0f, 0x8000},         {1.0f + std::ldexp(1.0f, -11), 0x3C00},  // dropped mantissa bit: no rounding
      {std::ldexp(3.0f, -25), 0x0002},  // subnormal rounded up on its first dropped bit
  };
  // Values too large, infinite or NaN become the largest finite half, 65504. 2^-20 is 16 steps of
  // 2^-24, hence 0x0010, and 3 * 2^-25 is one and a half steps, which rounds up to 2.
  for (const ToHalf& C : ToCases) {
    SCOPED_TRACE(C.Value);
    EXPECT_EQ(FloatToHalf(C.Value), C.Half);
  }
  struct FromHalf {
    uint16_t Half;
    float Value;
  };
  const FromHalf FromCases[] = {
      {0x3C00, 1.0f},     {0xC000, -2.0f},  {0x7C00, 65504.0f}, {0xFC00, -65504.0f},
      {0x7E00, 65504.0f}, {0x0001, std::ldexp(1.0f, -24)}, {0x03FF, 1023.0f * std::ldexp(1.0f, -24)},
  };
  // The top exponent is not read as infinity or NaN: 0x7C00 and 0x7E00 both give 65504. 0x0001 is
  // the smallest step, 2^-24.
  for (const FromHalf& C : FromCases) {
    SCOPED_TRACE(C.Half);
    EXPECT_EQ(HalfToFloat(C.Half), C.Value);
  }
  // Compared as bits, because -0 equals 0 as a float and a lost sign would pass unseen.
  EXPECT_EQ(std::bit_cast<uint32_t>(HalfToFloat(0x8000)), 0x80000000u);
}

TEST(SortInt32, SortsLikeTheStandardSortAcrossShapes) {
  std::mt19937 Random(7);
  for (int32_t Count : {0, 1, 2, 8, 9, 10, 100, 5000}) {
    for (int Shape = 0; Shape < 4; ++Shape) {
      std::vector<int32_t> Values(static_cast<size_t>(Count));
      for (int32_t I = 0; I < Count; ++I) {
        switch (Shape) {
          // The conversion from unsigned makes about half of the values negative, so signed order
          // is tested.
          case 0: Values[size_t(I)] = int32_t(Random()); break;
          case 1: Values[size_t(I)] = I; break;
          case 2: Values[size_t(I)] = Count - I; break;
          default: Values[size_t(I)] = int32_t(Random() % 3) - 1; break;  // many repeats
        }
      }
      // Copied before SortInt32 runs, since that sorts Values in place.
      std::vector<int32_t> Expected = Values;
      std::sort(Expected.begin(), Expected.end());
      // For a count of 0 the data pointer may be null, so the sort must not read through it.
      SortInt32(Values.data(), Count);
      EXPECT_EQ(Values, Expected) << Count << " values, shape " << Shape;
    }
  }
}

}  // namespace
