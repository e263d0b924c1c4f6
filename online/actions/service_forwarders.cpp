/*
 * Hands single calls on to the player interface of an online service and turns finished data
 * requests into script events. The sending functions look up the service, then its player
 * interface, and stop at the first one missing. The completion steps do not stop there: a missing
 * interface or data object skips only its own part, and the callable or event still gets its turn.
 */
#include "online/actions/service_forwarders.h"

#include "host/io/archive.h"
#include "online/actions/online_action_support.h"

DEFINE_REFLECTED_STRUCT_NAMED(OnlineDataPayload, u"OnlineDataPayload", static_assert(sizeof(ThisType) > 0);)

namespace {

constexpr const char16_t* SendPlayerValueName = u"SendPlayerValue";
constexpr const char16_t* ForwarderNoServiceWarning = u"%s: the context has no online service";

}  // namespace

void SendPlayerValue(const ReflectedObject* Context, const PlayerObject* Player, int32_t Value) {
  (void)Context;
  UniqueIdHolder Holder;
  Holder.OperationName = SendPlayerValueName;
  ResolvePlayerUniqueId(Holder, Player);
  // Set after the id step, so the default service replaces whatever that step left in Holder.
  Holder.Service = GetOnlineService(InternedName());
  if (!Holder.Service) {
    LogOnlineWarning(ForwarderNoServiceWarning, SendPlayerValueName);
    return;
  }
  if (!Holder.PlayerId) return;
  if (const SharedRef<OnlinePlayerInterface> Players = GetPlayerInterface(*Holder.Service))
    Players->SendPlayerValue(*Holder.PlayerId, Value);
}

void SendRecord(uint64_t Value, const OnlinePlayerRecord& Record, bool Flag) {
  if (!FindOnlineServicesModule()) return;
  OnlineServiceBase* Service = GetOnlineService(InternedName());
  if (!Service) return;
  const SharedRef<OnlinePlayerInterface> Players = GetPlayerInterface(*Service);
  if (!Players) return;
  // Only the four bytes and four values are carried over; the other members of the record reach
  // the interface with their defaults.
  OnlinePlayerRecord Copy;
  for (int32_t Index = 0; Index < 4; ++Index) {
    Copy.Bytes[Index] = Record.Bytes[Index];
    Copy.Values[Index] = Record.Values[Index];
  }
  Players->SendPlayerRecord(Value, Copy, Flag);
}

void ForwardResultCompletion(const UniqueIdHolder& Stored, int32_t A, bool B, uint64_t Ignored, uint64_t C,
                             BoundFunction<void(int32_t, bool, uint64_t)>& Done) {
  (void)Ignored;
  OnlineServiceBase* Service = Stored.Service ? Stored.Service : GetOnlineService(InternedName());
  if (Service && Stored.PlayerId) {
    if (const SharedRef<OnlinePlayerInterface> Players = GetPlayerInterface(*Service))
      Players->SendPlayerValue(*Stored.PlayerId, A);
  }
  // Done is emptied before the call, so the callable may bind it anew without that binding being
  // wiped afterwards.
  const BoundFunction<void(int32_t, bool, uint64_t)> Taken = std::move(Done);
  Done.Unbind();
  Taken.ExecuteIfBound(A, B, C);
}

void DataCompletion(OnlineCompletionTarget& Target, OnlineDataResult Result) {
  OnlineDataPayload Payload;
  Payload.Succeeded = Result.Succeeded ? 1 : 0;
  if (!Result.Succeeded) {
    Payload.Error = Result.Error;
  } else if (Target.DataObject) {
    MemoryReader Reader(Result.Bytes.GetData(), int64_t(Result.Bytes.GetCount()));
    Target.DataObject->Serialize(Reader);
  }
  // The reader is finished with the bytes here, and the data object is loaded before listeners
  // hear of the success.
  Result.Bytes.Empty();
  ScriptMulticastDelegate::Broadcast(Target.CompletionEvent, &Payload);
}

void EmptyCompletion(OnlineCompletionTarget& Target) {
  ScriptMulticastDelegate::Broadcast(Target.SecondCompletionEvent, nullptr);
}
