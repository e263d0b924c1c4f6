// The skeletal mesh provider's per-instance set-up: which component an
// instance samples, the level and regions it chooses (and when that fails),
// its bone and socket lists, the skin weights it records for GPU emitters,
// and the tick that asks for a new set-up.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/math/matrix_math.h"
#include "effects/providers/mesh_sampling/mesh_instance_data.h"
#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"
#include "effects/providers/mesh_sampling/tests/mesh_sampling_test_support.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "host/world/sampled_mesh.h"
#include "host/world/world.h"

namespace {

// Three levels of one triangle each (level k's triangle scaled by k + 1),
// area-weighted with skin weights, three named bones, two sockets and three
// regions: "Arm" and "Leg" on level 1, "Head" on level 2, "Empty" on level
// 1 without triangles.
struct SkinnedFixture {
  SkinnedFixture() {
    for (int32_t Level = 0; Level < 3; ++Level) {
      const float S = float(Level + 1);
      const int32_t Indices[] = {0, 1, 2};
      const Vector3 Positions[] = {{0, 0, 0}, {S, 0, 0}, {0, S, 0}};
      const float Areas[] = {0.5f * S * S};
      MeshLodDescription D;
      D.Indices = Indices;
      D.Positions = Positions;
      D.SectionAreas = Areas;
      MeshLodInfo Info;
      Info.AreaWeightedSampling = true;
      EXPECT_EQ(Mesh.AddLod(D, Info), MeshDataFault::None);
      const std::vector<uint8_t> Weights(3 * 8);
      MeshSkinWeightDescription W;
      W.Kind = Level == 1 ? 2 : 1;
      const std::vector<uint32_t> Stream(3, 1u);
      const std::vector<uint8_t> Variable(2);
      W.Data = Level == 1 ? std::span<const uint8_t>(Variable) : std::span<const uint8_t>(Weights);
      if (Level == 1) W.Stream = Stream;
      EXPECT_EQ(Mesh.SetSkinWeights(Level, W), MeshDataFault::None);
    }
    const Matrix44 Bones[] = {DefaultMatrix, TranslationMatrix(0, 0, 1), TranslationMatrix(0, 2, 0)};
    Mesh.SetReferenceBones(Bones);
    const InternedName Names[] = {InternedName(u"Root"), InternedName(u"Spine"), InternedName(u"Hand")};
    EXPECT_EQ(Mesh.SetBoneNames(Names), MeshDataFault::None);
    Transform Offset = IdentityTransform;
    Offset.Translation = {1, 0, 0, 0};
    EXPECT_EQ(Mesh.AddSocket(InternedName(u"Grip"), InternedName(u"Hand"), Offset), MeshDataFault::None);
    const int32_t Triangle[] = {0};
    const int32_t Vertices[] = {0, 1, 2};
    EXPECT_EQ(Mesh.AddRegion({InternedName(u"Arm"), 1, true}, Triangle, Vertices), MeshDataFault::None);
    EXPECT_EQ(Mesh.AddRegion({InternedName(u"Leg"), 1, true}, Triangle, Vertices), MeshDataFault::None);
    EXPECT_EQ(Mesh.AddRegion({InternedName(u"Head"), 2, true}, Triangle, Vertices), MeshDataFault::None);
    EXPECT_EQ(Mesh.AddRegion({InternedName(u"Empty"), 1, true}, {}, Vertices), MeshDataFault::None);

    Entity = ConstructObject<PlaceableObject>(GetDefaultObjectOwner());
    Component = ConstructObject<SampledMeshComponent>(Entity);
    Component->SetMesh(&Mesh);
    Transform Placed = IdentityTransform;
    Placed.Translation = {10, 20, 30, 0};
    Component->SetWorldTransform(Placed);
    Provider = ConstructObject<SkeletalMeshProvider>(GetDefaultObjectOwner());
    Provider->SetSourceComponent(Component);
  }
  ~SkinnedFixture() {
    Data.reset();
    Component->SetMesh(nullptr);
    Component->MarkForDisposal();
    Entity->MarkForDisposal();
    Provider->MarkForDisposal();
  }

