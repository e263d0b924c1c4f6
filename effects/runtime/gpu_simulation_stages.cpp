// The order of one simulation stage: which queued records run in it, the
// instance counts they expect, and the batches that run the ticks of one
// instance one after the other. The commands of each step come from the
// installed stage machinery.
#include <algorithm>

#include "core/memory.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/gpu_tick_record.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/runtime_module_settings.h"
#include "host/render/platform_features.h"
#include "host/render/render_commands.h"

namespace {

uint32_t CurrentInstanceCount(const GpuEmitterRecord& Context) {
  const ParticleDataSet* Set = Context.DataSet;
  return Set && Set->CurrentBuffer ? uint32_t(Set->CurrentBuffer->NumInstances) : 0u;
}

// -1 (no limit) reads as the largest count.
uint32_t InstanceCapacity(const GpuEmitterRecord& Context) {
  return Context.DataSet ? uint32_t(Context.DataSet->MaxInstanceCount) : UINT32_MAX;
}

constexpr int32_t SequentialPlatforms[] = {11, 14, 15, 17, 21, 22, 24, 26, 29, 30};

// Each record's state lies behind a chain of pointers (record, items,
// context, data set, its buffer list, buffers, views), each object in memory
// of its own, and with many records none of it is left in the cache from
// one pass to the next. The records ahead of the one in hand are fetched
// one link deeper the nearer they are, so each link's address was fetched a
// few records earlier and the loads overlap with the work instead of
// waiting one after another.
constexpr int32_t PrefetchLinks = 6;

// The instruction itself on x86: with the processor's intrinsics headers in
// the translation unit, g++ 12 emits nothing for its prefetch built-in.
inline void PrefetchStageLine(const void* Address) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(Address)));
#else
  __builtin_prefetch(Address);
#endif
}

template <typename T>
inline void PrefetchStageField(const T& Field) {
  PrefetchStageLine(&Field);
}

void PrefetchStageViews(const ParticleDataBuffer* Buffer) {
  if (!Buffer) return;
  for (const GpuReadWriteBuffer* Data : {&Buffer->GpuFloatData, &Buffer->GpuIntData}) {
    if (const SharedResource* View = Data->ReadView.Get()) PrefetchStageLine(View);
    if (const SharedResource* View = Data->WriteView.Get()) PrefetchStageLine(View);
  }
}

// Fetches link Link of Record's chain; the links before it were fetched
// earlier.
void PrefetchStageLink(const GpuTickRecord* Record, int32_t Link) {
  if (!Record) return;
  if (Link == 0) {
    PrefetchStageField(Record->DataBlock);
    PrefetchStageField(Record->ItemCount);
    PrefetchStageField(Record->FirstTick);
    return;
  }
  if (Record->ItemCount == 0) return;
  const GpuTickItem& Item = Record->Items()[0];
  if (Link == 1) {
    PrefetchStageField(Item.Record);
    PrefetchStageField(Item.SpawnBlock.SpawnTotal);
    PrefetchStageField(Item.IterationSlots);
    return;
  }
  const GpuEmitterRecord* Context = Item.Record;
  if (!Context) return;
  if (Link == 2) {
    PrefetchStageField(Context->DataSet);
    PrefetchStageField(Context->Program);
    PrefetchStageField(Context->PassMarker);
    PrefetchStageField(Context->DispatcherIndex);
    return;
  }
  const ParticleDataSet* Set = Context->DataSet;
  if (!Set) return;
  if (Link == 3) {
    PrefetchStageField(Set->CurrentBuffer);
    PrefetchStageField(Set->MaxInstanceCount);
    PrefetchStageField(Set->Buffers);
    return;
  }
  // The list of buffers is storage of its own, a link before the buffers.
  if (Link == 4) {
    if (!Set->Buffers.IsEmpty()) PrefetchStageLine(Set->Buffers.GetData());
    return;
  }
  for (const ParticleDataBuffer* Buffer : Set->Buffers) {
    if (!Buffer) continue;
    PrefetchStageField(Buffer->NumInstances);
    PrefetchStageField(Buffer->GpuCountSlot);
    PrefetchStageField(Buffer->GpuFloatData);
    PrefetchStageField(Buffer->GpuIntData);
  }
}

}  // namespace

