/*
 * Computes, one element at a time, the results that the vectorised kernels are compared with. The
 * distance functions take a placed vertex and are passed as callables to FindFirst and Accumulate,
 * which walk the vertices; the bounds and palette functions stand alone. The joint functions share
 * one path: read lever arms and world inertias from the record, solve for an impulse or
 * multiplier, move positions, integrate rotations, and finish with Refresh. That order matters,
 * because Refresh rebuilds anchors from positions that must already be updated.
 */
#pragma once
// Scalar reference of the physics kernels, written straight from their rules,
// one element at a time: the oracle of the kernel tests and the baseline of
// the kernel benchmarks. The estimates (reciprocal square root, reciprocal)
// come from the same processor instructions as the level 0..3 bodies, so
// where the rules fix every operation's order the non-fused bodies must
// agree with it bit for bit.
#include <immintrin.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <cstdint>

#include "core/math/math_types.h"
#include "core/math/quaternion_ops.h"
#include "core/math/vector_math.h"
#include "kernels/physics/joint_solver.h"
#include "kernels/physics/vertex_queries.h"

// The NaN the kernels must treat as their rules say, in every test file.
inline constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

namespace reference {

// Vector3 arithmetic (vector_math.h) and the shared quaternion operations
// (quaternion_ops.h) come from core/math; their terms are summed in the
// order the kernels use.

inline float RcpEstimate(float x) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x))); }

// Length from a squared length: reciprocal of the reciprocal square root,
// each estimate refined once; zero (and subnormal) squared lengths give 0.
inline float Length(float d2) {
  // The reciprocal square root estimate of zero is infinite, and refining it would multiply
  // infinity by zero and give NaN. A NaN input fails this comparison and passes through.
  if (d2 < FLT_MIN) return 0.0f;
  float r = ProcessorReciprocalSqrtEstimate(d2);
  // One Newton step for the reciprocal square root, then one for the reciprocal below. For d2 = 4
  // the exact r = 0.5 stays fixed, since 0.5 * (3 - 1) * 0.5 = 0.5, and z = 2 likewise stays 2.
  r = (r * (3.0f - (d2 * r) * r)) * 0.5f;
  float z = RcpEstimate(r);
  z = z * (2.0f - r * z);
  return z;
}

// World position: u = 2 (a x v), p = v + w u + a x u + t.
inline Vector3 Place(const Transform& t, Vector3 v) {
  // The rotation must have unit length, and the transform's scale is not applied. For a quarter
  // turn about z, v = (1, 0, 0) gives u = (0, 1.414, 0), v + w u = (1, 1, 0) and a x u = (-1, 0,
  // 0), so the result is (0, 1, 0) before translation.
  const Vector3 a = {t.Rotation.x, t.Rotation.y, t.Rotation.z};
  const Vector3 c = Cross(a, v);
  const Vector3 u = c + c;
  const Vector3 d = Cross(a, u);
  return {((v.x + t.Rotation.w * u.x) + d.x) + t.Translation.x, ((v.y + t.Rotation.w * u.y) + d.y) + t.Translation.y,
          ((v.z + t.Rotation.w * u.z) + d.z) + t.Translation.z};
}

// -- Signed distances -----------------------------------------------------------

inline float BoxDistance(const Vector3& m, const Vector3& M, Vector3 p) {
  // Points on a face count as inside. A NaN coordinate fails the test and goes to the outside
  // branch, where its excess is 0.
  const bool inside = m.x <= p.x && p.x <= M.x && m.y <= p.y && p.y <= M.y && m.z <= p.z && p.z <= M.z;
  if (inside) {
    // Inside, the face distances are zero or negative and the largest belongs to the nearest face.
    // In a unit box from 0 to 1, (0.9, 0.5, 0.5) gives -0.1.
    return std::fmax(std::fmax(std::fmax(p.x - M.x, m.x - p.x), std::fmax(p.y - M.y, m.y - p.y)),
                     std::fmax(p.z - M.z, m.z - p.z));
  }
  const auto excess = [](float above, float below) { return above > 0 ? above : (below > 0 ? below : 0.0f); };
  const float ex = excess(p.x - M.x, m.x - p.x);
  const float ey = excess(p.y - M.y, m.y - p.y);
  const float ez = excess(p.z - M.z, m.z - p.z);
  // Outside, the excesses span the vector to the nearest point of the box: excesses 3, 4 and 0
  // give about 5.
  return Length((ex * ex + ey * ey) + ez * ez);
}

