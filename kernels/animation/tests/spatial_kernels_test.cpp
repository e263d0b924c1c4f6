// Local-to-model conversion, the palette gather and the shape bounds: hand
// computed cases and every runnable level against the scalar reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/math/quaternion_math.h"
#include "kernels/animation/kernel_reference.h"
#include "kernels/animation/palette_gather.h"
#include "kernels/animation/pose_local_to_model.h"
#include "kernels/animation/shape_bounds.h"
#include "kernels/animation/tests/level_support.h"

namespace {

using namespace animation_test;

const Transform Identity = {{0, 0, 0, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}};

// Parent table rows of 32 bytes with the parent index at byte 4.
std::vector<uint8_t> ParentRows(const std::vector<int32_t>& Parents) {
  std::vector<uint8_t> Rows(32 * Parents.size(), 0xEE);
  for (size_t j = 0; j < Parents.size(); ++j) std::memcpy(&Rows[32 * j + 4], &Parents[j], 4);
  return Rows;
}

TEST(LocalToModel, ThreeJointChainByHand) {
  const float H = std::sqrt(0.5f);
  // Root at (1, 0, 0) turned 90 degrees about z; joint 1 one unit along x
  // with scale 2; joint 2 one unit along x, mirrored in x (matrix path).
  std::vector<Transform> Local(3, Identity);
  Local[1].Translation = {1, 0, 0, 0};
  Local[1].Scale = {2, 2, 2, 1};
  Local[2].Translation = {1, 0, 0, 0};
  Local[2].Scale = {-1, 1, 1, 1};
  const std::vector<uint16_t> Order = {0, 1, 2};
  const auto Rows = ParentRows({0, 0, 1});
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PoseLocalToModelModule, Level);
    std::vector<Transform> Model(3, Transform{{9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}});
    Model[0] = {{0, 0, H, H}, {1, 0, 0, 0}, {1, 1, 1, 1}};
    ConvertPoseLocalToModel(Model.data(), Local.data(), Order.data(), Rows.data(), 32, 4, 3);
    EXPECT_EQ(Model[0].Translation.x, 1.0f);  // order[0] is the caller's
    // Joint 1: (1, 0, 0) turned to (0, 1, 0), plus the root.
    EXPECT_NEAR(Model[1].Translation.x, 1.0f, 1e-6f) << LevelName(Level);
    EXPECT_NEAR(Model[1].Translation.y, 1.0f, 1e-6f);
    EXPECT_NEAR(Model[1].Rotation.z, H, 1e-6f);
    EXPECT_EQ(Model[1].Scale.x, 2.0f);
    // Joint 2: scaled by 2, turned: (0, 2, 0) beyond joint 1.
    EXPECT_NEAR(Model[2].Translation.x, 1.0f, 1e-5f);
    EXPECT_NEAR(Model[2].Translation.y, 3.0f, 1e-5f);
    EXPECT_EQ(Model[2].Translation.w, 0.0f);  // the matrix path's pad lane
    EXPECT_EQ(Model[2].Scale.x, -2.0f);
    EXPECT_EQ(Model[2].Scale.y, 2.0f);
    // The rotation stays that of the parent (up to sign).
    EXPECT_NEAR(std::fabs(Model[2].Rotation.z), H, 1e-5f);
    EXPECT_NEAR(std::fabs(Model[2].Rotation.w), H, 1e-5f);
  }
}

TEST(LocalToModel, DegenerateMirroredAxisGivesIdentityRotation) {
  std::vector<Transform> Local(2, Identity);
  Local[1].Rotation = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)};
  Local[1].Scale = {0, -1, 1, 1};
  const std::vector<uint16_t> Order = {0, 1};
  const std::vector<int32_t> Parents = {0, 0};
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PoseLocalToModelModule, Level);
    std::vector<Transform> Model(2, Identity);
    ConvertPoseLocalToModel(Model.data(), Local.data(), Order.data(), reinterpret_cast<const uint8_t*>(Parents.data()),
                            4, 0, 2);
    // The degenerate row gives the identity, which the last step normalises
    // once more: exact in x, y, z, within the refinement's error in w.
    EXPECT_TRUE(IsNormalizedIdentity(Model[1].Rotation)) << LevelName(Level);
    EXPECT_EQ(Model[1].Scale.y, -1.0f);
    EXPECT_EQ(Model[1].Scale.x, 0.0f);
  }
}

