#pragma once
// Reflected types of the effects VM's variables and of attribute bindings,
// so that reflected objects (the renderer settings) hold them as fields and
// store them through the reflected serialisation. "VmVariable": Name, Type,
// TypeKind and the Value bytes (the two layout caches are recomputed, never
// stored); "VariableTriple": Bound, DataSet and Default. Include this header
// wherever such a field is declared.
#include "effects/runtime/variable_triple.h"
#include "effects/runtime/vm_variable.h"
#include "host/objects/field_declarations.h"

DECLARE_REFLECTED_EXTERNAL_STRUCT(VmVariable)
DECLARE_REFLECTED_EXTERNAL_STRUCT(VariableTriple)