// Samples sit at cell centres, so the first lies half a cell inside Min and the last half a cell
// inside Max. Interpolation needs two neighbours, hence at least two samples along each axis.
struct Grid {
  Vector3 Min, Max, Cell;
  int32_t Counts[3];
  GridSampleArray Samples;
};

// Clamps the point to the region spanned by the sample centres, interpolates there, and adds the
// distance from the point to its clamped position. The field is thus extended beyond the samples
// without reading outside the array.
inline float GridDistance(const Grid& g, Vector3 p) {
  const float pa[3] = {p.x, p.y, p.z};
  const float G[3] = {g.Min.x, g.Min.y, g.Min.z};
  const float H[3] = {g.Max.x, g.Max.y, g.Max.z};
  const float C[3] = {g.Cell.x, g.Cell.y, g.Cell.z};
  float c[3], f[3];
  int32_t i[3];
  for (int a = 0; a < 3; ++a) {
    const float hi = H[a] - 0.5f * C[a];
    const float lo = G[a] + 0.5f * C[a];
    c[a] = pa[a] > hi ? hi : (pa[a] < lo ? lo : pa[a]);
    // NaN survives the clamp because both comparisons are false. It must stop here, since
    // converting it to an integer is undefined.
    if (std::isnan(c[a])) return NAN;  // no valid cell
    i[a] = static_cast<int32_t>(std::trunc((c[a] - G[a]) / C[a]));
    // The truncated index names the cell holding the point, but interpolation starts from the
    // centre at or below it. With Min 0 and cell size 1, 1.2 lies in cell 1 before its centre 1.5,
    // so the index drops to 0 and the fraction is 1.2 - 0.5 = 0.7.
    if (!((G[a] + static_cast<float>(i[a]) * C[a]) + 0.5f * C[a] < c[a])) i[a] -= 1;
    f[a] = (c[a] - ((G[a] + static_cast<float>(i[a]) * C[a]) + 0.5f * C[a])) / C[a];
    // A point exactly on the first centre is not above it, so its index has dropped to -1. Index 0
    // with fraction 0 selects the same sample.
    if (i[a] == -1) {
      i[a] = 0;
      f[a] = 0.0f;
    }
    // Keeps the index + 1 reads inside the array if rounding leaves the point on the last sample;
    // fraction 1 then selects that sample.
    if (i[a] == g.Counts[a] - 1) {
      i[a] = g.Counts[a] - 2;
      f[a] = 1.0f;
    }
  }
  const auto S = [&](int32_t x, int32_t y, int32_t z) {
    // Z varies fastest, then y, then x.
    return g.Samples.Samples[(x * g.Samples.ExtentY + y) * g.Samples.ExtentZ + z];
  };
  const auto lerp = [](float a0, float a1, float t) { return (a1 - a0) * t + a0; };
  const float x00 = lerp(S(i[0], i[1], i[2]), S(i[0] + 1, i[1], i[2]), f[0]);
  const float x10 = lerp(S(i[0], i[1] + 1, i[2]), S(i[0] + 1, i[1] + 1, i[2]), f[0]);
  const float x01 = lerp(S(i[0], i[1], i[2] + 1), S(i[0] + 1, i[1], i[2] + 1), f[0]);
  const float x11 = lerp(S(i[0], i[1] + 1, i[2] + 1), S(i[0] + 1, i[1] + 1, i[2] + 1), f[0]);
  const float value = lerp(lerp(x00, x10, f[1]), lerp(x01, x11, f[1]), f[2]);
  const float dx = p.x - c[0], dy = p.y - c[1], dz = p.z - c[2];
  const float d2 = (dx * dx + dy * dy) + dz * dz;
  return d2 == 0.0f ? value : value + Length(d2);
}

// The result is a true distance only for a unit normal; a longer normal scales it.
inline float PlaneDistance(const Vector3& n, const Vector3& o, Vector3 p) {
  return (n.x * (p.x - o.x) + n.y * (p.y - o.y)) + n.z * (p.z - o.z);
}

