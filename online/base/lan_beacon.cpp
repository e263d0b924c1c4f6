/*
 * Serializes values into bounded big-endian packets, reads them back with sticky error flags, and
 * runs a UDP broadcast search on top of that. Opening creates one non-blocking socket on the
 * configured port for either role, and Tick drains it into HandleDatagram, which parses by state
 * and broadcasts to the bound handlers. A client also keeps its query for resending and remembers
 * who has answered until Reset. The client's Nonce must equal the one written into its query,
 * because responses are matched against it. Handlers run inside Tick and may reset the beacon, so
 * Generation is compared after each datagram.
 */
#include "online/base/lan_beacon.h"

#include <bit>
#include <cstring>

#include "host/startup/config.h"
#include "host/text/text.h"
#include "host/net/named_services.h"
#include "online/base/online_config.h"

const char16_t* const LanBeaconSocketDescription = u"LANBeaconIO";

SettingHolder<int32_t> LanBeaconDatagramsPerTickSetting(
    DeclareInt32Setting(u"online.LanBeaconDatagramsPerTick", DefaultLanBeaconDatagramsPerTick,
                        u"Datagrams the LAN beacon reads in one tick; the rest wait for the next frame"));
// The limit is compared with counts kept for the running search, so lowering it midway refuses new
// responders but does not withdraw those already reported.
SettingHolder<int32_t> LanBeaconRespondersPerAddressSetting(
    DeclareInt32Setting(u"online.LanBeaconRespondersPerAddress", DefaultLanBeaconRespondersPerAddress,
                        u"Hosts one source address may answer a LAN search as"));
// With the defaults, 256 per search and 8 per address, at least 32 different addresses must answer
// before a search is full.
SettingHolder<int32_t> LanBeaconRespondersPerSearchSetting(
    DeclareInt32Setting(u"online.LanBeaconRespondersPerSearch", DefaultLanBeaconRespondersPerSearch,
                        u"Hosts one LAN search reports at most"));

// ---------------------------------------------------------------------------
// Packet writer and reader

void PacketWriter::WriteBytes(const void* Bytes, int32_t Count) {
  if (Error || Count < 0) return;
  // Position stays between 0 and the limit, so the subtraction cannot overflow, whereas Position +
  // Count could with a large Count.
  if (Count > Limit - Position) {
    Error = true;
    return;
  }
  if (Count > 0) std::memcpy(Data + Position, Bytes, size_t(Count));
  Position += Count;
}

void PacketWriter::WriteUInt32BigEndian(uint32_t Value) {
  const uint8_t Bytes[4] = {uint8_t(Value >> 24), uint8_t(Value >> 16), uint8_t(Value >> 8), uint8_t(Value)};
  WriteBytes(Bytes, 4);
}

void PacketWriter::WriteUInt64BigEndian(uint64_t Value) {
  uint8_t Bytes[8];
  // The shift runs from 56 down to 0, so the highest byte lands first whatever the byte order of
  // the machine.
  for (int32_t i = 0; i < 8; ++i) Bytes[i] = uint8_t(Value >> (56 - 8 * i));
  WriteBytes(Bytes, 8);
}

void PacketWriter::WriteGuidBigEndian(const Guid& Value) {
  WriteUInt32BigEndian(Value.A);
  WriteUInt32BigEndian(Value.B);
  WriteUInt32BigEndian(Value.C);
  WriteUInt32BigEndian(Value.D);
}

// The prefix counts UTF-8 bytes, not characters: a text of the single letter é is written as 00 00
// 00 02 C3 A9. If the prefix fits but the bytes do not, the prefix stays in the buffer and the
// error flag is set, so callers must check HasError before sending.
void PacketWriter::WriteString(const String& Text) {
  Utf8ConversionBuffer Utf8(Text.GetText());
  const int32_t Count = Utf8.GetData() ? Utf8.GetLength() : 0;
  WriteUInt32BigEndian(uint32_t(Count));
  if (Count > 0) WriteBytes(Utf8.GetData(), Count);
}

