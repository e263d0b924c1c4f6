#pragma once
// Attribute bindings: three variables, the one bound (the attribute a user
// chose), the one looked up in a particle data set, and the default that
// stands in when the data set lacks it; and the static tables of the
// well-known attributes that derive the other two from the first.
#include "effects/runtime/attribute_tables.h"
#include "effects/runtime/vm_variable.h"

struct VariableTriple {
  VmVariable Bound;
  VmVariable DataSet;
  VmVariable Default;

  // Assigns all three (name, type pair, caches and value bytes each).
  static void Assign(VariableTriple& Destination, const VariableTriple& Source) {
    Destination.Bound = Source.Bound;
    Destination.DataSet = Source.DataSet;
    Destination.Default = Source.Default;
  }
  // The triple of an attribute: the attribute, its counterpart in the
  // static tables (else the attribute again) and its default-valued
  // variable (else an unnamed variable of the generic object type). Builds
  // the static tables first until they are complete.
  static VariableTriple& BuildForAttribute(VariableTriple& Out, const VmVariable& Attribute);
};
