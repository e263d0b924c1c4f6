/*
 * Plays registered in-memory sources by giving each session a thread that runs SessionState::Run
 * over a state shared with the session object. Control calls queue a command or set a flag under
 * the state's lock and wake the thread; the thread alone opens sources, seeks, pushes samples and
 * fires events. A caller starts the framework, creates a session, posts Open, waits for Opened,
 * sets the sink and posts Start. The source table and the counters are shared by the whole
 * process.
 */
#include "platform/media/media_framework.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dynamic_libraries.h"

namespace {

// Successful starts not yet matched by a shutdown. The two call counters below also count calls
// that fail.
std::atomic<int32_t> StartCount{0};
std::atomic<int32_t> StartupCalls{0};
std::atomic<int32_t> ShutdownCalls{0};
// Counts session objects until they are destroyed, so a session that is shut down but still
// referenced is included.
std::atomic<int32_t> LiveSessions{0};
std::atomic<HResult> ScriptedStartupResult{PlatformOk};

struct SourceTable {
  std::mutex Lock;
  std::map<std::u16string, std::shared_ptr<const InProcessMediaSource>> Sources;
};

// Built on first use, so static initialisers elsewhere may register sources whatever order they
// run in.
SourceTable& Sources() {
  static SourceTable* Table = new SourceTable;  // outlives every static user
  return *Table;
}

// Returns shared ownership, so the caller can read the source after the table's lock is released;
// null for an unknown URL.
std::shared_ptr<const InProcessMediaSource> FindSource(const std::u16string& Url) {
  SourceTable& Table = Sources();
  std::lock_guard Guard(Table.Lock);
  const auto Found = Table.Sources.find(Url);
  return Found == Table.Sources.end() ? nullptr : Found->second;
}

// Everything the framework thread works on; shared with the session object,
// so that the thread never outlives what it reads.
struct SessionState {
  enum class Command { Open, Start, Pause, Stop, Close };
  struct Pending {
    Command Kind;
    // A negative Position means none was given; Url is filled for Open alone.
    int64_t Position = -1;
    std::u16string Url;
  };

  std::mutex Lock;
  std::condition_variable Wake;
  std::deque<Pending> Commands;
  PlatformInterfaceRef<MediaSessionCallback> Callback;
  PlatformInterfaceRef<MediaSinkInterface> Sink;
  std::vector<PlatformInterfaceRef<MediaStreamSinkInterface>> StreamSinks;
  std::shared_ptr<const InProcessMediaSource> Source;
  // Index of the sample to offer next; it equals the sample count once the end is reached. Only
  // the session's thread writes it.
  size_t Next = 0;
  bool Playing = false;
  bool Looping = false;
  bool Requested = false;
  // Set once and never cleared. Commands still queued at that moment are not run.
  bool Quit = false;

  // Queues Command for the thread; refused once the session is shut down.
  HResult Post(Pending Command) {
    {
      std::lock_guard Guard(Lock);
      if (Quit) return MediaErrorShutdown;
      Commands.push_back(std::move(Command));
    }
    Wake.notify_all();
    return PlatformOk;
  }

  // Calls out with the lock released.
  void Fire(std::unique_lock<std::mutex>& Held, MediaSessionEvent Event, HResult Status, int64_t Position) {
    // This reference keeps the callback alive while the lock is released. Other threads can change
    // the shared state during the call, so callers must not rely on values read before it. With a
    // null callback the event is dropped.
    PlatformInterfaceRef<MediaSessionCallback> Target = Callback;
    Held.unlock();
    if (Target) Target->OnSessionEvent(Event, Status, Position);
    Held.lock();
  }

  void FlushSinks(std::unique_lock<std::mutex>& Held) {
    // Works on a copy because SetMediaSink may swap the list while the lock is released.
    std::vector<PlatformInterfaceRef<MediaStreamSinkInterface>> Targets = StreamSinks;
    Held.unlock();
    for (auto& Target : Targets) Target->Flush();
    Held.lock();
  }

  void DropSinks(std::unique_lock<std::mutex>& Held) {
    // The references are moved out under the lock and released without it, because a last Release
    // runs the sink's destructor, which is outside code.
    std::vector<PlatformInterfaceRef<MediaStreamSinkInterface>> Dropped;
    Dropped.swap(StreamSinks);
    PlatformInterfaceRef<MediaSinkInterface> DroppedSink = Sink;
    Sink.Reset();
    Held.unlock();
    Dropped.clear();
    DroppedSink.Reset();
    Held.lock();
  }

