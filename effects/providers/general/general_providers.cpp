/*
 * Implements settings copy and comparison for the effect providers, the records their render
 * proxies keep, and a few VM function bodies. Constructors set defaults and mostly install a
 * render proxy; a grid class runs after its base and swaps in its own proxy. Settings flow from
 * this object into the one passed in, and derived classes call the base version first because it
 * makes the class check. Render-side records are created by InitRecord, keyed by instance id, and
 * must exist before a copy or a per-tick intake has any effect. The VM bodies read per-instance
 * data and write one result per instance.
 */
#include "effects/providers/general/general_providers.h"

#include <atomic>
#include <cmath>
#include <utility>

#include "effects/providers/general/general_render_commands.h"
#include "host/io/hash_builder.h"
#include "host/objects/field_declarations.h"
#include "host/render/render_commands.h"
#include "core/text_compare.h"
#include "host/vm/vm_context.h"
#include "host/world/scene_queries.h"

// Classes used only as bases are registered abstract. The member forms list fields by name and
// offset; WorldSize is declared as a plain float array laid over the vector member, so the vector
// types must stay two or three contiguous floats for the offsets to hold.
DEFINE_REFLECTED_CLASS(CameraProvider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(CurlNoiseProvider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(ParticleExportProvider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(CollisionQueryProvider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(GpuViewQueryProvider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(CounterProvider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(AttributeReaderProvider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(FunctionProviderWithSet, u"/Script/Effects", ClassFlagAbstract)
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(Grid2DProviderBase, u"/Script/Effects", ClassFlagAbstract,
    REFLECTED_FIELD(NumCellsX)
    REFLECTED_FIELD(NumCellsY)
    REFLECTED_FIELD(NumCellsMaxAxis)
    REFLECTED_FIELD(NumAttributes)
    REFLECTED_FIELD(SetGridFromMaxAxis)
    Declare.Field<float[2]>(u"WorldSize", offsetof(ThisType, WorldSize));)
DEFINE_REFLECTED_CLASS(Grid2DCollectionProvider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(Grid3DProviderBase, u"/Script/Effects", ClassFlagAbstract,
    REFLECTED_FIELD(NumCellsX)
    REFLECTED_FIELD(NumCellsY)
    REFLECTED_FIELD(NumCellsZ)
    REFLECTED_FIELD(CellSize)
    REFLECTED_FIELD(SetGridFromCellSize)
    Declare.Field<float[3]>(u"WorldSize", offsetof(ThisType, WorldSize));)
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(NeighbourGrid3DProvider, u"/Script/Effects", 0,
    REFLECTED_FIELD(MaxNeighboursPerCell))

// ---------------------------------------------------------------------------
// Stage sets.

StageSet StageSetDifference(const StageSet& A, const StageSet& B) {
  // With A = {1, 2, 3} and B = {2} the result is {1, 3}. An empty result therefore means that B
  // holds every element of A, not that the sets are equal.
  StageSet Result;
  if (A.GetCount() > 0) Result.Empty(A.GetCount());
  for (int32_t Stage : A) {
    // The empty test comes first so that no lookup is made in a set without elements.
    if (B.IsEmpty() || !B.Contains(Stage)) Result.Add(Stage);
  }
  return Result;
}

void CopyStagesIntoProxySet(const StageSet& Source, HashSet<uint64_t>& Out) {
  // Emptying first drops the stages of an earlier call, so the destination never accumulates.
  Out.Empty(Source.GetCount());
  // Going through uint32_t zero-extends the number: stage -1 becomes 4294967295 rather than a
  // value with all 64 bits set. Code that looks a stage up in the proxy set has to widen it the
  // same way.
  for (int32_t Stage : Source) Out.Add(uint64_t(uint32_t(Stage)));
}

namespace {

// The bound is inclusive. A NaN on either side makes the comparison false, so such settings count
// as different, even from themselves.
bool Near(float A, float B, float Tolerance) { return std::fabs(A - B) <= Tolerance; }

// An object-typed parameter: the root object class, kind 1, no name.
VmVariable MakeObjectParameter() {
  VmVariable Made;
  Made.Type = ReflectedObject::StaticClass();
  Made.TypeKind = VmTypeKindObject;
  // The size starts at -1, which no real size can be, so it cannot be mistaken for a computed one.
  Made.CachedAlignedSize = -1;
  return Made;
}

// Two parameters that differ only in the value they hold match here, since only what they refer to
// is compared.
bool SameParameterIdentity(const VmVariable& A, const VmVariable& B) {
  return A.Name == B.Name && A.Type == B.Type && A.TypeKind == B.TypeKind;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records.

Grid2DInstanceRecord::Grid2DInstanceRecord(Grid2DInstanceRecord&& Other) noexcept
    : Data(Other.Data),
      TextureRecords(std::move(Other.TextureRecords)),
      GridTexture(std::exchange(Other.GridTexture, nullptr)),
      Reserved(Other.Reserved) {}

// Frees this record's own textures before taking over the other's, because the array holds raw
// owning pointers that would otherwise leak. The moved-from record still runs its destructor over
// its array, so the array move must leave the source empty.
Grid2DInstanceRecord& Grid2DInstanceRecord::operator=(Grid2DInstanceRecord&& Other) noexcept {
  // Without this test a self-move would free the textures and then keep the dangling pointers.
  if (this != &Other) {
    FreeGpuTextureRecordArray(TextureRecords);
    Data = Other.Data;
    TextureRecords = std::move(Other.TextureRecords);
    // The source gives up its pointer, so only one record refers to the grid texture after the
    // move.
    GridTexture = std::exchange(Other.GridTexture, nullptr);
    Reserved = Other.Reserved;
  }
  return *this;
}

// The struct's own initialisers leave both sizes at 0; this replaces them with 1, so a record
// whose data has not been filled in yet has non-zero sizes.
Grid2DInstanceRecord Grid2DInstanceRecord::ConstructDefault() {
  Grid2DInstanceRecord Made;
  for (int32_t k = 0; k < 2; ++k) {
    Made.Data.CellSize[k] = Grid2DDefaultSize[k];
    Made.Data.WorldSize[k] = Grid2DDefaultSize[k];
  }
  return Made;
}

NeighbourGrid3DInstanceData& NeighbourGrid3DInstanceData::operator=(NeighbourGrid3DInstanceData&& Other) noexcept {
  // A self-move would otherwise release both buffers and then move from the released ones.
  if (this != &Other) {
    // The old buffers go before anything is taken over, in the same order as in the destructor:
    // counts, then indices.
    NeighbourCounts.Destruct();
    NeighbourIndices.Destruct();
    NumCellsX = Other.NumCellsX;
    NumCellsY = Other.NumCellsY;
    NumCellsZ = Other.NumCellsZ;
    Reserved[0] = Other.Reserved[0];
    Reserved[1] = Other.Reserved[1];
    MaxNeighboursPerCell = Other.MaxNeighboursPerCell;
    for (int32_t k = 0; k < 3; ++k) WorldSize[k] = Other.WorldSize[k];
    NeighbourIndices = std::move(Other.NeighbourIndices);
    NeighbourCounts = std::move(Other.NeighbourCounts);
  }
  return *this;
}

// ---------------------------------------------------------------------------
// Proxies.

void Grid2DCollectionProxy::InitRecord(uint64_t InstanceId, const Grid2DInstanceData& Data,
                                       const StageSet& OutputStages, const StageSet& IterationStages) {
  // The record starts without textures, even when it replaces one for the same id; the replaced
  // record's textures are freed by the move assignment or the destructor.
  Grid2DInstanceRecord& Record = Records.Add(InstanceId, Grid2DInstanceRecord::ConstructDefault());
  Record.Data = Data;
  // The stage sets and the cell count below belong to the proxy, not to the record, so the latest
  // call decides them for every instance of this proxy.
  CopyStagesIntoProxySet(OutputStages, InstanceSetA);
  CopyStagesIntoProxySet(IterationStages, InstanceSetB);
  // In 64 bits: the counts come from stored settings.
  const int64_t Cells = int64_t(Data.NumCellsX) * int64_t(Data.NumCellsY);
  // A product that does not fit is capped: 65536 x 65536 gives 4294967296 cells, stored as
  // 2147483647. A negative product is capped to the same value.
  CellCount = Cells > INT32_MAX || Cells < 0 ? INT32_MAX : int32_t(Cells);
}

void Grid2DCollectionProxy::CopyToRenderTarget(uint64_t InstanceId, const SharedResourceHandle& Target,
                                               GpuCommandList& Commands) {
  // Attribute -1 selects the whole-texture path, so the checks and transitions are shared with the
  // single-attribute copy.
  CopyAttributeToRenderTarget(InstanceId, Target, -1, Commands);
}

void Grid2DCollectionProxy::CopyAttributeToRenderTarget(uint64_t InstanceId, const SharedResourceHandle& Target,
                                                        int32_t Attribute, GpuCommandList& Commands) {
  const Grid2DInstanceRecord* Record = Records.Find(InstanceId);
  // These checks come before any transition, so a call that cannot copy leaves the command list
  // untouched.
  if (!Record || !Record->GridTexture || !Record->GridTexture->Texture) return;
  if (!GetGpuResource<GpuTexture>(Target)) return;
  const SharedResourceHandle& Grid = Record->GridTexture->Texture;
  Commands.TransitionTexture(Grid, 0);
  Commands.TransitionTexture(Target, 1);
  if (Attribute < 0) {
    Commands.CopyTexture(Grid, Target);
  } else {
    const Grid2DInstanceData& D = Record->Data;
    // Attributes are laid out as tiles, row by row. With TilesX = 3, attribute 4 is column 1, row
    // 1; for 64 x 32 cells its region starts at texel (64, 32). A TilesX of 0 would divide by
    // zero, so it falls back to the first tile.
    const uint32_t Column = D.TilesX > 0 ? uint32_t(Attribute % D.TilesX) : 0;
    const uint32_t Row = D.TilesX > 0 ? uint32_t(Attribute / D.TilesX) : 0;
    const uint32_t From[3] = {uint32_t(D.NumCellsX) * Column, uint32_t(D.NumCellsY) * Row, 0};
    const uint32_t Size[3] = {uint32_t(D.NumCellsX), uint32_t(D.NumCellsY), 1};
    const uint32_t To[3] = {0, 0, 0};
    Commands.CopyTextureRegion(Grid, Target, From, Size, To);
  }
  Commands.TransitionTexture(Target, 0);
}

void NeighbourGrid3DProxy::InitRecord(uint64_t InstanceId, const NeighbourGrid3DInstanceData& Settings,
                                      const StageSet& OutputStages, const StageSet& IterationStages) {
  // Fields are copied one by one because Settings is a move-only type that owns buffers of its
  // own; the record creates its own buffers below.
  NeighbourGrid3DInstanceData& Record = Records.Add(InstanceId, NeighbourGrid3DInstanceData::ConstructDefault());
  Record.NumCellsX = Settings.NumCellsX;
  Record.NumCellsY = Settings.NumCellsY;
  Record.NumCellsZ = Settings.NumCellsZ;
  Record.MaxNeighboursPerCell = Settings.MaxNeighboursPerCell;
  for (int32_t k = 0; k < 3; ++k) Record.WorldSize[k] = Settings.WorldSize[k];
  CopyStagesIntoProxySet(OutputStages, InstanceSetA);
  CopyStagesIntoProxySet(IterationStages, InstanceSetB);
  // Each count is widened as unsigned before multiplying, so the product is formed in 64 bits. A 3
  // x 3 x 3 grid gives 27 cells. CellCount is capped for larger grids, while the buffer sizes
  // below use the uncapped value.
  const uint64_t Cells = uint64_t(uint32_t(Settings.NumCellsX)) * uint32_t(Settings.NumCellsY) *
                         uint32_t(Settings.NumCellsZ);
  CellCount = Cells > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(Cells);
  GpuResourceCreateInfo Counts;
  Counts.Label = u"NeighbourGridCounts";
  // A cell count past the 32-bit range leaves both buffers empty (the
  // dispatch then binds the fallback buffers).
  if (Cells > UINT32_MAX) return;
  // Without a counts buffer there is no point in creating the indices, so the record stays but has
  // no storage.
  if (!Record.NeighbourCounts.Initialize(4, uint32_t(Cells), 29, 1, Counts)) return;
  GpuResourceCreateInfo Indices;
  Indices.Label = u"NeighbourGridIndices";
  // The return above keeps Cells within 32 bits, so this product cannot wrap. For 27 cells with 8
  // neighbours each it is 216 slots of 4 bytes.
  const uint64_t Slots = Cells * uint32_t(Settings.MaxNeighboursPerCell);
  // Both buffers or neither: a grid whose index buffer cannot be had is
  // left without storage.
  if (Slots > UINT32_MAX || !Record.NeighbourIndices.Initialize(4, uint32_t(Slots), 29, 1, Indices))
    Record.NeighbourCounts.Release();
}

void AttributeReaderProxy::TakeInstanceData(const AttributeReaderRenderData* Data, uint64_t InstanceId) {
  AttributeReaderInstanceRecord* Record = Records.Find(InstanceId);
  if (!Record) return;
  if (Data) {
    Record->SourceContext = Data->SourceContext;
    Record->SourceName = Data->SourceName;
  } else {
    // Clearing both drops the previous tick's pointer, which the record does not own and which may
    // no longer be valid.
    Record->SourceContext = nullptr;
    Record->SourceName = String();
  }
}

// ---------------------------------------------------------------------------
// Providers.

CameraProvider::CameraProvider() { ReplaceRenderProxy(new DefaultProviderProxy); }

// Copies from this object into Other. The class test must come first, since the cast below is only
// valid for the same class; on a mismatch Other is left unchanged.
bool CameraProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  static_cast<CameraProvider*>(Other)->ViewerIndex = ViewerIndex;
  return true;
}

bool CameraProvider::HasEqualSettings(const FunctionProvider* Other) const {
  return HaveSameClass(this, Other) && static_cast<const CameraProvider*>(Other)->ViewerIndex == ViewerIndex;
}

CurlNoiseProvider::CurlNoiseProvider() {
  // Gives the offset for seed 0, matching the default Seed: 7000 / 64 = 109.375, 6616 / 64 =
  // 103.375 and 52874 / 64 = 826.15625.
  RandomOffset = {CurlNoiseSeedZeroOffset[0] * CurlNoiseOffsetScale, CurlNoiseSeedZeroOffset[1] * CurlNoiseOffsetScale,
                  CurlNoiseSeedZeroOffset[2] * CurlNoiseOffsetScale};
  auto* Proxy = new CurlNoiseProxy;
  // The new proxy is written directly, without a render command, because nothing else can reach it
  // until it is installed on the next line.
  Proxy->RandomOffset = RandomOffset;
  ReplaceRenderProxy(Proxy);
}

bool CurlNoiseProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  auto* Target = static_cast<CurlNoiseProvider*>(Other);
  Target->Seed = Seed;
  // The offset is copied along with the seed it derives from, so the target need not derive it
  // again. Its proxy holds a separate copy, which is why the push must follow.
  Target->RandomOffset = RandomOffset;
  Target->PushRandomOffset();
  return true;
}

bool CurlNoiseProvider::HasEqualSettings(const FunctionProvider* Other) const {
  return HaveSameClass(this, Other) && static_cast<const CurlNoiseProvider*>(Other)->Seed == Seed;
}

void CurlNoiseProvider::PushRandomOffset() {
  // The cast relies on the constructor having installed a CurlNoiseProxy; a different proxy type
  // here would make it invalid.
  auto* Proxy = static_cast<CurlNoiseProxy*>(RenderProxy);
  if (!Proxy) return;
  SetNoiseOffsetCommand::RunOrEnqueue(NoiseOffsetPayload{Proxy, RandomOffset});
}

// Installs no render proxy, unlike most constructors here.
ParticleExportProvider::ParticleExportProvider() : HandlerParameter(MakeObjectParameter()) {}

bool ParticleExportProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  static_cast<ParticleExportProvider*>(Other)->HandlerParameter.Assign(HandlerParameter);
  return true;
}

bool ParticleExportProvider::HasEqualSettings(const FunctionProvider* Other) const {
  return HaveSameClass(this, Other) &&
         SameParameterIdentity(static_cast<const ParticleExportProvider*>(Other)->HandlerParameter, HandlerParameter);
}

CollisionQueryProvider::CollisionQueryProvider() : ChannelType(GetTraceChannelEnum()) {
  ReplaceRenderProxy(new DefaultProviderProxy);
}

GpuViewQueryProvider::GpuViewQueryProvider() { ReplaceRenderProxy(new DefaultProviderProxy); }

void IncrementCounterBody(CounterProvider*, VmContext& Context) {
  // The operands are consumed in the order they were encoded: the instance data first, then the
  // output. Swapping the reads would decode the wrong operands.
  auto* Counter = static_cast<int32_t*>(VmContext::ReadUserData(Context));
  VmOutputOperand Out;
  VmContext::DecodeOutputOperand(Out, Context);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    // Starting at 5, three instances get 6, 7 and 8 when no other run interferes; with concurrent
    // runs the values stay distinct but may have gaps. While atomic references to the counter are
    // in use, other threads must not access it with plain reads or writes.
    const int32_t Value = Counter ? std::atomic_ref<int32_t>(*Counter).fetch_add(1) + 1 : 0;
    WriteLane(Out, Value);
  }
}

void AppendSourceDigestText(HashBuilder& Builder, const char16_t* SourceName) {
  // The text is held in a local so that its characters stay alive while the builder reads them.
  const String Text = DigestToHexText(FindSourceDigest(SourceName));
  Builder.Update(Text.GetText(), size_t(Text.GetLength()) * sizeof(char16_t));
}

AttributeReaderProvider::AttributeReaderProvider() { ReplaceRenderProxy(new AttributeReaderProxy); }

bool AttributeReaderProvider::AppendCompileHash(HashBuilder& Builder) const {
  // The base part goes in first, and its failure stops the hash before the digest is added.
  // Including the digest makes the hash depend on the GPU source as well as on the class.
  if (!FunctionProvider::AppendCompileHash(Builder)) return false;
  AppendSourceDigestText(Builder, GpuSourceName);
  return true;
}

bool AttributeReaderProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  static_cast<AttributeReaderProvider*>(Other)->SourceEmitterName = SourceEmitterName;
  return true;
}

bool AttributeReaderProvider::HasEqualSettings(const FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  const String& Theirs = static_cast<const AttributeReaderProvider*>(Other)->SourceEmitterName;
  return CompareWideText(SourceEmitterName.GetText(), Theirs.GetText()) == 0;
}

bool FunctionProviderWithSet::CopySettingsIfSameClass(FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  auto* Target = static_cast<FunctionProviderWithSet*>(Other);
  // Copying onto itself skips the set assignments but still reports success, so derived copies
  // carry on.
  if (Target != this) {
    Target->OutputStages = OutputStages;
    Target->IterationStages = IterationStages;
  }
  return true;
}

bool FunctionProviderWithSet::HasEqualSettings(const FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  const auto* That = static_cast<const FunctionProviderWithSet*>(Other);
  if (!StageSetDifference(OutputStages, That->OutputStages).IsEmpty()) return false;
  return StageSetDifference(IterationStages, That->IterationStages).IsEmpty();
}

Grid2DProviderBase::Grid2DProviderBase() { ReplaceRenderProxy(new DefaultGridProxy); }

bool Grid2DProviderBase::CopySettingsIfSameClass(FunctionProvider* Other) const {
  // The base call does the class check that makes the cast below valid, and on failure no grid
  // field has been touched.
  if (!FunctionProviderWithSet::CopySettingsIfSameClass(Other)) return false;
  auto* Target = static_cast<Grid2DProviderBase*>(Other);
  Target->NumCellsX = NumCellsX;
  Target->NumCellsY = NumCellsY;
  Target->NumAttributes = NumAttributes;
  Target->NumCellsMaxAxis = NumCellsMaxAxis;
  Target->SetGridFromMaxAxis = SetGridFromMaxAxis;
  Target->WorldSize = WorldSize;
  return true;
}

bool Grid2DProviderBase::HasEqualSettings(const FunctionProvider* Other) const {
  if (!FunctionProviderWithSet::HasEqualSettings(Other)) return false;
  const auto* That = static_cast<const Grid2DProviderBase*>(Other);
  // Counts must match exactly, while world sizes may differ by up to 0.0001 per axis: 100 and
  // 100.00005 are equal, 100 and 100.001 are not.
  return That->NumCellsX == NumCellsX && That->NumCellsY == NumCellsY && That->NumAttributes == NumAttributes &&
         That->NumCellsMaxAxis == NumCellsMaxAxis && Near(That->WorldSize.x, WorldSize.x, GeneralCompareTolerance) &&
         Near(That->WorldSize.y, WorldSize.y, GeneralCompareTolerance);
}

Grid2DCollectionProvider::Grid2DCollectionProvider() { ReplaceRenderProxy(new Grid2DCollectionProxy); }

namespace {

void WriteGridPair(Grid2DCollectionProvider&, VmContext& Context, bool World) {
  // The values come from the instance's data rather than from the provider's settings, so
  // instances of one provider can report different sizes.
  const auto* Data = static_cast<const Grid2DInstanceData*>(VmContext::ReadUserData(Context));
  VmOutputOperand X, Y;
  VmContext::DecodeOutputOperand(X, Context);
  VmContext::DecodeOutputOperand(Y, Context);
  const float* Pair = Data ? (World ? Data->WorldSize : Data->CellSize) : nullptr;
  const float ValueX = Pair ? Pair[0] : 0.0f;
  const float ValueY = Pair ? Pair[1] : 0.0f;
  // Without data the loop still runs and writes zeros, so the output registers never keep stale
  // values.
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    WriteLane(X, ValueX);
    WriteLane(Y, ValueY);
  }
}

}  // namespace

void Grid2DCellSizeBody(Grid2DCollectionProvider& Provider, VmContext& Context) {
  WriteGridPair(Provider, Context, false);
}
void Grid2DWorldSizeBody(Grid2DCollectionProvider& Provider, VmContext& Context) {
  WriteGridPair(Provider, Context, true);
}

Grid3DProviderBase::Grid3DProviderBase() { ReplaceRenderProxy(new DefaultGridProxy); }

bool Grid3DProviderBase::CopySettingsIfSameClass(FunctionProvider* Other) const {
  if (!FunctionProviderWithSet::CopySettingsIfSameClass(Other)) return false;
  auto* Target = static_cast<Grid3DProviderBase*>(Other);
  Target->NumCellsX = NumCellsX;
  Target->NumCellsY = NumCellsY;
  Target->NumCellsZ = NumCellsZ;
  Target->CellSize = CellSize;
  Target->SetGridFromCellSize = SetGridFromCellSize;
  Target->WorldSize = WorldSize;
  return true;
}

bool Grid3DProviderBase::HasEqualSettings(const FunctionProvider* Other) const {
  if (!FunctionProviderWithSet::HasEqualSettings(Other)) return false;
  const auto* That = static_cast<const Grid3DProviderBase*>(Other);
  // The cell size has a tolerance constant of its own, separate from the one for the world size,
  // so either can be changed alone.
  return That->NumCellsX == NumCellsX && That->NumCellsY == NumCellsY && That->NumCellsZ == NumCellsZ &&
         Near(That->CellSize, CellSize, GeneralCellSizeTolerance) &&
         Near(That->WorldSize.x, WorldSize.x, GeneralCompareTolerance) &&
         Near(That->WorldSize.y, WorldSize.y, GeneralCompareTolerance) &&
         Near(That->WorldSize.z, WorldSize.z, GeneralCompareTolerance);
}

NeighbourGrid3DProvider::NeighbourGrid3DProvider() { ReplaceRenderProxy(new NeighbourGrid3DProxy); }

bool NeighbourGrid3DProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  // The class check runs two levels down, in FunctionProviderWithSet, and compares the objects'
  // actual classes, so it also covers the cast here.
  if (!Grid3DProviderBase::CopySettingsIfSameClass(Other)) return false;
  static_cast<NeighbourGrid3DProvider*>(Other)->MaxNeighboursPerCell = MaxNeighboursPerCell;
  return true;
}

bool NeighbourGrid3DProvider::HasEqualSettings(const FunctionProvider* Other) const {
  return Grid3DProviderBase::HasEqualSettings(Other) &&
         static_cast<const NeighbourGrid3DProvider*>(Other)->MaxNeighboursPerCell == MaxNeighboursPerCell;
}
