/*
 * Runs link handshakes without a network: what a host sends is stored as datagrams in the
 * provider's socket, and what a peer would send is built here and handed straight to the host.
 * ListenThroughProvider has to come first, since the later helpers read the host's answers from
 * that socket. AcceptMadeUpSender then takes a sender through the transport handshake,
 * JoinMadeUpSender adds the link messages on top, and ReadSentLinkMessages decodes the replies by
 * the sender's port. The two token handlers answer a host's or client's token checks, one when the
 * test says so and one at once.
 */
#include "online/actions/testing/link_testing.h"

#include <cstring>
#include <string_view>

#include "host/text/registry_text.h"
#include "host/text/text.h"
#include "online/actions/link_placeables.h"
#include "online/actions/testing/scripted_online_service.h"

bool RecordingDatagramSocket::SendToAddress(const uint8_t* Data, int32_t Count, int32_t& BytesSent,
                                            const NetworkAddress& Destination) {
  Datagram Made;
  // The port is kept and the address is not, so senders in one test are told apart by port alone.
  Made.To.SetPort(Destination.GetPort());
  Made.Bytes.assign(Data, Data + Count);
  Sent.push_back(std::move(Made));
  BytesSent = Count;
  return true;
}

// Text has to parse as an address. Whatever the parser puts in Ignored is dropped, and the result
// gets the caller's Port.
SharedRef<NetworkAddress> RecordingSocketProvider::ResolveAddress(const String& Text, int32_t Port) {
  uint32_t Ip = 0;
  int32_t Ignored = 0;
  if (!ParseAddressText(Text, Ip, Ignored)) return SharedRef<NetworkAddress>();
  return SharedRef<NetworkAddress>(new InternetAddress(Ip, Port));
}

void RecordingSocketProvider::OnConnectionMade(PlatformConnection& Connection) {
  if (IdForSender && Connection.GetPeerAddress()) Connection.SetPlayerId(IdForSender(Connection.GetPeerAddress()->GetPort()));
}

// Plays the peer's two packets: a Hello, then a Response that echoes the cookie from the host's
// challenge. Null as soon as the host does not react as expected.
PlatformConnection* AcceptMadeUpSender(PlatformTransport& Host, RecordingSocketProvider& Provider, int32_t Port) {
  const SharedRef<NetworkAddress> Sender(new InternetAddress(0x0A000001u, Port));
  ReceivedItem Item;
  Item.Sender = Sender;
  Item.Data.Add(uint8_t(TransportPacketKind::Hello));
  const size_t Before = Provider.Sock.Sent.size();
  Host.HandleReceivedItem(Item);
  // Exactly one new datagram may follow the Hello, or the last one sent could not be taken for the
  // challenge.
  if (Provider.Sock.Sent.size() != Before + 1) return nullptr;
  const std::vector<uint8_t> Challenge = Provider.Sock.Sent.back().Bytes;
  if (Challenge.size() != size_t(1 + HandshakeCookieBytes)) return nullptr;
  Item.Data.Empty();
  Item.Data.Add(uint8_t(TransportPacketKind::Response));
  // Copying starts at 1 because byte 0 is the challenge's own packet kind, replaced here by
  // Response.
  for (size_t Index = 1; Index < Challenge.size(); ++Index) Item.Data.Add(Challenge[Index]);
  // Counted before the Response, so a connection that already existed for this port does not pass
  // for a new one.
  const int32_t Count = Host.GetConnectionCount();
  Host.HandleReceivedItem(Item);
  if (Host.GetConnectionCount() != Count + 1) return nullptr;
  return Host.FindConnection(*Sender);
}

std::vector<ReadLinkMessage> ReadSentLinkMessages(const RecordingDatagramSocket& Sock, int32_t Port, size_t From) {
  std::vector<ReadLinkMessage> Out;
  for (size_t Index = From; Index < Sock.Sent.size(); ++Index) {
    const RecordingDatagramSocket::Datagram& Datagram = Sock.Sent[Index];
    if (Datagram.To.GetPort() != Port || Datagram.Bytes.empty() ||
        Datagram.Bytes[0] != uint8_t(TransportPacketKind::Data))
      continue;
    // The packet kind byte is left out of the count: a datagram of 9 bytes gives 64 bits of
    // messages.
    BitReader Reader(Datagram.Bytes.data() + 1, int64_t(Datagram.Bytes.size() - 1) * 8);
    // A type takes 8 bits, so a shorter rest is padding and ends the datagram.
    while (Reader.GetBitsLeft() >= 8 && !Reader.HasError()) {
      ReadLinkMessage Message;
      Reader.SerializeUInt8(Message.Type);
      switch (LinkMessage(Message.Type)) {
        case LinkMessage::Failure:
        case LinkMessage::ObjectIdConfirmed: Reader.SerializeString(Message.Text); break;
        case LinkMessage::VersionRejected:
        case LinkMessage::RateAnnounce: Reader.SerializeInt32(Message.Value); break;
        case LinkMessage::ObjectIdAssigned: Reader.SerializeUInt64(Message.Id); break;
        case LinkMessage::Greeting: {
          uint8_t Flag = 0;
          Reader.SerializeUInt8(Flag);
          Reader.SerializeInt32(Message.Value);
          Reader.SerializeString(Message.Text);
          break;
        }
        case LinkMessage::JoinRequest: {
          Reader.SerializeString(Message.Text);
          SerializeLinkId(Reader, Message.JoinedId);
          break;
        }
        default: break;
      }
      // A message whose fields ran past the end is still listed, with what was read; the reader's
      // error then stops the loop.
      Out.push_back(Message);
    }
  }
  return Out;
}

