// The GPU data of an instance that samples on the GPU: the sampling
// buffers' and skinning buffers' GPU halves, the per-dispatch set entry of
// the 40 parameters and the per-frame bone push.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/matrix_math.h"
#include "core/math/transform_math.h"
#include "effects/providers/mesh_sampling/mesh_gpu_parameters.h"
#include "effects/providers/mesh_sampling/mesh_instance_data.h"
#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/runtime/provider_dispatch_context.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"
#include "host/world/sampled_mesh.h"

namespace {

// Usage for the buffers that MakeFilledBuffer and MakeMappedBuffer fill at creation; the skinning
// buffers take the other usage because they are created empty.
constexpr uint32_t SamplingBufferUsage = 0x201;
constexpr uint32_t SkinningBufferUsage = 0x202;
constexpr uint8_t FloatViewFormat = 13;
constexpr uint8_t IntViewFormat = 28;
constexpr uint8_t BoneListViewFormat = 32;
constexpr uint8_t BoneDataViewFormat = 1;
constexpr const char16_t* SkinningBufferLabel = u"SkeletalMeshBoneData";

// A buffer of Count elements of T with the given contents, and its view;
// nothing for an empty or oversized array.
template <typename T>
void MakeFilledBuffer(SharedResourceHandle& Buffer, SharedResourceHandle& View, const T* Data, int64_t Count,
                      uint8_t Format) {
  // A negative count is clamped to 0 before the conversion to unsigned, where it would otherwise
  // become a huge size. The product is formed in 64 bits so that the UINT32_MAX test below sees
  // the true size before it is narrowed.
  const uint64_t Bytes = uint64_t(std::max<int64_t>(Count, 0)) * sizeof(T);
  // On this return both handles stay as they were, and an empty view later makes the set entry
  // bind a fallback buffer.
  if (!GpuDeviceInstance || Bytes == 0 || Bytes > UINT32_MAX) return;
  GpuResourceCreateInfo Info;
  Info.InitialData = Data;
  SharedResourceHandle Made = GpuDeviceInstance->CreateBuffer(uint32_t(Bytes), SamplingBufferUsage, Info);
  // The buffer has to reach its handle first, since the view is created from Buffer and not from
  // the moved-from temporary.
  Buffer.MoveAssign(Made);
  SharedResourceHandle MadeView = GpuDeviceInstance->CreateShaderView(Buffer, uint32_t(sizeof(T)), Format);
  View.MoveAssign(MadeView);
}

// A mapped buffer of Count int32 or float elements, filled by Write(out),
// and its view of stride 4.
template <typename Writer>
void MakeMappedBuffer(SharedResourceHandle& Buffer, SharedResourceHandle& View, int64_t Count, uint8_t Format,
                      Writer&& Write) {
  // The same clamp and 64-bit product as in MakeFilledBuffer: a count of -1 gives 0 bytes and no
  // buffer.
  const uint64_t Bytes = uint64_t(std::max<int64_t>(Count, 0)) * 4;
  if (!GpuDeviceInstance || Bytes == 0 || Bytes > UINT32_MAX) return;
  void* Mapped = nullptr;
  SharedResourceHandle Made =
      GpuDeviceInstance->CreateBufferMapped(uint32_t(Bytes), SamplingBufferUsage, GpuResourceCreateInfo(), &Mapped);
  Buffer.MoveAssign(Made);
  if (Mapped) {
    // Cleared first because a writer may leave elements untouched: a sampling table shorter than
    // the triangle count, or vertices that no section covers.
    std::memset(Mapped, 0, size_t(Bytes));
    Write(Mapped);
    // The mapped pointer is finished with here, so Write must not keep it.
    GpuDeviceInstance->UnlockBuffer(Buffer);
  }
  SharedResourceHandle MadeView = GpuDeviceInstance->CreateShaderView(Buffer, 4, Format);
  View.MoveAssign(MadeView);
}

// Copies up to Count elements of a table column (it may hold fewer).
template <typename T>
void CopyColumn(void* Out, const DynArray<T>& Column, int32_t Count) {
  // Bounded on both sides: 100 wanted from a column of 60 copies 60 and leaves 40 as the caller's
  // zeros, while a longer column is cut to the size of the buffer.
  const int32_t Taken = std::min(Count, Column.GetCount());
  if (Taken > 0) std::memcpy(Out, Column.GetData(), size_t(Taken) * sizeof(T));
}

// Creates a skinning buffer without initial contents; PushBoneTransforms builds the data laid out
// for it. The view's stride of 16 is one float4, so the shader side addresses these buffers in
// float4 steps: three per section bone in the first buffer, two per bone or socket in the second.
void MakeSkinningBuffer(SharedResourceHandle& Buffer, SharedResourceHandle& View, int64_t Bytes) {
  if (!GpuDeviceInstance || Bytes <= 0 || uint64_t(Bytes) > UINT32_MAX) return;
  GpuResourceCreateInfo Info;
  Info.Label = SkinningBufferLabel;
  SharedResourceHandle Made = GpuDeviceInstance->CreateBuffer(uint32_t(Bytes), SkinningBufferUsage, Info);
  Buffer.MoveAssign(Made);
  SharedResourceHandle MadeView = GpuDeviceInstance->CreateShaderView(Buffer, 16, BoneDataViewFormat);
  View.MoveAssign(MadeView);
}

}  // namespace

