// The component's overrides of its asset's exposed parameters: typed
// setters by name, the object setters, the reader of one override, and the
// bringing of the store in line with the asset.
#include <cstddef>
#include <cstring>

#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/layout_matching.h"
#include "effects/runtime/vm_type_registry.h"

// Keeps a component's own values for its asset's exposed parameters in one store,
// OverrideParameters, where an entry is identified by name and type together. The typed value
// setters end in SetOverrideData, which tries a remembered slot, then a lookup, then adds the
// entry, while the object setters only change entries that exist. SyncOverrideParameters makes the
// store list what the asset lists and copies the asset's values over it. ResetOverridesToAsset
// does the same from scratch, or in place when the layout already fits. Writers raise bits in
// DirtyFlags, and TickComponent answers the provider bit by reinitializing the instance.
uint8_t* EffectComponent::HintedValueAddress(const OverrideSlotKey& Key, int32_t Size) {
  const OverrideSlotHint* Hint = OverrideSlotHints.Find(Key);
  // A hint may be out of date, since entries can be removed or reordered after it was taken. It is
  // therefore only a guess to be checked, and null sends the caller to the full lookup, which
  // replaces the hint.
  if (!Hint || Hint->EntryIndex < 0 || Hint->EntryIndex >= OverrideParameters.Variables.GetCount()) return nullptr;
  const VariableEntry& Entry = OverrideParameters.Variables[Hint->EntryIndex];
  // Names and types are unique in a store: the entry is the override.
  if (Entry.Name != Hint->StoredName || Entry.TypeObject != Key.Type || Entry.TypeKind != int16_t(Key.Kind) ||
      Entry.Slot != Hint->Slot || Entry.Slot < 0) {
    return nullptr;
  }
  // Slot is a byte offset into Data only for this class. For the others it indexes ProviderObjects
  // or ObjectRefs, and using it as an offset would hit unrelated bytes.
  if (ClassifyStoreVariable(Entry.TypeObject, Entry.TypeKind) != StoreVariableClass::Data) return nullptr;
  // The sum is made in 64 bits so that a large slot cannot wrap past the check. A 16-byte value at
  // slot 12 needs Data to hold at least 28 bytes.
  if (Size > GetEntryAlignedSize(Entry) || int64_t(Entry.Slot) + Size > OverrideParameters.Data.GetCount()) return nullptr;
  return OverrideParameters.Data.GetData() + Entry.Slot;
}

// Works out an entry's index from the address of its Slot field, because FindVariable gives only
// that pointer. If entries were 32 bytes with Slot at byte 24, a pointer 88 bytes past the first
// entry would give 88 - 24 = 64, so index 2.
void EffectComponent::RememberHint(const OverrideSlotKey& Key, const VmVariable& Variable) {
  const int32_t* Slot = OverrideParameters.FindVariable(Variable);
  if (!Slot || OverrideParameters.Variables.IsEmpty()) return;
  const auto* First = reinterpret_cast<const uint8_t*>(OverrideParameters.Variables.GetData());
  const ptrdiff_t Offset = reinterpret_cast<const uint8_t*>(Slot) - First - ptrdiff_t(offsetof(VariableEntry, Slot));
  // A pointer that does not fall on the Slot field of an entry gives a negative offset or a
  // remainder. No hint is kept then, and later sets simply go on using the lookup.
  if (Offset < 0 || Offset % ptrdiff_t(sizeof(VariableEntry)) != 0) return;
  const int32_t Index = int32_t(Offset / ptrdiff_t(sizeof(VariableEntry)));
  if (Index >= OverrideParameters.Variables.GetCount()) return;
  const VariableEntry& Entry = OverrideParameters.Variables[Index];
  // HintedValueAddress compares the entry with this stored name and not with the key's, so the
  // name must come from the entry itself.
  OverrideSlotHints.FindOrAdd(Key) = OverrideSlotHint{Entry.Name, Index, Entry.Slot};
}

