#pragma once
// The platform's raw-input interface on Linux. Devices come from one device
// source at a time: the scripted source (tests: devices with a handle, an
// 8-bit name, a HID report descriptor and queued reports, plugged and
// unplugged at will) or the hidraw source (/dev/hidraw*, see
// platform/hidraw_source.h). Every top-level collection of a descriptor is
// one device entry, as the platform lists them.
//
// Registered usages receive their reports as WM_INPUT messages when the
// message pump runs (PumpRawInputMessages): each message's lParam is a packet
// handle that GetRawInputData reads while that message is being delivered.
// A packet is the 24-byte header, then dwSizeHid and dwCount, then the
// report (its report-id byte first, 0 when the device uses none).
//
// Threads: one thread (the main thread) calls all of this.
#include <cstdint>

#include "platform/hid_parser.h"

inline constexpr uint32_t WM_INPUT = 0x00FF;
inline constexpr uint32_t RID_INPUT = 0x10000003;
inline constexpr uint32_t RIDI_PREPARSEDDATA = 0x20000005;
inline constexpr uint32_t RIDI_DEVICENAME = 0x20000007;
inline constexpr uint32_t RIDI_DEVICEINFO = 0x2000000b;
inline constexpr uint32_t RIM_TYPEHID = 2;
inline constexpr uint32_t RawInputErrorInvalidParameter = 87;
inline constexpr uint32_t RawInputErrorInsufficientBuffer = 122;
// Packets beyond this many bytes are never made or accepted.
inline constexpr uint32_t RawInputMaxPacketBytes = 1024;

using RawInputHandle = void*;

struct RAWINPUTDEVICELIST {
  RawInputHandle hDevice;
  uint32_t dwType;
  uint32_t Padding;
};
static_assert(sizeof(RAWINPUTDEVICELIST) == 16);

struct RID_DEVICE_INFO_HID {
  uint32_t dwVendorId;
  uint32_t dwProductId;
  uint32_t dwVersionNumber;
  uint16_t usUsagePage;
  uint16_t usUsage;
};

struct RID_DEVICE_INFO {
  uint32_t cbSize;
  uint32_t dwType;
  RID_DEVICE_INFO_HID hid;
  uint8_t Padding[8];
};
static_assert(sizeof(RID_DEVICE_INFO) == 32);

struct RAWINPUTDEVICE {
  uint16_t usUsagePage;
  uint16_t usUsage;
  uint32_t dwFlags;
  void* hwndTarget;
};
static_assert(sizeof(RAWINPUTDEVICE) == 16);

struct RAWINPUTHEADER {
  uint32_t dwType;
  uint32_t dwSize;
  RawInputHandle hDevice;
  uint64_t wParam;
};
static_assert(sizeof(RAWINPUTHEADER) == 24);

struct RAWHID {
  uint32_t dwSizeHid;
  uint32_t dwCount;
  uint8_t bRawData[1];
};

struct RAWINPUT {
  RAWINPUTHEADER header;
  RAWHID hid;
};
inline constexpr uint32_t RawInputHidDataOffset = sizeof(RAWINPUTHEADER) + 8;

// The calls. Sizes and failures follow the platform: (uint32_t)-1 on failure
// with the reason in GetRawInputLastError.
uint32_t GetRawInputDeviceList(RAWINPUTDEVICELIST* List, uint32_t* Count, uint32_t EntrySize);
// Name: length in characters (without the terminator) when Data is null,
// else the characters written, -1 when *Size is too small. Device info: 32.
// Preparsed data: its byte size.
uint32_t GetRawInputDeviceInfoA(RawInputHandle Device, uint32_t Command, void* Data, uint32_t* Size);
uint32_t GetRawInputDeviceInfoW(RawInputHandle Device, uint32_t Command, void* Data, uint32_t* Size);
bool RegisterRawInputDevices(const RAWINPUTDEVICE* Devices, uint32_t Count, uint32_t EntrySize);
uint32_t GetRawInputData(uint64_t Packet, uint32_t Command, void* Data, uint32_t* Size, uint32_t HeaderSize);
uint32_t GetRawInputLastError();

// Delivery: the host's message dispatcher gets every message the pump makes.
using RawInputMessageSink = void (*)(void* Context, uint32_t Message, uint64_t WParam, uint64_t LParam);
// Reads the source's pending reports and delivers one WM_INPUT per report of
// a registered usage. Returns the number delivered.
int32_t PumpRawInputMessages(RawInputMessageSink Sink, void* Context);
// The usages registered so far (tests), and forgetting them.
int32_t GetRawInputRegistrationCount();
const RAWINPUTDEVICE* GetRawInputRegistration(int32_t Index);
void ResetRawInputRegistrations();
// Test switch: while set, RegisterRawInputDevices fails with error 87.
void SetRawInputRegistrationFails(bool Fail);

// A device source. A device is one top-level collection of a HID device.
class RawInputDeviceSource {
 public:
  virtual ~RawInputDeviceSource() = default;
  // Follows devices plugged in and out (the device-count query calls it).
  virtual void Refresh() {}
  virtual int32_t GetDeviceCount() = 0;
  // The device at Index: its handle, name (8-bit, zero-terminated), info
  // record and preparsed block; null when Index is out of range.
  struct Device {
    RawInputHandle Handle;
    const char* Name;
    RID_DEVICE_INFO Info;
    const uint8_t* Preparsed;
    uint32_t PreparsedSize;
  };
  virtual const Device* GetDevice(int32_t Index) = 0;
  // Calls Deliver for each pending report (report-id byte first), then
  // forgets them.
  using ReportSink = void (*)(void* Context, const Device& Source, const uint8_t* Report, uint32_t Length);
  virtual void DrainReports(ReportSink Deliver, void* Context) = 0;
  // Calls Deliver for each pending whole packet handed in as it is (only
  // the scripted source has such packets), then forgets them.
  using PacketSink = void (*)(void* Context, const uint8_t* Packet, uint32_t Length);
  virtual void DrainPackets(PacketSink Deliver, void* Context) {
    (void)Deliver;
    (void)Context;
  }
};

// The source the calls use (null: no devices). Not owned.
void SetRawInputDeviceSource(RawInputDeviceSource* Source);
RawInputDeviceSource* GetRawInputDeviceSource();

// The scripted source.
class ScriptedRawInputSource : public RawInputDeviceSource {
 public:
  ScriptedRawInputSource();
  ~ScriptedRawInputSource() override;
  // Plugs a device in; one entry per top-level collection of Descriptor.
  // Returns false (nothing plugged) for a refused descriptor.
  bool Plug(uint64_t Handle, const char* Name, uint32_t VendorId, uint32_t ProductId, const uint8_t* Descriptor,
            int32_t DescriptorLength);
  // Unplugs every entry of the device; its queued reports go.
  bool Unplug(uint64_t Handle);
  // Queues a report of the device's Collection-th entry (report-id byte first).
  bool QueueReport(uint64_t Handle, const uint8_t* Report, uint32_t Length, int32_t Collection = 0);
  // Queues a raw packet delivered as it is: the fuzzer's and tests' way to
  // hand the manager packets a device could not make.
  void QueuePacket(const uint8_t* Packet, uint32_t Length);

  int32_t GetDeviceCount() override;
  const Device* GetDevice(int32_t Index) override;
  void DrainReports(ReportSink Deliver, void* Context) override;
  void DrainPackets(PacketSink Deliver, void* Context) override;

 private:
  struct State;
  State* Self;
};

