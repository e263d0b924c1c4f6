// libFuzzer target of reading received voice: the first byte chooses
// whether the rest came on a connection whose bound player is the scripted
// service's id 10, or from an archive with no connection. The rest is read
// packet by packet. Players 10 and 11 are registered remote talkers.
// Whatever is queued is a packet of at most the largest packet's size, with
// bytes, from a registered talker (on a connection, player 10 only), and no
// talker has more than its bound of packets queued.
#include <cstdint>
#include <cstdlib>

#include "host/fuzz/fuzz_input.h"
#include "host/io/archive.h"
#include "host/media/audio_engine.h"
#include "online/actions/online_actions_declarations.h"
#include "online/actions/online_voice.h"
#include "online/actions/testing/scripted_online_service.h"
#include "online/actions/transport/platform_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  static ScriptedOnlineEnvironment* Environment = new ScriptedOnlineEnvironment();
  OnlineVoice Voice(Environment->GetService());
  const OnlineUniqueIdRef Bound = MakeScriptedId(10);
  for (const uint32_t Talker : {10u, 11u}) {
    RemoteTalkerRecordOfVoice Record;
    Record.TalkerId = MakeScriptedId(Talker);
    Voice.RemoteTalkers.Add(Record);
  }
  const bool OnConnection = (Data[0] & 1) != 0;
  MemoryReader Reader(Data + 1, int64_t(Size - 1));
  // A packet reads at least its fixed fields, so the loop ends.
  for (int32_t Round = 0; Round < 64 && !Reader.AtEnd(); ++Round) {
    const int32_t Queued = Voice.GetReceivedPackets().GetCount();
    VoicePacketRef Packet = Voice.ReadRemotePacket(Reader, OnConnection ? &Bound : nullptr);
    FuzzCheck(Reader.Tell() <= int64_t(Size - 1));
    if (!Packet) {
      FuzzCheck(Voice.GetReceivedPackets().GetCount() == Queued);
      break;
    }
    FuzzCheck(Packet->GetSize() > 0 && int32_t(Packet->GetSize()) <= GetVoiceServiceValues().MaxPacketSize);
    if (OnConnection) FuzzCheck(UniqueIdRefEquals(Packet->SenderId, Bound));
  }
  for (const VoicePacketRef& Queued : Voice.GetReceivedPackets()) {
    FuzzCheck(Queued->GetSize() > 0 && Queued->Data.GetCount() >= int32_t(Queued->GetSize()));
    FuzzCheck(Voice.FindRemoteTalker(Queued->SenderId) != nullptr);
  }
  for (const RemoteTalkerRecordOfVoice& Talker : Voice.RemoteTalkers)
    FuzzCheck(Talker.QueuedPackets <= VoicePacketsPerTalkerSetting.GetAtLeast(1));
  return 0;
}