  void Handle(std::unique_lock<std::mutex>& Held, const Pending& Command) {
    switch (Command.Kind) {
      case Command::Open: {
        // Takes the table's lock while holding the session's, so code holding the table's lock
        // must not take a session's. An unknown URL leaves the session with no source, even if it
        // had one.
        Source = FindSource(Command.Url);
        Next = 0;
        Fire(Held, MediaSessionEvent::Opened, Source ? PlatformOk : MediaErrorUnknownSource, 0);
        break;
      }
      case Command::Start: {
        if (!Source) {
          // Start itself only reported that the command was queued; the missing source is reported
          // by this event.
          Fire(Held, MediaSessionEvent::Started, MediaErrorNotOpen, 0);
          break;
        }
        int64_t Position = Command.Position;
        if (Position >= 0) {
          FlushSinks(Held);
          // Still valid after the unlocked flush, because only this thread replaces Source.
          const auto& Samples = Source->Samples;
          // Finds the first sample at or after Position. With samples at 0, 100, ... 500, position
          // 350 gives index 4 (time 400), while Started still reports 350. A position past the
          // last sample gives the sample count, which Run treats as the end.
          Next = size_t(std::lower_bound(Samples.begin(), Samples.end(), Position,
                                         [](const MediaSourceSample& S, int64_t T) { return S.Time < T; }) -
                        Samples.begin());
        } else {
          Position = Next < Source->Samples.size() ? Source->Samples[Next].Time : Source->Duration;
        }
        Playing = true;
        Fire(Held, MediaSessionEvent::Started, PlatformOk, Position);
        break;
      }
      case Command::Pause:
        // Next is kept, so a Start with a negative position resumes at the sample not yet
        // delivered.
        Playing = false;
        Fire(Held, MediaSessionEvent::Paused, PlatformOk, 0);
        break;
      case Command::Stop:
        Playing = false;
        // Rewinds, so a later Start without a position begins at the first sample.
        Next = 0;
        FlushSinks(Held);
        Fire(Held, MediaSessionEvent::Stopped, PlatformOk, 0);
        break;
      case Command::Close:
        Playing = false;
        // The thread keeps running after Close, so the session can open another URL.
        Source.reset();
        DropSinks(Held);
        Fire(Held, MediaSessionEvent::Closed, PlatformOk, 0);
        break;
    }
  }

  // Holds the lock except during calls out and waits. Each pass handles one command or offers one
  // sample, commands first, so a queued Pause or seek takes effect before the next sample.
  void Run() {
    std::unique_lock Held(Lock);
    while (!Quit) {
      if (!Commands.empty()) {
        const Pending Command = std::move(Commands.front());
        Commands.pop_front();
        Handle(Held, Command);
        continue;
      }
      // Start may be handled before a sink is set; playback then waits here until SetMediaSink
      // supplies the stream sinks.
      if (Playing && Source && !StreamSinks.empty()) {
        const auto& Samples = Source->Samples;
        if (Next >= Samples.size()) {
          // A looping source without samples ends like any other; going back to index 0 would spin
          // forever.
          if (Looping && !Samples.empty()) {
            Next = 0;
          } else {
            Playing = false;
            Fire(Held, MediaSessionEvent::EndOfPresentation, PlatformOk, Source->Duration);
          }
          continue;
        }
        const MediaSourceSample& Sample = Samples[Next];
        // Samples of a stream that has no sink are skipped. The sign is tested first because a
        // negative number cast to size_t would become huge.
        if (Sample.Stream < 0 || size_t(Sample.Stream) >= StreamSinks.size()) {
          ++Next;
          continue;
        }
        // View only borrows the sample's bytes and the stream's description, so the source is held
        // for the unlocked call.
        const std::shared_ptr<const InProcessMediaSource> Keep = Source;
        PlatformInterfaceRef<MediaStreamSinkInterface> Target = StreamSinks[size_t(Sample.Stream)];
        const MediaFrameworkSample View{Source->Streams[size_t(Sample.Stream)].Kind, Sample.Stream, Sample.Time,
                                        Sample.Duration, Sample.Bytes.data(), int32_t(Sample.Bytes.size()),
                                        &Source->Streams[size_t(Sample.Stream)]};
        // Cleared before the call, not after: a RequestSamples that arrives while the sink is
        // answering then still ends the wait below.
        Requested = false;
        Held.unlock();
        const HResult Result = Target->ProcessSample(View);
        Held.lock();
        // Only PlatformFalse keeps the sample; a failure code moves on to the next one. The wait
        // lasts at most 5 ms, so a full sink is offered the sample again even if no request comes.
        if (Result == PlatformFalse) {
          // Full: offer it again once the sink asks (or a command arrives).
          Wake.wait_for(Held, std::chrono::milliseconds(5), [&] { return Quit || Requested || !Commands.empty(); });
        } else {
          ++Next;
        }
        continue;
      }
      // Must match the conditions of the branches above: if it were true when none of them
      // applies, the loop would spin; if false when one does, work would be left waiting.
      Wake.wait(Held, [&] { return Quit || !Commands.empty() || (Playing && Source && !StreamSinks.empty()); });
    }
    DropSinks(Held);
    Callback.Reset();
  }
};

class PlaybackSession final : public ComObject<MediaPlaybackControl> {
 public:
  explicit PlaybackSession(MediaSessionCallback* Callback) : State(std::make_shared<SessionState>()) {
    State->Callback.Assign(Callback);
    LiveSessions.fetch_add(1);
    // The thread captures the state and not the session, so the session can be destroyed from its
    // own callback while Run finishes.
    std::shared_ptr<SessionState> Shared = State;
    Thread = std::thread([Shared] { Shared->Run(); });
  }
  ~PlaybackSession() override {
    // The thread must be joined or detached before the member is destroyed, since destroying a
    // joinable std::thread terminates the process.
    Shutdown();
    LiveSessions.fetch_sub(1);
  }

