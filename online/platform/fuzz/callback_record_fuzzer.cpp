// libFuzzer target of the callback path: arbitrary (side, id, bytes)
// through the stand-in's QueueCallback and the runner's pump. Unknown ids
// and short records are refused; every handler reads within its record and
// each text event stays within its field (AddressSanitizer guards both).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/fuzz/fuzz_input.h"
#include "host/startup/modules.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

class FuzzService : public OnlinePlatformService {
 public:
  FuzzService() : OnlinePlatformService(InternedName(u"PlatformFuzz"), InternedName(u"Fuzz")) {}
  void OnSdkEventFinished(const SdkEventBase& Event) override {
    if (auto* Text = dynamic_cast<const SdkTextEvent*>(&Event)) FuzzCheck(Text->Text.GetLength() <= 256);
    ++Finished;
  }
  int32_t Finished = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  namespace Control = OnlineSdkController;
  static FuzzService* Service = [] {
    Control::Reset();
    Control::SetAllInterfacesPresent();
    Control::SetOwnId(0x0110000100000001ull);
    GetModuleRegistry().Load(PlatformSdkModuleName);
    auto* Made = new FuzzService();
    Made->StartClientSdk();
    Made->StartServerSdk();
    Made->SessionState = MakeShared<PlatformSessionState>();
    Made->SessionState->SessionCount = 1;
    return Made;
  }();
  static OnlinePlatformSubsystem Runner(Service);
  // Records: side byte, id (2 bytes), length byte, then the bytes.
  int32_t Accepted = 0;
  while (Size >= 4) {
    const SdkSide Side = (Data[0] & 1) ? SdkSide::Server : SdkSide::Client;
    static constexpr int32_t Ids[] = {1202, 1203, 101, 103, 102, 115, 143, 337, 333, 504,
                                      506,  505,  1101, 1102, 1108, 331, 704, 336, 304, 9};
    const int32_t Id = (Data[1] & 0x80) ? int32_t(Data[1] | Data[2] << 8) : Ids[Data[2] % 20];
    const size_t Length = std::min<size_t>(Data[3] * 2u, Size - 4);
    const int32_t Needed = SdkCallbackRecordSize(Side, Id);
    const bool Queued = Control::QueueCallback(Side, Id, Data + 4, int32_t(Length));
    FuzzCheck(Queued == (Needed > 0 && int32_t(Length) >= Needed));
    Accepted += Queued;
    Data += 4 + Length;
    Size -= 4 + Length;
  }
  Runner.RunSdkCallbacks();
  Runner.TickMainThread();
  FuzzCheck(Control::GetQueuedCallbackCount(SdkSide::Client) == 0 && Control::GetQueuedCallbackCount(SdkSide::Server) == 0);
  (void)Accepted;
  return 0;
}
