// The reservation states: team choice, capacity, the platform-mix check,
// removals, moves, resize and swap.
#include "online/actions/reservation_states.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "online/actions/testing/link_testing.h"
#include "online/actions/testing/scripted_online_service.h"
#include "platform/crt_random.h"

namespace {

// The leader is set apart from the players, so a test can build a group whose leader is not among
// its members. Team -1 means that no team is requested.
OnlineIdTextRecordLists Group(uint32_t Leader, std::vector<OnlineIdTextRecord> Players, int32_t Team = -1) {
  OnlineIdTextRecordLists Lists;
  Lists.Team = Team;
  Lists.Leader = SharedRefAndByteArray(MakeScriptedId(Leader));
  for (OnlineIdTextRecord& Record : Players) Lists.Members.Add(Record);
  return Lists;
}

SharedRefAndByteArray Key(uint32_t Id) { return SharedRefAndByteArray(MakeScriptedId(Id)); }

class TeamStateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    State = ConstructObject<TeamReservationState>(GetDefaultObjectOwner());
    ASSERT_NE(State, nullptr);
    // The numbers mean three teams of four with twelve slots in total, and 0 is the default team.
    ASSERT_TRUE(State->Init(3, 4, 12, InternedName(u"GameSession"), 0, 1));
  }
  void TearDown() override {
    // The state is marked first so that the collection which follows can take it before the next
    // test builds its own.
    State->MarkForDisposal();
    CollectGarbage();
  }
  // A held reservation placed on Team directly.
  void Hold(OnlineIdTextRecordLists Lists, int32_t Team) {
    Lists.Team = Team;
    // This path goes round AddReservation and its checks, so the count has to be raised by hand.
    // Otherwise ReservedCount would no longer match the members held.
    State->ReservedCount += Lists.Members.GetCount();
    State->Reservations.Add(Lists);
  }
  TeamReservationState* State = nullptr;
};

TEST_F(TeamStateFixture, TeamChoiceByItsFourMethods) {
  EXPECT_TRUE(State->TeamChoiceMode == TeamChoiceFewestMembers()) << "the default method";
  // Team 0 now holds two of its four places, while teams 1 and 2 are empty.
  Hold(Group(1, {MakeScriptedMember(1), MakeScriptedMember(2)}), 0);
  const OnlineIdTextRecordLists Request = Group(9, {MakeScriptedMember(9), MakeScriptedMember(10)});
  std::set<int32_t> Fewest;
  // The tie is broken at random, so the choice is repeated and the set of answers is compared
  // instead of a single one.
  for (int32_t Run = 0; Run < 100; ++Run) Fewest.insert(State->ChooseTeamForRequest(Request));
  EXPECT_EQ(Fewest, (std::set<int32_t>{1, 2})) << "random between the two emptiest";
  State->TeamChoiceMode = TeamChoiceMostMembers();
  // Team 0 is the fullest and still has exactly the two places the request needs.
  EXPECT_EQ(State->ChooseTeamForRequest(Request), 0);
  State->TeamChoiceMode = TeamChoiceKeepRequested();
  // Here the group itself names team 0, and the method returns that number. The shared Request
  // carries -1, which comes back unchanged.
  EXPECT_EQ(State->ChooseTeamForRequest(Group(9, {MakeScriptedMember(9), MakeScriptedMember(10)}, 0)), 0);
  EXPECT_EQ(State->ChooseTeamForRequest(Request), -1) << "requested team -1";
  State->TeamChoiceMode = TeamChoiceRandom();
  std::set<int32_t> Random;
  for (int32_t Run = 0; Run < 100; ++Run) Random.insert(State->ChooseTeamForRequest(Request));
  // Two free places on team 0 are enough for two players, so the random method may return any of
  // the three teams.
  EXPECT_EQ(Random, (std::set<int32_t>{0, 1, 2}));
  // A request no team has room for.
  EXPECT_EQ(State->ChooseTeamForRequest(Group(9, {MakeScriptedMember(9), MakeScriptedMember(10), MakeScriptedMember(11), MakeScriptedMember(12), MakeScriptedMember(13)})), -1);
  // One team: the default team, even when it is full.
  ASSERT_TRUE(State->Init(1, 2, 12, InternedName(u"GameSession"), 5, 1));
  // The single team is numbered 5 by Init's default team argument, and these two players fill both
  // of its places.
  Hold(Group(1, {MakeScriptedMember(1), MakeScriptedMember(2)}), 5);
  EXPECT_EQ(State->ChooseTeamForRequest(Request), 5);
}

