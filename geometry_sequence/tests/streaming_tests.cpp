/*
 * Checks how the streaming manager chooses, loads, hands out and frees the chunks of a five-frame
 * track. A test sets the component's time and calls Tick for the wide window or UpdateComponent
 * for the short immediate one, then reads the track's state lists: pending, resident and
 * to-release. Chunks held inline are resident after one Tick, while those in a file pass through
 * reads that BulkDataTesting can delay, refuse or fail. The manager is one shared instance, so the
 * fixture registers its component and tracks before each test and removes them afterwards.
 */
#include "geometry_sequence/geometry_streaming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "geometry_sequence/geometry_sequence_component.h"
#include "geometry_sequence/tests/sequence_test_support.h"
#include "host/world/streaming_managers.h"

namespace {

// Five frames a second apart; the streaming windows use the settings'
// defaults: 0.5 s behind, 2 s from there, 0.25 s of immediate requests.
class StreamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BulkDataTesting::Reset();
    Package = ConstructObject(GetModuleRootClass(), nullptr, nullptr);
    Sequence = ConstructObject<GeometrySequence>(Package);
    Track = MakeStreamedTrack(Package, {0.0f, 1.0f, 2.0f, 3.0f, 4.0f});
    Sequence->Tracks.Add(Track);
    Component = ConstructObject<GeometrySequenceComponent>(Package);
    Component->Sequence = Sequence;
    Component->IsLooping = 0;
    Manager().AddComponent(Component);
  }
  // Clears injected delays and failures first, then waits for reads still running, so that none is
  // in flight when the component and tracks leave the manager.
  void TearDown() override {
    BulkDataTesting::Reset();
    BulkDataTesting::WaitUntilIdle();
    Manager().RemoveComponent(Component);
    // FileTrack is null unless UseFileTrack ran. If it did, Track has already been removed once
    // and is removed again here.
    for (StreamedGeometryTrack* Made : {Track, FileTrack})
      if (Made) Manager().RemoveTrack(Made);
  }
  static GeometryStreamingManager& Manager() { return GeometryStreamingManager::Get(); }
  // Dereferences the result of FindState, so the track must already be registered. Track is from
  // SetUp on; the tests ask for FileTrack only after a Tick or UpdateComponent.
  GeometryTrackStreamState& State(StreamedGeometryTrack* Of) { return *Manager().FindState(Of); }
  // Puts the track's chunks in a file and plays that copy instead.
  void UseFileTrack() {
    // Track leaves the manager but stays alive, because tests compare the bytes read from the file
    // with its inline chunks.
    FileTrack = ReloadFromFile(*Track, Package, File);
    Manager().RemoveTrack(Track);
    Sequence->Tracks[0] = FileTrack;
  }

  ReflectedObject* Package = nullptr;
  GeometrySequence* Sequence = nullptr;
  StreamedGeometryTrack* Track = nullptr;
  StreamedGeometryTrack* FileTrack = nullptr;
  GeometrySequenceComponent* Component = nullptr;
  // Destroyed with the fixture, after TearDown, so the file outlasts the reads TearDown waits for.
  ScratchFile File{"chunks"};
};

DynArray<int32_t> Select(const StreamedGeometryTrack& Track, float T0, float T1, bool Loop) {
  DynArray<int32_t> Out;
  GeometryStreamingManager::SelectChunks(Track, T0, T1, Loop, Out);
  return Out;
}

}  // namespace

TEST_F(StreamingTest, WindowsSelectTheChunksOfTheirFrames) {
  Track->Duration = 4.0f;
  // The frame showing at the window's start counts although it began earlier: at 1.2 that is frame
  // 1.
  EXPECT_EQ(Select(*Track, 1.2f, 2.5f, false), (DynArray<int32_t>{1, 2}));
  // Without looping, a window wholly before the track still yields the first chunk.
  EXPECT_EQ(Select(*Track, -3.0f, -2.0f, false), (DynArray<int32_t>{0}));
  EXPECT_EQ(Select(*Track, 3.5f, 9.0f, false), (DynArray<int32_t>{3, 4}));
  // Looping: a window longer than the track takes every chunk, one across
  // the end takes the end and the start.
  EXPECT_EQ(Select(*Track, 1.0f, 6.0f, true), (DynArray<int32_t>{0, 1, 2, 3, 4}));
  // 4.5 wraps to 0.5 in a track of 4 s, so the selection runs 3, 4 and then 0, in playing order
  // rather than sorted.
  EXPECT_EQ(Select(*Track, 3.5f, 4.5f, true), (DynArray<int32_t>{3, 4, 0}));
  // Both ends lie past the duration and wrap together, to 1.2 and 1.8, inside frame 1.
  EXPECT_EQ(Select(*Track, 5.2f, 5.8f, true), (DynArray<int32_t>{1}));
  // Chunks covering several frames are taken when they overlap.
  Track->Chunks[0].ChunkLastFrame = 2;
  // Chunk 0 now spans frames 0 to 2 and so overlaps frame 2. Chunk 1 still covers frame 1 alone
  // and stays out.
  EXPECT_EQ(Select(*Track, 2.2f, 2.4f, false), (DynArray<int32_t>{0, 2}));
}

