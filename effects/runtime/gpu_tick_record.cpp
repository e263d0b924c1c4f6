/*
 * Turns one tick of an effect instance into a self-contained record for GPU simulation, and
 * answers the dispatch's questions about it. UpdateInstanceGpuSizes first caches an emitter count
 * and byte size on the instance; Build sizes one block from them, then fills it with items
 * followed by parameter copies. Moving a record hands that block on, and FreeItems destroys it.
 * The remaining functions find parameter copies, stage providers and buffers by the same layout
 * Build wrote, so a change to the layout must be made in all of them.
 */
#include "effects/runtime/gpu_tick_record.h"

#include <cstring>
#include <new>

#include "core/memory.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/function_provider.h"

namespace {

constexpr int32_t EmitterRecordBytes = int32_t(sizeof(EmitterParameterRecord));
// One copy of the three instance-wide blocks; users multiply it by 2 when the data is
// double-buffered.
constexpr int32_t InstanceAreaBytes = GlobalParameterBytes + InstanceParameterBytes + OwnerParameterBytes;

// The emitters that get an item: GPU-simulated, with their record, not in
// an end state.
const EmitterRuntime* TickedGpuEmitter(const EffectInstance& Instance, int32_t Index) {
  if (!Instance.EmitterRuntimes.IsValidIndex(Index)) return nullptr;
  const EmitterRuntime* Runtime = Instance.EmitterRuntimes[Index].Get();
  if (!Runtime || !Runtime->CompiledData || !Runtime->CompiledData->Layout.GpuSimulation || !Runtime->GpuRecord) {
    return nullptr;
  }
  const ExecutionState State = Runtime->GetExecutionState();
  return State == ExecutionState::Complete || State == ExecutionState::Disabled ? nullptr : Runtime;
}


}  // namespace

// Must visit the same emitters and add the same sizes as the item loop in Build, which stops early
// when the cached count or size is too small. Only the emitter records are doubled: two emitters
// with 64 and 32 bytes of GPU data, double-buffered, need 2 instance areas, 4 emitter records and
// 96 bytes.
void UpdateInstanceGpuSizes(EffectInstance& Instance) {
  const int32_t K = Instance.GpuDataDoubleBuffered ? 2 : 1;
  int32_t Count = 0;
  int32_t Size = InstanceAreaBytes * K;
  for (int32_t Index : Instance.EmitterExecutionOrder) {
    const EmitterRuntime* Runtime = TickedGpuEmitter(Instance, Index);
    if (!Runtime) continue;
    ++Count;
    Size += EmitterRecordBytes * K + Runtime->GpuRecord->Parameters.GpuDataSize;
  }
  Instance.GpuEmitterCount = Count;
  Instance.GpuDataSize = Size;
}

GpuTickRecord& GpuTickRecord::operator=(GpuTickRecord&& Other) noexcept {
  // Without this test a self-assignment would free the very block it is about to take.
  if (this == &Other) return *this;
  FreeItems();
  ParameterBlocks.Buffers = std::move(Other.ParameterBlocks.Buffers);
  // The back pointer must name the new owner, because FindBuffer takes the item count and item
  // addresses from it.
  ParameterBlocks.Record = this;
  OwnerId = Other.OwnerId;
  ProviderGpuData = Other.ProviderGpuData;
  // The block changes hands without being copied, so the parameter pointers into it, here and in
  // the items, stay valid.
  DataBlock = Other.DataBlock;
  DataBlockSize = Other.DataBlockSize;
  GlobalParameters = Other.GlobalParameters;
  InstanceParameters = Other.InstanceParameters;
  OwnerParameters = Other.OwnerParameters;
  ItemCount = Other.ItemCount;
  DispatchCount = Other.DispatchCount;
  StageItemCount = Other.StageItemCount;
  StageA = Other.StageA;
  StageB = Other.StageB;
  StageC = Other.StageC;
  FirstTick = Other.FirstTick;
  DoubleBuffered = Other.DoubleBuffered;
  FinalTickOfFrame = Other.FinalTickOfFrame;
  // Clearing these three leaves a single owner: a later FreeItems on Other destroys no items and
  // deletes only null pointers.
  Other.ProviderGpuData = nullptr;
  Other.DataBlock = nullptr;
  Other.ItemCount = 0;
  return *this;
}

void GpuTickRecord::FreeItems() {
  GpuTickItem* List = Items();
  // Items were constructed in place inside the raw block, so their destructors must be run by hand
  // before the block is released.
  for (int32_t i = 0; i < ItemCount; ++i) List[i].~GpuTickItem();
  ItemCount = 0;
  ::operator delete[](DataBlock, std::align_val_t(16));
  DataBlock = nullptr;
  DataBlockSize = 0;
  delete ProviderGpuData;
  ProviderGpuData = nullptr;
}