// ---------------------------------------------------------------------------
// Sampling buffers.

MeshSamplingGpuBuffers::~MeshSamplingGpuBuffers() { ReleaseResource(); }

String MeshSamplingGpuBuffers::GetName() {
  static constexpr char16_t Name[] = u"MeshSamplingGpuBuffers for effects";
  // Pins the text at 34 code units without its terminator, so changing the name means changing
  // this number too.
  static_assert(sizeof(Name) / sizeof(char16_t) - 1 == 34);
  return String(Name);
}

// Gathers on the CPU what InitGpuSide later turns into buffers, so it must run first. The counts,
// bone list and region arrays are copied, but the level and its area sampler are kept as addresses
// into the mesh, which therefore has to stay alive until InitGpuSide has read them.
void MeshSamplingGpuBuffers::Fill(const SampledMesh& Mesh, int32_t LodIndex, bool Uniformly,
                                  const MeshInstanceData& Data) {
  Lod = Mesh.GetLod(LodIndex);
  UniformSamplingTable = Lod ? &Lod->GetTriangleAreaSampler() : nullptr;
  SampleUniformly = Uniformly ? 1 : 0;
  // Three indices make a triangle, and the division drops an incomplete one: 3001 indices give
  // 1000 triangles.
  TriangleCount = Lod ? Lod->GetIndexSource().GetIndexCount() / 3 : 0;
  VertexCount = Lod ? Lod->GetVertexCount() : 0;
  FilteredBoneCount = Data.FilteredBoneCount;
  UnfilteredBoneCount = Data.UnfilteredBoneCount;
  ExcludedBoneIndex = Data.ExcludedBoneIndex;
  BoneList = Data.BoneTable;
  SocketCount = Data.SocketEntries.GetCount();
  BoneCount = Mesh.GetRawBoneCount();
  // The region state is cleared before anything is added, so a second Fill does not append to the
  // first one's arrays.
  RegionsUniform = 0;
  RegionTriangleCount = RegionVertexCount = 0;
  RegionProbabilities.Reset();
  RegionAliases.Reset();
  RegionTriangles.Reset();
  RegionVertices.Reset();
  // Without regions the flag and both region counts stay 0, and InitGpuSide then makes no region
  // buffers.
  if (Data.RegionIndices.IsEmpty()) return;
  // Assumed until a region disproves it. One valid region whose area table does not have an entry
  // per triangle switches it off for the whole set, because the joined tables would no longer line
  // up with the joined triangle list.
  RegionsUniform = 1;
  // This pass settles the flag and the totals before the next one decides whether to add the
  // tables. A region listed twice counts twice in both passes.
  for (int32_t Index : Data.RegionIndices) {
    if (Index < 0 || Index >= Mesh.GetRegionCount()) continue;
    const MeshSamplingRegion& Region = Mesh.GetRegion(Index);
    if (Region.Triangles.GetCount() != Region.AreaTable.GetCount()) RegionsUniform = 0;
    RegionTriangleCount += Region.Triangles.GetCount();
    RegionVertexCount += Region.Vertices.GetCount();
  }
  int32_t TrianglesBefore = 0;
  for (int32_t Index : Data.RegionIndices) {
    // Has to skip the same indices as the first pass, or the arrays would not match the totals.
    if (Index < 0 || Index >= Mesh.GetRegionCount()) continue;
    const MeshSamplingRegion& Region = Mesh.GetRegion(Index);
    if (RegionsUniform) {
      for (float P : Region.AreaTable.GetProbabilities()) RegionProbabilities.Add(P);
      // Aliases are local to their region, so they are moved by the triangles already joined. With
      // regions of 10 and 6 triangles, alias 2 of the second one becomes 12.
      for (int32_t A : Region.AreaTable.GetAliases()) RegionAliases.Add(A + TrianglesBefore);
    }
    // The region stores positions in the index buffer, which become triangle numbers here:
    // position 27 is triangle 9.
    for (int32_t Position : Region.Triangles) RegionTriangles.Add(Position / 3);
    for (int32_t Vertex : Region.Vertices) RegionVertices.Add(Vertex);
    TrianglesBefore += Region.Triangles.GetCount();
  }
}

