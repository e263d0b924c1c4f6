#include "effects/runtime/gpu_copy_ranges.h"

#include "effects/runtime/function_provider.h"
#include "host/objects/fields.h"
#include "host/text/log_line.h"

namespace {

int32_t RoundUp(int32_t Value, int32_t Step) { return (Value + Step - 1) / Step * Step; }

bool AppendLeaf(DynArray<GpuCopyRange>& Ranges, int32_t& GpuOffset, int32_t Source, int32_t Alignment, int32_t Size,
                int32_t Slot) {
  const int32_t Destination = RoundUp(GpuOffset, Alignment);
  if (Source + Size > 65535 || Destination + Slot > 65535) {
    LogMessage(u"A script parameter lies past the 64 KiB a GPU copy range can address and is not copied",
               LogVerbosity::Warning, u"Effects");
    return false;
  }
  Ranges.Add({uint16_t(Source), uint16_t(Destination), uint16_t(Size), uint16_t(Slot)});
  GpuOffset = Destination + Slot;
  return true;
}

}  // namespace

int32_t AppendGpuCopyRange(DynArray<GpuCopyRange>& Ranges, int32_t& GpuOffset, const ReflectedStruct* Type,
                           int32_t Source, bool* Ok) {
  if (!Type) return Source;
  bool Added = true;
  const DynArray<ReflectedField*>& Members = Type->GetOwnFields();
  if (Members.IsEmpty()) {
    const int32_t Size = Type->GetStructSize();
    switch (Size) {
      case 4: Added = AppendLeaf(Ranges, GpuOffset, Source, 4, 4, 4); break;
      case 8: Added = AppendLeaf(Ranges, GpuOffset, Source, 16, 8, 16); break;
      case 12: Added = AppendLeaf(Ranges, GpuOffset, Source, 16, 12, 16); break;
      case 16: Added = AppendLeaf(Ranges, GpuOffset, Source, 16, 16, 16); break;
      case 64: Added = AppendLeaf(Ranges, GpuOffset, Source, 16, 64, 64); break;
      default: return Source;  // a structure without members
    }
    if (!Added && Ok) *Ok = false;
    return Source + Size;
  }
  GpuOffset = RoundUp(GpuOffset, 16);
  for (const ReflectedField* Member : Members) {
    if (Member->Struct) {
      Source = AppendGpuCopyRange(Ranges, GpuOffset, Member->Struct, Source, Ok);
      continue;
    }
    if (!AppendLeaf(Ranges, GpuOffset, Source, 4, 4, 4) && Ok) *Ok = false;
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
    Store.GpuDataSize = RoundUp(Last.TargetOffset + Last.SlotSize, 16);
  }
  return true;
}
