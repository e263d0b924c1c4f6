/*
 * Checks how a particle data set turns a layout record into memory, and how it refuses a record
 * that contradicts itself. A set takes its layout through its constructor or CopyAssign; a buffer
 * opened for writing is then sized by Allocate, which places rows one stride apart in a float and
 * an int block and points RegisterTable at them. Strides, counts and capacities are read straight
 * from the buffer, so a change to the row spacing or the shrink rule changes the numbers expected
 * here. The shrink settings are globals shared by all buffers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/diagnostics.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "host/testing/log_capture.h"
#include "host/testing/text_testing.h"

namespace {

// Restores the two shrink settings after a case changed them.
struct ShrinkSettingsScope {
  // The members copy the globals at construction, so the object must be declared before a case
  // changes them. Its destructor also runs when an ASSERT leaves the test early.
  int32_t Factor = DataBufferSettingA;
  int32_t Minimum = DataBufferSettingB;
  ~ShrinkSettingsScope() {
    DataBufferSettingA = Factor;
    DataBufferSettingB = Minimum;
  }
};

// Position, then Age, then a float + int pair: 5 float rows, 1 int row.
NamedArraySetRecord ThreeVariableLayout() {
  // Rows follow the order of the variables: Position has float rows 0 to 2, Age row 3 and Pair row
  // 4, with Pair's int in int row 0. The cases below use these numbers directly.
  return TestLayoutBuilder()
      .Add(u"Position", TestVector3Type(), 3, 0)
      .Add(u"Age", TestFloatType(), 1, 0)
      .Add(u"Pair", TestVmType(u"TestVm8", 8), 1, 1)
      .Record;
}

// A buffer taken from a set as a writer would, sized for Count.
ParticleDataBuffer& WriterBuffer(ParticleDataSet& Set, int32_t Count) {
  // The write is left open on purpose of the caller's use: the buffer belongs to the set, so the
  // set must outlive the reference, and its destruction ends the writer's hold.
  ParticleDataBuffer* Buffer = Set.BeginWriteBuffer(true);
  Buffer->Allocate(Count, false);
  return *Buffer;
}

TEST(ParticleDataBufferStride, RowsAreSixteenByteMultiplesWithSixteenSpare) {
  // The stride is the count times 4 bytes, rounded up to 16, plus 16. Five values are 20 bytes,
  // rounded to 32, so 48; eight fill 32 exactly and also give 48; zero leaves just the spare 16.
  const struct {
    uint64_t Count, Stride;
  } Cases[] = {{0, 16}, {1, 32}, {4, 32}, {5, 48}, {8, 48}, {9, 64}};
  for (const auto& Case : Cases) {
    EXPECT_EQ(ParticleDataBuffer::StrideFor(Case.Count), Case.Stride) << Case.Count;
  }
}

TEST(ParticleDataBufferAllocate, SameCountTwiceChangesOnlyTheInstanceCount) {
  ParticleDataSet Set(ThreeVariableLayout());
  ParticleDataBuffer& Buffer = WriterBuffer(Set, 10);
  EXPECT_EQ(Buffer.FloatStride, 64u);
  EXPECT_EQ(Buffer.FloatData.GetCount(), 5 * 64);
  EXPECT_EQ(Buffer.IntData.GetCount(), 64);
  // The address is kept to show that a second Allocate with the same count reuses the block. Equal
  // sizes alone would not tell it from a new one.
  const uint8_t* Floats = Buffer.FloatData.GetData();
  Buffer.NumInstances = 7;
  Buffer.IdToIndex.Add(3);
  Buffer.Allocate(10, false);
  EXPECT_EQ(Buffer.NumInstances, 0);
  EXPECT_EQ(Buffer.IdToIndex.GetCount(), 0) << "without keep the id table is emptied";
  EXPECT_EQ(Buffer.FloatData.GetData(), Floats);
  EXPECT_EQ(Buffer.NumInstancesAllocated, 10u);
  Buffer.IdToIndex.Add(3);
  Buffer.Allocate(10, true);
  EXPECT_EQ(Buffer.IdToIndex.GetCount(), 1) << "keep leaves the id table";
}

TEST(ParticleDataBufferAllocate, GrowingWithKeepMovesEachRowsUsedBytes) {
  ParticleDataSet Set(ThreeVariableLayout());
  ParticleDataBuffer& Buffer = WriterBuffer(Set, 4);
  ASSERT_EQ(Buffer.FloatStride, 32u);
  for (int32_t Row = 0; Row < 5; ++Row) {
    // The pattern never repeats or reaches zero: row 4 ends at 4 * 40 + 32 = 192 and the ints
    // start at 200. A byte from the wrong row or a cleared one is therefore seen at once.
    for (int32_t Byte = 0; Byte < 32; ++Byte) Buffer.FloatData[Row * 32 + Byte] = uint8_t(Row * 40 + Byte + 1);
  }
  for (int32_t Byte = 0; Byte < 32; ++Byte) Buffer.IntData[Byte] = uint8_t(200 + Byte);
  // Going from 4 to 5 instances widens the stride from 32 to 48, so keeping the data means moving
  // each row, not only enlarging the block: row 4 goes from byte 128 to byte 192.
  Buffer.Allocate(5, true);
  ASSERT_EQ(Buffer.FloatStride, 48u);
  ASSERT_EQ(Buffer.IntStride, 48u);
  for (int32_t Row = 0; Row < 5; ++Row) {
    for (int32_t Byte = 0; Byte < 48; ++Byte) {
      // The 16 bytes each row gains must be zero, and not what is left of the row that lay there
      // before.
      const uint8_t Expected = Byte < 32 ? uint8_t(Row * 40 + Byte + 1) : 0;
      ASSERT_EQ(Buffer.FloatData[Row * 48 + Byte], Expected) << "row " << Row << " byte " << Byte;
    }
  }
  for (int32_t Byte = 0; Byte < 48; ++Byte) {
    ASSERT_EQ(Buffer.IntData[Byte], Byte < 32 ? uint8_t(200 + Byte) : 0) << Byte;
  }
  EXPECT_EQ(Buffer.RegisterTable[0], Buffer.FloatData.GetData()) << "the table follows the new block";
  EXPECT_EQ(Buffer.RegisterTable[4], Buffer.FloatData.GetData() + 4 * 48);
}

TEST(ParticleDataBufferAllocate, ALayoutWithoutFloatsHasOnlyIntRegisters) {
  ParticleDataSet Set(TestLayoutBuilder().Add(u"Id", TestIntType(), 0, 1).Add(u"Kind", TestIntType(), 0, 1).Record);
  ParticleDataBuffer& Buffer = WriterBuffer(Set, 3);
  EXPECT_EQ(Buffer.FloatData.GetCount(), 0);
  EXPECT_EQ(Buffer.FloatData.GetCapacity(), 0);
  ASSERT_EQ(Buffer.RegisterTable.GetCount(), 2);
  // With no float rows the registers start directly with the ints, one stride apart; three
  // instances give a stride of 32.
  EXPECT_EQ(Buffer.RegisterTable[0], Buffer.IntData.GetData());
  EXPECT_EQ(Buffer.RegisterTable[1], Buffer.IntData.GetData() + 32);
  Buffer.Allocate(2, false);
  EXPECT_EQ(Buffer.FloatData.GetCapacity(), 0) << "an empty float block counts as oversized every time";
}

TEST(ParticleDataBufferAllocate, ShrinkingFollowsTheTwoSettings) {
  ShrinkSettingsScope Restore;
  const struct {
    const char* Label;
    int32_t Factor, Minimum;
    bool Shrinks;
  } Cases[] = {
      {"a capacity above factor x need shrinks", 2, 16, true},
      {"a large minimum keeps the block", 2, 1 << 20, false},
      {"a large factor keeps the block", 1000, 16, false},
  };
  for (const auto& Case : Cases) {
    // 1000 instances have a stride of 4016, so five float rows take 20080 bytes, while 10
    // instances need 320. Twice 320 is far below 20080, so the block shrinks; 1000 times 320 is
    // above it, and so is a minimum of 1 << 20, so those two keep it.
    DataBufferSettingA = Case.Factor;
    DataBufferSettingB = Case.Minimum;
    ParticleDataSet Set(ThreeVariableLayout());
    ParticleDataBuffer& Buffer = WriterBuffer(Set, 1000);
    const int32_t LargeCapacity = Buffer.FloatData.GetCapacity();
    Buffer.Allocate(10, false);
    if (Case.Shrinks) {
      EXPECT_EQ(Buffer.FloatData.GetCount(), 5 * 64) << Case.Label;
      EXPECT_LT(Buffer.FloatData.GetCapacity(), LargeCapacity) << Case.Label;
      EXPECT_EQ(Buffer.NumInstancesAllocated, 10u) << Case.Label;
      EXPECT_EQ(Buffer.FloatStride, 64u) << Case.Label;
    } else {
      EXPECT_EQ(Buffer.FloatData.GetCapacity(), LargeCapacity) << Case.Label;
      EXPECT_EQ(Buffer.NumInstancesAllocated, 1000u) << Case.Label << ": the larger capacity stays";
      // A kept block also keeps the stride for 1000. Stride and allocated count have to change
      // together, or the rows would no longer match the room reported.
      EXPECT_EQ(Buffer.FloatStride, uint32_t(ParticleDataBuffer::StrideFor(1000))) << Case.Label;
    }
  }
}

TEST(ParticleDataBufferAllocate, ASizeBeyondTheArrayLimitIsFatalNotWrapped) {
  // 5 rows x stride(2^30) is about 20 GiB: in 32 bits it would wrap to a
  // small block that the rows then overrun.
  ParticleDataSet Set(ThreeVariableLayout());
  ParticleDataBuffer& Buffer = WriterBuffer(Set, 1);
  // In 32 bits the stride 2^32 + 16 would become 16 and the five rows 80 bytes. EXPECT_EXIT runs
  // the call in a child process, so the fatal exit does not end the test run.
  EXPECT_EXIT(Buffer.Allocate(1 << 30, false), testing::ExitedWithCode(FatalErrorExitCode), "");
}

TEST(ParticleDataBufferRegisters, FloatAndIntRegistersInterleaveByTheirOffsets) {
  // Variable A: floats at run positions 0 and 2, its int at 1; variable B:
  // its int at 0, its float at 1.
  ParticleDataSet Set(TestLayoutBuilder()
                          .Add(u"A", TestVmType(u"TestVm12", 12), 2, 1, {0, 2, 1})
                          .Add(u"B", TestVmType(u"TestVm8", 8), 1, 1, {1, 0})
                          .Record);
  ParticleDataBuffer& Buffer = WriterBuffer(Set, 2);
  const uint32_t S = Buffer.FloatStride;
  ASSERT_EQ(Buffer.RegisterTable.GetCount(), 5);
  uint8_t* const F = Buffer.FloatData.GetData();
  uint8_t* const I = Buffer.IntData.GetData();
  // A fills registers 0 to 2 in its own order: float row 0, int row 0, float row 1. B's run starts
  // at register 3 with its int, then its float. Row numbers go on counting across variables, so B
  // gets int row 1 and float row 2.
  uint8_t* const Expected[] = {F, I, F + S, I + S, F + 2 * S};
  for (int32_t r = 0; r < 5; ++r) EXPECT_EQ(Buffer.RegisterTable[r], Expected[r]) << "register " << r;
}

TEST(ParticleDataBufferRegisters, AnInstanceReadsBackIntoItsVariablesValueBytes) {
  ParticleDataSet Set(ThreeVariableLayout());
  ParticleDataBuffer& Buffer = WriterBuffer(Set, 3);
  // Each row gets its own number plus a half, which a float holds exactly, so the comparisons
  // below can be exact and a wrong row is easy to name.
  for (uint32_t Row = 0; Row < 5; ++Row) Buffer.GetFloatRow(Row)[2] = float(Row) + 0.5f;
  Buffer.GetIntRow(0)[2] = -7;
  // The copied variables supply the names and types, and ReadInstanceValues fills their value
  // bytes, leaving the set's own variables alone.
  VmVariableArray Values = Set.Variables;
  Buffer.ReadInstanceValues(Values, 2);
  ASSERT_EQ(Values[0].Value.GetCount(), 12);
  float Position[3];
  std::memcpy(Position, Values[0].Value.GetData(), 12);
  EXPECT_EQ(Position[2], 2.5f);
  float Pair;
  int32_t PairInt;
  // Pair's 8 bytes are its float from row 4, giving 4.5, followed at byte 4 by its int. The values
  // are raw bytes, so memcpy is used to read them without relying on alignment.
  std::memcpy(&Pair, Values[2].Value.GetData(), 4);
  std::memcpy(&PairInt, Values[2].Value.GetData() + 4, 4);
  EXPECT_EQ(Pair, 4.5f);
  EXPECT_EQ(PairInt, -7);
}

TEST(ParticleDataSetLookup, OnlyTheSameNameTypeAndKindIsFound) {
  ParticleDataSet Set(ThreeVariableLayout());
  const struct {
    const char* Label;
    VmVariable Variable;
    bool Found;
    int32_t FloatStart, IntStart;
  } Cases[] = {
      {"pair", VmVariable(Name(u"Pair"), TestVmType(u"TestVm8", 8), VmTypeKindStruct), true, 4, 0},
      {"age", VmVariable(Name(u"Age"), TestFloatType(), VmTypeKindStruct), true, 3, 0},
      {"other kind", VmVariable(Name(u"Age"), TestFloatType(), VmTypeKindObject), false, -1, -1},
      {"other type", VmVariable(Name(u"Age"), TestIntType(), VmTypeKindStruct), false, -1, -1},
      {"other name", VmVariable(Name(u"Size"), TestFloatType(), VmTypeKindStruct), false, -1, -1},
  };
  for (const auto& Case : Cases) {
    // 99 is neither a real start nor -1, so the check shows that a failed lookup writes -1 to both
    // results and does not just leave them as they were.
    int32_t FloatStart = 99, IntStart = 99;
    EXPECT_EQ(Set.GetVariableOffsets(Case.Variable, FloatStart, IntStart), Case.Found) << Case.Label;
    EXPECT_EQ(FloatStart, Case.FloatStart) << Case.Label;
    EXPECT_EQ(IntStart, Case.IntStart) << Case.Label;
    EXPECT_EQ(Set.FindVariableLayout(Case.Variable) != nullptr, Case.Found) << Case.Label;
  }
}

TEST(ParticleDataSetLayout, CopyAssignReplacesOrKeepsTheLayout) {
  ParticleDataSet Set(ThreeVariableLayout());
  Set.Flags |= 0x10;  // not a layout bit: survives the copy
  // Copying a set onto itself must not clear the lists before reading them; the three variables
  // and their offsets have to be there afterwards.
  Set.CopyAssign(Set);
  ASSERT_EQ(Set.Variables.GetCount(), 3);
  ASSERT_EQ(Set.VariableLayouts.GetCount(), 3);
  EXPECT_EQ(Set.VariableLayouts[2].FloatComponentStart, 4u);
  EXPECT_EQ(Set.VariableLayouts[0].FloatComponentByteOffsets.GetCount(), 3);
  EXPECT_EQ(Set.Variables[1].Name, Name(u"Age"));

  NamedArraySetRecord Other = TestLayoutBuilder(u"Other").Add(u"Id", TestIntType(), 0, 1).RequirePersistentIds().Record;
  // The spare room makes the source's capacity 100, so a copy that took over the capacity with the
  // contents would be noticed.
  Other.VariableLayouts[0].IntComponentByteOffsets.Reserve(100);
  Set.CopyAssign(Other);
  EXPECT_EQ(Set.Variables.GetCount(), 1);
  ASSERT_EQ(Set.VariableLayouts.GetCount(), 1);
  EXPECT_LT(Set.VariableLayouts[0].IntComponentByteOffsets.GetCapacity(), 100) << "entries copy exactly";
  EXPECT_EQ(Set.FloatComponentCount, 0u);
  EXPECT_EQ(Set.IntComponentCount, 1u);
  // 0x10 is the bit set above, which the copy keeps; 0x01 comes from the new layout, which
  // requires persistent ids.
  EXPECT_EQ(Set.Flags, 0x11u);
  EXPECT_EQ(Set.DataSetName, Name(u"Other"));
  EXPECT_EQ(Set.DataSetKind, 2);
}

TEST(ParticleDataSetLayout, ANewSetStartsEmpty) {
  ParticleDataSet Set;
  EXPECT_EQ(Set.Variables.GetCount(), 0);
  EXPECT_EQ(Set.DataSetKind, 2);
  EXPECT_EQ(Set.MaxInstanceCount, -1);
  EXPECT_EQ(Set.LayoutBound, 0);
  EXPECT_EQ(Set.CurrentBuffer, nullptr);
  EXPECT_TRUE(Set.Buffers.UsesInlineStorage());
}

// Layouts are asset data: one whose rows or registers lie outside its own
// counts must not reach the register table.
TEST(ParticleDataSetLayout, AnInconsistentLayoutIsRefusedWithALogLine) {
  // Each function breaks one rule of a good layout. Age at float row 5 lies outside rows 0 to 4,
  // and its byte offset 4 starts past a 4-byte value. In the last case every row is in range,
  // since Pair shares row 3 with Age, but the variables need 3 + 1 + 2 = 6 registers while the
  // counts give only 4 + 1 = 5.
  const struct {
    const char* Label;
    void (*Break)(NamedArraySetRecord&);
  } Cases[] = {
      {"float rows past the count", [](NamedArraySetRecord& R) { R.VariableLayouts[1].FloatComponentStart = 5; }},
      {"int rows past the count", [](NamedArraySetRecord& R) { R.VariableLayouts[2].IntComponentStart = 1; }},
      {"register outside the run", [](NamedArraySetRecord& R) { R.VariableLayouts[0].FloatComponentRegisterOffsets[2] = 3; }},
      {"register lists of another length", [](NamedArraySetRecord& R) { R.VariableLayouts[0].FloatComponentRegisterOffsets.Pop(); }},
      {"byte offset past the value", [](NamedArraySetRecord& R) { R.VariableLayouts[1].FloatComponentByteOffsets[0] = 4; }},
      {"fewer entries than variables", [](NamedArraySetRecord& R) { R.VariableLayouts.Pop(); }},
      {"counts below the registers", [](NamedArraySetRecord& R) { R.FloatComponentCount = 4; R.VariableLayouts[2].FloatComponentStart = 3; }},
  };
  for (const auto& Case : Cases) {
    NamedArraySetRecord Broken = ThreeVariableLayout();
    Broken.DataSetName = Name(u"BrokenSet");
    Case.Break(Broken);
    // Both ways a set can take a layout are tried. With CopyAssign the set starts from a good
    // layout, so the checks also show that a refusal clears the old one and does not leave it half
    // replaced.
    for (bool ByAssign : {false, true}) {
      // Made anew for each set and before it, so exactly one line per refusal can be expected.
      LogCapture Log;
      ParticleDataSet Set(ByAssign ? ThreeVariableLayout() : Broken);
      if (ByAssign) Set.CopyAssign(Broken);
      EXPECT_EQ(Set.Variables.GetCount(), 0) << Case.Label;
      EXPECT_EQ(Set.VariableLayouts.GetCount(), 0) << Case.Label;
      EXPECT_EQ(Set.FloatComponentCount + Set.IntComponentCount, 0u) << Case.Label;
      const auto Texts = Log.Texts();
      ASSERT_EQ(Texts.size(), 1u) << Case.Label;
      EXPECT_NE(Texts[0].find(u"BrokenSet"), std::u16string::npos) << Case.Label;
      // A refused set still has to be usable as an empty one: sizing a buffer for 4 instances
      // works and yields no registers.
      ParticleDataBuffer& Buffer = WriterBuffer(Set, 4);
      EXPECT_EQ(Buffer.RegisterTable.GetCount(), 0) << Case.Label;
    }
  }
}

}  // namespace
