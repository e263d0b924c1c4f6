#pragma once
// The host's media framework: player factories register with the media
// module, which finds the one that plays a URL; players report to an event
// sink and hand out texture samples; a media clock ticks its sinks once per
// frame; media sources name what to play and carry an options map. Platform
// back ends register here too.
//
// Main thread: the module's registrations, the clock's ticks and the players.
// Texture samples may be read from any thread once handed out.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/curves/frame_time.h"
#include "host/text/display_text.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/objects/objects.h"

inline constexpr char16_t MediaModuleName[] = u"Media";

// Media times are signed counts of 100-nanosecond ticks.
inline constexpr int64_t MediaTicksPerSecond = 10'000'000;

enum class MediaEvent : int32_t {
  Closed = 1,
  Opened = 3,
  OpenFailed = 4,
  EndReached = 5,
  PlaybackResumed = 6,
  PlaybackSuspended = 7,
  SeekCompleted = 8,
  TracksChanged = 9,
};

enum class MediaState : int32_t { Closed = 0, Error = 1, Paused = 2, Playing = 3, Preparing = 4, Stopped = 5 };

// Receives a player's events, in the order the player sends them.
class MediaEventSink {
 public:
  virtual ~MediaEventSink() = default;
  virtual void ReceiveEvent(MediaEvent Event) = 0;
};

// Named options of an open: a source's own fields first, then its map.
class MediaOptions {
 public:
  virtual ~MediaOptions() = default;
  virtual String GetMediaOptionString(const InternedName& Name, const String& Default) const = 0;
  virtual int64_t GetMediaOptionInt(const InternedName& Name, int64_t Default) const = 0;
};

// What to play: a URL and its options. The options map answers the names a
// derived source does not answer itself; a name set again replaces its value.
// Reflected, so that sources are made, named, duplicated and saved as objects.
class MediaSource : public ReflectedObject, public MediaOptions {
  DECLARE_REFLECTED_CLASS(MediaSource, ReflectedObject)

 public:
  virtual String GetUrl() const = 0;
  virtual bool Validate() const = 0;

  void SetMediaOption(const InternedName& Name, const String& Value);
  void SetMediaOption(const InternedName& Name, int64_t Value);
  String GetMediaOptionString(const InternedName& Name, const String& Default) const override;
  int64_t GetMediaOptionInt(const InternedName& Name, int64_t Default) const override;

 private:
  struct Option {
    InternedName Name;
    String Text;
    int64_t Number = 0;
    bool IsNumber = false;
  };
  Option& FindOrAdd(const InternedName& Name);
  const Option* Find(const InternedName& Name) const;
  DynArray<Option> Options;
};

// Pixel formats of texture samples.
enum class MediaSampleFormat : int32_t {
  None = 0,
  CharBgra = 2,    // four 8-bit channels per pixel, blue first
  FloatRgba = 11,  // four 16-bit floating-point channels per pixel
};

// One decoded video frame and the time span it shows.
class MediaTextureSample {
 public:
  virtual ~MediaTextureSample() = default;
  virtual const void* GetBuffer() const = 0;
  virtual int32_t GetWidth() const = 0;
  virtual int32_t GetHeight() const = 0;
  virtual int32_t GetStride() const = 0;  // bytes per row
  virtual MediaSampleFormat GetFormat() const = 0;
  virtual int64_t GetTime() const = 0;
  virtual int64_t GetDuration() const = 0;
};

inline constexpr int32_t MediaVideoTrackType = 6;
inline constexpr int32_t MediaAudioTrackType = 0;
inline constexpr int32_t MediaCaptionTrackType = 1;
inline constexpr int32_t MediaMetadataTrackType = 3;

// Decoded audio: interleaved signed 16-bit frames.
class MediaAudioSample {
 public:
  virtual ~MediaAudioSample() = default;
  virtual const void* GetBuffer() const = 0;
  virtual int32_t GetFrames() const = 0;
  virtual int32_t GetChannels() const = 0;
  virtual int32_t GetSampleRate() const = 0;
  virtual int64_t GetTime() const = 0;
  virtual int64_t GetDuration() const = 0;
};

