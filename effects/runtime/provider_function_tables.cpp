/*
 * Builds the two things a function provider's tables produce: VM signatures, added to an array,
 * and GPU text, added to a string. Signature rows go one at a time through
 * AppendProviderSignature, so a table written in another form can call it directly and get the
 * same result. Text is made by pairing placeholder keys with composed names and formatting the
 * template through a map of those pairs.
 */
#include "effects/runtime/provider_function_tables.h"

#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/vm_variable.h"
#include "host/objects/objects.h"
#include "host/text/text.h"

namespace {

VmVariable MakeTablePin(const char16_t* Name, const ReflectedStruct* Type, uint16_t Kind) {
  VmVariable Pin(InternedName(Name), Type, Kind);
  Pin.CachedAlignedSize = -1;
  return Pin;
}

}  // namespace

void AppendProviderSignature(DynArray<VmFunctionSignature>& Out, const ReflectedClass* ProviderClass,
                             const char16_t* ProviderPinName, const InternedName& Name,
                             std::span<const ProviderPinSpec> Inputs, std::span<const ProviderPinSpec> Outputs,
                             uint8_t Flags) {
  VmFunctionSignature Signature;
  VmFunctionSignature::Construct(Signature);
  Signature.Name = Name;
  // The provider pin goes in before the row's own inputs, so a row's input k ends up as signature
  // input k + 1.
  Signature.Inputs.Add(MakeTablePin(ProviderPinName, ProviderClass, VmTypeKindObject));
  for (const ProviderPinSpec& Input : Inputs) Signature.Inputs.Add(MakeTablePin(Input.Name, Input.Type, VmTypeKindStruct));
  for (const ProviderPinSpec& Output : Outputs)
    Signature.Outputs.Add(MakeTablePin(Output.Name, Output.Type, VmTypeKindStruct));
  Signature.Flags = Flags & VmSignatureFlagMask;
  Out.Add(std::move(Signature));
}

void AppendProviderSignatures(DynArray<VmFunctionSignature>& Out, const ReflectedClass* ProviderClass,
                              const char16_t* ProviderPinName, std::initializer_list<ProviderSignatureRow> Rows) {
  for (const ProviderSignatureRow& Row : Rows) {
    AppendProviderSignature(Out, ProviderClass, ProviderPinName, Row.Name,
                            std::span<const ProviderPinSpec>(Row.Inputs.begin(), Row.Inputs.size()),
                            std::span<const ProviderPinSpec>(Row.Outputs.begin(), Row.Outputs.size()), Row.Flags);
  }
}

void AppendNamedTemplateText(String& Out, const char16_t* Template, const char16_t* SymbolKey,
                             const String* FunctionSymbol, const String& ProviderSymbol,
                             std::span<const NamedTemplateParameter> Parameters) {
  DynArray<String> Keys;
  DynArray<String> Values;
  // Three parameters with a function symbol make 4 pairs; a common text with the same parameters
  // makes 3.
  const int32_t Count = int32_t(Parameters.size()) + (FunctionSymbol ? 1 : 0);
  Keys.Reserve(Count);
  Values.Reserve(Count);
  if (FunctionSymbol) {
    Keys.Add(String(SymbolKey));
    Values.Add(*FunctionSymbol);
  }
  for (const NamedTemplateParameter& Parameter : Parameters) {
    Keys.Add(String(Parameter.Key));
    String Name;
    // A null BaseName counts as an empty base name, leaving only ProviderSymbol to tell the
    // parameter apart.
    Values.Add(MakeProviderParameterName(Name, Parameter.BaseName ? *Parameter.BaseName : String(), ProviderSymbol));
  }
  DynArray<NamedFormatArgumentPair> Pairs;
  Pairs.Reserve(Count);
  // The pairs point into Keys and Values, so they are taken only after both arrays are complete; a
  // later Add that moved the elements would leave them dangling.
  for (int32_t k = 0; k < Count; ++k) Pairs.Add(NamedFormatArgumentPair{&Keys[k], &Values[k]});
  NamedFormatArguments Map;
  BuildNameHashSet(Map, Pairs.GetData(), Pairs.GetData() + Count);
  String Text;
  FormatWithNamedArguments(Text, Template, Map);
  Out.Append(Text);
}

// Touches neither argument, so the null that ObjectMethodBinding passes for a provider that has
// gone is harmless here.
void DoNothingVmFunction(FunctionProvider*, VmContext&) {}