// Creates the buffers from what Fill gathered. Vertex, index and texture coordinate views are
// taken over from the mesh level instead of being made anew, while the sampling tables, region
// lists, section offsets and bone list get buffers of their own.
void MeshSamplingGpuBuffers::InitGpuSide() {
  if (Lod) {
    VertexDataA = Lod->Views.VertexDataA;
    IndexView = Lod->Views.Index;
    VertexDataB = Lod->Views.VertexDataB;
    TexCoordView = Lod->Views.TexCoords;
    VertexDataC = Lod->Views.VertexDataC;
    TexCoordSetCount = Lod->Views.TexCoordSetCount;
    LodSkinningValue = Lod->Views.SkinningValue;
  }
  // Without uniform sampling these handles stay empty, and the set entry binds fallbacks at
  // positions 11 and 12.
  if (SampleUniformly) {
    // The table may hold fewer entries than the level has triangles (a
    // level without area data): the rest read as zero.
    MakeMappedBuffer(UniformProbabilitiesBuffer, UniformProbabilitiesView, TriangleCount, FloatViewFormat,
                     [&](void* Out) {
                       if (UniformSamplingTable)
                         CopyColumn(Out, UniformSamplingTable->GetProbabilities(), TriangleCount);
                     });
    MakeMappedBuffer(UniformAliasesBuffer, UniformAliasesView, TriangleCount, IntViewFormat, [&](void* Out) {
      if (UniformSamplingTable) CopyColumn(Out, UniformSamplingTable->GetAliases(), TriangleCount);
    });
  }
  if (RegionTriangleCount > 0) {
    // The same condition as UniformRegions in FillRecordValues, so the table views are offered
    // exactly when they were meant to be made.
    if (RegionsUniform) {
      MakeFilledBuffer(RegionProbabilitiesBuffer, RegionProbabilitiesView, RegionProbabilities.GetData(),
                       RegionProbabilities.GetCount(), FloatViewFormat);
      MakeFilledBuffer(RegionAliasesBuffer, RegionAliasesView, RegionAliases.GetData(), RegionAliases.GetCount(),
                       IntViewFormat);
    }
    MakeFilledBuffer(RegionTrianglesBuffer, RegionTrianglesView, RegionTriangles.GetData(),
                     RegionTriangles.GetCount(), IntViewFormat);
    MakeFilledBuffer(RegionVerticesBuffer, RegionVerticesView, RegionVertices.GetData(), RegionVertices.GetCount(),
                     IntViewFormat);
  }
  // Each vertex gets the place, in the concatenated section bone lists, of
  // its section's first bone.
  MakeMappedBuffer(SectionBoneOffsetsBuffer, SectionBoneOffsetsView, VertexCount, IntViewFormat, [&](void* Out) {
    if (!Lod) return;
    auto* Offsets = static_cast<int32_t*>(Out);
    // Sections with bone maps of 30 and 12 bones give their vertices 0 and 30, and a third section
    // would get 42. PushBoneTransforms writes its matrices in this same section order; changing
    // one without the other would make vertices read the wrong bones.
    int32_t Running = 0;
    for (const MeshLodResource::SectionSkinning& Section : Lod->GetSectionSkinning()) {
      // The range is cut to the buffer at both ends, so a section reaching past the vertex count
      // cannot write outside the mapping.
      const int32_t End = std::min(Section.FirstVertex + Section.VertexCount, VertexCount);
      for (int32_t V = std::max(Section.FirstVertex, 0); V < End; ++V) Offsets[V] = Running;
      // Advances even when the section covers no vertex of the buffer, because its bones still
      // take up room in the joined list.
      Running += Section.BoneMap.GetCount();
    }
  });
  MakeFilledBuffer(BoneListBuffer, BoneListView, BoneList.GetData(), BoneList.GetCount(), BoneListViewFormat);
}

