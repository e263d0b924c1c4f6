// The host mesh model: levels refused when inconsistent, linear-blend
// skinning, the component's render data, pose caches and regions.
#include "host/world/sampled_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/math/half_float.h"
#include "core/math/matrix_math.h"
#include "host/objects/enum_object.h"
#include "host/testing/reflection_testing.h"
#include "host/testing/text_testing.h"

namespace {

// Writes the offset into row 3, which is where this matrix layout keeps its translation. A point
// is therefore a row vector multiplied from the left, and the bone cases below read M[3][1] back
// as the y offset.
Matrix44 Moved(float X, float Y, float Z) {
  Matrix44 M = DefaultMatrix;
  M.M[3][0] = X;
  M.M[3][1] = Y;
  M.M[3][2] = Z;
  return M;
}

// A consistent level of three vertices and one triangle, for the cases to
// break one thing at a time.
struct LevelArrays {
  std::vector<int32_t> Indices = {0, 1, 2};
  std::vector<Vector3> Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // Two vectors per vertex, tangent at 2v and normal at 2v + 1, so three vertices need six. Vertex
  // 1 owns entries 2 and 3.
  std::vector<Vector3> Frames = std::vector<Vector3>(6, Vector3{1, 0, 0});
  std::vector<MeshVertexInfluence> Influences = std::vector<MeshVertexInfluence>(3);
  // Raw bytes: three vertices, two channels, and 8 bytes for a pair of floats, 48 in all. With
  // half precision a pair takes 4 bytes and the same level needs 24.
  std::vector<uint8_t> Uvs = std::vector<uint8_t>(3 * 2 * 8);
  std::vector<uint32_t> Colors = {1, 2, 3};
  // First index 0 and one triangle, which uses up the three indices exactly. Moving the start to 1
  // would need index 3, one past the end.
  std::vector<MeshRenderSection> Sections = {{0, 1}};
  uint32_t Channels = 2;
  // States the precision of Uvs without converting them. Changing it alone makes the byte count
  // disagree with the level, which is one of the refused cases.
  bool Full = true;

  // Builds a new description from the arrays as they stand at the call, so a case has to change
  // them before calling this.
  MeshLodDescription Describe() const {
    MeshLodDescription D;
    D.Indices = Indices;
    D.Positions = Positions;
    D.TangentFrames = Frames;
    D.Influences = Influences;
    D.TextureCoordinates = Uvs;
    D.TextureCoordinateChannels = Channels;
    D.FullPrecisionUvs = Full;
    D.Colors = Colors;
    D.Sections = Sections;
    return D;
  }
};

TEST(SampledMesh, RefusesInconsistentLevels) {
  struct Case {
    const char* Name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // gets the level to damage as its argument.
    void (*Break)(LevelArrays&);
    MeshDataFault Expected;
  };
  // Each row changes one aspect of a valid level and names the fault it must give. The rows
  // expecting None mark the edges of the rules: colours and texture coordinates may be missing
  // altogether, but colours that are present must match the vertex count.
  const Case Cases[] = {
      {"Consistent", [](LevelArrays&) {}, MeshDataFault::None},
      {"IndexAtTheVertexCount", [](LevelArrays& L) { L.Indices[2] = 3; }, MeshDataFault::IndexOutOfRange},
      {"NegativeIndex", [](LevelArrays& L) { L.Indices[0] = -1; }, MeshDataFault::IndexOutOfRange},
      {"UvsOneElementShort", [](LevelArrays& L) { L.Uvs.resize(L.Uvs.size() - 8); },
       MeshDataFault::TextureCoordinateSize},
      {"UvsOfTheOtherPrecision", [](LevelArrays& L) { L.Full = false; }, MeshDataFault::TextureCoordinateSize},
      {"HalfUvsSized", [](LevelArrays& L) { L.Full = false; L.Uvs.resize(3 * 2 * 4); }, MeshDataFault::None},
      {"NoChannelsNoUvs", [](LevelArrays& L) { L.Channels = 0; L.Uvs.clear(); }, MeshDataFault::None},
      {"ColorsShort", [](LevelArrays& L) { L.Colors.pop_back(); }, MeshDataFault::ColorCount},
      {"NoColors", [](LevelArrays& L) { L.Colors.clear(); }, MeshDataFault::None},
      {"FramesShort", [](LevelArrays& L) { L.Frames.pop_back(); }, MeshDataFault::TangentFrameCount},
      {"InfluencesLong", [](LevelArrays& L) { L.Influences.emplace_back(); }, MeshDataFault::InfluenceCount},
      {"SectionPastTheIndices", [](LevelArrays& L) { L.Sections[0] = {1, 1}; }, MeshDataFault::SectionOutOfRange},
  };
  for (const Case& C : Cases) {
    // Both the arrays and the mesh are new for each row, so damage from one case cannot reach the
    // next and the level count starts at zero.
    LevelArrays L;
    C.Break(L);
    SampledMesh Mesh;
    EXPECT_EQ(Mesh.AddLod(L.Describe()), C.Expected) << C.Name;
    // A refused level must not be stored even in part, so the count stays 0 unless the result was
    // None.
    EXPECT_EQ(Mesh.GetLodCount(), C.Expected == MeshDataFault::None ? 1 : 0) << C.Name;
  }
}

TEST(SampledMesh, LevelKeepsItsDataAndADefaultSection) {
  LevelArrays L;
  // With no sections given, the level makes one over its whole index list: 3 indices give the
  // single triangle checked at the end.
  L.Sections.clear();
  SampledMesh Mesh;
  MeshLodInfo Info;
  Info.AreaWeightedSampling = true;
  ASSERT_EQ(Mesh.AddLod(L.Describe(), Info), MeshDataFault::None);
  // The minimum is kept as given although the mesh has just level 0, and it does not hide that
  // level from GetLod.
  Mesh.SetMinimumLod(1);
  const MeshLodResource* Lod = Mesh.GetLod(0);
  ASSERT_NE(Lod, nullptr);
  // Level numbers past either end give null instead of being clamped to a neighbouring level.
  EXPECT_EQ(Mesh.GetLod(1), nullptr);
  EXPECT_EQ(Mesh.GetLod(-1), nullptr);
  EXPECT_TRUE(Mesh.GetLodInfo(0)->AreaWeightedSampling);
  EXPECT_EQ(Mesh.GetRenderData().MinimumLod, 1);
  EXPECT_EQ(Lod->GetVertexCount(), 3);
  EXPECT_EQ(Lod->GetColorCount(), 3);
  EXPECT_EQ(Lod->GetIndexSource().GetIndexCount(), 3);
  EXPECT_EQ(Lod->GetIndexSource().GetIndex(2), 2);
  ASSERT_EQ(Lod->GetSectionCount(), 1);
  EXPECT_EQ(Lod->GetSections()[0].TriangleCount, 1u);
}

// Each section gets a sampler over its own triangles, weighted by area: a
// triangle of no area is never picked.
TEST(SampledMesh, SectionsGetAreaWeightedTriangleSamplers) {
  const std::vector<Vector3> Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 0, 0}, {0, 3, 0}, {2, 0, 0}};
  // Section 0: areas 0.5 and 4.5; section 1: one degenerate triangle.
  const std::vector<int32_t> Indices = {0, 1, 2, 0, 3, 4, 0, 1, 5};
  // A section is given as first index, then triangle count. The second starts at index 6, so it
  // holds just the third triangle, whose points (0,0,0), (1,0,0) and (2,0,0) lie on one line.
  const std::vector<MeshRenderSection> Sections = {{0u, 2u, 0}, {6u, 1u, 0}};
  MeshLodDescription Lod;
  Lod.Indices = Indices;
  Lod.Positions = Positions;
  Lod.Sections = Sections;
  StaticMesh Mesh;
  ASSERT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
  // The outer array has one sampler per section, and the entries inside a sampler count triangles
  // from the start of that section.
  const DynArray<AliasSampler>& Samplers = Mesh.GetLod(0)->GetSectionTriangleSamplers();
  ASSERT_EQ(Samplers.GetCount(), 2);
  ASSERT_EQ(Samplers[0].GetCount(), 2);
  // The small triangle's chance: its column keeps it with its probability.
  const float P0 = Samplers[0].GetProbabilities()[0];
  const float P1 = Samplers[0].GetProbabilities()[1];
  // Adds up the ways to draw entry 0 from two equally likely columns. Column 0 yields it when
  // kept, or for certain if its alias is itself; column 1 yields it only through its alias. The
  // areas call for 0.5 / (0.5 + 4.5) = 0.1, and a table with P0 = 0.2, alias 1 and P1 = 1 gives
  // 0.5 * 0.2 = 0.1.
  const float SmallChance = 0.5f * (Samplers[0].GetAliases()[0] == 0 ? 1.0f : P0) +
                            0.5f * (Samplers[0].GetAliases()[1] == 0 ? 1.0f - P1 : 0.0f);
  EXPECT_NEAR(SmallChance, 0.1f, 1e-5f);
  // A section whose total area is zero has no weights to share out, so its sampler stays empty
  // instead of holding entries that would pick the degenerate triangle.
  EXPECT_TRUE(Samplers[1].IsEmpty());
}

