#pragma once
// Matrix44 and Transform helpers: determinant, inverse, axis rows, the
// conversions between matrices, quaternions and transforms.
//
// Matrix44 is used with row vectors: rows 0, 1 and 2 are the X, Y and Z
// axes (first three floats of each row) and row 3 holds the translation.
// None of these helpers fails: a degenerate input gives a fixed result
// (DefaultMatrix, DefaultVector, DefaultRotation) as each one states.
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "core/math/math_types.h"
#include "core/math/quaternion_math.h"
#include "core/math/scalar_math.h"
#include "core/math/vector_math.h"

// The identity matrix: the inverse of a degenerate matrix and the initial
// value of transforms.
inline constexpr Matrix44 DefaultMatrix{{{1.0f, 0.0f, 0.0f, 0.0f},
                                         {0.0f, 1.0f, 0.0f, 0.0f},
                                         {0.0f, 0.0f, 1.0f, 0.0f},
                                         {0.0f, 0.0f, 0.0f, 1.0f}}};

namespace detail {

// The determinant of the 3x3 matrix left when row SkipRow and column
// SkipColumn are removed from M, expanded along its first row from 2x2
// minors. The determinant and the inverse share it, so both see the same
// value for the same matrix. The skipped row and column are template
// arguments so that each of the sixteen minors compiles to straight-line
// arithmetic.
template <int SkipRow, int SkipColumn>
inline float Minor3(const Matrix44& M) {
  constexpr int R0 = SkipRow == 0 ? 1 : 0;
  constexpr int R1 = SkipRow <= 1 ? 2 : 1;
  constexpr int R2 = SkipRow <= 2 ? 3 : 2;
  constexpr int C0 = SkipColumn == 0 ? 1 : 0;
  constexpr int C1 = SkipColumn <= 1 ? 2 : 1;
  constexpr int C2 = SkipColumn <= 2 ? 3 : 2;
  return M.M[R0][C0] * (M.M[R1][C1] * M.M[R2][C2] - M.M[R1][C2] * M.M[R2][C1]) -
         M.M[R0][C1] * (M.M[R1][C0] * M.M[R2][C2] - M.M[R1][C2] * M.M[R2][C0]) +
         M.M[R0][C2] * (M.M[R1][C0] * M.M[R2][C1] - M.M[R1][C1] * M.M[R2][C0]);
}

inline float DeterminantFromMinors(const Matrix44& M, const float MinorColumn0[4]) {
  return M.M[0][0] * MinorColumn0[0] - M.M[1][0] * MinorColumn0[1] +
         M.M[2][0] * MinorColumn0[2] - M.M[3][0] * MinorColumn0[3];
}

}  // namespace detail

// The determinant of M by cofactor expansion along the first column.
inline float Matrix44Determinant(const Matrix44& M) {
  const float Minors[4] = {detail::Minor3<0, 0>(M), detail::Minor3<1, 0>(M), detail::Minor3<2, 0>(M),
                           detail::Minor3<3, 0>(M)};
  return detail::DeterminantFromMinors(M, Minors);
}

// M with its rows and columns exchanged.
inline Matrix44 Matrix44Transpose(const Matrix44& M) {
  Matrix44 Out;
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) Out.M[r][c] = M.M[c][r];
  return Out;
}

// The general 4x4 inverse of M into Out (Out may be M); returns Out.
// Out becomes DefaultMatrix when every element of the upper-left 3x3 block
// is within MatrixTolerance of zero (the translation row and the fourth
// column take no part), or when the determinant is exactly 0 or NaN. There
// is no other tolerance: any non-zero determinant, however small, is
// inverted. This is the one-minor-at-a-time form; Matrix44Inverse gives the
// same bits four minors at a time.
inline Matrix44& Matrix44InverseOneByOne(const Matrix44& M, Matrix44& Out) {
  bool AllSmall = true;
  for (int R = 0; R < 3; ++R)
    for (int C = 0; C < 3; ++C)
      if (std::fabs(M.M[R][C]) > MatrixTolerance) AllSmall = false;
  if (AllSmall) return Out = DefaultMatrix;

  const float D0 = Matrix44Determinant(M);
  if (!(D0 < 0.0f || D0 > 0.0f)) return Out = DefaultMatrix;

  const float Minors[4][4] = {
      {detail::Minor3<0, 0>(M), detail::Minor3<0, 1>(M), detail::Minor3<0, 2>(M), detail::Minor3<0, 3>(M)},
      {detail::Minor3<1, 0>(M), detail::Minor3<1, 1>(M), detail::Minor3<1, 2>(M), detail::Minor3<1, 3>(M)},
      {detail::Minor3<2, 0>(M), detail::Minor3<2, 1>(M), detail::Minor3<2, 2>(M), detail::Minor3<2, 3>(M)},
      {detail::Minor3<3, 0>(M), detail::Minor3<3, 1>(M), detail::Minor3<3, 2>(M), detail::Minor3<3, 3>(M)}};
  const float MinorColumn0[4] = {Minors[0][0], Minors[1][0], Minors[2][0], Minors[3][0]};
  const float Scale = 1.0f / detail::DeterminantFromMinors(M, MinorColumn0);

  Matrix44 Result;
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C) {
      const float Cofactor = ((R + C) & 1) ? -Minors[C][R] : Minors[C][R];
      Result.M[R][C] = Cofactor * Scale;
    }
  return Out = Result;
}

