// The particle shader module: parameter structs, program types, defines and
// predicates, binding, provider parameters, serialisation of provider
// records, pass setters and record routines, and the hand-over from the
// effects runtime module's start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "effects/render/effects_runtime_module.h"
#include "effects/render/particle_program_passes.h"
#include "effects/render/particle_programs.h"
#include "effects/render/particle_shader_module.h"
#include "effects/render/particle_shader_structs.h"
#include "effects/render/provider_parameter_info.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/effect_script.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/shared_shader_entry.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/io/archive.h"
#include "host/render/platform_features.h"
#include "host/render/type_layout.h"
#include "host/testing/log_capture.h"

namespace {

// A provider with a GPU parameter object that counts its objects and binds
// one resource by the entry's symbol.
struct CountingParameters : LaidOutObject {
  ShaderResourceParameter Bound;
};
// Goes up when a provider creates an object and down when the layout's Destruct runs. It belongs
// to the whole process, so tests compare it with a value read beforehand instead of with 0.
int32_t LiveParameterObjects = 0;
void DestroyCountingParameters(void*) { --LiveParameterObjects; }
// Copies the standard operations and replaces Destruct alone, so whatever else is done with these
// objects stays standard while their destruction can be counted.
StaticTypeLayoutOperations CountingOperations = [] {
  StaticTypeLayoutOperations Ops = StandardLayoutOperations;
  Ops.Destruct = &DestroyCountingParameters;
  return Ops;
}();
// Holds only the address of CountingOperations. Both are statics of this test program, so the
// pointer stays valid for as long as any object refers to the layout.
StaticTypeLayout CountingLayout = [] {
  StaticTypeLayout Layout;
  Layout.Name = u"CountingParameters";
  Layout.Size = sizeof(CountingParameters);
  Layout.Alignment = 8;
  Layout.Operations = &CountingOperations;
  return Layout;
}();

class ParticleTestProviderA : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(ParticleTestProviderA, FunctionProvider)
 public:
  // ActualLayout is what leads to the counting Destruct; without it the counter would rise and not
  // fall again. Owner is left alone here, because the binding code is expected to set it to the
  // provider.
  LaidOutObject* CreateGpuParameterObject() const override {
    auto* Object = ::new (AllocateMemory(sizeof(CountingParameters), 8)) CountingParameters();
    Object->ActualLayout = &CountingLayout;
    ++LiveParameterObjects;
    return Object;
  }
  void BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                              const ShaderParameterMap& Map) const override {
    // The cast holds because the object handed in comes from CreateGpuParameterObject of this same
    // class. The entry's symbol is the name looked up in the map, so the symbol "First" finds the
    // resource "First".
    ShaderResourceParameter::Bind(static_cast<CountingParameters*>(Object)->Bound, Map, Info.Symbol.GetText(), 0);
  }
};
// A provider without GPU parameters.
class ParticleTestProviderB : public FunctionProvider {
  // Overrides nothing. The inherited behaviour gives no parameter object, which the binding tests
  // see as a record with a provider and a Parameters word of 0.
  DECLARE_REFLECTED_CLASS(ParticleTestProviderB, FunctionProvider)
};

}  // namespace

// The unnamed namespace is closed around these two lines so that the definitions stand at global
// scope. The classes inside it can still be named from here, as this is the same translation unit.
DEFINE_REFLECTED_CLASS(ParticleTestProviderA, u"/Script/EffectsRenderTests", 0)
DEFINE_REFLECTED_CLASS(ParticleTestProviderB, u"/Script/EffectsRenderTests", 0)

