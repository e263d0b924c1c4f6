#pragma once
// Bulk data: a block of bytes stored with an object but used apart from it
// (the frames of a recorded sequence, say), read into memory only when and
// where its user asks for it.
//
// A BulkDataRef holds its payload either inline (in memory: what a memory
// archive loads, and what authoring code sets) or as a location {file,
// offset, size}: what a FileReader loads when the reference carries
// BulkDataFlag::LoadOnDemand, skipping the bytes. Stored form: int64 size,
// then the payload bytes (a save always writes them inline). A negative
// size, or one larger than the bytes left, sets the archive's error flag and
// leaves the reference empty; from a stream that does not know its size the
// payload grows as its bytes arrive, so a size the data does not hold costs
// no more memory than the bytes there are.
//
// Reads: ReadBlocking copies the payload into the caller's memory on the
// calling thread. ReadAsync queues the read for the bulk-data reader thread
// (higher priorities first, then in order of asking) and returns a request
// at once; the callback runs on the reader thread when the read finished,
// successfully or not, after which the request's data is ready. The request
// belongs to the caller, who destroys it (Destroy) once done: also while
// the read is still in flight, in which case the reader thread lets it go
// when it finishes. A request never refers back to the reference, so the
// reference may go while its reads run.
//
// Tests: BulkDataTesting delays or fails reads, refuses to start them and
// counts them.
//
// Threads: a reference is used by one thread at a time; requests may be
// waited on and destroyed from any thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/containers/dyn_array.h"

class Archive;
class ReflectedObject;

namespace BulkDataFlag {
// Loading from a file keeps the payload on disk until it is read.
inline constexpr uint32_t LoadOnDemand = 0x400;
}  // namespace BulkDataFlag

// The standard priority of streaming reads.
inline constexpr int32_t BulkDataStreamingPriority = 2;

class BulkDataReadRequest;
// Context and UserValue as given to ReadAsync.
using BulkDataReadCallback = void (*)(void* Context, int32_t UserValue, BulkDataReadRequest* Request);

class BulkDataReadRequest {
 public:
  BulkDataReadRequest(const BulkDataReadRequest&) = delete;
  BulkDataReadRequest& operator=(const BulkDataReadRequest&) = delete;

  // True once the read finished and its callback returned.
  bool IsComplete() const;
  // Waits for the read; TimeLimitSeconds 0 waits without a limit. True when
  // it finished within the limit.
  bool WaitCompletion(float TimeLimitSeconds);
  // The bytes read, now the caller's (free them with FreeMemory), or null
  // when the read failed, has not finished or the data was taken already.
  // Ready when the callback runs.
  uint8_t* TakeData();
  int64_t GetSize() const { return Size; }
  // The caller lets go of the request.
  void Destroy();

 private:
  friend class BulkDataRef;
  friend struct BulkDataReader;
  BulkDataReadRequest() = default;
  ~BulkDataReadRequest();
  void Release();

  std::string Path;               // empty: an inline copy in Inline
  int64_t Offset = 0;
  int64_t Size = 0;
  DynArray<uint8_t> Inline;
  int32_t Priority = 0;
  uint64_t Order = 0;
  BulkDataReadCallback Callback = nullptr;
  void* Context = nullptr;
  int32_t UserValue = 0;
  uint8_t* Data = nullptr;
  std::atomic<int32_t> References{2};  // the caller and the reader thread
  mutable std::mutex Lock;
  std::condition_variable Done;
  bool Complete = false;
};

class BulkDataRef {
 public:
  BulkDataRef() = default;
  ~BulkDataRef() = default;
  BulkDataRef(BulkDataRef&&) noexcept = default;
  BulkDataRef& operator=(BulkDataRef&&) noexcept = default;
  BulkDataRef(const BulkDataRef&) = delete;
  BulkDataRef& operator=(const BulkDataRef&) = delete;

  void SetFlags(uint32_t Mask) { Flags |= Mask; }
  void ClearFlags(uint32_t Mask) { Flags &= ~Mask; }
  uint32_t GetFlags() const { return Flags; }

  // The stored form (see the header comment). Owner and Index name the
  // reference for diagnostics; Attached and ElementSize are recorded.
  void Serialize(Archive& Ar, const ReflectedObject* Owner, int32_t Index, uint8_t Attached, int32_t ElementSize);

  int64_t GetSize() const { return Size; }
  // True while the payload is held inline.
  bool IsInMemory() const { return !OnDisk; }
  bool IsOnDisk() const { return OnDisk; }
  // The inline payload (null when the data is on disk); Unlock ends the use.
  const uint8_t* LockReadOnly() const;
  void Unlock() const;
  // Starts an asynchronous read (see the header comment); null when it
  // cannot be started.
  BulkDataReadRequest* ReadAsync(int32_t Priority, BulkDataReadCallback Callback, void* Context, int32_t UserValue);
  // Copies the whole payload (GetSize bytes) to Destination; false when the
  // read failed.
  bool ReadBlocking(void* Destination) const;

  // An inline payload (authoring and tests).
  void SetPayload(const void* Data, int64_t Bytes);
  // Drops the payload or the location.
  void Release();

  const std::string& GetPath() const { return Path; }
  int64_t GetOffset() const { return Offset; }
  int32_t GetIndex() const { return Index; }

 private:
  uint32_t Flags = 0;
  int32_t Index = -1;
  uint8_t Attached = 0;
  int32_t ElementSize = 1;
  int64_t Size = 0;
  bool OnDisk = false;
  DynArray<uint8_t> Payload;
  std::string Path;
  int64_t Offset = 0;
  mutable int32_t Locks = 0;
};

namespace BulkDataTesting {
// Every read waits this long before it runs (0: none).
void SetReadDelaySeconds(float Seconds);
// The next Count reads (asynchronous or blocking) fail.
void FailNextReads(int32_t Count);
// The next Count ReadAsync calls cannot start a read (they return null).
void RefuseNextReadStarts(int32_t Count);
// Clears the controls above and the counts below.
void Reset();
int32_t GetAsyncReadsStarted();
int32_t GetBlockingReads();
// Returns once the reader thread has no queued or running read.
void WaitUntilIdle();
}  // namespace BulkDataTesting
