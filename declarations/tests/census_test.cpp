// The census: runs every declaration against fresh registries and compares
// what the registries and the device hold with the figures of the units'
// catalogue, typed here by hand (never read from the manifest).
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "declarations/tests/declaration_fixture.h"
#include "effects/render/gpu_program_entries.h"
#include <algorithm>
#include <cmath>

#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/text/text_commands.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"
#include "launch/console_output.h"

namespace {

// One catalogue row. The kind columns add up to Declarations, as in unit 1 with 225 + 4 + 36 + 31
// = 296, except in unit 27: its columns give 76 for 75 declarations, because one program type also
// declares a struct.
struct UnitFigures {
  int32_t Number;
  int32_t Declarations;
  int32_t Programs;
  int32_t Structs;
  int32_t Settings;
  int32_t Globals;  // state objects, resource globals and other globals
  int32_t Phases;
};
// The catalogue of the 48 units: declarations, program types, struct types
// (unit 27's in-place one included), settings, state objects with resource
// and other globals, phase callbacks.
constexpr UnitFigures Catalogue[] = {
    {1, 296, 225, 4, 36, 31, 0},  {2, 1, 0, 0, 0, 0, 1},       {3, 1, 0, 0, 0, 1, 0},     {4, 2, 0, 0, 0, 2, 0},
    {5, 84, 35, 3, 0, 46, 0},     {6, 44, 0, 0, 44, 0, 0},     {7, 8, 0, 0, 0, 4, 4},     {8, 2, 0, 0, 0, 2, 0},
    {9, 3, 0, 0, 2, 1, 0},        {10, 136, 91, 3, 36, 6, 0},  {11, 2, 0, 0, 0, 0, 2},    {12, 13, 0, 0, 0, 13, 0},
    {13, 151, 84, 0, 61, 6, 0},   {14, 4, 0, 0, 0, 4, 0},      {15, 164, 79, 7, 69, 9, 0}, {16, 2, 0, 0, 0, 0, 2},
    {17, 4, 0, 0, 1, 3, 0},       {18, 118, 62, 7, 47, 2, 0},  {19, 5, 0, 0, 0, 0, 5},    {20, 10, 0, 0, 0, 10, 0},
    {21, 362, 314, 5, 24, 19, 0}, {22, 1, 0, 0, 0, 1, 0},      {23, 87, 49, 0, 36, 2, 0}, {24, 2, 0, 0, 0, 2, 0},
    {25, 122, 69, 1, 36, 16, 0},  {26, 4, 0, 0, 0, 4, 0},      {27, 75, 22, 4, 50, 0, 0}, {28, 3, 0, 0, 0, 0, 3},
    {29, 1, 0, 0, 0, 1, 0},       {30, 1, 0, 0, 0, 1, 0},      {31, 128, 46, 6, 76, 0, 0}, {32, 4, 0, 0, 0, 4, 0},
    {33, 1, 0, 0, 0, 1, 0},       {34, 20, 19, 0, 0, 1, 0},    {35, 98, 0, 0, 98, 0, 0},  {36, 1, 0, 0, 0, 1, 0},
    {37, 1, 0, 0, 0, 1, 0},       {38, 1, 0, 0, 0, 1, 0},      {39, 81, 19, 1, 59, 2, 0}, {40, 6, 0, 0, 0, 0, 6},
    {41, 182, 92, 3, 67, 20, 0},  {42, 7, 0, 0, 0, 0, 7},      {43, 1, 0, 0, 0, 1, 0},    {44, 129, 50, 6, 70, 3, 0},
    {45, 2, 0, 0, 0, 0, 2},       {46, 5, 0, 0, 0, 5, 0},      {47, 106, 58, 1, 11, 36, 0}, {48, 4, 0, 0, 0, 4, 0},
};

// Runs all declarations before each test and offers lookups by unit number. Positions passed to
// these helpers count from 1, as in the catalogue, while the record tables and the returned
// vectors count from 0.
class CensusTest : public DeclarationTest {
 protected:
  void SetUp() override {
    DeclarationTest::SetUp();
    RunAll();
  }

