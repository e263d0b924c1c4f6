#pragma once
// The reservation handlers: link handlers that admit players in advance.
// OnlineLinkPlaceableVariantB holds group reservations for
// OnlineLinkPlaceableVariantA clients in a TeamReservationState;
// OnlineLinkPlaceableVariantD holds pair reservations for
// OnlineLinkPlaceableVariantC clients in a SimpleReservationState. Each
// request is answered by a fixed result code.
//
// Requests from a client link are tied to the link's sender: a new request
// or an update is taken only when its leader (for a pair, its owner) is the
// id bound to that link's connection on the host
// (OnlineLinkHostPlaceable::GetBoundId: the id the token check proved, else
// the platform's sender report, else the joined id); otherwise it is
// answered ResultInvalidRequest. A cancel whose key is not that id is
// answered as a cancel of a key that holds nothing. The host's own direct
// additions are not tied to a sender.
//
// A request moves no player it does not own: a player who sits in another
// leader's group is moved only by a request of its own connection, so only
// the leader's own record may leave another group (for the leader's new
// group, or follow an update into it); any other such player makes the
// request ResultConflict. A new group request's tests judge it as it will
// stand once the leader left its old group, and a refusal by any of them
// puts that group back as it was: a refused request changes no group.
//
// Main thread only.
#include <cstdint>

#include "core/containers/delegates.h"
#include "online/actions/link_placeables.h"
#include "online/actions/reservation_states.h"

class OnlineCacheCommands;

// The results of the reservation requests (they travel back to the client).
enum ReservationResult : int32_t {
  ResultNoRoom = 3,
  ResultPlayerMismatch = 4,
  ResultUpdated = 6,
  ResultNoReservation = 7,
  ResultAccepted = 8,
  ResultHostNotAccepting = 9,
  ResultStateRefused = 10,
  ResultValidationRefused = 11,
  ResultCancelled = 12,
  ResultInvalidRequest = 13,
  ResultWrongEntry = 14,
  ResultConflict = 15,
};

// What the two handlers share: the host test, the entry test, the
// notifications and the callables.
class OnlineReservationHandler : public OnlinePlaceableWithText {
  DECLARE_REFLECTED_CLASS(OnlineReservationHandler, OnlinePlaceableWithText)

 public:
  OnlineReservationHandler() = default;
  ~OnlineReservationHandler() override;

  // False when the handler has no state, no host, or the host's LinkState
  // is 1.
  bool HostAccepts() const;
  // Whether Text names the entry the state serves: the named-entry
  // interface of the default online service knows the entry and reports
  // Text as its id.
  bool IsRequestForCurrentEntry(const String& Text) const;
  // The sender check: Key is the id bound to Link's connection.
  bool IsSender(const OnlineLinkPlaceableDerived& Link, const SharedRefAndByteArray& Key) const;
  // Runs Callable on the next tick of the handler's world.
  void ScheduleNextTick(const BoundFunction<void()>& Callable);
  // Fails Link's connection: state 1, the connection closed.
  void DisconnectLink(OnlineLinkPlaceableDerived* Link);
  void CloseAllLinks();
  // Drops Link from the accepted links and hands it to the host, which
  // closes and destroys it.
  void ForgetLink(OnlineLinkPlaceableDerived* Link);
  void OnLinkConfirmed(OnlineLinkPlaceableDerived* Object, PlatformConnection& Connection) override;
  virtual int32_t GetMaxPlayersPerTeam() const;
  virtual ReflectedObject* GetReservationState() const { return nullptr; }
  // The class the handler makes its state of (a handler of its own may
  // answer one derived from its state's class).
  virtual ReflectedClass* GetReservationStateClass() const { return nullptr; }
  void AddAcceptedLink(OnlineLinkPlaceableDerived* Link);
  // Whether a player of the state's reservations has Id (false without a
  // state).
  virtual bool HasReservedMember(const OnlineUniqueIdRef& Id) const {
    (void)Id;
    return false;
  }

