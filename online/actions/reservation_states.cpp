/*
 * Keeps the reserved players for the handlers in two stores: groups under a leader, spread over
 * teams, and single players under an owner. Testing and adding are separate steps: AddReservation
 * runs neither HasRoomForRequest nor IsRequestCompatible, so a caller has to ask them first.
 * Lookups are linear searches by id, and an index they return holds only until the next removal,
 * which moves the last reservation into the gap. ReservedCount is kept by hand beside the lists,
 * so code that adds or drops a player must adjust it too. Team sizes are not stored but counted
 * afresh from the reservations.
 */
#include "online/actions/reservation_states.h"

#include <algorithm>
#include <string_view>

#include "core/diagnostics.h"
#include "host/text/text.h"
#include "online/actions/reservation_sorts.h"
#include "platform/crt_random.h"

DEFINE_REFLECTED_CLASS(TeamReservationState, u"/Script/OnlineActions", 0x1000000c)
DEFINE_REFLECTED_CLASS(SimpleReservationState, u"/Script/OnlineActions", 0x1000000c)

namespace {

bool SameId(const OnlineUniqueIdRef& A, const OnlineUniqueIdRef& B) { return UniqueIdRefEquals(A, B); }
bool ValidId(const OnlineUniqueIdRef& Id) { return Id.IsValid() && Id->IsValid(); }

// Compares by length and exact characters, so case matters.
bool SameWideText(const String& A, const char16_t* B) {
  return std::u16string_view(A.GetText(), size_t(A.GetLength())) == std::u16string_view(B);
}
bool SameWideText(const String& A, const String& B) {
  return std::u16string_view(A.GetText(), size_t(A.GetLength())) ==
         std::u16string_view(B.GetText(), size_t(B.GetLength()));
}

// The categories present and whether every player consents to mixing.
struct CategorySet {
  bool Has[4] = {false, false, false, false};
  bool AllConsent = true;
  int32_t Count() const { return int32_t(Has[0]) + Has[1] + Has[2] + Has[3]; }
  void Add(const OnlineIdTextRecord& Player) {
    // PlatformCategoryOf returns one of the category constants itself, not a copy of the text, so
    // comparing pointers is enough here. A text that matches none of the first three lands in slot
    // 3.
    const char16_t* Category = PlatformCategoryOf(Player.Text2);
    const int32_t Index = Category == CategoryA   ? 0
                          : Category == CategoryB ? 1
                          : Category == CategoryC ? 2
                                                              : 3;
    Has[Index] = true;
    AllConsent = AllConsent && Player.Flag != 0;
  }
};

// Drops one occurrence only and keeps the order of the rest; an id listed twice stays listed once.
void RemoveFirstId(DynArray<OnlineUniqueIdRef>& Ids, const OnlineUniqueIdRef& Id) {
  for (int32_t Index = 0; Index < Ids.GetCount(); ++Index) {
    if (SameId(Ids[Index], Id)) {
      Ids.RemoveAt(Index);
      return;
    }
  }
}

}  // namespace

// The mode names are built on first call, so they are ready even for a state constructed while
// other static objects are still being set up.
const InternedName& TeamChoiceFewestMembers() {
  static const InternedName Name(u"FewestMembers");
  return Name;
}
const InternedName& TeamChoiceMostMembers() {
  static const InternedName Name(u"MostMembers");
  return Name;
}
const InternedName& TeamChoiceRandom() {
  static const InternedName Name(u"RandomTeam");
  return Name;
}
const InternedName& TeamChoiceKeepRequested() {
  static const InternedName Name(u"KeepRequested");
  return Name;
}

const char16_t* PlatformCategoryOf(const String& Text2) {
  for (const char16_t* Category : {CategoryA, CategoryB, CategoryC})
    if (SameWideText(Text2, Category)) return Category;
  return OtherCategory;
}

// The player is copied to RemovedMembers before the removal, because RemoveAtSwap puts the last
// member into its slot. An index out of range changes nothing.
void TakePlayerOut(OnlineIdTextRecordLists& Reservation, int32_t Index) {
  if (Index < 0 || Index >= Reservation.Members.GetCount()) return;
  Reservation.RemovedMembers.Add(Reservation.Members[Index]);
  Reservation.Members.RemoveAtSwap(Index);
}

