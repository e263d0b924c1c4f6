/*
 * Swaps one atomic word, so concurrent setters each get the value they replaced.
 */
#include "platform/error_mode.h"

#include <atomic>

namespace {
constinit std::atomic<uint32_t> ProcessErrorMode{0};
}  // namespace

uint32_t SetErrorMode(uint32_t Mode) { return ProcessErrorMode.exchange(Mode); }

uint32_t GetErrorMode() { return ProcessErrorMode.load(); }
