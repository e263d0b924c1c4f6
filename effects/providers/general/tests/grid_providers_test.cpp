// The grids: signature tables, binders, texts and parameter binding; the
// per-instance set-up (tiles, both set-from-size modes, counts below 1,
// oversized grids) and the render-target copies; the dispatch entries'
// recorded commands with and without a record.
#include "effects/providers/general/grid_providers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "effects/providers/general/general_declarations.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/render/provider_parameter_info.h"
#include "effects/render/vm_builtin_types.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/provider_bound_calls.h"
#include "effects/runtime/provider_function_tables.h"
#include "effects/runtime/testing/gpu_command_reading.h"
#include "host/render/render_device.h"
#include "host/render/texture.h"
#include "host/testing/vm_call_harness.h"

namespace {

// Follows two grid providers from their function tables to the GPU commands they record. A test
// makes a provider, sets its members directly and calls InitPerInstanceData, which fills the
// instance data and stores a record in the render proxy under the instance's UniqueId. The
// dispatch functions look that record up by Context.InstanceId and append commands to a list,
// which the helpers read back by type. Without a record they bind zeros, fallbacks and scratch
// resources instead. For the 2-D grid the order of calls counts: preparing makes a texture to
// write, and swapping turns it into the one that is read.
template <typename T>
T* MakeGrid() {
  return ConstructObject<T>(GetDefaultObjectOwner());
}

// Lets the tests search generated text with std::string. A null text gives an empty string, and
// each UTF-16 unit is cut to one char, which loses nothing for ASCII.
std::string GridNarrow(const String& Text) {
  std::string Out;
  for (const char16_t* C = Text.GetText(); C && *C; ++C) Out.push_back(char(*C));
  return Out;
}

// ---------------------------------------------------------------------------
// Tables.

struct ExpectedGridRow {
  // Points into the shared name tables, so a row follows the name the provider registers and not a
  // copy of its spelling.
  const InternedName* Name;
  int32_t Inputs;  // after the provider pin
  int32_t Outputs;
  uint8_t Flags;
};

// Compares a table row by row, in order. The assertions leave this helper only, so the calling
// test goes on after a mismatch in size.
void ExpectGridTable(const DynArray<VmFunctionSignature>& Table, const std::vector<ExpectedGridRow>& Rows,
                 const ReflectedClass* Class) {
  ASSERT_EQ(Table.GetCount(), int32_t(Rows.size()));
  for (int32_t k = 0; k < Table.GetCount(); ++k) {
    // One-based, so the trace gives the row's position in the table as a person would count it.
    SCOPED_TRACE(k + 1);
    const VmFunctionSignature& S = Table[k];
    EXPECT_TRUE(S.Name == *Rows[size_t(k)].Name);
    // The expected rows leave out the provider pin, hence the + 1. It is an assertion because the
    // next line reads the first input.
    ASSERT_EQ(S.Inputs.GetCount(), Rows[size_t(k)].Inputs + 1);
    EXPECT_EQ(S.Inputs[0].Type, Class) << "the provider pin comes first";
    EXPECT_EQ(S.Outputs.GetCount(), Rows[size_t(k)].Outputs);
    EXPECT_EQ(S.Flags, Rows[size_t(k)].Flags);
  }
}

// The names come from three arrays: those shared by both grids, those for 2-D grids and those of
// the collection. The cell-count function N[0] is expected at rows 2 and 11, so code that looks up
// a function by name meets it twice. Row 14, SetCellValue, has flags 0x3e where its neighbours
// have 0x1e.
TEST(GridTables, TwoDimensionalTableHoldsFifteenWithTheCellCountsTwice) {
  auto* Grid = MakeGrid<Grid2DCollectionProvider>();
  DynArray<VmFunctionSignature> Table;
  Grid->GetFunctionSignatures(Table);
  const InternedName* S = GridSharedFunctionNames;
  const InternedName* N = Grid2DFunctionNames;
  const InternedName* C = Grid2DCollectionFunctionNames;
  ExpectGridTable(Table,
              {{&S[0], 0, 1, 0x1a}, {&N[0], 0, 2, 0x1a}, {&S[1], 2, 1, 0x1a}, {&N[2], 2, 1, 0x1a},
               {&S[2], 1, 2, 0x1a}, {&N[3], 2, 1, 0x1a}, {&N[4], 2, 1, 0x1a}, {&N[5], 2, 1, 0x1a},
               {&S[3], 2, 1, 0x1a}, {&N[6], 1, 2, 0x1a}, {&N[0], 0, 2, 0x1a}, {&N[1], 0, 1, 0x1a},
               {&C[0], 3, 1, 0x1e}, {&C[1], 4, 1, 0x3e}, {&C[2], 3, 1, 0x1e}},
              Grid->GetClass());
  EXPECT_EQ(Table[0].Outputs[0].Type, GetVmVector2Type()) << "the 2-D world size is a two-float vector";
  // Inputs[0] is the provider pin, so Inputs[1] is the function's first own argument.
  EXPECT_EQ(Table[5].Inputs[1].Type, GetVmFloatType()) << "the cell-to-grid indices are floats";
}

// The shared names appear here too, with other pin counts: the cell counts and S[2] give three
// outputs instead of two, and S[3] takes three inputs. N[0] is again listed twice, at rows 2 and
// 6.
TEST(GridTables, NeighbourTableHoldsThirteenWithTheCellCountsTwice) {
  auto* Grid = MakeGrid<NeighbourGrid3DProvider>();
  DynArray<VmFunctionSignature> Table;
  Grid->GetFunctionSignatures(Table);
  const InternedName* S = GridSharedFunctionNames;
  const InternedName* N = Grid3DFunctionNames;
  const InternedName* G = NeighbourGridFunctionNames;
  ExpectGridTable(Table,
              {{&S[0], 0, 1, 0x1a}, {&N[0], 0, 3, 0x1a}, {&S[1], 2, 1, 0x1a}, {&S[2], 1, 3, 0x1a},
               {&S[3], 3, 1, 0x1a}, {&N[0], 0, 3, 0x1a}, {&N[1], 0, 1, 0x1a}, {&G[0], 0, 1, 0x1e},
               {&G[1], 4, 1, 0x1e}, {&G[2], 1, 1, 0x1e}, {&G[3], 2, 1, 0x3e}, {&G[4], 1, 1, 0x1e},
               {&G[5], 2, 1, 0x3e}},
              Grid->GetClass());
  EXPECT_EQ(Table[0].Outputs[0].Type, GetVmVector3Type());
  DynArray<VmFunctionSignature> Grid2DTable;
  MakeGrid<Grid2DCollectionProvider>()->GetFunctionSignatures(Grid2DTable);
  // Row 11 of this table is compared with row 14 of the 2-D table, each being the function that
  // writes into its grid.
  EXPECT_TRUE(Table[10].Outputs[0].Name == Grid2DTable[13].Outputs[0].Name)
      << "SetNeighbourIndex's result shares SetCellValue's pin name";
}

// ---------------------------------------------------------------------------
// Binding: on the processor only the sizes compute.

VmFunctionBindingRequest GridRequest(const InternedName& Name) {
  // Only the name is filled in, and the other fields keep their defaults.
  VmFunctionBindingRequest Made;
  Made.Name = Name;
  return Made;
}

TEST(GridBinding, WorldSizeIsPerInstanceIn2DAndTheSettingIn3D) {
  auto* Grid2D = MakeGrid<Grid2DCollectionProvider>();
  Grid2DInstanceData Data;
  Data.WorldSize[0] = 40.0f;
  Data.WorldSize[1] = 50.0f;
  Data.CellSize[0] = 4.0f;
  Data.CellSize[1] = 5.0f;
  // Binds one function and runs it over two elements when binding succeeded. An unbound function
  // is not run. The harness is returned along with the flag, so its outputs can be read after the
  // call.
  auto RunBound = [](FunctionProvider* Provider, const InternedName& Name, void* InstanceData, int32_t Outputs) {
    VmBoundFunction Bound;
    Provider->BindExternalFunction(GridRequest(Name), InstanceData, Bound);
    VmCallHarness Harness(2);
    Harness.Handle(0, {InstanceData}).Outputs(Outputs);
    if (Bound.IsBound()) Harness.Run([&](VmContext& Context) { Bound.Execute(Context); });
    return std::make_pair(Bound.IsBound(), Harness);
  };
  auto [WorldBound, World] = RunBound(Grid2D, GridSharedFunctionNames[0], &Data, 2);
  ASSERT_TRUE(WorldBound);
  // Out takes the output first and the element second. Reading element 1 shows that the call fills
  // more than the first element.
  EXPECT_EQ(World.Out(0, 1), 40.0f);
  EXPECT_EQ(World.Out(1, 1), 50.0f);
  auto [CellBound, Cell] = RunBound(Grid2D, Grid2DFunctionNames[1], &Data, 2);
  ASSERT_TRUE(CellBound);
  EXPECT_EQ(Cell.Out(1, 0), 5.0f);

  auto* Grid3D = MakeGrid<NeighbourGrid3DProvider>();
  Grid3D->WorldSize = {7.0f, 8.0f, 9.0f};
  NeighbourGrid3DInstanceData Other;
  // The provider's Z is 9 and the instance's is 100, so the result shows which of the two the
  // function reads.
  Other.WorldSize[2] = 100.0f;
  auto [Bound3D, World3D] = RunBound(Grid3D, GridSharedFunctionNames[0], &Other, 3);
  ASSERT_TRUE(Bound3D);
  EXPECT_EQ(World3D.Out(2, 1), 9.0f) << "the provider's setting, not the instance's copy";

  // GPU-only functions bind to a call that writes nothing.
  for (const InternedName* Name : {&Grid2DCollectionFunctionNames[1], &GridSharedFunctionNames[3]}) {
    auto [Bound, Harness] = RunBound(Grid2D, *Name, &Data, 1);
    ASSERT_TRUE(Bound);
    // The harness puts a sentinel into the outputs before the run. Finding it unchanged shows that
    // the call ran without writing.
    EXPECT_EQ(Harness.OutBits(0, 0), VmCallHarness::DefaultSentinel);
  }
  VmBoundFunction Untouched;
  // Null instance data is enough here: the name is not known to this provider, so the binding
  // stays as it was.
  Grid3D->BindExternalFunction(GridRequest(Grid2DFunctionNames[0]), nullptr, Untouched);
  EXPECT_FALSE(Untouched.IsBound()) << "a 2-D-only name is not the 3-D grid's";
}

// ---------------------------------------------------------------------------
// Texts.

std::string GridFunctionText(const FunctionProvider& Provider, const InternedName& Name, bool* Written = nullptr) {
  // Writes one function's text for a provider with the symbol G7. The symbol goes into the
  // parameter names, while Fn_G7 is the name the function itself gets. Written, when given,
  // receives the provider's answer.
  ProviderParameterInfo Info;
  Info.Symbol = String(u"G7");
  GeneratedFunction Function;
  Function.DefinitionName = Name;
  Function.InstanceName = String(u"Fn_G7");
  String Out;
  const bool Result = Provider.WriteFunctionText(Info, Function, 0, Out);
  if (Written) *Written = Result;
  return GridNarrow(Out);
}

// Builds the expected parameter name with MakeProviderParameterName, so the searches below keep
// working if the way base and symbol are joined changes.
std::string GridComposed(const String& Base) {
  String Out;
  return GridNarrow(MakeProviderParameterName(Out, Base, String(u"G7")));
}

TEST(GridTexts, EachFunctionReceivesOnlyItsParameters) {
  auto* Grid = MakeGrid<Grid2DCollectionProvider>();
  const std::string Cells = GridComposed(Grid2DParameterNames[int32_t(Grid2DParameter::NumCells)]);
  const std::string Sampler = GridComposed(Grid2DParameterNames[int32_t(Grid2DParameter::GridSampler)]);
  const std::string Texture = GridComposed(Grid2DParameterNames[int32_t(Grid2DParameter::GridTexture)]);
  // Index 2 is the sampling function, 0 the cell read and 1 the cell write. The searches check
  // both sides: names a text needs are present, and names it has no use for are absent.
  const std::string Sample = GridFunctionText(*Grid, Grid2DCollectionFunctionNames[2]);
  EXPECT_NE(Sample.find("Fn_G7"), std::string::npos);
  EXPECT_NE(Sample.find(Sampler), std::string::npos);
  EXPECT_EQ(Sample.find(Cells), std::string::npos) << "the sampling text does not receive the cell counts";
  const std::string Get = GridFunctionText(*Grid, Grid2DCollectionFunctionNames[0]);
  EXPECT_NE(Get.find(Cells), std::string::npos);
  EXPECT_NE(Get.find(Texture), std::string::npos);
  EXPECT_EQ(Get.find(Sampler), std::string::npos) << "the cell read does not receive the sampler";
  const std::string Set = GridFunctionText(*Grid, Grid2DCollectionFunctionNames[1]);
  // The write goes through the writable half of the output texture, whose name is the composed
  // name with RW in front.
  EXPECT_NE(Set.find("RW" + GridComposed(Grid2DParameterNames[int32_t(Grid2DParameter::OutputGridTexture)])),
            std::string::npos);

  // Every template's placeholders are filled.
  auto* Neighbour = MakeGrid<NeighbourGrid3DProvider>();
  for (const FunctionProvider* Provider : {static_cast<const FunctionProvider*>(Grid), static_cast<const FunctionProvider*>(Neighbour)}) {
    DynArray<VmFunctionSignature> Table;
    Provider->GetFunctionSignatures(Table);
    // Walks the provider's own table, so a function added to it later is checked here without
    // further work.
    for (const VmFunctionSignature& Signature : Table) {
      bool Written = false;
      const std::string Text = GridFunctionText(*Provider, Signature.Name, &Written);
      EXPECT_TRUE(Written);
      // A function body has braces of its own, so a lone brace proves nothing. The search is for
      // pieces of placeholder names instead, such as the ending Name} or the opening {Grid.
      EXPECT_EQ(Text.find("Name}"), std::string::npos) << Text;
      EXPECT_EQ(Text.find("{Grid"), std::string::npos) << Text;
      EXPECT_EQ(Text.find("{Output"), std::string::npos) << Text;
      EXPECT_EQ(Text.find("{Neighbour"), std::string::npos) << Text;
      EXPECT_EQ(Text.find("{NumTiles}"), std::string::npos) << Text;
    }
  }
  // Starts as true, so the false read below has to come from the provider.
  bool Written = true;
  EXPECT_TRUE(GridFunctionText(*Neighbour, Grid2DCollectionFunctionNames[0], &Written).empty());
  EXPECT_FALSE(Written) << "an unknown name writes nothing";

  ProviderParameterInfo Info;
  Info.Symbol = String(u"G7");
  String Common;
  Neighbour->WriteParameterDeclarations(Info, Common);
  const std::string Declarations = GridNarrow(Common);
  // The declarations contain no braces of their own, so here one brace is enough to show an
  // unfilled placeholder.
  EXPECT_EQ(Declarations.find('{'), std::string::npos) << Declarations;
  EXPECT_NE(Declarations.find(GridComposed(Grid2DParameterNames[int32_t(Grid2DParameter::WorldSize)])),
            std::string::npos)
      << "the 3-D world size shares the 2-D base name";
}

TEST(GridTexts, KeysKeepTheirLengths) {
  // The length counts characters up to the terminator, so a character dropped from a key or added
  // to it fails here.
  EXPECT_EQ(std::char_traits<char16_t>::length(GridFunctionSymbolKey), 12u);
  EXPECT_EQ(std::char_traits<char16_t>::length(Grid2DNumCellsKey), 12u);
  EXPECT_EQ(std::char_traits<char16_t>::length(Grid2DCellSizeKey), 12u);
  EXPECT_EQ(std::char_traits<char16_t>::length(GridWorldSizeKey), 17u);
  EXPECT_EQ(std::char_traits<char16_t>::length(Grid3DNumCellsKey), 13u);
  EXPECT_EQ(std::char_traits<char16_t>::length(Grid3DCellSizeKey), 13u);
}

TEST(GridParameterBinding, BindsByComposedNamesWithTheWritableViews) {
  const String Symbol(u"S");
  // Joins base and symbol first and then puts the prefix in front of the result, so a writable
  // view is looked up as RW followed by the composed name.
  auto Name = [&](const String& Base, const char16_t* Prefix = u"") {
    String Composed;
    MakeProviderParameterName(Composed, Base, Symbol);
    String Out(Prefix);
    Out.Append(Composed);
    return Out;
  };
  ShaderParameterMap Map;
  // CellSize is left out of the map on purpose, to see what a parameter missing from the program
  // looks like after binding.
  const String* G = Grid2DParameterNames;
  Map.AddValue(Name(G[0]).GetText(), 0, 0, 8);
  Map.AddValue(Name(G[1]).GetText(), 0, 8, 8);
  Map.AddValue(Name(G[3]).GetText(), 0, 24, 8);
  Map.AddResource(Name(G[4]).GetText(), 2, 1);
  Map.AddResource(Name(G[5], u"RW").GetText(), 5, 1);
  // The braces zero the structure, so a parameter that is not found reads as 0 bytes or 0
  // resources.
  Grid2DCollectionGpuParameters Grid{};
  BindGrid2DCollectionGpuParameters(Grid, Symbol, Map);
  EXPECT_EQ(Grid.NumTiles.BaseIndex, 8);
  EXPECT_EQ(Grid.CellSize.NumBytes, 0) << "not in the program";
  EXPECT_EQ(Grid.WorldSize.BaseIndex, 24);
  EXPECT_EQ(Grid.GridTexture.BaseIndex, 2);
  EXPECT_EQ(Grid.OutputGridTexture.Write.BaseIndex, 5);
  // An output has a read half and a write half that are looked up separately. Only the RW name is
  // in the map, so the read half stays empty.
  EXPECT_EQ(Grid.OutputGridTexture.Read.NumResources, 0);

  const String* N = NeighbourGridParameterNames;
  ShaderParameterMap Neighbour;
  // The 3-D grid takes its world size under the 2-D grid's base name, with 12 bytes for three
  // floats instead of 8 for two.
  Neighbour.AddValue(Name(G[3]).GetText(), 0, 32, 12);
  Neighbour.AddResource(Name(N[int32_t(NeighbourGridParameter::OutputNeighbourIndices)], u"RW").GetText(), 3, 1);
  // The opposite of the indices above: this name has no RW prefix, so it fills the read half and
  // leaves the write half at 0.
  Neighbour.AddResource(Name(N[int32_t(NeighbourGridParameter::OutputNeighbourCounts)]).GetText(), 4, 1);
  NeighbourGrid3DGpuParameters Grid3{};
  BindNeighbourGrid3DGpuParameters(Grid3, Symbol, Neighbour);
  EXPECT_EQ(Grid3.WorldSize.BaseIndex, 32);
  EXPECT_EQ(Grid3.OutputNeighbourIndices.Write.BaseIndex, 3);
  EXPECT_EQ(Grid3.OutputNeighbourCounts.Read.BaseIndex, 4);
  EXPECT_EQ(Grid3.OutputNeighbourCounts.Write.NumResources, 0);
}

// ---------------------------------------------------------------------------
// Set-up.

struct Grid2DCase {
  const char* Label;
  // MaxAxis counts only when FromMaxAxis is set. The counts below are then the starting values
  // that the set-up replaces.
  int32_t CellsX, CellsY, Attributes, MaxAxis;
  bool FromMaxAxis;
  float WorldX, WorldY;
  int32_t ExpectCellsX, ExpectCellsY, ExpectTilesX, ExpectTilesY;
  float ExpectWorldX, ExpectWorldY;
};

// Attributes are laid out as tiles in one texture, at most 16384 cells wide. With 5000 cells
// across, 16384 / 5000 gives 3 tiles in a row, so 7 attributes need 3 rows. A grid of 20000 cells
// is cut to 16384, which leaves room for one tile in a row and puts 4 attributes in 4 rows.
TEST(GridSetUp, TwoDimensionalTilesAndMaxAxisCases) {
  InitializeGpuDevice();
  // In the max-axis cases the longer side sets the cell size. A world of 100 by 35 with 10 cells
  // has cells of 10; 35 / 10 leaves a rest, so a fourth row is added and the height grows to 40.
  // With zero cells asked for, one cell of 100 spans X, and Y ends at 2 rows and a height of 200.
  const Grid2DCase Cases[] = {
      {"three cells, one attribute", 3, 3, 1, 3, false, 100, 100, 3, 3, 1, 1, 100, 100},
      {"tiles wrap into rows", 5000, 2, 7, 3, false, 10, 10, 5000, 2, 3, 3, 10, 10},
      {"wider than a texture row: clamped", 20000, 2, 4, 3, false, 10, 10, 16384, 2, 1, 4, 10, 10},
      {"counts below 1 are 1", 0, -4, 0, 3, false, 10, 10, 1, 1, 1, 1, 10, 10},
      {"max axis, exact", 3, 3, 1, 10, true, 100, 30, 10, 3, 1, 1, 100, 30},
      {"max axis, an extra row", 3, 3, 1, 10, true, 100, 35, 10, 4, 1, 1, 100, 40},
      {"max axis, an extra column", 3, 3, 1, 10, true, 35, 100, 4, 10, 1, 1, 40, 100},
      {"max axis of zero cells: one", 3, 3, 1, 0, true, 100, 30, 1, 2, 1, 1, 100, 200},
      {"empty world keeps the counts", 6, 2, 1, 10, true, 0, 0, 6, 2, 1, 1, 0, 0},
  };
  for (const Grid2DCase& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    // A new provider for each case, because the set-up can overwrite the provider's cell counts.
    auto* Grid = MakeGrid<Grid2DCollectionProvider>();
    Grid->NumCellsX = Case.CellsX;
    Grid->NumCellsY = Case.CellsY;
    Grid->NumAttributes = Case.Attributes;
    Grid->NumCellsMaxAxis = Case.MaxAxis;
    Grid->SetGridFromMaxAxis = Case.FromMaxAxis;
    Grid->WorldSize = {Case.WorldX, Case.WorldY};
    EffectInstance Instance;
    // The key under which both the provider's map and the proxy's records file this instance.
    Instance.UniqueId = 41;
    Grid2DInstanceData Data;
    ASSERT_TRUE(Grid->InitPerInstanceData(&Data, &Instance));
    EXPECT_EQ(Data.NumCellsX, Case.ExpectCellsX);
    EXPECT_EQ(Data.NumCellsY, Case.ExpectCellsY);
    EXPECT_EQ(Data.TilesX, Case.ExpectTilesX);
    EXPECT_EQ(Data.TilesY, Case.ExpectTilesY);
    EXPECT_FLOAT_EQ(Data.WorldSize[0], Case.ExpectWorldX);
    EXPECT_FLOAT_EQ(Data.WorldSize[1], Case.ExpectWorldY);
    // Guards the case of an empty world, where a size of 0 must not turn into an infinite or
    // undefined cell size.
    EXPECT_TRUE(std::isfinite(Data.CellSize[0]) && std::isfinite(Data.CellSize[1]));
    // Looks at the cases where the counts were worked out from the max axis. The neighbour grid
    // below behaves differently and leaves its provider as it was.
    if (Case.FromMaxAxis && Case.WorldX > 0) {
      EXPECT_EQ(Grid->NumCellsX, Data.NumCellsX) << "the provider's counts are overwritten";
    }
    ASSERT_NE(Grid->InstanceDataMap.Find(41), nullptr);
    const auto* Proxy = static_cast<Grid2DCollectionProxy*>(Grid->GetRenderProxy());
    const Grid2DInstanceRecord* Record = Proxy->Records.Find(41);
    ASSERT_NE(Record, nullptr);
    EXPECT_EQ(Record->Data.TilesY, Data.TilesY);
    // Removes the instance from both places. The proxy's record is gone at once, with no further
    // call needed.
    Grid->DestroyPerInstanceData(&Data, &Instance);
    EXPECT_EQ(Grid->InstanceDataMap.Find(41), nullptr);
    EXPECT_EQ(Proxy->Records.Find(41), nullptr);
  }
}

struct Grid3DCase {
  const char* Label;
  int32_t Cells[3];
  // The edge length of a cell in the max-free mode of this grid; the expected numbers use it when
  // FromCellSize is set.
  float CellSize;
  bool FromCellSize;
  float World[3];
  int32_t Expect[3];
  float ExpectWorld[3];
};

// The X axis alone decides whether the grid grows. For X = 100 and cells of 10 the division is
// exact, so 35 / 10 is cut to 3 and the world stays as given. For X = 105 one cell is added on all
// three axes: 10, 3 and 2 become 11, 4 and 3, and the world becomes 110 by 40 by 30, even though Y
// and Z divided evenly.
TEST(GridSetUp, NeighbourGridCellSizeCasesAndOversizedBuffers) {
  InitializeGpuDevice();
  const Grid3DCase Cases[] = {
      {"x divides exactly", {3, 3, 3}, 10, true, {100, 35, 20}, {10, 3, 2}, {100, 35, 20}},
      {"x off: every axis one more", {3, 3, 3}, 10, true, {105, 30, 20}, {11, 4, 3}, {110, 40, 30}},
      {"cell size at the tolerance keeps the counts", {4, 5, 6}, 0, true, {10, 10, 10}, {4, 5, 6}, {10, 10, 10}},
      {"counts below 1 are 1", {0, -1, 2}, 1, false, {1, 1, 1}, {1, 1, 2}, {1, 1, 1}},
  };
  for (const Grid3DCase& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    auto* Grid = MakeGrid<NeighbourGrid3DProvider>();
    Grid->NumCellsX = Case.Cells[0];
    Grid->NumCellsY = Case.Cells[1];
    Grid->NumCellsZ = Case.Cells[2];
    Grid->CellSize = Case.CellSize;
    Grid->SetGridFromCellSize = Case.FromCellSize;
    Grid->WorldSize = {Case.World[0], Case.World[1], Case.World[2]};
    EffectInstance Instance;
    Instance.UniqueId = 9;
    // Plain bytes stand in for the instance memory that a caller would provide. They need the
    // type's alignment, because they are read as that type right after the set-up.
    alignas(NeighbourGrid3DInstanceData) unsigned char Memory[sizeof(NeighbourGrid3DInstanceData)];
    ASSERT_TRUE(Grid->InitPerInstanceData(Memory, &Instance));
    const auto& Data = *reinterpret_cast<NeighbourGrid3DInstanceData*>(Memory);
    EXPECT_EQ(Data.NumCellsX, Case.Expect[0]);
    EXPECT_EQ(Data.NumCellsY, Case.Expect[1]);
    EXPECT_EQ(Data.NumCellsZ, Case.Expect[2]);
    for (int32_t k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(Data.WorldSize[k], Case.ExpectWorld[k]);
    EXPECT_EQ(Grid->NumCellsX, Case.Cells[0]) << "the provider is not changed";
    const auto* Proxy = static_cast<NeighbourGrid3DProxy*>(Grid->GetRenderProxy());
    // The record has the same type as the instance data and also holds the two GPU buffers.
    const NeighbourGrid3DInstanceData* Record = Proxy->Records.Find(9);
    ASSERT_NE(Record, nullptr);
    EXPECT_TRUE(Record->NeighbourIndices.Buffer && Record->NeighbourCounts.Buffer);
    Grid->DestroyPerInstanceData(Memory, &Instance);
    EXPECT_EQ(Proxy->Records.Find(9), nullptr);
  }

  // 8 neighbours x 1024^3 cells x 4 bytes wraps 32 bits: no buffer at all.
  auto* Huge = MakeGrid<NeighbourGrid3DProvider>();
  // 1024 cubed is 2^30, and 8 x 4 adds 2^5, which makes 2^35. The low 32 bits of that are zero.
  // The set-up still succeeds and stores a record, so users of the record must expect missing
  // buffers.
  Huge->NumCellsX = Huge->NumCellsY = Huge->NumCellsZ = 1024;
  EffectInstance Instance;
  Instance.UniqueId = 10;
  alignas(NeighbourGrid3DInstanceData) unsigned char Memory[sizeof(NeighbourGrid3DInstanceData)];
  ASSERT_TRUE(Huge->InitPerInstanceData(Memory, &Instance));
  const auto* Proxy = static_cast<NeighbourGrid3DProxy*>(Huge->GetRenderProxy());
  const NeighbourGrid3DInstanceData* Record = Proxy->Records.Find(10);
  ASSERT_NE(Record, nullptr);
  EXPECT_FALSE(Record->NeighbourIndices.Buffer);
  EXPECT_FALSE(Record->NeighbourCounts.Buffer) << "both buffers or neither";
  Huge->DestroyPerInstanceData(Memory, &Instance);
}

TEST(GridSetUp, RenderTargetCopiesAreRefusedOnSizeOrFormat) {
  InitializeGpuDevice();
  auto* Grid = MakeGrid<Grid2DCollectionProvider>();
  // Three attributes of 4 by 2 cells fit side by side in one row, so the grid's texture is 12 by
  // 2.
  Grid->NumCellsX = 4;
  Grid->NumCellsY = 2;
  Grid->NumAttributes = 3;
  auto* Component = ConstructObject<EffectComponent>(GetDefaultObjectOwner());
  ASSERT_NE(Component, nullptr);
  auto* Target = MakeGrid<RenderTargetTexture>();
  // Both start at 0, so the -1 read below was written by the refused call.
  int32_t TilesX = 0, TilesY = 0;
  EXPECT_FALSE(Grid->CopyToRenderTarget(Component, Target, TilesX, TilesY));
  EXPECT_EQ(TilesX, -1) << "no instance: both outputs -1";
  EXPECT_EQ(TilesY, -1);

  EffectInstance Instance(Component);
  Instance.UniqueId = 3;
  // The component is what leads the copy functions to the instance. The instance lives on this
  // test's stack, so the pointer is cleared again at the end.
  Component->Instance = &Instance;
  Grid2DInstanceData Data;
  ASSERT_TRUE(Grid->InitPerInstanceData(&Data, &Instance));
  // A full copy needs the size of the whole tiled texture: 4 cells x 3 tiles across and 2 rows
  // down.
  Target->SizeX = 12;
  Target->SizeY = 2;
  Target->FormatSetting = 7;  // maps to the grid's pixel format
  EXPECT_TRUE(Grid->CopyToRenderTarget(Component, Target, TilesX, TilesY));
  EXPECT_EQ(TilesX, 3);
  EXPECT_EQ(TilesY, 1);
  int32_t SizeX = 0, SizeY = 0;
  Grid->GetTextureSize(&Instance, SizeX, SizeY);
  EXPECT_EQ(SizeX, 12);
  EXPECT_EQ(SizeY, 2);

  Target->FormatSetting = 0;
  EXPECT_FALSE(Grid->CopyToRenderTarget(Component, Target, TilesX, TilesY)) << "format 3 is refused";
  // FormatSetting is still 0 and was refused a moment ago, so this success comes from the explicit
  // format.
  Target->ExplicitFormat = GridPixelFormat;
  EXPECT_TRUE(Grid->CopyToRenderTarget(Component, Target, TilesX, TilesY)) << "the explicit format wins";
  Target->SizeX = 11;
  EXPECT_FALSE(Grid->CopyToRenderTarget(Component, Target, TilesX, TilesY));
  // A wrong size leaves the outputs as they were, unlike a missing instance, which sets them to
  // -1.
  EXPECT_EQ(TilesX, 3) << "outputs kept on a refused size";

  // Copying one attribute needs a target the size of a single tile, 4 by 2. With three attributes,
  // index 2 is the last one accepted; 3 and -1 are refused, and so is a null target.
  Target->SizeX = 4;
  EXPECT_TRUE(Grid->CopyAttributeToRenderTarget(Component, Target, 2));
  EXPECT_FALSE(Grid->CopyAttributeToRenderTarget(Component, Target, 3));
  EXPECT_FALSE(Grid->CopyAttributeToRenderTarget(Component, Target, -1));
  EXPECT_FALSE(Grid->CopyAttributeToRenderTarget(Component, nullptr, 0));

  // The position is the format setting and the value is the pixel format it maps to: setting 7
  // gives 13, setting 0 gives 3. The last setting and a negative one both give 0.
  const uint8_t Formats[] = {3, 40, 2, 2, 21, 15, 10, 13, 17, 1, 18, 0};
  for (int32_t k = 0; k < 12; ++k) EXPECT_EQ(GridTextureFormat(k), Formats[k]) << k;
  EXPECT_EQ(GridTextureFormat(-1), 0);
  Grid->DestroyPerInstanceData(&Data, &Instance);
  // Once the instance data is gone, the size query reports -1 and no longer the old size.
  Grid->GetTextureSize(&Instance, SizeX, SizeY);
  EXPECT_EQ(SizeX, -1);
  // The component outlives this function while the instance does not, so the pointer must not be
  // left behind.
  Component->Instance = nullptr;
}

// ---------------------------------------------------------------------------
// Dispatch entries.

template <typename T>
std::vector<const T*> GridCommandsOf(const GpuCommandList& Commands) {
  // Keeps the order in which commands were recorded. The pointers lead into the command list
  // itself, so they hold only while that list exists and takes no more commands.
  std::vector<const T*> Out;
  for (const GpuCommand& Command : Commands.GetCommands())
    if (const auto* Typed = std::get_if<T>(&Command)) Out.push_back(Typed);
  return Out;
}

std::vector<float> GridFloatsAt(const GpuCommandList& Commands, const GpuSetParameterValueCommand& Set) {
  // Values are 4 bytes wide, so 8 bytes give two floats. The command stores just an offset, and
  // the bytes lie in the list's own value storage.
  std::vector<float> Out(size_t(Set.ByteCount / 4));
  std::memcpy(Out.data(), Commands.GetValueBytes(Set.ValueOffset), Out.size() * 4);
  return Out;
}

std::vector<int32_t> GridIntsAt(const GpuCommandList& Commands, const GpuSetParameterValueCommand& Set) {
  // The same reading as for floats, with the bits taken as integers. The caller has to know which
  // kind a parameter holds.
  std::vector<int32_t> Out(size_t(Set.ByteCount / 4));
  std::memcpy(Out.data(), Commands.GetValueBytes(Set.ValueOffset), Out.size() * 4);
  return Out;
}

// Holds hand-made bindings for both grids, so the dispatch functions can be tested without a
// compiled program or a name lookup.
class GridDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeGpuDevice();
    // Read as buffer, offset and byte count. Byte counts above zero mark a parameter as present,
    // so the set functions are expected to write it.
    Grid.NumCells = {0, 0, 8};
    Grid.NumTiles = {0, 8, 8};
    Grid.CellSize = {0, 16, 8};
    Grid.WorldSize = {0, 24, 8};
    // Slot and count. The tests rely on these slots: reads of the 2-D grid go to slot 1 and its
    // writes to slot 2.
    Grid.GridTexture = {1, 1};
    Grid.OutputGridTexture.Write = {2, 1};
    Neighbour.NumCells = {0, 0, 12};
    Neighbour.CellSize = {0, 16, 12};
    Neighbour.MaxNeighboursPerCell = {0, 28, 4};
    Neighbour.WorldSize = {0, 32, 12};
    Neighbour.NeighbourIndicesView = {1, 1};
    Neighbour.NeighbourCountsView = {2, 1};
    Neighbour.OutputNeighbourIndices.Write = {3, 1};
    Neighbour.OutputNeighbourCounts.Write = {4, 1};
    // The dispatcher provides the scratch resources that are bound when there is nothing real to
    // write to.
    Context.Dispatcher = &Dispatcher;
    // Records made under the id 5 are found through this context, and other ids are not unless a
    // test changes it.
    Context.InstanceId = 5;
  }
  // A grid of X by Y cells in TilesX by TilesY tiles.
  static Grid2DInstanceData GridOf(int32_t X, int32_t Y, int32_t TilesX, int32_t TilesY) {
    // Cell and world sizes keep their defaults; a test that needs them sets them afterwards.
    Grid2DInstanceData Data;
    Data.NumCellsX = X;
    Data.NumCellsY = Y;
    Data.TilesX = TilesX;
    Data.TilesY = TilesY;
    return Data;
  }
  Grid2DCollectionGpuParameters Grid{};
  NeighbourGrid3DGpuParameters Neighbour{};
  GpuSimulationDispatcher Dispatcher;
  ProviderDispatchContext Context;
};

