/*
 * Drives the online services module through the real module registry, with fake platform modules
 * whose factories hand out services that write down what happens to them. A request for a service
 * makes the base module load a platform module, whose start-up registers a factory, which then
 * creates the service. The journal, the factories and the registry outlive a single test, so the
 * fixture clears the first two before each test and unloads the modules after it. Configuration
 * that decides the default, secondary or aliased services is written before the base module is
 * loaded.
 */
#include <gtest/gtest.h>

#include "host/testing/text_testing.h"

#include <algorithm>
#include <string>
#include <vector>

#include "host/startup/config.h"
#include "host/testing/config_testing.h"
#include "host/startup/modules.h"
#include "online/base/online_config.h"
#include "online/base/online_services_module.h"

namespace {


// What the test services and factories saw.
struct Journal {
  std::vector<std::string> Entries;
  void Add(std::string Entry) { Entries.push_back(std::move(Entry)); }
  // Matches whole entries, so "shutdown Alpha/DefaultInstance" is not counted for "preshutdown
  // Alpha/DefaultInstance".
  int Count(const std::string& Entry) const { return int(std::count(Entries.begin(), Entries.end(), Entry)); }
};
// Built on first use, so there is one journal for the whole process and no dependence on the order
// in which static objects are initialised.
Journal& TestJournal() {
  static Journal Instance;
  return Instance;
}

class RecordingService : public OnlineServiceBase {
 public:
  RecordingService(const InternedName& Service, const InternedName& Instance) : OnlineServiceBase(Service, Instance) {}
  void PreShutdown() override { TestJournal().Add("preshutdown " + Label()); }
  // The entry is written before the base class does its part, and the base class's result is
  // passed on unchanged.
  bool ShutdownService() override {
    TestJournal().Add("shutdown " + Label());
    return OnlineServiceBase::ShutdownService();
  }
  // Gives "service/instance", for example "Alpha/DefaultInstance" when no instance was named. The
  // characters are narrowed one at a time, which suits the plain ASCII names used here.
  std::string Label() const {
    const String Text = GetServiceName().ToString();
    const String Instance = GetInstanceName().ToString();
    return std::string(Text.GetText(), Text.GetText() + Text.GetLength()) + "/" +
           std::string(Instance.GetText(), Instance.GetText() + Instance.GetLength());
  }
};

// Counts requests and either makes a RecordingService or, with Fails set, returns an empty
// reference, which is how a factory reports failure.
class RecordingFactory : public OnlineServiceFactory {
 public:
  explicit RecordingFactory(const char16_t* Service, bool Fails = false) : Service(Service), Fails(Fails) {}
  OnlineServiceRef CreateService(const InternedName& InstanceName) override {
    // Counted before the failure check, so a failed attempt shows up too: BrokenFactory reaches 1
    // without making a service.
    ++Created;
    if (Fails) return OnlineServiceRef();
    return OnlineServiceRef(new RecordingService(Service, InstanceName));
  }
  InternedName Service;
  bool Fails;
  int Created = 0;
};

// The factories need static storage, because their addresses are template arguments of
// FactoryModule and MakeFactoryModule.
RecordingFactory AlphaFactory(u"Alpha");
RecordingFactory OwnNameFactory(u"OnlineBaseLayerOwn");
RecordingFactory BrokenFactory(u"Broken", true);
RecordingFactory OfflineFactory(u"Offline");

// A platform module that registers its factory when it starts and removes it
// when it shuts down.
template <RecordingFactory* Factory>
class FactoryModule : public ModuleInterface {
 public:
  // Without a loaded base module there is nowhere to register, and the module then starts without
  // doing so.
  void Startup() override {
    TestJournal().Add("load module");
    if (OnlineServicesModule* Base = FindOnlineServicesModule()) Base->RegisterServiceFactory(Factory->Service, Factory);
  }
  // The base module is looked up again instead of being remembered from Startup, since it may have
  // been unloaded in between.
  void Shutdown() override {
    TestJournal().Add("unload module");
    if (OnlineServicesModule* Base = FindOnlineServicesModule()) Base->UnregisterServiceFactory(Factory->Service);
  }
};

// Each factory gets its own instantiation, which yields a plain function pointer that
// RegisterModule can take. No state has to travel through the void pointer.
template <RecordingFactory* Factory>
ModuleInterface* MakeFactoryModule(void*) {
  return new FactoryModule<Factory>();
}

uint8_t Registrants[4];
// The initialisers do the work here: the modules are registered during static initialisation.
// TestAlphaModule does not follow the "OnlineBaseLayer" plus service name rule, so Alpha is found
// only through a configuration entry, while Broken and Offline are found by the rule.
const int32_t Registrations[] = {
    RegisterModule(&Registrants[0], u"TestAlphaModule",
                   &MakeFactoryModule<&AlphaFactory>),
    RegisterModule(&Registrants[1], u"OnlineBaseLayerOwn",
                   &MakeFactoryModule<&OwnNameFactory>),
    RegisterModule(&Registrants[2], u"OnlineBaseLayerBroken",
                   &MakeFactoryModule<&BrokenFactory>),
    RegisterModule(&Registrants[3], u"OnlineBaseLayerOffline",
                   &MakeFactoryModule<&OfflineFactory>),
};

class OnlineServicesModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Maps the service Alpha to its oddly named module. Without this pair the rule would look for
    // OnlineBaseLayerAlpha, which is not registered.
    Store.AddString(OnlineBaseModuleName, ServiceModulesConfigKey, u"(Alpha, TestAlphaModule)", nullptr);
    TestJournal().Entries.clear();
    // The factories are shared by the tests, so a count left from an earlier one would spoil
    // checks such as Created being 1.
    for (RecordingFactory* Factory : {&AlphaFactory, &OwnNameFactory, &BrokenFactory, &OfflineFactory}) {
      Factory->Created = 0;
    }
  }
  // The base module goes first and takes its services and their modules with it. The loop then
  // covers modules that were loaded without a service being made, as happens when Alpha is
  // disabled.
  void TearDown() override {
    GetModuleRegistry().Unload(OnlineBaseModuleName, true);
    for (const char16_t* Module :
         {u"TestAlphaModule", u"OnlineBaseLayerOwn", u"OnlineBaseLayerBroken", u"OnlineBaseLayerOffline"}) {
      GetModuleRegistry().Unload(Module, true);
    }
  }
  // Call this after writing any settings that start-up reads, such as the default and secondary
  // service. The cast relies on OnlineBaseModuleName being registered with an
  // OnlineServicesModule.
  OnlineServicesModule& LoadBase() {
    auto* Module = static_cast<OnlineServicesModule*>(GetModuleRegistry().Load(OnlineBaseModuleName));
    EXPECT_NE(Module, nullptr);
    return *Module;
  }

  // Must stay above Store: members are initialised in declaration order, and Store is bound to
  // what Config returns.
  ScopedConfigurationObject Config;
  ConfigStore& Store = Config.Get();
};

