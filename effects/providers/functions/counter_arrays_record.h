#pragma once
// CounterArraysRecord: a reflected record holding three counter arrays
// whose length is the setting "fx.CounterArrayLength" at construction (4 by
// default), two resource handles, a list of owned blocks and a render fence.
// Render-side work may still read the record when it is collected: its
// destruction begins the fence and waits for it to complete.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/objects/objects.h"
#include "host/render/render_frame.h"
#include "host/tasks/shared_resource.h"

// The element count of a new record's three counter arrays (the setting
// "fx.CounterArrayLength"); a negative value gives empty arrays.
extern int32_t CounterArrayLength;

// One counter array: CounterArrayLength zeros and two words.
struct CounterArray {
  DynArray<int32_t> Counts;
  uint64_t Words[2] = {0, 0};
};

// An entry of the record's list; it owns its block.
struct CounterArraysEntry {
  DynArray<uint8_t> Block;
  uint64_t Words[2] = {0, 0};
};

class CounterArraysRecord : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(CounterArraysRecord, ReflectedObject)

 public:
  CounterArraysRecord();
  // The base tear-down, then the fence begins.
  void StartDestruction() override;
  // Only once the fence begun at destruction has completed.
  bool IsReadyForFinalDestroy() const override;

  int32_t First = 0;
  int32_t Second = 1;
  SharedResourceHandle Handles[2];
  DynArray<CounterArraysEntry> Entries;
  CounterArray Arrays[3];
  int32_t Trailing[2] = {0, 0};
  ReusedRenderFence Fence;
};
