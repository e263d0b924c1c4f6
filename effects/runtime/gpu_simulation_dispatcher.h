#pragma once
// The scene's GPU simulation dispatcher as the emitter runtime meets it:
// its platform, the free list of per-emitter slots, and the records and
// data sets it knows. Render thread only, apart from construction.
#include <climits>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/math/math_types.h"
#include "effects/runtime/gpu_counter_manager.h"
#include "effects/runtime/gpu_read_write_buffer.h"
#include "effects/runtime/index_free_list.h"
#include "host/tasks/shared_resource.h"

class GpuEmitterRecord;
class ParticleDataBuffer;
class ParticleDataSet;
struct GpuTickRecord;

// Folds a descriptor's first word, byte and 4-byte entries {uint16 value,
// byte, byte} into one 32-bit key (see ComputeFoldedArrayKey).
struct FoldedKeyEntry {
  uint16_t Value = 0;
  uint8_t Second = 0;
  uint8_t Third = 0;
};
struct FoldedKeyRecord {
  int32_t FirstWord = 0;
  uint8_t Byte = 0;
  const FoldedKeyEntry* Entries = nullptr;
  int32_t EntryCount = 0;
  uint32_t FoldedKey = 0;
};
void ComputeFoldedArrayKey(FoldedKeyRecord& Record);

class GpuSortService;
class GpuStageMachinery;
class GpuSimulationDispatcher;

// A request to sort one emitter's particle indices on the graphics
// processor for one view, built on the stack and copied into the
// dispatcher's list when its sort service takes it.
struct ParticleSortRequest {
  int32_t Count = 0;         // instances to sort; 0 without a sort
  uint8_t SortMode = 0;      // 0 without a sort
  int32_t KeyOffset = -1;    // component of the sort key; -1 none
  SharedResourceHandle SourceData;  // the particle float data
  int32_t SourceStride = 0;  // 32-bit values between component rows
  SharedResourceHandle CountBuffer;  // GPU-simulated emitters: the instance-count table
  int32_t CountSlot = -1;
  Vector3 ViewPosition{0, 0, 0};
  Vector3 ViewDirection{0, 0, 0};
  SharedResourceHandle Output;  // filled in by the sort service
  int32_t OutputOffset = -1;
  int32_t ExtraA = -1;
  int32_t ExtraB = -1;
  uint32_t Flags = 0;
};

// The draw-argument entries the registered renderers may take in one frame
// (Total), in a counted object the dispatcher makes and every GPU renderer
// holds a reference to. Render thread only: nothing here is atomic.
class GpuCounterPool {
 public:
  GpuCounterPool() = default;
  GpuCounterPool(const GpuCounterPool&) = delete;
  GpuCounterPool& operator=(const GpuCounterPool&) = delete;
  void AddReference() { ++References; }
  // Deletes the pool with its last reference.
  void Release() {
    if (--References == 0) delete this;
  }
  int32_t GetReferenceCount() const { return References; }

  int32_t Total = 0;

 private:
  ~GpuCounterPool() = default;
  int32_t References = 1;
};

// Called before the work on Records[Index] of a stage's walk over its
// records: fetches the state of the records ahead into the cache, the
// nearer ones deeper along their chain of pointers (Spacing records per
// link; more for a short step per record).
void PrefetchTickRecordsAhead(GpuTickRecord* const* Records, int32_t Index, int32_t Count, int32_t Spacing);

class GpuCommandList;
class GpuWritableView;
struct GpuReadWriteBuffer;
struct GpuTickItem;

