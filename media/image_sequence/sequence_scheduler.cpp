/*
 * Spreads the frame work of registered loaders over a pool of workers. Tick draws items from the
 * loaders and assigns them to parked workers; a worker then draws further items through GetWork
 * until none is left, which parks it again. Without multithreading, Tick runs each item on the
 * calling thread instead. Lock guards the worker and loader lists, while an item reaches its
 * worker through the atomic CurrentWork and the wake event.
 */
#include "media/image_sequence/sequence_scheduler.h"

#include <cstdio>
#include <mutex>

#include "host/tasks/task_scheduler.h"
#include "platform/utf_text.h"

namespace {

constexpr int32_t WorkerWaitMilliseconds = 10;
std::atomic<uint32_t> NextWorkerNumber{0};

}  // namespace

ImageSequenceWorker::ImageSequenceWorker(ImageSequenceScheduler& Scheduler)
    : Scheduler(Scheduler), WakeEvent(AcquireSyncEvent(false)) {}

// The thread is joined before the event is released, because Run waits on it. An item assigned but
// not picked up is abandoned last, when the thread can no longer take it.
ImageSequenceWorker::~ImageSequenceWorker() {
  StopRequested.exchange(1);
  if (WakeEvent) WakeEvent->Trigger();
  if (Thread) {
    Thread->WaitForCompletion();
    delete Thread;
  }
  if (WakeEvent) ReleaseSyncEvent(WakeEvent);
  if (ImageSequenceWorkItem* Left = CurrentWork.exchange(nullptr)) Left->Abandon();
}

bool ImageSequenceWorker::Start(const char16_t* Name, uint32_t Stack) {
  StackBytes = Stack;
  if (!SupportsMultithreading()) return true;  // ticked through RunPending
  Thread = CreateWorkerThread(this, Name, Stack);
  return Thread != nullptr;
}

// Overwrites CurrentWork unchecked, so the worker must come from IdleWorkers, where its slot is
// already empty. The store precedes the trigger so that the woken thread finds the item.
void ImageSequenceWorker::Assign(ImageSequenceWorkItem* Item) {
  CurrentWork.store(Item, std::memory_order_release);
  if (WakeEvent) WakeEvent->Trigger();
}

void ImageSequenceWorker::RunFrom(ImageSequenceWorkItem* Item) {
  while (Item) {
    if (StopRequested.load()) {
      Item->Abandon();
      return;
    }
    Item->DoWork();
    Item = Scheduler.GetWork(this);
  }
}

uint32_t ImageSequenceWorker::Run() {
  while (!StopRequested.load()) {
    if (!WakeEvent->Wait(WorkerWaitMilliseconds)) continue;
    RunFrom(CurrentWork.exchange(nullptr, std::memory_order_acq_rel));
  }
  return 0;
}

void ImageSequenceWorker::RunPending() { RunFrom(CurrentWork.exchange(nullptr, std::memory_order_acq_rel)); }

ImageSequenceScheduler::~ImageSequenceScheduler() {
  DynArray<ImageSequenceWorker*> Stopping;
  {
    std::lock_guard Guard(Lock);
    Stopping = std::move(Workers);
    IdleWorkers.Empty();
  }
  // Outside the lock: a worker may be asking for its next item.
  for (ImageSequenceWorker* Worker : Stopping) delete Worker;
  // A worker that ran out of work meanwhile has parked itself again through GetWork, leaving a
  // deleted pointer in IdleWorkers.
  std::lock_guard Guard(Lock);
  IdleWorkers.Empty();
  RoundRobinIndex = -1;
  Loaders.Empty();
}

void ImageSequenceScheduler::Initialize(int32_t WorkerCount, int32_t StackSetting) {
  std::lock_guard Guard(Lock);
  if (!Workers.IsEmpty()) return;
  const int32_t Count = WorkerCount > 0 ? WorkerCount : GetDefaultWorkerThreadCount();
  const uint32_t Stack = WorkerStackBytes(StackSetting);
  for (int32_t i = 0; i < Count; ++i) {
    auto* Worker = new ImageSequenceWorker(*this);
    char Name[32];
    std::snprintf(Name, sizeof(Name), "ImgSeqWorker%u", NextWorkerNumber.fetch_add(1));
    const std::u16string WideName = WidenUtf8(Name);
    // A worker that fails to start is dropped, so the pool can be smaller than Count.
    if (!Worker->Start(WideName.c_str(), Stack)) {
      delete Worker;
      continue;
    }
    Workers.Add(Worker);
    IdleWorkers.Add(Worker);
  }
}

void ImageSequenceScheduler::RegisterLoader(const SharedRef<ImageSequenceLoader>& Loader) {
  std::lock_guard Guard(Lock);
  Loaders.Add(WeakRef<ImageSequenceLoader>(Loader));
}

void ImageSequenceScheduler::UnregisterLoader(const ImageSequenceLoader* Loader) {
  std::lock_guard Guard(Lock);
  for (int32_t i = 0; i < Loaders.GetCount(); ++i) {
    if (Loaders[i].GetObjectAddress() == Loader) {
      Loaders.RemoveAt(i);
      return;
    }
  }
}

ImageSequenceWorkItem* ImageSequenceScheduler::GetWork(ImageSequenceWorker* Worker) {
  std::lock_guard Guard(Lock);
  // Without multithreading a worker gets no further item here and is parked at once; Tick's loop
  // then draws the next one.
  if (!Worker || SupportsMultithreading()) {
    // Fixing the number of visits up front ends the search after one round: with three live
    // loaders and RoundRobinIndex 0, the order is 1, 2, 0.
    const int32_t Visits = Loaders.GetCount();
    for (int32_t Visit = 0; Visit < Visits && !Loaders.IsEmpty(); ++Visit) {
      RoundRobinIndex = (RoundRobinIndex + 1) % Loaders.GetCount();
      SharedRef<ImageSequenceLoader> Loader = Loaders[RoundRobinIndex].Pin();
      if (!Loader) {
        // Its player is gone: forget it, and visit the entry that moved in.
        Loaders.RemoveAt(RoundRobinIndex);
        --RoundRobinIndex;
        continue;
      }
      if (ImageSequenceWorkItem* Item = Loader->GetWork()) return Item;
    }
  }
  if (Worker) IdleWorkers.Add(Worker);
  return nullptr;
}

void ImageSequenceScheduler::Tick() {
  // GetWork takes Lock again on this thread, so it has to be re-entrant.
  std::lock_guard Guard(Lock);
  while (!IdleWorkers.IsEmpty()) {
    ImageSequenceWorkItem* Item = GetWork(nullptr);
    if (!Item) break;
    ImageSequenceWorker* Worker = IdleWorkers.Pop(false);
    Worker->Assign(Item);
    if (!SupportsMultithreading()) Worker->RunPending();
  }
}

int32_t ImageSequenceScheduler::GetWorkerCount() const {
  std::lock_guard Guard(Lock);
  return Workers.GetCount();
}
int32_t ImageSequenceScheduler::GetIdleWorkerCount() const {
  std::lock_guard Guard(Lock);
  return IdleWorkers.GetCount();
}
int32_t ImageSequenceScheduler::GetLoaderCount() const {
  std::lock_guard Guard(Lock);
  return Loaders.GetCount();
}