void GpuTickRecord::Build(GpuTickRecord& R, EffectInstance& I) {
  R.FreeItems();
  R.OwnerId = I.UniqueId;
  if (I.HasGpuEmitters()) {
    // Looks at every emitter that has a GPU record, including those in an end state that get no
    // item below. The three answers feed SelectStage, which picks the render stage for the whole
    // record.
    auto AnyProvider = [&](bool (FunctionProvider::*Query)() const) {
      for (const EmitterRuntimeRef& Runtime : I.EmitterRuntimes) {
        if (!Runtime || !Runtime->GpuRecord) continue;
        for (ReflectedObject* Object : Runtime->GpuRecord->Parameters.ProviderObjects) {
          const FunctionProvider* Provider = CastObject<FunctionProvider>(Object);
          if (Provider && (Provider->*Query)()) return uint8_t(1);
        }
      }
      return uint8_t(0);
    };
    R.StageA = AnyProvider(&FunctionProvider::GpuStageQueryA);
    R.StageB = AnyProvider(&FunctionProvider::GpuStageQueryB);
    R.StageC = AnyProvider(&FunctionProvider::GpuStageQueryC);
  }
  if (I.ProviderGpuDataSize > 0) {
    R.ProviderGpuData = new ProviderGpuDataBlock();
    R.ProviderGpuData->Bytes.AddZeroed(I.ProviderGpuDataSize);
    R.ProviderGpuData->Size = I.ProviderGpuDataSize;
    int32_t Offset = 0;
    for (auto& Pair : I.ProviderDataOffsets) {
      FunctionProvider* Provider = CastObject<FunctionProvider>(Pair.Key.Get());
      if (!Provider) continue;
      const int32_t Size = Provider->GpuInstanceDataSize();
      // A provider that does not fit is skipped without moving Offset, so a smaller one may still
      // follow. With 48 bytes in total and providers of 32, 32 and 16, the first lands at 0, the
      // second is skipped and the third lands at 32.
      if (Size <= 0 || Offset + Size > I.ProviderGpuDataSize) continue;
      Provider->WriteGpuInstanceData(R.ProviderGpuData->Bytes.GetData() + Offset,
                                     I.ProviderInstanceData.GetData() + Pair.Value, R.OwnerId);
      R.ProviderGpuData->Offsets.Add(Provider, Offset);
      Offset += Size;
    }
  }

  const int32_t K = I.GpuDataDoubleBuffered ? 2 : 1;
  R.DoubleBuffered = uint8_t(K == 2);
  // Rounding the items up to 16 keeps the parameter area behind them 16-byte aligned like the
  // block itself; 600 bytes of items would become 608.
  const int32_t ItemBytes = AlignUp(int32_t(sizeof(GpuTickItem)) * I.GpuEmitterCount, 16);
  // The lower bound keeps room for the instance-wide copies even when the cached size is smaller
  // or still zero.
  const int32_t AreaBytes = I.GpuDataSize > InstanceAreaBytes * K ? I.GpuDataSize : InstanceAreaBytes * K;
  R.DataBlockSize = ItemBytes + AreaBytes;
  R.DataBlock = static_cast<uint8_t*>(::operator new[](size_t(R.DataBlockSize), std::align_val_t(16)));
  // Parameters whose copy is skipped below therefore read as zeros.
  std::memset(R.DataBlock, 0, size_t(R.DataBlockSize));
  // In a first tick DispatchStage counts instances from 0 instead of from the current buffer.
  R.FirstTick = I.TickCount == 1 ? 1 : 0;
  uint8_t* Area = R.DataBlock + ItemBytes;
  R.GlobalParameters = Area;
  R.InstanceParameters = Area + GlobalParameterBytes * K;
  R.OwnerParameters = R.InstanceParameters + InstanceParameterBytes * K;
  const uint32_t Current = I.CurrentParity();
  const uint32_t Previous = I.PreviousParity();
  // The previous copy lies directly behind the current one; GetParameterData relies on that order.
  auto CopyPair = [&](uint8_t* Destination, const uint8_t* CurrentCopy, const uint8_t* PreviousCopy, int32_t Bytes) {
    std::memcpy(Destination, CurrentCopy, size_t(Bytes));
    if (K == 2) std::memcpy(Destination + Bytes, PreviousCopy, size_t(Bytes));
  };
  CopyPair(R.GlobalParameters, I.GlobalParameters[Current], I.GlobalParameters[Previous], GlobalParameterBytes);
  CopyPair(R.InstanceParameters, I.InstanceParameters[Current], I.InstanceParameters[Previous],
           InstanceParameterBytes);
  CopyPair(R.OwnerParameters, I.OwnerParameters[Current], I.OwnerParameters[Previous], OwnerParameterBytes);

  uint8_t* Running = Area + InstanceAreaBytes * K;
  uint8_t* const AreaEnd = Area + AreaBytes;
  for (int32_t Index : I.EmitterExecutionOrder) {
    const EmitterRuntime* Runtime = TickedGpuEmitter(I, Index);
    if (!Runtime) continue;
    GpuEmitterRecord& Record = *Runtime->GpuRecord;
    const int32_t GpuBytes = Record.Parameters.GpuDataSize;
    // Sizes come from the instance; a stale count never writes past the block.
    if (R.ItemCount >= I.GpuEmitterCount || Running + EmitterRecordBytes * K + GpuBytes > AreaEnd) break;
    // ItemCount rises right after each construction, so FreeItems destroys exactly the items that
    // exist.
    GpuTickItem& Item = *new (R.Items() + R.ItemCount) GpuTickItem();
    ++R.ItemCount;
    Item.SpawnBlock = Record.SpawnBlock;
    Item.DispatchFoldedKey = Record.DispatchKey.FoldedKey;
    // The spawn numbers are copied, but this stays a pointer to the live emitter record, which
    // must outlive the queued tick.
    Item.Record = &Record;
    Item.EmitterParameters = Running;
    Item.GpuParameters = Running + EmitterRecordBytes * K;
    Running += EmitterRecordBytes * K + GpuBytes;
    // Two parameter entries per emitter, chosen by parity and indexed by emitter, not by item:
    // emitter 3 uses entries 6 and 7 even when earlier emitters were skipped.
    const int32_t Slot = 2 * Index;
    if (I.EmitterParameters.IsValidIndex(Slot + 1)) {
      CopyPair(Item.EmitterParameters, reinterpret_cast<const uint8_t*>(I.EmitterParameters[Slot + int32_t(Current)].Words),
               reinterpret_cast<const uint8_t*>(I.EmitterParameters[Slot + int32_t(Previous)].Words),
               EmitterRecordBytes);
    }
    const DynArray<uint8_t>& Data = Record.Parameters.Data;
    for (const GpuCopyRange& Range : Record.Parameters.CopyRanges) {
      // A range that overruns either side is dropped whole: with 64 target bytes, 16 bytes at
      // offset 56 would end at 72.
      if (Range.SourceOffset + Range.Size > Data.GetCount() || Range.TargetOffset + Range.Size > GpuBytes) continue;
      std::memcpy(Item.GpuParameters + Range.TargetOffset, Data.GetData() + Range.SourceOffset, Range.Size);
    }
    Item.UsesStageList = Runtime->CompiledData->StageFlags & 1;
    Item.ProviderDrivenStages = (Runtime->CompiledData->StageFlags >> 1) & 1;
    if (Item.UsesStageList || Item.ProviderDrivenStages) ++R.StageItemCount;
    Item.IterationSlots.AddDefaulted(Record.IterationCount > 0 ? Record.IterationCount : 0);
    // An emitter without iterations still counts as one dispatch, so iteration counts of 0, 1 and
    // 4 add 6.
    R.DispatchCount += Record.IterationCount > 1 ? Record.IterationCount : 1;
    for (ReflectedObject* Object : Record.Parameters.ProviderObjects) {
      const FunctionProvider* Provider = CastObject<FunctionProvider>(Object);
      // Null entries keep the proxies at the same indices as the provider objects, so readers must
      // test for null.
      Item.ProviderProxies.Add(Provider ? Provider->GetRenderProxy() : nullptr);
    }
  }
}

