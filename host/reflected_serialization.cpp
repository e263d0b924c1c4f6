/*
 * Saves and loads a reflected struct's fields as a tagged stream, so a load can follow data whose
 * fields were reordered, removed or changed in kind. A field is a 32-bit tag (name hash in the
 * upper 24 bits, kind code in the low byte) and its value, bare for fixed-size kinds and behind a
 * byte count otherwise; a zero tag ends the struct. SerializeReflectedFields starts the walk, and
 * SerializeStructFields and SerializeElement recurse through nested structs, arrays and maps with
 * one shared LoadState. The same functions serve both directions, chosen by Ar.IsLoading().
 * Archive's operations for texts, soft references and field classes follow at the end.
 */
#include "host/reflected_serialization.h"

#include <cstring>
#include <vector>

#include "core/containers/string.h"
#include "core/memory.h"
#include "host/display_text.h"
#include "host/names.h"
#include "host/object_paths.h"
#include "host/objects.h"

namespace {

// The registration is a side effect of initialising this constant during static initialisation;
// its value is not read.
[[maybe_unused]] const bool Registered = [] {
  FormatVersion::Register(&HostFieldFormatVersionKey, HostFieldFormatVersionLatest, u"HostFieldFormatVersion");
  return true;
}();

// Top bit of a stored kind code, so kind values must stay below 0x80.
constexpr uint8_t StaticArrayBit = 0x80;

// Bytes of a bare stored value; 0 for kinds stored with a byte count.
constexpr int32_t FixedStoredBytes(uint8_t Code) {
  // SerializeFieldValue and SkipStoredValue both use this table to decide whether a byte count
  // precedes the value, so a width here must equal what SerializeElement writes for that kind.
  // Enums are 8 whatever their size in memory, because they are stored as int64.
  switch (FieldKind(Code)) {
    case FieldKind::Int8:
    case FieldKind::UInt8:
    case FieldKind::Bool: return 1;
    case FieldKind::Int16:
    case FieldKind::UInt16: return 2;
    case FieldKind::Int32:
    case FieldKind::UInt32:
    case FieldKind::Float: return 4;
    case FieldKind::Int64:
    case FieldKind::UInt64:
    case FieldKind::Double:
    case FieldKind::Enum: return 8;
    default: return 0;
  }
}

bool IsKnownCode(uint8_t Code) {
  const uint8_t Kind = Code & uint8_t(~StaticArrayBit);
  return Kind > uint8_t(FieldKind::None) && Kind < uint8_t(FieldKind::Count);
}

// A field of kind code 4 with ArrayDimension 3 gives 0x84; with dimension 1 it gives 0x04.
uint8_t KindCode(const ReflectedField& Field) {
  return uint8_t(uint8_t(Field.GetKind()) | (Field.ArrayDimension != 1 ? StaticArrayBit : 0));
}

// The least number of bytes one stored element of Field takes.
int64_t MinStoredBytes(const ReflectedField& Field) {
  const int32_t Fixed = FixedStoredBytes(uint8_t(Field.GetKind()));
  if (Fixed) return Fixed;
  // These sums mirror the writers: a text is a flag byte and a string of at least 4 bytes, an
  // array is one kind code and a 4-byte count, a map is two kind codes and a count. The default
  // also covers a struct, whose end tag alone takes 4 bytes.
  switch (Field.GetKind()) {
    case FieldKind::Text: return 5;
    case FieldKind::SoftObject: return 8;
    case FieldKind::Array: return 5;
    case FieldKind::Map: return 6;
    default: return 4;
  }
}

// What a load found that does not fit the declared fields. The stream
// itself is still followed, so the outermost call sets the archive's error
// flag only when it is done: a flag set at once would make every later
// string and array read refuse, losing the fields after the bad one.
struct LoadState {
  bool Mismatch = false;
};

// Declared ahead because struct, array and map values call back into these two for their contents.
void SerializeElement(Archive& Ar, const ReflectedField& Field, void* Value, LoadState& State);
void SerializeStructFields(Archive& Ar, const ReflectedStruct* Struct, void* Data, LoadState& State);

// The value of a field stored with its byte count in front. Saving patches
// the count in place when the archive can seek, else measures first.
// Loading: false when the count itself is bad (the stream cannot be
// followed any further); a value that does not end where its count says
// sets the error flag and the reader moves on to the count's end.
template <typename Body>
bool SerializeSized(Archive& Ar, LoadState& State, Body&& Write) {
  if (!Ar.IsLoading()) {
    const int64_t Start = Ar.Tell();
    int32_t Size = 0;
    if (Start >= 0) {
      // Writes a zero that only holds the place of the count until the body's length is known.
      Ar.SerializeInt32(Size);
      Write(Ar);
      const int64_t End = Ar.Tell();
      // The 4 takes off the count itself: with Start 100 and a 20-byte body, End is 124 and Size
      // is 20.
      Size = int32_t(End - Start - 4);
      if (Ar.Seek(Start)) {
        Ar.SerializeInt32(Size);
        // Goes back to the end, or the next field would overwrite this body.
        Ar.Seek(End);
      }
    } else {
      // Here the body runs twice, once to be measured and once to be written, so it must produce
      // the same bytes both times.
      ByteCountingArchive Counter;
      Write(static_cast<Archive&>(Counter));
      Size = int32_t(Counter.GetSerializedBytes());
      Ar.SerializeInt32(Size);
      Write(Ar);
    }
    return true;
  }
  int32_t Size = 0;
  Ar.SerializeInt32(Size);
  const int64_t Remaining = Ar.RemainingBytes();
  // A negative Remaining means the archive does not know its length, so only the sign of Size can
  // be checked then.
  if (Ar.HasError() || Size < 0 || (Remaining >= 0 && Size > Remaining)) {
    Ar.SetError();
    return false;
  }
  const int64_t Start = Ar.Tell();
  Write(Ar);
  if (Start >= 0) {
    const int64_t End = Start + Size;
    // With a count of 20 read up to position 104, a body that stops at 110 is moved on to 124.
    // This is how a value abandoned halfway, such as an array of another element kind, leaves the
    // next tag readable.
    if (Ar.Tell() != End) {
      State.Mismatch = true;
      return Ar.Seek(End);
    }
  }
  return true;
}

// Passes over a stored value of kind Code. False when it cannot be passed.
bool SkipStoredValue(Archive& Ar, uint8_t Code) {
  // The length of an unknown kind cannot be worked out, so this is a stream failure and not a mere
  // mismatch.
  if (!IsKnownCode(Code)) {
    Ar.SetError();
    return false;
  }
  // A static array has a byte count even when its element kind is fixed-size, so the bit overrides
  // the table.
  int64_t Bytes = (Code & StaticArrayBit) ? 0 : FixedStoredBytes(Code);
  if (Bytes == 0) {
    int32_t Size = 0;
    Ar.SerializeInt32(Size);
    const int64_t Remaining = Ar.RemainingBytes();
    if (Ar.HasError() || Size < 0 || (Remaining >= 0 && Size > Remaining)) {
      Ar.SetError();
      return false;
    }
    Bytes = Size;
  }
  const int64_t Position = Ar.Tell();
  if (Position >= 0 && Ar.TotalSize() >= 0) return Ar.Seek(Position + Bytes);
  // Without seeking, the bytes are read and dropped in pieces: 600 bytes go as 256, 256 and 88.
  // Reaching the end early leaves Bytes above zero and returns false.
  uint8_t Scratch[256];
  while (Bytes > 0 && !Ar.AtEnd()) {
    const int64_t Take = Bytes < int64_t(sizeof(Scratch)) ? Bytes : int64_t(sizeof(Scratch));
    Ar.Serialize(Scratch, Take);
    Bytes -= Take;
  }
  return Bytes == 0;
}

// Checks a stored element kind code against the declared one.
bool CheckStoredCode(Archive& Ar, const ReflectedField& Field, LoadState& State) {
  uint8_t Code = KindCode(Field);
  const uint8_t Expected = Code;
  // Saving writes the declared code; loading overwrites Code, which is why Expected keeps a copy.
  Ar.SerializeUInt8(Code);
  if (Ar.IsLoading() && Code != Expected) {
    State.Mismatch = true;
    return false;
  }
  return !Ar.HasError();
}

void SerializeObjectPath(Archive& Ar, const ReflectedField& Field, void* Value) {
  String Path;
  // An object is stored as its path text, not its contents. On load, a path that finds no object,
  // or an object the field refuses, leaves the field null; a failed read leaves the old value.
  if (!Ar.IsLoading()) Path = MakeObjectPathString(Field.GetObjectValue(Value));
  Ar.SerializeString(Path);
  if (!Ar.IsLoading() || Ar.HasError()) return;
  ReflectedObject* Found = Path.IsEmpty() ? nullptr : ObjectPath::FromText(Path.GetText()).FindLoadedObject();
  if (!Field.SetObjectValue(Value, Found)) Field.SetObjectValue(Value, nullptr);
}

void SerializeArrayValue(Archive& Ar, const ReflectedField& Field, void* Value, LoadState& State) {
  const ReflectedField& Element = *Field.ElementField;
  const ArrayValueOperations& Ops = *Field.ArrayOps;
  // On a mismatch the old contents stay, since the array is emptied only after the code and count
  // have been accepted.
  if (!CheckStoredCode(Ar, Element, State)) return;
  int32_t Count = Ops.GetCount(Value);
  if (!SerializeArrayCount(Ar, Count, Element.ElementSize, MinStoredBytes(Element))) return;
  if (!Ar.IsLoading()) {
    for (int32_t i = 0; i < Count; ++i) SerializeElement(Ar, Element, Ops.GetElement(Value, i), State);
    return;
  }
  // When the remaining length is unknown, Count cannot be weighed against the data, so the size
  // passed here is capped at 1024; the loop still adds up to Count elements.
  Ops.Empty(Value, Ar.RemainingBytes() >= 0 ? Count : (Count < 1024 ? Count : 1024));
  for (int32_t i = 0; i < Count && !Ar.HasError(); ++i) {
    SerializeElement(Ar, Element, Ops.GetElement(Value, Ops.AddDefaulted(Value)), State);
  }
}

// Carries the locals through ForEachPair's untyped pointer, as the callback there captures
// nothing.
struct MapSaveContext {
  Archive* Ar;
  LoadState* State;
  const ReflectedField* Key;
  const ReflectedField* Value;
};

void SerializeMapValue(Archive& Ar, const ReflectedField& Field, void* Value, LoadState& State) {
  const ReflectedField& KeyField = *Field.KeyField;
  const ReflectedField& ValueField = *Field.ElementField;
  const MapValueOperations& Ops = *Field.MapOps;
  // Both codes come before the count, key first, in saving and loading alike.
  if (!CheckStoredCode(Ar, KeyField, State) || !CheckStoredCode(Ar, ValueField, State)) return;
  int32_t Count = Ops.GetCount(Value);
  if (!SerializeArrayCount(Ar, Count, int64_t(KeyField.ElementSize) + ValueField.ElementSize,
                           MinStoredBytes(KeyField) + MinStoredBytes(ValueField))) {
    return;
  }
  if (!Ar.IsLoading()) {
    MapSaveContext Context{&Ar, &State, &KeyField, &ValueField};
    Ops.ForEachPair(
        Value,
        [](void* Raw, void* Key, void* Mapped) {
          auto& C = *static_cast<MapSaveContext*>(Raw);
          SerializeElement(*C.Ar, *C.Key, Key, *C.State);
          SerializeElement(*C.Ar, *C.Value, Mapped, *C.State);
        },
        &Context);
    return;
  }
  Ops.Empty(Value);
  // Rounds the key up to a multiple of 16 so the mapped value behind it is also 16-byte aligned: a
  // 20-byte key takes 32 bytes.
  const size_t KeyBytes = (size_t(KeyField.ElementSize) + 15) & ~size_t(15);
  void* Scratch = AllocateMemory(KeyBytes + size_t(ValueField.ElementSize), 16);
  void* Key = Scratch;
  void* Mapped = static_cast<uint8_t*>(Scratch) + KeyBytes;
  for (int32_t i = 0; i < Count && !Ar.HasError(); ++i) {
    // One scratch pair serves every entry, so each round constructs and destroys both halves.
    // Destruction also runs after AddMoved and after an error, so a moved-from value must still be
    // destructible.
    KeyField.InitializeValue(Key);
    ValueField.InitializeValue(Mapped);
    SerializeElement(Ar, KeyField, Key, State);
    SerializeElement(Ar, ValueField, Mapped, State);
    // A pair cut short by a read error is not added.
    if (!Ar.HasError()) Ops.AddMoved(Value, Key, Mapped);
    KeyField.DestroyValue(Key);
    ValueField.DestroyValue(Mapped);
  }
  FreeMemory(Scratch);
}

template <typename T>
void SerializeEnumAs(Archive& Ar, const ReflectedField& Field, void* Value, LoadState& State) {
  // Widening to int64 keeps the stored form independent of the enum's size in memory.
  int64_t Stored = int64_t(*static_cast<T*>(Value));
  Ar.SerializeInt64(Stored);
  if (!Ar.IsLoading()) return;
  // An undeclared value leaves the field as it was. Its eight bytes are already consumed, so the
  // element after it still lines up.
  if (!Field.Enum->IsDeclaredValue(Stored)) {
    State.Mismatch = true;
    return;
  }
  *static_cast<T*>(Value) = T(Stored);
}

void SerializeElement(Archive& Ar, const ReflectedField& Field, void* Value, LoadState& State) {
  switch (Field.GetKind()) {
    case FieldKind::Int8:
    case FieldKind::UInt8: Ar.Serialize(Value, 1); return;
    case FieldKind::Int16:
    case FieldKind::UInt16: Ar.SerializeTwoBytes(Value); return;
    case FieldKind::Int32:
    case FieldKind::UInt32:
    case FieldKind::Float: Ar.SerializeFourBytes(Value); return;
    case FieldKind::Int64:
    case FieldKind::UInt64:
    case FieldKind::Double: Ar.SerializeEightBytes(Value); return;
    case FieldKind::Bool: {
      uint8_t Stored = Field.GetBoolValue(Value) ? 1 : 0;
      Ar.SerializeUInt8(Stored);
      // Any nonzero stored byte loads as true.
      if (Ar.IsLoading()) Field.SetBoolValue(Value, Stored != 0);
      return;
    }
    case FieldKind::Enum:
      switch (Field.ElementSize) {
        case 1: SerializeEnumAs<int8_t>(Ar, Field, Value, State); return;
        case 2: SerializeEnumAs<int16_t>(Ar, Field, Value, State); return;
        case 4: SerializeEnumAs<int32_t>(Ar, Field, Value, State); return;
        default: SerializeEnumAs<int64_t>(Ar, Field, Value, State); return;
      }
    case FieldKind::Name: Ar.SerializeName(*static_cast<InternedName*>(Value)); return;
    case FieldKind::String: Ar.SerializeString(*static_cast<String*>(Value)); return;
    case FieldKind::Text: Ar.SerializeDisplayText(*static_cast<DisplayText*>(Value)); return;
    case FieldKind::Object:
    case FieldKind::WeakObject: SerializeObjectPath(Ar, Field, Value); return;
    case FieldKind::SoftObject: Ar.SerializeSoftObjectReference(*static_cast<SoftObjectReference*>(Value)); return;
    case FieldKind::Struct: SerializeStructFields(Ar, Field.Struct, Value, State); return;
    case FieldKind::Array: SerializeArrayValue(Ar, Field, Value, State); return;
    case FieldKind::Map: SerializeMapValue(Ar, Field, Value, State); return;
    default: Ar.SetError(); return;
  }
}

// The stored value of one field (everything after its tag).
bool SerializeFieldValue(Archive& Ar, const ReflectedField& Field, void* Container, LoadState& State) {
  void* Value = Field.ContainerToValue(Container);
  // Only a single fixed-size value is stored bare. An int32 field of dimension 3 is stored as a
  // count of 16, the dimension 3 and then 12 bytes of elements.
  if (Field.ArrayDimension == 1 && FixedStoredBytes(uint8_t(Field.GetKind()))) {
    SerializeElement(Ar, Field, Value, State);
    return true;
  }
  return SerializeSized(Ar, State, [&](Archive& Inner) {
    if (Field.ArrayDimension != 1) {
      int32_t Dimension = Field.ArrayDimension;
      Inner.SerializeInt32(Dimension);
      if (Inner.IsLoading() && Dimension != Field.ArrayDimension) {
        // No element is read when the dimensions differ; SerializeSized then moves past the rest.
        State.Mismatch = true;
        return;
      }
    }
    for (int32_t i = 0; i < Field.ArrayDimension && !(Inner.IsLoading() && Inner.HasError()); ++i) {
      SerializeElement(Inner, Field, static_cast<uint8_t*>(Value) + int64_t(Field.ElementSize) * i, State);
    }
  });
}

void SerializeStructFields(Archive& Ar, const ReflectedStruct* Struct, void* Data, LoadState& State) {
  if (!Struct || !Data) return;
  const DynArray<const ReflectedField*>& Fields = Struct->GetSerializedFields();
  if (!Ar.IsLoading()) {
    for (const ReflectedField* Field : Fields) {
      // StoredTag must have its low byte clear, both to leave room for the kind code and to equal
      // the masked hash on load.
      uint32_t Tag = Field->StoredTag | KindCode(*Field);
      Ar.SerializeUInt32(Tag);
      SerializeFieldValue(Ar, *Field, Data, State);
    }
    // Zero can serve as the end mark because a real kind code is never zero.
    uint32_t End = 0;
    Ar.SerializeUInt32(End);
    return;
  }
  const int32_t Count = Fields.GetCount();
  int32_t Cursor = 0;
  for (;;) {
    uint32_t Tag = 0;
    Ar.SerializeUInt32(Tag);
    // A set flag means the stream itself failed: nothing after it is read.
    if (Tag == 0 || Ar.HasError()) return;
    // For example, 0xABCDEF84 splits into hash 0xABCDEF00 and code 0x84.
    const uint32_t NameHash = Tag & ~0xFFu;
    const uint8_t Code = uint8_t(Tag & 0xFF);
    // Stored in declaration order, the next field is the one.
    const ReflectedField* Field = nullptr;
    if (Cursor < Count && Fields[Cursor]->StoredTag == NameHash) {
      Field = Fields[Cursor++];
    } else {
      // Out of order: searches all fields, then sets the cursor behind the hit so that the
      // following fields match directly again. Declared fields that the stream lacks keep their
      // current values.
      for (int32_t i = 0; i < Count; ++i) {
        if (Fields[i]->StoredTag == NameHash) {
          Field = Fields[i];
          Cursor = i + 1;
          break;
        }
      }
    }
    // The skip goes by the stored code, not the declared kind, since the stored code tells how the
    // bytes were laid out.
    if (!Field || Code != KindCode(*Field)) {
      State.Mismatch = true;
      if (!SkipStoredValue(Ar, Code)) return;
      continue;
    }
    if (!SerializeFieldValue(Ar, *Field, Data, State)) return;
  }
}

}  // namespace