namespace {

// ---- Structs ------------------------------------------------------------------------

TEST(ParticleShaderStructs, MembersAscendInTheirTablesAndKeepThePackingRule) {
  const int32_t Counts[5] = {27, 24, 8, 32, 10};
  const uint32_t Sizes[5] = {160, 160, 64, 224, 64};
  for (int32_t s = 0; s < ParticleShaderStructCount; ++s) {
    SCOPED_TRACE(s);
    const GpuParameterStructType& Type = GetParticleShaderParameters(s);
    ASSERT_TRUE(Type.Registered);
    EXPECT_EQ(Type.Size, Sizes[s]);
    EXPECT_EQ(Type.Size % 16, 0u);
    ASSERT_EQ(Type.Members.GetCount(), Counts[s]);
    // End is the first byte after the previous member. Each member must start at or after it,
    // which allows gaps but no overlap.
    uint32_t End = 0;
    for (int32_t m = 0; m < Type.Members.GetCount(); ++m) {
      const GpuParameterStructMember& Member = Type.Members[m];
      EXPECT_EQ(Member.MemberOffset, ParticleShaderStructs[s].Rows[m].Offset);
      EXPECT_GE(Member.MemberOffset, End) << m;  // ascending, no overlap
      EXPECT_EQ(Member.Multiplicity, 1u);
      // Members of type code 6 take eight bytes, aligned to eight, and carry a kind text. The
      // others take four bytes per component and share the empty text.
      if (Member.TypeCode == 6) {
        EXPECT_EQ(Member.MemberOffset % 8, 0u);
        EXPECT_EQ(Member.ComponentCount, 1u);
        EXPECT_NE(Member.KindText[0], 0);
        End = Member.MemberOffset + 8;
      } else {
        const uint32_t Bytes = 4 * Member.ComponentCount;
        // Three components at offset 4 reach 4 + 12 = 16 and fit. At offset 8 they would reach 20
        // and cross into the next 16 bytes.
        EXPECT_LE(Member.MemberOffset % 16 + Bytes, 16u) << m;  // never crosses 16 bytes
        EXPECT_EQ(Member.KindText, SharedEmptyText);  // the one empty text, not a copy
        End = Member.MemberOffset + Bytes;
      }
      EXPECT_LE(End, Type.Size);
    }
  }
  // A leaves bytes 4 to 15 empty; its facing axis ends where the last
  // member starts; B ends its members at 152; C and E at 56.
  EXPECT_EQ(GetParticleShaderParameters(0).Members[1].MemberOffset, 16u);
  // The 12 added here are three components of four bytes. Member 26 starts exactly where they end,
  // so no padding lies between the two.
  EXPECT_EQ(GetParticleShaderParameters(0).Members[25].MemberOffset + 12, GetParticleShaderParameters(0).Members[26].MemberOffset);
  // The last member of struct 1 starts at 148 and takes four bytes. Rounding the end at 152 up to
  // a multiple of 16 gives the size of 160 checked above; 56 becomes 64 in the same way.
  EXPECT_EQ(GetParticleShaderParameters(1).Members[23].MemberOffset + 4, 152u);
  EXPECT_EQ(GetParticleShaderParameters(2).Members[7].MemberOffset + 8, 56u);
  EXPECT_EQ(GetParticleShaderParameters(4).Members[9].MemberOffset + 8, 56u);
  // Shared names are one text.
  EXPECT_EQ(GetParticleShaderParameters(0).Members[0].MemberName, GetParticleShaderParameters(3).Members[0].MemberName);
  // Compares pointers rather than characters: two structs must refer to the very same kind text.
  EXPECT_EQ(GetParticleShaderParameters(2).Members[3].KindText, GetParticleShaderParameters(4).Members[8].KindText);
}

TEST(ParticleShaderStructs, TheChainRunsFromTheLastMemberAndTheReversalKeepsTheMiddle) {
  DynArray<GpuParameterStructMember> Members;
  // The chain starts at the last member and appends on its way to the first. The raw list
  // therefore descends from 156 to 0, and the return value is the number of members appended.
  EXPECT_EQ(RunMemberAppenderChain(ParticleShaderStructs[0].First, Members), 27);
  EXPECT_EQ(Members[0].MemberOffset, 156u);
  EXPECT_EQ(Members[26].MemberOffset, 0u);
  // With 27 members, index 13 mirrors onto itself (26 - 13 = 13), so the reversal must leave it in
  // place while the two ends change over.
  const uint32_t Middle = Members[13].MemberOffset;
  ReverseStructMembers(Members);
  EXPECT_EQ(Members[13].MemberOffset, Middle);
  EXPECT_EQ(Members[0].MemberOffset, 0u);
  EXPECT_EQ(Members[26].MemberOffset, 156u);

  DynArray<GpuParameterStructMember> One;
  // A single member has no partner to swap with and must come through unchanged.
  One.AddZeroed();
  One[0].MemberOffset = 7;
  ReverseStructMembers(One);
  EXPECT_EQ(One[0].MemberOffset, 7u);
}

// ---- Program types, defines, predicates -----------------------------------------------

String DefineOf(const ProgramCompileEnvironment& Environment, const char16_t* Name) {
  // A missing define becomes "-", so a failing comparison prints a readable value and no null
  // pointer is followed.
  const String* Found = Environment.FindDefine(Name);
  return Found ? *Found : String(u"-");
}

TEST(ParticlePrograms, TypesCarryTheirDeclarationValues) {
  struct Row { ParticleProgram Program; int32_t Kind, Permutations, Size; };
  const Row Rows[] = {{ParticleProgram::A, 0, 1, 304}, {ParticleProgram::Script, 3, 1, 672},
                      {ParticleProgram::B, 0, 1, 312}, {ParticleProgram::C, 0, 1, 296},
                      {ParticleProgram::D, 0, 2, 312}, {ParticleProgram::E, 0, 1, 304},
                      {ParticleProgram::F, 0, 1, 328}, {ParticleProgram::G, 0, 2, 336}};
  for (const Row& R : Rows) {
    const GpuProgramType& Type = GetParticleProgramType(R.Program);
    SCOPED_TRACE(int32_t(R.Program));
    EXPECT_TRUE(Type.Registered);
    EXPECT_EQ(Type.ClassTable, &ProgramTypeClassTable);
    EXPECT_EQ(Type.Kind, R.Kind);
    EXPECT_EQ(Type.PermutationCount, R.Permutations);
    EXPECT_EQ(Type.InstanceSize, R.Size);
    EXPECT_EQ(Type.Stage, 5);
    EXPECT_EQ(Type.FifthCallback, static_cast<FifthCallbackFunction>(&ReturnTrue));
    EXPECT_EQ(Type.ExtraLayout, nullptr);
    ASSERT_NE(Type.Layout, nullptr);
    // The type's instance size and its layout's size are kept separately and must agree, as the
    // layout describes the memory of that instance.
    EXPECT_EQ(Type.Layout->Size, uint32_t(R.Size));
  }
  // B and D share one creation function, which fits their common instance size of 312.
  EXPECT_EQ(GetParticleProgramType(ParticleProgram::D).CreateInstance,
            GetParticleProgramType(ParticleProgram::B).CreateInstance);
  // D and E have the same second text. Only the third text tells them apart among the values
  // compared here.
  EXPECT_EQ(GetParticleProgramType(ParticleProgram::D).SecondText, GetParticleProgramType(ParticleProgram::E).SecondText);
  EXPECT_NE(GetParticleProgramType(ParticleProgram::D).ThirdText, GetParticleProgramType(ParticleProgram::E).ThirdText);
}

TEST(ParticlePrograms, DefinesPerTypeAndPermutation) {
  namespace N = ParticleProgramDefines;
  struct Case { ParticleProgram Program; int32_t Platform, Permutation; std::vector<std::pair<const char16_t*, const char16_t*>> Defines; };
  const Case Cases[] = {
      {ParticleProgram::A, 0, 0, {{N::GroupSizeT, u"64"}}},
      {ParticleProgram::Script, 2, 0, {{N::GroupSizeS, u"64"}}},
      {ParticleProgram::Script, 4, 0, {{N::GroupSizeS, u"64"}}},
      {ParticleProgram::Script, 0, 0, {{N::GroupSizeS, u"32"}}},
      {ParticleProgram::Script, 3, 0, {{N::GroupSizeS, u"32"}}},
      {ParticleProgram::Script, 6, 0, {{N::GroupSizeS, u"32"}}},
      {ParticleProgram::B, 0, 0, {}},
      {ParticleProgram::C, 0, 0, {}},
      {ParticleProgram::D, 0, 0, {{N::CombinedP, u"0"}, {N::GroupSizeT, u"64"}, {N::CountFirst, u"5"}, {N::CountSecond, u"3"}}},
      {ParticleProgram::D, 0, 1, {{N::CombinedP, u"1"}, {N::GroupSizeT, u"64"}, {N::CountFirst, u"5"}, {N::CountSecond, u"3"}}},
      {ParticleProgram::E, 0, 0, {{N::GroupSizeT, u"64"}, {N::CountFirst, u"5"}, {N::CountSecond, u"3"}}},
      {ParticleProgram::F, 0, 0, {{N::GroupSizeS, u"64"}}},
      {ParticleProgram::G, 0, 0, {{N::KeyedQ, u"0"}, {N::GroupSizeT, u"64"}, {N::KeyedNumbered[0], u"1"},
                                  {N::KeyedNumbered[1], u"2"}, {N::KeyedNumbered[2], u"3"}, {N::KeyedNumbered[3], u"4"}}},
      {ParticleProgram::G, 0, 1, {{N::KeyedQ, u"1"}, {N::GroupSizeT, u"64"}, {N::KeyedNumbered[0], u"1"},
                                  {N::KeyedNumbered[1], u"2"}, {N::KeyedNumbered[2], u"3"}, {N::KeyedNumbered[3], u"4"}}},
  };
  for (const Case& C : Cases) {
    // Packs the case into one number for the failure message: platform 4 with permutation 0 adds
    // 40 to the program's hundreds.
    SCOPED_TRACE(int32_t(C.Program) * 100 + C.Platform * 10 + C.Permutation);
    ProgramCompileEnvironment Environment;
    GetParticleProgramType(C.Program).EnvironmentHook(ProgramCompileParameters{C.Platform, C.Permutation, 0}, Environment);
    // The loop below looks only at the listed names. The count is what catches an extra define,
    // and for B and C, with empty lists, it is the whole check.
    EXPECT_EQ(Environment.GetDefineCount(), int32_t(C.Defines.size()));
    for (const auto& [Name, Value] : C.Defines) EXPECT_EQ(DefineOf(Environment, Name), String(Value));
  }
}

class PlatformTableTest : public ::testing::Test {
 protected:
  // The tests of this fixture write into the global capability table. Refilling it here also
  // happens after a failed assertion, so the next test starts from the regular entries.
  void TearDown() override { FillPlatformCapabilityTable(); }
};

TEST_F(PlatformTableTest, FeatureLevelsByPlatformGroupAndTable) {
  // Platforms 0 and 11 are not given a level here, and are expected to stop at 3 and 1. Platform 1
  // follows its table entry: with 2 it accepts 2 and refuses 3, and after the change to 9 it
  // accepts 9 at once, so no earlier answer is kept.
  PlatformCapabilityTable[1].FeatureLevel = 2;
  EXPECT_TRUE(PlatformSupportsFeatureLevel(0, 3));
  EXPECT_FALSE(PlatformSupportsFeatureLevel(0, 4));
  EXPECT_TRUE(PlatformSupportsFeatureLevel(11, 1));
  EXPECT_FALSE(PlatformSupportsFeatureLevel(11, 2));
  EXPECT_TRUE(PlatformSupportsFeatureLevel(1, 2));
  EXPECT_FALSE(PlatformSupportsFeatureLevel(1, 3));
  PlatformCapabilityTable[1].FeatureLevel = 9;
  EXPECT_TRUE(PlatformSupportsFeatureLevel(1, 9));
  // Codes outside the table read nothing.
  for (int32_t Code : {-1, 49, 1000}) EXPECT_FALSE(PlatformSupportsFeatureLevel(Code, 0)) << Code;
}

TEST_F(PlatformTableTest, CapablePlatformRuleAndPlatformSupport) {
  // All bits set means that the mask refuses nothing, so the first results depend on the platform
  // code and its table entry alone.
  EnabledPlatformMask = ~uint64_t(0);
  // The three codes get identical entries. When 11 and 30 are refused all the same, the cause has
  // to be the code itself.
  for (int32_t Code : {5, 11, 30}) {
    PlatformCapabilityTable[Code].Identity = 0x1234;
    PlatformCapabilityTable[Code].FeatureLevel = 5;
    PlatformCapabilityTable[Code].CapabilityFlags = 1u << 19;
  }
  auto Capable = [](int32_t Code) { return ShouldCompileOnCapablePlatform(ProgramCompileParameters{Code, 0, 0}); };
  // The expected value is asked for instead of written as true, so the test also holds where
  // platform 5 is not supported.
  const bool FiveSupported = IsPlatformFeatureSupported(5);
  EXPECT_EQ(Capable(5), FiveSupported);
  EXPECT_FALSE(Capable(11));
  EXPECT_FALSE(Capable(30));
  PlatformCapabilityTable[5].CapabilityFlags |= 1u;  // bit 0 set: never
  EXPECT_FALSE(Capable(5));
  // Puts the accepted flags back first, so that the cleared mask is the only reason left for the
  // next refusal.
  PlatformCapabilityTable[5].CapabilityFlags = 1u << 19;
  EnabledPlatformMask = 0;
  EXPECT_FALSE(Capable(5));
  // Codes outside the table must give false for both predicates. The mask has 64 bits, so 64 and
  // 100 have no bit in it either.
  for (int32_t Code : {-1, 49, 64, 100}) {
    EXPECT_FALSE(Capable(Code)) << Code;
    EXPECT_FALSE(ShouldCompileIfPlatformSupported(ProgramCompileParameters{Code, 0, 0})) << Code;
  }
  EXPECT_EQ(ShouldCompileIfPlatformSupported(ProgramCompileParameters{0, 0, 0}), IsPlatformFeatureSupported(0));
}

// ---- Binding ----------------------------------------------------------------------

TEST(ParticleProgramBinding, ComposedNamesAndStandaloneFields) {
  ShaderParameterMap Map;
  // The entry is called just "RW". Binding an empty name composes "RW" plus nothing and finds it
  // for the write half, while the empty name itself is not in the map and leaves the read half
  // unbound.
  Map.AddResource(u"RW", 3, 1);
  Map.AddResource(ParticleProgramNames::K4, 1, 1);
  Map.AddResource(u"RWInstanceCounts", 2, 1);
  ShaderReadWriteParameter Pair;
  BindShaderParameterByComposedName(Pair, Map, u"");
  EXPECT_EQ(Pair.Write.BaseIndex, 3);  // the prefix alone
  EXPECT_EQ(Pair.Read.NumResources, 0);

  // Permutation 1 is passed in so that the check on PermutationIndex cannot be met by a default of
  // 0.
  const CompiledProgramInitializer Init{&GetParticleProgramType(ParticleProgram::D), 1, 0, &Map};
  auto* D = static_cast<ParticleComputeProgramDInstance*>(CreateCompiledParticleProgram(ParticleProgram::D, Init));
  ASSERT_NE(D, nullptr);
  EXPECT_EQ(D->Source.BaseIndex, 1);
  EXPECT_EQ(D->Source.NumResources, 1);
  // Only the "RW" form of the name is in the map, so the write half gets index 2 and the read half
  // stays empty. Finding one half must not depend on finding the other.
  EXPECT_EQ(D->Counts.Write.BaseIndex, 2);
  EXPECT_EQ(D->Counts.Read.NumResources, 0);
  // Names missing from the map are no error: their fields keep a count or size of 0, which is how
  // setters recognise an unbound field.
  EXPECT_EQ(D->Second.Write.NumResources, 0);
  EXPECT_EQ(D->Offsets.NumBytes, 0);
  EXPECT_EQ(D->PermutationIndex, 1);
  delete D;
}

TEST(ParticleProgramBinding, ScriptProgramFamiliesSlotsAndDescription) {
  ShaderParameterMap Map;
  for (int32_t Family = 0; Family < ScriptFamilyCount; ++Family) {
    // Number 0 is put into the map as bait. The program binds only the numbers 1 to 4, so an index
    // ending in 0 would show a numbering that starts too early.
    for (int32_t n = 0; n <= 4; ++n) {
      String Name(ScriptFamilyPrefixes[Family]);
      Name += char16_t(u'0' + n);
      // Families from 4 up are values and have no writable form. The code goes into the buffer
      // index, so family 7, number 3 is found again as 73.
      if (Family >= 4) {
        Map.AddValue(Name.GetText(), uint16_t(Family * 10 + n), 0, 4);
        continue;
      }
      Map.AddResource(Name.GetText(), uint16_t(Family * 10 + n), 1);
      String Writable(u"RW");
      Writable += Name;
      // Writable entries lie 100 above the plain ones: family 1, number 3 is 13 to read and 113 to
      // write. Each index thus tells family, number and half, and a mixed-up binding is recognised
      // by its value.
      Map.AddResource(Writable.GetText(), uint16_t(100 + Family * 10 + n), 1);
    }
  }
  const int32_t Lengths[ScriptFamilyCount] = {15, 17, 14, 16, 31, 29, 30, 28};
  for (int32_t Family = 0; Family < ScriptFamilyCount; ++Family)
    EXPECT_EQ(String(ScriptFamilyPrefixes[Family]).GetLength(), Lengths[Family]);
  const String Description(u"script program");
  const CompiledProgramInitializer Init{&GetParticleProgramType(ParticleProgram::Script), 0, 0, &Map, &Description,
                                        nullptr};
  auto* P = static_cast<ScriptComputeProgram*>(CreateCompiledParticleProgram(ParticleProgram::Script, Init));
  ASSERT_NE(P, nullptr);
  for (int32_t i = 0; i < 4; ++i) {
    // n = i + 1, never 0, digits right after the prefix.
    EXPECT_EQ(P->FamilyPairsA[i].Read.BaseIndex, 0 * 10 + i + 1);
    // For i = 2 the read half is 3 and the write half 103.
    EXPECT_EQ(P->FamilyPairsA[i].Write.BaseIndex, 100 + 0 * 10 + i + 1);
    EXPECT_EQ(P->FamilyPairsB[i].Write.BaseIndex, 100 + 10 + i + 1);
    EXPECT_EQ(P->FamilyResourcesA[i].BaseIndex, 20 + i + 1);
    EXPECT_EQ(P->FamilyResourcesB[i].BaseIndex, 30 + i + 1);
    EXPECT_EQ(P->FamilyValuesA[i].BufferIndex, 40 + i + 1);
    EXPECT_EQ(P->FamilyValuesD[i].BufferIndex, 70 + i + 1);
  }
  EXPECT_EQ(P->Slots[10].Slot, 0xFFFF);
  EXPECT_EQ(P->FurtherSlot.Slot, 0xFFFF);
  // The stored description has no terminator: its count is the text length, and the comparison
  // covers two bytes per character for exactly that length.
  ASSERT_EQ(P->Description.Count, Description.GetLength());
  EXPECT_EQ(std::memcmp(P->Description.GetData(), Description.GetText(), 2 * size_t(Description.GetLength())), 0);
  // No provider list was passed in, which gives an empty array of records.
  EXPECT_EQ(P->ProviderParameters.Count, 0);
  delete P;

  // Without a map to bind from, every slot must still hold 0xFFFF. Slots need this explicit
  // unbound value, because they have no separate count that could be 0.
  auto* Empty = static_cast<ScriptComputeProgram*>(CreateDefaultParticleProgram(ParticleProgram::Script));
  ASSERT_NE(Empty, nullptr);
  for (const ShaderBufferParameter& Slot : Empty->Slots) EXPECT_EQ(Slot.Slot, 0xFFFF);
  EXPECT_EQ(Empty->FurtherSlot.Slot, 0xFFFF);
  EXPECT_EQ(Empty->Description.Count, 0);
  delete Empty;
}

// A started shader module with a lookup of the two test providers.
class ShaderModuleFixture : public ::testing::Test {
 protected:
  // Runs before each test, while the type registry and the module outlive them all. The types are
  // therefore added through the unique variant, and the handler is set anew each time.
  void SetUp() override {
    AddUniqueTypePair(RegisteredTypes, VmTypePair{ParticleTestProviderA::StaticClass(), VmTypeKindObject, -1, -1});
    AddUniqueTypePair(RegisteredTypes, VmTypePair{ParticleTestProviderB::StaticClass(), VmTypeKindObject, -1, -1});
    // The registry's module: loading starts it once.
    Module = dynamic_cast<ParticleShaderModule*>(GetModuleRegistry().LoadChecked(ParticleShaderModuleName));
    ASSERT_NE(Module, nullptr);
    ASSERT_EQ(ParticleShaderModuleInstance, Module);
    // The lookup searches the registered types, so the two additions above must come before any
    // program is bound. The lambda captures nothing and does not depend on the fixture's lifetime.
    Module->SetProviderLookupHandler(ProviderLookupModule::ProviderLookup::CreateFunction(
        [](const char16_t* Name) -> void* { return FindRegisteredProviderClass(Name); }));
  }
  // The module stays loaded after the test, so the handler has to be taken off it. The null check
  // matters because this also runs when an assertion in SetUp ended it early.
  void TearDown() override {
    if (Module) Module->ResetProviderLookupHandler();
  }
  static ProviderGpuParameterInfo Info(const char16_t* Symbol, const char16_t* ClassName) {
    ProviderGpuParameterInfo Record;
    Record.Symbol = Symbol;
    Record.ClassName = ClassName;
    return Record;
  }
  ParticleShaderModule* Module = nullptr;
};

TEST_F(ShaderModuleFixture, ProviderRecordsKeepOnePerEntryAndRebuildsReleaseTheOldObjects) {
  ShaderParameterMap Map;
  // Only the symbol of the first provider is in the map. The three entries cover a class with a
  // parameter object, a class that cannot be found and a class without such an object.
  Map.AddResource(u"First", 7, 1);
  DynArray<ProviderGpuParameterInfo> Providers;
  Providers.Add(Info(u"First", u"ParticleTestProviderA"));
  Providers.Add(Info(u"Middle", u"NoSuchProviderClass"));
  Providers.Add(Info(u"Third", u"ParticleTestProviderB"));
  const int32_t Before = LiveParameterObjects;
  const CompiledProgramInitializer Init{&GetParticleProgramType(ParticleProgram::Script), 0, 0, &Map, nullptr,
                                        &Providers};
  auto* P = static_cast<ScriptComputeProgram*>(CreateCompiledParticleProgram(ParticleProgram::Script, Init));
  ASSERT_NE(P, nullptr);
  // The unknown class keeps its place as an empty record. Dropping it would move the third
  // provider to index 1 and break the match between records and entries.
  ASSERT_EQ(P->ProviderParameters.Count, 3);
  // A reference into the program's array. It must not be used after the rebuild below, which
  // replaces the records.
  const ProviderParameterRecord& First = P->ProviderParameters[0];
  // The record points at the class's default object, not at a new instance, and the parameter
  // object names that same object as its owner.
  EXPECT_EQ(First.Provider, ParticleTestProviderA::StaticClass()->GetDefaultObject(false));
  ASSERT_NE(First.GetParameters(), nullptr);
  EXPECT_EQ(First.GetParameters()->Owner, First.Provider);
  EXPECT_EQ(static_cast<CountingParameters*>(First.GetParameters())->Bound.BaseIndex, 7);
  EXPECT_EQ(P->ProviderParameters[1].Provider, nullptr);
  EXPECT_EQ(P->ProviderParameters[1].Parameters, 0u);
  EXPECT_NE(P->ProviderParameters[2].Provider, nullptr);
  EXPECT_EQ(P->ProviderParameters[2].Parameters, 0u);  // no object: not asked to bind
  EXPECT_EQ(LiveParameterObjects, Before + 1);

  // Creating the new object without releasing the old one would leave the counter at Before + 2.
  // Deleting the program then has to bring it back to Before, which shows that the program owns
  // these objects.
  P->RebuildProviderParameters(Providers, Map);
  EXPECT_EQ(LiveParameterObjects, Before + 1);  // the old one went first
  EXPECT_EQ(P->ProviderParameters.Count, 3);
  delete P;
  EXPECT_EQ(LiveParameterObjects, Before);
}

TEST_F(ShaderModuleFixture, HandlerIsHeldAndReset) {
  EXPECT_NE(LookupProviderClassThroughShaderModule(u"ParticleTestProviderA"), nullptr);
  // Setting an empty handler is allowed and returns 0. From then on a lookup gives null, even for
  // a class that is registered.
  EXPECT_EQ(Module->SetProviderLookupHandler(ProviderLookupModule::ProviderLookup()), 0u);
  EXPECT_EQ(LookupProviderClassThroughShaderModule(u"ParticleTestProviderA"), nullptr);
  // Resetting must also work when the handler is already empty, and the fixture's TearDown does it
  // once more.
  Module->ResetProviderLookupHandler();
  EXPECT_FALSE(Module->ProviderLookupHandler.IsBound());
  EXPECT_EQ(Module->ShaderDirectory, String(ParticleShaderSubPath));  // no plugin: empty base directory
}

TEST_F(ShaderModuleFixture, StartupMapsThePluginsShaderDirectory) {
  auto Plugin = MakeShared<HostPlugin>(ParticleShaderPluginName, true);
  Plugin->SetBaseDir(u"/opt/effects");
  GetPluginManager().AddPlugin(Plugin);
  // The module was already started by the registry. Calling Startup again makes it look up the
  // plugin's base directory afresh.
  Module->Startup();
  EXPECT_EQ(Module->ShaderDirectory, String(u"/opt/effects/Shaders/Particles"));
  GetPluginManager().RemovePlugin(ParticleShaderPluginName);
  // The module is shared with the other tests. This second start brings the directory back to the
  // bare sub-path, which the handler test expects, so the two can run in either order.
  Module->Startup();
  EXPECT_EQ(Module->ShaderDirectory, String(ParticleShaderSubPath));
  EXPECT_EQ(ParticleShaderModuleInstance, Module);
}

// ---- Serialisation -------------------------------------------------------------------

std::vector<uint8_t> Save(ProviderGpuParameterInfo& Record) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  SerializeProviderGpuParameterInfo(Record, Writer);
  return Bytes;
}

