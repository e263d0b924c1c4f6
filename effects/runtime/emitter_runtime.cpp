/*
 * Runs one emitter of an effect instance: it binds the asset's scripts and data sets, simulates
 * its particles on the CPU or fills the spawn block for the GPU side, and tears everything down.
 * Init sets all of this up or leaves the runtime Disabled, a state in which the tick steps return
 * at once. PrepareScripts binds the scripts and stamps the tick number, which PreTickSpawn
 * publishes with the buffers it writes. PreTickSpawn gathers events, sizes buffers, updates,
 * spawns and runs event handlers in that order. Script parameters are written through raw pointers
 * that Init resolves, null where a script lacks the parameter.
 */
#include "effects/runtime/emitter_runtime.h"

#include <cstring>

#include "core/math/matrix_math.h"
#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/scene_effect_registry.h"
#include "core/containers/string.h"
#include "host/io/guid_text.h"
#include "host/render/platform_features.h"
#include "host/text/log_line.h"
#include "host/text/text.h"
#include "platform/crt_random.h"

namespace {

// Held in 64 bits so that comparisons with wide sums need no narrowing first.
constexpr int64_t MaxInt32 = 2147483647;
// The bit pattern of the float 1.0, for a spawn request field that is stored as a word.
constexpr uint32_t OneAsFloatBits = 0x3f800000u;

int32_t LiveCount(const ParticleDataSet& Set) { return Set.GetLiveCount(); }

// Limits only the upper side; the sums passed in are built from counts that are not negative.
int32_t ClampToInt32(int64_t Value) { return Value > MaxInt32 ? int32_t(MaxInt32) : int32_t(Value); }

// A null destination is skipped, so callers need not know whether a script has the parameter.
void WriteWord(uint8_t* Destination, uint32_t Value) {
  if (Destination) std::memcpy(Destination, &Value, 4);
}

uint8_t* FindParameter(EmitterScriptContext& Context, const VmVariable& Variable) {
  if (Variable.Name.IsNone()) return nullptr;
  // The words written here are 4 bytes; the store refuses a slot whose
  // entry or data cannot take them.
  return Context.Parameters.GetValueAddress(Variable, 4);
}

// Min and Max hold the same placeholder vector afterwards, so readers must test IsValid before
// using the box.
void ResetBounds(BoundsRecord& Bounds) {
  Bounds.Min = EmptyBoundsVector;
  Bounds.Max = EmptyBoundsVector;
  Bounds.IsValid = 0;
}

}  // namespace

void EmitterEventRecord::ReleaseSource() {
  // Pairs with the fetch_add in PreTickSpawn. Setting the pointer to null below makes a repeated
  // call harmless, so each lock is given back once.
  if (SourceBuffer) SourceBuffer->LockCount.fetch_sub(1, std::memory_order_acq_rel);
  SourceBuffer = nullptr;
}

EmitterRuntime::EmitterRuntime(EffectInstance* Owner) : OwnerInstance(Owner) {
  DataSet = new ParticleDataSet();
  // May be null; Init then disables a GPU emitter.
  GpuDispatcher = Owner ? Owner->GpuDispatcher : nullptr;
}

// Null without an effect asset or when EmitterIndex lies outside its emitter list. Init must
// therefore store EmitterIndex before it asks for the entry.
const EffectAssetEmitterEntry* EmitterRuntime::GetAssetEmitterEntry() const {
  const EffectAsset* Effect = OwnerInstance ? OwnerInstance->GetEffectAsset() : nullptr;
  if (!Effect || !Effect->Emitters.IsValidIndex(EmitterIndex)) return nullptr;
  return &Effect->Emitters[EmitterIndex];
}