TEST_F(StreamingTest, TickKeepsTheWindowResidentAndFreesTheRest) {
  Component->CurrentTime = 2.0f;  // window [1.5, 3.5]: frames 1 to 3
  Manager().Tick();
  EXPECT_EQ(State(Track).GetResident(), (DynArray<int32_t>{1, 2, 3}));
  int32_t Size = 0;
  const uint8_t* Bytes = Manager().GetChunk(Track, 2, &Size);
  ASSERT_NE(Bytes, nullptr);
  EXPECT_EQ(Size, Track->Chunks[2].ChunkByteSize);
  EXPECT_EQ(0, std::memcmp(Bytes, Track->Chunks[2].BulkData.LockReadOnly(), size_t(Size)));
  // Each successful GetChunk adds a user. Without this release chunk 2 could not be freed by the
  // next Tick.
  Manager().ReleaseChunk(Track, 2);

  Component->CurrentTime = 0.0f;  // window [-0.5, 1.5]: frames 0 and 1
  Manager().Tick();
  // Chunk 1 was in both windows and keeps its place; chunk 0 is appended behind it, hence the
  // order.
  EXPECT_EQ(State(Track).GetResident(), (DynArray<int32_t>{1, 0}));
  EXPECT_TRUE(State(Track).GetToRelease().IsEmpty());
  // Freeing drops the data but keeps the entry, so FindEntry still finds it.
  EXPECT_EQ(State(Track).FindEntry(3)->Data, nullptr);
  EXPECT_EQ(Manager().GetChunk(Track, 3, nullptr), nullptr);
}

TEST_F(StreamingTest, ChunksInUseWaitForTheirUsers) {
  Component->CurrentTime = 2.0f;
  Manager().Tick();
  ASSERT_NE(Manager().GetChunk(Track, 3, nullptr), nullptr);
  Component->CurrentTime = 0.0f;
  Manager().Tick();
  // Chunk 2 left the window too, but nobody holds it, so only chunk 3 has to wait.
  EXPECT_EQ(State(Track).GetToRelease(), (DynArray<int32_t>{3}));
  EXPECT_NE(State(Track).FindEntry(3)->Data, nullptr);
  Manager().ReleaseChunk(Track, 3);
  Manager().ReleaseChunk(Track, 3);  // never below 0
  EXPECT_EQ(State(Track).FindEntry(3)->Users, 0);
  Manager().Tick();
  EXPECT_TRUE(State(Track).GetToRelease().IsEmpty());
  EXPECT_EQ(State(Track).FindEntry(3)->Data, nullptr);
  // Unknown tracks and indices change nothing.
  Manager().ReleaseChunk(Track, 77);
  Manager().ReleaseChunk(nullptr, 1);
  EXPECT_EQ(Manager().GetChunk(nullptr, 1, nullptr), nullptr);
  EXPECT_FALSE(Manager().HasPendingReads(nullptr));
}

TEST_F(StreamingTest, FileChunksArriveThroughAsynchronousReads) {
  UseFileTrack();
  // The delay keeps the reads in flight long enough for the pending checks below.
  BulkDataTesting::SetReadDelaySeconds(0.05f);
  Component->CurrentTime = 2.0f;
  Manager().Tick();
  EXPECT_EQ(State(FileTrack).GetPending(), (DynArray<int32_t>{1, 2, 3}));
  EXPECT_TRUE(Manager().HasPendingReads(FileTrack));
  EXPECT_EQ(Manager().GetChunk(FileTrack, 2, nullptr), nullptr);  // only pending
  // A limit of 0 still waits the reads out here: right after it nothing is pending and all three
  // chunks are resident.
  EXPECT_FALSE(Manager().BlockUntilLoaded(0.0f));
  EXPECT_FALSE(Manager().HasPendingReads(FileTrack));
  EXPECT_EQ(State(FileTrack).GetResident(), (DynArray<int32_t>{1, 2, 3}));
  const int32_t Expected = FileTrack->Chunks[1].ChunkByteSize + FileTrack->Chunks[2].ChunkByteSize +
                           FileTrack->Chunks[3].ChunkByteSize;
  EXPECT_EQ(Manager().GetLoadedBytes(), Expected);
  int32_t Size = 0;
  const uint8_t* Bytes = Manager().GetChunk(FileTrack, 1, &Size);
  ASSERT_NE(Bytes, nullptr);
  EXPECT_EQ(0, std::memcmp(Bytes, Track->Chunks[1].BulkData.LockReadOnly(), size_t(Size)));
  Manager().ReleaseChunk(FileTrack, 1);
  EXPECT_EQ(BulkDataTesting::GetAsyncReadsStarted(), 3);

  // Dropped and asked for again before it was freed: resident again
  // without a read.
  ASSERT_NE(Manager().GetChunk(FileTrack, 3, nullptr), nullptr);
  Component->CurrentTime = 0.0f;
  Manager().Tick();
  EXPECT_EQ(State(FileTrack).GetToRelease(), (DynArray<int32_t>{3}));
  Component->CurrentTime = 2.0f;
  Manager().Tick();
  EXPECT_TRUE(State(FileTrack).GetToRelease().IsEmpty());
  EXPECT_TRUE(State(FileTrack).GetResident().Contains(3));
  // Reads for chunk 0 and for chunk 2, which was freed; none for chunk 3.
  EXPECT_EQ(BulkDataTesting::GetAsyncReadsStarted(), 5);
  Manager().ReleaseChunk(FileTrack, 3);
}

