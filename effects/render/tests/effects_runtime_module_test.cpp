// The effects runtime module: the order of its start-up and shut-down
// steps with a recording module in place of the particle shader module, the
// type lists rebuilt twice with a path in both groups, the provider class
// lookup by name, path and mapping (a cycle ends it), and a census of the
// declaration table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "effects/render/effects_runtime_declarations.h"
#include "effects/render/effects_runtime_module.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/debug_context.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/registry_settings.h"
#include "effects/runtime/variable_triple.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/objects/enum_object.h"
#include "host/objects/field_declarations.h"
#include "host/objects/fields.h"
#include "host/startup/host_steps.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"
#include "host/startup/settings.h"
#include "effects/render/particle_shader_module.h"
#include "effects/runtime/testing/data_set_layouts.h"

namespace {

// Adds nothing to its base. It gives the lookup test a class whose short name, path and default
// object are known.
class LookupTestProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(LookupTestProvider, FunctionProvider)
};

// Plays the part of a user-defined value type. Its reflected name is UserPoint, not the C++ name,
// because the definition below passes that name explicitly.
struct UserPointValue {
  REFLECTED_STRUCT_BODY(UserPointValue)
  float X = 0, Y = 0;
};

}  // namespace

// Both definitions stand outside the unnamed namespace, yet can name the types, since its members
// are visible in the enclosing scope of the same file.
DEFINE_REFLECTED_CLASS(LookupTestProvider, u"/Script/EffectsRenderTests", 0)
DEFINE_REFLECTED_STRUCT_NAMED(UserPointValue, u"UserPoint", REFLECTED_FIELD(X) REFLECTED_FIELD(Y))

