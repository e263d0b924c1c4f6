#pragma once
// Decoding a body's operands in the order the bytecode lists them: every
// input, then every output, one code each.
#include <cstdint>

#include "host/vm/vm_context.h"

template <int32_t N>
void DecodeInputs(VmInputOperand (&In)[N], VmContext& Context) {
  for (VmInputOperand& Operand : In) VmContext::DecodeInputOperand(Operand, Context);
}

template <int32_t N>
void DecodeOutputs(VmOutputOperand (&Out)[N], VmContext& Context) {
  for (VmOutputOperand& Operand : Out) VmContext::DecodeOutputOperand(Operand, Context);
}