TEST(LocalToModel, MatchesReferenceOnRandomSkeletons) {
  std::mt19937 Random(21);
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PoseLocalToModelModule, Level);
    for (int32_t Count : {2, 5, 40}) {
      auto Local = RandomPose(Random, Count);
      for (int32_t j = 0; j < Count; j += 3) Local[j].Scale.y = -Local[j].Scale.y;  // some mirror
      std::vector<int32_t> Parents(Count, 0);
      for (int32_t j = 1; j < Count; ++j) Parents[j] = static_cast<int32_t>(Random() % static_cast<uint32_t>(j));
      std::vector<uint16_t> Order(Count);
      for (int32_t j = 0; j < Count; ++j) Order[j] = static_cast<uint16_t>(j);
      const auto Rows = ParentRows(Parents);
      auto Expected = RandomPose(Random, Count);
      auto Actual = Expected;
      reference::ConvertPoseLocalToModel(Expected.data(), Local.data(), Order.data(), Rows.data(), 32, 4, Count);
      ConvertPoseLocalToModel(Actual.data(), Local.data(), Order.data(), Rows.data(), 32, 4, Count);
      // Errors grow along the chain at the fused levels.
      EXPECT_TRUE(PosesAgree(Expected, Actual, Level, 2e-4f)) << "count " << Count;
    }
    // Counts below 2 read and write nothing (a null order would crash).
    for (int32_t Count : {1, 0, -3}) ConvertPoseLocalToModel(nullptr, nullptr, nullptr, nullptr, 32, 4, Count);
  }
}

// A 72-joint tree in random joint numbering: a fan of 20 children under the
// root, deep chains, and short branches, visited in breadth-first order,
// depth-first order, or orders that take any joint whose parent is done
// (depths interleaved at random). Runs of independent joints then meet
// every parent pattern: parent just before, a few entries back inside a
// group of eight, far back, the first entry, and indices that lie between
// those of a run without belonging to it.
struct InterleavedSkeleton {
  std::vector<int32_t> Parents;  // by joint index; the root's is -1
  std::vector<int32_t> Number;   // the joint index of each joint in growth order
  int32_t Root = 0;

  explicit InterleavedSkeleton(uint32_t Seed) {
    std::mt19937 Random(Seed);
    const int32_t Count = 72;
    std::vector<int32_t> Grown(Count, -1);  // in growth order
    for (int32_t j = 1; j < Count; ++j) {
      if (j <= 20) Grown[j] = 0;                // the fan under the root
      else if (j % 5 != 0) Grown[j] = j - 1;    // chains
      else Grown[j] = static_cast<int32_t>(Random() % static_cast<uint32_t>(j));  // branches
    }
    Number.resize(Count);
    for (int32_t j = 0; j < Count; ++j) Number[j] = j;
    std::shuffle(Number.begin(), Number.end(), Random);
    Parents.assign(Count, -1);
    for (int32_t j = 1; j < Count; ++j) Parents[Number[j]] = Number[Grown[j]];
    Root = Number[0];
  }

  enum Visit { BreadthFirst, DepthFirst, AnyReady };

  std::vector<uint16_t> Order(Visit How, uint32_t Seed) const {
    const int32_t Count = static_cast<int32_t>(Parents.size());
    std::vector<std::vector<int32_t>> Children(Count);
    for (int32_t j = 0; j < Count; ++j)
      if (Parents[j] >= 0) Children[Parents[j]].push_back(j);
    std::vector<uint16_t> Order;
    std::vector<int32_t> Ready = {Root};
    std::mt19937 Random(Seed);
    while (!Ready.empty()) {
      size_t Pick = 0;                                         // breadth-first: a queue
      if (How == DepthFirst) Pick = Ready.size() - 1;          // a stack
      if (How == AnyReady) Pick = Random() % Ready.size();
      const int32_t j = Ready[Pick];
      Ready.erase(Ready.begin() + static_cast<std::ptrdiff_t>(Pick));
      Order.push_back(static_cast<uint16_t>(j));
      for (int32_t c : Children[j]) Ready.push_back(c);
    }
    return Order;
  }
};

