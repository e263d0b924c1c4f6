#pragma once
// Particle data sets and their buffers.
//
// A data set lays out the variables of its particles: every scalar
// component of every variable is one row of 4-byte values, float rows in one
// block and int32 rows in another, one value per instance. A set keeps a
// small pool of buffers in that layout. One writer at a time takes a free
// buffer as its destination, fills it and commits it; renderers read the
// committed (current) buffer meanwhile, holding it through its LockCount.
//
// LockCount: 0 free, -1 held by the writer, n > 0 held by n readers. The
// writer only takes a buffer by compare-exchange 0 -> -1, so readers and
// the writer never share one. A destroyed set parks its buffers until their
// last reader lets go (ReleaseIdleParkedDataBuffers, on the render thread).
#include <atomic>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/memory.h"
#include "effects/runtime/effect_render_commands.h"
#include "effects/runtime/gpu_read_write_buffer.h"
#include "effects/runtime/vm_variable.h"
#include "host/text/names.h"
#include "platform/critical_section.h"

class GpuCommandList;
class GpuCounterManager;
class ParticleDataSet;
class String;

// Where the components of one variable live.
struct DataSetLayoutEntry {
  uint32_t FloatComponentStart = 0;  // first float row of the variable
  uint32_t IntComponentStart = 0;    // first int32 row
  // Per float component: its byte position in the variable's value, and its
  // position in the variable's run of registers.
  DynArray<uint32_t> FloatComponentByteOffsets;
  DynArray<uint32_t> FloatComponentRegisterOffsets;
  DynArray<uint32_t> IntComponentByteOffsets;
  DynArray<uint32_t> IntComponentRegisterOffsets;

  int32_t GetFloatCount() const { return FloatComponentByteOffsets.GetCount(); }
  int32_t GetIntCount() const { return IntComponentByteOffsets.GetCount(); }

  // Copies the four arrays, each allocated to exactly the source count.
  static void CopyConstruct(DataSetLayoutEntry& Entry, const DataSetLayoutEntry& Source);
};

using DataSetLayoutEntryArray = DynArray<DataSetLayoutEntry>;
// Frees the four arrays of every entry, then the array's storage.
void FreeDataSetLayoutEntries(DataSetLayoutEntryArray& Entries);
// Frees the four arrays of every entry, empties the array and sets its
// capacity to ExpectedCount.
void EmptyDataSetLayoutEntries(DataSetLayoutEntryArray& Entries, int32_t ExpectedCount);

inline constexpr uint32_t DataSetRequiresPersistentIds = 0x1;
inline constexpr uint8_t DefaultDataSetKind = 2;

// The layout of a data set as compiled emitter data holds it.
struct NamedArraySetRecord {
  VmVariableArray Variables;
  DataSetLayoutEntryArray VariableLayouts;  // entry i describes variable i
  uint32_t FloatComponentCount = 0;
  uint32_t IntComponentCount = 0;
  uint32_t Flags = 0;  // bit 0: DataSetRequiresPersistentIds
  InternedName DataSetName;
  uint8_t DataSetKind = DefaultDataSetKind;
  uint8_t GpuSimulation = 0;

  bool RequiresPersistentIds() const { return (Flags & DataSetRequiresPersistentIds) != 0; }
  // Empty variables and layouts, counts 0, flag bit 0 clear, no name, kind
  // 2, not GPU-simulated (the other flag bits are kept).
  static void Construct(NamedArraySetRecord& Record);
  // Whether every entry's rows lie inside the record's counts, every
  // register offset inside its variable's run, every byte offset inside its
  // variable's value and the entries are as many as the variables.
  bool IsConsistent() const;
};

// The empty record (NamedArraySetRecord::Construct's values) that new
// particle data sets, and emitter runtimes whose emitter data has no
// layout, copy; made before main.
extern NamedArraySetRecord EmptyNamedArraySetRecord;

