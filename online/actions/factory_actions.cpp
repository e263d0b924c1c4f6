/*
 * Runs single online requests as reflected action objects that report back through success and
 * failure delegates. A creator makes and flags an action, then activates it; activation checks the
 * player, the service and the numbered interface in that order, binds a weak completion and sends
 * the request. The completion stores its outcome in the action's own fields, and a later broadcast
 * reads those fields, so they must be filled before the broadcast is queued. The value request is
 * the exception and broadcasts directly, while the named value read waits on a world timer. A null
 * player only produces a logged warning, with no broadcast.
 */
#include "online/actions/factory_actions.h"

#include "core/diagnostics.h"
#include "host/text/text.h"

DEFINE_REFLECTED_CLASS(OnlineFactoryAction, u"/Script/OnlineActions", OnlineActionClassFlags)
DEFINE_REFLECTED_CLASS(OnlineValueRequestAction, u"/Script/OnlineActions", OnlineActionClassFlags)
DEFINE_REFLECTED_CLASS(OnlineUserListAction, u"/Script/OnlineActions", OnlineActionClassFlags)
DEFINE_REFLECTED_CLASS(OnlineUserListReadAction, u"/Script/OnlineActions", OnlineActionClassFlags)
DEFINE_REFLECTED_CLASS(OnlineTextQueryAction, u"/Script/OnlineActions", OnlineActionClassFlags)
DEFINE_REFLECTED_CLASS(OnlineTextListQueryAction, u"/Script/OnlineActions", OnlineActionClassFlags)
DEFINE_REFLECTED_CLASS(OnlineEntryListQueryAction, u"/Script/OnlineActions", OnlineActionClassFlags)
DEFINE_REFLECTED_CLASS(OnlineIdListQueryAction, u"/Script/OnlineActions", OnlineActionClassFlags)
DEFINE_REFLECTED_CLASS(OnlineNamedValueReadAction, u"/Script/OnlineActions", OnlineActionClassFlags)

const char16_t* const UserListCodeTexts[4] = {
    u"the user list refused the user",               // 30 characters: 1
    u"the user list is not available to this user",   // 43 characters: 3
    u"the user list request timed out",               // 31 characters: 2
    u"the user list request was done",                // 30 characters: 0
};

namespace {

// Logged in addition to the warning of the activation step that failed, so a failed id-list
// activation with a player leaves two lines in the log.
constexpr const char16_t* IdListQueryExtraWarning = u"%s: the id list cannot be read";
constexpr const char16_t* UserListNoIdWarning = u"%s: the completion has no user id";

// Makes, marks and returns a factory action (null when it cannot be made).
template <typename T>
T* MakeFactoryAction() {
  // The flag is set before the creators call Activate, so even an activation that fails at once
  // runs on an action that is already marked.
  T* Action = ConstructOnlineAction<T>();
  if (Action) Action->SetFlags(ObjectFlagOnlineFactoryAction);
  return Action;
}

// The element is added before the user is tested, so an entry without a user still yields one
// element with default texts and the output keeps one element per appended entry. Added refers
// into the array's storage and must not be used after another add.
void AppendUserEntry(DynArray<OnlineUserEntry>& Out, const OnlineUserListEntry& Entry) {
  OnlineUserEntry& Added = Out[Out.AddDefaulted()];
  if (!Entry.User) return;
  Added.Text0 = Entry.User->Texts[0];
  Added.Text1 = Entry.User->Texts[1];
  Added.Text2 = Entry.User->Texts[2];
}

// Pending and accepted entries both pass here. OnlineUserListAction uses this test for the entries
// it acts on and for those it reports; OnlineUserListReadAction does not use it and takes accepted
// entries only.
bool IsListedStatus(uint8_t Status) {
  return Status == OnlineUserListStatusPending || Status == OnlineUserListStatusAccepted;
}

// A world reference that still resolves.
bool WorldExists(const WeakObjectReference& World) { return World.Get() != nullptr; }

// How far an activation got.
enum class ActionStep { Ready, NoPlayer, NoUserId, NoService, NoInterface };

// Steps 2 to 5 of an activation: the player (and, with StateId, the player
// state's id), the available service and the interface of Number. Logs the
// warning of the step that failed and answers an empty reference then.
template <typename Interface>
SharedRef<Interface> ReachActionInterface(const PlayerObject* Player, const char16_t* ClassName, int32_t Number,
                                          ActionStep& Step, OnlineUniqueIdRef* StateId = nullptr) {
  // Callers pass Step uninitialised, so it is written ahead of every return. The first failing
  // test decides it: with neither a player state nor a service the answer is NoPlayer, and only
  // that warning is logged.
  Step = ActionStep::NoPlayer;
  if (!Player || !Player->GetPlayerState()) {
    LogOnlineWarning(OnlineNoPlayerWarning, ClassName);
    return SharedRef<Interface>();
  }
  // Only callers that pass StateId, the two that use the value interface, need the player state's
  // id. For the others an absent id is no reason to stop, and NoUserId cannot come back.
  if (StateId) {
    *StateId = GetPlayerStateId(Player);
    if (!*StateId) {
      Step = ActionStep::NoUserId;
      LogOnlineWarning(OnlineNoUserIdWarning, ClassName);
      return SharedRef<Interface>();
    }
  }
  OnlineServiceBase* Service = FindAvailableOnlineService();
  if (!Service) {
    Step = ActionStep::NoService;
    LogOnlineWarning(OnlineServiceUnavailableWarning, ClassName);
    return SharedRef<Interface>();
  }
  SharedRef<Interface> Found = GetOnlineInterface<Interface>(*Service, Number);
  Step = Found ? ActionStep::Ready : ActionStep::NoInterface;
  if (!Found) LogOnlineWarning(OnlineNoInterfaceWarning, ClassName);
  return Found;
}

// The remove-completion step: nothing while the activation has not found its
// interface; otherwise the module and service checks again (silently), then
// the interface's removal of Handle.
template <typename Interface>
void RemoveActionCompletion(uint8_t NotStarted, int32_t Number, void (Interface::*Remove)(OnlineCompletionHandle),
                            OnlineCompletionHandle Handle) {
  // NotStarted is 1 until an activation has found its interface, and the handle is assigned only
  // after that. It is not set back to 1 by a completion, so a later StartDestruction passes the
  // same handle to the interface again.
  if (NotStarted == 1) return;
  OnlineServiceBase* Service = FindAvailableOnlineService();
  if (!Service) return;
  if (const SharedRef<Interface> Found = GetOnlineInterface<Interface>(*Service, Number)) ((*Found).*Remove)(Handle);
}

}  // namespace