TEST_F(StreamingTest, ReadsThatCannotStartWaitForTheNextTick) {
  UseFileTrack();
  Component->CurrentTime = 2.0f;
  // A refusal ends the starts of that Tick. Three chunks are wanted, so if a Tick carried on, the
  // first would use up both refusals and start the third read.
  BulkDataTesting::RefuseNextReadStarts(2);
  Manager().Tick();
  EXPECT_TRUE(State(FileTrack).GetPending().IsEmpty());
  EXPECT_EQ(BulkDataTesting::GetAsyncReadsStarted(), 0);
  Manager().Tick();  // the second refusal: still nothing
  EXPECT_TRUE(State(FileTrack).GetPending().IsEmpty());
  Manager().Tick();
  // No delay is set, so a read may already have finished; the two lists are counted together.
  EXPECT_EQ(State(FileTrack).GetPending().GetCount() + State(FileTrack).GetResident().GetCount(), 3);
  Manager().BlockUntilLoaded(0.0f);
  EXPECT_EQ(State(FileTrack).GetResident().GetCount(), 3);
}

TEST_F(StreamingTest, FailedReadsLeavePendingAndAreTriedAgain) {
  UseFileTrack();
  Component->CurrentTime = 0.0f;  // frames 0 and 1
  BulkDataTesting::FailNextReads(1);
  Manager().Tick();
  Manager().BlockUntilLoaded(0.0f);
  EXPECT_TRUE(State(FileTrack).GetPending().IsEmpty());
  // Only counts are checked, as either of the two reads may be the one that fails.
  EXPECT_EQ(State(FileTrack).GetResident().GetCount(), 1);
  Manager().Tick();
  Manager().BlockUntilLoaded(0.0f);
  EXPECT_EQ(State(FileTrack).GetResident().GetCount(), 2);
}

TEST_F(StreamingTest, ImmediateRequestsReadAtOnceAndSupersedeReadsInFlight) {
  UseFileTrack();
  // Keeps the asynchronous read of chunk 2 unfinished until the immediate request overtakes it.
  BulkDataTesting::SetReadDelaySeconds(0.05f);
  Component->CurrentTime = 2.1f;
  Manager().Tick();
  ASSERT_TRUE(State(FileTrack).GetPending().Contains(2));
  // Window [2.1, 2.35]: frame 2 only, read blocking.
  Manager().UpdateComponent(Component);
  EXPECT_FALSE(State(FileTrack).GetPending().Contains(2));
  EXPECT_TRUE(State(FileTrack).GetResident().Contains(2));
  EXPECT_EQ(BulkDataTesting::GetBlockingReads(), 1);
  ASSERT_NE(Manager().GetChunk(FileTrack, 2, nullptr), nullptr);
  Manager().ReleaseChunk(FileTrack, 2);
  // The superseded read finishes later and is only dropped.
  BulkDataTesting::SetReadDelaySeconds(0.0f);
  Manager().BlockUntilLoaded(0.0f);
  BulkDataTesting::WaitUntilIdle();
  Manager().Tick();
  DynArray<int32_t> Resident = State(FileTrack).GetResident();
  EXPECT_EQ(Resident.FindByPredicate([](int32_t Index) { return Index == 2; }), Resident.Find(2));
  // Two reads were made for chunk 2, one blocking and one superseded, yet it must be listed once.
  int32_t Twos = 0;
  for (int32_t Index : Resident) Twos += Index == 2;
  EXPECT_EQ(Twos, 1);
}

