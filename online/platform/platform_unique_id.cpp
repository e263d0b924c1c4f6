/*
 * Wraps a 64-bit platform id in the object the online layers pass around, and converts between
 * that object, decimal text and raw bytes. The text factories accept whatever number the decimal
 * conversion yields, zero included, while the byte factory also checks size and validity. Debug
 * text starts from ToString, which is shortened first and then labelled by the id's kind.
 */
#include "online/platform/platform_unique_id.h"

#include <cstring>

#include "host/text/text.h"
#include "online/base/online_services_module.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_texts.h"
#include "online/platform/sdk_interfaces.h"

namespace {

constexpr int32_t ShownDigits = 5;
constexpr const char16_t* ShownJoiner = u"...";
constexpr const char16_t* ShortIdText = u"(short id)";
constexpr const char16_t* LobbyIdPrefix = u"Lobby";
constexpr const char16_t* UnknownUserName = u"(unknown name)";

// The number as a log may show it: whole for the service's own ids, else
// its ends only.
String ShownIdText(const String& Whole, bool ShowWhole) {
  if (ShowWhole) return Whole;
  const int32_t Length = Whole.GetLength();
  // The two ends would reveal a number of ten digits or fewer completely, so it is withheld;
  // 12345678901 has eleven and becomes 12345...78901, hiding the 6.
  if (Length <= 2 * ShownDigits) return String(ShortIdText);
  String Out(Whole.GetText(), ShownDigits);
  Out.Append(String(ShownJoiner));
  Out.Append(String(Whole.GetText() + Length - ShownDigits, ShownDigits));
  return Out;
}

String Prefixed(const String& Prefix, const String& Shown) {
  String Out(Prefix);
  Out.Append(Shown);
  return Out;
}

}  // namespace

InternedName PlatformUniqueIdObject::GetServiceName() const {
  static const InternedName Name(PlatformServiceName);
  return Name;
}

bool PlatformUniqueIdObject::IsSameId(const OnlineUniqueIdBase& Other) const {
  const auto* Platform = dynamic_cast<const PlatformUniqueIdObject*>(&Other);
  // An id of this kind read from elsewhere (a link's wire form) names the
  // same user when its bytes are these: equality holds both ways round.
  return Platform ? Platform->Id == Id : EqualBytes(Other);
}

String PlatformUniqueIdObject::ToString() const {
  String Text;
  return FormatString(Text, u"%llu", static_cast<unsigned long long>(Id.GetValue()));
}

String PlatformUniqueIdObject::ToDebugText() const {
  const String Shown = ShownIdText(ToString(), ForwardToOnlineServiceSlot38(*this));
  const uint64_t Value = Id.GetValue();
  // The kind tests run before the validity test, so a kind-8 id with bit 50 set gets its label
  // whether or not it is valid; without that bit it goes on to the tests below.
  if (Id.GetKind() == 8 && (Value >> 50 & 1) != 0) return Prefixed(String(LobbyIdPrefix), Shown);
  if (Id.GetKind() == 4) return Prefixed(PlatformShortText2, Shown);
  if (!Id.IsValid()) return Prefixed(PlatformShortText1, Shown);
  String Name(UnknownUserName);
  if (auto* Social = GetSdkInterface<SdkSocialInterface>(SdkContext2)) {
    const char* Known = Social->GetNameOf(Value);
    // A null or an empty name keeps the placeholder.
    if (Known && *Known) Name = SdkTextToString(Known);
  }
  String Text;
  return FormatString(Text, u"%s [%s]", Name, Shown);
}

PlatformUniqueIdRef CreateUniqueIdFromTextAlways(const String& Text) {
  // Validity is not tested here: "12ab" makes id 12 and "ab" makes id 0, so a caller that needs a
  // usable id must ask IsValid.
  return MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(uint64_t(DecimalTextToInt64(Text.GetText()))));
}

PlatformUniqueIdRef CreateUniqueIdFromText(const String& Text) {
  if (Text.GetLength() < 1) return PlatformUniqueIdRef();
  return CreateUniqueIdFromTextAlways(Text);
}

PlatformUniqueIdRef CreateUniqueIdFromBytes(const uint8_t* Bytes, int32_t Size) {
  if (!Bytes || Size != int32_t(sizeof(uint64_t))) return PlatformUniqueIdRef();
  uint64_t Value = 0;
  std::memcpy(&Value, Bytes, sizeof(Value));
  const PlatformUniqueId Id(Value);
  if (!Id.IsValid()) return PlatformUniqueIdRef();
  return MakeShared<const PlatformUniqueIdObject>(Id);
}

bool ReadPlatformIdValue(const OnlineUniqueIdBase& Id, PlatformUniqueId& Out) {
  // True means just that eight bytes were read; unlike the byte factory, this does not test
  // validity.
  if (!Id.GetBytes() || Id.GetSize() != int32_t(sizeof(uint64_t))) return false;
  uint64_t Value = 0;
  std::memcpy(&Value, Id.GetBytes(), sizeof(Value));
  Out = PlatformUniqueId(Value);
  return true;
}
