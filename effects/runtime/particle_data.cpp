/*
 * Holds particle values as one row per component, in a float block and an int block, and manages
 * the buffers that carry them between steps. A set takes its layout from a record that passes
 * IsConsistent. A write runs from BeginWriteBuffer through allocation and filling to
 * EndWriteBuffer, which makes the written buffer current or drops it. LockCount tells who may use
 * a buffer: -1 is the writer's hold, 0 is idle. Buffers of a released set wait on a shared, locked
 * list until a render-side pass finds them idle and deletes them.
 */
#include "effects/runtime/particle_data.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/containers/array_storage.h"
#include "core/containers/string.h"
#include "core/diagnostics.h"
#include "core/format.h"
#include "effects/runtime/effect_render_commands.h"
#include "effects/runtime/gpu_counter_manager.h"
#include "effects/runtime/index_free_list.h"
#include "host/render/render_frame.h"
#include "host/text/log_line.h"

// The layout with nothing in it, shared by the default constructor and RefuseLayout. RefuseLayout
// takes it over without a check, so it has to stay empty and consistent.
NamedArraySetRecord EmptyNamedArraySetRecord;
// Owns buffers whose set has let go of them but which a reader may still hold.
// ParkedDataBufferLock is taken around each use below.
DynArray<ParticleDataBuffer*> ParkedDataBuffers;
CriticalSection ParkedDataBufferLock{4000};

namespace {

void FreeLayoutEntryArrays(DataSetLayoutEntry& Entry) {
  Entry.FloatComponentByteOffsets.Empty();
  Entry.FloatComponentRegisterOffsets.Empty();
  Entry.IntComponentByteOffsets.Empty();
  Entry.IntComponentRegisterOffsets.Empty();
}

void CopyExact(DynArray<uint32_t>& Destination, const DynArray<uint32_t>& Source) {
  Destination.Empty();
  Destination = Source;  // a copy into an empty array reserves exactly
}

}  // namespace

// The payload carries a bare pointer, so the set must still exist when the queued command runs.
void ResetDataSetBuffersOnRenderThread(ResetDataSetBuffersPayload& Payload, GpuCommandList&) {
  Payload.Set->ResetBuffers();
}

// ---------------------------------------------------------------------------
// Layout records
// ---------------------------------------------------------------------------

void DataSetLayoutEntry::CopyConstruct(DataSetLayoutEntry& Entry, const DataSetLayoutEntry& Source) {
  Entry.FloatComponentStart = Source.FloatComponentStart;
  Entry.IntComponentStart = Source.IntComponentStart;
  CopyExact(Entry.FloatComponentByteOffsets, Source.FloatComponentByteOffsets);
  CopyExact(Entry.FloatComponentRegisterOffsets, Source.FloatComponentRegisterOffsets);
  CopyExact(Entry.IntComponentByteOffsets, Source.IntComponentByteOffsets);
  CopyExact(Entry.IntComponentRegisterOffsets, Source.IntComponentRegisterOffsets);
}

void FreeDataSetLayoutEntries(DataSetLayoutEntryArray& Entries) {
  for (DataSetLayoutEntry& Entry : Entries) FreeLayoutEntryArrays(Entry);
  Entries.Empty();
}

void EmptyDataSetLayoutEntries(DataSetLayoutEntryArray& Entries, int32_t ExpectedCount) {
  for (DataSetLayoutEntry& Entry : Entries) FreeLayoutEntryArrays(Entry);
  Entries.Reset();
  // Passing the present capacity, as CopyAssign does, keeps the block for the entries that follow;
  // passing 0 gives it up.
  if (Entries.GetCapacity() != ExpectedCount) Entries.Empty(ExpectedCount);
}

// Returns a record to the empty state. It frees the old arrays first, so Record must already be a
// live object and not raw memory.
void NamedArraySetRecord::Construct(NamedArraySetRecord& Record) {
  FreeVmVariableArray(Record.Variables);
  FreeDataSetLayoutEntries(Record.VariableLayouts);
  Record.FloatComponentCount = 0;
  Record.IntComponentCount = 0;
  // Only the persistent-id bit is cleared; other flag bits keep their value.
  Record.Flags &= ~DataSetRequiresPersistentIds;
  Record.DataSetName = InternedName();
  Record.DataSetKind = DefaultDataSetKind;
  Record.GpuSimulation = 0;
}