void MeshSamplingGpuBuffers::ReleaseGpuSide() {
  BoneListBuffer.Release();
  BoneListView.Release();
  for (SharedResourceHandle* Handle : {&UniformProbabilitiesBuffer, &UniformProbabilitiesView, &UniformAliasesBuffer,
                                       &UniformAliasesView, &RegionProbabilitiesBuffer, &RegionProbabilitiesView,
                                       &RegionAliasesBuffer, &RegionAliasesView, &RegionTrianglesBuffer,
                                       &RegionTrianglesView, &RegionVerticesBuffer, &RegionVerticesView,
                                       &VertexDataA, &IndexView, &VertexDataB, &TexCoordView, &VertexDataC})
    Handle->Release();
}

// ---------------------------------------------------------------------------
// Skinning buffers.

void SkinningGpuBuffers::InitGpuSide() {
  // Both halves get the same sizes, since the dispatch reads one as the current pose and the other
  // as the previous one.
  for (auto& Half : Halves) {
    // 48 bytes are the three float4 that AppendColumns writes per section bone: 65 bones take 3120
    // bytes.
    MakeSkinningBuffer(Half[FirstBuffer], Half[FirstView], int64_t(SectionBoneCount) * 48);
    // 32 bytes are the two float4 of AppendPlacement, with bones first and sockets after them: 60
    // bones and 4 sockets take 2048 bytes. The sum is widened before it is multiplied.
    MakeSkinningBuffer(Half[SecondBuffer], Half[SecondView], (int64_t(BoneCount) + SocketCount) * 32);
  }
}

void SkinningGpuBuffers::ReleaseGpuSide() {
  for (auto& Half : Halves)
    for (SharedResourceHandle& Handle : Half) Handle.Release();
}

// ---------------------------------------------------------------------------
// The set entry.

const uint8_t SkeletalMeshSetOrder[SkeletalMeshParameterCount] = {
    1,  0,  8,  24, 9,  10, 20, 21, 11, 12, 13, 14, 15, 16, 17, 18, 2,  3,  22, 23,
    25, 4,  5,  6,  7,  19, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};

