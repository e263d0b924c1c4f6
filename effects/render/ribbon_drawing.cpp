// The ribbon renderer on the render thread: the tessellation factor of a
// view, the index lists (16-bit while the vertices allow it), the view's
// uniform block and buffers, its batches and the secondary-pass geometry.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "effects/render/fallback_gpu_resources.h"
#include "effects/render/ribbon_data.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/runtime_module_settings.h"
#include "host/render/material.h"
#include "host/render/render_device.h"

namespace {

// The bytes of one vertex of the secondary geometry (three floats).
constexpr uint32_t RibbonSecondaryVertexStride = 12;

// floor(X + 0.5) as an integer, saturated; NaN gives 0.
int64_t NearestHalfUp(float X) {
  // Converting a NaN to an integer is undefined behaviour, so it is caught before the rounding;
  // the tessellation code then clamps the resulting 0 up to 1.
  if (std::isnan(X)) return 0;
  // The sum is made in double because a float sum could itself round up: 0.49999997f + 0.5f is 1
  // in float and would give 1 instead of 0. Halves go upwards, so 2.5 gives 3 and -2.5 gives -2.
  const double Rounded = std::floor(double(X) + 0.5);
  // The quotients rounded here may have very small divisors, so a result beyond the int32 range is
  // pinned before the cast.
  if (Rounded >= double(INT32_MAX)) return INT32_MAX;
  if (Rounded <= double(INT32_MIN)) return INT32_MIN;
  return int64_t(Rounded);
}

// The squared distance from P to the box Centre +- Extent.
float SquaredDistanceToBox(const Vector3& P, const BoxSphereBounds& Box) {
  float Sum = 0.0f;
  const float Point[3] = {P.x, P.y, P.z};
  const float Centre[3] = {Box.Origin.x, Box.Origin.y, Box.Origin.z};
  const float Extent[3] = {Box.BoxExtent.x, Box.BoxExtent.y, Box.BoxExtent.z};
  for (int32_t Axis = 0; Axis < 3; ++Axis) {
    // Inside the box's range on an axis the difference is negative and counts as 0, so a point
    // within the box has distance 0. With centre 0 and extent 2, a coordinate of 5 lies 3 outside
    // and adds 9.
    const float Outside = std::max(std::fabs(Point[Axis] - Centre[Axis]) - Extent[Axis], 0.0f);
    Sum += Outside * Outside;
  }
  return Sum;
}

// The view matrix's column C (x, y, z from its first three rows).
Vector3 ViewColumn(const SceneView& View, int32_t C) {
  return {View.ViewMatrix.M[0][C], View.ViewMatrix.M[1][C], View.ViewMatrix.M[2][C]};
}

// The signed length of P - Origin along Direction, without normalising. The index writer compares
// two such depths taken with the same direction, so its scale does not matter there as long as it
// is positive.
float DepthAlong(const Vector3& P, const Vector3& Origin, const Vector3& Direction) {
  return (P.x - Origin.x) * Direction.x + (P.y - Origin.y) * Direction.y + (P.z - Origin.z) * Direction.z;
}

// Decides whether the index order matters for blending. A missing proxy or material counts as not
// translucent, which sends WriteRibbonIndices down its single in-order pass.
bool RibbonMaterialTranslucent(const RendererDynamicDataB& Data, int32_t FeatureLevel) {
  const Material* Found = Data.MaterialProxy ? Data.MaterialProxy->GetMaterial(FeatureLevel) : nullptr;
  return Found && Found->BlendMode > 1;
}

// Gives where the vertex program finds a slot's attribute, or -1 for a slot the renderer does not
// have. The switch that picks the offset here also picks the layout SetupBatch puts in the read
// buffer; the two must stay in step, or offsets would index the wrong layout.
int32_t RibbonSlotOffset(const EffectRenderer& Renderer, int32_t Slot) {
  if (Slot < 0 || Slot >= Renderer.AttributeSlots.GetCount()) return -1;
  const RendererAttributeSlot& Entry = Renderer.AttributeSlots[Slot];
  return RendererCompactVertexData != 0 ? Entry.VertexOffset : Entry.DataSetOffset;
}

// One of the four ribbon arrays into Target (usage 4); nothing without a
// device or for an empty array.
template <typename T>
void UploadRibbonArray(GpuReadBuffer& Target, const DynArray<T>& Source, uint32_t ElementBytes, uint8_t Format,
                       const char16_t* Label) {
  const uint64_t Bytes = uint64_t(Source.GetCount()) * sizeof(T);
  // The size is computed in 64 bits and checked first, because the buffer calls below take it as a
  // uint32.
  if (!GpuDeviceInstance || Bytes == 0 || Bytes > UINT32_MAX) return;
  if (!Target.Initialize(ElementBytes, uint32_t(Bytes / ElementBytes), Format, 4, Label)) return;
  if (void* Mapped = GpuDeviceInstance->LockBuffer(Target.Buffer, 0, uint32_t(Bytes), 0)) {
    std::memcpy(Mapped, Source.GetData(), size_t(Bytes));
    GpuDeviceInstance->UnlockBuffer(Target.Buffer);
  }
}

}  // namespace

