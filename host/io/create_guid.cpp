/*
 * Draws 128 random bits from one generator shared by the whole process, then overwrites six of
 * them with the fixed version and variant bits.
 */
#include "host/io/create_guid.h"

#include <mutex>
#include <random>

Guid CreateGuid() {
  static std::mutex Lock;
  static std::mt19937_64 Generator{std::random_device{}()};
  Guid Result;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    // Drawing changes the generator's state, so both draws stay under the lock.
    const uint64_t High = Generator();
    const uint64_t Low = Generator();
    Result.A = uint32_t(High >> 32);
    Result.B = uint32_t(High);
    Result.C = uint32_t(Low >> 32);
    Result.D = uint32_t(Low);
  }
  Result.B = (Result.B & 0xFFFF0FFFu) | 0x00004000u;  // version 4
  Result.C = (Result.C & 0x3FFFFFFFu) | 0x80000000u;  // variant bits: never zero
  return Result;
}
