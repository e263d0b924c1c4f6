/*
 * Loads the media framework, runs one playback session at a time and keeps the media clock by
 * which samples are fetched. Requests go from the player through the controls to the session; its
 * answers come back through OnSessionEvent, which changes the state under Lock and queues events.
 * TickInput drains that queue, corrects Time and passes the events on to the sink. Samples take
 * another way: the sink made in Opened is given the shared Tracks, and the Fetch methods read from
 * there.
 */
#include "media/platform/platform_player.h"

#include <mutex>
#include <string>
#include <vector>

SharedRef<PlatformMediaFramework> PlatformMediaFramework::Start() {
  SharedRef<PlatformMediaFramework> Framework(new PlatformMediaFramework);
  for (int32_t i = 0; i < 4; ++i) {
    Framework->Libraries[i] = LoadDynamicLibrary(MediaFrameworkLibraryNames[i]);
    if (!Framework->Libraries[i]) return {};  // the loaded ones go with it
  }
  auto Startup = reinterpret_cast<MFStartupEntry>(GetDynamicLibraryEntry(Framework->Libraries[0], "MFStartup"));
  auto Shutdown = reinterpret_cast<MFShutdownEntry>(GetDynamicLibraryEntry(Framework->Libraries[0], "MFShutdown"));
  auto Create = reinterpret_cast<CreateMediaPlaybackControlEntry>(
      GetDynamicLibraryEntry(Framework->Libraries[0], "CreateMediaPlaybackControl"));
  // The test order matters: MFStartup runs only once all three entries are found. On failure the
  // member Shutdown is not yet set, so the destructor frees the libraries without calling
  // MFShutdown for a start that did not happen.
  if (!Startup || !Shutdown || !Create || !Succeeded(Startup(MediaFrameworkVersion, 0))) return {};
  Framework->Shutdown = Shutdown;
  Framework->CreateControl = Create;
  return Framework;
}

PlatformMediaFramework::~PlatformMediaFramework() {
  // Must precede the loop, since the function lives in one of the libraries freed there.
  if (Shutdown) Shutdown();
  for (DynamicLibrary* Library : Libraries) {
    if (Library) FreeDynamicLibrary(Library);
  }
}

HResult PlatformMediaFramework::CreateSession(MediaSessionCallback* Callback, MediaPlaybackControl** Out) const {
  return CreateControl ? CreateControl(Callback, Out) : MediaErrorNotStarted;
}

PlatformMediaControls::PlatformMediaControls(SharedRef<PlatformMediaFramework> InFramework,
                                             SharedRef<PlatformMediaTracks> InTracks)
    : Signal(AcquireSyncEvent(false)), Tracks(std::move(InTracks)), Framework(std::move(InFramework)) {}

PlatformMediaControls::~PlatformMediaControls() {
  // Close may wait on Signal, so the event can be released only afterwards.
  Close();
  if (Signal) ReleaseSyncEvent(Signal);
  Signal = nullptr;
}

void PlatformMediaControls::PushEvent(MediaEvent Event) { Events.Enqueue(Event); }

bool PlatformMediaControls::Open(const String& Url) {
  // Runs before the guard because Close takes Lock itself. A true result from Open means only that
  // opening has begun; success or failure arrives later as an event.
  Close();
  MediaPlaybackControl* Made = nullptr;
  std::lock_guard Guard(Lock);
  if (!Framework || !Succeeded(Framework->CreateSession(this, &Made))) {
    State = MediaState::Error;
    PushEvent(MediaEvent::OpenFailed);
    return false;
  }
  Session = PlatformInterfaceRef<MediaPlaybackControl>::Adopt(Made);
  State = MediaState::Preparing;
  Rate = PendingRate = 0.0f;
  Duration = 0;
  AtEnd = SeekPending = false;
  // Looping survives from one medium to the next, unlike the rates and the duration, so each new
  // session has to be told.
  Session->SetLooping(Looping);
  Session->Open(Url.GetText());
  return true;
}

