/*
 * Gives the two grid providers their function signatures, their CPU-side calls, their generated
 * shader text and their GPU parameters. A derived provider runs its base's version first in the
 * signature, binder and text methods and then adds its own functions. Declarations, function
 * bodies and parameter binding all build a shader variable from the same base name and symbol, so
 * a base name has to change for all three together. Binding fills the slots that the per-dispatch
 * setters test, so it has to come before them. The setters look up the instance's record in the
 * proxy's Records by instance id, and use fallback or scratch resources where a record, texture or
 * buffer is absent.
 */
#include "effects/providers/general/grid_providers.h"

#include <span>

#include "effects/providers/general/general_declarations.h"
#include "effects/providers/general/sampler_states.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/render/provider_parameter_info.h"
#include "effects/render/vm_builtin_types.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/provider_bound_calls.h"
#include "effects/runtime/provider_function_tables.h"
#include "host/render/render_device.h"
#include "host/vm/vm_context.h"

namespace {

// ---------------------------------------------------------------------------
// Pins.

const InternedName& SharedName(int32_t k) { return GridSharedFunctionNames[k]; }
// These four accessors fix what each index of GridSharedFunctionNames means. The template tables
// below use the same indices 0 to 3 directly, and the binders pass the length 4, so reordering or
// extending the array means changing all of them.
const InternedName& GetGridWorldSizeName() { return SharedName(0); }
const InternedName& WorldToGridSpaceName() { return SharedName(1); }
const InternedName& GridSpaceToCellName() { return SharedName(2); }
const InternedName& CellToLinearIndexName() { return SharedName(3); }

constexpr const char16_t* GridProviderPin = u"Grid";
// Result pin of the two functions that write a value. Their shader texts set it to 1 whatever
// index is passed, so it does not report whether the index was in range.
constexpr const char16_t* GridResultPin = u"Success";

// The pin helpers pair a name with a VM type. The type has to agree with the parameter at the same
// position in the function's shader text, for example Vector2Pin with float2 and IntPin with int.
ProviderPinSpec IntPin(const char16_t* Name) { return {Name, GetVmInt32Type()}; }
ProviderPinSpec FloatPin(const char16_t* Name) { return {Name, GetVmFloatType()}; }
ProviderPinSpec Vector2Pin(const char16_t* Name) { return {Name, GetVmVector2Type()}; }
ProviderPinSpec Vector3Pin(const char16_t* Name) { return {Name, GetVmVector3Type()}; }
ProviderPinSpec MatrixPin(const char16_t* Name) { return {Name, GetVmMatrix44Type()}; }

// Linear search by equality. Count is trusted to be no larger than the array, as nothing here
// checks it; a Count of 0 gives false.
bool IsOneOf(const InternedName& Name, const InternedName* Names, int32_t Count) {
  for (int32_t k = 0; k < Count; ++k)
    if (Name == Names[k]) return true;
  return false;
}

// Used for functions that have a shader text here but no CPU body. The VM still receives a bound
// call for them, one that runs DoNothingVmFunction with this provider as its object.
void BindDoNothing(FunctionProvider* Provider, VmBoundFunction& Out) {
  HandOverBoundCall<ObjectMethodBinding<FunctionProvider>>(Out, Provider, &DoNothingVmFunction);
}

// ---------------------------------------------------------------------------
// Texts. Cell (x, y) of attribute a lies in tile (a mod TilesX, a div
// TilesX); linear indices run x fastest.

constexpr const char16_t* Grid2DCommonTemplate =
    u"int2 {NumCellsName};\nfloat2 {CellSizeName};\nfloat2 {GridWorldSizeName};\n";
// The RW prefix stands outside the braces, so the output texture is declared as RW followed by its
// composed name, and the function texts have to repeat that prefix. The texture read and the
// texture written are separate variables because an output stage reads one texture while it fills
// another.
constexpr const char16_t* Grid2DCollectionCommonTemplate =
    u"Texture2D<float> {GridName};\nSamplerState {SamplerName};\nRWTexture2D<float> RW{OutputGridName};\n"
    u"int2 {NumTiles};\n";

// One function's shader text. Name points at an element of a name array instead of copying it, so
// the comparison uses the name as it stands at the time of the lookup.
struct GridTemplate {
  const InternedName* Name;
  const char16_t* Text;
};

const GridTemplate* Grid2DTemplates() {
  static const GridTemplate Table[] = {
      {&GridSharedFunctionNames[0],
       u"void {FunctionName}(out float2 Out_WorldSize) { Out_WorldSize = {GridWorldSizeName}; }\n"},
      {&Grid2DFunctionNames[0],
       u"void {FunctionName}(out int Out_NumCellsX, out int Out_NumCellsY) { Out_NumCellsX = {NumCellsName}.x; "
       u"Out_NumCellsY = {NumCellsName}.y; }\n"},
      {&GridSharedFunctionNames[1],
       u"void {FunctionName}(float3 In_Position, float4x4 In_WorldToGrid, out float3 Out_GridPosition) { "
       u"Out_GridPosition = mul(float4(In_Position, 1.0), In_WorldToGrid).xyz; }\n"},
      {&Grid2DFunctionNames[2],
       u"void {FunctionName}(float3 In_GridPosition, float4x4 In_GridToWorld, out float3 Out_Position) { "
       u"Out_Position = mul(float4(In_GridPosition, 1.0), In_GridToWorld).xyz; }\n"},
      {&GridSharedFunctionNames[2],
       u"void {FunctionName}(float2 In_GridPosition, out int Out_IndexX, out int Out_IndexY) { int2 Cell = "
       u"clamp(int2(floor(In_GridPosition * float2({NumCellsName}))), int2(0, 0), {NumCellsName} - int2(1, 1)); "
       u"Out_IndexX = Cell.x; Out_IndexY = Cell.y; }\n"},
      // The cell's centre, its low corner and its high corner.
      {&Grid2DFunctionNames[3],
       u"void {FunctionName}(float In_IndexX, float In_IndexY, out float3 Out_GridPosition) { Out_GridPosition = "
       u"float3((float2(In_IndexX, In_IndexY) + 0.5) / float2({NumCellsName}), 0.0); }\n"},
      {&Grid2DFunctionNames[4],
       u"void {FunctionName}(float In_IndexX, float In_IndexY, out float3 Out_GridPosition) { Out_GridPosition = "
       u"float3(float2(In_IndexX, In_IndexY) / float2({NumCellsName}), 0.0); }\n"},
      {&Grid2DFunctionNames[5],
       u"void {FunctionName}(float In_IndexX, float In_IndexY, out float3 Out_GridPosition) { Out_GridPosition = "
       u"float3((float2(In_IndexX, In_IndexY) + 1.0) / float2({NumCellsName}), 0.0); }\n"},
      {&GridSharedFunctionNames[3],
       u"void {FunctionName}(int In_IndexX, int In_IndexY, out int Out_Linear) { Out_Linear = In_IndexX + "
       u"In_IndexY * {NumCellsName}.x; }\n"},
      {&Grid2DFunctionNames[6],
       u"void {FunctionName}(int In_Linear, out int Out_IndexX, out int Out_IndexY) { Out_IndexX = In_Linear % "
       u"{NumCellsName}.x; Out_IndexY = In_Linear / {NumCellsName}.x; }\n"},
      {&Grid2DFunctionNames[1],
       u"void {FunctionName}(out float2 Out_CellSize) { Out_CellSize = {CellSizeName}; }\n"},
  };
  return Table;
}
// Has to equal the number of rows above: four shared names and seven 2-D ones. A smaller value
// would hide the last rows from the lookup, and a larger one would read past the table.
constexpr int32_t Grid2DTemplateCount = 11;

// Same scheme as the 2-D table, with its own placeholder keys for the cell count and cell size.
// The linear index nests y and z: with (4, 3, 2) cells, cell (1, 2, 1) gives 1 + 4 * (2 + 3 * 1) =
// 21. Position to cell clamps each axis to 0 up to count - 1.
const GridTemplate* Grid3DTemplates() {
  static const GridTemplate Table[] = {
      {&GridSharedFunctionNames[0],
       u"void {FunctionName}(out float3 Out_WorldSize) { Out_WorldSize = {GridWorldSizeName}; }\n"},
      {&Grid3DFunctionNames[0],
       u"void {FunctionName}(out int Out_NumCellsX, out int Out_NumCellsY, out int Out_NumCellsZ) { Out_NumCellsX "
       u"= {NumCells3Name}.x; Out_NumCellsY = {NumCells3Name}.y; Out_NumCellsZ = {NumCells3Name}.z; }\n"},
      {&GridSharedFunctionNames[1],
       u"void {FunctionName}(float3 In_Position, float4x4 In_WorldToGrid, out float3 Out_GridPosition) { "
       u"Out_GridPosition = mul(float4(In_Position, 1.0), In_WorldToGrid).xyz; }\n"},
      {&GridSharedFunctionNames[2],
       u"void {FunctionName}(float3 In_GridPosition, out int Out_IndexX, out int Out_IndexY, out int Out_IndexZ) { "
       u"int3 Cell = clamp(int3(floor(In_GridPosition * float3({NumCells3Name}))), int3(0, 0, 0), {NumCells3Name} "
       u"- int3(1, 1, 1)); Out_IndexX = Cell.x; Out_IndexY = Cell.y; Out_IndexZ = Cell.z; }\n"},
      {&GridSharedFunctionNames[3],
       u"void {FunctionName}(int In_IndexX, int In_IndexY, int In_IndexZ, out int Out_Linear) { Out_Linear = "
       u"In_IndexX + {NumCells3Name}.x * (In_IndexY + {NumCells3Name}.y * In_IndexZ); }\n"},
      {&Grid3DFunctionNames[1],
       u"void {FunctionName}(out float3 Out_CellSize) { Out_CellSize = {CellSize3Name}; }\n"},
  };
  return Table;
}
// Row count of the table above, four shared names and two 3-D ones; keep it in step with the rows.
constexpr int32_t Grid3DTemplateCount = 6;

// The enum value is the array index and is not range checked, so the order of each enum and its
// name array must stay the same.
const String& ParameterName(Grid2DParameter Parameter) { return Grid2DParameterNames[int32_t(Parameter)]; }
const String& ParameterName(NeighbourGridParameter Parameter) {
  return NeighbourGridParameterNames[int32_t(Parameter)];
}
// The 3-D grid's world size shares the 2-D one's base name.
const String& WorldSizeBaseName() { return ParameterName(Grid2DParameter::WorldSize); }

// Finds the row for a function and appends its text with the placeholders filled in. It returns
// false and leaves Out as it was when no row matches, which is how a derived provider knows to try
// its own table.
bool WriteFromTable(const GridTemplate* Table, int32_t Count, const ProviderParameterInfo& Info,
                    const GeneratedFunction& Function, std::span<const NamedTemplateParameter> Parameters,
                    String& Out) {
  for (int32_t k = 0; k < Count; ++k) {
    // The row is chosen by the definition name, but the text is written under the instance name,
    // so one definition can be emitted under several names.
    if (Function.DefinitionName != *Table[k].Name) continue;
    AppendNamedTemplateText(Out, Table[k].Text, GridFunctionSymbolKey, &Function.InstanceName, Info.Symbol,
                            Parameters);
    return true;
  }
  return false;
}

// Each row here fills exactly three parameters, so the whole array is passed on. A row with fewer
// would need a count, as in NeighbourTemplate.
struct CollectionTemplate {
  const InternedName* Name;
  const char16_t* Text;
  NamedTemplateParameter Parameters[3];
};

// Rows use one or two parameters. ParameterCount keeps the empty second slot of a one-parameter
// row out of the span that is passed on.
struct NeighbourTemplate {
  const InternedName* Name;
  const char16_t* Text;
  NamedTemplateParameter Parameters[2];
  int32_t ParameterCount;
};

}  // namespace