// Turns a result into the small code sent to listeners. Success gives 4 without looking at the
// text; otherwise the text's index in UserListCodeTexts picks from Codes, so the two arrays must
// stay in the same order. The timeout text is at index 2 and gives 2, while the "not available"
// text is at index 1 and gives 3. An unknown text gives 1, the same as a refusal.
uint8_t MapOnlineResultToUserListCode(const OnlineResult& Result) {
  if (Result.Succeeded) return 4;
  static constexpr uint8_t Codes[4] = {1, 3, 2, 0};
  for (int32_t I = 0; I < 4; ++I) {
    if (Result.CodeText.Equals(String(UserListCodeTexts[I]))) return Codes[I];
  }
  return 1;
}

// ---------------------------------------------------------------------------
// OnlineValueRequestAction

OnlineValueRequestAction* OnlineValueRequestAction::Create(PlayerObject* Player, uint64_t Value) {
  OnlineValueRequestAction* Action = MakeFactoryAction<OnlineValueRequestAction>();
  if (Action) Action->Activate(Player, Value);
  return Action;
}

// NotStarted does two jobs: it selects the failure path below and tells RemoveCompletion whether
// there is a handle to remove. It is cleared as soon as the interface is found, before the request
// goes out, so a completion that arrives during the request can already remove itself.
void OnlineValueRequestAction::Activate(PlayerObject* Player, uint64_t Value) {
  static constexpr const char16_t* ClassName = u"OnlineValueRequestAction";
  NotStarted = 1;
  ActionStep Step;
  OnlineUniqueIdRef Id;
  if (const SharedRef<OnlineValueInterface> Interface =
          ReachActionInterface<OnlineValueInterface>(Player, ClassName, OnlineInterfaceNumbers::Value, Step, &Id)) {
    NotStarted = 0;
    Completion = BindWeakMember<void(uint64_t, bool)>(this, &OnlineValueRequestAction::OnRequestComplete);
    // The completion is registered and its handle stored before the request is made; in the
    // reverse order an answer given inside RequestValue would find no listener.
    CompletionHandle = Interface->AddRequestValueCompletion(Completion);
    Interface->RequestValue(&Value);
  }
  if (NotStarted == 1 && Player) {
    RemoveCompletion();
    OnlineValuePayload Payload;
    Payload.Value = Value;
    // Sent directly and not queued, so listeners run before Activate returns. The payload carries
    // the requested value, since no completion has supplied one.
    ScriptMulticastDelegate::Broadcast(OnFailure, &Payload);
  }
}

