#include "effects/runtime/effect_batch.h"

void EffectBatch::InitSelfRef(const SharedRef<EffectBatch>& Block, EffectBatch& Batch) {
  if (Batch.SelfRef.IsValid()) return;
  Batch.SelfRef = WeakRef<EffectBatch>(Block);
}

void EffectBatch::BuildSystemConstantChunks(const void* GlobalBlock, const EmitterScriptContext& Context,
                                            int32_t SplitOffset, ConstantChunkList& Chunks) {
  Chunks.Chunks.Reset();
  Chunks.Sizes.Reset();
  Chunks.Append(GlobalBlock, 16);
  const uint8_t* Data = Context.Parameters.Data.GetData();
  const int32_t Size = Context.Parameters.Data.GetCount();
  const int32_t Split = SplitOffset < 0 ? 0 : (SplitOffset > Size ? Size : SplitOffset);
  Chunks.Append(Data, Split);
  Chunks.Append(Data + Split, Size - Split);
}
