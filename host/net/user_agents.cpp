/*
 * Keeps one process-wide list of raw agent pointers, which RegisterAgent edits and the counting
 * functions read.
 */
#include "host/net/user_agents.h"

#include "core/containers/dyn_array.h"
#include "host/io/archive.h"

namespace {

// Made on first use and never destroyed: an agent may go after the
// process's static objects.
DynArray<HostUserAgent*>& LiveAgents() {
  static auto* Agents = new DynArray<HostUserAgent*>();
  return *Agents;
}

}  // namespace

// Without this removal the list would keep a dangling pointer for CountUserAgentBytes to call
// through.
HostUserAgent::~HostUserAgent() { RegisterAgent(0); }

void HostUserAgent::RegisterAgent(int32_t Mode) {
  DynArray<HostUserAgent*>& Agents = LiveAgents();
  // The lookup makes both modes repeatable: a second registration adds no duplicate, and removing
  // an absent agent does nothing.
  const int32_t Index = Agents.Find(this);
  if (Mode != 0) {
    if (Index < 0) Agents.Add(this);
  } else if (Index >= 0) {
    Agents.RemoveAt(Index);
  }
}

bool HostUserAgent::IsRegisteredAgent() const { return LiveAgents().Find(const_cast<HostUserAgent*>(this)) >= 0; }

void HostUserAgent::CountBytes(Archive& Ar) const { Ar.CountBytes(sizeof(HostUserAgent), sizeof(HostUserAgent)); }

int32_t GetRegisteredUserAgentCount() { return LiveAgents().GetCount(); }

void CountUserAgentBytes(Archive& Ar) {
  for (const HostUserAgent* Agent : LiveAgents()) Agent->CountBytes(Ar);
}
