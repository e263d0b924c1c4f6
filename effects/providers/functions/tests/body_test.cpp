// The processor bodies on hand-built contexts: operand kinds, the matrix and
// size answers, the vector-field sample against a scalar reference, the mesh
// bodies over a small mesh, the range sampler's widening, the curve bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/math/matrix_math.h"
#include "core/math/transform_math.h"
#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/provider_bodies.h"
#include "effects/providers/functions/provider_constants.h"
#include "effects/providers/functions/tests/provider_test_support.h"
#include "host/world/sampled_mesh.h"
#include "host/render/texture.h"

namespace {

// Entry (r, c) is Base + 4r + c, so the sixteen entries are consecutive and distinct in row order.
// With Base 100, M[2][3] is 111. A swapped row and column or a skipped entry therefore shows up as
// a wrong number, and values this small are exact in a float, so the tests can compare with
// EXPECT_EQ.
Matrix44 Numbered(float Base) {
  Matrix44 M;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) M.M[r][c] = Base + float(4 * r + c);
  return M;
}

// ---------------------------------------------------------------------------
// Operands and matrices.

struct MatrixCase {
  const char* Name;
  int32_t Instances;
  // Bit k says whether output k is wanted. 0x5555 sets the even bits, so outputs 0, 2, 4 and so
  // on; 0xF000 sets bits 12 to 15, the last matrix row.
  uint64_t Wanted;
};

// Runs the writer over several lane counts and wanted masks. A wanted output must carry its matrix
// entry in all lanes, while a discarded one must keep the UnwrittenLane pattern, which proves that
// the body left it alone rather than writing some value there.
TEST(ProviderBodies, MatrixOutputsFillWantedRegistersAndSkipDiscardedOnes) {
  const MatrixCase Cases[] = {
      {"all wanted, 5 lanes", 5, ~0ull},
      {"every other output discarded", 3, 0x5555},
      {"only the translation row", 4, 0xF000},
      {"one lane", 1, ~0ull},
      {"zero instances", 0, ~0ull},
  };
  const Matrix44 M = Numbered(100.0f);
  for (const MatrixCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    CallHarness Call(Case.Instances);
    Call.Outputs(16, Case.Wanted).Run([&](VmContext& Context) { WriteMatrixToOutputs(M, Context); });
    // Discarding an output does not shorten the call: its operand is still consumed. If the body
    // skipped the operand along with the write, the following operands would be read from the
    // wrong place.
    EXPECT_EQ(Call.Consumed, 16);
    for (int32_t k = 0; k < 16; ++k) {
      for (int32_t i = 0; i < Case.Instances; ++i) {
        if ((Case.Wanted >> k) & 1u) {
          EXPECT_EQ(Call.Out(k, i), 100.0f + float(k)) << "output " << k << " lane " << i;
        } else {
          EXPECT_EQ(Call.OutBits(k, i), UnwrittenLane) << "output " << k << " lane " << i;
        }
      }
    }
    // With zero instances the lane loop above checks nothing, so lane 0 is inspected here to show
    // that the body did not write a first lane regardless.
    if (Case.Instances == 0) {
      EXPECT_EQ(Call.OutBits(0, 0), UnwrittenLane);
    }
  }
}

// The handle picks the instance's data; a slot outside the table or a null
// entry gives the identity. One body serves both providers' data.
TEST(ProviderBodies, MatrixBodiesReadTheSlotsDataOrAnswerTheIdentity) {
  // The four matrices use separate number ranges (1 to 16, 50 to 65, 200 to 215, 300 to 315), so
  // reading the wrong matrix or the wrong data type cannot match by accident.
  SplineInstanceData Spline;
  Spline.LocalToWorld = Numbered(1.0f);
  Spline.LocalToWorldInverseTransposed = Numbered(50.0f);
  MeshLodInstanceData Mesh;
  Mesh.LocalToWorld = Numbered(200.0f);
  Mesh.LocalToWorldInverseTransposed = Numbered(300.0f);

  struct Case {
    const char* Name;
    int32_t Slot;
    // The entries are untyped, and the body's template argument alone decides how they are read.
    // UseMeshData must therefore agree with the type of the object put in the table.
    std::vector<void*> Table;
    bool UseMeshData;
    bool Inverse;
    Matrix44 Expected;
  };
  const Case Cases[] = {
      {"spline, slot 1", 1, {nullptr, &Spline}, false, false, Spline.LocalToWorld},
      {"spline inverse-transposed", 0, {&Spline}, false, true, Spline.LocalToWorldInverseTransposed},
      {"mesh data", 0, {&Mesh}, true, false, Mesh.LocalToWorld},
      {"mesh inverse-transposed", 0, {&Mesh}, true, true, Mesh.LocalToWorldInverseTransposed},
      {"slot past the table", 2, {&Spline, &Spline}, false, false, DefaultMatrix},
      {"negative slot", -1, {&Spline}, false, true, DefaultMatrix},
      {"null entry", 0, {nullptr}, true, false, DefaultMatrix},
      {"empty table", 0, {}, false, false, DefaultMatrix},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    CallHarness Call(3);
    Call.Handle(C.Slot, C.Table).Outputs(16).Run([&](VmContext& Context) {
      if (C.UseMeshData) {
        C.Inverse ? SplineInverseTransposedBody<MeshLodInstanceData>(Context)
                  : SplineLocalToWorldBody<MeshLodInstanceData>(Context);
      } else {
        C.Inverse ? SplineInverseTransposedBody<SplineInstanceData>(Context)
                  : SplineLocalToWorldBody<SplineInstanceData>(Context);
      }
    });
    // One operand for the handle and sixteen for the outputs. The count must hold for the identity
    // answers too, so a bad slot may not end the body before its operands are read.
    EXPECT_EQ(Call.Consumed, 17);
    for (int32_t k = 0; k < 16; ++k) {
      // Output k is entry (k / 4, k % 4): output 6, for example, is M[1][2].
      for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Call.Out(k, i), C.Expected.M[k / 4][k % 4]) << k;
    }
  }
}

// A zero scale makes the matrix singular: the inverse-transposed twin is
// the identity, never infinities.
TEST(ProviderBodies, InstanceMatricesOfAZeroScaleTransformAreFinite) {
  Transform Placement = IdentityTransform;
  Placement.Translation = {3.0f, 4.0f, 5.0f, 0.0f};
  Matrix44 LocalToWorld, InverseTransposed;

  Placement.Scale = {2.0f, 4.0f, 0.5f, 0.0f};
  // The first call uses an invertible scale, and its results stay in the two output matrices. The
  // second call reuses those matrices, so a fallback that left the inverse unwritten would still
  // show the 0.5 and 0.25 from here and fail.
  ComputeInstanceMatrices(Placement, LocalToWorld, InverseTransposed);
  EXPECT_FLOAT_EQ(LocalToWorld.M[0][0], 2.0f);
  EXPECT_FLOAT_EQ(LocalToWorld.M[3][1], 4.0f);
  // Inverse-transposed of diag(2, 4, 0.5) with translation: diagonal
  // reciprocals, the translation moved to the fourth column.
  EXPECT_FLOAT_EQ(InverseTransposed.M[0][0], 0.5f);
  // The reciprocal of the y scale, 1 / 4. The unequal scales 2, 4 and 0.5 make a mixed-up axis
  // visible.
  EXPECT_FLOAT_EQ(InverseTransposed.M[1][1], 0.25f);
  EXPECT_FLOAT_EQ(InverseTransposed.M[2][2], 2.0f);
  // The inverse moves x by -3 and then scales it by 1 / 2, giving -1.5. Transposing puts that
  // value in column 3 instead of row 3, which is why M[3][0] is 0 below.
  EXPECT_FLOAT_EQ(InverseTransposed.M[0][3], -1.5f);
  EXPECT_FLOAT_EQ(InverseTransposed.M[3][0], 0.0f);

  Placement.Scale = {0.0f, 0.0f, 0.0f, 0.0f};
  ComputeInstanceMatrices(Placement, LocalToWorld, InverseTransposed);
  // Only the inverse falls back to the identity. The forward matrix keeps its zero scale and its
  // translation, so M[3][2] is still 5.
  EXPECT_EQ(LocalToWorld.M[0][0], 0.0f);
  EXPECT_EQ(LocalToWorld.M[3][2], 5.0f);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(InverseTransposed.M[r][c], DefaultMatrix.M[r][c]) << r << c;
}