// A timed block of a metadata stream's bytes.
class MediaBinarySample {
 public:
  virtual ~MediaBinarySample() = default;
  virtual const void* GetData() const = 0;
  virtual int32_t GetSize() const = 0;
  virtual int64_t GetTime() const = 0;
  virtual int64_t GetDuration() const = 0;
};

// A caption or subtitle text to show over the video.
class MediaOverlaySample {
 public:
  virtual ~MediaOverlaySample() = default;
  virtual DisplayText GetText() const = 0;
  virtual int64_t GetTime() const = 0;
  virtual int64_t GetDuration() const = 0;
};

// A media player: open and close, the play controls, tracks and samples.
// Ticks come from whoever drives playback: TickInput advances the play time,
// TickFetch asks for the frames it needs.
// A range of floats (frame rates, play rates) whose bounds are exclusive,
// inclusive or open.
struct FloatRange {
  FrameBoundKind LowerKind = FrameBoundKind::Open;
  float Lower = 0.0f;
  FrameBoundKind UpperKind = FrameBoundKind::Open;
  float Upper = 0.0f;

  // Neither bound open and lower > upper, or lower = upper with at least
  // one bound exclusive.
  bool IsEmpty() const;
  // Two empty ranges are equal; otherwise kinds and the values of bounds
  // that are not open must match.
  static bool Equals(const FloatRange& A, const FloatRange& B);
};

// One format of a video track.
struct MediaVideoTrackFormat {
  int32_t Width = 0;
  int32_t Height = 0;
  float FrameRate = 0.0f;
  FloatRange FrameRates;
  String TypeName;
};

class MediaPlayer {
 public:
  virtual ~MediaPlayer() = default;
  virtual bool Open(const String& Url, const MediaOptions* Options) = 0;
  virtual void Close() = 0;
  virtual void TickInput(int64_t DeltaTicks) = 0;
  virtual void TickFetch() = 0;

  virtual MediaState GetState() const = 0;
  virtual bool CanControl(int32_t Control) const = 0;
  virtual float GetRate() const = 0;
  virtual bool SetRate(float Rate) = 0;
  virtual bool Seek(int64_t Time) = 0;
  virtual int64_t GetTime() const = 0;
  virtual int64_t GetDuration() const = 0;
  virtual bool IsLooping() const = 0;
  virtual bool SetLooping(bool Looping) = 0;

  virtual int32_t GetNumTracks(int32_t Type) const = 0;
  virtual int32_t GetSelectedTrack(int32_t Type) const = 0;
  virtual bool SelectTrack(int32_t Type, int32_t Track) = 0;

  // Descriptions of the media and its tracks, for the user; a player that
  // has none gives the neutral answers (empty texts, no formats, -1).
  virtual String GetInfo() const { return String(); }
  virtual String GetUrl() const { return String(); }
  virtual DisplayText GetMediaName() const { return DisplayText(); }
  virtual String GetStats() const { return String(); }
  virtual InternedName GetPlayerName() const { return InternedName(); }
  virtual int32_t GetNumTrackFormats(int32_t Type, int32_t Track) const {
    (void)Type;
    (void)Track;
    return 0;
  }
  virtual int32_t GetTrackFormat(int32_t Type, int32_t Track) const {
    (void)Type;
    (void)Track;
    return -1;
  }
  virtual bool SetTrackFormat(int32_t Type, int32_t Track, int32_t Format) {
    (void)Type;
    (void)Track;
    (void)Format;
    return false;
  }
  virtual DisplayText GetTrackDisplayName(int32_t Type, int32_t Track) const {
    (void)Type;
    (void)Track;
    return DisplayText();
  }
  virtual String GetTrackLanguage(int32_t Type, int32_t Track) const {
    (void)Type;
    (void)Track;
    return String();
  }
  virtual String GetTrackName(int32_t Type, int32_t Track) const {
    (void)Type;
    (void)Track;
    return String();
  }
  virtual bool GetVideoTrackFormat(int32_t Track, int32_t Format, MediaVideoTrackFormat& Out) const {
    (void)Track;
    (void)Format;
    (void)Out;
    return false;
  }