TEST_F(OnlineServicesModuleTest, IdentifiersNameAServiceAndAnInstance) {
  OnlineServicesModule& Module = LoadBase();
  // Checked first because the rows below without a service part expect this name.
  ASSERT_EQ(Module.GetDefaultServiceName(), Name(FallbackDefaultServiceName)) << "the fallback default was chosen";
  const struct {
    const char16_t* Identifier;
    const char16_t* Service;
    const char16_t* Instance;
  } Cases[] = {
      {u"A", u"A", nullptr},
      {u"A:", u"A", nullptr},
      {u"A:x", u"A", u"x"},
      {u":x", FallbackDefaultServiceName, u"x"},
      {u"", FallbackDefaultServiceName, nullptr},
  };
  for (const auto& Case : Cases) {
    // An empty identifier is passed as a default-constructed name, the same form other tests use
    // to ask for the default service.
    const InternedName Identifier = Case.Identifier[0] ? Name(Case.Identifier) : InternedName();
    const OnlineServicesModule::ResolvedIdentifier Resolved = Module.ResolveServiceIdentifier(Identifier);
    EXPECT_EQ(Resolved.ServiceName, Name(Case.Service)) << std::u16string(Case.Identifier).size();
    EXPECT_EQ(Resolved.InstanceName, Case.Instance ? Name(Case.Instance) : DefaultInstanceName);
  }
  // The key identifies a service instance: a trailing colon adds nothing, so "A" and "A:" share
  // one, while "A:x" has its own.
  EXPECT_EQ(Module.ResolveServiceIdentifier(Name(u"A")).Key, Module.ResolveServiceIdentifier(Name(u"A:")).Key);
  EXPECT_FALSE(Module.ResolveServiceIdentifier(Name(u"A")).Key == Module.ResolveServiceIdentifier(Name(u"A:x")).Key);
}

