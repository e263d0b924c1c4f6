/*
 * Calls subscribed clients once per tick, in the order of one list. Each client points back to its
 * ticker, so either side can end the link. Removal during a tick only blanks the entry, which
 * keeps the indices of the running loop valid; the outermost tick then compacts the list.
 */
#include "host/tasks/ticker.h"

#include <algorithm>

TickerClientBase::~TickerClientBase() { Unsubscribe(); }

void TickerClientBase::Construct(TickerClientBase& Client, float DelaySeconds, CoreTicker& Ticker) {
  Client.Unsubscribe();
  Client.DelayLeft = DelaySeconds > 0.0f ? double(DelaySeconds) : 0.0;
  Ticker.Add(&Client);
}

void TickerClientBase::Unsubscribe() {
  if (Owner) Owner->Remove(this);
}

CoreTicker::~CoreTicker() {
  for (TickerClientBase* Client : Clients) {
    if (Client) Client->Owner = nullptr;
  }
}

void CoreTicker::Add(TickerClientBase* Client) {
  Client->Owner = this;
  Clients.push_back(Client);
}

void CoreTicker::Remove(TickerClientBase* Client) {
  auto Found = std::find(Clients.begin(), Clients.end(), Client);
  if (Found == Clients.end()) return;
  Client->Owner = nullptr;
  if (TickDepth > 0) {
    *Found = nullptr;  // compacted when the tick ends
  } else {
    Clients.erase(Found);
  }
}

void CoreTicker::Tick(float DeltaSeconds) {
  ++TickDepth;
  const size_t Count = Clients.size();
  for (size_t i = 0; i < Count; ++i) {
    TickerClientBase* Client = Clients[i];
    if (!Client) continue;
    // A tick that uses up the delay does not call the client: with 0.5 seconds and ticks of 0.25,
    // the third tick is the first call.
    if (Client->DelayLeft > 0.0) {
      Client->DelayLeft -= double(DeltaSeconds);
      continue;
    }
    // The client may have unsubscribed or been destroyed inside its Tick, so its entry is compared
    // before Remove touches it.
    if (!Client->Tick(DeltaSeconds) && Clients[i] == Client) Remove(Client);
  }
  if (--TickDepth == 0) Clients.erase(std::remove(Clients.begin(), Clients.end(), nullptr), Clients.end());
}

int32_t CoreTicker::GetClientCount() const {
  return int32_t(std::count_if(Clients.begin(), Clients.end(), [](TickerClientBase* C) { return C != nullptr; }));
}

CoreTicker& GetCoreTicker() {
  static CoreTicker* const Ticker = new CoreTicker();
  return *Ticker;
}
