#pragma once
// A session on the wire: the record a LAN host appends to its answers, the
// lobby visibility code and the reader of LAN answers.
//
// Record (numbers big-endian; a text is an int32 byte count and that many
// bytes of UTF-8): owner id (uint64), owner name, the two open counts
// (int32), the host address (int32 byte count, the raw bytes, int32 port),
// the session id (uint64), the two counts of the settings, the ten flags in
// the order 0, 2, 3, 4, 1, 5..9, the build number, then the count of the
// settings whose tag is 2 or more and each of them as name, value (a kind
// byte and its payload) and the tag's low byte.
#include <cstdint>

#include "online/base/lan_beacon.h"
#include "online/base/session_records.h"

// The order the ten flags travel in.
inline constexpr int32_t WireFlagOrder[10] = {0, 2, 3, 4, 1, 5, 6, 7, 8, 9};

void WriteSettingsRecord(PacketWriter& Writer, const OnlineSettingsRecord& Settings);
void WriteSessionInfo(PacketWriter& Writer, const PlatformSessionInfo& Info);
// The whole record; false (nothing written) for an entry without owner id or
// session information.
bool WriteLanResultRecord(PacketWriter& Writer, const OnlineSettingsEntry& Entry);
inline bool WriteSession(PacketWriter& Writer, const OnlineSettingsEntry& Entry) {
  return WriteLanResultRecord(Writer, Entry);
}

// Reads a record into Entry (a new owner id and a new LAN session
// information with the host address). A short record keeps the fields read
// so far and ends with no settings; a negative setting count reads none.
// Every setting is read, but only those whose name this process knows
// (looked up, never added to the name table) are kept, at most
// "online.SessionSettingsPerAnswer" of them. True when the whole record was
// read.
bool ReadLanResultRecord(PacketReader& Reader, OnlineSettingsEntry& Entry);

// The visibility code a lobby gets from its settings: 0 when flag 2 is set
// or flag 0 is clear; else 1 with flag 8; else 2 when flag 5 is clear or
// flag 7 set; else 0.
int32_t LobbyTypeFromSettings(const OnlineSettingsRecord& Settings);
inline int32_t LobbyVisibilityFromSettings(const OnlineSettingsRecord& Settings) {
  return LobbyTypeFromSettings(Settings);
}
