// The second file of the start-up registration test (see modules_static_a.cpp).
#include "host/io/format_version.h"
#include "host/startup/modules.h"
#include "host/tests/startup_static_classes.h"

namespace {
uint8_t RegistrantB;
uint8_t PhaseTokenB;
int FeatureImplementationB;
constexpr Guid FormatKeyB{0x57A71C00, 1, 2, 0xB};

void OnPhaseFiveB() { ++StaticPhaseCallsB; }
}  // namespace

int32_t StaticPhaseCallsB = 0;

int32_t StaticModuleIndexB = RegisterModule(&RegistrantB, u"StaticModuleB", CreateBaseModule);

DEFINE_REFLECTED_CLASS(StaticParentClass, u"/Script/StartupTests", 0)

[[maybe_unused]] const bool StaticDeclarationsB = [] {
  // The keys of the two files differ only in their last field, and the versions, 37 here and 0
  // there, show which entry a lookup found.
  FormatVersion::Register(&FormatKeyB, 37, u"Static format B");
  RegisterPhaseCallback(&PhaseTokenB, 5, OnPhaseFiveB);
  // The feature name is the one modules_static_a.cpp uses, so the two implementations add up to a
  // count of 2.
  GetFeatureRegistry().Register(u"StaticStartupFeature", &FeatureImplementationB);
  return true;
}();