TEST(ProviderParameterInfo, RoundTripAndLegacyVersion) {
  ProviderGpuParameterInfo Record;
  Record.Symbol = u"Provider_0";
  Record.ClassName = u"ParticleTestProviderA";
  Record.Functions.AddDefaulted();
  // Eight different bytes make a swapped order or a value cut to 32 bits visible.
  Record.Functions[0].Name = 0x1122334455667788ull;
  Record.Functions[0].Text = u"SampleField";
  Record.Functions[0].Pairs.Add(ProviderGpuFunctionPair{1, 2});
  std::vector<uint8_t> Bytes = Save(Record);

  // The function list and the pair list inside it are both filled, so the round trip passes
  // through both levels of counted lists.
  ProviderGpuParameterInfo Loaded;
  MemoryReader Reader(Bytes);
  SerializeProviderGpuParameterInfo(Loaded, Reader);
  EXPECT_FALSE(Reader.HasError());
  EXPECT_EQ(Loaded.Symbol, Record.Symbol);
  EXPECT_EQ(Loaded.ClassName, Record.ClassName);
  ASSERT_EQ(Loaded.Functions.GetCount(), 1);
  EXPECT_EQ(Loaded.Functions[0].Name, Record.Functions[0].Name);
  EXPECT_EQ(Loaded.Functions[0].Text, Record.Functions[0].Text);
  ASSERT_EQ(Loaded.Functions[0].Pairs.GetCount(), 1);
  EXPECT_EQ(Loaded.Functions[0].Pairs[0].Second, 2u);

  // Version 54: both texts, the list untouched.
  ProviderGpuParameterInfo Old;
  // Reads the same bytes as the current version, which go on to hold one function. The two entries
  // placed here must remain, as a list that was read would have a count of 1.
  Old.Functions.AddDefaulted(2);
  MemoryReader Legacy(Bytes);
  Legacy.SetFormatVersion(ProviderInfoFormatKey, 54);
  SerializeProviderGpuParameterInfo(Old, Legacy);
  EXPECT_EQ(Old.ClassName, Record.ClassName);
  EXPECT_EQ(Old.Functions.GetCount(), 2);
}

