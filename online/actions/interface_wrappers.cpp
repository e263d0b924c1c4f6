/*
 * Looks up one interface of an online service, makes one call on it and lets it go; a lookup that
 * comes back empty ends the call quietly. The rest keeps track of completions registered for an
 * OnlineEntryTaskObject. Each start function stores the new handle in the object before it starts
 * the work, because the completion needs it to unregister itself. An entry or account completion
 * gives up that handle and runs the caller's callback last, so the callback may start new work on
 * the same object. StartDestruction withdraws whatever is still registered.
 */
#include "online/actions/interface_wrappers.h"

#include "core/diagnostics.h"
#include "online/actions/callable_kinds.h"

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
  // The null test has to come first, since both IsValid and the dereference below go through
  // Player.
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
  // Without a module the && stops before the call, so the answer is false.
  return Module && Module->IsOnlineAvailable(Value);
}

int32_t UnsupportedOperation(const char16_t* OperationName) {
  // A null name is replaced by empty text, so %s is never handed a null pointer. The return below
  // is reached only if both calls come back.
  ReportFatalError(__FILE__, __LINE__, u"%s is not supported by this online object", OperationName ? OperationName : u"");
  BreakAfterFatalError();
  return 0;
}

// ---------------------------------------------------------------------------
// Entry tasks, account requests and module subscriptions of an owner

DEFINE_REFLECTED_CLASS(OnlineEntryTaskObject, u"/Script/OnlineActions", 0)

uint64_t OnlineWorldKey(const World* InWorld) {
  if (!InWorld) return 0;
  const WeakObjectReference Reference(InWorld);
  // Object index 5 with serial number 7 gives 0x0000000500000007. With the serial number in the
  // low half, a later world that takes the same index under another serial number gets a different
  // key.
  return (uint64_t(uint32_t(Reference.ObjectIndex)) << 32) | uint32_t(Reference.SerialNumber);
}

void UnsubscribeOnTeardown(const ReflectedObject& Object, uint64_t& Handle) {
  if (Handle == 0) return;
  if (const SharedRef<OnlineCacheCommands> Entries = GetNamedEntryInterfaceOfWorld(&Object)) {
    Entries->RemoveStartEntryCompletion(Handle);
  }
  // Cleared even when no interface was found, so a second call returns at once and never removes
  // the same handle twice.
  Handle = 0;
}

void UnsubscribeOnTeardown(uint64_t& Handle) {
  if (Handle == 0) return;
  if (const SharedRef<OnlineCacheCommands> Entries = GetOnlineNamedEntryInterface(nullptr, InternedName())) {
    Entries->RemoveStartEntryCompletion(Handle);
  }
  Handle = 0;
}

// Withdraws the single entry task, the keyed entry tasks, the account requests and the module
// subscription while the members are still whole; the base class goes last. The maps are emptied
// and the handles zeroed even when an interface is missing, so a repeated call finds nothing left
// to remove.
void OnlineEntryTaskObject::StartDestruction() {
  UnsubscribeOnTeardown(*this, TaskHandle);
  if (const SharedRef<OnlineCacheCommands> Entries = GetNamedEntryInterfaceOfWorld(this)) {
    CallForEachHandle(NamedHandles, [&Entries](uint64_t Handle) { Entries->RemoveStartEntryCompletion(Handle); });
  }
  NamedHandles.Empty();
  if (const SharedRef<OnlineIdentityCommands> Account = GetOnlineAccountInterface(nullptr, InternedName())) {
    for (const auto& Pending : AccountHandles)
      Account->RemoveLocalUserRequestCompletion(Pending.Value.LocalUserIndex, Pending.Value.Handle);
  }
  AccountHandles.Empty();
  if (ModuleHandle != 0) OnlineServiceCreatedListeners.RemoveByHandle(ModuleHandle);
  ModuleHandle = 0;
  ReflectedObject::StartDestruction();
}

void OnlineEntryTaskObject::OnEntryTaskComplete(const InternedName& EntryName, bool Success) {
  // Has to come before the callback: OnEntryTaskDone may start another task on this object, and
  // clearing TaskHandle afterwards would lose the new task's handle.
  UnsubscribeOnTeardown(*this, TaskHandle);
  OnEntryTaskDone.ExecuteIfBound(EntryName, Success);
}

