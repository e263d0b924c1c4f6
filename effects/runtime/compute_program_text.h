#pragma once
// What the compute-program generator hands a function provider when it asks
// for the provider's text: the instance's record in the program and one
// requested function; and the one rule by which every provider composes the
// names of its GPU parameters.
#include "core/containers/string.h"
#include "host/text/names.h"

// One provider instance inside one compute program. Symbol is unique to the
// instance within the program; every GPU parameter name of the instance is
// a fixed prefix followed by it.
struct ProviderParameterInfo {
  String Symbol;
  // The provider functions the program calls through this instance (a
  // provider that sizes a declaration by its call sites reads it).
  int32_t FunctionCount = 0;
};

// One requested function: its VM name and the name its definition takes in
// the program (an empty InstanceName is inserted as empty text).
struct GeneratedFunction {
  InternedName DefinitionName;
  String InstanceName;
};

// A composed GPU parameter name: Out = Prefix followed by Symbol; an empty
// prefix gives a copy of Symbol. Returns Out. (The writable view of a
// read-and-write parameter adds WritableViewPrefix in front of the result:
// BindShaderParameterByComposedName of host/render/render_programs.h.)
inline String& MakeProviderParameterName(String& Out, const String& Prefix, const String& Symbol) {
  if (Prefix.GetCharArray().GetCount() <= 1) {
    Out = Symbol;
    return Out;
  }
  Out = Prefix;
  Out.Append(Symbol);
  return Out;
}
