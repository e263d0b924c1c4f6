#pragma once
// Ticks a platform service (its worker runs on its own) until Done holds or
// 5 s have passed; the tests of the services wait for their tasks with it.
#include <unistd.h>

#include <cstdint>

#include "online/platform/platform_service.h"

template <typename Condition>
bool TickServiceUntil(OnlinePlatformService& Service, Condition Done) {
  for (int32_t Step = 0; Step < 2500 && !Done(); ++Step) {
    Service.Tick(0.01f);
    usleep(2000);
  }
  return Done();
}
