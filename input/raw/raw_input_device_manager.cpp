/*
 * Turns raw-input packets into button and axis state held per registration, and passes that state
 * on as input events. Registrations live in reusable slots and are tied to a listed device by
 * device type and, for HID devices, by usage and usage page. A WM_INPUT message is read, checked
 * and parsed into each matching slot; SendControllerEvents later reads the slots and calls the
 * event handler. Refreshing the device list sets or clears the connected bit, and a slot that
 * becomes connected gets its keys from the first fitting configuration or from the defaults.
 * Parsing needs the HID library's entry points, which the constructor looks up by name.
 */
#include "input/raw/raw_input_device_manager.h"

#include <cstdio>
#include <cstring>

#include "host/render/debug_display.h"
#include "host/text/text.h"
#include "input/raw/raw_input_module.h"

namespace {

// The order matters: the constructor assigns the entries by index, 0 to 4 to typed pointers and 5
// to 7 to the Unused array. Moving a name here without changing those indices would call a
// function through the wrong signature.
const char* const HidEntryNames[8] = {"HidP_GetCaps",       "HidP_GetButtonCaps",  "HidP_GetValueCaps",
                                      "HidP_GetUsages",     "HidP_GetUsageValue",  "HidP_BuildPreparsedData",
                                      "HidP_CountTopLevelCollections", "HidP_RegisterLibrary"};

// Mask of the low Bits bits, for every Bits from 0 to 32.
uint32_t LowBitMask(uint32_t Bits) { return Bits >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << Bits) - 1; }

}  // namespace

// The entry pointers lead into the loaded library, so none of them may be called once this has
// run.
HidParserLibrary::~HidParserLibrary() {
  if (Handle) FreeDynamicLibrary(Handle);
}

// Gives the axis value to send, or returns false and leaves Out untouched when the axis has no
// key, no usage from a report yet, or no usable range. Without centring, a raw 0 scales to 0 and a
// raw value equal to the span scales to RawInputFullScale.
bool RawInputAxisState::ScaledValue(float& Out) const {
  if (Key.IsNone() || Usage == RawInputNoUsage) return false;
  // Only an axis with both limits unset is refused here; parsing a report fills in whichever limit
  // is still unset.
  if (Minimum == RawInputUnset && Maximum == RawInputUnset) return false;
  const float Span = Maximum - Minimum;
  // Equal limits would make the division below divide by zero.
  if (Span == 0.0f) return false;
  const float Scale = RawInputFullScale / Span;
  float V = 0.0f;
  if (CentredRange) {
    V = 2.0f * (Scale * Value - RawInputCentre) * (Inverted ? -1.0f : RawInputFullScale);
  } else {
    V = Inverted ? -(Scale * Value) : Scale * Value;
  }
  // The offset is added after scaling and inversion, so inverting an axis does not flip the sign
  // of its offset.
  Out = V + Offset;
  return true;
}

// The library is loaded first, since HID packets are refused without it, and the message handler
// is added before the first refresh. Default registration follows, because it can only connect to
// listed devices.
RawInputDeviceManager::RawInputDeviceManager(const SharedRef<InputEventHandler, RefMode::Plain>& Handler)
    : EventHandler(Handler) {
  HidLibrary.Handle = LoadDynamicLibrary(HidParserLibraryName);
  if (HidLibrary.Handle) {
    void* Entries[8];
    for (int32_t i = 0; i < 8; ++i) Entries[i] = GetDynamicLibraryEntry(HidLibrary.Handle, HidEntryNames[i]);
    HidLibrary.GetCaps = reinterpret_cast<decltype(HidLibrary.GetCaps)>(Entries[0]);
    HidLibrary.GetButtonCaps = reinterpret_cast<decltype(HidLibrary.GetButtonCaps)>(Entries[1]);
    HidLibrary.GetValueCaps = reinterpret_cast<decltype(HidLibrary.GetValueCaps)>(Entries[2]);
    HidLibrary.GetUsages = reinterpret_cast<decltype(HidLibrary.GetUsages)>(Entries[3]);
    HidLibrary.GetUsageValue = reinterpret_cast<decltype(HidLibrary.GetUsageValue)>(Entries[4]);
    for (int32_t i = 0; i < 3; ++i) HidLibrary.Unused[i] = Entries[5 + i];
  }
  NativeApplication::AddMessageHandler(*this);
  RefreshDeviceList();
  if (RawInputSettings::GetDefault().RegisterDefaultDevices) {
    DefaultRegistrationId = RegisterUsage(2, 0, 4, 1);
    // The second usage is tried when the first call gave -1, which means either that the system
    // refused the registration or that no matching device is listed.
    if (DefaultRegistrationId == -1) DefaultRegistrationId = RegisterUsage(2, 0, 5, 1);
  }
  DebugDisplayHandle = GetDebugDisplayDelegate().AddObject(this, &RawInputDeviceManager::DrawDebugDisplay);
}

