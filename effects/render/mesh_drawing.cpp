// The mesh renderer on the render thread: its per-view batches with the
// particle sort, its view resources, and the instance transforms of the
// secondary pass.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/scalar_math.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/render/mesh_light_renderers.h"
#include "effects/render/particle_program_passes.h"
#include "effects/render/particle_programs.h"
#include "effects/runtime/gpu_emitter_record.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/runtime_module_settings.h"
#include "host/render/mesh_lod_gpu.h"
#include "host/render/platform_features.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"
#include "host/render/render_programs.h"

namespace {

// The mesh settings' sort modes that sort by a key of their own.
bool IsCustomKeySort(uint8_t Mode) { return Mode == 3 || Mode == 4; }

// Looks up where an attribute slot's data begins in whichever layout the drawn buffer has: the
// packed vertex offset with compact data on, the data set offset otherwise. A slot outside the
// table gives -1, the value that line-up code such as the sort reads as "attribute absent".
int32_t MeshSlotOffset(const EffectRendererA& Renderer, int32_t Slot) {
  if (Slot < 0 || Slot >= Renderer.AttributeSlots.GetCount()) return -1;
  const RendererAttributeSlot& Entry = Renderer.AttributeSlots[Slot];
  return RendererCompactVertexData != 0 ? Entry.VertexOffset : Entry.DataSetOffset;
}

// One translucent section is enough, since the particles are sorted once per view for the whole
// mesh and not per section. A null proxy or a material that does not resolve at this feature level
// counts as not translucent.
bool AnySectionTranslucent(const RendererDynamicDataA& Data, int32_t FeatureLevel) {
  for (const MaterialRenderProxy* Proxy : Data.SectionMaterialProxies) {
    const Material* Found = Proxy ? Proxy->GetMaterial(FeatureLevel) : nullptr;
    if (Found && Found->BlendMode > 1) return true;
  }
  return false;
}

// Without a device the result is an empty handle, so callers need no device check of their own.
SharedResourceHandle CreateFrameUniform(const void* Contents, uint32_t Bytes) {
  return GpuDeviceInstance ? GpuDeviceInstance->CreateUniformBuffer(Contents, Bytes) : SharedResourceHandle();
}

// The instance pass's program in the shared program map of FeatureLevel's
// platform, with its resource; null where it is missing.
const ParticleComputeProgramFInstance* FindInstanceProgram(int32_t FeatureLevel, GpuProgramResource*& Resource) {
  const int32_t Platform = FeatureLevelPlatform(FeatureLevel);
  // This return leaves Resource unwritten, so a caller must set it to null beforehand, as
  // GetSecondaryPass does.
  if (Platform < 0 || Platform >= PlatformCodeCount) return nullptr;
  ShaderMap& Map = GetSharedGpuProgramMap(Platform);
  ShaderObject* Found = nullptr;
  ShaderMap::FindShader(Map, Found, &GetParticleProgramType(ParticleProgram::F), 0);
  Resource = Found ? Map.GetProgramResource(Found) : nullptr;
  return Resource ? static_cast<const ParticleComputeProgramFInstance*>(Found) : nullptr;
}

// Row-vector product: the result applies A first and then B, with the translation in row 3. It is
// built in a local matrix, so a caller may assign it over one of the inputs.
Matrix44 MultiplyRows(const Matrix44& A, const Matrix44& B) {
  Matrix44 Out{};
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) {
      float Sum = 0.0f;
      for (int32_t k = 0; k < 4; ++k) Sum += A.M[r][k] * B.M[k][c];
      Out.M[r][c] = Sum;
    }
  return Out;
}

}  // namespace

// Runs when the frame's allocations are destroyed and drops what the view resource held for that
// frame only. A null Resource means that a later view pass took the resource over, or that the
// resource is gone; its handles must then be left alone.
MeshBatchUserData::~MeshBatchUserData() {
  if (!Resource) return;
  if (Resource->FrameUser == this) Resource->FrameUser = nullptr;
  Resource->SortedIndices.Release();
  Resource->SortedIndexOffset = -1;
  Resource->ParticleData.Release();
}

// The other half of the link with MeshBatchUserData: whichever of the two dies first clears the
// pointer held by the survivor, so neither follows a dangling one.
MeshViewResource::~MeshViewResource() {
  // A renderer released before its frame ended: the frame's user data no
  // longer reaches it.
  if (FrameUser) FrameUser->Resource = nullptr;
}

