// The application's entry point. Until start-up and the frame loop exist it
// runs a short self-check of the shared containers and exits 0 when they
// behave.
#include "launch/containers/dyn_array.h"

#include <cstdio>

int main() {
  DynArray<int> Values;
  for (int i = 0; i < 100; ++i) Values.Add(i * i);
  Values.RemoveAtSwap(0);
  const bool Ok = Values.GetCount() == 99 && Values[0] == 99 * 99 && Values.Find(4) == 2;
  std::printf("containers self-check: %s\n", Ok ? "ok" : "FAILED");
  return Ok ? 0 : 1;
}
