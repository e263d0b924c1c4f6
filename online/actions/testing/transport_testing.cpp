/*
 * Plays the client's side of the handshake by hand. Host and peer share the calling thread, so
 * both wait loops alternate the host's receive step with a short pause and give up after 1000
 * tries.
 */
#include "online/actions/testing/transport_testing.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

bool AcceptPeerThroughHandshake(PlatformTransport& Host, Socket& Peer, uint8_t* CookieOut) {
  const InternetAddress HostAddress(0x7F000001u, Host.GetLocalPort());
  // Taken before the hello, so a host that already holds connections can be used: with 2
  // beforehand, acceptance shows as 3.
  const int32_t Before = Host.GetConnectionCount();
  const uint8_t Hello = uint8_t(TransportPacketKind::Hello);
  int32_t Sent = 0;
  Peer.SendTo(&Hello, 1, Sent, HostAddress);
  uint8_t Challenge[64];
  int32_t Read = 0;
  InternetAddress From;
  for (int32_t Try = 0; Try < 1000 && Read == 0; ++Try) {
    Host.ReceiveStep();
    if (Peer.Wait(SocketWaitCondition::WaitForRead, 0.001) && !Peer.RecvFrom(Challenge, sizeof(Challenge), Read, From))
      Read = 0;
  }
  if (Read != 1 + HandshakeCookieBytes || Challenge[0] != uint8_t(TransportPacketKind::Challenge)) return false;
  if (CookieOut) std::memcpy(CookieOut, Challenge + 1, HandshakeCookieBytes);
  // The cookie stays in place behind the kind byte, so the response echoes it unchanged.
  Challenge[0] = uint8_t(TransportPacketKind::Response);
  Peer.SendTo(Challenge, Read, Sent, HostAddress);
  for (int32_t Try = 0; Try < 1000 && Host.GetConnectionCount() == Before; ++Try) {
    Host.ReceiveStep();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return Host.GetConnectionCount() == Before + 1;
}

void AcceptCountingTarget::OnPacket(PlatformConnection&, const uint8_t*, int32_t Count) {
  if (Count < 0 || Count >= 1024) std::abort();
}
