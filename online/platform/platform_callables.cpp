/*
 * Gives the fixed answers of requests the platform does not carry out, and passes a user's status
 * on to its listeners. The two Make functions do not run a completion themselves: they return a
 * call that holds copies of its arguments and builds the result only when a main-thread queue runs
 * it. The unsupported operation answers at once, inside the caller's own call.
 */
#include "online/platform/platform_callables.h"

const char16_t* const DeferredFailureMessage = u"The platform cannot answer that";  // 31
const char16_t* const UnsupportedMessageA = u"Not supported by this platform.";    // 31
const char16_t* const UnsupportedMessageB = u"This operation is not supported here";  // 36

void NotifyUserStatus(const UserStatusCallables* Callables, const OnlineUniqueIdBase* User, bool A, bool B) {
  if (!Callables) return;
  Callables->StatusCallable.ExecuteIfBound(User, A);
  Callables->StatusDetailCallable.ExecuteIfBound(User, A, B);
}

MainThreadCall MakeDeferredFriendsAnswer(int32_t LocalUser, const OnlineUniqueIdRef& User, const String& Text,
                                         const FriendsAnswerCallable& Completion) {
  // Everything is captured by value, so the id object, the text and the completion last until the
  // call runs, whatever the caller has released by then.
  return MainThreadCall::CreateLambda([LocalUser, User, Text, Completion] {
    OnlineResult Result;
    OnlineResult::ConstructFromCode(Result, 14);
    Completion.ExecuteIfBound(LocalUser, User.Get(), Text, Result);
  });
}

void QueueFriendsDeferredRequest(OnlineServiceBase& Owner, int32_t LocalUser, const WeakRef<const OnlineUniqueIdBase>& User,
                                 const String& Text, const FriendsAnswerCallable& Completion) {
  Owner.QueueMainThreadCall(MakeDeferredFriendsAnswer(LocalUser, User.Pin(), Text, Completion));
}

MainThreadCall MakeDeferredFailureAnswer(uint64_t Word, const FailureAnswerCallable& Completion) {
  return MainThreadCall::CreateLambda([Word, Completion] {
    String Message(DeferredFailureMessage);
    OnlineResult Result;
    OnlineResult::ConstructFromText(Result, Message);
    Completion.ExecuteIfBound(Word, Result);
  });
}

bool UnsupportedOperationB(int32_t Value, uint64_t A,
                           const BoundFunction<void(int32_t, bool, uint64_t, const String&)>& Completion) {
  Completion.ExecuteIfBound(Value, false, A, String(UnsupportedMessageB));
  return false;
}
