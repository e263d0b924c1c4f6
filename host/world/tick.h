#pragma once
// Tick functions: hooks registered with a tick level, run once per frame in
// tick groups.
//
// A TickHook starts in its StartGroup (0..TickGroupLast) and must have
// finished by the end of its EndGroup. A hook may name prerequisites: hooks
// that must have run (and finished their work) before it runs. Each frame,
// TickLevel::RunTickGroups
//   1. places every enabled hook in the group max(StartGroup, the groups of
//      its enabled prerequisites registered with the same level): a hook
//      never runs before a hook it depends on, so one that depends on a
//      later group's hook moves to that group;
//   2. runs each group in registration order, except that a hook waits
//      until its prerequisites in the same group have run: each next hook is
//      the first-registered one whose prerequisites are done;
//   3. runs the groups 0..TickGroupLast in order. Each hook gets
//      ExecuteTick(dt, tick type, current thread value, Completion) once.
//
// Completion starts empty. A hook whose work goes on after ExecuteTick
// returns (tasks on workers) stores there the event that fires when the
// work is done. The level waits for that event (running the main thread's
// queue meanwhile) before any hook that depends on this one runs, and at the
// end of the hook's end group (EndGroup, or the group it ran in when that
// is later). Every such event has fired when RunTickGroups returns.
//
// Changes during a frame: a hook registered or enabled while the level runs
// waits for the next frame; a hook disabled, unregistered or destroyed
// before its turn does not run. A prerequisite cycle is reported (a warning)
// and broken: within a group its first-registered hook runs first.
//
// Threads: hooks are registered, changed and run on the main thread.
#include <cstdint>

#include "host/tasks/task_graph.h"
#include "core/containers/dyn_array.h"

inline constexpr int32_t TickGroupFirst = 0;
inline constexpr int32_t TickGroupLast = 6;
inline constexpr int32_t TickGroupCount = TickGroupLast + 1;

// The kind of frame a level runs, passed to every hook unchanged: hooks may
// leave out work for frames that are not TickTypeAll.
inline constexpr int32_t TickTypeAll = 0;
inline constexpr int32_t TickTypePaused = 1;

// The enumerator name of a tick group ("First" ... "Last"); a value outside
// 0..TickGroupLast gives "Invalid".
const char16_t* GetTickGroupName(int32_t TickGroup);

class TickLevel;

class TickHook {
 public:
  TickHook() = default;
  // Unregisters the hook and removes it from every prerequisite list.
  virtual ~TickHook();
  // Copies the settings (groups, flags, enabled), never the registration or
  // the prerequisites: a copy of a registered hook is not registered.
  TickHook(const TickHook& Other);
  TickHook& operator=(const TickHook& Other);

  // One run per frame. See the header comment for Completion.
  virtual void ExecuteTick(float DeltaSeconds, int32_t TickType, int32_t CurrentThread,
                           TaskEventRef& Completion) = 0;

  // Enters the hook at the end of Level's registration order. False (and
  // nothing changes) when it is registered already, with this or another
  // level.
  bool Register(TickLevel& Level);
  // Leaves the level (no-op when not registered). Its prerequisite links
  // stay and take effect again once it is registered anew.
  void Unregister();
  bool IsRegistered() const { return Level != nullptr; }
  TickLevel* GetLevel() const { return Level; }

  // Disabled hooks stay registered but do not run. New hooks are enabled.
  void SetEnabled(bool Enabled) { this->Enabled = Enabled; }
  bool IsEnabled() const { return Enabled; }

  // This hook runs after Prerequisite (once per pair; adding itself or a
  // pair already present does nothing).
  void AddPrerequisite(TickHook& Prerequisite);
  void RemovePrerequisite(TickHook& Prerequisite);
  const DynArray<TickHook*>& GetPrerequisites() const { return Prerequisites; }

  // The group the hook ran in (or was placed in) this frame; -1 before its
  // first frame.
  int32_t GetScheduledGroup() const { return ScheduledGroup; }

  // Groups as bytes, as owners write them. Values above TickGroupLast count
  // as TickGroupLast; an EndGroup below the start group counts as the start
  // group.
  uint8_t StartGroup = TickGroupFirst;
  uint8_t EndGroup = TickGroupFirst;
  // Bits of the hook's owner; the level carries them and reads none.
  uint8_t Flags = 0;

 private:
  friend class TickLevel;

  TickLevel* Level = nullptr;
  bool Enabled = true;
  // Hooks this one runs after, and the hooks that run after this one.
  DynArray<TickHook*> Prerequisites;
  DynArray<TickHook*> Dependents;

  // Per-frame state of the level.
  uint64_t ScheduledFrame = 0;
  int32_t ScheduledGroup = -1;
  uint8_t VisitState = 0;
  int32_t RegistrationIndex = 0;
  int32_t WaitingFor = 0;
  TaskEventRef PendingCompletion;
};

// The hooks of one world (or any other owner that runs a frame of them).
class TickLevel {
 public:
  TickLevel() = default;
  // Unregisters every hook still registered.
  ~TickLevel();
  TickLevel(const TickLevel&) = delete;
  TickLevel& operator=(const TickLevel&) = delete;

  // One frame: every group in order. See the header comment.
  void RunTickGroups(float DeltaSeconds, int32_t TickType);

  bool IsRunning() const { return Running; }
  // Registered hooks in registration order.
  const DynArray<TickHook*>& GetHooks() const { return Hooks; }
  // The number of frames run so far.
  uint64_t GetFrameCount() const { return FrameCount; }

 private:
  friend class TickHook;

  bool TakesPart(const TickHook& Hook) const;
  void PlaceInGroup(TickHook& Hook);
  void OrderGroup(DynArray<TickHook*>& Order);
  void WaitForPrerequisites(TickHook& Hook);
  void FinishGroup(int32_t Group);
  static int32_t ClampGroup(int32_t Group);

  DynArray<TickHook*> Hooks;
  // This frame's order, per group; entries of hooks that left are null.
  DynArray<TickHook*> GroupOrder[TickGroupCount];
  // Hooks with a pending completion, per end group.
  DynArray<TickHook*> EndingIn[TickGroupCount];
  // Scratch lists of OrderGroup, kept between frames.
  DynArray<TickHook*> Ready;
  DynArray<TickHook*> Sorted;
  uint64_t FrameCount = 0;
  bool Running = false;
};
