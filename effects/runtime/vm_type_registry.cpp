/*
 * Holds the storage behind the VM's type registry and the rules for adding to it, classifying
 * types and building the well-known attributes. Type questions go through ResolveVmStructType,
 * which reduces a pair to one structure type that is then looked up in the known set. Provider
 * classes join the lists through AddUniqueTypePair, so registering the same class again changes
 * nothing. The attribute builder joins a constant table of names and type tags with the type
 * pairs, which therefore have to be filled before it runs.
 */
#include "effects/runtime/vm_type_registry.h"

#include "host/objects/fields.h"
#include "host/objects/objects.h"

VmTypePair StructFTypePair, ParticleIdTypePair, StructETypePair, FloatTypePair, BoolTypePair, Int32TypePair,
    Vector2TypePair, Vector3TypePair, Float4CTypePair, Float4ATypePair, Float4BTypePair, StructDTypePair,
    ObjectTypePair, ObjectBTypePair, Struct44TypePair;
// Null until start-up fills them. A pair made from a null one with the enumeration kind still
// resolves to the int32 type, because the kind is tested before the object.
const ReflectedStruct* EnumTypeA = nullptr;
const ReflectedStruct* EnumTypeB = nullptr;
const ReflectedStruct* EnumTypeC = nullptr;
const ReflectedStruct* EnumTypeD = nullptr;
const ReflectedStruct* EnumTypeE = nullptr;
const ReflectedStruct* EnumTypeF = nullptr;
const ReflectedStruct* EnumTypeG = nullptr;
// These sets hold type objects, not pairs, so a pair has to be resolved to its structure type
// before it can be looked up.
VmTypeObjectSet KnownVmStructTypes, FloatComponentTypes, IntComponentTypes, BoolComponentTypes, ScalarTypes;
DynArray<VmTypePair> NumericTypePairs;
DynArray<VmTypePair> RegisteredTypes, RegisteredTypesGroupA, RegisteredTypesGroupB, UserDefinedTypes,
    NativeRegisteredTypes;
VmVariable WellKnownAttributes[WellKnownAttributeCount];

DEFINE_REFLECTED_CLASS(EffectsTypeSettings, u"/Script/Effects", 0)

EffectsTypeSettings& EffectsTypeSettings::Get() {
  return *static_cast<EffectsTypeSettings*>(StaticClass()->GetDefaultObject(true));
}

// Scans from the front and leaves an equal pair as it stands, caches included. Adding A, B, A to
// an empty list returns 0, 1, 0.
int32_t AddUniqueTypePair(DynArray<VmTypePair>& List, const VmTypePair& Pair) {
  for (int32_t i = 0; i < List.GetCount(); ++i) {
    if (List[i] == Pair) return i;
  }
  return List.Add({Pair.TypeObject, Pair.TypeKind, -1, -1});
}

void RegisterProviderClassVmType(const ReflectedStruct* ProviderClass) {
  const VmTypePair Pair{ProviderClass, VmTypeKindObject, -1, -1};
  AddUniqueTypePair(RegisteredTypes, Pair);
  AddUniqueTypePair(RegisteredTypesGroupA, Pair);
  // With the object kind the class resolves to itself, so it reaches the native list only if it is
  // already in KnownVmStructTypes when this call is made.
  if (IsKnownVmType(Pair)) AddUniqueTypePair(NativeRegisteredTypes, Pair);
}

bool IsStructTypeObject(const ReflectedStruct* Type) {
  // The null test comes first because the last test calls through Type. That last test rules out
  // classes, which descend from ReflectedObject.
  return Type && !ReflectedEnumType::Cast(Type) && !Type->IsChildOfStruct(ReflectedObject::StaticClass());
}

bool IsEnumTypeObject(const ReflectedStruct* Type) { return ReflectedEnumType::Cast(Type) != nullptr; }

// The kind decides first: {EnumTypeA, VmTypeKindEnum} gives the int32 type without a look at the
// object. The same object under another kind gives null, since an enumeration has no structure
// layout of its own.
const ReflectedStruct* ResolveVmStructType(const VmTypePair& Pair) {
  if (Pair.TypeKind == VmTypeKindEnum) return Int32TypePair.TypeObject;
  return IsEnumTypeObject(Pair.TypeObject) ? nullptr : Pair.TypeObject;
}

