/*
 * Keeps named, typed variables in a sorted list whose entries point by slot into a byte array or
 * one of two object arrays, and copies values between bound stores. A layout change is committed
 * by reserving spare bytes and rebuilding the binding records, which also pushes every matched
 * value at once. Later writes only set change flags; Flush then copies the flagged classes along
 * the recorded ranges and pairs. Bound stores hold raw pointers to each other, in Bindings on the
 * source and Sources on the target, so both sides must be updated together.
 */
#include "effects/runtime/variable_store.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/diagnostics.h"
#include "core/memory.h"
#include "core/sorting.h"
#include "effects/runtime/effect_script.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/layout_matching.h"
#include "host/objects/objects.h"
#include "host/text/log_line.h"

namespace {

// A null type yields the default name, so entries without a type still compare and sort like the
// others.
InternedName TypeNameOf(const ReflectedStruct* Type) { return Type ? Type->GetStructName() : InternedName(); }

// Compares instead of subtracting, since the difference of two 32-bit words may not fit an
// int32_t. For 3 and 7 this is 0 - 1 = -1.
int32_t CompareWords(uint32_t A, uint32_t B) { return int32_t(A > B) - int32_t(A < B); }

VariableEntry MakeEntry(const VmVariable& Variable) {
  VariableEntry Entry;
  Entry.Name = Variable.Name;
  Entry.TypeObject = Variable.Type;
  Entry.TypeKind = int16_t(Variable.TypeKind);
  return Entry;
}

bool FitsBindingField(int64_t Value) { return Value >= 0 && Value <= 0xFFFF; }

// Only the first refused name is spelled out: with Count 3 the text reads "Parameter X and 2 more
// not bound".
void LogUnrecordedBinding(InternedName First, int32_t Count) {
  String Text(u"Parameter ");
  Text += First.ToString();
  if (Count > 1) {
    Text += u" and ";
    const std::string Number = std::to_string(Count - 1);
    for (const char Digit : Number) Text += char16_t(Digit);
    Text += u" more";
  }
  Text += u" not bound: an offset, size or index does not fit a binding";
  LogMessage(Text.GetText(), LogVerbosity::Warning, u"Effects");
}

void LogDroppedEntry(const VariableEntry& Entry, const char16_t* Reason) {
  String Text(u"Stored parameter ");
  Text += Entry.Name.ToString();
  Text += u" is dropped: ";
  Text += Reason;
  LogMessage(Text.GetText(), LogVerbosity::Warning, u"Effects");
}

}  // namespace

int32_t EffectsRawVariableListCopy = 0;

// All four positions are tested before anything is added, so a refusal leaves Record as it was. A
// 16-byte value at slot 65520 ends at 65536, one above the largest 16-bit number, and is refused.
// Object slots are indices, so their end is the slot itself.
bool AppendBindingElement(BindingRecord& Record, const VariableEntry& Entry, int64_t SourceSlot, int64_t TargetSlot) {
  const StoreVariableClass Class = ClassifyStoreVariable(Entry.TypeObject, Entry.TypeKind);
  const int64_t Size = Class == StoreVariableClass::Data ? GetEntryAlignedSize(Entry) : 0;
  const int64_t SourceEnd = Class == StoreVariableClass::Data ? SourceSlot + Size : SourceSlot;
  const int64_t TargetEnd = Class == StoreVariableClass::Data ? TargetSlot + Size : TargetSlot;
  if (!FitsBindingField(SourceSlot) || !FitsBindingField(TargetSlot) || !FitsBindingField(SourceEnd) ||
      !FitsBindingField(TargetEnd)) {
    return false;
  }
  switch (Class) {
    case StoreVariableClass::Provider:
      Record.ProviderPairs.Add({uint16_t(SourceSlot), uint16_t(TargetSlot)});
      break;
    case StoreVariableClass::ObjectReference:
      Record.ObjectPairs.Add({uint16_t(SourceSlot), uint16_t(TargetSlot)});
      break;
    case StoreVariableClass::Data:
      Record.DataRanges.Add({uint16_t(SourceSlot), uint16_t(TargetSlot), uint16_t(Size)});
      // ApplyRecord compares these two ends with the byte counts of the stores to choose its
      // unchecked loop, so they must cover each range added here.
      Record.DataSourceEnd = std::max(Record.DataSourceEnd, int32_t(SourceEnd));
      Record.DataTargetEnd = std::max(Record.DataTargetEnd, int32_t(TargetEnd));
      break;
  }
  return true;
}

