/*
 * Registers a factory for the back end's module at static initialisation and runs the module's
 * start and stop. Startup and Shutdown are guarded by Initialized, so repeated calls do nothing.
 * Players share the framework reference, which is why Shutdown merely drops the module's own
 * share.
 */
#include "media/platform/platform_module.h"

namespace {

uint8_t PlatformMediaRegistrant = 0;
ModuleInterface* CreatePlatformMediaModule(void*) { return new PlatformMediaModule; }
[[maybe_unused]] const int32_t PlatformMediaRegistration =
    RegisterModule(&PlatformMediaRegistrant, PlatformMediaModuleName, CreatePlatformMediaModule);

}  // namespace

MediaHandlerList::~MediaHandlerList() {
  for (MediaHandler* Handler : Handlers) delete Handler;
}

bool MediaHandlerList::AnyFirst(const String& Url, const MediaOptions* Options) const {
  return AnyHandler([&](MediaHandler& Handler) { return Handler.HandlesUrl(Url, Options); });
}

bool MediaHandlerList::AnySecond(int32_t Kind, const String& FormatName) const {
  return AnyHandler([&](MediaHandler& Handler) { return Handler.HandlesFormat(Kind, FormatName); });
}

bool MediaHandlerList::AnyThird(int32_t Kind, int32_t Track, int32_t Format, const String& Name) const {
  return AnyHandler([&](MediaHandler& Handler) { return Handler.OverridesOutput(Kind, Track, Format, Name); });
}

PlatformMediaModule::~PlatformMediaModule() { delete HandlerList; }

void PlatformMediaModule::Startup() {
  if (Initialized) return;
  Framework = PlatformMediaFramework::Start();
  if (!Framework) return;  // uninitialised: players are refused
  if (MediaModule* Media = Registration.Join()) Media->AddPlatformBackEnd(*this);
  // Shutdown leaves the list in place, so a restart replaces it here; pointers from GetHandlerList
  // do not outlive that.
  delete HandlerList;
  HandlerList = new MediaHandlerList;
  Initialized = true;
}

void PlatformMediaModule::Shutdown() {
  if (!Initialized) return;
  // The host is told first, while the framework reference is still held.
  if (MediaModule* Media = Registration.Leave()) Media->RemovePlatformBackEnd(*this);
  Framework.Reset();
  Initialized = false;
}

SharedRef<PlatformMediaPlayer> PlatformMediaModule::CreatePlayer(MediaEventSink& Sink) {
  if (!Initialized) return {};
  return MakeShared<PlatformMediaPlayer>(Sink, Framework);
}

PlatformMediaModule* LoadPlatformMediaModule() {
  // The cast assumes that this name belongs to this class; it keeps null as null and adjusts the
  // address for the second base.
  return static_cast<PlatformMediaModule*>(GetModuleRegistry().Load(PlatformMediaModuleName));
}
