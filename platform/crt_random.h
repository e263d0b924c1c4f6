#pragma once
// The run-time's random generator (srand and rand) as our own 15-bit linear
// congruential generator, so that runs with fixed seeds repeat on any C
// library: state = state * 214013 + 2531011 (mod 2^32), result =
// (state >> 16) & 0x7FFF. A generator starts with seed 1, as the C run-time
// does. RandomGenerator15 is the generator itself, for code that keeps one of
// its own; SeedRunTimeRandom/RunTimeRandom use the process's one.
// Threads: the process generator is per thread (each thread starts with
// seed 1), as the C run-time keeps it.
#include <cstdint>

inline constexpr int32_t RunTimeRandomMax = 0x7FFF;

class RandomGenerator15 {
 public:
  constexpr explicit RandomGenerator15(uint32_t Seed = 1) : State(Seed) {}
  void Seed(uint32_t NewSeed) { State = NewSeed; }
  int32_t Next() {
    State = State * 214013u + 2531011u;
    return int32_t((State >> 16) & 0x7FFF);
  }
  // Next() / RunTimeRandomMax: a value in [0, 1].
  float NextFraction() { return float(Next()) / float(RunTimeRandomMax); }

 private:
  uint32_t State;
};

void SeedRunTimeRandom(uint32_t Seed);
int32_t RunTimeRandom();