void PacketWriter::WriteVariant(const VariantValue& Value) {
  WriteUInt8(uint8_t(int32_t(Value.GetKind())));
  switch (Value.GetKind()) {
    case VariantKind::Int32: {
      int32_t Number = 0;
      Value.GetInt32(Number);
      WriteUInt32BigEndian(uint32_t(Number));
      break;
    }
    case VariantKind::Int64: {
      int64_t Number = 0;
      Value.GetInt64(Number);
      WriteUInt64BigEndian(uint64_t(Number));
      break;
    }
    case VariantKind::Double: {
      double Number = 0.0;
      Value.GetDouble(Number);
      // The bit pattern travels as an integer, so the byte order is fixed and the value comes back
      // bit for bit.
      WriteUInt64BigEndian(std::bit_cast<uint64_t>(Number));
      break;
    }
    case VariantKind::Text: {
      String Text;
      Value.GetText(Text);
      WriteString(Text);
      break;
    }
    case VariantKind::Float: {
      float Number = 0.0f;
      Value.GetFloat(Number);
      WriteUInt32BigEndian(std::bit_cast<uint32_t>(Number));
      break;
    }
    case VariantKind::Bytes: {
      DynArray<uint8_t> Bytes;
      Value.GetBytes(Bytes);
      WriteUInt32BigEndian(uint32_t(Bytes.GetCount()));
      WriteBytes(Bytes.GetData(), Bytes.GetCount());
      break;
    }
    case VariantKind::Bool: {
      bool Flag = false;
      Value.GetBool(Flag);
      WriteUInt8(Flag ? 1 : 0);
      break;
    }
    default: break;
  }
}

void PacketReader::ReadBytes(void* Out, int32_t Count) {
  if (Count <= 0) return;
  // A failed read fills the output with zeros, so callers can decode several fields in a row and
  // test HasError once at the end. Position does not move, and a count of zero or less returns
  // without touching the output or the flag.
  if (Error || Count > Size - Position) {
    Error = true;
    std::memset(Out, 0, size_t(Count));
    return;
  }
  std::memcpy(Out, Data + Position, size_t(Count));
  Position += Count;
}

uint8_t PacketReader::ReadUInt8() {
  uint8_t Value = 0;
  ReadBytes(&Value, 1);
  return Value;
}

uint32_t PacketReader::ReadUInt32BigEndian() {
  uint8_t Bytes[4];
  ReadBytes(Bytes, 4);
  // Each byte is widened to unsigned before the shift; left as a promoted int, a first byte of 128
  // or more would be shifted into the sign bit. The bytes 00 00 36 B1 give 14001.
  return uint32_t(Bytes[0]) << 24 | uint32_t(Bytes[1]) << 16 | uint32_t(Bytes[2]) << 8 | uint32_t(Bytes[3]);
}

uint64_t PacketReader::ReadUInt64BigEndian() {
  uint8_t Bytes[8];
  ReadBytes(Bytes, 8);
  uint64_t Value = 0;
  for (uint8_t Byte : Bytes) Value = Value << 8 | Byte;
  return Value;
}

void PacketReader::ReadGuidBigEndian(Guid& Out) {
  Out.A = ReadUInt32BigEndian();
  Out.B = ReadUInt32BigEndian();
  Out.C = ReadUInt32BigEndian();
  Out.D = ReadUInt32BigEndian();
}

namespace {

// A count field: false (reader in error) when it is negative or more than
// Limit or than the bytes left.
bool ReadCount(PacketReader& Reader, int32_t Limit, int32_t& Count) {
  // The field is unsigned on the wire and reinterpreted as signed, so FF FF FF FF becomes -1 and
  // is refused by the test for negative counts.
  Count = int32_t(Reader.ReadUInt32BigEndian());
  if (Reader.HasError()) return false;
  if (Count < 0 || Count > Limit || Count > Reader.GetRemaining()) {
    Reader.Skip(Reader.GetRemaining() + 1);  // puts the reader in error
    return false;
  }
  return true;
}

}  // namespace

