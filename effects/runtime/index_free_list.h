#pragma once
// Small integer handles (slots in a GPU-side table) handed out below a limit
// and taken back: the most recently returned index is handed out first.
#include <cstdint>

#include "core/containers/dyn_array.h"

//
// With DeferReuse, a released index waits in a list of its own until
// RecycleReleased: a slot the graphics processor may still use this frame
// is not handed out again before the frame's count pass.
class IndexFreeList {
 public:
  explicit IndexFreeList(int32_t Limit, bool DeferReuse = false) : Limit(Limit), DeferReuse(DeferReuse) {}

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
    (DeferReuse ? Released : Returned).Add(*Handle);
    *Handle = -1;
  }
  // Makes the released indices reusable (after the reusable ones).
  void RecycleReleased() {
    Returned.Append(Released.GetData(), Released.GetCount());
    Released.Reset();
  }

  int32_t GetLimit() const { return Limit; }
  void SetLimit(int32_t NewLimit) { Limit = NewLimit; }
  // Indices given back, reusable or waiting.
  int32_t GetReturnedCount() const { return Returned.GetCount() + Released.GetCount(); }
  int32_t GetReusableCount() const { return Returned.GetCount(); }
  const DynArray<int32_t>& GetReleased() const { return Released; }
  // Indices ever handed out (the next never-used one).
  int32_t GetUsedCount() const { return NextUnused; }

 private:
  int32_t Limit;
  bool DeferReuse;
  int32_t NextUnused = 0;
  DynArray<int32_t> Returned;
  DynArray<int32_t> Released;
};
