#pragma once
// Completions that run on a later main-thread tick of a service: the
// object they report on is held from the moment they are queued, when it
// is still alive then (else they report an empty reference).
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "online/base/online_service_base.h"

template <typename Object>
using DeferredObjectRef = SharedRef<Object, RefMode::Plain>;

template <typename Object>
void QueueDeferredCompletion(OnlineServiceBase& Service, const WeakRef<Object, RefMode::Plain>& Weak,
                             const BoundFunction<void(const DeferredObjectRef<Object>&)>& Delegate) {
  const DeferredObjectRef<Object> Held = Weak.Pin();
  Service.SetCompletionDelegateAtomically(
      MainThreadCall::CreateLambda([Held, Delegate]() { Delegate.ExecuteIfBound(Held); }));
}

// The same with a value and a text the completion reports along.
template <typename Object>
void QueueDeferredCompletionWithResult(
    OnlineServiceBase& Service, int32_t Value, const WeakRef<Object, RefMode::Plain>& Weak, const String& Text,
    const BoundFunction<void(int32_t, const DeferredObjectRef<Object>&, const String&)>& Delegate) {
  const DeferredObjectRef<Object> Held = Weak.Pin();
  Service.SetCompletionDelegateAtomically(MainThreadCall::CreateLambda(
      [Value, Held, Text, Delegate]() { Delegate.ExecuteIfBound(Value, Held, Text); }));
}
