/*
 * Keeps payloads either in memory or as a range of a file, and reads them on the calling thread or
 * on one background thread. An asynchronous read fills in a request, queues it by priority, and
 * the thread then stores the result, runs the callback, marks the request complete and drops its
 * reference. Test controls shared by both paths can delay reads, fail them or refuse to start
 * them.
 */
#include "host/io/bulk_data.h"

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "core/memory.h"
#include "host/io/archive.h"

namespace {

// Atomic because calling threads and the reader thread both use them. FailReads and RefuseStarts
// count down as they are used up; AsyncStarted and Blocking count up.
struct TestControls {
  std::atomic<float> DelaySeconds{0.0f};
  std::atomic<int32_t> FailReads{0};
  std::atomic<int32_t> RefuseStarts{0};
  std::atomic<int32_t> AsyncStarted{0};
  std::atomic<int32_t> Blocking{0};
};
TestControls& Controls() {
  static TestControls Instance;
  return Instance;
}

// Takes one from Counter when it is above 0.
bool TakeOne(std::atomic<int32_t>& Counter) {
  int32_t Value = Counter.load();
  // A failed exchange reloads Value, so two threads racing for a count of 1 end with one taking it
  // and the other seeing 0.
  while (Value > 0 && !Counter.compare_exchange_weak(Value, Value - 1)) {
  }
  return Value > 0;
}

void DelayRead() {
  const float Seconds = Controls().DelaySeconds.load();
  if (Seconds > 0.0f) std::this_thread::sleep_for(std::chrono::duration<float>(Seconds));
}

bool ReadFileRange(const std::string& Path, int64_t Offset, int64_t Size, void* Destination) {
  std::FILE* File = std::fopen(Path.c_str(), "rb");
  if (!File) return false;
  bool Ok = std::fseek(File, long(Offset), SEEK_SET) == 0 &&
            std::fread(Destination, 1, size_t(Size), File) == size_t(Size);
  std::fclose(File);
  return Ok;
}

// Size bytes of a payload into Destination: the inline copy when there is
// no file, else the file's range.
bool CopyPayload(const std::string& Path, int64_t Offset, int64_t Size, const DynArray<uint8_t>& Inline,
                 void* Destination) {
  if (!Path.empty()) return ReadFileRange(Path, Offset, Size, Destination);
  std::memcpy(Destination, Inline.GetData(), size_t(Size));
  return true;
}

}  // namespace

// The reader thread: started by the first asynchronous read, stopped at exit.
struct BulkDataReader {
  std::mutex Lock;
  std::condition_variable Wake;
  std::condition_variable Idle;
  std::deque<BulkDataReadRequest*> Queue;
  // Covers the request that has left Queue but is still being read; without it WaitUntilIdle could
  // return during the last read.
  bool Busy = false;
  bool Stopping = false;
  uint64_t NextOrder = 0;
  std::thread Thread;

  static BulkDataReader& Get() {
    static BulkDataReader Instance;
    return Instance;
  }

  ~BulkDataReader() {
    {
      std::lock_guard<std::mutex> Guard(Lock);
      // Set under the lock so the thread cannot miss it between testing its condition and going to
      // sleep.
      Stopping = true;
    }
    Wake.notify_all();
    if (Thread.joinable()) Thread.join();
  }

  void Push(BulkDataReadRequest* Request) {
    {
      std::lock_guard<std::mutex> Guard(Lock);
      // Starting the thread under the lock keeps two first pushes from both starting one.
      if (!Thread.joinable()) Thread = std::thread([this] { Run(); });
      Request->Order = NextOrder++;
      // Higher priority first; equal priorities in order of asking.
      auto Where = Queue.begin();
      while (Where != Queue.end() && (*Where)->Priority >= Request->Priority) ++Where;
      Queue.insert(Where, Request);
    }
    Wake.notify_one();
  }

  void Run() {
    std::unique_lock<std::mutex> Guard(Lock);
    for (;;) {
      Wake.wait(Guard, [this] { return Stopping || !Queue.empty(); });
      // Stopping alone does not end the loop: requests still queued are performed first, and the
      // destructor's join waits for them.
      if (Queue.empty()) return;
      BulkDataReadRequest* Request = Queue.front();
      Queue.pop_front();
      Busy = true;
      // Unlocked during the read so that Push is not held up by slow input or by a callback.
      Guard.unlock();
      Perform(*Request);
      Guard.lock();
      Busy = false;
      if (Queue.empty()) Idle.notify_all();
    }
  }