// Slots are stored along with the arrays they point into, so after loading the two must still
// agree; EnsureArraySizes and ValidateAfterLoad deal with that.
DEFINE_REFLECTED_STRUCT(VariableEntry,
    REFLECTED_FIELD(Name)
    REFLECTED_FIELD(TypeObject)
    REFLECTED_FIELD(TypeKind)
    REFLECTED_FIELD(Slot))

DEFINE_REFLECTED_STRUCT(VariableStore,
    REFLECTED_FIELD(Variables)
    REFLECTED_FIELD(Data)
    REFLECTED_FIELD(ProviderObjects)
    REFLECTED_FIELD(ObjectRefs))

int32_t CompareStoreKeys(InternedName NameA, const ReflectedStruct* TypeA, InternedName NameB,
                         const ReflectedStruct* TypeB) {
  // Names are ordered by table index and number, not by their text. The type's name decides
  // between equal names; TypeKind takes no part, so two entries that differ only in kind are the
  // same key.
  if (int32_t D = CompareWords(NameA.Index, NameB.Index)) return D;
  if (int32_t D = CompareWords(uint32_t(NameA.Number), uint32_t(NameB.Number))) return D;
  const InternedName TypeNameA = TypeNameOf(TypeA);
  const InternedName TypeNameB = TypeNameOf(TypeB);
  if (int32_t D = CompareWords(TypeNameA.Index, TypeNameB.Index)) return D;
  return CompareWords(uint32_t(TypeNameA.Number), uint32_t(TypeNameB.Number));
}

// The provider test comes first, so a provider class never lands among the plain object
// references. An object-kind type that passes neither test falls through to Data, where
// GetEntryAlignedSize gives it no bytes.
StoreVariableClass ClassifyStoreVariable(const ReflectedStruct* Type, int16_t TypeKind) {
  if (IsFunctionProviderType(Type, uint16_t(TypeKind))) return StoreVariableClass::Provider;
  if (TypeKind == int16_t(VmTypeKindObject) && Type && Type->IsChildOfStruct(ReflectedObject::StaticClass())) {
    return StoreVariableClass::ObjectReference;
  }
  return StoreVariableClass::Data;
}

int32_t GetEntryAlignedSize(const VariableEntry& Entry) {
  if (!Entry.TypeObject || Entry.TypeKind == int16_t(VmTypeKindObject)) return 0;
  return GetVmTypeAlignedSize(Entry.TypeObject);
}

// Halves the range until it is empty. With 5 entries it probes index 2: a smaller probe leaves the
// 2 entries from index 3, a larger one leaves the 2 entries from index 0. This relies on Variables
// being sorted by CompareStoreKeys.
bool VariableStore::Search(InternedName Name, const ReflectedStruct* Type, int32_t& Position) const {
  int32_t Start = 0;
  int32_t Count = Variables.GetCount();
  while (Count > 0) {
    const int32_t Half = Count / 2;
    const VariableEntry& Probe = Variables[Start + Half];
    const int32_t Order = CompareStoreKeys(Probe.Name, Probe.TypeObject, Name, Type);
    if (Order == 0) {
      Position = Start + Half;
      return true;
    }
    if (Order < 0) {
      Start += Half + 1;
      Count -= Half + 1;
    } else {
      Count = Half;
    }
  }
  Position = Start;
  return false;
}

// The pointer leads into Variables, so it must not be kept across a call that adds, removes or
// sorts entries.
int32_t* VariableStore::FindVariable(const VmVariable& Variable) {
  int32_t Position = 0;
  if (Variables.IsEmpty() || !Search(Variable.Name, Variable.Type, Position)) return nullptr;
  return &Variables[Position].Slot;
}

// The downcast to ReflectedClass is made only for object-kind entries; other kinds give null.
// Owner is handed to the creation call, so it should be set before objects are asked for.
ReflectedObject* VariableStore::CreateProviderObject(const VariableEntry& Entry) const {
  ReflectedClass* Class = nullptr;
  if (Entry.TypeKind == int16_t(VmTypeKindObject)) {
    Class = const_cast<ReflectedClass*>(static_cast<const ReflectedClass*>(Entry.TypeObject));
  }
  return Class ? CreateObjectOfClass(Owner, Class, nullptr, 9, nullptr) : nullptr;
}

