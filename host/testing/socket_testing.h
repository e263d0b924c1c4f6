#pragma once
// Scripts the socket service's buffer-size answers while it lives: each
// request is recorded (Which 0 send, 1 receive) and answered by Answer, which
// sets the reported size and returns whether the request succeeded.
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