// ---------------------------------------------------------------------------
// Signature tables.

void Grid2DProviderBase::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  const InternedName* N = Grid2DFunctionNames;
  // Held in a variable because the row is listed twice, second and eleventh, so the table has 12
  // rows for 11 distinct functions. Do not take the row count for the number of functions.
  const ProviderSignatureRow Counts{N[0], {}, {IntPin(u"NumCellsX"), IntPin(u"NumCellsY")}};
  // Pins correspond to the shader text by position and type, inputs first and then outputs, and
  // not by name: the LinearIndex pin is Out_Linear or In_Linear in the text. The three
  // index-to-position functions take float indices, while the other index pins are int.
  AppendProviderSignatures(
      Out, GetClass(), GridProviderPin,
      {
          {GetGridWorldSizeName(), {}, {Vector2Pin(u"WorldSize")}},
          Counts,
          {WorldToGridSpaceName(), {Vector3Pin(u"Position"), MatrixPin(u"WorldToGrid")}, {Vector3Pin(u"GridPosition")}},
          {N[2], {Vector3Pin(u"GridPosition"), MatrixPin(u"GridToWorld")}, {Vector3Pin(u"Position")}},
          {GridSpaceToCellName(), {Vector2Pin(u"GridPosition")}, {IntPin(u"IndexX"), IntPin(u"IndexY")}},
          {N[3], {FloatPin(u"IndexX"), FloatPin(u"IndexY")}, {Vector3Pin(u"GridPosition")}},
          {N[4], {FloatPin(u"IndexX"), FloatPin(u"IndexY")}, {Vector3Pin(u"GridPosition")}},
          {N[5], {FloatPin(u"IndexX"), FloatPin(u"IndexY")}, {Vector3Pin(u"GridPosition")}},
          {CellToLinearIndexName(), {IntPin(u"IndexX"), IntPin(u"IndexY")}, {IntPin(u"LinearIndex")}},
          {N[6], {IntPin(u"LinearIndex")}, {IntPin(u"IndexX"), IntPin(u"IndexY")}},
          Counts,
          {N[1], {}, {Vector2Pin(u"CellSize")}},
      });
}