void MappedCompletion(HashMap<uint64_t, uint64_t>& Handles, uint64_t Key, const InternedName& Name, bool Flag,
                      const OnlineNameCompletion& Done, OnlineCacheCommands* Interface,
                      void (OnlineCacheCommands::*Remove)(uint64_t)) {
  // Done may live in the registration removed below: it runs from a copy.
  const OnlineNameCompletion Saved = Done;
  if (const uint64_t* Handle = Handles.Find(Key)) {
    // Handle points into the map, so its value is copied before the entry is dropped. With 12
    // stored under Key, the entry goes first, then Remove(12) is called; a stored 0 only drops the
    // entry.
    const uint64_t Taken = *Handle;
    Handles.Remove(Key);
    if (Interface && Taken != 0) (Interface->*Remove)(Taken);
  }
  // Runs last, when Key is free again, so Done can register a new task under the same key without
  // it being removed here.
  Saved.ExecuteIfBound(Name, Flag);
}

void ForwardOneArgCompletion(int32_t Ignored, bool Value, const BoundFunction<void(bool)>& Done) {
  (void)Ignored;
  // The copy keeps the callable alive while it runs, even if what it does destroys the one that
  // was passed in.
  const BoundFunction<void(bool)> Saved = Done;
  Saved.ExecuteIfBound(Value);
}

namespace {

// An account registration's key: the world's key with the user index in its
// top bits (a world's object index stays far below them).
uint64_t AccountRequestKey(uint64_t WorldKey, int32_t LocalUserIndex) {
  // The 1 added keeps user 0 apart from the bare world key: for world key 0x0000000500000007, user
  // 0 gives 0x0100000500000007 and user 1 gives 0x0200000500000007. One world can so hold a
  // request for each of several users.
  return WorldKey ^ (uint64_t(uint32_t(LocalUserIndex) + 1) << 56);
}

}  // namespace

bool StartLocalUserAccountRequest(OnlineEntryTaskObject& Owner, const World* InWorld, int32_t LocalUserIndex,
                                  const BoundFunction<void(bool)>& Done) {
  const SharedRef<OnlineIdentityCommands> Account = GetOnlineAccountInterface(InWorld, InternedName());
  if (!Account) return false;
  const uint64_t Key = AccountRequestKey(OnlineWorldKey(InWorld), LocalUserIndex);
  // A repeated request for the same world and user takes the earlier completion out first, so only
  // the newest Done is left waiting. Removal needs the user index as well as the handle, which is
  // why both are kept.
  if (const OnlineEntryTaskObject::AccountRegistration* Earlier = Owner.AccountHandles.Find(Key))
    Account->RemoveLocalUserRequestCompletion(Earlier->LocalUserIndex, Earlier->Handle);
  const OnlineIndexCompletion Completion = BindWeakMember<void(int32_t, bool)>(
      &Owner,
      +[](OnlineEntryTaskObject* Self, int32_t Index, bool Success, uint64_t KeyOfCall,
          BoundFunction<void(bool)> Forward) {
        if (const OnlineEntryTaskObject::AccountRegistration* Kept = Self->AccountHandles.Find(KeyOfCall)) {
          // Kept points into AccountHandles, so the registration is copied before its entry is
          // removed. The entry goes even when the interface lookup below finds nothing.
          const OnlineEntryTaskObject::AccountRegistration Taken = *Kept;
          Self->AccountHandles.Remove(KeyOfCall);
          if (const SharedRef<OnlineIdentityCommands> Interface = GetOnlineAccountInterface(nullptr, InternedName()))
            Interface->RemoveLocalUserRequestCompletion(Taken.LocalUserIndex, Taken.Handle);
        }
        ForwardOneArgCompletion(Index, Success, Forward);
      },
      Key, Done);
  Owner.AccountHandles.Add(
      Key, OnlineEntryTaskObject::AccountRegistration{LocalUserIndex,
                                                      Account->AddLocalUserRequestCompletion(LocalUserIndex, Completion)});
  // The registration is already in AccountHandles here, so a completion that runs inside this call
  // still finds its key.
  return Account->RequestLocalUser(LocalUserIndex, OnlineLocalUserRequest());
}

void SubscribeToModule(OnlineEntryTaskObject& Owner, const BoundFunction<void(OnlineServiceBase*)>& Done) {
  if (Owner.ModuleHandle != 0) OnlineServiceCreatedListeners.RemoveByHandle(Owner.ModuleHandle);
  // Zeroed before the module check, so that returning without a module leaves no handle of a
  // removed listener behind.
  Owner.ModuleHandle = 0;
  if (!FindOnlineServicesModule()) return;
  // The callable does not read its object; Owner is bound only to tie the call to its lifetime.
  // Nothing here unsubscribes after a call, so the subscription lasts until the next
  // SubscribeToModule or the teardown.
  BoundFunction<void(OnlineServiceBase*)> Forward = BindWeakMember<void(OnlineServiceBase*)>(
      &Owner,
      +[](OnlineEntryTaskObject*, OnlineServiceBase* Service, BoundFunction<void(OnlineServiceBase*)> Callback) {
        Callback.ExecuteIfBound(Service);
      },
      Done);
  Owner.ModuleHandle = OnlineServiceCreatedListeners.Add(std::move(Forward));
}

