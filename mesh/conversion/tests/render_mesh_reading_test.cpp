/*
 * Reads sections out of render meshes into plain arrays and copies a whole mesh component into a
 * sectioned one. The fixture builds a mesh with one level of detail whose precision, tangent
 * frames and processor access can be varied, which lets the tests reach both the normal path and
 * the warnings. A log capture and the named message log show what was reported. The last test
 * follows sections, materials and collision shapes from source to target.
 */
#include <gtest/gtest.h>

#include "host/text/message_log.h"

#include <vector>

#include "host/physics/collision_setup.h"
#include "host/render/material.h"
#include "host/render/render_device.h"
#include "host/testing/log_capture.h"
#include "host/testing/world_testing.h"
#include "mesh/conversion/render_mesh_reading.h"
#include "mesh/conversion/sectioned_mesh_component.h"

namespace {

// A level of ten vertices (vertex v at (v, 0, 0)), one triangle pair
// using 7, 3, 7, 9, 3, 1 and a second section of one triangle.
struct LevelFixture {
  StaticMesh Mesh;
  std::vector<Vector3> Positions, Frames;
  // The first six entries belong to section 0, whose repeats of 7 and 3 exercise the merging, and
  // the last three to section 1.
  std::vector<int32_t> Indices{7, 3, 7, 9, 3, 1, 0, 1, 2};
  DynArray<uint8_t> UVs;
  explicit LevelFixture(bool HighPrecision, bool WithFrames = true, bool CpuAccess = true) {
    std::vector<float> Pairs;
    for (int32_t V = 0; V < 10; ++V) {
      Positions.push_back({float(V), 0, 0});
      Frames.push_back({0, -1, 0});   // tangent
      // Deliberately half length, so a reader that normalized it would be noticed.
      Frames.push_back({0, 0, 0.5f});  // normal
      Pairs.push_back(float(V) * 0.25f);
      Pairs.push_back(1.0f);
    }
    UVs = PackMeshTextureCoordinates(Pairs, false);
    MeshLodDescription D;
    D.Indices = Indices;
    D.Positions = Positions;
    if (WithFrames) D.TangentFrames = Frames;
    // Only a pointer and a length are passed here, so UVs has to stay alive and unchanged while
    // the level is added.
    D.TextureCoordinates = {UVs.GetData(), size_t(UVs.GetCount())};
    D.TextureCoordinateChannels = 1;
    D.FullPrecisionUvs = false;
    // Each section gives its first index and its triangle count: the second starts at index 6 and
    // has one triangle.
    const MeshRenderSection Sections[2] = {{0, 2}, {6, 1}};
    D.Sections = Sections;
    MeshLodInfo Info;
    Info.HighPrecisionTangentFrames = HighPrecision;
    Info.AllowCpuAccess = CpuAccess;
    Mesh.SetName(String(u"Crate"));
    EXPECT_EQ(Mesh.AddLod(D, Info), MeshDataFault::None);
  }
};

bool LoggedText(const LogCapture& Log, const char16_t* Part) {
  // A hit in a single captured text is enough, and Part may stand anywhere in it.
  for (const std::u16string& Text : Log.Texts())
    if (Text.find(Part) != std::u16string::npos) return true;
  return false;
}

TEST(RenderMeshReading, MergesRepeatedRenderVerticesInFirstUseOrder) {
  for (bool HighPrecision : {false, true}) {
    SCOPED_TRACE(HighPrecision);
    LevelFixture Level(HighPrecision);
    DynArray<Vector3> P, N;
    DynArray<int32_t> T;
    DynArray<Vector2> UV;
    DynArray<MeshSectionTangent> Tan;
    MeshConversionLibrary::ReadRenderMeshSectionBuffers(&Level.Mesh, 0, 0, P, T, N, UV, Tan);
    ASSERT_EQ(P.GetCount(), 4);
    EXPECT_EQ(P[0].x, 7.0f);
    EXPECT_EQ(P[1].x, 3.0f);
    EXPECT_EQ(P[2].x, 9.0f);
    EXPECT_EQ(P[3].x, 1.0f);
    // New numbers are handed out at first use: 7 becomes 0, 3 becomes 1, the repeated 7 is 0
    // again, 9 becomes 2 and 1 becomes 3.
    EXPECT_EQ(std::vector<int32_t>(T.begin(), T.end()), (std::vector<int32_t>{0, 1, 0, 2, 1, 3}));
    // The low precision format stores coarser steps, hence the wider tolerance.
    EXPECT_NEAR(N[0].z, 0.5f, HighPrecision ? 1e-4f : 1e-2f);
    EXPECT_EQ(Tan[0].TangentX.y, -1.0f);
    EXPECT_FALSE(Tan[0].FlipBinormal);
    // The first output vertex is render vertex 7, and 7 * 0.25 = 1.75.
    EXPECT_EQ(UV[0].x, 1.75f);
    EXPECT_EQ(UV[0].y, 1.0f);
    // Out of range: untouched.
    MeshConversionLibrary::ReadRenderMeshSectionBuffers(&Level.Mesh, 0, 2, P, T, N, UV, Tan);
    MeshConversionLibrary::ReadRenderMeshSectionBuffers(&Level.Mesh, 1, 0, P, T, N, UV, Tan);
    MeshConversionLibrary::ReadRenderMeshSectionBuffers(nullptr, 0, 0, P, T, N, UV, Tan);
    EXPECT_EQ(P.GetCount(), 4);
  }
}

TEST(RenderMeshReading, WarnsForMissingAccessOrBuffersAndSkipsBadIndices) {
  LogCapture Log;
  // P starts with one point, so a read that stops early can be told from one that clears its
  // outputs.
  DynArray<Vector3> P{{5, 5, 5}}, N;
  DynArray<int32_t> T;
  DynArray<Vector2> UV;
  DynArray<MeshSectionTangent> Tan;
  LevelFixture NoFrames(false, false);
  MeshConversionLibrary::ReadRenderMeshSectionBuffers(&NoFrames.Mesh, 0, 0, P, T, N, UV, Tan);
  EXPECT_EQ(P.GetCount(), 1);  // untouched after the warning
  EXPECT_TRUE(LoggedText(Log, u"no processor-side vertex buffers"));
  LevelFixture Locked(false, true, false);
  MessageLog& Messages = GetMessageLog(u"MeshConversion");
  // The message log is looked up by name and may hold earlier messages; clearing it makes the
  // count of one below belong to this read.
  Messages.Clear();
  MeshConversionLibrary::ReadRenderMeshSectionBuffers(&Locked.Mesh, 0, 1, P, T, N, UV, Tan);
  EXPECT_TRUE(LoggedText(Log, u"'Crate' does not allow processor access"));
  // Text, the mesh's name, text: three tokens of one warning.
  ASSERT_EQ(Messages.GetMessageCount(), 1);
  const LoggedMessage Message = Messages.GetMessages()[0];
  EXPECT_EQ(Message.Severity, MessageSeverityWarning);
  ASSERT_EQ(Message.Tokens.GetCount(), 3);
  EXPECT_TRUE(Message.Tokens[1]->GetText() == String(u"Crate"));
  EXPECT_EQ(P.GetCount(), 3);  // read regardless

  // A packed view whose indices name vertices past its count.
  LevelFixture Level(false);
  PackedLodView View = MakePackedLodView(*Level.Mesh.GetLod(0));
  View.VertexCount = 8;  // vertex 9 is now out of range: the second triangle goes
  ASSERT_TRUE(MeshConversionLibrary::ReadPackedSection(View, 0, P, T, N, UV, Tan));
  // With eight vertices the highest valid index is 7, so 7, 3, 7 survives as 0, 1, 0 while 9, 3, 1
  // is dropped.
  EXPECT_EQ(std::vector<int32_t>(T.begin(), T.end()), (std::vector<int32_t>{0, 1, 0}));
  MeshRenderSection Past{7, 5};  // runs past the index data
  View.Sections = &Past;
  View.SectionCount = 1;
  ASSERT_TRUE(MeshConversionLibrary::ReadPackedSection(View, 0, P, T, N, UV, Tan));
  // Five triangles from index 7 would need 7 + 15 = 22 indices where the level has 9. The call
  // still returns true, but not even the first triangle fits.
  EXPECT_TRUE(T.IsEmpty());
}

TEST(RenderMeshReading, CopyingAComponentReplacesOnlyItsSections) {
  InitializeGpuDevice();
  TestWorldScope Scope;
  PlaceableObject* Owner = Scope.GetWorld().SpawnEntity(PlaceableObject::StaticClass());
  auto* Target = ConstructObject<SectionedMeshComponent>(Owner);
  const DynArray<Vector2> None;
  for (int32_t S = 0; S < 4; ++S)
    Target->SetSection(S, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {0, 1, 2}, {}, None, None, None, None, {}, {}, false);
  // An old shape that the copy must replace; if it were kept, the count of one further down would
  // fail.
  Target->AddCollisionConvexMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  Target->SetMaterial(3, GetDefaultMaterial(0));
  LevelFixture Level(false);
  auto* Source = ConstructObject<MeshComponent>(Owner);
  Source->SetMesh(&Level.Mesh);
  // The mesh's collision: a convex of 3 points (no volume) and one of 4,
  // and two materials.
  CollisionSetup* Collision = NewCollisionSetup(Owner);
  // The first shape is flat and must be left out. The second reaches 2 on each axis, which
  // identifies it in the target by its bounds.
  Collision->Convexes.AddDefaulted(2);
  Collision->Convexes[0].Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  Collision->Convexes[1].Vertices = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
  Level.Mesh.Collision = Collision;
  Material* Materials[2] = {ConstructObject<Material>(nullptr), ConstructObject<Material>(nullptr)};
  Level.Mesh.SetMaterials(Materials);
  // Read after all the setup, so that only rebuilds caused by the copy are counted.
  const int32_t Rebuilds = Target->GetCollisionSetup()->GetCreatedCount();
  MeshConversionLibrary::CopyMeshComponentToSectionedMesh(Source, 0, Target, true);
  ASSERT_EQ(Target->GetNumSections(), 4);
  // Section 0 uses the four distinct vertices 7, 3, 9 and 1.
  EXPECT_EQ(Target->Sections[0].Vertices.GetCount(), 4);
  EXPECT_EQ(Target->Sections[1].Vertices[0].Position.x, 0.0f);
  // The target's sections were set without collision, so this comes from the true passed to the
  // copy.
  EXPECT_EQ(Target->Sections[1].EnableCollision, 1);
  EXPECT_EQ(Target->Sections[2].Vertices[0].Position.x, 1.0f);  // left as it was
  ASSERT_EQ(Target->CollisionConvexShapes.GetCount(), 1);
  EXPECT_EQ(Target->CollisionConvexShapes[0].Vertices.GetCount(), 4);
  EXPECT_EQ(Target->CollisionConvexShapes[0].BoundsMax, (Vector3{2, 2, 2}));
  ASSERT_EQ(Target->GetCollisionSetup()->Convexes.GetCount(), 1);
  // Two sections set, the shapes cleared, one shape added: a rebuild each.
  EXPECT_EQ(Target->GetCollisionSetup()->GetCreatedCount(), Rebuilds + 4);
  EXPECT_EQ(Target->GetMaterial(0), Materials[0]);
  EXPECT_EQ(Target->GetMaterial(1), Materials[1]);
  EXPECT_EQ(Target->GetMaterial(3), GetDefaultMaterial(0));  // slots past the source's stay
  MeshConversionLibrary::CopyMeshComponentToSectionedMesh(nullptr, 0, Target, true);
  // Detached before disposal, so the mesh, which lives until the end of the test, does not keep
  // pointing to it.
  Level.Mesh.Collision = nullptr;
  Collision->MarkForDisposal();
  // These were created without an owner, so the test marks them for disposal itself.
  for (Material* M : Materials) M->MarkForDisposal();
}

}  // namespace
