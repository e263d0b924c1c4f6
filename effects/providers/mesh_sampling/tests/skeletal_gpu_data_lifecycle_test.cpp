// The GPU objects of a skeletal mesh instance with GPU emitters: made and
// filled by its set-up, fed with this frame's bones by its tick, carried to
// the proxy in its render record, and given back when the instance goes or
// is set up again.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/math/matrix_math.h"
#include "effects/providers/mesh_sampling/mesh_gpu_parameters.h"
#include "effects/providers/mesh_sampling/mesh_instance_data.h"
#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"
#include "effects/providers/mesh_sampling/tests/mesh_sampling_test_support.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"
#include "host/world/sampled_mesh.h"
#include "host/world/world.h"

namespace {

// Ten root bones B0..B9 (bone b at x = b) and one area-weighted level of
// five vertices in two sections (vertices 0-2 with bones 0-4, 3-4 with
// bones 5-8), skin weights, a socket on B9 and an area-weighted region "A"
// over the second triangle. The component has render state, so the bones
// pushed are its current pose.
struct GpuSkinnedFixture {
  // Runs in a fixed order: the device first, then the mesh's tables, then the component and
  // provider that read them. Faults are checked with EXPECT because gtest's ASSERT macros return a
  // value-less result and cannot be used in a constructor.
  GpuSkinnedFixture() {
    InitializeGpuDevice();
    const float Areas[] = {0.5f, 1.5f};
    AddTwoSectionLevel(Mesh, Areas);
    // Eight bytes for each of the five vertices, all zero since the vector value-initialises them.
    // W.Data views this storage, so the vector must outlive the SetSkinWeights call.
    const std::vector<uint8_t> Weights(5 * 8);
    MeshSkinWeightDescription W;
    W.Data = Weights;
    EXPECT_EQ(Mesh.SetSkinWeights(0, W), MeshDataFault::None);
    Matrix44 Reference[10];
    InternedName Names[10];
    for (int B = 0; B < 10; ++B) {
      Reference[B] = TranslationMatrix(float(B), 0, 0);
      // The one-digit name is built by adding B to '0', which works only while B stays below 10;
      // the last element ends the string.
      const char16_t Name[] = {u'B', char16_t(u'0' + B), 0};
      Names[B] = InternedName(Name);
    }
    Mesh.SetReferenceBones(Reference);
    EXPECT_EQ(Mesh.SetBoneNames(Names), MeshDataFault::None);
    // Bone maps of five and four entries. Laid end to end, the second starts at entry 5. B9 is in
    // neither map, so it is reached only as a bone and through the socket.
    const uint16_t First[] = {0, 1, 2, 3, 4}, Second[] = {5, 6, 7, 8};
    EXPECT_EQ(Mesh.SetSectionSkinning(0, 0, 0, 3, First), MeshDataFault::None);
    EXPECT_EQ(Mesh.SetSectionSkinning(0, 1, 3, 2, Second), MeshDataFault::None);
    EXPECT_EQ(Mesh.AddSocket(InternedName(u"Tip"), InternedName(u"B9"), IdentityTransform), MeshDataFault::None);
    // The region names its triangle by the place of its first index: 3 is the second triangle,
    // which the GPU table later holds as 3 / 3 = 1.
    const int32_t RegionTriangles[] = {3}, RegionVertices[] = {3, 4, 0};
    EXPECT_EQ(Mesh.AddRegion({InternedName(u"A"), 0, true}, RegionTriangles, RegionVertices), MeshDataFault::None);

    Entity = ConstructObject<PlaceableObject>(GetDefaultObjectOwner());
    Component = ConstructObject<SampledMeshComponent>(Entity);
    Component->SetMesh(&Mesh);
    Pose(0.0f);
    Component->OnRegister();
    Provider = ConstructObject<SkeletalMeshProvider>(GetDefaultObjectOwner());
    Provider->SetSourceComponent(Component);
    Provider->WholeMeshLod = 0;
    // B3 and B7 are neither adjacent nor first, so a bone list that puts them in front differs
    // visibly from skeleton order.
    Provider->FilteredBones = {InternedName(u"B3"), InternedName(u"B7")};
    Provider->FilteredSockets = {InternedName(u"Tip")};
    // The key under which the proxy files this instance's record; writing, taking and finding a
    // record must all use the same value.
    Instance.UniqueId = 41;
    Instance.SetHasGpuEmitters(true);
  }
  // The component lets go of the mesh here because Mesh is a member and is destroyed only after
  // this body has run. The three constructed objects are marked for disposal rather than deleted.
  ~GpuSkinnedFixture() {
    Component->OnUnregister();
    Component->SetMesh(nullptr);
    Component->MarkForDisposal();
    Entity->MarkForDisposal();
    Provider->MarkForDisposal();
  }

