#pragma once
// Reflected types of core's colour records, so that reflected classes can
// hold them as fields ("LinearColor": R, G, B, A floats; "Color8": R, G, B,
// A bytes). Include this header wherever such a field is declared.
#include "core/math/math_types.h"
#include "host/field_declarations.h"

DECLARE_REFLECTED_EXTERNAL_STRUCT(LinearColor)
DECLARE_REFLECTED_EXTERNAL_STRUCT(Color8)