namespace {

// The fallback format of each resource member (0 for value members).
constexpr uint8_t MeshFallbackFormat[SkeletalMeshParameterCount] = {
    28, 13, 28, 28, 1,  1,  1,  1,  13, 13, 13, 13, 28, 0, 0, 13, 28, 28, 28, 28,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  28, 0,  0, 0, 0,  0,  0,  0,  0};

// These four positions are singled out because they need defaults other than zero and setters
// other than the scalar one. They must follow the member table if positions move.
constexpr int32_t InstanceTransformPosition = 34, PrevInstanceTransformPosition = 35;
constexpr int32_t InstanceRotationPosition = 36, PrevInstanceRotationPosition = 37;

// One member's value: a view (resources) or up to 16 words (values).
struct MeshMemberValue {
  // Points at a handle owned elsewhere; null on a resource member means that the fallback buffer
  // is bound.
  const SharedResourceHandle* View = nullptr;
  // Starts as zeros, so a value member that nobody fills is sent as 0. Sixteen words are room for
  // one 4x4 float matrix.
  alignas(16) uint32_t Words[16] = {};
};

// Copies the bits of Value, so integers and floats share the same words. The argument's type
// decides how many bytes are written, which is why callers cast their expressions to int32_t.
template <typename T>
void Put(MeshMemberValue& Member, const T& Value) {
  static_assert(sizeof(T) <= sizeof(Member.Words));
  std::memcpy(Member.Words, &Value, sizeof(T));
}

// Returns the address of View itself, not a copy, so the handle must stay in place until the
// parameters have been set. A false condition and an empty handle both end in null, which selects
// the fallback.
const SharedResourceHandle* Chosen(const SharedResourceHandle& View, bool Condition) {
  return Condition && View ? &View : nullptr;
}

// Fills the 40 values by position from one instance's record. The caller must have checked
// GpuSamplingData, which is dereferenced at once; GpuBoneData and the two skin weight handles may
// be null and then leave their positions to the fallback or zero.
void FillRecordValues(MeshMemberValue (&V)[SkeletalMeshParameterCount], const SkeletalRenderRecord& Record) {
  const MeshSamplingGpuBuffers& S = *Record.GpuSamplingData;
  const SkinningGpuBuffers* B = Record.GpuBoneData;
  // Until this holds, the section offsets go to the fallback and the skinning value to 0, although
  // the bone views themselves may already be bound.
  const bool Written = B && B->Written;
  V[0].View = Chosen(S.IndexView, true);
  V[1].View = Chosen(S.VertexDataA, true);
  V[2].View = Record.SkinWeightData ? Chosen(*Record.SkinWeightData, true) : nullptr;
  V[3].View = Record.SkinWeightStream ? Chosen(*Record.SkinWeightStream, true) : nullptr;
  if (B) {
    // The mask keeps the index within the two halves whatever CurrentHalf holds.
    const int32_t Current = B->CurrentHalf & 1, Previous = B->GetPreviousHalf();
    V[4].View = Chosen(B->Halves[Current][SkinningGpuBuffers::FirstView], true);
    V[5].View = Chosen(B->Halves[Previous][SkinningGpuBuffers::FirstView], true);
    V[6].View = Chosen(B->Halves[Current][SkinningGpuBuffers::SecondView], true);
    V[7].View = Chosen(B->Halves[Previous][SkinningGpuBuffers::SecondView], true);
  }
  V[8].View = Chosen(S.VertexDataB, true);
  V[9].View = Chosen(S.TexCoordView, S.TexCoordSetCount != 0);
  V[10].View = Chosen(S.VertexDataC, true);
  V[11].View = Chosen(S.UniformProbabilitiesView, Record.SampleUniformly != 0);
  V[12].View = Chosen(S.UniformAliasesView, Record.SampleUniformly != 0);
  Put(V[13], S.RegionTriangleCount);
  Put(V[14], S.RegionVertexCount);
  const bool UniformRegions = S.RegionsUniform && S.RegionTriangleCount > 0;
  V[15].View = Chosen(S.RegionProbabilitiesView, UniformRegions);
  V[16].View = Chosen(S.RegionAliasesView, UniformRegions);
  V[17].View = Chosen(S.RegionTrianglesView, S.RegionTriangleCount >= 1);
  V[18].View = Chosen(S.RegionVerticesView, S.RegionVertexCount >= 1);
  V[19].View = Chosen(S.SectionBoneOffsetsView, Written);
  Put(V[20], S.TriangleCount);
  Put(V[21], S.VertexCount);
  // The stride is passed on divided by four, so 16 becomes 4. Going through unsigned makes it a
  // plain logical shift.
  Put(V[22], int32_t(uint32_t(Record.VertexStride) >> 2));
  // The kind-2 skin weights are read in groups of influences: the text
  // takes the group count from here.
  Put(V[23], Record.InfluenceGroups);
  Put(V[24], S.TexCoordSetCount);
  Put(V[25], Written ? S.LodSkinningValue : 0);
  // Without bone data the count is 0. It also feeds position 29: 60 bones give 59 when no bone is
  // excluded and 58 when one is, and 0 bones give -1 or -2.
  const int32_t Bones = B ? B->BoneCount : 0;
  Put(V[26], Bones);
  Put(V[27], S.FilteredBoneCount);
  Put(V[28], S.UnfilteredBoneCount);
  // In 32-bit wrap-around: the counts come from the set-up, whatever they hold.
  Put(V[29], int32_t(uint32_t(Bones) - 2u + (S.ExcludedBoneIndex < 0 ? 1u : 0u)));
  Put(V[30], S.ExcludedBoneIndex);
  V[31].View = Chosen(S.BoneListView, S.FilteredBoneCount >= 1);
  Put(V[32], S.SocketCount);
  Put(V[33], S.BoneCount);
  Put(V[InstanceTransformPosition], Record.WorldMatrix);
  Put(V[PrevInstanceTransformPosition], Record.PrevWorldMatrix);
  // One scratch quaternion serves both matrices because Put copies the first result before the
  // second call overwrites it.
  Quaternion Rotation;
  Put(V[InstanceRotationPosition], *Matrix44ExtractRotation(Record.WorldMatrix, Rotation));
  Put(V[PrevInstanceRotationPosition], *Matrix44ExtractRotation(Record.PrevWorldMatrix, Rotation));
  // A zero (or broken) delta has no inverse: 0 rather than an infinity.
  const float Delta = Record.DeltaSeconds;
  Put(V[38], std::isfinite(Delta) && Delta != 0.0f ? InvDeltaSecondsScale / Delta : 0.0f);
  // Three independent bits: uniform triangle sampling together with kind-2 skin weights gives 1 +
  // 4 = 5.
  Put(V[39], int32_t((Record.SampleUniformly ? 1 : 0) | (S.RegionsUniform ? 2 : 0) | (Record.SkinWeightKind2 ? 4 : 0)));
}

}  // namespace

