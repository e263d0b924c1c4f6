/*
 * Builds mesh and light renderers from emitter settings and turns particle state into the
 * snapshots that the render side draws from. Static initialization publishes the two factories,
 * and each factory constructs its renderer and then calls Initialize on it. The mesh constructor
 * resolves settings, attribute slots and section ranges once; its per-frame step only picks a
 * detail level and collects that level's material proxies. The light path reads particles on the
 * processor, filters them into light records, and later appends the records of the current
 * DynamicData to the frame's lists.
 */
#include "effects/render/mesh_light_renderers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/math/scalar_math.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/particle_accessors.h"
#include "host/render/material.h"

namespace {

// The settings binding each mesh slot reads, and the order the slots bind.
constexpr int32_t MeshSlotBinding[EffectRendererA::SlotCount] = {0, 2, 1, 4, 3, 10, 12, 11, 5, 6, 7, 8, 9, 13};
// Each slot appears once, with slot 13 bound between 8 and 9. MeshSlotBinding is indexed by slot
// number, not by position in this order: slot 5 reads settings binding 10 and slot 9 reads binding
// 6.
constexpr int32_t MeshSlotOrder[EffectRendererA::SlotCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 9, 10, 11, 12};
constexpr int32_t FirstOptionalMeshSlot = 9;

// The light settings' bindings.
enum LightBinding : int32_t { EnableBinding, ExponentBinding, PositionBinding, ColorBinding, RadiusBinding, AttributeBinding };

// The lambda runs during dynamic initialization for its side effect of setting the factory
// pointers; the bool merely gives it something to initialize.
const bool FactoriesSet = [] {
  LightRendererFactory = &CreateLightRenderer;
  MeshRendererFactory = &CreateMeshRenderer;
  return true;
}();

// The first Count floats of a default value (zeros past its bytes).
void DefaultFloats(const VmVariable& Default, float* Out, int32_t Count) {
  for (int32_t k = 0; k < Count; ++k) Out[k] = 0.0f;
  // The smaller size wins, so a short default never reads past its bytes and a long one never
  // overruns Out. With Count 4, an 8-byte default fills two floats and leaves the other two zero.
  const int32_t Bytes = std::min(Default.Value.GetCount(), 4 * Count);
  if (Bytes > 0) std::memcpy(Out, Default.Value.GetData(), size_t(Bytes));
}

// (P, 1) times the rows of M.
Vector3 TransformPoint(const Vector3& P, const Matrix44& M) {
  // Row-vector convention: the translation sits in row 3, and no divide by w follows, so M is
  // expected to be affine.
  return {P.x * M.M[0][0] + P.y * M.M[1][0] + P.z * M.M[2][0] + M.M[3][0],
          P.x * M.M[0][1] + P.y * M.M[1][1] + P.z * M.M[2][1] + M.M[3][1],
          P.x * M.M[0][2] + P.y * M.M[1][2] + P.z * M.M[2][2] + M.M[3][2]};
}

}  // namespace

// ---------------------------------------------------------------------------
// The mesh renderer

