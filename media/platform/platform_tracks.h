#pragma once
// The tracks and samples of a platform media player, and the sinks through
// which the framework's thread hands it samples.
//
// PlatformMediaTracks holds one group per sample kind {queue, tracks}: the
// tracks come from the streams the framework found at open; samples of a
// kind's selected track are copied into pooled samples and queued, others
// dropped. A full video queue makes its stream sink answer "full" (the
// framework waits and offers the sample again); the other kinds keep their
// newest samples instead, so a kind nobody reads never stalls the video.
// The player fetches a kind's oldest sample once its time has come.
//
// Threads: the framework's thread routes and flushes; the player's thread
// fetches, selects and resets. The lock guards the track arrays and the
// selections; each queue has its own consumer lock.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/display_text.h"
#include "host/media/media.h"
#include "media/platform/media_pools.h"
#include "media/platform/platform_samples.h"
#include "platform/critical_section.h"
#include "platform/media/media_framework.h"

struct PlatformTrackFormat {
  PlatformInterfaceRef<PlatformUnknown> InputType;
  PlatformInterfaceRef<PlatformUnknown> OutputType;
  String TypeName;
  int32_t Width = 0, Height = 0;
  int32_t Channels = 0, SampleRate = 0;
  int32_t FrameRateNumerator = 0, FrameRateDenominator = 1;
};

struct PlatformTrack {
  PlatformInterfaceRef<PlatformUnknown> StreamDescriptor;
  DisplayText DisplayName;
  DynArray<PlatformTrackFormat> Formats;
  PlatformInterfaceRef<PlatformUnknown> TypeHandler;
  String Language;
  String Name;
  int32_t StreamIndex = -1;
  int32_t SelectedFormat = 0;
};

// A kind's slot in per-kind arrays.
inline int32_t KindSlot(MediaStreamKind Kind) { return int32_t(Kind) & 3; }

class PlatformMediaTracks {
 public:
  static constexpr int64_t MaxQueuedSamples = 8;
  // Samples a kind's pool makes ready with the kind's first sample: a full
  // queue, the one being filled, the one being shown and two on their way
  // back.
  static constexpr int32_t ReservedSamples = int32_t(MaxQueuedSamples) + 4;

  PlatformMediaTracks();
  ~PlatformMediaTracks();
  PlatformMediaTracks(const PlatformMediaTracks&) = delete;
  PlatformMediaTracks& operator=(const PlatformMediaTracks&) = delete;

  // The streams of the opened media become its tracks; the first of each
  // kind is selected.
  void Initialize(const std::vector<MediaStreamDescription>& Streams);
  // Forgets the tracks and every queued sample; selections back to -1.
  void Reset();

  // Framework thread: routes one sample. PlatformFalse: the video queue is
  // full, offer it again later.
  HResult ProcessSample(const MediaFrameworkSample& Sample);
  // Drops the queued samples of Kind.
  void Flush(MediaStreamKind Kind);
  void FlushAll();

  int32_t GetNumTracks(int32_t Type) const;
  int32_t GetSelectedTrack(int32_t Type) const;
  // False for an unknown type or track; -1 deselects.
  bool SelectTrack(int32_t Type, int32_t Track);
  // The kind's track: its name, or empty.
  DisplayText GetTrackDisplayName(int32_t Type, int32_t Track) const;

  // The oldest sample of its kind once its time is at or before Time; while
  // AfterWrap is set (the play time wrapped round a loop) samples later than
  // Time are the rest of the last pass and come at once.
  bool FetchVideo(int64_t Time, bool& AfterWrap, SharedRef<MediaTextureSample>& Out);
  bool FetchAudio(int64_t Time, bool& AfterWrap, SharedRef<MediaAudioSample>& Out);
  bool FetchMetadata(int64_t Time, bool& AfterWrap, SharedRef<MediaBinarySample>& Out);
  bool FetchCaption(int64_t Time, bool& AfterWrap, SharedRef<MediaOverlaySample>& Out);

  int64_t GetQueuedCount(MediaStreamKind Kind) const;

 private:
  template <typename SampleType>
  struct Group {
    // Room for a full queue and the sample that finds it full.
    MediaSampleQueue<SampleType> Queue{int32_t(MaxQueuedSamples) + 2};
    DynArray<PlatformTrack> Tracks;
  };
  // The kind's selected track's stream index, or -1 (under Lock).
  int32_t SelectedStream(MediaStreamKind Kind) const;
  // Visit(the kind's group) of This (const or not); for a kind outside the
  // four, the value-initialised result (null, 0) without a call.
  template <typename Self, typename Visitor>
  static auto VisitGroup(Self& This, MediaStreamKind Kind, Visitor&& Visit);

  std::unique_ptr<MediaObjectPool<PooledBufferSample>> SamplePool;
  bool SamplePoolReserved = false;  // framework thread
  Group<PooledBufferSample> Audio;
  Group<PlatformTextSample> Captions;
  mutable CriticalSection Lock{4000};
  Group<PlatformBinarySample> Metadata;
  int32_t Selections[4] = {-1, -1, -1, -1};  // by MediaStreamKind
  std::unique_ptr<MediaObjectPool<PlatformVideoSample>> SecondPool;  // made with the first video sample
  Group<PlatformVideoSample> Video;
};

class PlatformStreamSink;

// The framework's media sink: one stream sink per stream, fixed.
class PlatformMediaSink final : public ComObject<MediaSinkInterface, MediaClockStateSink> {
 public:
  PlatformMediaSink(const SharedRef<PlatformMediaTracks>& Tracks, const std::vector<MediaStreamDescription>& Streams);

  HResult GetStreamSinkCount(uint32_t* Count) override;
  HResult GetStreamSinkByIndex(uint32_t Index, MediaStreamSinkInterface** Out) override;
  HResult AddStreamSink(uint32_t, MediaStreamSinkInterface**) override { return MF_E_STREAMSINKS_FIXED; }
  HResult RemoveStreamSink(uint32_t) override { return MF_E_STREAMSINKS_FIXED; }
  HResult Shutdown() override;
  HResult OnClockStart(int64_t) override { return PlatformOk; }
  HResult OnClockPause() override { return PlatformOk; }
  HResult OnClockStop() override { return PlatformOk; }
  HResult OnClockSetRate(float) override { return PlatformOk; }

 private:
  ~PlatformMediaSink() override;
  CriticalSection Lock{4000};
  std::vector<PlatformInterfaceRef<PlatformStreamSink>> Streams;
};

class PlatformStreamSink final : public ComObject<MediaStreamSinkInterface, MediaClockStateSink> {
 public:
  PlatformStreamSink(const SharedRef<PlatformMediaTracks>& Tracks, MediaStreamKind Kind);

  HResult ProcessSample(const MediaFrameworkSample& Sample) override;
  HResult Flush() override;
  HResult OnClockStart(int64_t) override { return PlatformOk; }
  HResult OnClockPause() override { return PlatformOk; }
  HResult OnClockStop() override { return PlatformOk; }
  HResult OnClockSetRate(float) override { return PlatformOk; }
  // Stops routing (the player is closing).
  void Detach();

 private:
  ~PlatformStreamSink() override;
  // Tracks taken under the lock: null once detached.
  SharedRef<PlatformMediaTracks> CurrentTracks();
  CriticalSection Lock{4000};
  SharedRef<PlatformMediaTracks> Tracks;
  MediaStreamKind Kind;
};
