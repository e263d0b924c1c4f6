#pragma once
// The start-up half of the VM type registry (effects/runtime/
// vm_type_registry.h): the module's own structure and enumeration types,
// the type pairs and sets found by name, the type lists rebuilt from the
// type settings, and the lookup of registered provider classes by name.
#include <cstdint>

#include "effects/runtime/vm_type_registry.h"

class ReflectedObject;

// Finds every type by name, fills the pairs, sets and enumerations, then
// runs RegisterVmTypeLists. The built-in types of vm_builtin_types.h are
// registered here once.
void InitVmTypeCache();
// Rebuilds the type lists: removes the user types of the last run, adds the
// built-in types where they are not yet, then the user types of the type
// settings. Running it again leaves the built-in entries where they are.
void RegisterVmTypeLists();
// The first of Array whose printed path equals Path's, or null.
const ObjectPath* FindObjectPathInArray(const DynArray<ObjectPath>& Array, const ObjectPath& Path);
// The default object of the provider class registered under Name (its name
// or its path), following the host's class name mappings a bounded number
// of steps; null when none, or when the mappings loop.
ReflectedObject* FindRegisteredProviderClass(const char16_t* Name);
inline constexpr int32_t MaxProviderClassMappingSteps = 16;

// The module's own types.
const ReflectedStruct* GetVmSpawnInfoType();         // F
const ReflectedStruct* GetVmParticleIdType();        // the particle identifier
const ReflectedStruct* GetVmNumericType();           // E
const ReflectedStruct* GetVmQuatType();              // four-float B
const ReflectedStruct* GetVmEmitterPropertiesType(); // the 44-byte block
const ReflectedStruct* GetVmParameterMapType();      // further type one
const ReflectedStruct* GetVmHalfType();              // further type two
const ReflectedStruct* GetVmPosition3Type();         // the 12-byte type of the user list
