#include "online/base/json_value.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "host/text_parsing.h"
#include "online/base/number_casts.h"

namespace {

const JsonValueList EmptyValueList{};
const JsonObjectRef NullObjectRef;

bool IsEmptyText(const String& Text) { return Text.IsEmpty() || Text[0] == 0; }

// The zero check of integer conversions: does a text whose conversion gave
// 0 really mean zero? (Its first significant unit must be the digit 0.)
bool IntegerTextMeansZero(const char16_t* Text) {
  while (*Text == u'+' || *Text == u'-' || IsWideBlank(*Text)) ++Text;
  if (*Text == 0) return false;
  bool Accepted = false;
  for (; *Text; ++Text) {
    if (IsWideBlank(*Text) || *Text == u'.') return Accepted;
    if (!Accepted && *Text != u'0') return false;
    Accepted = true;
  }
  return Accepted;
}

// The same for reals: points before the first digit are skipped.
bool RealTextMeansZero(const char16_t* Text) {
  while (*Text == u'+' || *Text == u'-' || IsWideBlank(*Text)) ++Text;
  if (*Text == 0) return false;
  bool Accepted = false;
  for (; *Text && !IsWideBlank(*Text); ++Text) {
    if (Accepted) continue;
    if (*Text == u'.') continue;
    if (*Text != u'0') return false;
    Accepted = true;
  }
  return Accepted;
}

template <typename T>
bool StringToInteger(const String& Text, T& Out) {
  if (IsEmptyText(Text)) {
    Out = 0;
    return false;
  }
  const char16_t* Units = Text.GetText();
  if constexpr (sizeof(T) <= 4 && std::is_signed_v<T>) {
    Out = T(WideToInt32(Units));  // the low bits
  } else if constexpr (sizeof(T) <= 2) {
    Out = T(WideToInt32(Units));
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    Out = T(WideToInt64(Units));
  } else if constexpr (std::is_same_v<T, int64_t>) {
    Out = WideToInt64(Units);
  } else {
    Out = WideToUInt64(Units, 0);
  }
  if (Out != 0) return true;
  return IntegerTextMeansZero(Units);
}

template <typename T>
bool StringToReal(const String& Text, T& Out) {
  if (IsEmptyText(Text)) {
    Out = 0;
    return false;
  }
  const double Value = WideToDouble(Text.GetText());
  if constexpr (std::is_same_v<T, float>) {
    Out = NarrowToFloat(Value);
  } else {
    Out = Value;
  }
  if (Out != 0 || !std::isfinite(double(Out))) return true;
  return RealTextMeansZero(Text.GetText());
}

template <typename T>
bool NumberFromReal(const JsonValue& Value, T& Out) {
  double Real;
  if (!Value.TryGetNumber(Real)) return false;
  if constexpr (std::is_same_v<T, float>) {
    Out = NarrowToFloat(Real);
    return true;
  } else {
    return TruncateToInteger(Real, Out);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// JsonValue: the base answers what follows from its real value, if any.

bool JsonValue::TryGetString(String&) const { return false; }
bool JsonValue::TryGetBool(bool&) const { return false; }
bool JsonValue::TryGetNumber(double&) const { return false; }
bool JsonValue::TryGetNumber(float& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetNumber(int8_t& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetNumber(uint8_t& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetNumber(int16_t& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetNumber(uint16_t& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetNumber(int32_t& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetNumber(uint32_t& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetNumber(int64_t& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetNumber(uint64_t& Out) const { return NumberFromReal(*this, Out); }
bool JsonValue::TryGetArray(const JsonValueList*&) const { return false; }
bool JsonValue::TryGetObject(const JsonObjectRef*&) const { return false; }

double JsonValue::AsNumber() const {
  double Out = 0.0;
  return TryGetNumber(Out) ? Out : 0.0;
}

String JsonValue::AsString() const {
  String Out;
  TryGetString(Out);
  return Out;
}

bool JsonValue::AsBool() const {
  bool Out = false;
  TryGetBool(Out);
  return Out;
}

const JsonValueList& JsonValue::AsArray() const {
  const JsonValueList* Out = nullptr;
  return TryGetArray(Out) && Out ? *Out : EmptyValueList;
}

const JsonObjectRef& JsonValue::AsObject() const {
  const JsonObjectRef* Out = nullptr;
  return TryGetObject(Out) && Out ? *Out : NullObjectRef;
}

// ---------------------------------------------------------------------------
// The value classes.

bool JsonValueString::TryGetString(String& Out) const {
  Out = Text;
  return true;
}
bool JsonValueString::TryGetBool(bool& Out) const {
  Out = TextToBool(Text.GetText());
  return true;
}
bool JsonValueString::TryGetNumber(double& Out) const { return StringToReal(Text, Out); }
bool JsonValueString::TryGetNumber(float& Out) const { return StringToReal(Text, Out); }
bool JsonValueString::TryGetNumber(int8_t& Out) const { return StringToInteger(Text, Out); }
bool JsonValueString::TryGetNumber(uint8_t& Out) const { return StringToInteger(Text, Out); }
bool JsonValueString::TryGetNumber(int16_t& Out) const { return StringToInteger(Text, Out); }
bool JsonValueString::TryGetNumber(uint16_t& Out) const { return StringToInteger(Text, Out); }
bool JsonValueString::TryGetNumber(int32_t& Out) const { return StringToInteger(Text, Out); }
bool JsonValueString::TryGetNumber(uint32_t& Out) const { return StringToInteger(Text, Out); }
bool JsonValueString::TryGetNumber(int64_t& Out) const { return StringToInteger(Text, Out); }
bool JsonValueString::TryGetNumber(uint64_t& Out) const { return StringToInteger(Text, Out); }

bool JsonValueNumber::TryGetString(String& Out) const {
  Out = DoubleToText(Value);
  return true;
}
bool JsonValueNumber::TryGetBool(bool& Out) const {
  Out = Value != 0.0 && !std::isnan(Value);
  return true;
}
bool JsonValueNumber::TryGetNumber(double& Out) const {
  Out = Value;
  return true;
}

bool JsonValueNumberText::TryGetString(String& Out) const {
  Out = Text;
  return true;
}
bool JsonValueNumberText::TryGetNumber(double& Out) const {
  if (!IsNumericText(Text.GetText())) return false;
  Out = WideToDouble(Text.GetText());
  return true;
}
bool JsonValueNumberText::TryGetNumber(int32_t& Out) const {
  Out = WideToInt32(Text.GetText());
  return true;
}
bool JsonValueNumberText::TryGetNumber(uint32_t& Out) const {
  Out = uint32_t(WideToInt64(Text.GetText()));
  return true;
}
bool JsonValueNumberText::TryGetNumber(int64_t& Out) const {
  Out = WideToInt64(Text.GetText());
  return true;
}
bool JsonValueNumberText::TryGetNumber(uint64_t& Out) const {
  Out = WideToUInt64(Text.GetText(), 0);
  return true;
}

bool JsonValueBoolean::TryGetString(String& Out) const {
  Out = Value ? u"true" : u"false";
  return true;
}
bool JsonValueBoolean::TryGetBool(bool& Out) const {
  Out = Value;
  return true;
}
bool JsonValueBoolean::TryGetNumber(double& Out) const {
  Out = Value ? 1.0 : 0.0;
  return true;
}

bool JsonValueArray::TryGetArray(const JsonValueList*& Out) const {
  Out = &Values;
  return true;
}

JsonValueObject::JsonValueObject(JsonObjectRef Held)
    : JsonValue(JsonValueType::Object, JsonStorage::Object), Object(std::move(Held)) {
  if (!Object) Object = MakeSharedJsonObject();
}

bool JsonValueObject::TryGetObject(const JsonObjectRef*& Out) const {
  Out = &Object;
  return true;
}

// ---------------------------------------------------------------------------
// JsonObject

uint32_t JsonMemberKeyFuncs::HashKey(const String& Key) {
  const unsigned char* Bytes = reinterpret_cast<const unsigned char*>(Key.GetText());
  size_t Count = size_t(Key.GetLength()) * sizeof(char16_t);
  uint64_t Hash = 0x9E3779B97F4A7C15ull ^ Count;
  while (Count >= 8) {
    uint64_t Word;
    std::memcpy(&Word, Bytes, 8);
    Hash = (Hash ^ Word) * 0xFF51AFD7ED558CCDull;
    Hash ^= Hash >> 32;
    Bytes += 8;
    Count -= 8;
  }
  uint64_t Tail = 0;
  std::memcpy(&Tail, Bytes, Count);
  Hash = (Hash ^ Tail) * 0xC4CEB9FE1A85EC53ull;
  Hash ^= Hash >> 29;
  return uint32_t(Hash);
}

void JsonObject::SetField(const String& Name, JsonValueRef Value) { Members.Add(Name, std::move(Value)); }

void JsonObject::SetField(String&& Name, JsonValueRef Value) { Members.Add(std::move(Name), std::move(Value)); }

const JsonValueRef* JsonObject::FindField(const String& Name) const { return Members.Find(Name); }

const JsonValueRef* JsonObject::FindField(const char16_t* Name) const {
  if (Members.IsEmpty()) return nullptr;
  return Members.Find(String(Name));
}

const JsonValue* JsonObject::GetTypedField(const char16_t* Name, JsonValueType Type) const {
  const JsonValueRef* Field = FindField(Name);
  if (!Field || !Field->IsValid() || (*Field)->GetType() != Type) return nullptr;
  return Field->Get();
}

bool JsonObject::RemoveField(const char16_t* Name) { return Members.Remove(String(Name)) > 0; }

bool JsonObject::TryGetInt32Field(const char16_t* Name, int32_t& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::Number);
  return Field && Field->TryGetNumber(Out);
}

bool JsonObject::TryGetUInt32Field(const char16_t* Name, uint32_t& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::Number);
  return Field && Field->TryGetNumber(Out);
}

bool JsonObject::TryGetInt64Field(const char16_t* Name, int64_t& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::Number);
  return Field && Field->TryGetNumber(Out);
}

bool JsonObject::TryGetNumberField(const char16_t* Name, double& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::Number);
  return Field && Field->TryGetNumber(Out);
}

bool JsonObject::TryGetStringField(const char16_t* Name, String& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::String);
  return Field && Field->TryGetString(Out);
}

bool JsonObject::TryGetBoolField(const char16_t* Name, bool& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::Boolean);
  return Field && Field->TryGetBool(Out);
}

bool JsonObject::TryGetArrayField(const char16_t* Name, const JsonValueList*& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::Array);
  return Field && Field->TryGetArray(Out);
}

bool JsonObject::TryGetObjectField(const char16_t* Name, const JsonObjectRef*& Out) const {
  const JsonValue* Field = GetTypedField(Name, JsonValueType::Object);
  return Field && Field->TryGetObject(Out);
}

double JsonObject::GetNumberField(const char16_t* Name) const {
  double Out = 0.0;
  return TryGetNumberField(Name, Out) ? Out : 0.0;
}

String JsonObject::GetStringField(const char16_t* Name) const {
  String Out;
  TryGetStringField(Name, Out);
  return Out;
}

bool JsonObject::GetBoolField(const char16_t* Name) const {
  bool Out = false;
  return TryGetBoolField(Name, Out) && Out;
}

const JsonValueList& JsonObject::GetArrayField(const char16_t* Name) const {
  const JsonValueList* Out = nullptr;
  return TryGetArrayField(Name, Out) && Out ? *Out : EmptyValueList;
}

const JsonObjectRef& JsonObject::GetObjectField(const char16_t* Name) const {
  const JsonObjectRef* Out = nullptr;
  return TryGetObjectField(Name, Out) && Out ? *Out : NullObjectRef;
}

void JsonObject::GetKeys(DynArray<String>& Out) const {
  Out.Empty(Members.GetCount());
  for (const auto& Pair : Members) Out.Add(Pair.Key);
}

void JsonObject::GetValues(JsonValueList& Out) const {
  Out.Empty(Members.GetCount());
  for (const auto& Pair : Members) Out.Add(Pair.Value);
}

// ---------------------------------------------------------------------------
// Making values.

JsonObjectRef MakeSharedJsonObject() { return MakeSharedInOneBlock<JsonObject, RefMode::Plain>(); }

JsonValueRef MakeSharedJsonNull() { return MakeSharedInOneBlock<JsonValueNull, RefMode::Plain>(); }

JsonValueRef MakeJsonString(const String& Text) { return MakeSharedInOneBlock<JsonValueString, RefMode::Plain>(Text); }

JsonValueRef MakeJsonNumber(double Value) { return MakeSharedInOneBlock<JsonValueNumber, RefMode::Plain>(Value); }

JsonValueRef MakeJsonNumberText(const String& Text) {
  return MakeSharedInOneBlock<JsonValueNumberText, RefMode::Plain>(Text);
}

JsonValueRef MakeJsonBoolean(bool Value) { return MakeSharedInOneBlock<JsonValueBoolean, RefMode::Plain>(Value); }

JsonValueRef MakeJsonArray(JsonValueList Values) {
  return MakeSharedInOneBlock<JsonValueArray, RefMode::Plain>(std::move(Values));
}

JsonValueRef MakeJsonObjectValue(JsonObjectRef Object) {
  return MakeSharedInOneBlock<JsonValueObject, RefMode::Plain>(std::move(Object));
}

void CopyAssignSharedRefArray(JsonValueList& Destination, const JsonValueList& Source) {
  if (&Destination == &Source) return;
  Destination = Source;
}

bool JsonValuesEqual(const JsonValue* A, const JsonValue* B) {
  DynArray<std::pair<const JsonValue*, const JsonValue*>> Pending;
  Pending.Emplace(A, B);
  while (!Pending.IsEmpty()) {
    const auto [Left, Right] = Pending.Pop(false);
    if (!Left || !Right) {
      if (Left != Right) return false;
      continue;
    }
    if (Left->GetType() != Right->GetType()) return false;
    switch (Left->GetType()) {
      case JsonValueType::None:
      case JsonValueType::Null:
        break;
      case JsonValueType::String:
        if (!(Left->AsString() == Right->AsString())) return false;
        break;
      case JsonValueType::Number: {
        const double L = Left->AsNumber();
        const double R = Right->AsNumber();
        if (!(L == R || (std::isnan(L) && std::isnan(R)))) return false;
        break;
      }
      case JsonValueType::Boolean:
        if (Left->AsBool() != Right->AsBool()) return false;
        break;
      case JsonValueType::Array: {
        const JsonValueList& L = Left->AsArray();
        const JsonValueList& R = Right->AsArray();
        if (L.GetCount() != R.GetCount()) return false;
        for (int32_t i = 0; i < L.GetCount(); ++i) Pending.Emplace(L[i].Get(), R[i].Get());
        break;
      }
      case JsonValueType::Object: {
        const JsonObject* L = Left->AsObject().Get();
        const JsonObject* R = Right->AsObject().Get();
        if (!L || !R) {
          if (L != R) return false;
          break;
        }
        if (L->GetCount() != R->GetCount()) return false;
        for (const auto& Pair : L->GetMembers()) {
          const JsonValueRef* Other = R->FindField(Pair.Key);
          if (!Other) return false;
          Pending.Emplace(Pair.Value.Get(), Other->Get());
        }
        break;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Text forms.

int32_t FormatFiniteDouble(double Value, char16_t* Out) {
  char Buffer[32];
  std::to_chars_result Result;
  if (Value == std::trunc(Value) && std::fabs(Value) < 1e15 && !(Value == 0.0 && std::signbit(Value))) {
    Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), int64_t(Value));
  } else {
    Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
  }
  const int32_t Count = int32_t(Result.ptr - Buffer);
  for (int32_t i = 0; i < Count; ++i) Out[i] = char16_t(uint8_t(Buffer[i]));
  return Count;
}

String DoubleToText(double Value) {
  if (std::isnan(Value)) return String(u"nan");
  if (std::isinf(Value)) return String(Value < 0 ? u"-inf" : u"inf");
  char16_t Units[32];
  return String(Units, FormatFiniteDouble(Value, Units));
}

String ValueToText64(int64_t Value) {
  char Buffer[24];
  const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
  char16_t Wide[24];
  const int32_t Count = int32_t(Result.ptr - Buffer);
  for (int32_t i = 0; i < Count; ++i) Wide[i] = char16_t(Buffer[i]);
  return String(Wide, Count);
}

int64_t TextToValue64(const String& Text) { return WideToInt64(Text.GetText()); }
