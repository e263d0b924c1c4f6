#pragma once
// The raw-input device source over Linux hidraw nodes (/dev/hidraw*): each
// node that can be opened gives one device entry per top-level collection of
// its report descriptor, with the vendor and product of the node's raw info
// and the node's path as its name. Nodes that cannot be opened or whose
// descriptor is refused are skipped. Refresh follows nodes appearing and
// going (nodes already open stay open); reports are read without blocking
// when the message pump drains them, the report-id byte first (0 for a
// device that uses no report ids).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/raw_input.h"

// How the source asks a node for what the kernel's hidraw calls answer:
// its vendor, product and report descriptor (false for a node that is no
// HID device), and its next report, read without blocking (0 or less: none
// waiting). By default the kernel's calls; tests and fuzz targets put a
// device of their own behind regular files.
struct HidrawNodeCalls {
  bool (*ReadInfo)(int Descriptor, int16_t& Vendor, int16_t& Product, std::vector<uint8_t>& ReportDescriptor);
  long (*ReadReport)(int Descriptor, void* Buffer, size_t Room);
};

class HidrawRawInputSource : public RawInputDeviceSource {
 public:
  // Directory holds the nodes (tests may point it elsewhere); Calls (null:
  // the kernel's) must outlive the source.
  explicit HidrawRawInputSource(const char* Directory = "/dev", const HidrawNodeCalls* Calls = nullptr);
  ~HidrawRawInputSource() override;
  HidrawRawInputSource(const HidrawRawInputSource&) = delete;
  HidrawRawInputSource& operator=(const HidrawRawInputSource&) = delete;

  void Refresh() override;
  int32_t GetDeviceCount() override;
  const Device* GetDevice(int32_t Index) override;
  void DrainReports(ReportSink Deliver, void* Context) override;

 private:
  struct State;
  State* Self;
};
