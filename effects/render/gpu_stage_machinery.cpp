/*
 * Carries a batch of tick records through the GPU simulation on the render thread. BeginStage
 * resets the program cache, PrepareGroup picks and sizes each item's input and output buffers,
 * BuildParameterBlocks makes the constant blocks, and RunEmitterStages records the dispatches from
 * the stage entries that PrepareGroup filled. FinishBatch then compacts the identifier tables or
 * leaves them for the frame's end, and FinishStage makes the final buffers readable for drawing.
 * The machinery object carries the program cache, the count view, the final views and the
 * identifier table items between these calls.
 */
#include "effects/render/gpu_stage_machinery.h"

#include "core/memory.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/render/gpu_count_pass.h"
#include "effects/render/gpu_emitter_dispatch.h"
#include "effects/render/gpu_keyed_compute_pass.h"
#include "effects/render/particle_buffer_binding.h"
#include "effects/render/particle_program_passes.h"
#include "effects/render/particle_programs.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/gpu_tick_record.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/provider_dispatch_context.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"

namespace {

constexpr char16_t OutputBufferName[] = u"GpuSimulationParticles";
constexpr char16_t IdTableName[] = u"GpuSimulationIdTable";

bool KeepsIdTable(const ParticleDataSet& Set) { return Set.RequiresPersistentIds(); }

const GpuWritableView* WritableOf(const GpuReadWriteBuffer& Buffer) { return Buffer.Writable(); }

// A buffer that has not been allocated has no view and is left out, so the lists passed to the
// transitions hold no null.
void AddView(DynArray<const GpuWritableView*>& Views, const GpuReadWriteBuffer& Buffer) {
  if (const GpuWritableView* View = WritableOf(Buffer)) Views.Add(View);
}

bool Binds(const ShaderResourceParameter& Parameter) { return Parameter.NumResources != 0; }
bool Binds(const ShaderReadWriteParameter& Parameter) { return Binds(Parameter.Read) || Binds(Parameter.Write); }

// Stage i of an item: its entry, with at least one entry present.
GpuIterationSlot& StageEntry(GpuTickItem& Item, int32_t Stage) {
  // Adding entries can move the array, so a reference from an earlier call must not be kept across
  // one that grows it. Code that walks all stages asks for the last one first.
  if (Item.IterationSlots.IsEmpty()) Item.IterationSlots.AddDefaulted(1);
  if (Stage >= Item.IterationSlots.GetCount()) Item.IterationSlots.AddDefaulted(Stage + 1 - Item.IterationSlots.GetCount());
  return Item.IterationSlots[Stage];
}

// The script program's particle buffer members: resources 1 and 2 with
// value 13 for the input, pairs 1 and 2 with value 14 and the identifier
// table pair for the output.
ParticleBufferShaderParameters ParticleBuffersOf(const ScriptComputeProgram& Program) {
  ParticleBufferShaderParameters Buffers;
  Buffers.InputFloat = Program.Resources[0];
  Buffers.InputInt = Program.Resources[1];
  Buffers.InputFloatStride = Program.Constants[12];
  Buffers.OutputFloat = Program.Pairs[0];
  Buffers.OutputInt = Program.Pairs[1];
  Buffers.OutputFloatStride = Program.Constants[13];
  Buffers.OutputIdToIndex = Program.FreeIds;
  return Buffers;
}

// The buffer a stage without input binds: no GPU capacity, no stride.
const ParticleDataBuffer& NoParticleData() {
  // Made once and never destroyed, so nothing depends on the order of destruction at exit.
  static const ParticleDataBuffer* const Empty = new ParticleDataBuffer(nullptr);
  return *Empty;
}

// Everything one emitter dispatch binds besides its values, and its undoing.
class EmitterBindings final : public EmitterDispatchBindings {
 public:
  // The pointers are borrowed. The object lives on the stack of DispatchEmitter and serves one
  // dispatch.
  GpuSimulationDispatcher* Dispatcher = nullptr;
  GpuTickRecord* Record = nullptr;
  GpuTickItem* Item = nullptr;
  GpuIterationSlot* Entry = nullptr;
  // Starts as a copy of the item's base context; the proxy and the two stage flags are rewritten
  // for each provider as it is visited.
  ProviderDispatchContext Context;