// Checks the promises the row and register code relies on without testing them again: one layout
// entry per variable, rows inside the component counts, register offsets inside the variable's own
// run, and byte offsets inside its value. Sums are taken in 64 bits so that a huge start value
// cannot wrap back into range.
bool NamedArraySetRecord::IsConsistent() const {
  if (VariableLayouts.GetCount() != Variables.GetCount()) return false;
  uint64_t Registers = 0;
  for (int32_t v = 0; v < VariableLayouts.GetCount(); ++v) {
    const DataSetLayoutEntry& Entry = VariableLayouts[v];
    const uint64_t Floats = uint64_t(Entry.GetFloatCount());
    const uint64_t Ints = uint64_t(Entry.GetIntCount());
    if (Entry.FloatComponentRegisterOffsets.GetCount() != int32_t(Floats) ||
        Entry.IntComponentRegisterOffsets.GetCount() != int32_t(Ints)) {
      return false;
    }
    // Three floats starting at row 2 need a FloatComponentCount of at least 5. A variable without
    // floats may carry any float start, as no row is read from it; the same goes for ints.
    if ((Floats && uint64_t(Entry.FloatComponentStart) + Floats > FloatComponentCount) ||
        (Ints && uint64_t(Entry.IntComponentStart) + Ints > IntComponentCount)) {
      return false;
    }
    // Register offsets count from the variable's first register, and floats and ints share that
    // run.
    const uint64_t Run = Floats + Ints;
    for (uint32_t Offset : Entry.FloatComponentRegisterOffsets) {
      if (Offset >= Run) return false;
    }
    for (uint32_t Offset : Entry.IntComponentRegisterOffsets) {
      if (Offset >= Run) return false;
    }
    // Instance values are read into the variable's value bytes at these.
    const uint64_t ValueBytes = uint64_t(Variables[v].GetAlignedSize());
    for (uint32_t Offset : Entry.FloatComponentByteOffsets) {
      // A component takes 4 bytes, so in a 12-byte value the last allowed offset is 8.
      if (uint64_t(Offset) + 4 > ValueBytes) return false;
    }
    for (uint32_t Offset : Entry.IntComponentByteOffsets) {
      if (uint64_t(Offset) + 4 > ValueBytes) return false;
    }
    Registers += Run;
  }
  // BuildRegisterTable makes one slot per float and int component, so the runs together must not
  // need more than that.
  return Registers <= uint64_t(FloatComponentCount) + IntComponentCount;
}

// ---------------------------------------------------------------------------
// Data set layout
// ---------------------------------------------------------------------------

ParticleDataSet::ParticleDataSet() : ParticleDataSet(EmptyNamedArraySetRecord) {}

// A layout that fails the check leaves the set usable but without variables.
ParticleDataSet::ParticleDataSet(const NamedArraySetRecord& Layout) {
  if (!Layout.IsConsistent()) {
    RefuseLayout(Layout);
    return;
  }
  CopyVmVariableArray(Variables, Layout.Variables.GetData(), Layout.Variables.GetCount());
  TakeLayout(Layout);
}

void ParticleDataSet::TakeLayout(const NamedArraySetRecord& Layout) {
  VariableLayouts.ReserveForCopyElem(Layout.VariableLayouts.GetCount(), VariableLayouts.GetCapacity());
  for (const DataSetLayoutEntry& Source : Layout.VariableLayouts) {
    DataSetLayoutEntry::CopyConstruct(VariableLayouts[VariableLayouts.AddDefaulted()], Source);
  }
  TakeScalarLayoutFields(Layout);
}

void ParticleDataSet::TakeScalarLayoutFields(const NamedArraySetRecord& Layout) {
  FloatComponentCount = Layout.FloatComponentCount;
  IntComponentCount = Layout.IntComponentCount;
  // Takes the persistent-id bit from the layout and leaves the set's other flags alone.
  Flags = (Flags & ~DataSetRequiresPersistentIds) | (Layout.Flags & DataSetRequiresPersistentIds);
  DataSetName = Layout.DataSetName;
  DataSetKind = Layout.DataSetKind;
  GpuSimulation = Layout.GpuSimulation;
}

void ParticleDataSet::RefuseLayout(const NamedArraySetRecord& Layout) {
  // Compiled layouts are asset data: one whose rows or registers lie outside
  // its own counts would make the register table point outside the blocks.
  String Text(u"Particle data set ");
  Text += Layout.DataSetName.ToString();
  Text += u": its layout names rows or registers outside its counts and is replaced by the empty layout";
  LogMessage(Text.GetText(), LogVerbosity::Warning, u"Effects");
  // The message is built before this point because Layout may be this set's own record, whose name
  // is about to be replaced.
  AssignVmVariableArray(Variables, EmptyNamedArraySetRecord.Variables);
  EmptyDataSetLayoutEntries(VariableLayouts, 0);
  TakeLayout(EmptyNamedArraySetRecord);
}

ParticleDataSet& ParticleDataSet::CopyAssign(const NamedArraySetRecord& Layout) {
  if (!Layout.IsConsistent()) {
    RefuseLayout(Layout);
    return *this;
  }
  AssignVmVariableArray(Variables, Layout.Variables);
  // Assigning a set to itself must skip this part, since emptying the entries would destroy the
  // source before it is copied.
  if (&Layout != static_cast<const NamedArraySetRecord*>(this)) {
    EmptyDataSetLayoutEntries(VariableLayouts, VariableLayouts.GetCapacity());
    TakeLayout(Layout);
  }
  return *this;
}

const DataSetLayoutEntry* ParticleDataSet::FindVariableLayout(const VmVariable& Variable) const {
  for (int32_t i = 0; i < Variables.GetCount(); ++i) {
    // Variables and VariableLayouts run in parallel: the entry at i describes the variable at i.
    // The returned pointer lasts until the layout is replaced.
    if (Variables[i].HasSameIdentity(Variable)) return &VariableLayouts[i];
  }
  return nullptr;
}

// Both starts are -1 for an unknown variable. For a known one both are filled in, even when it has
// no components of one kind, so a start alone does not prove that rows exist.
bool ParticleDataSet::GetVariableOffsets(const VmVariable& Variable, int32_t& FloatStart, int32_t& IntStart) const {
  const DataSetLayoutEntry* Entry = FindVariableLayout(Variable);
  FloatStart = Entry ? int32_t(Entry->FloatComponentStart) : -1;
  IntStart = Entry ? int32_t(Entry->IntComponentStart) : -1;
  return Entry != nullptr;
}

