// An effect followed through the system, checked from outside: an effect component whose
// asset has a processor emitter ("Sampler": its spawn script samples a curve
// and its update script a skinned mesh, both through bound calls of the
// function providers) and a GPU-simulated emitter ("Gpu"), in the scene's
// world; a second component whose asset has no emitter, so that it is not
// valid to run. The render side is read in the scene drawing's last
// hook, on whichever thread draws, and handed to the main thread; the
// component's own scene proxy is read by a render command queued after each
// frame, behind the snapshots the frame's end sent it.
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "core/math/matrix_math.h"
#include "core/math/transform_math.h"
#include "effects/providers/functions/function_providers.h"
#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"
#include "effects/render/effect_renderer.h"
#include "effects/render/testing/compiled_script_program.h"
#include "effects/render/testing/test_meshes.h"
#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_cull_settings.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/renderer_settings.h"
#include "effects/runtime/scene_effect_registry.h"
#include "effects/runtime/testing/effect_asset_builder.h"
#include "host/render/platform_features.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"
#include "host/render/render_frame.h"
#include "host/world/sampled_mesh.h"
#include "host/world/world.h"
#include "scene/scene_contents.h"

namespace {

// The spawn rate and lifetime of both emitters: four particles a frame at
// the scene's step, each living 32 frames.
constexpr float SpawnRate = 256.0f;
constexpr float Lifetime = 0.5f;
constexpr int32_t SpawnPerFrame = 4;
constexpr int32_t LifetimeFrames = 32;
constexpr float CurveInput = 0.25f;
constexpr uint64_t CurveProviderId = 41;
constexpr uint64_t SkinProviderId = 42;
constexpr int32_t VertexCount = 4;

// System data: the instance's and both emitters' states, the carried
// fraction of a particle, and each emitter's spawn request (floats 5, 6 and
// 9, 10; counts 7 and 11).
NamedArraySetRecord SceneSystemLayout() {
  return TestLayoutBuilder(u"SceneSystemData")
      .Add(u"System.ExecutionState", TestIntType(), 0, 1)
      .Add(u"Sampler.ExecutionState", TestIntType(), 0, 1)
      .Add(u"Gpu.ExecutionState", TestIntType(), 0, 1)
      .Add(u"System.SpawnCarry", TestFloatType(), 1, 0)
      .Add(u"System.Time", TestFloatType(), 1, 0)
      .Add(u"Sampler.SpawnRequest", TestSpawnRequestType(), 2, 2)
      .Add(u"Gpu.SpawnRequest", TestSpawnRequestType(), 2, 2)
      .Record;
}

NamedArraySetRecord SceneInputLayout(const char16_t* Name) {
  return TestLayoutBuilder(Name).Add(u"User.SpawnRate", TestFloatType(), 1, 0).Record;
}

constexpr const char* SystemSpawnText =
    "outputindex r0, 0, -1\n"
    "output 0, 0, r0, 0\n"
    "output 0, 1, r0, 0\n"
    "output 0, 2, r0, 0\n"
    "output 0, 3, r0, 0.0\n"
    "output 0, 4, r0, 0.0\n"
    "output 0, 5, r0, 0.0\n"
    "output 0, 6, r0, 0.0\n"
    "output 0, 7, r0, 0\n"
    "output 0, 8, r0, 0\n"
    "output 0, 9, r0, 0.0\n"
    "output 0, 10, r0, 0.0\n"
    "output 0, 11, r0, 0\n"
    "output 0, 12, r0, 0\n";

// want = rate x dt + carry: both emitters ask for floor(want), the rest is
// carried; everything stays active.
constexpr const char* SystemUpdateText =
    "input r0, 0, 3\n"
    "input r1, 0, 4\n"
    "input r2, 1, 0\n"
    "add r4, r1, p0\n"
    "mad r5, r2, p0, r0\n"
    "floor r6, r5\n"
    "sub r7, r5, r6\n"
    "f2i r8, r6\n"
    "outputindex r13, 0, -1\n"
    "output 0, 0, r13, 0\n"
    "output 0, 1, r13, 0\n"
    "output 0, 2, r13, 0\n"
    "output 0, 3, r13, r7\n"
    "output 0, 4, r13, r4\n"
    "output 0, 5, r13, 0.0\n"
    "output 0, 6, r13, 0.0\n"
    "output 0, 7, r13, r8\n"
    "output 0, 8, r13, 0\n"
    "output 0, 9, r13, 0.0\n"
    "output 0, 10, r13, 0.0\n"
    "output 0, 11, r13, r8\n"
    "output 0, 12, r13, 0\n";

// Sampler particles: age, the curve's value at CurveInput (from the spawn
// script), and the world position of vertex (index & 3) of the skinned mesh
// (from the update script).
NamedArraySetRecord SamplerParticleLayout() {
  return TestLayoutBuilder(u"SamplerParticles")
      .Add(u"Age", TestFloatType(), 1, 0)
      .Add(u"Curve", TestFloatType(), 1, 0)
      .Add(u"PX", TestFloatType(), 1, 0)
      .Add(u"PY", TestFloatType(), 1, 0)
      .Add(u"PZ", TestFloatType(), 1, 0)
      .Record;
}

constexpr const char* SamplerSpawnText =
    "call SampleCurve2(0.25) -> (r1, r2)\n"
    "outputindex r0, 0, -1\n"
    "output 0, 0, r0, 0.0\n"
    "output 0, 1, r0, r1\n"
    "output 0, 2, r0, 0.0\n"
    "output 0, 3, r0, 0.0\n"
    "output 0, 4, r0, 0.0\n";

constexpr const char* SamplerUpdateText =
    "input r0, 0, 0\n"
    "input r9, 0, 1\n"
    "add r1, r0, p0\n"
    "index r2\n"
    "and r3, r2, 3\n"
    "call GetVertexDataWorld(0i, r3) -> (r10, r11, r12, r13, r14, r15, r16, r17, r18, r19, r20, r21, r22, r23, "
    "r24)\n"
    "cmplt r5, r1, 0.5\n"
    "outputindex r4, 0, r5\n"
    "output 0, 0, r4, r1\n"
    "output 0, 1, r4, r9\n"
    "output 0, 2, r4, r10\n"
    "output 0, 3, r4, r11\n"
    "output 0, 4, r4, r12\n";

constexpr const char* GpuSpawnText =
    "outputindex r0, 0, -1\n"
    "output 0, 0, r0, 0.0\n";
constexpr const char* GpuUpdateText =
    "input r0, 0, 0\n"
    "add r1, r0, p0\n"
    "cmplt r2, r1, 0.5\n"
    "outputindex r3, 0, r2\n"
    "output 0, 0, r3, r1\n";

// The two-bone skinned level in a component placed in the world, for the
// mesh sampling provider.
struct SkinnedMesh {
  SampledMesh Mesh;
  SampledMeshComponent* Component = nullptr;

