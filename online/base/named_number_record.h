#pragma once
// NamedNumberRecord: named numbers (int32 or float) kept as tagged values,
// with setters and running sums.
//
// SetFloat replaces a float entry and adds a missing one, but leaves an
// entry of another kind as it is; SetInt32 replaces whatever the name holds.
// AddFloat / AddInt32 / SubtractFloat / SubtractInt32 change an entry of the
// same kind by the number and otherwise store the number (negated for the
// subtractions) as a new entry of their kind. Int32 sums wrap around.
#include <cstdint>

#include "host/text/names.h"
#include "online/base/variant_value.h"

class NamedNumberRecord {
 public:
  virtual ~NamedNumberRecord() = default;

  const VariantValue* Find(const InternedName& Name) const { return Numbers.Find(Name); }
  void SetFloat(const InternedName& Name, float Value);
  void SetInt32(const InternedName& Name, int32_t Value);
  void AddFloat(const InternedName& Name, float Value);
  void AddInt32(const InternedName& Name, int32_t Value);
  void SubtractFloat(const InternedName& Name, float Value);
  void SubtractInt32(const InternedName& Name, int32_t Value);

  NameVariantMap& GetNumbers() { return Numbers; }

 private:
  NameVariantMap Numbers;
};
