// Loads a collider particle set from arbitrary bytes through a physics
// archive. The first byte picks the format versions (one value on each side
// of every threshold of the three keys: 10 x 2 x 2 combinations, forced on
// the inner archive); the rest is the stored form.
//
// A load must never crash or read through a null shape, must not record
// more tags than the bytes could hold, and, when it keeps the error flag
// clear, must save back and load again to the same data: the two saves are
// the same bytes and the shapes hash alike.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cloth/collision/collider_archive.h"
#include "host/io/archive.h"

namespace {

constexpr int32_t PhysicsVersions[] = {1, 2, 6, 9, 16, 20, 21, 25, 30, 31};
constexpr int32_t ReferenceVersions[] = {4, 5};
constexpr int32_t ListVersions[] = {0, 1};
// The least bytes a new tagged object takes: present flag, tag and, for a
// shape, its factory byte.
constexpr size_t BytesPerNewObject = 9;

struct Choice {
  int32_t Physics, Reference, List;
};

void Force(Archive& Ar, const Choice& C) {
  Ar.SetFormatVersion(PhysicsDataVersion, C.Physics);
  Ar.SetFormatVersion(ShapeReferenceVersion, C.Reference);
  Ar.SetFormatVersion(ShapeListVersion, C.List);
}

// Loads Bytes into Set; false when the load set the error flag.
bool LoadInto(const uint8_t* Bytes, size_t Size, const Choice& C, ColliderParticles& Set) {
  MemoryReader Reader(Bytes, int64_t(Size));
  Force(Reader, C);
  PhysicsArchive Ar(Reader, MakeStoredCollisionShape);
  SerializeColliderParticles(Ar, Set);
  if (size_t(Ar.GetLoadedObjects().GetCount()) > Size / BytesPerNewObject + 1) std::abort();
  return !Ar.Failed();
}

std::vector<uint8_t> SaveOf(ColliderParticles& Set, const Choice& C) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Force(Writer, C);
  {
    PhysicsArchive Ar(Writer, MakeStoredCollisionShape);
    SerializeColliderParticles(Ar, Set);
    if (Ar.Failed()) std::abort();
  }
  return Bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint32_t Pick = Data[0] % 40u;
  const Choice C{PhysicsVersions[Pick % 10], ReferenceVersions[(Pick / 10) % 2], ListVersions[Pick / 20]};
  ColliderParticles First;
  First.RegisterDynamicArrays();
  if (!LoadInto(Data + 1, Size - 1, C, First)) return 0;
  // Whatever loaded is usable: every shape answers a query.
  for (CollisionShape* Shape : First.Geometries)
    if (Shape) (void)Shape->GetSignedDistance({0.0f, 0.0f, 0.0f});
  const std::vector<uint8_t> Saved = SaveOf(First, C);
  ColliderParticles Second;
  Second.RegisterDynamicArrays();
  if (!LoadInto(Saved.data(), Saved.size(), C, Second)) std::abort();
  if (Second.GetCount() != First.GetCount()) std::abort();
  for (int32_t I = 0; I < First.GetCount(); ++I) {
    const CollisionShape* A = First.Geometries[I];
    const CollisionShape* B = Second.Geometries[I];
    if ((A == nullptr) != (B == nullptr)) std::abort();
    if (A && (A->GetKind() != B->GetKind() || A->GetHash() != B->GetHash())) std::abort();
  }
  if (SaveOf(Second, C) != Saved) std::abort();
  return 0;
}
