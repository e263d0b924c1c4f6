// What the general providers declare before main, in one table per kind.
#include "effects/providers/general/general_declarations.h"

#include <cstring>

#include "effects/providers/general/gpu_parameters.h"
#include "host/startup/modules.h"

CriticalSection CollisionQueryLock(DefaultCriticalSectionSpinCount);

// These arrays are filled by NamesDeclared further down, and their definitions must stay above it.
// Dynamic initialisation within one source file runs in order of definition, so a constant with a
// run-time constructor placed after NamesDeclared would be constructed again over the value it had
// just received.
InternedName CameraFunctionNames[5];
InternedName GpuViewQueryFunctionNames[2];
// SampleColourCurveName and SampleFloatCurveName are the curve providers'
// (curve_functions.cpp); they are declared again here, with the same texts,
// as part of this module's census.
InternedName ExportParticleName;
InternedName SampleCurlNoiseName;
InternedName GridSharedFunctionNames[4];
InternedName Grid2DFunctionNames[7];
InternedName Grid2DCollectionFunctionNames[3];
InternedName Grid3DFunctionNames[2];
InternedName NeighbourGridFunctionNames[6];
// Entries 4 to 12 look up by id and 13 to 21 by index, with the value types in the same order, so
// the two forms of one type lie 9 apart: GetVector3ById is 8 and GetVector3ByIndex is 17. An entry
// inserted in one half must be matched in the other to keep that.
InternedName AttributeReaderFunctionNames[22];

// Indexed by the enum, so the enumerators' order and the texts in NamesDeclared must change
// together: WorldSize is 3, and entry 3 is made from "GridWorldSize_".
String Grid2DParameterNames[int32_t(Grid2DParameter::Count)];
String NeighbourGridParameterNames[int32_t(NeighbourGridParameter::Count)];
String CurlNoiseOffsetParameterName;
String AttributeReaderParameterNames[11];

// Only the addresses matter: each element is the key under which one layout callback is registered
// and later looked up. The values stay zero.
uint8_t GpuParametersLayoutTokens[9] = {};

