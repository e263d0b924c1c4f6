/*
 * Moves provider records through archives and keeps lists of provider references. The record
 * functions serve loading and saving alike: each visits its fields in one fixed order, nesting
 * from record to function list to pair list, so that order is the stored format. A reference
 * record splits the two directions, because it holds object pointers in memory but class paths in
 * the archive. Loading turns each path back into an object through the shader module's lookup.
 */
#include "effects/render/provider_parameter_info.h"

#include "effects/render/particle_shader_module.h"
#include "host/objects/objects.h"

const Guid ProviderInfoFormatKey{0x6B1C2E47, 0x3D0A4F18, 0x9E52B7C3, 0x41F08D26};

namespace {

// The static object's constructor registers the key and latest version during static
// initialization, before main runs.
struct ProviderInfoVersionRegistration {
  ProviderInfoVersionRegistration() {
    FormatVersion::Register(&ProviderInfoFormatKey, ProviderInfoLatestVersion, u"EffectProviderGpuParameters");
  }
} ProviderInfoVersion;

// The least bytes one stored element takes: a function entry is its name
// value, a string count and a pair count; a pair its two values.
constexpr int64_t MinStoredFunctionEntry = 8 + 4 + 4;
constexpr int64_t MinStoredPair = 16;

}  // namespace

Archive& SerializeProviderGpuPairList(Archive& Ar, DynArray<ProviderGpuFunctionPair>& List) {
  // The in-memory element size sets the count limit, and the least stored size checks the count
  // against the bytes left. With 16-byte pairs, 16 MiB allows 1,048,576 of them.
  SerializeArray(
      Ar, List, ProviderFunctionPairSize,
      [](Archive& Inner, ProviderGpuFunctionPair& Pair) {
        Inner.SerializeUInt64(Pair.First);
        Inner.SerializeUInt64(Pair.Second);
      },
      MinStoredPair);
  return Ar;
}

bool SerializeProviderGpuFunctionEntry(ProviderGpuFunctionEntry& Entry, Archive& Ar) {
  Ar.SerializeUInt64(Entry.Name);
  Ar.SerializeString(Entry.Text);
  SerializeProviderGpuPairList(Ar, Entry.Pairs);
  return true;
}

Archive& SerializeProviderGpuFunctionList(Archive& Ar, DynArray<ProviderGpuFunctionEntry>& List) {
  SerializeArray(
      Ar, List, ProviderFunctionEntrySize,
      [](Archive& Inner, ProviderGpuFunctionEntry& Entry) { SerializeProviderGpuFunctionEntry(Entry, Inner); },
      MinStoredFunctionEntry);
  return Ar;
}

bool SerializeProviderGpuParameterInfo(ProviderGpuParameterInfo& Record, Archive& Ar) {
  Ar.DeclareFormatVersion(ProviderInfoFormatKey);
  Ar.SerializeString(Record.Symbol);
  Ar.SerializeString(Record.ClassName);
  // The version must be declared above before it is queried here. Loading older data skips the
  // list and leaves Functions as the caller passed it.
  if (Ar.IsSaving() || Ar.GetFormatVersion(ProviderInfoFormatKey) >= ProviderInfoFunctionListVersion)
    SerializeProviderGpuFunctionList(Ar, Record.Functions);
  return true;
}

void AssignProviderGpuParameterInfoList(DynArray<ProviderGpuParameterInfo>& Target,
                                        const DynArray<ProviderGpuParameterInfo>& Source) {
  // Without this test, Reset would empty the source before it is copied.
  if (&Target == &Source) return;
  Target.Reset();
  Target.Reserve(Source.GetCount());
  for (const ProviderGpuParameterInfo& Record : Source) Target.Add(Record);
}

ProviderReferenceRecord* CreateProviderReferenceRecord(ReflectedObject* Outer) {
  return ConstructObject<ProviderReferenceRecord>(Outer ? Outer : GetDefaultObjectOwner());
}

void ProviderReferenceRecord::Serialize(Archive& Ar) {
  if (Ar.IsLoading())
    LoadProviderReferenceList(*this, Ar);
  else
    SaveProviderReferenceList(*this, Ar);
}

void LoadProviderReferenceList(ProviderReferenceRecord& Record, Archive& Ar) {
  Record.ReflectedObject::Serialize(Ar);
  // A failure in the base part ends the load before the list is touched.
  if (Ar.HasError()) return;
  int32_t Count = 0;
  // A class path takes at least its string count.
  if (!SerializeArrayCount(Ar, Count, int64_t(sizeof(void*)), 4)) return;
  Record.ProviderReferences.Reset();
  Record.ProviderReferences.Reserve(Count);
  for (int32_t i = 0; i < Count && !Ar.HasError(); ++i) {
    String Path;
    Ar.SerializeString(Path);
    // If the second of three paths fails to read, it adds a null entry and the loop ends, leaving
    // two entries.
    Record.ProviderReferences.Add(Ar.HasError() ? nullptr : LookupProviderClassThroughShaderModule(Path.GetText()));
  }
}

void SaveProviderReferenceList(ProviderReferenceRecord& Record, Archive& Ar) {
  Record.ReflectedObject::Serialize(Ar);
  int32_t Count = Record.ProviderReferences.GetCount();
  Ar.SerializeInt32(Count);
  for (void* Reference : Record.ProviderReferences) {
    auto* Object = static_cast<ReflectedObject*>(Reference);
    // A null entry is written as an empty path, so the number of strings matches the stored count.
    String Path = Object && Object->GetClass() ? Object->GetClass()->GetPathName() : String();
    Ar.SerializeString(Path);
  }
}

void AddProviderReference(ProviderReferenceRecord& Record, const StaticTypeLayout* Layout, void* Object) {
  // Layouts are compared by address, so an equal copy of the layout would not match.
  if (!Object || Layout != GetStaticTypeLayoutA()) return;
  for (void* Existing : Record.ProviderReferences)
    if (Existing == Object) return;
  Record.ProviderReferences.Add(Object);
}

void* GetProviderReference(const ProviderReferenceRecord& Record, const StaticTypeLayout* Layout, int32_t Index) {
  if (Layout != GetStaticTypeLayoutA()) return nullptr;
  if (Index < 0 || Index >= Record.ProviderReferences.GetCount()) return nullptr;
  return Record.ProviderReferences[Index];
}

DEFINE_REFLECTED_CLASS(ProviderReferenceRecord, u"/Script/Effects", 0)
