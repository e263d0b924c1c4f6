#pragma once
// The two sorts of the reservation states: candidate teams by member count
// with equal counts in random order, and reservations by their number of
// members, largest first. Both are the program's introsort (core/sorting.h)
// with its standard steps, which are the steps these orderings ask for:
// depth budget 2 ln(count), selection sort up to 8 values, middle pivot, the
// smaller part sorted next (the left one pushed on equal sizes), heap sort
// when the budget runs out.
//
// The random tie: two candidates of equal count compare "before" when the
// run-time generator's next value (RunTimeRandom) is odd. Each comparison
// draws again, so the same pair may compare differently; the sort's loops
// are bounded by their indexes and end all the same. Seeding the generator
// is the start-up's business.
#include <cstdint>

#include "online/actions/online_records.h"

struct TeamCandidate {
  int32_t Team = 0;
  int32_t MemberCount = 0;
};

// Whether A goes before B: a random draw on equal counts, else the smaller
// count first.
bool TeamCandidateBefore(const TeamCandidate& A, const TeamCandidate& B);

void SortTeamCandidates(TeamCandidate* Candidates, int32_t Count);
// The heap-sort fallback of SortTeamCandidates.
void HeapSortTeamCandidates(TeamCandidate* Candidates, int32_t Count);
// Descending by member count; equal counts end in no particular order.
void SortReservationsBySizeDescending(OnlineIdTextRecordLists** Reservations, int32_t Count);
