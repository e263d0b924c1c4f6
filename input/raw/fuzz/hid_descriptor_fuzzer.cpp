// Feeds arbitrary bytes to the report-descriptor compiler and the HID
// queries. The first two bytes give the descriptor's length, the rest after
// the descriptor is a report. A refused descriptor must give 0 (or -1 from
// the count); an accepted one must answer every query without reading past
// the report.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/hid_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  size_t DescriptorLength = size_t(Data[0]) | (size_t(Data[1]) << 8);
  if (DescriptorLength > Size - 2) DescriptorLength = Size - 2;
  const uint8_t* Descriptor = Data + 2;
  const std::vector<uint8_t> Report(Descriptor + DescriptorLength, Data + Size);
  const int32_t Collections = CountHidTopLevelCollections(Descriptor, int32_t(DescriptorLength));
  std::vector<uint8_t> Block(HidMaxPreparsedBytes);
  for (int32_t c = 0; c < (Collections > 0 ? Collections : 1); ++c) {
    const int32_t Built = BuildHidPreparsedData(Descriptor, int32_t(DescriptorLength), c, Block.data());
    if (Built <= 0) {
      if (Collections > 0) __builtin_trap();  // counted collections must compile
      continue;
    }
    HidCaps Caps{};
    if (HidP_GetCaps(Block.data(), &Caps) != HidStatusSuccess) __builtin_trap();
    HidButtonCaps Buttons[HidMaxFields];
    HidValueCaps Values[HidMaxFields];
    uint16_t Count = HidMaxFields;
    if (HidP_GetButtonCaps(HidInputReport, Buttons, &Count, Block.data()) != HidStatusSuccess) __builtin_trap();
    for (uint16_t i = 0; i < Count; ++i) {
      uint16_t Usages[64];
      uint32_t Length = 64;
      HidP_GetUsages(HidInputReport, Buttons[i].UsagePage, 0, Usages, &Length, Block.data(), Report.data(),
                     uint32_t(Report.size()));
    }
    Count = HidMaxFields;
    if (HidP_GetValueCaps(HidInputReport, Values, &Count, Block.data()) != HidStatusSuccess) __builtin_trap();
    for (uint16_t i = 0; i < Count; ++i) {
      uint32_t Value = 0;
      HidP_GetUsageValue(HidInputReport, Values[i].UsagePage, 0, Values[i].Range.UsageMin, &Value, Block.data(),
                         Report.data(), uint32_t(Report.size()));
    }
  }
  return 0;
}