  // Every bone b at x = b + Shift.
  void Pose(float Shift) {
    Transform Bones[10];
    for (int B = 0; B < 10; ++B) {
      Bones[B] = IdentityTransform;
      Bones[B].Translation = {float(B) + Shift, 0, 0, 0};
    }
    // A failed ASSERT leaves only Pose, not the test that called it, so that test carries on with
    // the failure recorded.
    ASSERT_TRUE(Component->SetComponentSpaceTransforms(Bones));
  }

  SkeletalMeshProxy& Proxy() { return *static_cast<SkeletalMeshProxy*>(Provider->GetRenderProxy()); }

  // The record's tick-record bytes taken by the proxy, at an offset that
  // is not the record's alignment.
  void SendRenderRecord(MeshInstanceData& Data) {
    // Four spare bytes make room for the offset. The record holds pointers, so on a 64-bit
    // platform this start is misaligned and both sides have to cope with that.
    std::vector<uint8_t> Bytes(sizeof(SkeletalRenderRecord) + 4);
    Provider->WriteGpuInstanceData(Bytes.data() + 4, &Data, Instance.UniqueId);
    Proxy().TakePerInstanceData(Bytes.data() + 4, &Instance.UniqueId);
  }

  SampledMesh Mesh;
  PlaceableObject* Entity = nullptr;
  SampledMeshComponent* Component = nullptr;
  SkeletalMeshProvider* Provider = nullptr;
  EffectInstance Instance;
};

// Follows the view to its buffer and copies the bytes out, so the result is a snapshot that later
// uploads don't change. A missing view or buffer gives an empty vector. T must match what the
// buffer holds: nothing checks it, and a tail shorter than one T is dropped.
template <typename T>
std::vector<T> GpuContents(const SharedResourceHandle& View) {
  const auto* Shader = GetGpuResource<GpuShaderView>(View);
  const GpuBuffer* Buffer = Shader ? GetGpuResource<GpuBuffer>(Shader->Viewed) : nullptr;
  if (!Buffer) return {};
  std::vector<T> Out(Buffer->Size / sizeof(T));
  std::memcpy(Out.data(), Buffer->Memory.GetData(), Out.size() * sizeof(T));
  return Out;
}

TEST(SkeletalGpuData, SetUpMakesAndFillsBothObjectsOnlyForGpuEmitters) {
  GpuSkinnedFixture F;
  struct Case {
    const char* Name;
    bool Gpu;
    std::vector<const char16_t*> Regions;
  };
  const Case Cases[] = {{"no GPU emitters", false, {}}, {"whole level", true, {}}, {"region A", true, {u"A"}}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    F.Instance.SetHasGpuEmitters(C.Gpu);
    // The provider is shared by the cases, so the regions of the case before must be cleared; the
    // instance data is new in each pass.
    F.Provider->SamplingRegions.Reset();
    for (const char16_t* Region : C.Regions) F.Provider->SamplingRegions.Add(InternedName(Region));
    MeshInstanceData Data;
    ASSERT_TRUE(F.Provider->SetUpInstance(Data, &F.Instance));
    if (!C.Gpu) {
      EXPECT_EQ(Data.GpuSamplingData, nullptr);
      EXPECT_EQ(Data.GpuBoneData, nullptr);
      continue;
    }
    // ASSERT rather than EXPECT: the references below dereference both pointers.
    ASSERT_NE(Data.GpuSamplingData, nullptr);
    ASSERT_NE(Data.GpuBoneData, nullptr);
    const MeshSamplingGpuBuffers& S = *Data.GpuSamplingData;
    const SkinningGpuBuffers& B = *Data.GpuBoneData;
    // The tables are the set-up's.
    EXPECT_EQ(S.Lod, F.Mesh.GetLod(0));
    EXPECT_EQ(S.SampleUniformly, (Data.Flags & MeshInstanceSampleUniformly) ? 1 : 0);
    EXPECT_EQ(S.SampleUniformly, 1) << "an area-weighted level and region";
    EXPECT_EQ(S.TriangleCount, 2);
    EXPECT_EQ(S.VertexCount, 5);
    EXPECT_EQ(S.FilteredBoneCount, 2);
    // Ten bones less the two filtered ones. No special bone is set, so none is excluded and the
    // index stays -1.
    EXPECT_EQ(S.UnfilteredBoneCount, 8);
    EXPECT_EQ(S.ExcludedBoneIndex, -1);
    // The counts must agree before the bytes are compared, or memcmp could read past the shorter
    // list. Entries are 16-bit, hence two bytes each.
    ASSERT_EQ(S.BoneList.GetCount(), Data.BoneTable.GetCount());
    EXPECT_EQ(std::memcmp(S.BoneList.GetData(), Data.BoneTable.GetData(), size_t(S.BoneList.GetCount()) * 2), 0);
    EXPECT_EQ(S.BoneList[0], 3);
    EXPECT_EQ(S.BoneList[1], 7);
    EXPECT_EQ(S.SocketCount, 1);
    EXPECT_EQ(S.BoneCount, 10);
    EXPECT_EQ(S.RegionTriangleCount, C.Regions.empty() ? 0 : 1);
    EXPECT_EQ(S.RegionTriangles.GetCount(), C.Regions.empty() ? 0 : 1);
    EXPECT_EQ(B.SectionBoneCount, 9) << "both sections' bone maps";
    EXPECT_EQ(B.BoneCount, 10);
    EXPECT_EQ(B.SocketCount, 1);
    // Both were initialised on the rendering side (here at once).
    EXPECT_TRUE(S.IsInitialized());
    EXPECT_TRUE(B.IsInitialized());
    // One entry per vertex: vertices 0-2 use the map that starts at 0, vertices 3-4 the one that
    // starts after the first section's five bones.
    EXPECT_EQ(GpuContents<int32_t>(S.SectionBoneOffsetsView), (std::vector<int32_t>{0, 0, 0, 5, 5}));
    EXPECT_EQ(GpuContents<uint16_t>(S.BoneListView), (std::vector<uint16_t>{3, 7, 0, 1, 2, 4, 5, 6, 8, 9}))
        << "the filtered bones first";
    if (!C.Regions.empty()) {
      EXPECT_EQ(GpuContents<int32_t>(S.RegionTrianglesView), (std::vector<int32_t>{1}));
    }
    // Both halves have full size from the start. The first view holds three vectors for each of
    // the 9 section bones (27), the second two for each of the 10 bones and the socket (22).
    for (const auto& Half : B.Halves) {
      EXPECT_EQ(GpuContents<Vector4>(Half[SkinningGpuBuffers::FirstView]).size(), 9u * 3);
      EXPECT_EQ(GpuContents<Vector4>(Half[SkinningGpuBuffers::SecondView]).size(), 11u * 2);
    }
    // Compared by address: the instance points at the mesh's own weight views and has no copy, so
    // the mesh must outlive it.
    EXPECT_EQ(Data.SkinWeightData, &F.Mesh.GetSkinWeights(0)->DataView);
    EXPECT_EQ(Data.SkinWeightStream, &F.Mesh.GetSkinWeights(0)->StreamView);
  }
}

TEST(SkeletalGpuData, TheRenderRecordCarriesTheObjectsAndTheFrame) {
  GpuSkinnedFixture F;
  MeshInstanceData Data;
  ASSERT_TRUE(F.Provider->SetUpInstance(Data, &F.Instance));
  Transform Placed = IdentityTransform;
  Placed.Translation = {10, 20, 30, 0};
  // Moved after the set-up and before the tick, so that the current and previous matrices differ;
  // the translation is in row 3 of the matrix.
  F.Component->SetWorldTransform(Placed);
  // False means the data is still current. True would ask the caller for a new set-up.
  ASSERT_FALSE(F.Provider->TickInstanceData(Data, &F.Instance, 0.25f));
  F.SendRenderRecord(Data);
  const SkeletalRenderRecord* Record = F.Proxy().Records.Find(F.Instance.UniqueId);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->GpuSamplingData, Data.GpuSamplingData);
  EXPECT_EQ(Record->GpuBoneData, Data.GpuBoneData);
  EXPECT_EQ(Record->SkinWeightData, &F.Mesh.GetSkinWeights(0)->DataView);
  EXPECT_EQ(Record->SkinWeightStream, &F.Mesh.GetSkinWeights(0)->StreamView);
  EXPECT_EQ(Record->SampleUniformly, 1);
  EXPECT_EQ(Record->SkinWeightKind2, 0);
  EXPECT_EQ(Record->VertexStride, Data.VertexStride);
  EXPECT_EQ(Record->InfluenceGroups, Data.InfluenceGroups);
  EXPECT_FLOAT_EQ(Record->WorldMatrix.M[3][1], 20.0f);
  EXPECT_FLOAT_EQ(Record->PrevWorldMatrix.M[3][1], 0.0f) << "placed at the origin when set up";
  EXPECT_FLOAT_EQ(Record->DeltaSeconds, 0.25f);
  // SetUpInstance was called directly, with no DestroyPerInstanceData to follow, so the objects
  // are released by hand while the proxy still exists.
  ReleaseSkeletalGpuData(Data, &F.Proxy(), F.Instance.UniqueId);
}

