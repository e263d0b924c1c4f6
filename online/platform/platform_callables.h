#pragma once
// The completion callables of the platform's requests: the user-status
// notification and the answers queued for the next main-thread tick.
//
// A guarded call of a bound function is BoundFunction::ExecuteIfBound: it
// runs only a bound callable that can run (a method bound weakly to an
// object that is gone cannot) and answers whether it ran; every argument
// list the services use is one instance of it.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "online/base/online_result.h"
#include "online/base/online_service_base.h"

// The two callables of a user-status object: the status (user, flag) and,
// when bound, the detail (user, flag, detail flag).
struct UserStatusCallables {
  BoundFunction<void(const OnlineUniqueIdBase*, bool)> StatusCallable;
  BoundFunction<void(const OnlineUniqueIdBase*, bool, bool)> StatusDetailCallable;
};

// Nothing without Callables; else the status callable with (User, A), then
// the detail callable with (User, A, B) when it is bound.
void NotifyUserStatus(const UserStatusCallables* Callables, const OnlineUniqueIdBase* User, bool A, bool B);

// The friends service's deferred answer: (local user, the id or null, the
// text, the result), always reporting code 14.
using FriendsAnswerCallable = BoundFunction<void(int32_t, const OnlineUniqueIdBase*, const String&, const OnlineResult&)>;
// Queues it on Owner's main-thread calls. User is pinned now: an id that is
// already gone is passed as null.
void QueueFriendsDeferredRequest(OnlineServiceBase& Owner, int32_t LocalUser, const WeakRef<const OnlineUniqueIdBase>& User,
                                 const String& Text, const FriendsAnswerCallable& Completion);
// The call itself, for queueing elsewhere.
MainThreadCall MakeDeferredFriendsAnswer(int32_t LocalUser, const OnlineUniqueIdRef& User, const String& Text,
                                         const FriendsAnswerCallable& Completion);

// A request that cannot be made here, answered on the next tick: (the
// passed word, a code-17 result carrying DeferredFailureMessage).
using FailureAnswerCallable = BoundFunction<void(uint64_t, const OnlineResult&)>;
MainThreadCall MakeDeferredFailureAnswer(uint64_t Word, const FailureAnswerCallable& Completion);
extern const char16_t* const DeferredFailureMessage;  // 31 characters

// The answers of operations the platform does not support: each reports
// its fixed message and answers false. The first through a per-user
// trigger (local user, false, A, B, message), the second through a
// completion (value, false, A, message) when that can run.
extern const char16_t* const UnsupportedMessageA;  // 31 characters
extern const char16_t* const UnsupportedMessageB;  // 36 characters
template <typename TriggerEvent>
bool UnsupportedOperationA(TriggerEvent& Trigger, int32_t LocalUser, uint64_t A, uint64_t B) {
  Trigger.TriggerEvent(LocalUser, false, A, B, String(UnsupportedMessageA));
  return false;
}
bool UnsupportedOperationB(int32_t Value, uint64_t A,
                           const BoundFunction<void(int32_t, bool, uint64_t, const String&)>& Completion);