EffectRendererA::EffectRendererA(int32_t Level, const RendererSettingsA& Settings, EmitterRuntime& Runtime)
    : EffectRenderer(Level, Settings, Runtime) {
  (void)FactoriesSet;
  MeshData = Settings.Mesh ? &Settings.Mesh->GetRenderData() : nullptr;
  SortMode = Settings.SortMode;
  MeshModeByte = Settings.MeshModeByte;
  // Bits 0 and 1 come from the mesh settings, bit 2 from facing and bit 3 from the camera flag.
  // Settings flags of 1 with only the camera flag set give 1 | 8 = 9.
  MeshFlags = (Settings.MeshSettingsFlags & 3) | ((Settings.FacingFlags & 1u) ? 4 : 0) | ((Settings.CameraFlags & 1u) ? 8 : 0);
  SubImageSize = Settings.SubImageSize;
  AxisByte = Settings.AxisByte;
  const Vector3 Axis = Settings.MeshAxis;
  const float Squared = Axis.x * Axis.x + Axis.y * Axis.y + Axis.z * Axis.z;
  // Normalizing a near-zero axis would divide by almost nothing, hence the threshold. An axis of
  // (0, 0, 2) has squared length 4, scale 0.5 and ends as (0, 0, 1); a NaN length fails the
  // comparison and takes the fallback.
  if (Squared > MeshAxisThreshold) {
    const float Scale = ReciprocalSqrt(Squared);
    MeshAxis = {Axis.x * Scale, Axis.y * Scale, Axis.z * Scale};
  } else {
    MeshAxis = {0.0f, 0.0f, MeshFallbackAxisZ};
  }

  DynamicParameterMask = 0;
  VertexComponentCount = 0;
  ResizeAttributeSlots(SlotCount, true);
  if (const ParticleDataSet* Set = Runtime.DataSet) {
    for (const int32_t Slot : MeshSlotOrder) {
      const bool Bound = BindAttribute(*Set, Settings.Bindings[MeshSlotBinding[Slot]].DataSet, Slot);
      // Slots 9 to 12 map to mask bits 0 to 3, so a bound slot 11 sets the value 4. Slot 13 lies
      // outside the range and leaves the mask alone.
      if (Bound && Slot >= FirstOptionalMeshSlot && Slot < FirstOptionalMeshSlot + 4) {
        DynamicParameterMask |= 1 << (Slot - FirstOptionalMeshSlot);
      }
    }
  }

  MeshMinimumLod = MeshData ? int32_t(MeshData->MinimumLod) : 0;
  const int32_t Lods = MeshData ? MeshData->Lods.GetCount() : 0;
  SectionRanges.Empty(Lods);
  // Every level gets an entry, even one whose resource is null, so SectionRanges can be indexed by
  // level number.
  SectionRanges.AddDefaulted(Lods);
  for (int32_t Lod = 0; Lod < Lods; ++Lod) {
    const MeshLodResource* Resource = MeshData->Lods[Lod];
    if (!Resource) continue;
    for (const MeshRenderSection& Section : Resource->GetSections()) {
      SectionRanges[Lod].Add(MeshSectionRange{Section.TriangleCount * 3u, Section.FirstIndex});
    }
  }
}

int32_t EffectRendererA::SelectLod() const {
  const int32_t Lods = MeshData ? MeshData->Lods.GetCount() : 0;
  if (Lods == 0) return -1;
  // The start is clamped to the last level: a minimum of 5 on a mesh with 3 levels begins at index
  // 2.
  for (int32_t Lod = std::min<int32_t>(MeshData->MinimumLod, Lods - 1); Lod < Lods; ++Lod) {
    const MeshLodResource* Resource = MeshData->Lods[Lod];
    if (Resource && Resource->IsReady()) return Lod;
  }
  // The level returned here is not ready and its resource may be null, so callers have to check it
  // before use.
  return Lods - 1;
}

int32_t EffectRendererA::GetDrawArgumentCount() const {
  // A maximum rather than a sum, because one level is selected at a time: levels with 3, 2 and 1
  // sections give 3.
  int32_t Largest = 0;
  for (const DynArray<MeshSectionRange>& Sections : SectionRanges) Largest = std::max(Largest, Sections.GetCount());
  return Largest;
}

bool EffectRendererA::AcceptsMaterial(const Material* Candidate) const {
  return MaterialSupportsUsage(Candidate, MaterialUsage::MeshParticlesCode);
}

