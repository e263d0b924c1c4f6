/*
 * Runs the SDK wrapper module against an SDK whose results and call counts are set and read
 * through OnlineSdkController. The fixture loads the module from the registry for each test; a
 * test then acquires client or server handles, and the first handle of a side starts that side
 * while the last one to go shuts it down. Configuration and command line are read when the server
 * side starts, so a test puts them in place before acquiring. Interface lookups go through context
 * records that keep what they find in a cell.
 */
#include <gtest/gtest.h>

#include "host/startup/config.h"
#include "host/startup/modules.h"
#include "host/testing/config_testing.h"
#include "host/testing/log_capture.h"
#include "host/testing/text_testing.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/sdk_wrapper_module.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace Control = OnlineSdkController;

// Gives each test a freshly loaded module with all SDK interfaces present. Config is a member, so
// it is in place before SetUp loads the module and lasts until after TearDown has unloaded it. A
// fatal check in SetUp skips the test body, yet TearDown still runs.
class SdkWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears counts and results left by an earlier test before the load, so that the tests can
    // compare with absolute numbers.
    Control::Reset();
    Control::SetAllInterfacesPresent();
    Module = static_cast<PlatformSdkModule*>(GetModuleRegistry().Load(PlatformSdkModuleName));
    ASSERT_NE(Module, nullptr);
    ASSERT_TRUE(Module->IsLibraryLoaded());
  }
  void TearDown() override {
    // A test may have unloaded the module itself, so this call can find nothing to unload.
    GetModuleRegistry().Unload(PlatformSdkModuleName);
    // Lifts the failure that one test switches on; otherwise the next test's load would fail in
    // SetUp.
    SetDynamicLibraryLoadsFail(false);
    Control::Reset();
  }
  // Comes from the registry and must not be used once a test has unloaded the module.
  PlatformSdkModule* Module = nullptr;
  ScopedConfigurationObject Config;
};

TEST_F(SdkWrapperTest, ClientStateIsSharedAndTheSideLivesAsLongAsAHandle) {
  EXPECT_TRUE(IsSdkWrapperLoaded());
  PlatformSdkClientHandle First, Second;
  Module->AcquireSharedStateHandle(First);
  Module->AcquireSharedStateHandle(Second);
  ASSERT_TRUE(First.IsValid());
  EXPECT_EQ(First.Get(), Second.Get());
  EXPECT_EQ(Control::GetInitialiseCount(SdkSide::Client), 1);
  First.Reset();
  EXPECT_TRUE(Control::IsSideUp(SdkSide::Client));
  Second.Reset();
  EXPECT_FALSE(Control::IsSideUp(SdkSide::Client));
  EXPECT_EQ(Control::GetShutdownCount(SdkSide::Client), 1);
  PlatformSdkClientHandle Again;
  Module->AcquireSharedStateHandle(Again);
  ASSERT_TRUE(Again.IsValid());
  // A second initialise shows that the module keeps no state alive once its handles are gone.
  EXPECT_EQ(Control::GetInitialiseCount(SdkSide::Client), 2);
}

TEST_F(SdkWrapperTest, AFailedInitialiseLeavesNoStateAndIsTriedAgain) {
  Control::SetInitialiseResult(SdkSide::Server, false);
  PlatformSdkServerHandle Server;
  Module->AcquireSharedServerStateHandle(Server);
  EXPECT_FALSE(Server.IsValid());
  // The same handle tries again; the count of two shows that a failure is not remembered.
  Module->AcquireSharedServerStateHandle(Server);
  EXPECT_EQ(Control::GetInitialiseCount(SdkSide::Server), 2);
  EXPECT_EQ(Control::GetShutdownCount(SdkSide::Server), 0);  // never up, never shut down
  Control::SetInitialiseResult(SdkSide::Server, true);
  Module->AcquireSharedServerStateHandle(Server);
  EXPECT_TRUE(Server.IsValid());
}

