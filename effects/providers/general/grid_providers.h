#pragma once
// The script side of the grid providers: the processor body of the 3-D
// grid's world size, the template keys and the GPU parameter objects'
// binding and per-dispatch setting. The signature tables, binders and texts
// themselves are the classes' overrides (grid_providers.cpp).
//
// On the processor a grid computes almost nothing: every function binds to
// the do-nothing call except the world size (both grids) and the 2-D cell
// size. The 2-D world size reads the instance's data, the 3-D one the
// provider's setting.
#include <cstdint>

#include "effects/providers/general/general_providers.h"
#include "effects/providers/general/gpu_parameters.h"
#include "effects/runtime/provider_dispatch_context.h"

// The template keys (their lengths are part of the templates' contract).
inline constexpr char16_t GridFunctionSymbolKey[] = u"FunctionName";
inline constexpr char16_t Grid2DNumCellsKey[] = u"NumCellsName";
inline constexpr char16_t Grid2DCellSizeKey[] = u"CellSizeName";
inline constexpr char16_t GridWorldSizeKey[] = u"GridWorldSizeName";
inline constexpr char16_t Grid3DNumCellsKey[] = u"NumCells3Name";
inline constexpr char16_t Grid3DCellSizeKey[] = u"CellSize3Name";

// Writes the provider's WorldSize setting (x, y, z) to the three outputs of
// every instance; the instance-data operand is decoded and not used.
void GridWorldSize3DBody(Grid3DProviderBase& Provider, VmContext& Context);

// Binding by composed names, in the parameter order of each object.
void BindGrid2DCollectionGpuParameters(Grid2DCollectionGpuParameters& Parameters, const String& Symbol,
                                       const ShaderParameterMap& Map);
void BindNeighbourGrid3DGpuParameters(NeighbourGrid3DGpuParameters& Parameters, const String& Symbol,
                                      const ShaderParameterMap& Map);

// The set entries at each dispatch. Missing records bind the fallbacks:
// zero counts and sizes, the fallback texture or buffers, the dispatcher's
// scratch writable resources for outputs the stage writes.
void SetGrid2DCollectionGpuParameters(const Grid2DCollectionGpuParameters& Parameters, GpuCommandList& Commands,
                                      const ProviderDispatchContext& Context);
void SetNeighbourGrid3DGpuParameters(const NeighbourGrid3DGpuParameters& Parameters, GpuCommandList& Commands,
                                     const ProviderDispatchContext& Context);
// After the dispatch: unbinds each writable output the program uses.
void UnbindGrid2DCollectionOutputs(const Grid2DCollectionGpuParameters& Parameters, GpuCommandList& Commands,
                                   const ProviderDispatchContext& Context);
void UnbindNeighbourGrid3DOutputs(const NeighbourGrid3DGpuParameters& Parameters, GpuCommandList& Commands,
                                  const ProviderDispatchContext& Context);

// The objects a compiled program holds for the two grids.
using Grid2DCollectionGpuParameterObject =
    ProviderGpuParameterObject<Grid2DCollectionGpuParameters, &GetGrid2DCollectionGpuParametersLayout>;
using NeighbourGrid3DGpuParameterObject =
    ProviderGpuParameterObject<NeighbourGrid3DGpuParameters, &GetNeighbourGrid3DGpuParametersLayout>;

// The render-target format setting's host pixel format: 0 -> 3, 1 -> 40,
// 2 and 3 -> 2, 4 -> 21, 5 -> 15, 6 -> 10, 7 -> 13, 8 -> 17, 9 -> 1,
// 10 -> 18, anything else 0.
uint8_t GridTextureFormat(int32_t FormatSetting);
// The grid texture's pixel format (one float per texel).
inline constexpr uint8_t GridPixelFormat = 13;
// The grid texture's largest width in cells: a grid wider than this is
// clamped to it at set-up, so a row of tiles always holds at least one.
inline constexpr int32_t GridMaxTextureWidth = 16384;