  // Proxies and the program's parameter records are paired by index, and the loop stops at the
  // shorter list. Setting and unsetting share this walk, so each provider is unset with the same
  // parameters and stage flags it was set with.
  void ForEachProviderObject(const ScriptComputeProgram& Program, GpuCommandList& Commands, bool Set) {
    const int32_t Count = Item->ProviderProxies.GetCount();
    for (int32_t j = 0; j < Count && j < Program.ProviderParameters.Count; ++j) {
      const ProviderParameterRecord& Parameter = Program.ProviderParameters[j];
      const LaidOutObject* Parameters = Parameter.GetParameters();
      const auto* Provider = static_cast<const FunctionProvider*>(Parameter.Provider);
      if (!Parameters || !Provider) continue;
      Context.Proxy = Item->ProviderProxies[j];
      Context.IsOutputStage = IsStageListedProvider(*Item, Context.Proxy, Context.StageIndex);
      Context.IsIterationSource = IsStageIterationSource(*Item, Context.Proxy, Context.StageIndex);
      if (Set) {
        Provider->SetGpuParameterObject(Parameters, Commands, Context);
      } else {
        Provider->UnsetGpuParameterObject(Parameters, Commands, Context);
      }
    }
  }

  void BindResources(const ScriptComputeProgram& Program, GpuCommandList& Commands) override {
    ForEachProviderObject(Program, Commands, true);
    const ParticleDataSet* Set = Item->Record->DataSet;
    if (Binds(Program.IdTable)) {
      // The set's own table is bound only when the set keeps persistent identifiers and the table
      // has a read view. Otherwise the placeholder fills the slot, so that the program never runs
      // with it empty.
      const bool Own = Set && KeepsIdTable(*Set) && bool(Set->GpuFreeIds.ReadView);
      GpuCommandList::BindShaderResourceView(Program.IdTable, Commands, &Program,
                                             Own ? Set->GpuFreeIds.ReadView : GetFallbackGpuBufferFormat29());
    }
    const ParticleBufferShaderParameters Buffers = ParticleBuffersOf(Program);
    // A stage without input reads the placeholders, stride 0.
    SetShaderBuffers(Entry->Input ? *Entry->Input : NoParticleData(), Buffers, Commands, &Program, true);
    if (const ParticleDataBuffer* Output = Entry->Output) SetShaderBuffers(*Output, Buffers, Commands, &Program, false);
  }

  // Blocks 0 to 4 at buffer slots 2k + 1, their previous values at 2k + 2.
  void BindBlocks(const ScriptComputeProgram& Program, GpuCommandList& Commands) override {
    // Previous values exist only for double-buffered emitters; for the others the second variant
    // is not looked up.
    const bool Previous = Item->Record->DoubleBuffered != 0;
    for (int32_t k = 0; k < 5; ++k) {
      const auto Kind = GpuParameterKind(k);
      // Blocks 0 to 2 are shared by the whole record and are looked up without an owner, while
      // blocks 3 and 4 belong to one item.
      const GpuTickItem* Owner = k >= 3 ? Item : nullptr;
      for (int32_t Variant = 0; Variant < (Previous ? 2 : 1); ++Variant) {
        // A slot the program does not bind takes no block: the look-up is
        // skipped. The command takes its own reference to the block.
        const ShaderBufferParameter& Slot = Program.Slots[2 * k + Variant];
        if (Slot.Slot == ShaderBufferParameter::Unbound) continue;
        const SharedResourceHandle* Block = Record->ParameterBlocks.FindBuffer(Kind, Owner, Variant == 0);
        if (Block && *Block) GpuCommandList::BindShaderParameterBuffer(Slot, Commands, &Program, *Block);
      }
    }
  }

