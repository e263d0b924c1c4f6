// What the providers' module declares before main: the function names,
// the parameter-name prefixes, the vector field's sampler states and the
// start-up callbacks that register the parameter layouts. Each global owns
// what it holds and is destroyed at exit with the module's other statics.
#include <cstring>

#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/provider_constants.h"
#include "effects/providers/functions/provider_render.h"
#include "host/startup/modules.h"
#include "host/render/render_device.h"
#include "host/render/render_resource.h"

namespace {

// FindOrAdd makes the first use of a text add it, so the tables below can be filled before any
// other code has asked for these names. The result goes back by value; nothing keeps pointing at
// the local.
InternedName NarrowName(const char* Text) {
  InternedName Name;
  return InternedName::InitFromNarrowText(Name, Text, NameMode::FindOrAdd);
}

// The counterpart of NarrowName for char16_t literals; same mode, so an absent text is added here
// too.
InternedName WideName(const char16_t* Text) {
  InternedName Name;
  return InternedName::InitFromWideText(Name, Text, NameMode::FindOrAdd);
}

// A prefix global: exactly its length + 1 code units.
String PrefixText(const char16_t* Text) { return String(Text, TextLength(Text)); }

}  // namespace

// Entries go by position, so their order has to be that of SplineFunction. The array is sized by
// Count: an extra name does not compile, but a missing one silently leaves a default-constructed
// name at the end.
InternedName SplineFunctionNames[int32_t(SplineFunction::Count)] = {
    NarrowName("SplinePositionAtUnitDistance"),  NarrowName("SplinePositionAtUnitDistanceWorld"),
    NarrowName("SplineRightAtUnitDistance"),     NarrowName("SplineRightAtUnitDistanceWorld"),
    NarrowName("SplineUpAtUnitDistance"),        NarrowName("SplineUpAtUnitDistanceWorld"),
    NarrowName("SplineDirectionAtUnitDistance"), NarrowName("SplineDirectionAtUnitDistanceWorld"),
    NarrowName("SplineTangentAtUnitDistance"),   NarrowName("SplineTangentAtUnitDistanceWorld"),
    NarrowName("SplineLocalToWorld"),            NarrowName("SplineLocalToWorldInverseTransposed"),
    NarrowName("SplineClosestUnitDistance"),
};

// Same rule as the spline table: one name per MeshLodFunction value, in the enum's order.
// Inserting a name in the middle shifts every later function unless the enum gets its value at the
// same place.
InternedName MeshLodFunctionNames[int32_t(MeshLodFunction::Count)] = {
    NarrowName("MeshIsValid"),
    NarrowName("MeshRandomSection"),
    NarrowName("MeshRandomTriangle"),
    NarrowName("MeshRandomTriangleInRange"),
    NarrowName("MeshRandomTriangleInSection"),
    NarrowName("MeshTrianglePosition"),
    NarrowName("MeshTrianglePositionAndVelocityWorld"),
    NarrowName("MeshTrianglePositionWorld"),
    NarrowName("MeshTriangleNormal"),
    NarrowName("MeshTriangleNormalWorld"),
    NarrowName("MeshTriangleTangentBasis"),
    NarrowName("MeshTriangleTangentBasisWorld"),
    NarrowName("MeshTriangleColor"),
    NarrowName("MeshTriangleUv"),
    NarrowName("MeshLocalToWorld"),
    NarrowName("MeshLocalToWorldInverseTransposed"),
    NarrowName("MeshVelocity"),
    NarrowName("MeshVertexPosition"),
    NarrowName("MeshVertexPositionWorld"),
};

InternedName Texture2dFunctionNames[int32_t(Texture2dFunction::Count)] = {
    WideName(u"TextureSample"), WideName(u"TextureSampleTiledVolume"), WideName(u"TextureSize")};

InternedName Texture3dFunctionNames[int32_t(Texture3dFunction::Count)] = {WideName(u"VolumeTextureSample"),
                                                                           WideName(u"VolumeTextureSize")};

InternedName VectorFieldFunctionNames[int32_t(VectorFieldFunction::Count)] = {
    NarrowName("VectorFieldSample"), NarrowName("VectorFieldDimensions"), NarrowName("VectorFieldTiling"),
    NarrowName("VectorFieldBounds")};

// The three curve names are separate globals, not a table, so no enum order applies to them. The
// four-channel one is spelled SampleColourCurve and does not follow the number pattern of the
// other two.
InternedName SampleCurve2Name = NarrowName("SampleCurve2");
InternedName SampleCurve3Name = WideName(u"SampleCurve3");
InternedName SampleCurve4Name = WideName(u"SampleColourCurve");

// The order is a contract with BindMeshLodGpuParameters: entries 0 to 6 are bound as resources,
// entries 7 to 15 as values at index minus 7. InstancePrevTransform_ is entry 10 and so becomes
// Values[3].
String MeshLodParameterPrefixes[MeshLodParameterCount] = {
    PrefixText(u"IndexBuffer_"),          PrefixText(u"VertexBuffer_"),
    PrefixText(u"TangentBuffer_"),        PrefixText(u"TexCoordBuffer_"),
    PrefixText(u"ColorBuffer_"),          PrefixText(u"SectionBuffer_"),
    PrefixText(u"SamplingBuffer_"),       PrefixText(u"SectionCount_"),
    PrefixText(u"InstanceTransform_"),    PrefixText(u"InstanceTransformInverseTransposed_"),
    PrefixText(u"InstancePrevTransform_"), PrefixText(u"InstanceInvDeltaTime_"),
    PrefixText(u"InstanceWorldVelocity_"), PrefixText(u"InstanceAreaWeightedFlag_"),
    PrefixText(u"NumTexCoordSets_"),      PrefixText(u"HasColorBuffer_"),
};

