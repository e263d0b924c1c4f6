#pragma once
// The effects module's built-in VM functions: external calls a script may
// make that no function provider binds. The module registers them by name at
// start-up; tests may add their own.
#include "host/text/names.h"
#include "host/vm/vm.h"

// Registers (or replaces) the built-in function Name.
void RegisterBuiltInVmFunction(InternedName Name, VmBoundFunction Function);
void UnregisterBuiltInVmFunction(InternedName Name);

// Binds the built-in function Request names into Out (a clone of the
// registered one); false, with Out empty, when it names none.
bool BindBuiltInVmFunction(const VmFunctionBindingRequest& Request, VmBoundFunction& Out);
