/*
 * Converts between text and the typed values the platform layer works with: decimal numbers, peer
 * addresses, typed keys, session kinds and UTF-8 strings. Parsing of addresses rests on the two
 * decimal readers, which clamp instead of overflowing and yield 0 when there are no digits, so the
 * address parser treats 0 as "no number". Typed keys carry their value's type as a letter after
 * the last underscore. The functions share no mutable state beyond the process-wide name table
 * that typed-key parsing looks names up in.
 */
#include "online/platform/platform_texts.h"

#include <limits>

#include "host/text/text.h"

const char16_t* const PlatformAddressScheme = u"p2pid:";
// The order is significant: ParseSessionKindText returns the position plus one.
const char16_t* const SessionKindTexts[3] = {u"Direct", u"P2P", u"DirectAndPeer"};

namespace {

constexpr const char16_t* AddressSeparator = u":";
constexpr const char16_t* ZeroChannelText = u"0";

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool IsBlank(char16_t Unit) { return Unit == u' ' || (Unit >= u'\t' && Unit <= u'\r'); }

}  // namespace

int64_t DecimalTextToInt64(const char16_t* Text) {
  if (!Text) return 0;
  while (IsBlank(*Text)) ++Text;
  bool Negative = false;
  if (*Text == u'+' || *Text == u'-') Negative = *Text++ == u'-';
  // Accumulate as a negative number so the most negative value fits.
  int64_t Value = 0;
  constexpr int64_t Lowest = std::numeric_limits<int64_t>::min();
  for (; *Text >= u'0' && *Text <= u'9'; ++Text) {
    const int64_t Digit = *Text - u'0';
    // Tests before multiplying, since signed overflow is undefined. With -922337203685477580 so
    // far, a digit 8 lands exactly on the lowest value, while a 9 clamps.
    if (Value < (Lowest + Digit) / 10) {
      Value = Lowest;
      while (*Text >= u'0' && *Text <= u'9') ++Text;
      break;
    }
    Value = Value * 10 - Digit;
  }
  if (Negative) return Value;
  // The lowest value has no positive counterpart, so negating it would overflow; it becomes the
  // maximum instead.
  return Value == Lowest ? std::numeric_limits<int64_t>::max() : -Value;
}