TEST_F(StreamingTest, AStoredChunkSizeThatDisagreesWithItsBytesOffersOnlyTheBytesRead) {
  UseFileTrack();
  // The records of a damaged file: chunk 2 claims fewer bytes than it
  // holds, chunk 1 more, chunk 3 a negative count.
  const int32_t Held = int32_t(FileTrack->Chunks[2].BulkData.GetSize());
  FileTrack->Chunks[2].ChunkByteSize = 4;
  FileTrack->Chunks[1].ChunkByteSize = int32_t(FileTrack->Chunks[1].BulkData.GetSize()) * 4;
  FileTrack->Chunks[3].ChunkByteSize = -7;
  Component->CurrentTime = 2.1f;
  Manager().UpdateComponent(Component);  // chunk 2, read blocking
  int32_t Size = 0;
  const uint8_t* Bytes = Manager().GetChunk(FileTrack, 2, &Size);
  ASSERT_NE(Bytes, nullptr);
  EXPECT_EQ(Size, 4);
  // Compares Held bytes, not the 4 offered: the claimed size limits what callers are told, not
  // what was copied.
  EXPECT_EQ(0, std::memcmp(Bytes, Track->Chunks[2].BulkData.LockReadOnly(), size_t(Held)))
      << "the block holds every byte the read copied";
  Manager().ReleaseChunk(FileTrack, 2);
  Component->CurrentTime = 2.0f;
  Manager().Tick();  // chunk 1 among those read through the reader thread
  Manager().BlockUntilLoaded(0.0f);
  Bytes = Manager().GetChunk(FileTrack, 1, &Size);
  ASSERT_NE(Bytes, nullptr);
  // The claim was four times the real size, so the offered size is the smaller of claim and bytes
  // read.
  EXPECT_EQ(Size, int32_t(FileTrack->Chunks[1].BulkData.GetSize())) << "no more than the read brought";
  Manager().ReleaseChunk(FileTrack, 1);
  // The pointer is valid even though the offered size is 0, so this too counts as a use and needs
  // its release.
  ASSERT_NE(Manager().GetChunk(FileTrack, 3, &Size), nullptr);
  EXPECT_EQ(Size, 0) << "never a negative count";
  Manager().ReleaseChunk(FileTrack, 3);
}

TEST_F(StreamingTest, TheManagerJoinsTheHostCollectionOnce) {
  const DynArray<StreamingManager*>& Managers = GetStreamingManagerCollection().GetManagers();
  int32_t Found = 0;
  for (StreamingManager* Each : Managers) Found += Each == &Manager();
  EXPECT_EQ(Found, 1);
  EXPECT_TRUE(Manager().IsTrackRegistered(Track));
  // SetUp already added the component. One removal is enough after this second add, so adds are
  // not counted.
  Manager().AddComponent(Component);
  Manager().RemoveComponent(Component);
  EXPECT_FALSE(Manager().HasComponent(Component));
}

TEST_F(StreamingTest, ConcurrencyDecodersFetchChunksWhileReadsComplete) {
  UseFileTrack();
  BulkDataTesting::SetReadDelaySeconds(0.001f);
  std::atomic<bool> Stop{false};
  std::atomic<int32_t> Fetched{0};
  std::vector<std::thread> Decoders;
  for (int32_t t = 0; t < 3; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    Decoders.emplace_back([&, t] {
      while (!Stop.load()) {
        for (int32_t Chunk = 0; Chunk < 5; ++Chunk) {
          int32_t Size = 0;
          // The offset starts the threads on different chunks: thread 2 visits 2, 3, 4, 0, 1.
          const uint8_t* Bytes = Manager().GetChunk(FileTrack, (Chunk + t) % 5, &Size);
          // A null result took no user, so there is nothing to release.
          if (!Bytes) continue;
          // The bytes stay put while held.
          volatile uint8_t Sum = 0;
          for (int32_t i = 0; i < Size; ++i) Sum = uint8_t(Sum + Bytes[i]);
          Manager().ReleaseChunk(FileTrack, (Chunk + t) % 5);
          Fetched.fetch_add(1);
        }
      }
    });
  }
  for (int32_t Step = 0; Step < 200; ++Step) {
    // Sweeps from 0 to 4.9 s four times in 200 steps, so chunks keep entering and leaving the
    // window while the decoders hold some of them.
    Component->CurrentTime = float(Step % 50) * 0.1f;
    Manager().Tick();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  Manager().BlockUntilLoaded(0.0f);
  Stop.store(true);
  // The user counts below are final only once every decoder has ended.
  for (std::thread& Thread : Decoders) Thread.join();
  EXPECT_GT(Fetched.load(), 0);
  Manager().Tick();
  for (int32_t Chunk = 0; Chunk < 5; ++Chunk) {
    const GeometryChunkEntry* Entry = State(FileTrack).FindEntry(Chunk);
    if (Entry) {
      // Zero shows that each fetch was matched by one release across all threads.
      EXPECT_EQ(Entry->Users, 0) << Chunk;
    }
  }
}
