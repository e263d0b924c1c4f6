// Triangle sampling and half-precision decoding.
//
// Triangles: GetTriangleDataWorldInterpolated (all fifteen outputs wanted,
// full-precision texture coordinates) over 1e5 instances on random
// triangles of a 100k-vertex skinned mesh, for the skinned and the
// reference vertex source, against
//   Reference/...   the same formulas in a plain loop over plain arrays (no
//                   operand codes, no frame resolution, no group flags),
//   Roof/Gather12   six random 12-byte position loads per instance, summed:
//                   the memory cost of the corners alone.
// Target: each member within 1.2x of its reference.
//
// Halves: HalfToFloat over 1e6 random normal (and, separately, subnormal)
// inputs against the processor's F16C conversion and a 65,536-entry table.
// Target: HalfToFloat on normal inputs at least as fast as the table.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/mesh_sampling/bench_call.h"
#include "core/math/half_float.h"
#include "core/math/matrix_math.h"
#include "effects/providers/mesh_sampling/triangle_sampling.h"
#include "host/world/sampled_mesh.h"

namespace {

// Measures triangle sampling and half decoding against plain loops over the same inputs. The
// sampling benchmarks share one scene, a random but seeded mesh, pose and instance record. The
// member functions reach it through an operand stream and a register block, while the reference
// loop reads the same input rows and matrices directly, so the gap between them is the cost of the
// calling machinery. The half benchmarks are separate and draw on two input sets, normal and
// subnormal. Both groups prepare their data before the timed loops start.
constexpr int32_t VertexCount = 100000;
constexpr int32_t InstanceCount = 100000;
constexpr int32_t BoneCount = 64;

// A rotation about Z by up to 3 radians plus an offset below or equal to 1 per axis. The
// translation sits in row 3, so vectors multiply from the left, as in TranslationMatrix. The
// matrix is rigid, so a single bone neither scales nor shears.
Matrix44 BoneMatrix(std::mt19937& Random) {
  std::uniform_real_distribution<float> Angle(-3.0f, 3.0f), Offset(-1.0f, 1.0f);
  const float A = Angle(Random);
  Matrix44 M = DefaultMatrix;
  M.M[0][0] = std::cos(A);
  M.M[0][1] = std::sin(A);
  M.M[1][0] = -std::sin(A);
  M.M[1][1] = std::cos(A);
  M.M[3][0] = Offset(Random);
  M.M[3][1] = Offset(Random);
  M.M[3][2] = Offset(Random);
  return M;
}

// A 100k-vertex grid mesh with four bone influences per vertex, its pose,
// an instance record and the operands of one call over 1e5 instances.
struct Scene {
  Scene() {
    // One generator feeds the heights, bones, pose and instances in turn, so an added or reordered
    // draw changes everything drawn after it.
    std::mt19937 Random(7);
    std::uniform_real_distribution<float> Unit(0.0f, 1.0f);
    std::uniform_int_distribution<int32_t> Bone(0, BoneCount - 1);
    constexpr int32_t Side = 316;  // 316 x 316 grid cells over the first 99,856 vertices
    std::vector<Vector3> Positions(VertexCount);
    std::vector<float> Uvs(2 * VertexCount);
    std::vector<MeshVertexInfluence> Influences(VertexCount);
    for (int32_t v = 0; v < VertexCount; ++v) {
      // Vertex 317 lands at x = 1, y = 1. The random height tilts the triangles, so their normals
      // differ.
      Positions[size_t(v)] = {float(v % Side), float(v / Side), Unit(Random)};
      // Neighbouring vertices lie 1/316 apart in texture space, so the triangles have a nonzero
      // area there and ReferenceLoop can invert their edge matrix.
      Uvs[2 * size_t(v)] = float(v % Side) / Side;
      Uvs[2 * size_t(v) + 1] = float(v / Side) / Side;
      for (int k = 0; k < 4; ++k) {
        // The four bones are drawn independently and may repeat. The equal weights add up to 1, so
        // the blend keeps its scale.
        Influences[size_t(v)].Bones[k] = uint16_t(Bone(Random));
        Influences[size_t(v)].Weights[k] = 0.25f;
      }
    }
    std::vector<int32_t> Indices;
    // 316 vertices per side make 315 x 315 cells, hence 198,450 triangles. The 144 vertices after
    // the first 99,856 are in none of them.
    for (int32_t y = 0; y + 1 < Side; ++y) {
      for (int32_t x = 0; x + 1 < Side; ++x) {
        const int32_t A = y * Side + x;
        // Both halves of a cell wind the same way: the first cell gives (0, 1, 316) and (1, 317,
        // 316).
        Indices.insert(Indices.end(), {A, A + 1, A + Side, A + 1, A + Side + 1, A + Side});
      }
    }
    // The true here and FullPrecisionUvs below must agree, and ReferenceLoop depends on both when
    // it reads the coordinates as floats. Packed is passed on by pointer and size, so it has to
    // outlive the AddLod call.
    const DynArray<uint8_t> Packed = PackMeshTextureCoordinates(Uvs, true);
    MeshLodDescription Lod;
    Lod.Indices = Indices;
    Lod.Positions = Positions;
    Lod.Influences = Influences;
    Lod.TextureCoordinates = {Packed.GetData(), size_t(Packed.GetCount())};
    Lod.TextureCoordinateChannels = 1;
    Lod.FullPrecisionUvs = true;
    Mesh.AddLod(Lod);
    TriangleCount = int32_t(Indices.size() / 3);
    Pose = std::make_unique<MeshPoseState>(Mesh);
    // Each set gets its own random matrices, so the current and previous poses differ and skinned
    // vertices move between them.
    for (MeshBoneMatrixSet& Set : Pose->BoneMatrices)
      for (int32_t b = 0; b < BoneCount; ++b) Set.Add(BoneMatrix(Random));
    // The record points at this scene's own mesh and pose, so a Scene must stay where it was
    // built; GetScene keeps it in a static.
    Instance.Mesh = &Mesh;
    Instance.PoseState = Pose.get();
    Instance.LodDataReadable = 1;
    Instance.DeltaTime = 1.0f / 60.0f;
    Instance.CurrentMatrix = TranslationMatrix(1, 2, 3);
    Instance.PreviousMatrix = TranslationMatrix(1, 2, 2.5f);

    std::uniform_int_distribution<int32_t> Pick(0, TriangleCount - 1);
    Inputs.resize(5 * size_t(InstanceCount));
    for (int32_t i = 0; i < InstanceCount; ++i) {
      // Scaling the second draw by what the first leaves keeps the third weight from going
      // negative: 0.6 and a draw of 0.5 give 0.6, 0.2 and 0.2.
      const float A = Unit(Random), B = Unit(Random) * (1.0f - A);
      const int32_t T = Pick(Random);
      // The rows hold raw 32-bit patterns, one row per operand with InstanceCount lanes. The
      // triangle goes in as an integer and the other four values as floats, so memcpy keeps their
      // bits unchanged.
      std::memcpy(&Inputs[size_t(i)], &T, 4);
      const float Values[4] = {A, B, 1.0f - A - B, Unit(Random)};
      for (int k = 0; k < 4; ++k) std::memcpy(&Inputs[size_t(k + 1) * InstanceCount + size_t(i)], &Values[k], 4);
    }
    Registers.assign(20 * size_t(InstanceCount), 0u);
  }