namespace detail {

// Lane C of the result: the 3x3 minor of M without row SkipRow and column
// C, each lane running Minor3's operations in Minor3's order (so the bits
// are the same). Rows R0 < R1 < R2 are the rows kept; Column0/1/2 of a row
// hold, per lane C, the row's first, second and third kept column.
struct MinorLanes {
  __m128 Column0, Column1, Column2;
  explicit MinorLanes(__m128 Row)
      : Column0(_mm_shuffle_ps(Row, Row, _MM_SHUFFLE(0, 0, 0, 1))),
        Column1(_mm_shuffle_ps(Row, Row, _MM_SHUFFLE(1, 1, 2, 2))),
        Column2(_mm_shuffle_ps(Row, Row, _MM_SHUFFLE(2, 3, 3, 3))) {}
};

inline __m128 MinorsWithoutRow(const MinorLanes& R0, const MinorLanes& R1, const MinorLanes& R2) {
  const __m128 A = _mm_sub_ps(_mm_mul_ps(R1.Column1, R2.Column2), _mm_mul_ps(R1.Column2, R2.Column1));
  const __m128 B = _mm_sub_ps(_mm_mul_ps(R1.Column0, R2.Column2), _mm_mul_ps(R1.Column2, R2.Column0));
  const __m128 C = _mm_sub_ps(_mm_mul_ps(R1.Column0, R2.Column1), _mm_mul_ps(R1.Column1, R2.Column0));
  return _mm_add_ps(_mm_sub_ps(_mm_mul_ps(R0.Column0, A), _mm_mul_ps(R0.Column1, B)), _mm_mul_ps(R0.Column2, C));
}

}  // namespace detail

// Matrix44InverseOneByOne's result, bit for bit, with the sixteen minors
// four at a time (the processor's 4-lane floats, which every target has).
inline Matrix44& Matrix44Inverse(const Matrix44& M, Matrix44& Out) {
  const __m128 Row0 = _mm_loadu_ps(M.M[0]), Row1 = _mm_loadu_ps(M.M[1]), Row2 = _mm_loadu_ps(M.M[2]),
               Row3 = _mm_loadu_ps(M.M[3]);
  // The upper-left 3x3 block: some |element| above the tolerance (NaN is
  // not above it, as in the one-by-one test).
  const __m128 Magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 Tolerance = _mm_set1_ps(MatrixTolerance);
  const __m128 Above =
      _mm_or_ps(_mm_or_ps(_mm_cmpgt_ps(_mm_and_ps(Row0, Magnitude), Tolerance),
                          _mm_cmpgt_ps(_mm_and_ps(Row1, Magnitude), Tolerance)),
                _mm_cmpgt_ps(_mm_and_ps(Row2, Magnitude), Tolerance));
  if ((_mm_movemask_ps(Above) & 7) == 0) return Out = DefaultMatrix;

  const detail::MinorLanes L0(Row0), L1(Row1), L2(Row2), L3(Row3);
  __m128 Minors0 = detail::MinorsWithoutRow(L1, L2, L3);
  __m128 Minors1 = detail::MinorsWithoutRow(L0, L2, L3);
  __m128 Minors2 = detail::MinorsWithoutRow(L0, L1, L3);
  __m128 Minors3 = detail::MinorsWithoutRow(L0, L1, L2);
  // Along the first column, in DeterminantFromMinors' order.
  const float D = M.M[0][0] * _mm_cvtss_f32(Minors0) - M.M[1][0] * _mm_cvtss_f32(Minors1) +
                  M.M[2][0] * _mm_cvtss_f32(Minors2) - M.M[3][0] * _mm_cvtss_f32(Minors3);
  if (!(D < 0.0f || D > 0.0f)) return Out = DefaultMatrix;
  const __m128 Scale = _mm_set1_ps(1.0f / D);
  // Row R of the inverse is column R of the minors with the cofactor signs.
  _MM_TRANSPOSE4_PS(Minors0, Minors1, Minors2, Minors3);
  const __m128 EvenRow = _mm_castsi128_ps(_mm_setr_epi32(0, int(0x80000000), 0, int(0x80000000)));
  const __m128 OddRow = _mm_castsi128_ps(_mm_setr_epi32(int(0x80000000), 0, int(0x80000000), 0));
  Matrix44 Result;
  _mm_storeu_ps(Result.M[0], _mm_mul_ps(_mm_xor_ps(Minors0, EvenRow), Scale));
  _mm_storeu_ps(Result.M[1], _mm_mul_ps(_mm_xor_ps(Minors1, OddRow), Scale));
  _mm_storeu_ps(Result.M[2], _mm_mul_ps(_mm_xor_ps(Minors2, EvenRow), Scale));
  _mm_storeu_ps(Result.M[3], _mm_mul_ps(_mm_xor_ps(Minors3, OddRow), Scale));
  return Out = Result;
}