void Grid2DCollectionProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  // The base rows come first in Out, so the three collection functions always follow the twelve
  // general ones.
  Grid2DProviderBase::GetFunctionSignatures(Out);
  const InternedName* N = Grid2DCollectionFunctionNames;
  const ProviderPinSpec X = IntPin(u"IndexX"), Y = IntPin(u"IndexY"), Attribute = IntPin(u"AttributeIndex");
  // The two functions that read the grid carry ProviderFunctionFlagsB and the one that writes it
  // carries ProviderFunctionFlagsC. The base rows name no flags and keep the row type's default.
  AppendProviderSignatures(Out, GetClass(), GridProviderPin,
                           {
                               {N[0], {X, Y, Attribute}, {FloatPin(u"Value")}, ProviderFunctionFlagsB},
                               {N[1], {X, Y, Attribute, FloatPin(u"Value")}, {IntPin(GridResultPin)},
                                ProviderFunctionFlagsC},
                               {N[2], {FloatPin(u"UnitX"), FloatPin(u"UnitY"), Attribute}, {FloatPin(u"Value")},
                                ProviderFunctionFlagsB},
                           });
}

void Grid3DProviderBase::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  const InternedName* N = Grid3DFunctionNames;
  // Also listed twice, second and sixth, which makes 7 rows for 6 distinct functions. Unlike the
  // 2-D table, the position-to-cell row takes a Vector3 and returns three indices.
  const ProviderSignatureRow Counts{N[0], {}, {IntPin(u"NumCellsX"), IntPin(u"NumCellsY"), IntPin(u"NumCellsZ")}};
  AppendProviderSignatures(
      Out, GetClass(), GridProviderPin,
      {
          {GetGridWorldSizeName(), {}, {Vector3Pin(u"WorldSize")}},
          Counts,
          {WorldToGridSpaceName(), {Vector3Pin(u"Position"), MatrixPin(u"WorldToGrid")}, {Vector3Pin(u"GridPosition")}},
          {GridSpaceToCellName(), {Vector3Pin(u"GridPosition")}, {IntPin(u"IndexX"), IntPin(u"IndexY"), IntPin(u"IndexZ")}},
          {CellToLinearIndexName(), {IntPin(u"IndexX"), IntPin(u"IndexY"), IntPin(u"IndexZ")}, {IntPin(u"LinearIndex")}},
          Counts,
          {N[1], {}, {Vector3Pin(u"CellSize")}},
      });
}

void NeighbourGrid3DProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  Grid3DProviderBase::GetFunctionSignatures(Out);
  const InternedName* N = NeighbourGridFunctionNames;
  // One pin name serves two kinds of index. N[1] returns a place in the neighbour index buffer,
  // cell * MaxNeighboursPerCell + slot, which is what N[2] and N[3] take. N[4] and N[5] address
  // one count per cell and take the plain cell index that the shared cell-to-linear function
  // returns.
  const ProviderPinSpec Linear = IntPin(u"LinearIndex");
  // As in the 2-D collection, the reading rows use ProviderFunctionFlagsB and the two rows that
  // change a buffer use ProviderFunctionFlagsC.
  AppendProviderSignatures(
      Out, GetClass(), GridProviderPin,
      {
          {N[0], {}, {IntPin(u"MaxNeighboursPerCell")}, ProviderFunctionFlagsB},
          {N[1], {IntPin(u"IndexX"), IntPin(u"IndexY"), IntPin(u"IndexZ"), IntPin(u"Slot")}, {Linear},
           ProviderFunctionFlagsB},
          {N[2], {Linear}, {IntPin(u"NeighbourIndex")}, ProviderFunctionFlagsB},
          {N[3], {Linear, IntPin(u"NeighbourIndex")}, {IntPin(GridResultPin)}, ProviderFunctionFlagsC},
          {N[4], {Linear}, {IntPin(u"NeighbourCount")}, ProviderFunctionFlagsB},
          {N[5], {Linear, IntPin(u"NeighbourCount")}, {IntPin(u"PreviousNeighbourCount")}, ProviderFunctionFlagsC},
      });
}

// ---------------------------------------------------------------------------
// Binders.

void Grid2DProviderBase::BindExternalFunction(const VmFunctionBindingRequest& Request, void*, VmBoundFunction& Out) {
  // The lengths 4 and 7 cover the shared and 2-D names, the same eleven functions that have a
  // template. Out is left untouched for any other name, so a derived binder can still claim it.
  if (IsOneOf(Request.Name, GridSharedFunctionNames, 4) || IsOneOf(Request.Name, Grid2DFunctionNames, 7))
    BindDoNothing(this, Out);
}

void Grid2DCollectionProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData,
                                                    VmBoundFunction& Out) {
  // The base has to run first. It binds the do-nothing call for the world size and cell size too,
  // and the branches below then hand over the real bodies for those two names; in the other order
  // the do-nothing call would be handed over last.
  Grid2DProviderBase::BindExternalFunction(Request, InstanceData, Out);
  if (Request.Name == GetGridWorldSizeName()) {
    HandOverBoundCall<VmExternalFunctionBinding<Grid2DCollectionProvider, &Grid2DWorldSizeBody>>(Out, this);
  } else if (Request.Name == Grid2DFunctionNames[1]) {
    HandOverBoundCall<VmExternalFunctionBinding<Grid2DCollectionProvider, &Grid2DCellSizeBody>>(Out, this);
  } else if (IsOneOf(Request.Name, Grid2DCollectionFunctionNames, 3)) {
    // These three functions work on the grid texture, which is reached through their shader texts;
    // the CPU side gets no body for them.
    BindDoNothing(this, Out);
  }
}

// CPU body of the 3-D world size function. It reports the provider's own WorldSize setting and
// does not consult the per-instance data.
void GridWorldSize3DBody(Grid3DProviderBase& Provider, VmContext& Context) {
  (void)VmContext::ReadUserData(Context);
  // The operands are decoded in the order of the output pin's components, x, y, z, after the user
  // data read, whose value is not needed. Keep this order, since each decode takes its operand
  // from the same context.
  VmOutputOperand X, Y, Z;
  VmContext::DecodeOutputOperand(X, Context);
  VmContext::DecodeOutputOperand(Y, Context);
  VmContext::DecodeOutputOperand(Z, Context);
  const Vector3 Size = Provider.WorldSize;
  // Each lane receives the same three values, one write per output per lane. An InstanceCount of 0
  // writes nothing.
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    WriteLane(X, Size.x);
    WriteLane(Y, Size.y);
    WriteLane(Z, Size.z);
  }
}

void Grid3DProviderBase::BindExternalFunction(const VmFunctionBindingRequest& Request, void*, VmBoundFunction& Out) {
  // Covers the four shared and two 3-D names, the six functions of the 3-D template table, and
  // leaves Out alone for other names.
  if (IsOneOf(Request.Name, GridSharedFunctionNames, 4) || IsOneOf(Request.Name, Grid3DFunctionNames, 2))
    BindDoNothing(this, Out);
}

