#include "host/world/tick.h"

#include <algorithm>

#include "core/diagnostics.h"
#include "host/tasks/task_scheduler.h"

namespace {

enum : uint8_t { NotVisited = 0, Visiting = 1, Visited = 2, Placed = 3 };

void RemovePointer(DynArray<TickHook*>& List, const TickHook* Hook) {
  const int32_t Index = List.Find(const_cast<TickHook*>(Hook));
  if (Index >= 0) List.RemoveAt(Index);
}

void NullPointer(DynArray<TickHook*>& List, const TickHook* Hook) {
  for (TickHook*& Entry : List) {
    if (Entry == Hook) Entry = nullptr;
  }
}

void WaitFor(TaskEventRef& Event) {
  if (!Event) return;
  if (!Event->IsComplete()) {
    TaskEvent* const Events[1] = {Event.Get()};
    GetTaskScheduler().WaitForEvents(Events, TaskThreadMain);
  }
  Event.Reset();
}

}  // namespace

const char16_t* GetTickGroupName(int32_t TickGroup) {
  static constexpr const char16_t* Names[TickGroupCount] = {u"First",      u"Early",     u"Main", u"Late",
                                                            u"PostUpdate", u"PreRender", u"Last"};
  return TickGroup >= 0 && TickGroup < TickGroupCount ? Names[TickGroup] : u"Invalid";
}

// ---------------------------------------------------------------------------
// TickHook

TickHook::~TickHook() {
  Unregister();
  for (TickHook* Prerequisite : Prerequisites) RemovePointer(Prerequisite->Dependents, this);
  for (TickHook* Dependent : Dependents) RemovePointer(Dependent->Prerequisites, this);
}

TickHook::TickHook(const TickHook& Other)
    : StartGroup(Other.StartGroup), EndGroup(Other.EndGroup), Flags(Other.Flags), Enabled(Other.Enabled) {}

TickHook& TickHook::operator=(const TickHook& Other) {
  StartGroup = Other.StartGroup;
  EndGroup = Other.EndGroup;
  Flags = Other.Flags;
  Enabled = Other.Enabled;
  return *this;
}

bool TickHook::Register(TickLevel& NewLevel) {
  if (Level) return false;
  Level = &NewLevel;
  NewLevel.Hooks.Add(this);
  // A hook registered during a frame waits for the next one.
  ScheduledFrame = NewLevel.FrameCount + (NewLevel.Running ? 1 : 0);
  ScheduledGroup = -1;
  return true;
}

void TickHook::Unregister() {
  if (!Level) return;
  // Work this hook started must be done before its owner may go away.
  WaitFor(PendingCompletion);
  RemovePointer(Level->Hooks, this);
  for (DynArray<TickHook*>& Order : Level->GroupOrder) NullPointer(Order, this);
  for (DynArray<TickHook*>& Ending : Level->EndingIn) NullPointer(Ending, this);
  Level = nullptr;
}

void TickHook::AddPrerequisite(TickHook& Prerequisite) {
  if (&Prerequisite == this || Prerequisites.Contains(&Prerequisite)) return;
  Prerequisites.Add(&Prerequisite);
  Prerequisite.Dependents.Add(this);
}

void TickHook::RemovePrerequisite(TickHook& Prerequisite) {
  if (!Prerequisites.Contains(&Prerequisite)) return;
  RemovePointer(Prerequisites, &Prerequisite);
  RemovePointer(Prerequisite.Dependents, this);
}

// ---------------------------------------------------------------------------
// TickLevel

TickLevel::~TickLevel() {
  while (!Hooks.IsEmpty()) Hooks.Last()->Unregister();
}

int32_t TickLevel::ClampGroup(int32_t Group) { return std::clamp(Group, TickGroupFirst, TickGroupLast); }

bool TickLevel::TakesPart(const TickHook& Hook) const {
  return Hook.Level == this && Hook.Enabled && Hook.ScheduledFrame == FrameCount;
}

// Depth first over the prerequisites that take part: a hook's group is at
// least that of each of them.
void TickLevel::PlaceInGroup(TickHook& Hook) {
  if (Hook.VisitState == Visited) return;
  Hook.VisitState = Visiting;
  int32_t Group = ClampGroup(Hook.StartGroup);
  for (TickHook* Prerequisite : Hook.Prerequisites) {
    if (!TakesPart(*Prerequisite)) continue;
    if (Prerequisite->VisitState == Visiting) {
      LogMessage(u"A tick prerequisite cycle was broken: one hook runs before a hook it depends on", LogVerbosity::Warning,
                 u"Tick");
      continue;
    }
    PlaceInGroup(*Prerequisite);
    Group = std::max(Group, Prerequisite->ScheduledGroup);
  }
  Hook.ScheduledGroup = Group;
  Hook.VisitState = Visited;
}

