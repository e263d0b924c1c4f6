#pragma once
// The host's collection of streaming managers: every module that streams
// data around what the scene shows (textures, recorded geometry, sounds)
// adds its manager here once; the frame loop ticks them all, and scene
// code tells them when a component's streamed data changed.
//
// Threads: the main thread.
#include <cstdint>

#include "core/containers/dyn_array.h"

class Component;

class StreamingManager {
 public:
  virtual ~StreamingManager() = default;
  // Once per frame.
  virtual void TickStreaming(float DeltaSeconds) { (void)DeltaSeconds; }
  // A component's streamed data (what it plays or shows) changed.
  virtual void NotifyComponentChanged(Component* Changed) { (void)Changed; }
  // Waits up to TimeoutSeconds (0: no limit) for outstanding reads; true
  // when the time ran out first.
  virtual bool BlockUntilLoaded(float TimeoutSeconds) {
    (void)TimeoutSeconds;
    return false;
  }
  // A capture of the screen is about to be taken: bring what the scene shows
  // up to date. Mode 0 is the only one callers use today.
  virtual void RunBeforeCapture(int32_t Mode) { (void)Mode; }
};

class StreamingManagerCollection {
 public:
  // Adds Manager once (a second add changes nothing); null does nothing.
  void Add(StreamingManager* Manager);
  void Remove(StreamingManager* Manager);
  void TickStreaming(float DeltaSeconds);
  void NotifyComponentChanged(Component* Changed);
  // True when any manager ran out of time.
  bool BlockUntilLoaded(float TimeoutSeconds);
  // Tells every manager, in order, that a capture is about to be taken.
  void RunBeforeCapture(int32_t Mode);
  const DynArray<StreamingManager*>& GetManagers() const { return Managers; }
  // Component notifications forwarded so far (tests).
  int32_t GetNotificationCount() const { return Notifications; }

 private:
  DynArray<StreamingManager*> Managers;
  int32_t Notifications = 0;
};

// The process's collection, made on first use.
StreamingManagerCollection& GetStreamingManagerCollection();
