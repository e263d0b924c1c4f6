/*
 * Builds per-slot friend lists from SDK data and answers queries about them. ReadFriendsList hands
 * a task to the owner's runner; its worker step calls RebuildFriendsList, which gathers a complete
 * new list before taking FriendListsLock to store it, and its main-thread finish then runs the
 * completion. GetFriendsList and GetFriend look only at the stored list, so they find nothing for
 * a slot until a read has run, while IsFriend asks the SDK directly.
 */
#include "online/platform/friends_service.h"

#include <cstring>
#include <mutex>
#include <new>

#include "core/text_compare.h"
#include "host/text/text.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_texts.h"
#include "online/platform/sdk_interfaces.h"
#include "online/sdk/online_sdk.h"

const char* const FriendConnectKey = "connect";
const char* const FriendJoinableKey = "joinable";
const char* const FriendStatusKey = "status";
const char* const FriendModeKey = "mode";
const char16_t* const FriendMarkerText = u"true";
const char16_t* const FriendDisplayNameKey = u"nickname";
const char16_t* const FriendsReadRefusedText = u"Cannot read the friends list of local user %d";

// ---- Records

bool FriendRecord::GetAttribute(const String& Key, String& Out) const {
  const String* Value = Attributes.Find(Key);
  if (!Value) return false;
  Out = *Value;
  return true;
}

String FriendRecord::GetDisplayName() const {
  String Out;
  GetAttribute(String(FriendDisplayNameKey), Out);
  return Out;
}

uint8_t FriendPresenceState(int32_t SdkState) {
  switch (SdkState) {
    case 0: return 1;
    case 2: return 4;
    case 3: return 2;
    case 4: return 3;
    default: return 0;
  }
}

// The filters tighten step by step. With filter 3, flags of 9 (IsOnline and IsJoinable) fail
// because IsPlayingThisApplication is missing, while 13 passes.
bool FriendPassesFilter(int32_t ListFilter, uint32_t Flags) {
  const bool Online = Flags & FriendPresence::IsOnline;
  const bool Here = Online && (Flags & FriendPresence::IsPlayingThisApplication);
  switch (ListFilter) {
    case 1: return Online;
    case 2: return Here;
    case 3: return Here && (Flags & FriendPresence::IsJoinable);
    default: return true;
  }
}

// ---- The service

PlatformFriendsService::PlatformFriendsService(OnlinePlatformService* InOwner)
    : Owner(InOwner),
      LocalUserInterface(GetSdkInterface<SdkUserInterface>(SdkContext1)),
      UsersInterface(GetSdkInterface<SdkSocialInterface>(SdkContext2)) {}

PlatformFriendsService::~PlatformFriendsService() {
  std::lock_guard<CriticalSection> Guard(FriendListsLock);
  FriendLists.Reset();
}

// The order matters: LocalUserInterface is tested before IsLoggedOn is called on it. A true result
// also promises a non-null UsersInterface, which IsFriend relies on when it dereferences the
// pointer.
bool PlatformFriendsService::CanRead(int32_t LocalUserIndex) const {
  return IsLocalUserSlot(LocalUserIndex) && LocalUserInterface && LocalUserInterface->IsLoggedOn() && UsersInterface;
}

bool PlatformFriendsService::ReadFriendsList(int32_t LocalUserIndex, const String& ListName,
                                             const FriendsListCompletion& Completion) {
  // True means only that the read was queued. A refusal, which a missing owner or task runner also
  // causes, runs Completion inside this call, before false is returned.
  if (CanRead(LocalUserIndex) && Owner && Owner->TaskRunner) {
    auto* Task = new (std::nothrow) FriendsListReadTask(this, LocalUserIndex, ListName, Completion);
    Owner->TaskRunner->AddToFirstQueue(Task);
    return true;
  }
  String Error;
  FormatString(Error, FriendsReadRefusedText, LocalUserIndex);
  Completion.ExecuteIfBound(LocalUserIndex, false, ListName, Error);
  return false;
}

bool PlatformFriendsService::GetFriendsList(int32_t LocalUserIndex, const String&, DynArray<FriendRecordRef>& Out) {
  if (!CanRead(LocalUserIndex)) return false;
  std::lock_guard<CriticalSection> Guard(FriendListsLock);
  const DynArray<FriendRecordRef>* List = FriendLists.Find(LocalUserIndex);
  if (!List) return false;
  // Out receives references to the stored records, not copies of them. A later rebuild makes new
  // records instead of changing these, so a caller's list keeps the state of its own read.
  for (const FriendRecordRef& Each : *List) Out.Add(Each);
  return true;
}

FriendRecordRef PlatformFriendsService::GetFriend(int32_t LocalUserIndex, const OnlineUniqueIdBase& Friend,
                                                  const String&) {
  if (!CanRead(LocalUserIndex)) return FriendRecordRef();
  std::lock_guard<CriticalSection> Guard(FriendListsLock);
  const DynArray<FriendRecordRef>* List = FriendLists.Find(LocalUserIndex);
  if (!List) return FriendRecordRef();
  for (const FriendRecordRef& Each : *List) {
    if (Each->UserId.IsValid() && Each->UserId->IsSameId(Friend)) return Each;
  }
  return FriendRecordRef();
}