  // ParticleBuffersOf is built anew from the program, so the outputs cleared here are the same
  // parameters that BindResources set.
  void Unbind(const ScriptComputeProgram& Program, GpuCommandList& Commands) override {
    ForEachProviderObject(Program, Commands, false);
    ClearShaderOutputs(ParticleBuffersOf(Program), Commands, &Program);
  }
};

// The two transitions before a stage: what it reads (the identifier table
// once per item and record, inputs when they changed), then what it writes.
void TransitionStageBuffers(GpuCommandList& Commands, const ScriptComputeProgram& Program, GpuTickItem& Item,
                            int32_t Stage, const ParticleDataBuffer*& LastInput, bool& IdTableDone) {
  // Three places are enough: reads are at most the free identifier table and the float and integer
  // inputs, writes the two outputs and the identifier-to-index table.
  const GpuWritableView* Reads[3];
  const GpuWritableView* Writes[3];
  int32_t ReadCount = 0;
  int32_t WriteCount = 0;
  auto Add = [](const GpuWritableView** List, int32_t& Count, const GpuReadWriteBuffer& Buffer) {
    if (const GpuWritableView* View = WritableOf(Buffer)) List[Count++] = View;
  };
  const ParticleDataSet* Set = Item.Record->DataSet;
  const bool Ids = Set && KeepsIdTable(*Set);
  if (Ids && !IdTableDone) {
    Add(Reads, ReadCount, Set->GpuFreeIds);
    IdTableDone = true;
  }
  const GpuIterationSlot& Entry = StageEntry(Item, Stage);
  // A provider stage keeps the buffers of the stage before it, so its input is already readable
  // and is not listed again. The input is remembered even when the program binds neither part of
  // it.
  if (Entry.Input != LastInput) {
    LastInput = Entry.Input;
    if (Entry.Input && Binds(Program.Resources[0])) Add(Reads, ReadCount, Entry.Input->GpuFloatData);
    if (Entry.Input && Binds(Program.Resources[1])) Add(Reads, ReadCount, Entry.Input->GpuIntData);
  }
  // Writes are listed at every stage, also when the output is the same buffer as before, because
  // consecutive stages can write it and their order has to hold.
  if (Entry.Output) {
    if (Binds(Program.Pairs[0])) Add(Writes, WriteCount, Entry.Output->GpuFloatData);
    if (Binds(Program.Pairs[1])) Add(Writes, WriteCount, Entry.Output->GpuIntData);
    if (Ids) Add(Writes, WriteCount, Entry.Output->GpuIdToIndex);
  }
  Commands.TransitionViews(Reads, ReadCount, 0, 3);
  Commands.TransitionViews(Writes, WriteCount, 2, 3);
}

// One stage's dispatch of the item's program over Threads threads.
void DispatchEmitter(GpuSimulationDispatcher& Dispatcher, GpuTickRecord& Record, GpuTickItem& Item,
                     const ScriptComputeProgram& Program, GpuCommandList& Commands,
                     const SharedResourceHandle* FrameBlock, uint32_t Threads, int32_t StageValue, int32_t Stage,
                     ProviderRenderProxy* Source, bool LaterParticleStage, const ProviderDispatchContext& Base,
                     DynArray<const GpuWritableView*>& Used, const GpuWritableView* CountView) {
  // Leaving here also leaves the output's dispatch stamp unchanged.
  if (Threads == 0) return;
  GpuIterationSlot& Entry = StageEntry(Item, Stage);
  uint32_t Spawned = 0;
  if (Entry.Output) {
    // A particle stage after the first one gets 0, so the particles spawned this tick are not
    // counted as new a second time.
    Spawned = LaterParticleStage ? 0 : Entry.Output->GpuSpawnedCount;
    Entry.Output->LastDispatchStamp = GpuSimulationDispatcher::DispatchStamp;
  }
  EmitterBindings Bindings;
  Bindings.Dispatcher = &Dispatcher;
  Bindings.Record = &Record;
  Bindings.Item = &Item;
  Bindings.Entry = &Entry;
  Bindings.Context = Base;
  Bindings.Context.StageIndex = Stage;

  EmitterDispatchInput Input;
  Input.ThreadCount = Threads;
  Input.PlatformCode = Dispatcher.PlatformCode;
  Input.ResetTick = Record.FirstTick;
  Input.DispatchStamp = GpuSimulationDispatcher::DispatchStamp;
  Input.StageValue = StageValue;
  Input.StageIndex = Stage;
  // A thread count here marks a stage over a provider and -1 a stage over particles.
  // RecordEmitterDispatch decides by the sign whether to pass count slots.
  Input.IterationElements = Source ? int32_t(Threads) : -1;
  Input.ReadCountSlot = Entry.ReadCountSlot;
  Input.WriteCountSlot = Entry.WriteCountSlot;
  Input.SpawnedCount = Spawned;
  Input.TickConstants = &Item.SpawnBlock;
  Input.FrameBlock = FrameBlock;
  GpuReadWriteBuffer& Counts = Dispatcher.Counters.CountBuffer;
  Input.CountReadView = &Counts.ReadView;
  // Null, not an empty handle, is what tells the recorder to skip the count buffer.
  Input.CountWriteView = Counts.WriteView ? &Counts.WriteView : nullptr;
  Input.CountWritable = CountView;
  Input.Bindings = &Bindings;
  RecordEmitterDispatch(Program, Commands, Input, Item.Record);

  // The stand-ins the providers took during the dispatch go back to the
  // maps, and the pipeline sees them written.
  Used.Reset();
  Dispatcher.BufferMap.CollectViews(Used);
  Dispatcher.TextureMap.CollectViews(Used);
  if (!Used.IsEmpty()) Commands.TransitionViews(Used.GetData(), Used.GetCount(), 3, 3);
}

}  // namespace

