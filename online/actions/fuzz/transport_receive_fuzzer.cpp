// Feeds arbitrary datagrams through the receive step of a host transport.
//
// The transport listens on loopback and has accepted one peer through the
// real handshake at start-up. Each input is a run of records: a sender byte
// (0 the accepted peer, 1 to 3 unknown loopback senders, 4 an error item of
// the code that follows), a length byte and that many bytes (cut at the
// input's end; up to 1024 and one byte more, to pass the limit). Nothing
// may crash, read out of bounds or accept a sender that never answered a
// challenge, and the accepted peer stays the one connection for its address.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/fuzz/fuzz_input.h"
#include "online/actions/testing/transport_testing.h"
#include "online/actions/transport/platform_transport.h"

namespace {

struct Fixture {
  AcceptCountingTarget Target;
  PlatformTransport Host{TransportSettings{}};
  Socket* Peer = nullptr;
  InternetAddress PeerAddress;
  int32_t HostPort = 0;

  Fixture() {
    String Error;
    FuzzCheck(Host.InitAndReadPort(&Target, 0, false, HostPort, Error));
    SocketService& Service = GetSocketService();
    Peer = Service.CreateSocket(InternedName(PredefinedName::DatagramSocket), String(u"peer"));
    FuzzCheck(Peer && Peer->Bind(InternetAddress(0x7F000001u, 0)) && Peer->GetAddress(PeerAddress));
    FuzzCheck(AcceptPeerThroughHandshake(Host, *Peer));
    FuzzCheck(Target.Accepted == 1);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static Fixture* const Setup = new Fixture();
  PlatformTransport& Host = Setup->Host;
  size_t Cursor = 0;
  ReceivedItem Item;
  while (Cursor + 2 <= Size) {
    const uint8_t Sender = Data[Cursor] % 5;
    size_t Length = Data[Cursor + 1];
    Cursor += 2;
    // A length byte of 255 stands for an over-long datagram.
    if (Length == 255) Length = 1025;
    Length = std::min(Length, Size - Cursor);
    Item.Clear();
    if (Sender == 4) {
      Item.ErrorCode = Length > 0 ? Data[Cursor] : 10;
      Item.Sender = SharedRef<NetworkAddress>(new InternetAddress(Setup->PeerAddress));
    } else {
      const int32_t Port = Sender == 0 ? Setup->PeerAddress.GetPort() : 40000 + Sender;
      Item.Sender = SharedRef<NetworkAddress>(new InternetAddress(0x7F000001u, Port));
      if (Length > size_t(MaxTransportDatagramBytes)) {
        Item.ErrorCode = int32_t(SocketError::MessageTooLong);
      } else {
        Item.Data.Append(Data + Cursor, int32_t(Length));
      }
    }
    Cursor += std::min(Length, Size - Cursor);
    Host.HandleReceivedItem(Item);
  }
  // Only the peer that answered its challenge was ever accepted.
  FuzzCheck(Setup->Target.Accepted == 1);
  FuzzCheck(Host.GetConnectionCount() == 1);
  FuzzCheck(Host.FindConnection(Setup->PeerAddress) != nullptr);
  return 0;
}
