#pragma once
// The host-activated online actions: a creator makes the action with a
// world-context object, a player and its parameters; the host later calls
// Activate. The activation finds the default online service and the
// player's id (OnlinePlayerContext), asks the service for an interface,
// binds a completion that holds the action weakly and starts the request.
// Completions remove their registration and broadcast OnSuccess or
// OnFailure directly. A missing service or id ends in OnFailure with the
// class's failure payload; a missing interface logs a warning and does the
// same.
//
// Main thread only.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/objects/objects.h"
#include "host/world/players.h"
#include "host/objects/script_delegate.h"
#include "online/actions/online_action_support.h"
#include "online/actions/online_queries.h"

class OnlineAsyncAction : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(OnlineAsyncAction, ReflectedObject)

 public:
  OnlineAsyncAction() = default;
  virtual void Activate() {}

  ScriptDelegateList OnSuccess;
  ScriptDelegateList OnFailure;
  WeakObjectReference Player;
  ReflectedObject* WorldContext = nullptr;

  void ReportReferences(ReferenceCollector& Collector) override;

 protected:
  // The prologue: the service (warned when missing) and the player's id.
  // True when both are there.
  bool BeginActivation(OnlinePlayerContext& Context, const char16_t* ClassName) const;
  // The prologue, then the interface of Number (a warning when the service
  // lacks it); empty when a step failed.
  template <typename Interface>
  SharedRef<Interface> ReachInterface(OnlinePlayerContext& Context, const char16_t* ClassName, int32_t Number) const {
    if (!BeginActivation(Context, ClassName)) return SharedRef<Interface>();
    SharedRef<Interface> Found = GetOnlineInterface<Interface>(*Context.Service, Number);
    if (!Found) LogOnlineWarning(OnlineNoInterfaceWarning, ClassName);
    return Found;
  }
  // ReachInterface, broadcasting OnFailure (no payload) when a step failed.
  template <typename Interface>
  SharedRef<Interface> ReachInterfaceOrFail(OnlinePlayerContext& Context, const char16_t* ClassName, int32_t Number) {
    SharedRef<Interface> Found = ReachInterface<Interface>(Context, ClassName, Number);
    if (!Found) ScriptMulticastDelegate::Broadcast(OnFailure, nullptr);
    return Found;
  }
  PlayerObject* GetPlayer() const { return CastObject<PlayerObject>(Player.Get()); }
};

class OnlineUserToggleAction : public OnlineAsyncAction {
  DECLARE_REFLECTED_CLASS(OnlineUserToggleAction, OnlineAsyncAction)

 public:
  OnlineUserToggleAction() = default;
  void Activate() override;
  void OnToggleComplete(uint64_t Unused, bool Success);

  uint8_t Mode = 0;
};

class OnlineSettingsQueryAction : public OnlineAsyncAction {
  DECLARE_REFLECTED_CLASS(OnlineSettingsQueryAction, OnlineAsyncAction)

 public:
  OnlineSettingsQueryAction() = default;
  void Activate() override;
  void OnQueryComplete(uint64_t Unused, bool Success);

  SharedRef<OnlineQuerySettings> Settings;
  InternedName ValueName;
  float Number = 0.0f;
  int32_t Count = 0;

 private:
  void BroadcastAndRelease(bool Success);
};

class OnlineLocalUserRequestAction : public OnlineAsyncAction {
  DECLARE_REFLECTED_CLASS(OnlineLocalUserRequestAction, OnlineAsyncAction)

 public:
  OnlineLocalUserRequestAction() = default;
  // Binds the completion (the object is in the object table by now).
  void PostInitialize() override;
  void Activate() override;
  void OnRequestComplete(int32_t LocalUserIndex, bool Success);

  BoundFunction<void(int32_t, bool)> Completion;
  OnlineCompletionHandle CompletionHandle = 0;
};

class OnlineCreateAndStartAction : public OnlineAsyncAction {
  DECLARE_REFLECTED_CLASS(OnlineCreateAndStartAction, OnlineAsyncAction)

