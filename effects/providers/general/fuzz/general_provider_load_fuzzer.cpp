// Loads one general provider class from arbitrary archive bytes (the first
// byte picks the class, the second the dispatch's stage kind), runs its
// after-load step, sets up an effect instance's data for it, records each of
// its dispatch entries on a command list (with every binding in use, and
// again with none), then tears the instance down. Whatever the settings
// hold, nothing may crash, divide by zero or convert out of range (the
// sanitizers stop the run), and no buffer or texture may be made from a
// wrapped size: a record either lacks its storage or holds exactly what
// its counts ask for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/providers/general/attribute_reader_gpu.h"
#include "effects/providers/general/general_dispatch.h"
#include "effects/providers/general/grid_providers.h"
#include "effects/providers/general/particle_export.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "host/io/archive.h"
#include "host/render/render_device.h"
#include "host/tasks/task_scheduler.h"

namespace {

ReflectedClass* PickClass(uint8_t Choice) {
  ReflectedClass* const Classes[] = {
      Grid2DCollectionProvider::StaticClass(), NeighbourGrid3DProvider::StaticClass(),
      ParticleExportProvider::StaticClass(),   AttributeReaderProvider::StaticClass(),
      CameraProvider::StaticClass(),           CurlNoiseProvider::StaticClass(),
      CollisionQueryProvider::StaticClass(),   GpuViewQueryProvider::StaticClass(),
      CounterProvider::StaticClass(),
  };
  return Classes[Choice % (sizeof(Classes) / sizeof(Classes[0]))];
}

// Every parameter of a record bound (Bound) or none.
template <typename T>
T BoundParameters(bool Bound) {
  T Parameters{};
  if (!Bound) return Parameters;
  auto* Bytes = reinterpret_cast<uint8_t*>(&Parameters);
  // Each binding is a run of 16-bit words whose last word is non-zero when
  // bound; filling every word after the base part with a small index binds
  // them all, each at its own slot.
  for (size_t At = sizeof(ProviderGpuParametersBase); At + 1 < sizeof(T); At += 2) {
    const uint16_t Word = uint16_t(1 + (At / 2) % 7);
    std::memcpy(Bytes + At, &Word, 2);
  }
  return Parameters;
}

void CheckNeighbourRecord(const NeighbourGrid3DInstanceData& Record) {
  const uint64_t Cells = uint64_t(uint32_t(Record.NumCellsX)) * uint32_t(Record.NumCellsY) * uint32_t(Record.NumCellsZ);
  if (Record.NeighbourCounts.Buffer && Record.NeighbourCounts.NumBytes != Cells * 4) std::abort();
  if (Record.NeighbourIndices.Buffer &&
      Record.NeighbourIndices.NumBytes != Cells * uint32_t(Record.MaxNeighboursPerCell) * 4)
    std::abort();
}

void CheckGridRecord(const Grid2DInstanceRecord& Record) {
  const Grid2DInstanceData& D = Record.Data;
  for (const GpuTextureRecord* Texture : Record.TextureRecords) {
    if (!Texture || !Texture->Texture) continue;
    const uint64_t Bytes = uint64_t(D.NumCellsX) * uint64_t(D.TilesX) * uint64_t(D.NumCellsY) * uint64_t(D.TilesY) * 4;
    if (Texture->ByteSize != Bytes) std::abort();
  }
}

void RunDispatch(FunctionProvider& Provider, uint64_t InstanceId, uint8_t Stage, bool Bound) {
  static GpuSimulationDispatcher Dispatcher;
  ProviderDispatchContext Context;
  Context.Proxy = Provider.GetRenderProxy();
  Context.InstanceId = InstanceId;
  Context.Dispatcher = &Dispatcher;
  Context.IsOutputStage = Stage & 1;
  Context.IsIterationSource = (Stage >> 1) & 1;
  GpuCommandList Commands;
  if (auto* Grid = dynamic_cast<Grid2DCollectionProvider*>(&Provider)) {
    auto* Proxy = static_cast<Grid2DCollectionProxy*>(Grid->GetRenderProxy());
    Proxy->PrepareInstance(Commands, InstanceId);
    if (const Grid2DInstanceRecord* Record = Proxy->Records.Find(InstanceId)) CheckGridRecord(*Record);
    const auto Parameters = BoundParameters<Grid2DCollectionGpuParameters>(Bound);
    SetGrid2DCollectionGpuParameters(Parameters, Commands, Context);
    UnbindGrid2DCollectionOutputs(Parameters, Commands, Context);
    Proxy->ClearTextures(Commands, InstanceId);
    Proxy->SwapTextures(InstanceId);
  } else if (auto* Neighbour = dynamic_cast<NeighbourGrid3DProvider*>(&Provider)) {
    auto* Proxy = static_cast<NeighbourGrid3DProxy*>(Neighbour->GetRenderProxy());
    if (const NeighbourGrid3DInstanceData* Record = Proxy->Records.Find(InstanceId)) CheckNeighbourRecord(*Record);
    const auto Parameters = BoundParameters<NeighbourGrid3DGpuParameters>(Bound);
    SetNeighbourGrid3DGpuParameters(Parameters, Commands, Context);
    UnbindNeighbourGrid3DOutputs(Parameters, Commands, Context);
  } else if (dynamic_cast<AttributeReaderProvider*>(&Provider)) {
    const AttributeReaderGpuParameters Parameters{};
    SetAttributeReaderGpuParameters(Parameters, Commands, Context);
  } else if (dynamic_cast<CurlNoiseProvider*>(&Provider)) {
    SetCurlNoiseGpuParameters(BoundParameters<CurlNoiseGpuParameters>(Bound), Commands, Context);
  } else if (dynamic_cast<CollisionQueryProvider*>(&Provider)) {
    SetCollisionQueryGpuParameters(BoundParameters<CollisionQueryGpuParameters>(Bound), Commands, Context);
  } else {
    SetCameraGpuParameters(BoundParameters<CameraGpuParameters>(Bound).PassParameterBuffer, Commands);
  }
}

// The stand-in device backs every texture and buffer with host memory. A
// grid whose set-up asks for more than this is set up without a device (its
// records then stay empty), so that one input cannot exhaust the fuzzer's
// memory with sizes that are large but valid.
constexpr uint64_t HarnessStorageBudget = uint64_t(32) << 20;

uint64_t StorageAskedFor(FunctionProvider& Provider, const void* Data) {
  if (dynamic_cast<Grid2DCollectionProvider*>(&Provider)) {
    const auto& D = *static_cast<const Grid2DInstanceData*>(Data);
    const uint64_t Texels = uint64_t(uint32_t(D.NumCellsX)) * uint32_t(D.TilesX) * uint64_t(uint32_t(D.NumCellsY)) *
                            uint32_t(D.TilesY);
    return Texels * 4 * 2;  // two textures swap roles
  }
  if (dynamic_cast<NeighbourGrid3DProvider*>(&Provider)) {
    const auto& D = *static_cast<const NeighbourGrid3DInstanceData*>(Data);
    const uint64_t Cells = uint64_t(uint32_t(D.NumCellsX)) * uint32_t(D.NumCellsY) * uint32_t(D.NumCellsZ);
    return Cells * 4 + Cells * 4 * uint32_t(D.MaxNeighboursPerCell);
  }
  return 0;
}

// Sets the instance up once without a device to learn what it asks for.
bool FitsTheHarness(FunctionProvider& Provider, EffectInstance& Instance, void* Data) {
  GpuDevice* const Device = GpuDeviceInstance;
  GpuDeviceInstance = nullptr;
  bool Fits = true;
  if (Provider.InitPerInstanceData(Data, &Instance)) {
    Fits = StorageAskedFor(Provider, Data) <= HarnessStorageBudget;
    Provider.DestroyPerInstanceData(Data, &Instance);
  }
  GetTaskScheduler().ProcessThreadQueue(TaskThreadMain);
  GpuDeviceInstance = Device;
  return Fits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool Ready = [] {
    InitializeGpuDevice();
    return true;
  }();
  (void)Ready;
  if (Size < 2) return 0;
  ReflectedClass* Class = PickClass(Data[0]);
  const uint8_t Stage = Data[1];
  auto* Provider = static_cast<FunctionProvider*>(ConstructObject(Class, GetDefaultObjectOwner(), nullptr));
  if (!Provider) return 0;
  MemoryReader Reader(Data + 2, int64_t(Size - 2));
  Provider->Serialize(Reader);
  Provider->AfterLoad();

  EffectInstance Instance;
  Instance.UniqueId = 0x100000001ull * (1 + Data[0]);
  const int32_t Bytes = Provider->PerInstanceDataSize();
  std::vector<uint64_t> Block(size_t(Bytes > 0 ? Bytes : 8) / 8 + 1);
  GpuDevice* const Device = GpuDeviceInstance;
  if (Bytes > 0 && !FitsTheHarness(*Provider, Instance, Block.data())) GpuDeviceInstance = nullptr;
  const bool Made = Bytes > 0 && Provider->InitPerInstanceData(Block.data(), &Instance);
  RunDispatch(*Provider, Instance.UniqueId, Stage, true);
  RunDispatch(*Provider, Instance.UniqueId, Stage, false);
  if (Made) {
    Provider->PostSimulateInstance(Block.data(), &Instance, 0.016f);
    Provider->DestroyPerInstanceData(Block.data(), &Instance);
  }
  GetTaskScheduler().ProcessThreadQueue(TaskThreadMain);
  GpuDeviceInstance = Device;
  Provider->MarkForDisposal();
  CollectGarbage();
  return 0;
}
