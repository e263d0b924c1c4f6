#pragma once
// The batch that ticks every instance of one effect asset, as far as its
// emitters read it: the parameter store bound into their scripts.
#include <cstdint>

#include "effects/runtime/variable_store.h"

class EffectBatch {
 public:
  VariableStore& GetParameterStore() { return Parameters; }

  VariableStore Parameters;
  uint32_t Flags = 0;  // bit 3: tick on the calling thread
};
