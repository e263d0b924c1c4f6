#include "online/platform/platform_collections.h"

#include "online/base/online_task_runner.h"

void AppendStringPairs(StringPairMap& Destination, const StringPairMap& Source) {
  if (&Destination == &Source) return;
  for (const auto& Pair : Source) Destination.Add(Pair.Key, Pair.Value);
}

PlatformPeerEntry& AddFreshPeerEntry(UniqueIdTimedMap& Map, const PlatformUniqueId& Id) {
  PlatformPeerEntry Fresh;
  Fresh.LastSeen = OnlineClockSeconds();
  return Map.Add(Id, static_cast<PlatformPeerEntry&&>(Fresh));
}
