#pragma once
// The published description of one VM function of a function provider: its
// interned name, typed input and output pins and flags. The script compiler
// type-checks calls against it and decides where a call may run; binders
// and compute-program writers resolve the same name.
//
// Flags: bit 1 (ProviderMember) marks a function whose first input is the
// provider object itself; bit 3 (SupportsCpu) and bit 4 (SupportsGpu) say
// where it may run. Bits 0, 2 and 5 are kept for the compiler and left
// clear by the providers. A constructed signature has bits 3 and 4 set.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "effects/runtime/vm_variable.h"
#include "host/text/names.h"

inline constexpr uint8_t VmSignatureProviderMember = 1u << 1;
inline constexpr uint8_t VmSignatureSupportsCpu = 1u << 3;
inline constexpr uint8_t VmSignatureSupportsGpu = 1u << 4;
inline constexpr uint8_t VmSignatureFlagMask = 0x3f;

// Word is the reserved 8-byte word (0 in every published signature) and
// Specifiers the extra entries; both are copied with the signature.
struct VmFunctionSignature {
  InternedName Name;
  VmVariableArray Inputs;
  VmVariableArray Outputs;
  uint64_t Word = 0;
  uint8_t Flags = VmSignatureSupportsCpu | VmSignatureSupportsGpu;
  HashMap<InternedName, InternedName> Specifiers;

  VmFunctionSignature() = default;
  VmFunctionSignature(const VmFunctionSignature& Source) { CopyConstruct(*this, Source); }
  VmFunctionSignature& operator=(const VmFunctionSignature& Source);
  VmFunctionSignature(VmFunctionSignature&&) noexcept = default;
  VmFunctionSignature& operator=(VmFunctionSignature&&) noexcept = default;
  // The owner's order: the specifiers, then the outputs, then the inputs.
  ~VmFunctionSignature() {
    Specifiers.Empty();
    FreeVmVariableArray(Outputs);
    FreeVmVariableArray(Inputs);
  }

  // Empty name and pins, word 0, bits 3 and 4 set, no specifiers.
  static void Construct(VmFunctionSignature& Signature);
  // Copies the name, both pin arrays (each pin by VmVariable::CopyConstruct),
  // the word, the six flag bits and the specifiers.
  static void CopyConstruct(VmFunctionSignature& Destination, const VmFunctionSignature& Source);

  bool HasFlag(uint8_t Bit) const { return (Flags & Bit) != 0; }
};

using VmFunctionSignatureList = DynArray<VmFunctionSignature>;