  bool Build(World& Scene) {
    if (!AddTwoBoneSkinnedLevel(Mesh)) return false;
    Component = ConstructObject<SampledMeshComponent>(&Scene);
    Component->SetMesh(&Mesh);
    Transform Bones[2] = {IdentityTransform, IdentityTransform};
    Bones[1].Translation = {0.0f, 0.0f, 1.0f, 0.0f};
    if (!Component->SetComponentSpaceTransforms(Bones)) return false;
    Transform Placed = IdentityTransform;
    Placed.Translation = {3.0f, 2.0f, 0.0f, 0.0f};
    Component->SetWorldTransform(Placed);
    return true;
  }

  // Vertex v skinned by the pose, in the world.
  Vector3 WorldVertex(int32_t Vertex) const { return SkinnedWorldVertex(*Component, *Mesh.GetLod(0), Vertex); }
};

// What the render side saw of one frame's drawing.
struct RenderSideFrame {
  int32_t RenderFrame = 0;
  int32_t Queued = 0;     // tick records left queued after the last stage
  bool Serviced = false;  // the dispatcher was serviced in this frame
  int32_t Dispatches = 0;
  uint32_t Groups = 0;    // of the last dispatch of the emitter's program
  bool ShapeValid = true;  // every dispatch: 1 to 65535 groups, one row
};

// What the main thread expects of the proxy's render data after a frame,
// and what the render side found there.
struct RenderDataRequest {
  EffectSceneProxy* Proxy = nullptr;
  const ParticleDataBuffer* Buffer = nullptr;  // the sampler's current buffer
  int32_t Count = 0;
};
struct RenderDataSeen {
  int32_t Renderers = 0;
  bool HasSnapshot = false;
  bool SameBuffer = false;
  bool SameCount = false;
  bool NewSnapshot = false;  // not the snapshot of the frame before
};

// A fixed ring of one record kind, filled by one thread and emptied by
// another; a full ring drops the record.
template <typename Record>
class HandOverRing {
 public:
  void Push(const Record& Item) {
    std::lock_guard<std::mutex> Hold(Lock);
    if (Count == Capacity) return;
    Ring[(First + Count) % Capacity] = Item;
    ++Count;
  }
  bool Pop(Record& Out) {
    std::lock_guard<std::mutex> Hold(Lock);
    if (Count == 0) return false;
    Out = Ring[First];
    First = (First + 1) % Capacity;
    --Count;
    return true;
  }

