#include "online/base/online_task_runner.h"

#include <mutex>
#include <utility>

#include "host/startup/config.h"
#include "core/diagnostics.h"
#include "host/text/text.h"
#include "platform/interlocked.h"
#include "platform/thread.h"

int32_t OnlineWorkerCount = 0;


namespace {

constexpr const char16_t* WorkerThreadNameFormat = u"OnlineWorker %s";

// A scoped critical section hold.
class SectionHold {
 public:
  explicit SectionHold(CriticalSection& Section) : Section(Section) { EnterCriticalSection(&Section); }
  ~SectionHold() { LeaveCriticalSection(&Section); }
  SectionHold(const SectionHold&) = delete;
  SectionHold& operator=(const SectionHold&) = delete;

 private:
  CriticalSection& Section;
};

void CreateSection(CriticalSection& Section) {
  InitializeCriticalSection(&Section);
  SetCriticalSectionSpinCount(&Section, 4000);
}

int32_t ReadAtomically(int32_t* Field) { return InterlockedCompareExchange(Field, 0, 0); }

void RefuseNullItem(const char16_t* Queue) {
  LogMessage(u"Online task runner: a null item was not queued", LogVerbosity::Warning, Queue);
}

}  // namespace

OnlineSubsystemBase::OnlineSubsystemBase() {
  CreateSection(InProgressLock);
  CreateSection(PendingLock);
  CreateSection(ParallelLock);
  CreateSection(FinishedLock);
}

OnlineSubsystemBase::~OnlineSubsystemBase() {
  // The runner owns its items: those never delivered go with it, unrun and
  // unannounced (the worker has stopped by now). The in-progress item goes
  // first, then the queues in the order items move through them.
  delete InProgressTask;
  InProgressTask = nullptr;
  for (DynArray<OnlineAsyncTask*>* Queue : {&PendingQueue, &ParallelQueue, &FinishedQueue}) {
    for (OnlineAsyncTask* Item : *Queue) delete Item;
    Queue->Reset();
  }
  DeleteCriticalSection(&FinishedLock);
  DeleteCriticalSection(&ParallelLock);
  DeleteCriticalSection(&PendingLock);
  DeleteCriticalSection(&InProgressLock);
}

void OnlineSubsystemBase::AddToFirstQueue(OnlineAsyncTask* Item) {
  if (!Item) {
    RefuseNullItem(u"pending");
    return;
  }
  SectionHold Hold(PendingLock);
  PendingQueue.Add(Item);
}

void OnlineSubsystemBase::AddToThirdQueue(OnlineAsyncTask* Item) {
  if (!Item) {
    RefuseNullItem(u"finished");
    return;
  }
  SectionHold Hold(FinishedLock);
  FinishedQueue.Add(Item);
}

namespace {

// Drops a batch's null items (logged) before it is queued.
void RefuseNullItems(DynArray<OnlineAsyncTask*>& Batch) {
  if (Batch.RemoveAll(nullptr) > 0) RefuseNullItem(u"finished");
}

}  // namespace

void OnlineSubsystemBase::AddToThirdQueue(DynArray<OnlineAsyncTask*>& Batch) {
  RefuseNullItems(Batch);
  if (Batch.IsEmpty()) return;
  SectionHold Hold(FinishedLock);
  FinishedQueue.Append(Batch);
  Batch.Reset();
}

bool OnlineSubsystemBase::TryAddToThirdQueue(DynArray<OnlineAsyncTask*>& Batch) {
  if (Batch.IsEmpty()) return true;
  if (!TryEnterCriticalSection(&FinishedLock)) return false;
  const int32_t Refused = Batch.RemoveAll(nullptr);
  FinishedQueue.Append(Batch);
  LeaveCriticalSection(&FinishedLock);
  Batch.Reset();
  if (Refused > 0) RefuseNullItem(u"finished");
  return true;
}

void OnlineSubsystemBase::AddToParallelQueue(OnlineAsyncTask* Item) {
  if (!Item) {
    RefuseNullItem(u"parallel");
    return;
  }
  SectionHold Hold(ParallelLock);
  ParallelQueue.Add(Item);
}

void OnlineSubsystemBase::TriggerWake() {
  SectionHold Hold(InProgressLock);
  if (WakeEvent) WakeEvent->Trigger();
}

void OnlineSubsystemBase::TickMainThread() {
  // 1. Deliver finished items, oldest first. The drain goes item by item,
  // each item taken when the queue holds it and whatever was added since,
  // and it ends after the item it found alone in the queue: items added
  // after that wait for the next step. Taking one item per lock hold would
  // cost a hold each in a burst, so a pass takes all that wait at once and
  // looks at the queue again only before its last item, when the one-by-one
  // drain would have found that item alone unless more had come.
  // (The buffer is moved out while in use, so a nested step draws a fresh
  // one instead of overwriting it.)
  DynArray<OnlineAsyncTask*> Taken(static_cast<DynArray<OnlineAsyncTask*>&&>(DrainBuffer));
  int32_t Count;
  do {
    {
      SectionHold Hold(FinishedLock);
      Count = FinishedQueue.GetCount();
      if (Count >= 1) std::swap(Taken, FinishedQueue);
    }
    // A burst's items were written on another core and are rarely in this
    // one's cache: ask for them a few items ahead.
    constexpr int32_t PrefetchAhead = 8;
    const int32_t Last = Taken.GetCount() - 1;
    for (int32_t Index = 0; Index <= Last; ++Index) {
      if (Index + PrefetchAhead <= Last) __builtin_prefetch(Taken[Index + PrefetchAhead]);
      if (Index == Last && Last > 0) {
        SectionHold Hold(FinishedLock);
        Count = 1 + FinishedQueue.GetCount();
      }
      OnlineAsyncTask* Item = Taken[Index];
      Item->FinishOnMainThread();
      Item->NotifyListeners();
      delete Item;
    }
    Taken.Reset();
  } while (Count > 1);
  DrainBuffer = static_cast<DynArray<OnlineAsyncTask*>&&>(Taken);

  // 2. and 3. What waits and what runs.
  int32_t PendingCount;
  {
    SectionHold Hold(PendingLock);
    PendingCount = PendingQueue.GetCount();
  }
  OnlineAsyncTask* Running;
  {
    SectionHold Hold(InProgressLock);
    Running = InProgressTask;
  }

  // 4. Start the next request when none is in progress (at most one per
  // step); it is started before the worker can see it.
  if (Running || PendingCount <= 0) return;
  OnlineAsyncTask* Next = nullptr;
  {
    SectionHold Hold(PendingLock);
    if (!PendingQueue.IsEmpty()) {
      Next = PendingQueue[0];
      PendingQueue.RemoveAt(0);
    }
  }
  if (!Next) return;
  Next->StartOnMainThread();
  {
    SectionHold Hold(InProgressLock);
    InProgressTask = Next;
    if (WakeEvent) WakeEvent->Trigger();  // advance it at once
  }
}

