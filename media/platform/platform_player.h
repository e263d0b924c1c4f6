#pragma once
// A media player on the platform's media framework.
//
// PlatformMediaFramework: the started framework, held by the module and by
// every player, so the framework ends (MFShutdown) only after the last
// player is gone. PlatformMediaControls: the framework-facing controls
// object (its session's callback) that opens, plays, pauses, seeks and
// closes, and turns the session's events into the host's media events.
// PlatformMediaPlayer: the host's media player over the controls and the
// tracks.
//
// Threads: the player and the controls' operations run on the player's
// thread; the session's callbacks arrive on the framework's thread, which
// touches the controls' state under their lock and queues the host events
// (handed to the event sink from TickInput).
#include <cstdint>

#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/media/media.h"
#include "host/tasks/threads.h"
#include "media/platform/media_pools.h"
#include "media/platform/platform_tracks.h"
#include "platform/critical_section.h"
#include "platform/dynamic_libraries.h"
#include "platform/media/media_framework.h"

class PlatformMediaFramework {
 public:
  // Loads the four libraries by name and starts the framework; empty when
  // a library is missing (MFStartup is then not called) or the start fails.
  static SharedRef<PlatformMediaFramework> Start();
  ~PlatformMediaFramework();
  PlatformMediaFramework(const PlatformMediaFramework&) = delete;
  PlatformMediaFramework& operator=(const PlatformMediaFramework&) = delete;

  HResult CreateSession(MediaSessionCallback* Callback, MediaPlaybackControl** Out) const;

 private:
  PlatformMediaFramework() = default;
  DynamicLibrary* Libraries[4] = {};
  MFShutdownEntry Shutdown = nullptr;
  CreateMediaPlaybackControlEntry CreateControl = nullptr;
};

class PlatformMediaControls final : public ComObject<MediaSessionCallback> {
 public:
  static constexpr int32_t CloseWaitMilliseconds = 1000;

  PlatformMediaControls(SharedRef<PlatformMediaFramework> Framework, SharedRef<PlatformMediaTracks> Tracks);

  // Starts opening Url (Opened or OpenFailed follows); false when no
  // session can be made.
  bool Open(const String& Url);
  // The close routine: ends the session (waiting for it) and forgets the
  // media. The state is Closed afterwards.
  void Close();

  MediaState GetState() const;
  float GetRate() const;
  // 0 pauses, any other rate plays (asked before the open is done, it
  // applies once it is).
  bool SetRate(float Rate);
  bool Seek(int64_t Time);
  bool SetLooping(bool Looping);
  bool IsLooping() const;
  int64_t GetDuration() const;
  // A queue has room again.
  void RequestSamples();
  // The next host event the session caused, oldest first.
  bool PollEvent(MediaEvent& Out);

  HResult OnSessionEvent(MediaSessionEvent Event, HResult Status, int64_t Position) override;

 private:
  ~PlatformMediaControls() override;
  void PushEvent(MediaEvent Event);  // under Lock
  // Session taken under the lock, for calls made outside it.
  PlatformInterfaceRef<MediaPlaybackControl> CurrentSession() const;
  void Opened(HResult Status);

  mutable CriticalSection Lock{4000};
  MediaFifo<MediaEvent> Events;
  PlatformInterfaceRef<MediaPlaybackControl> Session;
  SyncEvent* Signal = nullptr;  // the session's Closed
  PlatformInterfaceRef<PlatformMediaSink> Sink;
  SharedRef<PlatformMediaTracks> Tracks;
  SharedRef<PlatformMediaFramework> Framework;
  MediaState State = MediaState::Closed;
  float Rate = 0.0f;
  float PendingRate = 0.0f;
  int64_t Duration = 0;
  bool Looping = false;
  bool SeekPending = false;
  bool AtEnd = false;
};

class PlatformMediaPlayer final : public MediaPlayer {
 public:
  PlatformMediaPlayer(MediaEventSink& Sink, SharedRef<PlatformMediaFramework> Framework);
  ~PlatformMediaPlayer() override;

  bool Open(const String& Url, const MediaOptions* Options) override;
  void Close() override;
  void TickInput(int64_t DeltaTicks) override;
  void TickFetch() override {}

  MediaState GetState() const override { return Controls->GetState(); }
  bool CanControl(int32_t Control) const override;
  float GetRate() const override { return Controls->GetRate(); }
  bool SetRate(float Rate) override { return Controls->SetRate(Rate); }
  bool Seek(int64_t Time) override;
  int64_t GetTime() const override { return Time; }
  int64_t GetDuration() const override { return Controls->GetDuration(); }
  bool IsLooping() const override { return Controls->IsLooping(); }
  bool SetLooping(bool Looping) override { return Controls->SetLooping(Looping); }

  int32_t GetNumTracks(int32_t Type) const override { return Tracks->GetNumTracks(Type); }
  int32_t GetSelectedTrack(int32_t Type) const override { return Tracks->GetSelectedTrack(Type); }
  bool SelectTrack(int32_t Type, int32_t Track) override { return Tracks->SelectTrack(Type, Track); }

  bool FetchVideoSample(SharedRef<MediaTextureSample>& Out) override;
  bool FetchAudioSample(SharedRef<MediaAudioSample>& Out) override;
  bool FetchMetadataSample(SharedRef<MediaBinarySample>& Out) override;
  bool FetchCaptionSample(SharedRef<MediaOverlaySample>& Out) override;

  String GetUrl() const override { return Url; }
  DisplayText GetTrackDisplayName(int32_t Type, int32_t Track) const override {
    return Tracks->GetTrackDisplayName(Type, Track);
  }
  const SharedRef<PlatformMediaTracks>& GetTracks() const { return Tracks; }

 private:
  // Closes an open player and tells the sink: tracks changed, closed.
  void CloseAndNotify();

  MediaEventSink& EventSink;
  String Url;
  PlatformInterfaceRef<PlatformMediaControls> Controls;
  SharedRef<PlatformMediaTracks> Tracks;
  int64_t Time = 0;
  int64_t SeekTarget = 0;
  bool WrapPending[4] = {};
};
