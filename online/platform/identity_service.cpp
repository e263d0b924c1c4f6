/*
 * Answers who the local user is, whether they are logged on and what they are called by asking the
 * SDK again on each call, so no login state is cached here. The two SDK interfaces are fetched
 * once at construction, and a null one is answered as no user or an empty name. Logging in starts
 * no sign-in: it reads the SDK's present state and reports it through the login events. The
 * request and check forms build on that and then run the completions added for the index, so a
 * completion has to be added before the call it waits for.
 */
#include "online/platform/identity_service.h"

#include <string.h>

#include "host/startup/host_time.h"
#include "host/text/text.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_texts.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/ticket_service.h"
#include "online/sdk/online_sdk.h"

const char16_t* const LoginStatusTexts[4] = {u"NotLoggedIn", u"UsingLocalProfile", u"LoggedIn", u"Unknown"};
const char16_t* const LoginFailedText = u"Login failed: the platform user is not logged on.";

const char16_t* const LogInBadIndexText = u"Invalid local user index %d";
const char16_t* const LogInLoggedOffText = u"The platform user is logged off";

namespace {

// Tests the upper bound only; callers that must turn negative indices away use IsLocalUserSlot
// instead.
bool IsIdentitySlot(int32_t LocalUserIndex) { return LocalUserIndex < LocalUserSlotCount; }

}  // namespace

PlatformIdentityService::PlatformIdentityService(OnlinePlatformService* InOwner)
    : Owner(InOwner),
      LocalUserInterface(GetSdkInterface<SdkUserInterface>(SdkContext1)),
      UsersInterface(GetSdkInterface<SdkSocialInterface>(SdkContext2)) {}

PlatformIdentityService::~PlatformIdentityService() {
  LoginComplete.UnbindAll();
  LocalUserRequestComplete.Clear();
  LocalUserCheckComplete.Clear();
}

PlatformUniqueIdRef PlatformIdentityService::GetUniquePlayerId(int32_t LocalUserIndex) {
  if (!IsIdentitySlot(LocalUserIndex) || !LocalUserInterface) return PlatformUniqueIdRef();
  uint64_t Own = 0;
  LocalUserInterface->GetOwnId(Own);
  // Each call makes a new object, so two results for one user differ as pointers and have to be
  // compared with IsSameId.
  return MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(Own));
}

OnlineUserIdRef PlatformIdentityService::MakeUserId(const DynArray<String>& Tokens) {
  return Tokens.IsEmpty() ? OnlineUserIdRef() : OnlineUserIdRef(CreateUniqueIdFromText(Tokens[0]));
}

int32_t PlatformIdentityService::GetLoginStatus(int32_t LocalUserIndex) {
  return IsIdentitySlot(LocalUserIndex) && LocalUserInterface && LocalUserInterface->IsLoggedOn() ? SignedIn : 0;
}

String PlatformIdentityService::GetLoginStatusText(int32_t LocalUserIndex) {
  const int32_t Status = GetLoginStatus(LocalUserIndex);
  // A status outside 0..2 falls to the last text, which keeps the index inside the array: 2 gives
  // "LoggedIn", while 3 or -1 would give "Unknown".
  return String(LoginStatusTexts[Status >= 0 && Status < 3 ? Status : 3]);
}

int32_t PlatformIdentityService::GetLocalUserIndex(const OnlineUniqueIdBase& Id) {
  for (int32_t Index = 0; Index < LocalUserSlotCount; ++Index) {
    // All slots carry the same SDK user, so a match is found at slot 0 or not at all.
    const PlatformUniqueIdRef Slot = GetUniquePlayerId(Index);
    if (Slot.IsValid() && Slot->IsSameId(Id)) return Index;
  }
  return -1;
}

String PlatformIdentityService::GetPlayerNickname(int32_t LocalUserIndex) {
  if (!IsIdentitySlot(LocalUserIndex)) return String();
  // The default id only selects the by-id overload, which ignores it; passing the index on would
  // call this method again.
  return GetPlayerNickname(PlatformUniqueIdObject());
}

