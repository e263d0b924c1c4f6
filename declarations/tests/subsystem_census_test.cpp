// The census of all GPU declaration units together: every figure about all
// program types and all settings, typed here by hand (never read from the
// manifest) and compared with what the registries hold after every unit has
// run. Wherever two declarations pass one function or one text, the census
// compares addresses, never names.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "effects/render/particle_shader_structs.h"
#include "declarations/tests/declaration_fixture.h"
#include "host/startup/setting_holder.h"
#include "host/testing/text_testing.h"
#include "host/startup/constant_callbacks.h"
#include "host/startup/settings.h"

namespace {

// The program types of the GPU units, as the rendering layer sees them, each
// with the number of the unit that declared it.
struct DeclaredType {
  const GpuProgramType* Type;
  int32_t UnitNumber;
};

using Histogram = std::map<int64_t, int32_t>;

// The struct types of the host modules' own program types in the registry:
// 22 + 29 declared, the 2 function-local ones and the 5 + 8 of the getters,
// and the 6 of the getters of the types built in place.
constexpr int32_t ModulePartStructTypes = 22 + 29 + 2 + 5 + 8 + 6;

class SubsystemCensusTest : public DeclarationTest {
 protected:
  void SetUp() override {
    DeclarationTest::SetUp();
    RunAll();
    const DeclarationUnitList List = GetDeclarationUnits();
    for (int32_t u = 0; u < List.Count; ++u) {
      const DeclarationUnit& U = *List.Units[u];
      if (U.Part) continue;
      int32_t Program = 0, Setting = 0;
      for (int32_t s = 0; s < U.StepCount; ++s) {
        if (U.Steps[s].Kind == DeclarationKind::ProgramType) {
          const GpuProgramType* Type = FindGpuProgramTypeByStorage(U.Programs[Program++].Storage);
          ASSERT_NE(Type, nullptr);
          Types.push_back({Type, U.Number});
        } else if (U.Steps[s].Kind == DeclarationKind::Setting) {
          Settings.push_back({&U.Settings[Setting++], U.Number});
        }
      }
    }
  }

  // Users of each distinct value of one field: the value's address, its
  // types in declaration order.
  template <typename Field>
  std::map<const void*, std::vector<const DeclaredType*>> UsersOf(Field Get) const {
    std::map<const void*, std::vector<const DeclaredType*>> Out;
    for (const DeclaredType& D : Types) Out[Get(*D.Type)].push_back(&D);
    return Out;
  }

