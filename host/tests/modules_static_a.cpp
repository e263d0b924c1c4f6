// Start-up module registration in its own translation unit (see
// modules_test.cpp): runs before main, in whichever order the linker puts
// this file and modules_static_b.cpp.
#include "host/modules.h"

namespace {
uint8_t RegistrantA;
}  // namespace

int32_t StaticModuleIndexA = RegisterModule(&RegistrantA, u"StaticModuleA", CreateDefaultModule);
