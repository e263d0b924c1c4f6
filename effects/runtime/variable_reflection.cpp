/*
 * Registers the fields by which reflection reads and writes the two variable structs; members not
 * listed are skipped.
 */
#include "effects/runtime/variable_reflection.h"

DEFINE_REFLECTED_EXTERNAL_STRUCT(VmVariable, u"VmVariable",
    REFLECTED_FIELD(Name)
    REFLECTED_FIELD(Type)
    REFLECTED_FIELD(TypeKind)
    REFLECTED_FIELD(Value))

DEFINE_REFLECTED_EXTERNAL_STRUCT(VariableTriple, u"VariableTriple",
    REFLECTED_FIELD(Bound)
    REFLECTED_FIELD(DataSet)
    REFLECTED_FIELD(Default))