  static Matrix44 TranslationMatrix(float X, float Y, float Z) {
    Matrix44 M = DefaultMatrix;
    M.M[3][0] = X;
    M.M[3][1] = Y;
    M.M[3][2] = Z;
    return M;
  }

  // One call of Member over every instance: the five inputs are registers
  // 0..4, the fifteen outputs registers 5..19.
  void Call(MeshSamplingFunction Member) {
    // Refills rows 0 to 4 before the call, so a run does not depend on what the previous one left
    // in the registers. The 2 MB copy is part of the time BM_Member reports.
    std::memcpy(Registers.data(), Inputs.data(), Inputs.size() * 4);
    uint16_t Stream[21];
    // One handle, five inputs and fifteen outputs fill the 21 entries. Inputs carry the 0x8000 bit
    // to name a register, so 0x8002 reads row 2, while outputs are bare row numbers. The order has
    // to match the order in which the member reads its operands.
    Stream[0] = 0;
    for (int k = 0; k < 5; ++k) Stream[1 + k] = uint16_t(0x8000 | k);
    for (int k = 0; k < 15; ++k) Stream[6 + k] = uint16_t(5 + k);
    MeshBenchCall(&Instance, Stream, Registers, InstanceCount, 20).Run(Member);
  }

  // Declared before Pose, which is built from it, so the pose is destroyed first.
  SampledMesh Mesh;
  std::unique_ptr<MeshPoseState> Pose;
  MeshInstanceData Instance;
  int32_t TriangleCount = 0;
  std::vector<uint32_t> Inputs;     // triangle, three weights, factor; one row each
  std::vector<uint32_t> Registers;  // inputs then outputs
};

Scene& GetScene() {
  static Scene S;
  return S;
}

// Gives the zero vector only when the squared length is not above zero; however short, other
// vectors are scaled to unit length. Used after a transform, whose input was already checked.
Vector3 Plain(const Vector3& V) {
  const float Q = LengthSquared(V);
  return Q > 0.0f ? V * ReciprocalSqrt(Q) : Vector3{0, 0, 0};
}
// Vectors at or below the threshold become zero, so a degenerate texture mapping yields no
// direction instead of an amplified rounding error.
Vector3 Guarded(const Vector3& V) {
  const float Q = LengthSquared(V);
  return Q > SmallSquaredLength ? V * ReciprocalSqrt(Q) : Vector3{0, 0, 0};
}
// Differs from Guarded in three ways: a vector of squared length exactly 1 passes unchanged, the
// threshold itself still counts as long enough, and shorter vectors become the fallback vector
// instead of zero.
Vector3 Safe(const Vector3& V) {
  const float Q = LengthSquared(V);
  if (Q == 1.0f) return V;
  return Q >= SmallSquaredLength ? V * ReciprocalSqrt(Q) : TriangleFrameFallbackVector;
}
// Solves for the position change per unit of texture coordinate. The rows of E are the two
// position edges and the first corner; multiplied by the inverse of the matching texture matrix,
// row 0 becomes the direction of growing U and row 1 that of growing V. With edges (1,0,0) and
// (0,1,0) and texture steps of 1/316, row 0 is (316, 0, 0), which the caller normalizes.
Vector3 Pick(const Matrix44& InverseUv, const Vector3& A, const Vector3& B, const Vector3& C, int Row) {
  const Matrix44 E{{{B.x - A.x, B.y - A.y, B.z - A.z, 0}, {C.x - A.x, C.y - A.y, C.z - A.z, 0}, {A.x, A.y, A.z, 0},
                    {0, 0, 0, 1}}};
  const Matrix44 F = InverseUv * E;
  return {F.M[Row][0], F.M[Row][1], F.M[Row][2]};
}

// The interpolated world surface in a plain loop over plain arrays.
template <bool Skinned>
void ReferenceLoop(Scene& S, float* Out) {
  const MeshLodResource& Lod = *S.Mesh.GetLod(0);
  const MeshIndexSource& Indices = Lod.GetIndexSource();
  const auto* In = S.Inputs.data();
  const Matrix44& Cur = S.Instance.CurrentMatrix;
  const Matrix44& Prev = S.Instance.PreviousMatrix;
  // Turns a displacement over one frame into a velocity; with the scene's 1/60 it is 60.
  const float K = 1.0f / S.Instance.DeltaTime;
  const MeshBoneMatrixSet& Now = S.Pose->BoneMatrices[0];
  const MeshBoneMatrixSet& Before = S.Pose->BoneMatrices[1];
  // Valid because the scene packs one channel at full precision, which makes two floats per
  // vertex.
  const float* Uvs = reinterpret_cast<const float*>(Lod.GetTextureCoordinates());
  for (int32_t i = 0; i < InstanceCount; ++i) {
    int32_t T;
    float W[3], Sf;
    std::memcpy(&T, &In[size_t(i)], 4);
    for (int k = 0; k < 3; ++k) std::memcpy(&W[k], &In[size_t(k + 1) * InstanceCount + size_t(i)], 4);
    std::memcpy(&Sf, &In[4 * size_t(InstanceCount) + size_t(i)], 4);
    int32_t V[3];
    Vector3 P[3], Q[3];
    for (int k = 0; k < 3; ++k) {
      V[k] = Indices.GetIndex(3 * T + k);
      if constexpr (Skinned) {
        GetSkinnedVertexPosition(P[k], nullptr, V[k], Lod, nullptr, Now);
        GetSkinnedVertexPosition(Q[k], nullptr, V[k], Lod, nullptr, Before);
      } else {
        GetMeshVertexPosition(P[k], S.Mesh, Lod, nullptr, V[k]);
        // Stored vertices have no earlier pose, so the motion comes from the instance matrices
        // alone.
        Q[k] = P[k];
      }
    }
    // The corners are blended in mesh space first, so each pose needs one point transform instead
    // of three.
    const Vector3 Pp = Matrix44TransformPosition(Cur, (P[0] * W[0] + P[1] * W[1]) + P[2] * W[2]);
    const Vector3 Qp = Matrix44TransformPosition(Prev, (Q[0] * W[0] + Q[1] * W[1]) + Q[2] * W[2]);
    const Vector3 Position = Qp + (Pp - Qp) * Sf;
    // Measured from the previous point to the interpolated one, so it scales with the factor. For
    // stored vertices the instance moves 0.5 along Z, which gives 30 at factor 1 and 15 at factor
    // 0.5.
    const Vector3 Velocity = (Position - Qp) * K;
    Vector3 Normal;
    // The normal is made unit length in mesh space, where Safe replaces a degenerate cross
    // product, and again after the transform. A flat cell's first triangle gives a cross product
    // of (0, 0, -1).
    ResolveSampledDirection(Normal, Plain(Matrix44TransformVector(Prev, Safe(Cross(Q[1] - Q[2], Q[0] - Q[2])))),
                            Plain(Matrix44TransformVector(Cur, Safe(Cross(P[1] - P[2], P[0] - P[2])))), Sf, 1.0f);
    const float* U0 = Uvs + 2 * V[0];
    const float* U1 = Uvs + 2 * V[1];
    const float* U2 = Uvs + 2 * V[2];
    // The texture edges fill the upper 2 x 2 block, and the padding makes the matrix invertible
    // whenever the triangle has area in texture space. Its determinant here is about 0.00001,
    // which is why the general 4x4 inverse can be used. The result serves both poses, since
    // texture coordinates do not move.
    const Matrix44 Tm{{{U1[0] - U0[0], U1[1] - U0[1], 0, 0}, {U2[0] - U0[0], U2[1] - U0[1], 0, 0},
                       {U0[0], U0[1], 1, 0}, {0, 0, 0, 1}}};
    Matrix44 Inv;
    Matrix44Inverse(Tm, Inv);
    Vector3 Dir[2];
    for (int r = 0; r < 2; ++r) {
      ResolveSampledDirection(Dir[r], Plain(Matrix44TransformVector(Prev, Guarded(Pick(Inv, Q[0], Q[1], Q[2], r)))),
                              Plain(Matrix44TransformVector(Cur, Guarded(Pick(Inv, P[0], P[1], P[2], r)))), Sf, 1.0f);
    }
    const Vector3 All[5] = {Position, Velocity, Normal, Dir[0], Dir[1]};
    for (int g = 0; g < 5; ++g) {
      // Component c of vector g goes to row 3g + c, so the normal's y lands in row 7. This is the
      // same row-per-component layout the registers use.
      Out[size_t(3 * g) * InstanceCount + size_t(i)] = All[g].x;
      Out[size_t(3 * g + 1) * InstanceCount + size_t(i)] = All[g].y;
      Out[size_t(3 * g + 2) * InstanceCount + size_t(i)] = All[g].z;
    }
  }
}

// Space, form and coordinate precision are fixed; only the vertex source varies, and it must match
// the Skinned flag of the reference it is compared with.
template <MeshVertexSource Source>
void BM_Member(benchmark::State& State) {
  Scene& S = GetScene();
  for (auto _ : State) {
    S.Call(&GetTriangleData<MeshSpace::World, MeshForm::Interpolated, Source, MeshUvPrecision::Full>);
    benchmark::DoNotOptimize(S.Registers.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * InstanceCount);
}

template <bool Skinned>
void BM_Reference(benchmark::State& State) {
  Scene& S = GetScene();
  std::vector<float> Out(15 * size_t(InstanceCount));
  for (auto _ : State) {
    ReferenceLoop<Skinned>(S, Out.data());
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * InstanceCount);
}

void BM_Gather12(benchmark::State& State) {
  Scene& S = GetScene();
  const Vector3* Positions = S.Mesh.GetLod(0)->GetRenderData().GetPositions();
  // The indices are drawn beforehand and stored six in a row per instance, so the loop times the
  // scattered position loads and not the generator.
  std::vector<int32_t> Picks(6 * size_t(InstanceCount));
  std::mt19937 Random(3);
  std::uniform_int_distribution<int32_t> Pick(0, VertexCount - 1);
  for (int32_t& P : Picks) P = Pick(Random);
  std::vector<float> Out(3 * size_t(InstanceCount));
  for (auto _ : State) {
    for (int32_t i = 0; i < InstanceCount; ++i) {
      Vector3 Sum{0, 0, 0};
      for (int k = 0; k < 6; ++k) Sum = Sum + Positions[Picks[6 * size_t(i) + size_t(k)]];
      // Storing the sums makes the loaded values needed, so the compiler cannot drop the loads.
      Out[size_t(i)] = Sum.x;
      Out[size_t(InstanceCount) + size_t(i)] = Sum.y;
      Out[2 * size_t(InstanceCount) + size_t(i)] = Sum.z;
    }
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * InstanceCount);
}

BENCHMARK(BM_Member<MeshVertexSource::Skinned>)->Name("Member/Skinned")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference<true>)->Name("Reference/Skinned")->Unit(benchmark::kMillisecond);
// Stored in these names means MeshVertexSource::Reference, while the Reference prefix means the
// plain loop.
BENCHMARK(BM_Member<MeshVertexSource::Reference>)->Name("Member/Stored")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference<false>)->Name("Reference/Stored")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gather12)->Name("Roof/Gather12")->Unit(benchmark::kMillisecond);