void OnlineSubsystemBase::TickWorker() {
  OnWorkerStep();

  // Items advanced side by side, ticked without holding their lock.
  DynArray<OnlineAsyncTask*> Parallel;
  {
    SectionHold Hold(ParallelLock);
    Parallel.Reserve(ParallelQueue.GetCount());
    Parallel.Append(ParallelQueue);
  }
  for (OnlineAsyncTask* Item : Parallel) {
    Item->TickOnWorker();
    if (!Item->IsDone()) continue;
    Item->FinishOnWorker();
    {
      SectionHold Hold(ParallelLock);
      for (int32_t i = ParallelQueue.GetCount() - 1; i >= 0; --i) {
        if (ParallelQueue[i] == Item) ParallelQueue.RemoveAt(i);
      }
    }
    {
      SectionHold Hold(FinishedLock);
      FinishedQueue.Add(Item);
    }
  }

  // The serial item.
  OnlineAsyncTask* Running;
  {
    SectionHold Hold(InProgressLock);
    Running = InProgressTask;
  }
  if (!Running) return;
  Running->TickOnWorker();
  if (!Running->IsDone()) return;
  Running->FinishOnWorker();
  AddToThirdQueue(Running);
  SectionHold Hold(InProgressLock);
  InProgressTask = nullptr;
}

bool OnlineSubsystemBase::InitWorker() {
  SyncEvent* Event = AcquireSyncEvent(false);
  {
    SectionHold Hold(InProgressLock);
    WakeEvent = Event;
  }
  int32_t Wait = DefaultWorkerWaitMs;
  if (ConfigurationObject) ConfigurationObject->GetInt(OnlineBaseModuleName, WorkerWaitConfigKey, Wait, nullptr);
  WaitIntervalMs = Wait < 0 ? 0 : Wait;
  return Event != nullptr;
}

uint32_t OnlineSubsystemBase::RunWorker() {
  InterlockedIncrement(&OnlineWorkerCount);
  InterlockedExchange(&WorkerThreadId, int32_t(GetCurrentThreadId()));
  SyncEvent* Event;
  {
    SectionHold Hold(InProgressLock);
    Event = WakeEvent;  // only this thread releases it, after the loop
  }
  do {
    if (Event) Event->Wait(WaitIntervalMs);
    if (ReadAtomically(&StopRequested) == 0) TickWorker();
  } while (ReadAtomically(&StopRequested) == 0);
  return 0;
}

void OnlineSubsystemBase::StopWorker() {
  // Let any append to these queues finish first.
  EnterCriticalSection(&PendingLock);
  LeaveCriticalSection(&PendingLock);
  EnterCriticalSection(&FinishedLock);
  LeaveCriticalSection(&FinishedLock);
  InterlockedExchange(&StopRequested, 1);
  TriggerWake();
}

void OnlineSubsystemBase::ExitWorker() {
  SyncEvent* Event;
  {
    SectionHold Hold(InProgressLock);
    Event = WakeEvent;
    WakeEvent = nullptr;
  }
  ReleaseSyncEvent(Event);
  InterlockedExchange(&WorkerThreadId, 0);
  InterlockedDecrement(&OnlineWorkerCount);
}

uint32_t OnlineSubsystemBase::GetWorkerThreadId() const {
  return uint32_t(ReadAtomically(const_cast<int32_t*>(&WorkerThreadId)));
}

bool OnlineSubsystemBase::IsStopRequested() const { return ReadAtomically(const_cast<int32_t*>(&StopRequested)) != 0; }

int32_t OnlineSubsystemBase::GetPendingCount() {
  SectionHold Hold(PendingLock);
  return PendingQueue.GetCount();
}

int32_t OnlineSubsystemBase::GetFinishedCount() {
  SectionHold Hold(FinishedLock);
  return FinishedQueue.GetCount();
}

int32_t OnlineSubsystemBase::GetParallelCount() {
  SectionHold Hold(ParallelLock);
  return ParallelQueue.GetCount();
}

bool OnlineSubsystemBase::HasTaskInProgress() {
  SectionHold Hold(InProgressLock);
  return InProgressTask != nullptr;
}

WorkerThread* CreateOnlineWorkerThread(OnlineSubsystemBase& Runner, const String& InstanceName) {
  String Name;
  FormatString(Name, WorkerThreadNameFormat, InstanceName);
  return CreateWorkerThread(&Runner, Name.GetText(), OnlineWorkerStackBytes, 0, ~0ull, 0);
}
