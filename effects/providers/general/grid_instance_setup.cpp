// Per-instance set-up and tear-down of the two grids, the 2-D grid's copies
// into render targets and its render-side texture upkeep.
//
// Settings come from stored assets, so every count is taken as at least 1
// before it divides anything, float counts are converted only inside the
// int32 range, and every size is computed in 64 bits; a size the device
// cannot hold leaves the render record without storage, and the dispatch
// then binds fallbacks.
#include <cmath>
#include <new>

#include "effects/providers/general/general_render_commands.h"
#include "effects/providers/general/grid_providers.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/provider_dispatch_context.h"
#include "host/render/texture.h"

namespace {

// The largest count a float setting turns into (far past any device size,
// so the 64-bit products stay exact).
constexpr float GridMaxDerivedCount = 1073741824.0f;

int32_t AtLeastOne(int32_t Count) { return Count < 1 ? 1 : Count; }

// trunc(Value) as a count: NaN, negatives and values below 1 give 1.
int32_t TruncToCount(float Value) {
  if (!(Value >= 1.0f)) return 1;
  if (Value >= GridMaxDerivedCount) return int32_t(GridMaxDerivedCount);
  return int32_t(Value);
}

}  // namespace

uint8_t GridTextureFormat(int32_t FormatSetting) {
  static constexpr uint8_t Formats[] = {3, 40, 2, 2, 21, 15, 10, 13, 17, 1, 18};
  if (FormatSetting < 0 || FormatSetting >= int32_t(sizeof(Formats))) return 0;
  return Formats[FormatSetting];
}

// ---------------------------------------------------------------------------
// 2-D grid.

bool Grid2DCollectionProvider::InitPerInstanceData(void* Memory, EffectInstance* Instance) {
  auto* Data = ::new (Memory) Grid2DInstanceData();
  const uint64_t Id = Instance ? Instance->UniqueId : 0;
  InstanceDataMap.Add(Id, Data);

  // A grid wider than the texture allows is clamped to it, so a row of
  // tiles always holds at least one tile.
  int32_t CellsX = AtLeastOne(NumCellsX);
  if (CellsX > GridMaxTextureWidth) CellsX = GridMaxTextureWidth;
  int32_t CellsY = AtLeastOne(NumCellsY);
  const int32_t Attributes = AtLeastOne(NumAttributes);
  Data->NumCellsX = CellsX;
  Data->NumCellsY = CellsY;
  const int32_t PerRow = GridMaxTextureWidth / CellsX;
  Data->TilesX = Attributes < PerRow ? Attributes : PerRow;
  Data->TilesY = int32_t(std::ceil(double(Attributes) / double(Data->TilesX)));

  float World[2] = {WorldSize.x, WorldSize.y};
  if (SetGridFromMaxAxis) {
    const float Cell = (World[0] > World[1] ? World[0] : World[1]) / float(AtLeastOne(NumCellsMaxAxis));
    // A cell not above the tolerance (an empty or inverted world) leaves
    // the counts as set.
    if (Cell > GeneralCellSizeTolerance) {
      const float Inverse = 1.0f / Cell;
      CellsX = TruncToCount(World[0] * Inverse);
      CellsY = TruncToCount(World[1] * Inverse);
      if (World[0] > World[1] && std::fabs(float(CellsY) * Cell - World[1]) > GeneralCellSizeTolerance) {
        ++CellsY;
      } else if (World[0] < World[1] && std::fabs(float(CellsX) * Cell - World[0]) > GeneralCellSizeTolerance) {
        ++CellsX;
      }
      World[0] = float(CellsX) * Cell;
      World[1] = float(CellsY) * Cell;
      Data->NumCellsX = CellsX;
      Data->NumCellsY = CellsY;
      NumCellsX = CellsX;
      NumCellsY = CellsY;
    }
  }
  for (int32_t k = 0; k < 2; ++k) Data->WorldSize[k] = World[k];
  Data->CellSize[0] = World[0] / float(Data->NumCellsX);
  Data->CellSize[1] = World[1] / float(Data->NumCellsY);

  if (auto* Proxy = static_cast<Grid2DCollectionProxy*>(RenderProxy)) {
    InitGrid2DRecordCommand::RunOrEnqueue(
        InitGrid2DRecordPayload{Proxy, Id, *Data, StageSet(OutputStages), StageSet(IterationStages)});
  }
  return true;
}