  struct SettingOfUnit {
    const SettingRecord* Record;
    int32_t UnitNumber;
  };
  std::vector<DeclaredType> Types;
  std::vector<SettingOfUnit> Settings;
};


const void* const DoNothingAddress = reinterpret_cast<const void*>(static_cast<EnvironmentHookFunction>(&DoNothing));
const void* const ReturnTrueFilter = reinterpret_cast<const void*>(static_cast<CompileFilterFunction>(&ReturnTrue));
const void* const ReturnFalseFilter = reinterpret_cast<const void*>(static_cast<CompileFilterFunction>(&ReturnFalse));
const void* const ReturnTrueFifth = reinterpret_cast<const void*>(static_cast<FifthCallbackFunction>(&ReturnTrue));

// --- Kinds, stages, permutations, instance sizes -----------------------------------

TEST_F(SubsystemCensusTest, KindsStagesPermutationsAndSizes) {
  ASSERT_EQ(Types.size(), 1314u);
  // Stage by kind: {stage, kind 0, kind 1, kind 2}.
  const int32_t StageTable[9][4] = {{0, 66, 2, 94}, {1, 0, 0, 46}, {2, 0, 0, 30}, {3, 357, 18, 332}, {4, 2, 0, 4},
                                    {5, 320, 1, 1}, {6, 15, 0, 0}, {7, 1, 0, 0},  {8, 4, 0, 21}};
  std::map<std::pair<int32_t, int32_t>, int32_t> Matrix;
  Histogram Kinds, Permutations, Sizes;
  std::map<int32_t, std::set<int32_t>> SizesOfKind;
  int64_t AllPermutations = 0;
  int32_t KindZeroAboveOne = 0, KindOneWithTwo = 0;
  for (const DeclaredType& D : Types) {
    const GpuProgramType& T = *D.Type;
    ++Matrix[{T.Stage, T.Kind}];
    ++Kinds[T.Kind];
    ++Permutations[T.PermutationCount];
    ++Sizes[T.InstanceSize];
    SizesOfKind[T.Kind].insert(T.InstanceSize);
    AllPermutations += T.PermutationCount;
    KindZeroAboveOne += T.Kind == 0 && T.PermutationCount > 1;
    KindOneWithTwo += T.Kind == 1 && T.PermutationCount == 2;
    if (T.Kind != 0) {
      EXPECT_LE(T.PermutationCount, 2) << "counts above 2 occur only with kind 0";
    }
    if (T.Kind == 2) {
      EXPECT_EQ(T.PermutationCount, 1);
    }
    EXPECT_EQ(T.InstanceSize % 8, 0);
    EXPECT_GE(T.InstanceSize, 280);
    EXPECT_LE(T.InstanceSize, 632);
  }
  for (const auto& Row : StageTable) {
    for (int32_t Kind = 0; Kind < 3; ++Kind) {
      EXPECT_EQ((Matrix[{Row[0], Kind}]), Row[Kind + 1]) << "stage " << Row[0] << " kind " << Kind;
    }
  }
  EXPECT_EQ(Kinds, (Histogram{{0, 765}, {1, 21}, {2, 528}}));
  EXPECT_EQ(KindZeroAboveOne, 94);
  EXPECT_EQ(KindOneWithTwo, 2);
  EXPECT_EQ(SizesOfKind[1], (std::set<int32_t>{304, 328, 336, 352, 368, 440}));
  EXPECT_EQ(SizesOfKind[2], (std::set<int32_t>{320, 328, 336, 344, 352, 408}));
  EXPECT_EQ(Permutations,
            (Histogram{{1, 1218}, {2, 29},    {3, 4},     {4, 14},   {5, 2},    {6, 2},    {7, 1},   {8, 6},   {9, 1},
                       {10, 3},   {12, 4},    {16, 4},    {20, 1},   {28, 1},   {30, 1},   {32, 1},  {33, 1},  {45, 1},
                       {48, 2},   {56, 2},    {64, 2},    {96, 2},   {128, 1},  {132, 2},  {192, 1}, {224, 1}, {560, 1},
                       {720, 1},  {768, 1},   {1152, 1},  {8192, 1}, {10240, 1}, {20480, 1}}));
  EXPECT_EQ(AllPermutations, 45208);
  EXPECT_EQ(Sizes, (Histogram{{280, 252}, {288, 35}, {296, 50}, {304, 26}, {312, 27}, {320, 149}, {328, 160},
                              {336, 18},  {344, 14}, {352, 12}, {360, 16}, {368, 12}, {376, 4},   {384, 2},
                              {392, 31},  {400, 30}, {408, 265}, {416, 4}, {424, 1},  {432, 3},   {440, 16},
                              {448, 23},  {456, 1},  {472, 21}, {480, 2},  {488, 1},  {520, 5},   {528, 22},
                              {536, 21},  {544, 5},  {552, 2},  {560, 46}, {568, 22}, {576, 13},  {608, 2},
                              {632, 1}}));
}

// --- Struct types of the program types -----------------------------------------------

TEST_F(SubsystemCensusTest, ExtraLayoutsAreStructTypesOfKindZeroTypesWithoutOwnMembers) {
  int32_t With = 0, MultiPermutationWith = 0, MultiPermutation = 0;
  std::map<const GpuParameterStructType*, std::vector<const DeclaredType*>> ByStruct;
  for (const DeclaredType& D : Types) {
    const GpuProgramType& T = *D.Type;
    MultiPermutation += T.PermutationCount > 1;
    if (!T.ExtraLayout) continue;
    ++With;
    MultiPermutationWith += T.PermutationCount > 1;
    EXPECT_EQ(T.Kind, 0);
    EXPECT_EQ(T.InstanceSize, 280);
    ByStruct[T.ExtraLayout].push_back(&D);
  }
  EXPECT_EQ(With, 208);
  EXPECT_EQ(int32_t(Types.size()) - With, 1106);
  EXPECT_EQ(MultiPermutation, 96);
  EXPECT_EQ(MultiPermutationWith, 87);
  // 207 types take the struct type from 201 getters, six of which serve two
  // types; one more (unit 27) builds its own in place.
  EXPECT_EQ(ByStruct.size(), 202u);
  int32_t Pairs = 0;
  for (const auto& [Struct, Users] : ByStruct) {
    ASSERT_LE(Users.size(), 2u);
    if (Users.size() < 2) continue;
    ++Pairs;
    const GpuProgramType& A = *Users[0]->Type;
    const GpuProgramType& B = *Users[1]->Type;
    EXPECT_EQ(Users[0]->UnitNumber, Users[1]->UnitNumber);
    const bool StageThreeAndZero = std::minmax(A.Stage, B.Stage) == std::minmax(0, 3);
    EXPECT_TRUE(StageThreeAndZero || (A.Stage == 8 && B.Stage == 8)) << A.Stage << " " << B.Stage;
  }
  EXPECT_EQ(Pairs, 6);
  // The struct types these getters return are built on first use and are not
  // declarations of the subsystem: the registry holds them besides the 51
  // declared ones (unit 27's in-place one among those 51).
  int32_t InPlaceUsers = 0;
  for (const auto& [Struct, Users] : ByStruct) {
    const DeclarationUnit& U = Unit(Users[0]->UnitNumber);
    for (int32_t i = 0; i < U.StepCount; ++i) {
      if (U.Steps[i].Kind == DeclarationKind::ProgramType && U.Programs[U.Steps[i].Row].InPlaceLayout &&
          FindGpuProgramTypeByStorage(U.Programs[U.Steps[i].Row].Storage) == Users[0]->Type) {
        ++InPlaceUsers;
      }
    }
  }
  EXPECT_EQ(InPlaceUsers, 1);
  // The registry holds the 51 declared struct types and the 201 that the
  // getters built on first use (besides the module parts' own); none of
  // those 201 is a declared one. The particle shader module (effects/render,
  // linked here) declares its own.
  std::set<const void*> Declared;
  const DeclarationUnitList List = GetDeclarationUnits();
  for (int32_t u = 0; u < List.Count; ++u) {
    const DeclarationUnit& U = *List.Units[u];
    if (U.Part) continue;
    for (int32_t i = 0; i < U.StepCount; ++i) {
      if (U.Steps[i].Kind == DeclarationKind::StructType) Declared.insert(U.Structs[U.Steps[i].Row].Storage);
    }
  }
  EXPECT_EQ(Declared.size(), 50u);
  int32_t FromGetters = 0;
  for (const auto& [Struct, Users] : ByStruct) {
    EXPECT_FALSE(Declared.count(Struct));
    EXPECT_EQ(FindGpuParameterStructType(Struct->Name), Struct) << Narrow(String(Struct->Name));
    FromGetters += Struct != Program(27, 11)->ExtraLayout;
  }
  EXPECT_EQ(FromGetters, 201);
  EXPECT_EQ(GetGpuParameterStructTypeCount(), 51 + 201 + ModulePartStructTypes + ParticleShaderStructCount);
}

TEST_F(SubsystemCensusTest, TheInPlaceStructTypeIsBuiltAgainAfterAnExit) {
  // Unit 27's eleventh program type builds its struct type once; after the
  // exit has taken it down, a second run against fresh registries must build
  // it again rather than pass the destroyed one.
  for (int32_t Run = 0; Run < 2; ++Run) {
    SCOPED_TRACE(Run);
    if (Run) {
      RunExitJournal();
      OpenExitJournal();
      RunAll();
    }
    const GpuParameterStructType* Struct = Program(27, 11)->ExtraLayout;
    ASSERT_NE(Struct, nullptr);
    EXPECT_EQ(FindGpuParameterStructType(Struct->Name), Struct);
    EXPECT_EQ(Struct->Size, 16u);
    EXPECT_EQ(GetGpuParameterStructTypeCount(), 51 + 201 + ModulePartStructTypes + ParticleShaderStructCount);
  }
}

// --- Texts ------------------------------------------------------------------------------

TEST_F(SubsystemCensusTest, NamesAreDistinctAndTheOtherTextsSharedByTheirFigures) {
  std::set<const char16_t*> Names;
  for (const DeclaredType& D : Types) EXPECT_TRUE(Names.insert(D.Type->NameSource).second);
  auto Summary = [&](auto Get) {
    // {distinct, used once, largest, shared across units}
    const auto Users = UsersOf(Get);
    int32_t Once = 0, Largest = 0, AcrossUnits = 0;
    for (const auto& [Text, Of] : Users) {
      Once += Of.size() == 1;
      Largest = std::max(Largest, int32_t(Of.size()));
      std::set<int32_t> UnitsOf;
      for (const DeclaredType* D : Of) UnitsOf.insert(D->UnitNumber);
      AcrossUnits += UnitsOf.size() > 1;
    }
    return std::make_tuple(int32_t(Users.size()), Once, Largest, AcrossUnits);
  };
  EXPECT_EQ(Summary(&SecondOf), std::make_tuple(234, 119, 264, 8));
  const auto [Distinct, Once, Largest, AcrossUnits] = Summary(&ThirdOf);
  EXPECT_EQ(Distinct, 363);
  EXPECT_EQ(Once, 285);
  EXPECT_EQ(AcrossUnits, 12);
  EXPECT_EQ(Largest, 409);
  // Every third text belongs to one stage, except the largest: 329 types of
  // stage 3, 79 of stage 0, one of stage 5.
  for (const auto& [Text, Of] : UsersOf(&ThirdOf)) {
    Histogram Stages;
    for (const DeclaredType* D : Of) ++Stages[D->Type->Stage];
    if (Of.size() == 409) {
      EXPECT_EQ(Stages, (Histogram{{0, 79}, {3, 329}, {5, 1}}));
    } else {
      EXPECT_EQ(Stages.size(), 1u);
    }
  }
  // A name is never another type's second or third text and no second text
  // is a third text; one type (of unit 44) passes its own name as its third.
  std::set<const void*> Seconds, Thirds;
  for (const DeclaredType& D : Types) {
    Seconds.insert(D.Type->SecondTextSource);
    Thirds.insert(D.Type->ThirdTextSource);
  }
  int32_t OwnNameAsThird = 0;
  for (const DeclaredType& D : Types) {
    EXPECT_FALSE(Seconds.count(D.Type->NameSource));
    if (D.Type->ThirdTextSource == D.Type->NameSource) {
      ++OwnNameAsThird;
      EXPECT_EQ(D.UnitNumber, 44);
    } else {
      EXPECT_FALSE(Thirds.count(D.Type->NameSource));
    }
    EXPECT_FALSE(Thirds.count(D.Type->SecondTextSource));
  }
  EXPECT_EQ(OwnNameAsThird, 1);
  EXPECT_EQ(Program(44, 48)->ThirdTextSource, Program(44, 48)->NameSource);
}

// --- Callbacks ------------------------------------------------------------------------------

TEST_F(SubsystemCensusTest, CallbacksAreSharedByTheirFigures) {
  struct FieldFigures {
    const char* Field;
    const void* (*Get)(const GpuProgramType&);
    int32_t Distinct;
    int32_t UsedOnce;
    int32_t MostUsed;
  };
  const FieldFigures Fields[] = {{"CreateInstance", &CreateOf, 124, 40, 264},
                                 {"CreateCompiled", &CompiledOf, 417, 319, 264},
                                 {"EnvironmentHook", &HookOf, 1006, 919, 164},
                                 {"CompileFilter", &FilterOf, 528, 439, 265},
                                 {"FifthCallback", &FifthOf, 3, 0, 1261}};
  for (const FieldFigures& F : Fields) {
    SCOPED_TRACE(F.Field);
    const auto Users = UsersOf(F.Get);
    int32_t Once = 0, Most = 0;
    for (const auto& [Function, Of] : Users) {
      Once += Of.size() == 1;
      Most = std::max(Most, int32_t(Of.size()));
    }
    EXPECT_EQ(int32_t(Users.size()), F.Distinct);
    EXPECT_EQ(Once, F.UsedOnce);
    EXPECT_EQ(Most, F.MostUsed);
  }
  const auto Hooks = UsersOf(&HookOf);
  const auto Filters = UsersOf(&FilterOf);
  const auto Fifths = UsersOf(&FifthOf);
  EXPECT_EQ(Hooks.at(DoNothingAddress).size(), 164u);
  EXPECT_EQ(Filters.at(ReturnTrueFilter).size(), 31u);
  EXPECT_EQ(Filters.at(ReturnFalseFilter).size(), 1u);
  EXPECT_EQ(Fifths.at(ReturnTrueFifth).size(), 1261u);
  // The 53 other fifth callbacks are kind-2 types, on one of two functions.
  for (const auto& [Function, Of] : Fifths) {
    if (Function == ReturnTrueFifth) continue;
    for (const DeclaredType* D : Of) EXPECT_EQ(D->Type->Kind, 2);
  }
  // One factory, one instance size, one kind.
  for (auto Get : {&CreateOf, &CompiledOf}) {
    for (const auto& [Function, Of] : UsersOf(Get)) {
      for (const DeclaredType* D : Of) {
        EXPECT_EQ(D->Type->InstanceSize, Of[0]->Type->InstanceSize);
        EXPECT_EQ(D->Type->Kind, Of[0]->Type->Kind);
      }
    }
  }
  // Types with permutations have a hook other than DoNothing: 84 of their
  // own, 12 sharing one in pairs of the same permutation count.
  int32_t Own = 0, Paired = 0;
  for (const DeclaredType& D : Types) {
    if (D.Type->PermutationCount == 1) continue;
    const auto& Of = Hooks.at(HookOf(*D.Type));
    ASSERT_NE(HookOf(*D.Type), DoNothingAddress);
    if (Of.size() == 1) {
      ++Own;
    } else {
      ASSERT_EQ(Of.size(), 2u);
      EXPECT_EQ(Of[0]->Type->PermutationCount, Of[1]->Type->PermutationCount);
      ++Paired;
    }
  }
  EXPECT_EQ(Own, 84);
  EXPECT_EQ(Paired, 12);
}

// The values that program types of several units share: each row names the
// field, the number of types, the units, the kinds, the stages and the
// instance sizes (or the number of sizes with the least and greatest).
struct SharedRow {
  const char* Name;
  const void* (*Get)(const GpuProgramType&);
  int32_t Types;
  std::set<int32_t> Units, Kinds, Stages, Sizes;
  int32_t SizeCount = 0, SmallestSize = 0, LargestSize = 0;
};

std::vector<SharedRow> SharedRows() {
  auto CI = &CreateOf;
  auto CC = &CompiledOf;
  auto EH = &HookOf;
  auto CF = &FilterOf;
  auto ST = &SecondOf;
  auto TT = &ThirdOf;
  return {
      {"SharedCreateInstance1", CI, 207, {1, 10, 13, 15, 18, 21, 23, 25, 27, 31, 34, 39, 41, 44, 47}, {0}, {0, 3, 4, 5, 6, 7, 8}, {280}},
      {"SharedCreateInstance2", CI, 111, {1, 5, 10, 15, 18, 21, 34, 41, 44, 47}, {2}, {0, 1, 2, 3, 4}, {320}},
      {"SharedCreateInstance3", CI, 28, {5, 10, 13, 18, 31}, {0}, {3, 5}, {328}},
      {"SharedCreateInstance4", CI, 19, {5, 34, 41, 44, 47}, {2}, {0, 3, 4}, {328}},
      {"SharedCreateInstance5", CI, 14, {10, 13, 15, 21, 41}, {0}, {3}, {288}},
      {"SharedCreateInstance6", CI, 42, {23, 25, 27, 39}, {0}, {0, 3, 5}, {280}},
      {"SharedCreateInstance7", CI, 30, {18, 21, 31, 47}, {0}, {3, 5}, {296}},
      {"SharedCreateInstance8", CI, 5, {1, 5, 44, 47}, {0}, {0, 3, 5}, {304}},
      {"SharedCreateInstance9", CI, 5, {5, 10, 21, 44}, {0}, {0, 3}, {288}},
      {"SharedCreateInstance10", CI, 5, {13, 15, 18, 41}, {0}, {0, 3, 5}, {304}},
      {"SharedCreateInstance11", CI, 4, {15, 18, 21, 31}, {0}, {0, 3}, {296}},
      {"SharedCreateInstance12", CI, 47, {18, 21, 31}, {2}, {0, 8}, {328}},
      {"SharedCreateInstance13", CI, 22, {5, 21, 25}, {0}, {0, 3, 5}, {528}},
      {"SharedCreateInstance14", CI, 14, {13, 21, 34}, {0}, {3, 5}, {320}},
      {"SharedCreateInstance15", CI, 9, {21, 34, 44}, {0}, {3}, {288}},
      {"SharedCreateInstance16", CI, 6, {5, 10, 34}, {0}, {3, 5}, {296}},
      {"SharedCreateInstance17", CI, 5, {10, 13, 31}, {0}, {3, 5}, {312}},
      {"SharedCreateInstance18", CI, 4, {13, 21, 44}, {0}, {3, 5}, {304}},
      {"SharedCreateInstance19", CI, 3, {13, 31, 44}, {0}, {3, 5}, {312}},
      {"SharedCreateInstance20", CI, 3, {25, 27, 39}, {0}, {0, 5, 8}, {280}},
      {"SharedCreateInstance21", CI, 14, {23, 25}, {0}, {3}, {536}},
      {"SharedCreateInstance22", CI, 10, {1, 10}, {0}, {3}, {320}},
      {"SharedCreateInstance23", CI, 7, {23, 25}, {0}, {0, 3}, {536}},
      {"SharedCreateInstance24", CI, 5, {5, 15}, {0}, {0, 3}, {288}},
      {"SharedCreateInstance25", CI, 4, {10, 21}, {0}, {3, 5}, {320}},
      {"SharedCreateInstance26", CI, 4, {21, 31}, {0}, {3, 5}, {312}},
      {"SharedCreateInstance27", CI, 3, {10, 44}, {0}, {5}, {336}},
      {"SharedCreateInstance28", CI, 3, {10, 13}, {0}, {5}, {320}},
      {"SharedCreateInstance29", CI, 2, {1, 25}, {0}, {3, 5}, {544}},
      {"SharedCreateInstance30", CI, 2, {5, 47}, {1}, {3}, {336}},
      {"SharedCreateInstance31", CI, 2, {5, 44}, {0}, {0, 5}, {296}},
      {"SharedCreateInstance32", CI, 2, {5, 10}, {0}, {5}, {432}},
      {"SharedCreateInstance33", CI, 2, {10, 15}, {0}, {5}, {384}},
      {"SharedCreateInstance34", CI, 2, {10, 18}, {0}, {0, 3}, {368}},
      {"SharedCreateInstance35", CI, 2, {31, 34}, {0}, {0, 3}, {312}},
      {"SharedCreateCompiled1", CC, 24, {1, 10, 13, 15, 18, 21, 27, 34, 39, 41, 47}, {0}, {0, 3, 4, 8}, {280}},
      {"SharedCreateCompiled2", CC, 20, {5, 18, 34, 41, 44}, {2}, {1, 2}, {320}},
      {"SharedCreateCompiled3", CC, 21, {5, 21, 25}, {0}, {0, 3}, {528}},
      {"SharedCreateCompiled4", CC, 13, {5, 44, 47}, {2}, {0, 3, 4}, {320}},
      {"SharedCreateCompiled5", CC, 9, {21, 34, 44}, {0}, {3}, {288}},
      {"SharedCreateCompiled6", CC, 16, {27, 31}, {0}, {6, 7, 8}, {280}},
      {"SharedCreateCompiled7", CC, 2, {21, 31}, {0}, {3}, {296}},
      {"SharedEnvironmentHook1", EH, 6, {21, 31}, {0}, {5}, {280, 312, 320}},
      {"SharedEnvironmentHook2", EH, 5, {5, 44}, {0}, {5}, {296, 304, 336, 352}},
      {"SharedCompileFilter1", CF, 265, {1, 5, 10, 13, 18, 21, 23, 25, 27, 34, 39, 41, 44, 47}, {0}, {0, 3, 5}, {}, 18, 280, 608},
      {"SharedCompileFilter2", CF, 23, {15, 23, 27, 34}, {0}, {0, 3}, {280, 288, 312, 536}},
      {"SharedCompileFilter3", CF, 33, {21, 27, 31}, {0}, {3, 5, 6, 8}, {280, 296, 304, 312, 320}},
      {"SharedCompileFilter4", CF, 70, {13, 15}, {0}, {0, 3, 5}, {280}},
      {"SharedCompileFilter5", CF, 40, {5, 10}, {0}, {0, 3, 5}, {}, 12, 296, 520},
      {"SharedCompileFilter6", CF, 36, {21, 25}, {0}, {0, 3, 5}, {280, 528, 536, 544, 560}},
      {"SharedCompileFilter7", CF, 25, {5, 18}, {0}, {0, 3, 5}, {280, 328, 400, 424, 544, 576}},
      {"SharedCompileFilter8", CF, 18, {44, 47}, {0}, {0, 3, 5}, {280}},
      {"SharedCompileFilter9", CF, 15, {21, 41}, {0}, {0, 3}, {288, 296, 304, 400}},
      {"SharedCompileFilter10", CF, 10, {15, 44}, {0}, {0, 3, 5}, {}, 8, 288, 432},
      {"SharedCompileFilter11", CF, 9, {5, 10}, {0}, {5}, {}, 8, 296, 488},
      {"SharedCompileFilter12", CF, 3, {39, 41}, {0}, {0, 5}, {280}},
      {"CommonSecondText1", ST, 39, {21, 25}, {0}, {0, 3, 5}, {280, 528, 536, 544, 560}},
      {"CommonSecondText2", ST, 11, {21, 31}, {0}, {0, 3}, {280, 296, 304, 312, 328}},
      {"CommonSecondText3", ST, 9, {5, 10}, {0}, {3, 5}, {312, 320, 336, 480, 520}},
      {"CommonSecondText4", ST, 5, {10, 44}, {0}, {5}, {304, 320, 328, 336}},
      {"CommonSecondText5", ST, 5, {10, 21}, {0}, {3}, {288, 296, 528}},
      {"CommonSecondText6", ST, 5, {21, 44}, {0}, {3}, {288, 304}},
      {"CommonSecondText7", ST, 5, {39, 41}, {0}, {0, 3, 5}, {280}},
      {"CommonSecondText8", ST, 2, {21, 31}, {0}, {3}, {296}},
      {"CommonThirdText1", TT, 109, {1, 5, 10, 13, 15, 18, 21, 23, 25, 27, 34, 47}, {0, 1, 2}, {3}, {}, 12, 280, 576},
      {"CommonThirdText2", TT, 409, {1, 5, 10, 13, 15, 18, 21, 27, 34, 41, 47}, {0, 1, 2}, {0, 3, 5}, {}, 13, 280, 408},
      {"CommonThirdText3", TT, 19, {5, 10, 13, 15, 21, 23, 25, 27, 44, 47}, {0, 1, 2}, {0}, {280, 288, 304, 320}},
      {"CommonThirdText4", TT, 63, {1, 5, 13, 15, 23, 25, 27, 31, 39}, {0}, {5}, {280, 296, 560}},
      {"CommonThirdText5", TT, 46, {1, 5, 10, 18, 34, 41, 44}, {2}, {1}, {320}},
      {"CommonThirdText6", TT, 30, {1, 5, 10, 18, 34, 41, 44}, {2}, {2}, {320}},
      {"CommonThirdText7", TT, 5, {18, 44}, {2}, {0}, {320, 328}},
      {"CommonThirdText8", TT, 5, {18, 44}, {2}, {3}, {320, 344}},
      {"CommonThirdText9", TT, 2, {21, 31}, {0}, {3}, {296}},
      {"CommonThirdText10", TT, 2, {25, 39}, {0}, {5}, {280}},
      {"CommonThirdText11", TT, 2, {25, 39}, {0}, {5}, {280}},
      {"CommonThirdText12", TT, 2, {39, 41}, {0}, {0}, {280}},
  };
}

TEST_F(SubsystemCensusTest, EveryValueSharedAcrossUnitsHasItsRow) {
  const std::vector<SharedRow> Rows = SharedRows();
  // The values that types of two or more units share, by field; DoNothing
  // and ReturnTrue keep their own names and stand outside the rows.
  std::map<const void* (*)(const GpuProgramType&), std::vector<std::pair<const void*, std::vector<const DeclaredType*>>>>
      Shared;
  for (auto Get : {&CreateOf, &CompiledOf, &HookOf, &FilterOf, &SecondOf, &ThirdOf}) {
    for (const auto& [Value, Of] : UsersOf(Get)) {
      std::set<int32_t> UnitsOf;
      for (const DeclaredType* D : Of) UnitsOf.insert(D->UnitNumber);
      if (UnitsOf.size() < 2 || Value == DoNothingAddress || Value == ReturnTrueFilter) continue;
      Shared[Get].push_back({Value, Of});
    }
  }
  // Each row takes one value of its field with exactly its figures; two
  // rows with the same figures (two third texts of units 25 and 39) take
  // two distinct values.
  std::set<const void*> Matched;
  for (const SharedRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    bool Found = false;
    for (const auto& [Value, Of] : Shared[Row.Get]) {
      std::set<int32_t> UnitsOf, KindsOf, StagesOf, SizesOf;
      for (const DeclaredType* D : Of) {
        UnitsOf.insert(D->UnitNumber);
        KindsOf.insert(D->Type->Kind);
        StagesOf.insert(D->Type->Stage);
        SizesOf.insert(D->Type->InstanceSize);
      }
      const bool SizesHold = Row.SizeCount ? int32_t(SizesOf.size()) == Row.SizeCount &&
                                                 *SizesOf.begin() == Row.SmallestSize &&
                                                 *SizesOf.rbegin() == Row.LargestSize
                                           : SizesOf == Row.Sizes;
      if (Matched.count(Value) || UnitsOf != Row.Units || int32_t(Of.size()) != Row.Types || KindsOf != Row.Kinds ||
          StagesOf != Row.Stages || !SizesHold) {
        continue;
      }
      Matched.insert(Value);
      Found = true;
      break;
    }
    EXPECT_TRUE(Found) << "no value shared by exactly these types";
  }
  // Nothing else is shared across units.
  size_t AllShared = 0;
  for (const auto& [Get, Values] : Shared) AllShared += Values.size();
  EXPECT_EQ(AllShared, Rows.size());
}

// --- Settings ------------------------------------------------------------------------------

TEST_F(SubsystemCensusTest, SettingKindsFlagsAndDefaults) {
  using K = SettingDeclarationKind;
  ASSERT_EQ(Settings.size(), 823u);
  std::map<K, int32_t> Kinds;
  // Flags by kind: {flags, int, float, string, bound int, bound float, commands}.
  const int32_t FlagTable[7][7] = {{0x0, 83, 9, 1, 106, 40, 5}, {0x4, 10, 0, 0, 5, 0, 0},  {0x20, 142, 49, 0, 94, 38, 0},
                                   {0x21, 9, 1, 0, 1, 0, 0},    {0x24, 26, 0, 0, 6, 0, 0}, {0x40, 3, 4, 0, 0, 0, 0},
                                   {0x60, 68, 44, 0, 55, 22, 0}};
  std::map<std::pair<uint32_t, int32_t>, int32_t> Flags;
  Histogram IntDefaults;
  int32_t FromVariable = 0, FromVariableAtZero = 0, FloatZero = 0, EmptyHelp = 0;
  int32_t IntStartsAtZero = 0, FloatStartsAtZero = 0, IntConfigured = 0, FloatConfigured = 0;
  std::map<float, int32_t> ConfiguredFloats;
  std::set<const void*> Variables;
  for (const SettingOfUnit& S : Settings) {
    const SettingRecord& R = *S.Record;
    ++Kinds[R.Kind];
    EmptyHelp += R.Help == nullptr && R.Kind != K::ChangeCallback;
    const int32_t Column = R.Kind == K::Int      ? 0
                           : R.Kind == K::Float  ? 1
                           : R.Kind == K::String ? 2
                           : R.Kind == K::BindInt ? 3
                           : R.Kind == K::BindFloat ? 4
                                                    : 5;
    if (R.Kind != K::ChangeCallback) ++Flags[{R.Flags, Column}];
    SettingEntry* Entry = R.Kind == K::ChangeCallback ? nullptr : GetSettingsRegistry().FindByName(R.Name);
    if (R.Kind != K::ChangeCallback) {
      ASSERT_NE(Entry, nullptr);
      EXPECT_EQ(Entry->GetFlags(), R.Flags);
    }
    switch (R.Kind) {
      case K::Int:
        ++IntDefaults[Entry->GetInt()];
        if (R.IntDefaultFrom) {
          ++FromVariable;
          FromVariableAtZero += *R.IntDefaultFrom == 0;
          --IntDefaults[Entry->GetInt()];
        }
        break;
      case K::Float:
        if (Entry->GetFloat() == 0.0f) {
          ++FloatZero;
        } else {
          ++ConfiguredFloats[Entry->GetFloat()];
        }
        break;
      case K::BindInt:
        EXPECT_TRUE(Variables.insert(R.IntVariable).second) << "a variable bound twice";
        (*R.IntVariable == 0 ? IntStartsAtZero : IntConfigured) += 1;
        break;
      case K::BindFloat:
        EXPECT_TRUE(Variables.insert(R.FloatVariable).second) << "a variable bound twice";
        (*R.FloatVariable == 0.0f ? FloatStartsAtZero : FloatConfigured) += 1;
        break;
      default:
        break;
    }
  }
  EXPECT_EQ(Kinds, (std::map<K, int32_t>{{K::Int, 341}, {K::BindInt, 267}, {K::Float, 107}, {K::BindFloat, 100},
                                         {K::Registered, 3}, {K::CommandA, 2}, {K::ChangeCallback, 2}, {K::String, 1}}));
  for (const auto& Row : FlagTable) {
    for (int32_t Column = 0; Column < 6; ++Column) {
      EXPECT_EQ((Flags[{uint32_t(Row[0]), Column}]), Row[Column + 1]) << "flags " << Row[0] << " column " << Column;
    }
  }
  for (auto It = IntDefaults.begin(); It != IntDefaults.end();) It = It->second ? std::next(It) : IntDefaults.erase(It);
  EXPECT_EQ(IntDefaults, (Histogram{{1, 155}, {0, 125}, {2, 13}, {16, 8}, {-1, 6}, {8, 6}, {3, 4}, {4, 4}, {64, 4},
                                    {5, 3}, {256, 2}, {10, 1}, {32, 1}, {40, 1}, {100, 1}, {128, 1}, {360, 1},
                                    {2000, 1}, {10000, 1}}));
  EXPECT_EQ(FromVariable, 3);
  EXPECT_EQ(FromVariableAtZero, 2);
  EXPECT_EQ(FloatZero, 12);
  EXPECT_EQ(ConfiguredFloats.size(), 41u);
  std::multiset<int32_t> Sharing;
  for (const auto& [Value, Count] : ConfiguredFloats) {
    if (Count > 1) Sharing.insert(Count);
  }
  EXPECT_EQ(Sharing, (std::multiset<int32_t>{16, 8, 7, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2}));
  EXPECT_EQ(Variables.size(), 367u);
  EXPECT_EQ(IntStartsAtZero, 84);
  EXPECT_EQ(FloatStartsAtZero, 4);
  EXPECT_EQ(IntConfigured, 183);
  EXPECT_EQ(FloatConfigured, 96);
  EXPECT_EQ(EmptyHelp, 93);
}

TEST_F(SubsystemCensusTest, SettingsOfEachUnitAndTheirSharedHelpTexts) {
  using K = SettingDeclarationKind;
  // {unit, int, float, string, bound int, bound float, other}
  const int32_t PerUnit[18][7] = {{1, 20, 5, 0, 5, 6, 0},    {6, 15, 3, 0, 21, 5, 0},   {9, 0, 0, 0, 0, 0, 2},
                                  {10, 2, 0, 0, 24, 10, 0},  {13, 3, 0, 0, 50, 8, 0},   {15, 1, 0, 0, 40, 28, 0},
                                  {17, 0, 0, 0, 1, 0, 0},    {18, 10, 8, 0, 26, 2, 1},  {21, 21, 0, 0, 2, 0, 1},
                                  {23, 19, 16, 0, 1, 0, 0},  {25, 28, 8, 0, 0, 0, 0},   {27, 27, 6, 1, 11, 5, 0},
                                  {31, 26, 1, 0, 35, 12, 2}, {35, 81, 4, 0, 11, 2, 0},  {39, 30, 5, 0, 13, 10, 1},
                                  {41, 30, 24, 0, 11, 2, 0}, {44, 20, 27, 0, 14, 9, 0}, {47, 8, 0, 0, 2, 1, 0}};
  std::map<int32_t, std::vector<int32_t>> Found;
  std::map<const char16_t*, std::set<std::pair<int32_t, const SettingRecord*>>> Help;
  std::set<const char16_t*> Names;
  for (const SettingOfUnit& S : Settings) {
    std::vector<int32_t>& Row = Found[S.UnitNumber];
    Row.resize(6);
    const K Kind = S.Record->Kind;
    ++Row[Kind == K::Int ? 0 : Kind == K::Float ? 1 : Kind == K::String ? 2 : Kind == K::BindInt ? 3
          : Kind == K::BindFloat ? 4 : 5];
    if (S.Record->Help) Help[S.Record->Help].insert({S.UnitNumber, S.Record});
    if (Kind != K::ChangeCallback) {
      EXPECT_TRUE(Names.insert(S.Record->Name).second);
    }
  }
  ASSERT_EQ(Found.size(), 18u);
  for (const auto& Row : PerUnit) {
    EXPECT_EQ(Found[Row[0]], std::vector<int32_t>(Row + 1, Row + 7)) << "unit " << Row[0];
  }
  // 19 sets share one help text: of 9, 4, 3 and 3 declarations and 15 pairs;
  // six of them span two or three units.
  std::multiset<int32_t> Sets;
  int32_t AcrossUnits = 0;
  for (const auto& [Text, Of] : Help) {
    if (Of.size() < 2) continue;
    Sets.insert(int32_t(Of.size()));
    std::set<int32_t> UnitsOf;
    for (const auto& [UnitNumber, Record] : Of) UnitsOf.insert(UnitNumber);
    AcrossUnits += UnitsOf.size() > 1;
  }
  EXPECT_EQ(Sets, (std::multiset<int32_t>{9, 4, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}));
  EXPECT_EQ(AcrossUnits, 6);
}

TEST_F(SubsystemCensusTest, CommandHoldersAndChangeCallbacks) {
  // The three command holders: name length with its terminator, then the
  // numbers (first, second, third, flag byte).
  const std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t> Expected[] = {
      {18, 51, 1024, 0, 512, 1}, {21, 55, 0, 512, -1, 1}, {39, 58, 1024, 0, 512, 1}};
  std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>> Made;
  int32_t Callbacks = 0;
  for (const SettingOfUnit& S : Settings) {
    const SettingRecord& R = *S.Record;
    if (R.Kind == SettingDeclarationKind::Registered) {
      const auto* Holder = static_cast<const RegisteredSetting*>(R.Holder);
      const DynArray<char16_t>& Chars = Holder->Name.GetCharArray();
      ASSERT_GT(Chars.GetCount(), 0);
      EXPECT_EQ(Chars[Chars.GetCount() - 1], u'\0');
      EXPECT_EQ(Holder->Registration.GetEntry(), GetSettingsRegistry().FindByName(R.Name));
      EXPECT_TRUE(Holder->Registration.GetEntry()->IsCommand());
      Made.push_back({S.UnitNumber, Chars.GetCount(), Holder->FirstNumber, Holder->SecondNumber, Holder->ThirdNumber,
                      Holder->FlagByte});
    } else if (R.Kind == SettingDeclarationKind::ChangeCallback) {
      ++Callbacks;
      EXPECT_EQ(S.UnitNumber, 31);
      EXPECT_NE(static_cast<const SettingsCallbackRegistration*>(R.Holder)->GetHandle(), 0u);
      EXPECT_EQ(R.Flags, 0u);
    }
  }
  EXPECT_EQ(Made, std::vector(std::begin(Expected), std::end(Expected)));
  EXPECT_EQ(Callbacks, 2);
  // Unit 39's command holder is its second setting, after the program types.
  EXPECT_EQ(Unit(39).Settings[1].Kind, SettingDeclarationKind::Registered);
  EXPECT_EQ(Unit(18).Settings[0].Kind, SettingDeclarationKind::Registered);
  EXPECT_EQ(Unit(21).Settings[0].Kind, SettingDeclarationKind::Registered);
}

// --- Edge cases of the units ------------------------------------------------------

TEST_F(SubsystemCensusTest, PermutationCountsPassUnchanged) {
  // {unit, position, permutations}
  const int32_t Cases[][3] = {
      {13, 54, 8},    {13, 62, 12},  {15, 25, 16},   {15, 47, 768},  {18, 42, 1152}, {18, 43, 4},   {18, 49, 2},
      {18, 61, 128},  {23, 21, 6},   {23, 22, 9},    {23, 23, 2},    {23, 24, 1},    {23, 25, 720}, {23, 26, 20},
      {23, 28, 30},   {23, 29, 45},  {23, 30, 48},   {23, 31, 4},    {23, 32, 3},    {23, 43, 5},   {23, 44, 5},
      {25, 55, 8192}, {25, 67, 20480}, {25, 68, 10240}, {27, 1, 132}, {27, 3, 33},    {31, 37, 192}, {31, 41, 96},
      {34, 10, 16},   {39, 3, 56},   {39, 5, 560},   {39, 6, 28},    {41, 89, 8},    {41, 90, 4},   {44, 29, 64},
      {44, 50, 64},   {47, 1, 1},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(Program(C[0], C[1])->PermutationCount, C[2]) << "unit " << C[0] << " type " << C[1];
  }
}

TEST_F(SubsystemCensusTest, TwoTypesOfOneGetterShareOneStructType) {
  // {unit, position, position}
  const int32_t Pairs[][3] = {{23, 26, 27}, {23, 39, 40}, {25, 25, 26}, {39, 11, 13}, {39, 17, 18}, {31, 36, 38}};
  for (const auto& P : Pairs) {
    SCOPED_TRACE(testing::Message() << "unit " << P[0] << " types " << P[1] << " and " << P[2]);
    const GpuProgramType* A = Program(P[0], P[1]);
    const GpuProgramType* B = Program(P[0], P[2]);
    ASSERT_NE(A->ExtraLayout, nullptr);
    EXPECT_EQ(A->ExtraLayout, B->ExtraLayout);
    // Asking the getter again builds nothing new.
    const ProgramTypeRecord& Record = Unit(P[0]).Programs[P[1] - 1];
    const int32_t Before = GetGpuParameterStructTypeCount();
    EXPECT_EQ(GetExtraLayout(*Record.ExtraLayout), A->ExtraLayout);
    EXPECT_EQ(GetGpuParameterStructTypeCount(), Before);
  }
}

TEST_F(SubsystemCensusTest, FiltersThatAcceptEveryPermutationOrNone) {
  // {unit, position, accepts}
  const int32_t Cases[][3] = {{10, 45, 1}, {10, 47, 1}, {10, 85, 1}, {10, 86, 1}, {13, 7, 1},  {13, 9, 1},
                              {21, 9, 1},  {21, 297, 1}, {27, 18, 1}, {31, 3, 1},  {31, 34, 1}, {34, 17, 1},
                              {39, 9, 1},  {41, 87, 1}, {41, 88, 1}, {44, 42, 1}, {39, 7, 0}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << "unit " << C[0] << " type " << C[1]);
    const GpuProgramType* T = Program(C[0], C[1]);
    for (int32_t Platform = 0; Platform < 64; Platform += 7) {
      for (int32_t Index = 0; Index < T->PermutationCount; ++Index) {
        EXPECT_EQ(T->CompileFilter(ProgramPermutation{Platform, Index, 0}), C[2] != 0);
      }
    }
  }
}

