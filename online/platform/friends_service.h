#pragma once
// The platform's friends service: per local user slot, the list of the
// users the SDK reports as friends, each a FriendRecord with its id, its
// attributes (the display name among them) and its presence. A read
// (ReadFriendsList) queues a FriendsListReadTask whose worker step rebuilds
// the slot's list from the SDK and whose main-thread finish reports it; the
// queries read the lists on the main thread after the read has finished.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "online/base/online_service_base.h"
#include "online/platform/platform_callables.h"
#include "online/platform/platform_collections.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/request_tasks.h"
#include "platform/critical_section.h"

class OnlinePlatformService;
class SdkUserInterface;
class SdkSocialInterface;

// A friend's presence as the list read sets it.
struct FriendPresence {
  static constexpr uint32_t IsOnline = 1u << 0;
  static constexpr uint32_t IsPlaying = 1u << 1;
  static constexpr uint32_t IsPlayingThisApplication = 1u << 2;
  static constexpr uint32_t IsJoinable = 1u << 3;
  static constexpr uint32_t HasMarkerValue = 1u << 4;
  OnlineUniqueIdRef SessionId;  // empty here
  uint32_t Flags = 0;
  String StatusText;
  uint8_t State = 1;
};

class FriendRecord {
 public:
  virtual ~FriendRecord() = default;
  // Copies the value of Key into Out; false (Out unchanged) without it.
  bool GetAttribute(const String& Key, String& Out) const;
  // The value under FriendDisplayNameKey; empty without it.
  String GetDisplayName() const;

  PlatformUniqueIdRef UserId;
  StringPairMap Attributes;
  FriendPresence Presence;
};
using FriendRecordRef = SharedRef<FriendRecord>;

// The SDK's presence state as the friends list reads it: 0 -> 1, 1 -> 0,
// 2 -> 4, 3 -> 2, 4 -> 3, anything else 0.
uint8_t FriendPresenceState(int32_t SdkState);
// Whether a friend of these flags passes the list filter (1 online, 2 and
// playing this application, 3 and joinable; any other value keeps all).
bool FriendPassesFilter(int32_t ListFilter, uint32_t Flags);

// The SDK presence keys the read asks for, the marker value and the key of
// the display name (8 characters).
extern const char* const FriendConnectKey;   // its presence alone says joinable
extern const char* const FriendJoinableKey;  // when set, joinable is its value = the marker
extern const char* const FriendStatusKey;    // the status text
extern const char* const FriendModeKey;      // equal to the marker: HasMarkerValue
extern const char16_t* const FriendMarkerText;
extern const char16_t* const FriendDisplayNameKey;
// The relationship the SDK reports for a friend, and the friends-list mask.
inline constexpr int32_t FriendRelationship = 3;
inline constexpr int32_t FriendListFlags = 1 << (FriendRelationship - 1);
// What a refused read reports (a format filled with the index).
extern const char16_t* const FriendsReadRefusedText;

class PlatformFriendsService final : public OnlineInterfaceBase {
 public:
  explicit PlatformFriendsService(OnlinePlatformService* Owner);
  ~PlatformFriendsService() override;

  // Queues a read of the slot's list; refused (Completion run with false
  // and a text) for a slot of 4 or more, a logged-out user or without the
  // social interface.
  bool ReadFriendsList(int32_t LocalUserIndex, const String& ListName, const FriendsListCompletion& Completion);
  // Appends the slot's list (as read last) to Out; false, Out untouched,
  // under the read's refusals or for a slot never read.
  bool GetFriendsList(int32_t LocalUserIndex, const String& ListName, DynArray<FriendRecordRef>& Out);
  FriendRecordRef GetFriend(int32_t LocalUserIndex, const OnlineUniqueIdBase& Friend, const String& ListName);
  // A request of the friends interface that this platform has no SDK call
  // for: answered on the owner's next main-thread tick with code 14 and
  // (LocalUser, the user or null when it is gone by now, Text).
  void FriendsDeferredRequest(int32_t LocalUser, const WeakRef<const OnlineUniqueIdBase>& User, const String& Text,
                              const FriendsAnswerCallable& Completion);
  // Whether the SDK reports Friend as the slot's friend.
  bool IsFriend(int32_t LocalUserIndex, const OnlineUniqueIdBase& Friend);

  // The read task's worker step: rebuilds the slot's list.
  void RebuildFriendsList(int32_t LocalUserIndex, int32_t ListFilter);

  OnlinePlatformService* Owner;  // not owned
  SdkUserInterface* LocalUserInterface = nullptr;
  SdkSocialInterface* UsersInterface = nullptr;
  // The worker's rebuild and the main thread's queries take it.
  mutable CriticalSection FriendListsLock;
  Int32RefArrayMap<FriendRecord> FriendLists;

 private:
  bool CanRead(int32_t LocalUserIndex) const;
};

