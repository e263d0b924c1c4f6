/*
 * Finds by repeated halving how finely this machine rounds doubles, then derives the predicates'
 * error bounds from that. The constants are zero until InitExactPredicates has run, so it must
 * come before their first use.
 */
#include "mesh/conversion/exact_predicates.h"

ExactPredicateConstants ExactPredicates{};

void InitExactPredicates() {
  // volatile keeps each sum rounded to a double: without it an extended
  // precision register could keep 1 + epsilon apart from 1 for longer.
  volatile double Check = 1.0;
  double PreviousCheck = 1.0;
  double Epsilon = 1.0;
  double Splitter = 1.0;
  bool EveryOther = true;
  // With 53-bit doubles the loop stops after 53 passes at Epsilon = 2^-53, where 1 + Epsilon
  // rounds to 1. Splitter doubled on the 27 odd passes, so adding 1 gives 2^27 + 1 = 134217729.
  do {
    PreviousCheck = Check;
    Epsilon *= 0.5;
    if (EveryOther) Splitter *= 2.0;
    EveryOther = !EveryOther;
    Check = 1.0 + Epsilon;
  } while (Check != 1.0 && Check != PreviousCheck);
  Splitter += 1.0;

  ExactPredicateConstants& C = ExactPredicates;
  C.Splitter = Splitter;
  C.Epsilon = Epsilon;
  C.ResultErrorBound = (3.0 + 8.0 * Epsilon) * Epsilon;
  C.Orient2dErrorBoundA = (3.0 + 16.0 * Epsilon) * Epsilon;
  C.Orient2dErrorBoundB = (2.0 + 12.0 * Epsilon) * Epsilon;
  C.Orient2dErrorBoundC = (9.0 + 64.0 * Epsilon) * Epsilon * Epsilon;
  C.Orient3dErrorBoundA = (7.0 + 56.0 * Epsilon) * Epsilon;
  C.Orient3dErrorBoundB = (3.0 + 28.0 * Epsilon) * Epsilon;
  C.Orient3dErrorBoundC = (26.0 + 288.0 * Epsilon) * Epsilon * Epsilon;
  C.InCircleErrorBoundA = (10.0 + 96.0 * Epsilon) * Epsilon;
  C.InCircleErrorBoundB = (4.0 + 48.0 * Epsilon) * Epsilon;
  C.InCircleErrorBoundC = (44.0 + 576.0 * Epsilon) * Epsilon * Epsilon;
  C.InSphereErrorBoundA = (16.0 + 224.0 * Epsilon) * Epsilon;
  C.InSphereErrorBoundB = (5.0 + 72.0 * Epsilon) * Epsilon;
  C.InSphereErrorBoundC = (71.0 + 1408.0 * Epsilon) * Epsilon * Epsilon;
  C.IsInitialized = 1;
}