void Grid2DCollectionProvider::DestroyPerInstanceData(void*, EffectInstance* Instance) {
  const uint64_t Id = Instance ? Instance->UniqueId : 0;
  InstanceDataMap.Remove(Id);
  if (auto* Proxy = static_cast<Grid2DCollectionProxy*>(RenderProxy))
    RemoveGrid2DRecordCommand::RunOrEnqueue(GridRecordRemovalPayload<Grid2DCollectionProxy>{Proxy, Id, 0});
}

namespace {

uint8_t TargetFormat(const RenderTargetTexture& Target) {
  return Target.ExplicitFormat != 0 ? Target.ExplicitFormat : GridTextureFormat(Target.FormatSetting);
}

}  // namespace

bool Grid2DCollectionProvider::CopyToRenderTarget(EffectComponent* Component, RenderTargetTexture* Target,
                                                  int32_t& OutTilesX, int32_t& OutTilesY) {
  EffectInstance* Instance = Component ? Component->GetEffectInstance() : nullptr;
  Grid2DInstanceData* const* Found = Instance ? InstanceDataMap.Find(Instance->UniqueId) : nullptr;
  if (!Found || !*Found) {
    OutTilesX = -1;
    OutTilesY = -1;
    return false;
  }
  const Grid2DInstanceData& Data = **Found;
  OutTilesX = Data.TilesX;
  OutTilesY = Data.TilesY;
  if (!Target) return false;
  const int64_t Width = int64_t(NumCellsX) * Data.TilesX;
  const int64_t Height = int64_t(NumCellsY) * Data.TilesY;
  if (Target->SizeX != Width || Target->SizeY != Height || TargetFormat(*Target) != GridPixelFormat) return false;
  if (auto* Proxy = static_cast<Grid2DCollectionProxy*>(RenderProxy)) {
    CopyGridToRenderTargetCommand::RunOrEnqueue(
        GridRenderTargetCopyPayload{Proxy, Instance->UniqueId, Target->Resource, -1});
  }
  return true;
}

bool Grid2DCollectionProvider::CopyAttributeToRenderTarget(EffectComponent* Component, RenderTargetTexture* Target,
                                                           int32_t AttributeIndex) {
  if (!Component || !Target) return false;
  EffectInstance* Instance = Component->GetEffectInstance();
  if (!Instance || AttributeIndex < 0 || AttributeIndex >= NumAttributes) return false;
  if (Target->SizeX != NumCellsX || Target->SizeY != NumCellsY || TargetFormat(*Target) != GridPixelFormat)
    return false;
  if (auto* Proxy = static_cast<Grid2DCollectionProxy*>(RenderProxy)) {
    CopyGridAttributeToRenderTargetCommand::RunOrEnqueue(
        GridRenderTargetCopyPayload{Proxy, Instance->UniqueId, Target->Resource, AttributeIndex});
  }
  return true;
}

void Grid2DCollectionProvider::GetTextureSize(const EffectInstance* Instance, int32_t& OutX, int32_t& OutY) const {
  Grid2DInstanceData* const* Found = Instance ? InstanceDataMap.Find(Instance->UniqueId) : nullptr;
  if (!Found || !*Found) {
    OutX = -1;
    OutY = -1;
    return;
  }
  OutX = (*Found)->NumCellsX * (*Found)->TilesX;
  OutY = (*Found)->NumCellsY * (*Found)->TilesY;
}

void Grid2DCollectionProxy::PrepareInstance(GpuCommandList&, uint64_t InstanceId) {
  Grid2DInstanceRecord* Record = Records.Find(InstanceId);
  if (!Record) return;
  for (GpuTextureRecord* Texture : Record->TextureRecords)
    if (Texture && Texture != Record->GridTexture && Texture->Texture) return;
  const Grid2DInstanceData& D = Record->Data;
  if (D.NumCellsX < 1 || D.NumCellsY < 1 || D.TilesX < 1 || D.TilesY < 1) return;
  const uint64_t Width = uint64_t(D.NumCellsX) * uint64_t(D.TilesX);
  const uint64_t Height = uint64_t(D.NumCellsY) * uint64_t(D.TilesY);
  // A texture wider or taller than a device can make stays unmade; the
  // dispatch then binds the fallback texture.
  if (Width > uint64_t(GridMaxTextureWidth) || Height > uint64_t(GridMaxTextureWidth)) return;
  auto* Made = new GpuTextureRecord;
  if (!Made->Initialize(4, uint32_t(Width), uint32_t(Height), GridPixelFormat, 0x10008)) {
    delete Made;
    return;
  }
  Record->TextureRecords.Add(Made);
}