// Each step is a quad between two pairs of vertices: V, V+1 at its start and V+2, V+3 at its end.
// The last step of a segment ends on the first pair of the next point, so a segment start needs a
// following point in the same ribbon. With start 3 and Factor 4, step 3 has V = 30 and ends at 32,
// which is point 4's first vertex (4 x 4 x 2).
template <typename IndexType>
void WriteRibbonQuadIndices(IndexType*& Cursor, uint32_t& HighestIndex, const int32_t* Segments, int32_t Count,
                            int32_t Factor, bool Reverse) {
  for (int32_t n = 0; n < Count; ++n) {
    // Reverse turns round the order of the segments; the steps within a segment still run forwards
    // and the triangles keep their winding.
    const int64_t Start = Segments[Reverse ? Count - 1 - n : n];
    for (int32_t j = 0; j < Factor; ++j) {
      // Start 3, Factor 4 and step 1 give V = (12 + 1) x 2 = 26 and the indices 26, 27, 28, 27,
      // 29, 28. The highest is V + 3 = 29, so HighestIndex becomes at least 30.
      const uint32_t V = uint32_t((Start * Factor + j) * 2);
      const uint32_t Quad[6] = {V, V + 1, V + 2, V + 1, V + 3, V + 2};
      for (const uint32_t Index : Quad) *Cursor++ = IndexType(Index);
      HighestIndex = std::max(HighestIndex, V + 4);
    }
  }
}
// The header declares the template without its body, so both index widths must be instantiated
// here for its inline 16-bit and 32-bit wrappers to link.
template void WriteRibbonQuadIndices<uint16_t>(uint16_t*&, uint32_t&, const int32_t*, int32_t, int32_t, bool);
template void WriteRibbonQuadIndices<uint32_t>(uint32_t*&, uint32_t&, const int32_t*, int32_t, int32_t, bool);