 private:
  static constexpr int32_t Capacity = 64;
  std::mutex Lock;
  Record Ring[Capacity];
  int32_t First = 0;
  int32_t Count = 0;
};

// The GPU emitter's program, kept for the process: the effect's script
// holds a reference to its entry until the object system collects the
// asset, which may be after the scene has gone.
std::unique_ptr<CompiledScriptProgram>& KeptProgram() {
  static std::unique_ptr<CompiledScriptProgram> Program;
  return Program;
}

class EffectSceneContent final : public SceneContent {
 public:
  ~EffectSceneContent() override { ReleaseRenderSide(); }

  void Build(SceneEngine& Engine, World& Scene) override {
    SavedFeature = GpuFeatureSetting;
    SavedStrict = GpuFeatureStrictSetting;
    SavedCompute = GpuComputeAvailable;
    // GPU simulation on for the stand-in's platform.
    GpuFeatureSetting = 1;
    GpuFeatureStrictSetting = 1;
    GpuComputeAvailable = 1;

    if (!Skin.Build(Scene)) Engine.Check(SceneStep::EffectActivation, false, "the skinned mesh was refused");
    SkinProvider = ConstructObject<SkeletalMeshProvider>(GetDefaultObjectOwner());
    SkinProvider->SetSourceComponent(Skin.Component);
    SkinProvider->SkinningMode = 1;
    Curves = ConstructObject<Curve2Provider>(GetDefaultObjectOwner());
    Curves->Curves[0].AddKey(0.0f, 1.0f);
    Curves->Curves[0].AddKey(1.0f, 3.0f);
    Curves->Curves[1].AddKey(0.0f, 5.0f);
    Curves->Curves[1].AddKey(1.0f, 1.0f);
    Curves->RebuildLookupTable();
    ExpectedCurve = Curves->Curves[0].Evaluate(CurveInput, 0.0f);

    ShaderParameterMap Map;
    AddParticleBufferParameters(Map);
    std::unique_ptr<CompiledScriptProgram>& Kept = KeptProgram();
    if (!Kept) Kept = std::make_unique<CompiledScriptProgram>(Map);
    Compiled = Kept.get();
    BuildAsset();
    if (!Builder.Errors.empty()) {
      Engine.Check(SceneStep::EffectActivation, false, Builder.Errors.front().c_str());
    }
    Invalid.SetSystemScripts(SystemSpawnText, SystemUpdateText, SceneSystemLayout(), SceneInputLayout(u"Spawn"),
                             SceneInputLayout(u"Update"));
    Invalid.AddUserFloat(u"User.SpawnRate", SpawnRate);

    Dispatcher = Scene.GetScene() ? static_cast<GpuSimulationDispatcher*>(
                                        Scene.GetScene()->QueryInterface(GpuSimulationDispatcher::InterfaceName()))
                                  : nullptr;
    if (Dispatcher) {
      ProgramObject = Compiled->Program();
      AddRenderSceneHooks(&Hooks, this);
      HooksAdded = true;
    }

    Component = ConstructObject<EffectComponent>(&Scene);
    Component->Asset = Builder.Asset;
    Component->AutoActivate = false;
    Component->RegisterWithWorld(&Scene);
    Component->Activate(false);
    InvalidComponent = ConstructObject<EffectComponent>(&Scene);
    InvalidComponent->Asset = Invalid.Asset;
    InvalidComponent->AutoActivate = false;
    InvalidComponent->RegisterWithWorld(&Scene);
    InvalidComponent->Activate(false);

    CheckActivation(Engine, Scene);
    for (int32_t v = 0; v < VertexCount; ++v) Vertices[v] = Skin.WorldVertex(v);
  }

