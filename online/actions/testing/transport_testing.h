#pragma once
// Test help for the datagram transport: a raw loopback socket taken through
// a host transport's handshake, as a client would.
#include <cstdint>

#include "online/actions/transport/platform_transport.h"

// Peer (a datagram socket bound on loopback) sends a hello to Host, answers
// the challenge and waits until Host has accepted it, running Host's receive
// step meanwhile (about a second at most). The cookie goes to CookieOut when
// given. False when the host never answered or never accepted.
bool AcceptPeerThroughHandshake(PlatformTransport& Host, Socket& Peer, uint8_t* CookieOut = nullptr);

// A notify target that takes every connection and counts them; a packet it
// hears must be of a size the transport takes (an abort otherwise): the
// receive fuzz targets' target.
class AcceptCountingTarget final : public TransportNotifyTarget {
 public:
  int32_t Accepted = 0;
  bool AcceptsConnections() override { return true; }
  void OnConnectionAccepted(PlatformConnection&) override { ++Accepted; }
  void OnPacket(PlatformConnection&, const uint8_t*, int32_t Count) override;
};