TEST(LocalToModel, InterleavedDepthOrdersMatchReference) {
  struct Case {
    const char* Name;
    InterleavedSkeleton::Visit How;
    uint32_t Seed;
  };
  const Case Cases[] = {{"breadth-first", InterleavedSkeleton::BreadthFirst, 0},
                        {"depth-first", InterleavedSkeleton::DepthFirst, 0},
                        {"interleaved 1", InterleavedSkeleton::AnyReady, 1},
                        {"interleaved 2", InterleavedSkeleton::AnyReady, 2},
                        {"interleaved 3", InterleavedSkeleton::AnyReady, 3}};
  std::mt19937 Random(23);
  for (uint32_t TreeSeed : {5u, 6u}) {
    const InterleavedSkeleton Tree(TreeSeed);
    const int32_t Count = static_cast<int32_t>(Tree.Parents.size());
    const auto Rows = ParentRows(Tree.Parents);
    auto Local = RandomPose(Random, Count);
    // No negative pad lanes, so that only the one mirrored joint below takes
    // the matrix path; rotations of other lengths, and a zero one (identity
    // below it, its children composed under the identity).
    for (Transform& T : Local) T.Scale.w = std::fabs(T.Scale.w);
    for (int32_t j = 0; j < Count; j += 4) {
      const float Length = 0.5f + 0.1f * static_cast<float>(j % 13);
      Local[j].Rotation = {Local[j].Rotation.x * Length, Local[j].Rotation.y * Length,
                           Local[j].Rotation.z * Length, Local[j].Rotation.w * Length};
    }
    Local[Tree.Number[30]].Rotation = {0, 0, 0, 0};
    // Mirrored inside the fan: its group of eight is composed one by one.
    Local[Tree.Number[10]].Scale.x = -1.5f;
    for (const Case& C : Cases) {
      const auto Order = Tree.Order(C.How, C.Seed);
      ASSERT_EQ(static_cast<int32_t>(Order.size()), Count) << C.Name;
      auto Initial = RandomPose(Random, Count);
      Initial[Tree.Root].Scale.w = std::fabs(Initial[Tree.Root].Scale.w);
      // The caller's root rotation need not be a unit one.
      Initial[Tree.Root].Rotation = {0, 0, 1.2f, 1.6f};
      auto Expected = Initial;
      reference::ConvertPoseLocalToModel(Expected.data(), Local.data(), Order.data(), Rows.data(), 32, 4, Count);
      for (int32_t Level : RunnableLevels()) {
        PinnedLevel Pin(PoseLocalToModelModule, Level);
        auto Actual = Initial;
        ConvertPoseLocalToModel(Actual.data(), Local.data(), Order.data(), Rows.data(), 32, 4, Count);
        EXPECT_TRUE(PosesAgree(Expected, Actual, Level, 2e-4f)) << C.Name << ", tree " << TreeSeed;
        EXPECT_EQ(std::memcmp(&Actual[Tree.Root], &Initial[Tree.Root], sizeof(Transform)), 0) << C.Name;
        // Every composed rotation has unit length, whatever the lengths of
        // the rotations it came from.
        for (int32_t j = 0; j < Count; ++j) {
          if (j == Tree.Root) continue;
          const Quaternion& q = Actual[j].Rotation;
          EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f)
              << C.Name << " joint " << j << " " << LevelName(Level);
        }
      }
      EXPECT_EQ(Expected[Tree.Number[30]].Rotation.w, 1.0f) << C.Name;  // the zero rotation's identity
      EXPECT_EQ(Expected[Tree.Number[10]].Scale.x, -1.5f * Initial[Tree.Root].Scale.x) << C.Name;
    }
  }
}

