#pragma once
// ImageSequenceScheduler: a fixed pool of frame-loading threads serving every
// open sequence. A worker that finishes an item asks for the next one; the
// loaders are visited round robin, one queued frame from the first loader
// that has one. Idle workers sleep on their event, waking every 10 ms to
// see whether they are asked to stop.
#include <atomic>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "host/media/media.h"
#include "host/tasks/threads.h"
#include "media/image_sequence/sequence_loader.h"
#include "platform/critical_section.h"

class ImageSequenceScheduler;

class ImageSequenceWorker final : public Runnable {
 public:
  explicit ImageSequenceWorker(ImageSequenceScheduler& Scheduler);
  ~ImageSequenceWorker() override;
  ImageSequenceWorker(const ImageSequenceWorker&) = delete;
  ImageSequenceWorker& operator=(const ImageSequenceWorker&) = delete;

  bool Start(const char16_t* Name, uint32_t StackBytes);
  uint32_t Run() override;
  // Runs the handed work and what follows it on the calling thread.
  void RunPending();
  // Hands an item over and wakes the worker.
  void Assign(ImageSequenceWorkItem* Item);
  uint32_t GetStackBytes() const { return StackBytes; }

 private:
  void RunFrom(ImageSequenceWorkItem* Item);

  ImageSequenceScheduler& Scheduler;
  std::atomic<ImageSequenceWorkItem*> CurrentWork{nullptr};
  std::atomic<uint8_t> StopRequested{0};
  WorkerThread* Thread = nullptr;
  SyncEvent* WakeEvent = nullptr;
  uint32_t StackBytes = 0;
};

// A sink of the host's media clock: each clock tick runs Tick.
class ImageSequenceScheduler final : public MediaClockSink {
 public:
  static SharedRef<ImageSequenceScheduler> Create() { return SharedRef<ImageSequenceScheduler>(new ImageSequenceScheduler); }
  ~ImageSequenceScheduler() override;
  ImageSequenceScheduler(const ImageSequenceScheduler&) = delete;
  ImageSequenceScheduler& operator=(const ImageSequenceScheduler&) = delete;

  // Starts the workers once: WorkerCount (the host's default when <= 0)
  // threads of WorkerStackBytes (StackSetting) bytes.
  void Initialize(int32_t WorkerCount, int32_t StackSetting);

  void RegisterLoader(const SharedRef<ImageSequenceLoader>& Loader);
  void UnregisterLoader(const ImageSequenceLoader* Loader);

  // The next frame of the next loader in turn, or null; a worker that gets
  // null is parked until Tick hands it work.
  ImageSequenceWorkItem* GetWork(ImageSequenceWorker* Worker);
  // Hands queued work to idle workers (every frame).
  void Tick();
  void TickClock(int64_t) override { Tick(); }

  int32_t GetWorkerCount() const;
  int32_t GetIdleWorkerCount() const;
  int32_t GetLoaderCount() const;
  const ImageSequenceWorker* GetWorker(int32_t Index) const { return Workers[Index]; }

 private:
  ImageSequenceScheduler() = default;

  mutable CriticalSection Lock{4000};
  DynArray<ImageSequenceWorker*> Workers;
  DynArray<ImageSequenceWorker*> IdleWorkers;
  DynArray<WeakRef<ImageSequenceLoader>> Loaders;
  int32_t RoundRobinIndex = -1;
};
