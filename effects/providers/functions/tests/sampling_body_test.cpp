// The spline and mesh-level bodies on hand-built contexts: distances along
// the spline, world points against directions, the gone-spline answers,
// the nearest-point parameter; triangle blends, frames and texture
// coordinates of both widths and precisions, vertex positions, the picks'
// draw order and every no-mesh answer.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "core/math/half_float.h"
#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/provider_bodies.h"
#include "effects/providers/functions/tests/provider_test_support.h"
#include "host/world/sampled_mesh.h"
#include "host/world/spline_component.h"

namespace {

// x doubled, then moved by (10, 20, 30).
Matrix44 ScaledMove() {
  // A point is a row vector here, with the translation in row 3: (x, y, z) comes out as (2x + 10,
  // y + 20, z + 30), so (200, 0, 0) becomes (410, 20, 30).
  Matrix44 M = DefaultMatrix;
  M.M[0][0] = 2.0f;
  M.M[3][0] = 10.0f;
  M.M[3][1] = 20.0f;
  M.M[3][2] = 30.0f;
  return M;
}

// A straight spline from the origin to (400, 0, 0), keys at 0 and 2.
struct SplineFixture {
  SplineFixture() {
    Component = Make<SplineComponent>();
    VectorCurveKey Start, End;
    // The last key is 2 and not 1, so a parameter in key units cannot pass for a fraction: x = 100
    // lies at key 0.5 but at fraction 0.25. Start keeps its default value, the origin.
    Start.Input = 0.0f;
    End.Input = 2.0f;
    End.Value = {400.0f, 0.0f, 0.0f};
    Component->GetSpline().PositionCurve.Keys.Add(Start);
    Component->GetSpline().PositionCurve.Keys.Add(End);
    Component->UpdateSpline();
    Data.Spline.Set(Component);
    Data.LocalToWorld = ScaledMove();
  }
  SplineComponent* Component;
  SplineInstanceData Data;
  // The bodies take a provider, but the spline they sample comes from the instance data behind the
  // handle; no source is set on this one.
  SplineProvider* Provider = Make<SplineProvider>();
};

using SplineBody = void (*)(SplineProvider&, VmContext&);

// U gives the lane count in both operand kinds. With Constant only U[0] is encoded and the other
// entries just add lanes; otherwise each lane reads its own value. Wanted is a bit mask over the
// three outputs, by default all of them.
CallHarness RunSplineQuery(SplineFixture& F, SplineBody Body, SplineInstanceData* Data, bool Constant,
                           const std::vector<float>& U, uint64_t Wanted = ~0ull) {
  CallHarness Call(int32_t(U.size()));
  Call.Handle(0, {Data});
  if (Constant) {
    Call.Constant(U[0]);
  } else {
    Call.Floats(U);
  }
  Call.Outputs(3, Wanted).Run([&](VmContext& Context) { Body(*F.Provider, Context); });
  // A body has to step over just the codes the harness encoded, whatever path it took inside;
  // otherwise whatever follows the call in the code stream would be misread.
  EXPECT_EQ(Call.Consumed, Call.ExpectedCodes());
  return Call;
}

// Outputs 0, 1 and 2 are taken as x, y and z. A tolerance of 0 asks for equal values, which some
// callers use for answers that must come through unblended.
void ExpectVector(const CallHarness& Call, int32_t Lane, const Vector3& Want, float Tolerance) {
  EXPECT_NEAR(Call.Out(0, Lane), Want.x, Tolerance) << "lane " << Lane;
  EXPECT_NEAR(Call.Out(1, Lane), Want.y, Tolerance) << "lane " << Lane;
  EXPECT_NEAR(Call.Out(2, Lane), Want.z, Tolerance) << "lane " << Lane;
}

// The first template argument of the body picks the query: 1 right, 2 position, 3 direction, 4
// tangent, 5 up. The second asks for world space and the third goes with a constant u.
TEST(SamplingBodies, SplineQueriesTakeTheUnitDistanceTimesTheLength) {
  SplineFixture F;
  // The distances expected below are all fractions of 400, so a wrong length ends the test here
  // instead of failing each of them.
  ASSERT_NEAR(F.Component->GetLength(), 400.0f, 1e-3f);
  // u = 0.5 asks the host at distance 200, in either operand kind.
  for (bool Constant : {true, false}) {
    SCOPED_TRACE(Constant ? "constant" : "register");
    // A constant serves both lanes, so lane 1 must repeat 0.5 and give x = 200; the register's
    // second lane holds 0.25 and gives x = 100.
    const std::vector<float> U = Constant ? std::vector<float>{0.5f, 0.5f} : std::vector<float>{0.5f, 0.25f};
    const CallHarness Local = RunSplineQuery(
        F, Constant ? SampleSplineQueryBody<2, false, true> : SampleSplineQueryBody<2, false, false>, &F.Data,
        Constant, U);
    ExpectVector(Local, 0, {200.0f, 0.0f, 0.0f}, 1e-2f);
    ExpectVector(Local, 1, {400.0f * U[1], 0.0f, 0.0f}, 1e-2f);
  }
  // The world point adds the translation; world directions are unit
  // although the matrix doubles x, and carry no translation.
  const CallHarness WorldPoint = RunSplineQuery(F, SampleSplineQueryBody<2, true, true>, &F.Data, true, {0.5f});
  ExpectVector(WorldPoint, 0, {410.0f, 20.0f, 30.0f}, 1e-2f);
  const struct {
    SplineBody Body;
    Vector3 Local, World;
  } Directions[] = {
      {SampleSplineQueryBody<3, false, true>, {1, 0, 0}, {1, 0, 0}},
      {SampleSplineQueryBody<1, false, true>, {0, 1, 0}, {0, 1, 0}},
      {SampleSplineQueryBody<5, false, true>, {0, 0, 1}, {0, 0, 1}},
  };
  // Kept in the order of Directions, since the loop pairs the two arrays by index.
  const SplineBody WorldBodies[] = {SampleSplineQueryBody<3, true, true>, SampleSplineQueryBody<1, true, true>,
                                    SampleSplineQueryBody<5, true, true>};
  for (size_t k = 0; k < std::size(Directions); ++k) {
    SCOPED_TRACE(k);
    ExpectVector(RunSplineQuery(F, Directions[k].Body, &F.Data, true, {0.5f}), 0, Directions[k].Local, 1e-5f);
    ExpectVector(RunSplineQuery(F, WorldBodies[k], &F.Data, true, {0.5f}), 0, Directions[k].World, 1e-5f);
  }
  // The tangent is the curve's derivative; in world space it is made unit.
  Vector3 Tangent;
  // The tangent's length depends on how the curve is keyed, so the expected value is asked of the
  // host at the same distance, 0.5 * 400 = 200, instead of being written out.
  F.Component->GetSpline().QueryAtDistance4(Tangent, 200.0f, SplineSpaceLocal);
  ExpectVector(RunSplineQuery(F, SampleSplineQueryBody<4, false, false>, &F.Data, false, {0.5f}), 0, Tangent, 1e-3f);
  ExpectVector(RunSplineQuery(F, SampleSplineQueryBody<4, true, false>, &F.Data, false, {0.5f}), 0, {1, 0, 0},
               1e-5f);
}

TEST(SamplingBodies, AGoneSplineGivesTheFixedAnswers) {
  SplineFixture F;
  // No spline is set, only the matrix, which still counts: the local origin lands on the
  // translation (10, 20, 30), while (-1, 0, 0) doubled to (-2, 0, 0) is (-1, 0, 0) again once made
  // unit.
  SplineInstanceData Gone;
  Gone.LocalToWorld = ScaledMove();
  const struct {
    const char* What;
    SplineBody Body;
    Vector3 Want;
  } Cases[] = {
      {"direction, local", SampleSplineQueryBody<3, false, true>, {-1, 0, 0}},
      {"right, local", SampleSplineQueryBody<1, false, false>, {0, 1, 0}},
      {"up, local", SampleSplineQueryBody<5, false, true>, {0, 0, 1}},
      {"position, local", SampleSplineQueryBody<2, false, false>, {0, 0, 0}},
      {"tangent, local", SampleSplineQueryBody<4, false, true>, {0, 0, 0}},
      {"position, world", SampleSplineQueryBody<2, true, false>, {10, 20, 30}},
      {"direction, world", SampleSplineQueryBody<3, true, true>, {-1, 0, 0}},
      {"right, world", SampleSplineQueryBody<1, true, true>, {0, 1, 0}},
      {"up, world", SampleSplineQueryBody<5, true, false>, {0, 0, 1}},
      // Its direction has no length: the zero vector, not NaN.
      {"tangent, world", SampleSplineQueryBody<4, true, false>, {0, 0, 0}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    // Three different distances in one call: without a spline the answer must be the same in each
    // lane.
    const CallHarness Call = RunSplineQuery(F, C.Body, &Gone, false, {0.1f, 0.9f, 0.3f});
    for (int32_t Lane = 0; Lane < 3; ++Lane) ExpectVector(Call, Lane, C.Want, 1e-6f);
  }
  // A handle outside the table is a gone spline too.
  const CallHarness Outside = RunSplineQuery(F, SampleSplineQueryBody<3, false, true>, nullptr, true, {0.5f});
  ExpectVector(Outside, 0, {-1, 0, 0}, 0.0f);
}

TEST(SamplingBodies, ADiscardedOutputIsSkippedAndTheOthersWritten) {
  SplineFixture F;
  const CallHarness Call =
      RunSplineQuery(F, SampleSplineQueryBody<2, false, false>, &F.Data, false, {0.5f, 1.0f}, 0b101);
  // Mask 0b101 wants outputs 0 and 2. At u = 1 x is 400, and z must still arrive in output 2 and
  // not move up into the slot of the discarded y.
  EXPECT_NEAR(Call.Out(0, 1), 400.0f, 1e-2f);
  // Compared as bits, because the harness's fill pattern has to be found untouched; a body that
  // wrote even a 0 to the discarded output would show here.
  EXPECT_EQ(Call.OutBits(1, 0), UnwrittenLane);
  EXPECT_EQ(Call.OutBits(1, 1), UnwrittenLane);
  EXPECT_NEAR(Call.Out(2, 1), 0.0f, 1e-6f);
}

TEST(SamplingBodies, NearestPointParameterIsAFractionOfTheLastKey) {
  SplineFixture F;
  // The point's x may be a register or a constant; y is a constant 0 and z a register of zeros.
  // The three template arguments of the body say, in the order x, y, z, which operands are
  // constants, so ConstantX has to agree with the first.
  auto Run = [&](SplineInstanceData* Data, SplineBody Body, bool ConstantX, const std::vector<float>& X) {
    CallHarness Call(int32_t(X.size()));
    Call.Handle(0, {Data});
    if (ConstantX) {
      Call.Constant(X[0]);
    } else {
      Call.Floats(X);
    }
    Call.Constant(0.0f).Floats(std::vector<float>(X.size(), 0.0f)).Outputs(1);
    Call.Run([&](VmContext& Context) { Body(*F.Provider, Context); });
    EXPECT_EQ(Call.Consumed, Call.ExpectedCodes());
    return Call;
  };
  // The host's parameter at the end is the last key (2): the fraction 1.
  const CallHarness Along = Run(&F.Data, FindSplineParameterNearPointBody<false, true, false>, false,
                                {400.0f, 100.0f, 0.0f, 900.0f});
  EXPECT_NEAR(Along.Out(0, 0), 1.0f, 1e-4f);
  // x = 100 is nearest to key 0.5, and 0.5 / 2 gives 0.25. The last lane, x = 900, lies past the
  // end, where the nearest point is the end itself and the fraction stays 1.
  EXPECT_NEAR(Along.Out(0, 1), 0.25f, 1e-4f);
  EXPECT_NEAR(Along.Out(0, 2), 0.0f, 1e-4f);
  EXPECT_NEAR(Along.Out(0, 3), 1.0f, 1e-4f);
  const CallHarness Fixed = Run(&F.Data, FindSplineParameterNearPointBody<true, true, false>, true, {200.0f, 0.0f});
  // Lane 1 also gets 0.5, from the constant 200: the 0 in the second place of the list is not
  // encoded and only makes the call two lanes wide.
  EXPECT_NEAR(Fixed.Out(0, 1), 0.5f, 1e-4f);
  // Gone, and without key points: 0 for every instance.
  SplineInstanceData Gone;
  auto* Empty = Make<SplineComponent>();
  // Updated without keys, this component exists but has no last key to divide by. The bit
  // comparison below therefore also rules out NaN and a negative zero.
  Empty->UpdateSpline();
  SplineInstanceData NoPoints;
  NoPoints.Spline.Set(Empty);
  for (SplineInstanceData* Data : {&Gone, &NoPoints}) {
    const CallHarness Call = Run(Data, FindSplineParameterNearPointBody<false, true, false>, false, {1.0f, 2.0f});
    EXPECT_EQ(Call.OutBits(0, 0), 0u);
    EXPECT_EQ(Call.OutBits(0, 1), 0u);
  }
}

// ---------------------------------------------------------------------------
// Mesh-level bodies.

// Six vertices and four triangles in two sections: section 0 holds
// triangles 0 and 1, section 1 triangles 2 and 3. Each vertex has its own
// tangent frame and two texture-coordinate channels.
struct LodFixture {
  explicit LodFixture(bool Wide16 = true, bool FullUvs = true, int32_t SectionOneTriangles = 2) {
    Positions = {{0, 0, 0}, {4, 0, 0}, {0, 2, 0}, {4, 2, 0}, {0, 0, 8}, {4, 0, 8}};
    // Triangles 0 and 1 lie in the plane z = 0 with area 4 each, triangles 2 and 3 in the plane y
    // = 0 with area 16 each. Corner order matters to the tests, as the first weight belongs to the
    // first index: triangle 1 is (2, 1, 3).
    Indices = {0, 1, 2, 2, 1, 3, 0, 4, 1, 1, 4, 5};
    for (size_t v = 0; v < Positions.size(); ++v) {
      // Each vertex turns its tangent by another 0.3 radians within the xy plane, so it stays unit
      // and at right angles to the normal. Odd vertices have the normal flipped, which makes
      // blended normals shorter than 1.
      const float a = 0.3f * float(v);
      Frames.push_back({std::cos(a), std::sin(a), 0.0f});   // tangent
      Frames.push_back({0.0f, 0.0f, v % 2 ? -1.0f : 1.0f});  // normal
      for (int32_t ch = 0; ch < 2; ++ch) {
        // Order is vertex, channel, component. The channels differ only in their first coordinate:
        // vertex 3 has (0.375, 0.3125) in channel 0 and (1.375, 0.3125) in channel 1.
        Uvs.push_back(0.125f * float(v) + float(ch));
        Uvs.push_back(0.5f - 0.0625f * float(v));
      }
    }
    Packed = PackMeshTextureCoordinates(Uvs, FullUvs);
    // A section starts at an index, not at a triangle: 6 is the first index of triangle 2. A
    // SectionOneTriangles of 0 leaves section 1 in place but empty.
    Sections = {{0u, 2u, 0}, {6u, uint32_t(SectionOneTriangles), 0}};
    MeshLodDescription Lod;
    Lod.Indices = Indices;
    Lod.Positions = Positions;
    Lod.TangentFrames = Frames;
    Lod.TextureCoordinates = std::span<const uint8_t>(Packed.GetData(), size_t(Packed.GetCount()));
    Lod.TextureCoordinateChannels = 2;
    Lod.FullPrecisionUvs = FullUvs;
    Lod.Sections = Sections;
    MeshLodInfo Info;
    Info.HighPrecisionTangentFrames = Wide16;
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(Mesh.AddLod(Lod, Info), MeshDataFault::None);
    // Points into this fixture, so the fixture has to stay where it is, and alive, while Data or a
    // copy of it is in use.
    Data.Mesh = &Mesh;
    Data.LocalToWorld = ScaledMove();
    // Derived from LocalToWorld and therefore set after it; a test that changes the one matrix
    // must recompute the other.
    Data.LocalToWorldInverseTransposed = InverseTransposedOf(Data.LocalToWorld);
    Data.Sections.Add(0);
    Data.Sections.Add(1);
  }
  // Does not wrap as the bodies do, so Triangle must be 0 to 3 and k 0 to 2. Corner(1, 0) reads
  // Indices[3], vertex 2, at (0, 2, 0).
  Vector3 Corner(int32_t Triangle, int32_t k) const { return Positions[size_t(Indices[size_t(3 * Triangle + k)])]; }

  std::vector<Vector3> Positions;
  std::vector<int32_t> Indices;
  std::vector<Vector3> Frames;
  std::vector<float> Uvs;
  std::vector<MeshRenderSection> Sections;
  DynArray<uint8_t> Packed;
  StaticMesh Mesh;
  MeshLodInstanceData Data;
  MeshLodProvider* Provider = Make<MeshLodProvider>();
};

using MeshBody = void (*)(MeshLodProvider&, VmContext&);

// One entry per lane in each list, so all four must have the same length; the triangle list sets
// the lane count.
struct TriangleLanes {
  std::vector<int32_t> Triangles;
  std::vector<float> W0, W1, W2;
};

// The operands go in the order the bodies read them: handle, triangle, three weights, then the
// channel for the texture-coordinate bodies only. Channels must be given for those and left out
// for the others, or the consumed codes do not match.
CallHarness RunTriangle(LodFixture& F, MeshBody Body, const TriangleLanes& L, int32_t Outputs,
                        MeshLodInstanceData* Data, const std::vector<int32_t>* Channels = nullptr) {
  CallHarness Call(int32_t(L.Triangles.size()));
  Call.Handle(0, {Data}).Ints(L.Triangles).Floats(L.W0).Floats(L.W1).Floats(L.W2);
  if (Channels) Call.Ints(*Channels);
  Call.Outputs(Outputs).Run([&](VmContext& Context) { Body(*F.Provider, Context); });
  EXPECT_EQ(Call.Consumed, Call.ExpectedCodes());
  // The one reference is the mesh's own; a body that took another for the call and did not release
  // it would leave 2.
  EXPECT_EQ(F.Mesh.GetLod(0)->GetReferenceCount(), 1) << "the level stays referenced after the call";
  return Call;
}

TEST(SamplingBodies, TrianglePositionsBlendTheCornersWithTheWeightsAsGiven) {
  LodFixture F;
  // Triangle 5 of 4 samples triangle 1; weights (1, 0, 0) give the first
  // corner exactly; weights that do not sum to 1 scale the local result.
  const TriangleLanes L{{5, 0, 3, 2}, {1.0f, 1.0f, 0.2f, 1.0f}, {0.0f, 0.0f, 0.3f, 1.0f}, {0.0f, 0.0f, 0.5f, 1.0f}};
  // The triangles after wrapping: 5 mod 4 is 1, the others are already in range.
  const int32_t Sampled[] = {1, 0, 3, 2};
  const CallHarness Local = RunTriangle(F, SampleLodTrianglePositionBody<false>, L, 3, &F.Data);
  const CallHarness World = RunTriangle(F, SampleLodTrianglePositionBody<true>, L, 3, &F.Data);
  for (int32_t i = 0; i < 4; ++i) {
    Vector3 P{0, 0, 0};
    const float W[3] = {L.W0[size_t(i)], L.W1[size_t(i)], L.W2[size_t(i)]};
    for (int32_t k = 0; k < 3; ++k) {
      const Vector3 C = F.Corner(Sampled[i], k);
      P = {P.x + W[k] * C.x, P.y + W[k] * C.y, P.z + W[k] * C.z};
    }
    ExpectVector(Local, i, P, 1e-5f);
    // The translation goes on once, after the blend, whatever the weights sum to. Lane 3 has
    // weights (1, 1, 1) on triangle 2 and blends to (4, 0, 8), so the world point is (18, 20, 38).
    // Moving each corner first would add the translation three times.
    ExpectVector(World, i, {2.0f * P.x + 10.0f, P.y + 20.0f, P.z + 30.0f}, 1e-4f);
  }
  EXPECT_EQ(Local.OutBits(0, 1), std::bit_cast<uint32_t>(F.Corner(0, 0).x));
  EXPECT_EQ(Local.Out(0, 0), F.Corner(1, 0).x);  // exact: one weight of 1
}

TEST(SamplingBodies, NormalsAndFramesReadThePackedTangentsOfEitherWidth) {
  for (bool Wide : {true, false}) {
    SCOPED_TRACE(Wide ? "16-bit" : "8-bit");
    LodFixture F(Wide);
    // An 8-bit component moves in steps of about 0.008 over [-1, 1], so the narrow format needs a
    // tolerance of a few steps; 16-bit steps are about 0.00003.
    const float Tolerance = Wide ? 1e-4f : 2e-2f;
    const TriangleLanes L{{0, 3}, {0.5f, 0.2f}, {0.25f, 0.3f}, {0.25f, 0.5f}};
    // The second template argument names the packed width and has to match the level's; the normal
    // body below takes no such argument and must cope with both widths.
    const CallHarness Frame = RunTriangle(
        F, Wide ? SampleLodTriangleTangentFrameBody<false, true> : SampleLodTriangleTangentFrameBody<false, false>, L,
        9, &F.Data);
    const CallHarness WorldFrame = RunTriangle(
        F, Wide ? SampleLodTriangleTangentFrameBody<true, true> : SampleLodTriangleTangentFrameBody<true, false>, L, 9,
        &F.Data);
    const CallHarness Normal = RunTriangle(F, SampleLodTriangleNormalBody<false>, L, 3, &F.Data);
    for (int32_t i = 0; i < 2; ++i) {
      const int32_t T = L.Triangles[size_t(i)];
      const float W[3] = {L.W0[size_t(i)], L.W1[size_t(i)], L.W2[size_t(i)]};
      Vector3 Tn{0, 0, 0}, B{0, 0, 0}, N{0, 0, 0};
      for (int32_t k = 0; k < 3; ++k) {
        const size_t v = size_t(F.Indices[size_t(3 * T + k)]);
        const Vector3 X = F.Frames[2 * v], Z = F.Frames[2 * v + 1];
        Tn = {Tn.x + W[k] * X.x, Tn.y + W[k] * X.y, Tn.z + W[k] * X.z};
        N = {N.x + W[k] * Z.x, N.y + W[k] * Z.y, N.z + W[k] * Z.z};
        // The second axis is normal cross tangent, formed at each corner and blended afterwards.
        // Crossing the blended vectors would give something else here, since the flipped normals
        // of odd vertices also flip their second axis.
        const Vector3 Cross{Z.y * X.z - Z.z * X.y, Z.z * X.x - Z.x * X.z, Z.x * X.y - Z.y * X.x};
        B = {B.x + W[k] * Cross.x, B.y + W[k] * Cross.y, B.z + W[k] * Cross.z};
      }
      // Outputs run tangent, second axis, normal, three each. Local vectors stay as blended and
      // are not made unit: triangle 0 with weights (0.5, 0.25, 0.25) has normals 1, -1 and 1 in z,
      // which gives 0.5.
      for (int32_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(Frame.Out(c, i), (&Tn.x)[c], Tolerance);
        EXPECT_NEAR(Frame.Out(3 + c, i), (&B.x)[c], Tolerance);
        EXPECT_NEAR(Frame.Out(6 + c, i), (&N.x)[c], Tolerance);
        EXPECT_NEAR(Normal.Out(c, i), (&N.x)[c], Tolerance);
      }
      // World vectors are unit.
      for (int32_t v = 0; v < 3; ++v) {
        const float X = WorldFrame.Out(3 * v, i), Y = WorldFrame.Out(3 * v + 1, i), Z = WorldFrame.Out(3 * v + 2, i);
        EXPECT_NEAR(X * X + Y * Y + Z * Z, 1.0f, 1e-4f) << "vector " << v;
      }
    }
  }
}

TEST(SamplingBodies, TextureCoordinatesOfBothPrecisionsAndTheHalfConversion) {
  for (bool Full : {true, false}) {
    SCOPED_TRACE(Full ? "float" : "half");
    LodFixture F(true, Full);
    const TriangleLanes L{{1, 2, 1}, {0.5f, 1.0f, 0.5f}, {0.5f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.0f}};
    // The level has channels 0 and 1, so lane 2 asks for one that does not exist, with the same
    // triangle and weights as lane 0.
    const std::vector<int32_t> Channels = {1, 0, 2};
    const CallHarness Call = RunTriangle(
        F, Full ? SampleLodTriangleUvBody<true> : SampleLodTriangleUvBody<false>, L, 2, &F.Data, &Channels);
    auto Uv = [&](int32_t v, int32_t ch, int32_t c) { return F.Uvs[size_t((v * 2 + ch) * 2 + c)]; };
    // Triangle 1 is (2, 1, 3): half of vertex 2 and half of vertex 1.
    EXPECT_NEAR(Call.Out(0, 0), 0.5f * Uv(2, 1, 0) + 0.5f * Uv(1, 1, 0), 1e-3f);
    EXPECT_NEAR(Call.Out(1, 0), 0.5f * Uv(2, 1, 1) + 0.5f * Uv(1, 1, 1), 1e-3f);
    EXPECT_NEAR(Call.Out(0, 1), Uv(0, 0, 0), 1e-3f);
    // A channel the level lacks: (0, 0).
    EXPECT_EQ(Call.OutBits(0, 2), 0u);
    EXPECT_EQ(Call.OutBits(1, 2), 0u);
  }
  // Raw halves: infinity and NaN become 65504, 0x3c00 is 1, the smallest
  // subnormal 2^-24.
  const std::vector<uint16_t> Halves = {0x7c00, 0xfe00, 0x3c00, 0x0001};
  std::vector<Vector3> Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<int32_t> Indices = {0, 1, 2};
  std::vector<uint16_t> Pairs;
  // Vertex v gets its own half as first coordinate, while all three share the subnormal Halves[3]
  // as second.
  for (int32_t v = 0; v < 3; ++v) Pairs.insert(Pairs.end(), {Halves[size_t(v)], Halves[3]});
  MeshLodDescription Lod;
  Lod.Indices = Indices;
  Lod.Positions = Positions;
  Lod.TextureCoordinates = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Pairs.data()), Pairs.size() * 2);
  Lod.TextureCoordinateChannels = 1;
  Lod.FullPrecisionUvs = false;
  // Lends only its provider; the mesh sampled below is Raw.
  LodFixture F;
  StaticMesh Raw;
  ASSERT_EQ(Raw.AddLod(Lod), MeshDataFault::None);
  MeshLodInstanceData Data;
  Data.Mesh = &Raw;
  // Lane i puts its whole weight on corner i and so reads vertex i alone. The zero weights matter
  // too: an infinity kept as it is would turn 0 * infinity into NaN in the other lanes.
  const TriangleLanes L{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<int32_t> Channels = {0, 0, 0};
  CallHarness Call(3);
  Call.Handle(0, {&Data}).Ints(L.Triangles).Floats(L.W0).Floats(L.W1).Floats(L.W2).Ints(Channels).Outputs(2);
  Call.Run([&](VmContext& Context) { SampleLodTriangleUvBody<false>(*F.Provider, Context); });
  EXPECT_EQ(Call.Out(0, 0), 65504.0f);
  // 0xfe00 has its sign bit set, and the sign is kept when the NaN is replaced.
  EXPECT_EQ(Call.Out(0, 1), -65504.0f);
  EXPECT_EQ(Call.Out(0, 2), 1.0f);
  EXPECT_EQ(Call.Out(1, 0), std::ldexp(1.0f, -24));
}

TEST(SamplingBodies, VertexPositionsWrapTheIdAndWorldOnesMove) {
  LodFixture F;
  CallHarness Local(3), World(3);
  for (CallHarness* Call : {&Local, &World}) {
    Call->Handle(0, {&F.Data}).Ints({1, 7, -2}).Outputs(3);
  }
  Local.Run([&](VmContext& C) { GetLodVertexPositionBody<false>(*F.Provider, C); });
  World.Run([&](VmContext& C) { GetLodVertexPositionBody<true>(*F.Provider, C); });
  ExpectVector(Local, 0, F.Positions[1], 0.0f);
  ExpectVector(Local, 1, F.Positions[1], 0.0f);  // 7 mod 6
  // Vertex 1 is (4, 0, 0), and 2 * 4 + 10 = 18.
  ExpectVector(World, 0, {18.0f, 20.0f, 30.0f}, 1e-5f);
  // A negative id is no vertex: the default point through the matrix.
  ExpectVector(Local, 2, {10.0f, 20.0f, 30.0f}, 1e-5f);
  ExpectVector(World, 2, {10.0f, 20.0f, 30.0f}, 1e-5f);
}

TEST(SamplingBodies, WantedLodBelowTheMinimumSamplesTheMinimum) {
  LodFixture F;
  // A second level whose vertices are moved by 100 in z.
  std::vector<Vector3> Moved = F.Positions;
  for (Vector3& P : Moved) P.z += 100.0f;
  MeshLodDescription Coarse;
  // Same indices and vertex count as level 0, so vertex 4 tells the levels apart by z alone: 8 in
  // level 0, 108 in level 1. Frames and texture coordinates are left out, as a vertex position
  // does not need them.
  Coarse.Indices = F.Indices;
  Coarse.Positions = Moved;
  ASSERT_EQ(F.Mesh.AddLod(Coarse), MeshDataFault::None);
  F.Mesh.SetMinimumLod(1);
  F.Data.RequestedLod = 0;
  CallHarness Call(1);
  Call.Handle(0, {&F.Data}).Ints({4}).Outputs(3);
  Call.Run([&](VmContext& C) { GetLodVertexPositionBody<false>(*F.Provider, C); });
  ExpectVector(Call, 0, Moved[4], 0.0f);
}

// One draw of the context's stream, as the bodies draw.
float Draw(uint32_t& State) {
  // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The state moves first
  // and the number is made from the new state, so the stored state is that of the last draw.
  State = State * 196314165u + 907633515u;
  // The upper 23 bits become the mantissa of a float in [1, 2), and subtracting 1 gives [0, 1),
  // never 1 itself. From state 0 the new state is 907633515, its upper bits are 1772721, and the
  // draw is about 0.2113.
  return std::bit_cast<float>((State >> 9) | 0x3f800000u) - 1.0f;
}

TEST(SamplingBodies, UniformPicksDrawInTheirOrder) {
  // Section 1 has no triangles: a pick there gives its first triangle and
  // spends three draws (the section, then the two coordinates).
  LodFixture F(true, true, 0);
  // With the empty section as the only choice, the pick is bound to land there.
  F.Data.Sections.Empty();
  F.Data.Sections.Add(1);
  CallHarness Call(1);
  Call.Handle(0, {&F.Data}).Outputs(4);
  Call.Run([&](VmContext& C) { PickLodTriangleBody<false>(*F.Provider, C); });
  uint32_t State = Call.RandomState;
  // The section draw is spent even though there is only one section to choose.
  Draw(State);
  const float R1 = Draw(State), R2 = Draw(State);
  EXPECT_EQ(Call.RandomStateAfter, State);
  EXPECT_EQ(Call.OutInt(0, 0), 2);  // FirstIndex 6 / 3
  // The square root spreads the points evenly over the triangle's area. With R1 = 0.25 and R2 =
  // 0.5, Q is 0.5 and the weights are 0.5, 0.25 and 0.25; they always sum to 1.
  const float Q = std::sqrt(R1);
  EXPECT_FLOAT_EQ(Call.Out(1, 0), 1.0f - Q);
  EXPECT_FLOAT_EQ(Call.Out(2, 0), (1.0f - R2) * Q);
  EXPECT_FLOAT_EQ(Call.Out(3, 0), R2 * Q);

  // Both sections: the section draw, the triangle draw, two coordinates.
  LodFixture Both;
  CallHarness Two(3);
  Two.Handle(0, {&Both.Data}).Outputs(4);
  Two.Run([&](VmContext& C) { PickLodTriangleBody<false>(*Both.Provider, C); });
  State = Two.RandomState;
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t Section = int32_t(Draw(State) * 2.0f);
    // Holds because both sections have two triangles, so section s starts at triangle 2s. A draw
    // stays below 1, so neither product reaches 2.
    const int32_t Triangle = 2 * Section + int32_t(Draw(State) * 2.0f);
    // The two coordinate draws are thrown away but must be made, or the next particle's section
    // would be read from the wrong place in the stream. Three particles spend 12 draws.
    Draw(State);
    Draw(State);
    EXPECT_EQ(Two.OutInt(0, i), Triangle) << i;
  }
  EXPECT_EQ(Two.RandomStateAfter, State);
}

