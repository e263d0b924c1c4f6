#include "effects/runtime/gpu_copy_ranges.h"

#include <atomic>

#include "core/memory.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/vm_variable.h"
#include "host/objects/fields.h"
#include "host/text/log_line.h"

namespace {

// How one VM value type sits in the GPU layout.
struct GpuValueRule {
  int32_t Size;       // bytes copied, and the source advance
  int32_t Alignment;  // of the destination offset
  int32_t Slot;       // room taken in the GPU layout
};

// The VM's value types, each laid out as one value: the 4-byte scalars of
// this library and the vector, colour and matrix types that effects/render
// registers (found by their registered names, which are unique; null until
// that library has registered them). Every other type is a structure, even
// one of a value type's size: the value types have fields too.
bool FindGpuValueRule(const ReflectedStruct* Type, GpuValueRule& Rule) {
  if (Type == GetVmFloatType() || Type == GetVmInt32Type() || Type == GetVmBoolType()) {
    Rule = {4, 4, 4};
    return true;
  }
  struct NamedRule {
    const char16_t* Name;
    GpuValueRule Rule;
  };
  static constexpr NamedRule Vectors[] = {{u"VmVector2", {8, 16, 16}},     {u"VmVector3", {12, 16, 16}},
                                          {u"VmVector4", {16, 16, 16}},    {u"VmLinearColor", {16, 16, 16}},
                                          {u"VmMatrix44", {64, 16, 64}}};
  constexpr int32_t VectorCount = int32_t(sizeof(Vectors) / sizeof(Vectors[0]));
  // A registered struct is never taken back, so a name once found stays
  // that type: each is looked up (under the registry's lock) until found.
  static std::atomic<const ReflectedStruct*> Found[VectorCount] = {};
  for (int32_t i = 0; i < VectorCount; ++i) {
    if (Type->GetStructSize() != Vectors[i].Rule.Size) continue;
    const ReflectedStruct* Known = Found[i].load(std::memory_order_acquire);
    if (!Known) {
      Known = FindReflectedStruct(Vectors[i].Name);
      if (Known) Found[i].store(Known, std::memory_order_release);
    }
    if (Type == Known) {
      Rule = Vectors[i].Rule;
      return true;
    }
  }
  return false;
}

bool AppendLeaf(DynArray<GpuCopyRange>& Ranges, int32_t& GpuOffset, int32_t Source, const GpuValueRule& Rule) {
  const int32_t Destination = AlignUp(GpuOffset, Rule.Alignment);
  if (Source + Rule.Size > 65535 || Destination + Rule.Slot > 65535) {
    LogMessage(u"A script parameter lies past the 64 KiB a GPU copy range can address and is not copied",
               LogVerbosity::Warning, u"Effects");
    return false;
  }
  Ranges.Add({uint16_t(Source), uint16_t(Destination), uint16_t(Rule.Size), uint16_t(Rule.Slot)});
  GpuOffset = Destination + Rule.Slot;
  return true;
}

}  // namespace

int32_t AppendGpuCopyRange(DynArray<GpuCopyRange>& Ranges, int32_t& GpuOffset, const ReflectedStruct* Type,
                           int32_t Source, bool* Ok) {
  if (!Type) return Source;
  GpuValueRule Rule;
  if (FindGpuValueRule(Type, Rule)) {
    if (!AppendLeaf(Ranges, GpuOffset, Source, Rule) && Ok) *Ok = false;
    return Source + Rule.Size;
  }
  // A structure: on 16 bytes, then its members in declaration order (a
  // float, int32 or bool member as that scalar, a structure member by its
  // own type); one without members adds no range.
  GpuOffset = AlignUp(GpuOffset, 16);
  for (const ReflectedField* Member : Type->GetOwnFields()) {
    if (Member->Struct) {
      Source = AppendGpuCopyRange(Ranges, GpuOffset, Member->Struct, Source, Ok);
      continue;
    }
    if (!AppendLeaf(Ranges, GpuOffset, Source, {4, 4, 4}) && Ok) *Ok = false;
    Source += 4;
  }
  return Source;
}

bool AddVariableWithGpuLayout(ScriptParameterStore& Store, const VmVariable& Variable, bool CreateObject,
                              bool Commit, int32_t* Slot) {
  int32_t Found = -1;
  if (!Store.AddVariable(Variable, CreateObject, Commit, &Found)) return false;
  if (Slot) *Slot = Found;
  if (IsFunctionProviderType(Variable.Type, Variable.TypeKind)) return true;
  int32_t GpuOffset = 0;
  if (!Store.CopyRanges.IsEmpty()) {
    const GpuCopyRange& Last = Store.CopyRanges.Last();
    GpuOffset = Last.TargetOffset + Last.SlotSize;
  }
  AppendGpuCopyRange(Store.CopyRanges, GpuOffset, Variable.Type, Found);
  if (Store.CopyRanges.IsEmpty()) {
    Store.GpuDataSize = 0;
  } else {
    const GpuCopyRange& Last = Store.CopyRanges.Last();
    Store.GpuDataSize = AlignUp(Last.TargetOffset + Last.SlotSize, 16);
  }
  return true;
}
