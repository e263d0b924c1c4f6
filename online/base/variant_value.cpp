/*
 * Implements a value that carries its kind and owns its text or bytes, and two maps from interned
 * names to such values. The kind decides which union member may be read and what has to be freed,
 * so every setter goes through Reset before it stores a new kind and payload. Map reads find the
 * record and leave the rest to the value's typed getter. The typed writes of the tagged map change
 * a found record in place, or build a new one and move it in.
 */
#include "online/base/variant_value.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/text_compare.h"
#include "host/text/text.h"
#include "host/text/text_parsing.h"
#include "online/base/json_value.h"
#include "online/base/number_casts.h"

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope is otherwise visible only in its own source file.
const char16_t* const PositiveIntSettingName = u"MaxSearchResults";

namespace {

// Text must not be null, which SetText checks before calling. The terminating zero is copied too,
// so "hello" takes 6 units. The caller owns the block, and it must be freed with delete[], as
// Reset does.
char16_t* CopyText(const char16_t* Text) {
  const int32_t Length = TextLength(Text);
  auto* Block = new char16_t[size_t(Length) + 1];
  std::memcpy(Block, Text, (size_t(Length) + 1) * sizeof(char16_t));
  return Block;
}

// Both text kinds keep their block in Payload.Text. A further kind that owns text has to be named
// here, or Reset would leak its block.
bool OwnsText(VariantKind Kind) { return Kind == VariantKind::Text || Kind == VariantKind::SecondaryText; }

}  // namespace

// ---------------------------------------------------------------------------
// VariantValue

int32_t VariantValue::Reset() {
  // The kind is the only record of which pointer is live, so the block is freed before the kind is
  // cleared. A null payload needs no test, because delete[] accepts null.
  if (OwnsText(Kind)) {
    delete[] Payload.Text;
  } else if (Kind == VariantKind::Bytes) {
    delete[] Payload.Bytes;
  }
  Kind = VariantKind::Empty;
  // Clears all 8 bytes, so that narrower members written later leave no remains of an old pointer
  // and two Empty values compare equal by their bits.
  Payload.Bits = 0;
  Size = 0;
  return 0;
}

// Kinds that own a block are copied through their setters, which allocate a new one. The copy
// constructor calls this too; the value is then still Empty and Reset has nothing to free.
void VariantValue::CopyFrom(const VariantValue& Source) {
  switch (Source.Kind) {
    case VariantKind::Text:
      SetText(Source.Payload.Text);
      break;
    case VariantKind::SecondaryText:
      // A null payload is replaced by SharedEmptyText, which goes through the copying setter like
      // any other text, so this value does not hold the shared pointer itself.
      SetSecondaryText(Source.Payload.Text ? Source.Payload.Text : SharedEmptyText);
      break;
    case VariantKind::Bytes:
      SetBytes(Source.Size, Source.Payload.Bytes);
      break;
    default:
      // The remaining kinds hold no pointer, so the raw union can be copied. A new kind that owns
      // memory needs its own case above, or two values would free the same block.
      Reset();
      Kind = Source.Kind;
      Payload = Source.Payload;
      Size = Source.Size;
  }
}

VariantValue& VariantValue::operator=(const VariantValue& Source) {
  // Without this test a self-assigned Int32 of 7 would end up Empty: the default branch of
  // CopyFrom resets this value before it reads the source, which would be the same object.
  if (this != &Source) CopyFrom(Source);
  return *this;
}

// Takes over the source's block without allocating, which lets it be noexcept. The old data must
// be freed before its pointer is overwritten, and the source must end Empty, or both destructors
// would free one block.
VariantValue& VariantValue::operator=(VariantValue&& Source) noexcept {
  if (this != &Source) {
    Reset();
    Kind = Source.Kind;
    Payload = Source.Payload;
    Size = Source.Size;
    Source.Kind = VariantKind::Empty;
    Source.Payload.Bits = 0;
    Source.Size = 0;
  }
  return *this;
}

void VariantValue::SetInt32(int32_t Value) {
  // Reset has to come first, here and in the setters below: writing the union earlier would
  // overwrite the pointer it must free.
  Reset();
  Kind = VariantKind::Int32;
  Payload.Int32 = Value;
}