PacketReader& PacketReader::ReadString(String& Out) {
  int32_t Count = 0;
  // A zero count ends here without an error, while a refused count has already set the flag. Both
  // give an empty text, so HasError is what tells them apart.
  if (!ReadCount(*this, Size, Count) || Count < 1) {
    Out = String();
    return *this;
  }
  DynArray<char> Bytes;
  // One extra byte holds the terminator, since the conversion is given a pointer and no length.
  // The addition cannot overflow, because ReadCount has already held Count to the bytes left.
  Bytes.AddUninitialized(Count + 1);
  ReadBytes(Bytes.GetData(), Count);
  Bytes[Count] = 0;
  WideConversionBuffer Wide;
  Wide.ConstructFromUtf8(Bytes.GetData());
  Out = String(Wide.GetData() ? Wide.GetData() : u"");
  return *this;
}

PacketReader& PacketReader::ReadVariant(VariantValue& Out) {
  if (Error) return *this;
  const uint8_t Kind = ReadUInt8();
  // Leaving before the switch keeps Out unchanged when even the kind byte is missing.
  if (Error) return *this;
  switch (VariantKind(Kind)) {
    case VariantKind::Int32: Out.SetInt32(int32_t(ReadUInt32BigEndian())); break;
    case VariantKind::Int64: Out.SetUInt64(ReadUInt64BigEndian()); break;
    case VariantKind::Double: Out.SetDouble(std::bit_cast<double>(ReadUInt64BigEndian())); break;
    case VariantKind::Text: {
      String Text;
      ReadString(Text);
      Out.SetTextFromString(Text);
      break;
    }
    case VariantKind::Float: Out.SetFloat(std::bit_cast<float>(ReadUInt32BigEndian())); break;
    case VariantKind::Bytes: {
      int32_t Count = 0;
      if (!ReadCount(*this, Size, Count)) break;
      // The block is taken straight from the packet, so this must come before Skip moves Position
      // past it. ReadCount has already checked that Count bytes are there.
      Out.SetBytes(Count, Data + Position);
      Skip(Count);
      break;
    }
    case VariantKind::Bool: Out.SetBool(ReadUInt8() != 0); break;
    default: return *this;
  }
  // A truncated payload was decoded as zeros and stored above; clearing it keeps a made-up zero
  // from passing for a received value.
  if (Error) Out.Reset();
  return *this;
}

PacketReader& PacketReader::ReadAddress(InternetAddress& Out) {
  int32_t Count = 0;
  if (!ReadCount(*this, 4, Count)) return *this;
  DynArray<uint8_t> Raw;
  Raw.AddUninitialized(Count);
  ReadBytes(Raw.GetData(), Count);
  // The port is read before Out is touched, so a packet that ends early leaves the caller's
  // address as it was.
  const int32_t Port = int32_t(ReadUInt32BigEndian());
  if (Error) return *this;
  Out.SetRawIp(Raw);
  Out.SetPort(Port);
  return *this;
}

void PacketReader::Skip(int32_t Count) {
  if (Count <= 0) return;
  if (Error || Count > Size - Position) {
    Error = true;
    return;
  }
  Position += Count;
}

// ---------------------------------------------------------------------------
// Beacon

OnlineLinkObject::OnlineLinkObject() {
  if (!ConfigurationObject) return;
  int32_t ConfiguredPort = Port;
  // A port outside 1 to 65535 is ignored: a configured 70000 leaves 14001 in place. Hosts and
  // clients must agree on the port, because a client broadcasts to the same port number it listens
  // on.
  if (ConfigurationObject->GetInt(LanBeaconConfigSection, LanBeaconPortConfigKey, ConfiguredPort, nullptr) &&
      ConfiguredPort > 0 && ConfiguredPort <= 65535) {
    Port = ConfiguredPort;
  }
  int32_t ConfiguredProtocol = int32_t(ProtocolId);
  if (ConfigurationObject->GetInt(LanBeaconConfigSection, LanBeaconProtocolConfigKey, ConfiguredProtocol, nullptr)) {
    // No range applies here; a negative setting wraps to its unsigned form, so -1 becomes
    // 4294967295. Both sides must hold the same id or PassesCommonChecks drops their packets.
    ProtocolId = uint32_t(ConfiguredProtocol);
  }
}

OnlineLinkObject::~OnlineLinkObject() { Reset(); }

