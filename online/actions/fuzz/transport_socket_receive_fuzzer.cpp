// libFuzzer target of the datagram transport's receive side from its
// sockets: datagrams sent for real on loopback, from the peer the host
// accepted through the handshake and from two strangers, read by the
// host's receive step, one datagram at a time, in batches, or through the
// receive thread's ring (byte 0 picks, with flood detection and a time
// limit on the step). The rest is records: a sender byte, a length byte
// (255: an over-long datagram) and that many bytes. Nothing may crash,
// read out of bounds or accept a sender that never answered a challenge,
// and the accepted peer stays the one connection for its address.
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "host/fuzz/fuzz_input.h"
#include "online/actions/testing/transport_testing.h"
#include "online/actions/transport/platform_transport.h"

namespace {

TransportSettings SettingsOf(int32_t Variant) {
  TransportSettings Settings;
  Settings.BatchedReceive = (Variant & 1) != 0;
  Settings.ReceiveThread = (Variant & 2) != 0;
  Settings.ReceiveRingSize = 64;
  Settings.FloodDetection = true;
  Settings.AllowedStepMilliseconds = 50;
  Settings.MaxReceiveTime = 0.05;
  Settings.TimeCheckInterval = 8;
  return Settings;
}

struct Fixture {
  AcceptCountingTarget Target;
  PlatformTransport Host;
  Socket* Senders[3] = {};
  InternetAddress PeerAddress;
  InternetAddress HostAddress;

  explicit Fixture(int32_t Variant) : Host(SettingsOf(Variant)) {
    String Error;
    int32_t HostPort = 0;
    FuzzCheck(Host.InitAndReadPort(&Target, 0, false, HostPort, Error));
    HostAddress = InternetAddress(0x7F000001u, HostPort);
    SocketService& Service = GetSocketService();
    for (Socket*& Sender : Senders) {
      Sender = Service.CreateSocket(InternedName(PredefinedName::DatagramSocket), String(u"sender"));
      FuzzCheck(Sender && Sender->Bind(InternetAddress(0x7F000001u, 0)));
    }
    FuzzCheck(Senders[0]->GetAddress(PeerAddress));
    FuzzCheck(AcceptPeerThroughHandshake(Host, *Senders[0]));
    FuzzCheck(Target.Accepted == 1);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  QuietFuzzLog();
  if (Size < 1) return 0;
  static Fixture* Fixtures[4] = {};
  const int32_t Variant = Data[0] % 4;
  if (!Fixtures[Variant]) Fixtures[Variant] = new Fixture(Variant);
  Fixture& Setup = *Fixtures[Variant];
  std::vector<uint8_t> Datagram;
  for (size_t Cursor = 1; Cursor + 2 <= Size;) {
    Socket* Sender = Setup.Senders[Data[Cursor] % 3];
    size_t Length = Data[Cursor + 1];
    Cursor += 2;
    const size_t Taken = std::min(Length == 255 ? size_t(0) : Length, Size - Cursor);
    Datagram.assign(Data + Cursor, Data + Cursor + Taken);
    Cursor += Taken;
    // A length byte of 255 stands for a datagram longer than the transport takes.
    if (Length == 255) Datagram.resize(size_t(MaxTransportDatagramBytes) + 1, 0x5A);
    int32_t Written = 0;
    Sender->SendTo(Datagram.data(), int32_t(Datagram.size()), Written, Setup.HostAddress);
  }
  // The receive thread needs a moment to move what arrived into its ring.
  for (int32_t Step = 0; Step < (Variant & 2 ? 4 : 1); ++Step) {
    if (Variant & 2) usleep(500);
    Setup.Host.Tick();
  }
  // Only the peer that answered its challenge was ever accepted.
  FuzzCheck(Setup.Target.Accepted == 1);
  FuzzCheck(Setup.Host.GetConnectionCount() == 1);
  FuzzCheck(Setup.Host.FindConnection(Setup.PeerAddress) != nullptr);
  return 0;
}
