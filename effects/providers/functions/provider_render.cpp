/*
 * Connects the providers to GPU programs. Layouts describing the parameter structs are built on
 * first request, and the Bind functions resolve each member from a prefix plus the provider's
 * symbol. Render commands carry payloads into the proxies, and the Set functions later read a
 * proxy to bind its resources and values for one dispatch, using fallbacks where something is
 * missing. For meshes, the proxy's entry also owns a GPU record, whose buffers are created before
 * the entry receives it and freed when the entry is replaced or removed.
 */
#include "effects/providers/functions/provider_render.h"

#include <atomic>
#include <cstring>

#include "core/math/matrix_math.h"
#include "effects/render/fallback_gpu_resources.h"
#include "host/render/render_device.h"
#include "host/tasks/render_handoff.h"
#include "host/render/render_resource.h"
#include "host/render/texture.h"

// ---------------------------------------------------------------------------
// Layouts.

namespace {

// Atomic because layouts can be built first on different threads. Relaxed order is enough, as the
// number publishes no other data.
std::atomic<int32_t> BuiltProviderLayouts{0};

// A layout without members, built once per type.
template <typename T>
StaticTypeLayout* LeafLayout(const char16_t* Name) {
  // One static per T, not per name: the Name of the first call for a type stays. The language lets
  // concurrent first callers wait for a single initialisation.
  static StaticTypeLayout Layout = [Name] {
    StaticTypeLayout Made;
    Made.Name = Name;
    Made.Size = sizeof(T);
    Made.Alignment = alignof(T);
    StaticTypeLayout::Initialize(Made);
    return Made;
  }();
  return &Layout;
}

StaticTypeLayout* ShaderParameterLayout() { return LeafLayout<ShaderParameter>(u"ShaderParameter"); }
StaticTypeLayout* ShaderResourceParameterLayout() {
  return LeafLayout<ShaderResourceParameter>(u"ShaderResourceParameter");
}

// One member of a provider layout.
struct LayoutMemberSpec {
  // Kept as a bare pointer, so it must outlive the layout; the users below pass string literals.
  const char16_t* Name;
  bool Resource;  // else a value parameter
  uint32_t Position;
};

// A provider layout: its members linked in the order given (so the list
// runs backwards), ending with the base part at 0, then finished.
template <size_t N>
struct ProviderLayout {
  // Members are linked into Layout, so this object must stay at one address. Each getter below
  // therefore holds it as a function static.
  StaticTypeLayout Layout;
  StaticTypeLayoutMember Members[N + 1];

  ProviderLayout(const char16_t* Name, uint32_t Size, const LayoutMemberSpec (&Specs)[N]) {
    Layout.Name = Name;
    Layout.Size = Size;
    Layout.Alignment = 8;
    // Specs given as size, sampler, texture come out as base, texture, sampler, size, because each
    // added member goes in front of the earlier ones.
    for (size_t k = 0; k < N; ++k) {
      Members[k].Name = Specs[k].Name;
      Members[k].Type = Specs[k].Resource ? ShaderResourceParameterLayout() : ShaderParameterLayout();
      Members[k].Position = Specs[k].Position;
      Layout.AddMember(Members[k]);
    }
    // Added last so that the base part heads the finished list.
    Members[N].Name = u"Base";
    Members[N].Type = GetProviderGpuParametersBaseLayout();
    Members[N].Position = 0;
    Layout.AddMember(Members[N]);
    // Has to follow the last AddMember. Only a layout whose initialisation reports success is
    // counted.
    if (StaticTypeLayout::Initialize(Layout)) BuiltProviderLayouts.fetch_add(1, std::memory_order_relaxed);
  }
};

}  // namespace

int32_t GetBuiltProviderLayoutCount() { return BuiltProviderLayouts.load(std::memory_order_relaxed); }

