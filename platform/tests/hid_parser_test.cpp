/*
 * Feeds hand-written HID report descriptors to the parser and reads reports back through the HidP_
 * calls. Compile turns one top-level collection into a preparsed block, and the later calls work
 * from that block and a raw report, without the descriptor. Array lengths travel both ways: the
 * caller passes the capacity and gets back the number of entries filled, so the variable is set
 * again before it is reused. Bad input shows as size 0 from compiling, -1 from counting and a
 * status code from the HidP_ calls.
 */
#include "platform/hid_parser.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/dynamic_libraries.h"

namespace {

// 12 buttons, padding, X/Y 0..255 and a 16-bit Z whose maximum is -1.
const std::vector<uint8_t> PadDescriptor = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x0C, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x0C, 0x81, 0x02, 0x75, 0x04, 0x95, 0x01, 0x81, 0x03, 0x05, 0x01, 0x09, 0x30,
    0x09, 0x31, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0x09, 0x32, 0x15,
    0x00, 0x26, 0xFF, 0xFF, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02, 0xC0};

struct Compiled {
  // BuildHidPreparsedData is not told the capacity, so the buffer must have room for the largest
  // block. Size stays 0 when the descriptor is refused or has no collection with the requested
  // index.
  std::vector<uint8_t> Block = std::vector<uint8_t>(HidMaxPreparsedBytes);
  int32_t Size = 0;
};

Compiled Compile(const std::vector<uint8_t>& Descriptor, int32_t Collection = 0) {
  Compiled Out;
  Out.Size = BuildHidPreparsedData(Descriptor.data(), int32_t(Descriptor.size()), Collection, Out.Block.data());
  return Out;
}

TEST(HidParser, CompilesAGamePadIntoCapsButtonAndValueRecords) {
  const Compiled Pad = Compile(PadDescriptor);
  ASSERT_GT(Pad.Size, 0);
  HidCaps Caps{};
  ASSERT_EQ(HidP_GetCaps(Pad.Block.data(), &Caps), HidStatusSuccess);
  EXPECT_EQ(Caps.UsagePage, 1);
  EXPECT_EQ(Caps.Usage, 5);
  EXPECT_EQ(Caps.InputReportByteLength, 7) << "id byte + 12 + 4 + 8 + 8 + 16 bits";
  EXPECT_EQ(Caps.NumberInputButtonCaps, 1);
  EXPECT_EQ(Caps.NumberInputValueCaps, 3);

  HidButtonCaps Buttons[4];
  uint16_t Count = 4;
  ASSERT_EQ(HidP_GetButtonCaps(HidInputReport, Buttons, &Count, Pad.Block.data()), HidStatusSuccess);
  ASSERT_EQ(Count, 1);
  EXPECT_EQ(Buttons[0].UsagePage, 9);
  EXPECT_EQ(Buttons[0].Range.UsageMin, 1);
  EXPECT_EQ(Buttons[0].Range.UsageMax, 12);

  HidValueCaps Values[4];
  Count = 4;
  ASSERT_EQ(HidP_GetValueCaps(HidInputReport, Values, &Count, Pad.Block.data()), HidStatusSuccess);
  ASSERT_EQ(Count, 3);
  // X and Y come from a single input item with a count of 2, yet each usage gets a record of its
  // own. With Z from the next item that makes three.
  EXPECT_EQ(Values[0].Range.UsageMin, 0x30);
  EXPECT_EQ(Values[1].Range.UsageMin, 0x31);
  EXPECT_EQ(Values[0].LogicalMax, 255);
  EXPECT_EQ(Values[2].Range.UsageMin, 0x32);
  EXPECT_EQ(Values[2].BitSize, 16);
  EXPECT_EQ(Values[2].LogicalMax, -1) << "a two-byte 0xFFFF is signed";

  // There is room for two records but the pad has three, so the call must report the shortage and
  // not succeed with a part of them.
  Count = 2;
  EXPECT_EQ(HidP_GetValueCaps(HidInputReport, Values, &Count, Pad.Block.data()), HidStatusBufferTooSmall);
}

