// Loads one general provider class from arbitrary archive bytes (the first
// byte picks the class, the second the dispatch's stage kind), runs its
// after-load step, sets up an effect instance's data for it, records each of
// its dispatch entries on a command list (with every binding in use, and
// again with none; the providers with their own parameter object through
// their set-parameter virtual, the skeletal mesh also with a render record
// made from the same bytes), then tears the instance down. The skeletal mesh's
// instance is owned by an effect component attached to a small skinned
// component and has GPU emitters, so the loaded settings (level, regions,
// bone and socket filters, flags) drive its whole set-up, its GPU objects,
// a tick and the tear-down. Whatever the settings
// hold, nothing may crash, divide by zero or convert out of range (the
// sanitizers stop the run), and no buffer or texture may be made from a
// wrapped size: a record either lacks its storage or holds exactly what
// its counts ask for.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "effects/providers/functions/function_providers.h"
#include "effects/providers/general/attribute_reader_gpu.h"
#include "effects/providers/general/general_dispatch.h"
#include "effects/providers/general/grid_providers.h"
#include "effects/providers/general/particle_export.h"
#include "effects/providers/mesh_sampling/mesh_gpu_parameters.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "host/io/archive.h"
#include "host/render/render_device.h"
#include "host/tasks/shared_resource.h"
#include "host/tasks/task_scheduler.h"
#include "host/world/sampled_mesh.h"
#include "host/world/world.h"