int32_t TakeOutPlayersWithId(OnlineIdTextRecordLists& Reservation, const OnlineIdTextRecord& Player) {
  int32_t Taken = 0;
  // Walks from the back: the member that RemoveAtSwap moves into the gap comes from the end and
  // has already been checked, so none is skipped.
  for (int32_t Index = Reservation.Members.GetCount() - 1; Index >= 0; --Index) {
    if (!SameId(Reservation.Members[Index].Id.Id, Player.Id.Id)) continue;
    TakePlayerOut(Reservation, Index);
    ++Taken;
  }
  return Taken;
}

// ---------------------------------------------------------------------------
// TeamReservationState

TeamReservationState::TeamReservationState() : TeamChoiceMode(TeamChoiceFewestMembers()) {}

// A MaxSlots below 1 is refused before any field is written, so the state keeps its old contents.
// Otherwise all reservations are dropped and the count starts again at 0.
bool TeamReservationState::Init(int32_t Teams, int32_t Size, int32_t MaxSlots, const InternedName& Name,
                                int32_t Default, uint8_t Removal) {
  if (MaxSlots < 1) return false;
  StateName = Name;
  DefaultTeam = Default;
  TeamCount = Teams;
  TeamSize = Size;
  MaxReservations = MaxSlots;
  Reservations.Empty(MaxSlots);
  ReservedCount = 0;
  AllowRemoval = Removal;
  AfterReservationsChanged();
  return true;
}

// The team is chosen before the request is stored, so the request's own players do not count
// against the room it needs. Team -1 means no team can take it, and nothing has changed by then.
// The stored copy gets the chosen team; the request keeps its own.
bool TeamReservationState::AddReservation(const OnlineIdTextRecordLists& Request) {
  const int32_t Team = ChooseTeamForRequest(Request);
  if (Team == -1) return false;
  ReservedCount += Request.Members.GetCount();
  Reservations.Add(Request);
  Reservations[Reservations.GetCount() - 1].Team = Team;
  AfterReservationsChanged();
  return true;
}

bool TeamReservationState::RemoveReservation(const SharedRefAndByteArray& Leader) {
  const int32_t Index = FindReservationByLeader(Leader);
  if (Index < 0) return false;
  // Held refers into Reservations, so the count and MemberIds must be brought up to date before
  // RemoveAtSwap puts another reservation in this place.
  OnlineIdTextRecordLists& Held = Reservations[Index];
  ReservedCount -= Held.Members.GetCount();
  for (const OnlineIdTextRecord& Player : Held.Members) RemoveFirstId(MemberIds, Player.Id.Id);
  Reservations.RemoveAtSwap(Index);
  AfterReservationsChanged();
  return true;
}

// Takes the player out of the first reservation that holds it, including duplicate records there,
// each of which lowers ReservedCount. A reservation left without members is dropped. MemberIds is
// not touched here, unlike in RemoveReservation.
bool TeamReservationState::RemoveMember(const OnlineIdTextRecord& Player) {
  if (Reservations.IsEmpty()) return false;
  bool Found = false;
  for (int32_t Index = 0; Index < Reservations.GetCount() && !Found;) {
    OnlineIdTextRecordLists& Held = Reservations[Index];
    // A leader who leaves a group of several hands it on first, while the other members can still
    // be looked through.
    if (SameId(Player.Id.Id, Held.Leader.Id) && Held.Members.GetCount() > 1) {
      for (const OnlineIdTextRecord& Other : Held.Members) {
        if (SameId(Other.Id.Id, Held.Leader.Id) || !ValidId(Other.Id.Id)) continue;
        // A member who already leads another reservation is passed over: FindReservationByLeader
        // returns the first match, so a second reservation under the same leader could not be
        // reached by its key.
        if (FindReservationByLeader(Other.Id) != -1) continue;
        Held.Leader.Id = Other.Id.Id;
        break;
      }
    }
    for (int32_t Member = 0; Member < Held.Members.GetCount(); ++Member) {
      if (!SameId(Held.Members[Member].Id.Id, Player.Id.Id)) continue;
      TakePlayerOut(Held, Member);
      // Steps back so that the member swapped into this slot is examined as well.
      --Member;
      --ReservedCount;
      Found = true;
    }
    if (Held.Members.IsEmpty()) {
      Reservations.RemoveAtSwap(Index);
      // Index stays, since the last reservation now sits in this slot.
      continue;
    }
    ++Index;
  }
  if (!Found) return false;
  AfterReservationsChanged();
  return true;
}