// T is copied byte by byte, so it must be a plain value whose size fits the entry of the given
// type. The quick and the looked-up paths both overwrite in place and leave the layout alone; only
// a missing entry makes the store grow.
template <typename T>
void EffectComponent::SetOverrideData(InternedName Name, const VmTypePair& Type, const T& Value) {
  constexpr int32_t Size = int32_t(sizeof(T));
  const OverrideSlotKey Key{Name, Type.TypeObject, Type.TypeKind};
  if (uint8_t* Address = HintedValueAddress(Key, Size)) {
    std::memcpy(Address, &Value, sizeof(T));
    OverrideParameters.DirtyFlags |= StoreDataChanged;
    return;
  }
  const VmVariable Variable(Name, Type);
  if (uint8_t* Address = OverrideParameters.GetValueAddress(Variable, Size)) {
    std::memcpy(Address, &Value, sizeof(T));
    OverrideParameters.DirtyFlags |= StoreDataChanged;
    // The next set of the same name and type can now skip the lookup.
    RememberHint(Key, Variable);
    return;
  }
  // Present but smaller than the value: nothing is written.
  const int32_t* Found = OverrideParameters.FindVariable(Variable);
  // An entry whose slot is -1 has no storage and counts as missing, so it goes on to the adding
  // below.
  if (Found && *Found != -1) return;
  int32_t Slot = -1;
  OverrideParameters.AddVariable(Variable, false, false, &Slot);
  // The address is asked for again because the entry has only just been given its place. No hint
  // is taken here; the next set finds the entry by lookup and remembers it.
  if (uint8_t* Address = OverrideParameters.GetValueAddress(Variable, Size)) std::memcpy(Address, &Value, sizeof(T));
  OverrideParameters.AddVariableSpace();
}

void EffectComponent::SetOverrideBool(InternedName Name, bool Value) {
  // True is stored as -1, a 32-bit integer with all bits set, and false as 0. Code that reads the
  // bytes back should test for nonzero, not for 1.
  SetOverrideData(Name, BoolTypePair, int32_t(Value ? -1 : 0));
}
void EffectComponent::SetOverrideFloat(InternedName Name, float Value) { SetOverrideData(Name, FloatTypePair, Value); }
void EffectComponent::SetOverrideInt(InternedName Name, int32_t Value) { SetOverrideData(Name, Int32TypePair, Value); }
void EffectComponent::SetOverrideVector2(InternedName Name, const Vector2& Value) {
  SetOverrideData(Name, Vector2TypePair, Value);
}
void EffectComponent::SetOverrideVector3(InternedName Name, const Vector3& Value) {
  SetOverrideData(Name, Vector3TypePair, Value);
}
namespace {
// SetOverrideData takes the size to check and copy from its argument's type, so this struct fixes
// it at exactly four floats.
struct FourFloats {
  float Values[4];
};
FourFloats AsFourFloats(const Vector4& Value) {
  FourFloats Out;
  std::memcpy(Out.Values, &Value, sizeof(Out.Values));
  return Out;
}
}  // namespace
// The A, B and C setters write the same bytes and differ only in the type pair. As the type is
// part of an entry's identity, one name set through two of them addresses two separate overrides.
void EffectComponent::SetOverrideFloat4A(InternedName Name, const Vector4& Value) {
  SetOverrideData(Name, Float4ATypePair, AsFourFloats(Value));
}
void EffectComponent::SetOverrideFloat4B(InternedName Name, const Vector4& Value) {
  SetOverrideData(Name, Float4BTypePair, AsFourFloats(Value));
}
void EffectComponent::SetOverrideFloat4C(InternedName Name, const Vector4& Value) {
  SetOverrideData(Name, Float4CTypePair, AsFourFloats(Value));
}

// Never adds an entry: a name the store does not hold with this type is ignored. The slot found is
// an index into ObjectRefs, not a byte offset.
void EffectComponent::SetOverrideObjectOf(InternedName Name, const VmTypePair& Type, ReflectedObject* Object) {
  const int32_t* Found = OverrideParameters.FindVariable(VmVariable(Name, Type));
  if (!Found || *Found < 0 || *Found >= OverrideParameters.ObjectRefs.GetCount()) return;
  OverrideParameters.ObjectRefs[*Found] = Object;
  OverrideParameters.DirtyFlags |= StoreObjectsChanged;
}

void EffectComponent::SetOverrideObject(InternedName Name, ReflectedObject* Object) {
  SetOverrideObjectOf(Name, ObjectTypePair, Object);
}

void EffectComponent::SetOverrideTypedObject(InternedName Name, ReflectedObject* Object) {
  SetOverrideObjectOf(Name, ObjectBTypePair, Object);
  // This happens even when the name was not found and no reference changed.
  InvalidateRenderState();
}

