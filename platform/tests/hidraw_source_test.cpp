/*
 * Tests the raw input source that reads Linux hidraw nodes, first on a directory with a bogus node
 * and then on a virtual controller created through uhid. In the second test a report written to
 * the uhid descriptor passes through the kernel to a hidraw node, is picked up by the source and
 * reaches Keep as a WM_INPUT message when PumpRawInputMessages runs. The source has to be set, the
 * device found and its usage registered before the report is sent.
 */
#include "platform/hidraw_source.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint8_t UhidPadDescriptor[] = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x05, 0x01, 0x09, 0x30, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
    0x08, 0x95, 0x01, 0x81, 0x02, 0xC0};

struct Received {
  std::vector<uint8_t> Packet;
};

void Keep(void* Context, uint32_t Message, uint64_t, uint64_t LParam) {
  auto* Out = static_cast<std::vector<Received>*>(Context);
  if (Message != WM_INPUT) return;
  uint32_t Size = 0;
  // With a null buffer the call returns 0 and stores the packet size. The second call returns the
  // number of bytes copied, so a packet is kept only if it arrived whole.
  if (GetRawInputData(LParam, RID_INPUT, nullptr, &Size, sizeof(RAWINPUTHEADER)) != 0) return;
  Received R;
  R.Packet.resize(Size);
  if (GetRawInputData(LParam, RID_INPUT, R.Packet.data(), &Size, sizeof(RAWINPUTHEADER)) == Size) Out->push_back(R);
}

TEST(HidrawSource, SkipsNodesThatAreNotHidDevices) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char Directory[] = "/tmp/hidraw_test_XXXXXX";
  ASSERT_NE(mkdtemp(Directory), nullptr);
  const std::string Fake = std::string(Directory) + "/hidraw0";
  FILE* File = std::fopen(Fake.c_str(), "w");
  ASSERT_NE(File, nullptr);
  std::fputs("not a device", File);
  std::fclose(File);
  HidrawRawInputSource Source(Directory);
  EXPECT_EQ(Source.GetDeviceCount(), 0) << "a node without raw info is skipped";
  EXPECT_EQ(Source.GetDevice(0), nullptr);
  // rmdir removes only an empty directory, so the file has to go first.
  std::remove(Fake.c_str());
  rmdir(Directory);
}

// Needs /dev/uhid (and the right to use it); reports itself skipped otherwise.
TEST(HidrawSource, ReadsAVirtualControllerMadeThroughUhid) {
  const int Uhid = open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (Uhid < 0) GTEST_SKIP() << "/dev/uhid is not offered here";
  uhid_event Create{};
  Create.type = UHID_CREATE2;
  std::strcpy(reinterpret_cast<char*>(Create.u.create2.name), "virtual pad");
  Create.u.create2.rd_size = sizeof(UhidPadDescriptor);
  Create.u.create2.bus = 0x03;
  Create.u.create2.vendor = 0x045E;
  Create.u.create2.product = 0x1234;
  std::memcpy(Create.u.create2.rd_data, UhidPadDescriptor, sizeof(UhidPadDescriptor));
  ASSERT_EQ(write(Uhid, &Create, sizeof(Create)), ssize_t(sizeof(Create)));

  HidrawRawInputSource Source;
  SetRawInputDeviceSource(&Source);
  const RawInputDeviceSource::Device* Pad = nullptr;
  // The device node appears some time after the create event is written, so the search is repeated
  // for up to 100 x 20 ms = 2 seconds. The count from the list call is not used; the devices are
  // read from Source itself.
  for (int32_t Try = 0; Try < 100 && !Pad; ++Try) {
    uint32_t Count = 0;
    GetRawInputDeviceList(nullptr, &Count, sizeof(RAWINPUTDEVICELIST));
    for (int32_t i = 0; i < Source.GetDeviceCount(); ++i) {
      const auto* Each = Source.GetDevice(i);
      if (Each->Info.hid.dwVendorId == 0x045E && Each->Info.hid.dwProductId == 0x1234) Pad = Each;
    }
    if (!Pad) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!Pad) {
    // Closing the uhid descriptor also removes the virtual device. Source is a local variable, so
    // it must be unset as the current source before the test returns.
    close(Uhid);
    SetRawInputDeviceSource(nullptr);
    GTEST_SKIP() << "no hidraw node appeared for the virtual device (no permission to open it?)";
  }
  EXPECT_EQ(Pad->Info.hid.usUsagePage, 1);
  EXPECT_EQ(Pad->Info.hid.usUsage, 5);
  const RAWINPUTDEVICE Wanted{1, 5, 0, nullptr};
  ASSERT_TRUE(RegisterRawInputDevices(&Wanted, 1, sizeof(Wanted)));

  uhid_event Input{};
  Input.type = UHID_INPUT2;
  Input.u.input2.size = 2;
  // 0x05 presses buttons 1 and 3, and 0x80 sets X to 128. The descriptor declares no report ids,
  // so the two bytes are sent without one, and the packet is a byte longer for the 0 put in front.
  Input.u.input2.data[0] = 0x05;
  Input.u.input2.data[1] = 0x80;
  ASSERT_EQ(write(Uhid, &Input, sizeof(Input)), ssize_t(sizeof(Input)));
  std::vector<Received> Packets;
  for (int32_t Try = 0; Try < 100 && Packets.empty(); ++Try) {
    PumpRawInputMessages(&Keep, &Packets);
    if (Packets.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One report was written, so exactly one packet may arrive; a second would mean that it was
  // delivered twice.
  ASSERT_EQ(Packets.size(), 1u);
  const std::vector<uint8_t>& P = Packets[0].Packet;
  ASSERT_EQ(P.size(), RawInputHidDataOffset + 3);
  EXPECT_EQ(P[RawInputHidDataOffset], 0) << "no report ids: a 0 id byte comes first";
  EXPECT_EQ(P[RawInputHidDataOffset + 1], 0x05);
  EXPECT_EQ(P[RawInputHidDataOffset + 2], 0x80);

  uhid_event Destroy{};
  Destroy.type = UHID_DESTROY;
  (void)!write(Uhid, &Destroy, sizeof(Destroy));
  close(Uhid);
  SetRawInputDeviceSource(nullptr);
  ResetRawInputRegistrations();
}

}  // namespace