// Covers view resources that did not pass through ReleaseRenderThreadResources. After that call
// the array is empty and nothing is deleted twice.
EffectRendererA::~EffectRendererA() {
  for (MeshViewResource* Resource : ViewResources) delete Resource;
  ViewResources.Reset();
}

void EffectRendererA::ReleaseRenderThreadResources() {
  EffectRenderer::ReleaseRenderThreadResources();
  for (MeshViewResource* Resource : ViewResources) {
    // The vertex input's GPU side is released while the object still exists; the delete after it
    // also detaches any user data of the current frame.
    Resource->VertexInput.ReleaseGpuSide();
    delete Resource;
  }
  ViewResources.Empty();
}

RendererDynamicData* EffectRendererA::GenerateFrameData(const EffectSceneProxy& Proxy,
                                                        const RendererSettings& Settings, EmitterRuntime& Runtime) {
  // The pointer form of the cast turns settings of another renderer type into a null result, where
  // a reference cast would throw.
  const auto* Own = dynamic_cast<const RendererSettingsA*>(&Settings);
  return Own ? GenerateDynamicData(Proxy, *Own, Runtime) : nullptr;
}

void EffectRendererA::GetViewRelevance(ViewRelevance& Out, const SceneView& View,
                                       const EffectSceneProxy& Proxy) const {
  FillDrawingKindRelevance(Out, View, Proxy);
}

// Points the vertex input at the streams of one mesh level. It must run again whenever the level
// changes, which GetViewBatches detects by comparing Resource.Lod with the selected level.
void EffectRendererA::UpdateViewResource(MeshViewResource& Resource, const MeshLodResource& Lod) const {
  MeshStreamDescription Streams;
  Streams.Position = GetMeshLodPositionStream(Lod);
  // The tangent frames: the tangent, then the normal.
  if (!Lod.GetPackedTangentFrames().IsEmpty()) GetMeshLodTangentStreams(Lod, Streams.TangentX, Streams.TangentZ);
  // One stream per texture-coordinate channel.
  GetMeshLodTexCoordStreams(Lod, MaxRenderTextureCoordinates, Streams.TexCoords);
  // The channel count travels with the streams, because a level may have fewer channels than
  // MaxRenderTextureCoordinates.
  Streams.Values[0] = Streams.TexCoords.GetCount();
  // Colours, when the level has them.
  if (Lod.GetColorCount() > 0) Streams.Color = GetMeshLodColorStream(Lod);
  Resource.VertexInput.SetData(Streams);
}

// Fills the uniform block that both the view batches and the GPU instance pass use, so a change to
// a field here affects both. Out is reset first, so no value survives from an earlier call.
void EffectRendererA::BuildVertexUniforms(MeshVertexUniforms& Out, const SceneViewFamily& Family,
                                          const EffectSceneProxy& Proxy) const {
  Out = MeshVertexUniforms();
  const bool LocalSpace = (Flags & 1u) != 0;
  Out.LocalSpace = LocalSpace ? 1u : 0u;
  Out.SubImage[0] = SubImageSize.x;
  Out.SubImage[1] = SubImageSize.y;
  // The reciprocals spare a division per use; a size of 4 gives 0.25. A zero size gives 0 and not
  // infinity.
  Out.SubImage[2] = SubImageSize.x != 0.0f ? 1.0f / SubImageSize.x : 0.0f;
  Out.SubImage[3] = SubImageSize.y != 0.0f ? 1.0f / SubImageSize.y : 0.0f;
  Out.FamilyValue = Family.FrameNumber;
  // The order is not ascending: SlotOffsets[3] takes slot 4, the orientation, and SlotOffsets[4]
  // takes slot 3, the scale. GetSecondaryPass reads the same two slots directly.
  constexpr int32_t FirstSlots[5] = {0, 1, 2, 4, 3};
  for (int32_t i = 0; i < 5; ++i) Out.SlotOffsets[i] = MeshSlotOffset(*this, FirstSlots[i]);
  Out.Unused = -1;
  Out.DynamicParameterMask = DynamicParameterMask;
  // Slots 6 and 5 are swapped here as well, and slot 7 is left out: it holds the custom sort key,
  // which goes into the sort request instead.
  constexpr int32_t MoreSlots[8] = {8, 9, 10, 11, 12, 6, 5, 13};
  for (int32_t i = 0; i < 8; ++i) Out.MoreOffsets[i] = MeshSlotOffset(*this, MoreSlots[i]);
  if (LocalSpace) {
    std::memcpy(Out.ScaleVector, MeshLocalSpaceScale, sizeof(Out.ScaleVector));
  } else {
    // The proxy's scale: the lengths of its matrix's rows.
    for (int32_t Row = 0; Row < 3; ++Row) {
      const float* M = Proxy.LocalToWorld.M[Row];
      Out.ScaleVector[Row] = std::sqrt(M[0] * M[0] + M[1] * M[1] + M[2] * M[2]);
    }
    Out.ScaleVector[3] = 1.0f;
  }
  Out.CameraFacing = (MeshFlags & 8) ? 1u : 0u;
  Out.MeshMode = MeshModeByte;
  Out.AxisFacing = (MeshFlags & 4) ? 1u : 0u;
  Out.Axis[0] = MeshAxis.x;
  Out.Axis[1] = MeshAxis.y;
  Out.Axis[2] = MeshAxis.z;
  Out.AxisByte = AxisByte;
}

