#include "online/platform/platform_unique_id.h"

#include <cstring>

#include "host/text/text.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_texts.h"

bool PlatformUniqueId::IsValid() const {
  if (Value == 0) return false;
  const uint32_t Kind = GetKind();
  const int32_t Realm = GetRealm();
  if (Kind < 1 || Kind > 10 || Realm < 1 || Realm > 4) return false;
  if (Kind == 1) return GetInstance() == 1 && GetAccount() != 0;
  if (Kind == 7) return GetInstance() == 0 && GetAccount() != 0;
  if (Kind == 3) return GetAccount() != 0;
  return true;
}

InternedName PlatformUniqueIdObject::GetServiceName() const {
  static const InternedName Name(PlatformServiceName);
  return Name;
}

bool PlatformUniqueIdObject::IsSameId(const OnlineUniqueIdBase& Other) const {
  const auto* Platform = dynamic_cast<const PlatformUniqueIdObject*>(&Other);
  return Platform && Platform->Id == Id;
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