// Fills the memory PrepareViewGeometry allocated for SegmentStarts' count x Factor x 6 indices.
// Nothing here checks that limit, so the ribbons' segment ranges together must not exceed
// SegmentStarts, and Factor must be the one used for the allocation.
template <typename IndexType>
void WriteRibbonIndices(const EffectRendererB& Renderer, const RendererDynamicDataB& Data,
                        RibbonIndexAllocation& Indices, int32_t Factor, const Vector3& ViewDirection,
                        const Vector3& ViewOrigin) {
  IndexType* Cursor = reinterpret_cast<IndexType*>(Indices.Allocation.Data);
  if (!Cursor) return;
  uint32_t Highest = 0;
  // Sorting is by ribbon ends alone: the ribbons keep their stored order and each is written
  // forwards or backwards as a whole. Other materials skip the depth work and take all segments in
  // one run.
  if (RibbonMaterialTranslucent(Data, Renderer.FeatureLevel) && !Data.Ribbons.IsEmpty()) {
    for (const RibbonRecord& Ribbon : Data.Ribbons) {
      if (Ribbon.SegmentCount <= 0) continue;
      const float First = DepthAlong(Ribbon.FirstPosition, ViewOrigin, ViewDirection);
      const float Last = DepthAlong(Ribbon.LastPosition, ViewOrigin, ViewDirection);
      bool Reverse = false;
      // With the first point at depth 10 and the last at 30, order 0 reverses, so the far end is
      // drawn first, and order 1 keeps the stored order. At equal depths order 0 stays forwards
      // and order 1 reverses; other values never reverse.
      if (Renderer.RibbonDrawOrder == 0) Reverse = Last > First;
      else if (Renderer.RibbonDrawOrder == 1) Reverse = !(Last > First);
      WriteRibbonQuadIndices<IndexType>(Cursor, Highest, Data.SegmentStarts.GetData() + Ribbon.FirstSegment,
                                        Ribbon.SegmentCount, Factor, Reverse);
    }
  } else {
    WriteRibbonQuadIndices<IndexType>(Cursor, Highest, Data.SegmentStarts.GetData(), Data.SegmentStarts.GetCount(),
                                      Factor, false);
  }
  Indices.HighestIndex = Highest;
}
template void WriteRibbonIndices<uint16_t>(const EffectRendererB&, const RendererDynamicDataB&, RibbonIndexAllocation&,
                                           int32_t, const Vector3&, const Vector3&);
template void WriteRibbonIndices<uint32_t>(const EffectRendererB&, const RendererDynamicDataB&, RibbonIndexAllocation&,
                                           int32_t, const Vector3&, const Vector3&);

RendererDynamicData* EffectRendererB::GenerateFrameData(const EffectSceneProxy& Proxy,
                                                        const RendererSettings& Settings, EmitterRuntime& Runtime) {
  // Settings of another renderer type give null instead of being misread as ribbon settings.
  const auto* Own = dynamic_cast<const EffectRendererSettingsB*>(&Settings);
  return Own ? GenerateDynamicData(Proxy, *Own, Runtime) : nullptr;
}

void EffectRendererB::GetViewRelevance(ViewRelevance& Out, const SceneView& View,
                                       const EffectSceneProxy& Proxy) const {
  FillDrawingKindRelevance(Out, View, Proxy);
}

