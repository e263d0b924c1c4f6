// The reservation sorts against std::sort with the same comparisons.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/common/sort_on_copies.h"
#include "online/actions/reservation_sorts.h"

namespace {

// Compares the two library sorts with std::sort on identical inputs, at 100 and 10,000 elements.
// Fixed random seeds give both sides of a pair the same starting order, and SortFreshCopies
// receives that input together with a callable that sorts a work vector in place. Reservations are
// sorted through pointers, so the lists themselves never move.
std::vector<TeamCandidate> MakeCandidates(int64_t Count) {
  std::vector<TeamCandidate> Out(static_cast<size_t>(Count));
  for (int64_t Index = 0; Index < Count; ++Index) Out[size_t(Index)] = {int32_t(Index), int32_t(Index)};
  std::shuffle(Out.begin(), Out.end(), std::mt19937(1234));
  return Out;
}

struct Reservations {
  std::vector<OnlineIdTextRecordLists> Storage;
  // Points into Storage, which gets its full size in the constructor and never grows, so the
  // addresses stay valid.
  std::vector<OnlineIdTextRecordLists*> Pointers;
  explicit Reservations(int64_t Count) : Storage(size_t(Count)) {
    std::mt19937 Random(99);
    for (OnlineIdTextRecordLists& Lists : Storage) {
      // Sizes run from 0 to 15, so larger inputs contain many equal keys.
      const uint32_t Members = Random() % 16;
      for (uint32_t Index = 0; Index < Members; ++Index) Lists.Members.Add(OnlineIdTextRecord());
      Pointers.push_back(&Lists);
    }
  }
};

// The strict comparison returns false both ways for equal sizes, as std::sort requires; using >=
// would break its ordering rules.
bool LargerFirst(const OnlineIdTextRecordLists* A, const OnlineIdTextRecordLists* B) {
  return A->Members.GetCount() > B->Members.GetCount();
}

void OursCandidates(benchmark::State& State) {
  SortFreshCopies(State, MakeCandidates(State.range(0)),
          [](std::vector<TeamCandidate>& Work) { SortTeamCandidates(Work.data(), int32_t(Work.size())); });
}

void StdCandidates(benchmark::State& State) {
  SortFreshCopies(State, MakeCandidates(State.range(0)),
          [](std::vector<TeamCandidate>& Work) { std::sort(Work.begin(), Work.end(), TeamCandidateBefore); });
}

void OursReservations(benchmark::State& State) {
  // Must outlive the sort call, because the work vectors hold pointers into it.
  const Reservations Input(State.range(0));
  SortFreshCopies(State, Input.Pointers, [](std::vector<OnlineIdTextRecordLists*>& Work) {
    SortReservationsBySizeDescending(Work.data(), int32_t(Work.size()));
  });
}

void StdReservations(benchmark::State& State) {
  const Reservations Input(State.range(0));
  SortFreshCopies(State, Input.Pointers,
          [](std::vector<OnlineIdTextRecordLists*>& Work) { std::sort(Work.begin(), Work.end(), LargerFirst); });
}

}  // namespace

BENCHMARK(OursCandidates)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(StdCandidates)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(OursReservations)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(StdReservations)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