// Sets all 40 members at each call, whether or not the instance has a record. Values starts as
// zeros and null views, receives the defaults, and is then overwritten from the record, so a
// missing proxy, record or sampling data still yields a complete set of bindings.
void SetSkeletalMeshGpuParameters(const SkeletalMeshGpuParameters& Parameters, GpuCommandList& Commands,
                                  const ProviderDispatchContext& Context) {
  const ShaderObject* Program = Context.Program.Shader;
  MeshMemberValue Values[SkeletalMeshParameterCount];
  // Zero would be a degenerate transform and rotation, so these four get defaults before the
  // record is looked up.
  Put(Values[InstanceTransformPosition], DefaultMatrix);
  Put(Values[PrevInstanceTransformPosition], DefaultMatrix);
  Put(Values[InstanceRotationPosition], DefaultRotation);
  Put(Values[PrevInstanceRotationPosition], DefaultRotation);
  // The cast gives null for a null proxy or one of another type, and the lookup is then skipped.
  const auto* Proxy = dynamic_cast<const SkeletalMeshProxy*>(Context.Proxy);
  const SkeletalRenderRecord* Record = Proxy ? Proxy->Records.Find(Context.InstanceId) : nullptr;
  if (Record && Record->GpuSamplingData) FillRecordValues(Values, *Record);

  const auto* Base = reinterpret_cast<const uint8_t*>(&Parameters);
  // The table names each position once, so no member is left out. Values is filled beforehand and
  // indexed by position, which makes this order matter only for the sequence of commands.
  for (uint8_t Position : SkeletalMeshSetOrder) {
    const void* Member = Base + GetMeshParameterOffset(Position);
    const MeshMemberValue& Value = Values[Position];
    // The kind decides which record type is read at this address, so it must agree with the type
    // that BindSkeletalMeshGpuParameters copied there.
    if (GetMeshParameterKind(Position) == MeshParameterKind::Resource) {
      const auto& Resource = *static_cast<const ShaderResourceParameter*>(Member);
      const SharedResourceHandle& View = Value.View ? *Value.View : GetFallbackGpuBuffer(MeshFallbackFormat[Position]);
      GpuCommandList::BindShaderResourceView(Resource, Commands, Program, View);
      continue;
    }
    const auto& Parameter = *static_cast<const ShaderParameter*>(Member);
    // The setter follows the size of the value: 16 words for a transform, 4 for a rotation, 1 for
    // the others.
    if (Position == InstanceTransformPosition || Position == PrevInstanceTransformPosition)
      GpuCommandList::SetShaderParameterMatrix(Commands, Program, Parameter, Value.Words, 0);
    else if (Position == InstanceRotationPosition || Position == PrevInstanceRotationPosition)
      GpuCommandList::SetShaderParameterVector4(Commands, Program, Parameter, Value.Words, 0);
    else
      GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameter, Value.Words, 0);
  }
}

