#pragma once
// What the general providers declare before main (general_declarations.cpp),
// 131 declarations in five kinds: the collision query lock, 66 String
// constants (GPU parameter base names and the skeletal mesh name table),
// 11 function names made from UTF-16 texts, 44 made from 8-bit texts, and
// the nine phase-5 entries that build and register the GPU parameter
// layouts. The constants are written once at start-up and only read
// afterwards, from any thread.
#include <cstdint>

#include "core/containers/string.h"
#include "effects/providers/functions/function_providers.h"
#include "effects/providers/mesh_sampling/mesh_gpu_parameters.h"
#include "host/text/names.h"
#include "platform/critical_section.h"

// Taken by every processor function of the collision query provider for
// its whole instance loop.
extern CriticalSection CollisionQueryLock;

// ---- Function names.
extern InternedName CameraFunctionNames[5];  // GetCameraScalar, GetViewPositionAndAxes, GetViewMatricesGpuB,
                                             // GetViewMatricesGpuA, GetViewVectorsGpu
extern InternedName GpuViewQueryFunctionNames[2];
// SampleColourCurveName, SampleFloatCurveName: the curve providers' names
// (effects/providers/functions/function_providers.h).
extern InternedName ExportParticleName;
extern InternedName SampleCurlNoiseName;
// Shared by the 2-D and 3-D grid bases: GetGridWorldSize, WorldToGridSpace,
// GridSpaceToCell, CellToLinearIndex (one constant each for both).
extern InternedName GridSharedFunctionNames[4];
extern InternedName Grid2DFunctionNames[7];
extern InternedName Grid2DCollectionFunctionNames[3];
extern InternedName Grid3DFunctionNames[2];
extern InternedName NeighbourGridFunctionNames[6];
extern InternedName AttributeReaderFunctionNames[22];

// ---- GPU parameter base names (a parameter's name is its base name
// followed by the provider symbol).
enum class Grid2DParameter : int32_t { NumCells, NumTiles, CellSize, WorldSize, GridTexture, OutputGridTexture,
                                       GridSampler, Count };
enum class NeighbourGridParameter : int32_t { NumCells, CellSize, MaxNeighboursPerCell, NeighbourIndicesView,
                                              NeighbourCountsView, OutputNeighbourCounts, OutputNeighbourIndices,
                                              Count };
extern String Grid2DParameterNames[int32_t(Grid2DParameter::Count)];  // WorldSize is shared with the 3-D grid
extern String NeighbourGridParameterNames[int32_t(NeighbourGridParameter::Count)];
extern String CurlNoiseOffsetParameterName;
extern String AttributeReaderParameterNames[11];
// SkeletalMeshNameTable: effects/providers/mesh_sampling/mesh_gpu_parameters.h.

// ---- The census of the declarations (for their tests).
struct GeneralDeclarationCounts {
  int32_t Locks = 0;
  int32_t Strings = 0;
  int32_t WideNames = 0;
  int32_t NarrowNames = 0;
  int32_t PhaseCallbacks = 0;
  int32_t Total() const { return Locks + Strings + WideNames + NarrowNames + PhaseCallbacks; }
};
GeneralDeclarationCounts GetGeneralDeclarationCounts();
// Every String constant in start-up order with the code-unit count it was
// declared with (terminator included).
struct DeclaredStringConstant {
  const String* Constant;
  int32_t CodeUnits;
};
int32_t GetGeneralStringConstants(const DeclaredStringConstant*& Out);
// The phase-5 tokens, to find the entries.
extern uint8_t GpuParametersLayoutTokens[9];
