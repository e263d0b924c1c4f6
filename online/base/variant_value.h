#pragma once
// Tagged values and named value maps of the online layers.
//
// VariantValue: a small tagged union that owns its text or byte data. The
// kinds Text, Bytes and SecondaryText own one heap block (a text's block
// holds its units and the terminating zero), freed whenever the value
// changes or goes; every other kind keeps Size at 0. No getter converts
// between kinds: asking a value of another kind gives the neutral answer (0,
// 0.0, false, an empty text, an empty array). ToText prints any value;
// SetFromText parses a text into the value's current kind with the
// run-time's conversions (which stop at the first character that does not
// fit and give 0 for text without digits, reporting nothing).
//
// NameVariantMap (name -> value) and TaggedNameVariantMap (name -> value
// and an int32 tag) key values by InternedName, hashed as
// HashUInt32(index) + number. Adding a name that is there replaces its
// value (and tag) in place, keeping its index. Typed reads answer false for
// a missing name and leave their out value untouched then.
#include <cstdint>

#include "host/text/names.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/string.h"

enum class VariantKind : int32_t {
  Empty = 0,
  Int32 = 1,
  UInt32 = 2,
  Int64 = 3,
  UInt64 = 4,
  Double = 5,
  Text = 6,
  Float = 7,
  Bytes = 8,
  Bool = 9,
  SecondaryText = 10,
};

class VariantValue {
 public:
  VariantValue() = default;
  VariantValue(const VariantValue& Source) { CopyFrom(Source); }
  VariantValue(VariantValue&& Source) noexcept : Kind(Source.Kind), Payload(Source.Payload), Size(Source.Size) {
    Source.Kind = VariantKind::Empty;
    Source.Payload.Bits = 0;
    Source.Size = 0;
  }
  VariantValue& operator=(const VariantValue& Source);
  VariantValue& operator=(VariantValue&& Source) noexcept;
  ~VariantValue() { Reset(); }

  VariantKind GetKind() const { return Kind; }
  int32_t GetSize() const { return Size; }
  bool IsEmpty() const { return Kind == VariantKind::Empty; }

  // Frees owned data and makes the value Empty. Returns 0.
  int32_t Reset();

  void SetInt32(int32_t Value);
  void SetUInt32(uint32_t Value);
  void SetInt64(int64_t Value);
  void SetUInt64(uint64_t Value);
  void SetDouble(double Value);
  void SetFloat(float Value);
  void SetBool(bool Value);
  // Kind Text; a null text leaves a null payload, an empty one a block
  // holding only the terminator.
  void SetText(const char16_t* Text);
  void SetTextFromString(const String& Text);
  // Kind Bytes; a count of 0 leaves a null payload.
  void SetBytes(int32_t Count, const void* Bytes);

  // Each gives the payload when the kind matches, else the neutral value.
  void GetInt32(int32_t& Out) const { Out = Kind == VariantKind::Int32 ? Payload.Int32 : 0; }
  void GetUInt32(uint32_t& Out) const { Out = Kind == VariantKind::UInt32 ? Payload.UInt32 : 0; }
  void GetInt64(int64_t& Out) const { Out = Kind == VariantKind::Int64 ? Payload.Int64 : 0; }
  void GetUInt64(uint64_t& Out) const { Out = Kind == VariantKind::UInt64 ? Payload.UInt64 : 0; }
  void GetDouble(double& Out) const { Out = Kind == VariantKind::Double ? Payload.Double : 0.0; }
  void GetFloat(float& Out) const { Out = Kind == VariantKind::Float ? Payload.Float : 0.0f; }
  void GetBool(bool& Out) const { Out = Kind == VariantKind::Bool && Payload.Bool != 0; }
  // Text and SecondaryText give their text (exact capacity); anything else
  // empties Out, keeping its capacity.
  void GetText(String& Out) const;
  // Bytes gives exactly its bytes; anything else empties Out and frees its
  // storage.
  void GetBytes(DynArray<uint8_t>& Out) const;
  // The text of a Text or SecondaryText value (null for others or a null
  // payload).
  const char16_t* GetTextPointer() const;

  // The value as text: integers in decimal, reals in their shortest exact
  // form, texts as they are, bytes as their count, booleans as true or
  // false, Empty as an empty text.
  String& ToText(String& Out) const;
  String ToText() const {
    String Out;
    return ToText(Out);
  }
  // Parses Text into the current kind; false (value unchanged) for Empty,
  // Bytes and SecondaryText.
  bool SetFromText(const String& Text);

  friend bool operator==(const VariantValue& A, const VariantValue& B);

 private:
  void CopyFrom(const VariantValue& Source);
  void SetSecondaryText(const char16_t* Text);