// Module settings read by ParticleDataBuffer::Allocate: a block is shrunk
// when its capacity is more than DataBufferSettingA (the shrink factor) x
// max(DataBufferSettingB (the shrink minimum, in bytes), need).
extern int32_t DataBufferSettingA;
extern int32_t DataBufferSettingB;
// Room factor of the GPU copies of particle buffers (values up to 1: room
// for the need rounded up to 4096 instances only).
extern float GpuBufferSlackFactor;

class ParticleDataBuffer {
 public:
  explicit ParticleDataBuffer(ParticleDataSet* Owner) : Owner(Owner) {}
  ParticleDataBuffer(const ParticleDataBuffer&) = delete;
  ParticleDataBuffer& operator=(const ParticleDataBuffer&) = delete;

  // Frees the buffer's arrays and releases its GPU buffers; with bit 0 of
  // Flags also frees the buffer itself.
  virtual void DeleteThis(uint32_t Flags);

  // The stride of a row for Count instances: 4 x Count brought up to a
  // multiple of 16, plus 16 spare bytes.
  static uint64_t StrideFor(uint64_t Count) { return AlignUp<uint64_t>(4 * Count, 16) + 16; }

  // Sizes the blocks for Count instances; NumInstances becomes 0. Keep
  // preserves each row's used prefix; without it the blocks are reused in
  // place and their contents are not kept.
  void Allocate(int32_t Count, bool Keep);
  void BuildRegisterTable();

  // Render thread: sizes the GPU copies for Count instances. The buffer's
  // count slot goes back to Slots and a new one is taken; the strides become
  // 4 x Count rounded up to 64. The float and int blocks are made again
  // when the capacity is short, or far above need with a slack factor above
  // 1, for the need rounded up to 4096 instances (times the slack factor),
  // at most the set's MaxInstanceCount + 1; the id table follows the set's
  // GpuIdCapacity when the set keeps persistent ids. Count 0 releases all
  // three. The slot comes from Counters (-1 when none is left); Name, when
  // given, labels the new GPU blocks.
  void AllocateGpu(int32_t Count, GpuCounterManager& Counters, GpuCommandList& Commands, int32_t FeatureLevel,
                   const char16_t* Name);

  // Copies Count instances (-1: to the end) from Source's instance First to
  // this buffer's instance Start, growing it when needed. Nothing when First
  // is not an instance of Source or Count is 0.
  static void CopyRange(const ParticleDataBuffer& Source, ParticleDataBuffer& Destination, int32_t First,
                        int32_t Start, int32_t Count);
  // Appends Source's instance Index; returns the new index or -1 when Index
  // is not an instance of Source. With Remove, Source loses the instance.
  int32_t AppendInstanceFrom(ParticleDataBuffer& Source, int32_t Index, bool Remove);
  // Moves the last instance onto Index (order not kept).
  void RemoveInstanceSwapLast(int32_t Index);

  // Reads instance Index into Variables (laid out like the owner's).
  void ReadInstanceValues(VmVariableArray& Variables, int32_t Index) const;

  // A diagnostic text of Count instances (-1: to the end) from First, one
  // line per instance with every variable's name and value.
  String FormatInstancesAsText(int32_t First, int32_t Count) const;

  float* GetFloatRow(uint32_t Row) { return reinterpret_cast<float*>(FloatData.GetData() + size_t(Row) * FloatStride); }
  int32_t* GetIntRow(uint32_t Row) { return reinterpret_cast<int32_t*>(IntData.GetData() + size_t(Row) * IntStride); }
  const float* GetFloatRow(uint32_t Row) const {
    return reinterpret_cast<const float*>(FloatData.GetData() + size_t(Row) * FloatStride);
  }
  const int32_t* GetIntRow(uint32_t Row) const {
    return reinterpret_cast<const int32_t*>(IntData.GetData() + size_t(Row) * IntStride);
  }