// Builds a stored list whose count can be chosen apart from the data behind it, which allows
// counts that are negative, too large or larger than the data.
std::vector<uint8_t> CountThenZeros(int32_t Count, size_t Bytes) {
  std::vector<uint8_t> Data(4 + Bytes, 0);
  std::memcpy(Data.data(), &Count, 4);
  return Data;
}

TEST(ProviderParameterInfo, CountsAgainstTheLimits) {
  {  // count 0 empties and frees a list
    DynArray<ProviderGpuFunctionPair> Pairs;
    // Three elements give the list memory to let go of. A capacity of 0 afterwards shows that it
    // was freed and not just marked empty.
    Pairs.AddDefaulted(3);
    std::vector<uint8_t> Data = CountThenZeros(0, 0);
    MemoryReader Reader(Data);
    SerializeProviderGpuPairList(Reader, Pairs);
    EXPECT_FALSE(Reader.HasError());
    EXPECT_EQ(Pairs.GetCount(), 0);
    EXPECT_EQ(Pairs.GetCapacity(), 0);
  }
  {  // a negative count changes nothing
    DynArray<ProviderGpuFunctionEntry> List;
    List.AddDefaulted(2);
    std::vector<uint8_t> Data = CountThenZeros(-1, 64);
    MemoryReader Reader(Data);
    SerializeProviderGpuFunctionList(Reader, List);
    EXPECT_TRUE(Reader.HasError());
    EXPECT_EQ(List.GetCount(), 2);
  }
  struct Case { bool Pairs; int32_t Count; bool Limit; bool Error; };
  // Each limit is tried at its value and one above. The limit itself is accepted, one more is an
  // error, and the same count loads when the reader's size limit is off.
  const Case Cases[] = {{true, ProviderFunctionPairLimit, true, false}, {true, ProviderFunctionPairLimit + 1, true, true},
                        {true, ProviderFunctionPairLimit + 1, false, false},
                        {false, ProviderFunctionListLimit, true, false}, {false, ProviderFunctionListLimit + 1, true, true},
                        {false, ProviderFunctionListLimit + 1, false, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Count);
    // Sixteen zero bytes per element are enough for every accepted case to load in full, so a
    // refusal can only come from the limit and not from data running out.
    std::vector<uint8_t> Data = CountThenZeros(C.Count, size_t(C.Count) * 16);
    MemoryReader Reader(Data);
    Reader.SetSizeLimit(C.Limit);
    int32_t Loaded = 0;
    if (C.Pairs) {
      DynArray<ProviderGpuFunctionPair> Pairs;
      SerializeProviderGpuPairList(Reader, Pairs);
      Loaded = Pairs.GetCount();
    } else {
      DynArray<ProviderGpuFunctionEntry> List;
      SerializeProviderGpuFunctionList(Reader, List);
      Loaded = List.GetCount();
    }
    EXPECT_EQ(Reader.HasError(), C.Error);
    // A refused list stays empty; no part of it is loaded.
    EXPECT_EQ(Loaded, C.Error ? 0 : C.Count);
  }
  {  // more elements than the data can hold: refused before reserving
    DynArray<ProviderGpuFunctionPair> Pairs;
    // A count of 1000 faces data for very few pairs. The capacity of 0 below proves that the count
    // was weighed against the remaining bytes before memory was taken for it.
    std::vector<uint8_t> Data = CountThenZeros(1000, 16);
    MemoryReader Reader(Data);
    SerializeProviderGpuPairList(Reader, Pairs);
    EXPECT_TRUE(Reader.HasError());
    EXPECT_EQ(Pairs.GetCapacity(), 0);
  }
}

