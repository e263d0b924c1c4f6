/*
 * Defines the storage behind the VM's vector, colour, quaternion, matrix and mesh types and
 * registers each one by name with the reflection system. The value structs stay private to this
 * unit, so other code works with the descriptor a getter returns or looks the type up by its
 * registered name. The getters keep no state of their own; each forwards to its struct's
 * StaticStruct, and one function calls them all for start-up.
 */
#include "effects/render/vm_builtin_types.h"

#include "core/math/math_types.h"
#include "host/objects/field_declarations.h"

namespace {

struct VmVector2Value {
  REFLECTED_STRUCT_BODY(VmVector2Value)
  float X = 0, Y = 0;
};
struct VmVector3Value {
  REFLECTED_STRUCT_BODY(VmVector3Value)
  float X = 0, Y = 0, Z = 0;
};
struct VmVector4Value {
  REFLECTED_STRUCT_BODY(VmVector4Value)
  float X = 0, Y = 0, Z = 0, W = 0;
};
struct VmLinearColorValue {
  REFLECTED_STRUCT_BODY(VmLinearColorValue)
  float R = 0, G = 0, B = 0, A = 0;
};
struct VmQuaternionValue {
  REFLECTED_STRUCT_BODY(VmQuaternionValue)
  float X = 0, Y = 0, Z = 0, W = 1;
};
struct VmMatrix44Value {
  REFLECTED_STRUCT_BODY(VmMatrix44Value)
  float M[16] = {};
};
// Equal sizes are needed before a value can be copied as raw bytes between the VM struct and the
// math type; a field added to one side alone stops the build here.
static_assert(sizeof(VmVector2Value) == sizeof(Vector2) && sizeof(VmVector3Value) == sizeof(Vector3));
static_assert(sizeof(VmLinearColorValue) == sizeof(LinearColor) && sizeof(VmMatrix44Value) == sizeof(Matrix44));

}  // namespace

// The quoted name, not the C++ one, is what a lookup such as FindReflectedStruct(u"VmVector2") has
// to spell, so renaming it breaks code that searches by text.
DEFINE_REFLECTED_STRUCT_NAMED(VmVector2Value, u"VmVector2", REFLECTED_FIELD(X) REFLECTED_FIELD(Y))
DEFINE_REFLECTED_STRUCT_NAMED(VmVector3Value, u"VmVector3", REFLECTED_FIELD(X) REFLECTED_FIELD(Y) REFLECTED_FIELD(Z))
DEFINE_REFLECTED_STRUCT_NAMED(VmVector4Value, u"VmVector4",
                              REFLECTED_FIELD(X) REFLECTED_FIELD(Y) REFLECTED_FIELD(Z) REFLECTED_FIELD(W))
DEFINE_REFLECTED_STRUCT_NAMED(VmLinearColorValue, u"VmLinearColor",
                              REFLECTED_FIELD(R) REFLECTED_FIELD(G) REFLECTED_FIELD(B) REFLECTED_FIELD(A))
DEFINE_REFLECTED_STRUCT_NAMED(VmMatrix44Value, u"VmMatrix44", REFLECTED_FIELD(M))
DEFINE_REFLECTED_STRUCT_NAMED(VmQuaternionValue, u"VmQuaternion",
                              REFLECTED_FIELD(X) REFLECTED_FIELD(Y) REFLECTED_FIELD(Z) REFLECTED_FIELD(W))
DEFINE_REFLECTED_STRUCT(MeshTriangleCoordinate, REFLECTED_FIELD(Triangle) REFLECTED_FIELD(BaryCoord))
DEFINE_REFLECTED_STRUCT(VmRandomInfo, REFLECTED_FIELD(Seed1) REFLECTED_FIELD(Seed2) REFLECTED_FIELD(Seed3))

const ReflectedStruct* GetVmVector2Type() { return VmVector2Value::StaticStruct(); }
const ReflectedStruct* GetVmVector3Type() { return VmVector3Value::StaticStruct(); }
const ReflectedStruct* GetVmVector4Type() { return VmVector4Value::StaticStruct(); }
const ReflectedStruct* GetVmLinearColorType() { return VmLinearColorValue::StaticStruct(); }
const ReflectedStruct* GetVmMatrix44Type() { return VmMatrix44Value::StaticStruct(); }
const ReflectedStruct* GetVmQuaternionType() { return VmQuaternionValue::StaticStruct(); }
const ReflectedStruct* GetMeshTriangleCoordinateType() { return MeshTriangleCoordinate::StaticStruct(); }
const ReflectedStruct* GetVmRandomInfoType() { return VmRandomInfo::StaticStruct(); }

void RegisterVmBuiltinTypes() {
  // The results are not needed: calling a getter is what registers its type, so a new built-in
  // type needs a line here to be found by name before its first use.
  GetVmFloatType();
  GetVmInt32Type();
  GetVmBoolType();
  GetVmVector2Type();
  GetVmVector3Type();
  GetVmVector4Type();
  GetVmLinearColorType();
  GetVmMatrix44Type();
  GetVmQuaternionType();
  GetMeshTriangleCoordinateType();
  GetVmRandomInfoType();
}
