/*
 * Checks the shared reference count of ComObject, the framework's start count and library table,
 * and whole playback sessions. The session tests use a fixture that starts the framework,
 * registers a six-sample source and creates a session reporting to an event log. Sinks and log
 * record under their own locks on the framework thread and notify, while the test thread waits for
 * a number of samples or events. Objects made with new start with one reference, which the test
 * releases by hand.
 */
#include "platform/media/media_framework.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dynamic_libraries.h"

namespace {

// The two interfaces borrow existing ids. They must differ from each other, because QueryInterface
// chooses by id.
class FirstFace : public PlatformUnknown {
 public:
  static constexpr PlatformInterfaceId Id = PlatformInterfaceId::SinkEvents;
  virtual int32_t First() = 0;

 protected:
  ~FirstFace() = default;
};
class SecondFace : public PlatformUnknown {
 public:
  static constexpr PlatformInterfaceId Id = PlatformInterfaceId::SinkAttributes;
  virtual int32_t Second() = 0;

 protected:
  ~SecondFace() = default;
};

class TwoFaced final : public ComObject<FirstFace, SecondFace> {
 public:
  explicit TwoFaced(bool& Deleted) : Deleted(Deleted) {}
  ~TwoFaced() override { Deleted = true; }
  int32_t First() override { return 1; }
  int32_t Second() override { return 2; }
  // Refers to a flag outside the object, so it can be read after the object is gone.
  bool& Deleted;
};

// Every interface adds and releases on the one count and returns the new
// value; the last release deletes the object.
TEST(ComObject, OneCountThroughEveryInterface) {
  bool Deleted = false;
  auto* Object = new TwoFaced(Deleted);
  FirstFace* A = Object;
  EXPECT_EQ(A->AddRef(), 2);
  void* Found = nullptr;
  // The count goes from 1 at creation to 2 by AddRef and 3 by this query.
  ASSERT_EQ(A->QueryInterface(SecondFace::Id, &Found), PlatformOk);
  auto* B = static_cast<SecondFace*>(Found);
  EXPECT_EQ(B->Second(), 2);
  EXPECT_EQ(Object->GetReferenceCount(), 3);
  EXPECT_EQ(B->AddRef(), 4);
  // A failed query clears Found and adds no reference, so the next Release goes from 4 to 3.
  EXPECT_EQ(A->QueryInterface(PlatformInterfaceId::AudioClient, &Found), PlatformNoInterface);
  EXPECT_EQ(Found, nullptr);
  EXPECT_EQ(B->Release(), 3);
  EXPECT_EQ(B->Release(), 2);
  EXPECT_EQ(A->Release(), 1);
  EXPECT_FALSE(Deleted);
  // The last reference is given back through the second interface, yet the whole object is
  // deleted, because Release is implemented once in ComObject.
  EXPECT_EQ(B->Release(), 0);
  EXPECT_TRUE(Deleted);
}

TEST(MediaFramework, StartupIsCountedAndScriptable) {
  // The counter covers the whole process, so the test compares against its value at the start.
  const int32_t Calls = GetMediaFrameworkStartupCalls();
  MediaPlaybackControl* Session = nullptr;
  // Needs a start count of zero, so other tests must balance their startups.
  EXPECT_EQ(CreateMediaPlaybackControl(nullptr, &Session), MediaErrorNotStarted);
  EXPECT_EQ(MFStartup(0x10070, 0), PlatformInvalidArgument);
  SetMediaFrameworkStartupResult(PlatformFail);
  EXPECT_EQ(MFStartup(MediaFrameworkVersion, 0), PlatformFail);
  EXPECT_FALSE(IsMediaFrameworkStarted());
  // Without this, the startups of later tests would fail too.
  SetMediaFrameworkStartupResult(PlatformOk);
  EXPECT_EQ(MFStartup(MediaFrameworkVersion, 0), PlatformOk);
  EXPECT_TRUE(IsMediaFrameworkStarted());
  // The wrong version, the scripted failure and the success each count as a call.
  EXPECT_EQ(GetMediaFrameworkStartupCalls(), Calls + 3);
  EXPECT_EQ(MFShutdown(), PlatformOk);
  EXPECT_EQ(MFShutdown(), MediaErrorNotStarted);
  EXPECT_FALSE(IsMediaFrameworkStarted());
}

TEST(MediaFramework, LibrariesAreFoundByNameAndCanGoMissing) {
  DynamicLibrary* First = LoadDynamicLibrary(MediaFrameworkLibraryNames[0]);
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(GetDynamicLibraryEntry(First, "MFStartup"), reinterpret_cast<void*>(&MFStartup));
  FreeDynamicLibrary(First);
  ASSERT_TRUE(UnregisterDynamicLibrary(MediaFrameworkLibraryNames[2]));
  EXPECT_EQ(LoadDynamicLibrary(MediaFrameworkLibraryNames[2]), nullptr);
  // Registers all four names again, which also restores the table for later tests.
  RegisterMediaFrameworkLibraries();
  DynamicLibrary* Third = LoadDynamicLibrary(MediaFrameworkLibraryNames[2]);
  EXPECT_NE(Third, nullptr);
  FreeDynamicLibrary(Third);
}

// A sink that keeps what it is handed, full after Room samples until the
// test makes room.
class RecordingStream final : public ComObject<MediaStreamSinkInterface> {
 public:
  HResult ProcessSample(const MediaFrameworkSample& Sample) override {
    std::lock_guard Guard(Lock);
    // With Room at 2, two samples are taken and the third is refused until Room grows.
    if (int32_t(Taken.size()) >= Room) return PlatformFalse;
    Taken.push_back(Sample.Time);
    Changed.notify_all();
    return PlatformOk;
  }
  HResult Flush() override {
    std::lock_guard Guard(Lock);
    // Taken is left alone, so one list shows the samples from before and after a seek.
    ++Flushes;
    return PlatformOk;
  }
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<int64_t> Taken;
  // Read on the framework thread under Lock, so a test must hold Lock to change it during
  // playback.
  int32_t Room = 1000;
  int32_t Flushes = 0;
};

class OneStreamSink final : public ComObject<MediaSinkInterface> {
 public:
  explicit OneStreamSink(RecordingStream* S) { Stream.Assign(S); }
  HResult GetStreamSinkCount(uint32_t* Count) override {
    *Count = 1;
    return PlatformOk;
  }
  HResult GetStreamSinkByIndex(uint32_t Index, MediaStreamSinkInterface** Out) override {
    if (Index != 0) return PlatformInvalidArgument;
    // This reference goes to the caller; the session adopts it without adding its own.
    Stream->AddRef();
    *Out = Stream.Get();
    return PlatformOk;
  }
  HResult AddStreamSink(uint32_t, MediaStreamSinkInterface**) override { return MF_E_STREAMSINKS_FIXED; }
  HResult RemoveStreamSink(uint32_t) override { return MF_E_STREAMSINKS_FIXED; }
  HResult Shutdown() override { return PlatformOk; }
  PlatformInterfaceRef<RecordingStream> Stream;
};

class EventLog final : public ComObject<MediaSessionCallback> {
 public:
  HResult OnSessionEvent(MediaSessionEvent Event, HResult Status, int64_t) override {
    std::lock_guard Guard(Lock);
    Events.push_back({Event, Status});
    Changed.notify_all();
    return PlatformOk;
  }
  // Waits (at most 5 s) for the N-th event.
  std::pair<MediaSessionEvent, HResult> WaitFor(size_t N) {
    std::unique_lock Guard(Lock);
    // N counts from 1 over all events since the log was made. On a timeout the result is event 0
    // with PlatformFail, which equals no real event, so a missing event fails the check instead of
    // hanging the test.
    Changed.wait_for(Guard, std::chrono::seconds(5), [&] { return Events.size() >= N; });
    return Events.size() >= N ? Events[N - 1] : std::pair{MediaSessionEvent(0), PlatformFail};
  }
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::pair<MediaSessionEvent, HResult>> Events;
};

class MediaFrameworkSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come first, as sessions are refused while the framework is not started.
    ASSERT_EQ(MFStartup(MediaFrameworkVersion, 0), PlatformOk);
    auto Source = std::make_shared<InProcessMediaSource>();
    Source->Streams.push_back({MediaStreamKind::Video, u"main", u"en", u"BGRA", 2, 2});
    // Times run from 0 to 500 in steps of 100, and 16 bytes hold a 2 by 2 picture at 4 bytes a
    // pixel.
    for (int64_t i = 0; i < 6; ++i) Source->Samples.push_back({0, i * 100, 100, std::vector<uint8_t>(16, uint8_t(i))});
    Source->Duration = 600;
    RegisterInProcessMediaSource(u"mem://six", Source);
    Log = new EventLog;
    ASSERT_EQ(CreateMediaPlaybackControl(Log, &Session), PlatformOk);
  }
  void TearDown() override {
    // Joins the framework thread, so no event arrives during the rest of the clean-up. Tests that
    // already shut the session down may pass here again.
    Session->Shutdown();
    Session->Release();
    Log->Release();
    UnregisterInProcessMediaSource(u"mem://six");
    MFShutdown();
  }
  void WaitForTaken(RecordingStream& Stream, size_t Count) {
    std::unique_lock Guard(Stream.Lock);
    // A timeout is not reported here; the checks that follow in the test reveal it.
    Stream.Changed.wait_for(Guard, std::chrono::seconds(5), [&] { return Stream.Taken.size() >= Count; });
  }
  EventLog* Log = nullptr;
  MediaPlaybackControl* Session = nullptr;
};