// Null means that the item has no record, no shader entry or no usable program; callers skip such
// items.
ScriptComputeProgram* GpuRenderStageMachinery::ProgramFor(const GpuTickItem& Item) {
  SharedShaderEntry* Entry = Item.Record ? Item.Record->Program : nullptr;
  if (!Entry) return nullptr;
  // Emitters of one effect share their entry: the last one found is asked
  // first. The cache lives for one stage dispatch.
  if (Entry == Cached.Entry && Entry->Content == Cached.Content) return Cached.Program;
  ProgramRef Found;
  Cached = {Entry, Entry->Content, FindPassShader(Entry, Found).Program};
  return Cached.Program;
}

// Must come first in a stage: CountView, fetched here, is used by the stage's dispatches and by
// FinishStage.
void GpuRenderStageMachinery::BeginStage(GpuSimulationDispatcher& Dispatcher) {
  Cached = {};
  // The count buffer changes only before a frame's first stage.
  CountView = WritableOf(Dispatcher.Counters.CountBuffer);
}

// ReadsFrameBlock is written only when the answer is true.
bool GpuRenderStageMachinery::FindProgram(const GpuTickItem& Item, bool& ReadsFrameBlock) {
  const ScriptComputeProgram* Program = ProgramFor(Item);
  if (!Program) return false;
  ReadsFrameBlock = Program->Slots[11].Slot != ShaderBufferParameter::Unbound;
  return true;
}

// For each variant the array holds three shared blocks, then block 3 of every item, then block 4
// of every item. Two double-buffered items need (2 * 2 + 3) * 2 = 14 places, and the previous
// block 4 of the second item is at 7 + 3 + 2 + 1 = 13.
void GpuRenderStageMachinery::BuildParameterBlocks(GpuSimulationDispatcher& Dispatcher, GpuTickRecord& Record) {
  if (Record.ItemCount == 0) return;
  GpuTickItem* Items = Record.Items();
  const int32_t Variants = Record.DoubleBuffered ? 2 : 1;
  bool Persistent = false;
  // Programs binding block k (variant v) at buffer slot 2k + 1 + v.
  int32_t Uses[2][5] = {};
  for (int32_t i = 0; i < Record.ItemCount; ++i) {
    // One item that runs in stages is enough to set this for all blocks of the record, as its
    // program binds them for several dispatches.
    Persistent = Persistent || Items[i].UsesStageList || Items[i].ProviderDrivenStages;
    const ScriptComputeProgram* Program = ProgramFor(Items[i]);
    if (!Program) continue;
    for (int32_t v = 0; v < Variants; ++v) {
      for (int32_t k = 0; k < 5; ++k) {
        if (Program->Slots[2 * k + v].Slot != ShaderBufferParameter::Unbound) ++Uses[v][k];
      }
    }
  }
  DynArray<SharedResourceHandle>& Blocks = Record.ParameterBlocks.Buffers;
  // The storage stays: a record that runs in several stages or frames
  // makes its blocks again without growing the array.
  Blocks.Reset();
  Blocks.Reserve((2 * Record.ItemCount + 3) * Variants);
  auto Append = [&](int32_t v, int32_t k, const uint8_t* Data, int32_t Size, uint32_t Key) {
    // The place is added before the tests, so a block that is not made leaves an empty handle and
    // the blocks after it keep their positions. BindBlocks skips empty handles.
    SharedResourceHandle& Slot = Blocks[Blocks.AddDefaulted()];
    if (Uses[v][k] == 0 || !Data || Size <= 0 || !GpuDeviceInstance) return;
    Slot = GpuDeviceInstance->CreateParameterBlock(Data, uint32_t(Size), Key, Uses[v][k] > 1 || Persistent);
  };
  for (int32_t v = 0; v < Variants; ++v) {
    const bool Current = v == 0;
    for (int32_t k = 0; k < 3; ++k) {
      // The layout's first word serves as the block's size in bytes and its folded key as the
      // layout key.
      const FoldedKeyRecord& Layout = Dispatcher.Descriptors[k];
      Append(v, k, Record.GetParameterData(GpuParameterKind(k), nullptr, Current), Layout.FirstWord, Layout.FoldedKey);
    }
    for (int32_t i = 0; i < Record.ItemCount; ++i) {
      const FoldedKeyRecord& Layout = Dispatcher.Descriptors[3];
      Append(v, 3, Record.GetParameterData(GpuParameterKind::Emitter, &Items[i], Current), Layout.FirstWord,
             Layout.FoldedKey);
    }
    for (int32_t i = 0; i < Record.ItemCount; ++i) {
      // Block 4 differs between emitters, so its size comes from the emitter's record and its key
      // from the item, not from the dispatcher's descriptors.
      const GpuEmitterRecord* Context = Items[i].Record;
      Append(v, 4, Record.GetParameterData(GpuParameterKind::EmitterGpu, &Items[i], Current),
             Context ? Context->Parameters.GpuDataSize : 0, Context ? Items[i].DispatchFoldedKey : 0);
    }
  }
}