// The handle is removed before the broadcast, so listeners run when this action is no longer
// registered for further completions. The payload holds the value the completion reports, not one
// remembered from Activate.
void OnlineValueRequestAction::OnRequestComplete(uint64_t Value, bool Success) {
  RemoveCompletion();
  OnlineValuePayload Payload;
  Payload.Value = Value;
  ScriptMulticastDelegate::Broadcast(Success ? OnSuccess : OnFailure, &Payload);
}

void OnlineValueRequestAction::RemoveCompletion() {
  RemoveActionCompletion(NotStarted, OnlineInterfaceNumbers::Value, &OnlineValueInterface::RemoveRequestValueCompletion,
                         CompletionHandle);
}

// The weak binding already keeps a late completion from running on a disposed action; the removal
// also takes the binding out of the interface. It comes before the base class teardown, while the
// handle is still there to be read.
void OnlineValueRequestAction::StartDestruction() {
  RemoveCompletion();
  OnlineFactoryAction::StartDestruction();
}

// ---------------------------------------------------------------------------
// OnlineUserListAction

OnlineUserListAction* OnlineUserListAction::CreateSend(PlayerObject* Player, const String& Text) {
  OnlineUserListAction* Action = MakeFactoryAction<OnlineUserListAction>();
  if (Action) Action->ActivateSend(Player, Text);
  return Action;
}

OnlineUserListAction* OnlineUserListAction::CreateRead(PlayerObject* Player) {
  OnlineUserListAction* Action = MakeFactoryAction<OnlineUserListAction>();
  if (Action) Action->ActivateRead(Player);
  return Action;
}

OnlineUserListAction* OnlineUserListAction::CreateFromCache(PlayerObject* Player) {
  OnlineUserListAction* Action = MakeFactoryAction<OnlineUserListAction>();
  if (Action) Action->ActivateFromCache(Player);
  return Action;
}

// Shared first part of the three activations. World is recorded before the checks because the
// failure paths need it to decide whether a broadcast can be queued. The interface is also kept in
// a member, since OnSendComplete later reads the list and acts on entries through it.
SharedRef<OnlineGroupCommands> OnlineUserListAction::Prepare(PlayerObject* Player) {
  static constexpr const char16_t* ClassName = u"OnlineUserListAction";
  World.Set(Player ? Player->GetWorld() : nullptr);
  ActionStep Step;
  Interface = ReachActionInterface<OnlineGroupCommands>(Player, ClassName, OnlineInterfaceNumbers::UserList, Step);
  return Interface;
}

void OnlineUserListAction::ActivateSend(PlayerObject* Player, const String& Text) {
  NotStarted = 1;
  if (const SharedRef<OnlineGroupCommands> List = Prepare(Player)) {
    NotStarted = 0;
    Completion = BindWeakMember<void(const OnlineResult&)>(this, &OnlineUserListAction::OnSendComplete);
    // UserId is stored before the request because OnSendComplete gets only a result and uses this
    // member to know whose list to copy.
    UserId = GetPlayerLocalUserId(Player);
    DynArray<OnlineUserListSendRecord> Records;
    OnlineUserListSendRecord& Record = Records[Records.AddDefaulted()];
    Record.Text = Text;
    Record.Count = 1;
    List->SendToUserList(UserId, Records, Completion);
  }
  // Reached when a check failed. Code 1 matches what MapOnlineResultToUserListCode gives for a
  // refusal or an unknown text, so listeners cannot tell these cases apart by the code.
  if (NotStarted == 1 && Player) {
    Succeeded = 0;
    ResultCode = 1;
    QueueBroadcastIfWorld();
  }
}

void OnlineUserListAction::ActivateRead(PlayerObject* Player) {
  NotStarted = 1;
  if (const SharedRef<OnlineGroupCommands> List = Prepare(Player)) {
    NotStarted = 0;
    UserId = GetPlayerLocalUserId(Player);
    // The completion is passed with the request and dropped after it.
    OnlineCommandCallback Done =
        BindWeakMember<void(const OnlineUserIdRef&, bool)>(this, &OnlineUserListAction::OnReadComplete);
    List->ReadUserList(UserId, 0, Done);
  }
  if (NotStarted == 1 && Player) {
    Succeeded = 0;
    ResultCode = 1;
    QueueBroadcastIfWorld();
  }
}

// Sends no request: it builds a result with the flag true and runs the send completion on it at
// once. That copies the list the interface holds for this user, acts on the pending and accepted
// entries, and queues the broadcast just as a real answer would.
void OnlineUserListAction::ActivateFromCache(PlayerObject* Player) {
  if (!Prepare(Player)) {
    if (Player) {
      Succeeded = 0;
      QueueBroadcastIfWorld();
    }
    return;
  }
  UserId = GetPlayerLocalUserId(Player);
  OnlineResult Result;
  OnlineResult::ConstructWithFlag(Result, true);
  OnSendComplete(Result);
}