// Trees with joints numbered in the order they are visited, so that the
// order is 0, 1, 2, ... and eight entries in a row name neighbouring joints:
// breadth-first numbering gives whole blocks of independent joints, cut
// where a parent falls inside the block; depth-first and interleaved
// numbering cut them after one to a few entries. The trees are those above
// and trees grown by continuing the last chain or branching from a random
// joint; one copy of each pose has mirrored joints (inside a block, and as
// the parent of a block), which go one by one.
TEST(LocalToModel, JointsNumberedInTheirOrderMatchReference) {
  const InterleavedSkeleton::Visit Visits[] = {InterleavedSkeleton::BreadthFirst, InterleavedSkeleton::DepthFirst,
                                               InterleavedSkeleton::AnyReady};
  std::mt19937 Random(29);
  const auto Check = [&](const std::vector<int32_t>& Parents, const char* Name) {
    const int32_t Count = static_cast<int32_t>(Parents.size());
    std::vector<uint16_t> Order(Count);
    for (int32_t k = 0; k < Count; ++k) Order[k] = static_cast<uint16_t>(k);
    const auto Rows = ParentRows(Parents);
    auto Local = RandomPose(Random, Count);
    for (Transform& T : Local) T.Scale.w = std::fabs(T.Scale.w);
    auto Initial = RandomPose(Random, Count);
    Initial[0].Scale.w = std::fabs(Initial[0].Scale.w);
    for (bool Mirrored : {false, true}) {
      if (Mirrored) {
        Local[Count / 2].Scale.z = -0.5f;
        Local[Count / 3].Scale.y = -2.0f;
        Local[Count / 4].Rotation = {0, 0, 0, 0};
      }
      for (int32_t Level : RunnableLevels()) {
        PinnedLevel Pin(PoseLocalToModelModule, Level);
        // Whole tree, and cut short so that fewer than eight entries
        // remain at the end of a block.
        // Parents in rows of 32 bytes, and as a bare array of indices.
        const auto* Bare = reinterpret_cast<const uint8_t*>(Parents.data());
        for (int32_t Used : {Count, Count - 3, 13}) {
          for (const int32_t Stride : {32, 4}) {
            const uint8_t* Table = Stride == 32 ? Rows.data() : Bare;
            const int32_t Offset = Stride == 32 ? 4 : 0;
            auto Expected = Initial, Actual = Initial;
            reference::ConvertPoseLocalToModel(Expected.data(), Local.data(), Order.data(), Table, Stride, Offset, Used);
            ConvertPoseLocalToModel(Actual.data(), Local.data(), Order.data(), Table, Stride, Offset, Used);
            EXPECT_TRUE(PosesAgree(Expected, Actual, Level, 2e-4f))
                << Name << (Mirrored ? ", mirrored" : "") << ", " << Used << " entries, stride " << Stride;
            EXPECT_EQ(std::memcmp(&Actual[Used], &Initial[Used], sizeof(Transform) * (Count - Used)), 0)
                << Name << ": joints past the count were written";
          }
        }
      }
    }
  };
  // Eight joints under the root, then a block of eight under them with a
  // parent inside the block at each lane in turn, so that the run is cut
  // there, and joints under that block.
  for (int32_t Lane = 1; Lane < 8; ++Lane) {
    std::vector<int32_t> Parents(38, 0);
    Parents[0] = -1;
    for (int32_t j = 9; j < 38; ++j) Parents[j] = j < 17 ? j - 8 : 9 + (j * 3) % 8;
    Parents[9 + Lane] = 9;
    Check(Parents, "a parent inside a block");
  }
  for (uint32_t TreeSeed : {5u, 6u, 7u, 8u}) {
    const InterleavedSkeleton Tree(TreeSeed);
    // The same shape grown the way the benchmark's trees are: half the time
    // the last chain goes on.
    InterleavedSkeleton Grown(TreeSeed);
    std::mt19937 Growth(TreeSeed);
    for (int32_t j = 1; j < static_cast<int32_t>(Grown.Parents.size()); ++j)
      Grown.Parents[Grown.Number[j]] =
          Grown.Number[Growth() % 2 != 0 ? j - 1 : static_cast<int32_t>(Growth() % static_cast<uint32_t>(j))];
    for (const InterleavedSkeleton* Skeleton : {&Tree, static_cast<const InterleavedSkeleton*>(&Grown)}) {
      const int32_t Count = static_cast<int32_t>(Skeleton->Parents.size());
      for (InterleavedSkeleton::Visit How : Visits) {
        const auto Visit = Skeleton->Order(How, TreeSeed);
        std::vector<int32_t> Number(Count), Parents(Count, -1);
        for (int32_t k = 0; k < Count; ++k) Number[Visit[k]] = k;
        for (int32_t k = 1; k < Count; ++k) Parents[k] = Number[Skeleton->Parents[Visit[k]]];
        const char* Names[] = {"breadth-first", "depth-first", "interleaved"};
        Check(Parents, Names[How]);
      }
    }
  }
}

TEST(PaletteGather, TransposesTheUpperRowsAndRepeatsIndices) {
  std::vector<Matrix44> Source(3);
  for (int m = 0; m < 3; ++m)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) Source[m].M[r][c] = 100.0f * m + 10.0f * r + c;
  Source[0] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {7, 8, 9, 1}}};
  const std::vector<uint16_t> Indices = {2, 2, 0};
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(PaletteGatherModule, Level);
    std::vector<Matrix3x4> Out(4);
    std::memset(Out.data(), 0x33, sizeof(Matrix3x4) * 4);
    GatherPaletteMatrices3x4(Out.data(), Source.data(), Indices.data(), 3);
    std::vector<Matrix3x4> Expected(3);
    reference::GatherPaletteMatrices3x4(Expected.data(), Source.data(), Indices.data(), 3);
    EXPECT_EQ(std::memcmp(Out.data(), Expected.data(), sizeof(Matrix3x4) * 3), 0) << LevelName(Level);
    EXPECT_EQ(Out[0].M[1][0], 201.0f);  // row 1 = column 1: M[0][1]
    EXPECT_EQ(Out[0].M[1][3], 231.0f);  // translation y in the fourth element
    EXPECT_EQ(Out[2].M[0][0], 1.0f);
    EXPECT_EQ(Out[2].M[2][3], 9.0f);
    uint8_t Pattern[sizeof(Matrix3x4)];
    std::memset(Pattern, 0x33, sizeof Pattern);
    EXPECT_EQ(std::memcmp(&Out[3], Pattern, sizeof Pattern), 0);  // nothing past the count
  }
}

