// The triangle surface members against their scalar reference, over every
// space, form, vertex source and texture-coordinate precision, and the
// cases the frame leaves to them (no level data, short levels, nothing or
// only some outputs wanted).
#include "effects/providers/mesh_sampling/triangle_sampling.h"

#include <gtest/gtest.h>

#include <string>

#include "effects/providers/mesh_sampling/tests/mesh_sampling_test_support.h"
#include "effects/providers/mesh_sampling/tests/reference_sampling.h"

namespace {

// Pairs one instantiation of the member with its template arguments as runtime values. The test
// calls Function and hands the other fields to the reference, so a row whose fields disagree with
// its function would compare two different computations.
struct TriangleMember {
  const char* Name;
  MeshSamplingFunction Function;
  MeshSpace Space;
  MeshForm Form;
  MeshVertexSource Source;
  MeshUvPrecision Uv;
};

// Builds the row and its function pointer from the same four tokens, so they cannot drift apart.
// The stringized tokens join into one literal: MEMBER(World, Current, Cached, Half) is named
// "WorldCurrentCachedHalf", which holds letters only and so is valid as a test name.
#define MEMBER(SPACE, FORM, SOURCE, UV)                                                                     \
  TriangleMember {                                                                                          \
    #SPACE #FORM #SOURCE #UV,                                                                               \
        &GetTriangleData<MeshSpace::SPACE, MeshForm::FORM, MeshVertexSource::SOURCE, MeshUvPrecision::UV>, \
        MeshSpace::SPACE, MeshForm::FORM, MeshVertexSource::SOURCE, MeshUvPrecision::UV                    \
  }
// Three vertex sources times two precisions give six rows for each pair of space and form.
#define MEMBERS_OF(SPACE, FORM)                                                                         \
  MEMBER(SPACE, FORM, Reference, Full), MEMBER(SPACE, FORM, Skinned, Full), MEMBER(SPACE, FORM, Cached, Full), \
      MEMBER(SPACE, FORM, Reference, Half), MEMBER(SPACE, FORM, Skinned, Half), MEMBER(SPACE, FORM, Cached, Half)

// Two spaces times two forms times six rows make the 24 instances that the suite name below
// counts. A new space, form, source or precision is not picked up by itself; it has to be added
// here or in the macros.
const TriangleMember AllTriangleMembers[] = {MEMBERS_OF(World, Interpolated), MEMBERS_OF(World, Current),
                                     MEMBERS_OF(Local, Interpolated), MEMBERS_OF(Local, Current)};

// One instance per case: triangle, weights, factor.
struct Coordinate {
  int32_t Triangle;
  float W[3];
  // Reaches the member only in the Interpolated form. The values 1.5 and -0.5 lie outside 0 to 1,
  // so member and reference must also agree on factors beyond both ends.
  float Factor;
};
const Coordinate Coordinates[] = {
    {0, {0.2f, 0.3f, 0.5f}, 0.3f},  {0, {2.0f, 0.0f, 0.0f}, 0.0f},     // weights not summing to one
    {-1, {0.3f, 0.3f, 0.4f}, 1.0f}, {4, {0.1f, 0.1f, 0.8f}, 1.5f},     // outside: both ends
    {1, {0.3f, 0.3f, 0.4f}, 0.5f},  {2, {0.3f, 0.3f, 0.4f}, 0.7f},     // degenerate triangle, mapping
    {3, {0.6f, 0.2f, 0.2f}, -0.5f}, {3, {0.0f, 1.0f, 0.0f}, 1.0f},
};
constexpr int32_t CaseCount = int32_t(std::size(Coordinates));

// Turns the rows of Coordinates into one column per parameter, in the order used for every
// triangle member here: triangle, three weights, then the factor. The factor column is added for
// the Interpolated form alone, because the Current form takes no such input. The harness is
// returned so that the caller can chain Outputs, which comes after the inputs.
MemberHarness& AddCoordinates(MemberHarness& H, bool Interpolated) {
  std::vector<int32_t> T;
  std::vector<float> W[3], S;
  for (const Coordinate& C : Coordinates) {
    T.push_back(C.Triangle);
    for (int k = 0; k < 3; ++k) W[k].push_back(C.W[k]);
    S.push_back(C.Factor);
  }
  H.Ints(T).Floats(W[0]).Floats(W[1]).Floats(W[2]);
  if (Interpolated) H.Floats(S);
  return H;
}

class TriangleMembers : public ::testing::TestWithParam<TriangleMember> {};

TEST_P(TriangleMembers, MatchTheScalarReferenceForEveryCoordinate) {
  const TriangleMember& M = GetParam();
  // The mesh stores its texture coordinates at the precision the member is instantiated for; the
  // two have to match, or the member would read the stored coordinates at the wrong width.
  SampleMesh Sample(M.Uv == MeshUvPrecision::Full);
  const bool Interpolated = M.Form == MeshForm::Interpolated;
  MemberHarness H(CaseCount);
  // The 15 outputs are five vectors of three floats: position at slots 0 to 2, velocity at 3,
  // normal at 6, binormal at 9 and tangent at 12. OutVector takes the first slot of a group.
  AddCoordinates(H, Interpolated).Outputs(15);
  H.Run(M.Function, &Sample.Instance);
  // Checks that the member read its whole parameter list, whatever it then did with the values.
  EXPECT_EQ(H.Consumed, H.ExpectedCodes());
  for (int32_t i = 0; i < CaseCount; ++i) {
    const Coordinate& C = Coordinates[i];
    // The reference receives the triangle number as given, -1 and 4 included, so it settles the
    // outside cases by itself and not from a number already clamped here.
    const reference::Surface R = reference::Triangle(Sample.Instance, M.Source, M.Space == MeshSpace::World,
                                                     Interpolated, C.Triangle, C.W[0], C.W[1], C.W[2], C.Factor);
    const std::string At = std::string(M.Name) + " instance " + std::to_string(i);
    EXPECT_VECTOR_EQ(H.OutVector(0, i), R.Position, At + " position");
    EXPECT_VECTOR_EQ(H.OutVector(3, i), R.Velocity, At + " velocity");
    EXPECT_VECTOR_EQ(H.OutVector(6, i), R.Normal, At + " normal");
    EXPECT_VECTOR_EQ(H.OutVector(9, i), R.Binormal, At + " binormal");
    EXPECT_VECTOR_EQ(H.OutVector(12, i), R.Tangent, At + " tangent");
  }
}

INSTANTIATE_TEST_SUITE_P(AllTwentyFour, TriangleMembers, ::testing::ValuesIn(AllTriangleMembers),
                         [](const ::testing::TestParamInfo<TriangleMember>& Info) { return Info.param.Name; });

// Hand-worked values on the unit triangle, so the reference itself is held
// to the rules: mesh space, stored positions, texture coordinates equal to
// the positions.
TEST(TriangleSurface, UnitTriangleInMeshSpace) {
  SampleMesh Sample;
  MemberHarness H(3);
  // Read the columns downwards: instance 0 is triangle 0 with weights (0.2, 0.3, 0.5), instance 1
  // puts a weight of 2 on corner 0, and instance 2 asks for triangle 7 with weights (0.1, 0.5,
  // 0.4).
  H.Ints({0, 0, 7}).Floats({0.2f, 2.0f, 0.1f}).Floats({0.3f, 0.0f, 0.5f}).Floats({0.5f, 0.0f, 0.4f}).Outputs(15);
  H.Run(&GetTriangleData<MeshSpace::Local, MeshForm::Current, MeshVertexSource::Reference, MeshUvPrecision::Full>,
        &Sample.Instance);
  // The corners are (0, 0, 0), (1, 0, 0) and (0, 1, 0), so 0.3 of the second and 0.5 of the third
  // give (0.3, 0.5, 0).
  EXPECT_TRUE(H.OutVector(0, 0) == (Vector3{0.3f, 0.5f, 0.0f}));
  EXPECT_TRUE(H.OutVector(0, 1) == (Vector3{0.0f, 0.0f, 0.0f}));  // twice corner 0
  // The weights are replaced along with the triangle number: triangle 0 with the given weights
  // would have been (0.5, 0.4, 0). The texture-coordinate members differ here, as they clamp the
  // number and keep the weights.
  EXPECT_TRUE(H.OutVector(0, 2) == (Vector3{0.0f, 0.0f, 0.0f}));  // outside: corner 0 of triangle 0
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(H.OutVector(3, i) == (Vector3{0.0f, 0.0f, 0.0f})) << i;  // stored positions do not move
    // First edge cross second edge would be (0, 0, 1). The expected sign is that of the opposite
    // order, (0, 1, 0) x (1, 0, 0), which is also tangent x binormal.
    EXPECT_TRUE(H.OutVector(6, i) == (Vector3{0.0f, 0.0f, -1.0f})) << i;
    EXPECT_TRUE(H.OutVector(9, i) == (Vector3{1.0f, 0.0f, 0.0f})) << i;   // per unit of u
    EXPECT_TRUE(H.OutVector(12, i) == (Vector3{0.0f, 1.0f, 0.0f})) << i;  // per unit of v
  }
}

