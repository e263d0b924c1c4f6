#pragma once
// The collision query provider's eight functions on the processor, its
// compute-program text and its names.
//
// Asynchronous queries go through the instance's TraceQueryState (the
// double-buffered query batch of effects/providers/functions/trace_queries.h):
// a script appends to the current half and reads, by the id a query
// returned in the frame before, what the world traced in between. An id is
// valid for exactly one frame after the one that returned it; an id from
// two frames ago reads whatever request now sits at that index of the other
// half, or fails beyond its count.
//
// Threads: every processor function holds CollisionQueryLock for its whole
// instance loop (a synchronous trace included), so the functions of all
// instances and effects run one at a time; inside it, submissions take the
// batch's own lock while they append.
#include <cstdint>

#include "host/vm/vm_context.h"

class CollisionQueryProvider;

// The function names' texts, in the binder's comparison order.
enum class CollisionFunction : int32_t {
  SubmitCollisionQuery, ReadCollisionQueryResult, QueryCollisionAsync, TraceLineSync, TraceLineAsync,
  GpuCollisionQuery, GpuPointQueryWithSurface, GpuPointQuery, Count
};
extern const char16_t* const CollisionFunctionTexts[int32_t(CollisionFunction::Count)];

// The processor functions (first operand: the instance's
// TraceQueryInstanceData).
void QueryCollisionAsyncBody(CollisionQueryProvider& Provider, VmContext& Context);
void SubmitCollisionQueryBody(CollisionQueryProvider& Provider, VmContext& Context);
void ReadCollisionQueryResultBody(CollisionQueryProvider& Provider, VmContext& Context);
void TraceLineSyncBody(CollisionQueryProvider& Provider, VmContext& Context);
void TraceLineAsyncBody(CollisionQueryProvider& Provider, VmContext& Context);
void GpuCollisionQueryBody(CollisionQueryProvider& Provider, VmContext& Context);
void GpuPointQueryWithSurfaceBody(CollisionQueryProvider& Provider, VmContext& Context);
void GpuPointQueryBody(CollisionQueryProvider& Provider, VmContext& Context);

// The header that starts every emitted function, and the helpers' suffixes
// (the helper names are the function symbol followed by them).
inline constexpr char16_t CollisionFunctionHeaderText[] = u"void ";
inline constexpr char16_t CollisionHelperSuffixA[] = u"_SceneDepthCollision";
inline constexpr char16_t CollisionHelperSuffixB[] = u"_DistanceFieldCollision";
