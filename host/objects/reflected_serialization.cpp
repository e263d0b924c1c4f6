#include "host/objects/reflected_serialization.h"

#include <cstring>
#include <vector>

#include "core/containers/string.h"
#include "core/memory.h"
#include "host/text/display_text.h"
#include "host/text/names.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"

namespace {

[[maybe_unused]] const bool Registered = [] {
  FormatVersion::Register(&HostFieldFormatVersionKey, HostFieldFormatVersionLatest, u"HostFieldFormatVersion");
  return true;
}();

constexpr uint8_t StaticArrayBit = 0x80;

// Bytes of a bare stored value; 0 for kinds stored with a byte count.
constexpr int32_t FixedStoredBytes(uint8_t Code) {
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

// Kinds whose stored value tells its own length (strings, or a fixed run of
// strings): stored without a byte count and passed over by reading it.
constexpr bool IsSelfDelimited(FieldKind Kind) {
  switch (Kind) {
    case FieldKind::Name:
    case FieldKind::String:
    case FieldKind::Text:
    case FieldKind::Object:
    case FieldKind::WeakObject:
    case FieldKind::SoftObject:
    case FieldKind::StructType: return true;
    default: return false;
  }
}

bool IsKnownCode(uint8_t Code) {
  const uint8_t Kind = Code & uint8_t(~StaticArrayBit);
  return Kind > uint8_t(FieldKind::None) && Kind < uint8_t(FieldKind::Count);
}

uint8_t KindCode(const ReflectedField& Field) {
  return uint8_t(uint8_t(Field.GetKind()) | (Field.ArrayDimension != 1 ? StaticArrayBit : 0));
}

// The least number of bytes one stored element of Field takes.
int64_t MinStoredBytes(const ReflectedField& Field) {
  const int32_t Fixed = FixedStoredBytes(uint8_t(Field.GetKind()));
  if (Fixed) return Fixed;
  switch (Field.GetKind()) {
    case FieldKind::Text: return 5;
    case FieldKind::SoftObject: return 8;
    case FieldKind::Array: return 5;
    case FieldKind::Map: return 6;
    case FieldKind::Set: return 5;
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

void SerializeElement(Archive& Ar, const ReflectedField& Field, void* Value, LoadState& State);
void SerializeStructFields(Archive& Ar, const ReflectedStruct* Struct, void* Data, LoadState& State);

// Reads a stored byte count; false, with the error flag set, when it is
// negative or more than the bytes that remain.
bool ReadByteCount(Archive& Ar, int32_t& Size) {
  Ar.SerializeInt32(Size);
  const int64_t Remaining = Ar.RemainingBytes();
  if (Ar.HasError() || Size < 0 || (Remaining >= 0 && Size > Remaining)) {
    Ar.SetError();
    return false;
  }
  return true;
}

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
      Ar.SerializeInt32(Size);
      Write(Ar);
      const int64_t End = Ar.Tell();
      Size = int32_t(End - Start - 4);
      if (Ar.Seek(Start)) {
        Ar.SerializeInt32(Size);
        Ar.Seek(End);
      }
    } else {
      ByteCountingArchive Counter;
      Write(static_cast<Archive&>(Counter));
      Size = int32_t(Counter.GetSerializedBytes());
      Ar.SerializeInt32(Size);
      Write(Ar);
    }
    return true;
  }
  int32_t Size = 0;
  if (!ReadByteCount(Ar, Size)) return false;
  const int64_t Start = Ar.Tell();
  Write(Ar);
  if (Start >= 0) {
    const int64_t End = Start + Size;
    if (Ar.Tell() != End) {
      State.Mismatch = true;
      return Ar.Seek(End);
    }
  }
  return true;
}

// Passes over Bytes stored bytes.
bool SkipBytes(Archive& Ar, int64_t Bytes) {
  const int64_t Remaining = Ar.RemainingBytes();
  if (Bytes < 0 || (Remaining >= 0 && Bytes > Remaining)) {
    Ar.SetError();
    return false;
  }
  const int64_t Position = Ar.Tell();
  if (Position >= 0 && Ar.TotalSize() >= 0) return Ar.Seek(Position + Bytes);
  uint8_t Scratch[256];
  while (Bytes > 0 && !Ar.HasError()) {
    const int64_t Take = Bytes < int64_t(sizeof(Scratch)) ? Bytes : int64_t(sizeof(Scratch));
    Ar.Serialize(Scratch, Take);
    Bytes -= Take;
  }
  return !Ar.HasError();
}

// A stored String: its int32 count, then count bytes or -count units.
bool SkipString(Archive& Ar) {
  int32_t Count = 0;
  Ar.SerializeInt32(Count);
  if (Ar.HasError()) return false;
  return SkipBytes(Ar, Count >= 0 ? int64_t(Count) : -int64_t(Count) * 2);
}

bool SkipSelfDelimited(Archive& Ar, FieldKind Kind) {
  switch (Kind) {
    case FieldKind::Text: {
      uint8_t HasKey = 0;
      Ar.SerializeUInt8(HasKey);
      if (HasKey > 1) {
        Ar.SetError();
        return false;
      }
      if (HasKey && !(SkipString(Ar) && SkipString(Ar))) return false;
      return SkipString(Ar);
    }
    case FieldKind::SoftObject: return SkipString(Ar) && SkipString(Ar);
    default: return SkipString(Ar);
  }
}

// Passes over a stored value of kind Code. False when it cannot be passed.
bool SkipStoredValue(Archive& Ar, uint8_t Code) {
  if (!IsKnownCode(Code)) {
    Ar.SetError();
    return false;
  }
  if (!(Code & StaticArrayBit) && IsSelfDelimited(FieldKind(Code))) return SkipSelfDelimited(Ar, FieldKind(Code));
  int64_t Bytes = (Code & StaticArrayBit) ? 0 : FixedStoredBytes(Code);
  if (Bytes == 0) {
    int32_t Size = 0;
    if (!ReadByteCount(Ar, Size)) return false;
    Bytes = Size;
  }
  return SkipBytes(Ar, Bytes);
}

// Checks a stored element kind code against the declared one.
bool CheckStoredCode(Archive& Ar, const ReflectedField& Field, LoadState& State) {
  uint8_t Code = KindCode(Field);
  const uint8_t Expected = Code;
  Ar.SerializeUInt8(Code);
  if (Ar.IsLoading() && Code != Expected) {
    State.Mismatch = true;
    return false;
  }
  return !Ar.HasError();
}

void SerializeObjectPath(Archive& Ar, const ReflectedField& Field, void* Value) {
  String Path;
  if (!Ar.IsLoading()) Path = MakeObjectPathString(Field.GetObjectValue(Value));
  Ar.SerializeString(Path);
  if (!Ar.IsLoading() || Ar.HasError()) return;
  ReflectedObject* Found = Path.IsEmpty() ? nullptr : ObjectPath::FromText(Path.GetText()).FindLoadedObject();
  if (!Field.SetObjectValue(Value, Found)) Field.SetObjectValue(Value, nullptr);
}

// A type reference as text: a class by its path ("Package.Name"), a plain
// struct by its name, null as "". A stored text that names no registered
// type loads as null, as an object path naming no loaded object does.
void SerializeStructType(Archive& Ar, const ReflectedStruct*& Type) {
  String Text;
  if (!Ar.IsLoading() && Type) {
    const auto* Class = dynamic_cast<const ReflectedClass*>(Type);
    Text = Class ? Class->GetPathName() : Type->GetStructName().ToString();
  }
  Ar.SerializeString(Text);
  if (!Ar.IsLoading() || Ar.HasError()) return;
  if (Text.IsEmpty()) {
    Type = nullptr;
  } else if (Text.Find(u".") >= 0) {
    Type = FindClassByName(nullptr, Text.GetText(), true);
  } else {
    Type = FindReflectedStruct(Text.GetText());
  }
}

void SerializeArrayValue(Archive& Ar, const ReflectedField& Field, void* Value, LoadState& State) {
  const ReflectedField& Element = *Field.ElementField;
  const ArrayValueOperations& Ops = *Field.ArrayOps;
  if (!CheckStoredCode(Ar, Element, State)) return;
  int32_t Count = Ops.GetCount(Value);
  if (!SerializeArrayCount(Ar, Count, Element.ElementSize, MinStoredBytes(Element))) return;
  if (!Ar.IsLoading()) {
    for (int32_t i = 0; i < Count; ++i) SerializeElement(Ar, Element, Ops.GetElement(Value, i), State);
    return;
  }
  Ops.Empty(Value, Ar.RemainingBytes() >= 0 ? Count : (Count < 1024 ? Count : 1024));
  for (int32_t i = 0; i < Count && !Ar.HasError(); ++i) {
    SerializeElement(Ar, Element, Ops.GetElement(Value, Ops.AddDefaulted(Value)), State);
  }
}

struct SetSaveContext {
  Archive* Ar;
  LoadState* State;
  const ReflectedField* Element;
};

// A count, then the elements in slot order. Loading empties the set and
// adds each element as it is read (a repeated element is kept once).
void SerializeSetValue(Archive& Ar, const ReflectedField& Field, void* Value, LoadState& State) {
  const ReflectedField& Element = *Field.ElementField;
  const SetValueOperations& Ops = *Field.SetOps;
  if (!CheckStoredCode(Ar, Element, State)) return;
  int32_t Count = Ops.GetCount(Value);
  if (!SerializeArrayCount(Ar, Count, Element.ElementSize, MinStoredBytes(Element))) return;
  if (!Ar.IsLoading()) {
    SetSaveContext Context{&Ar, &State, &Element};
    Ops.ForEachElement(
        Value,
        [](void* Raw, void* Stored) {
          auto& C = *static_cast<SetSaveContext*>(Raw);
          SerializeElement(*C.Ar, *C.Element, Stored, *C.State);
        },
        &Context);
    return;
  }
  Ops.Empty(Value);
  void* Scratch = AllocateMemory(size_t(Element.ElementSize), 16);
  for (int32_t i = 0; i < Count && !Ar.HasError(); ++i) {
    Element.InitializeValue(Scratch);
    SerializeElement(Ar, Element, Scratch, State);
    if (!Ar.HasError()) Ops.AddMoved(Value, Scratch);
    Element.DestroyValue(Scratch);
  }
  FreeMemory(Scratch);
}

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
  const size_t KeyBytes = AlignUp<size_t>(size_t(KeyField.ElementSize), 16);
  void* Scratch = AllocateMemory(KeyBytes + size_t(ValueField.ElementSize), 16);
  void* Key = Scratch;
  void* Mapped = static_cast<uint8_t*>(Scratch) + KeyBytes;
  for (int32_t i = 0; i < Count && !Ar.HasError(); ++i) {
    KeyField.InitializeValue(Key);
    ValueField.InitializeValue(Mapped);
    SerializeElement(Ar, KeyField, Key, State);
    SerializeElement(Ar, ValueField, Mapped, State);
    if (!Ar.HasError()) Ops.AddMoved(Value, Key, Mapped);
    KeyField.DestroyValue(Key);
    ValueField.DestroyValue(Mapped);
  }
  FreeMemory(Scratch);
}