namespace {

// Shared by the observer and the start-up test. The observer is a plain function pointer and
// cannot capture a local, so the list has to live at file scope.
std::vector<std::string> Steps;
// Narrows each code unit to one char, which keeps the text only for ASCII step names. That is
// enough for the names compared below.
void RecordStep(const char16_t* Step) {
  std::string Narrow;
  for (const char16_t* C = Step; *C; ++C) Narrow.push_back(char(*C));
  Steps.push_back(Narrow);
}

TEST(EffectsRuntimeModule, StartUpAndShutDownRunTheirStepsInOrder) {
  Steps.clear();
  // The observer is global state. It is set back to null as the last act of this test, so that
  // later tests calling StartUp do not go on filling Steps.
  EffectsModuleStepObserver = &RecordStep;

  // The module is the registered one: the declarations registered it.
  ASSERT_TRUE(GetModuleRegistry().IsAvailable(u"Effects"));
  // A local instance is driven by hand so that the address of its callable can be compared later.
  // The feature registry holds that address, so ShutDown has to run before Module leaves scope.
  EffectsRuntimeModule Module;
  // Clearing first makes the front entry of the recorded list belong to this StartUp and not to an
  // earlier recording.
  GetHostSteps().ClearRecordedSteps();
  GetHostSteps().SetRecording(true);
  Module.StartUp();
  GetHostSteps().SetRecording(false);
  // The sixth step gives the light settings their defaults, then the card
  // and ribbon settings; the mesh settings come after them, in the seventh.
  const std::vector<std::string> StartUpSteps = {
      "InitializeInterpreter",      "InitVmTypeCache",           "RegisterSettingsListenerAndEventHandlers",
      "BuildWellKnownAttributes",   "BuildStaticAttributeVariableMaps",
      "ApplyLightRendererDefaults", "ApplyCardRendererDefaults", "ApplyRibbonRendererDefaults",
      "ApplyMeshRendererDefaults",  "LoadShaderModule",          "RegisterGpuSimulationInterface",
      "LoadFurtherModule"};
  // Whole vectors are compared, so a missing, extra or swapped step fails, not just a wrong name.
  EXPECT_EQ(Steps, StartUpSteps);
  // The interpreter's start is the host's step, recorded by name.
  const std::vector<const char16_t*>& HostStepsRun = GetHostSteps().GetRecordedSteps();
  // Must stop the test here, because front() on an empty vector is undefined.
  ASSERT_FALSE(HostStepsRun.empty());
  // Wrapping the pointer in a u16string compares the text. Two bare pointers would compare
  // addresses.
  EXPECT_EQ(std::u16string(HostStepsRun.front()), u"InitializeBytecodeInterpreter");
  // The real shader module was loaded (and started) and took the lookup.
  ASSERT_NE(ParticleShaderModuleInstance, nullptr);
  EXPECT_TRUE(ParticleShaderModuleInstance->ProviderLookupHandler.IsBound());
  EXPECT_TRUE(IsEffectsSettingsListenerRegistered());
  EXPECT_EQ(GetFeatureRegistry().GetCount(GpuSimulationInterfaceName), 1);
  // The registry hands back the module's own member, not a copy of it.
  EXPECT_EQ(GetFeatureRegistry().GetAt(GpuSimulationInterfaceName, 0), &Module.GpuSimulationCallable);
  EXPECT_TRUE(Module.GpuSimulationCallable.IsBound());
  // A filled name at this index shows that the attribute table was built. The binding test below
  // expects the same entry to bind as Particles.Position.
  EXPECT_FALSE(WellKnownAttributes[44].Name.IsNone());

  // Emptied between the phases, so the next comparison sees the shut-down steps alone.
  Steps.clear();
  Module.ShutDown();
  EXPECT_EQ(Steps, (std::vector<std::string>{"UnregisterEffectEventHandlers", "ResetShaderModuleLookup",
                                             "UnregisterGpuSimulationInterface", "ReleaseEffectsSettingsSnapshot"}));
  // The shader module instance is still there after this module's shut-down; only its lookup
  // handler has been unbound.
  EXPECT_FALSE(ParticleShaderModuleInstance->ProviderLookupHandler.IsBound());
  EXPECT_FALSE(IsEffectsSettingsListenerRegistered());
  EXPECT_EQ(GetFeatureRegistry().GetCount(GpuSimulationInterfaceName), 0);
  EffectsModuleStepObserver = nullptr;
}

// Buffers parked by destroyed sets are freed by a scene frame end, and none
// follows the module's shut-down: it frees them itself, except one a reader
// still holds.
TEST(EffectsRuntimeModule, ShutDownFreesParkedBuffersNoReaderHolds) {
  TestLayoutBuilder Builder(u"ParkedSet");
  Builder.Add(u"X", TestFloatType(), 1, 0);
  // Returns a buffer whose set is already destroyed. Four instances are written, ending the write
  // makes the buffer current, and deleting the set parks it instead of freeing it. The pointer
  // therefore stays valid only until a drain finds the buffer without a lock.
  auto MakeParked = [&](bool Hold) -> ParticleDataBuffer* {
    auto* Set = new ParticleDataSet(Builder.Record);
    Set->ResetBuffers();
    ParticleDataBuffer* Buffer = Set->BeginWriteBuffer(true);
    Set->PrepareDestinationBuffer(4, false);
    // Index 3 is the last of the four instances prepared above, so the later read also covers the
    // end of the row.
    Buffer->GetFloatRow(0)[3] = 5.0f;
    Buffer->NumInstances = 4;
    Set->EndWriteBuffer(true);
    ParticleDataBuffer* Current = Set->CurrentBuffer;
    // The lock has to be taken while the set still owns the buffer, and it stands for a reader
    // that outlives the set.
    if (Hold) Current->LockCount.fetch_add(1);
    delete Set;
    return Current;
  };
  // Other tests may have left parked buffers behind, so the growth is measured from this count.
  const int32_t Before = ParkedDataBuffers.GetCount();
  // The result is dropped on purpose: nobody holds this buffer, so the pointer would dangle after
  // the shut-down below.
  MakeParked(false);
  ParticleDataBuffer* Held = MakeParked(true);
  // Asks for at least two more than before, and allows for more because a set may park more than
  // its current buffer. With Before at 0, a count of 2 passes and 1 fails.
  ASSERT_GT(ParkedDataBuffers.GetCount(), Before + 1);

  EffectsRuntimeModule Module;
  Module.StartUp();
  Module.ShutDown();
  // The count is absolute, not relative to Before, so buffers parked by earlier tests must be gone
  // as well. It also guards the index 0 read on the next line.
  ASSERT_EQ(ParkedDataBuffers.GetCount(), 1) << "only the held buffer stays";
  EXPECT_EQ(ParkedDataBuffers[0], Held);
  EXPECT_EQ(Held->GetFloatRow(0)[3], 5.0f) << "still readable";

  // Once its reader lets go, the next drain frees it.
  Held->LockCount.fetch_sub(1);
  // One buffer goes from the list here while the call returns 0, so the result is not the number
  // freed.
  EXPECT_EQ(DrainParkedDataBuffers(), 0);
  EXPECT_EQ(ParkedDataBuffers.GetCount(), 0);
}

// Counts matches instead of testing for presence, so that an expected 1 also catches a pair
// entered twice.
int32_t CountOf(const DynArray<VmTypePair>& List, const VmTypePair& Pair) {
  int32_t Count = 0;
  for (const VmTypePair& Entry : List) Count += Entry == Pair;
  return Count;
}

TEST(EffectsRuntimeModule, TypeListsRebuildTwiceWithAPathInBothGroups) {
  InitVmTypeCache();
  // The package has no outer object, which makes the type object's path
  // /Game/VmUserTypes.UserPoint, the text used near the end of this test.
  ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, u"/Game/VmUserTypes");
  auto* TypeObject = ConstructObject<StructTypeObject>(Package, u"UserPoint");
  // The type object only wraps the struct. It has to be filled in before the lists are built,
  // since registration works from the path to this object.
  TypeObject->Struct = UserPointValue::StaticStruct();
  ASSERT_EQ(AsReflectedType(TypeObject), UserPointValue::StaticStruct());