StaticTypeLayout* GetMeshLodGpuParametersLayout() {
  // Positions are byte offsets into MeshLodGpuParameters and must change with it. The seven
  // resources lie 4 bytes apart from 8 to 32, the nine values 6 bytes apart from 36 to 84.
  static const LayoutMemberSpec Specs[] = {
      {u"IndexBuffer", true, 8},        {u"VertexBuffer", true, 12},   {u"TangentBuffer", true, 16},
      {u"TexCoordBuffer", true, 20},    {u"ColorBuffer", true, 24},    {u"SectionBuffer", true, 28},
      {u"SamplingBuffer", true, 32},    {u"SectionCount", false, 36},  {u"Transform", false, 42},
      {u"InverseTransposed", false, 48}, {u"PrevTransform", false, 54}, {u"InvDeltaTime", false, 60},
      {u"Velocity", false, 66},         {u"AreaWeighted", false, 72},  {u"NumTexCoordSets", false, 78},
      {u"HasColorBuffer", false, 84},
  };
  // The 16 has to equal the number of specs; the array reference in the constructor does not
  // compile otherwise.
  static ProviderLayout<16> Layout(u"MeshLodGpuParameters", sizeof(MeshLodGpuParameters), Specs);
  return &Layout.Layout;
}

StaticTypeLayout* GetTexture2dGpuParametersLayout() {
  // Describes the same struct and positions as the volume layout below, but in the opposite link
  // order, so this list runs base, size, sampler, texture.
  static const LayoutMemberSpec Specs[] = {{u"Texture", true, 8}, {u"Sampler", true, 12}, {u"Size", false, 16}};
  static ProviderLayout<3> Layout(u"Texture2dGpuParameters", sizeof(TextureGpuParameters), Specs);
  return &Layout.Layout;
}

StaticTypeLayout* GetStaticTypeLayoutC() {
  // Linked value first: the list then runs base, texture, sampler, size.
  static const LayoutMemberSpec Specs[] = {{u"Size", false, 16}, {u"Sampler", true, 12}, {u"Texture", true, 8}};
  static ProviderLayout<3> Layout(u"Texture3dGpuParameters", sizeof(TextureGpuParameters), Specs);
  return &Layout.Layout;
}

StaticTypeLayout* GetVectorFieldGpuParametersLayout() {
  // Resources sit at 8 and 12, the four values 6 bytes apart from 16. The sampler precedes the
  // field here, whereas the prefix table starts with the field; binding goes by name, so the two
  // orders need not agree.
  static const LayoutMemberSpec Specs[] = {{u"Sampler", true, 8},      {u"Field", true, 12},
                                           {u"Tiling", false, 16},     {u"Dimensions", false, 22},
                                           {u"MinBounds", false, 28},  {u"MaxBounds", false, 34}};
  static ProviderLayout<6> Layout(u"VectorFieldGpuParameters", sizeof(VectorFieldGpuParameters), Specs);
  return &Layout.Layout;
}

// ---------------------------------------------------------------------------
// Binding by name.

void BindMeshLodGpuParameters(MeshLodGpuParameters& Parameters, const ShaderParameterMap& Map, const String& Symbol) {
  String Name;
  for (int32_t p = 0; p < MeshLodParameterCount; ++p) {
    MakeProviderParameterName(Name, MeshLodParameterPrefixes[p], Symbol);
    // The first seven prefixes name resources, the rest values. Prefix 7, the section count, goes
    // to Values[0], and prefix 15, the colour flag, to Values[8].
    if (p < 7) {
      ShaderResourceParameter::Bind(Parameters.Resources[p], Map, Name.GetText(), 0);
    } else {
      ShaderParameter::Bind(Parameters.Values[p - 7], Map, Name.GetText(), 0);
    }
  }
}

