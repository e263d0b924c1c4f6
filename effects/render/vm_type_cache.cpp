/*
 * Fills the registry's shared type pairs, sets and lists at start-up and finds provider classes in
 * the main list. InitVmTypeCache registers the structs, looks most descriptors up by name, derives
 * the component and scalar sets from those pairs and then hands over to RegisterVmTypeLists. That
 * second step can be run again on its own: it strips the user types of the previous run, then adds
 * built-in and user types through one helper. FindRegisteredProviderClass searches the main list,
 * so a class must be registered there to be found.
 */
#include "effects/render/vm_type_cache.h"

#include "core/containers/string.h"
#include "effects/render/vm_builtin_types.h"
#include "effects/runtime/function_provider.h"
#include "host/objects/enum_object.h"
#include "host/objects/field_declarations.h"
#include "host/objects/fields.h"
#include "host/render/material.h"
#include "host/text/names.h"

namespace {

struct VmSpawnInfoValue {
  REFLECTED_STRUCT_BODY(VmSpawnInfoValue)
  int32_t Count = 0;
  float StartDelta = 0;
  float Interval = 0;
  int32_t Group = 0;
};
struct VmParticleIdValue {
  REFLECTED_STRUCT_BODY(VmParticleIdValue)
  int32_t Index = 0;
  int32_t AcquireTag = 0;
};
struct VmNumericValue {
  REFLECTED_STRUCT_BODY(VmNumericValue)
  int32_t Value = 0;
};
struct VmQuatValue {
  REFLECTED_STRUCT_BODY(VmQuatValue)
  float X = 0, Y = 0, Z = 0, W = 1;
};
struct VmEmitterPropertiesValue {
  REFLECTED_STRUCT_BODY(VmEmitterPropertiesValue)
  float Values[11] = {};
};
// Eleven floats of 4 bytes make 44; a change of layout stops the build.
static_assert(sizeof(VmEmitterPropertiesValue) == 44);
struct VmParameterMapValue {
  REFLECTED_STRUCT_BODY(VmParameterMapValue)
  int32_t Value = 0;
};
struct VmHalfValue {
  REFLECTED_STRUCT_BODY(VmHalfValue)
  uint16_t Value = 0;
};
struct VmPosition3Value {
  REFLECTED_STRUCT_BODY(VmPosition3Value)
  float X = 0, Y = 0, Z = 0;
};

}  // namespace

DEFINE_REFLECTED_STRUCT_NAMED(VmSpawnInfoValue, u"VmSpawnInfo",
    REFLECTED_FIELD(Count) REFLECTED_FIELD(StartDelta) REFLECTED_FIELD(Interval) REFLECTED_FIELD(Group))
DEFINE_REFLECTED_STRUCT_NAMED(VmParticleIdValue, u"VmParticleId", REFLECTED_FIELD(Index) REFLECTED_FIELD(AcquireTag))
DEFINE_REFLECTED_STRUCT_NAMED(VmNumericValue, u"VmNumeric", REFLECTED_FIELD(Value))
DEFINE_REFLECTED_STRUCT_NAMED(VmQuatValue, u"VmQuat",
    REFLECTED_FIELD(X) REFLECTED_FIELD(Y) REFLECTED_FIELD(Z) REFLECTED_FIELD(W))
DEFINE_REFLECTED_STRUCT_NAMED(VmEmitterPropertiesValue, u"VmEmitterProperties", REFLECTED_FIELD(Values))
DEFINE_REFLECTED_STRUCT_NAMED(VmParameterMapValue, u"VmParameterMap", REFLECTED_FIELD(Value))
DEFINE_REFLECTED_STRUCT_NAMED(VmHalfValue, u"VmHalf", REFLECTED_FIELD(Value))
DEFINE_REFLECTED_STRUCT_NAMED(VmPosition3Value, u"VmPosition3", REFLECTED_FIELD(X) REFLECTED_FIELD(Y) REFLECTED_FIELD(Z))

const ReflectedStruct* GetVmSpawnInfoType() { return VmSpawnInfoValue::StaticStruct(); }
const ReflectedStruct* GetVmParticleIdType() { return VmParticleIdValue::StaticStruct(); }
const ReflectedStruct* GetVmNumericType() { return VmNumericValue::StaticStruct(); }
const ReflectedStruct* GetVmQuatType() { return VmQuatValue::StaticStruct(); }
const ReflectedStruct* GetVmEmitterPropertiesType() { return VmEmitterPropertiesValue::StaticStruct(); }
const ReflectedStruct* GetVmParameterMapType() { return VmParameterMapValue::StaticStruct(); }
const ReflectedStruct* GetVmHalfType() { return VmHalfValue::StaticStruct(); }
const ReflectedStruct* GetVmPosition3Type() { return VmPosition3Value::StaticStruct(); }