// Positive inside the sphere and negative outside: radius 2 and a point 3 away from the centre
// give about -1.
inline float SphereDistance(float radius, const Vector3& centre, Vector3 p) {
  const Vector3 d = p - centre;
  return radius - Length((d.x * d.x + d.y * d.y) + d.z * d.z);
}

// -- The two query forms --------------------------------------------------------

// Visits entries 0..count-1; Number(k) is the vertex number of entry k.
template <typename NumberFn, typename DistanceFn>
bool FindFirst(const Transform& t, const Vector3* vertices, int32_t count, NumberFn Number, DistanceFn Distance,
               int32_t* hitIndex, float* signedDistance) {
  // Stops at the first entry below the limit, not at the deepest one, so the order of entries
  // decides the result.
  for (int32_t k = 0; k < count; ++k) {
    const int32_t n = Number(k);
    const float s = Distance(Place(t, vertices[n]));
    // On entry signedDistance holds the limit, and a hit overwrites it. Equal and NaN distances
    // are no hit, and without a hit both outputs keep their values.
    if (s < *signedDistance) {
      *hitIndex = n;
      *signedDistance = s;
      return true;
    }
  }
  return false;
}

// Per-lane partial sums (entry k goes to lane k % lanes), folded as the
// bodies fold them: halves first.
inline float FoldLanes(const float* sums, int32_t lanes) {
  // Float addition is not associative, so the pairing is part of the result: lanes 0 and 4 are
  // joined first, then the even and odd halves. A plain running sum could differ in the last bits.
  if (lanes == 8) {
    return ((sums[0] + sums[4]) + (sums[2] + sums[6])) + ((sums[1] + sums[5]) + (sums[3] + sums[7]));
  }
  return (sums[0] + sums[2]) + (sums[1] + sums[3]);
}

template <typename NumberFn, typename DistanceFn>
void Accumulate(const Transform& t, const Vector3* vertices, int32_t count, NumberFn Number, DistanceFn Distance,
                float offset, float* depthSum, Vector3* weightedSum, int32_t lanes) {
  // An empty range leaves the caller's sums untouched, even the sign of a zero. The lane count
  // must not exceed the eight slots below.
  if (count <= 0) return;
  float d[8] = {}, x[8] = {}, y[8] = {}, z[8] = {};
  for (int32_t k = 0; k < count; ++k) {
    const Vector3 p = Place(t, vertices[Number(k)]);
    const float depth = Distance(p) - offset;
    // The comparison is strict, and a NaN depth adds nothing.
    if (depth < VertexContactThreshold) {
      // The lane follows the entry's position, not the number of accepted entries. With 4 lanes,
      // entries 0 and 4 share lane 0 even if those between were rejected.
      const int32_t lane = k % lanes;
      d[lane] = d[lane] + depth;
      x[lane] = x[lane] + p.x * depth;
      y[lane] = y[lane] + p.y * depth;
      z[lane] = z[lane] + p.z * depth;
    }
  }
  *depthSum = *depthSum + FoldLanes(d, lanes);
  weightedSum->x = weightedSum->x + FoldLanes(x, lanes);
  weightedSum->y = weightedSum->y + FoldLanes(y, lanes);
  weightedSum->z = weightedSum->z + FoldLanes(z, lanes);
}

// -- Geometry kernels -------------------------------------------------------------

inline void ComputeTransformedBoxBounds(const Transform& t, const Vector3& lo, const Vector3& hi, Vector3* outMin,
                                        Vector3* outMax) {
  const Vector3 d = hi - lo;
  Vector3 corners[8] = {lo, hi};
  for (int axis = 0; axis < 3; ++axis) {
    const Vector3 e = {axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f};
    const Vector3 step = {e.x * d.x, e.y * d.y, e.z * d.z};
    // The opposite corners fill slots 0 and 1; each axis adds the low corner stepped up and the
    // high corner stepped down, which completes the eight.
    corners[2 + 2 * axis] = lo + step;
    corners[3 + 2 * axis] = hi - step;
  }
  const Vector3 a = {t.Rotation.x, t.Rotation.y, t.Rotation.z};
  Vector3 mn{}, mx{};
  for (int k = 0; k < 8; ++k) {
    // Scale comes first, then rotation, then translation. Since the bounds are taken over the
    // transformed corners, a negative scale still gives a minimum below the maximum.
    const Vector3 v = {t.Scale.x * corners[k].x, t.Scale.y * corners[k].y, t.Scale.z * corners[k].z};
    const Vector3 u = Cross(a, v) + Cross(a, v);
    const Vector3 r = (v + t.Rotation.w * u) + Cross(a, u);
    const Vector3 p = r + Vector3{t.Translation.x, t.Translation.y, t.Translation.z};
    if (k == 0) {
      mn = mx = p;
    } else {
      mn = {std::fmin(mn.x, p.x), std::fmin(mn.y, p.y), std::fmin(mn.z, p.z)};
      mx = {std::fmax(mx.x, p.x), std::fmax(mx.y, p.y), std::fmax(mx.z, p.z)};
    }
  }
  *outMin = mn;
  *outMax = mx;
}