// ---------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------

ParticleDataBuffer::~ParticleDataBuffer() { ReleaseContents(); }

// Uses nothing from Owner, which matters because a parked buffer can be destroyed after its set.
void ParticleDataBuffer::ReleaseContents() {
  RegisterTable.Empty();
  GpuIdToIndex.Release();
  GpuIntData.Release();
  GpuFloatData.Release();
  IdToIndex.Empty();
  IntData.Empty();
  FloatData.Empty();
}

// Bit 0 chooses between deleting the object and merely giving up its memory. In the second case
// the object stays alive.
void ParticleDataBuffer::DeleteThis(uint32_t Flags) {
  if (Flags & 1) {
    delete this;
  } else {
    ReleaseContents();
  }
}

namespace {

// Block sizes are computed in 64 bits: a count and a stride from asset data
// must not wrap into a small block that the rows then overrun.
int32_t CheckedBlockBytes(uint32_t Rows, uint64_t Stride) {
  const uint64_t Bytes = uint64_t(Rows) * Stride;
  if (Bytes > uint64_t(detail::MaxContainerCapacity)) detail::ReportContainerFailure("particle data block too large", size_t(Bytes));
  return int32_t(Bytes);
}

// Tells whether a block is so much larger than needed that it should shrink. With a factor A of 2
// and a floor B of 1024, a need of 100 bytes is raised to 1024, and the block counts as oversized
// above a capacity of 2048. A need of 0 counts as oversized whatever the capacity.
bool IsOversized(const DynArray<uint8_t>& Block, int32_t Needed) {
  if (Needed == 0) return true;
  const int64_t Floor = Needed > DataBufferSettingB ? Needed : DataBufferSettingB;
  return int64_t(DataBufferSettingA) * Floor < Block.GetCapacity();
}

// Lays the rows out again at a new stride. Going from 32 to 64 bytes, row 1 moves from byte 32 to
// byte 64, so a plain resize would leave it in the wrong place. The rest of a widened row is zero;
// a narrowed row loses its tail.
void MoveRows(DynArray<uint8_t>& Block, uint32_t Rows, uint32_t OldStride, uint64_t NewStride, int32_t Bytes) {
  DynArray<uint8_t> Grown;
  Grown.AddZeroed(Bytes);
  // A stride of 0 means nothing was laid out before, so there are no rows to carry over.
  if (OldStride != 0) {
    const size_t Kept = OldStride < NewStride ? OldStride : size_t(NewStride);
    for (uint32_t k = Rows; k-- > 0;) {
      std::memcpy(Grown.GetData() + k * NewStride, Block.GetData() + size_t(k) * OldStride, Kept);
    }
  }
  Block = std::move(Grown);
}

}  // namespace

// Makes room for Count instances in both blocks. Keep carries the row contents and the id table
// over; without it the caller must treat the rows as unset.
void ParticleDataBuffer::Allocate(int32_t Count, bool Keep) {
  // Cleared even with Keep, so a caller that keeps its rows must set the count again afterwards,
  // as CopyRange and AppendInstanceFrom do.
  NumInstances = 0;
  if (!Keep) IdToIndex.Reset();
  const uint32_t FloatRows = Owner->FloatComponentCount;
  const uint32_t IntRows = Owner->IntComponentCount;
  uint64_t Stride = StrideFor(uint32_t(Count));
  const int32_t FloatBytes = CheckedBlockBytes(FloatRows, Stride);
  const int32_t IntBytes = CheckedBlockBytes(IntRows, Stride);

  // Different counts can need the same number of bytes; then only the recorded capacity changes
  // and the memory is left alone.
  if (FloatBytes == FloatData.GetCount() && IntBytes == IntData.GetCount()) {
    NumInstancesAllocated = uint32_t(Count);
  } else {
    bool FloatOversized = false;
    bool IntOversized = false;
    bool Reuse = false;
    // Reuse is considered only when both blocks are large enough, because they share one stride
    // and one capacity.
    if (FloatBytes <= FloatData.GetCount() && IntBytes <= IntData.GetCount()) {
      FloatOversized = IsOversized(FloatData, FloatBytes);
      IntOversized = IsOversized(IntData, IntBytes);
      Reuse = !FloatOversized && !IntOversized;
    }
    if (Reuse) {
      // The blocks hold more rows' worth than asked: keep them and the
      // larger capacity they were laid out for.
      if (uint32_t(Count) > NumInstancesAllocated) NumInstancesAllocated = uint32_t(Count);
      // The stride has to follow the capacity that was kept, not Count, or the rows would no
      // longer lie where the register table points.
      Stride = StrideFor(NumInstancesAllocated);
    } else {
      NumInstancesAllocated = uint32_t(Count);
      if (Keep) {
        MoveRows(FloatData, FloatRows, FloatStride, Stride, FloatBytes);
        MoveRows(IntData, IntRows, IntStride, Stride, IntBytes);
      } else {
        FloatData.SetCountZeroedElem(FloatBytes, FloatOversized);
        IntData.SetCountZeroedElem(IntBytes, IntOversized);
      }
    }
  }
  if (Stride != FloatStride || Stride != IntStride) {
    FloatStride = uint32_t(Stride);
    IntStride = uint32_t(Stride);
    // The table holds absolute row addresses computed from the strides, so it is rebuilt after
    // both are set.
    BuildRegisterTable();
  }
}