// The chance of entry E of Table (each column equally likely, kept with
// its probability, else its alias).
float AliasChance(const AliasSampler& Table, int32_t E) {
  // Checking the resulting chance, not the raw columns, leaves the table builder free to pair
  // entries in any order. An empty table skips the loop and gives 0.
  float Chance = 0.0f;
  const int32_t N = Table.GetCount();
  for (int32_t c = 0; c < N; ++c) {
    const float P = Table.GetProbabilities()[c];
    // A column can add to the sum twice. When its alias is its own entry, P / N and (1 - P) / N
    // together make the full 1 / N.
    if (c == E) Chance += P / float(N);
    if (Table.GetAliases()[c] == E) Chance += (1.0f - P) / float(N);
  }
  return Chance;
}

TEST(SampledMesh, LevelsAndRegionsGetAreaTablesWhenAsked) {
  const std::vector<Vector3> Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 0, 0}, {0, 3, 0}, {2, 0, 0}};
  // Areas 0.5, 4.5 and 0 (degenerate).
  const std::vector<int32_t> Indices = {0, 1, 2, 0, 3, 4, 0, 1, 5};
  MeshLodDescription Lod;
  Lod.Indices = Indices;
  Lod.Positions = Positions;
  SampledMesh Mesh;
  MeshLodInfo Weighted;
  // The table over a whole level is built on request. The second level below is added with default
  // settings and must end up without one.
  Weighted.AreaWeightedSampling = true;
  ASSERT_EQ(Mesh.AddLod(Lod, Weighted), MeshDataFault::None);
  ASSERT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
  // The argument is the position of a triangle's first index, not a triangle number: 3 means
  // indices 3, 4 and 5, the second triangle. Position 7 would need index 9 of a list that ends at
  // 8, so it gives zero.
  EXPECT_FLOAT_EQ(Mesh.GetLod(0)->GetTriangleArea(3), 4.5f);
  EXPECT_EQ(Mesh.GetLod(0)->GetTriangleArea(7), 0.0f) << "no whole triangle there";
  EXPECT_EQ(Mesh.GetLod(0)->GetTriangleArea(-3), 0.0f);
  const AliasSampler& Level = Mesh.GetLod(0)->GetTriangleAreaSampler();
  ASSERT_EQ(Level.GetCount(), 3);
  // The total area is 5, so the three chances are 0.5 / 5, 4.5 / 5 and 0 / 5.
  EXPECT_NEAR(AliasChance(Level, 0), 0.1f, 1e-5f);
  EXPECT_NEAR(AliasChance(Level, 1), 0.9f, 1e-5f);
  EXPECT_NEAR(AliasChance(Level, 2), 0.0f, 1e-6f);
  EXPECT_TRUE(Mesh.GetLod(1)->GetTriangleAreaSampler().IsEmpty()) << "a level that does not ask has none";
  // Regions: entries are positions in the region's triangle list.
  const int32_t Triangles[] = {6, 3}, Degenerate[] = {6}, Vertices[] = {0};
  // Region triangles are also named by first index and keep the order given. Entry 0 of this
  // region is the degenerate triangle at 6 and entry 1 the large one at 3, so the table's numbers
  // are not triangle numbers of the level.
  ASSERT_EQ(Mesh.AddRegion({InternedName(u"W"), 0, true}, Triangles, Vertices), MeshDataFault::None);
  ASSERT_EQ(Mesh.AddRegion({InternedName(u"P"), 0, false}, Triangles, Vertices), MeshDataFault::None);
  ASSERT_EQ(Mesh.AddRegion({InternedName(u"D"), 0, true}, Degenerate, Vertices), MeshDataFault::None);
  const AliasSampler& Region = Mesh.GetRegion(0).AreaTable;
  ASSERT_EQ(Region.GetCount(), 2);
  EXPECT_NEAR(AliasChance(Region, 1), 1.0f, 1e-6f) << "only the second entry has an area";
  // An entry of zero weight is where a careless build would divide by zero or leave an alias
  // unset. Every column is checked, since a draw may land on any of them.
  for (int32_t c = 0; c < Region.GetCount(); ++c) {
    EXPECT_TRUE(std::isfinite(Region.GetProbabilities()[c]));
    EXPECT_LT(Region.GetAliases()[c], Region.GetCount());
    EXPECT_GE(Region.GetAliases()[c], 0);
  }
  EXPECT_TRUE(Mesh.GetRegion(1).AreaTable.IsEmpty()) << "a region that is not area-weighted";
  EXPECT_TRUE(Mesh.GetRegion(2).AreaTable.IsEmpty()) << "a region without area has nothing to pick";
}