TEST_F(SdkWrapperTest, PortsModeVersionAndBindAddressFollowTheirPrecedence) {
  // A command line value wins over the configuration, which wins over the default. The SDK port is
  // not set by itself: it is the game port plus one.
  struct Case {
    const char16_t* CommandLine;
    const char16_t* Config;  // [OnlinePlatform] keys, one "Key=Value" pair per line
    uint32_t BindIp;
    uint16_t Game, Sdk, Query;
    int32_t Mode;
    const char* Version;
  };
  const Case Cases[] = {
      {u"", u"", 0, DefaultGamePort, DefaultGamePort + 1, DefaultQueryPort, 2, ""},
      {u"-GamePort=9000", u"GamePort=8000\nQueryPort=8100", 0, 9000, 9001, 8100, 2, ""},
      {u"-QueryPort=9100", u"GamePort=8000\nQueryPort=8100\nSecureServer=True", 0, 8000, 8001, 9100, 3, ""},
      {u"-BindAddress=10.0.0.5", u"SecureServer=False\nServerVersion=1.2.\u00e9", 0x0A000005u, DefaultGamePort,
       DefaultGamePort + 1, DefaultQueryPort, 2, "1.2.\xC3\xA9"},
      {u"-BindAddress=", u"", 0, DefaultGamePort, DefaultGamePort + 1, DefaultQueryPort, 2, ""},
      {u"-BindAddress=not.an.address", u"", 0, DefaultGamePort, DefaultGamePort + 1, DefaultQueryPort, 2, ""},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(testing::Message() << &Each - Cases);
    ScopedConfigurationObject Fresh;
    for (const char16_t* Line = Each.Config; *Line;) {
      const char16_t* End = Line;
      while (*End && *End != u'\n') ++End;
      String Pair(Line, int32_t(End - Line)), Key, Value;
      ASSERT_TRUE(Pair.Split(String(u"="), &Key, &Value));
      ConfigurationObject->SetString(u"OnlinePlatform", Key.GetText(), Value.GetText(), DefaultConfigFileName);
      // Steps over the line break, but stays on the terminator after the last pair so that the
      // loop ends.
      Line = *End ? End + 1 : End;
    }
    ScopedCommandLine CommandLine(Each.CommandLine);
    // Declared inside the loop, so the server shuts down at the end of each row and the next
    // acquire reads the settings again.
    PlatformSdkServerHandle Server;
    Module->AcquireSharedServerStateHandle(Server);
    ASSERT_TRUE(Server.IsValid());
    EXPECT_EQ(Server->GetGamePort(), Each.Game);
    EXPECT_EQ(Server->GetSdkPort(), Each.Sdk);
    EXPECT_EQ(Server->GetQueryPort(), Each.Query);
    const Control::ServerInitialiseCall Call = Control::GetLastServerInitialise();
    EXPECT_EQ(Call.BindIp, Each.BindIp);
    EXPECT_EQ(Call.GamePort, Each.Game);
    EXPECT_EQ(Call.SdkPort, Each.Sdk);
    EXPECT_EQ(Call.QueryPort, Each.Query);
    EXPECT_EQ(Call.Mode, Each.Mode);
    EXPECT_EQ(Call.Version, Each.Version);
  }
}