// Takes a fresh counter slot, sets the strides for Count and remakes the GPU blocks when they are
// too small or far too large. Contents are not carried over when a block is remade.
void ParticleDataBuffer::AllocateGpu(int32_t Count, GpuCounterManager& Counters, GpuCommandList& Commands,
                                     int32_t FeatureLevel, const char16_t* Name) {
  (void)Commands;
  (void)FeatureLevel;
  // The old slot goes back before a new one is taken, so that the buffer holds one slot at a time.
  Counters.ReleaseSlot(&GpuCountSlot);
  GpuCountSlot = Counters.AcquireSlot();
  const uint32_t Wanted = Count > 0 ? uint32_t(Count) : 0;
  NumInstancesAllocated = Wanted;
  // Rounds up to a multiple of 64 instances: 100 becomes 128, which gives a stride of 512 bytes at
  // 4 bytes per value.
  const uint64_t Rounded = (uint64_t(Wanted) + 63) & ~uint64_t(63);
  FloatStride = uint32_t(4 * Rounded);
  IntStride = FloatStride;
  // An empty buffer gives up its GPU memory, but it keeps the counter slot just acquired.
  if (Rounded == 0) {
    GpuFloatData.Release();
    GpuIntData.Release();
    GpuIdToIndex.Release();
    GpuCapacity = 0;
    return;
  }
  // The factor comes from configuration: below 1 (or not a number) it is 1,
  // and a huge one is bounded before any conversion, so the room is a sane
  // count (the 32-bit limit below caps it further).
  const double Slack = GpuBufferSlackFactor > 1.0f ? std::min(double(GpuBufferSlackFactor), double(UINT32_MAX)) : 1.0;
  // Adds the slack and rounds up to a multiple of 4096: with a factor of 2, 128 instances ask for
  // 256 and get 4096.
  const uint64_t Room = (uint64_t(std::min(Slack * double(Rounded), double(UINT32_MAX))) + 4095) & ~uint64_t(4095);
  // MaxInstanceCount -1 (no limit) caps nothing: the sum is taken in 64 bits.
  const uint64_t Cap = uint64_t(uint32_t(Owner->MaxInstanceCount)) + 1;
  const uint64_t Limit = std::min<uint64_t>(std::min(Room, Cap), UINT32_MAX);
  // Shrinking waits until the capacity exceeds the limit times the slack. With a limit of 4096 and
  // a factor of 2 that is above 8192, so small swings in the count do not remake the buffers.
  // Without slack this test is off.
  const bool FarAboveNeed = GpuBufferSlackFactor > 1.0f && double(Limit) * Slack < double(GpuCapacity);
  if (Rounded > GpuCapacity || FarAboveNeed) {
    GpuCapacity = uint32_t(Limit);
    const auto Remake = [this, Name](GpuReadWriteBuffer& Block, uint32_t Components, uint8_t Format,
                                     const char16_t* Label) {
      Block.Release();
      // A set without components of this kind ends up with no block.
      if (Components == 0) return;
      const uint64_t Elements = uint64_t(Components) * GpuCapacity;
      if (Elements > UINT32_MAX / 4) {
        String Text(u"Particle data set ");
        Text += Owner->DataSetName.ToString();
        Text += u": its GPU buffer for this many instances exceeds 4 GiB";
        LogMessage(Text.GetText(), LogVerbosity::Error, u"Effects");
        return;
      }
      GpuResourceCreateInfo Info;
      Info.Label = Name ? Name : Label;
      Block.Initialize(4, uint32_t(Elements), Format, 1, Info);
    };
    Remake(GpuFloatData, Owner->FloatComponentCount, 13, u"ParticleGpuFloatData");
    Remake(GpuIntData, Owner->IntComponentCount, 29, u"ParticleGpuIntData");
  }
  // The id table follows the set's id capacity rather than the instance count. NumBytes / 4 is its
  // present number of 4-byte entries, and it is remade only when that is too small.
  if (Owner->RequiresPersistentIds() && GpuIdToIndex.NumBytes / 4 < Owner->GpuIdCapacity) {
    GpuResourceCreateInfo Info;
    Info.Label = u"ParticleGpuIdToIndex";
    GpuIdToIndex.Initialize(4, Owner->GpuIdCapacity, 29, 1, Info);
  }
}

// Fills one pointer per component register, in the order of the layout entries. Register offsets
// are relative to the variable, so Base adds the registers of the variables before it: after a
// three-float variable, the next one's offset 0 is register 3. IsConsistent has made sure that the
// indices fit.
void ParticleDataBuffer::BuildRegisterTable() {
  RegisterTable.Reset();
  const int32_t Registers = int32_t(Owner->FloatComponentCount + Owner->IntComponentCount);
  RegisterTable.SetCountZeroedElem(Registers, true);
  uint32_t Base = 0;
  for (const DataSetLayoutEntry& Entry : Owner->VariableLayouts) {
    for (int32_t i = 0; i < Entry.GetFloatCount(); ++i) {
      RegisterTable[int32_t(Base + Entry.FloatComponentRegisterOffsets[i])] =
          FloatData.GetData() + size_t(Entry.FloatComponentStart + uint32_t(i)) * FloatStride;
    }
    for (int32_t j = 0; j < Entry.GetIntCount(); ++j) {
      RegisterTable[int32_t(Base + Entry.IntComponentRegisterOffsets[j])] =
          IntData.GetData() + size_t(Entry.IntComponentStart + uint32_t(j)) * IntStride;
    }
    Base += uint32_t(Entry.GetFloatCount() + Entry.GetIntCount());
  }
}

