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
  const int32_t Index = List.Find(Item);
  if (Index >= 0) List.RemoveAt(Index);
}

}  // namespace

DEFINE_REFLECTED_CLASS(MediaSource, u"/Script/Media", ClassFlagAbstract)

MediaSource::Option& MediaSource::FindOrAdd(const InternedName& Name) {
  for (Option& Entry : Options) {
    if (Entry.Name == Name) return Entry;
  }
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
    SharedRef<MediaClockSink> Sink = Sinks[i].Pin();
    if (!Sink) {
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
    if (Factory->CanPlayUrl(Url, Errors)) return Factory;
  }
  return nullptr;
}

void MediaModule::AddPlatformBackEnd(MediaBackEnd& BackEnd) { BackEnds.AddUnique(&BackEnd); }

void MediaModule::RemovePlatformBackEnd(MediaBackEnd& BackEnd) { RemovePointer(BackEnds, &BackEnd); }

void MediaModule::Tick() {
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
  MediaModule* Joined = JoinedTo;
  JoinedTo = nullptr;
  return Joined && GetModuleRegistry().FindLoaded(MediaModuleName) == Joined ? Joined : nullptr;
}