bool IsKnownVmType(const VmTypePair& Pair) {
  const ReflectedStruct* Type = ResolveVmStructType(Pair);
  // A null type is refused before the lookup. Every enumeration pair gets the same answer as
  // int32, since all of them resolve to that type.
  return Type && KnownVmStructTypes.Contains(Type);
}

namespace {

// Tags that stand for type pairs in the table below. The table is a compile-time constant and the
// pairs are filled at run time, so PairOf makes the link when the attributes are built. A new tag
// needs a case there.
enum class AttributeType : uint8_t {
  Float, Vector3, Float4B, StructD, EnumA, Int32, Bool, EnumC, ParticleId, Float4A, Vector2, Float4C, EnumD,
  StructF
};

// One attribute's name and type tag; a row's position is its index in WellKnownAttributes. Too
// many rows fail to compile, but a missing one would compile and leave a last row with a null name
// and the Float tag, so WellKnownAttributeCount has to change together with the rows.
struct AttributeRow {
  const char16_t* Name;
  AttributeType Type;
};

// In index order.
constexpr AttributeRow AttributeRows[WellKnownAttributeCount] = {
    {u"Engine.DeltaTime", AttributeType::Float},
    {u"Engine.InverseDeltaTime", AttributeType::Float},
    {u"Engine.Time", AttributeType::Float},
    {u"Engine.RealTime", AttributeType::Float},
    {u"Engine.Owner.Position", AttributeType::Vector3},
    {u"Engine.Owner.Velocity", AttributeType::Vector3},
    {u"Engine.Owner.Scale", AttributeType::Vector3},
    {u"Engine.Owner.XAxis", AttributeType::Vector3},
    {u"Engine.Owner.YAxis", AttributeType::Vector3},
    {u"Engine.Owner.ZAxis", AttributeType::Vector3},
    {u"Engine.Owner.Rotation", AttributeType::Float4B},
    {u"Engine.Owner.LocalToWorld", AttributeType::StructD},
    {u"Engine.Owner.WorldToLocal", AttributeType::StructD},
    {u"Engine.Owner.LocalToWorldTransposed", AttributeType::StructD},
    {u"Engine.Owner.WorldToLocalTransposed", AttributeType::StructD},
    {u"Engine.Owner.LocalToWorldNoScale", AttributeType::StructD},
    {u"Engine.Owner.WorldToLocalNoScale", AttributeType::StructD},
    {u"Engine.Owner.TimeSinceRendered", AttributeType::Float},
    {u"Engine.Owner.LodDistance", AttributeType::Float},
    {u"Engine.Owner.LodDistanceFraction", AttributeType::Float},
    {u"Engine.Owner.ExecutionState", AttributeType::EnumA},
    {u"Engine.ExecutionCount", AttributeType::Int32},
    {u"Engine.Emitter.ParticleCount", AttributeType::Int32},
    {u"Engine.Emitter.TotalSpawned", AttributeType::Int32},
    {u"Engine.Emitter.SpawnCountScale", AttributeType::Float},
    {u"Engine.System.EmittersAlive", AttributeType::Int32},
    {u"Engine.System.EmitterCount", AttributeType::Int32},
    {u"Engine.System.InstanceCount", AttributeType::Int32},
    {u"Engine.System.TickCount", AttributeType::Int32},
    {u"Engine.System.Age", AttributeType::Float},
    {u"Engine.System.TimeScale", AttributeType::Float},
    {u"Engine.System.LodFactor", AttributeType::Float},
    {u"Engine.System.SpawnScale", AttributeType::Float},
    {u"Engine.System.CompletedOnce", AttributeType::Bool},
    {u"Engine.System.RandomSeed", AttributeType::Int32},
    {u"Engine.System.Paused", AttributeType::Bool},
    {u"Engine.System.Solo", AttributeType::Bool},
    {u"Engine.System.ExecutionState", AttributeType::EnumC},
    {u"Engine.System.LoopDuration", AttributeType::Float},
    {u"Engine.System.WarmupTime", AttributeType::Float},
    {u"Engine.System.CullDistance", AttributeType::Float},
    {u"Engine.System.ActiveEmitters", AttributeType::Int32},
    {u"Engine.System.QualityLevel", AttributeType::Int32},
    {u"Particles.Id", AttributeType::ParticleId},
    {u"Particles.Position", AttributeType::Vector3},
    {u"Particles.Velocity", AttributeType::Vector3},
    {u"Particles.Color", AttributeType::Float4A},
    {u"Particles.SpriteRotation", AttributeType::Float},
    {u"Particles.NormalizedAge", AttributeType::Float},
    {u"Particles.SpriteSize", AttributeType::Vector2},
    {u"Particles.SpriteFacing", AttributeType::Vector3},
    {u"Particles.SpriteAlignment", AttributeType::Vector3},
    {u"Particles.SubImageIndex", AttributeType::Float},
    {u"Particles.DynamicParameter0", AttributeType::Float4C},
    {u"Particles.DynamicParameter1", AttributeType::Float4C},
    {u"Particles.DynamicParameter2", AttributeType::Float4C},
    {u"Particles.DynamicParameter3", AttributeType::Float4C},
    {u"Particles.Scale", AttributeType::Vector3},
    {u"Particles.Lifetime", AttributeType::Float},
    {u"Particles.MeshOrientation", AttributeType::Float4B},
    {u"Particles.UvScale", AttributeType::Vector2},
    {u"Particles.MaterialRandom", AttributeType::Float},
    {u"Particles.CameraOffset", AttributeType::Float},
    {u"Particles.LightRadius", AttributeType::Float},
    {u"Particles.LightExponent", AttributeType::Float},
    {u"Particles.LightEnabled", AttributeType::Bool},
    {u"Particles.LightScattering", AttributeType::Float},
    {u"Particles.RibbonId", AttributeType::ParticleId},
    {u"Particles.RibbonWidth", AttributeType::Float},
    {u"Particles.RibbonTwist", AttributeType::Float},
    {u"Particles.RibbonFacing", AttributeType::Vector3},
    {u"Particles.RibbonLinkOrder", AttributeType::Float},
    {u"Emitter.ExecutionState", AttributeType::EnumD},
    {u"Emitter.Alive", AttributeType::Bool},
    {u"Emitter.SpawnInfo", AttributeType::StructF},
};

// Reads the global pairs at the time of the call and returns a copy. The enumeration tags build
// their pair here, from the type object and the enumeration kind, because the registry keeps only
// type objects for them.
VmTypePair PairOf(AttributeType Type) {
  switch (Type) {
    case AttributeType::Float: return FloatTypePair;
    case AttributeType::Vector3: return Vector3TypePair;
    case AttributeType::Float4B: return Float4BTypePair;
    case AttributeType::StructD: return StructDTypePair;
    case AttributeType::EnumA: return {EnumTypeA, VmTypeKindEnum};
    case AttributeType::Int32: return Int32TypePair;
    case AttributeType::Bool: return BoolTypePair;
    case AttributeType::EnumC: return {EnumTypeC, VmTypeKindEnum};
    case AttributeType::ParticleId: return ParticleIdTypePair;
    case AttributeType::Float4A: return Float4ATypePair;
    case AttributeType::Vector2: return Vector2TypePair;
    case AttributeType::Float4C: return Float4CTypePair;
    case AttributeType::EnumD: return {EnumTypeD, VmTypeKindEnum};
    case AttributeType::StructF: return StructFTypePair;
  }
  // Reached only by a value outside the enumerators, as each of them has a case above.
  return {};
}

}  // namespace

// Copies the type pairs as they are now, so a pair changed afterwards does not reach attributes
// already built; call it again after such a change. The array elements are assigned in place, so
// their addresses stay the same.
void BuildWellKnownAttributes() {
  for (int32_t i = 0; i < WellKnownAttributeCount; ++i) {
    VmVariable& Attribute = WellKnownAttributes[i];
    // Index 4, for example, becomes Engine.Owner.Position with Vector3TypePair, and index 20
    // becomes Engine.Owner.ExecutionState with {EnumTypeA, VmTypeKindEnum}.
    Attribute = VmVariable(InternedName(AttributeRows[i].Name), PairOf(AttributeRows[i].Type));
  }
}