String PlatformIdentityService::GetPlayerNickname(const OnlineUniqueIdBase&) {
  return UsersInterface ? SdkTextToString(UsersInterface->GetOwnName()) : String();
}

String PlatformIdentityService::GetAuthToken(int32_t LocalUserIndex) {
  String Out;
  if (!IsIdentitySlot(LocalUserIndex) || !LocalUserInterface || !LocalUserInterface->IsLoggedOn()) return Out;
  uint8_t Ticket[AuthTicketRoom];
  uint32_t Size = 0;
  // The handle and the size are judged separately: a ticket with an unusable size yields no text,
  // but its handle still goes to the ticket service to be given back.
  const uint32_t Handle = LocalUserInterface->GetAuthTicket(Ticket, AuthTicketRoom, Size);
  // The ticket stays valid until it is given back: the ticket service keeps
  // its handle and gives it back at the service's shutdown.
  if (Handle != 0 && Owner) {
    if (auto* Tickets = dynamic_cast<PlatformTicketService*>(Owner->GetService11().Get())) Tickets->AddIssuedTicket(Handle);
  }
  // A size beyond the buffer is the SDK's fault, never read past it.
  if (Handle != 0 && Size != 0 && Size <= uint32_t(AuthTicketRoom)) {
    BytesToHexText(Out, Ticket, int32_t(Size));
    // The ticket is a credential, so its stack copy is wiped once the text is made. A plain memset
    // could be dropped by the compiler because the buffer is not read again.
    explicit_bzero(Ticket, sizeof(Ticket));
    SleepSeconds(AuthTokenDelaySeconds);
    return Out;
  }
  // The SDK may have written to the buffer even when the result is unusable, so this path wipes it
  // too, in full and without relying on Size.
  explicit_bzero(Ticket, sizeof(Ticket));
  return Out;
}

bool PlatformIdentityService::Login(int32_t LocalUserIndex) {
  if (LocalUserInterface && LocalUserInterface->IsLoggedOn()) {
    uint64_t Own = 0;
    LocalUserInterface->GetOwnId(Own);
    const OnlineUserIdRef Id(MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(Own)));
    LoginComplete.TriggerEvent(LocalUserIndex, true, Id, String());
    return true;
  }
  LoginComplete.TriggerEvent(0, false, OnlineUserIdRef(), String(LoginFailedText));
  return false;
}

bool PlatformIdentityService::LogInLocalUser(int32_t LocalUserIndex) {
  String Error;
  if (LocalUserIndex >= LocalUserSlotCount) {
    FormatString(Error, LogInBadIndexText, LocalUserIndex);
  } else if (LocalUserInterface && LocalUserInterface->IsLoggedOn()) {
    // The status change goes out before the login result, so both events are triggered in that
    // order for one login.
    LoginStatusChanged.TriggerEvent(LocalUserIndex);
    uint64_t Own = 0;
    LocalUserInterface->GetOwnId(Own);
    const OnlineUserIdRef Id(MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(Own)));
    LoginComplete.TriggerEvent(LocalUserIndex, true, Id, String());
    return true;
  } else {
    Error = String(LogInLoggedOffText);
  }
  // Both failing branches leave a non-empty text, so each failure is reported here; index 4 gives
  // "Invalid local user index 4".
  if (Error.GetLength() > 0) LoginComplete.TriggerEvent(LocalUserIndex, false, OnlineUserIdRef(), Error);
  return false;
}

bool PlatformIdentityService::RequestLocalUser(int32_t LocalUserIndex, const OnlineLocalUserRequest& Request) {
  (void)Request;
  // A negative index would pass LogInLocalUser's test and log slot 0 in;
  // no slot outside 0..3 is a user here, whatever the sign.
  const bool LoggedIn = IsLocalUserSlot(LocalUserIndex) && LogInLocalUser(LocalUserIndex);
  // Runs after LogInLocalUser has triggered the login events. For an index such as -1 that call is
  // skipped, so LoginComplete is not triggered and only this completion reports the failure.
  LocalUserRequestComplete.Complete(LocalUserIndex, LoggedIn);
  return LoggedIn;
}

