// The skeletal mesh GPU data: the sampling and skinning buffers' GPU
// halves, the 40 members the set entry queues with and without a render
// record, and the bone data pushed each frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <variant>
#include <vector>

#include "core/math/matrix_math.h"
#include "core/math/transform_math.h"
#include "effects/providers/mesh_sampling/mesh_gpu_parameters.h"
#include "effects/providers/mesh_sampling/mesh_instance_data.h"
#include "effects/providers/mesh_sampling/tests/mesh_sampling_test_support.h"
#include "effects/render/fallback_gpu_resources.h"
#include "effects/runtime/provider_dispatch_context.h"
#include "effects/runtime/testing/gpu_command_reading.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"

namespace {

// Ten root bones (bone b at x = b) and one level of five vertices in two
// sections: vertices 0-2 with bones 0-4, vertices 3-4 with bones 5-8. The
// level samples by area; region 0 covers triangle 1 with an area table,
// region 1 (not area weighted) triangle 0.
struct SectionMesh {
  // The reference bones are set before the section skinning, which refuses bone indices that the
  // skeleton lacks. Section 0 has five bones and section 1 four, so their bones take up 0-4 and
  // 5-8 of the combined section bone list; bone 9 belongs to no section.
  SectionMesh() {
    AddTwoSectionLevel(Mesh);
    Matrix44 Reference[10];
    for (int B = 0; B < 10; ++B) Reference[B] = TranslationMatrix(float(B), 0, 0);
    Mesh.SetReferenceBones(Reference);
    const uint16_t First[] = {0, 1, 2, 3, 4}, Second[] = {5, 6, 7, 8};
    EXPECT_EQ(Mesh.SetSectionSkinning(0, 0, 0, 3, First), MeshDataFault::None);
    EXPECT_EQ(Mesh.SetSectionSkinning(0, 1, 3, 2, Second), MeshDataFault::None);
    // Triangles are given by the position of their first index, so 3 means triangle 1. Region A's
    // vertex list is deliberately out of order, so that a test can tell whether the order is kept.
    const int32_t RegionATriangles[] = {3}, RegionAVertices[] = {3, 4, 0};
    const int32_t RegionBTriangles[] = {0}, RegionBVertices[] = {0, 1};
    EXPECT_EQ(Mesh.AddRegion({InternedName(u"A"), 0, true}, RegionATriangles, RegionAVertices), MeshDataFault::None);
    EXPECT_EQ(Mesh.AddRegion({InternedName(u"B"), 0, false}, RegionBTriangles, RegionBVertices), MeshDataFault::None);
    // Points at this object's own Mesh member, so a copied SectionMesh would still refer to the
    // original's mesh.
    Data.Mesh = &Mesh;
    // -1 stands for no excluded bone.
    Data.ExcludedBoneIndex = -1;
    Data.FilteredBoneCount = 2;
    Data.UnfilteredBoneCount = 8;
    // Holds as many entries as FilteredBoneCount says. Tests change the count alone to see which
    // of the two a result follows.
    Data.BoneTable = {uint16_t(3), uint16_t(7)};
  }
  // Declared before Data, so it is destroyed after the instance data that refers to it.
  SampledMesh Mesh;
  MeshInstanceData Data;
};

// Goes from the handle to its shader view and on to the buffer behind it; a handle without a view
// gives null.
const GpuBuffer* BufferOf(const SharedResourceHandle& View) {
  const auto* Shader = GetGpuResource<GpuShaderView>(View);
  return Shader ? GetGpuResource<GpuBuffer>(Shader->Viewed) : nullptr;
}

template <typename T>
std::vector<T> Contents(const SharedResourceHandle& View) {
  // A missing buffer gives an empty vector, so a comparison with expected contents fails instead
  // of reading through null. The element count is the byte size divided by sizeof(T).
  const GpuBuffer* Buffer = BufferOf(View);
  if (!Buffer) return {};
  std::vector<T> Out(Buffer->Size / sizeof(T));
  std::memcpy(Out.data(), Buffer->Memory.GetData(), Out.size() * sizeof(T));
  return Out;
}

TEST(MeshSamplingGpuBuffers, SectionBoneOffsetsNameEachSectionsFirstBone) {
  InitializeGpuDevice();
  SectionMesh M;
  MeshSamplingGpuBuffers S;
  // Fill gathers the CPU-side arrays from the mesh and the instance, and InitGpuSide makes the
  // buffers from them, so the order of the two calls matters.
  S.Fill(M.Mesh, 0, false, M.Data);
  S.InitGpuSide();
  // One entry per vertex: the first bone of its section. Vertices 0-2 are in section 0, which
  // starts at 0; vertices 3 and 4 are in section 1, which starts after the five bones of section
  // 0.
  EXPECT_EQ(Contents<int32_t>(S.SectionBoneOffsetsView), (std::vector<int32_t>{0, 0, 0, 5, 5}));
  EXPECT_EQ(GetGpuResource<GpuShaderView>(S.SectionBoneOffsetsView)->Format, 28);
  // Five bones of section 0 plus four of section 1; bones are counted per section.
  EXPECT_EQ(M.Mesh.GetLod(0)->GetSectionBoneCount(), 9);
}

// Each row has one bad argument: a level that does not exist, a section index past the two there
// are, vertices 4-5 of a five-vertex level, a negative first vertex, and a bone outside the
// skeleton.
TEST(MeshSamplingGpuBuffers, SectionSkinningIsValidatedWhenSet) {
  SectionMesh M;
  // The skeleton has bones 0 to 9, so 10 is the first index out of range.
  const uint16_t Fine[] = {1}, PastTheSkeleton[] = {10};
  struct Case {
    int32_t Lod, Section, First, Count;
    std::span<const uint16_t> Bones;
    MeshDataFault Fault;
  } Cases[] = {{1, 0, 0, 1, Fine, MeshDataFault::LodOutOfRange},
               {0, 2, 0, 1, Fine, MeshDataFault::SectionOutOfRange},
               {0, 0, 4, 2, Fine, MeshDataFault::SectionOutOfRange},
               {0, 0, -1, 1, Fine, MeshDataFault::SectionOutOfRange},
               {0, 0, 0, 1, PastTheSkeleton, MeshDataFault::BoneCount}};
  for (const Case& C : Cases)
    EXPECT_EQ(M.Mesh.SetSectionSkinning(C.Lod, C.Section, C.First, C.Count, C.Bones), C.Fault)
        << C.Lod << " " << C.Section << " " << C.First;
  // Three of the refused calls named section 0 of this level, so its original five-bone map shows
  // that faults are found before anything is stored.
  EXPECT_EQ(M.Mesh.GetLod(0)->GetSectionSkinning()[0].BoneMap.GetCount(), 5) << "a refused call keeps nothing";
}

TEST(MeshSamplingGpuBuffers, TablesAndRegionsAreMadeAsTheInstanceAsks) {
  InitializeGpuDevice();
  SectionMesh M;
  M.Data.RegionIndices = {0, 1};
  M.Data.FilteredBoneCount = 0;  // a bone list with elements is still made
  MeshSamplingGpuBuffers S;
  // The third argument asks for the level's own area tables; the second half of the test passes
  // false and finds none. The instance data decides about the regions and the bone list.
  S.Fill(M.Mesh, 0, true, M.Data);
  EXPECT_EQ(S.TriangleCount, 2);
  EXPECT_EQ(S.VertexCount, 5);
  EXPECT_EQ(S.BoneCount, 10);
  EXPECT_EQ(S.RegionsUniform, 0) << "region 1 has no area table";
  // One triangle from each region, and below 3 + 2 = 5 vertices. A vertex that is in both regions
  // is counted twice.
  EXPECT_EQ(S.RegionTriangleCount, 2);
  EXPECT_EQ(S.RegionVertexCount, 5);
  S.InitGpuSide();
  const AliasSampler& Table = M.Mesh.GetLod(0)->GetTriangleAreaSampler();
  ASSERT_EQ(Table.GetCount(), 2);
  EXPECT_EQ(Contents<float>(S.UniformProbabilitiesView),
            (std::vector<float>{Table.GetProbabilities()[0], Table.GetProbabilities()[1]}));
  EXPECT_EQ(Contents<int32_t>(S.UniformAliasesView), (std::vector<int32_t>{Table.GetAliases()[0], Table.GetAliases()[1]}));
  // The regions count as uniform only if each selected one has an area table, and region 1 has
  // none, so region 0's table is dropped too.
  EXPECT_FALSE(S.RegionProbabilitiesView) << "non-uniform regions keep no tables";
  // Region A's triangle position 3 becomes triangle 3 / 3 = 1 and region B's 0 stays 0, in the
  // order of RegionIndices.
  EXPECT_EQ(Contents<int32_t>(S.RegionTrianglesView), (std::vector<int32_t>{1, 0})) << "triangle numbers";
  // The two vertex lists one after the other, {3, 4, 0} then {0, 1}, neither sorted nor stripped
  // of the repeated vertex 0.
  EXPECT_EQ(Contents<int32_t>(S.RegionVerticesView), (std::vector<int32_t>{3, 4, 0, 0, 1}));
  EXPECT_EQ(Contents<uint16_t>(S.BoneListView), (std::vector<uint16_t>{3, 7}));
  EXPECT_EQ(GetGpuResource<GpuShaderView>(S.BoneListView)->Format, 32);

  S.ReleaseGpuSide();
  EXPECT_FALSE(S.UniformProbabilitiesView);
  EXPECT_FALSE(S.RegionTrianglesBuffer);
  EXPECT_FALSE(S.BoneListView);
  EXPECT_TRUE(S.SectionBoneOffsetsView) << "kept until the next initialisation";

  // Uniform regions: the aliases of the second region follow the first's
  // triangles.
  MeshSamplingGpuBuffers Uniform;
  // Region 0 chosen twice gives two weighted regions, so the tables are kept and the second copy
  // shows how they are joined.
  M.Data.RegionIndices = {0, 0};
  Uniform.Fill(M.Mesh, 0, false, M.Data);
  EXPECT_EQ(Uniform.RegionsUniform, 1);
  // Aliases index the joined triangle list. The first copy contributes one triangle, so each alias
  // of the second copy has to be raised by 1 to stay within its own region.
  EXPECT_EQ(Uniform.RegionAliases[1], M.Mesh.GetRegion(0).AreaTable.GetAliases()[0] + 1);
  Uniform.InitGpuSide();
  EXPECT_TRUE(Uniform.RegionProbabilitiesView);
  EXPECT_FALSE(Uniform.UniformProbabilitiesView) << "not sampled uniformly";
}

TEST(SkinningGpuBuffers, BothHalvesGetBuffersSizedForTheBonesAndSockets) {
  InitializeGpuDevice();
  SkinningGpuBuffers B;
  // The counts size the buffers, so they must be set before InitGpuSide. The first view has an
  // entry per section bone, the second an entry per bone and per socket.
  B.SectionBoneCount = 9;
  B.BoneCount = 10;
  B.SocketCount = 2;
  B.InitGpuSide();
  for (auto& Half : B.Halves) {
    // 48 bytes per section bone are three Vector4 columns: 9 * 48 = 432 bytes.
    EXPECT_EQ(BufferOf(Half[SkinningGpuBuffers::FirstView])->Size, 9u * 48);
    // 32 bytes per entry are two Vector4, a translation and a rotation. Sockets share the buffer
    // with the bones: (10 + 2) * 32 = 384 bytes.
    EXPECT_EQ(BufferOf(Half[SkinningGpuBuffers::SecondView])->Size, 12u * 32);
    EXPECT_EQ(BufferOf(Half[SkinningGpuBuffers::FirstView])->Usage, 0x202u);
    EXPECT_EQ(GetGpuResource<GpuShaderView>(Half[SkinningGpuBuffers::SecondView])->Stride, 16u);
    EXPECT_EQ(GetGpuResource<GpuShaderView>(Half[SkinningGpuBuffers::SecondView])->Format, 1);
  }
  // The halves need separate memory, since one keeps the previous pose while the other takes the
  // new one.
  EXPECT_NE(BufferOf(B.Halves[0][SkinningGpuBuffers::FirstView]), BufferOf(B.Halves[1][SkinningGpuBuffers::FirstView]));
  B.ReleaseGpuSide();
  for (auto& Half : B.Halves)
    for (SharedResourceHandle& Handle : Half) EXPECT_FALSE(Handle);
}

// ---------------------------------------------------------------------------
// The set entry. Resource member k is bound at resource index k; value
// member k at byte 64 k of buffer 0, so each value command tells its member.

SkeletalMeshGpuParameters AllBound() {
  // Walks the members by byte offset and lets each member's kind decide which parameter type is
  // written there. Value slots are 64 bytes apart, enough for a 4x4 float matrix, so no two
  // members share bytes and Read can work back from an offset to its member.
  SkeletalMeshGpuParameters P{};
  auto* Base = reinterpret_cast<uint8_t*>(&P);
  for (int32_t K = 0; K < SkeletalMeshParameterCount; ++K) {
    void* Member = Base + GetMeshParameterOffset(K);
    if (GetMeshParameterKind(K) == MeshParameterKind::Resource) {
      *static_cast<ShaderResourceParameter*>(Member) = {uint16_t(K), 1};
    } else {
      *static_cast<ShaderParameter*>(Member) = {0, uint16_t(K * 64), 64};
    }
  }
  return P;
}

// What the entry queued: per member, the bound view or the value bytes, and
// the members in queue order.
struct Queued {
  // Order lists members as they were queued. Views hold borrowed pointers, and null means that
  // nothing was bound. An empty Values entry means that no value was queued.
  std::vector<int32_t> Order;
  const GpuShaderView* Views[SkeletalMeshParameterCount] = {};
  std::vector<uint8_t> Values[SkeletalMeshParameterCount];

