#pragma once
// A stream connection's two ends over the loopback interface, for the
// socket tests and the receive fuzz target.
#include <cstdint>
#include <string>

#include "socket/socket_connection.h"

inline std::u16string LoopbackAddress(int32_t Port) {
  const std::string Text = "127.0.0.1:" + std::to_string(Port);
  return std::u16string(Text.begin(), Text.end());
}

// A listener on a free loopback port, a client connected to it and the
// accepted end.
struct LoopbackPair {
  SharedRef<SocketConnection> Listener = SocketConnection::Create();
  SharedRef<SocketConnection> Client = SocketConnection::Create();
  SharedRef<SocketConnection> Accepted;

  bool Open() {
    if (!Listener->Listen(0)) return false;
    const int32_t Port = Listener->GetSocket()->GetPortNo();
    if (!Client->Connect(LoopbackAddress(Port).c_str())) return false;
    for (int Attempt = 0; Attempt < 3 && !Accepted.IsValid(); ++Attempt)
      Listener->WaitForConnection(1.0, [&](const SharedRef<SocketConnection>& Peer) {
        Accepted = Peer;
        return true;
      });
    return Accepted.IsValid();
  }
};
