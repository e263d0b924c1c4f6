/*
 * Answers device queries from the current source and turns that source's pending input into
 * WM_INPUT messages. PumpRawInputMessages drains the source, each report is wrapped into a packet,
 * the packet is kept in the shared state, and the sink is called with a handle that
 * GetRawInputData resolves back to those bytes. Reports reach the sink only if their usage was
 * registered beforehand, while whole packets skip that check. The scripted source at the end feeds
 * the same path from an in-memory queue.
 */
#include "platform/raw_input.h"

#include <cstring>
#include <vector>

namespace {

// The single state behind the free functions. It holds one packet at a time, so a packet's bytes
// last only until the next one is delivered.
struct RawInputState {
  RawInputDeviceSource* Source = nullptr;
  std::vector<RAWINPUTDEVICE> Registered;
  bool RegistrationFails = false;
  uint32_t LastError = 0;
  // The packet of the message being delivered.
  alignas(16) uint8_t Packet[RawInputMaxPacketBytes];
  uint32_t PacketLength = 0;
  uint64_t PacketHandle = 0;
  // Starts at 1 because a PacketHandle of 0 means that no packet is being delivered.
  uint64_t NextPacketHandle = 1;
  RawInputMessageSink Sink = nullptr;
  void* SinkContext = nullptr;
  int32_t Delivered = 0;
};

RawInputState& State() {
  static RawInputState Instance;
  return Instance;
}

// Records the reason and returns 0xFFFFFFFF, so a caller can fail with a single return statement.
uint32_t Fail(uint32_t Error) {
  State().LastError = Error;
  return uint32_t(-1);
}

const RawInputDeviceSource::Device* FindDevice(RawInputHandle Handle) {
  RawInputDeviceSource* Source = State().Source;
  if (!Source) return nullptr;
  for (int32_t i = 0; i < Source->GetDeviceCount(); ++i) {
    const RawInputDeviceSource::Device* Each = Source->GetDevice(i);
    if (Each && Each->Handle == Handle) return Each;
  }
  return nullptr;
}

// Both usage page and usage must match exactly; a registration does not cover a whole page.
bool IsRegistered(const RID_DEVICE_INFO& Info) {
  for (const RAWINPUTDEVICE& Each : State().Registered) {
    if (Each.usUsagePage == Info.hid.usUsagePage && Each.usUsage == Info.hid.usUsage) return true;
  }
  return false;
}

void DeliverPacket(void* Context, const uint8_t* Packet, uint32_t Length) {
  (void)Context;
  RawInputState& S = State();
  if (Length > RawInputMaxPacketBytes) return;
  if (Length) std::memcpy(S.Packet, Packet, Length);
  S.PacketLength = Length;
  // Every delivery gets a new handle, so one kept from an earlier message no longer matches in
  // GetRawInputData.
  S.PacketHandle = S.NextPacketHandle++;
  S.Sink(S.SinkContext, WM_INPUT, 0, S.PacketHandle);
  // Ends the packet's lifetime once the sink returns; later reads with this handle fail with the
  // invalid-parameter error.
  S.PacketHandle = 0;
  ++S.Delivered;
}

void DeliverReport(void* Context, const RawInputDeviceSource::Device& Source, const uint8_t* Report,
                   uint32_t Length) {
  // The limit is 1024 - 32 = 992 report bytes. Subtracting from the constant, rather than adding
  // to Length, keeps a huge Length from wrapping past the check.
  if (!IsRegistered(Source.Info) || Length > RawInputMaxPacketBytes - RawInputHidDataOffset) return;
  alignas(16) uint8_t Packet[RawInputMaxPacketBytes];
  // dwSize covers the whole packet: a 9-byte report gives 32 + 9 = 41. Sizes then follows the
  // header as dwSizeHid 9 and dwCount 1, since each packet carries one report.
  RAWINPUTHEADER Header{RIM_TYPEHID, RawInputHidDataOffset + Length, Source.Handle, 0};
  const uint32_t Sizes[2] = {Length, 1};
  std::memcpy(Packet, &Header, sizeof(Header));
  std::memcpy(Packet + sizeof(Header), Sizes, sizeof(Sizes));
  if (Length) std::memcpy(Packet + RawInputHidDataOffset, Report, Length);
  DeliverPacket(Context, Packet, RawInputHidDataOffset + Length);
}

}  // namespace

