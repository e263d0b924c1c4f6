/*
 * Checks the scalar, matrix, quaternion, transform, plane and bounds helpers of the math headers.
 * Where a formula could hide its own mistake, the results are held against a second derivation
 * written here: a permutation sum for determinants and direct row formulas for Euler angles. Other
 * tests use hand-worked tables or send seeded random values through a conversion and back.
 * Matrices hold the images of the axes in their rows and the translation in row 3, and the
 * expected numbers depend on that layout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "core/math/matrix_math.h"
#include "core/math/plane_box.h"
#include "core/math/quaternion_math.h"
#include "core/math/scalar_math.h"
#include "core/math/vector_math.h"

namespace {

constexpr float Nan = std::numeric_limits<float>::quiet_NaN();

// Elements that are not listed stay zero. Nothing checks the sizes, so more than four rows, or
// more than four values in a row, would write past the matrix.
Matrix44 Rows(std::initializer_list<std::initializer_list<float>> Values) {
  Matrix44 M{};
  int R = 0;
  for (auto Row : Values) {
    int C = 0;
    for (float V : Row) M.M[R][C++] = V;
    ++R;
  }
  return M;
}

// The comparison is exact, and a NaN element makes it fail because NaN differs from everything.
bool IsDefaultMatrix(const Matrix44& M) {
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C)
      if (M.M[R][C] != DefaultMatrix.M[R][C]) return false;
  return true;
}

// The tolerance is absolute, so callers must choose it to suit the size of the elements.
void ExpectMatrixNear(const Matrix44& A, const Matrix44& B, float Tolerance) {
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C)
      EXPECT_NEAR(A.M[R][C], B.M[R][C], Tolerance) << "element (" << R << ", " << C << ")";
}

void ExpectVectorNear(const Vector3& A, const Vector3& B, float Tolerance) {
  EXPECT_NEAR(A.x, B.x, Tolerance);
  EXPECT_NEAR(A.y, B.y, Tolerance);
  EXPECT_NEAR(A.z, B.z, Tolerance);
}

// The same rotation, allowing for the sign of the quaternion.
void ExpectSameRotation(const Quaternion& A, const Quaternion& B, float Tolerance) {
  // Q and -Q turn vectors alike. A negative dot product shows that B is the opposite copy, as with
  // w = 1 against w = -1, so B is negated before the components are compared.
  const float Sign = QuaternionDot(A, B) < 0.0f ? -1.0f : 1.0f;
  EXPECT_NEAR(A.x, Sign * B.x, Tolerance);
  EXPECT_NEAR(A.y, Sign * B.y, Tolerance);
  EXPECT_NEAR(A.z, Sign * B.z, Tolerance);
  EXPECT_NEAR(A.w, Sign * B.w, Tolerance);
}

// Determinant by the Leibniz sum in double precision: an independent oracle.
double ReferenceDeterminant(const Matrix44& M) {
  // The order must start ascending, since next_permutation stops after the last one in sorted
  // order; from here the loop visits all 24.
  int P[4] = {0, 1, 2, 3};
  double Sum = 0.0;
  do {
    int Inversions = 0;
    // The parity of the out-of-order pairs gives the sign of the term: {1, 0, 2, 3} has one such
    // pair and counts negative.
    for (int I = 0; I < 4; ++I)
      for (int J = I + 1; J < 4; ++J)
        if (P[I] > P[J]) ++Inversions;
    double Term = (Inversions & 1) ? -1.0 : 1.0;
    for (int I = 0; I < 4; ++I) Term *= M.M[I][P[I]];
    Sum += Term;
  } while (std::next_permutation(P, P + 4));
  return Sum;
}

Matrix44 RandomMatrix(std::mt19937& Random) {
  // The seed fixes the engine's sequence, but standard libraries may map it to floats differently,
  // so tests must not count on particular elements.
  std::uniform_real_distribution<float> Value(-3.0f, 3.0f);
  Matrix44 M;
  for (auto& Row : M.M)
    for (float& V : Row) V = Value(Random);
  return M;
}

// The rotation matrix of an EulerRotation written from the row formulas,
// independently of the quaternion code.
Matrix44 EulerMatrix(const EulerRotation& R) {
  const double P = R.Pitch * std::numbers::pi / 180.0, Y = R.Yaw * std::numbers::pi / 180.0,
               Ro = R.Roll * std::numbers::pi / 180.0;
  const double SP = std::sin(P), CP = std::cos(P), SY = std::sin(Y), CY = std::cos(Y);
  const double SR = std::sin(Ro), CR = std::cos(Ro);
  // Row 0 is where the X axis goes: yaw 90 makes it {0, 1, 0} and pitch 90 makes it {0, 0, 1}.
  // Roll does not appear in it, because roll turns about X.
  return Rows({{float(CP * CY), float(CP * SY), float(SP), 0},
               {float(SR * SP * CY - CR * SY), float(CR * CY + SR * SP * SY), float(-(CP * SR)), 0},
               {float(-(CR * SP * CY + SR * SY)), float(CY * SR - CR * SP * SY), float(CR * CP), 0},
               {0, 0, 0, 1}});
}

// ---------------------------------------------------------------------------

TEST(ReciprocalSqrt, EstimateHasTwelveBitsAndRefinementReachesFullPrecision) {
  // Both limits are relative errors, so one bound serves inputs from 1e-6 to 1e12. The refined
  // result may be off by about two and a half float epsilons.
  for (float S : {1.0e-6f, 0.01f, 0.5f, 1.0f, 2.0f, 3.0f, 9.0f, 1234.5f, 1.0e12f}) {
    const double Exact = 1.0 / std::sqrt(double(S));
    EXPECT_LE(std::fabs(PortableReciprocalSqrtEstimate(S) - Exact) / Exact, 1.0 / 2048) << S;
    EXPECT_LE(std::fabs(ReciprocalSqrt(S) - Exact) / Exact, 3.0e-7) << S;
  }
  EXPECT_TRUE(std::isinf(PortableReciprocalSqrtEstimate(0.0f)));
  EXPECT_TRUE(std::isnan(PortableReciprocalSqrtEstimate(-1.0f)));
}

TEST(ScalarMath, FloatModuloKeepsTheSignOfTheDividendAndGuardsZero) {
  // The result is a remainder, not a wrapped angle: -10 stays -10 and does not become 350. A zero
  // divisor gives 0, where fmod would give NaN.
  EXPECT_FLOAT_EQ(FloatModulo(370.0f, 360.0f), 10.0f);
  EXPECT_FLOAT_EQ(FloatModulo(-10.0f, 360.0f), -10.0f);
  EXPECT_EQ(FloatModulo(5.0f, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(RadiansToDegrees(MathAtan2(1.0f, 0.0f)), 90.0f);
}

// ---------------------------------------------------------------------------
// Determinant

TEST(Matrix44Determinant, MatchesAnIndependentReference) {
  std::mt19937 Random(7);
  for (int Case = 0; Case < 50; ++Case) {
    const Matrix44 M = RandomMatrix(Random);
    // The tolerance grows with the determinant but does not fall below 1e-4, so cases near zero
    // are not held to an impossible bound.
    EXPECT_NEAR(Matrix44Determinant(M), ReferenceDeterminant(M),
                1.0e-4 * (1.0 + std::fabs(ReferenceDeterminant(M))))
        << "case " << Case;
  }
}

TEST(Matrix44Determinant, SignFollowsOrientation) {
  EXPECT_EQ(Matrix44Determinant(DefaultMatrix), 1.0f);
  // The last column is 0, 0, 0, 1, so the translation 7, 8, 9 drops out and only 2 * 3 * 4
  // remains.
  EXPECT_EQ(Matrix44Determinant(Rows({{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {7, 8, 9, 1}})),
            24.0f);
  // Swapping two axes mirrors the basis.
  EXPECT_EQ(Matrix44Determinant(Rows({{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}})),
            -1.0f);
}

// ---------------------------------------------------------------------------
// Inverse

TEST(Matrix44Inverse, DegenerateInputsGiveTheDefaultMatrix) {
  struct Case {
    const char* Name;
    Matrix44 M;
  };
  // The tiny block has a determinant of about -1e-26, which a float can still hold, so it must be
  // turned away by the size of its 3x3 elements; the large translation must not count. The third
  // case passes that size test but has two equal rows, hence determinant 0.
  const Case Cases[] = {
      {"zero matrix", Matrix44{}},
      {"tiny 3x3 block, large translation",
       Rows({{1e-9f, 0, 0, 0}, {0, -1e-9f, 0, 0}, {0, 0, 1e-8f, 0}, {500, 600, 700, 1}})},
      {"one element above tolerance, determinant 0",
       Rows({{1, 2, 3, 0}, {1, 2, 3, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}})},
      {"NaN determinant", Rows({{Nan, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}})},
  };
  for (const Case& C : Cases) {
    // Filling the output with fives shows that the fallback really writes every element.
    Matrix44 Out = Rows({{5, 5, 5, 5}, {5, 5, 5, 5}, {5, 5, 5, 5}, {5, 5, 5, 5}});
    Matrix44& Result = Matrix44Inverse(C.M, Out);
    EXPECT_EQ(&Result, &Out);
    EXPECT_TRUE(IsDefaultMatrix(Out)) << C.Name;
  }
}

TEST(Matrix44Inverse, TinyButNonZeroDeterminantIsInverted) {
  // Determinant 1e-12: far below any tolerance, yet the matrix is invertible.
  const Matrix44 M = Rows({{1e-4f, 0, 0, 0}, {0, 1e-4f, 0, 0}, {0, 0, 1e-4f, 0}, {0, 0, 0, 1}});
  // Elements of 1e-4 must pass the size test that elements of 1e-8 fail in the degenerate cases,
  // so any cut-off has to lie between the two.
  Matrix44 Inverse;
  Matrix44Inverse(M, Inverse);
  EXPECT_NEAR(Inverse.M[0][0], 1.0e4f, 1.0f);
  EXPECT_NEAR(Inverse.M[1][1], 1.0e4f, 1.0f);
  EXPECT_NEAR(Inverse.M[2][2], 1.0e4f, 1.0f);
  EXPECT_FLOAT_EQ(Inverse.M[3][3], 1.0f);
}

TEST(Matrix44Inverse, ProductWithTheInverseIsTheIdentityAndInvertingTwiceGivesBackM) {
  std::mt19937 Random(11);
  for (int Case = 0; Case < 50; ++Case) {
    const Matrix44 M = RandomMatrix(Random);
    if (std::fabs(ReferenceDeterminant(M)) < 0.5) continue;  // keep the check well-conditioned
    Matrix44 Inverse, Twice;
    Matrix44Inverse(M, Inverse);
    // The second inversion works on a result that is already rounded, so its bound is ten times
    // wider.
    ExpectMatrixNear(M * Inverse, DefaultMatrix, 2.0e-4f);
    Matrix44Inverse(Inverse, Twice);
    ExpectMatrixNear(Twice, M, 2.0e-3f);
  }
}

TEST(Matrix44Inverse, OutputMayBeTheInput) {
  const Matrix44 M = Rows({{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 8, 0}, {1, 2, 3, 1}});
  // M stays untouched for the product below. The inverse has to finish reading its input before it
  // overwrites it.
  Matrix44 InPlace = M;
  Matrix44Inverse(InPlace, InPlace);
  ExpectMatrixNear(M * InPlace, DefaultMatrix, 1.0e-6f);
}

// ---------------------------------------------------------------------------
// Unit axis and unit-or-fallback

TEST(Matrix44GetUnitAxis, PicksRowsByCodeAndFallsBack) {
  // Code 1 reads row 0 and code 2 reads row 1. The nines in the last column must not affect the
  // length: row 0 has length 3 and becomes {1, 0, 0}.
  const Matrix44 M = Rows({{3, 0, 0, 9}, {0, 0, -1, 9}, {0, 0, 0, 9}, {4, 5, 6, 1}});
  Vector3 Out{7, 7, 7};
  EXPECT_EQ(&Matrix44GetUnitAxis(M, Out, 1), &Out);
  ExpectVectorNear(Out, {1, 0, 0}, 1.0e-7f);
  Matrix44GetUnitAxis(M, Out, 2);
  EXPECT_EQ(std::bit_cast<uint32_t>(Out.z), std::bit_cast<uint32_t>(-1.0f));
  EXPECT_TRUE((Out == Vector3{0, 0, -1}));
  // Code 3 falls back because row 2 is zero. Codes 0, 4 and -1 name no axis, and 4 must not pick
  // the translation row, which is long enough to normalise.
  for (int32_t Code : {0, 3, 4, -1}) {
    Out = {7, 7, 7};
    Matrix44GetUnitAxis(M, Out, Code);
    EXPECT_TRUE(Out == DefaultVector) << "axis code " << Code;
  }
}

TEST(Vector3UnitOrFallback, UnitShortAndOtherVectors) {
  // A vector that is already unit must come back exactly, and one of length 1e-5 becomes zero, not
  // a stretched unit vector. The last has length 13, as 9 + 16 + 144 = 169.
  const Vector3 Unit{0.0f, 1.0f, 0.0f};
  EXPECT_TRUE(Vector3UnitOrFallback(Unit) == Unit);
  EXPECT_TRUE((Vector3UnitOrFallback({1.0e-5f, 0.0f, 0.0f}) == Vector3{0, 0, 0}));
  const Vector3 Long = Vector3UnitOrFallback({3.0f, 4.0f, 12.0f});
  ExpectVectorNear(Long, {3.0f / 13, 4.0f / 13, 12.0f / 13}, 1.0e-7f);
}

// ---------------------------------------------------------------------------
// Matrix to quaternion

TEST(Matrix44ToQuaternion, CasesOfBothBranchesAndDegenerateRows) {
  struct Case {
    const char* Name;
    Matrix44 M;
    Quaternion Expected;
  };
  // With a diagonal of three -1s, axis 0 gives x = sqrt(1 - 1 + 1 + 1) / 2 = sqrt(0.5). That
  // matrix is a mirroring, not a rotation, so the quaternion is not unit.
  const float H = std::sqrt(0.5f);
  // One zero, nearly zero or NaN row is enough to give the identity. The scaled case has trace 6,
  // so w = sqrt(6 + 1) / 2, and callers who need a unit quaternion must normalise it themselves.
  const Case Cases[] = {
      {"identity", DefaultMatrix, {0, 0, 0, 1}},
      {"180 degrees about z", Rows({{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}),
       {0, 0, 1, 0}},
      {"zero row", Rows({{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}), {0, 0, 0, 1}},
      {"row within the epsilon",
       Rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {1e-9f, -1e-9f, 0, 0}, {0, 0, 0, 1}}), {0, 0, 0, 1}},
      {"NaN row", Rows({{Nan, Nan, Nan, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}),
       {0, 0, 0, 1}},
      // Equal diagonal with a trace <= 0: ties keep axis 0.
      {"equal diagonal", Rows({{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}),
       {H, 0, 0, 0}},
      // Axes of length 2: the quaternion keeps the length the trace gives.
      {"scaled axes stay unnormalised",
       Rows({{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}), {0, 0, 0, std::sqrt(7.0f) / 2}},
      // 180 degrees about y: the diagonal's largest element is the middle one.
      {"180 degrees about y", Rows({{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}),
       {0, 1, 0, 0}},
  };
  for (const Case& C : Cases) {
    Quaternion Out{9, 9, 9, 9};
    EXPECT_EQ(&Matrix44ToQuaternion(Out, C.M), &Out);
    // The components are compared without allowing for the sign, so the table also fixes which of
    // the two equivalent quaternions is returned.
    EXPECT_NEAR(Out.x, C.Expected.x, 1.0e-6f) << C.Name;
    EXPECT_NEAR(Out.y, C.Expected.y, 1.0e-6f) << C.Name;
    EXPECT_NEAR(Out.z, C.Expected.z, 1.0e-6f) << C.Name;
    EXPECT_NEAR(Out.w, C.Expected.w, 1.0e-6f) << C.Name;
  }
}

TEST(Matrix44ToQuaternion, RecoversRandomRotations) {
  std::mt19937 Random(3);
  std::uniform_real_distribution<float> Component(-1.0f, 1.0f);
  for (int Case = 0; Case < 100; ++Case) {
    // Normalising first matters because the conversion keeps whatever length the matrix implies,
    // and a unit quaternion is needed for the two to match.
    const Quaternion Q = QuaternionNormalize(
        {Component(Random), Component(Random), Component(Random), Component(Random)});
    Quaternion Back;
    Matrix44ToQuaternion(Back, QuaternionToMatrix(Q));
    ExpectSameRotation(Back, Q, 2.0e-6f);
  }
}

// ---------------------------------------------------------------------------
// Transform from matrix, axis normalisation

TEST(TransformSetFromMatrix, CasesOfScaleAndMirroring) {
  Transform T;
  TransformSetFromMatrix(T, DefaultMatrix);
  ExpectSameRotation(T.Rotation, DefaultRotation, 0.0f);
  EXPECT_EQ(T.Translation.x, 0.0f);
  EXPECT_EQ(T.Scale.x, 1.0f);
  EXPECT_EQ(T.Scale.y, 1.0f);
  EXPECT_EQ(T.Scale.z, 1.0f);
  EXPECT_EQ(T.Scale.w, 0.0f);

  // A mirrored X axis becomes a negative X scale with no rotation.
  TransformSetFromMatrix(T, Rows({{-2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}}));
  EXPECT_FLOAT_EQ(T.Scale.x, -2.0f);
  EXPECT_FLOAT_EQ(T.Scale.y, 1.0f);
  EXPECT_FLOAT_EQ(T.Scale.z, 1.0f);
  ExpectSameRotation(T.Rotation, DefaultRotation, 1.0e-7f);
  EXPECT_EQ(T.Translation.x, 5.0f);
  EXPECT_EQ(T.Translation.y, 6.0f);
  EXPECT_EQ(T.Translation.z, 7.0f);
  EXPECT_EQ(T.Translation.w, 0.0f);

  TransformSetFromMatrix(T, Rows({{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}));
  EXPECT_EQ(T.Scale.y, 0.0f);
  // The zero row makes the quaternion degenerate: the identity after renormalising.
  ExpectSameRotation(T.Rotation, DefaultRotation, 0.0f);
}

TEST(TransformSetFromMatrix, RoundTripsScaledRotatedTransforms) {
  std::mt19937 Random(5);
  std::uniform_real_distribution<float> Component(-1.0f, 1.0f);
  // Scales stay positive because a matrix cannot give back their signs uniquely: two negative
  // scales equal a half turn with positive ones.
  std::uniform_real_distribution<float> ScaleValue(0.25f, 4.0f);
  for (int Case = 0; Case < 50; ++Case) {
    Transform In;
    In.Rotation = QuaternionNormalize(
        {Component(Random), Component(Random), Component(Random), Component(Random)});
    In.Translation = {Component(Random) * 100, Component(Random) * 100, Component(Random), 0};
    In.Scale = {ScaleValue(Random), ScaleValue(Random), ScaleValue(Random), 0};
    Transform Out;
    TransformSetFromMatrix(Out, TransformToMatrix(In));
    ExpectSameRotation(Out.Rotation, In.Rotation, 1.0e-5f);
    EXPECT_NEAR(Out.Scale.x, In.Scale.x, 1.0e-5f);
    EXPECT_NEAR(Out.Scale.y, In.Scale.y, 1.0e-5f);
    EXPECT_NEAR(Out.Scale.z, In.Scale.z, 1.0e-5f);
    // The translation must pass through both conversions without any arithmetic, so it is compared
    // exactly.
    EXPECT_EQ(Out.Translation.x, In.Translation.x);
  }
}

TEST(Matrix44NormalizeAxes, ToleranceDecidesPerRow) {
  // The tolerance is held against the squared length: 9 and 4 exceed 0.5, so rows 0 and 2 become
  // unit. The last column and the translation row must keep their values.
  Matrix44 M = Rows({{3, 0, 0, 7}, {0.1f, 0, 0, 7}, {0, 2, 0, 7}, {10, 20, 30, 1}});
  Matrix44NormalizeAxes(M, 0.5f);
  ExpectVectorNear({M.M[0][0], M.M[0][1], M.M[0][2]}, {1, 0, 0}, 1.0e-7f);
  EXPECT_EQ(M.M[1][0], 0.1f);  // squared length 0.01 is below the tolerance
  ExpectVectorNear({M.M[2][0], M.M[2][1], M.M[2][2]}, {0, 1, 0}, 1.0e-7f);
  EXPECT_EQ(M.M[0][3], 7.0f);
  EXPECT_EQ(M.M[3][0], 10.0f);
}

TEST(Matrix44ExtractRotation, IgnoresScale) {
  const Quaternion Q = QuaternionNormalize({0.1f, 0.7f, -0.2f, 0.6f});
  // The unequal scales stretch each row by its own factor, so the rows must be brought to unit
  // length before the quaternion is read from them.
  Transform T{Q, {1, 2, 3, 0}, {3, 0.5f, 2, 0}};
  Quaternion Out;
  EXPECT_EQ(Matrix44ExtractRotation(TransformToMatrix(T), Out), &Out);
  ExpectSameRotation(Out, Q, 1.0e-6f);
}

// ---------------------------------------------------------------------------
// Quaternions and Euler rotations

TEST(QuaternionNormalize, FallsBackBelowTheThreshold) {
  // A zero, very short or NaN quaternion becomes the identity, so callers do not get a division by
  // almost nothing. {0, 0, 3, 4} has length 5 and gives 0.6 and 0.8.
  ExpectSameRotation(QuaternionNormalize({0, 0, 0, 0}), DefaultRotation, 0.0f);
  ExpectSameRotation(QuaternionNormalize({1e-5f, 0, 0, 0}), DefaultRotation, 0.0f);
  ExpectSameRotation(QuaternionNormalize({Nan, 0, 0, 1}), DefaultRotation, 0.0f);
  const Quaternion Q = QuaternionNormalize({0, 0, 3, 4});
  EXPECT_NEAR(Q.z, 0.6f, 1.0e-7f);
  EXPECT_NEAR(Q.w, 0.8f, 1.0e-7f);
}

TEST(EulerRotation, QuaternionMatchesTheRowFormulas) {
  // Pitch 90 can stand in this table because only rotations are compared; no angles are read back.
  const EulerRotation Cases[] = {{0, 0, 0},    {90, 0, 0},     {0, 90, 0},      {0, 0, 90},
                                 {30, 45, 60}, {-20, 170, -5}, {10, -135, 100}, {89, 12, -33}};
  for (const EulerRotation& R : Cases) {
    Quaternion FromMatrix;
    Matrix44ToQuaternion(FromMatrix, EulerMatrix(R));
    ExpectSameRotation(EulerRotationToQuaternion(R), QuaternionNormalize(FromMatrix), 2.0e-6f);
  }
}

TEST(EulerRotation, RotateVectorTurnsTheAxesAsDocumented) {
  Vector3 Out;
  // Positive yaw takes X to Y, positive pitch takes X to Z, and positive roll takes Y to -Z.
  ExpectVectorNear(EulerRotationRotateVector({0, 90, 0}, Out, {1, 0, 0}), {0, 1, 0}, 1.0e-6f);
  ExpectVectorNear(EulerRotationRotateVector({90, 0, 0}, Out, {1, 0, 0}), {0, 0, 1}, 1.0e-6f);
  ExpectVectorNear(EulerRotationRotateVector({0, 0, 90}, Out, {0, 1, 0}), {0, 0, -1}, 1.0e-6f);
}

TEST(EulerRotation, ConvertsBackFromQuaternions) {
  // Pitch stays within 90 degrees and yaw and roll within 180, since outside those ranges the same
  // rotation comes back as other angles. Near pitch -89 small errors in the quaternion grow, hence
  // the wide tolerance.
  const EulerRotation Cases[] = {{30, 45, 60}, {-20, 170, -5}, {10, -135, 100}, {-89, 12, -33}};
  for (const EulerRotation& R : Cases) {
    const EulerRotation Back = QuaternionToEulerRotation(EulerRotationToQuaternion(R));
    EXPECT_NEAR(Back.Pitch, R.Pitch, 2.0e-3f);
    EXPECT_NEAR(Back.Yaw, R.Yaw, 2.0e-3f);
    EXPECT_NEAR(Back.Roll, R.Roll, 2.0e-3f);
  }
}

TEST(EulerRotation, GimbalLockKeepsTheRotation) {
  // At pitch 90 yaw and roll turn about the same axis, so only their difference survives. Roll is
  // reported as 0 and yaw has to carry 30 - 20 = 10 degrees.
  const Quaternion Q = EulerRotationToQuaternion({90, 30, 20});
  const EulerRotation Back = QuaternionToEulerRotation(Q);
  EXPECT_EQ(Back.Pitch, 90.0f);
  EXPECT_EQ(Back.Roll, 0.0f);
  const Quaternion Again = EulerRotationToQuaternion(Back);
  // Comparing the images of all three axes pins down the whole rotation without comparing angles
  // that are no longer unique.
  for (const Vector3& V : {Vector3{1, 0, 0}, Vector3{0, 1, 0}, Vector3{0, 0, 1}})
    ExpectVectorNear(QuaternionRotateVector(Again, V), QuaternionRotateVector(Q, V), 1.0e-4f);
}

TEST(QuaternionSlerp, EndsHalfwayAndShortestArc) {
  const Quaternion A = DefaultRotation;
  const Quaternion B = EulerRotationToQuaternion({0, 90, 0});
  Quaternion Out;
  ExpectSameRotation(QuaternionSlerp(Out, A, B, 0.0f), A, 1.0e-6f);
  ExpectSameRotation(QuaternionSlerp(Out, A, B, 1.0f), B, 1.0e-6f);
  ExpectSameRotation(QuaternionSlerp(Out, A, B, 0.5f), EulerRotationToQuaternion({0, 45, 0}),
                     1.0e-6f);
  // The negated quaternion is the same rotation: the blend takes the short way.
  const Quaternion NegB{-B.x, -B.y, -B.z, -B.w};
  // The dot product of A and NegB is about -0.707. Blending without turning the sign round would
  // take the long arc and stand at yaw -135 halfway.
  ExpectSameRotation(QuaternionSlerp(Out, A, NegB, 0.5f), EulerRotationToQuaternion({0, 45, 0}),
                     1.0e-6f);
}

TEST(QuaternionProduct, AppliesTheRightOperandFirst) {
  const Quaternion A = EulerRotationToQuaternion({0, 90, 0});   // X to Y
  const Quaternion B = EulerRotationToQuaternion({90, 0, 0});   // X to Z
  const Quaternion AB = QuaternionProduct(A, B);
  const Vector3 V{1.0f, 0.5f, -0.25f};
  ExpectVectorNear(QuaternionRotateVector(AB, V),
                   QuaternionRotateVector(A, QuaternionRotateVector(B, V)), 1.0e-6f);
  // B takes X to Z, and A, a turn about Z, leaves it there. In the other order X would go to Y and
  // stay, so this line tells the two orders apart.
  ExpectVectorNear(QuaternionRotateVector(AB, {1, 0, 0}), {0, 0, 1}, 1.0e-6f);
  // The conjugate undoes A only because A has unit length.
  ExpectSameRotation(QuaternionProduct(QuaternionConjugate(A), AB), B, 1.0e-6f);
}

TEST(QuaternionRotateVector, AgreesWithTheMatrix) {
  const Quaternion Q = QuaternionNormalize({0.3f, -0.4f, 0.5f, 0.7f});
  const Matrix44 M = QuaternionToMatrix(Q);
  const Vector3 V{1.5f, -2.0f, 0.25f};
  // Both paths must share one convention; a transposed matrix would turn the vector the opposite
  // way.
  ExpectVectorNear(QuaternionRotateVector(Q, V), Matrix44TransformVector(M, V), 1.0e-6f);
}

}  // namespace

TEST(ClassifyBoxAgainstPlane, SidesOfTiltedAndAxisPlanes) {
  const Vector3 Min{0, 0, 0}, Max{2, 2, 2};
  // 1 / sqrt(2) makes the diagonal normals unit length, so the offsets of 0.01 below are true
  // distances.
  const float S = 0.70710678f;
  struct Case {
    const char* Name;
    Plane P;
    int32_t Expected;
  } Cases[] = {
      {"x = -1, box on the normal's side", {1, 0, 0, -1}, 1},
      {"x = 3, box behind", {1, 0, 0, 3}, -1},
      {"x = 1 cuts", {1, 0, 0, 1}, 0},
      {"x = 2 touches the face", {1, 0, 0, 2}, 0},
      {"flipped normal, x = -3", {-1, 0, 0, 3}, -1},
      {"diagonal just past the far corner", {S, S, 0, 2.0f * 2.0f * S + 0.01f}, -1},
      {"diagonal through the far corner region", {S, S, 0, 2.0f * 2.0f * S - 0.01f}, 0},
      {"diagonal before the near corner", {S, S, 0, -0.01f}, 1},
  };
  for (const Case& C : Cases) EXPECT_EQ(ClassifyBoxAgainstPlane(Min, Max, C.P), C.Expected) << C.Name;
}

TEST(BoundsRecordUnion, ValidBoxesJoinAndAnInvalidOneTakesNoPart) {
  BoundsRecord A{{0, 0, 0}, {1, 2, 3}, 1, {}};
  BoundsRecord B{{-1, 1, 1}, {0.5f, 4, 2}, 1, {}};
  BoundsRecord U = BoundsRecordUnion(A, B);
  EXPECT_EQ(U.Min, (Vector3{-1, 0, 0}));
  EXPECT_EQ(U.Max, (Vector3{1, 4, 3}));
  EXPECT_EQ(U.IsValid, 1);
  // The invalid box is larger than A and B on every side, so its corners would show in the result
  // if its flag were ignored.
  BoundsRecord Invalid{{-9, -9, -9}, {9, 9, 9}, 0, {}};
  EXPECT_EQ(BoundsRecordUnion(A, Invalid).Max, A.Max);
  EXPECT_EQ(BoundsRecordUnion(Invalid, B).Min, B.Min);
  EXPECT_EQ(BoundsRecordUnion(Invalid, Invalid).IsValid, 0);
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  // A NaN gives way to the other box's coordinate: Min.x comes from B as -1 and Max.y as 4, while
  // the remaining coordinates still join normally.
  const BoundsRecord Holed{{NaN, 0, 0}, {1, NaN, 3}, 1, {}};
  EXPECT_EQ(BoundsRecordUnion(Holed, B).Min, (Vector3{-1, 0, 0}));
  EXPECT_EQ(BoundsRecordUnion(Holed, B).Max, (Vector3{1, 4, 3}));
}

TEST(BoundsRecordAddPoint, TheFirstPointMakesTheBoxAndNaNCoordinatesTakeNoPart) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* Name;
    std::vector<Vector3> Points;
    Vector3 Min, Max;
  };
  const Case Cases[] = {
      {"one point", {{1, 2, 3}}, {1, 2, 3}, {1, 2, 3}},
      {"spread", {{1, 2, 3}, {-1, 5, 0}, {0, -4, 7}}, {-1, -4, 0}, {1, 5, 7}},
      {"a NaN later", {{1, 2, 3}, {NaN, 9, NaN}, {2, 1, 3}}, {1, 1, 3}, {2, 9, 3}},
      // A NaN in the first point does not stick: the next point replaces it.
      {"a NaN first", {{NaN, 2, 3}, {4, 1, 5}}, {4, 1, 3}, {4, 2, 5}},
  };
  for (const Case& C : Cases) {
    // The box starts invalid with corners at 7, which must not leak into the result: the first
    // point replaces them and sets the flag.
    BoundsRecord Box{{7, 7, 7}, {7, 7, 7}, 0, {}};
    for (const Vector3& P : C.Points) BoundsRecordAddPoint(Box, P);
    EXPECT_EQ(Box.IsValid, 1) << C.Name;
    EXPECT_EQ(Box.Min, C.Min) << C.Name;
    EXPECT_EQ(Box.Max, C.Max) << C.Name;
  }
  // Eight corners through a turn of a quarter about z and a move.
  Matrix44 M = DefaultMatrix;
  // This matrix takes (x, y, z) to (10 - y, x, z). With y from 0 to 2 the new x runs from 8 to 10,
  // so the smallest x comes from the old maximum y; transforming Min and Max alone would leave
  // them out of order.
  M.M[0][0] = 0, M.M[0][1] = 1, M.M[1][0] = -1, M.M[1][1] = 0, M.M[3][0] = 10;
  const BoundsRecord Turned = TransformBox(BoundsRecord{{0, 0, 0}, {1, 2, 3}, 1, {}}, M);
  EXPECT_EQ(Turned.Min, (Vector3{8, 0, 0}));
  EXPECT_EQ(Turned.Max, (Vector3{10, 1, 3}));
  EXPECT_EQ(Turned.IsValid, 1);
  // Transforming an invalid box must not make it valid, or a later union would take it in.
  EXPECT_EQ(TransformBox(BoundsRecord{{0, 0, 0}, {1, 1, 1}, 0, {}}, M).IsValid, 0);
}