// Gives the number of steps each segment is split into, from 1 to the cap. Two estimates are
// rounded and the larger one wins: A from the angle allowed per step, Q from how far the curve may
// deviate at the view's distance. It reads the smoothed statistics, so they must have been updated
// before the view is prepared.
int32_t EffectRendererB::ComputeTessellationFactor(const SceneView& View, const SceneViewFamily& Family,
                                                   const EffectSceneProxy& Proxy) const {
  // 1. The renderer's own parameters, none, or the global ones.
  int32_t Cap = RibbonMaxTessellation;
  float Angle = RibbonTessellationAngle;
  bool Constant = false;
  float DistanceWeight = RibbonScreenTessellation;
  // Mode 1 can lower the global cap but not raise it. Without screen space, or with constant
  // tessellation, the weight of 0 takes the view's distance out of the estimate. Mode 2 sets the
  // cap to 1, which returns at the next test.
  if (TessellationMode == 1) {
    Cap = std::min(MaxTessellation, RibbonMaxTessellation);
    Angle = AngleRadians;
    Constant = ConstantTessellation != 0;
    if (ScreenSpace == 0 || Constant) DistanceWeight = 0.0f;
  } else if (TessellationMode == 2) {
    Cap = 1;
  }
  // 2. The factor.
  if (Cap < 2 || !(SmoothedCurvature > RibbonStraightCurvature) || Family.ShadingPath != ShadingPathDeferred) return 1;
  // A starts at the cap and stays there for constant tessellation or an angle of 0; the result is
  // then the cap whatever Q is, since a larger Q is cut back to it.
  float A = float(Cap);
  if (Angle != 0.0f && !Constant) {
    A = std::max(std::max(SmoothedTwist, SmoothedAngle) / std::max(Angle, RibbonSmallNumber), 1.0f);
  }
  const float D = SquaredDistanceToBox(View.Origin, Proxy.WorldBounds);
  // A projection scale of 0 is replaced by 1 to keep the division below finite.
  const float Scale = View.ProjectionScale != 0.0f ? View.ProjectionScale : 1.0f;
  // M is the tolerated deviation and grows with the distance from the view to the proxy's bounds.
  // The minimum keeps it from shrinking to 0 when the view is inside the box.
  const float M = std::max(std::sqrt(D) * DistanceWeight / Scale, RibbonTessellationMinDistance);
  // A larger M lowers the ratio, widens the angle one step may cover and so lowers Q: distant
  // ribbons get fewer steps. With curvature 1, M = 1 and a smoothed angle of 3.14, the ratio is
  // 0.5, its arc cosine about 1.047 and Q about 3. The lower limit on the divisor covers ratios
  // close to 1.
  float Q = SmoothedAngle /
            std::max(ApproximateArcCosine(SmoothedCurvature / (SmoothedCurvature + M)), RibbonMinDivisionAngle);
  // Twist turns the ribbon's edges, so it is measured against the width in the same way; it can
  // raise Q but not lower it.
  if (SmoothedTwist > 0.0f && SmoothedWidth > 0.0f) {
    Q = std::max(Q, SmoothedTwist / std::max(ApproximateArcCosine(SmoothedWidth / (SmoothedWidth + M)),
                                             RibbonMinDivisionAngle));
  }
  int64_t Factor = NearestHalfUp(A);
  const int64_t ByAngle = NearestHalfUp(Q);
  // A acts as the lower limit. With cap 16, A = 2.4 and Q = 3 round to 2 and 3 and give 3; with Q
  // = 1.2 the factor stays 2.
  if (ByAngle >= Factor) Factor = std::min<int64_t>(ByAngle, Cap);
  // The cap holds for both terms: a factor past it would multiply the
  // index list beyond what the settings allow.
  return int32_t(std::clamp<int64_t>(Factor, 1, std::max(Cap, 1)));
}

