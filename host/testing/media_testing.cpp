/*
 * Plays no media: it moves a player through its states on request and reports to the event sink.
 * Open leads to Preparing, FinishOpen to Stopped, and SetRate to Playing or Paused. The factory
 * registers itself with the media module and lists each player it makes, which is how a test gets
 * hold of one.
 */
#include "host/testing/media_testing.h"

#include "host/text/text.h"

DEFINE_REFLECTED_CLASS(ScriptedMediaSource, u"/Script/HostTesting", 0)

bool ScriptedMediaPlayer::Open(const String& Url, const MediaOptions* Options) {
  (void)Options;
  // Reopening an open player counts a close and sends Closed first; on a closed player this does
  // nothing.
  Close();
  OpenedUrl = Url;
  State = MediaState::Preparing;
  return true;
}

void ScriptedMediaPlayer::Close() {
  if (State == MediaState::Closed) return;
  ++Closes;
  State = MediaState::Closed;
  Rate = 0.0f;
  Time = 0;
  Duration = 0;
  OpenedUrl = String();
  // Sent last, so a sink that queries the player from the event sees it closed, with time and
  // duration 0.
  Sink.ReceiveEvent(MediaEvent::Closed);
}

void ScriptedMediaPlayer::FinishOpen(int64_t MediaDuration) {
  Duration = MediaDuration;
  State = MediaState::Stopped;
  Sink.ReceiveEvent(MediaEvent::Opened);
}

void ScriptedMediaPlayer::TickInput(int64_t DeltaTicks) {
  if (State != MediaState::Playing) return;
  // The product is cut to whole ticks: rate 0.5 over 101 ticks adds 50.
  Time += int64_t(double(Rate) * double(DeltaTicks));
  // With Duration 1000, a time of 1050 wraps to 50. Without looping, time runs on past the
  // duration.
  if (Duration > 0 && Loop) Time %= Duration;
}

bool ScriptedMediaPlayer::CanControl(int32_t Control) const {
  const bool Open = State != MediaState::Closed && State != MediaState::Preparing && State != MediaState::Error;
  return Control == MediaControlSeek ? Open && Seekable : Open;
}

bool ScriptedMediaPlayer::SetRate(float NewRate) {
  if (State == MediaState::Closed || State == MediaState::Preparing) return false;
  Rates.push_back(NewRate);
  Rate = NewRate;
  State = NewRate != 0.0f ? MediaState::Playing : MediaState::Paused;
  return true;
}

bool ScriptedMediaPlayer::Seek(int64_t NewTime) {
  if (!CanControl(MediaControlSeek)) return false;
  Seeks.push_back(NewTime);
  Time = NewTime;
  return true;
}

ScopedScriptedPlayerFactory::ScopedScriptedPlayerFactory() {
  Module = LoadMediaModule();
  if (Module) Module->RegisterPlayerFactory(*this);
}

ScopedScriptedPlayerFactory::~ScopedScriptedPlayerFactory() {
  if (Module) Module->UnregisterPlayerFactory(*this);
}

bool ScopedScriptedPlayerFactory::CanPlayUrl(const String& Url, DynArray<DisplayText>* Errors) const {
  const String Scheme(ScriptedMediaScheme);
  // The length is compared first, so the prefix is not read past the end of a shorter URL.
  const bool Plays = Url.GetLength() >= Scheme.GetLength() &&
                     String(Url.GetText(), Scheme.GetLength()) == Scheme;
  if (!Plays && Errors) Errors->Add(DisplayText::FromString(String(u"Not a scripted URL")));
  return Plays;
}

SharedRef<MediaPlayer> ScopedScriptedPlayerFactory::CreateMediaPlayer(MediaEventSink& Sink) const {
  SharedRef<ScriptedMediaPlayer> Player = MakeShared<ScriptedMediaPlayer>(Sink);
  // A plain pointer that does not keep the player alive; it is valid only while a shared reference
  // exists.
  Made.push_back(Player.Get());
  return Player;
}

DisplayText ScopedScriptedPlayerFactory::GetDisplayName() const {
  return DisplayText::FromString(String(u"Scripted player"));
}
