#pragma once
// The GPU view queries' processor stub and texts, and the counter's name.
#include "host/vm/vm_context.h"

class GpuViewQueryProvider;

// Both view queries on the processor: six inputs read past, both outputs 0.
void GpuOnlyStub6in2out(GpuViewQueryProvider& Provider, VmContext& Context);

inline constexpr char16_t ViewQuerySymbolKey[] = u"FunctionName";
// The view queries' templates, in the order of GpuViewQueryFunctionNames.
extern const char16_t* const GpuViewQueryTemplates[2];

// The counter function's name (compared ignoring case).
inline constexpr char16_t IncrementCounterNameText[] = u"IncrementCounter";
