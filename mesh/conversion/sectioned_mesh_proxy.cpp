/*
 * Turns a component's sections into per-section draw records and hands them to the renderer as
 * batches or GPU-geometry instances. The constructor copies vertices, indices, material and
 * visibility into CPU-side records. CreateRenderResources then makes the GPU buffers, the vertex
 * factory and, where enabled, the GPU geometry from those copies. Later edits reach a record
 * through UpdateSection and SetSectionVisible, and both drawing paths go through FillBatch.
 * Records sit in a table indexed by section number, where a null entry marks a section with
 * nothing to draw, so code that walks the table has to test for null.
 */
#include "mesh/conversion/sectioned_mesh_proxy.h"

#include <cstddef>
#include <cstring>

#include "core/math/half_float.h"
#include "core/math/matrix_math.h"
#include "core/math/snorm_packing.h"
#include "host/render/render_device.h"
#include "host/render/scene_drawing.h"
#include "mesh/conversion/sectioned_mesh_component.h"

// Both switches are read while a proxy is being constructed and copied into its buffer sets, so
// changing them leaves existing proxies as they are.
bool SectionHighPrecisionTangents = false;
bool SectionFullPrecisionUVs = false;

void MeshConversionLibrary::PackRenderVertex(SectionRenderVertex& Out, const MeshSectionVertex& Vertex) {
  Out.Position = Vertex.Position;
  Out.Color = Vertex.Color;
  Out.UVs[0] = Vertex.UV0;
  Out.UVs[1] = Vertex.UV1;
  Out.UVs[2] = Vertex.UV2;
  Out.UVs[3] = Vertex.UV3;
  const Vector3& T = Vertex.Tangent.TangentX;
  Out.PackedTangent[0] = PackSnorm8(T.x);
  Out.PackedTangent[1] = PackSnorm8(T.y);
  Out.PackedTangent[2] = PackSnorm8(T.z);
  Out.PackedTangent[3] = PackedSignPositive8;
  Out.PackedNormal[0] = PackSnorm8(Vertex.Normal.x);
  Out.PackedNormal[1] = PackSnorm8(Vertex.Normal.y);
  Out.PackedNormal[2] = PackSnorm8(Vertex.Normal.z);
  // The fourth byte of the normal carries the handedness of the tangent frame: negative when the
  // binormal is flipped. The tangent's own fourth byte is positive in either case.
  Out.PackedNormal[3] = Vertex.Tangent.FlipBinormal ? PackedSignNegative8 : PackedSignPositive8;
}

SectionedMeshRenderProxy::SectionedMeshRenderProxy(const SectionedMeshComponent& Component)
    : RenderProxy(Component), Relevance(Component.GetMaterialRelevance(0)), LocalBounds(Component.LocalBounds) {
  UsesGpuGeometry = IsGpuGeometryEnabled(GetCurrentShaderPlatform());
  // One slot per component section, null until filled, keeps slot numbers equal to section
  // numbers. With three sections of which the middle one is empty, the table holds record, null,
  // record, and an update for section 2 still finds its target.
  SectionRenderData.AddZeroed(Component.Sections.GetCount());
  for (int32_t I = 0; I < Component.Sections.GetCount(); ++I) {
    const MeshSection& Section = Component.Sections[I];
    if (Section.Indices.IsEmpty() || Section.Vertices.IsEmpty()) continue;
    auto* Record = new SectionRenderDataRecord();
    VertexBufferSet& Buffers = Record->VertexBuffers;
    Buffers.HighPrecisionTangents = SectionHighPrecisionTangents;
    Buffers.FullPrecisionUVs = SectionFullPrecisionUVs;
    Buffers.Init(0, Section.Vertices.GetCount(), SectionTexCoordChannels);
    WriteSectionVertices(Buffers, Section.Vertices.GetData(), Section.Vertices.GetCount());
    // The copy outlives the upload: index buffer creation reads it, and the triangle counts for
    // batches and GPU geometry are taken from its length.
    Record->IndexCopy = Section.Indices;
    Record->SectionMaterial = MaterialOrDefault(Component.GetMaterial(I));
    Record->Visible = Section.Visible;
    SectionRenderData[I] = Record;
  }
}

SectionedMeshRenderProxy::~SectionedMeshRenderProxy() {
  for (SectionRenderDataRecord* Record : SectionRenderData) {
    if (!Record) continue;
    // The geometry goes before the vertex and index buffers that its description refers to.
    if (UsesGpuGeometry) Record->Geometry.ReleaseResource();
    Record->VertexBuffers.ReleaseGpuBuffers();
    Record->IndexBuffer.Release();
    // The factory is initialised only in CreateRenderResources, so a proxy destroyed before that
    // step has nothing to release here.
    if (Record->Factory.IsInitialized()) Record->Factory.ReleaseGpuSide();
    delete Record;
  }
}