TEST_F(TeamStateFixture, CapacityTestsAndTeamChanges) {
  EXPECT_FALSE(State->HasRoomForRequest(OnlineIdTextRecordLists())) << "no players";
  // The totals are set directly, with no reservations behind them. Two more players would make 9
  // of 8 and are refused, while one more makes exactly 8 and fits.
  State->ReservedCount = 7;
  State->MaxReservations = 8;
  EXPECT_FALSE(State->HasRoomForRequest(Group(9, {MakeScriptedMember(9), MakeScriptedMember(10)})));
  EXPECT_TRUE(State->HasRoomForRequest(Group(9, {MakeScriptedMember(9)})));
  // Init also starts the count afresh: the 7 set above is gone, as the count of 2 after the first
  // reservation shows. With two teams of two, the teams fill up long before the twelve slots do.
  ASSERT_TRUE(State->Init(2, 2, 12, InternedName(u"GameSession"), 0, 1));
  EXPECT_TRUE(State->AddReservation(Group(1, {MakeScriptedMember(1), MakeScriptedMember(2)})));
  EXPECT_EQ(State->ReservedCount, 2);
  // Both teams are empty at this point and the choice between them is random, so the test reads
  // the team back and names the other one as 1 - Team.
  const int32_t Team = State->Reservations[0].Team;
  EXPECT_FALSE(State->ChangeTeam(Key(1), Team)) << "already on it";
  // Two teams are numbered 0 and 1, which makes 2 the first number out of range.
  EXPECT_FALSE(State->ChangeTeam(Key(1), 2)) << "no such team";
  EXPECT_FALSE(State->ChangeTeam(Key(7), 1 - Team)) << "no such leader";
  EXPECT_TRUE(State->ChangeTeam(Key(1), 1 - Team));
  EXPECT_TRUE(State->TeamHasRoomForRequest(Group(3, {MakeScriptedMember(3), MakeScriptedMember(4)})));
  // The second pair fits because both teams have two places and one team is empty. After it four
  // players fill both teams, so a single player is refused although eight of the twelve slots are
  // unused.
  EXPECT_TRUE(State->AddReservation(Group(3, {MakeScriptedMember(3), MakeScriptedMember(4)})));
  EXPECT_FALSE(State->TeamHasRoomForRequest(Group(5, {MakeScriptedMember(5)})));
  EXPECT_FALSE(State->AddReservation(Group(5, {MakeScriptedMember(5)}))) << "no team has room";
  EXPECT_EQ(State->ReservedCount, 4);
  EXPECT_EQ(State->GetLargestFreeRoom(), 0);
  // Init with no slots keeps what is held.
  EXPECT_FALSE(State->Init(2, 2, 0, InternedName(u"Other"), 0, 1));
  EXPECT_EQ(State->Reservations.GetCount(), 2);
}

TEST_F(TeamStateFixture, ReassigningPutsTheLargestGroupsFirst) {
  State->TeamChoiceMode = TeamChoiceMostMembers();
  ASSERT_TRUE(State->Init(2, 4, 12, InternedName(u"GameSession"), 0, 1));
  // The mode is set again after Init, so the reassigning below uses it whatever Init leaves in
  // that field.
  State->TeamChoiceMode = TeamChoiceMostMembers();
  // The groups have sizes 1, 3 and 1 and are held in that order, so going through them as stored
  // would place a single first.
  Hold(Group(1, {MakeScriptedMember(1)}), 0);
  Hold(Group(2, {MakeScriptedMember(2), MakeScriptedMember(3), MakeScriptedMember(4)}), 1);
  Hold(Group(5, {MakeScriptedMember(5)}), 1);
  State->ReassignTeams();
  // The three go first; then one single joins them (the fullest team with
  // room) and the other, finding it full, takes the other team.
  const int32_t Big = State->Reservations[1].Team;
  ASSERT_NE(Big, -1);
  EXPECT_EQ(State->CountMembersInTeam(Big), 4);
  EXPECT_EQ(State->CountMembersInTeam(1 - Big), 1);
}

