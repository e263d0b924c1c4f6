#pragma once
// The online platform service object: the online service on the
// online-platform SDK. This part holds the SDK sides' state (client and
// server up flags, application id, the server's ports and state handle),
// the server-side start-up and the predicates callers ask; the rest of the
// service (initialisation, helpers, interface objects) builds on it.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "online/base/online_service_base.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/sdk_wrapper_module.h"
#include "platform/critical_section.h"

class OnlinePlatformSubsystem;
class SdkEventBase;

// The session state the callback handlers consult: how many named
// sessions there are and the lobbies this process has joined (under
// LobbyListLock, since handlers run on the online worker).
class PlatformSessionState {
 public:
  virtual ~PlatformSessionState() = default;
  virtual int32_t GetSessionCount() const { return SessionCount; }

  int32_t SessionCount = 0;
  CriticalSection LobbyListLock;
  DynArray<PlatformUniqueId> JoinedLobbies;
};
using PlatformSessionStateRef = SharedRef<PlatformSessionState>;

class OnlinePlatformService : public OnlineServiceBase {
 public:
  OnlinePlatformService(const InternedName& ServiceName, const InternedName& InstanceName);
  ~OnlinePlatformService() override;

  // Brings the server side up through the wrapper module: the new value of
  // ServerSdkUp (the state is kept, and its ports copied, even when a
  // server-side interface is missing).
  bool StartServerSdk();
  bool StartGameServer() { return StartServerSdk(); }
  // The client side: ClientSdkUp and ApplicationId are set only when the
  // wrapper gives a client state and the client-side interfaces are there.
  bool StartClientSdk();

  bool IsSdkUp() const { return ClientSdkUp || ServerSdkUp; }
  // A side is up; or, with neither, the configuration enables the service
  // and the command line lacks the switch that turns it off.
  bool IsEnabled() const;

  // The session state handlers read; empty until the session service
  // exists.
  virtual PlatformSessionStateRef GetSessionState() { return SessionState; }
  // Main thread: an SDK event's finish step reached the service.
  virtual void OnSdkEventFinished(const SdkEventBase& Event) { (void)Event; }

  bool ClientSdkUp = false;
  bool ServerSdkUp = false;
  uint32_t ApplicationId = 0;
  uint32_t SdkPort = 0;
  uint32_t GamePort = 0;
  uint32_t QueryPort = 0;
  PlatformSdkServerHandle ServerStateHandle;
  PlatformSdkClientHandle ClientStateHandle;
  OnlinePlatformSubsystem* TaskRunner = nullptr;
  PlatformSessionStateRef SessionState;
};

// The switch that turns the platform service off ("-NoPlatformOnline").
extern const char16_t* const PlatformServiceOffSwitch;

// Whether Id is the client user's own id (false without the user
// interface).
bool IsLocalUserId(const void* Ignored, const PlatformUniqueId& Id);