TEST(TriangleSurface, WorldPlainFormAddsTheTranslationOnceAndMovesWithTheMatrices) {
  SampleMesh Sample;
  MemberHarness H(2);
  // The mask 0b111111 asks for slots 0 to 5, position and velocity. Instance 0 lies outside and
  // becomes corner 0; instance 1 gives corner 0 a weight of 2.
  H.Ints({-1, 0}).Floats({1.0f, 2.0f}).Floats({0.0f, 0.0f}).Floats({0.0f, 0.0f}).Outputs(15, 0b111111);
  H.Run(&GetTriangleData<MeshSpace::World, MeshForm::Current, MeshVertexSource::Reference, MeshUvPrecision::Full>,
        &Sample.Instance);
  // Corner 0 is the origin: only the translation of the current matrix.
  EXPECT_TRUE(H.OutVector(0, 0) == (Vector3{10.0f, -4.0f, 1.0f}));
  // The weights apply before the matrix does. Weighing corners that were already transformed would
  // count the translation twice and give (20, -8, 2).
  EXPECT_TRUE(H.OutVector(0, 1) == (Vector3{10.0f, -4.0f, 1.0f}));
  // Stored positions: the velocity is the matrices' motion, (1, 0, 0.5) / 0.5.
  EXPECT_TRUE(H.OutVector(3, 0) == (Vector3{2.0f, 0.0f, 1.0f}));
}