TEST_F(SubsystemCensusTest, SettingsWithTheUnusualDefaults) {
  // {unit, position, default}
  const int32_t Cases[][3] = {{13, 61, 10000}, {39, 31, 2000}, {27, 16, 360}, {27, 23, -1}, {27, 33, -1},
                              {21, 21, -1},    {23, 18, -1},   {31, 53, -1},  {41, 22, 256}, {41, 42, 64},
                              {41, 17, 40},    {15, 45, 100},  {39, 4, 16}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << "unit " << C[0] << " setting " << C[1]);
    const SettingRecord& R = Unit(C[0]).Settings[C[1] - 1];
    ASSERT_EQ(R.Kind, SettingDeclarationKind::Int);
    EXPECT_EQ(GetSettingsRegistry().FindByName(R.Name)->GetInt(), C[2]);
  }
  // Unit 27's one String setting reads empty.
  const SettingRecord& Text = Unit(27).Settings[20];
  ASSERT_EQ(Text.Kind, SettingDeclarationKind::String);
  EXPECT_EQ(GetSettingsRegistry().FindByName(Text.Name)->GetStringPointer()->GetCharArray().GetCount(), 0);
}

// Values two program types of one unit share (or do not share).
enum class Field { Create, Compiled, Hook, Filter, Second, Third, Extra };
struct PairCase {
  int32_t Unit;
  Field Of;
  int32_t A, B;
  bool Same;
};