inline void MergeBoxesUnderPaletteBounds(const int32_t* keys, const int32_t* indices, const Matrix44* palette,
                                         const BoundsRecord* boxes, const Matrix44& world, BoundsRecord* bounds,
                                         int32_t count) {
  bool any = false;
  float lo[3] = {}, hi[3] = {};
  for (int32_t i = 0; i < count; ++i) {
    // Skipped entries never have their palette index read, so it may be out of range for them.
    if (boxes[i].IsValid == 0 || keys[i] == -1) continue;
    const Matrix44& G = palette[indices[i]];
    float O[4][3];
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 3; ++c) {
        // Points are row vectors, so the palette matrix acts first and the world matrix second.
        // The fourth column is left out, which assumes an affine result.
        O[r][c] = ((G.M[r][0] * world.M[0][c] + G.M[r][1] * world.M[1][c]) + G.M[r][2] * world.M[2][c]) +
                  G.M[r][3] * world.M[3][c];
      }
    }
    const float mn[3] = {boxes[i].Min.x, boxes[i].Min.y, boxes[i].Min.z};
    const float mx[3] = {boxes[i].Max.x, boxes[i].Max.y, boxes[i].Max.z};
    float c[3], e[3];
    for (int a = 0; a < 3; ++a) {
      c[a] = (mx[a] + mn[a]) * 0.5f;
      e[a] = (mx[a] - mn[a]) * 0.5f;
    }
    for (int j = 0; j < 3; ++j) {
      const float cw = ((c[0] * O[0][j] + c[1] * O[1][j]) + c[2] * O[2][j]) + O[3][j];
      // Absolute values give the half size of the axis-aligned box around the turned box. A
      // quarter turn about z takes half extents (1, 2, 3) to (2, 1, 3).
      const float ew = (std::fabs(O[1][j] * e[1]) + std::fabs(O[0][j] * e[0])) + std::fabs(O[2][j] * e[2]);
      lo[j] = any ? std::fmin(lo[j], cw - ew) : cw - ew;
      hi[j] = any ? std::fmax(hi[j], ew + cw) : ew + cw;
    }
    any = true;
  }
  // When nothing contributed, the bounds keep both their values and their validity flag.
  if (!any) return;
  // Valid bounds are only enlarged, while the contents of invalid ones are ignored and replaced.
  if (bounds->IsValid != 0) {
    bounds->Min = {std::fmin(bounds->Min.x, lo[0]), std::fmin(bounds->Min.y, lo[1]), std::fmin(bounds->Min.z, lo[2])};
    bounds->Max = {std::fmax(bounds->Max.x, hi[0]), std::fmax(bounds->Max.y, hi[1]), std::fmax(bounds->Max.z, hi[2])};
  } else {
    bounds->Min = {lo[0], lo[1], lo[2]};
    bounds->Max = {hi[0], hi[1], hi[2]};
    bounds->IsValid = 1;
  }
}

inline void TransformPointsByPalette(Vector3* out, int32_t count, const int32_t* indices, const Matrix44* palette,
                                     const Vector3* in) {
  for (int32_t i = 0; i < count; ++i) {
    // The point is copied before the output is written, so in and out may be the same array.
    const Vector3 p = in[i];
    const auto& M = palette[indices[i]].M;
    float r[3];
    // The translation is added to the z term first; this grouping affects rounding.
    for (int c = 0; c < 3; ++c) r[c] = (p.x * M[0][c] + p.y * M[1][c]) + (p.z * M[2][c] + M[3][c]);
    out[i] = {r[0], r[1], r[2]};
  }
}