// Handles a real send answer and the cached path alike. Succeeded becomes 1 only when at least one
// listed entry was acted on, and not from the result alone. A successful result with no pending or
// accepted entry therefore has ResultCode 4 but Succeeded 0, and goes out through OnFailure with
// an empty entry list.
void OnlineUserListAction::OnSendComplete(const OnlineResult& Result) {
  Succeeded = 0;
  // A result code of 0 is accepted even when the Succeeded flag is off. ResultCode is still mapped
  // from the flag and text, so such a result can be acted on and yet carry a code other than 4.
  const bool Ok = Result.Succeeded || Result.Code == 0;
  ResultCode = MapOnlineResultToUserListCode(Result);
  DynArray<OnlineUserListEntry> List;
  if (Ok && Interface) {
    if (!UserId) {
      LogOnlineWarning(UserListNoIdWarning, u"OnlineUserListAction");
    } else {
      // List is a local copy, so acting on an entry cannot disturb this loop if the interface
      // changes its own list. The entries reported below come from the same copy and reflect the
      // statuses from before the actions.
      Interface->CopyUserList(UserId, List);
      for (const OnlineUserListEntry& Entry : List) {
        if (!IsListedStatus(Entry.Status)) continue;
        LogMessage(u"OnlineUserListAction: accepting a listed user", 5);
        Interface->ActOnListEntry(UserId, Entry);
        Succeeded = Ok ? 1 : 0;
      }
    }
  }
  LogMessage(u"OnlineUserListAction: the user list answered", 5);
  // Emptied first so that a repeated completion does not append to earlier entries. When the
  // result was not ok, or there was no user id, List is empty and the broadcast carries no
  // entries.
  Entries.Empty();
  for (const OnlineUserListEntry& Entry : List) {
    if (IsListedStatus(Entry.Status)) AppendUserEntry(Entries, Entry);
  }
  QueueBroadcastIfWorld();
}

// Reports only whether the read worked. The list is not copied, so the broadcast goes out with a
// code and no entries; OnlineUserListReadAction is the one that delivers the users.
void OnlineUserListAction::OnReadComplete(const OnlineUserIdRef& User, bool Success) {
  (void)User;
  OnlineResult Result;
  OnlineResult::ConstructWithFlag(Result, Success);
  Entries.Empty();
  Succeeded = (Result.Succeeded || Result.Code == 0) ? 1 : 0;
  ResultCode = MapOnlineResultToUserListCode(Result);
  QueueBroadcastIfWorld();
}

// With the world gone nothing is queued and neither delegate fires. Succeeded, ResultCode and
// Entries must be set before this call, because BroadcastResult reads them from the action when it
// runs.
void OnlineUserListAction::QueueBroadcastIfWorld() {
  if (WorldExists(World)) QueueActionBroadcast(this, &OnlineUserListAction::BroadcastResult);
}

void OnlineUserListAction::BroadcastResult(OnlineUserListAction* Action) {
  BroadcastUserEntries(Action->Succeeded ? Action->OnSuccess : Action->OnFailure, int32_t(Action->ResultCode),
                       Action->Entries);
}

// Completions of this class travel with their requests and leave no handle behind, so there is
// nothing to unregister and only the interface reference is released.
void OnlineUserListAction::StartDestruction() {
  Interface.Reset();
  OnlineFactoryAction::StartDestruction();
}

// ---------------------------------------------------------------------------
// OnlineUserListReadAction

OnlineUserListReadAction* OnlineUserListReadAction::Create(const DynArray<String>& Unused, PlayerObject* Player) {
  (void)Unused;
  OnlineUserListReadAction* Action = MakeFactoryAction<OnlineUserListReadAction>();
  if (Action) Action->Activate(Player);
  return Action;
}

// This action has no NotStarted step: an empty Interface marks the failed activation, and there is
// no handle to remove later because the completion is passed with the read.
void OnlineUserListReadAction::Activate(PlayerObject* Player) {
  static constexpr const char16_t* ClassName = u"OnlineUserListReadAction";
  World.Set(Player ? Player->GetWorld() : nullptr);
  ActionStep Step;
  Interface = ReachActionInterface<OnlineGroupCommands>(Player, ClassName, OnlineInterfaceNumbers::UserList, Step);
  if (!Interface) {
    if (Player) {
      Succeeded = 0;
      if (WorldExists(World)) QueueActionBroadcast(this, &OnlineUserListReadAction::BroadcastResult);
    }
    return;
  }
  // Kept for the completion, which copies the list for this id and ignores the user it is handed.
  UserId = SharedRefAndByteArray(GetPlayerLocalUserId(Player));
  OnlineCommandCallback Done =
      BindWeakMember<void(const OnlineUserIdRef&, bool)>(this, &OnlineUserListReadAction::OnReadComplete);
  Interface->ReadUserList(UserId.Id, 1, Done);
}