  std::atomic<int32_t> LockCount{0};
  ParticleDataSet* Owner = nullptr;
  DynArray<uint8_t> FloatData;
  DynArray<uint8_t> IntData;
  DynArray<int32_t> IdToIndex;
  int32_t GpuCountSlot = -1;
  uint32_t GpuCapacity = 0;
  // Set by the GPU stage that writes the buffer: the instances its tick
  // spawned, and the dispatch stamp of its last dispatch.
  uint32_t GpuSpawnedCount = 0;
  uint32_t LastDispatchStamp = 0;
  GpuReadWriteBuffer GpuFloatData;
  GpuReadWriteBuffer GpuIntData;
  GpuReadWriteBuffer GpuIdToIndex;
  int32_t NumInstances = 0;
  uint32_t NumInstancesAllocated = 0;
  uint32_t FloatStride = 0;
  uint32_t IntStride = 0;
  int32_t NumRemovedInstances = 0;
  // Particles the spawn step of the tick that committed this buffer added
  // (its count after the spawn step minus the count before it).
  int32_t SpawnedCount = 0;
  uint32_t IdAcquireTag = 0;
  DynArray<uint8_t*> RegisterTable;

 protected:
  virtual ~ParticleDataBuffer();

 private:
  void ReleaseContents();
};

class ParticleDataSet : public NamedArraySetRecord {
 public:
  // A set with the empty layout.
  ParticleDataSet();
  // A set with Layout's layout (the empty one when Layout is refused).
  explicit ParticleDataSet(const NamedArraySetRecord& Layout);
  ParticleDataSet(const ParticleDataSet&) = delete;
  ParticleDataSet& operator=(const ParticleDataSet&) = delete;
  ~ParticleDataSet() { ReleaseBuffers(); }

  // Replaces the layout with Layout's; the buffers are not touched (callers
  // reset them). A refused layout leaves the set with the empty one.
  ParticleDataSet& CopyAssign(const NamedArraySetRecord& Layout);

  const DataSetLayoutEntry* FindVariableLayout(const VmVariable& Variable) const;
  bool GetVariableOffsets(const VmVariable& Variable, int32_t& FloatStart, int32_t& IntStart) const;

  // The write cycle of one tick. A commit publishes the new current
  // buffer's count (PublishLiveCount).
  ParticleDataBuffer* BeginWriteBuffer(bool Reset);
  void PrepareDestinationBuffer(int32_t Count, bool Copy);
  void EndWriteBuffer(bool Commit);

  // The instance count the game side may read at any time. The buffers of
  // a set simulated on the graphics processor belong to the render side,
  // which commits them (and corrects their counts from the readback) while
  // the game side ticks: for such a set this is the count the render side
  // last published, never a read of its buffers. For any other set it is
  // the current buffer's count.
  int32_t GetLiveCount() const {
    if (GpuSimulation) return PublishedLiveCount.load(std::memory_order_acquire);
    return CurrentBuffer ? CurrentBuffer->NumInstances : 0;
  }
  // Publishes the current buffer's count (0 without one); the render side
  // calls it after changing a committed buffer's count.
  void PublishLiveCount() {
    PublishedLiveCount.store(CurrentBuffer ? CurrentBuffer->NumInstances : 0, std::memory_order_release);
  }

  // Forgets the current and destination buffers, empties the id pools and
  // commits a fresh empty buffer.
  void ResetBuffers();
  // ResetBuffers where it must run: here for a set simulated on the
  // processor, on the render thread for a GPU-simulated one.
  void EnqueueGpuDataCommand();
  void ForwardGpuDataCommand() { EnqueueGpuDataCommand(); }

  // Copies Count instances (-1: all) of Source's open or current buffer from
  // First onto the end of this set's current instances (Reset: in place of
  // them, after taking Source's layout), committing a new buffer.
  void CopyInstancesFrom(const ParticleDataSet& Source, int32_t First, int32_t Count, bool Reset);