void PrefetchTickRecordsAhead(GpuTickRecord* const* Records, int32_t Index, int32_t Count, int32_t Spacing) {
  for (int32_t Link = 0; Link < PrefetchLinks; ++Link) {
    // One step further than the views below: they read the buffers this
    // fetched, so the two must not be the same record.
    const int32_t Ahead = Index + (PrefetchLinks + 1 - Link) * Spacing;
    if (Ahead < Count) PrefetchStageLink(Records[Ahead], Link);
  }
  // The views last: the buffers of the record Spacing ahead were fetched a
  // step earlier.
  if (Index + Spacing < Count && Records[Index + Spacing] && Records[Index + Spacing]->ItemCount != 0) {
    const GpuEmitterRecord* Context = Records[Index + Spacing]->Items()[0].Record;
    if (Context && Context->DataSet) {
      for (const ParticleDataBuffer* Buffer : Context->DataSet->Buffers) PrefetchStageViews(Buffer);
    }
  }
}

uint32_t GpuSimulationDispatcher::GroupCountFor(uint32_t Threads, uint32_t GroupSize) {
  if (Threads <= GroupSize) return 1;
  const uint64_t Groups = (uint64_t(Threads) + GroupSize - 1) / GroupSize;
  return uint32_t(std::min<uint64_t>(Groups, 65535));
}

GpuSimulationDispatcher::PreparedCounts GpuSimulationDispatcher::PrepareCounts(uint32_t Base, uint32_t SpawnA,
                                                                             uint32_t SpawnB, uint32_t Capacity,
                                                                             uint32_t Required) {
  PreparedCounts Counts;
  Counts.Expected = std::min(Base + SpawnA + SpawnB, Capacity);
  Counts.Spawned = Counts.Expected > Base ? Counts.Expected - Base : 0;
  Counts.Final = std::max(Counts.Expected, Base);
  Counts.Allocation = std::max(Counts.Final, Required) + 1;
  return Counts;
}

bool GpuSimulationDispatcher::HandOverCountSlot(GpuEmitterRecord& Context, ParticleDataBuffer& Input,
                                                bool FinalTickOfFrame) {
  const bool ReadbackFree = !Counters.Readback || Counters.PendingReadbackSlots == 0;
  if (!ReadbackFree || !FinalTickOfFrame || Input.NumInstances == 0 || Context.DispatcherIndex != -1 ||
      Input.GpuCountSlot == -1) {
    return false;
  }
  Context.DispatcherIndex = Input.GpuCountSlot;
  Context.CountAtDispatch = uint32_t(Input.NumInstances);
  Input.GpuCountSlot = -1;
  return true;
}

void GpuSimulationDispatcher::EnsureScratchCounters(int32_t Count) {
  if (Count <= ScratchCounterCapacity) return;
  const int32_t Capacity = (Count + 127) / 128 * 128;
  ScratchCounters.Release();
  GpuResourceCreateInfo Info;
  Info.Label = u"GpuIdTableScratchCounters";
  ScratchCounters.Initialize(4, uint32_t(Capacity), 29, 1, Info);
  ScratchCounterCapacity = Capacity;
  ScratchCountersCleared = 0;
}

int32_t GpuSimulationDispatcher::SelectStage(const GpuTickRecord& Record, bool ProgramReadsFrameBlock) {
  if (GpuEarlyStagesEnabled == 0 || Record.StageA || Record.StageB) return 2;
  if (Record.StageC) return 1;
  return ProgramReadsFrameBlock ? 2 : 0;
}

bool GpuSimulationDispatcher::UsesSequentialBatches() const {
  if (GpuTickBatchingEnabled == 0) return true;
  for (int32_t Listed : SequentialPlatforms) {
    if (PlatformCode == Listed) return true;
  }
  // Codes outside the table read no entry.
  const PlatformCapabilityEntry* Entry = FindPlatformCapabilityEntry(uint32_t(PlatformCode));
  return Entry && (Entry->CapabilityFlags & 1u) != 0;
}