// -- Joint solver -----------------------------------------------------------------

inline Quaternion Scale(const Quaternion& q, float s) { return {q.x * s, q.y * s, q.z * s, q.w * s}; }
// Needs a unit quaternion, as the shortcut formula would otherwise distort the vector as well as
// turn it.
inline Vector3 Rotate(Quaternion q, Vector3 v) {
  const Vector3 a = {q.x, q.y, q.z};
  const Vector3 t = 2.0f * Cross(a, v);
  return (v + q.w * t) + Cross(a, t);
}
// A zero dot product counts as the same hemisphere, so perpendicular quaternions are not flipped.
inline float HemisphereSign(const Quaternion& a, const Quaternion& b) {
  return QuaternionDot(a, b) >= 0 ? 1.0f : -1.0f;
}

struct M3 {
  float m[3][3];
};
inline Vector3 Apply(const M3& A, Vector3 v) {
  return {A.m[0][0] * v.x + A.m[0][1] * v.y + A.m[0][2] * v.z, A.m[1][0] * v.x + A.m[1][1] * v.y + A.m[1][2] * v.z,
          A.m[2][0] * v.x + A.m[2][1] * v.y + A.m[2][2] * v.z};
}
// R(q) from its closed form.
inline M3 RotationMatrix(Quaternion q) {
  // The closed form assumes unit length; otherwise the matrix is not a rotation and the inertia
  // built from it is wrong.
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
           {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
           {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}
// Iw = R diag(I) R^T.
inline M3 WorldInverseInertia(Quaternion q, Vector3 inertia) {
  // Turns the diagonal body-space inertia into world axes. A quarter turn about z swaps the x and
  // y entries, and zero inertia gives the zero matrix.
  const M3 R = RotationMatrix(q);
  const float I[3] = {inertia.x, inertia.y, inertia.z};
  M3 Iw{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) Iw.m[i][j] += R.m[i][k] * I[k] * R.m[j][k];
  return Iw;
}
// K = w 1 + [r]^T Iw [r].
inline M3 AnchorMatrix(float w, const M3& Iw, Vector3 r) {
  // Multiplying by this matrix gives r x v. K then maps an impulse at the anchor to the anchor's
  // first-order movement: with w = 1, unit inertia and r = (0, 0, 1), K is diag(2, 2, 1).
  const M3 Rx = {{{0, -r.z, r.y}, {r.z, 0, -r.x}, {-r.y, r.x, 0}}};
  M3 K{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      float s = 0;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) s += Rx.m[a][i] * Iw.m[a][b] * Rx.m[b][j];
      K.m[i][j] = (i == j ? w : 0.0f) + s;
    }
  }
  return K;
}
// Two immovable bodies give a zero K, and the identity avoids dividing by zero. The impulse then
// equals the correction and is cancelled later by the zero masses.
inline M3 InvertOrIdentity(const M3& K) {
  const M3 identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  bool tiny = true;
  for (const auto& row : K.m)
    for (float e : row) tiny = tiny && std::fabs(e) <= 1e-8f;
  if (tiny) return identity;
  const auto& m = K.m;
  // These cofactors of the first column serve twice: they expand the determinant and, divided by
  // it, form the first row of the inverse.
  const float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const float c10 = m[0][2] * m[2][1] - m[0][1] * m[2][2];
  const float c20 = m[0][1] * m[1][2] - m[0][2] * m[1][1];
  const float det = m[0][0] * c00 + m[1][0] * c10 + m[2][0] * c20;
  // The test is exact, so a nearly singular matrix is still inverted and can give large values.
  if (det == 0.0f) return identity;
  M3 inv;
  inv.m[0][0] = c00 / det;
  inv.m[0][1] = c10 / det;
  inv.m[0][2] = c20 / det;
  inv.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  inv.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  inv.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  inv.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  inv.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  inv.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return inv;
}
inline M3 operator+(const M3& A, const M3& B) {
  M3 S;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) S.m[i][j] = A.m[i][j] + B.m[i][j];
  return S;
}
// First-order step with theta in world axes, since it multiplies from the left. The result is not
// unit length: 0.2 about x from the identity gives (0.1, 0, 0, 1), about 1.005 long, so Refresh
// normalises it.
inline Quaternion Integrate(Quaternion q, Vector3 theta) {
  const Quaternion d = QuaternionProduct({theta.x, theta.y, theta.z, 0}, q);
  return {q.x + 0.5f * d.x, q.y + 0.5f * d.y, q.z + 0.5f * d.z, q.w + 0.5f * d.w};
}