bool OnlineLinkObject::SetUpSocket(SocketState& Socket, int32_t ListenPort) {
  auto* Service = static_cast<SocketService*>(FindServiceByName(SocketServiceName));
  if (!Service) return false;
  Socket.ListenAddress = Service->CreateInternetAddress();
  Socket.ListenAddress->SetAnyAddress();
  Socket.ListenAddress->SetPort(ListenPort);
  Socket.BroadcastAddress = Service->CreateInternetAddress();
  Socket.BroadcastAddress->SetRawIp(Socket.ListenAddress->GetRawIp());
  Socket.BroadcastAddress->SetBroadcastAddress();
  Socket.BroadcastAddress->SetPort(ListenPort);
  Socket.ReceiveAddress = Service->CreateInternetAddress();
  Socket.Sock = Service->CreateSocket(InternedName(PredefinedName::DatagramSocket), String(LanBeaconSocketDescription),
                                      Socket.ListenAddress->GetProtocolType());
  // The addresses are already set at this point, but Sock stays null, which Tick, BroadcastPacket
  // and Reset all test for.
  if (!Socket.Sock) return false;
  // Reads never block (the tick reads until nothing is left); the socket may
  // send to the broadcast address and shares the port with other beacons.
  Socket.Sock->SetNonBlocking(true);
  Socket.Sock->SetBroadcast(true);
  Socket.Sock->SetReuseAddr(true);
  const bool Bound = Socket.Sock->Bind(*Socket.ListenAddress);
  const bool Configured = Socket.Sock->SetRecvErr(true);
  // Failing to bind or to enable error reporting fails the whole setup. The socket is not released
  // here; it stays in the SocketState for Reset.
  return Bound && Configured;
}

bool OnlineLinkObject::Open(QueryHandler Handler) {
  if (Sockets) Reset();
  BeaconId = CreateGuid();
  Sockets = new SocketState();
  // On failure the state remains Closed, so Tick does nothing, and the allocated SocketState is
  // kept until the next open or the destructor calls Reset.
  if (!SetUpSocket(*Sockets, Port)) return false;
  QueryReceived.Add(std::move(Handler));
  State = BeaconState::Host;
  ++Generation;
  return true;
}

bool OnlineLinkObject::OpenClient(const PacketWriter& Query, ResponseHandler OnResponse, TimeoutHandler OnTimeout) {
  if (Sockets) Reset();
  BeaconId = CreateGuid();
  SeenResponders.Empty();
  RespondersPerAddress.Empty();
  RefusedResponders = 0;
  Sockets = new SocketState();
  if (!SetUpSocket(*Sockets, Port)) return false;
  // A query that overflowed its writer is refused rather than sent cut short. The first broadcast
  // goes out before the state turns to Client, so a failed send leaves no search running and binds
  // no handlers.
  if (Query.HasError() || !BroadcastPacket(Query.GetData(), Query.GetPosition())) return false;
  TimeLeft = Timeout;
  State = BeaconState::Client;
  // Resends happen in later ticks, when the caller's packet buffer may be gone, so the bytes are
  // kept here.
  QueryPacket = DynArray<uint8_t>(Query.GetData(), Query.GetPosition());
  ResendCountdown = ResendInterval;
  ResponseReceived.Add(std::move(OnResponse));
  SearchTimedOut.Add(std::move(OnTimeout));
  ++Generation;
  return true;
}

void OnlineLinkObject::Reset() {
  State = BeaconState::Closed;
  // Moving the counter first thing lets a Tick further up the call stack see that its beacon was
  // closed, even if the handler opens it again before returning.
  ++Generation;
  if (Sockets) {
    if (Sockets->Sock) {
      // The service that created the socket also destroys it. If it can no longer be found, for
      // instance because the beacon outlives it, the socket is deleted directly so that it does
      // not leak.
      if (auto* Service = static_cast<SocketService*>(FindServiceByName(SocketServiceName))) {
        Service->DestroySocket(Sockets->Sock);
      } else {
        delete Sockets->Sock;
      }
    }
    delete Sockets;
    Sockets = nullptr;
  }
  QueryReceived.Clear();
  ResponseReceived.Clear();
  SearchTimedOut.Clear();
  QueryPacket.Empty();
  SeenResponders.Empty();
  RespondersPerAddress.Empty();
  RefusedResponders = 0;
}

