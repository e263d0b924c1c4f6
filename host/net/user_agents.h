#pragma once
// The host's base of a local user's agent: the object an online service
// makes for a user of this process. A registered agent is on the host's
// list of live agents, whose memory the host accounts through each agent's
// CountBytes (CountUserAgentBytes); an agent leaves the list when it goes.
// Main thread only.
#include <cstdint>

class Archive;

class HostUserAgent {
 public:
  HostUserAgent() = default;
  // Leaves the list of live agents.
  virtual ~HostUserAgent();
  HostUserAgent(const HostUserAgent&) = delete;
  HostUserAgent& operator=(const HostUserAgent&) = delete;

  // The registration step: a non-zero Mode puts the agent on the list of
  // live agents (once), 0 takes it off.
  void RegisterAgent(int32_t Mode);
  bool IsRegisteredAgent() const;
  // The bytes of the base part; a derived agent adds its own after it.
  virtual void CountBytes(Archive& Ar) const;

  // Set: releasing the agent ends its user's session with the service that
  // made it; clear: the agent gives back only what it was handed.
  uint8_t EndSessionOnRelease = 0;
};

// The agents on the list, in the order they registered.
int32_t GetRegisteredUserAgentCount();
// Every registered agent's CountBytes into Ar, in that order.
void CountUserAgentBytes(Archive& Ar);
