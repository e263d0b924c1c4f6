#pragma once
// The online actions module: its module object, which owns the module's
// service object from start to shut-down, the service object (the numbered
// name tables and the hook that hears of every online service the base
// layer creates), the two voice console commands, the console handler of
// the module's keyword and the module-level look-ups.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/string.h"
#include "host/objects/objects.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "online/actions/online_helpers.h"

class LogSink;
class OnlineServiceBase;
class ReflectedObject;

// The module's name as the module registry knows it (20 characters).
extern const char16_t* const OnlineActionsModuleName;

class OnlineActionsService {
 public:
  OnlineActionsService();
  virtual ~OnlineActionsService();
  OnlineActionsService(const OnlineActionsService&) = delete;
  OnlineActionsService& operator=(const OnlineActionsService&) = delete;

  // Writes Default to Out and answers Out (the service keeps no values of
  // its own under a key).
  virtual uint64_t* ReadValue(uint64_t* Out, uint64_t Key, uint64_t Default);
  // The number of Name in the numbered-name tables, or 0.
  virtual uint8_t FindNumberByName(const InternedName& Name) const;
  // Out becomes the name of Number, or the null name; answers Out.
  virtual InternedName* FindNameByNumber(InternedName* Out, uint8_t Number) const;
  // Heard for every online service the base layer creates: passed on to
  // OnServiceEvent when it is bound.
  virtual void OnServiceCreated(OnlineServiceBase* Service);

  // Out becomes a new shared named value {Text, Value} whose weak self
  // reference names it (the owner is not read); answers Out.
  virtual OnlineSharedNamedValueRef& MakeNamedValue(const void* Owner, OnlineSharedNamedValueRef& Out,
                                                    const String& Text, uint64_t Value);

  // Subscribes OnServiceCreated to the base layer's creation broadcast.
  void Subscribe();

  bool Enabled = true;
  BoundFunction<void(OnlineServiceBase*)> OnServiceEvent;
  // The handle of the subscription (0 until subscribed).
  uint64_t ListenerHandle = 0;

 private:
  OnlineNameTables Names;
};

// The class the module's static script functions belong to; it has no
// members of its own.
class OnlineActionsFunctionLibrary : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(OnlineActionsFunctionLibrary, ReflectedObject)

 public:
  OnlineActionsFunctionLibrary() = default;
};

class OnlineActionsModule final : public ModuleInterface {
 public:
  ~OnlineActionsModule() override;
  // Makes the service object (replacing an earlier one) and subscribes it.
  void Startup() override;
  // Destroys the service object; a second call finds none.
  void Shutdown() override;

  OnlineActionsService* GetService() const { return OwnedObject; }

 private:
  OnlineActionsService* OwnedObject = nullptr;
};

// The module factory's target.
ModuleInterface* CreateOnlineActionsModule(void* Registrant);
// The service of the loaded module, or null.
OnlineActionsService* GetOnlineActionsModuleObject();
// The service's value query: Out is 0 without a service.
uint64_t* ModuleObjectQueryA(uint64_t* Out, uint64_t Key);
// The number of Name through the service (0 without one).
uint8_t ModuleObjectQueryB(const InternedName& Name);
// The name of Number through the service (the null name without one).
InternedName* ModuleObjectCallC(InternedName* Out, uint8_t Number);

// The engine object's running instance when the engine object exists and
// derives from the engine base class; else null.
ReflectedObject* GetEngineSubsystemIfOfClass();
// The default online service when GetEngineSubsystemIfOfClass answers an
// instance and the online module is loaded; else null.
OnlineServiceBase* GetOnlineServiceIfEngineOfClass();
// Out becomes the default online service's name (the null name without
// one); answers Out.
InternedName* GetDefaultOnlineServiceName(InternedName* Out);
// Whether the module implementing Identifier's service is loaded.
bool IsOnlineModuleEnabledFor(const InternedName& Identifier);
// The object published under the empty service name, or null.
void* FindNamedService();

// The voice console commands: the words typed after the command, each
// followed by a space, go to the default online service's voice interface
// (command A as they are, command B flagged); no words call its
// no-argument operation. Without the online module, a default service or
// a voice interface, the command only logs that it could not run.
void OnlineVoiceCommandA(const DynArray<String>& Arguments);
void OnlineVoiceCommandB(const DynArray<String>& Arguments);
// The words of a voice command as one text.
String JoinVoiceCommandWords(const DynArray<String>& Arguments);

// The console handler (Context: the world the command was typed for, or
// null): a command that starts with the keyword "ONLINE" may select a
// service ("SVC=name" or "SERVICEID=name"; no value: the default service),
// which is offered the rest of the text; when it does not take it and the
// rest does not start with "PLATFORM" but starts with "ACTIONS", the
// service's fallback step gets what follows "ACTIONS". True when the
// command was handled; false without the service.
bool OnlineServiceCommand(void* Context, const char16_t* Command, LogSink* Output);
