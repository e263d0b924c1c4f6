#include "online/platform/platform_service.h"

#include "host/config.h"
#include "online/platform/sdk_interfaces.h"

const char16_t* const PlatformServiceOffSwitch = u"NoPlatformOnline";

namespace {

// The no-op warning hook handed to the server utilities.
void DoNothing() {}

PlatformSdkModule* LoadWrapper() {
  return static_cast<PlatformSdkModule*>(GetModuleRegistry().Load(PlatformSdkModuleName));
}

}  // namespace

OnlinePlatformService::OnlinePlatformService(const InternedName& ServiceName, const InternedName& InstanceName)
    : OnlineServiceBase(ServiceName, InstanceName) {}

OnlinePlatformService::~OnlinePlatformService() = default;

bool OnlinePlatformService::StartServerSdk() {
  PlatformSdkModule* Module = LoadWrapper();
  PlatformSdkServerHandle Acquired;
  if (Module) Module->AcquireSharedServerStateHandle(Acquired);
  ServerStateHandle = std::move(Acquired);
  ServerSdkUp = ServerStateHandle.IsValid();
  if (ServerSdkUp) {
    GamePort = uint32_t(ServerStateHandle->GetGamePort());
    SdkPort = uint32_t(ServerStateHandle->GetSdkPort());
    QueryPort = uint32_t(ServerStateHandle->GetQueryPort());
    for (SdkContextRecord* Record : {&SdkContext12, &SdkContext13, &SdkContext11, &SdkContext4})
      if (!GetSdkInterface<void>(*Record)) ServerSdkUp = false;
  }
  if (auto* Utilities = GetSdkInterface<SdkUtilitiesInterface>(SdkContext4)) {
    ApplicationId = Utilities->GetApplicationId();
    Utilities->SetWarningHook(&DoNothing);
  }
  return ServerSdkUp;
}

bool OnlinePlatformService::StartClientSdk() {
  PlatformSdkModule* Module = LoadWrapper();
  PlatformSdkClientHandle Acquired;
  if (Module) Module->AcquireSharedStateHandle(Acquired);
  ClientStateHandle = std::move(Acquired);
  ClientSdkUp = false;
  if (!ClientStateHandle.IsValid()) return false;
  for (int32_t Number = 1; Number <= 13; ++Number)
    if (SdkInterfaceSide(Number) == SdkSide::Client && !GetSdkInterface<void>(SdkContexts[Number - 1])) return false;
  ApplicationId = GetSdkInterface<SdkUtilitiesInterface>(SdkContext3)->GetApplicationId();
  ClientSdkUp = true;
  return true;
}

bool OnlinePlatformService::IsEnabled() const {
  if (ClientSdkUp || ServerSdkUp) return true;
  return IsEnabledInConfiguration() && !CommandLineHasSwitch(GetCommandLineText(), PlatformServiceOffSwitch);
}

bool IsLocalUserId(const void*, const PlatformUniqueId& Id) {
  auto* User = GetSdkInterface<SdkUserInterface>(SdkContext1);
  if (!User) return false;
  uint64_t Own = 0;
  User->GetOwnId(Own);
  return Own == Id.GetValue();
}
