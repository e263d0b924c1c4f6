// Three provider bodies over 1e5 instances against plain loops doing the
// same work without operand codes:
//
//   VectorFieldSample        the trilinear field sample (three register
//                            inputs) on a 32x32x32 grid, against
//   Reference/FieldSample    the same sample in a plain loop over plain
//                            arrays (clamped axes). Target: within 1.3x.
//   MeshPositionAndVelocity  MeshTrianglePositionAndVelocityBody on random
//                            triangles of a 100k-vertex mesh, against
//   Reference/MeshPosition   the same corners, weights and two matrices in
//                            a plain loop. Target: within 1.3x.
//   WriteMatrix              WriteMatrixToOutputs (16 outputs), against
//   Reference/StoreMatrix    a plain loop storing the same bytes. Target: at
//                            least 80% of its rate.
//   SampleLodTrianglePositionWorld     world positions of random triangles
//                            of a 50k-triangle level, against
//   Reference/LodPositionWorld         the same blend and transform in a
//                            plain loop. Target: within 1.2x.
//   SampleLodTriangleTangentFrameWorld16  world tangent frames from the
//                            level's 16-bit packed tangents, against
//   Reference/LodTangentFrameWorld16   the same unpacking, blends, cross
//                            products and normalisations in a plain loop.
//                            Target: within 1.2x.
//   SampleCurveTable3        three 16-key cubic curves read from their
//                            baked table, against
//   EvaluateCurves3          the same curves evaluated. Target: the table
//                            at least 5x faster.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/math/matrix_math.h"
#include "core/math/scalar_math.h"
#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/provider_bodies.h"
#include "host/objects/objects.h"
#include "host/world/sampled_mesh.h"
#include "host/render/texture.h"

namespace {

// Also the distance in lanes between two register rows, so Row(), RegisterPitch and the reference
// loops' output rows all depend on it.
constexpr int32_t InstanceCount = 100000;

// Runs Body once over every instance: Inputs register rows then Outputs
// register rows, after an optional per-instance data handle.
struct Call {
  // Every register gets a full row of InstanceCount lanes, zeroed at first. The rows stay
  // allocated between runs, so no allocation falls into the timed loops.
  Call(int32_t Inputs, int32_t Outputs, void* InstanceData)
      : Inputs(Inputs), Outputs(Outputs), InstanceData(InstanceData),
        Registers(size_t(Inputs + Outputs) * InstanceCount, 0u) {}

  // Builds the operand codes and a context on the stack, then hands the context to the callable.
  // Everything the context points to lives in this frame or in this object, so a body must not
  // keep it after returning.
  template <typename Body>
  void Run(Body&& Run) {
    // Needs one code per register plus one for the handle; the largest call here uses 16.
    uint16_t Stream[40];
    int32_t At = 0;
    // A code without the 0x8000 bit reads the constant chunk at that offset. Offset 0 holds
    // Handle, whose value 0 picks the single UserData entry. The handle has to come before the
    // register codes.
    if (InstanceData) Stream[At++] = 0;
    // Inputs carry the 0x8000 register bit and outputs are bare register numbers that continue
    // after them. With 3 inputs and 3 outputs the codes are 0x8000, 0x8001, 0x8002, 3, 4, 5.
    for (int32_t k = 0; k < Inputs + Outputs; ++k) Stream[At++] = uint16_t(k < Inputs ? (0x8000 | k) : k);
    const int32_t Handle = 0;
    const uint8_t* Base = reinterpret_cast<const uint8_t*>(&Handle);
    const int32_t Size = 4;
    VmContext Context;
    // Stream and context are made anew for each run, so every call starts at the first code
    // wherever the previous one left the cursor.
    Context.OperandCursor = Stream;
    Context.ConstantChunkBases = &Base;
    Context.ConstantChunkSizes = &Size;
    Context.ConstantChunkCount = 1;
    // Set even when InstanceData is null; the stream then has no handle code that refers to it.
    Context.UserData = &InstanceData;
    Context.UserDataCount = 1;
    Context.InstanceCount = InstanceCount;
    Context.RegisterBase = reinterpret_cast<uint8_t*>(Registers.data());
    // In bytes, 4 per lane, whereas Row() counts in lanes.
    Context.RegisterPitch = 4 * InstanceCount;
    Context.RegisterCount = Inputs + Outputs;
    // Run is the parameter here, which hides the method's own name, so this calls the body and
    // does not recurse.
    Run(Context);
  }