namespace {

// The module's enumerations, made once.
const ReflectedStruct* MakeEnumType(const char16_t* Name, std::initializer_list<const char16_t*> Entries) {
  // Both arrays have eight slots, so Entries may hold at most eight names; the longest list below
  // has five.
  const char16_t* Names[8] = {};
  int64_t Values[8] = {};
  int32_t Count = 0;
  for (const char16_t* Entry : Entries) {
    Names[Count] = Entry;
    // An entry's value is its position in the list, so the order is part of the meaning: Complete
    // is 3 in VmExecutionState but 2 in VmSystemExecutionState. Inserting a name in the middle
    // renumbers those after it.
    Values[Count] = Count;
    ++Count;
  }
  return ReflectedEnumType::Get(RegisterReflectedEnum(Name, Names, Values, Count));
}

// The descriptors are known only by position: slots 0 to 5 become EnumTypeA to EnumTypeF in
// InitVmTypeCache, and slot 6 becomes EnumTypeG in RegisterVmTypeLists. Reordering the initialiser
// changes which enumeration each of those stands for.
struct ModuleEnums {
  const ReflectedStruct* Types[7];
};
const ModuleEnums& GetModuleEnums() {
  // A function-local static runs its initialiser on the first call only, so repeated calls do not
  // register the enumerations again.
  static const ModuleEnums Enums = {{
      MakeEnumType(u"VmExecutionState", {u"Active", u"Inactive", u"InactiveClear", u"Complete", u"Disabled"}),
      MakeEnumType(u"VmSimulationTarget", {u"Cpu", u"Gpu"}),
      MakeEnumType(u"VmSystemExecutionState", {u"Active", u"Inactive", u"Complete"}),
      MakeEnumType(u"VmEmitterExecutionState", {u"Active", u"Inactive", u"InactiveClear", u"Complete"}),
      MakeEnumType(u"VmCoordinateSpace", {u"Simulation", u"World", u"Local"}),
      MakeEnumType(u"VmOrientationAxis", {u"X", u"Y", u"Z"}),
      MakeEnumType(u"VmExecutionStateSource", {u"Scalability", u"Internal", u"Owner"}),
  }};
  return Enums;
}

VmTypePair StructPair(const ReflectedStruct* Type) { return {Type, VmTypeKindStruct, -1, -1}; }

// Adds Pair to the lists asked for, and to the native list when it is a
// known type.
void AddToLists(const VmTypePair& Pair, bool All, bool GroupA, bool GroupB, bool User) {
  if (All) AddUniqueTypePair(RegisteredTypes, Pair);
  if (GroupA) AddUniqueTypePair(RegisteredTypesGroupA, Pair);
  if (GroupB) AddUniqueTypePair(RegisteredTypesGroupB, Pair);
  if (User) AddUniqueTypePair(UserDefinedTypes, Pair);
  if (IsKnownVmType(Pair)) AddUniqueTypePair(NativeRegisteredTypes, Pair);
}

// Compacts List in place: kept pairs move down over the removed ones in their old order, and the
// tail is cut off at the end. With user types at positions 1 and 3 of five, Kept ends at 3 and the
// last two entries go. It compares against UserDefinedTypes, so that list must still hold the last
// run's entries.
void RemoveUserTypes(DynArray<VmTypePair>& List) {
  int32_t Kept = 0;
  for (int32_t i = 0; i < List.GetCount(); ++i) {
    bool User = false;
    for (const VmTypePair& Pair : UserDefinedTypes) User |= Pair == List[i];
    if (!User) List[Kept++] = List[i];
  }
  if (Kept < List.GetCount()) List.RemoveAt(Kept, List.GetCount() - Kept, false);
}

ReflectedObject* FindOrLoad(const ObjectPath& Path) {
  if (ReflectedObject* Found = Path.FindLoadedObject()) return Found;
  return Path.LoadObject();
}

}  // namespace

// The path is printed once and compared as text. The result points into Array, so it is good only
// until that array changes.
const ObjectPath* FindObjectPathInArray(const DynArray<ObjectPath>& Array, const ObjectPath& Path) {
  const String Text = Path.ToString();
  for (const ObjectPath& Element : Array) {
    if (Element.ToString().Equals(Text)) return &Element;
  }
  return nullptr;
}

