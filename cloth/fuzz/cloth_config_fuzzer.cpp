// Loads a cloth settings record from arbitrary bytes under a forced format
// version. The first byte picks the record (bit 0) and the version (bits
// 1-2, modulo the record's version count); the rest is the stored form.
// A load either sets the error flag or gives a record whose saved form
// loads back into a record that saves the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cloth/cloth_config.h"
#include "host/io/archive.h"
#include "host/objects/objects.h"

namespace {

template <typename Record>
void LoadAndCompare(const uint8_t* Stream, size_t Size, const Guid& Key, int32_t Version) {
  MemoryReader Reader(Stream, int64_t(Size));
  Reader.SetFormatVersion(Key, Version);
  Record* Loaded = ConstructObject<Record>(GetDefaultObjectOwner());
  if (!Loaded) std::abort();
  Loaded->Serialize(Reader);
  if (!Reader.HasError()) {
    std::vector<uint8_t> Saved, Again;
    {
      MemoryWriter Writer(Saved);
      Loaded->Serialize(Writer);
    }
    Record* Reloaded = ConstructObject<Record>(GetDefaultObjectOwner());
    if (!Reloaded) std::abort();
    MemoryReader Back(Saved);
    Reloaded->Serialize(Back);
    if (Back.HasError()) std::abort();
    {
      MemoryWriter Writer(Again);
      Reloaded->Serialize(Writer);
    }
    if (Again != Saved) std::abort();
    Loaded->AfterLoad();
    Reloaded->MarkForDisposal();
  }
  Loaded->MarkForDisposal();
  CollectGarbage();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t Mode = Data[0];
  if (Mode & 1) {
    LoadAndCompare<ClothSolverConfig>(Data + 1, Size - 1, ClothSolverConfigVersionKey, (Mode >> 1) % 2);
  } else {
    LoadAndCompare<ClothMaterialConfig>(Data + 1, Size - 1, ClothMaterialConfigVersionKey, (Mode >> 1) % 3);
  }
  return 0;
}
