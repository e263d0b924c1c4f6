// The eight-lane bodies of the indexed tangent passes, built with AVX2
// instructions (and without fused multiply-add, which would change the
// bits) and run only where the processor has them.
#include "platform/tangent_space/tangent_lanes.h"

#ifndef __AVX2__
#error "the eight-lane tangent bodies must be built for AVX2"
#endif

namespace tangent_detail {

void AccumulateTrianglesEight(const TrianglePass& Pass) { AccumulateTrianglesWith<Lanes8>(Pass); }

void FinishClassesEight(const FinishPass& Pass) { FinishClassesWith<Lanes8>(Pass); }

}  // namespace tangent_detail