void SetRawInputDeviceSource(RawInputDeviceSource* Source) { State().Source = Source; }
RawInputDeviceSource* GetRawInputDeviceSource() { return State().Source; }
uint32_t GetRawInputLastError() { return State().LastError; }

uint32_t GetRawInputDeviceList(RAWINPUTDEVICELIST* List, uint32_t* Count, uint32_t EntrySize) {
  if (!Count || EntrySize != sizeof(RAWINPUTDEVICELIST)) return Fail(RawInputErrorInvalidParameter);
  RawInputDeviceSource* Source = State().Source;
  // Only the counting call refreshes the source, so the filling call that follows does not itself
  // change the list the caller has just sized its array for.
  if (Source && !List) Source->Refresh();
  const uint32_t Available = Source ? uint32_t(Source->GetDeviceCount()) : 0;
  if (!List) {
    *Count = Available;
    return 0;
  }
  // Nothing is written to a list that is too short; the needed count goes back through Count so
  // the caller can grow the array and retry.
  if (*Count < Available) {
    *Count = Available;
    return Fail(RawInputErrorInsufficientBuffer);
  }
  for (uint32_t i = 0; i < Available; ++i) {
    const RawInputDeviceSource::Device* Each = Source->GetDevice(int32_t(i));
    List[i] = RAWINPUTDEVICELIST{Each->Handle, Each->Info.dwType, 0};
  }
  return Available;
}

// Shared body of the A and W calls; Wide affects only the device name. For each command, null Data
// stores the needed size and returns 0, while a buffer that is large enough is filled and the
// copied length returned.
static uint32_t DeviceInfo(RawInputHandle Device, uint32_t Command, void* Data, uint32_t* Size, bool Wide) {
  const RawInputDeviceSource::Device* Found = FindDevice(Device);
  if (!Found || !Size) return Fail(RawInputErrorInvalidParameter);
  switch (Command) {
    case RIDI_DEVICENAME: {
      const uint32_t Length = uint32_t(std::strlen(Found->Name));
      if (!Data) {
        *Size = Length + 1;
        return 0;
      }
      if (*Size < Length + 1) {
        *Size = Length + 1;
        return Fail(RawInputErrorInsufficientBuffer);
      }
      if (Wide) {
        auto* Out = static_cast<char16_t*>(Data);
        // The loop includes index Length, so the terminator is copied too. Going through uint8_t
        // avoids sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
        for (uint32_t i = 0; i <= Length; ++i) Out[i] = char16_t(uint8_t(Found->Name[i]));
      } else {
        std::memcpy(Data, Found->Name, Length + 1);
      }
      return Length;
    }
    case RIDI_DEVICEINFO:
      if (!Data) {
        *Size = sizeof(RID_DEVICE_INFO);
        return 0;
      }
      if (*Size < sizeof(RID_DEVICE_INFO)) return Fail(RawInputErrorInsufficientBuffer);
      std::memcpy(Data, &Found->Info, sizeof(RID_DEVICE_INFO));
      return sizeof(RID_DEVICE_INFO);
    case RIDI_PREPARSEDDATA:
      if (!Data) {
        *Size = Found->PreparsedSize;
        return 0;
      }
      if (*Size < Found->PreparsedSize) return Fail(RawInputErrorInsufficientBuffer);
      std::memcpy(Data, Found->Preparsed, Found->PreparsedSize);
      return Found->PreparsedSize;
    default:
      return Fail(RawInputErrorInvalidParameter);
  }
}

uint32_t GetRawInputDeviceInfoA(RawInputHandle Device, uint32_t Command, void* Data, uint32_t* Size) {
  return DeviceInfo(Device, Command, Data, Size, false);
}

uint32_t GetRawInputDeviceInfoW(RawInputHandle Device, uint32_t Command, void* Data, uint32_t* Size) {
  return DeviceInfo(Device, Command, Data, Size, true);
}