// Shared by 2D and volume textures; the caller's Prefixes decide which names are looked up, in the
// fixed order texture, sampler, size.
void BindTextureGpuParameters(TextureGpuParameters& Parameters, const ShaderParameterMap& Map, const String& Symbol,
                              const String (&Prefixes)[int32_t(TextureParameter::Count)]) {
  String Name;
  ShaderResourceParameter::Bind(Parameters.Texture, Map,
                                MakeProviderParameterName(Name, Prefixes[0], Symbol).GetText(), 0);
  ShaderResourceParameter::Bind(Parameters.Sampler, Map,
                                MakeProviderParameterName(Name, Prefixes[1], Symbol).GetText(), 0);
  ShaderParameter::Bind(Parameters.Size, Map, MakeProviderParameterName(Name, Prefixes[2], Symbol).GetText(), 0);
}

void BindVectorFieldGpuParameters(VectorFieldGpuParameters& Parameters, const ShaderParameterMap& Map,
                                  const String& Symbol) {
  String Name;
  // The returned pointer refers to the one shared Name and holds only until the next call, so each
  // Bind below uses it within its own statement.
  auto NameOf = [&](VectorFieldParameter Parameter) -> const char16_t* {
    return MakeProviderParameterName(Name, VectorFieldParameterPrefixes[int32_t(Parameter)], Symbol).GetText();
  };
  ShaderResourceParameter::Bind(Parameters.Field, Map, NameOf(VectorFieldParameter::Field), 0);
  ShaderResourceParameter::Bind(Parameters.Sampler, Map, NameOf(VectorFieldParameter::Sampler), 0);
  ShaderParameter::Bind(Parameters.Dimensions, Map, NameOf(VectorFieldParameter::Dimensions), 0);
  ShaderParameter::Bind(Parameters.Tiling, Map, NameOf(VectorFieldParameter::Tiling), 0);
  ShaderParameter::Bind(Parameters.MinBounds, Map, NameOf(VectorFieldParameter::MinBounds), 0);
  ShaderParameter::Bind(Parameters.MaxBounds, Map, NameOf(VectorFieldParameter::MaxBounds), 0);
}

// ---------------------------------------------------------------------------
// Setters.

namespace {

void SetVector(GpuCommandList& Commands, const ShaderObject* Program, const ShaderParameter& Parameter,
               float X, float Y = 0.0f, float Z = 0.0f, float W = 0.0f) {
  // A scalar travels as the x of a full four-float vector, with the remaining components zero.
  const float Value[4] = {X, Y, Z, W};
  GpuCommandList::SetShaderParameterVector4(Commands, Program, Parameter, Value, 0);
}

}  // namespace