TEST_F(OnlineServicesModuleTest, AServiceIsCreatedOnceThroughItsModulesFactory) {
  OnlineServicesModule& Module = LoadBase();
  std::vector<OnlineServiceBase*> Broadcast;
  const uint64_t Handle = OnlineServiceCreated.AddLambda([&](OnlineServiceBase* Service) { Broadcast.push_back(Service); });
  OnlineServiceBase* First = Module.GetService(Name(u"Alpha"));
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(First->GetSharedReference().Get(), First) << "the service knows the reference the module holds it by";
  EXPECT_TRUE(GetModuleRegistry().IsLoaded(u"TestAlphaModule")) << "the configured module was loaded";
  // Asked again (even with the service switched off now): the same one.
  Store.SetString(u"OnlineService.Alpha", ServiceEnabledConfigKey, u"false", nullptr);
  EXPECT_EQ(Module.GetService(Name(u"Alpha")), First);
  EXPECT_EQ(Module.GetService(Name(u"Alpha:")), First);
  // Three requests, two spellings and one creation: the later calls are answered from what the
  // module already holds.
  EXPECT_EQ(AlphaFactory.Created, 1);
  ASSERT_EQ(Broadcast.size(), 1u);
  EXPECT_EQ(Broadcast[0], First);
  // The lambda refers to the local Broadcast, so it must be removed before that vector goes out of
  // scope.
  OnlineServiceCreated.RemoveByHandle(Handle);

  EXPECT_EQ(GetOnlineService(Name(u"Alpha")), First);
  EXPECT_TRUE(QueryOnlineModuleFlag(Name(u"Alpha")));
  ASSERT_NE(FindOnlineModuleEntry(Name(u"Alpha")), nullptr);
  EXPECT_EQ(FindOnlineModuleEntry(Name(u"Alpha:other")), nullptr) << "found without creating";

  Module.DestroyService(Name(u"Alpha"));
  EXPECT_EQ(TestJournal().Count("shutdown Alpha/DefaultInstance"), 1);
  EXPECT_EQ(FindOnlineModuleEntry(Name(u"Alpha")), nullptr);
}

TEST_F(OnlineServicesModuleTest, DisabledServicesAndInstancesAreNeverCreated) {
  Store.SetString(u"OnlineService.Alpha", ServiceEnabledConfigKey, u"false", nullptr);
  Store.SetString(u"OnlineService.Alpha:on", ServiceEnabledConfigKey, u"true", nullptr);
  Store.SetString(u"OnlineService.OnlineBaseLayerOwn:off", ServiceEnabledConfigKey, u"false", nullptr);
  OnlineServicesModule& Module = LoadBase();
  // With the module loaded, a null service can only come from the setting and not from a factory
  // that was never registered.
  GetModuleRegistry().Load(u"TestAlphaModule");  // loaded, still disabled
  EXPECT_EQ(Module.GetService(Name(u"Alpha")), nullptr);
  EXPECT_EQ(AlphaFactory.Created, 0);
  EXPECT_TRUE(Module.IsServiceEnabled(Name(u"Alpha"), Name(u"on"))) << "the instance section overrides";
  // "other" has no section of its own, so the service's "false" applies to it, whereas "on" is
  // rescued by its own "true".
  EXPECT_FALSE(Module.IsServiceEnabled(Name(u"Alpha"), Name(u"other")));
  EXPECT_NE(Module.GetService(Name(u"OnlineBaseLayerOwn")), nullptr);
  EXPECT_EQ(Module.GetService(Name(u"OnlineBaseLayerOwn:off")), nullptr) << "that instance only";
  EXPECT_TRUE(Module.IsServiceEnabled(Name(u"OnlineBaseLayerOwn"), Name(u"on")));
}