// The fields of one body, addressed by index.
struct JointBody {
  // The members point into the record, so writing through them changes it and they must not
  // outlive it. Inertia and Mass refer to the inverse values.
  Transform* LocalFrame;
  Vector3* Inertia;
  float* Mass;
  Vector3* Anchor;
  Quaternion* Frame;
  Vector3* Position;
  Quaternion* Rotation;
  Vector3* Velocity;
  Vector3* Spin;
  Quaternion* PreviousRotation;
  Vector3* PreviousAnchor;
};
// Index 0 selects A and other values B. The pointers must follow the order of the struct's
// members, as swapping two of the same type would still compile.
inline JointBody Body(JointRecord& r, int i) {
  if (i == 0) {
    return {&r.LocalFrameA, &r.InverseInertiaA, &r.InverseMassA, &r.WorldAnchorA, &r.WorldFrameA, &r.PositionA,
            &r.RotationA, &r.LinearVelocityA, &r.AngularVelocityA, &r.PreviousRotationA, &r.PreviousWorldAnchorA};
  }
  return {&r.LocalFrameB, &r.InverseInertiaB, &r.InverseMassB, &r.WorldAnchorB, &r.WorldFrameB, &r.PositionB,
          &r.RotationB, &r.LinearVelocityB, &r.AngularVelocityB, &r.PreviousRotationB, &r.PreviousWorldAnchorB};
}
// Uses the stored anchor as it is, so it has to be read before the position changes.
inline Vector3 Arm(JointRecord& r, int i) { return *Body(r, i).Anchor - *Body(r, i).Position; }
inline M3 Iw(JointRecord& r, int i, float scale = 1.0f) {
  return WorldInverseInertia(*Body(r, i).Rotation, scale * *Body(r, i).Inertia);
}

// Refresh of derived fields; NewA/NewB are the integrated (unnormalised)
// rotations of the changed bodies.
inline void Refresh(JointRecord& r, bool changedA, Quaternion newA, bool changedB, Quaternion newB) {
  // Rotations are normalised first, then B's sign is settled, and only then are anchors and frames
  // derived, so they match the final rotations.
  if (changedA) r.RotationA = NormalizeRotation(newA);
  if (changedB) r.RotationB = NormalizeRotation(newB);
  // Done even if A alone changed, because A may have moved into the other hemisphere.
  r.RotationB = Scale(r.RotationB, HemisphereSign(r.RotationA, r.RotationB));
  for (int i = 0; i < 2; ++i) {
    // The unchanged body keeps its stored anchor and frame.
    if (!(i == 0 ? changedA : changedB)) continue;
    JointBody b = Body(r, i);
    const Quaternion q = *b.Rotation;
    const Transform& Frame = *b.LocalFrame;
    *b.Anchor = *b.Position + Rotate(q, {Frame.Translation.x, Frame.Translation.y, Frame.Translation.z});
    *b.Frame = QuaternionProduct(q, Frame.Rotation);
  }
  // The frame products can disagree in sign although the rotations agree, so B's frame is settled
  // separately.
  r.WorldFrameB = Scale(r.WorldFrameB, HemisphereSign(r.WorldFrameA, r.WorldFrameB));
}

inline void ApplyJointPairCorrection(JointRecord& r, Vector3 c, float weight) {
  // Arms and inertias are taken from the pose before the correction; the updates below would
  // otherwise feed into each other.
  const Vector3 rA = Arm(r, 0), rB = Arm(r, 1);
  const M3 IA = Iw(r, 0), IB = Iw(r, 1);
  const M3 K = AnchorMatrix(r.InverseMassA, IA, rA) + AnchorMatrix(r.InverseMassB, IB, rB);
  const Vector3 P = Apply(InvertOrIdentity(K), c);
  // The bodies share one impulse with opposite signs, weighted by inverse mass, so the lighter one
  // moves further and an immovable one stays.
  r.PositionA = r.PositionA + (weight * r.InverseMassA) * P;
  r.PositionB = r.PositionB - (weight * r.InverseMassB) * P;
  const Quaternion a = Integrate(r.RotationA, weight * Apply(IA, Cross(rA, P)));
  const Quaternion b = Integrate(r.RotationB, -weight * Apply(IB, Cross(rB, P)));
  Refresh(r, true, a, true, b);
}