// Writes all sixteen parameters on either path, so a dispatch does not depend on what an earlier
// one left bound. The indices into V follow the value part of MeshLodParameterPrefixes.
void SetMeshLodShaderParameters(const MeshLodRenderProxy& Proxy, GpuCommandList& Commands,
                                const MeshLodGpuParameters& Parameters, const ProviderDispatch& Dispatch) {
  const ShaderObject* Program = Dispatch.Program;
  const MeshLodRenderEntry* Entry = Proxy.Instances.Find(Dispatch.InstanceId);
  // Null both for an entry that has only an empty Object and for an object of another type; the
  // code below then keeps the transforms but reports no sections.
  const MeshLodGpuData* Gpu = Entry ? dynamic_cast<const MeshLodGpuData*>(Entry->Object) : nullptr;
  const ShaderParameter* V = Parameters.Values;
  const SharedResourceHandle& Fallback = GetFallbackGpuBuffer(MeshFallbackBufferFormat);
  // An unknown instance gets fallback buffers, default matrices and zeros, including a section
  // count of 0.
  if (!Entry) {
    for (const ShaderResourceParameter& Resource : Parameters.Resources) {
      GpuCommandList::BindShaderResourceView(Resource, Commands, Program, Fallback);
    }
    for (int32_t k : {1, 2, 3}) GpuCommandList::SetShaderParameterMatrix(Commands, Program, V[k], &DefaultMatrix, 0);
    for (int32_t k : {0, 4, 5, 6, 7, 8}) SetVector(Commands, Program, V[k], 0.0f);
    return;
  }
  // Derived here because the tick data carries only the plain matrices.
  const Matrix44 InverseTransposed = InverseTransposedOf(Entry->LocalToWorld);
  // A zero or negative step gives 0, which makes the velocity zero too and avoids the division.
  // With a step of 0.1 and a move of 5 along x the velocity is (50, 0, 0).
  const float Reciprocal = Entry->DeltaTime > 0.0f ? 1.0f / Entry->DeltaTime : 0.0f;
  // Row 3 holds the translation, so this is the speed of the mesh's origin; rotation and scale do
  // not enter.
  const Vector3 Velocity{(Entry->LocalToWorld.M[3][0] - Entry->PreviousLocalToWorld.M[3][0]) * Reciprocal,
                         (Entry->LocalToWorld.M[3][1] - Entry->PreviousLocalToWorld.M[3][1]) * Reciprocal,
                         (Entry->LocalToWorld.M[3][2] - Entry->PreviousLocalToWorld.M[3][2]) * Reciprocal};
  GpuCommandList::SetShaderParameterMatrix(Commands, Program, V[1], &Entry->LocalToWorld, 0);
  GpuCommandList::SetShaderParameterMatrix(Commands, Program, V[2], &InverseTransposed, 0);
  GpuCommandList::SetShaderParameterMatrix(Commands, Program, V[3], &Entry->PreviousLocalToWorld, 0);
  SetVector(Commands, Program, V[4], Reciprocal);
  SetVector(Commands, Program, V[5], Velocity.x, Velocity.y, Velocity.z);
  SetVector(Commands, Program, V[6], Entry->Flags ? 1.0f : 0.0f);
  SetVector(Commands, Program, V[0], Gpu ? float(Gpu->Sections.GetCount()) : 0.0f);
  SetVector(Commands, Program, V[7], Gpu ? float(Gpu->TexCoordSets) : 0.0f);
  // ColorView exists only if the level had colour vertices. The flag lets the program tell real
  // colours from the fallback buffer bound in their place.
  const bool HasOptional = Gpu && Gpu->ColorView.Get();
  SetVector(Commands, Program, V[8], HasOptional ? 1.0f : 0.0f);
  // The order has to match Parameters.Resources, which was bound from prefixes 0 to 6: index,
  // position, tangent, texture coordinates, colour, section, sampling.
  const SharedResourceHandle* Views[7] = {Gpu ? &Gpu->IndexView : nullptr,    Gpu ? &Gpu->PositionView : nullptr,
                                          Gpu ? &Gpu->TangentView : nullptr,  Gpu ? &Gpu->TexCoordView : nullptr,
                                          Gpu ? &Gpu->ColorView : nullptr,    Gpu ? &Gpu->SectionView : nullptr,
                                          Gpu ? &Gpu->SamplingView : nullptr};
  for (int32_t r = 0; r < 7; ++r) {
    // Decided for each view on its own, so a level without colours still binds its real positions.
    const SharedResourceHandle& View = Views[r] && Views[r]->Get() ? *Views[r] : Fallback;
    GpuCommandList::BindShaderResourceView(Parameters.Resources[r], Commands, Program, View);
  }
}

void SetTextureShaderParameters(const SourceRenderProxy& Proxy, GpuCommandList& Commands,
                                const TextureGpuParameters& Parameters, const ProviderDispatch& Dispatch,
                                int32_t SizeComponents) {
  const ShaderObject* Program = Dispatch.Program;
  // Exactly 3 selects the volume case; any other value is handled as 2D, with a z size of 0.
  const bool Volume = SizeComponents == 3;
  // The fallback must have the dimension the program declares, hence one for 2D and one for
  // volumes.
  const SharedResourceHandle& Texture =
      Proxy.Resource.Get() ? Proxy.Resource : (Volume ? GetFallbackGpuVolumeTexture() : GetFallbackGpuTexture());
  GpuCommandList::BindShaderTexture(Parameters.Texture, Commands, Program, Texture);
  // A sampler that is not there (the default not yet made) needs no binding.
  const SharedResourceHandle& Sampler = Proxy.Sampler.Get() ? Proxy.Sampler : GetDefaultSamplerState();
  if (Sampler.Get()) GpuCommandList::BindShaderSampler(Parameters.Sampler, Commands, Program, Sampler);
  SetVector(Commands, Program, Parameters.Size, Proxy.Size[0], Proxy.Size[1], Volume ? Proxy.Size[2] : 0.0f);
}

