#pragma once
// Forwarders of the online actions module that pass one call on to an
// interface of an online service, and completion steps that pass a result
// on to the caller's bound function or to an object's script events.
// Nothing happens when a link of the chain is missing; a completion step
// always runs its bound function (and lets it go).
//
// Main thread only.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/objects/field_declarations.h"
#include "host/objects/script_delegate.h"
#include "online/actions/online_queries.h"

// The record ResolvePlayerUniqueId fills: the player's id, the caller's
// online service and its operation's name (for the warnings).
using UniqueIdHolder = OnlinePlayerContext;

// The player's id (ResolvePlayerUniqueId, with its warnings; Context names
// the operation and gives the service) goes to the player interface of the
// service with Value. Nothing without the id, the service or the interface
// (a warning names a missing service).
void SendPlayerValue(const ReflectedObject* Context, const PlayerObject* Player, int32_t Value);
// A copy of Record (its cleared byte 0, its lists left empty) goes with
// Value and Flag to the player interface of the online module's default
// service. Nothing without the module, the service or the interface.
void SendRecord(uint64_t Value, const OnlinePlayerRecord& Record, bool Flag);

// A result completion of an action that asked for its player: the service's
// player interface is told A for the stored player, then Done runs with
// (A, B, C) and is let go. The fourth argument is not read.
void ForwardResultCompletion(const UniqueIdHolder& Stored, int32_t A, bool B, uint64_t Ignored, uint64_t C,
                             BoundFunction<void(int32_t, bool, uint64_t)>& Done);

// An object whose request ends in one of two script events, and the object
// a successful read is loaded into.
struct OnlineCompletionTarget {
  ScriptDelegateList CompletionEvent;
  ScriptDelegateList SecondCompletionEvent;
  ReflectedObject* DataObject = nullptr;
};
// What a data request answers.
struct OnlineDataResult {
  bool Succeeded = false;
  String Error;
  DynArray<uint8_t> Bytes;
};
// The payload of the completion event: the success and the error text.
struct OnlineDataPayload {
  REFLECTED_STRUCT_BODY(OnlineDataPayload)
  uint8_t Succeeded = 0;
  String Error;
};
// A failed result broadcasts the completion event with its error; a
// successful one is read into the data object (its own serialisation, from
// a memory reader over the bytes) and then broadcast. The bytes are freed.
void DataCompletion(OnlineCompletionTarget& Target, OnlineDataResult Result);
// Broadcasts the second completion event with no payload.
void EmptyCompletion(OnlineCompletionTarget& Target);

// When Interface is there and Delegate is bound, Give(Interface, Delegate)
// hands the delegate over (the interface that Source gave). True when it
// was handed over.
template <typename InterfaceRef, typename Delegate, typename GiveDelegate>
bool ForwardWithDelegate(const InterfaceRef& Interface, const Delegate& Held, GiveDelegate&& Give) {
  if (!Interface || !Held) return false;
  Give(*Interface, Held);
  return true;
}
