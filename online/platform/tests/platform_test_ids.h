#pragma once
// The platform id the SDK stand-in gives the local user in these tests.
#include <cstdint>

inline constexpr uint64_t SelfId = 0x0110000100000005ull;