void StartEntryTaskWhenReady(OnlineEntryTaskObject& Object, const InternedName& EntryName) {
  const SharedRef<OnlineCacheCommands> Entries = GetNamedEntryInterfaceOfWorld(&Object);
  // The tests run left to right: the interface must exist before it is asked, and the entry must
  // be known before its state is read.
  if (!Entries || !Entries->FindEntry(EntryName) || Entries->GetEntryState(EntryName) != EntryTaskReadyState) return;
  // TaskHandle has room for one registration, so an earlier one is withdrawn before its handle is
  // overwritten.
  UnsubscribeOnTeardown(Object, Object.TaskHandle);
  Object.TaskHandle = Entries->AddStartEntryCompletion(
      BindWeakMember<void(const InternedName&, bool)>(&Object, &OnlineEntryTaskObject::OnEntryTaskComplete));
  Entries->StartEntry(EntryName);
}

void StartNamedEntryTask(OnlineEntryTaskObject& Object, const World* InWorld, const InternedName& EntryName,
                         const OnlineNameCompletion& Done) {
  const SharedRef<OnlineCacheCommands> Entries = GetOnlineNamedEntryInterface(InWorld, InternedName());
  if (!Entries) {
    Done.ExecuteIfBound(EntryName, false);
    return;
  }
  // The key holds the world but not the entry name: a second task for the same world replaces the
  // first registration even when it names another entry, and the first Done is dropped with it.
  const uint64_t Key = OnlineWorldKey(InWorld);
  if (const uint64_t* Earlier = Object.NamedHandles.Find(Key)) Entries->RemoveStartEntryCompletion(*Earlier);
  const OnlineNameCompletion Completion = BindWeakMember<void(const InternedName&, bool)>(
      &Object,
      +[](OnlineEntryTaskObject* Self, const InternedName& Name, bool Success, uint64_t KeyOfCall,
          OnlineNameCompletion Forward) {
        // The lookup may come back empty; MappedCompletion then skips the removal but still drops
        // the key and runs Forward.
        const SharedRef<OnlineCacheCommands> Interface = GetOnlineNamedEntryInterface(nullptr, InternedName());
        MappedCompletion(Self->NamedHandles, KeyOfCall, Name, Success, Forward, Interface.Get(),
                         &OnlineCacheCommands::RemoveStartEntryCompletion);
      },
      Key, Done);
  Object.NamedHandles.Add(Key, Entries->AddStartEntryCompletion(Completion));
  Entries->StartEntry(EntryName);
}

OnlineUniqueIdRef& MakeUniqueIdFromText(const OnlineServiceNamed& Owner, OnlineUniqueIdRef& Out, const String& Text,
                                        const InternedName& ServiceName) {
  const auto MakeBy = [&Out, &Text](const InternedName& Name) {
    if (const SharedRef<OnlineIdentityCommands> Account = GetOnlineAccountInterface(nullptr, Name))
      Out = Account->MakeUserIdFromText(Text);
  };
  // The owner's own service when the name is its (or none); failing that,
  // the online module's service of that name.
  const bool Accepted = ServiceName.IsNone() || ServiceName == Owner.ServiceName;
  if (Accepted) MakeBy(Owner.ServiceName);
  // For an owner of service A, the name A asks only A, the name B asks only B, and the none name
  // asks A and then, if that made no id, the default service. The second test avoids asking the
  // same service twice.
  if (!Out && !(Accepted && ServiceName == Owner.ServiceName)) MakeBy(ServiceName);
  return Out;
}

SharedRef<OnlineInterfaceBase>& QueryVoiceForPlayer(const OnlineServiceNamed& Owner, SharedRef<OnlineInterfaceBase>& Out,
                                                    const World* InWorld, const PlayerObject* Player,
                                                    uint8_t LocalUserIndex) {
  (void)Player;
  // Cleared first, so that a missing interface gives an empty result and not whatever the caller's
  // reference held before.
  Out.Reset();
  if (const SharedRef<OnlineVoiceInterface> Voice = GetOnlineVoiceInterface(InWorld, Owner.ServiceName))
    Out = Voice->GetLocalUserVoiceObject(LocalUserIndex);
  return Out;
}