 public:
  OnlineCreateAndStartAction() = default;
  void PostInitialize() override;
  void Activate() override;
  void OnCreateComplete(const InternedName& EntryName, bool Success);
  void OnStartComplete(const InternedName& EntryName, bool Success);

  BoundFunction<void(const InternedName&, bool)> CreateCompletion;
  BoundFunction<void(const InternedName&, bool)> StartCompletion;
  OnlineCompletionHandle CreateHandle = 0;
  OnlineCompletionHandle StartHandle = 0;
  int32_t Count = 0;
  uint8_t Flag = 0;
};

class OnlineNamedCommandAction : public OnlineAsyncAction {
  DECLARE_REFLECTED_CLASS(OnlineNamedCommandAction, OnlineAsyncAction)

 public:
  OnlineNamedCommandAction() = default;
  void PostInitialize() override;
  void Activate() override;
  void OnCommandComplete(const InternedName& EntryName, bool Success);

  BoundFunction<void(const InternedName&, bool)> Completion;
  OnlineCompletionHandle CompletionHandle = 0;
};

// Reads (or, with a range, reads part of) a named list's stored bytes.
class OnlineNamedReadAction : public OnlineAsyncAction {
  DECLARE_REFLECTED_CLASS(OnlineNamedReadAction, OnlineAsyncAction)

 public:
  OnlineNamedReadAction() = default;
  void Activate() override;

  String Name;
  int32_t First = 0;
  int32_t Second = 0;
};

class OnlineNamedRangeAction : public OnlineAsyncAction {
  DECLARE_REFLECTED_CLASS(OnlineNamedRangeAction, OnlineAsyncAction)

 public:
  OnlineNamedRangeAction() = default;
  void Activate() override;

  String Name;
  int32_t First = 0;
  int32_t Second = 0;
};

class OnlineNamedWriteAction : public OnlineAsyncAction {
  DECLARE_REFLECTED_CLASS(OnlineNamedWriteAction, OnlineAsyncAction)

 public:
  OnlineNamedWriteAction() = default;
  void Activate() override;
  void ReportReferences(ReferenceCollector& Collector) override;

  String Name;
  ReflectedObject* Object = nullptr;
};

class OnlineNamedLoadAction;

// The listener a named load gives the named-list interface. It names its
// action weakly: a load that finishes after the action went is dropped.
class OnlineNamedLoadListener final : public OnlineLoadListener {
 public:
  void OnLoadComplete(bool Succeeded, const DynArray<uint8_t>& Bytes, const String& Text) override;
  void OnLoadFailed() override;

  WeakObjectReference Action;
};

// Loads a named list's stored bytes into an object.
class OnlineNamedLoadAction : public OnlineAsyncAction {
  DECLARE_REFLECTED_CLASS(OnlineNamedLoadAction, OnlineAsyncAction)

 public:
  OnlineNamedLoadAction() = default;
  void PostInitialize() override;
  void Activate() override;
  void ReportReferences(ReferenceCollector& Collector) override;

  ReflectedObject* Object = nullptr;
  int32_t First = 0;
  int32_t Second = 0;
  int32_t Third = 0;
  uint8_t Flag = 0;
  SharedRef<OnlineNamedLoadListener> Listener;
};

// Searches for entries through the named-entry interface and broadcasts
// the entries found.
class OnlineFindEntriesAction : public OnlineAsyncAction {
  DECLARE_REFLECTED_CLASS(OnlineFindEntriesAction, OnlineAsyncAction)

 public:
  // The name under which the search asks for the fifth (true) query entry.
  static const char16_t* const PresenceQueryName;

  OnlineFindEntriesAction() = default;
  void PostInitialize() override;
  void Activate() override;
  void OnFindComplete(bool Success);

  BoundFunction<void(bool)> Completion;
  OnlineCompletionHandle CompletionHandle = 0;
  SessionSearchRef Search;
  uint8_t Flag = 0;
  int32_t MaxResults = 0;
};

