#pragma once
// The platform's media framework, as a small in-process stand-in: it plays
// sources that the process supplies itself (lists of timed video, audio,
// binary and text samples registered under a URL) by pushing their samples,
// in time order, into the stream sinks a player gives it, on one framework
// thread per playback session.
//
// - MFStartup / MFShutdown bracket its use (counted; the start result can be
//   scripted by tests). Sessions are made only while it is started.
// - Its four libraries are entries of the in-process dynamic-library table
//   (MediaFrameworkLibraryNames); MFStartup, MFShutdown and
//   CreateMediaPlaybackControl are entries of the first. A test makes one
//   library missing by unregistering it (and restores it with
//   RegisterMediaFrameworkLibraries).
// - A session (MediaPlaybackControl) opens a URL, then asks its callback's
//   owner for sinks: after the Opened event the owner describes the streams
//   (GetStreamDescription) and hands one media sink whose stream sinks, one
//   per stream in order, are fixed (SetMediaSink). Start plays from a
//   position (or from where it stands), Pause holds, Close ends it; each
//   change is answered by an event on the callback, from the framework
//   thread. A stream sink that answers PlatformFalse from ProcessSample is
//   full: the thread waits until RequestSamples (or a state change) before
//   offering the same sample again. At the end of the samples a looping
//   session starts again from the first, else it sends EndOfPresentation.
// - Shutdown stops the thread and drops the sinks; after it every call but
//   Release answers MediaErrorShutdown.
//
// Threads: sessions may be driven from any thread; callbacks and sink calls
// come from the session's framework thread, never while the session's lock
// is held.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/com_object.h"

inline constexpr uint32_t MediaFrameworkVersion = 0x20070;
inline constexpr HResult MF_E_STREAMSINKS_FIXED = int32_t(0xC00D4A3B);
inline constexpr HResult MediaErrorNotStarted = int32_t(0xC00D0001);
inline constexpr HResult MediaErrorUnknownSource = int32_t(0xC00D0002);
inline constexpr HResult MediaErrorShutdown = int32_t(0xC00D0003);
inline constexpr HResult MediaErrorNotOpen = int32_t(0xC00D0004);

inline constexpr const char16_t* MediaFrameworkLibraryNames[4] = {
    u"mediaplatform.so", u"mediasession.so", u"mediadecoders.so", u"mediasinks.so"};

enum class MediaStreamKind : uint8_t { Audio = 0, Caption = 1, Metadata = 2, Video = 3 };

// One stream of an in-process source.
struct MediaStreamDescription {
  MediaStreamKind Kind = MediaStreamKind::Video;
  std::u16string Name;
  std::u16string Language;
  std::u16string FormatName;  // "BGRA", "PCM16", "UTF8", ...
  int32_t Width = 0, Height = 0;            // video
  int32_t Channels = 0, SampleRate = 0;     // audio
  int32_t FrameRateNumerator = 0, FrameRateDenominator = 1;
};

// One timed sample (times in 100 ns ticks); Bytes are the pixels (BGRA,
// Width * 4 per row), the interleaved 16-bit audio frames, the binary
// payload or the UTF-8 text.
struct MediaSourceSample {
  int32_t Stream = 0;
  int64_t Time = 0;
  int64_t Duration = 0;
  std::vector<uint8_t> Bytes;
};

struct InProcessMediaSource {
  std::vector<MediaStreamDescription> Streams;
  std::vector<MediaSourceSample> Samples;  // in time order
  int64_t Duration = 0;
};

// Supplies Source under Url (replacing one of that URL); Unregister forgets
// it (sessions that opened it keep their copy).
void RegisterInProcessMediaSource(const std::u16string& Url, std::shared_ptr<const InProcessMediaSource> Source);
bool UnregisterInProcessMediaSource(const std::u16string& Url);

// What the framework hands a stream sink: a view of one sample.
struct MediaFrameworkSample {
  MediaStreamKind Kind = MediaStreamKind::Video;
  int32_t Stream = 0;
  int64_t Time = 0;
  int64_t Duration = 0;
  const uint8_t* Bytes = nullptr;
  int32_t Size = 0;
  const MediaStreamDescription* Description = nullptr;
};

class MediaStreamSinkInterface : public PlatformUnknown {
 public:
  static constexpr PlatformInterfaceId Id = PlatformInterfaceId::StreamSink;
  // PlatformOk when taken, PlatformFalse when full (offered again later).
  virtual HResult ProcessSample(const MediaFrameworkSample& Sample) = 0;
  // Drops what was handed before a seek or a stop.
  virtual HResult Flush() = 0;