RendererDynamicDataA* EffectRendererA::GenerateDynamicData(const EffectSceneProxy&, const RendererSettingsA& Settings,
                                                           EmitterRuntime& Runtime) const {
  if (!Settings.Mesh) return nullptr;
  auto* Data = new RendererDynamicDataA(Runtime);
  Data->RendererWord = Relevance.Bits;
  const int32_t Lod = SelectLod();
  // SelectLod returns -1 when MeshData is null, so the range test also guards the dereference.
  const MeshLodResource* Resource = Lod >= 0 ? MeshData->Lods[Lod] : nullptr;
  const int32_t Sections = Resource ? Resource->GetSectionCount() : 0;
  for (int32_t Section = 0; Section < Sections; ++Section) {
    // A section past the collected materials draws the default material.
    const Material* Found = Section < MaterialList.GetCount() ? MaterialList[Section] : nullptr;
    if (!Found) Found = GetDefaultMaterial(MaterialDomainSurface);
    // A null proxy is still added, which keeps the array index equal to the section index.
    Data->SectionMaterialProxies.Add(Found ? Found->GetRenderProxy() : nullptr);
  }
  return Data;
}

EffectRenderer* CreateMeshRenderer(const RendererSettingsA& Settings, int32_t FeatureLevel, EmitterRuntime& Runtime) {
  if (!Settings.Mesh) return nullptr;
  auto* Made = new (std::nothrow) EffectRendererA(FeatureLevel, Settings, Runtime);
  // Initialize runs on the finished object, so virtual calls made from it reach this class's
  // overrides.
  if (Made) Made->Initialize(Settings, Runtime);
  return Made;
}

// ---------------------------------------------------------------------------
// The light renderer

EffectRendererD::EffectRendererD(int32_t Level, const RendererSettingsD& Settings, EmitterRuntime& Runtime)
    : EffectRenderer(Level, Settings, Runtime) {
  Flags |= 2u;  // the proxy gathers this renderer's lights
}

RendererDynamicDataD* EffectRendererD::GenerateDynamicData(const EffectSceneProxy& Proxy,
                                                           const RendererSettingsD& Settings,
                                                           EmitterRuntime& Runtime) const {
  auto* Data = new RendererDynamicDataD(Runtime);
  const ParticleDataSet* Set = Runtime.DataSet;
  const ParticleDataBuffer* Buffer = Set ? Set->CurrentBuffer : nullptr;
  // Without a current buffer the result is an empty snapshot, not null.
  if (!Buffer) return Data;
  const VariableTriple* B = Settings.Bindings;
  Float3Accessor Position;
  Float4Accessor Color;
  FloatAccessor Radius, Exponent, Attribute;
  IntAccessor Enable;
  Float3Accessor::Construct(Position, Set, B[PositionBinding].DataSet);
  Float4Accessor::Construct(Color, Set, B[ColorBinding].DataSet);
  FloatAccessor::Construct(Radius, Set, B[RadiusBinding].DataSet);
  FloatAccessor::Construct(Exponent, Set, B[ExponentBinding].DataSet);
  FloatAccessor::Construct(Attribute, Set, B[AttributeBinding].DataSet);
  IntAccessor::Construct(Enable, Set, B[EnableBinding].DataSet);

  const Matrix44& ToWorld = Proxy.LocalToWorld;
  float DefaultColor[4];
  DefaultFloats(B[ColorBinding].Default, DefaultColor, 4);
  float DefaultRadius, DefaultAttribute;
  DefaultFloats(B[RadiusBinding].Default, &DefaultRadius, 1);
  DefaultFloats(B[AttributeBinding].Default, &DefaultAttribute, 1);
  // Bit 2 makes the enable attribute count, bit 0 selects inverse-square falloff and bit 1 is
  // copied to each light. LightFlags of 5 therefore filters by enable and forces the exponent to
  // 0.
  const bool HonourEnable = (Settings.LightFlags & 4) != 0;
  const bool InverseSquare = (Settings.LightFlags & 1) != 0;
  const uint8_t Flag = (Settings.LightFlags & 2) ? 1 : 0;
  const bool LocalSpace = (Flags & 1u) != 0;

  const int32_t Count = std::max(Buffer->NumInstances, 0);
  for (int32_t i = 0; i < Count; ++i) {
    // An emitter without the enable attribute keeps all its particles here, even when the setting
    // honours it.
    if (HonourEnable && Enable.IsValid() && Enable.Get(0, i) == 0) continue;
    LightRecord Light;
    Light.Radius = (Radius.IsValid() ? Radius.Get(0, i) : DefaultRadius) * Settings.RadiusScale;
    // The negated test drops NaN along with zero and negative radii.
    if (!(Light.Radius > 0.0f)) continue;
    for (int32_t c = 0; c < 3; ++c) {
      const float Base = Color.IsValid() ? Color.Get(c, i) : DefaultColor[c];
      Light.Color[c] = Base + (&Settings.ColorAdd.x)[c];
    }
    // Inverse-square mode overrides even a per-particle exponent. Otherwise a missing attribute
    // falls back to the constant, not to the binding's own default as radius and colour do.
    Light.FalloffExponent = InverseSquare ? 0.0f : (Exponent.IsValid() ? Exponent.Get(0, i) : DefaultLightExponent);
    Light.Attribute = Attribute.IsValid() ? Attribute.Get(0, i) : DefaultAttribute;
    Light.LightFlag = Flag;
    if (Position.IsValid()) {
      Light.Position = {Position.Get(0, i), Position.Get(1, i), Position.Get(2, i)};
      // Only local-space emitters need this; other positions are used as stored.
      if (LocalSpace) Light.Position = TransformPoint(Light.Position, ToWorld);
    } else {
      // With no position attribute, each light sits at the proxy's origin, the translation row of
      // its transform.
      Light.Position = {ToWorld.M[3][0], ToWorld.M[3][1], ToWorld.M[3][2]};
    }
    Data->Lights.Add(Light);
  }
  return Data;
}