  void AfterTick(SceneEngine& Engine) override {
    EffectInstance* Instance = Component->Instance;
    if (!Instance) {
      Engine.Check(SceneStep::EffectTickGroup, false, "the component has no instance");
      return;
    }
    ++InstanceFrames;
    CheckTickGroup(Engine, *Instance);
    CheckEmitters(Engine, *Instance);
    CheckFinishedTick(Engine, *Instance);
    CheckRenderSide(Engine);
    CheckRenderData(Engine);
    Engine.Check(SceneStep::EffectInvalidAsset,
                 !InvalidComponent->Instance ||
                     InvalidComponent->Instance->GetExecutionState() == ExecutionState::Disabled,
                 "the instance of the asset without emitters left the final state");
  }

  void Teardown(SceneEngine& Engine) override {
    (void)Engine;
    // The render commands that read the proxy refer to this content.
    FlushRenderCommands();
    for (EffectComponent* Each : {Component, InvalidComponent}) {
      if (!Each) continue;
      Each->Deactivate();
      Each->UnregisterFromWorld();
      Each->MarkForDisposal();
    }
    Component = InvalidComponent = nullptr;
    ReleaseRenderSide();
    if (Skin.Component) {
      Skin.Component->SetMesh(nullptr);
      Skin.Component->MarkForDisposal();
      Skin.Component = nullptr;
    }
    SkinProvider->MarkForDisposal();
    Curves->MarkForDisposal();
    if (Light) Light->MarkForDisposal();
    GpuFeatureSetting = SavedFeature;
    GpuFeatureStrictSetting = SavedStrict;
    GpuComputeAvailable = SavedCompute;
  }

 private:
  void BuildAsset() {
    Builder.SetSystemScripts(SystemSpawnText, SystemUpdateText, SceneSystemLayout(), SceneInputLayout(u"Spawn"),
                             SceneInputLayout(u"Update"));
    Builder.AddUserFloat(u"User.SpawnRate", SpawnRate);
    Builder.AddUserProvider(u"User.Curves", Curves);
    Builder.AddUserProvider(u"User.Skin", SkinProvider);
    EmitterAsset* Sampler =
        Builder.AddEmitter(u"Sampler", GpuSpawnText, GpuUpdateText, SamplerParticleLayout());
    Sampler->SpawnScript.Script = BuildProviderScript(Sampler, SamplerSpawnText, u"User.Curves",
                                                      Curve2Provider::StaticClass(), -1, CurveProviderId,
                                                      u"SampleCurve2", Curves);
    Sampler->UpdateScript.Script = BuildProviderScript(Sampler, SamplerUpdateText, u"User.Skin",
                                                       SkeletalMeshProvider::StaticClass(), 0, SkinProviderId,
                                                       u"GetVertexDataWorld", SkinProvider);
    // The sampler's particles are drawn as lights: the component's proxy
    // holds one renderer, fed a snapshot every frame.
    Light = ConstructObject<RendererSettingsD>(GetDefaultObjectOwner());
    Sampler->Renderers.Add(Light);
    EmitterAsset* Gpu = Builder.AddEmitter(u"Gpu", GpuSpawnText, GpuUpdateText,
                                           TestLayoutBuilder(u"GpuParticles").Add(u"Age", TestFloatType(), 1, 0).Record);
    Gpu->SimulationTarget = SimulationTargetGpu;
    EffectScript* GpuScript = Builder.BuildScript(Gpu, "output 0, 0, r0, 0\n", EffectScriptUsageGpuCompute);
    GpuScript->GpuProgram.Program = &Compiled->Entry;
    Compiled->Entry.AddRef();
    GpuScript->ShaderMap = GpuDeviceInstance->CreateUniformBuffer("code", 4);
    Gpu->GpuScript = GpuScript;
    Builder.Asset->CompiledData[1]->Layout.GpuSimulation = 1;
    Builder.Asset->SharedSettings = &Shared;
    Builder.Asset->UpdateScalabilitySettings();
  }

  EffectScript* BuildProviderScript(EmitterAsset* Emitter, const char* Text, const char16_t* ProviderName,
                                    ReflectedClass* Class, int32_t Slot, uint64_t Id, const char16_t* Function,
                                    ReflectedObject* Provider) {
    EffectScript* Script = NewEffectScript(Emitter, nullptr);
    TestScriptDescription Description;
    Description.Usage = 3;
    Description.Providers = {{ProviderName, Class, Slot, Id}};
    Description.Functions = {{Function, Id}};
    VmAssemblyError Error;
    if (!BuildTestScript(*Script, Text, Description, &Error)) Builder.Errors.push_back(Error.Text);
    Script->ScriptParameters.ParameterByteSize = Script->ScriptParameters.Data.GetCount();
    if (!Script->Executable.DataInterfaceInfo.IsEmpty()) Script->Executable.DataInterfaceInfo[0].DefaultObject = Provider;
    Builder.Objects.push_back(Script);
    return Script;
  }

