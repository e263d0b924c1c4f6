#include "host/objects/enum_object.h"

DEFINE_REFLECTED_CLASS(EnumObject, u"/Script/CoreObjects", 0)

void EnumObject::SetFromReflectedEnum(const ReflectedEnum& Enum) {
  Values.Reset();
  for (int32_t i = 0; i < Enum.GetEntryCount(); ++i) {
    const ReflectedEnumEntry& Entry = Enum.Entries[i];
    if (Enum.IsAutomaticEntry(&Entry)) continue;
    Values.Add(Value{Entry.Name, Entry.Value});
  }
}

int32_t EnumObject::FindValueIndex(int64_t Number) const {
  for (int32_t i = 0; i < Values.GetCount(); ++i) {
    if (Values[i].Number == Number) return i;
  }
  return -1;
}

String EnumObject::GetValueNameString(int64_t Number) const {
  const int32_t Index = FindValueIndex(Number);
  if (Index < 0) return String();
  return Values[Index].Name.ToString();
}
