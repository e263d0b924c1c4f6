// A module registration that nothing else refers to: it exists only when the
// linker keeps this object file.
#include "host/startup/modules.h"

namespace {
uint8_t ProbeRegistrant;
[[maybe_unused]] const int32_t ProbeRegistrationIndex =
    RegisterModule(&ProbeRegistrant, u"StartupLinkProbe", CreateDefaultModule);
}  // namespace
