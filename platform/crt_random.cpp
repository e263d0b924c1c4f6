/*
 * Routes the free seed and draw calls to one thread-local generator.
 */
#include "platform/crt_random.h"

namespace {
thread_local RandomGenerator15 ThreadGenerator;
}  // namespace

void SeedRunTimeRandom(uint32_t Seed) { ThreadGenerator.Seed(Seed); }

int32_t RunTimeRandom() { return ThreadGenerator.Next(); }
