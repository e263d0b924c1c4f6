#pragma once
// The entry list of a script multicast delegate: the functions (by name, on
// weakly referenced targets) that hear a broadcast, in the order they were
// added. Components keep such a list for each event they announce.
#include "core/containers/dyn_array.h"
#include "host/names.h"
#include "host/objects.h"

struct ScriptDelegateEntry {
  WeakObjectReference Target;
  InternedName FunctionName;
};
using ScriptDelegateList = DynArray<ScriptDelegateEntry>;