void SetVectorFieldShaderParameters(const SourceRenderProxy& Proxy, GpuCommandList& Commands,
                                    const VectorFieldGpuParameters& Parameters, const ProviderDispatch& Dispatch) {
  const ShaderObject* Program = Dispatch.Program;
  // Only the texture falls back. The sizes and bounds set below are still the proxy's own.
  const SharedResourceHandle& Field = Proxy.Resource.Get() ? Proxy.Resource : GetFallbackGpuVolumeTexture();
  GpuCommandList::BindShaderTexture(Parameters.Field, Commands, Program, Field);
  // Uses the same bits as VectorFieldSamplerState: x is 1, y is 2, z is 4. Tiling in x and z alone
  // gives 5, the state that wraps U and W and clamps V.
  const int32_t Index = (Proxy.Tiling[2] ? 4 : 0) + (Proxy.Tiling[1] ? 2 : 0) + (Proxy.Tiling[0] ? 1 : 0);
  GpuCommandList::BindShaderSampler(Parameters.Sampler, Commands, Program, GetVectorFieldSamplerState(Index));
  SetVector(Commands, Program, Parameters.Tiling, float(Proxy.Tiling[0]), float(Proxy.Tiling[1]),
            float(Proxy.Tiling[2]));
  SetVector(Commands, Program, Parameters.Dimensions, Proxy.Size[0], Proxy.Size[1], Proxy.Size[2]);
  SetVector(Commands, Program, Parameters.MinBounds, Proxy.MinBounds.x, Proxy.MinBounds.y, Proxy.MinBounds.z);
  SetVector(Commands, Program, Parameters.MaxBounds, Proxy.MaxBounds.x, Proxy.MaxBounds.y, Proxy.MaxBounds.z);
}

// ---------------------------------------------------------------------------
// The mesh provider's GPU record.

void MeshLodGpuData::InitializeGpu(GpuCommandList&) { CreateBuffers(); }

namespace {

// View formats of the level's vertex data: four signed-normalised 8- or
// 16-bit components (a tangent or a normal), two 16-bit or 32-bit floats (a
// texture-coordinate pair), one float.
constexpr uint8_t TangentFrameViewFormat = 38;
constexpr uint8_t WideTangentFrameViewFormat = 14;
constexpr uint8_t HalfUvViewFormat = 34;
constexpr uint8_t FullUvViewFormat = 15;
constexpr uint8_t FloatViewFormat = 13;

// A static vertex buffer of Bytes bytes from Data and its view; nothing for
// no data or a size a buffer cannot hold.
void MakeLevelBuffer(GpuDevice& Device, SharedResourceHandle& Buffer, SharedResourceHandle& View, const void* Data,
                     uint64_t Bytes, uint32_t Stride, uint8_t Format) {
  // Tested in 64 bits before the size is narrowed for the device call. On return Buffer and View
  // stay untouched, and an empty view is later replaced by the fallback buffer.
  if (!Data || Bytes == 0 || Bytes > UINT32_MAX) return;
  GpuResourceCreateInfo Info;
  Info.InitialData = Data;
  Buffer = Device.CreateVertexBuffer(uint32_t(Bytes), GpuBufferUsage::Static, Info);
  View = Device.CreateShaderView(Buffer, Stride, Format);
}

}  // namespace

