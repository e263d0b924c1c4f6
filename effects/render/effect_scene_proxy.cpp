// The effect component's render proxy: its renderers and their draw order,
// the per-frame snapshots they get, the forwards of the host's per-proxy
// calls, the view relevance and the per-primitive uniform resource.
#include <bit>
#include <mutex>
#include <utility>

#include "core/math/matrix_math.h"
#include "effects/render/effect_renderer.h"
#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effect_render_commands.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/layout_matching.h"
#include "host/render/platform_features.h"
#include "host/render/render_device.h"
#include "platform/critical_section.h"

namespace {

// Null entries are slots without a renderer. Render resources are released before the delete,
// while the renderer still exists. Emptying the array makes a second call do nothing, which
// RendererReleasePayload needs: its destructor calls this again after the command has run.
void ReleaseAndDelete(DynArray<EffectRenderer*>& Renderers) {
  for (EffectRenderer* Renderer : Renderers) {
    if (!Renderer) continue;
    Renderer->ReleaseRenderThreadResources();
    delete Renderer;
  }
  Renderers.Empty();
}

// The renderers a proxy gave up while render work could not run.
struct RendererReleasePayload {
  DynArray<EffectRenderer*> Renderers;
  RendererReleasePayload() = default;
  // The declared destructor suppresses the implicit moves, so they are requested here. A
  // moved-from payload must be left with an empty array, or its destructor would delete renderers
  // that now belong to the new payload.
  RendererReleasePayload(RendererReleasePayload&&) = default;
  RendererReleasePayload& operator=(RendererReleasePayload&&) = default;
  // Covers a payload destroyed without its command having run.
  ~RendererReleasePayload() { ReleaseAndDelete(Renderers); }
};
void ReleaseRenderersOnRenderThread(RendererReleasePayload& Payload, GpuCommandList&) {
  ReleaseAndDelete(Payload.Renderers);
}
using RendererReleaseCommand = EffectRenderCommand<RendererReleasePayload, &ReleaseRenderersOnRenderThread>;

// One frame's snapshots on their way to the proxy's renderers, in
// Renderers order; a snapshot no renderer takes is deleted.
struct RendererDynamicDataPayload {
  // Not owned: the proxy has to outlive the command that carries this pointer.
  EffectSceneProxy* Proxy = nullptr;
  DynArray<RendererDynamicData*> Data;
  const EffectAsset* Asset = nullptr;
  RendererDynamicDataPayload() = default;
  RendererDynamicDataPayload(RendererDynamicDataPayload&&) = default;
  RendererDynamicDataPayload& operator=(RendererDynamicDataPayload&&) = default;
  // Deletes the snapshots still in Data. Those handed over were replaced by null, and deleting
  // null does nothing.
  ~RendererDynamicDataPayload() {
    for (RendererDynamicData* Snapshot : Data) delete Snapshot;
  }
};

// A template because it serves both the inline array of SendDynamicData and the payload's array.
// Entry i belongs to renderer i, so both lists must come from the same slot walk.
template <typename Snapshots>
void HandOverSnapshots(EffectSceneProxy& Proxy, Snapshots& Data) {
  for (int32_t i = 0; i < Data.GetCount(); ++i) {
    // The entry is cleared before the snapshot moves on, so the array's owner can't delete it a
    // second time.
    RendererDynamicData* Snapshot = std::exchange(Data[i], nullptr);
    // With three snapshots and two renderers, the third snapshot finds no renderer and is deleted.
    EffectRenderer* Renderer = i < Proxy.Renderers.GetCount() ? Proxy.Renderers[i] : nullptr;
    // Ownership passes to the renderer. Snapshot may be null here, when no data was made for the
    // slot this frame.
    if (Renderer) Renderer->SetDynamicData(Snapshot);
    else delete Snapshot;
  }
}
void SendSnapshotsOnRenderThread(RendererDynamicDataPayload& Payload, GpuCommandList&) {
  if (Payload.Proxy) HandOverSnapshots(*Payload.Proxy, Payload.Data);
}
using RendererDynamicDataCommand = EffectRenderCommand<RendererDynamicDataPayload, &SendSnapshotsOnRenderThread>;

// Calls Visit(runtime, settings) for every renderer slot of Instance, in
// the order the proxy's Renderers are laid out: emitters in the instance's
// order, each with the renderer settings of its asset that serve its
// simulation target, in the asset's order (disabled ones included, so that
// the slots line up with the settings).
template <typename Visitor>
void ForEachRendererSlot(EffectInstance& Instance, Visitor&& Visit) {
  for (int32_t e = 0; e < Instance.EmitterRuntimes.GetCount(); ++e) {
    EmitterRuntime* Runtime = Instance.EmitterRuntimes[e].Get();
    const EmitterAsset* Asset = Runtime ? Runtime->Asset : nullptr;
    if (!Asset) continue;
    for (EffectRendererSettings* Settings : Asset->Renderers) {
      // Settings for another simulation target take no slot at all, unlike disabled ones. If an
      // asset lists an accepted, an unaccepted and a disabled but accepted entry, they yield slot
      // 0, no slot and slot 1. CollectRenderers and SendDynamicData both count slots this way.
      if (Settings && Settings->AcceptsTarget(Asset->SimulationTarget)) Visit(*Runtime, *Settings);
    }
  }
}

// A runtime without an asset entry counts as enabled.
bool EmitterEnabled(const EmitterRuntime& Runtime) {
  const EffectAssetEmitterEntry* Entry = Runtime.GetAssetEmitterEntry();
  return !Entry || Entry->Enabled != 0;
}

// A moved component's new placement on its way to the proxy.
struct ProxyTransformPayload {
  EffectSceneProxy* Proxy = nullptr;
  // Held by value, so the caller's matrix may change before the command runs.
  Matrix44 LocalToWorld;
};
void UpdateProxyTransformOnRenderThread(ProxyTransformPayload& Payload, GpuCommandList&) {
  if (Payload.Proxy) Payload.Proxy->UpdateTransform(Payload.LocalToWorld);
}
using ProxyTransformCommand = EffectRenderCommand<ProxyTransformPayload, &UpdateProxyTransformOnRenderThread>;

// The component makes and feeds its proxy through these.
const bool ProxyOperationsSet = [] {
  EffectProxyOperations.Create = [](EffectComponent& Component) -> RenderProxy* {
    return EffectSceneProxy::Create(Component);
  };
  EffectProxyOperations.SendDynamicData = [](RenderProxy& Proxy, EffectComponent& Component) {
    static_cast<EffectSceneProxy&>(Proxy).SendDynamicData(Component);
  };
  EffectProxyOperations.UpdateTransform = [](RenderProxy& Proxy, const Matrix44& LocalToWorld) {
    auto& Own = static_cast<EffectSceneProxy&>(Proxy);
    // The proxy's matrices are changed directly only where render work may run now; otherwise the
    // change is queued as a command.
    if (CanDoRenderWorkNow()) {
      Own.UpdateTransform(LocalToWorld);
      return;
    }
    ProxyTransformCommand::Dispatch(ProxyTransformCommand::Create(), ProxyTransformPayload{&Own, LocalToWorld});
  };
  return true;
}();

}  // namespace