std::vector<uint8_t> WriteLinkMessage(LinkMessage Type, const std::function<void(Archive&)>& Fields) {
  std::unique_ptr<BitWriter> Writer = MakeControlWriter();
  uint8_t TypeByte = uint8_t(Type);
  Writer->SerializeUInt8(TypeByte);
  if (Fields) Fields(*Writer);
  return std::vector<uint8_t>(Writer->GetData(), Writer->GetData() + Writer->GetNumBytes());
}

std::vector<uint8_t> WriteLinkGreeting(const String& Token) {
  // The field order has to match the Greeting case in ReadSentLinkMessages. The archive's calls
  // also serve reading and need values they can change, hence the local copies.
  return WriteLinkMessage(LinkMessage::Greeting, [&Token](Archive& Ar) {
    uint8_t Flag = 1;
    int32_t Version = GetLinkVersionService().GetLinkVersion();
    String Sent = Token;
    Ar.SerializeUInt8(Flag);
    Ar.SerializeInt32(Version);
    Ar.SerializeString(Sent);
  });
}

std::vector<uint8_t> WriteLinkJoin(const char16_t* ClassName, const OnlineUniqueIdRef& Id) {
  return WriteLinkMessage(LinkMessage::JoinRequest, [ClassName, &Id](Archive& Ar) {
    String Name(ClassName);
    SharedRefAndByteArray Holder(Id);
    Ar.SerializeString(Name);
    SerializeLinkId(Ar, Holder);
  });
}

bool ListenThroughProvider(OnlineLinkHostPlaceable& Host, RecordingSocketProvider& Provider) {
  if (!Host.SetUpTransport() || !Host.LinkDriver) return false;
  // Set before InitAndReadPort, so that the driver already listens on the recording socket.
  Host.LinkDriver->SetSocketProvider(&Provider);
  int32_t Port = 0;
  String Error;
  return Host.LinkDriver->InitAndReadPort(&Host, 0, false, Port, Error);
}

OnlineLinkPlaceableDerived* JoinMadeUpSender(OnlineLinkHostPlaceable& Host, RecordingSocketProvider& Provider,
                                             int32_t Port, const char16_t* ClassName, const OnlineUniqueIdRef& Id) {
  if (!Host.LinkDriver) return nullptr;
  PlatformConnection* Peer = AcceptMadeUpSender(*Host.LinkDriver, Provider, Port);
  if (!Peer) return nullptr;
  // The messages go to OnPacket directly, without the transport's packet kind byte, and the
  // greeting precedes the join. Whether the host agreed shows in FindLinkObject alone.
  for (const std::vector<uint8_t>& Message : {WriteLinkGreeting(String()), WriteLinkJoin(ClassName, Id)})
    Host.OnPacket(*Peer, Message.data(), int32_t(Message.size()));
  return Host.FindLinkObject(*Peer);
}

void ScriptedLinkTokenHandler::Start(const String& Token, LinkTokenCompletion Done) {
  Tokens.push_back(Token);
  Pending.push_back(std::move(Done));
}

void ScriptedLinkTokenHandler::Complete(uint8_t Status, OnlineUniqueIdRef Proved, DynArray<uint8_t> Payload) {
  if (Pending.empty()) return;
  LinkTokenCompletion Done = std::move(Pending.front());
  // Taken off the queue before it runs, so a completion that calls Start or Complete again finds
  // the queue already up to date.
  Pending.erase(Pending.begin());
  LinkTokenResult Result;
  Result.Status = Status;
  Result.ProvedId = std::move(Proved);
  Result.Payload = std::move(Payload);
  if (Done.IsBound()) Done.Execute(Result);
}

// An empty token asks for this side's own, any other text is checked. With Own 7 the empty token
// yields status 1 and "scripted:7"; given that text, the check reads 7 and proves the scripted id
// 7. "scripted:0" gives status 5.
void ScriptedIdTokens::Start(const String& Token, LinkTokenCompletion Done) {
  constexpr std::u16string_view Prefix = u"scripted:";
  LinkTokenResult Result;
  if (Token.IsEmpty()) {
    Result.Status = Own != 0 ? 1 : 0;
    FormatString(Result.Token, u"scripted:%u", Own);
  } else {
    const std::u16string_view Text(Token.GetText(), size_t(Token.GetLength()));
    int32_t Named = 0;
    // The prefix test comes first because substr throws when its start lies past the end, as it
    // would for a text shorter than the prefix.
    const bool Read = Text.substr(0, Prefix.size()) == Prefix && detail::ParseInt32(Text.substr(Prefix.size()), Named);
    Result.Status = Read && Named > 0 ? 1 : 5;
    if (Result.Status == 1) Result.ProvedId = MakeScriptedId(uint32_t(Named));
  }
  if (Done.IsBound()) Done.Execute(Result);
}

OnlineIdTextRecord MakeScriptedMember(uint32_t Id, const char16_t* Platform, uint8_t Flag, const char16_t* Text1) {
  OnlineIdTextRecord Record;
  Record.Id = SharedRefAndByteArray(Id ? MakeScriptedId(Id) : OnlineUniqueIdRef());
  Record.Text1 = String(Text1);
  Record.Text2 = String(Platform);
  Record.Flag = Flag;
  return Record;
}
