#pragma once
// What the stand-in's files share: the one lock, the logs, scripted
// answers, the callback queues and the asynchronous calls. Only the
// stand-in's own sources include this.
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "online/sdk/online_sdk.h"

namespace OnlineSdkInternal {

// The lock that guards the whole stand-in (recursive: the controller and
// the interfaces call each other).
std::recursive_mutex& Mutex();
using Guard = std::lock_guard<std::recursive_mutex>;

void LogCall(int32_t Interface, int32_t Slot, const char* Format = "", ...);
void LogError(const char* Format, ...) __attribute__((format(printf, 1, 2)));
// An answer the controller scripted for (interface, slot).
bool ScriptedAnswer(int32_t Interface, int32_t Slot, int64_t& Out);
// Queues a callback the stand-in raises by itself.
void QueueOwn(SdkSide Side, int32_t CallbackId, const void* Record, int32_t Size);
template <typename Record>
void QueueOwn(SdkSide Side, int32_t CallbackId, const Record& Value) {
  QueueOwn(Side, CallbackId, &Value, int32_t(sizeof(Record)));
}

// Builds a call's result record from the stand-in's state when the call
// completes.
using CallAnswer = std::function<std::vector<uint8_t>()>;
// Starts an asynchronous call: its handle, or 0 when the controller fails
// it or the interface's side is down. The call completes in the side's next
// run-callbacks with Answer's record unless results are held; the
// controller's CompleteCall answers it instead.
uint64_t NewCall(int32_t Interface, int32_t Slot, int32_t CallbackId, CallAnswer Answer);
template <typename Record>
std::vector<uint8_t> RecordBytes(const Record& Value) {
  const uint8_t* Bytes = reinterpret_cast<const uint8_t*>(&Value);
  return std::vector<uint8_t>(Bytes, Bytes + sizeof(Record));
}

bool IsUp(SdkSide Side);
bool IsLoggedOn(SdkSide Side);
uint64_t OwnId();
uint32_t ApplicationId();

// The services' half (lobbies, server lists, files, statistics, social):
// their interface objects, their reset, and what the client's pump delivers
// for them (run after the lock is released, because listeners call the SDK
// again).
void* ServiceInterface(int32_t Interface);
void ResetServices();
void CollectServiceAnswers(SdkSide Side, std::vector<std::function<void()>>& Deliveries);

}  // namespace OnlineSdkInternal