// In the case names A, B and C are the platform texts PCA, CNB and CNC, and other texts count as
// other groups. A last argument of 0 to MakeScriptedMember marks a player who refuses to mix. The
// restriction keeps A apart from B or C even when everyone consents. Without it, one refusal is
// enough to block the mix.
TEST_F(TeamStateFixture, ThePlatformMixMatrix) {
  struct MixCase {
    const char* Name;
    std::vector<OnlineIdTextRecord> Existing;
    std::vector<OnlineIdTextRecord> Requested;
    uint8_t Restrict;
    bool Compatible;
  };
  const std::vector<MixCase> Cases = {
      {"no players held", {}, {MakeScriptedMember(9, u"CNB", 0)}, 1, true},
      {"A meets B, restricted", {MakeScriptedMember(1, u"PCA")}, {MakeScriptedMember(9, u"CNB")}, 1, false},
      {"A meets B, all consent", {MakeScriptedMember(1, u"PCA")}, {MakeScriptedMember(9, u"CNB")}, 0, true},
      {"A meets B, an existing player refuses", {MakeScriptedMember(1, u"PCA"), MakeScriptedMember(2, u"PCA", 0)}, {MakeScriptedMember(9, u"CNB")}, 0,
       false},
      {"C meets A, restricted", {MakeScriptedMember(1, u"CNC")}, {MakeScriptedMember(9, u"PCA")}, 1, false},
      {"{A, other} and A players who consent", {MakeScriptedMember(1, u"PCA"), MakeScriptedMember(2, u"XYZ")}, {MakeScriptedMember(9, u"PCA")}, 1, true},
      {"{A, other} and an A player who refuses", {MakeScriptedMember(1, u"PCA"), MakeScriptedMember(2, u"XYZ")}, {MakeScriptedMember(9, u"PCA", 0)}, 1,
       false},
      {"two other groups", {MakeScriptedMember(1, u"abc", 0)}, {MakeScriptedMember(9, u"", 0)}, 1, true},
      {"a request without players", {MakeScriptedMember(1, u"PCA", 0)}, {}, 1, true},
      {"B meets C, restricted, all consent", {MakeScriptedMember(1, u"CNB")}, {MakeScriptedMember(9, u"CNC")}, 1, true},
  };
  for (const MixCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A fresh Init drops the group held by the previous case. A refusing player left over from
    // there would turn later compatible cases into failures.
    ASSERT_TRUE(State->Init(3, 4, 12, InternedName(u"GameSession"), 0, 1));
    State->RestrictPlatformMix = Case.Restrict;
    // With no existing players nothing is held at all, so the first case tests an empty state and
    // not an empty reservation.
    if (!Case.Existing.empty()) Hold(Group(1, Case.Existing), 0);
    OnlineIdTextRecordLists Request;
    for (const OnlineIdTextRecord& Record : Case.Requested) Request.Members.Add(Record);
    EXPECT_EQ(State->IsRequestCompatible(Request), Case.Compatible);
  }
}

TEST_F(TeamStateFixture, RemovalsHandOnTheLeadershipAndDropEmptyReservations) {
  // The second group is led by 2, who is also a member of the first. When leader 1 goes, 2 is
  // passed over because one player may not lead two reservations, and 3 takes over.
  Hold(Group(1, {MakeScriptedMember(1), MakeScriptedMember(2), MakeScriptedMember(3)}), 0);
  Hold(Group(2, {MakeScriptedMember(7)}), 0);
  ASSERT_TRUE(State->RemoveMember(MakeScriptedMember(1)));
  EXPECT_TRUE(UniqueIdRefEquals(State->Reservations[0].Leader.Id, MakeScriptedId(3))) << "2 leads another";
  EXPECT_EQ(State->ReservedCount, 3);
  // The removed player is kept in a list on the reservation, which lives on because it still has
  // members.
  ASSERT_EQ(State->Reservations[0].RemovedMembers.GetCount(), 1);

  ASSERT_TRUE(State->RemoveMember(MakeScriptedMember(7)));
  EXPECT_EQ(State->Reservations.GetCount(), 1) << "its only player went, so did the reservation";
  EXPECT_EQ(State->ReservedCount, 2);

  // Player 5 is entered twice on purpose. The total rises from 2 to 5, and one removal takes both
  // entries, so it drops to 3 and two removed records are kept.
  Hold(Group(4, {MakeScriptedMember(4), MakeScriptedMember(5), MakeScriptedMember(5)}), 1);
  ASSERT_TRUE(State->RemoveMember(MakeScriptedMember(5)));
  EXPECT_EQ(State->ReservedCount, 3);
  EXPECT_EQ(State->Reservations[1].RemovedMembers.GetCount(), 2);
  EXPECT_FALSE(State->RemoveMember(MakeScriptedMember(99)));

  // The id is added by hand to show that dropping a reservation also takes its members out of
  // MemberIds.
  State->MemberIds.Add(MakeScriptedId(4));
  EXPECT_FALSE(State->RemoveReservation(Key(99)));
  EXPECT_TRUE(State->RemoveReservation(Key(4)));
  EXPECT_EQ(State->ReservedCount, 2);
  EXPECT_TRUE(State->MemberIds.IsEmpty());
  EXPECT_FALSE(State->ContainsMember(MakeScriptedId(4)));
  // MemberIds is empty by now, so player 2 can only have been found through the reservation
  // itself.
  EXPECT_TRUE(State->ContainsMember(MakeScriptedId(2)));
}

