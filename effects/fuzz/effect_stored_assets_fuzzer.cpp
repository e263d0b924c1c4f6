// Loads arbitrary bytes, at the format version their first four bytes
// name (clamped to the known ones), as a stored effect asset, a stored
// emitter asset and sprite renderer settings B, each with the archive's
// size limit on. What loads without an error saves, loads again and saves
// to the same bytes, and goes through its after-load step. Nothing may
// crash, leak or hit undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/render/effect_renderer_settings.h"
#include "effects/render/testing/effect_load_input.h"
#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_asset.h"
#include "host/io/archive.h"
#include "host/objects/objects.h"

namespace {

template <typename Stored>
void LoadAndCompare(const uint8_t* Payload, int64_t Size, int32_t Version) {
  ReflectedObject* Owner = GetDefaultObjectOwner();
  auto* Loaded = static_cast<Stored*>(ConstructObject(Stored::StaticClass(), Owner, nullptr, ObjectFlagLoading));
  MemoryReader Reader(Payload, Size);
  Reader.SetSizeLimit(true);
  Reader.SetFormatVersion(EffectsFormatVersion, Version);
  Loaded->Serialize(Reader);
  if (!Reader.HasError()) {
    std::vector<uint8_t> Saved, Again;
    {
      MemoryWriter Writer(Saved);
      Writer.SetFormatVersion(EffectsFormatVersion, Version);
      Loaded->Serialize(Writer);
    }
    auto* Reloaded = static_cast<Stored*>(ConstructObject(Stored::StaticClass(), Owner, nullptr, ObjectFlagLoading));
    MemoryReader Back(Saved);
    Back.SetSizeLimit(true);
    Back.SetFormatVersion(EffectsFormatVersion, Version);
    Reloaded->Serialize(Back);
    if (Back.HasError()) std::abort();
    {
      MemoryWriter Writer(Again);
      Writer.SetFormatVersion(EffectsFormatVersion, Version);
      Reloaded->Serialize(Writer);
    }
    if (Again != Saved) std::abort();
    Loaded->AfterLoad();
    Reloaded->MarkForDisposal();
  }
  Loaded->MarkForDisposal();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  PrepareEffectDataLoads();
  if (Size < 4) return 0;
  int32_t Version = 0;
  std::memcpy(&Version, Data, 4);
  if (Version < 0) Version = 0;
  if (Version > EffectsFormatVersionNumber) Version = EffectsFormatVersionNumber;
  LoadAndCompare<EffectAsset>(Data + 4, int64_t(Size - 4), Version);
  LoadAndCompare<EmitterAsset>(Data + 4, int64_t(Size - 4), Version);
  LoadAndCompare<EffectRendererSettingsB>(Data + 4, int64_t(Size - 4), Version);
  CollectGarbage();
  return 0;
}
