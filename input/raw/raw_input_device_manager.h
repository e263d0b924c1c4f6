#pragma once
// The raw-input device manager: the platform's device list, the usage
// registrations the program asked for and, per registration, the button and
// axis state that HID reports fill in. Once per frame SendControllerEvents
// turns that state into key events for the event handler.
//
// Bounds: a packet is at most RawInputMaxPacketBytes and its first report
// must lie inside it; at most RawInputMaxCaps capability records of each kind
// and RawInputMaxUsages pressed usages are read per report. A packet beyond
// them is refused.
//
// Threads: one thread calls the message handler, the sender and the setters.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/startup/input_keys.h"
#include "host/text/names.h"
#include "platform/dynamic_libraries.h"
#include "platform/hid_parser.h"
#include "platform/raw_input.h"

class DebugView;
struct DebugDisplay;

inline constexpr int32_t RawInputMaxCaps = 64;
inline constexpr int32_t RawInputMaxUsages = 256;
inline constexpr float RawInputFullScale = 1.0f;
inline constexpr float RawInputCentre = 0.5f;
inline constexpr float RawInputUnset = -1.0f;
inline constexpr uint32_t RawInputNoUsage = 0xFFFFFFFFu;

struct RawInputButtonState {
  static constexpr uint8_t Pressed = 1;
  static constexpr uint8_t WasPressed = 2;
  uint8_t Flags = 0;
  InternedName Key;
};

struct RawInputAxisState {
  uint32_t Usage = RawInputNoUsage;
  float Value = 0.0f;
  float Minimum = RawInputUnset;
  float Maximum = RawInputUnset;
  float Offset = 0.0f;
  uint8_t Inverted = 0;
  uint8_t CentredRange = 0;
  InternedName Key;
  // The value SendControllerEvents sends; false when it sends none (no key,
  // no usage, both limits unset or a span of 0).
  bool ScaledValue(float& Out) const;
};

struct RawInputRegistration {
  String DeviceName;
  int32_t VendorId = 0;
  int32_t ProductId = 0;
  int32_t DeviceType = 0;
  uint16_t Usage = 0;
  uint16_t UsagePage = 0;
  bool Enabled = false;
  DynArray<RawInputButtonState> Buttons;
  DynArray<RawInputAxisState> Axes;
  static constexpr uint8_t HasState = 1;
  static constexpr uint8_t Connected = 2;
  uint8_t StateBits = 0;
};

struct RawInputDeviceEntry {
  String Name;
  RID_DEVICE_INFO Info;
};

struct ConnectedDeviceInfo {
  int32_t Id;
  int32_t VendorId;
  int32_t ProductId;
  String DeviceName;
};

// The HID parser library and its eight entries (five are called).
struct HidParserLibrary {
  DynamicLibrary* Handle = nullptr;
  decltype(&HidP_GetCaps) GetCaps = nullptr;
  decltype(&HidP_GetButtonCaps) GetButtonCaps = nullptr;
  decltype(&HidP_GetValueCaps) GetValueCaps = nullptr;
  decltype(&HidP_GetUsages) GetUsages = nullptr;
  decltype(&HidP_GetUsageValue) GetUsageValue = nullptr;
  void* Unused[3] = {};
  bool IsComplete() const { return GetCaps && GetButtonCaps && GetValueCaps && GetUsages && GetUsageValue; }
  ~HidParserLibrary();
};

using RawInputPacketFilter = BoundFunction<bool(uint32_t, const uint8_t*)>;

class RawInputDeviceManager : public PlatformMessageHandler {
 public:
  explicit RawInputDeviceManager(const SharedRef<InputEventHandler, RefMode::Plain>& Handler);
  ~RawInputDeviceManager() override;
  RawInputDeviceManager(const RawInputDeviceManager&) = delete;
  RawInputDeviceManager& operator=(const RawInputDeviceManager&) = delete;

  virtual void RefreshDeviceList();
  int32_t RegisterUsage(int32_t DeviceType, uint32_t Flags, uint16_t Usage, uint16_t UsagePage);
  void UnregisterUsage(int32_t Id);
  void SetButtonKey(int32_t Id, const InternedName& Key, int32_t Index);
  void SetAxisKey(int32_t Id, const InternedName& Key, int32_t Index);
  void SetAxisInverted(int32_t Id, int32_t Index, uint8_t Value);
  void SetAxisOffset(int32_t Id, int32_t Index, float Value);
  void SetEventHandler(const SharedRef<InputEventHandler, RefMode::Plain>& Handler) { EventHandler = Handler; }
  static InternedName& GetName(InternedName& Out);
  static DynArray<ConnectedDeviceInfo> ListConnectedDevices();
  DynArray<ConnectedDeviceInfo> GetConnectedDevices() const;

  bool HandlePlatformMessage(void* Window, uint32_t Message, uint64_t WParam, uint64_t LParam) override;
  void ParseHidReport(int32_t Id, const RAWINPUT& Packet, const void* Preparsed, const HidCaps& Caps);
  void ApplyConfiguration(int32_t Id, bool ApplyDefaults);
  void SendControllerEvents();
  void DrawDebugDisplay(const DebugView* View, DebugDisplay* Display, float* Y, float* LineHeight);

  RawInputRegistration* FindRegistration(int32_t Id);
  const DynArray<RawInputDeviceEntry>& GetDevices() const { return Devices; }
  int32_t GetRegistrationCount() const;
  int32_t GetDefaultRegistrationId() const { return DefaultRegistrationId; }
  bool HasDeviceSupport() const { return HidLibrary.IsComplete(); }
  const SharedRef<InputEventHandler, RefMode::Plain>& GetHandler() const { return EventHandler; }

  RawInputPacketFilter PreFilter;
  RawInputPacketFilter PostHandler;

 private:
  struct Slot {
    int32_t Id = -1;
    bool Used = false;
    RawInputRegistration Registration;
  };
  bool Matches(const RawInputRegistration& Registration, const RawInputDeviceEntry& Device) const;
  const RawInputDeviceEntry* FindMatchingDevice(const RawInputRegistration& Registration) const;
  void Connect(int32_t Id, RawInputRegistration& Registration, const RawInputDeviceEntry& Device);

  SharedRef<InputEventHandler, RefMode::Plain> EventHandler;
  int32_t NextRegistrationId = 0;
  DynArray<RawInputDeviceEntry> Devices;
  DynArray<Slot> Registrations;
  HidParserLibrary HidLibrary;
  int32_t DefaultRegistrationId = -1;
  DynArray<uint8_t> PreparsedDataBuffer;
  DynArray<char> DeviceNameBuffer;
  uint64_t DebugDisplayHandle = 0;
};