// What the stage dispatch needs of the render side, one call per step of a
// stage. The dispatcher owns the order (selection, counts, batches, the
// stage's section); the machinery records the commands of each step.
class GpuStageMachinery {
 public:
  virtual ~GpuStageMachinery() = default;
  // The start of every stage dispatch that has records to look at.
  virtual void BeginStage(GpuSimulationDispatcher& /*Dispatcher*/) {}
  // Whether the item's emitter has a simulation program, and whether that
  // program reads the frame parameter block.
  virtual bool FindProgram(const GpuTickItem& Item, bool& ReadsFrameBlock) = 0;
  virtual void BuildParameterBlocks(GpuSimulationDispatcher& Dispatcher, GpuTickRecord& Record) = 0;
  // Prepares the buffers and count slots of one batch's emitters.
  virtual void PrepareGroup(GpuSimulationDispatcher& Dispatcher, GpuTickRecord* const* Batch, int32_t Count,
                            GpuCommandList& Commands, bool LastBatch) = 0;
  virtual void RunEmitterStages(GpuSimulationDispatcher& Dispatcher, GpuTickRecord& Record, GpuTickItem& Item,
                                GpuCommandList& Commands, const SharedResourceHandle* FrameBlock) = 0;
  // After a batch's emitters ran: the identifier tables the batch grew are
  // compacted now, or, for the stage's last batch, left to the frame's end.
  virtual void FinishBatch(GpuSimulationDispatcher& /*Dispatcher*/, GpuCommandList& /*Commands*/,
                           bool /*LastBatch*/) {}
  // The end of a stage that dispatched: its final transition.
  virtual void FinishStage(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands) = 0;
  // The end of the frame's last stage: identifier-table compaction.
  virtual void CompactPendingIdTables(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands) = 0;
};

// The dispatcher's writable stand-ins (one map of buffers, one of 1x1
// textures): a stage binds one where a provider has no writable output of
// its own. Within one emitter dispatch every request for a format gets a
// resource of its own; CollectViews after the dispatch hands the used ones
// back, so the next dispatch reuses them from the first. Made on first
// need (with a transition of the new view) and kept until the dispatcher
// goes. Render thread only.
struct GpuBufferMapElement {
  SharedResourceHandle Buffer;
  SharedResourceHandle Texture;
  SharedResourceHandle WritableView;
};
struct GpuBufferMapValue {
  int32_t Used = 0;
  DynArray<GpuBufferMapElement> Elements;
};
struct GpuBufferMap {
  HashMap<int32_t, GpuBufferMapValue> Entries;

  // The writable view of the next unused element of Format in the texture
  // map (Texture) or the buffer map.
  static SharedResourceHandle FindOrAdd(class GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands,
                                        int32_t Format, bool Texture);
  // Appends the views handed out since the last collection and makes them
  // unused again.
  void CollectViews(DynArray<const GpuWritableView*>& Out);
};

struct InternedName;
class Scene;

class GpuSimulationDispatcher {
 public:
  GpuSimulationDispatcher();
  GpuSimulationDispatcher(int32_t NewFeatureLevel, int32_t NewPlatformCode);

  // A dispatcher of the feature level and platform (the first argument is
  // not used) with the render side installed when the renderer's module
  // has set InstallRenderSide; SortObject, when given, is the GPU sort
  // service the renderers' requests go to.
  static GpuSimulationDispatcher* Create(void* Unused, int32_t NewFeatureLevel, int32_t NewPlatformCode,
                                         GpuSortService* SortObject);
  static void (*InstallRenderSide)(GpuSimulationDispatcher& Dispatcher);
  // The name scenes register their dispatcher under.
  static const InternedName& InterfaceName();
  // The dispatcher itself when Name is InterfaceName(), else null.
  GpuSimulationDispatcher* QueryInterface(const InternedName& Name);
  // The scene service: a dispatcher of the stand-in's feature level made for
  // every new scene and registered on it under InterfaceName(), serviced by
  // the frame's drawing of the scene (AddRenderSceneHooks: the three stage
  // hooks with their run flags), destroyed with the scene.
  static void CreateForScene(Scene& NewScene);
  // An emitter's GPU side is going: its held readback slot and the count
  // slot of every buffer of its data set are given up (either may be null).
  void ReleaseCountSlots(GpuEmitterRecord* Context, ParticleDataSet* Set);
  // The pool of draw-argument entries; the dispatcher holds one reference.
  GpuCounterPool* CounterPool = new GpuCounterPool;

  // Non-zero once the dispatcher is shutting down: releases then pass none.
  uint32_t FirstDataWord = 0;
  int32_t PlatformCode = 0;
  // The instance counts and draw arguments; FreeList is its slot list
  // (released slots are reused only after the next count pass).
  GpuCounterManager Counters;
  IndexFreeList& FreeList = Counters.Slots;
  FoldedKeyRecord Descriptors[4];

