// The mesh conversion's hot paths, each beside its baseline in the same
// run: a section update against copying its four buffers, the 4x4 inverse
// against Eigen's (with both maximum errors against a double inverse),
// the tangent computation against its literal position scan, the int32
// sort against std::sort, and the half conversions against F16C.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/math/half_float.h"
#include "core/math/matrix_math.h"
#include "core/sorting.h"
#include "host/render/render_device.h"
#include "mesh/conversion/conversion_library.h"
#include "mesh/conversion/sectioned_mesh_component.h"
#include "mesh/conversion/sectioned_mesh_proxy.h"

namespace {

// Times pairs of routines, the project's own and a baseline, over shared inputs. The inputs live
// in function-local statics that are filled on first use, outside the timed part, and then stay in
// place for the rest of the run. The random ones have fixed seeds, so both sides of a pair work on
// identical data whichever runs first or alone. The sorts overwrite their data, so they take a new
// copy per iteration; the other routines read the shared input directly. The item counts turn the
// times into vertices, matrices or values per second.
constexpr int32_t UpdateVertices = 100000;

// Holds one section of UpdateVertices vertices and the render proxy made from it. The
// constructor's order matters: the device comes first, then the section, then the proxy built from
// the filled component, then the proxy's resources. The fixture has no destructor, so the proxy
// stays alive until the process ends.
struct SectionFixture {
  SectionedMeshComponent* Component;
  SectionedMeshRenderProxy* Proxy;
  DynArray<MeshSectionVertex> Vertices;
  SectionFixture() {
    InitializeGpuDevice();
    Component = ConstructObject<SectionedMeshComponent>(nullptr);
    DynArray<Vector3> Positions;
    DynArray<int32_t> Triangles;
    for (int32_t I = 0; I < UpdateVertices; ++I) Positions.Add({float(I), float(I % 7), 0.0f});
    // The triangles share no vertices. The last start index is 99,996, which gives 33,333
    // triangles over vertices 0 to 99,998; vertex 99,999 belongs to none. The temporary vector
    // lives until Append returns.
    for (int32_t I = 0; I + 2 < UpdateVertices; I += 3) Triangles.Append(std::vector<int32_t>{I, I + 1, I + 2}.data(), 3);
    const DynArray<Vector2> None;
    // Only positions and triangles are supplied. The normals, the four Vector2 arrays, the colours
    // and the tangents are passed empty.
    Component->SetSection(0, Positions, Triangles, DynArray<Vector3>(), None, None, None, None, DynArray<Color8>(),
                          DynArray<MeshSectionTangent>(), false);
    Proxy = new SectionedMeshRenderProxy(*Component);
    Proxy->CreateRenderResources();
    // Kept as the payload of the update benchmark, so an update sends the section the vertices it
    // was built with and their number matches.
    Vertices = Component->Sections[0].Vertices;
  }
};

SectionFixture& Sections() {
  static SectionFixture Fixture;
  return Fixture;
}

void BM_SectionUpdate100k(benchmark::State& State) {
  SectionFixture& F = Sections();
  for (auto _ : State) {
    State.PauseTiming();
    // The record is allocated anew per iteration with the timer paused, so building it is not
    // counted. It is handed to UpdateSection as a raw pointer and not touched here afterwards.
    auto* Record = new SectionUpdateRecord{0, F.Vertices};
    State.ResumeTiming();
    F.Proxy->UpdateSection(Record);
  }
  State.SetItemsProcessed(State.iterations() * UpdateVertices);
}
BENCHMARK(BM_SectionUpdate100k)->Unit(benchmark::kMicrosecond);

void BM_SectionUpdate100kBaselineMemcpy(benchmark::State& State) {
  // Takes the byte sizes from the live proxy, so the copy moves as many bytes as the section's
  // position, tangent, texture coordinate and colour buffers hold. Calling Sections() also builds
  // the fixture when a filter runs this benchmark alone.
  const SectionRenderDataRecord& R = *Sections().Proxy->GetSectionRenderData()[0];
  const size_t Bytes[4] = {size_t(R.VertexBuffers.PositionData.GetCount()),
                           size_t(R.VertexBuffers.TangentData.GetCount()),
                           size_t(R.VertexBuffers.TexCoordData.GetCount()),
                           size_t(R.VertexBuffers.ColorData.GetCount())};
  std::vector<uint8_t> Source[4], Target[4];
  // Filling both sides writes to their pages before the loop, so first-touch page faults do not
  // count as copying time.
  for (int I = 0; I < 4; ++I) Source[I].assign(Bytes[I], 1), Target[I].assign(Bytes[I], 0);
  for (auto _ : State) {
    for (int I = 0; I < 4; ++I) std::memcpy(Target[I].data(), Source[I].data(), Bytes[I]);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * UpdateVertices);
}
BENCHMARK(BM_SectionUpdate100kBaselineMemcpy)->Unit(benchmark::kMicrosecond);

// 1,048,576 matrices; at 16 floats of 4 bytes each that is 64 MiB of input and as much output.
constexpr int32_t MatrixCount = 1 << 20;

// All sixteen elements are random in [-2, 2), so the matrices are general ones without an affine
// last column, and an inverse cannot take a shortcut for that case.
const std::vector<Matrix44>& Matrices() {
  static const std::vector<Matrix44> Made = [] {
    std::mt19937 Random(11);
    std::uniform_real_distribution<float> Value(-2.0f, 2.0f);
    std::vector<Matrix44> Out(static_cast<size_t>(MatrixCount));
    for (Matrix44& M : Out)
      for (auto& Row : M.M)
        for (float& V : Row) V = Value(Random);
    return Out;
  }();
  return Made;
}

// The largest element error relative to the double inverse's largest
// element, over the first 4096 matrices.
template <typename InvertFn>
double MaxError(InvertFn&& Invert) {
  double Worst = 0.0;
  for (int32_t I = 0; I < 4096; ++I) {
    const Matrix44& M = Matrices()[size_t(I)];
    Eigen::Matrix4d D;
    for (int R = 0; R < 4; ++R)
      for (int C = 0; C < 4; ++C) D(R, C) = M.M[R][C];
    // The floats widen to double exactly, so the reference inverts the same matrix the tested
    // function receives, and the difference comes from the inversion.
    const Eigen::Matrix4d Reference = D.inverse();
    const Matrix44 Out = Invert(M);
    double Error = 0.0;
    for (int R = 0; R < 4; ++R)
      for (int C = 0; C < 4; ++C) Error = std::max(Error, std::fabs(double(Out.M[R][C]) - Reference(R, C)));
    // Dividing by the reference's largest element keeps nearly singular matrices, whose inverses
    // are huge, from dominating. A largest difference of 0.000002 against a largest element of 4
    // counts as 0.0000005.
    Worst = std::max(Worst, Error / Reference.cwiseAbs().maxCoeff());
  }
  return Worst;
}

void BM_Matrix44Inverse1M(benchmark::State& State) {
  const std::vector<Matrix44>& In = Matrices();
  std::vector<Matrix44> Out(In.size());
  for (auto _ : State) {
    for (size_t I = 0; I < In.size(); ++I) Matrix44Inverse(In[I], Out[I]);
    benchmark::DoNotOptimize(Out.data());
  }
  // Measured after the loop, so it adds nothing to the time. The lambda turns the out-parameter
  // form into the return-by-value form that MaxError calls.
  State.counters["max_rel_error"] = MaxError([](const Matrix44& M) {
    Matrix44 R;
    Matrix44Inverse(M, R);
    return R;
  });
  State.SetItemsProcessed(State.iterations() * MatrixCount);
}
BENCHMARK(BM_Matrix44Inverse1M)->Unit(benchmark::kMillisecond);

// The maps view the sixteen floats in place, so no conversion to Eigen's own storage is timed.
// This relies on Matrix44 keeping its rows contiguous. Returning by value lets MaxError take the
// function directly.
Matrix44 EigenInverse(const Matrix44& M) {
  const Eigen::Map<const Eigen::Matrix<float, 4, 4, Eigen::RowMajor>> In(&M.M[0][0]);
  Matrix44 Out;
  Eigen::Map<Eigen::Matrix<float, 4, 4, Eigen::RowMajor>>(&Out.M[0][0]) = In.inverse();
  return Out;
}

void BM_Matrix44Inverse1MBaselineEigen(benchmark::State& State) {
  const std::vector<Matrix44>& In = Matrices();
  std::vector<Matrix44> Out(In.size());
  for (auto _ : State) {
    for (size_t I = 0; I < In.size(); ++I) Out[I] = EigenInverse(In[I]);
    benchmark::DoNotOptimize(Out.data());
  }
  State.counters["max_rel_error"] = MaxError(EigenInverse);
  State.SetItemsProcessed(State.iterations() * MatrixCount);
}
BENCHMARK(BM_Matrix44Inverse1MBaselineEigen)->Unit(benchmark::kMillisecond);

struct TangentInput {
  DynArray<Vector3> Positions;
  DynArray<int32_t> Triangles;
  DynArray<Vector2> UVs;
};

const TangentInput& Tangents10k() {
  static const TangentInput Made = [] {
    TangentInput In;
    // A 100 x 100 grid of split quads: every inner position is shared by
    // four vertices, as sections made of separate faces have it.
    DynArray<Vector2> UV1;
    // UV1 is a required output that the tangent computation does not use; it is dropped when the
    // lambda returns.
    MeshConversionLibrary::CreateGridMeshSplit(51, 51, In.Triangles, In.Positions, In.UVs, UV1, 1.0f);
    return In;
  }();
  return Made;
}

void BM_ComputeTangents10k(benchmark::State& State) {
  const TangentInput& In = Tangents10k();
  DynArray<Vector3> Normals;
  DynArray<MeshSectionTangent> Out;
  for (auto _ : State) MeshConversionLibrary::ComputeTangents(In.Positions, In.Triangles, In.UVs, Normals, Out);
  // Counts vertices, not triangles, taken from the generated mesh, so the rate stays right if the
  // grid size changes.
  State.SetItemsProcessed(State.iterations() * In.Positions.GetCount());
}
BENCHMARK(BM_ComputeTangents10k)->Unit(benchmark::kMillisecond);

// Same inputs and outputs as BM_ComputeTangents10k, so the ratio of the two times shows what
// replacing the scan gains on this mesh.
void BM_ComputeTangents10kBaselineScan(benchmark::State& State) {
  const TangentInput& In = Tangents10k();
  DynArray<Vector3> Normals;
  DynArray<MeshSectionTangent> Out;
  for (auto _ : State) MeshConversionLibrary::ComputeTangentsByScan(In.Positions, In.Triangles, In.UVs, Normals, Out);
  State.SetItemsProcessed(State.iterations() * In.Positions.GetCount());
}
BENCHMARK(BM_ComputeTangents10kBaselineScan)->Unit(benchmark::kMillisecond);

// The generator yields 32-bit unsigned values, and the cast spreads them over the whole int32
// range, negatives included: 0xFFFFFFFF becomes -1.
const std::vector<int32_t>& RandomInts() {
  static const std::vector<int32_t> Made = [] {
    std::mt19937 Random(5);
    std::vector<int32_t> Out(1u << 20);
    for (int32_t& V : Out) V = int32_t(Random());
    return Out;
  }();
  return Made;
}

void BM_SortInt32_1M(benchmark::State& State) {
  std::vector<int32_t> Work;
  for (auto _ : State) {
    State.PauseTiming();
    // Both sorts work in place, so the shuffled values must be restored before each run; otherwise
    // the second iteration would time sorting sorted data. The pause keeps the 4 MiB copy, and on
    // the first pass the generation of the values, out of the result.
    Work = RandomInts();
    State.ResumeTiming();
    SortInt32(Work.data(), int32_t(Work.size()));
  }
  State.SetItemsProcessed(State.iterations() * int64_t(RandomInts().size()));
}
BENCHMARK(BM_SortInt32_1M)->Unit(benchmark::kMillisecond);

void BM_SortInt32_1MBaselineStdSort(benchmark::State& State) {
  std::vector<int32_t> Work;
  for (auto _ : State) {
    State.PauseTiming();
    Work = RandomInts();
    State.ResumeTiming();
    // Sorts the same values as SortInt32, restored in the same paused way.
    std::sort(Work.begin(), Work.end());
  }
  State.SetItemsProcessed(State.iterations() * int64_t(RandomInts().size()));
}
BENCHMARK(BM_SortInt32_1MBaselineStdSort)->Unit(benchmark::kMillisecond);

// The range stays far below 65,504, the largest finite half, so no input overflows to infinity.
// Values small enough to become subnormal halves, below about 0.00006, are very rare.
const std::vector<float>& HalfRangeFloats() {
  static const std::vector<float> Made = [] {
    std::mt19937 Random(9);
    std::uniform_real_distribution<float> Value(-1000.0f, 1000.0f);
    std::vector<float> Out(1u << 20);
    for (float& V : Out) V = Value(Random);
    return Out;
  }();
  return Made;
}

// Made by converting HalfRangeFloats one value at a time, so the half-to-float pair runs over
// ordinary finite values of both signs.
const std::vector<uint16_t>& Halves() {
  static const std::vector<uint16_t> Made = [] {
    std::vector<uint16_t> Out;
    for (float V : HalfRangeFloats()) Out.push_back(FloatToHalf(V));
    return Out;
  }();
  return Made;
}

void BM_FloatToHalf1M(benchmark::State& State) {
  const std::vector<float>& In = HalfRangeFloats();
  std::vector<uint16_t> Out(In.size());
  for (auto _ : State) {
    FloatsToHalves(In.data(), Out.data(), In.size());
    benchmark::DoNotOptimize(Out.data());
  }
  State.SetItemsProcessed(State.iterations() * int64_t(In.size()));
}
BENCHMARK(BM_FloatToHalf1M)->Unit(benchmark::kMicrosecond);

// The target attribute lets this one function use the instructions without building the whole file
// for them; the processor that runs it must have both. Rounding is toward zero: 1.0015 lies
// between the halves 1.000977 and 1.001953 and becomes the lower one.
__attribute__((target("f16c,avx"))) void F16CToHalf(const float* In, uint16_t* Out, size_t Count) {
  // Handles whole groups of eight, so Count must be a multiple of 8 for the output to be complete.
  // The 1,048,576 inputs here make exactly 131,072 groups.
  for (size_t I = 0; I + 8 <= Count; I += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + I), _mm256_cvtps_ph(_mm256_loadu_ps(In + I), _MM_FROUND_TO_ZERO));
}
// Takes no rounding mode because a float represents each finite half exactly. The same
// multiple-of-8 condition on Count applies.
__attribute__((target("f16c,avx"))) void F16CToFloat(const uint16_t* In, float* Out, size_t Count) {
  for (size_t I = 0; I + 8 <= Count; I += 8)
    _mm256_storeu_ps(Out + I, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(In + I))));
}