TEST(TriangleSurface, InterpolationEndsGiveThePreviousAndTheCurrentFrame) {
  SampleMesh Sample;
  MemberHarness H(2);
  // Both instances share triangle and weights and differ only in the factor, 0 and 1, so any
  // difference in the results comes from the interpolation.
  H.Ints({3, 3}).Floats({0.6f, 0.6f}).Floats({0.2f, 0.2f}).Floats({0.2f, 0.2f}).Floats({0.0f, 1.0f}).Outputs(15, 0b111111);
  H.Run(&GetTriangleData<MeshSpace::World, MeshForm::Interpolated, MeshVertexSource::Cached, MeshUvPrecision::Full>,
        &Sample.Instance);
  // The Current form on the same triangle and weights is the yardstick for factor 1: there the
  // interpolated member must give the same position and velocity.
  MemberHarness Plain(1);
  Plain.Ints({3}).Floats({0.6f}).Floats({0.2f}).Floats({0.2f}).Outputs(15, 0b111111);
  Plain.Run(&GetTriangleData<MeshSpace::World, MeshForm::Current, MeshVertexSource::Cached, MeshUvPrecision::Full>,
            &Sample.Instance);
  const reference::Surface Previous =
      reference::Triangle(Sample.Instance, MeshVertexSource::Cached, true, true, 3, 0.6f, 0.2f, 0.2f, 0.0f);
  EXPECT_VECTOR_EQ(H.OutVector(0, 0), Previous.Position, "factor 0");
  // Velocity is measured from the previous position to the interpolated one. At factor 0 the two
  // coincide, so the result is exactly zero and needs no tolerance.
  EXPECT_TRUE(H.OutVector(3, 0) == (Vector3{0.0f, 0.0f, 0.0f}));
  EXPECT_VECTOR_EQ(H.OutVector(0, 1), Plain.OutVector(0, 0), "factor 1 position");
  EXPECT_VECTOR_EQ(H.OutVector(3, 1), Plain.OutVector(3, 0), "factor 1 velocity");
}

