// Loads arbitrary bytes, with the archive's size limit on, as the stored
// arrays of a managed-array collection (each embedded array in turn), then
// edits what loaded with lists taken from the input's first bytes: element
// removal, reordering, index remapping and shifting of the set array, a
// copy and a swap. What loads without an error saves and loads again to
// the same bytes; removal keeps every array's count within what it was
// asked to keep, and reordering keeps the count. Nothing
// may crash, leak or hit undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/io/archive.h"
#include "mesh/conversion/managed_arrays.h"

namespace {

std::vector<uint8_t> SaveAll(EmbeddingManagedArrayCollection& Arrays) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  for (int32_t Index = 0; Index < EmbeddingManagedArrayCollection::EmbeddedArrayCount; ++Index)
    Arrays.GetEmbeddedArray(Index)->Serialize(Writer);
  return Bytes;
}

bool LoadAll(EmbeddingManagedArrayCollection& Arrays, const uint8_t* Data, size_t Size) {
  MemoryReader Reader(Data, int64_t(Size));
  Reader.SetSizeLimit(true);
  for (int32_t Index = 0; Index < EmbeddingManagedArrayCollection::EmbeddedArrayCount && !Reader.HasError(); ++Index)
    Arrays.GetEmbeddedArray(Index)->Serialize(Reader);
  return !Reader.HasError();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 4) return 0;
  // Byte 0 and 1: the edit lists' length and step, 2 and 3 the remap's.
  const int32_t ListLength = Data[0] % 16, Step = 1 + Data[1] % 4, MapLength = Data[2] % 32, MapShift = Data[3] % 8;
  EmbeddingManagedArrayCollection Arrays;
  if (!LoadAll(Arrays, Data + 4, Size - 4)) return 0;
  const std::vector<uint8_t> Saved = SaveAll(Arrays);
  EmbeddingManagedArrayCollection Again;
  if (!LoadAll(Again, Saved.data(), Saved.size()) || SaveAll(Again) != Saved) std::abort();

  DynArray<int32_t> Removed, Order, Map, Offsets;
  for (int32_t I = 0; I < ListLength; ++I) Removed.Add(I * Step);
  for (int32_t I = 0; I < MapLength; ++I) {
    Map.Add(I - MapShift);
    Offsets.Add(I % 3);
  }
  for (int32_t Index = 0; Index < EmbeddingManagedArrayCollection::EmbeddedArrayCount; ++Index) {
    ManagedArray& Array = *Arrays.GetEmbeddedArray(Index);
    const int32_t Count = Array.Num();
    Array.RemoveElements(Removed);
    if (Array.Num() > Count || Array.Num() < Count - ListLength) std::abort();
    // Reversed, one position past the front: the last element is new.
    const int32_t Kept = Array.Num();
    Order.Empty();
    for (int32_t I = Kept - 2; I >= -1; --I) Order.Add(I);
    Array.Reorder(Order);
    if (Array.Num() != Kept) std::abort();
    Array.RemapIndices(Map);
    Array.RemoveIndicesAndShift(Offsets, Removed);
    Again.GetEmbeddedArray(Index)->CopyFrom(Array);
    Again.GetEmbeddedArray(Index)->Swap(Array);
  }
  return 0;
}
