/*
 * Manages a GPU buffer of instance counts, one 32-bit value per slot, and a buffer of draw
 * arguments, and brings the counts back to the processor. EnsureCapacity sizes both buffers,
 * RequestReadback queues a copy of the used counts, and a later ApplyReadback corrects the
 * particle buffers and releases the records' slots. FinishCountPass recycles released slots and
 * empties the draw argument table.
 */
#include "effects/runtime/gpu_counter_manager.h"

#include <algorithm>
#include <cstring>

#include "effects/runtime/gpu_tick_record.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/vm_variable.h"
#include "host/render/gpu_readback.h"
#include "host/render/render_commands.h"

uint32_t GetKeyHash(const DrawArgumentKey& Key) { return CombineHashes(Key.A, CombineHashes(Key.B, Key.C)); }

// A new key takes the next entry, so the third one gets offset 2 * EntryBytes. When the table is
// full the key stays mapped to -1, which lets a later call try again once there is room.
int32_t TripleKeySlotTable::FindOrAllocate(uint32_t A, uint32_t B, uint32_t C) {
  const DrawArgumentKey Key{A, B, C};
  int32_t* Found = Offsets.Find(Key);
  int32_t& Offset = Found ? *Found : Offsets.Add(Key, -1);
  if (Offset != -1) return Offset;
  if (Keys.GetCount() >= Capacity) return -1;
  Keys.Add(DrawArgumentKey{A, B, C});
  Offset = (Keys.GetCount() - 1) * EntryBytes;
  return Offset;
}

// Both containers must be emptied together, because new offsets are derived from the number of
// keys.
void TripleKeySlotTable::Clear() {
  Keys.Reset();
  Offsets.Reset();
}

namespace {

GpuResourceCreateInfo NamedInfo(const char16_t* Label, const void* InitialData) {
  GpuResourceCreateInfo Info;
  Info.Label = Label;
  Info.InitialData = InitialData;
  return Info;
}

}  // namespace

void GpuCounterManager::EnsureCapacity(GpuCommandList& Commands, int32_t Required, int32_t DrawEntries) {
  // Reusable slots cover part of the request: with 10 required, 4 reusable and 20 used, 26 are
  // needed. Used slots count too, so the release below cannot happen while one is held.
  const int32_t Needed = std::max(Required - Slots.GetReusableCount(), 0) + Slots.GetUsedCount();
  if (Needed <= 0 && DrawEntries <= 0) {
    ReleaseResources();
    return;
  }
  const int32_t Size = std::max(GpuMinCountSlots, int32_t(float(Needed) * GrowthFactor));
  const int32_t Capacity = Slots.GetLimit();
  if (Capacity == 0 || Needed > Capacity) {
    DynArray<uint32_t> Zeros;
    Zeros.SetCountZeroedElem(Size, false);
    GpuReadWriteBuffer Grown;
    Grown.Initialize(4, uint32_t(Size), 28, 0x41, NamedInfo(u"GpuInstanceCounts", Zeros.GetData()));
    if (Capacity > 0) {
      // The counts of the slots in use survive the growth.
      const GpuWritableView* NewView = GetGpuResource<GpuWritableView>(Grown.WriteView);
      const GpuWritableView* OldView = GetGpuResource<GpuWritableView>(CountBuffer.WriteView);
      Commands.TransitionViews(&NewView, 1, 2, 3);
      Commands.TransitionViews(&OldView, 1, 0, 3);
      Commands.CopyBuffer(CountBuffer.Buffer, Grown.Buffer, uint32_t(Capacity) * 4);
      Commands.TransitionViews(&NewView, 1, 2, 3);
    }
    CountBuffer.TakeFrom(Grown);
    Slots.SetLimit(Size);
  }
  const int32_t Wanted = std::max(GpuMinDrawArgumentEntries, int32_t(float(DrawEntries) * GrowthFactor));
  const int32_t Current = DrawArguments.Capacity;
  // Keeps the buffer while the entries fit and it is not larger than Wanted times GrowthFactor, so
  // small changes cause no rebuild but a large drop shrinks it. Old contents are not copied,
  // unlike the counts.
  if (DrawEntries <= Current && int32_t(float(Wanted) * GrowthFactor) >= Current) return;
  DrawArgumentBuffer.Release();
  DrawArguments.Capacity = Wanted;
  // Five 32-bit values per entry, so 100 entries take 2,000 bytes.
  DrawArgumentBuffer.Initialize(4, uint32_t(Wanted) * 5, 28, 0x101, NamedInfo(u"GpuDrawArguments", nullptr));
}

void GpuCounterManager::ReleaseResources() {
  CountBuffer.Release();
  DrawArgumentBuffer.Release();
  Slots.SetLimit(0);
  DrawArguments.Capacity = 0;
  // Deleting the readback drops any copy still pending, so its slot count is zeroed with it.
  delete Readback;
  Readback = nullptr;
  PendingReadbackSlots = 0;
}

void GpuCounterManager::FinishCountPass() {
  Slots.RecycleReleased();
  DrawArguments.Clear();
}

void GpuCounterManager::RequestReadback(GpuCommandList& Commands) {
  if ((Readback && PendingReadbackSlots != 0) || Slots.GetUsedCount() == 0) return;
  if (!Readback) Readback = new GpuReadback(InternedName(u"GpuInstanceCountReadback"));
  // Remembered because the used count may change before the copy completes; it also marks the
  // readback as busy.
  PendingReadbackSlots = Slots.GetUsedCount();
  Readback->EnqueueCopy(Commands, CountBuffer.Buffer, uint32_t(PendingReadbackSlots) * 4);
}

void GpuCounterManager::ApplyReadback(GpuTickRecord* const* Records, int32_t Count) {
  if (!Readback || PendingReadbackSlots == 0 || !Readback->IsComplete()) return;
  const uint8_t* Bytes = Readback->Lock(uint32_t(PendingReadbackSlots) * 4);
  if (!Bytes) return;  // stays pending
  for (int32_t r = 0; r < Count; ++r) {
    GpuTickItem* Items = Records[r]->Items();
    for (int32_t i = 0; i < Records[r]->ItemCount; ++i) {
      GpuEmitterRecord* Context = Items[i].Record;
      if (!Context || Context->DispatcherIndex == -1) continue;
      const int32_t Slot = Context->DispatcherIndex;
      ParticleDataBuffer* Current = Context->DataSet ? Context->DataSet->CurrentBuffer : nullptr;
      if (Current && Slot < PendingReadbackSlots) {
        uint32_t GpuCount;
        std::memcpy(&GpuCount, Bytes + size_t(Slot) * 4, 4);
        // Subtracting the dead keeps later changes to NumInstances: 100 dispatched and 70 left
        // means 30 dead, so 120 becomes 90. A GPU count above the dispatched one wraps to a huge
        // unsigned value and fails the test below.
        const uint32_t Dead = Context->CountAtDispatch - GpuCount;
        if (Dead <= uint32_t(Current->NumInstances)) {
          Current->NumInstances -= int32_t(Dead);
          Context->DataSet->PublishLiveCount();
        }
      }
      Slots.Release(&Context->DispatcherIndex);
    }
  }
  Readback->Unlock();
  PendingReadbackSlots = 0;
}
