/*
 * Queues the tick records of GPU-simulated emitters and runs them in three stages of each scene
 * frame. A frame optionally starts with SetFrameData, which runs the count pass; stage 0 then
 * recycles count slots, makes room for new ones and applies the last readback, stage 1 dispatches,
 * and stage 2 dispatches, frees the queue and asks for the next readback. The stages share the
 * queue, the counters and a flag saying whether the count pass already ran. Sort requests go to an
 * optional service that calls back for their keys, and scratch views come from per-format pools.
 */
#include "effects/runtime/gpu_simulation_dispatcher.h"

#include <cstring>

#include "host/render/platform_features.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"
#include "host/render/render_frame.h"
#include "host/render/scene_drawing.h"
#include "host/text/names.h"
#include "host/world/world.h"

#include "effects/runtime/gpu_read_write_buffer.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/gpu_tick_record.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/runtime_module_settings.h"

// Folds the header, the entry values and the entry types into one 32-bit key by exclusive or. The
// first word sits in the upper half: 16 with byte 255 starts as 0x001000FF. A null entry array
// counts as empty.
void ComputeFoldedArrayKey(FoldedKeyRecord& Record) {
  uint32_t Key = (uint32_t(Record.FirstWord) << 16) | Record.Byte;
  const int32_t Count = Record.Entries ? Record.EntryCount : 0;
  for (int32_t i = 0; i < Count; ++i) Key ^= Record.Entries[i].Value;
  auto Third = [&](int32_t i) { return uint32_t(Record.Entries[i].Third); };
  int32_t Left = Count;
  // Types are taken from the end, four at a time in separate bytes, then in pairs 16 bits apart,
  // then singly. Seven entries fold as indices 6 to 3, then 2 and 1, then 0. Changing the grouping
  // changes the key.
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

uint32_t GpuSimulationDispatcher::DispatchStamp = 0;

GpuSimulationDispatcher::GpuSimulationDispatcher() : GpuSimulationDispatcher(0, 0) {}

GpuSimulationDispatcher::GpuSimulationDispatcher(int32_t NewFeatureLevel, int32_t NewPlatformCode)
    : PlatformCode(NewPlatformCode), FeatureLevel(NewFeatureLevel) {
  static constexpr int32_t FirstWords[4] = {16, 32, 496, 32};
  for (int32_t i = 0; i < 4; ++i) {
    Descriptors[i].FirstWord = FirstWords[i];
    Descriptors[i].Byte = 255;  // no static slot
    ComputeFoldedArrayKey(Descriptors[i]);
  }
  // Idle time is counted from creation, so a dispatcher made late in a run is not judged idle
  // before its first frame.
  LastServicedFrame = uint32_t(RenderFrameCounter.load(std::memory_order_relaxed));
}

void GpuSimulationDispatcher::RegisterEmitter(GpuEmitterRecord* Record, ParticleDataSet* Set) {
  if (Record) {
    // Registering again is harmless, as both lists hold a pointer once. A null Set leaves the
    // record's earlier data set in place.
    Records.AddUnique(Record);
    if (Set) Record->DataSet = Set;
  }
  if (Set) DataSets.AddUnique(Set);
}

void GpuSimulationDispatcher::ForgetEmitter(const GpuEmitterRecord* Record, const ParticleDataSet* Set) {
  // Only the list entries go; the dispatcher does not delete the record or the set here.
  Records.RemoveAll(Record);
  DataSets.RemoveAll(Set);
}

void (*GpuSimulationDispatcher::InstallRenderSide)(GpuSimulationDispatcher& Dispatcher) = nullptr;

GpuSimulationDispatcher* GpuSimulationDispatcher::Create(void* Unused, int32_t NewFeatureLevel,
                                                         int32_t NewPlatformCode, GpuSortService* SortObject) {
  (void)Unused;
  auto* Dispatcher = new GpuSimulationDispatcher(NewFeatureLevel, NewPlatformCode);
  // The sort service is attached before the install hook runs, so the hook sees it already in
  // place.
  Dispatcher->SetSortService(SortObject);
  if (InstallRenderSide) InstallRenderSide(*Dispatcher);
  return Dispatcher;
}

void GpuSimulationDispatcher::SetSortService(GpuSortService* Service) {
  // Returning early for the same service avoids a second key writer registration.
  if (Service == SortService) return;
  // The new service is referenced before the old one is let go. The old one must still be alive
  // while its writer is unregistered, so its reference is dropped last.
  if (Service) Service->AddReference();
  if (GpuSortService* Old = SortService) {
    // The old service must not call back into this dispatcher.
    Old->UnregisterKeyWriter(SortKeyWriterHandle);
    SortKeyWriterHandle = 0;
    SortService = nullptr;
    Old->Release();
  }
  SortService = Service;
  if (!Service) return;
  // The handle is kept because it is the only means of unregistering this callback when the
  // service is replaced or the dispatcher is destroyed.
  SortKeyWriterHandle = Service->RegisterKeyWriter(
      SortRequestFlags, InterfaceName(),
      GpuSortService::KeyWriter::CreateObject(this, &GpuSimulationDispatcher::WriteSortKeys));
}

bool GpuSimulationDispatcher::WriteSortKeys(GpuCommandList& Commands, uint32_t BatchKey, int32_t Permutation,
                                            uint32_t Flags, const GpuWritableView* Keys,
                                            const GpuWritableView* Indices) {
  // Without an installed recorder no keys are written and the service gets false.
  return SortKeyRecorder && SortKeyRecorder(*this, Commands, BatchKey, Permutation, Flags, Keys, Indices);
}

const InternedName& GpuSimulationDispatcher::InterfaceName() {
  // The name the effects module declares for the GPU simulation interface.
  static const InternedName Name(u"EffectsGpuSimulation");
  return Name;
}

GpuSimulationDispatcher* GpuSimulationDispatcher::QueryInterface(const InternedName& Name) {
  return Name == InterfaceName() ? this : nullptr;
}

namespace {

// A scene's dispatcher in the frame's drawing of the scene: stage 0 at the
// start (after the frame data, when the renderer has any), stage 1 before
// the drawing and stage 2 after it, each with its run flag, the last two
// with the view's parameter block.
const RenderSceneHooks DispatcherSceneHooks = {
    [](void* Argument, const RenderSceneFrame& Frame) {
      auto& Dispatcher = *static_cast<GpuSimulationDispatcher*>(Argument);
      // Frame data goes first because setting it runs the count pass, which stage 0 then does not
      // repeat.
      if (Frame.FrameData) Dispatcher.SetFrameData(*Frame.Commands, Frame.FrameData);
      Dispatcher.OnRenderStage0(*Frame.Commands, true);
    },
    [](void* Argument, const RenderSceneFrame& Frame) {
      static_cast<GpuSimulationDispatcher*>(Argument)->OnRenderStage1(*Frame.Commands, Frame.ViewBlock, true);
    },
    [](void* Argument, const RenderSceneFrame& Frame) {
      static_cast<GpuSimulationDispatcher*>(Argument)->OnRenderStage2(*Frame.Commands, Frame.ViewBlock, true);
    },
};

}  // namespace

void GpuSimulationDispatcher::CreateForScene(Scene& NewScene) {
  // A scene keeps one dispatcher; a second call finds the registered interface and changes
  // nothing.
  if (NewScene.QueryInterface(InterfaceName())) return;
  GpuSimulationDispatcher* Dispatcher =
      Create(nullptr, StandInFeatureLevel, FeatureLevelPlatform(StandInFeatureLevel), nullptr);
  NewScene.RegisterInterface(InterfaceName(), Dispatcher);
  // The scene's drawing services the dispatcher every frame; without it the
  // dispatcher would count as idle and drop every record.
  AddRenderSceneHooks(&DispatcherSceneHooks, Dispatcher);
  NewScene.OwnService(InterfaceName(), Dispatcher, [](void* Service) {
    auto* Going = static_cast<GpuSimulationDispatcher*>(Service);
    // No frame reaches it from here on.
    RemoveRenderSceneHooks(&DispatcherSceneHooks, Going);
    // Emitters released from here on must not hand slots back.
    Going->FirstDataWord = 1;
    delete Going;
  });
}

void GpuSimulationDispatcher::ReleaseCountSlots(GpuEmitterRecord* Context, ParticleDataSet* Set) {
  // Gives back the record's readback slot and the slot of each particle buffer in the set. The
  // slots are not handed out again until a count pass has finished.
  if (Context) Counters.ReleaseSlot(&Context->DispatcherIndex);
  if (!Set) return;
  for (ParticleDataBuffer* Buffer : Set->Buffers) {
    if (Buffer) Counters.ReleaseSlot(&Buffer->GpuCountSlot);
  }
}

GpuSimulationDispatcher::~GpuSimulationDispatcher() {
  // Records still queued are owned here and have to be deleted. Clearing the sort service
  // afterwards also unregisters the callback that points to this object.
  ReleaseTickRecords();
  SortRequests.Empty();
  SetSortService(nullptr);
  CounterPool->Release();
}

SharedResourceHandle GpuBufferMap::FindOrAdd(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands,
                                             int32_t Format, bool Texture) {
  // Hands out a writable scratch view for the format. Used counts the views given out since the
  // last CollectViews, and a new element is made only when all existing ones are taken: with two
  // elements and Used at 2 a third is added, with Used at 1 the second is reused.
  GpuBufferMapValue& Value = (Texture ? Dispatcher.TextureMap : Dispatcher.BufferMap).Entries.FindOrAdd(Format);
  if (Value.Used == Value.Elements.GetCount()) {
    GpuBufferMapElement& Element = Value.Elements[Value.Elements.AddDefaulted()];
    if (GpuDeviceInstance) {
      GpuResourceCreateInfo Info;
      if (Texture) {
        Info.Label = u"GpuSimulationScratchTexture";
        // The scratch texture is a single texel and the scratch buffer a single element of the
        // format.
        Element.Texture = GpuDeviceInstance->CreateTexture2D(1, 1, uint8_t(Format), 1, 1, 0x10008, Info);
        Element.WritableView = GpuDeviceInstance->CreateTextureWritableView(Element.Texture, 0);
      } else {
        Info.Label = u"GpuSimulationScratchBuffer";
        Element.Buffer = GpuDeviceInstance->CreateBuffer(GetGpuFormatElementBytes(Format), 0x208, Info);
        Element.WritableView = GpuDeviceInstance->CreateWritableView(Element.Buffer, uint8_t(Format));
      }
    }
    const GpuWritableView* View = GetGpuResource<GpuWritableView>(Element.WritableView);
    // Only a newly made element goes through this transition; a reused one skips the whole block.
    Commands.TransitionViews(&View, 1, 1, 3);
  }
  return Value.Elements[Value.Used++].WritableView;
}

void GpuBufferMap::CollectViews(DynArray<const GpuWritableView*>& Out) {
  for (auto& Pair : Entries) {
    GpuBufferMapValue& Value = Pair.Value;
    // Only the views handed out since the last call are listed. Resetting Used then makes every
    // element available again while its resource stays alive, so the pools grow to the largest
    // demand and stop there.
    for (int32_t i = 0; i < Value.Used; ++i) Out.Add(GetGpuResource<GpuWritableView>(Value.Elements[i].WritableView));
    Value.Used = 0;
  }
}

bool GpuSimulationDispatcher::IsIdleTooLong() const {
  // A negative limit turns the idle test off.
  if (GpuMaxIdleFrames < 0) return false;
  // Unsigned subtraction stays right when the 32-bit frame number wraps: last serviced at
  // 4294967294 and now at 2 gives 4 elapsed frames.
  const uint32_t Elapsed = uint32_t(RenderFrameCounter.load(std::memory_order_relaxed)) - LastServicedFrame;
  return Elapsed > uint32_t(GpuMaxIdleFrames);
}

bool GpuSimulationDispatcher::QueueTickRecord(GpuTickRecord&& Record) {
  // Once no frame has serviced the dispatcher for too long, records are refused, as they would
  // otherwise pile up with nothing to free them. A refused record has its items and parameter
  // buffers freed here.
  if (!IsPlatformFeatureEnabledStrict(uint32_t(PlatformCode)) || IsIdleTooLong()) {
    Record.FreeItems();
    Record.ParameterBlocks.Buffers.Empty();
    return false;
  }
  // Each provider's render proxy takes its part of the instance's per-tick
  // data before any stage runs.
  if (ProviderGpuDataBlock* Data = Record.ProviderGpuData) {
    for (auto& Pair : Data->Offsets) {
      ProviderRenderProxy* Proxy = Pair.Key ? Pair.Key->GetRenderProxy() : nullptr;
      // Pair.Value is the provider's byte offset in the shared block: with 64 its proxy reads from
      // the 65th byte on.
      if (Proxy) Proxy->TakePerInstanceData(Data->Bytes.GetData() + Pair.Value, &Record.OwnerId);
    }
  }
  // The queue owns this heap copy until stage 2, RemoveRecordsOf or the destructor deletes it.
  Queued.Add(new GpuTickRecord(std::move(Record)));
  return true;
}

void GpuSimulationDispatcher::RemoveRecordsOf(uint64_t Owner) {
  // Compacts in place and keeps the order of the remaining records. With owners 7, 9, 7, 9 and 7
  // removed, the two records of 9 move to the front, Kept ends at 2 and the last two places are
  // cut off.
  int32_t Kept = 0;
  for (int32_t i = 0; i < Queued.GetCount(); ++i) {
    if (Queued[i]->OwnerId == Owner) {
      delete Queued[i];
    } else {
      Queued[Kept++] = Queued[i];
    }
  }
  Queued.RemoveAt(Kept, Queued.GetCount() - Kept);
}

void GpuSimulationDispatcher::ReleaseTickRecords() {
  for (GpuTickRecord* Record : Queued) delete Record;
  Queued.Empty();
}

void GpuSimulationDispatcher::OnRenderStage0(GpuCommandList& Commands, bool Run) {
  if (!IsPlatformFeatureEnabledStrict(uint32_t(PlatformCode))) return;
  SortRequests.Reset();
  if (!Run) {
    // A frame that does not run asks for no new slots but still lets the buffers follow the
    // renderers' total. The queue is left as it is.
    Counters.EnsureCapacity(Commands, 0, CounterPool->Total);
    return;
  }
  // Released slots and draw keys are recycled only by a count pass; a frame
  // without frame data would otherwise never run one.
  if (!CountPassSinceStage0) RunCountPass(Commands);
  // Cleared for the next frame, so that a frame arriving without SetFrameData runs its own count
  // pass above.
  CountPassSinceStage0 = false;
  int32_t Slots = 0;
  for (GpuTickRecord* Record : Queued) {
    // Sums the slots this frame may need: records with 2 and 3 dispatches ask for room for 5.
    Slots += Record->DispatchCount;
    if (!Record->FirstTick) continue;
    // The readback of an emitter that was reset is worthless.
    GpuTickItem* Items = Record->Items();
    for (int32_t i = 0; i < Record->ItemCount; ++i) {
      GpuEmitterRecord* Context = Items[i].Record;
      if (!Context || Context->DispatcherIndex == -1) continue;
      // This has to happen before ApplyReadback, which works on emitters that still hold a slot;
      // otherwise deaths from before the reset would be taken off the new count.
      Counters.ReleaseSlot(&Context->DispatcherIndex);
    }
  }
  Counters.EnsureCapacity(Commands, Slots, CounterPool->Total);
  Counters.ApplyReadback(Queued.GetData(), Queued.GetCount());
  // Marks the dispatcher as serviced, which is what keeps QueueTickRecord accepting records.
  LastServicedFrame = uint32_t(RenderFrameCounter.load(std::memory_order_relaxed));
  if (GpuEarlyStagesEnabled != 0) DispatchStage(Commands, nullptr, 0);
}

void GpuSimulationDispatcher::OnRenderStage1(GpuCommandList& Commands, const SharedResourceHandle* FrameBlock,
                                             bool Run) {
  if (IsPlatformFeatureEnabledStrict(uint32_t(PlatformCode)) && Run) DispatchStage(Commands, FrameBlock, 1);
}

void GpuSimulationDispatcher::OnRenderStage2(GpuCommandList& Commands, const SharedResourceHandle* FrameBlock,
                                             bool Run) {
  if (!IsPlatformFeatureEnabledStrict(uint32_t(PlatformCode))) return;
  if (Run) {
    DispatchStage(Commands, FrameBlock, 2);
    Commands.BeginSection(0);
    // The pending tables are compacted after the last dispatch and before their list is reset and
    // the records are deleted.
    if (Stages) Stages->CompactPendingIdTables(*this, Commands);
    Commands.EndSection(0);
    PendingIdTableEntries.Reset();
    ReleaseTickRecords();
  }
  // Requested after this frame's dispatches so that the copy includes their counts, and also when
  // Run is false.
  Counters.RequestReadback(Commands);
}

void GpuSimulationDispatcher::SetFrameData(GpuCommandList& Commands, const uint8_t* Block) {
  if (!IsPlatformFeatureEnabledStrict(uint32_t(PlatformCode))) return;
  if (Block) {
    std::memcpy(FrameData, Block, sizeof(FrameData));
  } else {
    // Without a block the stored frame data is zeroed, so values from an earlier frame do not
    // linger.
    std::memset(FrameData, 0, sizeof(FrameData));
  }
  RunCountPass(Commands);
}

void GpuSimulationDispatcher::RunCountPass(GpuCommandList& Commands) {
  // Set before the early return: a pass that finds no work still counts as run, and stage 0 need
  // not try again.
  CountPassSinceStage0 = true;
  if (!Counters.HasCountPassWork()) return;
  if (CountPassRecorder && IsPlatformFeatureEnabledStrict(uint32_t(FeatureLevelPlatform(FeatureLevel)))) {
    CountPassRecorder(*this, Commands);
  }
  // Runs even when no recorder took part, so released slots become reusable and the draw keys do
  // not fill their table.
  Counters.FinishCountPass();
}

bool GpuSimulationDispatcher::AnyNeedsLateStageA() const {
  // This and the two scans below read the live queue, so their answer holds only until records are
  // added, removed or freed at the end of stage 2.
  for (const GpuTickRecord* Record : Queued) {
    if (Record->StageA) return true;
  }
  return false;
}

bool GpuSimulationDispatcher::AnyNeedsLateStageB() const {
  for (const GpuTickRecord* Record : Queued) {
    if (Record->StageB) return true;
  }
  return false;
}

bool GpuSimulationDispatcher::AnyNeedsMiddleStage() const {
  for (const GpuTickRecord* Record : Queued) {
    if (Record->StageC) return true;
  }
  return false;
}

bool GpuSimulationDispatcher::AddSortRequestIfAccepted(ParticleSortRequest& Request) {
  if (!SortService) return false;
  SharedResourceHandle Output;
  int32_t Offset = -1;
  int32_t ExtraA = -1;
  int32_t ExtraB = -1;
  // The service fills locals, so a refused request is left unchanged and the caller can handle it
  // another way.
  if (!SortService->Accept(Request.Count, Request.Flags, Output, Offset, ExtraA, ExtraB)) return false;
  Request.Output = Output;
  Request.OutputOffset = Offset;
  Request.ExtraA = ExtraA;
  Request.ExtraB = ExtraB;
  // The placement is written into the request before it is copied to the list, so the caller's
  // request and the stored one agree. The list lasts until the next stage 0.
  SortRequests.Add(Request);
  return true;
}
