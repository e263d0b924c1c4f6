#pragma once
// Scripts the socket service's buffer-size answers while it lives: each
// request is recorded (Which 0 send, 1 receive) and answered by Answer, which
// sets the reported size and returns whether the request succeeded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "host/net/sockets.h"

class ScriptedSocketBufferSizes {
 public:
  struct Request {
    int32_t Which;
    int32_t Size;
  };
  explicit ScriptedSocketBufferSizes(std::function<bool(int32_t Which, int32_t Size, int32_t& NewSize)> InAnswer)
      : Answer(std::move(InAnswer)) {
    SetSocketBufferSizeAnswer(&ScriptedSocketBufferSizes::Call, this);
  }
  ~ScriptedSocketBufferSizes() { SetSocketBufferSizeAnswer(nullptr, nullptr); }
  ScriptedSocketBufferSizes(const ScriptedSocketBufferSizes&) = delete;
  ScriptedSocketBufferSizes& operator=(const ScriptedSocketBufferSizes&) = delete;

  std::vector<Request> Requests;

 private:
  static bool Call(void* Context, int32_t Which, int32_t Size, int32_t& NewSize) {
    auto* Self = static_cast<ScriptedSocketBufferSizes*>(Context);
    Self->Requests.push_back({Which, Size});
    return Self->Answer(Which, Size, NewSize);
  }
  std::function<bool(int32_t, int32_t, int32_t&)> Answer;
};

// The UDP port of the next test fixture of this process that listens on one
// (a beacon, a session host): below the system's ephemeral ports (from
// 32768), where no other test's outgoing socket takes it, spread by the
// process id so that test binaries running side by side pick apart, and one
// no socket holds when it is picked.
inline bool TestUdpPortIsFree(int32_t Port) {
  const int Probe = socket(AF_INET, SOCK_DGRAM, 0);
  if (Probe < 0) return true;
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(uint16_t(Port));
  Address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool Free = bind(Probe, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) == 0;
  close(Probe);
  return Free;
}

inline int32_t NextTestUdpPort() {
  static int32_t Next = 0;
  for (int32_t Attempt = 0;; ++Attempt) {
    const int32_t Port = 20000 + int32_t((getpid() * 13) % 12000 + (++Next) * 307) % 12000;
    if (TestUdpPortIsFree(Port) || Attempt == 64) return Port;
  }
}
