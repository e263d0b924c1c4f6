#include "online/platform/platform_unique_id.h"

#include <cstring>

#include "host/text/text.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_texts.h"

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

PlatformUniqueIdRef CreateUniqueIdFromTextAlways(const String& Text) {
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
  if (!Id.GetBytes() || Id.GetSize() != int32_t(sizeof(uint64_t))) return false;
  uint64_t Value = 0;
  std::memcpy(&Value, Id.GetBytes(), sizeof(Value));
  Out = PlatformUniqueId(Value);
  return true;
}