// Order holds one group's hooks in registration order. It becomes the
// order in which registration order is kept except that no hook comes before
// a prerequisite of the same group: each step takes, of the hooks whose
// prerequisites have been placed, the one registered first. A cycle (already
// reported) is broken by placing its first-registered hook.
void TickLevel::OrderGroup(DynArray<TickHook*>& Order) {
  const auto Later = [](const TickHook* A, const TickHook* B) { return A->RegistrationIndex > B->RegistrationIndex; };
  Ready.Empty(Ready.GetCapacity());
  Sorted.Empty(Sorted.GetCapacity());
  bool AnyWaiting = false;
  for (TickHook* Hook : Order) {
    Hook->WaitingFor = 0;
    for (const TickHook* Prerequisite : Hook->Prerequisites) {
      if (TakesPart(*Prerequisite) && Prerequisite->ScheduledGroup == Hook->ScheduledGroup) ++Hook->WaitingFor;
    }
    if (Hook->WaitingFor == 0) Ready.Add(Hook);
    AnyWaiting |= Hook->WaitingFor != 0;
  }
  // The common case: nothing in the group waits, registration order stands.
  if (!AnyWaiting) return;
  std::make_heap(Ready.begin(), Ready.end(), Later);
  int32_t NextUnplaced = 0;
  while (Sorted.GetCount() < Order.GetCount()) {
    TickHook* Next = nullptr;
    while (!Ready.IsEmpty() && !Next) {
      std::pop_heap(Ready.begin(), Ready.end(), Later);
      Next = Ready.Pop(false);
      if (Next->VisitState == Placed) Next = nullptr;
    }
    if (!Next) {
      while (Order[NextUnplaced]->VisitState == Placed) ++NextUnplaced;
      Next = Order[NextUnplaced];
    }
    Next->VisitState = Placed;
    Sorted.Add(Next);
    for (TickHook* Dependent : Next->Dependents) {
      if (!TakesPart(*Dependent) || Dependent->ScheduledGroup != Next->ScheduledGroup ||
          Dependent->VisitState == Placed)
        continue;
      if (--Dependent->WaitingFor == 0) {
        Ready.Add(Dependent);
        std::push_heap(Ready.begin(), Ready.end(), Later);
      }
    }
  }
  std::swap(Order, Sorted);
}

void TickLevel::WaitForPrerequisites(TickHook& Hook) {
  for (TickHook* Prerequisite : Hook.Prerequisites) {
    if (Prerequisite->Level == this) WaitFor(Prerequisite->PendingCompletion);
  }
}

void TickLevel::FinishGroup(int32_t Group) {
  // Completion waits may run main-thread tasks that unregister hooks, which
  // nulls their entries here; the list itself does not change meanwhile.
  DynArray<TickHook*>& Ending = EndingIn[Group];
  for (int32_t Index = 0; Index < Ending.GetCount(); ++Index) {
    if (TickHook* Hook = Ending[Index]) WaitFor(Hook->PendingCompletion);
  }
  Ending.Empty(Ending.GetCapacity());
}

void TickLevel::RunTickGroups(float DeltaSeconds, int32_t TickType) {
  if (Running) {
    LogMessage(u"A tick level was run from inside its own frame; the nested run was skipped", LogVerbosity::Warning,
               u"Tick");
    return;
  }
  Running = true;
  ++FrameCount;

  // Which hooks take part: enabled ones registered before this frame.
  for (int32_t Index = 0; Index < Hooks.GetCount(); ++Index) {
    TickHook* Hook = Hooks[Index];
    Hook->VisitState = NotVisited;
    Hook->RegistrationIndex = Index;
    if (Hook->Enabled && Hook->ScheduledFrame < FrameCount) Hook->ScheduledFrame = FrameCount;
  }
  for (DynArray<TickHook*>& Order : GroupOrder) Order.Empty(Order.GetCapacity());
  for (TickHook* Hook : Hooks) {
    if (TakesPart(*Hook)) PlaceInGroup(*Hook);
  }
  for (TickHook* Hook : Hooks) {
    if (TakesPart(*Hook)) GroupOrder[Hook->ScheduledGroup].Add(Hook);
  }
  for (DynArray<TickHook*>& Order : GroupOrder) {
    if (Order.GetCount() > 1) OrderGroup(Order);
  }

  for (int32_t Group = TickGroupFirst; Group <= TickGroupLast; ++Group) {
    DynArray<TickHook*>& Order = GroupOrder[Group];
    for (int32_t Index = 0; Index < Order.GetCount(); ++Index) {
      TickHook* Hook = Order[Index];
      if (!Hook || !Hook->Enabled) continue;
      WaitForPrerequisites(*Hook);
      // The wait may have run tasks that removed or disabled this hook.
      Hook = Order[Index];
      if (!Hook || !Hook->Enabled) continue;
      TaskEventRef Completion;
      Hook->ExecuteTick(DeltaSeconds, TickType, TaskThreadMain, Completion);
      // ExecuteTick may have unregistered or destroyed the hook.
      if (Order[Index] != Hook) continue;
      if (Completion) {
        Hook->PendingCompletion = std::move(Completion);
        const int32_t EndGroup = std::max(ClampGroup(Hook->EndGroup), Group);
        EndingIn[EndGroup].Add(Hook);
      }
    }
    FinishGroup(Group);
  }
  Running = false;
}
