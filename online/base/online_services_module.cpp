/*
 * Finds, creates, keeps and shuts down online services by identifier. An identifier is resolved to
 * a service name, an instance name and a key; the key finds an existing service, and otherwise the
 * service name finds a factory, whose module is loaded on demand. Start-up reads the configured
 * module names before it chooses the default service, and then brings up the secondary one.
 * Shutdown stops the services before it unloads the modules that made them. The free functions at
 * the end reach the module through the module registry and cope with its absence.
 */
#include "online/base/online_services_module.h"

#include "host/startup/config.h"
#include "core/diagnostics.h"
#include "host/startup/settings.h"
#include "host/text/text.h"
#include "online/base/online_config.h"

const InternedName DefaultInstanceName(u"DefaultInstance");
MulticastDelegate<OnlineServiceBase*> OnlineServiceCreated;

const char16_t* const FallbackDefaultServiceName = u"Offline";
const char16_t* const NamedServiceAlias = u"OnlineCompanionInterface";
const char16_t* const OptionalOnlineModuleNames[2] = {u"OnlineBaseLayerExtras", u"OnlineBaseLayerTools"};

namespace {

constexpr const char16_t* IdentifierKeyFormat = u"%s:%s";

// Start-up declarations: the module's registration and its two settings.
uint8_t OnlineBaseModuleRegistrant = 0;
// Runs during static initialisation, so the registry can create the module by name without any
// code calling this file first.
const int32_t OnlineBaseModuleRegistration =
    RegisterModule(&OnlineBaseModuleRegistrant, u"OnlineBaseLayer",
                   &OnlineServicesModule::Create);

struct OnlineBaseSettings {
  SettingEntry* ForcedService = nullptr;
  SettingEntry* DebugLevel = nullptr;
  OnlineBaseSettings() {
    const String Empty;
    ForcedService = GetSettingsRegistry().RegisterStringSetting(
        u"online.ForcedService", &Empty, u"A service name that replaces the configured default service", 1);
    DebugLevel = GetSettingsRegistry().RegisterInt32Setting(u"online.DebugLevel", 0,
                                                            u"How much the online layers log (0 = warnings)", 0);
  }
  ~OnlineBaseSettings() {
    // Static objects are destroyed late, when the registry may already be gone, so its pointer is
    // tested before use.
    if (!SettingsRegistryInstance) return;
    SettingsRegistryInstance->Unregister(ForcedService, true);
    SettingsRegistryInstance->Unregister(DebugLevel, true);
  }
} RegisteredOnlineBaseSettings;

String NameText(const InternedName& Name) { return Name.ToString(); }

}  // namespace

ModuleInterface* OnlineServicesModule::Create(void*) { return new OnlineServicesModule(); }

// ---------------------------------------------------------------------------
// Identifiers and modules

const OnlineServicesModule::ResolvedIdentifier& OnlineServicesModule::ResolveServiceIdentifier(
    const InternedName& Identifier) {
  // The result refers to an entry of the cache, so a caller that goes on to load modules or create
  // services should copy it: TrySetDefaultService empties the cache.
  if (const ResolvedIdentifier* Cached = IdentifierCache.Find(Identifier)) return *Cached;
  // Whatever the identifier leaves out keeps these defaults; an empty identifier means the default
  // instance of the default service.
  ResolvedIdentifier Resolved{DefaultServiceName, DefaultInstanceName, InternedName()};
  if (!Identifier.IsNone()) {
    const String Text = Identifier.ToString();
    const int32_t Colon = Text.Find(u":");
    // "A:B" gives service A and instance B, ":B" gives instance B of the default service, and "A:"
    // or plain "A" gives the default instance of A.
    if (Colon >= 0) {
      if (Colon > 0) Resolved.ServiceName = InternedName(String(Text.GetText(), Colon).GetText());
      if (Colon + 1 < Text.GetLength()) Resolved.InstanceName = InternedName(Text.GetText() + Colon + 1);
    } else {
      Resolved.ServiceName = Identifier;
    }
  }
  // The key is built from the resolved names, not from the identifier, so "A", "A:" and
  // "A:DefaultInstance" all lead to the one service kept under "A:DefaultInstance".
  String Key;
  FormatString(Key, IdentifierKeyFormat, NameText(Resolved.ServiceName), NameText(Resolved.InstanceName));
  Resolved.Key = InternedName(Key.GetText());
  return IdentifierCache.Add(Identifier, Resolved);
}