// A 2- or 8-byte value: swapped when the archive swaps, else straight
// through its in-memory window.
void SerializeValueBytes(Archive& Ar, void* Value, int32_t Bytes) {
  if (!Ar.SwapsBytes()) {
    Ar.SerializeRawFast(Value, Bytes);
  } else if (Bytes == 2) {
    Ar.SerializeTwoBytes(Value);
  } else {
    Ar.SerializeEightBytes(Value);
  }
}

void SerializeEnum(Archive& Ar, const ReflectedField& Field, void* Value, LoadState& State) {
  int64_t Stored = Field.GetEnumValue(Value);
  SerializeValueBytes(Ar, &Stored, 8);
  if (!Ar.IsLoading()) return;
  if (!Field.Enum->IsDeclaredValue(Stored)) {
    State.Mismatch = true;
    return;
  }
  Field.SetEnumValue(Value, Stored);
}

void SerializeElement(Archive& Ar, const ReflectedField& Field, void* Value, LoadState& State) {
  switch (Field.GetKind()) {
    case FieldKind::Int8:
    case FieldKind::UInt8: Ar.SerializeRawFast(Value, 1); return;
    case FieldKind::Int16:
    case FieldKind::UInt16: SerializeValueBytes(Ar, Value, 2); return;
    case FieldKind::Int32:
    case FieldKind::UInt32:
    case FieldKind::Float: Ar.SerializeFourBytes(Value); return;
    case FieldKind::Int64:
    case FieldKind::UInt64:
    case FieldKind::Double: SerializeValueBytes(Ar, Value, 8); return;
    case FieldKind::Bool: {
      uint8_t Stored = Field.GetBoolValue(Value) ? 1 : 0;
      Ar.SerializeRawFast(&Stored, 1);
      if (Ar.IsLoading()) Field.SetBoolValue(Value, Stored != 0);
      return;
    }
    case FieldKind::Enum: SerializeEnum(Ar, Field, Value, State); return;
    case FieldKind::Name: Ar.SerializeName(*static_cast<InternedName*>(Value)); return;
    case FieldKind::String: Ar.SerializeString(*static_cast<String*>(Value)); return;
    case FieldKind::Text: Ar.SerializeDisplayText(*static_cast<DisplayText*>(Value)); return;
    case FieldKind::Object:
    case FieldKind::WeakObject: SerializeObjectPath(Ar, Field, Value); return;
    case FieldKind::SoftObject: Ar.SerializeSoftObjectReference(*static_cast<SoftObjectReference*>(Value)); return;
    case FieldKind::Struct: SerializeStructFields(Ar, Field.Struct, Value, State); return;
    case FieldKind::Array: SerializeArrayValue(Ar, Field, Value, State); return;
    case FieldKind::Map: SerializeMapValue(Ar, Field, Value, State); return;
    case FieldKind::Set: SerializeSetValue(Ar, Field, Value, State); return;
    case FieldKind::StructType: SerializeStructType(Ar, *static_cast<const ReflectedStruct**>(Value)); return;
    default: Ar.SetError(); return;
  }
}