int32_t TeamReservationState::FindReservationByLeader(const SharedRefAndByteArray& Leader) const {
  for (int32_t Index = 0; Index < Reservations.GetCount(); ++Index)
    if (SameId(Reservations[Index].Leader.Id, Leader.Id)) return Index;
  return -1;
}

int32_t TeamReservationState::FindReservationOfMember(const OnlineIdTextRecord& Player) const {
  for (int32_t Index = 0; Index < Reservations.GetCount(); ++Index)
    for (const OnlineIdTextRecord& Member : Reservations[Index].Members)
      if (SameId(Member.Id.Id, Player.Id.Id)) return Index;
  return -1;
}

// Tests the request against the size of one team and the total, not against the room left in a
// team. With TeamSize 4, MaxReservations 8 and two teams of 3, a request of 2 passes (3 + 3 + 2 =
// 8), yet TeamHasRoomForRequest refuses it, as 3 + 2 is over 4.
bool TeamReservationState::HasRoomForRequest(const OnlineIdTextRecordLists& Request) const {
  const int32_t Count = Request.Members.GetCount();
  return Count >= 1 && Count <= TeamSize && ReservedCount + Count <= MaxReservations;
}

int32_t TeamReservationState::CountMembersInTeam(int32_t Team) const {
  int32_t Count = 0;
  for (const OnlineIdTextRecordLists& Held : Reservations) {
    if (Held.Team != Team) continue;
    // Members without a valid id take no place in the team, though ReservedCount includes them.
    for (const OnlineIdTextRecord& Member : Held.Members) Count += ValidId(Member.Id.Id) ? 1 : 0;
  }
  return Count;
}

bool TeamReservationState::TeamHasRoomForRequest(const OnlineIdTextRecordLists& Request) const {
  for (int32_t Team = 0; Team < TeamCount; ++Team)
    if (CountMembersInTeam(Team) + Request.Members.GetCount() <= TeamSize) return true;
  return false;
}

// Decides whether the request's platform categories may join those already present. Players of
// categories 1 or 2 against category 0 are refused outright under RestrictPlatformMix. Otherwise a
// side that meets a category it lacks must consent with every player. Example without the
// restriction: existing {0}, requested {0, 1} gives Shared = 1; the request has 2 categories, so
// the existing players must all consent, while the existing side has 1, so the requesters need
// not.
bool TeamReservationState::IsRequestCompatible(const OnlineIdTextRecordLists& Request) const {
  CategorySet Existing;
  for (const OnlineIdTextRecordLists& Held : Reservations)
    for (const OnlineIdTextRecord& Member : Held.Members) Existing.Add(Member);
  // With no players held there is nobody to mix with, so the first request passes whatever it
  // contains.
  if (Existing.Count() == 0) return true;
  CategorySet Requested;
  for (const OnlineIdTextRecord& Member : Request.Members) Requested.Add(Member);
  const bool MixConflict = ((Requested.Has[1] || Requested.Has[2]) && Existing.Has[0]) ||
                           (Requested.Has[0] && (Existing.Has[1] || Existing.Has[2]));
  int32_t Shared = 0;
  for (int32_t Index = 0; Index < 4; ++Index) Shared += (Existing.Has[Index] && Requested.Has[Index]) ? 1 : 0;
  if (MixConflict && RestrictPlatformMix) return false;
  if (Shared != Requested.Count() && !Existing.AllConsent) return false;
  if (Shared != Existing.Count() && !Requested.AllConsent) return false;
  return true;
}

