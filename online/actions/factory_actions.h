#pragma once
// The factory-made online actions: a static factory makes the action, marks
// it (ObjectFlagOnlineFactoryAction) and starts it at once. The activation
// keeps the caller's world weakly, needs the caller's player state, the
// online module loaded and available, the default service and one of its
// interfaces; it registers or passes a completion that holds the action
// weakly and starts the request. A missing piece is logged (verbosity 3) and,
// when a caller was given, ends in the class's failure at once; a null caller
// gets the warning only.
//
// Completions record the outcome and broadcast exactly one of OnSuccess or
// OnFailure, from a main-thread broadcast task queued only while the world
// still exists (OnlineNamedValueReadAction: from a world timer;
// OnlineValueRequestAction: directly, world or not). The queued task checks
// that the action still exists before it touches it.
//
// Main thread only.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/objects/objects.h"
#include "host/world/players.h"
#include "host/objects/script_delegate.h"
#include "host/world/world.h"
#include "online/actions/online_action_support.h"

// The user-list code of a result: 4 on success, else by its code text (one
// of four known texts gives 1, 3, 2 or 0), 1 for any other text.
uint8_t MapOnlineResultToUserListCode(const OnlineResult& Result);
// The four code texts, in the order they are tested.
extern const char16_t* const UserListCodeTexts[4];

// The common part: the two lists every online action holds first.
class OnlineFactoryAction : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(OnlineFactoryAction, ReflectedObject)

 public:
  OnlineFactoryAction() = default;
  ScriptDelegateList OnSuccess;
  ScriptDelegateList OnFailure;
};

class OnlineValueRequestAction : public OnlineFactoryAction {
  DECLARE_REFLECTED_CLASS(OnlineValueRequestAction, OnlineFactoryAction)

 public:
  OnlineValueRequestAction() = default;
  static OnlineValueRequestAction* Create(PlayerObject* Player, uint64_t Value);
  void Activate(PlayerObject* Player, uint64_t Value);
  void OnRequestComplete(uint64_t Value, bool Success);
  void RemoveCompletion();
  void StartDestruction() override;

  BoundFunction<void(uint64_t, bool)> Completion;
  OnlineCompletionHandle CompletionHandle = 0;
  uint8_t NotStarted = 0;
};

class OnlineUserListAction : public OnlineFactoryAction {
  DECLARE_REFLECTED_CLASS(OnlineUserListAction, OnlineFactoryAction)

 public:
  OnlineUserListAction() = default;
  static OnlineUserListAction* CreateSend(PlayerObject* Player, const String& Text);
  static OnlineUserListAction* CreateRead(PlayerObject* Player);
  static OnlineUserListAction* CreateFromCache(PlayerObject* Player);
  void ActivateSend(PlayerObject* Player, const String& Text);
  void ActivateRead(PlayerObject* Player);
  void ActivateFromCache(PlayerObject* Player);
  void OnSendComplete(const OnlineResult& Result);
  void OnReadComplete(const OnlineUserIdRef& User, bool Success);
  static void BroadcastResult(OnlineUserListAction* Action);
  void StartDestruction() override;

  BoundFunction<void(const OnlineResult&)> Completion;
  uint8_t NotStarted = 0;
  WeakObjectReference World;
  uint8_t Succeeded = 0;
  DynArray<OnlineUserEntry> Entries;
  OnlineUniqueIdRef UserId;
  SharedRef<OnlineGroupCommands> Interface;
  uint8_t ResultCode = 1;

 private:
  // Steps 1 to 6 of the activations; null (after the warning) on failure.
  SharedRef<OnlineGroupCommands> Prepare(PlayerObject* Player);
  void QueueBroadcastIfWorld();
};

class OnlineUserListReadAction : public OnlineFactoryAction {
  DECLARE_REFLECTED_CLASS(OnlineUserListReadAction, OnlineFactoryAction)

 public:
  OnlineUserListReadAction() = default;
  static OnlineUserListReadAction* Create(const DynArray<String>& Unused, PlayerObject* Player);
  void Activate(PlayerObject* Player);
  void OnReadComplete(const OnlineUserIdRef& User, bool Success);
  static void BroadcastResult(OnlineUserListReadAction* Action);

  uint8_t Succeeded = 0;
  WeakObjectReference World;
  DynArray<OnlineUserEntry> Entries;
  SharedRef<OnlineGroupCommands> Interface;
  SharedRefAndByteArray UserId;
  uint8_t ResultCode = 0;
};

class OnlineTextQueryAction : public OnlineFactoryAction {
  DECLARE_REFLECTED_CLASS(OnlineTextQueryAction, OnlineFactoryAction)