TEST_F(GridDispatchTest, TwoDimensionalGridWithoutARecordBindsZerosAndFallbacks) {
  Grid2DCollectionProxy Proxy;
  Context.Proxy = &Proxy;
  Context.IsOutputStage = 1;
  GpuCommandList Commands;
  SetGrid2DCollectionGpuParameters(Grid, Commands, Context);
  const auto Values = GridCommandsOf<GpuSetParameterValueCommand>(Commands);
  // In order: cell counts, tiles, cell size and world size. All four are written even without a
  // record, so no value from an earlier dispatch stays in place.
  ASSERT_EQ(Values.size(), 4u);
  EXPECT_EQ(GridIntsAt(Commands, *Values[0]), (std::vector<int32_t>{0, 0})) << "zero counts";
  EXPECT_EQ(GridIntsAt(Commands, *Values[1]), (std::vector<int32_t>{0, 0})) << "zero tiles";
  EXPECT_EQ(GridFloatsAt(Commands, *Values[2]), (std::vector<float>{0.0f, 0.0f})) << "zero sizes";
  const auto Textures = GridCommandsOf<GpuSetTextureCommand>(Commands);
  ASSERT_EQ(Textures.size(), 1u);
  EXPECT_EQ(Textures[0]->Texture, GetGpuResource<GpuTexture>(GetFallbackGpuTexture()));
  const auto Writable = GridCommandsOf<GpuSetWritableViewCommand>(Commands);
  ASSERT_EQ(Writable.size(), 1u);
  EXPECT_EQ(Writable[0]->ViewIndex, 2);
  // The stage is marked as writing the grid, but there is no texture to write. A scratch view
  // fills the slot, so the program's writes have somewhere to go.
  EXPECT_NE(Writable[0]->View, nullptr) << "the dispatcher's scratch texture";
  EXPECT_TRUE(GridCommandsOf<GpuTransitionViewsCommand>(Commands).empty() ||
              GridCommandsOf<GpuTransitionViewsCommand>(Commands).size() == 1u)
      << "at most the new scratch view's own transition";
}