void VariableStore::ReserveDataSpare() {
  // Reserves capacity without changing the count, leaving 16 to 31 spare bytes after the last
  // value. For 20 bytes: 32 + 16 = 48.
  const int32_t Wanted = AlignUp(Data.GetCount(), 16) + 16;
  Data.Reserve(Wanted);
}

// Inserts the entry at the place Search found and appends its value to the array of its class, so
// existing slots keep their meaning. Without Commit, the binding records still describe the old
// layout until AddVariableSpace or RebuildLayout runs.
bool VariableStore::AddVariable(const VmVariable& Variable, bool CreateObject, bool Commit, int32_t* Slot) {
  int32_t Position = 0;
  if (Search(Variable.Name, Variable.Type, Position)) {
    if (Slot) *Slot = Variables[Position].Slot;
    return false;
  }
  Variables.Insert(Position, MakeEntry(Variable));
  // Taken after the insertion, which may move the entries in memory.
  VariableEntry& Entry = Variables[Position];
  switch (ClassifyStoreVariable(Entry.TypeObject, Entry.TypeKind)) {
    case StoreVariableClass::Provider:
      Entry.Slot = ProviderObjects.Add(nullptr);
      if (CreateObject) ProviderObjects[Entry.Slot] = CreateProviderObject(Entry);
      break;
    case StoreVariableClass::ObjectReference:
      Entry.Slot = ObjectRefs.Add(nullptr);
      break;
    case StoreVariableClass::Data: {
      const int32_t Size = GetEntryAlignedSize(Entry);
      Entry.CachedAlignment = int16_t(Entry.TypeObject ? Entry.TypeObject->GetMinAlignment() : 0);
      // The old byte count becomes the offset: with 32 bytes present, a 16-byte variable gets slot
      // 32 and Data grows to 48.
      Entry.Slot = Data.GetCount();
      Data.AddZeroed(Size);
      // A value of another length is ignored and the variable starts as zeros.
      if (Size > 0 && Variable.Value.GetCount() == Size) {
        std::memcpy(Data.GetData() + Entry.Slot, Variable.Value.GetData(), size_t(Size));
      }
      break;
    }
  }
  // Copied out before the commit so that the result does not depend on the Entry reference after
  // the rebuild.
  const int32_t NewSlot = Entry.Slot;
  if (Commit) {
    ReserveDataSpare();
    RebuildLayout();
  }
  ++LayoutSerial;
  if (Slot) *Slot = NewSlot;
  return true;
}

// Builds four new arrays without the variable and swaps them in. Values are packed again in the
// order of the entries, not in the order they were added, so the slot of any remaining variable
// may change and slots remembered by callers become stale.
bool VariableStore::RemoveVariable(const VmVariable& Variable) {
  const int32_t* Found = FindVariable(Variable);
  if (!Found || *Found == -1) return false;
  DynArray<VariableEntry> KeptVariables;
  DynArray<uint8_t> KeptData;
  DynArray<ReflectedObject*> KeptProviders;
  DynArray<ReflectedObject*> KeptObjects;
  for (const VariableEntry& Entry : Variables) {
    if (Entry.Name == Variable.Name && Entry.TypeObject == Variable.Type &&
        Entry.TypeKind == int16_t(Variable.TypeKind)) {
      continue;
    }
    VariableEntry& Kept = KeptVariables[KeptVariables.Add(Entry)];
    switch (ClassifyStoreVariable(Entry.TypeObject, Entry.TypeKind)) {
      case StoreVariableClass::Provider:
        Kept.Slot = KeptProviders.Add(ProviderObjects.IsValidIndex(Entry.Slot) ? ProviderObjects[Entry.Slot] : nullptr);
        break;
      case StoreVariableClass::ObjectReference:
        Kept.Slot = KeptObjects.Add(ObjectRefs.IsValidIndex(Entry.Slot) ? ObjectRefs[Entry.Slot] : nullptr);
        break;
      case StoreVariableClass::Data: {
        const int32_t Size = GetEntryAlignedSize(Entry);
        // If A sat at slot 16 and B at slot 0, both 16 bytes long, A sorts first and now gets slot
        // 0 while B gets 16.
        Kept.Slot = KeptData.GetCount();
        KeptData.AddZeroed(Size);
        if (Size > 0 && int64_t(Entry.Slot) + Size <= Data.GetCount()) {
          std::memcpy(KeptData.GetData() + Kept.Slot, Data.GetData() + Entry.Slot, size_t(Size));
        }
        break;
      }
    }
  }
  Variables = std::move(KeptVariables);
  Data = std::move(KeptData);
  ProviderObjects = std::move(KeptProviders);
  ObjectRefs = std::move(KeptObjects);
  // The moved array brought its own capacity, so the spare bytes are reserved again before the
  // records are rebuilt with the new slots.
  ReserveDataSpare();
  RebuildLayout();
  ++LayoutSerial;
  return true;
}