 public:
  OnlineTextQueryAction() = default;
  static OnlineTextQueryAction* Create(PlayerObject* Player, const String& Text);
  void Activate(PlayerObject* Player, const String& Text);
  void OnQueryComplete(int32_t Code);
  static void BroadcastResult(OnlineTextQueryAction* Action);
  void RemoveCompletion();
  void StartDestruction() override;

  BoundFunction<void(int32_t)> Completion;
  OnlineCompletionHandle CompletionHandle = 0;
  SharedRef<OnlineTextQueryResult> Result;
  uint8_t NotStarted = 0;
  WeakObjectReference World;
  int32_t ResultCode = 0;
};

class OnlineTextListQueryAction : public OnlineFactoryAction {
  DECLARE_REFLECTED_CLASS(OnlineTextListQueryAction, OnlineFactoryAction)

 public:
  OnlineTextListQueryAction() = default;
  static OnlineTextListQueryAction* Create(PlayerObject* Player, const DynArray<String>& Texts);
  void Activate(PlayerObject* Player, const DynArray<String>& Texts);
  void OnQueryComplete(bool Success);
  static void BroadcastResult(OnlineTextListQueryAction* Action);
  void RemoveCompletion();
  void StartDestruction() override;

  BoundFunction<void(bool)> Completion;
  OnlineCompletionHandle CompletionHandle = 0;
  SharedRef<OnlineTextListResult> Result;
  uint8_t NotStarted = 0;
  WeakObjectReference World;
  uint8_t Succeeded = 0;
  DynArray<OnlineTextRecord> Records;
};

class OnlineEntryListQueryAction : public OnlineFactoryAction {
  DECLARE_REFLECTED_CLASS(OnlineEntryListQueryAction, OnlineFactoryAction)

 public:
  OnlineEntryListQueryAction() = default;
  static OnlineEntryListQueryAction* Create(const DynArray<String>& Texts, PlayerObject* Player);
  void Activate(const DynArray<String>& Texts, PlayerObject* Player);
  void OnQueryComplete(int32_t Code);
  static void BroadcastResult(OnlineEntryListQueryAction* Action);
  void RemoveCompletion();
  void StartDestruction() override;

  BoundFunction<void(int32_t)> Completion;
  OnlineCompletionHandle CompletionHandle = 0;
  SharedRef<OnlineEntryListResult> Result;
  uint8_t NotStarted = 0;
  WeakObjectReference World;
  int32_t ResultCode = 0;
  DynArray<OnlineUserEntry> Entries;
};

class OnlineIdListQueryAction : public OnlineFactoryAction {
  DECLARE_REFLECTED_CLASS(OnlineIdListQueryAction, OnlineFactoryAction)

 public:
  OnlineIdListQueryAction() = default;
  static OnlineIdListQueryAction* Create(PlayerObject* Player, const DynArray<String>& Texts);
  void Activate(PlayerObject* Player, const DynArray<String>& Texts);
  void OnQueryComplete(bool Success, uint64_t Unused1, uint64_t Unused2);
  static void BroadcastResult(OnlineIdListQueryAction* Action);

  WeakObjectReference World;
  uint8_t Succeeded = 0;
  DynArray<OnlineIdListRecord> Records;
};

class OnlineNamedValueReadAction : public OnlineFactoryAction {
  DECLARE_REFLECTED_CLASS(OnlineNamedValueReadAction, OnlineFactoryAction)

 public:
  // The delay of the timer that broadcasts the result, in world seconds.
  static constexpr float BroadcastDelaySeconds = 0.1f;

  OnlineNamedValueReadAction() = default;
  static OnlineNamedValueReadAction* Create(PlayerObject* Player, InternedName Key);
  void Activate(PlayerObject* Player, InternedName Key, int32_t Flag);
  void OnReadComplete(bool Success);
  static void BroadcastResult(OnlineNamedValueReadAction* Action);
  void RemoveCompletion();
  void StartDestruction() override;

  BoundFunction<void(bool)> Completion;
  OnlineCompletionHandle CompletionHandle = 0;
  SharedRef<OnlineNamedValueResult> Result;
  uint8_t NotStarted = 0;
  InternedName Key;
  WeakObjectReference World;
  uint8_t Found = 0;
  int32_t Value = 0;
  TimerHandle BroadcastTimer;
};

// Builds Records from the id-list interface's entries (emptied first).
void ConvertIdListEntries(const DynArray<SharedRef<OnlineIdListEntry>>& Entries,
                          DynArray<OnlineIdListRecord>& Records);