void SkeletalMeshProvider::SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                                                 const ProviderDispatchContext& Context) const {
  // When From returns null, nothing is set.
  if (const auto* Parameters = SkeletalMeshGpuParameterObject::From(Object))
    SetSkeletalMeshGpuParameters(*Parameters, Commands, Context);
}

// ---------------------------------------------------------------------------
// The bone push.

namespace {

// The three columns of Matrix as three float4 (its transposed 3x4 part).
inline void AppendColumns(Vector4* Out, const Matrix44& M) {
  // The bottom row ends up in the w components: a bottom row of (5, 6, 7, 1) puts 5, 6 and 7 into
  // the w of the three vectors. The fourth column is dropped.
  for (int C = 0; C < 3; ++C) Out[C] = {M.M[0][C], M.M[1][C], M.M[2][C], M.M[3][C]};
}

// The component-space pose the push reads: the component's current one
// (through the leader's pose for a follower) for the bones it holds, the
// reference pose below already built parents for the rest.
void BuildPushPose(DynArray<Transform>& Pose, const SampledMesh& Mesh, const SampledMeshComponent* Component) {
  const int32_t Count = Mesh.GetRawBoneCount();
  // Pose is reused between calls and may hold another mesh's bones, which does no harm because the
  // loop below assigns each element.
  if (Pose.GetCount() != Count) Pose.SetCountDefaulted(Count, true);
  const DynArray<Transform>* Current = nullptr;
  const DynArray<int32_t>* Map = nullptr;
  // A component without created render state is not read, and all bones then take the reference
  // pose.
  if (Component && (Component->GetRenderStateFlags() & RenderStateCreated)) {
    if (const SampledMeshComponent* Leader = Component->GetLeaderComponent()) {
      Current = &Leader->GetComponentSpaceTransforms();
      Map = &Component->GetLeaderBoneMap();
    } else {
      Current = &Component->GetComponentSpaceTransforms();
    }
  }
  for (int32_t I = 0; I < Count; ++I) {
    // Through the map a follower's bone 7 may read, say, the leader's bone 12. A bone outside the
    // map becomes -1, which is no valid index and so falls through to the reference pose.
    const int32_t From = Map ? (Map->IsValidIndex(I) ? (*Map)[I] : -1) : I;
    if (Current && Current->IsValidIndex(From)) {
      Pose[I] = (*Current)[From];
      continue;
    }
    const int32_t Parent = Mesh.GetBoneParent(I);
    const Transform& Local = Mesh.GetLocalReferenceTransform(I);
    // Only a parent with a lower index has been written in this call; any other would still hold
    // values of an earlier one. A bone missing from the current pose thus hangs from its parent's
    // current placement, and a root keeps its local transform.
    Pose[I] = Parent >= 0 && Parent < I ? TransformCompose(Local, Pose[Parent]) : Local;
  }
}

// Writes translation and rotation only, in two float4, with a constant 1 as the first one's w.
inline void AppendPlacement(Vector4* Out, const Transform& T) {
  Out[0] = {T.Translation.x, T.Translation.y, T.Translation.z, 1.0f};
  Out[1] = {T.Rotation.x, T.Rotation.y, T.Rotation.z, T.Rotation.w};
}

}  // namespace