  // Inputs come first, so output k is Row(Inputs + k). Register 1 starts at lane 100,000. The
  // storage is untyped 32-bit words, seen here as floats.
  float* Row(int32_t Register) { return reinterpret_cast<float*>(Registers.data() + size_t(Register) * InstanceCount); }

  int32_t Inputs, Outputs;
  // Not owned. The scenes point it at their own Data member, which lives as long as the Call
  // beside it.
  void* InstanceData;
  std::vector<uint32_t> Registers;
};

// ---------------------------------------------------------------------------
// The vector field.

struct FieldScene {
  static constexpr uint32_t Side = 32;
  // Three position rows in, three field components out. No instance data is given because the
  // provider is passed to the body directly.
  FieldScene() : Sample(3, 3, nullptr) {
    std::mt19937 Random(11);
    std::uniform_real_distribution<float> Unit(-1.0f, 1.0f);
    Field = ConstructObject<VectorField>(GetDefaultObjectOwner());
    Field->SizeX = Field->SizeY = Field->SizeZ = Side;
    // The box is 100 units wide on each axis, so a cell measures 100 / 32 = 3.125 units.
    Field->BoundsMin = {-50.0f, -50.0f, 0.0f};
    Field->BoundsMax = {50.0f, 50.0f, 100.0f};
    // Four floats a cell, 131,072 in all, of which the reference loop reads the first three.
    for (uint32_t c = 0; c < 4 * Side * Side * Side; ++c) Field->CpuData.Add(Unit(Random));
    Provider = ConstructObject<VectorFieldProvider>(GetDefaultObjectOwner());
    Provider->Source = Field;
    // Points over the box and a little past it.
    std::uniform_real_distribution<float> Xy(-55.0f, 55.0f), Z(-5.0f, 105.0f);
    // The points overshoot the box by up to 5 units, or 1.6 cells, so the clamped edges are
    // exercised along with the interior.
    for (int32_t i = 0; i < InstanceCount; ++i) {
      Sample.Row(0)[i] = Xy(Random);
      Sample.Row(1)[i] = Xy(Random);
      Sample.Row(2)[i] = Z(Random);
    }
  }
  VectorField* Field = nullptr;
  VectorFieldProvider* Provider = nullptr;
  Call Sample;
};

// Built on the first call and then shared, so the provider body and the reference loop sample the
// same field at the same points.
FieldScene& GetFieldScene() {
  static FieldScene S;
  return S;
}

// Finds the two neighbouring cells and a fraction on each axis, then blends the eight surrounding
// cells for each of the three components.
void ReferenceFieldSample(const VectorField& Field, const float* const In[3], float* const Out[3]) {
  const float Min[3] = {Field.BoundsMin.x, Field.BoundsMin.y, Field.BoundsMin.z};
  const int32_t Size[3] = {int32_t(Field.SizeX), int32_t(Field.SizeY), int32_t(Field.SizeZ)};
  // Cells per unit of length: 32 / 100 = 0.32 for the scene's field.
  const float Scale[3] = {float(Size[0]) / (Field.BoundsMax.x - Min[0]), float(Size[1]) / (Field.BoundsMax.y - Min[1]),
                          float(Size[2]) / (Field.BoundsMax.z - Min[2])};
  const float* Cells = Field.CpuData.GetData();
  // Cell strides: a step in y skips 32 cells and a step in z skips 1,024.
  const size_t Row = size_t(Size[0]), Slice = Row * size_t(Size[1]);
  for (int32_t i = 0; i < InstanceCount; ++i) {
    size_t Lo[3], Hi[3];
    float F[3];
    for (int a = 0; a < 3; ++a) {
      // The half cell is taken off because values sit at cell centres. For x = 0 this gives 50 *
      // 0.32 - 0.5 = 15.5, halfway between cells 15 and 16.
      const float G = (In[a][i] - Min[a]) * Scale[a] - 0.5f;
      const float C = std::floor(G);
      F[a] = G - C;
      // Clamping happens in float, before the conversion, so a distant point cannot overflow the
      // integer. The fraction needs no clamp: at x = -55, G is -2.1 and both corners become cell
      // 0, so any weight between them gives the same value.
      const int32_t L = int32_t(std::clamp(C, 0.0f, float(Size[a] - 1)));
      const int32_t H = int32_t(std::clamp(C + 1.0f, 0.0f, float(Size[a] - 1)));
      Lo[a] = size_t(L);
      Hi[a] = size_t(H);
    }
    // Row and slice offsets are worked out once per point and reused by all three components.
    const size_t Y0 = Lo[1] * Row, Y1 = Hi[1] * Row, Z0 = Lo[2] * Slice, Z1 = Hi[2] * Slice;
    for (int c = 0; c < 3; ++c) {
      const float* P = Cells + c;
      // The eight corners run with x fastest, then y, then z: A and B differ only in x, D and E
      // are the same pair one row up, and G to K repeat the four in the next slice.
      const float A = P[4 * (Lo[0] + Y0 + Z0)], B = P[4 * (Hi[0] + Y0 + Z0)];
      const float D = P[4 * (Lo[0] + Y1 + Z0)], E = P[4 * (Hi[0] + Y1 + Z0)];
      const float G = P[4 * (Lo[0] + Y0 + Z1)], H = P[4 * (Hi[0] + Y0 + Z1)];
      const float J = P[4 * (Lo[0] + Y1 + Z1)], K = P[4 * (Hi[0] + Y1 + Z1)];
      // Four blends along x, two along y and one along z reduce the eight corners to one value.
      const float X00 = A + (B - A) * F[0], X10 = D + (E - D) * F[0];
      const float X01 = G + (H - G) * F[0], X11 = J + (K - J) * F[0];
      const float Y0v = X00 + (X10 - X00) * F[1], Y1v = X01 + (X11 - X01) * F[1];
      Out[c][i] = Y0v + (Y1v - Y0v) * F[2];
    }
  }
}

void BM_VectorFieldSample(benchmark::State& State) {
  FieldScene& S = GetFieldScene();
  for (auto _ : State) {
    S.Sample.Run([&](VmContext& Context) { VectorFieldSampleBody(*S.Provider, Context); });
    // Together with ClobberMemory this makes the register writes count as observed, so the
    // compiler cannot drop the work as unused.
    benchmark::DoNotOptimize(S.Sample.Registers.data());
    benchmark::ClobberMemory();
  }
  // One item is one instance, so the rates of a body and its reference compare directly.
  State.SetItemsProcessed(int64_t(State.iterations()) * InstanceCount);
}

void BM_ReferenceFieldSample(benchmark::State& State) {
  FieldScene& S = GetFieldScene();
  std::vector<float> Out(3 * size_t(InstanceCount));
  // The inputs are read straight from the scene's register rows, while the results go to a
  // separate buffer allocated before timing starts.
  const float* In[3] = {S.Sample.Row(0), S.Sample.Row(1), S.Sample.Row(2)};
  float* Rows[3] = {Out.data(), Out.data() + InstanceCount, Out.data() + 2 * size_t(InstanceCount)};
  for (auto _ : State) {
    ReferenceFieldSample(*S.Field, In, Rows);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * InstanceCount);
}

// ---------------------------------------------------------------------------
// Mesh positions.

// The triangles of a Side x Side vertex grid, two a cell.
std::vector<int32_t> GridTriangles(int32_t Side) {
  std::vector<int32_t> Indices;
  // The last row and column start no cell, hence the + 1 in both loop conditions.
  for (int32_t y = 0; y + 1 < Side; ++y) {
    for (int32_t x = 0; x + 1 < Side; ++x) {
      const int32_t A = y * Side + x;
      // For Side 316 the first cell gives 0, 1, 316 and 1, 317, 316. Both triangles wind the same
      // way.
      Indices.insert(Indices.end(), {A, A + 1, A + Side, A + 1, A + Side + 1, A + Side});
    }
  }
  return Indices;
}

struct MeshScene {
  static constexpr int32_t Side = 316;  // 99,856 grid vertices, 32-bit indices
  // Four inputs, the triangle index and three corner weights; six outputs, position and then
  // velocity.
  MeshScene() : Position(4, 6, &Data) {
    std::mt19937 Random(5);
    std::uniform_real_distribution<float> Unit(0.0f, 1.0f);
    std::vector<Vector3> Positions;
    // The last 144 vertices lie beyond the 316 x 316 grid and no triangle uses them.
    for (int32_t v = 0; v < 100000; ++v) Positions.push_back({float(v % Side), float(v / Side), Unit(Random)});
    Indices = GridTriangles(Side);
    MeshLodDescription Lod;
    Lod.Indices = Indices;
    Lod.Positions = Positions;
    Mesh.AddLod(Lod);
    Data.Mesh = &Mesh;
    Data.LocalToWorld = DefaultMatrix;
    // Translation sits in row 3, so this matrix doubles x and then adds 10, while the previous one
    // only adds 9. The two differ, which keeps the velocity from being zero.
    Data.LocalToWorld.M[0][0] = 2.0f;
    Data.LocalToWorld.M[3][0] = 10.0f;
    Data.PreviousLocalToWorld = DefaultMatrix;
    Data.PreviousLocalToWorld.M[3][0] = 9.0f;
    Data.DeltaTime = 1.0f / 60.0f;
    // Both bounds are inclusive, hence the - 1: 198,450 triangles give indices 0 to 198,449.
    std::uniform_int_distribution<int32_t> Pick(0, int32_t(Indices.size() / 3) - 1);
    for (int32_t i = 0; i < InstanceCount; ++i) {
      const int32_t T = Pick(Random);
      // The index is stored by its bits, not converted to float, because readers take this row as
      // int32_t.
      std::memcpy(&Position.Row(0)[i], &T, 4);
      // Scaling the second draw by what A leaves keeps all three weights non-negative with a sum
      // of 1. Draws of 0.25 and 0.5 give weights 0.25, 0.375 and 0.375.
      const float A = Unit(Random), B = Unit(Random) * (1.0f - A);
      Position.Row(1)[i] = A;
      Position.Row(2)[i] = B;
      Position.Row(3)[i] = 1.0f - A - B;
    }
  }
  std::vector<int32_t> Indices;
  StaticMesh Mesh;
  MeshLodInstanceData Data;
  Call Position;
};

MeshScene& GetMeshScene() {
  static MeshScene S;
  return S;
}

// Reads the same triangle and weight rows as the provider body, but resolves the level, matrices
// and row pointers once before the loop.
void ReferenceMeshPosition(MeshScene& S, float* const Out[6]) {
  const MeshLodResource& Lod = *S.Mesh.GetLod(0);
  // The cast holds only while the level has 32-bit indices. A grid small enough for 16-bit ones
  // would need the other type, as in the LodScene loops.
  const uint32_t* Indices = static_cast<const uint32_t*>(Lod.GetIndexData().Data);
  const Vector3* Positions = Lod.GetRenderData().GetPositions();
  const Matrix44& Cur = S.Data.LocalToWorld;
  const Matrix44& Prev = S.Data.PreviousLocalToWorld;
  const float K = 1.0f / S.Data.DeltaTime;
  const float* W0 = S.Position.Row(1);
  const float* W1 = S.Position.Row(2);
  const float* W2 = S.Position.Row(3);
  const int32_t* Triangles = reinterpret_cast<const int32_t*>(S.Position.Row(0));
  for (int32_t i = 0; i < InstanceCount; ++i) {
    const uint32_t* Corner = Indices + 3 * size_t(Triangles[i]);
    const Vector3& A = Positions[Corner[0]];
    const Vector3& B = Positions[Corner[1]];
    const Vector3& C = Positions[Corner[2]];
    // The corners are blended in local space first, so each instance needs two transforms instead
    // of six.
    const Vector3 L{A.x * W0[i] + B.x * W1[i] + C.x * W2[i], A.y * W0[i] + B.y * W1[i] + C.y * W2[i],
                    A.z * W0[i] + B.z * W1[i] + C.z * W2[i]};
    const Vector3 P = Matrix44TransformPosition(Cur, L);
    const Vector3 Q = Matrix44TransformPosition(Prev, L);
    Out[0][i] = P.x;
    Out[1][i] = P.y;
    Out[2][i] = P.z;
    // Velocity is the change in position over the frame time. A local x of 5 goes to 20 now and 14
    // before, so at 1/60 s the result is 6 * 60 = 360.
    Out[3][i] = (P.x - Q.x) * K;
    Out[4][i] = (P.y - Q.y) * K;
    Out[5][i] = (P.z - Q.z) * K;
  }
}

void BM_MeshPositionAndVelocity(benchmark::State& State) {
  MeshScene& S = GetMeshScene();
  for (auto _ : State) {
    // The body takes just the context, so it is passed as it stands and reaches the mesh through
    // the instance-data handle.
    S.Position.Run(MeshTrianglePositionAndVelocityBody);
    benchmark::DoNotOptimize(S.Position.Registers.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * InstanceCount);
}

void BM_ReferenceMeshPosition(benchmark::State& State) {
  MeshScene& S = GetMeshScene();
  std::vector<float> Out(6 * size_t(InstanceCount));
  float* Rows[6];
  for (int k = 0; k < 6; ++k) Rows[k] = Out.data() + size_t(k) * InstanceCount;
  for (auto _ : State) {
    ReferenceMeshPosition(S, Rows);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * InstanceCount);
}

// ---------------------------------------------------------------------------
// Matrices.

Matrix44 SomeMatrix() {
  Matrix44 M;
  // Element k in row order is k / 2, so all sixteen differ and output 6, which is M[1][2], holds
  // 3.0.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) M.M[r][c] = float(4 * r + c) * 0.5f;
  return M;
}

void BM_WriteMatrix(benchmark::State& State) {
  // With no inputs and no instance data, the operand stream is just the output registers 0 to 15.
  Call Matrix(0, 16, nullptr);
  const Matrix44 M = SomeMatrix();
  for (auto _ : State) {
    Matrix.Run([&](VmContext& Context) { WriteMatrixToOutputs(M, Context); });
    benchmark::DoNotOptimize(Matrix.Registers.data());
    benchmark::ClobberMemory();
  }
  // Sixteen floats are 64 bytes per instance, or 6.4 MB a run. The reference counts the same
  // amount, so the byte rates compare directly.
  State.SetBytesProcessed(int64_t(State.iterations()) * 64 * InstanceCount);
}

void BM_ReferenceStoreMatrix(benchmark::State& State) {
  std::vector<float> Out(16 * size_t(InstanceCount));
  const Matrix44 M = SomeMatrix();
  for (auto _ : State) {
    // Fills one whole row before the next, so each inner loop is a sequential store of a single
    // value.
    for (int32_t k = 0; k < 16; ++k) {
      const float Value = M.M[k / 4][k % 4];
      float* Row = Out.data() + size_t(k) * InstanceCount;
      for (int32_t i = 0; i < InstanceCount; ++i) Row[i] = Value;
    }
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * 64 * InstanceCount);
}

// ---------------------------------------------------------------------------
// Mesh-level sampling.

struct LodScene {
  static constexpr int32_t Side = 159;  // 158 x 158 x 2 = 49,928 triangles, 16-bit indices
  // Both calls share one Data and the same four input rows; they differ in outputs, three for a
  // position and nine for a frame.
  LodScene() : Position(4, 3, &Data), Frame(4, 9, &Data) {
    std::mt19937 Random(7);
    std::uniform_real_distribution<float> Unit(0.0f, 1.0f);
    std::vector<Vector3> Positions, Frames;
    for (int32_t v = 0; v < Side * Side; ++v) {
      Positions.push_back({float(v % Side), float(v / Side), Unit(Random)});
      const float A = 6.2831853f * Unit(Random);
      // Two vectors per vertex, tangent first and then normal. The tangent is a unit vector in the
      // xy plane, so it is perpendicular to the normal along z.
      Frames.push_back({std::cos(A), std::sin(A), 0.0f});
      Frames.push_back({0.0f, 0.0f, 1.0f});
    }
    Indices = GridTriangles(Side);
    MeshLodDescription Lod;
    Lod.Indices = Indices;
    Lod.Positions = Positions;
    Lod.TangentFrames = Frames;
    MeshLodInfo Info;
    // Must be set for this level, because the tangent reference loop reads the packed frames as
    // 16-bit integers.
    Info.HighPrecisionTangentFrames = true;
    Mesh.AddLod(Lod, Info);
    Data.Mesh = &Mesh;
    Data.LocalToWorld = DefaultMatrix;
    Data.LocalToWorld.M[0][0] = 2.0f;
    Data.LocalToWorld.M[3][0] = 10.0f;
    // Derived from LocalToWorld, so it has to come after the edits above. The x scale of 2 becomes
    // 0.5 here.
    Data.LocalToWorldInverseTransposed = InverseTransposedOf(Data.LocalToWorld);
    std::uniform_int_distribution<int32_t> Pick(0, int32_t(Indices.size() / 3) - 1);
    for (Call* C : {&Position, &Frame}) {
      // Seeded again for each call, so the generator starts from the same state for both.
      std::mt19937 Lanes(9);
      for (int32_t i = 0; i < InstanceCount; ++i) {
        const int32_t T = Pick(Lanes);
        std::memcpy(&C->Row(0)[i], &T, 4);
        const float A = Unit(Lanes), B = Unit(Lanes) * (1.0f - A);
        C->Row(1)[i] = A;
        C->Row(2)[i] = B;
        C->Row(3)[i] = 1.0f - A - B;
      }
    }
  }
  std::vector<int32_t> Indices;
  StaticMesh Mesh;
  MeshLodInstanceData Data;
  Call Position, Frame;
};

LodScene& GetLodScene() {
  static LodScene S;
  return S;
}

// One provider serves both level benchmarks. It names no mesh here; the mesh comes from the
// scene's Data through the handle.
MeshLodProvider& GetLodProvider() {
  static MeshLodProvider* Provider = ConstructObject<MeshLodProvider>(GetDefaultObjectOwner());
  return *Provider;
}

// The same level taken for the call, as the bodies do.
struct ReferenceLevel {
  // Takes a reference on level 0 and gives it back in the destructor, so the reference loops carry
  // that cost too.
  explicit ReferenceLevel(const LodScene& S) : Lod(S.Mesh.GetLod(0)) { Lod->AddReference(); }
  ~ReferenceLevel() { Lod->ReleaseReference(); }
  const MeshLodResource* Lod;
};

void ReferenceLodPositionWorld(LodScene& S, float* const Out[3]) {
  // Must stay in scope for the whole loop, since the index and position pointers below point into
  // the level.
  const ReferenceLevel Held(S);
  const uint16_t* Indices = static_cast<const uint16_t*>(Held.Lod->GetIndexData().Data);
  const Vector3* Positions = Held.Lod->GetRenderData().GetPositions();
  // A local copy, so the compiler need not assume that writes through Out change the matrix.
  const Matrix44 M = S.Data.LocalToWorld;
  const int32_t* Triangles = reinterpret_cast<const int32_t*>(S.Position.Row(0));
  const float* W0 = S.Position.Row(1);
  const float* W1 = S.Position.Row(2);
  const float* W2 = S.Position.Row(3);
  for (int32_t i = 0; i < InstanceCount; ++i) {
    const uint16_t* Corner = Indices + 3 * size_t(Triangles[i]);
    const Vector3& A = Positions[Corner[0]];
    const Vector3& B = Positions[Corner[1]];
    const Vector3& C = Positions[Corner[2]];
    const float X = W0[i] * A.x + W1[i] * B.x + W2[i] * C.x;
    const float Y = W0[i] * A.y + W1[i] * B.y + W2[i] * C.y;
    const float Z = W0[i] * A.z + W1[i] * B.z + W2[i] * C.z;
    // The position is a row vector multiplied from the left, with row 3 added as translation: a
    // local x of 5 becomes 5 * 2 + 10 = 20.
    for (int32_t c = 0; c < 3; ++c) Out[c][i] = X * M.M[0][c] + Y * M.M[1][c] + Z * M.M[2][c] + M.M[3][c];
  }
}

// Unpacks the three corner frames, rebuilds each corner's second axis, blends by weight, then
// transforms and normalises the three blended vectors. Outputs 0 to 2 hold X, 3 to 5 the rebuilt
// axis and 6 to 8 Z.
void ReferenceLodTangentFrameWorld16(LodScene& S, float* const Out[9]) {
  const ReferenceLevel Held(S);
  const uint16_t* Indices = static_cast<const uint16_t*>(Held.Lod->GetIndexData().Data);
  const int16_t* Packed = reinterpret_cast<const int16_t*>(Held.Lod->GetPackedTangentFrames().GetData());
  const Matrix44 M = S.Data.LocalToWorldInverseTransposed;
  const int32_t* Triangles = reinterpret_cast<const int32_t*>(S.Frame.Row(0));
  const float* W[3] = {S.Frame.Row(1), S.Frame.Row(2), S.Frame.Row(3)};
  // Maps a packed 32767 to 1.
  constexpr float Scale = 1.0f / 32767.0f;
  for (int32_t i = 0; i < InstanceCount; ++i) {
    const uint16_t* Corner = Indices + 3 * size_t(Triangles[i]);
    float V[9] = {};
    for (int32_t k = 0; k < 3; ++k) {
      // Each vertex takes eight 16-bit values: X in 0 to 2, Z in 4 to 6, and in 7 the factor that
      // sets the sign of the rebuilt axis.
      const int16_t* R = Packed + size_t(Corner[k]) * 8;
      const float X[3] = {R[0] * Scale, R[1] * Scale, R[2] * Scale};
      const float Z[4] = {R[4] * Scale, R[5] * Scale, R[6] * Scale, R[7] * Scale};
      const float Wk = W[k][i];
      const float Sk = Wk * Z[3];
      V[0] += Wk * X[0];
      V[1] += Wk * X[1];
      V[2] += Wk * X[2];
      // The second axis is not stored; it is the cross product of Z and X times Z[3]. It is formed
      // for each corner before blending, which differs from crossing the blended vectors.
      V[3] += Sk * (Z[1] * X[2] - Z[2] * X[1]);
      V[4] += Sk * (Z[2] * X[0] - Z[0] * X[2]);
      V[5] += Sk * (Z[0] * X[1] - Z[1] * X[0]);
      V[6] += Wk * Z[0];
      V[7] += Wk * Z[1];
      V[8] += Wk * Z[2];
    }
    for (int32_t v = 0; v < 3; ++v) {
      const float X = V[3 * v], Y = V[3 * v + 1], Z = V[3 * v + 2];
      float T[3];
      // These are directions, so the translation row is left out.
      for (int32_t c = 0; c < 3; ++c) T[c] = X * M.M[0][c] + Y * M.M[1][c] + Z * M.M[2][c];
      const float L = T[0] * T[0] + T[1] * T[1] + T[2] * T[2];
      // Blended vectors are generally shorter than 1, so they are normalised after the transform.
      // One of zero length comes out as zero instead of dividing by zero.
      const float R = L > 0.0f ? ReciprocalSqrt(L) : 0.0f;
      for (int32_t c = 0; c < 3; ++c) Out[3 * v + c][i] = T[c] * R;
    }
  }
}

// Callers must spell out Outputs, as in RunReference<3>: an array parameter is really a pointer,
// so its size cannot be deduced from the function passed in.
template <int32_t Outputs>
void RunReference(benchmark::State& State, void (*Reference)(LodScene&, float* const[Outputs])) {
  LodScene& S = GetLodScene();
  std::vector<float> Out(Outputs * size_t(InstanceCount));
  float* Rows[Outputs];
  for (int32_t k = 0; k < Outputs; ++k) Rows[k] = Out.data() + size_t(k) * InstanceCount;
  for (auto _ : State) {
    Reference(S, Rows);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * InstanceCount);
}

// C is the scene's own Call, so the body overwrites its output rows on every iteration while the
// input rows stay as the scene filled them.
void RunLodBody(benchmark::State& State, Call& C, void (*Body)(MeshLodProvider&, VmContext&)) {
  MeshLodProvider& Provider = GetLodProvider();
  for (auto _ : State) {
    C.Run([&](VmContext& Context) { Body(Provider, Context); });
    benchmark::DoNotOptimize(C.Registers.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * InstanceCount);
}

void BM_SampleLodTrianglePositionWorld(benchmark::State& State) {
  RunLodBody(State, GetLodScene().Position, SampleLodTrianglePositionBody<true>);
}
void BM_ReferenceLodPositionWorld(benchmark::State& State) { RunReference<3>(State, ReferenceLodPositionWorld); }
void BM_SampleLodTriangleTangentFrameWorld16(benchmark::State& State) {
  RunLodBody(State, GetLodScene().Frame, SampleLodTriangleTangentFrameBody<true, true>);
}
void BM_ReferenceLodTangentFrameWorld16(benchmark::State& State) {
  RunReference<9>(State, ReferenceLodTangentFrameWorld16);
}

// ---------------------------------------------------------------------------
// Curve sets: the table against evaluation.

Curve3Provider& GetCurveProvider() {
  // Made once and shared, so the table and the direct evaluation work from the same three curves.
  static Curve3Provider* Provider = [] {
    auto* Made = ConstructObject<Curve3Provider>(GetDefaultObjectOwner());
    std::mt19937 Random(3);
    std::uniform_real_distribution<float> Unit(-1.0f, 1.0f);
    for (int32_t k = 0; k < 3; ++k) {
      // Sixteen keys evenly spaced from 0 to 1, 1/15 apart, with random values.
      for (int32_t Key = 0; Key < 16; ++Key) Made->Curves[k].AddKey(float(Key) / 15.0f, Unit(Random), CurveInterpCubic);
    }
    // Has to follow the last AddKey, since the table is baked from the finished curves.
    Made->RebuildLookupTable();
    return Made;
  }();
  return *Provider;
}

void RunCurves(benchmark::State& State, void (*Body)(CurveSetProvider<3>&, VmContext&)) {
  Curve3Provider& Provider = GetCurveProvider();
  // One input row, the position along the curves, and one output row per curve.
  Call C(1, 3, nullptr);
  std::mt19937 Random(4);
  std::uniform_real_distribution<float> Unit(0.0f, 1.0f);
  // The fixed seed gives both benchmarks the same inputs, and these stay within the span of the
  // keys.
  for (int32_t i = 0; i < InstanceCount; ++i) C.Row(0)[i] = Unit(Random);
  for (auto _ : State) {
    C.Run([&](VmContext& Context) { Body(Provider, Context); });
    benchmark::DoNotOptimize(C.Registers.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * InstanceCount);
}

void BM_SampleCurveTable3(benchmark::State& State) { RunCurves(State, SampleCurveTableBody<3>); }
void BM_EvaluateCurves3(benchmark::State& State) { RunCurves(State, EvaluateCurvesBody<3>); }

}  // namespace

// Registration only records the function. Scenes are built when a benchmark first asks for them,
// so a filtered run sets up only what it uses.
BENCHMARK(BM_VectorFieldSample)->Name("VectorFieldSample");
BENCHMARK(BM_ReferenceFieldSample)->Name("Reference/FieldSample");
BENCHMARK(BM_MeshPositionAndVelocity)->Name("MeshPositionAndVelocity");
BENCHMARK(BM_ReferenceMeshPosition)->Name("Reference/MeshPosition");
BENCHMARK(BM_WriteMatrix)->Name("WriteMatrix");
BENCHMARK(BM_ReferenceStoreMatrix)->Name("Reference/StoreMatrix");
BENCHMARK(BM_SampleLodTrianglePositionWorld)->Name("SampleLodTrianglePositionWorld");
BENCHMARK(BM_ReferenceLodPositionWorld)->Name("Reference/LodPositionWorld");
BENCHMARK(BM_SampleLodTriangleTangentFrameWorld16)->Name("SampleLodTriangleTangentFrameWorld16");
BENCHMARK(BM_ReferenceLodTangentFrameWorld16)->Name("Reference/LodTangentFrameWorld16");
BENCHMARK(BM_SampleCurveTable3)->Name("SampleCurveTable3");
BENCHMARK(BM_EvaluateCurves3)->Name("EvaluateCurves3");

BENCHMARK_MAIN();
