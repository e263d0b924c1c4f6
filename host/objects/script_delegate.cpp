#include "host/objects/script_delegate.h"

#include "host/objects/functions.h"

namespace ScriptMulticastDelegate {

int32_t Find(const ScriptDelegateList& List, ReflectedObject* Target, InternedName FunctionName) {
  return List.Find(ScriptDelegateEntry{WeakObjectReference(Target), FunctionName});
}

bool AddUnique(ScriptDelegateList& List, ReflectedObject* Target, InternedName FunctionName) {
  const ScriptDelegateEntry Entry{WeakObjectReference(Target), FunctionName};
  if (!FunctionName.IsNone()) {
    // Resolves the function as a broadcast would; a target that lacks it
    // is still added (the broadcast skips it and keeps it).
    if (ReflectedObject* Resolved = Entry.Target.Get()) (void)Resolved->FindFunctionIfPresent(FunctionName);
  }
  // Two targets are one when they are the same object, or both are gone.
  const auto SameTarget = [](const WeakObjectReference& A, const WeakObjectReference& B) {
    return (A.ObjectIndex == B.ObjectIndex && A.SerialNumber == B.SerialNumber) || (!A.IsValid() && !B.IsValid());
  };
  bool Added = true;
  for (const ScriptDelegateEntry& Present : List) {
    if (Present.FunctionName == FunctionName && SameTarget(Present.Target, Entry.Target)) {
      Added = false;
      break;
    }
  }
  if (Added) List.Add(Entry);
  // Entries without a name or whose target is gone are dropped here, the
  // rest keeping their order.
  int32_t Kept = 0;
  for (int32_t I = 0; I < List.GetCount(); ++I) {
    const ScriptDelegateEntry& Item = List[I];
    if (Item.FunctionName.IsNone() || !Item.Target.IsValidWithFlag(true)) continue;
    if (Kept != I) List[Kept] = List[I];
    ++Kept;
  }
  if (Kept != List.GetCount()) List.RemoveAt(Kept, List.GetCount() - Kept);
  List.ShrinkElem();
  return Added;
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