void VariantValue::SetUInt32(uint32_t Value) {
  Reset();
  Kind = VariantKind::UInt32;
  Payload.UInt32 = Value;
}

void VariantValue::SetInt64(int64_t Value) {
  Reset();
  Kind = VariantKind::Int64;
  Payload.Int64 = Value;
}

void VariantValue::SetUInt64(uint64_t Value) {
  Reset();
  Kind = VariantKind::UInt64;
  Payload.UInt64 = Value;
}

void VariantValue::SetDouble(double Value) {
  Reset();
  Kind = VariantKind::Double;
  Payload.Double = Value;
}

void VariantValue::SetFloat(float Value) {
  Reset();
  Kind = VariantKind::Float;
  Payload.Float = Value;
}

void VariantValue::SetBool(bool Value) {
  Reset();
  Kind = VariantKind::Bool;
  // Storing exactly 0 or 1 lets equality compare the stored bytes directly.
  Payload.Bool = Value ? 1 : 0;
}

void VariantValue::SetText(const char16_t* Text) {
  // The copy is made first: Text may be this value's own block.
  char16_t* Copy = Text ? CopyText(Text) : nullptr;
  Reset();
  Kind = VariantKind::Text;
  Payload.Text = Copy;
}

// Changing the kind afterwards is enough, because both text kinds own their payload in the same
// way.
void VariantValue::SetSecondaryText(const char16_t* Text) {
  SetText(Text);
  Kind = VariantKind::SecondaryText;
}

void VariantValue::SetTextFromString(const String& Text) { SetText(Text.GetText()); }

void VariantValue::SetBytes(int32_t Count, const void* Bytes) {
  // The copy is made before Reset, since Bytes may point into this value's own block. A count of 0
  // or less or a null pointer gives a null payload of size 0, still of kind Bytes and not Empty.
  uint8_t* Copy = nullptr;
  if (Count > 0 && Bytes) {
    Copy = new uint8_t[size_t(Count)];
    std::memcpy(Copy, Bytes, size_t(Count));
  } else {
    Count = 0;
  }
  Reset();
  Kind = VariantKind::Bytes;
  Payload.Bytes = Copy;
  Size = Count;
}

void VariantValue::GetText(String& Out) const {
  if (OwnsText(Kind) && Payload.Text) {
    if (Out.GetText() == Payload.Text) return;
    Out = String(Payload.Text);
    return;
  }
  Out.Reset();
}

void VariantValue::GetBytes(DynArray<uint8_t>& Out) const {
  if (Kind == VariantKind::Bytes) {
    Out = DynArray<uint8_t>(Payload.Bytes, Size);
    return;
  }
  Out.Empty();
}

const char16_t* VariantValue::GetTextPointer() const { return OwnsText(Kind) ? Payload.Text : nullptr; }

String& VariantValue::ToText(String& Out) const {
  switch (Kind) {
    case VariantKind::Int32:
      return FormatString(Out, u"%d", Payload.Int32);
    case VariantKind::UInt32:
      return FormatString(Out, u"%u", Payload.UInt32);
    case VariantKind::Int64:
      Out = ValueToText64(Payload.Int64);
      return Out;
    case VariantKind::UInt64:
      // The cast makes the argument match %llu on platforms where uint64_t is unsigned long.
      return FormatString(Out, u"%llu", (unsigned long long)Payload.UInt64);
    case VariantKind::Double:
      Out = DoubleToText(Payload.Double);
      return Out;
    case VariantKind::Float:
      // Widening to double is exact but shows the float's rounding: 0.5f stays 0.5, while 0.1f is
      // about 0.1000000015 by the time it is printed.
      Out = DoubleToText(double(Payload.Float));
      return Out;
    case VariantKind::Text:
    case VariantKind::SecondaryText:
      GetText(Out);
      return Out;
    case VariantKind::Bytes:
      return FormatString(Out, u"%d", Size);
    case VariantKind::Bool:
      return FormatString(Out, u"%s", Payload.Bool ? u"true" : u"false");
    default:
      Out = String();
      return Out;
  }
}