namespace {

struct WideNameDeclaration {
  InternedName* Name;
  const char16_t* Text;
};
// Holds nothing but addresses and literals, so it needs no start-up code of its own and is
// complete before NamesDeclared walks it.
const WideNameDeclaration WideNames[] = {
    {&CameraFunctionNames[0], u"GetCameraScalar"},
    {&CameraFunctionNames[1], u"GetViewPositionAndAxes"},
    {&CameraFunctionNames[2], u"GetViewMatricesGpuB"},
    {&CameraFunctionNames[3], u"GetViewMatricesGpuA"},
    {&CameraFunctionNames[4], u"GetViewVectorsGpu"},
    {&GpuViewQueryFunctionNames[0], u"GpuViewQueryA"},
    {&GpuViewQueryFunctionNames[1], u"GpuViewQueryB"},
    {&SampleColourCurveName, u"SampleColourCurve"},
    {&SampleFloatCurveName, u"SampleFloatCurve"},
    {&ExportParticleName, u"ExportParticle"},
    {&SampleCurlNoiseName, u"SampleCurlNoise"},
};

struct NarrowNameDeclaration {
  InternedName* Name;
  const char* Text;
};
// Each target is named by its own index, so a row's position here has no effect on the result. The
// row count does: it is reported as NarrowNames in the census.
const NarrowNameDeclaration NarrowNames[] = {
    {&GridSharedFunctionNames[0], "GetGridWorldSize"},
    {&GridSharedFunctionNames[1], "WorldToGridSpace"},
    {&GridSharedFunctionNames[2], "GridSpaceToCell"},
    {&GridSharedFunctionNames[3], "CellToLinearIndex"},
    {&Grid2DFunctionNames[0], "GetGridCellCounts2D"},
    {&Grid2DFunctionNames[1], "GetGridCellSize2D"},
    {&Grid2DFunctionNames[2], "GridSpaceToWorld"},
    {&Grid2DFunctionNames[3], "CellToGridSpaceA"},
    {&Grid2DFunctionNames[4], "CellToGridSpaceB"},
    {&Grid2DFunctionNames[5], "CellToGridSpaceC"},
    {&Grid2DFunctionNames[6], "LinearIndexToCell"},
    {&Grid2DCollectionFunctionNames[0], "GetCellValue"},
    {&Grid2DCollectionFunctionNames[1], "SetCellValue"},
    {&Grid2DCollectionFunctionNames[2], "SampleGridValue"},
    {&Grid3DFunctionNames[0], "GetGridCellCounts3D"},
    {&Grid3DFunctionNames[1], "GetGridCellSize3D"},
    {&NeighbourGridFunctionNames[0], "GetMaxNeighboursPerCell"},
    {&NeighbourGridFunctionNames[1], "CellSlotToLinearIndex"},
    {&NeighbourGridFunctionNames[2], "GetNeighbourIndex"},
    {&NeighbourGridFunctionNames[3], "SetNeighbourIndex"},
    {&NeighbourGridFunctionNames[4], "GetNeighbourCount"},
    {&NeighbourGridFunctionNames[5], "SetNeighbourCount"},
    {&AttributeReaderFunctionNames[0], "GetNumSpawnedParticles"},
    {&AttributeReaderFunctionNames[1], "GetSpawnedIdAtIndex"},
    {&AttributeReaderFunctionNames[2], "GetNumParticles"},
    {&AttributeReaderFunctionNames[3], "GetParticleIndex"},
    {&AttributeReaderFunctionNames[4], "GetIntById"},
    {&AttributeReaderFunctionNames[5], "GetBoolById"},
    {&AttributeReaderFunctionNames[6], "GetFloatById"},
    {&AttributeReaderFunctionNames[7], "GetVector2ById"},
    {&AttributeReaderFunctionNames[8], "GetVector3ById"},
    {&AttributeReaderFunctionNames[9], "GetFloat4CById"},
    {&AttributeReaderFunctionNames[10], "GetFloat4AById"},
    {&AttributeReaderFunctionNames[11], "GetFloat4BById"},
    {&AttributeReaderFunctionNames[12], "GetIdById"},
    {&AttributeReaderFunctionNames[13], "GetIntByIndex"},
    {&AttributeReaderFunctionNames[14], "GetBoolByIndex"},
    {&AttributeReaderFunctionNames[15], "GetFloatByIndex"},
    {&AttributeReaderFunctionNames[16], "GetVector2ByIndex"},
    {&AttributeReaderFunctionNames[17], "GetVector3ByIndex"},
    {&AttributeReaderFunctionNames[18], "GetFloat4CByIndex"},
    {&AttributeReaderFunctionNames[19], "GetFloat4AByIndex"},
    {&AttributeReaderFunctionNames[20], "GetFloat4BByIndex"},
    {&AttributeReaderFunctionNames[21], "GetIdByIndex"},
};

// The String constants with their code-unit counts (terminator included).
struct StringDeclaration {
  String* Constant;
  const char16_t* Text;
  int32_t CodeUnits;
};

// Appending does not check the bound, so the size must cover the 26 rows of the Strings table plus
// SkeletalMeshParameterCount. With 66 places, 40 are left for the skeletal mesh names. Raise it
// together with either table.
DeclaredStringConstant DeclaredStrings[66];
int32_t DeclaredStringCount = 0;

// Sets the constant and appends its census entry. CodeUnits is recorded as passed and not measured
// here, so whoever edits a text must recount it: "Grid_" has five characters and a terminator,
// hence 6.
void DeclareString(String& Constant, const char16_t* Text, int32_t CodeUnits) {
  // Exactly CodeUnits units, the last the terminator: a text of another
  // length is a fault of this table.
  Constant = String(Text);
  // Keeps the constant's address, not a copy, so only objects that live as long as the process may
  // be declared.
  DeclaredStrings[DeclaredStringCount++] = {&Constant, CodeUnits};
}

// The bool exists so that its initialiser runs once before main; its value carries no information.
[[maybe_unused]] const bool NamesDeclared = [] {
  for (const WideNameDeclaration& D : WideNames) InternedName::InitFromWideText(*D.Name, D.Text, NameMode::FindOrAdd);
  for (const NarrowNameDeclaration& D : NarrowNames)
    InternedName::InitFromNarrowText(*D.Name, D.Text, NameMode::FindOrAdd);

  // Row order is the order of the census: 0 to 6 are the 2-D grid, 7 to 13 the neighbour grid, 14
  // the curl noise offset and 15 to 25 the attribute reader. The skeletal mesh names follow from
  // 26.
  const StringDeclaration Strings[] = {
      {&Grid2DParameterNames[0], u"NumCells_", 10},
      {&Grid2DParameterNames[1], u"NumTiles_", 10},
      {&Grid2DParameterNames[2], u"CellSize_", 10},
      {&Grid2DParameterNames[3], u"GridWorldSize_", 15},
      {&Grid2DParameterNames[4], u"Grid_", 6},
      {&Grid2DParameterNames[5], u"OutputGrid_", 12},
      {&Grid2DParameterNames[6], u"Sampler_", 9},
      {&NeighbourGridParameterNames[0], u"NumCells3_", 11},
      {&NeighbourGridParameterNames[1], u"CellSize3_", 11},
      {&NeighbourGridParameterNames[2], u"MaxNeighboursPerCell_", 22},
      {&NeighbourGridParameterNames[3], u"NeighbourIndicesR_", 19},
      {&NeighbourGridParameterNames[4], u"NeighbourCountsToRead_", 23},
      {&NeighbourGridParameterNames[5], u"OutputNeighbourCountsToWrite", 29},
      {&NeighbourGridParameterNames[6], u"OutputNeighbourIndicesW_", 25},
      {&CurlNoiseOffsetParameterName, u"NoiseOffsetXYZ_", 16},
      {&AttributeReaderParameterNames[0], u"ReaderSourceDataSetView_", 25},
      {&AttributeReaderParameterNames[1], u"ReaderSpawnCount_", 18},
      {&AttributeReaderParameterNames[2], u"IdToIndexTable_", 16},
      {&AttributeReaderParameterNames[3], u"BufferAcquireTag_", 18},
      {&AttributeReaderParameterNames[4], u"CountSlotIndex_", 16},
      {&AttributeReaderParameterNames[5], u"ReaderFloatDataView_", 21},
      {&AttributeReaderParameterNames[6], u"ReaderInt32DataView_", 21},
      {&AttributeReaderParameterNames[7], u"FloatStrideInFloats_", 21},
      {&AttributeReaderParameterNames[8], u"IntStrideInInt32s_", 19},
      {&AttributeReaderParameterNames[9], u"AttributeOffsets_", 18},
      {&AttributeReaderParameterNames[10], u"ParticleIdAcquireTagOffset_", 28},
  };
  for (const StringDeclaration& D : Strings) DeclareString(*D.Constant, D.Text, D.CodeUnits);
  // The skeletal mesh table is the mesh provider's (made with its own
  // start-up); it is counted here with the other constants.
  for (int32_t k = 0; k < SkeletalMeshParameterCount; ++k)
    DeclaredStrings[DeclaredStringCount++] = {&SkeletalMeshNameTable[k], SkeletalMeshParameterCodeUnits[k]};
  return true;
}();

// One token per phase-5 entry: each builds and registers one class layout.
template <int32_t K>
void RegisterGpuParametersLayout() {
  // The index is a template argument because the registry takes a plain function without
  // arguments; each instantiation therefore carries its own K.
  StaticTypeLayout::Register(GeneralGpuParametersLayoutGetters[K]());
}

// Only registers the callbacks. The layouts themselves are built when the callbacks run in phase
// 5, not during this initialiser.
[[maybe_unused]] const bool GpuParametersLayoutsDeclared = [] {
  using Callback = void (*)();
  // The list, GpuParametersLayoutTokens and GeneralGpuParametersLayoutCount must agree at nine. A
  // larger count would leave null callbacks at the end of this array and index past the tokens; a
  // smaller one does not compile.
  constexpr Callback Callbacks[GeneralGpuParametersLayoutCount] = {
      &RegisterGpuParametersLayout<0>, &RegisterGpuParametersLayout<1>, &RegisterGpuParametersLayout<2>,
      &RegisterGpuParametersLayout<3>, &RegisterGpuParametersLayout<4>, &RegisterGpuParametersLayout<5>,
      &RegisterGpuParametersLayout<6>, &RegisterGpuParametersLayout<7>, &RegisterGpuParametersLayout<8>};
  for (int32_t k = 0; k < GeneralGpuParametersLayoutCount; ++k)
    RegisterPhaseCallback(&GpuParametersLayoutTokens[k], 5, Callbacks[k]);
  return true;
}();

}  // namespace