// Only Velocity wanted: the position is still formed (into scratch), the
// velocity is right and no other register is touched.
TEST(TriangleSurface, OnlyVelocityWanted) {
  SampleMesh Sample;
  MemberHarness H(CaseCount);
  // Only bits 3 to 5 are set, the velocity slots. The other twelve outputs are still declared, so
  // the sentinel check below covers each of them.
  AddCoordinates(H, false).Outputs(15, 0b111000);
  H.Run(&GetTriangleData<MeshSpace::World, MeshForm::Current, MeshVertexSource::Skinned, MeshUvPrecision::Full>,
        &Sample.Instance);
  for (int32_t i = 0; i < CaseCount; ++i) {
    const Coordinate& C = Coordinates[i];
    const reference::Surface R = reference::Triangle(Sample.Instance, MeshVertexSource::Skinned, true, false,
                                                     C.Triangle, C.W[0], C.W[1], C.W[2], 1.0f);
    EXPECT_VECTOR_EQ(H.OutVector(3, i), R.Velocity, "instance " + std::to_string(i));
    // Compares bits, not floats, so that a register left alone is told apart from one that was
    // written with some ordinary value.
    for (int32_t Slot : {0, 1, 2, 6, 7, 8, 9, 10, 11, 12, 13, 14}) EXPECT_EQ(H.OutBits(Slot, i), OutputSentinel);
  }
}

TEST(TriangleSurface, FetchesOnlyWhatTheWantedGroupsNeed) {
  struct Case {
    const char* Name;
    uint32_t Wanted;
    // Each instance needs three corners. Velocity needs them in the current and in the previous
    // frame, hence 6; normal and tangent are built from the current corners alone, hence 3.
    int64_t SkinnedPositions;  // per instance
  };
  const Case Cases[] = {{"Nothing", 0, 0}, {"Position", 0b111, 3}, {"Velocity", 0b111000, 6},
                        {"Normal", 0b111 << 6, 3}, {"Tangent", 0b111u << 12, 3}};
  for (const Case& C : Cases) {
    SampleMesh Sample;
    // The counters are shared by all tests, so they are cleared after the sample mesh is built and
    // before the run. Otherwise reads from earlier cases would be added to this one.
    ResetMeshServiceCounters();
    MemberHarness H(4);
    H.Ints({0, 1, 2, 3}).Float(0.3f).Float(0.3f).Float(0.4f).Outputs(15, C.Wanted);
    H.Run(&GetTriangleData<MeshSpace::Local, MeshForm::Current, MeshVertexSource::Skinned, MeshUvPrecision::Half>,
          &Sample.Instance);
    EXPECT_EQ(H.Consumed, H.ExpectedCodes()) << C.Name;
    EXPECT_EQ(GetMeshServiceCounters().SkinnedPositions, 4 * C.SkinnedPositions) << C.Name;
    // With nothing wanted the member must stop before it looks up the corners, not merely skip the
    // position fetches.
    if (C.Wanted == 0) {
      EXPECT_EQ(GetMeshServiceCounters().IndexReads, 0) << C.Name;
    }
  }
}