void GpuSimulationDispatcher::DispatchStage(GpuCommandList& Commands, const SharedResourceHandle* FrameBlock,
                                            int32_t Stage) {
  if (Queued.IsEmpty() || !Stages) return;
  Stages->BeginStage(*this);
  MemoryMark Mark;
  MemoryStack& Scratch = MemoryStack::Get();
  const int32_t QueuedCount = Queued.GetCount();
  GpuTickRecord** StageRecords = Scratch.AllocateArray<GpuTickRecord*>(size_t(QueuedCount));
  GpuEmitterRecord** FirstSeen = Scratch.AllocateArray<GpuEmitterRecord*>(size_t(QueuedCount));
  int32_t Selected = 0;
  int32_t SeenCount = 0;

  for (int32_t q = 0; q < QueuedCount; ++q) {
    GpuTickRecord* Record = Queued[q];
    PrefetchTickRecordsAhead(Queued.GetData(), q, QueuedCount, 8);
    if (Record->ItemCount == 0) continue;
    GpuTickItem* Items = Record->Items();
    GpuEmitterRecord* First = Items[0].Record;
    bool ReadsFrameBlock = false;
    if (!First || !Stages->FindProgram(Items[0], ReadsFrameBlock)) continue;
    if (SelectStage(*Record, ReadsFrameBlock) != Stage) continue;
    Stages->BuildParameterBlocks(*this, *Record);
    Record->FinalTickOfFrame = 0;
    const bool FirstOfContext = First->PassMarker == -1;
    if (FirstOfContext) FirstSeen[SeenCount++] = First;
    StageRecords[Selected] = Record;
    First->PassMarker = Selected++;
    for (int32_t i = 0; i < Record->ItemCount; ++i) {
      GpuEmitterRecord* Context = Items[i].Record;
      if (!Context) continue;
      uint32_t Base;
      if (FirstOfContext) {
        Context->RequiredCount = uint32_t(Items[i].SpawnBlock.AllocatedCount);
        Base = Record->FirstTick ? 0u : CurrentInstanceCount(*Context);
      } else {
        Base = Record->FirstTick ? 0u : Context->ExpectedCount;
      }
      const uint32_t Spawned =
          uint32_t(Items[i].SpawnBlock.EventSpawnTotal) + uint32_t(Items[i].SpawnBlock.SpawnTotal);
      Context->ExpectedCount = std::min(Base + Spawned, InstanceCapacity(*Context));
      Context->RequiredCount = std::max(Context->RequiredCount, Context->ExpectedCount);
    }
  }
  if (Selected == 0) return;

  const bool Sequential = UsesSequentialBatches();
  for (int32_t i = 0; i < SeenCount; ++i) {
    StageRecords[FirstSeen[i]->PassMarker]->FinalTickOfFrame = 1;
    FirstSeen[i]->PassMarker = Sequential ? -1 : 0;
  }

  // Batch k holds the (k+1)-th selected tick of every instance (sequential:
  // every record is a batch of its own). Bucketed into one array in batch
  // order, queue order kept within a batch.
  int32_t* BatchOf = Scratch.AllocateArray<int32_t>(size_t(Selected));
  int32_t BatchCount = 0;
  for (int32_t i = 0; i < Selected; ++i) {
    if (Sequential) {
      BatchOf[i] = i;
    } else {
      GpuEmitterRecord* First = StageRecords[i]->Items()[0].Record;
      BatchOf[i] = First->PassMarker;
      First->PassMarker = StageRecords[i]->FinalTickOfFrame ? -1 : First->PassMarker + 1;
    }
    BatchCount = std::max(BatchCount, BatchOf[i] + 1);
  }
  int32_t* BatchStart = Scratch.AllocateArray<int32_t>(size_t(BatchCount) + 1);
  std::fill(BatchStart, BatchStart + BatchCount + 1, 0);
  for (int32_t i = 0; i < Selected; ++i) ++BatchStart[BatchOf[i] + 1];
  for (int32_t k = 0; k < BatchCount; ++k) BatchStart[k + 1] += BatchStart[k];
  GpuTickRecord** Batched = Scratch.AllocateArray<GpuTickRecord*>(size_t(Selected));
  int32_t* Fill = Scratch.AllocateArray<int32_t>(size_t(BatchCount));
  std::copy(BatchStart, BatchStart + BatchCount, Fill);
  for (int32_t i = 0; i < Selected; ++i) Batched[Fill[BatchOf[i]]++] = StageRecords[i];

  Commands.BeginEvent(u"GpuParticleSim");
  Commands.BeginSection(1);
  Commands.InSection = 1;
  for (int32_t k = 0; k < BatchCount; ++k) {
    GpuTickRecord* const* Batch = Batched + BatchStart[k];
    const int32_t Count = BatchStart[k + 1] - BatchStart[k];
    Stages->PrepareGroup(*this, Batch, Count, Commands, k == BatchCount - 1);
    for (int32_t r = 0; r < Count; ++r) {
      PrefetchTickRecordsAhead(Batch, r, Count, 2);
      GpuTickItem* Items = Batch[r]->Items();
      for (int32_t i = 0; i < Batch[r]->ItemCount; ++i) {
        bool ReadsFrameBlock = false;
        if (!Items[i].Record || !Stages->FindProgram(Items[i], ReadsFrameBlock)) continue;
        ++DispatchStamp;
        Stages->RunEmitterStages(*this, *Batch[r], Items[i], Commands, FrameBlock);
      }
    }
    Stages->FinishBatch(*this, Commands, k == BatchCount - 1);
  }
  Stages->FinishStage(*this, Commands);
  Commands.EndSection(1);
  Commands.EndEvent();
  Commands.InSection = 0;
}