// The order of the steps matters: the data set needs its layout before calculators and the budget
// read it, and the script contexts must be initialized before parameter addresses are taken. A
// runtime that is already Disabled stays so, since the state is only ever lowered to Disabled here
// and Reset does not lift it.
void EmitterRuntime::Init(int32_t Index, uint64_t NewInstanceId) {
  EmitterIndex = Index;
  InstanceId = NewInstanceId;
  EffectAsset* Effect = OwnerInstance ? OwnerInstance->GetEffectAsset() : nullptr;
  const EffectAssetEmitterEntry* Entry = GetAssetEmitterEntry();
  Asset = Entry ? Entry->GetEmitterAsset() : nullptr;
  Handle = Entry ? Entry->Key : 0;
  MaxAllocatedInstances = 0;
  ReallocationCount = 0;
  // -1 means that no tick has measured a slack yet, which also keeps the Reset call below from
  // logging a message.
  MinAllocationSlack = -1;

  const bool HasCompiledData = Effect && Effect->CompiledData.IsValidIndex(Index);
  bool Binds = Asset != nullptr;
  if (Binds) {
    MaxAllocatedInstances = Asset->GetAllocationEstimate();
    // Entry is not null here, because Asset was read from it.
    if (!Entry->Enabled || !Asset->Quality.IsEnabledCached()) {
      Binds = false;
    } else if (IsGpuEmitter() && (!GpuDispatcher || !IsPlatformFeatureEnabledStrict(uint32_t(GpuDispatcher->PlatformCode)))) {
      Binds = false;
    } else if (!HasCompiledData) {
      Binds = false;
    }
  }
  // CompiledData is still stored below for a disabled runtime, but nothing else is set up.
  if (!Binds) State = ExecutionState::Disabled;
  CompiledData = HasCompiledData ? Effect->CompiledData[Index] : EmitterCompiledDataRef();
  if (State == ExecutionState::Disabled) return;

  const EmitterCompiledData* Compiled = CompiledData.Get();
  const int32_t Slots = Compiled ? Compiled->SpawnInfoSlotCount : 0;
  while (SpawnInfos.GetCount() > Slots) SpawnInfos.Pop();
  while (SpawnInfos.GetCount() < Slots) SpawnInfos.Add(SpawnInfo{0, 0.0f, OneAsFloatBits, 0});

  // Without compiled data the set gets the empty layout, so that a layout from an earlier Init
  // cannot remain.
  DataSet->CopyAssign(Compiled ? Compiled->Layout : EmptyNamedArraySetRecord);
  DataSet->LayoutBound = 1;
  DataSet->EnqueueGpuDataCommand();
  // Sets the state to Active, and leaves a flag with which PrepareScripts drops the particles once
  // more before the first tick.
  Reset(true);

  WrittenDataSets.Empty();
  WrittenDataSets.Add(DataSetIdentity{DataSet->DataSetName, DataSet->DataSetKind}, DataSet);

  // Needs Handle, which together with the event set id is the key under which the instance finds
  // the set.
  SetupEventDataSets(Asset->UpdateScript, UpdateEventDataSets, UpdateEventSetShared);
  SetupEventDataSets(Asset->SpawnScript, SpawnEventDataSets, SpawnEventSetShared);

  SpawnContext.Initialize(Asset->SpawnScript.Script, Asset->SimulationTarget);
  UpdateContext.Initialize(Asset->UpdateScript.Script, Asset->SimulationTarget);

  if (IsGpuEmitter()) {
    GpuRecord = new GpuEmitterRecord();
    // The render side reads the set through the record; the set lives as
    // long as the record (both go in one render command).
    GpuRecord->DataSet = DataSet;
    // A local copy is passed, so the asset's own list stays untouched.
    DynArray<int32_t> Stages = Asset->EnabledStages;
    GpuRecord->Init(Asset->GpuScript, Asset->SimulationTarget, Asset->StageValue,
                    Asset->UseIterationCount ? Asset->IterationCount : 1, Stages);
    SpawnContext.Parameters.AddBinding(GpuRecord->Parameters);
    UpdateContext.Parameters.AddBinding(GpuRecord->Parameters);
    for (GpuStageObject* Stage : Asset->GpuStages) {
      // This binds the store of the script object itself, unlike the lines above, which bind the
      // runtime's own contexts.
      if (Stage && Stage->Script) Stage->Script->Parameters.AddBinding(GpuRecord->Parameters);
    }
  }

  const int32_t Handlers = Asset->EventHandlers.GetCount();
  while (EventHandlerContexts.GetCount() > Handlers) delete EventHandlerContexts.Pop();
  while (EventHandlerContexts.GetCount() < Handlers) EventHandlerContexts.Add(new EmitterScriptContext());
  for (int32_t j = 0; j < Handlers; ++j) {
    // Handlers are set up for the CPU even when the asset's target is the GPU.
    EventHandlerContexts[j]->Initialize(Asset->EventHandlers[j].Script, SimulationTargetCpu);
  }

  // Comes after all contexts are initialized, because it takes addresses inside their parameter
  // stores.
  ResolveParameterPointers();

  // The same cases in which FinishSpawnTick takes a fixed box need no calculators.
  if (!HasFixedBoundsOverride && !Asset->UseFixedBounds && !IsGpuEmitter()) {
    BoundsCalculators.Reserve(Asset->Renderers.GetCount());
    for (EffectRendererSettings* Renderer : Asset->Renderers) {
      if (!Renderer || !Renderer->IsEnabled()) continue;
      if (BoundsCalculator* Calculator = Renderer->CreateBoundsCalculator()) {
        Calculator->Initialize(*DataSet);
        BoundsCalculators.Add(Calculator);
      }
    }
  }

  // The object-typed parameter defaults of all the emitter's scripts, bound
  // into each script store below.
  DynArray<EffectScript*> DefaultSources;
  DefaultSources.Add(Asset->SpawnScript.Script);
  DefaultSources.Add(Asset->UpdateScript.Script);
  for (const EmitterEventHandlerEntry& Handler : Asset->EventHandlers) DefaultSources.Add(Handler.Script);
  for (const GpuStageObject* Stage : Asset->GpuStages) DefaultSources.Add(Stage ? Stage->Script : nullptr);
  VariableStore::AddScriptObjectDefaults(DefaultSources, ObjectParameters);

  if (EffectBatch* Batch = OwnerInstance ? OwnerInstance->Batch : nullptr) {
    VariableStore& BatchStore = Batch->GetParameterStore();
    // Both sources are bound to the store and UnbindAll follows at once, so these bindings serve
    // only this step of Init.
    auto Bind = [&](VariableStore& Store) {
      BatchStore.AddBinding(Store);
      ObjectParameters.AddBinding(Store);
      Store.UnbindAll();
    };
    Bind(SpawnContext.Parameters);
    Bind(UpdateContext.Parameters);
    for (EmitterScriptContext* Context : EventHandlerContexts) Bind(Context->Parameters);
  }

  // The locks must be given back before Reset discards the records that hold the only pointers to
  // the locked buffers.
  for (EmitterEventRecord& Record : EventRecords) Record.ReleaseSource();
  EventRecords.Reset();
  EventRecords.AddDefaulted(Handlers);
  for (int32_t j = 0; j < Handlers; ++j) {
    EmitterEventRecord& Record = EventRecords[j];
    Record.SourceEmitterId = Asset->EventHandlers[j].SourceEmitterId;
    if (Record.SourceEmitterId.IsValid()) {
      // An event set of another emitter is found by the interned text of that emitter's id, an own
      // one by Handle. PreTickSpawn passes this key to FindEventDataSet.
      String Text;
      GuidToString(Record.SourceEmitterId, Text);
      Record.SourceKey = InternedName(Text.GetText()).ToWord();
    } else {
      Record.SourceKey = Handle;
    }
  }

  // Last, since it reads the component counts of the layout and writes the limit into the data
  // set.
  ComputeInstanceBudget();
}

void EmitterRuntime::SetupEventDataSets(const EmitterScriptRecord& Record, DynArray<ParticleDataSet*>& Sets,
                                        DynArray<uint8_t>& Shared) {
  // Only the list is emptied; the sets are found or added through OwnerInstance, which must not be
  // null here.
  Sets.Empty();
  Shared.SetCountZeroedElem(Record.EventSets.GetCount(), true);
  for (int32_t i = 0; i < Record.EventSets.GetCount(); ++i) {
    const EventSetDescriptor& Descriptor = Record.EventSets[i];
    ParticleDataSet* Set = OwnerInstance->FindOrAddEventDataSet(Handle, Descriptor.EventSetId);
    Set->CopyAssign(Descriptor.Layout);
    Set->LayoutBound = 1;
    Set->EnqueueGpuDataCommand();
    Sets.Add(Set);
    // Marks a set that the spawn and update scripts both write. PreTickSpawn then opens it once
    // and gives it room for both.
    Shared[i] = Asset->SharedEventSetIds.Contains(Descriptor.EventSetId) ? 1 : 0;
  }
}