const void* ValueOf(const GpuProgramType& T, Field F) {
  switch (F) {
    case Field::Create: return CreateOf(T);
    case Field::Compiled: return CompiledOf(T);
    case Field::Hook: return HookOf(T);
    case Field::Filter: return FilterOf(T);
    case Field::Second: return SecondOf(T);
    case Field::Third: return ThirdOf(T);
    case Field::Extra: return T.ExtraLayout;
  }
  return nullptr;
}

TEST_F(SubsystemCensusTest, ValuesTheUnitsShareBetweenTwoTypes) {
  using enum Field;
  const PairCase Cases[] = {
      // Unit 10: one hook crosses the second-text groups; 45 and 47 share
      // the second text of 44 and 46 but not their filter.
      {10, Hook, 15, 17, true}, {10, Hook, 17, 67, true}, {10, Hook, 16, 68, true}, {10, Hook, 15, 16, false},
      {10, Second, 44, 45, true}, {10, Filter, 44, 45, false}, {10, Filter, 44, 46, true},
      // Unit 13: the first and third block of twelve share a compiled
      // factory the middle block does not use.
      {13, Compiled, 10, 45, true}, {13, Compiled, 10, 22, false}, {13, Hook, 69, 71, true},
      // Unit 15: one filter for 1 to 5 and 37; 12 to 15 one compiled factory, 20 to 23 another.
      {15, Filter, 1, 37, true}, {15, Compiled, 12, 15, true}, {15, Compiled, 15, 20, false}, {15, Hook, 29, 30, true},
      // Unit 18: 3 and 4 share text and factories but not the filter; the
      // hooks and filters of the four blocks go by place.
      {18, Second, 3, 62, true}, {18, Create, 3, 4, true}, {18, Filter, 3, 4, false}, {18, Hook, 11, 23, true},
      {18, Hook, 13, 14, true}, {18, Hook, 11, 12, false}, {18, Filter, 11, 15, true}, {18, Filter, 19, 23, true},
      {18, Filter, 11, 19, false},
      // Unit 21: the companion pairs 4, 8 and 11 reuse the filters of pairs 3, 7 and 5.
      {21, Filter, 278, 280, true}, {21, Filter, 279, 281, true}, {21, Filter, 286, 288, true},
      {21, Filter, 282, 294, true}, {21, Filter, 283, 295, true}, {21, Filter, 278, 279, false},
      {21, Filter, 276, 278, false}, {21, Second, 1, 301, true}, {21, Second, 8, 307, true},
      // Unit 23 and 25: getters shared by two types, and the compiled factory with them.
      {23, Compiled, 26, 27, true}, {23, Compiled, 39, 40, true}, {25, Compiled, 25, 26, true},
      {25, Hook, 1, 3, true}, {25, Hook, 2, 4, true}, {25, Hook, 1, 2, false},
      // Unit 27: 5 and 16 one hook; 14 and 15 one text and hook, their own third text and struct.
      {27, Hook, 5, 16, true}, {27, Second, 14, 15, true}, {27, Hook, 14, 15, true}, {27, Third, 14, 15, false},
      {27, Extra, 14, 15, false},
      // Unit 31: blocks of four; the last block reuses the filters of the fourth.
      {31, Third, 5, 6, true}, {31, Third, 5, 7, false}, {31, Third, 5, 9, true}, {31, Hook, 5, 7, true},
      {31, Hook, 5, 9, false}, {31, Filter, 17, 21, true}, {31, Filter, 20, 24, true}, {31, Filter, 13, 17, false},
      {31, Compiled, 5, 44, true}, {31, Third, 38, 44, true}, {31, Extra, 36, 38, true},
      // Unit 34: 13, 14 and 16 one second text; 15 and 16 one filter.
      {34, Second, 13, 16, true}, {34, Filter, 15, 16, true}, {34, Filter, 13, 14, true},
      // Unit 41: five hooks across the three stages; 23, 24 and 46 one third text.
      {41, Hook, 25, 30, true}, {41, Hook, 30, 41, true}, {41, Hook, 26, 43, true}, {41, Hook, 29, 50, true},
      {41, Hook, 41, 42, false}, {41, Third, 23, 46, true}, {41, Third, 42, 49, true}, {41, Filter, 25, 30, true},
      {41, Filter, 41, 42, false}, {41, Create, 1, 7, true}, {41, Compiled, 1, 82, true}, {41, Compiled, 1, 3, false},
      // Unit 44: 3 and 5, 4 and 6 one hook each; 23, 34 and 37 one filter.
      {44, Hook, 3, 5, true}, {44, Hook, 4, 6, true}, {44, Hook, 3, 4, false}, {44, Filter, 23, 34, true},
      {44, Filter, 34, 37, true}, {44, Second, 7, 34, true}, {44, Second, 25, 48, true},
      // Unit 47: #10 to #12 share their hooks with #13 to #15; the CreateCompiled of
      // #50-51 serves #54-55 and the filter of #52-53 does too.
      {47, Hook, 10, 13, true}, {47, Hook, 12, 15, true}, {47, Hook, 10, 11, false}, {47, Compiled, 50, 54, true},
      {47, Filter, 52, 55, true}, {47, Filter, 50, 52, false}, {47, Compiled, 5, 56, true}, {47, Third, 42, 43, true},
      {47, Third, 43, 44, false},
  };
  for (const PairCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << "unit " << C.Unit << " field " << int(C.Of) << " types " << C.A << " and "
                                    << C.B);
    const void* A = ValueOf(*Program(C.Unit, C.A), C.Of);
    const void* B = ValueOf(*Program(C.Unit, C.B), C.Of);
    ASSERT_NE(A, nullptr);
    EXPECT_EQ(A == B, C.Same);
  }
}

