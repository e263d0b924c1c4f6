#include "effects/runtime/vm_variable.h"

#include "host/fields.h"

int32_t GetVmTypeAlignedSize(const ReflectedStruct* Type) {
  if (!Type) return 0;
  const int32_t Alignment = Type->GetMinAlignment() ? Type->GetMinAlignment() : 1;
  return (Type->GetStructSize() + Alignment - 1) / Alignment * Alignment;
}

VmVariable& VmVariable::operator=(const VmVariable& Source) {
  if (this != &Source) {
    Value.Empty();
    CopyConstruct(*this, Source);
  }
  return *this;
}

void VmVariable::CopyConstruct(VmVariable& Destination, const VmVariable& Source) {
  Destination.Name = Source.Name;
  Destination.Type = Source.Type;
  Destination.TypeKind = Source.TypeKind;
  Destination.CachedAlignedSize = -1;
  if (Source.Type && Source.Value.GetCount() == Source.GetAlignedSize()) {
    Destination.Value = Source.Value;
  } else {
    Destination.Value.Reset();
  }
}

int32_t VmVariable::GetAlignedSize() const {
  if (CachedAlignedSize >= 0) return CachedAlignedSize;
  if (!Type || TypeKind == VmTypeKindObject) return 0;
  return GetVmTypeAlignedSize(Type);
}

int32_t VmVariable::GetAlignedSize() {
  if (CachedAlignedSize < 0) {
    const int32_t Size = static_cast<const VmVariable*>(this)->GetAlignedSize();
    // Value types of the VM are small; a size beyond 16 bits is not cached.
    if (Size <= INT16_MAX) CachedAlignedSize = int16_t(Size);
    return Size;
  }
  return CachedAlignedSize;
}

void VmVariable::AllocateValue() { Value.SetCountZeroedElem(GetAlignedSize(), true); }

void CopyVmVariableArray(VmVariableArray& Array, const VmVariable* Source, int32_t Count, int32_t Reserve,
                         int32_t Extra) {
  Array.Reset();
  const int32_t Wanted = Count > Reserve ? Count : Reserve;
  Array.Reserve(Wanted + Extra);
  for (int32_t i = 0; i < Count; ++i) Array.Add(Source[i]);
}

void AssignVmVariableArray(VmVariableArray& Array, const VmVariableArray& Source) {
  if (&Array == &Source) return;
  for (VmVariable& Variable : Array) Variable.Value.Empty();
  Array.Reset();
  Array.Reserve(Source.GetCount());
  for (const VmVariable& Variable : Source) Array.Add(Variable);
}

void FreeVmVariableArray(VmVariableArray& Array) {
  for (VmVariable& Variable : Array) Variable.Value.Empty();
  Array.Empty();
}