  // The member must have been queued with at least four bytes. Copying avoids reading an int
  // through a byte pointer.
  int32_t Int(int32_t K) const {
    int32_t V = 0;
    std::memcpy(&V, Values[K].data(), 4);
    return V;
  }
  // Index counts floats, not bytes: Float(34, 13) reads bytes 52 to 55 of member 34.
  float Float(int32_t K, int32_t Index = 0) const {
    float V = 0;
    std::memcpy(&V, Values[K].data() + Index * 4, 4);
    return V;
  }
};

// Turns resource and value commands back into member numbers and passes over any other command.
Queued Read(const GpuCommandList& Commands) {
  Queued Out;
  for (const GpuCommand& Command : Commands.GetCommands()) {
    if (const auto* Set = std::get_if<GpuSetResourceViewCommand>(&Command)) {
      Out.Order.push_back(Set->ResourceIndex);
      Out.Views[Set->ResourceIndex] = Set->View;
    } else if (const auto* Value = std::get_if<GpuSetParameterValueCommand>(&Command)) {
      // Undoes the layout of AllBound: byte 2176 is member 2176 / 64 = 34. Parameters bound
      // elsewhere do not follow this layout.
      const int32_t K = int32_t(Value->ByteOffset / 64);
      Out.Order.push_back(K);
      // The command refers to its bytes by an offset into the list, so they are copied out before
      // the list goes away at the end of Dispatch.
      const auto* Bytes = static_cast<const uint8_t*>(Commands.GetValueBytes(Value->ValueOffset));
      Out.Values[K].assign(Bytes, Bytes + Value->ByteCount);
    }
  }
  return Out;
}

// Compared by pointer below, so the tests rely on the same fallback view coming back for a format
// each time.
const GpuShaderView* Fallback(int32_t Format) { return GetGpuResource<GpuShaderView>(GetFallbackGpuBuffer(Format)); }
const GpuShaderView* ViewOf(const SharedResourceHandle& Handle) { return GetGpuResource<GpuShaderView>(Handle); }

// A mesh with its sampling and bone buffers made, and a render record for
// instance 7 in a proxy.
struct RecordFixture {
  // The device has to exist before either InitGpuSide call. No upload is made here, so a fresh
  // fixture shows the state before the first pose arrives.
  RecordFixture() {
    InitializeGpuDevice();
    S.Fill(M.Mesh, 0, true, M.Data);
    S.InitGpuSide();
    B.SectionBoneCount = 9;
    B.BoneCount = 10;
    B.InitGpuSide();
    Record.GpuSamplingData = &S;
    Record.GpuBoneData = &B;
    Record.SampleUniformly = 1;
    // Chosen to give exact results: 20 bytes are 5 words, and a delta of 0.25 has the inverse 4.
    Record.VertexStride = 20;
    Record.DeltaSeconds = 0.25f;
    Record.WorldMatrix = TranslationMatrix(1, 2, 3);
    Context.Proxy = &Proxy;
    // Has to match the id under which Dispatch hands over the record, or the lookup in the proxy
    // finds nothing.
    Context.InstanceId = 7;
  }
  // Hands the record over again on each call, so a test can change Record or S between dispatches
  // and see the effect. With false the proxy keeps whatever it already has.
  Queued Dispatch(bool WithRecord = true) {
    if (WithRecord) Proxy.TakeInstanceData(Record, 7);
    GpuCommandList Commands;
    SetSkeletalMeshGpuParameters(Parameters, Commands, Context);
    return Read(Commands);
  }
  // Carries no bone arrays, only the buffers, because these tests look at which half is current
  // rather than at its contents. Each run makes the other half the current one.
  void Upload() {
    SkeletalBoneDataPayload Payload;
    Payload.Buffers = &B;
    UploadSkeletalMeshDataCommand::RunOrEnqueue(std::move(Payload));
  }
  SectionMesh M;
  MeshSamplingGpuBuffers S;
  SkinningGpuBuffers B;
  SkeletalRenderRecord Record;
  SkeletalMeshProxy Proxy;
  ProviderDispatchContext Context;
  SkeletalMeshGpuParameters Parameters = AllBound();
};

TEST(SkeletalMeshGpuParameters, WithoutARecordEveryMemberTakesItsDefaultInQueueOrder) {
  RecordFixture F;
  // The first pass has no record for the instance, the second a record without GPU buffers; both
  // have to give the same defaults. The proxy is shared by the passes, so the one without a record
  // must come first.
  for (bool HasRecordWithoutData : {false, true}) {
    SkeletalRenderRecord Empty;
    if (HasRecordWithoutData) F.Proxy.TakeInstanceData(Empty, 7);
    const Queued Q = F.Dispatch(false);
    EXPECT_EQ(Q.Order, std::vector<int32_t>(SkeletalMeshSetOrder, SkeletalMeshSetOrder + SkeletalMeshParameterCount));
    for (int32_t K : {4, 5, 6, 7}) EXPECT_EQ(Q.Views[K], Fallback(1)) << "bone resource " << K;
    EXPECT_EQ(Q.Views[0], Fallback(28));
    EXPECT_EQ(Q.Views[1], Fallback(13));
    EXPECT_EQ(Q.Views[31], Fallback(28));
    Matrix44 Transform;
    // Copied into a real matrix first, because the bytes in the vector have no matrix type or
    // guaranteed alignment.
    std::memcpy(&Transform, Q.Values[34].data(), sizeof(Transform));
    EXPECT_EQ(std::memcmp(&Transform, &DefaultMatrix, sizeof(Transform)), 0);
    std::memcpy(&Transform, Q.Values[35].data(), sizeof(Transform));
    EXPECT_EQ(std::memcmp(&Transform, &DefaultMatrix, sizeof(Transform)), 0);
    // Float 3 is the w of (0, 0, 0, 1).
    EXPECT_EQ(Q.Float(36, 3), 1.0f) << "the identity rotation";
    EXPECT_EQ(Q.Int(39), 0);
    EXPECT_EQ(Q.Int(29), 0);
  }
}

TEST(SkeletalMeshGpuParameters, WithARecordTheMembersFollowItsBuffers) {
  RecordFixture F;
  Queued Q = F.Dispatch();
  EXPECT_EQ(Q.Order.size(), size_t(SkeletalMeshParameterCount));
  // Before any upload the current half is 0, and its view is bound although no pose has been
  // written; the skinning value of 0 checked below goes with that state.
  EXPECT_EQ(Q.Views[4], ViewOf(F.B.Halves[0][SkinningGpuBuffers::FirstView]));
  EXPECT_EQ(Q.Views[19], Fallback(28)) << "no section bone offsets before the first upload";
  EXPECT_EQ(Q.Int(25), 0) << "no skinning value before the first upload";
  EXPECT_EQ(Q.Views[11], ViewOf(F.S.UniformProbabilitiesView));
  EXPECT_EQ(Q.Int(20), 2);
  EXPECT_EQ(Q.Int(21), 5);
  EXPECT_EQ(Q.Int(22), 5) << "the stride in words";
  EXPECT_EQ(Q.Int(26), 10);
  EXPECT_EQ(Q.Int(29), 9) << "no excluded bone: BoneCount - 1";
  EXPECT_EQ(Q.Views[31], ViewOf(F.S.BoneListView));
  EXPECT_FLOAT_EQ(Q.Float(38), 4.0f);
  // Bit 1 stands for uniform sampling of the level; uniform regions add bit 2, which gives the 3
  // seen in the next test.
  EXPECT_EQ(Q.Int(39), 1) << "uniform sampling only";
  // Element 13 is row 3, column 1 of the matrix, which holds the y of the translation (1, 2, 3).
  EXPECT_FLOAT_EQ(Q.Float(34, 13), 2.0f) << "the world matrix's translation";
  EXPECT_EQ(Q.Views[2], Fallback(28)) << "no skin weights";

  // The first upload moves the current half from 0 to 1. Half 0 has never held a pose, so the
  // previous members repeat the current views instead of naming it.
  F.Upload();
  Q = F.Dispatch();
  const SharedResourceHandle(&Current)[SkinningGpuBuffers::HandleCount] = F.B.Halves[1];
  EXPECT_EQ(Q.Views[4], ViewOf(Current[SkinningGpuBuffers::FirstView]));
  EXPECT_EQ(Q.Views[5], Q.Views[4]) << "after one upload the previous half is the current one";
  EXPECT_EQ(Q.Views[7], Q.Views[6]);
  EXPECT_EQ(Q.Views[19], ViewOf(F.S.SectionBoneOffsetsView));
  // The second upload writes half 0 again, and half 1 now holds a real earlier pose, so from here
  // on the previous members differ from the current ones.
  F.Upload();
  Q = F.Dispatch();
  EXPECT_EQ(Q.Views[4], ViewOf(F.B.Halves[0][SkinningGpuBuffers::FirstView]));
  EXPECT_EQ(Q.Views[5], ViewOf(F.B.Halves[1][SkinningGpuBuffers::FirstView]));
  EXPECT_EQ(Q.Views[7], ViewOf(F.B.Halves[1][SkinningGpuBuffers::SecondView]));

  // Changed directly in the sampling data without another Fill, since these fields are read at
  // dispatch and the buffers stay as they are.
  F.S.ExcludedBoneIndex = 4;
  F.S.FilteredBoneCount = 0;
  F.Record.DeltaSeconds = 0.0f;
  Q = F.Dispatch();
  // One less than without an exclusion: 10 - 1 = 9 becomes 10 - 2 = 8.
  EXPECT_EQ(Q.Int(29), 8) << "a bone excluded";
  EXPECT_EQ(Q.Views[31], Fallback(28)) << "a bone list with elements but no filtered bones";
  EXPECT_EQ(Q.Float(38), 0.0f) << "a zero delta has no inverse";
}

// Refills the sampling buffers with different regions. The triangle and vertex lists are bound in
// the non-uniform case too; only the probability and alias tables depend on uniformity.
TEST(SkeletalMeshGpuParameters, RegionsBindTheirTablesOnlyWhenUniform) {
  RecordFixture F;
  // Region 1 has no area table, which makes the whole selection non-uniform.
  F.M.Data.RegionIndices = {0, 1};
  F.S.Fill(F.M.Mesh, 0, true, F.M.Data);
  F.S.InitGpuSide();
  Queued Q = F.Dispatch();
  EXPECT_EQ(Q.Views[15], Fallback(13));
  EXPECT_EQ(Q.Views[16], Fallback(28));
  EXPECT_EQ(Q.Views[17], ViewOf(F.S.RegionTrianglesView));
  EXPECT_EQ(Q.Views[18], ViewOf(F.S.RegionVerticesView));
  EXPECT_EQ(Q.Int(39) & 2, 0);
  EXPECT_EQ(Q.Int(13), 2);

  F.M.Data.RegionIndices = {0};
  F.S.Fill(F.M.Mesh, 0, true, F.M.Data);
  F.S.InitGpuSide();
  Q = F.Dispatch();
  EXPECT_EQ(Q.Views[15], ViewOf(F.S.RegionProbabilitiesView));
  // Uniform level sampling (1) and uniform regions (2) together.
  EXPECT_EQ(Q.Int(39), 3);
}

TEST(SkeletalMeshGpuParameters, UnusedMembersAreSkipped) {
  RecordFixture F;
  // Default parameters count as unused, so only the two set below may queue a command.
  F.Parameters = SkeletalMeshGpuParameters{};
  F.Parameters.BoneMatrices = {4, 1};
  // Buffer 0, byte 0, 4 bytes. This does not follow the 64-byte slots of AllBound, so Read reports
  // the value as member 0.
  F.Parameters.MeshFlags = {0, 0, 4};
  const Queued Q = F.Dispatch();
  EXPECT_EQ(Q.Order, (std::vector<int32_t>{4, 0})) << "one bind and one value (byte 0 reads as member 0)";
}

// ---------------------------------------------------------------------------
// The bone push.

// The point P (w = 1) through the three columns at Columns.
Vector3 ThroughColumns(const Vector4* Columns, const Vector3& P) {
  // Each column gives one output component as a dot product with (P, 1), so a column's w holds the
  // translation for that component. Writing through O relies on x, y and z lying next to each
  // other.
  Vector3 Out;
  float* O = &Out.x;
  for (int C = 0; C < 3; ++C) O[C] = Columns[C].x * P.x + Columns[C].y * P.y + Columns[C].z * P.z + Columns[C].w;
  return Out;
}

TEST(SkeletalMeshPush, SectionBonesCarryTheirSkinningMatricesAndSocketsFollowTheBones) {
  RecordFixture F;
  F.B.SocketCount = 1;
  // The fixture made its buffers without sockets, so they are made again with room for 10 + 1
  // entries.
  F.B.InitGpuSide();
  auto* Component = ConstructObject<SampledMeshComponent>(GetDefaultObjectOwner());
  Component->SetMesh(&F.M.Mesh);
  Transform Pose[10];
  // Bone B moves to (B, 1, 0) and gets a rotation that differs from bone to bone, so a skinning
  // matrix built from the wrong bone gives a visibly different point.
  for (int B = 0; B < 10; ++B) Pose[B] = BoneAt(float(10 * B), float(B), 1.0f, 0.0f);
  ASSERT_TRUE(Component->SetComponentSpaceTransforms(Pose));
  Component->OnRegister();  // render state: the push reads the current pose
  F.M.Data.MeshComponentRef.Set(Component);
  // Selects SocketTransforms[1] as the current socket buffer; the other one is left empty.
  F.M.Data.SocketBufferIndex = 1;
  F.M.Data.SocketTransforms[1] = {BoneAt(90, 4, 5, 6)};

  SkeletalMeshProvider::PushBoneTransforms(&F.B, F.M.Data, 0);
  // Written starts at 0, so the first push goes to half 1, and that half is read back below.
  ASSERT_EQ(F.B.Written, 1);
  const std::vector<Vector4> First = Contents<Vector4>(F.B.Halves[1][SkinningGpuBuffers::FirstView]);
  const std::vector<Vector4> Second = Contents<Vector4>(F.B.Halves[1][SkinningGpuBuffers::SecondView]);
  // Nine section bones with three columns each; below, 11 entries (ten bones and a socket) with
  // two vectors each.
  ASSERT_EQ(First.size(), 27u);
  ASSERT_EQ(Second.size(), 22u);
  // Section bone k (sections in order) is bone k; a point one unit above
  // bone b in the reference pose lands one unit above it in the pose.
  for (int K = 0; K < 9; ++K) {
    // In the reference pose bone K is at (K, 0, 0), so this point is (0, 1, 0) in the bone's own
    // space. The skinning matrix takes away the reference transform and applies the pose, which
    // has to equal the pose applied to (0, 1, 0).
    const Vector3 Rest{float(K), 1.0f, 0.0f};
    const Vector3 Expected = Matrix44TransformPosition(TransformToMatrix(Pose[K]), Vector3{0.0f, 1.0f, 0.0f});
    const Vector3 Got = ThroughColumns(&First[size_t(K) * 3], Rest);
    EXPECT_NEAR(Got.x, Expected.x, 1e-5f) << "section bone " << K;
    EXPECT_NEAR(Got.y, Expected.y, 1e-5f) << "section bone " << K;
    EXPECT_NEAR(Got.z, Expected.z, 1e-5f) << "section bone " << K;
  }
  // Entry 3 starts at vector 6: the translation with w = 1, then the rotation at vector 7.
  EXPECT_EQ(Second[2 * 3].x, 3.0f) << "bone 3's translation";
  EXPECT_EQ(Second[2 * 3].w, 1.0f);
  EXPECT_EQ(Second[2 * 3 + 1].z, Pose[3].Rotation.z);
  EXPECT_EQ(Second[2 * 10].z, 6.0f) << "the socket after the ten bones";
  EXPECT_EQ(Second[2 * 10 + 1].w, F.M.Data.SocketTransforms[1][0].Rotation.w);

  // Without render state the reference pose is pushed: every skinning
  // matrix is the identity.
  Component->OnUnregister();
  // The second push switches back to half 0, so the result is read from there.
  SkeletalMeshProvider::PushBoneTransforms(&F.B, F.M.Data, 0);
  const std::vector<Vector4> Rest = Contents<Vector4>(F.B.Halves[0][SkinningGpuBuffers::FirstView]);
  for (int K = 0; K < 9; ++K) {
    // Three different coordinates make swapped columns show up as well as wrong scales or offsets.
    const Vector3 P = ThroughColumns(&Rest[size_t(K) * 3], Vector3{1.0f, 2.0f, 3.0f});
    EXPECT_NEAR(P.x, 1.0f, 1e-5f);
    EXPECT_NEAR(P.y, 2.0f, 1e-5f);
    EXPECT_NEAR(P.z, 3.0f, 1e-5f);
  }
  // The mesh belongs to the fixture and goes away with it, so the component lets go of it before
  // it is left for disposal.
  Component->SetMesh(nullptr);
  Component->MarkForDisposal();
}

TEST(SkeletalMeshPush, ArraysAreCutOrPaddedToTheBuffersSizes) {
  RecordFixture F;
  F.B.SectionBoneCount = 11;  // two more than the level's sections hold
  F.B.BoneCount = 4;
  F.B.InitGpuSide();
  SkeletalMeshProvider::PushBoneTransforms(&F.B, F.M.Data, 0);
  const std::vector<Vector4> First = Contents<Vector4>(F.B.Halves[1][SkinningGpuBuffers::FirstView]);
  // The buffer keeps the size it was made with, 11 * 3 = 33 vectors, although the sections supply
  // only nine bones.
  ASSERT_EQ(First.size(), 33u);
  // Section bone 10 starts at vector 30, so the identity has its ones in x of vector 30 and in y
  // of vector 31.
  EXPECT_EQ(First[30].x, 1.0f) << "padding is the identity";
  EXPECT_EQ(First[31].y, 1.0f);
  // Cut to four of the mesh's ten bones, without sockets: 4 * 2 = 8 vectors.
  EXPECT_EQ(Contents<Vector4>(F.B.Halves[1][SkinningGpuBuffers::SecondView]).size(), 8u);
  // A level the mesh lacks pushes identities only.
  SkeletalMeshProvider::PushBoneTransforms(&F.B, F.M.Data, 3);
  // The first push wrote half 1 and this one half 0. A push for a missing level thus still
  // switches halves.
  EXPECT_EQ(F.B.PreviouslyWritten, 1);
  // A skeleton made smaller after the bone maps were set: the bones it no
  // longer has are pushed as identities, not read past the pose.
  const Matrix44 Fewer[] = {TranslationMatrix(0, 0, 0), TranslationMatrix(1, 0, 0)};
  F.M.Mesh.SetReferenceBones(Fewer);
  SkeletalMeshProvider::PushBoneTransforms(&F.B, F.M.Data, 0);
  const std::vector<Vector4> Shrunk = Contents<Vector4>(F.B.Halves[1][SkinningGpuBuffers::FirstView]);
  EXPECT_EQ(Shrunk[2 * 3].x, 1.0f) << "section bone 2 names bone 2, gone";
  // The w of the first column is the x translation, so 0 means that the missing bone moves
  // nothing.
  EXPECT_EQ(Shrunk[2 * 3].w, 0.0f);
  // Null buffers have to be accepted; there is no result to compare, so the check is that the call
  // returns.
  SkeletalMeshProvider::PushBoneTransforms(nullptr, F.M.Data, 0);
}

TEST(MeshSamplingGpuBuffers, FixedName) {
  EXPECT_EQ(MeshSamplingGpuBuffers::GetName().GetLength(), 34);
}

}  // namespace