TEST_F(ShaderModuleFixture, ProviderReferencesSaveAndLoadByClassPath) {
  ProviderReferenceRecord& Record = *CreateProviderReferenceRecord();
  const StaticTypeLayout* Providers = GetStaticTypeLayoutA();
  void* A = ParticleTestProviderA::StaticClass()->GetDefaultObject(true);
  // Five additions leave two references: the repeated object, the null pointer and the one under
  // the other layout are all dropped. A and B keep the order in which they were added.
  AddProviderReference(Record, Providers, A);
  AddProviderReference(Record, Providers, A);
  AddProviderReference(Record, Providers, nullptr);
  // Objects of another layout are the reflected base's, which keeps none.
  AddProviderReference(Record, GetStaticTypeLayoutB(), A);
  AddProviderReference(Record, Providers, ParticleTestProviderB::StaticClass()->GetDefaultObject(true));
  ASSERT_EQ(Record.ProviderReferences.GetCount(), 2);
  // Asking with the other layout gives null at index 0, although the list itself has an entry
  // there.
  EXPECT_EQ(GetProviderReference(Record, GetStaticTypeLayoutB(), 0), nullptr);
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Record.Serialize(Writer);  // the save direction
  ProviderReferenceRecord& Loaded = *CreateProviderReferenceRecord();
  MemoryReader Reader(Bytes);
  Loaded.Serialize(Reader);  // the load direction
  EXPECT_FALSE(Reader.HasError());
  // Loading must end exactly at the end of the data. A difference would mean that the save and
  // load directions disagree on some field.
  EXPECT_EQ(Reader.Tell(), int64_t(Bytes.size()));
  ASSERT_EQ(Loaded.ProviderReferences.GetCount(), 2);
  // The stored class path leads back to the class's default object, so the loaded reference is the
  // same address as A and not a copy.
  EXPECT_EQ(GetProviderReference(Loaded, Providers, 0), A);
  EXPECT_EQ(GetProviderReference(Loaded, Providers, 1), ParticleTestProviderB::StaticClass()->GetDefaultObject(false));
  EXPECT_EQ(GetProviderReference(Loaded, Providers, 5), nullptr);
  EXPECT_EQ(GetProviderReference(Loaded, Providers, -1), nullptr);

  // A count the data cannot hold is refused, the list kept.
  // (The base part as an empty record stores it, then the count.)
  ProviderReferenceRecord& Empty = *CreateProviderReferenceRecord();
  std::vector<uint8_t> Bad;
  MemoryWriter EmptyWriter(Bad);
  SaveProviderReferenceList(Empty, EmptyWriter);
  ASSERT_GE(Bad.size(), 4u);
  // In an empty record the count is the last thing written. Cutting four bytes off removes it, and
  // the tail then supplies 1 << 20 with only eight bytes behind it.
  Bad.resize(Bad.size() - 4);
  const std::vector<uint8_t> Tail = CountThenZeros(1 << 20, 8);
  Bad.insert(Bad.end(), Tail.begin(), Tail.end());
  MemoryReader BadReader(Bad);
  // Loaded still holds two references from the good data, so a refused count can be shown to leave
  // them alone.
  LoadProviderReferenceList(Loaded, BadReader);
  EXPECT_TRUE(BadReader.HasError());
  EXPECT_EQ(Loaded.ProviderReferences.GetCount(), 2);
  // These records are reclaimed by garbage collection: they are marked first and then collected,
  // never deleted directly.
  for (ProviderReferenceRecord* Made : {&Record, &Loaded, &Empty}) Made->MarkForDisposal();
  CollectGarbage();
}

