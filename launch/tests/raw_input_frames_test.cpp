// From a plugged controller to recorded key events, through the frames of
// the launch module.
#include <gtest/gtest.h>

#include "input/raw/tests/game_pad_fixture.h"
#include "launch/console_output.h"
#include "launch/raw_input_manager.h"
#include "launch/tests/launch_test_support.h"

namespace {

class RawInputFramesTest : public LaunchTest {};

TEST_F(RawInputFramesTest, APluggedGamePadDrivesKeyEventsFrameByFrame) {
  ScriptedRawInputSource Source;
  // The source is a local registered by address, so it must be unregistered before the test
  // returns. The pad is plugged in before the manager is created, which then already counts one
  // connected device.
  SetRawInputDeviceSource(&Source);
  ResetRawInputRegistrations();
  ASSERT_TRUE(Source.Plug(9, "pad", 0x045E, 0x028E, GamePadDescriptor.data(), int32_t(GamePadDescriptor.size())));
  ASSERT_TRUE(StartUp(u""));
  // The raw pointer is kept only for reading the events; Handler owns the object and must outlive
  // its use.
  auto* Recorder = new RecordingInputEventHandler();
  SharedRef<InputEventHandler, RefMode::Plain> Handler(Recorder);
  SharedRef<RawInputDeviceManager, RefMode::Plain> Owner;
  CreateRawInputManager(Owner, {Handler});
  ASSERT_TRUE(Owner);
  ASSERT_EQ(Owner->GetConnectedDevices().GetCount(), 1);

  // Button names count from 0: 0x0004 sets bit 2, which is the key name with index 2 and the third
  // button.
  const std::vector<uint8_t> Held = GamePadReport(0x0004, 255, 0, 0);  // button 3 down, X full
  Source.QueueReport(9, Held.data(), uint32_t(Held.size()));
  ApplicationObject.TickFrame();
  // No new report is queued for this frame, so the held button comes again as a repeated press and
  // X again as 1.0.
  ApplicationObject.TickFrame();
  const std::vector<uint8_t> Released = GamePadReport(0, 0, 0, 0);
  Source.QueueReport(9, Released.data(), uint32_t(Released.size()));
  ApplicationObject.TickFrame();

  using Kind = RecordingInputEventHandler::Kind;
  std::vector<std::pair<Kind, bool>> Button;
  std::vector<float> X;
  for (const auto& E : Recorder->GetEvents()) {
    if (E.Key == GetRawInputButtonKeyName(2)) Button.push_back({E.What, E.IsRepeat});
    if (E.Key == GetRawInputAxisKeyName(0)) X.push_back(E.Value);
  }
  const std::vector<std::pair<Kind, bool>> Expected = {{Kind::Pressed, false}, {Kind::Pressed, true},
                                                       {Kind::Released, false}};
  EXPECT_EQ(Button, Expected);
  EXPECT_EQ(X, (std::vector<float>{1.0f, 1.0f, 0.0f}));

  // The test's own reference goes first; otherwise it would keep the manager alive past the
  // unloading in Shutdown.
  Owner.Reset();
  ApplicationObject.Shutdown();
  EXPECT_EQ(NativeApplication::GetMessageHandlerCount(), 0) << "unloading the module released the manager";
  SetRawInputDeviceSource(nullptr);
  ResetRawInputRegistrations();
}

}  // namespace
