#include <gtest/gtest.h>

#include "effects/runtime/gpu_copy_ranges.h"
#include "effects/runtime/gpu_emitter_record.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "host/objects/field_declarations.h"
#include "host/testing/log_capture.h"

struct GpuLayoutTestPair {
  REFLECTED_STRUCT_BODY(GpuLayoutTestPair)
  float X = 0;
  float Y = 0;
};
DEFINE_REFLECTED_STRUCT(GpuLayoutTestPair, REFLECTED_FIELD(X) REFLECTED_FIELD(Y))

struct GpuLayoutTestNested {
  REFLECTED_STRUCT_BODY(GpuLayoutTestNested)
  float A = 0;
  GpuLayoutTestPair Pair;
  int32_t B = 0;
};
DEFINE_REFLECTED_STRUCT(GpuLayoutTestNested, REFLECTED_FIELD(A) REFLECTED_FIELD(Pair) REFLECTED_FIELD(B))

namespace {

struct ExpectedRange {
  uint16_t Source, Target, Size, Slot;
};

void ExpectRanges(const DynArray<GpuCopyRange>& Ranges, std::initializer_list<ExpectedRange> Expected,
                  const char* Label) {
  ASSERT_EQ(Ranges.GetCount(), int32_t(Expected.size())) << Label;
  int32_t i = 0;
  for (const ExpectedRange& E : Expected) {
    EXPECT_EQ(Ranges[i].SourceOffset, E.Source) << Label << " " << i;
    EXPECT_EQ(Ranges[i].TargetOffset, E.Target) << Label << " " << i;
    EXPECT_EQ(Ranges[i].Size, E.Size) << Label << " " << i;
    EXPECT_EQ(Ranges[i].SlotSize, E.Slot) << Label << " " << i;
    ++i;
  }
}

}  // namespace

TEST(GpuCopyRanges, ValuesArePaddedInTheGpuLayout) {
  const ReflectedStruct* Vector2 = TestVmType(u"TestVmVector2", 8);
  DynArray<GpuCopyRange> Ranges;
  int32_t Gpu = 0;
  int32_t Source = AppendGpuCopyRange(Ranges, Gpu, TestFloatType(), 0);
  Source = AppendGpuCopyRange(Ranges, Gpu, Vector2, Source);
  Source = AppendGpuCopyRange(Ranges, Gpu, TestFloatType(), Source);
  ExpectRanges(Ranges, {{0, 0, 4, 4}, {4, 16, 8, 16}, {12, 32, 4, 4}}, "float, vector2, float");
  EXPECT_EQ(Source, 16);
  EXPECT_EQ(Gpu, 36);

  Ranges.Reset();
  Gpu = 4;
  Source = AppendGpuCopyRange(Ranges, Gpu, GpuLayoutTestNested::StaticStruct(), 4);
  ExpectRanges(Ranges, {{4, 16, 4, 4}, {8, 32, 4, 4}, {12, 36, 4, 4}, {16, 40, 4, 4}}, "nested structure");
  EXPECT_EQ(Source, 20);
  EXPECT_EQ(Gpu, 44);
}

TEST(GpuCopyRanges, AValuePastSixtyFourKilobytesIsRefusedNotTruncated) {
  LogCapture Log;
  DynArray<GpuCopyRange> Ranges;
  int32_t Gpu = 65530;
  bool Ok = true;
  const int32_t Source = AppendGpuCopyRange(Ranges, Gpu, TestVector4Type(), 100, &Ok);
  EXPECT_FALSE(Ok);
  EXPECT_TRUE(Ranges.IsEmpty());
  EXPECT_EQ(Source, 116) << "the source layout still moves on";
  EXPECT_EQ(Gpu, 65530);
  bool Logged = false;
  for (const std::u16string& Line : Log.Texts()) Logged |= Line.find(u"64 KiB") != std::u16string::npos;
  EXPECT_TRUE(Logged);
}

TEST(GpuCopyRanges, AStoreLaysOutDataVariablesButNotProviders) {
  ScriptParameterStore Store;
  EXPECT_TRUE(AddVariableWithGpuLayout(Store, VmVariable(InternedName(u"Rate"), TestFloatType(), VmTypeKindStruct),
                                       false, true));
  EXPECT_TRUE(AddVariableWithGpuLayout(
      Store, VmVariable(InternedName(u"Where"), TestVector3Type(), VmTypeKindStruct), false, true));
  ASSERT_EQ(Store.CopyRanges.GetCount(), 2);
  EXPECT_EQ(Store.CopyRanges[1].TargetOffset, 16);
  EXPECT_EQ(Store.GpuDataSize, 32);
  EXPECT_FALSE(AddVariableWithGpuLayout(Store, VmVariable(InternedName(u"Rate"), TestFloatType(), VmTypeKindStruct),
                                        false, true))
      << "already present";
  EXPECT_EQ(Store.CopyRanges.GetCount(), 2);
}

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

TEST(GpuEmitterRecord, ReleaseReturnsTheSlotOrForgetsIt) {
  for (bool WithDispatcher : {true, false}) {
    GpuSimulationDispatcher Dispatcher;
    GpuEmitterRecord Record;
    SharedShaderEntry Program;
    Record.TakeProgram(&Program);
    Record.DispatcherIndex = Dispatcher.FreeList.Acquire();
    Record.Release(WithDispatcher ? &Dispatcher : nullptr);
    EXPECT_EQ(Record.DispatcherIndex, -1) << WithDispatcher;
    EXPECT_EQ(Record.Program, nullptr) << WithDispatcher;
    EXPECT_EQ(Program.GetReferenceCount(), 0) << WithDispatcher;
    EXPECT_EQ(Dispatcher.FreeList.GetReturnedCount(), WithDispatcher ? 1 : 0) << WithDispatcher;
  }
}