void EmitterRuntime::ResolveParameterPointers() {
  const EmitterCompiledData* Compiled = CompiledData.Get();
  // An unnamed variable, for which FindParameter returns null, so the count pointers become null
  // when there is no compiled data.
  static const VmVariable NoVariable;
  const VmVariable& Count = Compiled ? Compiled->ExecutionCountParameter : NoVariable;
  SpawnParameter0 = Compiled ? FindParameter(SpawnContext, Compiled->SpawnParameters[0]) : nullptr;
  SpawnParameter1 = Compiled ? FindParameter(SpawnContext, Compiled->SpawnParameters[1]) : nullptr;
  SpawnParameter2 = Compiled ? FindParameter(SpawnContext, Compiled->SpawnParameters[2]) : nullptr;
  SpawnExecutionCount = FindParameter(SpawnContext, Count);
  UpdateExecutionCount = FindParameter(UpdateContext, Count);
  // Gets one entry per handler context, null included, so that index k matches the handler in
  // PreTickSpawn.
  EventExecutionCounts.Reset();
  for (EmitterScriptContext* Context : EventHandlerContexts) EventExecutionCounts.Add(FindParameter(*Context, Count));
}

// Divides a budget of components by the components one particle takes. With a budget of 1000000
// and 24 components, a CPU emitter may hold 41666 particles. For a GPU emitter that is rounded
// down to a multiple of 64, 41664, and one less is kept: 41663.
void EmitterRuntime::ComputeInstanceBudget() {
  uint64_t Divisor = 0;
  if (!IsGpuEmitter() && UseRendererComponentCount != 0) {
    Divisor = 1;
    DynArray<EffectRendererSettings*> Selected;
    // Takes the largest need of any selected renderer, starting from 1, instead of the full
    // layout.
    for (EffectRendererSettings* Renderer : Asset->SelectRenderers(Selected)) {
      const int32_t Components = int32_t(RendererSettings::CountBoundComponents(*Renderer, *DataSet));
      if (uint64_t(Components) > Divisor) Divisor = uint64_t(Components);
    }
  } else {
    Divisor = DataSet->FloatComponentCount > DataSet->IntComponentCount ? DataSet->FloatComponentCount
                                                                         : DataSet->IntComponentCount;
  }
  // A layout without components would divide by zero: count it as one.
  if (Divisor == 0) Divisor = 1;
  // A positive EmitterInstanceBudget replaces the platform's value; zero or less leaves it in
  // force.
  const uint64_t Budget = EmitterInstanceBudget > 0 ? uint64_t(EmitterInstanceBudget) : PlatformInstanceBudget;
  const uint64_t Quotient = Budget / Divisor;
  MaxInstances = Quotient > 4294967295ull ? 4294967295u : uint32_t(Quotient);
  if (IsGpuEmitter()) MaxInstances = (MaxInstances & ~63u) - 1;
  DataSet->MaxInstanceCount = int32_t(MaxInstances);
}

// Returns true only after adding a provider. Without a component, without the variable, or with an
// object of another type, Out stays untouched.
bool EmitterRuntime::AppendOverrideProvider(const VmVariable& Variable, DynArray<FunctionProvider*>& Out) const {
  EffectComponent* Component = OwnerInstance ? OwnerInstance->OwnerComponent : nullptr;
  if (!Component) return false;
  OverrideParameterStore& Store = Component->OverrideParameters;
  const int32_t* Index = Store.FindVariable(Variable);
  if (!Index || !Store.ProviderObjects.IsValidIndex(*Index)) return false;
  FunctionProvider* Provider = CastObject<FunctionProvider>(Store.ProviderObjects[*Index]);
  if (!Provider) return false;
  Out.Add(Provider);
  return true;
}

void EmitterRuntime::SetFixedBoundsOverride(const BoundsRecord& NewBounds) {
  // Passing the runtime's own record changes nothing, not even the flag.
  if (&NewBounds == &FixedBoundsOverride) return;
  FixedBoundsOverride = NewBounds;
  HasFixedBoundsOverride = 1;
}

// ---------------------------------------------------------------------------
// Execution state and reset

void EmitterRuntime::SetExecutionStateDirect(uint32_t NewState) {
  if (NewState >= 5) {
    State = ExecutionState::Inactive;
    return;
  }
  // A disabled runtime ignores the states below 5.
  if (State != ExecutionState::Disabled) State = ExecutionState(NewState);
}

// Dropping uses the same data set call that Init makes after it has set the layout.
void EmitterRuntime::DropParticles() { DataSet->EnqueueGpuDataCommand(); }

void EmitterRuntime::DropAllParticles() {
  DropParticles();
  for (ParticleDataSet* Set : SpawnEventDataSets) Set->EnqueueGpuDataCommand();
  for (ParticleDataSet* Set : UpdateEventDataSets) Set->EnqueueGpuDataCommand();
}

// Returns true when there is nothing left to run. Kill completes the emitter at once, while a
// Disabled one is left Disabled; particles of a Complete emitter are dropped on each call.
bool EmitterRuntime::HandleCompletion(bool Kill) {
  if (State == ExecutionState::Disabled) return true;
  if (Kill) {
    State = ExecutionState::Complete;
    DropParticles();
    return true;
  }
  if (State == ExecutionState::Complete) {
    DropParticles();
    return true;
  }
  return false;
}

// Builds "effect/emitter". The asset's name comes first, then the name of the effect's entry, and
// fixed texts stand in for what is missing.
String EmitterRuntime::DiagnosticName() const {
  String Name;
  const EffectAsset* Effect = OwnerInstance ? OwnerInstance->GetEffectAsset() : nullptr;
  Name += Effect ? Effect->GetName() : u"(no effect)";
  Name += u'/';
  if (Asset && !Asset->Name.IsEmpty()) {
    Name += Asset->Name;
  } else {
    const EffectAssetEmitterEntry* Entry = GetAssetEmitterEntry();
    Name += Entry ? Entry->Name.ToString() : String(u"(no emitter)");
  }
  return Name;
}

bool EmitterRuntime::DumpsParticles() const {
  if (DumpParticleData != 0) return true;
  const EffectAsset* Effect = OwnerInstance ? OwnerInstance->GetEffectAsset() : nullptr;
  return Effect && Effect->DebugFlag != 0;
}

void EmitterRuntime::DumpWrittenParticles(const char16_t* Script, int32_t First, int32_t Count) const {
  // Reads the buffer being written, so the callers dump before they publish it.
  const ParticleDataBuffer* Written = DataSet->DestinationBuffer;
  if (!Written || Count <= 0) return;
  String Title(u"Particles of ");
  Title += DiagnosticName();
  Title += u" written by its ";
  Title += Script;
  Title += u" script:";
  LogMessage(Title.GetText(), LogVerbosity::Log, u"Effects");
  LogMessage(Written->FormatInstancesAsText(First, Count).GetText(), LogVerbosity::Log, u"Effects");
}

