#include <gtest/gtest.h>

#include <thread>

#include "host/tasks/render_handoff.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"
#include "host/startup/startup_variables.h"
#include "host/testing/settings_testing.h"
#include "platform/thread.h"

namespace {

class SettingHoldersTest : public ::testing::Test {
 protected:
  ScopedSettingsRegistry<> Scope;
};

constexpr char16_t FiftyCharacters[] = u"render.declared.command.with.a.name.of.fifty.chars";
static_assert(sizeof(FiftyCharacters) / sizeof(char16_t) == 51);

TEST_F(SettingHoldersTest, RegisteredSettingKeepsItsNameAndRunsItsOwnHandler) {
  {
    RegisteredSetting Setting(FiftyCharacters, int32_t(sizeof(FiftyCharacters) / 2 - 1), u"", 1024, 0, 512, 1);
    // The name with its terminator: 51 code units.
    EXPECT_EQ(Setting.Name.GetCharArray().GetCount(), 51);
    EXPECT_EQ(Setting.Name.Compare(String(FiftyCharacters)), 0);
    EXPECT_EQ(Setting.FirstNumber, 1024);
    EXPECT_EQ(Setting.ThirdNumber, 512);
    EXPECT_EQ(Setting.FlagByte, 1);
    SettingEntry* Entry = GetSettingsRegistry().FindByName(FiftyCharacters);
    ASSERT_NE(Entry, nullptr);
    EXPECT_EQ(Entry->GetRegistrationSlot(), 18);  // a command with arguments
    SettingCommandArgs Args;
    Args.Arguments.Add(String(u"640"));
    EXPECT_TRUE(Entry->Execute(Args));
    EXPECT_EQ(Setting.CommandCalls, 1);
    EXPECT_EQ(Setting.ThirdNumber, 640);
    Args.Arguments[0] = String(u"x1");
    EXPECT_TRUE(Entry->Execute(Args));
    EXPECT_EQ(Setting.ThirdNumber, 640);  // not a number: kept
  }
  // Destroyed: unregistered.
  EXPECT_EQ(GetSettingsRegistry().FindByName(FiftyCharacters), nullptr);
}

TEST_F(SettingHoldersTest, ConstructFromTextsAndTheReaderRule) {
  alignas(RegisteredSetting) unsigned char Storage[sizeof(RegisteredSetting)];
  RegisteredSetting* Setting = RegisteredSetting::Construct(Storage, u"task.setup.pool", nullptr, 1024, 512, 512, 1);
  EXPECT_EQ(static_cast<void*>(Setting), static_cast<void*>(Storage));
  EXPECT_EQ(Setting->Name.GetCharArray().GetCount(), 16);
  EXPECT_EQ(Setting->Name.GetCharArray().GetCapacity(), 16);  // exactly the name and its terminator
  EXPECT_EQ(Setting->SecondNumber, 512);
  // Switch A off and B on (their load-time values): Value | Second, low byte set.
  EXPECT_EQ(CombineRegisteredSettingNumbers(*Setting), 1024 | 512 | 255);
  Setting->~RegisteredSetting();
  EXPECT_EQ(GetSettingsRegistry().FindByName(u"task.setup.pool"), nullptr);

  // A null or empty name keeps an empty Name that holds no storage.
  for (const char16_t* Empty : {static_cast<const char16_t*>(nullptr), u""}) {
    RegisteredSetting* Unnamed = RegisteredSetting::Construct(Storage, Empty, u"", 0, 0, -1, 1);
    EXPECT_EQ(Unnamed->Name.GetCharArray().GetCount(), 0);
    EXPECT_EQ(Unnamed->Name.GetCharArray().GetCapacity(), 0);
    EXPECT_EQ(Unnamed->ThirdNumber, -1);
    EXPECT_EQ(CombineRegisteredSettingNumbers(*Unnamed), 255);
    Unnamed->~RegisteredSetting();
  }
}

int32_t CallbackRuns = 0;
void CountCallback() { ++CallbackRuns; }

TEST_F(SettingHoldersTest, CallbackRegistrationStaysAfterItsHolderAndStopsOnceExitBegins) {
  SettingEntry* Entry = GetSettingsRegistry().RegisterInt(u"test.holders.value", 0, u"", 0);
  CallbackRuns = 0;
  uint64_t Handle = 0;
  {
    SettingsCallbackRegistration Registration(&CountCallback);
    Handle = Registration.GetHandle();
    EXPECT_NE(Handle, 0u);
  }
  ASSERT_TRUE(Entry->SetInt(1, SetByConsole));
  EXPECT_EQ(CallbackRuns, 1);  // still registered
  GetSettingsRegistry().BeginExit();
  ASSERT_TRUE(Entry->SetInt(2, SetByConsole));
  EXPECT_EQ(Entry->GetInt(), 2);  // the write is kept
  EXPECT_EQ(CallbackRuns, 1);    // no callback once exit has begun
}

TEST_F(SettingHoldersTest, SettingRegistrationUnregistersItsEntryOnce) {
  int32_t Variable = 0;
  {
    SettingRegistration Registration(GetSettingsRegistry().BindInt(u"test.holders.bound", &Variable, u"", 0x20));
    ASSERT_NE(GetSettingsRegistry().FindByName(u"test.holders.bound"), nullptr);
    GetSettingsRegistry().FindByName(u"test.holders.bound")->SetInt(5, SetByConsole);
    EXPECT_EQ(Variable, 5);
  }
  EXPECT_EQ(GetSettingsRegistry().FindByName(u"test.holders.bound"), nullptr);
}

// Off the main thread a setting with a default reads its second slot, and a
// bound variable, which has only one, reads that one.
TEST_F(SettingHoldersTest, TheCallingThreadReadsItsOwnSlot) {
  const uint32_t SavedId = MainThreadId.load();
  const bool SavedIsSet = MainThreadIdIsSet.load();
  MainThreadId.store(GetCurrentThreadId());
  MainThreadIdIsSet.store(true);
  SettingHolder<int32_t> Declared(DeclareInt32Setting(u"test.thread.declared", 7, u"", 0));
  int32_t Variable = 11;
  SettingHolder<int32_t> Bound(GetSettingsRegistry().BindInt32Variable(u"test.thread.bound", &Variable, u"", 0));
  Declared.GetValuePointer()[1] = 8;  // as if a write had reached slot 0 only
  int32_t OffMainDeclared = 0, OffMainBound = 0;
  std::thread([&] {
    OffMainDeclared = Declared.GetForCurrentThread();
    OffMainBound = Bound.GetForCurrentThread();
  }).join();
  EXPECT_EQ(Declared.GetForCurrentThread(), 7);
  EXPECT_EQ(OffMainDeclared, 8);
  EXPECT_EQ(Bound.GetForCurrentThread(), 11);
  EXPECT_EQ(OffMainBound, 11);
  MainThreadIdIsSet.store(SavedIsSet);
  MainThreadId.store(SavedId);
}

}  // namespace