// Copies the level's data into GPU buffers with one view each. What the level lacks leaves its
// view empty, which SetMeshLodShaderParameters handles.
void MeshLodGpuData::CreateBuffers() {
  // Without a device no buffer is made, and the views stay empty.
  if (!GpuDeviceInstance) return;
  GpuDevice& Device = *GpuDeviceInstance;
  GpuResourceCreateInfo Info;
  if (Lod) {
    const MeshIndexData Indices = Lod->GetIndexData();
    // Info is reused for several buffers, so InitialData has to be set again before each creation.
    Info.InitialData = Indices.Data;
    // The size is in bytes: 300 indices of 2 bytes make 600. The view's stride and format follow
    // the same index width.
    IndexBuffer = Device.CreateIndexBuffer(Indices.BytesPerIndex, uint32_t(Indices.Count) * Indices.BytesPerIndex,
                                           GpuBufferUsage::Static, Info);
    IndexView = Device.CreateShaderView(IndexBuffer, Indices.BytesPerIndex, Indices.BytesPerIndex == 2 ? 28 : 29);
    const MeshVertexBufferView Positions = Lod->GetPositionBuffer();
    Info.InitialData = Positions.Base;
    PositionBuffer =
        Device.CreateVertexBuffer(uint32_t(Positions.VertexCount) * Positions.Stride, GpuBufferUsage::Static, Info);
    // The buffer keeps the vertex stride, but the view steps through single floats of 4 bytes, so
    // the program has to address a vertex's components itself.
    PositionView = Device.CreateShaderView(PositionBuffer, 4, FloatViewFormat);
    const MeshVertexBufferView Colors = Lod->GetColorBuffer();
    if (Colors.VertexCount > 0) {
      Info.InitialData = Colors.Base;
      ColorBuffer =
          Device.CreateVertexBuffer(uint32_t(Colors.VertexCount) * Colors.Stride, GpuBufferUsage::Static, Info);
      ColorView = Device.CreateShaderView(ColorBuffer, 4, 37);
    }
    const DynArray<uint8_t>& Frames = Lod->GetPackedTangentFrames();
    const bool Wide = Lod->HasHighPrecisionTangentFrames();
    // Four components of 16 bits take 8 bytes, four of 8 bits take 4; stride and format must
    // switch together.
    MakeLevelBuffer(Device, TangentBuffer, TangentView, Frames.GetData(), uint64_t(Frames.GetCount()), Wide ? 8 : 4,
                    Wide ? WideTangentFrameViewFormat : TangentFrameViewFormat);
    // Kept in a member because it is also sent to the program, which needs the number of sets to
    // step from one vertex to the next.
    TexCoordSets = int32_t(Lod->GetTextureCoordinateChannels());
    const uint32_t UvBytes = Lod->HasFullPrecisionUvs() ? 8 : 4;
    // A pair is 8 bytes at full precision, else 4. For 1000 vertices with 2 sets at half precision
    // that makes 8000 bytes; the product is formed in 64 bits so that it cannot wrap before the
    // size test.
    MakeLevelBuffer(Device, TexCoordBuffer, TexCoordView, Lod->GetTextureCoordinates(),
                    uint64_t(Lod->GetVertexCount()) * uint64_t(TexCoordSets) * UvBytes, UvBytes,
                    UvBytes == 8 ? FullUvViewFormat : HalfUvViewFormat);
    if (Lod->HasSectionAreas() && !LevelSections.IsEmpty()) {
      const DynArray<float>& Areas = Lod->GetSectionAreas();
      DynArray<float> Sampling;
      Sampling.Reserve(LevelSections.GetCount());
      // Follows the filtered list, so element k belongs to the same section as Sections[k] and not
      // to section number k.
      for (int32_t Section : LevelSections) Sampling.Add(Areas.IsValidIndex(Section) ? Areas[Section] : 0.0f);
      MakeLevelBuffer(Device, SamplingBuffer, SamplingView, Sampling.GetData(),
                      uint64_t(Sampling.GetCount()) * sizeof(float), 4, FloatViewFormat);
    }
  }
  // Outside the Lod block, since these records were filled in by the provider and do not depend on
  // the level's data here.
  if (!Sections.IsEmpty()) {
    Info.InitialData = Sections.GetData();
    // The 16 is the byte size of one section record and appears again as the view's stride; both
    // change with the record.
    SectionBuffer = Device.CreateBuffer(uint32_t(Sections.GetCount()) * 16, GpuBufferUsage::ShaderResource, Info);
    SectionView = Device.CreateShaderView(SectionBuffer, 16, 0);
  }
}