// A partial reset restarts age, tick count and bounds but keeps the particles and SpawnedTotal. A
// full one also drops the particles and releases the GPU record's data.
void EmitterRuntime::Reset(bool Full) {
  Age = 0.0f;
  TickCount = 0;
  ResetBounds(Bounds);
  if (AllocationDiagnostics != 0 && MinAllocationSlack > 100) {
    String Text;
    FormatString(Text, u"%s: every tick since the last reset allocated at least %d particles more than it needed",
                 DiagnosticName().GetText(), MinAllocationSlack);
    LogMessage(Text.GetText(), LogVerbosity::Log, u"Effects");
  }
  // Keeps a disabled emitter disabled; any other state becomes Active below.
  if (State == ExecutionState::Disabled) return;
  State = ExecutionState::Active;
  if (!Full) return;
  // Makes the next PrepareScripts drop the particles again before it counts the tick.
  Flags |= 1u;
  SpawnedTotal = 0;
  DropAllParticles();
  if (IsGpuEmitter() && GpuRecord) GpuRecord->Release(GpuDispatcher);
}

void EmitterRuntime::PrepareScripts() {
  if (State == ExecutionState::Complete || State == ExecutionState::Disabled) return;
  bool Bound = SpawnContext.BindForExecution(OwnerInstance, 0);
  // The call stands left of && so that it runs even after an earlier bind failed. Every script is
  // bound or tried, and one failure is enough to disable the emitter.
  Bound = UpdateContext.BindForExecution(OwnerInstance, 0) && Bound;
  if (IsGpuEmitter() && GpuRecord) Bound = GpuRecord->BindForExecution(OwnerInstance) && Bound;
  for (EmitterScriptContext* Context : EventHandlerContexts) Bound = Context->BindForExecution(OwnerInstance, 0) && Bound;
  if (!Bound) {
    // Reset must come first: it returns early for a Disabled runtime, and it would set the state
    // back to Active if it ran second.
    Reset(true);
    State = ExecutionState::Disabled;
    return;
  }
  // On the first tick there is no earlier tick to save values, so the previous values are saved
  // from the current ones.
  if (TickCount == 0) {
    SpawnContext.SavePrevious();
    UpdateContext.SavePrevious();
    if (IsGpuEmitter() && GpuRecord) GpuRecord->SavePrevious();
    for (EmitterScriptContext* Context : EventHandlerContexts) Context->SavePrevious();
  }
  if (Flags & 1u) {
    DropAllParticles();
    Flags &= ~1u;
  }
  ++TickCount;
  // Incremented before use, so the first tick has tag 1. PublishDestination copies the tag into
  // the buffer it publishes.
  DataSet->IdAcquireTag = uint32_t(TickCount);
}

bool EmitterRuntime::HasValidScripts() const {
  // A disabled runtime counts as valid, because it runs no script that could be missing.
  if (State == ExecutionState::Disabled) return true;
  return Asset && Asset->HasValidScripts();
}

// SceneOnly removes just the bindings from scene parameter stores to the script contexts;
// otherwise all stores are unbound, the GPU record's included.
void EmitterRuntime::UnbindParameterStores(bool SceneOnly) {
  if (SceneOnly) {
    if (State == ExecutionState::Disabled || !OwnerInstance) return;
    auto UnbindScene = [&](EmitterScriptContext& Context) {
      if (!Context.Script) return;
      for (ReflectedObject* Key : Context.Script->ParameterCollections) {
        if (VariableStore* Store = FindSceneParameterStore(OwnerInstance->FindSceneObjectFor(Key))) {
          // The binding is removed on the scene store's side, as that store is the source and the
          // context's parameters are its target.
          Store->RemoveBinding(Context.Parameters);
        }
      }
    };
    UnbindScene(SpawnContext);
    UnbindScene(UpdateContext);
    for (EmitterScriptContext* Context : EventHandlerContexts) UnbindScene(*Context);
    return;
  }
  SpawnContext.Parameters.UnbindAll();
  UpdateContext.Parameters.UnbindAll();
  if (GpuRecord) GpuRecord->Parameters.UnbindAll();
  for (EmitterScriptContext* Context : EventHandlerContexts) Context->Parameters.UnbindAll();
}

void EmitterRuntime::BindParameterStores(bool OverridesBound) {
  if (!OwnerInstance) return;
  // Null when overrides are not wanted or the instance has no component; only the instance
  // parameters are bound then.
  VariableStore* Overrides =
      OverridesBound && OwnerInstance->OwnerComponent ? &OwnerInstance->OwnerComponent->OverrideParameters : nullptr;
  auto Bind = [&](VariableStore& Store) {
    OwnerInstance->Parameters.AddBinding(Store);
    if (Overrides) Overrides->AddBinding(Store);
  };
  Bind(SpawnContext.Parameters);
  Bind(UpdateContext.Parameters);
  if (GpuRecord) Bind(GpuRecord->Parameters);
  for (EmitterScriptContext* Context : EventHandlerContexts) Bind(Context->Parameters);
}

void EmitterRuntime::RequestScriptRebind() {
  if (State == ExecutionState::Disabled) return;
  SpawnContext.RequestRebind();
  UpdateContext.RequestRebind();
  if (IsGpuEmitter() && GpuRecord) GpuRecord->RequestRebind();
  for (EmitterScriptContext* Context : EventHandlerContexts) Context->RequestRebind();
}

// ---------------------------------------------------------------------------
// The spawn step

uint32_t* EmitterRuntime::EmitterWords(uint32_t Parity) {
  // Each emitter has two records side by side, one per parity: emitter 3 with parity 1 uses index
  // 7. Callers must test for null, which stands for a missing record.
  if (!OwnerInstance || !OwnerInstance->EmitterParameters.IsValidIndex(2 * EmitterIndex + int32_t(Parity))) {
    return nullptr;
  }
  return OwnerInstance->GetEmitterParameters(EmitterIndex, Parity).Words;
}