  // Every tick of its world the handler drops the players who do not
  // arrive in its entry (DropMissingPlayers); the subscription ends with
  // its play.
  void PostInitialize() override;
  void EndPlay(int32_t Reason) override;
  // Once per tick: a player of a reservation whose client link is gone, and
  // who is neither the entry's owner nor registered with the entry, counts
  // as absent for another Seconds; with RemoveMissingPlayers, one absent for
  // longer than its time-out is removed from its reservation. Nothing
  // without a state, the default online service's named-entry interface or
  // the entry the state serves.
  virtual void DropMissingPlayers(float Seconds) { (void)Seconds; }

  BoundFunction<void()> OnReservationsFull;
  BoundFunction<void()> OnReservationsChanged;
  BoundFunction<void(const OnlineIdTextRecord&)> OnDirectAddition;
  BoundFunction<void(const OnlineIdTextRecord&)> OnMemberRecorded;
  // 0 or less: the state's team size.
  int32_t MaxPlayersPerTeam = 0;
  uint8_t RemoveMissingPlayers = 1;
  // The seconds a player may be absent: one the handler no longer lists
  // among its registered ids (it arrived once and left), and one it still
  // lists (accepted and on its way).
  float NewPlayerTimeout = 30.0f;
  float RegisteredPlayerTimeout = 180.0f;

 protected:
  // Whether a live accepted link of the client class carries a request
  // keyed by Key (both invalid count as equal); gone links and links of
  // another class leave AcceptedLinks on the way.
  bool HasLiveLinkFor(const SharedRefAndByteArray& Key);
  // The default online service's named-entry interface when it knows
  // Entry, else an empty reference.
  SharedRef<OnlineCacheCommands> FindServedEntry(const InternedName& Entry) const;
  // With RemoveMissingPlayers: each of Missing leaves Ids and its
  // reservation (RemoveReservedPlayer).
  void RemoveCollected(DynArray<OnlineUniqueIdRef>& Ids, const DynArray<SharedRefAndByteArray>& Missing);
  virtual void RemoveReservedPlayer(const SharedRefAndByteArray& Player) { (void)Player; }
  // One player's turn of DropMissingPlayers: present (the entry's owner or
  // registered with the entry) resets its absence and takes it out of Ids;
  // absent adds Seconds and, past its time-out, collects it into Missing.
  void CheckPresence(OnlineCacheCommands& Entries, const InternedName& Entry, DynArray<OnlineUniqueIdRef>& Ids,
                     OnlineIdTextRecord& Player, float Seconds, DynArray<SharedRefAndByteArray>& Missing);
  // The remaining places to every accepted link of ClientClass.
  void NotifyLinks(int32_t Free, int32_t Maximum);
  void RecordMemberId(DynArray<OnlineUniqueIdRef>& Ids, const OnlineIdTextRecord& Player);
  // Drops every entry of Ids equal to Player's id, the others keeping
  // their order.
  static void DropMemberId(DynArray<OnlineUniqueIdRef>& Ids, const OnlineIdTextRecord& Player);
  void AfterAdding(bool Full);

 private:
  uint64_t TickSubscription = 0;
};

class OnlineLinkPlaceableVariantB : public OnlineReservationHandler {
  DECLARE_REFLECTED_CLASS(OnlineLinkPlaceableVariantB, OnlineReservationHandler)

 public:
  OnlineLinkPlaceableVariantB();
  ReflectedObject* GetReservationState() const override { return ReservationState; }
  ReflectedClass* GetReservationStateClass() const override;