namespace {

// The render-side changes the providers queue (records made, removed, the
// proxy deleted) and the main-thread tasks: run here, or every input's
// records would pile up in the render queue.
void RunQueuedWork() {
  GetTaskScheduler().ProcessThreadQueue(TaskThreadRender);
  GetTaskScheduler().ProcessThreadQueue(TaskThreadMain);
}

// Where a provider's record starts in its parameter object (after the
// laid-out object header).
constexpr size_t ProviderRecordOffset = 16;

ReflectedClass* PickClass(uint8_t Choice) {
  ReflectedClass* const Classes[] = {
      Grid2DCollectionProvider::StaticClass(), NeighbourGrid3DProvider::StaticClass(),
      ParticleExportProvider::StaticClass(),   AttributeReaderProvider::StaticClass(),
      CameraProvider::StaticClass(),           CurlNoiseProvider::StaticClass(),
      CollisionQueryProvider::StaticClass(),   GpuViewQueryProvider::StaticClass(),
      CounterProvider::StaticClass(),          FloatCurveProvider::StaticClass(),
      SkeletalMeshProvider::StaticClass(),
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
  } else {
    // The providers whose dispatch goes through their own parameter
    // object: made by the provider, every binding in use (or none), set
    // through the provider's virtual.
    LaidOutObject* Object = Provider.CreateGpuParameterObject();
    if (!Object) return;
    const size_t RecordBytes = Object->ActualLayout->Size - ProviderRecordOffset;
    auto* Record = reinterpret_cast<uint8_t*>(Object) + ProviderRecordOffset;
    for (size_t At = sizeof(ProviderGpuParametersBase); Bound && At + 1 < RecordBytes; At += 2) {
      const uint16_t Word = uint16_t(1 + (At / 2) % 7);
      std::memcpy(Record + At, &Word, 2);
    }
    Provider.SetGpuParameterObject(Object, Commands, Context);
    Provider.UnsetGpuParameterObject(Object, Commands, Context);
    DestroyFrozenObject(Object, GetStaticTypeLayoutB(), false);
  }
}

// A skeletal mesh render record for the instance from the input's bytes:
// counts and flags as stored, buffers made for small counts (the stand-in
// device backs them with host memory).
struct SkeletalRecordInput {
  MeshSamplingGpuBuffers Sampling;
  SkinningGpuBuffers Bones;
};

void AddSkeletalRecord(SkeletalMeshProvider& Provider, uint64_t InstanceId, const uint8_t* Data, size_t Size,
                       SkeletalRecordInput& Input) {
  int32_t Words[12] = {};
  std::memcpy(Words, Data, std::min(Size, sizeof(Words)));
  MeshSamplingGpuBuffers& S = Input.Sampling;
  S.RegionsUniform = uint8_t(Words[0]);
  S.RegionTriangleCount = Words[1];
  S.RegionVertexCount = Words[2];
  S.FilteredBoneCount = Words[3];
  S.ExcludedBoneIndex = Words[4];
  S.TexCoordSetCount = Words[5];
  S.SampleUniformly = uint8_t(Words[6] & 1);
  S.TriangleCount = Words[6] & 0xff;
  S.VertexCount = Words[7] & 0xff;
  S.InitGpuSide();
  SkinningGpuBuffers& B = Input.Bones;
  B.SectionBoneCount = Words[8] & 0xff;
  // Negative counts whole (the set entry's arithmetic must wrap, not
  // overflow), positive ones small.
  B.BoneCount = Words[9] < 0 ? Words[9] : Words[9] & 0xff;
  B.SocketCount = Words[10] & 0xff;
  B.InitGpuSide();
  for (int32_t K = 0; K < (Words[11] & 3); ++K) B.Upload(nullptr, 0, nullptr, 0);
  SkeletalRenderRecord Record;
  Record.GpuSamplingData = &S;
  Record.GpuBoneData = &B;
  Record.SampleUniformly = uint8_t(Words[11] >> 2 & 1);
  Record.SkinWeightKind2 = uint8_t(Words[11] >> 3 & 1);
  Record.VertexStride = Words[5];
  std::memcpy(&Record.DeltaSeconds, &Words[4], 4);
  std::memcpy(&Record.WorldMatrix, Data, std::min(Size, sizeof(Record.WorldMatrix)));
  static_cast<SkeletalMeshProxy*>(Provider.GetRenderProxy())->TakeInstanceData(Record, InstanceId);
}

// What a skeletal mesh instance samples: two levels of two triangles in two
// sections (each with its bone map), skin weights on both (fixed-stride on
// level 0, per-vertex on level 1), four named bones ("Root", "Spine", "Arm",
// "Hand"), a socket "Grip" on "Hand", a region "Arm" on level 1 and an
// empty one "Void" on level 0. The effect component that owns the instance
// hangs below the skinned component, which has render state and a pose.
struct SkinnedOwner {
  SkinnedOwner() {
    const int32_t Indices[] = {0, 1, 2, 2, 1, 3};
    for (int32_t Level = 0; Level < 2; ++Level) {
      const float S = float(Level + 1);
      const Vector3 Positions[] = {{0, 0, 0}, {S, 0, 0}, {0, S, 0}, {S, S, 1}};
      MeshRenderSection Sections[2];
      Sections[0].FirstIndex = 0;
      Sections[0].TriangleCount = 1;
      Sections[1].FirstIndex = 3;
      Sections[1].TriangleCount = 1;
      MeshLodDescription D;
      D.Indices = Indices;
      D.Positions = Positions;
      D.Sections = Sections;
      MeshLodInfo Info;
      Info.AreaWeightedSampling = Level == 0;
      Mesh.AddLod(D, Info);
      MeshSkinWeightDescription W;
      W.Kind = uint8_t(Level + 1);
      W.Data = Level == 0 ? std::span<const uint8_t>(FixedWeights) : std::span<const uint8_t>(VariableWeights);
      if (Level == 1) W.Stream = WeightStream;
      Mesh.SetSkinWeights(Level, W);
      const uint16_t First[] = {0, 1, 2}, Second[] = {2, 3};
      Mesh.SetSectionSkinning(Level, 0, 0, 3, First);
      Mesh.SetSectionSkinning(Level, 1, 3, 1, Second);
    }
    Matrix44 Bones[4];
    for (int32_t B = 0; B < 4; ++B) {
      Bones[B] = DefaultMatrix;
      Bones[B].M[3][0] = float(B);
    }
    Mesh.SetReferenceBones(Bones);
    const InternedName Names[] = {InternedName(u"Root"), InternedName(u"Spine"), InternedName(u"Arm"),
                                  InternedName(u"Hand")};
    Mesh.SetBoneNames(Names);
    Mesh.AddSocket(InternedName(u"Grip"), InternedName(u"Hand"), IdentityTransform);
    const int32_t Triangles[] = {0, 3}, Vertices[] = {0, 1, 2, 3};
    Mesh.AddRegion({InternedName(u"Arm"), 1, true}, Triangles, Vertices);
    Mesh.AddRegion({InternedName(u"Void"), 0, true}, {}, Vertices);

    Entity = ConstructObject<PlaceableObject>(GetDefaultObjectOwner());
    Skinned = ConstructObject<SampledMeshComponent>(Entity);
    Skinned->SetMesh(&Mesh);
    Transform Pose[4];
    for (int32_t B = 0; B < 4; ++B) {
      Pose[B] = IdentityTransform;
      Pose[B].Translation = {float(B), 0.5f, 0, 0};
    }
    Skinned->SetComponentSpaceTransforms(Pose);
    Skinned->OnRegister();
    Owner = ConstructObject<EffectComponent>(Entity);
    Owner->SetAttachParent(Skinned, InternedName());
  }