  void CheckActivation(SceneEngine& Engine, World& Scene) {
    EffectInstance* Instance = Component->Instance;
    SceneEffectRegistry* Registry = FindSceneEffectRegistry(&Scene);
    const SceneEffectRegistryEntry* Entry = Registry ? Registry->FindEntry(&Shared) : nullptr;
    bool Registered = false;
    if (Entry)
      for (EffectComponent* Each : Entry->Components) Registered = Registered || Each == Component;
    Engine.Check(SceneStep::EffectActivation, Instance != nullptr, "activation made no instance");
    Engine.Check(SceneStep::EffectActivation, Registered, "the component is not registered under its asset");
    Engine.Check(SceneStep::EffectActivation,
                 Instance && Instance->GetExecutionState() == ExecutionState::Active && Component->IsActive(),
                 "the activated instance is not active");
    Engine.Check(SceneStep::EffectInvalidAsset,
                 InvalidComponent->Instance &&
                     InvalidComponent->Instance->GetExecutionState() == ExecutionState::Disabled,
                 "an instance of an asset without emitters is not in final state 4");
  }

  void CheckTickGroup(SceneEngine& Engine, EffectInstance& Instance) {
    EffectBatch* Batch = Instance.Batch;
    SceneEffectRegistry* Registry = Instance.GetSceneEffectRegistry();
    bool InGroup = false;
    if (Batch && Registry && Batch->TickGroup >= 0 && Batch->TickGroup < 7) {
      const SharedRef<EffectBatch>* Found = Registry->BatchesOfGroup(Batch->TickGroup).Find(Builder.Asset);
      InGroup = Found && Found->Get() == Batch;
    }
    Engine.Check(SceneStep::EffectTickGroup, InGroup, "the instance's batch is not its asset's batch of its group");
    Engine.Check(SceneStep::EffectTickGroup, Instance.TickCount == LastTickCount + 1,
                 "the registry's tick did not tick the instance once this frame");
    LastTickCount = Instance.TickCount;
  }

  void CheckEmitters(SceneEngine& Engine, EffectInstance& Instance) {
    const int32_t Emitters = Instance.EmitterRuntimes.GetCount();
    bool Order = Emitters == 2 && Instance.EmitterExecutionOrder.GetCount() == 2;
    if (Order) {
      const int32_t A = Instance.EmitterExecutionOrder[0], B = Instance.EmitterExecutionOrder[1];
      Order = A != B && A >= 0 && A < 2 && B >= 0 && B < 2;
    }
    Engine.Check(SceneStep::EffectEmitterOrder, Order, "the emitters' order is not a permutation of the two");
    if (Emitters < 1) return;
    EmitterRuntime* Sampler = Instance.EmitterRuntimes[0].Get();
    const ParticleDataBuffer* Buffer = Sampler && Sampler->DataSet ? Sampler->DataSet->CurrentBuffer : nullptr;
    const int32_t Count = Buffer ? Buffer->NumInstances : 0;
    // The first tick spawns nothing (the spawn request comes from it); from
    // the second on, SpawnPerFrame a frame, each living LifetimeFrames.
    const int32_t Spawning = InstanceFrames - 1;
    const int32_t Expected = SpawnPerFrame * (Spawning < LifetimeFrames ? Spawning : LifetimeFrames);
    if (Count != Expected) {
      char Text[96];
      std::snprintf(Text, sizeof(Text), "%d particles, %d expected", Count, Expected);
      Engine.Check(SceneStep::EffectParticleCount, false, Text);
    } else {
      Engine.Check(SceneStep::EffectParticleCount, true, "");
    }
    if (!Buffer || Count == 0) return;
    int32_t Wrong = 0, Updated = 0;
    for (int32_t p = 0; p < Count; ++p) {
      const float Age = Buffer->GetFloatRow(0)[p];
      if (!(Age >= 0.0f && Age < Lifetime)) ++Wrong;
      if (std::fabs(Buffer->GetFloatRow(1)[p] - ExpectedCurve) > 1e-4f) ++Wrong;
      if (Age == 0.0f) continue;  // spawned this frame: not updated yet
      ++Updated;
      const Vector3 At{Buffer->GetFloatRow(2)[p], Buffer->GetFloatRow(3)[p], Buffer->GetFloatRow(4)[p]};
      bool OnVertex = false;
      for (const Vector3& V : Vertices)
        OnVertex = OnVertex || (std::fabs(At.x - V.x) < 1e-4f && std::fabs(At.y - V.y) < 1e-4f &&
                                std::fabs(At.z - V.z) < 1e-4f);
      Wrong += !OnVertex;
    }
    Engine.Check(SceneStep::EffectBoundCalls, Wrong == 0 && (Spawning < 2 || Updated > 0),
                 "a particle's curve value or sampled vertex is not what the providers give");
  }

