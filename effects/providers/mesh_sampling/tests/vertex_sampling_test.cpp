// The vertex surface members against their scalar reference, the vertex
// defaults and the fetch rules.
#include "effects/providers/mesh_sampling/vertex_sampling.h"

#include <gtest/gtest.h>

#include <string>

#include "effects/providers/mesh_sampling/tests/mesh_sampling_test_support.h"
#include "effects/providers/mesh_sampling/tests/reference_sampling.h"

namespace {

// One row per instantiation: the function to run and the same choices as values for the reference.
// There is no form or precision here, because the vertex members are not instantiated over either.
struct VertexMember {
  const char* Name;
  MeshSamplingFunction Function;
  MeshSpace Space;
  MeshVertexSource Source;
};

// Function, name and fields come from the same two tokens; VERTEX_MEMBER(Local, Cached) is named
// "LocalCached".
#define VERTEX_MEMBER(SPACE, SOURCE)                                                                  \
  VertexMember {                                                                                      \
    #SPACE #SOURCE, &GetVertexData<MeshSpace::SPACE, MeshVertexSource::SOURCE>, MeshSpace::SPACE, \
        MeshVertexSource::SOURCE                                                                      \
  }

const VertexMember AllVertexMembers[] = {VERTEX_MEMBER(World, Reference), VERTEX_MEMBER(World, Skinned),
                                   VERTEX_MEMBER(World, Cached),    VERTEX_MEMBER(Local, Reference),
                                   VERTEX_MEMBER(Local, Skinned),   VERTEX_MEMBER(Local, Cached)};

// Ordinary vertices, the vertex count and beyond (the last vertex), and
// negative numbers (vertex 0).
const std::vector<int32_t> Vertices = {0, 1, 2, 3, 4, 5, 1000, -1, INT32_MIN};

class VertexMembers : public ::testing::TestWithParam<VertexMember> {};

TEST_P(VertexMembers, MatchTheScalarReference) {
  const VertexMember& M = GetParam();
  SampleMesh Sample;
  MemberHarness H(int32_t(Vertices.size()));
  H.Ints(Vertices).Outputs(15);
  H.Run(M.Function, &Sample.Instance);
  EXPECT_EQ(H.Consumed, H.ExpectedCodes());
  for (size_t i = 0; i < Vertices.size(); ++i) {
    // The reference gets the vertex number unclamped, so 1000 and INT32_MIN test its own clamping
    // against that of the member.
    const reference::Surface R =
        reference::Vertex(Sample.Instance, M.Source, M.Space == MeshSpace::World, Vertices[i]);
    const std::string At = std::string(M.Name) + " vertex " + std::to_string(Vertices[i]);
    EXPECT_VECTOR_EQ(H.OutVector(0, int32_t(i)), R.Position, At + " position");
    EXPECT_VECTOR_EQ(H.OutVector(3, int32_t(i)), R.Velocity, At + " velocity");
    EXPECT_VECTOR_EQ(H.OutVector(6, int32_t(i)), R.Normal, At + " normal");
    EXPECT_VECTOR_EQ(H.OutVector(9, int32_t(i)), R.Binormal, At + " binormal");
    EXPECT_VECTOR_EQ(H.OutVector(12, int32_t(i)), R.Tangent, At + " tangent");
  }
}

INSTANTIATE_TEST_SUITE_P(AllSix, VertexMembers, ::testing::ValuesIn(AllVertexMembers),
                         [](const ::testing::TestParamInfo<VertexMember>& Info) { return Info.param.Name; });

TEST(VertexSurface, MeshMembersWriteTheFrameAsDeliveredAndOnlyNormaliseTheBinormal) {
  SampleMesh Sample;
  MemberHarness H(2);
  H.Ints({0, 3}).Outputs(15);
  H.Run(&GetVertexData<MeshSpace::Local, MeshVertexSource::Reference>, &Sample.Instance);
  // Vertex 0: tangent x normal = (0, -1, 0), already unit: written as is.
  EXPECT_TRUE(H.OutVector(9, 0) == (Vector3{0, -1, 0}));
  // Vertex 3: (2, 0, 0) and (0, 0, 3) as stored; the binormal is unit.
  EXPECT_TRUE(H.OutVector(12, 1) == (Vector3{2, 0, 0}));
  EXPECT_TRUE(H.OutVector(6, 1) == (Vector3{0, 0, 3}));
  // The raw cross product (2, 0, 0) x (0, 0, 3) is (0, -6, 0), six times too long. It is the one
  // vector normalised here, hence the tolerance.
  EXPECT_NEAR(H.OutVector(9, 1).y, -1.0f, 1e-6f);
  // Stored positions do not move in mesh space.
  EXPECT_TRUE(H.OutVector(3, 1) == (Vector3{0, 0, 0}));
}

TEST(VertexSurface, ReferenceVelocityInWorldSpaceIsTheMatricesMotion) {
  SampleMesh Sample;
  MemberHarness H(1);
  H.Int(3).Outputs(15, 0b111000);
  H.Run(&GetVertexData<MeshSpace::World, MeshVertexSource::Reference>, &Sample.Instance);
  // The stored position of vertex 3. It is the same in both frames, so the whole velocity comes
  // from sending it through the two matrices; the factor 2 is one over the frame time of 0.5.
  const Vector3 P{2, 2, 1};
  const Vector3 Expected = (reference::Point(P, Sample.Instance.CurrentMatrix) -
                            reference::Point(P, Sample.Instance.PreviousMatrix)) * 2.0f;
  EXPECT_VECTOR_EQ(H.OutVector(3, 0), Expected, "velocity");
}

// The skinned frame follows the previous frame's bones, the position the
// current frame's: vertex 2 hangs on bone 1, which turns by 90 degrees now
// and only moves last frame.
TEST(VertexSurface, SkinnedFrameFollowsThePreviousBonesAndPositionTheCurrentOnes) {
  SampleMesh Sample;
  MemberHarness H(1);
  H.Int(2).Outputs(15);
  H.Run(&GetVertexData<MeshSpace::Local, MeshVertexSource::Skinned>, &Sample.Instance);
  // Had the tangent followed the current bones, the turn by 90 degrees would have made it (-1, 0,
  // 0), as it does to the position below.
  EXPECT_VECTOR_EQ(H.OutVector(12, 0), (Vector3{0, 1, 0}), "tangent unturned");  // stored (0, 1, 0)
  const Vector3 Position = H.OutVector(0, 0);  // (0, 1, 0) turned: (-1, 0, 0), then + (0, 2, 0)
  EXPECT_NEAR(Position.x, -1.0f, 1e-6f);
  EXPECT_NEAR(Position.y, 2.0f, 1e-6f);
}

TEST(VertexSurface, OnlyBinormalWantedFetchesTheFrameOnceAndWritesOnlyItsSlots) {
  SampleMesh Sample;
  for (bool World : {false, true}) {
    ResetMeshServiceCounters();
    const std::vector<int32_t> Picked = {0, 3, 4};
    MemberHarness H(3);
    // Bits 9 to 11 ask for the binormal alone. Tangent and normal are needed to form it but must
    // stay in scratch space, which the sentinel check below confirms.
    H.Ints(Picked).Outputs(15, 0b111u << 9);
    H.Run(World ? &GetVertexData<MeshSpace::World, MeshVertexSource::Skinned>
                : &GetVertexData<MeshSpace::Local, MeshVertexSource::Skinned>,
          &Sample.Instance);
    // One fetch per instance delivers tangent and normal together; a second fetch for the normal
    // would make this 6.
    EXPECT_EQ(GetMeshServiceCounters().SkinnedTangents, 3);
    EXPECT_EQ(GetMeshServiceCounters().SkinnedPositions, 0);
    for (int32_t i = 0; i < 3; ++i) {
      const reference::Surface R = reference::Vertex(Sample.Instance, MeshVertexSource::Skinned, World, Picked[size_t(i)]);
      EXPECT_VECTOR_EQ(H.OutVector(9, i), R.Binormal, "binormal");
      for (int32_t Slot : {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14}) EXPECT_EQ(H.OutBits(Slot, i), OutputSentinel);
    }
  }
}

TEST(VertexSurface, FetchesOnlyWhatIsWanted) {
  struct Case {
    const char* Name;
    uint32_t Wanted;
    // Velocity needs the current and the previous position, hence 2. With everything wanted it is
    // still 2 and not 3, as position and velocity share the current one, and a single tangent
    // fetch serves all three directions.
    int64_t Positions, Tangents;  // per instance
  };
  const Case Cases[] = {{"Nothing", 0, 0, 0},
                        {"Position", 0b111, 1, 0},
                        {"Velocity", 0b111000, 2, 0},
                        {"Normal", 0b111 << 6, 0, 1},
                        {"All", ~0u, 2, 1}};
  for (const Case& C : Cases) {
    SampleMesh Sample;
    // Clearing after the mesh is built keeps each case free of counts left by the one before it.
    ResetMeshServiceCounters();
    MemberHarness H(5);
    H.Ints({0, 1, 2, 3, 4}).Outputs(15, C.Wanted);
    H.Run(&GetVertexData<MeshSpace::World, MeshVertexSource::Skinned>, &Sample.Instance);
    EXPECT_EQ(H.Consumed, H.ExpectedCodes()) << C.Name;
    EXPECT_EQ(GetMeshServiceCounters().SkinnedPositions, 5 * C.Positions) << C.Name;
    EXPECT_EQ(GetMeshServiceCounters().SkinnedTangents, 5 * C.Tangents) << C.Name;
  }
  SampleMesh Sample;
  ResetMeshServiceCounters();
  MemberHarness None(0);
  None.Ints({}).Outputs(15);
  None.Run(&GetVertexData<MeshSpace::Local, MeshVertexSource::Reference>, &Sample.Instance);
  EXPECT_EQ(None.Consumed, None.ExpectedCodes());
  // The Reference source reads through the mesh services and not the skinned ones, so these are
  // the counters that must stay at zero.
  EXPECT_EQ(GetMeshServiceCounters().MeshPositions + GetMeshServiceCounters().MeshTangents, 0);
}

// A level without tangent frames: the services fill nothing, the fallback
// vector serves as tangent and normal, and their cross product is zero, so
// the binormal falls back as well.
TEST(VertexSurface, AServiceThatFillsNothingLeavesTheFallbackVector) {
  // The second argument leaves the tangent frames out of the sample mesh.
  SampleMesh Sample(true, false);
  MemberHarness H(1);
  H.Int(1).Outputs(15);
  H.Run(&GetVertexData<MeshSpace::Local, MeshVertexSource::Reference>, &Sample.Instance);
  EXPECT_TRUE(H.OutVector(12, 0) == TriangleFrameFallbackVector);
  EXPECT_TRUE(H.OutVector(6, 0) == TriangleFrameFallbackVector);
  EXPECT_TRUE(H.OutVector(9, 0) == TriangleFrameFallbackVector);
}

TEST(VertexSurface, DefaultWriters) {
  SampleMesh Sample;
  Sample.Instance.LodDataReadable = 0;
  MemberHarness Local(2);
  Local.Ints({0, 7}).Outputs(15);
  Local.Run(&GetVertexDataDefaults<MeshSpace::Local>, &Sample.Instance);
  for (int32_t i = 0; i < 2; ++i) {
    // The default position in mesh space is the fallback vector, not the origin that the triangle
    // defaults use.
    EXPECT_TRUE(Local.OutVector(0, i) == TriangleFrameFallbackVector);
    EXPECT_TRUE(Local.OutVector(3, i) == (Vector3{0, 0, 0}));
    EXPECT_TRUE(Local.OutVector(6, i) == (Vector3{0, 0, 1}));
    // Follows from tangent x normal: (1, 0, 0) x (0, 0, 1) is (0, -1, 0).
    EXPECT_TRUE(Local.OutVector(9, i) == (Vector3{0, -1, 0}));  // not (0, 1, 0)
    EXPECT_TRUE(Local.OutVector(12, i) == (Vector3{1, 0, 0}));
  }
  // World: the binormal is the same with and without the tangent wanted.
  const Matrix44& M = Sample.Instance.CurrentMatrix;
  MemberHarness World(1), BinormalOnly(1);
  World.Int(0).Outputs(15);
  World.Run(&GetVertexDataDefaults<MeshSpace::World>, &Sample.Instance);
  BinormalOnly.Int(0).Outputs(15, 0b111u << 9);
  BinormalOnly.Run(&GetVertexDataDefaults<MeshSpace::World>, &Sample.Instance);
  // The fourth component is 0, so the matrix turns and scales the direction without adding its
  // translation.
  const Vector3 Tangent = reference::Plain(reference::Row(1, 0, 0, 0, M));
  EXPECT_VECTOR_EQ(World.OutVector(12, 0), Tangent, "tangent");
  EXPECT_VECTOR_EQ(World.OutVector(6, 0), reference::Plain(reference::Row(0, 0, 1, 0, M)), "normal");
  // This is the transformed tangent crossed with the fixed (0, 0, 1), then normalised: (x, y, z) x
  // (0, 0, 1) is (y, -x, 0). The transformed normal plays no part in it.
  EXPECT_VECTOR_EQ(World.OutVector(9, 0), reference::Safe(Vector3{Tangent.y, -Tangent.x, 0}), "binormal");
  // The binormal depends on the tangent, so the tangent has to be computed even when its own slots
  // are not wanted. The comparison is exact because both runs must take the same path.
  EXPECT_TRUE(World.OutVector(9, 0) == BinormalOnly.OutVector(9, 0));
  const Vector3 O = TriangleFrameFallbackVector;
  EXPECT_VECTOR_EQ(World.OutVector(0, 0), reference::Point(O, M), "position");
  EXPECT_VECTOR_EQ(World.OutVector(3, 0),
                   (reference::Point(O, M) - reference::Point(O, Sample.Instance.PreviousMatrix)) * 2.0f,
                   "velocity");
  // A member that finds no mesh writes the same.
  Sample.Instance.LodDataReadable = 1;
  // The readable flag is set again just above, so the missing mesh alone sends the member to its
  // defaults.
  Sample.Instance.Mesh = nullptr;
  MemberHarness Member(1);
  Member.Int(0).Outputs(15);
  Member.Run(&GetVertexData<MeshSpace::World, MeshVertexSource::Cached>, &Sample.Instance);
  // Compares bit patterns, so even a zero of the other sign would count as a difference between
  // the member and the writer.
  for (int32_t Slot = 0; Slot < 15; ++Slot) EXPECT_EQ(Member.OutBits(Slot, 0), World.OutBits(Slot, 0)) << Slot;
}

}  // namespace