// The current kind selects the parser, and the setter then stores the same kind again. True means
// that the kind can be parsed into, not that the text was a valid number.
bool VariantValue::SetFromText(const String& Text) {
  const char16_t* Units = Text.GetText();
  switch (Kind) {
    case VariantKind::Int32:
      SetInt32(WideToInt32(Units));
      return true;
    case VariantKind::UInt32:
      // Parsed at 64 bits in base 10 and cut to the low 32, so too large a number wraps and is not
      // refused: 4294967296 gives 0.
      SetUInt32(uint32_t(WideToUInt64(Units, 10)));
      return true;
    case VariantKind::Int64:
      SetInt64(WideToInt64(Units));
      return true;
    case VariantKind::UInt64:
      SetUInt64(WideToUInt64(Units, 10));
      return true;
    case VariantKind::Double:
      SetDouble(WideToDouble(Units));
      return true;
    case VariantKind::Text:
      SetText(Units);
      return true;
    case VariantKind::Float:
      SetFloat(NarrowToFloat(WideToDouble(Units)));
      return true;
    case VariantKind::Bool:
      SetBool(CompareWideText(Units, u"true") == 0);
      return true;
    default:
      return false;
  }
}

bool operator==(const VariantValue& A, const VariantValue& B) {
  // Values of different kinds are never equal, even an Int32 of 5 and an Int64 of 5. Equal sizes
  // also let the memcmp below use one length for both blocks.
  if (A.Kind != B.Kind || A.Size != B.Size) return false;
  switch (A.Kind) {
    case VariantKind::Text:
    case VariantKind::SecondaryText:
      // Two null texts are equal, but a null text differs from an empty one, which has a block.
      if (!A.Payload.Text || !B.Payload.Text) return A.Payload.Text == B.Payload.Text;
      return CompareWideText(A.Payload.Text, B.Payload.Text) == 0;
    case VariantKind::Bytes:
      // Size 0 is tested first because the payload is then null, and memcmp must not be given null
      // pointers even for a length of 0.
      return A.Size == 0 || std::memcmp(A.Payload.Bytes, B.Payload.Bytes, size_t(A.Size)) == 0;
    case VariantKind::Double:
      // Compared as numbers, not bits: 0.0 equals -0.0, and a NaN differs even from its own copy.
      return A.Payload.Double == B.Payload.Double;
    case VariantKind::Float:
      return A.Payload.Float == B.Payload.Float;
    case VariantKind::Bool:
      return A.Payload.Bool == B.Payload.Bool;
    case VariantKind::Int32:
    case VariantKind::UInt32:
      // An Int32 can be compared through the unsigned member, since the kinds already agree and
      // equal bits mean equal numbers.
      return A.Payload.UInt32 == B.Payload.UInt32;
    default:
      return A.Payload.Bits == B.Payload.Bits;
  }
}

// ---------------------------------------------------------------------------
// NameVariantMap

VariantValue* NameVariantMap::Add(const InternedName& Name, const VariantValue& Value) {
  return &Values.Add(Name, Value);
}

VariantValue* NameVariantMap::Add(const InternedName& Name, VariantValue&& Value) {
  return &Values.Add(Name, std::move(Value));
}

void NameVariantMap::SetInt32(const InternedName& Name, int32_t Value) {
  VariantValue Temporary;
  Temporary.SetInt32(Value);
  Add(Name, std::move(Temporary));
}

VariantValue* NameVariantMap::Find(const InternedName& Name) { return Values.Find(Name); }

const VariantValue* NameVariantMap::Find(const InternedName& Name) const { return Values.Find(Name); }

bool NameVariantMap::Remove(const InternedName& Name) { return Values.Remove(Name) > 0; }

// ---------------------------------------------------------------------------
// TaggedNameVariantMap

int32_t TaggedNameVariantMap::Find(const InternedName& Name) const {
  if (Records.IsEmpty()) return -1;
  return Records.FindIndex(Name);
}

const TaggedVariant* TaggedNameVariantMap::FindRecord(const InternedName& Name) const {
  return Records.IsEmpty() ? nullptr : Records.Find(Name);
}

TaggedVariant* TaggedNameVariantMap::FindRecord(const InternedName& Name) {
  return Records.IsEmpty() ? nullptr : Records.Find(Name);
}

