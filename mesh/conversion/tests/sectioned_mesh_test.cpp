/*
 * Exercises a mesh component made of numbered sections, from the calls that fill and change a
 * section to the bytes its render proxy holds and the collision data it cooks. One fixture
 * supplies a world, an owner and a component; a second derives from it and registers the component
 * with three sections, so that a proxy exists. An edit changes the component first and reaches the
 * proxy as a render command, which is why tests flush before they read the proxy. Cooked collision
 * is installed on a later tick. The packing tests need no world and compare packed vertex data
 * directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/math/color_math.h"
#include "core/math/half_float.h"
#include "core/math/snorm_packing.h"
#include "core/memory.h"
#include "host/objects/functions.h"
#include "host/render/render_device.h"
#include "host/render/render_frame.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/ticker.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/log_capture.h"
#include "host/testing/world_testing.h"
#include "mesh/conversion/sectioned_mesh_component.h"
#include "mesh/conversion/sectioned_mesh_proxy.h"

namespace {

const DynArray<Vector2> NoUVs;
const DynArray<Vector3> NoVectors;
const DynArray<Color8> NoColors;
const DynArray<MeshSectionTangent> NoTangents;

// Lays Count points on the plane z = 0: x counts up from Offset while y alternates between 0 and
// 1. Points(4, 10) spans x 10 to 13, so moved vertices can be told from old ones by x and the
// bounds worked out by hand.
DynArray<Vector3> Points(int32_t Count, float Offset = 0.0f) {
  DynArray<Vector3> Out;
  for (int32_t I = 0; I < Count; ++I) Out.Add({float(I) + Offset, float(I % 2), 0.0f});
  return Out;
}

std::vector<uint32_t> IndicesOf(const MeshSection& S) { return std::vector<uint32_t>(S.Indices.begin(), S.Indices.end()); }

bool Logged(const LogCapture& Log, const char16_t* Part) {
  for (const std::u16string& Text : Log.Texts())
    if (Text.find(Part) != std::u16string::npos) return true;
  return false;
}

// The members are built in the order of declaration, before SetUp runs: the log capture, then the
// world, the owner spawned in it and the component constructed on that owner. Declaring C above
// Owner would hand it a pointer that is not set yet. The component is not registered here, so a
// test that needs a proxy or asynchronous cooking registers it itself.
class SectionedMeshTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeGpuDevice(); }
  void SetPlain(int32_t Index, const DynArray<Vector3>& Positions, const DynArray<int32_t>& Triangles,
                bool Collision = false) {
    C->SetSection(Index, Positions, Triangles, NoVectors, NoUVs, NoUVs, NoUVs, NoUVs, NoColors, NoTangents, Collision);
  }
  LogCapture Log;
  TestWorldScope Scope;
  PlaceableObject* Owner = Scope.GetWorld().SpawnEntity(PlaceableObject::StaticClass());
  SectionedMeshComponent* C = ConstructObject<SectionedMeshComponent>(Owner);
};

TEST_F(SectionedMeshTest, SetSectionGrowsClampsDropsAndResets) {
  SetPlain(1, Points(3), {0, 1, 2});
  C->SetSectionVisible(1, false);
  ASSERT_FALSE(C->IsSectionVisible(1));
  // Index 5 on two sections: 2..4 reset and visible, 5 filled.
  DynArray<Vector3> Normals = Points(9);  // n - 1 normals: ignored as a whole
  // The indices are read in threes: 0 1 100, then 2 -1 3, then 4 5 6, with the lone 7 cut off. An
  // index past the last vertex is clamped, while a negative one costs its whole triangle, so two
  // triangles of three remain.
  C->SetSection(5, Points(10), {0, 1, 100, 2, -1, 3, 4, 5, 6, 7}, Normals, NoUVs, NoUVs, NoUVs, NoUVs, NoColors,
                NoTangents, true);
  ASSERT_EQ(C->GetNumSections(), 6);
  for (int32_t I = 2; I <= 4; ++I) {
    EXPECT_TRUE(C->IsSectionVisible(I));
    EXPECT_TRUE(C->Sections[I].Vertices.IsEmpty());
    EXPECT_EQ(C->Sections[I].Bounds.IsValid, 0);
  }
  const MeshSection& S = C->Sections[5];
  // Ten indices keep nine; 100 becomes 9; the triangle with -1 is dropped.
  EXPECT_EQ(IndicesOf(S), (std::vector<uint32_t>{0, 1, 9, 4, 5, 6}));
  for (const MeshSectionVertex& V : S.Vertices) EXPECT_TRUE(V.Normal == (Vector3{0, 0, 1}));
  EXPECT_EQ(S.EnableCollision, 1);
  EXPECT_EQ(S.Bounds.IsValid, 1);
  EXPECT_TRUE(S.Bounds.Max == (Vector3{9, 1, 0}));
  // Replacing a hidden section makes it visible again.
  SetPlain(1, Points(3), {0, 1, 2});
  EXPECT_TRUE(C->IsSectionVisible(1));
  // Without positions no index is kept (every index would name no vertex).
  SetPlain(0, DynArray<Vector3>(), {0, 1, 2});
  EXPECT_TRUE(C->Sections[0].Indices.IsEmpty());
  // A negative section index changes nothing.
  SetPlain(-1, Points(3), {0, 1, 2});
  EXPECT_EQ(C->GetNumSections(), 6);
  EXPECT_TRUE(Logged(Log, u"negative section index"));
  EXPECT_FALSE(C->IsSectionVisible(-1));
  EXPECT_FALSE(C->IsSectionVisible(6));
}

TEST_F(SectionedMeshTest, UpdateSectionKeepsCountAndVisibilityAndFeedsTheBody) {
  SetPlain(0, Points(4), {0, 1, 2}, true);
  SetPlain(1, Points(2), {0, 1, 1}, true);
  C->SetSectionVisible(0, false);
  const BoundsRecord Before = C->Sections[0].Bounds;
  // Three positions meet a section of four, and the mismatch refuses the update as a whole. Had it
  // been applied, Max.x would have gone from 3 to 12, so comparing Max is enough to notice.
  C->UpdateSection(0, Points(3, 10.0f), NoVectors, NoUVs, NoUVs, NoUVs, NoUVs, NoColors, NoTangents);
  EXPECT_TRUE(C->Sections[0].Bounds.Max == Before.Max);  // one short: nothing, not even the bounds
  EXPECT_EQ(C->Body.GetTriMeshVertexUpdates(), 0);
  DynArray<Color8> Colors{{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}};
  C->UpdateSection(0, Points(4, 10.0f), NoVectors, NoUVs, NoUVs, NoUVs, NoUVs, Colors, NoTangents);
  EXPECT_TRUE(C->Sections[0].Bounds.Min == (Vector3{10, 0, 0}));
  EXPECT_EQ(C->Sections[0].Vertices[2].Color.B, 3);
  EXPECT_FALSE(C->IsSectionVisible(0));
  // Every collision section's positions, in order: 4 + 2.
  ASSERT_EQ(C->Body.GetTriMeshVertices().GetCount(), 6);
  EXPECT_EQ(C->Body.GetTriMeshVertices()[0].x, 10.0f);
  // The merged bounds cover both sections: x runs from 0 in section 1 to 13 in section 0 and y
  // from 0 to 1, which puts the centre at (6.5, 0.5, 0). Section 0 counts although it is hidden.
  EXPECT_TRUE(C->LocalBounds.Origin == (Vector3{6.5f, 0.5f, 0.0f}));
}

TEST_F(SectionedMeshTest, LinearColourFormsDifferInTheirSrgbConversion) {
  // The grey has to be a middle one: 0 and 1 come out the same with and without the sRGB curve and
  // could not tell the two forms apart.
  const DynArray<LinearColor> Mid{{0.5f, 0.5f, 0.5f, 1.0f}};
  C->SetSectionLinearColors(0, Points(1), {}, NoVectors, NoUVs, NoUVs, NoUVs, NoUVs, Mid, NoTangents, false);
  const uint8_t Plain = C->Sections[0].Vertices[0].Color.R;
  // Setting converts without the sRGB curve and updating converts with it. A caller that passes
  // the same colours to both therefore sees the stored bytes change.
  C->UpdateSectionLinearColors(0, Points(1), NoVectors, NoUVs, NoUVs, NoUVs, NoUVs, Mid, NoTangents);
  const uint8_t Encoded = C->Sections[0].Vertices[0].Color.R;
  EXPECT_EQ(Plain, LinearColorToColor8(Mid[0], false).R);
  EXPECT_EQ(Encoded, LinearColorToColor8(Mid[0], true).R);
  EXPECT_NE(Plain, Encoded);
}

TEST_F(SectionedMeshTest, LinearColourScriptFormsTakeEveryChannel) {
  ReflectedFunction* Set = C->FindFunctionIfPresent(InternedName(u"SetSectionLinearColors"));
  ReflectedFunction* Update = C->FindFunctionIfPresent(InternedName(u"UpdateSectionLinearColors"));
  ASSERT_NE(Set, nullptr);
  ASSERT_NE(Update, nullptr);
  const LinearColor Mid{0.25f, 0.5f, 0.75f, 1.0f};
  SectionedMeshComponent::SetSectionLinearColorsParameters SetArgs;
  SetArgs.SectionIndex = 1;
  SetArgs.Vertices = Points(3);
  SetArgs.Triangles = {0, 1, 2};
  SetArgs.UV3 = {{1, 2}, {3, 4}, {5, 6}};
  SetArgs.VertexColors = {Mid, Mid, Mid};
  ASSERT_TRUE(CallScriptFunction(C, Set, &SetArgs));
  ASSERT_EQ(C->GetNumSections(), 2);
  const MeshSectionVertex& V = C->Sections[1].Vertices[2];
  EXPECT_EQ(V.UV3.x, 5.0f);
  const Color8 Plain = LinearColorToColor8(Mid, false), Encoded = LinearColorToColor8(Mid, true);
  EXPECT_EQ(V.Color.R, Plain.R);
  EXPECT_EQ(V.Color.G, Plain.G);

  SectionedMeshComponent::UpdateSectionLinearColorsParameters UpdateArgs;
  UpdateArgs.SectionIndex = 1;
  UpdateArgs.Vertices = Points(3, 1.0f);
  UpdateArgs.UV2 = {{7, 7}, {7, 7}, {7, 7}};
  UpdateArgs.VertexColors = {Mid, Mid, Mid};
  ASSERT_TRUE(CallScriptFunction(C, Update, &UpdateArgs));
  const MeshSectionVertex& W = C->Sections[1].Vertices[2];
  EXPECT_EQ(W.UV2.y, 7.0f);
  EXPECT_EQ(W.UV3.x, 5.0f) << "a channel not passed keeps its values";
  EXPECT_EQ(W.Color.G, Encoded.G);
  EXPECT_NE(Plain.G, Encoded.G);
}

TEST_F(SectionedMeshTest, FaceIndicesMapToSectionsAndBoundsMerge) {
  SetPlain(0, Points(3), {0, 1, 2, 0, 1, 2, 0, 1, 2});  // 3 triangles
  SetPlain(1, Points(3), {});                          // 0
  SetPlain(2, Points(3), {0, 1, 2, 2, 1, 0});          // 2
  struct Case {
    int32_t Face;
    bool HasMaterial;
    int32_t Section;
  };
  Material* Mat = GetDefaultMaterial(0);
  C->SetMaterial(0, Mat);
  C->SetMaterial(2, Mat);
  // Faces are numbered through the sections in order: 0 to 2 lie in section 0, section 1 adds
  // none, and 3 and 4 lie in section 2. Face 5 is one past the end.
  const Case Cases[] = {{0, true, 0}, {2, true, 0}, {3, true, 2}, {4, true, 2}, {5, false, 0}, {-1, false, 0}};
  for (const Case& K : Cases) {
    // Starts at a number no case expects, so the check also proves that the call writes 0 to the
    // section when the face does not exist.
    int32_t Section = 77;
    EXPECT_EQ(C->GetMaterialFromFaceIndex(K.Face, Section) != nullptr, K.HasMaterial) << K.Face;
    EXPECT_EQ(Section, K.Section) << K.Face;
  }
  C->ClearAllSections();
  EXPECT_EQ(C->GetNumSections(), 0);
  EXPECT_TRUE(C->LocalBounds.Origin == (Vector3{0, 0, 0}));
  EXPECT_EQ(C->LocalBounds.SphereRadius, 0.0f);
}

// SetSectionRecord repairs nothing: where SetSection clamps an index or cuts off a partial
// triangle, this form refuses the record and leaves the section list as it was.
TEST_F(SectionedMeshTest, SetSectionRecordRefusesIndicesOutsideItsVertices) {
  MeshSection Record;
  Record.Vertices.AddDefaulted(3);
  Record.Indices = {0, 1, 3};
  EXPECT_FALSE(C->SetSectionRecord(0, Record));
  EXPECT_EQ(C->GetNumSections(), 0);
  Record.Indices = {0, 1};
  EXPECT_FALSE(C->SetSectionRecord(0, Record));
  Record.Indices = {0, 1, 2};
  // The record's own visibility is kept, unlike in SetSection, which makes the section visible.
  // Writing to index 2 of an empty component also creates sections 0 and 1.
  Record.Visible = 0;
  EXPECT_TRUE(C->SetSectionRecord(2, Record));
  EXPECT_EQ(C->GetNumSections(), 3);
  EXPECT_FALSE(C->IsSectionVisible(2));
  EXPECT_TRUE(Logged(Log, u"SetSectionRecord"));
}

TEST_F(SectionedMeshTest, CollisionDataNumbersLaterSectionsAfterEarlierOnes) {
  // Section 1 has geometry but no collision, so it adds neither positions nor an offset. Section 2
  // starts at position 4, right after the four of section 0, and its triangle 0 1 3 becomes 4 5 7.
  // Counting section 1 as well would give 8 9 11.
  SetPlain(0, Points(4), {0, 1, 2, 1, 2, 3}, true);
  SetPlain(1, Points(4), {0, 1, 2}, false);
  SetPlain(2, Points(4), {0, 1, 3}, true);
  PhysicsTriMeshData Data;
  ASSERT_TRUE(C->GetPhysicsTriMeshData(Data));
  EXPECT_EQ(Data.Positions.GetCount(), 8);
  EXPECT_EQ(std::vector<int32_t>(Data.Triangles.begin(), Data.Triangles.end()),
            (std::vector<int32_t>{0, 1, 2, 1, 2, 3, 4, 5, 7}));
  // The entry names the section the triangle came from, 2, and not its place among the colliding
  // sections, which would be 1.
  EXPECT_EQ(Data.MaterialIndices[2], 2);
  EXPECT_EQ(Data.Flags, 7u);
  // Exactly 2 indices do not count; 3 do.
  C->ClearAllSections();
  SetPlain(0, Points(2), {0, 1}, true);
  EXPECT_TRUE(C->Sections[0].Indices.IsEmpty());
  // Neither SetSection nor SetSectionRecord lets a section keep two indices, so the record is put
  // straight into Sections to reach this case.
  MeshSection Two;
  Two.Vertices.AddDefaulted(2);
  Two.Indices = {0, 1};
  Two.EnableCollision = 1;
  C->Sections = {Two};
  EXPECT_FALSE(C->ContainsPhysicsTriMeshData());
  // The number of indices decides, not the shape: 0 1 1 has no area and still counts as collision
  // geometry.
  C->Sections[0].Indices = {0, 1, 1};
  EXPECT_TRUE(C->ContainsPhysicsTriMeshData());
}

TEST_F(SectionedMeshTest, ConvexShapesNeedFourPointsAndRebuildOnce) {
  const int32_t Start = C->GetPhysicsStateRefreshCount();
  C->AddCollisionConvexMesh(Points(3));
  EXPECT_TRUE(C->CollisionConvexShapes.IsEmpty());
  EXPECT_EQ(C->GetPhysicsStateRefreshCount(), Start);
  C->AddCollisionConvexMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  EXPECT_EQ(C->CollisionConvexShapes.GetCount(), 1);
  EXPECT_EQ(C->GetPhysicsStateRefreshCount(), Start + 1);
  ASSERT_NE(C->OwnCollisionSetup, nullptr);
  EXPECT_EQ(C->OwnCollisionSetup->Convexes.GetCount(), 1);
  EXPECT_EQ(C->OwnCollisionSetup->CollisionMode, 3);
  C->SetCollisionConvexMeshes({});
  EXPECT_TRUE(C->CollisionConvexShapes.IsEmpty());
  EXPECT_EQ(C->GetPhysicsStateRefreshCount(), Start + 2);
}

TEST_F(SectionedMeshTest, AsyncCookingInstallsOnlyTheNewestSuccessAndHonoursAborts) {
  ASSERT_TRUE(C->RegisterWithWorld(&Scope.GetWorld()));
  C->UseAsyncCooking = 1;
  // Clears any setup the component already owns, so that a pointer seen later can only come from a
  // finished cook.
  C->OwnCollisionSetup = nullptr;
  SetPlain(0, Points(3), {0, 1, 2}, true);
  ASSERT_EQ(C->PendingCollisionSetups.GetCount(), 1);
  CollisionSetup* First = C->PendingCollisionSetups[0];
  // The second edit overtakes the first while that is still pending. The first cook is aborted but
  // stays listed, hence the count of two; its entry goes when a newer success is installed.
  SetPlain(0, Points(4), {0, 1, 2}, true);
  ASSERT_EQ(C->PendingCollisionSetups.GetCount(), 2);
  CollisionSetup* Second = C->PendingCollisionSetups[1];
  EXPECT_FALSE(First->IsCreatingPhysicsData());  // aborted
  EXPECT_TRUE(Second->IsCreatingPhysicsData());
  EXPECT_EQ(C->OwnCollisionSetup, nullptr);  // nothing installed before a later frame
  // The tick delivers the result. Installing Second also removes the older entry, so the list ends
  // empty although First never gets any data.
  GetCoreTicker().Tick(0.016f);
  EXPECT_EQ(C->OwnCollisionSetup, Second);
  EXPECT_TRUE(Second->HasPhysicsData());
  EXPECT_FALSE(First->HasPhysicsData());
  EXPECT_TRUE(C->PendingCollisionSetups.IsEmpty());

  // A success for the oldest of three keeps the two newer; a failure drops
  // only its own entry; an unknown setup is ignored.
  CollisionSetup* A = C->CreateCollisionSetup();
  CollisionSetup* B = C->CreateCollisionSetup();
  CollisionSetup* D = C->CreateCollisionSetup();
  // The list is written by hand, oldest first, and the results are reported directly, which fixes
  // the order of their arrival. After A succeeds, B and D remain; D fails and leaves B; Second is
  // no longer listed and changes nothing; B then replaces A.
  C->PendingCollisionSetups = {A, B, D};
  C->OnCollisionCooked(true, A);
  EXPECT_EQ(C->OwnCollisionSetup, A);
  EXPECT_EQ(C->PendingCollisionSetups.GetCount(), 2);
  C->OnCollisionCooked(false, D);
  EXPECT_EQ(C->PendingCollisionSetups.GetCount(), 1);
  C->OnCollisionCooked(true, Second);
  EXPECT_EQ(C->OwnCollisionSetup, A);
  C->OnCollisionCooked(true, B);
  EXPECT_EQ(C->OwnCollisionSetup, B);
}

// The proxy's bytes for one section.
struct ProxySnapshot {
  std::vector<uint8_t> Positions, Tangents, UVs, Colors;
  bool Visible = false;
  bool operator==(const ProxySnapshot&) const = default;
};

// Returns a copy, so the bytes outlast the buffer and later edits to it. A null handle gives an
// empty array, so two missing buffers compare equal.
std::vector<uint8_t> BufferBytes(const SharedResourceHandle& Handle) {
  auto* Buffer = static_cast<GpuBuffer*>(Handle.Get());
  return Buffer ? std::vector<uint8_t>(Buffer->Memory.begin(), Buffer->Memory.end()) : std::vector<uint8_t>();
}

// The section must have render data, as its entry is read without a null test; in the render
// fixture that holds for sections 0 and 2 but not for 1. Flush the render commands first, or the
// bytes may predate the edit.
ProxySnapshot Snapshot(const SectionedMeshRenderProxy& Proxy, int32_t Section) {
  const SectionRenderDataRecord* R = Proxy.GetSectionRenderData()[Section];
  return {BufferBytes(R->VertexBuffers.PositionBuffer), BufferBytes(R->VertexBuffers.TangentBuffer),
          BufferBytes(R->VertexBuffers.TexCoordBuffer), BufferBytes(R->VertexBuffers.ColorBuffer), R->Visible != 0};
}

// The eight-lane frames against the one-by-one ones, byte for byte, over
// random frames, the packing's edges (halves, the clamp, NaN, infinities,
// signed zeros, frames whose determinant is zero) and counts that leave a
// remainder, in both tangent and both coordinate precisions.
TEST(SectionPacking, EightLaneVerticesMatchTheOneByOneBytes) {
  if (!SectionVertexLanesAvailable()) GTEST_SKIP() << "the processor has no AVX2";
  // A signed 8-bit step is 1/127, so 0.5/127 and 1.5/127 fall about halfway between two codes,
  // where two rounding methods can part: rounding to even turns 0.5 into 0, rounding away from
  // zero turns it into 1.
  const float Edges[] = {0.0f,  -0.0f, 1.0f, -1.0f, 0.5f / 127.0f, -0.5f / 127.0f, 1.5f / 127.0f, 2.0f, -7.0f,
                         NAN,   INFINITY, -INFINITY, 1e-30f, 0.999f, -0.5f};
  // The fixed seed gives the same sequence on every run. The upper 24 bits fit a float exactly and
  // are scaled to roughly -1.1 to 1.1, so that some values fall outside the unit range and meet
  // the clamp.
  uint32_t Seed = 77u;
  auto Next = [&Seed] {
    Seed = Seed * 1664525u + 1013904223u;
    return float(Seed >> 8) / float(1u << 24) * 2.2f - 1.1f;
  };
  DynArray<MeshSectionVertex> Vertices;
  for (int32_t I = 0; I < 1003; ++I) {
    MeshSectionVertex V;
    V.Position = {Next(), Next(), float(I)};
    V.Normal = {Next(), Next(), Next()};
    V.Tangent = {{Next(), Next(), Next()}, (I % 3) == 0};
    if (I < 15 * 15) {  // every pair of edge values in some component
      // The first 225 vertices walk a 15 by 15 grid: the remainder picks the normal's x and the
      // quotient the tangent's y. Vertex 34, for instance, takes Edges[4] and Edges[2].
      V.Normal.x = Edges[I % 15];
      V.Tangent.TangentX.y = Edges[I / 15];
      if (I % 4 == 1) V.Tangent.TangentX = V.Normal;  // parallel: zero determinant
    }
    V.Color = {uint8_t(I), uint8_t(I * 7), 3, 250};
    // x reaches about 77000 in size, beyond 65504, the largest finite half. y runs from 1 down to
    // 2^-29 and so passes both the smallest normal half, 2^-14, and the smallest subnormal one,
    // 2^-24.
    V.UV0 = {Next() * 70000.0f, std::ldexp(1.0f, -(I % 30))};
    V.UV1 = {Next(), -Next()};
    V.UV3 = {float(I), Next()};
    Vertices.Add(V);
  }
  // The counts 7, 8 and 9 lie around one full group of eight, 64 leaves no remainder, and 1003
  // leaves three vertices after 125 groups. With 0 there is no vertex at all.
  for (const bool Wide : {false, true})
    for (const bool FullUVs : {false, true})
      for (const int32_t Count : {0, 1, 7, 8, 9, 64, 1003}) {
        SCOPED_TRACE(testing::Message() << "wide " << Wide << ", float coordinates " << FullUVs << ", " << Count);
        VertexBufferSet Lanes, Single;
        for (VertexBufferSet* B : {&Lanes, &Single}) {
          B->HighPrecisionTangents = Wide;
          B->FullPrecisionUVs = FullUVs;
          B->Init(0, Count, 4);
        }
        WriteSectionVertices(Lanes, Vertices.GetData(), Count, SectionVertexBody::EightLanes);
        WriteSectionVertices(Single, Vertices.GetData(), Count, SectionVertexBody::OneByOne);
        EXPECT_EQ(Lanes.TangentData, Single.TangentData);
        EXPECT_EQ(Lanes.PositionData, Single.PositionData);
        EXPECT_EQ(Lanes.ColorData, Single.ColorData);
        EXPECT_EQ(Lanes.TexCoordData, Single.TexCoordData);
        // The one-by-one body is the vertex writer's, vertex by vertex.
        VertexBufferSet Each;
        Each.HighPrecisionTangents = Wide;
        Each.FullPrecisionUVs = FullUVs;
        Each.Init(0, Count, 4);
        // The comparison above shows only that the two bodies agree; this one ties them to the
        // writer for a single vertex, so an error common to both would show.
        for (int32_t I = 0; I < Count; ++I) WriteSectionVertex(Each, I, Vertices[I]);
        EXPECT_EQ(Each.TangentData, Single.TangentData);
        EXPECT_EQ(Each.TexCoordData, Single.TexCoordData);
      }
}

TEST(SectionPacking, FourthBytesAndHalfCoordinates) {
  SectionRenderVertex Out;
  MeshSectionVertex V;
  V.Normal = {0, 0, 1};
  V.Tangent = {{0.5f, 0, 0}, true};
  MeshConversionLibrary::PackRenderVertex(Out, V);
  EXPECT_EQ(Out.PackedTangent[3], 127);
  // The normal's fourth byte carries the sign of the binormal: 127 unflipped and -127 flipped,
  // which the cast to an unsigned byte turns into 256 - 127 = 129.
  EXPECT_EQ(uint8_t(Out.PackedNormal[3]), 129);
  EXPECT_EQ(Out.PackedTangent[1], 0);
  V.Tangent.FlipBinormal = false;
  MeshConversionLibrary::PackRenderVertex(Out, V);
  EXPECT_EQ(Out.PackedNormal[3], 127);

  VertexBufferSet Buffers;
  Buffers.HighPrecisionTangents = true;
  Buffers.Init(0, 1, 4);
  // 70000 is held at the largest finite half, 0x7BFF, instead of becoming infinity, 0x7C00. 2^-20
  // is subnormal as a half: counted in units of 2^-24 it is 16, hence 0x0010 in the third word,
  // the x of UV1.
  V.UV0 = {70000.0f, 1.0f};
  V.UV1 = {std::ldexp(1.0f, -20), 0};
  V.Tangent = {{0.5f, 0, 0}, true};
  WriteSectionVertex(Buffers, 0, V);
  int16_t Words[8];
  std::memcpy(Words, Buffers.TangentData.GetData(), 16);
  // 0.5 * 127 = 63.5 rounds to 64, and the 16-bit word then encodes 64/127. The wide format
  // therefore stores the 8-bit value in more bits and does not bring back the original 0.5.
  EXPECT_EQ(Words[0], PackSnorm16(64.0f / 127.0f));  // quantised to 8 bits first
  EXPECT_EQ(Words[3], 32767);
  EXPECT_EQ(Words[7], -32767);  // flipped: the determinant is negative
  uint16_t Halves[8];
  std::memcpy(Halves, Buffers.TexCoordData.GetData(), 16);
  EXPECT_EQ(Halves[0], 0x7BFF);
  EXPECT_EQ(Halves[1], 0x3C00);
  EXPECT_EQ(Halves[2], 0x0010);
}

class SectionedMeshRenderTest : public SectionedMeshTest {
 protected:
  void SetUp() override {
    SectionedMeshTest::SetUp();
    SetPlain(0, Points(4), {0, 1, 2, 1, 2, 3, 0});  // 7 indices: two triangles
    SetPlain(1, Points(3), {});                     // vertices, no indices: not drawn
    SetPlain(2, Points(3), {0, 1, 2});
    ASSERT_TRUE(C->RegisterWithWorld(&Scope.GetWorld()));
    FlushRenderCommands();
  }
  // Asks the component each time, since unregistering and registering again replaces the proxy and
  // a kept pointer would go stale.
  SectionedMeshRenderProxy* Proxy() const { return static_cast<SectionedMeshRenderProxy*>(C->GetRenderProxy()); }
  // Moves section 0, hides section 2 and sends an update of the wrong size.
  void Edit() {
    C->UpdateSection(0, Points(4, 5.0f), NoVectors, NoUVs, NoUVs, NoUVs, NoUVs, NoColors, NoTangents);
    C->SetSectionVisible(2, false);
    struct StaleCommand {
      SectionedMeshRenderProxy* Target;
      SectionUpdateRecord* Record;
    };
    // Nine vertices are aimed at a section of four. The proxy has to compare the counts and drop
    // the record, as its buffers hold only four. The command goes straight to the proxy because
    // the component's own UpdateSection refuses a wrong count before anything is sent.
    auto* Command = new StaleCommand{Proxy(), new SectionUpdateRecord{0, {}}};
    Command->Record->Vertices.AddDefaulted(9);
    // The lambda captures nothing, so what it needs travels through the argument. That lives on
    // the heap because the command may run later on another thread, and the lambda deletes it
    // after use.
    RunOnRenderSide(
        [](void* Argument) {
          auto* S = static_cast<StaleCommand*>(Argument);
          S->Target->UpdateSection(S->Record);
          delete S;
        },
        Command);
    FlushRenderCommands();
  }
};

TEST_F(SectionedMeshRenderTest, ProxyBuildsDrawnSectionsAndBatchesVisibleOnes) {
  SectionedMeshRenderProxy* P = Proxy();
  ASSERT_NE(P, nullptr);
  ASSERT_EQ(P->GetSectionRenderData().GetCount(), 3);
  // A section that is not drawn keeps a null entry, so places in the render data still equal
  // section numbers.
  EXPECT_EQ(P->GetSectionRenderData()[1], nullptr);
  const SectionRenderDataRecord* R = P->GetSectionRenderData()[0];
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(R->IndexCopy.GetCount(), 6);
  EXPECT_TRUE(R->Factory.IsInitialized());
  SceneView View;
  // The same view is listed twice and the mask 0x1 selects just the first. Ignoring the mask would
  // give four batches: two drawn sections times two views.
  DynArray<const SceneView*> Views{&View, &View};
  RenderBatchCollector Collector;
  P->GetDynamicBatches(Views, 0x1u, Collector);
  ASSERT_EQ(Collector.GetBatches().GetCount(), 2);  // sections 0 and 2, view 0 only
  EXPECT_EQ(Collector.GetBatches()[0].Batch->Elements[0].TriangleCount, 2u);
  EXPECT_EQ(Collector.GetBatches()[0].Batch->Elements[0].MaxVertexIndex, 3u);
  EXPECT_NE(Collector.GetBatches()[0].Batch->Material, nullptr);
  EXPECT_NE(P->GetViewRelevance(View).Flags & ViewRelevanceFlag::Dynamic, 0u);
}

// Each collection's batches read the primitive values of a frame record on
// that collector's frame list; a second collector's frame has its own, and
// the frame's end takes the records away.
TEST_F(SectionedMeshRenderTest, BatchesReadAFramePrimitiveRecordOfTheirOwnFrame) {
  SectionedMeshRenderProxy* P = Proxy();
  ASSERT_NE(P, nullptr);
  SceneView View;
  DynArray<const SceneView*> Views{&View};
  RenderBatchCollector First, Second;
  P->GetDynamicBatches(Views, 0x1u, First);
  P->GetDynamicBatches(Views, 0x1u, Second);
  ASSERT_EQ(First.GetFrameRecords().GetCount(), 1);
  ASSERT_EQ(Second.GetFrameRecords().GetCount(), 1);
  auto* Record = dynamic_cast<FramePrimitiveRecord*>(First.GetFrameRecords()[0]);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Record) % 16, 0u);
  EXPECT_EQ(Record->BufferId, -1);
  EXPECT_EQ(Record->Usage, 4);
  EXPECT_EQ(Record->Kind, 2);
  EXPECT_EQ(Record->Buffer, nullptr);
  EXPECT_EQ(Record->Layout, nullptr);
  ASSERT_EQ(First.GetBatches().GetCount(), 2);
  // Both batches point at the one record instead of holding copies, so the record has to live as
  // long as the batches that read it.
  for (const CollectedBatch& Batch : First.GetBatches()) EXPECT_EQ(Batch.Batch->Elements[0].PrimitiveData, &Record->Data);
  EXPECT_NE(Second.GetBatches()[0].Batch->Elements[0].PrimitiveData, &Record->Data);
  PrimitiveShaderData Expected;
  Expected.Fill(P->LocalToWorld, C->LocalBounds);
  EXPECT_EQ(std::memcmp(&Record->Data, &Expected, sizeof(Expected)), 0);
  First.EndFrame();
  Second.EndFrame();
  EXPECT_TRUE(First.GetFrameRecords().IsEmpty());
  EXPECT_EQ(MemoryStack::Get().GetNumMarks(), 0);
}

TEST_F(SectionedMeshRenderTest, GpuGeometryIsBuiltOnlyWhereEnabledAndListsVisibleSections) {
  for (const SectionRenderDataRecord* R : Proxy()->GetSectionRenderData())
    if (R) {
      EXPECT_EQ(R->Geometry.GetBuildCount(), 0);  // the enable byte is off by default
    }
  DynArray<GpuGeometryInstance> None;
  Proxy()->GetGpuGeometryInstances(None);
  EXPECT_TRUE(None.IsEmpty());

  const uint8_t Saved = GpuGeometryEnableByte;
  GpuGeometryEnableByte = 1;
  // The existing proxy was made with the byte off and holds no geometry. Registering again makes a
  // new proxy, whose sections are built under the new value.
  C->UnregisterFromWorld();
  ASSERT_TRUE(C->RegisterWithWorld(&Scope.GetWorld()));
  FlushRenderCommands();
  const SectionRenderDataRecord* R = Proxy()->GetSectionRenderData()[0];
  ASSERT_NE(R, nullptr);
  ASSERT_TRUE(R->Geometry.IsValid());
  const RenderMeshSection& D = R->Geometry.Description;
  EXPECT_EQ(D.IndexBuffer.Get(), R->IndexBuffer.Get());
  EXPECT_EQ(D.TriangleCount, 2);
  ASSERT_EQ(D.Segments.GetCount(), 1);
  const RenderMeshSegment& S = D.Segments[0];
  EXPECT_EQ(S.VertexBuffer.Get(), R->VertexBuffers.PositionBuffer.Get());
  EXPECT_EQ((std::vector<int32_t>{S.VertexFormat, S.VertexOffset, S.VertexStride, S.FirstTriangle, S.TriangleCount}),
            (std::vector<int32_t>{3, 0, 12, 0, 2}));
  EXPECT_EQ((std::vector<int>{S.ForceOpaque, S.Enabled, S.CastsShadow}), (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(R->Geometry.GetBuiltTriangleCount(), 2);

  C->SetSectionVisible(2, false);
  FlushRenderCommands();
  DynArray<GpuGeometryInstance> Instances;
  Proxy()->GetGpuGeometryInstances(Instances);
  ASSERT_EQ(Instances.GetCount(), 1);  // section 1 is not drawn, section 2 hidden
  EXPECT_EQ(Instances[0].Geometry, &R->Geometry);
  EXPECT_EQ(Instances[0].Batch.Elements[0].TriangleCount, 2u);
  EXPECT_EQ(Instances[0].Batch.Elements[0].UserIndex, 0);
  ASSERT_NE(Instances[0].Batch.Elements[0].PrimitiveData, nullptr);
  EXPECT_EQ(Instances[0].Batch.Elements[0].PrimitiveData->LocalBoundsMax.x, 3.0f);  // section 0 spans x 0..3
  GpuGeometryEnableByte = Saved;
}

TEST(SectionRenderData, GpuGeometryCountsWholeTrianglesOfTheIndexCopy) {
  InitializeGpuDevice();
  SectionRenderDataRecord Record;
  Record.VertexBuffers.Init(0, 3, SectionTexCoordChannels);
  Record.VertexBuffers.CreateGpuBuffers();
  Record.IndexCopy = {0, 1, 2, 2, 1, 0, 1};  // 7 indices
  GpuResourceCreateInfo Info;
  Info.InitialData = Record.IndexCopy.GetData();
  // 28 bytes are seven 4-byte indices, one more than two triangles need. The expected count is 7 /
  // 3 = 2, as the last index forms no triangle by itself.
  Record.IndexBuffer = InitializeGpuDevice().CreateIndexBuffer(4, 28, GpuBufferUsage::Static, Info);
  Record.InitGpuGeometry();
  EXPECT_EQ(Record.Geometry.Description.TriangleCount, 2);
  EXPECT_EQ(Record.Geometry.Description.Segments[0].TriangleCount, 2);
  EXPECT_EQ(Record.Geometry.GetBuiltTriangleCount(), 2);
  Record.InitGpuGeometry();  // built anew: still one segment
  EXPECT_EQ(Record.Geometry.Description.Segments.GetCount(), 1);
  EXPECT_EQ(Record.Geometry.GetBuildCount(), 2);
}

TEST_F(SectionedMeshRenderTest, SuppressedProxyUpdatesLeaveTheProxyAsItWas) {
  const ProxySnapshot Before = Snapshot(*Proxy(), 0);
  C->SuppressProxyUpdates = true;
  C->UpdateSection(0, Points(4, 5.0f), NoVectors, NoUVs, NoUVs, NoUVs, NoUVs, NoColors, NoTangents);
  FlushRenderCommands();
  EXPECT_EQ(C->Sections[0].Vertices[0].Position.x, 5.0f);  // the section itself changes
  EXPECT_TRUE(Snapshot(*Proxy(), 0) == Before);
  C->SuppressProxyUpdates = false;
  // With the flag cleared, the same kind of edit arrives again. Without this half the test would
  // also pass if updates never reached the proxy at all.
  C->UpdateSection(0, Points(4, 6.0f), NoVectors, NoUVs, NoUVs, NoUVs, NoUVs, NoColors, NoTangents);
  FlushRenderCommands();
  EXPECT_FALSE(Snapshot(*Proxy(), 0) == Before);
}

TEST_F(SectionedMeshRenderTest, UpdatedTextureCoordinatesMatchTheVertexByVertexPacking) {
  DynArray<Vector2> UV0, UV3;
  for (int32_t I = 0; I < 4; ++I) {
    UV0.Add({float(I) * 0.3f, 70000.0f});  // 70000: the largest finite half
    UV3.Add({std::ldexp(1.0f, -20 - I), -1.0f});  // subnormal halves
  }
  const DynArray<Vector3> P = Points(4, 1.0f);
  C->UpdateSection(0, P, NoVectors, UV0, NoUVs, NoUVs, UV3, NoColors, NoTangents);
  FlushRenderCommands();
  const VertexBufferSet& Updated = Proxy()->GetSectionRenderData()[0]->VertexBuffers;
  VertexBufferSet Expected;
  Expected.Init(0, 4, SectionTexCoordChannels);
  for (int32_t I = 0; I < 4; ++I) WriteSectionVertex(Expected, I, C->Sections[0].Vertices[I]);
  // The counts must agree before memcmp, which reads the expected number of bytes from both sides.
  ASSERT_EQ(Updated.TexCoordData.GetCount(), Expected.TexCoordData.GetCount());
  EXPECT_EQ(std::memcmp(Updated.TexCoordData.GetData(), Expected.TexCoordData.GetData(),
                        size_t(Expected.TexCoordData.GetCount())), 0);
  EXPECT_EQ(std::memcmp(Updated.TangentData.GetData(), Expected.TangentData.GetData(),
                        size_t(Expected.TangentData.GetCount())), 0);
}

TEST_F(SectionedMeshRenderTest, ViewRelevanceBitsFollowTheProxySettings) {
  namespace F = ViewRelevanceFlag;
  struct Case {
    bool Editor;
    uint8_t CollisionMode;
    bool Outline;
    bool OwnerNoSee;
    uint32_t Expected;  // besides Draw and Shadow, which the host's view queries decide
  };
  // The collision-only mode drops the main pass and the mode with geometry keeps it; both set the
  // editor bits even though Editor is false.
  const Case Cases[] = {
      {false, CollisionViewModeNone, false, false, F::Dynamic | F::MainPass},
      {true, CollisionViewModeNone, false, false, F::Dynamic | F::MainPass | F::Editor},
      {false, CollisionViewModeNone, true, true, F::Dynamic | F::MainPass | F::SelectionOutline | F::OwnerVisibility},
      {false, CollisionViewModeCollisionOnly, false, false, F::Dynamic | F::EditorCollision | F::Editor},
      {false, CollisionViewModeWithGeometry, false, false, F::Dynamic | F::MainPass | F::EditorCollision | F::Editor},
  };
  SceneView View;
  // C names the table row here and hides the fixture's component of the same name. The settings
  // are changed in place on one proxy, so each row writes all four fields and inherits nothing
  // from the row before.
  for (const Case& C : Cases) {
    RenderProxySettings& Settings = Proxy()->EditSettings();
    Settings.Editor = C.Editor;
    Settings.CollisionViewMode = C.CollisionMode;
    Settings.SelectionOutline = C.Outline;
    Settings.OwnerNoSee = C.OwnerNoSee;
    const ViewRelevance R = Proxy()->GetViewRelevance(View);
    uint32_t Expected = C.Expected;
    if (Proxy()->IsShownInView(View)) Expected |= F::Draw;
    if (Proxy()->QueryViewFlag(View)) Expected |= F::Shadow;
    EXPECT_EQ(R.Flags, Expected) << int(C.CollisionMode) << C.Editor << C.Outline;
    EXPECT_EQ(R.Bytes[2], ViewRelevanceDynamicElements);
  }
}

TEST_F(SectionedMeshRenderTest, RenderCommandsGiveTheSameProxyInlineAndOnTheRenderThread) {
  Edit();
  const ProxySnapshot Inline0 = Snapshot(*Proxy(), 0), Inline2 = Snapshot(*Proxy(), 2);
  EXPECT_FALSE(Inline2.Visible);
  float X;
  std::memcpy(&X, Inline0.Positions.data(), 4);
  EXPECT_EQ(X, 5.0f);  // the stale update of 9 vertices was dropped, the real one applied
  SceneView View;
  RenderBatchCollector Hidden;
  Proxy()->GetDynamicBatches({&View}, 1u, Hidden);
  EXPECT_EQ(Hidden.GetBatches().GetCount(), 1);

  // The same edits on a fresh component whose commands go to the render thread.
  C->UnregisterFromWorld();
  // The first Edit left section 2 hidden. Showing it before the new proxy is made gives the second
  // run a visible section to hide.
  C->SetSectionVisible(2, true);
  ASSERT_TRUE(C->RegisterWithWorld(&Scope.GetWorld()));
  ASSERT_TRUE(StartRenderThread());
  Edit();
  StopRenderThread();
  EXPECT_TRUE(Snapshot(*Proxy(), 0) == Inline0);
  EXPECT_TRUE(Snapshot(*Proxy(), 2) == Inline2);
}

TEST_F(SectionedMeshTest, EndToEndScriptEditsReachTheProxyAndCollision) {
  C->UseAsyncCooking = 1;
  ASSERT_TRUE(C->RegisterWithWorld(&Scope.GetWorld()));
  ASSERT_TRUE(StartRenderThread());
  ReflectedFunction* Set = C->FindFunctionIfPresent(InternedName(u"SetSection"));
  ReflectedFunction* Update = C->FindFunctionIfPresent(InternedName(u"UpdateSection"));
  ASSERT_NE(Set, nullptr);
  ASSERT_NE(Update, nullptr);
  SectionedMeshComponent::SetSectionParameters SetArgs;
  SetArgs.SectionIndex = 0;
  SetArgs.Vertices = Points(3);
  SetArgs.Triangles = {0, 1, 2};
  SetArgs.CreateCollision = true;
  ASSERT_TRUE(CallScriptFunction(C, Set, &SetArgs));
  // The proxy must hold section 0 before the update below is sent, because an update carries
  // vertices for a section that already exists there.
  C->UpdateRenderStateIfDirty();  // the end of the frame rebuilds the proxy
  FlushRenderCommands();
  SectionedMeshComponent::UpdateSectionParameters UpdateArgs;
  UpdateArgs.SectionIndex = 0;
  UpdateArgs.Vertices = Points(3, 2.0f);
  ASSERT_TRUE(CallScriptFunction(C, Update, &UpdateArgs));
  FlushRenderCommands();
  StopRenderThread();
  SectionedMeshRenderProxy* P = static_cast<SectionedMeshRenderProxy*>(C->GetRenderProxy());
  ASSERT_NE(P, nullptr);
  float X;
  // The temporary byte array lives until the end of the full expression, so its data is still
  // there while memcpy reads it.
  std::memcpy(&X, BufferBytes(P->GetSectionRenderData()[0]->VertexBuffers.PositionBuffer).data(), 4);
  EXPECT_EQ(X, 2.0f);
  SceneView View;
  RenderBatchCollector Collector;
  P->GetDynamicBatches({&View}, 1u, Collector);
  EXPECT_EQ(Collector.GetBatches().GetCount(), 1);
  ASSERT_EQ(C->PendingCollisionSetups.GetCount(), 1);
  EXPECT_EQ(C->OwnCollisionSetup, nullptr);
  GetCoreTicker().Tick(0.016f);  // a later frame
  ASSERT_NE(C->OwnCollisionSetup, nullptr);
  EXPECT_TRUE(C->OwnCollisionSetup->HasPhysicsData());
  EXPECT_EQ(C->Body.GetTriMeshVertices().GetCount(), 3);
}

}  // namespace

namespace {

// A component made and destroyed without sections makes no collision,
// proxy or fence, and hands back every block it took.
TEST(SectionedMeshDestruct, AComponentWithoutSectionsReleasesOnlyWhatItTook) {
  InitializeGpuDevice();
  FlushRenderCommands();
  const int32_t FencesBefore = GetRenderFencePoolSize();
  // The steps depend on their order: marking makes the component collectable, the collection
  // destroys it, and the flush lets any render commands left from that run. Only then can the
  // counts be compared.
  auto MakeAndDestroy = [] {
    auto* Component = ConstructObject<SectionedMeshComponent>(GetDefaultObjectOwner());
    EXPECT_EQ(Component->GetRenderProxy(), nullptr);
    Component->MarkForDisposal();
    CollectGarbage();
    FlushRenderCommands();
  };
  MakeAndDestroy();  // the object table and the class's names take their blocks once
  CountingAllocator Counter;
  for (int Round = 0; Round < 4; ++Round) MakeAndDestroy();
  // Guards the next check, which would pass with zero against zero if the counter saw no
  // allocation.
  EXPECT_GT(Counter.Allocations(), 0);
  EXPECT_EQ(Counter.Frees(), Counter.Allocations()) << "a block of a component outlived it";
  EXPECT_EQ(GetRenderFencePoolSize(), FencesBefore);
}

}  // namespace
