/*
 * Moves the overridden floats of one named record in a packed byte list towards an object's
 * values. BlendInto works out the weight, gets the record's data from FindOrAddSettingsRecord and
 * walks BlendRows to interpolate the values in place. The lookup scans the list record by record
 * and appends a default record when the name is absent. A damaged list is reported as -2 by the
 * scan, as null by the lookup and by the blend, and nothing is written.
 */
#include "support/settings_blend.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/memory.h"
#include "host/objects/field_declarations.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(TinySettingsObject, u"/Script/TinySettings", 0,
    REFLECTED_FIELD(OverrideFlags)
    REFLECTED_FIELD(Value01) REFLECTED_FIELD(Value02) REFLECTED_FIELD(Value03) REFLECTED_FIELD(Value04)
    REFLECTED_FIELD(Value05) REFLECTED_FIELD(Value06) REFLECTED_FIELD(Value07) REFLECTED_FIELD(Value08)
    REFLECTED_FIELD(Value09) REFLECTED_FIELD(Value10) REFLECTED_FIELD(Value11) REFLECTED_FIELD(Value12)
    REFLECTED_FIELD(Value13) REFLECTED_FIELD(BlendWeight))

namespace {

// A value of a record list at At (records need not be aligned).
template <typename T>
T ReadRecordValue(const uint8_t* At) {
  // Copied through memcpy because a record can begin at an odd offset, where reading through a
  // cast pointer would be undefined.
  T Value;
  std::memcpy(&Value, At, sizeof(Value));
  return Value;
}

template <typename T>
void WriteRecordValue(uint8_t* At, T Value) {
  std::memcpy(At, &Value, sizeof(Value));
}

// The data offset of the record named Name, -1 when there is none, or -2
// when a record does not fit the list (or the named one is too small).
int64_t FindRecordData(const DynArray<uint8_t>& Records, uint64_t Name) {
  const uint8_t* Bytes = Records.GetData();
  const int64_t End = Records.GetCount();
  int64_t At = 0;
  while (At < End) {
    if (End - At < SettingsRecordHeaderBytes) return -2;
    const uint64_t RecordName = ReadRecordValue<uint64_t>(Bytes + At + 4);
    const int32_t DataSize = ReadRecordValue<int32_t>(Bytes + At + 12);
    const int32_t AlignBytes = ReadRecordValue<int32_t>(Bytes + At + 16);
    // Rejecting negative sizes keeps At moving forward, so the scan ends. The sums below are
    // 64-bit and cannot overflow from two 32-bit fields.
    if (DataSize < 0 || AlignBytes < 0 || AlignBytes > 3) return -2;
    const int64_t Data = At + SettingsRecordHeaderBytes + AlignBytes;
    if (Data + DataSize > End) return -2;
    // The fit check comes first, so a returned offset has its full data inside the array.
    if (RecordName == Name) return DataSize < SettingsRecordDataBytes ? -2 : Data;
    At = Data + DataSize;
  }
  return -1;
}

// The interpolated values: override bit and data offset, in blend order.
struct BlendRow {
  int32_t Bit;
  int32_t Offset;
  float TinySettingsObject::*Value;
};
// Neither bits nor offsets follow the value numbers: Value02 has bit 11 and offset 8, Value04 bit
// 8 and offset 16. Value03 is absent because BlendInto copies it.
constexpr BlendRow BlendRows[] = {
    {0, 4, &TinySettingsObject::Value01},   {8, 16, &TinySettingsObject::Value04},
    {9, 20, &TinySettingsObject::Value05},  {11, 8, &TinySettingsObject::Value02},
    {10, 24, &TinySettingsObject::Value06}, {12, 28, &TinySettingsObject::Value07},
    {1, 32, &TinySettingsObject::Value08},  {2, 36, &TinySettingsObject::Value09},
    {3, 40, &TinySettingsObject::Value10},  {4, 44, &TinySettingsObject::Value11},
    {5, 48, &TinySettingsObject::Value12},  {6, 52, &TinySettingsObject::Value13},
};
constexpr int32_t CopiedBit = 7;
constexpr int32_t CopiedOffset = 12;

}  // namespace

const InternedName& GetTinySettingsRecordName() {
  static const InternedName Name(TinySettingsRecordText);
  return Name;
}

uint8_t* FindOrAddSettingsRecord(DynArray<uint8_t>& Records) {
  const uint64_t Name = GetTinySettingsRecordName().ToWord();
  const int64_t Data = FindRecordData(Records, Name);
  if (Data == -2) return nullptr;
  if (Data == -1) {
    // Heap blocks are at least 4-aligned, so the offset alone decides the
    // alignment of the new data.
    const int32_t Start = Records.GetCount();
    // If the header would end at byte 22, AlignUp gives 24 and two padding bytes go before the
    // data.
    const int32_t AlignBytes = AlignUp(Start + SettingsRecordHeaderBytes, 4) - (Start + SettingsRecordHeaderBytes);
    Records.AddZeroed(SettingsRecordHeaderBytes + AlignBytes + SettingsRecordDataBytes);
    // Taken after AddZeroed, since growing the array can move its bytes. Data offsets not written
    // below keep their zeros.
    uint8_t* Record = Records.GetData() + Start;
    WriteRecordValue<float>(Record, 1.0f);
    WriteRecordValue<uint64_t>(Record + 4, Name);
    WriteRecordValue<int32_t>(Record + 12, SettingsRecordDataBytes);
    WriteRecordValue<int32_t>(Record + 16, AlignBytes);
    uint8_t* New = Record + SettingsRecordHeaderBytes + AlignBytes;
    WriteRecordValue<float>(New + 4, SettingsWeightLimit);
    WriteRecordValue<float>(New + 8, SettingsRecordDefaultC);
    WriteRecordValue<float>(New + 12, SettingsRecordDefaultD);
    for (int32_t i = 0; i < 8; ++i) WriteRecordValue<float>(New + 24 + 4 * i, SettingsRecordDefaultsE[i]);
    return New;
  }
  // This points into the array, so it holds only until the list next grows.
  return Records.GetData() + Data;
}

uint8_t* TinySettingsObject::BlendInto(BlendableSettingsTarget& Target, float Factor) {
  // The clamp comes before the factor: a BlendWeight of 3 with a Factor of 0.5 gives 0.5, not 1.
  float Weight = BlendWeight >= 0.0f ? std::fmin(BlendWeight, SettingsWeightLimit) : 0.0f;  // NaN fails >= 0
  Weight *= Factor;
  uint8_t* Record = FindOrAddSettingsRecord(Target.NamedRecords);
  if (!Record) return nullptr;
  for (const BlendRow& Row : BlendRows) {
    if (!(OverrideFlags & (1 << Row.Bit))) continue;
    const float Current = ReadRecordValue<float>(Record + Row.Offset);
    // With 2 in the record, 6 in the object and a weight of 0.25, the record becomes 3. A later
    // blend starts from that 3.
    WriteRecordValue<float>(Record + Row.Offset, Current + (this->*Row.Value - Current) * Weight);
  }
  if ((OverrideFlags & (1 << CopiedBit)) && Weight > 0.0f) WriteRecordValue<float>(Record + CopiedOffset, Value03);
  return Record;
}

ModuleInterface* TinySettingsModule::Create(void* Registrant) {
  (void)Registrant;
  return new (std::nothrow) TinySettingsModule();
}

int32_t TinySettingsModule::AdvanceCounter() {
  // Seeded on the first call, so that call returns the table's size plus one.
  static int32_t Counter = GetObjectTableEntryCount();
  return ++Counter;
}
