// Loads arbitrary bytes, at the format version their first four bytes
// name (clamped to the known ones), as a stored effect asset, a stored
// emitter asset and sprite renderer settings B, each with the archive's
// size limit on. What loads without an error goes through its after-load
// step, then saves (in the current form), loads again and saves to the
// same bytes. Nothing may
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
#include "host/render/render_frame.h"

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
    // As a load does: the after-load step brings older data to the current
    // form, which is what a save writes and what then loads back.
    Loaded->AfterLoad();
    std::vector<uint8_t> Saved, Again;
    {
      MemoryWriter Writer(Saved);
      Loaded->Serialize(Writer);
    }
    auto* Reloaded = static_cast<Stored*>(ConstructObject(Stored::StaticClass(), Owner, nullptr, ObjectFlagLoading));
    MemoryReader Back(Saved);
    Back.SetSizeLimit(true);
    Reloaded->Serialize(Back);
    if (Back.HasError()) std::abort();
    Reloaded->AfterLoad();
    {
      MemoryWriter Writer(Again);
      Reloaded->Serialize(Writer);
    }
    if (Again != Saved) std::abort();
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
  // A collected emitter asset waits for the end of the render frame it was
  // collected in: the frame ends here, so that the next collection frees
  // it and each input gives back what it took.
  CollectGarbage();
  RenderFrameEnd();
  CollectGarbage();
  return 0;
}