TEST(HidParser, ReadsPressedUsagesAndValuesFromAReport) {
  const Compiled Pad = Compile(PadDescriptor);
  // Buttons 1 and 12, X 0x12, Y 0xFE, Z 0xBEEF.
  const uint8_t Report[7] = {0, 0x01, 0x08, 0x12, 0xFE, 0xEF, 0xBE};
  // Buttons are numbered from bit 0 after the id byte: button 1 is bit 0 of 0x01, and button 12 is
  // bit 11, which is bit 3 (0x08) of the next byte. Z is little-endian, so EF BE reads as 0xBEEF;
  // it is expected back as plain unsigned bits although its logical maximum is -1.
  uint16_t Usages[12] = {};
  uint32_t Length = 12;
  ASSERT_EQ(HidP_GetUsages(HidInputReport, 9, 0, Usages, &Length, Pad.Block.data(), Report, 7), HidStatusSuccess);
  ASSERT_EQ(Length, 2u);
  EXPECT_EQ(Usages[0], 1);
  EXPECT_EQ(Usages[1], 12);
  Length = 1;
  EXPECT_EQ(HidP_GetUsages(HidInputReport, 9, 0, Usages, &Length, Pad.Block.data(), Report, 7),
            HidStatusBufferTooSmall);

  struct Case {
    uint16_t Usage;
    uint32_t Expected;
  };
  for (const Case& Each : {Case{0x30, 0x12}, Case{0x31, 0xFE}, Case{0x32, 0xBEEF}}) {
    uint32_t Value = 0;
    ASSERT_EQ(HidP_GetUsageValue(HidInputReport, 1, 0, Each.Usage, &Value, Pad.Block.data(), Report, 7),
              HidStatusSuccess);
    EXPECT_EQ(Value, Each.Expected) << Each.Usage;
  }
  uint32_t Value = 0;
  EXPECT_EQ(HidP_GetUsageValue(HidInputReport, 1, 0, 0x35, &Value, Pad.Block.data(), Report, 7),
            HidStatusUsageNotFound);
  // Z occupies bytes 5 and 6 of the report, so a length of 6 cuts off its upper byte.
  EXPECT_EQ(HidP_GetUsageValue(HidInputReport, 1, 0, 0x32, &Value, Pad.Block.data(), Report, 6),
            HidStatusInvalidReportLength)
      << "a report shorter than the field is refused, never read past";
}

TEST(HidParser, ReportIdsSelectTheirFieldsAndArraysGiveUsages) {
  // Report 1: an 8-bit value; report 2: a button array of two 4-bit slots
  // (usages 1..8, logical 1..8, 0 is empty).
  const std::vector<uint8_t> Descriptor = {
      0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x30, 0x15, 0x00, 0x26, 0xFF, 0x00,
      0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x85, 0x02, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15,
      0x01, 0x25, 0x08, 0x75, 0x04, 0x95, 0x02, 0x81, 0x00, 0xC0};
  const Compiled Stick = Compile(Descriptor);
  ASSERT_GT(Stick.Size, 0);
  const uint8_t ValueReport[2] = {1, 0x44};
  // Slot 0 is the low four bits. An array slot holds a logical value, not a pressed bit: 3 -
  // logical minimum 1 + usage minimum 1 gives usage 3. The upper slot's 0 is below the logical
  // minimum and yields no usage, so one usage is reported.
  const uint8_t ButtonReport[2] = {2, 0x03 | 0x00};  // slot 0 = 3, slot 1 empty
  uint32_t Value = 0;
  EXPECT_EQ(HidP_GetUsageValue(HidInputReport, 1, 0, 0x30, &Value, Stick.Block.data(), ValueReport, 2),
            HidStatusSuccess);
  EXPECT_EQ(Value, 0x44u);
  // Usage 0x30 exists, but in report 1, while this buffer starts with id 2. The status keeps this
  // case apart from a usage that no report has.
  EXPECT_EQ(HidP_GetUsageValue(HidInputReport, 1, 0, 0x30, &Value, Stick.Block.data(), ButtonReport, 2),
            HidStatusIncompatibleReportId);
  uint16_t Usages[8];
  uint32_t Length = 8;
  ASSERT_EQ(HidP_GetUsages(HidInputReport, 9, 0, Usages, &Length, Stick.Block.data(), ButtonReport, 2),
            HidStatusSuccess);
  ASSERT_EQ(Length, 1u);
  EXPECT_EQ(Usages[0], 3);
}

