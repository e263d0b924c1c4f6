// The selection members over a small hand-built level: counts, lookups
// and tests of the sampling set, random picks checked draw by draw against
// a replay of the same generator, bones and sockets, the socket transform,
// colours and the level's counts.
#include "effects/providers/mesh_sampling/selection_sampling.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "effects/providers/mesh_sampling/tests/mesh_sampling_test_support.h"
#include "host/testing/vm_call_harness.h"

namespace {

using R = MeshRegionMode;

// Six vertices, four triangles in two sections (triangle 0; triangles 1 to
// 3), colours with distinct bytes, the level area-weighted. Regions: 0
// area-weighted over triangles 0 and 2, 1 plain over triangle 1, 2 empty.
struct SelectionMesh {
  // Instance points at the Mesh beside it, so a copied or moved fixture would still refer to the
  // old one. Tests build it in place and pass it by reference.
  SampledMesh Mesh;
  MeshInstanceData Instance;
  explicit SelectionMesh(bool WeightedLevel = true) {
    const int32_t Indices[] = {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4};
    // The triangles have areas 0.5, 0.5, 1.5 and 1.5, so an area-weighted pick and a uniform one
    // follow different distributions.
    const Vector3 Positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 4, 0}, {1, 4, 0}};
    // Vertex v holds the bytes 4v + 1 to 4v + 4, lowest first, so an expected colour shows at once
    // which vertex and which byte it came from.
    const uint32_t Colors[] = {0x04030201u, 0x08070605u, 0x0c0b0a09u, 0x100f0e0du, 0x14131211u, 0x18171615u};
    // Each section is its first index position and its triangle count: {3, 3} starts at position
    // 3, which is triangle 1, and covers triangles 1 to 3.
    const MeshRenderSection Sections[] = {{0, 1}, {3, 3}};
    MeshLodDescription Lod;
    Lod.Indices = Indices;
    Lod.Positions = Positions;
    Lod.Colors = Colors;
    Lod.Sections = Sections;
    MeshLodInfo Info;
    Info.AreaWeightedSampling = WeightedLevel;
    EXPECT_EQ(Mesh.AddLod(Lod, Info), MeshDataFault::None);
    // Triangles are stored as index positions: 0 and 6 are triangles 0 and 2, and 3 is triangle 1.
    const int32_t T0[] = {0, 6}, V0[] = {1, 4}, T1[] = {3}, V1[] = {5};
    // The last field asks for an area table, which region A gets and B does not. Tests use B to
    // reach the path of a weighted pick without a table.
    EXPECT_EQ(Mesh.AddRegion({InternedName(u"A"), 0, true}, T0, V0), MeshDataFault::None);
    EXPECT_EQ(Mesh.AddRegion({InternedName(u"B"), 0, false}, T1, V1), MeshDataFault::None);
    EXPECT_EQ(Mesh.AddRegion({InternedName(u"Empty"), 0, false}, {}, {}), MeshDataFault::None);
    Instance.Mesh = &Mesh;
    Instance.LodDataReadable = 1;
  }
};

// One member over the given lanes of one int input (or none), Outputs
// outputs.
struct Call {
  VmCallHarness H;
  // The fixed starting state makes the picks repeatable from run to run.
  explicit Call(int32_t Instances) : H(Instances, OutputSentinel) { H.RandomState = 77; }
  // Inputs and outputs have to be added to H before this call, which binds the instance as handle
  // 0 and runs the member at once.
  void Run(MeshSamplingFunction Member, MeshInstanceData* Instance, const MeshProvider& Provider = MeshProvider()) {
    H.Handle(0, {Instance});
    H.Run([&](VmContext& Context) { Member(Provider, Context); });
    // A member has to step over all of its operands even when it has no data to return, or the
    // interpreter would go on reading at the wrong place. Checking it here covers the failure
    // cases of the tests as well.
    EXPECT_EQ(H.Consumed, H.ExpectedCodes());
  }
};

// Runs one instance per entry of Lanes and returns output 0 alone, whatever Outputs is.
std::vector<int32_t> IndexLookup(MeshSamplingFunction Member, MeshInstanceData& I, const std::vector<int32_t>& Lanes,
                                 int32_t Outputs = 1) {
  Call C(int32_t(Lanes.size()));
  C.H.Ints(Lanes).Outputs(Outputs);
  C.Run(Member, &I);
  std::vector<int32_t> Out;
  for (size_t i = 0; i < Lanes.size(); ++i) Out.push_back(C.H.OutInt(0, int32_t(i)));
  return Out;
}

int32_t CountOf(MeshSamplingFunction Member, MeshInstanceData& I, const MeshProvider& Provider = MeshProvider()) {
  Call C(3);
  C.H.Outputs(1);
  C.Run(Member, &I, Provider);
  // Instances 0 and 2 are compared here and instance 1 is returned, so the caller's own check
  // covers the remaining one.
  EXPECT_EQ(C.H.OutInt(0, 0), C.H.OutInt(0, 2)) << "one value for every instance";
  return C.H.OutInt(0, 1);
}