// Lists the memory blocks a script reads as constants, in a fixed order: global, instance, owner
// and emitter data, then the script's own parameters. With a previous copy the same five follow
// for the last tick, and the rest of the store closes the list. That makes 6 chunks, or 11 with
// previous values.
void EmitterRuntime::BuildConstantChunks(const EmitterScriptContext& Context, ConstantChunkList& Chunks) const {
  const bool Previous = (Context.Flags & ScriptContextPreviousCopy) != 0;
  Chunks.Chunks.Reset();
  Chunks.Sizes.Reset();
  Chunks.Chunks.Reserve(Previous ? 11 : 6);
  Chunks.Sizes.Reserve(Previous ? 11 : 6);
  EffectInstance& Instance = *OwnerInstance;
  auto AppendInstanceChunks = [&](uint32_t Parity) {
    Chunks.Append(Instance.GlobalParameters[Parity], GlobalParameterBytes);
    Chunks.Append(Instance.InstanceParameters[Parity], InstanceParameterBytes);
    Chunks.Append(Instance.OwnerParameters[Parity], OwnerParameterBytes);
    const int32_t Slot = 2 * EmitterIndex + int32_t(Parity);
    // Static, so its words are still there after the lambda returns, when the script runs.
    static const EmitterParameterRecord NoRecord;
    Chunks.Append(Instance.EmitterParameters.IsValidIndex(Slot) ? Instance.EmitterParameters[Slot].Words : NoRecord.Words,
                  int32_t(sizeof(EmitterParameterRecord)));
  };
  const uint8_t* Data = Context.Parameters.Data.GetData();
  const int32_t DataSize = Context.Parameters.Data.GetCount();
  int32_t Size = Context.Parameters.ParameterByteSize;
  // A size that does not fit the store is replaced by the whole store, which keeps the offsets
  // below in range.
  if (Size < 0 || Size > DataSize) Size = DataSize;
  AppendInstanceChunks(Instance.CurrentParity());
  Chunks.Append(Data, Size);
  int32_t End = Size;
  if (Previous) {
    AppendInstanceChunks(Instance.PreviousParity());
    // The previous values lie right behind the current ones. With Size 48 and 112 bytes of data,
    // the chunks are 48, 48 and 16 bytes; with only 80 bytes, the copy is cut to 32 and the last
    // chunk is empty.
    const int32_t Copy = 2 * Size <= DataSize ? Size : DataSize - Size;
    Chunks.Append(Data + Size, Copy);
    End = Size + Copy;
  }
  Chunks.Append(Data + End, DataSize - End);
}

// Passes a tick to the GPU side as a list of spawn slots instead of running scripts here. SlotEnd
// holds running totals: requests of 5 and 3 give starts 0 and 5, ends 5 and 8, and a SpawnTotal of
// 8.
void EmitterRuntime::FillGpuSpawnBlock(int32_t Allocation) {
  GpuEmitterRecord& Record = *GpuRecord;
  // The render side reads the record's program while it dispatches the
  // ticks queued before this one: it is replaced only when it changed.
  if (Asset->GpuScript && Record.Program != Asset->GpuScript->GpuProgram.Program)
    Record.TakeProgram(Asset->GpuScript->GpuProgram.Program);
  GpuSpawnBlock& Block = Record.SpawnBlock;
  Block.AllocatedCount = Allocation;
  Block.EventSpawnTotal = EventSpawnTotal;
  Block.SpawnTotal = 0;
  int32_t Filled = 0;
  if (State == ExecutionState::Active) {
    int64_t Requested = 0;
    for (const SpawnInfo& Info : SpawnInfos) {
      const int32_t Count = Info.Count;
      if (Count > 0) {
        // Requests beyond the last slot, or from the one that would exceed MaxGpuSpawnPerTick, are
        // dropped for this tick.
        if (Filled >= GpuSpawnSlotCount) break;
        Requested += Count;
        if (Requested > MaxGpuSpawnPerTick) break;
        Block.Slot[Filled] = {Info.Parameter0, Info.Parameter1, Info.Parameter2, Block.SpawnTotal};
        Block.SpawnTotal += Count;
        Block.SlotEnd[Filled] = Block.SpawnTotal;
        ++Filled;
      }
      SpawnedTotal += Count;
    }
  }
  // Unused slots are overwritten too, so that none from the last tick remains. They start at the
  // final total and carry the unused mark as their end.
  for (int32_t j = Filled; j < GpuSpawnSlotCount; ++j) {
    Block.Slot[j] = {0, 0.0f, 0, Block.SpawnTotal};
    Block.SlotEnd[j] = GpuSpawnSlotUnused;
  }
  Record.DispatchInstanceCount = Allocation;
  Record.DispatchKey.FirstWord = Record.DoubleBuffered ? Allocation / 2 : Allocation;
  // Has to follow the write of FirstWord, as it works on the key's contents.
  ComputeFoldedArrayKey(Record.DispatchKey);
  SpawnContext.SavePrevious();
  UpdateContext.SavePrevious();
  for (EmitterScriptContext* Context : EventHandlerContexts) Context->SavePrevious();
  Bounds = Asset->FixedBounds;
}

// Appends Count particles behind those already in the destination buffer and runs the spawn script
// over just that range. The caller must have set the spawn parameters and limited Count to the
// room left.
void EmitterRuntime::RunSpawnBatch(int32_t Count, const ConstantChunkList& Chunks) {
  ParticleDataBuffer& Destination = *DataSet->DestinationBuffer;
  const int32_t Start = Destination.NumInstances;
  Destination.NumInstances += Count;
  // Written before the total is raised, so the script sees the number of particles spawned before
  // this batch.
  if (uint32_t* Words = EmitterWords(OwnerInstance->CurrentParity())) Words[1] = uint32_t(SpawnedTotal);
  SpawnedTotal += Count;
  WriteWord(SpawnExecutionCount, uint32_t(Count));
  SpawnContext.SetDataSetBinding(0, *DataSet, Start, true);
  for (int32_t k = 0; k < SpawnEventDataSets.GetCount(); ++k) {
    ParticleDataSet& Set = *SpawnEventDataSets[k];
    // Each event set is filled from its own count, which may differ from the particle set's.
    // Binding 0 is the particle set, so event set k is binding k + 1.
    const int32_t SetStart = Set.DestinationBuffer->NumInstances;
    Set.DestinationBuffer->NumInstances += Count;
    SpawnContext.SetDataSetBinding(k + 1, Set, SetStart, true);
  }
  SpawnContext.Execute(Count, Chunks);
}

void EmitterRuntime::PublishDestination(ParticleDataSet& Set, int32_t RemovedByUpdate) {
  // A set with no destination buffer has nothing to publish and is skipped.
  if (!Set.DestinationBuffer) return;
  Set.DestinationBuffer->NumRemovedInstances = RemovedByUpdate;
  Set.DestinationBuffer->IdAcquireTag = Set.IdAcquireTag;
  Set.EndWriteBuffer(true);
}