// The list is copied whatever Success says, and a single accepted entry replaces the mapped code
// with 5. Two accepted entries and one pending give two reported entries and code 5; with none
// accepted the mapped code stays. Succeeded depends only on the result, so it alone picks the
// delegate.
void OnlineUserListReadAction::OnReadComplete(const OnlineUserIdRef& User, bool Success) {
  (void)User;
  OnlineResult Result;
  OnlineResult::ConstructWithFlag(Result, Success);
  Succeeded = (Result.Succeeded || Result.Code == 0) ? 1 : 0;
  ResultCode = MapOnlineResultToUserListCode(Result);
  DynArray<OnlineUserListEntry> List;
  if (Interface) Interface->CopyUserList(UserId.Id, List);
  Entries.Empty();
  for (const OnlineUserListEntry& Entry : List) {
    if (Entry.Status != OnlineUserListStatusAccepted) continue;
    ResultCode = 5;
    AppendUserEntry(Entries, Entry);
  }
  if (WorldExists(World)) QueueActionBroadcast(this, &OnlineUserListReadAction::BroadcastResult);
}

void OnlineUserListReadAction::BroadcastResult(OnlineUserListReadAction* Action) {
  BroadcastUserEntries(Action->Succeeded ? Action->OnSuccess : Action->OnFailure, int32_t(Action->ResultCode),
                       Action->Entries);
}

// ---------------------------------------------------------------------------
// OnlineTextQueryAction

OnlineTextQueryAction* OnlineTextQueryAction::Create(PlayerObject* Player, const String& Text) {
  OnlineTextQueryAction* Action = MakeFactoryAction<OnlineTextQueryAction>();
  if (Action) Action->Activate(Player, Text);
  return Action;
}

void OnlineTextQueryAction::Activate(PlayerObject* Player, const String& Text) {
  static constexpr const char16_t* ClassName = u"OnlineTextQueryAction";
  NotStarted = 1;
  World.Set(Player ? Player->GetWorld() : nullptr);
  ActionStep Step;
  if (const SharedRef<OnlineQueryInterface> Interface =
          ReachActionInterface<OnlineQueryInterface>(Player, ClassName, OnlineInterfaceNumbers::Query, Step)) {
    NotStarted = 0;
    Completion = BindWeakMember<void(int32_t)>(this, &OnlineTextQueryAction::OnQueryComplete);
    CompletionHandle = Interface->AddTextCompletion(Completion);
    // The result object must exist before the query, which receives a shared reference to it. The
    // completion brings only a code, so the answer's record is read from this object.
    Result = SharedRef<OnlineTextQueryResult>(new OnlineTextQueryResult());
    Interface->QueryText(Text, Result);
  }
  if (NotStarted == 1 && Player) {
    // A failed activation goes through the normal completion, so there is one path to the
    // broadcast. A missing interface has its own code; a missing player state and a missing
    // service share the other one.
    OnQueryComplete(Step == ActionStep::NoInterface ? OnlineQueryNoInterface : OnlineQueryNoService);
  }
}

void OnlineTextQueryAction::OnQueryComplete(int32_t Code) {
  RemoveCompletion();
  ResultCode = Code;
  // Result must outlive this method when a broadcast is queued, because BroadcastResult takes the
  // record from it. Without a world no broadcast will come to release it, so it is dropped here.
  if (WorldExists(World)) {
    QueueActionBroadcast(this, &OnlineTextQueryAction::BroadcastResult);
  } else {
    Result.Reset();
  }
}

// Listeners get 1 or 0 and not the stored query code, and the record stays at its default on
// failure. The result is released only after the broadcast, its last use.
void OnlineTextQueryAction::BroadcastResult(OnlineTextQueryAction* Action) {
  const bool Success = Action->ResultCode == OnlineQueryTextFound;
  OnlineTextQueryPayload Payload;
  Payload.Code = Success ? 1 : 0;
  if (Success && Action->Result) Payload.Record = Action->Result->Record;
  ScriptMulticastDelegate::Broadcast(Success ? Action->OnSuccess : Action->OnFailure, &Payload);
  Action->Result.Reset();
}