void VariableStore::ClearContents(bool FreeStorage, bool Unbind) {
  Variables.Empty();
  if (FreeStorage) {
    Data.Empty();
    ProviderObjects.Empty();
    ObjectRefs.Empty();
  } else {
    Data.Reset();
    ProviderObjects.Reset();
    ObjectRefs.Reset();
  }
  // Without Unbind the binding records survive and may name slots that no longer exist; the range
  // and index checks in ApplyRecord make such elements copy nothing.
  if (!Unbind) return;
  UnbindAll();
  // UnbindAll only cut the stores that push into this one. Here this store is taken out of the
  // source list of each store it pushes to, before the records naming those stores go.
  for (auto& Pair : Bindings) {
    DynArray<VariableStore*>& TargetSources = Pair.Key->Sources;
    for (int32_t i = 0; i < TargetSources.GetCount(); ++i) {
      if (TargetSources[i] == this) {
        TargetSources.RemoveAtSwap(i);
        // One removal is enough, since a store is listed once per target; going on would also use
        // indices the swap has changed.
        break;
      }
    }
  }
  if (FreeStorage) {
    Bindings.Empty();
  } else {
    Bindings.Reset();
  }
}

void VariableStore::Reset(bool Unbind) { ClearContents(false, Unbind); }
void VariableStore::Empty(bool Unbind) { ClearContents(true, Unbind); }

VariableStore& VariableStore::CopyFrom(const VariableStore& Other) {
  // Without this test the Reset below would wipe the list that is about to be copied.
  if (&Other == this) return *this;
  Variables.Reset();
  if (EffectsRawVariableListCopy != 0) {
    Variables.Append(Other.Variables);
  } else {
    for (const VariableEntry& Entry : Other.Variables) {
      VariableEntry& Copy = Variables[Variables.Add(Entry)];
      // -1 marks a cache as not computed, so the copy does not inherit sizes from the other store.
      Copy.CachedAlignedSize = -1;
      Copy.CachedAlignment = -1;
    }
  }
  Data = Other.Data;
  // Copies pointers, not objects: both stores refer to the same objects afterwards. Binding
  // records and change flags are untouched, so a bound store needs a commit after this.
  ProviderObjects = Other.ProviderObjects;
  ObjectRefs = Other.ObjectRefs;
  ++LayoutSerial;
  return *this;
}

void VariableStore::InitFrom(const VariableStore* Other, bool Commit) {
  Reset(false);
  if (Other && Other != this) {
    // Undoes the increment made by CopyFrom, so the whole call counts as one layout change with
    // Commit and none without. Serial 5 becomes 6, not 7.
    const int32_t Serial = LayoutSerial;
    CopyFrom(*Other);
    LayoutSerial = Serial;
  }
  if (Commit) {
    // Marks everything as changed, so the next Flush sends all classes to the bound stores.
    DirtyFlags |= StoreAllChanged;
    ReserveDataSpare();
    RebuildLayout();
    ++LayoutSerial;
  }
}

// The commit step for a series of AddVariable calls made with Commit false: the records are
// rebuilt once, not after each variable.
void VariableStore::AddVariableSpace() {
  ReserveDataSpare();
  RebuildLayout();
  ++LayoutSerial;
}

// Covers the bindings in which this store is the source. Each record is made anew by matching the
// two layouts and its values are pushed at once; a target with no match keeps its binding with an
// empty record.
void VariableStore::RebuildLayout() {
  for (auto& Pair : Bindings) {
    VariableStore& Target = *Pair.Key;
    if (BuildBinding(Pair.Value, Target, nullptr)) {
      bool Listed = false;
      // Keeps this store from appearing twice in the target's list, which the removal code relies
      // on when it takes out a single entry.
      for (VariableStore* Source : Target.Sources) Listed |= Source == this;
      if (!Listed) Target.Sources.Add(this);
    }
  }
}

