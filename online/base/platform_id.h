#pragma once
// The platform's 64-bit user and group id. Bit fields of Value: 0..31 the
// account number, 32..51 the instance, 52..55 the kind, 56..63 the realm
// (a signed byte). The base layer holds it because the session records it
// shares with the online actions name their owner by it.
#include <cstdint>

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
static_assert(sizeof(PlatformUniqueId) == sizeof(uint64_t));

// High 32 bits times 23 plus the low 32 bits.
inline uint32_t GetKeyHash(const PlatformUniqueId& Id) {
  return uint32_t(Id.GetValue() >> 32) * 23u + uint32_t(Id.GetValue());
}
