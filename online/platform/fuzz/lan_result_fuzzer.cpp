// libFuzzer target of the LAN answer reader: arbitrary bytes after a valid
// or a broken beacon header (first byte: which), through the client
// beacon's response check and the session service's record reader. Never a
// crash or a read beyond the bytes; a short or negative record keeps no
// settings; a whole record's settings fit in its bytes (each takes at least
// six of them).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/fuzz/fuzz_input.h"
#include "online/base/lan_beacon.h"
#include "online/platform/platform_service.h"
#include "online/platform/session_service.h"
#include "online/platform/session_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  static OnlineLinkObject Beacon;
  const bool ValidHeader = (Data[0] & 1) != 0;
  std::vector<uint8_t> Packet(BeaconHeaderBytes, 0);
  PacketWriter Header(Packet.data(), BeaconHeaderBytes);
  Beacon.WriteResponseHeader(Header, Beacon.Nonce);
  if (!ValidHeader && Size > 1) Packet[size_t(Data[1]) % BeaconHeaderBytes] ^= uint8_t(Data[1] | 1);
  Packet.insert(Packet.end(), Data + 1, Data + Size);
  Guid Responder;
  const bool Accepted = Beacon.ParseResponse(Packet.data(), int32_t(Packet.size()), Responder);
  // The reader runs on the bytes after the header whether or not the check
  // passed, so that broken headers reach it too.
  const uint8_t* Record = Packet.data() + BeaconHeaderBytes;
  const int32_t Count = int32_t(Packet.size()) - BeaconHeaderBytes;
  (void)Accepted;
  OnlineSettingsEntry Entry;
  PacketReader Reader(Record, Count);
  const bool Whole = ReadLanResultRecord(Reader, Entry);
  FuzzCheck(Reader.GetPosition() <= Count);
  if (!Whole) FuzzCheck(Entry.Settings.Settings.GetCount() == 0);
  if (Whole) FuzzCheck(Entry.Settings.Settings.GetCount() * 6 <= Count);
  FuzzCheck(Entry.Info.IsValid() && Entry.OwnerId.IsValid());

  // The service's handler: every answer becomes a result of the running
  // search, reached at the answer's source.
  static OnlinePlatformService Platform(InternedName(u"PlatformFuzz"), InternedName(u"Lan"));
  static PlatformSessionService Sessions(Platform);
  static SessionSearchRef Search = MakeShared<SessionSearch, RefMode::Plain>();
  Search->SearchState = 1;
  Search->SearchOption = 4;
  Search->Results.Empty();
  Sessions.CurrentSearch = Search;
  const InternetAddress Source(0x7F000001u, 14001);
  Sessions.ReadLanResult(Record, Count, Source);
  FuzzCheck(Search->Results.GetCount() == 1);
  FuzzCheck(Search->Results[0].Session.Info->HostAddress->GetIp() == Source.GetIp());
  return 0;
}
