#pragma once
// The reservation states of the reservation handlers: a team state of group
// reservations (a leader and the players travelling with the leader, each
// group on a team) and a simple state of pair reservations (a requesting
// player and one member record). Both count the places they hold
// (ReservedCount, at most MaxReservations) and keep the ids of the players
// the handler registered (MemberIds).
//
// Ids are equal when both are invalid or both name the same user
// (UniqueIdRefEquals). A player taken out of a group goes to its
// RemovedMembers first and the group's last player takes the freed place.
//
// The platform-mix check sorts players into categories by their Text2 (the
// three named platform texts CategoryA, CategoryB and CategoryC, else
// OtherCategory) and takes their Flag as consent to meet players of other
// categories; RestrictPlatformMix forbids CategoryA players from meeting
// CategoryB or CategoryC ones at all.
//
// Main thread only.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/objects/objects.h"
#include "host/text/names.h"
#include "online/actions/online_records.h"

// The team assignment methods.
const InternedName& TeamChoiceFewestMembers();
const InternedName& TeamChoiceMostMembers();
const InternedName& TeamChoiceRandom();
const InternedName& TeamChoiceKeepRequested();

// The platform categories.
inline constexpr const char16_t* CategoryA = u"PCA";
inline constexpr const char16_t* CategoryB = u"CNB";
inline constexpr const char16_t* CategoryC = u"CNC";
inline constexpr const char16_t* OtherCategory = u"Other";
const char16_t* PlatformCategoryOf(const String& Text2);

// Takes Members[Index] out (a copy goes to RemovedMembers); nothing for an
// index out of range.
void TakePlayerOut(OnlineIdTextRecordLists& Reservation, int32_t Index);
// Takes out every player with Player's id, from the last to the first.
int32_t TakeOutPlayersWithId(OnlineIdTextRecordLists& Reservation, const OnlineIdTextRecord& Player);

class TeamReservationState : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(TeamReservationState, ReflectedObject)

 public:
  TeamReservationState();
  TeamReservationState& operator=(const TeamReservationState&) { return *this; }

  // False (nothing changed) when MaxSlots < 1.
  bool Init(int32_t Teams, int32_t Size, int32_t MaxSlots, const InternedName& Name, int32_t Default, uint8_t Removal);

  virtual bool AddReservation(const OnlineIdTextRecordLists& Request);
  virtual bool RemoveReservation(const SharedRefAndByteArray& Leader);
  virtual bool RemoveMember(const OnlineIdTextRecord& Player);
  DynArray<OnlineIdTextRecordLists>* GetReservations() { return &Reservations; }
  int32_t FindReservationByLeader(const SharedRefAndByteArray& Leader) const;
  int32_t FindReservationOfMember(const OnlineIdTextRecord& Player) const;
  int32_t GetMaxReservations() const { return MaxReservations; }
  int32_t GetFreeCount() const { return MaxReservations - ReservedCount; }
  bool HasRoomForRequest(const OnlineIdTextRecordLists& Request) const;
  bool IsFull() const { return ReservedCount == MaxReservations; }
  int32_t CountMembersInTeam(int32_t Team) const;
  bool TeamHasRoomForRequest(const OnlineIdTextRecordLists& Request) const;
  virtual bool IsRequestCompatible(const OnlineIdTextRecordLists& Request) const;
  int32_t ChooseTeamForRequest(const OnlineIdTextRecordLists& Request) const;
  // Runs after the reservations changed; the base does nothing.
  virtual void AfterReservationsChanged() {}

  void PickRandomTeam();
  int32_t GetLargestFreeRoom() const;
  bool ChangeTeam(const SharedRefAndByteArray& Leader, int32_t Team);
  void ReassignTeams();
  int32_t GetTeamOfMember(const OnlineUniqueIdRef& Id) const;
  bool GetLeaderOfMember(const SharedRefAndByteArray& Player, SharedRefAndByteArray& OutLeader) const;
  bool GetMemberText1(const OnlineUniqueIdRef& Id, String& Out) const;
  bool SetMemberText2(const SharedRefAndByteArray& Player, const String& Text);
  int32_t CountMembersWithText2(const String& Text) const;
  bool HasUnflaggedMember() const;
  void MoveMemberToLeader(const SharedRefAndByteArray& Player, const SharedRefAndByteArray& NewLeader);
  bool Resize(int32_t Teams, int32_t Size, int32_t MaxSlots);
  bool SwapTeams(const SharedRefAndByteArray& A, const SharedRefAndByteArray& B);
  bool ContainsMember(const OnlineUniqueIdRef& Id) const;
  // Writes every reservation (team, leader, count) and its players (id and
  // both texts) to the log (verbosity Log, category "Reservations");
  // changes nothing.
  virtual void DumpReservations() const;

  InternedName StateName;
  int32_t ReservedCount = 0;
  int32_t MaxReservations = 0;
  int32_t TeamCount = 0;
  int32_t TeamSize = 0;
  InternedName TeamChoiceMode;
  int32_t ChosenTeam = 0;
  int32_t DefaultTeam = 0;
  uint8_t RestrictPlatformMix = 0;
  uint8_t AllowRemoval = 0;
  DynArray<OnlineIdTextRecordLists> Reservations;
  DynArray<OnlineUniqueIdRef> MemberIds;
};

class SimpleReservationState : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SimpleReservationState, ReflectedObject)

 public:
  SimpleReservationState() = default;
  SimpleReservationState& operator=(const SimpleReservationState&) { return *this; }

  bool Init(int32_t MaxSlots, const InternedName& Name);
  virtual bool AddEntry(const OnlineIdTextPair& Request);
  DynArray<OnlineIdTextPair>* GetEntries() { return &Entries; }
  int32_t FindEntryByLeader(const SharedRefAndByteArray& Owner) const;
  int32_t GetMaxReservations() const { return MaxReservations; }
  int32_t GetFreeCount() const { return MaxReservations - ReservedCount; }
  bool HasRoomForEntry() const { return ReservedCount + 1 <= MaxReservations; }
  bool IsFull() const { return ReservedCount == MaxReservations; }
  // Pairs mix freely: every entry is compatible.
  virtual bool IsEntryCompatible(const OnlineIdTextPair& Request) const;
  bool RemoveMember(const OnlineIdTextRecord& Player);
  bool RemovePair(const SharedRefAndByteArray& Owner);
  bool ContainsMember(const OnlineUniqueIdRef& Id) const;
  bool GetMemberText1(const OnlineUniqueIdRef& Id, String& Out) const;
  bool SetMemberText2(const SharedRefAndByteArray& Player, const String& Text);
  int32_t CountMembersWithText2(const String& Text) const;
  bool HasUnflaggedMember() const;
  // Writes every entry (owner, member id and texts) to the log as the team
  // state does; changes nothing.
  virtual void DumpReservations() const;

  InternedName StateName;
  int32_t ReservedCount = 0;
  int32_t MaxReservations = 0;
  DynArray<OnlineIdTextPair> Entries;
  DynArray<OnlineUniqueIdRef> MemberIds;
};
