/*
 * Carries out online requests for script: creators fill in an action, Activate starts the request
 * and a completion broadcasts the outcome. Some requests register a completion with the interface,
 * keep its handle and remove it when it fires; the others pass the completion or listener along.
 * Actions keep no interface between the two halves, so a completion that needs one looks it up
 * again. The request's parameters, handles and results live in the action's members, which makes
 * the order set, register, start and remove matter. Named lists share one lookup helper and one
 * result binding, while the load action goes through a listener object.
 */
#include "online/actions/async_actions.h"

#include <vector>

#include "core/diagnostics.h"
#include "host/io/archive.h"
#include "host/text/text.h"
#include "online/actions/service_forwarders.h"
#include "online/base/online_services_module.h"

// Every class that carries DECLARE_REFLECTED_CLASS in the header has its definition in this list;
// a new action needs a line in both places. OnlineNamedLoadListener is absent because it is held
// by shared reference and is not declared as a reflected class.
DEFINE_REFLECTED_CLASS(OnlineAsyncAction, u"/Script/OnlineActions", 0)
DEFINE_REFLECTED_CLASS(OnlineUserToggleAction, u"/Script/OnlineActions", 0)
DEFINE_REFLECTED_CLASS(OnlineSettingsQueryAction, u"/Script/OnlineActions", 0)
DEFINE_REFLECTED_CLASS(OnlineLocalUserRequestAction, u"/Script/OnlineActions", 0)
DEFINE_REFLECTED_CLASS(OnlineCreateAndStartAction, u"/Script/OnlineActions", 0)
DEFINE_REFLECTED_CLASS(OnlineNamedCommandAction, u"/Script/OnlineActions", 0)
DEFINE_REFLECTED_CLASS(OnlineNamedReadAction, u"/Script/OnlineActions", 0)
DEFINE_REFLECTED_CLASS(OnlineNamedRangeAction, u"/Script/OnlineActions", 0)
DEFINE_REFLECTED_CLASS(OnlineNamedWriteAction, u"/Script/OnlineActions", 0)
DEFINE_REFLECTED_CLASS(OnlineNamedLoadAction, u"/Script/OnlineActions", 0)
DEFINE_REFLECTED_CLASS(OnlineFindEntriesAction, u"/Script/OnlineActions", 0)
DEFINE_REFLECTED_CLASS(OnlineJoinEntryAction, u"/Script/OnlineActions", 0)
DEFINE_REFLECTED_CLASS(OnlineLocalUserCheckAction, u"/Script/OnlineActions", 0)
DEFINE_REFLECTED_CLASS(OnlineLocalUserIdAction, u"/Script/OnlineActions", 0)