TEST(SampledMesh, PacksTextureCoordinatesInEitherPrecision) {
  // Two coordinate pairs. The value 70000 is chosen because it lies beyond the half range, whose
  // largest finite number is 65504.
  const float Uvs[] = {0.5f, 70000.0f, 1.0f, -2.0f};
  const DynArray<uint8_t> Half = PackMeshTextureCoordinates(Uvs, false);
  ASSERT_EQ(Half.GetCount(), 8);
  uint16_t Halves[4];
  // Copied out because the packed data is an array of bytes, which should not be read through a
  // pointer to a wider type.
  std::memcpy(Halves, Half.GetData(), 8);
  // 0x3800 is exactly 0.5 as a half.
  EXPECT_EQ(Halves[0], 0x3800);
  // 0x7BFF is the largest finite half. The value was clamped to it, as infinity would read 0x7C00.
  EXPECT_EQ(Halves[1], 0x7BFF);
  EXPECT_EQ(HalfToFloat(Halves[3]), -2.0f);
  const DynArray<uint8_t> Full = PackMeshTextureCoordinates(Uvs, true);
  ASSERT_EQ(Full.GetCount(), 16);
  float Back[4];
  std::memcpy(Back, Full.GetData(), 16);
  // Full precision stores the float unchanged, so the clamp belongs to the half path alone.
  EXPECT_EQ(Back[1], 70000.0f);
}

TEST(MeshSkinning, BlendsTheInfluencingBonesAsWeighted) {
  LevelArrays L;
  L.Influences[0] = {{0, 1, 0, 0}, {0.5f, 0.25f, 0, 0}};  // weights summing to 0.75
  L.Influences[1] = {{5, 0, 0, 0}, {1.0f, 0, 0, 0}};      // a bone the set lacks: no part
  // Entries 2 and 3 are the tangent and normal of vertex 1. The normal has length 2 so that a
  // hidden normalisation would show in the result.
  L.Frames[2] = {1, 0, 0};
  L.Frames[3] = {0, 0, 2};
  // The second influence of vertex 1 does the real work. Its first names bone 5, which the
  // two-bone set does not have, and must be skipped without reading past the set.
  L.Influences[1].Bones[1] = 1;
  L.Influences[1].Weights[1] = 1.0f;
  SampledMesh Mesh;
  ASSERT_EQ(Mesh.AddLod(L.Describe()), MeshDataFault::None);
  MeshBoneMatrixSet Bones = {Moved(4, 0, 0), Moved(0, 8, 0)};
  // Only x is scaled, so a direction along x changes length while one along z does not.
  Bones[1].M[0][0] = 2.0f;  // bone 1 stretches x
  const MeshLodResource& Lod = *Mesh.GetLod(0);
  // The counters are shared by every caller of the mesh services, so they are cleared before the
  // calls that are counted at the end.
  ResetMeshServiceCounters();
  Vector3 P;
  // The function writes through its first argument and also returns that argument's address.
  EXPECT_EQ(GetSkinnedVertexPosition(P, nullptr, 0, Lod, nullptr, Bones), &P);
  // Weights are used as stored and not rescaled to sum to 1. Dividing by the 0.75 here would give
  // about 2.67 for x and y instead of 2.
  EXPECT_TRUE(P == (Vector3{2.0f, 2.0f, 0.0f}));  // 0.5 (4, 0, 0) + 0.25 (0, 8, 0)
  GetSkinnedVertexPosition(P, nullptr, 1, Lod, nullptr, Bones);
  // Bone 1 doubles x from 1 to 2 and adds its offset of 8 to y.
  EXPECT_TRUE(P == (Vector3{2.0f, 8.0f, 0.0f}));  // (1, 0, 0) through bone 1 only
  GetSkinnedVertexPosition(P, nullptr, 3, Lod, nullptr, Bones);
  // An index past the last vertex overwrites the output with zero, so the previous result does not
  // linger.
  EXPECT_TRUE(P == (Vector3{0, 0, 0}));  // outside the level
  Vector3 T{9, 9, 9}, N{9, 9, 9};
  EXPECT_TRUE(GetSkinnedVertexTangents(nullptr, 1, Lod, nullptr, Bones, T, N));
  // The result keeps the length the bone gave it: (1, 0, 0) becomes (2, 0, 0), and the normal
  // stays at length 2.
  EXPECT_TRUE(T == (Vector3{2, 0, 0}));  // directions take no translation
  EXPECT_TRUE(N == (Vector3{0, 0, 2}));
  // Stored data, and a vertex without influences stays where it is stored.
  GetMeshVertexPosition(P, Mesh, Lod, nullptr, 2);
  EXPECT_TRUE(P == (Vector3{0, 1, 0}));
  GetSkinnedVertexPosition(P, nullptr, 2, Lod, nullptr, Bones);
  EXPECT_TRUE(P == (Vector3{0, 1, 0}));
  // Four calls for vertices 0, 1, 3 and 2. The one outside the level counts too, because the
  // counter follows calls and not successes.
  EXPECT_EQ(GetMeshServiceCounters().SkinnedPositions, 4);
  EXPECT_EQ(GetMeshServiceCounters().SkinnedTangents, 1);
  EXPECT_EQ(GetMeshServiceCounters().MeshPositions, 1);
}