// One axis row of M as a unit vector into Out; returns Out. Axis 1, 2 and 3
// pick rows 0, 1 and 2; any other value normalises DefaultVector. A row of
// squared length exactly 1 comes back unchanged; one below MatrixTolerance
// gives DefaultVector; any other is scaled by the refined 1/sqrt.
inline Vector3& Matrix44GetUnitAxis(const Matrix44& M, Vector3& Out, int32_t Axis) {
  Vector3 V = DefaultVector;
  if (Axis >= 1 && Axis <= 3) V = {M.M[Axis - 1][0], M.M[Axis - 1][1], M.M[Axis - 1][2]};
  const float Q = (V.y * V.y + V.x * V.x) + V.z * V.z;
  if (Q == 1.0f) return Out = V;
  if (Q < MatrixTolerance) return Out = DefaultVector;
  return Out = V * ReciprocalSqrt(Q);
}

// The rotation of M's upper 3x3 block as a quaternion into Out; returns Out.
// The identity when a row 0..2 has no element above AxisEpsilon in
// magnitude (NaN rows included). The result is not normalised again: axes
// that are not unit length or not orthogonal give a quaternion that is not
// unit length.
inline Quaternion& Matrix44ToQuaternion(Quaternion& Out, const Matrix44& M) {
  for (int R = 0; R < 3; ++R) {
    if (!(std::fabs(M.M[R][0]) > AxisEpsilon) && !(std::fabs(M.M[R][1]) > AxisEpsilon) &&
        !(std::fabs(M.M[R][2]) > AxisEpsilon))
      return Out = DefaultRotation;
  }
  const float Trace = M.M[0][0] + M.M[1][1] + M.M[2][2];
  if (Trace > 0.0f) {
    const float S = Trace + 1.0f;
    const float R = ReciprocalSqrt(S);
    const float K = 0.5f * R;
    Out.w = 0.5f / R;
    Out.x = (M.M[1][2] - M.M[2][1]) * K;
    Out.y = (M.M[2][0] - M.M[0][2]) * K;
    Out.z = (M.M[0][1] - M.M[1][0]) * K;
    return Out;
  }
  int I = 0;
  if (M.M[1][1] > M.M[0][0]) I = 1;
  if (M.M[2][2] > M.M[I][I]) I = 2;
  static constexpr int Next[3] = {1, 2, 0};
  const int J = Next[I];
  const int K = Next[J];
  const float S = M.M[I][I] - M.M[J][J] - M.M[K][K] + 1.0f;
  const float R = ReciprocalSqrt(S);
  const float F = 0.5f * R;
  float Q[3];
  Q[I] = 0.5f / R;
  Q[J] = (M.M[I][J] + M.M[J][I]) * F;
  Q[K] = (M.M[I][K] + M.M[K][I]) * F;
  Out.w = (M.M[J][K] - M.M[K][J]) * F;
  Out.x = Q[0];
  Out.y = Q[1];
  Out.z = Q[2];
  return Out;
}

