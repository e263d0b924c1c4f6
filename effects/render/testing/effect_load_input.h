#pragma once
// The input of the effect data loading checks: an int32 format version,
// then stored data loaded at that version as an effect script (serialise,
// then post-load), as card renderer settings and as an attribute record
// list. Tests make such inputs from saved objects; the fuzz target reads
// arbitrary ones.
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/render/effect_renderer_settings.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/attribute_records.h"
#include "effects/runtime/effect_script.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/variable_triple.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/io/archive.h"
#include "host/objects/objects.h"

// The type tables that loading effect data reads, built once.
inline void PrepareEffectDataLoads() {
  static const bool Prepared = [] {
    InitVmTypeCache();
    BuildWellKnownAttributes();
    BuildStaticAttributeVariableMaps();
    return true;
  }();
  (void)Prepared;
}

// Which of the three reads set the error flag (bit 0 script, 1 settings,
// 2 record list).
inline uint32_t LoadEffectDataInput(const uint8_t* Data, size_t Size) {
  if (Size < 4) return 7;
  int32_t Version = 0;
  std::memcpy(&Version, Data, 4);
  if (Version < 0) Version = 0;
  if (Version > EffectsFormatVersionNumber) Version = EffectsFormatVersionNumber;
  const uint8_t* Payload = Data + 4;
  const int64_t PayloadSize = int64_t(Size - 4);
  uint32_t Errors = 0;
  auto Load = [&](ReflectedObject& Object, uint32_t Bit) {
    MemoryReader Reader(Payload, PayloadSize);
    Reader.SetSizeLimit(true);
    Reader.SetFormatVersion(EffectsFormatVersion, Version);
    Object.Serialize(Reader);
    if (Reader.HasError()) Errors |= Bit;
  };
  ReflectedObject* Owner = GetDefaultObjectOwner();
  auto* Script = static_cast<EffectScript*>(ConstructObject(EffectScript::StaticClass(), Owner, nullptr, ObjectFlagLoading));
  Script->Usage = 4;
  Load(*Script, 1);
  if (!(Errors & 1)) Script->PostLoad();
  auto* Settings = static_cast<EffectRendererSettingsC*>(
      ConstructObject(EffectRendererSettingsC::StaticClass(), Owner, nullptr, ObjectFlagLoading));
  Load(*Settings, 2);
  auto* Records = static_cast<AttributeRecordListOwner*>(
      ConstructObject(AttributeRecordListOwner::StaticClass(), Owner, nullptr, ObjectFlagLoading));
  Load(*Records, 4);
  Script->MarkForDisposal();
  Settings->MarkForDisposal();
  Records->MarkForDisposal();
  CollectGarbage();
  return Errors;
}

// An input: Version, then Payload.
inline std::vector<uint8_t> MakeEffectDataInput(int32_t Version, const std::vector<uint8_t>& Payload) {
  std::vector<uint8_t> Input(4);
  std::memcpy(Input.data(), &Version, 4);
  Input.insert(Input.end(), Payload.begin(), Payload.end());
  return Input;
}
