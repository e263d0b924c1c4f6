#pragma once
// Debug context scopes: every thread keeps a stack of texts naming the
// effect instance or batch it works on, and a current text that diagnostics
// may read from any thread.
//
// Each thread's texts live in its ThreadNameRecord, made on the first scope
// it opens while the switch is on and kept for the life of the process; the
// record list and every change of a record's texts are guarded by the one
// ThreadRecordLock, because the switch's change callback and diagnostics
// reach all records. The scopes also push onto the thread's own stack of
// core/diagnostics.h, which the host's crash and log output show.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "platform/critical_section.h"

class EffectBatch;
class EffectInstance;

// The module switch (a setting bound at start-up): 0 opens no scope.
extern int32_t EffectDebugContextsEnabled;

class ThreadNameRecord {
 public:
  virtual ~ThreadNameRecord() = default;

  // The factory of the per-thread slot: a constructed record.
  static ThreadNameRecord* Create();
  // Names the calling thread and enters the record in ThreadRecords.
  static void Construct(ThreadNameRecord& Record);
  // The calling thread's record, made on first use.
  static ThreadNameRecord& ForCurrentThread();

  // Both under ThreadRecordLock (taken by the callers).
  void PushContext(const String& Text);
  // Empties the stack (storage freed) and the current text; takes the lock.
  void ClearAll();

  uint32_t ThreadId = 0;
  String CurrentContext;
  String BaseContext;
  DynArray<String> ContextStack;
};

extern CriticalSection ThreadRecordLock;
// Every record ever made, each once.
extern DynArray<ThreadNameRecord*>& ThreadRecords;
// Pushed for a scope opened without an instance or batch.
extern String DefaultContextText;
// The texts of record construction.
inline constexpr const char16_t* MainThreadDisplayName = u"MainThread";      // 10 units
inline constexpr const char16_t* RenderThreadDisplayName = u"RenderThread";  // 12 units
inline constexpr const char16_t* IdleContextText = u"Idle";                 // 4 units

struct DebugContextScope {
  // Open sets Opened when the scope pushed a text (the switch was on).
  static void BeginForInstance(bool& Opened, EffectInstance* Instance);
  static void BeginForBatch(bool& Opened, EffectBatch* Batch);
  static void BeginForInstance(bool& Opened, EffectInstance& Instance) { BeginForInstance(Opened, &Instance); }
  static void BeginForBatch(bool& Opened, EffectBatch& Batch) { BeginForBatch(Opened, &Batch); }
  // Pops the scope's text; when the switch went off while it was open,
  // clears the thread's record instead.
  static void End(bool& Opened);
  // The switch's change callback: turning it off clears every record.
  static void ChangeCallback(int32_t NewValue);
};