namespace {

// Copies the identities out, so that a caller can add to or remove from the store while it walks
// the list.
DynArray<VmVariable> ListStoreVariables(const VariableStore& Store) {
  DynArray<VmVariable> List;
  List.Reserve(Store.Variables.GetCount());
  for (const VariableEntry& Entry : Store.Variables) List.Add(VmVariable(Entry.Name, Entry.TypeObject, uint16_t(Entry.TypeKind)));
  return List;
}

// A parameter that keeps its name but changes its type counts as another one, so the sync drops
// the old override and adds a new one.
bool SameParameter(const VmVariable& A, const VmVariable& B) {
  return A.Name == B.Name && A.Type == B.Type && A.TypeKind == B.TypeKind;
}

}  // namespace

// Adds what the asset exposes, then removes or refreshes each entry held. Values set earlier on
// the component do not survive for entries that have storage in both stores, as the asset's are
// copied over them.
void EffectComponent::SyncOverrideParameters() {
  if (!Asset) return;
  OverrideParameterStore& AssetStore = Asset->ExposedParameters;
  const DynArray<VmVariable> Exposed = ListStoreVariables(AssetStore);
  for (const VmVariable& Parameter : Exposed) OverrideParameters.AddVariable(Parameter, true, true);
  const DynArray<VmVariable> Held = ListStoreVariables(OverrideParameters);
  for (const VmVariable& Variable : Held) {
    bool Listed = false;
    for (const VmVariable& Parameter : Exposed) {
      if (SameParameter(Parameter, Variable)) {
        Listed = true;
        break;
      }
    }
    if (!Listed) {
      OverrideParameters.RemoveVariable(Variable);
      continue;
    }
    const StoreVariableClass Kind = ClassifyStoreVariable(Variable.Type, int16_t(Variable.TypeKind));
    if (Kind == StoreVariableClass::Data) {
      // The checked access finds both slots itself.
      const int32_t Size = Variable.GetAlignedSize();
      const uint8_t* Source = AssetStore.GetValueAddress(Variable, Size);
      uint8_t* Target = OverrideParameters.GetValueAddress(Variable, Size);
      if (!Source || !Target) continue;
      if (Source != Target && Size > 0) std::memcpy(Target, Source, size_t(Size));
      OverrideParameters.DirtyFlags |= StoreDataChanged;
      continue;
    }
    const int32_t* OwnSlot = OverrideParameters.FindVariable(Variable);
    const int32_t* AssetSlot = AssetStore.FindVariable(Variable);
    // The two slots are looked up separately because the same parameter may sit at different
    // positions in the two stores.
    if (!OwnSlot || !AssetSlot || *OwnSlot == -1 || *AssetSlot == -1) continue;
    const int32_t Own = *OwnSlot;
    const int32_t From = *AssetSlot;
    switch (Kind) {
      case StoreVariableClass::Provider:
        if (From < AssetStore.ProviderObjects.GetCount() && Own < OverrideParameters.ProviderObjects.GetCount()) {
          auto* Source = CastObject<FunctionProvider>(AssetStore.ProviderObjects[From]);
          auto* Target = CastObject<FunctionProvider>(OverrideParameters.ProviderObjects[Own]);
          // Providers are not shared: the component keeps its own object and takes over only the
          // settings. Object references below are copied as pointers, so both stores then name the
          // same object.
          if (Source && Target && Source != Target) Source->CopySettingsTo(Target);
        }
        OverrideParameters.DirtyFlags |= StoreProvidersChanged;
        break;
      case StoreVariableClass::ObjectReference:
        if (Own < OverrideParameters.ObjectRefs.GetCount()) {
          // An asset slot past the end of its array clears the reference instead of leaving the
          // previous object in place.
          OverrideParameters.ObjectRefs[Own] =
              From < AssetStore.ObjectRefs.GetCount() ? AssetStore.ObjectRefs[From] : nullptr;
        }
        OverrideParameters.DirtyFlags |= StoreObjectsChanged;
        break;
      case StoreVariableClass::Data:
        break;
    }
  }
}

void EffectComponent::AfterLoad() {
  Super::AfterLoad();
  SortStoreVariables(OverrideParameters);
}