bool OnlineLinkObject::BroadcastPacket(const uint8_t* Data, int32_t Count) {
  if (!Sockets || !Sockets->Sock || !Sockets->BroadcastAddress) return false;
  int32_t Sent = 0;
  return Sockets->Sock->SendTo(Data, Count, Sent, *Sockets->BroadcastAddress) && Sent == Count;
}

// The field order and sizes must match what the parsers expect: 1 + 1 + 4 + 1 + 1 + 8 + 16 = 32
// bytes, which is BeaconHeaderBytes. With the default protocol id 9999, bytes 2 to 5 are 00 00 27
// 0F.
void OnlineLinkObject::WriteHeaderOfKind(PacketWriter& Writer, uint8_t Kind, uint64_t QueryNonce) const {
  Writer.WriteUInt8(BeaconMarker);
  Writer.WriteUInt8(BeaconPlatformFlags);
  Writer.WriteUInt32BigEndian(ProtocolId);
  Writer.WriteUInt8('S');
  Writer.WriteUInt8(Kind);
  Writer.WriteUInt64BigEndian(QueryNonce);
  Writer.WriteGuidBigEndian(BeaconId);
}

void OnlineLinkObject::WriteQueryHeader(PacketWriter& Writer, uint64_t QueryNonce) const {
  WriteHeaderOfKind(Writer, BeaconQueryKind, QueryNonce);
}

void OnlineLinkObject::WriteResponseHeader(PacketWriter& Writer, uint64_t QueryNonce) const {
  WriteHeaderOfKind(Writer, BeaconResponseKind, QueryNonce);
}

// Reads the first eight bytes without a length check, so callers must test the length first, as
// both parsers do.
bool OnlineLinkObject::PassesCommonChecks(const uint8_t* Data, uint8_t Kind) const {
  if (Data[0] != BeaconMarker) return false;
  // Just the low byte of the mask counts. The default of -1 gives 255, which accepts any flags
  // byte except 0.
  if ((Data[1] & uint8_t(PlatformMask)) == 0) return false;
  const uint32_t Protocol =
      uint32_t(Data[2]) << 24 | uint32_t(Data[3]) << 16 | uint32_t(Data[4]) << 8 | uint32_t(Data[5]);
  return Protocol == ProtocolId && Data[6] == 'S' && Data[7] == Kind;
}

bool OnlineLinkObject::ParseQuery(const uint8_t* Data, int32_t Length, uint64_t& OutNonce, Guid& OutId) const {
  if (!Data || Length != BeaconHeaderBytes || !PassesCommonChecks(Data, BeaconQueryKind)) return false;
  PacketReader Reader(Data, Length);
  // The eight bytes already checked (marker, flags, protocol id, 'S' and kind) are passed over,
  // which leaves the reader at the nonce.
  Reader.Skip(8);
  OutNonce = Reader.ReadUInt64BigEndian();
  Reader.ReadGuidBigEndian(OutId);
  return !Reader.HasError();
}

bool OnlineLinkObject::ParseResponse(const uint8_t* Data, int32_t Length, Guid& OutId) const {
  if (!Data || Length <= BeaconHeaderBytes || !PassesCommonChecks(Data, BeaconResponseKind)) return false;
  PacketReader Reader(Data, Length);
  Reader.Skip(8);
  // A mismatch drops answers meant for another client or for an earlier search with a different
  // nonce. Since the client listens on the port it broadcasts to, its own query may come back too;
  // the kind check above rejects it.
  if (Reader.ReadUInt64BigEndian() != Nonce) return false;
  Reader.ReadGuidBigEndian(OutId);
  return !Reader.HasError();
}

