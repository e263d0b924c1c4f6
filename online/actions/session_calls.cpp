/*
 * Ends and destroys named sessions and routes the interface's answers back to the caller. Both
 * requests check the session's state, register a completion, keep its handle and only then ask the
 * interface. The answer takes the registration off again and runs the caller's step. All kept
 * handles belong to the one interface held in Interface, so it may change only while nothing
 * waits.
 */
#include "online/actions/session_calls.h"

#include "online/actions/interface_wrappers.h"
#include "online/actions/online_queries.h"

namespace {

constexpr int32_t SessionStateInProgress = 2;
constexpr int32_t SessionStateEnded = 6;

bool SessionCanEnd(OnlineCacheCommands& Interface, const InternedName& SessionName) {
  if (!Interface.FindEntry(SessionName)) return false;
  const int32_t State = Interface.GetEntryState(SessionName);
  return State == SessionStateInProgress || State == SessionStateEnded;
}

}  // namespace

OnlineSessionCalls::~OnlineSessionCalls() {
  if (!Interface) return;
  // The registered completions point at this object, so they must come off before it is gone.
  if (EndHandle != 0) Interface->RemoveEndEntryCompletion(EndHandle);
  CallForEachHandle(PendingDestroys, [this](uint64_t Handle) { Interface->RemoveDestroyEntryCompletion(Handle); });
}

bool OnlineSessionCalls::EndSessionAndNotify(const World* InWorld, const InternedName& SessionName) {
  const SharedRef<OnlineCacheCommands> Entries = GetOnlineNamedEntryInterface(InWorld, InternedName());
  if (!Entries || !SessionCanEnd(*Entries, SessionName)) return false;
  // A handle means something only to the interface that gave it. With EndHandle 5 still waiting on
  // the old interface, a swap would later remove number 5 from the new one.
  if (Interface && Interface.Get() != Entries.Get()) {
    // The completions of another interface would outlive what is kept.
    if (EndHandle != 0 || PendingDestroys.GetCount() != 0) return false;
  }
  Interface = Entries;
  // A second request while one waits shares the registration already made, so OnSessionEnded is
  // not bound twice.
  if (EndHandle == 0) {
    EndHandle = Entries->AddEndEntryCompletion(
        OnlineNameCompletion::CreateObject(this, &OnlineSessionCalls::SessionEnded));
  }
  Entries->EndEntry(SessionName);
  return true;
}

void OnlineSessionCalls::SessionEnded(const InternedName& SessionName, bool Success) {
  if (Interface && EndHandle != 0) Interface->RemoveEndEntryCompletion(EndHandle);
  // Cleared before the step runs, so that OnSessionEnded may ask for another end and register
  // afresh.
  EndHandle = 0;
  OnSessionEnded.ExecuteIfBound(SessionName, Success);
}

void OnlineSessionCalls::DestroySessionWithCompletion(const World* InWorld, const InternedName& SessionName,
                                                      const OnlineNameCompletion& Completion) {
  const SharedRef<OnlineCacheCommands> Entries = GetOnlineNamedEntryInterface(InWorld, InternedName());
  const bool OtherInterfaceWaiting =
      Entries && Interface && Interface.Get() != Entries.Get() && (EndHandle != 0 || PendingDestroys.GetCount() != 0);
  if (!Entries || OtherInterfaceWaiting || !SessionCanEnd(*Entries, SessionName)) {
    Completion.ExecuteIfBound(SessionName, false);
    return;
  }
  Interface = Entries;
  // The handle is known only after registration, so the lambda carries a key drawn beforehand: the
  // first call gets 1, the next 2.
  const uint64_t Key = NextKey++;
  const uint64_t Handle = Entries->AddDestroyEntryCompletion(OnlineNameCompletion::CreateLambda(
      [this, Key, Completion](const InternedName& Name, bool Result) { SessionDestroyed(Key, Completion, Name, Result); }));
  // Must come before DestroyEntry: if the interface answers inside that call, SessionDestroyed has
  // to find the key, or it would return without running Completion.
  PendingDestroys.Add(Key, Handle);
  Entries->DestroyEntry(SessionName);
}

void OnlineSessionCalls::SessionDestroyed(uint64_t Key, const OnlineNameCompletion& Completion,
                                          const InternedName& SessionName, bool Result) {
  // A key already answered (the interface ran the callable twice) runs
  // nothing again.
  if (!PendingDestroys.Find(Key)) return;
  MappedCompletion(PendingDestroys, Key, SessionName, Result, Completion, Interface.Get(),
                   &OnlineCacheCommands::RemoveDestroyEntryCompletion);
}