void Grid2DCollectionProxy::PrepareDispatch(GpuCommandList& Commands, const ProviderDispatchContext& Context) {
  ClearTextures(Commands, Context.InstanceId);
}

void Grid2DCollectionProxy::BeforeStage(GpuCommandList& Commands, const ProviderDispatchContext& Context) {
  if (Context.IsOutputStage) PrepareInstance(Commands, Context.InstanceId);
}

void Grid2DCollectionProxy::AfterStage(GpuCommandList&, const ProviderDispatchContext& Context) {
  if (Context.IsOutputStage) SwapTextures(Context.InstanceId);
}

void Grid2DCollectionProxy::SwapTextures(uint64_t InstanceId) {
  Grid2DInstanceRecord* Record = Records.Find(InstanceId);
  if (!Record) return;
  for (GpuTextureRecord* Texture : Record->TextureRecords) {
    if (Texture && Texture != Record->GridTexture && Texture->Texture) {
      Record->GridTexture = Texture;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Neighbour grid.

bool NeighbourGrid3DProvider::InitPerInstanceData(void* Memory, EffectInstance* Instance) {
  auto* Data = ::new (Memory) NeighbourGrid3DInstanceData();
  int32_t Counts[3] = {AtLeastOne(NumCellsX), AtLeastOne(NumCellsY), AtLeastOne(NumCellsZ)};
  float World[3] = {WorldSize.x, WorldSize.y, WorldSize.z};
  // A cell size not above the tolerance leaves the counts as set.
  if (SetGridFromCellSize && CellSize > GeneralCellSizeTolerance) {
    const float Inverse = 1.0f / CellSize;
    for (int32_t k = 0; k < 3; ++k) Counts[k] = TruncToCount(World[k] * Inverse);
    // Only the x axis decides whether every axis gets one more cell.
    if (std::fabs(float(Counts[0]) * CellSize - World[0]) > GeneralCellSizeTolerance) {
      for (int32_t k = 0; k < 3; ++k) {
        ++Counts[k];
        World[k] = float(Counts[k]) * CellSize;
      }
    }
  }
  Data->NumCellsX = Counts[0];
  Data->NumCellsY = Counts[1];
  Data->NumCellsZ = Counts[2];
  Data->MaxNeighboursPerCell = MaxNeighboursPerCell < 0 ? 0 : MaxNeighboursPerCell;
  for (int32_t k = 0; k < 3; ++k) Data->WorldSize[k] = World[k];

  if (auto* Proxy = static_cast<NeighbourGrid3DProxy*>(RenderProxy)) {
    InitNeighbourGridRecordPayload Payload;
    Payload.Proxy = Proxy;
    Payload.NumCellsX = Counts[0];
    Payload.NumCellsY = Counts[1];
    Payload.NumCellsZ = Counts[2];
    Payload.MaxNeighboursPerCell = Data->MaxNeighboursPerCell;
    for (int32_t k = 0; k < 3; ++k) Payload.WorldSize[k] = World[k];
    Payload.OutputStages = OutputStages;
    Payload.IterationStages = IterationStages;
    Payload.InstanceId = Instance ? Instance->UniqueId : 0;
    InitNeighbourGridRecordCommand::RunOrEnqueue(std::move(Payload));
  }
  return true;
}

void NeighbourGrid3DProvider::DestroyPerInstanceData(void* Memory, EffectInstance* Instance) {
  if (Memory) static_cast<NeighbourGrid3DInstanceData*>(Memory)->~NeighbourGrid3DInstanceData();
  if (auto* Proxy = static_cast<NeighbourGrid3DProxy*>(RenderProxy)) {
    RemoveNeighbourGridRecordCommand::RunOrEnqueue(
        GridRecordRemovalPayload<NeighbourGrid3DProxy>{Proxy, Instance ? Instance->UniqueId : 0, 0});
  }
}