// --- Halves ----------------------------------------------------------------------

constexpr int32_t HalfCount = 1000000;

std::vector<uint16_t> RandomHalves(bool Subnormal) {
  std::mt19937 Random(Subnormal ? 11 : 5);
  // Exponents 1 to 30 leave out 0, which means zero or subnormal, and 31, which means infinity or
  // NaN. Starting the mantissa at 1 keeps zero out of the subnormal set.
  std::uniform_int_distribution<uint32_t> Mantissa(1, 0x3FF), Exponent(1, 30), Sign(0, 1);
  std::vector<uint16_t> Out(HalfCount);
  for (uint16_t& H : Out) {
    const uint32_t E = Subnormal ? 0 : Exponent(Random);
    // Sign in bit 15, exponent in bits 10 to 14, mantissa below: sign 0, exponent 15 and mantissa
    // 0x200 give 0x3E00, which is 1.5.
    H = uint16_t((Sign(Random) << 15) | (E << 10) | Mantissa(Random));
  }
  return Out;
}

const std::vector<uint16_t>& Inputs(bool Subnormal) {
  static const std::vector<uint16_t> Normal = RandomHalves(false), Sub = RandomHalves(true);
  return Subnormal ? Sub : Normal;
}

// The restrict qualifiers promise that the arrays do not overlap, which lets the compiler
// vectorize the inlined conversion without overlap checks.
void ConvertEach(const uint16_t* __restrict In, float* __restrict Out, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) Out[i] = HalfToFloat(In[i]);
}