// ---- Setters and record routines -------------------------------------------------------

struct Recorded {
  std::vector<std::string> Lines;
};
// Turns each command into a line of text, in the order recorded, so that a test can compare a
// whole sequence at once.
std::vector<std::string> Describe(const GpuCommandList& List) {
  std::vector<std::string> Out;
  for (const GpuCommand& Command : List.GetCommands()) {
    const String Text = DescribeGpuCommand(List, Command);
    std::string Narrow;
    // The cast keeps only the low byte of each character, which is enough as long as the
    // descriptions are plain ASCII.
    for (int32_t i = 0; i < Text.GetLength(); ++i) Narrow.push_back(char(Text.GetText()[i]));
    Out.push_back(Narrow);
  }
  return Out;
}
int32_t CountOf(const GpuCommandList& List, auto Predicate) {
  int32_t N = 0;
  for (const GpuCommand& Command : List.GetCommands()) N += Predicate(Command) ? 1 : 0;
  return N;
}

TEST(ParticleProgramSetters, SettersRecordBoundFieldsOnly) {
  // A default instance has no field bound. Each test binds just the fields it needs, and
  // everything else should record no view commands.
  ParticleComputeProgramDInstance D;
  D.Offsets = ShaderParameter{0, 16, 16};
  GpuCommandList List;
  SetProgramDInputs(D, List, nullptr, 3, 4);
  ASSERT_EQ(List.GetCommands().GetCount(), 1);  // no resource: only the value
  const auto& Value = std::get<GpuSetParameterValueCommand>(List.GetCommands()[0]);
  // The command stores an offset into the list's value bytes and not the data itself. The third
  // word is the sum of the last two arguments, 3 + 4 = 7.
  int32_t Words[4];
  std::memcpy(Words, List.GetValueBytes(Value.ValueOffset), 16);
  EXPECT_EQ(Words[2], 7);
  EXPECT_EQ(Words[3], 0);
  List.Reset();
  // Values need no unbinding. With no resource bound, the unbind routine records nothing.
  UnbindProgramD(D, List);
  EXPECT_EQ(List.GetCommands().GetCount(), 0);

  ParticleComputeProgramFInstance F;
  // The field claims 80 bytes, more than the 64 expected in the command. The source array is 80
  // bytes long as well, so the shorter count comes from the setter and not from a lack of data.
  F.Block = ShaderParameter{0, 32, 80};
  uint8_t Block[80] = {};
  const uint8_t V3[16] = {};
  const int32_t V4 = 9;
  ProgramFArguments Args;
  Args.V2 = Block;
  Args.V3 = V3;
  Args.V4 = &V4;
  List.Reset();
  SetProgramFInputs(F, List, 5, nullptr, Args);
  // Fields 1, 5, 6 and 7 always, even at size 0; field 2 cut to 64 bytes.
  EXPECT_EQ(CountOf(List, [](const GpuCommand& C) { return std::holds_alternative<GpuSetParameterValueCommand>(C); }), 5);
  EXPECT_EQ(std::get<GpuSetParameterValueCommand>(List.GetCommands()[1]).ByteCount, 64);

  ParticleComputeProgramGInstance G;
  G.Particles = ShaderResourceParameter{2, 1};
  G.Keys = ShaderResourceParameter{3, 1};
  G.OutputA = ShaderResourceParameter{4, 1};
  List.Reset();
  UnbindProgramG(G, List);
  // Fields 1 and 3 as resources, field 9 as a writable view, field 10 unbound.
  EXPECT_EQ(Describe(List).size(), 3u);
  EXPECT_TRUE(std::holds_alternative<GpuSetResourceViewCommand>(List.GetCommands()[0]));
  EXPECT_TRUE(std::holds_alternative<GpuSetResourceViewCommand>(List.GetCommands()[1]));
  EXPECT_TRUE(std::holds_alternative<GpuSetWritableViewCommand>(List.GetCommands()[2]));
}

// Returns the group count of the first dispatch. A list without one gives 0xFFFFFFFF, which no
// expectation uses, so a missing dispatch fails the comparison.
uint32_t GroupsOf(const GpuCommandList& List) {
  for (const GpuCommand& Command : List.GetCommands())
    if (auto* Dispatch = std::get_if<GpuDispatchCommand>(&Command)) return Dispatch->GroupsX;
  return 0xFFFFFFFF;
}

TEST(ParticleProgramPasses, RecordRoutinesCountGroupsAndValues) {
  ParticleComputeProgramCInstance C;
  // The fill value is bound with two bytes although the pass gets a four-byte number; the recorded
  // command must follow the size of the field.
  C.FillValue = ShaderParameter{0, 0, 2};
  C.ElementCount = ShaderParameter{0, 16, 4};
  GpuProgramResource CResource(&C);
  GpuReadWriteBuffer Buffer;
  struct Case { uint32_t Bytes; int32_t Elements; uint32_t Groups; };
  // Elements are four bytes and groups take 64 of them: 256 bytes are 64 elements and one group,
  // while 260 bytes are 65 elements and need a second group.
  for (const Case& K : {Case{256, 64, 1}, Case{260, 65, 2}}) {
    Buffer.NumBytes = K.Bytes;
    GpuCommandList List;
    RecordProgramCPass(C, List, CResource, Buffer, 0xAABBCCDD);
    EXPECT_EQ(GroupsOf(List), K.Groups);
    ASSERT_EQ(List.GetCommands().GetCount(), 4);  // program, value, count, dispatch: no bind, no unbind
    const auto& Fill = std::get<GpuSetParameterValueCommand>(List.GetCommands()[1]);
    EXPECT_EQ(Fill.ByteCount, 2);
    const auto& Count = std::get<GpuSetParameterValueCommand>(List.GetCommands()[2]);
    int32_t Elements = 0;
    std::memcpy(&Elements, List.GetValueBytes(Count.ValueOffset), 4);
    EXPECT_EQ(Elements, K.Elements);
  }

  ParticleComputeProgramBInstance B;
  GpuProgramResource BResource(&B);
  // With the same count of 200, platforms 2 and 4 must give three groups and 0 and 7 one. The
  // script program's group-size define above also treats 2 and 4 apart from the others.
  for (auto [Platform, Groups] : {std::pair{2, 3u}, std::pair{4, 3u}, std::pair{0, 1u}, std::pair{7, 1u}}) {
    GpuCommandList List;
    RecordProgramBPass(B, List, BResource, Platform, 200, nullptr, Buffer, Buffer, 0);
    EXPECT_EQ(GroupsOf(List), Groups) << Platform;
    // Unbinds in every case: one resource, two writable views after the dispatch.
    const auto Lines = Describe(List);
    // Checked before indexing, because the next line counts back three commands from the end.
    ASSERT_GE(Lines.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<GpuSetResourceViewCommand>(List.GetCommands()[List.GetCommands().GetCount() - 3]));
  }

  ParticleComputeProgramAInstance A;
  A.CopyCount = ShaderParameter{0, 0, 4};
  A.FirstEntry = ShaderParameter{0, 16, 4};
  GpuProgramResource AResource(&A);
  GpuCommandList List;
  // Copying starts at entry 40 of 100, so the count set is 100 - 40 = 60. Two groups are expected,
  // which fits all 100 entries at 64 a group; 60 alone would need just one.
  RecordProgramAPass(A, List, AResource, 100, Buffer, 40, nullptr);
  EXPECT_EQ(GroupsOf(List), 2u);
  // Holds one entry for each of the two value fields bound above, filled in the order recorded:
  // the count first, then the first entry. Binding further value fields here means making the
  // array larger.
  int32_t Values[2] = {};
  int32_t Found = 0;
  for (const GpuCommand& Command : List.GetCommands())
    if (auto* V = std::get_if<GpuSetParameterValueCommand>(&Command))
      std::memcpy(&Values[Found++], List.GetValueBytes(V->ValueOffset), 4);
  EXPECT_EQ(Values[0], 60);
  EXPECT_EQ(Values[1], 40);
  EXPECT_TRUE(std::holds_alternative<GpuSetWritableViewCommand>(List.GetCommands()[List.GetCommands().GetCount() - 2]));
  EXPECT_TRUE(std::holds_alternative<GpuSetResourceViewCommand>(List.GetCommands()[List.GetCommands().GetCount() - 1]));
}