int32_t DecimalTextToInt32(const char16_t* Text) {
  const int64_t Wide = DecimalTextToInt64(Text);
  if (Wide > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (Wide < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(Wide);
}

bool SplitStringAtText(const String& Source, const String& Separator, String* Left, String* Right, SearchCase Case,
                       SearchDirection Direction) {
  return Source.Split(Separator, Left, Right, Case, Direction);
}

// The scheme goes first because its own colon would otherwise count as the separator.
// "p2pid:123:7" becomes "123:7", then id 123 and channel 7; "p2pid:123" gives channel 0. A false
// result may still have changed Address.
bool ParsePlatformAddressText(PlatformAddress& Address, const char16_t* Text) {
  String Rest(Text ? Text : u"");
  const String Scheme(PlatformAddressScheme);
  if (Rest.StartsWith(Scheme, SearchCase::IgnoreCase)) Rest = String(Rest.GetText() + Scheme.GetLength());
  String IdText, ChannelText;
  bool Parsed = false;
  if (SplitStringAtText(Rest, String(AddressSeparator), &IdText, &ChannelText, SearchCase::CaseSensitive,
                        SearchDirection::FromEnd)) {
    const int64_t Id = DecimalTextToInt64(IdText.GetText());
    if (Id != 0) {
      Address.Id = PlatformUniqueId(uint64_t(Id));
      const int32_t Channel = DecimalTextToInt32(ChannelText.GetText());
      // A channel of 0 counts only when written exactly "0"; otherwise it means the text held no
      // usable number.
      if (Channel != 0 || ChannelText == ZeroChannelText) {
        Address.Channel = Channel;
        Parsed = true;
      }
    }
  } else {
    const int64_t Id = DecimalTextToInt64(Rest.GetText());
    if (Id != 0) {
      Address.Id = PlatformUniqueId(uint64_t(Id));
      Parsed = true;
    }
    Address.Channel = 0;
  }
  return Parsed && Address.Id.IsValid();
}

// Reads the bytes most significant first: {0x01, 0x02} gives 0x0102. An empty array gives id 0,
// and beyond eight bytes the shifts wrap round, mixing bytes together.
void SetPlatformAddressIdFromBytes(PlatformAddress& Address, const DynArray<uint8_t>& Bytes) {
  uint64_t Value = 0;
  const int32_t Count = Bytes.GetCount();
  for (int32_t Index = 0; Index < Count; ++Index) {
    // Byte i of the reversed copy goes to bit 8*i mod 64, OR-ed in.
    const int32_t Reversed = Count - 1 - Index;
    Value |= uint64_t(Bytes[Index]) << ((8 * Reversed) % 64);
  }
  Address.Id = PlatformUniqueId(Value);
}

bool ParseTypedKeyValue(const char16_t* Key, const char* ValueText, InternedName& Name, VariantValue& Value) {
  char16_t Buffer[TypedKeyLimit + 1] = {};
  int32_t Length = 0;
  if (Key)
    while (Length < TypedKeyLimit && Key[Length]) {
      Buffer[Length] = Key[Length];
      ++Length;
    }
  // Searches from the end, so the name may itself contain underscores: "MAP_NAME_s" gives
  // "MAP_NAME" and the letter s. A trailing underscore yields the terminator as letter, which the
  // switch rejects.
  int32_t Underscore = Length - 1;
  while (Underscore >= 0 && Buffer[Underscore] != u'_') --Underscore;
  if (Underscore < 0) return false;
  const char16_t Letter = Buffer[Underscore + 1];
  Buffer[Underscore] = 0;
  // The key comes from a peer: a name this process never made is not added
  // to the process-wide table (which would then grow with every answer).
  InternedName::InitFromWideText(Name, Buffer, NameMode::FindOnly);
  const String Text = SdkTextToString(ValueText);
  // The zero values only fix the kind, which must be set before SetFromText reads the text. An
  // unknown letter returns false with Name already written.
  switch (Letter) {
    case u'b': Value.SetBool(false); break;
    case u'd': Value.SetDouble(0.0); break;
    case u'f': Value.SetFloat(0.0f); break;
    case u'i': Value.SetInt32(0); break;
    case u'l': Value.SetUInt64(0); break;
    case u's':
      Value.SetTextFromString(Text);
      return true;
    default:
      return false;
  }
  Value.SetFromText(Text);
  return true;
}

bool TypedKeyText(const InternedName& Name, const VariantValue& Value, String& Out) {
  const char16_t* Format = nullptr;
  switch (Value.GetKind()) {
    case VariantKind::Int32: Format = u"%s_i"; break;
    case VariantKind::Int64: Format = u"%s_l"; break;
    case VariantKind::Double: Format = u"%s_d"; break;
    case VariantKind::Text: Format = u"%s_s"; break;
    case VariantKind::Float: Format = u"%s_f"; break;
    case VariantKind::Bool: Format = u"%s_b"; break;
    // Kinds without a suffix letter leave Out untouched.
    default: return false;
  }
  FormatString(Out, Format, Name.ToString());
  return true;
}

int32_t ParseSessionKindText(const String& Text) {
  for (int32_t Index = 0; Index < 3; ++Index)
    if (Text == SessionKindTexts[Index]) return Index + 1;
  return 0;
}

String SdkTextToString(const char* Utf8) {
  if (!Utf8 || !*Utf8) return String();
  WideConversionBuffer Wide;
  Wide.ConstructFromUtf8(Utf8);
  return String(Wide.GetData() ? Wide.GetData() : u"");
}

std::string StringToSdkText(const String& Text) {
  const int32_t Length = Text.GetLength();
  int32_t Bytes = 0;
  BoundaryText::MeasureUtf16AsUtf8(Bytes, std::numeric_limits<int32_t>::max(), Text.GetText(), Length);
  std::string Out(size_t(Bytes), '\0');
  BoundaryText::Utf8OutputCursor Cursor{Out.data()};
  int32_t Room = Bytes;
  BoundaryText::ConvertUtf16ToUtf8(Cursor, Room, Text.GetText(), Length);
  // Keeps only the bytes actually written, should the conversion stop short of the measured size.
  Out.resize(size_t(Cursor.Next - Out.data()));
  return Out;
}
