#include "online/actions/online_voice.h"

#include "host/io/archive.h"
#include "online/actions/transport/platform_transport.h"
#include "online/actions/voice_engine.h"
#include "online/base/online_commands.h"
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

void OnlineVoice::DeliverRemoteVoice() {
  for (RemoteTalkerRecordOfVoice& Talker : RemoteTalkers) Talker.IsTalking = 0;
  for (const VoicePacketRef& Packet : ReceivedPackets) {
    if (Engine) {
      int32_t Size = Packet->GetSize();
      Engine->SubmitRemoteVoice(Packet->SenderId, Packet->Data.GetData(), Size, Packet->GetSamplePosition());
      Engine->SetRemoteAmplitude(Packet->SenderId, float(Packet->Amplitude) * AmplitudeScale);
    }
    const bool Muted = IsLocallyMuted(Packet->SenderId) || IsSystemMuted(Packet->SenderId);
    for (RemoteTalkerRecordOfVoice& Talker : RemoteTalkers) {
      if (Muted || !UniqueIdRefEquals(Talker.TalkerId, Packet->SenderId)) continue;
      Talker.IsTalking = 1;
      Talker.HoldTimer = HoldTime;
    }
  }
  ReceivedPackets.Empty();
}

void OnlineVoice::UpdateTalkingStates(float DeltaSeconds) {
  for (int32_t User = 0; User < LocalTalkers.GetCount(); ++User) {
    LocalTalkerRecord& Talker = LocalTalkers[User];
    if (!Talker.Registered) continue;
    if (Talker.WasTalking) {
      Talker.HoldTimer -= DeltaSeconds;
      if (Talker.HoldTimer > 0.0f) continue;
      Talker.IsTalking = 0;
      Talker.HoldTimer = HoldTime;
    } else if (!Talker.IsTalking) {
      continue;
    }
    const OnlineUniqueIdRef Id = Account ? Account->GetUserIdOfLocalUser(User) : OnlineUniqueIdRef();
    TalkingListeners.Broadcast(Id, Talker.IsTalking != 0);
    Talker.WasTalking = Talker.IsTalking;
  }
  for (RemoteTalkerRecordOfVoice& Talker : RemoteTalkers) {
    if (Talker.WasTalking && !Talker.IsTalking) {
      Talker.HoldTimer -= DeltaSeconds;
      if (Talker.HoldTimer > 0.0f) continue;
    } else if (Talker.WasTalking || !Talker.IsTalking) {
      continue;
    }
    TalkingListeners.Broadcast(Talker.TalkerId, Talker.IsTalking != 0);
    Talker.WasTalking = Talker.IsTalking;
    Talker.HoldTimer = HoldTime;
  }
}

RemoteTalkerRecordOfVoice* OnlineVoice::FindRemoteTalker(const OnlineUniqueIdRef& Talker) {
  for (RemoteTalkerRecordOfVoice& Record : RemoteTalkers)
    if (UniqueIdRefEquals(Record.TalkerId, Talker)) return &Record;
  return nullptr;
}

OnlineVoice::~OnlineVoice() = default;

bool OnlineVoice::MuteRemoteTalker(uint8_t LocalUser, const OnlineUniqueIdRef& Talker, bool SystemWide) {
  if (int32_t(LocalUser) >= MaxLocalTalkers) return false;
  if (SystemWide) {
    if (!IsSystemMuted(Talker)) SystemMutedTalkers.Add(UniqueIdKey(Talker));
    return false;
  }
  if (!NamedEntry || NamedEntry->GetEntryCount() <= 0 || !Engine || !FindRemoteTalker(Talker)) return false;
  if (!IsLocallyMuted(Talker)) LocallyMutedTalkers.Add(UniqueIdKey(Talker));
  return true;
}

bool OnlineVoice::UnmuteRemoteTalker(uint8_t LocalUser, const OnlineUniqueIdRef& Talker, bool SystemWide) {
  if (int32_t(LocalUser) >= MaxLocalTalkers) return false;
  if (SystemWide) {
    SystemMutedTalkers.RemoveAll(UniqueIdKey(Talker));
    return false;
  }
  if (NamedEntry && NamedEntry->GetEntryCount() > 0 && Engine && FindRemoteTalker(Talker) && !IsSystemMuted(Talker))
    LocallyMutedTalkers.RemoveAll(UniqueIdKey(Talker));
  return false;
}

namespace {

OnlineUniqueIdRef FindTalkerRef(const DynArray<RemoteTalkerRecordOfVoice>& Talkers, const OnlineUniqueIdBase& Id) {
  for (const RemoteTalkerRecordOfVoice& Record : Talkers)
    if (Record.TalkerId && Record.TalkerId->IsValid() && (Record.TalkerId.Get() == &Id || Record.TalkerId->IsSameId(Id)))
      return Record.TalkerId;
  return OnlineUniqueIdRef();
}

}  // namespace

bool OnlineVoice::MuteRemoteTalker(uint8_t LocalUser, const OnlineUniqueIdBase& Talker, bool SystemWide) {
  const OnlineUniqueIdRef Id = FindTalkerRef(RemoteTalkers, Talker);
  return Id && MuteRemoteTalker(LocalUser, Id, SystemWide);
}

bool OnlineVoice::UnmuteRemoteTalker(uint8_t LocalUser, const OnlineUniqueIdBase& Talker, bool SystemWide) {
  const OnlineUniqueIdRef Id = FindTalkerRef(RemoteTalkers, Talker);
  return Id && UnmuteRemoteTalker(LocalUser, Id, SystemWide);
}

bool OnlineVoice::IsMutedForLocalUser(uint8_t LocalUser, const OnlineUniqueIdRef& Talker) const {
  return int32_t(LocalUser) < MaxLocalTalkers && (IsLocallyMuted(Talker) || IsSystemMuted(Talker));
}

bool OnlineVoice::UnregisterRemoteTalker(const OnlineUniqueIdRef& Talker) {
  if (!Owner || !NamedEntry || NamedEntry->GetEntryCount() <= 0 || !Engine) return false;
  for (int32_t Index = 0; Index < RemoteTalkers.GetCount(); ++Index) {
    RemoteTalkerRecordOfVoice& Record = RemoteTalkers[Index];
    if (!UniqueIdRefEquals(Record.TalkerId, Talker)) continue;
    if (Record.IsTalking || Record.WasTalking) TalkingListeners.Broadcast(Record.TalkerId, false);
    RemoteTalkers.RemoveAt(Index);
    return Engine->UnregisterRemoteTalker(Talker) == 0;
  }
  return false;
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
