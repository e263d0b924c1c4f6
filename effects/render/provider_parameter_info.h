#pragma once
// The record a script's GPU program keeps for each function provider it
// calls: the provider's symbol in the program text, its class name and the
// provider functions the program uses. The records travel with the compiled
// script in archives; the program's factory reads them when it binds the
// providers' GPU parameters. Also the list of provider references a record
// class keeps by class name.
//
// Stored data is outside input: every count is checked against the array
// limits and against the bytes that remain before anything is reserved, and
// a refused count sets the archive's error flag and changes nothing.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/io/archive.h"
#include "host/objects/objects.h"
#include "host/render/type_layout.h"

struct ProviderGpuFunctionPair {
  uint64_t First = 0;
  uint64_t Second = 0;
};

struct ProviderGpuFunctionEntry {
  uint64_t Name = 0;  // an opaque name value of the script compiler
  String Text;
  DynArray<ProviderGpuFunctionPair> Pairs;
};

struct ProviderGpuParameterInfo {
  String Symbol;
  String ClassName;
  DynArray<ProviderGpuFunctionEntry> Functions;
};

// The format key of the records; data saved before version
// ProviderInfoFunctionListVersion carries no function list.
extern const Guid ProviderInfoFormatKey;
inline constexpr int32_t ProviderInfoFunctionListVersion = 55;
inline constexpr int32_t ProviderInfoLatestVersion = 55;

// The element sizes the size-limit flag divides 16 MiB by, and the limits.
inline constexpr int64_t ProviderFunctionEntrySize = 40;
inline constexpr int64_t ProviderFunctionPairSize = 16;
inline constexpr int32_t ProviderFunctionListLimit = int32_t(ArchiveArrayByteLimit / ProviderFunctionEntrySize);
inline constexpr int32_t ProviderFunctionPairLimit = int32_t(ArchiveArrayByteLimit / ProviderFunctionPairSize);

bool SerializeProviderGpuParameterInfo(ProviderGpuParameterInfo& Record, Archive& Ar);
bool SerializeProviderGpuFunctionEntry(ProviderGpuFunctionEntry& Entry, Archive& Ar);
Archive& SerializeProviderGpuFunctionList(Archive& Ar, DynArray<ProviderGpuFunctionEntry>& List);
Archive& SerializeProviderGpuPairList(Archive& Ar, DynArray<ProviderGpuFunctionPair>& List);
// Target becomes a deep copy of Source.
void AssignProviderGpuParameterInfoList(DynArray<ProviderGpuParameterInfo>& Target,
                                        const DynArray<ProviderGpuParameterInfo>& Source);

// A record that keeps function providers by reference (their default
// objects, which live to exit), stored as the path names of their classes.
// It is a reflected object: its base part is stored first (the fields the
// class declares), then the references; Serialize runs the load or the save
// below by the archive's direction.
class ProviderReferenceRecord : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ProviderReferenceRecord, ReflectedObject)
 public:
  void Serialize(Archive& Ar) override;
  DynArray<void*> ProviderReferences;
};
// A new, empty record owned by Outer (null: the default object owner).
ProviderReferenceRecord* CreateProviderReferenceRecord(ReflectedObject* Outer = nullptr);
// Loads the base part, the count, then each class path through the shader
// module's provider lookup (an unknown class or no lookup: a null entry, so
// order and length stay). The count is refused like an array count
// (negative, past the size limit, or more than the remaining bytes can
// hold): error flag, list kept.
void LoadProviderReferenceList(ProviderReferenceRecord& Record, Archive& Ar);
void SaveProviderReferenceList(ProviderReferenceRecord& Record, Archive& Ar);
// References are kept per layout: the record's own list holds the objects
// laid out as provider objects (GetStaticTypeLayoutA). Object is a
// provider's default object: appended unless it is already there (null is
// ignored). The record's reflected base keeps no references of other
// layouts, so those are ignored and read as null.
void AddProviderReference(ProviderReferenceRecord& Record, const StaticTypeLayout* Layout, void* Object);
// The Index-th reference of Layout, or null outside the list.
void* GetProviderReference(const ProviderReferenceRecord& Record, const StaticTypeLayout* Layout, int32_t Index);
