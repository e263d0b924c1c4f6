#pragma once
// The platform's local-user agent: the SDK's own user as the host sees it,
// with the ticket service that checks the tickets of its peers. Tickets are
// usable only when the platform service, its ticket service and the
// ticket checks are all there when the agent is made.
#include <cstdint>

#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/net/user_agents.h"
#include "online/platform/platform_unique_id.h"

class Archive;
class PlatformTicketService;
class SdkUserInterface;

// Its release gives the user's ticket back: with the host base's
// EndSessionOnRelease (set when it is made) the ticket service ends the
// user's session; otherwise a ticket handle the service issued is cancelled
// and forgotten.
class PlatformLocalUserAgent final : public HostUserAgent {
 public:
  ~PlatformLocalUserAgent() override;
  // The bytes the agent holds: the host base's, the agent's own part, then
  // its text's storage.
  void CountBytes(Archive& Ar) const override;

  SharedRef<PlatformTicketService> TicketServiceRef;
  SdkUserInterface* LocalUserInterface = nullptr;  // not owned
  bool Active = false;
  bool TicketsUsable = true;
  String AgentText;
  uint32_t TicketHandle = 0;
  PlatformUniqueId LocalUserId;
};

// Makes the agent (the SDK's own id when its user interface is there, else
// 0), registers it with the host's live agents, and hands it out in Out,
// which it also returns.
SharedRef<PlatformLocalUserAgent, RefMode::Plain>& CreatePlatformLocalUserAgent(
    const void* Ignored, SharedRef<PlatformLocalUserAgent, RefMode::Plain>& Out);
