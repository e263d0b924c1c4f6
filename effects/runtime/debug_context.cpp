/*
 * Keeps a stack of context texts for each thread and mirrors it on the diagnostics stack. A Begin
 * call that finds the switch on gets the calling thread's record, pushes the text there under the
 * shared lock, then pushes it to diagnostics. End steps both back, or clears both when the switch
 * went off in between. The Opened flag, held by the caller, carries from Begin to End whether the
 * scope pushed.
 */
#include "effects/runtime/debug_context.h"

#include <cstdio>
#include <mutex>

#include "core/diagnostics.h"
#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_instance.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/threads.h"
#include "platform/thread.h"

int32_t EffectDebugContextsEnabled = 0;
CriticalSection ThreadRecordLock(4000);
// Never destroyed: records of ended threads stay reachable through it.
DynArray<ThreadNameRecord*>& ThreadRecords = *new DynArray<ThreadNameRecord*>();
// Set by the module's start-up declarations (a text of 8 code units).
String DefaultContextText;

namespace {

struct RecordLockGuard {
  RecordLockGuard() { ThreadRecordLock.Lock(); }
  ~RecordLockGuard() { ThreadRecordLock.Unlock(); }
  RecordLockGuard(const RecordLockGuard&) = delete;
  RecordLockGuard& operator=(const RecordLockGuard&) = delete;
};

void PushScopeText(const String& Text) {
  // Fetched before the guard is taken, because making the record on first use takes
  // ThreadRecordLock itself in Construct.
  ThreadNameRecord& Record = ThreadNameRecord::ForCurrentThread();
  {
    RecordLockGuard Guard;
    Record.PushContext(Text);
  }
  PushDebugContext(Text.GetText());
}

}  // namespace

ThreadNameRecord* ThreadNameRecord::Create() {
  auto* Record = new ThreadNameRecord();
  Construct(*Record);
  return Record;
}

ThreadNameRecord& ThreadNameRecord::ForCurrentThread() {
  return GetLazyThreadObject<ThreadNameRecord, &ThreadNameRecord::Create>();
}

void ThreadNameRecord::Construct(ThreadNameRecord& Record) {
  Record.ThreadId = GetCurrentThreadId();
  String Display;
  // The id is read only after the flag is seen set; the acquire load orders the two. Until then
  // even the main thread falls through to the other names.
  if (MainThreadIdIsSet.load(std::memory_order_acquire) &&
      Record.ThreadId == MainThreadId.load(std::memory_order_relaxed)) {
    Display = MainThreadDisplayName;
  } else if (IsRenderThreadCurrent()) {
    Display = RenderThreadDisplayName;
  } else {
    Display = FindThreadNameById(Record.ThreadId);
  }
  // "<name> [<id>]", with spaces of the name turned to underscores so that
  // the text reads as one word in a log line.
  char Id[24];
  // The longest result, " [4294967295]", takes 13 characters and a terminator, so 24 bytes are
  // enough.
  std::snprintf(Id, sizeof(Id), " [%u]", Record.ThreadId);
  for (int32_t i = 0; i < Display.GetLength(); ++i) {
    if (Display[i] == u' ') Display[i] = u'_';
  }
  // The thread's name is the current text only until the first push. When the stack later runs
  // empty, End shows BaseContext, not the name.
  Record.CurrentContext = Display;
  for (const char* Unit = Id; *Unit; ++Unit) Record.CurrentContext += char16_t(*Unit);
  Record.BaseContext = IdleContextText;
  // The record enters the list last, so a thread walking ThreadRecords finds its texts already
  // filled in.
  RecordLockGuard Guard;
  ThreadRecords.AddUnique(&Record);
}

void ThreadNameRecord::PushContext(const String& Text) {
  ContextStack.Add(Text);
  CurrentContext = Text;
}

void ThreadNameRecord::ClearAll() {
  RecordLockGuard Guard;
  ContextStack.Empty();
  CurrentContext = String();
}

void DebugContextScope::BeginForInstance(bool& Opened, EffectInstance* Instance) {
  Opened = EffectDebugContextsEnabled != 0;
  if (!Opened) return;
  PushScopeText(Instance ? Instance->GetDebugName() : DefaultContextText);
}

void DebugContextScope::BeginForBatch(bool& Opened, EffectBatch* Batch) {
  Opened = EffectDebugContextsEnabled != 0;
  if (!Opened) return;
  PushScopeText(Batch ? Batch->GetDebugName() : DefaultContextText);
}

void DebugContextScope::End(bool& Opened) {
  if (EffectDebugContextsEnabled != 0) {
    ThreadNameRecord& Record = ThreadNameRecord::ForCurrentThread();
    {
      RecordLockGuard Guard;
      if (!Record.ContextStack.IsEmpty()) Record.ContextStack.RemoveAt(Record.ContextStack.GetCount() - 1);
      // With "A" and "B" on the stack, one End shows "A" and the next shows "Idle".
      Record.CurrentContext = Record.ContextStack.IsEmpty() ? Record.BaseContext : Record.ContextStack.Last();
    }
    if (Opened) PopDebugContext();
  } else if (Opened) {
    // The switch went off while the scope was open.
    ThreadNameRecord::ForCurrentThread().ClearAll();
    ClearDebugContexts();
  }
  Opened = false;
}

void DebugContextScope::ChangeCallback(int32_t NewValue) {
  if (NewValue != 0) return;
  // The list is copied under the lock and walked after its release, since ClearAll takes the lock
  // for each record. Diagnostics stacks are not touched here; a scope still open clears that one
  // in its End.
  DynArray<ThreadNameRecord*> Records;
  {
    RecordLockGuard Guard;
    Records = ThreadRecords;
  }
  for (ThreadNameRecord* Record : Records) Record->ClearAll();
}