  void RegisterEmitter(GpuEmitterRecord* Record, ParticleDataSet* Set);
  // Forgets the record and its data set.
  void ForgetEmitter(const GpuEmitterRecord* Record, const ParticleDataSet* Set);
  bool KnowsRecord(const GpuEmitterRecord* Record) const { return Records.Contains(Record); }
  bool KnowsDataSet(const ParticleDataSet* Set) const { return DataSets.Contains(Set); }

  // Render thread: takes Record into the queue. A platform without GPU
  // simulation, or a dispatcher left unserviced for more than
  // GpuMaxIdleFrames render frames (a negative limit: never), frees the
  // record instead; answers whether it was queued.
  bool QueueTickRecord(GpuTickRecord&& Record);
  // Render thread: removes and frees every queued record of Owner, keeping
  // the order of the others.
  void RemoveRecordsOf(uint64_t Owner);
  // Frees and forgets every queued record.
  void ReleaseTickRecords();
  int32_t GetQueuedCount() const { return Queued.GetCount(); }
  const GpuTickRecord& GetQueued(int32_t Index) const { return *Queued[Index]; }
  GpuTickRecord& GetQueued(int32_t Index) { return *Queued[Index]; }
  // True when the elapsed render frames since the last serviced one exceed
  // GpuMaxIdleFrames; compared as an unsigned difference, so a wrap of the
  // counter changes nothing.
  bool IsIdleTooLong() const;

  // The three hooks of a render frame, in this order, after SetFrameData
  // when the renderer has frame data. Without their run flag they dispatch
  // nothing; stage 0 then leaves LastServicedFrame as it is, stage 2 keeps
  // the queued records for a later frame.
  void OnRenderStage0(GpuCommandList& Commands, bool Run);
  void OnRenderStage1(GpuCommandList& Commands, const SharedResourceHandle* FrameBlock, bool Run);
  void OnRenderStage2(GpuCommandList& Commands, const SharedResourceHandle* FrameBlock, bool Run);
  // Copies the 176-byte block (zeros for null) and runs the count pass.
  void SetFrameData(GpuCommandList& Commands, const uint8_t* Block);
  // The count pass: when there are draw-argument keys or released slots,
  // CountPassRecorder records its programs (on a platform with GPU
  // simulation), then the released slots become reusable.
  void RunCountPass(GpuCommandList& Commands);
  bool AnyNeedsLateStageA() const;
  bool AnyNeedsLateStageB() const;
  bool AnyNeedsMiddleStage() const;

  // The stage a record runs in: 2 with early stages off or a late-stage
  // need, 1 for a middle-stage need, else 0 unless its program reads the
  // frame parameter block.
  static int32_t SelectStage(const GpuTickRecord& Record, bool ProgramReadsFrameBlock);
  // Whether the stage's ticks run one record per batch: listed platforms,
  // platforms whose capability flags ask for it, or batching switched off.
  bool UsesSequentialBatches() const;
  // Threads per group on this dispatcher's platform (64 on platforms 2 and
  // 4, else 32), and the groups that run Threads threads: at most 65,535,
  // so the threads beyond are not run.
  static int32_t ThreadGroupSize(int32_t Platform) { return Platform == 2 || Platform == 4 ? 64 : 32; }
  static uint32_t GroupCountFor(uint32_t Threads, uint32_t GroupSize);
  // The counts one emitter's output buffer is prepared with for a tick:
  // Base is 0 in a reset tick, else the input buffer's count.
  struct PreparedCounts {
    uint32_t Expected = 0;    // min(Base + spawned this tick, Capacity)
    uint32_t Spawned = 0;     // Expected - Base, 0 when below Base
    uint32_t Final = 0;       // max(Expected, Base)
    uint32_t Allocation = 0;  // max(Final, Required) + 1
  };
  static PreparedCounts PrepareCounts(uint32_t Base, uint32_t SpawnA, uint32_t SpawnB, uint32_t Capacity,
                                      uint32_t Required);
  // The readback hand-over after a record's last tick of the frame: when no
  // readback is in flight and the emitter holds no slot, it takes the
  // input buffer's count slot (and its count) for the next readback.
  // Answers whether it did.
  bool HandOverCountSlot(GpuEmitterRecord& Context, ParticleDataBuffer& Input, bool FinalTickOfFrame);
  // Records the stage's dispatch of the queued records that belong to it.
  void DispatchStage(GpuCommandList& Commands, const SharedResourceHandle* FrameBlock, int32_t Stage);