TEST(TriangleSurface, NoInstancesConsumeEveryCodeAndTouchNothing) {
  SampleMesh Sample;
  ResetMeshServiceCounters();
  MemberHarness H(0);
  // The Interpolated form has five inputs, so five empty columns are given. The parameter list has
  // the same length for zero instances and must be read to its end.
  H.Ints({}).Floats({}).Floats({}).Floats({}).Floats({}).Outputs(15);
  H.Run(&GetTriangleData<MeshSpace::World, MeshForm::Interpolated, MeshVertexSource::Skinned, MeshUvPrecision::Full>,
        &Sample.Instance);
  EXPECT_EQ(H.Consumed, H.ExpectedCodes());
  EXPECT_EQ(GetMeshServiceCounters().SkinnedPositions, 0);
  // Element 0 already lies beyond the zero instances, so a loop that runs once before testing the
  // count would show up here.
  for (int32_t Slot = 0; Slot < 15; ++Slot) EXPECT_EQ(H.OutBits(Slot, 0), OutputSentinel);
}

// The default writers, and members that find nothing to read, write the
// values of the default table.
struct DefaultCase {
  const char* Name;
  MeshSamplingFunction Function;
  // World and Interpolated restate the template arguments of Function. They choose the inputs and
  // the expected values, so they must agree with the function in each row.
  bool World;
  bool Interpolated;
  int Setup;  // 0 LodDataReadable clear, 1 no mesh, 2 null record, 3 a level of two indices
};

class TriangleDefaults : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(TriangleDefaults, WriteTheDefaultTable) {
  const DefaultCase& C = GetParam();
  SampleMesh Sample;
  // A level with two vertices and two indices is accepted by AddLod but holds no whole triangle.
  // The member has to notice this from the index count before reading a third index.
  SampledMesh Short;
  const Vector3 Positions[] = {{1, 2, 3}, {4, 5, 6}};
  const int32_t Indices[] = {0, 1};
  MeshLodDescription Lod;
  Lod.Positions = Positions;
  Lod.Indices = Indices;
  ASSERT_EQ(Short.AddLod(Lod), MeshDataFault::None);
  MeshInstanceData& I = Sample.Instance;
  if (C.Setup == 0) I.LodDataReadable = 0;
  if (C.Setup == 1) I.Mesh = nullptr;
  if (C.Setup == 3) {
    I.Mesh = &Short;
    // The component has to go as well, since its own render data takes precedence over that of the
    // level, as ReadsTheComponentsRenderData shows.
    I.MeshComponentRef.Reset();
  }
  ResetMeshServiceCounters();
  MemberHarness H(3);
  H.Ints({0, 5, -3}).Floats({0.1f, 0.2f, 0.3f}).Float(0.5f).Float(0.5f);
  if (C.Interpolated) H.Floats({0.0f, 0.25f, 1.0f});
  H.Outputs(15);
  H.Run(C.Function, C.Setup == 2 ? nullptr : &I);
  EXPECT_EQ(H.Consumed, H.ExpectedCodes());
  EXPECT_EQ(GetMeshServiceCounters().IndexReads, 0);  // nothing past the index data
  const float Factors[3] = {0.0f, 0.25f, 1.0f};
  // The matrices sit in the instance record, so a null record leaves even the World form with zero
  // position and velocity. A missing mesh or a short level keeps the record, and its matrices
  // still apply.
  const bool HasMatrices = C.World && C.Setup != 2;
  // The default point is the mesh origin, which the matrices take to their translations: (10, -4,
  // 1) now and (9, -4, 0.5) in the previous frame.
  const Vector3 Current = HasMatrices ? Vector3{10, -4, 1} : Vector3{0, 0, 0};
  const Vector3 Previous = HasMatrices ? Vector3{9, -4, 0.5f} : Vector3{0, 0, 0};
  for (int32_t i = 0; i < 3; ++i) {
    Vector3 Position = Current;
    // At factor 0.25 the position is (9.25, -4, 0.625). It has moved (0.25, 0, 0.125) from the
    // previous one, which over a frame time of 0.5 gives the velocity (0.5, 0, 0.25).
    if (C.Interpolated && C.World) Position = Previous + (Current - Previous) * Factors[i];
    const Vector3 Velocity = HasMatrices ? (Position - Previous) * 2.0f : Vector3{0, 0, 0};
    EXPECT_VECTOR_EQ(H.OutVector(0, i), Position, C.Name);
    EXPECT_VECTOR_EQ(H.OutVector(3, i), Velocity, C.Name);
    // The three directions are constants in both spaces and do not pass through the matrix, unlike
    // the World defaults of the vertex members.
    EXPECT_TRUE(H.OutVector(6, i) == (Vector3{0, 0, 1})) << C.Name;
    EXPECT_TRUE(H.OutVector(9, i) == (Vector3{0, 1, 0})) << C.Name;
    EXPECT_TRUE(H.OutVector(12, i) == (Vector3{1, 0, 0})) << C.Name;
  }
}