TEST(SamplingSet, CountsByRegionModeAndWithoutRenderData) {
  SelectionMesh S;
  MeshInstanceData& I = S.Instance;
  struct Case {
    std::vector<int32_t> Regions;
    MeshSamplingFunction Member;
    int32_t Expected;
  };
  // Several regions add up: triangles give 2 + 1 + 0 = 3 and the vertices of regions 0 and 1 give
  // 2 + 1 = 3. The weighted form counts area table entries, which is why region 1 gives 1 without
  // weights and 0 with them.
  const Case Cases[] = {
      {{0}, &GetFilteredTriangleCount<R::Single, true>, 2},
      {{0}, &GetFilteredTriangleCount<R::Single, false>, 2},
      {{1}, &GetFilteredTriangleCount<R::Single, false>, 1},
      {{1}, &GetFilteredTriangleCount<R::Single, true>, 0},  // no area table
      {{0, 1, 2}, &GetFilteredTriangleCount<R::Several, false>, 3},
      {{}, &GetFilteredTriangleCount<R::WholeLod, true>, 4},
      {{}, &GetFilteredTriangleCount<R::WholeLod, false>, 4},
      {{0}, &GetFilteredVertexCount<R::Single>, 2},
      {{0, 1}, &GetFilteredVertexCount<R::Several>, 3},
      {{}, &GetFilteredVertexCount<R::WholeLod>, 6},
      {{9}, &GetFilteredVertexCount<R::Single>, 0},  // a region the mesh lacks
      {{}, &GetTriangleCount, 4},
      {{}, &GetVertexCount, 6},
  };
  for (const Case& K : Cases) {
    I.RegionIndices.Reset();
    for (int32_t Region : K.Regions) I.RegionIndices.Add(Region);
    EXPECT_EQ(CountOf(K.Member, I), K.Expected) << &K - Cases;
    // Every case runs again without readable data, and the flag is set back because the next case
    // shares the instance.
    I.LodDataReadable = 0;
    EXPECT_EQ(CountOf(K.Member, I), 0) << &K - Cases << " without render data";
    I.LodDataReadable = 1;
  }
}

TEST(SamplingSet, LookupsClampIntoTheSetAndEmptySetsGiveMissingData) {
  SelectionMesh S;
  MeshInstanceData& I = S.Instance;
  struct Case {
    std::vector<int32_t> Regions;
    MeshSamplingFunction Member;
    std::vector<int32_t> Index, Expected;
  };
  // Regions {0, 1} join into the triangle list 0, 2, 1 and the vertex list 1, 4, 5, so vertex
  // position 2 gives 5 and position 3 is past the set. For the whole level the weighted form
  // clamps 9 to triangle 3, while the section walk gives 0 for position 4. The whole-level vertex
  // lookup hands back its index unchecked, 40 included.
  const Case Cases[] = {
      // One region: past the end the last entry; negative indices the first.
      {{0}, &GetFilteredTriangle<R::Single, false>, {0, 1, 5, -3}, {0, 2, 2, 0}},
      // Several: past the set triangle 0; negative the first.
      {{0, 1}, &GetFilteredTriangle<R::Several, false>, {0, 1, 2, 3, -1}, {0, 2, 1, 0, 0}},
      // Sections: section 1 starts at index position 3.
      {{}, &GetFilteredTriangle<R::WholeLod, false>, {0, 1, 3, 4, -2}, {0, 1, 3, 0, 0}},
      {{}, &GetFilteredTriangle<R::WholeLod, true>, {2, 9, -4}, {2, 3, 0}},
      {{2}, &GetFilteredTriangle<R::Single, false>, {0, 1}, {-1, -1}},  // empty region
      {{0}, &GetFilteredVertex<R::Single>, {0, 1, 7, -1}, {1, 4, 4, 1}},
      {{0, 1}, &GetFilteredVertex<R::Several>, {2, 3, -5}, {5, 0, 1}},
      {{}, &GetFilteredVertex<R::WholeLod>, {3, 40}, {3, 40}},
      {{2}, &GetFilteredVertex<R::Single>, {0}, {-1}},
      {{2, 2}, &GetFilteredVertex<R::Several>, {0}, {-1}},
  };
  for (const Case& K : Cases) {
    I.RegionIndices.Reset();
    for (int32_t Region : K.Regions) I.RegionIndices.Add(Region);
    // Vertex members write the index alone; triangle members write the index and three corner
    // weights.
    const bool Coordinate = K.Member != &GetFilteredVertex<R::Single> && K.Member != &GetFilteredVertex<R::Several> &&
                            K.Member != &GetFilteredVertex<R::WholeLod>;
    Call C(int32_t(K.Index.size()));
    C.H.Ints(K.Index).Outputs(Coordinate ? 4 : 1);
    C.Run(K.Member, &I);
    for (size_t i = 0; i < K.Index.size(); ++i) {
      EXPECT_EQ(C.H.OutInt(0, int32_t(i)), K.Expected[i]) << &K - Cases << " index " << K.Index[i];
      if (!Coordinate) continue;
      // A triangle that was found carries one equal weight on all three corners, compared exactly;
      // a missing one carries zeros beside its -1.
      const float Weight = K.Expected[i] < 0 ? 0.0f : std::bit_cast<float>(0x3eaaaaabu);
      for (int k = 1; k < 4; ++k) EXPECT_EQ(C.H.Out(k, int32_t(i)), Weight) << &K - Cases;
    }
  }
  // Even the lookup that passes 40 straight through gives -1 once the data cannot be read.
  I.LodDataReadable = 0;
  EXPECT_EQ(IndexLookup(&GetFilteredVertex<R::WholeLod>, I, {2}), std::vector<int32_t>{-1});
}

