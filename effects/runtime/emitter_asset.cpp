#include "effects/runtime/emitter_asset.h"

DEFINE_REFLECTED_CLASS(EmitterAsset, u"/Script/Effects", 0)