  // A fresh record set up for Instance.
  bool SetUp(EffectInstance* Instance = nullptr) {
    Data = std::make_unique<MeshInstanceData>();
    return Provider->SetUpInstance(*Data, Instance);
  }

  SampledMesh Mesh;
  PlaceableObject* Entity = nullptr;
  SampledMeshComponent* Component = nullptr;
  SkeletalMeshProvider* Provider = nullptr;
  std::unique_ptr<MeshInstanceData> Data;
};

TEST(SkeletalInstanceSetUp, WholeMeshLodSelectsItsLevel) {
  struct Case {
    int32_t Setting;
    int32_t Expected;
  };
  // -1 the last level, other negatives level 0, values past the last the last.
  const Case Cases[] = {{-1, 2}, {-2, 0}, {INT32_MIN, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {1000, 2}};
  SkinnedFixture F;
  for (const Case& C : Cases) {
    F.Provider->WholeMeshLod = C.Setting;
    ASSERT_TRUE(F.SetUp()) << C.Setting;
    EXPECT_EQ(F.Data->LodIndex, C.Expected) << C.Setting;
  }
  EXPECT_EQ(SkeletalMeshProvider::SelectLod(-1, 0), 0) << "a mesh without levels";
}

TEST(SkeletalInstanceSetUp, RegionsMustExistShareALevelAndHoldTriangles) {
  struct Case {
    const char* Name;
    std::vector<const char16_t*> Regions;
    bool Accepted;
  };
  const Case Cases[] = {
      {"one region", {u"Head"}, true},
      {"two on one level", {u"Leg", u"Arm"}, true},
      {"a name the mesh lacks", {u"Arm", u"Tail"}, false},
      {"two levels", {u"Arm", u"Head"}, false},
      {"a region without triangles", {u"Arm", u"Empty"}, false},
  };
  SkinnedFixture F;
  for (const Case& C : Cases) {
    F.Provider->SamplingRegions.Reset();
    for (const char16_t* Name : C.Regions) F.Provider->SamplingRegions.Add(InternedName(Name));
    EXPECT_EQ(F.SetUp(), C.Accepted) << C.Name;
  }
  // Through the provider hook a failed record is left empty: it holds
  // nothing the instance's tear-down would have to release.
  F.Provider->SamplingRegions = {InternedName(u"Arm"), InternedName(u"Tail")};
  alignas(MeshInstanceData) unsigned char Block[sizeof(MeshInstanceData)];
  ASSERT_EQ(F.Provider->PerInstanceDataSize(), int32_t(sizeof(Block)));
  ASSERT_FALSE(F.Provider->InitPerInstanceData(Block, nullptr));
  auto* Failed = reinterpret_cast<MeshInstanceData*>(Block);
  EXPECT_TRUE(Failed->RegionIndices.IsEmpty()) << "Arm was listed before Tail failed";
  EXPECT_EQ(Failed->MeshComponentRef.Get(), nullptr);
  F.Provider->DestroyPerInstanceData(Block, nullptr);

  // The tear-down also takes the instance's record off the render side.
  EffectInstance Instance;
  Instance.UniqueId = 77;
  auto* Proxy = static_cast<SkeletalMeshProxy*>(F.Provider->GetRenderProxy());
  ASSERT_NE(Proxy, nullptr);
  Proxy->TakeInstanceData(SkeletalRenderRecord(), 77);
  Proxy->TakeInstanceData(SkeletalRenderRecord(), 78);
  F.Provider->SamplingRegions.Reset();
  ASSERT_TRUE(F.Provider->InitPerInstanceData(Block, &Instance));
  F.Provider->DestroyPerInstanceData(Block, &Instance);
  EXPECT_EQ(Proxy->Records.Find(77), nullptr);
  EXPECT_NE(Proxy->Records.Find(78), nullptr);

  // The accepted pair keeps the setting's order, takes its level and gets
  // a weighted choice between the two regions (both sample by area).
  F.Provider->SamplingRegions = {InternedName(u"Leg"), InternedName(u"Arm")};
  ASSERT_TRUE(F.SetUp());
  ASSERT_EQ(F.Data->RegionIndices.GetCount(), 2);
  EXPECT_EQ(F.Data->RegionIndices[0], 1);
  EXPECT_EQ(F.Data->RegionIndices[1], 0);
  EXPECT_EQ(F.Data->LodIndex, 1);
  EXPECT_EQ(F.Data->RegionsUniform, 1);
  EXPECT_FLOAT_EQ(F.Data->RegionAreaSampler.TotalWeight, 4.0f) << "two triangles of area 2";
  DynArray<float> Weights;
  EXPECT_FLOAT_EQ(SkeletalMeshProvider::BuildRegionWeights(*F.Data, Weights), 4.0f);
  EXPECT_EQ(Weights.GetCount(), 2);
}

TEST(SkeletalInstanceSetUp, BoneFiltersListTheirBonesFirstAndRefuseHugeSkeletons) {
  SkinnedFixture F;
  // Filters in their order (a missing name skipped), then the rest but the
  // excluded special bone.
  F.Provider->FilteredBones = {InternedName(u"Hand"), InternedName(u"Tail"), InternedName(u"Root")};
  F.Provider->Flags |= SkeletalMeshProvider::FlagUseSpecialBone;
  F.Provider->SpecialBoneName = InternedName(u"Spine");
  ASSERT_TRUE(F.SetUp());
  EXPECT_EQ(F.Data->ExcludedBoneIndex, 1);
  EXPECT_EQ(F.Data->FilteredBoneCount, 2);
  EXPECT_EQ(F.Data->UnfilteredBoneCount, 0);
  ASSERT_EQ(F.Data->BoneTable.GetCount(), 2);
  EXPECT_EQ(F.Data->BoneTable[0], 2);
  EXPECT_EQ(F.Data->BoneTable[1], 0);
  F.Provider->Flags &= ~SkeletalMeshProvider::FlagUseSpecialBone;
  ASSERT_TRUE(F.SetUp());
  EXPECT_EQ(F.Data->ExcludedBoneIndex, -1);
  ASSERT_EQ(F.Data->BoneTable.GetCount(), 3);
  EXPECT_EQ(F.Data->BoneTable[2], 1);
  EXPECT_EQ(F.Data->UnfilteredBoneCount, 1);

  // 65536 bones: a 16-bit list cannot name them all.
  const std::vector<Matrix44> Many(65536, DefaultMatrix);
  F.Mesh.SetReferenceBones(Many);
  ASSERT_FALSE(F.SetUp()) << "filters over 65536 bones";
  F.Provider->FilteredBones.Reset();
  ASSERT_TRUE(F.SetUp());
  EXPECT_EQ(F.Data->UnfilteredBoneCount, 65536);
  EXPECT_EQ(F.Data->BoneCount, 65536);
  EXPECT_TRUE(F.Data->BoneTable.IsEmpty());
  const std::vector<Matrix44> Most(65535, DefaultMatrix);
  F.Mesh.SetReferenceBones(Most);
  F.Provider->FilteredBones = {InternedName(u"Hand")};
  ASSERT_TRUE(F.SetUp()) << "65535 bones still fit";
  EXPECT_EQ(F.Data->UnfilteredBoneCount, 65535);
}

TEST(SkeletalInstanceSetUp, SocketsComeFromTheComponentsMeshAndFollowThePose) {
  SkinnedFixture F;
  F.Provider->FilteredSockets = {InternedName(u"Missing"), InternedName(u"Grip")};
  std::vector<Transform> Pose(3, IdentityTransform);
  Pose[2].Translation = {0, 5, 0, 0};
  ASSERT_TRUE(F.Component->SetComponentSpaceTransforms(Pose));
  ASSERT_TRUE(F.SetUp());
  ASSERT_EQ(F.Data->SocketEntries.GetCount(), 2);
  EXPECT_EQ(F.Data->SocketEntries[0].Bone, -1);
  EXPECT_EQ(F.Data->SocketEntries[1].Bone, 2);
  EXPECT_EQ(F.Data->SocketCount, 2);
  EXPECT_EQ(F.Data->SocketIndexBase, 3);
  for (int32_t Half = 0; Half < 2; ++Half) {
    ASSERT_EQ(F.Data->SocketTransforms[Half].GetCount(), 2);
    EXPECT_FLOAT_EQ(F.Data->SocketTransforms[Half][1].Translation.x, 1.0f) << Half;
    EXPECT_FLOAT_EQ(F.Data->SocketTransforms[Half][1].Translation.y, 5.0f) << Half;
  }
  // A frame later the hand moved: the current half follows, the previous
  // keeps the set-up's.
  Pose[2].Translation = {0, 7, 0, 0};
  ASSERT_TRUE(F.Component->SetComponentSpaceTransforms(Pose));
  ASSERT_FALSE(F.Provider->TickInstanceData(*F.Data, nullptr, 0.25f));
  const uint32_t Now = F.Data->SocketBufferIndex & 1;
  EXPECT_FLOAT_EQ(F.Data->SocketTransforms[Now][1].Translation.y, 7.0f);
  EXPECT_FLOAT_EQ(F.Data->SocketTransforms[Now ^ 1][1].Translation.y, 5.0f);
}

TEST(SkeletalInstanceSetUp, SourceIsFoundByTheFirstRuleThatApplies) {
  SkinnedFixture F;
  auto* Other = ConstructObject<SampledMeshComponent>(F.Entity);
  auto* Root = ConstructObject<SceneComponent>(F.Entity);
  F.Entity->SetRootComponent(Root);
  SceneComponent* Found = nullptr;

  // The component set directly.
  F.Provider->SetSourceComponent(Other);
  EXPECT_EQ(F.Provider->ResolveSource(nullptr, nullptr, Found, nullptr), nullptr) << "it has no mesh";
  EXPECT_EQ(Found, Other);

  // The source entity's skinned component: the first one, mesh or not.
  F.Provider->SourceComponent.Set(nullptr);
  F.Provider->SourceMesh = F.Entity;
  F.Provider->ResolveSource(nullptr, nullptr, Found, nullptr);
  EXPECT_EQ(Found, F.Component);
  // An entity without one gives its placement and nothing to sample; the
  // set-up still succeeds, on no mesh.
  auto* Bare = ConstructObject<PlaceableObject>(GetDefaultObjectOwner());
  auto* BareRoot = ConstructObject<SceneComponent>(Bare);
  Bare->SetRootComponent(BareRoot);
  F.Provider->SourceMesh = Bare;
  EXPECT_EQ(F.Provider->ResolveSource(nullptr, nullptr, Found, nullptr), nullptr);
  EXPECT_EQ(Found, BareRoot);
  ASSERT_TRUE(F.SetUp());
  EXPECT_EQ(F.Data->Mesh, nullptr);
  EXPECT_EQ(F.Data->LodDataReadable, 0);

  // From the effect's owner: its nearest skinned ancestor, else the first
  // skinned component with a mesh of its entity.
  F.Provider->SourceMesh = nullptr;
  auto* Middle = ConstructObject<SceneComponent>(F.Entity);
  auto* Owner = ConstructObject<SceneComponent>(F.Entity);
  Middle->SetAttachParent(Other, InternedName());
  Owner->SetAttachParent(Middle, InternedName());
  F.Provider->ResolveSource(Owner, nullptr, Found, nullptr);
  EXPECT_EQ(Found, Other);
  Middle->SetAttachParent(nullptr, InternedName());
  EXPECT_EQ(F.Provider->ResolveSource(Owner, nullptr, Found, nullptr), &F.Mesh);
  EXPECT_EQ(Found, F.Component) << "Other has no mesh";
  // Without an owner (no instance) no rule applies: the set-up fails.
  EXPECT_FALSE(F.SetUp());

  // A user parameter wins over every other rule, also when it names
  // nothing usable.
  EffectInstance Instance;
  F.Provider->SourceComponent.Set(Other);
  F.Provider->SourceParameter.Name = InternedName(u"User.Skin");
  int32_t Slot = -1;
  Instance.Parameters.AddVariable(F.Provider->SourceParameter, false, true, &Slot);
  const int32_t* Index = Instance.Parameters.FindVariable(F.Provider->SourceParameter);
  ASSERT_NE(Index, nullptr);
  if (Instance.Parameters.ObjectRefs.GetCount() <= *Index)
    Instance.Parameters.ObjectRefs.AddZeroed(*Index + 1 - Instance.Parameters.ObjectRefs.GetCount());
  EXPECT_FALSE(F.SetUp(&Instance)) << "the parameter holds nothing";
  Instance.Parameters.ObjectRefs[*Index] = F.Entity;
  ASSERT_TRUE(F.SetUp(&Instance));
  EXPECT_EQ(F.Data->MeshComponentRef.Get(), F.Component);
  EXPECT_EQ(F.Data->BoundObject, F.Entity);
  EXPECT_FALSE(F.Provider->TickInstanceData(*F.Data, &Instance, 0.1f));
  // The parameter now names the component itself: set up again.
  Instance.Parameters.ObjectRefs[*Index] = Other;
  EXPECT_TRUE(F.Provider->TickInstanceData(*F.Data, &Instance, 0.1f));
  ASSERT_TRUE(F.SetUp(&Instance));
  EXPECT_EQ(F.Data->MeshComponentRef.Get(), Other);

  // A set component that went resolves to nothing: the source entity's
  // component is sampled instead of the freed one being read.
  auto* Gone = ConstructObject<SampledMeshComponent>(F.Entity);
  F.Provider->SourceParameter.Name = InternedName();
  F.Provider->SetSourceComponent(Gone);
  ASSERT_EQ(F.Provider->SourceMesh, F.Entity);
  Gone->MarkForDisposal();
  CollectGarbage();
  EXPECT_EQ(F.Provider->SourceComponent.Get(), nullptr);
  ASSERT_TRUE(F.SetUp());
  EXPECT_EQ(F.Data->MeshComponentRef.Get(), F.Component);

  Other->MarkForDisposal();
  Root->MarkForDisposal();
  Middle->MarkForDisposal();
  Owner->MarkForDisposal();
  BareRoot->MarkForDisposal();
  Bare->MarkForDisposal();
}

TEST(SkeletalInstanceTick, SetSourceComponentRebuildsEveryInstanceOnItsNextTick) {
  SkinnedFixture F;
  MeshInstanceData First, Second;
  ASSERT_TRUE(F.Provider->SetUpInstance(First, nullptr));
  ASSERT_TRUE(F.Provider->SetUpInstance(Second, nullptr));
  EXPECT_FALSE(F.Provider->TickInstanceData(First, nullptr, 0.1f));
  EXPECT_FALSE(F.Provider->TickInstanceData(Second, nullptr, 0.1f));
  F.Provider->SetSourceComponent(F.Component);
  EXPECT_TRUE(F.Provider->TickInstanceData(First, nullptr, 0.1f));
  EXPECT_TRUE(F.Provider->TickInstanceData(Second, nullptr, 0.1f));
  ASSERT_TRUE(F.Provider->SetUpInstance(First, nullptr));
  EXPECT_FALSE(F.Provider->TickInstanceData(First, nullptr, 0.1f)) << "set up again, it is current";
  EXPECT_TRUE(F.Provider->TickInstanceData(Second, nullptr, 0.1f)) << "until its own set-up";
}

TEST(SkeletalInstanceTick, MovesTheMatricesOnAFrameAndAsksAgainWhenTheMeshChanges) {
  SkinnedFixture F;
  ASSERT_TRUE(F.SetUp());
  EXPECT_FLOAT_EQ(F.Data->CurrentMatrix.M[3][0], 10.0f);
  EXPECT_FLOAT_EQ(F.Data->PreviousMatrix.M[3][0], 10.0f);
  EXPECT_FLOAT_EQ(F.Data->InverseTranspose.M[0][3], -10.0f) << "the inverse's translation, transposed";
  Transform Placed = IdentityTransform;
  Placed.Translation = {12, 20, 30, 0};
  F.Component->SetWorldTransform(Placed);
  ASSERT_FALSE(F.Provider->TickInstanceData(*F.Data, nullptr, 0.5f));
  EXPECT_FLOAT_EQ(F.Data->CurrentMatrix.M[3][0], 12.0f);
  EXPECT_FLOAT_EQ(F.Data->PreviousMatrix.M[3][0], 10.0f);
  EXPECT_FLOAT_EQ(F.Data->InverseTranspose.M[0][3], -12.0f);
  EXPECT_FLOAT_EQ(F.Data->DeltaTime, 0.5f);

  // The mesh taken away and given back between two ticks: the data was
  // built for what the component had before.
  F.Component->SetMesh(nullptr);
  F.Component->SetMesh(&F.Mesh);
  EXPECT_TRUE(F.Provider->TickInstanceData(*F.Data, nullptr, 0.5f));
  ASSERT_TRUE(F.SetUp());
  F.Component->SetMesh(nullptr);
  EXPECT_TRUE(F.Provider->TickInstanceData(*F.Data, nullptr, 0.5f)) << "no mesh";
  F.Component->SetMesh(&F.Mesh);
  ASSERT_TRUE(F.SetUp());
  F.Component->MarkForDisposal();
  CollectGarbage();
  EXPECT_TRUE(F.Provider->TickInstanceData(*F.Data, nullptr, 0.5f)) << "the component went";
  F.Component = ConstructObject<SampledMeshComponent>(F.Entity);
}

TEST(SkeletalInstanceSetUp, GpuEmittersRecordTheLevelsSkinWeights) {
  SkinnedFixture F;
  EffectInstance Instance;
  struct Case {
    int32_t Lod;
    bool Gpu;
    uint32_t Flags;
    int32_t Stride;
  };
  // Level 1 holds kind-2 weights; every level samples by area.
  const Case Cases[] = {{0, false, 0, 0},
                        {0, true, MeshInstanceSampleUniformly, 8},
                        {1, true, MeshInstanceSampleUniformly | MeshInstanceSkinWeightKind2, 8}};
  for (const Case& C : Cases) {
    Instance.SetHasGpuEmitters(C.Gpu);
    F.Provider->WholeMeshLod = C.Lod;
    ASSERT_TRUE(F.SetUp(&Instance));
    EXPECT_EQ(F.Data->Flags, C.Flags) << C.Lod << C.Gpu;
    EXPECT_EQ(F.Data->VertexStride, C.Stride) << C.Lod << C.Gpu;
    EXPECT_EQ(F.Data->InfluenceGroups, C.Gpu ? 1 : 0);
    EXPECT_EQ(F.Data->SkinWeightData, C.Gpu ? &F.Mesh.GetSkinWeights(C.Lod)->DataView : nullptr);
    EXPECT_EQ(F.Data->LodDataReadable, 1) << "area data, weights and indices";
  }
}

}  // namespace
