/*
 * Moves a player from one session to another as a chain of asynchronous steps. An update stores
 * the entry to join, starts the named session's step, runs the entry command and then joins the
 * stored entry; a found session is joined directly. A successful join ends in travel to the
 * session's address. World notices and service events instead run the command on the main session
 * and then notify the engine. BindHandlers has to come first, since the steps hand the bound
 * completions to the interface and keep the handles to remove them by.
 */
#include "online/actions/settings_callback_object.h"

#include "host/world/engine_object.h"
#include "online/actions/callable_kinds.h"
#include "online/actions/online_action_support.h"
#include "online/actions/online_queries.h"
#include "online/base/online_services_module.h"

DEFINE_REFLECTED_CLASS(OnlineSettingsCallbackObject, u"/Script/OnlineActions", OnlineActionClassFlags)

const char16_t* const OnlineSettingsCallbackObject::TravelOptionText = u"?JoinedByEntry";

SharedRef<OnlineCacheCommands> OnlineSettingsCallbackObject::GetSessionInterface() const {
  return GetNamedEntryInterfaceOfWorld(this);
}

// Null when the outer object is not a player, so callers have to check.
PlayerObject* OnlineSettingsCallbackObject::GetController() const { return CastObject<PlayerObject>(GetOuter()); }

void OnlineSettingsCallbackObject::BindHandlers() {
  // JoinCompletion doubles as the mark that binding was done, which keeps the two subscriptions
  // below from being added twice. It is set even if the service or interface is not found, so the
  // first call should come when both are available.
  if (JoinCompletion.IsBound()) return;
  using SessionStep = void(const InternedName&, bool);
  StepCompletion = BindWeakMember<SessionStep>(this, &OnlineSettingsCallbackObject::OnSessionStepComplete);
  JoinCompletion =
      BindWeakMember<void(const InternedName&, int32_t)>(this, &OnlineSettingsCallbackObject::OnJoinComplete);
  LeftCompletion = BindWeakMember<SessionStep>(this, &OnlineSettingsCallbackObject::OnSessionLeft);
  EndedCompletion = BindWeakMember<SessionStep>(this, &OnlineSettingsCallbackObject::OnSessionEnded);
  ServiceEventForward = BindWeakMember<void()>(this, &OnlineSettingsCallbackObject::OnServiceEvent);
  // The event passes User by reference while OnFindComplete takes it by value, so a small function
  // adapts the one to the other.
  FoundForward = BindWeakMember<void(bool, int32_t, const OnlineUniqueIdRef&, const SessionSearchResult&)>(
      this, +[](OnlineSettingsCallbackObject* Owner, bool Success, int32_t LocalUserIndex,
                const OnlineUniqueIdRef& User, const SessionSearchResult& Found) {
        Owner->OnFindComplete(Success, LocalUserIndex, User, Found);
      });
  if (OnlineServiceBase* Service = GetOnlineService(InternedName())) {
    ServiceEventHandle = Service->ServiceEvents[0].Add(BoundFunction<void()>(ServiceEventForward));
  }
  if (const SharedRef<OnlineCacheCommands> Sessions = GetSessionInterface()) {
    FoundForwardHandle = Sessions->AddFoundEntryCompletion(FoundForward);
  }
}

bool OnlineSettingsCallbackObject::JoinSession(const InternedName& EntryName, const OnlineSettingsEntry& ToJoin) {
  const SharedRef<OnlineCacheCommands> Sessions = GetSessionInterface();
  if (!Sessions) return false;
  // Registered before JoinEntry because the answer may come inside that call, and OnJoinComplete
  // removes the completion by JoinHandle.
  JoinHandle = Sessions->AddJoinEntryCompletion(JoinCompletion);
  const PlayerObject* Controller = GetController();
  // Without a controller or player state the join is still asked for, with an empty id.
  const OnlineUniqueIdRef User =
      Controller && Controller->GetPlayerState() ? Controller->GetPlayerState()->GetUniqueId() : OnlineUniqueIdRef();
  return Sessions->JoinEntry(User, EntryName, ToJoin);
}