  HResult Open(const char16_t* Url) override {
    if (!Url) return PlatformInvalidArgument;
    // The URL is copied into the command, so the caller's buffer is not needed after the return.
    return State->Post({SessionState::Command::Open, -1, Url});
  }
  HResult GetStreamCount(uint32_t* Count) override {
    if (!Count) return PlatformInvalidArgument;
    std::lock_guard Guard(State->Lock);
    *Count = State->Source ? uint32_t(State->Source->Streams.size()) : 0;
    return State->Source ? PlatformOk : MediaErrorNotOpen;
  }
  HResult GetStreamDescription(uint32_t Index, MediaStreamDescription* Out) override {
    std::lock_guard Guard(State->Lock);
    if (!Out || !State->Source || Index >= State->Source->Streams.size()) return PlatformInvalidArgument;
    *Out = State->Source->Streams[Index];
    return PlatformOk;
  }
  HResult GetDuration(int64_t* Duration) override {
    std::lock_guard Guard(State->Lock);
    if (!Duration || !State->Source) return MediaErrorNotOpen;
    *Duration = State->Source->Duration;
    return PlatformOk;
  }
  HResult SetMediaSink(MediaSinkInterface* Sink) override {
    if (!Sink) return PlatformInvalidArgument;
    // The sink is questioned before the lock is taken, as it is outside code. If a step fails, the
    // stream sinks gathered so far are released on return.
    uint32_t Count = 0;
    if (!Succeeded(Sink->GetStreamSinkCount(&Count))) return PlatformFail;
    std::vector<PlatformInterfaceRef<MediaStreamSinkInterface>> Streams(Count);
    for (uint32_t i = 0; i < Count; ++i) {
      MediaStreamSinkInterface* Stream = nullptr;
      if (!Succeeded(Sink->GetStreamSinkByIndex(i, &Stream))) return PlatformFail;
      // The reference came with the call; adding another here would leak the stream sink.
      Streams[i] = PlatformInterfaceRef<MediaStreamSinkInterface>::Adopt(Stream);
    }
    {
      std::lock_guard Guard(State->Lock);
      if (State->Quit) return MediaErrorShutdown;
      // Needs a source, so this succeeds only after Open has been handled.
      if (!State->Source || Count != State->Source->Streams.size()) return PlatformInvalidArgument;
      State->Sink.Assign(Sink);
      // The previous stream sinks end up in Streams, which is declared outside this block, so they
      // are released after the lock.
      State->StreamSinks.swap(Streams);
    }
    State->Wake.notify_all();
    return PlatformOk;
  }
  HResult Start(int64_t Position) override { return State->Post({SessionState::Command::Start, Position, {}}); }
  HResult Pause() override { return State->Post({SessionState::Command::Pause, -1, {}}); }
  HResult Stop() override { return State->Post({SessionState::Command::Stop, -1, {}}); }
  // Samples are offered as fast as the sinks take them (the player paces
  // them by its own clock), so the rate changes nothing here.
  HResult SetRate(float) override {
    std::lock_guard Guard(State->Lock);
    return State->Quit ? MediaErrorShutdown : PlatformOk;
  }
  HResult SetLooping(bool Looping) override {
    std::lock_guard Guard(State->Lock);
    if (State->Quit) return MediaErrorShutdown;
    State->Looping = Looping;
    return PlatformOk;
  }
  HResult RequestSamples() override {
    {
      std::lock_guard Guard(State->Lock);
      if (State->Quit) return MediaErrorShutdown;
      State->Requested = true;
    }
    State->Wake.notify_all();
    return PlatformOk;
  }
  HResult Close() override { return State->Post({SessionState::Command::Close, -1, {}}); }
  HResult Shutdown() override {
    {
      std::lock_guard Guard(State->Lock);
      // Set under the lock so that the thread cannot miss it between testing its condition and
      // going to sleep.
      State->Quit = true;
    }
    State->Wake.notify_all();
    // A second Shutdown finds no joinable thread and does nothing more.
    if (Thread.joinable()) {
      // From a callback the thread is ours: it ends by itself.
      if (Thread.get_id() == std::this_thread::get_id()) {
        Thread.detach();
      } else {
        Thread.join();
      }
    }
    return PlatformOk;
  }

