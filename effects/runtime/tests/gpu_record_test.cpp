/*
 * Checks how values are laid out for the GPU and how an emitter record gives back what it holds.
 * AppendGpuCopyRange adds ranges of source offset, GPU offset and sizes; it returns the next
 * source offset and advances the GPU offset through its reference, so calls chain by passing both
 * on. AddVariableWithGpuLayout builds the same ranges inside a parameter store. The record tests
 * follow a buffer's reader count, a program reference and a count slot through replacement,
 * destruction and Release.
 */
#include <gtest/gtest.h>

#include "effects/runtime/gpu_copy_ranges.h"
#include "effects/runtime/gpu_emitter_record.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/testing/gpu_copy_ranges_testing.h"
#include "host/objects/field_declarations.h"
#include "host/testing/log_capture.h"

// Holds nothing but two floats, so a start on 16 bytes can only come from its being a structure.
struct GpuLayoutTestPair {
  REFLECTED_STRUCT_BODY(GpuLayoutTestPair)
  float X = 0;
  float Y = 0;
};
DEFINE_REFLECTED_STRUCT(GpuLayoutTestPair, REFLECTED_FIELD(X) REFLECTED_FIELD(Y))

struct GpuLayoutTestNested {
  REFLECTED_STRUCT_BODY(GpuLayoutTestNested)
  float A = 0;
  // The scalar after the pair shows whether a nested structure is padded at its end: B lands at
  // GPU offset 40, directly behind the pair's last float.
  GpuLayoutTestPair Pair;
  int32_t B = 0;
};
DEFINE_REFLECTED_STRUCT(GpuLayoutTestNested, REFLECTED_FIELD(A) REFLECTED_FIELD(Pair) REFLECTED_FIELD(B))

// The VM's own scalars sit on 4 bytes, one after the other; structures on
// 16 with their members by the same rules. (The vector, colour and matrix
// types are effects/render's; effects/render/tests lays them out.)
TEST(GpuCopyRanges, ScalarsSitOnFourBytesAndStructuresOnSixteen) {
  DynArray<GpuCopyRange> Ranges;
  int32_t Gpu = 0;
  int32_t Source = AppendGpuCopyRange(Ranges, Gpu, GetVmFloatType(), 0);
  Source = AppendGpuCopyRange(Ranges, Gpu, GetVmFloatType(), Source);
  Source = AppendGpuCopyRange(Ranges, Gpu, GetVmInt32Type(), Source);
  Source = AppendGpuCopyRange(Ranges, Gpu, GetVmBoolType(), Source);
  ExpectCopyRanges(Ranges, {{0, 0, 4, 4}, {4, 4, 4, 4}, {8, 8, 4, 4}, {12, 12, 4, 4}}, "float, float, int32, bool");
  EXPECT_EQ(Source, 16);
  EXPECT_EQ(Gpu, 16);

  Ranges.Reset();
  // Starting at 4 makes the alignment visible: the outer structure moves up to 16, and A ends at
  // 20, so the pair moves up to 32. The source side is packed and runs from 4 to 20 without gaps.
  Gpu = 4;
  Source = AppendGpuCopyRange(Ranges, Gpu, GpuLayoutTestNested::StaticStruct(), 4);
  ExpectCopyRanges(Ranges, {{4, 16, 4, 4}, {8, 32, 4, 4}, {12, 36, 4, 4}, {16, 40, 4, 4}}, "nested structure");
  EXPECT_EQ(Source, 20);
  EXPECT_EQ(Gpu, 44);

  // A type without fields is a structure without members, whatever its
  // size: no range, the source stays, the GPU offset reaches 16 bytes.
  Ranges.Reset();
  Gpu = 4;
  Source = AppendGpuCopyRange(Ranges, Gpu, TestVmType(u"TestVmVector2", 8), 8);
  EXPECT_TRUE(Ranges.IsEmpty());
  EXPECT_EQ(Source, 8);
  EXPECT_EQ(Gpu, 16);
}