// Order matters: the vertex buffers must exist before they are filled and bound, and the factory
// is bound to them before its own GPU side is set up.
void SectionedMeshRenderProxy::CreateRenderResources() {
  GpuDevice& Device = InitializeGpuDevice();
  for (SectionRenderDataRecord* Record : SectionRenderData) {
    if (!Record) continue;
    Record->VertexBuffers.CreateGpuBuffers();
    Record->VertexBuffers.Upload();
    GpuResourceCreateInfo Info;
    Info.InitialData = Record->IndexCopy.GetData();
    // Indices are 32-bit, hence a stride of 4: a section with 36 indices gets a buffer of 144
    // bytes.
    Record->IndexBuffer = Device.CreateIndexBuffer(4, uint32_t(Record->IndexCopy.GetCount()) * 4u,
                                                   GpuBufferUsage::Static, Info);
    Record->VertexBuffers.BindToFactory(Record->Factory);
    Record->Factory.InitGpuSide();
    // Built here, on the render side, once the buffers it reads exist.
    if (UsesGpuGeometry) Record->InitGpuGeometry();
  }
}

void SectionRenderDataRecord::InitGpuGeometry() {
  // Releasing first lets the same record be described and built again.
  Geometry.ReleaseResource();
  RenderMeshSection& D = Geometry.Description;
  D.Reset();
  D.IndexBuffer = IndexBuffer;
  // Whole triangles only: 36 indices give 12, and a remainder of one or two indices would be
  // dropped by the division.
  D.TriangleCount = IndexCopy.GetCount() / 3;
  RenderMeshSegment& Segment = D.Segments[D.Segments.AddDefaulted()];
  Segment.VertexBuffer = VertexBuffers.PositionBuffer;
  Segment.VertexFormat = GpuGeometryVertexFloat3;
  Segment.VertexOffset = 0;
  Segment.VertexStride = int32_t(VertexBufferSet::PositionStride);
  Segment.FirstTriangle = 0;
  Segment.TriangleCount = D.TriangleCount;
  Segment.ForceOpaque = 0;
  Segment.Enabled = 1;
  Segment.CastsShadow = 1;
  Geometry.InitResource();
}

size_t SectionedMeshRenderProxy::GetMemoryFootprint() const {
  return sizeof(*this) + GetBaseAllocatedSize();
}

void SectionedMeshRenderProxy::UpdateSection(SectionUpdateRecord* Record) {
  const int32_t S = Record->SectionIndex;
  SectionRenderDataRecord* Target =
      (S >= 0 && S < SectionRenderData.GetCount()) ? SectionRenderData[S] : nullptr;
  // A record for a section this proxy was not built with (a SetSection
  // since changed the count, and the proxy is not rebuilt yet) is dropped.
  if (Target && Record->Vertices.GetCount() == Target->VertexBuffers.VertexCount) {
    // The equal counts checked above keep this write inside buffers that were sized once, at
    // construction. It changes the CPU-side data, and the Upload that follows passes it to the
    // GPU.
    WriteSectionVertices(Target->VertexBuffers, Record->Vertices.GetData(), Record->Vertices.GetCount());
    Target->VertexBuffers.Upload();
  }
  // Runs on both paths, so the sender must not touch the record after handing it over.
  delete Record;
}

void SectionedMeshRenderProxy::SetSectionVisible(int32_t Index, bool Visible) {
  if (Index < 0 || Index >= SectionRenderData.GetCount() || !SectionRenderData[Index]) return;
  SectionRenderData[Index]->Visible = Visible ? 1 : 0;
}

FramePrimitiveRecord* FramePrimitiveRecord::Allocate(RenderBatchCollector& Collector) {
  void* Memory = Collector.AllocateFrameScratch(sizeof(FramePrimitiveRecord), alignof(FramePrimitiveRecord));
  if (!Memory) return nullptr;
  // Placement new gives the fields their starting values in scratch memory, so the record must not
  // be passed to delete.
  auto* Record = ::new (Memory) FramePrimitiveRecord();
  Collector.AddFrameRecord(Record);
  return Record;
}

// S must name a non-null slot; both callers check this first. The batch receives pointers into the
// record and to Data, not copies, so these must stay alive and in place for as long as the batch
// is used.
void SectionedMeshRenderProxy::FillBatch(RenderBatch& Batch, int32_t S, const PrimitiveShaderData* Data) const {
  const SectionRenderDataRecord* Record = SectionRenderData[S];
  Batch.Factory = &Record->Factory;
  Batch.Material = Record->SectionMaterial ? Record->SectionMaterial->GetRenderProxy() : nullptr;
  RenderBatchElement& Element = Batch.Elements[0];
  Element.IndexBuffer = &Record->IndexBuffer;
  Element.UniformBuffer = &Record->Factory.GetUniformBuffer();
  Element.PrimitiveData = Data;
  Element.FirstIndex = 0;
  Element.TriangleCount = uint32_t(Record->IndexCopy.GetCount() / 3);
  Element.MinVertexIndex = 0;
  // The highest index is inclusive: 24 vertices give 0 to 23. The subtraction cannot wrap, because
  // the constructor makes no record for a section without vertices.
  Element.MaxVertexIndex = uint32_t(Record->VertexBuffers.VertexCount - 1);
  Element.UserIndex = S;
  if (GetSettings().CastShadow) Batch.Flags |= RenderBatchFlag::CastShadow;
  if (Record->DrawFlag) Batch.Flags |= RenderBatchFlag::DrawFlag;
}

