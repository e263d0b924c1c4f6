// libFuzzer target of the SDK stand-in's peer traffic: arbitrary datagrams
// from a scripted peer's socket to the client user, then the
// packet-available and read operations. Each datagram is either delivered
// whole, with the directory's sender id and within the maximum size, or
// dropped and counted in the error log; the logs stay within their bound.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "host/fuzz/fuzz_input.h"
#include "platform/dynamic_libraries.h"
#include "online/sdk/online_sdk.h"
#include "online/sdk/online_sdk_controller.h"
#include "online/sdk/sdk_settings.h"
#include "online/sdk/fuzz/stand_in_client.h"

namespace {

constexpr uint64_t FuzzClientId = 0x0110000100000001ull;
constexpr uint64_t FuzzPeerId = 0x0110000100000002ull;

// Error lines ever written (the log keeps only its newest).
int32_t ErrorsWritten() { return int32_t(OnlineSdkController::GetErrorLogWrittenCount()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  namespace Control = OnlineSdkController;
  static SdkPeerInterface* Peer = [] {
    Control::Reset();
    Control::SetAllInterfacesPresent();
    Control::SetOwnId(FuzzClientId);
    Control::AddScriptedPeer(FuzzPeerId);
    return StartStandInClient<SdkPeerInterface>(10);
  }();
  FuzzCheck(Peer != nullptr);
  // Datagrams, each led by a two-byte length.
  int32_t Sent = 0;
  while (Size >= 2 && Sent < 16) {
    const size_t Length = std::min<size_t>(size_t(Data[0] | Data[1] << 8) % 1400, Size - 2);
    FuzzCheck(Control::PeerSendRaw(FuzzPeerId, FuzzClientId, std::vector<uint8_t>(Data + 2, Data + 2 + Length)));
    Data += 2 + Length;
    Size -= 2 + Length;
    ++Sent;
  }
  const int32_t ErrorsBefore = ErrorsWritten();
  int32_t Delivered = 0;
  uint8_t Buffer[SdkMaxPacketSize + 16];
  for (int32_t Attempt = 0; Attempt < 50 && Delivered + ErrorsWritten() - ErrorsBefore < Sent;
       ++Attempt) {
    for (int32_t Channel = 0; Channel < SdkChannelCount; ++Channel) {
      uint32_t Available = 0;
      while (Peer->IsPacketAvailable(Available, Channel)) {
        FuzzCheck(Available <= uint32_t(SdkMaxPacketSize));
        uint32_t Read = 0;
        uint64_t Sender = 0;
        FuzzCheck(Peer->ReadPacket(Buffer, SdkMaxPacketSize, Read, Sender, Channel));
        FuzzCheck(Read == Available && Sender == FuzzPeerId);
        ++Delivered;
      }
    }
    if (Delivered + ErrorsWritten() - ErrorsBefore < Sent)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // However long the run, the logs keep a bounded number of lines (looked
  // at now and then: a copy of a full log costs more than an input).
  static int32_t Inputs = 0;
  if (++Inputs % 512 == 0) {
    FuzzCheck(Control::GetErrorLog().size() <= size_t(DefaultSdkLogLimit));
    FuzzCheck(Control::GetCallLog().size() <= size_t(DefaultSdkLogLimit));
  }
  return 0;
}
