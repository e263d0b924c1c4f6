/*
 * Checks at run time whether linking kept a module registration that nothing refers to;
 * LINKED_WHOLE picks the outcome expected.
 */
#include <gtest/gtest.h>

#include "host/startup/modules.h"

namespace {

#if LINKED_WHOLE
TEST(StartupLink, ALibraryLinkedWholeKeepsARegistrationNothingRefersTo) {
  EXPECT_TRUE(GetModuleRegistry().IsAvailable(u"StartupLinkProbe"));
  ModuleInterface* Module = GetModuleRegistry().Load(u"StartupLinkProbe");
  EXPECT_NE(Module, nullptr);
  GetModuleRegistry().Unload(u"StartupLinkProbe");
}
#else
// The probe's names are all file-local, so no unresolved symbol makes the linker pull its object
// file from the library.
TEST(StartupLink, ALibraryLinkedPlainlyLosesARegistrationNothingRefersTo) {
  EXPECT_FALSE(GetModuleRegistry().IsAvailable(u"StartupLinkProbe"));
}
#endif

}  // namespace
