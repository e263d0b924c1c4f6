#include "effects/runtime/effect_asset.h"

DEFINE_REFLECTED_CLASS(EffectAsset, u"/Script/Effects", 0)