// The display callback and the message handler both refer to this object, so they are removed
// before its members are destroyed.
RawInputDeviceManager::~RawInputDeviceManager() {
  GetDebugDisplayDelegate().RemoveByHandle(DebugDisplayHandle);
  NativeApplication::RemoveMessageHandler(*this);
  if (DefaultRegistrationId != -1) UnregisterUsage(DefaultRegistrationId);
}

InternedName& RawInputDeviceManager::GetName(InternedName& Out) {
  return InternedName::InitFromWideText(Out, u"RawInputDeviceManager");
}

// Returns null for an unknown Id and for a slot that was freed, even though the freed slot still
// holds its old Id.
RawInputRegistration* RawInputDeviceManager::FindRegistration(int32_t Id) {
  for (Slot& Each : Registrations) {
    if (Each.Used && Each.Id == Id) return &Each.Registration;
  }
  return nullptr;
}

// Counts used slots, including registrations that have no connected device.
int32_t RawInputDeviceManager::GetRegistrationCount() const {
  int32_t Count = 0;
  for (const Slot& Each : Registrations) Count += Each.Used ? 1 : 0;
  return Count;
}

// Types 0 and 1 are matched by type alone. A HID device must also agree in both usage and usage
// page, and a device of another type matches nothing.
bool RawInputDeviceManager::Matches(const RawInputRegistration& Registration, const RawInputDeviceEntry& Device) const {
  if (!Registration.Enabled) return false;
  const uint32_t Type = Device.Info.dwType;
  if (Type == 0 || Type == 1) return int32_t(Type) == Registration.DeviceType;
  if (Type == RIM_TYPEHID) {
    return Registration.DeviceType == 2 && Device.Info.hid.usUsage == Registration.Usage &&
           Device.Info.hid.usUsagePage == Registration.UsagePage;
  }
  return false;
}

// The first match in list order wins, so with two devices of the same usage the earlier one
// supplies the name and ids.
const RawInputDeviceEntry* RawInputDeviceManager::FindMatchingDevice(const RawInputRegistration& Registration) const {
  for (const RawInputDeviceEntry& Each : Devices) {
    if (Matches(Registration, Each)) return &Each;
  }
  return nullptr;
}

// Copies the device's identity into the registration. Vendor and product ids are written for HID
// devices only; for other types they keep their earlier values.
void RawInputDeviceManager::Connect(int32_t Id, RawInputRegistration& Registration, const RawInputDeviceEntry& Device) {
  (void)Id;
  Registration.StateBits |= RawInputRegistration::Connected;
  Registration.DeviceName = Device.Name;
  if (Device.Info.dwType == RIM_TYPEHID) {
    Registration.VendorId = int32_t(Device.Info.hid.dwVendorId);
    Registration.ProductId = int32_t(Device.Info.hid.dwProductId);
  }
}

