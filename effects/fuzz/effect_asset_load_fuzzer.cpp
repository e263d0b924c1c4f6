// Loads arbitrary bytes at the format version their first four bytes name
// as an effect script (serialise, then post-load), as card renderer
// settings and as an attribute record list. Every input either loads or
// sets the archive's error flag; the archive's size limit and checked
// counts keep every allocation within what the input can hold.
#include <cstddef>
#include <cstdint>

#include "effects/render/testing/effect_load_input.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/vm_type_registry.h"
#include "effects/runtime/variable_triple.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  PrepareEffectDataLoads();
  (void)LoadEffectDataInput(Data, Size);
  return 0;
}