void InitVmTypeCache() {
  RegisterVmBuiltinTypes();
  StructFTypePair = StructPair(GetVmSpawnInfoType());
  ParticleIdTypePair = StructPair(GetVmParticleIdType());
  StructETypePair = StructPair(GetVmNumericType());
  // Called for the registration alone. VmQuat has to exist before the lookup by name below that
  // fills Float4BTypePair.
  GetVmQuatType();
  GetVmEmitterPropertiesType();
  GetVmParameterMapType();
  GetVmHalfType();
  GetVmPosition3Type();
  // Found by name as every other part of the program would find them.
  FloatTypePair = StructPair(FindReflectedStruct(u"VmFloat"));
  BoolTypePair = StructPair(FindReflectedStruct(u"VmBool"));
  Int32TypePair = StructPair(FindReflectedStruct(u"VmInt32"));
  Vector2TypePair = StructPair(FindReflectedStruct(u"VmVector2"));
  Vector3TypePair = StructPair(FindReflectedStruct(u"VmVector3"));
  Float4CTypePair = StructPair(FindReflectedStruct(u"VmVector4"));
  Float4ATypePair = StructPair(FindReflectedStruct(u"VmLinearColor"));
  // This takes VmQuat from this unit, not the VmQuaternion of the built-in types; both hold four
  // floats but have separate descriptors.
  Float4BTypePair = StructPair(FindReflectedStruct(u"VmQuat"));
  StructDTypePair = StructPair(FindReflectedStruct(u"VmMatrix44"));
  ObjectTypePair = {ReflectedObject::StaticClass(), VmTypeKindObject, -1, -1};
  ObjectBTypePair = {Material::StaticClass(), VmTypeKindObject, -1, -1};
  Struct44TypePair = StructPair(GetVmEmitterPropertiesType());

  // Each set is emptied before it is filled, so running the initialisation twice leaves no old
  // entries. The sets of descriptors skip a pair whose type is null, while NumericTypePairs takes
  // its seven pairs unfiltered.
  KnownVmStructTypes.Empty();
  for (const VmTypePair* Pair : {&StructETypePair, &FloatTypePair, &Int32TypePair, &Vector2TypePair,
                                 &Vector3TypePair, &Float4CTypePair, &Float4ATypePair, &Float4BTypePair}) {
    if (Pair->TypeObject) KnownVmStructTypes.Add(Pair->TypeObject);
  }
  FloatComponentTypes.Empty();
  for (const VmTypePair* Pair : {&FloatTypePair, &Vector2TypePair, &Vector3TypePair, &Float4CTypePair,
                                 &Float4ATypePair, &Float4BTypePair}) {
    if (Pair->TypeObject) FloatComponentTypes.Add(Pair->TypeObject);
  }
  IntComponentTypes.Empty();
  if (Int32TypePair.TypeObject) IntComponentTypes.Add(Int32TypePair.TypeObject);
  BoolComponentTypes.Empty();
  if (BoolTypePair.TypeObject) BoolComponentTypes.Add(BoolTypePair.TypeObject);
  NumericTypePairs.Empty();
  for (const VmTypePair* Pair : {&Int32TypePair, &FloatTypePair, &Vector2TypePair, &Vector3TypePair,
                                 &Float4CTypePair, &Float4ATypePair, &Float4BTypePair}) {
    NumericTypePairs.Add(*Pair);
  }
  ScalarTypes.Empty();
  for (const VmTypePair* Pair : {&BoolTypePair, &Int32TypePair, &FloatTypePair}) {
    if (Pair->TypeObject) ScalarTypes.Add(Pair->TypeObject);
  }
  const ModuleEnums& Enums = GetModuleEnums();
  EnumTypeA = Enums.Types[0];
  EnumTypeB = Enums.Types[1];
  EnumTypeC = Enums.Types[2];
  EnumTypeD = Enums.Types[3];
  EnumTypeE = Enums.Types[4];
  EnumTypeF = Enums.Types[5];
  RegisterVmTypeLists();
}

