// Texture coordinates at both precisions, the zero writers, triangle
// corners and the -1 writer.
#include "effects/providers/mesh_sampling/uv_sampling.h"

#include <gtest/gtest.h>

#include "core/math/half_float.h"
#include "effects/providers/mesh_sampling/tests/mesh_sampling_test_support.h"
#include "effects/providers/mesh_sampling/tests/reference_sampling.h"

namespace {

// (u, v) of channel c of vertex k in the sample mesh: channel 0 as listed
// there, channel 1 (10 + k, 20 + k).
Vector3 StoredUv(int32_t Vertex, int32_t Channel) {
  static const float Channel0[5][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5f, 0.5f}, {0.25f, 2}};
  // Both channels hold values that a half float represents exactly, so one table serves both
  // precisions and the tests can compare without a tolerance. Callers pass numbers that are
  // already clamped; nothing is checked here.
  if (Channel == 1) return {10.0f + float(Vertex), 20.0f + float(Vertex), 0};
  return {Channel0[Vertex][0], Channel0[Vertex][1], 0};
}

// The parameter is true for full and false for half precision. It selects both the storage of the
// mesh and the member, which have to match.
class TextureCoordinates : public ::testing::TestWithParam<bool> {};

TEST_P(TextureCoordinates, TriangleUvClampsAndWeighsTheCorners) {
  const bool Full = GetParam();
  SampleMesh Sample(Full);
  struct Case {
    int32_t Triangle, Channel;
    float B[3];
    // What the member should end up reading once both numbers are clamped. The weights are not
    // touched by the clamping: triangle 9 with weights (0, 0, 1) reads the third corner of
    // triangle 3, vertex 4, and gives (0.25, 2).
    int32_t ReadTriangle, ReadChannel;
  };
  const Case Cases[] = {
      {0, 0, {1, 0, 0}, 0, 0},         // exactly the first corner
      {3, 1, {0.2f, 0.3f, 0.5f}, 3, 1},
      {-5, 0, {0, 1, 0}, 0, 0},        // below: triangle 0
      {9, 0, {0, 0, 1}, 3, 0},         // above: the last triangle
      {2, 7, {0.5f, 0.5f, 0}, 2, 1},   // channel beyond the last
      {2, -2, {0.5f, 0.5f, 0}, 2, 0},  // negative channel
  };
  std::vector<int32_t> T, C;
  std::vector<float> B[3];
  for (const Case& K : Cases) {
    T.push_back(K.Triangle);
    C.push_back(K.Channel);
    for (int k = 0; k < 3; ++k) B[k].push_back(K.B[k]);
  }
  MemberHarness H(int32_t(std::size(Cases)));
  // The channel comes after the weights, as the last input before the two outputs u and v.
  H.Ints(T).Floats(B[0]).Floats(B[1]).Floats(B[2]).Ints(C).Outputs(2);
  H.Run(Full ? &GetTriangleUV<MeshUvPrecision::Full> : &GetTriangleUV<MeshUvPrecision::Half>, &Sample.Instance);
  EXPECT_EQ(H.Consumed, H.ExpectedCodes());
  // The index list of the sample mesh. Triangle 1 names vertex 0 three times, and triangle 3 has
  // its corners out of ascending order, so a mix-up of corner and vertex numbers would show.
  const int32_t Corners[4][3] = {{0, 1, 2}, {0, 0, 0}, {1, 2, 3}, {3, 1, 4}};
  for (size_t i = 0; i < std::size(Cases); ++i) {
    const Case& K = Cases[i];
    const int32_t* V = Corners[K.ReadTriangle];
    const Vector3 A = StoredUv(V[0], K.ReadChannel), Bv = StoredUv(V[1], K.ReadChannel),
                  Cv = StoredUv(V[2], K.ReadChannel);
    // The grouping matters: float addition is not associative and the comparison is exact, so the
    // sum is formed as C + (B + A). For triangle 3, channel 1, the corners 3, 1 and 4 have u = 13,
    // 11 and 14, and 0.2 * 13 + 0.3 * 11 + 0.5 * 14 is about 12.9.
    EXPECT_EQ(H.OutFloat(0, int32_t(i)), K.B[2] * Cv.x + (K.B[1] * Bv.x + K.B[0] * A.x)) << i;
    EXPECT_EQ(H.OutFloat(1, int32_t(i)), K.B[2] * Cv.y + (K.B[1] * Bv.y + K.B[0] * A.y)) << i;
  }
}