void NeighbourGrid3DProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData,
                                                   VmBoundFunction& Out) {
  // As in the 2-D collection, the base binds first and the world size call is then replaced by one
  // with a body. The cell size has no such branch here, so it keeps the do-nothing call.
  Grid3DProviderBase::BindExternalFunction(Request, InstanceData, Out);
  if (Request.Name == GetGridWorldSizeName()) {
    // The binding names Grid3DProviderBase because the body takes the base type; it needs nothing
    // from the neighbour grid itself.
    HandOverBoundCall<VmExternalFunctionBinding<Grid3DProviderBase, &GridWorldSize3DBody>>(Out, this);
  } else if (IsOneOf(Request.Name, NeighbourGridFunctionNames, 6)) {
    BindDoNothing(this, Out);
  }
}

// ---------------------------------------------------------------------------
// Texts.

void Grid2DProviderBase::WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const {
  // The keys are the placeholders in the template and the values are base names. The symbol is
  // joined to them when the text is written, so two grids with different symbols in one program
  // declare different variables.
  const NamedTemplateParameter Parameters[] = {{Grid2DNumCellsKey, &ParameterName(Grid2DParameter::NumCells)},
                                               {Grid2DCellSizeKey, &ParameterName(Grid2DParameter::CellSize)},
                                               {GridWorldSizeKey, &WorldSizeBaseName()}};
  // No function name is passed, because the declaration template has no {FunctionName}
  // placeholder.
  AppendNamedTemplateText(Out, Grid2DCommonTemplate, GridFunctionSymbolKey, nullptr, Info.Symbol, Parameters);
}

bool Grid2DProviderBase::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function,
                                           int32_t, String& Out) const {
  // One list serves the whole table, though a single text uses at most one or two of its keys. It
  // must hold each key that occurs in any row, and the names must be those declared above.
  const NamedTemplateParameter Parameters[] = {{Grid2DNumCellsKey, &ParameterName(Grid2DParameter::NumCells)},
                                               {Grid2DCellSizeKey, &ParameterName(Grid2DParameter::CellSize)},
                                               {GridWorldSizeKey, &WorldSizeBaseName()}};
  return WriteFromTable(Grid2DTemplates(), Grid2DTemplateCount, Info, Function, Parameters, Out);
}

void Grid2DCollectionProvider::WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const {
  // The base declares the cell count, cell size and world size. The function texts of this class
  // use that cell count, so its declaration has to be written as well.
  Grid2DProviderBase::WriteParameterDeclarations(Info, Out);
  // The keys GridName and OutputGridName stand for the same variables as Grid and OutputGrid in
  // the function texts. A key only has to match the placeholder within its own template.
  const NamedTemplateParameter Parameters[] = {
      {u"GridName", &ParameterName(Grid2DParameter::GridTexture)},
      {u"SamplerName", &ParameterName(Grid2DParameter::GridSampler)},
      {u"OutputGridName", &ParameterName(Grid2DParameter::OutputGridTexture)},
      {u"NumTiles", &ParameterName(Grid2DParameter::NumTiles)}};
  AppendNamedTemplateText(Out, Grid2DCollectionCommonTemplate, GridFunctionSymbolKey, nullptr, Info.Symbol,
                          Parameters);
}

bool Grid2DCollectionProvider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function,
                                                 int32_t FunctionIndex, String& Out) const {
  // When the base has written the text, the method must stop here, or the lookup would go on after
  // Out already holds the function. False from the base means the name may be one of the three
  // collection functions.
  if (Grid2DProviderBase::WriteFunctionText(Info, Function, FunctionIndex, Out)) return true;
  const String& Texture = ParameterName(Grid2DParameter::GridTexture);
  const String& Cells = ParameterName(Grid2DParameter::NumCells);
  const String& Tiles = ParameterName(Grid2DParameter::NumTiles);
  const String& Output = ParameterName(Grid2DParameter::OutputGridTexture);
  const String& Sampler = ParameterName(Grid2DParameter::GridSampler);
  // The attributes share one texture, one tile per attribute. With 4 tiles in a row and 10 by 10
  // cells, attribute 5 lies in tile (1, 1), and its cell (2, 3) is texel (1 * 10 + 2, 1 * 10 + 3)
  // = (12, 13). The sampling function works in fractions instead: unit position (0.5, 0.25) in
  // that tile of a 4 by 2 layout gives (1.5 / 4, 1.25 / 2) = (0.375, 0.625). The saturate keeps
  // the sampled point from moving into another tile.
  const CollectionTemplate Table[] = {
      {&Grid2DCollectionFunctionNames[0],
       u"void {FunctionName}(int In_IndexX, int In_IndexY, int In_AttributeIndex, out float Out_Value) { int2 Tile "
       u"= int2(In_AttributeIndex % {NumTiles}.x, In_AttributeIndex / {NumTiles}.x); Out_Value = {Grid}.Load(int3("
       u"Tile * {NumCellsName} + int2(In_IndexX, In_IndexY), 0)); }\n",
       {{u"Grid", &Texture}, {Grid2DNumCellsKey, &Cells}, {u"NumTiles", &Tiles}}},
      {&Grid2DCollectionFunctionNames[1],
       u"void {FunctionName}(int In_IndexX, int In_IndexY, int In_AttributeIndex, float In_Value, out int "
       u"Out_Success) { int2 Tile = int2(In_AttributeIndex % {NumTiles}.x, In_AttributeIndex / {NumTiles}.x); "
       u"RW{OutputGrid}[Tile * {NumCellsName} + int2(In_IndexX, In_IndexY)] = In_Value; Out_Success = 1; }\n",
       {{u"OutputGrid", &Output}, {Grid2DNumCellsKey, &Cells}, {u"NumTiles", &Tiles}}},
      {&Grid2DCollectionFunctionNames[2],
       u"void {FunctionName}(float In_UnitX, float In_UnitY, int In_AttributeIndex, out float Out_Value) { float2 "
       u"Tile = float2(In_AttributeIndex % {NumTiles}.x, In_AttributeIndex / {NumTiles}.x); Out_Value = "
       u"{Grid}.SampleLevel({GridSampler}, (Tile + saturate(float2(In_UnitX, In_UnitY))) / float2({NumTiles}), "
       u"0); }\n",
       {{u"Grid", &Texture}, {u"GridSampler", &Sampler}, {u"NumTiles", &Tiles}}},
  };
  // Returning false after the loop tells the caller that neither the base nor this class knows the
  // function.
  for (const CollectionTemplate& Entry : Table) {
    if (Function.DefinitionName != *Entry.Name) continue;
    AppendNamedTemplateText(Out, Entry.Text, GridFunctionSymbolKey, &Function.InstanceName, Info.Symbol,
                            Entry.Parameters);
    return true;
  }
  return false;
}