  // The render side's half of the stages: programs, buffers, count slots
  // and parameter blocks live in the renderer's module, which installs
  // itself here (null: no program is ever found, nothing is dispatched).
  GpuStageMachinery* Stages = nullptr;
  // The render side's programs of the count pass: the frame's draw-argument
  // entries filled from their keys and the released count slots reset
  // (Counters holds both lists). Null: the lists are only recycled.
  void (*CountPassRecorder)(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands) = nullptr;

  int32_t FeatureLevel = 0;
  uint32_t LastServicedFrame = 0;
  GpuBufferMap BufferMap;
  GpuBufferMap TextureMap;  // emptied first when the dispatcher goes
  // One uint32 counter per identifier table compacted in a batch, in a
  // buffer whose capacity is a multiple of 128 elements; Cleared says the
  // counters are zero and untouched since.
  GpuReadWriteBuffer ScratchCounters;
  int32_t ScratchCounterCapacity = 0;
  uint8_t ScratchCountersCleared = 0;
  // Makes room for Count counters: a new, uncleared buffer of Count rounded
  // up to a multiple of 128 when the current one is smaller.
  void EnsureScratchCounters(int32_t Count);
  // Items whose identifier tables the frame's last stage compacts.
  DynArray<GpuTickItem*> PendingIdTableEntries;
  uint8_t FrameData[176] = {};
  // Raised by one before every emitter dispatch of every stage; the
  // programs and the output buffers receive it.
  static uint32_t DispatchStamp;

  // The host's sort service (null: none) and the requests it took this
  // frame. The dispatcher holds a reference to the service and, while it
  // has one, a key writer registered with it for the flags of its requests
  // (SortRequestFlags, under InterfaceName()): the service calls it to have
  // the keys of a batch's requests written (WriteSortKeys).
  GpuSortService* GetSortService() const { return SortService; }
  void SetSortService(GpuSortService* Service);
  DynArray<ParticleSortRequest> SortRequests;
  // Every flag a renderer's request may carry.
  static constexpr uint32_t SortRequestFlags = 183;
  // Writes the keys and indices of the frame's requests of batch BatchKey
  // into the two views: the render side's SortKeyRecorder (false without
  // one or without such a request).
  bool WriteSortKeys(GpuCommandList& Commands, uint32_t BatchKey, int32_t Permutation, uint32_t Flags,
                     const GpuWritableView* Keys, const GpuWritableView* Indices);
  bool (*SortKeyRecorder)(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands, uint32_t BatchKey,
                          int32_t Permutation, uint32_t Flags, const GpuWritableView* Keys,
                          const GpuWritableView* Indices) = nullptr;
  // The view of the GPU-side table of instance counts that GpuCountSlot
  // indexes.
  SharedResourceHandle InstanceCountView;
  // Asks the sort service to take Request: when it does (it fills Output,
  // OutputOffset and the two values after them), keeps a copy and answers
  // true; otherwise changes nothing and answers false.
  bool AddSortRequestIfAccepted(ParticleSortRequest& Request);

  // The global field data the collision queries read: two sets of four
  // 4-float vectors, four textures (empty allowed) and two values.
  Vector4 FieldVectorsA[4] = {};
  Vector4 FieldVectorsB[4] = {};
  SharedResourceHandle FieldTextures[4];
  float FieldValueA = 0.0f;
  float FieldValueB = 0.0f;

  GpuSimulationDispatcher(const GpuSimulationDispatcher&) = delete;
  GpuSimulationDispatcher& operator=(const GpuSimulationDispatcher&) = delete;
  ~GpuSimulationDispatcher();

 private:
  DynArray<const GpuEmitterRecord*> Records;
  DynArray<const ParticleDataSet*> DataSets;
  DynArray<GpuTickRecord*> Queued;
  GpuSortService* SortService = nullptr;
  uint64_t SortKeyWriterHandle = 0;
  // Set by a count pass, cleared by each stage-0 hook that runs.
  bool CountPassSinceStage0 = false;
};