struct BoxCase {
  const char* Name;
  Transform Base;
  float Factor;
  EulerRotation Angles;
  Vector3 Center;
  float Min[3], Max[3];
};

TEST(ShapeBounds, BoxCases) {
  const Transform Shifted = {{0, 0, 0, 1}, {10, 0, 0, 0}, {1, 1, 1, 0}};
  const Transform Mirrored = {{0, 0, 0, 1}, {0, 0, 0, 0}, {-1, 1, 1, 0}};
  const BoxCase Cases[] = {
      {"identity", Identity, 1, {0, 0, 0}, {0, 0, 0}, {-1, -2, -3}, {1, 2, 3}},
      {"quarter turn about z", Identity, 1, {0, 90, 0}, {0, 0, 0}, {-2, -1, -3}, {2, 1, 3}},
      {"factor and center", Identity, 2, {0, 0, 0}, {1, 0, 0}, {0, -4, -6}, {4, 4, 6}},
      {"full turns", Identity, 1, {360, 720, -360}, {0, 0, 0}, {-1, -2, -3}, {1, 2, 3}},
      {"-90 like 270", Identity, 1, {0, -90, 0}, {0, 0, 0}, {-2, -1, -3}, {2, 1, 3}},
      {"270", Identity, 1, {0, 270, 0}, {0, 0, 0}, {-2, -1, -3}, {2, 1, 3}},
      {"shifted base", Shifted, 1, {0, 0, 0}, {0, 0, 0}, {9, -2, -3}, {11, 2, 3}},
      {"mirrored base", Mirrored, 1, {0, 0, 0}, {0, 0, 0}, {-1, -2, -3}, {1, 2, 3}},
      {"quarter turn about y", Identity, 1, {90, 0, 0}, {0, 0, 0}, {-3, -2, -1}, {3, 2, 1}},
      {"quarter turn about x", Identity, 1, {0, 0, 90}, {0, 0, 0}, {-1, -3, -2}, {1, 3, 2}},
  };
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(ShapeBoundsModule, Level);
    for (const BoxCase& C : Cases) {
      BoundsRecord Out;
      std::memset(&Out, 0x77, sizeof Out);
      ComputeBoxShapeBounds(&Out, &C.Base, C.Factor, &C.Angles, &C.Center, 2, 4, 6);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR((&Out.Min.x)[k], C.Min[k], 1e-5f) << C.Name << " " << LevelName(Level);
        EXPECT_NEAR((&Out.Max.x)[k], C.Max[k], 1e-5f) << C.Name << " " << LevelName(Level);
      }
      EXPECT_EQ(Out.IsValid, 1);
      EXPECT_EQ(Out.Padding[0], 0x77);  // padding untouched
    }
  }
}