// Returns the team for the request, or -1 when none has room. Example with TeamSize 4, teams
// holding 3, 1 and 2, and a request of 2: team 0 drops out (3 + 2 = 5), so FewestMembers gives
// team 1 and MostMembers gives team 2.
int32_t TeamReservationState::ChooseTeamForRequest(const OnlineIdTextRecordLists& Request) const {
  const int32_t Count = Request.Members.GetCount();
  // With fewer than two teams there is no choice to make and no room is tested here; the caller's
  // room test has to cover it.
  if (TeamCount < 2) return DefaultTeam;
  if (TeamChoiceMode == TeamChoiceKeepRequested())
    return CountMembersInTeam(Request.Team) + Count <= TeamSize ? Request.Team : -1;
  DynArray<TeamCandidate> Candidates;
  for (int32_t Team = 0; Team < TeamCount; ++Team) {
    const int32_t InTeam = CountMembersInTeam(Team);
    if (InTeam + Count <= TeamSize) Candidates.Add(TeamCandidate{Team, InTeam});
  }
  if (Candidates.IsEmpty()) return -1;
  if (TeamChoiceMode == TeamChoiceFewestMembers() || TeamChoiceMode == TeamChoiceMostMembers()) {
    SortTeamCandidates(Candidates.GetData(), Candidates.GetCount());
    // One ascending sort serves both modes, read from the front or from the back. Ties come out in
    // random order, so equal teams do not always favour the lowest number.
    return TeamChoiceMode == TeamChoiceFewestMembers() ? Candidates[0].Team : Candidates.Last().Team;
  }
  if (TeamChoiceMode == TeamChoiceRandom()) return Candidates[RunTimeRandom() % Candidates.GetCount()].Team;
  return DefaultTeam;
}

// Draws among all teams without looking at their room; the result is left in ChosenTeam and moves
// no reservation.
void TeamReservationState::PickRandomTeam() {
  ChosenTeam = TeamCount < 2 ? DefaultTeam : RunTimeRandom() % TeamCount;
}

int32_t TeamReservationState::GetLargestFreeRoom() const {
  int32_t Largest = 0;
  for (int32_t Team = 0; Team < TeamCount; ++Team) Largest = std::max(Largest, TeamSize - CountMembersInTeam(Team));
  return Largest;
}

// The target must have room for the whole group, which is not yet counted there because a move to
// its present team is refused first.
bool TeamReservationState::ChangeTeam(const SharedRefAndByteArray& Leader, int32_t Team) {
  if (Team < 0 || Team >= TeamCount) return false;
  const int32_t Index = FindReservationByLeader(Leader);
  if (Index < 0 || Reservations[Index].Team == Team) return false;
  if (CountMembersInTeam(Team) + Reservations[Index].Members.GetCount() > TeamSize) return false;
  Reservations[Index].Team = Team;
  return true;
}

// Packs the groups again for the MostMembers mode, largest first. Example with two teams of 4 and
// groups of 3, 2, 2 and 1: the 3 takes one team, both 2s fill the other, and the 1 completes the
// first. Other modes keep their teams as they are.
void TeamReservationState::ReassignTeams() {
  if (!(TeamChoiceMode == TeamChoiceMostMembers()) || TeamCount <= 1) return;
  DynArray<OnlineIdTextRecordLists*> Assigned;
  for (OnlineIdTextRecordLists& Held : Reservations) {
    if (Held.Team == -1) continue;
    Assigned.Add(&Held);
    // Each group is unassigned before any is placed again, so the counts in ChooseTeamForRequest
    // cover only groups already placed. Assigned points into Reservations, which must not grow or
    // shrink until the loop below is done.
    Held.Team = -1;
  }
  SortReservationsBySizeDescending(Assigned.GetData(), Assigned.GetCount());
  for (OnlineIdTextRecordLists* Held : Assigned) Held->Team = ChooseTeamForRequest(*Held);
}

