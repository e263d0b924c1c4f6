#include "effects/runtime/variable_triple.h"

#include "core/containers/string.h"
#include "effects/runtime/vm_type_registry.h"

VariableTriple& VariableTriple::BuildForAttribute(VariableTriple& Out, const VmVariable& Attribute) {
  // The builder returns at once after its one complete call; testing the
  // map here instead would read it while a first caller fills it.
  BuildStaticAttributeVariableMaps();
  Out.Bound = Attribute;
  Out.DataSet = Attribute;
  if (const VmVariable* Counterpart = AttributeCounterpartMap.Find(VariableMapKey{Attribute})) {
    Out.DataSet = *Counterpart;
  }
  if (const VmVariable* Default = AttributeDefaultValueMap.Find(VariableMapKey{Attribute})) {
    Out.Default = *Default;
  } else {
    Out.Default = VmVariable(InternedName(), ObjectTypePair);
  }
  return Out;
}