namespace {

// The %s of this warning takes the action's class name, which is why each Activate spells its own
// name out as a literal.
constexpr const char16_t* ServiceMissingWarning = u"%s: there is no online service";
constexpr const char16_t* NoObjectWarning = u"%s: there is no object to write";
// Unlike its neighbours, this text takes the name of the list that was asked for and not the class
// name.
constexpr const char16_t* NoNamedListWarning = u"There is no online list named %s";
constexpr const char16_t* NotLocalUserWarning = u"%s: the player has no local user of the owned class";
// This one goes through LogMessage without arguments, so the class name is written into the text
// itself.
constexpr const char16_t* RefusedLine = u"OnlineLocalUserIdAction: the request was refused";

// The interface of the default service, for a completion's removal.
template <typename Interface>
SharedRef<Interface> InterfaceForRemoval(int32_t Number) {
  // The interface is fetched afresh for each removal because no action stores one. The result can
  // be null when the service has gone since the request started, so callers test it before use.
  return GetServiceInterface<Interface>(InternedName(), Number);
}

// Removes a kept completion from the default service's named-entry
// interface (skipped when it cannot be reached).
void RemoveEntryCompletion(void (OnlineCacheCommands::*Remove)(uint64_t), OnlineCompletionHandle Handle) {
  // Taking the removal method as a member pointer lets the start, command and find completions
  // share this helper. The create and join completions do the lookup themselves, since they need
  // the interface again after the removal.
  if (const SharedRef<OnlineCacheCommands> Entries =
          InterfaceForRemoval<OnlineCacheCommands>(OnlineInterfaceNumbers::NamedEntry)) {
    ((*Entries).*Remove)(Handle);
  }
}

// Shared first step of the creators. The player goes into a weak reference and the world context
// into a raw pointer that ReportReferences reports. A failed construction comes back as null, so
// creators test the result before they set parameters.
template <typename T>
T* CreateAsyncAction(ReflectedObject* WorldContext, PlayerObject* Player) {
  T* Action = ConstructOnlineAction<T>();
  if (!Action) return nullptr;
  Action->Player.Set(Player);
  Action->WorldContext = WorldContext;
  return Action;
}

// Player may be null, as on the failure path of an action that has none. The payload lives on this
// stack frame, so its address is good only until Broadcast returns.
void BroadcastPlayer(ScriptDelegateList& List, PlayerObject* Player) {
  OnlinePlayerPayload Payload;
  Payload.Player = Player;
  ScriptMulticastDelegate::Broadcast(List, &Payload);
}

// Callers in this file pass 0 on both success and failure, so listeners learn the outcome from
// which list fires and not from the value.
void BroadcastInt32(ScriptDelegateList& List, int32_t Value) {
  OnlineInt32Payload Payload;
  Payload.Value = Value;
  ScriptMulticastDelegate::Broadcast(List, &Payload);
}

// The local user index of the action's player (0 without one).
int32_t LocalUserIndexOf(const PlayerObject* Player) { return Player ? Player->GetLocalUserIndex() : 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Base

void OnlineAsyncAction::ReportReferences(ReferenceCollector& Collector) {
  // The base class reports first, then the raw WorldContext pointer is added. Player is left out
  // because it is a weak reference: the action does not hold on to its player.
  ReflectedObject::ReportReferences(Collector);
  Collector.AddReference(WorldContext, this);
}

// Fills Context as far as it can. The player step runs even when the service is missing, but the
// result is true only with both a service and an id. Callers may dereference Context.Service only
// after a true result.
bool OnlineAsyncAction::BeginActivation(OnlinePlayerContext& Context, const char16_t* ClassName) const {
  Context.OperationName = ClassName;
  Context.Service = GetOnlineService(InternedName());
  if (!Context.Service) LogOnlineWarning(ServiceMissingWarning, ClassName);
  Context.SetPlayer(GetPlayer());
  return Context.Service && Context.PlayerId;
}

// Text is accepted only to fit the shape of the named-list completion and is dropped. A null
// Action makes the call do nothing.
void BroadcastByResult(OnlineAsyncAction* Action, String Text, bool Success) {
  (void)Text;
  if (Action) ScriptMulticastDelegate::Broadcast(Success ? Action->OnSuccess : Action->OnFailure, nullptr);
}

// ---------------------------------------------------------------------------
// Toggle and settings query (progress interface)

void OnlineUserToggleAction::Activate() {
  static constexpr const char16_t* ClassName = u"OnlineUserToggleAction";
  OnlinePlayerContext Context;
  // This action's failure carries no payload, so the OrFail variant has already broadcast it and a
  // plain return is enough below. Actions whose failure carries a payload use ReachInterface and
  // broadcast themselves.
  const SharedRef<OnlineProgressInterface> Progress =
      ReachInterfaceOrFail<OnlineProgressInterface>(Context, ClassName, OnlineInterfaceNumbers::Progress);
  if (!Progress) return;
  OnlineValueCompletion Done = BindWeakMember<void(uint64_t, bool)>(this, &OnlineUserToggleAction::OnToggleComplete);
  // Only 1 enables; any other value disables, including the default 0. Exactly one branch runs, so
  // moving Done in both is fine.
  if (Mode == 1) {
    Progress->EnableForUser(Context.PlayerId, std::move(Done));
  } else {
    Progress->DisableForUser(Context.PlayerId, std::move(Done));
  }
}

void OnlineUserToggleAction::OnToggleComplete(uint64_t Unused, bool Success) {
  (void)Unused;
  ScriptMulticastDelegate::Broadcast(Success ? OnSuccess : OnFailure, nullptr);
}

void OnlineSettingsQueryAction::Activate() {
  static constexpr const char16_t* ClassName = u"OnlineSettingsQueryAction";
  OnlinePlayerContext Context;
  const SharedRef<OnlineProgressInterface> Progress =
      ReachInterface<OnlineProgressInterface>(Context, ClassName, OnlineInterfaceNumbers::Progress);
  // Failing here goes through the same function as a finished query, so listeners get the same
  // payload fields and Settings is released on this path too.
  if (!Progress) {
    BroadcastAndRelease(false);
    return;
  }
  // Settings is the object the creator built, and the action keeps its own reference to it until
  // the outcome has been broadcast.
  Progress->QuerySettings(Context.PlayerId, Settings,
                          BindWeakMember<void(uint64_t, bool)>(this, &OnlineSettingsQueryAction::OnQueryComplete));
}

void OnlineSettingsQueryAction::OnQueryComplete(uint64_t Unused, bool Success) {
  (void)Unused;
  BroadcastAndRelease(Success);
}

// The payload repeats the action's own members; nothing is read back from Settings. Resetting
// Settings afterwards drops this action's reference, so an action made by CreateSettingsQuery has
// its query settings for one activation only.
void OnlineSettingsQueryAction::BroadcastAndRelease(bool Success) {
  OnlineSettingsQueryPayload Payload;
  Payload.Name = ValueName;
  Payload.Number = Number;
  Payload.Count = Count;
  ScriptMulticastDelegate::Broadcast(Success ? OnSuccess : OnFailure, &Payload);
  Settings.Reset();
}

// ---------------------------------------------------------------------------
// Local user request and check (account interface)

void OnlineLocalUserRequestAction::PostInitialize() {
  // The base class initializes first; the weak binding to this object is made after that and then
  // reused by Activate.
  OnlineAsyncAction::PostInitialize();
  Completion = BindWeakMember<void(int32_t, bool)>(this, &OnlineLocalUserRequestAction::OnRequestComplete);
}

void OnlineLocalUserRequestAction::Activate() {
  static constexpr const char16_t* ClassName = u"OnlineLocalUserRequestAction";
  OnlinePlayerContext Context;
  const SharedRef<OnlineIdentityCommands> Account =
      ReachInterface<OnlineIdentityCommands>(Context, ClassName, OnlineInterfaceNumbers::Account);
  if (!Account) {
    BroadcastInt32(OnFailure, 0);
    return;
  }
  // The index serves as the key for the duplicate test, the registration and the request, so all
  // three must use the same value.
  const int32_t Index = LocalUserIndexOf(GetPlayer());
  // Already waiting for this user: no second request, no broadcast.
  if (Account->HasLocalUserRequestFor(Index, this)) return;
  // The handle is stored before the request starts. If the request completes inside the call,
  // OnRequestComplete already finds the right handle to remove.
  CompletionHandle = Account->AddLocalUserRequestCompletion(Index, Completion);
  Account->RequestLocalUser(Index, OnlineLocalUserRequest());
}

void OnlineLocalUserRequestAction::OnRequestComplete(int32_t LocalUserIndex, bool Success) {
  if (const SharedRef<OnlineIdentityCommands> Account =
          InterfaceForRemoval<OnlineIdentityCommands>(OnlineInterfaceNumbers::Account)) {
    // Registrations are kept per local user, so removal needs the index as well as the handle. It
    // comes before the broadcast: a listener that activates this action again would overwrite
    // CompletionHandle, and the old registration could no longer be removed.
    Account->RemoveLocalUserRequestCompletion(LocalUserIndex, CompletionHandle);
  }
  BroadcastInt32(Success ? OnSuccess : OnFailure, 0);
}

void OnlineLocalUserCheckAction::Activate() {
  static constexpr const char16_t* ClassName = u"OnlineLocalUserCheckAction";
  OnlinePlayerContext Context;
  PlayerObject* ThePlayer = GetPlayer();
  const SharedRef<OnlineIdentityCommands> Account =
      ReachInterface<OnlineIdentityCommands>(Context, ClassName, OnlineInterfaceNumbers::Account);
  if (!Account) {
    BroadcastPlayer(OnFailure, ThePlayer);
    return;
  }
  // The player must exist and its local user must be of the LocalUser class; a null player is
  // caught first, so the cast never dereferences it. Both cases give the same warning and the same
  // failure payload.
  if (!ThePlayer || !CastObject<LocalUser>(ThePlayer->GetLocalUser())) {
    LogOnlineWarning(NotLocalUserWarning, ClassName);
    BroadcastPlayer(OnFailure, ThePlayer);
    return;
  }
  const int32_t Index = ThePlayer->GetLocalUserIndex();
  // A check already pending for this action and user ends the call silently; the outcome of the
  // first check is the one listeners hear.
  if (Account->HasLocalUserCheckFor(Index, this)) return;
  CompletionHandle = Account->AddLocalUserCheckCompletion(
      Index, BindWeakMember<void(int32_t, bool)>(this, &OnlineLocalUserCheckAction::OnCheckComplete));
  Account->CheckLocalUser(Index);
}

void OnlineLocalUserCheckAction::OnCheckComplete(int32_t LocalUserIndex, bool Success) {
  if (const SharedRef<OnlineIdentityCommands> Account =
          InterfaceForRemoval<OnlineIdentityCommands>(OnlineInterfaceNumbers::Account)) {
    Account->RemoveLocalUserCheckCompletion(LocalUserIndex, CompletionHandle);
  }
  // The player is resolved again from the weak reference, so the payload holds null if it went
  // away while the check ran.
  BroadcastPlayer(Success ? OnSuccess : OnFailure, GetPlayer());
}

// ---------------------------------------------------------------------------
// Local user id (auxiliary interface; no prologue)

void OnlineLocalUserIdAction::Activate() {
  // The pieces are tested in the order player, service, interface, local user, each with its own
  // warning. No player id is required beforehand, which is what sets this activation apart from
  // those that use BeginActivation.
  static constexpr const char16_t* ClassName = u"OnlineLocalUserIdAction";
  PlayerObject* ThePlayer = GetPlayer();
  if (!ThePlayer) {
    LogOnlineWarning(OnlineNoPlayerWarning, ClassName);
    BroadcastPlayer(OnFailure, nullptr);
    return;
  }
  OnlineServiceBase* Service = GetOnlineService(InternedName());
  if (!Service) {
    LogOnlineWarning(ServiceMissingWarning, ClassName);
    BroadcastPlayer(OnFailure, ThePlayer);
    return;
  }
  const SharedRef<OnlineAuxiliaryInterface> Auxiliary = GetAuxiliaryInterface(*Service);
  if (!Auxiliary) {
    LogOnlineWarning(OnlineNoInterfaceWarning, ClassName);
    BroadcastPlayer(OnFailure, ThePlayer);
    return;
  }
  if (!CastObject<LocalUser>(ThePlayer->GetLocalUser())) {
    LogOnlineWarning(NotLocalUserWarning, ClassName);
    BroadcastPlayer(OnFailure, ThePlayer);
    return;
  }
  const bool Accepted = Auxiliary->RequestLocalUserId(
      ThePlayer->GetLocalUserIndex(), 0, 0,
      BindWeakMember<void(const OnlineUniqueIdRef&)>(this, &OnlineLocalUserIdAction::OnIdComplete));
  // A refused request is reported at once; an accepted one leaves the broadcast to OnIdComplete.
  if (!Accepted) {
    LogMessage(RefusedLine, 5);
    BroadcastPlayer(OnFailure, ThePlayer);
  }
}

void OnlineLocalUserIdAction::OnIdComplete(const OnlineUniqueIdRef& Id) {
  PlayerObject* ThePlayer = GetPlayer();
  if (ThePlayer) {
    // The id is handed to the local user and the player state before the broadcast, so success
    // listeners run after both have received it. Either object may be missing and is then skipped.
    // Whether Id is set decides between OnSuccess and OnFailure, even when the player has gone.
    if (LocalUser* User = ThePlayer->GetLocalUser()) User->SetUniqueId(Id);
    if (PlayerStateObject* State = ThePlayer->GetPlayerState()) State->SetUniqueId(Id);
  }
  BroadcastPlayer(Id ? OnSuccess : OnFailure, ThePlayer);
}

// ---------------------------------------------------------------------------
// Named entries

void OnlineCreateAndStartAction::PostInitialize() {
  OnlineAsyncAction::PostInitialize();
  // The two stages have separate completions and handles because each is registered and removed on
  // its own: create first, then start.
  CreateCompletion =
      BindWeakMember<void(const InternedName&, bool)>(this, &OnlineCreateAndStartAction::OnCreateComplete);
  StartCompletion = BindWeakMember<void(const InternedName&, bool)>(this, &OnlineCreateAndStartAction::OnStartComplete);
}

void OnlineCreateAndStartAction::Activate() {
  static constexpr const char16_t* ClassName = u"OnlineCreateAndStartAction";
  OnlinePlayerContext Context;
  const SharedRef<OnlineCacheCommands> Entries =
      ReachInterfaceOrFail<OnlineCacheCommands>(Context, ClassName, OnlineInterfaceNumbers::NamedEntry);
  if (!Entries) return;
  OnlineSettingsRecord Settings;
  Settings.CountFirst = Count;
  Settings.CountSecond = 0;
  // Only the third entry comes from the caller. With Flag 1 the record gets 1, 1, 1, 0, 0, 0, 1,
  // 1, 0, 0; with Flag 0 only that third value changes.
  const uint8_t Flags[10] = {1, 1, Flag, 0, 0, 0, 1, 1, 0, 0};
  for (int32_t I = 0; I < 10; ++I) Settings.Flags[I] = Flags[I];
  Settings.BuildNumber = 0;
  CreateHandle = Entries->AddCreateEntryCompletion(CreateCompletion);
  Entries->CreateEntry(Context.PlayerId, InternedName(PredefinedName::MainSession), Settings);
}

void OnlineCreateAndStartAction::OnCreateComplete(const InternedName& EntryName, bool Success) {
  (void)EntryName;
  const SharedRef<OnlineCacheCommands> Entries =
      InterfaceForRemoval<OnlineCacheCommands>(OnlineInterfaceNumbers::NamedEntry);
  if (!Entries) {
    // Without the interface the second stage cannot start; only a failed
    // first stage is reported.
    if (!Success) ScriptMulticastDelegate::Broadcast(OnFailure, nullptr);
    return;
  }
  // The create registration is removed on success and failure alike, before the outcome is looked
  // at.
  Entries->RemoveCreateEntryCompletion(CreateHandle);
  if (!Success) {
    ScriptMulticastDelegate::Broadcast(OnFailure, nullptr);
    return;
  }
  // The second stage begins only here, after a successful create, and uses the same session name.
  // Nothing is broadcast yet: OnStartComplete reports the final result for both stages.
  StartHandle = Entries->AddStartEntryCompletion(StartCompletion);
  Entries->StartEntry(InternedName(PredefinedName::MainSession));
}

void OnlineCreateAndStartAction::OnStartComplete(const InternedName& EntryName, bool Success) {
  (void)EntryName;
  // If the interface can no longer be reached the removal is skipped, but the broadcast below
  // still happens.
  RemoveEntryCompletion(&OnlineCacheCommands::RemoveStartEntryCompletion, StartHandle);
  ScriptMulticastDelegate::Broadcast(Success ? OnSuccess : OnFailure, nullptr);
}

void OnlineNamedCommandAction::PostInitialize() {
  OnlineAsyncAction::PostInitialize();
  Completion = BindWeakMember<void(const InternedName&, bool)>(this, &OnlineNamedCommandAction::OnCommandComplete);
}

void OnlineNamedCommandAction::Activate() {
  static constexpr const char16_t* ClassName = u"OnlineNamedCommandAction";
  OnlinePlayerContext Context;
  const SharedRef<OnlineCacheCommands> Entries =
      ReachInterfaceOrFail<OnlineCacheCommands>(Context, ClassName, OnlineInterfaceNumbers::NamedEntry);
  if (!Entries) return;
  // Registered before the command runs, so that a command finishing within the call still reaches
  // OnCommandComplete with its handle set.
  CompletionHandle = Entries->AddEntryCommandCompletion(Completion);
  Entries->RunEntryCommand(InternedName(PredefinedName::MainSession), OnlineNameCompletion());
}

void OnlineNamedCommandAction::OnCommandComplete(const InternedName& EntryName, bool Success) {
  (void)EntryName;
  RemoveEntryCompletion(&OnlineCacheCommands::RemoveEntryCommandCompletion, CompletionHandle);
  ScriptMulticastDelegate::Broadcast(Success ? OnSuccess : OnFailure, nullptr);
}

// ---------------------------------------------------------------------------
// Finding and joining entries

const char16_t* const OnlineFindEntriesAction::PresenceQueryName = u"SEARCHPRESENCE";

void OnlineFindEntriesAction::PostInitialize() {
  OnlineAsyncAction::PostInitialize();
  Completion = BindWeakMember<void(bool)>(this, &OnlineFindEntriesAction::OnFindComplete);
}

void OnlineFindEntriesAction::Activate() {
  static constexpr const char16_t* ClassName = u"OnlineFindEntriesAction";
  OnlinePlayerContext Context;
  const SharedRef<OnlineCacheCommands> Entries =
      ReachInterface<OnlineCacheCommands>(Context, ClassName, OnlineInterfaceNumbers::NamedEntry);
  if (!Entries) {
    // Failure sends an empty entry list, so listeners receive the same payload type from both
    // events.
    BroadcastSettingsEntries(OnFailure, DynArray<OnlineSettingsEntry>());
    return;
  }
  CompletionHandle = Entries->AddFindEntriesCompletion(Completion);
  // Each activation gets a new search object, so results of an earlier run cannot mix in. It is
  // kept in a member because the completion delivers only a bool; OnFindComplete reads the results
  // from this same object.
  Search = SessionSearchRef(new SessionSearch());
  Search->SearchOption = MaxResults;
  Search->IsLanQuery = Flag;
  Search->QuerySettings.SetBool(InternedName(PresenceQueryName), true, 0);
  Entries->FindEntries(Context.PlayerId, Search);
}

void OnlineFindEntriesAction::OnFindComplete(bool Success) {
  RemoveEntryCompletion(&OnlineCacheCommands::RemoveFindEntriesCompletion, CompletionHandle);
  if (!Success || !Search) {
    BroadcastSettingsEntries(OnFailure, DynArray<OnlineSettingsEntry>());
    return;
  }
  // Only the Session part of each result is passed on. A successful search without results still
  // fires OnSuccess, with an empty list, so an empty list alone does not mean failure.
  DynArray<OnlineSettingsEntry> Found;
  Found.Reserve(Search->Results.GetCount());
  for (const SessionSearchResult& Result : Search->Results) Found.Add(Result.Session);
  BroadcastSettingsEntries(OnSuccess, Found);
}

void OnlineJoinEntryAction::PostInitialize() {
  OnlineAsyncAction::PostInitialize();
  Completion = BindWeakMember<void(const InternedName&, int32_t)>(this, &OnlineJoinEntryAction::OnJoinComplete);
}

void OnlineJoinEntryAction::Activate() {
  static constexpr const char16_t* ClassName = u"OnlineJoinEntryAction";
  OnlinePlayerContext Context;
  const SharedRef<OnlineCacheCommands> Entries =
      ReachInterfaceOrFail<OnlineCacheCommands>(Context, ClassName, OnlineInterfaceNumbers::NamedEntry);
  if (!Entries) return;
  CompletionHandle = Entries->AddJoinEntryCompletion(Completion);
  // Entry is the action's own copy, so the caller's entry need not outlive the creator call.
  Entries->JoinEntry(Context.PlayerId, InternedName(PredefinedName::MainSession), Entry);
}

void OnlineJoinEntryAction::OnJoinComplete(const InternedName& EntryName, int32_t Code) {
  (void)EntryName;
  const SharedRef<OnlineCacheCommands> Entries =
      InterfaceForRemoval<OnlineCacheCommands>(OnlineInterfaceNumbers::NamedEntry);
  if (Entries) Entries->RemoveJoinEntryCompletion(CompletionHandle);
  String Address;
  // The player is read again here: it may have gone while the join ran.
  PlayerObject* ThePlayer = GetPlayer();
  // The tests run left to right: only code 0 counts as joined, then the interface must be there
  // before it is asked for the connect text, which fills Address. A player that has gone turns
  // even a successful join into OnFailure.
  if (Code == 0 && Entries &&
      Entries->GetConnectText(InternedName(PredefinedName::MainSession), Address,
                              InternedName(PredefinedName::HostPort)) &&
      ThePlayer) {
    // Travel is requested before OnSuccess fires, so listeners run after the call to TravelTo.
    ThePlayer->TravelTo(Address, 0, false);
    ScriptMulticastDelegate::Broadcast(OnSuccess, nullptr);
    return;
  }
  ScriptMulticastDelegate::Broadcast(OnFailure, nullptr);
}

// ---------------------------------------------------------------------------
// Named lists

namespace {

// The prologue and the list of Name; null (after the failure broadcast)
// when a piece is missing.
SharedRef<OnlineNamedList> FindActionList(OnlineAsyncAction& Action, OnlinePlayerContext& Context,
                                          const String& Name, const char16_t* ClassName, bool Prologue) {
  // BeginActivation is protected, so this free function cannot call it; the caller runs it and
  // passes the result in. The test must stay ahead of the Context.Service dereference below.
  if (!Prologue) {
    ScriptMulticastDelegate::Broadcast(Action.OnFailure, nullptr);
    return SharedRef<OnlineNamedList>();
  }
  const SharedRef<OnlineNamedListInterface> Lists = GetNamedListInterface(*Context.Service);
  if (!Lists) {
    LogOnlineWarning(OnlineNoInterfaceWarning, ClassName);
    ScriptMulticastDelegate::Broadcast(Action.OnFailure, nullptr);
    return SharedRef<OnlineNamedList>();
  }
  // An unknown name ends in a warning and OnFailure, and the null list is returned. Callers
  // therefore only skip their work on null and must not broadcast again.
  SharedRef<OnlineNamedList> List = Lists->FindList(Name);
  if (!List) {
    LogOnlineWarning(NoNamedListWarning, Name.GetText());
    ScriptMulticastDelegate::Broadcast(Action.OnFailure, nullptr);
  }
  return List;
}

OnlineTextCompletion BindByResult(OnlineAsyncAction* Action) {
  // The unary plus turns the captureless lambda into a plain function pointer, which template
  // deduction can match where it would not convert a lambda. The owner is bound weakly and the
  // result goes to BroadcastByResult.
  return BindWeakMember<void(const String&, bool)>(
      Action, +[](OnlineAsyncAction* Owner, const String& Text, bool Success) {
        BroadcastByResult(Owner, Text, Success);
      });
}

}  // namespace

void OnlineNamedReadAction::Activate() {
  OnlinePlayerContext Context;
  const bool Ready = BeginActivation(Context, u"OnlineNamedReadAction");
  // No else branch is needed: FindActionList has already broadcast the failure when the list is
  // null.
  if (const SharedRef<OnlineNamedList> List = FindActionList(*this, Context, Name, u"OnlineNamedReadAction", Ready)) {
    List->Read(BindByResult(this), First, Second);
  }
}

void OnlineNamedRangeAction::Activate() {
  OnlinePlayerContext Context;
  const bool Ready = BeginActivation(Context, u"OnlineNamedRangeAction");
  if (const SharedRef<OnlineNamedList> List = FindActionList(*this, Context, Name, u"OnlineNamedRangeAction", Ready)) {
    // The range comes before the completion here, whereas Read takes the completion first.
    List->ReadRange(First, Second, BindByResult(this));
  }
}

void OnlineNamedWriteAction::Activate() {
  static constexpr const char16_t* ClassName = u"OnlineNamedWriteAction";
  if (!Object) {
    // Nothing to write: a warning and no broadcast.
    LogOnlineWarning(NoObjectWarning, ClassName);
    return;
  }
  OnlinePlayerContext Context;
  const bool Ready = BeginActivation(Context, ClassName);
  const SharedRef<OnlineNamedList> List = FindActionList(*this, Context, Name, ClassName, Ready);
  if (!List) return;
  // The writer fills a std::vector while the list takes a DynArray, so the bytes are copied across
  // one by one, with the space reserved once.
  std::vector<uint8_t> Written;
  MemoryWriter Writer(Written);
  Object->Serialize(Writer);
  DynArray<uint8_t> Bytes;
  Bytes.Reserve(int32_t(Written.size()));
  for (const uint8_t Byte : Written) Bytes.Add(Byte);
  List->Write(Bytes, 0, BindByResult(this));
}

void OnlineNamedLoadAction::PostInitialize() {
  OnlineAsyncAction::PostInitialize();
  // The action owns the listener by shared reference and the listener points back weakly, so the
  // two do not keep each other alive in a cycle.
  Listener = SharedRef<OnlineNamedLoadListener>(new OnlineNamedLoadListener());
  Listener->Action.Set(this);
}

void OnlineNamedLoadAction::Activate() {
  static constexpr const char16_t* ClassName = u"OnlineNamedLoadAction";
  OnlinePlayerContext Context;
  const SharedRef<OnlineNamedListInterface> Lists =
      ReachInterface<OnlineNamedListInterface>(Context, ClassName, OnlineInterfaceNumbers::NamedList);
  if (!Lists) {
    BroadcastText(OnFailure, String());
    return;
  }
  // The listener is installed before Load is called, so a load that finishes within the call
  // already has somewhere to report.
  ForwardWithDelegate(Lists, Listener, [](OnlineNamedListInterface& Interface,
                                          const SharedRef<OnlineNamedLoadListener>& Held) {
    Interface.SetLoadListener(Held);
  });
  OnlineLoadRequest Request;
  Request.First = First;
  Request.Second = Second;
  Request.Third = Third;
  Request.Flag = Flag;
  Lists->Load(Request);
}

void OnlineNamedLoadAction::ReportReferences(ReferenceCollector& Collector) {
  OnlineAsyncAction::ReportReferences(Collector);
  // Object is a raw pointer, so the collector learns of this use only through this call. It is
  // reported in addition to what the base class reports.
  Collector.AddReference(Object, this);
}

void OnlineNamedLoadListener::OnLoadComplete(bool Succeeded, const DynArray<uint8_t>& Bytes, const String& Text) {
  auto* Loading = CastObject<OnlineNamedLoadAction>(Action.Get());
  if (!Loading) return;
  if (Succeeded && Loading->Object) {
    // Serialize works in both directions: the write action gives it a MemoryWriter, and here a
    // MemoryReader makes the same function fill the object from the stored bytes. This happens
    // before the broadcast, so listeners see the loaded state.
    MemoryReader Reader(Bytes.GetData(), int64_t(Bytes.GetCount()));
    Loading->Object->Serialize(Reader);
  }
  BroadcastText(Loading->OnSuccess, Text);
}

void OnlineNamedLoadListener::OnLoadFailed() {
  // A load that failed outright has no text, so listeners get an empty string.
  if (auto* Loading = CastObject<OnlineNamedLoadAction>(Action.Get())) BroadcastText(Loading->OnFailure, String());
}

void OnlineNamedWriteAction::ReportReferences(ReferenceCollector& Collector) {
  OnlineAsyncAction::ReportReferences(Collector);
  // The object to write is held from creation until Activate serializes it, so it is reported for
  // as long as the action exists.
  Collector.AddReference(Object, this);
}

// ---------------------------------------------------------------------------
// Creators

OnlineUserToggleAction* CreateUserToggleOn(ReflectedObject* WorldContext, PlayerObject* Player) {
  OnlineUserToggleAction* Action = CreateAsyncAction<OnlineUserToggleAction>(WorldContext, Player);
  // Mode 1 makes Activate take the EnableForUser branch.
  if (Action) Action->Mode = 1;
  return Action;
}

OnlineUserToggleAction* CreateUserToggleOff(ReflectedObject* WorldContext, PlayerObject* Player) {
  OnlineUserToggleAction* Action = CreateAsyncAction<OnlineUserToggleAction>(WorldContext, Player);
  if (Action) Action->Mode = 0;
  return Action;
}

OnlineLocalUserRequestAction* CreateLocalUserRequest(ReflectedObject* WorldContext, PlayerObject* Player) {
  return CreateAsyncAction<OnlineLocalUserRequestAction>(WorldContext, Player);
}

OnlineCreateAndStartAction* CreateCreateAndStart(ReflectedObject* WorldContext, PlayerObject* Player, int32_t Count,
                                                 bool Flag) {
  OnlineCreateAndStartAction* Action = CreateAsyncAction<OnlineCreateAndStartAction>(WorldContext, Player);
  if (Action) {
    Action->Count = Count;
    // The flag is stored as exactly 0 or 1 and ends up as the third entry of the settings flags;
    // Count becomes CountFirst.
    Action->Flag = Flag ? 1 : 0;
  }
  return Action;
}

OnlineNamedCommandAction* CreateNamedCommand(ReflectedObject* WorldContext, PlayerObject* Player) {
  return CreateAsyncAction<OnlineNamedCommandAction>(WorldContext, Player);
}

OnlineNamedReadAction* CreateNamedRead(ReflectedObject* WorldContext, PlayerObject* Player, const void* Unused,
                                       const String& Name, int32_t First, int32_t Second) {
  (void)Unused;
  // The Unused parameter has no effect on the action.
  OnlineNamedReadAction* Action = CreateAsyncAction<OnlineNamedReadAction>(WorldContext, Player);
  if (Action) {
    Action->Name = Name;
    Action->First = First;
    Action->Second = Second;
  }
  return Action;
}

OnlineNamedWriteAction* CreateNamedWrite(ReflectedObject* WorldContext, PlayerObject* Player, const String& Name,
                                         ReflectedObject* Object) {
  OnlineNamedWriteAction* Action = CreateAsyncAction<OnlineNamedWriteAction>(WorldContext, Player);
  if (Action) {
    // Object may be null here; Activate then warns and returns without a broadcast.
    Action->Name = Name;
    Action->Object = Object;
  }
  return Action;
}

OnlineNamedRangeAction* CreateNamedRange(ReflectedObject* WorldContext, PlayerObject* Player, const String& Name,
                                         int32_t First, int32_t Second) {
  OnlineNamedRangeAction* Action = CreateAsyncAction<OnlineNamedRangeAction>(WorldContext, Player);
  if (Action) {
    Action->Name = Name;
    Action->First = First;
    Action->Second = Second;
  }
  return Action;
}

OnlineNamedLoadAction* CreateNamedLoad(ReflectedObject* WorldContext, PlayerObject* Player, ReflectedObject* Object,
                                       int32_t First, int32_t Second, int32_t Third, bool Flag) {
  OnlineNamedLoadAction* Action = CreateAsyncAction<OnlineNamedLoadAction>(WorldContext, Player);
  if (Action) {
    // Object is the target that a finished load deserializes into; the numbers and the flag are
    // copied unchanged into the load request by Activate.
    Action->Object = Object;
    Action->First = First;
    Action->Second = Second;
    Action->Third = Third;
    Action->Flag = Flag ? 1 : 0;
  }
  return Action;
}

OnlineFindEntriesAction* CreateFindEntries(ReflectedObject* WorldContext, PlayerObject* Player, int32_t MaxResults,
                                           bool Flag) {
  OnlineFindEntriesAction* Action = CreateAsyncAction<OnlineFindEntriesAction>(WorldContext, Player);
  if (Action) {
    // Flag decides whether the search is a LAN query, and MaxResults is passed on as the search
    // option.
    Action->Flag = Flag ? 1 : 0;
    Action->MaxResults = MaxResults;
  }
  return Action;
}

OnlineJoinEntryAction* CreateJoinEntry(ReflectedObject* WorldContext, PlayerObject* Player,
                                       const OnlineSettingsEntry& Entry) {
  OnlineJoinEntryAction* Action = CreateAsyncAction<OnlineJoinEntryAction>(WorldContext, Player);
  if (Action) Action->Entry = Entry;
  return Action;
}

OnlineLocalUserCheckAction* CreateLocalUserCheck(ReflectedObject* WorldContext, PlayerObject* Player) {
  return CreateAsyncAction<OnlineLocalUserCheckAction>(WorldContext, Player);
}

OnlineLocalUserIdAction* CreateLocalUserId(ReflectedObject* WorldContext, PlayerObject* Player) {
  return CreateAsyncAction<OnlineLocalUserIdAction>(WorldContext, Player);
}

OnlineSettingsQueryAction* CreateSettingsQuery(ReflectedObject* WorldContext, PlayerObject* Player,
                                               const InternedName& ValueName, float Number, int32_t Count) {
  OnlineSettingsQueryAction* Action = CreateAsyncAction<OnlineSettingsQueryAction>(WorldContext, Player);
  // The early return is needed because Settings is dereferenced right after it is created.
  if (!Action) return nullptr;
  Action->Settings = SharedRef<OnlineQuerySettings>(new OnlineQuerySettings());
  // Only the name and number go into the query. Count is not part of it and reaches listeners
  // solely through the payload.
  Action->Settings->SetFloat(ValueName, Number);
  Action->ValueName = ValueName;
  Action->Number = Number;
  Action->Count = Count;
  return Action;
}
