#pragma once
// ImageSequencePlayer: the media player of an image-sequence URL. It opens
// the sequence on a pool thread, advances the play time every frame, asks
// its loader for the frames around it and hands out one texture sample per
// displayed frame. It lives on the main thread; only its loader is shared.
#include <cstdint>

#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "media/image_sequence/sequence_loader.h"
#include "media/image_sequence/sequence_scheduler.h"
#include "online/base/async_call.h"

// Opening runs as an asynchronous call of the host's usual kinds.
inline constexpr auto& RunAsyncTask = AsyncCall::Launch;

enum class ImageSequencePlayerState : int32_t { Closed = 0, Error = 1, Paused = 2, Playing = 3, Preparing = 4, Stopped = 5 };

enum class ImageSequencePlayerEvent : int32_t {
  Closed = 1,
  Opened = 3,
  OpenFailed = 4,
  EndReached = 5,
  PlaybackResumed = 6,
  PlaybackSuspended = 7,
  SeekCompleted = 8,
  TracksChanged = 9,
};

inline constexpr int32_t VideoTrackType = 6;
inline constexpr char16_t ImageSequenceUrlScheme[] = u"img://";
inline constexpr int32_t ImageSequenceUrlSchemeLength = 6;
inline constexpr char16_t FrameRateOverrideNumeratorOption[] = u"ImgMediaFrameRateOverrideNumerator";
inline constexpr char16_t FrameRateOverrideDenominatorOption[] = u"ImgMediaFrameRateOverrideDenominator";
inline constexpr char16_t ProxyOverrideOption[] = u"ImgMediaProxyOverride";
// Added once to the play time when playback starts or after a seek.
inline constexpr int64_t PlaybackStartOffset = 0;
inline constexpr float MinPlayRate = -8.0f;
inline constexpr float MaxPlayRate = 8.0f;

// Receives the player's events (the media framework's sink).
class ImageSequenceEventSink {
 public:
  virtual ~ImageSequenceEventSink() = default;
  virtual void ReceiveEvent(ImageSequencePlayerEvent Event) = 0;
};

// The options an open is given.
class ImageSequenceOpenOptions {
 public:
  virtual ~ImageSequenceOpenOptions() = default;
  virtual String GetStringOption(const char16_t* Name, const String& Default) const = 0;
  virtual int64_t GetIntOption(const char16_t* Name, int64_t Default) const = 0;
};

// Whether Name may be joined to a directory: one path component, no "..".
bool IsSinglePathComponent(const String& Name);

class ImageSequencePlayer {
 public:
  ImageSequencePlayer(ImageSequenceEventSink& Sink, SharedRef<ImageSequenceScheduler> Scheduler,
                      SharedRef<ImageSequenceGlobalCache> GlobalCache, const ImageSequenceSettings& Settings);
  ~ImageSequencePlayer();
  ImageSequencePlayer(const ImageSequencePlayer&) = delete;
  ImageSequencePlayer& operator=(const ImageSequencePlayer&) = delete;

  // Starts opening Url; false for a URL without the scheme.
  bool Open(const String& Url, const ImageSequenceOpenOptions* Options);
  void Close();
  void TickInput(int64_t DeltaTicks);
  void TickFetch();

  bool SetRate(float NewRate);
  bool Seek(int64_t Time);
  bool CanControl(int32_t Control) const;
  bool IsLooping() const { return Loop; }
  bool SetLooping(bool Looping) {
    Loop = Looping;
    return true;
  }
  void GetSupportedRates(RateRangeSet& Out) const;

  bool FetchVideo(ImageSequenceSampleRef& Out);
  void FlushSamples() { LastSampleTime = NoSampleTime; }
  // Cache states: 1 cached, 2 loading, 3 pending.
  bool QueryCacheState(int32_t CacheState, TimeRangeSet& Out);

  int32_t GetNumTracks(int32_t Type) const { return Type == VideoTrackType && Loader ? 1 : 0; }
  int32_t GetSelectedTrack(int32_t Type) const;
  bool SelectTrack(int32_t Type, int32_t Track);

  ImageSequencePlayerState GetState() const { return State; }
  int64_t GetTime() const { return Time; }
  int64_t GetDuration() const { return Duration; }
  float GetRate() const { return Rate; }
  const String& GetUrl() const { return Url; }
  String GetInfo() const { return Loader ? Loader->GetInfo() : String(); }
  bool IsReady() const;

 private:
  static constexpr int64_t NoSampleTime = INT64_MIN;
  void Send(ImageSequencePlayerEvent Event) { Sink.ReceiveEvent(Event); }

  ImageSequenceEventSink& Sink;
  SharedRef<ImageSequenceScheduler> Scheduler;
  SharedRef<ImageSequenceGlobalCache> GlobalCache;
  ImageSequenceSettings Settings;
  SharedRef<ImageSequenceLoader> Loader;
  String Url;
  int64_t Duration = 0;
  int64_t Time = 0;
  int64_t LastSampleTime = NoSampleTime;
  float Rate = 0.0f;
  ImageSequencePlayerState State = ImageSequencePlayerState::Closed;
  int32_t SelectedVideoTrack = -1;
  bool StartOffsetApplied = false;
  bool SkipNextAdvance = false;
  bool Loop = false;
  bool FramesRequestedThisFrame = true;
};