TEST(MeshSkinning, TangentServicesLeaveTheirOutputsWithoutFrames) {
  LevelArrays L;
  L.Frames.clear();
  SampledMesh Mesh;
  ASSERT_EQ(Mesh.AddLod(L.Describe()), MeshDataFault::None);
  // Distinct starting values, so that an output cleared, written or swapped by a failing call
  // would be noticed.
  Vector3 T{7, 7, 7}, N{8, 8, 8};
  EXPECT_FALSE(GetMeshVertexTangents(Mesh, *Mesh.GetLod(0), nullptr, 0, T, N));
  // The bone set is empty as well. The call must return false and leave both outputs alone.
  EXPECT_FALSE(GetSkinnedVertexTangents(nullptr, 0, *Mesh.GetLod(0), nullptr, {}, T, N));
  EXPECT_TRUE(T == (Vector3{7, 7, 7}));
  EXPECT_TRUE(N == (Vector3{8, 8, 8}));
}

TEST(SampledMeshComponent, HandsOutItsOwnRenderDataOrTheLevels) {
  LevelArrays L;
  SampledMesh Mesh;
  ASSERT_EQ(Mesh.AddLod(L.Describe()), MeshDataFault::None);
  auto* Component = ConstructObject<SampledMeshComponent>(GetDefaultObjectOwner());
  EXPECT_TRUE(Component->IsA(GetSampledMeshComponentClass()));
  EXPECT_EQ(SampledMeshComponent::GetLodRenderData(*Component, 0), nullptr);  // no mesh
  Component->SetMesh(&Mesh);
  // With no data of its own, the component hands out the level's render data itself, hence the
  // comparison of addresses.
  EXPECT_EQ(SampledMeshComponent::GetLodRenderData(*Component, 0), &Mesh.GetLod(0)->GetRenderData());
  EXPECT_EQ(SampledMeshComponent::GetLodRenderData(*Component, 1), nullptr);
  const std::vector<Vector3> Two(2), Three(3, Vector3{5, 5, 5});
  // Own data must match the vertex count of an existing level. Two positions for three vertices
  // are refused, and so is level 1, which the mesh does not have.
  EXPECT_FALSE(Component->SetLodRenderData(0, Two, L.Frames));
  EXPECT_FALSE(Component->SetLodRenderData(1, Three, L.Frames));
  ASSERT_TRUE(Component->SetLodRenderData(0, Three, L.Frames));
  const MeshLodRenderData* Own = SampledMeshComponent::GetLodRenderData(*Component, 0);
  ASSERT_NE(Own, &Mesh.GetLod(0)->GetRenderData());
  Vector3 P;
  // Passing the component's data makes it win over the level's: vertex 1 reads (5, 5, 5) although
  // the level still stores (1, 0, 0).
  GetMeshVertexPosition(P, Mesh, *Mesh.GetLod(0), Own, 1);
  EXPECT_TRUE(P == (Vector3{5, 5, 5}));
  // The mesh is a local while the component lives until a collection, so the link is cut before
  // the mesh goes out of scope.
  Component->SetMesh(nullptr);
  Component->MarkForDisposal();
}

TEST(MeshPoseState, CachesAreSizedForTheirLevels) {
  LevelArrays L;
  SampledMesh Mesh;
  ASSERT_EQ(Mesh.AddLod(L.Describe()), MeshDataFault::None);
  MeshPoseState Pose(Mesh);
  ASSERT_NE(Pose.GetLodCache(0), nullptr);
  EXPECT_EQ(Pose.GetLodCache(1), nullptr);
  // Each level's cache holds two position buffers, and both the array index here and the second
  // argument below pick one of them.
  EXPECT_EQ(Pose.GetLodCache(0)->Positions[1].GetCount(), 3);
  const std::vector<Vector3> Three(3, Vector3{1, 2, 3}), Four(4), Six(6);
  EXPECT_EQ(Pose.SetCachedPositions(0, 1, Four), MeshDataFault::CacheSize);
  // A bad buffer number reports the same fault as a bad level: level 0 exists, but its buffers are
  // numbered 0 and 1.
  EXPECT_EQ(Pose.SetCachedPositions(0, 2, Three), MeshDataFault::LodOutOfRange);
  EXPECT_EQ(Pose.SetCachedPositions(0, 1, Three), MeshDataFault::None);
  EXPECT_TRUE(Pose.GetLodCache(0)->Positions[1][2] == (Vector3{1, 2, 3}));
  // Tangent frames take two vectors per vertex, so three are too few for this level and six are
  // right.
  EXPECT_EQ(Pose.SetCachedTangentFrames(0, Three), MeshDataFault::CacheSize);
  EXPECT_EQ(Pose.SetCachedTangentFrames(0, Six), MeshDataFault::None);
  // The index may run on past 1, and its parity picks the buffer: 3 gives current 1 and previous
  // 0. Stepping it by one swaps the two roles without copying any positions.
  Pose.BufferIndex = 3;
  EXPECT_EQ(Pose.GetCurrentBuffer(), 1);
  EXPECT_EQ(Pose.GetPreviousBuffer(), 0);
}

