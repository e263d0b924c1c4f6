#pragma once
// The effects VM's built-in value types beside the float, int32 and bool of
// effects/runtime/vm_variable.h: two-, three- and four-float vectors, the
// linear colour and the 4x4 matrix, each a reflected struct registered once
// (on the first call of its getter) and paired with kind 2 wherever a pin or
// variable names it.
#include <cstdint>

#include "effects/runtime/vm_variable.h"
#include "host/objects/field_declarations.h"

// A point of a triangle as scripts pass it: four lanes, Triangle first, then
// the three barycentric weights. The mesh providers' pin type.
struct MeshTriangleCoordinate {
  REFLECTED_STRUCT_BODY(MeshTriangleCoordinate)
  int32_t Triangle = 0;
  float BaryCoord[3] = {};
};
static_assert(sizeof(MeshTriangleCoordinate) == 16);

// The three int32 seeds of a random pick as scripts pass them (Seed3 == -1:
// the context's own generator).
struct VmRandomInfo {
  REFLECTED_STRUCT_BODY(VmRandomInfo)
  int32_t Seed1 = 0;
  int32_t Seed2 = 0;
  int32_t Seed3 = 0;
};
static_assert(sizeof(VmRandomInfo) == 12);

const ReflectedStruct* GetVmVector2Type();
const ReflectedStruct* GetVmVector3Type();
const ReflectedStruct* GetVmVector4Type();
const ReflectedStruct* GetVmLinearColorType();
const ReflectedStruct* GetVmMatrix44Type();
// Four floats x, y, z, w.
const ReflectedStruct* GetVmQuaternionType();
const ReflectedStruct* GetMeshTriangleCoordinateType();
const ReflectedStruct* GetVmRandomInfoType();

// Registers every built-in type (the getters do it on first use too), so
// that type lists built at start-up find them.
void RegisterVmBuiltinTypes();