void PlatformFriendsService::FriendsDeferredRequest(int32_t LocalUser, const WeakRef<const OnlineUniqueIdBase>& User,
                                                    const String& Text, const FriendsAnswerCallable& Completion) {
  if (Owner) QueueFriendsDeferredRequest(*Owner, LocalUser, User, Text, Completion);
}

bool PlatformFriendsService::IsFriend(int32_t LocalUserIndex, const OnlineUniqueIdBase& Friend) {
  // The id must be exactly 8 bytes, since memcpy below reads that many into Value; any other size
  // gives false without asking the SDK.
  if (!CanRead(LocalUserIndex) || Friend.GetSize() != int32_t(sizeof(uint64_t)) || !Friend.GetBytes()) return false;
  uint64_t Value = 0;
  std::memcpy(&Value, Friend.GetBytes(), sizeof(Value));
  return UsersInterface->GetRelationship(Value) == FriendRelationship;
}

void PlatformFriendsService::RebuildFriendsList(int32_t LocalUserIndex, int32_t ListFilter) {
  if (!UsersInterface) return;
  SdkSocialInterface& Users = *UsersInterface;
  // The count and the indexed lookup take the same mask, so that the indexes run over the list
  // that was counted. A count of zero or less still stores an empty list, and GetFriendsList then
  // returns true with nothing appended.
  const int32_t Count = Users.GetFriendCount(FriendListFlags);
  DynArray<FriendRecordRef> Made;
  if (Count > 0) Made.SetCapacityElem(Count);
  const uint32_t Application = Owner ? Owner->ApplicationId.load() : 0;
  for (int32_t Index = 0; Index < Count; ++Index) {
    const uint64_t Id = Users.GetFriendByIndex(Index, FriendListFlags);
    String Name = SdkTextToString(Users.GetNameOf(Id));

    SdkGameInfoRecord Game{};
    const bool Playing = Users.GetGameInfo(Id, Game);
    // Only the low 24 bits take part in the comparison with Application: 0x01ABCDEF becomes
    // 0x00ABCDEF.
    const uint32_t GameApplication = Playing ? (Game.Application & 0xFFFFFFu) : 0;
    const bool Online = Users.GetStatus(Id) >= 1;
    const bool HasConnect = Users.GetPresenceValue(Id, FriendConnectKey) != nullptr;
    const String JoinableValue = SdkTextToString(Users.GetPresenceValue(Id, FriendJoinableKey));
    const bool Here = GameApplication == Application;
    // A non-empty joinable value decides alone: the marker makes the friend joinable even in
    // another application, and other text rules it out even with a connect key. Only an empty or
    // missing value falls back to Here and HasConnect.
    const bool Joinable = JoinableValue.GetLength() < 1
                              ? Here && HasConnect
                              : CompareWideText(JoinableValue.GetText(), FriendMarkerText) == 0;
    uint32_t Flags = (Joinable ? FriendPresence::IsJoinable : 0) | (Online ? FriendPresence::IsOnline : 0) |
                     (Playing ? FriendPresence::IsPlaying : 0) | (Here ? FriendPresence::IsPlayingThisApplication : 0);
    // A friend without a name is dropped whatever the filter. The test has to come before Name is
    // moved into the attributes.
    if (Name.GetLength() < 1 || !FriendPassesFilter(ListFilter, Flags)) continue;

    FriendRecordRef Record(new FriendRecord());
    Record->UserId = MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(Id));
    Record->Attributes.Add(String(FriendDisplayNameKey), std::move(Name));
    Record->Presence.StatusText = SdkTextToString(Users.GetPresenceValue(Id, FriendStatusKey));
    Record->Presence.State = FriendPresenceState(Users.GetStatus(Id));
    const String Mode = SdkTextToString(Users.GetPresenceValue(Id, FriendModeKey));
    if (Mode.GetLength() > 0 && CompareWideText(Mode.GetText(), FriendMarkerText) == 0)
      Flags |= FriendPresence::HasMarkerValue;
    // Flags is stored only now because the mode check above may still have added HasMarkerValue, a
    // bit that the filter doesn't look at.
    Record->Presence.Flags = Flags;
    Made.Add(std::move(Record));
  }
  // The lock covers only the replacement, so queries don't wait for the SDK calls above and see
  // either the whole old list or the whole new one.
  std::lock_guard<CriticalSection> Guard(FriendListsLock);
  FriendLists.FindOrAdd(LocalUserIndex) = std::move(Made);
}

// ---- The read task

String FriendsListReadTask::GetDescription() const {
  String Out;
  return FormatString(Out, u"FriendsListReadTask local user %d", LocalUserIndex);
}

void FriendsListReadTask::TickOnWorker() {
  if (Owner) static_cast<PlatformFriendsService*>(Owner)->RebuildFriendsList(LocalUserIndex, ListFilter);
}

// Success is always reported here with an empty error, because refusals are reported by
// ReadFriendsList before a task exists.
void FriendsListReadTask::FinishOnMainThread() { Completion.ExecuteIfBound(LocalUserIndex, true, ListName, String()); }