// Builds what depends on the view: the factor first, since the index count, index width and
// uniforms all use it, then the index list, then the uniform block. On false there is nothing to
// draw, and Uniforms may be untouched, so callers must not go on to SetupBatch.
bool EffectRendererB::PrepareViewGeometry(const SceneView& View, const SceneViewFamily& Family,
                                          const EffectSceneProxy& Proxy, RenderBatchCollector& Collector,
                                          RibbonIndexAllocation& Indices, RibbonUniformBlock& Uniforms) const {
  const auto* Data = dynamic_cast<const RendererDynamicDataB*>(DynamicData);
  const ParticleDataBuffer* Buffer = Data ? SettingsRef::Resolve(*Data) : nullptr;
  if (!Data || !Buffer) return false;
  const int32_t Factor = ComputeTessellationFactor(View, Family, Proxy);
  // 3. The index list.
  const int64_t Segments = Data->SegmentStarts.GetCount();
  // Six indices for each quad, in 64 bits so that the limits below can be tested: 100 segments at
  // factor 4 need 2400.
  const int64_t IndexCount = Segments * Factor * 6;
  const int64_t Particles = std::max(Buffer->NumInstances, 0);
  // Counts two vertices per particle and step. 1000 particles at factor 32 give 64000 and fit
  // 16-bit indices; at factor 40 they give 80000 and need 32-bit ones, which would otherwise wrap.
  const bool Wide = int64_t(Factor) * Particles * 2 > Ribbon16BitVertexLimit;
  // The read buffer is allocated in 32-bit values, so two 16-bit indices share one: 2400 short
  // indices take 1200 values.
  const int64_t Values = Wide ? IndexCount : (IndexCount + 1) / 2;
  // Resetting first means that a failed return leaves an index count of 0 rather than an earlier
  // view's.
  Indices = RibbonIndexAllocation();
  Indices.Factor = Factor;
  if (IndexCount == 0 || Values > INT32_MAX || IndexCount > INT32_MAX) return false;
  if (!Collector.GetDynamicReadBuffer().Allocate(int32_t(Values), Indices.Allocation)) return false;
  Indices.IndexCount = uint32_t(IndexCount);
  Indices.BytesPerIndex = Wide ? 4 : 2;
  const Vector3 Direction = ViewColumn(View, 2);
  if (Wide) WriteRibbonIndices32(*this, *Data, Indices, Factor, Direction, View.Origin);
  else WriteRibbonIndices16(*this, *Data, Indices, Factor, Direction, View.Origin);

  // 4. The uniform block.
  Uniforms = RibbonUniformBlock();
  const Vector3 Right = ViewColumn(View, 0), Up = ViewColumn(View, 1);
  const float RightW[4] = {Right.x, Right.y, Right.z, 1.0f}, UpW[4] = {Up.x, Up.y, Up.z, 1.0f};
  std::memcpy(Uniforms.ViewRight, RightW, sizeof(RightW));
  std::memcpy(Uniforms.ViewUp, UpW, sizeof(UpW));
  // The block stores slot 2 after slot 4. This order is part of the layout shared with the vertex
  // program and cannot be sorted on this side alone.
  constexpr int32_t FirstSlots[5] = {0, 1, 3, 4, 2};
  for (int32_t i = 0; i < 5; ++i) Uniforms.Offsets[i] = RibbonSlotOffset(*this, FirstSlots[i]);
  Uniforms.FacingOffset = (FacingMode == 1 || FacingMode == 2) ? RibbonSlotOffset(*this, 5) : -1;
  Uniforms.IdOffset = RibbonSlotOffset(*this, 6);
  Uniforms.AgeOffset = RibbonSlotOffset(*this, 7);
  Uniforms.DynamicParameterMask = DynamicParameterMask;
  for (int32_t i = 0; i < 4; ++i) Uniforms.DynamicOffsets[i] = RibbonSlotOffset(*this, 8 + i);
  Uniforms.ParticleCount = int32_t(Particles);
  Uniforms.Factor = Factor;
  // The factor is at least 1 by ComputeTessellationFactor's clamp, so this cannot divide by 0.
  Uniforms.InverseFactor = 1.0f / float(Factor);
  for (int32_t c = 0; c < 2; ++c) {
    const float Distance = UChannels[c].TilingDistance;
    Uniforms.InverseTiling[c] = Distance != 0.0f ? 1.0f / Distance : 0.0f;
  }
  Uniforms.UScaleOffsetSecond[0] = Factors[1];
  Uniforms.UScaleOffsetSecond[1] = SecondOffsets[0];
  Uniforms.UScaleOffsetSecond[2] = Factors[3];
  Uniforms.UScaleOffsetSecond[3] = SecondOffsets[1];
  Uniforms.LocalSpace = (Flags & 1u) ? 1u : 0u;
  Uniforms.FamilyValue = Family.FrameNumber;
  return true;
}