void OnlineTextQueryAction::RemoveCompletion() {
  RemoveActionCompletion(NotStarted, OnlineInterfaceNumbers::Query, &OnlineQueryInterface::RemoveTextCompletion,
                         CompletionHandle);
}

void OnlineTextQueryAction::StartDestruction() {
  Result.Reset();
  RemoveCompletion();
  OnlineFactoryAction::StartDestruction();
}

// ---------------------------------------------------------------------------
// OnlineTextListQueryAction

OnlineTextListQueryAction* OnlineTextListQueryAction::Create(PlayerObject* Player, const DynArray<String>& Texts) {
  OnlineTextListQueryAction* Action = MakeFactoryAction<OnlineTextListQueryAction>();
  if (Action) Action->Activate(Player, Texts);
  return Action;
}

void OnlineTextListQueryAction::Activate(PlayerObject* Player, const DynArray<String>& Texts) {
  static constexpr const char16_t* ClassName = u"OnlineTextListQueryAction";
  NotStarted = 1;
  World.Set(Player ? Player->GetWorld() : nullptr);
  ActionStep Step;
  if (const SharedRef<OnlineQueryInterface> Interface =
          ReachActionInterface<OnlineQueryInterface>(Player, ClassName, OnlineInterfaceNumbers::Query, Step)) {
    NotStarted = 0;
    Completion = BindWeakMember<void(bool)>(this, &OnlineTextListQueryAction::OnQueryComplete);
    CompletionHandle = Interface->AddTextListCompletion(Completion);
    Result = SharedRef<OnlineTextListResult>(new OnlineTextListResult());
    Interface->QueryTextList(Texts, Result);
  }
  if (NotStarted == 1 && Player) OnQueryComplete(false);
}

// The records are copied into the action here, so the queued broadcast does not need Result and it
// can be released at once. OnlineTextQueryAction differs: it holds its result until the broadcast.
void OnlineTextListQueryAction::OnQueryComplete(bool Success) {
  RemoveCompletion();
  if (Success && Result) {
    Records = Result->Records;
    Succeeded = 1;
  } else {
    Succeeded = 0;
  }
  if (WorldExists(World)) QueueActionBroadcast(this, &OnlineTextListQueryAction::BroadcastResult);
  Result.Reset();
}

void OnlineTextListQueryAction::BroadcastResult(OnlineTextListQueryAction* Action) {
  OnlineTextRecordsPayload Payload;
  Payload.Records = Action->Records;
  ScriptMulticastDelegate::Broadcast(Action->Succeeded ? Action->OnSuccess : Action->OnFailure, &Payload);
}

void OnlineTextListQueryAction::RemoveCompletion() {
  RemoveActionCompletion(NotStarted, OnlineInterfaceNumbers::Query, &OnlineQueryInterface::RemoveTextListCompletion,
                         CompletionHandle);
}

void OnlineTextListQueryAction::StartDestruction() {
  Result.Reset();
  RemoveCompletion();
  OnlineFactoryAction::StartDestruction();
}

// ---------------------------------------------------------------------------
// OnlineEntryListQueryAction

OnlineEntryListQueryAction* OnlineEntryListQueryAction::Create(const DynArray<String>& Texts, PlayerObject* Player) {
  OnlineEntryListQueryAction* Action = MakeFactoryAction<OnlineEntryListQueryAction>();
  if (Action) Action->Activate(Texts, Player);
  return Action;
}

void OnlineEntryListQueryAction::Activate(const DynArray<String>& Texts, PlayerObject* Player) {
  static constexpr const char16_t* ClassName = u"OnlineEntryListQueryAction";
  NotStarted = 1;
  World.Set(Player ? Player->GetWorld() : nullptr);
  ActionStep Step;
  if (const SharedRef<OnlineQueryInterface> Interface =
          ReachActionInterface<OnlineQueryInterface>(Player, ClassName, OnlineInterfaceNumbers::Query, Step)) {
    NotStarted = 0;
    Completion = BindWeakMember<void(int32_t)>(this, &OnlineEntryListQueryAction::OnQueryComplete);
    CompletionHandle = Interface->AddEntryListCompletion(Completion);
    Result = SharedRef<OnlineEntryListResult>(new OnlineEntryListResult());
    Interface->QueryEntryList(Texts, Result);
  }
  // Every failed step gives the same code here, so listeners cannot tell a missing interface from
  // a missing service; only the logged warning does.
  if (NotStarted == 1 && Player) OnQueryComplete(OnlineQueryEntryListFailed);
}

