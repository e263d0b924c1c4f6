/*
 * Resets, copies and assigns function signatures, with assignment going through the same
 * member-by-member copy as copy construction.
 */
#include "effects/runtime/vm_function_signature.h"

void VmFunctionSignature::Construct(VmFunctionSignature& Signature) {
  Signature.Name = InternedName();
  FreeVmVariableArray(Signature.Inputs);
  FreeVmVariableArray(Signature.Outputs);
  Signature.Word = 0;
  Signature.Flags = VmSignatureSupportsCpu | VmSignatureSupportsGpu;
  Signature.Specifiers.Empty();
}

void VmFunctionSignature::CopyConstruct(VmFunctionSignature& Destination, const VmFunctionSignature& Source) {
  Destination.Name = Source.Name;
  CopyVmVariableArray(Destination.Inputs, Source.Inputs.GetData(), Source.Inputs.GetCount());
  CopyVmVariableArray(Destination.Outputs, Source.Outputs.GetData(), Source.Outputs.GetCount());
  Destination.Word = Source.Word;
  // Keeps bits 0 to 5, so flags of 0xda arrive as 0x1a.
  Destination.Flags = Source.Flags & VmSignatureFlagMask;
  Destination.Specifiers = Source.Specifiers;
}

VmFunctionSignature& VmFunctionSignature::operator=(const VmFunctionSignature& Source) {
  // CopyVmVariableArray resets its destination first, so a self-copy would lose the pins.
  if (this != &Source) CopyConstruct(*this, Source);
  return *this;
}
