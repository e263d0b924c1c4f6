#pragma once
// The error bounds of the adaptive-precision geometric predicates
// (orientation in 2-D and 3-D, in-circle, in-sphere), measured from the
// machine's double arithmetic once at start-up.
#include <cstdint>

struct ExactPredicateConstants {
  double Splitter;  // 2^ceil(p/2) + 1 for a p-bit significand
  double Epsilon;   // largest power of two e with 1 + e == 1
  double ResultErrorBound;
  double Orient2dErrorBoundA;
  double Orient2dErrorBoundB;
  double Orient2dErrorBoundC;
  double Orient3dErrorBoundA;
  double Orient3dErrorBoundB;
  double Orient3dErrorBoundC;
  double InCircleErrorBoundA;
  double InCircleErrorBoundB;
  double InCircleErrorBoundC;
  double InSphereErrorBoundA;
  double InSphereErrorBoundB;
  double InSphereErrorBoundC;
  uint8_t IsInitialized;
};

// Process-wide, unlocked: written by InitExactPredicates only.
extern ExactPredicateConstants ExactPredicates;

// Measures epsilon and the splitter and derives the bounds. Every run stores
// the same values, so running it again (or on two threads) is harmless.
void InitExactPredicates();