void OnlineSettingsCallbackObject::OnFindComplete(bool Success, int32_t LocalUserIndex, OnlineUniqueIdRef User,
                                                  const SessionSearchResult& Found) {
  // A result without session information names no session to join.
  if (!Success || !Found.Session.Info) return;
  const SharedRef<OnlineCacheCommands> Sessions = GetSessionInterface();
  if (!Sessions || !Sessions->AcceptFoundEntry(Success, LocalUserIndex, User)) return;
  // Set before the join, as OnJoinComplete reads it and may run before JoinSession returns.
  TravelOption = 1;
  JoinSession(InternedName(PredefinedName::MainSession), Found.Session);
}

void OnlineSettingsCallbackObject::OnJoinComplete(const InternedName& EntryName, int32_t Code) {
  const SharedRef<OnlineCacheCommands> Sessions = GetSessionInterface();
  if (!Sessions) return;
  Sessions->RemoveJoinEntryCompletion(JoinHandle);
  JoinHandle = 0;
  // Only code 0 leads on to travel; the completion has been taken off by now for every code.
  if (Code != 0) return;
  String Address;
  if (!Sessions->GetConnectText(EntryName, Address, InternedName(PredefinedName::HostPort))) return;
  PlayerObject* Controller = GetController();
  // The answer can arrive late, so the player must still exist and be in the same world as this
  // object.
  if (!Controller || Controller->IsPendingDisposal() || Controller->GetWorld() != GetWorld()) return;
  // Only joins of found sessions carry the option: an address text "X" becomes "X?JoinedByEntry".
  // Clearing the flag keeps it off the next travel.
  if (TravelOption) {
    Address += TravelOptionText;
    TravelOption = 0;
  }
  Controller->TravelTo(Address, 0, false);
}

void OnlineSettingsCallbackObject::OnSessionStepComplete(const InternedName& EntryName, bool Success) {
  (void)Success;
  if (const SharedRef<OnlineCacheCommands> Sessions = GetSessionInterface()) {
    Sessions->RemoveStartEntryCompletion(StepHandle);
  }
  StepHandle = 0;
  // Runs whether or not the start succeeded; OnSessionEnded then joins the stored entry.
  StartEntryTaskB(*this, EndHandle, EntryName, EndedCompletion);
}

bool OnlineSettingsCallbackObject::StartOnceForWorld(const World* ForWorld) {
  if (!ForWorld || ForWorld != GetWorld()) return false;
  // A repeated notice for this world counts as handled while the first is still running, so true
  // does not mean that a new step began.
  if (Busy) return true;
  // Must be set before the step starts. Without an interface OnSessionLeft runs inside the call
  // and resets Busy to 0; setting it afterwards would leave it at 1 and block later notices.
  Busy = 1;
  StartEntryTaskB(*this, LeaveHandle, InternedName(PredefinedName::MainSession), LeftCompletion);
  return true;
}

bool OnlineSettingsCallbackObject::HandleWorldNotice(World* InWorld, void* WorldMember) {
  (void)WorldMember;
  return StartOnceForWorld(InWorld);
}

void OnlineSettingsCallbackObject::OnServiceEvent() { StartOnceForWorld(GetWorld()); }

void OnlineSettingsCallbackObject::OnSessionLeft(const InternedName& EntryName, bool Success) {
  (void)EntryName;
  (void)Success;
  if (const SharedRef<OnlineCacheCommands> Sessions = GetSessionInterface()) {
    Sessions->RemoveEntryCommandCompletion(LeaveHandle);
  }
  LeaveHandle = 0;
  // The engine is told whatever the command's result was. Busy is still 1 here, so if the notice
  // comes back to this object it is answered with true and does not start a second round.
  if (EngineObject* Engine = GetEngineObject()) Engine->HandleWorldNotice(GetWorld(), nullptr);
  Busy = 0;
}

void OnlineSettingsCallbackObject::OnSessionEnded(const InternedName& EntryName, bool Success) {
  if (const SharedRef<OnlineCacheCommands> Sessions = GetSessionInterface()) {
    Sessions->RemoveEntryCommandCompletion(EndHandle);
  }
  EndHandle = 0;
  // A failed command drops the join, but Busy is released either way.
  if (Success) JoinSession(EntryName, Entry);
  Busy = 0;
}

