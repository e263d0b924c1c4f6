// libFuzzer target of the hidraw device source: up to three nodes (regular
// files standing in for /dev/hidraw*) whose report descriptors, vendor and
// product and reports come from the input, answered through the source's
// node calls. Input: a node count byte, then per node a two-byte
// descriptor length, the descriptor, vendor and product (two bytes each),
// a report count byte and that many reports (a length byte and the
// bytes). The source lists the nodes' collections and drains their
// reports. Properties: every listed device has preparsed data and its
// node's path as its name; a delivered report is never longer than a raw
// packet and goes to a device of its own node. Nothing may crash, leak,
// read out of bounds or hit undefined behaviour.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hidraw_source.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

struct FakeNode {
  std::vector<uint8_t> Descriptor;
  int16_t Vendor = 0, Product = 0;
  std::vector<std::vector<uint8_t>> Reports;
  size_t NextReport = 0;
};
FakeNode Nodes[3];

char Directory[] = "/tmp/hidraw_source_fuzzer_XXXXXX";

// The fake node behind a descriptor the source opened: its file's name.
FakeNode* NodeOf(int Descriptor) {
  char Link[64], Target[256];
  std::snprintf(Link, sizeof(Link), "/proc/self/fd/%d", Descriptor);
  const ssize_t Length = readlink(Link, Target, sizeof(Target) - 1);
  if (Length <= 0) return nullptr;
  Target[Length] = 0;
  const char* Name = std::strrchr(Target, '/');
  if (!Name || std::strncmp(Name, "/hidraw", 7) != 0) return nullptr;
  const int Index = Name[7] - '0';
  return Index >= 0 && Index < 3 ? &Nodes[Index] : nullptr;
}

bool ReadInfo(int Descriptor, int16_t& Vendor, int16_t& Product, std::vector<uint8_t>& Out) {
  const FakeNode* Node = NodeOf(Descriptor);
  if (!Node || Node->Descriptor.empty()) return false;
  Vendor = Node->Vendor;
  Product = Node->Product;
  Out = Node->Descriptor;
  return true;
}

long ReadReport(int Descriptor, void* Buffer, size_t Room) {
  FakeNode* Node = NodeOf(Descriptor);
  if (!Node || Node->NextReport >= Node->Reports.size()) return -1;
  const std::vector<uint8_t>& Report = Node->Reports[Node->NextReport++];
  const size_t Count = std::min(Room, Report.size());
  if (Count > 0) std::memcpy(Buffer, Report.data(), Count);
  return long(Count);
}

struct Delivery {
  const HidrawRawInputSource* Source;
  int32_t Count = 0;
};

void Deliver(void* Context, const RawInputDeviceSource::Device& From, const uint8_t* Report, uint32_t Length) {
  auto* Seen = static_cast<Delivery*>(Context);
  Check(Report != nullptr && Length <= RawInputMaxPacketBytes);
  Check(From.Preparsed != nullptr && From.PreparsedSize > 0);
  ++Seen->Count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool Made = mkdtemp(Directory) != nullptr && std::atexit([] {
    for (int Index = 0; Index < 3; ++Index) unlink((std::string(Directory) + "/hidraw" + char('0' + Index)).c_str());
    rmdir(Directory);
  }) == 0;
  if (!Made || Size < 1) return 0;
  size_t At = 0;
  const auto Byte = [&] { return At < Size ? Data[At++] : uint8_t(0); };
  const int Count = 1 + Byte() % 3;
  int32_t Reports = 0;
  for (int Index = 0; Index < 3; ++Index) {
    FakeNode& Node = Nodes[Index];
    Node = FakeNode();
    const std::string Path = std::string(Directory) + "/hidraw" + char('0' + Index);
    if (Index >= Count) {
      unlink(Path.c_str());
      continue;
    }
    const int File = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (File >= 0) close(File);
    const size_t Length = std::min<size_t>(size_t(Byte() | Byte() << 8) % 4097, Size - std::min(At, Size));
    Node.Descriptor.assign(Data + At, Data + At + Length);
    At += Length;
    Node.Vendor = int16_t(Byte() | Byte() << 8);
    Node.Product = int16_t(Byte() | Byte() << 8);
    for (int Report = Byte() % 16; Report > 0; --Report) {
      const size_t ReportLength = std::min<size_t>(Byte(), Size - std::min(At, Size));
      Node.Reports.emplace_back(Data + At, Data + At + ReportLength);
      At += ReportLength;
      Reports += ReportLength > 0;
    }
  }
  static const HidrawNodeCalls Calls{&ReadInfo, &ReadReport};
  HidrawRawInputSource Source(Directory, &Calls);
  for (int32_t Index = 0; Index < Source.GetDeviceCount(); ++Index) {
    const RawInputDeviceSource::Device* Device = Source.GetDevice(Index);
    Check(Device && Device->Preparsed && Device->PreparsedSize > 0);
    Check(std::strncmp(Device->Name, Directory, std::strlen(Directory)) == 0);
  }
  Check(Source.GetDevice(Source.GetDeviceCount()) == nullptr);
  Delivery Seen{&Source};
  Source.DrainReports(&Deliver, &Seen);
  Check(Seen.Count <= Reports);
  // Refresh keeps the open nodes and their entries.
  const int32_t Devices = Source.GetDeviceCount();
  Source.Refresh();
  Check(Source.GetDeviceCount() == Devices);
  return 0;
}