TEST_F(SubsystemCensusTest, TheFamilyOfUnit21DiffersOnlyInItsHooksAndFilters) {
  std::set<const void*> Hooks, Filters, Layouts;
  const GpuProgramType& First = *Program(21, 10);
  for (int32_t Position = 10; Position <= 273; ++Position) {
    const GpuProgramType& T = *Program(21, Position);
    EXPECT_TRUE(Hooks.insert(HookOf(T)).second);
    EXPECT_TRUE(Filters.insert(FilterOf(T)).second);
    EXPECT_TRUE(Layouts.insert(T.Layout).second);
    EXPECT_EQ(CreateOf(T), CreateOf(First));
    EXPECT_EQ(CompiledOf(T), CompiledOf(First));
    EXPECT_EQ(T.SecondTextSource, First.SecondTextSource);
    EXPECT_EQ(T.ThirdTextSource, First.ThirdTextSource);
    EXPECT_EQ(std::make_tuple(T.Kind, T.Stage, T.PermutationCount, T.InstanceSize), std::make_tuple(2, 3, 1, 408));
  }
  // No member's hook or filter serves another type of the subsystem.
  const auto AllHooks = UsersOf(&HookOf);
  const auto AllFilters = UsersOf(&FilterOf);
  for (const void* Hook : Hooks) EXPECT_EQ(AllHooks.at(Hook).size(), 1u);
  for (const void* Filter : Filters) EXPECT_EQ(AllFilters.at(Filter).size(), 1u);
  // The companion group: 22 members over 16 filters.
  std::set<const void*> CompanionFilters;
  for (int32_t Position = 274; Position <= 295; ++Position) CompanionFilters.insert(FilterOf(*Program(21, Position)));
  EXPECT_EQ(CompanionFilters.size(), 16u);
}

TEST_F(SubsystemCensusTest, ChangeCallbacksStayRegisteredAfterExit) {
  std::vector<uint64_t> Handles;
  for (const SettingOfUnit& S : Settings) {
    if (S.Record->Kind == SettingDeclarationKind::ChangeCallback) {
      Handles.push_back(static_cast<const SettingsCallbackRegistration*>(S.Record->Holder)->GetHandle());
    }
  }
  ASSERT_EQ(Handles.size(), 2u);
  EXPECT_NE(Handles[0], Handles[1]);
  RunExitJournal();
  // Every other setting is gone; the two callbacks are still there.
  EXPECT_EQ(GetSettingsRegistry().FindByName(Unit(31).Settings[0].Name), nullptr);
  for (uint64_t Handle : Handles) EXPECT_TRUE(GetSettingsRegistry().UnregisterCallback(Handle));
}

}  // namespace