  EffectsTypeSettings& Settings = EffectsTypeSettings::Get();
  const ObjectPath Path = ObjectPath::FromObject(TypeObject);
  // The same path goes into both groups, so the shared lists meet the type twice in one rebuild
  // and must still hold it once.
  Settings.UserTypesGroupA.Add(Path);
  Settings.UserTypesGroupB.Add(Path);

  RegisterVmTypeLists();
  // Taken as a copy, because the next call rebuilds the global list that it is compared with.
  const DynArray<VmTypePair> NativeFirst = NativeRegisteredTypes;
  const int32_t AllFirst = RegisteredTypes.GetCount();
  RegisterVmTypeLists();
  // The expected pair names the wrapped struct, not the type object that the path leads to.
  const VmTypePair User{UserPointValue::StaticStruct(), VmTypeKindStruct, -1, -1};
  EXPECT_EQ(CountOf(RegisteredTypes, User), 1);
  EXPECT_EQ(CountOf(RegisteredTypesGroupA, User), 1);
  EXPECT_EQ(CountOf(RegisteredTypesGroupB, User), 1);
  EXPECT_EQ(CountOf(UserDefinedTypes, User), 1);
  EXPECT_EQ(RegisteredTypes.GetCount(), AllFirst);
  // Equal counts are required before the loop indexes both lists. The loop then checks that the
  // order is stable too.
  ASSERT_EQ(NativeRegisteredTypes.GetCount(), NativeFirst.GetCount());
  for (int32_t i = 0; i < NativeFirst.GetCount(); ++i) EXPECT_TRUE(NativeRegisteredTypes[i] == NativeFirst[i]);
  EXPECT_EQ(CountOf(RegisteredTypes, FloatTypePair), 1);

  // Without the path the next rebuild removes the type.
  Settings.UserTypesGroupA.Reset();
  // These settings are global, so emptying both groups also keeps the path from reaching later
  // tests.
  Settings.UserTypesGroupB.Reset();
  RegisterVmTypeLists();
  EXPECT_EQ(CountOf(RegisteredTypes, User), 0);
  EXPECT_EQ(CountOf(RegisteredTypesGroupA, User), 0);
  // A path made from text must match one made from the object, so the match rests on the path and
  // not on how it was built.
  EXPECT_NE(FindObjectPathInArray(DynArray<ObjectPath>{Path}, ObjectPath::FromText(u"/Game/VmUserTypes.UserPoint")),
            nullptr);
  Package->MarkForDisposal();
  CollectGarbage();
}