void Grid3DProviderBase::WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const {
  // Cell count and cell size come from the neighbour grid's names, but the world size uses the 2-D
  // base name. BindNeighbourGrid3DGpuParameters has to look it up under that same name.
  const NamedTemplateParameter Parameters[] = {
      {Grid3DNumCellsKey, &ParameterName(NeighbourGridParameter::NumCells)},
      {Grid3DCellSizeKey, &ParameterName(NeighbourGridParameter::CellSize)},
      {GridWorldSizeKey, &WorldSizeBaseName()}};
  AppendNamedTemplateText(Out, u"int3 {NumCells3Name};\nfloat3 {CellSize3Name};\nfloat3 {GridWorldSizeName};\n",
                          GridFunctionSymbolKey, nullptr, Info.Symbol, Parameters);
}

bool Grid3DProviderBase::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function,
                                           int32_t, String& Out) const {
  // Has to resolve to the same variables as the declarations above, since the function bodies
  // refer to them by their composed names.
  const NamedTemplateParameter Parameters[] = {
      {Grid3DNumCellsKey, &ParameterName(NeighbourGridParameter::NumCells)},
      {Grid3DCellSizeKey, &ParameterName(NeighbourGridParameter::CellSize)},
      {GridWorldSizeKey, &WorldSizeBaseName()}};
  return WriteFromTable(Grid3DTemplates(), Grid3DTemplateCount, Info, Function, Parameters, Out);
}

void NeighbourGrid3DProvider::WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const {
  Grid3DProviderBase::WriteParameterDeclarations(Info, Out);
  // As with the 2-D output, the template puts RW in front of the two output names, and the
  // function texts do the same. The keys ending in Name here and the shorter ones in the function
  // texts lead to the same variables.
  const NamedTemplateParameter Parameters[] = {
      {u"MaxNeighboursPerCellName", &ParameterName(NeighbourGridParameter::MaxNeighboursPerCell)},
      {u"NeighbourIndexBufName", &ParameterName(NeighbourGridParameter::NeighbourIndicesView)},
      {u"NeighbourCountsBufferName", &ParameterName(NeighbourGridParameter::NeighbourCountsView)},
      {u"OutputNeighbourIndexBufName", &ParameterName(NeighbourGridParameter::OutputNeighbourIndices)},
      {u"OutputNeighbourCountsBufferName", &ParameterName(NeighbourGridParameter::OutputNeighbourCounts)}};
  AppendNamedTemplateText(Out,
                          u"int {MaxNeighboursPerCellName};\nBuffer<int> {NeighbourIndexBufName};\n"
                          u"Buffer<int> {NeighbourCountsBufferName};\nRWBuffer<int> RW{OutputNeighbourIndexBufName};\n"
                          u"RWBuffer<int> RW{OutputNeighbourCountsBufferName};\n",
                          GridFunctionSymbolKey, nullptr, Info.Symbol, Parameters);
}