// Fills Record either by matching the two layouts or from an explicit list, then copies all
// recorded values into Target. Matching that finds nothing returns false and leaves Target's
// values alone; a list that is not empty returns true even if each of its elements was skipped.
bool VariableStore::BuildBinding(BindingRecord& Record, VariableStore& Target,
                                 const DynArray<VariableMapping>* Mappings) {
  Record.Clear();
  bool Result = false;
  LayoutMatchRefusals Refused;
  if (!Mappings) {
    uint8_t Matched = 0;
    MatchVariableLayouts(Target, *this, {&Matched, &Record, &Refused});
    // Refusals are gathered during the match and logged as one line per build, not one per
    // variable.
    if (Refused.Count > 0) LogUnrecordedBinding(Refused.First, Refused.Count);
    if (!Matched) return false;
    Result = true;
  } else {
    if (Mappings->IsEmpty()) return false;
    for (const VariableMapping& Mapping : *Mappings) {
      if (Mapping.SourceSlot == -1 || Mapping.TargetSlot == -1) continue;
      const VariableEntry Entry = MakeEntry(Mapping.Variable);
      // A slot outside either store's arrays names nothing to copy.
      switch (ClassifyStoreVariable(Entry.TypeObject, Entry.TypeKind)) {
        case StoreVariableClass::Provider:
          if (!ProviderObjects.IsValidIndex(Mapping.SourceSlot) ||
              !Target.ProviderObjects.IsValidIndex(Mapping.TargetSlot)) {
            // Inside the switch, continue moves on to the next mapping, while break leads to the
            // append below.
            continue;
          }
          break;
        case StoreVariableClass::ObjectReference:
          if (!ObjectRefs.IsValidIndex(Mapping.SourceSlot) || !Target.ObjectRefs.IsValidIndex(Mapping.TargetSlot)) {
            continue;
          }
          break;
        case StoreVariableClass::Data: {
          // Held in 64 bits so that slot plus size cannot overflow. A 16-byte value at slot 16
          // needs at least 32 bytes in both stores.
          const int64_t Size = GetEntryAlignedSize(Entry);
          if (Mapping.SourceSlot < 0 || Mapping.TargetSlot < 0 || Mapping.SourceSlot + Size > Data.GetCount() ||
              Mapping.TargetSlot + Size > Target.Data.GetCount()) {
            continue;
          }
          break;
        }
      }
      if (!AppendBindingElement(Record, Entry, Mapping.SourceSlot, Mapping.TargetSlot)) Refused.Note(Entry.Name);
    }
    if (Refused.Count > 0) LogUnrecordedBinding(Refused.First, Refused.Count);
    Result = true;
  }
  // Pushes all classes whatever the change flags say, so a target starts with the current values
  // even when this store has already been flushed.
  ApplyRecord(Record, Target, StoreAllChanged);
  return Result;
}

