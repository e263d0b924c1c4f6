/*
 * Makes two of the service's state-holding objects, returning null when memory runs out.
 */
#include "online/platform/service_records.h"

#include <new>

OnlineInterfaceBase* MakeSharedLists(OnlinePlatformService&) { return new (std::nothrow) PlatformSharedLists(); }

OnlineInterfaceBase* MakeListService(OnlinePlatformService& Service) {
  return new (std::nothrow) PlatformListService(&Service);
}
