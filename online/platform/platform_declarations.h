#pragma once
// What the online platform declares before main: the start-game-server
// setting, its display texts, short texts, names and key, and the
// registrations of the platform module and of the SDK wrapper module
// (sdk_wrapper_module.h).
#include "core/containers/string.h"
#include "host/text/display_text.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/startup/setting_holder.h"

// The platform module's name; the online platform's configuration section
// has the same text.
extern const char16_t* const PlatformModuleName;

// Whether the service starts the game-server side (0: no), read live.
extern SettingHolder<int32_t> StartGameServerSetting;

// Bounds on what one peer's session answer may make this process keep:
// "online.SessionSettingsPerAnswer" (64), the named settings read from one
// LAN answer, lobby or server (the rest are dropped), and
// "online.ServerRulesPerServer" (256), the rules taken from one server's
// answer (the rest are ignored). Values below 1 count as 1.
inline constexpr int32_t DefaultSessionSettingsPerAnswer = 64;
inline constexpr int32_t DefaultServerRulesPerServer = 256;
extern SettingHolder<int32_t> SessionSettingsPerAnswerSetting;
extern SettingHolder<int32_t> ServerRulesPerServerSetting;

extern DisplayText PlatformText1, PlatformText2, PlatformText3, PlatformText4, PlatformText5, PlatformText6;
// The two kind prefixes of an id's log text (ToDebugText): 7 characters,
// the mark of a missing or unusable id (also in descriptions), and 6, the
// prefix of a kind-4 id.
extern String PlatformShortText1;
extern String PlatformShortText2;
extern InternedName PlatformName1, PlatformName2;
extern const LiteralNameKey PlatformKey5;

class PlatformServiceFactory;

// The platform module: the module registry's object for the online
// platform. Its start loads the SDK wrapper module and, when the wrapper
// holds the SDK's library, registers the platform service's factory with
// the loaded online services module; its shutdown unregisters the factory
// and destroys it (which shuts a made platform service down).
class PlatformModule final : public ModuleInterface {
 public:
  static ModuleInterface* Create(void* Registrant);
  ~PlatformModule() override;

  void Startup() override { Start(); }
  void Shutdown() override;
  // False without the SDK's library (no factory is made) or without a
  // loaded online services module (the factory waits for the shutdown).
  bool Start();

  PlatformServiceFactory* ServiceFactory = nullptr;  // owned
};