void PlatformMediaControls::Close() {
  PlatformInterfaceRef<MediaPlaybackControl> Ending;
  PlatformInterfaceRef<PlatformMediaSink> EndingSink;
  {
    std::lock_guard Guard(Lock);
    // Session and sink are taken out under the lock and ended outside it. From here on, callbacks
    // find no session and are dropped, apart from Closed, which the wait below needs.
    Ending = Session;
    Session.Reset();
    EndingSink = Sink;
    Sink.Reset();
    State = MediaState::Closed;
    Rate = PendingRate = 0.0f;
    Duration = 0;
  }
  if (!Ending) return;
  if (EndingSink) EndingSink->Shutdown();
  // Outside the lock: the session's thread calls back into us until Closed.
  if (Succeeded(Ending->Close()) && Signal) Signal->Wait(CloseWaitMilliseconds);
  // Reached even if Closed does not arrive within CloseWaitMilliseconds. The tracks are emptied
  // last, after both sink and session have been shut down.
  Ending->Shutdown();
  if (Tracks) Tracks->Reset();
}

// Hands out a counted reference, so the caller can use the session without Lock even if Close
// drops the member meanwhile.
PlatformInterfaceRef<MediaPlaybackControl> PlatformMediaControls::CurrentSession() const {
  std::lock_guard Guard(Lock);
  return Session;
}

void PlatformMediaControls::Opened(HResult Status) {
  const PlatformInterfaceRef<MediaPlaybackControl> Current = CurrentSession();
  std::vector<MediaStreamDescription> Streams;
  uint32_t Count = 0;
  int64_t Length = 0;
  bool Good = Current && Succeeded(Status) && Succeeded(Current->GetStreamCount(&Count)) &&
              Succeeded(Current->GetDuration(&Length));
  // Good is part of the loop condition, so the first stream that cannot be described ends the loop
  // and fails the whole opening.
  for (uint32_t i = 0; Good && i < Count; ++i) {
    MediaStreamDescription Stream;
    Good = Succeeded(Current->GetStreamDescription(i, &Stream));
    Streams.push_back(std::move(Stream));
  }
  PlatformInterfaceRef<PlatformMediaSink> Made;
  if (Good) {
    Tracks->Initialize(Streams);
    Made = PlatformInterfaceRef<PlatformMediaSink>::Adopt(new PlatformMediaSink(Tracks, Streams));
    Good = Succeeded(Current->SetMediaSink(Made.Get()));
  }
  std::lock_guard Guard(Lock);
  // The queries above ran without the lock, so the session may have been closed or replaced.
  // Current still holds the old one, so a new session cannot have the same address and pass for
  // it.
  if (Session.Get() != Current.Get() || !Current) return;  // closed meanwhile
  if (!Good) {
    State = MediaState::Error;
    PushEvent(MediaEvent::OpenFailed);
    return;
  }
  Sink = Made;
  Duration = Length;
  State = MediaState::Stopped;
  PushEvent(MediaEvent::TracksChanged);
  PushEvent(MediaEvent::Opened);
  // A rate asked for while Preparing was only stored. SetRate(1) at that point makes the session
  // start here, and the state turns to Playing when Started arrives.
  if (PendingRate != 0.0f) {
    Rate = PendingRate;
    Session->SetRate(Rate);
    Session->Start(-1);
  }
}

