#pragma once
// The format-version keys of the mesh containers that the host registers:
// - AttributeArrayFormatVersion (newest 30): attribute value arrays are
//   counted up to 16 and in the bulk form from 17;
// - ManagedArrayFormatVersion (newest 10): managed arrays are sized up to 7
//   and in the bulk form from 8;
// - TriangleRecordFormatVersion (newest 38): adapter triangle records carry
//   their fourth value from 35.
// Referring to a key links its registration in.
#include "host/io/format_version.h"

extern const Guid AttributeArrayFormatVersion;
extern const Guid ManagedArrayFormatVersion;
extern const Guid TriangleRecordFormatVersion;

inline constexpr int32_t AttributeArrayLatestVersion = 30;
inline constexpr int32_t AttributeArrayFirstBulkVersion = 17;
inline constexpr int32_t ManagedArrayLatestVersion = 10;
inline constexpr int32_t ManagedArrayFirstBulkVersion = 8;
inline constexpr int32_t TriangleRecordLatestVersion = 38;
inline constexpr int32_t TriangleRecordFirstFourValueVersion = 35;