namespace {

using EntryStepCompletion = BoundFunction<void(const InternedName&, bool)>;

// Registers Completion with Add and starts the step with Start; without the
// owner's interface the completion runs at once with (EntryName, true).
template <typename StartStep>
void StartEntryStep(const OnlineSettingsCallbackObject& Owner, uint64_t& Handle, const InternedName& EntryName,
                    const EntryStepCompletion& Completion,
                    uint64_t (OnlineCacheCommands::*Add)(const EntryStepCompletion&), StartStep Start) {
  const SharedRef<OnlineCacheCommands> Sessions = Owner.GetSessionInterface();
  if (!Sessions) {
    // No registration exists, so the handle is zeroed before the completion runs. The result true
    // lets the chain go on, as when StartOnceForWorld reaches OnSessionLeft at once.
    Handle = 0;
    Completion.ExecuteIfBound(EntryName, true);
    return;
  }
  // The handle has to be stored before Start, since an answer given inside Start makes the handler
  // remove its completion by this very handle.
  Handle = ((*Sessions).*Add)(Completion);
  Start(*Sessions);
}

}  // namespace

void StartEntryTask(const OnlineSettingsCallbackObject& Owner, uint64_t& Handle, const InternedName& EntryName,
                    const EntryStepCompletion& Completion) {
  // The completion goes on the start list, so its handle must be removed with
  // RemoveStartEntryCompletion, as OnSessionStepComplete does.
  StartEntryStep(Owner, Handle, EntryName, Completion, &OnlineCacheCommands::AddStartEntryCompletion,
                 [&EntryName](OnlineCacheCommands& Sessions) { Sessions.StartEntry(EntryName); });
}

void StartEntryTaskB(const OnlineSettingsCallbackObject& Owner, uint64_t& Handle, const InternedName& EntryName,
                     const EntryStepCompletion& Completion) {
  StartEntryStep(Owner, Handle, EntryName, Completion, &OnlineCacheCommands::AddEntryCommandCompletion,
                 [&EntryName](OnlineCacheCommands& Sessions) {
                   // The command's own completion stays empty because the answer arrives through
                   // the one registered above; passing it here as well could run the handler
                   // twice.
                   Sessions.RunEntryCommand(EntryName, OnlineNameCompletion());
                 });
}

// Undoes the two lasting subscriptions of BindHandlers and leaves the handles of running steps
// alone. The completions stay bound, so a later BindHandlers returns early and does not subscribe
// again.
void UnsubscribeFromService(OnlineSettingsCallbackObject& Object) {
  if (const SharedRef<OnlineCacheCommands> Sessions = Object.GetSessionInterface()) {
    Sessions->RemoveFoundEntryCompletion(Object.FoundForwardHandle);
  }
  Object.FoundForwardHandle = 0;
  if (OnlineServiceBase* Service = GetOnlineService(InternedName())) {
    Service->ServiceEvents[0].RemoveByHandle(Object.ServiceEventHandle);
  }
  Object.ServiceEventHandle = 0;
}

bool OnlineSettingsCallbackObject::UpdateSettingsEntry(const InternedName& SessionName,
                                                       const OnlineSettingsEntry& NewEntry) {
  const SharedRef<OnlineCacheCommands> Sessions = GetSessionInterface();
  if (!Sessions) return false;
  if (Sessions->GetEntryState(SessionName) == 0) {
    // No session of that name runs: the object it lives in may take the
    // entry itself.
    auto* Target = dynamic_cast<OnlineEntryUpdateTarget*>(GetOuter());
    if (!Target) return false;
    const PlayerObject* Controller = GetController();
    // Local user 0 stands in when the outer object is not a player.
    Target->TakeEntryUpdate(Controller ? Controller->GetLocalUserIndex() : 0, NewEntry);
    return true;
  }
  // Stored as a member because the join happens only in OnSessionEnded, two steps later, when the
  // caller's NewEntry may be gone. The true returned below says that the chain was started, not
  // that the join succeeded.
  Entry = NewEntry;
  StartEntryTask(*this, StepHandle, SessionName, StepCompletion);
  return true;
}