TEST_F(TeamStateFixture, MovesResizeAndSwaps) {
  Hold(Group(1, {MakeScriptedMember(1), MakeScriptedMember(2)}), 0);
  Hold(Group(3, {MakeScriptedMember(3)}), 0);
  // The first key names the player who moves and the second names the leader to join.
  State->MoveMemberToLeader(Key(2), Key(3));
  EXPECT_EQ(State->Reservations[0].Members.GetCount(), 1);
  EXPECT_EQ(State->Reservations[1].Members.GetCount(), 2);
  // Player 1 was the last member of the first reservation, so that entry disappears and the one
  // led by 3 shifts down to index 0.
  State->MoveMemberToLeader(Key(1), Key(3));
  ASSERT_EQ(State->Reservations.GetCount(), 1) << "the emptied reservation went";
  EXPECT_EQ(State->Reservations[0].Members.GetCount(), 3);
  // Nobody holds a reservation under leader 8, so one is made for the moved player and takes over
  // team 0 from the reservation that player left.
  State->MoveMemberToLeader(Key(1), Key(8));
  EXPECT_EQ(State->Reservations.GetCount(), 2) << "a new leader gets a new reservation on the same team";
  EXPECT_EQ(State->Reservations[1].Team, 0);

  Hold(Group(5, {MakeScriptedMember(5)}), 2);
  // Team 0 now holds three players and team 2 holds one. Each of the three refused calls breaks
  // one limit: four players against one slot, team 2 with only teams 0 and 1 left, and three
  // players against a team size of 1.
  EXPECT_FALSE(State->Resize(3, 4, 1)) << "fewer slots than held";
  EXPECT_FALSE(State->Resize(2, 4, 12)) << "team 2 still has players";
  EXPECT_FALSE(State->Resize(3, 1, 12)) << "team 0 holds more than the new size";
  EXPECT_TRUE(State->Resize(4, 5, 20));
  EXPECT_EQ(State->TeamCount, 4);
  // Leader 8 is on team 0 and leader 5 on team 2, so the swap gives the reservation at index 1
  // team 2.
  EXPECT_TRUE(State->SwapTeams(Key(8), Key(5)));
  EXPECT_EQ(State->Reservations[1].Team, 2);
  EXPECT_FALSE(State->SwapTeams(Key(8), Key(77)));
}

TEST(SimpleStateTest, EntriesAddFindAndGo) {
  auto* State = ConstructObject<SimpleReservationState>(GetDefaultObjectOwner());
  // A state with no slots is refused, and the same object can still be set up by a later valid
  // call.
  ASSERT_FALSE(State->Init(0, InternedName(u"GameSession")));
  ASSERT_TRUE(State->Init(2, InternedName(u"GameSession")));
  OnlineIdTextPair Pair;
  // Owner and player have different ids, so the lookups below show which one is compared:
  // FindEntryByLeader matches the owner 1 and not the player 2.
  Pair.Owner = Key(1);
  Pair.Record = MakeScriptedMember(2, u"PCA");
  EXPECT_TRUE(State->HasRoomForEntry());
  EXPECT_TRUE(State->AddEntry(Pair));
  EXPECT_EQ(State->FindEntryByLeader(Key(1)), 0);
  EXPECT_EQ(State->FindEntryByLeader(Key(2)), -1);
  EXPECT_TRUE(State->ContainsMember(MakeScriptedId(2)));
  EXPECT_EQ(State->GetFreeCount(), 1);
  State->MemberIds.Add(MakeScriptedId(2));
  EXPECT_FALSE(State->RemovePair(Key(9)));
  // Removal goes by the owner's key, yet it also clears the player's id from MemberIds and lowers
  // the count to 0.
  EXPECT_TRUE(State->RemovePair(Key(1)));
  EXPECT_TRUE(State->MemberIds.IsEmpty());
  EXPECT_EQ(State->ReservedCount, 0);
  EXPECT_TRUE(State->AddEntry(Pair));
  // The same pair is added again to try the other way out, by the player's record. The second
  // attempt fails because nothing is left to match.
  EXPECT_TRUE(State->RemoveMember(MakeScriptedMember(2)));
  EXPECT_FALSE(State->RemoveMember(MakeScriptedMember(2)));
  State->MarkForDisposal();
  CollectGarbage();
}

}  // namespace