  // Counts steps, not table rows. The tests use the result as the row count of the matching record
  // table, which holds as long as each row of that table has one step.
  static int32_t CountKind(const DeclarationUnit& U, DeclarationKind Kind) {
    int32_t Count = 0;
    for (int32_t i = 0; i < U.StepCount; ++i) Count += U.Steps[i].Kind == Kind;
    return Count;
  }
  // Returns the types in declaration order, so the type at position n sits at index n - 1. A
  // failed lookup stays in the list as it was returned, which is why callers can test for null.
  static std::vector<GpuProgramType*> Programs(int32_t UnitNumber) {
    std::vector<GpuProgramType*> Out;
    const DeclarationUnit& U = Unit(UnitNumber);
    for (int32_t i = 0; i < CountKind(U, DeclarationKind::ProgramType); ++i) Out.push_back(Program(UnitNumber, i + 1));
    return Out;
  }
  // Goes from the record's name to the registry instead of through the holder, so it finds
  // whatever entry is registered under that name.
  static SettingEntry* Setting(int32_t UnitNumber, int32_t Position) {
    return GetSettingsRegistry().FindByName(Unit(UnitNumber).Settings[Position - 1].Name);
  }
};

// Compares each unit's step counts with its hand-typed row, then the sums with the totals, and
// last the order of steps within units and of units within the list. The sums come from the typed
// rows, so they also catch a typing error in the catalogue.
TEST_F(CensusTest, UnitsHoldTheCatalogueFigures) {
  UnitFigures Total{0, 0, 0, 0, 0, 0, 0};
  int32_t Things = 0;
  for (const UnitFigures& Row : Catalogue) {
    SCOPED_TRACE(Row.Number);
    const DeclarationUnit& U = Unit(Row.Number);
    int32_t InPlace = 0;
    // An in-place struct has no step of its own. It is found through its program type and added to
    // the struct count and to Things, but not to the step count.
    for (int32_t i = 0; i < CountKind(U, DeclarationKind::ProgramType); ++i) InPlace += U.Programs[i].InPlaceLayout != nullptr;
    EXPECT_EQ(U.StepCount, Row.Declarations);
    EXPECT_EQ(CountKind(U, DeclarationKind::ProgramType), Row.Programs);
    EXPECT_EQ(CountKind(U, DeclarationKind::StructType) + InPlace, Row.Structs);
    EXPECT_EQ(CountKind(U, DeclarationKind::Setting), Row.Settings);
    // Five step kinds share the one Globals column, so a global that moves from one of these kinds
    // to another does not change this figure.
    EXPECT_EQ(CountKind(U, DeclarationKind::StateObject) + CountKind(U, DeclarationKind::ResourceGlobal) +
                  CountKind(U, DeclarationKind::Pipeline) + CountKind(U, DeclarationKind::ConstructedGlobal) +
                  CountKind(U, DeclarationKind::OtherGlobal),
              Row.Globals);
    EXPECT_EQ(CountKind(U, DeclarationKind::PhaseCallback), Row.Phases);
    // Every program type is in the registry under its storage, carrying the
    // one class table.
    for (GpuProgramType* Type : Programs(Row.Number)) {
      ASSERT_NE(Type, nullptr);
      EXPECT_EQ(Type->ClassTable, &DeclaredGpuProgramClassTable);
    }
    Total.Declarations += Row.Declarations;
    Total.Programs += Row.Programs;
    Total.Structs += Row.Structs;
    Total.Settings += Row.Settings;
    Total.Globals += Row.Globals;
    Total.Phases += Row.Phases;
    Things += U.StepCount + InPlace;
  }
  // The totals row: 2,485 declarations declare 2,486 things (unit 27's
  // program type also declares its struct type).
  EXPECT_EQ(Total.Declarations, 2485);
  // 2,485 steps plus the one in-place struct of unit 27.
  EXPECT_EQ(Things, 2486);
  EXPECT_EQ(Total.Programs, 1314);
  EXPECT_EQ(Total.Structs, 51);
  EXPECT_EQ(Total.Settings, 823);
  EXPECT_EQ(Total.Globals, 266);
  EXPECT_EQ(Total.Phases, 32);
  // Unit 39 opens with a setting; unit 47 with the pipeline that names unit
  // 44's program types; unit 27's eleventh program type builds its own struct.
  EXPECT_EQ(Unit(39).Steps[0].Kind, DeclarationKind::Setting);
  EXPECT_EQ(Unit(39).Steps[22].Kind, DeclarationKind::OtherGlobal);
  EXPECT_EQ(Unit(47).Steps[0].Kind, DeclarationKind::Pipeline);
  EXPECT_NE(Unit(27).Programs[10].InPlaceLayout, nullptr);
  // Order within the units: unit 1 is R31 P4 G225 S36; unit 7 is C4 R4.
  const DeclarationUnit& One = Unit(1);
  // Step indexes count from 0: 31 state objects fill 0 to 30, four structs 31 to 34, 225 program
  // types 35 to 259 and 36 settings 260 to 295. The checks look at both sides of each boundary.
  EXPECT_EQ(One.Steps[30].Kind, DeclarationKind::StateObject);
  EXPECT_EQ(One.Steps[31].Kind, DeclarationKind::StructType);
  EXPECT_EQ(One.Steps[35].Kind, DeclarationKind::ProgramType);
  EXPECT_EQ(One.Steps[259].Kind, DeclarationKind::ProgramType);
  EXPECT_EQ(One.Steps[260].Kind, DeclarationKind::Setting);
  const DeclarationUnit& Seven = Unit(7);
  // Four phase callbacks fill steps 0 to 3, so the first pipeline must be step 4.
  EXPECT_EQ(Seven.Steps[3].Kind, DeclarationKind::PhaseCallback);
  EXPECT_EQ(Seven.Steps[4].Kind, DeclarationKind::Pipeline);
  // Start-up order: the module stretches of the first part, the GPU units by
  // number inside its stretch 44, then the second part's stretches.
  const DeclarationUnitList List = GetDeclarationUnits();
  // Builds a sort key per unit. Part 0 units are placed at part 1, stretch 44, with a third field
  // of 1, so unit 5 becomes (1, 44, 1, 5): after the module unit at (1, 44, 0, 0) and before any
  // unit of stretch 45.
  auto Order = [](const DeclarationUnit& U) {
    return U.Part ? std::make_tuple(U.Part, U.Stretch, 0, 0) : std::make_tuple(1, 44, 1, U.Number);
  };
  // The comparison is strict, so two units with the same key fail as well as two in the wrong
  // order.
  for (int32_t i = 1; i < List.Count; ++i) EXPECT_LT(Order(*List.Units[i - 1]), Order(*List.Units[i]));
}

// --- State objects: every descriptor byte -------------------------------------

struct StateRow {
  // The unit, kind and raw descriptor bytes of one state object. The same type holds the typed
  // expectation and what is read back from the device.
  int32_t Unit;
  GpuStateKind Kind;
  std::vector<uint8_t> Bytes;
};

// Lays out the 28 descriptor bytes of a sampler: four single bytes, the float 1.0 at offset 12,
// two words at 16 and 20 and one byte at 24. Bytes 4 to 11 and 25 to 27 stay zero and are compared
// as well.
std::vector<uint8_t> SamplerBytes(uint8_t Mode, uint8_t A, uint8_t B, uint8_t C, uint32_t Count, uint32_t Word,
                             uint8_t Flag) {
  std::vector<uint8_t> Bytes(28, 0);
  Bytes[0] = Mode;
  Bytes[1] = A;
  Bytes[2] = B;
  Bytes[3] = C;
  const float One = 1.0f;  // the shared constant of every sampler state
  // Copying through memcpy gives the numbers the machine's own byte order, the same order in which
  // the device's descriptor is read back.
  std::memcpy(&Bytes[12], &One, 4);
  std::memcpy(&Bytes[16], &Count, 4);
  std::memcpy(&Bytes[20], &Word, 4);
  Bytes[24] = Flag;
  return Bytes;
}
// Lays out the 16 bytes of a rasterizer descriptor. Byte 12 is 1 in each row, and the bytes not
// set here must be zero on the device too.
std::vector<uint8_t> RasterBytes(uint8_t B0, uint8_t B1, uint8_t B13) {
  std::vector<uint8_t> Bytes(16, 0);
  Bytes[0] = B0;
  Bytes[1] = B1;
  Bytes[12] = 1;
  Bytes[13] = B13;
  return Bytes;
}
using D = std::vector<uint8_t>;

// Follows each state object of the GPU units from its storage through its handle to the state the
// device made, and compares that state byte for byte. Blend states are only counted per unit,
// because they come from creator functions and have no typed bytes here.
TEST_F(CensusTest, StateObjectsReachTheDeviceWithTheirExactBytes) {
  using enum GpuStateKind;
  const std::vector<StateRow> Expected = {
      {1, DepthStencil, D{1, 3, 1, 7, 0, 0, 2, 0, 7, 0, 0, 0, 0xFF, 0xF0}},
      {1, DepthStencil, D{1, 3, 0, 7, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {1, DepthStencil, D{0, 3, 1, 7, 0, 0, 2, 0, 7, 0, 0, 0, 0x08, 0x08}},
      {1, DepthStencil, D{0, 3, 1, 7, 0, 0, 2, 0, 7, 0, 0, 0, 0xFF, 0xF0}},
      {1, DepthStencil, D{0, 3, 0, 7, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {1, DepthStencil, D{0, 4, 1, 7, 0, 0, 2, 0, 7, 0, 0, 0, 0xFF, 0xF0}},
      {1, DepthStencil, D{0, 4, 0, 7, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {1, DepthStencil, D{0, 7, 1, 7, 0, 0, 2, 0, 7, 0, 0, 0, 0x08, 0x08}},
      {1, Rasterizer, RasterBytes(1, 1, 0)},
      {1, Rasterizer, RasterBytes(1, 2, 0)},
      {1, Rasterizer, RasterBytes(1, 0, 0)},
      {1, Rasterizer, RasterBytes(2, 1, 0)},
      {1, Rasterizer, RasterBytes(2, 2, 0)},
      {1, Rasterizer, RasterBytes(0, 1, 0)},
      {1, Rasterizer, RasterBytes(0, 2, 0)},
      {1, Rasterizer, RasterBytes(0, 0, 0)},
      {1, Sampler, SamplerBytes(0, 3, 3, 3, 0, 0xFFFFFFFFu, 0)},
      {1, Sampler, SamplerBytes(0, 0, 0, 0, 1, 0, 0)},
      {5, DepthStencil, D{1, 3, 1, 4, 0, 0, 0, 0, 7, 0, 0, 0, 0x01, 0x01}},
      {5, DepthStencil, D{1, 3, 1, 7, 0, 2, 2, 0, 7, 0, 0, 0, 0xFF, 0x01}},
      {5, DepthStencil, D{1, 3, 1, 7, 0, 2, 2, 0, 7, 0, 0, 0, 0xFF, 0x02}},
      {5, DepthStencil, D{1, 3, 1, 7, 0, 2, 2, 0, 7, 0, 0, 0, 0xFF, 0x04}},
      {5, DepthStencil, D{1, 3, 1, 7, 0, 2, 2, 0, 7, 0, 0, 0, 0xFF, 0x08}},
      {5, DepthStencil, D{1, 3, 1, 7, 0, 2, 2, 0, 7, 0, 0, 0, 0xFF, 0x10}},
      {5, DepthStencil, D{1, 3, 1, 7, 0, 2, 2, 0, 7, 0, 0, 0, 0xFF, 0x20}},
      {5, DepthStencil, D{1, 3, 1, 7, 0, 2, 2, 0, 7, 0, 0, 0, 0xFF, 0x40}},
      {5, DepthStencil, D{1, 3, 1, 7, 0, 2, 2, 0, 7, 0, 0, 0, 0xFF, 0x80}},
      {5, DepthStencil, D{1, 3, 1, 7, 0, 2, 2, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {5, DepthStencil, D{1, 3, 1, 7, 0, 0, 2, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {5, DepthStencil, D{0, 1, 1, 7, 0, 0, 5, 1, 7, 0, 0, 5, 0x01, 0x01}},
      {5, DepthStencil, D{0, 3, 1, 4, 1, 1, 1, 1, 4, 1, 1, 1, 0x01, 0x01}},
      {5, DepthStencil, D{0, 3, 1, 4, 1, 1, 1, 1, 4, 1, 1, 1, 0x81, 0x01}},
      {5, DepthStencil, D{0, 3, 1, 4, 0, 0, 0, 0, 7, 0, 0, 0, 0x81, 0x00}},
      {5, DepthStencil, D{0, 7, 1, 4, 1, 1, 1, 1, 4, 1, 1, 1, 0x01, 0x01}},
      {5, DepthStencil, D{0, 7, 1, 4, 1, 1, 1, 1, 4, 1, 1, 1, 0x81, 0x01}},
      {5, DepthStencil, D{0, 7, 1, 4, 0, 0, 0, 0, 7, 0, 0, 0, 0x81, 0x00}},
      {5, DepthStencil, D{0, 7, 1, 7, 0, 0, 2, 0, 7, 0, 0, 0, 0x01, 0x01}},
      {5, Sampler, SamplerBytes(1, 3, 3, 3, 1, 0, 0)},
      {10, DepthStencil, D{0, 3, 1, 7, 0, 0, 2, 0, 7, 0, 0, 0, 0x01, 0x01}},
      {10, DepthStencil, D{0, 7, 1, 4, 0, 0, 1, 0, 7, 0, 0, 0, 0x01, 0x01}},
      {10, DepthStencil, D{0, 7, 1, 4, 0, 0, 0, 0, 7, 0, 0, 0, 0x01, 0x01}},
      {10, Sampler, SamplerBytes(2, 1, 1, 1, 1, 0, 0)},
      {13, DepthStencil, D{0, 0, 0, 7, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {13, Rasterizer, RasterBytes(2, 0, 1)},
      {15, DepthStencil, D{1, 2, 0, 7, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {21, DepthStencil, D{1, 3, 1, 7, 0, 0, 2, 0, 7, 0, 0, 0, 0x00, 0xFF}},
      {21, DepthStencil, D{0, 3, 1, 4, 0, 0, 0, 0, 7, 0, 0, 0, 0x80, 0x00}},
      {21, DepthStencil, D{0, 7, 1, 4, 0, 0, 0, 0, 7, 0, 0, 0, 0x80, 0x00}},
      {23, Sampler, SamplerBytes(1, 3, 3, 1, 1, 0, 0)},
      {23, Sampler, SamplerBytes(0, 3, 3, 1, 1, 0, 0)},
      {25, DepthStencil, D{1, 0, 0, 7, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {25, DepthStencil, D{0, 7, 1, 1, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {25, DepthStencil, D{0, 7, 1, 2, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {25, DepthStencil, D{0, 7, 1, 3, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {25, DepthStencil, D{0, 7, 1, 4, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {25, DepthStencil, D{0, 7, 1, 5, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {25, DepthStencil, D{0, 7, 1, 6, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {25, DepthStencil, D{0, 7, 1, 7, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {25, DepthStencil, D{0, 7, 1, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {25, Sampler, SamplerBytes(2, 3, 3, 3, 1, 0, 0)},
      {25, Sampler, SamplerBytes(0, 3, 3, 3, 1, 0, 0)},
      {34, Sampler, SamplerBytes(0, 0, 0, 1, 1, 0, 0)},
      {39, DepthStencil, D{0, 7, 1, 7, 2, 2, 2, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {41, DepthStencil, D{1, 1, 0, 7, 0, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {41, DepthStencil, D{0, 3, 1, 7, 0, 6, 0, 1, 7, 0, 7, 0, 0xFF, 0xFF}},
      {41, DepthStencil, D{0, 3, 1, 7, 0, 0, 2, 1, 7, 0, 0, 2, 0xFF, 0xFF}},
      {41, DepthStencil, D{0, 3, 1, 7, 0, 0, 2, 0, 7, 0, 0, 0, 0xFF, 0xFF}},
      {41, DepthStencil, D{0, 3, 1, 7, 0, 0, 6, 1, 7, 0, 0, 7, 0xFF, 0xFF}},
      {41, DepthStencil, D{0, 7, 1, 5, 1, 1, 1, 0, 7, 1, 1, 1, 0xFF, 0xFF}},
      {41, Sampler, SamplerBytes(1, 1, 1, 1, 0, 0, 1)},
  };
  const std::map<int32_t, int32_t> Blends = {{1, 13}, {5, 20}, {10, 1},  {13, 4},  {15, 8}, {18, 2},
                                             {21, 11}, {25, 5}, {41, 13}, {44, 3}, {47, 35}};
  // What the device made for each state object, unit by unit in declaration
  // order: the state the object's handle holds, read back from the device.
  std::vector<StateRow> Made;
  std::map<int32_t, int32_t> MadeBlends;
  std::set<BlendStateCreator> Creators;
  int32_t Objects = 0;
  std::set<BlendStateCreator> OwnCreators;
  const DeclarationUnitList List = GetDeclarationUnits();
  for (int32_t u = 0; u < List.Count; ++u) {
    const DeclarationUnit& U = *List.Units[u];
    if (U.Part) continue;  // the host modules' own: module_gpu_resources_test.cpp
    for (int32_t i = 0; i < CountKind(U, DeclarationKind::StateObject); ++i) {
      ++Objects;
      // Gathers the creators named by these units' records; the journal check below uses the set
      // to skip entries made by anyone else.
      if (U.States[i].Creator) OwnCreators.insert(U.States[i].Creator);
      const SharedResourceHandle& Handle = static_cast<DeclaredStateObject*>(U.States[i].Storage)->Handle;
      // An empty handle means that the GPU half was never made, and nothing below could be read
      // from it.
      ASSERT_TRUE(Handle) << "unit " << U.Number << " state " << i;
      // Copies a whole descriptor as raw bytes, padding included. The length is part of the
      // comparison, so a descriptor that grows or shrinks fails even when its fields keep their
      // values.
      auto Bytes = [](const auto& Descriptor) {
        const auto* First = reinterpret_cast<const uint8_t*>(&Descriptor);
        return std::vector<uint8_t>(First, First + sizeof(Descriptor));
      };
      // The kind is found by asking for each resource type in turn, so a state counts under the
      // first type that matches. What is left must be a blend state.
      if (auto* S = GetGpuResource<GpuSamplerState>(Handle)) {
        Made.push_back({U.Number, Sampler, Bytes(S->Description)});
      } else if (auto* R = GetGpuResource<GpuRasterizerState>(Handle)) {
        Made.push_back({U.Number, Rasterizer, Bytes(R->Description)});
      } else if (auto* DS = GetGpuResource<GpuDepthStencilState>(Handle)) {
        Made.push_back({U.Number, DepthStencil, Bytes(DS->Description)});
      } else {
        ASSERT_NE(GetGpuResource<GpuBlendState>(Handle), nullptr);
        // Blend states add no row to Made. That is what lets the next check notice one that
        // follows another kind of state in the same unit: the last row would already carry this
        // unit's number.
        ++MadeBlends[U.Number];
        // The blend states come first in their unit.
        EXPECT_TRUE(Made.empty() || Made.back().Unit != U.Number);
      }
    }
  }
  // The journal lists the states as the device created them. A creator of these units that appears
  // twice fails at the insertion, so each one must have made exactly one state.
  for (const GpuStateCreationRecord& Record : GpuDeviceInstance->StateJournal) {
    if (Record.Kind == Blend && OwnCreators.count(Record.Creator)) {
      EXPECT_TRUE(Creators.insert(Record.Creator).second) << "creator shared";
    }
  }
  EXPECT_EQ(Objects, 185);
  // The 115 creators equal the sum of the blend counts per unit; with the 70 typed rows they make
  // up the 185 objects.
  EXPECT_EQ(int32_t(Creators.size()), 115);
  EXPECT_EQ(MadeBlends, Blends);
  // The sizes must match before the loop indexes both lists together. The comparison goes by
  // position, so it also fixes the declaration order within a unit.
  ASSERT_EQ(Made.size(), Expected.size());
  for (size_t i = 0; i < Expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Made[i].Unit, Expected[i].Unit);
    EXPECT_EQ(Made[i].Kind, Expected[i].Kind);
    EXPECT_EQ(Made[i].Bytes, Expected[i].Bytes);
  }
  // No two state objects share one descriptor.
  std::set<std::vector<uint8_t>> Distinct;
  // Checks the typed table against itself. Descriptors of different kinds differ in length (14, 16
  // and 28 bytes), so they cannot be mistaken for duplicates.
  for (const StateRow& Row : Expected) EXPECT_TRUE(Distinct.insert(Row.Bytes).second);
}

// --- Struct types ----------------------------------------------------------------

TEST_F(CensusTest, StructTypesHaveTheirSizesAndFollowTheLayoutRules) {
  // Sizes in bytes by unit, in declaration order. Unit 27 has three here and four in the
  // catalogue, since its in-place struct has no step of its own.
  const std::map<int32_t, std::vector<uint32_t>> Sizes = {
      {1, {32, 2240, 2048, 2480}},
      {5, {144, 496, 112}},
      {10, {304, 160, 112}},
      {15, {128, 256, 32, 16, 80, 128, 32}},
      {18, {144, 640, 272, 352, 96, 192, 96}},
      {21, {608, 64, 32, 40976, 336}},
      {25, {16}},
      {27, {48, 96, 288}},
      {31, {16, 16, 144, 160, 43648, 208}},
      {39, {32}},
      {41, {640, 1440, 144}},
      {44, {176, 160, 49152, 32768, 512, 112}},
      {47, {480}},
  };
  int32_t Total = 0;
  for (const auto& [UnitNumber, Expected] : Sizes) Total += int32_t(Expected.size());
  EXPECT_EQ(Total, 50);  // the module-level ones
  for (const auto& [UnitNumber, Expected] : Sizes) {
    const DeclarationUnit& U = Unit(UnitNumber);
    ASSERT_EQ(CountKind(U, DeclarationKind::StructType), int32_t(Expected.size()));
    for (size_t i = 0; i < Expected.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "unit " << UnitNumber << " struct " << i);
      const GpuParameterStructType* Type = FindGpuParameterStructType(U.Structs[i].Name);
      ASSERT_NE(Type, nullptr);
      EXPECT_EQ(Type->Size, Expected[i]);
      EXPECT_EQ(Type->DeclarationFlag, 1);
      EXPECT_EQ(Type->ShaderName, Type->Name);  // the same text twice
      ASSERT_NE(Type->ThirdText, nullptr);
      // End holds the first byte after the previous member. Each member must start there or later,
      // so gaps are allowed and overlaps are not.
      uint32_t End = 0;
      for (const GpuParameterStructMember& M : Type->Members) {
        // Width in bytes by type code: 8 for code 6, four per component for code 4 and 4 for the
        // others. A code 4 member with three components takes 12 bytes.
        const uint32_t Width = M.TypeCode == 6 ? 8 : M.TypeCode == 4 ? 4 * M.ComponentCount : 4;
        EXPECT_GE(M.MemberOffset, End) << "offsets rise in declaration order";
        EXPECT_EQ(M.MemberOffset % (M.TypeCode == 6 ? 8 : 4), 0u);
        if (M.TypeCode == 4 && M.ComponentCount > 1) {
          // The first and last byte must lie in the same 16-byte row. Three components at offset 4
          // end at byte 15 and fit; at offset 8 they would end at byte 19, in the next row.
          EXPECT_EQ(M.MemberOffset / 16, (M.MemberOffset + Width - 1) / 16) << "crosses a 16-byte row";
        }
        // Compares addresses, not characters: members of other codes must point at the one shared
        // empty text, and members of code 6 must point elsewhere.
        EXPECT_EQ(M.KindText == SharedEmptyText, M.TypeCode != 6);
        EXPECT_EQ(M.Multiplicity, 1u);
        EXPECT_EQ(M.Reserved, 0u);
        EXPECT_EQ(M.ExtraPointer, nullptr);
        End = M.MemberOffset + Width;
      }
      // The struct size is the end of the last member rounded up to 16. An end of 20 gives (20 +
      // 15) / 16 * 16 = 32, while an end of 32 stays 32.
      EXPECT_EQ((End + 15) / 16 * 16, Type->Size);
    }
  }
}

// --- Program types of unit 1 ---------------------------------------------------

TEST_F(CensusTest, UnitOneProgramTypes) {
  // Checks which callbacks, texts and sizes the 225 types share and which they keep apart. Types
  // is indexed from 0 in declaration order, so the fixed indexes below depend on that order:
  // inserting a declaration shifts all that follow.
  const std::vector<GpuProgramType*> Types = Programs(1);
  ASSERT_EQ(Types.size(), 225u);
  // Groups are keyed by the address of the second text. Two copies of the same characters would
  // count as two groups.
  std::map<const char16_t*, int32_t> Groups;
  std::map<int32_t, int32_t> Kinds, Stages;
  for (const GpuProgramType* T : Types) {
    ++Groups[T->SecondTextSource];
    ++Kinds[T->Kind];
    ++Stages[T->Stage];
    // Index 222 is the one type with two permutations; the last loop of this test expects it to be
    // the one with an extra layout as well.
    EXPECT_EQ(T->PermutationCount, T == Types[222] ? 2 : 1);
  }
  // Map order follows text addresses, so the group sizes are compared without regard to order.
  // They add up to 225, as do the kind counts and the stage counts.
  std::multiset<int32_t> GroupSizes;
  for (const auto& [Text, Count] : Groups) GroupSizes.insert(Count);
  EXPECT_EQ(GroupSizes, (std::multiset<int32_t>{81, 9, 48, 33, 32, 21, 1}));
  EXPECT_EQ(Kinds, (std::map<int32_t, int32_t>{{0, 112}, {2, 113}}));
  EXPECT_EQ(Stages, (std::map<int32_t, int32_t>{{0, 34}, {1, 32}, {2, 16}, {3, 87}, {5, 56}}));

  // Row 1 of 1A: 40 types, stage 5 first, alternating, one CreateInstance and
  // one CreateCompiled, own hooks, the shared filter and third texts.
  std::set<EnvironmentHookFunction> Hooks;
  // Even indexes have stage 5 and odd ones stage 3, and the third text alternates with them. The
  // factories and the filter are the same for all 40, so only the environment hook tells types of
  // one stage apart here.
  for (int32_t i = 0; i < 40; ++i) {
    EXPECT_EQ(Types[i]->Stage, i % 2 ? 3 : 5);
    EXPECT_EQ(Types[i]->InstanceSize, 560);
    EXPECT_EQ(Types[i]->CreateInstance, Types[0]->CreateInstance);
    EXPECT_EQ(Types[i]->CreateCompiled, Types[0]->CreateCompiled);
    EXPECT_EQ(Types[i]->ThirdTextSource, Types[i % 2]->ThirdTextSource);
    EXPECT_EQ(Types[i]->CompileFilter, Types[0]->CompileFilter);
    Hooks.insert(Types[i]->EnvironmentHook);
  }
  // Forty different hooks for forty types: none is shared within this row.
  EXPECT_EQ(Hooks.size(), 40u);
  EXPECT_NE(Types[0]->ThirdTextSource, Types[1]->ThirdTextSource);
  // The shared filter of 1A is the filter of unit 5's position 14 (also
  // SharedCompileFilter1).
  EXPECT_EQ(Types[0]->CompileFilter, Program(5, 14)->CompileFilter);
  // CommonThirdText1 (stage 3 of 1A row 1) is unit 5's third text of 5D.
  EXPECT_EQ(Types[1]->ThirdTextSource, Program(5, 5)->ThirdTextSource);
  // CommonThirdText4 (stage 5 of row 1) is unit 5's position 21's.
  EXPECT_EQ(Types[0]->ThirdTextSource, Program(5, 21)->ThirdTextSource);

  // Rows 3 and 4 share I3 but not the compiled factory; row 7 pairs.
  EXPECT_EQ(Types[42]->CreateInstance, Types[52]->CreateInstance);
  EXPECT_NE(Types[42]->CreateCompiled, Types[52]->CreateCompiled);
  // One size per pair, for the four pairs at indexes 72 to 79.
  const int32_t PairSizes[] = {568, 560, 608, 552};
  // For p = 5 the type is 77: size PairSizes[2] = 608, stage 3, the hook of type 73 and the
  // instance factory of type 76. Hooks thus follow the position within a pair, and factories
  // follow the pair.
  for (int32_t p = 0; p < 8; ++p) {
    EXPECT_EQ(Types[72 + p]->InstanceSize, PairSizes[p / 2]);
    EXPECT_EQ(Types[72 + p]->Stage, p % 2 ? 3 : 5);
    EXPECT_EQ(Types[72 + p]->EnvironmentHook, Types[72 + p % 2]->EnvironmentHook);  // E1, E2
    EXPECT_EQ(Types[72 + p]->CreateInstance, Types[72 + p / 2 * 2]->CreateInstance);
  }
  EXPECT_NE(Types[72]->EnvironmentHook, Types[73]->EnvironmentHook);
  // I3 and I5 make instances of one size, yet are two functions.
  EXPECT_EQ(Types[42]->InstanceSize, Types[72]->InstanceSize);
  // Equal instance sizes do not make two factories interchangeable; each must stay a function of
  // its own, with its own address.
  EXPECT_NE(Types[42]->CreateInstance, Types[72]->CreateInstance);
  EXPECT_NE(Types[72]->CreateCompiled, Types[73]->CreateCompiled);  // own, then C7
  EXPECT_EQ(Types[74]->CreateCompiled, Types[75]->CreateCompiled);  // C7 for the second pair
  EXPECT_NE(Types[76]->CreateCompiled, Types[77]->CreateCompiled);  // own

  // Variants: 1C holds the 16 stage-2 types (variants 2, 4, .., 32) at 88 to
  // 103 and the 32 stage-1 types at 104 to 135; 1E's stage-0 types at 168 to
  // 199. A variant's types share one hook; an even variant's stage-2 and
  // stage-1 types share one filter.
  std::set<EnvironmentHookFunction> VariantHooks;
  std::set<CompileFilterFunction> OddFilters;
  // Variants count from 1. Variant 32 reads its stage 1 type at index 135 and its stage 0 type at
  // 199.
  for (int32_t v = 1; v <= 32; ++v) {
    SCOPED_TRACE(v);
    const GpuProgramType* StageOne = Types[104 + v - 1];
    const GpuProgramType* StageZero = Types[168 + v - 1];
    EXPECT_EQ(StageOne->Stage, 1);
    EXPECT_EQ(StageZero->Stage, 0);
    EXPECT_EQ(StageOne->EnvironmentHook, StageZero->EnvironmentHook);
    EXPECT_NE(StageOne->CompileFilter, StageZero->CompileFilter);
    VariantHooks.insert(StageOne->EnvironmentHook);
    if (v % 2 == 0) {
      // Only even variants have a stage 2 type, so v / 2 - 1 numbers them without gaps: variant 2
      // is at index 88 and variant 32 at 103.
      const GpuProgramType* StageTwo = Types[88 + v / 2 - 1];
      EXPECT_EQ(StageTwo->Stage, 2);
      EXPECT_EQ(StageTwo->EnvironmentHook, StageOne->EnvironmentHook);
      EXPECT_EQ(StageTwo->CompileFilter, StageOne->CompileFilter);
    } else {
      // The insertion fails on a repeated filter, so each of the 16 odd variants must bring a
      // filter that no other odd variant uses.
      EXPECT_TRUE(OddFilters.insert(StageOne->CompileFilter).second);
    }
    // 1E: variants 1 to 26 use I9 and C11 (those of 1D), 27 to 32 I12 and C14.
    EXPECT_EQ(StageZero->CreateInstance == Types[136]->CreateInstance, v <= 26);
  }
  // One hook per variant across the stages, and no two variants with the same one.
  EXPECT_EQ(VariantHooks.size(), 32u);

  // 1D: 33 types with Q1; every other type returns true through ReturnTrue.
  int32_t WithQ1 = 0;
  // Type 136 serves as the sample for this callback. It is first shown to differ from ReturnTrue,
  // as otherwise the loop below could not separate the two groups.
  FifthCallbackFunction Q1 = Types[136]->FifthCallback;
  EXPECT_NE(Q1, static_cast<FifthCallbackFunction>(&ReturnTrue));
  for (const GpuProgramType* T : Types) {
    if (T->FifthCallback == Q1) {
      ++WithQ1;
    } else {
      EXPECT_EQ(T->FifthCallback, static_cast<FifthCallbackFunction>(&ReturnTrue));
    }
  }
  EXPECT_EQ(WithQ1, 33);
  // Counts the users of type 136's instance factory. Of the 53, 26 are the stage 0 types of
  // variants 1 to 26, at indexes 168 to 193.
  int32_t OfI9 = 0;
  for (const GpuProgramType* T : Types) OfI9 += T->CreateInstance == Types[136]->CreateInstance;
  EXPECT_EQ(OfI9, 53);

  // The six declared one at a time: 1D row 5, 1B row 2, 1F row 3, 1G, 1F row
  // 4, 1A row 8.
  EXPECT_EQ(Types[219]->CreateInstance, Types[136]->CreateInstance);
  // Types 219 to 224 lie apart from the groups they belong to, so each is tied back to its group
  // by a shared callback or text instead of by its index.
  EXPECT_EQ(Types[219]->FifthCallback, Q1);
  EXPECT_EQ(Types[220]->EnvironmentHook, static_cast<EnvironmentHookFunction>(&DoNothing));
  EXPECT_EQ(Types[220]->InstanceSize, 280);
  EXPECT_EQ(Types[220]->SecondTextSource, Types[80]->SecondTextSource);
  EXPECT_EQ(Types[221]->SecondTextSource, Types[200]->SecondTextSource);
  EXPECT_EQ(Types[221]->CompileFilter, Types[200]->CompileFilter);  // F1
  EXPECT_EQ(Types[222]->InstanceSize, 280);
  EXPECT_EQ(Types[223]->CreateInstance, &CreateProgramInstance328);
  EXPECT_EQ(Types[224]->InstanceSize, 544);
  EXPECT_EQ(Types[224]->SecondTextSource, Types[0]->SecondTextSource);
  // Exactly one type carries an extra layout, and its index is fixed.
  for (int32_t i = 0; i < 225; ++i) EXPECT_EQ(Types[i]->ExtraLayout != nullptr, i == 222);
}

// --- Program types of unit 5 ------------------------------------------------------

struct UnitFiveRow {
  // The kind, stage and instance size of one program type of unit 5; the row's place in the table
  // is the type's place in the unit.
  int32_t Kind;
  int32_t Stage;
  int32_t Size;
};
constexpr UnitFiveRow UnitFive[35] = {
    {2, 3, 328}, {2, 3, 328}, {2, 0, 320}, {2, 0, 320}, {0, 3, 576}, {0, 3, 576}, {0, 5, 304},
    {0, 5, 320}, {0, 3, 312}, {0, 5, 440}, {0, 5, 328}, {2, 4, 320}, {2, 0, 320}, {0, 3, 288},
    {0, 5, 352}, {1, 3, 336}, {1, 3, 336}, {0, 0, 288}, {2, 2, 320}, {2, 1, 320}, {0, 5, 296},
    {0, 3, 288}, {0, 3, 312}, {1, 5, 352}, {0, 5, 488}, {2, 2, 320}, {2, 3, 320}, {2, 1, 320},
    {2, 3, 320}, {2, 0, 320}, {0, 3, 544}, {0, 3, 528}, {0, 5, 344}, {0, 5, 296}, {0, 5, 432},
};

// Checks the table row by row, then which callbacks and texts the types have in common. Shared
// values are compared by address, so two functions with equal bodies do not count as one.
TEST_F(CensusTest, UnitFiveProgramTypes) {
  const std::vector<GpuProgramType*> T = Programs(5);
  ASSERT_EQ(T.size(), 35u);
  for (int32_t i = 0; i < 35; ++i) {
    // Failures are reported with the position counted from 1, as used by the pairs below, and not
    // with the vector index.
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(T[i]->Kind, UnitFive[i].Kind);
    EXPECT_EQ(T[i]->Stage, UnitFive[i].Stage);
    EXPECT_EQ(T[i]->InstanceSize, UnitFive[i].Size);
    EXPECT_EQ(T[i]->PermutationCount, 1);
    EXPECT_EQ(T[i]->ExtraLayout, nullptr);
    EXPECT_EQ(T[i]->FifthCallback, static_cast<FifthCallbackFunction>(&ReturnTrue));
  }
  // Turns a position counted from 1 into a vector index, so At(7) is T[6].
  auto At = [&](int32_t Position) { return T[Position - 1]; };
  // Values of the unit used by several program types, as pairs of positions.
  const std::pair<int32_t, int32_t> SameCreate[] = {{5, 6}};
  // Each pair must agree in the one callback its list is named after; the lists say nothing about
  // pairs that must differ.
  const std::pair<int32_t, int32_t> SameCompiled[] = {{1, 2}, {3, 4}, {5, 6}};
  const std::pair<int32_t, int32_t> SameHook[] = {{8, 9}, {16, 27}, {17, 29}};
  const std::pair<int32_t, int32_t> SameFilter[] = {{12, 13}, {19, 20}, {26, 28}, {29, 30}};
  for (auto [A, B] : SameCreate) EXPECT_EQ(At(A)->CreateInstance, At(B)->CreateInstance);
  for (auto [A, B] : SameCompiled) EXPECT_EQ(At(A)->CreateCompiled, At(B)->CreateCompiled);
  for (auto [A, B] : SameHook) EXPECT_EQ(At(A)->EnvironmentHook, At(B)->EnvironmentHook);
  for (auto [A, B] : SameFilter) EXPECT_EQ(At(A)->CompileFilter, At(B)->CompileFilter);
  // The shared callbacks by address.
  EXPECT_EQ(At(21)->CreateInstance, &SharedCreateInstance16);
  for (int32_t P : {12, 13, 27, 29, 30}) EXPECT_EQ(At(P)->CreateCompiled, At(12)->CreateCompiled);
  EXPECT_EQ(At(15)->EnvironmentHook, At(34)->EnvironmentHook);  // SharedEnvironmentHook2
  // Both tallies add a comparison result as 0 or 1. The second uses the filter of position 7 as
  // its sample, so that type is one of the eight.
  int32_t DoNothingHooks = 0, Filter11 = 0;
  for (const GpuProgramType* Type : T) {
    DoNothingHooks += Type->EnvironmentHook == static_cast<EnvironmentHookFunction>(&DoNothing);
    Filter11 += Type->CompileFilter == At(7)->CompileFilter;
  }
  EXPECT_EQ(DoNothingHooks, 15);
  EXPECT_EQ(Filter11, 8);
  EXPECT_EQ(At(18)->CompileFilter, static_cast<CompileFilterFunction>(&ReturnTrue));
  // 5L: third text follows the stage.
  EXPECT_EQ(At(26)->ThirdTextSource, At(19)->ThirdTextSource);
  EXPECT_EQ(At(28)->ThirdTextSource, At(20)->ThirdTextSource);
  EXPECT_EQ(At(30)->ThirdTextSource, At(18)->ThirdTextSource);
  EXPECT_EQ(At(27)->ThirdTextSource, At(5)->ThirdTextSource);
  // Group texts: 5F shares CommonSecondText3 with unit 10 (here: its two types
  // share one text no other group of the unit has); 5E has eight types.
  EXPECT_EQ(At(8)->SecondTextSource, At(9)->SecondTextSource);
  // Position 7 stands for its group, and the types with the same text address are counted, itself
  // included.
  int32_t GroupE = 0;
  for (const GpuProgramType* Type : T) GroupE += Type->SecondTextSource == At(7)->SecondTextSource;
  EXPECT_EQ(GroupE, 8);
  // Distinct names, and no name is another type's text.
  std::set<std::u16string> Names;
  // Names are compared by their characters here, not by address, so two separate literals with the
  // same text would fail.
  for (GpuProgramType* Type : T) EXPECT_TRUE(Names.insert(Type->NameSource).second);
}

// --- Settings ------------------------------------------------------------------

enum class K { Int, Float, BindInt, BindFloat, Command };
// The expected state of one setting. Flags and EmptyHelp are tested on each row, IntDefault on Int
// rows and StartsAtZero on BindInt rows. For the other kinds those two columns are placeholders.
struct SettingRow {
  K Kind;
  uint32_t Flags;
  int32_t IntDefault;  // checked for Int and for bound variables that start at 0
  bool StartsAtZero;
  bool EmptyHelp;
};

// Matches each unit's settings with the typed rows by position, so the order of the rows matters.
// The fourth row of unit 1, for example, expects an unbound int32 setting with flags 0x60 and
// value -1.
TEST_F(CensusTest, SettingsOfUnitsOneSixAndNine) {
  using enum K;
  const std::vector<SettingRow> One = {
      {Int, 0x20, 1, false, false},      {Int, 0x60, 0, false, false},    {Int, 0x20, 1, false, false},
      {Int, 0x60, -1, false, false},     {Float, 0x60, 0, false, false},  {Int, 0x60, 0, false, false},
      {Float, 0x60, 0, false, false},    {BindInt, 0x60, 0, false, false}, {BindFloat, 0x60, 0, false, false},
      {BindInt, 0x60, 0, false, false},  {BindFloat, 0x60, 0, false, false}, {BindFloat, 0x60, 0, false, false},
      {BindFloat, 0x60, 0, false, false}, {BindFloat, 0x60, 0, false, false}, {BindInt, 0x60, 0, false, false},
      {BindInt, 0x60, 0, true, false},   {BindFloat, 0x60, 0, false, false}, {Int, 0x60, 1, false, false},
      {Int, 0x60, 1, false, false},      {Float, 0x60, 0, false, false},  {Float, 0x60, 0, false, false},
      {Int, 0x60, 1, false, false},      {Int, 0x60, 1, false, false},    {Float, 0x60, 0, false, false},
      {Int, 0x60, 1, false, false},      {Int, 0x24, 0, false, false},    {Int, 0x0, 1, false, false},
      {Int, 0x0, 0, false, false},       {Int, 0x60, 1, false, false},    {Int, 0x24, 0, false, false},
      {Int, 0x24, 0, false, false},      {Int, 0x24, 1, false, false},    {Int, 0x24, 1, false, false},
      {Int, 0x24, 1, false, false},      {BindInt, 0x20, 0, true, false}, {Int, 0x24, 1, false, false},
  };
  const std::vector<SettingRow> Six = {
      {BindInt, 0x20, 0, true, false},   {BindInt, 0x20, 0, true, false},  {BindInt, 0x20, 0, true, true},
      {BindFloat, 0x20, 0, false, false}, {BindInt, 0x20, 0, false, false}, {BindInt, 0x20, 0, true, true},
      {BindInt, 0x20, 0, false, false},  {BindFloat, 0x20, 0, false, false}, {BindInt, 0x20, 0, false, true},
      {Int, 0x4, 0, false, false},       {Int, 0x20, 1, false, false},     {Float, 0x0, 0, false, false},
      {BindInt, 0x60, 0, false, false},  {BindInt, 0x60, 0, true, false},  {BindInt, 0x60, 0, false, false},
      {BindInt, 0x60, 0, false, false},  {BindInt, 0x24, 0, true, true},   {BindInt, 0x20, 0, false, false},
      {BindInt, 0x60, 0, false, false},  {Int, 0x20, 7, false, false},     {Int, 0x4, 0, false, false},
      {Int, 0x21, 1, false, false},      {Int, 0x20, 1, false, false},     {Int, 0x20, 1, false, false},
      {Int, 0x20, 1, false, false},      {Int, 0x0, 0, false, false},      {Int, 0x0, 1, false, false},
      {Int, 0x24, 0, false, false},      {Int, 0x20, 0, false, false},     {BindInt, 0x20, 0, false, false},
      {Int, 0x24, 0, false, false},      {BindInt, 0x0, 0, false, false},  {Float, 0x0, 0, false, false},
      {Int, 0x24, 0, false, false},      {Int, 0x20, 2, false, false},     {Float, 0x0, 0, false, false},
      {BindFloat, 0x20, 0, false, true}, {BindInt, 0x20, 0, false, true},  {BindInt, 0x20, 0, false, true},
      {BindFloat, 0x20, 0, false, true}, {BindFloat, 0x20, 0, false, true}, {BindInt, 0x20, 0, false, true},
      {BindInt, 0x20, 0, false, true},   {BindInt, 0x20, 0, false, true},
  };
  const std::vector<SettingRow> Nine = {{Command, 0, 0, false, true}, {Command, 0, 0, false, true}};
  const std::pair<int32_t, const std::vector<SettingRow>*> Units[] = {{1, &One}, {6, &Six}, {9, &Nine}};
  // Holds name addresses across all three units, so no two of the records may point at the same
  // name literal.
  std::set<const char16_t*> Names;
  for (auto [UnitNumber, Rows] : Units) {
    const DeclarationUnit& U = Unit(UnitNumber);
    // The loop indexes the unit's records by row, so the counts have to agree before it starts.
    ASSERT_EQ(CountKind(U, DeclarationKind::Setting), int32_t(Rows->size()));
    for (size_t i = 0; i < Rows->size(); ++i) {
      SCOPED_TRACE(testing::Message() << "unit " << UnitNumber << " setting " << i + 1);
      const SettingRow& Row = (*Rows)[i];
      const SettingRecord& Record = U.Settings[i];
      // The registry entry is found by name, counting from 1, while the record on the line above
      // is taken directly by index. The checks then hold the two against each other.
      SettingEntry* Entry = Setting(UnitNumber, int32_t(i + 1));
      ASSERT_NE(Entry, nullptr);
      EXPECT_TRUE(Names.insert(Record.Name).second);
      EXPECT_EQ(Entry->GetFlags(), Row.Flags);
      EXPECT_EQ(Entry->GetHelp()[0] == 0, Row.EmptyHelp);
      // A record without help holds a null pointer, yet its entry returns a text that can be read
      // and is empty. Both sides are checked because they show the same thing in different ways.
      EXPECT_EQ(Record.Help == nullptr, Row.EmptyHelp);  // the shared empty text
      switch (Row.Kind) {
        case Int:
          EXPECT_EQ(Entry->GetKind(), SettingKind::Int32);
          EXPECT_FALSE(Entry->IsBound());
          // An unbound setting keeps its value in the entry, so the default is read from there,
          // and the holder has to point at that same place.
          EXPECT_EQ(Entry->GetInt(), Row.IntDefault);
          // The holder's value pointer is the entry's live value.
          EXPECT_EQ(static_cast<SettingHolder<int32_t>*>(Record.Holder)->GetValuePointer(), Entry->GetInt32Pointer());
          break;
        case Float:
          EXPECT_EQ(Entry->GetKind(), SettingKind::Float);
          EXPECT_FALSE(Entry->IsBound());
          break;
        case BindInt:
          EXPECT_TRUE(Entry->IsBound());
          // Bound means that the entry works on the module's variable itself. Equal addresses
          // prove this, where equal values could be a coincidence.
          EXPECT_EQ(Entry->GetInt32Pointer(), Record.IntVariable);
          EXPECT_EQ(*Record.IntVariable == 0, Row.StartsAtZero);
          break;
        case BindFloat:
          EXPECT_TRUE(Entry->IsBound());
          EXPECT_EQ(Entry->GetFloatPointer(), Record.FloatVariable);
          // Bound floats in these units all start with a value other than zero, so a zero here
          // means that the variable was never given its value.
          EXPECT_NE(*Record.FloatVariable, 0.0f);
          break;
        case Command:
          EXPECT_TRUE(Entry->IsCommand());
          break;
      }
    }
  }
  // Shared defaults and help texts of unit 1: 7 and 21 equal, 18 and 22 one
  // help text; 27 shares its help with a setting of unit 44 (a text of its own
  // in this unit).
  EXPECT_EQ(Setting(1, 7)->GetFloat(), Setting(1, 21)->GetFloat());
  // Indexes 17 and 21 are settings 18 and 22. The same pointer is expected, not just the same
  // words.
  EXPECT_EQ(Unit(1).Settings[17].Help, Unit(1).Settings[21].Help);
  // 36 settings with 35 different help addresses leave room for one shared text, the pair checked
  // just above.
  std::set<const char16_t*> HelpTexts;
  for (int32_t i = 0; i < 36; ++i) HelpTexts.insert(Unit(1).Settings[i].Help);
  EXPECT_EQ(HelpTexts.size(), 35u);
  // The two commands of unit 9 run their own functions.
  EXPECT_NE(Unit(9).Settings[0].Command, Unit(9).Settings[1].Command);
}

// --- Phase callbacks, pipelines, other globals --------------------------------------

TEST_F(CensusTest, PhaseCallbacksPipelinesAndOtherGlobals) {
  // Checks how phase callbacks, pipelines and constructed globals refer to each other across
  // units. Most checks compare addresses or ids, which stay valid whatever the actual values are.
  ModuleRegistry& Modules = GetModuleRegistry();
  const DeclarationUnit& Seven = Unit(7);
  const std::pair<int32_t, int32_t> Phases[] = {{2, 1}, {7, 4}, {11, 2}, {16, 2}, {19, 5},
                                                {28, 3}, {40, 6}, {42, 7}, {45, 2}};
  std::set<void (*)()> Callbacks;
  for (auto [UnitNumber, Count] : Phases) {
    const DeclarationUnit& U = Unit(UnitNumber);
    ASSERT_EQ(CountKind(U, DeclarationKind::PhaseCallback), Count);
    for (int32_t i = 0; i < Count; ++i) {
      // The registry is asked by token and must answer with phase 5 for each of the 32 callbacks.
      EXPECT_EQ(Modules.FindPhaseCallbackPhase(U.PhaseCallbacks[i].Token), 5);
      EXPECT_TRUE(Callbacks.insert(U.PhaseCallbacks[i].Callback).second);
      // Within a unit the first four tokens are consecutive. Later ones are not tested here, since
      // unit 19 has a fifth token that breaks the sequence.
      if (i && i < 4) {
        EXPECT_EQ(U.PhaseCallbacks[i].Token, U.PhaseCallbacks[i - 1].Token + 1);
      }
    }
  }
  EXPECT_EQ(Callbacks.size(), 32u);
  // Unit 19's fifth token lies apart from its four consecutive ones.
  const DeclarationUnit& Nineteen = Unit(19);
  // The fifth token may not directly follow or directly precede any of the first four.
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_NE(Nineteen.PhaseCallbacks[4].Token, Nineteen.PhaseCallbacks[i].Token + 1);
    EXPECT_NE(Nineteen.PhaseCallbacks[4].Token + 1, Nineteen.PhaseCallbacks[i].Token);
  }
  // The pipelines of unit 7 name unit 5's 4th/2nd, 4th/none, 3rd/none, 4th/1st.
  const int32_t Named[4][2] = {{4, 2}, {4, 0}, {3, 0}, {4, 1}};
  // Four pipelines of unit 7 and the one of unit 47.
  EXPECT_EQ(GetGpuProgramPipelineCount(), 5);
  for (int32_t i = 0; i < 4; ++i) {
    const auto* Pipeline = static_cast<const GpuProgramPipeline*>(Seven.Pipelines[i].Storage);
    EXPECT_TRUE(IsGpuProgramPipelineComplete(Pipeline));
    EXPECT_EQ(Pipeline->First, Program(5, Named[i][0]));
    EXPECT_EQ(Pipeline->First->Stage, 0);
    // A 0 in the table stands for no last program, as positions count from 1. The pair {3, 0} thus
    // expects the third program type of unit 5 as First and a null Last.
    EXPECT_EQ(Pipeline->Last, Named[i][1] ? Program(5, Named[i][1]) : nullptr);
    if (Pipeline->Last) {
      EXPECT_EQ(Pipeline->Last->Stage, 3);
    }
    // The combined value is zero only if all three are, so one comparison covers them.
    EXPECT_EQ(Pipeline->Values[0] | Pipeline->Values[1] | Pipeline->Values[2], 0);
    EXPECT_EQ(Pipeline->Flag, 1);
  }
  // Unit 47's pipeline names unit 44's 41st (stage 0) and 40th (stage 3),
  // declared in an earlier unit.
  const auto* Last = static_cast<const GpuProgramPipeline*>(Unit(47).Pipelines[0].Storage);
  EXPECT_TRUE(IsGpuProgramPipelineComplete(Last));
  // The pipeline stores pointers to program types of unit 44, so that unit has to come before unit
  // 47 in the start-up order.
  EXPECT_EQ(Last->First, Program(44, 41));
  EXPECT_EQ(Last->Last, Program(44, 40));
  EXPECT_EQ(Last->First->Stage, 0);
  EXPECT_EQ(Last->Last->Stage, 3);
  // Resource globals: units 3 (1 static), 4 (2 static), 5 (2 constructed of
  // one class), 8 (1 static); other globals: unit 5 two of a first and two of a
  // second constructor, units 8 and 9 one of the third.
  const std::pair<int32_t, int32_t> Resources[] = {{3, 1}, {4, 2}, {5, 2}, {8, 1}};
  // Units 3, 4 and 8 must hold resource globals of the static form and unit 5 two constructed
  // ones. Their number is checked first, because the rows are then read by index.
  for (auto [UnitNumber, Count] : Resources) {
    const DeclarationUnit& U = Unit(UnitNumber);
    ASSERT_EQ(CountKind(U, DeclarationKind::ResourceGlobal), Count);
    for (int32_t i = 0; i < Count; ++i) {
      EXPECT_EQ(U.Resources[i].Form, UnitNumber == 5 ? ResourceGlobalForm::Constructed : ResourceGlobalForm::Static);
    }
  }
  EXPECT_EQ(Unit(5).Resources[0].ConstructorId, Unit(5).Resources[1].ConstructorId);
  // Reads the id from the global's storage, not from its record, so it shows what was really
  // constructed there.
  auto Constructor = [](int32_t UnitNumber, int32_t Index) {
    return static_cast<const StartupConstructedGlobal*>(Unit(UnitNumber).Constructed[Index].Storage)->ConstructorId;
  };
  EXPECT_EQ(Constructor(5, 0), Constructor(5, 1));
  EXPECT_EQ(Constructor(5, 2), Constructor(5, 3));
  EXPECT_NE(Constructor(5, 0), Constructor(5, 2));
  EXPECT_EQ(Constructor(8, 0), Constructor(9, 0));
  EXPECT_NE(Constructor(8, 0), Constructor(5, 0));
  EXPECT_NE(Constructor(8, 0), Constructor(5, 2));
  // Unit 12: a fourth constructor for its first, seventh and last
  // declarations; unit 14: one global given the number 64.
  const DeclarationUnit& Twelve = Unit(12);
  EXPECT_EQ(Twelve.Steps[0].Kind, DeclarationKind::ConstructedGlobal);
  EXPECT_EQ(Twelve.Steps[6].Kind, DeclarationKind::ConstructedGlobal);
  EXPECT_EQ(Twelve.Steps[12].Kind, DeclarationKind::ConstructedGlobal);
  EXPECT_EQ(Constructor(12, 0), Constructor(12, 2));
  // The number is read back from the built global, which shows that the argument of the
  // declaration arrived there.
  EXPECT_EQ(static_cast<const StartupConstructedGlobal*>(Unit(14).Constructed[0].Storage)->Number, 64);
}

// Counts the resource globals of the GPU units by form, then looks into the storage of each
// special form to see that its own members were set.
TEST_F(CensusTest, ResourceGlobalsOfEveryForm) {
  const std::map<ResourceGlobalForm, int32_t> Forms = {
      {ResourceGlobalForm::Static, 42},   {ResourceGlobalForm::CopiedValue, 2},
      {ResourceGlobalForm::Constructed, 5}, {ResourceGlobalForm::DataBlock, 2},
      {ResourceGlobalForm::WithLock, 1},  {ResourceGlobalForm::HeapSingleton, 2}};
  std::map<ResourceGlobalForm, int32_t> Found;
  const DeclarationUnitList List = GetDeclarationUnits();
  for (int32_t u = 0; u < List.Count; ++u) {
    const DeclarationUnit& U = *List.Units[u];
    if (U.Part) continue;
    for (int32_t i = 0; i < CountKind(U, DeclarationKind::ResourceGlobal); ++i) ++Found[U.Resources[i].Form];
  }
  EXPECT_EQ(Found, Forms);
  // Unit 12's third and seventh copy the computed start-up value (base + 1,
  // base + 2), never a zero left by link order.
  const DeclarationUnit& Twelve = Unit(12);
  // Resources is indexed from 0, so the third and seventh are rows 2 and 6.
  auto* Third = static_cast<const DeclaredResourceGlobal*>(Twelve.Resources[2].Storage);
  auto* Seventh = static_cast<const DeclaredResourceGlobal*>(Twelve.Resources[6].Storage);
  EXPECT_EQ(Twelve.Resources[2].Form, ResourceGlobalForm::CopiedValue);
  EXPECT_EQ(Twelve.Resources[6].Form, ResourceGlobalForm::CopiedValue);
  EXPECT_NE(Third->Values[1], 0);
  // With base + 1 in the third and base + 2 in the seventh, the two differ by one whatever the
  // base is, so the test needs no knowledge of its value.
  EXPECT_EQ(Seventh->Values[1], Third->Values[1] + 1);
  // Unit 22's lock spins 4000 times; unit 26's heap singletons are made.
  auto* Locked = static_cast<DeclaredLockedResource*>(Unit(22).Resources[0].Storage);
  EXPECT_EQ(Locked->Lock.GetSpinCount(), 4000u);
  for (int32_t i = 0; i < 2; ++i) {
    // The record points at a pointer variable, not at the object; the object's address is read
    // from that variable once start-up has filled it.
    void* Object = *Unit(26).Resources[i].PointerGlobal;
    ASSERT_NE(Object, nullptr);
    auto* Singleton = static_cast<DeclaredResourceGlobal*>(Object);
    // Two states are accepted: the object is in no resource list (index -1), or it is listed and
    // has been initialized. Listed but not initialized is a failure.
    EXPECT_EQ(Singleton->ListIndex == -1 || Singleton->IsInitialized(), true);
    EXPECT_EQ(Singleton->Tag, 4);
    EXPECT_EQ(Singleton->HeapMembers[0], nullptr);
  }
  // Unit 32's data blocks: (0.0, the constant) and (0.0), 16-byte aligned.
  const DeclarationUnit& ThirtyTwo = Unit(32);
  auto* First = static_cast<const DeclaredResourceGlobal*>(ThirtyTwo.Resources[0].Storage);
  auto* Second = static_cast<const DeclaredResourceGlobal*>(ThirtyTwo.Resources[1].Storage);
  ASSERT_NE(First->DataBlock, nullptr);
  ASSERT_NE(Second->DataBlock, nullptr);
  // The address itself is tested: a remainder of 0 after division by 16 means that the block
  // starts on a 16-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(First->DataBlock) % 16, 0u);
  EXPECT_EQ(First->DataBlock[0], 0.0f);
  // The second float must not be zero, so a block that was merely cleared would fail here.
  EXPECT_NE(First->DataBlock[1], 0.0f);
  EXPECT_EQ(Second->DataBlock[0], 0.0f);
}

// Visits the globals that fit none of the other kinds. Where a later cast of Storage depends on
// the kind or a size, an ASSERT on the record comes first in several of the cases.
TEST_F(CensusTest, TheOtherStartUpGlobals) {
  // The return type is spelled out to hand back a reference to the table's record; a plain auto
  // return would copy it.
  auto Other = [](int32_t UnitNumber, int32_t Index) -> const OtherGlobalRecord& {
    return Unit(UnitNumber).Others[Index];
  };
  // Unit 10: the keyed text, 11 code units with the terminator, keyed.
  const OtherGlobalRecord& Keyed = Other(10, 0);
  ASSERT_EQ(Keyed.Kind, OtherGlobalKind::KeyedText);
  auto* Text = static_cast<const KeyedTextGlobal*>(Keyed.Storage);
  // The array count includes the terminator, so the text itself has ten code units.
  EXPECT_EQ(Text->Text.GetCharArray().GetCount(), 11);
  // The key is computed again from the stored text and must match, so a key built from another
  // text or with other arguments fails.
  EXPECT_EQ(uint32_t(Text->Key), MakeTextKey(Text->Text, 1, 0));
  // Unit 14: the heap singleton pair, every member set.
  const OtherGlobalRecord& FirstHeap = Other(14, 0);
  const OtherGlobalRecord& SecondHeap = Other(14, 1);
  ASSERT_NE(FirstHeap.Pointers[0], nullptr);
  // Both pointer variables of the record must lead to the same object, so whichever one is read
  // reaches the one singleton.
  EXPECT_EQ(FirstHeap.Pointers[0], FirstHeap.Pointers[1]);
  for (void* Member : static_cast<HeapSingletonFirst*>(FirstHeap.Pointers[0])->Members) EXPECT_EQ(Member, nullptr);
  auto* Entries = static_cast<HeapSingletonSecond*>(SecondHeap.Pointers[0]);
  ASSERT_NE(Entries, nullptr);
  // The third value of each entry starts at -1, not 0, so clearing the memory is not enough to
  // build this object.
  for (const auto& Entry : Entries->Entries) EXPECT_EQ(Entry[2], -1);
  EXPECT_EQ(Entries->Word | Entries->LastWord, 0u);
  // Unit 20: the logarithm of a positive constant.
  const OtherGlobalRecord& Computed = Other(20, 0);
  ASSERT_EQ(Computed.Kind, OtherGlobalKind::ComputedFloat);
  // The logarithm is finite only for a positive input; this is checked before the result is
  // compared.
  EXPECT_GT(*static_cast<const float*>(Computed.Source), 0.0f);
  // Compared with a tolerance of a few float steps, as the start-up code and this test may round
  // the logarithm differently.
  EXPECT_FLOAT_EQ(*static_cast<const float*>(Computed.Storage), std::log(*static_cast<const float*>(Computed.Source)));
  // Unit 21: the integer array pair and the lock.
  auto* Pair = static_cast<const IntArrayPairGlobal*>(Other(21, 0).Storage);
  ASSERT_EQ(Pair->First.GetCount(), 1);
  EXPECT_EQ(Pair->First[0], 0);
  ASSERT_EQ(Pair->Second.GetCount(), 1);
  // The cast compares the bit pattern: 0x80000000 in an int32 is the most negative value,
  // -2147483648.
  EXPECT_EQ(uint32_t(Pair->Second[0]), 0x80000000u);
  EXPECT_EQ(static_cast<CriticalSection*>(Other(21, 1).Storage)->GetSpinCount(), 4000u);
  // Unit 32: the module factory entry, findable by its 8-character name.
  const OtherGlobalRecord& Factory = Other(32, 0);
  ASSERT_EQ(Factory.Kind, OtherGlobalKind::ModuleFactory);
  EXPECT_EQ(std::char_traits<char16_t>::length(Factory.Text), 8u);
  EXPECT_TRUE(GetModuleRegistry().IsAvailable(Factory.Text));
  // Unit 33: a text-command handler that takes no command.
  EXPECT_GE(GetTextCommandHandlerCount(), 1);
  // A false result shows that no registered handler took the command, this unit's included.
  EXPECT_FALSE(RunTextCommand(nullptr, u"anything", nullptr));
  // Unit 36: the 228-byte record, cleared.
  const OtherGlobalRecord& Cleared = Other(36, 0);
  // The scan below reads a fixed 228 bytes, so the record's size has to be confirmed before the
  // storage is touched.
  ASSERT_EQ(Cleared.Number, 228);
  const auto* Bytes = static_cast<const uint8_t*>(Cleared.Storage);
  EXPECT_TRUE(std::all_of(Bytes, Bytes + 228, [](uint8_t B) { return B == 0; }));
  // Unit 39: the name constant is in the name table.
  const OtherGlobalRecord& Name = Other(39, 0);
  // Ruled out first, so that the next comparison cannot succeed merely because both names are
  // None.
  EXPECT_FALSE(static_cast<const InternedName*>(Name.Storage)->IsNone());
  EXPECT_EQ(*static_cast<const InternedName*>(Name.Storage), InternedName(Name.Text, NameMode::FindOnly));
}

// The declarations of the two module parts. The first part holds its stated
// 2,418, the host's own module registration among them (besides the 113
// inventory rows). The second part's own tables add up to 1,848 of its
// stated 1,856: eight declarations no table of that part lists.
TEST(ModulePartCensus, DeclarationsOfEachPart) {
  // Needs no fixture, as it adds up the step counts in the units' tables and runs nothing. Part 0
  // stands for the GPU units, and its 2485 is the same total that the catalogue test reaches.
  std::map<int32_t, int32_t> ByPart;
  const DeclarationUnitList List = GetDeclarationUnits();
  for (int32_t u = 0; u < List.Count; ++u) ByPart[List.Units[u]->Part] += List.Units[u]->StepCount;
  EXPECT_EQ(ByPart, (std::map<int32_t, int32_t>{{0, 2485}, {1, 2418}, {2, 1848}}));
}

}  // namespace
