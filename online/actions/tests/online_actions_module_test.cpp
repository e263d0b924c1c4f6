/*
 * Checks the online actions module from start to shutdown, along with what it offers the host: a
 * listener for created services, numbered names, settings, voice commands and the ONLINE text
 * command. Some tests start a module object by hand; others load it through the registry or use a
 * scripted environment whose service records the commands it gets. Settings, listeners and the
 * module registry are shared by the whole process. Tests therefore measure against a starting
 * count, load within a scope and put changed settings back, or later tests would see the
 * difference.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/startup/modules.h"
#include "host/startup/settings.h"
#include "host/testing/log_capture.h"
#include "host/text/text_commands.h"
#include "host/world/engine_object.h"
#include "host/objects/objects.h"
#include "online/actions/online_actions_declarations.h"
#include "online/actions/online_actions_module.h"
#include "online/actions/testing/scripted_online_service.h"
#include "online/actions/transport/platform_transport.h"
#include "online/base/online_services_module.h"

namespace {

// Copies by length, so a zero character inside the string would be kept and compared rather than
// end the text.
std::u16string Text(const String& S) { return std::u16string(S.GetText(), size_t(S.GetLength())); }

DynArray<String> Words(std::initializer_list<const char16_t*> List) {
  DynArray<String> Out;
  for (const char16_t* Word : List) Out.Add(String(Word));
  return Out;
}

// Loads the module for a test and unloads it after.
class LoadedActionsModule {
 public:
  // Module is null when the load fails, so a test asserts it before use.
  LoadedActionsModule() : Module(static_cast<OnlineActionsModule*>(GetModuleRegistry().Load(OnlineActionsModuleName))) {}
  // Unloads even when a failed assertion leaves the test early; the look-up test requires that no
  // module is loaded when it begins.
  ~LoadedActionsModule() { GetModuleRegistry().Unload(OnlineActionsModuleName); }
  OnlineActionsModule* Module;
};

int32_t CountCreationListeners() {
  int32_t Count = 0;
  // An entry that remains in the list without a binding is not counted, so removed listeners do
  // not distort the totals.
  for (const auto& Entry : OnlineServiceCreatedListeners.GetEntries()) Count += Entry.IsBound() ? 1 : 0;
  return Count;
}

}  // namespace

TEST(OnlineActionsModule, StartingTwiceLeavesOneServiceAndShuttingDownTwiceDestroysOnce) {
  // The list is process-wide and may already hold listeners, so the checks compare with this count
  // and not with 0.
  const int32_t ListenersBefore = CountCreationListeners();
  OnlineActionsModule Module;
  EXPECT_EQ(Module.GetService(), nullptr);
  Module.Startup();
  OnlineActionsService* First = Module.GetService();
  ASSERT_NE(First, nullptr);
  EXPECT_NE(First->ListenerHandle, 0u);
  EXPECT_EQ(CountCreationListeners(), ListenersBefore + 1);
  // Replaces the service instead of adding one: the count stays at the start value plus 1, not
  // plus 2. First points to a destroyed object from here on.
  Module.Startup();
  ASSERT_NE(Module.GetService(), nullptr);
  // The first service's destruction took its listener away.
  EXPECT_EQ(CountCreationListeners(), ListenersBefore + 1);
  Module.Shutdown();
  EXPECT_EQ(Module.GetService(), nullptr);
  EXPECT_EQ(CountCreationListeners(), ListenersBefore);
  // With no service left, this has to change nothing.
  Module.Shutdown();
  EXPECT_EQ(Module.GetService(), nullptr);
}

TEST(OnlineActionsModule, TheServiceHearsOfCreatedServicesThroughItsHook) {
  OnlineActionsModule Module;
  Module.Startup();
  OnlineServiceBase* Heard = nullptr;
  int32_t Calls = 0;
  // Set before the environment is built, because building it creates the service whose event is
  // awaited here.
  Module.GetService()->OnServiceEvent = BoundFunction<void(OnlineServiceBase*)>::CreateLambda([&](OnlineServiceBase* S) {
    Heard = S;
    ++Calls;
  });
  ScriptedOnlineEnvironment Environment;
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Heard, Environment.GetService());
  // Ends the hook while Heard and Calls still exist. Both are declared after Module and so are
  // destroyed before it, although the hook refers to them.
  Module.Shutdown();
}

TEST(OnlineActionsModule, LookUpsAnswerNothingBeforeTheModuleIsLoadedAndTheNamesAfter) {
  ASSERT_EQ(GetModuleRegistry().FindLoaded(OnlineActionsModuleName), nullptr);
  EXPECT_EQ(GetOnlineActionsModuleObject(), nullptr);
  // Starts at 77 so that the 0 below proves the query wrote to it. Both queries hand back the
  // pointer they were given.
  uint64_t Out = 77;
  EXPECT_EQ(ModuleObjectQueryA(&Out, 5), &Out);
  EXPECT_EQ(Out, 0u);
  InternedName Name(u"Something");
  // Number 3 has a name once the module is loaded, so the empty answer comes from the missing
  // module object and not from the number.
  ModuleObjectCallC(&Name, 3);
  EXPECT_TRUE(Name.IsNone());
  EXPECT_EQ(ModuleObjectQueryB(InternedName(OnlineNameTables::Texts[0])), 0);

  LoadedActionsModule Loaded;
  ASSERT_NE(Loaded.Module, nullptr);
  ASSERT_EQ(GetOnlineActionsModuleObject(), Loaded.Module->GetService());
  ASSERT_NE(GetOnlineActionsModuleObject(), nullptr);
  // Runs one past each end of the valid range: 0 and 21 give no name, while 1 to 20 do. The table
  // counts from 0, so number 1 is Texts[0] and number 20 is Texts[19].
  for (int32_t Number = 0; Number <= 21; ++Number) {
    SCOPED_TRACE(Number);
    InternedName Found;
    EXPECT_EQ(ModuleObjectCallC(&Found, uint8_t(Number)), &Found);
    const bool Present = Number >= 1 && Number <= 20;
    EXPECT_EQ(Found.IsNone(), !Present);
    if (Present) {
      EXPECT_EQ(Found, InternedName(OnlineNameTables::Texts[Number - 1]));
      // The way back from name to number works only while the names in the table differ from each
      // other.
      EXPECT_EQ(ModuleObjectQueryB(Found), Number);
    }
  }
  EXPECT_EQ(ModuleObjectQueryB(InternedName(u"NotANumberedName")), 0);
}

// Reads the live values, so it relies on other tests having put back whatever they changed.
TEST(OnlineActionsModule, DeclaresItsSettingsWithTheirDefaults) {
  EXPECT_EQ(ConnectionModeSetting.Get(), 0);
  EXPECT_EQ(AsyncSendsSetting.Get(), 0);
  EXPECT_EQ(ReceiveLoopTimeSetting.Get(), 250);
  EXPECT_EQ(ReceiveBackOffSetting.Get(), 0.0f);
  EXPECT_EQ(ReceiveRingSizeSetting.Get(), 1024);
  EXPECT_EQ(BatchedReceiveSetting.Get(), 0);
  EXPECT_EQ(ReceiveTimeStampsSetting.Get(), 0);
  EXPECT_EQ(SpareInt32Setting2048.Get(), 2048);
  SettingEntry* Tick = GetSettingsRegistry().FindByName(u"online.PacketHandlerTickInterval");
  ASSERT_NE(Tick, nullptr);
  // The entry refers to the global variable itself, so a value set through the registry is what
  // readers of the variable see.
  EXPECT_EQ(Tick->GetFloatPointer(), &PacketHandlerTickInterval);
  EXPECT_NE(GetSettingsRegistry().FindByName(VoiceCommandNameA), nullptr);
  EXPECT_NE(GetSettingsRegistry().FindByName(VoiceCommandNameB), nullptr);
}

TEST(OnlineVoiceCommands, PassTheWordsWithASeparatorAfterEach) {
  // The separator follows the last word too: "a" and "b" give "a b ", 4 characters. No words give
  // an empty text, not a single space.
  EXPECT_EQ(Text(JoinVoiceCommandWords(Words({u"a", u"b"}))), u"a b ");
  EXPECT_EQ(JoinVoiceCommandWords(Words({u"a", u"b"})).GetLength(), 4);
  EXPECT_EQ(Text(JoinVoiceCommandWords(Words({}))), u"");

  ScriptedOnlineEnvironment Environment;
  ScriptedOnlineService* Service = Environment.GetService();
  ASSERT_NE(Service, nullptr);
  // The recorded prefix tells the two commands apart, plain for A and flagged for B. Without words
  // both arrive as "none", so the service can tell an empty command from one with text.
  OnlineVoiceCommandA(Words({u"a", u"b"}));
  OnlineVoiceCommandB(Words({u"a", u"b"}));
  OnlineVoiceCommandA(Words({}));
  OnlineVoiceCommandB(Words({}));
  ASSERT_EQ(Service->Voice->Commands.GetCount(), 4);
  EXPECT_EQ(Text(Service->Voice->Commands[0]), u"plain:a b ");
  EXPECT_EQ(Text(Service->Voice->Commands[1]), u"flagged:a b ");
  EXPECT_EQ(Text(Service->Voice->Commands[2]), u"none");
  EXPECT_EQ(Text(Service->Voice->Commands[3]), u"none");

  // Through the registered console command.
  SettingEntry* Entry = GetSettingsRegistry().FindByName(VoiceCommandNameA);
  ASSERT_NE(Entry, nullptr);
  // Goes through the registry entry as the console would, which shows that the name leads to
  // command A.
  SettingCommandArgs Args;
  Args.Arguments = Words({u"x"});
  EXPECT_TRUE(Entry->Execute(Args));
  ASSERT_EQ(Service->Voice->Commands.GetCount(), 5);
  EXPECT_EQ(Text(Service->Voice->Commands[4]), u"plain:x ");
}

// Takes away one layer at a time: the voice interface, then the default service, then the whole
// online module. Each command has to leave exactly one log line and go no further.
TEST(OnlineVoiceCommands, NeverCallThroughAMissingServiceOrInterface) {
  {
    ScriptedOnlineEnvironment Environment;
    ScriptedOnlineService* Service = Environment.GetService();
    ASSERT_NE(Service, nullptr);
    Service->SetInterfacePresent(OnlineInterfaceNumbers::Voice, false);
    // Started after the environment is set up, so only lines from the commands are counted.
    LogCapture Log;
    OnlineVoiceCommandA(Words({u"a"}));
    OnlineVoiceCommandB(Words({}));
    EXPECT_EQ(Service->Voice->Commands.GetCount(), 0);
    EXPECT_EQ(Log.Lines().size(), 2u);
  }
  {
    ScriptedOnlineEnvironment Environment(false);
    LogCapture Log;
    OnlineVoiceCommandA(Words({u"a"}));
    EXPECT_EQ(Log.Lines().size(), 1u);
  }
  LogCapture Log;
  OnlineVoiceCommandB(Words({u"a"}));  // no online module at all
  EXPECT_EQ(Log.Lines().size(), 1u);
}

// The command has to begin with the whole word ONLINE, in either case. SVC= or SERVICEID= may then
// pick a service, and what remains goes to that service. If it declines and the remainder begins
// with the word ACTIONS, the rest goes to its fallback step.
TEST(OnlineServiceCommand, SelectorFormsReachTheServiceAndItsFallbackStep) {
  ScriptedOnlineEnvironment Environment;
  ScriptedOnlineService* Service = Environment.GetService();
  ASSERT_NE(Service, nullptr);
  LogCapture Output;

  // ServiceTakes and FallbackTakes script the answers; Handled and ServiceHears are the results
  // expected.
  struct Case {
    const char16_t* Command;
    bool ServiceTakes;
    bool FallbackTakes;
    bool Handled;
    std::vector<std::u16string> ServiceHears;
  };
  // When "ONLINE ACTIONS LIST" is declined, the service has heard "ACTIONS LIST" and the fallback
  // then hears "LIST". ACTIONSX is a different word and PLATFORM stands in front of ACTIONS, so
  // neither gets that far. An unknown service name ends the command at once and does not turn to
  // the default service.
  const Case Cases[] = {
      {u"ONLINE DUMP", true, false, true, {u"DUMP"}},
      {u"online dump", true, false, true, {u"dump"}},
      {u"ONLINE SVC= DUMP", true, false, true, {u"DUMP"}},  // no value: the default service
      {u"ONLINE SVC=Scripted DUMP", true, false, true, {u"DUMP"}},
      {u"ONLINE SERVICEID=Scripted DUMP", true, false, true, {u"DUMP"}},
      {u"ONLINE SVC=Unknown DUMP", true, true, false, {}},
      {u"ONLINE DUMP", false, true, false, {u"DUMP"}},
      {u"ONLINE ACTIONS LIST", false, true, true, {u"ACTIONS LIST", u"fallback:LIST"}},
      {u"ONLINE ACTIONS LIST", false, false, false, {u"ACTIONS LIST", u"fallback:LIST"}},
      {u"ONLINE PLATFORM ACTIONS LIST", false, true, false, {u"PLATFORM ACTIONS LIST"}},
      {u"ONLINE ACTIONSX", false, true, false, {u"ACTIONSX"}},
      {u"ONLINEX DUMP", true, true, false, {}},
      {u"OTHER ONLINE DUMP", true, true, false, {}},
      {u"", true, true, false, {}},
  };
  for (const Case& C : Cases) {
    const std::u16string Command(C.Command);
    SCOPED_TRACE(std::string(Command.begin(), Command.end()));
    // The same service runs through all the cases, so its record and both answers are set afresh
    // each time.
    Service->HeardCommands.Empty();
    Service->TakesCommands = C.ServiceTakes;
    Service->TakesFallbackCommands = C.FallbackTakes;
    EXPECT_EQ(OnlineServiceCommand(nullptr, C.Command, &Output), C.Handled);
    std::vector<std::u16string> Heard;
    for (const String& H : Service->HeardCommands) Heard.push_back(Text(H));
    EXPECT_EQ(Heard, C.ServiceHears);
  }
  // Registered with the host's handlers; the context is the world.
  Service->HeardCommands.Empty();
  Service->TakesCommands = true;
  int WorldStandIn = 0;
  // The context arrives at the service unchanged as its CommandWorld, so comparing addresses is
  // enough.
  EXPECT_TRUE(RunTextCommand(&WorldStandIn, u"ONLINE DUMP", &Output));
  EXPECT_EQ(Service->HeardCommands.GetCount(), 1);
  EXPECT_EQ(static_cast<void*>(Service->CommandWorld), &WorldStandIn);
}

// The fallback step is also reached through a service, so even a command that begins with ACTIONS
// is refused here.
TEST(OnlineServiceCommand, WithoutADefaultServiceNothingIsHandled) {
  ScriptedOnlineEnvironment Environment(false);
  LogCapture Output;
  EXPECT_FALSE(OnlineServiceCommand(nullptr, u"ONLINE ACTIONS LIST", &Output));
}

TEST(OnlineActionsModule, TheTransportReadsTheModulesSettings) {
  const TransportSettings Defaults = ReadModuleTransportSettings();
  EXPECT_FALSE(Defaults.SingleSocketMode);
  EXPECT_FALSE(Defaults.AsyncSends);
  EXPECT_FALSE(Defaults.BatchedReceive);
  EXPECT_FALSE(Defaults.ReceiveTimeStamps);
  EXPECT_EQ(Defaults.ReceiveRingSize, 1024);
  EXPECT_DOUBLE_EQ(Defaults.ThreadTimes.WaitSeconds, 0.01);
  EXPECT_DOUBLE_EQ(Defaults.ThreadTimes.BackOffSeconds, 0.0);
  // The bounds are on by default, the same as a settings record's own.
  const TransportSettings Record;
  EXPECT_GT(Defaults.MaxReceiveTime, 0.0);
  // The setting holds a float, so both sides are compared as floats; a value with no exact float
  // form would fail an exact comparison.
  EXPECT_FLOAT_EQ(float(Defaults.MaxReceiveTime), float(Record.MaxReceiveTime));
  EXPECT_EQ(Defaults.TimeCheckInterval, Record.TimeCheckInterval);
  EXPECT_TRUE(Defaults.FloodDetection);
  EXPECT_EQ(Defaults.AllowedStepMilliseconds, Record.AllowedStepMilliseconds);
  EXPECT_EQ(Defaults.ConnectionsPerAddress, Record.ConnectionsPerAddress);
  EXPECT_EQ(Defaults.MaxConnections, Record.MaxConnections);

  // The settings outlive the test, so they are put back in a destructor, which also runs when one
  // of the assertions below returns early. It is created before the first change.
  struct Restore {
    ~Restore() {
      ConnectionModeSetting.GetEntry()->SetInt(0, SetByCommandLine);
      AsyncSendsSetting.GetEntry()->SetInt(0, SetByCommandLine);
      ReceiveTimeStampsSetting.GetEntry()->SetInt(0, SetByCommandLine);
      ReceiveRingSizeSetting.GetEntry()->SetInt(1024, SetByCommandLine);
      ReceiveLoopTimeSetting.GetEntry()->SetInt(250, SetByCommandLine);
      ReceiveBackOffSetting.GetEntry()->SetFloat(0.0f, SetByCommandLine);
      // A local class cannot use the variables of the function around it, so it makes its own
      // record. Taking the values from there keeps them in step with the record's defaults.
      const TransportSettings Record;
      ReceiveStepSecondsSetting.GetEntry()->SetFloat(float(Record.MaxReceiveTime), SetByCommandLine);
      ReceiveTimeCheckIntervalSetting.GetEntry()->SetInt(Record.TimeCheckInterval, SetByCommandLine);
      FloodDetectionSetting.GetEntry()->SetInt(1, SetByCommandLine);
      FloodStepMillisecondsSetting.GetEntry()->SetInt(Record.AllowedStepMilliseconds, SetByCommandLine);
      ConnectionsPerAddressSetting.GetEntry()->SetInt(Record.ConnectionsPerAddress, SetByCommandLine);
      MaxConnectionsSetting.GetEntry()->SetInt(Record.MaxConnections, SetByCommandLine);
    }
  } RestoreAfter;
  ASSERT_TRUE(ConnectionModeSetting.GetEntry()->SetInt(1, SetByCommandLine));
  ASSERT_TRUE(AsyncSendsSetting.GetEntry()->SetInt(1, SetByCommandLine));
  ASSERT_TRUE(ReceiveTimeStampsSetting.GetEntry()->SetInt(1, SetByCommandLine));
  ASSERT_TRUE(ReceiveRingSizeSetting.GetEntry()->SetInt(100, SetByCommandLine));
  ASSERT_TRUE(ReceiveLoopTimeSetting.GetEntry()->SetInt(-5, SetByCommandLine));
  ASSERT_TRUE(ReceiveBackOffSetting.GetEntry()->SetFloat(-1.0f, SetByCommandLine));
  ASSERT_TRUE(ReceiveStepSecondsSetting.GetEntry()->SetFloat(-0.5f, SetByCommandLine));
  ASSERT_TRUE(ReceiveTimeCheckIntervalSetting.GetEntry()->SetInt(5, SetByCommandLine));
  ASSERT_TRUE(FloodDetectionSetting.GetEntry()->SetInt(0, SetByCommandLine));
  ASSERT_TRUE(FloodStepMillisecondsSetting.GetEntry()->SetInt(9, SetByCommandLine));
  ASSERT_TRUE(ConnectionsPerAddressSetting.GetEntry()->SetInt(0, SetByCommandLine));
  ASSERT_TRUE(MaxConnectionsSetting.GetEntry()->SetInt(3, SetByCommandLine));
  const TransportSettings Changed = ReadModuleTransportSettings();
  EXPECT_DOUBLE_EQ(Changed.MaxReceiveTime, 0.0) << "a negative step time is no limit";
  EXPECT_EQ(Changed.TimeCheckInterval, 5);
  EXPECT_FALSE(Changed.FloodDetection);
  EXPECT_EQ(Changed.AllowedStepMilliseconds, 9);
  EXPECT_EQ(Changed.ConnectionsPerAddress, 1) << "a bound below 1 counts as 1";
  EXPECT_EQ(Changed.MaxConnections, 3);
  EXPECT_TRUE(Changed.SingleSocketMode);
  EXPECT_TRUE(Changed.AsyncSends);
  EXPECT_TRUE(Changed.ReceiveTimeStamps);
  EXPECT_EQ(Changed.ReceiveRingSize, 100);
  // The loop time of -5 is raised to 0, while the negative back-off of -1 stays negative.
  EXPECT_DOUBLE_EQ(Changed.ThreadTimes.WaitSeconds, 0.0);
  EXPECT_LT(Changed.ThreadTimes.BackOffSeconds, 0.0);
  // A transport made without a record takes them too.
  PlatformTransport Transport;
  EXPECT_TRUE(Transport.GetSettings().SingleSocketMode);
  EXPECT_EQ(Transport.GetSettings().ReceiveRingSize, 100);
}


TEST(OnlineActionsModule, EngineGuardedLookUpsNeedAnEngineWithARunningInstance) {
  // Starts with a name, so finding none after the first call proves that it was cleared.
  InternedName Name(u"Something");
  {
    ScriptedOnlineEnvironment NoService(false);
    GetDefaultOnlineServiceName(&Name);
    EXPECT_TRUE(Name.IsNone());
  }
  ScriptedOnlineEnvironment Environment;
  ASSERT_NE(Environment.GetService(), nullptr);
  EXPECT_EQ(GetDefaultOnlineServiceName(&Name), &Name);
  EXPECT_EQ(Name, Environment.GetService()->GetServiceName());

  RunningEngine* Engine = ConstructObject<RunningEngine>(GetDefaultObjectOwner());
  {
    // Publishes no engine for this scope, whatever was published before, so both look-ups have to
    // stop at the first condition.
    PublishedEngine NoEngine(nullptr);
    EXPECT_EQ(GetEngineSubsystemIfOfClass(), nullptr);
    EXPECT_EQ(GetOnlineServiceIfEngineOfClass(), nullptr);
  }
  {
    PublishedEngine Published(Engine);
    EXPECT_EQ(GetEngineSubsystemIfOfClass(), nullptr);  // no running instance
    EXPECT_EQ(GetOnlineServiceIfEngineOfClass(), nullptr);
    // The running instance is the only thing that changes between the null answers above and the
    // ones below.
    Engine->Instance = Engine;
    EXPECT_EQ(GetEngineSubsystemIfOfClass(), Engine);
    EXPECT_EQ(GetOnlineServiceIfEngineOfClass(), Environment.GetService());
  }
  // The scope above has already withdrawn the engine, so the published pointer does not name it
  // when it is collected.
  Engine->MarkForDisposal();
  CollectGarbage();
}