EffectSceneProxy::~EffectSceneProxy() {
  // Releases on the spot instead of through ReleaseRenderers, which might queue a command, so a
  // proxy must be destroyed where render work may run.
  ReleaseAndDelete(Renderers);
  DrawOrder.Empty();
  // The buffer handle goes before the block it was created from.
  UniformResource.Handle.Release();
  UniformResource.State = -1;
  delete UniformBlock;
  UniformBlock = nullptr;
}

EffectSceneProxy* EffectSceneProxy::Create(EffectComponent& Component, int32_t FeatureLevel) {
  auto* Proxy = new EffectSceneProxy(Component);
  // Must be set before CollectRenderers, which passes it to each renderer it creates.
  Proxy->FeatureLevel = FeatureLevel;
  Proxy->WorldBounds = Component.GetBounds();
  const Vector4& Location = Component.GetWorldTransform().Translation;
  Proxy->ActorPosition = Vector3{Location.x, Location.y, Location.z};
  Matrix44Inverse(Proxy->LocalToWorld, Proxy->WorldToLocal);
  Proxy->RenderEnabled = Component.HasOption(EffectRenderingEnabled) ? 1 : 0;
  // Without an instance the proxy is still returned, but with no renderers and no dispatcher taken
  // over.
  if (EffectInstance* Instance = Component.GetEffectInstance()) {
    Proxy->CollectRenderers(Component);
    Proxy->Dispatcher = Instance->GpuDispatcher;
    Proxy->GpuParameterPool = Instance->GpuDispatcher;
  }
  return Proxy;
}