TEST_F(GridDispatchTest, TwoDimensionalGridWithARecordReadsAndWritesItsTextures) {
  Grid2DCollectionProxy Proxy;
  Context.Proxy = &Proxy;
  Grid2DInstanceData Data = GridOf(4, 2, 3, 1);
  Data.CellSize[0] = 2.5f;
  Proxy.InitRecord(5, Data, StageSet(), StageSet());
  GpuCommandList Prepare;
  // The first call makes a texture to write, the swap turns it into the one that is read, and the
  // second call makes another to write. Without the swap in between there would be no texture to
  // read.
  Proxy.PrepareInstance(Prepare, 5);
  Proxy.SwapTextures(5);
  Proxy.PrepareInstance(Prepare, 5);
  const Grid2DInstanceRecord* Record = Proxy.Records.Find(5);
  ASSERT_NE(Record, nullptr);
  ASSERT_EQ(Record->TextureRecords.GetCount(), 2);
  ASSERT_NE(Record->GridTexture, nullptr);
  // 4 cells x 3 tiles is 12 across, times 2 rows and 4 bytes for a value: 96 bytes.
  EXPECT_EQ(Record->GridTexture->ByteSize, 12u * 2u * 4u);

  Context.IsOutputStage = 1;
  GpuCommandList Commands;
  SetGrid2DCollectionGpuParameters(Grid, Commands, Context);
  const auto Values = GridCommandsOf<GpuSetParameterValueCommand>(Commands);
  ASSERT_EQ(Values.size(), 4u);
  EXPECT_EQ(GridIntsAt(Commands, *Values[0]), (std::vector<int32_t>{4, 2}));
  EXPECT_EQ(GridIntsAt(Commands, *Values[1]), (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(GridFloatsAt(Commands, *Values[2])[0], 2.5f);
  EXPECT_EQ(BoundResourceViews(Commands, 2)[1], GetGpuResource<GpuShaderView>(Record->GridTexture->ShaderView));
  const auto Writable = GridCommandsOf<GpuSetWritableViewCommand>(Commands);
  ASSERT_EQ(Writable.size(), 1u);
  // Reading and writing must not meet in one texture during a stage, so the written view has to
  // belong to the second one.
  EXPECT_NE(Writable[0]->View, GetGpuResource<GpuWritableView>(Record->GridTexture->WritableView))
      << "the stage writes the other texture";
  const auto Transitions = GridCommandsOf<GpuTransitionViewsCommand>(Commands);
  ASSERT_EQ(Transitions.size(), 2u);
  // Access 0 makes a view readable and 1 makes it writable, so the read texture is moved first and
  // the written one second.
  EXPECT_EQ(Transitions[0]->Access, 0);
  EXPECT_EQ(Transitions[1]->Access, 1);

  GpuCommandList Clear;
  Proxy.ClearTextures(Clear, 5);
  // Both textures are cleared, with two transitions for each of them.
  EXPECT_EQ(GridCommandsOf<GpuClearWritableViewCommand>(Clear).size(), 2u);
  EXPECT_EQ(GridCommandsOf<GpuTransitionViewsCommand>(Clear).size(), 4u);
  GpuCommandList Unset;
  UnbindGrid2DCollectionOutputs(Grid, Unset, Context);
  EXPECT_EQ(GridCommandsOf<GpuSetWritableViewCommand>(Unset).size(), 1u);
}

// The GPU simulation reaches the grid's textures only through the proxy's
// hooks: a stage that writes the grid gets a texture to write before it
// runs and reads it from the next stage on, the two textures taking turns;
// a stage that does not write the grid makes none; a reset tick clears them.
TEST_F(GridDispatchTest, TheSimulationsHooksMakeSwapAndClearTheGridTextures) {
  Grid2DCollectionProxy Proxy;
  // Called through the base class, which is how code that knows nothing about grids reaches the
  // proxy.
  ProviderRenderProxy& Hooks = Proxy;
  Context.Proxy = &Proxy;
  Proxy.InitRecord(5, GridOf(4, 2, 1, 1), StageSet(), StageSet());
  const Grid2DInstanceRecord* Record = Proxy.Records.Find(5);
  ASSERT_NE(Record, nullptr);

  GpuCommandList Commands;
  // A stage that does not write the grid passes through both hooks and must leave the record
  // without textures.
  Context.IsOutputStage = 0;
  Hooks.BeforeStage(Commands, Context);
  Hooks.AfterStage(Commands, Context);
  EXPECT_TRUE(Record->TextureRecords.IsEmpty()) << "a stage that does not write the grid";

  Context.IsOutputStage = 1;
  std::vector<const GpuTextureRecord*> Read;
  for (int32_t Stage = 0; Stage < 3; ++Stage) {
    Hooks.BeforeStage(Commands, Context);
    // A new list for each stage, so that the count of one writable view belongs to this stage
    // alone.
    GpuCommandList Set;
    SetGrid2DCollectionGpuParameters(Grid, Set, Context);
    const auto Writable = GridCommandsOf<GpuSetWritableViewCommand>(Set);
    ASSERT_EQ(Writable.size(), 1u) << "stage " << Stage;
    Hooks.AfterStage(Commands, Context);
    ASSERT_NE(Record->GridTexture, nullptr) << "stage " << Stage;
    // The view was captured before AfterStage swapped the textures. Afterwards the same texture
    // must be the one that is read.
    EXPECT_EQ(Writable[0]->View, GetGpuResource<GpuWritableView>(Record->GridTexture->WritableView))
        << "stage " << Stage << " wrote the texture read from then on";
    Read.push_back(Record->GridTexture);
  }
  EXPECT_EQ(Record->TextureRecords.GetCount(), 2);
  EXPECT_NE(Read[0], Read[1]);
  // Stage 0 writes the first texture, stage 1 the second and stage 2 the first again, so two
  // textures are enough for any number of stages.
  EXPECT_EQ(Read[0], Read[2]) << "the two textures take turns";

  GpuCommandList Reset;
  Hooks.PrepareDispatch(Reset, Context);
  EXPECT_EQ(GridCommandsOf<GpuClearWritableViewCommand>(Reset).size(), 2u);
}

TEST_F(GridDispatchTest, TwoDimensionalTexturesPastTheDeviceSizeStayUnmadeAndBindTheFallback) {
  Grid2DCollectionProxy Proxy;
  Context.Proxy = &Proxy;
  struct Case {
    int32_t CellsX, CellsY, TilesX, TilesY;
    bool Made;
  };
  // The size that counts is cells times tiles. A width exactly at the limit is made, and a height
  // one past it is not. 8192 rows in 3 tiles make 24576, and half the limit in 3 tiles makes one
  // and a half times the limit, so both are refused although a single tile would fit.
  const Case Cases[] = {{GridMaxTextureWidth, 1, 1, 1, true},
                        {1, GridMaxTextureWidth + 1, 1, 1, false},
                        {4, 8192, 1, 3, false},
                        {GridMaxTextureWidth / 2, 2, 3, 1, false}};
  uint64_t Id = 40;
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.CellsX << "x" << C.CellsY << " cells, " << C.TilesX << "x" << C.TilesY);
    // A new id for each case, so a texture made by an earlier case cannot be found by a later one.
    Proxy.InitRecord(++Id, GridOf(C.CellsX, C.CellsY, C.TilesX, C.TilesY), StageSet(), StageSet());
    GpuCommandList Prepare;
    Proxy.PrepareInstance(Prepare, Id);
    Proxy.SwapTextures(Id);
    const Grid2DInstanceRecord* Record = Proxy.Records.Find(Id);
    ASSERT_NE(Record, nullptr);
    EXPECT_EQ(Record->GridTexture != nullptr, C.Made);
    // The fallback is bound only when no texture was made, so the first case ends here.
    if (C.Made) continue;
    Context.InstanceId = Id;
    GpuCommandList Commands;
    SetGrid2DCollectionGpuParameters(Grid, Commands, Context);
    const auto Textures = GridCommandsOf<GpuSetTextureCommand>(Commands);
    ASSERT_EQ(Textures.size(), 1u);
    EXPECT_EQ(Textures[0]->Texture, GetGpuResource<GpuTexture>(GetFallbackGpuTexture()));
  }
}