// Editing a level in place keeps every buffer sized for the vertices.
TEST(StaticMeshEditing, RecordsIndicesAndSingleWritesKeepTheBuffersInStep) {
  StaticMesh Mesh;
  LevelArrays Arrays;
  Arrays.Influences.clear();
  Arrays.Full = false;
  // Half precision, so 4 bytes per pair for three vertices and two channels. This has to change
  // together with Full or the level is refused.
  Arrays.Uvs = std::vector<uint8_t>(3 * 2 * 4);
  MeshLodInfo Info;
  // This setting stores a packed frame in 16 bytes per vertex: two vectors of four 16-bit
  // integers.
  Info.HighPrecisionTangentFrames = true;
  ASSERT_EQ(Mesh.AddLod(Arrays.Describe(), Info), MeshDataFault::None);
  MeshLodResource& Lod = *Mesh.EditLod(0);
  EXPECT_FALSE(Lod.HasWideIndices());

  MeshRenderVertexRecord Records[2];
  Records[0].Position = {1, 2, 3};
  Records[0].TangentX = {1, 0, 0};
  // Z cross X gives (0, 1, 0), the opposite of this vector, so the basis is left-handed. The
  // packed frame has no room for a third vector and records that as a sign.
  Records[0].TangentY = {0, -1, 0};  // a mirrored basis
  Records[0].TangentZ = {0, 0, 1};
  Records[0].TextureCoordinates[1] = {0.5f, 0.25f};
  Records[0].Color = 0x11223344u;
  Records[1].TangentX = {1, 0, 0};
  Records[1].TangentY = {0, 1, 0};
  Records[1].TangentZ = {0, 0, 1};
  // Replaces the vertices instead of adding to them: the count drops from three to two, and the
  // colours and packed frames have to follow.
  Lod.SetVerticesFromRecords(Records, 2, true);
  ASSERT_EQ(Lod.GetVertexCount(), 2);
  EXPECT_EQ(Lod.GetColorCount(), 2);
  EXPECT_EQ(Lod.GetPackedTangentFrames().GetCount(), 32);
  int16_t Sign0, Sign1;
  // Byte 14 is the last 16-bit component of vertex 0's second vector, which carries the sign of
  // the basis. Vertex 1 has the same field 16 bytes later, at 30.
  std::memcpy(&Sign0, Lod.GetPackedTangentFrames().GetData() + 14, 2);
  std::memcpy(&Sign1, Lod.GetPackedTangentFrames().GetData() + 30, 2);
  // The sign is stored as plus or minus 32767, the full range of the signed component. The
  // mirrored record gives the negative one.
  EXPECT_EQ(Sign0, -32767);
  EXPECT_EQ(Sign1, 32767);
  EXPECT_EQ(Lod.GetVertexTextureCoordinate(0, 1).x, 0.5f);  // halves hold 0.5 exactly

  // Appending must grow each buffer by one vertex: colours go to three and the unpacked frames to
  // six vectors.
  Lod.AppendVertices({Records, 1});
  EXPECT_EQ(Lod.GetVertexCount(), 3);
  EXPECT_EQ(Lod.GetColorCount(), 3);
  EXPECT_EQ(Lod.GetRenderData().GetTangentFrames().GetCount(), 6);
  Lod.SetVertexPosition(2, {7, 7, 7});
  Lod.SetVertexPosition(3, {9, 9, 9});  // outside: ignored
  EXPECT_EQ(Lod.GetRenderData().GetPositions()[2].x, 7.0f);

  const uint32_t Indices[6] = {0, 1, 2, 2, 1, 0};
  Lod.SetIndices(Indices, false);
  EXPECT_EQ(Lod.GetIndexData().BytesPerIndex, 2);
  // The list goes from 0 1 2 2 1 0 to 0 1 2 0 0 0 2 1 0. Setting position 4 gives 0 1 2 0 2 0 2 1
  // 0, and removing the first three leaves 0 2 0 2 1 0, which the reads below check.
  Lod.InsertZeroIndices(3, 3);
  Lod.SetIndex(4, 2);
  Lod.RemoveIndices(0, 3);
  DynArray<uint32_t> Read;
  Lod.ReadIndices(Read);
  ASSERT_EQ(Read.GetCount(), 6);
  EXPECT_EQ(Read[0], 0u);
  EXPECT_EQ(Read[1], 2u);
  EXPECT_EQ(Read[3], 2u);
  // The flag picks the index width and not the values: these indices would fit in two bytes, yet
  // each is now stored in four.
  Lod.SetIndices(Indices, true);
  EXPECT_EQ(Lod.GetIndexData().BytesPerIndex, 4);
  Lod.FillColors(5u);
  EXPECT_EQ(Lod.GetColors()[2], 5u);
}

TEST(StaticMeshEditing, UsableSourcesAndMaterialSlots) {
  StaticMesh Mesh;
  // A mesh without levels is not a usable source when CPU access is asked for.
  EXPECT_FALSE(Mesh.IsUsableSource(true, -1));
  LevelArrays Arrays;
  MeshLodInfo NoCpu;
  NoCpu.AllowCpuAccess = false;
  ASSERT_EQ(Mesh.AddLod(Arrays.Describe()), MeshDataFault::None);
  ASSERT_EQ(Mesh.AddLod(Arrays.Describe(), NoCpu), MeshDataFault::None);
  // The first argument asks for CPU access. Level 1 was added without it and fails here, while the
  // same mesh passes for -1 once the access is not required. A level past the end fails even then.
  EXPECT_TRUE(Mesh.IsUsableSource(true, 0));
  EXPECT_FALSE(Mesh.IsUsableSource(true, 1));
  EXPECT_FALSE(Mesh.IsUsableSource(true, -1));
  EXPECT_TRUE(Mesh.IsUsableSource(false, -1));
  EXPECT_FALSE(Mesh.IsUsableSource(false, 2));
  Mesh.MaterialSlots.Add({nullptr, InternedName(u"Body")});
  Mesh.MaterialSlots.Add({nullptr, InternedName(u"Trim")});
  EXPECT_EQ(Mesh.FindMaterialIndex(InternedName(u"Trim")), 1);
  EXPECT_EQ(Mesh.FindMaterialIndex(InternedName(u"Glass")), -1);
}

// A duplicated owner object holds a mesh of its own: its levels are copies
// (edits of one never reach the other), its slots and bounds the source's,
// and it is bound to no editable mesh; the copy goes with its owner object.
TEST(StaticMeshEditing, DuplicatingTheOwnerObjectCopiesTheMesh) {
  StaticMesh Mesh;
  LevelArrays Arrays;
  ASSERT_EQ(Mesh.AddLod(Arrays.Describe()), MeshDataFault::None);
  Mesh.MaterialSlots.Add({nullptr, InternedName(u"Body")});
  // Points at something that is not null, since otherwise the check for null on the copy would
  // pass even if the field had been copied.
  Mesh.EditableMeshObject = Mesh.GetOwnerObject();  // any object: the copy must not take it
  auto* Owner = CastObject<StaticMeshObject>(Mesh.GetOwnerObject());
  ASSERT_NE(Owner, nullptr);
  EXPECT_EQ(Owner->GetMesh(), &Mesh);
  EXPECT_EQ(Mesh.GetOwnerObject(), Owner);

  // The copy is made inside this object so that disposing of it later takes the copy along. The
  // source's owner object lies outside and must survive.
  ReflectedObject* Outer = ConstructObject(GetModuleRootClass(), GetDefaultObjectOwner(), nullptr);
  auto* Copy = CastObject<StaticMeshObject>(DuplicateObject(Owner, Outer));
  ASSERT_NE(Copy, nullptr);
  StaticMesh* Copied = Copy->GetMesh();
  ASSERT_NE(Copied, nullptr);
  EXPECT_NE(Copied, &Mesh);
  EXPECT_EQ(Copied->GetOwnerObject(), Copy);
  EXPECT_EQ(Copied->EditableMeshObject, nullptr);
  ASSERT_EQ(Copied->GetLodCount(), 1);
  // Different addresses and a reference count of 1 show that the level was copied and not shared.
  // With a shared level, the edit below would move the source's vertex too.
  EXPECT_NE(Copied->GetLod(0), Mesh.GetLod(0));
  EXPECT_EQ(Copied->GetLod(0)->GetReferenceCount(), 1);
  EXPECT_EQ(Copied->GetLod(0)->GetVertexCount(), 3);
  EXPECT_EQ(Copied->GetLod(0)->GetColors()[2], 3u);
  ASSERT_EQ(Copied->MaterialSlots.GetCount(), 1);
  EXPECT_EQ(Copied->FindMaterialIndex(InternedName(u"Body")), 0);
  EXPECT_EQ(Copied->GetBounds().BoxExtent.x, Mesh.GetBounds().BoxExtent.x);
  // Vertex 1 of the source starts at x = 1 and must still read 1 after the copy's vertex is moved
  // to 5.
  Copied->EditLod(0)->SetVertexPosition(1, {5, 5, 5});
  EXPECT_EQ(Mesh.GetLod(0)->GetRenderData().GetPositions()[1].x, 1.0f);

  // A weak reference does not keep the copy alive, and it reads null once the object is gone. The
  // raw pointers Copy and Copied must not be used after the collection.
  const WeakObjectReference CopyReference(Copy);
  Outer->MarkForDisposal();
  CollectGarbage();
  EXPECT_EQ(CopyReference.Get(), nullptr);
  EXPECT_EQ(Mesh.GetOwnerObject(), Owner) << "the source keeps its own owner object";
}

