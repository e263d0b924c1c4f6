#pragma once
// The cores this process may run on (a taskset narrows them), or every core
// of the machine when the affinity cannot be read. Benchmarks report it
// beside their figures and size their worker pools by it.
#include <cstdint>

int32_t UsableCoreCount();
