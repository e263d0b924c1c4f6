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

int32_t AddUniqueId(UniqueIdArray& Ids, const PlatformUniqueId& Id) { return Ids.AddUnique(Id); }

int32_t IndexOfId(const UniqueIdArray& Ids, const PlatformUniqueId& Id) { return Ids.Find(Id); }