// Rebuilds the renderer list from the instance's current state. Renderers keeps slot order, which
// snapshots rely on, while DrawOrder holds slot indices arranged by sort key.
void EffectSceneProxy::CollectRenderers(EffectComponent& Component) {
  // Cleared first, so that a request for the uniform block from an earlier collection does not
  // linger.
  FlagByte = uint8_t(FlagByte & ~0x4u);
  ReleaseRenderers();
  EffectInstance* Instance = Component.GetEffectInstance();
  if (!Instance) return;
  DynArray<Int32KeyedRecord> Order;
  ForEachRendererSlot(*Instance, [&](EmitterRuntime& Runtime, EffectRendererSettings& Settings) {
    // Taken before Renderers grows, so the count is this slot's index. Sort orders 5, 1 and 3 give
    // the pairs (5,0), (1,1) and (3,2).
    Order.Add(Int32KeyedRecord{Settings.SortOrder, Renderers.GetCount()});
    EffectRenderer* Made = nullptr;
    if (Settings.IsEnabled() && EmitterEnabled(Runtime) && Runtime.GetExecutionState() != ExecutionState::Disabled) {
      Made = Settings.CreateRenderer(FeatureLevel, &Runtime);
    }
    if (Settings.UseProxyUniformBlock) FlagByte |= 0x4u;
    // Null is added too; leaving it out would shift the later slots and send their snapshots to
    // the wrong renderers.
    Renderers.Add(Made);
  });
  SortKeyedPairs(Order.GetData(), Order.GetCount());
  DrawOrder.Reset();
  // Only the slot indices are kept; the sort keys have done their work.
  for (const Int32KeyedRecord& Entry : Order) DrawOrder.Add(Entry.Value);
}

void EffectSceneProxy::ReleaseRenderers() {
  // Cleared before the early return, so no index outlives the renderers it refers to.
  DrawOrder.Reset();
  if (Renderers.IsEmpty()) return;
  RendererReleasePayload Payload;
  // The payload takes over the renderers, so the proxy can be refilled at once while the old ones
  // wait for their command.
  Payload.Renderers = std::move(Renderers);
  Renderers.Reset();
  if (CanDoRenderWorkNow()) {
    ReleaseAndDelete(Payload.Renderers);
    return;
  }
  RendererReleaseCommand::Dispatch(RendererReleaseCommand::Create(), std::move(Payload));
}

// Makes one entry per renderer slot and passes them to the renderers, directly or through a
// command. The scene update lock is held throughout, while the slots are walked and the snapshots
// are made.
void EffectSceneProxy::SendDynamicData(EffectComponent& Component) {
  std::lock_guard<CriticalSection> Guard(GetSceneUpdateLock());
  EffectInstance* Instance = Component.GetEffectInstance();
  if (!Instance) return;
  InlineDynArray<RendererDynamicData*, 8> Snapshots;
  // Once the instance has ended, every slot gets a null snapshot; an ended emitter does the same
  // for its own slots only.
  const bool InstanceEnded = IsEndState(Instance->GetExecutionState());
  ForEachRendererSlot(*Instance, [&](EmitterRuntime& Runtime, EffectRendererSettings& Settings) {
    // The number of snapshots so far is the slot index, so each visit must add exactly one entry,
    // null included.
    const int32_t Slot = Snapshots.GetCount();
    EffectRenderer* Renderer = Slot < Renderers.GetCount() ? Renderers[Slot] : nullptr;
    RendererDynamicData* Made = nullptr;
    if (Renderer && !InstanceEnded && !IsEndState(Runtime.GetExecutionState())) {
      Made = Renderer->GenerateFrameData(*this, Settings, Runtime);
    }
    Snapshots.Add(Made);
  });
  if (CanDoRenderWorkNow()) {
    HandOverSnapshots(*this, Snapshots);
    return;
  }
  RendererDynamicDataPayload Payload;
  Payload.Proxy = this;
  Payload.Asset = Component.GetEffectAsset();
  Payload.Data.Reserve(Snapshots.GetCount());
  // The raw pointers now belong to the payload, whose destructor deletes those never handed over;
  // the inline array merely drops its copies.
  for (RendererDynamicData* Snapshot : Snapshots) Payload.Data.Add(Snapshot);
  RendererDynamicDataCommand::Dispatch(RendererDynamicDataCommand::Create(), std::move(Payload));
}