HResult PlatformMediaControls::OnSessionEvent(MediaSessionEvent Event, HResult Status, int64_t) {
  // Opened and Closed are handled ahead of the guard: the first takes Lock itself, and the second
  // must reach Signal although Close has already emptied Session.
  if (Event == MediaSessionEvent::Opened) {
    Opened(Status);
    return PlatformOk;
  }
  if (Event == MediaSessionEvent::Closed) {
    if (Signal) Signal->Trigger();
    return PlatformOk;
  }
  std::lock_guard Guard(Lock);
  if (!Session) return PlatformOk;
  switch (Event) {
    case MediaSessionEvent::Started:
      if (!Succeeded(Status)) break;
      AtEnd = false;
      if (SeekPending) {
        SeekPending = false;
        PushEvent(MediaEvent::SeekCompleted);
      }
      // Seeking while paused also causes a Started, but Rate is 0 then, so no resume is announced.
      // A seek during playback finds Playing already set and announces none either.
      if (Rate != 0.0f && State != MediaState::Playing) {
        State = MediaState::Playing;
        PushEvent(MediaEvent::PlaybackResumed);
      }
      break;
    case MediaSessionEvent::Paused:
      if (State == MediaState::Playing) PushEvent(MediaEvent::PlaybackSuspended);
      State = MediaState::Paused;
      break;
    case MediaSessionEvent::Stopped:
      State = MediaState::Stopped;
      break;
    case MediaSessionEvent::EndOfPresentation:
      State = MediaState::Stopped;
      // A zero rate makes the next SetRate count as a fresh start, and AtEnd sends it to position
      // 0.
      Rate = 0.0f;
      AtEnd = true;
      PushEvent(MediaEvent::EndReached);
      break;
    default:
      break;
  }
  return PlatformOk;
}

MediaState PlatformMediaControls::GetState() const {
  std::lock_guard Guard(Lock);
  return State;
}

float PlatformMediaControls::GetRate() const {
  std::lock_guard Guard(Lock);
  return Rate;
}

bool PlatformMediaControls::SetRate(float NewRate) {
  std::lock_guard Guard(Lock);
  if (!Session || NewRate < 0.0f || State == MediaState::Error) return false;
  if (State == MediaState::Preparing) {
    PendingRate = NewRate;
    return true;
  }
  if (NewRate == 0.0f) {
    // State is left alone here; it follows when the session reports Paused.
    if (Rate != 0.0f) Session->Pause();
    Rate = 0.0f;
    return true;
  }
  Session->SetRate(NewRate);
  const bool WasPlaying = Rate != 0.0f;
  Rate = NewRate;
  // Going from rate 1 to 2 needs no Start. From rate 0, playback begins at 0 after the end was
  // reached, otherwise with -1, which names no new position.
  if (!WasPlaying) Session->Start(AtEnd ? 0 : -1);
  return true;
}

bool PlatformMediaControls::Seek(int64_t Time) {
  std::lock_guard Guard(Lock);
  if (!Session || Time < 0 || Time > Duration ||
      (State != MediaState::Playing && State != MediaState::Paused && State != MediaState::Stopped)) {
    return false;
  }
  // A single flag, so two seeks made before the first Started yield one SeekCompleted.
  SeekPending = true;
  Session->Start(Time);
  // Start sets the session running, so a paused medium is paused again at its new position.
  if (Rate == 0.0f) Session->Pause();
  return true;
}

bool PlatformMediaControls::SetLooping(bool NewLooping) {
  std::lock_guard Guard(Lock);
  Looping = NewLooping;
  if (Session) Session->SetLooping(NewLooping);
  return true;
}

bool PlatformMediaControls::IsLooping() const {
  std::lock_guard Guard(Lock);
  return Looping;
}

int64_t PlatformMediaControls::GetDuration() const {
  std::lock_guard Guard(Lock);
  return Duration;
}

void PlatformMediaControls::RequestSamples() {
  if (const PlatformInterfaceRef<MediaPlaybackControl> Current = CurrentSession()) Current->RequestSamples();
}

bool PlatformMediaControls::PollEvent(MediaEvent& Out) { return Events.Dequeue(Out); }

PlatformMediaPlayer::PlatformMediaPlayer(MediaEventSink& Sink, SharedRef<PlatformMediaFramework> Framework)
    : EventSink(Sink), Tracks(MakeSharedInOneBlock<PlatformMediaTracks, RefMode::ThreadSafe>()) {
  Controls = PlatformInterfaceRef<PlatformMediaControls>::Adopt(new PlatformMediaControls(std::move(Framework), Tracks));
}

PlatformMediaPlayer::~PlatformMediaPlayer() {
  // Destroying an open player still sends TracksChanged and Closed, so the event sink must be able
  // to receive them at that moment.
  CloseAndNotify();
  Tracks.Reset();
  Controls.Reset();
}

