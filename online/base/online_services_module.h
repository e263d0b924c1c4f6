#pragma once
// The online services module: the base layer's module object and the
// registry of online services. Platform modules register a factory per
// service name; callers ask for a service by an identifier and get the one
// instance for it, created on first use through the factory (after loading
// the module that implements the service, which registers the factory).
//
// Identifiers: an InternedName whose text is "Service", "Service:Instance",
// "Service:" (the default instance) or ":Instance" (the default service); the
// none name means the default service and instance. Each resolved
// service-and-instance pair has at most one service.
//
// Which services exist, which module implements each ("OnlineBaseLayer" +
// the service name unless configured, or the name itself when it already
// begins with "OnlineBaseLayer"), which is the default, and which are
// switched off come from the configuration (online_config.h). A disabled
// service (or instance) is never created.
//
// Main thread only.
#include <cstdint>
#include <functional>

#include "host/startup/modules.h"
#include "host/text/names.h"
#include "core/containers/delegates.h"
#include "core/containers/hash_map.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "online/base/online_service_base.h"

// Makes service instances for one service name.
class OnlineServiceFactory {
 public:
  virtual ~OnlineServiceFactory() = default;
  // A new service for the instance name, or an empty reference on failure.
  virtual OnlineServiceRef CreateService(const InternedName& InstanceName) = 0;
};

// The instance of identifiers that name none.
extern const InternedName DefaultInstanceName;
// Broadcast with every service the module creates.
extern MulticastDelegate<OnlineServiceBase*> OnlineServiceCreated;
inline MulticastDelegate<OnlineServiceBase*>& OnlineServiceCreatedListeners = OnlineServiceCreated;

// The fixed texts of the module.
extern const char16_t* const FallbackDefaultServiceName;
extern const char16_t* const NamedServiceAlias;
extern const char16_t* const OptionalOnlineModuleNames[2];

class OnlineServicesModule : public ModuleInterface {
 public:
  struct ResolvedIdentifier {
    InternedName ServiceName;
    InternedName InstanceName;
    InternedName Key;
  };

  static ModuleInterface* Create(void* Registrant);

  OnlineServicesModule() = default;
  ~OnlineServicesModule() override = default;

  // Module operations.
  void Startup() override { StartupModule(); }
  // Unloading: every service gets its pre-shutdown, then its shutdown.
  void Shutdown() override {
    PreShutdown();
    ShutdownModule();
  }
  void StartupModule();
  void PreShutdown();
  void ShutdownModule();

  // The service of Identifier, created on first use; null when no default
  // service was chosen, the service is disabled, has no factory (after
  // loading its module) or its factory failed.
  OnlineServiceBase* GetService(const InternedName& Identifier);
  OnlineServiceRef GetServiceRef(const InternedName& Identifier);
  bool IsServiceModuleLoaded(const InternedName& Identifier);
  OnlineServiceBase* GetSecondaryService(bool Force);
  OnlineServiceBase* GetServiceByAlias(const String& Alias, bool Force);
  void DestroyService(const InternedName& Identifier);

  // Adds a factory when the name has none (an existing one stays).
  void RegisterServiceFactory(const InternedName& ServiceName, OnlineServiceFactory* Factory);
  void UnregisterServiceFactory(const InternedName& ServiceName);
  // Every created service, in slot order.
  void ForEachService(const std::function<void(OnlineServiceBase&)>& Visit);

  const ResolvedIdentifier& ResolveServiceIdentifier(const InternedName& Identifier);
  String ResolveServiceModuleName(const String& ServiceNameText) const;
  bool IsServiceEnabled(const InternedName& ServiceName, const InternedName& InstanceName) const;
  ModuleInterface* LoadServiceModule(const InternedName& ServiceName);
  bool TrySetDefaultService(const InternedName& ServiceName);

  const InternedName& GetDefaultServiceName() const { return DefaultServiceName; }

  // Whether online work may be started (key 0): the module has started, is
  // not shutting down, and online work was not switched off
  // (SetOnlineAvailable). Other keys name nothing and answer false.
  bool IsOnlineAvailable(int32_t Key) const;
  void SetOnlineAvailable(bool Available) { OnlineSwitchedOff = !Available; }
  const InternedName& GetSecondaryServiceName() const { return SecondaryServiceName; }
  // The created service of a resolved key, or null.
  const OnlineServiceRef* FindServiceEntry(const InternedName& Key) const { return Services.Find(Key); }
  bool HasFailed(const InternedName& Key) const;

 private:
  void ReadServiceModuleTable();
  void ChooseDefaultService();

  InternedName DefaultServiceName;
  InternedName SecondaryServiceName;
  bool Started = false;
  bool OnlineSwitchedOff = false;
  HashMap<String, InternedName> ServiceAliases;
  HashMap<InternedName, OnlineServiceFactory*> ServiceFactories;
  HashMap<InternedName, OnlineServiceRef> Services;
  HashMap<InternedName, uint8_t> FailedServices;
  HashMap<String, InternedName> ServiceModuleNames;
  HashMap<InternedName, ResolvedIdentifier> IdentifierCache;
};

// The loaded base module, or null.
OnlineServicesModule* FindOnlineServicesModule();

// The service of Identifier through the loaded base module (null when the
// module is not loaded).
OnlineServiceBase* GetOnlineService(const InternedName& Identifier);
// Whether the module implementing Identifier's service is loaded (false
// without the base module).
bool QueryOnlineModuleFlag(const InternedName& Identifier);
// The created service of Identifier, or null (without creating it).
const OnlineServiceRef* FindOnlineModuleEntry(const InternedName& Identifier);
// Whether the service Id belongs to recognises it as its own.
bool ForwardToOnlineServiceSlot38(const OnlineUniqueIdBase& Id);
// The secondary service (with Create, loading the base module first).
OnlineServiceBase* GetOnlineServicesModuleService(bool Create);
// The interface a service by the fixed alias (or the secondary service)
// gives for the two words, when that service is another than Service.
OnlineInterfaceRef GetInterfaceFromNamedService(const OnlineServiceBase* Service, uint64_t First, uint64_t Second);
// Whether the configuration lets Service run (its instance counts unless it
// is the default instance).
bool IsServiceEnabledForObject(const OnlineServiceBase& Service);