// Copies Count instances from First in Source to Start in Destination, row by row; Count -1 means
// up to the end. The row counts come from the source's set, so both buffers must share one layout.
// Destination ends at Start + Count, which drops whatever it held beyond that.
void ParticleDataBuffer::CopyRange(const ParticleDataBuffer& Source, ParticleDataBuffer& Destination, int32_t First,
                                   int32_t Start, int32_t Count) {
  // The unsigned comparison turns away a negative First as well as one past the end.
  if (uint32_t(First) >= uint32_t(Source.NumInstances)) return;
  if (Count == -1) Count = Source.NumInstances - First;
  if (Count <= 0 || Start < 0) return;
  // A range that runs over the end is cut: with 6 instances and First 4, a Count of 5 becomes 2.
  if (Count > Source.NumInstances - First) Count = Source.NumInstances - First;
  const int32_t End = Start + Count;
  // Keep is needed here because the instances before Start must survive the growth.
  if (uint32_t(End) >= Destination.NumInstancesAllocated) Destination.Allocate(End, true);
  // Set after Allocate, which clears the count.
  Destination.NumInstances = End;
  const size_t Bytes = size_t(Count) * 4;
  const ParticleDataSet& Layout = *Source.Owner;
  for (uint32_t k = 0; k < Layout.FloatComponentCount; ++k) {
    std::memcpy(Destination.GetFloatRow(k) + Start, Source.GetFloatRow(k) + First, Bytes);
  }
  for (uint32_t k = 0; k < Layout.IntComponentCount; ++k) {
    std::memcpy(Destination.GetIntRow(k) + Start, Source.GetIntRow(k) + First, Bytes);
  }
}

// Copies one instance to the end and returns its new index, or -1 when Index is out of range. Rows
// are matched by number, so both buffers need the same layout.
int32_t ParticleDataBuffer::AppendInstanceFrom(ParticleDataBuffer& Source, int32_t Index, bool Remove) {
  if (uint32_t(Index) >= uint32_t(Source.NumInstances)) return -1;
  // Remembered before Allocate, which sets NumInstances to 0.
  const int32_t Added = NumInstances;
  if (uint32_t(Added) == NumInstancesAllocated) Allocate(Added + 1, true);
  NumInstances = Added + 1;
  for (uint32_t k = Owner->FloatComponentCount; k-- > 0;) GetFloatRow(k)[Added] = Source.GetFloatRow(k)[Index];
  for (uint32_t k = Owner->IntComponentCount; k-- > 0;) GetIntRow(k)[Added] = Source.GetIntRow(k)[Index];
  // The source's last instance moves into Index, so a caller walking Source should look at the
  // same index again.
  if (Remove) Source.RemoveInstanceSwapLast(Index);
  return Added;
}

// Closes the gap in constant time by moving the last instance into it: removing 1 of 5 puts
// instance 4 in slot 1. Order is not kept, and Index must name a live instance.
void ParticleDataBuffer::RemoveInstanceSwapLast(int32_t Index) {
  --NumInstances;
  for (uint32_t k = 0; k < Owner->FloatComponentCount; ++k) GetFloatRow(k)[Index] = GetFloatRow(k)[NumInstances];
  for (uint32_t k = 0; k < Owner->IntComponentCount; ++k) GetIntRow(k)[Index] = GetIntRow(k)[NumInstances];
}

// Gathers one instance from its separate rows into contiguous values. Values are matched to the
// layout by position, so they must stand in the order of the set's variables.
void ParticleDataBuffer::ReadInstanceValues(VmVariableArray& Values, int32_t Index) const {
  const DataSetLayoutEntryArray& Layouts = Owner->VariableLayouts;
  for (int32_t v = 0; v < Values.GetCount() && v < Layouts.GetCount(); ++v) {
    VmVariable& Variable = Values[v];
    Variable.AllocateValue();
    const DataSetLayoutEntry& Entry = Layouts[v];
    for (int32_t j = 0; j < Entry.GetFloatCount(); ++j) {
      // A three-float value with byte offsets 0, 4 and 8 is put together from three rows, each
      // read at the same Index.
      std::memcpy(Variable.Value.GetData() + Entry.FloatComponentByteOffsets[j],
                  GetFloatRow(Entry.FloatComponentStart + uint32_t(j)) + Index, 4);
    }
    for (int32_t j = 0; j < Entry.GetIntCount(); ++j) {
      std::memcpy(Variable.Value.GetData() + Entry.IntComponentByteOffsets[j],
                  GetIntRow(Entry.IntComponentStart + uint32_t(j)) + Index, 4);
    }
  }
}

// ---------------------------------------------------------------------------
// The text dump
// ---------------------------------------------------------------------------

