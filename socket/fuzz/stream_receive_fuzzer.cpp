// libFuzzer target of the stream connection's receive side: a peer on
// loopback sends the input's chunks (each a control byte, a length byte
// and that many bytes; control bit 0 closes the peer after its chunk, bits
// 1-3 pick the receive room), and the accepting connection receives them
// with rooms of 1 to 255 bytes, with the report of failed receives on.
// Properties: a receive never reports more than its room; what arrives is
// what was sent, in order; once the peer closed, receives end (0 or -1) and
// the connection stays usable for Close. Nothing may crash, leak or hit
// undefined behaviour.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/fuzz/fuzz_input.h"
#include "host/net/sockets.h"
#include "host/startup/settings.h"
#include "socket/socket_connection.h"
#include "socket/tests/loopback_pair.h"

namespace {

// Receives until Count bytes came or nothing more arrives for a moment.
void ReceiveInto(SocketConnection& From, std::vector<uint8_t>& Out, size_t Count, int32_t Room) {
  std::vector<uint8_t> Buffer(static_cast<size_t>(Room));
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (Out.size() < Count && std::chrono::steady_clock::now() < Deadline) {
    From.GetSocket()->Wait(SocketWaitCondition::WaitForRead, 0.05);
    const int32_t Read = From.Receive(Buffer.data(), Room);
    FuzzCheck(Read >= -1 && Read <= Room);
    if (Read > 0) Out.insert(Out.end(), Buffer.begin(), Buffer.begin() + Read);
    if (Read == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  QuietFuzzLog();
  static const bool Reporting = GetSettingsRegistry().SetFromText(u"ConnectionReportReceiveErrors", u"1", SetByCode);
  (void)Reporting;
  LoopbackPair Ends;
  if (!Ends.Open()) return 0;
  std::vector<uint8_t> Sent, Received;
  bool Closed = false;
  for (size_t At = 0; At + 2 <= Size && !Closed;) {
    const uint8_t Control = Data[At];
    const size_t Length = std::min<size_t>(Data[At + 1], Size - At - 2);
    const uint8_t* Bytes = Data + At + 2;
    At += 2 + Length;
    if (Length > 0 && Ends.Client->Send(Bytes, int32_t(Length)) == int32_t(Length)) Sent.insert(Sent.end(), Bytes, Bytes + Length);
    Closed = (Control & 1) != 0;
    if (Closed) Ends.Client->Close();
    ReceiveInto(*Ends.Accepted, Received, Sent.size(), 1 + ((Control >> 1) & 7) * 36);
    FuzzCheck(Received.size() <= Sent.size());
    FuzzCheck(std::equal(Received.begin(), Received.end(), Sent.begin()));
  }
  if (Closed) {
    uint8_t Spare[16];
    FuzzCheck(Ends.Accepted->Receive(Spare, int32_t(sizeof(Spare))) <= 0);
  }
  Ends.Accepted->Close();
  return 0;
}