TEST(SampledMesh, BonesAndRegions) {
  LevelArrays L;
  // Two triangles over the same vertices, so 0 and 3 are valid triangle starts and 6 is the first
  // value past the end.
  L.Indices = {0, 1, 2, 2, 1, 0};
  SampledMesh Mesh;
  ASSERT_EQ(Mesh.AddLod(L.Describe()), MeshDataFault::None);
  const Matrix44 Raw[] = {Moved(1, 2, 3)};
  // The members are rotation as a quaternion, then translation, then scale. This one has no
  // rotation and unit scale.
  const Transform Extra[] = {{{0, 0, 0, 1}, {4, 5, 6, 0}, {1, 1, 1, 0}}};
  Mesh.SetReferenceBones(Raw);
  Mesh.SetExtraBones(Extra);
  EXPECT_EQ(Mesh.GetRawBoneCount(), 1);
  EXPECT_EQ(Mesh.GetTotalBoneCount(), 2);
  Matrix44 M;
  EXPECT_EQ(SampledMesh::GetReferenceBoneMatrix(Mesh, M, 0), &M);
  EXPECT_EQ(M.M[3][1], 2.0f);
  // Extra bones count towards the total but have no reference matrix. Asking for index 1
  // overwrites M, whose y offset of 2 from the call before is gone.
  SampledMesh::GetReferenceBoneMatrix(Mesh, M, 1);
  EXPECT_EQ(M.M[3][1], 0.0f);  // not a raw bone
  EXPECT_EQ(Mesh.GetExtraBone(0).Translation.y, 5.0f);

  MeshRegionSettings Settings;
  Settings.Name = InternedName(u"Arm");
  // A region names triangles by first index, so a value must be a multiple of 3 below the index
  // count. Vertices must lie below the vertex count of 3.
  const int32_t Good[] = {0, 3}, NotAMultiple[] = {1}, PastTheEnd[] = {6}, Vertices[] = {0, 2}, BadVertex[] = {3};
  EXPECT_EQ(Mesh.AddRegion(Settings, Good, Vertices), MeshDataFault::None);
  EXPECT_EQ(Mesh.AddRegion(Settings, NotAMultiple, Vertices), MeshDataFault::RegionTriangleOutOfRange);
  EXPECT_EQ(Mesh.AddRegion(Settings, PastTheEnd, Vertices), MeshDataFault::RegionTriangleOutOfRange);
  EXPECT_EQ(Mesh.AddRegion(Settings, Good, BadVertex), MeshDataFault::RegionVertexOutOfRange);
  Settings.LodIndex = 1;
  EXPECT_EQ(Mesh.AddRegion(Settings, Good, Vertices), MeshDataFault::LodOutOfRange);
  // The four refused calls left nothing behind, so only the first region is there.
  ASSERT_EQ(Mesh.GetRegionCount(), 1);
  EXPECT_EQ(Mesh.GetRegion(0).Triangles.GetCount(), 2);
  EXPECT_TRUE(Mesh.GetRegionSettings(0).Name == InternedName(u"Arm"));
}

}  // namespace

