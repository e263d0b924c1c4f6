// libFuzzer target of the stand-in's network locations: arbitrary texts
// (another machine's location, as a session's data carries it) through the
// round-trip estimate of interface 3. Every text answers -1 or a round trip
// within the plane's bounds; the location handed out reads back as 0.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/fuzz/fuzz_input.h"
#include "online/sdk/online_sdk.h"
#include "online/sdk/online_sdk_controller.h"
#include "online/sdk/fuzz/stand_in_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  namespace Control = OnlineSdkController;
  static SdkUtilitiesInterface* Utilities = [] {
    Control::Reset();
    Control::SetAllInterfacesPresent();
    Control::SetNetworkLocation(120, 4000);
    return StartStandInClient<SdkUtilitiesInterface>(3);
  }();
  FuzzCheck(Utilities != nullptr);
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const int32_t Trip = Utilities->EstimatePingToLocation(Text.c_str());
  const int32_t Farthest = int32_t(2.0 * std::sqrt(2.0) * Control::NetworkLocationLimit) + 1;
  FuzzCheck(Trip == -1 || (Trip >= 0 && Trip <= Farthest));
  char Own[64];
  FuzzCheck(Utilities->GetNetworkLocation(Own, int32_t(sizeof(Own))));
  FuzzCheck(Utilities->EstimatePingToLocation(Own) == 0);
  return 0;
}