void MeshLodGpuData::ReleaseResources() {
  // Each view stands before the buffer it was made from, so the view's reference goes first.
  for (SharedResourceHandle* Handle :
       {&IndexView, &IndexBuffer, &PositionView, &PositionBuffer, &TangentView, &TangentBuffer, &TexCoordView,
        &TexCoordBuffer, &ColorView, &ColorBuffer, &SectionView, &SectionBuffer, &SamplingView, &SamplingBuffer}) {
    Handle->Release();
  }
  if (Lod) Lod->ReleaseReference();
  // Cleared so that a second call does not return the same reference twice.
  Lod = nullptr;
}

// ---------------------------------------------------------------------------
// Render commands and pushes.

void RemoveInstanceRenderDataOnRenderThread(RemoveInstanceRenderDataPayload& Payload, GpuCommandList&) {
  // An id without an entry is fine: RemoveInstance just returns false.
  if (Payload.Proxy) Payload.Proxy->RemoveInstance(Payload.InstanceId);
}

void AddInstanceRenderDataOnRenderThread(AddInstanceRenderDataPayload& Payload, GpuCommandList& Commands) {
  // With no proxy to take it, the object still belongs to the payload and would leak if it were
  // not destroyed here.
  if (!Payload.Proxy) {
    MeshLodRenderObject::Destroy(Payload.Object);
    Payload.Object = nullptr;
    return;
  }
  // Done before the entry is touched, so that the map receives the object with its buffer creation
  // already behind it.
  if (Payload.Object) Payload.Object->InitializeGpu(Commands);
  MeshLodRenderEntry& Entry = Payload.Proxy->Instances.FindOrAdd(Payload.InstanceId);
  // An instance added again replaces its old object. The comparison keeps the same pointer from
  // being destroyed and then stored.
  if (Entry.Object != Payload.Object) MeshLodRenderObject::Destroy(Entry.Object);
  Entry.Object = Payload.Object;
  // The entry owns the object from here on, so the payload must let go of it.
  Payload.Object = nullptr;
}

void ApplySourceValuesOnRenderThread(SourceValuesPayload& Payload, GpuCommandList&) {
  // Dereferenced without a test: MakeSourceValuesPayload leaves Proxy alone, so the sender has to
  // set it before the command runs. The same holds for the two functions below.
  SourceRenderProxy& Proxy = *Payload.Proxy;
  Proxy.Resource = Payload.Resource;
  Proxy.Sampler = Payload.Sampler;
  Proxy.Size[0] = Payload.Width;
  Proxy.Size[1] = Payload.Height;
  // A 2D texture has no depth; this also clears a value set earlier.
  Proxy.Size[2] = 0.0f;
  ++Proxy.Pushes;
}

void ApplySourceDataOnRenderThread(SourceDataPayload& Payload, GpuCommandList&) {
  SourceRenderProxy& Proxy = *Payload.Proxy;
  // The sampler is left as it is. If none was ever set, SetTextureShaderParameters uses the
  // default one.
  Proxy.Resource = Payload.Resource;
  Proxy.Size[0] = Payload.Width;
  Proxy.Size[1] = Payload.Height;
  Proxy.Size[2] = Payload.Depth;
  ++Proxy.Pushes;
}

void ApplySourceStateOnRenderThread(SourceStatePayload& Payload, GpuCommandList&) {
  SourceRenderProxy& Proxy = *Payload.Proxy;
  Proxy.Resource = Payload.Resource;
  // The length comes from the proxy's array, so GridSize must be at least that long and of the
  // same element type.
  std::memcpy(Proxy.Size, Payload.GridSize, sizeof(Proxy.Size));
  Proxy.MinBounds = Payload.MinBounds;
  Proxy.MaxBounds = Payload.MaxBounds;
  std::memcpy(Proxy.Tiling, Payload.Tiling, sizeof(Proxy.Tiling));
  ++Proxy.Pushes;
  // The payload owns its reference: the command's destruction releases it.
}