// Ports go to the SDK as 16 bits: one outside the range would open another
// port than the one asked for (65535 + 1 wraps the SDK port to 0).
TEST_F(SdkWrapperTest, PortsOutsideTheirRangeAreRefusedWithAWarning) {
  struct Case {
    const char16_t* CommandLine;
    const char16_t* ConfigGamePort;  // null: not configured
    uint16_t Game, Sdk, Query;
    const char16_t* Warning;  // a part of the warning; null: none
  };
  // The game port stops at 65534 because the SDK port is one higher, while the query port may be
  // 65535. A refused command line value falls back to the default even when the configuration has
  // a good one: -GamePort=4294967297 gives the default, not 8000. That number is 2^32 + 1 and
  // would turn into 1 if cut to 32 bits.
  const Case Cases[] = {
      {u"-GamePort=65535", nullptr, DefaultGamePort, DefaultGamePort + 1, DefaultQueryPort, u"-GamePort=65535"},
      {u"-GamePort=70000", nullptr, DefaultGamePort, DefaultGamePort + 1, DefaultQueryPort, u"-GamePort=70000"},
      {u"-GamePort=-1", nullptr, DefaultGamePort, DefaultGamePort + 1, DefaultQueryPort, u"GamePort stays 7777"},
      {u"-QueryPort=-1", nullptr, DefaultGamePort, DefaultGamePort + 1, DefaultQueryPort, u"-QueryPort=-1"},
      {u"-QueryPort=65536", nullptr, DefaultGamePort, DefaultGamePort + 1, DefaultQueryPort, u"QueryPort stays 27015"},
      {u"", u"70000", DefaultGamePort, DefaultGamePort + 1, DefaultQueryPort, u"[OnlinePlatform] GamePort=70000"},
      // Beyond 32 bits, or no number at all: refused the same way, never
      // read as absent (which would consult the configuration instead).
      {u"-GamePort=4294967297", u"8000", DefaultGamePort, DefaultGamePort + 1, DefaultQueryPort,
       u"-GamePort=4294967297 is outside 0..65534"},
      {u"-QueryPort=27O15", nullptr, DefaultGamePort, DefaultGamePort + 1, DefaultQueryPort, u"-QueryPort=27O15"},
      {u"", u"99999999999", DefaultGamePort, DefaultGamePort + 1, DefaultQueryPort,
       u"[OnlinePlatform] GamePort=99999999999"},
      {u"-GamePort=65534 -QueryPort=65535", nullptr, 65534, 65535, 65535, nullptr},
      {u"-GamePort=0 -QueryPort=0", nullptr, 0, 1, 0, nullptr},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(testing::Message() << &Each - Cases);
    ScopedConfigurationObject Fresh;
    if (Each.ConfigGamePort)
      ConfigurationObject->SetString(u"OnlinePlatform", u"GamePort", Each.ConfigGamePort, DefaultConfigFileName);
    ScopedCommandLine CommandLine(Each.CommandLine);
    // Capturing starts before the acquire, since the ports are read and refused during it.
    LogCapture Log;
    PlatformSdkServerHandle Server;
    Module->AcquireSharedServerStateHandle(Server);
    ASSERT_TRUE(Server.IsValid());
    const Control::ServerInitialiseCall Call = Control::GetLastServerInitialise();
    EXPECT_EQ(Call.GamePort, Each.Game);
    EXPECT_EQ(Call.SdkPort, Each.Sdk);
    EXPECT_EQ(Call.QueryPort, Each.Query);
    int32_t Warnings = 0;
    for (const LogCapture::Line& Line : Log.Lines()) {
      if (Line.Verbosity != LogVerbosity::Warning) continue;
      ++Warnings;
      if (Each.Warning) {
        EXPECT_NE(Line.Text.find(Each.Warning), std::u16string::npos) << Narrow(Line.Text);
      }
    }
    EXPECT_EQ(Warnings, Each.Warning ? 1 : 0);
  }
}

TEST_F(SdkWrapperTest, ServerShutdownLogsALoggedOnServerOff) {
  PlatformSdkServerHandle Server;
  Module->AcquireSharedServerStateHandle(Server);
  ASSERT_TRUE(Server.IsValid());
  Control::SetLoggedOn(SdkSide::Server, true);
  Server.Reset();
  EXPECT_EQ(Control::CountCalls(12, 7), 1);  // log-off
  EXPECT_EQ(Control::GetShutdownCount(SdkSide::Server), 1);
}

TEST_F(SdkWrapperTest, AStateOutlivingTheModuleIsDestroyedWithoutTheSdk) {
  PlatformSdkClientHandle Client;
  Module->AcquireSharedStateHandle(Client);
  ASSERT_TRUE(Client.IsValid());
  ASSERT_TRUE(GetModuleRegistry().Unload(PlatformSdkModuleName));
  EXPECT_EQ(GetDynamicLibraryReferenceCount(OnlineSdkLibraryFileName), 0);
  EXPECT_EQ(GetSdkEntries().ClientShutdown, nullptr);
  // The shutdown entry is null by now, so destroying the state must not call through it; the count
  // of 0 confirms this.
  Client.Reset();
  EXPECT_EQ(Control::GetShutdownCount(SdkSide::Client), 0);
}