  bool CreateTeamReservationState(int32_t Teams, int32_t Size, int32_t MaxSlots, const InternedName& Name,
                                  int32_t DefaultTeam, uint8_t AllowRemoval);
  bool SetReservationState(TeamReservationState* State);
  ReservationResult ProcessGroupRequest(const OnlineIdTextRecordLists& Request);
  ReservationResult UpdateReservation(const OnlineIdTextRecordLists& Request, bool Remove);
  bool RemoveGroupReservation(const SharedRefAndByteArray& Leader);
  bool IsValidReservationRequest(const OnlineIdTextRecordLists& Request) const;
  void RecordTeamMemberId(const OnlineIdTextRecord& Player);
  void UnregisterMemberId(const OnlineIdTextRecord& Player);
  void RemoveTeamMember(const SharedRefAndByteArray& Player);
  void RemoveReservedPlayer(const SharedRefAndByteArray& Player) override { RemoveTeamMember(Player); }
  void NotifyGroupLinks();
  void DropMissingPlayers(float Seconds) override;
  // The host's own addition: 12 when the state took it, else 7.
  int32_t AddReservationDirect(const OnlineIdTextRecordLists& Request);
  // The state's operations, passed on unchanged (false without a state):
  // ChangeTeam, SwapTeams, Resize (which also needs the handler in a world)
  // and ContainsMember.
  bool ForwardToReservationStateA(const SharedRefAndByteArray& Leader, int32_t Team);
  bool ForwardToReservationStateB(const SharedRefAndByteArray& A, const SharedRefAndByteArray& B);
  bool ResizeReservationState(int32_t Teams, int32_t Size, int32_t MaxSlots);
  bool HasReservedMember(const OnlineUniqueIdRef& Id) const override;

  // The requests of a client link (its per-connection object on the host).
  void HandleReservationRequest(OnlineLinkRequestClient* Link, const String& Text,
                                const OnlineIdTextRecordLists& Request);
  void HandleReservationUpdate(OnlineLinkRequestClient* Link, const String& Text,
                               const OnlineIdTextRecordLists& Request, bool Remove);
  void HandleReservationCancel(OnlineLinkRequestClient* Link, const SharedRefAndByteArray& Key);

  TeamReservationState* ReservationState = nullptr;
  BoundFunction<void(const OnlineIdTextRecordLists&)> OnReservationUpdated;
  BoundFunction<bool(const DynArray<OnlineIdTextRecord>&)> ValidatePlayers;
};

class OnlineLinkPlaceableVariantD : public OnlineReservationHandler {
  DECLARE_REFLECTED_CLASS(OnlineLinkPlaceableVariantD, OnlineReservationHandler)

 public:
  OnlineLinkPlaceableVariantD();
  ReflectedObject* GetReservationState() const override { return ReservationState; }
  ReflectedClass* GetReservationStateClass() const override;

  bool CreateSimpleReservationState(int32_t MaxSlots, const InternedName& Name);
  bool SetReservationState(SimpleReservationState* State);
  ReservationResult ProcessPairRequest(const OnlineIdTextPair& Request);
  bool RemovePairReservation(const SharedRefAndByteArray& Owner);
  void RecordSimpleMemberId(const OnlineIdTextRecord& Player);
  void UnregisterMemberId(const OnlineIdTextRecord& Player);
  void RemoveSimpleMember(const SharedRefAndByteArray& Player);
  void RemoveReservedPlayer(const SharedRefAndByteArray& Player) override { RemoveSimpleMember(Player); }
  void NotifyPairLinks();
  void DropMissingPlayers(float Seconds) override;
  int32_t AddPairDirect(const OnlineIdTextPair& Request);
  bool HasReservedMember(const OnlineUniqueIdRef& Id) const override;

  void HandleEntryRequest(OnlineLinkRequestClient* Link, const String& Text, const OnlineIdTextPair& Request);
  void HandleEntryCancel(OnlineLinkRequestClient* Link, const SharedRefAndByteArray& Key);

  SimpleReservationState* ReservationState = nullptr;
  BoundFunction<void(const OnlineIdTextPair&)> OnReservationUpdated;
  BoundFunction<bool(const OnlineIdTextRecord&)> ValidatePlayers;
};