bool NeighbourGrid3DProvider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function,
                                                int32_t FunctionIndex, String& Out) const {
  // Base functions are settled first; only a name the 3-D table lacks goes on to the table below.
  if (Grid3DProviderBase::WriteFunctionText(Info, Function, FunctionIndex, Out)) return true;
  const String& Max = ParameterName(NeighbourGridParameter::MaxNeighboursPerCell);
  const String& Cells = ParameterName(NeighbourGridParameter::NumCells);
  // Each cell owns MaxNeighboursPerCell consecutive entries of the index buffer. With (4, 3, 2)
  // cells and a maximum of 8, cell (1, 2, 1) is linear 21, so slot 5 is entry 21 * 8 + 5 = 173. A
  // slot has to stay in 0 to 7: slot 8 would be entry 176, the first entry of cell 22. The text
  // does not check this. The last function is an atomic exchange, not an addition, so the value
  // passed in must be the full new count.
  const NeighbourTemplate Table[] = {
      {&NeighbourGridFunctionNames[0],
       u"void {FunctionName}(out int Out_MaxNeighboursPerCell) { Out_MaxNeighboursPerCell = "
       u"{MaxNeighboursPerCellName}; }\n",
       {{u"MaxNeighboursPerCellName", &Max}, {}}, 1},
      {&NeighbourGridFunctionNames[1],
       u"void {FunctionName}(int In_IndexX, int In_IndexY, int In_IndexZ, int In_Slot, out int Out_Linear) { "
       u"Out_Linear = (In_IndexX + {NumCells3Name}.x * (In_IndexY + {NumCells3Name}.y * In_IndexZ)) * "
       u"{MaxNeighboursPerCellName} + In_Slot; }\n",
       {{u"MaxNeighboursPerCellName", &Max}, {Grid3DNumCellsKey, &Cells}}, 2},
      {&NeighbourGridFunctionNames[2],
       u"void {FunctionName}(int In_Linear, out int Out_NeighbourIndex) { Out_NeighbourIndex = "
       u"{NeighbourIndexBuf}[In_Linear]; }\n",
       {{u"NeighbourIndexBuf", &ParameterName(NeighbourGridParameter::NeighbourIndicesView)}, {}}, 1},
      {&NeighbourGridFunctionNames[3],
       u"void {FunctionName}(int In_Linear, int In_NeighbourIndex, out int Out_Success) { "
       u"RW{OutputNeighbourIndexBuf}[In_Linear] = In_NeighbourIndex; Out_Success = 1; }\n",
       {{u"OutputNeighbourIndexBuf", &ParameterName(NeighbourGridParameter::OutputNeighbourIndices)}, {}}, 1},
      {&NeighbourGridFunctionNames[4],
       u"void {FunctionName}(int In_Linear, out int Out_NeighbourCount) { Out_NeighbourCount = "
       u"{NeighbourCountsBuffer}[In_Linear]; }\n",
       {{u"NeighbourCountsBuffer", &ParameterName(NeighbourGridParameter::NeighbourCountsView)}, {}}, 1},
      // The count written replaces the cell's; the one it replaced comes back.
      {&NeighbourGridFunctionNames[5],
       u"void {FunctionName}(int In_Linear, int In_NeighbourCount, out int Out_PreviousNeighbourCount) { "
       u"InterlockedExchange(RW{OutputNeighbourCountsBuffer}[In_Linear], In_NeighbourCount, "
       u"Out_PreviousNeighbourCount); }\n",
       {{u"OutputNeighbourCountsBuffer", &ParameterName(NeighbourGridParameter::OutputNeighbourCounts)}, {}}, 1},
  };
  for (const NeighbourTemplate& Entry : Table) {
    if (Function.DefinitionName != *Entry.Name) continue;
    // The span is cut to ParameterCount so that the empty second entry of a one-parameter row is
    // not taken as a placeholder.
    AppendNamedTemplateText(Out, Entry.Text, GridFunctionSymbolKey, &Function.InstanceName, Info.Symbol,
                            std::span<const NamedTemplateParameter>(Entry.Parameters, size_t(Entry.ParameterCount)));
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// GPU parameters: binding.

void BindGrid2DCollectionGpuParameters(Grid2DCollectionGpuParameters& Parameters, const String& Symbol,
                                       const ShaderParameterMap& Map) {
  // Reused by each Compose call, so the pointer a call returns is good only until the next one.
  // Pass it straight to a bind, as below, and never hold two results at once.
  String Name;
  auto Compose = [&](Grid2DParameter Parameter) -> const char16_t* {
    return MakeProviderParameterName(Name, ParameterName(Parameter), Symbol).GetText();
  };
  ShaderParameter::Bind(Parameters.NumCells, Map, Compose(Grid2DParameter::NumCells), 0);
  ShaderParameter::Bind(Parameters.NumTiles, Map, Compose(Grid2DParameter::NumTiles), 0);
  ShaderParameter::Bind(Parameters.CellSize, Map, Compose(Grid2DParameter::CellSize), 0);
  ShaderParameter::Bind(Parameters.WorldSize, Map, Compose(Grid2DParameter::WorldSize), 0);
  ShaderResourceParameter::Bind(Parameters.GridTexture, Map, Compose(Grid2DParameter::GridTexture), 0);
  // The output takes another route because it is a read-write parameter with a read and a write
  // half. The name passed is the composed name without the RW prefix that the declaration carries.
  BindShaderParameterByComposedName(Parameters.OutputGridTexture, Map, Compose(Grid2DParameter::OutputGridTexture));
  ShaderResourceParameter::Bind(Parameters.GridSampler, Map, Compose(Grid2DParameter::GridSampler), 0);
}

void BindNeighbourGrid3DGpuParameters(NeighbourGrid3DGpuParameters& Parameters, const String& Symbol,
                                      const ShaderParameterMap& Map) {
  String Name;
  // Takes the base name itself and not an enum value, because the world size name comes from the
  // 2-D name table. The returned pointer lives in Name and is overwritten by the next call.
  auto Compose = [&](const String& Base) -> const char16_t* {
    return MakeProviderParameterName(Name, Base, Symbol).GetText();
  };
  using P = NeighbourGridParameter;
  ShaderParameter::Bind(Parameters.NumCells, Map, Compose(ParameterName(P::NumCells)), 0);
  ShaderParameter::Bind(Parameters.CellSize, Map, Compose(ParameterName(P::CellSize)), 0);
  ShaderParameter::Bind(Parameters.MaxNeighboursPerCell, Map, Compose(ParameterName(P::MaxNeighboursPerCell)), 0);
  // Has to use the shared 2-D base name, as the declarations do; a name from the neighbour grid's
  // own table would not match the declared variable.
  ShaderParameter::Bind(Parameters.WorldSize, Map, Compose(WorldSizeBaseName()), 0);
  ShaderResourceParameter::Bind(Parameters.NeighbourIndicesView, Map, Compose(ParameterName(P::NeighbourIndicesView)),
                                0);
  ShaderResourceParameter::Bind(Parameters.NeighbourCountsView, Map, Compose(ParameterName(P::NeighbourCountsView)),
                                0);
  BindShaderParameterByComposedName(Parameters.OutputNeighbourIndices, Map,
                                    Compose(ParameterName(P::OutputNeighbourIndices)));
  BindShaderParameterByComposedName(Parameters.OutputNeighbourCounts, Map,
                                    Compose(ParameterName(P::OutputNeighbourCounts)));
}

// ---------------------------------------------------------------------------
// GPU parameters: per dispatch.

namespace {

// The sampler every grid texture read goes through (linear, clamped on
// every axis), made with the render-side resources.
class GridSamplerResource final : public GpuResource {
 public:
  // Only queues the object; the sampler itself is made later in InitGpuSide. The object is a
  // static one, so this runs during static initialisation.
  GridSamplerResource() { EnqueueGpuResourceInit(this); }
  ~GridSamplerResource() override { ReleaseResource(); }
  // Makes the sampler and moves the new handle into State, which then owns it. Until this has run,
  // State holds no sampler.
  void InitGpuSide() override {
    SamplerStateDescriptor Descriptor;
    Descriptor.Filter = 1;
    Descriptor.AddressU = Descriptor.AddressV = Descriptor.AddressW = 1;
    Descriptor.MaxLevel = GeneralSamplerMaxLevel;
    SharedResourceHandle Made = GpuDeviceInstance->CreateSamplerState(Descriptor);
    State.MoveAssign(Made);
  }
  // Gives up the sampler but leaves the object usable, so a later InitGpuSide can fill State
  // again.
  void ReleaseGpuSide() override { State.Release(); }
  SharedResourceHandle State;
};
// The single instance, shared by the 2-D grids of all programs; SetGrid2DCollectionGpuParameters
// binds its State.
GridSamplerResource GridSamplerState;

// Queues the binding of a writable view to the slot of Write. A program that does not use the
// output has NumResources 0 and gets no command. The view itself is not checked, so an empty one
// is passed on.
void SetWritable(GpuCommandList& Commands, const ShaderObject* Program, const ShaderResourceParameter& Write,
                 const SharedResourceHandle& View) {
  if (Write.NumResources == 0) return;
  Commands.AppendCommand(GpuSetWritableViewCommand{Program, Write.BaseIndex, GetGpuResource<GpuWritableView>(View)});
}

// Queues a change of access for one view. In this code Access is 0 before a stage reads the
// resource, 1 before a stage writes it and 2 around a clear. The command goes into the list in
// call order, so call this before the bind that relies on it.
void Transition(GpuCommandList& Commands, const SharedResourceHandle& View, int32_t Access) {
  const GpuWritableView* Views[1] = {GetGpuResource<GpuWritableView>(View)};
  Commands.TransitionViews(Views, 1, Access, 3);
}

SharedResourceHandle ScratchView(const ProviderDispatchContext& Context, GpuCommandList& Commands, int32_t Format,
                                 bool Texture) {
  if (!Context.Dispatcher) return SharedResourceHandle();
  return GpuBufferMap::FindOrAdd(*Context.Dispatcher, Commands, Format, Texture);
}

// The texture record the stage writes: the first of the record's textures
// that is not the one read.
GpuTextureRecord* DestinationTexture(const Grid2DInstanceRecord& Record) {
  // Makes the same choice as SwapTextures, which after the stage turns the texture written here
  // into GridTexture. Starting with no textures, the first output stage writes a new A and the
  // swap makes A current; the next one makes and writes B, and the swap makes B current; the third
  // writes A again. The two loops must go on choosing alike, or a stage's result would not become
  // the one read.
  for (GpuTextureRecord* Texture : Record.TextureRecords)
    if (Texture && Texture != Record.GridTexture && Texture->Texture) return Texture;
  // Reached when PrepareInstance made no second texture, for example because the size was past the
  // limit; the caller then writes to scratch.
  return nullptr;
}

}  // namespace

void SetGrid2DCollectionGpuParameters(const Grid2DCollectionGpuParameters& Parameters, GpuCommandList& Commands,
                                      const ProviderDispatchContext& Context) {
  const ShaderObject* Program = Context.Program.Shader;
  auto* Proxy = static_cast<Grid2DCollectionProxy*>(Context.Proxy);
  // Null both when there is no proxy and when the proxy has no record for this instance; the code
  // below treats the two alike.
  const Grid2DInstanceRecord* Record = Proxy ? Proxy->Records.Find(Context.InstanceId) : nullptr;
  // Without a record (the instance's set-up has not reached the render side,
  // or it was refused) the program sees an empty grid.
  const Grid2DInstanceData Empty;
  // A reference to one of the two, not a copy, so Empty has to stay in scope for as long as Data
  // is used.
  const Grid2DInstanceData& Data = Record ? Record->Data : Empty;
  const int32_t Cells[2] = {Data.NumCellsX, Data.NumCellsY};
  const int32_t Tiles[2] = {Data.TilesX, Data.TilesY};
  // The four values are set in each stage, whether it writes the grid or not, because any stage
  // may read the layout.
  GpuCommandList::SetShaderParameterVector2(Commands, Program, Parameters.NumCells, Cells, 0);
  GpuCommandList::SetShaderParameterVector2(Commands, Program, Parameters.NumTiles, Tiles, 0);
  GpuCommandList::SetShaderParameterVector2(Commands, Program, Parameters.CellSize, Data.CellSize, 0);
  GpuCommandList::SetShaderParameterVector2(Commands, Program, Parameters.WorldSize, Data.WorldSize, 0);
  if (Parameters.GridSampler.NumResources != 0)
    GpuCommandList::BindShaderSampler(Parameters.GridSampler, Commands, Program, GridSamplerState.State);
  if (Parameters.GridTexture.NumResources != 0) {
    // GridTexture is the last completed result. It is null until the first swap, so a program that
    // reads the grid before any output stage has finished gets the fallback texture.
    const GpuTextureRecord* Current = Record ? Record->GridTexture : nullptr;
    if (Current && Current->Texture) {
      // An earlier stage or a clear may have left the texture in a write or clear access, so it is
      // moved to read access before its shader view is bound.
      Transition(Commands, Current->WritableView, 0);
      GpuCommandList::BindShaderResourceView(Parameters.GridTexture, Commands, Program, Current->ShaderView);
    } else {
      GpuCommandList::BindShaderTexture(Parameters.GridTexture, Commands, Program, GetFallbackGpuTexture());
    }
  }
  if (Parameters.OutputGridTexture.Write.NumResources != 0) {
    // Only an output stage may write a grid texture. The destination differs from the texture
    // bound for reading above, so the shader sees the old values for the whole stage while it
    // writes the new ones.
    const GpuTextureRecord* Destination = Record && Context.IsOutputStage ? DestinationTexture(*Record) : nullptr;
    if (Destination) {
      Transition(Commands, Destination->WritableView, 1);
      SetWritable(Commands, Program, Parameters.OutputGridTexture.Write, Destination->WritableView);
    } else {
      // Other stages, and output stages with no destination, still run shader code that declares
      // the output, so it is given a scratch texture of the same pixel format.
      SetWritable(Commands, Program, Parameters.OutputGridTexture.Write,
                  ScratchView(Context, Commands, GridPixelFormat, true));
    }
  }
}

void SetNeighbourGrid3DGpuParameters(const NeighbourGrid3DGpuParameters& Parameters, GpuCommandList& Commands,
                                     const ProviderDispatchContext& Context) {
  const ShaderObject* Program = Context.Program.Shader;
  auto* Proxy = static_cast<NeighbourGrid3DProxy*>(Context.Proxy);
  // Here the record is the instance data itself, with the two buffers in it. It is null without a
  // proxy or when the instance is not known to the render side.
  const NeighbourGrid3DInstanceData* Record = Proxy ? Proxy->Records.Find(Context.InstanceId) : nullptr;
  const SharedResourceHandle& Fallback = GetFallbackGpuBufferFormat29();
  // Without a record the program gets a world of size 0 and room for no neighbours. The cell size
  // is 1 and not 0, so a shader that divides by it gets a finite result.
  if (!Record) {
    const int32_t NoCells = 0;
    const float UnitCell[3] = {1.0f, 1.0f, 1.0f};
    const int32_t NoNeighbours = 0;
    const float NoWorld[3] = {0.0f, 0.0f, 0.0f};
    GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.NumCells, &NoCells, 0);
    GpuCommandList::SetShaderParameterVector3(Commands, Program, Parameters.CellSize, UnitCell, 0);
    GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.MaxNeighboursPerCell, &NoNeighbours, 0);
    GpuCommandList::SetShaderParameterVector3(Commands, Program, Parameters.WorldSize, NoWorld, 0);
    GpuCommandList::BindShaderResourceView(Parameters.NeighbourIndicesView, Commands, Program, Fallback);
    GpuCommandList::BindShaderResourceView(Parameters.NeighbourCountsView, Commands, Program, Fallback);
  } else {
    const int32_t Cells[3] = {Record->NumCellsX, Record->NumCellsY, Record->NumCellsZ};
    // The copy is cut to the bytes the program has bound for this parameter. If it holds 8 bytes
    // only x and y are sent, and if it is unbound, with 0 bytes, nothing is; 12 is the size of the
    // three ints.
    GpuCommandList::SetShaderParameterBytes(Commands, Program, Parameters.NumCells, Cells,
                                            Parameters.NumCells.NumBytes < 12 ? Parameters.NumCells.NumBytes : 12);
    // Counts below 1 are raised at set-up; a record made another way still
    // never divides by zero here.
    float CellSize[3];
    // The cell size is worked out from the world size and the counts, not stored: a world of 12
    // with 4 cells gives 3.
    for (int32_t k = 0; k < 3; ++k) CellSize[k] = Record->WorldSize[k] / float(Cells[k] > 0 ? Cells[k] : 1);
    GpuCommandList::SetShaderParameterVector3(Commands, Program, Parameters.CellSize, CellSize, 0);
    GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.MaxNeighboursPerCell,
                                             &Record->MaxNeighboursPerCell, 0);
    GpuCommandList::SetShaderParameterVector3(Commands, Program, Parameters.WorldSize, Record->WorldSize, 0);
    const GpuReadWriteBuffer& Indices = Record->NeighbourIndices;
    const GpuReadWriteBuffer& Counts = Record->NeighbourCounts;
    // A neighbour buffer is either read or written in a stage, not both. Unlike the 2-D grid,
    // which alternates between two textures, there is one buffer of each kind, so the stage type
    // decides which way it is bound.
    if (!Context.IsOutputStage) {
      // A buffer that could not be made (its size past the device's limit)
      // reads as the fallback.
      if (Parameters.NeighbourIndicesView.NumResources != 0) {
        // The transition goes through the write view even though the stage will read, because
        // Transition works on writable views. The read view is what gets bound afterwards.
        if (Indices.Buffer) Transition(Commands, Indices.WriteView, 0);
        GpuCommandList::BindShaderResourceView(Parameters.NeighbourIndicesView, Commands, Program,
                                               Indices.Buffer ? Indices.ReadView : Fallback);
      }
      if (Parameters.NeighbourCountsView.NumResources != 0) {
        if (Counts.Buffer) Transition(Commands, Counts.WriteView, 0);
        GpuCommandList::BindShaderResourceView(Parameters.NeighbourCountsView, Commands, Program,
                                               Counts.Buffer ? Counts.ReadView : Fallback);
      }
    } else {
      // In an output stage the real buffers are the write targets, so the read slots get the
      // fallback and the shader cannot read what it is filling.
      GpuCommandList::BindShaderResourceView(Parameters.NeighbourIndicesView, Commands, Program, Fallback);
      GpuCommandList::BindShaderResourceView(Parameters.NeighbourCountsView, Commands, Program, Fallback);
      // An output whose buffer could not be made writes scratch memory.
      auto BindOutput = [&](const ShaderReadWriteParameter& Output, const GpuReadWriteBuffer& Buffer) {
        // Tested first, since a missing buffer has no views to transition or bind. SetWritable
        // leaves out the binding if the write slot is unused.
        if (!Buffer.Buffer) {
          SetWritable(Commands, Program, Output.Write, ScratchView(Context, Commands, 29, false));
          return;
        }
        // Skips the transition as well as the bind when the program uses neither half of the
        // output.
        if (Output.Read.NumResources == 0 && Output.Write.NumResources == 0) return;
        Transition(Commands, Buffer.WriteView, 1);
        GpuCommandList::BindShaderBuffer(Output, Commands, Program, Buffer.ReadView, Buffer.WriteView);
      };
      BindOutput(Parameters.OutputNeighbourIndices, Indices);
      BindOutput(Parameters.OutputNeighbourCounts, Counts);
      // This return is needed: the two lines at the end would otherwise bind scratch memory over
      // the outputs just set.
      return;
    }
  }
  // Reached without a record and by stages that are not output stages. Their writes go to scratch
  // memory, so the neighbour buffers keep their contents.
  SetWritable(Commands, Program, Parameters.OutputNeighbourIndices.Write, ScratchView(Context, Commands, 29, false));
  SetWritable(Commands, Program, Parameters.OutputNeighbourCounts.Write, ScratchView(Context, Commands, 29, false));
}