TEST(SamplingSet, ValidityTestsHaveNoLowerBound) {
  SelectionMesh S;
  MeshInstanceData& I = S.Instance;
  // 12 indices: 3t + 2 = 12 is out, 11 in.
  Call T(4);
  // Triangle 3 ends at index position 11 and triangle 4 would end at 14. The three zeros fill the
  // weight operands, which the member has to consume.
  T.H.Ints({3, 4, -7, 0}).Constant(0.0f).Constant(0.0f).Constant(0.0f).Outputs(1);
  T.Run(&IsValidTriangle<R::Single>, &I);
  EXPECT_EQ(T.H.OutInt(0, 0), VmTrue);
  EXPECT_EQ(T.H.OutInt(0, 1), VmFalse);
  EXPECT_EQ(T.H.OutInt(0, 2), VmTrue);
  I.RegionIndices = {0};  // the set is not what the tests read
  // Region 0 holds only vertices 1 and 4, yet 5 is valid and 6 is not: the limit is the level's
  // six vertices.
  EXPECT_EQ(IndexLookup(&IsValidFilteredVertex<R::Single>, I, {5, 6, -5}),
            (std::vector<int32_t>{VmTrue, VmFalse, VmTrue}));
  EXPECT_EQ(IndexLookup(&IsValidVertex, I, {5, 6, -5}), (std::vector<int32_t>{VmTrue, VmFalse, VmTrue}));
  I.LodDataReadable = 0;
  EXPECT_EQ(IndexLookup(&IsValidVertex, I, {0}), std::vector<int32_t>{VmFalse});
  EXPECT_EQ(IndexLookup(&IsValidFilteredVertex<R::Several>, I, {0}), std::vector<int32_t>{VmFalse});
}

// --- Random picks, replayed ------------------------------------------------------

// The generator the members draw from, replayed: a context with the same
// random state and counters.
struct Replay {
  VmContext Context;
  std::vector<int32_t> Counters;
  // Context keeps a pointer into Counters, so a Replay is handed on by reference and not copied.
  // State has to be the one the member started from.
  Replay(uint32_t State, int32_t Instances) : Counters(size_t(Instances), 0) {
    Context.RandomState = State;
    Context.RandomCounters = Counters.data();
  }
  // A third seed of -1 draws from the context's running state; other values used here give draws
  // that leave that state alone. Either way a replay must make the same draws in the same order as
  // the member.
  float Draw(const int32_t* Seeds, int32_t i) { return VmContext::DrawUniform(Context, Seeds[0], Seeds[1], Seeds[2], i); }
  int32_t Alias(const AliasSampler& Table, const int32_t* Seeds, int32_t i) {
    // The draws are separate statements because the order in which function arguments are
    // evaluated is not fixed, and swapping A and B would change the pick.
    const float A = Draw(Seeds, i);
    const float B = Draw(Seeds, i);
    return Table.Pick(A, B);
  }
  // The point comes from the context generator whatever the seeds are, so it advances the running
  // state even in seeded cases. The square root spreads points evenly over the triangle: with
  // UnitValue as 1, U1 = 0.25 and U2 = 0.5 give a Root of 0.5 and the weights 0.5, 0.25, 0.25.
  void Point(float (&B)[3]) {
    const float U1 = Context.NextRandom(), U2 = Context.NextRandom();
    const float Root = std::sqrt(U1);
    B[0] = UnitValue - Root;
    B[1] = (UnitValue - U2) * Root;
    B[2] = U2 * Root;
  }
};

constexpr int32_t Picks = 16;

// Runs a random member with the seeds of Seed3 (-1: the context generator)
// and returns the harness.
std::unique_ptr<Call> RunRandom(MeshSamplingFunction Member, MeshInstanceData& I, int32_t Seed3, int32_t Outputs,
                                const MeshProvider& Provider = MeshProvider()) {
  auto C = std::make_unique<Call>(Picks);
  std::vector<int32_t> S1, S2, S3;
  for (int32_t i = 0; i < Picks; ++i) {
    // The tests rebuild these seeds by hand as {11 + i, 5 * i, Seed3}, so a change here has to be
    // made in each of them.
    S1.push_back(11 + i);
    S2.push_back(5 * i);
    S3.push_back(Seed3);
  }
  C->H.Ints(S1).Ints(S2).Ints(S3).Outputs(Outputs);
  C->Run(Member, &I, Provider);
  return C;
}

