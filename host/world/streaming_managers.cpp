/*
 * Fans each streaming call out to the registered managers in list order. The collection holds
 * plain pointers and never deletes them, so a manager must be removed before it is destroyed.
 */
#include "host/world/streaming_managers.h"

void StreamingManagerCollection::Add(StreamingManager* Manager) {
  if (Manager) Managers.AddUniquePointer(Manager);
}

void StreamingManagerCollection::Remove(StreamingManager* Manager) { Managers.RemoveAll(Manager); }

void StreamingManagerCollection::TickStreaming(float DeltaSeconds) {
  for (StreamingManager* Manager : Managers) Manager->TickStreaming(DeltaSeconds);
}

void StreamingManagerCollection::NotifyComponentChanged(Component* Changed) {
  ++Notifications;
  for (StreamingManager* Manager : Managers) Manager->NotifyComponentChanged(Changed);
}

bool StreamingManagerCollection::BlockUntilLoaded(float TimeoutSeconds) {
  bool TimedOut = false;
  // The call stands left of the || so that later managers still wait after one has timed out. Each
  // gets the full timeout: three managers given 2 seconds may take 6.
  for (StreamingManager* Manager : Managers) TimedOut = Manager->BlockUntilLoaded(TimeoutSeconds) || TimedOut;
  return TimedOut;
}

StreamingManagerCollection& GetStreamingManagerCollection() {
  static StreamingManagerCollection Collection;
  return Collection;
}

void StreamingManagerCollection::RunBeforeCapture(int32_t Mode) {
  for (StreamingManager* Manager : Managers) Manager->RunBeforeCapture(Mode);
}
