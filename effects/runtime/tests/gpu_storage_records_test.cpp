// The storage records: creation, the size limit, the release rule at
// reference counts 1 and 2, the texture-record array and the program
// reference.
#include "effects/runtime/gpu_read_write_buffer.h"

#include <gtest/gtest.h>

#include "host/render/render_device.h"

namespace {

// A read buffer, a read-write buffer and a texture record are each made and then read back through
// their handles. Every size is a plain product of the arguments, here 4 x 10 = 40 bytes, and the
// first factor comes back as the view's stride.
TEST(GpuStorageRecords, CreateTheirResourcesWithTheUsageBitsAndSizes) {
  GpuDevice& Device = InitializeGpuDevice();
  GpuReadBuffer Read;
  ASSERT_TRUE(Read.Initialize(4, 10, 13, 1, u"Table"));
  EXPECT_EQ(Read.ByteSize, 40u);
  const GpuBuffer* Buffer = GetGpuResource<GpuBuffer>(Read.Buffer);
  ASSERT_NE(Buffer, nullptr);
  EXPECT_EQ(Buffer->Usage, 0x201u);
  EXPECT_EQ(std::u16string(Buffer->Label.GetText()), u"Table");
  const GpuShaderView* View = GetGpuResource<GpuShaderView>(Read.ShaderView);
  ASSERT_NE(View, nullptr);
  EXPECT_EQ(View->Stride, 4u);
  EXPECT_EQ(View->Format, 13);

  GpuReadWriteBuffer Both;
  ASSERT_TRUE(Both.Initialize(4, 6, 29, 1, GpuResourceCreateInfo()));
  // The read-write buffer's usage word is the read buffer's 0x201 plus the bit 0x8.
  EXPECT_EQ(GetGpuResource<GpuBuffer>(Both.Buffer)->Usage, 0x209u);
  EXPECT_NE(GetGpuResource<GpuWritableView>(Both.WriteView), nullptr);

  GpuTextureRecord Texture;
  ASSERT_TRUE(Texture.Initialize(4, 8, 2, 13, 0));
  // The first three arguments multiplied: 4 x 8 x 2 = 64. The second of them is the width checked
  // next.
  EXPECT_EQ(Texture.ByteSize, 64u);
  EXPECT_EQ(GetGpuResource<GpuTexture>(Texture.Texture)->Width, 8u);
  EXPECT_EQ(GetGpuResource<GpuShaderView>(Texture.ShaderView)->MipCount, 1);
  (void)Device;
}

// The writable view a record hands the dispatch is the one its handle
// holds, through a rebuild, a release and a handle replaced directly (as a
// grown buffer's views are moved in).
TEST(GpuStorageRecords, TheWritableViewFollowsTheHandle) {
  GpuDevice& Device = InitializeGpuDevice();
  GpuReadWriteBuffer Record;
  EXPECT_EQ(Record.Writable(), nullptr);
  ASSERT_TRUE(Record.Initialize(4, 8, 29, 1, GpuResourceCreateInfo()));
  EXPECT_EQ(Record.Writable(), GetGpuResource<GpuWritableView>(Record.WriteView));
  ASSERT_NE(Record.Writable(), nullptr);
  // Initialized again with no Release in between. The expected view is read afresh from the
  // handle, so a pointer kept from the 8-element buffer does not count as right.
  ASSERT_TRUE(Record.Initialize(4, 16, 29, 1, GpuResourceCreateInfo()));
  EXPECT_EQ(Record.Writable(), GetGpuResource<GpuWritableView>(Record.WriteView));

  GpuReadWriteBuffer Grown;
  ASSERT_TRUE(Grown.Initialize(4, 32, 29, 1, GpuResourceCreateInfo()));
  // This assignment goes past the record's own methods, so Writable() has to notice the new handle
  // by itself. KeepWritable() comes only after the first check and must not change the answer.
  Record.WriteView = Grown.WriteView;
  EXPECT_EQ(Record.Writable(), GetGpuResource<GpuWritableView>(Grown.WriteView));
  Record.KeepWritable();
  EXPECT_EQ(Record.Writable(), Grown.Writable());
  // A handle that holds no writable view gives none.
  Record.WriteView = Grown.ReadView;
  EXPECT_EQ(Record.Writable(), nullptr);
  Record.Release();
  EXPECT_EQ(Record.Writable(), nullptr);
  (void)Device;
}

// Sizes are products taken in 64 bits: one past the limit creates nothing,
// where a 32-bit product would have wrapped to a small buffer.
TEST(GpuStorageRecords, SizesPastTheLimitLeaveTheRecordEmpty) {
  GpuDevice& Device = InitializeGpuDevice();
  ResetGpuDeviceCounters();
  GpuReadWriteBuffer Wrapping;
  // The first, valid buffer of 4 x 4 = 16 bytes gives the failing call something to clear. The
  // wrapped size would also be 16, so only NumBytes == 0 shows that the old state is gone.
  ASSERT_TRUE(Wrapping.Initialize(4, 4, 29, 1, GpuResourceCreateInfo()));
  EXPECT_FALSE(Wrapping.Initialize(16, 0x10000001u, 29, 1, GpuResourceCreateInfo()))
      << "16 x (2^28 + 1) wraps to 16 bytes in 32 bits";
  EXPECT_FALSE(Wrapping.Buffer);
  EXPECT_EQ(Wrapping.NumBytes, 0u);
  GpuReadBuffer Read;
  // Dividing by 4 rounds down and adding 1 goes one element further, so the product passes the
  // limit whatever the remainder.
  EXPECT_FALSE(Read.Initialize(4, uint32_t(GpuStorageMaxBytes / 4 + 1), 13, 1));
  EXPECT_FALSE(Read.Buffer);
  EXPECT_FALSE(Read.ShaderView);
  GpuTextureRecord Texture;
  // 4 x 2^16 x 2^16 is 2^34, whose low 32 bits are all zero, so a 32-bit product would have come
  // out as 0 bytes.
  EXPECT_FALSE(Texture.Initialize(4, 0x10000u, 0x10000u, 13, 0));
  EXPECT_FALSE(Texture.Texture);
  EXPECT_EQ(Device.Counters.BuffersCreated, 1) << "only the first buffer was made";
  EXPECT_EQ(Device.Counters.TexturesCreated, 0);
}

TEST(GpuStorageRecords, MemoryIsDiscardedOnlyForTheLastHolderOfCommittedMemory) {
  GpuDevice& Device = InitializeGpuDevice();
  const struct {
    const char* Label;
    bool SecondHolder;
    int32_t Discards;
  } Cases[] = {{"reference count 1", false, 1}, {"reference count 2", true, 0}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Label);
    // The counters are shared by the whole device, so they are reset on each pass to keep the
    // first case's discard out of the second.
    ResetGpuDeviceCounters();
    GpuReadWriteBuffer Record;
    ASSERT_TRUE(Record.Initialize(4, 8, 29, 1, GpuResourceCreateInfo()));
    GpuBuffer* Buffer = GetGpuResource<GpuBuffer>(Record.Buffer);
    EXPECT_EQ(Buffer->Committed, 1);
    SharedResourceHandle Other;
    // Copying the handle raises the count to 2, so the Release below is not the last one.
    if (C.SecondHolder) Other = Record.Buffer;
    Record.Release();
    EXPECT_EQ(Device.Counters.Discards, C.Discards);
    EXPECT_FALSE(Record.Buffer) << "the record is emptied either way";
    EXPECT_EQ(Record.NumBytes, 0u);
    if (C.SecondHolder) {
      // The buffer is reached through Other, not through the raw pointer taken earlier, because
      // after Release only Other is known to hold it. Its memory is still the full 4 x 8 = 32
      // bytes.
      EXPECT_EQ(GetGpuResource<GpuBuffer>(Other)->Committed, 1);
      EXPECT_EQ(GetGpuResource<GpuBuffer>(Other)->Memory.GetCount(), 32) << "another holder keeps its memory";
    }
  }

  ResetGpuDeviceCounters();
  DynArray<GpuTextureRecord*> Records;
  Records.Add(new GpuTextureRecord);
  // The null entry checks that freeing the array copes with empty slots.
  Records.Add(nullptr);
  ASSERT_TRUE(Records[0]->Initialize(4, 2, 2, 13, 0));
  FreeGpuTextureRecordArray(Records);
  EXPECT_EQ(Records.GetCount(), 0);
  EXPECT_EQ(Device.Counters.Discards, 1) << "a freed texture record gives its memory back";
}

TEST(GpuStorageRecords, AProgramReferenceWithoutAShaderHasNoResource) {
  GpuProgramRef Empty;
  EXPECT_EQ(Empty.GetResource(), nullptr);
  ShaderMap Map(0);
  // A shader map alone is not enough: with a null shader the reference still has no resource.
  GpuProgramRef NoShader{nullptr, &Map};
  EXPECT_EQ(NoShader.GetResource(), nullptr);
}

}  // namespace