  static constexpr uint8_t FixedWeights[4 * 8] = {0, 255, 0, 0, 0, 0, 0, 0, 1, 128, 2, 127, 0, 0, 0, 0,
                                                  2, 255, 0, 0, 0, 0, 0, 0, 1, 200, 0, 55,  0, 0, 0, 0};
  // Vertex v's influences at byte 2v, one each.
  static constexpr uint8_t VariableWeights[8] = {0, 255, 1, 255, 2, 255, 1, 255};
  static constexpr uint32_t WeightStream[4] = {0u << 8 | 1, 2u << 8 | 1, 4u << 8 | 1, 6u << 8 | 1};

  SampledMesh Mesh;
  PlaceableObject* Entity = nullptr;
  SampledMeshComponent* Skinned = nullptr;
  EffectComponent* Owner = nullptr;
};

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
  RunQueuedWork();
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
  auto* Mesh = dynamic_cast<SkeletalMeshProvider*>(Provider);
  if (Mesh) {
    // Made once: the objects live as long as the process.
    static SkinnedOwner* const Owner = new SkinnedOwner;
    Instance.OwnerComponent = Owner->Owner;
    Instance.SetHasGpuEmitters(true);
  }
  const int32_t Bytes = Provider->PerInstanceDataSize();
  std::vector<uint64_t> Block(size_t(Bytes > 0 ? Bytes : 8) / 8 + 1);
  GpuDevice* const Device = GpuDeviceInstance;
  if (Bytes > 0 && !FitsTheHarness(*Provider, Instance, Block.data())) GpuDeviceInstance = nullptr;
  const bool Made = Bytes > 0 && Provider->InitPerInstanceData(Block.data(), &Instance);
  SkeletalRecordInput SkeletalInput;
  if (Mesh) {
    RunDispatch(*Provider, Instance.UniqueId, Stage, true);  // without a record
    AddSkeletalRecord(*Mesh, Instance.UniqueId, Data + 2, Size - 2, SkeletalInput);
  }
  RunDispatch(*Provider, Instance.UniqueId, Stage, true);
  RunDispatch(*Provider, Instance.UniqueId, Stage, false);
  if (Mesh && Made) {
    // The set-up's own record, its GPU objects initialised, after a tick
    // that pushed this frame's bones.
    RunQueuedWork();
    Provider->PreSimulateInstance(Block.data(), &Instance, 0.016f);
    RunQueuedWork();
    SkeletalRenderRecord Record;
    Mesh->WriteGpuInstanceData(&Record, Block.data(), Instance.UniqueId);
    static_cast<SkeletalMeshProxy*>(Mesh->GetRenderProxy())->TakePerInstanceData(&Record, &Instance.UniqueId);
    RunDispatch(*Provider, Instance.UniqueId, Stage, true);
  }
  if (Made) {
    Provider->PostSimulateInstance(Block.data(), &Instance, 0.016f);
    Provider->DestroyPerInstanceData(Block.data(), &Instance);
  }
  RunQueuedWork();
  GpuDeviceInstance = Device;
  Provider->MarkForDisposal();
  CollectGarbage();
  // The provider's proxy goes on the render side too.
  RunQueuedWork();
  // Released GPU resources wait on the deferred-destruction list for the
  // end of a frame, which never comes here: destroy them as a frame without
  // a render thread does, or every texture and buffer an input let go would
  // stay reachable from the list for the rest of the run.
  DrainDeferredDestructionList();
  return 0;
}