SourceValuesPayload MakeSourceValuesPayload(const Texture2dProvider& Provider) {
  SourceValuesPayload Payload;
  // A missing source or one of another class leaves the payload at its defaults.
  if (const Texture2D* Texture = CastObject<Texture2D>(Provider.Source)) {
    Payload.Resource = Texture->Resource;
    Payload.Sampler = Texture->Sampler;
    Payload.Width = Texture->GetSurfaceWidth();
    Payload.Height = Texture->GetSurfaceHeight();
  }
  return Payload;
}

SourceDataPayload MakeSourceDataPayload(const Texture3dProvider& Provider) {
  SourceDataPayload Payload;
  if (const VolumeTexture* Texture = CastObject<VolumeTexture>(Provider.Source)) {
    Payload.Resource = Texture->Resource;
    // The resource is passed on even without a description; only the three sizes then keep their
    // defaults.
    if (const VolumeTextureDescription* Description = Texture->GetDescription()) {
      Payload.Width = float(Description->Width);
      Payload.Height = float(Description->Height);
      Payload.Depth = float(Description->GetDepth());
    }
  }
  return Payload;
}

SourceStatePayload MakeSourceStatePayload(const VectorFieldProvider& Provider) {
  SourceStatePayload Payload;
  if (const VectorField* Field = CastObject<VectorField>(Provider.Source)) {
    Payload.GridSize[0] = float(Field->SizeX);
    Payload.GridSize[1] = float(Field->SizeY);
    Payload.GridSize[2] = float(Field->SizeZ);
    Payload.MinBounds = Field->BoundsMin;
    Payload.MaxBounds = Field->BoundsMax;
    Payload.Resource = Field->Resource;
  }
  // Outside the cast, because tiling belongs to the provider: it is sent even when there is no
  // field.
  Payload.Tiling[0] = Provider.TilingX;
  Payload.Tiling[1] = Provider.TilingY;
  Payload.Tiling[2] = Provider.TilingZ;
  return Payload;
}

// ---------------------------------------------------------------------------
// The curve table.

void CurveLutProxy::UploadLut(float MinTime, float MaxTime, float InvTimeRange, float LastIndex, const float* Values,
                              int32_t Count) {
  // The range values are stored before any early return, so they are current even when no table is
  // uploaded.
  LutMinTime = MinTime;
  LutMaxTime = MaxTime;
  LutInvTimeRange = InvTimeRange;
  LutLastIndex = LastIndex;
  // Dropped before the checks, so that failing or empty input leaves no old table beside the new
  // range.
  LutBuffer.Release();
  if (Count <= 0 || !Values) return;
  // Count is the number of floats, not of curve points: each element is 4 bytes, and the lock and
  // the copy below use the same product.
  if (!LutBuffer.Initialize(4, uint32_t(Count), 13, 1)) return;
  void* Mapped = GpuDeviceInstance->LockBuffer(LutBuffer.Buffer, 0, uint32_t(Count) * 4u, 1);
  if (!Mapped) return;
  std::memcpy(Mapped, Values, size_t(Count) * 4);
  GpuDeviceInstance->UnlockBuffer(LutBuffer.Buffer);
}

void UploadCurveLut(CurveLutPayload& Payload, GpuCommandList&) {
  if (Payload.Proxy) {
    Payload.Proxy->UploadLut(Payload.MinTime, Payload.MaxTime, Payload.InvTimeRange, Payload.LastIndex,
                             Payload.Values.GetData(), Payload.Values.GetCount());
  }
  // Frees the samples whether or not there was a proxy; UploadLut has copied what it needs by
  // then.
  Payload.Values.Empty();
}