void PlatformMediaPlayer::CloseAndNotify() {
  // Closing twice notifies once. A failed opening leaves Error, not Closed, and so is still
  // announced as closed.
  if (Controls->GetState() == MediaState::Closed) return;
  Controls->Close();  // which also empties the tracks
  Url = String();
  EventSink.ReceiveEvent(MediaEvent::TracksChanged);
  EventSink.ReceiveEvent(MediaEvent::Closed);
}

bool PlatformMediaPlayer::Open(const String& InUrl, const MediaOptions*) {
  CloseAndNotify();
  Time = 0;
  for (bool& Wrap : WrapPending) Wrap = false;
  Url = InUrl;
  return Controls->Open(InUrl);
}

void PlatformMediaPlayer::Close() { CloseAndNotify(); }

bool PlatformMediaPlayer::CanControl(int32_t Control) const {
  const MediaState State = Controls->GetState();
  // Leaves out Preparing, Error and Closed, in which states each control is refused.
  const bool Open = State == MediaState::Playing || State == MediaState::Paused || State == MediaState::Stopped;
  switch (Control) {
    case 0: return State == MediaState::Paused || State == MediaState::Playing;
    case 1: return State == MediaState::Playing;
    case 2: return Open && State != MediaState::Playing;
    case 3:
    case 4: return Open;
    default: return false;
  }
}

bool PlatformMediaPlayer::Seek(int64_t Target) {
  if (!Controls->Seek(Target)) return false;
  // Time does not jump yet; TickInput applies the target when it meets SeekCompleted.
  SeekTarget = Target;
  return true;
}

void PlatformMediaPlayer::TickInput(int64_t DeltaTicks) {
  MediaEvent Event;
  // Events come before the clock step, so Time is already corrected when the sink hears of a seek
  // or the end, and this tick's delta is added to the new position.
  while (Controls->PollEvent(Event)) {
    if (Event == MediaEvent::SeekCompleted) {
      Time = SeekTarget;
      for (bool& Wrap : WrapPending) Wrap = false;
    } else if (Event == MediaEvent::EndReached) {
      Time = Controls->GetDuration();
    }
    EventSink.ReceiveEvent(Event);
  }
  if (Controls->GetState() != MediaState::Playing || DeltaTicks <= 0) return;
  const int64_t Duration = Controls->GetDuration();
  // The fraction is cut off: 166667 ticks at rate 1.5 give 250000.
  Time += int64_t(double(DeltaTicks) * double(Controls->GetRate()));
  if (Duration > 0 && Time >= Duration) {
    if (Controls->IsLooping()) {
      // With Duration 1000, Time 950 and a step of 120, 1070 becomes 70. The remainder also covers
      // a step longer than the medium. The flags tell each kind's fetch about the wrap; a seek or
      // a new opening clears them.
      Time %= Duration;
      for (bool& Wrap : WrapPending) Wrap = true;
    } else {
      Time = Duration;
    }
  }
}

bool PlatformMediaPlayer::FetchVideoSample(SharedRef<MediaTextureSample>& Out) {
  const bool Got = Tracks->FetchVideo(Time, WrapPending[KindSlot(MediaStreamKind::Video)], Out);
  // Only a video sample that was really taken asks the session for more; the other three Fetch
  // methods request nothing.
  if (Got) Controls->RequestSamples();
  return Got;
}

bool PlatformMediaPlayer::FetchAudioSample(SharedRef<MediaAudioSample>& Out) {
  return Tracks->FetchAudio(Time, WrapPending[KindSlot(MediaStreamKind::Audio)], Out);
}

bool PlatformMediaPlayer::FetchMetadataSample(SharedRef<MediaBinarySample>& Out) {
  return Tracks->FetchMetadata(Time, WrapPending[KindSlot(MediaStreamKind::Metadata)], Out);
}

bool PlatformMediaPlayer::FetchCaptionSample(SharedRef<MediaOverlaySample>& Out) {
  return Tracks->FetchCaption(Time, WrapPending[KindSlot(MediaStreamKind::Caption)], Out);
}
