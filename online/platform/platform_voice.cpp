/*
 * Makes a service's voice object, returned through its voice interface part, or null when
 * allocation fails.
 */
#include "online/platform/platform_voice.h"

#include <new>

OnlineInterfaceBase* MakePlatformVoiceInterface(OnlinePlatformService& Service) {
  auto* Voice = new (std::nothrow) PlatformVoiceInterface(&Service);
  if (!Voice) return nullptr;
  return static_cast<OnlineInterfaceBase*>(static_cast<OnlineVoiceInterface*>(Voice));
}
