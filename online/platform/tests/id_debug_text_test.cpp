#include <gtest/gtest.h>

#include <string>

#include "host/startup/modules.h"
#include "host/testing/config_testing.h"
#include "host/testing/text_testing.h"
#include "online/base/online_services_module.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/platform_helper.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/sdk_wrapper_module.h"
#include "online/platform/tests/platform_test_ids.h"
#include "online/sdk/online_sdk_controller.h"

namespace id_debug_text_test {

namespace Sdk = OnlineSdkController;

std::u16string DebugTextOf(uint64_t Value) {
  return Text(PlatformUniqueIdObject(PlatformUniqueId(Value)).ToDebugText());
}

// The stand-in's client side up, with the own user named; no platform
// service is known to the services module, so numbers show only their ends.
class IdDebugTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sdk::Reset();
    Sdk::SetAllInterfacesPresent();
    Sdk::SetOwnId(SelfId);
    Sdk::SetOwnName("Ada \xC3\xA9");
    Sdk::SetLoggedOn(SdkSide::Client, true);
  }
  void Start() {
    ASSERT_NE(GetModuleRegistry().Load(PlatformSdkModuleName), nullptr);
    // Called directly and not through the modules, so the client side is up while the services
    // module knows of no service.
    Service.StartClientSdk();
    ASSERT_TRUE(Service.ClientStateHandle.IsValid());
  }
  void TearDown() override {
    Service.ClientStateHandle.Reset();
    GetModuleRegistry().Unload(PlatformSdkModuleName);
    Sdk::Reset();
  }
  OnlinePlatformService Service{InternedName(u"Platform"), InternedName(u"Ids")};
};

TEST_F(IdDebugTextTest, EachKindOfIdHasItsPrefixAndAShortenedNumber) {
  Start();
  struct Case {
    const char* Name;
    uint64_t Value;
    const char16_t* Expected;
  };
  // Read from the top, an id has 8 bits of realm, 4 of kind, 20 of instance and 32 of number.
  // 0x0184000000000007 is thus realm 1, kind 8, with bit 50 set inside the instance. Five digits
  // are shown at each end: 76561197960265733 becomes 76561...65733. Ten digits would be shown
  // completely that way, so the shortening needs at least 11.
  const Case Cases[] = {
      {"the own user, named by the SDK", SelfId, u"Ada \u00e9 [76561...65733]"},
      {"a user the SDK has no name for", 0x0110000100000099ull, u"(unknown name) [76561...65881]"},
      {"a lobby (kind 8 with bit 50)", 0x0184000000000007ull, u"Lobby10921...34535"},
      {"kind 8 without the lobby bit is a user", 0x0180000000000007ull, u"(unknown name) [10808...91911]"},
      {"kind 4", 0x0140000000000009ull, u"Server90071...09929"},
      {"kind 7 with instance 0 is a user", 0x0170000000000003ull, u"(unknown name) [10358...21411]"},
      {"kind 1 with instance 0", 0x0110000000000005ull, u"(no id)76561...98437"},
      {"kind 7 with another instance", 0x0170000200000003ull, u"(no id)10358...56003"},
      {"realm 0", 0x0010000100000005ull, u"(no id)45036...37797"},
      {"realm 5", 0x0510000100000005ull, u"(no id)36479...77477"},
      {"11 digits still shorten", 12345678901ull, u"(no id)12345...78901"},
      {"10 digits are never shown", 1234567890ull, u"(no id)(short id)"},
      {"nor fewer", 0, u"(no id)(short id)"},
  };
  for (const Case& Each : Cases) EXPECT_EQ(DebugTextOf(Each.Value), Each.Expected) << Each.Name;
  EXPECT_EQ(PlatformShortText1.GetLength(), 7);
  EXPECT_EQ(PlatformShortText2.GetLength(), 6);
}

TEST_F(IdDebugTextTest, WithoutTheSocialInterfaceAUserHasTheFixedName) {
  // Done before Start, so the client side comes up without the interface; the own name set in
  // SetUp is then out of reach.
  Sdk::SetInterfacePresent(SdkSide::Client, SdkInterfaceVersions[2], false);
  Start();
  EXPECT_EQ(DebugTextOf(SelfId), u"(unknown name) [76561...65733]");
}

// Once the services module holds the platform service, that service takes
// platform ids for its own: their whole number is shown.
TEST_F(IdDebugTextTest, TheServicesOwnIdsShowTheirWholeNumber) {
  ScopedConfigurationObject Config;
  ASSERT_NE(GetModuleRegistry().Load(OnlineBaseModuleName), nullptr);
  ASSERT_NE(GetModuleRegistry().Load(PlatformModuleName), nullptr);
  ASSERT_NE(GetOnlineService(InternedName(PlatformServiceName)), nullptr);
  EXPECT_EQ(DebugTextOf(SelfId), u"Ada \u00e9 [76561197960265733]");
  EXPECT_EQ(DebugTextOf(0x0184000000000007ull), u"Lobby109212290963734535");
  // The same ten digits gave "(short id)" while no service was registered.
  EXPECT_EQ(DebugTextOf(1234567890ull), u"(no id)1234567890");
  GetModuleRegistry().Unload(PlatformModuleName);
  GetModuleRegistry().Unload(OnlineBaseModuleName);
  // The helper outlives the modules, so it is deleted by hand and the global cleared for the next
  // test.
  delete PlatformHelperInstance;
  PlatformHelperInstance = nullptr;
}

}  // namespace id_debug_text_test