VariantValue* TaggedNameVariantMap::AddCopy(const InternedName& Name, const TaggedVariant& Record) {
  return &Records.Add(Name, Record).Value;
}

VariantValue* TaggedNameVariantMap::EmplaceMove(const InternedName& Name, TaggedVariant&& Record) {
  return &Records.Add(Name, std::move(Record)).Value;
}

// Add gives back the stored record and not its place, so the index takes a second lookup.
int32_t TaggedNameVariantMap::AddMove(const InternedName& Name, TaggedVariant&& Record, bool* AlreadyPresent) {
  Records.Add(Name, std::move(Record), AlreadyPresent);
  return Records.FindIndex(Name);
}

bool TaggedNameVariantMap::GetInt32(const InternedName& Name, int32_t& Out) const {
  const TaggedVariant* Found = FindRecord(Name);
  if (!Found) return false;
  Found->Value.GetInt32(Out);
  return true;
}

bool TaggedNameVariantMap::GetBool(const InternedName& Name, bool& Out) const {
  const TaggedVariant* Found = FindRecord(Name);
  if (!Found) return false;
  Found->Value.GetBool(Out);
  return true;
}

bool TaggedNameVariantMap::GetText(const InternedName& Name, String& Out) const {
  const TaggedVariant* Found = FindRecord(Name);
  if (!Found) return false;
  Found->Value.GetText(Out);
  return true;
}

// A found record is changed where it lies, so its index stays as it was. For a missing name the
// new record is moved in, which hands over its text block without a second copy. SetBool and
// SetInt32 follow the same two paths.
void TaggedNameVariantMap::SetText(const InternedName& Name, const String& Value, int32_t Tag) {
  if (TaggedVariant* Found = FindRecord(Name)) {
    Found->Value.SetTextFromString(Value);
    Found->Tag = Tag;
    return;
  }
  TaggedVariant Record;
  Record.Value.SetTextFromString(Value);
  Record.Tag = Tag;
  EmplaceMove(Name, std::move(Record));
}

void TaggedNameVariantMap::SetBool(const InternedName& Name, bool Value, int32_t Tag) {
  if (TaggedVariant* Found = FindRecord(Name)) {
    Found->Value.SetBool(Value);
    Found->Tag = Tag;
    return;
  }
  TaggedVariant Record;
  Record.Value.SetBool(Value);
  Record.Tag = Tag;
  EmplaceMove(Name, std::move(Record));
}

void TaggedNameVariantMap::SetInt32(const InternedName& Name, int32_t Value, int32_t Tag) {
  if (TaggedVariant* Found = FindRecord(Name)) {
    Found->Value.SetInt32(Value);
    Found->Tag = Tag;
    return;
  }
  TaggedVariant Record;
  Record.Value.SetInt32(Value);
  Record.Tag = Tag;
  EmplaceMove(Name, std::move(Record));
}

int32_t TaggedNameVariantMap::SetVariant(const InternedName& Name, const TaggedVariant& Record) {
  if (TaggedVariant* Found = FindRecord(Name)) {
    // Record may be the stored record itself; the value's assignment checks for that.
    Found->Value = Record.Value;
    Found->Tag = Record.Tag;
  } else {
    AddCopy(Name, Record);
  }
  return Record.Tag;
}

bool TaggedNameVariantMap::Remove(const InternedName& Name) { return Records.Remove(Name) > 0; }

int32_t GetPositiveIntSettingOr15000(const TaggedNameVariantMap& Map) {
  const InternedName Key(PositiveIntSettingName);
  const TaggedVariant* Found = Map.FindRecord(Key);
  // The kind must be exactly Int32: a UInt32 of 25 gives 15000 as well.
  if (Found && Found->Value.GetKind() == VariantKind::Int32) {
    int32_t Value = 0;
    Found->Value.GetInt32(Value);
    if (Value > 0) return Value;
  }
  return 15000;
}

// The answer is the result of Remove, so asking deletes the setting. Its value is not looked at:
// an Int32 of 0 gives true if the name was there.
bool HasPositiveCountForName(TaggedNameVariantMap& Map, const InternedName& Name) { return Map.Remove(Name); }