void UnbindGrid2DCollectionOutputs(const Grid2DCollectionGpuParameters& Parameters, GpuCommandList& Commands,
                                   const ProviderDispatchContext& Context) {
  // The counterpart of the setter: it releases the output slots whether they held a grid texture
  // or scratch. Context has to name the same program as the call that bound them, because the
  // slots are those of its shader.
  const ShaderReadWriteParameter& Output = Parameters.OutputGridTexture;
  if (Output.Read.NumResources != 0 || Output.Write.NumResources != 0)
    GpuCommandList::UnbindShaderWritableBuffer(Output, Commands, Context.Program.Shader);
}

void UnbindNeighbourGrid3DOutputs(const NeighbourGrid3DGpuParameters& Parameters, GpuCommandList& Commands,
                                  const ProviderDispatchContext& Context) {
  // Both outputs are handled alike, and one that the program does not use is passed over.
  for (const ShaderReadWriteParameter* Output : {&Parameters.OutputNeighbourIndices, &Parameters.OutputNeighbourCounts})
    if (Output->Read.NumResources != 0 || Output->Write.NumResources != 0)
      GpuCommandList::UnbindShaderWritableBuffer(*Output, Commands, Context.Program.Shader);
}

// Clears all textures of the instance that exist, both the one read and the one to be written, and
// leaves GridTexture as it is. PrepareDispatch calls it. An unknown instance or a record without
// textures queues nothing.
void Grid2DCollectionProxy::ClearTextures(GpuCommandList& Commands, uint64_t InstanceId) {
  const Grid2DInstanceRecord* Record = Records.Find(InstanceId);
  if (!Record) return;
  for (const GpuTextureRecord* Texture : Record->TextureRecords) {
    if (!Texture || !Texture->Texture) continue;
    // One transition stands before the clear and one after it, both to the clear's access. Later
    // stages make their own change to read or write access before they use the texture.
    Transition(Commands, Texture->WritableView, 2);
    Commands.ClearWritableView(Texture->WritableView);
    Transition(Commands, Texture->WritableView, 2);
  }
}