// Joins a found entry under the main session's name, then travels the
// player to it.
class OnlineJoinEntryAction : public OnlineAsyncAction {
  DECLARE_REFLECTED_CLASS(OnlineJoinEntryAction, OnlineAsyncAction)

 public:
  OnlineJoinEntryAction() = default;
  void PostInitialize() override;
  void Activate() override;
  void OnJoinComplete(const InternedName& EntryName, int32_t Code);

  OnlineSettingsEntry Entry;
  BoundFunction<void(const InternedName&, int32_t)> Completion;
  OnlineCompletionHandle CompletionHandle = 0;
};

class OnlineLocalUserCheckAction : public OnlineAsyncAction {
  DECLARE_REFLECTED_CLASS(OnlineLocalUserCheckAction, OnlineAsyncAction)

 public:
  OnlineLocalUserCheckAction() = default;
  void Activate() override;
  void OnCheckComplete(int32_t LocalUserIndex, bool Success);

  OnlineCompletionHandle CompletionHandle = 0;
};

class OnlineLocalUserIdAction : public OnlineAsyncAction {
  DECLARE_REFLECTED_CLASS(OnlineLocalUserIdAction, OnlineAsyncAction)

 public:
  OnlineLocalUserIdAction() = default;
  void Activate() override;
  void OnIdComplete(const OnlineUniqueIdRef& Id);
};

// The completion of the named-list actions: OnSuccess or OnFailure by
// Success, with no payload.
void BroadcastByResult(OnlineAsyncAction* Action, String Text, bool Success);

// Creators (world context, player, then the parameters); they neither mark
// nor activate the action.
OnlineUserToggleAction* CreateUserToggleOn(ReflectedObject* WorldContext, PlayerObject* Player);
OnlineUserToggleAction* CreateUserToggleOff(ReflectedObject* WorldContext, PlayerObject* Player);
OnlineLocalUserRequestAction* CreateLocalUserRequest(ReflectedObject* WorldContext, PlayerObject* Player);
OnlineCreateAndStartAction* CreateCreateAndStart(ReflectedObject* WorldContext, PlayerObject* Player, int32_t Count,
                                                 bool Flag);
OnlineNamedCommandAction* CreateNamedCommand(ReflectedObject* WorldContext, PlayerObject* Player);
OnlineNamedReadAction* CreateNamedRead(ReflectedObject* WorldContext, PlayerObject* Player, const void* Unused,
                                       const String& Name, int32_t First, int32_t Second);
OnlineNamedWriteAction* CreateNamedWrite(ReflectedObject* WorldContext, PlayerObject* Player, const String& Name,
                                         ReflectedObject* Object);
OnlineNamedRangeAction* CreateNamedRange(ReflectedObject* WorldContext, PlayerObject* Player, const String& Name,
                                         int32_t First, int32_t Second);
OnlineNamedLoadAction* CreateNamedLoad(ReflectedObject* WorldContext, PlayerObject* Player, ReflectedObject* Object,
                                       int32_t First, int32_t Second, int32_t Third, bool Flag);
OnlineFindEntriesAction* CreateFindEntries(ReflectedObject* WorldContext, PlayerObject* Player, int32_t MaxResults,
                                           bool Flag);
// The action keeps a full copy of the entry, its ping included.
OnlineJoinEntryAction* CreateJoinEntry(ReflectedObject* WorldContext, PlayerObject* Player,
                                       const OnlineSettingsEntry& Entry);
OnlineLocalUserCheckAction* CreateLocalUserCheck(ReflectedObject* WorldContext, PlayerObject* Player);
OnlineLocalUserIdAction* CreateLocalUserId(ReflectedObject* WorldContext, PlayerObject* Player);
OnlineSettingsQueryAction* CreateSettingsQuery(ReflectedObject* WorldContext, PlayerObject* Player,
                                               const InternedName& ValueName, float Number, int32_t Count);
