#pragma once
// Times Sort over a fresh copy of Input on every iteration (the copy is not
// timed), so each run sorts the same unsorted data; items are range(0).
#include <benchmark/benchmark.h>

#include <vector>

template <typename T, typename SortFn>
void SortFreshCopies(benchmark::State& State, const std::vector<T>& Input, SortFn&& Sort) {
  std::vector<T> Work;
  for (auto _ : State) {
    State.PauseTiming();
    Work = Input;
    State.ResumeTiming();
    Sort(Work);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
