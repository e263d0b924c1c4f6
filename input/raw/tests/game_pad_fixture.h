#pragma once
// A scripted game pad with a real report descriptor: 12 buttons (usages
// 1..12), 4 bits of padding, X and Y of 8 bits (0..255) and Z of 16 bits
// whose logical maximum is written as -1 (the common 0xFFFF spelling), and
// a manager over the scripted source.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/startup/input_keys.h"
#include "input/raw/raw_input_device_manager.h"
#include "input/raw/raw_input_module.h"
#include "platform/raw_input.h"

inline const std::vector<uint8_t> GamePadDescriptor = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,              // generic desktop, game pad, application
    0x05, 0x09, 0x19, 0x01, 0x29, 0x0C,              // buttons 1..12
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x0C, 0x81, 0x02,
    0x75, 0x04, 0x95, 0x01, 0x81, 0x03,              // padding
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31,              // X, Y
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02,
    0x09, 0x32, 0x15, 0x00, 0x26, 0xFF, 0xFF, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02,  // Z, 16 bits
    0xC0};

// Report of the game pad: report-id byte 0, then its 6 data bytes.
inline std::vector<uint8_t> GamePadReport(uint16_t Buttons, uint8_t X, uint8_t Y, uint16_t Z) {
  return {0, uint8_t(Buttons), uint8_t((Buttons >> 8) & 0x0F), X, Y, uint8_t(Z), uint8_t(Z >> 8)};
}

class ScriptedGamePadTest : public ::testing::Test {
 protected:
  static constexpr uint64_t PadHandle = 7;
  void SetUp() override {
    SetRawInputDeviceSource(&Source);
    ResetRawInputRegistrations();
    SetRawInputRegistrationFails(false);
    RawInputSettings::GetDefault() = RawInputSettings();
    Recorder = new RecordingInputEventHandler();
    Handler = SharedRef<InputEventHandler, RefMode::Plain>(Recorder);
  }
  void TearDown() override {
    Manager.reset();
    SetRawInputDeviceSource(nullptr);
    ResetRawInputRegistrations();
    RawInputSettings::GetDefault() = RawInputSettings();
  }
  bool PlugPad(uint32_t Vendor = 0x045E, uint32_t Product = 0x028E,
               const std::vector<uint8_t>& Descriptor = GamePadDescriptor, uint64_t Handle = PadHandle) {
    return Source.Plug(Handle, "HID#VID_045E&PID_028E#pad", Vendor, Product, Descriptor.data(),
                       int32_t(Descriptor.size()));
  }
  RawInputDeviceManager& MakeManager() {
    Manager = std::make_unique<RawInputDeviceManager>(Handler);
    return *Manager;
  }
  void Send(const std::vector<uint8_t>& Report, uint64_t Handle = PadHandle) {
    ASSERT_TRUE(Source.QueueReport(Handle, Report.data(), uint32_t(Report.size())));
    NativeApplication::PumpMessages();
  }
  RawInputRegistration& Registration(int32_t Id) {
    RawInputRegistration* Found = Manager->FindRegistration(Id);
    EXPECT_NE(Found, nullptr);
    return *Found;
  }
  std::vector<RecordingInputEventHandler::Event> TakeEvents() {
    std::vector<RecordingInputEventHandler::Event> Events = Recorder->GetEvents();
    Recorder->Clear();
    return Events;
  }

  ScriptedRawInputSource Source;
  RecordingInputEventHandler* Recorder = nullptr;
  SharedRef<InputEventHandler, RefMode::Plain> Handler;
  std::unique_ptr<RawInputDeviceManager> Manager;
};