ParticleDataBuffer* EffectRendererA::FindDrawnBuffer(const EffectSceneProxy& Proxy) const {
  if (!DynamicData || !Proxy.Dispatcher || !MeshData) return nullptr;
  if (MeshRendererEnabled == 0 || DynamicParticleBatchesEnabled == 0) return nullptr;
  ParticleDataBuffer* Buffer = SettingsRef::Resolve(*DynamicData);
  if (!Buffer || Buffer->NumInstances <= 0 || Buffer->NumInstancesAllocated == 0) return nullptr;
  return Buffer;
}

void EffectRendererA::GetViewBatches(const DynArray<const SceneView*>& Views, const SceneViewFamily& Family,
                                     VisibleViewMask Mask, RenderBatchCollector& Collector, EffectSceneProxy& Proxy) {
  ParticleDataBuffer* Buffer = FindDrawnBuffer(Proxy);
  const auto* Data = dynamic_cast<const RendererDynamicDataA*>(DynamicData);
  if (!Buffer || !Data) return;
  GpuSimulationDispatcher& Dispatcher = *Proxy.Dispatcher;
  const bool Gpu = SimulationTarget == SimulationTargetGpu;

  // 2, 3. Whether and by what the particles are sorted.
  const bool Translucent = AnySectionTranslucent(*Data, FeatureLevel);
  // With bit 2 of MeshFlags set, only a mesh with a translucent section is sorted; with it clear,
  // any sort mode other than 0 sorts.
  const bool Sort = SortMode != 0 && (Translucent || !(MeshFlags & 2));
  const bool CustomKey = IsCustomKeySort(SortMode);
  // Slot 7 serves as the key in sort modes 3 and 4 only. Its mark has to be cleared before the
  // vertex data is gathered below.
  if (!CustomKey && AttributeSlots.GetCount() > 7) AttributeSlots[7].Gathered = 0;

  // 4. The vertex data of a processor-simulated emitter.
  RendererVertexAllocation Vertices;
  if (!Gpu) {
    if (RendererCompactVertexData != 0) GatherAttributeVertexData(Vertices, Collector.GetDynamicReadBuffer(), *Buffer);
    else CopyFloatBlock(Vertices, Collector.GetDynamicReadBuffer(), *Buffer);
  }

  // 5. The level and, on the graphics processor, each section's entry of
  // the draw-argument table.
  const int32_t LodIndex = SelectLod();
  MeshLodResource* Lod = LodIndex >= 0 ? MeshData->Lods[LodIndex] : nullptr;
  if (!Lod) return;
  // Comes before any view resource takes its streams from the level and before the batches point
  // at its index buffer.
  InitMeshLodGpuBuffers(*Lod);
  const int32_t Sections = Lod->GetSectionCount();
  InlineDynArray<int32_t, 8> ArgumentOffsets;
  if (Gpu) {
    for (const MeshRenderSection& Section : Lod->GetSections()) {
      // The table counts indices, not triangles: a section of 100 triangles asks for 300. Empty
      // sections get an entry too, so that ArgumentOffsets[k] stays in step with section k in the
      // batch loop.
      ArgumentOffsets.Add(Dispatcher.Counters.DrawArguments.FindOrAllocate(
          uint32_t(Buffer->GpuCountSlot), Section.TriangleCount * 3u, Section.FirstIndex));
    }
  }

  const int32_t Particles = Buffer->NumInstances;
  // The mask has 32 bits, and a shift by 32 or more would be undefined, so later views are
  // ignored.
  const int32_t ViewCount = std::min<int32_t>(Views.GetCount(), 32);
  int32_t ResourceIndex = 0;
  for (int32_t ViewIndex = 0; ViewIndex < ViewCount; ++ViewIndex) {
    if (!(Mask & (1u << ViewIndex))) continue;
    const SceneView& View = *Views[ViewIndex];
    // a. The view position's resource, made on first use.
    if (ResourceIndex == ViewResources.GetCount()) {
      // ResourceIndex advances for visible views only, so resources are packed: mask 101 in binary
      // uses resources 0 and 1 for views 0 and 2. The array grows to the largest number of visible
      // views met so far and is then reused.
      auto* Made = new MeshViewResource;
      Made->VertexInput.InitGpuSide();
      UpdateViewResource(*Made, *Lod);
      Made->Lod = LodIndex;
      ViewResources.Add(Made);
    }
    MeshViewResource& Resource = *ViewResources[ResourceIndex++];
    if (Resource.Lod != LodIndex) {
      UpdateViewResource(Resource, *Lod);
      Resource.Lod = LodIndex;
    }
    // b. The batch's user data, destroyed with the frame.
    MeshBatchUserData* UserData = Collector.GetFrameAllocator().Create<MeshBatchUserData>();
    if (!UserData) return;
    // Cutting the old link matters at the end of the frame: otherwise the earlier user data's
    // destructor would release the handles that this pass is about to store.
    if (Resource.FrameUser) Resource.FrameUser->Resource = nullptr;  // an earlier view pass of the frame
    UserData->Resource = &Resource;
    Resource.FrameUser = UserData;
    // c. The parameters.
    MeshVertexUniforms Uniforms;
    BuildVertexUniforms(Uniforms, Family, Proxy);
    // d. The sort request.
    ParticleSortRequest Request;
    const int32_t KeySlot = CustomKey ? 7 : 0;
    if (Sort) {
      Request.Count = Particles;
      Request.SortMode = SortMode;
      // The key offset must address the buffer the sort reads. On the GPU that is the simulation's
      // own float data, hence the data set offset; on the processor it is the vertex copy, whose
      // layout MeshSlotOffset follows.
      Request.KeyOffset = Gpu ? AttributeSlots[KeySlot].DataSetOffset : MeshSlotOffset(*this, KeySlot);
      ViewInEmitterSpace(View, Proxy, Request.ViewPosition, Request.ViewDirection);
      // The low two bits depend on GpuSortKeyMode. A translucent mesh with a nonzero mode gets
      // 0x94 + 0x20 + 2 = 0xB6, an opaque one with mode 0 gets 0x95.
      Request.Flags = 0x94u | (Translucent ? 0x20u : 0u) | (GpuSortKeyMode != 0 ? 2u : 1u);
    }
    // A missing key attribute leaves the offset at -1, and the particles are then drawn unsorted
    // instead of not at all.
    const bool Sorted = Sort && Request.KeyOffset != -1;
    // The resource outlives the frame, so old indices are dropped first. Every path that does not
    // sort, or whose request is refused, leaves the offset at -1, which reaches the batch as
    // UserIndex.
    Resource.SortedIndices.Release();
    Resource.SortedIndexOffset = -1;
    if (Gpu) {
      // e. On the graphics processor.
      if (Sorted) {
        Request.SourceData = Buffer->GpuFloatData.ReadView;
        // FloatStride is in bytes and the request counts floats: 256 bytes become a stride of 64.
        Request.SourceStride = int32_t(Buffer->FloatStride / 4);
        Request.CountBuffer = Dispatcher.InstanceCountView;
        Request.CountSlot = Buffer->GpuCountSlot;
        if (FilteredRecordList::AddIfAccepted(Dispatcher, Request)) {
          Resource.SortedIndices = Request.Output;
          Resource.SortedIndexOffset = Request.OutputOffset;
        }
      }
      if (Buffer->GpuFloatData.ReadView.Get()) {
        Resource.ParticleData = Buffer->GpuFloatData.ReadView;
        Resource.ParticleStride = int32_t(Buffer->FloatStride / 4);
      } else {
        Resource.ParticleData = GetFallbackGpuBuffer(13);
        Resource.ParticleStride = 0;
      }
    } else {
      // f. On the processor.
      const int32_t Stride = RendererCompactVertexData != 0 ? Particles : int32_t(Buffer->FloatStride / 4);
      if (Sorted) {
        // A negative minimum turns GPU sorting off for processor-simulated emitters. With a
        // minimum of 1000, 999 particles are sorted here and 1000 on the GPU, if the platform has
        // the feature.
        const bool GpuSort = GpuSortMinParticles >= 0 && Particles >= GpuSortMinParticles &&
                             IsPlatformFeatureEnabled(uint32_t(Dispatcher.PlatformCode));
        if (GpuSort) {
          Request.SourceData = Vertices.Allocation.View;
          Request.SourceStride = Stride;
          if (FilteredRecordList::AddIfAccepted(Dispatcher, Request)) {
            Resource.SortedIndices = Request.Output;
            Resource.SortedIndexOffset = Request.OutputOffset;
          }
        } else {
          DynamicReadAllocation Indices;
          if (Collector.GetDynamicReadBuffer().Allocate(Particles, Indices)) {
            SortParticlesOnProcessor(*this, Request, KeySlot, *Buffer, Indices.Data);
            // The view is of the frame's whole block: the indices start at
            // their allocation's place in it.
            Resource.SortedIndices = Indices.View;
            Resource.SortedIndexOffset = int32_t(Indices.FirstIndex);
          }
        }
      }
      Resource.ParticleData = Vertices.Allocation.View;
      Resource.ParticleStride = Stride;
    }
    // g. The uniform block of the view.
    Resource.Uniform = CreateFrameUniform(&Uniforms, sizeof(Uniforms));
    // The batch element keeps only a raw pointer to the uniform buffer. This second handle holds
    // the buffer for the frame even when a later view pass replaces Resource.Uniform.
    UserData->Uniform = Resource.Uniform;

    // h. One batch per drawn section.
    const SharedResourceHandle* PrimitiveUniform =
        (Flags & 4u) ? &Proxy.UniformResource.Handle : &UniformBlockResource::GetOrCreate(Proxy);
    for (int32_t k = 0; k < Sections; ++k) {
      const MeshRenderSection& Section = Lod->GetSections()[k];
      const MaterialRenderProxy* Material =
          k < Data->SectionMaterialProxies.GetCount() ? Data->SectionMaterialProxies[k] : nullptr;
      // Materials are matched to sections by index; a section without triangles or without a
      // material gets no batch, and the pool is not touched for it.
      if (Section.TriangleCount == 0 || !Material) continue;
      RenderBatchPool& Pool = Collector.GetBatchPool();
      RenderBatch& Batch = Pool.Get(Pool.TakeBatches(1));
      Batch.Factory = &Resource.VertexInput;
      Batch.Material = Material;
      Batch.Flags |= RenderBatchFlag::Dynamic;
      RenderBatchElement& Element = Batch.Elements[0];
      Element.IndexBuffer = &Lod->IndexBuffer;
      Element.UniformBuffer = Resource.Uniform.Get();
      Element.FirstIndex = Section.FirstIndex;
      Element.TriangleCount = Section.TriangleCount;
      Element.MinVertexIndex = Section.MinVertexIndex;
      Element.MaxVertexIndex = Section.MaxVertexIndex;
      Element.InstanceCount = Particles;
      Element.UserIndex = Resource.SortedIndexOffset;
      if (Gpu) {
        // The GPU path draws from the argument table, where the section's index count was entered
        // above, so the direct triangle count is zeroed.
        Element.TriangleCount = 0;
        Element.IndirectArguments = &Dispatcher.Counters.DrawArgumentBuffer.Buffer;
        Element.IndirectArgumentOffset = ArgumentOffsets[k];
      }
      Element.PrimitiveUniform = PrimitiveUniform;
      Collector.AddBatch(ViewIndex, Batch);
    }
  }
}

