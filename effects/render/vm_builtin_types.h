#pragma once
// The effects VM's built-in value types beside the float, int32 and bool of
// effects/runtime/vm_variable.h: two-, three- and four-float vectors, the
// linear colour and the 4x4 matrix, each a reflected struct registered once
// (on the first call of its getter) and paired with kind 2 wherever a pin or
// variable names it.
#include <cstdint>

#include "effects/runtime/vm_variable.h"

const ReflectedStruct* GetVmVector2Type();
const ReflectedStruct* GetVmVector3Type();
const ReflectedStruct* GetVmVector4Type();
const ReflectedStruct* GetVmLinearColorType();
const ReflectedStruct* GetVmMatrix44Type();

// Registers every built-in type (the getters do it on first use too), so
// that type lists built at start-up find them.
void RegisterVmBuiltinTypes();