// No range check is needed, because a 16-bit index cannot pass the end of a 65,536-entry table.
void LookUpEach(const float* __restrict Table, const uint16_t* __restrict In, float* __restrict Out, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) Out[i] = Table[In[i]];
}

// The processor's conversion, eight halves per instruction.
__attribute__((target("avx,f16c"))) void F16cConvert(const uint16_t* In, float* Out, int32_t Count) {
  int32_t i = 0;
  for (; i + 8 <= Count; i += 8) {
    const __m128i Halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + i));
    _mm256_storeu_ps(Out + i, _mm256_cvtph_ps(Halves));
  }
  // Converts the remaining values one by one. With 1,000,000 inputs the groups of eight come out
  // even, so this loop does not run here.
  for (; i < Count; ++i) Out[i] = _cvtsh_ss(In[i]);
}

// Method selects the conversion at compile time: 0 is HalfToFloat, 1 is F16C and 2 is the table.
template <int Method>
void BM_Half(benchmark::State& State) {
  const std::vector<uint16_t>& In = Inputs(State.range(0) != 0);
  // Filled by HalfToFloat itself, so the table returns what that function returns. At 4 bytes an
  // entry it takes 256 KiB, and the build happens before the timed loop.
  static const std::vector<float> Table = [] {
    std::vector<float> T(65536);
    for (uint32_t h = 0; h < 65536; ++h) T[h] = HalfToFloat(uint16_t(h));
    return T;
  }();
  std::vector<float> Out(HalfCount);
  // Must come before the loop, since executing F16C instructions on a processor without them ends
  // the process. The benchmark is then reported as skipped with this message.
  if (Method == 1 && !(__builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx"))) {
    State.SkipWithError("no F16C on this processor");
    return;
  }
  for (auto _ : State) {
    if constexpr (Method == 0) ConvertEach(In.data(), Out.data(), HalfCount);
    if constexpr (Method == 1) F16cConvert(In.data(), Out.data(), HalfCount);
    if constexpr (Method == 2) LookUpEach(Table.data(), In.data(), Out.data(), HalfCount);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * HalfCount);
}

// Argument 0 runs the normal inputs and 1 the subnormal ones, reported as separate results.
BENCHMARK(BM_Half<0>)->Name("Half/HalfToFloat")->ArgName("subnormal")->Arg(0)->Arg(1);
BENCHMARK(BM_Half<1>)->Name("Half/F16C")->ArgName("subnormal")->Arg(0)->Arg(1);
BENCHMARK(BM_Half<2>)->Name("Half/Table")->ArgName("subnormal")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
