#include "host/objects/script_delegate.h"

#include "host/objects/functions.h"

namespace ScriptMulticastDelegate {

int32_t Find(const ScriptDelegateList& List, ReflectedObject* Target, InternedName FunctionName) {
  return List.Find(ScriptDelegateEntry{WeakObjectReference(Target), FunctionName});
}

bool AddUnique(ScriptDelegateList& List, ReflectedObject* Target, InternedName FunctionName) {
  if (Find(List, Target, FunctionName) >= 0) return false;
  List.Add(ScriptDelegateEntry{WeakObjectReference(Target), FunctionName});
  return true;
}

bool Remove(ScriptDelegateList& List, ReflectedObject* Target, InternedName FunctionName) {
  const int32_t Index = Find(List, Target, FunctionName);
  if (Index < 0) return false;
  List.RemoveAt(Index);
  return true;
}

void Broadcast(ScriptDelegateList& List, void* Parameters) {
  if (List.IsEmpty()) return;
  // Room for four entries inline: the usual broadcast takes no heap block.
  InlineDynArray<ScriptDelegateEntry, 4> Snapshot;
  Snapshot.Reserve(List.GetCount());
  for (const ScriptDelegateEntry& Entry : List) Snapshot.Add(Entry);
  for (const ScriptDelegateEntry& Entry : Snapshot) {
    ReflectedObject* Target = Entry.FunctionName.IsNone() ? nullptr : Entry.Target.Get();
    if (Target) {
      // A live target without the function is neither called nor dropped.
      CallScriptEventByName(Target, Entry.FunctionName, Parameters);
      continue;
    }
    // Matched by index and serial, not by resolving: a dead reference
    // must still find its own entry (and not a different dead one).
    const int32_t Index = List.FindByPredicate([&Entry](const ScriptDelegateEntry& Held) {
      return Held.FunctionName == Entry.FunctionName && Held.Target.ObjectIndex == Entry.Target.ObjectIndex &&
             Held.Target.SerialNumber == Entry.Target.SerialNumber;
    });
    // The last entry fills the gap: removal does not keep the order.
    if (Index >= 0) List.RemoveAtSwap(Index);
  }
}

}  // namespace ScriptMulticastDelegate