// Advances one tick: state checks, event counts, allocation, then update, spawn and handlers for a
// CPU emitter, or FillGpuSpawnBlock and return for a GPU one. Existing particles are updated
// before new ones are added, so fresh particles are not updated in the tick that spawns them.
void EmitterRuntime::PreTickSpawn(float DeltaTime) {
  if (State == ExecutionState::Disabled) return;
  if (State == ExecutionState::Complete) {
    DropParticles();
    return;
  }
  Age += DeltaTime;
  // This state lasts one tick: the particles go and the emitter is plain Inactive from then on.
  if (State == ExecutionState::InactiveCleared) {
    DropParticles();
    State = ExecutionState::Inactive;
    return;
  }
  const bool Gpu = IsGpuEmitter();
  const bool Active = State == ExecutionState::Active;
  // An emitter that no longer spawns and has no particles needs no buffers or scripts. A GPU
  // emitter goes on, as this test rests on the count known here.
  if (!Gpu && !Active && LiveCount(*DataSet) == 0) {
    DropParticles();
    return;
  }

  // Events: how many particles each handler spawns per source particle.
  int64_t EventTotal = 0;
  const float RandomScale = 1.0f / float(RunTimeRandomMax);
  for (int32_t k = 0; k < EventRecords.GetCount(); ++k) {
    const EmitterEventHandlerEntry& Entry = Asset->EventHandlers[k];
    EmitterEventRecord& Record = EventRecords[k];
    Record.SpawnCounts.Reset();
    Record.Total = 0;
    ParticleDataSet* Source = OwnerInstance->FindEventDataSet(Record.SourceKey, Entry.EventSetId);
    if (!Source) continue;
    // An earlier lock is given back before the pointer is replaced, which matters for GPU
    // emitters, whose ticks end without FinishSpawnTick.
    Record.ReleaseSource();
    Record.SourceBuffer = Source->CurrentBuffer;
    // The lock marks the buffer as in use while the handlers further down read it.
    if (Record.SourceBuffer) Record.SourceBuffer->LockCount.fetch_add(1, std::memory_order_acq_rel);
    int32_t Events = Record.SourceBuffer ? Record.SourceBuffer->NumInstances : 0;
    if (Entry.MaxEventsPerFrame != 0 && Entry.MaxEventsPerFrame < Events) Events = Entry.MaxEventsPerFrame;
    // With equal or reversed limits there is nothing to draw, and SpawnNumber is used as it is;
    // the subtraction below would wrap if the minimum were larger.
    const bool Random = Entry.RandomSpawnNumber && Entry.MinSpawnNumber < Entry.SpawnNumber;
    uint32_t Sum = 0;
    for (int32_t i = 0; i < Events; ++i) {
      uint32_t Count = Entry.SpawnNumber;
      if (Random) {
        const uint32_t Range = Entry.SpawnNumber - Entry.MinSpawnNumber;
        const float Draw = float(RunTimeRandom()) * RandomScale * float(Range + 1);
        // A range too wide for a signed count falls back to the minimum.
        if (int32_t(Range + 1) <= 0) {
          Count = Entry.MinSpawnNumber;
        } else {
          const uint32_t Drawn = uint32_t(Draw);
          // The draw can reach Range + 1 when the random value is at its maximum, so it is capped.
          // With limits 2 and 5, Range is 3, the draw lies in 0 .. 4, and the result is 2 .. 5.
          Count = Entry.MinSpawnNumber + (Drawn < Range ? Drawn : Range);
        }
      }
      // An emitter that is not Active stores no counts, so events spawn nothing. A count that
      // would bring the sum to the 32-bit limit is left out.
      if (Active && Count != 0 && uint64_t(Sum) + Count < uint64_t(MaxInt32)) {
        Record.SpawnCounts.Add(int32_t(Count));
        Sum += Count;
      }
    }
    Record.Total += int32_t(Sum);
    EventTotal += Sum;
  }
  EventSpawnTotal = ClampToInt32(EventTotal);

  // Script output is summed in 64 bits, so a large request clamps instead
  // of wrapping to a small or negative allocation.
  int64_t Requested = 0;
  if (Active) {
    for (const SpawnInfo& Info : SpawnInfos)
      if (Info.Count > 0) Requested += Info.Count;
  }
  int32_t Batch = ClampToInt32(Requested);
  const int32_t Existing = LiveCount(*DataSet);
  // What this tick needs at most: the live particles, the requested ones and those from events,
  // before any are removed by the update.
  const int32_t Need = ClampToInt32(int64_t(Existing) + Batch + EventSpawnTotal);
  const int32_t Estimate = Asset->GetAllocationEstimate();
  // Starting from the asset's estimate saves growing the buffers step by step. With an estimate of
  // 500 and a need of 120, 500 are allocated, unless MaxInstances is lower.
  const int32_t Wanted = Estimate > Need ? Estimate : Need;
  int32_t Allocation = uint32_t(Wanted) < MaxInstances ? Wanted : int32_t(MaxInstances);
  // Only a new peak of this runtime is reported, so the asset's samples are not touched on
  // ordinary ticks.
  if (Allocation > MaxAllocatedInstances) {
    ++ReallocationCount;
    MaxAllocatedInstances = Allocation;
    const int32_t Samples = Asset->RecordInstancePeak(this, Allocation);
    if (AllocationDiagnostics != 0 && ReallocationCount == 3 && Samples > 4) {
      String Text;
      FormatString(Text,
                   u"%s: its particle buffers grew a third time since the last reset (%d particles), although its "
                   u"allocation estimate rests on %d samples",
                   DiagnosticName().GetText(), Allocation, Samples);
      LogMessage(Text.GetText(), LogVerbosity::Log, u"Effects");
    }
  }
  const int32_t Slack = Allocation - Need;
  // Keeps the smallest slack seen. A negative one, where MaxInstances cut the allocation below the
  // need, is not counted.
  if (Slack >= 0 && (MinAllocationSlack < 0 || Slack < MinAllocationSlack)) MinAllocationSlack = Slack;

  // Must precede both paths below, as the scripts read these words as part of their constants.
  if (uint32_t* Words = EmitterWords(OwnerInstance->CurrentParity())) {
    Words[1] = uint32_t(SpawnedTotal);
    std::memcpy(&Words[3], &Age, 4);
    Words[4] = uint32_t(Asset->ConstantValue);
  }

  if (Gpu) {
    if (GpuRecord) FillGpuSpawnBlock(Allocation);
    return;
  }

  if (Allocation > MaxCpuEmitterAllocation) {
    // The samples go as well, since the oversized peak was recorded just above and would raise
    // later estimates.
    Asset->ClearAllocationSamples();
    EventSpawnTotal = 0;
    for (EmitterEventRecord& Record : EventRecords) {
      Record.SpawnCounts.Empty();
      Record.Total = 0;
    }
    // Nothing is spawned this tick; the live particles still get their update in a buffer of their
    // own size.
    Batch = 0;
    Allocation = Existing;
  }

  // Buffers for this tick.
  DataSet->BeginWriteBuffer(true);
  DataSet->PrepareDestinationBuffer(Allocation, false);
  for (int32_t k = 0; k < SpawnEventDataSets.GetCount(); ++k) {
    ParticleDataSet& Set = *SpawnEventDataSets[k];
    Set.BeginWriteBuffer(true);
    // A shared set also takes the update script's output, one entry per live particle. With 10
    // spawned and 50 live, it gets room for 60 entries instead of 10.
    const int64_t Count = int64_t(EventSpawnTotal) + Batch + (SpawnEventSetShared[k] ? Existing : 0);
    Set.PrepareDestinationBuffer(ClampToInt32(Count), false);
  }
  for (int32_t k = 0; k < UpdateEventDataSets.GetCount(); ++k) {
    // The loop above has already opened the shared sets; beginning a second write would replace
    // the buffer it sized.
    if (UpdateEventSetShared[k]) continue;
    ParticleDataSet& Set = *UpdateEventDataSets[k];
    Set.BeginWriteBuffer(true);
    Set.PrepareDestinationBuffer(Existing, false);
  }

  ConstantChunkList Chunks;
  if (Existing > 0) {
    // The count is set to the live particles before the script runs and read back afterwards,
    // because an update may remove some.
    DataSet->DestinationBuffer->NumInstances = Existing;
    WriteWord(UpdateExecutionCount, uint32_t(Existing));
    UpdateContext.SetDataSetBinding(0, *DataSet, 0, true);
    for (int32_t k = 0; k < UpdateEventDataSets.GetCount(); ++k) {
      ParticleDataSet& Set = *UpdateEventDataSets[k];
      if (Set.DestinationBuffer) Set.DestinationBuffer->NumInstances = Existing;
      UpdateContext.SetDataSetBinding(k + 1, Set, 0, true);
    }
    BuildConstantChunks(UpdateContext, Chunks);
    UpdateContext.Execute(Existing, Chunks);
  }
  const bool Dump = DumpsParticles();
  ParticleDataBuffer* Destination = DataSet->DestinationBuffer;
  const int32_t AfterUpdate = Destination->NumInstances;
  if (Dump) DumpWrittenParticles(u"update", 0, AfterUpdate);
  DataSet->SpawnedIds.Reset();
  // Counts from Existing, not from what survived the update, so removed particles free no room in
  // this tick. With 100 allocated, 60 live and 10 removed, 40 may still be spawned behind the 50
  // that remain.
  int32_t Remaining = Allocation - Existing;

  int32_t EventSpawned = 0;
  int32_t AfterSpawnBatches = Destination->NumInstances;
  if (int64_t(EventSpawnTotal) + Batch != 0) {
    // Built once for all batches, although their parameters are written later: the chunks have to
    // refer to the live memory, not to a copy of it.
    BuildConstantChunks(SpawnContext, Chunks);
    for (const SpawnInfo& Info : SpawnInfos) {
      // When room runs short the earlier requests are served first and the last one served is cut.
      // Count and Remaining can both reach 0, which skips the request.
      const int32_t Count = Info.Count < Remaining ? Info.Count : Remaining;
      if (Count <= 0) continue;
      WriteWord(SpawnParameter0, Info.Parameter0);
      if (SpawnParameter1) std::memcpy(SpawnParameter1, &Info.Parameter1, 4);
      WriteWord(SpawnParameter2, Info.Parameter2);
      RunSpawnBatch(Count, Chunks);
      Remaining -= Count;
    }
    // Event particles start at this index; the handler loop below finds them by it.
    AfterSpawnBatches = Destination->NumInstances;
    if (Dump) DumpWrittenParticles(u"spawn", AfterUpdate, AfterSpawnBatches - AfterUpdate);
    const float EventParameter = DeltaTime * EventSpawnDeltaTimeFactor;
    for (EmitterEventRecord& Record : EventRecords) {
      for (int32_t& Stored : Record.SpawnCounts) {
        const int32_t Count = Stored < Remaining ? Stored : Remaining;
        // Counts that found no room are set to 0 so that the handlers skip them.
        if (Count <= 0) {
          Stored = 0;
          continue;
        }
        WriteWord(SpawnParameter0, 0);
        if (SpawnParameter1) std::memcpy(SpawnParameter1, &EventParameter, 4);
        WriteWord(SpawnParameter2, 0);
        const int32_t Before = Destination->NumInstances;
        RunSpawnBatch(Count, Chunks);
        // Measured from the buffer, not taken from Count, so that the stored number is what the
        // script really left there.
        const int32_t Spawned = Destination->NumInstances - Before;
        EventSpawned += Spawned;
        Remaining -= Spawned;
        Stored = Spawned;
      }
    }
  }

  const int32_t PreviousCount = Existing;
  Destination->SpawnedCount = Destination->NumInstances - AfterUpdate;
  // The handlers below read the live count of the published buffer, so this must come first.
  PublishDestination(*DataSet, PreviousCount - AfterUpdate);
  for (ParticleDataSet* Set : SpawnEventDataSets) PublishDestination(*Set, 0);
  for (ParticleDataSet* Set : UpdateEventDataSets) PublishDestination(*Set, 0);

  // Handlers over the particles that events spawned, modified in place.
  if (EventSpawned != 0) {
    DataSet->BeginWriteBuffer(true);
    // Handlers visit only event-spawned ranges here, so the other particles must already be in
    // this buffer. It therefore starts with the full live count.
    DataSet->PrepareDestinationBuffer(LiveCount(*DataSet), true);
    DataSet->DestinationBuffer->NumInstances = LiveCount(*DataSet);
    // Walks the ranges in the order in which they were spawned, record by record and count by
    // count. From index 60, stored counts of 3 and 2 cover 60 .. 62 and 63 .. 64.
    int32_t Running = AfterSpawnBatches;
    for (int32_t k = 0; k < EventRecords.GetCount(); ++k) {
      EmitterEventRecord& Record = EventRecords[k];
      EmitterScriptContext& Handler = *EventHandlerContexts[k];
      BuildConstantChunks(Handler, Chunks);
      if (!Record.SourceBuffer) continue;
      for (int32_t l = 0; l < Record.SpawnCounts.GetCount(); ++l) {
        const int32_t Count = Record.SpawnCounts[l];
        if (Count <= 0) continue;
        WriteWord(EventExecutionCounts[k], uint32_t(Count));
        Handler.SetDataSetBinding(0, *DataSet, Running, false);
        // Binding 1 is the event source, starting at entry l.
        Handler.SetBufferBinding(1, *Record.SourceBuffer, l, false);
        Handler.Execute(Count, Chunks);
        if (Dump) DumpWrittenParticles(u"event handler", Running, Count);
        Running += Count;
      }
    }
    PublishDestination(*DataSet, 0);
  }

  // Handlers that run over every particle once per source particle.
  for (int32_t k = 0; k < EventRecords.GetCount(); ++k) {
    const EmitterEventHandlerEntry& Entry = Asset->EventHandlers[k];
    EmitterEventRecord& Record = EventRecords[k];
    if (!Entry.Script || Entry.ExecutionMode != 0 || !Record.SourceBuffer || Record.SourceBuffer->NumInstances < 1) {
      continue;
    }
    EmitterScriptContext& Handler = *EventHandlerContexts[k];
    BuildConstantChunks(Handler, Chunks);
    for (int32_t l = 0; l < Record.SourceBuffer->NumInstances; ++l) {
      // Read again in each round, since every round publishes a new buffer and a handler may have
      // changed the number of particles.
      const int32_t Count = LiveCount(*DataSet);
      DataSet->BeginWriteBuffer(true);
      DataSet->PrepareDestinationBuffer(Count, false);
      WriteWord(EventExecutionCounts[k], uint32_t(Count));
      Handler.SetDataSetBinding(0, *DataSet, 0, true);
      Handler.SetBufferBinding(1, *Record.SourceBuffer, l, false);
      Handler.Execute(Count, Chunks);
      if (Dump) DumpWrittenParticles(u"event handler", 0, DataSet->DestinationBuffer->NumInstances);
      PublishDestination(*DataSet, 0);
    }
  }

  FinishSpawnTick();
  // Saved only after all scripts have run, so that the next tick finds this tick's values as the
  // previous ones.
  SpawnContext.SavePrevious();
  UpdateContext.SavePrevious();
  for (EmitterScriptContext* Context : EventHandlerContexts) Context->SavePrevious();
}