  static void Perform(BulkDataReadRequest& Request) {
    DelayRead();
    // At least one byte is allocated, so an empty payload still yields a non-null pointer and null
    // can stand for failure.
    uint8_t* Data = static_cast<uint8_t*>(AllocateMemory(size_t(Request.Size > 0 ? Request.Size : 1), 0));
    const bool Ok = Data != nullptr && !TakeOne(Controls().FailReads) &&
                    CopyPayload(Request.Path, Request.Offset, Request.Size, Request.Inline, Data);
    if (!Ok && Data) {
      FreeMemory(Data);
      Data = nullptr;
    }
    {
      std::lock_guard<std::mutex> Guard(Request.Lock);
      Request.Data = Data;
    }
    // The callback runs before waiters wake, so a waiter finds its effect.
    if (Request.Callback) Request.Callback(Request.Context, Request.UserValue, &Request);
    {
      std::lock_guard<std::mutex> Guard(Request.Lock);
      Request.Complete = true;
    }
    Request.Done.notify_all();
    // Last step: this may delete the request, so nothing may touch it afterwards.
    Request.Release();
  }

  void WaitUntilIdle() {
    std::unique_lock<std::mutex> Guard(Lock);
    Idle.wait(Guard, [this] { return Queue.empty() && !Busy; });
  }
};

BulkDataReadRequest::~BulkDataReadRequest() {
  // Data is still set here when nobody called TakeData.
  if (Data) FreeMemory(Data);
}

bool BulkDataReadRequest::IsComplete() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Complete;
}

bool BulkDataReadRequest::WaitCompletion(float TimeLimitSeconds) {
  std::unique_lock<std::mutex> Guard(Lock);
  // A limit of zero or less means waiting as long as it takes; with a positive limit, false means
  // the time ran out.
  if (TimeLimitSeconds <= 0.0f) {
    Done.wait(Guard, [this] { return Complete; });
    return true;
  }
  return Done.wait_for(Guard, std::chrono::duration<float>(TimeLimitSeconds), [this] { return Complete; });
}

// Hands the buffer over: the caller must now free it, and a second call returns null. Null also
// comes back before the read is done or after it failed.
uint8_t* BulkDataReadRequest::TakeData() {
  std::lock_guard<std::mutex> Guard(Lock);
  uint8_t* Taken = Data;
  Data = nullptr;
  return Taken;
}

void BulkDataReadRequest::Destroy() { Release(); }

