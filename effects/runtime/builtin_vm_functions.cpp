/*
 * Keeps one process-wide table from a name's 64-bit word to a bound function. Registration,
 * removal and lookup share one lock, and a lookup copies the entry out while holding it, so a
 * concurrent replacement cannot disturb the copy.
 */
#include "effects/runtime/builtin_vm_functions.h"

#include <mutex>

#include "core/containers/hash_map.h"
#include "platform/critical_section.h"

namespace {
CriticalSection BuiltInFunctionsLock;
HashMap<uint64_t, VmBoundFunction>& BuiltInFunctions() {
  static HashMap<uint64_t, VmBoundFunction> Table;
  return Table;
}
}  // namespace

void RegisterBuiltInVmFunction(InternedName Name, VmBoundFunction Function) {
  std::lock_guard<CriticalSection> Guard(BuiltInFunctionsLock);
  BuiltInFunctions().FindOrAdd(Name.ToWord()) = std::move(Function);
}

void UnregisterBuiltInVmFunction(InternedName Name) {
  std::lock_guard<CriticalSection> Guard(BuiltInFunctionsLock);
  BuiltInFunctions().Remove(Name.ToWord());
}

bool BindBuiltInVmFunction(const VmFunctionBindingRequest& Request, VmBoundFunction& Out) {
  std::lock_guard<CriticalSection> Guard(BuiltInFunctionsLock);
  const VmBoundFunction* Found = BuiltInFunctions().Find(Request.Name.ToWord());
  // An entry registered with an unbound function counts as missing.
  if (!Found || !Found->IsBound()) {
    Out.Unbind();
    return false;
  }
  Out = *Found;
  return true;
}
