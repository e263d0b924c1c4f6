/*
 * Puts candidate teams in ascending order of member count and reservations in descending order,
 * with TeamCandidateBefore as the one rule behind both the introsort and the heap sort of teams.
 */
#include "online/actions/reservation_sorts.h"

#include "core/sorting.h"
#include "platform/crt_random.h"

bool TeamCandidateBefore(const TeamCandidate& A, const TeamCandidate& B) {
  if (A.MemberCount == B.MemberCount) return (RunTimeRandom() & 1) != 0;
  return A.MemberCount < B.MemberCount;
}

namespace {
// The comparison as a callable the sort can inline.
constexpr auto CandidateOrder = [](const TeamCandidate& A, const TeamCandidate& B) { return TeamCandidateBefore(A, B); };
}  // namespace

void SortTeamCandidates(TeamCandidate* Candidates, int32_t Count) {
  IntroSort<IntroSortSteps>(Candidates, Count, CandidateOrder);
}

void HeapSortTeamCandidates(TeamCandidate* Candidates, int32_t Count) { HeapSort(Candidates, Count, CandidateOrder); }

// Only the pointers are reordered; the reservations stay where they are, so the caller's own array
// of them keeps its order.
void SortReservationsBySizeDescending(OnlineIdTextRecordLists** Reservations, int32_t Count) {
  IntroSort<IntroSortSteps>(Reservations, Count, [](const OnlineIdTextRecordLists* A, const OnlineIdTextRecordLists* B) {
    return A->Members.GetCount() > B->Members.GetCount();
  });
}
