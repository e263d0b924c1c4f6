/*
 * Matches media URLs to player factories and drives the resulting players from a shared clock.
 * Opening a source on a player object closes the old one, finds a factory through the module,
 * makes or reuses a player and parks the open options until the player reports Opened. Each module
 * tick turns the frame time into clock ticks, which pass through weakly held sinks to the players.
 * Factories and back ends are kept as plain pointers, so their owners must unregister them before
 * destroying them.
 */
#include "host/media/media.h"

#include <cmath>

#include "host/startup/host_time.h"

namespace {

uint8_t MediaModuleRegistrant = 0;
ModuleInterface* CreateMediaModule(void*) { return new MediaModule; }
[[maybe_unused]] const int32_t MediaModuleRegistration =
    RegisterModule(&MediaModuleRegistrant, MediaModuleName, CreateMediaModule);

template <typename T>
void RemovePointer(DynArray<T*>& List, T* Item) {
  // An item that is not in the list is ignored, so unregistering twice does no harm.
  const int32_t Index = List.Find(Item);
  if (Index >= 0) List.RemoveAt(Index);
}

}  // namespace

DEFINE_REFLECTED_CLASS(MediaSource, u"/Script/Media", ClassFlagAbstract)

MediaSource::Option& MediaSource::FindOrAdd(const InternedName& Name) {
  for (Option& Entry : Options) {
    if (Entry.Name == Name) return Entry;
  }
  // The returned reference points into Options and may not outlast the next addition.
  Option& Added = Options[Options.AddDefaulted()];
  Added.Name = Name;
  return Added;
}

const MediaSource::Option* MediaSource::Find(const InternedName& Name) const {
  for (const Option& Entry : Options) {
    if (Entry.Name == Name) return &Entry;
  }
  return nullptr;
}

void MediaSource::SetMediaOption(const InternedName& Name, const String& Value) {
  Option& Entry = FindOrAdd(Name);
  Entry.Text = Value;
  // Setting a name again replaces its kind as well: a number set over a text hides the text, and
  // the string getter then answers its default.
  Entry.IsNumber = false;
}

void MediaSource::SetMediaOption(const InternedName& Name, int64_t Value) {
  Option& Entry = FindOrAdd(Name);
  Entry.Number = Value;
  Entry.IsNumber = true;
}

// An option of the other kind is not converted: the default answers.
String MediaSource::GetMediaOptionString(const InternedName& Name, const String& Default) const {
  const Option* Entry = Find(Name);
  return Entry && !Entry->IsNumber ? Entry->Text : Default;
}

int64_t MediaSource::GetMediaOptionInt(const InternedName& Name, int64_t Default) const {
  const Option* Entry = Find(Name);
  return Entry && Entry->IsNumber ? Entry->Number : Default;
}

void MediaClock::AddSink(const SharedRef<MediaClockSink>& Sink) {
  if (!Sink) return;
  for (const WeakRef<MediaClockSink>& Held : Sinks) {
    // Adding a sink twice keeps one entry, so it is ticked once per tick. Expired entries pin to
    // null and cannot match, as Sink is not null here.
    if (Held.Pin().Get() == Sink.Get()) return;
  }
  Sinks.Add(WeakRef<MediaClockSink>(Sink));
}

void MediaClock::RemoveSink(const MediaClockSink* Sink) {
  for (int32_t i = Sinks.GetCount() - 1; i >= 0; --i) {
    if (Sinks[i].Pin().Get() == Sink) Sinks.RemoveAt(i);
  }
}

void MediaClock::Tick(int64_t DeltaTicks) {
  // A sink may add or remove sinks while it ticks: walk by index and pin
  // each one for the length of its tick.
  for (int32_t i = 0; i < Sinks.GetCount();) {
    // The pin keeps the sink alive even if its owner lets go of it during its own tick.
    SharedRef<MediaClockSink> Sink = Sinks[i].Pin();
    if (!Sink) {
      // The next entry moves into position i, so i must not advance here. The count is read anew
      // each round, so a sink appended during the walk is ticked in the same pass.
      Sinks.RemoveAt(i);
      continue;
    }
    Sink->TickClock(DeltaTicks);
    ++i;
  }
}

void MediaModule::RegisterPlayerFactory(MediaPlayerFactory& Factory) { Factories.AddUnique(&Factory); }

void MediaModule::UnregisterPlayerFactory(MediaPlayerFactory& Factory) { RemovePointer(Factories, &Factory); }

MediaPlayerFactory* MediaModule::FindPlayerFactory(const String& Url, DynArray<DisplayText>* Errors) const {
  for (MediaPlayerFactory* Factory : Factories) {
    // The first factory in registration order that accepts the URL wins; later ones are not asked.
    if (Factory->CanPlayUrl(Url, Errors)) return Factory;
  }
  return nullptr;
}

