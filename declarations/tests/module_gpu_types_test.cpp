// The census of the host modules' own GPU program and parameter-struct
// types, in both parts: every figure typed here by hand and compared with
// what the registry holds after every declaration ran. Shared functions and
// texts are compared by address.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "declarations/tests/declaration_fixture.h"
#include "effects/render/gpu_program_entries.h"
#include "effects/render/particle_shader_structs.h"
#include "host/render/material.h"
#include "host/text/text_commands.h"
#include "host/startup/constant_callbacks.h"

namespace {

const void* Address(EnvironmentHookFunction F) { return reinterpret_cast<const void*>(F); }
const void* Address(CompileFilterFunction F) { return reinterpret_cast<const void*>(F); }
const void* Address(CreateInstanceFunction F) { return reinterpret_cast<const void*>(F); }

struct ModuleType {
  const GpuProgramType* Type;
  int32_t Stretch;
};

// One row of a stage table: declarations, instance sizes, hooks that are
// DoNothing, filters that are ReturnTrue, kind 1, with a struct type.
struct StageRow {
  int32_t Stage;
  int32_t Count;
  std::map<int32_t, int32_t> Sizes;
  int32_t DoNothingHooks;
  int32_t ReturnTrueFilters;
  int32_t KindOne;
  int32_t WithStruct;
};

class ModuleGpuTypesTest : public DeclarationTest {
 protected:
  void SetUp() override {
    DeclarationTest::SetUp();
    RunAll();
  }
  static std::vector<ModuleType> TypesOf(int32_t Part) {
    std::vector<ModuleType> Out;
    VisitPartSteps(Part, DeclarationKind::ProgramType, [&Out](const DeclarationUnit& U, uint16_t Row) {
      if (U.Programs[Row].ListHead) return;  // built in place: InPlaceOf
      const GpuProgramType* Type = FindGpuProgramTypeByStorage(U.Programs[Row].Storage);
      EXPECT_NE(Type, nullptr);
      if (Type) Out.push_back({Type, U.Stretch});
    });
    return Out;
  }
  // The types built in place, in declaration order, with their unit.
  static std::vector<std::pair<const GpuProgramType*, const DeclarationUnit*>> InPlaceOf(int32_t Part) {
    std::vector<std::pair<const GpuProgramType*, const DeclarationUnit*>> Out;
    VisitPartSteps(Part, DeclarationKind::ProgramType, [&Out](const DeclarationUnit& U, uint16_t Row) {
      if (U.Programs[Row].ListHead) Out.push_back({static_cast<const GpuProgramType*>(U.Programs[Row].Storage), &U});
    });
    return Out;
  }
  static GpuProgramTypeLink** ListHeadOf(
      const std::vector<std::pair<const GpuProgramType*, const DeclarationUnit*>>& Built) {
    GpuProgramTypeLink** Head = nullptr;
    VisitPartSteps(Built[0].second->Part, DeclarationKind::ProgramType, [&](const DeclarationUnit& U, uint16_t Row) {
      if (&U == Built[0].second && U.Programs[Row].ListHead) Head = U.Programs[Row].ListHead;
    });
    return Head;
  }
  static std::vector<const GpuParameterStructType*> StructsOf(int32_t Part) {
    std::vector<const GpuParameterStructType*> Out;
    VisitPartSteps(Part, DeclarationKind::StructType, [&Out](const DeclarationUnit& U, uint16_t Row) {
      Out.push_back(static_cast<const GpuParameterStructType*>(U.Structs[Row].Storage));
    });
    return Out;
  }
  static std::vector<const GpuValueType*> ValueTypesOf(int32_t Part) {
    std::vector<const GpuValueType*> Out;
    VisitPartSteps(Part, DeclarationKind::ValueType, [&Out](const DeclarationUnit& U, uint16_t Row) {
      // Registered under its name, in its own storage.
      EXPECT_EQ(FindGpuValueType(U.ValueTypes[Row].Name), U.ValueTypes[Row].Storage);
      Out.push_back(static_cast<const GpuValueType*>(U.ValueTypes[Row].Storage));
    });
    return Out;
  }
  static void ExpectStages(const std::vector<ModuleType>& Types, const std::vector<StageRow>& Rows) {
    std::map<int32_t, StageRow> Seen;
    for (const ModuleType& M : Types) {
      const GpuProgramType& T = *M.Type;
      StageRow& Row = Seen[T.Stage];
      Row.Stage = T.Stage;
      ++Row.Count;
      ++Row.Sizes[T.InstanceSize];
      Row.DoNothingHooks += Address(T.EnvironmentHook) == Address(static_cast<EnvironmentHookFunction>(&DoNothing));
      Row.ReturnTrueFilters += Address(T.CompileFilter) == Address(static_cast<CompileFilterFunction>(&ReturnTrue));
      Row.KindOne += T.Kind == 1;
      Row.WithStruct += T.ExtraLayout != nullptr;
    }
    ASSERT_EQ(Seen.size(), Rows.size());
    for (const StageRow& Want : Rows) {
      SCOPED_TRACE(Want.Stage);
      const StageRow& Got = Seen[Want.Stage];
      EXPECT_EQ(Got.Count, Want.Count);
      EXPECT_EQ(Got.Sizes, Want.Sizes);
      EXPECT_EQ(Got.DoNothingHooks, Want.DoNothingHooks);
      EXPECT_EQ(Got.ReturnTrueFilters, Want.ReturnTrueFilters);
      EXPECT_EQ(Got.KindOne, Want.KindOne);
      EXPECT_EQ(Got.WithStruct, Want.WithStruct);
    }
  }
  // Users of each distinct value, largest groups first.
  template <typename Field>
  static std::map<const void*, int32_t> UsersOf(const std::vector<ModuleType>& Types, Field Get) {
    std::map<const void*, int32_t> Out;
    for (const ModuleType& M : Types) ++Out[Get(*M.Type)];
    return Out;
  }
  static std::vector<int32_t> LargestGroups(const std::map<const void*, int32_t>& Users, size_t N) {
    std::vector<int32_t> Sizes;
    for (const auto& [Value, Count] : Users) Sizes.push_back(Count);
    std::sort(Sizes.rbegin(), Sizes.rend());
    Sizes.resize(std::min(N, Sizes.size()));
    return Sizes;
  }
  static std::vector<uint32_t> Sizes(const std::vector<const GpuParameterStructType*>& Structs) {
    std::vector<uint32_t> Out;
    for (const GpuParameterStructType* S : Structs) Out.push_back(S->Size);
    return Out;
  }
};


TEST_F(ModuleGpuTypesTest, FirstPartProgramTypesByStageSizeAndCallback) {
  const std::vector<ModuleType> Types = TypesOf(1);
  ASSERT_EQ(Types.size(), 151u);
  ExpectStages(Types, {
                          {0, 19, {{280, 6}, {288, 5}, {304, 2}, {312, 4}, {320, 2}}, 10, 9, 2, 2},
                          {3, 67, {{280, 27}, {288, 2}, {296, 2}, {304, 18}, {312, 7}, {320, 3}, {328, 3}, {336, 5}},
                           36, 28, 5, 2},
                          {5, 59, {{280, 3}, {304, 2}, {312, 54}}, 3, 0, 0, 1},
                          {6, 2, {{280, 2}}, 2, 0, 0, 2},
                          {7, 1, {{280, 1}}, 1, 0, 0, 0},
                          {8, 3, {{280, 3}}, 3, 0, 0, 0},
                      });
  std::map<int32_t, int32_t> Permutations;
  for (const ModuleType& M : Types) ++Permutations[M.Type->PermutationCount];
  EXPECT_EQ(Permutations, (std::map<int32_t, int32_t>{{1, 149}, {4, 1}, {16, 1}}));
  for (const ModuleType& M : Types) {
    const GpuProgramType& T = *M.Type;
    EXPECT_EQ(T.ClassTable, &DeclaredGpuProgramClassTable);
    EXPECT_EQ(reinterpret_cast<const void*>(T.FifthCallback),
              reinterpret_cast<const void*>(static_cast<FifthCallbackFunction>(&ReturnTrue)));
    if (T.PermutationCount == 4) {
      // The four-permutation type: stage 5, 280 bytes, the platform filter
      // and a struct type from its getter.
      EXPECT_EQ(T.Stage, 5);
      EXPECT_EQ(T.InstanceSize, 280);
      EXPECT_EQ(FilterOf(T), Address(&TestCompileParametersPlatform));
      EXPECT_NE(T.ExtraLayout, nullptr);
    }
    if (T.PermutationCount == 16) {
      EXPECT_EQ(T.Stage, 3);
      EXPECT_EQ(T.InstanceSize, 280);
      EXPECT_NE(HookOf(T), Address(static_cast<EnvironmentHookFunction>(&DoNothing)));
    }
    // Stage 5 never accepts every permutation.
    if (T.Stage == 5) {
      EXPECT_NE(FilterOf(T), Address(static_cast<CompileFilterFunction>(&ReturnTrue)));
    }
  }
  // Factories: 20 distinct default factories (the effect module's 312-byte
  // one at 30, its 304-byte one at 6; 38 of the 42 programs of 280 bytes
  // share one, the stage-7 and stage-8 ones another), 44 compiled ones.
  const auto Creates = UsersOf(Types, CreateOf);
  EXPECT_EQ(Creates.size(), 20u);
  EXPECT_EQ(Creates.at(Address(&CreateEffectProgram312)), 30);
  EXPECT_EQ(Creates.at(Address(&CreateEffectProgram304B)), 6);
  std::map<const void*, int32_t> Of280;
  for (const ModuleType& M : Types) {
    if (M.Type->InstanceSize == 280) ++Of280[CreateOf(*M.Type)];
  }
  EXPECT_EQ(Of280.size(), 2u);
  EXPECT_EQ(LargestGroups(Of280, 2), (std::vector<int32_t>{38, 4}));
  for (const ModuleType& M : Types) {
    if (M.Type->Stage == 7 || M.Type->Stage == 8) {
      EXPECT_EQ(Of280.at(CreateOf(*M.Type)), 4);
    }
  }
  EXPECT_EQ(UsersOf(Types, CompiledOf).size(), 44u);
  // Hooks: DoNothing at 55, the effect module's define-to-64 at one.
  const auto Hooks = UsersOf(Types, HookOf);
  EXPECT_EQ(Hooks.at(Address(static_cast<EnvironmentHookFunction>(&DoNothing))), 55);
  EXPECT_EQ(Hooks.at(Address(&SetEffectProgramDefine64)), 1);
  // Filters: 12 distinct; ReturnTrue at 37, the platform filter at 1, one
  // filter of several modules at 34.
  const auto Filters = UsersOf(Types, FilterOf);
  EXPECT_EQ(Filters.size(), 12u);
  EXPECT_EQ(Filters.at(Address(static_cast<CompileFilterFunction>(&ReturnTrue))), 37);
  EXPECT_EQ(Filters.at(Address(&TestCompileParametersPlatform)), 1);
  const void* Shared = nullptr;
  for (const auto& [Filter, Count] : Filters) {
    if (Count == 34) Shared = Filter;
  }
  ASSERT_NE(Shared, nullptr);
  std::set<int32_t> Modules;
  for (const ModuleType& M : Types) {
    if (FilterOf(*M.Type) == Shared) Modules.insert(M.Stretch);
  }
  EXPECT_GE(Modules.size(), 2u);
  // Kind 1: five of stage 3 and 336 bytes, two of stage 0 and 320 bytes;
  // each size shares its factories, all seven one filter, each its own hook.
  std::set<const void*> KindOneFilters, KindOneHooks;
  std::map<int32_t, std::set<const void*>> KindOneFactories;
  for (const ModuleType& M : Types) {
    const GpuProgramType& T = *M.Type;
    if (T.Kind != 1) continue;
    KindOneFilters.insert(FilterOf(T));
    KindOneHooks.insert(HookOf(T));
    KindOneFactories[T.InstanceSize].insert(CreateOf(T));
    KindOneFactories[T.InstanceSize].insert(CompiledOf(T));
  }
  EXPECT_EQ(KindOneFilters.size(), 1u);
  EXPECT_EQ(KindOneHooks.size(), 7u);
  EXPECT_EQ(KindOneFactories[336].size(), 2u);
  EXPECT_EQ(KindOneFactories[320].size(), 2u);
  // Texts: 23 second texts, the largest group 32; 63 third texts, two of
  // them shared by 27 and 25.
  const auto Seconds = UsersOf(Types, SecondOf);
  EXPECT_EQ(Seconds.size(), 23u);
  EXPECT_EQ(LargestGroups(Seconds, 1), std::vector<int32_t>{32});
  const auto Thirds = UsersOf(Types, ThirdOf);
  EXPECT_EQ(Thirds.size(), 63u);
  EXPECT_EQ(LargestGroups(Thirds, 2), (std::vector<int32_t>{27, 25}));
  std::set<std::u16string> Names;
  for (const ModuleType& M : Types) EXPECT_TRUE(Names.insert(std::u16string(M.Type->NameSource)).second);
}

TEST_F(ModuleGpuTypesTest, SecondPartProgramTypesByStageSizeAndCallback) {
  const std::vector<ModuleType> Types = TypesOf(2);
  ASSERT_EQ(Types.size(), 96u);
  ExpectStages(Types, {
                          {0, 9, {{280, 4}, {288, 1}, {296, 3}, {304, 1}}, 6, 3, 0, 0},
                          {3, 28, {{280, 4}, {288, 6}, {296, 3}, {304, 2}, {312, 4}, {320, 3}, {328, 2}, {384, 1}, {456, 3}},
                           16, 15, 0, 0},
                          {4, 1, {{288, 1}}, 1, 0, 0, 0},
                          {5, 58, {{280, 8}, {288, 4}, {296, 2}, {304, 15}, {312, 3}, {320, 6}, {328, 1}, {352, 4}, {400, 15}},
                           12, 0, 0, 8},
                      });
  std::map<int32_t, int32_t> Permutations;
  for (const ModuleType& M : Types) ++Permutations[M.Type->PermutationCount];
  EXPECT_EQ(Permutations, (std::map<int32_t, int32_t>{{1, 95}, {2, 1}}));
  const auto Creates = UsersOf(Types, CreateOf);
  EXPECT_EQ(Creates.at(Address(&CreateEffectProgram304A)), 4);
  EXPECT_EQ(Creates.at(Address(&CreateEffectProgram312)), 2);
  EXPECT_EQ(Creates.at(Address(&CreateEffectProgram296)), 1);
  EXPECT_EQ(Creates.at(Address(&CreateEffectProgram328)), 1);
  const auto Hooks = UsersOf(Types, HookOf);
  EXPECT_EQ(Hooks.at(Address(static_cast<EnvironmentHookFunction>(&DoNothing))), 35);
  const auto Filters = UsersOf(Types, FilterOf);
  EXPECT_EQ(Filters.at(Address(static_cast<CompileFilterFunction>(&ReturnTrue))), 18);
  EXPECT_EQ(Filters.at(Address(&TestCompileParametersPlatform)), 5);
  EXPECT_EQ(LargestGroups(Filters, 1), std::vector<int32_t>{19});
  for (const ModuleType& M : Types) {
    const GpuProgramType& T = *M.Type;
    EXPECT_EQ(T.Kind, 0);
    if (FilterOf(T) == Address(&TestCompileParametersPlatform)) {
      EXPECT_EQ(T.Stage, 5);
      EXPECT_TRUE(T.InstanceSize == 288 || T.InstanceSize == 296 || T.InstanceSize == 304) << T.InstanceSize;
    }
    if (T.ExtraLayout) {
      EXPECT_EQ(T.Stage, 5);
      EXPECT_EQ(T.InstanceSize, 280);
    }
    if (T.PermutationCount == 2) {
      EXPECT_NE(T.ExtraLayout, nullptr);
      EXPECT_NE(HookOf(T), Address(static_cast<EnvironmentHookFunction>(&DoNothing)));
    }
  }
  // The 15 programs of 400 bytes share their factories and filter, each
  // with its own hook; the three of 456 bytes share their factories, each
  // with its own filter.
  std::map<int32_t, std::set<const void*>> Factories, HooksOf, FiltersOf;
  std::map<int32_t, int32_t> CountOf;
  for (const ModuleType& M : Types) {
    const GpuProgramType& T = *M.Type;
    Factories[T.InstanceSize].insert(CreateOf(T));
    Factories[T.InstanceSize].insert(CompiledOf(T));
    HooksOf[T.InstanceSize].insert(HookOf(T));
    FiltersOf[T.InstanceSize].insert(FilterOf(T));
    ++CountOf[T.InstanceSize];
  }
  EXPECT_EQ(Factories[400].size(), 2u);
  EXPECT_EQ(FiltersOf[400].size(), 1u);
  EXPECT_EQ(HooksOf[400].size(), 15u);
  EXPECT_EQ(Factories[352].size(), 2u);
  EXPECT_EQ(Factories[456].size(), 2u);
  EXPECT_EQ(FiltersOf[456].size(), 3u);
  // Texts: 29 second texts, the largest 15; the largest third texts 15, 10.
  const auto Seconds = UsersOf(Types, SecondOf);
  EXPECT_EQ(Seconds.size(), 29u);
  EXPECT_EQ(LargestGroups(Seconds, 1), std::vector<int32_t>{15});
  EXPECT_EQ(LargestGroups(UsersOf(Types, ThirdOf), 2), (std::vector<int32_t>{15, 10}));
}

TEST_F(ModuleGpuTypesTest, StructTypesHaveTheirSizesInDeclarationOrder) {
  const auto First = StructsOf(1);
  EXPECT_EQ(Sizes(First), (std::vector<uint32_t>{96, 32, 128, 16, 32, 112, 112, 96, 96, 32, 48, 16, 96, 112, 128, 96,
                                                  112, 96, 16, 48, 256, 16}));
  const auto Second = StructsOf(2);
  EXPECT_EQ(Sizes(Second), (std::vector<uint32_t>{16, 3600, 48, 64, 32, 48, 64, 240, 32, 48, 80, 192, 16, 16, 16,
                                                   16, 272, 720, 48, 160, 3552, 128, 352, 32, 560, 4032, 608, 64,
                                                   144}));
  for (const auto* Structs : {&First, &Second}) {
    for (const GpuParameterStructType* S : *Structs) {
      // Module-level struct types: flag 1, the name twice, a third text.
      EXPECT_EQ(S->DeclarationFlag, 1);
      EXPECT_EQ(S->ShaderName, S->Name);
      EXPECT_NE(S->ThirdText, nullptr);
      EXPECT_EQ(FindGpuParameterStructType(S->Name), S);
      // The members come out in ascending offsets (the chain appends them
      // last first and the declaration reverses them) and end in the struct.
      for (int32_t i = 1; i < S->Members.GetCount(); ++i) {
        EXPECT_LT(S->Members[i - 1].MemberOffset, S->Members[i].MemberOffset);
      }
      if (S->Members.GetCount()) {
        EXPECT_LT(S->Members[S->Members.GetCount() - 1].MemberOffset, S->Size);
      }
    }
  }
  // The empty chain: 16 bytes, no members, no storage.
  EXPECT_EQ(Second[0]->Members.GetCount(), 0);
  EXPECT_EQ(Second[0]->Members.GetData(), nullptr);
  // The effect module's three-member chain, entered at its
  // AppendEffectStructMember32: offsets 0, 16, 32, type 4 with four
  // components, the shared empty kind text, the effect module's names.
  const GpuParameterStructType& Effect = *Second[5];
  ASSERT_EQ(Effect.Members.GetCount(), 3);
  DynArray<GpuParameterStructMember> Chain;
  EXPECT_EQ(RunMemberAppenderChain({&AppendEffectStructMember32}, Chain), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Effect.Members[i].MemberName, Chain[2 - i].MemberName);
    EXPECT_EQ(Effect.Members[i].KindText, SharedEmptyText);
    EXPECT_EQ(Effect.Members[i].MemberOffset, uint32_t(16 * i));
    EXPECT_EQ(Effect.Members[i].TypeCode, 4);
    EXPECT_EQ(Effect.Members[i].MemberFlag, 0u);
    EXPECT_EQ(Effect.Members[i].Multiplicity, 1u);
    EXPECT_EQ(Effect.Members[i].ComponentCount, 4u);
    EXPECT_EQ(Effect.Members[i].ExtraPointer, nullptr);
  }
  // A single member stays where it is.
  ASSERT_EQ(First[3]->Members.GetCount(), 1);
  EXPECT_EQ(First[3]->Members[0].MemberOffset, 0u);
  // Type-6 members lie 8 bytes apart.
  ASSERT_EQ(First[1]->Members.GetCount(), 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(First[1]->Members[i].MemberOffset, uint32_t(8 * i));
}

// A value type's row: its flags, then what operations 5, 6 and 7 are (0: a
// module function, 1: DoNothing; 7: 1 ReturnTrue, 0 ReturnFalse).
struct ValueRow {
  const char* Flags;
  int Fifth;
  int Sixth;
  int Seventh;
};

// The address of a value type's operation 1 to 7, to compare operations of
// different signatures.
uintptr_t OperationOf(const GpuValueType& T, int32_t Operation) {
  switch (Operation) {
    case 1: return reinterpret_cast<uintptr_t>(T.ParameterFactory);
    case 2: return reinterpret_cast<uintptr_t>(T.ParameterLayout);
    case 3: return reinterpret_cast<uintptr_t>(T.ElementBindings);
    case 4: return reinterpret_cast<uintptr_t>(T.CompileFilter);
    case 5: return reinterpret_cast<uintptr_t>(T.EnvironmentHook);
    case 6: return reinterpret_cast<uintptr_t>(T.SixthCallback);
    default: return reinterpret_cast<uintptr_t>(T.FinalPredicate);
  }
}

void ExpectValueRows(const std::vector<const GpuValueType*>& Types, const std::vector<ValueRow>& Rows) {
  ASSERT_EQ(Types.size(), Rows.size());
  const auto NothingHook = static_cast<EnvironmentHookFunction>(&DoNothing);
  const auto Nothing = static_cast<GpuValueOperation>(&DoNothing);
  const auto Shared = {reinterpret_cast<uintptr_t>(NothingHook), reinterpret_cast<uintptr_t>(Nothing),
                       reinterpret_cast<uintptr_t>(static_cast<CompileFilterFunction>(&ReturnTrue)),
                       reinterpret_cast<uintptr_t>(static_cast<CompileFilterFunction>(&ReturnFalse))};
  for (size_t i = 0; i < Rows.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const GpuValueType& T = *Types[i];
    for (int32_t f = 0; f < 7; ++f) EXPECT_EQ(T.Flags[f], Rows[i].Flags[f] - '0') << "flag " << f + 1;
    // Operations 1 to 4 are the module's own, never null nor a shared default.
    for (int32_t o = 1; o <= 4; ++o) {
      EXPECT_NE(OperationOf(T, o), 0u) << o;
      for (uintptr_t Default : Shared) EXPECT_NE(OperationOf(T, o), Default) << o;
    }
    EXPECT_NE(T.EnvironmentHook, nullptr);
    EXPECT_EQ(T.EnvironmentHook == NothingHook, Rows[i].Fifth == 1);
    EXPECT_NE(T.SixthCallback, nullptr);
    EXPECT_EQ(T.SixthCallback == Nothing, Rows[i].Sixth == 1);
    EXPECT_EQ(T.FinalPredicate, Rows[i].Seventh ? static_cast<FifthCallbackFunction>(&ReturnTrue)
                                                : static_cast<FifthCallbackFunction>(&ReturnFalse));
  }
}

TEST_F(ModuleGpuTypesTest, ValueTypesOfTheFirstPart) {
  const auto Types = ValueTypesOf(1);
  ExpectValueRows(Types, {{"1110010", 0, 1, 1}, {"1110010", 1, 1, 1}, {"1110010", 0, 1, 1}, {"1110010", 0, 1, 1},
                          {"1110000", 0, 1, 1}});
  // One second text for all five.
  for (const GpuValueType* T : Types) EXPECT_EQ(T->SecondText, Types[0]->SecondText);
  const auto Op = [&Types](int32_t Type, int32_t Operation) { return OperationOf(*Types[Type - 1], Operation); };
  // The second shares operations 1 and 4 with the first; the third 1 to 4
  // with the second; the fifth 1, 2 and 4 with the fourth.
  EXPECT_EQ(Op(2, 1), Op(1, 1));
  EXPECT_EQ(Op(2, 4), Op(1, 4));
  EXPECT_NE(Op(2, 2), Op(1, 2));
  EXPECT_NE(Op(2, 3), Op(1, 3));
  for (int32_t o = 1; o <= 4; ++o) EXPECT_EQ(Op(3, o), Op(2, o));
  EXPECT_NE(Op(3, 5), Op(1, 5));
  for (int32_t o : {1, 2, 4}) EXPECT_EQ(Op(5, o), Op(4, o));
  EXPECT_NE(Op(5, 3), Op(4, 3));
  EXPECT_NE(Op(4, 1), Op(1, 1));
}

TEST_F(ModuleGpuTypesTest, ValueTypesOfTheSecondPart) {
  const auto Types = ValueTypesOf(2);
  std::vector<ValueRow> Rows = {{"1111100", 0, 0, 1}};
  for (int32_t i = 2; i <= 10; ++i) Rows.push_back({"1010000", 0, 1, 1});
  Rows.push_back({"1010000", 0, 0, 1});
  Rows.push_back({"1010100", 1, 1, 0});
  Rows.push_back({"1111100", 0, 0, 1});
  Rows.push_back({"1111110", 0, 0, 1});
  Rows.push_back({"1111111", 0, 0, 1});
  Rows.push_back({"1010000", 0, 1, 1});
  for (int32_t i = 17; i <= 19; ++i) Rows.push_back({"1010000", 0, 1, 0});
  Rows.push_back({"1010000", 1, 1, 0});
  ExpectValueRows(Types, Rows);
  const auto Op = [&Types](int32_t Type, int32_t Operation) { return OperationOf(*Types[Type - 1], Operation); };
  const auto Text = [&Types](int32_t Type) { return Types[Type - 1]->SecondText; };
  // Group A (2 to 10) and group B (1, 11, 13, 14, 15) share a text each;
  // group B shares its sixth operation; the others have their own texts.
  for (int32_t i = 3; i <= 10; ++i) EXPECT_EQ(Text(i), Text(2));
  for (int32_t i : {11, 13, 14, 15}) {
    EXPECT_EQ(Text(i), Text(1));
    EXPECT_EQ(Op(i, 6), Op(1, 6));
  }
  EXPECT_NE(Text(1), Text(2));
  std::set<const char16_t*> Texts;
  for (const GpuValueType* T : Types) Texts.insert(T->SecondText);
  EXPECT_EQ(Texts.size(), 2u + 6u);
  // 2 to 4 share operations 1 to 3, 5 to 10 another three; operation 4 is
  // every declaration's own.
  for (int32_t o = 1; o <= 3; ++o) {
    for (int32_t i : {3, 4}) EXPECT_EQ(Op(i, o), Op(2, o));
    for (int32_t i = 6; i <= 10; ++i) EXPECT_EQ(Op(i, o), Op(5, o));
    EXPECT_NE(Op(5, o), Op(2, o));
  }
  std::set<CompileFilterFunction> Fourth;
  for (const GpuValueType* T : Types) Fourth.insert(T->CompileFilter);
  EXPECT_EQ(Fourth.size(), 20u);
}

TEST_F(ModuleGpuTypesTest, SharedDefaultsAcrossBothParts) {
  // DoNothing as operation 6 of 20 value types and as operation 5 of 3;
  // ReturnTrue as operation 7 of 20, ReturnFalse of 5.
  int32_t SixthNothing = 0, FifthNothing = 0, True = 0, False = 0;
  for (int32_t Part : {1, 2}) {
    for (const GpuValueType* T : ValueTypesOf(Part)) {
      SixthNothing += T->SixthCallback == static_cast<GpuValueOperation>(&DoNothing);
      FifthNothing += T->EnvironmentHook == static_cast<EnvironmentHookFunction>(&DoNothing);
      True += T->FinalPredicate == static_cast<FifthCallbackFunction>(&ReturnTrue);
      False += T->FinalPredicate == static_cast<FifthCallbackFunction>(&ReturnFalse);
    }
  }
  EXPECT_EQ(SixthNothing, 20);
  EXPECT_EQ(FifthNothing, 3);
  EXPECT_EQ(True, 20);
  EXPECT_EQ(False, 5);
  // The particle shader module (effects/render, linked here) declares its
  // three vertex-input types in the same registry.
  for (const char16_t* Name : {u"MeshParticleVertexInput", u"RibbonParticleVertexInput", u"SpriteParticleVertexInput"})
    EXPECT_NE(FindGpuValueType(Name), nullptr);
  EXPECT_EQ(GetGpuValueTypeCount(), 25 + 3);
}

// A row of the types built in place: stage, size, permutations, with a
// struct type, hook DoNothing, filter (A to E a module function, P the
// platform filter, T ReturnTrue).
struct InPlaceRow {
  int32_t Stage;
  int32_t Size;
  int32_t Permutations;
  bool WithStruct;
  bool DoNothingHook;
  char Filter;
};

TEST_F(ModuleGpuTypesTest, ProgramTypesBuiltInPlaceAreLinkedMappedAndSorted) {
  const auto Built = InPlaceOf(1);
  ASSERT_EQ(Built.size(), 13u);
  const InPlaceRow Rows[13] = {
      {5, 280, 4, true, false, 'A'},  {5, 280, 4, true, false, 'P'},  {5, 280, 4, true, false, 'A'},
      {3, 288, 1, false, false, 'B'}, {3, 288, 1, false, false, 'B'}, {3, 288, 1, false, false, 'B'},
      {3, 288, 1, false, true, 'C'},  {3, 288, 1, false, false, 'B'}, {3, 296, 1, false, true, 'D'},
      {0, 296, 1, false, true, 'T'},  {5, 280, 4, true, false, 'A'},  {5, 280, 4, true, false, 'P'},
      {3, 280, 9, true, false, 'E'},
  };
  std::map<char, std::set<const void*>> Filters;
  std::set<const void*> Creates, Compiled, Seconds;
  std::map<const void*, int32_t> CompiledUsers;
  for (size_t i = 0; i < 13; ++i) {
    SCOPED_TRACE(i + 1);
    const GpuProgramType& T = *Built[i].first;
    const InPlaceRow& Row = Rows[i];
    EXPECT_EQ(T.ClassTable, &DeclaredGpuProgramClassTable);
    EXPECT_EQ(T.Kind, 0);
    EXPECT_EQ(T.Stage, Row.Stage);
    EXPECT_EQ(T.InstanceSize, Row.Size);
    EXPECT_EQ(T.PermutationCount, Row.Permutations);
    EXPECT_EQ(T.ExtraLayout != nullptr, Row.WithStruct);
    EXPECT_EQ(HookOf(T) == Address(static_cast<EnvironmentHookFunction>(&DoNothing)), Row.DoNothingHook);
    EXPECT_EQ(reinterpret_cast<const void*>(T.FifthCallback),
              reinterpret_cast<const void*>(static_cast<FifthCallbackFunction>(&ReturnTrue)));
    Filters[Row.Filter].insert(FilterOf(T));
    Creates.insert(CreateOf(T));
    ++CompiledUsers[CompiledOf(T)];
    Seconds.insert(T.SecondTextSource);
    // The name interned and hashed by the one hashed-name rule, the second
    // text keyed, the layout registered and the flag clear, no entries.
    InternedName Expected(T.NameSource);
    EXPECT_TRUE(T.NameId == Expected);
    uint64_t Hashed = 0;
    EXPECT_EQ(T.HashedName, MakeHashedName(Hashed, T.NameId));
    EXPECT_EQ(T.SecondTextKey, MakeTextKey(String(T.SecondTextSource), 0, 0));
    ASSERT_NE(T.Layout, nullptr);
    EXPECT_EQ(StaticTypeLayout::FindRegistered(T.Layout->Name), T.Layout);
    EXPECT_EQ(T.Flag, 0);
    EXPECT_TRUE(T.Entries.IsEmpty());
    EXPECT_EQ(T.Link.Owner, &T);
    EXPECT_EQ(GetProgramTypeNameMap().Find(T.HashedName), &T);
    // Not a registration by name: found through its hashed name.
    EXPECT_EQ(FindGpuProgramTypeByStorage(&T), nullptr);
  }
  EXPECT_EQ(Filters['P'], std::set<const void*>{Address(&TestCompileParametersPlatform)});
  EXPECT_EQ(Filters['T'], std::set<const void*>{Address(static_cast<CompileFilterFunction>(&ReturnTrue))});
  for (char F : {'A', 'B', 'C', 'D', 'E'}) EXPECT_EQ(Filters[F].size(), 1u) << F;
  EXPECT_EQ(Creates.size(), 4u);
  EXPECT_EQ(CompiledUsers.size(), 10u);
  EXPECT_EQ(LargestGroups(CompiledUsers, 1), std::vector<int32_t>{4});
  EXPECT_EQ(Seconds.size(), 4u);
  // The module's list runs from the last type declared to the first, every
  // PrevLink pointing at the head or at the previous link's Next.
  GpuProgramTypeLink** Head = ListHeadOf(Built);
  for (const auto& [Type, Unit] : Built) EXPECT_EQ(Unit, Built[0].second);  // one module
  GpuProgramTypeLink** Expected = Head;
  size_t Walked = 0;
  for (GpuProgramTypeLink* Link = *Head; Link; Link = Link->Next, ++Walked) {
    ASSERT_LT(Walked, 13u);
    EXPECT_EQ(Link->Owner, Built[12 - Walked].first);
    EXPECT_EQ(Link->PrevLink, Expected);
    Expected = &Link->Next;
  }
  EXPECT_EQ(Walked, 13u);
  // The sorted array holds the 13 in ascending hashed name (unsigned).
  const DynArray<GpuProgramType*>& Sorted = GetProgramTypesSortedByHash();
  ASSERT_EQ(Sorted.GetCount(), 13);
  for (int32_t i = 1; i < 13; ++i) EXPECT_LE(Sorted[i - 1]->HashedName, Sorted[i]->HashedName);
  std::set<const GpuProgramType*> InArray(Sorted.begin(), Sorted.end());
  for (const auto& [Type, Unit] : Built) EXPECT_TRUE(InArray.count(Type));
}

TEST_F(ModuleGpuTypesTest, TheTypesBuiltInPlaceLeaveTheirRegistriesAtExitAndComeBack) {
  const auto Built = InPlaceOf(1);
  ASSERT_EQ(Built.size(), 13u);
  GpuProgramTypeLink** Head = ListHeadOf(Built);
  RunExitJournal();
  EXPECT_EQ(GetProgramTypesSortedByHash().GetCount(), 0);
  EXPECT_EQ(*Head, nullptr);
  OpenExitJournal();
  RunAll();
  EXPECT_EQ(GetProgramTypesSortedByHash().GetCount(), 13);
  EXPECT_EQ((*Head)->Owner, Built[12].first);
}

TEST_F(ModuleGpuTypesTest, FunctionLocalStructTypesAreTwoObjectsOfOneName) {
  // The two stage-6 programs build a struct type each, in place: 32 bytes,
  // flag 0, no third text, one name, each from its own member chain.
  std::vector<const GpuParameterStructType*> Local;
  for (const ModuleType& M : TypesOf(1)) {
    if (M.Type->Stage == 6) Local.push_back(M.Type->ExtraLayout);
  }
  ASSERT_EQ(Local.size(), 2u);
  ASSERT_NE(Local[0], nullptr);
  ASSERT_NE(Local[1], nullptr);
  EXPECT_NE(Local[0], Local[1]);
  EXPECT_EQ(std::u16string(Local[0]->Name), std::u16string(Local[1]->Name));
  for (const GpuParameterStructType* S : Local) {
    EXPECT_EQ(S->DeclarationFlag, 0);
    EXPECT_EQ(S->ThirdText, nullptr);
    EXPECT_EQ(S->Size, 32u);
    ASSERT_EQ(S->Members.GetCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(S->Members[i].MemberOffset, uint32_t(16 * i));
      EXPECT_EQ(S->Members[i].TypeCode, 4);
      EXPECT_EQ(S->Members[i].ComponentCount, 4u);
    }
  }
  // Two registrations under one name; the name finds the first.
  EXPECT_EQ(FindGpuParameterStructType(Local[0]->Name), Local[0]);
  const std::u16string Listed(ListGpuParameterStructTypes().GetText());
  const std::u16string Line = std::u16string(Local[0]->Name) + u" flag=0 size=32 members=2\n";
  size_t Lines = 0;
  for (size_t At = Listed.find(Line); At != std::u16string::npos; At = Listed.find(Line, At + 1)) ++Lines;
  EXPECT_EQ(Lines, 2u);
}

}  // namespace
