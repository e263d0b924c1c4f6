/*
 * Sizes a voice packet's byte buffer from the voice service's limit and moves the packet through
 * an archive. Serialize branches on the archive's direction, and both branches must keep the same
 * field order.
 */
#include "online/actions/voice_packet.h"

#include <algorithm>

#include "host/io/archive.h"
#include "host/media/audio_engine.h"
#include "online/base/online_commands.h"
#include "online/base/online_interfaces.h"
#include "online/base/online_services_module.h"

VoicePacket::VoicePacket() {
  const int32_t Max = GetVoiceServiceValues().MaxPacketSize;
  Data.SetCapacityElem(Max);
  Data.SetCountZeroedElem(Max, false);
}

void VoicePacket::Serialize(Archive& Ar) {
  if (Ar.IsLoading()) {
    String Text;
    Ar.SerializeString(Text);
    Ar.SerializeInt16(Amplitude);
    if (OnlineServiceBase* Service = GetOnlineService(InternedName())) {
      if (SharedRef<OnlineIdentityCommands> Account = GetAccountInterface(*Service))
        SenderId = Account->MakeUserIdFromText(Text);
    }
    Ar.SerializeUInt16(DataSize);
    Ar.SerializeUInt64(SamplePosition);
    if (Ar.HasError() || int32_t(DataSize) > GetVoiceServiceValues().MaxPacketSize) {
      DataSize = 0;
      return;
    }
    // Data is fitted to the checked size before the raw read, so that the read has exactly
    // DataSize bytes of room.
    Data.Empty(DataSize);
    Data.SetCapacityElem(DataSize);
    Data.SetCountZeroedElem(DataSize, false);
    Ar.Serialize(Data.GetData(), DataSize);
    // A short read may leave part of Data unfilled; a size of 0 keeps those bytes from counting as
    // voice.
    if (Ar.HasError()) DataSize = 0;
    return;
  }
  String Text = SenderId.IsValid() ? SenderId->ToString() : String();
  Ar.SerializeString(Text);
  Ar.SerializeInt16(Amplitude);
  // A size beyond the bytes held would write what is not there.
  uint16_t Size = uint16_t(std::min<int32_t>(DataSize, Data.GetCount()));
  Ar.SerializeUInt16(Size);
  Ar.SerializeUInt64(SamplePosition);
  Ar.Serialize(Data.GetData(), Size);
}