// Asking for the previous copy of a single-buffered record gives the current one. EmitterGpu data
// has one copy, so Current does not matter there.
uint8_t* GpuTickRecord::GetParameterData(GpuParameterKind Kind, const GpuTickItem* Item, bool Current) const {
  const bool Previous = !Current && DoubleBuffered;
  switch (Kind) {
    case GpuParameterKind::Global: return GlobalParameters + (Previous ? GlobalParameterBytes : 0);
    case GpuParameterKind::Instance: return InstanceParameters + (Previous ? InstanceParameterBytes : 0);
    case GpuParameterKind::Owner: return OwnerParameters + (Previous ? OwnerParameterBytes : 0);
    case GpuParameterKind::Emitter:
      return Item ? Item->EmitterParameters + (Previous ? EmitterRecordBytes : 0) : nullptr;
    case GpuParameterKind::EmitterGpu: return Item ? Item->GpuParameters : nullptr;
  }
  return nullptr;
}

namespace {

// The range is half-open: first 2 and end 5 cover iterations 2, 3 and 4. The earliest matching
// entry wins.
const SimulationStageEntry* FindStageEntry(const GpuEmitterRecord& Record, int32_t Iteration) {
  for (const SimulationStageEntry& Entry : Record.StageEntries) {
    if (Entry.FirstIteration <= Iteration && Iteration < Entry.EndIteration) return &Entry;
  }
  return nullptr;
}

}  // namespace