bool RegisterRawInputDevices(const RAWINPUTDEVICE* Devices, uint32_t Count, uint32_t EntrySize) {
  RawInputState& S = State();
  if (S.RegistrationFails || !Devices || Count == 0 || EntrySize != sizeof(RAWINPUTDEVICE)) {
    S.LastError = RawInputErrorInvalidParameter;
    return false;
  }
  // Keeps at most one registration per usage page and usage pair. A repeated pair overwrites the
  // earlier one, even within the same call, so the last entry wins.
  for (uint32_t i = 0; i < Count; ++i) {
    bool Replaced = false;
    for (RAWINPUTDEVICE& Each : S.Registered) {
      if (Each.usUsagePage == Devices[i].usUsagePage && Each.usUsage == Devices[i].usUsage) {
        Each = Devices[i];
        Replaced = true;
      }
    }
    if (!Replaced) S.Registered.push_back(Devices[i]);
  }
  return true;
}

uint32_t GetRawInputData(uint64_t Packet, uint32_t Command, void* Data, uint32_t* Size, uint32_t HeaderSize) {
  RawInputState& S = State();
  // A packet can be read only from inside the sink call that announced it. The explicit test for 0
  // is needed because PacketHandle is itself 0 between deliveries.
  if (!Size || HeaderSize != sizeof(RAWINPUTHEADER) || Command != RID_INPUT || Packet == 0 ||
      Packet != S.PacketHandle) {
    return Fail(RawInputErrorInvalidParameter);
  }
  if (!Data) {
    *Size = S.PacketLength;
    return 0;
  }
  if (*Size < S.PacketLength) return Fail(RawInputErrorInsufficientBuffer);
  std::memcpy(Data, S.Packet, S.PacketLength);
  return S.PacketLength;
}

int32_t PumpRawInputMessages(RawInputMessageSink Sink, void* Context) {
  RawInputState& S = State();
  if (!S.Source || !Sink) return 0;
  S.Sink = Sink;
  S.SinkContext = Context;
  S.Delivered = 0;
  // Whole packets must be drained before reports: the scripted source's DrainReports clears its
  // entire queue and would drop packets still waiting there.
  S.Source->DrainPackets(&DeliverPacket, nullptr);
  S.Source->DrainReports(&DeliverReport, nullptr);
  return S.Delivered;
}

int32_t GetRawInputRegistrationCount() { return int32_t(State().Registered.size()); }
const RAWINPUTDEVICE* GetRawInputRegistration(int32_t Index) {
  if (Index < 0 || Index >= GetRawInputRegistrationCount()) return nullptr;
  // The pointer refers into the vector, so a later registration or reset can invalidate it.
  return &State().Registered[size_t(Index)];
}
void ResetRawInputRegistrations() { State().Registered.clear(); }
void SetRawInputRegistrationFails(bool Fail) { State().RegistrationFails = Fail; }

// ---------------------------------------------------------------------------

struct ScriptedRawInputSource::State {
  // One top-level collection of a plugged device. Record is what GetDevice hands out, and its
  // pointers refer to the Name and Preparsed buffers owned here.
  struct Entry {
    uint64_t Handle;
    int32_t Collection;
    std::vector<char> Name;
    std::vector<uint8_t> Preparsed;
    Device Record;
  };
  struct Queued {
    uint64_t Handle;
    int32_t Collection;
    std::vector<uint8_t> Bytes;  // empty handle 0: a whole packet
  };
  std::vector<Entry> Entries;
  std::vector<Queued> Queue;
};

ScriptedRawInputSource::ScriptedRawInputSource() : Self(new State) {}
ScriptedRawInputSource::~ScriptedRawInputSource() {
  // Detaches itself first, so the raw-input calls are not left with a pointer to a destroyed
  // source.
  if (GetRawInputDeviceSource() == this) SetRawInputDeviceSource(nullptr);
  delete Self;
}

