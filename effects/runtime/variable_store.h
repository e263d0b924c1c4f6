#pragma once
// Parameter stores: named, typed VM variables with their values. Data
// variables live packed in one byte array; function-provider variables and
// object references as pointers in two arrays. A store bound to another
// pushes its values into it as plain copies of the byte ranges and object
// slots that a binding recorded once per layout change.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "effects/runtime/vm_variable.h"
#include "host/objects/field_declarations.h"
#include "host/text/names.h"

class EffectScript;
class ReflectedObject;
class ReflectedStruct;

// Stored fields: name, type, kind and slot (the two caches are recomputed).
struct VariableEntry {
  REFLECTED_STRUCT_BODY(VariableEntry)
  InternedName Name;
  const ReflectedStruct* TypeObject = nullptr;
  int16_t TypeKind = 0;
  int16_t CachedAlignedSize = -1;
  int16_t CachedAlignment = -1;
  // Data: byte offset in Data; provider: index in ProviderObjects; object
  // reference: index in ObjectRefs.
  int32_t Slot = -1;
};

struct BindingDataRange {
  uint16_t SourceOffset = 0;
  uint16_t TargetOffset = 0;
  uint16_t Size = 0;
};
struct BindingPair {
  uint16_t SourceIndex = 0;
  uint16_t TargetIndex = 0;
};
struct BindingRecord {
  // Added through AppendBindingElement only, which keeps the two ends.
  DynArray<BindingDataRange> DataRanges;
  DynArray<BindingPair> ProviderPairs;
  DynArray<BindingPair> ObjectPairs;
  // The largest source and target end of the data ranges: a push whose
  // stores cover both copies without checking each range.
  int32_t DataSourceEnd = 0;
  int32_t DataTargetEnd = 0;
  void Clear() {
    DataRanges.Reset();
    ProviderPairs.Reset();
    ObjectPairs.Reset();
    DataSourceEnd = DataTargetEnd = 0;
  }
};

// One element of an explicit binding list; -1 marks a slot missing from
// that store.
struct VariableMapping {
  VmVariable Variable;
  int32_t SourceSlot = -1;
  int32_t TargetSlot = -1;
};

inline constexpr uint32_t StoreDataChanged = 0x1;
inline constexpr uint32_t StoreProvidersChanged = 0x2;  // also the rebind request
inline constexpr uint32_t StoreObjectsChanged = 0x4;
inline constexpr uint32_t StoreAllChanged = 0x7;

// Not 0: a store copies another's variable list as raw bytes; 0: entry by
// entry with both caches reset (a setting of the module).
extern int32_t EffectsRawVariableListCopy;

// The largest byte count of a store's Data that a stored store may ask for:
// every offset and size of a binding is a 16-bit field.
inline constexpr int32_t MaxStoreDataBytes = 65536;

// The class of a variable in a store.
enum class StoreVariableClass : uint8_t { Data, Provider, ObjectReference };
StoreVariableClass ClassifyStoreVariable(const ReflectedStruct* Type, int16_t TypeKind);

// A reflected struct type: its variables, data and both object arrays are
// stored (objects by path); owner, bindings and change flags are not.
class VariableStore {
  REFLECTED_STRUCT_BODY(VariableStore)

 public:
  VariableStore() = default;
  VariableStore(const VariableStore&) = delete;
  // The contents only (CopyFrom): bindings, owner and flags stay.
  VariableStore& operator=(const VariableStore& Other) { return CopyFrom(Other); }
  virtual ~VariableStore() { Destruct(); }

  // Adds Variable unless present (same name and type name). Data variables
  // append their aligned size of bytes (the variable's value copied when it
  // has exactly that many); with Commit the layout is committed. Returns
  // false when present, Slot then receiving the present variable's slot.
  virtual bool AddVariable(const VmVariable& Variable, bool CreateObject, bool Commit, int32_t* Slot = nullptr);
  virtual bool RemoveVariable(const VmVariable& Variable);
  // Both remove every variable; Reset keeps the storage of the value
  // arrays, Empty frees it. Unbind also drops every binding both ways.
  virtual void Reset(bool Unbind);
  virtual void Empty(bool Unbind);
  virtual void InitFrom(const VariableStore* Other, bool Commit);
  // The slot of the matching variable, or null.
  virtual int32_t* FindVariable(const VmVariable& Variable);
  const int32_t* FindVariable(const VmVariable& Variable) const {
    return const_cast<VariableStore*>(this)->FindVariable(Variable);
  }
  int32_t* FindVariableIndex(const VmVariable& Variable) { return FindVariable(Variable); }

