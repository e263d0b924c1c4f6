/*
 * Checks the parts of raw input around the device manager: the module's start-up with its declared
 * keys, the default configuration, the text form of a configuration, the debug display and the
 * memory use of running frames. Settings text is parsed into configurations, and the display reads
 * the state that reports have left in the manager's registrations. The module, feature and key
 * registries and the debug display delegate are reached through global functions, so what one test
 * leaves there can be seen by the next.
 */
#include "input/raw/raw_input_module.h"

#include <gtest/gtest.h>

#include "host/startup/config.h"
#include "host/render/debug_display.h"
#include "host/testing/config_testing.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/log_capture.h"
#include "host/testing/log_search.h"
#include "host/testing/text_testing.h"
#include "input/raw/tests/game_pad_fixture.h"

namespace {

TEST(RawInputModule, StartupRegistersTheFeatureAndDeclaresTwentyEightKeys) {
  GetInputKeyRegistry().Reset();
  auto* Module = static_cast<RawInputModule*>(GetModuleRegistry().Load(GetRawInputModuleName()));
  ASSERT_NE(Module, nullptr) << "the module registered itself at start-up";
  EXPECT_GE(GetFeatureRegistry().GetCount(GetRawInputFeatureName()), 1);
  bool Found = false;
  // Module converts to void* for this comparison, so it holds only if the feature was registered
  // under the address of the RawInputModule object itself.
  for (void* Each : GetFeatureRegistry().GetImplementations(GetRawInputFeatureName())) Found |= Each == Module;
  EXPECT_TRUE(Found);
  // Loading a module a second time does not start it again, so after the Reset above the registry
  // would stay empty unless the keys were declared by hand.
  if (GetInputKeyRegistry().GetKeyCount() == 0) DeclareRawInputKeys();  // loaded by an earlier test
  EXPECT_EQ(GetInputKeyRegistry().GetKeyCount(), 28);
  for (int32_t i = 0; i < 28; ++i) {
    const InputKeyDetailsRecord* Details = GetInputKeyRegistry().FindKey(GetRawInputKeyName(i));
    ASSERT_NE(Details, nullptr) << i;
    EXPECT_EQ(Details->Flags, 1u);
    EXPECT_TRUE(Details->ShortText.IsEmpty());
    EXPECT_FALSE(Details->Text.IsEmpty());
    EXPECT_NE(GetInputKeyRegistry().FindCategory(Details->MenuCategory), nullptr);
  }
  for (int32_t i = 0; i < 27; ++i) EXPECT_FALSE(GetRawInputKeyName(i) == GetRawInputKeyName(i + 1));
}

TEST(RawInputModule, TheDefaultConfigurationMapsEveryEntryToItsOwnKey) {
  const RawInputDeviceConfiguration Config;
  // Empty ids place no limit on the device, so the default configuration fits any vendor and
  // product.
  EXPECT_TRUE(Config.VendorId.IsEmpty());
  EXPECT_TRUE(Config.ProductId.IsEmpty());
  ASSERT_EQ(Config.AxisProperties.GetCount(), 8);
  ASSERT_EQ(Config.ButtonProperties.GetCount(), 20);
  for (int32_t i = 0; i < 8; ++i) {
    const RawInputAxisProperties& A = Config.AxisProperties[i];
    EXPECT_TRUE(A.Enabled);
    EXPECT_EQ(A.Key.KeyName, GetRawInputAxisKeyName(i));
    EXPECT_EQ(A.Flags, 0);
    EXPECT_EQ(A.Offset, 0.0f);
  }
  for (int32_t j = 0; j < 20; ++j) {
    EXPECT_TRUE(Config.ButtonProperties[j].Enabled);
    EXPECT_EQ(Config.ButtonProperties[j].Key.KeyName, GetRawInputButtonKeyName(j));
  }
}

TEST(RawInputModule, CopyAssignTakesTheNewDetailsBeforeReleasingTheOld) {
  InputKey A{InternedName(u"A"), SharedRef<InputKeyDetailsRecord, RefMode::Plain>(new InputKeyDetailsRecord())};
  InputKey B{InternedName(u"B"), SharedRef<InputKeyDetailsRecord, RefMode::Plain>(new InputKeyDetailsRecord())};
  // A has the only reference here. Releasing the old details before taking the new ones would
  // destroy the very record being assigned.
  PointerAndSharedRef::CopyAssign(A, A);
  EXPECT_EQ(A.Details.GetSharedReferenceCount(), 1) << "self-assignment changes nothing";
  // C holds the first record as well, so its count can still be read after A has let go: 2 falls
  // to 1.
  InputKey C = A;
  PointerAndSharedRef::CopyAssign(A, B);
  EXPECT_EQ(A.KeyName, InternedName(u"B"));
  EXPECT_EQ(A.Details.Get(), B.Details.Get());
  EXPECT_EQ(B.Details.GetSharedReferenceCount(), 2);
  EXPECT_EQ(C.Details.GetSharedReferenceCount(), 1) << "the old details lost A's reference";
}

TEST(RawInputConfigurationText, ParsesEntriesAndRefusesMalformedOnes) {
  struct Case {
    const char16_t* Text;
    bool Valid;
  };
  // Fields are separated by semicolons and list entries by commas. A lone - switches an entry off;
  // after an axis name, /i inverts, /c centres the range and @ gives the offset.
  const Case Cases[] = {
      {u"", true},
      {u"Vendor=045E", true},
      {u"Vendor=045E;Product=028E;Buttons=A,B,-;Axes=X,Y/i,Z/ic@0.5,-", true},
      {u"Vendor=0x45", false},
      {u"Vendor=123456789", false},
      {u"Vendor=1;Vendor=2", false},
      {u"Colour=red", false},
      {u"Buttons=A B", false},
      {u"Axes=X/q", false},
      {u"Axes=X@fast", false},
      {u"NoEquals", false},
  };
  for (const Case& Each : Cases) {
    RawInputDeviceConfiguration Out;
    EXPECT_EQ(ParseRawInputDeviceConfiguration(String(Each.Text), Out), Each.Valid) << Narrow(String(Each.Text));
  }
  RawInputDeviceConfiguration Out;
  ASSERT_TRUE(ParseRawInputDeviceConfiguration(String(u"Vendor=045E;Buttons=A,B,-;Axes=X,Y/i,Z/ic@0.5,-"), Out));
  EXPECT_EQ(Out.VendorId, u"045E");
  // The list replaces the default 20 buttons instead of overlaying them. The - still takes up an
  // entry, so a name after it would keep its own index.
  ASSERT_EQ(Out.ButtonProperties.GetCount(), 3);
  EXPECT_EQ(Out.ButtonProperties[1].Key.KeyName, InternedName(u"B"));
  EXPECT_FALSE(Out.ButtonProperties[2].Enabled);
  ASSERT_EQ(Out.AxisProperties.GetCount(), 4);
  EXPECT_EQ(Out.AxisProperties[1].Flags, RawInputAxisProperties::Inverted);
  EXPECT_EQ(Out.AxisProperties[2].Flags, RawInputAxisProperties::Inverted | RawInputAxisProperties::CentredRange);
  EXPECT_EQ(Out.AxisProperties[2].Offset, 0.5f);
  EXPECT_FALSE(Out.AxisProperties[3].Enabled);
}

TEST(RawInputConfigurationText, SettingsSkipMalformedEntriesWithALogLine) {
  ScopedConfigurationObject Config;
  Config->AddString(RawInputSettingsSection, u"DeviceConfigurations", u"Vendor=045E;Buttons=A", nullptr);
  Config->AddString(RawInputSettingsSection, u"DeviceConfigurations", u"Vendor=zz", nullptr);
  Config->AddString(RawInputSettingsSection, u"DeviceConfigurations", u"Product=028E", nullptr);
  Config->SetString(RawInputSettingsSection, u"RegisterDefaultDevices", u"False", nullptr);
  LogCapture Capture;
  RawInputSettings Settings;
  RawInputSettings::LoadFrom(&Config.Get(), Settings);
  EXPECT_FALSE(Settings.RegisterDefaultDevices);
  // The bad value leaves no gap: Product=028E was third in the settings and is at index 1 here.
  ASSERT_EQ(Settings.DeviceConfigurations.GetCount(), 2);
  EXPECT_EQ(Settings.DeviceConfigurations[1].ProductId, u"028E");
  EXPECT_TRUE(LogContains(Capture, u"Vendor=zz"));
}

using RawInputDebugDisplay = ScriptedGamePadTest;

TEST_F(RawInputDebugDisplay, ListsRegistrationsButtonsAndAxesWhenTheCategoryIsShown) {
  ASSERT_TRUE(PlugPad());
  RawInputDeviceManager& M = MakeManager();
  Viewport Screen(2.0f);
  // The active viewport is a global pointer to a local object, so it is set back to null before
  // Screen goes out of scope.
  SetActiveViewport(&Screen);
  DebugView View;
  DebugDisplay Display;
  GetDebugDisplayDelegate().Broadcast(&View, &Display, nullptr, nullptr);
  EXPECT_TRUE(Display.Canvas.GetLines().empty()) << "hidden category: nothing drawn";
  EXPECT_EQ(Display.Canvas.LastViewport, nullptr) << "and the viewport is not examined";

  View.ShowCategory(GetRawInputModuleName(), true);
  // The joystick registration (id 0) has keys but no report; make it keyless.
  for (int32_t j = 0; j < 20; ++j) M.SetButtonKey(0, InternedName(), j);
  for (int32_t i = 0; i < 8; ++i) M.SetAxisKey(0, InternedName(), i);
  Send(GamePadReport(0x0001, 255, 0, 0));
  GetDebugDisplayDelegate().Broadcast(&View, &Display, nullptr, nullptr);
  SetActiveViewport(nullptr);
  EXPECT_EQ(Display.Canvas.LastViewport, &Screen);
  EXPECT_EQ(Display.Canvas.TextScale, 2.0f);
  std::vector<std::string> Lines;
  for (const DebugCanvas::Line& Each : Display.Canvas.GetLines()) Lines.push_back(Narrow(Each.Text));
  ASSERT_EQ(Lines.size(), 1u + 1u + (1u + 20u + 8u)) << "heading, the keyless registration alone, then the pad";
  EXPECT_EQ(Lines[0], "Raw input");
  EXPECT_EQ(Lines[1], "Device type 2");
  EXPECT_EQ(Lines[2], "Device type 2");
  EXPECT_EQ(Lines[3], "  Button RawButton1 (0): down");
  EXPECT_EQ(Lines[4], "  Button RawButton2 (1): up");
  EXPECT_EQ(Lines[23], "  Axis RawAxis1 usage 48: 1.000");
  EXPECT_EQ(Lines[26], "  Axis RawAxis4 usage -1: no report") << "a keyed axis without a report";
  const float* Heading = Display.Canvas.GetLines()[0].Color;
  const float* Body = Display.Canvas.GetLines()[1].Color;
  EXPECT_FALSE(Heading[0] == Body[0] && Heading[1] == Body[1] && Heading[2] == Body[2]);

  // The category is still shown in View, so an empty canvas means that the destroyed manager took
  // itself off the delegate. Its message handler has to go too.
  Manager.reset();
  DebugDisplay After;
  GetDebugDisplayDelegate().Broadcast(&View, &After, nullptr, nullptr);
  EXPECT_TRUE(After.Canvas.GetLines().empty()) << "a destroyed manager is no longer called";
  EXPECT_EQ(NativeApplication::GetMessageHandlerCount(), 0);
}

using RawInputAllocations = ScriptedGamePadTest;

TEST_F(RawInputAllocations, PacketsAndFramesAllocateNothingAfterTheFirstFrame) {
  ASSERT_TRUE(PlugPad());
  RawInputDeviceManager& M = MakeManager();
  std::vector<std::vector<uint8_t>> Reports;
  for (int32_t i = 0; i < 1000; ++i) Reports.push_back(GamePadReport(uint16_t(i & 0xFFF), uint8_t(i), 0, uint16_t(i)));
  Send(Reports[0]);
  M.SendControllerEvents();  // the first frame may size what it keeps
  // Queued before the counter starts, so that storage taken by the queue is not counted.
  for (int32_t i = 0; i < 1000; ++i) Source.QueueReport(PadHandle, Reports[size_t(i)].data(), 7);
  CountingAllocator Counter;
  for (int32_t i = 0; i < 1000; ++i) {
    // Messages are pumped in the first pass only; the other 999 passes run on state that is
    // already stored.
    if (i == 0) NativeApplication::PumpMessages();
    M.SendControllerEvents();
  }
  EXPECT_EQ(Counter.Allocations(), 0);
  EXPECT_TRUE(Registration(1).StateBits & RawInputRegistration::HasState);
  // Guards against a count of 0 that came from nothing having been sent.
  EXPECT_FALSE(Recorder->GetEvents().empty());
}

}  // namespace