TEST(EffectsRuntimeModule, TypePairsAndTypeTestsAtTheirEdges) {
  InitVmTypeCache();
  DynArray<VmTypePair> List;
  // Equality covers the kind as well as the type, which is why the same quaternion type is used
  // again below with another kind.
  const VmTypePair Struct{GetVmQuatType(), VmTypeKindStruct, -1, -1};
  EXPECT_EQ(AddUniqueTypePair(List, Struct), 0);
  EXPECT_EQ(AddUniqueTypePair(List, FloatTypePair), 1);
  EXPECT_EQ(AddUniqueTypePair(List, Struct), 0);  // present: the old index, nothing appended
  EXPECT_EQ(List.GetCount(), 2);
  const VmTypePair OtherKind{GetVmQuatType(), VmTypeKindObject, -1, -1};
  EXPECT_EQ(AddUniqueTypePair(List, OtherKind), 2);  // another kind is another pair

  // A null type is refused even when the kind says object, so callers may ask before they have a
  // type.
  EXPECT_FALSE(IsFunctionProviderType(nullptr, VmTypeKindObject));
  EXPECT_TRUE(IsFunctionProviderType(LookupTestProvider::StaticClass(), VmTypeKindObject));
  EXPECT_FALSE(IsKnownVmType(BoolTypePair));
  EXPECT_FALSE(IsKnownVmType(ObjectTypePair));
  EXPECT_FALSE(IsKnownVmType(VmTypePair{}));
  EXPECT_TRUE(IsKnownVmType(FloatTypePair));
  EXPECT_EQ(ResolveVmStructType(VmTypePair{}), nullptr);
  // An enum pair resolves to the int32 type, while the empty pair above resolves to null.
  EXPECT_EQ(ResolveVmStructType(VmTypePair{EnumTypeA, VmTypeKindEnum, -1, -1}), Int32TypePair.TypeObject);
}

TEST(EffectsRuntimeModule, ProviderClassesAreFoundByNamePathAndBoundedMappings) {
  ReflectedClass* Class = LookupTestProvider::StaticClass();
  // Registered by hand so the lookup can find it. Adding through the unique helper leaves a single
  // entry if the class is already listed.
  AddUniqueTypePair(RegisteredTypes, VmTypePair{Class, VmTypeKindObject, -1, -1});
  // The lookups below are compared with this default object: they return it, not the class.
  ReflectedObject* Default = Class->GetDefaultObject(true);
  ASSERT_NE(Default, nullptr);

  EXPECT_EQ(FindRegisteredProviderClass(u"LookupTestProvider"), Default);
  const String Path = Class->GetPathName();
  EXPECT_EQ(FindRegisteredProviderClass(Path.GetText()), Default);
  EXPECT_EQ(FindRegisteredProviderClass(u"NoSuchProvider"), nullptr);
  EXPECT_EQ(FindRegisteredProviderClass(nullptr), nullptr);

  // A chain of two mappings reaches the class.
  auto Triple = [](const char16_t* Name) { return NameTriple{InternedName(Name), InternedName(), InternedName()}; };
  // The lookup has to follow both steps: OldLookupProvider to MidLookupProvider, then to
  // LookupTestProvider, which is registered.
  AddNameMapping(NameMappingModeClass, Triple(u"OldLookupProvider"), Triple(u"MidLookupProvider"));
  AddNameMapping(NameMappingModeClass, Triple(u"MidLookupProvider"), Triple(u"LookupTestProvider"));
  EXPECT_EQ(FindRegisteredProviderClass(u"OldLookupProvider"), Default);

  // A cycle ends in null after the bounded number of steps.
  AddNameMapping(NameMappingModeClass, Triple(u"CycleA"), Triple(u"CycleB"));
  AddNameMapping(NameMappingModeClass, Triple(u"CycleB"), Triple(u"CycleA"));
  // Neither name is registered, so the walk goes from CycleA to CycleB and back until the step
  // limit ends it. Without that limit this call would not return.
  EXPECT_EQ(FindRegisteredProviderClass(u"CycleA"), nullptr);
  // A mapping onto itself too.
  AddNameMapping(NameMappingModeClass, Triple(u"SelfMapped"), Triple(u"SelfMapped"));
  EXPECT_EQ(FindRegisteredProviderClass(u"SelfMapped"), nullptr);

  // The mapping table is global, so each source name added above is removed again. The check after
  // the loop shows that the old name no longer leads anywhere.
  for (const char16_t* Name : {u"OldLookupProvider", u"MidLookupProvider", u"CycleA", u"CycleB", u"SelfMapped"}) {
    RemoveNameMapping(NameMappingModeClass, Triple(Name));
  }
  EXPECT_EQ(FindRegisteredProviderClass(u"OldLookupProvider"), nullptr);
}