  // The sample to show now, once per sample; false when there is none new.
  virtual bool FetchVideoSample(SharedRef<MediaTextureSample>& Out) = 0;
  // The same for the other kinds; a player without such tracks has none.
  virtual bool FetchAudioSample(SharedRef<MediaAudioSample>& Out) {
    Out.Reset();
    return false;
  }
  virtual bool FetchMetadataSample(SharedRef<MediaBinarySample>& Out) {
    Out.Reset();
    return false;
  }
  virtual bool FetchCaptionSample(SharedRef<MediaOverlaySample>& Out) {
    Out.Reset();
    return false;
  }
};

class MediaPlayerFactory {
 public:
  virtual ~MediaPlayerFactory() = default;
  // False for a URL it cannot play, with one error text appended when
  // Errors is given.
  virtual bool CanPlayUrl(const String& Url, DynArray<DisplayText>* Errors) const = 0;
  virtual SharedRef<MediaPlayer> CreateMediaPlayer(MediaEventSink& Sink) const = 0;
  virtual String GetPlayerName() const = 0;
  virtual DisplayText GetDisplayName() const = 0;
  virtual bool SupportsFeature(int32_t Feature) const = 0;
};

// A platform's own media back end (decoders, sinks) known to the module.
class MediaBackEnd {
 public:
  virtual ~MediaBackEnd() = default;
  virtual String GetBackEndName() const = 0;
};

// Something the clock ticks once per frame.
class MediaClockSink {
 public:
  virtual ~MediaClockSink() = default;
  virtual void TickClock(int64_t DeltaTicks) = 0;
};

// Ticks its sinks once per Tick, in the order they were added. Sinks are
// held weakly: one that is gone is dropped at the next tick.
class MediaClock {
 public:
  void AddSink(const SharedRef<MediaClockSink>& Sink);
  void RemoveSink(const MediaClockSink* Sink);
  void Tick(int64_t DeltaTicks);
  int32_t GetSinkCount() const { return Sinks.GetCount(); }

 private:
  DynArray<WeakRef<MediaClockSink>> Sinks;
};

class MediaModule final : public ModuleInterface {
 public:
  // A factory registered twice is kept once. Factories are not owned: each
  // unregisters itself before it goes.
  void RegisterPlayerFactory(MediaPlayerFactory& Factory);
  void UnregisterPlayerFactory(MediaPlayerFactory& Factory);
  const DynArray<MediaPlayerFactory*>& GetPlayerFactories() const { return Factories; }
  // The first registered factory that plays Url; null (with every
  // factory's error texts in Errors) when none does.
  MediaPlayerFactory* FindPlayerFactory(const String& Url, DynArray<DisplayText>* Errors) const;

  void AddPlatformBackEnd(MediaBackEnd& BackEnd);
  void RemovePlatformBackEnd(MediaBackEnd& BackEnd);
  const DynArray<MediaBackEnd*>& GetPlatformBackEnds() const { return BackEnds; }

  MediaClock& GetClock() { return Clock; }
  // Once per frame: the clock ticks with the last frame's length.
  void Tick() override;
  void Shutdown() override;

 private:
  DynArray<MediaPlayerFactory*> Factories;
  DynArray<MediaBackEnd*> BackEnds;
  MediaClock Clock;
};

// The media module, loaded by name; null when it cannot be loaded.
MediaModule* LoadMediaModule();

// Where a player factory or back end joined the media module. The media
// module may shut down first (it forgets its factories and back ends then),
// so Leave answers the module only while the one joined is still loaded.
class MediaModuleRegistration {
 public:
  MediaModule* Join();
  MediaModule* Leave();

 private:
  MediaModule* JoinedTo = nullptr;
};

