#pragma once
// The object that finds, joins and travels to sessions for its player: it
// lives inside the player's controller, reaches the named-entry interface
// of its world (its session interface) and keeps one embedded entry, the
// session it joins next.
//
// BindHandlers binds its completions once (each holds the object weakly,
// so a completion that comes after the object went does nothing) and
// registers its found-entry forward with the session interface. A found
// entry the interface accepts is joined under the main session's name with
// the travel option set; a completed join travels the controller to the
// session's address. A session step's completion starts the next step; an
// ended session is followed by a join of the embedded entry.
//
// Main thread only.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/shared_ref.h"
#include "host/objects/objects.h"
#include "host/text/names.h"
#include "host/world/players.h"
#include "online/base/online_interfaces.h"
#include "online/base/session_records.h"

class OnlineSettingsCallbackObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(OnlineSettingsCallbackObject, ReflectedObject)

 public:
  // Appended once to the address of a join made for a found entry.
  static const char16_t* const TravelOptionText;  // 14 characters

  OnlineSettingsCallbackObject() = default;

  // The named-entry interface of the object's world (empty without one).
  virtual SharedRef<OnlineCacheCommands> GetSessionInterface() const;
  // The player controller the object lives in (null when it is not in one).
  PlayerObject* GetController() const;

  // Binds the handlers and registers the found-entry forward; further calls
  // do nothing.
  void BindHandlers();
  // Registers the join completion and asks the session interface to join
  // Entry under EntryName; false without the interface.
  bool JoinSession(const InternedName& EntryName, const OnlineSettingsEntry& Entry);

  // When the session interface runs SessionName (its state is not 0): the
  // embedded entry becomes a copy of NewEntry (its ping included) and the
  // next session step starts (StepCompletion, its handle in StepHandle).
  // False, with nothing changed, without the interface or the session.
  bool UpdateSettingsEntry(const InternedName& SessionName, const OnlineSettingsEntry& NewEntry);

  // For the object's own world only (false, nothing done, for another):
  // unless a step is under way (Busy), marks one and ends the main session
  // (StartEntryTaskB with EndedCompletion, whose handler clears Busy).
  // True for the object's world, also when a step was already under way.
  bool StartOnceForWorld(const World* ForWorld);

  // Handlers.
  void OnFindComplete(bool Success, int32_t LocalUserIndex, OnlineUniqueIdRef User, const SessionSearchResult& Found);
  void OnJoinComplete(const InternedName& EntryName, int32_t Code);
  // A session step finished: the session is ended next.
  void OnSessionStepComplete(const InternedName& EntryName, bool Success);
  // The session ended: on success the embedded entry is joined.
  void OnSessionEnded(const InternedName& EntryName, bool Success);

  // The completions. BindHandlers binds all but LeftCompletion and
  // ServiceEventForward, which are bound where they are registered.
  BoundFunction<void(const InternedName&, bool)> StepCompletion;
  BoundFunction<void(const InternedName&, int32_t)> JoinCompletion;
  BoundFunction<void(const InternedName&, bool)> EndedCompletion;
  BoundFunction<void(const InternedName&, bool)> LeftCompletion;
  BoundFunction<void()> ServiceEventForward;
  BoundFunction<void(bool, int32_t, const OnlineUniqueIdRef&, const SessionSearchResult&)> FoundForward;
  // The registrations' handles.
  uint64_t ServiceEventHandle = 0;
  uint64_t FoundForwardHandle = 0;
  uint64_t JoinHandle = 0;
  uint64_t StepHandle = 0;
  uint64_t EndHandle = 0;
  uint64_t PendingHandles[4] = {0, 0, 0, 0};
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
