/*
 * Finds the object that a store holds for a provider setting and leaves the store, binding and
 * slot in Lookup; an invalid binding returns before Lookup is touched.
 */
#include "effects/runtime/user_parameter_binding.h"

#include "effects/runtime/variable_store.h"

ReflectedObject* UserParameterBinding::Resolve(UserParameterBinding& Lookup, VariableStore* Store,
                                               const VmVariable& Binding) {
  if (!IsValid(Binding)) return nullptr;
  Lookup.Store = Store;
  Lookup.Binding.Assign(Binding);
  const int32_t* Slot = Store ? Store->FindVariable(Binding) : nullptr;
  Lookup.Index = Slot ? *Slot : -1;
  if (!Store || Lookup.Index < 0 || Lookup.Index >= Store->ObjectRefs.GetCount()) return nullptr;
  return Store->ObjectRefs[Lookup.Index];
}
