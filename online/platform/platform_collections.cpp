/*
 * Merges and fills the keyed collections, leaving the replacement of equal keys to the map's Add.
 */
#include "online/platform/platform_collections.h"

#include "online/base/online_task_runner.h"

void AppendStringPairs(StringPairMap& Destination, const StringPairMap& Source) {
  // Adding to a map while the loop walks that same map could move its elements.
  if (&Destination == &Source) return;
  for (const auto& Pair : Source) Destination.Add(Pair.Key, Pair.Value);
}

PlatformPeerEntry& AddFreshPeerEntry(UniqueIdTimedMap& Map, const PlatformUniqueId& Id) {
  PlatformPeerEntry Fresh;
  Fresh.LastSeen = OnlineClockSeconds();
  return Map.Add(Id, static_cast<PlatformPeerEntry&&>(Fresh));
}

void ServerRuleCollector::Add(const String& Key, const String& Value, int32_t Limit) {
  // With Limit 2 and keys a and b kept, B still replaces b, while c is counted and dropped.
  if (Rules.GetCount() >= Limit && Rules.FindIndex(Key) < 0) {
    ++Ignored;
    return;
  }
  // An equal key (letter case aside) is replaced in its slot, spelling and
  // value alike.
  Rules.Add(Key, Value);
}

StringPairMap ServerRuleCollector::ToPairs() const {
  StringPairMap Out;
  for (const auto& Pair : Rules) Out.Add(Pair.Key, Pair.Value);
  return Out;
}