 protected:
  ~MediaStreamSinkInterface() = default;
};

class MediaSinkInterface : public PlatformUnknown {
 public:
  static constexpr PlatformInterfaceId Id = PlatformInterfaceId::MediaSink;
  virtual HResult GetStreamSinkCount(uint32_t* Count) = 0;
  // *Out receives the stream sink with a reference.
  virtual HResult GetStreamSinkByIndex(uint32_t Index, MediaStreamSinkInterface** Out) = 0;
  // A sink's streams are fixed: both answer MF_E_STREAMSINKS_FIXED.
  virtual HResult AddStreamSink(uint32_t StreamId, MediaStreamSinkInterface** Out) = 0;
  virtual HResult RemoveStreamSink(uint32_t StreamId) = 0;
  virtual HResult Shutdown() = 0;

 protected:
  ~MediaSinkInterface() = default;
};

// Told of the presentation clock's changes (the sinks implement it).
class MediaClockStateSink : public PlatformUnknown {
 public:
  static constexpr PlatformInterfaceId Id = PlatformInterfaceId::ClockStateSink;
  virtual HResult OnClockStart(int64_t StartPosition) = 0;
  virtual HResult OnClockPause() = 0;
  virtual HResult OnClockStop() = 0;
  virtual HResult OnClockSetRate(float Rate) = 0;

 protected:
  ~MediaClockStateSink() = default;
};

enum class MediaSessionEvent : int32_t {
  Opened = 1,             // Status: the open's result
  Started = 2,            // after Start (also after a seek)
  Paused = 3,
  Stopped = 4,
  EndOfPresentation = 5,
  Closed = 6,
};

class MediaSessionCallback : public PlatformUnknown {
 public:
  static constexpr PlatformInterfaceId Id = PlatformInterfaceId::SessionCallback;
  virtual HResult OnSessionEvent(MediaSessionEvent Event, HResult Status, int64_t Position) = 0;

 protected:
  ~MediaSessionCallback() = default;
};

class MediaPlaybackControl : public PlatformUnknown {
 public:
  static constexpr PlatformInterfaceId Id = PlatformInterfaceId::PlaybackControl;
  // Resolves Url on the framework thread; Opened follows.
  virtual HResult Open(const char16_t* Url) = 0;
  virtual HResult GetStreamCount(uint32_t* Count) = 0;
  virtual HResult GetStreamDescription(uint32_t Index, MediaStreamDescription* Out) = 0;
  virtual HResult GetDuration(int64_t* Duration) = 0;
  // One stream sink per stream, in stream order (a reference is taken).
  virtual HResult SetMediaSink(MediaSinkInterface* Sink) = 0;
  // Position < 0: go on from where it stands.
  virtual HResult Start(int64_t Position) = 0;
  virtual HResult Pause() = 0;
  virtual HResult Stop() = 0;
  virtual HResult SetRate(float Rate) = 0;
  virtual HResult SetLooping(bool Looping) = 0;
  // A stream sink has room again.
  virtual HResult RequestSamples() = 0;
  virtual HResult Close() = 0;
  // Stops the framework thread (waiting for it) and drops the sinks.
  virtual HResult Shutdown() = 0;

 protected:
  ~MediaPlaybackControl() = default;
};

// The framework's entries (reached through the first library's table).
HResult MFStartup(uint32_t Version, uint32_t Flags);
HResult MFShutdown();
// A new session reporting to Callback (which it holds a reference on).
HResult CreateMediaPlaybackControl(MediaSessionCallback* Callback, MediaPlaybackControl** Out);

using MFStartupEntry = HResult (*)(uint32_t, uint32_t);
using MFShutdownEntry = HResult (*)();
using CreateMediaPlaybackControlEntry = HResult (*)(MediaSessionCallback*, MediaPlaybackControl**);

// (Re-)registers the four libraries (done at start-up).
void RegisterMediaFrameworkLibraries();

// The framework's state, for tests.
bool IsMediaFrameworkStarted();
int32_t GetMediaFrameworkStartupCalls();
int32_t GetMediaFrameworkShutdownCalls();
int32_t GetLiveMediaSessionCount();
// The result the next MFStartup calls give (PlatformOk restores normal).
void SetMediaFrameworkStartupResult(HResult Result);
