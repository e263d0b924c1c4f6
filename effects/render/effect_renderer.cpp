/*
 * Turns an emitter's particles into draw batches and geometry instances. The constructors of
 * renderers B and C bind data-set rows to slots; per frame a RendererDynamicData holds the source
 * to draw and SetDynamicData hands it over. From it, renderer C's two builders find the buffer,
 * gather vertex data, fill the view's data including the sort, build the uniform block and set up
 * a batch, in that order. Render resources have their own create and release calls. One setting,
 * read through UsesGpuSideData, picks packed or data-set row offsets, so the gather and the
 * processor stride must agree on it.
 */
#include "effects/render/effect_renderer.h"

#include "effects/render/ribbon_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/memory.h"
#include "effects/render/effect_renderer_settings.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/gpu_emitter_record.h"
#include "effects/runtime/layout_matching.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/runtime_module_settings.h"
#include "host/render/platform_features.h"

namespace {

constexpr float RibbonAngleToRadians = 3.14159265358979f / 180.0f;
// The grid factor that draws plain quads; a card with another grid reads
// its cell items.
constexpr float UnitGridFactor = 1.0f;
// The smallest squared fade range the fade factors divide by.
constexpr float MinimumFadeRange = 1e-4f;
// The bounds margin: the size used when the particles carry none, the
// magnitude below which a size counts as none, and the least margin.
constexpr float DefaultParticleSize = 50.0f;
constexpr float ZeroSizeThreshold = 1e-4f;
constexpr float FallbackParticleSize = 1.0f;
constexpr float MinimumParticleSize = 0.1f;
// The six positions of 12 bytes that one card's geometry takes.
constexpr uint32_t VerticesPerParticle = 6;
// Three floats of 4 bytes. A segment of 10 particles therefore takes 6 * 12 * 10 = 720 bytes.
constexpr uint32_t VertexPositionBytes = 12;
constexpr uint32_t TrianglesPerParticle = 2;
// The cell outline that is drawn as six triangles.
constexpr int32_t OutlineItemsPerCell = 8;

bool UsesGpuSideData() { return RendererCompactVertexData != 0; }

// An offset of one layout points at a wrong row in the other, so readers of gathered data go
// through here and do not pick a field themselves. A result of -1 means that the slot has no row,
// which FillViewDrawData tests before it sorts.
int32_t ChosenOffset(const RendererBindingSlot& Slot) { return UsesGpuSideData() ? Slot.GpuOffset : Slot.Offset; }

// When the binding succeeds, GatheredComponents is raised to the end of the slot's rows: a
// variable of 12 aligned bytes at packed offset 4 gives 4 + 3 = 7. Taking the maximum keeps a
// later, lower slot from shrinking the total. A null set binds nothing and reports false through
// Found.
void BindFrom(EffectRenderer& Renderer, const ParticleDataSet* Set, const VmVariable& Variable, int32_t Slot,
              bool* Found = nullptr) {
  const bool Bound = Set && EffectRenderer::BindAttribute(Renderer.BindingSlots, *Set, Variable, Slot);
  if (Bound) Renderer.GatheredComponents = std::max(Renderer.GatheredComponents, Renderer.BindingSlots[Slot].GpuOffset +
                                                   std::max(1, Variable.GetAlignedSize() / 4));
  if (Found) *Found = Bound;
}
void BindFrom(EffectRenderer& Renderer, const ParticleDataSet* Set, const VariableTriple& Binding, int32_t Slot,
              bool* Found = nullptr) {
  BindFrom(Renderer, Set, Binding.DataSet, Slot, Found);
}

// The variable Index that a binding object offers, else the settings' own
// binding of the slot.
const VmVariable& OfferedOr(const RendererBindingObject* Object, int32_t Index, const VariableTriple& Binding) {
  // A missing object and a variable it does not offer both lead to the settings' binding. The
  // result is a reference into one of the two, so it must be used while they live.
  const VmVariable* Offered = Object ? Object->GetOfferedVariable(Index) : nullptr;
  return Offered ? *Offered : Binding.DataSet;
}

// One row of a vector as (x, y, z, w) times the rows of M.
Vector3 RowTimesMatrix(const Vector3& V, float W, const Matrix44& M) {
  // W scales the translation in row 3: with W = 1 the vector is moved as a point, with W = 0 it
  // would only be turned. For an identity matrix whose row 3 is (10, 0, 0), the point (1, 0, 0)
  // becomes (11, 0, 0).
  Vector3 Out;
  Out.x = V.x * M.M[0][0] + V.y * M.M[1][0] + V.z * M.M[2][0] + W * M.M[3][0];
  Out.y = V.x * M.M[0][1] + V.y * M.M[1][1] + V.z * M.M[2][1] + W * M.M[3][1];
  Out.z = V.x * M.M[0][2] + V.y * M.M[1][2] + V.z * M.M[2][2] + W * M.M[3][2];
  return Out;
}

// Component i: the dot product of V with the first three entries of row i.
Vector3 TransposeTimes(const Vector3& V, const Matrix44& M) {
  // For a matrix that only rotates, the transpose is the inverse, so this undoes the rotation
  // without computing an inverse. Row 3 is not read, which leaves translation out, as a direction
  // needs.
  return Vector3{V.x * M.M[0][0] + V.y * M.M[0][1] + V.z * M.M[0][2],
                 V.x * M.M[1][0] + V.y * M.M[1][1] + V.z * M.M[1][2],
                 V.x * M.M[2][0] + V.y * M.M[2][1] + V.z * M.M[2][2]};
}

// A float's order as an unsigned key (negative values below positive ones).
uint32_t OrderedKey(float Value) {
  // Inverting a negative value's bits makes larger magnitudes smaller keys, and setting the top
  // bit lifts the other values above them. -1 (0xBF800000) becomes 0x407FFFFF and 1 (0x3F800000)
  // becomes 0xBF800000. The copy through memcpy reads the bits without breaking the aliasing
  // rules.
  uint32_t Bits;
  std::memcpy(&Bits, &Value, 4);
  return (Bits & 0x80000000u) ? ~Bits : (Bits | 0x80000000u);
}

// Without a material list the mode is 0, which counts as not blended in the sort tests below.
int32_t BlendModeOf(const RendererDynamicData& Data, int32_t MaterialIndex) {
  return Data.Materials ? Data.Materials->GetBlendMode(Data.Materials->GetMaterial(MaterialIndex)) : 0;
}

// A request the dispatcher's sort service took gives the frame its sorted
// indices.
void QueueSortRequest(GpuSimulationDispatcher& Dispatcher, ParticleSortRequest& Request, RendererFrameGpuData& Frame) {
  // On a refusal the frame keeps the empty view and the -1 offset that FillViewDrawData set
  // before, and so stays marked as unsorted.
  if (!Dispatcher.AddSortRequestIfAccepted(Request)) return;
  Frame.SortedIndexView = Request.Output;
  Frame.SortedIndexOffset = Request.OutputOffset;
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t GridFactorToInt(float Value) {
  // Converting a float outside the integer's range is undefined in C++, so the ends are caught
  // first. 2147483647 is not a float and rounds up to 2147483648, so the comparison already stops
  // the first value that does not fit. Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives
  // -2.
  if (std::isnan(Value)) return 0;
  if (Value >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (Value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(std::trunc(Value));
}

// The factors are multiplied in 64 bits because two saturated ones would overflow 32. The floor of
// 1 lets callers divide by the result: a grid of 2.5 by 4 has 2 * 4 = 8 cells, one of 0 by 4
// counts as 1.
int64_t GridCellCount(const Vector2& Grid) {
  const int64_t Cells = int64_t(GridFactorToInt(Grid.x)) * int64_t(GridFactorToInt(Grid.y));
  return std::max<int64_t>(1, Cells);
}

// ---------------------------------------------------------------------------
// Dynamic data

RendererDynamicData::RendererDynamicData(EmitterRuntime& Runtime) {
  ParticleDataSet* Set = Runtime.DataSet;
  GpuSimulated = Set && Set->GpuSimulation ? 1 : 0;
  // A GPU-simulated set gives just its record here; Resolve looks up the read buffer when drawing
  // needs it. For a processor set the buffer is fixed now.
  if (GpuSimulated) {
    GpuRecord = Runtime.GpuRecord;
  } else if (Set && Set->CurrentBuffer) {
    Buffer = Set->CurrentBuffer;
    // The lock lasts as long as this object, and the destructor lowers the count on the same
    // stored buffer, even if the data set has moved on to another current one. Copying the object
    // without a matching increment would unbalance the count.
    Buffer->LockCount.fetch_add(1);
  }
}

RendererDynamicData::~RendererDynamicData() {
  if (Buffer) Buffer->LockCount.fetch_sub(1);
}

ParticleDataBuffer* SettingsRef::Resolve(const RendererDynamicData& Data) {
  // The record's read buffer is looked up again at each call, so it may differ from one call to
  // the next. The result can be null for either kind of simulation, and callers must test it.
  if (Data.GpuSimulated) return Data.GpuRecord ? Data.GpuRecord->ReadBuffer : nullptr;
  return Data.Buffer;
}

namespace {

// Takes the smallest and largest position on each axis and widens the box by one margin, the
// largest size in both arrays. Positions 2 and 8 on an axis with sizes 3 and 5 give -3 to 13.
void ComputeBounds(BoundsRecord& Out, int32_t Count, const float* const Positions[3], const float* SizeA,
                   const float* SizeB) {
  // The record is cleared before the tests, so a return for no particles or a missing axis leaves
  // IsValid at 0.
  Out = BoundsRecord{{0, 0, 0}, {0, 0, 0}, 0, {}};
  if (Count <= 0 || !Positions || !Positions[0] || !Positions[1] || !Positions[2]) return;
  float Min[3], Max[3];
  for (int32_t Axis = 0; Axis < 3; ++Axis) {
    Min[Axis] = Max[Axis] = Positions[Axis][0];
    for (int32_t I = 1; I < Count; ++I) {
      Min[Axis] = std::min(Min[Axis], Positions[Axis][I]);
      Max[Axis] = std::max(Max[Axis], Positions[Axis][I]);
    }
  }
  float Margin = DefaultParticleSize;
  if (SizeA || SizeB) {
    // Starting at minus infinity lets the first size win whatever its sign; starting at the
    // default of 50 would hide smaller sizes.
    Margin = -std::numeric_limits<float>::infinity();
    for (const float* Sizes : {SizeA, SizeB}) {
      if (!Sizes) continue;
      for (int32_t I = 0; I < Count; ++I) Margin = std::max(Margin, Sizes[I]);
    }
  }
  // The order of the two limits matters: a size of 0.00005 counts as none and gives 1, while 0.05
  // is a real size and is raised to 0.1. A largest size of -3 also ends at 0.1, so the box does
  // not turn inside out.
  Margin = std::fabs(Margin) <= ZeroSizeThreshold ? FallbackParticleSize : std::max(Margin, MinimumParticleSize);
  Out.Min = Vector3{Min[0] - Margin, Min[1] - Margin, Min[2] - Margin};
  Out.Max = Vector3{Max[0] + Margin, Max[1] + Margin, Max[2] + Margin};
  Out.IsValid = 1;
}

}  // namespace

void RendererDynamicData::ComputeBoundsTwoSizes(BoundsRecord& Out, int32_t Count, const float* const Positions[3],
                                                const float* SizeA, const float* SizeB) {
  ComputeBounds(Out, Count, Positions, SizeA, SizeB);
}

void RendererDynamicData::ComputeBoundsOneSize(BoundsRecord& Out, int32_t Count, const float* const Positions[3],
                                               const float* Size) {
  // The null second array is skipped. If Size is null as well, the default margin of 50 applies.
  ComputeBounds(Out, Count, Positions, Size, nullptr);
}

// The collector's frame allocator owns the object. Nothing here deletes it, so a pointer to it
// must not be kept beyond the frame's use.
RendererFrameGpuData* RendererFrameGpuData::Create(RenderBatchCollector& Collector) {
  return Collector.GetFrameAllocator().Create<RendererFrameGpuData>();
}

// Section is assigned last, so it keeps its earlier value when the platform does not have the
// feature or the buffer cannot be made.
void RendererCGeometry::InitGpuSide() {
  if (!IsPlatformFeatureEnabled(uint32_t(GetCurrentShaderPlatform()))) return;
  // Usage 520: a shader-readable, GPU-writable buffer.
  if (!Buffer.Initialize(4, ElementCount, 13, 520, GpuResourceCreateInfo())) return;
  // The section of two triangles that each card draws.
  static const MeshRenderSection CardSection{0, 2, 0};
  Section = CardSection;
}

// The assignment drops whatever the program held, its items included. Renderer C therefore calls
// this before it stores the grid items.
void RendererComputeProgram::Construct(RendererComputeProgram& Program, int32_t) { Program = RendererComputeProgram(); }

// ---------------------------------------------------------------------------
// The base

EffectRenderer::EffectRenderer(int32_t Level, const RendererSettings& Settings, EmitterRuntime& Runtime) {
  FeatureLevel = Level;
  if (const EmitterAsset* Asset = Runtime.Asset) {
    // Bit 1 marks an emitter that simulates in local space; ViewInEmitterSpace tests it to decide
    // whether the view must be transformed. Without an asset the flags and the target keep their
    // initial values.
    Flags = Asset->LocalSpace ? 1u : 0u;
    SimulationTarget = Asset->SimulationTarget;
  }
  // The drawing kinds take the proxy's own primitive uniform block when the
  // settings ask for it.
  if (Settings.UseProxyUniformBlock) Flags |= 4u;
  DrawKey = Settings.GetDrawKey();
  Materials = nullptr;
  // CreateDynamicData copies this word into the frame data's RendererWord, which is how the sort
  // order reaches the drawing side.
  Word = uint64_t(Settings.SortOrder);
}

// The renderer owns its frame data: deleting it also gives up the lock on the particle buffer. The
// counter share is returned here too, for a renderer whose release call did not come first.
EffectRenderer::~EffectRenderer() {
  ReleaseCounter();
  delete DynamicData;
  SecondaryGeometry.ReleaseResource();
  SecondaryVertexBuffer.Release();
}

// Existing slots keep their contents: shrinking cuts off the tail, growing appends default slots.
// A negative count is treated as 0.
void EffectRenderer::ResizeAttributeSlots(int32_t Count, bool AllowShrinking) {
  Count = std::max(Count, 0);
  if (Count < AttributeSlots.GetCount()) {
    AttributeSlots.RemoveAt(Count, AttributeSlots.GetCount() - Count, AllowShrinking);
    return;
  }
  while (AttributeSlots.GetCount() < Count) AttributeSlots.Add(RendererAttributeSlot{});
}

// Finds the variable's float row and gives the slot a place in the vertex data. With target 0,
// three components at row 0 and then one at row 3 get vertex offsets 0 and 3 and a component count
// of 4. A further slot that reads row 0 shares offset 0 and leaves the count at 4.
bool EffectRenderer::BindAttribute(const ParticleDataSet& Set, const VmVariable& Variable, int32_t SlotIndex) {
  if (SlotIndex < 0 || SlotIndex >= AttributeSlots.GetCount()) return false;
  int32_t FloatStart = -1, IntStart = -1;
  if (!Set.GetVariableOffsets(Variable, FloatStart, IntStart)) FloatStart = -1;
  const int32_t Components = Variable.GetAlignedSize() / 4;
  RendererAttributeSlot Slot{-1, -1, Components, 1};
  // A variable without a float row, one that has just integers included, still overwrites the slot
  // with -1, so no earlier binding survives a failed one.
  if (FloatStart < 0) {
    AttributeSlots[SlotIndex] = Slot;
    return false;
  }
  Slot.DataSetOffset = FloatStart;
  const RendererAttributeSlot* Shared = nullptr;
  for (const RendererAttributeSlot& Other : AttributeSlots) {
    if (Other.DataSetOffset == FloatStart) {
      Shared = &Other;
      break;
    }
  }
  if (Shared) {
    Slot.VertexOffset = Shared->VertexOffset;
    Slot.Gathered = 0;
  } else {
    // Target 0 packs the components in the order in which the slots are bound. Other targets keep
    // the data set's own row as the offset.
    Slot.VertexOffset = SimulationTarget != 0 ? FloatStart : VertexComponentCount;
    VertexComponentCount += Components;
  }
  AttributeSlots[SlotIndex] = Slot;
  return true;
}

// Writes one row of floats per component, with one value per instance. With 10 instances, a slot
// of three components at offset 4 fills the floats 40 to 69. If the allocation fails, Out has its
// Buffer but no data.
void EffectRenderer::GatherAttributeVertexData(RendererVertexAllocation& Out, DynamicReadBuffer& Allocator,
                                               const ParticleDataBuffer& Buffer) const {
  Out.Buffer = &Allocator;
  const int32_t Instances = std::max(Buffer.NumInstances, 0);
  const bool Compact = UsesGpuSideData();
  // The rows the copy writes: with compact data the vertex components, else
  // up to the highest data-set component a gathered slot reads.
  int64_t Rows = Compact ? VertexComponentCount : 0;
  if (!Compact) {
    for (const RendererAttributeSlot& Slot : AttributeSlots) {
      if (Slot.DataSetOffset >= 0 && Slot.Gathered) Rows = std::max<int64_t>(Rows, Slot.DataSetOffset + Slot.ComponentCount);
    }
  }
  // The product is formed in 64 bits so that the INT32_MAX test sees the true size. The minimum of
  // 4 keeps the request non-empty when there are no instances.
  const int64_t Values = std::max<int64_t>(4, int64_t(Instances) * Rows);
  if (Values > INT32_MAX || !Allocator.Allocate(int32_t(Values), Out.Allocation)) return;
  float* Data = Out.Allocation.GetFloats();
  for (const RendererAttributeSlot& Slot : AttributeSlots) {
    const int32_t Offset = Compact ? Slot.VertexOffset : Slot.DataSetOffset;
    // Slots that share another slot's components have Gathered at 0 and are skipped, as the first
    // slot has already copied those rows.
    if (Offset < 0 || Slot.DataSetOffset < 0 || !Slot.Gathered) continue;
    for (int32_t c = 0; c < Slot.ComponentCount; ++c) {
      const uint64_t SourceRow = uint64_t(Slot.DataSetOffset) + uint64_t(c);
      // FloatStride and the count of FloatData are both in bytes, so this stops at the first row
      // that does not lie wholly inside the source. The next test does the same for the
      // destination, in floats.
      if ((SourceRow + 1) * Buffer.FloatStride > uint64_t(Buffer.FloatData.GetCount())) break;
      if (int64_t(Offset + c + 1) * Instances > Values) break;
      std::memcpy(Data + size_t(Offset + c) * size_t(Instances), Buffer.GetFloatRow(uint32_t(SourceRow)),
                  size_t(Instances) * sizeof(float));
    }
  }
}

// A refused material is replaced and not dropped, so indices into MaterialList still match the
// order the settings gave. Relevance is cleared first and becomes the union over the list.
void EffectRenderer::InitializeMaterials(const RendererSettings& Settings, EmitterRuntime& Runtime) {
  DynArray<ReflectedObject*> Collected;
  Settings.CollectMaterials(&Runtime, Collected);
  MaterialList.Reset();
  Relevance = MaterialRelevance();
  for (ReflectedObject* Object : Collected) {
    const Material* Found = CastObject<Material>(Object);
    if (!AcceptsMaterial(Found)) Found = GetDefaultMaterial(MaterialDomainSurface);
    MaterialList.Add(Found);
    if (Found) Relevance |= Found->GetRelevance(FeatureLevel);
  }
}

void EffectRenderer::CreateRenderThreadResources(GpuSimulationDispatcher* Dispatcher) {
  if (!Dispatcher || SimulationTarget != SimulationTargetGpu || !Dispatcher->CounterPool) return;
  GpuCounterPool* Pool = Dispatcher->CounterPool;
  // The new reference is taken before the old one is released: if the renderer already holds this
  // pool, the other order could give up its last reference. Because ReleaseCounter also takes the
  // old share off, calling this again does not add the share twice.
  Pool->AddReference();
  ReleaseCounter();
  GpuCounter = Pool;
  CounterShare = GetDrawArgumentCount();
  GpuCounter->Total += CounterShare;
}

void EffectRenderer::ReleaseRenderThreadResources() { ReleaseCounter(); }

void EffectRenderer::ReleaseCounter() {
  // Both the release call and the destructor come here; the null test makes the second one do
  // nothing.
  if (!GpuCounter) return;
  // What the creation added (the kind's count is not reachable from the
  // base's destructor).
  GpuCounter->Total -= CounterShare;
  CounterShare = 0;
  // The pool pointer is saved and the member cleared before Release, because the pool may go away
  // with this reference.
  GpuCounterPool* Pool = GpuCounter;
  GpuCounter = nullptr;
  Pool->Release();
}

void EffectRenderer::SetDynamicData(RendererDynamicData* Data) {
  // The renderer takes ownership of Data. Passing the object it already holds must do nothing, or
  // the delete below would leave a dangling pointer. Null drops the current data.
  if (Data == DynamicData) return;
  delete DynamicData;
  DynamicData = Data;
}

void EffectRenderer::Initialize(const RendererSettings& Settings, EmitterRuntime& Runtime) {
  InitializeMaterials(Settings, Runtime);
}

// An unnamed or unknown variable returns before the entry is touched, so the slot keeps what it
// had. Offset prefers the float row and falls back to the integer one.
bool EffectRenderer::BindAttribute(RendererBindingSlots& Slots, const ParticleDataSet& Set, const VmVariable& Variable,
                                   int32_t Slot) {
  if (Slot < 0 || Slot >= Slots.GetCount()) return false;
  int32_t FloatStart = -1;
  int32_t IntStart = -1;
  if (Variable.Name.IsNone() || !Set.GetVariableOffsets(Variable, FloatStart, IntStart)) return false;
  RendererBindingSlot& Entry = Slots[Slot];
  Entry.Offset = FloatStart >= 0 ? FloatStart : IntStart;
  Entry.IntOffset = IntStart;
  // The gathered data lays the bound components out in slot order.
  int32_t NextRow = 0;
  // The slot gets the four rows after the highest group held by another slot, whatever its real
  // width. If others hold 0 and 4, it gets 8. Packed offsets thus follow the order of the binding
  // calls and not the slot numbers.
  for (int32_t I = 0; I < Slots.GetCount(); ++I) {
    if (I != Slot && Slots[I].GpuOffset >= 0) NextRow = std::max(NextRow, Slots[I].GpuOffset + 4);
  }
  Entry.GpuOffset = NextRow;
  return Entry.Offset >= 0;
}

// Copies up to four rows for each bound slot, cut off at GatheredComponents. With slots at packed
// rows 0 and 4, the second one component wide, there are 5 rows: the first slot fills 0 to 3 and
// the second fills row 4. A narrower slot may carry the data set's following rows along, but stays
// inside its own group of four.
void EffectRenderer::GatherVertexData(RendererVertexAllocation& Out, DynamicReadBuffer& Allocator,
                                      const ParticleDataBuffer& Buffer) const {
  Out.Buffer = &Allocator;
  const int32_t Instances = Buffer.NumInstances;
  const int32_t Components = std::max(GatheredComponents, 1);
  const int64_t Values = std::max<int64_t>(4, int64_t(Instances) * Components);
  if (Values > INT32_MAX || !Allocator.Allocate(int32_t(Values), Out.Allocation)) return;
  float* Data = Out.Allocation.GetFloats();
  for (const RendererBindingSlot& Slot : BindingSlots) {
    if (!Slot.Enabled || Slot.Offset < 0 || Slot.GpuOffset < 0) continue;
    for (int32_t Row = 0; Row < 4 && Slot.GpuOffset + Row < Components; ++Row) {
      const uint32_t SourceRow = uint32_t(Slot.Offset + Row);
      if (uint64_t(SourceRow + 1) * Buffer.FloatStride > uint64_t(Buffer.FloatData.GetCount())) break;
      std::memcpy(Data + size_t(Slot.GpuOffset + Row) * size_t(Instances), Buffer.GetFloatRow(SourceRow),
                  size_t(Instances) * sizeof(float));
    }
  }
}

// The two layouts match ChosenOffset: packed rows when the setting is on, otherwise the whole
// float block, so that the data set's row numbers stay valid. When the gather is skipped, Out
// stays as the caller made it.
void EffectRenderer::GatherVertexDataIfEnabled(RendererVertexAllocation& Out, DynamicReadBuffer& Allocator,
                                               const ParticleDataBuffer& Buffer) const {
  if (SkipGather) return;
  if (UsesGpuSideData()) {
    GatherVertexData(Out, Allocator, Buffer);
    return;
  }
  CopyFloatBlock(Out, Allocator, Buffer);
}

void EffectRenderer::CopyFloatBlock(RendererVertexAllocation& Out, DynamicReadBuffer& Allocator,
                                    const ParticleDataBuffer& Buffer) {
  // The allocator is recorded before the copy can fail, since the processor sort later takes its
  // index list from it. FloatData counts bytes, rounded up to whole floats: 10 bytes ask for 3.
  Out.Buffer = &Allocator;
  const int32_t Bytes = Buffer.FloatData.GetCount();
  if (Bytes <= 0 || !Allocator.Allocate((Bytes + 3) / 4, Out.Allocation)) return;
  std::memcpy(Out.Allocation.Data, Buffer.FloatData.GetData(), size_t(Bytes));
}

// Local-space particles have local positions, so the sort needs the view in that space too. The
// origin goes through WorldToLocal as a point, the direction through the transpose of
// LocalToWorld. Otherwise both stay in world space.
void EffectRenderer::ViewInEmitterSpace(const SceneView& View, const EffectSceneProxy& Proxy, Vector3& Origin,
                                        Vector3& Direction) const {
  Origin = View.Origin;
  Direction = View.Forward;
  if (!(Flags & 1)) return;
  Origin = RowTimesMatrix(View.Origin, 1.0f, Proxy.WorldToLocal);
  Direction = TransposeTimes(View.Forward, Proxy.LocalToWorld);
}

// A renderer fills one of the two slot lists, and BindingSlots decides when it has entries. The
// result is the data set's row and not the packed one, since the processor sort reads the particle
// buffer itself. -1 stands for an unbound slot or one out of range.
int32_t EffectRenderer::DataSetRowOfSlot(int32_t Slot) const {
  if (!BindingSlots.IsEmpty()) return Slot >= 0 && Slot < BindingSlots.GetCount() ? BindingSlots[Slot].Offset : -1;
  return Slot >= 0 && Slot < AttributeSlots.GetCount() ? AttributeSlots[Slot].DataSetOffset : -1;
}

void EffectRenderer::GetViewRelevance(ViewRelevance& Out, const SceneView&, const EffectSceneProxy&) const {
  Out = ViewRelevance();
  Out.Flags = 0x880;
}

void EffectRenderer::FillDrawingKindRelevance(ViewRelevance& Out, const SceneView& View,
                                              const EffectSceneProxy& Proxy) const {
  Out = ViewRelevance();
  Out.Flags = 0x80;
  if (Proxy.IsShownInView(View) && (Proxy.FlagByte & 0x2)) Out.Flags |= 0x4;
  // Without frame data the result stops at the flags set so far, and the materials' relevance is
  // left out.
  if (!DynamicData) return;
  if (Proxy.QueryViewFlag(View)) Out.Flags |= 0x8;
  Out.Flags |= 0x2;
  Out.Bytes[0] &= uint8_t(~1u);
  Out.Materials |= Relevance;
}

EffectRendererB::EffectRendererB(int32_t Argument, const EffectRendererSettingsB& Settings, EmitterRuntime& Runtime)
    : EffectRenderer(Argument, Settings, Runtime) {
  Factors[0] = Settings.Scale0[0];
  Factors[1] = Settings.Scale0[1];
  Factors[2] = Settings.Scale1[0];
  Factors[3] = Settings.Scale1[1];
  SecondOffsets[0] = Settings.Offset0[1];
  SecondOffsets[1] = Settings.Offset1[1];
  MaxTessellation = Settings.MaxTessellation;
  // A positive angle is raised to the smallest one; zero and negative
  // angles are kept.
  float Angle = Settings.TessellationAngle;
  if (Angle > 0.0f) Angle = std::max(Angle, RibbonMinTessellationAngle);
  AngleRadians = Angle * RibbonAngleToRadians;
  ScreenSpace = Settings.ScreenSpaceTessellation;
  FacingMode = Settings.FacingMode;
  UChannels[0] = RibbonUChannel{Settings.TilingDistance0, Settings.Scale0[0], Settings.Offset0[0], Settings.KeySpan0};
  UChannels[1] = RibbonUChannel{Settings.TilingDistance1, Settings.Scale1[0], Settings.Offset1[0], Settings.KeySpan1};
  RibbonDrawOrder = Settings.DrawOrder;
  TessellationMode = Settings.TessellationMode;
  // The clamp cannot be relied on for NaN, because comparisons with it are false. The negated test
  // on the next line is true for NaN and turns it into 0.
  CurveTension = std::clamp(Settings.CurveTension, 0.0f, RibbonMaxCurveTension);
  if (!(CurveTension >= 0.0f)) CurveTension = 0.0f;  // NaN
  ConstantTessellation = Settings.ConstantTessellation;

  // The settings binding each ribbon slot reads; slots 8 to 11 are the
  // optional ones of the dynamic-parameter mask.
  static constexpr int32_t RibbonSlotBinding[12] = {0, 2, 1, 5, 4, 6, 3, 9, 10, 11, 12, 13};
  DynamicParameterMask = 0;
  // BindAttribute refuses an index beyond the list, so the 12 slots must exist before the loop.
  // Without a data set they stay as they are and the mask stays 0.
  ResizeAttributeSlots(12, true);
  if (const ParticleDataSet* Set = Runtime.DataSet) {
    for (int32_t Slot = 0; Slot < 12; ++Slot) {
      // The table turns a slot into a settings binding: slot 1 reads binding 2, slot 3 reads
      // binding 5. For the optional slots a success sets one bit, so slot 9 gives 1 << 1 = 2.
      const bool Bound = BindAttribute(*Set, Settings.Bindings[RibbonSlotBinding[Slot]].DataSet, Slot);
      if (Bound && Slot >= 8) DynamicParameterMask |= 1 << (Slot - 8);
    }
  }
}

bool EffectRendererB::AcceptsMaterial(const Material* Candidate) const {
  return MaterialSupportsUsage(Candidate, MaterialUsage::RibbonsCode);
}

namespace {
// Creating and releasing ask the same question, so the release touches the secondary resources
// under the condition that made them.
bool SecondaryGeometryAllowed(int32_t FeatureLevel) {
  return GpuDeviceInstance != nullptr && IsGpuGeometryPlatformEnabled(FeatureLevelPlatform(FeatureLevel));
}
}  // namespace

void EffectRendererB::CreateRenderThreadResources(GpuSimulationDispatcher* Dispatcher) {
  EffectRenderer::CreateRenderThreadResources(Dispatcher);
  if (!SecondaryGeometryAllowed(FeatureLevel)) return;
  GpuResourceCreateInfo Info;
  Info.Label = u"EffectRibbonSecondaryVertices";
  SecondaryVertexBuffer.Initialize(4, SecondaryVertexCount, SecondaryVertexFormat, SecondaryVertexUsage, Info);
  // The reset comes first because it would wipe AllowUpdate, and InitResource comes last so that
  // it sees the finished description.
  SecondaryGeometry.Description.Reset();
  SecondaryGeometry.Description.AllowUpdate = 1;
  SecondaryGeometry.InitResource();
}

void EffectRendererB::ReleaseRenderThreadResources() {
  EffectRenderer::ReleaseRenderThreadResources();
  if (!SecondaryGeometryAllowed(FeatureLevel)) return;
  // The geometry is released before the vertex buffer, the reverse of the order in which they were
  // set up.
  SecondaryGeometry.ReleaseResource();
  SecondaryVertexBuffer.Release();
}

// ---------------------------------------------------------------------------
// Renderer C

EffectRendererC::EffectRendererC(int32_t Argument, const EffectRendererSettingsC& Settings, EmitterRuntime& Runtime)
    : EffectRenderer(Argument, Settings, Runtime) {
  RendererComputeProgram::Construct(ComputeProgram, 0);
  ModeByteA = Settings.ModeByteA;
  ModeByteB = Settings.ModeByteB;
  Pivot = Settings.Pivot;
  ModeByteC = int32_t(Settings.ModeByteC);
  GridSize = Settings.GridSize;
  RendererFlags = 0;
  // Keeps the lowest three bits of the settings' flags and drops the rest: 1101 in binary becomes
  // 101. Bits 1 and 4 are tested further down.
  for (uint32_t Bit = 0; Bit < 3; ++Bit) RendererFlags |= Settings.SettingsFlags & (1u << Bit);
  FadeNear = Settings.FadeNear;
  FadeFar = Settings.FadeFar;

  const int32_t Items = Settings.GridItems.GetCount();
  // The item list holds the cells one after another: 32 items on a 2 by 2 grid give 8 per cell. A
  // remainder is cut off, and an empty list gives 0.
  GridItemsPerCell = Items ? int32_t(int64_t(Items) / GridCellCount(GridSize)) : 0;
  ComputeProgram.Items = Settings.GridItems;

  BindingSlots.Reset();
  // The slots are laid down unbound first, because a slot that does not exist cannot be bound and
  // one that fails to bind is left untouched.
  for (int32_t I = 0; I < SlotCount; ++I) BindingSlots.Add(RendererBindingSlot{-1, -1, 0, 1});

  const ParticleDataSet* Set = Runtime.DataSet;
  const auto& B = Settings.Bindings;
  // The order of these calls sets the packed offsets. When slots 0, 2 and 1 all bind, they get
  // rows 0, 4 and 8, so reordering the calls moves data in the gathered buffer.
  BindFrom(*this, Set, B[0], 0);
  BindFrom(*this, Set, B[2], 2);
  BindFrom(*this, Set, B[1], 1);
  for (int32_t Slot = 3; Slot <= 7; ++Slot) BindFrom(*this, Set, B[Slot], Slot);
  BindFrom(*this, Set, B[12], 12);
  // Slots 13 to 15 take the variables the settings' two binding objects
  // offer; a variable they do not offer leaves the settings' binding.
  BindFrom(*this, Set, OfferedOr(Settings.BindingObjectA, 0, B[13]), 13);
  BindFrom(*this, Set, B[16], 16);
  BindFrom(*this, Set, OfferedOr(Settings.BindingObjectB, 0, B[14]), 14);
  BindFrom(*this, Set, OfferedOr(Settings.BindingObjectB, 1, B[15]), 15);
  for (int32_t Optional = 0; Optional < 4; ++Optional) {
    bool Found = false;
    BindFrom(*this, Set, B[8 + Optional], 8 + Optional, &Found);
    // Bit i stands for slot 8 + i: finding slot 10 sets 1 << 2 = 4. The mask goes into the uniform
    // block unchanged.
    if (Found) OptionalBindingMask |= 1 << Optional;
  }
}

// Cells of exactly 8 items are drawn as six triangles, 18 indices; other cells and an empty list
// use the two triangles of a quad. 32 items on a 2 by 2 grid give 8 per cell and so 18. SetUpBatch
// divides the result by 3.
int32_t EffectRendererC::GetIndicesPerParticle() const {
  const int64_t Items = ComputeProgram.Items.GetCount();
  return Items != 0 && Items / GridCellCount(GridSize) == OutlineItemsPerCell ? 18 : 6;
}

RendererDynamicData* EffectRendererC::GenerateFrameData(const EffectSceneProxy&, const RendererSettings&,
                                                        EmitterRuntime& Runtime) {
  return CreateDynamicData(0, 1, Runtime);
}

// Null means that there is nothing to draw this frame. Mode 1 gets data even when the live count
// is zero. The caller receives a new object, which SetDynamicData takes over.
RendererDynamicData* EffectRendererC::CreateDynamicData(uint64_t, uint8_t Enabled, EmitterRuntime& Runtime) const {
  if (!Enabled) return nullptr;
  const ParticleDataSet* Set = Runtime.DataSet;
  // The game side makes this: a GPU-simulated set's buffers are the render
  // side's, so its published count is read, never its current buffer.
  const bool HasInstances = Set && Set->GetLiveCount() > 0;
  if (ModeByteA != 1 && !HasInstances) return nullptr;
  auto* Made = new RendererDynamicData(Runtime);
  Made->Materials = Materials;
  Made->RendererWord = Word;
  return Made;
}

void EffectRendererC::BuildUniformBlock(RendererCUniformBlock& Out, const SceneView&, const EffectSceneProxy& Proxy) const {
  // The pivot is mirrored on the axes whose bit is set in this mask.
  constexpr uint32_t PivotMirrorMask = 0x2;
  // The mask has bit 2 set and bit 1 clear, so just y is mirrored: a pivot of (0.25, 0.25) goes
  // out as (0.25, 0.75).
  Out.Pivot = Vector2{(PivotMirrorMask & 1) ? 1.0f - Pivot.x : Pivot.x, (PivotMirrorMask & 2) ? 1.0f - Pivot.y : Pivot.y};
  Out.GridSize[0] = GridSize.x;
  Out.GridSize[1] = GridSize.y;
  // A zero factor gives an inverse of 0 in place of infinity; a factor of 4 gives 0.25.
  Out.InverseGridSize[0] = GridSize.x != 0 ? 1.0f / GridSize.x : 0.0f;
  Out.InverseGridSize[1] = GridSize.y != 0 ? 1.0f / GridSize.y : 0.0f;
  Out.Flags = RendererFlags;
  Out.OptionalBindingMask = OptionalBindingMask;
  for (int32_t I = 0; I < 16 && I < BindingSlots.GetCount(); ++I) Out.SlotOffsets[I] = ChosenOffset(BindingSlots[I]);
  if (!(RendererFlags & 1)) {
    for (int32_t Axis = 0; Axis < 3; ++Axis) {
      Out.LocalAxes[Axis] = Vector3{Proxy.LocalToWorld.M[Axis][0], Proxy.LocalToWorld.M[Axis][1], Proxy.LocalToWorld.M[Axis][2]};
    }
  }
  if (ModeByteB == 4) {
    // The two values map a squared distance to a fade: with near 10 and far 20 the factor is 1 /
    // 300 and the offset 100 / 300, so d * d * factor - offset runs from 0 at 10 to 1 at 20. The
    // minimum prevents a division by zero when both distances are equal.
    const float Factor = 1.0f / std::max(FadeFar * FadeFar - FadeNear * FadeNear, MinimumFadeRange);
    Out.FadeFactor = Factor;
    Out.FadeOffset = FadeNear * FadeNear * Factor;
  }
  if (ModeByteA == 1) Out.CustomVector = Vector4{0, 0, 1, 0};
}

void EffectRendererC::SetUpBatch(RenderBatch& Batch, const SceneView& View, const SceneViewFamily&,
                                 const EffectSceneProxy&, const RendererDynamicData& Data, int32_t Slot,
                                 const RendererVertexAllocation&, RendererFrameGpuData& Frame) const {
  Frame.DrawMode = (ModeByteA == 2 && Slot < 0) ? 0 : ModeByteA;
  Frame.ModeValue = Slot;
  // The uniform block and the sorted index offset are read from Frame here, so FillViewDrawData
  // and BuildUniformBlock must have run on it before. An unsorted frame passes -1 as the user
  // index.
  Batch.Elements[0].UniformBuffer = Frame.Uniform;
  Batch.Elements[0].UserIndex = Frame.SortedIndexOffset;
  const ParticleDataBuffer* Buffer = SettingsRef::Resolve(Data);
  Batch.Elements[0].InstanceCount = Buffer ? Buffer->NumInstances : 0;
  Batch.Elements[0].TriangleCount = uint32_t(GetIndicesPerParticle() / 3);
  Batch.Flags |= RenderBatchFlag::Dynamic;
  const Material* Found = Data.Materials ? Data.Materials->GetMaterial(MaterialIndex) : nullptr;
  if (Found) Batch.Material = Found->GetRenderProxy();
  if (View.Flags & SceneViewFlag::Wireframe) Batch.Flags |= RenderBatchFlag::WireframeMask;
}

void EffectRendererC::FillViewDrawData(RendererFrameGpuData& Frame, const RendererDynamicData& Data,
                                       const RendererVertexAllocation& Vertices, const SceneView& View,
                                       EffectSceneProxy& Proxy) const {
  // 1. The cell items.
  if (ComputeProgram.GpuResource) {
    // NaN counts as a unit factor, so it selects the plain path and not the per-cell one. A 2 by 1
    // grid already differs on one axis and uses the cell items.
    const auto DiffersFromUnit = [](float Factor) { return !std::isnan(Factor) && Factor != UnitGridFactor; };
    if (DiffersFromUnit(GridSize.x) || DiffersFromUnit(GridSize.y)) {
      Frame.CellItemsPerCell = GridItemsPerCell;
      Frame.CellItemView = ComputeProgram.View;
    } else {
      Frame.CellResource = &ComputeProgram;
    }
  }
  // 2. The buffer and the blend mode.
  ParticleDataBuffer* Buffer = SettingsRef::Resolve(Data);
  const int32_t Blend = BlendModeOf(Data, MaterialIndex);
  // 3, 4.
  Frame.SortedIndexView = SharedResourceHandle();
  // This is the unsorted state. It is set before the sort is considered because refused requests,
  // failed allocations and skipped sorts leave it in place.
  Frame.SortedIndexOffset = -1;
  ParticleSortRequest Request;
  int32_t KeySlot = -1;
  // 5. Whether to sort.
  const int32_t Mode = ModeByteC;
  // A blend mode above 1 asks for the sort by itself; otherwise flag 4 suppresses it. Mode 1 with
  // blend 0 and flag 4 set is therefore not sorted. The buffer is part of the condition, so later
  // code guarded by it may dereference the buffer.
  const bool SortAsked = Mode != 0 && (Blend > 1 || !(RendererFlags & 4)) && Buffer;
  if (SortAsked) {
    Request.SortMode = uint8_t(Mode);
    Request.Count = Buffer->NumInstances;
    Request.Flags = 0x10u | 0x80u | 0x04u | (Blend > 1 ? 0x20u : 0u) | (EffectGpuListModeSetting ? 0x02u : 0x01u);
    // Modes 3 and 4 sort by a single value from slot 15, so the view plays no part and gets fixed
    // values. The others sort by the position in slot 0 and need the view in the space the
    // particles use.
    if (Mode == 3 || Mode == 4) {
      KeySlot = 15;
      Request.ViewPosition = Vector3{0, 0, 0};
      Request.ViewDirection = Vector3{0, 0, 1.0f};
    } else {
      KeySlot = 0;
      ViewInEmitterSpace(View, Proxy, Request.ViewPosition, Request.ViewDirection);
    }
    Request.KeyOffset = ChosenOffset(BindingSlots[KeySlot]);
  }
  // 6.
  const bool Sorted = SortAsked && Request.KeyOffset != -1;
  GpuSimulationDispatcher* Dispatcher = Proxy.Dispatcher;
  if (SimulationTarget == 0) {
    // 7. On the processor.
    const int32_t Stride = Buffer ? (UsesGpuSideData() ? Buffer->NumInstances : int32_t(Buffer->FloatStride / 4)) : 0;
    if (Sorted) {
      // A negative minimum switches this path off. With a minimum of 100, 50 particles are sorted
      // on the processor and 100 go to the dispatcher, provided there is one and its platform has
      // the feature.
      const bool GpuPath = EffectGpuListMinCountSetting >= 0 && Request.Count >= EffectGpuListMinCountSetting &&
                           Dispatcher && IsPlatformFeatureEnabled(uint32_t(Dispatcher->PlatformCode));
      if (GpuPath) {
        Request.SourceData = Vertices.Allocation.View;
        Request.SourceStride = Stride;
        QueueSortRequest(*Dispatcher, Request, Frame);
      } else if (Vertices.Buffer) {
        // The index list comes from the same dynamic buffer as the vertex data. Vertices.Buffer is
        // null when the gather was skipped, and then the frame stays unsorted.
        DynamicReadAllocation Indices;
        if (Vertices.Buffer->Allocate(Buffer->NumInstances, Indices)) {
          SortParticleIndicesOnCpu(*this, Request, KeySlot, *Buffer, Indices.Data);
          Frame.SortedIndexView = Indices.View;
          Frame.SortedIndexOffset = 0;
        }
      }
    }
    Frame.ParticleDataView = Vertices.Allocation.View;
    // The stride is the distance between two rows in floats. Packed rows are as long as the
    // instance count, copied rows as long as the data set's own: 10 particles with a FloatStride
    // of 64 bytes give 10 or 16.
    Frame.ParticleDataStride = Stride;
    return;
  }
  // 8. On the graphics processor.
  if (Sorted && Dispatcher) {
    // Sorted implies a buffer, so it is not tested again. The source is the simulation's own GPU
    // buffer, since nothing gathered on the processor holds these particles.
    Request.SourceData = Buffer->GpuFloatData.ReadView;
    Request.SourceStride = int32_t(Buffer->FloatStride / 4);
    // The dispatcher's counter buffer and the buffer's slot in it go along with the request, next
    // to the count known on the processor side.
    Request.CountBuffer = Dispatcher->InstanceCountView;
    Request.CountSlot = Buffer->GpuCountSlot;
    QueueSortRequest(*Dispatcher, Request, Frame);
  }
  if (Buffer && Buffer->GpuFloatData.ReadView) {
    Frame.ParticleDataView = Buffer->GpuFloatData.ReadView;
    Frame.ParticleDataStride = int32_t(Buffer->FloatStride / 4);
  } else {
    // Without a readable buffer the frame still gets a view to bind. The stride of 0 goes with it.
    Frame.ParticleDataView = GetFallbackGpuBuffer(13);
    Frame.ParticleDataStride = 0;
  }
}

// Both builders start here and leave when the result is null: no frame data, no parameter pool,
// batches switched off, or no instances. Past this point DynamicData and the buffer need no
// further test.
ParticleDataBuffer* EffectRendererC::FindDrawnBuffer(const EffectSceneProxy& Proxy) const {
  // The batches setting is the module's one switch of the batch builders.
  if (!DynamicData || !Proxy.GpuParameterPool || EffectRenderBatchesSetting == 0) return nullptr;
  ParticleDataBuffer* Buffer = SettingsRef::Resolve(*DynamicData);
  return Buffer && Buffer->NumInstances > 0 ? Buffer : nullptr;
}

// In modes other than 1, or without a dispatcher, there is no entry and -1 is returned. SetUpBatch
// passes the result on as ModeValue.
int32_t EffectRendererC::FindCountSlot(EffectSceneProxy& Proxy, const ParticleDataBuffer& Buffer) const {
  // The entry is the dispatcher's: its count pass fills the entries asked
  // for in the frame.
  if (ModeByteA != 1 || !Proxy.Dispatcher) return -1;
  return Proxy.Dispatcher->Counters.DrawArguments.FindOrAllocate(uint32_t(Buffer.GpuCountSlot), uint32_t(DrawKey), 0);
}

void EffectRendererC::GetDynamicMeshBatches(const DynArray<const SceneView*>& Views, const SceneViewFamily& Family,
                                            VisibleViewMask Mask, RenderBatchCollector& Collector,
                                            EffectSceneProxy& Proxy) {
  RendererDynamicData* Data = DynamicData;
  ParticleDataBuffer* Buffer = FindDrawnBuffer(Proxy);
  if (!Buffer) return;

  const int32_t Blend = BlendModeOf(*Data, MaterialIndex);
  const bool SortWanted = (ModeByteC == 3 || ModeByteC == 4) &&
                          !(Blend != 5 && Blend != 6 && Blend != 2 && (RendererFlags & 4));
  // The and can clear SortByte but cannot set it. Wanted means mode 3 or 4, together with blend 2,
  // 5 or 6 or with flag 4 clear.
  SortByte &= SortWanted ? 1 : 0;

  RendererVertexAllocation Vertices;
  // The gather and the count entry do not depend on the view, so they are made once and shared by
  // the views in the loop.
  GatherVertexDataIfEnabled(Vertices, Collector.GetDynamicReadBuffer(), *Buffer);
  const int32_t Slot = FindCountSlot(Proxy, *Buffer);

  // The mask has one bit per view, and shifting a 32-bit value by 32 is undefined, so views from
  // index 32 on are not looked at.
  for (int32_t ViewIndex = 0; ViewIndex < Views.GetCount() && ViewIndex < 32; ++ViewIndex) {
    if (!(Mask & (1u << ViewIndex))) continue;
    const SceneView& View = *Views[ViewIndex];
    // Each visible view gets its own frame data, because the sort depends on where that view
    // stands.
    RendererFrameGpuData* Frame = RendererFrameGpuData::Create(Collector);
    FillViewDrawData(*Frame, *Data, Vertices, View, Proxy);
    Frame->Uniform = Collector.GetFrameAllocator().Create<RendererCUniformBlock>();
    BuildUniformBlock(*Frame->Uniform, View, Proxy);
    RenderBatchPool& Pool = Collector.GetBatchPool();
    RenderBatch& Batch = Pool.Get(Pool.TakeBatches(1));
    SetUpBatch(Batch, View, Family, Proxy, *Data, Slot, Vertices, *Frame);
    Collector.AddBatch(ViewIndex, Batch);
  }
}

// Builds one record for the whole emitter, using the same steps as a view's batch but with the
// single view of the context. Nothing is added to Out unless there is a drawn buffer with
// allocated instances, a collector and a view.
void EffectRendererC::BuildGeometryInstance(GeometryInstanceContext& Context, DynArray<GeometryInstanceRecord>& Out,
                                            EffectSceneProxy& Proxy) {
  RendererDynamicData* Data = DynamicData;
  ParticleDataBuffer* Buffer = FindDrawnBuffer(Proxy);
  if (!Buffer || Buffer->NumInstancesAllocated == 0 || !Context.Collector || !Context.View) return;
  const int32_t Slot = FindCountSlot(Proxy, *Buffer);

  GeometryInstanceRecord Record;
  Record.GeometrySource = GeometryObject;
  // The identity transform leaves the geometry where its vertices put it.
  Record.Transforms.Add(Matrix44{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}});
  Record.InstanceMask = 255;

  RenderBatchCollector& Collector = *Context.Collector;
  RendererVertexAllocation Vertices;
  GatherVertexDataIfEnabled(Vertices, Collector.GetDynamicReadBuffer(), *Buffer);
  RendererFrameGpuData* Frame = RendererFrameGpuData::Create(Collector);
  FillViewDrawData(*Frame, *Data, Vertices, *Context.View, Proxy);
  Frame->Uniform = Collector.GetFrameAllocator().Create<RendererCUniformBlock>();
  BuildUniformBlock(*Frame->Uniform, *Context.View, Proxy);
  RenderBatch Batch;
  RenderBatch::Construct(Batch);
  // SetUpBatch does not read its family argument, so a default one is enough.
  SceneViewFamily Family;
  SetUpBatch(Batch, *Context.View, Family, Proxy, *Data, Slot, Vertices, *Frame);
  Record.Batches.Add(Batch);

  if (Context.Segments) {
    // The segment's sizes follow from this count: 100 particles give 600 vertices, 7200 bytes and
    // 200 triangles. The byte size is widened to 64 bits before it is multiplied by the count.
    const uint32_t Count = uint32_t(Buffer->NumInstances);
    GeometrySegment Segment;
    Segment.Batches = Record.Batches;
    Segment.BatchCount = Record.Batches.GetCount();
    Segment.WithoutIndexBuffer = Record.Batches[0].Elements[0].IndexBuffer == nullptr ? 1 : 0;
    Segment.VertexCount = VerticesPerParticle * Count;
    Segment.VertexBytes = uint64_t(VerticesPerParticle) * VertexPositionBytes * Count;
    Segment.TriangleCount = TrianglesPerParticle * Count;
    Segment.GeometrySource = GeometryObject;
    Segment.Geometry = GeometryObject;
    Context.Segments->Add(std::move(Segment));
  }
  // The record is moved away last, since the segment above still reads its batches.
  Out.Add(std::move(Record));
}

// ---------------------------------------------------------------------------
// The processor sort

namespace {

// Depth and distance keys: larger magnitudes first.
uint32_t FarFirstKey(float Value) {
  // Clearing the sign bit leaves the magnitude, and subtracting it turns the order round, so an
  // ascending sort puts far particles first. A value of 1 gives 0x407FFFFF and 4 gives the smaller
  // 0x3F7FFFFF. Values of 4 and -4 share a key.
  uint32_t Bits;
  std::memcpy(&Bits, &Value, 4);
  return 0x7FFFFFFFu - (Bits & 0x7FFFFFFFu);
}

}  // namespace

// Gives every particle a 32-bit key with its index, sorts the pairs by ascending key and writes
// the indices out. Out must have room for the smaller of the request's count and the buffer's.
// Drawing order is thus decided entirely by how the keys are made.
void EffectRenderer::SortParticlesOnProcessor(const EffectRenderer& Renderer, const ParticleSortRequest& Request,
                                              int32_t Slot, const ParticleDataBuffer& Buffer, uint32_t* Out) {
  const int32_t Count = std::min(Request.Count, Buffer.NumInstances);
  if (Count <= 0 || !Out) return;
  const int32_t Row = Renderer.DataSetRowOfSlot(Slot);
  const bool ViewBased = Request.SortMode == 1 || Request.SortMode == 2;
  const int32_t RowsNeeded = ViewBased ? 3 : 1;
  // The last row needed must end inside the float data: a position at row 2 needs rows 2 to 4, so
  // 5 strides have to fit. An unbound slot fails here with its row of -1.
  const bool RowsPresent = Row >= 0 && Buffer.FloatStride > 0 &&
                           uint64_t(Row + RowsNeeded) * Buffer.FloatStride <= uint64_t(Buffer.FloatData.GetCount());
  // The mark must stand before the stack allocations, so that the scratch arrays are given back on
  // each way out of the function.
  MemoryMark Mark;
  MemoryStack& Stack = MemoryStack::Get();
  UInt32KeyedRecord* Keys = Stack.AllocateArray<UInt32KeyedRecord>(size_t(Count));
  // If the scratch memory cannot be had, the function returns without writing Out, here and before
  // the radix sort.
  if (!Keys) return;
  const uint8_t Mode = Request.SortMode;
  const float* X = RowsPresent ? Buffer.GetFloatRow(uint32_t(Row)) : nullptr;
  const float* Y = RowsPresent && ViewBased ? Buffer.GetFloatRow(uint32_t(Row + 1)) : nullptr;
  const float* Z = RowsPresent && ViewBased ? Buffer.GetFloatRow(uint32_t(Row + 2)) : nullptr;
  // Without the rows every key is equal: the indices keep their order.
  const auto KeyOf = [&](int32_t I) -> uint32_t {
    if (!RowsPresent) return 0;
    if (ViewBased) {
      const float DX = X[I] - Request.ViewPosition.x;
      const float DY = Y[I] - Request.ViewPosition.y;
      const float DZ = Z[I] - Request.ViewPosition.z;
      // Mode 1 uses the depth along the view direction, mode 2 the squared distance, which orders
      // like the distance without a root. An offset of (3, 4, 0) with direction (0, 1, 0) gives 4
      // and 25.
      return FarFirstKey(Mode == 1 ? DX * Request.ViewDirection.x + DY * Request.ViewDirection.y +
                                         DZ * Request.ViewDirection.z
                                   : DX * DX + DY * DY + DZ * DZ);
    }
    // Mode 3 ascending; 4 (and any other) its complement, descending.
    return Mode == 3 ? OrderedKey(X[I]) : ~OrderedKey(X[I]);
  };
  // Full blocks of four come first and the second loop takes the rest: of 10 particles, 8 and then
  // 2. The keys are the same as those of a single loop.
  int32_t I = 0;
  for (; I + 4 <= Count; I += 4) {
    for (int32_t L = 0; L < 4; ++L) Keys[I + L] = UInt32KeyedRecord{KeyOf(I + L), uint32_t(I + L)};
  }
  for (; I < Count; ++I) Keys[I] = UInt32KeyedRecord{KeyOf(I), uint32_t(I)};
  // A threshold of -1 turns the radix sort off. With 100, a count of 100 still takes the other
  // sort and 101 the radix sort. That one writes to a second array, so Keys is pointed at it for
  // the copy below.
  if (ParticleRadixSortThreshold != -1 && Count > ParticleRadixSortThreshold) {
    UInt32KeyedRecord* Sorted = Stack.AllocateArray<UInt32KeyedRecord>(size_t(Count));
    if (!Sorted) return;
    RadixSortRecordsByUint32Key(Sorted, Keys, Count);
    Keys = Sorted;
  } else {
    SortRecordsByUint32Key(Keys, Count);
  }
  // Value is the particle's index from before the sort. Two particles at distances 1 and 4 in mode
  // 2 come out as 1, 0.
  for (int32_t K = 0; K < Count; ++K) Out[K] = Keys[K].Value;
}
