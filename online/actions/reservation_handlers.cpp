/*
 * Books players into reservation slots for clients connected to a host, either as groups under a
 * leader or as owner-and-member pairs, and answers each client over its link. A request passes the
 * sender check and the entry check before it reaches the reservation state, which holds the
 * bookings and their counts. The common base keeps the accepted links, tells them about free slots
 * and delays the change callbacks to the next tick. On each tick of its own world a handler also
 * counts how long booked players have been absent from the named entry and, when removal is
 * switched on, takes out those past their limit. The list of member ids in the state is shared by
 * both paths: booking adds to it, and seeing a player in the entry takes the id off again.
 */
#include "online/actions/reservation_handlers.h"

#include <string_view>

#include "online/actions/online_queries.h"

DEFINE_REFLECTED_CLASS(OnlineReservationHandler, u"/Script/OnlineActions", 0x1000000c)
DEFINE_REFLECTED_CLASS(OnlineLinkPlaceableVariantB, u"/Script/OnlineActions", 0x1000000c)
DEFINE_REFLECTED_CLASS(OnlineLinkPlaceableVariantD, u"/Script/OnlineActions", 0x1000000c)

namespace {

bool IdsEqual(const OnlineUniqueIdRef& A, const OnlineUniqueIdRef& B) { return UniqueIdRefEquals(A, B); }
// An id needs both a set reference and valid content. Callers test this before they trust a
// comparison, because two invalid ids compare equal: without it a record with no id would match
// another record with no id.
bool IsValidId(const OnlineUniqueIdRef& Id) { return Id.IsValid() && Id->IsValid(); }

bool HoldsId(const DynArray<OnlineUniqueIdRef>& Ids, const OnlineUniqueIdRef& Id) {
  for (const OnlineUniqueIdRef& Held : Ids)
    if (IdsEqual(Held, Id)) return true;
  return false;
}

bool RecordInList(const DynArray<OnlineIdTextRecord>& Members, const OnlineUniqueIdRef& Id) {
  for (const OnlineIdTextRecord& Member : Members)
    if (IdsEqual(Member.Id.Id, Id)) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// OnlineReservationHandler

OnlineReservationHandler::~OnlineReservationHandler() {
  // Zero stands for no subscription. EndPlay normally clears it, so this covers a handler
  // destroyed without EndPlay and never removes the same handle twice.
  if (TickSubscription != 0) WorldEvents::StartOfTick().RemoveByHandle(TickSubscription);
}

// Subscribes the handler to the start of the world tick, which drives DropMissingPlayers. Template
// objects hold no live reservations to watch and stay unsubscribed, and a second call leaves the
// first subscription in place, since two would count absent time twice.
void OnlineReservationHandler::PostInitialize() {
  Super::PostInitialize();
  if (IsTemplateObject(this) || TickSubscription != 0) return;
  // The lambda holds a weak reference, so the subscription neither keeps the handler alive nor
  // reaches one that is already gone.
  const WeakObjectReference Self(this);
  TickSubscription = WorldEvents::StartOfTick().AddLambda([Self](World* Ticked, int32_t, float Seconds) {
    auto* Handler = static_cast<OnlineReservationHandler*>(Self.Get());
    // The event is shared between worlds, so ticks of other worlds are passed over; otherwise
    // their seconds would be added to this handler's absent times as well.
    if (Handler && Handler->GetWorld() == Ticked && !Handler->IsBeingDestroyed()) Handler->DropMissingPlayers(Seconds);
  });
}

void OnlineReservationHandler::EndPlay(int32_t Reason) {
  if (TickSubscription != 0) WorldEvents::StartOfTick().RemoveByHandle(TickSubscription);
  // Cleared so that the destructor does not remove the handle again and a later PostInitialize can
  // subscribe anew.
  TickSubscription = 0;
  Super::EndPlay(Reason);
}

// Returns the named-entry interface only while it knows Entry, and an empty reference otherwise.
// DropMissingPlayers relies on this to stop early: without the entry nobody could be found in it,
// and every player would seem absent.
SharedRef<OnlineCacheCommands> OnlineReservationHandler::FindServedEntry(const InternedName& Entry) const {
  SharedRef<OnlineCacheCommands> Entries = GetOnlineNamedEntryInterface(GetWorld(), InternedName());
  if (Entries.IsValid() && !Entries->FindEntry(Entry)) Entries.Reset();
  return Entries;
}

// Second half of the presence check, run after the walk over the reservations has ended. Taking
// players out during that walk could shift or remove the very records being visited.
void OnlineReservationHandler::RemoveCollected(DynArray<OnlineUniqueIdRef>& Ids,
                                               const DynArray<SharedRefAndByteArray>& Missing) {
  if (!RemoveMissingPlayers) return;
  for (const SharedRefAndByteArray& Player : Missing) {
    OnlineIdTextRecord Probe;
    Probe.Id = Player;
    DropMemberId(Ids, Probe);
    RemoveReservedPlayer(Player);
  }
}

// Tells whether a usable client link carries this request key, and clears stale entries on the
// way. The walk stops at the first match, so entries behind it may stay until a later call.
bool OnlineReservationHandler::HasLiveLinkFor(const SharedRefAndByteArray& Key) {
  for (int32_t Index = 0; Index < AcceptedLinks.GetCount();) {
    ReflectedObject* Held = AcceptedLinks[Index].Get();
    auto* Link = CastObject<OnlineLinkRequestClient>(Held);
    if (!Link || !ClientLinkClass || !Held->IsA(ClientLinkClass) || Link->IsBeingDestroyed()) {
      // The removal moves the last entry into this place, so Index is not advanced; advancing
      // would skip the moved entry.
      AcceptedLinks.RemoveAtSwap(Index);
      continue;
    }
    if (IdsEqual(Link->GetRequestKey().Id, Key.Id)) return true;
    ++Index;
  }
  return false;
}

// Counts one tick of presence or absence for a single player. Being found in the entry takes the
// id off Ids and sets the time back to zero; otherwise the time grows, and a player past the limit
// is added to Missing for RemoveCollected.
void OnlineReservationHandler::CheckPresence(OnlineCacheCommands& Entries, const InternedName& Entry,
                                             DynArray<OnlineUniqueIdRef>& Ids, OnlineIdTextRecord& Player,
                                             float Seconds, DynArray<SharedRefAndByteArray>& Missing) {
  const OnlineUniqueIdRef& Id = Player.Id.Id;
  // The reference is tested first because the call dereferences it.
  if (Id.IsValid() && Entries.IsPlayerInEntry(Entry, *Id)) {
    DropMemberId(Ids, Player);
    Player.AbsentTime = 0.0f;
    return;
  }
  Player.AbsentTime += Seconds;
  // The time is added even while removal is switched off, so once it is switched on, a player who
  // has been away long enough is collected on the next tick.
  if (!RemoveMissingPlayers) return;
  // An id is on Ids from its booking until the player is seen in the entry, so the first limit
  // covers players still expected and the second those already seen, or never recorded, who are
  // absent now.
  const float Limit = HoldsId(Ids, Id) ? RegisteredPlayerTimeout : NewPlayerTimeout;
  // The limit itself is still allowed. With a limit of 10 seconds and ticks of 0.25, the player
  // stays at tick 40 (10.0) and is collected at tick 41 (10.25).
  if (!(Player.AbsentTime > Limit)) return;
  // A player who sits in more than one record is collected once, so the removal runs once for that
  // id.
  for (const SharedRefAndByteArray& Known : Missing)
    if (IdsEqual(Known.Id, Id)) return;
  Missing.Add(Player.Id);
}

// The request methods dereference the reservation state right after this test, so it has to come
// first in each of them.
bool OnlineReservationHandler::HostAccepts() const {
  return GetReservationState() && AttachedHost && AttachedHost->LinkState != 1;
}

// Ties a request to the entry this handler serves: Text must equal, character for character, the
// id text of the entry named by the state. An empty text, an unknown entry or a state of neither
// kind gives false, so a client holding the id of another entry is turned away.
bool OnlineReservationHandler::IsRequestForCurrentEntry(const String& Text) const {
  const auto* Team = CastObject<TeamReservationState>(GetReservationState());
  const auto* Simple = CastObject<SimpleReservationState>(GetReservationState());
  if (!Team && !Simple) return false;
  const InternedName& Entry = Team ? Team->StateName : Simple->StateName;
  SharedRef<OnlineCacheCommands> Entries = GetOnlineNamedEntryInterface(GetWorld(), InternedName());
  if (!Entries.IsValid() || !Entries->FindEntry(Entry) || Text.IsEmpty()) return false;
  String IdText;
  if (!Entries->GetEntryIdText(Entry, IdText)) return false;
  return std::u16string_view(IdText.GetText(), size_t(IdText.GetLength())) ==
         std::u16string_view(Text.GetText(), size_t(Text.GetLength()));
}

// True when Key is the id the host has bound to the link's own connection. The key comes with the
// request, so the bound id is what decides. It must also be valid, because an unbound connection
// and an empty key would otherwise compare equal.
bool OnlineReservationHandler::IsSender(const OnlineLinkPlaceableDerived& Link, const SharedRefAndByteArray& Key) const {
  if (!AttachedHost || !Link.GetConnection()) return false;
  const OnlineUniqueIdRef Bound = AttachedHost->GetBoundId(*Link.GetConnection());
  return IsValidId(Bound) && IdsEqual(Bound, Key.Id);
}

// Runs the callback on the next tick, after the current request has been finished and answered. An
// unbound callback, or a handler without a world, schedules nothing.
void OnlineReservationHandler::ScheduleNextTick(const BoundFunction<void()>& Callable) {
  if (!Callable.IsBound()) return;
  if (World* InWorld = GetWorld()) InWorld->GetTimerService().SetTimerForNextTick(Callable);
}

void OnlineReservationHandler::DisconnectLink(OnlineLinkPlaceableDerived* Link) {
  if (!AttachedHost || !Link || Link->ConnectionState == LinkConnectionFailed || Link->IsBeingDestroyed()) return;
  // Marked as failed before the connection is closed, so a call that comes back here for the same
  // link during the close returns at once.
  Link->ConnectionState = LinkConnectionFailed;
  PlatformConnection* Connection = Link->GetConnection();
  if (Connection && Connection->GetSocketState() != ConnectionSocketClosed) AttachedHost->CloseConnection(*Connection);
}

void OnlineReservationHandler::CloseAllLinks() {
  // A copy is walked because a link that leaves AcceptedLinks while it is being disconnected would
  // shift the entries under the loop.
  DynArray<WeakObjectReference> Links = AcceptedLinks;
  for (const WeakObjectReference& Weak : Links) DisconnectLink(CastObject<OnlineLinkPlaceableDerived>(Weak.Get()));
  End();
}

void OnlineReservationHandler::OnLinkConfirmed(OnlineLinkPlaceableDerived* Object, PlatformConnection& Connection) {
  OnlinePlaceableWithText::OnLinkConfirmed(Object, Connection);
}

// Takes the link off the list, where the first match is enough, and then tells the host in either
// case, even when the link was not listed.
void OnlineReservationHandler::ForgetLink(OnlineLinkPlaceableDerived* Link) {
  for (int32_t Index = 0; Index < AcceptedLinks.GetCount(); ++Index) {
    if (AcceptedLinks[Index].Get() == Link) {
      AcceptedLinks.RemoveAtSwap(Index);
      break;
    }
  }
  if (AttachedHost) AttachedHost->OnLinkClosed(Link);
}

// The handler's own setting wins when it is above zero; otherwise the team size of the state
// counts. A state without teams gives 0, which leaves no room in a team.
int32_t OnlineReservationHandler::GetMaxPlayersPerTeam() const {
  if (MaxPlayersPerTeam > 0) return MaxPlayersPerTeam;
  const auto* Team = CastObject<TeamReservationState>(GetReservationState());
  return Team ? Team->TeamSize : 0;
}

void OnlineReservationHandler::NotifyLinks(int32_t Free, int32_t Maximum) {
  // Nothing is sent while no slot is taken. With a maximum of 10, a free count of 10 is silent, 9
  // reports nine remaining slots and 0 reports that none remain.
  if (AcceptedLinks.IsEmpty() || Free >= Maximum) return;
  for (const WeakObjectReference& Weak : AcceptedLinks) {
    ReflectedObject* Held = Weak.Get();
    if (!Held || !ClientLinkClass || !Held->IsA(ClientLinkClass)) continue;
    auto* Link = CastObject<OnlineLinkRequestClient>(Held);
    if (!Link) continue;
    if (Free > 0)
      Link->ReportRemainingSlots(Free);
    else
      Link->ReportNoRemainingSlots();
  }
}

// Adds an id once and tells OnMemberRecorded only when it was new, so repeated requests do not
// announce the same player again until the id has been dropped. CheckPresence reads this list to
// choose its limit.
void OnlineReservationHandler::RecordMemberId(DynArray<OnlineUniqueIdRef>& Ids, const OnlineIdTextRecord& Player) {
  if (!IsValidId(Player.Id.Id) || HoldsId(Ids, Player.Id.Id)) return;
  Ids.Add(Player.Id.Id);
  if (OnMemberRecorded.IsBound()) OnMemberRecorded.Execute(Player);
}

void OnlineReservationHandler::DropMemberId(DynArray<OnlineUniqueIdRef>& Ids, const OnlineIdTextRecord& Player) {
  if (!IsValidId(Player.Id.Id)) return;
  // Walks backwards so that a removal does not shift entries that are still to be visited.
  for (int32_t Index = Ids.GetCount() - 1; Index >= 0; --Index) {
    if (IdsEqual(Ids[Index], Player.Id.Id)) Ids.RemoveAt(Index);
  }
}

void OnlineReservationHandler::AddAcceptedLink(OnlineLinkPlaceableDerived* Link) {
  AcceptedLinks.Add(WeakObjectReference(Link));
}

// Both callbacks wait for the next tick, with the change scheduled before the full notice.
void OnlineReservationHandler::AfterAdding(bool Full) {
  ScheduleNextTick(OnReservationsChanged);
  if (Full) ScheduleNextTick(OnReservationsFull);
}

// ---------------------------------------------------------------------------
// Group handler

OnlineLinkPlaceableVariantB::OnlineLinkPlaceableVariantB() {
  // NotifyLinks and HasLiveLinkFor only take links of this class into account.
  SetClientLinkClass(OnlineLinkPlaceableVariantA::StaticClass());
  BehaviourFlags[0] |= 0x2 | 0x4 | 0x8;
}

bool OnlineLinkPlaceableVariantB::CreateTeamReservationState(int32_t Teams, int32_t Size, int32_t MaxSlots,
                                                             const InternedName& Name, int32_t DefaultTeam,
                                                             uint8_t AllowRemoval) {
  if (MaxSlots <= 0) return false;
  ReflectedClass* Class = GetReservationStateClass();
  // A missing class, or one that does not derive from TeamReservationState, is replaced by it,
  // which is what makes the static_cast below valid.
  if (!Class || !Class->IsChildOf(TeamReservationState::StaticClass())) Class = TeamReservationState::StaticClass();
  ReservationState = static_cast<TeamReservationState*>(ConstructObject(Class, GetDefaultObjectOwner(), nullptr, 0, nullptr));
  return ReservationState && ReservationState->Init(Teams, Size, MaxSlots, Name, DefaultTeam, AllowRemoval);
}

bool OnlineLinkPlaceableVariantB::SetReservationState(TeamReservationState* State) {
  // Only a handler without a state takes one; a state already in use is not replaced, as its
  // bookings would be lost.
  if (!State || ReservationState) return false;
  ReservationState = State;
  return true;
}

// Checks the form of a request without looking at the state. The leader need not be among the
// members, but if listed, its record must carry Text1; the other members need only a valid id and
// Text2.
bool OnlineLinkPlaceableVariantB::IsValidReservationRequest(const OnlineIdTextRecordLists& Request) const {
  if (!IsValidId(Request.Leader.Id) || Request.Members.IsEmpty()) return false;
  for (const OnlineIdTextRecord& Player : Request.Members) {
    if (!IsValidId(Player.Id.Id) || Player.Text2.IsEmpty()) return false;
    if (IdsEqual(Player.Id.Id, Request.Leader.Id) && Player.Text1.IsEmpty()) return false;
  }
  return true;
}

void OnlineLinkPlaceableVariantB::RecordTeamMemberId(const OnlineIdTextRecord& Player) {
  if (ReservationState) RecordMemberId(ReservationState->MemberIds, Player);
}

void OnlineLinkPlaceableVariantB::UnregisterMemberId(const OnlineIdTextRecord& Player) {
  if (ReservationState) DropMemberId(ReservationState->MemberIds, Player);
}

ReflectedClass* OnlineLinkPlaceableVariantB::GetReservationStateClass() const {
  return TeamReservationState::StaticClass();
}

void OnlineLinkPlaceableVariantB::NotifyGroupLinks() {
  if (ReservationState) NotifyLinks(ReservationState->GetFreeCount(), ReservationState->GetMaxReservations());
}

// Books a new group, or refreshes the one its leader already holds. A refresh can neither add nor
// remove players. A new booking may take its leader out of another group, and goes through three
// stages: find clashes, move the leader provisionally, then test and add.
ReservationResult OnlineLinkPlaceableVariantB::ProcessGroupRequest(const OnlineIdTextRecordLists& Request) {
  if (!HostAccepts()) return ResultHostNotAccepting;
  if (!IsValidReservationRequest(Request)) return ResultInvalidRequest;
  TeamReservationState& State = *ReservationState;
  const int32_t Held = State.FindReservationByLeader(Request.Leader);
  const int32_t Count = Request.Members.GetCount();
  if (Held >= 0) {
    OnlineIdTextRecordLists& Reservation = State.Reservations[Held];
    if (Count > Reservation.Members.GetCount()) return ResultPlayerMismatch;
    int32_t Matched = 0;
    // Every listed player must already be in the group. For a group of A, B and C, a request with
    // A and B matches 2 of 2 and passes, while A and D match 1 of 2 and are refused.
    for (const OnlineIdTextRecord& Player : Request.Members) Matched += RecordInList(Reservation.Members, Player.Id.Id);
    if (Matched != Count) return ResultPlayerMismatch;
    for (const OnlineIdTextRecord& Player : Request.Members) {
      // An empty Text1 means no new value, so the stored one stays.
      if (Player.Text1.IsEmpty()) continue;
      for (OnlineIdTextRecord& Member : Reservation.Members)
        if (IdsEqual(Member.Id.Id, Player.Id.Id)) {
          Member.Text1 = Player.Text1;
          break;
        }
    }
    if (!State.IsRequestCompatible(Request)) return ResultStateRefused;
    NotifyGroupLinks();
    if (OnReservationUpdated.IsBound()) OnReservationUpdated.Execute(Request);
    // Puts ids back on the list that were dropped when the players were seen, so they count as
    // expected again.
    for (const OnlineIdTextRecord& Player : Request.Members) RecordTeamMemberId(Player);
    return ResultUpdated;
  }
  int32_t Team = -1;
  int32_t Moved = 0;
  bool Clash = false;
  DynArray<OnlineIdTextRecord> Copies;
  for (const OnlineIdTextRecord& Player : Request.Members) {
    const int32_t In = State.FindReservationOfMember(Player);
    if (In == -1) {
      // An id can be on the list without sitting in a reservation; it is still taken then, and the
      // request clashes.
      if (HoldsId(State.MemberIds, Player.Id.Id)) Clash = true;
      continue;
    }
    // A request moves only its own sender (the leader, whose connection
    // asked for this group) out of another group: anyone else sitting in
    // another leader's group is that leader's, and the request clashes.
    if (!IdsEqual(Player.Id.Id, Request.Leader.Id)) {
      Clash = true;
      continue;
    }
    Copies.Add(Player);
    const int32_t Its = State.Reservations[In].Team;
    if (Team == -1 || Team == Its) {
      Team = Its;
      ++Moved;
    } else {
      Clash = true;
    }
  }
  if (Team != -1) {
    const int32_t InTeam = State.CountMembersInTeam(Team);
    // The moved leader already counts in the team, so its place is added back. With 4 per team, 4
    // in the team and 1 moved, the room is 4 + 1 - 4 = 1: the leader alone fits, a request for two
    // does not.
    const int32_t Room = std::max(0, GetMaxPlayersPerTeam() + Moved - InTeam);
    if (Room < Count) return ResultConflict;
    // Only players who are new to the state need a free slot: a request for 3 with 1 moved needs
    // 2.
    if (State.GetFreeCount() < Count - Moved) return ResultConflict;
  }
  if (Clash) return ResultConflict;
  // The tests judge the request as it will stand once the moved player left
  // its old group, but nothing moves for good before every one of them
  // passed: the groups as they were are kept and put back when a test
  // refuses, so a refused request leaves every group as it found it.
  const DynArray<OnlineIdTextRecordLists> Before = Copies.IsEmpty() ? DynArray<OnlineIdTextRecordLists>()
                                                                     : State.Reservations;
  const int32_t ReservedBefore = State.ReservedCount;
  for (const OnlineIdTextRecord& Player : Copies) State.RemoveMember(Player);
  // The chain stops at the first refusal. AddReservation stands last because it does the booking,
  // and the tests before it must see the state without the new group. An unbound ValidatePlayers
  // counts as consent.
  ReservationResult Refusal = ResultAccepted;
  if (!State.HasRoomForRequest(Request))
    Refusal = ResultNoRoom;
  else if (ValidatePlayers.IsBound() && !ValidatePlayers.Execute(Request.Members))
    Refusal = ResultValidationRefused;
  else if (!State.TeamHasRoomForRequest(Request))
    Refusal = ResultNoRoom;
  else if (!State.IsRequestCompatible(Request))
    Refusal = ResultStateRefused;
  else if (!State.AddReservation(Request))
    Refusal = ResultPlayerMismatch;
  if (Refusal != ResultAccepted) {
    // Before is left empty when nobody was moved, so assigning it without this test would wipe out
    // all groups on a plain refusal.
    if (!Copies.IsEmpty()) {
      State.Reservations = Before;
      State.ReservedCount = ReservedBefore;
      State.AfterReservationsChanged();
    }
    return Refusal;
  }
  for (const OnlineIdTextRecord& Player : Request.Members) RecordTeamMemberId(Player);
  NotifyGroupLinks();
  AfterAdding(State.IsFull());
  return ResultAccepted;
}

// Adds players to the group its leader holds, or takes them out. Additions are checked in full
// before the first change, so a refusal leaves the groups as they were.
ReservationResult OnlineLinkPlaceableVariantB::UpdateReservation(const OnlineIdTextRecordLists& Request, bool Remove) {
  // HostAccepts comes first because the second test dereferences the state. A state that forbids
  // removal gives the same answer as a host that is not accepting.
  if (!HostAccepts() || (Remove && !ReservationState->AllowRemoval)) return ResultHostNotAccepting;
  if (!Remove && !IsValidReservationRequest(Request)) return ResultInvalidRequest;
  TeamReservationState& State = *ReservationState;
  const int32_t Held = State.FindReservationByLeader(Request.Leader);
  if (Held < 0) return ResultNoReservation;
  if (Remove) {
    int32_t Collected = 0;
    for (const OnlineIdTextRecord& Player : Request.Members) {
      // Players of other groups are passed over. A player listed twice is no longer in Held the
      // second time, so the slot is given back once.
      if (State.FindReservationOfMember(Player) != Held) continue;
      ++Collected;
      OnlineIdTextRecordLists& Reservation = State.Reservations[Held];
      for (int32_t Index = Reservation.Members.GetCount() - 1; Index >= 0; --Index)
        if (IdsEqual(Reservation.Members[Index].Id.Id, Player.Id.Id)) TakePlayerOut(Reservation, Index);
      for (int32_t Index = State.MemberIds.GetCount() - 1; Index >= 0; --Index)
        if (State.MemberIds[Index].Get() == Player.Id.Id.Get()) State.MemberIds.RemoveAt(Index);
    }
    State.ReservedCount -= Collected;
    NotifyGroupLinks();
    ScheduleNextTick(OnReservationsChanged);
    // Emptied groups go only after the loop, since removing one earlier could change what index
    // Held refers to.
    RemoveEmptyReservations(State.Reservations);
    return ResultAccepted;
  }
  // With 5 per team and 3 in this team, the room is 2. A team above its size gives 0 instead of a
  // negative number.
  const int32_t Room = std::max(0, GetMaxPlayersPerTeam() - State.CountMembersInTeam(State.Reservations[Held].Team));
  DynArray<OnlineIdTextRecord> Collected;
  int32_t Moved = 0;
  for (const OnlineIdTextRecord& Player : Request.Members) {
    const int32_t In = State.FindReservationOfMember(Player);
    // Players already in this group need nothing, so a request may repeat the current members
    // along with the new ones.
    if (In == Held) continue;
    // A player sitting in another group is moved only by a request of its
    // own connection: the leader's own record may follow it into its group,
    // anyone else in another leader's group makes the request clash, and
    // nobody is taken out.
    if (In >= 0 && !IdsEqual(Player.Id.Id, Request.Leader.Id)) return ResultConflict;
    Collected.Add(Player);
    if (In >= 0) ++Moved;
  }
  if (State.GetFreeCount() < Collected.GetCount()) return ResultNoRoom;
  if (Collected.GetCount() - Moved > Room) return ResultPlayerMismatch;
  // The request named only current members: nothing changed, so no link is notified and no
  // callback is scheduled.
  if (Collected.IsEmpty()) return ResultUpdated;
  if (!State.IsRequestCompatible(Request)) return ResultStateRefused;
  bool Changed = false;
  // Reservations stay in place until the end, so Held keeps its index. A
  // player the request lists twice is in Held after its first move: Held is
  // not another reservation to take it out of (nor to hand Held's own
  // leadership on from).
  for (const OnlineIdTextRecord& Player : Collected) {
    const int32_t In = State.FindReservationOfMember(Player);
    if (In >= 0 && In != Held) {
      OnlineIdTextRecordLists& Other = State.Reservations[In];
      // Read before the player is taken out, while the group's leader is still the old one.
      const bool WasLeader = IdsEqual(Other.Leader.Id, Player.Id.Id);
      State.ReservedCount -= TakeOutPlayersWithId(Other, Player);
      if (WasLeader) {
        // The group left behind passes to its first member with a valid id who leads no other
        // group, since FindReservationByLeader looks groups up by leader and a second group under
        // the same id would be ambiguous.
        for (const OnlineIdTextRecord& Next : Other.Members)
          if (IsValidId(Next.Id.Id) && State.FindReservationByLeader(Next.Id) == -1) {
            Other.Leader.Id = Next.Id.Id;
            break;
          }
      }
      Changed = true;
    }
    State.Reservations[Held].Members.Add(Player);
    RecordTeamMemberId(Player);
  }
  // Moved players were subtracted when they left their old group, so adding all collected ones
  // evens out: two new players and one moved give -1 + 3 = 2 more slots taken.
  State.ReservedCount += Collected.GetCount();
  NotifyGroupLinks();
  AfterAdding(State.IsFull());
  if (Changed) RemoveEmptyReservations(State.Reservations);
  return ResultAccepted;
}

// The change callback is scheduled only when a reservation was really removed, and the result
// becomes the answer to a cancel request.
bool OnlineLinkPlaceableVariantB::RemoveGroupReservation(const SharedRefAndByteArray& Leader) {
  if (!ReservationState || !ReservationState->RemoveReservation(Leader)) return false;
  ScheduleNextTick(OnReservationsChanged);
  return true;
}

void OnlineLinkPlaceableVariantB::RemoveTeamMember(const SharedRefAndByteArray& Player) {
  OnlineIdTextRecord Probe;
  Probe.Id.Id = Player.Id;
  // The probe carries nothing but the id, so an invalid one is refused before the state searches
  // with it.
  if (!IsValidId(Player.Id) || !ReservationState || !ReservationState->RemoveMember(Probe)) return;
  NotifyGroupLinks();
  ScheduleNextTick(OnReservationsChanged);
}

// One tick of the presence check for groups. Without a state or a served entry no time is counted,
// so absent times stand still instead of growing.
void OnlineLinkPlaceableVariantB::DropMissingPlayers(float Seconds) {
  if (!ReservationState) return;
  const InternedName Entry = ReservationState->StateName;
  SharedRef<OnlineCacheCommands> Entries = FindServedEntry(Entry);
  if (!Entries.IsValid()) return;
  DynArray<SharedRefAndByteArray> Missing;
  for (OnlineIdTextRecordLists& Reservation : ReservationState->Reservations) {
    // A live link of the leader vouches for the whole group: its members' times restart even if
    // none of them is in the entry yet.
    if (HasLiveLinkFor(Reservation.Leader)) {
      for (OnlineIdTextRecord& Player : Reservation.Members) Player.AbsentTime = 0.0f;
      continue;
    }
    for (OnlineIdTextRecord& Player : Reservation.Members)
      CheckPresence(*Entries, Entry, ReservationState->MemberIds, Player, Seconds, Missing);
  }
  RemoveCollected(ReservationState->MemberIds, Missing);
}

// Adds a group without a client request: the host's state, the form of the request and
// ValidatePlayers are not consulted here, so the caller answers for them. OnDirectAddition is
// given the first member only.
int32_t OnlineLinkPlaceableVariantB::AddReservationDirect(const OnlineIdTextRecordLists& Request) {
  if (!ReservationState || !ReservationState->AddReservation(Request)) return ResultNoReservation;
  if (OnDirectAddition.IsBound() && !Request.Members.IsEmpty()) OnDirectAddition.Execute(Request.Members[0]);
  NotifyGroupLinks();
  ScheduleNextTick(OnReservationsChanged);
  return ResultCancelled;
}

void OnlineLinkPlaceableVariantB::HandleReservationRequest(OnlineLinkRequestClient* Link, const String& Text,
                                                           const OnlineIdTextRecordLists& Request) {
  if (!Link) return;
  ReservationResult Result = ResultInvalidRequest;
  // The sender is checked first, so a client asking under another leader's id gets
  // ResultInvalidRequest and learns nothing about the entry. Whatever the outcome, the link
  // receives one answer.
  if (IsSender(*Link, Request.Leader))
    Result = IsRequestForCurrentEntry(Text) ? ProcessGroupRequest(Request) : ResultWrongEntry;
  Link->ReportRequestResult(Result);
}

void OnlineLinkPlaceableVariantB::HandleReservationUpdate(OnlineLinkRequestClient* Link, const String& Text,
                                                          const OnlineIdTextRecordLists& Request, bool Remove) {
  if (!Link) return;
  ReservationResult Result = ResultInvalidRequest;
  // Covers removals too, so a group can be changed only over the connection of its own leader.
  if (IsSender(*Link, Request.Leader))
    Result = IsRequestForCurrentEntry(Text) ? UpdateReservation(Request, Remove) : ResultWrongEntry;
  Link->ReportRequestResult(Result);
}

void OnlineLinkPlaceableVariantB::HandleReservationCancel(OnlineLinkRequestClient* Link, const SharedRefAndByteArray& Key) {
  if (!Link) return;
  // Another's key is answered as a key that holds nothing.
  Link->ReportCancelResult(IsSender(*Link, Key) && RemoveGroupReservation(Key));
}

// ---------------------------------------------------------------------------
// Pair handler

OnlineLinkPlaceableVariantD::OnlineLinkPlaceableVariantD() {
  SetClientLinkClass(OnlineLinkPlaceableVariantC::StaticClass());
  BehaviourFlags[0] |= 0x2 | 0x4 | 0x8;
}

bool OnlineLinkPlaceableVariantD::CreateSimpleReservationState(int32_t MaxSlots, const InternedName& Name) {
  if (MaxSlots <= 0) return false;
  ReflectedClass* Class = GetReservationStateClass();
  // Same fallback as for teams: the cast below needs a class derived from SimpleReservationState.
  if (!Class || !Class->IsChildOf(SimpleReservationState::StaticClass())) Class = SimpleReservationState::StaticClass();
  ReservationState =
      static_cast<SimpleReservationState*>(ConstructObject(Class, GetDefaultObjectOwner(), nullptr, 0, nullptr));
  return ReservationState && ReservationState->Init(MaxSlots, Name);
}

bool OnlineLinkPlaceableVariantD::SetReservationState(SimpleReservationState* State) {
  if (!State || ReservationState) return false;
  ReservationState = State;
  return true;
}

void OnlineLinkPlaceableVariantD::RecordSimpleMemberId(const OnlineIdTextRecord& Player) {
  if (ReservationState) RecordMemberId(ReservationState->MemberIds, Player);
}

void OnlineLinkPlaceableVariantD::UnregisterMemberId(const OnlineIdTextRecord& Player) {
  if (ReservationState) DropMemberId(ReservationState->MemberIds, Player);
}

ReflectedClass* OnlineLinkPlaceableVariantD::GetReservationStateClass() const {
  return SimpleReservationState::StaticClass();
}

void OnlineLinkPlaceableVariantD::NotifyPairLinks() {
  if (ReservationState) NotifyLinks(ReservationState->GetFreeCount(), ReservationState->GetMaxReservations());
}

// Books one member under an owner, or refreshes the pair the owner already holds. Unlike a group
// request it moves nobody, so the tests need no copy of the state to go back to.
ReservationResult OnlineLinkPlaceableVariantD::ProcessPairRequest(const OnlineIdTextPair& Request) {
  if (!HostAccepts()) return ResultHostNotAccepting;
  const OnlineIdTextRecord& Member = Request.Record;
  // When the owner books itself, Text1 is required; for another member Text2 is enough.
  if (!IsValidId(Request.Owner.Id) || !IsValidId(Member.Id.Id) || Member.Text2.IsEmpty() ||
      (IdsEqual(Request.Owner.Id, Member.Id.Id) && Member.Text1.IsEmpty()))
    return ResultInvalidRequest;
  SimpleReservationState& State = *ReservationState;
  const int32_t Held = State.FindEntryByLeader(Request.Owner);
  if (Held >= 0) {
    if (!Member.Text1.IsEmpty()) State.Entries[Held].Record.Text1 = Member.Text1;
    if (!State.IsEntryCompatible(Request)) return ResultStateRefused;
    NotifyPairLinks();
    if (OnReservationUpdated.IsBound()) OnReservationUpdated.Execute(Request);
    // Records the member held in the state, not the one in the request: a repeated request may
    // change Text1, but the member booked first stays.
    RecordSimpleMemberId(State.Entries[Held].Record);
    return ResultUpdated;
  }
  // A member who already owns a pair, or whose id is still on the list, is taken, and the request
  // clashes.
  if (State.FindEntryByLeader(Member.Id) >= 0) return ResultConflict;
  if (HoldsId(State.MemberIds, Member.Id.Id)) return ResultConflict;
  if (!State.HasRoomForEntry()) return ResultNoRoom;
  if (ValidatePlayers.IsBound() && !ValidatePlayers.Execute(Member)) return ResultValidationRefused;
  if (!State.IsEntryCompatible(Request)) return ResultStateRefused;
  // Comes last because it changes the state; each refusal above leaves without having booked
  // anything.
  if (!State.AddEntry(Request)) return ResultPlayerMismatch;
  RecordSimpleMemberId(Member);
  NotifyPairLinks();
  AfterAdding(State.IsFull());
  return ResultAccepted;
}

bool OnlineLinkPlaceableVariantD::RemovePairReservation(const SharedRefAndByteArray& Owner) {
  if (!ReservationState || !ReservationState->RemovePair(Owner)) return false;
  ScheduleNextTick(OnReservationsChanged);
  return true;
}

void OnlineLinkPlaceableVariantD::RemoveSimpleMember(const SharedRefAndByteArray& Player) {
  OnlineIdTextRecord Probe;
  Probe.Id.Id = Player.Id;
  if (!IsValidId(Player.Id) || !ReservationState || !ReservationState->RemoveMember(Probe)) return;
  NotifyPairLinks();
  ScheduleNextTick(OnReservationsChanged);
}

// The presence check for pairs, with the same rules as for groups: a live link of the owner
// restarts the member's time, and removals wait until the walk is over.
void OnlineLinkPlaceableVariantD::DropMissingPlayers(float Seconds) {
  if (!ReservationState) return;
  const InternedName Entry = ReservationState->StateName;
  SharedRef<OnlineCacheCommands> Entries = FindServedEntry(Entry);
  if (!Entries.IsValid()) return;
  DynArray<SharedRefAndByteArray> Missing;
  for (OnlineIdTextPair& Pair : ReservationState->Entries) {
    if (HasLiveLinkFor(Pair.Owner)) {
      Pair.Record.AbsentTime = 0.0f;
      continue;
    }
    CheckPresence(*Entries, Entry, ReservationState->MemberIds, Pair.Record, Seconds, Missing);
  }
  RemoveCollected(ReservationState->MemberIds, Missing);
}

// The pair form of a direct addition, which likewise passes by the host and validation tests of
// ProcessPairRequest.
int32_t OnlineLinkPlaceableVariantD::AddPairDirect(const OnlineIdTextPair& Request) {
  if (!ReservationState || !ReservationState->AddEntry(Request)) return ResultNoReservation;
  if (OnDirectAddition.IsBound()) OnDirectAddition.Execute(Request.Record);
  NotifyPairLinks();
  ScheduleNextTick(OnReservationsChanged);
  return ResultCancelled;
}

void OnlineLinkPlaceableVariantD::HandleEntryRequest(OnlineLinkRequestClient* Link, const String& Text,
                                                     const OnlineIdTextPair& Request) {
  if (!Link) return;
  ReservationResult Result = ResultInvalidRequest;
  // The owner named in the request must be the player bound to the link's connection, so nobody
  // can book in another owner's name.
  if (IsSender(*Link, Request.Owner))
    Result = IsRequestForCurrentEntry(Text) ? ProcessPairRequest(Request) : ResultWrongEntry;
  Link->ReportRequestResult(Result);
}

void OnlineLinkPlaceableVariantD::HandleEntryCancel(OnlineLinkRequestClient* Link, const SharedRefAndByteArray& Key) {
  if (!Link) return;
  // The removal runs only for the sender's own key; a foreign key and a key without a pair both
  // answer false.
  Link->ReportCancelResult(IsSender(*Link, Key) && RemovePairReservation(Key));
}

// ---------------------------------------------------------------------------
// Forwarders to the states

bool OnlineLinkPlaceableVariantB::ForwardToReservationStateA(const SharedRefAndByteArray& Leader, int32_t Team) {
  // Without a state the forwarders answer false, the same as when the state refuses.
  return ReservationState && ReservationState->ChangeTeam(Leader, Team);
}

bool OnlineLinkPlaceableVariantB::ForwardToReservationStateB(const SharedRefAndByteArray& A,
                                                             const SharedRefAndByteArray& B) {
  return ReservationState && ReservationState->SwapTeams(A, B);
}

bool OnlineLinkPlaceableVariantB::ResizeReservationState(int32_t Teams, int32_t Size, int32_t MaxSlots) {
  // Resizing also needs the handler to be in a world.
  return ReservationState && GetWorld() && ReservationState->Resize(Teams, Size, MaxSlots);
}

bool OnlineLinkPlaceableVariantB::HasReservedMember(const OnlineUniqueIdRef& Id) const {
  return ReservationState && ReservationState->ContainsMember(Id);
}

bool OnlineLinkPlaceableVariantD::HasReservedMember(const OnlineUniqueIdRef& Id) const {
  return ReservationState && ReservationState->ContainsMember(Id);
}
