/*
 * Checks the tables that sort a mesh level's triangles by the largest red value among their
 * corners, and the cache that shares those tables between instances. BucketMesh supplies meshes
 * with repeatable random colours, InstanceData selects sections of them, and ScanPerBucket works
 * out the expected table slowly but simply. The last two tests are separate: one covers when a
 * spawn count list leaves its inline storage, the other how a requested level is brought into
 * range.
 */
#include "effects/runtime/triangle_bucket_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "effects/runtime/emitter_runtime.h"

namespace {

// A mesh of Triangles separate triangles in Sections equal sections, every
// vertex coloured with a pseudo-random red value (blue, green, red, alpha).
struct BucketMesh {
  StaticMesh Mesh;
  std::vector<int32_t> Indices;
  std::vector<Vector3> Positions;
  std::vector<uint32_t> Colors;
  std::vector<MeshRenderSection> Sections;

  // The fixed seed makes runs repeatable, and another seed gives the same geometry with other
  // colours. Triangles should divide evenly by SectionCount, since any remainder belongs to no
  // section.
  BucketMesh(int32_t Triangles, int32_t SectionCount, bool WithColors = true, uint32_t Seed = 3) {
    std::mt19937 Random(Seed);
    for (int32_t v = 0; v < 3 * Triangles; ++v) {
      Indices.push_back(v);
      Positions.push_back({float(v), 0, 0});
      // Red sits in bits 16 to 23, which in little-endian memory is the third byte, after blue
      // 0xB0 and green 0xA0.
      Colors.push_back((uint32_t(Random() & 0xFF) << 16) | 0xFF000000u | 0x0000A0B0u);
    }
    const int32_t PerSection = Triangles / SectionCount;
    for (int32_t s = 0; s < SectionCount; ++s) {
      // A section starts at a position in the index list, three per triangle: with 5000 triangles
      // per section, section 2 starts at 30000.
      Sections.push_back({uint32_t(3 * s * PerSection), uint32_t(PerSection)});
    }
    MeshLodDescription Lod;
    Lod.Indices = Indices;
    Lod.Positions = Positions;
    if (WithColors) Lod.Colors = Colors;
    Lod.Sections = Sections;
    EXPECT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
  }
};

// The table by one scan of the listed triangles per bucket value.
TriangleBucketTable ScanPerBucket(const MeshLodInstanceData& Data) {
  TriangleBucketTable Table;
  const MeshLodResource& Lod = *Data.Mesh->GetLod(SelectAvailableLod(Data.Mesh->GetRenderData(), Data.RequestedLod));
  const MeshVertexBufferView Colors = Lod.GetColorBuffer();
  const MeshIndexData Indices = Lod.GetIndexData();
  // Goes from a position in the index list to the vertex it names and reads byte 2 of that
  // vertex's colour.
  auto Red = [&](int32_t Position) { return Colors.Base[Indices.Get(Position) * Colors.Stride + 2]; };
  for (int32_t v = 0; v < TriangleBucketCount; ++v) {
    // The start is stored before the bucket's triangles are added, so an empty bucket has the same
    // start as the next one.
    Table.BucketStarts.Add(Table.TriangleStarts.GetCount());
    for (int32_t Section : Data.Sections) {
      const MeshRenderSection& Run = Lod.GetSections()[Section];
      for (uint32_t t = 0; t < Run.TriangleCount; ++t) {
        const int32_t First = int32_t(Run.FirstIndex + 3 * t);
        // Corners with reds 12, 200 and 37 put the triangle into bucket 200. Within a bucket
        // triangles keep the order of the listed sections, then of the index list.
        const int32_t M = std::max({Red(First), Red(First + 1), Red(First + 2)});
        if (M == v) Table.TriangleStarts.Add(First);
      }
    }
  }
  return Table;
}

MeshLodInstanceData InstanceData(const MeshRecord& Mesh, std::vector<int32_t> Sections) {
  MeshLodInstanceData Data;
  // Keeps the mesh's address, so the mesh must outlive the returned data. The requested level
  // stays at its default.
  Data.Mesh = &Mesh;
  for (int32_t Section : Sections) Data.Sections.Add(Section);
  return Data;
}

}  // namespace

TEST(TriangleBucketTable, BuildEqualsOneScanPerBucket) {
  BucketMesh Big(20000, 4);
  // Leaving out section 1 and listing 2 before 0 shows that the build follows the list and not the
  // mesh's order. Three sections of 5000 give the 15000 triangles checked below.
  const MeshLodInstanceData Data = InstanceData(Big.Mesh, {2, 0, 3});
  TriangleBucketTable Built;
  ASSERT_TRUE(TriangleBucketTable::Build(Built, Data));
  const TriangleBucketTable Reference = ScanPerBucket(Data);
  EXPECT_EQ(Built.BucketStarts, Reference.BucketStarts);
  EXPECT_EQ(Built.TriangleStarts, Reference.TriangleStarts);
  EXPECT_EQ(Built.TriangleStarts.GetCount(), 15000);
  EXPECT_EQ(Big.Mesh.GetLod(0)->GetIndexData().BytesPerIndex, 2) << "60000 vertices fit 16-bit indices";
  EXPECT_EQ(Big.Mesh.GetLod(0)->GetReferenceCount(), 1) << "the build let go of the level";

  // 90000 vertices are more than 16 bits can number, so this mesh covers the 32-bit index path.
  // Built still holds the previous table, which the build must replace.
  BucketMesh Wide(30000, 1);
  const MeshLodInstanceData WideData = InstanceData(Wide.Mesh, {0});
  ASSERT_EQ(Wide.Mesh.GetLod(0)->GetIndexData().BytesPerIndex, 4);
  ASSERT_TRUE(TriangleBucketTable::Build(Built, WideData));
  EXPECT_EQ(Built.TriangleStarts, ScanPerBucket(WideData).TriangleStarts);
}