// Covers three cases: a name that already begins with "OnlineBaseLayer" is kept, a configured pair
// wins for Alpha, and Beta gets the prefix.
TEST_F(OnlineServicesModuleTest, ModuleNamesFollowTheRuleOrTheConfiguration) {
  OnlineServicesModule& Module = LoadBase();
  EXPECT_EQ(Module.ResolveServiceModuleName(String(u"OnlineBaseLayerOwn")) == String(u"OnlineBaseLayerOwn"), true);
  EXPECT_EQ(Module.ResolveServiceModuleName(String(u"Alpha")) == String(u"TestAlphaModule"), true);
  EXPECT_EQ(Module.ResolveServiceModuleName(String(u"Beta")) == String(u"OnlineBaseLayerBeta"), true);
  ASSERT_NE(Module.GetService(Name(u"OnlineBaseLayerOwn")), nullptr);
  EXPECT_TRUE(GetModuleRegistry().IsLoaded(u"OnlineBaseLayerOwn"));
  EXPECT_EQ(Module.GetService(Name(u"Beta")), nullptr) << "no module, no factory";
}

TEST_F(OnlineServicesModuleTest, AFailedFactoryIsRecorded) {
  OnlineServicesModule& Module = LoadBase();
  EXPECT_EQ(Module.GetService(Name(u"Broken")), nullptr);
  EXPECT_EQ(BrokenFactory.Created, 1);
  // Failures are kept under the resolved key, so the identifier has to be resolved before asking.
  EXPECT_TRUE(Module.HasFailed(Module.ResolveServiceIdentifier(Name(u"Broken")).Key));
}

TEST_F(OnlineServicesModuleTest, ConfiguredDefaultSecondaryAndAliases) {
  Store.SetString(OnlineBaseModuleName, DefaultServiceConfigKey, u"Alpha", nullptr);
  Store.SetString(OnlineBaseModuleName, SecondaryServiceConfigKey, u"OnlineBaseLayerOwn", nullptr);
  Store.AddString(OnlineBaseModuleName, ServiceAliasesConfigKey, u"(Friendly, Alpha:x)", nullptr);
  OnlineServicesModule& Module = LoadBase();
  EXPECT_EQ(Module.GetDefaultServiceName(), Name(u"Alpha"));
  // Nothing has asked for a service yet, so this one creation happened while the base module was
  // loading.
  EXPECT_EQ(OwnNameFactory.Created, 1) << "the secondary service exists after start-up";
  OnlineServiceBase* Default = Module.GetService(InternedName());
  ASSERT_NE(Default, nullptr);
  EXPECT_EQ(Default->GetServiceName(), Name(u"Alpha"));
  EXPECT_EQ(Module.GetSecondaryService(false), GetOnlineServicesModuleService(false));
  // The alias stands for a full identifier: "Friendly" becomes "Alpha:x", which gives service
  // Alpha with instance x.
  OnlineServiceBase* Aliased = Module.GetServiceByAlias(String(u"Friendly"), false);
  ASSERT_NE(Aliased, nullptr);
  EXPECT_EQ(Aliased->GetInstanceName(), Name(u"x"));
  EXPECT_EQ(Module.GetServiceByAlias(String(u"Unknown"), true), nullptr);
  EXPECT_TRUE(IsServiceEnabledForObject(*Default));
}