// Copies the classes named by Flags and raises the same flags on Target, so that Target's own
// Flush passes the values on to the stores bound to it.
void VariableStore::ApplyRecord(const BindingRecord& Record, VariableStore& Target, uint32_t Flags) const {
  if (Flags & StoreDataChanged) {
    const uint8_t* const FromBase = Data.GetData();
    uint8_t* const ToBase = Target.Data.GetData();
    const int32_t FromCount = Data.GetCount();
    const int32_t ToCount = Target.Data.GetCount();
    const BindingDataRange* const Ranges = Record.DataRanges.GetData();
    const int32_t RangeCount = Record.DataRanges.GetCount();
    // When every range lies inside both stores (always, but for a store
    // changed without a rebuild) the copies run unchecked.
    const bool AllInside = Record.DataSourceEnd <= FromCount && Record.DataTargetEnd <= ToCount;
    // Two stores never share bytes; a store bound to itself may overlap.
    if (AllInside && &Target != this) {
      for (int32_t i = 0; i < RangeCount; ++i) {
        // An empty range may name an empty store, whose data is null.
        if (Ranges[i].Size == 0) continue;
        std::memcpy(ToBase + Ranges[i].TargetOffset, FromBase + Ranges[i].SourceOffset, Ranges[i].Size);
      }
    } else {
      for (int32_t i = 0; i < RangeCount; ++i) {
        const BindingDataRange& Range = Ranges[i];
        // A range outside either store, or an empty one, copies nothing.
        if (Range.Size == 0) continue;
        // The offsets and sizes are 16-bit fields, so their sum fits an int. A range of 16 bytes
        // at offset 24 needs a count of at least 40.
        if (Range.SourceOffset + Range.Size > FromCount || Range.TargetOffset + Range.Size > ToCount) continue;
        const uint8_t* From = FromBase + Range.SourceOffset;
        uint8_t* To = ToBase + Range.TargetOffset;
        // Ranges of a store bound to itself may overlap, which memmove allows and memcpy does not.
        if (From != To) std::memmove(To, From, Range.Size);
      }
    }
    if (!Record.DataRanges.IsEmpty()) Target.DirtyFlags |= StoreDataChanged;
  }
  auto CopyPairs = [](const DynArray<BindingPair>& Pairs, const DynArray<ReflectedObject*>& From,
                      DynArray<ReflectedObject*>& To) {
    // A pair outside either array (a store cleared or changed without a
    // rebuild) copies nothing.
    for (const BindingPair& Pair : Pairs) {
      if (!To.IsValidIndex(Pair.TargetIndex) || !From.IsValidIndex(Pair.SourceIndex)) continue;
      To[Pair.TargetIndex] = From[Pair.SourceIndex];
    }
  };
  if ((Flags & StoreProvidersChanged) && !Record.ProviderPairs.IsEmpty()) {
    CopyPairs(Record.ProviderPairs, ProviderObjects, Target.ProviderObjects);
    Target.DirtyFlags |= StoreProvidersChanged;
  }
  if ((Flags & StoreObjectsChanged) && !Record.ObjectPairs.IsEmpty()) {
    CopyPairs(Record.ObjectPairs, ObjectRefs, Target.ObjectRefs);
    Target.DirtyFlags |= StoreObjectsChanged;
  }
}

void VariableStore::AddBinding(VariableStore& Target, const DynArray<VariableMapping>* Mappings) {
  // A second call for the same target changes nothing, even with other mappings; call
  // RemoveBinding first to replace them.
  if (Bindings.Contains(&Target)) return;
  // Built outside the map, so a failed match leaves neither a binding nor an entry in the target's
  // source list.
  BindingRecord Record;
  if (!BuildBinding(Record, Target, Mappings)) return;
  bool Listed = false;
  for (VariableStore* Source : Target.Sources) Listed |= Source == this;
  if (!Listed) Target.Sources.Add(this);
  Bindings.Add(&Target, std::move(Record));
}

namespace {
void RemoveFirst(DynArray<VariableStore*>& List, VariableStore* Store) {
  for (int32_t i = 0; i < List.GetCount(); ++i) {
    if (List[i] == Store) {
      // The last element takes the freed place, so the order of the list is not kept.
      List.RemoveAtSwap(i);
      return;
    }
  }
}
}  // namespace

// Cuts both sides of the link. Values already pushed stay in Target.
void VariableStore::RemoveBinding(VariableStore& Target) {
  if (!Bindings.Contains(&Target)) return;
  RemoveFirst(Target.Sources, this);
  Bindings.Remove(&Target);
}

// Drops the bindings of the stores that push into this one; its own outgoing bindings stay, so a
// full separation also has to walk Bindings.
void VariableStore::UnbindAll() {
  const int32_t Rounds = Sources.GetCount();
  for (int32_t Round = 0; Round < Rounds && !Sources.IsEmpty(); ++Round) {
    VariableStore* Source = Sources[0];
    if (!Source->Bindings.Contains(this)) continue;
    // The removal swaps the last source into the front, so the next round again takes element 0.
    RemoveFirst(Sources, Source);
    Source->Bindings.Remove(this);
  }
}

// Sends only the classes marked as changed and leaves the marks set; Flush is what clears them.
void VariableStore::PushToBoundStores() {
  for (auto& Pair : Bindings) ApplyRecord(Pair.Value, *Pair.Key, DirtyFlags);
}

// In a chain A to B to C, A must be flushed before B for a value to reach C in the same pass,
// because A's push sets B's flags.
void VariableStore::Flush() {
  if (!Bindings.IsEmpty() && (DirtyFlags & StoreAllChanged)) PushToBoundStores();
  // The flags are cleared even without bindings: a store bound later receives everything when its
  // record is built.
  DirtyFlags &= ~StoreAllChanged;
}