// The code is stored unchanged and later handed to listeners as it is, on success and failure
// alike. Entries are copied only for the found code, and must be copied before Result is released
// below.
void OnlineEntryListQueryAction::OnQueryComplete(int32_t Code) {
  RemoveCompletion();
  ResultCode = Code;
  if (Code == OnlineQueryEntryListFound && Result) Entries = Result->Entries;
  if (WorldExists(World)) QueueActionBroadcast(this, &OnlineEntryListQueryAction::BroadcastResult);
  Result.Reset();
}

void OnlineEntryListQueryAction::BroadcastResult(OnlineEntryListQueryAction* Action) {
  // Only code 6 counts as success.
  BroadcastUserEntries(Action->ResultCode == OnlineQueryEntryListFound ? Action->OnSuccess : Action->OnFailure,
                       Action->ResultCode, Action->Entries);
}

void OnlineEntryListQueryAction::RemoveCompletion() {
  RemoveActionCompletion(NotStarted, OnlineInterfaceNumbers::Query, &OnlineQueryInterface::RemoveEntryListCompletion,
                         CompletionHandle);
}

void OnlineEntryListQueryAction::StartDestruction() {
  Result.Reset();
  RemoveCompletion();
  OnlineFactoryAction::StartDestruction();
}

// ---------------------------------------------------------------------------
// OnlineIdListQueryAction

void ConvertIdListEntries(const DynArray<SharedRef<OnlineIdListEntry>>& Entries,
                          DynArray<OnlineIdListRecord>& Records) {
  // Null references are skipped, so the output can be shorter than the input and indices need not
  // match: three entries with an empty second one give two records. Records is emptied first, so
  // earlier contents do not survive.
  LogMessage(u"OnlineIdListQueryAction: converting the id list", 3);
  Records.Empty();
  for (const SharedRef<OnlineIdListEntry>& Entry : Entries) {
    if (!Entry) continue;
    // The entry's fields, references taken with one more count each.
    OnlineIdListRecord Record;
    // Assigns only the OnlineIdListFields part of the record; whatever else the record type holds
    // keeps its default value.
    static_cast<OnlineIdListFields&>(Record) = *Entry;
    Records.Add(Record);
  }
}

OnlineIdListQueryAction* OnlineIdListQueryAction::Create(PlayerObject* Player, const DynArray<String>& Texts) {
  OnlineIdListQueryAction* Action = MakeFactoryAction<OnlineIdListQueryAction>();
  if (Action) Action->Activate(Player, Texts);
  return Action;
}

void OnlineIdListQueryAction::Activate(PlayerObject* Player, const DynArray<String>& Texts) {
  static constexpr const char16_t* ClassName = u"OnlineIdListQueryAction";
  World.Set(Player ? Player->GetWorld() : nullptr);
  ActionStep Step;
  const SharedRef<OnlineIdListInterface> Interface =
      ReachActionInterface<OnlineIdListInterface>(Player, ClassName, OnlineInterfaceNumbers::IdList, Step);
  if (!Interface) {
    if (Player) {
      LogOnlineWarning(IdListQueryExtraWarning, ClassName);
      // Takes the normal completion path so that the failure is stored and queued like a failed
      // read. The two zeros only fill the signature, as the completion ignores both words.
      OnQueryComplete(false, 0, 0);
    }
    return;
  }
  LogMessage(u"OnlineIdListQueryAction: the id-list interface was found", 5);
  const OnlineUniqueIdRef UserId = GetPlayerLocalUserId(Player);
  LogMessage(u"OnlineIdListQueryAction: starting the id-list read", 5);
  using Signature = void(bool, uint64_t, uint64_t);
  // The binding is passed along with the read and no handle is kept, which is why this class has
  // no removal step. Being weak, it does nothing if the action is gone when the read finishes.
  Interface->ReadIdList(UserId, Texts, BindWeakMember<Signature>(this, &OnlineIdListQueryAction::OnQueryComplete));
}

void OnlineIdListQueryAction::OnQueryComplete(bool Success, uint64_t Unused1, uint64_t Unused2) {
  (void)Unused1;
  (void)Unused2;
  LogMessage(u"OnlineIdListQueryAction: the id-list read completed", 5);
  Succeeded = 0;
  if (Success) {
    // The interface was not kept by Activate, so it is looked up again. If the service or
    // interface has gone in the meantime, Succeeded stays 0 and the action reports failure
    // although the read itself succeeded.
    OnlineServiceBase* Service = FindAvailableOnlineService();
    SharedRef<OnlineIdListInterface> Interface;
    if (Service) Interface = GetIdListInterface(*Service);
    if (Interface) {
      DynArray<SharedRef<OnlineIdListEntry>> Ids;
      Interface->CopyIdList(Ids);
      ConvertIdListEntries(Ids, Records);
      Succeeded = 1;
    }
  }
  if (WorldExists(World)) QueueActionBroadcast(this, &OnlineIdListQueryAction::BroadcastResult);
}

