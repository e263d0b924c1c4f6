#pragma once
// Chunk streaming of streamed geometry tracks: the GeometryStreamingManager
// keeps the chunks that playing components will need soon in memory and
// frees the others.
//
// Every tick it collects, for every registered component, the chunks that
// cover a window around the component's playback time (from
// GeometrySequenceStreamBehindSeconds behind to
// GeometrySequenceStreamAheadSeconds ahead, in the playback direction),
// starts asynchronous reads (priority 2) of the missing ones, moves finished
// reads into the resident set, and frees chunks that are no longer requested
// once no decoder holds them. A component that starts playing or jumps asks
// for the chunks of GeometrySequenceRequestAheadSeconds at once
// (UpdateComponent); those are read blocking.
//
// A chunk index moves: not held -> Pending (read in flight) -> Resident
// -> ToRelease (not requested) -> freed once its Users are 0, or back to
// Resident when it is requested again; an immediate request goes straight
// to Resident.
//
// Decoders fetch resident bytes with GetChunk (Users + 1) and hand them back
// with ReleaseChunk (Users - 1, never below 0; an unknown track or index
// does nothing). A pending chunk answers null.
//
// Threads: the manager's lists are changed on the main thread; GetChunk and
// ReleaseChunk may be called from any thread (each track's state lock
// guards its lists and chunk map). Read completions arrive on the bulk-data
// reader thread and only append to a lock-free queue, which is drained on
// the main thread or where render work may run.
#include <atomic>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "host/io/bulk_data.h"
#include "host/world/streaming_managers.h"
#include "platform/critical_section.h"

class GeometrySequenceComponent;
class GeometryStreamingManager;
class StreamedGeometryTrack;

struct GeometryChunkEntry {
  uint8_t* Data = nullptr;
  int32_t Size = 0;
  int32_t Users = 0;
  BulkDataReadRequest* Request = nullptr;
};

class GeometryTrackStreamState {
 public:
  GeometryTrackStreamState(GeometryStreamingManager& Manager, StreamedGeometryTrack& Track);
  // Waits for every read in flight, then frees the chunks and the queue.
  ~GeometryTrackStreamState();
  GeometryTrackStreamState(const GeometryTrackStreamState&) = delete;
  GeometryTrackStreamState& operator=(const GeometryTrackStreamState&) = delete;

  // Starts the reads of Requested, drains completions and moves chunks
  // between the lists (see the header comment); under the state lock.
  void Update();
  // Immediate requests of Component's current window.
  void RequestNow(const GeometrySequenceComponent& Component);


  StreamedGeometryTrack* GetTrack() const { return Track; }
  // Copies of the lists (tests).
  DynArray<int32_t> GetRequested() const;
  DynArray<int32_t> GetResident() const;
  DynArray<int32_t> GetPending() const;
  DynArray<int32_t> GetToRelease() const;
  const GeometryChunkEntry* FindEntry(int32_t ChunkIndex) const;

 private:
  friend class GeometryStreamingManager;
  struct CompletedRead {
    std::atomic<CompletedRead*> Next{nullptr};
    BulkDataReadRequest* Read = nullptr;
    int32_t ChunkIndex = -1;
  };
  static void OnReadComplete(void* Context, int32_t ChunkIndex, BulkDataReadRequest* Read);
  // Drains the completion queue (the caller holds the lock); does nothing
  // on threads that may not touch the lists.
  void ProcessCompleted();
  void MakeResident(int32_t ChunkIndex);
  void ReadNow(int32_t ChunkIndex);
  void FreeEntryData(GeometryChunkEntry& Entry);

  GeometryStreamingManager* Manager;
  StreamedGeometryTrack* Track;
  DynArray<int32_t> Requested;
  DynArray<int32_t> Resident;
  HashMap<int32_t, GeometryChunkEntry> Chunks;
  DynArray<int32_t> Pending;
  DynArray<int32_t> ToRelease;
  CompletedRead* Head;
  std::atomic<CompletedRead*> Tail;
  // Reads whose completion has not yet run (including those an immediate
  // read superseded): the state waits for them before it goes.
  std::atomic<int32_t> ReadsInFlight{0};
  mutable CriticalSection StateLock{4000};
};

class GeometryStreamingManager final : public StreamingManager {
 public:
  // The process's manager, made on first use and added to the host's
  // streaming-manager collection.
  static GeometryStreamingManager& Get();
  GeometryStreamingManager() = default;
  ~GeometryStreamingManager() override;

  // The track's stream state, made when the track has none yet.
  void RegisterTrack(StreamedGeometryTrack* Track);
  void RemoveTrack(StreamedGeometryTrack* Track);
  bool IsTrackRegistered(const StreamedGeometryTrack* Track) const;

  void AddComponent(GeometrySequenceComponent* Component);
  // Removes every occurrence, keeping the order of the rest.
  void RemoveComponent(GeometrySequenceComponent* Component);
  bool HasComponent(const GeometrySequenceComponent* Component) const;
  // Immediate requests for Component's current window (forwarded to the
  // main thread when called elsewhere).
  void UpdateComponent(GeometrySequenceComponent* Component);

  // The resident bytes of chunk ChunkIndex of Track (Size set when given),
  // or null.
  const uint8_t* GetChunk(const StreamedGeometryTrack* Track, int32_t ChunkIndex, int32_t* Size);
  void ReleaseChunk(const StreamedGeometryTrack* Track, int32_t ChunkIndex);
  bool HasPendingReads(const StreamedGeometryTrack* Track) const;

  void Tick();
  void TickStreaming(float DeltaSeconds) override;
  bool BlockUntilLoaded(float TimeoutSeconds) override;

  // The chunks covering [T0, T1] of Track, in chunk order, appended to Out.
  static void SelectChunks(const StreamedGeometryTrack& Track, float T0, float T1, bool Loop,
                           DynArray<int32_t>& Out);

  GeometryTrackStreamState* FindState(const StreamedGeometryTrack* Track) const;
  // Waits for the reads in flight of State (TimeoutSeconds 0: without a
  // limit); false when the time ran out or a wait failed.
  static bool WaitForTrack(GeometryTrackStreamState& State, float TimeoutSeconds);
  int32_t GetLoadedBytes() const { return LoadedBytes.load(); }
  double GetLastUpdateTime() const { return LastUpdateTime; }
  const DynArray<GeometrySequenceComponent*>& GetComponents() const { return Components; }

 private:
  friend class GeometryTrackStreamState;
  // The track states as they are now, taken under Lock, to be worked on
  // without it.
  DynArray<GeometryTrackStreamState*> SnapshotStates() const;
  // Under Lock.
  GeometryTrackStreamState& GetOrCreateTrackState(StreamedGeometryTrack& Track);
  std::atomic<int32_t> LoadedBytes{0};
  HashMap<const StreamedGeometryTrack*, GeometryTrackStreamState*> TrackStreamStates;
  DynArray<GeometrySequenceComponent*> Components;
  mutable CriticalSection Lock{4000};
  double LastUpdateTime = 0.0;
};