// Works in two passes, first counting the entries of each object class, then checking each slot
// against those counts before any array grows. A bad stored slot therefore cannot demand a huge
// array: with two provider entries, slots 0 and 1 are accepted and slot 2 is dropped.
void VariableStore::EnsureArraySizes(bool CreateObjects) {
  // The limits of object slots: the number of entries of each class.
  int32_t ProviderEntries = 0, ObjectEntries = 0;
  for (const VariableEntry& Entry : Variables) {
    if (Entry.Name.IsNone() || !Entry.TypeObject) continue;
    const StoreVariableClass Class = ClassifyStoreVariable(Entry.TypeObject, Entry.TypeKind);
    ProviderEntries += Class == StoreVariableClass::Provider;
    ObjectEntries += Class == StoreVariableClass::ObjectReference;
  }
  int64_t DataEnd = Data.GetCount();
  for (int32_t i = 0; i < Variables.GetCount(); ++i) {
    const VariableEntry& Entry = Variables[i];
    if (Entry.Name.IsNone() || !Entry.TypeObject) continue;
    const StoreVariableClass Class = ClassifyStoreVariable(Entry.TypeObject, Entry.TypeKind);
    const int64_t Size = Class == StoreVariableClass::Data ? GetEntryAlignedSize(Entry) : 0;
    // A variable without value bytes needs no offset, so -1 is accepted here, as it is in
    // ValidateAfterLoad.
    if (Class == StoreVariableClass::Data && Size == 0 && Entry.Slot == -1) continue;
    const char16_t* Refused = nullptr;
    if (Entry.Slot < 0) {
      Refused = u"its slot is negative";
    } else if (Class == StoreVariableClass::Provider && Entry.Slot >= ProviderEntries) {
      Refused = u"its provider slot lies beyond the store's provider parameters";
    } else if (Class == StoreVariableClass::ObjectReference && Entry.Slot >= ObjectEntries) {
      Refused = u"its object slot lies beyond the store's object parameters";
    } else if (Class == StoreVariableClass::Data && int64_t(Entry.Slot) + Size > MaxStoreDataBytes) {
      Refused = u"its value would end beyond the largest parameter data";
    }
    if (Refused) {
      LogDroppedEntry(Entry, Refused);
      // Shifts the later entries down and keeps them sorted; stepping i back makes the loop visit
      // the entry that moved into this place.
      Variables.RemoveAt(i--);
      continue;
    }
    switch (Class) {
      case StoreVariableClass::Provider:
        while (ProviderObjects.GetCount() <= Entry.Slot) ProviderObjects.Add(nullptr);
        // An object read back from storage is kept; only an empty slot gets a new one, and only
        // when there is an owner.
        if (!ProviderObjects[Entry.Slot] && CreateObjects && Owner) {
          ProviderObjects[Entry.Slot] = CreateProviderObject(Entry);
        }
        break;
      case StoreVariableClass::ObjectReference:
        while (ObjectRefs.GetCount() <= Entry.Slot) ObjectRefs.Add(nullptr);
        break;
      case StoreVariableClass::Data: {
        const int64_t End = int64_t(Entry.Slot) + Size;
        if (End > DataEnd) DataEnd = End;
        break;
      }
    }
  }
  // Data grows once, to the furthest end found, with zeros in the new bytes. With 40 bytes present
  // and values ending at 32 and 48, it becomes 48.
  if (DataEnd > Data.GetCount()) Data.SetCountZeroedElem(int32_t(DataEnd), false);
}

uint8_t* VariableStore::GetValueAddress(const VmVariable& Variable, int32_t ByteCount) {
  const int32_t* Slot = FindVariable(Variable);
  if (!Slot || ByteCount < 0 || Variables.IsEmpty()) return nullptr;
  // The slot pointer lies inside one of this store's entries.
  const auto* First = reinterpret_cast<const uint8_t*>(Variables.GetData());
  const auto* Found = reinterpret_cast<const uint8_t*>(Slot);
  // Turns the slot pointer back into an entry index, since the entry's type and size are needed
  // below. FindVariable is virtual, so a pointer that does not lie on a Slot field of this list is
  // refused by the tests that follow.
  const ptrdiff_t Offset = Found - First - ptrdiff_t(offsetof(VariableEntry, Slot));
  if (Offset < 0 || Offset % ptrdiff_t(sizeof(VariableEntry)) != 0) return nullptr;
  const int64_t Index = Offset / ptrdiff_t(sizeof(VariableEntry));
  if (Index >= Variables.GetCount()) return nullptr;
  const VariableEntry& Entry = Variables[int32_t(Index)];
  if (ClassifyStoreVariable(Entry.TypeObject, Entry.TypeKind) != StoreVariableClass::Data) return nullptr;
  // The size comes from the found entry, not from Variable's own type.
  if (ByteCount > GetEntryAlignedSize(Entry)) return nullptr;
  if (Entry.Slot < 0 || int64_t(Entry.Slot) + ByteCount > Data.GetCount()) return nullptr;
  return Data.GetData() + Entry.Slot;
}