void MediaModule::AddPlatformBackEnd(MediaBackEnd& BackEnd) { BackEnds.AddUnique(&BackEnd); }

void MediaModule::RemovePlatformBackEnd(MediaBackEnd& BackEnd) { RemovePointer(BackEnds, &BackEnd); }

void MediaModule::Tick() {
  // NaN, infinite and negative frame times become 0, because converting a non-finite value to an
  // integer is undefined and time must not run backwards. Sinks are still ticked, with a delta of
  // 0.
  const double Seconds = std::isfinite(FrameDeltaTime) && FrameDeltaTime > 0.0 ? FrameDeltaTime : 0.0;
  Clock.Tick(int64_t(Seconds * double(MediaTicksPerSecond)));
}

void MediaModule::Shutdown() {
  Factories.Empty();
  BackEnds.Empty();
}

MediaModule* LoadMediaModule() { return static_cast<MediaModule*>(GetModuleRegistry().Load(MediaModuleName)); }

MediaModule* MediaModuleRegistration::Join() {
  JoinedTo = LoadMediaModule();
  return JoinedTo;
}

MediaModule* MediaModuleRegistration::Leave() {
  // The pointer is forgotten first, so a second Leave returns null. The module may have been
  // unloaded since Join, so the stored pointer is only compared with the loaded one and handed out
  // if they match.
  MediaModule* Joined = JoinedTo;
  JoinedTo = nullptr;
  return Joined && GetModuleRegistry().FindLoaded(MediaModuleName) == Joined ? Joined : nullptr;
}

// ---------------------------------------------------------------------------
// The media player object.

DEFINE_REFLECTED_CLASS(MediaPlayerObject, u"/Script/Media", 0)
DEFINE_REFLECTED_CLASS(MediaOutputObject, u"/Script/Media", 0)

ReflectedClass* GetMediaPlayerClass() { return MediaPlayerObject::StaticClass(); }

namespace {
// Ticks a player object from the media clock while the object lives.
class PlayerObjectClockSink final : public MediaClockSink {
 public:
  // Keeps a plain reference, so the sink relies on the player object owning it and dropping it on
  // destruction.
  explicit PlayerObjectClockSink(MediaPlayerObject& Owner) : Owner(Owner) {}
  void TickClock(int64_t DeltaTicks) override { Owner.TickPlayer(DeltaTicks); }

 private:
  MediaPlayerObject& Owner;
};
}  // namespace

MediaPlayerObject::~MediaPlayerObject() {
  // The clock holds its sinks weakly: dropping ours ends the ticks.
  ClockSink.Reset();
  // The player must not report to a sink that is going.
  if (Player) Player->Close();
  Player.Reset();
}

bool FloatRange::IsEmpty() const {
  // An open side has no limit, so such a range is never empty, whatever its stored values.
  if (LowerKind == FrameBoundKind::Open || UpperKind == FrameBoundKind::Open) return false;
  if (Lower > Upper) return true;
  // Equal bounds hold one value only when both are inclusive: 2 to 2 inclusive contains 2, but
  // with either side exclusive nothing is left.
  return Lower == Upper && (LowerKind == FrameBoundKind::Exclusive || UpperKind == FrameBoundKind::Exclusive);
}

bool FloatRange::Equals(const FloatRange& A, const FloatRange& B) {
  const bool AEmpty = A.IsEmpty();
  // All empty ranges are equal, whatever their bounds: 3 to 1 equals an exclusive 2 to 2.
  if (AEmpty || B.IsEmpty()) return AEmpty && B.IsEmpty();
  const auto SameBound = [](FrameBoundKind KindA, float ValueA, FrameBoundKind KindB, float ValueB) {
    // The value of an open bound is ignored, since it limits nothing.
    return KindA == KindB && (KindA == FrameBoundKind::Open || ValueA == ValueB);
  };
  return SameBound(A.LowerKind, A.Lower, B.LowerKind, B.Lower) && SameBound(A.UpperKind, A.Upper, B.UpperKind, B.Upper);
}

String MediaPlayerObject::GetUrl() const {
  const MediaSource* Source = GetCurrentSource();
  return Player && Source && Player->GetState() != MediaState::Closed ? Source->GetUrl() : String();
}

bool MediaPlayerObject::OpenSource(MediaSource* Source) { return OpenWith(Source, nullptr); }

bool MediaPlayerObject::OpenSourceWithOptions(MediaSource* Source, const MediaOpenOptions& Options) {
  return OpenWith(Source, &Options);
}

