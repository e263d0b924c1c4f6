#pragma once
// The platform service's voice interface: the online actions' voice object
// with the platform's start, stop and frame step. Its start is the voice
// set-up (OnlineVoice::Init), so a service whose configuration does not
// enable voice drops it at the first request; once started it is ticked
// every frame and the service's shutdown stops it.
//
// The service keeps it in its seventh reference, pointing at its voice
// interface part: the numbered getter of the voice interface (13) hands
// that reference out, and the service's start-once step reaches the
// startable part through it.
#include "online/actions/online_voice.h"
#include "online/platform/platform_service.h"

class PlatformVoiceInterface final : public OnlineVoice, public PlatformStartableInterface {
 public:
  explicit PlatformVoiceInterface(OnlinePlatformService* Service) : OnlineVoice(Service) {}
  bool Start() override { return Init(); }
  void Stop() override { Shutdown(); }
  void TickFrame(float DeltaSeconds) override { Tick(DeltaSeconds); }
};

// The creation row's maker: the new object as the service's reference
// holds it (its voice interface part).
OnlineInterfaceBase* MakePlatformVoiceInterface(OnlinePlatformService& Service);
