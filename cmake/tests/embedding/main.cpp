// Uses a container of the embedded tree through its own include path, so a
// missing include directory or library link fails the build, and a wrong
// result fails the run.
#include <cstdio>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"

int main() {
  DynArray<int> Values;
  for (int i = 0; i < 100; ++i) Values.Add(i);
  int Sum = 0;
  for (int Value : Values) Sum += Value;
  String Text(u"embedded");
  if (Sum != 4950 || Values.GetCount() != 100 || Text.GetLength() != 8) {
    std::printf("embedding: unexpected results %d %d %d\n", Sum, int(Values.GetCount()), int(Text.GetLength()));
    return 1;
  }
  std::printf("embedding: ok\n");
  return 0;
}