bool ScriptedRawInputSource::Plug(uint64_t Handle, const char* Name, uint32_t VendorId, uint32_t ProductId,
                                  const uint8_t* Descriptor, int32_t DescriptorLength) {
  const int32_t Collections = CountHidTopLevelCollections(Descriptor, DescriptorLength);
  // Handle 0 is refused because the queue uses it to mark whole packets.
  if (Collections <= 0 || Handle == 0) return false;
  // Plugging a handle that is already present replaces the device, and its queued reports are
  // dropped with it.
  Unplug(Handle);
  for (int32_t c = 0; c < Collections; ++c) {
    State::Entry Entry;
    Entry.Handle = Handle;
    Entry.Collection = c;
    Entry.Name.assign(Name, Name + std::strlen(Name) + 1);
    // The buffer is given the maximum size for the builder to write into, then cut to the size it
    // reports.
    Entry.Preparsed.resize(HidMaxPreparsedBytes);
    const int32_t Size = BuildHidPreparsedData(Descriptor, DescriptorLength, c, Entry.Preparsed.data());
    if (Size <= 0) return false;
    Entry.Preparsed.resize(size_t(Size));
    HidCaps Caps{};
    HidP_GetCaps(Entry.Preparsed.data(), &Caps);
    Entry.Record.Info = RID_DEVICE_INFO{sizeof(RID_DEVICE_INFO), RIM_TYPEHID,
                                        {VendorId, ProductId, 1, Caps.UsagePage, Caps.Usage}, {}};
    Self->Entries.push_back(std::move(Entry));
  }
  // Records are completed after the last push_back, for all entries, so their pointers come from
  // the buffers in their final place. Handles are spaced by 0x10000: collection 2 of device 0x10
  // gets 0x20010. Device pointers obtained before this call may be invalid, as the vector can have
  // grown.
  for (State::Entry& Each : Self->Entries) {
    // A further collection's handle is the device's plus its index, as each
    // collection is a device of its own.
    Each.Record.Handle = reinterpret_cast<RawInputHandle>(uintptr_t(Each.Handle + uint64_t(Each.Collection) * 0x10000));
    Each.Record.Name = Each.Name.data();
    Each.Record.Preparsed = Each.Preparsed.data();
    Each.Record.PreparsedSize = uint32_t(Each.Preparsed.size());
  }
  return true;
}

bool ScriptedRawInputSource::Unplug(uint64_t Handle) {
  const size_t Before = Self->Entries.size();
  // Matches the device's own handle, not the per-collection one in Record, so all its collections
  // go together.
  std::erase_if(Self->Entries, [&](const State::Entry& E) { return E.Handle == Handle; });
  std::erase_if(Self->Queue, [&](const State::Queued& Q) { return Q.Handle == Handle; });
  return Self->Entries.size() != Before;
}

bool ScriptedRawInputSource::QueueReport(uint64_t Handle, const uint8_t* Report, uint32_t Length, int32_t Collection) {
  for (const State::Entry& Each : Self->Entries) {
    if (Each.Handle == Handle && Each.Collection == Collection) {
      // The bytes are copied, so the caller may reuse its buffer at once.
      Self->Queue.push_back(State::Queued{Handle, Collection, std::vector<uint8_t>(Report, Report + Length)});
      return true;
    }
  }
  return false;
}

void ScriptedRawInputSource::QueuePacket(const uint8_t* Packet, uint32_t Length) {
  Self->Queue.push_back(State::Queued{0, 0, std::vector<uint8_t>(Packet, Packet + Length)});
}

int32_t ScriptedRawInputSource::GetDeviceCount() { return int32_t(Self->Entries.size()); }

const RawInputDeviceSource::Device* ScriptedRawInputSource::GetDevice(int32_t Index) {
  if (Index < 0 || size_t(Index) >= Self->Entries.size()) return nullptr;
  return &Self->Entries[size_t(Index)].Record;
}

void ScriptedRawInputSource::DrainPackets(PacketSink Deliver, void* Context) {
  for (const State::Queued& Each : Self->Queue) {
    if (Each.Handle == 0) Deliver(Context, Each.Bytes.data(), uint32_t(Each.Bytes.size()));
  }
  // Removes only whole packets; reports stay queued for DrainReports.
  std::erase_if(Self->Queue, [](const State::Queued& Q) { return Q.Handle == 0; });
}

void ScriptedRawInputSource::DrainReports(ReportSink Deliver, void* Context) {
  for (const State::Queued& Each : Self->Queue) {
    // The queue stores handle and collection rather than a pointer, and the entry is looked up
    // here, so changes to Entries after queuing leave no stale reference.
    for (const State::Entry& Entry : Self->Entries) {
      if (Entry.Handle == Each.Handle && Entry.Collection == Each.Collection) {
        Deliver(Context, Entry.Record, Each.Bytes.data(), uint32_t(Each.Bytes.size()));
      }
    }
  }
  Self->Queue.clear();
}