namespace {

constexpr const char16_t* DumpLineLead = u"-> ";
constexpr char16_t DumpNameSeparator = u':';
constexpr const char16_t* DumpNoValueText = u"<empty>";
constexpr char16_t DumpValueEnd = u';';
constexpr const char16_t* DumpVariableSeparator = u"   ";
constexpr const char16_t* DumpDestinationSuffix = u"(destination)";

const String& DumpSeparatorLine() {
  static const String Line = [] {
    String Made;
    for (int32_t i = 0; i < 50; ++i) Made += u'=';
    return Made;
  }();
  return Line;
}

}  // namespace

String ParticleDataBuffer::FormatInstancesAsText(int32_t First, int32_t Count) const {
  String Out;
  if (!Owner || First < 0) return Out;
  VmVariableArray Values;
  // Works on a copy of the variables, so writing values into them leaves the set's own list
  // unchanged.
  AssignVmVariableArray(Values, Owner->Variables);
  String ValueText;
  // A negative Count prints up to the last instance; First at or past the end prints nothing.
  for (int32_t Index = First, Lines = 0; Index < NumInstances && (Count < 0 || Lines < Count); ++Index, ++Lines) {
    ReadInstanceValues(Values, Index);
    Out += DumpLineLead;
    for (const VmVariable& Variable : Values) {
      Out += Variable.Name.ToString();
      Out += DumpNameSeparator;
      if (Variable.Value.IsEmpty()) {
        Out += DumpNoValueText;
      } else {
        Out += FormatVmValueText(ValueText, Variable.Value.GetData(), Variable.Type);
      }
      Out += DumpValueEnd;
      Out += DumpVariableSeparator;
    }
    Out += u'\n';
  }
  FreeVmVariableArray(Values);
  return Out;
}

String ParticleDataSet::FormatAsText(int32_t First, int32_t Count, const String& Title) const {
  String Out;
  const auto DumpBuffer = [&](const ParticleDataBuffer& Buffer, const char16_t* Suffix) {
    Out += DumpSeparatorLine();
    Out += u'\n';
    Out += Title;
    Out += Suffix;
    Out += u'\n';
    Out += Buffer.FormatInstancesAsText(First, Count);
  };
  // During a write both buffers are printed, the current one first; the suffix tells them apart.
  if (CurrentBuffer) DumpBuffer(*CurrentBuffer, u"");
  if (DestinationBuffer) DumpBuffer(*DestinationBuffer, DumpDestinationSuffix);
  return Out;
}

// ---------------------------------------------------------------------------
// The write cycle
// ---------------------------------------------------------------------------

ParticleDataBuffer* ParticleDataSet::BeginWriteBuffer(bool Reset) {
  // The current buffer is passed over even when idle, because its particles are still the source
  // for the step being written.
  for (ParticleDataBuffer* Buffer : Buffers) {
    if (Buffer == CurrentBuffer) continue;
    int32_t Free = 0;
    // Succeeds only on a buffer nobody holds, by moving LockCount from 0 to -1 in one atomic step.
    // Acquire pairs with the release store of the previous holder, so its writes are visible here.
    if (Buffer->LockCount.compare_exchange_strong(Free, -1, std::memory_order_acquire)) {
      DestinationBuffer = Buffer;
      break;
    }
  }
  // EndWriteBuffer leaves this pointer null, so null here means that no idle buffer was found. The
  // set then grows by one buffer, which stays in Buffers for later writes.
  if (!DestinationBuffer) {
    ParticleDataBuffer* Created = new ParticleDataBuffer(this);
    Buffers.Add(Created);
    int32_t Free = 0;
    Created->LockCount.compare_exchange_strong(Free, -1, std::memory_order_acquire);
    DestinationBuffer = Created;
  }
  if (Reset) {
    DestinationBuffer->NumInstances = 0;
    DestinationBuffer->IdToIndex.Reset();
  }
  return DestinationBuffer;
}

// Sizes the open destination for Count instances, optionally copies the current ones, and with
// persistent ids extends the free list and clears the id table. BeginWriteBuffer must have run
// first, as the destination is used unchecked.
void ParticleDataSet::PrepareDestinationBuffer(int32_t Count, bool Copy) {
  ParticleDataBuffer& Destination = *DestinationBuffer;
  Destination.Allocate(Count, false);
  // A copy of the current particles keeps what their spawn step added; a
  // fresh write starts at none until a spawn step says otherwise.
  Destination.SpawnedCount = Copy && CurrentBuffer ? CurrentBuffer->SpawnedCount : 0;
  if (Copy && CurrentBuffer) {
    ParticleDataBuffer::CopyRange(*CurrentBuffer, Destination, 0, 0, CurrentBuffer->NumInstances);
  }
  if (!RequiresPersistentIds()) return;
  // With Count 10, MaxUsedId 5 and 8 ids covered so far, Target is max(10, 6) = 10 and ids 9 and 8
  // join the free list. Had 12 ids been covered, Target would stay 12 and no id would be added.
  int32_t Target = Count > MaxUsedId + 1 ? Count : MaxUsedId + 1;
  const int32_t Covered = CurrentBuffer ? CurrentBuffer->IdToIndex.GetCount() : 0;
  if (Target > Covered) {
    FreeIds.SetCountZeroedElem(FreeIds.GetCount() + (Target - Covered), false);
    // Descending, so that the lowest new id is handed out first.
    for (int32_t Id = Target - 1; Id >= Covered; --Id) FreeIds[NumFreeIds++] = Id;
  } else {
    Target = Covered;
  }
  // Reserves room for as many spawned ids as there are free ones, ahead of the step that takes
  // them.
  if (SpawnedIds.GetCapacity() < NumFreeIds) SpawnedIds.Reserve(NumFreeIds);
  Destination.IdToIndex.SetCountZeroedElem(Target, true);
  // Bytes of 0xFF make every entry -1, the mark for an id without an instance.
  if (Target > 0) std::memset(Destination.IdToIndex.GetData(), 0xFF, size_t(Target) * sizeof(int32_t));
  // Cleared only now, since Target above is derived from the old value.
  MaxUsedId = -1;
}