// Rebuilds the device list from the system, then brings every used registration's connected bit in
// line with it. A device whose name or info can't be read is left out, so a registration that
// matches only that device becomes disconnected.
void RawInputDeviceManager::RefreshDeviceList() {
  Devices.RemoveAt(0, Devices.GetCount(), false);
  uint32_t Count = 0;
  // A device that went away must not stay connected: with no device listed
  // every registration is disconnected below.
  if (GetRawInputDeviceList(nullptr, &Count, sizeof(RAWINPUTDEVICELIST)) != 0) Count = 0;
  DynArray<RAWINPUTDEVICELIST> List;
  if (Count > 0) {
    List.AddZeroed(int32_t(Count));
    // The list is queried twice, first for the count and then for the entries. The second result
    // replaces the count because the number of devices may have changed in between.
    const uint32_t Listed = GetRawInputDeviceList(List.GetData(), &Count, sizeof(RAWINPUTDEVICELIST));
    if (Listed == uint32_t(-1)) Count = 0;
    else Count = Listed;
  }
  for (uint32_t i = 0; i < Count; ++i) {
    RawInputHandle Handle = List[int32_t(i)].hDevice;
    uint32_t Length = 0;
    if (GetRawInputDeviceInfoA(Handle, RIDI_DEVICENAME, nullptr, &Length) == uint32_t(-1)) continue;
    // One extra character leaves room for the terminator written below, even when the name fills
    // the whole queried length.
    DeviceNameBuffer.SetCountDefaulted(int32_t(Length) + 1, false);
    uint32_t Capacity = Length + 1;
    const uint32_t Written = GetRawInputDeviceInfoA(Handle, RIDI_DEVICENAME, DeviceNameBuffer.GetData(), &Capacity);
    // A name longer than the buffer it was queried into is skipped.
    if (Written == uint32_t(-1) || Written > Length) continue;
    DeviceNameBuffer[int32_t(Written)] = 0;
    WideConversionBuffer Wide;
    Wide.ConstructFromNarrow(DeviceNameBuffer.GetData());
    String Name = Wide.GetLength() ? String(Wide.GetData(), Wide.GetLength()) : String();
    // Each '#' becomes a backslash, so "fuzz#device" is stored as "fuzz\device"; names compared
    // with the stored ones need the same form.
    for (int32_t c = 0; c < Name.GetLength(); ++c) {
      if (Name[c] == u'#') Name[c] = u'\\';
    }
    uint32_t InfoSize = 0;
    if (GetRawInputDeviceInfoW(Handle, RIDI_DEVICEINFO, nullptr, &InfoSize) == uint32_t(-1) ||
        InfoSize != sizeof(RID_DEVICE_INFO)) {
      continue;
    }
    RID_DEVICE_INFO Info{};
    if (GetRawInputDeviceInfoW(Handle, RIDI_DEVICEINFO, &Info, &InfoSize) == uint32_t(-1)) continue;
    Devices.Add(RawInputDeviceEntry{std::move(Name), Info});
  }
  for (Slot& Each : Registrations) {
    if (!Each.Used) continue;
    RawInputRegistration& Registration = Each.Registration;
    const RawInputDeviceEntry* Device = FindMatchingDevice(Registration);
    if (Device) {
      // Read before Connect, which sets the bit. Configuration is applied only on the change from
      // disconnected to connected, so keys set by SetButtonKey or SetAxisKey survive a refresh
      // while the device stays present, but are overwritten when it returns.
      const bool WasConnected = (Registration.StateBits & RawInputRegistration::Connected) != 0;
      // Connect must come before ApplyConfiguration, which picks a configuration by the vendor and
      // product ids stored here.
      Connect(Each.Id, Registration, *Device);
      if (!WasConnected) ApplyConfiguration(Each.Id, true);
    } else {
      Registration.StateBits &= uint8_t(~RawInputRegistration::Connected);
    }
  }
}

// Registers the usage with the system and returns the Id of its slot, or -1 if the system refuses
// or no matching device is listed. In the second case the slot stays in use, so a later refresh
// can connect it, and a repeated call with the same type, usage and page returns its Id.
int32_t RawInputDeviceManager::RegisterUsage(int32_t DeviceType, uint32_t Flags, uint16_t Usage, uint16_t UsagePage) {
  const RAWINPUTDEVICE Record{UsagePage, Usage, Flags, GetActiveTopLevelWindowHandle()};
  if (!RegisterRawInputDevices(&Record, 1, sizeof(RAWINPUTDEVICE))) {
    (void)GetRawInputLastError();
    return -1;
  }
  // Refreshing before the search lets an existing registration connect now, and gives a new one
  // the current devices to match against.
  RefreshDeviceList();
  for (const Slot& Each : Registrations) {
    const RawInputRegistration& R = Each.Registration;
    if (Each.Used && R.Enabled && R.DeviceType == DeviceType && R.Usage == Usage && R.UsagePage == UsagePage) {
      return Each.Id;
    }
  }
  // Ids come from a counter while slots are reused, so an old Id does not reach the registration
  // that later takes over its slot.
  const int32_t Id = NextRegistrationId++;
  Slot* Free = nullptr;
  for (Slot& Each : Registrations) {
    if (!Each.Used) {
      Free = &Each;
      break;
    }
  }
  if (!Free) Free = &Registrations[Registrations.AddDefaulted()];
  Free->Id = Id;
  Free->Used = true;
  RawInputRegistration& R = Free->Registration;
  // A reused slot is reset before it is filled, so that no buttons, axes or state bits carry over.
  R = RawInputRegistration();
  R.DeviceType = DeviceType;
  R.Usage = Usage;
  R.UsagePage = UsagePage;
  R.Enabled = true;
  // Both arrays get their full size first because the default keys are set through SetButtonKey
  // and SetAxisKey, which ignore an index beyond the array.
  R.Buttons.AddDefaulted(RawInputButtonCount);
  R.Axes.AddDefaulted(RawInputAxisCount);
  const RawInputDeviceEntry* Device = FindMatchingDevice(R);
  if (!Device) return -1;
  Connect(Id, R, *Device);
  ApplyConfiguration(Id, true);
  return Id;
}