void SectionedMeshRenderProxy::GetGpuGeometryInstances(DynArray<GpuGeometryInstance>& Out) const {
  // One fill serves all instances, since the transform and bounds belong to the whole proxy. The
  // next call overwrites the values that earlier instances' batches point at.
  PrimitiveData.Fill(LocalToWorld, LocalBounds);
  for (int32_t S = 0; S < SectionRenderData.GetCount(); ++S) {
    const SectionRenderDataRecord* Record = SectionRenderData[S];
    if (!Record || !Record->Visible || !Record->Geometry.IsValid()) continue;
    // Instances are appended; whatever Out already holds is kept.
    GpuGeometryInstance& Instance = Out[Out.AddDefaulted()];
    Instance.Geometry = &Record->Geometry;
    Instance.LocalToWorld = LocalToWorld;
    RenderBatch::Construct(Instance.Batch);
    FillBatch(Instance.Batch, S, &PrimitiveData);
  }
}

void SectionedMeshRenderProxy::GetDynamicBatches(const DynArray<const SceneView*>& Views, uint32_t VisibilityMask,
                                                 RenderBatchCollector& Collector) const {
  // Each frame's batches read a record of their own frame, so proxies drawn
  // for several collectors never share the values.
  PrimitiveShaderData* Data = &PrimitiveData;
  // When no frame record can be made, Data stays on the proxy's own member and the sections are
  // still drawn.
  if (FramePrimitiveRecord* Record = FramePrimitiveRecord::Allocate(Collector)) Data = &Record->Data;
  Data->Fill(LocalToWorld, LocalBounds);
  for (int32_t S = 0; S < SectionRenderData.GetCount(); ++S) {
    const SectionRenderDataRecord* Record = SectionRenderData[S];
    if (!Record || !Record->Visible) continue;
    // The mask has 32 bits, and shifting by 32 or more would be undefined, so later views get no
    // batches. A mask of 5 selects views 0 and 2.
    for (int32_t V = 0; V < Views.GetCount() && V < 32; ++V) {
      if (!(VisibilityMask & (1u << V))) continue;
      RenderBatchPool& Pool = Collector.GetBatchPool();
      // Each view gets a batch of its own: three visible sections in two selected views make six.
      RenderBatch& Batch = Pool.Get(Pool.TakeBatches(1));
      FillBatch(Batch, S, Data);
      Collector.AddBatch(V, Batch);
    }
  }
}

// The flags are built in steps whose order counts: the proxy's settings first, then the material
// relevance captured at construction, and last the collision-shape case, which overrides what the
// earlier steps left in its bits.
ViewRelevance SectionedMeshRenderProxy::GetViewRelevance(const SceneView& View) const {
  const RenderProxySettings& Settings = GetSettings();
  ViewRelevance Out;
  Out.Bytes[2] = ViewRelevanceDynamicElements;
  Out.Flags = ViewRelevanceFlag::Editor;
  if (IsShownInView(View)) Out.Flags |= ViewRelevanceFlag::Draw;
  if (QueryViewFlag(View)) Out.Flags |= ViewRelevanceFlag::Shadow;
  Out.Flags |= ViewRelevanceFlag::Dynamic;
  // The editor bit is the proxy's own.
  if (!Settings.Editor) Out.Flags &= ~ViewRelevanceFlag::Editor;
  // A proxy that shows only its collision shapes draws nothing in the main pass.
  if (Settings.CollisionViewMode != CollisionViewModeCollisionOnly) Out.Flags |= ViewRelevanceFlag::MainPass;
  if (Settings.SelectionOutline) Out.Flags |= ViewRelevanceFlag::SelectionOutline;
  if (Settings.OwnerOnlySee || Settings.OwnerNoSee) Out.Flags |= ViewRelevanceFlag::OwnerVisibility;
  Relevance.ApplyToViewRelevance(Out);
  // Collision shapes are drawn as dynamic editor elements.
  if (Settings.ShowsCollisionShapes()) {
    // Sets the editor bit again even if it was cleared above for a proxy that is not an editor
    // one.
    Out.Flags |= ViewRelevanceFlag::EditorCollision | ViewRelevanceFlag::Editor;
    Out.Bytes[2] |= ViewRelevanceDynamicElements;
  } else {
    Out.Flags &= ~ViewRelevanceFlag::EditorCollision;
  }
  return Out;
}
