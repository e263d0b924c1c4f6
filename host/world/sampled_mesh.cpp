/*
 * Builds, edits and reads triangle meshes kept in levels of detail, and holds the state of the
 * components that show them. MeshRecord::AddLod checks a description, then makes a level with its
 * index lists, packed streams and area samplers and grows the bounds. SampledMesh adds bones,
 * sockets, skin weights and sampling regions; bones must be set before the names, parents and
 * sockets that refer to them. A component can put its own vertex data over a level's, and the
 * vertex readers use whichever they are handed. The in-place editors keep the wide and compact
 * index lists in step.
 */
#include "host/world/sampled_mesh.h"

#include <cmath>
#include <cstring>

#include "core/math/half_float.h"
#include "core/math/matrix_math.h"
#include "core/math/snorm_packing.h"
#include "core/math/vector_math.h"
#include "host/world/world.h"

// AnimationInstance is registered as abstract, so SetAnimationClass turns down the base class
// itself and builds only concrete subclasses.
DEFINE_REFLECTED_CLASS(SampledMeshComponent, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(MeshComponent, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(AnimationInstance, u"/Script/Engine", ClassFlagAbstract)

DEFINE_REFLECTED_CLASS(PlayableAsset, u"/Script/Engine", 0)

ReflectedClass* GetSampledMeshComponentClass() { return SampledMeshComponent::StaticClass(); }
ReflectedClass* GetPlayableAssetClass() { return PlayableAsset::StaticClass(); }

void SampledMeshComponent::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReference(PlaybackAsset, this);
}

namespace {

// Replaces the contents of Out. An empty source never reaches Append, so its data pointer, which
// may be null, is not passed on.
template <typename T>
void CopyInto(DynArray<T>& Out, std::span<const T> Source) {
  Out.Reset();
  if (!Source.empty()) Out.Append(Source.data(), int32_t(Source.size()));
}

// Per-vertex streams are optional: an empty one passes, any other must match exactly. With 100
// vertices and two entries for each, 0 and 200 pass and 100 fails.
bool SizedForVertices(size_t Count, int32_t VertexCount, size_t PerVertex) {
  return Count == 0 || Count == size_t(VertexCount) * PerVertex;
}

// Data passed by the caller, such as a component's own, stands in for the level's. The four vertex
// readers below choose their source here.
const MeshLodRenderData& DataOf(const MeshLodResource& Lod, const MeshLodRenderData* RenderData) {
  return RenderData ? *RenderData : Lod.GetRenderData();
}

// The weighted sum of V through each influencing bone that the set has; V
// itself when no bone takes part.
template <typename TransformFn>
Vector3 BlendThroughBones(const MeshVertexInfluence& Influence, const MeshBoneMatrixSet& Bones, const Vector3& V,
                          TransformFn Through) {
  Vector3 Sum{0.0f, 0.0f, 0.0f};
  bool Moved = false;
  for (int k = 0; k < 4; ++k) {
    const float Weight = Influence.Weights[k];
    // The remaining weights are used as they are, without rescaling. Weights 0.75 and 0.25 on two
    // bones that take V to x = 4 and x = 8 give 3 + 2 = 5.
    if (Weight == 0.0f || Influence.Bones[k] >= Bones.GetCount()) continue;
    Sum = Sum + Through(Bones.GetData()[Influence.Bones[k]], V) * Weight;
    Moved = true;
  }
  return Moved ? Sum : V;
}

}  // namespace

// UvPairs holds two floats for each coordinate, so three vertices with one channel are six floats:
// 24 bytes in full precision, 12 as halves. AddLod checks for these sizes.
DynArray<uint8_t> PackMeshTextureCoordinates(std::span<const float> UvPairs, bool FullPrecision) {
  DynArray<uint8_t> Out;
  if (FullPrecision) {
    Out.AddZeroed(int32_t(UvPairs.size() * sizeof(float)));
    if (!UvPairs.empty()) std::memcpy(Out.GetData(), UvPairs.data(), UvPairs.size() * sizeof(float));
    return Out;
  }
  Out.AddZeroed(int32_t(UvPairs.size() * sizeof(uint16_t)));
  // The byte array's block is allocated with at least 2-byte alignment.
  FloatsToHalves(UvPairs.data(), reinterpret_cast<uint16_t*>(Out.GetData()), UvPairs.size());
  return Out;
}

// Levels are reference counted, so the mesh gives back its own reference instead of deleting them;
// a level that something else still holds lives on.
MeshRecord::~MeshRecord() {
  for (MeshLodResource* Lod : RenderData.Lods) Lod->ReleaseReference();
}

void MeshLodResource::ReleaseReference() const {
  // fetch_sub returns the count before the subtraction, so 1 means the last reference.
  // Acquire-release order makes writes done by other threads before they let go visible ahead of
  // the delete.
  if (References.Count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

MeshLodResource* MeshLodResource::Clone() const {
  auto* Copy = new MeshLodResource(*this);
  // The member-wise copy also took the source's buffer handle and views; clearing them keeps the
  // two levels from sharing GPU resources.
  Copy->IndexBuffer = SharedResourceHandle();
  Copy->Views = GpuViews();
  return Copy;
}

// Levels are appended while the other fields are replaced, so the target should have no levels
// yet, as with the new mesh in Duplicate. Cloning them lets either mesh's levels be edited without
// changing the other's.
void MeshRecord::CopyRecordFrom(const MeshRecord& Other) {
  for (const MeshLodResource* Lod : Other.RenderData.Lods) RenderData.Lods.Add(Lod->Clone());
  RenderData.MinimumLod = Other.RenderData.MinimumLod;
  LodInfos = Other.LodInfos;
  Materials = Other.Materials;
  Name = Other.Name;
  Bounds = Other.Bounds;
  PositionBox = Other.PositionBox;
  BoundsGiven = Other.BoundsGiven;
}

MeshIndexData MeshLodResource::GetIndexData() const {
  // The compact list is preferred when there is one. The last value is the width of an index in
  // bytes, which a reader needs to step through the data.
  if (IndexSource.HasCompactIndices() && IndexSource.GetIndexCount() > 0) {
    return {IndexSource.Compact.GetData(), IndexSource.Compact.GetCount(), 2};
  }
  return {IndexSource.Indices.GetData(), IndexSource.Indices.GetCount(), 4};
}

int32_t SelectAvailableLod(const MeshRenderData& Data, int32_t Requested) {
  const int32_t Count = Data.Lods.GetCount();
  if (Count == 0) return -1;
  // The minimum outranks the request and the last level caps both. With four levels and a minimum
  // of 1, a request for 0 gives 1 and a request for 9 gives 3.
  int32_t Lod = Requested > int32_t(Data.MinimumLod) ? Requested : int32_t(Data.MinimumLod);
  if (Lod < 0) Lod = 0;
  return Lod < Count ? Lod : Count - 1;
}

// Position is a place in the index list, not a triangle number; without two more indices after it
// the area is 0. The area is half the length of the cross product of two edges: corners (0,0,0),
// (3,0,0) and (0,4,0) give (0,0,12) and so 6.
float MeshLodResource::GetTriangleArea(int32_t Position) const {
  if (Position < 0 || Position > IndexSource.GetIndexCount() - 3) return 0.0f;
  const int32_t* Indices = IndexSource.Indices.GetData();
  const Vector3* Positions = RenderData.GetPositions();
  const Vector3& A = Positions[Indices[Position]];
  const Vector3& B = Positions[Indices[Position + 1]];
  const Vector3& C = Positions[Indices[Position + 2]];
  const Vector3 E1{B.x - A.x, B.y - A.y, B.z - A.z};
  const Vector3 E2{C.x - A.x, C.y - A.y, C.z - A.z};
  const float Cx = E1.y * E2.z - E1.z * E2.y;
  const float Cy = E1.z * E2.x - E1.x * E2.z;
  const float Cz = E1.x * E2.y - E1.y * E2.x;
  return 0.5f * std::sqrt(Cx * Cx + Cy * Cy + Cz * Cz);
}

// Makes one sampler for each section, in section order. Entry t of a table is the section's own
// triangle t, so a drawn entry becomes an index position through FirstIndex + 3 * t.
void MeshLodResource::BuildSectionTriangleSamplers() {
  SectionTriangleSamplers.Empty(Sections.GetCount());
  DynArray<float> Areas;
  for (const MeshRenderSection& Section : Sections) {
    Areas.Reset();
    for (uint32_t t = 0; t < Section.TriangleCount; ++t) {
      Areas.Add(GetTriangleArea(int32_t(Section.FirstIndex + 3 * t)));
    }
    SectionTriangleSamplers[SectionTriangleSamplers.AddDefaulted()].Build(std::span<const float>(Areas.GetData(), size_t(Areas.GetCount())));
  }
}

// Covers the whole index list regardless of sections, so here entry t is the triangle at index
// position 3 * t.
void MeshLodResource::BuildTriangleAreaSampler() {
  DynArray<float> Areas;
  const int32_t TriangleCount = IndexSource.GetIndexCount() / 3;
  Areas.Reserve(TriangleCount);
  for (int32_t t = 0; t < TriangleCount; ++t) Areas.Add(GetTriangleArea(3 * t));
  TriangleAreaSampler.Build(std::span<const float>(Areas.GetData(), size_t(Areas.GetCount())));
}

// Every check runs before the level is allocated, so a fault leaves the mesh as it was, with no
// level, settings or bounds added.
MeshDataFault MeshRecord::AddLod(const MeshLodDescription& D, const MeshLodInfo& Info) {
  const int32_t VertexCount = int32_t(D.Positions.size());
  if (GetLodCount() >= 255) return MeshDataFault::TooManyLods;
  for (int32_t Index : D.Indices) {
    if (Index < 0 || Index >= VertexCount) return MeshDataFault::IndexOutOfRange;
  }
  // A coordinate is two 4-byte floats or two 2-byte halves. Four vertices with two channels need
  // 64 bytes in full precision and 32 in half.
  const size_t ElementBytes = D.FullPrecisionUvs ? 8 : 4;
  if (D.TextureCoordinates.size() != size_t(VertexCount) * D.TextureCoordinateChannels * ElementBytes) {
    return MeshDataFault::TextureCoordinateSize;
  }
  if (!SizedForVertices(D.Colors.size(), VertexCount, 1)) return MeshDataFault::ColorCount;
  if (!SizedForVertices(D.TangentFrames.size(), VertexCount, 2)) return MeshDataFault::TangentFrameCount;
  if (!SizedForVertices(D.Influences.size(), VertexCount, 1)) return MeshDataFault::InfluenceCount;
  for (const MeshRenderSection& Section : D.Sections) {
    // The end is computed in 64 bits because it could wrap in 32. A section at index 6 with 2
    // triangles ends at 12, so 12 indices are just enough.
    if (uint64_t(Section.FirstIndex) + 3ull * Section.TriangleCount > D.Indices.size()) {
      return MeshDataFault::SectionOutOfRange;
    }
  }
  // Areas are counted against the sections the level will end up with, including the single one
  // added below when none are described. Four indices then make one section of one triangle, and
  // two indices make none.
  const size_t SectionCount = D.Sections.empty() ? (D.Indices.size() >= 3 ? 1 : 0) : D.Sections.size();
  if (!D.SectionAreas.empty() && D.SectionAreas.size() != SectionCount) return MeshDataFault::SectionAreaCount;

  auto* Lod = new MeshLodResource;
  CopyInto(Lod->IndexSource.Indices, D.Indices);
  Lod->WideIndices = VertexCount > 65536;
  // With 65536 vertices the highest index is 65535, the last that fits 16 bits, so levels up to
  // that size keep a compact copy beside the 32-bit list.
  if (VertexCount <= 65536) {
    Lod->IndexSource.Compact.Reserve(int32_t(D.Indices.size()));
    for (int32_t Index : D.Indices) Lod->IndexSource.Compact.Add(uint16_t(Index));
  }
  CopyInto(Lod->Sections, D.Sections);
  if (D.Sections.empty() && D.Indices.size() >= 3) {
    Lod->Sections.Add({0u, uint32_t(D.Indices.size() / 3)});
  }
  CopyInto(Lod->TextureCoordinates, D.TextureCoordinates);
  Lod->TextureCoordinateChannels = D.TextureCoordinateChannels;
  Lod->FullPrecisionUvs = D.FullPrecisionUvs;
  CopyInto(Lod->Colors, D.Colors);
  CopyInto(Lod->SectionAreas, D.SectionAreas);
  Lod->ExplicitIndexCount = D.ExplicitIndexCount;
  CopyInto(Lod->RenderData.Positions, D.Positions);
  GrowBounds(D.Positions);
  CopyInto(Lod->RenderData.TangentFrames, D.TangentFrames);
  CopyInto(Lod->RenderData.Influences, D.Influences);
  Lod->HighPrecisionTangentFrames = Info.HighPrecisionTangentFrames;
  // Frames come as a tangent and a normal for each vertex, each packed as four components with 1
  // in the last. That makes 8 bytes a vertex, or 16 in high precision, the layout PackTangentFrame
  // later writes into.
  for (size_t Frame = 0; Frame < D.TangentFrames.size(); ++Frame) {
    const Vector3& V = D.TangentFrames[Frame];
    const float Components[4] = {V.x, V.y, V.z, 1.0f};
    for (float C : Components) {
      if (Info.HighPrecisionTangentFrames) {
        const int16_t Packed = PackSnorm16(C);
        uint8_t Bytes[2];
        std::memcpy(Bytes, &Packed, 2);
        Lod->PackedTangentFrames.Append(Bytes, 2);
      } else {
        Lod->PackedTangentFrames.Add(uint8_t(PackSnorm8(C)));
      }
    }
  }
  // The samplers measure triangles through GetTriangleArea, which reads the level's indices and
  // positions, so those must already be copied.
  Lod->BuildSectionTriangleSamplers();
  if (Info.AreaWeightedSampling) Lod->BuildTriangleAreaSampler();
  // Levels and settings are added together so that one index finds both.
  RenderData.Lods.Add(Lod);
  LodInfos.Add(Info);
  return MeshDataFault::None;
}

namespace {

template <typename T>
void ResizeMeshArray(DynArray<T>& Array, int32_t Count) {
  if (Array.GetCount() > Count) Array.RemoveAt(Count, Array.GetCount() - Count);
  else if (Array.GetCount() < Count) Array.AddDefaulted(Count - Array.GetCount());
}

// A transform from an affine matrix with the translation in the fourth
// row: the axis lengths are the scale (x negated for a mirrored matrix).
Transform ReferenceMatrixToTransform(const Matrix44& M) {
  Vector3 Scale;
  float* Axes[3] = {&Scale.x, &Scale.y, &Scale.z};
  for (int R = 0; R < 3; ++R)
    *Axes[R] = std::sqrt(M.M[R][0] * M.M[R][0] + M.M[R][1] * M.M[R][1] + M.M[R][2] * M.M[R][2]);
  // Lengths carry no sign, so a mirror shows only in the determinant. Rows (-2,0,0), (0,1,0) and
  // (0,0,1) have lengths 2, 1, 1 and determinant -2, which gives the scale (-2, 1, 1).
  if (Matrix44Determinant(M) < 0.0f) Scale.x = -Scale.x;
  return detail::TransformFromProductMatrix(M, Scale);
}

}  // namespace

// With an unchanged bone count the names and parents are kept, and only what is computed from the
// matrices is refreshed. After a change of count, sockets tied to a bone hold -1 until
// SetBoneNames resolves them again.
void SampledMesh::SetReferenceBones(std::span<const Matrix44> Matrices) {
  if (Matrices.size() != size_t(ReferenceBones.GetCount())) {
    // Everything that names raw bones was made for the old skeleton.
    BoneParents.Reset();
    BoneNames.Reset();
    BoneIndexByName.Reset();
  }
  CopyInto(ReferenceBones, Matrices);
  ResizeMeshArray(InverseReferenceBones, ReferenceBones.GetCount());
  for (int32_t I = 0; I < ReferenceBones.GetCount(); ++I)
    Matrix44Inverse(ReferenceBones[I], InverseReferenceBones[I]);
  RebuildLocalReference();
  ResolveSocketBones();
}

// Names belong to bones by position. The map is filled on the side and moved in only when every
// name has proved unique, so a fault keeps the old names. An unset name is reported as a repeated
// one.
MeshDataFault SampledMesh::SetBoneNames(std::span<const InternedName> Names) {
  if (Names.size() != size_t(ReferenceBones.GetCount())) return MeshDataFault::BoneCount;
  HashMap<InternedName, int32_t> Map;
  for (size_t I = 0; I < Names.size(); ++I) {
    bool Repeated = false;
    if (Names[I].IsNone()) return MeshDataFault::BoneNameRepeated;
    Map.Add(Names[I], int32_t(I), &Repeated);
    if (Repeated) return MeshDataFault::BoneNameRepeated;
  }
  CopyInto(BoneNames, Names);
  BoneIndexByName = std::move(Map);
  // Sockets store a bone index beside the bone's name, and the new names may have moved or dropped
  // that bone.
  ResolveSocketBones();
  return MeshDataFault::None;
}

int32_t SampledMesh::FindBoneIndex(const InternedName& Name) const {
  const int32_t* Found = BoneIndexByName.Find(Name);
  return Found ? *Found : -1;
}

const InternedName& SampledMesh::GetBoneName(int32_t Bone) const {
  // Being static, the fallback can be returned by reference for an invalid index or a mesh whose
  // names were not set.
  static const InternedName None;
  return BoneNames.IsValidIndex(Bone) ? BoneNames[Bone] : None;
}

MeshDataFault SampledMesh::AddSocket(const InternedName& Name, const InternedName& BoneName,
                                     const Transform& Relative) {
  if (Name.IsNone() || FindSocket(Name)) return MeshDataFault::SocketNameRepeated;
  // A socket without a bone name gets -1 and sits relative to the mesh itself, while a name that
  // matches no bone is refused. Bone names must therefore be set before the sockets that use them.
  const int32_t Bone = BoneName.IsNone() ? -1 : FindBoneIndex(BoneName);
  if (!BoneName.IsNone() && Bone < 0) return MeshDataFault::SocketBoneUnknown;
  Sockets.Add({Name, BoneName, Bone, Relative});
  return MeshDataFault::None;
}

const MeshSocket* SampledMesh::FindSocket(const InternedName& Name) const {
  for (const MeshSocket& Socket : Sockets)
    if (Socket.Name == Name) return &Socket;
  return nullptr;
}

void SampledMesh::ResolveSocketBones() {
  // A socket whose bone is not found is kept with -1, so it can find the bone again when later
  // names include it.
  for (MeshSocket& Socket : Sockets) Socket.Bone = Socket.BoneName.IsNone() ? -1 : FindBoneIndex(Socket.BoneName);
}

Transform SampledMesh::GetSocketReferenceTransform(const MeshSocket& Socket) const {
  if (Socket.Bone < 0 || Socket.Bone >= ReferenceBones.GetCount()) return Socket.Relative;
  return TransformCompose(Socket.Relative, ReferenceMatrixToTransform(ReferenceBones[Socket.Bone]));
}

MeshDataFault SampledMesh::SetSkinWeights(int32_t LodIndex, const MeshSkinWeightDescription& D) {
  const MeshLodResource* Lod = GetLod(LodIndex);
  if (!Lod) return MeshDataFault::LodOutOfRange;
  if ((D.Kind != 1 && D.Kind != 2) || D.ElementCount <= 0 || D.ElementCount > 64) return MeshDataFault::SkinWeightKind;
  // Probe carries only the layout fields, so that the stride and the influence groups can be
  // worked out before anything is stored.
  MeshSkinWeights Probe;
  Probe.ExtraInfluences = D.ExtraInfluences;
  Probe.ElementCount = D.ElementCount;
  const uint64_t Vertices = uint64_t(Lod->GetVertexCount());
  // Kind 1 gives each vertex the same stride and takes no stream; kind 2 has one stream word for
  // each vertex, pointing into Data.
  if (D.Kind == 1) {
    if (!D.Stream.empty() || D.Data.size() != Vertices * uint64_t(Probe.GetVertexStride()))
      return MeshDataFault::SkinWeightSize;
  } else {
    if (D.Stream.size() != Vertices) return MeshDataFault::SkinWeightSize;
    const uint32_t MostInfluences = uint32_t(Probe.GetInfluenceGroups() * D.ElementCount);
    for (uint32_t Word : D.Stream) {
      // The upper 24 bits are an offset and the low 8 an influence count, and each influence takes
      // two elements. The word 0x00000A03 means offset 10 and count 3, so Data needs at least 16
      // elements.
      const uint64_t Offset = Word >> 8, Count = Word & 0xffu;
      if (Count > MostInfluences || Offset + 2 * Count > D.Data.size()) return MeshDataFault::SkinWeightSize;
    }
  }
  // Levels may be given their weights in any order, so the array is padded up to LodIndex.
  if (SkinWeights.GetCount() <= LodIndex) SkinWeights.AddDefaulted(LodIndex + 1 - SkinWeights.GetCount());
  MeshSkinWeights& Target = SkinWeights[LodIndex];
  Target.Kind = D.Kind;
  Target.ExtraInfluences = D.ExtraInfluences;
  Target.ElementCount = D.ElementCount;
  CopyInto(Target.Data, D.Data);
  CopyInto(Target.Stream, D.Stream);
  return MeshDataFault::None;
}

const MeshSkinWeights* SampledMesh::GetSkinWeights(int32_t LodIndex) const {
  // SetSkinWeights stores only kinds 1 and 2, so kind 0 marks a level that has received no
  // weights.
  if (!SkinWeights.IsValidIndex(LodIndex) || SkinWeights[LodIndex].Kind == 0) return nullptr;
  return &SkinWeights[LodIndex];
}

int32_t MeshLodResource::GetSectionBoneCount() const {
  int32_t Sum = 0;
  for (const SectionSkinning& Section : SectionSkinnings) Sum += Section.BoneMap.GetCount();
  return Sum;
}

// FirstVertex and VertexCount are added in 64 bits so that the sum cannot overflow, and a range
// may end exactly at the level's vertex count. BoneMap lists raw bones of the mesh, so the
// reference bones must be set first.
MeshDataFault SampledMesh::SetSectionSkinning(int32_t LodIndex, int32_t Section, int32_t FirstVertex,
                                              int32_t VertexCount, std::span<const uint16_t> BoneMap) {
  MeshLodResource* Lod = EditLodResource(LodIndex);
  if (!Lod) return MeshDataFault::LodOutOfRange;
  if (Section < 0 || Section >= Lod->GetSectionCount() || FirstVertex < 0 || VertexCount < 0 ||
      int64_t(FirstVertex) + VertexCount > Lod->GetVertexCount())
    return MeshDataFault::SectionOutOfRange;
  for (uint16_t Bone : BoneMap)
    if (Bone >= GetRawBoneCount()) return MeshDataFault::BoneCount;
  // The table runs parallel to the level's sections. When the counts differ all entries are
  // cleared, so the other sections need their skinning set again.
  if (Lod->SectionSkinnings.GetCount() != Lod->GetSectionCount()) {
    Lod->SectionSkinnings.Reset();
    Lod->SectionSkinnings.AddDefaulted(Lod->GetSectionCount());
  }
  MeshLodResource::SectionSkinning& Entry = Lod->SectionSkinnings[Section];
  Entry.FirstVertex = FirstVertex;
  Entry.VertexCount = VertexCount;
  CopyInto(Entry.BoneMap, BoneMap);
  return MeshDataFault::None;
}

MeshDataFault SampledMesh::SetBoneParents(std::span<const int32_t> Parents) {
  if (Parents.size() != size_t(ReferenceBones.GetCount())) return MeshDataFault::BoneCount;
  // A parent must come before its child, or be -1 for a root, which rules out cycles. {-1, 0, 0,
  // 2} is accepted, while {1, -1} fails at bone 0.
  for (size_t I = 0; I < Parents.size(); ++I)
    if (Parents[I] < -1 || Parents[I] >= int32_t(I)) return MeshDataFault::BoneParentOutOfRange;
  CopyInto(BoneParents, Parents);
  RebuildLocalReference();
  return MeshDataFault::None;
}

// A root keeps its mesh-space transform, and another bone is expressed relative to its parent's.
// Bones and parents both feed the result, so both setters call this.
void SampledMesh::RebuildLocalReference() {
  const int32_t Count = ReferenceBones.GetCount();
  ResizeMeshArray(LocalReferenceTransforms, Count);
  for (int32_t I = 0; I < Count; ++I) {
    const Transform MeshSpace = ReferenceMatrixToTransform(ReferenceBones[I]);
    const int32_t Parent = GetBoneParent(I);
    if (Parent < 0) {
      LocalReferenceTransforms[I] = MeshSpace;
    } else {
      TransformGetRelativeTransform(MeshSpace, LocalReferenceTransforms[I],
                                    ReferenceMatrixToTransform(ReferenceBones[Parent]));
    }
  }
}

const Matrix44& SampledMesh::GetInverseReferenceMatrix(int32_t Bone) const {
  return InverseReferenceBones.IsValidIndex(Bone) ? InverseReferenceBones[Bone] : DefaultMatrix;
}

const Transform& SampledMesh::GetLocalReferenceTransform(int32_t Bone) const {
  return LocalReferenceTransforms.IsValidIndex(Bone) ? LocalReferenceTransforms[Bone] : IdentityTransform;
}

void SampledMesh::SetExtraBones(std::span<const Transform> Transforms) { CopyInto(ExtraBones, Transforms); }

// The result is written to the caller's Out and the returned pointer is that same object, so it
// lasts only as long as Out does.
Matrix44* SampledMesh::GetReferenceBoneMatrix(const SampledMesh& Mesh, Matrix44& Out, int32_t Bone) {
  Out = Mesh.ReferenceBones.IsValidIndex(Bone) ? Mesh.ReferenceBones[Bone] : DefaultMatrix;
  return &Out;
}

MeshDataFault SampledMesh::AddRegion(const MeshRegionSettings& Settings, std::span<const int32_t> Triangles,
                                     std::span<const int32_t> Vertices) {
  const MeshLodResource* Lod = GetLod(Settings.LodIndex);
  if (!Lod) return MeshDataFault::LodOutOfRange;
  const int32_t IndexCount = Lod->GetIndexSource().GetIndexCount();
  // A triangle is named by the index position of its first corner, so triangle 2 is 6. That
  // position must be a multiple of 3 with two more indices after it.
  for (int32_t Position : Triangles) {
    if (Position < 0 || Position % 3 != 0 || Position > IndexCount - 3) {
      return MeshDataFault::RegionTriangleOutOfRange;
    }
  }
  for (int32_t Vertex : Vertices) {
    if (Vertex < 0 || Vertex >= Lod->GetVertexCount()) return MeshDataFault::RegionVertexOutOfRange;
  }
  // Settings and region are added as a pair, after all the checks, so a region has the same index
  // in both arrays.
  RegionSettings.Add(Settings);
  MeshSamplingRegion& Region = Regions[Regions.AddDefaulted()];
  CopyInto(Region.Triangles, Triangles);
  CopyInto(Region.Vertices, Vertices);
  if (Settings.AreaWeighted) {
    DynArray<float> Areas;
    Areas.Reserve(Region.Triangles.GetCount());
    // The table follows the order of Region.Triangles, so a drawn entry is a place in that list
    // and not an index position.
    for (int32_t Position : Region.Triangles) Areas.Add(Lod->GetTriangleArea(Position));
    Region.AreaTable.Build(std::span<const float>(Areas.GetData(), size_t(Areas.GetCount())));
  }
  return MeshDataFault::None;
}

// Sizes the caches from the mesh's vertex counts at this moment. The setters accept only spans of
// exactly that size, so a new state is needed when levels or vertex counts change.
MeshPoseState::MeshPoseState(const SampledMesh& Mesh) {
  for (int32_t Lod = 0; Lod < Mesh.GetLodCount(); ++Lod) {
    MeshPoseLodCache& Cache = Caches[Caches.AddDefaulted()];
    const int32_t VertexCount = Mesh.GetLod(Lod)->GetVertexCount();
    for (DynArray<Vector3>& Positions : Cache.Positions) Positions.AddZeroed(VertexCount);
    Cache.TangentFrames.AddZeroed(2 * VertexCount);
  }
}

MeshDataFault MeshPoseState::SetCachedPositions(int32_t LodIndex, int32_t Buffer,
                                                std::span<const Vector3> Positions) {
  // Clearing the lowest bit leaves zero only for buffers 0 and 1, so negative numbers are refused
  // as well.
  if (!Caches.IsValidIndex(LodIndex) || (Buffer & ~1)) return MeshDataFault::LodOutOfRange;
  MeshPoseLodCache& Cache = Caches[LodIndex];
  if (Positions.size() != size_t(Cache.Positions[Buffer].GetCount())) return MeshDataFault::CacheSize;
  std::memcpy(Cache.Positions[Buffer].GetData(), Positions.data(), Positions.size_bytes());
  return MeshDataFault::None;
}

MeshDataFault MeshPoseState::SetCachedTangentFrames(int32_t LodIndex, std::span<const Vector3> TangentFrames) {
  if (!Caches.IsValidIndex(LodIndex)) return MeshDataFault::LodOutOfRange;
  MeshPoseLodCache& Cache = Caches[LodIndex];
  if (TangentFrames.size() != size_t(Cache.TangentFrames.GetCount())) return MeshDataFault::CacheSize;
  std::memcpy(Cache.TangentFrames.GetData(), TangentFrames.data(), TangentFrames.size_bytes());
  return MeshDataFault::None;
}

void MeshRecord::GrowBounds(std::span<const Vector3> Positions) {
  if (BoundsGiven || Positions.empty()) return;
  // PositionBox is kept between calls, so each level widens the same box. A box from (0,0,0) to
  // (2,4,4) gives origin and extent (1,2,2) and a radius of 3, the distance from the centre to a
  // corner.
  for (const Vector3& P : Positions) BoundsRecordAddPoint(PositionBox, P);
  Bounds.Origin = (PositionBox.Min + PositionBox.Max) * 0.5f;
  Bounds.BoxExtent = (PositionBox.Max - PositionBox.Min) * 0.5f;
  const Vector3& E = Bounds.BoxExtent;
  Bounds.SphereRadius = std::sqrt(E.x * E.x + E.y * E.y + E.z * E.z);
}

SampledMeshComponent::~SampledMeshComponent() { ClearOwnRenderData(); }

void SampledMeshComponent::SetLeaderComponent(SampledMeshComponent* NewLeader, bool ForceUpdate) {
  (void)ForceUpdate;
  // A component cannot lead itself, and such a call is not counted. Naming the present leader
  // again is counted but changes nothing else.
  if (NewLeader == this) return;
  ++LeaderChanges;
  auto* Previous = static_cast<SampledMeshComponent*>(Leader.Get());
  if (Previous == NewLeader) return;
  if (Previous) {
    // Compared by table index: a leader of a crowd has many followers.
    DynArray<WeakObjectReference>& List = Previous->Followers;
    for (int32_t i = List.GetCount() - 1; i >= 0; --i) {
      if (List[i].ObjectIndex == GetObjectIndex()) {
        // The last entry fills the gap, so the order of followers is not kept. A follower is
        // listed once, so the walk can stop here.
        List.RemoveAtSwap(i, 1, false);
        break;
      }
    }
  }
  // The leader reference and the entry in the leader's Followers are two ends of one link and must
  // change together.
  Leader.Set(NewLeader);
  if (NewLeader) NewLeader->Followers.Add(WeakObjectReference(this));
}

SampledMeshComponent* SampledMeshComponent::GetLeaderComponent() const {
  return static_cast<SampledMeshComponent*>(Leader.Get());
}

void SampledMeshComponent::SetAnimationClass(ReflectedClass* Class) {
  // The old instance goes first whatever the new class is, so a null, unrelated or abstract class
  // leaves the component with no animation instance.
  if (ReflectedObject* Old = Instance.Get()) Old->MarkForDisposal();
  Instance.Reset();
  AnimationClass = nullptr;
  if (!Class || !Class->IsChildOf(AnimationInstance::StaticClass()) || Class->IsAbstract()) return;
  AnimationClass = Class;
  Instance.Set(ConstructObject(Class, this, nullptr));
}

AnimationInstance* SampledMeshComponent::GetAnimationInstance() const {
  return static_cast<AnimationInstance*>(Instance.Get());
}

void SampledMeshComponent::PlayAnimation(AnimationAsset* NewAnimation, bool Loop) {
  Animation = NewAnimation;
  Position = 0.0f;
  Play(Loop);
}

// Leaves Position alone, so a direct call goes on from where playback stands, while PlayAnimation
// rewinds first. Without an animation the call is still counted, but Playing becomes false.
void SampledMeshComponent::Play(bool Loop) {
  Looping = Loop;
  Playing = Animation != nullptr;
  ++PlayCalls;
}

void SampledMeshComponent::SetPosition(float NewPosition, bool FireNotifies) {
  (void)FireNotifies;
  Position = NewPosition;
}

void SampledMeshComponent::ClearOwnRenderData() {
  // The component owns these objects. Levels without data of their own have null entries, which
  // delete ignores.
  for (MeshLodRenderData* Data : OwnRenderData) delete Data;
  OwnRenderData.Reset();
}

// Own vertex data, pose and leader bone map are sized for the old mesh's vertices or bones, so
// they are dropped with it. Setting the same mesh again keeps them and is not counted.
void SampledMeshComponent::SetMesh(SampledMesh* NewMesh) {
  if (NewMesh == Mesh) return;
  ClearOwnRenderData();
  Mesh = NewMesh;
  ComponentSpaceTransforms.Reset();
  LeaderBoneMap.Reset();
  ++MeshChanges;
}

bool SampledMeshComponent::SetComponentSpaceTransforms(std::span<const Transform> Transforms) {
  if (!Mesh || Transforms.size() != size_t(Mesh->GetRawBoneCount())) return false;
  CopyInto(ComponentSpaceTransforms, Transforms);
  return true;
}

// Each matrix takes a vertex from its reference place to its posed one: the inverse reference
// matrix undoes the bone's rest placement, then the pose applies. A bone resting at x = 10 and
// posed at x = 12 moves its vertices by 2. Without a pose for every bone, all get DefaultMatrix.
void SampledMeshComponent::GetReferenceToLocalMatrices(DynArray<Matrix44>& Out) const {
  const int32_t Count = Mesh ? Mesh->GetRawBoneCount() : 0;
  ResizeMeshArray(Out, Count);
  const bool HasPose = ComponentSpaceTransforms.GetCount() == Count;
  for (int32_t I = 0; I < Count; ++I)
    Out[I] = HasPose ? Mesh->GetInverseReferenceMatrix(I) * TransformToMatrix(ComponentSpaceTransforms[I])
                     : DefaultMatrix;
}

// Needs one entry of -1 or more for each bone of this component's mesh, and stores nothing unless
// the whole map passes.
bool SampledMeshComponent::SetLeaderBoneMap(std::span<const int32_t> Map) {
  if (!Mesh || Map.size() != size_t(Mesh->GetRawBoneCount())) return false;
  for (int32_t Entry : Map)
    if (Entry < -1) return false;
  CopyInto(LeaderBoneMap, Map);
  return true;
}

bool SampledMeshComponent::SetLodRenderData(int32_t LodIndex, std::span<const Vector3> Positions,
                                            std::span<const Vector3> TangentFrames) {
  const MeshLodResource* Lod = Mesh ? Mesh->GetLod(LodIndex) : nullptr;
  if (!Lod || Positions.size() != size_t(Lod->GetVertexCount()) ||
      TangentFrames.size() != size_t(Lod->GetRenderData().GetTangentFrames().GetCount())) {
    return false;
  }
  while (OwnRenderData.GetCount() <= LodIndex) OwnRenderData.Add(nullptr);
  MeshLodRenderData*& Slot = OwnRenderData[LodIndex];
  // An existing object is refilled in place, so a pointer from GetLodRenderData stays good while
  // its contents change.
  if (!Slot) Slot = new MeshLodRenderData;
  CopyInto(Slot->Positions, Positions);
  CopyInto(Slot->TangentFrames, TangentFrames);
  // The caller gives no influences; taking the mesh's keeps the replaced vertices bound to the
  // same bones.
  Slot->Influences = Lod->GetRenderData().GetInfluences();
  return true;
}

// Own data wins over the mesh's, but only for a level that the mesh has. The query is counted even
// when the answer is null.
const MeshLodRenderData* SampledMeshComponent::GetLodRenderData(const SampledMeshComponent& Component,
                                                                int32_t LodIndex) {
  ++MeshServiceCallCounts.LodRenderDataQueries;
  const MeshLodResource* Lod = Component.Mesh ? Component.Mesh->GetLod(LodIndex) : nullptr;
  if (!Lod) return nullptr;
  if (Component.OwnRenderData.IsValidIndex(LodIndex) && Component.OwnRenderData[LodIndex]) {
    return Component.OwnRenderData[LodIndex];
  }
  return &Lod->GetRenderData();
}

Vector3* GetSkinnedVertexPosition(Vector3& Out, const SampledMeshComponent*, int32_t Vertex,
                                  const MeshLodResource& Lod, const MeshLodRenderData* RenderData,
                                  const MeshBoneMatrixSet& Bones) {
  ++MeshServiceCallCounts.SkinnedPositions;
  const MeshLodRenderData& Data = DataOf(Lod, RenderData);
  if (Vertex < 0 || Vertex >= Data.GetVertexCount()) {
    Out = DefaultVector;
    return &Out;
  }
  const Vector3& Stored = Data.GetPositions()[Vertex];
  // Data without influences is rigid: the stored position is the answer and Bones is not read.
  if (Data.GetInfluences().IsEmpty()) {
    Out = Stored;
    return &Out;
  }
  Out = BlendThroughBones(Data.GetInfluences().GetData()[Vertex], Bones, Stored, Matrix44TransformPosition);
  return &Out;
}

bool GetSkinnedVertexTangents(const SampledMeshComponent*, int32_t Vertex, const MeshLodResource& Lod,
                              const MeshLodRenderData* RenderData, const MeshBoneMatrixSet& Bones,
                              Vector3& OutTangent, Vector3& OutNormal) {
  ++MeshServiceCallCounts.SkinnedTangents;
  const MeshLodRenderData& Data = DataOf(Lod, RenderData);
  if (Vertex < 0 || Vertex >= Data.GetVertexCount() || Data.GetTangentFrames().IsEmpty()) return false;
  // Frames lie in pairs, tangent then normal, so vertex 3 starts at element 6.
  const Vector3* Frame = Data.GetTangentFrames().GetData() + 2 * Vertex;
  if (Data.GetInfluences().IsEmpty()) {
    OutTangent = Frame[0];
    OutNormal = Frame[1];
    return true;
  }
  const MeshVertexInfluence& Influence = Data.GetInfluences().GetData()[Vertex];
  // Tangents and normals are directions, so they take the vector transform and a bone's
  // translation does not shift them.
  OutTangent = BlendThroughBones(Influence, Bones, Frame[0], Matrix44TransformVector);
  OutNormal = BlendThroughBones(Influence, Bones, Frame[1], Matrix44TransformVector);
  return true;
}

// Reads the stored position with no bone applied. An invalid vertex gives DefaultVector, where the
// tangent reader answers false.
Vector3* GetMeshVertexPosition(Vector3& Out, const MeshRecord&, const MeshLodResource& Lod,
                               const MeshLodRenderData* RenderData, int32_t Vertex) {
  ++MeshServiceCallCounts.MeshPositions;
  const MeshLodRenderData& Data = DataOf(Lod, RenderData);
  Out = Vertex >= 0 && Vertex < Data.GetVertexCount() ? Data.GetPositions()[Vertex] : DefaultVector;
  return &Out;
}

bool GetMeshVertexTangents(const MeshRecord&, const MeshLodResource& Lod, const MeshLodRenderData* RenderData,
                           int32_t Vertex, Vector3& OutTangent, Vector3& OutNormal) {
  ++MeshServiceCallCounts.MeshTangents;
  const MeshLodRenderData& Data = DataOf(Lod, RenderData);
  if (Vertex < 0 || Vertex >= Data.GetVertexCount() || Data.GetTangentFrames().IsEmpty()) return false;
  OutTangent = Data.GetTangentFrames().GetData()[2 * Vertex];
  OutNormal = Data.GetTangentFrames().GetData()[2 * Vertex + 1];
  return true;
}

const MeshRecord* GetShownMesh(const ReflectedObject* Object) {
  if (const MeshComponent* Shown = CastObject<MeshComponent>(Object)) return Shown->GetMesh();
  if (const SampledMeshComponent* Sampled = CastObject<SampledMeshComponent>(Object)) return Sampled->GetMesh();
  return nullptr;
}

void CollectMeshShowingComponents(const PlaceableObject* Entity, DynArray<SceneComponent*>& Out) {
  if (!Entity) return;
  SceneComponent* Root = Entity->GetRootComponent();
  if (Root && GetShownMesh(Root)) Out.Add(Root);
  for (Component* Part : Entity->GetComponents()) {
    // The root was added first and is skipped here so that it appears once. GetShownMesh is
    // non-null only for the two mesh component classes, which is what the cast below relies on.
    if (Part == Root || !GetShownMesh(Part)) continue;
    Out.Add(static_cast<SceneComponent*>(Part));
  }
}

uint8_t GetMeshAccessFlags(const MeshRecord& Mesh, int32_t LodIndex) {
  const MeshLodInfo* Info = Mesh.GetLodInfo(LodIndex);
  const MeshLodResource* Lod = Mesh.GetLod(LodIndex);
  if (!Info || !Lod) return 0;
  uint8_t Flags = Info->AllowCpuAccess ? MeshAccessCpu : 0;
  // Area data is reported only together with area weighting, so a level that has section areas but
  // no weighted sampling shows at most the CPU flag.
  if (Info->AreaWeightedSampling) {
    Flags |= MeshAccessAreaWeighted;
    if (Lod->HasSectionAreas()) Flags |= MeshAccessAreaData;
  }
  return Flags;
}

// ---------------------------------------------------------------------------
// Editing a level in place

void MeshLodResource::SetIndices(std::span<const uint32_t> NewIndices, bool Wide) {
  // Without Wide each value must be below 65536, because the compact list keeps only 16 bits of
  // it. With Wide that list stays empty.
  WideIndices = Wide;
  IndexSource.Indices.Reset();
  IndexSource.Compact.Reset();
  IndexSource.Indices.Reserve(int32_t(NewIndices.size()));
  for (uint32_t Index : NewIndices) IndexSource.Indices.Add(int32_t(Index));
  if (!Wide) {
    IndexSource.Compact.Reserve(int32_t(NewIndices.size()));
    for (uint32_t Index : NewIndices) IndexSource.Compact.Add(uint16_t(Index));
  }
}

void MeshLodResource::ReadIndices(DynArray<uint32_t>& Out) const {
  Out.Reset();
  Out.Reserve(IndexSource.Indices.GetCount());
  for (int32_t Index : IndexSource.Indices) Out.Add(uint32_t(Index));
}

void MeshLodResource::SetIndex(int32_t Position, uint32_t Value) {
  if (!IndexSource.Indices.IsValidIndex(Position)) return;
  IndexSource.Indices[Position] = int32_t(Value);
  // Both lists must agree at each position, since GetIndexData hands out the compact one when it
  // is present.
  if (!WideIndices && IndexSource.Compact.IsValidIndex(Position)) IndexSource.Compact[Position] = uint16_t(Value);
}

// Works on a copy and goes back through SetIndices, so both lists shift together. {5, 6, 7} with
// Position 1 and Count 2 becomes {5, 0, 0, 6, 7}; a Position equal to the total appends.
void MeshLodResource::InsertZeroIndices(int32_t Position, int32_t Count) {
  const int32_t Total = IndexSource.Indices.GetCount();
  if (Count <= 0 || Position < 0 || Position > Total) return;
  DynArray<uint32_t> All;
  ReadIndices(All);
  DynArray<uint32_t> Out;
  Out.Reserve(Total + Count);
  Out.Append(All.GetData(), Position);
  for (int32_t i = 0; i < Count; ++i) Out.Add(0u);
  Out.Append(All.GetData() + Position, Total - Position);
  SetIndices({Out.GetData(), size_t(Out.GetCount())}, WideIndices);
}

void MeshLodResource::RemoveIndices(int32_t Position, int32_t Count) {
  const int32_t Total = IndexSource.Indices.GetCount();
  if (Position < 0 || Position >= Total || Count <= 0) return;
  // Removal stops at the end of the list: with 10 indices, Position 8 and Count 5 remove two.
  if (Count > Total - Position) Count = Total - Position;
  IndexSource.Indices.RemoveAt(Position, Count);
  if (!WideIndices && IndexSource.Compact.GetCount() >= Position + Count) IndexSource.Compact.RemoveAt(Position, Count);
}

// The binormal is not stored; only its side survives, as a sign. Tangent X, binormal Y and normal
// Z give determinant 1 and a positive sign, and turning the binormal round gives -1 and a negative
// one.
void MeshLodResource::PackTangentFrame(int32_t Vertex, const Vector3& Tangent, const Vector3& Binormal,
                                       const Vector3& Normal) {
  // The normal's fourth component is the handedness of the basis
  // (tangent, binormal, normal): positive when its determinant is not
  // negative.
  Matrix44 Basis;
  Basis.M[0][0] = Tangent.x, Basis.M[0][1] = Tangent.y, Basis.M[0][2] = Tangent.z, Basis.M[0][3] = 0;
  Basis.M[1][0] = Binormal.x, Basis.M[1][1] = Binormal.y, Basis.M[1][2] = Binormal.z, Basis.M[1][3] = 0;
  Basis.M[2][0] = Normal.x, Basis.M[2][1] = Normal.y, Basis.M[2][2] = Normal.z, Basis.M[2][3] = 0;
  Basis.M[3][0] = 0, Basis.M[3][1] = 0, Basis.M[3][2] = 0, Basis.M[3][3] = 1;
  const bool Positive = Matrix44Determinant(Basis) >= 0.0f;
  if (HighPrecisionTangentFrames) {
    const int16_t Packed[8] = {PackSnorm16(Tangent.x), PackSnorm16(Tangent.y), PackSnorm16(Tangent.z),
                               PackedSignPositive16,  PackSnorm16(Normal.x),  PackSnorm16(Normal.y),
                               PackSnorm16(Normal.z), Positive ? PackedSignPositive16 : PackedSignNegative16};
    std::memcpy(PackedTangentFrames.GetData() + size_t(Vertex) * 16, Packed, 16);
  } else {
    const int8_t Packed[8] = {PackSnorm8(Tangent.x), PackSnorm8(Tangent.y), PackSnorm8(Tangent.z),
                              PackedSignPositive8,  PackSnorm8(Normal.x),  PackSnorm8(Normal.y),
                              PackSnorm8(Normal.z), Positive ? PackedSignPositive8 : PackedSignNegative8};
    std::memcpy(PackedTangentFrames.GetData() + size_t(Vertex) * 8, Packed, 8);
  }
  // The vertex readers use the unpacked frame, so it has to change along with the packed bytes.
  RenderData.TangentFrames[2 * Vertex] = Tangent;
  RenderData.TangentFrames[2 * Vertex + 1] = Normal;
}

void MeshLodResource::SetVerticesFromRecords(std::span<const MeshRenderVertexRecord> Records, int32_t Channels,
                                             bool WithColors) {
  // AppendVertices uses the channel count to index each record's coordinates, so it is held
  // between 0 and MaxRenderTextureCoordinates.
  if (Channels < 0) Channels = 0;
  if (Channels > MaxRenderTextureCoordinates) Channels = MaxRenderTextureCoordinates;
  RenderData.Positions.Reset();
  RenderData.TangentFrames.Reset();
  PackedTangentFrames.Reset();
  TextureCoordinates.Reset();
  Colors.Reset();
  // The old influences belonged to the replaced vertices. Without them the skinned readers return
  // stored values unchanged.
  RenderData.Influences.Reset();
  // AppendVertices sizes the coordinate bytes from this count, so it is set first. Colors is still
  // empty during that call, which therefore adds none, and the loop below adds each colour once.
  TextureCoordinateChannels = uint32_t(Channels);
  AppendVertices(Records);
  if (WithColors) {
    Colors.Reserve(int32_t(Records.size()));
    for (const MeshRenderVertexRecord& Record : Records) Colors.Add(Record.Color);
  }
}

void MeshLodResource::AppendVertices(std::span<const MeshRenderVertexRecord> Records) {
  const int32_t First = RenderData.Positions.GetCount();
  const int32_t Added = int32_t(Records.size());
  // The streams grow before the loop because the calls in it write into existing slots, and
  // SetVertexTextureCoordinate ignores a vertex beyond the position count.
  RenderData.Positions.AddZeroed(Added);
  RenderData.TangentFrames.AddZeroed(2 * Added);
  PackedTangentFrames.AddZeroed(Added * (HighPrecisionTangentFrames ? 16 : 8));
  const int32_t UvBytes = FullPrecisionUvs ? 8 : 4;
  TextureCoordinates.AddZeroed(Added * int32_t(TextureCoordinateChannels) * UvBytes);
  // A level with colours gets one for each new vertex; a level without them stays without.
  const bool HasColors = !Colors.IsEmpty();
  for (int32_t i = 0; i < Added; ++i) {
    const MeshRenderVertexRecord& Record = Records[size_t(i)];
    const int32_t Vertex = First + i;
    RenderData.Positions[Vertex] = Record.Position;
    PackTangentFrame(Vertex, Record.TangentX, Record.TangentY, Record.TangentZ);
    for (int32_t Channel = 0; Channel < int32_t(TextureCoordinateChannels); ++Channel) {
      SetVertexTextureCoordinate(Vertex, Channel, Record.TextureCoordinates[Channel]);
    }
    if (HasColors) Colors.Add(Record.Color);
  }
}

// A level without colours gains them here, one for each vertex. SetVertexColor only changes
// entries that already exist.
void MeshLodResource::FillColors(uint32_t Color) {
  Colors.Reset();
  const int32_t Count = RenderData.Positions.GetCount();
  Colors.Reserve(Count);
  for (int32_t i = 0; i < Count; ++i) Colors.Add(Color);
}

void MeshLodResource::SetVertexPosition(int32_t Vertex, const Vector3& Position) {
  if (RenderData.Positions.IsValidIndex(Vertex)) RenderData.Positions[Vertex] = Position;
}

void MeshLodResource::SetVertexTangentFrame(int32_t Vertex, const Vector3& Tangent, const Vector3& Binormal,
                                            const Vector3& Normal) {
  if (RenderData.Positions.IsValidIndex(Vertex)) PackTangentFrame(Vertex, Tangent, Binormal, Normal);
}

void MeshLodResource::SetVertexTextureCoordinate(int32_t Vertex, int32_t Channel, const Vector2& Uv) {
  if (!RenderData.Positions.IsValidIndex(Vertex) || Channel < 0 || Channel >= int32_t(TextureCoordinateChannels)) {
    return;
  }
  // The channels of one vertex lie side by side. Vertex 3, channel 1 of 2 is element 7, at byte 56
  // in full precision or byte 28 in half.
  const size_t Element = size_t(Vertex) * TextureCoordinateChannels + size_t(Channel);
  if (FullPrecisionUvs) {
    const float Pair[2] = {Uv.x, Uv.y};
    std::memcpy(TextureCoordinates.GetData() + Element * 8, Pair, 8);
  } else {
    const uint16_t Pair[2] = {FloatToHalf(Uv.x), FloatToHalf(Uv.y)};
    std::memcpy(TextureCoordinates.GetData() + Element * 4, Pair, 4);
  }
}

// In a half-precision level the value was rounded when stored, so it may differ from what the
// setter was given. An invalid vertex or channel gives (0, 0).
Vector2 MeshLodResource::GetVertexTextureCoordinate(int32_t Vertex, int32_t Channel) const {
  if (!RenderData.Positions.IsValidIndex(Vertex) || Channel < 0 || Channel >= int32_t(TextureCoordinateChannels)) {
    return {0, 0};
  }
  const size_t Element = size_t(Vertex) * TextureCoordinateChannels + size_t(Channel);
  if (FullPrecisionUvs) {
    float Pair[2];
    std::memcpy(Pair, TextureCoordinates.GetData() + Element * 8, 8);
    return {Pair[0], Pair[1]};
  }
  uint16_t Pair[2];
  std::memcpy(Pair, TextureCoordinates.GetData() + Element * 4, 4);
  return {HalfToFloat(Pair[0]), HalfToFloat(Pair[1])};
}

void MeshLodResource::SetVertexColor(int32_t Vertex, uint32_t Color) {
  if (Colors.IsValidIndex(Vertex)) Colors[Vertex] = Color;
}

StaticMesh::~StaticMesh() {
  if (!OwnerObject) return;
  // The object's pointer is cleared before the object is let go and marked, so it no longer refers
  // to the mesh while it waits for disposal.
  static_cast<StaticMeshObject*>(OwnerObject)->Mesh = nullptr;
  SetObjectHeld(OwnerObject, false);
  OwnerObject->MarkForDisposal();
}

// Neither the levels nor the owner object are shared with the copy; GetOwnerObject makes one for
// it on demand.
std::unique_ptr<StaticMesh> StaticMesh::Duplicate() const {
  auto Copy = std::make_unique<StaticMesh>();
  Copy->CopyRecordFrom(*this);
  Copy->MaterialSlots = MaterialSlots;
  return Copy;
}

ReflectedObject* StaticMesh::GetOwnerObject() {
  if (OwnerObject) return OwnerObject;
  // Made on first use and held until the mesh is destroyed. When construction fails nothing is
  // remembered, so the next call tries again.
  auto* Owner = ConstructObject<StaticMeshObject>(GetDefaultObjectOwner());
  if (!Owner) return nullptr;
  Owner->Mesh = this;
  OwnerObject = Owner;
  SetObjectHeld(OwnerObject, true);
  return OwnerObject;
}

DEFINE_REFLECTED_CLASS(StaticMeshObject, u"/Script/Engine", 0)

StaticMeshObject::~StaticMeshObject() {
  // The owned copy lets go of this object without marking it: it is going.
  if (OwnedMesh) OwnedMesh->OwnerObject = nullptr;
  OwnedMesh.reset();
}

StaticMeshObject& StaticMeshObject::operator=(const StaticMeshObject& Other) {
  if (this == &Other) return *this;
  ReflectedObject::operator=(Other);
  // Without this, replacing the previous copy on the next line would mark this very object for
  // disposal through the mesh's destructor.
  if (OwnedMesh) OwnedMesh->OwnerObject = nullptr;
  OwnedMesh = Other.Mesh ? Other.Mesh->Duplicate() : nullptr;
  Mesh = OwnedMesh.get();
  // The link back makes GetOwnerObject on the copy return this object instead of constructing
  // another.
  if (Mesh) Mesh->OwnerObject = this;
  return *this;
}

int32_t StaticMesh::FindMaterialIndex(const InternedName& SlotName) const {
  // When slot names repeat, the lowest index wins.
  for (int32_t i = 0; i < MaterialSlots.GetCount(); ++i) {
    if (MaterialSlots[i].SlotName == SlotName) return i;
  }
  return -1;
}

bool StaticMesh::IsUsableSource(bool RequireCpuAccess, int32_t LodIndex) const {
  if (GetLodCount() == 0) return false;
  if (LodIndex >= GetLodCount()) return false;
  // A negative LodIndex asks about every level: with three levels, -1 checks 0 to 2, while 1
  // checks only itself. One level without CPU access is enough to fail when access is required.
  const int32_t First = LodIndex < 0 ? 0 : LodIndex;
  const int32_t Last = LodIndex < 0 ? GetLodCount() - 1 : LodIndex;
  for (int32_t Lod = First; Lod <= Last; ++Lod) {
    if (RequireCpuAccess && !GetLodInfo(Lod)->AllowCpuAccess) return false;
  }
  return true;
}
