/*
 * Keeps a variable store whose added names carry a fixed prefix while callers may leave the prefix
 * out. NameMap leads from the stripped variable to the stored one, and look-ups and removals go
 * through it before they reach the base store. Operations that change the stored entries therefore
 * have to change NameMap too, or rebuild it from the entries.
 */
#include "effects/runtime/override_parameter_store.h"

#include "core/containers/hashing.h"
#include "host/io/archive.h"
#include "host/objects/fields.h"
#include "host/objects/reflected_serialization.h"

// Compares without regard to ASCII case, so "user.Scale" counts as prefixed. A name without plain
// text does not.
bool OverrideParameterStore::HasPrefix(const VmVariable& Variable) {
  // The stored spelling, without building the text.
  const char16_t* Text = Variable.Name.GetPlainText();
  if (!Text) return false;
  for (int32_t i = 0; i < OverrideParameterPrefixLength; ++i) {
    char16_t A = Text[i];
    char16_t B = OverrideParameterPrefix[i];
    if (A >= u'a' && A <= u'z') A = char16_t(A - 0x20);
    if (B >= u'a' && B <= u'z') B = char16_t(B - 0x20);
    if (A != B) return false;  // also ends at a shorter text's terminator
  }
  return true;
}

// Removes one prefix at most: "User.Scale" with number 3 becomes "Scale" with number 3.
VmVariable OverrideParameterStore::StripPrefix(const VmVariable& Variable) {
  VmVariable Stripped(Variable);
  if (HasPrefix(Variable)) {
    // The stored spelling holds no number suffix (the table splits those
    // off), so the rest of it names the plain name; the number carries over.
    Stripped.Name = InternedName(Variable.Name.GetPlainText() + OverrideParameterPrefixLength);
    Stripped.Name.Number = Variable.Name.Number;
  }
  return Stripped;
}

VmVariable OverrideParameterStore::Translate(const VmVariable& Variable) const {
  // The keys are stripped forms, so a variable given in its stored form normally finds no entry
  // and passes through unchanged.
  if (const VmVariable* Stored = NameMap.Find(VariableMapKey{Variable})) return *Stored;
  return Variable;
}

bool OverrideParameterStore::AddVariable(const VmVariable& Variable, bool CreateObject, bool Commit, int32_t* Slot) {
  VmVariable Prefixed(Variable);
  if (!HasPrefix(Variable)) {
    String Text(OverrideParameterPrefix);
    Text += Variable.Name.ToString();
    Prefixed.Name = InternedName(Text.GetText());
  }
  // The key comes from Prefixed rather than from the argument, so adding "Scale" or "User.Scale"
  // ends at the same entry, "Scale" to "User.Scale".
  NameMap.FindOrAdd(VariableMapKey{StripPrefix(Prefixed)}) = Prefixed;
  return VariableStore::AddVariable(Prefixed, CreateObject, Commit, Slot);
}

int32_t* OverrideParameterStore::FindVariable(const VmVariable& Variable) {
  return VariableStore::FindVariable(Translate(Variable));
}

bool OverrideParameterStore::RemoveVariable(const VmVariable& Variable) {
  const VmVariable Stored = Translate(Variable);
  // The map entry goes only after the base store has removed the variable, so a failed removal
  // leaves the translation intact.
  if (!VariableStore::RemoveVariable(Stored)) return false;
  NameMap.Remove(VariableMapKey{StripPrefix(Stored)});
  return true;
}

void OverrideParameterStore::Reset(bool Unbind) {
  VariableStore::Reset(Unbind);
  NameMap.Reset();
}

void OverrideParameterStore::Empty(bool Unbind) {
  VariableStore::Empty(Unbind);
  NameMap.Empty();
}

void OverrideParameterStore::InitFrom(const VariableStore* Other, bool Commit) {
  VariableStore::InitFrom(Other, Commit);
  // The source may be a plain store without a name map, so the map is derived from the copied
  // entries.
  RebuildNameMap();
}

void OverrideParameterStore::RebuildNameMap() {
  NameMap.Empty();
  for (const VariableEntry& Entry : Variables) {
    const VmVariable Stored(Entry.Name, Entry.TypeObject, uint16_t(Entry.TypeKind));
    // Entries without the prefix get no mapping and are found under their stored name.
    if (HasPrefix(Stored)) NameMap.FindOrAdd(VariableMapKey{StripPrefix(Stored)}) = Stored;
  }
}

InternedName OverrideParameterStore::GetOlderStoreTypeName() {
  static const InternedName Name(u"VariableStore");
  return Name;
}

bool OverrideParameterStore::ConvertFromStoreTag(const PropertyTag& Tag, Archive& Ar) {
  // The struct field class's name carries number 0, so equality asks that too.
  if (!(Tag.TypeName == GetStructFieldClass()->Name) || !(Tag.StructName == GetOlderStoreTypeName())) return false;
  // Loading goes into a temporary, so a read error or a failed validation returns before this
  // store is touched.
  VariableStore Loaded;
  SerializeReflectedFields(Ar, VariableStore::StaticStruct(), &Loaded);
  if (Ar.HasError()) return false;
  if (!Loaded.ValidateAfterLoad()) {
    Ar.SetError();
    return false;
  }
  CopyFrom(Loaded);
  RebuildNameMap();
  return true;
}
