#pragma once
// The keyed compute pass: one program (the keyed pass program, permutation
// by bit 1 of the flags) runs once for every entry of an owner's list that
// is filed under the key asked for, in list order, with the two writable
// views bound and both transitioned after each entry. Render thread only;
// everything is recorded on the command list.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "effects/render/particle_program_passes.h"
#include "host/render/render_commands.h"

// What the permutation value and the wide flag select for the program: the
// shift applied to an entry's offset, and four values handed to it as they
// are. The permutation value's low five bits are the shift.
struct KeyedPermutationRecord {
  int32_t Shift = 0;
  int32_t Values[4] = {};
};
void BuildKeyedPermutation(int32_t PermutationValue, bool Wide, KeyedPermutationRecord& Out);

// One entry of an owner's list.
struct KeyedComputeEntry {
  uint32_t Key = 0;
  int32_t ElementCount = 0;  // threads of its dispatch, 64 a group
  int32_t Offset = 0;        // handed to the program shifted by the record's shift
  int32_t Value = 0;
  ProgramGInputs Inputs;
};

struct KeyedComputeOwner {
  int32_t FeatureLevel = 0;
  DynArray<KeyedComputeEntry> Entries;
};

class GpuSimulationDispatcher;

struct KeyedComputePass {
  // Bit 1 of Flags picks the program's permutation and the record's wide
  // form. Nothing is recorded when the feature level has no such program.
  static void Run(const KeyedComputeOwner& Owner, GpuCommandList& Commands, uint32_t Key, int32_t PermutationValue,
                  uint32_t Flags, const GpuWritableView* ViewA, const GpuWritableView* ViewB);
  static bool RunFromOwnerB(const KeyedComputeOwner& Owner, GpuCommandList& Commands, uint32_t Key,
                            int32_t PermutationValue, uint32_t Flags, const GpuWritableView* ViewA,
                            const GpuWritableView* ViewB) {
    Run(Owner, Commands, Key, PermutationValue, Flags, ViewA, ViewB);
    return true;
  }
};

// The dispatcher's key writer on the render side: the frame's sort
// requests of batch BatchKey (the key the sort service gave each one) as the
// entries of the keyed pass, their keys and indices written into Keys and
// Indices. False when no request is in that batch.
bool RecordDispatcherSortKeys(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands, uint32_t BatchKey,
                              int32_t Permutation, uint32_t Flags, const GpuWritableView* Keys,
                              const GpuWritableView* Indices);