// Normalises the X, Y and Z rows of M in place: a row whose squared length
// L satisfies L - Tolerance >= 0 is multiplied by the refined 1/sqrt(L);
// other rows, the fourth components and the translation row stay.
inline void Matrix44NormalizeAxes(Matrix44& M, float Tolerance) {
  for (int R = 0; R < 3; ++R) {
    float* Row = M.M[R];
    const float L = Row[0] * Row[0] + Row[1] * Row[1] + Row[2] * Row[2];
    if (L - Tolerance >= 0.0f) {
      const float Scale = ReciprocalSqrt(L);
      Row[0] *= Scale;
      Row[1] *= Scale;
      Row[2] *= Scale;
    }
  }
}

// The unit rotation of a matrix whose axes may be scaled: the rows are
// normalised and the quaternion of the result renormalised. Writes Out and
// returns a pointer to it.
inline Quaternion* Matrix44ExtractRotation(const Matrix44& M, Quaternion& Out) {
  Matrix44 Axes = M;
  Matrix44NormalizeAxes(Axes, SmallSquaredLength);
  Quaternion Q;
  Matrix44ToQuaternion(Q, Axes);
  Out = QuaternionNormalize(Q);
  return &Out;
}

// Fills T's rotation, translation and scale from M (M is not changed):
// each axis row longer than sqrt(SmallSquaredLength) is divided by its
// length, which becomes that axis's scale (a shorter row keeps its values
// and scale 0); when the determinant of M is negative or NaN, the X row and
// the X scale are negated, so a mirrored matrix becomes a proper rotation
// with a negative X scale; the rotation is the renormalised quaternion of
// the resulting rows; the translation is row 3. The fourth components of
// translation and scale are 0.
inline Transform& TransformSetFromMatrix(Transform& T, const Matrix44& M) {
  Matrix44 Axes = M;
  float Scale[3];
  for (int R = 0; R < 3; ++R) {
    float* Row = Axes.M[R];
    const float L = Row[0] * Row[0] + Row[1] * Row[1] + Row[2] * Row[2];
    if (L > SmallSquaredLength) {
      const float Length = std::sqrt(L);
      Row[0] /= Length;
      Row[1] /= Length;
      Row[2] /= Length;
      Scale[R] = Length;
    } else {
      Scale[R] = 0.0f;
    }
  }
  if (!(Matrix44Determinant(M) >= 0.0f)) {
    Axes.M[0][0] = -Axes.M[0][0];
    Axes.M[0][1] = -Axes.M[0][1];
    Axes.M[0][2] = -Axes.M[0][2];
    Scale[0] = -Scale[0];
  }
  Quaternion Q;
  Matrix44ToQuaternion(Q, Axes);
  T.Rotation = QuaternionNormalize(Q);
  T.Translation = {M.M[3][0], M.M[3][1], M.M[3][2], 0.0f};
  T.Scale = {Scale[0], Scale[1], Scale[2], 0.0f};
  return T;
}

// The product A * B (row vectors: a point goes through A first, then B).
inline Matrix44 operator*(const Matrix44& A, const Matrix44& B) {
  Matrix44 Out;
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C)
      Out.M[R][C] = A.M[R][0] * B.M[0][C] + A.M[R][1] * B.M[1][C] + A.M[R][2] * B.M[2][C] +
                    A.M[R][3] * B.M[3][C];
  return Out;
}

// The point P (w = 1) through M.
inline Vector3 Matrix44TransformPosition(const Matrix44& M, const Vector3& P) {
  return {P.x * M.M[0][0] + P.y * M.M[1][0] + P.z * M.M[2][0] + M.M[3][0],
          P.x * M.M[0][1] + P.y * M.M[1][1] + P.z * M.M[2][1] + M.M[3][1],
          P.x * M.M[0][2] + P.y * M.M[1][2] + P.z * M.M[2][2] + M.M[3][2]};
}

// The direction V (w = 0) through M: no translation.
inline Vector3 Matrix44TransformVector(const Matrix44& M, const Vector3& V) {
  return {V.x * M.M[0][0] + V.y * M.M[1][0] + V.z * M.M[2][0],
          V.x * M.M[0][1] + V.y * M.M[1][1] + V.z * M.M[2][1],
          V.x * M.M[0][2] + V.y * M.M[1][2] + V.z * M.M[2][2]};
}