TEST(RandomSelection, FilteredTrianglesFollowTheDrawOrderOfEachMember) {
  SelectionMesh S;
  MeshInstanceData& I = S.Instance;
  const AliasSampler& Region0 = S.Mesh.GetRegion(0).AreaTable;
  ASSERT_EQ(Region0.GetCount(), 2);
  // Region 1 weighs twice as much as region 0 but has no area table, so the weighted pick over
  // several regions can also land where no triangle can be had.
  const float RegionWeights[] = {1.0f, 2.0f};
  for (int32_t Seed3 : {-1, 3}) {
    struct Case {
      std::vector<int32_t> Regions;
      MeshSamplingFunction Member;
      int32_t (*Expect)(Replay&, const SelectionMesh&, const int32_t*, int32_t);
    };
    const Case Cases[] = {
        {{0}, &GetRandomFilteredTriangle<R::Single, true>,
         [](Replay& P, const SelectionMesh& M, const int32_t* Sd, int32_t i) {
           // The alias pick is a place in the region's list, and the list holds index positions,
           // hence the division: entry 1 is 6, which is triangle 2.
           return M.Mesh.GetRegion(0).Triangles[P.Alias(M.Mesh.GetRegion(0).AreaTable, Sd, i)] / 3;
         }},
        {{0}, &GetRandomFilteredTriangle<R::Single, false>,
         [](Replay& P, const SelectionMesh& M, const int32_t* Sd, int32_t i) {
           return M.Mesh.GetRegion(0).Triangles[ScaledPick(2, P.Draw(Sd, i))] / 3;
         }},
        {{0, 1}, &GetRandomFilteredTriangle<R::Several, false>,
         [](Replay& P, const SelectionMesh& M, const int32_t* Sd, int32_t i) {
           // The region is drawn first and evenly, so region 1's only triangle gets half of the
           // picks and region 0's two triangles a quarter each. The result also serves as the
           // region index because the case lists regions 0 and 1 in that order.
           const int32_t Region = ScaledPick(2, P.Draw(Sd, i));
           const auto& T = M.Mesh.GetRegion(Region).Triangles;
           return T[ScaledPick(T.GetCount(), P.Draw(Sd, i))] / 3;
         }},
        {{0, 1}, &GetRandomFilteredTriangle<R::Several, true>,
         [](Replay& P, const SelectionMesh& M, const int32_t* Sd, int32_t i) {
           const int32_t J = P.Alias(M.Instance.RegionAreaSampler.Table, Sd, i);
           const MeshSamplingRegion& Region = M.Mesh.GetRegion(J);
           // Both draws are made even when the chosen region has no table, so the generator moves
           // on although the result is -1. This differs from a single region without a table,
           // which draws nothing.
           const int32_t K = P.Alias(Region.AreaTable, Sd, i);
           return K >= 0 ? Region.Triangles[K] / 3 : -1;
         }},
        {{}, &GetRandomFilteredTriangle<R::WholeLod, true>,
         [](Replay& P, const SelectionMesh& M, const int32_t* Sd, int32_t i) {
           // The level's own table is indexed by triangle, so its pick needs no division by 3.
           return P.Alias(M.Mesh.GetLod(0)->GetTriangleAreaSampler(), Sd, i);
         }},
        {{}, &GetRandomFilteredTriangle<R::WholeLod, false>,
         [](Replay& P, const SelectionMesh& M, const int32_t* Sd, int32_t i) {
           // Sections are drawn evenly whatever their size: triangle 0 gets half of the picks and
           // triangles 1 to 3 a sixth each.
           const MeshRenderSection& Section = M.Mesh.GetLod(0)->GetSections()[ScaledPick(2, P.Draw(Sd, i))];
           return int32_t(Section.FirstIndex / 3) + ScaledPick(int32_t(Section.TriangleCount), P.Draw(Sd, i));
         }},
    };
    for (const Case& K : Cases) {
      I.RegionIndices.Reset();
      for (int32_t Region : K.Regions) I.RegionIndices.Add(Region);
      I.RegionAreaSampler.Build(RegionWeights);
      auto C = RunRandom(K.Member, I, Seed3, 4);
      Replay P(C->H.RandomState, Picks);
      // Instances are replayed in order, each one's triangle followed by its point, because with
      // seed -1 they all draw from one running state.
      for (int32_t i = 0; i < Picks; ++i) {
        const int32_t Seeds[3] = {11 + i, 5 * i, Seed3};
        const int32_t T = K.Expect(P, S, Seeds, i);
        float B[3] = {0, 0, 0};
        // Without a triangle no point is drawn and the weights stay zero; drawing one here would
        // put every later instance out of step.
        if (T >= 0) P.Point(B);
        ASSERT_EQ(C->H.OutInt(0, i), T) << &K - Cases << " seed " << Seed3 << " instance " << i;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(C->H.Out(k + 1, i), B[k]) << &K - Cases;
        if (T >= 0) {
          EXPECT_NEAR(B[0] + B[1] + B[2], 1.0f, 1e-6f);
        }
      }
      // Equal end states show that the member took exactly as many draws from the context as the
      // replay, with none extra after the last instance.
      EXPECT_EQ(C->H.RandomStateAfter, P.Context.RandomState) << &K - Cases << " seed " << Seed3;
    }
  }
}

TEST(RandomSelection, EmptySetsAndMissingDataDrawNothing) {
  SelectionMesh S;
  MeshInstanceData& I = S.Instance;
  struct Case {
    std::vector<int32_t> Regions;
    MeshSamplingFunction Member;
    int32_t Outputs;
  };
  const Case Cases[] = {
      {{2}, &GetRandomFilteredTriangle<R::Single, false>, 4},
      {{1}, &GetRandomFilteredTriangle<R::Single, true>, 4},  // a region without an area table
      {{2, 2}, &GetRandomFilteredTriangle<R::Several, false>, 4},
      {{0, 1}, &GetRandomFilteredTriangle<R::Several, true>, 4},  // no region sampler built
      {{2}, &GetRandomFilteredVertex<R::Single>, 1},
      {{2, 2}, &GetRandomFilteredVertex<R::Several>, 1},
  };
  for (const Case& K : Cases) {
    I.RegionIndices.Reset();
    for (int32_t Region : K.Regions) I.RegionIndices.Add(Region);
    for (int32_t Seed3 : {-1, 4}) {
      auto C = RunRandom(K.Member, I, Seed3, K.Outputs);
      // An unchanged state proves that no random number was taken, so an empty set does not
      // disturb the draws of whatever runs next.
      EXPECT_EQ(C->H.RandomStateAfter, C->H.RandomState) << &K - Cases;
      for (int32_t i = 0; i < Picks; ++i) {
        EXPECT_EQ(C->H.OutInt(0, i), -1) << &K - Cases;
        for (int k = 1; k < K.Outputs; ++k) EXPECT_EQ(C->H.Out(k, i), 0.0f);
      }
    }
  }
  // Region 0 does have vertices, so the -1 below comes from the unreadable data alone.
  I.RegionIndices = {0};
  I.LodDataReadable = 0;
  auto C = RunRandom(&GetRandomFilteredVertex<R::Single>, I, -1, 1);
  EXPECT_EQ(C->H.OutInt(0, 0), -1);
  EXPECT_EQ(C->H.RandomStateAfter, C->H.RandomState);
}