// ---------------------------------------------------------------------------
// Sizes and the compute-only sampling functions.

class CountingTexture : public Texture2D {
  DECLARE_REFLECTED_CLASS(CountingTexture, Texture2D)

 public:
  CountingTexture() = default;
  // Counting inside the getter lets a test tell one ask per call from one ask per lane, which the
  // returned size alone could not show.
  float GetSurfaceWidth() const override {
    ++WidthAsks;
    return 640.0f;
  }
  float GetSurfaceHeight() const override {
    ++HeightAsks;
    return 360.0f;
  }
  // Mutable because the size getters are const and still have to count.
  mutable int32_t WidthAsks = 0;
  mutable int32_t HeightAsks = 0;
};
DEFINE_REFLECTED_CLASS(CountingTexture, u"/Script/FunctionProviderTests", 0)

TEST(ProviderBodies, TextureSizeAsksItsSourceOncePerCall) {
  // Nine lanes with one ask for each dimension: the body must read the size before its lane loop
  // and spread the result, since asking inside the loop would make the counters 9.
  auto* Provider = Make<Texture2dProvider>();
  auto* Texture = Make<CountingTexture>();
  Provider->Source = Texture;
  CallHarness Call(9);
  Call.Outputs(2).Run([&](VmContext& Context) { TextureSizeBody(Provider, Context); });
  EXPECT_EQ(Texture->WidthAsks, 1);
  EXPECT_EQ(Texture->HeightAsks, 1);
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(Call.Out(0, i), 640.0f);
    EXPECT_EQ(Call.Out(1, i), 360.0f);
  }
}

