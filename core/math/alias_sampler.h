#pragma once
// A table for picking one of n entries with given weights in constant time
// (the alias method): column c is kept with probability Probabilities[c],
// otherwise its alias is taken. A pick spends two uniform draws in [0, 1):
// the first decides between the column and its alias, the second chooses
// the column.
//
// Built from weights, validated: a negative or non-finite weight counts as
// 0, and a set without any positive weight gives an empty table (count 0),
// which callers treat as "nothing to pick". Every alias lies below the
// count, so a pick never leaves the table.
#include <cmath>
#include <cstdint>
#include <span>

#include "core/containers/dyn_array.h"

class AliasSampler {
 public:
  int32_t GetCount() const { return Probabilities.GetCount(); }
  bool IsEmpty() const { return Probabilities.IsEmpty(); }
  const DynArray<float>& GetProbabilities() const { return Probabilities; }
  const DynArray<int32_t>& GetAliases() const { return Aliases; }

  // Replaces the table by one over Weights; false (an empty table) when no
  // weight is positive.
  bool Build(std::span<const float> Weights) {
    Probabilities.Empty();
    Aliases.Empty();
    const int32_t Count = int32_t(Weights.size());
    double Total = 0.0;
    for (float W : Weights) Total += Usable(W);
    if (Count == 0 || !(Total > 0.0) || !std::isfinite(Total)) return false;
    DynArray<double> Scaled;
    DynArray<int32_t> Small, Large;
    Scaled.Reserve(Count);
    for (int32_t i = 0; i < Count; ++i) {
      Scaled.Add(double(Usable(Weights[size_t(i)])) * double(Count) / Total);
      Probabilities.Add(1.0f);
      Aliases.Add(i);
      (Scaled[i] < 1.0 ? Small : Large).Add(i);
    }
    while (!Small.IsEmpty() && !Large.IsEmpty()) {
      const int32_t Low = Small.Pop();
      const int32_t High = Large.Last();
      Probabilities[Low] = float(Scaled[Low]);
      Aliases[Low] = High;
      Scaled[High] -= 1.0 - Scaled[Low];
      if (Scaled[High] < 1.0) {
        Large.Pop();
        Small.Add(High);
      }
    }
    // What is left (rounding) keeps its own column.
    return true;
  }

  // The entry for draws Decide and Choose (both in [0, 1)); -1 when empty.
  int32_t Pick(float Decide, float Choose) const {
    const int32_t Count = GetCount();
    if (Count == 0) return -1;
    int32_t Column = int32_t(Choose * float(Count));
    Column = Column < 0 ? 0 : (Column >= Count ? Count - 1 : Column);
    return Decide < Probabilities[Column] ? Column : Aliases[Column];
  }

 private:
  static float Usable(float W) { return std::isfinite(W) && W > 0.0f ? W : 0.0f; }
  DynArray<float> Probabilities;
  DynArray<int32_t> Aliases;
};
