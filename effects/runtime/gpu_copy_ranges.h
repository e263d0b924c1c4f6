#pragma once
// The GPU layout of a script store's parameters: values sit packed in the
// store's data and padded in the GPU constant block (4-byte scalars on 4
// bytes, vectors and matrices on 16, structures on 16 with their members by
// the same rules). Each value gets one copy range.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "effects/runtime/effect_script.h"

class ReflectedStruct;

// Appends the range(s) of a value of Type at source offset Source; GpuOffset
// is where the GPU layout goes on and moves past the value. Returns the
// source offset after the value. Offsets and sizes are 16-bit: a value that
// would pass 65535 is not added (with a log line) and Ok becomes false.
int32_t AppendGpuCopyRange(DynArray<GpuCopyRange>& Ranges, int32_t& GpuOffset, const ReflectedStruct* Type,
                           int32_t Source, bool* Ok = nullptr);

// Adds Variable to Store and, unless it holds a function provider, lays it
// out for the GPU: its range starts where the last range ends and the GPU
// data size becomes the end of the last range rounded up to 16.
bool AddVariableWithGpuLayout(ScriptParameterStore& Store, const VmVariable& Variable, bool CreateObject,
                              bool Commit, int32_t* Slot = nullptr);