 private:
  std::shared_ptr<SessionState> State;
  std::thread Thread;
};

const DynamicLibraryEntry FrameworkEntries[] = {
    {"MFStartup", reinterpret_cast<void*>(&MFStartup)},
    {"MFShutdown", reinterpret_cast<void*>(&MFShutdown)},
    {"CreateMediaPlaybackControl", reinterpret_cast<void*>(&CreateMediaPlaybackControl)},
};
// The other three libraries hold the framework's parts that the stand-in
// does not separate; each answers one version entry.
const uint32_t LibraryVersion = MediaFrameworkVersion;
// This entry is the address of a constant, not of a function; callers may read through it but must
// not write.
const DynamicLibraryEntry PartEntries[] = {{"MediaLibraryVersion", const_cast<uint32_t*>(&LibraryVersion)}};

// Must stay below the two tables it reads, since variables in one file are initialised in order of
// definition.
[[maybe_unused]] const bool LibrariesRegistered = [] {
  RegisterMediaFrameworkLibraries();
  return true;
}();

}  // namespace

void RegisterInProcessMediaSource(const std::u16string& Url, std::shared_ptr<const InProcessMediaSource> Source) {
  SourceTable& Table = Sources();
  std::lock_guard Guard(Table.Lock);
  // A null Source is stored too, and opening its URL then reports an unknown source.
  Table.Sources[Url] = std::move(Source);
}

bool UnregisterInProcessMediaSource(const std::u16string& Url) {
  SourceTable& Table = Sources();
  std::lock_guard Guard(Table.Lock);
  return Table.Sources.erase(Url) > 0;
}

HResult MFStartup(uint32_t Version, uint32_t) {
  StartupCalls.fetch_add(1);
  // A wrong version is refused before the scripted result is looked at. Neither failure adds to
  // StartCount, so neither needs a matching MFShutdown.
  if (Version != MediaFrameworkVersion) return PlatformInvalidArgument;
  const HResult Scripted = ScriptedStartupResult.load();
  if (!Succeeded(Scripted)) return Scripted;
  StartCount.fetch_add(1);
  return PlatformOk;
}

HResult MFShutdown() {
  ShutdownCalls.fetch_add(1);
  int32_t Count = StartCount.load();
  // Lowers the count only while it is above zero; a failed exchange reloads Count and tries again.
  // From 1 it stores 0 and Count stays 1, giving PlatformOk; from 0 the loop is not entered and
  // the call is refused.
  while (Count > 0 && !StartCount.compare_exchange_weak(Count, Count - 1)) {
  }
  return Count > 0 ? PlatformOk : MediaErrorNotStarted;
}

HResult CreateMediaPlaybackControl(MediaSessionCallback* Callback, MediaPlaybackControl** Out) {
  if (!Out) return PlatformInvalidArgument;
  *Out = nullptr;
  if (StartCount.load() <= 0) return MediaErrorNotStarted;
  *Out = new PlaybackSession(Callback);
  return PlatformOk;
}

void RegisterMediaFrameworkLibraries() {
  RegisterDynamicLibrary(MediaFrameworkLibraryNames[0], FrameworkEntries, int32_t(std::size(FrameworkEntries)));
  for (int32_t i = 1; i < 4; ++i) {
    RegisterDynamicLibrary(MediaFrameworkLibraryNames[i], PartEntries, int32_t(std::size(PartEntries)));
  }
}

bool IsMediaFrameworkStarted() { return StartCount.load() > 0; }
int32_t GetMediaFrameworkStartupCalls() { return StartupCalls.load(); }
int32_t GetMediaFrameworkShutdownCalls() { return ShutdownCalls.load(); }
int32_t GetLiveMediaSessionCount() { return LiveSessions.load(); }
// Stays in force until set again.
void SetMediaFrameworkStartupResult(HResult Result) { ScriptedStartupResult.store(Result); }
