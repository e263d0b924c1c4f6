/*
 * Checks how one settings object is blended into a target's byte list of named records. A record
 * is a 20-byte header (a float at 0, the 64-bit name at 4, the data size at 12, the alignment
 * count at 16), then 0 to 3 alignment bytes, then the data, here sixteen floats. The tests call
 * BlendInto, which finds or adds the object's record and returns a pointer to its data, or null
 * for a malformed list, and they then read the bytes back by offset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "support/settings_blend.h"

namespace {

float FloatAt(const uint8_t* At) {
  // Copied out because reading a float through a cast byte pointer would break the aliasing rules
  // and could be misaligned.
  float Value;
  std::memcpy(&Value, At, sizeof(Value));
  return Value;
}

void PutInt(DynArray<uint8_t>& Bytes, int32_t At, int32_t Value) { std::memcpy(Bytes.GetData() + At, &Value, 4); }

// A record of another owner: name word 0x1234, DataSize bytes of 0xAB.
void AppendForeignRecord(DynArray<uint8_t>& Records, int32_t DataSize, int32_t AlignBytes = 0) {
  const int32_t Start = Records.GetCount();
  // The list grows before GetData is called, since growing may move the buffer. The float at
  // offset 0 and any alignment bytes stay zero.
  Records.AddZeroed(SettingsRecordHeaderBytes + AlignBytes + DataSize);
  const uint64_t Name = 0x1234;
  std::memcpy(Records.GetData() + Start + 4, &Name, 8);
  PutInt(Records, Start + 12, DataSize);
  PutInt(Records, Start + 16, AlignBytes);
  std::memset(Records.GetData() + Start + SettingsRecordHeaderBytes + AlignBytes, 0xAB, size_t(DataSize));
}

class SettingsBlendTest : public ::testing::Test {
 protected:
  void SetUp() override { Object = ConstructObject<TinySettingsObject>(GetDefaultObjectOwner()); }
  void TearDown() override { Object->MarkForDisposal(); }

  TinySettingsObject* Object = nullptr;
  BlendableSettingsTarget Target;
};

TEST_F(SettingsBlendTest, NoOverridesStillCreatesTheRecordWithItsDefaults) {
  EXPECT_EQ(Object->Value02, 0.64f);
  EXPECT_EQ(Object->BlendWeight, 1.0f);
  uint8_t* Data = Object->BlendInto(Target, 1.0f);
  ASSERT_NE(Data, nullptr);
  ASSERT_EQ(Target.NamedRecords.GetCount(), SettingsRecordHeaderBytes + SettingsRecordDataBytes);
  const uint8_t* Record = Target.NamedRecords.GetData();
  EXPECT_EQ(FloatAt(Record), 1.0f);
  uint64_t Name;
  std::memcpy(&Name, Record + 4, 8);
  EXPECT_EQ(Name, GetTinySettingsRecordName().ToWord());
  EXPECT_EQ(Data, Record + SettingsRecordHeaderBytes);
  // Index i stands for byte offset 4 * i, so the 8.0 at index 9 is the starting value of the
  // weight test at offset 36.
  const float Expected[16] = {0.0f, SettingsWeightLimit, SettingsRecordDefaultC, SettingsRecordDefaultD, 0.0f, 0.0f,
                              0.384f, 1.0f, 0.0f, 8.0f, 1.0f, 7.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(FloatAt(Data + 4 * i), Expected[i]) << "offset " << 4 * i;
  // A second blend finds the same record and adds nothing.
  EXPECT_EQ(Object->BlendInto(Target, 1.0f), Target.NamedRecords.GetData() + SettingsRecordHeaderBytes);
  EXPECT_EQ(Target.NamedRecords.GetCount(), SettingsRecordHeaderBytes + SettingsRecordDataBytes);
}

TEST_F(SettingsBlendTest, EachOverrideBitMovesOnlyItsOwnOffset) {
  struct Case {
    int32_t Bit;
    int32_t Offset;
    float TinySettingsObject::*Value;
  };
  // Bits and offsets run in different orders, so the pairs are spelled out: bit 11 belongs to
  // offset 8, bit 8 to offset 16. Bit 7 with offset 12 is left out because that value is copied,
  // not blended.
  const Case Cases[] = {{0, 4, &TinySettingsObject::Value01},   {11, 8, &TinySettingsObject::Value02},
                        {8, 16, &TinySettingsObject::Value04},  {9, 20, &TinySettingsObject::Value05},
                        {10, 24, &TinySettingsObject::Value06}, {12, 28, &TinySettingsObject::Value07},
                        {1, 32, &TinySettingsObject::Value08},  {2, 36, &TinySettingsObject::Value09},
                        {3, 40, &TinySettingsObject::Value10},  {4, 44, &TinySettingsObject::Value11},
                        {5, 48, &TinySettingsObject::Value12},  {6, 52, &TinySettingsObject::Value13}};
  for (const Case& C : Cases) {
    BlendableSettingsTarget Fresh;
    Object->OverrideFlags = 1 << C.Bit;
    Object->*C.Value = 100.0f;
    const uint8_t* Before = FindOrAddSettingsRecord(Fresh.NamedRecords);
    float Old[16];
    // Before points into the list that BlendInto is about to change, so the defaults are copied
    // out first.
    std::memcpy(Old, Before, sizeof(Old));
    const uint8_t* Data = Object->BlendInto(Fresh, 0.5f);
    ASSERT_NE(Data, nullptr);
    for (int32_t i = 0; i < 16; ++i) {
      if (4 * i == C.Offset) {
        // Half the way from the default to 100: at offset 36 that is 8 + (100 - 8) * 0.5 = 54.
        EXPECT_FLOAT_EQ(FloatAt(Data + 4 * i), Old[i] + (100.0f - Old[i]) * 0.5f) << "bit " << C.Bit;
      } else {
        EXPECT_EQ(FloatAt(Data + 4 * i), Old[i]) << "bit " << C.Bit << " offset " << 4 * i;
      }
    }
    Object->*C.Value = 0.0f;
  }
}

TEST_F(SettingsBlendTest, WeightIsClampedToZeroAndTheLimitThenScaledByTheFactor) {
  struct Case {
    float BlendWeight;
    float Factor;
    float Expected;  // the value at offset 36 (Value09 = 18 from 8)
  };
  // Expected is 8 + (18 - 8) * weight * factor. A weight of 5 counts as 1, so factor 0.5 gives 8 +
  // 10 * 0.5 = 13; -1 and NaN count as 0 and leave the 8.
  const Case Cases[] = {{-1.0f, 1.0f, 8.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 1.0f, 8.0f},
                        {5.0f, 0.5f, 13.0f},  // above the limit acts as the limit
                        {0.5f, 1.0f, 13.0f},
                        {1.0f, 0.0f, 8.0f}};
  for (const Case& C : Cases) {
    BlendableSettingsTarget Fresh;
    Object->OverrideFlags = 1 << 2;
    Object->Value09 = 18.0f;
    Object->BlendWeight = C.BlendWeight;
    const uint8_t* Data = Object->BlendInto(Fresh, C.Factor);
    ASSERT_NE(Data, nullptr);
    EXPECT_EQ(FloatAt(Data + 36), C.Expected) << C.BlendWeight << " x " << C.Factor;
  }
}

TEST_F(SettingsBlendTest, TheCopiedValueNeedsAPositiveWeightAndIsCopiedExactly) {
  Object->OverrideFlags = 1 << 7;
  Object->Value03 = 6504.123f;
  // A total weight of 0 keeps the default. At 0.001 a blend would barely move the value, so
  // finding 6504.123 whole shows a copy.
  uint8_t* Data = Object->BlendInto(Target, 0.0f);
  EXPECT_EQ(FloatAt(Data + 12), SettingsRecordDefaultD);
  Data = Object->BlendInto(Target, 0.001f);
  EXPECT_EQ(FloatAt(Data + 12), 6504.123f);
}

TEST_F(SettingsBlendTest, RecordsOfOtherNamesAreKeptAndTheNewDataIsAligned) {
  AppendForeignRecord(Target.NamedRecords, 3);  // the next record starts at 23
  const DynArray<uint8_t> Foreign = Target.NamedRecords;
  uint8_t* Data = Object->BlendInto(Target, 1.0f);
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(std::memcmp(Target.NamedRecords.GetData(), Foreign.GetData(), size_t(Foreign.GetCount())), 0);
  const int32_t Start = Foreign.GetCount();
  int32_t AlignBytes;
  std::memcpy(&AlignBytes, Target.NamedRecords.GetData() + Start + 16, 4);
  // The new record starts at 23 and its header ends at 43; one alignment byte brings the data to
  // 44, a multiple of 4.
  EXPECT_EQ(AlignBytes, 1);
  EXPECT_EQ(Data, Target.NamedRecords.GetData() + Start + SettingsRecordHeaderBytes + 1);
  EXPECT_EQ((Start + SettingsRecordHeaderBytes + AlignBytes) % 4, 0);
  EXPECT_EQ(Target.NamedRecords.GetCount(), Start + 84 + 1);
}

TEST_F(SettingsBlendTest, DamagedListsAreLeftUntouchedAndBlendNothing) {
  struct Case {
    const char* What;
    void (*Damage)(DynArray<uint8_t>&);
  };
  const Case Cases[] = {
      {"header cut short", [](DynArray<uint8_t>& R) { R.AddZeroed(12); }},
      {"data past the end", [](DynArray<uint8_t>& R) {
         AppendForeignRecord(R, 8);
         // The list is 20 + 8 = 28 bytes long, and a size of 9 would end the data at 29. The
         // record starts at 0, so header offsets are list offsets here.
         PutInt(R, 12, 9);
       }},
      {"negative data size", [](DynArray<uint8_t>& R) {
         AppendForeignRecord(R, 8);
         PutInt(R, 12, -8);
       }},
      {"alignment count above 3", [](DynArray<uint8_t>& R) {
         AppendForeignRecord(R, 8);
         PutInt(R, 16, 4);
       }},
      {"negative alignment count", [](DynArray<uint8_t>& R) {
         AppendForeignRecord(R, 8);
         PutInt(R, 16, -1);
       }},
      {"own record too small", [](DynArray<uint8_t>& R) {
         // Given the object's own name below, this record matches the search but holds 32 data
         // bytes where 64 are needed.
         AppendForeignRecord(R, 32);
         const uint64_t Name = GetTinySettingsRecordName().ToWord();
         std::memcpy(R.GetData() + 4, &Name, 8);
       }},
  };
  for (const Case& C : Cases) {
    BlendableSettingsTarget Damaged;
    C.Damage(Damaged.NamedRecords);
    const DynArray<uint8_t> Before = Damaged.NamedRecords;
    // Turns on bits 0 to 12, so a blend that went ahead would have values to write.
    Object->OverrideFlags = 0x1FFF;
    EXPECT_EQ(Object->BlendInto(Damaged, 1.0f), nullptr) << C.What;
    ASSERT_EQ(Damaged.NamedRecords.GetCount(), Before.GetCount()) << C.What;
    EXPECT_EQ(std::memcmp(Damaged.NamedRecords.GetData(), Before.GetData(), size_t(Before.GetCount())), 0) << C.What;
  }
}

TEST(TinySettingsModule, CounterRisesByOnePerCall) {
  TinySettingsModule Module;
  // The starting value is not assumed; the test checks the step from one call to the next.
  const int32_t First = Module.AdvanceCounter();
  EXPECT_EQ(Module.AdvanceCounter(), First + 1);
  EXPECT_EQ(GetTinySettingsRecordName(), InternedName(TinySettingsRecordText));
}

}  // namespace