// Works in batch order and fills in the stage entries that RunEmitterStages reads later, so it
// must have run for a record before that record is dispatched.
void GpuRenderStageMachinery::PrepareGroup(GpuSimulationDispatcher& Dispatcher, GpuTickRecord* const* Batch,
                                           int32_t Count, GpuCommandList& Commands, bool LastBatch) {
  (void)LastBatch;
  IdTableItems.Reset();
  for (int32_t r = 0; r < Count; ++r) {
    PrefetchTickRecordsAhead(Batch, r, Count, 2);
    GpuTickRecord& Record = *Batch[r];
    GpuTickItem* Items = Record.Items();
    for (int32_t i = 0; i < Record.ItemCount; ++i) {
      GpuTickItem& Item = Items[i];
      GpuEmitterRecord* Context = Item.Record;
      if (!Context || !ProgramFor(Item) || !Context->DataSet) continue;
      ParticleDataSet& Set = *Context->DataSet;
      GpuIterationSlot& First = StageEntry(Item, 0);
      // The current buffer is taken as input before a write buffer is begun. EndWriteBuffer below
      // makes the output current, so reading it later would give the output instead.
      First.Input = Set.CurrentBuffer;
      First.Output = Set.BeginWriteBuffer(true);
      const uint32_t InputCount = First.Input ? uint32_t(First.Input->NumInstances) : 0u;
      // A reset tick counts from zero. With 100 particles alive and 20 to spawn, a normal tick
      // starts from 100 and a reset tick from 0.
      const uint32_t Base = Record.FirstTick ? 0u : InputCount;
      // -1 (no limit) reads as the largest count.
      const GpuSimulationDispatcher::PreparedCounts Counts = GpuSimulationDispatcher::PrepareCounts(
          Base, uint32_t(Item.SpawnBlock.EventSpawnTotal), uint32_t(Item.SpawnBlock.SpawnTotal),
          uint32_t(Set.MaxInstanceCount), Context->RequiredCount);
      if (KeepsIdTable(Set)) {
        Set.AllocateGpuIdTable(int32_t(Counts.Allocation), Commands, Dispatcher.FeatureLevel, IdTableName);
        IdTableItems.Add(&Item);
      }
      ParticleDataBuffer* Output = First.Output;
      Output->AllocateGpu(int32_t(Counts.Allocation), Dispatcher.Counters, Commands, Dispatcher.FeatureLevel,
                          OutputBufferName);
      Output->NumInstances = int32_t(Counts.Final);
      Output->GpuSpawnedCount = Counts.Spawned;
      First.ReadCountSlot = First.Input ? First.Input->GpuCountSlot : -1;
      // Without an input, or with one that has no count slot, the emitter's dispatcher index is
      // used as the slot to read.
      if (First.ReadCountSlot == -1) First.ReadCountSlot = Context->DispatcherIndex;
      First.WriteCountSlot = Output->GpuCountSlot;
      First.IterationSource = nullptr;
      Set.EndWriteBuffer(true);
      // The input's slot is already copied into the stage entry above, so the entry does not
      // depend on what the buffer holds after this call.
      if (First.Input) Dispatcher.HandOverCountSlot(*Context, *First.Input, Record.FinalTickOfFrame != 0);

      const int32_t StageCount = Context->IterationCount;
      // A record without staged items, or an emitter with a single stage, needs only entry 0,
      // filled above.
      if (Record.StageItemCount != 0 && StageCount > 1) {
        StageEntry(Item, StageCount - 1);  // every entry exists before one is copied into the next
        for (int32_t j = 0; j < StageCount; ++j) {
          // Copying the previous entry first lets a provider stage work on the latest particle
          // buffers. With stages particle, provider, particle, stage 1 uses the buffers of stage
          // 0, and stage 2 reads the output of stage 0 and writes a new buffer.
          if (j > 0) StageEntry(Item, j) = StageEntry(Item, j - 1);
          GpuIterationSlot& Entry = StageEntry(Item, j);
          Entry.IterationSource = FindStageProvider(Item, j);
          // Stage 0 already has its buffers, and a provider stage makes none.
          if (Entry.IterationSource || j == 0) continue;
          // Each particle stage reads what the one before it wrote.
          Entry.Input = Set.CurrentBuffer;
          Entry.Output = Set.BeginWriteBuffer(false);
          // Later outputs get the allocation and instance count of the first, since spawning has
          // already been counted there.
          Entry.Output->AllocateGpu(int32_t(Counts.Allocation), Dispatcher.Counters, Commands,
                                    Dispatcher.FeatureLevel, OutputBufferName);
          Entry.Output->NumInstances = int32_t(Counts.Final);
          Entry.ReadCountSlot = Entry.Input ? Entry.Input->GpuCountSlot : -1;
          Entry.WriteCountSlot = Entry.Output->GpuCountSlot;
          Set.EndWriteBuffer(true);
        }
      }
      // Earlier ticks of the frame do not reach the renderers, and their buffers are not added to
      // the final views either.
      if (Record.FinalTickOfFrame) {
        // The renderers draw what the frame's last tick wrote.
        Context->SetReadBuffer(Set.CurrentBuffer);
        if (Set.CurrentBuffer) {
          AddView(FinalViews, Set.CurrentBuffer->GpuFloatData);
          AddView(FinalViews, Set.CurrentBuffer->GpuIntData);
        }
      }
    }
  }
  if (IdTableItems.IsEmpty()) return;
  // The mark gives the scratch array back when the method returns, so the array must not be kept
  // beyond it.
  MemoryMark Mark;
  const GpuWritableView** Tables = MemoryStack::Get().AllocateArray<const GpuWritableView*>(size_t(IdTableItems.GetCount()));
  int32_t TableCount = 0;
  for (GpuTickItem* Item : IdTableItems) {
    if (const GpuWritableView* View = WritableOf(StageEntry(*Item, 0).Output->GpuIdToIndex)) Tables[TableCount++] = View;
  }
  // All tables change state in one call before the first fill, which saves a transition for each
  // table.
  Commands.TransitionViews(Tables, TableCount, 1, 3);
  for (GpuTickItem* Item : IdTableItems) {
    const GpuReadWriteBuffer& Table = StageEntry(*Item, 0).Output->GpuIdToIndex;
    // Filled before the emitters are dispatched, so an entry that no dispatch writes reads as
    // 0xFFFFFFFF, which is -1 as a signed value.
    if (Table.WriteView) FindAndRecordProgramC(Commands, Dispatcher.FeatureLevel, Table, 0xFFFFFFFFu);
  }
}

