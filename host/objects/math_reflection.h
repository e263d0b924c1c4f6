#pragma once
// Reflected types of core's colour and vector records, so that reflected
// classes and parameter blocks can hold them as fields ("LinearColor": R,
// G, B, A floats; "Color8": R, G, B, A bytes; "Vector3": x, y, z;
// "Vector2": x, y; "BoundsRecord": Min, Max and IsValid; "Plane" and
// "Vector4": x, y, z, w; "BoxSphereBounds": Origin, BoxExtent and
// SphereRadius) and of the io layer's "Guid" (A, B, C, D). Include this
// header wherever such a field is declared.
#include "core/math/math_types.h"
#include "core/math/transform_math.h"
#include "host/io/format_version.h"
#include "host/objects/field_declarations.h"

DECLARE_REFLECTED_EXTERNAL_STRUCT(LinearColor)
DECLARE_REFLECTED_EXTERNAL_STRUCT(Color8)
DECLARE_REFLECTED_EXTERNAL_STRUCT(Vector3)
DECLARE_REFLECTED_EXTERNAL_STRUCT(Vector2)
DECLARE_REFLECTED_EXTERNAL_STRUCT(BoundsRecord)
DECLARE_REFLECTED_EXTERNAL_STRUCT(Plane)
DECLARE_REFLECTED_EXTERNAL_STRUCT(Vector4)
DECLARE_REFLECTED_EXTERNAL_STRUCT(BoxSphereBounds)
DECLARE_REFLECTED_EXTERNAL_STRUCT(Guid)