  // Parks the buffers (deleted once idle) and frees everything else. The
  // set is not used afterwards.
  void ReleaseBuffers();
  // Render thread: grows the set's GPU id buffer (GpuFreeIds) to IdCount
  // rounded up to 1024 entries; nothing when GpuIdCapacity holds that many
  // (or IdCount is not positive). The new buffer is filled on Commands from
  // the old one (its first ValidCount entries, the rest -1) after both
  // buffers' writable views are transitioned, then replaces it; the old one
  // is released. A size the device refuses keeps the old buffer.
  // With a FeatureLevel of 0 or more the fill is the render side's table
  // pass (IdTableCopyPass) when it records one, else the copy command.
  void ResizeIdGpuBuffer(int32_t IdCount, GpuCommandList& Commands, int32_t ValidCount, const char16_t* Symbol,
                         int32_t FeatureLevel = -1);
  // Render thread: makes the id table hold Count ids (rounded up to 1024),
  // keeping every entry it holds; nothing when it is large enough.
  void AllocateGpuIdTable(int32_t Count, GpuCommandList& Commands, int32_t FeatureLevel, const char16_t* Name);
  // The render side's pass that fills a grown id table from the old one:
  // (commands, feature level, the new table's entry count, the new table,
  // the entries kept, the old table's shader view or null) -> whether it
  // recorded the pass (false: its program is missing on the platform).
  // Installed by the renderer's module; null: none.
  using IdTableCopyPassFunction = bool (*)(GpuCommandList& Commands, int32_t FeatureLevel, int32_t EntryCount,
                                           const GpuReadWriteBuffer& Table, int32_t KeptEntries,
                                           const GpuShaderView* OldView);
  static IdTableCopyPassFunction IdTableCopyPass;

  // A diagnostic text of the current buffer's instances under Title and,
  // while a write is open, of the destination's under Title with a suffix.
  String FormatAsText(int32_t First, int32_t Count, const String& Title) const;

  DynArray<int32_t> FreeIds;
  int32_t NumFreeIds = 0;
  int32_t MaxUsedId = 0;
  uint32_t IdAcquireTag = 0;
  DynArray<int32_t> SpawnedIds;
  GpuReadWriteBuffer GpuFreeIds;
  uint32_t GpuIdCapacity = 0;
  ParticleDataBuffer* CurrentBuffer = nullptr;
  ParticleDataBuffer* DestinationBuffer = nullptr;
  InlineDynArray<ParticleDataBuffer*, 2> Buffers;
  int32_t MaxInstanceCount = -1;
  uint8_t LayoutBound = 0;
  std::atomic<int32_t> PublishedLiveCount{0};

 private:
  void TakeLayout(const NamedArraySetRecord& Layout);
  void TakeScalarLayoutFields(const NamedArraySetRecord& Layout);
  void RefuseLayout(const NamedArraySetRecord& Layout);
};

// Buffers of destroyed sets that readers may still hold.
extern DynArray<ParticleDataBuffer*> ParkedDataBuffers;
extern CriticalSection ParkedDataBufferLock;

struct ReleaseIdleParkedDataBuffersPayload {
  uint8_t Unused = 0;
};
// Deletes every parked buffer that no reader holds.
void ReleaseIdleParkedDataBuffers(ReleaseIdleParkedDataBuffersPayload& Payload, GpuCommandList& Commands);
// The same on the render thread: at once where render work may run now,
// else through a pooled render command.
void ReleaseIdleParkedDataBuffersOnRenderThread();
// For the runtime's shut-down, after which no scene frame end frees them:
// lets the render side finish what it has queued (its readers then let go),
// frees every parked buffer no reader holds, and returns how many are still
// held (those stay parked; freeing them would pull data from under a reader).
int32_t DrainParkedDataBuffers();

// The two render commands of the data layer.
using ReleaseIdleParkedDataBuffersCommand =
    EffectRenderCommand<ReleaseIdleParkedDataBuffersPayload, &ReleaseIdleParkedDataBuffers>;

struct ResetDataSetBuffersPayload {
  ParticleDataSet* Set = nullptr;
};
void ResetDataSetBuffersOnRenderThread(ResetDataSetBuffersPayload& Payload, GpuCommandList& Commands);
using ResetDataSetBuffersCommand = EffectRenderCommand<ResetDataSetBuffersPayload, &ResetDataSetBuffersOnRenderThread>;