TEST(GpuCopyRanges, AValuePastSixtyFourKilobytesIsRefusedNotTruncated) {
  LogCapture Log;
  DynArray<GpuCopyRange> Ranges;
  // A float must sit on 4 bytes, so 65533 is rounded up to 65536, which is already past the limit.
  int32_t Gpu = 65533;
  bool Ok = true;
  const int32_t Source = AppendGpuCopyRange(Ranges, Gpu, GetVmFloatType(), 100, &Ok);
  EXPECT_FALSE(Ok);
  EXPECT_TRUE(Ranges.IsEmpty());
  EXPECT_EQ(Source, 104) << "the source layout still moves on";
  // The GPU offset keeps its old value, without even the rounding, so the refused value takes no
  // space.
  EXPECT_EQ(Gpu, 65533);
  bool Logged = false;
  for (const std::u16string& Line : Log.Texts()) Logged |= Line.find(u"64 KiB") != std::u16string::npos;
  EXPECT_TRUE(Logged);
}

TEST(GpuCopyRanges, AStoreLaysOutDataVariablesButNotProviders) {
  ScriptParameterStore Store;
  EXPECT_TRUE(AddVariableWithGpuLayout(Store, VmVariable(InternedName(u"Rate"), GetVmFloatType(), VmTypeKindStruct),
                                       false, true));
  EXPECT_TRUE(AddVariableWithGpuLayout(
      Store, VmVariable(InternedName(u"Where"), GpuLayoutTestPair::StaticStruct(), VmTypeKindStruct), false, true));
  ExpectCopyRanges(Store.CopyRanges, {{0, 0, 4, 4}, {4, 16, 4, 4}, {8, 20, 4, 4}}, "float, pair");
  // The pair ends at GPU offset 24 and the store's size is rounded up to a multiple of 16, giving
  // 32.
  EXPECT_EQ(Store.GpuDataSize, 32);
  // A refused duplicate must leave the ranges alone; the count below stays at 3.
  EXPECT_FALSE(AddVariableWithGpuLayout(Store, VmVariable(InternedName(u"Rate"), GetVmFloatType(), VmTypeKindStruct),
                                        false, true))
      << "already present";
  EXPECT_EQ(Store.CopyRanges.GetCount(), 3);
}

// The record counts as one reader of the buffer it holds. Setting another buffer or null drops the
// old count, and so does the destructor, so the last SetReadBuffer in the scope is left for the
// destructor to undo.
TEST(GpuEmitterRecord, SetReadBufferHoldsOneReaderCount) {
  ParticleDataSet Set;
  Set.ResetBuffers();
  ParticleDataBuffer* Buffer = Set.CurrentBuffer;
  {
    GpuEmitterRecord Record;
    Record.SetReadBuffer(Buffer);
    EXPECT_EQ(Buffer->LockCount.load(), 1);
    Record.SetReadBuffer(Buffer);
    EXPECT_EQ(Buffer->LockCount.load(), 1) << "the same buffer again: one down, one up";
    Record.SetReadBuffer(nullptr);
    EXPECT_EQ(Buffer->LockCount.load(), 0);
    Record.SetReadBuffer(Buffer);
  }
  EXPECT_EQ(Buffer->LockCount.load(), 0) << "destroying the record lets go";
}

// Release drops the program reference and clears the slot index in both cases. Only with a
// dispatcher does the slot reach the free list; with null it is merely forgotten.
TEST(GpuEmitterRecord, ReleaseReturnsTheSlotOrForgetsIt) {
  for (bool WithDispatcher : {true, false}) {
    GpuSimulationDispatcher Dispatcher;
    GpuEmitterRecord Record;
    SharedShaderEntry Program;
    Record.TakeProgram(&Program);
    // The free list hands out nothing beyond its limit, so one slot must be allowed before
    // Acquire.
    Dispatcher.FreeList.SetLimit(1);
    Record.DispatcherIndex = Dispatcher.FreeList.Acquire();
    Record.Release(WithDispatcher ? &Dispatcher : nullptr);
    EXPECT_EQ(Record.DispatcherIndex, -1) << WithDispatcher;
    EXPECT_EQ(Record.Program, nullptr) << WithDispatcher;
    EXPECT_EQ(Program.GetReferenceCount(), 0) << WithDispatcher;
    EXPECT_EQ(Dispatcher.FreeList.GetReturnedCount(), WithDispatcher ? 1 : 0) << WithDispatcher;
  }
}
