#pragma once
// Value records built of shared references (core/containers/shared_ref.h).
//
// OptionalSharedRef<T, Mode>: {SharedRef, set byte}, a shared reference that
// may be absent. Reset clears the set byte, then releases the reference; the
// destructor resets. An array of them (or of records that hold one), e.g.
// DynArray<OptionalSharedRef<T>>, is destroyed by the DynArray destructor:
// each element whose byte is set has it cleared and its reference released,
// then the block is freed, whatever the element size (for 48-byte records this is
// DynArray::DestroyOptionalSharedRefs48).
//
// CountedReferenceRecord<T>: a value record of plain references copied,
// moved and destroyed as one unit. What its fields mean is up to its users;
// the names here only say what kind each one is.
#include "core/containers/array_storage.h"
#include "core/containers/shared_ref.h"

#include <cstdint>
#include <optional>
#include <utility>

template <typename T, RefMode Mode = RefMode::ThreadSafe>
class OptionalSharedRef {
 public:
  using RefType = SharedRef<T, Mode>;

  OptionalSharedRef() = default;
  // Set, holding Value (which may be an empty reference).
  explicit OptionalSharedRef(RefType Value) : Value(std::move(Value)), IsSetByte(1) {}
  // A copy raises the strong count of a set reference.
  OptionalSharedRef(const OptionalSharedRef&) = default;
  OptionalSharedRef& operator=(const OptionalSharedRef&) = default;
  // A move takes the reference; the source is left unset.
  OptionalSharedRef(OptionalSharedRef&& Other) noexcept
      : Value(std::move(Other.Value)), IsSetByte(Other.IsSetByte) {
    Other.IsSetByte = 0;
  }
  OptionalSharedRef& operator=(OptionalSharedRef&& Other) noexcept {
    if (this != &Other) {
      Value = std::move(Other.Value);  // releases the reference it replaces
      IsSetByte = Other.IsSetByte;
      Other.IsSetByte = 0;
    }
    return *this;
  }
  ~OptionalSharedRef() { Reset(); }

  // When set: clears the set byte, then releases the reference.
  void Reset() {
    if (!IsSetByte) return;
    IsSetByte = 0;
    Value.Release();
  }
  bool IsSet() const { return IsSetByte != 0; }
  // The reference (empty while unset).
  const RefType& Get() const { return Value; }

 private:
  // Unset implies Value is empty, so releasing it then is a no-op.
  RefType Value;
  uint8_t IsSetByte = 0;
};

template <typename T, RefMode Mode>
struct IsTriviallyRelocatable<OptionalSharedRef<T, Mode>> : std::true_type {};

// Fields in the order of the record, all plain references to T. Every
// operation is memberwise, and the C++ member rules already give the order
// the record's operations need, so none is written out:
// - CopyConstruct is the copy constructor: each SharedRef copy raises its
//   StrongCount, each WeakRef copy its WeakCount, and std::optional copies
//   its value only when set.
// - MoveAssign is the move assignment: each reference is taken from the
//   source (left empty) and the one it replaces is released. Assigning a
//   record to itself does nothing: a reference moved into itself keeps its
//   object and its counts (it is taken aside and swapped back), and the
//   other members are unchanged by a self-assignment.
// - Destroy is the destructor: members are destroyed in reverse order of
//   declaration and array elements from last to first, so LastStrong[1] and
//   LastStrong[0] are released first, then Weak[5] down to Weak[0], then
//   OptionalValue is cleared, then FirstStrong is released.
template <typename T>
struct CountedReferenceRecord {
  using StrongType = SharedRef<T, RefMode::Plain>;
  using WeakType = WeakRef<T, RefMode::Plain>;

  uint8_t LeadByte = 0;
  StrongType FirstStrong;
  std::optional<uint64_t> OptionalValue;  // the 8-byte value, then its set byte
  WeakType Weak[6];
  uint64_t Value = 0;
  StrongType LastStrong[2];
  uint8_t Bytes[4] = {};
  uint8_t Flag0 : 1 = 0;
  uint8_t Flag1 : 1 = 0;
  uint8_t Flag2 : 1 = 0;
  uint8_t Flag3 : 1 = 0;
  uint8_t Flag4 : 1 = 0;
  uint8_t Flag5 : 1 = 0;
  uint8_t Flag6 : 1 = 0;
  uint8_t Flag7 : 1 = 0;
};

template <typename T>
struct IsTriviallyRelocatable<CountedReferenceRecord<T>> : std::true_type {};

static_assert(sizeof(CountedReferenceRecord<int>) == 184);