TEST(HidParser, RefusesMalformedDescriptors) {
  struct Case {
    const char* What;
    std::vector<uint8_t> Descriptor;
  };
  // The items are well formed; the report count of 65 asks for 65 eight-bit value fields, and the
  // limit on fields has to stop it.
  std::vector<uint8_t> TooManyFields = {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x09, 0x30, 0x75, 0x08, 0x95, 65,
                                        0x81, 0x02, 0xC0};
  // Some cases turn on single bytes: 0x26 announces two data bytes but one follows, 0x75 0x21 asks
  // for fields of 33 bits, and 0x19 0x05 with 0x29 0x02 gives a usage range from 5 down to 2.
  const Case Cases[] = {
      {"item data past the end", {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x26, 0xFF}},
      {"collection never closed", {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01}},
      {"end without collection", {0xC0}},
      {"report id 0", {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x00, 0xC0}},
      {"usage maximum below minimum",
       {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x05, 0x29, 0x02, 0x75, 0x01, 0x95, 0x04, 0x81, 0x02,
        0xC0}},
      {"report size beyond 32 bits", {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x75, 0x21, 0x95, 0x01, 0x81, 0x02, 0xC0}},
      {"more value fields than the limit", TooManyFields},
      {"pop without push", {0xB4}},
      {"input outside a collection", {0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
  };
  for (const Case& Each : Cases) {
    Compiled Out = Compile(Each.Descriptor);
    EXPECT_EQ(Out.Size, 0) << Each.What;
    EXPECT_EQ(CountHidTopLevelCollections(Each.Descriptor.data(), int32_t(Each.Descriptor.size())), -1) << Each.What;
  }
  HidCaps Caps{};
  const uint8_t NotABlock[64] = {};
  EXPECT_EQ(HidP_GetCaps(NotABlock, &Caps), HidStatusInvalidPreparsedData);
}

TEST(HidParser, EveryTopLevelCollectionIsADeviceOfItsOwn) {
  std::vector<uint8_t> Two = PadDescriptor;
  const std::vector<uint8_t> Mouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x30, 0x75,
                                      0x08, 0x95, 0x01, 0x81, 0x06, 0xC0};
  Two.insert(Two.end(), Mouse.begin(), Mouse.end());
  EXPECT_EQ(CountHidTopLevelCollections(Two.data(), int32_t(Two.size())), 2);
  // Collections are indexed from 0, so 1 selects the mouse. Its zero button caps show that the
  // pad's fields, parsed earlier in the same descriptor, do not end up in its block. Index 2 is
  // past the last collection and compiles to size 0.
  const Compiled Second = Compile(Two, 1);
  HidCaps Caps{};
  ASSERT_EQ(HidP_GetCaps(Second.Block.data(), &Caps), HidStatusSuccess);
  EXPECT_EQ(Caps.Usage, 2);
  EXPECT_EQ(Caps.NumberInputButtonCaps, 0);
  EXPECT_EQ(Caps.NumberInputValueCaps, 1);
  EXPECT_EQ(Compile(Two, 2).Size, 0);
}

TEST(HidParser, IsFoundByNameInTheLibraryTable) {
  DynamicLibrary* Library = LoadDynamicLibrary(HidParserLibraryName);
  ASSERT_NE(Library, nullptr);
  // Looking a function up by name must give the very address that direct callers use, so both
  // routes run the same code.
  EXPECT_EQ(GetDynamicLibraryEntry(Library, "HidP_GetCaps"), reinterpret_cast<void*>(&HidP_GetCaps));
  EXPECT_EQ(GetDynamicLibraryEntry(Library, "HidP_GetUsageValue"), reinterpret_cast<void*>(&HidP_GetUsageValue));
  FreeDynamicLibrary(Library);
}

}  // namespace
