#pragma once
// Bytes from the operating system's random source, for secrets a peer must
// not guess (tickets, nonces, keys): getrandom(2), or /dev/urandom where the
// call is missing. Never a seeded generator of ours. Any thread.
#include <cstddef>

// Fills Count bytes at Out. False (and Out cleared) only when neither source
// answers; callers then refuse what they were about to make rather than
// make it from guessable bytes.
bool FillSystemRandom(void* Out, size_t Count);