void EffectSceneProxy::GetDynamicMeshElements(const DynArray<const SceneView*>& Views, const SceneViewFamily& Family,
                                              VisibleViewMask Mask, RenderBatchCollector& Collector) {
  // The first view decides the feature level for all views; the proxy's own level serves only when
  // there are none.
  const int32_t Level = Views.IsEmpty() ? FeatureLevel : Views[0]->FeatureLevel;
  // GPU-simulated emitters draw where they can be simulated: the strict
  // platform feature test.
  const bool GpuAllowed = IsPlatformFeatureSupported(uint32_t(FeatureLevelPlatform(Level))) &&
                          GpuFeatureStrictSetting != 0 && GpuFeatureSetting != 0 && GpuComputeAvailable != 0;
  // Walks the slots in draw order, not slot order. An index outside Renderers is treated like an
  // empty slot.
  for (const int32_t Index : DrawOrder) {
    EffectRenderer* Renderer = Index >= 0 && Index < Renderers.GetCount() ? Renderers[Index] : nullptr;
    if (!Renderer) continue;
    // Renderers with another simulation target are drawn whatever GpuAllowed says.
    if (Renderer->SimulationTarget == SimulationTargetGpu && !GpuAllowed) continue;
    Renderer->GetViewBatches(Views, Family, Mask, Collector, *this);
  }
}

// Goes through the renderers in slot order; DrawOrder plays no part here.
void EffectSceneProxy::GetSecondaryPass(GeometryInstanceContext& Context, DynArray<RenderBatchGroup>& Out) {
  for (EffectRenderer* Renderer : Renderers)
    if (Renderer) Renderer->GetSecondaryPass(Context, Out, *this);
}

// Only renderers with bit 2 set in Flags are asked for lights.
void EffectSceneProxy::GatherLights(FrameLightLists& Out) const {
  for (const EffectRenderer* Renderer : Renderers)
    if (Renderer && (Renderer->Flags & 2u)) Renderer->GatherLights(Out);
}

// The uniform block is made only if a collected settings object asked for it through
// UseProxyUniformBlock, which CollectRenderers records as bit 4 of FlagByte.
void EffectSceneProxy::CreateRenderResources() {
  for (EffectRenderer* Renderer : Renderers)
    if (Renderer) Renderer->CreateRenderThreadResources(Dispatcher);
  // Renderers that take the proxy's prebuilt block find it made.
  if (FlagByte & 0x4u) UniformBlockResource::GetOrCreate(*this);
}

// Both matrices change together, so WorldToLocal stays the inverse of LocalToWorld.
void EffectSceneProxy::UpdateTransform(const Matrix44& NewLocalToWorld) {
  LocalToWorld = NewLocalToWorld;
  Matrix44Inverse(LocalToWorld, WorldToLocal);
}

size_t EffectSceneProxy::GetMemoryFootprint() const {
  // A fixed 512 bytes stand for the proxy itself, on top of the base class's allocations.
  size_t Size = 512 + GetBaseAllocatedSize();
  for (const EffectRenderer* Renderer : Renderers)
    if (Renderer) Size += size_t(std::max(Renderer->GetDynamicDataSize(), 0));
  return Size;
}

ViewRelevance EffectSceneProxy::GetViewRelevance(const SceneView& View) const {
  // The bits of the relevance mask this proxy sets.
  constexpr uint32_t AlwaysBitA = 16, AlwaysBitB = 71, DrawnBit = 65, ModeBit = 68;
  ViewRelevance Out;
  Out.SetBit(AlwaysBitA, true);
  Out.SetBit(AlwaysBitB, true);
  // With rendering off, or for any other kind of view, only the two constant bits are reported and
  // no renderer is asked.
  if (!RenderEnabled || (View.Kind != SceneViewKindMain && View.Kind != SceneViewKindCapture)) return Out;
  Out.SetBit(DrawnBit, true);
  for (const EffectRenderer* Renderer : Renderers) {
    if (!Renderer) continue;
    ViewRelevance Part;
    Renderer->GetViewRelevance(Part, View, *this);
    Out |= Part;
  }
  // Set last, so that it overrides what the renderers contributed to this bit. It requires
  // ModeByte to be 1 or 2.
  Out.SetBit(ModeBit, (ModeByte == 1 || ModeByte == 2) && Out.TestBit(AlwaysBitA) && Out.TestBit(AlwaysBitB));
  return Out;
}

