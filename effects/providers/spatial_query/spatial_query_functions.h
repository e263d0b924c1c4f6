#pragma once
// The twenty script functions of the spatial query provider on the
// processor, their binding classes and the binder.
//
// Every function decodes its operands once (the per-instance state handle,
// the id input unless it has none, then its outputs) and then runs over the
// instances. An entry accessor writes element id - EntryIdBase - 1 of the
// arrays it reads; an instance whose id names no element of those arrays,
// or whose tested array is empty, keeps its outputs as they were. A handle
// that selects no state consumes the operands and writes nothing.
#include <cstdint>

#include "effects/providers/spatial_query/spatial_query_provider.h"
#include "effects/runtime/provider_bound_calls.h"

inline constexpr int32_t SpatialQueryFunctionCount = 20;
// The interned names, in the binder's order.
extern InternedName SpatialQueryFunctionNames[SpatialQueryFunctionCount];
extern const char* const SpatialQueryFunctionTexts[SpatialQueryFunctionCount];

enum class SpatialQueryFunction : int32_t {
  GetEntryPosition,
  GetItemVector2,
  GetEntryVelocity,
  GetItemVector5,
  GetItemValueA,
  GetItemValueB,
  GetItemValueC,
  GetEntryIdRange,
  GetZeroValue,
  GetEntryColor,
  GetSourceTime,
  GetEntryScalarA,
  GetEntryScalarB,
  GetEntryScalarC,
  GetItemExtraVectors,
  GetItemExtent,
  GetItemValueD,
  GetItemAllValues,
  GetItemMainValues,
  GetItemMainValuesB,
};

// The exact pin counts a request must carry (inputs with the state pin).
struct SpatialQueryFunctionPins {
  int32_t Inputs;
  int32_t Outputs;
};
extern const SpatialQueryFunctionPins SpatialQueryPinCounts[SpatialQueryFunctionCount];

// The body of function F, with the id read as a constant (ConstantId) or
// from a register.
template <SpatialQueryFunction F, bool ConstantId>
void SpatialQueryFunctionBody(SpatialQueryProvider& Provider, VmContext& Context);

template <SpatialQueryFunction F, bool ConstantId>
using SpatialQueryBinding = VmExternalFunctionBinding<SpatialQueryProvider, &SpatialQueryFunctionBody<F, ConstantId>>;

// Binds Request (name and exact pin counts) or empties Out.
void BindSpatialQueryFunction(SpatialQueryProvider& Provider, const VmFunctionBindingRequest& Request,
                              VmBoundFunction& Out);
