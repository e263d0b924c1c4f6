#pragma once
// The shared forms of every provider's function table and GPU text.
//
// Signature tables: one row per function, in table order. Each signature
// starts from VmFunctionSignature::Construct, takes the provider pin (the
// provider's class, kind 1) and then the row's inputs and outputs (kind 2,
// caches -1), and the row's six flag bits. A derived provider runs its
// base's table first; the caller's array is appended to, never cleared.
//
// Function and common texts by named template: the pairs are the function
// symbol under SymbolKey (function texts only), then one pair per parameter
// {key, the parameter's composed name: base name + provider symbol}; the
// map built from them (BuildNameHashSet) fills the template
// (FormatWithNamedArguments) and the result is appended to the output.
//
// GPU-only functions are still bound on the processor: to an
// ObjectMethodBinding of DoNothingVmFunction, which writes no output.
#include <cstdint>
#include <initializer_list>
#include <span>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "effects/runtime/vm_function_signature.h"
#include "host/text/names.h"

class FunctionProvider;
class ReflectedClass;
class ReflectedStruct;
struct VmContext;

// The flag values the tables use: member function (bit 1) on the processor
// and the GPU (0x1a), with bit 2 (0x1e), with bits 2 and 5 (0x3e), and
// GPU-only (0x12).
inline constexpr uint8_t ProviderFunctionFlags = 0x1a;
inline constexpr uint8_t ProviderFunctionFlagsB = 0x1e;
inline constexpr uint8_t ProviderFunctionFlagsC = 0x3e;
inline constexpr uint8_t ProviderFunctionFlagsGpuOnly = 0x12;

struct ProviderPinSpec {
  const char16_t* Name;
  const ReflectedStruct* Type;
};

struct ProviderSignatureRow {
  const InternedName& Name;
  std::initializer_list<ProviderPinSpec> Inputs;
  std::initializer_list<ProviderPinSpec> Outputs;
  uint8_t Flags = ProviderFunctionFlags;
};

void AppendProviderSignatures(DynArray<VmFunctionSignature>& Out, const ReflectedClass* ProviderClass,
                              const char16_t* ProviderPinName, std::initializer_list<ProviderSignatureRow> Rows);
// One row's signature, for tables that keep their rows in another form.
void AppendProviderSignature(DynArray<VmFunctionSignature>& Out, const ReflectedClass* ProviderClass,
                             const char16_t* ProviderPinName, const InternedName& Name,
                             std::span<const ProviderPinSpec> Inputs, std::span<const ProviderPinSpec> Outputs,
                             uint8_t Flags);

// One parameter of a template: its placeholder key and its base name.
struct NamedTemplateParameter {
  const char16_t* Key;
  const String* BaseName;
};

// Appends Template filled as above. FunctionSymbol null: a common text (no
// symbol pair).
void AppendNamedTemplateText(String& Out, const char16_t* Template, const char16_t* SymbolKey,
                             const String* FunctionSymbol, const String& ProviderSymbol,
                             std::span<const NamedTemplateParameter> Parameters);

// The processor side of a function computed only on the GPU: nothing.
void DoNothingVmFunction(FunctionProvider* Provider, VmContext& Context);
