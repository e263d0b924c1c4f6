#pragma once
// The raw-input device source over Linux hidraw nodes (/dev/hidraw*): each
// node that can be opened gives one device entry per top-level collection of
// its report descriptor, with the vendor and product of the node's raw info
// and the node's path as its name. Nodes that cannot be opened or whose
// descriptor is refused are skipped. Refresh follows nodes appearing and
// going (nodes already open stay open); reports are read without blocking
// when the message pump drains them, the report-id byte first (0 for a
// device that uses no report ids).
#include <cstdint>

#include "platform/raw_input.h"

class HidrawRawInputSource : public RawInputDeviceSource {
 public:
  // Directory holds the nodes (tests may point it elsewhere).
  explicit HidrawRawInputSource(const char* Directory = "/dev");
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
