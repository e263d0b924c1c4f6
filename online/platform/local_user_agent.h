#pragma once
// The platform's local-user agent: the SDK's own user as the host sees it,
// with the ticket service that checks the tickets of its peers. Tickets are
// usable only when the platform service, its ticket service and the
// ticket checks are all there when the agent is made.
#include <cstdint>

#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "online/platform/platform_unique_id.h"

class Archive;
class PlatformTicketService;
class SdkUserInterface;

// Its release gives the user's ticket back: with EndSessionOnRelease (set
// when it is made) the ticket service ends the user's session; otherwise a
// ticket handle the service issued is cancelled and forgotten.
class PlatformLocalUserAgent {
 public:
  virtual ~PlatformLocalUserAgent();
  // The bytes the agent holds: the object, then its text's storage.
  void CountBytes(Archive& Ar) const;

  SharedRef<PlatformTicketService> TicketServiceRef;
  SdkUserInterface* LocalUserInterface = nullptr;  // not owned
  bool Active = false;
  bool TicketsUsable = true;
  String AgentText;
  uint32_t TicketHandle = 0;
  bool EndSessionOnRelease = false;
  PlatformUniqueId LocalUserId;
};

// Makes the agent (the SDK's own id when its user interface is there, else
// 0) and hands it out in Out, which it also returns.
SharedRef<PlatformLocalUserAgent, RefMode::Plain>& CreatePlatformLocalUserAgent(
    const void* Ignored, SharedRef<PlatformLocalUserAgent, RefMode::Plain>& Out);