void EffectRendererB::SetupBatch(const SceneView&, const SceneViewFamily&, EffectSceneProxy& Proxy,
                                 RenderBatchCollector& Collector, const RendererDynamicDataB& Data,
                                 const RibbonIndexAllocation& Indices, const RibbonUniformBlock& Uniforms,
                                 RenderBatch& Batch, RibbonViewResource& Resource) {
  // The same facing test decides in PrepareViewGeometry whether slot 5 gets an offset; change both
  // together.
  if (AttributeSlots.GetCount() > 5) AttributeSlots[5].Gathered = (FacingMode == 1 || FacingMode == 2) ? 1 : 0;
  const ParticleDataBuffer* Buffer = SettingsRef::Resolve(Data);
  // Particles simulated on the CPU are copied into the frame's read buffer. For GPU simulation, or
  // without a buffer, a fallback buffer with stride 0 is bound instead.
  if (Buffer && SimulationTarget != SimulationTargetGpu) {
    RendererVertexAllocation Vertices;
    if (RendererCompactVertexData != 0) GatherAttributeVertexData(Vertices, Collector.GetDynamicReadBuffer(), *Buffer);
    else CopyFloatBlock(Vertices, Collector.GetDynamicReadBuffer(), *Buffer);
    Resource.ParticleData = Vertices.Allocation.View;
    // The stride follows the layout chosen above: the instance count for gathered attributes, a
    // quarter of FloatStride for the copied block.
    Resource.ParticleStride = RendererCompactVertexData != 0 ? Buffer->NumInstances : int32_t(Buffer->FloatStride / 4);
  } else {
    Resource.ParticleData = GetFallbackGpuBuffer(13);
    Resource.ParticleStride = 0;
  }
  UploadRibbonArray(Resource.SortedIndices, Data.SortedIndices, 4, 29, u"RibbonSortedIndices");
  // Each tangent record goes up as one 16-byte element, tangent and distance together, so
  // RibbonPointRecord must keep that size and order.
  UploadRibbonArray(Resource.Tangents, Data.Tangents, 16, 1, u"RibbonTangents");
  UploadRibbonArray(Resource.PointRibbon, Data.PointRibbon, 4, 28, u"RibbonPointRibbons");
  UploadRibbonArray(Resource.RibbonUv, Data.RibbonUv, 4, 13, u"RibbonUv");
  Resource.Uniform =
      GpuDeviceInstance ? GpuDeviceInstance->CreateUniformBuffer(&Uniforms, sizeof(Uniforms)) : SharedResourceHandle();
  Resource.VertexInput.InitGpuSide();
  Resource.IndexBuffer = Indices.Allocation.View;

  Batch.Factory = &Resource.VertexInput;
  Batch.Material = Data.MaterialProxy;
  Batch.Flags |= RenderBatchFlag::Dynamic;
  RenderBatchElement& Element = Batch.Elements[0];
  // The batch holds addresses inside Resource, here and for the vertex factory, so Resource must
  // outlive the batch. That is why callers create it in the collector's frame memory and not on
  // the stack.
  Element.IndexBuffer = &Resource.IndexBuffer;
  Element.UniformBuffer = Resource.Uniform.Get();
  Element.FirstIndex = Indices.FirstIndex;
  Element.TriangleCount = Indices.IndexCount / 3;
  Element.MinVertexIndex = 0;
  // HighestIndex is one past the highest index; the test stops 0 - 1 from wrapping to a huge
  // unsigned value.
  Element.MaxVertexIndex = Indices.HighestIndex ? Indices.HighestIndex - 1 : 0;
  Element.InstanceCount = 1;
  Element.PrimitiveUniform = &UniformBlockResource::GetOrCreate(Proxy);
  if (Proxy.GetSettings().ReverseCulling) Batch.Flags |= RenderBatchFlag::ReverseCulling;
  if (Proxy.GetSettings().CastShadow) Batch.Flags |= RenderBatchFlag::CastShadow;
}