// Either body is treated with B's sign, so it moves against c even when it is A.
inline void ApplyJointBodyCorrection(JointRecord& r, int body, Vector3 c, float weight) {
  const int i = body == 0 ? 0 : 1;
  JointBody b = Body(r, i);
  const Vector3 arm = Arm(r, i);
  const M3 I = Iw(r, i);
  const Vector3 P = Apply(InvertOrIdentity(AnchorMatrix(*b.Mass, I, arm)), c);
  *b.Position = *b.Position - (weight * *b.Mass) * P;
  const Quaternion q = Integrate(*b.Rotation, -weight * Apply(I, Cross(arm, P)));
  Refresh(r, i == 0, q, i == 1, q);
}

inline void ApplyJointPairCorrectionAndRates(JointRecord& r, Vector3 c, float length, float massScaleA, float weight) {
  const Vector3 rA = Arm(r, 0), rB = Arm(r, 1);
  const float wA = r.InverseMassA * massScaleA, wB = r.InverseMassB;
  const M3 IA = Iw(r, 0, massScaleA), IB = Iw(r, 1);
  M3 K = AnchorMatrix(wB, IB, rB);
  // Body A enters K when its scaled inverse mass is positive, so a scale of 0 lets B take the full
  // correction.
  if (wA > 0) K = AnchorMatrix(wA, IA, rA) + K;
  const M3 Kinv = InvertOrIdentity(K);
  const Vector3 P = Apply(Kinv, c);
  // The caller supplies the length; it must equal the length of c for n to be a unit vector. A
  // zero length gives no direction and so no velocity change.
  const Vector3 n = length == 0.0f ? Vector3{0, 0, 0} : Vector3{c.x / length, c.y / length, c.z / length};
  const Vector3 vA = r.LinearVelocityA, vB = r.LinearVelocityB;
  const Vector3 oA = r.AngularVelocityA, oB = r.AngularVelocityB;
  const Vector3 rel = (vB + Cross(oB, rB)) - (vA + Cross(oA, rA));
  // The second impulse removes the relative anchor velocity along n, reusing the same inverse. At
  // weight 1 with positive masses, the velocity across n is unchanged.
  const Vector3 Pv = Apply(Kinv, Dot(n, rel) * n);
  r.PositionA = r.PositionA + (weight * wA) * P;
  r.PositionB = r.PositionB - (weight * wB) * P;
  r.LinearVelocityA = vA + (weight * wA) * Pv;
  r.LinearVelocityB = vB - (weight * wB) * Pv;
  r.AngularVelocityA = oA + weight * Apply(IA, Cross(rA, Pv));
  r.AngularVelocityB = oB - weight * Apply(IB, Cross(rB, Pv));
  const Quaternion a = Integrate(r.RotationA, weight * Apply(IA, Cross(rA, P)));
  const Quaternion b = Integrate(r.RotationB, -weight * Apply(IB, Cross(rB, P)));
  Refresh(r, true, a, true, b);
}

// dLambda, with the multiplier stored; 0 when normalising by a zero sum.
template <typename DisplacementFn>
float SolveMultiplier(float W, float sum, uint8_t normalize, float h, float stiffness, float damping, float error,
                      float* lambda, DisplacementFn D) {
  const float old = *lambda;
  float s = 1.0f;
  if (normalize & 1) {
    // Returning here leaves the stored multiplier alone and gives the callers a zero step.
    if (sum == 0.0f) return 0.0f;
    s = 1.0f / sum;
  }
  const float k = stiffness * s * h * h;
  const float kd = damping * s * h;
  // The displacement is evaluated on demand, so with little damping the previous pose is never
  // read.
  const float d = damping > 1e-4f ? D() : 0.0f;
  // Implicit step that solves for the new multiplier with its own effect included. With W = 2, k =
  // kd = 1, error 0.5 and neither displacement nor old value, it is 0.5 / (2 * 2 + 1) = 0.1.
  const float delta = (k * error - kd * d - old) / (W * (k + kd) + 1.0f);
  *lambda = old + delta;
  return delta;
}

