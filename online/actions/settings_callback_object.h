#pragma once
// The object that finds, joins and travels to sessions for its player: it
// lives inside the player's controller, reaches the named-entry interface
// of its world (its session interface) and keeps one embedded entry, the
// session it joins next.
//
// BindHandlers binds its six completions once (each holds the object
// weakly, so a completion that comes after the object went does nothing),
// registers its service-event forward with the default online service and
// its found-entry forward with the session interface. A found entry the
// interface accepts is joined under the main session's name with the
// travel option set; a completed join travels the controller to the
// session's address. A session step's completion ends the session; an
// ended session is followed by a join of the embedded entry. A notice for
// the object's world (the service's event, or HandleWorldNotice) ends the
// main session once, and its end tells the engine about the world.
//
// Main thread only.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/shared_ref.h"
#include "host/objects/objects.h"
#include "host/text/names.h"
#include "host/world/players.h"
#include "online/actions/module_operations.h"
#include "online/base/online_interfaces.h"
#include "online/base/session_records.h"

// What the object a callback object lives in may take: an entry update that
// came while no session of its name runs (with the local user index of the
// controller, 0 for another outer).
class OnlineEntryUpdateTarget {
 public:
  virtual ~OnlineEntryUpdateTarget() = default;
  virtual void TakeEntryUpdate(int32_t LocalUserIndex, const OnlineSettingsEntry& Entry) = 0;
};

class OnlineSettingsCallbackObject : public ReflectedObject, public WorldNoticeHandler {
  DECLARE_REFLECTED_CLASS(OnlineSettingsCallbackObject, ReflectedObject)

 public:
  // Appended once to the address of a join made for a found entry.
  static const char16_t* const TravelOptionText;  // 14 characters

  OnlineSettingsCallbackObject() = default;

  // The named-entry interface of the object's world (empty without one).
  virtual SharedRef<OnlineCacheCommands> GetSessionInterface() const;
  // The player controller the object lives in (null when it is not in one).
  PlayerObject* GetController() const;

  // Binds the six completions and registers the two forwards; further
  // calls do nothing.
  void BindHandlers();
  // Registers the join completion and asks the session interface to join
  // Entry under EntryName; false without the interface.
  bool JoinSession(const InternedName& EntryName, const OnlineSettingsEntry& Entry);

  // When the session interface runs SessionName (its state is not 0): the
  // embedded entry becomes a copy of NewEntry (its ping included) and the
  // next session step starts (StepCompletion, its handle in StepHandle);
  // true. While it does not run, the outer takes the entry when it is an
  // OnlineEntryUpdateTarget (true) and nothing else changes. False, with
  // nothing changed, without the interface or such an outer.
  bool UpdateSettingsEntry(const InternedName& SessionName, const OnlineSettingsEntry& NewEntry);

  // For the object's own world only (false, nothing done, for another):
  // unless a step is under way (Busy), marks one and ends the main session
  // (StartEntryTaskB with LeftCompletion, its handle in LeaveHandle, whose
  // handler tells the engine and clears Busy). True for the object's
  // world, also when a step was already under way.
  bool StartOnceForWorld(const World* ForWorld);
  // The object's own answer to a notice about a world: StartOnceForWorld
  // (the member is not read).
  bool HandleWorldNotice(World* InWorld, void* WorldMember) override;

  // Handlers.
  void OnFindComplete(bool Success, int32_t LocalUserIndex, OnlineUniqueIdRef User, const SessionSearchResult& Found);
  void OnJoinComplete(const InternedName& EntryName, int32_t Code);
  // A session step finished: the session is ended next.
  void OnSessionStepComplete(const InternedName& EntryName, bool Success);
  // The session ended: on success the embedded entry is joined.
  void OnSessionEnded(const InternedName& EntryName, bool Success);
  // The main session ended for a world notice: the engine hears of the
  // object's world (EngineObject::HandleWorldNotice), Busy clears.
  void OnSessionLeft(const InternedName& EntryName, bool Success);
  // The default service's event: a notice for the object's world.
  void OnServiceEvent();

  // The completions, in their order: the next session step, the join, the
  // end for a world notice, the end before a join, the service-event
  // forward and the found-entry forward.
  BoundFunction<void(const InternedName&, bool)> StepCompletion;
  BoundFunction<void(const InternedName&, int32_t)> JoinCompletion;
  BoundFunction<void(const InternedName&, bool)> LeftCompletion;
  BoundFunction<void(const InternedName&, bool)> EndedCompletion;
  BoundFunction<void()> ServiceEventForward;
  BoundFunction<void(bool, int32_t, const OnlineUniqueIdRef&, const SessionSearchResult&)> FoundForward;
  // The registrations' handles.
  uint64_t ServiceEventHandle = 0;
  uint64_t FoundForwardHandle = 0;
  uint64_t StepHandle = 0;
  uint64_t LeaveHandle = 0;
  uint64_t JoinHandle = 0;
  uint64_t EndHandle = 0;
  uint64_t PendingHandles[3] = {0, 0, 0};
  OnlineSettingsEntry Entry;
  uint8_t TravelOption = 0;
  uint8_t Busy = 0;
};

// Starts a session step for Owner: the completion is registered with the
// owner's session interface (its handle written to Handle) and the step
// started for EntryName. Without the interface Handle is 0 and the
// completion runs at once with (EntryName, true). StartEntryTask starts the
// entry; StartEntryTaskB ends it.
void StartEntryTask(const OnlineSettingsCallbackObject& Owner, uint64_t& Handle, const InternedName& EntryName,
                    const BoundFunction<void(const InternedName&, bool)>& Completion);
void StartEntryTaskB(const OnlineSettingsCallbackObject& Owner, uint64_t& Handle, const InternedName& EntryName,
                     const BoundFunction<void(const InternedName&, bool)>& Completion);
// Removes the object's registrations: the found-entry forward from its
// session interface and the service-event forward from the default
// service's first event.
void UnsubscribeFromService(OnlineSettingsCallbackObject& Object);