TEST(SamplingBodies, WeightedPicksFollowTheAreas) {
  LodFixture F;
  F.Data.MeshFlags = MeshAccessCpu | MeshAccessAreaWeighted;
  // Section 1 alone gets any weight: every pick lands there, and within it
  // by triangle area (both triangles of section 1 have area 16).
  auto Sampler = MakeShared<MeshSectionSampler, RefMode::ThreadSafe>();
  Sampler->Weights.Add(0.0f);
  Sampler->Weights.Add(1.0f);
  // Built once both weights are in, as the table is made from the values it is given.
  Sampler->Alias.Build(std::span<const float>(Sampler->Weights.GetData(), 2));
  F.Data.SectionSampler = Sampler;
  CallHarness Call(64);
  Call.Handle(0, {&F.Data}).Outputs(4);
  Call.Run([&](VmContext& C) { PickLodTriangleBody<true>(*F.Provider, C); });
  int32_t Counts[4] = {};
  for (int32_t i = 0; i < 64; ++i) {
    const int32_t T = Call.OutInt(0, i);
    // Fatal, because T is the index into Counts on the next line and a value outside 0 to 3 would
    // write past the array.
    ASSERT_TRUE(T == 2 || T == 3) << T;
    ++Counts[T];
    EXPECT_NEAR(Call.Out(1, i) + Call.Out(2, i) + Call.Out(3, i), 1.0f, 1e-5f);
  }
  // Equal areas make 32 of the 64 picks the expected share of each triangle; 8 is a loose bound
  // that only a strongly lopsided pick would miss.
  EXPECT_GT(Counts[2], 8);
  EXPECT_GT(Counts[3], 8);
  // Six draws a particle: two for each alias pick, two for the weights.
  uint32_t State = Call.RandomState;
  for (int32_t i = 0; i < 64 * 6; ++i) Draw(State);
  EXPECT_EQ(Call.RandomStateAfter, State);
  // The in-section pick clamps its section.
  CallHarness InSection(2);
  InSection.Handle(0, {&F.Data}).Ints({-3, 9}).Outputs(4);
  InSection.Run([&](VmContext& C) { PickLodTriangleInSectionBody<true>(*F.Provider, C); });
  // Section -3 becomes section 0, with triangles 0 and 1; section 9 becomes section 1, with
  // triangles 2 and 3.
  EXPECT_LT(InSection.OutInt(0, 0), 2);
  EXPECT_GE(InSection.OutInt(0, 1), 2);
}

