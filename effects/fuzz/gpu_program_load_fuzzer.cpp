// Reads arbitrary bytes as stored GPU program data of the particle shader
// module. The first byte picks the reader, the second its archive's flags:
//   0: a provider parameter record (bit 0: size limit; bit 1: the data is of
//      format version 54, before function lists);
//   1: a list of provider references;
//   2: a script program holder's shared entry (one that loads saves and
//      loads again).
// Every input either loads or sets the archive's error flag; a loaded
// provider record saves and loads again to the same record, and nothing
// reserves more elements than the input could hold.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "effects/render/particle_shader_module.h"
#include "effects/render/provider_parameter_info.h"
#include "effects/runtime/effect_script.h"
#include "effects/runtime/shared_shader_entry.h"
#include "host/io/archive.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

bool SameRecord(const ProviderGpuParameterInfo& A, const ProviderGpuParameterInfo& B) {
  if (!(A.Symbol == B.Symbol) || !(A.ClassName == B.ClassName) || A.Functions.GetCount() != B.Functions.GetCount())
    return false;
  for (int32_t i = 0; i < A.Functions.GetCount(); ++i) {
    const ProviderGpuFunctionEntry& X = A.Functions[i];
    const ProviderGpuFunctionEntry& Y = B.Functions[i];
    if (X.Name != Y.Name || !(X.Text == Y.Text) || X.Pairs.GetCount() != Y.Pairs.GetCount()) return false;
    for (int32_t p = 0; p < X.Pairs.GetCount(); ++p)
      if (X.Pairs[p].First != Y.Pairs[p].First || X.Pairs[p].Second != Y.Pairs[p].Second) return false;
  }
  return true;
}

void LoadProviderRecord(const uint8_t* Data, size_t Size, uint8_t Flags) {
  ProviderGpuParameterInfo Record;
  MemoryReader Reader(Data, int64_t(Size));
  Reader.SetSizeLimit(Flags & 1);
  if (Flags & 2) Reader.SetFormatVersion(ProviderInfoFormatKey, 54);
  SerializeProviderGpuParameterInfo(Record, Reader);
  // Each function entry takes at least 16 stored bytes, each pair 16.
  Check(int64_t(Record.Functions.GetCapacity()) * 16 <= int64_t(Size));
  for (const ProviderGpuFunctionEntry& Entry : Record.Functions)
    Check(int64_t(Entry.Pairs.GetCapacity()) * 16 <= int64_t(Size));
  if (Reader.HasError()) return;
  std::vector<uint8_t> Saved;
  MemoryWriter Writer(Saved);
  SerializeProviderGpuParameterInfo(Record, Writer);
  ProviderGpuParameterInfo Again;
  MemoryReader Back(Saved);
  SerializeProviderGpuParameterInfo(Again, Back);
  Check(!Back.HasError());
  // Version-54 data has no function list: the saved form has one.
  Check(SameRecord(Record, Again));
}

void LoadReferences(const uint8_t* Data, size_t Size) {
  ProviderReferenceRecord* Record = CreateProviderReferenceRecord();
  Check(Record != nullptr);
  MemoryReader Reader(Data, int64_t(Size));
  LoadProviderReferenceList(*Record, Reader);
  Check(int64_t(Record->ProviderReferences.GetCapacity()) * 4 <= int64_t(Size));
  Record->MarkForDisposal();
  CollectGarbage();
}

void LoadHolder(const uint8_t* Data, size_t Size) {
  const int32_t Live = SharedShaderEntry::GetLiveEntryCount();
  {
    ScriptGpuProgramHolder Holder;
    MemoryReader Reader(Data, int64_t(Size));
    Holder.LoadSharedEntry(Reader);
    if (Reader.HasError()) Check(Holder.Program == nullptr);
    if (!Reader.HasError() && Holder.Program) {
      // What loaded saves in the form it was read from and loads again.
      std::vector<uint8_t> Saved;
      MemoryWriter Writer(Saved);
      Holder.LoadSharedEntry(Writer);
      ScriptGpuProgramHolder Again;
      MemoryReader Back(Saved);
      Again.LoadSharedEntry(Back);
      Check(!Back.HasError() && Again.Program != nullptr);
    }
  }
  // Whatever was loaded went with the holder.
  Check(SharedShaderEntry::GetLiveEntryCount() == Live);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  LinkParticleShaderDeclarations();
  if (Size < 2) return 0;
  const uint8_t Mode = Data[0] % 3;
  const uint8_t Flags = Data[1];
  Data += 2;
  Size -= 2;
  switch (Mode) {
    case 0: LoadProviderRecord(Data, Size, Flags); break;
    case 1: LoadReferences(Data, Size); break;
    default: LoadHolder(Data, Size); break;
  }
  return 0;
}
