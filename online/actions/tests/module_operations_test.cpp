// The module's small operations: the local user's display name, the
// transport record queries, the fixed-text report, the key look-up, the
// reserved bits and the unavailable operations.
#include "online/actions/module_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/testing/fatal_error_recorder.h"
#include "host/world/engine_object.h"
#include "online/base/online_services_module.h"
#include "online/actions/tests/online_action_test_support.h"
#include "online/actions/transport/platform_transport.h"

namespace {

TEST_F(OnlineActionTest, LocalUserDisplayNameNeedsTheUserAndAName) {
  Service->Account->LocalIds[1] = MakeScriptedId(5);
  Service->Account->LocalIds[2] = MakeScriptedId(6);
  Service->Account->LocalIds[3] = MakeScriptedId(7);
  Service->Account->DisplayNames.Add({5u, String(u"Fiver")});
  Service->Account->DisplayNames.Add({7u, String()});
  struct Case {
    int32_t Index;
    bool Found;
    const char16_t* Name;
  };
  const Case Cases[] = {
      {1, true, u"Fiver"},   {2, false, u"old"},  // no name for the user
      {3, false, u"old"},                          // an empty name
      {0, false, u"old"},    {9, false, u"old"},   // no user
  };
  for (const Case& Each : Cases) {
    String Out(u"old");
    EXPECT_EQ(GetLocalUserDisplayName(Each.Index, Out), Each.Found) << Each.Index;
    EXPECT_EQ(std::u16string(Out.GetText()), std::u16string(Each.Name)) << Each.Index;
  }
  Service->SetInterfacePresent(OnlineInterfaceNumbers::Account, false);
  String Out(u"old");
  EXPECT_FALSE(GetLocalUserDisplayName(1, Out));
  Environment->UnloadModule();
  EXPECT_FALSE(GetLocalUserDisplayName(1, Out));
  EXPECT_EQ(std::u16string(Out.GetText()), u"old");
}

TEST_F(OnlineActionTest, ModuleEventsReachTheStoredCallableUntilTheObjectGoes) {
  std::vector<OnlineServiceBase*> Heard;
  const auto Callback =
      BoundFunction<void(OnlineServiceBase*)>::CreateLambda([&](OnlineServiceBase* Created) { Heard.push_back(Created); });
  {
    OnlineModuleEventTarget Target;
    const uint64_t Handle = RegisterModuleEvent(Target, Callback);
    EXPECT_NE(Handle, 0u);
    EXPECT_EQ(Target.Handle, Handle);
    OnlineServiceCreatedListeners.Broadcast(Service);
    ASSERT_EQ(Heard.size(), 1u);
    EXPECT_EQ(Heard[0], Service);
    // Registering again replaces the registration: one call per event.
    RegisterModuleEvent(Target, Callback);
    OnlineServiceCreatedListeners.Broadcast(Service);
    EXPECT_EQ(Heard.size(), 2u);
  }
  OnlineServiceCreatedListeners.Broadcast(Service);
  EXPECT_EQ(Heard.size(), 2u) << "a target that went hears nothing";
  Environment->UnloadModule();
  OnlineModuleEventTarget Target;
  EXPECT_EQ(RegisterModuleEvent(Target, Callback), 0u);
}

TEST(TransportRecordTest, FlagsBySideAndMissingKeysAnswerZero) {
  TransportSettings Settings;
  PlatformTransport Host(Settings);
  PlatformConnection Accepted(Host);
  Accepted.InitFromAddressObject(InternetAddress(0x7F000001u, 4000), 0, 0);
  int Object = 0;
  const uint64_t Key = Host.GetObjectIds().Assign(&Object, 7, 9);
  EXPECT_EQ(FindTransportRecordFlag(nullptr, TransportRecord{&Accepted, Key}), 9) << "a host reads its own flag";
  EXPECT_EQ(FindTransportRecordFlag(nullptr, TransportRecord{&Accepted, Key + 1000}), 0);
  EXPECT_EQ(FindTransportRecordFlag(nullptr, TransportRecord{}), 0);
  EXPECT_TRUE(NoServerConnectionAndNotState1(TransportRecord{&Accepted, Key}));
  Accepted.Close();
  EXPECT_FALSE(NoServerConnectionAndNotState1(TransportRecord{&Accepted, Key})) << "closed";

  // A client (a transport with a server connection) reads the client flag.
  PlatformTransport Client(Settings);
  String Error;
  ASSERT_TRUE(Client.CreateAndInitConnection(nullptr, String(u"127.0.0.1"), 9, Error));
  PlatformConnection* Server = Client.GetServerConnection();
  const uint64_t ClientKey = Client.GetObjectIds().Assign(&Object, 7, 9);
  EXPECT_EQ(FindTransportRecordFlag(nullptr, TransportRecord{Server, ClientKey}), 7);
  EXPECT_FALSE(NoServerConnectionAndNotState1(TransportRecord{Server, ClientKey}));
}

TEST(TransportRecordTest, FailuresReachTheEngineReport) {
  auto* Engine = ConstructObject<EngineObject>(GetDefaultObjectOwner());
  ASSERT_NE(Engine, nullptr);
  SetEngineObject(Engine);
  {
    PlatformTransport Transport((TransportSettings()));
    Transport.ReportFailure(TransportFailureConnectionLost, String(u"lost"));
    ASSERT_EQ(Engine->GetTransportFailureReports().GetCount(), 1);
    EXPECT_EQ(Engine->GetTransportFailureReports()[0].Transport, &Transport);
    EXPECT_EQ(Engine->GetTransportFailureReports()[0].Kind, TransportFailureKindConnectionLost);
  }
  SetEngineObject(nullptr);
  Engine->MarkForDisposal();
}

struct KeyedElement {
  int32_t Key;
  int32_t GetKey() const { return Key; }
};

TEST(ModuleOperationsTest, SmallOperations) {
  std::vector<std::u16string> Heard;
  auto Callback = BoundFunction<void(int64_t, int32_t, const char16_t*)>::CreateLambda(
      [&](int64_t A, int32_t Zero, const char16_t* Text) {
        EXPECT_EQ(A, 12);
        EXPECT_EQ(Zero, 0);
        Heard.emplace_back(Text);
      });
  ReportFixedText(12, Callback);
  ReportFixedText(12, BoundFunction<void(int64_t, int32_t, const char16_t*)>());
  ASSERT_EQ(Heard.size(), 1u);
  EXPECT_EQ(Heard[0].size(), 15u);

  KeyedElement A{1}, B{2}, C{2};
  const DynArray<KeyedElement*> List{&A, nullptr, &B, &C};
  EXPECT_EQ(FindElementByKey(List, 2), &B) << "the first one";
  EXPECT_EQ(FindElementByKey(List, 3), nullptr);

  struct Case {
    uint32_t Inner;
    int32_t Overhead;
    uint32_t Expected;
  };
  for (const Case& Each : {Case{0x00010010u, 4, 0x00010016u}, Case{0xABCDFFFFu, 0, 0xABCD0001u},
                           Case{0x00000005u, 28, 0x00000023u}})
    EXPECT_EQ(PacketHandlerReservedBits(Each.Inner, Each.Overhead), Each.Expected) << std::hex << Each.Inner;
}

TEST(ModuleOperationsTest, UnavailableOperationsReportTheirFatalErrorAndAnswerZero) {
  FatalErrorRecorder Recorder;
  EXPECT_EQ(OnlineActionsUnavailableOperationA(), 0);
  EXPECT_EQ(OnlineActionsUnavailableOperationB(), 0);
  ASSERT_EQ(Recorder.Reports().size(), 2u);
  EXPECT_EQ(Recorder.Reports()[0].Line, 47);
  EXPECT_EQ(Recorder.Reports()[1].Line, 41);
  EXPECT_EQ(Recorder.BreakCount(), 2);
}

}  // namespace