// Makes one batch for each visible view, with its own index list, because the factor and the
// segment order depend on the view. A ribbon segment needs two points, so fewer than two particles
// draw nothing.
void EffectRendererB::GetViewBatches(const DynArray<const SceneView*>& Views, const SceneViewFamily& Family,
                                     VisibleViewMask Mask, RenderBatchCollector& Collector, EffectSceneProxy& Proxy) {
  const auto* Data = dynamic_cast<const RendererDynamicDataB*>(DynamicData);
  const ParticleDataBuffer* Buffer = Data ? SettingsRef::Resolve(*Data) : nullptr;
  if (!Data || !Buffer || Buffer->NumInstances < 2 || Data->SegmentStarts.IsEmpty()) return;
  if (RibbonRendererEnabled == 0 || DynamicParticleBatchesEnabled == 0) return;
  // View bits are made by shifting a 32-bit 1, and a shift by 32 or more would be undefined, so
  // later views are left out.
  const int32_t ViewCount = std::min<int32_t>(Views.GetCount(), 32);
  for (int32_t ViewIndex = 0; ViewIndex < ViewCount; ++ViewIndex) {
    if (!(Mask & (1u << ViewIndex))) continue;
    const SceneView& View = *Views[ViewIndex];
    RibbonViewResource* Resource = Collector.GetFrameAllocator().Create<RibbonViewResource>();
    // Failed frame memory ends the loop for all remaining views, whereas a view with no geometry
    // is merely skipped below.
    if (!Resource) return;
    RibbonIndexAllocation Indices;
    RibbonUniformBlock Uniforms;
    if (!PrepareViewGeometry(View, Family, Proxy, Collector, Indices, Uniforms)) continue;
    RenderBatchPool& Pool = Collector.GetBatchPool();
    RenderBatch& Batch = Pool.Get(Pool.TakeBatches(1));
    SetupBatch(View, Family, Proxy, Collector, *Data, Indices, Uniforms, Batch, *Resource);
    Collector.AddBatch(ViewIndex, Batch);
  }
}

// Takes the same path as GetViewBatches for the context's single view, but hands out a group that
// ties the batch to SecondaryGeometry and asks for its vertices to be rebuilt.
void EffectRendererB::GetSecondaryPass(GeometryInstanceContext& Context, DynArray<RenderBatchGroup>& Out,
                                       EffectSceneProxy& Proxy) {
  const auto* Data = dynamic_cast<const RendererDynamicDataB*>(DynamicData);
  const ParticleDataBuffer* Buffer = Data ? SettingsRef::Resolve(*Data) : nullptr;
  if (!Data || Data->SegmentStarts.IsEmpty() || !Proxy.Dispatcher || !Buffer || !Context.Collector ||
      !Context.View)
    return;
  if (Buffer->NumInstances <= 0 || Buffer->NumInstancesAllocated == 0) return;
  if (RibbonRendererEnabled == 0 || DynamicParticleBatchesEnabled == 0) return;
  RenderBatchCollector& Collector = *Context.Collector;
  RibbonViewResource* Resource = Collector.GetFrameAllocator().Create<RibbonViewResource>();
  if (!Resource) return;
  RibbonIndexAllocation Indices;
  RibbonUniformBlock Uniforms;
  const SceneViewFamily Family;
  if (!PrepareViewGeometry(*Context.View, Family, Proxy, Collector, Indices, Uniforms) || Indices.IndexCount == 0)
    return;
  // SecondaryGeometry belongs to the renderer, not to the call, so another call overwrites this
  // description; the group also keeps its address and needs the renderer to stay alive.
  SecondaryGeometry.Description.IndexBuffer = Indices.Allocation.View;
  // 2400 indices make 800 triangles. The update record below gives every index a vertex of its
  // own, so the same list needs 2400 x 12 = 28800 bytes.
  SecondaryGeometry.Description.TriangleCount = int32_t(Indices.IndexCount / 3);
  RenderBatch Batch;
  RenderBatch::Construct(Batch);
  SetupBatch(*Context.View, Family, Proxy, Collector, *Data, Indices, Uniforms, Batch, *Resource);
  RenderBatchGroup Group;
  // The local batch is copied into the group; the addresses it carries lead to Resource in frame
  // memory, so they remain valid after this function returns.
  Group.Batches.Add(Batch);
  Group.Geometry = &SecondaryGeometry;
  Group.InstanceCount = 1;
  // The geometry is rebuilt from the batch's vertices: three floats for
  // each index.
  Group.Update = GeometryUpdateRecord{&SecondaryGeometry, 0, Indices.IndexCount,
                                      uint64_t(Indices.IndexCount) * RibbonSecondaryVertexStride,
                                      RibbonSecondaryVertexStride};
  Out.Add(std::move(Group));
}