TEST(SkeletalGpuData, EachTickPushesThisFramesBonesAndKeepsLastFramesAsThePreviousHalf) {
  GpuSkinnedFixture F;
  MeshInstanceData Data;
  ASSERT_TRUE(F.Provider->SetUpInstance(Data, &F.Instance));
  // Stays valid across ticks, which refill the same object; another set-up would replace it.
  SkinningGpuBuffers& B = *Data.GpuBoneData;
  ASSERT_EQ(B.Written, 0) << "nothing pushed before the first tick";
  // A bone takes two vectors and its translation is in the first, so bone 3 is read at element 6.
  // The index is the skeleton's, not a place in the filtered bone list.
  auto BoneX = [&B](int32_t Half, int32_t Bone) {
    return GpuContents<Vector4>(B.Halves[Half][SkinningGpuBuffers::SecondView])[size_t(Bone) * 2].x;
  };

  F.Pose(100.0f);
  ASSERT_FALSE(F.Provider->TickInstanceData(Data, &F.Instance, 0.1f));
  ASSERT_EQ(B.Written, 1);
  // Only the low bit of CurrentHalf picks one of the two halves, so mask it before indexing.
  const int32_t FirstHalf = B.CurrentHalf & 1;
  EXPECT_FLOAT_EQ(BoneX(FirstHalf, 3), 103.0f);
  EXPECT_EQ(B.GetPreviousHalf(), FirstHalf) << "one upload: the previous half is the current one";

  F.Pose(200.0f);
  ASSERT_FALSE(F.Provider->TickInstanceData(Data, &F.Instance, 0.1f));
  const int32_t Current = B.CurrentHalf & 1, Previous = B.GetPreviousHalf();
  // If the halves were the same, the reads below would compare one buffer with two different
  // poses.
  ASSERT_NE(Current, Previous);
  // Bone 9 belongs to no section, which shows that the second view covers the whole skeleton.
  for (int32_t Bone : {0, 3, 9}) {
    EXPECT_FLOAT_EQ(BoneX(Current, Bone), 200.0f + float(Bone)) << Bone;
    EXPECT_FLOAT_EQ(BoneX(Previous, Bone), 100.0f + float(Bone)) << Bone;
  }
  // The section bones' skinning matrices move a rest point with its bone:
  // section bone 3 is bone 3, its translation column the shift.
  const std::vector<Vector4> Matrices = GpuContents<Vector4>(B.Halves[Current][SkinningGpuBuffers::FirstView]);
  ASSERT_EQ(Matrices.size(), 27u);
  // Row 0 of section bone 3. Its rest position x = 3 is cancelled from the posed 203, leaving 200.
  EXPECT_FLOAT_EQ(Matrices[3 * 3].w, 200.0f);
}

