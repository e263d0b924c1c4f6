// The second file of the static module-registration test.
#include "host/modules.h"

namespace {
uint8_t RegistrantB;
}  // namespace

int32_t StaticModuleIndexB = RegisterModule(&RegistrantB, u"StaticModuleB", CreateBaseModule);