void BulkDataReadRequest::Release() {
  // fetch_sub returns the count before the subtraction, so 1 marks the last holder. The
  // acquire-release order makes the other holders' writes visible before the delete.
  if (References.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void BulkDataRef::Serialize(Archive& Ar, const ReflectedObject* Owner, int32_t NewIndex, uint8_t NewAttached,
                            int32_t NewElementSize) {
  (void)Owner;
  Index = NewIndex;
  Attached = NewAttached;
  ElementSize = NewElementSize;
  if (!Ar.IsLoading()) {
    int64_t Stored = Size;
    // Saving data still on disk: bring it in first.
    DynArray<uint8_t> FromDisk;
    if (OnDisk) {
      FromDisk.AddZeroed(int32_t(Size));
      if (!ReadBlocking(FromDisk.GetData())) Ar.SetError();
    }
    // The size goes ahead of the bytes, the order in which loading reads them.
    Ar.SerializeInt64(Stored);
    Ar.Serialize(OnDisk ? FromDisk.GetData() : Payload.GetData(), Size);
    return;
  }
  // Clearing first means a rejected size below leaves an empty reference, not the old payload.
  Release();
  int64_t Stored = 0;
  Ar.SerializeInt64(Stored);
  const int64_t Remaining = Ar.RemainingBytes();
  // A negative Remaining means the size is unknown, so that test is skipped. The upper limit keeps
  // Size within the int32_t counts used for Payload.
  if (Ar.HasError() || Stored < 0 || Stored > 0x7FFFFFFF || (Remaining >= 0 && Stored > Remaining)) {
    Ar.SetError();
    return;
  }
  Size = Stored;
  FileReader* File = dynamic_cast<FileReader*>(&Ar);
  if (File && (Flags & BulkDataFlag::LoadOnDemand) && !File->GetPath().empty()) {
    OnDisk = true;
    Path = File->GetPath();
    Offset = File->Tell();
    // Skips the payload so the next value is read from behind it: Offset 120 and Size 50 continue
    // at 170.
    Ar.Seek(Offset + Size);
    return;
  }
  if (Remaining >= 0) {
    Payload.Empty(int32_t(Size));
    Payload.AddZeroed(int32_t(Size));
    Ar.Serialize(Payload.GetData(), Size);
  } else {
    // A stream that does not know its size cannot vouch for the stored one:
    // the payload grows as its bytes arrive, so a size the data does not
    // hold costs no more than the bytes there are.
    constexpr int64_t Block = 64 * 1024;
    for (int64_t Read = 0; Read < Size && !Ar.HasError(); Read += Block) {
      // A Size of 150000 arrives as blocks of 65536, 65536 and 18928.
      const int32_t Count = int32_t(std::min(Block, Size - Read));
      Payload.AddZeroed(Count);
      Ar.Serialize(Payload.GetData() + Read, Count);
    }
  }
  // A payload cut short leaves the reference empty, as a size that does
  // not fit does.
  if (Ar.HasError()) Release();
}

const uint8_t* BulkDataRef::LockReadOnly() const {
  // A payload on disk has no bytes in memory to point at, so no lock is counted.
  if (OnDisk) return nullptr;
  ++Locks;
  return Payload.GetData();
}

void BulkDataRef::Unlock() const {
  // An Unlock without a matching lock leaves the count at 0.
  if (Locks > 0) --Locks;
}

BulkDataReadRequest* BulkDataRef::ReadAsync(int32_t Priority, BulkDataReadCallback Callback, void* Context,
                                            int32_t UserValue) {
  // Refused before a request exists, so the caller gets null and no callback runs.
  if (TakeOne(Controls().RefuseStarts)) return nullptr;
  BulkDataReadRequest* Request = new BulkDataReadRequest();
  Request->Size = Size;
  if (OnDisk) {
    Request->Path = Path;
    Request->Offset = Offset;
  } else {
    Request->Inline = Payload;
  }
  Request->Priority = Priority;
  Request->Callback = Callback;
  Request->Context = Context;
  Request->UserValue = UserValue;
  Controls().AsyncStarted.fetch_add(1);
  // Every field must be set by now, as the thread may finish the request before Push returns.
  BulkDataReader::Get().Push(Request);
  return Request;
}

bool BulkDataRef::ReadBlocking(void* Destination) const {
  Controls().Blocking.fetch_add(1);
  DelayRead();
  if (TakeOne(Controls().FailReads)) return false;
  // An empty payload succeeds without touching Destination.
  return Size == 0 || CopyPayload(Path, Offset, Size, Payload, Destination);
}

void BulkDataRef::SetPayload(const void* Data, int64_t Bytes) {
  // Empties Payload before the copy, so Data must not point into it.
  Release();
  Size = Bytes;
  Payload.Empty(int32_t(Bytes));
  Payload.AddZeroed(int32_t(Bytes));
  if (Bytes > 0) std::memcpy(Payload.GetData(), Data, size_t(Bytes));
}

void BulkDataRef::Release() {
  Payload.Empty();
  // Must be cleared along with OnDisk, because CopyPayload picks the file whenever the path is not
  // empty.
  Path.clear();
  Offset = 0;
  Size = 0;
  OnDisk = false;
}

namespace BulkDataTesting {
void SetReadDelaySeconds(float Seconds) { Controls().DelaySeconds.store(Seconds); }
void FailNextReads(int32_t Count) { Controls().FailReads.store(Count); }
void RefuseNextReadStarts(int32_t Count) { Controls().RefuseStarts.store(Count); }
// Does not wait for the reader: requests still queued run under the cleared settings unless
// WaitUntilIdle is called first.
void Reset() {
  Controls().DelaySeconds.store(0.0f);
  Controls().FailReads.store(0);
  Controls().RefuseStarts.store(0);
  Controls().AsyncStarted.store(0);
  Controls().Blocking.store(0);
}
int32_t GetAsyncReadsStarted() { return Controls().AsyncStarted.load(); }
int32_t GetBlockingReads() { return Controls().Blocking.load(); }
void WaitUntilIdle() { BulkDataReader::Get().WaitUntilIdle(); }
}  // namespace BulkDataTesting