// Ends the write begun by BeginWriteBuffer. With Commit false the current buffer stays as it was
// and the written one becomes idle again.
void ParticleDataSet::EndWriteBuffer(bool Commit) {
  int32_t Held = -1;
  // The release order makes the finished rows visible to whoever next takes hold of the buffer
  // with acquire.
  DestinationBuffer->LockCount.compare_exchange_strong(Held, 0, std::memory_order_release);
  if (Commit) {
    CurrentBuffer = DestinationBuffer;
    PublishLiveCount();
  }
  DestinationBuffer = nullptr;
}

// Drops the particles and the ids handed out, then runs an empty write cycle so that a current
// buffer with no instances exists afterwards.
void ParticleDataSet::ResetBuffers() {
  // Cleared first so that BeginWriteBuffer may also choose the buffer that was current.
  CurrentBuffer = nullptr;
  DestinationBuffer = nullptr;
  FreeIds.Reset();
  NumFreeIds = 0;
  MaxUsedId = -1;
  SpawnedIds.Reset();
  BeginWriteBuffer(true);
  EndWriteBuffer(true);
}

// A CPU set is reset at once. For a GPU set the reset is passed to the render side, so callers
// must not count on it having happened when this returns.
void ParticleDataSet::EnqueueGpuDataCommand() {
  if (!GpuSimulation) {
    ResetBuffers();
    return;
  }
  ResetDataSetBuffersCommand::RunOrEnqueue(ResetDataSetBuffersPayload{this});
}

// Copies a range of another set's instances, either replacing this set's content and layout or
// appending to it. Appending leaves the layout alone, so both sets must already share one.
void ParticleDataSet::CopyInstancesFrom(const ParticleDataSet& Source, int32_t First, int32_t Count, bool Reset) {
  if (Reset) {
    CopyAssign(Source);
    EnqueueGpuDataCommand();
  }
  // An open write in the source holds its newest values and is preferred over its current buffer.
  const ParticleDataBuffer* From = Source.DestinationBuffer ? Source.DestinationBuffer : Source.CurrentBuffer;
  if (!From || !CurrentBuffer) return;
  const int32_t Existing = CurrentBuffer->NumInstances;
  const int32_t Available = From->NumInstances;
  if (First < 0 || First >= Available) return;
  // The sum is taken in 64 bits to avoid overflow. With First 2, Count 5 and 6 instances
  // available, Count becomes 4.
  if (Count == -1 || int64_t(First) + Count >= Available) Count = Available - First;
  ParticleDataBuffer* Written = BeginWriteBuffer(Reset);
  const int32_t Size = Reset ? Count : Count + Existing;
  Written->Allocate(Size, false);
  Written->NumInstances = Size;
  // A write starts in another buffer, so the existing instances are copied first. With 3 of them
  // and 4 new ones, rows 0 to 2 are the old and 3 to 6 the new.
  if (!Reset) ParticleDataBuffer::CopyRange(*CurrentBuffer, *Written, 0, 0, Existing);
  ParticleDataBuffer::CopyRange(*From, *Written, First, Reset ? 0 : Existing, Count);
  EndWriteBuffer(true);
}

// ---------------------------------------------------------------------------
// Destruction and parked buffers
// ---------------------------------------------------------------------------

void ParticleDataSet::ReleaseBuffers() {
  // The writer's hold belongs to the set: a set destroyed with a write open
  // would otherwise park a buffer that never becomes idle.
  if (DestinationBuffer) {
    int32_t Held = -1;
    DestinationBuffer->LockCount.compare_exchange_strong(Held, 0, std::memory_order_release);
    DestinationBuffer = nullptr;
  }
  for (ParticleDataBuffer* Buffer : Buffers) {
    std::lock_guard<CriticalSection> Guard(ParkedDataBufferLock);
    // Parked rather than deleted because a reader may still hold the buffer; ownership passes to
    // the parked list.
    ParkedDataBuffers.Add(Buffer);
  }
  Buffers.Empty(2);

  if (GpuBuffer* Ids = GetGpuResource<GpuBuffer>(GpuFreeIds.Buffer)) {
    // This has to happen before the Release below, after which the buffer can no longer be reached
    // through GpuFreeIds.
    if (Ids->GetReferenceCount() == 1 && Ids->PendingDeviceReference && GpuDeviceInstance) {
      GpuDeviceInstance->DropPendingReference(*Ids);
    }
  }
  GpuFreeIds.Release();
  GpuIdCapacity = 0;

  Buffers.Empty();
  SpawnedIds.Empty();
  FreeIds.Empty();
  FreeDataSetLayoutEntries(VariableLayouts);
  FreeVmVariableArray(Variables);
}

