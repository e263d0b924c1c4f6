#pragma once
// The platform's 64-bit user and group id. Bit fields of Value: 0..31 the
// account number, 32..51 the instance, 52..55 the kind, 56..63 the realm
// (a signed byte).
#include <cstdint>

#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "online/base/online_service_base.h"

class PlatformUniqueId {
 public:
  PlatformUniqueId() = default;
  explicit PlatformUniqueId(uint64_t Value) : Value(Value) {}

  uint64_t GetValue() const { return Value; }
  uint32_t GetAccount() const { return uint32_t(Value); }
  uint32_t GetInstance() const { return uint32_t(Value >> 32) & 0xFFFFF; }
  uint32_t GetKind() const { return uint32_t(Value >> 52) & 0xF; }
  int32_t GetRealm() const { return int8_t(uint8_t(Value >> 56)); }

  // Not 0, kind 1 to 10, realm 1 to 4; kind 1 needs instance 1 and an
  // account, kind 7 instance 0 and an account, kind 3 an account.
  bool IsValid() const;

  friend bool operator==(const PlatformUniqueId& A, const PlatformUniqueId& B) { return A.Value == B.Value; }

 private:
  uint64_t Value = 0;
};

// High 32 bits times 23 plus the low 32 bits.
inline uint32_t GetKeyHash(const PlatformUniqueId& Id) {
  return uint32_t(Id.GetValue() >> 32) * 23u + uint32_t(Id.GetValue());
}

// ---- The polymorphic id object

// A platform user id as the online layers see ids: it belongs to the
// platform service, is valid by PlatformUniqueId's rule, names the same user
// as another platform id object with the same value, and reads as its
// 8 bytes (in memory order) or its decimal text.
class PlatformUniqueIdObject final : public OnlineUniqueIdBase {
 public:
  PlatformUniqueIdObject() = default;
  explicit PlatformUniqueIdObject(PlatformUniqueId Id) : Id(Id) {}

  InternedName GetServiceName() const override;
  bool IsValid() const override { return Id.IsValid(); }
  bool IsSameId(const OnlineUniqueIdBase& Other) const override;
  const uint8_t* GetBytes() const override { return reinterpret_cast<const uint8_t*>(&Id); }
  int32_t GetSize() const override { return int32_t(sizeof(Id)); }
  String ToString() const override;

  PlatformUniqueId GetId() const { return Id; }

 private:
  PlatformUniqueId Id;  // standard layout: its bytes are the value's
};
static_assert(sizeof(PlatformUniqueId) == sizeof(uint64_t));
using PlatformUniqueIdRef = SharedRef<const PlatformUniqueIdObject>;

// The identity factories. From text: an empty reference for an empty text,
// else the id the text reads as (the run-time's decimal conversion: leading
// blanks and a sign, digits up to the first other character, saturating; a
// text that is no number reads 0). The Always form makes an id for any
// text, an empty one reading 0. From bytes: an id only for 8 bytes (in
// memory order) that make a valid id, else an empty reference.
PlatformUniqueIdRef CreateUniqueIdFromText(const String& Text);
PlatformUniqueIdRef CreateUniqueIdFromTextAlways(const String& Text);
PlatformUniqueIdRef CreateUniqueIdFromBytes(const uint8_t* Bytes, int32_t Size);