  void CheckFinishedTick(SceneEngine& Engine, EffectInstance& Instance) {
    const BoundsRecord& Bounds = Instance.Bounds;
    Engine.Check(SceneStep::EffectFinishedTick,
                 Bounds.IsValid != 0 && std::isfinite(Bounds.Min.x) && Bounds.Min.x <= Bounds.Max.x,
                 "the finished tick left no valid bounds");
    bool GpuEmitter = Instance.EmitterRuntimes.GetCount() == 2 && Instance.EmitterRuntimes[1]->IsGpuEmitter();
    Engine.Check(SceneStep::EffectFinishedTick, GpuEmitter, "the second emitter does not simulate on the GPU");
  }

  void CheckRenderSide(SceneEngine& Engine) {
    RenderSideFrame Frame;
    while (Frames.Pop(Frame)) {
      ++RenderFramesSeen;
      Engine.Check(SceneStep::EffectGpuDispatch, Frame.Serviced, "the dispatcher was not serviced in its frame");
      Engine.Check(SceneStep::EffectGpuDispatch, Frame.Queued == 0, "a tick record stayed queued after the stages");
      Engine.Check(SceneStep::EffectGpuDispatch, Frame.ShapeValid,
                   "a dispatch has no group, more than 65535 or more than one row");
      // The reset tick's frame simulates nothing; from then on every frame
      // dispatches the emitter's program, for every particle alive.
      if (RenderFramesSeen < 3) continue;
      const uint32_t GroupSize = uint32_t(GpuSimulationDispatcher::ThreadGroupSize(PlatformCodeStandIn));
      const bool Grouped = Frame.Dispatches > 0 && Frame.Groups >= 1 && Frame.Groups <= 65535 &&
                           (Frame.Groups - 1) * GroupSize < uint32_t(SpawnPerFrame * LifetimeFrames) + 1;
      if (!Grouped) {
        char Text[96];
        std::snprintf(Text, sizeof(Text), "%d dispatches, %u groups of %u", Frame.Dispatches, Frame.Groups,
                      GroupSize);
        Engine.Check(SceneStep::EffectGpuDispatch, false, Text);
      } else {
        Engine.Check(SceneStep::EffectGpuDispatch, true, "");
      }
    }
  }

  // The proxy's render data of the frames the render side has run so far,
  // then a request for this frame's: its frame end sent the snapshots, so
  // the render command queued now finds them.
  void CheckRenderData(SceneEngine& Engine) {
    RenderDataSeen Seen;
    while (RenderDataResults.Pop(Seen)) {
      ++RenderDataFrames;
      Engine.Check(SceneStep::EffectRenderData, Seen.Renderers == 1, "the component's proxy has no light renderer");
      Engine.Check(SceneStep::EffectRenderData, Seen.HasSnapshot, "the renderer got no snapshot of its frame");
      Engine.Check(SceneStep::EffectRenderData, !Seen.HasSnapshot || (Seen.SameBuffer && Seen.SameCount),
                   "the snapshot does not hold the frame's particle buffer");
      Engine.Check(SceneStep::EffectRenderData, RenderDataFrames < 2 || Seen.NewSnapshot,
                   "the renderer kept the snapshot of the frame before");
    }
    RenderDataRequest Request;
    Request.Proxy = dynamic_cast<EffectSceneProxy*>(Component->GetRenderProxy());
    EffectInstance* Instance = Component->Instance;
    const ParticleDataSet* Set =
        Instance && !Instance->EmitterRuntimes.IsEmpty() ? Instance->EmitterRuntimes[0]->DataSet : nullptr;
    Request.Buffer = Set ? Set->CurrentBuffer : nullptr;
    Request.Count = Request.Buffer ? Request.Buffer->NumInstances : 0;
    if (!Request.Proxy) {
      Engine.Check(SceneStep::EffectRenderData, false, "the component has no scene proxy");
      return;
    }
    RenderDataRequests.Push(Request);
    RunOnRenderSide(&EffectSceneContent::ReadRenderData, this);
  }