// Raises the error flag only after the whole walk, so a caller may see an error and still have the
// matching fields loaded. Saving never sets Mismatch.
void SerializeReflectedFields(Archive& Ar, const ReflectedStruct* Struct, void* Data) {
  LoadState State;
  SerializeStructFields(Ar, Struct, Data, State);
  if (State.Mismatch) Ar.SetError();
}

// ---------------------------------------------------------------------------
// The archive operations of texts, soft references and field classes.

void Archive::SerializeDisplayText(DisplayText& Value) {
  // The flag byte says whether a namespace and key precede the shown string; having either one is
  // enough to store both. Loading accepts only 0 or 1, and any failure leaves Value untouched.
  uint8_t HasKey = 0;
  String Namespace;
  String Key;
  String Shown;
  if (!IsLoading()) {
    Namespace = Value.GetNamespace();
    Key = Value.GetKey();
    Shown = Value.ToString();
    HasKey = (Namespace.IsEmpty() && Key.IsEmpty()) ? 0 : 1;
  }
  SerializeUInt8(HasKey);
  if (IsLoading() && HasKey > 1) {
    SetError();
    return;
  }
  if (HasKey) {
    SerializeString(Namespace);
    SerializeString(Key);
  }
  SerializeString(Shown);
  if (!IsLoading() || HasError()) return;
  if (HasKey) {
    DisplayText::InitFromLiterals(Value, Namespace.GetText(), Key.GetText(), Shown.GetText());
  } else if (Shown.IsEmpty()) {
    DisplayText::InitEmpty(Value);
  } else {
    DisplayText::InitFromString(Value, Shown);
  }
}

void Archive::SerializeSoftObjectReference(SoftObjectReference& Value) {
  // Reads into a copy so that a failed load does not leave Value half changed.
  ObjectPath Path = Value.Path;
  SerializeName(Path.PackageName);
  SerializeString(Path.SubPath);
  if (!IsLoading() || HasError()) return;
  Value.Reset();
  Value.Path = Path;
}

void Archive::SerializeFieldClass(const FieldClass*& Value) {
  // A class is stored by name, a null one as the default name. Loading a none name or one absent
  // from the table gives null.
  InternedName Name = Value ? Value->Name : InternedName();
  SerializeName(Name);
  if (!IsLoading()) return;
  const FieldClass* const* Found = Name.IsNone() ? nullptr : GetFieldClassTable().Find(Name);
  Value = Found ? *Found : nullptr;
}
