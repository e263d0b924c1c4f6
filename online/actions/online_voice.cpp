#include "online/actions/online_voice.h"

#include "host/io/archive.h"
#include "online/actions/transport/platform_transport.h"
#include "online/base/online_service_base.h"

namespace {

bool ListHoldsId(const DynArray<UniqueIdKey>& List, const OnlineUniqueIdRef& Id) {
  for (const UniqueIdKey& Key : List)
    if (UniqueIdRefEquals(Key.Id, Id)) return true;
  return false;
}

}  // namespace

VoicePacketRef OnlineVoice::ReadRemotePacket(Archive& Ar, const OnlineUniqueIdRef* BoundPlayer) {
  VoicePacketRef Packet(new VoicePacket());
  Packet->Serialize(Ar);
  if (Ar.HasError() || Packet->GetSize() == 0) return VoicePacketRef();
  if (BoundPlayer && !UniqueIdRefEquals(Packet->SenderId, *BoundPlayer)) return VoicePacketRef();
  if (!(Owner && Owner->IsVoiceOff()) && !ListHoldsId(LocallyMutedTalkers, Packet->SenderId))
    ReceivedPackets.Add(Packet);
  return Packet;
}

bool OnlineVoice::IsLocallyMuted(const OnlineUniqueIdRef& Talker) const {
  return ListHoldsId(LocallyMutedTalkers, Talker);
}

bool OnlineVoice::IsSystemMuted(const OnlineUniqueIdRef& Talker) const {
  return ListHoldsId(SystemMutedTalkers, Talker);
}

int32_t ReadVoiceDatagram(OnlineVoice& Voice, const PlatformConnection& Connection, const uint8_t* Data,
                          int32_t Count) {
  if (!Data || Count <= 0) return 0;
  MemoryReader Reader(Data, Count);
  int32_t Read = 0;
  while (!Reader.AtEnd()) {
    if (!Voice.ReadRemotePacket(Reader, &Connection.GetPlayerId())) break;
    ++Read;
  }
  return Read;
}