String OnlineServicesModule::ResolveServiceModuleName(const String& ServiceNameText) const {
  // A text that already starts with the base module's name is taken as a full module name.
  // Otherwise the configured table decides, and failing that the service name is appended to the
  // base name.
  if (ServiceNameText.StartsWith(OnlineBaseModuleName)) return ServiceNameText;
  if (const InternedName* Configured = ServiceModuleNames.Find(ServiceNameText)) return Configured->ToString();
  String Name(OnlineBaseModuleName);
  Name.Append(ServiceNameText);
  return Name;
}

bool OnlineServicesModule::IsServiceEnabled(const InternedName& ServiceName, const InternedName& InstanceName) const {
  return IsOnlineServiceEnabled(ServiceName, InstanceName);
}

ModuleInterface* OnlineServicesModule::LoadServiceModule(const InternedName& ServiceName) {
  // The empty instance name asks about the service as a whole; GetServiceRef tests the particular
  // instance itself.
  if (!IsServiceEnabled(ServiceName, InternedName())) return nullptr;
  const String ModuleName = ResolveServiceModuleName(NameText(ServiceName));
  ModuleRegistry& Registry = GetModuleRegistry();
  if (!Registry.IsLoaded(ModuleName.GetText())) Registry.Load(ModuleName.GetText());
  // Asking the registry again covers both paths: the module was loaded before, or has just been
  // loaded. The result is null when loading failed.
  return Registry.FindLoaded(ModuleName.GetText());
}

bool OnlineServicesModule::IsServiceModuleLoaded(const InternedName& Identifier) {
  // Resolving neither loads a module nor creates a service, so this is a pure query apart from
  // filling the cache.
  const ResolvedIdentifier& Resolved = ResolveServiceIdentifier(Identifier);
  if (Resolved.ServiceName.IsNone()) return false;
  return GetModuleRegistry().IsLoaded(ResolveServiceModuleName(NameText(Resolved.ServiceName)).GetText());
}

// ---------------------------------------------------------------------------
// Services

OnlineServiceRef OnlineServicesModule::GetServiceRef(const InternedName& Identifier) {
  // A copy, not a reference: loading a module or creating a service below can run code that
  // resolves other identifiers or empties the cache.
  const ResolvedIdentifier Resolved = ResolveServiceIdentifier(Identifier);
  if (Resolved.ServiceName.IsNone()) return OnlineServiceRef();
  if (const OnlineServiceRef* Existing = Services.Find(Resolved.Key)) return *Existing;
  // A disabled service, or a disabled instance of it, is never created.
  if (!IsServiceEnabled(Resolved.ServiceName, Resolved.InstanceName)) return OnlineServiceRef();
  OnlineServiceFactory* const* Factory = ServiceFactories.Find(Resolved.ServiceName);
  if (!Factory) {
    // Loading gives the module the chance to register its factory, so the lookup is repeated
    // afterwards. The factory map decides the outcome, not the result of the load.
    LoadServiceModule(Resolved.ServiceName);
    Factory = ServiceFactories.Find(Resolved.ServiceName);
    if (!Factory) return OnlineServiceRef();
  }
  OnlineServiceRef Created = (*Factory)->CreateService(Resolved.InstanceName);
  if (!Created) {
    uint8_t* Failed = FailedServices.Find(Resolved.Key);
    // The mark is for HasFailed; this function does not read it, so the next request for the same
    // service tries to create it again.
    if (!Failed || !*Failed) FailedServices.Add(Resolved.Key, uint8_t(1));
    return OnlineServiceRef();
  }
  // The service must know its shared reference before anyone else sees it, so that listeners of
  // the event can already pin it.
  Created->SetSharedReference(Created);
  // Added before the broadcast, so that a listener asking for the same service finds this one and
  // does not start a second creation.
  Services.Add(Resolved.Key, Created);
  OnlineServiceCreated.Broadcast(Created.Get());
  return Created;
}