TEST_F(MediaFrameworkSession, UnknownUrlFailsTheOpen) {
  // PlatformOk only says that the command was queued; the failure arrives with the event.
  ASSERT_EQ(Session->Open(u"mem://none"), PlatformOk);
  EXPECT_EQ(Log->WaitFor(1), std::pair(MediaSessionEvent::Opened, MediaErrorUnknownSource));
  uint32_t Count = 7;
  EXPECT_EQ(Session->GetStreamCount(&Count), MediaErrorNotOpen);
}

// Samples reach the stream sink in time order; a full sink holds the thread
// until it asks again; the end is reported once.
TEST_F(MediaFrameworkSession, DeliversInOrderWaitingWhileTheSinkIsFull) {
  ASSERT_EQ(Session->Open(u"mem://six"), PlatformOk);
  // The sink can be set only once the source is open, hence this wait.
  ASSERT_EQ(Log->WaitFor(1), std::pair(MediaSessionEvent::Opened, PlatformOk));
  auto* Stream = new RecordingStream;
  Stream->Room = 2;
  auto* Sink = new OneStreamSink(Stream);
  EXPECT_EQ(Sink->AddStreamSink(1, nullptr), MF_E_STREAMSINKS_FIXED);
  ASSERT_EQ(Session->SetMediaSink(Sink), PlatformOk);
  ASSERT_EQ(Session->Start(0), PlatformOk);
  EXPECT_EQ(Log->WaitFor(2).first, MediaSessionEvent::Started);
  WaitForTaken(*Stream, 2);
  // Long enough for the thread to offer the third sample several times, as it retries every 5 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard Guard(Stream->Lock);
    EXPECT_EQ(Stream->Taken.size(), 2u);  // held at the full sink
    Stream->Room = 100;
  }
  Session->RequestSamples();
  WaitForTaken(*Stream, 6);
  EXPECT_EQ(Log->WaitFor(3).first, MediaSessionEvent::EndOfPresentation);
  {
    std::lock_guard Guard(Stream->Lock);
    EXPECT_EQ(Stream->Taken, (std::vector<int64_t>{0, 100, 200, 300, 400, 500}));
  }
  // A seek flushes the sink and goes on from the first sample at or after it.
  ASSERT_EQ(Session->Start(350), PlatformOk);
  // Six samples from the first run plus those at 400 and 500 make eight.
  WaitForTaken(*Stream, 8);
  // Events so far: Opened, Started, EndOfPresentation, then Started and EndOfPresentation for the
  // seek.
  EXPECT_EQ(Log->WaitFor(5).first, MediaSessionEvent::EndOfPresentation);
  {
    std::lock_guard Guard(Stream->Lock);
    EXPECT_EQ(std::vector<int64_t>(Stream->Taken.begin() + 6, Stream->Taken.end()), (std::vector<int64_t>{400, 500}));
    EXPECT_EQ(Stream->Flushes, 2);  // each Start with a position flushes
  }
  ASSERT_EQ(Session->Close(), PlatformOk);
  EXPECT_EQ(Log->WaitFor(6).first, MediaSessionEvent::Closed);
  Session->Shutdown();
  EXPECT_EQ(Session->Start(0), MediaErrorShutdown);
  // The two left are the test's own and the one held by OneStreamSink. Releasing Sink next deletes
  // it and drops its reference, and the release after that deletes the stream.
  EXPECT_EQ(Stream->GetReferenceCount(), 2);  // the session let go of its sinks
  Sink->Release();
  Stream->Release();
}

TEST_F(MediaFrameworkSession, LoopingStartsAgainFromTheFirstSample) {
  ASSERT_EQ(Session->Open(u"mem://six"), PlatformOk);
  ASSERT_EQ(Log->WaitFor(1).second, PlatformOk);
  auto* Stream = new RecordingStream;
  // Six samples and three of the second round fit; the tenth is refused, so the list compared
  // below cannot grow further.
  Stream->Room = 9;
  auto* Sink = new OneStreamSink(Stream);
  ASSERT_EQ(Session->SetMediaSink(Sink), PlatformOk);
  // Takes effect at once rather than through the queue, so it is in place before the thread can
  // reach the end.
  Session->SetLooping(true);
  Session->Start(0);
  WaitForTaken(*Stream, 9);
  {
    std::lock_guard Guard(Stream->Lock);
    EXPECT_EQ(Stream->Taken, (std::vector<int64_t>{0, 100, 200, 300, 400, 500, 0, 100, 200}));
  }
  // Ends a thread that is still offering the tenth sample to a full sink.
  Session->Shutdown();
  Sink->Release();
  Stream->Release();
}

}  // namespace
