#pragma once
// What the compute-program generator hands a function provider when it asks
// for the provider's text: the instance's record in the program and one
// requested function.
#include "core/containers/string.h"
#include "host/text/names.h"

// One provider instance inside one compute program. Symbol is unique to the
// instance within the program; every GPU parameter name of the instance is
// a fixed prefix followed by it.
struct ProviderParameterInfo {
  String Symbol;
};

// One requested function: its VM name and the name its definition takes in
// the program (an empty InstanceName is inserted as empty text).
struct GeneratedFunction {
  InternedName DefinitionName;
  String InstanceName;
};
