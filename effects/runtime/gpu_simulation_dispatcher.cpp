#include "effects/runtime/gpu_simulation_dispatcher.h"

#include "host/render/scene_drawing.h"

#include "effects/runtime/gpu_read_write_buffer.h"
#include "effects/runtime/gpu_tick_record.h"

void ComputeFoldedArrayKey(FoldedKeyRecord& Record) {
  uint32_t Key = (uint32_t(Record.FirstWord) << 16) | Record.Byte;
  const int32_t Count = Record.Entries ? Record.EntryCount : 0;
  for (int32_t i = 0; i < Count; ++i) Key ^= Record.Entries[i].Value;
  auto Third = [&](int32_t i) { return uint32_t(Record.Entries[i].Third); };
  int32_t Left = Count;
  while (Left >= 4) {
    Key ^= Third(Left - 1) ^ (Third(Left - 2) << 8) ^ (Third(Left - 3) << 16) ^ (Third(Left - 4) << 24);
    Left -= 4;
  }
  while (Left >= 2) {
    Key ^= Third(Left - 1) ^ (Third(Left - 2) << 16);
    Left -= 2;
  }
  while (Left > 0) {
    Key ^= Third(Left - 1);
    Left -= 1;
  }
  Record.FoldedKey = Key;
}

GpuSimulationDispatcher::GpuSimulationDispatcher() {
  static constexpr int32_t FirstWords[4] = {16, 32, 496, 32};
  for (int32_t i = 0; i < 4; ++i) {
    Descriptors[i].FirstWord = FirstWords[i];
    ComputeFoldedArrayKey(Descriptors[i]);
  }
}

void GpuSimulationDispatcher::RegisterEmitter(GpuEmitterRecord* Record, ParticleDataSet* Set) {
  if (Record) Records.AddUnique(Record);
  if (Set) DataSets.AddUnique(Set);
}

void GpuSimulationDispatcher::ForgetEmitter(const GpuEmitterRecord* Record, const ParticleDataSet* Set) {
  Records.RemoveAll(Record);
  DataSets.RemoveAll(Set);
}

GpuSimulationDispatcher::~GpuSimulationDispatcher() {
  for (GpuTickRecord* Record : Queued) delete Record;
  CounterPool->Release();
  for (DynArray<GpuReadWriteBuffer*>& Map : ScratchBuffers) {
    for (GpuReadWriteBuffer* Buffer : Map) {
      Buffer->Destruct();
      delete Buffer;
    }
  }
}

GpuReadWriteBuffer& GpuBufferMap::FindOrAdd(GpuSimulationDispatcher& Dispatcher, GpuCommandList& /*Commands*/,
                                            uint8_t Format, bool SecondMap) {
  const int32_t Map = SecondMap ? 1 : 0;
  DynArray<uint8_t>& Formats = Dispatcher.ScratchFormats[Map];
  DynArray<GpuReadWriteBuffer*>& Buffers = Dispatcher.ScratchBuffers[Map];
  for (int32_t i = 0; i < Formats.GetCount(); ++i) {
    if (Formats[i] == Format) return *Buffers[i];
  }
  auto* Buffer = new GpuReadWriteBuffer();
  // Format 1 holds four 32-bit floats per element; the others one word.
  const uint32_t ElementSize = Format == 1 ? 16u : 4u;
  Buffer->Initialize(ElementSize, ScratchBufferElements, Format, 1, GpuResourceCreateInfo());
  Formats.Add(Format);
  Buffers.Add(Buffer);
  return *Buffer;
}

void GpuSimulationDispatcher::QueueTickRecord(GpuTickRecord&& Record) {
  auto* Kept = new GpuTickRecord(std::move(Record));
  if (FramesSinceRun > MaxIdleFrames) Kept->FreeItems();
  Queued.Add(Kept);
}

void GpuSimulationDispatcher::RemoveRecordsOf(uint64_t Owner) {
  for (int32_t i = Queued.GetCount() - 1; i >= 0; --i) {
    if (Queued[i]->OwnerId != Owner) continue;
    delete Queued[i];
    Queued.RemoveAt(i);
  }
}

bool GpuSimulationDispatcher::AddSortRequestIfAccepted(ParticleSortRequest& Request) {
  if (!SortService) return false;
  SharedResourceHandle Output;
  int32_t Offset = -1;
  int32_t ExtraA = -1;
  int32_t ExtraB = -1;
  if (!SortService->Accept(Request.Count, Request.Flags, Output, Offset, ExtraA, ExtraB)) return false;
  Request.Output = Output;
  Request.OutputOffset = Offset;
  Request.ExtraA = ExtraA;
  Request.ExtraB = ExtraB;
  SortRequests.Add(Request);
  return true;
}
