#pragma once
// Small integer handles (slots in a GPU-side table) handed out below a limit
// and taken back: the most recently returned index is handed out first.
#include <cstdint>

#include "core/containers/dyn_array.h"

class IndexFreeList {
 public:
  explicit IndexFreeList(int32_t Limit) : Limit(Limit) {}

  // The last returned index, else the next never-used one below the limit,
  // else -1.
  int32_t Acquire() {
    if (!Returned.IsEmpty()) {
      const int32_t Index = Returned[Returned.GetCount() - 1];
      Returned.RemoveAt(Returned.GetCount() - 1, 1, false);
      return Index;
    }
    return NextUnused < Limit ? NextUnused++ : -1;
  }
  // Takes *Handle back and sets it to -1; nothing for -1.
  void Release(int32_t* Handle) {
    if (*Handle == -1) return;
    Returned.Add(*Handle);
    *Handle = -1;
  }

  int32_t GetLimit() const { return Limit; }
  int32_t GetReturnedCount() const { return Returned.GetCount(); }

 private:
  int32_t Limit;
  int32_t NextUnused = 0;
  DynArray<int32_t> Returned;
};