// The stored bytes of a bare value (numbers, booleans, enums) at Out, as
// SerializeElement writes them on an archive that does not swap; returns
// their count.
int32_t GatherBareValue(const ReflectedField& Field, const void* Value, uint8_t* Out) {
  switch (Field.GetKind()) {
    case FieldKind::Bool: *Out = Field.GetBoolValue(Value) ? 1 : 0; return 1;
    case FieldKind::Enum: {
      const int64_t Stored = Field.GetEnumValue(Value);
      std::memcpy(Out, &Stored, 8);
      return 8;
    }
    default: std::memcpy(Out, Value, size_t(Field.ElementSize)); return Field.ElementSize;
  }
}

// The stored value of one field (everything after its tag).
bool SerializeFieldValue(Archive& Ar, const ReflectedField& Field, void* Container, LoadState& State) {
  void* Value = Field.ContainerToValue(Container);
  if (Field.ArrayDimension == 1 && (FixedStoredBytes(uint8_t(Field.GetKind())) || IsSelfDelimited(Field.GetKind()))) {
    SerializeElement(Ar, Field, Value, State);
    return true;
  }
  return SerializeSized(Ar, State, [&](Archive& Inner) {
    if (Field.ArrayDimension != 1) {
      int32_t Dimension = Field.ArrayDimension;
      Inner.SerializeInt32(Dimension);
      if (Inner.IsLoading() && Dimension != Field.ArrayDimension) {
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
  using Entry = ReflectedStruct::StoredFieldEntry;
  const DynArray<Entry>& Fields = Struct->GetSerializedFields();
  uint8_t* const Base = static_cast<uint8_t*>(Data);
  const bool SwapBytes = Ar.SwapsBytes();
  if (!Ar.IsLoading()) {
    // Runs of bare values (with their tags) are gathered and written in one
    // piece; values that store more go through the archive one by one.
    uint8_t Gathered[512];
    int32_t Used = 0;
    for (const Entry& E : Fields) {
      const ReflectedField& Field = *E.Field;
      if (!SwapBytes && Field.ArrayDimension == 1 && FixedStoredBytes(uint8_t(Field.GetKind()))) {
        if (Used + 12 > int32_t(sizeof(Gathered))) {
          Ar.Serialize(Gathered, Used);
          Used = 0;
        }
        std::memcpy(Gathered + Used, &E.Tag, 4);
        Used += 4 + GatherBareValue(Field, Base + E.Offset, Gathered + Used + 4);
        continue;
      }
      if (Used) {
        Ar.Serialize(Gathered, Used);
        Used = 0;
      }
      uint32_t Tag = E.Tag;
      Ar.SerializeUInt32(Tag);
      SerializeFieldValue(Ar, Field, Data, State);
    }
    const uint32_t End = 0;
    std::memcpy(Gathered + Used, &End, 4);
    Ar.Serialize(Gathered, Used + 4);
    return;
  }
  const int32_t Count = Fields.GetCount();
  const Entry* const Entries = Fields.GetData();
  int32_t Cursor = 0;
  for (;;) {
    uint32_t Tag = 0;
    Ar.SerializeUInt32(Tag);
    // A set flag means the stream itself failed: nothing after it is read.
    if (Tag == 0 || Ar.HasError()) return;
    // Stored in declaration order, the next field is the one.
    const Entry* Found = nullptr;
    if (Cursor < Count && Entries[Cursor].Tag == Tag) {
      Found = &Entries[Cursor++];
    } else {
      // Out of order, or of another kind than declared (a name match with
      // another kind code is a mistyped field).
      for (int32_t i = 0; i < Count; ++i) {
        if ((Entries[i].Tag & ~0xFFu) == (Tag & ~0xFFu)) {
          Found = &Entries[i];
          Cursor = i + 1;
          break;
        }
      }
      if (!Found || Found->Tag != Tag) {
        // A field the type no longer declares is passed over when the
        // archive tolerates such fields; one of another kind never is.
        if (Found || !Ar.ToleratesUnknownFields()) State.Mismatch = true;
        if (!SkipStoredValue(Ar, uint8_t(Tag & 0xFF))) return;
        continue;
      }
    }
    if (Found->Bare && !SwapBytes) {
      Ar.SerializeRawFast(Base + Found->Offset, Found->ElementSize);
      continue;
    }
    if (!SerializeFieldValue(Ar, *Found->Field, Data, State)) return;
  }
}

}  // namespace

void SerializeReflectedFields(Archive& Ar, const ReflectedStruct* Struct, void* Data) {
  LoadState State;
  SerializeStructFields(Ar, Struct, Data, State);
  if (State.Mismatch) Ar.SetError();
}

// ---------------------------------------------------------------------------
// The archive operations of texts, soft references and field classes.

void Archive::SerializeDisplayText(DisplayText& Value) {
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
  ObjectPath Path = Value.Path;
  SerializeName(Path.PackageName);
  SerializeString(Path.SubPath);
  if (!IsLoading() || HasError()) return;
  Value.Reset();
  Value.Path = Path;
}

void Archive::SerializeFieldClass(const FieldClass*& Value) {
  InternedName Name = Value ? Value->Name : InternedName();
  SerializeName(Name);
  if (!IsLoading()) return;
  const FieldClass* const* Found = Name.IsNone() ? nullptr : GetFieldClassTable().Find(Name);
  Value = Found ? *Found : nullptr;
}
