#pragma once
// The process's one exit request: the frame loop ends after the frame in
// which it was raised, and long-lived helpers made while it is raised skip
// their process-wide registrations. Any thread may read the flag.
#include <atomic>
#include <cstdint>

// Asks the frame loop to end after the current frame; Force is kept as the
// last request's value.
void RequestExit(int32_t Force);

extern std::atomic<uint8_t> ExitRequested;
extern int32_t LastExitRequest;
