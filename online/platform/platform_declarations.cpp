/*
 * Defines the platform's namespace-scope texts, names and settings, and registers two module
 * creators as a side effect of initialising two integers. The module registry can then create the
 * platform module, whose start loads the SDK wrapper, makes a service factory and hands it to the
 * online services module under the platform service's name. Shutdown undoes this, and the factory
 * pointer tells the destructor whether a shutdown is still due.
 */
#include "online/platform/platform_declarations.h"

#include "online/base/online_config.h"
#include "online/base/online_services_module.h"
#include "online/platform/platform_service.h"
#include "online/platform/sdk_codes.h"
#include "online/platform/sdk_wrapper_module.h"

const char16_t* const PlatformModuleName = u"OnlinePlatformModule";

namespace {

constexpr const char16_t* PlatformTextNamespace = u"OnlinePlatform";

// Wraps the out-parameter call so that a namespace-scope text can be initialised within its own
// definition.
DisplayText MakeText(const char16_t* Key, const char16_t* Source) {
  DisplayText Out;
  DisplayText::InitFromLiterals(Out, PlatformTextNamespace, Key, Source);
  return Out;
}

InternedName MakeName(const char16_t* Text) {
  InternedName Out;
  InternedName::InitFromWideText(Out, Text, NameMode::FindOrAdd);
  return Out;
}

// Only the addresses of these two bytes are used here, giving each module's registration a
// distinct pointer.
uint8_t PlatformModuleRegistrant = 0;
uint8_t SdkWrapperModuleRegistrant = 0;

}  // namespace

// In declaration order: each initialiser depends only on services that
// create themselves on first use.
DisplayText PlatformText1 = MakeText(u"PlatformOnline", u"PlatformOnline");
SettingHolder<int32_t> StartGameServerSetting(DeclareInt32Setting(
    u"online.StartGameServer", 0, u"Whether the online platform service also starts its game-server side", 1));
SettingHolder<int32_t> SessionSettingsPerAnswerSetting(
    DeclareInt32Setting(u"online.SessionSettingsPerAnswer", DefaultSessionSettingsPerAnswer,
                        u"The most named settings kept from one peer's session answer (LAN answer, lobby or server)"));
SettingHolder<int32_t> ServerRulesPerServerSetting(DeclareInt32Setting(
    u"online.ServerRulesPerServer", DefaultServerRulesPerServer, u"The most rules taken from one game server's answer"));
DisplayText PlatformText2 = MakeText(u"PlatformOffline", u"PlatformOffline");
String PlatformShortText1(MissingIdText);
String PlatformShortText2(u"Server");
DisplayText PlatformText3 = MakeText(u"PlatformSignIn", u"Signing in to the online platform");
DisplayText PlatformText4 = MakeText(u"PlatformSignOut", u"Signed out of the online platform");
// The integer exists so that RegisterModule runs during static initialisation; nothing here reads
// it.
[[maybe_unused]] const int32_t PlatformModuleRegistration =
    RegisterModule(&PlatformModuleRegistrant, PlatformModuleName, &PlatformModule::Create);
InternedName PlatformName1 = MakeName(u"PlatformSession");
DisplayText PlatformText5 = MakeText(u"PlatformFriends", u"PlatformFriends");
DisplayText PlatformText6 = MakeText(u"PlatformLobby", u"PlatformLobby");
const LiteralNameKey PlatformKey5 = LiteralNameKey::FromLiteral(u"Lobby");
InternedName PlatformName2 = MakeName(u"PlatformSession");
[[maybe_unused]] const int32_t SdkWrapperModuleRegistration =
    RegisterModule(&SdkWrapperModuleRegistrant, PlatformSdkModuleName, &PlatformSdkModule::Create);

ModuleInterface* PlatformModule::Create(void*) { return new PlatformModule(); }

// A module destroyed without its shutdown leaves no factory registered.
PlatformModule::~PlatformModule() {
  // Shutdown nulls the pointer, so a module already shut down skips this, while one whose Start
  // failed after making the factory still frees it.
  if (ServiceFactory) Shutdown();
}

bool PlatformModule::Start() {
  GetModuleRegistry().LoadChecked(PlatformSdkModuleName);
  if (!IsSdkWrapperLoaded()) return false;
  // A factory left by an earlier call is reused, so starting again after a missing services module
  // neither leaks nor replaces it.
  if (!ServiceFactory) ServiceFactory = new PlatformServiceFactory();
  auto* Services = static_cast<OnlineServicesModule*>(GetModuleRegistry().FindLoaded(OnlineBaseModuleName));
  if (!Services) return false;
  Services->RegisterServiceFactory(InternedName(PlatformServiceName), ServiceFactory);
  return true;
}

void PlatformModule::Shutdown() {
  // Unregistering comes before the delete, so the services module is not left holding a freed
  // factory. Without that module the factory is still destroyed.
  if (auto* Services = static_cast<OnlineServicesModule*>(GetModuleRegistry().FindLoaded(OnlineBaseModuleName)))
    Services->UnregisterServiceFactory(InternedName(PlatformServiceName));
  delete ServiceFactory;
  ServiceFactory = nullptr;
}