void EmitterRuntime::FinishSpawnTick() {
  // Comes before the early returns below, so the event buffers are unlocked whichever bounds are
  // chosen.
  for (EmitterEventRecord& Record : EventRecords) Record.ReleaseSource();
  ResetBounds(Bounds);
  // The runtime's override goes before the asset's fixed box, and that before computed bounds. The
  // fixed box also serves when no calculator gives a valid result.
  if (HasFixedBoundsOverride) {
    Bounds = FixedBoundsOverride;
    return;
  }
  if (!Asset) return;
  if (Asset->UseFixedBounds || IsGpuEmitter()) {
    Bounds = Asset->FixedBounds;
    return;
  }
  BoundsRecord Union{EmptyBoundsVector, EmptyBoundsVector, 0, {}};
  const int32_t Count = LiveCount(*DataSet);
  if (Count > 0) {
    for (BoundsCalculator* Calculator : BoundsCalculators) {
      Calculator->Prepare();
      const BoundsRecord* Result = Calculator->Compute(*DataSet->CurrentBuffer, Count);
      if (!Result || !Result->IsValid) continue;
      // The first valid box is taken whole; merging it with the placeholder vectors could stretch
      // it to a point that no particle covers.
      if (!Union.IsValid) {
        Union = *Result;
        continue;
      }
      Union.Min = {std::min(Union.Min.x, Result->Min.x), std::min(Union.Min.y, Result->Min.y),
                   std::min(Union.Min.z, Result->Min.z)};
      Union.Max = {std::max(Union.Max.x, Result->Max.x), std::max(Union.Max.y, Result->Max.y),
                   std::max(Union.Max.z, Result->Max.z)};
    }
  }
  if (!Union.IsValid) {
    Bounds = Asset->FixedBounds;
    return;
  }
  Bounds = Asset->LocalSpace ? Union : TransformBox(Union, OwnerInstance->GetOwnerLocalToWorld());
}