// ---------------------------------------------------------------------------
// The media player object: a reflected object that plays media sources on a
// player made by the media module's factory for the source's URL, and is that
// player's event sink. Its own event list repeats the player's events after
// it has acted on them. Output objects show whichever player object is set on
// them. Main thread only; once it has a player, the media module's clock
// ticks it every frame (TickPlayer).

// The control that CanControl answers for seeking.
inline constexpr int32_t MediaControlSeek = 4;

// How an open with options starts: the time to seek to once open, whether to
// play (1) or not (2), whether to loop (1) or not (2).
struct MediaOpenOptions {
  uint8_t Reserved[16] = {};
  int64_t Unused = -1;
  int32_t Flags = 0;
  int64_t SeekTime = 0;
  uint8_t PlayOnOpen = 2;
  uint8_t LoopMode = 2;
};
// SetBlockOnTime's value for "no time".
inline constexpr int64_t MediaNoBlockTime = INT64_MIN;

class MediaPlayerObject : public ReflectedObject, public MediaEventSink {
  DECLARE_REFLECTED_CLASS(MediaPlayerObject, ReflectedObject)

 public:
  MediaPlayerObject() = default;
  ~MediaPlayerObject() override;

  // The URL open now (empty: no media).
  String GetUrl() const;
  // Starts opening Source: false for no source, a source that does not
  // validate or a URL no factory plays. A plain open plays once open when
  // PlayOnOpen is set.
  bool OpenSource(MediaSource* Source);
  // The same, then once open: seeks to SeekTime (when the player can seek and
  // the time lies in the media), loops per LoopMode, plays per PlayOnOpen.
  bool OpenSourceWithOptions(MediaSource* Source, const MediaOpenOptions& Options);
  bool IsPreparing() const;
  int64_t GetDuration() const;
  int64_t GetTime() const;
  bool IsPlaying() const;
  float GetRate() const;
  bool SetRate(float Rate);
  bool Seek(int64_t Time);
  bool Pause() { return SetRate(0.0f); }
  // The player holds frame delivery until this time (MediaNoBlockTime: none).
  void SetBlockOnTime(int64_t Time) { BlockOnTime = Time; }
  int64_t GetBlockOnTime() const { return BlockOnTime; }
  bool SetLooping(bool Looping);
  bool IsLooping() const { return Looping; }
  bool SupportsSeeking() const;
  // The source at the playlist's current index (null for index -1).
  MediaSource* GetCurrentSource() const;
  // Closes the media; the playlist is emptied.
  void Close();
  // Advances the player's time and lets it fetch (a frame's ticks).
  void TickPlayer(int64_t DeltaTicks);

  MulticastDelegate<MediaEvent>& GetEvents() { return Events; }
  MediaPlayer* GetPlayer() const { return Player.Get(); }

  // Whether a plain OpenSource starts playing once open.
  uint8_t PlayOnOpen = 1;

  void ReceiveEvent(MediaEvent Event) override;
  void ReportReferences(ReferenceCollector& Collector) override;

 private:
  bool OpenWith(MediaSource* Source, const MediaOpenOptions* Options);
  SharedRef<MediaPlayer> Player;
  MediaPlayerFactory* PlayerFactory = nullptr;
  SharedRef<MediaClockSink> ClockSink;
  DynArray<MediaSource*> Playlist;
  int32_t PlaylistIndex = -1;
  MediaOpenOptions PendingOptions;
  bool HasPendingOptions = false;
  bool Looping = false;
  int64_t BlockOnTime = MediaNoBlockTime;
  MulticastDelegate<MediaEvent> Events;
};
ReflectedClass* GetMediaPlayerClass();

// Where a player's video goes: an output shows one player object (weakly held).
class MediaOutputObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(MediaOutputObject, ReflectedObject)

 public:
  MediaOutputObject() = default;
  MediaPlayerObject* GetPlayer() const { return static_cast<MediaPlayerObject*>(Player.Get()); }
  void SetPlayer(MediaPlayerObject* NewPlayer) { Player = WeakObjectReference(NewPlayer); }

 private:
  WeakObjectReference Player;
};
