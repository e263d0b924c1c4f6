#pragma once
// The instance counts of GPU-simulated particle buffers and the indirect
// draw arguments of their renderers. Every GPU data buffer owns a slot of
// one GPU array of 32-bit counts; once a frame the counts that matter come
// back to the processor through a readback. Render thread only.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "effects/runtime/gpu_read_write_buffer.h"
#include "effects/runtime/index_free_list.h"

class GpuCommandList;
class GpuReadback;
struct GpuTickRecord;

struct DrawArgumentKey {
  uint32_t A = 0, B = 0, C = 0;
  friend bool operator==(const DrawArgumentKey&, const DrawArgumentKey&) = default;
};
uint32_t GetKeyHash(const DrawArgumentKey& Key);

// The frame's draw-argument entries: five uint32 per entry (20 bytes),
// numbered in request order. A key requested while the table is full gets
// -1 and is tried again at its next request.
class TripleKeySlotTable {
 public:
  static constexpr int32_t EntryBytes = 20;
  explicit TripleKeySlotTable(int32_t Capacity = 64) : Capacity(Capacity) {}
  // The byte offset of (A, B, C)'s entry, or -1 when the table is full.
  int32_t FindOrAllocate(uint32_t A, uint32_t B, uint32_t C);
  int32_t GetCount() const { return Keys.GetCount(); }
  const DynArray<DrawArgumentKey>& GetKeys() const { return Keys; }
  // Forgets the frame's keys (the count pass has prepared them).
  void Clear();

  int32_t Capacity;

 private:
  DynArray<DrawArgumentKey> Keys;
  HashMap<DrawArgumentKey, int32_t> Offsets;
};

class GpuCounterManager {
 public:
  GpuCounterManager() = default;
  GpuCounterManager(const GpuCounterManager&) = delete;
  GpuCounterManager& operator=(const GpuCounterManager&) = delete;
  ~GpuCounterManager() { ReleaseResources(); }

  // A slot, reusing released ones only after a count pass; -1 when none is
  // left below the capacity.
  int32_t AcquireSlot() { return Slots.Acquire(); }
  void ReleaseSlot(int32_t* Slot) { Slots.Release(Slot); }
  int32_t GetUsedSlots() const { return Slots.GetUsedCount(); }
  int32_t GetCapacity() const { return Slots.GetLimit(); }

  // Room for Required more slots and for DrawEntries draw-argument entries
  // (the renderers' pool total). The count buffer grows by the growth
  // factor, keeping its counts through a buffer copy, and never shrinks;
  // the draw-argument table grows, and shrinks when it is more than the
  // growth factor above what is wanted. Nothing needed: both go.
  void EnsureCapacity(GpuCommandList& Commands, int32_t Required, int32_t DrawEntries);
  void ReleaseResources();

  // Whether the frame's count pass has anything to do.
  bool HasCountPassWork() const { return !DrawArguments.GetKeys().IsEmpty() || !Slots.GetReleased().IsEmpty(); }
  // The end of the count pass: released slots become reusable, the frame's
  // draw-argument keys are forgotten.
  void FinishCountPass();

  // At the end of a frame: copies the used counts back, unless a copy is
  // still in flight or no slot was ever used.
  void RequestReadback(GpuCommandList& Commands);
  // At the start of a frame: once the copy has arrived, every emitter of
  // the queued records that holds a slot takes the particles that died on
  // the graphics processor off its count and gives the slot up.
  void ApplyReadback(GpuTickRecord* const* Records, int32_t Count);

  float GrowthFactor = 1.5f;
  IndexFreeList Slots{0, true};
  GpuReadWriteBuffer CountBuffer;
  GpuReadback* Readback = nullptr;
  int32_t PendingReadbackSlots = 0;
  TripleKeySlotTable DrawArguments{0};
  GpuReadWriteBuffer DrawArgumentBuffer;
};
