#pragma once
// The effects VM's process-wide type registry: one type pair per built-in
// type, the sets and lists of registered types, the type tests every store,
// binder and renderer uses, and the well-known particle attributes.
//
// The effects runtime module fills all of it at start-up (InitVmTypeCache,
// the attributes) on the loading thread; afterwards it is only read, except
// the type lists, which providers extend and RegisterVmTypeLists rebuilds.
// A type the host cannot find leaves a null type object in its pair.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_set.h"
#include "effects/runtime/vm_variable.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"

class ReflectedStruct;

extern VmTypePair StructFTypePair;     // the spawn information
extern VmTypePair ParticleIdTypePair;  // particle identifiers
extern VmTypePair StructETypePair;     // any numeric value
extern VmTypePair FloatTypePair;
extern VmTypePair BoolTypePair;
extern VmTypePair Int32TypePair;  // also the layout of every enumeration
extern VmTypePair Vector2TypePair;
extern VmTypePair Vector3TypePair;
extern VmTypePair Float4CTypePair;  // four-float vector
extern VmTypePair Float4ATypePair;  // linear colour
extern VmTypePair Float4BTypePair;  // quaternion
extern VmTypePair StructDTypePair;  // 4x4 matrix
extern VmTypePair ObjectTypePair;   // the generic object type (kind 1)
extern VmTypePair ObjectBTypePair;  // materials (kind 1)
extern VmTypePair Struct44TypePair; // the emitter properties block

// The module's enumerations as type objects (A to D are attribute types,
// E and F are only cached, G is registered by RegisterVmTypeLists).
extern const ReflectedStruct* EnumTypeA;
extern const ReflectedStruct* EnumTypeB;
extern const ReflectedStruct* EnumTypeC;
extern const ReflectedStruct* EnumTypeD;
extern const ReflectedStruct* EnumTypeE;
extern const ReflectedStruct* EnumTypeF;
extern const ReflectedStruct* EnumTypeG;

using VmTypeObjectSet = HashSet<const ReflectedStruct*>;
extern VmTypeObjectSet KnownVmStructTypes;
extern VmTypeObjectSet FloatComponentTypes;
extern VmTypeObjectSet IntComponentTypes;
extern VmTypeObjectSet BoolComponentTypes;
extern VmTypeObjectSet ScalarTypes;
extern DynArray<VmTypePair> NumericTypePairs;

extern DynArray<VmTypePair> RegisteredTypes;
extern DynArray<VmTypePair> RegisteredTypesGroupA;
extern DynArray<VmTypePair> RegisteredTypesGroupB;  // never object types
extern DynArray<VmTypePair> UserDefinedTypes;       // what the next rebuild removes
extern DynArray<VmTypePair> NativeRegisteredTypes;  // the known types added, in order

// The index of the pair equal to Pair (object and kind) in List, appended
// with both caches -1 when absent.
int32_t AddUniqueTypePair(DynArray<VmTypePair>& List, const VmTypePair& Pair);
// A provider class as a VM type (kind 1): added, each once, to the
// registered types, their first group and, when known, the native list.
void RegisterProviderClassVmType(const ReflectedStruct* ProviderClass);
// The structure type of a pair: the int32 type for an enumeration, else
// the type object unless it is null or an enumeration's.
const ReflectedStruct* ResolveVmStructType(const VmTypePair& Pair);
// Whether the pair's structure type is one of KnownVmStructTypes.
bool IsKnownVmType(const VmTypePair& Pair);
// Whether Type is a plain structure type (not a class, not an enumeration)
// and whether it is an enumeration's type object.
bool IsStructTypeObject(const ReflectedStruct* Type);
bool IsEnumTypeObject(const ReflectedStruct* Type);

// The configuration of the type registry: user types to register (two
// groups of structure types and the enumerations) and the number of effect
// quality levels. Readers use the class default object.
class EffectsTypeSettings : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(EffectsTypeSettings, ReflectedObject)

 public:
  // The class default object, made on first request.
  static EffectsTypeSettings& Get();

  DynArray<ObjectPath> UserTypesGroupA;
  DynArray<ObjectPath> UserTypesGroupB;
  DynArray<ObjectPath> UserEnumTypes;
  int32_t QualityLevelCount = 5;
};

// The 75 attribute variables every part of the runtime compares against;
// named and typed at start-up (BuildWellKnownAttributes), empty before.
inline constexpr int32_t WellKnownAttributeCount = 75;
extern VmVariable WellKnownAttributes[WellKnownAttributeCount];
// Names and types the attributes, in index order, from the type pairs.
void BuildWellKnownAttributes();