TEST_F(SdkWrapperTest, ASecondLoadKeepsOneLibraryReference) {
  EXPECT_EQ(GetDynamicLibraryReferenceCount(OnlineSdkLibraryFileName), 1);
  Module->LoadSdkLibrary();
  EXPECT_EQ(GetDynamicLibraryReferenceCount(OnlineSdkLibraryFileName), 1);
  String Directory;
  PlatformSdkModule::BuildLibraryDirectory(Directory);
  EXPECT_GT(Directory.GetLength(), 30 + 9 + 6);
}

TEST_F(SdkWrapperTest, ALibraryThatFailsToLoadGivesNoStatesAndNoCalls) {
  // SetUp has already loaded the module; it must go first for the next Load to try the library
  // again.
  GetModuleRegistry().Unload(PlatformSdkModuleName);
  SetDynamicLibraryLoadsFail(true);
  auto* Failed = static_cast<PlatformSdkModule*>(GetModuleRegistry().Load(PlatformSdkModuleName));
  ASSERT_NE(Failed, nullptr);
  EXPECT_FALSE(Failed->IsLibraryLoaded());
  EXPECT_FALSE(IsSdkWrapperLoaded());
  PlatformSdkClientHandle Client;
  PlatformSdkServerHandle Server;
  Failed->AcquireSharedStateHandle(Client);
  Failed->AcquireSharedServerStateHandle(Server);
  EXPECT_FALSE(Client.IsValid() || Server.IsValid());
  EXPECT_EQ(Control::GetInitialiseCount(SdkSide::Client) + Control::GetInitialiseCount(SdkSide::Server), 0);
  EXPECT_EQ(GetSdkInterface<void>(SdkContext1), nullptr);
}

TEST_F(SdkWrapperTest, EachRecordFindsItsInterfaceOnItsSide) {
  PlatformSdkClientHandle Client;
  PlatformSdkServerHandle Server;
  Module->AcquireSharedStateHandle(Client);
  Module->AcquireSharedServerStateHandle(Server);
  for (int32_t Number = 1; Number <= 13; ++Number) {
    SCOPED_TRACE(Number);
    // Contexts count from 0 and versions from 1: record 1 is SdkContexts[0] but uses
    // SdkInterfaceVersions[1].
    SdkContextRecord& Record = SdkContexts[Number - 1];
    EXPECT_EQ(Record.Side, SdkInterfaceSide(Number));
    const SdkEntryTable& Entries = GetSdkEntries();
    auto Find = Record.Side == SdkSide::Server ? Entries.ServerFindInterface : Entries.ClientFindInterface;
    void* Expected = Find(0, SdkInterfaceVersions[Number]);
    // Guards the comparison below, which two nulls would also pass.
    ASSERT_NE(Expected, nullptr);
    EXPECT_EQ(GetSdkInterface<void>(Record), Expected);
  }
  EXPECT_NE(GetSdkInterface<void>(SdkContext10), GetSdkInterface<void>(SdkContext11));
  EXPECT_NE(GetSdkInterface<void>(SdkContext3), GetSdkInterface<void>(SdkContext4));
}

TEST_F(SdkWrapperTest, ANullCellStaysNullAndTheLookupRunsAgain) {
  Control::Reset();  // nothing declared present
  PlatformSdkClientHandle Client;
  Module->AcquireSharedStateHandle(Client);
  EXPECT_EQ(GetSdkInterface<SdkUserInterface>(SdkContext1), nullptr);
  // An unsuccessful lookup leaves the cell empty, so the call after the interface appears searches
  // again and finds it.
  EXPECT_EQ(SdkContext1.Cell, nullptr);
  Control::SetInterfacePresent(SdkSide::Client, SdkInterfaceVersions[1], true);
  EXPECT_NE(GetSdkInterface<SdkUserInterface>(SdkContext1), nullptr);
  // The no-user lookups never ask for a user handle.
  const int32_t Before = Control::GetGetUserCount(SdkSide::Client);
  // Emptying the cell makes the next call look up again rather than return what it held.
  SdkContext3.Cell = nullptr;
  GetSdkInterface<void>(SdkContext3);
  EXPECT_EQ(Control::GetGetUserCount(SdkSide::Client), Before);
  SdkContext2.Cell = nullptr;
  GetSdkInterface<void>(SdkContext2);
  EXPECT_EQ(Control::GetGetUserCount(SdkSide::Client), Before + 1);
}

}  // namespace