// Frees the slot for RegisterUsage to reuse; an unknown Id does nothing. Clearing
// DefaultRegistrationId keeps the destructor from unregistering the same Id again.
void RawInputDeviceManager::UnregisterUsage(int32_t Id) {
  for (Slot& Each : Registrations) {
    if (Each.Used && Each.Id == Id) {
      Each.Used = false;
      Each.Registration = RawInputRegistration();
      if (DefaultRegistrationId == Id) DefaultRegistrationId = -1;
      return;
    }
  }
}

void RawInputDeviceManager::SetButtonKey(int32_t Id, const InternedName& Key, int32_t Index) {
  RawInputRegistration* R = FindRegistration(Id);
  // The array's own count is checked as well as the constant, since a configuration may have cut
  // the array shorter.
  if (!R || Index < 0 || Index >= RawInputButtonCount || Index >= R->Buttons.GetCount()) return;
  R->Buttons[Index].Key = Key;
}

void RawInputDeviceManager::SetAxisKey(int32_t Id, const InternedName& Key, int32_t Index) {
  RawInputRegistration* R = FindRegistration(Id);
  if (!R || Index < 0 || Index >= RawInputAxisCount || Index >= R->Axes.GetCount()) return;
  R->Axes[Index].Key = Key;
}

// Applies Set to axis Index of registration Id, or to every axis when Index
// is -1; any other index outside the axes does nothing.
template <typename Setter>
static void ForAxes(RawInputRegistration* R, int32_t Index, Setter&& Set) {
  if (!R) return;
  if (Index == -1) {
    for (RawInputAxisState& Axis : R->Axes) Set(Axis);
  } else if (Index >= 0 && Index < RawInputAxisCount && Index < R->Axes.GetCount()) {
    Set(R->Axes[Index]);
  }
}

// An unknown Id is ignored. The value lasts until a fitting configuration is applied on
// reconnection; applying the default keys leaves it alone.
void RawInputDeviceManager::SetAxisInverted(int32_t Id, int32_t Index, uint8_t Value) {
  ForAxes(FindRegistration(Id), Index, [Value](RawInputAxisState& Axis) { Axis.Inverted = Value; });
}

void RawInputDeviceManager::SetAxisOffset(int32_t Id, int32_t Index, float Value) {
  ForAxes(FindRegistration(Id), Index, [Value](RawInputAxisState& Axis) { Axis.Offset = Value; });
}

// Returns copies for the connected registrations only, so two registrations that match the same
// device give two entries.
DynArray<ConnectedDeviceInfo> RawInputDeviceManager::GetConnectedDevices() const {
  DynArray<ConnectedDeviceInfo> Out;
  for (const Slot& Each : Registrations) {
    const RawInputRegistration& R = Each.Registration;
    if (Each.Used && (R.StateBits & RawInputRegistration::Connected)) {
      Out.Add(ConnectedDeviceInfo{Each.Id, R.VendorId, R.ProductId, R.DeviceName});
    }
  }
  return Out;
}

// Loads the module if need be and asks its manager; the result is empty when there is no manager.
DynArray<ConnectedDeviceInfo> RawInputDeviceManager::ListConnectedDevices() {
  auto* Module = static_cast<RawInputModule*>(GetModuleRegistry().LoadChecked(GetRawInputModuleName()));
  if (!Module || !Module->GetManager()) return {};
  return Module->GetManager()->GetConnectedDevices();
}

