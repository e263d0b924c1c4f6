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

  VariableStore Parameters;
  uint32_t Flags = 0;  // bit 3: tick on the calling thread
  WeakRef<EffectBatch> SelfRef;
};
