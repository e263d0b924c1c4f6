// The one fuzz program: every fuzz target is linked into it, and the name
// the program was started under (a link named after the target, in the
// target's build folder) picks the entry that runs. One program links once
// and takes the disk of one, where a program per target linked every
// library again for each.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmake/fuzz_entries.h"

namespace {

FuzzEntryFunction ChosenEntry = nullptr;

const char* BaseName(const char* Path) {
  const char* Slash = std::strrchr(Path, '/');
  return Slash ? Slash + 1 : Path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv) {
  const char* Name = (*Argc > 0 && (*Argv)[0]) ? BaseName((*Argv)[0]) : "";
  for (int i = 0; i < FuzzEntryCount; ++i) {
    if (std::strcmp(Name, FuzzEntries[i].Name) == 0) {
      ChosenEntry = FuzzEntries[i].Entry;
      return 0;
    }
  }
  std::fprintf(stderr, "%s names no fuzz target; start the program through the link of one of:\n", Name);
  for (int i = 0; i < FuzzEntryCount; ++i) std::fprintf(stderr, "  %s\n", FuzzEntries[i].Name);
  std::exit(2);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) { return ChosenEntry(Data, Size); }