TEST_F(GridDispatchTest, NeighbourGridWithoutARecordAndWithZeroCounts) {
  NeighbourGrid3DProxy Proxy;
  Context.Proxy = &Proxy;
  GpuCommandList Commands;
  SetNeighbourGrid3DGpuParameters(Neighbour, Commands, Context);
  auto Values = GridCommandsOf<GpuSetParameterValueCommand>(Commands);
  ASSERT_EQ(Values.size(), 4u);
  // The binding has room for 12 bytes, but without a record one 4-byte count is written.
  EXPECT_EQ(Values[0]->ByteCount, 4) << "only the first count is written";
  // The cell size falls back to 1 and not to 0, unlike in the 2-D grid.
  EXPECT_EQ(GridFloatsAt(Commands, *Values[1]), (std::vector<float>{1.0f, 1.0f, 1.0f}));
  const GpuShaderView* Fallback = GetGpuResource<GpuShaderView>(GetFallbackGpuBufferFormat29());
  const auto Views = BoundResourceViews(Commands, 3);
  EXPECT_EQ(Views[1], Fallback);
  EXPECT_EQ(Views[2], Fallback);
  EXPECT_EQ(GridCommandsOf<GpuSetWritableViewCommand>(Commands).size(), 2u) << "scratch for both outputs";

  // A record holding a zero count (made without the set-up's clamp) still
  // divides by at least 1.
  NeighbourGrid3DInstanceData Settings;
  // With a world of 8 on each axis, X is divided by 1 instead of 0 and gives 8, while 8 / 2 gives
  // 4 for Y and Z. The count itself is still passed on as 0.
  Settings.NumCellsX = 0;
  Settings.NumCellsY = 2;
  Settings.NumCellsZ = 2;
  Settings.MaxNeighboursPerCell = 1;
  Settings.WorldSize[0] = Settings.WorldSize[1] = Settings.WorldSize[2] = 8.0f;
  Proxy.InitRecord(5, Settings, StageSet(), StageSet());
  GpuCommandList WithRecord;
  SetNeighbourGrid3DGpuParameters(Neighbour, WithRecord, Context);
  // The pointers now lead into the second list, and those from the first are no longer used.
  Values = GridCommandsOf<GpuSetParameterValueCommand>(WithRecord);
  ASSERT_EQ(Values.size(), 4u);
  EXPECT_EQ(GridIntsAt(WithRecord, *Values[0]), (std::vector<int32_t>{0, 2, 2}));
  EXPECT_EQ(GridFloatsAt(WithRecord, *Values[1]), (std::vector<float>{8.0f, 4.0f, 4.0f}));
}

