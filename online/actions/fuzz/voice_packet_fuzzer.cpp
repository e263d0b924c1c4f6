// libFuzzer target of a voice packet's archive form: the bytes are loaded
// as a packet. A packet either reads with at most the largest packet's
// bytes, all within the data, or reads as empty; what it read writes back
// and reads again to the same fields.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/fuzz/fuzz_input.h"
#include "host/io/archive.h"
#include "host/media/audio_engine.h"
#include "online/actions/voice_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  MemoryReader Reader(Data, int64_t(Size));
  VoicePacket Packet;
  Packet.Serialize(Reader);
  FuzzCheck(int32_t(Packet.GetSize()) <= GetVoiceServiceValues().MaxPacketSize);
  FuzzCheck(Reader.Tell() <= int64_t(Size));
  if (Reader.HasError()) {
    FuzzCheck(Packet.GetSize() == 0);
    return 0;
  }
  FuzzCheck(Packet.Data.GetCount() >= int32_t(Packet.GetSize()));
  std::vector<uint8_t> Written;
  MemoryWriter Writer(Written);
  Packet.Serialize(Writer);
  MemoryReader Again(Written);
  VoicePacket Copy;
  Copy.Serialize(Again);
  FuzzCheck(!Again.HasError() && Again.AtEnd());
  FuzzCheck(Copy.GetSize() == Packet.GetSize() && Copy.SamplePosition == Packet.SamplePosition &&
        Copy.Amplitude == Packet.Amplitude);
  for (int32_t I = 0; I < int32_t(Packet.GetSize()); ++I) FuzzCheck(Copy.Data[I] == Packet.Data[I]);
  return 0;
}
