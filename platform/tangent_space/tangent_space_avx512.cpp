// The sixteen-lane bodies of the indexed tangent passes, built with
// AVX-512 instructions and run only where the processor has them.
// g++ 12's AVX-512 intrinsics start several results from a deliberately
// undefined register (the instruction writes every lane), which its
// flow analysis then reports as maybe uninitialised. This source is built
// alone, so the silenced warning covers nothing else.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "platform/tangent_space/tangent_lanes.h"

#ifndef __AVX512F__
#error "the sixteen-lane tangent bodies must be built for AVX-512"
#endif

namespace tangent_detail {

void AccumulateTrianglesSixteen(const TrianglePass& Pass) { AccumulateTrianglesWith<Lanes16>(Pass); }

void FinishClassesSixteen(const FinishPass& Pass) { FinishClassesWith<Lanes16>(Pass); }

}  // namespace tangent_detail