// Drives both size bodies through the same cases, with usable sources, missing ones, sources of
// the wrong class and a null provider. A missing size must be written as 0 in the lanes, not left
// unwritten.
TEST(ProviderBodies, SizeQueriesWithoutAUsableSourceAnswerZero) {
  auto* Texture2 = Make<Texture2dProvider>();
  auto* Texture3 = Make<Texture3dProvider>();
  auto* Volume = Make<VolumeTexture>();
  auto* Plain = Make<Texture2D>();
  Plain->SizeX = 16;
  Plain->SizeY = 8;

  struct Case {
    const char* Name;
    // Held as the base type so that a case can hand a volume to the 2D provider and a plain
    // texture to the volume one. The bodies have to check the class before they read a size.
    ReflectedObject* Source2;
    ReflectedObject* Source3;
    bool NullProvider;
    std::vector<float> Expected2, Expected3;
  };
  const Case Cases[] = {
      {"sources set", Plain, Volume, false, {16, 8}, {0, 0, 0}},  // the volume has no description yet
      {"no sources", nullptr, nullptr, false, {0, 0}, {0, 0, 0}},
      {"sources of the other class", Volume, Plain, false, {0, 0}, {0, 0, 0}},
      {"binding no longer resolves", Plain, Volume, true, {0, 0}, {0, 0, 0}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Texture2->Source = C.Source2;
    Texture3->Source = C.Source3;
    CallHarness Call2(2), Call3(2);
    // The null provider goes in while the real one still has its source set, so zeros here can
    // only come from the null check.
    Call2.Outputs(2).Run([&](VmContext& Context) { TextureSizeBody(C.NullProvider ? nullptr : Texture2, Context); });
    Call3.Outputs(3).Run(
        [&](VmContext& Context) { VolumeTextureSizeBody(C.NullProvider ? nullptr : Texture3, Context); });
    for (int32_t i = 0; i < 2; ++i) {
      for (int32_t k = 0; k < 2; ++k) EXPECT_EQ(Call2.Out(k, i), C.Expected2[size_t(k)]);
      for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(Call3.Out(k, i), C.Expected3[size_t(k)]);
    }
  }

  // The depth is the low 30 bits of the third word.
  Volume->SetDescription({32, 16, 0xC0000000u | 12u});
  Texture3->Source = Volume;
  CallHarness Call(1);
  Call.Outputs(3).Run([&](VmContext& Context) { VolumeTextureSizeBody(Texture3, Context); });
  // The word passed above has its top two bits set, so the depth comes out as 12 only if they are
  // masked off. Unmasked it would read as 3221225484.
  EXPECT_EQ(Call.Out(0, 0), 32.0f);
  EXPECT_EQ(Call.Out(1, 0), 16.0f);
  EXPECT_EQ(Call.Out(2, 0), 12.0f);
}

// Neither provider is given a source, yet the bodies must write (1, 0, discarded, 1). What matters
// besides the constant is that the unused inputs are still consumed, because the outputs follow
// them in the operand stream.
TEST(ProviderBodies, CpuSamplingFunctionsConsumeTheirInputsAndWriteTheConstant) {
  auto* Texture2 = Make<Texture2dProvider>();
  auto* Texture3 = Make<Texture3dProvider>();
  struct Case {
    const char* Name;
    int32_t Inputs;
    std::function<void(VmContext&)> Body;
  };
  const Case Cases[] = {
      {"texture sample", 2, [&](VmContext& C) { TextureSampleCpuBody(*Texture2, C); }},
      {"tiled volume sample", 12, [&](VmContext& C) { TextureSampleTiledVolumeCpuBody(*Texture2, C); }},
      {"volume sample", 4, [&](VmContext& C) { VolumeTextureSampleCpuBody(*Texture3, C); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    CallHarness Call(3);
    for (int32_t k = 0; k < C.Inputs; ++k) {
      // Odd inputs are constants and even ones registers, so a body that steps over its inputs has
      // to cope with both operand kinds in one call.
      if (k % 2) {
        Call.Constant(float(k));
      } else {
        Call.Floats({1.0f, 2.0f, 3.0f});
      }
    }
    // The mask 0b1011 clears bit 2, so the third output is discarded and must keep the unwritten
    // pattern while its neighbours are filled.
    Call.Outputs(4, 0b1011).Run(C.Body);
    EXPECT_EQ(Call.Consumed, C.Inputs + 4);
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(Call.Out(0, i), 1.0f);
      EXPECT_EQ(Call.Out(1, i), 0.0f);
      EXPECT_EQ(Call.OutBits(2, i), UnwrittenLane);
      EXPECT_EQ(Call.Out(3, i), 1.0f);
    }
  }
}

// ---------------------------------------------------------------------------
// The vector field.

struct FieldFixture {
  // Builds a 4 x 3 x 2 grid in a box of extent 4 x 3 x 4, so cells measure 1, 1 and 2 along x, y
  // and z. The axes differ in size and start, which exposes mixed-up axes.
  FieldFixture() {
    Field = Make<VectorField>();
    Field->SizeX = 4;
    Field->SizeY = 3;
    Field->SizeZ = 2;
    Field->BoundsMin = {-2.0f, 0.0f, 1.0f};
    Field->BoundsMax = {2.0f, 3.0f, 5.0f};
    for (uint32_t Cell = 0; Cell < 24; ++Cell) {
      // The x component is the cell's own index, x + 4 * (y + 3 * z), so an expected value can be
      // worked out by hand. The other two components are not linear in the index, so a wrong
      // neighbour is less likely to blend to the right result.
      Field->CpuData.Add(float(Cell));
      Field->CpuData.Add(float(Cell * Cell % 7) - 3.0f);
      Field->CpuData.Add(std::sin(float(Cell)));
      Field->CpuData.Add(99.0f);  // the unused fourth float
    }
    Provider = Make<VectorFieldProvider>();
    Provider->Source = Field;
  }

  // The trilinear sample written out per axis with integer cell arithmetic.
  Vector3 Reference(const Vector3& P) const {
    const float Point[3] = {P.x, P.y, P.z};
    const float Min[3] = {Field->BoundsMin.x, Field->BoundsMin.y, Field->BoundsMin.z};
    const float Max[3] = {Field->BoundsMax.x, Field->BoundsMax.y, Field->BoundsMax.z};
    const int32_t Size[3] = {int32_t(Field->SizeX), int32_t(Field->SizeY), int32_t(Field->SizeZ)};
    const bool Tiled[3] = {Provider->TilingX != 0, Provider->TilingY != 0, Provider->TilingZ != 0};
    int32_t Cell[3][2];
    float Fraction[3];
    for (int a = 0; a < 3; ++a) {
      // Subtracting 0.5 puts cell centres on whole numbers. For x = 1.75 this gives 3.75 * 4 / 4 -
      // 0.5 = 3.25, so the point lies a quarter of the way from cell 3 towards the next one.
      const double G = double(Point[a] - Min[a]) * Size[a] / double(Max[a] - Min[a]) - 0.5;
      // The floor matters below the first centre: -0.25 must give cell -1 with fraction 0.75,
      // whereas a plain cast would truncate to cell 0.
      const int32_t Low = int32_t(std::floor(G));
      Fraction[a] = float(G - std::floor(G));
      for (int h = 0; h < 2; ++h) {
        int32_t C = Low + h;
        if (Tiled[a]) {
          // The remainder of a negative number is negative or zero in C++, so the size is added
          // and the remainder taken again. With size 4, -1 becomes -1, then 3, then 3, and 4
          // becomes 0.
          C = ((C % Size[a]) + Size[a]) % Size[a];
        } else {
          // Well outside the grid both neighbours clamp to the same edge cell, so the blend gives
          // that cell's value whatever the fraction is.
          C = C < 0 ? 0 : (C >= Size[a] ? Size[a] - 1 : C);
        }
        Cell[a][h] = C;
      }
    }
    float Out[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
      for (int Corner = 0; Corner < 8; ++Corner) {
        // The three bits of Corner choose the low or high neighbour on x, y and z. Corner 5,
        // binary 101, takes high x, low y and high z. The eight weights add up to 1.
        const int hx = Corner & 1, hy = (Corner >> 1) & 1, hz = Corner >> 2;
        const float W = (hx ? Fraction[0] : 1 - Fraction[0]) * (hy ? Fraction[1] : 1 - Fraction[1]) *
                        (hz ? Fraction[2] : 1 - Fraction[2]);
        // Cells are stored with x running fastest, then y, then z. This has to match the layout
        // the constructor fills, with four floats to a cell.
        const int32_t Index = Cell[0][hx] + Size[0] * (Cell[1][hy] + Size[1] * Cell[2][hz]);
        Out[c] += W * Field->CpuData[4 * Index + c];
      }
    }
    return {Out[0], Out[1], Out[2]};
  }

  // Runs the body with one lane per point and collects the three outputs as vectors. The six
  // operands are three coordinates and three results. The provider is passed as it stands at the
  // call, so tests change its tiling or source between samples.
  std::vector<Vector3> Sample(const std::vector<Vector3>& Points) {
    std::vector<float> X, Y, Z;
    for (const Vector3& P : Points) X.push_back(P.x), Y.push_back(P.y), Z.push_back(P.z);
    CallHarness Call(int32_t(Points.size()));
    Call.Floats(X).Floats(Y).Floats(Z).Outputs(3).Run(
        [&](VmContext& Context) { VectorFieldSampleBody(*Provider, Context); });
    EXPECT_EQ(Call.Consumed, 6);
    std::vector<Vector3> Out;
    for (int32_t i = 0; i < int32_t(Points.size()); ++i) Out.push_back({Call.Out(0, i), Call.Out(1, i), Call.Out(2, i)});
    return Out;
  }

  VectorField* Field = nullptr;
  VectorFieldProvider* Provider = nullptr;
};

// Compares the body with Reference for points inside and outside the box under four tiling
// settings. The points outside are the ones that tell clamping from wrapping, one axis at a time
// and then all three together.
TEST(ProviderBodies, VectorFieldSampleMatchesTheScalarReference) {
  FieldFixture F;
  const std::vector<Vector3> Points = {
      {0.1f, 1.3f, 2.2f},    {-1.9f, 0.1f, 1.1f},   {1.99f, 2.9f, 4.9f}, {0.0f, 1.5f, 3.0f},  // inside
      {-7.0f, 1.0f, 3.0f},   {9.0f, 1.0f, 3.0f},                                            // outside in x
      {0.5f, -4.0f, 3.0f},   {0.5f, 13.0f, 3.0f},                                           // outside in y
      {0.5f, 1.0f, -20.0f},  {0.5f, 1.0f, 6.5f},                                            // outside in z
      {-30.0f, 40.0f, 60.0f},
  };
  const struct {
    const char* Name;
    uint8_t X, Y, Z;
  } Tilings[] = {{"clamped", 0, 0, 0}, {"x wraps", 1, 0, 0}, {"y and z wrap", 0, 1, 1}, {"all wrap", 1, 1, 1}};
  for (const auto& Tiling : Tilings) {
    SCOPED_TRACE(Tiling.Name);
    F.Provider->TilingX = Tiling.X;
    F.Provider->TilingY = Tiling.Y;
    F.Provider->TilingZ = Tiling.Z;
    const std::vector<Vector3> Got = F.Sample(Points);
    for (size_t i = 0; i < Points.size(); ++i) {
      const Vector3 Want = F.Reference(Points[i]);
      // A tolerance is used because Reference works out the grid position in double precision, so
      // the last digits need not agree with the body's.
      EXPECT_NEAR(Got[i].x, Want.x, 1e-4f) << "point " << i;
      EXPECT_NEAR(Got[i].y, Want.y, 1e-4f) << "point " << i;
      EXPECT_NEAR(Got[i].z, Want.z, 1e-4f) << "point " << i;
    }
  }
  // A cell centre gives the cell's value exactly (cell (1, 2, 0) is 9).
  F.Provider->TilingX = F.Provider->TilingY = F.Provider->TilingZ = 0;
  // The centre of cell (1, 2, 0) is (-2 + 1.5, 0 + 2.5, 1 + 0.5 * 2) = (-0.5, 2.5, 2), and its
  // index is 1 + 4 * 2 = 9. Tiling is switched off first because the loop above leaves all axes
  // wrapping.
  const std::vector<Vector3> Centre = F.Sample({{-0.5f, 2.5f, 2.0f}});
  EXPECT_FLOAT_EQ(Centre[0].x, 9.0f);
  EXPECT_FLOAT_EQ(Centre[0].z, std::sin(9.0f));
}

// A wrapping axis joins the last cell to the first across the edge; a
// clamped one stays on the edge cell.
TEST(ProviderBodies, VectorFieldEdgesBlendAcrossOnlyWhenTheAxisWraps) {
  FieldFixture F;
  // x = 1.75 lies half a cell past the last centre (x cell 3 centre 1.5).
  const Vector3 Edge{1.75f, 0.5f, 2.0f};
  F.Provider->TilingX = 0;
  // The grid position is 3.25 on x and exactly 0 on y and z, so only the two x neighbours
  // contribute. Clamped, both of them are cell 3.
  const float Clamped = F.Sample({Edge})[0].x;
  F.Provider->TilingX = 1;
  const float Wrapped = F.Sample({Edge})[0].x;
  // y cell 0, z cell 0: cells 3 and 0 of the row hold 3 and 0.
  EXPECT_FLOAT_EQ(Clamped, 3.0f);
  // The neighbour past cell 3 wraps to cell 0 and takes a weight of 0.25, so the result is 3 *
  // 0.75 + 0 * 0.25 = 2.25.
  EXPECT_FLOAT_EQ(Wrapped, 3.0f + (0.0f - 3.0f) * 0.25f);
}

// Spoils one property of a good fixture at a time. In the first case only the last cell is
// missing, and the point (0, 1, 2) does not use that cell, yet 0 is expected: short data rejects
// the whole field rather than just the samples that would run past its end.
TEST(ProviderBodies, VectorFieldWithoutUsableDataSamplesToZero) {
  struct Case {
    const char* Name;
    std::function<void(FieldFixture&)> Spoil;
  };
  const Case Cases[] = {
      {"data shorter than the grid", [](FieldFixture& F) { F.Field->CpuData.RemoveAt(4 * 23, 4); }},
      {"no data", [](FieldFixture& F) { F.Field->CpuData.Empty(); }},
      {"empty grid", [](FieldFixture& F) { F.Field->SizeZ = 0; }},
      {"flat box", [](FieldFixture& F) { F.Field->BoundsMax.y = F.Field->BoundsMin.y + 1e-5f; }},
      {"inverted box", [](FieldFixture& F) { F.Field->BoundsMax.x = -3.0f; }},
      {"no source", [](FieldFixture& F) { F.Provider->Source = nullptr; }},
      {"source of another class", [](FieldFixture& F) { F.Provider->Source = Make<Texture2D>(); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new fixture for each case keeps the damage done by one Spoil out of the next.
    FieldFixture F;
    C.Spoil(F);
    // The second point lies far outside the box, so the zero answer must hold there too and not
    // turn into an edge value.
    for (const Vector3& V : F.Sample({{0.0f, 1.0f, 2.0f}, {100.0f, 100.0f, 100.0f}})) {
      EXPECT_EQ(V.x, 0.0f);
      EXPECT_EQ(V.y, 0.0f);
      EXPECT_EQ(V.z, 0.0f);
    }
  }
}

TEST(ProviderBodies, VectorFieldQueriesAnswerTheFieldOrTheDefaults) {
  FieldFixture F;
  F.Provider->TilingY = 1;
  // Runs a query body over two lanes, requires both to agree and returns one value per output.
  // EXPECT is needed here since ASSERT returns without a value and cannot be used in a function
  // that returns one.
  auto Run = [](int32_t Outputs, const std::function<void(VmContext&)>& Body) {
    CallHarness Call(2);
    Call.Outputs(Outputs).Run(Body);
    std::vector<float> Values;
    for (int32_t k = 0; k < Outputs; ++k) {
      EXPECT_EQ(Call.Out(k, 0), Call.Out(k, 1));
      Values.push_back(Call.Out(k, 1));
    }
    return Values;
  };
  using V = std::vector<float>;
  VectorFieldProvider* P = F.Provider;
  // The order is the three minimum coordinates and then the three maximum ones.
  EXPECT_EQ(Run(6, [&](VmContext& C) { VectorFieldBoundsBody(P, C); }), (V{-2, 0, 1, 2, 3, 5}));
  EXPECT_EQ(Run(3, [&](VmContext& C) { VectorFieldDimensionsBody(P, C); }), (V{4, 3, 2}));
  EXPECT_EQ(Run(3, [&](VmContext& C) { VectorFieldTilingBody(P, C); }), (V{0, 1, 0}));

  // With a source of another class, the bounds fall back to -1 to 1 and the dimensions to 1.
  // Tiling belongs to the provider and not to the field, so it keeps its 0, 1, 0 until the
  // provider itself is null.
  P->Source = Make<VolumeTexture>();
  EXPECT_EQ(Run(6, [&](VmContext& C) { VectorFieldBoundsBody(P, C); }), (V{-1, -1, -1, 1, 1, 1}));
  EXPECT_EQ(Run(3, [&](VmContext& C) { VectorFieldDimensionsBody(P, C); }), (V{1, 1, 1}));
  EXPECT_EQ(Run(3, [&](VmContext& C) { VectorFieldTilingBody(P, C); }), (V{0, 1, 0}));
  EXPECT_EQ(Run(6, [&](VmContext& C) { VectorFieldBoundsBody(nullptr, C); }), (V{-1, -1, -1, 1, 1, 1}));
  EXPECT_EQ(Run(3, [&](VmContext& C) { VectorFieldTilingBody(nullptr, C); }), (V{0, 0, 0}));
}

// ---------------------------------------------------------------------------
// The mesh bodies.

// Four vertices, two triangles (0 1 2) and (2 1 3), one colour per vertex
// (bytes blue, green, red, alpha). With Wide, a fifth vertex at 70000 makes
// the level keep 32-bit indices.
struct MeshFixture {
  // The triangles use only vertices 0 to 3 in both forms. The 32-bit indices come from the vertex
  // count of 70001, which no longer fits 16 bits, so the same expected results serve both widths.
  explicit MeshFixture(bool Wide = false, bool WithColors = true) {
    Positions = {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {2, 4, 6}};
    if (Wide) Positions.resize(70001, Vector3{9, 9, 9});
    const std::vector<int32_t> Indices = {0, 1, 2, 2, 1, 3};
    // As a number a colour reads alpha, red, green, blue from the top byte down. Vertices 0, 1 and
    // 2 are pure red, green and blue with different alphas, so blending weights can be read
    // straight from the channels; vertex 3 has all four bytes different.
    Colors = {0x80FF0000u, 0x4000FF00u, 0x200000FFu, 0xFF102030u};
    if (Wide) Colors.resize(Positions.size(), 0u);
    MeshLodDescription Lod;
    Lod.Indices = Indices;
    Lod.Positions = Positions;
    if (WithColors) Lod.Colors = Colors;
    EXPECT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
    EXPECT_EQ(Mesh.GetLod(0)->GetIndexData().BytesPerIndex, Wide ? 4 : 2);
    // Data points at the Mesh inside this same object. A copied fixture's Data would still name
    // the original's mesh, so tests keep the fixture in place and pass it by reference.
    Data.Mesh = &Mesh;
    Data.LocalToWorld = DefaultMatrix;
    Data.LocalToWorld.M[0][0] = 2.0f;  // x doubled, then moved by (10, 20, 30)
    Data.LocalToWorld.M[3][0] = 10.0f;
    Data.LocalToWorld.M[3][1] = 20.0f;
    Data.LocalToWorld.M[3][2] = 30.0f;
    // The previous matrix has the same scale and a different translation, so all points move by
    // the same (1, 0, 2) over the step, wherever they lie on the mesh.
    Data.PreviousLocalToWorld = DefaultMatrix;
    Data.PreviousLocalToWorld.M[0][0] = 2.0f;
    Data.PreviousLocalToWorld.M[3][0] = 9.0f;
    Data.PreviousLocalToWorld.M[3][1] = 20.0f;
    Data.PreviousLocalToWorld.M[3][2] = 28.0f;
    Data.DeltaTime = 0.5f;
  }

  // Colour channel of vertex v (0 red, 1 green, 2 blue, 3 alpha) in [0, 1].
  float Channel(int32_t v, int32_t c) const {
    // Bit offsets in the order red, green, blue, alpha. Red of vertex 3 is (0xFF102030 >> 16) &
    // 0xFF = 16, so 16 / 255.
    const int Shift[4] = {16, 8, 0, 24};
    return float((Colors[size_t(v)] >> Shift[c]) & 0xFFu) / 255.0f;
  }

  std::vector<Vector3> Positions;
  std::vector<uint32_t> Colors;
  StaticMesh Mesh;
  MeshLodInstanceData Data;
};

// The inputs of one call, one entry per lane. The lane count is taken from Triangles, so the three
// weight vectors must have the same length.
struct TriangleCall {
  std::vector<int32_t> Triangles;
  std::vector<float> W0, W1, W2;
};

// Queues the operands in the order the triangle bodies read them: handle, triangle, three weights,
// outputs. An empty Table is replaced by the fixture's own data, so a test that needs a truly
// empty table has to build its call by hand.
CallHarness RunTriangleBody(MeshFixture& F, const TriangleCall& Lanes, int32_t Outputs, void (*Body)(VmContext&),
                            std::vector<void*> Table = {}) {
  if (Table.empty()) Table = {&F.Data};
  CallHarness Call(int32_t(Lanes.Triangles.size()));
  Call.Handle(0, Table).Ints(Lanes.Triangles).Floats(Lanes.W0).Floats(Lanes.W1).Floats(Lanes.W2).Outputs(Outputs);
  Call.Run(Body);
  EXPECT_EQ(Call.Consumed, Call.ExpectedCodes());
  return Call;
}

TEST(ProviderBodies, TriangleColorBlendsTheCornersAndWrapsTheTriangle) {
  for (bool Wide : {false, true}) {
    SCOPED_TRACE(Wide ? "32-bit indices" : "16-bit indices");
    MeshFixture F(Wide);
    // Triangle 2 (= N) wraps to 0, 7 to 1; -1 and -4 name no triangle
    // (the default colour).
    const TriangleCall Lanes{{0, 1, 2, -1, -4, 7},
                             {0.2f, 1.0f, 0.2f, 0.0f, 0.2f, 0.5f},
                             {0.3f, 0.0f, 0.3f, 1.0f, 0.3f, 0.5f},
                             {0.5f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f}};
    // The same index triples as in the fixture, repeated here so that the expected blend does not
    // depend on the mesh's stored indices.
    const int32_t Corners[2][3] = {{0, 1, 2}, {2, 1, 3}};
    // The triangle expected in each lane after wrapping by the count of 2, with -1 standing for
    // the default colour. 7 % 2 gives 1; negative numbers are not wrapped.
    const int32_t Expected[] = {0, 1, 0, -1, -1, 1};
    const CallHarness Call = RunTriangleBody(F, Lanes, 4, MeshTriangleColorBody);
    for (size_t i = 0; i < Lanes.Triangles.size(); ++i) {
      if (Expected[i] < 0) {
        for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(Call.Out(c, int32_t(i)), 1.0f) << "lane " << i;
        continue;
      }
      const int32_t* Corner = Corners[Expected[i]];
      const float W[3] = {Lanes.W0[i], Lanes.W1[i], Lanes.W2[i]};
      for (int32_t c = 0; c < 4; ++c) {
        // In lane 1 triangle 1 has weights (1, 0, 0), so the result is simply vertex 2: red 0,
        // green 0, blue 1, alpha 32 / 255.
        const float Want = W[0] * F.Channel(Corner[0], c) + W[1] * F.Channel(Corner[1], c) +
                           W[2] * F.Channel(Corner[2], c);
        EXPECT_NEAR(Call.Out(c, int32_t(i)), Want, 1e-6f) << "lane " << i << " channel " << c;
      }
    }
  }
}

// Separates two kinds of missing data. If the instance data exists but its mesh is absent or has
// no levels, the position is still put through the instance's matrix; if the data itself is
// missing, there is no matrix and the answer is the origin. The colour is 1 in all channels either
// way.
TEST(ProviderBodies, MeshBodiesWithoutAMeshGiveTheirNoMeshAnswers) {
  MeshFixture Colourless(false, false);
  MeshFixture F;
  // A copy of valid data with only the mesh removed, so its matrices are still in place and can
  // shape the position answer.
  MeshLodInstanceData NoMesh = F.Data;
  NoMesh.Mesh = nullptr;
  StaticMesh NoLevels;
  MeshLodInstanceData Empty = F.Data;
  Empty.Mesh = &NoLevels;
  struct Case {
    const char* Name;
    std::vector<void*> Table;
    bool ColorOnly;
    Vector3 Point;  // the position answer (velocity is 0)
  };
  // The origin through LocalToWorld, which leaves just the translation.
  const Vector3 Moved{10, 20, 30};
  const Case Cases[] = {
      {"no colours", {&Colourless.Data}, true, {}},
      {"no mesh", {&NoMesh}, false, Moved},
      {"mesh without levels", {&Empty}, false, Moved},
      {"slot outside the table", {}, false, {0, 0, 0}},
      {"null entry", {nullptr}, false, {0, 0, 0}},
  };
  const TriangleCall Lanes{{0, 1}, {1, 0}, {0, 1}, {0, 0}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<void*> Table = C.Table;
    CallHarness Color(2);
    // Built directly instead of through RunTriangleBody, which would swap the empty table for a
    // valid one. The last two weights are constants, so this also covers a mix of operand kinds.
    Color.Handle(0, Table).Ints(Lanes.Triangles).Floats(Lanes.W0).Constant(0.0f).Constant(0.0f).Outputs(4);
    Color.Run(MeshTriangleColorBody);
    EXPECT_EQ(Color.Consumed, Color.ExpectedCodes());
    for (int32_t i = 0; i < 2; ++i)
      for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(Color.Out(c, i), 1.0f);
    // The colourless mesh still has positions, so its position answer is an ordinary point and not
    // a no-mesh one.
    if (C.ColorOnly) continue;
    CallHarness Position(2);
    Position.Handle(0, Table).Ints(Lanes.Triangles).Floats(Lanes.W0).Floats(Lanes.W1).Floats(Lanes.W2).Outputs(6);
    Position.Run(MeshTrianglePositionAndVelocityBody);
    EXPECT_EQ(Position.Consumed, Position.ExpectedCodes());
    for (int32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(Position.Out(0, i), C.Point.x);
      EXPECT_EQ(Position.Out(1, i), C.Point.y);
      EXPECT_EQ(Position.Out(2, i), C.Point.z);
      // The two matrices alone would give the origin a velocity of (2, 0, 4). The expected 0 shows
      // that without a mesh the velocity is not derived from them.
      for (int32_t k = 3; k < 6; ++k) EXPECT_EQ(Position.Out(k, i), 0.0f);
    }
  }
}

TEST(ProviderBodies, TrianglePositionIsTheWeightedPointAndItsVelocity) {
  for (bool Wide : {false, true}) {
    SCOPED_TRACE(Wide ? "32-bit indices" : "16-bit indices");
    MeshFixture F(Wide);
    const TriangleCall Lanes{{0, 1, 3}, {0.25f, 0.0f, 0.0f}, {0.25f, 0.0f, 0.5f}, {0.5f, 1.0f, 0.5f}};
    const CallHarness Call = RunTriangleBody(F, Lanes, 6, MeshTrianglePositionAndVelocityBody);
    // Local points: triangle 0 → (0.5, 2, 0); triangle 1 → vertex 3; triangle 3 wraps to 1, halfway
    // between vertices 1 and 3 → (2, 2, 3).
    const Vector3 Local[] = {{0.5f, 2.0f, 0.0f}, {2.0f, 4.0f, 6.0f}, {2.0f, 2.0f, 3.0f}};
    for (int32_t i = 0; i < 3; ++i) {
      // Lane 0 gives 2 * 0.5 + 10 = 11 on x, 22 on y and 30 on z. Only x is scaled, so a scale
      // applied to the wrong axis would be noticed.
      EXPECT_FLOAT_EQ(Call.Out(0, i), 2.0f * Local[i].x + 10.0f) << i;
      EXPECT_FLOAT_EQ(Call.Out(1, i), Local[i].y + 20.0f) << i;
      EXPECT_FLOAT_EQ(Call.Out(2, i), Local[i].z + 30.0f) << i;
      // Moved by (1, 0, 2) over half a unit of time.
      EXPECT_FLOAT_EQ(Call.Out(3, i), 2.0f) << i;
      EXPECT_FLOAT_EQ(Call.Out(4, i), 0.0f) << i;
      EXPECT_FLOAT_EQ(Call.Out(5, i), 4.0f) << i;
    }
  }
}

// Many instances (past the loop's look-ahead), with register inputs and
// every output wanted, and again with a constant weight and a discarded
// output: the two ways through the loop agree lane by lane.
TEST(ProviderBodies, TrianglePositionAgreesAcrossOperandKinds) {
  MeshFixture F;
  const int32_t N = 40;
  TriangleCall Lanes;
  for (int32_t i = 0; i < N; ++i) {
    // Cycles through -2 to 2, so both invalid and wrapping triangles occur at many places in the
    // lane order.
    Lanes.Triangles.push_back(i % 5 - 2);
    Lanes.W0.push_back(0.25f);
    Lanes.W1.push_back(float(i % 4) * 0.25f);
    // The three weights add up to 1 in all lanes, and as multiples of 0.25 they are exact in a
    // float.
    Lanes.W2.push_back(0.75f - float(i % 4) * 0.25f);
  }
  const CallHarness Dense = RunTriangleBody(F, Lanes, 6, MeshTrianglePositionAndVelocityBody);
  std::vector<void*> Table = {&F.Data};
  CallHarness Mixed(N);
  // The same values as the dense call, but W0 comes as a constant and the mask 0b110111 drops
  // output 3, the x velocity.
  Mixed.Handle(0, Table).Ints(Lanes.Triangles).Constant(0.25f).Floats(Lanes.W1).Floats(Lanes.W2).Outputs(6, 0b110111);
  Mixed.Run(MeshTrianglePositionAndVelocityBody);
  EXPECT_EQ(Mixed.Consumed, Mixed.ExpectedCodes());
  for (int32_t i = 0; i < N; ++i) {
    for (int32_t k = 0; k < 6; ++k) {
      if (k == 3) {
        EXPECT_EQ(Mixed.OutBits(k, i), UnwrittenLane);
      } else {
        // Compared as bits, so the two ways must do the same arithmetic in the same order. A
        // tolerance, or even a float comparison that treats 0 and -0 as equal, would let them
        // drift apart.
        EXPECT_EQ(Mixed.OutBits(k, i), Dense.OutBits(k, i)) << "lane " << i << " output " << k;
      }
    }
  }
  // Triangle -2 names no triangle: the default point through the matrix,
  // no velocity.
  EXPECT_FLOAT_EQ(Dense.Out(1, 0), 20.0f);
  EXPECT_FLOAT_EQ(Dense.Out(4, 0), 0.0f);
}

// As stated: a step of 0 divides by zero (infinite where the point moved,
// not-a-number where it did not); the velocity body answers 0 instead.
TEST(ProviderBodies, AStepOfZeroGivesUnboundedTriangleVelocityAndZeroMeshVelocity) {
  MeshFixture F;
  F.Data.DeltaTime = 0.0f;
  // Weight 1 on corner 0 picks vertex 0, which moves by (1, 0, 2). Dividing by 0 gives infinity on
  // x and z, and 0 / 0 on y gives not-a-number.
  const CallHarness Call = RunTriangleBody(F, {{0}, {1}, {0}, {0}}, 6, MeshTrianglePositionAndVelocityBody);
  EXPECT_TRUE(std::isinf(Call.Out(3, 0)));
  EXPECT_TRUE(std::isnan(Call.Out(4, 0)));
  EXPECT_TRUE(std::isinf(Call.Out(5, 0)));

  struct Case {
    float Step;
    Vector3 Expected;
  };
  // The mesh velocity is the translation change over the step: (1, 0, 2) / 0.25 = (4, 0, 8). Zero
  // and negative steps both answer 0.
  for (const Case& C : {Case{0.0f, {0, 0, 0}}, Case{-1.0f, {0, 0, 0}}, Case{0.25f, {4, 0, 8}}}) {
    SCOPED_TRACE(C.Step);
    F.Data.DeltaTime = C.Step;
    std::vector<void*> Table = {&F.Data};
    CallHarness Velocity(3);
    Velocity.Handle(0, Table).Outputs(3).Run(MeshVelocityBody);
    EXPECT_EQ(Velocity.Consumed, 4);
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(Velocity.Out(0, i), C.Expected.x);
      EXPECT_FLOAT_EQ(Velocity.Out(1, i), C.Expected.y);
      EXPECT_FLOAT_EQ(Velocity.Out(2, i), C.Expected.z);
    }
  }
}

// A call holds the level it reads and gives it back, zero instances too.
TEST(ProviderBodies, MeshBodiesGiveBackTheLevelTheyHeld) {
  MeshFixture F;
  const MeshLodResource* Lod = F.Mesh.GetLod(0);
  // Taken before any body runs and compared as a baseline, so the test does not depend on how many
  // references the mesh itself keeps.
  const int32_t Before = Lod->GetReferenceCount();
  for (int32_t Instances : {0, 3}) {
    SCOPED_TRACE(Instances);
    std::vector<int32_t> T(size_t(Instances), 0);
    std::vector<float> W(size_t(Instances), 0.25f);
    RunTriangleBody(F, {T, W, W, W}, 4, MeshTriangleColorBody);
    RunTriangleBody(F, {T, W, W, W}, 6, MeshTrianglePositionAndVelocityBody);
    // Checked after both bodies in each round. A hold that was not released would push the count
    // above the baseline, and one released twice would pull it below.
    EXPECT_EQ(Lod->GetReferenceCount(), Before);
  }
}

// The level read is the larger of the requested one and the mesh's first
// available one.
TEST(ProviderBodies, MeshBodiesReadTheAvailableLevel) {
  MeshFixture F;
  // All three corners share x = 100, so this level gives 2 * 100 + 10 = 210, while vertex 0 of the
  // first level gives 10. The x output alone tells which level was read.
  const std::vector<Vector3> Far = {{100, 0, 0}, {100, 0, 0}, {100, 0, 0}};
  const std::vector<int32_t> Indices = {0, 1, 2};
  MeshLodDescription Coarse;
  Coarse.Indices = Indices;
  Coarse.Positions = Far;
  // ASSERT because the cases below count on a second level and would mean nothing without it.
  ASSERT_EQ(F.Mesh.AddLod(Coarse), MeshDataFault::None);
  struct Case {
    int32_t Requested;
    uint8_t Minimum;
    float X;
  };
  // The last case asks for level 5 of a mesh that has two and expects the last one, so the request
  // is limited from above as well as raised to the minimum.
  for (const Case& C : {Case{0, 0, 10.0f}, Case{1, 0, 210.0f}, Case{0, 1, 210.0f}, Case{5, 0, 210.0f}}) {
    SCOPED_TRACE(testing::Message() << C.Requested << " " << int(C.Minimum));
    F.Data.RequestedLod = C.Requested;
    // The minimum stays on the mesh between cases, so it is set every time, also when it is 0.
    F.Mesh.SetMinimumLod(C.Minimum);
    const CallHarness Call = RunTriangleBody(F, {{0}, {1}, {0}, {0}}, 6, MeshTrianglePositionAndVelocityBody);
    EXPECT_FLOAT_EQ(Call.Out(0, 0), C.X);
  }
}

// ---------------------------------------------------------------------------
// The range sampler.

struct RangeFixture {
  RangeFixture() {
    // 256 buckets: bucket 5 holds triangles 5 and 7, bucket 12 triangle 1,
    // bucket 200 triangle 0; the rest are empty.
    auto Table = MakeShared<TriangleBucketTable, RefMode::Plain>();
    // The entries are index offsets, three per triangle: 15, 21, 3 and 0 stand for triangles 5, 7,
    // 1 and 0. The sampler has to divide by 3 to answer with a triangle number.
    Table->TriangleStarts = {15, 21, 3, 0};
    // BucketStarts[b] is where bucket b begins in TriangleStarts, so its size is the next start
    // minus its own. Bucket 5 runs from 0 to 2 and holds two entries, bucket 12 from 2 to 3;
    // buckets 6 to 11 start and end at 2 and are empty.
    for (int32_t b = 0; b < 256; ++b) Table->BucketStarts.Add(b <= 5 ? 0 : (b <= 12 ? 2 : (b <= 200 ? 3 : 4)));
    Mesh.Data.Buckets = Table;
  }

  // Seeds the call and runs the sampler with one lane per start. The seven operands are handle,
  // start and size plus four outputs: the triangle and its three weights. A fixed seed makes the
  // picks repeatable.
  CallHarness Run(std::vector<float> Starts, std::vector<float> Sizes, uint32_t Seed = 777) {
    std::vector<void*> Table = {&Mesh.Data};
    CallHarness Call(int32_t(Starts.size()));
    Call.RandomState = Seed;
    Call.Handle(0, Table).Floats(Starts).Floats(Sizes).Outputs(4).Run(MeshRandomTriangleInRangeBody);
    EXPECT_EQ(Call.Consumed, 4 + 3);
    return Call;
  }

  MeshFixture Mesh;
};

// Starts and sizes are fractions of the bucket range, so b / 255 names bucket b. Allowed limits
// what may be picked; the test does not demand that each listed triangle turns up. In the 8 to 12
// case triangles 5 and 7 are allowed next to 1 because the start bucket 8 is empty and widening to
// the left brings in bucket 5.
TEST(ProviderBodies, RangeSamplerPicksFromTheRangeAndWidensLeftPastEmptyBuckets) {
  RangeFixture F;
  struct Case {
    const char* Name;
    float Start, Size;
    std::vector<int32_t> Allowed;
  };
  const Case Cases[] = {
      {"bucket 5 itself", 5.0f / 255, 0.0f, {5, 7}},
      {"empty 8..11 widens to bucket 5", 8.0f / 255, 3.0f / 255, {5, 7}},
      {"bucket 12 reached inside the range", 8.0f / 255, 4.0f / 255, {5, 7, 1}},
      {"empty 150..180 widens to 12", 150.0f / 255, 30.0f / 255, {1}},
      {"past the last bucket clamps to 255, widens to 200", 2.0f, 0.5f, {0}},
      // Buckets compare unsigned: a negative start is past the last one.
      {"negative start clamps to 255, widens to 200", -3.0f, 0.0f, {0}},
      {"not a number starts at bucket 0", std::numeric_limits<float>::quiet_NaN(), 0.0f, {5, 7}},
      {"whole range", 0.0f, 1.0f, {5, 7, 1, 0}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Several seeds and two lanes per call, since a single draw could land on an allowed triangle
    // by luck.
    for (uint32_t Seed : {1u, 99u, 4242u, 123456u}) {
      const CallHarness Call = F.Run({C.Start, C.Start}, {C.Size, C.Size}, Seed);
      for (int32_t i = 0; i < 2; ++i) {
        const int32_t Triangle = Call.OutInt(0, i);
        EXPECT_NE(std::find(C.Allowed.begin(), C.Allowed.end(), Triangle), C.Allowed.end()) << Triangle;
        const float A = Call.Out(1, i), B = Call.Out(2, i), D = Call.Out(3, i);
        EXPECT_GE(A, 0.0f);
        EXPECT_GE(B, 0.0f);
        EXPECT_GE(D, 0.0f);
        // The weights must be barycentric: none negative, and a sum of 1 up to rounding.
        EXPECT_NEAR(A + B + D, 1.0f, 1e-5f);
      }
    }
  }
}

// The draws: the pick from the first random value, the barycentric
// coordinates from the next two (as from the context's generator).
TEST(ProviderBodies, RangeSamplerDrawsThreeRandomValuesPerInstance) {
  RangeFixture F;
  const CallHarness Call = F.Run({5.0f / 255, 5.0f / 255}, {0.0f, 0.0f}, 31337);
  // A second context with the same seed replays the generator, so the test fixes the number and
  // the order of draws and not just their distribution.
  VmContext Reference;
  Reference.RandomState = 31337;
  const int32_t Triangles[2] = {5, 7};
  for (int32_t i = 0; i < 2; ++i) {
    // Declarators in one declaration are evaluated left to right, which keeps the draws in order;
    // as arguments of one function call their order would not be fixed. One instance takes all
    // three of its values before the next begins.
    const float U1 = Reference.NextRandom(), U2 = Reference.NextRandom(), U3 = Reference.NextRandom();
    // U1 is scaled by the bucket's two entries: 0.7 gives 1.4, so entry 1 and triangle 7. The min
    // keeps the index in the array should the product reach 2.
    EXPECT_EQ(Call.OutInt(0, i), Triangles[std::min(int32_t(U1 * 2.0f), 1)]);
    // With s = sqrt(U2) the weights are 1 - s, (1 - U3) * s and U3 * s, which add up to 1. The
    // square root spreads the points evenly over the triangle's area.
    EXPECT_FLOAT_EQ(Call.Out(1, i), 1.0f - std::sqrt(U2));
    EXPECT_FLOAT_EQ(Call.Out(2, i), (1.0f - U3) * std::sqrt(U2));
    EXPECT_FLOAT_EQ(Call.Out(3, i), U3 * std::sqrt(U2));
  }
}

// Whatever is missing, the sampler answers triangle -1 with zero weights. The -1 matters because
// the triangle bodies wrap 0 and above onto real triangles but treat negative numbers as naming
// none.
TEST(ProviderBodies, RangeSamplerWithoutTrianglesAnswersMinusOne) {
  struct Case {
    const char* Name;
    std::function<void(RangeFixture&)> Spoil;
  };
  const Case Cases[] = {
      {"no triangle in any bucket", [](RangeFixture& F) {
         // The list and the starts are cleared together. All 256 buckets remain but are empty, so
         // widening to the left runs down to bucket 0 without finding a triangle.
         F.Mesh.Data.Buckets->TriangleStarts.Empty();
         for (int32_t& Start : F.Mesh.Data.Buckets->BucketStarts) Start = 0;
       }},
      {"no buckets", [](RangeFixture& F) { F.Mesh.Data.Buckets->BucketStarts.Empty(); }},
      {"no table", [](RangeFixture& F) { F.Mesh.Data.Buckets.Reset(); }},
      {"no mesh", [](RangeFixture& F) { F.Mesh.Data.Mesh = nullptr; }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    RangeFixture F;
    C.Spoil(F);
    const CallHarness Call = F.Run({0.5f, 0.0f, 0.9f}, {0.1f, 1.0f, 0.0f});
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(Call.OutInt(0, i), -1);
      EXPECT_EQ(Call.Out(1, i), 0.0f);
      EXPECT_EQ(Call.Out(2, i), 0.0f);
      EXPECT_EQ(Call.Out(3, i), 0.0f);
    }
  }
}

// ---------------------------------------------------------------------------
// Curves.

TEST(ProviderBodies, CurveTableIsReadLinearlyAndClampedToItsEnds) {
  auto* Provider = Make<Curve2Provider>();
  // Three points over [2, 6]: curve 0 = 0, 10, 20; curve 1 = 5, 5, -5.
  Provider->LookupTable = {0.0f, 5.0f, 10.0f, 5.0f, 20.0f, -5.0f};
  // The three range values are set by hand and must agree: the inverse range is 1 / (6 - 2) =
  // 0.25.
  Provider->LookupStart = 2.0f;
  Provider->LookupEnd = 6.0f;
  Provider->LookupInvRange = 0.25f;
  const std::vector<float> X = {2.0f, 3.0f, 4.0f, 5.0f, 6.0f, -10.0f, 99.0f, std::numeric_limits<float>::quiet_NaN()};
  // x = 3 maps to (3 - 2) * 0.25 = 0.25 of the range, or 0.5 of the first of two intervals, so
  // curve 0 reads 5. x = 5 lands at 1.5, giving 15 for curve 0 and halfway from 5 to -5, so 0, for
  // curve 1. Not-a-number is answered like the start of the range.
  const float Want0[] = {0, 5, 10, 15, 20, 0, 20, 0};
  const float Want1[] = {5, 5, 5, 0, -5, 5, -5, 5};
  CallHarness Call(int32_t(X.size()));
  Call.Floats(X).Outputs(2).Run([&](VmContext& Context) { SampleCurveTableBody<2>(*Provider, Context); });
  EXPECT_EQ(Call.Consumed, 3);
  for (size_t i = 0; i < X.size(); ++i) {
    EXPECT_FLOAT_EQ(Call.Out(0, int32_t(i)), Want0[i]) << X[i];
    EXPECT_FLOAT_EQ(Call.Out(1, int32_t(i)), Want1[i]) << X[i];
  }

  // One entry answers it everywhere; none answers 0.
  Provider->LookupTable = {7.0f, 8.0f};
  CallHarness One(2);
  One.Floats({-1.0f, 50.0f}).Outputs(2).Run([&](VmContext& Context) { SampleCurveTableBody<2>(*Provider, Context); });
  // The single entry holds one value per curve, 7 and 8. Inputs on both sides of the range must
  // give it, although there is no second point to blend with.
  EXPECT_EQ(One.Out(0, 1), 7.0f);
  EXPECT_EQ(One.Out(1, 0), 8.0f);
  Provider->LookupTable.Empty();
  CallHarness None(2);
  None.Floats({0.5f, 3.0f}).Outputs(2).Run([&](VmContext& Context) { SampleCurveTableBody<2>(*Provider, Context); });
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(None.Out(0, i), 0.0f);
    EXPECT_EQ(None.Out(1, i), 0.0f);
  }
}

// Keys at 0 and 1 give curve k the values k and 10k, so the outputs differ by curve and a mixed-up
// order is caught.
TEST(ProviderBodies, EvaluatedCurvesAnswerEachCurveAtTheInput) {
  auto* Provider = Make<Curve4Provider>();
  for (int32_t k = 0; k < 4; ++k) {
    Provider->Curves[k].AddKey(0.0f, float(k));
    Provider->Curves[k].AddKey(1.0f, float(10 * k));
  }
  CallHarness Call(3);
  Call.Floats({0.0f, 1.0f, 2.0f}).Outputs(4).Run([&](VmContext& Context) { EvaluateCurvesBody<4>(*Provider, Context); });
  for (int32_t k = 0; k < 4; ++k) {
    for (int32_t i = 0; i < 3; ++i) {
      const float X = float(i);
      // The expected value comes from the curve itself, so the input 2, past the last key, follows
      // whatever the curve does there.
      EXPECT_FLOAT_EQ(Call.Out(k, i), Provider->Curves[k].Evaluate(X, 0.0f)) << k << " " << i;
    }
  }
  // A fixed number next to the comparison above, which would also pass if Evaluate and the body
  // were wrong in the same way: curve 3 at its second key is 10 * 3.
  EXPECT_FLOAT_EQ(Call.Out(3, 1), 30.0f);
}

}  // namespace
