/*
 * Turns the hidraw nodes of a directory into raw-input devices and passes their waiting reports to
 * a sink. Refresh opens new nodes, closes vanished ones, then rebuilds the entries by compiling
 * each open node's report descriptor once per top-level collection. DrainReports walks the same
 * nodes and uses the compiled fields to choose the entry a report belongs to. Records point into
 * the node and entry lists, so a Device pointer is good only until the next Refresh.
 */
#include "platform/hidraw_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

struct HidrawRawInputSource::State {
  struct Node {
    std::string Path;
    int Descriptor = -1;
    bool UsesReportIds = false;
    bool Seen = false;
  };
  struct Entry {
    size_t NodeIndex;
    std::vector<uint8_t> Preparsed;
    Device Record;
  };
  std::string Directory;
  HidrawNodeCalls Calls;
  std::vector<Node> Nodes;
  std::vector<Entry> Entries;
};

namespace {

bool ReadNode(int Fd, int16_t& Vendor, int16_t& Product, std::vector<uint8_t>& Descriptor) {
  hidraw_devinfo Info{};
  if (ioctl(Fd, HIDIOCGRAWINFO, &Info) < 0) return false;
  // The size comes first because HIDIOCGRDESC copies only as many bytes as Raw.size asks for; the
  // upper bound keeps it within Raw.value.
  int Size = 0;
  if (ioctl(Fd, HIDIOCGRDESCSIZE, &Size) < 0 || Size <= 0 || Size > HID_MAX_DESCRIPTOR_SIZE) return false;
  hidraw_report_descriptor Raw{};
  Raw.size = uint32_t(Size);
  if (ioctl(Fd, HIDIOCGRDESC, &Raw) < 0) return false;
  Descriptor.assign(Raw.value, Raw.value + Size);
  Vendor = Info.vendor;
  Product = Info.product;
  return true;
}

long ReadReport(int Fd, void* Buffer, size_t Room) { return long(read(Fd, Buffer, Room)); }

}  // namespace

HidrawRawInputSource::HidrawRawInputSource(const char* Directory, const HidrawNodeCalls* Calls) : Self(new State) {
  Self->Directory = Directory ? Directory : "/dev";
  Self->Calls = Calls ? *Calls : HidrawNodeCalls{&ReadNode, &ReadReport};
  Refresh();
}

HidrawRawInputSource::~HidrawRawInputSource() {
  // Only this source is taken out; one installed in its place since then stays.
  if (GetRawInputDeviceSource() == this) SetRawInputDeviceSource(nullptr);
  for (State::Node& Each : Self->Nodes) {
    if (Each.Descriptor >= 0) close(Each.Descriptor);
  }
  delete Self;
}

