#pragma once
// Two objects the platform service makes at start-up that hold state only:
// the shared lists (the twelfth reference; the ticket service keeps a
// second reference to the same object) and the eighth object, with its
// three events, its owning service and its lists. Both start empty.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "online/base/online_service_base.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/service_events.h"

class OnlinePlatformService;

// Three lists, empty when made.
class PlatformSharedLists final : public OnlineInterfaceBase {
 public:
  DynArray<PlatformUniqueId> Lists[3];
};

class PlatformListService final : public OnlineInterfaceBase {
 public:
  explicit PlatformListService(OnlinePlatformService* Owner) : Owner(Owner) {}
  ServiceEvent<bool> Events[3];
  OnlinePlatformService* Owner;  // not owned
  uint8_t Flag = 0;
  DynArray<PlatformUniqueId> Lists[4];
};

// The creation rows of the two objects.
OnlineInterfaceBase* MakeSharedLists(OnlinePlatformService& Service);
OnlineInterfaceBase* MakeListService(OnlinePlatformService& Service);
