// The reservation sorts: order, the random tie and the small cases.
#include "online/actions/reservation_sorts.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/crt_random.h"

namespace {

// Reducing the candidates to their team numbers lets one comparison check the whole order.
std::vector<int32_t> TeamsOf(const std::vector<TeamCandidate>& Candidates) {
  std::vector<int32_t> Out;
  for (const TeamCandidate& Candidate : Candidates) Out.push_back(Candidate.Team);
  return Out;
}

TEST(ReservationSortsTest, CandidatesGoByCountAndEqualCountsEachComeFirstInSomeRuns) {
  // A fixed seed makes the random draws repeat, so the checks on sets of outcomes do not vary from
  // one test run to the next.
  SeedRunTimeRandom(1);
  std::vector<TeamCandidate> Three{{0, 3}, {1, 1}, {2, 2}};
  SortTeamCandidates(Three.data(), 3);
  EXPECT_EQ(TeamsOf(Three), (std::vector<int32_t>{1, 2, 0}));

  // Below and above the selection limit, and through the heap fallback.
  for (const int32_t Size : {4, 20}) {
    SCOPED_TRACE(Size);
    std::set<int32_t> First;
    // With 20 equal candidates and an even draw, the chance that a given one never leads in 400
    // runs is 0.95^400, about one in a billion.
    for (int32_t Run = 0; Run < 400; ++Run) {
      std::vector<TeamCandidate> Equal;
      for (int32_t Team = 0; Team < Size; ++Team) Equal.push_back({Team, 5});
      // The smallest count goes in last, so the sort has to carry it from the back to the front of
      // 5 or 21 entries.
      Equal.push_back({99, 1});
      SortTeamCandidates(Equal.data(), int32_t(Equal.size()));
      EXPECT_EQ(Equal[0].Team, 99) << "the smallest count still leads";
      First.insert(Equal[1].Team);
      std::set<int32_t> Seen;
      // A candidate that was lost or written twice would leave this set smaller than the array.
      for (const TeamCandidate& Candidate : Equal) Seen.insert(Candidate.Team);
      EXPECT_EQ(Seen.size(), Equal.size()) << "a permutation";
    }
    EXPECT_EQ(int32_t(First.size()), Size) << "every equal candidate came first in some run";
  }
  std::set<int32_t> HeapFirst;
  for (int32_t Run = 0; Run < 200; ++Run) {
    // This calls the heap sort directly, without relying on the main sort to reach it. Three
    // candidates tie on 2, and the 7 has to end up last.
    std::vector<TeamCandidate> Equal{{0, 2}, {1, 2}, {2, 2}, {3, 7}};
    HeapSortTeamCandidates(Equal.data(), 4);
    EXPECT_EQ(Equal[3].Team, 3);
    HeapFirst.insert(Equal[0].Team);
  }
  EXPECT_EQ(HeapFirst.size(), 3u);
}

TEST(ReservationSortsTest, ReservationsGoLargestFirstAndSmallRangesStay) {
  // The records stay default because the expected order depends on the member count alone.
  auto Make = [](int32_t Members) {
    OnlineIdTextRecordLists Lists;
    for (int32_t Index = 0; Index < Members; ++Index) Lists.Members.Add(OnlineIdTextRecord());
    return Lists;
  };
  std::vector<OnlineIdTextRecordLists> Storage{Make(5), Make(9), Make(1)};
  // Pointers are taken once Storage is complete, since a growing vector would move its elements
  // and leave them dangling.
  std::vector<OnlineIdTextRecordLists*> Pointers{&Storage[0], &Storage[1], &Storage[2]};
  SortReservationsBySizeDescending(Pointers.data(), 3);
  EXPECT_EQ(Pointers[0], &Storage[1]);
  EXPECT_EQ(Pointers[1], &Storage[0]);
  EXPECT_EQ(Pointers[2], &Storage[2]);

  std::vector<OnlineIdTextRecordLists> Many;
  // 37 leaves 4 when divided by 11, so the sizes run 0, 4, 8, 1, 5 and so on through 0 to 10, with
  // many repeats.
  for (int32_t Index = 0; Index < 300; ++Index) Many.push_back(Make((Index * 37) % 11));
  std::vector<OnlineIdTextRecordLists*> ManyPointers;
  for (OnlineIdTextRecordLists& Lists : Many) ManyPointers.push_back(&Lists);
  SortReservationsBySizeDescending(ManyPointers.data(), 300);
  for (size_t Index = 1; Index < ManyPointers.size(); ++Index)
    EXPECT_GE(ManyPointers[Index - 1]->Members.GetCount(), ManyPointers[Index]->Members.GetCount());

  TeamCandidate One{4, 1};
  SortTeamCandidates(&One, 1);
  SortTeamCandidates(nullptr, 0);
  EXPECT_EQ(One.Team, 4);
  // The earlier sort left the group of nine in front, and a range of one must keep it there.
  SortReservationsBySizeDescending(Pointers.data(), 1);
  EXPECT_EQ(Pointers[0], &Storage[1]);
}

}  // namespace
