/*
 * Sorts the triangles of selected mesh sections into buckets by the highest red vertex color among
 * their corners, and shares the finished tables between callers. A lookup hashes the mesh and
 * section list to a key, compares the entries under that key in full, and builds and stores a
 * table if none matches. One lock covers the lookup, the build and the insertion.
 */
#include "effects/runtime/triangle_bucket_cache.h"

#include <mutex>

#include "core/containers/hash_map.h"
#include "core/containers/hashing.h"

CriticalSection TriangleBucketCacheLock{4000};

namespace {

// Mesh and section list are kept beside the table because an equal hash alone does not prove a
// match.
struct TriangleBucketEntry {
  const MeshRecord* Mesh = nullptr;
  DynArray<int32_t> Sections;
  TriangleBucketTableRef Table;
};

// Entries under one key: usually one; more only when hashes collide.
HashMap<uint32_t, DynArray<TriangleBucketEntry>>& GetTriangleBucketEntries() {
  // Allocated once and never destroyed, so no static destructor can run while tables are still in
  // use.
  static auto* Entries = new HashMap<uint32_t, DynArray<TriangleBucketEntry>>();
  return *Entries;
}

uint8_t RedOf(const MeshVertexBufferView& Colors, uint32_t Vertex) {
  // Widening before the multiplication keeps the byte offset from wrapping at 32 bits.
  return Colors.Base[size_t(Vertex) * Colors.Stride + 2];
}

}  // namespace

bool TriangleBucketTable::Build(TriangleBucketTable& Table, const MeshLodInstanceData& Data) {
  if (!Data.Mesh) return false;
  const MeshRenderData& RenderData = Data.Mesh->GetRenderData();
  const int32_t LodIndex = SelectAvailableLod(RenderData, Data.RequestedLod);
  if (LodIndex < 0) return false;
  const MeshLodResource* Lod = RenderData.Lods[LodIndex];
  // Held while the level's buffers are read; each return from here on has to release it.
  Lod->AddReference();
  const MeshVertexBufferView Colors = Lod->GetColorBuffer();
  if (Colors.VertexCount == 0) {
    Lod->ReleaseReference();
    return false;
  }
  Table.TriangleStarts.Empty();
  Table.BucketStarts.Reset();
  Table.BucketStarts.AddZeroed(TriangleBucketCount);
  const MeshIndexData Indices = Lod->GetIndexData();
  const DynArray<MeshRenderSection>& Sections = Lod->GetSections();
  // Corners with red 10, 200 and 90 put the triangle in bucket 200.
  auto BucketOf = [&](uint32_t First) {
    uint8_t Red = RedOf(Colors, Indices.Get(int32_t(First)));
    const uint8_t B = RedOf(Colors, Indices.Get(int32_t(First + 1)));
    const uint8_t C = RedOf(Colors, Indices.Get(int32_t(First + 2)));
    Red = B > Red ? B : Red;
    return C > Red ? C : Red;
  };
  // One counting pass, then a stable fill: the same table as scanning the
  // triangles once per bucket.
  int32_t Counts[TriangleBucketCount] = {};
  int32_t Total = 0;
  for (int32_t Section : Data.Sections) {
    if (!Sections.IsValidIndex(Section)) continue;
    const MeshRenderSection& Run = Sections[Section];
    for (uint32_t t = 0; t < Run.TriangleCount; ++t) ++Counts[BucketOf(Run.FirstIndex + 3 * t)];
    Total += int32_t(Run.TriangleCount);
  }
  int32_t Next[TriangleBucketCount];
  // Running sum: counts 2, 0, 3 give starts 0, 2, 2. An empty bucket shares its start with the
  // next one.
  for (int32_t v = 0, Start = 0; v < TriangleBucketCount; ++v) {
    Table.BucketStarts[v] = Start;
    Next[v] = Start;
    Start += Counts[v];
  }
  Table.TriangleStarts.AddZeroed(Total);
  for (int32_t Section : Data.Sections) {
    // Must skip exactly what the counting pass skipped, or the buckets would overrun their ranges.
    if (!Sections.IsValidIndex(Section)) continue;
    const MeshRenderSection& Run = Sections[Section];
    for (uint32_t t = 0; t < Run.TriangleCount; ++t) {
      const uint32_t First = Run.FirstIndex + 3 * t;
      // Stores the position of the first corner in the index buffer; Next advances while
      // BucketStarts stays put.
      Table.TriangleStarts[Next[BucketOf(First)]++] = int32_t(First);
    }
  }
  Lod->ReleaseReference();
  return true;
}

uint32_t TriangleBucketCache::KeyOf(const MeshLodInstanceData& Data) {
  uint32_t Key = HashPointer(Data.Mesh);
  for (int32_t Section : Data.Sections) Key = HashCombine(uint32_t(Section), Key);
  return Key;
}

TriangleBucketTableRef& TriangleBucketCache::FindOrBuild(TriangleBucketTableRef& Out, const MeshLodInstanceData& Data) {
  return FindOrBuildWithKey(Out, Data, KeyOf(Data));
}

TriangleBucketTableRef& TriangleBucketCache::FindOrBuildWithKey(TriangleBucketTableRef& Out,
                                                                const MeshLodInstanceData& Data, uint32_t Key) {
  std::lock_guard<CriticalSection> Guard(TriangleBucketCacheLock);
  // Cleared first, so a failed build hands back an empty reference.
  Out = TriangleBucketTableRef();
  DynArray<TriangleBucketEntry>* Entries = GetTriangleBucketEntries().Find(Key);
  if (Entries) {
    for (TriangleBucketEntry& Entry : *Entries) {
      if (Entry.Mesh == Data.Mesh && Entry.Sections == Data.Sections) {
        Out = Entry.Table;
        return Out;
      }
    }
  }
  TriangleBucketTableRef Built = MakeSharedInOneBlock<TriangleBucketTable, RefMode::Plain>();
  // A failure is not cached; the next call tries again.
  if (!TriangleBucketTable::Build(*Built, Data)) return Out;
  if (!Entries) Entries = &GetTriangleBucketEntries().FindOrAdd(Key);
  TriangleBucketEntry& Entry = (*Entries)[Entries->AddDefaulted()];
  Entry.Mesh = Data.Mesh;
  Entry.Sections = Data.Sections;
  Entry.Table = Built;
  Out = Built;
  return Out;
}