TEST(RandomSelection, VerticesByRegionModeAndTheWholeLevel) {
  SelectionMesh S;
  MeshInstanceData& I = S.Instance;
  I.RegionIndices = {0, 1};
  auto C = RunRandom(&GetRandomFilteredVertex<R::Several>, I, 9, 1);
  Replay P(C->H.RandomState, Picks);
  for (int32_t i = 0; i < Picks; ++i) {
    const int32_t Seeds[3] = {11 + i, 5 * i, 9};
    const auto& Vertices = S.Mesh.GetRegion(ScaledPick(2, P.Draw(Seeds, i))).Vertices;
    EXPECT_EQ(C->H.OutInt(0, i), Vertices[ScaledPick(Vertices.GetCount(), P.Draw(Seeds, i))]);
  }
  auto W = RunRandom(&GetRandomVertex, I, -1, 1);
  Replay Q(W->H.RandomState, Picks);
  for (int32_t i = 0; i < Picks; ++i) {
    // The member ran with seeds 11 + i and 5 * i while the replay passes zeros, and still they
    // agree: with a third seed of -1 the first two do not matter.
    const int32_t Seeds[3] = {0, 0, -1};
    EXPECT_EQ(W->H.OutInt(0, i), ScaledPick(6, Q.Draw(Seeds, i)));
  }
  EXPECT_EQ(W->H.RandomStateAfter, Q.Context.RandomState);
}

TEST(RandomSelection, WholeLevelTrianglesUseTheSeedsForThePointToo) {
  // The weighted level spends two draws on the triangle and the plain level one, so the pair for
  // the point starts at a different place in the seeded sequence.
  for (bool WeightedLevel : {true, false}) {
    SelectionMesh S(WeightedLevel);
    auto A = RunRandom(&GetRandomTriangle, S.Instance, 2, 4);
    auto B = RunRandom(&GetRandomTriangle, S.Instance, 2, 4);
    Replay P(A->H.RandomState, Picks);
    for (int32_t i = 0; i < Picks; ++i) {
      const int32_t Seeds[3] = {11 + i, 5 * i, 2};
      const int32_t T = WeightedLevel ? P.Alias(S.Mesh.GetLod(0)->GetTriangleAreaSampler(), Seeds, i)
                                      : ScaledPick(4, P.Draw(Seeds, i));
      float First, Second;
      VmContext::DrawUniformPair(P.Context, Seeds[0], Seeds[1], Seeds[2], i, First, Second);
      // Here the second number of the pair goes under the root, whereas Replay::Point uses its
      // first. The two are not interchangeable, although both spread points evenly.
      const float Root = std::sqrt(Second);
      EXPECT_EQ(A->H.OutInt(0, i), T);
      EXPECT_EQ(A->H.Out(1, i), UnitValue - Root);
      EXPECT_EQ(A->H.Out(2, i), (UnitValue - First) * Root);
      EXPECT_EQ(A->H.Out(3, i), First * Root);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(A->H.OutBits(k, i), B->H.OutBits(k, i)) << "same seeds, same point";
    }
    EXPECT_EQ(A->H.RandomStateAfter, A->H.RandomState) << "deterministic seeds leave the context generator";
  }
  // A level without a whole triangle: every lane all bits set.
  SampledMesh Tiny;
  // Two indices do not make up a triangle, so the level is readable but has nothing to pick from.
  const int32_t Two[] = {0, 1};
  const Vector3 Points[] = {{0, 0, 0}, {1, 0, 0}};
  MeshLodDescription D;
  D.Indices = Two;
  D.Positions = Points;
  ASSERT_EQ(Tiny.AddLod(D), MeshDataFault::None);
  MeshInstanceData I;
  I.Mesh = &Tiny;
  I.LodDataReadable = 1;
  auto C = RunRandom(&GetRandomTriangle, I, -1, 4);
  // All bits set reads as -1 for the index and as NaN for the weights, and NaN never equals
  // itself, so the bits are compared. Unreadable data, tested below, gives -1 with zero weights
  // instead.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(C->H.OutBits(k, 3), 0xffffffffu);
  EXPECT_EQ(C->H.RandomStateAfter, C->H.RandomState);
  I.LodDataReadable = 0;
  auto M = RunRandom(&GetRandomTriangle, I, -1, 4);
  EXPECT_EQ(M->H.OutInt(0, 0), -1);
  EXPECT_EQ(M->H.Out(1, 0), 0.0f);
}

TEST(RandomSelection, ScaledPicksStayBelowLargeCounts) {
  // float(2^24 + 3) is 2^24 + 4, and the product with the largest draw
  // rounds to it.
  const int32_t Count = (1 << 24) + 3;
  const float AlmostOne = std::nextafter(1.0f, 0.0f);
  EXPECT_EQ(ScaledPick(Count, AlmostOne), Count - 1) << "the float product rounds up to the count";
  EXPECT_EQ(ScaledPick(4, AlmostOne), 3);
  EXPECT_EQ(ScaledPick(4, 0.0f), 0);
}