void BM_FloatToHalf1MBaselineF16C(benchmark::State& State) {
  const std::vector<float>& In = HalfRangeFloats();
  std::vector<uint16_t> Out(In.size());
  for (auto _ : State) {
    F16CToHalf(In.data(), Out.data(), In.size());
    benchmark::DoNotOptimize(Out.data());
  }
  State.SetItemsProcessed(State.iterations() * int64_t(In.size()));
}
BENCHMARK(BM_FloatToHalf1MBaselineF16C)->Unit(benchmark::kMicrosecond);

void BM_HalfToFloat1M(benchmark::State& State) {
  const std::vector<uint16_t>& In = Halves();
  std::vector<float> Out(In.size());
  for (auto _ : State) {
    HalvesToFloats(In.data(), Out.data(), In.size());
    benchmark::DoNotOptimize(Out.data());
  }
  State.SetItemsProcessed(State.iterations() * int64_t(In.size()));
}
BENCHMARK(BM_HalfToFloat1M)->Unit(benchmark::kMicrosecond);

void BM_HalfToFloat1MBaselineF16C(benchmark::State& State) {
  const std::vector<uint16_t>& In = Halves();
  std::vector<float> Out(In.size());
  for (auto _ : State) {
    F16CToFloat(In.data(), Out.data(), In.size());
    benchmark::DoNotOptimize(Out.data());
  }
  State.SetItemsProcessed(State.iterations() * int64_t(In.size()));
}
BENCHMARK(BM_HalfToFloat1MBaselineF16C)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