TEST(ShapeBounds, CapsuleCasesAndReferenceAgreement) {
  const EulerRotation None = {0, 0, 0};
  const Vector3 Origin = {0, 0, 0};
  std::mt19937 Random(22);
  std::uniform_real_distribution<float> Angle(-720.0f, 720.0f);
  for (int32_t Level : RunnableLevels()) {
    PinnedLevel Pin(ShapeBoundsModule, Level);
    BoundsRecord Out;
    ComputeCapsuleShapeBounds(&Out, &Identity, 1, &None, &Origin, 1, 0);
    EXPECT_EQ(Out.Min.x, -1.0f);
    EXPECT_EQ(Out.Max.z, 1.0f);
    ComputeCapsuleShapeBounds(&Out, &Identity, 1, &None, &Origin, 0, 4);
    EXPECT_EQ(Out.Min.x, 0.0f);
    EXPECT_EQ(Out.Min.z, -2.0f);
    EXPECT_EQ(Out.Max.z, 2.0f);
    // Random placements, both paths, against the reference.
    for (int i = 0; i < 50; ++i) {
      Transform Base = RandomPose(Random, 1)[0];
      if (i % 2) Base.Scale.z = -Base.Scale.z;
      const EulerRotation Angles = {Angle(Random), Angle(Random), Angle(Random)};
      const Vector3 Center = {1.5f, -2.0f, 0.25f};
      BoundsRecord Expected, Actual;
      reference::ComputeBoxShapeBounds(&Expected, &Base, 1.5f, &Angles, &Center, 1, 2, 3);
      ComputeBoxShapeBounds(&Actual, &Base, 1.5f, &Angles, &Center, 1, 2, 3);
      EXPECT_TRUE(FloatsAgree(&Expected.Min.x, &Actual.Min.x, 6, Level, 1e-4f)) << "box " << i;
      reference::ComputeCapsuleShapeBounds(&Expected, &Base, 1.5f, &Angles, &Center, 0.5f, 2);
      ComputeCapsuleShapeBounds(&Actual, &Base, 1.5f, &Angles, &Center, 0.5f, 2);
      EXPECT_TRUE(FloatsAgree(&Expected.Min.x, &Actual.Min.x, 6, Level, 1e-4f)) << "capsule " << i;
    }
  }
}

// The shape rotation follows the system's EulerRotation convention: the
// reference equals the host conversion within the polynomials' rounding, and
// every level's box (whose axes come from that rotation) matches the box
// built from the host conversion. The base is turned: under an unturned base
// the bounds cannot tell a rotation from its half turn about Z conjugate,
// which is what negating x and y gives. Angles beyond a turn are reduced
// first, which may negate the quaternion (the same rotation).
TEST(ShapeBounds, RotationFollowsTheHostEulerConvention) {
  const EulerRotation Cases[] = {{30, 45, 60},     {-20, 170, -5},   {10, -135, 100}, {89, 12, -33},
                                 {-60, -75, 140},  {179, -179, 179}, {5, 0, 0},       {0, 0, -5},
                                 {400, -500, 725}, {-1000, 30, 1}};
  const Vector3 Origin = {0, 0, 0};
  const Quaternion Turn = QuaternionNormalize({0.3f, -0.4f, 0.5f, 0.7f});
  const Transform Base = {Turn, {0, 0, 0, 0}, {1, 1, 1, 1}};
  for (const EulerRotation& Angles : Cases) {
    const Quaternion Host = EulerRotationToQuaternion(Angles);
    const Quaternion Shape = reference::ShapeRotation(Angles);
    const bool WithinATurn =
        std::fabs(Angles.Pitch) < 360 && std::fabs(Angles.Yaw) < 360 && std::fabs(Angles.Roll) < 360;
    const float Dot = Host.x * Shape.x + Host.y * Shape.y + Host.z * Shape.z + Host.w * Shape.w;
    const float Sign = Dot < 0.0f ? -1.0f : 1.0f;
    if (WithinATurn) {
      EXPECT_EQ(Sign, 1.0f) << Angles.Pitch << " " << Angles.Yaw << " " << Angles.Roll;
    }
    const float* H = &Host.x;
    const float* S = &Shape.x;
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(S[k], Sign * H[k], 2e-6f) << "component " << k << " of " << Angles.Pitch << " " << Angles.Yaw
                                              << " " << Angles.Roll;
    // Half sizes 1, 2, 3 along the shape's axes turned by the base.
    float Extent[3] = {0, 0, 0};
    for (int Axis = 0; Axis < 3; ++Axis) {
      Vector3 Unit = {0, 0, 0};
      (&Unit.x)[Axis] = 1;
      const Vector3 Row = QuaternionRotateVector(Turn, QuaternionRotateVector(Host, Unit));
      for (int c = 0; c < 3; ++c) Extent[c] += std::fabs((Axis + 1) * (&Row.x)[c]);
    }
    for (int32_t Level : RunnableLevels()) {
      PinnedLevel Pin(ShapeBoundsModule, Level);
      BoundsRecord Out;
      ComputeBoxShapeBounds(&Out, &Base, 1, &Angles, &Origin, 2, 4, 6);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR((&Out.Max.x)[c], Extent[c], 2e-5f) << "axis " << c << " " << LevelName(Level);
        EXPECT_NEAR((&Out.Min.x)[c], -Extent[c], 2e-5f) << "axis " << c << " " << LevelName(Level);
      }
    }
  }
}

}  // namespace