// Builds the frame's bone and socket data and hands it to the upload command. The array sizes come
// from Buffers, not from the mesh, so that they match what InitGpuSide allocated even when the
// mesh's own counts differ; gaps are padded and extra bones dropped.
void SkeletalMeshProvider::PushBoneTransforms(SkinningGpuBuffers* Buffers, const MeshInstanceData& Data,
                                              int32_t LodIndex) {
  if (!Buffers || !Data.Mesh) return;
  const SampledMesh& Mesh = *Data.Mesh;
  const auto* Component = CastObject<SampledMeshComponent>(Data.MeshComponentRef.Get());
  // Keeps its storage from call to call, and each thread has its own, so concurrent pushes do not
  // share it.
  thread_local DynArray<Transform> Pose;
  BuildPushPose(Pose, Mesh, Component);

  SkeletalBoneDataPayload Payload;
  Payload.Buffers = Buffers;
  const int32_t SectionBones = std::max(Buffers->SectionBoneCount, 0);
  // The elements start uninitialised, so the loops below must write each of the SectionBones * 3
  // vectors.
  Payload.First.AddUninitialized(SectionBones * 3);
  Vector4* First = Payload.First.GetData();
  int32_t Written = 0;
  if (const MeshLodResource* Lod = Mesh.GetLod(LodIndex)) {
    for (const MeshLodResource::SectionSkinning& Section : Lod->GetSectionSkinning()) {
      // A bone used by several sections is written once for each, as the section offsets expect.
      // The product first takes a vertex out of the reference pose with the inverse reference
      // matrix, then places it with the current pose.
      for (uint16_t Bone : Section.BoneMap) {
        // Leaves only the inner loop, but later sections stop here on their first bone too, so
        // nothing is written past the end.
        if (Written == SectionBones) break;
        // A map validated against an older skeleton may name a bone the
        // mesh no longer has: that bone does not move.
        if (Bone < Pose.GetCount())
          AppendColumns(First + Written * 3, Mesh.GetInverseReferenceMatrix(Bone) * TransformToMatrix(Pose[Bone]));
        else
          AppendColumns(First + Written * 3, DefaultMatrix);
        ++Written;
      }
    }
  }
  // Fills what the sections did not reach, which is the whole array when the level does not exist.
  for (; Written < SectionBones; ++Written) AppendColumns(First + Written * 3, DefaultMatrix);

  const int32_t Bones = std::max(Buffers->BoneCount, 0), Sockets = std::max(Buffers->SocketCount, 0);
  Payload.Second.AddUninitialized((Bones + Sockets) * 2);
  Vector4* Second = Payload.Second.GetData();
  for (int32_t I = 0; I < Bones; ++I) AppendPlacement(Second + I * 2, I < Pose.GetCount() ? Pose[I] : IdentityTransform);
  // Two socket buffers are kept, and the lowest bit of the index picks the one to read.
  const DynArray<Transform>& SocketPose = Data.SocketTransforms[Data.SocketBufferIndex & 1];
  // Sockets follow the bones: with 60 bones, socket 2 starts at vector (60 + 2) * 2 = 124. Missing
  // socket transforms are sent as identity, like missing bones above.
  for (int32_t I = 0; I < Sockets; ++I)
    AppendPlacement(Second + (Bones + I) * 2, SocketPose.IsValidIndex(I) ? SocketPose[I] : IdentityTransform);
  // The payload is moved away and must not be used afterwards. It carries Buffers as a bare
  // pointer, so the buffers have to outlive the command if it is queued.
  UploadSkeletalMeshDataCommand::RunOrEnqueue(std::move(Payload));
}