void HidrawRawInputSource::Refresh() {
  // A node the listing does not mark again is closed below, so a directory that cannot be opened
  // closes them all.
  for (State::Node& Each : Self->Nodes) Each.Seen = false;
  if (DIR* Listing = opendir(Self->Directory.c_str())) {
    while (dirent* Item = readdir(Listing)) {
      if (std::strncmp(Item->d_name, "hidraw", 6) != 0) continue;
      const std::string Path = Self->Directory + "/" + Item->d_name;
      bool Known = false;
      for (State::Node& Each : Self->Nodes) {
        if (Each.Path == Path) Known = Each.Seen = true;
      }
      if (Known) continue;
      // O_NONBLOCK matters: DrainReports reads until nothing is waiting and would hang on a
      // blocking descriptor.
      const int Fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (Fd < 0) continue;  // a node we may not open is skipped
      State::Node Node;
      Node.Path = Path;
      Node.Descriptor = Fd;
      Node.Seen = true;
      Self->Nodes.push_back(std::move(Node));
    }
    closedir(Listing);
  }
  // Nodes that went away are closed; the entries are rebuilt from the rest.
  std::vector<State::Node> Kept;
  for (State::Node& Each : Self->Nodes) {
    if (Each.Seen) Kept.push_back(std::move(Each));
    else if (Each.Descriptor >= 0) close(Each.Descriptor);
  }
  Self->Nodes = std::move(Kept);
  Self->Entries.clear();
  // The node list is final from here on; the names taken from Path would dangle if it changed
  // after this loop.
  for (size_t n = 0; n < Self->Nodes.size(); ++n) {
    State::Node& Node = Self->Nodes[n];
    int16_t Vendor = 0, Product = 0;
    std::vector<uint8_t> Descriptor;
    // A node without a usable descriptor gets no entries, yet it stays open, and its reports are
    // read and dropped.
    const int32_t Collections = Self->Calls.ReadInfo(Node.Descriptor, Vendor, Product, Descriptor)
                                    ? CountHidTopLevelCollections(Descriptor.data(), int32_t(Descriptor.size()))
                                    : -1;
    for (int32_t c = 0; c < Collections; ++c) {
      State::Entry Entry;
      Entry.NodeIndex = n;
      Entry.Preparsed.resize(HidMaxPreparsedBytes);
      const int32_t Size = BuildHidPreparsedData(Descriptor.data(), int32_t(Descriptor.size()), c, Entry.Preparsed.data());
      // Entries already made for earlier collections of this node stay.
      if (Size <= 0) break;
      Entry.Preparsed.resize(size_t(Size));
      HidPreparsedHeader Header{};
      std::memcpy(&Header, Entry.Preparsed.data(), sizeof(Header));
      Node.UsesReportIds = Header.UsesReportIds != 0;
      // The handle stays the same for a node and collection while it is open.
      Entry.Record.Handle = reinterpret_cast<RawInputHandle>(uintptr_t((uint64_t(Node.Descriptor) + 1) << 8 | uint64_t(c)));
      Entry.Record.Name = Node.Path.c_str();
      // Going through uint16_t stops sign extension: an id of 0x9000 arrives as a negative int16_t
      // and would otherwise widen to 0xFFFF9000.
      Entry.Record.Info = RID_DEVICE_INFO{sizeof(RID_DEVICE_INFO), RIM_TYPEHID,
                                          {uint32_t(uint16_t(Vendor)), uint32_t(uint16_t(Product)), 1,
                                           Header.UsagePage, Header.Usage},
                                          {}};
      Self->Entries.push_back(std::move(Entry));
    }
  }
  for (State::Entry& Each : Self->Entries) {
    Each.Record.Preparsed = Each.Preparsed.data();
    Each.Record.PreparsedSize = uint32_t(Each.Preparsed.size());
  }
}

int32_t HidrawRawInputSource::GetDeviceCount() { return int32_t(Self->Entries.size()); }

const RawInputDeviceSource::Device* HidrawRawInputSource::GetDevice(int32_t Index) {
  if (Index < 0 || size_t(Index) >= Self->Entries.size()) return nullptr;
  return &Self->Entries[size_t(Index)].Record;
}

// Deliver must not call Refresh, since the loops hold references into Nodes and Entries.
void HidrawRawInputSource::DrainReports(ReportSink Deliver, void* Context) {
  uint8_t Buffer[RawInputMaxPacketBytes];
  for (size_t n = 0; n < Self->Nodes.size(); ++n) {
    const State::Node& Node = Self->Nodes[n];
    for (;;) {
      // Without report ids the read goes one byte in, after a 0 id byte.
      const size_t Skip = Node.UsesReportIds ? 0 : 1;
      Buffer[0] = 0;
      // Eight bytes from a device without ids land in Buffer[1] to Buffer[8], and Length becomes
      // 9.
      const long Got = Self->Calls.ReadReport(Node.Descriptor, Buffer + Skip, sizeof(Buffer) - RawInputHidDataOffset - 1);
      if (Got <= 0) break;
      const uint32_t Length = uint32_t(Got) + uint32_t(Skip);
      // The report goes to the first collection that has fields of its id.
      const State::Entry* Target = nullptr;
      for (const State::Entry& Entry : Self->Entries) {
        if (Entry.NodeIndex != n) continue;
        const auto* Header = reinterpret_cast<const HidPreparsedHeader*>(Entry.Preparsed.data());
        const auto* Fields = reinterpret_cast<const HidPreparsedField*>(Header + 1);
        for (int32_t f = 0; f < Header->FieldCount && !Target; ++f) {
          if (Fields[f].ReportId == Buffer[0]) Target = &Entry;
        }
        if (Target) break;
      }
      // A report whose id no field of this node carries is dropped.
      if (Target) Deliver(Context, Target->Record, Buffer, Length);
    }
  }
}