// Adds one group with the selected level's sections and its instances, or nothing at all if a step
// fails. GPU emitters get a buffer of instance records in SharedObject; processor emitters get a
// list of matrices in Transforms.
void EffectRendererA::GetSecondaryPass(GeometryInstanceContext& Context, DynArray<RenderBatchGroup>& Out,
                                       EffectSceneProxy& Proxy) {
  if (MeshSecondaryPassEnabledValue() == 0) return;
  ParticleDataBuffer* Buffer = FindDrawnBuffer(Proxy);
  const auto* Data = dynamic_cast<const RendererDynamicDataA*>(DynamicData);
  if (!Buffer || !Data || !Context.Collector) return;
  const int32_t LodIndex = SelectLod();
  MeshLodResource* Lod = LodIndex >= 0 ? MeshData->Lods[LodIndex] : nullptr;
  if (!Lod) return;
  InitMeshLodGpuBuffers(*Lod);

  RenderBatchGroup Group;
  Group.Geometry = Lod;
  for (int32_t k = 0; k < Lod->GetSectionCount(); ++k) {
    const MeshRenderSection& Section = Lod->GetSections()[k];
    const MaterialRenderProxy* Material =
        k < Data->SectionMaterialProxies.GetCount() ? Data->SectionMaterialProxies[k] : nullptr;
    if (!Material) continue;
    RenderBatch Batch;
    RenderBatch::Construct(Batch);
    Batch.Material = Material;
    Batch.Elements[0].IndexBuffer = &Lod->IndexBuffer;
    Batch.Elements[0].FirstIndex = Section.FirstIndex;
    Batch.Elements[0].TriangleCount = Section.TriangleCount;
    Group.Batches.Add(Batch);
  }
  const int32_t Count = Buffer->NumInstances;
  Group.InstanceCount = Count;

  if (SimulationTarget == SimulationTargetGpu) {
    // The instance records are written on the graphics processor, where
    // the platform has the feature and the program is there.
    const int32_t Platform = FeatureLevelPlatform(FeatureLevel);
    // There is no fallback to the processor path from here on: a missing feature, program or
    // buffer leaves Out unchanged.
    if (!IsPlatformFeatureEnabled(uint32_t(Platform))) return;
    GpuProgramResource* Resource = nullptr;
    const ParticleComputeProgramFInstance* Program = FindInstanceProgram(FeatureLevel, Resource);
    if (!Program) return;
    GpuReadWriteBuffer Instances;
    GpuResourceCreateInfo Info;
    Info.Label = u"EffectMeshInstanceRecords";
    if (!Instances.Initialize(MeshInstanceRecordBytes, uint32_t(Count), 13, 1u | 0x208u, Info)) return;
    GpuCommandList& Commands = GetDirectGpuCommandList();
    Shader::EnsureComputeResource(Resource);
    Commands.SetComputeProgram(*Resource);
    MeshVertexUniforms Uniforms;
    BuildVertexUniforms(Uniforms, SceneViewFamily(), Proxy);
    // Strides in floats, of the written records first and of the particle rows third.
    const int32_t Strides[4] = {int32_t(MeshInstanceRecordBytes / 4), 0, int32_t(Buffer->FloatStride / 4), 0};
    const int32_t LocalSpace = (Flags & 1u) ? 1 : 0;
    // Arguments stores addresses of locals such as Uniforms, Strides and LocalSpace, so these must
    // stay in scope until the inputs have been set.
    ProgramFArguments Arguments;
    Arguments.V1 = &Proxy.LocalToWorld;
    Arguments.V2 = &Uniforms;
    Arguments.V3 = reinterpret_cast<const uint8_t*>(Strides);
    Arguments.V4 = &LocalSpace;
    Arguments.V6 = GetGpuResource<GpuWritableView>(Instances.WriteView);
    SetProgramFInputs(*Program, Commands, Count, GetGpuResource<GpuShaderView>(Buffer->GpuFloatData.ReadView),
                      Arguments);
    // Rounds up to whole groups of 64 instances: 64 particles need one group, 65 need two.
    DispatchComputeProgram(Commands, Program, (uint32_t(Count) + 63u) / 64u, 1, 1);
    UnbindProgramF(*Program, Commands);
    // The group takes its handle before Instances gives up its own, so the buffer stays referenced
    // throughout.
    Group.SharedObject = Instances.Buffer;
    Instances.Release();
    Out.Add(std::move(Group));
    return;
  }

  // On the processor: one transform per particle from its orientation,
  // scale and position.
  const auto Row = [&](int32_t Slot) { return Slot < AttributeSlots.GetCount() ? AttributeSlots[Slot].DataSetOffset : -1; };
  const int32_t PositionRow = Row(0), ScaleRow = Row(3), OrientationRow = Row(4);
  const auto Readable = [&](int32_t First, int32_t Rows) {
    // Rows lie one after another, FloatStride bytes each. Three rows from row 3 with a stride of
    // 64 need (3 + 3) * 64 = 384 bytes. An absent attribute, at -1, fails the first test, and the
    // 64-bit product cannot wrap. Attributes that fail fall back to defaults below.
    return First >= 0 && uint64_t(First + Rows) * Buffer->FloatStride <= uint64_t(Buffer->FloatData.GetCount());
  };
  const bool HasPosition = Readable(PositionRow, 3), HasScale = Readable(ScaleRow, 3);
  const bool HasOrientation = Readable(OrientationRow, 4);
  float ProxyScale[3];
  for (int32_t r = 0; r < 3; ++r) {
    const float* M = Proxy.LocalToWorld.M[r];
    ProxyScale[r] = std::sqrt(M[0] * M[0] + M[1] * M[1] + M[2] * M[2]);
  }
  const bool LocalSpace = (Flags & 1u) != 0;
  Group.Transforms.Reserve(Count);
  for (int32_t i = 0; i < Count; ++i) {
    // The identity rotation, kept when the emitter has no readable orientation.
    float Q[4] = {0, 0, 0, 1};
    if (HasOrientation)
      for (int32_t c = 0; c < 4; ++c) Q[c] = Buffer->GetFloatRow(uint32_t(OrientationRow + c))[i];
    const float Squared = Q[0] * Q[0] + Q[1] * Q[1] + Q[2] * Q[2] + Q[3] * Q[3];
    // A quaternion of almost zero length has no direction to normalise and would blow up in the
    // reciprocal root, so it becomes the identity. Others are scaled to unit length: (0, 0, 0, 2)
    // has a squared length of 4 and is multiplied by 0.5.
    if (Squared < MeshOrientationThreshold) {
      Q[0] = Q[1] = Q[2] = 0.0f;
      Q[3] = 1.0f;
    } else {
      const float Inverse = ReciprocalSqrt(Squared);
      for (float& Component : Q) Component *= Inverse;
    }
    const float X = Q[0], Y = Q[1], Z = Q[2], W = Q[3];
    // The rows are the images of the mesh's axes. A quarter turn about Z has Z = W = 0.7071, which
    // makes the first row (0, 1, 0): X turns into Y. The matrix is a pure rotation only because Q
    // was normalised above.
    Matrix44 T{{{1 - 2 * (Y * Y + Z * Z), 2 * (X * Y + W * Z), 2 * (X * Z - W * Y), 0},
                {2 * (X * Y - W * Z), 1 - 2 * (X * X + Z * Z), 2 * (Y * Z + W * X), 0},
                {2 * (X * Z + W * Y), 2 * (Y * Z - W * X), 1 - 2 * (X * X + Y * Y), 0},
                {0, 0, 0, 1}}};
    for (int32_t r = 0; r < 3; ++r) {
      // Scaling whole rows applies the scale along the mesh's own axes, before the rotation. A
      // particle without scale data counts as 1 on each axis.
      const float S = (HasScale ? Buffer->GetFloatRow(uint32_t(ScaleRow + r))[i] : 1.0f) * ProxyScale[r];
      for (int32_t c = 0; c < 3; ++c) T.M[r][c] *= S;
    }
    Vector3 P{0, 0, 0};
    if (HasPosition) {
      P = Vector3{Buffer->GetFloatRow(uint32_t(PositionRow))[i], Buffer->GetFloatRow(uint32_t(PositionRow + 1))[i],
                  Buffer->GetFloatRow(uint32_t(PositionRow + 2))[i]};
    }
    // The position is written after the scaling loop, which touches rows 0 to 2 only, so it is not
    // scaled by the particle's size.
    T.M[3][0] = P.x;
    T.M[3][1] = P.y;
    T.M[3][2] = P.z;
    if (LocalSpace) T = MultiplyRows(T, Proxy.LocalToWorld);
    Group.Transforms.Add(T);
  }
  Out.Add(std::move(Group));
}