// The result carries the variable asked for even on failure; HasValue is set only once the bytes
// have been copied. Value is a copy, so later changes to the store do not reach it.
OverrideValue ReadOverrideValue(const VmVariable& Reader, const ReflectedObject* Object) {
  OverrideValue Out;
  Out.Variable = Reader;
  auto* Component = CastObject<EffectComponent>(const_cast<ReflectedObject*>(Object));
  if (!Component) return Out;
  const int32_t Size = Reader.GetAlignedSize();
  const uint8_t* Address = Component->OverrideParameters.GetValueAddress(Reader, Size);
  if (!Address) return Out;
  Out.Value.Append(Address, Size);
  Out.HasValue = 1;
  return Out;
}

// Without an asset the in-place attempt fails and the store is left as the reset makes it. The
// pool calls this for a component it is about to hand out again.
void EffectComponent::ResetOverridesToAsset() {
  if (RestoreOverrideValuesInPlace()) return;
  OverrideParameters.Reset(true);
  if (!Asset) return;
  SyncOverrideParameters();
  OverrideParameters.RebuildLayout();
}

// The first loop only compares and the second only writes, so a false result leaves the store
// untouched for the full path.
bool EffectComponent::RestoreOverrideValuesInPlace() {
  if (!Asset) return false;
  OverrideParameterStore& Store = OverrideParameters;
  OverrideParameterStore& AssetStore = Asset->ExposedParameters;
  const int32_t Count = AssetStore.Variables.GetCount();
  // Bindings would be dropped by the reset, and provider objects made anew:
  // both keep the full path.
  if (Store.Variables.GetCount() != Count || !Store.ProviderObjects.IsEmpty() || !Store.Bindings.IsEmpty() ||
      !Store.Sources.IsEmpty() || Store.NameMap.GetCount() != Count) {
    return false;
  }
  // A sync into an empty store adds the asset's entries in the asset's order,
  // each value after the last, each object reference after the last: the
  // store must hold the same entries at those slots.
  int32_t DataEnd = 0;
  int32_t ObjectEnd = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const VariableEntry& Own = Store.Variables[i];
    const VariableEntry& From = AssetStore.Variables[i];
    if (Own.Name != From.Name || Own.TypeObject != From.TypeObject || Own.TypeKind != From.TypeKind) return false;
    switch (ClassifyStoreVariable(Own.TypeObject, Own.TypeKind)) {
      case StoreVariableClass::Provider:
        return false;
      case StoreVariableClass::ObjectReference:
        if (Own.Slot != ObjectEnd++) return false;
        break;
      case StoreVariableClass::Data:
        // With a 4-byte value, an object and a 12-byte value in that order, the data slots must be
        // 0 and 4, the object slot 0, and DataEnd finishes at 16.
        if (Own.Slot != DataEnd) return false;
        DataEnd += GetEntryAlignedSize(Own);
        break;
    }
  }
  if (Store.Data.GetCount() != DataEnd || Store.ObjectRefs.GetCount() != ObjectEnd) return false;

  // The values, exactly as the sync copies them onto fresh zeroed slots.
  bool DataCopied = false;
  bool ObjectsCopied = false;
  for (int32_t i = 0; i < Count; ++i) {
    const VariableEntry& Own = Store.Variables[i];
    const VariableEntry& From = AssetStore.Variables[i];
    if (ClassifyStoreVariable(Own.TypeObject, Own.TypeKind) == StoreVariableClass::Data) {
      const int32_t Size = GetEntryAlignedSize(Own);
      uint8_t* Target = Store.Data.GetData() + Own.Slot;
      // Clearing first matters when the asset has no usable bytes for the entry: the old override
      // must not remain, and the value ends as zero.
      if (Size > 0) std::memset(Target, 0, size_t(Size));
      if (Size > GetEntryAlignedSize(From) || From.Slot < 0 || int64_t(From.Slot) + Size > AssetStore.Data.GetCount()) {
        continue;
      }
      if (Size > 0) std::memcpy(Target, AssetStore.Data.GetData() + From.Slot, size_t(Size));
      DataCopied = true;
      continue;
    }
    Store.ObjectRefs[Own.Slot] = nullptr;
    if (From.Slot == -1) continue;
    Store.ObjectRefs[Own.Slot] = From.Slot < AssetStore.ObjectRefs.GetCount() ? AssetStore.ObjectRefs[From.Slot] : nullptr;
    ObjectsCopied = true;
  }
  if (DataCopied) Store.DirtyFlags |= StoreDataChanged;
  if (ObjectsCopied) Store.DirtyFlags |= StoreObjectsChanged;
  // One layout change per entry, as the re-adding counts them.
  Store.LayoutSerial += Count;
  return true;
}
