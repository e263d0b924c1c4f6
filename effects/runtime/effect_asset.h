#pragma once
// The effect asset as the emitter runtimes read it: its emitter entries,
// one compiled-data record per emitter, its fixed bounds and debug flag,
// and the cull settings it resolves by quality level.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/math/math_types.h"
#include "effects/runtime/effect_cull_settings.h"
#include "effects/runtime/particle_data.h"
#include "host/names.h"
#include "host/objects.h"

class EmitterAsset;

struct EffectAssetEmitterEntry {
  InternedName Name;  // the text by which event handlers name their source
  uint64_t Key = 0;   // the emitter's handle
  uint8_t Enabled = 1;
  EmitterAsset* Asset = nullptr;

  EmitterAsset* GetEmitterAsset() const { return Asset; }
  InternedName* GetIdentifier(InternedName* Out) const {
    *Out = Name;
    return Out;
  }
};

// What compiling an emitter produced, shared by all its runtimes.
struct EmitterCompiledData {
  int32_t SpawnInfoSlotCount = 0;
  // The spawn script's three spawn parameters, then the parameter that
  // receives a run's instance count.
  VmVariable SpawnParameters[3];
  VmVariable ExecutionCountParameter;
  NamedArraySetRecord Layout;
  uint8_t StageFlags = 0;  // bit 0: uses the stage list; bit 1: provider-driven stages
};

// Runtimes may be dropped on worker threads, so the compiled data's count is
// atomic.
using EmitterCompiledDataRef = SharedRef<EmitterCompiledData, RefMode::ThreadSafe>;

class EffectAsset : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(EffectAsset, ReflectedObject)

 public:
  DynArray<EffectAssetEmitterEntry> Emitters;
  DynArray<EmitterCompiledDataRef> CompiledData;
  uint8_t UseFixedBounds = 0;
  BoundsRecord FixedBounds{{0, 0, 0}, {0, 0, 0}, 0, {}};
  uint8_t DebugFlag = 0;

  // Resolves CullSettings for the running quality level from the shared
  // settings and the asset's own overrides.
  void UpdateScalabilitySettings() { ResolveCullSettings(CullSettings, SharedSettings, CullOverrides); }

  EffectSharedSettings* SharedSettings = nullptr;
  DynArray<SettingsRecordB> CullOverrides;
  EffectCullSettings CullSettings;
};