// Depends on the entries from PrepareGroup and the blocks from BuildParameterBlocks. A record
// without staged items takes the short path with one dispatch; the others are planned stage by
// stage, with provider hooks around each.
void GpuRenderStageMachinery::RunEmitterStages(GpuSimulationDispatcher& Dispatcher, GpuTickRecord& Record,
                                               GpuTickItem& Item, GpuCommandList& Commands,
                                               const SharedResourceHandle* FrameBlock) {
  const ScriptComputeProgram* Program = ProgramFor(Item);
  GpuEmitterRecord* Context = Item.Record;
  if (!Program || !Context) return;
  ProviderDispatchContext Base;
  Base.Program.Shader = Program;
  Base.InstanceId = Record.OwnerId;
  Base.Dispatcher = &Dispatcher;
  Base.EmitterRecord = Context;
  // Proxies whose provider has parameters in the program.
  auto HasParameters = [&](int32_t j) {
    // The index is tested first, because an item can have more proxies than the program has
    // parameter records.
    return j < Program->ProviderParameters.Count && Program->ProviderParameters[j].GetParameters() &&
           Item.ProviderProxies[j];
  };
  const int32_t Proxies = Item.ProviderProxies.GetCount();
  // Done once per reset tick and item, before the first transition, not once per stage.
  if (Record.FirstTick) {
    for (int32_t j = 0; j < Proxies; ++j) {
      if (!HasParameters(j)) continue;
      ProviderDispatchContext Hook = Base;
      Hook.Proxy = Item.ProviderProxies[j];
      Item.ProviderProxies[j]->PrepareDispatch(Commands, Hook);
    }
  }
  const ParticleDataBuffer* LastInput = nullptr;
  bool IdTableDone = false;
  if (Record.StageItemCount == 0) {
    TransitionStageBuffers(Commands, *Program, Item, 0, LastInput, IdTableDone);
    const ParticleDataBuffer* Output = StageEntry(Item, 0).Output;
    // The thread count is the output's instance count from PrepareGroup, so surviving and newly
    // spawned particles have a thread each.
    DispatchEmitter(Dispatcher, Record, Item, *Program, Commands, FrameBlock,
                    Output ? uint32_t(Output->NumInstances) : 0u, 0, 0, nullptr, false, Base, CollectedViews, CountView);
    return;
  }
  const int32_t StageCount = Context->IterationCount;
  if (StageCount <= 0) return;
  MemoryMark Mark;
  MemoryStack& Scratch = MemoryStack::Get();
  uint8_t* OverProvider = Scratch.AllocateArray<uint8_t>(size_t(StageCount));
  // Growing to the last stage first keeps the references taken in the loops below valid.
  StageEntry(Item, StageCount - 1);
  for (int32_t i = 0; i < StageCount; ++i) OverProvider[i] = StageEntry(Item, i).IterationSource != nullptr;
  EmitterStageStep* Steps = Scratch.AllocateArray<EmitterStageStep>(size_t(StageCount));
  const int32_t StepCount =
      PlanEmitterStages(StageCount, Context->EnabledStageStarts, Record.FirstTick != 0, OverProvider, Steps);
  // The input and table state is carried across the steps, so a buffer that is still readable from
  // the step before is not moved again.
  for (int32_t s = 0; s < StepCount; ++s) {
    const EmitterStageStep& Step = Steps[s];
    const int32_t Stage = Step.Stage;
    // Each proxy gets a fresh copy of the base context, so nothing one provider's hook changes in
    // it reaches the next.
    auto Hooks = [&](bool Before) {
      for (int32_t j = 0; j < Proxies; ++j) {
        if (!HasParameters(j)) continue;
        ProviderDispatchContext Hook = Base;
        Hook.Proxy = Item.ProviderProxies[j];
        Hook.StageIndex = Stage;
        Hook.IsOutputStage = IsStageListedProvider(Item, Hook.Proxy, Stage);
        Hook.IsIterationSource = IsStageIterationSource(Item, Hook.Proxy, Stage);
        if (Before) {
          Hook.Proxy->BeforeStage(Commands, Hook);
        } else {
          Hook.Proxy->AfterStage(Commands, Hook);
        }
      }
    };
    Hooks(true);
    TransitionStageBuffers(Commands, *Program, Item, Stage, LastInput, IdTableDone);
    const GpuIterationSlot& Entry = StageEntry(Item, Stage);
    ProviderRenderProxy* Source = Entry.IterationSource;
    // A provider with zero or fewer cells gives no threads. The dispatch is then left out, but the
    // hooks before and after the stage still run.
    const uint32_t Threads = Source ? uint32_t(Source->CellCount > 0 ? Source->CellCount : 0)
                                    : (Entry.Output ? uint32_t(Entry.Output->NumInstances) : 0u);
    DispatchEmitter(Dispatcher, Record, Item, *Program, Commands, FrameBlock, Threads, Context->StageValue, Stage,
                    Source, Step.LaterParticleStage, Base, CollectedViews, CountView);
    Hooks(false);
    if (Step.SubmitHintAfter) Commands.SubmitHint();
  }
}