TEST_F(OnlineServicesModuleTest, ANewDefaultServiceIsWhatEarlierResolvedIdentifiersNameFromThenOn) {
  OnlineServicesModule& Module = LoadBase();
  ASSERT_EQ(Module.GetDefaultServiceName(), Name(FallbackDefaultServiceName));
  // Resolved (and remembered) while the fallback is the default.
  EXPECT_EQ(Module.ResolveServiceIdentifier(InternedName()).ServiceName, Name(FallbackDefaultServiceName));
  EXPECT_EQ(Module.ResolveServiceIdentifier(Name(u":x")).ServiceName, Name(FallbackDefaultServiceName));

  // A default that cannot be set changes nothing.
  EXPECT_FALSE(Module.TrySetDefaultService(Name(u"Broken")));
  EXPECT_FALSE(Module.TrySetDefaultService(Name(u"Beta")));
  EXPECT_EQ(Module.ResolveServiceIdentifier(InternedName()).ServiceName, Name(FallbackDefaultServiceName));

  ASSERT_TRUE(Module.TrySetDefaultService(Name(u"Alpha")));
  EXPECT_EQ(Module.ResolveServiceIdentifier(InternedName()).ServiceName, Name(u"Alpha"));
  // The same ":x" named the fallback above, so a remembered result must not outlive a change of
  // default.
  const OnlineServicesModule::ResolvedIdentifier Instance = Module.ResolveServiceIdentifier(Name(u":x"));
  EXPECT_EQ(Instance.ServiceName, Name(u"Alpha"));
  EXPECT_EQ(Instance.InstanceName, Name(u"x"));
  OnlineServiceBase* Default = Module.GetService(InternedName());
  ASSERT_NE(Default, nullptr);
  EXPECT_EQ(Default->GetServiceName(), Name(u"Alpha"));
  EXPECT_EQ(Default, Module.GetService(Name(u"Alpha"))) << "the service made when it became the default";
}

TEST_F(OnlineServicesModuleTest, ShutdownReachesEveryServiceAndUnloadsTheirModules) {
  OnlineServicesModule& Module = LoadBase();
  ASSERT_NE(Module.GetService(Name(u"Alpha")), nullptr);
  ASSERT_NE(Module.GetService(Name(u"OnlineBaseLayerOwn:two")), nullptr);
  // Drops the entries from loading and creation, leaving only what the unload itself writes.
  TestJournal().Entries.clear();
  // Unloading the base module alone must shut down both services and unload both platform modules.
  // Afterwards the test asks only the registry and the free functions, not Module.
  GetModuleRegistry().Unload(OnlineBaseModuleName, true);
  EXPECT_EQ(TestJournal().Count("preshutdown Alpha/DefaultInstance"), 1);
  EXPECT_EQ(TestJournal().Count("shutdown OnlineBaseLayerOwn/two"), 1);
  EXPECT_FALSE(GetModuleRegistry().IsLoaded(u"TestAlphaModule"));
  EXPECT_FALSE(GetModuleRegistry().IsLoaded(u"OnlineBaseLayerOwn"));
  EXPECT_EQ(GetOnlineService(Name(u"Alpha")), nullptr) << "no base module, no service";
  EXPECT_FALSE(QueryOnlineModuleFlag(Name(u"Alpha")));
  EXPECT_EQ(GetOnlineServicesModuleService(false), nullptr);
}

// An id that is valid by its own account and names a service, so the answer in the test below
// depends on whether that service exists.
class TestId : public OnlineUniqueIdBase {
 public:
  explicit TestId(const char16_t* Service) : Service(Service) {}
  InternedName GetServiceName() const override { return Service; }
  bool IsValid() const override { return true; }
  InternedName Service;
};

TEST_F(OnlineServicesModuleTest, IdsAreCheckedByTheirOwnService) {
  OnlineServicesModule& Module = LoadBase();
  // Checking an id does not create its service. The same id is accepted once GetService has made
  // Alpha.
  EXPECT_FALSE(ForwardToOnlineServiceSlot38(TestId(u"Alpha"))) << "the service was not made yet";
  ASSERT_NE(Module.GetService(Name(u"Alpha")), nullptr);
  EXPECT_TRUE(ForwardToOnlineServiceSlot38(TestId(u"Alpha")));
}

}  // namespace
