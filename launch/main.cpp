// The application's entry point. Until start-up and the frame loop exist it
// runs a short self-check of the shared containers and exits 0 when they
// behave.
#include "launch/containers/dyn_array.h"
#include "launch/containers/hash_map.h"
#include "launch/containers/string.h"

#include <cstdio>

int main() {
  DynArray<int> Values;
  for (int i = 0; i < 100; ++i) Values.Add(i * i);
  Values.RemoveAtSwap(0);
  HashMap<String, int> Lengths;
  for (const char16_t* Text : {u"alpha", u"beta", u"gamma", u"delta", u"beta"}) {
    Lengths.Add(Text, String(Text).GetLength());
  }
  const bool Ok = Values.GetCount() == 99 && Values[0] == 99 * 99 && Values.Find(4) == 2 &&
                  Lengths.GetCount() == 4 && *Lengths.Find(u"gamma") == 5;
  std::printf("containers self-check: %s\n", Ok ? "ok" : "FAILED");
  return Ok ? 0 : 1;
}
