/*
 * Drives the per-component skinning cache through posed bone chains and compares the results with
 * positions worked out by hand. Acquiring a handle registers a usage on the component's shared
 * data, ticks by group then flip between two halves of buffers, and a tick also drops entries that
 * have no users or whose component is gone. Tests that run several frames tick group 0 and then
 * the final group, because an entry updates once per frame. The race tests share data between
 * threads and read the counts after joining them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "core/math/matrix_math.h"
#include "core/math/transform_math.h"
#include "effects/runtime/scene_effect_registry.h"
#include "effects/runtime/skinning_data_cache.h"
#include "effects/runtime/testing/effect_world.h"
#include "host/objects/objects.h"
#include "host/world/sampled_mesh.h"

namespace {

// Builds a rotation about z as a quaternion, which takes half the angle: Degrees * pi / 360. For
// 90 degrees Half is 0.785, so z and w are both about 0.707.
Transform TurnedAbout(float Degrees, float X, float Y, float Z, float Scale = 1.0f) {
  Transform T = IdentityTransform;
  const float Half = Degrees * 3.14159265f / 360.0f;
  T.Rotation = {0.0f, 0.0f, std::sin(Half), std::cos(Half)};
  T.Translation = {X, Y, Z, 0.0f};
  T.Scale = {Scale, Scale, Scale, 0.0f};
  return T;
}

// The offset goes into the fourth row, so points multiply as rows from the left and a product A *
// B applies A first.
Matrix44 TranslatedBy(float X, float Y, float Z) {
  Matrix44 M = DefaultMatrix;
  M.M[3][0] = X;
  M.M[3][1] = Y;
  M.M[3][2] = Z;
  return M;
}

void ExpectMatrixNear(const Matrix44& A, const Matrix44& B, const char* What) {
  for (int R = 0; R < 4; ++R)
    for (int C = 0; C < 4; ++C) EXPECT_NEAR(A.M[R][C], B.M[R][C], 1e-4f) << What << " [" << R << "][" << C << "]";
}

// Comparing as matrices accepts a quaternion and its negation as equal, since both describe the
// same rotation.
void ExpectTransformNear(const Transform& A, const Transform& B, const char* What) {
  ExpectMatrixNear(TransformToMatrix(A), TransformToMatrix(B), What);
}

// A chain of three bones along x (bone i at x = i, each the parent of the
// next) and one level whose vertex i sits on bone i and moves with it only.
struct BoneChain {
  BoneChain() {
    const int32_t Indices[] = {0, 1, 2};
    const Vector3 Positions[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    // Two vectors per vertex, the x axis as tangent and then z, so vertex i has its tangent at
    // index 2 * i.
    const Vector3 Frames[] = {{1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}};
    MeshVertexInfluence Influences[3];
    for (uint16_t I = 0; I < 3; ++I) {
      Influences[I].Bones[0] = I;
      Influences[I].Weights[0] = 1.0f;
    }
    MeshLodDescription Lod;
    Lod.Indices = Indices;
    Lod.Positions = Positions;
    Lod.TangentFrames = Frames;
    Lod.Influences = Influences;
    // A constructor cannot use the ASSERT macros, which return from the function, so a refused
    // level is reported here and construction goes on.
    EXPECT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
    // These matrices are in mesh space, not relative to the parent: bone 2 stands at x = 2
    // although it lies one unit from bone 1.
    const Matrix44 Reference[] = {TranslatedBy(0, 0, 0), TranslatedBy(1, 0, 0), TranslatedBy(2, 0, 0)};
    // The bones must be set before their parents, because a parent list is refused unless its
    // length matches the bone count.
    Mesh.SetReferenceBones(Reference);
    const int32_t Parents[] = {-1, 0, 1};
    EXPECT_EQ(Mesh.SetBoneParents(Parents), MeshDataFault::None);
    Component = ConstructObject<SampledMeshComponent>(GetDefaultObjectOwner());
    Component->SetMesh(&Mesh);
  }
  ~BoneChain() {
    // The component points at Mesh, so it is detached while that member still exists. A test that
    // has disposed of the component itself clears the pointer, and this block is then skipped.
    if (Component) {
      Component->SetMesh(nullptr);
      Component->MarkForDisposal();
    }
  }
  // The component-space pose with bone 0 turned by Degrees about z at
  // (X, 0, 0) and the others following it rigidly.
  void Pose(float Degrees, float X) {
    // Each bone's offset (I, 0, 0) is applied first and the root's turn and shift second. Pose(90,
    // 5) puts bone 2 at (5, 2, 0): (2, 0, 0) turns to (0, 2, 0) and then moves by 5 along x.
    Transform Bones[3];
    const Transform Root = TurnedAbout(Degrees, X, 0, 0);
    for (int I = 0; I < 3; ++I) Bones[I] = TransformCompose(TurnedAbout(0, float(I), 0, 0), Root);
    ASSERT_TRUE(Component->SetComponentSpaceTransforms(Bones));
  }
  SampledMesh Mesh;
  SampledMeshComponent* Component = nullptr;
};

// In the first argument bit 1 counts a bone user, bit 2 a vertex user of the level and bit 4
// prepares the data at once. The second argument is the level.
constexpr uint64_t BonesAndVertices = MakeSkinningUsage(7, 0);
constexpr uint64_t BonesOnly = MakeSkinningUsage(5, 0);

}  // namespace

TEST(SkinningMeshModel, SkeletonAndPoseInputsAreValidatedWhenSet) {
  BoneChain Chain;
  const int32_t ParentAfterBone[] = {-1, 2, 1};
  const int32_t TooFew[] = {-1, 0};
  const int32_t BelowRoot[] = {-2, 0, 1};
  // A parent must have a lower index than its bone, with -1 for a root. Here bone 1 names bone 2,
  // which comes after it.
  EXPECT_EQ(Chain.Mesh.SetBoneParents(ParentAfterBone), MeshDataFault::BoneParentOutOfRange);
  EXPECT_EQ(Chain.Mesh.SetBoneParents(BelowRoot), MeshDataFault::BoneParentOutOfRange);
  EXPECT_EQ(Chain.Mesh.SetBoneParents(TooFew), MeshDataFault::BoneCount);
  EXPECT_EQ(Chain.Mesh.GetBoneParent(2), 1) << "a refused skeleton leaves the old one";
  // The local reference pose is relative to the parent; the inverse undoes
  // the mesh-space matrix.
  ExpectTransformNear(Chain.Mesh.GetLocalReferenceTransform(2), TurnedAbout(0, 1, 0, 0), "local reference");
  ExpectMatrixNear(Chain.Mesh.GetInverseReferenceMatrix(2), TranslatedBy(-2, 0, 0), "inverse reference");

  const Transform Two[2] = {IdentityTransform, IdentityTransform};
  EXPECT_FALSE(Chain.Component->SetComponentSpaceTransforms(Two));
  // In a leader map -1 means the bone has no counterpart, so it is accepted below, while a lower
  // value refuses the map.
  const int32_t BadMap[] = {0, -3, 1};
  EXPECT_FALSE(Chain.Component->SetLeaderBoneMap(BadMap));
  const int32_t Map[] = {0, -1, 1};
  EXPECT_TRUE(Chain.Component->SetLeaderBoneMap(Map));
  // The count is read before the swap because earlier calls in the fixture may have raised it; the
  // test asks for a step of exactly one.
  const int32_t Changes = Chain.Component->GetMeshChangeCount();
  SampledMesh Other;
  Chain.Component->SetMesh(&Other);
  EXPECT_EQ(Chain.Component->GetMeshChangeCount(), Changes + 1);
  EXPECT_TRUE(Chain.Component->GetLeaderBoneMap().IsEmpty()) << "a map for the old mesh must not survive it";
}

TEST(SkinningDataCache, InstancesOfOneComponentShareAnEntryThatGoesAtTheTickAfterItsLastRelease) {
  BoneChain Chain;
  SceneProviderStore Cache;  // the registry's store is this cache
  SkinningHandle First, Second;
  Cache.Acquire(First, Chain.Component, BonesOnly);
  Cache.Acquire(Second, Chain.Component, BonesAndVertices);
  // Both handles name the same component, so the second acquire finds the first one's entry even
  // though the usages differ.
  ASSERT_EQ(Cache.GetEntryCount(), 1);
  EXPECT_EQ(First.Data.Get(), Second.Data.Get());
  EXPECT_EQ(Second.Usage, BonesAndVertices);
  // Each user counts, the second also for its level's vertices.
  EXPECT_EQ(First.Data->BoneUserCount, 2);
  EXPECT_EQ(First.Data->Usage[0].UserCount, 1);

  // The entry's first update flips Parity from 0 to 1 and records the tick's 0.25 seconds.
  Cache.Tick(SkinningFinalTickGroup, 0.25f);
  EXPECT_EQ(First.Data->Parity, 1);
  EXPECT_EQ(First.Data->DeltaSeconds, 0.25f);
  First.Release();
  // One of two bone users is left, so the entry stays. After the second release a tick of group 0
  // is enough to remove it: removal does not wait for the final group.
  Cache.Tick(0, 0.5f);
  EXPECT_EQ(Cache.GetEntryCount(), 1) << "one handle still holds it";
  Second.Release();
  Cache.Tick(0, 0.5f);
  EXPECT_EQ(Cache.GetEntryCount(), 0);

  // A component that is gone takes its entry with it, although a handle
  // still holds the data.
  SkinningHandle Third;
  Cache.Acquire(Third, Chain.Component, BonesOnly);
  Chain.Component->MarkForDisposal();
  // Clearing the pointer keeps the fixture's destructor from touching the disposed component a
  // second time.
  Chain.Component = nullptr;
  Cache.Tick(0, 0.5f);
  EXPECT_EQ(Cache.GetEntryCount(), 0);
  EXPECT_TRUE(Third.Data.IsValid());
}

TEST(SkinningDataCache, EntriesAreHashedByTheComponentsReferenceAndKeepTheirSlots) {
  // High word XOR low word.
  WeakObjectReference Crafted;
  // The two values have no bits in common, so both can be read off the expected hash: 0x00ff0000
  // XOR 0x1234 is 0x00ff1234.
  Crafted.ObjectIndex = 0x1234;
  Crafted.SerialNumber = 0x00ff0000;
  EXPECT_EQ(SkinningCacheKeyFuncs::HashKey(Crafted), 0x00ff1234u);

  SkinningDataCache Cache;
  EXPECT_EQ(Cache.FindEntry(WeakObjectReference()), -1) << "an empty cache finds nothing";
  // The chains are held by pointer so that growing the vector never moves one, since its component
  // keeps the address of the Mesh inside it.
  std::vector<std::unique_ptr<BoneChain>> Chains;
  std::vector<SkinningHandle> Handles(6);
  for (int I = 0; I < 6; ++I) {
    Chains.push_back(std::make_unique<BoneChain>());
    Cache.Acquire(Handles[I], Chains[I]->Component, BonesOnly);
    // One bucket below four entries, then the smallest power of two above
    // count / 2 + 7.
    EXPECT_EQ(Cache.Entries.GetBucketCount(), I + 1 < 4 ? 1 : 16) << "after entry " << I;
  }
  std::vector<int32_t> Slots;
  for (int I = 0; I < 6; ++I) {
    const WeakObjectReference Key(Chains[I]->Component);
    // The lookups run after all six inserts, so they also prove that the growth from 1 to 16
    // buckets relinked the earlier entries.
    const int32_t Slot = Cache.FindEntry(Key);
    ASSERT_GE(Slot, 0) << "component " << I;
    EXPECT_TRUE(Cache.Entries.GetPair(Slot).Key.EqualsOrBothStale(Key)) << "component " << I;
    EXPECT_EQ(Cache.Entries.GetPair(Slot).Value.Data.Get(), Handles[I].Data.Get()) << "component " << I;
    Slots.push_back(Slot);
  }
  // Dropping an entry in the middle leaves every other entry where it was.
  Handles[2].Release();
  Cache.Tick(0, 0.1f);
  EXPECT_EQ(Cache.GetEntryCount(), 5);
  EXPECT_EQ(Cache.FindEntry(WeakObjectReference(Chains[2]->Component)), -1);
  for (int I = 0; I < 6; ++I) {
    if (I == 2) continue;
    EXPECT_EQ(Cache.FindEntry(WeakObjectReference(Chains[I]->Component)), Slots[I]) << "component " << I;
  }
}

TEST(SkinningDataCache, AnEntryUpdatesOncePerFrameAfterItsComponentsLaterTickGroup) {
  BoneChain Chain;
  // The entry waits for the later of the two groups, here 3, so that the component has finished
  // its own tick before its pose is read.
  Chain.Component->PrimaryTick.StartGroup = 1;
  Chain.Component->PrimaryTick.EndGroup = 3;
  SkinningDataCache Cache;
  SkinningHandle Handle;
  Cache.Acquire(Handle, Chain.Component, BonesOnly);
  struct Step {
    int32_t Group;
    bool Pending;
    int32_t ParityAfter;
  };
  // Frame one: waits for group 3, then once only; frame two: a pending
  // task holds it back until the final group.
  const Step Steps[] = {{0, false, 0}, {2, false, 0}, {3, false, 1}, {4, false, 1}, {6, false, 1},
                        {0, true, 1},  {3, true, 1},  {5, true, 1},  {6, true, 0}};
  // Parity shows the updates: groups 0 and 2 come too early, 3 flips it to 1, and 4 and 6 must not
  // flip it again. Going back to group 0 starts the next frame, where the pending task blocks
  // groups 3 and 5 and group 6 flips it back to 0.
  for (const Step& S : Steps) {
    Chain.Component->PendingAsyncTask = S.Pending;
    Cache.Tick(S.Group, 0.1f);
    EXPECT_EQ(Handle.Data->Parity, S.ParityAfter) << "group " << S.Group << (S.Pending ? " pending" : "");
  }
}

TEST(SkinningData, BonesComeFromThePoseTheLeaderOrTheReferencePose) {
  BoneChain Chain;
  SkinningDataCache Cache;
  SkinningHandle Handle;
  // Without a pose: the reference pose and identity skinning matrices.
  Cache.Acquire(Handle, Chain.Component, BonesOnly);
  // The reference stays good for the whole test because Handle keeps the data alive; Parity is
  // read anew after each update since it selects the half just written.
  SkinningData& Data = *Handle.Data;
  Cache.Tick(SkinningFinalTickGroup, 0.1f);
  ASSERT_EQ(Data.BoneCount, 3);
  ExpectTransformNear(Data.BoneTransforms[Data.Parity][2], TurnedAbout(0, 2, 0, 0), "reference pose");
  ExpectMatrixNear(Data.SkinningMatrices[Data.Parity][2], DefaultMatrix, "reference skinning");

  // Its own pose: the inverse reference matrix times the bone's matrix.
  Chain.Pose(90, 5);
  // These two ticks make up one whole frame. Group 0 starts it, which lets the entry update again
  // by the final group at the latest.
  Cache.Tick(0, 0.1f);
  Cache.Tick(SkinningFinalTickGroup, 0.1f);
  const Transform Moved = Chain.Component->GetComponentSpaceTransforms()[2];
  ExpectTransformNear(Data.BoneTransforms[Data.Parity][2], Moved, "own pose");
  // The inverse reference matrix takes a vertex from mesh space into its bone's space, and the
  // bone's matrix then places it: (2, 0, 0) goes to the origin and from there to (5, 2, 0).
  ExpectMatrixNear(Data.SkinningMatrices[Data.Parity][2], TranslatedBy(-2, 0, 0) * TransformToMatrix(Moved),
                   "own skinning");

  // A follower: bone 0 and bone 2 from the leader's bones 1 and 0, bone 1
  // unmapped and so its reference offset below the leader-given bone 0.
  BoneChain Leader;
  // The leader's bones lie at x = -3, -4 and -5. The chain still has its own pose from above, so
  // the results also show that a leader takes precedence over it.
  Leader.Pose(180, -3);
  Chain.Component->SetLeaderComponent(Leader.Component, false);
  const int32_t Map[] = {1, -1, 0};
  ASSERT_TRUE(Chain.Component->SetLeaderBoneMap(Map));
  Cache.Tick(0, 0.1f);
  Cache.Tick(SkinningFinalTickGroup, 0.1f);
  const DynArray<Transform>& LeaderPose = Leader.Component->GetComponentSpaceTransforms();
  const DynArray<Transform>& Bones = Data.BoneTransforms[Data.Parity];
  ExpectTransformNear(Bones[0], LeaderPose[1], "mapped bone 0");
  // Bone 1 takes its parent's result, already computed because parents come first: the offset (1,
  // 0, 0) turned by 180 degrees and added to (-4, 0, 0) gives (-5, 0, 0).
  ExpectTransformNear(Bones[1], TransformCompose(TurnedAbout(0, 1, 0, 0), LeaderPose[1]), "unmapped bone 1");
  ExpectTransformNear(Bones[2], LeaderPose[0], "mapped bone 2");
  ExpectMatrixNear(Data.SkinningMatrices[Data.Parity][1], TranslatedBy(-1, 0, 0) * TransformToMatrix(Bones[1]),
                   "follower skinning");
  // Leader is declared after Chain and so destroyed before it; the link is cut first so that
  // Chain's component does not keep a leader that has gone.
  Chain.Component->SetLeaderComponent(nullptr, false);
}

TEST(SkinningData, VerticesAreSkinnedPerLevelAndANewOrStaleEntryFillsBothHalves) {
  BoneChain Chain;
  Chain.Pose(90, 0);
  SkinningDataCache Cache;
  SkinningHandle Handle;
  // Usage 7 prepares the current half at once and copies it to the other.
  Cache.Acquire(Handle, Chain.Component, BonesAndVertices);
  SkinningData& Data = *Handle.Data;
  EXPECT_EQ(Data.Flags & SkinningDataWithVertices, SkinningDataWithVertices);
  // Three positions in both halves mean that a reader of the previous frame finds data before the
  // first tick has run.
  ASSERT_EQ(Data.Usage[0].Positions[0].GetCount(), 3);
  ASSERT_EQ(Data.Usage[0].Positions[1].GetCount(), 3);
  // Vertex 2 sits on bone 2 at (2, 0, 0); turned 90 degrees about the root
  // at the origin it goes to (0, 2, 0), its tangent to y.
  for (int Half = 0; Half < 2; ++Half) {
    EXPECT_NEAR(Data.Usage[0].Positions[Half][2].x, 0.0f, 1e-4f);
    EXPECT_NEAR(Data.Usage[0].Positions[Half][2].y, 2.0f, 1e-4f);
    EXPECT_NEAR(Data.Usage[0].TangentFrames[Half][4].y, 1.0f, 1e-4f);
  }

  // The parallel update writes the new half only.
  Chain.Pose(180, 0);
  // Pose(180, 0) moves vertex 2 to (-2, 0, 0) in the half this tick writes, while the other half
  // keeps (0, 2, 0) from the acquire.
  Cache.Tick(SkinningFinalTickGroup, 0.1f);
  const int32_t Now = Data.GetCurrentHalf(), Before = Data.GetPreviousHalf();
  EXPECT_NEAR(Data.Usage[0].Positions[Now][2].x, -2.0f, 1e-4f);
  EXPECT_NEAR(Data.Usage[0].Positions[Before][2].y, 2.0f, 1e-4f) << "the previous frame stays readable";

  // A new mesh under the entry: the next update copies into both halves.
  BoneChain Replacement;
  // Changing the mesh raises the component's change count. Positions from the old mesh would be no
  // valid previous frame for the new one, so both halves must end up alike: vertex 2 at 4 + 2 = 6
  // and bone 0 at 4.
  Chain.Component->SetMesh(&Replacement.Mesh);
  Chain.Pose(0, 4);
  Cache.Tick(0, 0.1f);
  Cache.Tick(SkinningFinalTickGroup, 0.1f);
  for (int Half = 0; Half < 2; ++Half) {
    EXPECT_NEAR(Data.Usage[0].Positions[Half][2].x, 6.0f, 1e-4f) << "half " << Half;
    EXPECT_NEAR(Data.BoneTransforms[Half][0].Translation.x, 4.0f, 1e-4f) << "half " << Half;
  }
  EXPECT_EQ(Data.Stale, 0);
  // Replacement is destroyed before Chain, so its mesh is detached here, while it still exists.
  Chain.Component->SetMesh(nullptr);
}

TEST(SkinningData, UsageFourPreparesBonesWithoutCountingAUser) {
  BoneChain Chain;
  SkinningDataCache Cache;
  SkinningHandle Handle;
  // Flag 4 alone prepares the bones of both halves but leaves the user count at 0, so by itself it
  // does not keep the entry in the cache.
  Cache.Acquire(Handle, Chain.Component, MakeSkinningUsage(4, 0));
  EXPECT_EQ(Handle.Data->BoneUserCount, 0);
  EXPECT_EQ(Handle.Data->SkinningMatrices[0].GetCount(), 3);
  EXPECT_EQ(Handle.Data->SkinningMatrices[1].GetCount(), 3);
  // A level the mesh lacks counts against its last level, not past the end.
  Cache.Acquire(Handle, Chain.Component, MakeSkinningUsage(7, 9));
  ASSERT_EQ(Handle.Data->Usage.GetCount(), 1);
  EXPECT_EQ(Handle.Data->Usage[0].UserCount, 1);
  // With no users the entry goes at the next tick.
  SkinningHandle Idle;
  BoneChain Unused;
  Cache.Acquire(Idle, Unused.Component, MakeSkinningUsage(4, 0));
  EXPECT_EQ(Cache.GetEntryCount(), 2);
  // Idle still holds its data, but what decides is the user count: its entry goes, while Handle's
  // counted use keeps the other.
  Cache.Tick(0, 0.1f);
  EXPECT_EQ(Cache.GetEntryCount(), 1);
}

TEST(SkinningTransforms, AZeroScaleTakesTheMatrixPathAndAnAxislessProductGivesTheIdentityRotation) {
  const Transform Turned = TurnedAbout(90, 1, 2, 3);
  Transform Flat = TurnedAbout(45, 0, 0, 0);
  Flat.Scale = {0.0f, 0.0f, 0.0f, 0.0f};
  // With zero scale the product's axes have no length and no rotation can be read from them. The
  // identity is expected here, not the 135 degrees that multiplying the two quaternions would
  // give; the translation is still that of Turned.
  const Transform Out = TransformCompose(Flat, Turned);
  EXPECT_NEAR(Out.Rotation.x, 0.0f, 1e-6f);
  EXPECT_NEAR(Out.Rotation.y, 0.0f, 1e-6f);
  EXPECT_NEAR(Out.Rotation.z, 0.0f, 1e-6f);
  // The absolute value accepts w as 1 or -1, which are the same rotation.
  EXPECT_NEAR(std::fabs(Out.Rotation.w), 1.0f, 1e-6f);
  EXPECT_EQ(Out.Scale.x, 0.0f);
  EXPECT_NEAR(Out.Translation.x, 1.0f, 1e-5f);
  EXPECT_NEAR(Out.Translation.z, 3.0f, 1e-5f);
}

TEST(SkinningDataCache, TheScenesRegistryUpdatesItOncePerWorldFrame) {
  EffectWorld Effect(0.0f, 1.0e9f);
  SceneEffectRegistry* Registry = FindSceneEffectRegistry(Effect.Scene);
  ASSERT_NE(Registry, nullptr);
  BoneChain Chain;
  SkinningHandle Handle;
  Registry->ProviderStore.Acquire(Handle, Chain.Component, BonesOnly);
  SkinningData& Data = *Handle.Data;
  Chain.Pose(0, 1);
  Effect.Tick();
  Chain.Pose(0, 2);
  Effect.Tick();
  EXPECT_EQ(Data.Parity, 0) << "two frames, two flips";
  EXPECT_EQ(Data.DeltaSeconds, FrameTime);
  // Parity is 0 both before the first update and after the second, so the two halves are compared
  // as well: the latest pose is at x = 2 and the one before at x = 1.
  EXPECT_NEAR(Data.BoneTransforms[Data.GetCurrentHalf()][0].Translation.x, 2.0f, 1e-5f);
  EXPECT_NEAR(Data.BoneTransforms[Data.GetPreviousHalf()][0].Translation.x, 1.0f, 1e-5f);
  Handle.Release();
  Effect.Tick();
  EXPECT_EQ(Registry->ProviderStore.GetEntryCount(), 0);
}

TEST(SkinningDataCacheRace, AcquiresFromWorkersWhileTheOwnerTicks) {
  constexpr int Components = 8;
  std::vector<std::unique_ptr<BoneChain>> Chains;
  for (int I = 0; I < Components; ++I) {
    Chains.push_back(std::make_unique<BoneChain>());
    Chains.back()->Pose(float(I * 10), 0);
  }
  SkinningDataCache Cache;
  std::vector<std::thread> Workers;
  // The outer vector gets its full size before the threads start, and each worker appends to its
  // own element, so the handles themselves need no lock.
  std::vector<std::vector<SkinningHandle>> Held(4);
  for (int W = 0; W < 4; ++W) {
    // W is captured by value because the loop changes it while earlier workers are running.
    Workers.emplace_back([&, W] {
      for (int Round = 0; Round < 50; ++Round) {
        SkinningHandle Handle;
        Cache.Acquire(Handle, Chains[(Round + W) % Components]->Component, (Round & 1) ? BonesAndVertices : BonesOnly);
        Held[W].push_back(std::move(Handle));
      }
    });
  }
  for (int Frame = 0; Frame < 40; ++Frame) {
    Cache.Tick(0, 0.016f);
    Cache.Tick(SkinningFinalTickGroup, 0.016f);
  }
  for (std::thread& T : Workers) T.join();
  // In 50 rounds a worker passes over all 8 components several times. Its handles stay in Held, so
  // no entry that has been counted loses its last user while the owner ticks.
  EXPECT_EQ(Cache.GetEntryCount(), Components);
  int32_t Users = 0;
  for (const auto& Pair : Cache.Entries) Users += Pair.Value.Data->BoneUserCount;
  // Both usages count one bone user, and a moved-from handle takes nothing back, so 4 workers with
  // 50 rounds leave exactly 200.
  EXPECT_EQ(Users, 4 * 50);
  Held.clear();
  Cache.Tick(0, 0.016f);
  EXPECT_EQ(Cache.GetEntryCount(), 0);
}

namespace {

// What one registration with each usage value counts, and what it prepares.
struct UsageCase {
  uint32_t Flags;
  int32_t BoneUsers;
  int32_t LodUsers;
  // True when the skinning matrices of both halves are filled during the registration itself,
  // without an update.
  bool Prepared;
};

TEST(SkinningData, RegisteredUsageCountsBoneAndLevelUsersByItsFlags) {
  // Flags 1 count a bone user but prepare nothing, and flags 4 do the reverse, which shows that
  // counting and preparing are independent.
  const UsageCase Cases[] = {{4, 0, 0, true}, {5, 1, 0, true}, {7, 1, 1, true}, {1, 1, 0, false}};
  for (const UsageCase& Case : Cases) {
    BoneChain Chain;
    SkinningData Data(Chain.Component);
    Data.RegisterUsage(MakeSkinningUsage(Case.Flags, 0));
    EXPECT_EQ(Data.BoneUserCount, Case.BoneUsers) << "flags " << Case.Flags;
    ASSERT_EQ(Data.Usage.GetCount(), 1) << "one entry per level of the mesh";
    EXPECT_EQ(Data.Usage[0].UserCount, Case.LodUsers) << "flags " << Case.Flags;
    EXPECT_EQ(Data.SkinningMatrices[0].GetCount(), Case.Prepared ? 3 : 0) << "flags " << Case.Flags;
    EXPECT_EQ(Data.SkinningMatrices[1].GetCount(), Case.Prepared ? 3 : 0) << "both halves";
    EXPECT_EQ(Data.Usage[0].Positions[1].GetCount(), Case.Flags == 7 ? 3 : 0) << "vertices only for flags 7";
  }
}

TEST(SkinningDataCacheRace, RegisterUsageFromFourThreadsWhileTheDataUpdates) {
  BoneChain Chain;
  Chain.Pose(30, 1);
  SkinningData Data(Chain.Component);
  std::vector<std::thread> Workers;
  for (int W = 0; W < 4; ++W)
    Workers.emplace_back([&, W] {
      // Of each worker's 100 rounds half use flags 7 and half flags 5. All 400 registrations count
      // a bone user and 200 of them a user of level 0; no handle is involved, so nothing is taken
      // back.
      for (int Round = 0; Round < 100; ++Round) Data.RegisterUsage(MakeSkinningUsage((Round + W) % 2 ? 7 : 5, 0));
    });
  for (int Frame = 0; Frame < 50; ++Frame) Data.Update(0.016f, true);
  for (std::thread& T : Workers) T.join();
  EXPECT_EQ(Data.BoneUserCount, 400);
  EXPECT_EQ(Data.Usage[0].UserCount, 200);
}

}  // namespace
