#include "online/platform/platform_helper.h"

#include <cmath>

#include "host/config.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/sdk_interfaces.h"

PlatformHelper* PlatformHelperInstance = nullptr;

PlatformHelper::~PlatformHelper() { Stop(); }

bool PlatformHelper::ReadConfiguration() {
  if (ConfigurationObject) {
    ConfigurationObject->GetBool(PlatformModuleName, u"HelperEnabled", Enabled, nullptr);
    ConfigurationObject->GetFloat(PlatformModuleName, u"PeerTimeout", Timeout, nullptr);
    ConfigurationObject->GetDouble(PlatformModuleName, u"ClosedPairHold", Factor, nullptr);
  }
  for (SdkContextRecord* Record : {&SdkContext10, &SdkContext11})
    if (auto* Peers = GetSdkInterface<SdkPeerInterface>(*Record)) Peers->AllowRelay(Enabled);
  return true;
}

bool PlatformHelper::Start(String& Error) {
  ReadConfiguration();
  if (!(Timeout > 0.0f) || !std::isfinite(Timeout)) {
    Error = String(u"the peer time-out must be a positive number of seconds");
    return false;
  }
  Started = true;
  return true;
}

void PlatformHelper::Stop() { Started = false; }
