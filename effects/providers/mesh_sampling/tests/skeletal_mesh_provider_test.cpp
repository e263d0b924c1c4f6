// The skeletal mesh provider as a provider class: defaults and proxy,
// copies and comparisons (the fields not copied), the source component,
// the proxy's intake and record removal, and the skinning buffers' upload
// into alternating halves.
#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/render/render_device.h"
#include "host/world/scene_component.h"
#include "host/world/world.h"

namespace {

// The defaults test relies on two of these being equal before any field is set.
SkeletalMeshProvider* MakeProvider() { return ConstructObject<SkeletalMeshProvider>(GetDefaultObjectOwner()); }

TEST(SkeletalMeshProvider, DefaultsCopiesAndComparisons) {
  SkeletalMeshProvider* A = MakeProvider();
  SkeletalMeshProvider* B = MakeProvider();
  EXPECT_NE(dynamic_cast<SkeletalMeshProxy*>(A->GetRenderProxy()), nullptr);
  EXPECT_EQ(A->SkinningMode, 1);
  EXPECT_EQ(A->WholeMeshLod, -1);
  EXPECT_EQ(A->SpecialBoneName, GetSkeletalSpecialBoneName());
  EXPECT_EQ(A->Flags & SkeletalMeshProvider::FlagUseSpecialBone, 0u);
  EXPECT_EQ(A->SourceParameter.TypeKind, VmTypeKindObject);
  EXPECT_TRUE(A->HasEqualSettings(B));

  // Each field changed here differs from its default, so the later equality can only come from the
  // copy.
  A->SkinningMode = 2;
  A->FilteredBones.Add(InternedName(u"Hand"));
  A->Flags |= SkeletalMeshProvider::FlagUseSpecialBone | 0x10;
  A->ChangeCounter = 5;
  A->SourceParameter.Name = InternedName(u"Mesh");
  // This bit exists only in the target. The copy replaces bit 0 and keeps the rest, so 0x20
  // becomes 0x21, while the 0x10 set in the source does not cross over.
  B->Flags = 0x20;
  EXPECT_FALSE(A->HasEqualSettings(B));
  ASSERT_TRUE(A->CopySettingsTo(B));
  EXPECT_EQ(B->SkinningMode, 2);
  EXPECT_EQ(B->FilteredBones.GetCount(), 1);
  EXPECT_EQ(B->Flags, 0x21u) << "only bit 0 of the flags is copied";
  EXPECT_EQ(B->ChangeCounter, 0) << "the change counter is not copied";
  EXPECT_EQ(B->SourceParameter.Name, InternedName(u"Mesh"));
  EXPECT_TRUE(A->HasEqualSettings(B)) << "the other flag bits are not compared";
  B->SourceParameter.Value.Add(uint8_t(3));
  EXPECT_TRUE(A->HasEqualSettings(B)) << "the parameter's value bytes are not compared";
  // The sockets matched after the copy, so one extra entry on one side is enough to make the
  // settings differ.
  B->FilteredSockets.Add(InternedName(u"Tip"));
  EXPECT_FALSE(A->HasEqualSettings(B));
}

TEST(SkeletalMeshProvider, TheSourceComponentSetsTheMeshToItsOwner) {
  SkeletalMeshProvider* P = MakeProvider();
  // Setting null on a provider that has no component still counts as a change: the counter goes
  // from 0 to 1.
  P->SetSourceComponent(nullptr);
  EXPECT_EQ(P->ChangeCounter, 1);
  EXPECT_EQ(P->SourceMesh, nullptr);
  auto* Owner = ConstructObject<PlaceableObject>(GetDefaultObjectOwner());
  // The component is constructed inside Owner, and that is the object the provider stores as its
  // mesh source.
  auto* Component = ConstructObject<SceneComponent>(Owner);
  P->SetSourceComponent(Component);
  EXPECT_EQ(P->ChangeCounter, 2);
  EXPECT_EQ(P->SourceComponent.Get(), Component);
  EXPECT_EQ(P->SourceMesh, Owner);
  SkeletalMeshProvider* Other = MakeProvider();
  ASSERT_TRUE(P->CopySettingsTo(Other));
  EXPECT_EQ(Other->SourceComponent.Get(), nullptr) << "the component is not a setting";
  EXPECT_EQ(Other->SourceMesh, Owner);
}

TEST(SkeletalMeshProxy, TakesRecordsAndRemovesThem) {
  SkeletalMeshProxy Proxy;
  SkeletalRenderRecord Record;
  Record.VertexStride = 32;
  Record.DeltaSeconds = 0.5f;
  // The same record is taken twice under key 9 with a different stride, so the check can tell an
  // overwrite from a second entry or an ignored call.
  Proxy.TakeInstanceData(Record, 9);
  Record.VertexStride = 48;
  Proxy.TakeInstanceData(Record, 9);
  ASSERT_EQ(Proxy.Records.GetCount(), 1) << "the intake reuses the record";
  EXPECT_EQ(Proxy.Records.Find(9)->VertexStride, 48);
  // The check on the next line needs the command to have run by the time this call returns.
  RemoveSkeletalMeshRecordCommand::RunOrEnqueue({&Proxy, 9});
  EXPECT_TRUE(Proxy.Records.IsEmpty());
  // Removing a key that is no longer there must leave the map empty and do no harm.
  RemoveSkeletalMeshRecordCommand::RunOrEnqueue({&Proxy, 9});
  EXPECT_TRUE(Proxy.Records.IsEmpty());
}

TEST(SkinningGpuBuffers, UploadsWriteTheTwoHalvesInTurn) {
  GpuDevice& Device = InitializeGpuDevice();
  SkinningGpuBuffers Buffers;
  for (auto& Half : Buffers.Halves) {
    // 64 bytes hold four Vector4 elements of 16 bytes each, the capacity that the oversized upload
    // at the end exceeds.
    Half[SkinningGpuBuffers::FirstBuffer] = Device.CreateBuffer(64, 0x201, GpuResourceCreateInfo());
    Half[SkinningGpuBuffers::SecondBuffer] = Device.CreateBuffer(64, 0x201, GpuResourceCreateInfo());
  }
  // Halves stores handles, so each read resolves the handle to its buffer and copies the first
  // four bytes of its memory.
  const auto FirstFloat = [&](int32_t Half, int32_t Handle) {
    float Value = 0.0f;
    std::memcpy(&Value, GetGpuResource<GpuBuffer>(Buffers.Halves[Half][Handle])->Memory.GetData(), 4);
    return Value;
  };
  SkeletalBoneDataPayload First{&Buffers, {}, {}};
  First.First.Add(Vector4{1.0f, 0, 0, 0});
  First.Second.Add(Vector4{2.0f, 0, 0, 0});
  UploadSkeletalMeshDataCommand::RunOrEnqueue(std::move(First));
  // The first upload moves on from half 0 before writing, so its data lands in half 1.
  // PreviouslyWritten stays 0 until a second upload has an earlier one behind it.
  EXPECT_EQ(Buffers.CurrentHalf, 1);
  EXPECT_EQ(Buffers.Written, 1);
  EXPECT_EQ(Buffers.PreviouslyWritten, 0);
  EXPECT_EQ(FirstFloat(1, SkinningGpuBuffers::FirstBuffer), 1.0f);
  EXPECT_EQ(FirstFloat(1, SkinningGpuBuffers::SecondBuffer), 2.0f);

  SkeletalBoneDataPayload Second{&Buffers, {}, {}};
  // Only the first array is filled; the second stays empty, and the upload still switches to half
  // 0.
  Second.First.Add(Vector4{3.0f, 0, 0, 0});
  UploadSkeletalMeshDataCommand::RunOrEnqueue(std::move(Second));
  EXPECT_EQ(Buffers.CurrentHalf, 0);
  EXPECT_EQ(Buffers.PreviouslyWritten, 1) << "after the second upload";
  EXPECT_EQ(FirstFloat(0, SkinningGpuBuffers::FirstBuffer), 3.0f);
  EXPECT_EQ(FirstFloat(1, SkinningGpuBuffers::FirstBuffer), 1.0f) << "the other half keeps its data";

  // More elements than a buffer holds: the lock fails and nothing is copied.
  DynArray<Vector4> TooMany;
  // Five elements need 80 bytes against the 64 available.
  TooMany.AddDefaulted(5);
  TooMany[0].x = 9.0f;
  // Half 0 is current at this point, so this upload would go to half 1. Its first float must still
  // be the 1.0 from the first upload and not 9.0.
  Buffers.Upload(TooMany.GetData(), TooMany.GetCount(), nullptr, 0);
  EXPECT_EQ(FirstFloat(1, SkinningGpuBuffers::FirstBuffer), 1.0f);
}

}  // namespace