  void SetOwner(ReflectedObject* NewOwner) { Owner = NewOwner; }
  VariableStore& CopyFrom(const VariableStore& Other);
  void CopyLayoutFrom(const VariableStore& Other, bool Commit) { InitFrom(&Other, Commit); }
  void AddVariableSpace();
  void RebuildLayout();

  void AddBinding(VariableStore& Target, const DynArray<VariableMapping>* Mappings = nullptr);
  bool BuildBinding(BindingRecord& Record, VariableStore& Target, const DynArray<VariableMapping>* Mappings);
  void RemoveBinding(VariableStore& Target);
  void UnbindAll();
  void PushToBoundStores();
  void Flush();

  // The address of ByteCount bytes of Variable's value in Data, or null when
  // the store lacks it, it is not a data variable, or the bytes would pass
  // the found entry's aligned size or Data's count (two variables whose
  // type objects share a name are one key, but need not be one size).
  uint8_t* GetValueAddress(const VmVariable& Variable, int32_t ByteCount);
  // Writes ByteCount bytes of Value at Variable's slot through the check
  // above and marks the data changed; false (nothing written) when refused.
  bool WriteValue(const VmVariable& Variable, const void* Value, int32_t ByteCount);

  // Grows the value arrays of a store read back from storage to cover every
  // entry's slot (nothing is shrunk or moved). An entry whose value would
  // end above MaxStoreDataBytes, or whose object slot is not below the
  // number of entries of its class, is dropped (logged) and takes nothing.
  void EnsureArraySizes(bool CreateObjects);
  void EnsureSlotsAfterLoad(bool CreateObjects) { EnsureArraySizes(CreateObjects); }

  // A store read back from storage made fit for use: its entries sorted
  // again (the order of names is a property of the running process) and
  // their caches cleared. False when two entries are one variable or an
  // entry's slot lies outside its array or its value outside Data.
  bool ValidateAfterLoad();

  // Removes the store from every store it is bound to, both ways, and
  // frees its arrays.
  void Destruct();

  // Adds every named provider parameter of the listed scripts to Target
  // (without committing) with the script's provider object as its value; a
  // parameter Target already holds keeps its object.
  static void AddScriptObjectDefaults(const DynArray<EffectScript*>& Scripts, VariableStore& Target);

  ReflectedObject* Owner = nullptr;
  DynArray<VariableEntry> Variables;  // sorted by name, then type name
  DynArray<uint8_t> Data;
  DynArray<ReflectedObject*> ProviderObjects;
  DynArray<ReflectedObject*> ObjectRefs;
  HashMap<VariableStore*, BindingRecord> Bindings;
  DynArray<VariableStore*> Sources;
  uint32_t DirtyFlags = StoreAllChanged;
  int32_t LayoutSerial = 0;

 protected:
  void ClearContents(bool FreeStorage, bool Unbind);

 private:
  // Lower-bound search: true with the entry's index when found, else false
  // with the insertion position.
  bool Search(InternedName Name, const ReflectedStruct* Type, int32_t& Position) const;
  void ReserveDataSpare();
  void ApplyRecord(const BindingRecord& Record, VariableStore& Target, uint32_t Flags) const;
  ReflectedObject* CreateProviderObject(const VariableEntry& Entry) const;
};

// Appends the binding element of one variable (a data range, a provider
// pair or an object pair by the variable's class) unless an offset, end or
// index does not fit a 16-bit field; such a variable is not recorded (false)
// and the binding that asked logs its refusals once.
bool AppendBindingElement(BindingRecord& Record, const VariableEntry& Entry, int64_t SourceSlot, int64_t TargetSlot);

// Whether two entries are one variable for a store (name and type name).
int32_t CompareStoreKeys(InternedName NameA, const ReflectedStruct* TypeA, InternedName NameB,
                         const ReflectedStruct* TypeB);
// The size a variable entry takes in Data.
int32_t GetEntryAlignedSize(const VariableEntry& Entry);

// Sorts a store's variable records in place by name (table index, then
// number), then by the name of their type: the order of stored parameter
// lists, which does not depend on the order names were made in.
void SortParameterRecordsByName(DynArray<VariableEntry>& Records);
