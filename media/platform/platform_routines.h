#pragma once
// Small routines of the platform media back end: the descending key sort,
// float ranges, asynchronous jobs and the delivery step that hands a made
// object to an owner only while the owner lives.
#include <cstdint>
#include <utility>

#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "core/sorting.h"
#include "host/curves/frame_time.h"
#include "host/media/media.h"
#include "online/base/async_call.h"

// Sorts Objects so that larger keys come first (the one introsort; fewer
// than two objects are left as they are).
template <typename T, typename KeyOf>
void SortByKeyDescending(T** Objects, int32_t Count, KeyOf&& Key) {
  if (Count < 2) return;
  IntroSort(Objects, Count, [&](T* A, T* B) { return Key(A) > Key(B); });
}

// What a platform job reads: copied when the job starts (the shared
// reference raised, the text copied), with the caller's weak reference to
// the job's owner taken over (the caller's copy is cleared).
template <typename Owner, typename Subject>
struct PlatformAsyncRequest {
  SharedRef<Subject> Target;
  String Text;
  bool Flag = false;
  int64_t Values[6] = {};
  WeakRef<Owner> Requester;
};

// Runs Work(request) as the asynchronous call of Kind (0 and 1 the task
// graph, 2 a thread of its own when threads are supported, else inline, 3
// the host's thread pool); Completion runs once it has returned. The same
// launch the image-sequence player's RunAsyncTask is.
template <typename Owner, typename Subject, typename WorkFunction>
AsyncStateRef StartPlatformMediaJob(AsyncExecution Kind, PlatformAsyncRequest<Owner, Subject>& Request,
                                    WorkFunction Work, TaskFunction Completion = TaskFunction()) {
  auto Copy = MakeShared<PlatformAsyncRequest<Owner, Subject>>(Request);
  Request.Requester.Reset();  // the copy has taken it over
  return AsyncCall::Launch(Kind, TaskFunction([Copy, Work] { Work(*Copy); }), std::move(Completion));
}

// A deferred delivery: the captured reference and values become an object
// (Make) that goes to the owner (Deliver) only when the owner is pinned
// alive; nothing happens when it has gone.
template <typename Owner, typename Payload>
struct PlatformDeliveryTask {
  SharedRef<Payload> Captured;
  int64_t Time = 0;
  bool Flag = false;
  int64_t Duration = 0;
  WeakRef<Owner> Target;

  template <typename MakeFunction, typename DeliverFunction>
  bool Run(MakeFunction&& Make, DeliverFunction&& Deliver) {
    SharedRef<Owner> Pinned = Target.Pin();
    if (!Pinned) return false;
    auto Made = Make(Captured, Time, Flag);
    Deliver(*Pinned, std::move(Made), Time, Duration);
    return true;
  }
};
