#pragma once
// The platform's HID parser library, as an in-process stand-in registered in
// the dynamic-library table under HidParserLibraryName. A report descriptor
// is compiled once into an opaque "preparsed" block; the query entries read
// only that block and a report.
//
// Preparsed block (little-endian, this library is its only reader):
//   HidPreparsedHeader  {Magic 'HPD1', top-level UsagePage and Usage,
//                        InputReportByteLength, ButtonCapCount, ValueCapCount,
//                        FieldCount, UsesReportIds}
//   FieldCount x HidPreparsedField, in descriptor order: one per input main
//   item (constant items are padding and kept only as bit offsets), with its
//   page, usage range, report id, first bit, bit size, count, logical limits
//   and kind (button bits, button array or value).
// A report as the queries take it starts with the report-id byte (0 when the
// device uses none); the fields' bits follow it.
//
// Limits: a descriptor is at most HidMaxDescriptorBytes, with at most
// HidMaxFields input fields, HidMaxCollectionDepth nested collections and
// HidMaxReportBits bits per report; a descriptor beyond them is refused.
#include <cstddef>
#include <cstdint>

inline constexpr const char16_t* HidParserLibraryName = u"hid";

inline constexpr uint32_t HidStatusSuccess = 0x00110000u;
inline constexpr uint32_t HidStatusInvalidPreparsedData = 0xC0110001u;
inline constexpr uint32_t HidStatusInvalidReportType = 0xC0110002u;
inline constexpr uint32_t HidStatusInvalidReportLength = 0xC0110003u;
inline constexpr uint32_t HidStatusUsageNotFound = 0xC0110004u;
inline constexpr uint32_t HidStatusBufferTooSmall = 0xC0110007u;
inline constexpr uint32_t HidStatusIncompatibleReportId = 0xC011000Au;

inline constexpr int32_t HidMaxDescriptorBytes = 4096;
inline constexpr int32_t HidMaxFields = 64;
inline constexpr int32_t HidMaxCollectionDepth = 16;
inline constexpr int32_t HidMaxReportBits = 8 * 1024;
inline constexpr int32_t HidInputReport = 0;

struct HidCaps {
  uint16_t Usage;
  uint16_t UsagePage;
  uint16_t InputReportByteLength;
  uint16_t NumberInputButtonCaps;
  uint16_t NumberInputValueCaps;
};

struct HidUsageRange {
  uint16_t UsageMin;
  uint16_t UsageMax;
};

struct HidButtonCaps {
  uint16_t UsagePage;
  uint8_t ReportID;
  uint8_t IsRange;
  uint16_t LinkCollection;
  HidUsageRange Range;
};

struct HidValueCaps {
  uint16_t UsagePage;
  uint8_t ReportID;
  uint16_t BitSize;
  uint16_t ReportCount;
  int32_t LogicalMin;
  int32_t LogicalMax;
  HidUsageRange Range;
};

struct HidPreparsedHeader {
  uint32_t Magic;
  uint16_t UsagePage;
  uint16_t Usage;
  uint16_t InputReportByteLength;
  uint16_t ButtonCapCount;
  uint16_t ValueCapCount;
  uint16_t FieldCount;
  uint8_t UsesReportIds;
  uint8_t Reserved[3];
};

enum class HidFieldKind : uint8_t { ButtonBits, ButtonArray, Value };

struct HidPreparsedField {
  uint16_t UsagePage;
  uint16_t UsageMin;
  uint16_t UsageMax;
  uint8_t ReportId;
  HidFieldKind Kind;
  uint16_t FirstBit;
  uint16_t BitSize;
  uint16_t Count;
  uint16_t Reserved;
  int32_t LogicalMin;
  int32_t LogicalMax;
};

inline constexpr uint32_t HidPreparsedMagic = 0x31445048u;  // "HPD1"
inline constexpr size_t HidMaxPreparsedBytes = sizeof(HidPreparsedHeader) + HidMaxFields * sizeof(HidPreparsedField);

// The number of top-level collections of Descriptor; -1 when it is malformed
// or beyond the limits.
int32_t CountHidTopLevelCollections(const uint8_t* Descriptor, int32_t Length);
// Compiles top-level collection Collection (0-based) into Out (at least
// HidMaxPreparsedBytes); returns the block's size, 0 when the descriptor is
// refused.
int32_t BuildHidPreparsedData(const uint8_t* Descriptor, int32_t Length, int32_t Collection, uint8_t* Out);

// The entries, with the platform's calling shapes. Preparsed must be a block
// from BuildHidPreparsedData (a wrong magic or size is refused).
uint32_t HidP_GetCaps(const void* Preparsed, HidCaps* Caps);
uint32_t HidP_GetButtonCaps(int32_t ReportType, HidButtonCaps* Caps, uint16_t* Length, const void* Preparsed);
uint32_t HidP_GetValueCaps(int32_t ReportType, HidValueCaps* Caps, uint16_t* Length, const void* Preparsed);
uint32_t HidP_GetUsages(int32_t ReportType, uint16_t UsagePage, uint16_t LinkCollection, uint16_t* UsageList,
                        uint32_t* UsageLength, const void* Preparsed, const uint8_t* Report, uint32_t ReportLength);
uint32_t HidP_GetUsageValue(int32_t ReportType, uint16_t UsagePage, uint16_t LinkCollection, uint16_t Usage,
                            uint32_t* UsageValue, const void* Preparsed, const uint8_t* Report,
                            uint32_t ReportLength);
// Makes sure the library is in the dynamic-library table (it registers
// itself at start-up; this is for code that runs before that).
void RegisterHidParserLibrary();
