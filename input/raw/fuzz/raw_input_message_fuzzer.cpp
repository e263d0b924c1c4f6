// Plugs a scripted device with an arbitrary descriptor into a device
// manager and feeds it arbitrary packets, then sends the frame's events.
// Input: two bytes of descriptor length, the descriptor, then packets, each
// a kind byte (even: a report of the device; odd: a whole packet as it is),
// a length byte and that many bytes. A bad descriptor is refused (no
// device); a bad packet must be refused without a state change.
#include <cstdint>
#include <vector>

#include "host/startup/input_keys.h"
#include "input/raw/raw_input_device_manager.h"
#include "input/raw/raw_input_module.h"
#include "platform/raw_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  size_t DescriptorLength = size_t(Data[0]) | (size_t(Data[1]) << 8);
  if (DescriptorLength > Size - 2) DescriptorLength = Size - 2;
  ScriptedRawInputSource Source;
  SetRawInputDeviceSource(&Source);
  ResetRawInputRegistrations();
  const bool Plugged = Source.Plug(5, "fuzz#device", 0x045E, 0x028E, Data + 2, int32_t(DescriptorLength));
  {
    SharedRef<InputEventHandler, RefMode::Plain> Handler(new RecordingInputEventHandler());
    RawInputDeviceManager Manager(Handler);
    if (Plugged) Manager.RegisterUsage(2, 0, Manager.GetDevices().IsEmpty() ? 5 : Manager.GetDevices()[0].Info.hid.usUsage,
                                       Manager.GetDevices().IsEmpty() ? 1 : Manager.GetDevices()[0].Info.hid.usUsagePage);
    size_t At = 2 + DescriptorLength;
    while (At + 2 <= Size) {
      const uint8_t Kind = Data[At];
      size_t Length = Data[At + 1];
      At += 2;
      if (Length > Size - At) Length = Size - At;
      if (Kind & 1) Source.QueuePacket(Data + At, uint32_t(Length));
      else Source.QueueReport(5, Data + At, uint32_t(Length));
      At += Length;
      NativeApplication::PumpMessages();
      Manager.SendControllerEvents();
    }
  }
  SetRawInputDeviceSource(nullptr);
  ResetRawInputRegistrations();
  return 0;
}