int32_t TeamReservationState::GetTeamOfMember(const OnlineUniqueIdRef& Id) const {
  if (!ValidId(Id)) return -1;
  for (const OnlineIdTextRecordLists& Held : Reservations)
    for (const OnlineIdTextRecord& Member : Held.Members)
      if (SameId(Member.Id.Id, Id)) return Held.Team;
  return -1;
}

// OutLeader is written only when the player is found.
bool TeamReservationState::GetLeaderOfMember(const SharedRefAndByteArray& Player, SharedRefAndByteArray& OutLeader) const {
  for (const OnlineIdTextRecordLists& Held : Reservations)
    for (const OnlineIdTextRecord& Member : Held.Members)
      if (SameId(Member.Id.Id, Player.Id)) {
        OutLeader = Held.Leader;
        return true;
      }
  return false;
}

bool TeamReservationState::GetMemberText1(const OnlineUniqueIdRef& Id, String& Out) const {
  for (const OnlineIdTextRecordLists& Held : Reservations)
    for (const OnlineIdTextRecord& Member : Held.Members)
      if (SameId(Member.Id.Id, Id)) {
        Out = Member.Text1;
        return true;
      }
  return false;
}

bool TeamReservationState::SetMemberText2(const SharedRefAndByteArray& Player, const String& Text) {
  for (OnlineIdTextRecordLists& Held : Reservations)
    for (OnlineIdTextRecord& Member : Held.Members)
      if (SameId(Member.Id.Id, Player.Id)) {
        // An empty text leaves the old one in place, but the player still counts as found.
        if (!Text.IsEmpty()) Member.Text2 = Text;
        return true;
      }
  return false;
}

int32_t TeamReservationState::CountMembersWithText2(const String& Text) const {
  int32_t Count = 0;
  for (const OnlineIdTextRecordLists& Held : Reservations)
    for (const OnlineIdTextRecord& Member : Held.Members) Count += SameWideText(Member.Text2, Text) ? 1 : 0;
  return Count;
}

bool TeamReservationState::HasUnflaggedMember() const {
  for (const OnlineIdTextRecordLists& Held : Reservations)
    for (const OnlineIdTextRecord& Member : Held.Members)
      if (Member.Flag == 0) return true;
  return false;
}

// Moves a player under another leader without changing ReservedCount, as the player is only
// rehoused. Invalid ids, a player without a reservation, or a target group on a different team
// leave everything as it was.
void TeamReservationState::MoveMemberToLeader(const SharedRefAndByteArray& Player, const SharedRefAndByteArray& NewLeader) {
  if (!ValidId(Player.Id) || !ValidId(NewLeader.Id)) return;
  OnlineIdTextRecord Probe;
  Probe.Id.Id = Player.Id;
  const int32_t From = FindReservationOfMember(Probe);
  if (From < 0) return;
  OnlineIdTextRecord LeaderProbe;
  LeaderProbe.Id.Id = NewLeader.Id;
  OnlineIdTextRecordLists& Source = Reservations[From];
  bool LeaderInSource = false;
  for (const OnlineIdTextRecord& Member : Source.Members) LeaderInSource = LeaderInSource || SameId(Member.Id.Id, NewLeader.Id);
  // When the leader names a fellow member as the new leader, only the leadership passes on; both
  // stay in the group.
  if (LeaderInSource && !SameId(Player.Id, NewLeader.Id) && SameId(Source.Leader.Id, Player.Id)) {
    Source.Leader.Id = NewLeader.Id;
    return;
  }
  if (SameId(Source.Leader.Id, NewLeader.Id)) return;
  const int32_t Target = FindReservationByLeader(NewLeader);
  if (Target >= 0 && Reservations[Target].Team != Source.Team) return;
  int32_t At = -1;
  for (int32_t Index = 0; Index < Source.Members.GetCount() && At < 0; ++Index)
    if (SameId(Source.Members[Index].Id.Id, Player.Id)) At = Index;
  // Copied first, because TakePlayerOut overwrites or frees this slot. At is valid here:
  // FindReservationOfMember has just found the player in this reservation.
  const OnlineIdTextRecord Moved = Source.Members[At];
  TakePlayerOut(Source, At);
  const int32_t SourceTeam = Source.Team;
  if (Target >= 0) {
    Reservations[Target].Members.Add(Moved);
  } else {
    OnlineIdTextRecordLists Made;
    Made.Team = SourceTeam;
    Made.Leader.Id = NewLeader.Id;
    Made.Members.Add(Moved);
    // The new group stays on the source's team, so the team's count does not change. Adding may
    // move the array's storage, which is why Source is not used after this point.
    Reservations.Add(Made);
  }
  // Adding went to the end, so From still names the source; it is removed last so that neither
  // index shifts before the move is complete.
  if (Reservations[From].Members.IsEmpty()) Reservations.RemoveAtSwap(From);
}

