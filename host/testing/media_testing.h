#pragma once
// A scripted media player for tests of code that drives the host's media
// players: ScopedScriptedPlayerFactory registers a factory of
// ScriptedMediaPlayer with the media module for URLs that start with
// "scripted://" while it lives. A scripted player opens into Preparing and
// reports Opened when the test calls FinishOpen; it records the rates, seeks
// and closes it is asked for, and its time moves only by TickInput at its
// rate or by a test setting it.
#include <cstdint>
#include <vector>

#include "host/media/media.h"

inline constexpr char16_t ScriptedMediaScheme[] = u"scripted://";

class ScriptedMediaPlayer final : public MediaPlayer {
 public:
  explicit ScriptedMediaPlayer(MediaEventSink& Sink) : Sink(Sink) {}
  bool Open(const String& Url, const MediaOptions* Options) override;
  void Close() override;
  void TickInput(int64_t DeltaTicks) override;
  void TickFetch() override {}
  MediaState GetState() const override { return State; }
  bool CanControl(int32_t Control) const override;
  float GetRate() const override { return Rate; }
  bool SetRate(float NewRate) override;
  bool Seek(int64_t NewTime) override;
  int64_t GetTime() const override { return Time; }
  int64_t GetDuration() const override { return Duration; }
  bool IsLooping() const override { return Loop; }
  bool SetLooping(bool Looping) override {
    Loop = Looping;
    return true;
  }
  int32_t GetNumTracks(int32_t) const override { return 0; }
  int32_t GetSelectedTrack(int32_t) const override { return -1; }
  bool SelectTrack(int32_t, int32_t) override { return false; }
  bool FetchVideoSample(SharedRef<MediaTextureSample>& Out) override {
    Out.Reset();
    return false;
  }

  // Ends the open with Duration ticks and sends Opened.
  void FinishOpen(int64_t MediaDuration);
  void SetTime(int64_t NewTime) { Time = NewTime; }

  String OpenedUrl;
  bool Seekable = true;
  std::vector<int64_t> Seeks;
  std::vector<float> Rates;
  int32_t Closes = 0;

 private:
  MediaEventSink& Sink;
  MediaState State = MediaState::Closed;
  float Rate = 0.0f;
  int64_t Time = 0;
  int64_t Duration = 0;
  bool Loop = false;
};

class ScopedScriptedPlayerFactory final : public MediaPlayerFactory {
 public:
  ScopedScriptedPlayerFactory();
  ~ScopedScriptedPlayerFactory() override;
  bool CanPlayUrl(const String& Url, DynArray<DisplayText>* Errors) const override;
  SharedRef<MediaPlayer> CreateMediaPlayer(MediaEventSink& Sink) const override;
  String GetPlayerName() const override { return String(u"Scripted"); }
  DisplayText GetDisplayName() const override;
  bool SupportsFeature(int32_t) const override { return false; }

  // The players made so far, oldest first.
  mutable std::vector<ScriptedMediaPlayer*> Made;

 private:
  MediaModule* Module = nullptr;
};

// A media source of a URL given by the test.
class ScriptedMediaSource final : public MediaSource {
  DECLARE_REFLECTED_CLASS(ScriptedMediaSource, MediaSource)

 public:
  ScriptedMediaSource() = default;
  String Url;
  String GetUrl() const override { return Url; }
  bool Validate() const override { return !Url.IsEmpty(); }
};