// The rotation matrix of a unit quaternion (rows: the rotated axes), with
// zero translation.
inline Matrix44 QuaternionToMatrix(const Quaternion& Q) {
  const float X2 = Q.x + Q.x, Y2 = Q.y + Q.y, Z2 = Q.z + Q.z;
  const float XX = Q.x * X2, YY = Q.y * Y2, ZZ = Q.z * Z2;
  const float XY = Q.x * Y2, XZ = Q.x * Z2, YZ = Q.y * Z2;
  const float WX = Q.w * X2, WY = Q.w * Y2, WZ = Q.w * Z2;
  return {{{1.0f - (YY + ZZ), XY + WZ, XZ - WY, 0.0f},
           {XY - WZ, 1.0f - (XX + ZZ), YZ + WX, 0.0f},
           {XZ + WY, YZ - WX, 1.0f - (XX + YY), 0.0f},
           {0.0f, 0.0f, 0.0f, 1.0f}}};
}

// The matrix of a transform: rows are the rotated axes times the scale,
// row 3 the translation.
inline Matrix44 TransformToMatrix(const Transform& T) {
  Matrix44 M = QuaternionToMatrix(T.Rotation);
  const float Scale[3] = {T.Scale.x, T.Scale.y, T.Scale.z};
  for (int R = 0; R < 3; ++R)
    for (int C = 0; C < 3; ++C) M.M[R][C] *= Scale[R];
  M.M[3][0] = T.Translation.x;
  M.M[3][1] = T.Translation.y;
  M.M[3][2] = T.Translation.z;
  return M;
}

// The box that holds both A and B (marked valid). An invalid box takes no
// part: with one valid the result is that one, with neither it is A. A NaN
// coordinate of one box gives way to the other's.
inline BoundsRecord BoundsRecordUnion(const BoundsRecord& A, const BoundsRecord& B) {
  if (!B.IsValid) return A;
  if (!A.IsValid) return B;
  BoundsRecord Out = A;
  Out.Min = {std::fmin(A.Min.x, B.Min.x), std::fmin(A.Min.y, B.Min.y), std::fmin(A.Min.z, B.Min.z)};
  Out.Max = {std::fmax(A.Max.x, B.Max.x), std::fmax(A.Max.y, B.Max.y), std::fmax(A.Max.z, B.Max.z)};
  Out.IsValid = 1;
  return Out;
}

// Grows Box to hold P; an invalid box becomes the point itself (and valid).
// A NaN coordinate of a later point leaves the box's as they are.
inline void BoundsRecordAddPoint(BoundsRecord& Box, const Vector3& P) {
  if (!Box.IsValid) {
    Box.Min = Box.Max = P;
    Box.IsValid = 1;
    return;
  }
  Box.Min = {std::fmin(Box.Min.x, P.x), std::fmin(Box.Min.y, P.y), std::fmin(Box.Min.z, P.z)};
  Box.Max = {std::fmax(Box.Max.x, P.x), std::fmax(Box.Max.y, P.y), std::fmax(Box.Max.z, P.z)};
}

// The box of Count points (not valid when there are none).
inline BoundsRecord BoundsRecordFromPoints(const Vector3* Points, int32_t Count) {
  BoundsRecord Box{DefaultVector, DefaultVector, 0, {}};
  for (int32_t I = 0; I < Count; ++I) BoundsRecordAddPoint(Box, Points[I]);
  return Box;
}

// The box that holds Box's eight corners after M; an invalid box stays
// invalid (and is returned unchanged).
inline BoundsRecord TransformBox(const BoundsRecord& Box, const Matrix44& M) {
  if (!Box.IsValid) return Box;
  BoundsRecord Out = Box;
  Out.IsValid = 0;
  for (int32_t Corner = 0; Corner < 8; ++Corner) {
    const Vector3 P{(Corner & 1) ? Box.Max.x : Box.Min.x, (Corner & 2) ? Box.Max.y : Box.Min.y,
                    (Corner & 4) ? Box.Max.z : Box.Min.z};
    BoundsRecordAddPoint(Out, Matrix44TransformPosition(M, P));
  }
  return Out;
}