// Reads one WM_INPUT packet, lets PreFilter take it, parses HID packets into the matching
// registrations and hands the packet to PostHandler. True comes only from one of those two
// callbacks, so a packet that was merely parsed still gives false. A HID packet that fails a check
// or matches no registration never reaches PostHandler.
bool RawInputDeviceManager::HandlePlatformMessage(void* Window, uint32_t Message, uint64_t WParam, uint64_t LParam) {
  (void)Window;
  (void)WParam;
  if (Message != WM_INPUT) return false;
  uint32_t Size = 0;
  if (GetRawInputData(LParam, RID_INPUT, nullptr, &Size, sizeof(RAWINPUTHEADER)) != 0) return false;
  // The packet lives on the stack: one bounded by the largest packet, never
  // sized by what the device claims.
  if (Size < RawInputHidDataOffset || Size > RawInputMaxPacketBytes) return false;
  alignas(16) uint8_t Bytes[RawInputMaxPacketBytes];
  uint32_t Capacity = Size;
  // The second read must return exactly the size queried, otherwise Bytes would be only partly
  // filled.
  if (GetRawInputData(LParam, RID_INPUT, Bytes, &Capacity, sizeof(RAWINPUTHEADER)) != Size) return false;
  if (PreFilter.IsBound() && !PreFilter.IsStale() && PreFilter.Execute(Size, Bytes)) return true;
  RAWINPUT Packet;
  // Only the header and the next 8 bytes are copied, which for a HID packet hold dwSizeHid and
  // dwCount. The rest of Packet is not set, so the report itself must be read from Bytes.
  std::memcpy(&Packet, Bytes, sizeof(RAWINPUTHEADER) + 8);
  if (Packet.header.dwType == RIM_TYPEHID) {
    if (!HidLibrary.IsComplete()) return false;
    // The first report must lie inside the packet's bytes.
    if (Packet.hid.dwSizeHid == 0 || Packet.hid.dwSizeHid > Size - RawInputHidDataOffset) return false;
    uint32_t PreparsedSize = 0;
    if (GetRawInputDeviceInfoW(Packet.header.hDevice, RIDI_PREPARSEDDATA, nullptr, &PreparsedSize) == uint32_t(-1)) {
      return false;
    }
    PreparsedDataBuffer.SetCountDefaulted(int32_t(PreparsedSize) + 1, false);
    uint32_t PreparsedCapacity = PreparsedSize + 1;
    if (GetRawInputDeviceInfoW(Packet.header.hDevice, RIDI_PREPARSEDDATA, PreparsedDataBuffer.GetData(),
                               &PreparsedCapacity) == uint32_t(-1)) {
      return false;
    }
    HidCaps Caps{};
    if (HidLibrary.GetCaps(PreparsedDataBuffer.GetData(), &Caps) != HidStatusSuccess) return false;
    const auto* Report = reinterpret_cast<const RAWINPUT*>(Bytes);
    bool Matched = false;
    for (int32_t s = 0; s < Registrations.GetCount(); ++s) {
      Slot& Each = Registrations[s];
      const RawInputRegistration& R = Each.Registration;
      // The registration is chosen by the usage pair in the device's caps; the packet's device
      // handle plays no part in it.
      if (!Each.Used || !R.Enabled || R.DeviceType != int32_t(Packet.header.dwType) || R.Usage != Caps.Usage ||
          R.UsagePage != Caps.UsagePage) {
        continue;
      }
      // A report from a matching usage suggests that the device has arrived since the last
      // refresh. Refreshing before the parse lets the registration connect and get its keys first.
      if (!(R.StateBits & RawInputRegistration::Connected)) RefreshDeviceList();
      ParseHidReport(Each.Id, *Report, PreparsedDataBuffer.GetData(), Caps);
      Matched = true;
    }
    if (!Matched) return false;
  }
  if (PostHandler.IsBound() && !PostHandler.IsStale()) return PostHandler.Execute(Size, Bytes);
  return false;
}