// Uses the items that PrepareGroup collected for this batch and empties the list, so it must run
// before the next batch is prepared.
void GpuRenderStageMachinery::FinishBatch(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands,
                                          bool LastBatch) {
  if (IdTableItems.IsEmpty()) return;
  if (!LastBatch) {
    // Each item counts in its own scratch counter, so there must be at least as many counters as
    // items before the compaction.
    Dispatcher.EnsureScratchCounters(IdTableItems.GetCount());
    ClearScratchCounters(Dispatcher, Commands);
    CompactIdTables(Dispatcher, Commands, IdTableItems.GetData(), IdTableItems.GetCount());
  } else {
    // The frame's last stage compacts these with the later stages' items.
    Dispatcher.PendingIdTableEntries.Append(IdTableItems.GetData(), IdTableItems.GetCount());
    // Sized for the whole pending list, not just this batch, because CompactPendingIdTables
    // numbers the counters across all of it.
    Dispatcher.EnsureScratchCounters(Dispatcher.PendingIdTableEntries.GetCount());
    ClearScratchCounters(Dispatcher, Commands);
  }
  IdTableItems.Reset();
}

// FinalViews has grown over all batches of the stage. It is emptied after the transition so that
// the next stage does not move these buffers again.
void GpuRenderStageMachinery::FinishStage(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands) {
  (void)Dispatcher;
  if (CountView) FinalViews.Add(CountView);
  Commands.TransitionViews(FinalViews.GetData(), FinalViews.GetCount(), 0, 1);
  FinalViews.Reset();
}