OnlineServiceBase* OnlineServicesModule::GetService(const InternedName& Identifier) {
  // The module keeps every service it made until DestroyService or its
  // shutdown, so the pointer outlives the reference.
  return GetServiceRef(Identifier).Get();
}

// Key is the resolved "service:instance" key, not an identifier as callers of GetService give it.
bool OnlineServicesModule::HasFailed(const InternedName& Key) const {
  const uint8_t* Failed = FailedServices.Find(Key);
  return Failed && *Failed;
}

void OnlineServicesModule::DestroyService(const InternedName& Identifier) {
  const ResolvedIdentifier Resolved = ResolveServiceIdentifier(Identifier);
  if (Resolved.ServiceName.IsNone()) return;
  OnlineServiceRef* Found = Services.Find(Resolved.Key);
  if (!Found) return;
  // The entry leaves the map before the service shuts down, so a lookup made during the shutdown
  // does not return the service that is going. Taken keeps it alive until the function ends, and
  // references held elsewhere keep it longer.
  OnlineServiceRef Taken = std::move(*Found);
  Services.Remove(Resolved.Key);
  if (Taken) {
    Taken->ShutdownService();
    // A failure mark kept for this key goes too, so a destroyed service is not reported as failed.
    FailedServices.Remove(Resolved.Key);
  }
}

void OnlineServicesModule::RegisterServiceFactory(const InternedName& ServiceName, OnlineServiceFactory* Factory) {
  // The first factory registered for a name stays; later ones are ignored. The map holds a bare
  // pointer, so the factory must live until it is unregistered.
  if (!Factory || ServiceFactories.Contains(ServiceName)) return;
  ServiceFactories.Add(ServiceName, Factory);
}

void OnlineServicesModule::UnregisterServiceFactory(const InternedName& ServiceName) {
  // Services the factory has already made stay in the map and go on working through their own
  // references.
  ServiceFactories.Remove(ServiceName);
}

void OnlineServicesModule::ForEachService(const std::function<void(OnlineServiceBase&)>& Visit) {
  // The map is being walked while Visit runs, so Visit should not create or destroy services.
  for (auto& Entry : Services) {
    if (Entry.Value) Visit(*Entry.Value);
  }
}

OnlineServiceBase* OnlineServicesModule::GetSecondaryService(bool Force) {
  if (SecondaryServiceName.IsNone()) return nullptr;
  // With Force the module may be loaded for this. Without it nothing is loaded, but a service
  // whose module is already there is still created when it does not exist yet.
  if (Force || IsServiceModuleLoaded(SecondaryServiceName)) return GetService(SecondaryServiceName);
  return nullptr;
}