void RegisterVmTypeLists() {
  // These three calls must come before UserDefinedTypes is emptied, as that list says which
  // entries to remove. In the other order nothing would match, and types dropped from the settings
  // would stay registered.
  RemoveUserTypes(RegisteredTypes);
  RemoveUserTypes(RegisteredTypesGroupB);
  RemoveUserTypes(RegisteredTypesGroupA);
  NativeRegisteredTypes.Empty();
  UserDefinedTypes.Empty();

  AddToLists(Struct44TypePair, true, false, true, false);
  AddToLists(StructFTypePair, true, true, false, false);
  AddToLists(ParticleIdTypePair, true, true, true, false);
  AddToLists(StructETypePair, true, true, false, false);
  for (const VmTypePair* Pair : {&FloatTypePair, &Int32TypePair, &BoolTypePair, &Vector2TypePair, &Vector3TypePair,
                                 &Float4CTypePair, &Float4ATypePair, &Float4BTypePair}) {
    AddToLists(*Pair, true, true, true, false);
  }
  AddToLists(StructDTypePair, true, true, false, false);
  AddToLists({EnumTypeA, VmTypeKindEnum, -1, -1}, true, true, true, false);
  AddToLists({EnumTypeB, VmTypeKindEnum, -1, -1}, true, true, true, false);
  AddToLists(StructPair(GetVmParameterMapType()), true, true, false, false);
  AddToLists(StructPair(GetVmHalfType()), true, true, false, false);
  AddToLists(ObjectTypePair, true, true, false, false);
  AddToLists(ObjectBTypePair, true, true, false, false);

  // The user types of the settings: both structure groups merged (A first,
  // each path once), then the enumerations.
  EffectsTypeSettings& Settings = EffectsTypeSettings::Get();
  DynArray<ObjectPath> Merged;
  for (const DynArray<ObjectPath>* Group : {&Settings.UserTypesGroupA, &Settings.UserTypesGroupB}) {
    for (const ObjectPath& Path : *Group) {
      // A path in both groups is merged once, so its object is looked up or loaded once; the group
      // flags are worked out again from the settings below.
      if (!FindObjectPathInArray(Merged, Path)) Merged.Add(Path);
    }
  }
  for (const ObjectPath& Path : Merged) {
    ReflectedObject* Object = FindOrLoad(Path);
    const ReflectedStruct* Type = Object ? AsReflectedType(Object) : nullptr;
    if (!IsStructTypeObject(Type)) continue;
    // Each group is tested on its own, so a path listed in both goes into both group lists.
    AddToLists(StructPair(Type), true, FindObjectPathInArray(Settings.UserTypesGroupA, Path) != nullptr,
               FindObjectPathInArray(Settings.UserTypesGroupB, Path) != nullptr, true);
  }
  for (const ObjectPath& Path : Settings.UserEnumTypes) {
    ReflectedObject* Object = FindOrLoad(Path);
    const ReflectedStruct* Type = Object ? AsReflectedType(Object) : nullptr;
    if (!IsEnumTypeObject(Type)) continue;
    AddToLists({Type, VmTypeKindEnum, -1, -1}, true, true, false, true);
  }
  const VmTypePair Position3 = StructPair(GetVmPosition3Type());
  // Marked as a user type although the module defines it, so each run removes it and adds it
  // again, while EnumTypeG below stays where the first run put it.
  AddToLists(Position3, true, true, true, true);
  EnumTypeG = GetModuleEnums().Types[6];
  AddToLists({EnumTypeG, VmTypeKindEnum, -1, -1}, true, true, true, false);
}

ReflectedObject* FindRegisteredProviderClass(const char16_t* Name) {
  if (!Name) return nullptr;
  String Text(Name);
  // Step 0 tries the name as given and each later step one mapped name, so at most 16 mapped names
  // are searched. The comparison of Answer with Asked catches only a name mapped to itself; a
  // cycle of two, A to B to A, is ended by this bound.
  for (int32_t Step = 0; Step <= MaxProviderClassMappingSteps; ++Step) {
    for (const VmTypePair& Pair : RegisteredTypes) {
      if (Pair.TypeKind != VmTypeKindObject || !Pair.TypeObject) continue;
      // This check comes first because the cast below is valid only for a descriptor that is a
      // class.
      if (!IsFunctionProviderType(Pair.TypeObject, Pair.TypeKind)) continue;
      auto* Class = const_cast<ReflectedClass*>(static_cast<const ReflectedClass*>(Pair.TypeObject));
      if (String(Class->GetName()).Equals(Text) || Class->GetPathName().Equals(Text)) {
        return Class->GetDefaultObject(true);
      }
    }
    const NameTriple Asked{InternedName(Text.GetText()), InternedName(), InternedName()};
    const NameTriple Answer = MapName(NameMappingModeClass, Asked);
    if ((Answer.First.IsNone() && Answer.Third.IsNone()) || Answer == Asked) return nullptr;
    // Only the first part of the answer is carried on, and the next step searches for it as a
    // class name or a path.
    Text = Answer.First.ToString();
  }
  return nullptr;  // the mappings loop or run longer than any real chain
}