  VariantKind Kind = VariantKind::Empty;
  union PayloadBits {
    uint64_t Bits;
    int32_t Int32;
    uint32_t UInt32;
    int64_t Int64;
    uint64_t UInt64;
    double Double;
    float Float;
    uint8_t Bool;
    char16_t* Text;
    uint8_t* Bytes;
  } Payload{0};
  int32_t Size = 0;
};

template <>
struct IsTriviallyRelocatable<VariantValue> : std::true_type {};

class NameVariantMap {
 public:
  // Stores a copy of Value under Name (replacing an existing value) and
  // returns the stored value.
  VariantValue* Add(const InternedName& Name, const VariantValue& Value);
  VariantValue* Add(const InternedName& Name, VariantValue&& Value);
  void SetInt32(const InternedName& Name, int32_t Value);
  VariantValue* Find(const InternedName& Name);
  const VariantValue* Find(const InternedName& Name) const;
  // Removes Name; true when it was there (its owned data is freed).
  bool Remove(const InternedName& Name);
  int32_t GetCount() const { return Values.GetCount(); }
  int32_t GetBucketCount() const { return Values.GetBucketCount(); }
  // Resets every value and empties the map, keeping room for Slack.
  void EmptyVariantElem40(int32_t Slack = 0) { Values.Empty(Slack); }

  auto begin() { return Values.begin(); }
  auto begin() const { return Values.begin(); }
  auto end() const { return Values.end(); }

 private:
  HashMap<InternedName, VariantValue> Values;
};

// A value and its tag.
struct TaggedVariant {
  VariantValue Value;
  int32_t Tag = 0;
};

template <>
struct IsTriviallyRelocatable<TaggedVariant> : std::true_type {};

class TaggedNameVariantMap {
 public:
  TaggedNameVariantMap() = default;
  TaggedNameVariantMap(const TaggedNameVariantMap& Other) = default;
  TaggedNameVariantMap& operator=(const TaggedNameVariantMap& Other) = default;
  TaggedNameVariantMap(TaggedNameVariantMap&&) noexcept = default;
  TaggedNameVariantMap& operator=(TaggedNameVariantMap&&) noexcept = default;

  // The index of Name, or -1.
  int32_t Find(const InternedName& Name) const;
  const TaggedVariant* FindRecord(const InternedName& Name) const;
  TaggedVariant* FindRecord(const InternedName& Name);

  // Stores a copy (or takes over) the record under Name, replacing an
  // existing one; returns the stored value.
  VariantValue* AddCopy(const InternedName& Name, const TaggedVariant& Record);
  VariantValue* EmplaceMove(const InternedName& Name, TaggedVariant&& Record);
  // As EmplaceMove, with the index and whether the name was already there.
  int32_t AddMove(const InternedName& Name, TaggedVariant&& Record, bool* AlreadyPresent = nullptr);

  // Typed reads: false for a missing name (Out untouched); a value of
  // another kind gives the neutral value.
  bool GetInt32(const InternedName& Name, int32_t& Out) const;
  bool GetBool(const InternedName& Name, bool& Out) const;
  bool GetText(const InternedName& Name, String& Out) const;
  bool GetString(const InternedName& Name, String& Out) const { return GetText(Name, Out); }

  // Typed writes: an existing name gets the new value and tag (whatever
  // kind it held), a missing one is added.
  void SetText(const InternedName& Name, const String& Value, int32_t Tag);
  // The setter of a session settings record's named settings (the record
  // keeps them in this map).
  void SetString(const InternedName& Name, const String& Value, int32_t Tag) { SetText(Name, Value, Tag); }
  void SetBool(const InternedName& Name, bool Value, int32_t Tag);
  void SetInt32(const InternedName& Name, int32_t Value, int32_t Tag);
  // Assigns or adds the record; returns its tag.
  int32_t SetVariant(const InternedName& Name, const TaggedVariant& Record);

  // Removes Name; true when it was there (its owned data freed).
  bool Remove(const InternedName& Name);

  int32_t GetCount() const { return Records.GetCount(); }
  int32_t GetBucketCount() const { return Records.GetBucketCount(); }
  void EmptyVariantElem48(int32_t Slack = 0) { Records.Empty(Slack); }
  void CopyAssign(const TaggedNameVariantMap& Source) { *this = Source; }

  auto begin() { return Records.begin(); }
  auto begin() const { return Records.begin(); }
  auto end() const { return Records.end(); }

 private:
  HashMap<InternedName, TaggedVariant> Records;
};

// The name whose positive int32 value GetPositiveIntSettingOr15000 reads.
extern const char16_t* const PositiveIntSettingName;

// The value of PositiveIntSettingName when it is present, of kind Int32 and
// above 0; otherwise 15000.
int32_t GetPositiveIntSettingOr15000(const TaggedNameVariantMap& Map);

// True when a setting of that name was there; the setting is removed (its
// owned data freed).
bool HasPositiveCountForName(TaggedNameVariantMap& Map, const InternedName& Name);