// Three raw bones named, sockets on them and skin weights of both kinds on
// the three-vertex level.
TEST(SampledMesh, SkeletonNamesSocketsAndSkinWeightsAreValidated) {
  LevelArrays L;
  SampledMesh Mesh;
  ASSERT_EQ(Mesh.AddLod(L.Describe()), MeshDataFault::None);
  // The third matrix is the one the socket will use. The second has an offset along z that would
  // show up in the socket's place if bones were chained by mistake.
  const Matrix44 Reference[] = {DefaultMatrix, Moved(0, 0, 1), Moved(0, 2, 0)};
  Mesh.SetReferenceBones(Reference);
  const InternedName Root(u"Root"), Arm(u"Arm"), Hand(u"Hand"), Grip(u"Grip");
  const InternedName Repeated[] = {Root, Arm, Root};
  EXPECT_EQ(Mesh.SetBoneNames(Repeated), MeshDataFault::BoneNameRepeated);
  const InternedName Unnamed[] = {Root, InternedName(), Hand};
  // A bone without a name is refused with the same fault as a repeated one.
  EXPECT_EQ(Mesh.SetBoneNames(Unnamed), MeshDataFault::BoneNameRepeated);
  const InternedName Two[] = {Root, Arm};
  // The list must name every raw bone, so two names for three bones are refused.
  EXPECT_EQ(Mesh.SetBoneNames(Two), MeshDataFault::BoneCount);
  EXPECT_EQ(Mesh.FindBoneIndex(Root), -1) << "a refused list keeps nothing";

  // A socket finds its bone by name when it is added, so the names have to be set first. The same
  // call succeeds once they are.
  EXPECT_EQ(Mesh.AddSocket(Grip, Hand, IdentityTransform), MeshDataFault::SocketBoneUnknown);
  const InternedName Names[] = {Root, Arm, Hand};
  ASSERT_EQ(Mesh.SetBoneNames(Names), MeshDataFault::None);
  EXPECT_EQ(Mesh.FindBoneIndex(Hand), 2);
  EXPECT_EQ(Mesh.FindBoneIndex(Grip), -1);
  EXPECT_EQ(Mesh.GetBoneName(1), Arm);
  Transform Offset = IdentityTransform;
  Offset.Translation = {1, 0, 0, 0};
  ASSERT_EQ(Mesh.AddSocket(Grip, Hand, Offset), MeshDataFault::None);
  // Socket names are unique across the mesh, even when the bones differ.
  EXPECT_EQ(Mesh.AddSocket(Grip, Arm, Offset), MeshDataFault::SocketNameRepeated);
  // An empty bone name is allowed and means the socket hangs from the mesh, stored as bone -1.
  // That differs from a name that matches no bone, which is refused.
  ASSERT_EQ(Mesh.AddSocket(InternedName(u"Free"), InternedName(), Offset), MeshDataFault::None);
  ASSERT_NE(Mesh.FindSocket(Grip), nullptr);
  EXPECT_EQ(Mesh.FindSocket(Grip)->Bone, 2);
  EXPECT_EQ(Mesh.FindSocket(InternedName(u"Free"))->Bone, -1);
  EXPECT_EQ(Mesh.FindSocket(Hand), nullptr);
  // The grip sits one unit along x from the hand, which the reference pose
  // puts at (0, 2, 0).
  const Transform Placed = Mesh.GetSocketReferenceTransform(*Mesh.FindSocket(Grip));
  // The socket's own offset (1, 0, 0) plus the hand's (0, 2, 0). Bone 1 adds nothing, so each
  // reference matrix places its bone in the mesh and not relative to another bone.
  EXPECT_FLOAT_EQ(Placed.Translation.x, 1.0f);
  EXPECT_FLOAT_EQ(Placed.Translation.y, 2.0f);
  EXPECT_FLOAT_EQ(Placed.Translation.z, 0.0f);

  auto* Component = ConstructObject<SampledMeshComponent>(GetDefaultObjectOwner());
  EXPECT_EQ(Component->FindBoneIndex(Arm), -1) << "no mesh";
  Component->SetMesh(&Mesh);
  EXPECT_EQ(Component->FindBoneIndex(Arm), 1);

  // Skin weights: kind 1 is vertex count x stride bytes, kind 2 a stream
  // word per vertex whose influences lie inside the data.
  EXPECT_EQ(Mesh.GetSkinWeights(0), nullptr);
  // With four elements a vertex takes 8 bytes, or 12 with extra influences, which gives 24 and 36
  // bytes for three vertices.
  const std::vector<uint8_t> Fixed(3 * 8), FixedExtra(3 * 12), Variable(6);
  // The low eight bits of a word are the influence count and the rest is the offset into the data.
  // Two influences at offset 2 still fit in the six bytes; two at offset 4 do not.
  const std::vector<uint32_t> Stream = {(0u << 8) | 1u, (2u << 8) | 2u, (4u << 8) | 0u};
  const std::vector<uint32_t> StreamPastTheData = {0u, (4u << 8) | 2u, 0u};
  // Nine influences on one vertex are refused even with extra influences switched on.
  const std::vector<uint32_t> StreamTooManyInfluences = {9u, 0u, 0u};
  struct WeightCase {
    const char* Name;
    uint8_t Kind;
    bool Extra;
    int32_t Elements;
    const std::vector<uint8_t>* Data;
    const std::vector<uint32_t>* Stream;
    MeshDataFault Expected;
  };
  const std::vector<uint32_t> NoStream;
  const WeightCase Cases[] = {
      {"KindZero", 0, false, 4, &Fixed, &NoStream, MeshDataFault::SkinWeightKind},
      {"KindThree", 3, false, 4, &Fixed, &NoStream, MeshDataFault::SkinWeightKind},
      {"NoElements", 1, false, 0, &Fixed, &NoStream, MeshDataFault::SkinWeightKind},
      {"FixedShort", 1, true, 4, &Fixed, &NoStream, MeshDataFault::SkinWeightSize},
      {"FixedWithAStream", 1, false, 4, &Fixed, &Stream, MeshDataFault::SkinWeightSize},
      {"StreamPastTheData", 2, false, 4, &Variable, &StreamPastTheData, MeshDataFault::SkinWeightSize},
      {"StreamTooManyInfluences", 2, true, 4, &Variable, &StreamTooManyInfluences, MeshDataFault::SkinWeightSize},
      {"StreamShort", 2, false, 4, &Variable, &NoStream, MeshDataFault::SkinWeightSize},
      {"Fixed", 1, false, 4, &Fixed, &NoStream, MeshDataFault::None},
      {"FixedExtra", 1, true, 4, &FixedExtra, &NoStream, MeshDataFault::None},
      {"Variable", 2, true, 4, &Variable, &Stream, MeshDataFault::None},
  };
  // One mesh serves all the cases, and an accepted set replaces the one before. The order matters:
  // the checks after the loop expect the last row, Variable, to be what level 0 holds.
  for (const WeightCase& C : Cases) {
    MeshSkinWeightDescription D;
    D.Kind = C.Kind;
    D.ExtraInfluences = C.Extra;
    D.ElementCount = C.Elements;
    D.Data = *C.Data;
    D.Stream = *C.Stream;
    EXPECT_EQ(Mesh.SetSkinWeights(0, D), C.Expected) << C.Name;
  }
  const MeshSkinWeights* Weights = Mesh.GetSkinWeights(0);
  ASSERT_NE(Weights, nullptr);
  EXPECT_EQ(Weights->Kind, 2);
  EXPECT_EQ(Weights->GetVertexStride(), 12);
  // One group is the plain set of influences and the second comes from the extra ones.
  EXPECT_EQ(Weights->GetInfluenceGroups(), 2);
  EXPECT_EQ(Weights->Stream.GetCount(), 3);

  // A skeleton of another size drops the names; sockets then
  // hang from the mesh.
  const Matrix44 Fewer[] = {DefaultMatrix};
  // Going from three bones to one leaves the old names and socket bones without meaning. The
  // sockets themselves are kept, with their bone reset to -1.
  Mesh.SetReferenceBones(Fewer);
  EXPECT_EQ(Mesh.FindBoneIndex(Hand), -1);
  EXPECT_EQ(Mesh.FindSocket(Grip)->Bone, -1);
  Component->SetMesh(nullptr);
  Component->MarkForDisposal();
}