// The first four rows call the default writers directly. The other four call ordinary members that
// find nothing to read, which holds their built-in fallback to the same table.
INSTANTIATE_TEST_SUITE_P(
    Writers, TriangleDefaults,
    ::testing::Values(
        DefaultCase{"WorldInterpolated", &GetTriangleDataDefaults<MeshSpace::World, MeshForm::Interpolated>, true,
                    true, 0},
        DefaultCase{"World", &GetTriangleDataDefaults<MeshSpace::World, MeshForm::Current>, true, false, 0},
        DefaultCase{"LocalInterpolated", &GetTriangleDataDefaults<MeshSpace::Local, MeshForm::Interpolated>, false,
                    true, 0},
        DefaultCase{"Local", &GetTriangleDataDefaults<MeshSpace::Local, MeshForm::Current>, false, false, 0},
        DefaultCase{"MemberWithoutMesh",
                    &GetTriangleData<MeshSpace::World, MeshForm::Current, MeshVertexSource::Skinned,
                                     MeshUvPrecision::Full>,
                    true, false, 1},
        DefaultCase{"MemberWithNullRecord",
                    &GetTriangleData<MeshSpace::World, MeshForm::Interpolated, MeshVertexSource::Reference,
                                     MeshUvPrecision::Half>,
                    true, true, 2},
        DefaultCase{"MemberOnALevelOfTwoIndices",
                    &GetTriangleData<MeshSpace::World, MeshForm::Interpolated, MeshVertexSource::Reference,
                                     MeshUvPrecision::Full>,
                    true, true, 3},
        DefaultCase{"LocalMemberOnALevelOfTwoIndices",
                    &GetTriangleData<MeshSpace::Local, MeshForm::Current, MeshVertexSource::Reference,
                                     MeshUvPrecision::Full>,
                    false, false, 3}),
    [](const ::testing::TestParamInfo<DefaultCase>& Info) { return Info.param.Name; });

TEST(TriangleSurface, EqualMatricesGiveAZeroDefaultVelocity) {
  SampleMesh Sample;
  Sample.Instance.LodDataReadable = 0;
  Sample.Instance.PreviousMatrix = Sample.Instance.CurrentMatrix;
  MemberHarness H(1);
  H.Int(0).Float(1).Float(0).Float(0).Outputs(15);
  H.Run(&GetTriangleDataDefaults<MeshSpace::World, MeshForm::Current>, &Sample.Instance);
  EXPECT_TRUE(H.OutVector(3, 0) == (Vector3{0, 0, 0}));
}

