#include "support/property_binding_kinds.h"

#include <cstring>

#include "support/binding_collection.h"

DEFINE_REFLECTED_CLASS(OptionPropertyBinding, u"/Script/PropertyBindings", 0)

bool OptionPropertyBinding::Resolve(ReflectedObject* Target) {
  if (!Target) {
    auto* Owner = CastObject<ObjectPropertyBindings>(GetOuter());
    Target = Owner ? Owner->GetTarget() : nullptr;
  }
  ResolvedField = nullptr;
  ValueAddress = nullptr;
  SetterFunction = nullptr;
  if (!CastObject<OptionSwitch>(Target)) {
    ContainerStruct = nullptr;
    ContainerAddress = nullptr;
    return false;
  }
  ContainerStruct = OptionSwitch::StaticClass();
  ContainerAddress = Target;
  OwnerObject = Target;
  return true;
}

void OptionPropertyBinding::Apply() {
  if (!HasRecordedValue || !Resolve(nullptr)) return;
  int32_t Index = -1;
  const DynArray<uint8_t>& Bytes = GetValueBytes();
  std::memcpy(&Index, Bytes.GetData(), sizeof(Index));
  static_cast<OptionSwitch*>(ContainerAddress)->SelectOption(Index);
}

DynArray<uint8_t>& OptionPropertyBinding::ReadCurrentValue(DynArray<uint8_t>& Out) {
  Out.Empty();
  Out.SetCountZeroedElem(GetValueSize(), false);
  if (IsTargetUsable()) {
    const int32_t Selected = static_cast<OptionSwitch*>(ContainerAddress)->GetSelectedOption();
    std::memcpy(Out.GetData(), &Selected, sizeof(Selected));
  }
  return Out;
}

const DynArray<uint8_t>& OptionPropertyBinding::GetDefaultValueBytes() {
  if (DefaultValueBytes.IsEmpty()) {
    const int32_t None = -1;
    DefaultValueBytes.SetCountZeroedElem(4, false);
    std::memcpy(DefaultValueBytes.GetData(), &None, sizeof(None));
  }
  return DefaultValueBytes;
}