TEST(TriangleBucketCache, SharesTablesPerMeshAndSectionOrder) {
  BucketMesh Mesh(64, 4);
  TriangleBucketTableRef A, B, Reordered, None;
  TriangleBucketCache::FindOrBuild(A, InstanceData(Mesh.Mesh, {0, 1}));
  TriangleBucketCache::FindOrBuild(B, InstanceData(Mesh.Mesh, {0, 1}));
  TriangleBucketCache::FindOrBuild(Reordered, InstanceData(Mesh.Mesh, {1, 0}));
  // An empty section list is a valid request: it gives a table without triangles, whose starts are
  // all 0, and not a null result.
  TriangleBucketCache::FindOrBuild(None, InstanceData(Mesh.Mesh, {}));
  ASSERT_TRUE(A.Get());
  EXPECT_EQ(A.Get(), B.Get()) << "same mesh and sections: one table";
  EXPECT_NE(A.Get(), Reordered.Get());
  // The order of sections changes the order inside the buckets, so it has to be part of the key.
  EXPECT_NE(TriangleBucketCache::KeyOf(InstanceData(Mesh.Mesh, {0, 1})),
            TriangleBucketCache::KeyOf(InstanceData(Mesh.Mesh, {1, 0})));
  EXPECT_EQ(TriangleBucketCache::KeyOf(InstanceData(Mesh.Mesh, {})), HashPointer(&Mesh.Mesh));
  ASSERT_TRUE(None.Get());
  EXPECT_EQ(None->TriangleStarts.GetCount(), 0);
  for (int32_t Start : None->BucketStarts) EXPECT_EQ(Start, 0);
  EXPECT_EQ(A.GetSharedReferenceCount(), 3) << "cache, A and B";
}

TEST(TriangleBucketCache, ACollidingKeyGetsATableOfItsOwn) {
  BucketMesh First(16, 1, true, 1);
  BucketMesh Second(16, 1, true, 2);
  TriangleBucketTableRef A, B, Again;
  // One key is forced on two meshes of equal size but different colours, so a lookup that trusted
  // the key alone would return the first mesh's table for the second.
  const uint32_t Key = 0x5EED;
  TriangleBucketCache::FindOrBuildWithKey(A, InstanceData(First.Mesh, {0}), Key);
  TriangleBucketCache::FindOrBuildWithKey(B, InstanceData(Second.Mesh, {0}), Key);
  TriangleBucketCache::FindOrBuildWithKey(Again, InstanceData(Second.Mesh, {0}), Key);
  ASSERT_TRUE(A.Get() && B.Get());
  EXPECT_NE(A.Get(), B.Get());
  // The second table must also be found again under the shared key, not rebuilt on each request.
  EXPECT_EQ(B.Get(), Again.Get());
  EXPECT_EQ(B->TriangleStarts, ScanPerBucket(InstanceData(Second.Mesh, {0})).TriangleStarts);
}

TEST(TriangleBucketCache, ALevelWithoutColoursBuildsNothingAndCachesNothing) {
  BucketMesh Plain(8, 1, false);
  TriangleBucketTableRef Out;
  TriangleBucketCache::FindOrBuild(Out, InstanceData(Plain.Mesh, {0}));
  EXPECT_EQ(Out.Get(), nullptr);
  TriangleBucketTable Table;
  // A failed build reports false and leaves the output table as it was.
  EXPECT_FALSE(TriangleBucketTable::Build(Table, InstanceData(Plain.Mesh, {0})));
  EXPECT_TRUE(Table.BucketStarts.IsEmpty()) << "unchanged";
  StaticMesh Empty;
  EXPECT_FALSE(TriangleBucketTable::Build(Table, InstanceData(Empty, {0}))) << "no levels";
}

TEST(EmitterContainers, TheSeventeenthSpawnCountMovesToTheHeap) {
  EmitterEventRecord Record;
  for (int32_t i = 0; i < 16; ++i) Record.SpawnCounts.Add(i);
  EXPECT_TRUE(Record.SpawnCounts.UsesInlineStorage());
  Record.SpawnCounts.Add(16);
  EXPECT_FALSE(Record.SpawnCounts.UsesInlineStorage());
  // Growing to 17 elements asks for 17 + 6 + 16 = 39, as 51 / 8 rounds down to 6; the upper bound
  // leaves room for the allocator's rounding.
  EXPECT_GE(Record.SpawnCounts.GetCapacity(), 39) << "17 + 51 / 8 + 16 before quantisation";
  EXPECT_LE(Record.SpawnCounts.GetCapacity(), 48);
  for (int32_t i = 0; i < 17; ++i) EXPECT_EQ(Record.SpawnCounts[i], i);
}

TEST(HostMeshModel, SelectAvailableLodStaysInsideTheLevels) {
  MeshRenderData Data;
  EXPECT_EQ(SelectAvailableLod(Data, 0), -1);
  // Null levels are enough here, because the choice depends on how many there are and on
  // MinimumLod.
  MeshLodResource* Levels[3] = {};
  for (MeshLodResource*& Level : Levels) Data.Lods.Add(Level);
  Data.MinimumLod = 1;
  // Pairs of requested and expected level. With levels 0 to 2 and a minimum of 1, requests 0 and
  // -4 rise to 1 and request 7 falls to 2.
  const int32_t Cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {7, 2}, {-4, 1}};
  for (const auto& C : Cases) EXPECT_EQ(SelectAvailableLod(Data, C[0]), C[1]) << C[0];
}
