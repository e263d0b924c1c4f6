#include "online/actions/interface_wrappers.h"

#include "core/diagnostics.h"

void CallNamedEntryOperation(const World* InWorld) {
  if (const SharedRef<OnlineCacheCommands> Entries = GetOnlineNamedEntryInterface(InWorld, InternedName())) {
    Entries->Refresh();
  }
}

void TouchVoiceInterface(const World* InWorld) { (void)GetOnlineVoiceInterface(InWorld, InternedName()); }

void CallVoiceOperation(const OnlineServiceNamed& Owner, const World* InWorld) {
  if (const SharedRef<OnlineVoiceInterface> Voice = GetOnlineVoiceInterface(InWorld, Owner.ServiceName)) {
    (void)Voice->GetVoiceCount();
  }
}

void ForwardEntryCall(const World* InWorld, const InternedName& EntryName, const OnlineUniqueIdRef& Player,
                      bool Flag) {
  if (!Player || !Player->IsValid()) return;
  if (const SharedRef<OnlineCacheCommands> Entries = GetOnlineNamedEntryInterface(InWorld, InternedName())) {
    Entries->RegisterPlayer(EntryName, *Player, Flag);
  }
}

namespace {

SharedRef<OnlineUserCommands> DefaultUserInterface() {
  return GetServiceInterface<OnlineUserCommands>(InternedName(), OnlineInterfaceNumbers::Users);
}

}  // namespace

void CallServiceInterfaceA() {
  if (const SharedRef<OnlineUserCommands> Users = DefaultUserInterface()) Users->ListUsers();
}

void CallServiceInterfaceB() {
  if (const SharedRef<OnlineUserCommands> Users = DefaultUserInterface()) Users->ClearUsers();
}

OnlineServiceBase* GetServiceObject(const InternedName& ServiceName) { return GetOnlineService(ServiceName); }

const OnlineServiceRef* FindModuleEntryByValue(const InternedName& Value) { return FindOnlineModuleEntry(Value); }

bool CallModuleOperation(int32_t Value) {
  const OnlineServicesModule* Module = FindOnlineServicesModule();
  return Module && Module->IsOnlineAvailable(Value);
}

int32_t UnsupportedOperation(const char16_t* OperationName) {
  ReportFatalError(__FILE__, __LINE__, u"%s is not supported by this online object", OperationName ? OperationName : u"");
  BreakAfterFatalError();
  return 0;
}