// Provider-driven stages take precedence over the stage list. With a list, its entries decide by
// identifier, and a Target of 0 matches nothing; a list without entries leaves the answer to the
// proxy.
bool IsStageIterationSource(const GpuTickItem& Item, const ProviderRenderProxy* Proxy, int32_t Iteration) {
  if (Item.ProviderDrivenStages) return Proxy && Proxy->IsIterationSourceForStage(Iteration);
  if (!Item.UsesStageList) return false;
  if (!Item.Record->StageEntries.IsEmpty()) {
    const SimulationStageEntry* Entry = FindStageEntry(*Item.Record, Iteration);
    return Entry && Proxy && Proxy->Target != 0 && Proxy->Target == Entry->IterationSourceId;
  }
  return Proxy && Proxy->IsIterationSourceForStage(Iteration);
}

// Follows the same precedence as IsStageIterationSource, but tests membership in the entry's
// provider list.
bool IsStageListedProvider(const GpuTickItem& Item, const ProviderRenderProxy* Proxy, int32_t Iteration) {
  if (Item.ProviderDrivenStages) return Proxy && Proxy->IsListedForStage(Iteration);
  if (!Item.UsesStageList) return false;
  if (!Item.Record->StageEntries.IsEmpty()) {
    const SimulationStageEntry* Entry = FindStageEntry(*Item.Record, Iteration);
    return Entry && Proxy && Proxy->Target != 0 && Entry->ProviderIds.Contains(Proxy->Target);
  }
  return Proxy && Proxy->IsListedForStage(Iteration);
}

ProviderRenderProxy* FindStageProvider(const GpuTickItem& Item, int32_t Iteration) {
  auto FirstAnswering = [&]() -> ProviderRenderProxy* {
    // Every proxy is asked; the first that answers is the result.
    ProviderRenderProxy* Found = nullptr;
    for (ProviderRenderProxy* Proxy : Item.ProviderProxies) {
      // The query stands before the test of Found on purpose: swapping them would stop asking
      // after the first match.
      if (Proxy && Proxy->IsIterationSourceForStage(Iteration) && !Found) Found = Proxy;
    }
    return Found;
  };
  if (Item.ProviderDrivenStages) return FirstAnswering();
  if (!Item.UsesStageList) return nullptr;
  if (Item.Record->StageEntries.IsEmpty()) return FirstAnswering();
  const SimulationStageEntry* Entry = FindStageEntry(*Item.Record, Iteration);
  if (!Entry) return nullptr;
  for (ProviderRenderProxy* Proxy : Item.ProviderProxies) {
    if (Proxy && Proxy->Target == Entry->IterationSourceId) return Proxy;
  }
  return nullptr;
}

// Each set holds 3 shared buffers, then one per item for Emitter, then one per item for
// EmitterGpu. With 2 items a set has 7, so EmitterGpu of item 1 in the second set is 7 + 3 + 2 + 1
// = 13.
const SharedResourceHandle* GpuSimulationBuffers::FindBuffer(GpuParameterKind Kind, const GpuTickItem* Item,
                                                             bool FirstSet) const {
  const int32_t Items = Record ? Record->ItemCount : 0;
  const int32_t Base = FirstSet ? 0 : 2 * Items + 3;
  int32_t Index = int32_t(Kind);
  if (Kind == GpuParameterKind::Emitter || Kind == GpuParameterKind::EmitterGpu) {
    if (!Item || !Record) return nullptr;
    const int32_t Number = int32_t(Item - Record->Items());
    if (Number < 0 || Number >= Items) return nullptr;
    Index = 3 + (Kind == GpuParameterKind::EmitterGpu ? Items : 0) + Number;
  }
  // A set that was not created lies past the end of the list and gives null.
  return Buffers.IsValidIndex(Base + Index) ? &Buffers[Base + Index] : nullptr;
}

SharedResourceHandle& GpuSimulationBuffers::GetBufferReference(SharedResourceHandle& Out, GpuParameterKind Kind,
                                                               const GpuTickItem* Item, bool FirstSet) const {
  // Released first, so Out ends up empty when no buffer is found.
  Out.Release();
  if (const SharedResourceHandle* Found = FindBuffer(Kind, Item, FirstSet)) Out = *Found;
  return Out;
}
