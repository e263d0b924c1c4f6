// Start-up registrations in their own translation unit (see modules_test.cpp):
// they run before main, in whichever order the linker puts this file and
// modules_static_b.cpp, and each registry they reach makes itself on first
// use.
#include "host/io/format_version.h"
#include "host/startup/modules.h"
#include "host/tests/startup_static_classes.h"
#include "host/render/type_layout.h"

namespace {
uint8_t RegistrantA;
uint8_t PhaseTokenA;
int FeatureImplementationA;
StaticTypeLayout LayoutA{u"StaticLayoutA", 12, 4};
constexpr Guid FormatKeyA{0x57A71C00, 1, 2, 0xA};

void OnPhaseFiveA() {
  ++StaticPhaseCallsA;
  StaticTypeLayout::Register(&LayoutA);
}
}  // namespace

int32_t StaticPhaseCallsA = 0;

int32_t StaticModuleIndexA = RegisterModule(&RegistrantA, u"StaticModuleA", CreateDefaultModule);

DEFINE_REFLECTED_CLASS(StaticChildClass, u"/Script/StartupTests", 0)

[[maybe_unused]] const bool StaticDeclarationsA = [] {
  FormatVersion::Register(&FormatKeyA, 0, u"Static format A");
  RegisterPhaseCallback(&PhaseTokenA, 5, OnPhaseFiveA);
  GetFeatureRegistry().Register(u"StaticStartupFeature", &FeatureImplementationA);
  return true;
}();