TEST(ParticleProgramPasses, MissingProgramOrLevelSkipsThePass) {
  // The capture must exist before the first skipped pass, or the log line would be written before
  // anything listens.
  LogCapture Capture;
  GpuReadWriteBuffer Buffer;
  GpuCommandList List;
  // The two levels lie just outside the valid range, one at each end. Both passes must return
  // false and leave the list empty.
  EXPECT_FALSE(FindAndRecordProgramC(List, -1, Buffer, 0));
  EXPECT_FALSE(FindAndRecordProgramC(List, FeatureLevelCount, Buffer, 0));
  EXPECT_EQ(List.GetCommands().GetCount(), 0);
  // One line for the program, however often its pass is skipped.
  int32_t Lines = 0;
  for (const std::u16string& Text : Capture.Texts()) Lines += Text.find(u"ParticleComputeProgramC") != std::u16string::npos;
  EXPECT_EQ(Lines, 1);
  EXPECT_EQ(FeatureLevelPlatform(FeatureLevelCount), -1);
}

// A standalone program found for a feature level is set through its entry
// in its map's resource table: the entry is made on the first pass, its
// device object once, and later passes bind the same entry.
TEST(ParticleProgramPasses, StandaloneProgramsAreSetThroughTheirMapsResource) {
  // Starts with fresh maps, so that the entry and its device object can only have been made by the
  // two passes below.
  ResetSharedGpuProgramMaps();
  const GpuProgramType& Type = GetParticleProgramType(ParticleProgram::C);
  int32_t Level = -1;
  // Takes the first level whose platform really builds program C and stops there. Levels without a
  // platform give a negative code and are skipped, since they have no map to compile into.
  for (int32_t Candidate = 0; Candidate < FeatureLevelCount && Level < 0; ++Candidate) {
    const int32_t Platform = FeatureLevelPlatform(Candidate);
    if (Platform < 0) continue;
    GetSharedGpuProgramMap(Platform).CompileType(Type);
    ShaderObject* Found = nullptr;
    if (ShaderMap::FindShader(GetSharedGpuProgramMap(Platform), Found, &Type, 0)) Level = Candidate;
  }
  ASSERT_GE(Level, 0) << "no feature level builds program C";
  ShaderMap& Map = GetSharedGpuProgramMap(FeatureLevelPlatform(Level));
  ShaderObject* Program = nullptr;
  ShaderMap::FindShader(Map, Program, &Type, 0);

  GpuReadWriteBuffer Buffer;
  Buffer.NumBytes = 64;
  GpuCommandList List;
  // The two passes differ only in their fill value, so they should look up the same program and
  // the same entry.
  ASSERT_TRUE(FindAndRecordProgramC(List, Level, Buffer, 1));
  ASSERT_TRUE(FindAndRecordProgramC(List, Level, Buffer, 2));
  std::vector<const GpuProgramResource*> Set;
  for (const GpuCommand& Command : List.GetCommands())
    if (auto* P = std::get_if<GpuSetComputeProgramCommand>(&Command)) {
      EXPECT_EQ(P->Program, Program);
      Set.push_back(P->Resource);
    }
  ASSERT_EQ(Set.size(), 2u);
  ASSERT_NE(Set[0], nullptr);
  // One entry for both passes and one device object made, checked below, show that the second pass
  // reused what the first had created.
  EXPECT_EQ(Set[0], Set[1]);
  EXPECT_EQ(Set[0], Map.GetProgramResource(Program));
  EXPECT_EQ(List.GetCurrentProgram(), Set[0]);
  EXPECT_TRUE(Set[0]->IsCreated());
  EXPECT_EQ(Set[0]->GetDeviceObjectsMade(), 1);

  // An instance no map built, or one of another map, has no entry here.
  ParticleComputeProgramCInstance Loose;
  EXPECT_EQ(Map.GetProgramResource(&Loose), nullptr);
  EXPECT_EQ(Map.GetProgramResource(nullptr), nullptr);
  TypeIndexedTable Table;
  // A negative index is refused with null and adds no entry; the count of 1 further down confirms
  // it.
  EXPECT_EQ(TypeIndexedTable::CreateEntry(Table, -1, Program), nullptr);
  GpuProgramResource* Made = TypeIndexedTable::CreateEntry(Table, 3, Program);
  EXPECT_EQ(TypeIndexedTable::CreateEntry(Table, 3, &Loose), Made);  // an existing entry is kept
  EXPECT_EQ(Made->Program, Program);
  // The count is the number of entries, not the highest index: one entry at index 3 counts as 1,
  // and its neighbours 2 and 4 are not found.
  EXPECT_EQ(Table.GetEntryCount(), 1);
  EXPECT_EQ(Table.Find(2), nullptr);
  EXPECT_EQ(Table.Find(4), nullptr);
  // The commands hold pointers to entries of the shared maps, so the list is emptied before those
  // maps are reset.
  List.Reset();
  EXPECT_EQ(List.GetCurrentProgram(), nullptr);
  ResetSharedGpuProgramMaps();
}

TEST(ParticleProgramPasses, DigestToText) {
  // The seventeen bytes not listed are zero. Twenty bytes give forty digits, and the first byte
  // shows that a leading zero is written as "00".
  uint8_t Digest[20] = {0x00, 0x1F, 0xA0};
  String Text;
  DigestToText(Digest, Text);
  EXPECT_EQ(Text, String(u"001FA00000000000000000000000000000000000"));
  EXPECT_EQ(Text.GetLength(), 40);
}

// ---- End to end --------------------------------------------------------------------------