// Every test runs before the first field is written, so a refused resize changes nothing. Growing
// the number of teams or their size needs no test of the teams.
bool TeamReservationState::Resize(int32_t Teams, int32_t Size, int32_t MaxSlots) {
  if (MaxSlots < ReservedCount) return false;
  // Teams that would disappear must be empty: going from 4 teams to 2 checks teams 2 and 3.
  for (int32_t Team = Teams; Team < TeamCount; ++Team)
    if (CountMembersInTeam(Team) >= 1) return false;
  if (Size < TeamSize) {
    for (int32_t Team = 0; Team < TeamCount; ++Team)
      if (CountMembersInTeam(Team) > Size) return false;
  }
  TeamCount = Teams;
  TeamSize = Size;
  MaxReservations = MaxSlots;
  AfterReservationsChanged();
  return true;
}

bool TeamReservationState::SwapTeams(const SharedRefAndByteArray& A, const SharedRefAndByteArray& B) {
  const int32_t First = FindReservationByLeader(A);
  const int32_t Second = FindReservationByLeader(B);
  if (First < 0 || Second < 0 || Reservations[First].Team == Reservations[Second].Team) return false;
  const int32_t G = Reservations[First].Members.GetCount();
  const int32_t H = Reservations[Second].Members.GetCount();
  const int32_t E = CountMembersInTeam(Reservations[First].Team);
  const int32_t F = CountMembersInTeam(Reservations[Second].Team);
  // Each team loses its own group and gains the other. With TeamSize 4, G = 3, H = 1, E = 4 and F
  // = 2, the teams would hold 2 - 1 + 3 = 4 and 4 - 3 + 1 = 2, so the swap goes through; with F =
  // 3 the first sum is 5 and it is refused.
  if (TeamSize < F - H + G || TeamSize < E - G + H) return false;
  std::swap(Reservations[First].Team, Reservations[Second].Team);
  return true;
}

bool TeamReservationState::ContainsMember(const OnlineUniqueIdRef& Id) const {
  for (const OnlineIdTextRecordLists& Held : Reservations)
    for (const OnlineIdTextRecord& Member : Held.Members)
      if (SameId(Member.Id.Id, Id)) return true;
  return false;
}

namespace {

constexpr const char16_t* ReservationLogCategory = u"Reservations";

String IdText(const OnlineUniqueIdRef& Id) { return Id && Id->IsValid() ? Id->ToString() : String(u"(no id)"); }

void DumpPlayer(const OnlineIdTextRecord& Player) {
  String Line;
  // The temporaries from IdText live until the end of this statement, which keeps their GetText
  // pointers valid during formatting.
  FormatString(Line, u"  player %s \"%s\" \"%s\"", IdText(Player.Id.Id).GetText(), Player.Text1.GetText(),
               Player.Text2.GetText());
  LogMessage(Line.GetText(), LogVerbosity::Log, ReservationLogCategory);
}

}  // namespace

void TeamReservationState::DumpReservations() const {
  for (const OnlineIdTextRecordLists& Held : Reservations) {
    String Line;
    FormatString(Line, u"reservation team %d leader %s players %d", Held.Team, IdText(Held.Leader.Id).GetText(),
                 Held.Members.GetCount());
    LogMessage(Line.GetText(), LogVerbosity::Log, ReservationLogCategory);
    for (const OnlineIdTextRecord& Player : Held.Members) DumpPlayer(Player);
  }
}