const SharedResourceHandle& UniformBlockResource::GetOrCreate(EffectSceneProxy& Proxy) {
  UniformBlockResource& Resource = Proxy.UniformResource;
  // -1 means not built yet. Any other state returns the existing handle without reading the
  // proxy's values again.
  if (Resource.State != -1) return Resource.Handle;
  // What the scene knows of the primitive (this frame's matrix when it
  // holds none).
  ScenePrimitiveInfo Scene;
  // Filled in before the query, so the matrix is valid even if the query leaves it alone. A failed
  // query resets the whole record below, which discards anything it wrote partway.
  Scene.PreviousLocalToWorld = Proxy.LocalToWorld;
  const bool Registered = Proxy.Scene && Proxy.Primitive && Proxy.Scene->QueryPrimitive(Proxy.Primitive, Scene);
  if (!Registered) Scene = ScenePrimitiveInfo{Proxy.LocalToWorld, 0, 0, 0};

  PrimitiveUniformInput Input;
  Input.LocalToWorld = Proxy.LocalToWorld;
  Input.PreviousLocalToWorld = Scene.PreviousLocalToWorld;
  Input.ActorPosition = Proxy.ActorPosition;
  Input.WorldBounds = Proxy.WorldBounds;
  Input.LocalBoundsMin = Proxy.LocalBoundsMin;
  Input.LocalBoundsMax = Proxy.LocalBoundsMax;
  // Row 2 of the matrix, the local z axis in world space; it is not normalized here, so it carries
  // the matrix's scale.
  Input.Direction = Vector3{Proxy.LocalToWorld.M[2][0], Proxy.LocalToWorld.M[2][1], Proxy.LocalToWorld.M[2][2]};
  // Where the block keeps the proxy's values: the four flag bytes, then
  // the scene's flag byte, the proxy mode and the second base flag byte in
  // the first mask, the base value's bits in the second.
  Input.Flags[0] = uint8_t((Proxy.BaseFlagsA >> 3) & 1u);
  Input.Flags[1] = 0;
  Input.Flags[2] = 0;
  Input.Flags[3] = Proxy.QueryFlagByte();
  const uint32_t ModeFlag = (Proxy.ModeByte == 1 || Proxy.ModeByte == 2) ? 1u : 0u;
  // The scene's flags start at bit 0, the mode flag is bit 8 and BaseFlagsB starts at bit 16.
  // Scene flags 0x05, ModeByte 2 and BaseFlagsB 0x03 give 0x00030105.
  Input.LightingMaskA = uint32_t(Scene.FlagByte) | (ModeFlag << 8) | (uint32_t(Proxy.BaseFlagsB) << 16);
  Input.LightingMaskB = std::bit_cast<uint32_t>(Proxy.BaseValue);
  Input.Value = Proxy.Primitive ? Proxy.PrimitiveValue : 0;
  Input.SceneValue = Scene.Value;
  uint32_t Custom[32] = {};
  // At most 32 values are passed on: of 40, the last 8 are dropped. With 3, the rest of Custom
  // stays zero but the count passed is 3.
  const int32_t CustomCount = std::min<int32_t>(Proxy.CustomValues.GetCount(), 32);
  // Copies the bit pattern without converting the number, so a float 1.0 becomes 0x3F800000, not
  // 1.
  for (int32_t i = 0; i < CustomCount; ++i) Custom[i] = std::bit_cast<uint32_t>(Proxy.CustomValues[i]);
  // Points at a local array, so Input must not be used after this function returns.
  Input.CustomValues = Custom;
  Input.CustomValueCount = CustomCount;

  PrimitiveUniformBlock Built;
  BuildPrimitiveUniformBlock(Built, Input);
  // The block is allocated once, owned by the proxy and deleted in its destructor.
  if (!Proxy.UniformBlock) Proxy.UniformBlock = new PrimitiveUniformBlock;
  *Proxy.UniformBlock = Built;
  if (GpuDeviceInstance) Resource.Handle = GpuDeviceInstance->CreateUniformBuffer(Proxy.UniformBlock, sizeof(Built));
  // Set whether or not a device exists; without one the handle stays as it was, and later calls
  // return it as it is.
  Resource.State = 0;
  return Resource.Handle;
}