// A frame time of 0 (or not finite) gives zero velocities, never NaN or
// infinities; a matrix that maps the directions to zero gives zero
// directions, not NaN.
TEST(TriangleSurface, ZeroFrameTimeAndACollapsingMatrixStayFinite) {
  SampleMesh Sample;
  // Zero would divide by zero and -1 would reverse the motion; both, like the two values that are
  // not finite, must end in a velocity of zero.
  for (float DeltaTime : {0.0f, -1.0f, INFINITY, NAN}) {
    Sample.Instance.DeltaTime = DeltaTime;
    Sample.Instance.CurrentMatrix = TranslationMatrix(1, 2, 3);
    // Clears only the 3x3 part and keeps the translation, so every point lands on (1, 2, 3) and
    // every direction becomes zero. Normalising such a direction without a guard would divide by a
    // zero length.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) Sample.Instance.CurrentMatrix.M[r][c] = 0.0f;
    MemberHarness H(2);
    H.Ints({0, 3}).Float(0.3f).Float(0.3f).Float(0.4f).Floats({0.5f, 1.0f}).Outputs(15);
    H.Run(&GetTriangleData<MeshSpace::World, MeshForm::Interpolated, MeshVertexSource::Skinned,
                           MeshUvPrecision::Full>,
          &Sample.Instance);
    MemberHarness Plain(2);
    Plain.Ints({0, 3}).Float(0.3f).Float(0.3f).Float(0.4f).Outputs(15);
    Plain.Run(&GetTriangleData<MeshSpace::World, MeshForm::Current, MeshVertexSource::Cached, MeshUvPrecision::Full>,
              &Sample.Instance);
    for (int32_t i = 0; i < 2; ++i) {
      for (int32_t Slot = 0; Slot < 15; ++Slot) {
        EXPECT_TRUE(std::isfinite(H.OutFloat(Slot, i))) << DeltaTime << " slot " << Slot;
        EXPECT_TRUE(std::isfinite(Plain.OutFloat(Slot, i))) << DeltaTime << " slot " << Slot;
      }
      EXPECT_TRUE(H.OutVector(3, i) == (Vector3{0, 0, 0}));
      EXPECT_TRUE(Plain.OutVector(6, i) == (Vector3{0, 0, 0}));  // the normal maps to zero
    }
  }
}

// The component's own render data is what the members read.
TEST(TriangleSurface, ReadsTheComponentsRenderData) {
  SampleMesh Sample;
  const Vector3 Moved[] = {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}, {0, 0, 0}, {0, 0, 0}};
  // The replacement render data reuses the level's tangent frames, so only the positions tell the
  // two sources apart.
  const DynArray<Vector3>& Frames = Sample.Mesh.GetLod(0)->GetRenderData().GetTangentFrames();
  ASSERT_TRUE(Sample.Component->SetLodRenderData(0, Moved, {Frames.GetData(), size_t(Frames.GetCount())}));
  MemberHarness H(1);
  // All the weight is on corner 0 of triangle 0, so the output is the stored position of vertex 0
  // itself.
  H.Int(0).Float(1).Float(0).Float(0).Outputs(15, 0b111);
  H.Run(&GetTriangleData<MeshSpace::Local, MeshForm::Current, MeshVertexSource::Reference, MeshUvPrecision::Full>,
        &Sample.Instance);
  EXPECT_TRUE(H.OutVector(0, 0) == (Vector3{5, 5, 5}));
  // Without the component the level's own data is read.
  Sample.Instance.MeshComponentRef.Reset();
  // The same harness runs again over the same registers. The change from (5, 5, 5) to (0, 0, 0)
  // proves that the second run wrote its own result.
  H.Run(&GetTriangleData<MeshSpace::Local, MeshForm::Current, MeshVertexSource::Reference, MeshUvPrecision::Full>,
        &Sample.Instance);
  EXPECT_TRUE(H.OutVector(0, 0) == (Vector3{0, 0, 0}));
}

}  // namespace