// --- Bones and sockets -----------------------------------------------------------

struct BoneFixture {
  SampledMesh Mesh;
  MeshInstanceData Instance;
  MeshProvider Provider;
  explicit BoneFixture(int32_t Bones) {
    std::vector<Matrix44> Matrices(size_t(Bones), DefaultMatrix);
    Mesh.SetReferenceBones(Matrices);
    Instance.Mesh = &Mesh;
    // Sockets are numbered straight after the bones: with 6 bones, the first socket is 6.
    Instance.SocketIndexBase = Bones;
  }
};

TEST(BoneSelection, LookupsClampAndTheBoneOrSocketIndexTakesNegativesAsZero) {
  BoneFixture B(6);
  MeshInstanceData& I = B.Instance;
  // One table holds both sets: the first FilteredBoneCount entries {4, 1, 3} are filtered and the
  // rest {0, 2, 5} are not.
  I.BoneTable = {4, 1, 3, 0, 2, 5};
  I.FilteredBoneCount = 3;
  I.UnfilteredBoneCount = 3;
  B.Provider.FilteredSockets = {InternedName(u"S0"), InternedName(u"S1")};
  struct Case {
    MeshSamplingFunction Member;
    std::vector<int32_t> Index, Expected;
  };
  // The joint lookup reads the table below position 3 and then counts on from the socket base:
  // position 3 is 6 + 0, and position 6 is 6 + 3 = 9, although there are only two sockets. The
  // separate socket lookup clamps, so its 9 becomes socket 1, index 7.
  const Case Cases[] = {
      {&GetFilteredBone, {7, -2, 1}, {3, 4, 1}},
      {&GetUnfilteredBone, {0, 9, -1}, {0, 5, 0}},
      {&GetFilteredSocket, {9, -3, 0}, {7, 6, 6}},
      {&GetFilteredBoneOrSocket, {0, 2, 3, 6, -4}, {4, 3, 6, 9, 4}},  // no upper bound
      {&IsValidBone, {-1, 0, 5, 6}, {VmFalse, VmTrue, VmTrue, VmFalse}},
  };
  for (const Case& K : Cases) {
    Call C(int32_t(K.Index.size()));
    C.H.Ints(K.Index).Outputs(1);
    C.Run(K.Member, &I, B.Provider);
    for (size_t i = 0; i < K.Index.size(); ++i) EXPECT_EQ(C.H.OutInt(0, int32_t(i)), K.Expected[i]) << &K - Cases << " " << i;
  }
  // Without filtered bone names: the index itself, clamped.
  I.BoneTable.Reset();
  I.FilteredBoneCount = 0;
  I.UnfilteredBoneCount = 6;
  EXPECT_EQ(IndexLookup(&GetUnfilteredBone, I, {5, 9}), (std::vector<int32_t>{5, 5}));
  EXPECT_EQ(CountOf(&GetBoneCount, I), 6);
  // No filtered bones plus the provider's two sockets make 2.
  EXPECT_EQ(CountOf(&GetFilteredBoneOrSocketCount, I, B.Provider), 2);
  // This count is read from the instance: the call below uses a default provider, which lists no
  // sockets.
  I.SocketCount = 2;
  EXPECT_EQ(CountOf(&GetFilteredSocketCount, I), 2);
  EXPECT_EQ(CountOf(&GetUnfilteredBoneCount, I), 6);
  // Empty sets.
  B.Provider.FilteredSockets.Reset();
  // IndexLookup runs with a default provider, so the call is spelled out to use the one whose
  // socket list was just emptied.
  Call E(2);
  E.H.Ints({0, 1}).Outputs(1);
  E.Run(&GetFilteredSocket, &I, B.Provider);
  EXPECT_EQ(E.H.OutInt(0, 1), -1);
  EXPECT_EQ(IndexLookup(&GetFilteredBone, I, {0}), std::vector<int32_t>{-1});
  I.Mesh = nullptr;
  EXPECT_EQ(CountOf(&GetBoneCount, I), 0);
  EXPECT_EQ(IndexLookup(&IsValidBone, I, {0}), std::vector<int32_t>{VmFalse});
}