TEST(SampledMeshModel, BoundsCoverEveryLevelUntilGivenExplicitly) {
  SampledMesh Mesh;
  EXPECT_EQ(Mesh.GetBounds().SphereRadius, 0.0f);
  const Vector3 First[] = {{0, 0, 0}, {2, 4, 0}};
  const Vector3 Second[] = {{-2, 0, 6}};
  MeshLodDescription Lod;
  // Positions alone make a valid level; indices and the other arrays may be left empty.
  Lod.Positions = First;
  ASSERT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
  Lod.Positions = Second;
  ASSERT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
  // The box spans both levels: x from -2 to 2, y from 0 to 4 and z from 0 to 6. That gives a
  // centre z of 3 and half sizes of 2, 2 and 3.
  EXPECT_EQ(Mesh.GetBounds().Origin.x, 0.0f);
  EXPECT_EQ(Mesh.GetBounds().Origin.z, 3.0f);
  EXPECT_EQ(Mesh.GetBounds().BoxExtent.x, 2.0f);
  EXPECT_EQ(Mesh.GetBounds().BoxExtent.y, 2.0f);
  EXPECT_EQ(Mesh.GetBounds().BoxExtent.z, 3.0f);
  BoxSphereBounds Given;
  Given.BoxExtent = {5, 5, 5};
  // From here on, adding a level no longer recomputes the bounds. Otherwise the point at 100 would
  // stretch x from -2 to 100, a half size of 51.
  Mesh.SetBounds(Given);
  const Vector3 Far[] = {{100, 100, 100}};
  Lod.Positions = Far;
  ASSERT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
  EXPECT_EQ(Mesh.GetBounds().BoxExtent.x, 5.0f);
}

// Adds nothing to its base. The component test needs a concrete animation class of its own to
// create instances from.
class SampledMeshTestInstance : public AnimationInstance {
  DECLARE_REFLECTED_CLASS(SampledMeshTestInstance, AnimationInstance)

 public:
  SampledMeshTestInstance() = default;
};
DEFINE_REFLECTED_CLASS(SampledMeshTestInstance, u"/Script/HostTest", 0)

TEST(SampledMeshComponent, FollowersMoveBetweenLeadersAndInstancesFollowTheClass) {
  ReflectedObject* Owner = GetDefaultObjectOwner();
  auto* LeaderA = ConstructObject<SampledMeshComponent>(Owner);
  auto* LeaderB = ConstructObject<SampledMeshComponent>(Owner);
  auto* Follower = ConstructObject<SampledMeshComponent>(Owner);
  Follower->SetLeaderComponent(LeaderA, true);
  Follower->SetLeaderComponent(LeaderA, true);  // no second entry
  EXPECT_EQ(LeaderA->GetFollowers().GetCount(), 1);
  // Changing leader has to take the follower off the old leader's list as well as add it to the
  // new one, or both would go on listing it.
  Follower->SetLeaderComponent(LeaderB, true);
  EXPECT_TRUE(LeaderA->GetFollowers().IsEmpty());
  ASSERT_EQ(LeaderB->GetFollowers().GetCount(), 1);
  EXPECT_EQ(LeaderB->GetFollowers()[0].Get(), Follower);
  EXPECT_EQ(Follower->GetLeaderComponent(), LeaderB);
  // A component cannot lead itself, and the refused call keeps the current leader instead of
  // clearing it.
  Follower->SetLeaderComponent(Follower, true);  // refused
  EXPECT_EQ(Follower->GetLeaderComponent(), LeaderB);
  Follower->SetLeaderComponent(nullptr, true);
  EXPECT_TRUE(LeaderB->GetFollowers().IsEmpty());
  EXPECT_EQ(Follower->GetLeaderComponent(), nullptr);

  // Setting the class creates the instance at once, with the component as its outer object.
  Follower->SetAnimationClass(SampledMeshTestInstance::StaticClass());
  AnimationInstance* First = Follower->GetAnimationInstance();
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->GetOuter(), Follower);
  // Setting the same class again is not skipped: it replaces the instance, so a pointer kept from
  // before no longer names the current one.
  Follower->SetAnimationClass(SampledMeshTestInstance::StaticClass());
  EXPECT_NE(Follower->GetAnimationInstance(), First);
  // A class of the wrong kind clears both the class and the instance instead of keeping the
  // earlier pair.
  Follower->SetAnimationClass(SampledMeshComponent::StaticClass());  // not an instance class
  EXPECT_EQ(Follower->GetAnimationInstance(), nullptr);
  EXPECT_EQ(Follower->GetAnimationClass(), nullptr);

  AnimationAsset Walk{String(u"Walk"), 1.5f};
  // The component keeps the address of a local, so it is disposed of and collected before this
  // function returns.
  Follower->PlayAnimation(&Walk, true);
  Follower->SetPosition(0.75f, false);
  // Stopping keeps the animation and the position. Play then carries on from 0.75, and its
  // argument replaces the looping that PlayAnimation had switched on.
  Follower->Stop();
  EXPECT_FALSE(Follower->IsPlaying());
  Follower->Play(false);
  EXPECT_TRUE(Follower->IsPlaying());
  EXPECT_FALSE(Follower->IsLooping());
  EXPECT_EQ(Follower->GetPosition(), 0.75f);
  EXPECT_EQ(Follower->GetAnimation(), &Walk);
  for (ReflectedObject* Made : {static_cast<ReflectedObject*>(LeaderA), static_cast<ReflectedObject*>(LeaderB),
                                static_cast<ReflectedObject*>(Follower)}) {
    Made->MarkForDisposal();
  }
  CollectGarbage();
}

TEST(EnumObjectTest, ListsDeclaredValuesWithTheirNames) {
  auto* Enum = ConstructObject<EnumObject>(GetDefaultObjectOwner());
  // The null pointer is there for its type, which tells GetReflectedEnum which enum is meant.
  Enum->SetFromReflectedEnum(*GetReflectedEnum(static_cast<ReflectTestMode*>(nullptr)));
  ASSERT_EQ(Enum->GetValueCount(), 3);  // the automatic last entry left out
  // Values and positions differ: the value 7 sits at index 2.
  EXPECT_EQ(Enum->FindValueIndex(7), 2);
  EXPECT_EQ(Enum->FindValueIndex(8), -1);
  // The name is looked up by value and not by position. There are three entries, so 3 would be
  // past the end as an index, and the undeclared value 4 gives an empty string.
  EXPECT_EQ(Narrow(Enum->GetValueNameString(3)), "Walking");
  EXPECT_EQ(Narrow(Enum->GetValueNameString(4)), "");
  Enum->MarkForDisposal();
  CollectGarbage();
}
