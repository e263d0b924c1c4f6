#pragma once
// The platform media back end's runtime module: it starts the media
// framework, announces itself to the host's media module as a platform back
// end and makes players while it is initialised.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/media/media.h"
#include "host/startup/modules.h"
#include "media/platform/platform_player.h"

inline constexpr char16_t PlatformMediaModuleName[] = u"MediaFwk";

// A handler the back end may ask about media before it opens them; each
// query goes to the handlers in order and stops at the first yes.
class MediaHandler {
 public:
  virtual ~MediaHandler() = default;
  // Whether the handler takes over the URL (with its options).
  virtual bool HandlesUrl(const String& Url, const MediaOptions* Options) = 0;
  // Whether it decodes a stream of Kind in the named format.
  virtual bool HandlesFormat(int32_t Kind, const String& FormatName) = 0;
  // Whether it replaces the track's output format (Width x Height, format).
  virtual bool OverridesOutput(int32_t Kind, int32_t Track, int32_t Format, const String& Name) = 0;
};

class MediaHandlerList {
 public:
  ~MediaHandlerList();
  void Add(MediaHandler* Handler) { Handlers.Add(Handler); }  // owned
  bool AnyFirst(const String& Url, const MediaOptions* Options) const;
  bool AnySecond(int32_t Kind, const String& FormatName) const;
  bool AnyThird(int32_t Kind, int32_t Track, int32_t Format, const String& Name) const;
  int32_t GetCount() const { return Handlers.GetCount(); }

 private:
  // Whether Ask(handler) says yes for a handler, asked in order.
  template <typename Question>
  bool AnyHandler(Question&& Ask) const {
    for (MediaHandler* Handler : Handlers) {
      if (Ask(*Handler)) return true;
    }
    return false;
  }

  DynArray<MediaHandler*> Handlers;
};

class PlatformMediaModule final : public MediaBackEnd, public ModuleInterface {
 public:
  ~PlatformMediaModule() override;
  // The module's start-up: four libraries by name, MFStartup(0x20070, 0),
  // the host media module told of this back end, an empty handler list.
  void Startup() override;
  // Takes the back end off the host media module and lets the framework go
  // (it ends once the last player holding it is gone).
  void Shutdown() override;
  bool IsInitialized() const { return Initialized; }

  // A new player, or an empty reference while not initialised.
  SharedRef<PlatformMediaPlayer> CreatePlayer(MediaEventSink& Sink);
  String GetBackEndName() const override { return String(PlatformMediaModuleName); }
  const MediaHandlerList* GetHandlerList() const { return HandlerList; }

 private:
  MediaHandlerList* HandlerList = nullptr;
  bool Initialized = false;
  SharedRef<PlatformMediaFramework> Framework;
  MediaModuleRegistration Registration;
};

// The module loaded by name (null when it cannot be).
PlatformMediaModule* LoadPlatformMediaModule();
