/*
 * Fills and searches enumeration objects, and turns objects that stand for types into reflected
 * types. SetFromReflectedEnum copies entries into an object's value list; AsReflectedType reads
 * that list to register an enumeration and remembers the result per object under a lock.
 */
#include "host/objects/enum_object.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
    // When several entries share a number, the first in list order wins.
    if (Values[i].Number == Number) return i;
  }
  return -1;
}

String EnumObject::GetValueNameString(int64_t Number) const {
  const int32_t Index = FindValueIndex(Number);
  if (Index < 0) return String();
  return Values[Index].Name.ToString();
}

DEFINE_REFLECTED_CLASS(StructTypeObject, u"/Script/CoreObjects", 0)

const ReflectedStruct* AsReflectedType(const ReflectedObject* Object) {
  if (const auto* Type = CastObject<StructTypeObject>(Object)) return Type->Struct;
  const auto* Enum = CastObject<EnumObject>(Object);
  if (!Enum) return nullptr;
  // One enumeration per object, made from the values it has the first time.
  static std::mutex Lock;
  // Keyed by weak reference: a later object at a freed one's address is
  // not taken for it.
  static std::vector<std::pair<WeakObjectReference, const ReflectedStruct*>> Made;
  // Held through the registration as well, so two threads cannot both miss the entry and register
  // the same object.
  std::lock_guard<std::mutex> Guard(Lock);
  for (const auto& Entry : Made) {
    // A hit returns the remembered type even if the object's values have changed since.
    if (Entry.first.Get(true) == Enum) return Entry.second;
  }
  std::vector<std::u16string> Names;
  std::vector<const char16_t*> NamePointers;
  std::vector<int64_t> Numbers;
  for (const EnumObject::Value& Value : Enum->GetValues()) {
    const String Text = Value.Name.ToString();
    Names.emplace_back(Text.GetText(), size_t(Text.GetLength()));
    Numbers.push_back(Value.Number);
  }
  // Taken only once Names is complete: growing the vector can move its strings and invalidate
  // earlier c_str pointers.
  for (const std::u16string& Name : Names) NamePointers.push_back(Name.c_str());
  const ReflectedEnum* Registered =
      RegisterReflectedEnum(Enum->GetName(), NamePointers.data(), Numbers.data(), int32_t(Numbers.size()));
  const ReflectedStruct* Type = ReflectedEnumType::Get(Registered);
  Made.emplace_back(WeakObjectReference(Enum), Type);
  return Type;
}
