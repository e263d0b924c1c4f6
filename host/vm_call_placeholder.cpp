/*
 * Invoking a bound function does nothing here, and optimising byte code yields an unchanged copy.
 */
#include "host/vm.h"
#include <cstdio>
void InvokeVmFunction(BoundFunction*, int32_t, VmContext&) {}
void OptimizeVmByteCode(std::span<const uint8_t> ByteCode, DynArray<uint8_t>& Out, std::span<const uint8_t>) { Out = DynArray<uint8_t>(ByteCode.data(), int32_t(ByteCode.size())); }