TEST(ParticleShaderModuleEndToEnd, StartUpBindsScriptProgramThroughProviderLookup) {
  AddUniqueTypePair(RegisteredTypes, VmTypePair{ParticleTestProviderA::StaticClass(), VmTypeKindObject, -1, -1});
  AddUniqueTypePair(RegisteredTypes, VmTypePair{ParticleTestProviderB::StaticClass(), VmTypeKindObject, -1, -1});
  EffectsRuntimeModule Runtime;
  // Here the runtime module's start-up installs the lookup handler; no fixture sets one. The
  // provider classes are registered beforehand, so that later lookups can find them.
  Runtime.StartUp();
  ASSERT_NE(ParticleShaderModuleInstance, nullptr);
  ASSERT_TRUE(ParticleShaderModuleInstance->ProviderLookupHandler.IsBound());

  // A GPU script naming two providers, compiled for the stand-in platform.
  const GpuProgramType* Type = &GetParticleProgramType(ParticleProgram::Script);
  ShaderParameterMap Map;
  // Only the first provider's symbol has a resource. The second provider has no parameter object,
  // so nothing is looked up for Provider_1.
  Map.AddResource(u"Provider_0", 5, 1);
  // Four bytes at offset 0 of buffer 0. The same numbers come back as the size of Constants[0] and
  // in the text of the recorded value command.
  Map.AddValue(u"SimStart", 0, 0, 4);
  // Sets the result that compiling this type will give. It applies to the type for the whole
  // process, so it must come before CompileType and is cleared again at the end of the test.
  SetCompiledParameters(Type, Map);
  DynArray<ProviderGpuParameterInfo> Providers;
  ProviderGpuParameterInfo First;
  First.Symbol = u"Provider_0";
  First.ClassName = u"ParticleTestProviderA";
  ProviderGpuParameterInfo Second;
  Second.Symbol = u"Provider_1";
  Second.ClassName = u"ParticleTestProviderB";
  Providers.Add(First);
  Providers.Add(Second);
  // Hands over the address of the local provider list. The list stays in scope until the last
  // lines of the test replace it with null.
  SetCompiledScriptInputs(Type, u"two providers", &Providers);
  // A program compiled earlier would carry other bindings, so the maps are emptied before the type
  // is compiled again.
  ResetSharedGpuProgramMaps();
  ShaderMap& Shared = GetSharedGpuProgramMap(PlatformCodeStandIn);
  Shared.CompileType(*Type);

  ScriptComputeProgram* Program = FindScriptProgram(Shared);
  ASSERT_NE(Program, nullptr);
  ASSERT_EQ(Program->ProviderParameters.Count, 2);
  EXPECT_EQ(Program->ProviderParameters[0].Provider, ParticleTestProviderA::StaticClass()->GetDefaultObject(false));
  ASSERT_NE(Program->ProviderParameters[0].GetParameters(), nullptr);
  EXPECT_EQ(static_cast<CountingParameters*>(Program->ProviderParameters[0].GetParameters())->Bound.BaseIndex, 5);
  EXPECT_EQ(Program->ProviderParameters[1].Provider, ParticleTestProviderB::StaticClass()->GetDefaultObject(false));
  EXPECT_EQ(Program->Constants[0].NumBytes, 4);

  // A whole GPU script loads its program entry for the stand-in platform:
  // the entry's content builds the script program with the same bindings,
  // and the script's holder finds it.
  EffectScript* Script = NewEffectScript(GetDefaultObjectOwner(), u"TwoProviderScript");
  ASSERT_NE(Script, nullptr);
  Script->Usage = EffectScriptUsageGpuCompute;
  Script->GpuProgram.ProgramMode = 1;
  {
    // The values must be written in exactly the order in which the loader reads them: two flags,
    // the platform byte, the key, then a 1 and the program's name. Nothing in the stream marks
    // where a field begins.
    std::vector<uint8_t> Stored;
    MemoryWriter Writer(Stored);
    // The serialise calls take their argument by reference for both directions, so even a constant
    // needs a variable.
    int32_t One = 1;
    Writer.SerializeInt32(One);  // has data
    Writer.SerializeInt32(One);  // has an entry
    uint8_t Platform = uint8_t(PlatformCodeStandIn);
    Writer.SerializeUInt8(Platform);
    SharedShaderEntryKey Key;
    Key.Digest.Bytes[0] = 0xE2;
    Key.Serialize(Writer);
    Writer.SerializeInt32(One);
    String Name(u"ScriptComputeProgram");
    Writer.SerializeString(Name);
    MemoryReader Reader(Stored);
    // Only the type name is stored, not the bindings. Building the program here depends on the
    // compiled parameters and script inputs set above still being in force.
    Script->GpuProgram.LoadSharedEntry(Reader);
    ASSERT_FALSE(Reader.HasError());
  }
  ProgramRef Ref;
  FindPassShader(Script->GpuProgram, Ref);
  ASSERT_NE(Ref.Program, nullptr);
  // The reference must name the very entry that the script holds, so that the program and its
  // resource come from the same owner.
  ASSERT_EQ(Ref.Entry, Script->GpuProgram.Program);
  EXPECT_TRUE(SharedShaderEntry::IsInTable(*Ref.Entry));
  ASSERT_EQ(Ref.Program->ProviderParameters.Count, 2);
  EXPECT_EQ(Ref.Program->ProviderParameters[0].Provider, ParticleTestProviderA::StaticClass()->GetDefaultObject(false));
  EXPECT_EQ(static_cast<CountingParameters*>(Ref.Program->ProviderParameters[0].GetParameters())->Bound.BaseIndex, 5);
  EXPECT_EQ(Ref.Program->ProviderParameters[1].Provider, ParticleTestProviderB::StaticClass()->GetDefaultObject(false));

  // Its dispatch sets the program through its resource, then its value and
  // the groups.
  GpuProgramResource* Resource = Ref.Entry->Content->Programs.GetProgramResource(Ref.Program);
  ASSERT_NE(Resource, nullptr);
  GpuCommandList List;
  // The device object has to exist before the program is set, so this call comes first.
  Shader::EnsureComputeResource(Resource);
  List.SetComputeProgram(*Resource);
  // Four bytes, the size of the constant it is written to.
  const int32_t Start = 12;
  GpuCommandList::SetShaderParameterScalar(List, Ref.Program, Ref.Program->Constants[0], &Start, 0);
  DispatchComputeProgram(List, Ref.Program, 3, 1, 1);
  // Comparing the whole list also proves what is absent: no view is bound or unbound, and nothing
  // follows the dispatch.
  EXPECT_EQ(Describe(List), (std::vector<std::string>{"set program ScriptComputeProgram permutation 0",
                                                       "set value buffer 0 offset 0 bytes 4",
                                                       "dispatch ScriptComputeProgram permutation 0 groups 3x1x1"}));
  EXPECT_EQ(std::get<GpuSetComputeProgramCommand>(List.GetCommands()[0]).Resource, Resource);
  EXPECT_TRUE(Resource->IsCreated());

  // The script goes: its holder releases the entry, which leaves its table.
  const int32_t Releases = SharedShaderEntry::GetStartedReleaseCount();
  Script->MarkForDisposal();
  CollectGarbage();
  EXPECT_EQ(SharedShaderEntry::GetStartedReleaseCount(), Releases + 1);

  // After shutdown either the module instance is gone or it no longer has a handler; the check
  // accepts both.
  Runtime.ShutDown();
  EXPECT_FALSE(ParticleShaderModuleInstance && ParticleShaderModuleInstance->ProviderLookupHandler.IsBound());
  // Clears what this test left in process-wide state: the maps, the script inputs with their
  // pointer to the local list, and the compiled parameters. Later tests that compile the script
  // type then start without them.
  ResetSharedGpuProgramMaps();
  SetCompiledScriptInputs(Type, String(), nullptr);
  SetCompiledParameters(Type, ShaderParameterMap());
}

}  // namespace