TEST(SkeletalGpuData, TearDownAndRebuildGiveTheObjectsBack) {
  struct Case {
    const char* Name;
    bool Rebuild;
  };
  for (const Case& C : {Case{"tear-down", false}, Case{"SetSourceComponent rebuild", true}}) {
    SCOPED_TRACE(C.Name);
    GpuSkinnedFixture F;
    // Raw, suitably aligned storage: InitPerInstanceData builds the record in it and
    // DestroyPerInstanceData ends it, so Data may be used only between the two.
    alignas(MeshInstanceData) unsigned char Block[sizeof(MeshInstanceData)];
    ASSERT_TRUE(F.Provider->InitPerInstanceData(Block, &F.Instance));
    auto& Data = *reinterpret_cast<MeshInstanceData*>(Block);
    ASSERT_NE(Data.GpuBoneData, nullptr);
    // Gives the proxy pointers to the first objects, so the later checks can see them cleared or
    // removed.
    F.SendRenderRecord(Data);
    // A second holder of one of the old buffers' views tells when the
    // object gave its GPU half back.
    const SharedResourceHandle Held = Data.GpuBoneData->Halves[0][SkinningGpuBuffers::FirstView];
    const SharedResourceHandle HeldOffsets = Data.GpuSamplingData->SectionBoneOffsetsView;
    // One reference is the object's and one is Held's; a drop to 1 means the object has let go.
    ASSERT_EQ(Held.Get()->GetReferenceCount(), 2);
    ASSERT_EQ(HeldOffsets.Get()->GetReferenceCount(), 2);

    if (C.Rebuild) {
      // Setting the component it already has is enough: the call itself makes instances stale, not
      // a change of value.
      F.Provider->SetSourceComponent(F.Component);
      ASSERT_TRUE(F.Provider->TickInstanceData(Data, &F.Instance, 0.1f));
      // Set up over the live record with no tear-down between, so this call must itself release
      // the old objects.
      ASSERT_TRUE(F.Provider->SetUpInstance(Data, &F.Instance));
      EXPECT_EQ(Held.Get()->GetReferenceCount(), 1);
      EXPECT_EQ(HeldOffsets.Get()->GetReferenceCount(), 1) << "deleted with the object";
      ASSERT_NE(Data.GpuBoneData, nullptr) << "the new set-up makes its own";
      // Held keeps the old view alive, so its address can't be reused and unequal pointers prove a
      // new view.
      EXPECT_NE(Data.GpuBoneData->Halves[0][SkinningGpuBuffers::FirstView].Get(), Held.Get());
      const SkeletalRenderRecord* Record = F.Proxy().Records.Find(F.Instance.UniqueId);
      // The rebuild keeps the record under its id and only nulls its object pointers; sending
      // again fills them.
      ASSERT_NE(Record, nullptr);
      EXPECT_EQ(Record->GpuSamplingData, nullptr) << "no dispatch reads the old objects";
      EXPECT_EQ(Record->GpuBoneData, nullptr);
      F.SendRenderRecord(Data);
      EXPECT_EQ(F.Proxy().Records.Find(F.Instance.UniqueId)->GpuBoneData, Data.GpuBoneData);
    }
    // In the plain case this brings the counts from 2 to 1; after a rebuild they are 1 already and
    // must not fall further. The record is now removed, not just cleared.
    F.Provider->DestroyPerInstanceData(Block, &F.Instance);
    EXPECT_EQ(Held.Get()->GetReferenceCount(), 1);
    EXPECT_EQ(HeldOffsets.Get()->GetReferenceCount(), 1);
    EXPECT_EQ(F.Proxy().Records.Find(F.Instance.UniqueId), nullptr);
  }
}

}  // namespace
