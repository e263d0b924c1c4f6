#pragma once
// The batch that ticks every instance of one effect asset, as far as its
// emitters and tasks read it: the parameter store bound into their scripts,
// its flag word, its weak reference to its own shared block, and the
// constant chunks of its system scripts.
#include <cstdint>

#include "core/containers/shared_ref.h"
#include "effects/runtime/script_context.h"
#include "effects/runtime/variable_store.h"

class EffectBatch {
 public:
  VariableStore& GetParameterStore() { return Parameters; }

  // Points SelfRef at Block unless it already names a live block.
  static void InitSelfRef(const SharedRef<EffectBatch>& Block, EffectBatch& Batch);
  // The system scripts' constants: the 16-byte global block, then the
  // context's data split at SplitOffset into two chunks.
  static void BuildSystemConstantChunks(const void* GlobalBlock, const EmitterScriptContext& Context,
                                        int32_t SplitOffset, ConstantChunkList& Chunks);

  // The delta time a tick runs with: unchanged unless ClampDeltaTime is set;
  // then negative and not-a-number times give 0 and longer ones MaxDeltaTime.
  float ClampTickDeltaTime(float DeltaTime) const {
    if (!ClampDeltaTime) return DeltaTime;
    if (!(DeltaTime >= 0.0f)) return 0.0f;
    return DeltaTime < MaxDeltaTime ? DeltaTime : MaxDeltaTime;
  }

  VariableStore Parameters;
  float MaxDeltaTime = 0.0f;
  uint8_t ClampDeltaTime = 0;  // set when a script of the asset limits the delta time
  uint32_t Flags = 0;  // bit 3: tick on the calling thread
  WeakRef<EffectBatch> SelfRef;
};