// Writes the first report's buttons and axes into registration Id. HasState is cleared at the
// start and set again only when buttons or at least one axis were read, so a report that yields
// nothing stops events from this registration until a later one succeeds.
void RawInputDeviceManager::ParseHidReport(int32_t Id, const RAWINPUT& Packet, const void* Preparsed,
                                           const HidCaps& Caps) {
  RawInputRegistration* R = FindRegistration(Id);
  if (!R) return;
  R->StateBits &= uint8_t(~RawInputRegistration::HasState);
  const uint8_t* Report = Packet.hid.bRawData;
  const uint32_t ReportLength = Packet.hid.dwSizeHid;

  // The count comes from the device's descriptor, so it is held to the size of the local array
  // before the library fills it.
  if (Caps.NumberInputButtonCaps > 0 && Caps.NumberInputButtonCaps <= RawInputMaxCaps) {
    HidButtonCaps ButtonCaps[RawInputMaxCaps] = {};
    uint16_t Count = Caps.NumberInputButtonCaps;
    if (HidLibrary.GetButtonCaps(HidInputReport, ButtonCaps, &Count, Preparsed) == HidStatusSuccess && Count > 0) {
      // Only the first button range is used. With usages 1 to 10, N is 10, and usage 3 lands in
      // button 2.
      const HidButtonCaps& First = ButtonCaps[0];
      // A range whose maximum is below its minimum names no button.
      const int32_t N = int32_t(First.Range.UsageMax) - int32_t(First.Range.UsageMin) + 1;
      if (N > 0 && N <= RawInputMaxUsages) {
        uint16_t Usages[RawInputMaxUsages] = {};
        uint32_t Length = uint32_t(N);
        if (HidLibrary.GetUsages(HidInputReport, First.UsagePage, 0, Usages, &Length, Preparsed, Report,
                                 ReportLength) == HidStatusSuccess) {
          // The library lists only the buttons that are down, so all are released first. This
          // waits for a successful call, so a failed one keeps the previous flags.
          for (RawInputButtonState& Button : R->Buttons) Button.Flags &= uint8_t(~RawInputButtonState::Pressed);
          for (uint32_t u = 0; u < Length && u < uint32_t(N); ++u) {
            // A usage below the minimum wraps to a large index and fails the bound below: usage 0
            // with minimum 1 gives 65535.
            const uint16_t J = uint16_t(Usages[u] - First.Range.UsageMin);
            if (J < R->Buttons.GetCount()) R->Buttons[J].Flags |= RawInputButtonState::Pressed;
          }
          R->StateBits |= RawInputRegistration::HasState;
        }
      }
    }
  }

  if (Caps.NumberInputValueCaps > 0 && Caps.NumberInputValueCaps <= RawInputMaxCaps) {
    HidValueCaps ValueCaps[RawInputMaxCaps] = {};
    uint16_t Count = Caps.NumberInputValueCaps;
    if (HidLibrary.GetValueCaps(HidInputReport, ValueCaps, &Count, Preparsed) == HidStatusSuccess) {
      // Index i is both the position in the value caps and the axis number. A cap that is skipped
      // leaves its axis unfed and does not move later caps down.
      for (int32_t i = 0; i < int32_t(Count); ++i) {
        const HidValueCaps& V = ValueCaps[i];
        if (V.UsagePage != R->UsagePage) continue;
        uint32_t Value = 0;
        if (HidLibrary.GetUsageValue(HidInputReport, V.UsagePage, 0, V.Range.UsageMin, &Value, Preparsed, Report,
                                     ReportLength) != HidStatusSuccess ||
            i >= R->Axes.GetCount()) {
          continue;
        }
        RawInputAxisState& Axis = R->Axes[i];
        // Limits are taken from the descriptor only while unset, so the first report read for an
        // axis fixes them for later reports.
        if (Axis.Minimum == RawInputUnset) Axis.Minimum = float(V.LogicalMin);
        if (Axis.Maximum == RawInputUnset) {
          Axis.Maximum = float(V.LogicalMax);
          // An unsigned maximum can arrive sign-extended. With minimum 0, maximum -1 and 16 bits,
          // the mask turns the maximum into 65535, which fits the unsigned value read from the
          // report.
          if (Axis.Minimum > Axis.Maximum) Axis.Maximum = float(uint32_t(V.LogicalMax) & LowBitMask(V.BitSize));
        }
        Axis.Usage = V.Range.UsageMin;
        Axis.Value = float(Value);
        R->StateBits |= RawInputRegistration::HasState;
      }
    }
  }
}