TEST(BoneSelection, TheExcludedBoneDrawMovesOnlyTheExcludedValue) {
  struct Case {
    int32_t Bones, Excluded;
    std::vector<int32_t> Allowed;
  };
  const Case Cases[] = {
      {5, 1, {0, 2, 3}},     // bone 4 is never returned
      {5, 3, {0, 1, 2, 4}},
      {5, -1, {0, 1, 2, 3, 4}},
  };
  for (const Case& K : Cases) {
    BoneFixture B(K.Bones);
    B.Instance.ExcludedBoneIndex = K.Excluded;
    auto C = RunRandom(&GetRandomBone, B.Instance, 6, 1, B.Provider);
    Replay P(C->H.RandomState, Picks);
    // Excluding a bone shortens the range by one, and a draw that hits the excluded value moves up
    // one place. With 5 bones and bone 1 excluded, draws 0, 1, 2, 3 give 0, 2, 2, 3: bone 2 comes
    // up twice as often and bone 4 not at all.
    const int32_t N = K.Excluded >= 0 ? K.Bones - 1 : K.Bones;
    for (int32_t i = 0; i < Picks; ++i) {
      const int32_t Seeds[3] = {11 + i, 5 * i, 6};
      const int32_t U = ScaledPick(N, P.Draw(Seeds, i));
      const int32_t Got = C->H.OutInt(0, i);
      EXPECT_EQ(Got, U == K.Excluded ? K.Excluded + 1 : U);
      EXPECT_NE(std::find(K.Allowed.begin(), K.Allowed.end(), Got), K.Allowed.end()) << Got;
    }
  }
  // One bone, excluded: -1 and no draw.
  BoneFixture One(1);
  // The shortened range is 1 - 1 = 0, which leaves nothing to draw from.
  One.Instance.ExcludedBoneIndex = 0;
  auto C = RunRandom(&GetRandomBone, One.Instance, -1, 1);
  EXPECT_EQ(C->H.OutInt(0, 0), -1);
  EXPECT_EQ(C->H.RandomStateAfter, C->H.RandomState);
  // Without a mesh: 0, or 1 when bone 0 is excluded.
  MeshInstanceData NoMesh;
  EXPECT_EQ(RunRandom(&GetRandomBone, NoMesh, -1, 1)->H.OutInt(0, 5), 0);
  NoMesh.ExcludedBoneIndex = 0;
  EXPECT_EQ(RunRandom(&GetRandomBone, NoMesh, -1, 1)->H.OutInt(0, 5), 1);
}

TEST(BoneSelection, RandomFilteredPicksReadTheTable) {
  BoneFixture B(6);
  MeshInstanceData& I = B.Instance;
  I.BoneTable = {4, 1, 3, 0, 2, 5};
  I.FilteredBoneCount = 2;
  // The split falls after two entries: {4, 1} are filtered and {3, 0, 2, 5} are not.
  I.UnfilteredBoneCount = 4;
  B.Provider.FilteredSockets = {InternedName(u"S0")};
  struct Case {
    MeshSamplingFunction Member;
    int32_t (*Expect)(float);
  };
  const Case Cases[] = {
      {&GetRandomFilteredBone, [](float D) { return int32_t((int32_t[]){4, 1}[ScaledPick(2, D)]); }},
      {&GetRandomUnfilteredBone, [](float D) { return int32_t((int32_t[]){3, 0, 2, 5}[ScaledPick(4, D)]); }},
      {&GetRandomFilteredSocket, [](float D) { return 6 + ScaledPick(1, D); }},
      {&GetRandomFilteredBoneOrSocket, [](float D) {
         // Two filtered bones and one socket share a single draw over three places, so place 2 is
         // the socket, index 6.
         const int32_t J = ScaledPick(3, D);
         return J < 2 ? int32_t((int32_t[]){4, 1}[J]) : 6 + (J - 2);
       }},
  };
  for (const Case& K : Cases) {
    auto C = RunRandom(K.Member, I, 8, 1, B.Provider);
    Replay P(C->H.RandomState, Picks);
    for (int32_t i = 0; i < Picks; ++i) {
      const int32_t Seeds[3] = {11 + i, 5 * i, 8};
      EXPECT_EQ(C->H.OutInt(0, i), K.Expect(P.Draw(Seeds, i))) << &K - Cases;
    }
  }
  // Unfiltered without filtered bones: the excluded-bone draw over U.
  I.BoneTable.Reset();
  I.FilteredBoneCount = 0;
  I.ExcludedBoneIndex = 2;
  auto C = RunRandom(&GetRandomUnfilteredBone, I, 8, 1, B.Provider);
  Replay P(C->H.RandomState, Picks);
  for (int32_t i = 0; i < Picks; ++i) {
    const int32_t Seeds[3] = {11 + i, 5 * i, 8};
    // Four bones less the excluded one leave places 0 to 2, and place 2 moves on to bone 3.
    const int32_t U = ScaledPick(3, P.Draw(Seeds, i));
    EXPECT_EQ(C->H.OutInt(0, i), U == 2 ? 3 : U);
  }
}