inline Vector3 AngularDisplacement(JointRecord& r, int i) {
  const Quaternion q = *Body(r, i).Rotation, p = *Body(r, i).PreviousRotation;
  // Without this sign, q and p on opposite hemispheres would look like a large turn although the
  // poses are close.
  const float s = HemisphereSign(p, q);
  const Quaternion d =
      QuaternionProduct({s * q.x - p.x, s * q.y - p.y, s * q.z - p.z, s * q.w - p.w}, QuaternionConjugate(p));
  // Twice the vector part approximates the rotation vector for small turns: from the identity to
  // 0.1 radian about x, q.x is 0.04998 and the result is 0.09996.
  return {2 * d.x, 2 * d.y, 2 * d.z};
}

inline void SolveJointLinearAxis(JointRecord& r, float h, float stiffness, float damping, uint8_t normalize, Vector3 n,
                                 float error, float* lambda) {
  const Vector3 rA = Arm(r, 0), rB = Arm(r, 1);
  const M3 IA = Iw(r, 0), IB = Iw(r, 1);
  const Vector3 xA = Cross(rA, n), xB = Cross(rB, n);
  // The response of the anchor gap to a unit impulse along n, turning included. Normalising below
  // uses the inverse masses alone.
  const float W = r.InverseMassA + r.InverseMassB + Dot(xA, Apply(IA, xA)) + Dot(xB, Apply(IB, xB));
  const float delta = SolveMultiplier(W, r.InverseMassA + r.InverseMassB, normalize, h, stiffness, damping, error,
                                      lambda, [&] {
                                        // How far A's anchor has moved relative to B's along n
                                        // since the previous pose. It is evaluated before the
                                        // positions change.
                                        return Dot(n, (r.WorldAnchorA - r.PreviousWorldAnchorA) -
                                                          (r.WorldAnchorB - r.PreviousWorldAnchorB));
                                      });
  r.PositionA = r.PositionA + (r.InverseMassA * delta) * n;
  r.PositionB = r.PositionB - (r.InverseMassB * delta) * n;
  const Quaternion a = Integrate(r.RotationA, delta * Apply(IA, xA));
  const Quaternion b = Integrate(r.RotationB, -delta * Apply(IB, xB));
  Refresh(r, true, a, true, b);
}

inline void SolveJointAngularAxis(JointRecord& r, float h, float stiffness, float damping, uint8_t normalize, Vector3 n,
                                  float error, float* lambda) {
  const float WA = Dot(n, Apply(Iw(r, 0), n)), WB = Dot(n, Apply(Iw(r, 1), n));
  const float delta = SolveMultiplier(WA + WB, WA + WB, normalize, h, stiffness, damping, error, lambda,
                                      [&] { return Dot(n, AngularDisplacement(r, 0) - AngularDisplacement(r, 1)); });
  // The turn is about n itself, scaled by the inertia along n. With uneven inertia this differs
  // from the linear solver, which turns about Iw times its torque axis.
  const Quaternion a = Integrate(r.RotationA, (WA * delta) * n);
  const Quaternion b = Integrate(r.RotationB, -(WB * delta) * n);
  Refresh(r, true, a, true, b);
}

inline void SolveJointBodyAngularAxis(JointRecord& r, int body, float h, float stiffness, float damping,
                                      uint8_t normalize, Vector3 n, float error, float* lambda) {
  const int i = body == 0 ? 0 : 1;
  const float W = Dot(n, Apply(Iw(r, i), n));
  // The two-body displacement is A minus B; with the other body left out, the selected one takes
  // B's place, hence the minus here and in the turn below.
  const float delta = SolveMultiplier(W, W, normalize, h, stiffness, damping, error, lambda,
                                      [&] { return -Dot(n, AngularDisplacement(r, i)); });
  const Quaternion q = Integrate(*Body(r, i).Rotation, -(W * delta) * n);
  Refresh(r, i == 0, q, i == 1, q);
}

}  // namespace reference
