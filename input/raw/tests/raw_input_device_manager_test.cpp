/*
 * Drives a RawInputDeviceManager through a scripted source of devices and checks what it stores
 * and sends. The usual path is to plug a pad, make the manager, send a report, then look at the
 * registration or at the recorded events. The order matters: making the manager registers the
 * default usages and connects a pad that is already plugged, while a later plug or unplug is
 * followed by RefreshDeviceList. Pumping messages brings a report into the registration's state,
 * and SendControllerEvents turns that state into events. With the default devices, registration 0
 * is the joystick and 1 the game pad.
 */
#include "input/raw/raw_input_device_manager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/testing/counting_allocator.h"
#include "host/testing/dynamic_library_testing.h"
#include "host/testing/text_testing.h"
#include "input/raw/tests/game_pad_fixture.h"

namespace {

using Kind = RecordingInputEventHandler::Kind;

// Indexes are zero-based while button usages start at 1, so usage 12 of the pad has the key
// Button(11).
const InternedName& Button(int32_t J) { return GetRawInputButtonKeyName(J); }
const InternedName& Axis(int32_t I) { return GetRawInputAxisKeyName(I); }

using ManagerRegistration = ScriptedGamePadTest;

// Ids follow the order of registration, so the joystick gets 0 and the game pad 1. The default
// goes to the connected one, not to the first id.
TEST_F(ManagerRegistration, WithTheJoystickAbsentTheGamePadBecomesTheDefault) {
  ASSERT_TRUE(PlugPad());
  RawInputDeviceManager& M = MakeManager();
  EXPECT_EQ(GetRawInputRegistrationCount(), 2) << "joystick, then game pad, registered with the platform";
  EXPECT_EQ(M.GetRegistrationCount(), 2);
  EXPECT_EQ(Registration(0).Usage, 4);
  EXPECT_FALSE(Registration(0).StateBits & RawInputRegistration::Connected) << "the joystick keeps its registration";
  EXPECT_EQ(Registration(1).Usage, 5);
  EXPECT_TRUE(Registration(1).StateBits & RawInputRegistration::Connected);
  EXPECT_EQ(M.GetDefaultRegistrationId(), 1);
  EXPECT_EQ(Registration(1).VendorId, 0x045E);
  EXPECT_EQ(Registration(1).ProductId, 0x028E);
  EXPECT_EQ(Registration(1).DeviceName, u"HID\\VID_045E&PID_028E\\pad");
  // Index 11 is the pad's last button, but axis 7 has no field in its descriptor (X, Y and Z fill
  // 0 to 2): entries the device never reports are given their keys too.
  EXPECT_EQ(Registration(1).Buttons[11].Key, Button(11)) << "the defaults were applied on connection";
  EXPECT_EQ(Registration(1).Axes[7].Key, Axis(7));

  // Registering again registers with the platform again and answers the first id.
  EXPECT_EQ(M.RegisterUsage(2, 0, 5, 1), 1);
  EXPECT_EQ(M.GetRegistrationCount(), 2);

  const DynArray<ConnectedDeviceInfo> Connected = M.GetConnectedDevices();
  ASSERT_EQ(Connected.GetCount(), 1);
  EXPECT_EQ(Connected[0].Id, 1);
  EXPECT_EQ(Connected[0].VendorId, 0x045E);
}

TEST_F(ManagerRegistration, APlatformFailureStoresNothingAndDefaultsCanBeOff) {
  // The constructor does the registering, so the failure has to be set before MakeManager.
  SetRawInputRegistrationFails(true);
  RawInputDeviceManager& M = MakeManager();
  EXPECT_EQ(M.GetRegistrationCount(), 0);
  EXPECT_EQ(M.GetDefaultRegistrationId(), -1);
  SetRawInputRegistrationFails(false);

  RawInputSettings::GetDefault().RegisterDefaultDevices = false;
  // MakeManager replaces the held manager, so the reference M is dangling from here on.
  RawInputDeviceManager& Second = MakeManager();
  EXPECT_EQ(Second.GetRegistrationCount(), 0);
  EXPECT_TRUE(Second.GetConnectedDevices().IsEmpty());
}

TEST_F(ManagerRegistration, UnplugClearsConnectedAndReplugReappliesTheConfiguration) {
  ASSERT_TRUE(PlugPad());
  RawInputDeviceManager& M = MakeManager();
  M.SetButtonKey(1, InternedName(u"Changed"), 0);
  ASSERT_TRUE(Source.Unplug(PadHandle));
  M.RefreshDeviceList();
  EXPECT_FALSE(Registration(1).StateBits & RawInputRegistration::Connected)
      << "with no device left every registration is disconnected";
  EXPECT_TRUE(M.GetConnectedDevices().IsEmpty());
  ASSERT_TRUE(PlugPad());
  M.RefreshDeviceList();
  EXPECT_TRUE(Registration(1).StateBits & RawInputRegistration::Connected);
  EXPECT_EQ(Registration(1).Buttons[0].Key, Button(0)) << "the configuration was applied again";
  // The pad stays plugged this time, so the refresh finds no new connection and the changed key
  // survives.
  M.SetButtonKey(1, InternedName(u"Changed"), 0);
  M.RefreshDeviceList();
  EXPECT_EQ(Registration(1).Buttons[0].Key, InternedName(u"Changed")) << "only a new connection reapplies";
}

TEST_F(ManagerRegistration, SettersKeepToTheirIndexRules) {
  ASSERT_TRUE(PlugPad());
  RawInputDeviceManager& M = MakeManager();
  const InternedName Key(u"Other");
  struct Case {
    bool ButtonSetter;
    int32_t Index;
    bool Changes;
  };
  // There are 20 buttons and 8 axes, so 19 and 7 are the last valid indexes, and 20, 8 and -1 must
  // change nothing.
  for (const Case& Each : {Case{true, 19, true}, Case{true, 20, false}, Case{true, -1, false}, Case{false, 7, true},
                           Case{false, 8, false}, Case{false, -1, false}}) {
    // Puts the default keys back, since a key left by the row before would be counted again below.
    M.ApplyConfiguration(1, true);
    if (Each.ButtonSetter) M.SetButtonKey(1, Key, Each.Index);
    else M.SetAxisKey(1, Key, Each.Index);
    int32_t Changed = 0;
    for (const RawInputButtonState& B : Registration(1).Buttons) Changed += B.Key == Key;
    for (const RawInputAxisState& A : Registration(1).Axes) Changed += A.Key == Key;
    EXPECT_EQ(Changed, Each.Changes ? 1 : 0) << Each.ButtonSetter << " " << Each.Index;
  }
  M.SetButtonKey(99, Key, 0);  // unknown id: nothing

  // For this setter -1 means every axis, whereas SetAxisKey above ignores -1.
  M.SetAxisInverted(1, -1, 1);
  for (const RawInputAxisState& A : Registration(1).Axes) EXPECT_EQ(A.Inverted, 1);
  M.SetAxisOffset(1, 3, 0.25f);
  M.SetAxisOffset(1, 8, 9.0f);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(Registration(1).Axes[i].Offset, i == 3 ? 0.25f : 0.0f);

  // Removing the default registration leaves no default: the id goes to -1 and does not fall back
  // to the joystick's 0.
  M.UnregisterUsage(1);
  EXPECT_EQ(M.FindRegistration(1), nullptr);
  EXPECT_EQ(M.GetDefaultRegistrationId(), -1);
}

using ReportDecoding = ScriptedGamePadTest;

TEST_F(ReportDecoding, UsagesOneAndTwelvePressButtonsZeroAndEleven) {
  ASSERT_TRUE(PlugPad());
  MakeManager();
  // 0x0801 has bits 0 and 11 set, sent as the bytes 0x01 and 0x08. Bit 0 carries usage 1 and bit
  // 11 usage 12, so the entry is the usage less one.
  Send(GamePadReport(0x0801, 0, 0, 0));
  const RawInputRegistration& R = Registration(1);
  ASSERT_TRUE(R.StateBits & RawInputRegistration::HasState);
  for (int32_t j = 0; j < 20; ++j) {
    EXPECT_EQ((R.Buttons[j].Flags & RawInputButtonState::Pressed) != 0, j == 0 || j == 11) << j;
  }
  Send(GamePadReport(0x0002, 0, 0, 0));
  EXPECT_TRUE(R.Buttons[1].Flags & RawInputButtonState::Pressed);
  EXPECT_FALSE(R.Buttons[0].Flags & RawInputButtonState::Pressed) << "each report replaces the pressed set";
}

TEST_F(ReportDecoding, ValueLimitsComeFromTheLogicalRange) {
  ASSERT_TRUE(PlugPad());
  MakeManager();
  Send(GamePadReport(0, 0x40, 0xFF, 0x1234));
  const RawInputRegistration& R = Registration(1);
  struct Case {
    int32_t Axis;
    uint32_t Usage;
    float Minimum, Maximum, Value;
  };
  // Z's maximum of -1 is read as an unsigned 16-bit number, 0xFFFF or 65535. Taken as signed it
  // would lie below the minimum of 0.
  for (const Case& Each : {Case{0, 0x30, 0, 255, 64}, Case{1, 0x31, 0, 255, 255}, Case{2, 0x32, 0, 65535, 0x1234}}) {
    const RawInputAxisState& A = R.Axes[Each.Axis];
    EXPECT_EQ(A.Usage, Each.Usage);
    EXPECT_EQ(A.Minimum, Each.Minimum) << Each.Axis;
    EXPECT_EQ(A.Maximum, Each.Maximum) << Each.Axis << ": a maximum of -1 over 16 bits is 65535";
    EXPECT_EQ(A.Value, Each.Value);
  }
  EXPECT_EQ(R.Axes[3].Usage, RawInputNoUsage);
}

TEST_F(ReportDecoding, AThirtyTwoBitValueWithMaximumMinusOneUsesTheFullMask) {
  const std::vector<uint8_t> Descriptor = {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x09, 0x30, 0x15, 0x00, 0x27, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0x75, 0x20, 0x95, 0x01, 0x81, 0x02, 0xC0};
  ASSERT_TRUE(PlugPad(1, 2, Descriptor));
  MakeManager();
  // The value is little-endian, so these bytes are 0x80000000. Read as signed it would be
  // negative; the expected value is 2147483648.
  Send({0, 0x00, 0x00, 0x00, 0x80});
  const RawInputAxisState& A = Registration(1).Axes[0];
  EXPECT_EQ(A.Minimum, 0.0f);
  EXPECT_EQ(A.Maximum, float(0xFFFFFFFFu));
  EXPECT_EQ(A.Value, float(0x80000000u));
}

TEST_F(ReportDecoding, AValueIndexCountsRecordsOfOtherPages) {
  // A simulation-page rudder comes before X: X is the second value record.
  std::vector<uint8_t> Descriptor = {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x05, 0x02, 0x09, 0xBA, 0x15, 0x00,
                                     0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x05, 0x01, 0x09,
                                     0x30, 0x81, 0x02, 0xC0};
  ASSERT_TRUE(PlugPad(1, 2, Descriptor));
  MakeManager();
  // 0x11 fills the rudder field and 0x22 fills X. X lands in entry 1, and entry 0 stays without a
  // usage instead of X moving down.
  Send({0, 0x11, 0x22});
  const RawInputRegistration& R = Registration(1);
  EXPECT_EQ(R.Axes[0].Usage, RawInputNoUsage) << "the rudder is on another page";
  EXPECT_EQ(R.Axes[1].Usage, 0x30u);
  EXPECT_EQ(R.Axes[1].Value, float(0x22));
}

TEST_F(ReportDecoding, RefusesPacketsThatDoNotHoldTheirReport) {
  ASSERT_TRUE(PlugPad());
  MakeManager();
  // Button 0 is down in this report, so a packet that was wrongly accepted would show as a press.
  const std::vector<uint8_t> Report = GamePadReport(1, 0, 0, 0);
  struct Case {
    const char* What;
    uint32_t SizeHid;
    uint32_t Bytes;  // report bytes actually in the packet
  };
  // A good packet would have 7 in both numbers. The third row claims 7 bytes with 4 present, so
  // reading the claimed size would run 3 bytes past the packet.
  for (const Case& Each : {Case{"report larger than the packet", 200, 7}, Case{"empty report", 0, 7},
                           Case{"report past the packet end", 7, 4}}) {
    uint8_t Packet[RawInputHidDataOffset + 7] = {};
    const RAWINPUTHEADER Header{RIM_TYPEHID, uint32_t(RawInputHidDataOffset + Each.Bytes),
                                reinterpret_cast<RawInputHandle>(uintptr_t(PadHandle)), 0};
    const uint32_t Sizes[2] = {Each.SizeHid, 1};
    std::memcpy(Packet, &Header, sizeof(Header));
    std::memcpy(Packet + sizeof(Header), Sizes, 8);
    std::memcpy(Packet + RawInputHidDataOffset, Report.data(), Each.Bytes);
    Registration(1).StateBits &= uint8_t(~RawInputRegistration::HasState);
    Source.QueuePacket(Packet, RawInputHidDataOffset + Each.Bytes);
    NativeApplication::PumpMessages();
    EXPECT_FALSE(Registration(1).StateBits & RawInputRegistration::HasState) << Each.What;
    EXPECT_FALSE(Registration(1).Buttons[0].Flags & RawInputButtonState::Pressed) << Each.What;
  }
}

TEST_F(ReportDecoding, WithoutTheParserLibraryNoReportIsParsed) {
  ASSERT_TRUE(PlugPad());
  {
    // The load failure is in scope only while the manager is made. The later report is still not
    // parsed, so the manager keeps the outcome of its construction.
    DynamicLibraryLoadFailure Failing;
    MakeManager();
  }
  EXPECT_FALSE(Manager->HasDeviceSupport());
  Send(GamePadReport(1, 0, 0, 0));
  EXPECT_FALSE(Registration(1).StateBits & RawInputRegistration::HasState);
}

using ControllerEvents = ScriptedGamePadTest;

TEST_F(ControllerEvents, AHeldButtonPressesOnceThenRepeatsEveryFrameAndReleasesOnce) {
  ASSERT_TRUE(PlugPad());
  RawInputDeviceManager& M = MakeManager();
  Send(GamePadReport(0x0001, 0, 0, 0));
  std::vector<std::pair<Kind, bool>> Seen;
  // One report covers three frames. The first call gives a press and the next two give repeats,
  // because the button is still down in the stored state.
  for (int32_t Frame = 0; Frame < 3; ++Frame) {
    M.SendControllerEvents();
    for (const auto& E : TakeEvents()) {
      if (E.Key == Button(0)) Seen.push_back({E.What, E.IsRepeat});
      EXPECT_EQ(E.Controller, 0);
      EXPECT_EQ(E.DeviceId, 1) << "events come inside the registration's device scope";
    }
  }
  Send(GamePadReport(0, 0, 0, 0));
  M.SendControllerEvents();
  for (const auto& E : TakeEvents()) {
    if (E.Key == Button(0)) Seen.push_back({E.What, E.IsRepeat});
  }
  const std::vector<std::pair<Kind, bool>> Expected = {
      {Kind::Pressed, false}, {Kind::Pressed, true}, {Kind::Pressed, true}, {Kind::Released, false}};
  EXPECT_EQ(Seen, Expected);
}

TEST_F(ControllerEvents, AxesSendScaledValuesOnEveryCall) {
  ASSERT_TRUE(PlugPad());
  RawInputDeviceManager& M = MakeManager();
  M.SendControllerEvents();
  EXPECT_TRUE(TakeEvents().empty()) << "no report yet: nothing to send";
  RawInputRegistration& R = Registration(1);
  Send(GamePadReport(0, 255, 0, 0));
  struct Case {
    const char* What;
    uint8_t Inverted, Centred;
    float Offset, Expected;
  };
  const Case Cases[] = {
      {"plain", 0, 0, 0.0f, 1.0f},
      {"plain inverted: negated before the offset", 1, 0, 0.5f, -0.5f},
      {"centred runs to 1", 0, 1, 0.0f, 1.0f},
      {"centred inverted only changes sign", 1, 1, 0.0f, -1.0f},
      {"offset is added unchanged", 0, 0, -0.25f, 0.75f},
  };
  // In the second row 1 is negated to -1 and then 0.5 is added, giving -0.5; adding first would
  // give -1.5.
  for (const Case& Each : Cases) {
    R.Axes[0].Inverted = Each.Inverted;
    R.Axes[0].CentredRange = Each.Centred;
    R.Axes[0].Offset = Each.Offset;
    // No new report arrives between the two calls, so the second one shows that an axis is sent
    // again even when unchanged.
    for (int32_t Call = 0; Call < 2; ++Call) {
      M.SendControllerEvents();
      int32_t Found = 0;
      for (const auto& E : TakeEvents()) {
        if (E.What == Kind::Analog && E.Key == Axis(0)) {
          EXPECT_FLOAT_EQ(E.Value, Each.Expected) << Each.What;
          ++Found;
        }
      }
      EXPECT_EQ(Found, 1) << Each.What;
    }
  }
  R.Axes[1].Minimum = R.Axes[1].Maximum = RawInputUnset;
  R.Axes[2].Minimum = R.Axes[2].Maximum = 10.0f;  // a span of 0
  M.SendControllerEvents();
  for (const auto& E : TakeEvents()) {
    EXPECT_FALSE(E.Key == Axis(1)) << "both limits unset: nothing sent";
    EXPECT_FALSE(E.Key == Axis(2)) << "a span of 0: nothing sent";
  }
  // The raw value is not shifted by the minimum, only the span is used.
  R.Axes[0] = RawInputAxisState{0x30, 150.0f, 100.0f, 200.0f, 0.0f, 0, 0, Axis(0)};
  // 150 over a span of 100 gives 1.5; subtracting the minimum first would give 0.5. The result may
  // therefore lie above 1.
  float Value = 0;
  ASSERT_TRUE(R.Axes[0].ScaledValue(Value));
  EXPECT_FLOAT_EQ(Value, 1.5f);
}

using DeviceConfigurations = ScriptedGamePadTest;

TEST_F(DeviceConfigurations, TheFirstMatchingConfigurationWinsAndShrinksTheRegistration) {
  RawInputSettings& Settings = RawInputSettings::GetDefault();
  RawInputDeviceConfiguration OtherVendor;
  OtherVendor.VendorId = u"054C";
  RawInputDeviceConfiguration Ours;
  Ours.VendorId = u"045E";  // empty product: every product of the vendor
  // Drops entries 12 to 19 and leaves 12 buttons. Disabling, as for button 2, keeps the entry and
  // only leaves its key empty.
  Ours.ButtonProperties.RemoveAt(12, 8);
  Ours.ButtonProperties[2].Enabled = false;
  Ours.AxisProperties[1].Flags = RawInputAxisProperties::Inverted | RawInputAxisProperties::CentredRange;
  Ours.AxisProperties[1].Offset = 0.5f;
  Ours.AxisProperties[4].Enabled = false;
  RawInputDeviceConfiguration Later;  // matches too, but comes later
  Later.ButtonProperties.RemoveAt(1, 19);
  Settings.DeviceConfigurations = {OtherVendor, Ours, Later};
  ASSERT_TRUE(PlugPad(0x045E, 0x0B13));
  MakeManager();
  const RawInputRegistration& R = Registration(1);
  EXPECT_EQ(R.Buttons.GetCount(), 12);
  EXPECT_EQ(R.Axes.GetCount(), 8);
  EXPECT_EQ(R.Buttons[0].Key, Button(0));
  EXPECT_TRUE(R.Buttons[2].Key.IsNone());
  EXPECT_EQ(R.Axes[1].Inverted, 1);
  EXPECT_EQ(R.Axes[1].CentredRange, 1);
  EXPECT_EQ(R.Axes[1].Offset, 0.5f);
  EXPECT_TRUE(R.Axes[4].Key.IsNone());
  // Index 15 was valid in the default set of 20 but is out of range now, and the setter does not
  // grow the array.
  Manager->SetButtonKey(1, Button(15), 15);
  EXPECT_EQ(R.Buttons.GetCount(), 12) << "keys 12..19 are gone until the registration is made again";
}

// 0 is also the answer for text that is not a valid number, so a caller cannot tell bad text from
// an id of 0.
TEST(RawInputHexIds, ParseStrictly) {
  struct Case {
    const char16_t* Text;
    uint32_t Expected;
  };
  // Eight digits are the most that fit 32 bits; nine are refused rather than wrapped. A bad
  // character spoils the whole text, so 45G gives 0 and not 0x45.
  for (const Case& Each : {Case{u"045E", 0x045E}, Case{u"045e", 0x045E}, Case{u"FFFFFFFF", 0xFFFFFFFF},
                           Case{u"", 0}, Case{u"123456789", 0}, Case{u"0x45", 0}, Case{u"45G", 0},
                           Case{u" 45", 0}, Case{u"-1", 0}}) {
    EXPECT_EQ(ParseRawInputHexId(String(Each.Text)), Each.Expected) << Narrow(String(Each.Text));
  }
}

}  // namespace