TEST(SocketTransform, ClampsTheSocketAndCarriesScaleAsADirection) {
  MeshInstanceData I;
  // The transforms are stored in slot 1 only, so the results also depend on the member following
  // SocketBufferIndex.
  I.SocketBufferIndex = 1;
  Transform A = IdentityTransform, B = IdentityTransform, C = IdentityTransform;
  A.Translation = {1, 0, 0, 0};
  B.Translation = {0, 2, 0, 0};
  C.Translation = {0, 0, 3, 0};
  C.Scale = {2, 1, 1, 0};
  // A quaternion holds the half angle, so this turns the third socket by 0.5 radians about z.
  C.Rotation = {0, 0, std::sin(0.25f), std::cos(0.25f)};
  I.SocketTransforms[1] = {A, B, C};
  Matrix44 Turn = DefaultMatrix;  // a quarter turn about z, then moved by (5, 0, 0)
  Turn.M[0][0] = 0;
  Turn.M[0][1] = 1;
  Turn.M[1][0] = -1;
  Turn.M[1][1] = 0;
  Turn.M[3][0] = 5;
  I.CurrentMatrix = Turn;
  Call K(4);
  // The second input chooses the space, 0 for local and 1 for world. Outputs 0 to 2 are the
  // translation, 3 to 6 the rotation and 7 to 9 the scale.
  K.H.Ints({5, -1, 2, 2}).Ints({0, 0, 0, 1}).Outputs(10);
  K.Run(&GetFilteredSocketTransform, &I);
  EXPECT_EQ(K.H.Out(2, 0), 3.0f) << "position 5 gives the third socket";
  EXPECT_EQ(K.H.Out(0, 1), 1.0f) << "position -1 gives the first";
  EXPECT_EQ(K.H.Out(7, 2), 2.0f) << "local: the stored scale";
  // World: translation through the matrix, scale (2, 1, 1) as a direction.
  EXPECT_FLOAT_EQ(K.H.Out(0, 3), 5.0f);
  EXPECT_FLOAT_EQ(K.H.Out(2, 3), 3.0f);
  // Scale goes through the matrix without its translation: x = 2 * 0 + 1 * -1 = -1 and y = 2 * 1 +
  // 1 * 0 = 2. A world scale can therefore be negative.
  EXPECT_FLOAT_EQ(K.H.Out(7, 3), -1.0f);
  EXPECT_FLOAT_EQ(K.H.Out(8, 3), 2.0f);
  EXPECT_FLOAT_EQ(K.H.Out(9, 3), 1.0f);
  Quaternion Instance;
  Matrix44ExtractRotation(Turn, Instance);
  // The instance's rotation is the left factor. Both turns are about z, so z and w hold the whole
  // result.
  const Quaternion Expected = QuaternionProduct(Instance, C.Rotation);
  EXPECT_NEAR(K.H.Out(5, 3), Expected.z, 1e-6f);
  EXPECT_NEAR(K.H.Out(6, 3), Expected.w, 1e-6f);
  // No socket: the default transform whatever the inputs.
  I.SocketTransforms[1].Reset();
  Call D(2);
  D.H.Ints({3, 0}).Ints({1, 0}).Outputs(10);
  D.Run(&GetFilteredSocketTransform, &I);
  const float Default[10] = {0, 0, 0, DefaultRotation.x, DefaultRotation.y, DefaultRotation.z, DefaultRotation.w, 1, 1, 1};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(D.H.Out(k, 1), Default[k]) << k;
}

// --- Colours ---------------------------------------------------------------------

TEST(MeshColors, BytesTwoOneZeroThreeBlendedAtTheCoordinate) {
  SelectionMesh S;
  MeshInstanceData& I = S.Instance;
  EXPECT_TRUE(HasVertexColors(I));
  I.LodDataReadable = 0;  // colours do not need readable data
  Call T(3);
  // Each column is one lane. The first two put their full weight on the first corner, which
  // isolates the clamping of the triangle index; the third tests the blend.
  T.H.Ints({-5, 10, 1}).Floats({1, 1, 0.5f}).Floats({0, 0, 0.25f}).Floats({0, 0, 0.25f}).Outputs(4);
  T.Run(&GetTriangleColor, &I);
  // Triangle 0's first corner is vertex 0 (bytes 01 02 03 04).
  const float K = ColorByteScale;
  EXPECT_EQ(T.H.Out(0, 0), 3 * K);
  EXPECT_EQ(T.H.Out(1, 0), 2 * K);
  EXPECT_EQ(T.H.Out(2, 0), 1 * K);
  EXPECT_EQ(T.H.Out(3, 0), 4 * K);
  EXPECT_EQ(T.H.Out(0, 1), 0x0f * K) << "triangle 10 of 4 is the last: its first corner is vertex 3";
  // Triangle 1: corners 1, 3, 2 with weights 0.5, 0.25, 0.25, summed in
  // the documented order.
  const float Expected = (0.25f * (K * 0x0f) + 0.5f * (K * 0x07)) + 0.25f * (K * 0x0b);
  EXPECT_EQ(T.H.Out(0, 2), Expected);
  Call V(2);
  V.H.Ints({6, -1}).Outputs(4);
  V.Run(&GetVertexColor, &I);
  EXPECT_EQ(V.H.Out(0, 0), 0x17 * K) << "the vertex count clamps to the last vertex";
  EXPECT_EQ(V.H.Out(3, 1), 4 * K);
}

TEST(MeshColors, WhiteWithoutColoursAndWithoutTriangles) {
  SampledMesh Tiny;
  const int32_t Two[] = {0, 1};
  const Vector3 Points[] = {{0, 0, 0}, {1, 0, 0}};
  // Neither stored colour is white, so a result of 1 in every channel shows that they were not
  // used.
  const uint32_t Colors[] = {0x01020304u, 0x05060708u};
  MeshLodDescription D;
  D.Indices = Two;
  D.Positions = Points;
  D.Colors = Colors;
  ASSERT_EQ(Tiny.AddLod(D), MeshDataFault::None);
  MeshInstanceData I;
  I.Mesh = &Tiny;
  // Colours but fewer than three indices: white, no index read.
  for (MeshSamplingFunction Member : {&GetTriangleColor, &GetTriangleColorWhite}) {
    Call T(2);
    T.H.Ints({0, 1}).Constant(1.0f).Constant(0.0f).Constant(0.0f).Outputs(4);
    T.Run(Member, &I);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(T.H.Out(k, 1), 1.0f);
  }
  Call W(1);
  W.H.Ints({0}).Outputs(4);
  W.Run(&GetVertexColorWhite, &I);
  EXPECT_EQ(W.H.Out(2, 0), 1.0f);
  // Without a mesh there are no colours to report, and the ordinary colour member itself falls
  // back to white.
  MeshInstanceData NoMesh;
  EXPECT_FALSE(HasVertexColors(NoMesh));
  Call N(1);
  N.H.Ints({0}).Outputs(4);
  N.Run(&GetVertexColor, &NoMesh);
  EXPECT_EQ(N.H.Out(0, 0), 1.0f);
}

}  // namespace