// ---------------------------------------------------------------------------
// The provider hooks.

LaidOutObject* Grid2DCollectionProvider::CreateGpuParameterObject() const {
  return Grid2DCollectionGpuParameterObject::Create();
}

void Grid2DCollectionProvider::BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                                                      const ShaderParameterMap& Map) const {
  // Info.Symbol has to be the symbol the shader text was written with, because the lookup goes by
  // composed name. A null result from ForBinding leaves the object unbound.
  if (auto* Parameters = Grid2DCollectionGpuParameterObject::ForBinding(Object))
    BindGrid2DCollectionGpuParameters(*Parameters, Info.Symbol, Map);
}

void Grid2DCollectionProvider::SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                                                     const ProviderDispatchContext& Context) const {
  // Reads the slots that BindGpuParameterObject stored. If From gives null, no parameter is set
  // for this provider.
  if (const auto* Parameters = Grid2DCollectionGpuParameterObject::From(Object))
    SetGrid2DCollectionGpuParameters(*Parameters, Commands, Context);
}

void Grid2DCollectionProvider::UnsetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                                                       const ProviderDispatchContext& Context) const {
  // Needs the same object and context as SetGpuParameterObject, so that the slots released are the
  // ones that were filled.
  if (const auto* Parameters = Grid2DCollectionGpuParameterObject::From(Object))
    UnbindGrid2DCollectionOutputs(*Parameters, Commands, Context);
}

LaidOutObject* NeighbourGrid3DProvider::CreateGpuParameterObject() const {
  return NeighbourGrid3DGpuParameterObject::Create();
}

void NeighbourGrid3DProvider::BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                                                     const ShaderParameterMap& Map) const {
  // Follows the 2-D hook, with the names composed from the neighbour grid's base names and the
  // shared world size name.
  if (auto* Parameters = NeighbourGrid3DGpuParameterObject::ForBinding(Object))
    BindNeighbourGrid3DGpuParameters(*Parameters, Info.Symbol, Map);
}

void NeighbourGrid3DProvider::SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                                                    const ProviderDispatchContext& Context) const {
  if (const auto* Parameters = NeighbourGrid3DGpuParameterObject::From(Object))
    SetNeighbourGrid3DGpuParameters(*Parameters, Commands, Context);
}

void NeighbourGrid3DProvider::UnsetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                                                      const ProviderDispatchContext& Context) const {
  // Releases both neighbour outputs, including scratch memory bound in stages that do not write
  // the grid.
  if (const auto* Parameters = NeighbourGrid3DGpuParameterObject::From(Object))
    UnbindNeighbourGrid3DOutputs(*Parameters, Commands, Context);
}