// The pending items are pointers, so the tick items must stay in place until this call. The list
// is not emptied here.
void GpuRenderStageMachinery::CompactPendingIdTables(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands) {
  CompactIdTables(Dispatcher, Commands, Dispatcher.PendingIdTableEntries.GetData(),
                  Dispatcher.PendingIdTableEntries.GetCount());
}

void GpuRenderStageMachinery::ClearScratchCounters(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands) {
  // The flag avoids a second clear when nothing has used the counters since the last one.
  if (Dispatcher.ScratchCountersCleared) return;
  if (const GpuWritableView* View = WritableOf(Dispatcher.ScratchCounters)) Commands.TransitionViews(&View, 1, 1, 3);
  FindAndRecordProgramC(Commands, Dispatcher.FeatureLevel, Dispatcher.ScratchCounters, 0);
  Dispatcher.ScratchCountersCleared = 1;
}

// Expects cleared scratch counters and items whose first stage has an output. It reads each
// identifier-to-index table and writes the set's free identifier table, after moving both groups
// to the matching states.
void GpuRenderStageMachinery::CompactIdTables(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands,
                                              GpuTickItem* const* Items, int32_t Count) {
  if (Count <= 0) return;
  MemoryMark Mark;
  MemoryStack& Scratch = MemoryStack::Get();
  const GpuWritableView** Tables = Scratch.AllocateArray<const GpuWritableView*>(size_t(Count));
  const GpuWritableView** Maps = Scratch.AllocateArray<const GpuWritableView*>(size_t(Count));
  int32_t TableCount = 0;
  int32_t MapCount = 0;
  for (int32_t l = 0; l < Count; ++l) {
    if (const GpuWritableView* View = WritableOf(StageEntry(*Items[l], 0).Output->GpuIdToIndex)) Tables[TableCount++] = View;
    if (const GpuWritableView* View = WritableOf(Items[l]->Record->DataSet->GpuFreeIds)) Maps[MapCount++] = View;
  }
  if (const GpuWritableView* View = WritableOf(Dispatcher.ScratchCounters)) Commands.TransitionViews(&View, 1, 3, 3);
  Commands.TransitionViews(Tables, TableCount, 0, 3);
  Commands.TransitionViews(Maps, MapCount, 1, 3);
  // The loop index is also the counter number: the third item uses counter 2. Items are therefore
  // independent of each other within one call.
  for (int32_t l = 0; l < Count; ++l) {
    const ParticleDataBuffer& Output = *StageEntry(*Items[l], 0).Output;
    const ParticleDataSet& Set = *Items[l]->Record->DataSet;
    FindAndRecordProgramB(Commands, Dispatcher.FeatureLevel, int32_t(Set.GpuIdCapacity),
                          GetGpuResource<GpuShaderView>(Output.GpuIdToIndex.ReadView), Set.GpuFreeIds,
                          Dispatcher.ScratchCounters, uint32_t(l));
  }
  // The counters now hold results, so the next ClearScratchCounters has to write zeros again.
  Dispatcher.ScratchCountersCleared = 0;
}

// The dispatcher keeps a plain pointer to the static machinery, which lives until exit. The
// identifier table copy hook is set on the data set class and not on the dispatcher, so it applies
// to every data set in the process; installing again for another dispatcher sets the same
// function.
void InstallGpuRenderSide(GpuSimulationDispatcher& Dispatcher) {
  // Render thread only and without state between stages: one serves all.
  static GpuRenderStageMachinery Machinery;
  Dispatcher.Stages = &Machinery;
  Dispatcher.CountPassRecorder = &RecordGpuCountPass;
  // The batches grow their id tables through the table program.
  ParticleDataSet::IdTableCopyPass = &FindAndRecordProgramA;
  // The sort service has the keys of the renderers' requests written by
  // the keyed pass.
  Dispatcher.SortKeyRecorder = &RecordDispatcherSortKeys;
}