// Deletes the parked buffers that nobody holds. Those still in use stay on the list for a later
// pass.
void ReleaseIdleParkedDataBuffers(ReleaseIdleParkedDataBuffersPayload&, GpuCommandList&) {
  std::lock_guard<CriticalSection> Guard(ParkedDataBufferLock);
  for (int32_t i = 0; i < ParkedDataBuffers.GetCount();) {
    ParticleDataBuffer* Buffer = ParkedDataBuffers[i];
    if (Buffer->LockCount.load(std::memory_order_acquire) == 0) {
      Buffer->DeleteThis(1);
      // The last entry moves into slot i, so i is not advanced and that entry is examined next.
      ParkedDataBuffers.RemoveAtSwap(i);
    } else {
      ++i;
    }
  }
}

void ReleaseIdleParkedDataBuffersOnRenderThread() {
  ReleaseIdleParkedDataBuffersCommand::RunOrEnqueue(ReleaseIdleParkedDataBuffersPayload{});
}

// Returns how many buffers are still held after the pass. The lock is taken only after the
// flushes: the queued release needs the same lock, and waiting for it while holding that lock
// would deadlock.
int32_t DrainParkedDataBuffers() {
  // The release runs behind the render work already queued, and the flush
  // waits for it.
  FlushRenderCommands();
  ReleaseIdleParkedDataBuffersOnRenderThread();
  FlushRenderCommands();
  std::lock_guard<CriticalSection> Guard(ParkedDataBufferLock);
  return ParkedDataBuffers.GetCount();
}

ParticleDataSet::IdTableCopyPassFunction ParticleDataSet::IdTableCopyPass = nullptr;

// Passes the present capacity as the valid count, so the whole old table is carried over. A
// negative feature level is raised to 0, which lets the copy pass run if one is set.
void ParticleDataSet::AllocateGpuIdTable(int32_t Count, GpuCommandList& Commands, int32_t FeatureLevel,
                                         const char16_t* Name) {
  ResizeIdGpuBuffer(Count, Commands, int32_t(GpuIdCapacity), Name, std::max(FeatureLevel, 0));
}

// Grows the GPU id table and carries its valid ids over. It does not shrink the table, and a count
// of 0 or less leaves it alone.
void ParticleDataSet::ResizeIdGpuBuffer(int32_t IdCount, GpuCommandList& Commands, int32_t ValidCount,
                                        const char16_t* Symbol, int32_t FeatureLevel) {
  if (IdCount <= 0) return;
  // Rounds up to a multiple of 1024, so 1500 ids give 2048 and small increases need no new buffer.
  const uint64_t Capacity = (uint64_t(IdCount) + 1023) & ~uint64_t(1023);
  if (GpuIdCapacity >= Capacity) return;
  char16_t Name[128];
  if (FormatToBuffer(Name, 128, u"%sParticleGpuFreeIds", Symbol ? Symbol : u"") < 0) Name[0] = 0;
  GpuReadWriteBuffer Grown;
  GpuResourceCreateInfo Info;
  Info.Label = Name;
  // The new buffer is built beside the old one, so a failure here leaves the old table and its
  // capacity as they were.
  if (!Grown.Initialize(4, uint32_t(Capacity), 29, 1, Info)) return;
  const GpuWritableView* Views[2] = {GetGpuResource<GpuWritableView>(GpuFreeIds.WriteView),
                                     GetGpuResource<GpuWritableView>(Grown.WriteView)};
  // On the first allocation there is no old view, and the transition then covers the new buffer
  // alone, starting at the second array element.
  const int32_t ViewCount = Views[0] ? 2 : 1;
  Commands.TransitionViews(Views[0] ? Views : Views + 1, ViewCount, 1, 1);
  // No more ids can be kept than the old table had room for, and a negative count keeps none.
  const uint32_t Kept = std::min(uint32_t(ValidCount < 0 ? 0 : ValidCount), GpuIdCapacity);
  const bool Passed = FeatureLevel >= 0 && IdTableCopyPass &&
                      IdTableCopyPass(Commands, FeatureLevel, int32_t(Capacity), Grown, int32_t(Kept),
                                      GetGpuResource<GpuShaderView>(GpuFreeIds.ReadView));
  // The plain buffer copy steps in when no pass is set, when the feature level is negative, or
  // when the pass reports failure.
  if (!Passed) {
    Commands.CopyIdBuffer(GpuFreeIds.Buffer, Grown.Buffer, uint32_t(ValidCount < 0 ? 0 : ValidCount),
                          uint32_t(Capacity), GpuIdCapacity);
  }
  if (GpuBuffer* Old = GetGpuResource<GpuBuffer>(GpuFreeIds.Buffer)) {
    if (Old->GetReferenceCount() == 1 && Old->PendingDeviceReference && GpuDeviceInstance) {
      GpuDeviceInstance->DropPendingReference(*Old);
    }
  }
  // The old buffer is replaced only after the copy commands that read it are recorded, and the
  // capacity changes together with it.
  GpuFreeIds.TakeFrom(Grown);
  GpuIdCapacity = uint32_t(Capacity);
}