// BindTextureGpuParameters reads these by fixed position: 0 texture, 1 sampler, 2 size. The volume
// table below has to keep the same order, since it goes through the same function.
String TextureParameterPrefixes[int32_t(TextureParameter::Count)] = {
    PrefixText(u"Texture_"), PrefixText(u"Sampler_"), PrefixText(u"Dimensions_")};
String Texture3dParameterPrefixes[int32_t(TextureParameter::Count)] = {
    PrefixText(u"Texture_"), PrefixText(u"Sampler_"), PrefixText(u"Dimensions_")};

// Indexed by VectorFieldParameter when binding, so the order here is the enum's and not that of
// the members in the GPU parameter layout, where the sampler comes before the field.
String VectorFieldParameterPrefixes[int32_t(VectorFieldParameter::Count)] = {
    PrefixText(u"VolumeTextureField_"), PrefixText(u"VolumeFieldSampler_"), PrefixText(u"Dimensions_"),
    PrefixText(u"TilingAxes_"),         PrefixText(u"MinBounds_"),          PrefixText(u"MaxBounds_"),
};

// ---------------------------------------------------------------------------
// Sampler states: one per combination of tiled axes, index x + 2y + 4z; a
// tiled axis wraps (address mode 0), the others clamp (1).

namespace {

class VectorFieldSamplerState final : public GpuResource {
 public:
  // Index is set before the body runs, which matters because the enqueued initialisation may run
  // at once and reads it.
  explicit VectorFieldSamplerState(int32_t Index) : Index(Index) {
    // At once when the device is ready and render work may run, else when
    // the render side (or the device's creation) gets to it.
    EnqueueGpuResourceInit(this);
  }
  // Released in this destructor and not left to the base: here State still exists and virtual
  // calls still reach this class's ReleaseGpuSide.
  ~VectorFieldSamplerState() override { ReleaseResource(); }
  void InitGpuSide() override {
    SamplerStateDescriptor Descriptor;
    Descriptor.Filter = 1;
    // Each bit of Index picks one axis. Index 5 is 1 + 4, so U and W wrap (0) while V clamps (1).
    Descriptor.AddressU = (Index & 1) ? 0 : 1;
    Descriptor.AddressV = (Index & 2) ? 0 : 1;
    Descriptor.AddressW = (Index & 4) ? 0 : 1;
    Descriptor.MipBias = 0.0f;
    Descriptor.MinLevel = 0.0f;
    Descriptor.MaxLevel = VectorFieldSamplerMaxLevel;
    Descriptor.MaxAnisotropy = 1;
    Descriptor.BorderColor = 0;
    Descriptor.Comparison = 0;
    State = GpuDeviceInstance->CreateSamplerState(Descriptor);
  }
  void ReleaseGpuSide() override { State.Release(); }

  const int32_t Index;
  SharedResourceHandle State;
};

// Each element is built in place from its initialiser, without a temporary, so the address
// enqueued by the constructor is that of the array element. An element's position must equal its
// Index.
VectorFieldSamplerState VectorFieldSamplerStates[8] = {
    VectorFieldSamplerState(0), VectorFieldSamplerState(1), VectorFieldSamplerState(2), VectorFieldSamplerState(3),
    VectorFieldSamplerState(4), VectorFieldSamplerState(5), VectorFieldSamplerState(6), VectorFieldSamplerState(7)};

// ---------------------------------------------------------------------------
// The layouts join the host's list at start-up phase 5.

uint8_t MeshLodLayoutToken = 0;
uint8_t VectorFieldLayoutToken = 0;
uint8_t Texture2dLayoutToken = 0;

// The initialiser runs the lambda before main, only to register the callbacks. The layouts
// themselves are not built here but when a callback first asks for one.
[[maybe_unused]] const bool LayoutCallbacksRegistered = [] {
  RegisterPhaseCallback(&MeshLodLayoutToken, 5, [] { StaticTypeLayout::Register(GetMeshLodGpuParametersLayout()); });
  RegisterPhaseCallback(&VectorFieldLayoutToken, 5,
                        [] { StaticTypeLayout::Register(GetVectorFieldGpuParametersLayout()); });
  RegisterPhaseCallback(&Texture2dLayoutToken, 5, [] { StaticTypeLayout::Register(GetTexture2dGpuParametersLayout()); });
  return true;
}();

}  // namespace

// The mask keeps any index inside the eight states: 8 gives state 0 and -1 gives state 7. The
// handle can still be empty if the state's GPU side has not been initialised yet.
const SharedResourceHandle& GetVectorFieldSamplerState(int32_t Index) {
  return VectorFieldSamplerStates[Index & 7].State;
}
