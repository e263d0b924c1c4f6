/*
 * Stores the request's value first, then raises the flag readers poll.
 */
#include "host/startup/exit_request.h"

std::atomic<uint8_t> ExitRequested{0};
int32_t LastExitRequest = 0;

void RequestExit(int32_t Force) {
  LastExitRequest = Force;
  ExitRequested.store(1);
}