TEST_F(GridDispatchTest, NeighbourGridOnAnOutputStageBindsItsBuffersForWriting) {
  NeighbourGrid3DProxy Proxy;
  Context.Proxy = &Proxy;
  NeighbourGrid3DInstanceData Settings;
  Settings.NumCellsX = Settings.NumCellsY = Settings.NumCellsZ = 2;
  Settings.MaxNeighboursPerCell = 4;
  Proxy.InitRecord(5, Settings, StageSet(), StageSet());
  const NeighbourGrid3DInstanceData* Record = Proxy.Records.Find(5);
  // Checked first because the comparisons below read the views that belong to these buffers.
  ASSERT_TRUE(Record && Record->NeighbourIndices.Buffer);

  GpuCommandList Reading;
  SetNeighbourGrid3DGpuParameters(Neighbour, Reading, Context);
  EXPECT_EQ(BoundResourceViews(Reading, 3)[1], GetGpuResource<GpuShaderView>(Record->NeighbourIndices.ReadView));
  int32_t ReadTransitions = 0;
  // Counts the moves to readable alone, since binding scratch outputs may add transitions of
  // another kind.
  for (const auto* Transition : GridCommandsOf<GpuTransitionViewsCommand>(Reading))
    ReadTransitions += Transition->Access == 0 ? 1 : 0;
  EXPECT_EQ(ReadTransitions, 2) << "both buffers made readable";
  EXPECT_EQ(GridCommandsOf<GpuSetWritableViewCommand>(Reading).size(), 2u) << "outputs write scratch memory";

  // The same record and bindings are used again with just this flag changed, so the differences
  // below come from the stage's role.
  Context.IsOutputStage = 1;
  GpuCommandList Writing;
  SetNeighbourGrid3DGpuParameters(Neighbour, Writing, Context);
  const GpuShaderView* Fallback = GetGpuResource<GpuShaderView>(GetFallbackGpuBufferFormat29());
  EXPECT_EQ(BoundResourceViews(Writing, 3)[1], Fallback) << "read views get the fallback on an output stage";
  const auto Writable = GridCommandsOf<GpuSetWritableViewCommand>(Writing);
  ASSERT_EQ(Writable.size(), 2u);
  // Neighbour indices come first and counts second. A swap of the two would let the program write
  // one buffer's data into the other.
  EXPECT_EQ(Writable[0]->View, GetGpuResource<GpuWritableView>(Record->NeighbourIndices.WriteView));
  EXPECT_EQ(Writable[1]->View, GetGpuResource<GpuWritableView>(Record->NeighbourCounts.WriteView));
  // On an output stage no buffer is made readable, which fits the fallback bound to the read
  // slots.
  for (const auto* Transition : GridCommandsOf<GpuTransitionViewsCommand>(Writing)) EXPECT_EQ(Transition->Access, 1);
}

}  // namespace
