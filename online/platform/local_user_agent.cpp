/*
 * Creates the agent for the SDK's own user and gives its ticket back when the agent is destroyed.
 * Creation decides once whether tickets are usable, and the destructor relies on that flag
 * together with the reference to the ticket service.
 */
#include "online/platform/local_user_agent.h"

#include "host/io/archive.h"
#include "online/base/online_services_module.h"
#include "online/platform/platform_service.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/ticket_service.h"

PlatformLocalUserAgent::~PlatformLocalUserAgent() {
  PlatformTicketService* Tickets = TicketServiceRef.Get();
  if (!TicketsUsable || !Tickets) return;
  if (EndSessionOnRelease) {
    Tickets->EndUserSession(LocalUserId);
    return;
  }
  // Only a handle still listed as issued is cancelled, so one that was already given back is not
  // cancelled twice.
  if (!Tickets->LocalUserInterface || Tickets->IssuedTickets.Find(TicketHandle) < 0) return;
  Tickets->LocalUserInterface->CancelAuthTicket(TicketHandle);
  // Walks from the end, so a removal does not shift the entries still to visit; every duplicate of
  // the handle goes.
  for (int32_t Index = Tickets->IssuedTickets.GetCount() - 1; Index >= 0; --Index)
    if (Tickets->IssuedTickets[Index] == TicketHandle) Tickets->IssuedTickets.RemoveAt(Index);
}

void PlatformLocalUserAgent::CountBytes(Archive& Ar) const {
  HostUserAgent::CountBytes(Ar);
  // The base call has already counted its own part, so only the difference in size is added here.
  constexpr uint64_t OwnPart = sizeof(PlatformLocalUserAgent) - sizeof(HostUserAgent);
  Ar.CountBytes(OwnPart, OwnPart);
  const DynArray<char16_t>& Chars = AgentText.GetCharArray();
  Ar.CountBytes(uint64_t(Chars.GetCount()) * sizeof(char16_t), uint64_t(Chars.GetCapacity()) * sizeof(char16_t));
}

SharedRef<PlatformLocalUserAgent, RefMode::Plain>& CreatePlatformLocalUserAgent(
    const void*, SharedRef<PlatformLocalUserAgent, RefMode::Plain>& Out) {
  auto Agent = MakeShared<PlatformLocalUserAgent, RefMode::Plain>();
  Agent->LocalUserInterface = GetSdkInterface<SdkUserInterface>(SdkContext1);
  uint64_t Own = 0;
  if (Agent->LocalUserInterface) Agent->LocalUserInterface->GetOwnId(Own);
  Agent->LocalUserId = PlatformUniqueId(Own);
  Agent->RegisterAgent(1);
  Agent->EndSessionOnRelease = 1;
  auto* Service = dynamic_cast<OnlinePlatformService*>(GetOnlineService(InternedName(PlatformServiceName)));
  // Held keeps the ticket service alive while its type is tested and the agent takes its own
  // reference.
  const OnlineInterfaceRef Held = Service ? Service->GetService11() : OnlineInterfaceRef();
  const auto* Tickets = dynamic_cast<const PlatformTicketService*>(Held.Get());
  if (Tickets) Agent->TicketServiceRef = Held.StaticCast<PlatformTicketService>();
  // With the flag off the destructor returns early, even if a reference was stored above.
  if (!Tickets || !Tickets->Enabled) Agent->TicketsUsable = false;
  Out = Agent;
  return Out;
}