bool VariableStore::WriteValue(const VmVariable& Variable, const void* Value, int32_t ByteCount) {
  uint8_t* Address = GetValueAddress(Variable, ByteCount);
  if (!Address || !Value) return false;
  // memmove allows Value to point into this store's own Data. A count of 0 writes nothing but
  // still marks the data changed.
  if (ByteCount > 0) std::memmove(Address, Value, size_t(ByteCount));
  DirtyFlags |= StoreDataChanged;
  return true;
}

// Both directions must be cut before the memory goes, since other stores hold raw pointers to this
// one. The lists end up empty, so a second call finds nothing to do. The objects themselves are
// not deleted here.
void VariableStore::Destruct() {
  UnbindAll();
  for (auto& Pair : Bindings) RemoveFirst(Pair.Key->Sources, this);
  Bindings.Empty();
  Sources.Empty();
  ObjectRefs.Empty();
  ProviderObjects.Empty();
  Data.Empty();
  Variables.Empty();
}

bool VariableStore::ValidateAfterLoad() {
  // Must come first: Search needs this order, and the duplicate check below compares neighbours
  // only.
  SortParameterRecordsByName(Variables);
  const int64_t DataCount = Data.GetCount();
  for (int32_t i = 0; i < Variables.GetCount(); ++i) {
    VariableEntry& Entry = Variables[i];
    Entry.CachedAlignedSize = -1;
    Entry.CachedAlignment = -1;
    if (i > 0) {
      const VariableEntry& Before = Variables[i - 1];
      if (CompareStoreKeys(Before.Name, Before.TypeObject, Entry.Name, Entry.TypeObject) == 0) return false;
    }
    const int64_t Slot = Entry.Slot;
    switch (ClassifyStoreVariable(Entry.TypeObject, Entry.TypeKind)) {
      case StoreVariableClass::Provider:
        if (Slot < 0 || Slot >= ProviderObjects.GetCount()) return false;
        break;
      case StoreVariableClass::ObjectReference:
        if (Slot < 0 || Slot >= ObjectRefs.GetCount()) return false;
        break;
      case StoreVariableClass::Data: {
        const int64_t Size = GetEntryAlignedSize(Entry);
        // A variable without value bytes may carry no offset at all.
        if (Size == 0 && Slot == -1) break;
        // A value may end exactly at the end of Data: with 32 bytes, size 16 passes at slot 16 and
        // fails at slot 20.
        if (Slot < 0 || Slot + Size > DataCount) return false;
        break;
      }
    }
  }
  return true;
}

void VariableStore::AddScriptObjectDefaults(const DynArray<EffectScript*>& Scripts, VariableStore& Target) {
  for (const EffectScript* Script : Scripts) {
    if (!Script) continue;
    for (const ScriptProviderInfo& Info : Script->Executable.DataInterfaceInfo) {
      if (Info.Name.IsNone()) continue;
      const VmVariable Variable(Info.Name, Info.Class, VmTypeKindObject);
      // A variable that is already present is skipped, so when two scripts name the same one, the
      // earlier script's object stays. The caller still has to commit the layout afterwards.
      if (!Target.AddVariable(Variable, false, false)) continue;
      // Only a provider variable has an object slot; any other slot is an
      // offset into Data and takes no object.
      if (ClassifyStoreVariable(Info.Class, int16_t(VmTypeKindObject)) != StoreVariableClass::Provider) continue;
      const int32_t* Slot = Target.FindVariable(Variable);
      if (!Slot || *Slot < 0 || *Slot >= Target.ProviderObjects.GetCount()) continue;
      Target.ProviderObjects[*Slot] = Info.DefaultObject;
      Target.DirtyFlags |= StoreProvidersChanged;
    }
  }
}

// The order must agree with CompareStoreKeys, or Search would miss entries that are in the list.
void SortParameterRecordsByName(DynArray<VariableEntry>& Records) {
  SortVariableEntries(Records.GetData(), Records.GetCount());
}