// ---------------------------------------------------------------------------
// Destruction

void ReleaseEmitterGpuDataOnRenderThread(ReleaseEmitterGpuDataPayload& Payload, GpuCommandList&) {
  // The dispatcher must let go of the record and the set before they are deleted below.
  if (Payload.Dispatcher) {
    Payload.Dispatcher->ReleaseCountSlots(Payload.Record, Payload.DataSet);
    Payload.Dispatcher->ForgetEmitter(Payload.Record, Payload.DataSet);
  }
  delete Payload.Record;
  if (Payload.DataSet) {
    Payload.DataSet->ReleaseBuffers();
    delete Payload.DataSet;
  }
  // Clears the pointers, so the payload no longer refers to the deleted objects.
  Payload = ReleaseEmitterGpuDataPayload();
}

void EmitterRuntime::ReleaseGpuSide() {
  if (GpuRecord) {
    // A dispatcher that is shutting down is not handed on.
    GpuSimulationDispatcher* Dispatcher = GpuDispatcher && GpuDispatcher->FirstDataWord == 0 ? GpuDispatcher : nullptr;
    // From here the command owns the record and the data set and deletes both, possibly later on.
    // The pointers are set to null so that nothing on this side uses or frees them again.
    ReleaseEmitterGpuDataCommand::RunOrEnqueue({Dispatcher, GpuRecord, DataSet});
    GpuRecord = nullptr;
    DataSet = nullptr;
    return;
  }
  if (DataSet) {
    DataSet->ReleaseBuffers();
    delete DataSet;
    DataSet = nullptr;
  }
}

void EmitterRuntime::DeleteBoundsCalculators() {
  for (BoundsCalculator* Calculator : BoundsCalculators) delete Calculator;
  BoundsCalculators.Empty();
}

void EmitterRuntime::FreeEventRecords() {
  for (EmitterEventRecord& Record : EventRecords) Record.ReleaseSource();
  EventRecords.Empty();
}

// The stores are unbound while the record and the contexts still exist; ReleaseGpuSide then gives
// the record away, and the contexts are deleted at the end. The event data sets are not deleted
// here, as they were obtained from OwnerInstance.
EmitterRuntime::~EmitterRuntime() {
  Asset = nullptr;
  ResetBounds(Bounds);
  SpawnContext.Parameters.UnbindAll();
  UpdateContext.Parameters.UnbindAll();
  if (GpuRecord) GpuRecord->Parameters.UnbindAll();
  for (EmitterScriptContext* Context : EventHandlerContexts) Context->Parameters.UnbindAll();
  ReleaseGpuSide();
  CompiledData.Reset();
  DeleteBoundsCalculators();
  FreeEventRecords();
  ObjectParameters.Destruct();
  HasFixedBoundsOverride = 0;
  WrittenDataSets.Empty();
  for (EmitterScriptContext* Context : EventHandlerContexts) delete Context;
  EventHandlerContexts.Empty();
}