TEST(EffectsRuntimeModule, AttributeBindingsReadTheirCounterpartAndDefault) {
  InitVmTypeCache();
  BuildWellKnownAttributes();
  BuildStaticAttributeVariableMaps();
  ASSERT_FALSE(AttributeCounterpartMap.IsEmpty());
  const int32_t Rows = AttributeCounterpartMap.GetCount();
  // StartUp runs this same step, so it can happen several times in one process and must not add
  // rows again.
  BuildStaticAttributeVariableMaps();  // a second run leaves the tables as they are
  EXPECT_EQ(AttributeCounterpartMap.GetCount(), Rows);
  // Both tables have equally many rows, in keeping with a default for each counterpart.
  EXPECT_EQ(AttributeDefaultValueMap.GetCount(), Rows);

  // The particle position: its counterpart, and the owner's position as its default.
  VariableTriple Position;
  VariableTriple::BuildForAttribute(Position, WellKnownAttributes[44]);
  EXPECT_EQ(Position.Bound.Name, InternedName(u"Particles.Position"));
  EXPECT_EQ(Position.DataSet.Name, InternedName(u"Particles.PositionValue"));
  // Identity is checked with type and kind, so the counterpart must keep those of the attribute
  // and differ in name only.
  EXPECT_TRUE(Position.DataSet.HasSameIdentity(VmVariable(InternedName(u"Particles.PositionValue"),
                                                          WellKnownAttributes[44].Type,
                                                          WellKnownAttributes[44].TypeKind)));
  EXPECT_EQ(Position.Default.Name, WellKnownAttributes[4].Name);

  // The colour defaults to opaque white.
  VariableTriple Color;
  VariableTriple::BuildForAttribute(Color, WellKnownAttributes[46]);
  // Sixteen bytes are four floats. The size is asserted first because the memcpy below reads that
  // many from raw storage.
  ASSERT_EQ(Color.Default.Value.GetCount(), 16);
  float Lanes[4] = {};
  std::memcpy(Lanes, Color.Default.Value.GetData(), sizeof(Lanes));
  for (const float Lane : Lanes) EXPECT_EQ(Lane, 1.0f);

  // An attribute outside the tables binds to itself with an unnamed object default.
  VariableTriple Time;
  VariableTriple::BuildForAttribute(Time, WellKnownAttributes[2]);
  EXPECT_EQ(Time.DataSet.Name, WellKnownAttributes[2].Name);
  EXPECT_TRUE(Time.Default.Name.IsNone());
  EXPECT_TRUE(Time.Default.Type == ObjectTypePair.TypeObject);
}