RendererDynamicData* EffectRendererD::GenerateFrameData(const EffectSceneProxy& Proxy,
                                                        const RendererSettings& Settings, EmitterRuntime& Runtime) {
  // Settings of another class yield null instead of being misread.
  const auto* Own = dynamic_cast<const RendererSettingsD*>(&Settings);
  return Own ? GenerateDynamicData(Proxy, *Own, Runtime) : nullptr;
}

void EffectRendererD::GatherLights(FrameLightLists& Out) const {
  const auto* Data = dynamic_cast<const RendererDynamicDataD*>(DynamicData);
  if (!Data) return;
  const int32_t Added = Data->Lights.GetCount();
  const int32_t Wanted = Out.Lights.GetCount() + Added;
  // Both lists are sized before the first Add, so a failed allocation leaves their counts
  // unchanged and in step. With 10 lights present and 3 added, Wanted is 13; a capacity already
  // above that is also reset to it.
  if (Out.Lights.GetCapacity() != Wanted && !Out.Lights.SetCapacity(Wanted)) return;
  if (Out.Positions.GetCapacity() != Out.Positions.GetCount() + Added &&
      !Out.Positions.SetCapacity(Out.Positions.GetCount() + Added)) {
    return;
  }
  // Position and record are appended in pairs, so equal indices describe the same light as long as
  // the lists started at equal length.
  for (const LightRecord& Light : Data->Lights) {
    Out.Positions.Add(Light.Position);
    FrameLightRecord Record;
    for (int32_t c = 0; c < 3; ++c) Record.Color[c] = Light.Color[c];
    Record.Radius = Light.Radius;
    Record.FalloffExponent = Light.FalloffExponent;
    Record.Attribute = Light.Attribute;
    Record.Flag = Light.LightFlag;
    Out.Lights.Add(Record);
  }
}

EffectRenderer* CreateLightRenderer(const RendererSettingsD& Settings, int32_t FeatureLevel, EmitterRuntime& Runtime) {
  auto* Made = new (std::nothrow) EffectRendererD(FeatureLevel, Settings, Runtime);
  // Only a failed allocation gives null here, as lights need no asset.
  if (Made) Made->Initialize(Settings, Runtime);
  return Made;
}
