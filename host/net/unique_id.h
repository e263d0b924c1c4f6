#pragma once
// The online user id: a polymorphic id object held through a SharedRef with
// plain counts. The host keeps it so that players and connections can carry
// one; the online services make the concrete ids.
#include <cstdint>

#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/names.h"

// The identity a service checks ids against (an id object's service name).
class OnlineUniqueIdBase {
 public:
  virtual ~OnlineUniqueIdBase() = default;
  // The name of the service the id belongs to.
  virtual InternedName GetServiceName() const = 0;
  virtual bool IsValid() const = 0;
  // Whether Other names the same user (an id class that carries a value
  // compares it; the base knows only identity).
  virtual bool IsSameId(const OnlineUniqueIdBase& Other) const { return this == &Other; }
  // The id's kind (by default its service's name), its bytes and their
  // count (none by default), and its text.
  virtual InternedName GetTypeName() const { return GetServiceName(); }
  virtual const uint8_t* GetBytes() const { return nullptr; }
  virtual int32_t GetSize() const { return 0; }
  virtual String ToString() const { return String(); }

  // Equal byte forms: the same kind, the same count and the same bytes (a
  // count mismatch is unequal without comparing bytes).
  bool EqualBytes(const OnlineUniqueIdBase& Other) const;
};
using OnlineUniqueIdRef = SharedRef<const OnlineUniqueIdBase>;

// Two id references are equal when both are invalid (empty, or an id that
// says it is not valid), or both valid and A's id names B's user.
bool UniqueIdRefEquals(const OnlineUniqueIdRef& A, const OnlineUniqueIdRef& B);