TEST(EffectsRuntimeDeclarations, CensusByKindAndFlags) {
  using Kind = EffectsDeclarationKind;
  int32_t ByKind[10] = {};
  int32_t Flag40 = 0, Flag4 = 0, Outside = 0, WithCallback = 0;
  for (int32_t i = 0; i < EffectsRuntimeDeclarationCount; ++i) {
    const EffectsDeclaration& Row = EffectsRuntimeDeclarations[i];
    // The kind is used directly as an index, so ByKind needs one slot for each kind in the table.
    // A new kind means a larger array.
    ++ByKind[int32_t(Row.Kind)];
    const bool Setting = Row.Kind == Kind::BoundInt32 || Row.Kind == Kind::BoundFloat ||
                         Row.Kind == Kind::Int32Setting || Row.Kind == Kind::Command ||
                         Row.Kind == Kind::WorldCommand;
    // Flags are counted for the five setting kinds only, so the same bits on a name or lock row do
    // not disturb the totals.
    if (Setting && Row.Flags == 0x40) ++Flag40;
    if (Setting && Row.Flags == 4) ++Flag4;
    Outside += Row.OutsideReaders;
    WithCallback += Row.Changed != nullptr;
  }
  EXPECT_EQ(ByKind[int32_t(Kind::ModuleRegistration)], 1);
  EXPECT_EQ(ByKind[int32_t(Kind::Lock)], 1);
  EXPECT_EQ(ByKind[int32_t(Kind::NarrowName)], 8);
  EXPECT_EQ(ByKind[int32_t(Kind::WideName)], 39);
  EXPECT_EQ(ByKind[int32_t(Kind::WideString)], 7);
  EXPECT_EQ(ByKind[int32_t(Kind::BoundInt32)], 43);
  EXPECT_EQ(ByKind[int32_t(Kind::BoundFloat)], 8);
  EXPECT_EQ(ByKind[int32_t(Kind::Int32Setting)], 1);
  EXPECT_EQ(ByKind[int32_t(Kind::Command)], 1);
  EXPECT_EQ(ByKind[int32_t(Kind::WorldCommand)], 2);
  // The kinds must add up to this total: 1 + 1 + 8 + 39 + 7 + 43 + 8 + 1 + 1 + 2 = 111. Adding a
  // declaration changes its kind's count and this one.
  EXPECT_EQ(EffectsRuntimeDeclarationCount, 111);
  EXPECT_EQ(Flag40, 9);
  EXPECT_EQ(Flag4, 1);
  EXPECT_EQ(Outside, 49);
  EXPECT_EQ(WithCallback, 2);

  // Every setting row is registered under its name with its flags.
  SettingsRegistry& Settings = GetSettingsRegistry();
  for (int32_t i = 0; i < EffectsRuntimeDeclarationCount; ++i) {
    const EffectsDeclaration& Row = EffectsRuntimeDeclarations[i];
    // Relies on the enum's order: the setting kinds must stay at or after BoundInt32, and the
    // others before it.
    if (Row.Kind < Kind::BoundInt32) continue;
    SettingEntry* Entry = Settings.FindByName(Row.Name);
    ASSERT_NE(Entry, nullptr) << i;
    // Only bits 4 and 0x40 are compared, so the entry may carry other flags.
    EXPECT_EQ(Entry->GetFlags() & (4u | 0x40u), Row.Flags & (4u | 0x40u)) << i;
  }
  EXPECT_NE(Settings.FindByName(u"fx.GpuSortMinParticles"), nullptr);
  EXPECT_NE(Settings.FindByName(u"fx.GpuSortKeyMode"), nullptr);
}

TEST(EffectsRuntimeDeclarations, WideStringsHaveTheirCodeUnitCounts) {
  // Counted with their terminators.
  const int32_t Expected[5] = {16, 13, 12, 13, 13};
  // GetLength leaves out the terminator, so an expected 16 means 15 visible code units.
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(AudioParameterPrefixes[i].GetLength() + 1, Expected[i]) << i;
  EXPECT_EQ(DefaultContextText.GetLength() + 1, 8);
  EXPECT_EQ(GpuSimulationInterfaceName, InternedName(u"EffectsGpuSimulation"));
  EXPECT_EQ(ForceDragFunctionNames[6], InternedName(u"IntegrateForceDrag"));
  EXPECT_EQ(TraceSecondTag, InternedName(u"TraceSecond"));
}

}  // namespace