bool PlatformIdentityService::CheckLocalUser(int32_t LocalUserIndex) {
  // GetLoginStatus alone would answer -1 like slot 0, hence the stricter slot test first. Unlike
  // the request, a check triggers no login events.
  const bool LoggedIn = IsLocalUserSlot(LocalUserIndex) && GetLoginStatus(LocalUserIndex) == SignedIn;
  LocalUserCheckComplete.Complete(LocalUserIndex, LoggedIn);
  return LoggedIn;
}

uint64_t PlatformIdentityService::LocalUserCompletions::Add(int32_t LocalUserIndex,
                                                            const OnlineIndexCompletion& Completion) {
  if (IsLocalUserSlot(LocalUserIndex)) return InSlot.AddEventDelegate(LocalUserIndex, Completion);
  // An unbound completion is not kept; the 0 returned is the handle that Remove ignores for these
  // indices.
  if (!Completion.IsBound()) return 0;
  // A kept completion whose object has gone can never run: drop it.
  for (int32_t i = OutOfSlot.GetCount() - 1; i >= 0; --i) {
    // Going from the end down, a removal does not disturb the positions still to be visited.
    if (OutOfSlot[i].Completion.IsStale()) OutOfSlot.RemoveAt(i);
  }
  OutOfSlot.Add(Kept{LocalUserIndex, Completion});
  return Completion.GetHandle();
}

void PlatformIdentityService::LocalUserCompletions::Remove(int32_t LocalUserIndex, uint64_t Handle) {
  if (IsLocalUserSlot(LocalUserIndex)) {
    InSlot.ClearEventDelegateByHandle(LocalUserIndex, Handle);
    return;
  }
  if (Handle == 0) return;
  // Index and handle must both match, so one completion kept for -1 and for 7 is removed only for
  // the index named.
  const int32_t At = OutOfSlot.FindByPredicate([&](const Kept& Entry) {
    return Entry.LocalUserIndex == LocalUserIndex && Entry.Completion.GetHandle() == Handle;
  });
  if (At >= 0) OutOfSlot.RemoveAt(At);
}

bool PlatformIdentityService::LocalUserCompletions::Holds(int32_t LocalUserIndex, const void* Object) const {
  if (IsLocalUserSlot(LocalUserIndex)) {
    for (const auto& Entry : InSlot.ForUser(LocalUserIndex).GetDelegate().GetEntries()) {
      if (Entry.IsBoundToObject(Object)) return true;
    }
    return false;
  }
  return OutOfSlot.FindByPredicate([&](const Kept& Entry) {
           return Entry.LocalUserIndex == LocalUserIndex && Entry.Completion.IsBoundToObject(Object);
         }) >= 0;
}

void PlatformIdentityService::LocalUserCompletions::Complete(int32_t LocalUserIndex, bool Success) {
  if (IsLocalUserSlot(LocalUserIndex)) {
    InSlot.TriggerEvent(LocalUserIndex, Success);
    return;
  }
  // The matching completions are moved out first because running one may call Add or Remove and
  // change OutOfSlot during the walk. One added meanwhile waits for the next Complete, and Remove
  // no longer finds those already taken.
  DynArray<OnlineIndexCompletion> Taken;
  for (int32_t i = 0; i < OutOfSlot.GetCount();) {
    if (OutOfSlot[i].LocalUserIndex == LocalUserIndex) {
      Taken.Add(std::move(OutOfSlot[i].Completion));
      // The next entry moves into position i, so i stays put. With entries for 5, 7, 5 and a call
      // for 5, the first goes, 7 is passed over at position 0, and the last goes from position 1.
      OutOfSlot.RemoveAt(i);
    } else {
      ++i;
    }
  }
  // Success is not consulted here: an index without a slot has no user, so the answer is failure.
  for (const OnlineIndexCompletion& Completion : Taken) Completion.ExecuteIfBound(LocalUserIndex, false);
}

void PlatformIdentityService::LocalUserCompletions::Clear() {
  InSlot.UnbindAll();
  // Completions still kept for other indices are dropped without being run.
  OutOfSlot.Empty();
}