void OnlineIdListQueryAction::BroadcastResult(OnlineIdListQueryAction* Action) {
  OnlineIdListPayload Payload;
  Payload.Records = Action->Records;
  ScriptMulticastDelegate::Broadcast(Action->Succeeded ? Action->OnSuccess : Action->OnFailure, &Payload);
}

// ---------------------------------------------------------------------------
// OnlineNamedValueReadAction

OnlineNamedValueReadAction* OnlineNamedValueReadAction::Create(PlayerObject* Player, InternedName Key) {
  OnlineNamedValueReadAction* Action = MakeFactoryAction<OnlineNamedValueReadAction>();
  if (Action) Action->Activate(Player, Key, 1);
  return Action;
}

void OnlineNamedValueReadAction::Activate(PlayerObject* Player, InternedName ReadKey, int32_t Flag) {
  static constexpr const char16_t* ClassName = u"OnlineNamedValueReadAction";
  NotStarted = 1;
  World.Set(Player ? Player->GetWorld() : nullptr);
  OnlineUniqueIdRef Id;
  ActionStep Step;
  if (const SharedRef<OnlineValueInterface> Interface =
          ReachActionInterface<OnlineValueInterface>(Player, ClassName, OnlineInterfaceNumbers::Value, Step, &Id)) {
    NotStarted = 0;
    Completion = BindWeakMember<void(bool)>(this, &OnlineNamedValueReadAction::OnReadComplete);
    CompletionHandle = Interface->AddReadValuesCompletion(Completion);
    Result = SharedRef<OnlineNamedValueResult>(new OnlineNamedValueResult());
    // Key is remembered because the completion uses it to look the value up in each returned
    // user's values. The user list sent below holds one id, that of the player's state.
    Key = ReadKey;
    Result->First = ReadKey;
    Result->Second = ReadKey;
    Result->Requests.Add(OnlineNamedValueRequest{ReadKey, Flag});
    DynArray<OnlineUniqueIdRef> Users;
    Users.Add(Id);
    Interface->ReadValues(Users, Result);
  }
  if (NotStarted == 1 && Player) OnReadComplete(false);
}

// Picks the value for Key out of the result. If two users hold it with 5 and 9, Value ends as 9.
// An unsuccessful read, an empty user list and an absent key all end as not found.
void OnlineNamedValueReadAction::OnReadComplete(bool Success) {
  RemoveCompletion();
  bool WasFound = false;
  int32_t ReadValue = 0;
  if (Success && Result && Result->Users.GetCount() > 0) {
    // A later user's value overwrites an earlier one.
    for (const OnlineNamedValueUser& User : Result->Users) {
      if (const VariantValue* Held = User.Values.Find(Key)) {
        Held->GetInt32(ReadValue);
        WasFound = true;
      }
    }
  }
  Value = WasFound ? ReadValue : 0;
  // Found is kept apart from Value because 0 is also a legitimate value: a stored 0 goes out
  // through OnSuccess, an absent key as 0 through OnFailure.
  Found = WasFound ? 1 : 0;
  // The type is written ::World because the member named World hides it inside this class. If the
  // world no longer resolves, no timer is set and no broadcast follows.
  if (auto* TheWorld = CastObject<::World>(World.Get())) {
    // The timer holds the action weakly, so a delay that ends after the action was disposed of
    // skips the broadcast. Value and Found are already stored, which lets Result be released
    // before the timer fires.
    TheWorld->GetTimerService().SetTimer(
        BroadcastTimer, BindWeakMember<void()>(this, &OnlineNamedValueReadAction::BroadcastResult),
        BroadcastDelaySeconds, false);
  }
  Result.Reset();
}

void OnlineNamedValueReadAction::BroadcastResult(OnlineNamedValueReadAction* Action) {
  OnlineInt32Payload Payload;
  Payload.Value = Action->Found ? Action->Value : 0;
  ScriptMulticastDelegate::Broadcast(Action->Found ? Action->OnSuccess : Action->OnFailure, &Payload);
}

void OnlineNamedValueReadAction::RemoveCompletion() {
  RemoveActionCompletion(NotStarted, OnlineInterfaceNumbers::Value, &OnlineValueInterface::RemoveReadValuesCompletion,
                         CompletionHandle);
}

// Covers an action disposed of while its read is still pending: its share of the result is dropped
// and the completion unregistered before the base class teardown.
void OnlineNamedValueReadAction::StartDestruction() {
  Result.Reset();
  RemoveCompletion();
  OnlineFactoryAction::StartDestruction();
}
