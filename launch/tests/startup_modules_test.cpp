// Which modules the loading phases start: the modules the configuration and
// the command line name (unknown names warn and start-up goes on; a name
// asked for twice makes one module), and every registered module when the
// program asks for that.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/startup/modules.h"
#include "launch/startup_modules.h"
#include "launch/tests/launch_test_support.h"

namespace {

// The function returns a reference, so the creation lambda can add to the count and SetUp can put
// it back to 0 through the same call.
int32_t& CountedModuleCreations() {
  static int32_t Count = 0;
  return Count;
}
int32_t& CountedModuleShutdowns() {
  static int32_t Count = 0;
  return Count;
}
class CountedModule : public ModuleInterface {
 public:
  void Shutdown() override { ++CountedModuleShutdowns(); }
};

// Its address is what the registration passes on; nothing here reads its value.
uint8_t CountedRegistrant = 0;
// The call runs while this constant is initialised, so the name is registered before a test body
// starts. The lambda makes no module until it is called, and it counts each creation.
const int32_t CountedRegistration = RegisterModule(&CountedRegistrant, u"TestNamedModule", [](void*) -> ModuleInterface* {
  ++CountedModuleCreations();
  return new CountedModule();
});

class StartupModulesTest : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    // The counters are statics that outlive a test; without the reset the count of 1 expected
    // below would include earlier creations.
    CountedModuleCreations() = 0;
    CountedModuleShutdowns() = 0;
  }
  // The switch and both loaders are shared by the tests. They are put back here so that names
  // listed by one plan are not found by the next test.
  void TearDown() override {
    SetStartsEveryModule(false);
    GetModulePhaseLoader(0).Clear();
    GetModulePhaseLoader(1).Clear();
    LaunchTest::TearDown();
  }

  // The warnings logged so far that contain Part.
  int32_t WarningsNaming(const char16_t* Part) const {
    int32_t Count = 0;
    for (const LogCapture::Line& Line : Log.Lines()) {
      // The condition adds 0 or 1, so a line counts once even if Part occurs in it twice.
      Count += Line.Verbosity == LogVerbosity::Warning && Line.Text.find(Part) != std::u16string::npos;
    }
    return Count;
  }
};

}  // namespace

TEST_F(StartupModulesTest, NamedModulesStartOnceAndUnknownNamesOnlyWarn) {
  UseEngineConfiguration(
      "[Launch]\nEngineClass=/Script/LaunchTests.TestEngine\n"
      "[Modules]\nLoad=TestNamedModule, NoSuchModuleInTheFile\nLoad=testnamedmodule\n");
  GetTestEngineSetup().FrameLimit = 1;
  // The doubled comma puts an empty name in the list, and start-up has to get past that as well.
  ASSERT_TRUE(StartUp(u"-Modules=NoSuchModuleOnTheLine,,TestNamedModule")) << "unknown names do not stop start-up";

  EXPECT_TRUE(GetModuleRegistry().IsLoaded(u"TestNamedModule"));
  EXPECT_EQ(CountedModuleCreations(), 1) << "asked for three times, created once";
  EXPECT_TRUE(GetModulePhaseLoader(0).IsListed(InternedName(u"TestNamedModule")));
  EXPECT_EQ(WarningsNaming(u"The configuration asks for module \"NoSuchModuleInTheFile\""), 1);
  EXPECT_EQ(WarningsNaming(u"The command line asks for module \"NoSuchModuleOnTheLine\""), 1);
  // The lower-case spelling in the configuration counts as a known name too, so it brings no
  // warning.
  EXPECT_EQ(WarningsNaming(u"TestNamedModule"), 0);
  EXPECT_FALSE(GetModulePhaseLoader(0).IsListed(InternedName(u"NoSuchModuleInTheFile")))
      << "an unknown name is not listed, so its phase does not fail";

  ApplicationObject.Shutdown();
  EXPECT_EQ(CountedModuleShutdowns(), 1);
  EXPECT_FALSE(GetModuleRegistry().IsLoaded(u"TestNamedModule"));
}

TEST_F(StartupModulesTest, WithoutTheProgramsAskingOnlyNamedModulesAreListed) {
  UseEngineConfiguration("[Modules]\nLoad=TestNamedModule\n");
  // Planning is called without a start-up, so the checks look at the lists and not at loaded
  // modules.
  PlanStartupModules();
  EXPECT_TRUE(GetModulePhaseLoader(0).IsListed(InternedName(u"TestNamedModule")));
  for (const ModuleRegistration& Registration : GetModuleRegistry().Registrations) {
    EXPECT_FALSE(GetModulePhaseLoader(1).IsListed(InternedName(Registration.GetName())));
  }
}

TEST_F(StartupModulesTest, TheProgramsAskingListsEveryRegisteredModuleOnceForTheLastPhase) {
  UseEngineConfiguration("[Modules]\nLoad=TestNamedModule\n");
  SetStartsEveryModule(true);
  PlanStartupModules();
  PlanStartupModules();  // a second plan lists nothing twice
  for (const ModuleRegistration& Registration : GetModuleRegistry().Registrations) {
    const InternedName Name(Registration.GetName());
    const bool Named = Name == InternedName(u"TestNamedModule");
    // Comparing two booleans for inequality fails when both loaders list the name and when neither
    // does. Together with the next check, TestNamedModule must give true and false, and another
    // module false and true.
    EXPECT_NE(GetModulePhaseLoader(0).IsListed(Name), GetModulePhaseLoader(1).IsListed(Name))
        << "in exactly one loader: module " << Registration.Key;
    EXPECT_EQ(GetModulePhaseLoader(0).IsListed(Name), Named);
  }
  // With an empty registry the loop above would pass without checking a name.
  EXPECT_GE(GetModuleRegistry().Registrations.GetCount(), 5) << "the test binary's own modules are among them";
}
