/*
 * Keeps a moving window of chunks in memory for each registered track. Tick rebuilds each track's
 * request list from the playing components and then runs Update on each track state, which starts
 * reads, takes in finished ones and frees what nobody asks for. Reader threads hand over results
 * through a linked queue that ProcessCompleted drains under the track's state lock, so a
 * completion never needs that lock. UpdateComponent bypasses the tick with blocking reads, and
 * GetChunk and ReleaseChunk count the users that hold off freeing. The manager's map lock is let
 * go before a state lock is taken, and the two are never held together.
 */
#include "geometry_sequence/geometry_streaming.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "core/memory.h"
#include "geometry_sequence/frame_constants.h"
#include "geometry_sequence/geometry_sequence_asset.h"
#include "geometry_sequence/geometry_sequence_component.h"
#include "geometry_sequence/geometry_sequence_module.h"
#include "host/render/render_frame.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/task_scheduler.h"
#include "platform/performance_counter.h"

namespace {

// Ticks divided by ticks per second: 5,000,000 ticks at 10,000,000 per second give 0.5. The origin
// is arbitrary, so only differences between two calls mean anything.
double NowSeconds() {
  int64_t Count = 0;
  QueryPerformanceCounter(&Count);
  return double(Count) / double(PerformanceCounterFrequency);
}

// The bytes of a chunk its entry offers decoders: what its bulk data holds
// (all a read brings), no more than its record claims, never below 0, so
// that a damaged record cannot send a decoder past the bytes.
int32_t OfferedChunkBytes(const FrameChunkRecord& Record) {
  // A record claiming 900 bytes over 600 stored offers 600; one claiming 400 over 600 offers 400,
  // although a read still brings all 600.
  return int32_t(std::clamp<int64_t>(Record.ChunkByteSize, 0, Record.BulkData.GetSize()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Track states

GeometryTrackStreamState::GeometryTrackStreamState(GeometryStreamingManager& Owner, StreamedGeometryTrack& ForTrack)
    : Manager(&Owner), Track(&ForTrack), Head(new CompletedRead()), Tail(Head) {}

// The order matters: queued render work that may still use chunks runs first, then the reads end,
// then the memory goes. Nobody may look up this state any more, which is why RemoveTrack takes it
// out of the map beforehand.
GeometryTrackStreamState::~GeometryTrackStreamState() {
  FlushRenderCommands();
  GeometryStreamingManager::WaitForTrack(*this, 0.0f);
  // Reads an immediate request superseded still finish into the queue.
  while (ReadsInFlight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  {
    std::lock_guard<CriticalSection> Guard(StateLock);
    ProcessCompleted();
    for (auto& Pair : Chunks) FreeEntryData(Pair.Value);
    Chunks.Empty();
  }
  // Needed even after the drain above, which does nothing on threads other than main and render:
  // reads left in the queue are destroyed here. The head node is a placeholder whose read was
  // already handled, or never existed.
  CompletedRead* Node = Head;
  while (Node) {
    CompletedRead* Next = Node->Next.load(std::memory_order_acquire);
    if (Node != Head && Node->Read) Node->Read->Destroy();
    delete Node;
    Node = Next;
  }
}

// Leaves the entry in the map, empty and ready for a new read. Users is reset without a check, so
// callers make sure that no decoder still holds the bytes; Update tests this before it releases a
// chunk.
void GeometryTrackStreamState::FreeEntryData(GeometryChunkEntry& Entry) {
  if (Entry.Data) FreeMemory(Entry.Data);
  Entry.Data = nullptr;
  Entry.Size = 0;
  Entry.Users = 0;
  // Every read goes through the completion queue, which destroys it: a
  // read still in flight is only let go of here.
  Entry.Request = nullptr;
}

void GeometryTrackStreamState::OnReadComplete(void* Context, int32_t ChunkIndex, BulkDataReadRequest* Read) {
  auto* State = static_cast<GeometryTrackStreamState*>(Context);
  auto* Node = new CompletedRead();
  Node->Read = Read;
  Node->ChunkIndex = ChunkIndex;
  // Swapping the tail first gives each completing thread its own predecessor to link from. Until
  // the store below, a drain sees a null Next, stops early and finds the node on a later call.
  CompletedRead* Previous = State->Tail.exchange(Node, std::memory_order_acq_rel);
  Previous->Next.store(Node, std::memory_order_release);
  // Must stay the last access to State: once the count reaches 0, the waiting destructor may free
  // it.
  State->ReadsInFlight.fetch_sub(1, std::memory_order_release);
}

void GeometryTrackStreamState::ProcessCompleted() {
  if (!IsMainThreadCurrent() && !IsRenderThreadCurrent()) return;
  for (;;) {
    CompletedRead* Next = Head->Next.load(std::memory_order_acquire);
    if (!Next) return;
    BulkDataReadRequest* Read = Next->Read;
    const int32_t ChunkIndex = Next->ChunkIndex;
    // The node just consumed becomes the new placeholder head. The old head can be deleted because
    // its Next is set, so no completing thread will touch it again.
    Next->Read = nullptr;
    delete Head;
    Head = Next;
    GeometryChunkEntry* Entry = Chunks.Find(ChunkIndex);
    // A read whose entry is gone, or that an immediate read replaced, is
    // only destroyed.
    if (Entry && Entry->Request == Read) {
      uint8_t* Data = Read->TakeData();
      // A read without data leaves the chunk neither pending nor resident, so the next Update
      // starts another read if it is still requested.
      if (Data) {
        Entry->Data = Data;
        Resident.Add(ChunkIndex);
        // Counts only asynchronous reads; chunks copied from memory or read blocking are not
        // included.
        Manager->LoadedBytes.fetch_add(Entry->Size, std::memory_order_relaxed);
      }
      Pending.RemoveAll(ChunkIndex);
      Entry->Request = nullptr;
    }
    Read->Destroy();
  }
}

// Takes back a chunk whose bytes were not yet freed, without a new read. Callers have checked that
// it is not in Resident, since Add does not look for duplicates.
void GeometryTrackStreamState::MakeResident(int32_t ChunkIndex) {
  ToRelease.RemoveAll(ChunkIndex);
  Resident.Add(ChunkIndex);
}

void GeometryTrackStreamState::Update() {
  std::lock_guard<CriticalSection> Guard(StateLock);
  for (int32_t ChunkIndex : Requested) {
    if (Resident.Contains(ChunkIndex) || Pending.Contains(ChunkIndex)) continue;
    if (ToRelease.Contains(ChunkIndex)) {
      MakeResident(ChunkIndex);
      continue;
    }
    if (!Track->Chunks.IsValidIndex(ChunkIndex)) continue;
    FrameChunkRecord& Record = Track->Chunks[ChunkIndex];
    GeometryChunkEntry& Entry = Chunks.FindOrAdd(ChunkIndex);
    if (Record.BulkData.IsInMemory()) {
      const uint8_t* Bytes = Record.BulkData.LockReadOnly();
      const int32_t Size = OfferedChunkBytes(Record);
      FreeEntryData(Entry);
      // A private copy lets this entry be freed like one filled by a read. An empty chunk still
      // gets one byte, because GetChunk takes null Data to mean that nothing is loaded.
      Entry.Data = static_cast<uint8_t*>(AllocateMemory(size_t(Size > 0 ? Size : 1), 0));
      if (Size > 0) std::memcpy(Entry.Data, Bytes, size_t(Size));
      Entry.Size = Size;
      Record.BulkData.Unlock();
      Resident.Add(ChunkIndex);
      continue;
    }
    FreeEntryData(Entry);
    Entry.Size = OfferedChunkBytes(Record);
    // Counted before the read starts, since its completion may run on another thread before
    // ReadAsync returns. Such an early completion just waits in the queue: the state lock held
    // here keeps it from being drained before Entry.Request is set.
    ReadsInFlight.fetch_add(1, std::memory_order_acq_rel);
    BulkDataReadRequest* Read =
        Record.BulkData.ReadAsync(BulkDataStreamingPriority, &OnReadComplete, this, ChunkIndex);
    if (!Read) {
      // The rest waits for the next tick.
      ReadsInFlight.fetch_sub(1, std::memory_order_acq_rel);
      return;
    }
    Entry.Request = Read;
    Pending.Add(ChunkIndex);
  }
  ProcessCompleted();
  // Walks backwards so that RemoveAt does not skip an element. A read that finished after its
  // chunk fell out of the window passes through here too, and can be freed in the same call.
  for (int32_t i = Resident.GetCount() - 1; i >= 0; --i) {
    const int32_t ChunkIndex = Resident[i];
    if (Requested.Contains(ChunkIndex)) continue;
    ToRelease.AddUnique(ChunkIndex);
    Resident.RemoveAt(i);
  }
  for (int32_t i = ToRelease.GetCount() - 1; i >= 0; --i) {
    GeometryChunkEntry* Entry = Chunks.Find(ToRelease[i]);
    // A chunk still held by a decoder stays in the list and is tried again on the next Update.
    if (!Entry || Entry->Users != 0) continue;
    FreeEntryData(*Entry);
    ToRelease.RemoveAt(i);
  }
}

// The caller holds the state lock and has removed the chunk from the other lists. On failure the
// entry stays empty and unlisted, so a later request can try again.
void GeometryTrackStreamState::ReadNow(int32_t ChunkIndex) {
  if (!Track->Chunks.IsValidIndex(ChunkIndex)) return;
  FrameChunkRecord& Record = Track->Chunks[ChunkIndex];
  GeometryChunkEntry& Entry = Chunks.FindOrAdd(ChunkIndex);
  // A read still in flight finds no request in the entry: the completion
  // queue only destroys it.
  Entry.Request = nullptr;
  if (Entry.Data) FreeMemory(Entry.Data);
  Entry.Users = 0;
  // The read copies the whole bulk data, whatever size the stored record
  // claims: the block holds all of it.
  const int64_t Stored = Record.BulkData.GetSize();
  Entry.Size = OfferedChunkBytes(Record);
  Entry.Data = static_cast<uint8_t*>(AllocateMemory(size_t(Stored > 0 ? Stored : 1), 0));
  if (!Record.BulkData.ReadBlocking(Entry.Data)) {
    FreeMemory(Entry.Data);
    Entry.Data = nullptr;
    Entry.Size = 0;
    return;
  }
  Resident.Add(ChunkIndex);
}

void GeometryTrackStreamState::RequestNow(const GeometrySequenceComponent& Component) {
  std::lock_guard<CriticalSection> Guard(StateLock);
  const float Base = Component.GetEffectivePlaybackTime();
  // A negative PlayRate puts End before Base, hence the min and max below.
  const float End = Base + Component.PlayRate * GeometrySequenceRequestAheadSeconds.GetForCurrentThread();
  DynArray<int32_t> Selected;
  GeometryStreamingManager::SelectChunks(*Track, std::min(Base, End), std::max(Base, End), Component.IsLooping != 0,
                                         Selected);
  // Added to Requested as well, so that an Update before the next collection does not release
  // these chunks at once.
  for (int32_t ChunkIndex : Selected) Requested.AddUnique(ChunkIndex);
  for (int32_t ChunkIndex : Selected) {
    // Drained for every chunk, because an asynchronous read that finished in the meantime saves a
    // blocking one.
    ProcessCompleted();
    if (Resident.Contains(ChunkIndex)) continue;
    if (ToRelease.Contains(ChunkIndex)) {
      MakeResident(ChunkIndex);
      continue;
    }
    Pending.RemoveAll(ChunkIndex);
    ReadNow(ChunkIndex);
  }
}

// Holds the state lock for the whole wait, so GetChunk on this track blocks meanwhile. The reads
// can still finish, as their completion callback takes no lock.
bool GeometryStreamingManager::WaitForTrack(GeometryTrackStreamState& State, float TimeoutSeconds) {
  std::lock_guard<CriticalSection> Guard(State.StateLock);
  const double Start = NowSeconds();
  DynArray<int32_t> Waiting;
  for (const auto& Pair : State.Chunks)
    if (Pair.Value.Request) Waiting.Add(Pair.Key);
  for (int32_t ChunkIndex : Waiting) {
    GeometryChunkEntry* Entry = State.Chunks.Find(ChunkIndex);
    // Draining after one wait can settle several reads, so each entry is looked up again before it
    // is waited for.
    if (!Entry || !Entry->Request) continue;
    if (TimeoutSeconds != 0.0f) {
      // All reads share one budget: with 0.5 seconds given and 0.3 already spent, the next wait
      // gets 0.2.
      const double Remaining = Start + double(TimeoutSeconds) - NowSeconds();
      if (Remaining < double(GeometrySequenceConstants::MinWaitSeconds)) return false;
      if (!Entry->Request->WaitCompletion(float(Remaining))) return false;
    } else {
      Entry->Request->WaitCompletion(0.0f);
    }
    State.ProcessCompleted();
  }
  return true;
}

// The returned copy is made before Guard unlocks, so later changes to the list do not reach the
// caller. The three getters below work the same way.
DynArray<int32_t> GeometryTrackStreamState::GetRequested() const {
  std::lock_guard<CriticalSection> Guard(StateLock);
  return Requested;
}
DynArray<int32_t> GeometryTrackStreamState::GetResident() const {
  std::lock_guard<CriticalSection> Guard(StateLock);
  return Resident;
}
DynArray<int32_t> GeometryTrackStreamState::GetPending() const {
  std::lock_guard<CriticalSection> Guard(StateLock);
  return Pending;
}
DynArray<int32_t> GeometryTrackStreamState::GetToRelease() const {
  std::lock_guard<CriticalSection> Guard(StateLock);
  return ToRelease;
}
const GeometryChunkEntry* GeometryTrackStreamState::FindEntry(int32_t ChunkIndex) const {
  std::lock_guard<CriticalSection> Guard(StateLock);
  return Chunks.Find(ChunkIndex);
}

// ---------------------------------------------------------------------------
// The manager

GeometryStreamingManager& GeometryStreamingManager::Get() {
  // A function-local static is initialised once even when several threads make the first call
  // together, so the collection receives a single manager.
  static GeometryStreamingManager* Manager = [] {
    auto* Made = new GeometryStreamingManager();
    GetStreamingManagerCollection().Add(Made);
    return Made;
  }();
  return *Manager;
}

GeometryStreamingManager::~GeometryStreamingManager() {
  // Runs while the manager's members still exist, which the states need: their final drain may add
  // to LoadedBytes.
  for (auto& Pair : TrackStreamStates) delete Pair.Value;
}

GeometryTrackStreamState* GeometryStreamingManager::FindState(const StreamedGeometryTrack* Track) const {
  std::lock_guard<CriticalSection> Guard(Lock);
  GeometryTrackStreamState* const* Found = TrackStreamStates.Find(Track);
  return Found ? *Found : nullptr;
}

void GeometryStreamingManager::RegisterTrack(StreamedGeometryTrack* Track) {
  if (!Track) return;
  std::lock_guard<CriticalSection> Guard(Lock);
  GetOrCreateTrackState(*Track);
}

GeometryTrackStreamState& GeometryStreamingManager::GetOrCreateTrackState(StreamedGeometryTrack& Track) {
  GeometryTrackStreamState*& State = TrackStreamStates.FindOrAdd(&Track);
  if (!State) State = new GeometryTrackStreamState(*this, Track);
  return *State;
}

void GeometryStreamingManager::RemoveTrack(StreamedGeometryTrack* Track) {
  GeometryTrackStreamState* State = nullptr;
  {
    std::lock_guard<CriticalSection> Guard(Lock);
    GeometryTrackStreamState** Found = TrackStreamStates.Find(Track);
    if (!Found) return;
    State = *Found;
    TrackStreamStates.Remove(Track);
  }
  // Deleted outside Lock because the destructor flushes render commands and waits for reads.
  // Render work calling GetChunk needs Lock to find its state, and would deadlock if it were held
  // here.
  delete State;
}

// The pointers are valid only as long as no RemoveTrack deletes a state, so callers must not
// overlap with one.
DynArray<GeometryTrackStreamState*> GeometryStreamingManager::SnapshotStates() const {
  DynArray<GeometryTrackStreamState*> States;
  std::lock_guard<CriticalSection> Guard(Lock);
  for (const auto& Pair : TrackStreamStates) States.Add(Pair.Value);
  return States;
}

bool GeometryStreamingManager::IsTrackRegistered(const StreamedGeometryTrack* Track) const {
  return FindState(Track) != nullptr;
}

// A component added twice is listed twice. Tick then selects its chunks twice, which AddUnique
// makes harmless.
void GeometryStreamingManager::AddComponent(GeometrySequenceComponent* Component) { Components.Add(Component); }

void GeometryStreamingManager::RemoveComponent(GeometrySequenceComponent* Component) {
  Components.RemoveAll(Component);
}

bool GeometryStreamingManager::HasComponent(const GeometrySequenceComponent* Component) const {
  return Components.Contains(const_cast<GeometrySequenceComponent*>(Component));
}

void GeometryStreamingManager::UpdateComponent(GeometrySequenceComponent* Component) {
  if (!Component) return;
  if (!IsMainThreadCurrent()) {
    // The component may be destroyed before the task runs, so the task holds a weak reference and
    // does nothing if it is gone. The manager is captured as a plain pointer and must outlive the
    // task.
    WeakObjectReference Weak(Component);
    LaunchTaskOnThread(TaskThreadMain, TaskCallable([this, Weak] {
                         auto* Live = CastObject<GeometrySequenceComponent>(Weak.Get());
                         if (Live) UpdateComponent(Live);
                       }));
    return;
  }
  GeometrySequence* Sequence = Component->Sequence;
  if (!Sequence) return;
  for (GeometryTrack* Track : Sequence->Tracks) {
    auto* Streamed = CastObject<StreamedGeometryTrack>(Track);
    if (!Streamed) continue;
    if (GeometryTrackStreamState* State = FindState(Streamed)) State->RequestNow(*Component);
  }
}

// Each non-null answer must be paired with one ReleaseChunk, while a null one takes no user and
// leaves Size untouched. A chunk waiting in ToRelease answers null although its bytes may still be
// there; decoders that already hold it can go on reading.
const uint8_t* GeometryStreamingManager::GetChunk(const StreamedGeometryTrack* Track, int32_t ChunkIndex,
                                                  int32_t* Size) {
  GeometryTrackStreamState* State = FindState(Track);
  if (!State) return nullptr;
  std::lock_guard<CriticalSection> Guard(State->StateLock);
  State->ProcessCompleted();
  if (!State->Resident.Contains(ChunkIndex)) return nullptr;
  GeometryChunkEntry* Entry = State->Chunks.Find(ChunkIndex);
  if (!Entry || !Entry->Data) return nullptr;
  if (Size) *Size = Entry->Size;
  ++Entry->Users;
  return Entry->Data;
}

void GeometryStreamingManager::ReleaseChunk(const StreamedGeometryTrack* Track, int32_t ChunkIndex) {
  GeometryTrackStreamState* State = FindState(Track);
  if (!State) return;
  std::lock_guard<CriticalSection> Guard(State->StateLock);
  GeometryChunkEntry* Entry = State->Chunks.Find(ChunkIndex);
  // Only the count changes; the bytes stay until an Update finds the chunk unrequested and without
  // users.
  if (Entry && Entry->Users > 0) --Entry->Users;
}

bool GeometryStreamingManager::HasPendingReads(const StreamedGeometryTrack* Track) const {
  GeometryTrackStreamState* State = FindState(Track);
  if (!State) return false;
  std::lock_guard<CriticalSection> Guard(State->StateLock);
  // Nothing is drained here, so a read that has finished but is still queued counts as pending.
  return !State->Pending.IsEmpty();
}

// Expects T0 <= T1. A looping window that crosses the end is appended as two parts, so a chunk
// touching both can appear twice in Out; callers merge with AddUnique or skip what is already
// resident.
void GeometryStreamingManager::SelectChunks(const StreamedGeometryTrack& Track, float T0, float T1, bool Loop,
                                            DynArray<int32_t>& Out) {
  const DynArray<FrameInfoRecord>& Infos = Track.FrameInfos;
  if (!Infos.IsEmpty()) T1 = std::max(T1, Infos[0].Time);
  if (Loop) {
    const float Duration = Track.Duration;
    // A window as long as the whole track needs every chunk. This also catches a Duration of 0
    // before the division below.
    if (Duration <= T1 - T0) {
      for (int32_t ChunkIndex = 0; ChunkIndex < Track.Chunks.GetCount(); ++ChunkIndex) Out.Add(ChunkIndex);
      return;
    }
    // Rounding down also wraps negative times: with Duration 4, -0.5 becomes 3.5. A window from
    // 3.5 to 4.5 becomes 3.5 and 0.5, and is split into 3.5 to 4 and 0 to 0.5. The parts are
    // selected with Loop off, since wrapping would turn the end time 4 into 0.
    T0 -= std::floor(1.0f / Duration * T0) * Duration;
    T1 -= std::floor(1.0f / Duration * T1) * Duration;
    if (T0 > T1) {
      SelectChunks(Track, T0, Duration, false, Out);
      SelectChunks(Track, 0.0f, T1, false, Out);
      return;
    }
  }
  const uint32_t A = uint32_t(Track.FindFrameIndex(T0, false));
  const uint32_t B = uint32_t(Track.FindFrameIndex(T1, false));
  for (int32_t ChunkIndex = 0; ChunkIndex < Track.Chunks.GetCount(); ++ChunkIndex) {
    const FrameChunkRecord& Record = Track.Chunks[ChunkIndex];
    // Both ends are inclusive: a chunk of frames 10 to 19 is taken for A = 19, B = 25, but not for
    // A = 20.
    if (Record.ChunkFirstFrame <= B && A <= Record.ChunkLastFrame) Out.Add(ChunkIndex);
  }
}

void GeometryStreamingManager::Tick() {
  const DynArray<GeometryTrackStreamState*> States = SnapshotStates();
  // All lists are emptied before any is filled, because components can share a track and clearing
  // later would drop another component's requests.
  for (GeometryTrackStreamState* State : States) {
    std::lock_guard<CriticalSection> Guard(State->StateLock);
    State->Requested.Empty();
  }
  const float Behind = GeometrySequenceStreamBehindSeconds.GetForCurrentThread();
  const float Ahead = GeometrySequenceStreamAheadSeconds.GetForCurrentThread();
  for (GeometrySequenceComponent* Component : Components) {
    GeometrySequence* Sequence = Component->Sequence;
    if (!Sequence) continue;
    const float Base = Component->GetEffectivePlaybackTime();
    const float Direction = Component->PlayRate;
    const float Low = Base - Direction * Behind;
    // High is counted from Low, not from Base: with Base 10, rate 1, Behind 1 and Ahead 3 the
    // window is 9 to 12. At rate -1 Low is 11 and High is 8, so the two are sorted before use.
    const float High = Low + Direction * Ahead;
    for (GeometryTrack* Track : Sequence->Tracks) {
      auto* Streamed = CastObject<StreamedGeometryTrack>(Track);
      if (!Streamed) continue;
      GeometryTrackStreamState* State = FindState(Streamed);
      if (!State) continue;
      DynArray<int32_t> Selected;
      SelectChunks(*Streamed, std::min(Low, High), std::max(Low, High), Component->IsLooping != 0, Selected);
      std::lock_guard<CriticalSection> Guard(State->StateLock);
      for (int32_t ChunkIndex : Selected) State->Requested.AddUnique(ChunkIndex);
    }
  }
  LastUpdateTime = NowSeconds();
  // Reset before the updates, so the total covers what has been drained since this tick began.
  LoadedBytes.exchange(0);
  for (GeometryTrackStreamState* State : States) State->Update();
}

void GeometryStreamingManager::TickStreaming(float) { Tick(); }

// The result is the reverse of WaitForTrack's: true means that time ran out or a wait failed,
// false that every track was waited for.
bool GeometryStreamingManager::BlockUntilLoaded(float TimeoutSeconds) {
  const double Start = NowSeconds();
  const DynArray<GeometryTrackStreamState*> States = SnapshotStates();
  for (GeometryTrackStreamState* State : States) {
    float Remaining = 0.0f;
    if (TimeoutSeconds != 0.0f) {
      Remaining = float(Start + double(TimeoutSeconds) - NowSeconds());
      // Checked before the call, because WaitForTrack takes 0 as no limit and a used-up budget
      // must not turn into an endless wait.
      if (Remaining < GeometrySequenceConstants::MinWaitSeconds) return true;
    }
    if (!WaitForTrack(*State, Remaining)) return true;
  }
  return false;
}