// ---------------------------------------------------------------------------
// SimpleReservationState

void SimpleReservationState::DumpReservations() const {
  for (const OnlineIdTextPair& Entry : Entries) {
    String Line;
    FormatString(Line, u"entry owner %s", IdText(Entry.Owner.Id).GetText());
    LogMessage(Line.GetText(), LogVerbosity::Log, ReservationLogCategory);
    DumpPlayer(Entry.Record);
  }
}

// As with the team state, a MaxSlots below 1 leaves the state untouched, and a successful call
// empties it.
bool SimpleReservationState::Init(int32_t MaxSlots, const InternedName& Name) {
  if (MaxSlots < 1) return false;
  StateName = Name;
  MaxReservations = MaxSlots;
  Entries.Empty(MaxSlots);
  ReservedCount = 0;
  return true;
}

// Takes every request and tests neither room nor duplicates; that is up to the caller. The owner
// is rebuilt from its Id alone, while the player's record is copied whole.
bool SimpleReservationState::AddEntry(const OnlineIdTextPair& Request) {
  ++ReservedCount;
  OnlineIdTextPair Added;
  Added.Owner = SharedRefAndByteArray(Request.Owner.Id);
  Added.Record = Request.Record;
  Entries.Add(Added);
  return true;
}

int32_t SimpleReservationState::FindEntryByLeader(const SharedRefAndByteArray& Owner) const {
  for (int32_t Index = 0; Index < Entries.GetCount(); ++Index)
    if (SameId(Entries[Index].Owner.Id, Owner.Id)) return Index;
  return -1;
}

bool SimpleReservationState::IsEntryCompatible(const OnlineIdTextPair&) const { return true; }

// Searches by the player, not the owner, and removes the first match only.
bool SimpleReservationState::RemoveMember(const OnlineIdTextRecord& Player) {
  for (int32_t Index = 0; Index < Entries.GetCount(); ++Index) {
    if (!SameId(Entries[Index].Record.Id.Id, Player.Id.Id)) continue;
    Entries.RemoveAtSwap(Index);
    --ReservedCount;
    return true;
  }
  return false;
}

bool SimpleReservationState::RemovePair(const SharedRefAndByteArray& Owner) {
  const int32_t Index = FindEntryByLeader(Owner);
  if (Index < 0) return false;
  --ReservedCount;
  // The player's id must leave MemberIds before RemoveAtSwap, after which Index names a different
  // entry or none.
  RemoveFirstId(MemberIds, Entries[Index].Record.Id.Id);
  Entries.RemoveAtSwap(Index);
  return true;
}

bool SimpleReservationState::ContainsMember(const OnlineUniqueIdRef& Id) const {
  for (const OnlineIdTextPair& Entry : Entries)
    if (SameId(Entry.Record.Id.Id, Id)) return true;
  return false;
}

bool SimpleReservationState::GetMemberText1(const OnlineUniqueIdRef& Id, String& Out) const {
  for (const OnlineIdTextPair& Entry : Entries)
    if (SameId(Entry.Record.Id.Id, Id)) {
      Out = Entry.Record.Text1;
      return true;
    }
  return false;
}

// Follows the team state's rule: an empty text changes nothing, yet true still reports that the
// player is held.
bool SimpleReservationState::SetMemberText2(const SharedRefAndByteArray& Player, const String& Text) {
  for (OnlineIdTextPair& Entry : Entries)
    if (SameId(Entry.Record.Id.Id, Player.Id)) {
      if (!Text.IsEmpty()) Entry.Record.Text2 = Text;
      return true;
    }
  return false;
}

int32_t SimpleReservationState::CountMembersWithText2(const String& Text) const {
  int32_t Count = 0;
  for (const OnlineIdTextPair& Entry : Entries) Count += SameWideText(Entry.Record.Text2, Text) ? 1 : 0;
  return Count;
}

// One player whose Flag is 0 is enough for true; a state without entries gives false.
bool SimpleReservationState::HasUnflaggedMember() const {
  for (const OnlineIdTextPair& Entry : Entries)
    if (Entry.Record.Flag == 0) return true;
  return false;
}