bool MediaPlayerObject::OpenWith(MediaSource* Source, const MediaOpenOptions* Options) {
  // Runs before any check, so a failed open also ends whatever was open before.
  Close();
  if (!Source || !Source->Validate()) return false;
  MediaModule* Module = LoadMediaModule();
  const String Url = Source->GetUrl();
  MediaPlayerFactory* Factory = Module ? Module->FindPlayerFactory(Url, nullptr) : nullptr;
  if (!Factory) return false;
  // A player is reused while the same factory serves the URL. If creation fails, Player stays null
  // and the next open tries again even with the same factory.
  if (!Player || Factory != PlayerFactory) {
    Player.Reset();
    Player = Factory->CreateMediaPlayer(*this);
    PlayerFactory = Factory;
    if (!Player) return false;
  }
  // One sink serves all later opens. Module cannot be null here, since a factory was found through
  // it.
  if (!ClockSink) {
    ClockSink = MakeShared<PlayerObjectClockSink>(*this);
    Module->GetClock().AddSink(ClockSink);
  }
  Playlist.Reset();
  Playlist.Add(Source);
  PlaylistIndex = 0;
  if (Options) {
    PendingOptions = *Options;
    // Options given by the caller overwrite the object's own loop setting: 1 turns it on, any
    // other value turns it off.
    Looping = Options->LoopMode == 1;
  } else {
    PendingOptions = MediaOpenOptions();
    // Written as 1 for yes and 2 for no, since ReceiveEvent acts only on 1. The seek time of -1
    // fails its lower check, so no seek is made.
    PendingOptions.PlayOnOpen = PlayOnOpen ? 1 : 2;
    PendingOptions.LoopMode = Looping ? 1 : 2;
    PendingOptions.SeekTime = -1;
  }
  // Playlist and options must be in place before Open, as the player may report Opened before that
  // call returns.
  HasPendingOptions = true;
  Player->SetLooping(Looping);
  if (!Player->Open(Url, Source)) {
    HasPendingOptions = false;
    Playlist.Reset();
    PlaylistIndex = -1;
    return false;
  }
  return true;
}

bool MediaPlayerObject::IsPreparing() const { return Player && Player->GetState() == MediaState::Preparing; }
int64_t MediaPlayerObject::GetDuration() const { return Player ? Player->GetDuration() : 0; }
int64_t MediaPlayerObject::GetTime() const { return Player ? Player->GetTime() : 0; }
bool MediaPlayerObject::IsPlaying() const { return Player && Player->GetState() == MediaState::Playing; }
float MediaPlayerObject::GetRate() const { return Player ? Player->GetRate() : 0.0f; }
bool MediaPlayerObject::SetRate(float Rate) { return Player && Player->SetRate(Rate); }
bool MediaPlayerObject::Seek(int64_t Time) { return Player && Player->Seek(Time); }
bool MediaPlayerObject::SupportsSeeking() const { return Player && Player->CanControl(MediaControlSeek); }

bool MediaPlayerObject::SetLooping(bool Loop) {
  Looping = Loop;
  // Without a player the setting is just stored and counts as accepted; OpenWith passes it on
  // later.
  return !Player || Player->SetLooping(Loop);
}

MediaSource* MediaPlayerObject::GetCurrentSource() const {
  return Playlist.IsValidIndex(PlaylistIndex) ? Playlist[PlaylistIndex] : nullptr;
}

void MediaPlayerObject::Close() {
  // Cleared before the player closes, so an event raised while closing cannot apply the old
  // options. The player itself is kept for the next open.
  HasPendingOptions = false;
  if (Player) Player->Close();
  Playlist.Reset();
  PlaylistIndex = -1;
  BlockOnTime = MediaNoBlockTime;
}

void MediaPlayerObject::TickPlayer(int64_t DeltaTicks) {
  if (!Player) return;
  Player->TickInput(DeltaTicks);
  Player->TickFetch();
}

void MediaPlayerObject::ReceiveEvent(MediaEvent Event) {
  if (Event == MediaEvent::Opened && HasPendingOptions && Player) {
    HasPendingOptions = false;
    // The flag is cleared and the options are copied first, because the player calls below may
    // raise events that lead back here or to a new open. Each open thus applies its options at
    // most once.
    const MediaOpenOptions Options = PendingOptions;
    Player->SetLooping(Options.LoopMode == 1);
    // With a duration of 100, times 0 to 99 are sought, while -1 and 100 are skipped without an
    // error.
    if (Options.SeekTime >= 0 && Options.SeekTime < Player->GetDuration() && SupportsSeeking()) {
      Player->Seek(Options.SeekTime);
    }
    // Comes after the seek, so playback is started once the new position has been requested.
    if (Options.PlayOnOpen == 1) Player->SetRate(1.0f);
  }
  // Goes out last, so subscribers to Opened run after the options were applied. Other events are
  // passed on directly.
  Events.Broadcast(Event);
}

void MediaPlayerObject::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  // Taken by reference so that the collector gets the playlist's own pointer rather than a copy.
  for (MediaSource*& Source : Playlist) Collector.AddReference(Source, this);
}