OnlineServiceBase* OnlineServicesModule::GetServiceByAlias(const String& Alias, bool Force) {
  const InternedName* Identifier = ServiceAliases.Find(Alias);
  // An alias that is configured with an empty identifier counts as absent; otherwise it would
  // resolve to the default service.
  if (!Identifier || Identifier->IsNone()) return nullptr;
  if (Force || IsServiceModuleLoaded(*Identifier)) return GetService(*Identifier);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

void OnlineServicesModule::ReadServiceModuleTable() {
  DynArray<ConfigPair> Pairs;
  ReadConfigPairList(OnlineBaseModuleName, ServiceModulesConfigKey, nullptr, Pairs);
  for (ConfigPair& Pair : Pairs) {
    // A pair without a service name could never be looked up, so it is skipped.
    if (Pair.First.IsEmpty()) continue;
    const InternedName ModuleName(Pair.Second.GetText());
    ServiceModuleNames.Add(std::move(Pair.First), ModuleName);
  }
}

bool OnlineServicesModule::TrySetDefaultService(const InternedName& ServiceName) {
  // Each test can fail without changing the present default, which is replaced only once the new
  // service really exists.
  if (ServiceName.IsNone() || !IsServiceEnabled(ServiceName, InternedName())) return false;
  LoadServiceModule(ServiceName);
  const String ModuleName = ResolveServiceModuleName(NameText(ServiceName));
  if (!GetModuleRegistry().IsLoaded(ModuleName.GetText()) || !ServiceFactories.Contains(ServiceName)) return false;
  // Creates the default instance now. The name is given in full, so resolving it does not depend
  // on DefaultServiceName, which still holds the old value here.
  if (!GetService(ServiceName)) return false;
  DefaultServiceName = ServiceName;
  // Identifiers resolved before named another default.
  IdentifierCache.Empty();
  return true;
}

void OnlineServicesModule::ChooseDefaultService() {
  String Configured;
  if (ConfigurationObject) ConfigurationObject->GetString(OnlineBaseModuleName, DefaultServiceConfigKey, Configured, nullptr);
  // A configured service that is disabled, has no module or cannot be created falls through to the
  // fallback below.
  if (!Configured.IsEmpty() && TrySetDefaultService(InternedName(Configured.GetText()))) return;
  // The fallback is tried only when a program holds its module: a program
  // without one has no default service, which is no fault of its set-up.
  const InternedName Fallback(FallbackDefaultServiceName);
  if (GetModuleRegistry().IsAvailable(ResolveServiceModuleName(NameText(Fallback)).GetText())) {
    TrySetDefaultService(Fallback);
  }
}

bool OnlineServicesModule::IsOnlineAvailable(int32_t Key) const {
  // Key 0 is the one key answered with true, and only between StartupModule and PreShutdown while
  // online use is not switched off.
  return Key == 0 && Started && !OnlineSwitchedOff;
}

void OnlineServicesModule::StartupModule() {
  Started = true;
  ModuleRegistry& Registry = GetModuleRegistry();
  for (const char16_t* Optional : OptionalOnlineModuleNames) {
    if (Registry.IsAvailable(Optional)) Registry.Load(Optional);
  }
  // Must come before the default service is chosen, since ResolveServiceModuleName looks in this
  // table to find the module to load.
  ReadServiceModuleTable();
  ChooseDefaultService();
  String Secondary;
  if (ConfigurationObject) ConfigurationObject->GetString(OnlineBaseModuleName, SecondaryServiceConfigKey, Secondary, nullptr);
  SecondaryServiceName = Secondary.IsEmpty() ? InternedName() : InternedName(Secondary.GetText());
  DynArray<ConfigPair> Aliases;
  ReadConfigPairList(OnlineBaseModuleName, ServiceAliasesConfigKey, nullptr, Aliases);
  for (ConfigPair& Pair : Aliases) {
    if (Pair.First.IsEmpty()) continue;
    const InternedName Identifier(Pair.Second.GetText());
    ServiceAliases.Add(std::move(Pair.First), Identifier);
  }
  // Forced, so the secondary service is created at start-up when one is configured. The result is
  // not used: start-up goes on without it.
  GetSecondaryService(true);
}

void OnlineServicesModule::PreShutdown() {
  // Cleared first, so IsOnlineAvailable already answers false while the services prepare to go.
  Started = false;
  ForEachService([](OnlineServiceBase& Service) { Service.PreShutdown(); });
}

void OnlineServicesModule::ShutdownModule() {
  // The services shut down while all of them are still in the map, and the module's references are
  // dropped only afterwards. The platform modules are unloaded last, because the services' code
  // comes from them.
  ForEachService([](OnlineServiceBase& Service) { Service.ShutdownService(); });
  Services.Empty();
  // Unloading a platform module may unregister its factory: walk a copy.
  DynArray<InternedName> FactoryNames;
  for (const auto& Entry : ServiceFactories) FactoryNames.Add(Entry.Key);
  for (const InternedName& Name : FactoryNames) {
    const String ModuleName = ResolveServiceModuleName(NameText(Name));
    GetModuleRegistry().Unload(ModuleName.GetText(), true);
  }
}

// ---------------------------------------------------------------------------
// Free functions

OnlineServicesModule* FindOnlineServicesModule() {
  // Only finds a module that is already loaded. The cast relies on the class registered under this
  // name being OnlineServicesModule.
  return static_cast<OnlineServicesModule*>(GetModuleRegistry().FindLoaded(OnlineBaseModuleName));
}

OnlineServiceBase* GetOnlineService(const InternedName& Identifier) {
  OnlineServicesModule* Module = FindOnlineServicesModule();
  // May load a platform module and create the service, but does not load the online module itself.
  return Module ? Module->GetService(Identifier) : nullptr;
}

bool QueryOnlineModuleFlag(const InternedName& Identifier) {
  OnlineServicesModule* Module = FindOnlineServicesModule();
  return Module && Module->IsServiceModuleLoaded(Identifier);
}

const OnlineServiceRef* FindOnlineModuleEntry(const InternedName& Identifier) {
  OnlineServicesModule* Module = FindOnlineServicesModule();
  if (!Module) return nullptr;
  // Looks up an existing service without creating one. The pointer leads into the module's map, so
  // it should be used at once and not kept across calls that add or remove services.
  const OnlineServiceRef* Entry = Module->FindServiceEntry(Module->ResolveServiceIdentifier(Identifier).Key);
  return Entry && Entry->IsValid() ? Entry : nullptr;
}

bool ForwardToOnlineServiceSlot38(const OnlineUniqueIdBase& Id) {
  // The service name alone serves as the identifier, so the default instance is asked. If it has
  // not been created, the answer is false.
  const OnlineServiceRef* Entry = FindOnlineModuleEntry(Id.GetServiceName());
  return Entry && (*Entry)->IsUniqueIdOfThisService(Id);
}

OnlineServiceBase* GetOnlineServicesModuleService(bool Create) {
  OnlineServicesModule* Module = FindOnlineServicesModule();
  if (!Module) {
    if (!Create) return nullptr;
    Module = static_cast<OnlineServicesModule*>(GetModuleRegistry().Load(OnlineBaseModuleName));
    if (!Module) return nullptr;
  }
  // Create has two effects: it lets the online module be loaded above, and here it forces the
  // secondary service into being.
  return Module->GetSecondaryService(Create);
}

OnlineInterfaceRef GetInterfaceFromNamedService(const OnlineServiceBase* Service, uint64_t First, uint64_t Second) {
  OnlineServicesModule* Module = FindOnlineServicesModule();
  // The alias is tried first and the secondary service second; both calls may create the service
  // they name.
  OnlineServiceBase* Named = Module ? Module->GetServiceByAlias(String(NamedServiceAlias), true) : nullptr;
  if (!Named) Named = GetOnlineServicesModuleService(true);
  // A service that would be asked for its own interface gets an empty one, so a service that
  // forwards its lookups here does not end up calling itself.
  if (!Named || Named == Service) return OnlineInterfaceRef();
  return Named->GetNamedInterface(First, Second);
}

bool IsServiceEnabledForObject(const OnlineServiceBase& Service) {
  // The default instance is asked about with an empty instance name, as a question about the
  // service as a whole; other instances are asked about by name.
  const InternedName Instance =
      Service.GetInstanceName() == DefaultInstanceName ? InternedName() : Service.GetInstanceName();
  return IsOnlineServiceEnabled(Service.GetServiceName(), Instance);
}
