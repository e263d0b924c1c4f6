#pragma once
// The entry list of a script multicast delegate: the functions (by name, on
// weakly referenced targets) that hear a broadcast, in the order they were
// added. Components keep such a list for each event they announce.
//
// Game thread only: entries are added, removed and broadcast where script
// runs.
#include "core/containers/dyn_array.h"
#include "host/text/names.h"
#include "host/objects/objects.h"

struct ScriptDelegateEntry {
  WeakObjectReference Target;
  InternedName FunctionName;

  friend bool operator==(const ScriptDelegateEntry& A, const ScriptDelegateEntry& B) {
    return A.Target == B.Target && A.FunctionName == B.FunctionName;
  }
};
using ScriptDelegateList = DynArray<ScriptDelegateEntry>;

namespace ScriptMulticastDelegate {

// Appends {Target, FunctionName} unless the list already holds it (the
// same target, or a gone one for a gone target, under the same name); false
// when it was there. Then drops every entry without a name or whose target
// is gone, keeping the order of the rest.
bool AddUnique(ScriptDelegateList& List, ReflectedObject* Target, InternedName FunctionName);
// Removes the entry {Target, FunctionName}, keeping the order of the rest;
// false when there was none.
bool Remove(ScriptDelegateList& List, ReflectedObject* Target, InternedName FunctionName);
// The index of the entry {Target, FunctionName}, or -1.
int32_t Find(const ScriptDelegateList& List, ReflectedObject* Target, InternedName FunctionName);

// Calls, in list order, each live target's function of the entry's name
// with Parameters (a block of the function's parameter struct, or null).
// Runs over a copy, so entries that a called function adds or removes do
// not change this broadcast (the copy holds up to four entries without a
// heap block). Entries with the empty name or a dead target are removed from
// List itself, the last entry moving into the gap (A, B, C, D with B dead
// leaves A, D, C); a live target without the function is skipped and kept.
void Broadcast(ScriptDelegateList& List, void* Parameters);

}  // namespace ScriptMulticastDelegate