TEST_P(TextureCoordinates, VertexUvClampsVertexAndChannel) {
  const bool Full = GetParam();
  SampleMesh Sample(Full);
  const std::vector<int32_t> Vertices = {0, 3, 5, 99, -1, 2};
  const std::vector<int32_t> Channels = {0, 1, 1, 0, 1, 4};
  // Vertices 5 and 99 fall back to the last vertex, 4, and -1 to vertex 0; channel 4 becomes
  // channel 1, the last of two. Vertex and channel are clamped independently of each other.
  const int32_t ReadVertex[] = {0, 3, 4, 4, 0, 2};
  const int32_t ReadChannel[] = {0, 1, 1, 0, 1, 1};
  MemberHarness H(int32_t(Vertices.size()));
  H.Ints(Vertices).Ints(Channels).Outputs(2);
  H.Run(Full ? &GetVertexUV<MeshUvPrecision::Full> : &GetVertexUV<MeshUvPrecision::Half>, &Sample.Instance);
  for (size_t i = 0; i < Vertices.size(); ++i) {
    const Vector3 Expected = StoredUv(ReadVertex[i], ReadChannel[i]);
    EXPECT_EQ(H.OutFloat(0, int32_t(i)), Expected.x) << i;
    EXPECT_EQ(H.OutFloat(1, int32_t(i)), Expected.y) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrecisions, TextureCoordinates, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Full" : "Half"; });

// A half infinity (and NaN) in the data reads as +-65504; a level with no
// channel reads (0, 0) instead of wrapping below channel 0.
TEST(TextureCoordinates, HalfInfinityAndALevelWithoutChannels) {
  SampledMesh Mesh;
  const Vector3 Positions[3] = {};
  const int32_t Indices[] = {0, 1, 2};
  // One channel with two halves per vertex, so vertex i reads elements 2i and 2i + 1. Vertex 0
  // gets the two infinities, vertex 1 starts with the NaN and vertex 2 ends with 0x0001.
  const uint16_t Halves[] = {0x7C00, 0xFC00, 0x7E00, 0x3C00, 0x3800, 0x0001};
  MeshLodDescription Lod;
  Lod.Positions = Positions;
  Lod.Indices = Indices;
  // The description takes raw bytes for either precision; FullPrecisionUvs tells how they are to
  // be read, so it must be set to match the element type.
  Lod.TextureCoordinates = {reinterpret_cast<const uint8_t*>(Halves), sizeof(Halves)};
  Lod.TextureCoordinateChannels = 1;
  Lod.FullPrecisionUvs = false;
  ASSERT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
  MeshLodDescription Bare;
  Bare.Positions = Positions;
  Bare.Indices = Indices;
  ASSERT_EQ(Mesh.AddLod(Bare), MeshDataFault::None);
  // Neither matrices nor a component are set, as texture coordinates depend on the level data
  // alone.
  MeshInstanceData Instance;
  Instance.Mesh = &Mesh;
  Instance.LodDataReadable = 1;
  MemberHarness H(3);
  H.Ints({0, 1, 2}).Int(0).Outputs(2);
  H.Run(&GetVertexUV<MeshUvPrecision::Half>, &Instance);
  EXPECT_EQ(H.OutFloat(0, 0), 65504.0f);
  EXPECT_EQ(H.OutFloat(1, 0), -65504.0f);
  EXPECT_EQ(H.OutFloat(0, 1), 65504.0f);  // a NaN
  EXPECT_EQ(H.OutFloat(0, 2), 0.5f);
  EXPECT_EQ(H.OutFloat(1, 2), HalfToFloat(0x0001));
  Instance.LodIndex = 1;
  // Both precisions run on the second level, which was added without coordinates. Channel 0 is as
  // invalid there as -1, because the last valid channel would be number -1.
  for (MeshSamplingFunction F : {&GetVertexUV<MeshUvPrecision::Half>, &GetVertexUV<MeshUvPrecision::Full>}) {
    MemberHarness Empty(2);
    Empty.Ints({0, 2}).Ints({0, -1}).Outputs(2);
    Empty.Run(F, &Instance);
    for (int32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(Empty.OutFloat(0, i), 0.0f);
      EXPECT_EQ(Empty.OutFloat(1, i), 0.0f);
    }
  }
  MemberHarness Triangle(1);
  Triangle.Int(0).Float(0.2f).Float(0.3f).Float(0.5f).Int(3).Outputs(2);
  Triangle.Run(&GetTriangleUV<MeshUvPrecision::Full>, &Instance);
  EXPECT_EQ(Triangle.OutFloat(0, 0), 0.0f);
}

TEST(TriangleCorners, ClampedTriangleAndWriters) {
  SampleMesh Sample;
  MemberHarness H(4);
  H.Ints({0, 3, -2, 4}).Outputs(3);
  H.Run(&GetTriangleVertexIndices, &Sample.Instance);
  // Triangles -2 and 4 are clamped to 0 and 3, and the corners come in stored order, so triangle 3
  // gives 3, 1, 4 and not a sorted list.
  const int32_t Expected[4][3] = {{0, 1, 2}, {3, 1, 4}, {0, 1, 2}, {3, 1, 4}};
  for (int32_t i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(H.OutInt(k, i), Expected[i][k]) << i << " corner " << k;

  // Unreadable level data: -1 three times from the writer and from the
  // member; (0, 0) from the texture-coordinate writers.
  Sample.Instance.LodDataReadable = 0;
  // The writer is called directly, while the member has to find the cleared flag itself. A result
  // of -1 cannot be mistaken for a vertex, since vertex numbers start at 0.
  for (MeshSamplingFunction F : {&GetTriangleVertexIndicesInvalid, &GetTriangleVertexIndices}) {
    MemberHarness W(2);
    W.Ints({0, 1}).Outputs(3);
    W.Run(F, &Sample.Instance);
    EXPECT_EQ(W.Consumed, W.ExpectedCodes());
    for (int32_t i = 0; i < 2; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(W.OutInt(k, i), -1);
  }
  // The zero writers take the same inputs as the members they stand in for and must read all of
  // them, although none affects the result.
  MemberHarness TriangleZero(2), VertexZero(2);
  TriangleZero.Ints({0, 1}).Float(1).Float(0).Float(0).Int(0).Outputs(2);
  TriangleZero.Run(&GetTriangleUVZero, &Sample.Instance);
  VertexZero.Ints({0, 1}).Int(0).Outputs(2);
  VertexZero.Run(&GetVertexUVZero, &Sample.Instance);
  for (int32_t i = 0; i < 2; ++i) {
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(TriangleZero.OutFloat(k, i), 0.0f);
      EXPECT_EQ(VertexZero.OutFloat(k, i), 0.0f);
    }
  }
  EXPECT_EQ(TriangleZero.Consumed, TriangleZero.ExpectedCodes());
  EXPECT_EQ(VertexZero.Consumed, VertexZero.ExpectedCodes());
}

}  // namespace