// Takes the counts from the tables and the registry, so a lost declaration shows up as a changed
// number. With everything in place the total is 1 + 66 + 11 + 44 + 9 = 131.
GeneralDeclarationCounts GetGeneralDeclarationCounts() {
  GeneralDeclarationCounts Counts;
  // The lock has no table to be counted from, so this number is kept by hand.
  Counts.Locks = 1;
  Counts.Strings = DeclaredStringCount;
  Counts.WideNames = int32_t(sizeof(WideNames) / sizeof(WideNames[0]));
  Counts.NarrowNames = int32_t(sizeof(NarrowNames) / sizeof(NarrowNames[0]));
  // The loop variable must be a reference: the registry is asked by address, and a copy's address
  // would match no entry. A token registered under another phase, or not at all, adds 0.
  for (const uint8_t& Token : GpuParametersLayoutTokens)
    Counts.PhaseCallbacks += GetModuleRegistry().FindPhaseCallbackPhase(&Token) == 5 ? 1 : 0;
  return Counts;
}

// Hands out the table itself, not a copy. It is complete once this file's initialisers have run,
// and only the returned number of entries is filled.
int32_t GetGeneralStringConstants(const DeclaredStringConstant*& Out) {
  Out = DeclaredStrings;
  return DeclaredStringCount;
}
