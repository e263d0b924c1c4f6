#pragma once
// One burst of compressed voice, as it travels between players.
//
// Archive form (both directions, in this order): the sender's id as its
// text, Amplitude (2 bytes), DataSize (2 bytes), SamplePosition (8 bytes),
// then DataSize raw bytes. Loading turns the text back into an id through
// the default online service's account interface (the id stays as it was
// without one). A DataSize above the voice service's largest packet reads
// as 0 and no bytes are read; a short archive sets its error flag.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/net/unique_id.h"
#include "online/base/online_service_base.h"

class Archive;

// An interface object, so that the voice interface can hand a copy out.
class VoicePacket : public OnlineInterfaceBase {
 public:
  // Data's count and capacity are the largest voice packet.
  VoicePacket();
  ~VoicePacket() override = default;
  VoicePacket(const VoicePacket&) = default;
  VoicePacket& operator=(const VoicePacket&) = default;

  uint16_t GetSize() const { return DataSize; }
  uint64_t GetSamplePosition() const { return SamplePosition; }
  // Empties the packet (no bytes in use); Data keeps its room.
  void ResetData() { DataSize = 0; }

  void Serialize(Archive& Ar);

  OnlineUniqueIdRef SenderId;
  DynArray<uint8_t> Data;
  uint16_t DataSize = 0;
  uint64_t SamplePosition = 0;
  int16_t Amplitude = 0;
};
