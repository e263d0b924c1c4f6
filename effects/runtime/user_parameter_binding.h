#pragma once
// The cached lookup of an object parameter of an effect instance: which
// slot of the instance's parameter store a provider setting names, so a
// provider can reach the object the effect was given (an export handler, a
// mesh to sample).
#include <cstdint>

#include "effects/runtime/vm_variable.h"

class ReflectedObject;
class VariableStore;

struct UserParameterBinding {
  int32_t Index = -1;
  VariableStore* Store = nullptr;
  VmVariable Binding;

  // A binding names a parameter when it has a name and a type.
  static bool IsValid(const VmVariable& Binding) { return !Binding.Name.IsNone() && Binding.Type != nullptr; }
  // Records Store and a copy of Binding, looks the parameter up and answers
  // its object: null for an invalid binding, a store without the parameter
  // or a slot outside the store's object list.
  static ReflectedObject* Resolve(UserParameterBinding& Lookup, VariableStore* Store, const VmVariable& Binding);
};