  // Render side: the proxy's renderer and its snapshot.
  static void ReadRenderData(void* Argument) {
    auto& Content = *static_cast<EffectSceneContent*>(Argument);
    RenderDataRequest Request;
    if (!Content.RenderDataRequests.Pop(Request)) return;
    RenderDataSeen Seen;
    Seen.Renderers = Request.Proxy->Renderers.GetCount();
    const EffectRenderer* Renderer = Seen.Renderers > 0 ? Request.Proxy->Renderers[0] : nullptr;
    const RendererDynamicData* Snapshot = Renderer ? Renderer->DynamicData : nullptr;
    Seen.HasSnapshot = Snapshot != nullptr;
    if (Snapshot) {
      Seen.SameBuffer = Snapshot->Buffer == Request.Buffer;
      Seen.SameCount = Snapshot->Buffer && Snapshot->Buffer->NumInstances == Request.Count;
      Seen.NewSnapshot = Snapshot != Content.LastSnapshot;
    }
    Content.LastSnapshot = Snapshot;
    Content.RenderDataResults.Push(Seen);
  }

  // Render side, after the dispatcher's last stage.
  static void AfterDrawing(void* Argument, const RenderSceneFrame& Frame) {
    auto& Content = *static_cast<EffectSceneContent*>(Argument);
    RenderSideFrame Seen;
    Seen.RenderFrame = RenderFrameCounter.load();
    Seen.Queued = Content.Dispatcher->GetQueuedCount();
    Seen.Serviced = Content.Dispatcher->LastServicedFrame == uint32_t(Seen.RenderFrame);
    if (Frame.Commands) {
      for (const GpuCommand& Command : Frame.Commands->GetCommands()) {
        const auto* Dispatch = std::get_if<GpuDispatchCommand>(&Command);
        if (!Dispatch) continue;
        Seen.ShapeValid = Seen.ShapeValid && Dispatch->GroupsX >= 1 && Dispatch->GroupsX <= 65535 &&
                          Dispatch->GroupsY == 1 && Dispatch->GroupsZ == 1;
        if (Dispatch->Program != Content.ProgramObject) continue;
        ++Seen.Dispatches;
        Seen.Groups = Dispatch->GroupsX;
      }
    }
    Content.Frames.Push(Seen);
  }

  void ReleaseRenderSide() {
    if (!HooksAdded) return;
    RemoveRenderSceneHooks(&Hooks, this);
    HooksAdded = false;
  }

  TestEffectAssetBuilder Builder;
  TestEffectAssetBuilder Invalid;
  EffectSharedSettings Shared;
  SkinnedMesh Skin;
  Vector3 Vertices[VertexCount];
  SkeletalMeshProvider* SkinProvider = nullptr;
  Curve2Provider* Curves = nullptr;
  float ExpectedCurve = 0.0f;
  CompiledScriptProgram* Compiled = nullptr;
  const void* ProgramObject = nullptr;
  GpuSimulationDispatcher* Dispatcher = nullptr;
  EffectComponent* Component = nullptr;
  EffectComponent* InvalidComponent = nullptr;
  int32_t InstanceFrames = 0;
  int32_t LastTickCount = 0;
  int32_t RenderFramesSeen = 0;
  HandOverRing<RenderSideFrame> Frames;
  HandOverRing<RenderDataRequest> RenderDataRequests;
  HandOverRing<RenderDataSeen> RenderDataResults;
  const RendererDynamicData* LastSnapshot = nullptr;  // render side only
  RendererSettingsD* Light = nullptr;
  int32_t RenderDataFrames = 0;
  RenderSceneHooks Hooks{nullptr, nullptr, &EffectSceneContent::AfterDrawing};
  bool HooksAdded = false;
  int32_t SavedFeature = 0;
  int32_t SavedStrict = 0;
  uint8_t SavedCompute = 0;
};

}  // namespace

std::unique_ptr<SceneContent> MakeEffectSceneContent() { return std::make_unique<EffectSceneContent>(); }