// Applies the first configuration whose ids fit, and ignores any after it. When none fits, the
// default keys are set if ApplyDefaults is true; otherwise the registration is left unchanged.
void RawInputDeviceManager::ApplyConfiguration(int32_t Id, bool ApplyDefaults) {
  RawInputRegistration* R = FindRegistration(Id);
  if (!R) return;
  for (const RawInputDeviceConfiguration& Config : RawInputSettings::GetDefault().DeviceConfigurations) {
    const uint32_t Vendor = ParseRawInputHexId(Config.VendorId);
    const uint32_t Product = ParseRawInputHexId(Config.ProductId);
    // An id of 0 in the configuration fits any device. Vendor 0x045E with product 0 fits every
    // product of that vendor, so a broad entry placed early hides narrower ones after it.
    if ((Vendor != 0 && Vendor != uint32_t(R->VendorId)) || (Product != 0 && Product != uint32_t(R->ProductId))) {
      continue;
    }
    const int32_t Buttons = Config.ButtonProperties.GetCount() < RawInputButtonCount
                                ? Config.ButtonProperties.GetCount() : RawInputButtonCount;
    // The arrays take the configuration's length, up to the fixed limit. With three buttons
    // listed, presses from the fourth on are dropped when a report is parsed.
    R->Buttons.SetCountDefaulted(Buttons, false);
    for (int32_t j = 0; j < Buttons; ++j) {
      const RawInputButtonProperties& P = Config.ButtonProperties[j];
      // A disabled button gets an empty key, which keeps its place so that later indices still
      // line up, while SendControllerEvents skips it.
      R->Buttons[j].Key = P.Enabled ? P.Key.KeyName : InternedName();
    }
    const int32_t Axes = Config.AxisProperties.GetCount() < RawInputAxisCount ? Config.AxisProperties.GetCount()
                                                                                : RawInputAxisCount;
    R->Axes.SetCountDefaulted(Axes, false);
    for (int32_t i = 0; i < Axes; ++i) {
      const RawInputAxisProperties& P = Config.AxisProperties[i];
      RawInputAxisState& Axis = R->Axes[i];
      if (P.Enabled) {
        Axis.Key = P.Key.KeyName;
        Axis.Offset = P.Offset;
        Axis.Inverted = (P.Flags & RawInputAxisProperties::Inverted) ? 1 : 0;
        Axis.CentredRange = (P.Flags & RawInputAxisProperties::CentredRange) ? 1 : 0;
      } else {
        Axis.Key = InternedName();
      }
    }
    return;
  }
  if (!ApplyDefaults) return;
  for (int32_t i = 0; i < RawInputAxisCount; ++i) SetAxisKey(Id, GetRawInputAxisKeyName(i), i);
  for (int32_t j = 0; j < RawInputButtonCount; ++j) SetButtonKey(Id, GetRawInputButtonKeyName(j), j);
}

// Sends events for each used slot whose last parsed report gave state. HasState is not cleared
// here, so without new reports every call sends the axis values and held buttons again.
void RawInputDeviceManager::SendControllerEvents() {
  InputEventHandler* Handler = EventHandler.Get();
  if (!Handler) return;
  for (Slot& Each : Registrations) {
    RawInputRegistration& R = Each.Registration;
    if (!Each.Used || !(R.StateBits & RawInputRegistration::HasState)) continue;
    InputDeviceScope Scope;
    // The scope is made per registration and lives until the end of the loop body, so it covers
    // all events sent for that device.
    InputDeviceScope::Construct(Scope, this, GetRawInputModuleName(), Each.Id, R.DeviceName);
    for (RawInputButtonState& Button : R.Buttons) {
      if (Button.Key.IsNone()) continue;
      const bool Pressed = (Button.Flags & RawInputButtonState::Pressed) != 0;
      const bool WasPressed = (Button.Flags & RawInputButtonState::WasPressed) != 0;
      // WasPressed holds what was last sent, not what the last report said. A press sends a first
      // event and sets the bit, the next call with the button still down sends a repeat, and a
      // release sends one release event. A press and release that both arrive between two calls
      // send nothing.
      if (Pressed != WasPressed) {
        if (Pressed) Handler->OnButtonPressed(Button.Key, 0, false);
        else Handler->OnButtonReleased(Button.Key, 0, false);
        Button.Flags = uint8_t((Button.Flags & ~RawInputButtonState::WasPressed) |
                               (Pressed ? RawInputButtonState::WasPressed : 0));
      } else if (Pressed) {
        Handler->OnButtonPressed(Button.Key, 0, true);
      }
    }
    for (const RawInputAxisState& Axis : R.Axes) {
      float Value = 0.0f;
      if (Axis.ScaledValue(Value)) Handler->OnAnalogValue(Axis.Key, 0, Value);
    }
  }
}