TEST(SamplingBodies, EveryNoMeshAnswerLeavesTheRandomStateAlone) {
  LodFixture F;
  // Copied from the full fixture so that the matrix and the sections are present and only the mesh
  // is missing.
  MeshLodInstanceData NoMesh = F.Data;
  NoMesh.Mesh = nullptr;
  StaticMesh Levelless;
  MeshLodInstanceData NoLevel = F.Data;
  NoLevel.Mesh = &Levelless;
  MeshLodInstanceData NoSections = F.Data;
  NoSections.Sections.Empty();
  struct Case {
    const char* What;
    MeshBody Body;
    int32_t Inputs;  // 0, 1 (an int) or 4 (a triangle coordinate) or 5 (and a channel)
    std::vector<float> Want;
  };
  const std::vector<float> Frame = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<float> Moved = {10, 20, 30};
  const Case Cases[] = {
      {"normal", SampleLodTriangleNormalBody<false>, 4, {0, 0, 1}},
      {"normal, world", SampleLodTriangleNormalBody<true>, 4, {0, 0, 1}},
      {"position", SampleLodTrianglePositionBody<false>, 4, {0, 0, 0}},
      {"position, world", SampleLodTrianglePositionBody<true>, 4, Moved},
      {"vertex", GetLodVertexPositionBody<false>, 1, Moved},
      {"vertex, world", GetLodVertexPositionBody<true>, 1, Moved},
      {"frame 16", SampleLodTriangleTangentFrameBody<false, true>, 4, Frame},
      {"frame 8, world", SampleLodTriangleTangentFrameBody<true, false>, 4, Frame},
      {"frame default", SampleLodTriangleTangentFrameDefaultBody<false>, 4, Frame},
      {"frame default, world", SampleLodTriangleTangentFrameDefaultBody<true>, 4, Frame},
      {"uv float", SampleLodTriangleUvBody<true>, 5, {0, 0}},
      {"uv none", SampleLodTriangleUvNoneBody, 5, {0, 0}},
      {"triangle pick none", PickLodTriangleNoneBody, 0, {-1, 0, 0, 0}},
      {"in-section pick none", PickLodTriangleInSectionNoneBody, 1, {-1, 0, 0, 0}},
      {"triangle pick", PickLodTriangleBody<false>, 0, {-1, 0, 0, 0}},
      {"weighted triangle pick", PickLodTriangleBody<true>, 0, {-1, 0, 0, 0}},
      {"in-section pick", PickLodTriangleInSectionBody<false>, 1, {-1, 0, 0, 0}},
      {"section pick none", PickLodSectionNoneBody, 0, {-1}},
      {"section pick", PickLodSectionBody<false>, 0, {-1}},
      {"weighted section pick", PickLodSectionBody<true>, 0, {-1}},
  };
  // Of a pick's outputs only the first, the triangle or section, is an integer; the weights after
  // it are floats.
  const bool IntOutput[] = {true, false, false, false};
  for (const Case& C : Cases) {
    for (MeshLodInstanceData* Data : {&NoMesh, &NoLevel}) {
      SCOPED_TRACE(testing::Message() << C.What << (Data == &NoMesh ? ", no mesh" : ", no level"));
      CallHarness Call(3);
      Call.Handle(0, {Data});
      // The operands follow the count in Inputs, so that each body finds just those it reads; the
      // lane values hardly matter, as there is no mesh to sample.
      if (C.Inputs == 1) Call.Ints({0, 1, 2});
      if (C.Inputs >= 4) Call.Ints({0, 1, 2}).Floats({1, 0, 0}).Floats({0, 1, 0}).Floats({0, 0, 1});
      if (C.Inputs == 5) Call.Ints({0, 0, 0});
      Call.Outputs(int32_t(C.Want.size()));
      Call.Run([&](VmContext& Context) { C.Body(*F.Provider, Context); });
      EXPECT_EQ(Call.Consumed, Call.ExpectedCodes());
      EXPECT_EQ(Call.RandomStateAfter, Call.RandomState);
      // Tells the picks from the rest by their leading -1; the nine-output frames and the vectors
      // start with another value.
      const bool Pick = C.Want.size() <= 4 && C.Want[0] == -1;
      for (int32_t i = 0; i < 3; ++i) {
        for (size_t k = 0; k < C.Want.size(); ++k) {
          if (Pick && IntOutput[k]) {
            // Read as an integer, since the bits of -1 are all set and make a NaN as a float,
            // which no tolerance would accept.
            EXPECT_EQ(Call.OutInt(int32_t(k), i), -1);
          } else {
            EXPECT_NEAR(Call.Out(int32_t(k), i), C.Want[k], 1e-6f) << "output " << k;
          }
        }
      }
    }
  }
  // A level without sections to pick from: the picks' no-mesh answer.
  CallHarness Call(2);
  Call.Handle(0, {&NoSections}).Outputs(4);
  Call.Run([&](VmContext& Context) { PickLodTriangleBody<false>(*F.Provider, Context); });
  EXPECT_EQ(Call.OutInt(0, 1), -1);
  EXPECT_EQ(Call.RandomStateAfter, Call.RandomState);
  // A negative triangle id: the no-mesh answer for that instance alone.
  const CallHarness Mixed = RunTriangle(F, SampleLodTriangleNormalBody<false>, {{-1, 0}, {1, 1}, {0, 0}, {0, 0}}, 3,
                                        &F.Data);
  // Lane 0 is a fixed answer and must be exact. Lane 1 reads the packed normal of vertex 0, which
  // is also (0, 0, 1), and so gets a tolerance.
  ExpectVector(Mixed, 0, {0, 0, 1}, 0.0f);
  ExpectVector(Mixed, 1, {0, 0, 1}, 1e-4f);
}

TEST(SamplingBodies, IsValidAnswersAllBitsWithAMesh) {
  LodFixture F;
  MeshLodInstanceData NoMesh;
  for (MeshLodInstanceData* Data : {&F.Data, &NoMesh}) {
    CallHarness Call(2);
    Call.Handle(0, {Data}).Outputs(1);
    Call.Run([&](VmContext& C) { IsLodMeshValidBody(*F.Provider, C); });
    // Compared as bits, because all bits set is a NaN when read as a float and would compare equal
    // to nothing.
    EXPECT_EQ(Call.OutBits(0, 1), Data->Mesh ? 0xFFFFFFFFu : 0u);
  }
}

}  // namespace
