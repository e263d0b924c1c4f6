#pragma once
// ImageSequencePlayer: the media player of an image-sequence URL. It opens
// the sequence on a pool thread, advances the play time every frame, asks
// its loader for the frames around it and hands out one texture sample per
// displayed frame. It lives on the main thread; only its loader is shared.
#include <cstdint>

#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/media/media.h"
#include "media/image_sequence/sequence_loader.h"
#include "media/image_sequence/sequence_scheduler.h"
#include "online/base/async_call.h"

// Opening runs as an asynchronous call of the host's usual kinds.
inline constexpr auto& RunAsyncTask = AsyncCall::Launch;

using ImageSequencePlayerState = MediaState;
using ImageSequencePlayerEvent = MediaEvent;
using ImageSequenceEventSink = MediaEventSink;
using ImageSequenceOpenOptions = MediaOptions;

inline constexpr int32_t VideoTrackType = MediaVideoTrackType;
inline constexpr char16_t ImageSequenceUrlScheme[] = u"img://";
inline constexpr int32_t ImageSequenceUrlSchemeLength = 6;
// The option names shared by media sources and the player's open, interned
// at start-up.
extern const InternedName FrameRateOverrideDenominatorOption;
extern const InternedName FrameRateOverrideNumeratorOption;
extern const InternedName ProxyOverrideOption;
// Added once to the play time when playback starts or after a seek.
inline constexpr int64_t PlaybackStartOffset = 0;
inline constexpr float MinPlayRate = -8.0f;
inline constexpr float MaxPlayRate = 8.0f;

// Whether Name may be joined to a directory: one path component, no "..".
bool IsSinglePathComponent(const String& Name);

class ImageSequencePlayer final : public MediaPlayer {
 public:
  ImageSequencePlayer(ImageSequenceEventSink& Sink, SharedRef<ImageSequenceScheduler> Scheduler,
                      SharedRef<ImageSequenceGlobalCache> GlobalCache, const ImageSequenceSettings& Settings);
  ~ImageSequencePlayer() override;
  ImageSequencePlayer(const ImageSequencePlayer&) = delete;
  ImageSequencePlayer& operator=(const ImageSequencePlayer&) = delete;

  // Starts opening Url; false for a URL without the scheme.
  bool Open(const String& Url, const ImageSequenceOpenOptions* Options) override;
  void Close() override;
  void TickInput(int64_t DeltaTicks) override;
  void TickFetch() override;

  bool SetRate(float NewRate) override;
  bool Seek(int64_t Time) override;
  bool CanControl(int32_t Control) const override;
  bool IsLooping() const override { return Loop; }
  bool SetLooping(bool Looping) override {
    Loop = Looping;
    return true;
  }
  void GetSupportedRates(RateRangeSet& Out) const;

  bool FetchVideo(ImageSequenceSampleRef& Out);
  bool FetchVideoSample(SharedRef<MediaTextureSample>& Out) override;
  void FlushSamples() { LastSampleTime = NoSampleTime; }
  // Cache states: 1 cached, 2 loading, 3 pending.
  bool QueryCacheState(int32_t CacheState, TimeRangeSet& Out);

  int32_t GetNumTracks(int32_t Type) const override { return Type == VideoTrackType && Loader ? 1 : 0; }
  int32_t GetSelectedTrack(int32_t Type) const override;
  bool SelectTrack(int32_t Type, int32_t Track) override;

  ImageSequencePlayerState GetState() const override { return State; }
  int64_t GetTime() const override { return Time; }
  int64_t GetDuration() const override { return Duration; }
  float GetRate() const override { return Rate; }
  String GetUrl() const override { return Url; }
  String GetInfo() const override { return Loader ? Loader->GetInfo() : String(); }
  // The URL's base name (empty without a URL).
  DisplayText GetMediaName() const override;
  String GetStats() const override;
  // The runtime module's name, as the factory gives it.
  InternedName GetPlayerName() const override;

  // The one video track (index 0) with its one format (index 0).
  int32_t GetNumTrackFormats(int32_t Type, int32_t Track) const override;
  int32_t GetTrackFormat(int32_t Type, int32_t Track) const override;
  // True for format 0 of track 0 while ready; nothing is stored.
  bool SetTrackFormat(int32_t Type, int32_t Track, int32_t Format) override;
  DisplayText GetTrackDisplayName(int32_t Type, int32_t Track) const override;
  String GetTrackLanguage(int32_t Type, int32_t Track) const override;
  String GetTrackName(int32_t Type, int32_t Track) const override;
  // The output size and the loader's frame rate (a range of that one rate).
  bool GetVideoTrackFormat(int32_t Track, int32_t Format, MediaVideoTrackFormat& Out) const override;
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