// Draws each used registration with its keyed buttons and axes, but only while the "RawInput"
// category is shown.
void RawInputDeviceManager::DrawDebugDisplay(const DebugView* View, DebugDisplay* Display, float* Y,
                                             float* LineHeight) {
  (void)Y;
  (void)LineHeight;
  // Built on the first call and kept, so the name is not looked up again for every frame drawn.
  static const InternedName Category = [] {
    InternedName Name;
    InternedName::InitFromNarrowText(Name, "RawInput");
    return Name;
  }();
  if (!Display || !View || !View->IsCategoryShown(Category)) return;
  DebugCanvas& Canvas = Display->Canvas;
  Viewport* Active = GetActiveViewport();
  // The text scale is read again only when the active viewport differs from the one the canvas
  // last saw.
  if (Active && Active != Canvas.LastViewport) {
    Canvas.LastViewport = Active;
    Canvas.TextScale = Active->GetDisplayScale();
  }
  // Colours are stored blue, green, red, alpha and drawn as red, green,
  // blue, alpha.
  static constexpr uint8_t HeadingColour[4] = {0, 255, 255, 255};
  static constexpr uint8_t BodyColour[4] = {255, 255, 255, 255};
  static constexpr float ColourScale = 1.0f / 255.0f;
  auto SetColour = [&](const uint8_t (&C)[4]) {
    // Indices 2, 1, 0 swap the stored order, so the heading's {0, 255, 255, 255} is drawn with
    // full red and green and no blue, which is yellow.
    Canvas.SetColor(C[2] * ColourScale, C[1] * ColourScale, C[0] * ColourScale, C[3] * ColourScale);
  };
  auto Draw = [&](const char* Line) {
    WideConversionBuffer Wide;
    Wide.ConstructFromNarrow(Line);
    int32_t Offset = 0;
    Canvas.DrawTextLine(String(Wide.GetData(), Wide.GetLength()), &Offset);
  };
  auto KeyText = [](const InternedName& Key) {
    String Text = Key.ToString();
    std::string Narrow;
    // Characters outside ASCII become '?', since the line is formatted as narrow text.
    for (int32_t i = 0; i < Text.GetLength(); ++i) Narrow.push_back(Text[i] < 0x80 ? char(Text[i]) : '?');
    return Narrow;
  };
  SetColour(HeadingColour);
  Draw("Raw input");
  SetColour(BodyColour);
  char Line[256];
  for (const Slot& Each : Registrations) {
    if (!Each.Used) continue;
    const RawInputRegistration& R = Each.Registration;
    std::snprintf(Line, sizeof(Line), "Device type %d", R.DeviceType);
    Draw(Line);
    for (int32_t j = 0; j < R.Buttons.GetCount(); ++j) {
      const RawInputButtonState& B = R.Buttons[j];
      if (B.Key.IsNone()) continue;
      // The temporary string from KeyText lives until the end of this statement, so its pointer is
      // valid during the call. A line that is too long is cut to the buffer.
      std::snprintf(Line, sizeof(Line), "  Button %s (%d): %s", KeyText(B.Key).c_str(), j,
                    (B.Flags & RawInputButtonState::Pressed) ? "down" : "up");
      Draw(Line);
    }
    for (const RawInputAxisState& A : R.Axes) {
      if (A.Key.IsNone()) continue;
      float Value = 0.0f;
      // ScaledValue also fails when both limits are equal, so such an axis shows "no report" even
      // after reports have arrived.
      if (A.Usage == RawInputNoUsage || (A.Minimum == RawInputUnset && A.Maximum == RawInputUnset) ||
          !A.ScaledValue(Value)) {
        std::snprintf(Line, sizeof(Line), "  Axis %s usage %d: no report", KeyText(A.Key).c_str(), int32_t(A.Usage));
      } else {
        std::snprintf(Line, sizeof(Line), "  Axis %s usage %d: %.3f", KeyText(A.Key).c_str(), int32_t(A.Usage),
                      double(Value));
      }
      Draw(Line);
    }
  }
}
