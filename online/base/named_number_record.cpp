/*
 * Reads the tagged value a name holds, checks its kind, then rewrites it in place or stores a
 * fresh one. Each subtraction negates its number and goes through the matching add, so the kind
 * check is written once.
 */
#include "online/base/named_number_record.h"

namespace {

// Signed overflow is undefined, so the sum is taken unsigned: 2147483647 + 1 gives -2147483648.
int32_t WrappingAdd(int32_t A, int32_t B) { return int32_t(uint32_t(A) + uint32_t(B)); }
// The lowest value negates to itself, which still subtracts correctly under wrapping: 0 minus
// -2147483648 gives -2147483648.
int32_t WrappingNegate(int32_t A) { return int32_t(0u - uint32_t(A)); }

}  // namespace

void NamedNumberRecord::SetFloat(const InternedName& Name, float Value) {
  VariantValue* Found = Numbers.Find(Name);
  if (Found && Found->GetKind() != VariantKind::Float) return;
  if (Found) {
    Found->SetFloat(Value);
    return;
  }
  VariantValue Number;
  Number.SetFloat(Value);
  Numbers.Add(Name, std::move(Number));
}

void NamedNumberRecord::SetInt32(const InternedName& Name, int32_t Value) { Numbers.SetInt32(Name, Value); }

void NamedNumberRecord::AddFloat(const InternedName& Name, float Value) {
  VariantValue* Found = Numbers.Find(Name);
  if (Found && Found->GetKind() == VariantKind::Float) {
    float Current = 0.0f;
    Found->GetFloat(Current);
    Found->SetFloat(Current + Value);
    return;
  }
  VariantValue Number;
  Number.SetFloat(Value);
  Numbers.Add(Name, std::move(Number));
}

void NamedNumberRecord::AddInt32(const InternedName& Name, int32_t Value) {
  VariantValue* Found = Numbers.Find(Name);
  if (Found && Found->GetKind() == VariantKind::Int32) {
    int32_t Current = 0;
    Found->GetInt32(Current);
    Found->SetInt32(WrappingAdd(Current, Value));
    return;
  }
  Numbers.SetInt32(Name, Value);
}

void NamedNumberRecord::SubtractFloat(const InternedName& Name, float Value) { AddFloat(Name, -Value); }

void NamedNumberRecord::SubtractInt32(const InternedName& Name, int32_t Value) {
  AddInt32(Name, WrappingNegate(Value));
}