void OnlineLinkObject::HandleDatagram(const uint8_t* Data, int32_t Length, const InternetAddress& Source) {
  if (State == BeaconState::Host) {
    uint64_t QueryNonce = 0;
    Guid Sender;
    if (ParseQuery(Data, Length, QueryNonce, Sender))
      QueryReceived.Broadcast(Data + BeaconHeaderBytes, 0, QueryNonce, Source);
  } else if (State == BeaconState::Client) {
    BeaconResponder Responder{Source, Guid()};
    // A host may answer each resend of the query, so repeats are expected; they are dropped here
    // without counting as refused.
    if (!ParseResponse(Data, Length, Responder.Id) || SeenResponders.Contains(Responder)) return;
    // The search's bound first: an address is only counted (and kept) while
    // there is room, so the count map stays within the seen set's size.
    if (SeenResponders.GetCount() >= LanBeaconRespondersPerSearchSetting.GetAtLeast(1)) {
      // Refused responders are not remembered, so one that answers three broadcasts adds three:
      // this counts responses, not distinct hosts.
      ++RefusedResponders;
      return;
    }
    int32_t& FromSource = RespondersPerAddress.FindOrAdd(Source.GetIp());
    if (FromSource >= LanBeaconRespondersPerAddressSetting.GetAtLeast(1)) {
      ++RefusedResponders;
      return;
    }
    ++FromSource;
    // The responder is recorded before the handlers run. A handler may reset the beacon, and an
    // entry added afterwards would linger in the next search; for the same reason nothing here
    // touches the beacon after the broadcast.
    SeenResponders.Add(Responder);
    ResponseReceived.Broadcast(Data + BeaconHeaderBytes, Length - BeaconHeaderBytes, Source);
  }
}

void OnlineLinkObject::Tick(float DeltaSeconds) {
  if (State == BeaconState::Closed) return;
  // State alone would not show a handler that closed the beacon and reopened it in the same role;
  // the counter moves on both the reset and the open.
  const uint32_t OpenedAs = Generation;
  uint8_t Buffer[BeaconPacketBytes];
  auto* Service = static_cast<SocketService*>(FindServiceByName(SocketServiceName));
  const int32_t Budget = LanBeaconDatagramsPerTickSetting.GetAtLeast(1);
  for (int32_t Taken = 0; Taken < Budget && Sockets && Sockets->Sock; ++Taken) {
    int32_t Read = 0;
    if (!Sockets->Sock->RecvFrom(Buffer, BeaconPacketBytes, Read, *Sockets->ReceiveAddress)) {
      // A datagram longer than the buffer arrived cut short: no beacon sends
      // one, and its head must not pass for a whole packet. Drop it and read on.
      if (Service && Service->GetLastErrorCode() == SocketError::MessageTooLong) continue;
      // Nothing is waiting, or the read failed some other way; either way the next tick tries
      // again. An oversized datagram skipped above still uses up one unit of the budget, so a
      // stream of them cannot prolong the loop.
      break;
    }
    if (Read < 1) break;
    // A copy: a handler may reset the beacon and free the receive address.
    const InternetAddress Source = *Sockets->ReceiveAddress;
    HandleDatagram(Buffer, Read, Source);
    if (Generation != OpenedAs) return;  // a handler closed or reopened the beacon
  }
  if (State != BeaconState::Client) return;
  ResendCountdown -= DeltaSeconds;
  // No resend goes out once the time left is down to one interval, as its answers would have
  // little time to arrive. With a 5 second timeout, a 1 second interval and ticks of 0.5 seconds,
  // the query is resent at 1, 2, 3 and 4 seconds; at 5 seconds TimeLeft is still 0.5 here, so it
  // is not.
  if (ResendCountdown <= 0.0f && Sockets && Sockets->Sock && ResendInterval < TimeLeft) {
    BroadcastPacket(QueryPacket.GetData(), QueryPacket.GetCount());
    // Restarting from the full interval means one long frame causes a single resend, not a burst.
    // The result of the send is ignored, since a lost query is tried again an interval later.
    ResendCountdown = ResendInterval;
  }
  // Time is counted after the reading, so answers already waiting in this tick are reported before
  // the timeout fires.
  TimeLeft -= DeltaSeconds;
  if (TimeLeft <= 0.0f) SearchTimedOut.Broadcast();
}

// Bind extra handlers after opening: opening a beacon that still holds a socket goes through
// Reset, which unbinds them all. The same holds for the two methods below.
uint64_t OnlineLinkObject::AddQueryHandler(QueryHandler Handler) { return QueryReceived.Add(std::move(Handler)); }

uint64_t OnlineLinkObject::AddResponseHandler(ResponseHandler Handler) {
  return ResponseReceived.Add(std::move(Handler));
}

uint64_t OnlineLinkObject::AddTimeoutHandler(TimeoutHandler Handler) { return SearchTimedOut.Add(std::move(Handler)); }
