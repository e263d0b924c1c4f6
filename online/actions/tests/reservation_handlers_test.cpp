// The reservation handlers: the admission rules of group and pair requests
// as tables, updates, notifications, direct additions, and requests tied to
// the link they come from.
#include "online/actions/reservation_handlers.h"

#include <gtest/gtest.h>

#include <vector>

#include "online/actions/testing/link_testing.h"
#include "online/actions/tests/link_test_support.h"

// A handler of its own that keeps its reservations in a state class of its
// own.
class OwnTeamState : public TeamReservationState {
  DECLARE_REFLECTED_CLASS(OwnTeamState, TeamReservationState)
};
DEFINE_REFLECTED_CLASS(OwnTeamState, u"/Script/OnlineActionsTests", 0)

class OwnStateGroupHandler : public OnlineLinkPlaceableVariantB {
  DECLARE_REFLECTED_CLASS(OwnStateGroupHandler, OnlineLinkPlaceableVariantB)

 public:
  // The class comes from a field, so a test can swap in one that is no team state before it
  // creates the state.
  ReflectedClass* GetReservationStateClass() const override { return StateClass; }
  ReflectedClass* StateClass = OwnTeamState::StaticClass();
};
DEFINE_REFLECTED_CLASS(OwnStateGroupHandler, u"/Script/OnlineActionsTests", 0)

namespace {

// The tests below pass the id 0 to get a member without a valid id.
OnlineIdTextRecord Member(uint32_t Id, const char16_t* Text1 = u"", const char16_t* Platform = u"PCA", uint8_t Flag = 1) {
  return MakeScriptedMember(Id, Platform, Flag, Text1);
}

// A group led by the first id, whose leader carries a Text1.
OnlineIdTextRecordLists Request(std::vector<uint32_t> Ids, int32_t Team = -1) {
  OnlineIdTextRecordLists Lists;
  Lists.Team = Team;
  // Without ids the leader stays unset too, so such a request lacks both a leader and players.
  if (!Ids.empty()) Lists.Leader = SharedRefAndByteArray(MakeScriptedId(Ids[0]));
  // Only the first record gets a Text1, because the admission rules ask it of the leader's own
  // record and not of the other players.
  for (size_t Index = 0; Index < Ids.size(); ++Index) Lists.Members.Add(Member(Ids[Index], Index == 0 ? u"lead" : u""));
  return Lists;
}

OnlineIdTextPair Pair(uint32_t Owner, uint32_t Id, const char16_t* Text1 = u"", const char16_t* Platform = u"PCA") {
  OnlineIdTextPair Made;
  // An owner of 0 becomes an empty reference, which the pair rules treat as invalid.
  Made.Owner = SharedRefAndByteArray(Owner ? MakeScriptedId(Owner) : OnlineUniqueIdRef());
  Made.Record = Member(Id, Text1, Platform);
  return Made;
}

// A world with one host and two registered handlers, one for groups and one for pairs, both
// serving the entry "GameSession". The group state has two teams of four and eight places in all,
// and the pair state has two places. The worked numbers in the tests below rest on these sizes.
class ReservationHandlerFixture : public LinkWorldFixture {
 protected:
  void SetUp() override {
    LinkWorldFixture::SetUp();
    Host = Spawn<OnlineLinkHostPlaceable>();
    Group = Spawn<OnlineLinkPlaceableVariantB>();
    Pairs = Spawn<OnlineLinkPlaceableVariantD>();
    ASSERT_TRUE(Host && Group && Pairs);
    Host->RegisterHandler(*Group);
    Host->RegisterHandler(*Pairs);
    Host->LinkState = 0;
    ASSERT_TRUE(Group->CreateTeamReservationState(2, 4, 8, InternedName(u"GameSession"), 0, 1));
    ASSERT_TRUE(Pairs->CreateSimpleReservationState(2, InternedName(u"GameSession")));
    // Keeps the team a request names, so a test can aim at a certain team and find it full even
    // though the other one has room.
    Group->ReservationState->TeamChoiceMode = TeamChoiceKeepRequested();
  }
  void TearDown() override {
    // Lambdas bound by a test can hold references to its locals, which are gone by now. They are
    // unbound before the world goes down, so nothing that happens during the teardown can call
    // them.
    Group->ValidatePlayers.Unbind();
    Pairs->ValidatePlayers.Unbind();
    Group->OnReservationsChanged.Unbind();
    if (Host->LinkDriver) Host->TearDown();
    LinkWorldFixture::TearDown();
  }

 public:
  TeamReservationState& State() { return *Group->ReservationState; }

  OnlineLinkHostPlaceable* Host = nullptr;
  OnlineLinkPlaceableVariantB* Group = nullptr;
  OnlineLinkPlaceableVariantD* Pairs = nullptr;
};

TEST_F(ReservationHandlerFixture, EachHandlerMakesItsStateOfItsStateClass) {
  // The exact class is compared, since a check for any derived class could not tell the default
  // state from one of a handler's own.
  EXPECT_EQ(Group->ReservationState->GetClass(), TeamReservationState::StaticClass());
  EXPECT_EQ(Pairs->ReservationState->GetClass(), SimpleReservationState::StaticClass());

  auto* Own = Spawn<OwnStateGroupHandler>();
  ASSERT_NE(Own, nullptr);
  ASSERT_TRUE(Own->CreateTeamReservationState(2, 4, 8, InternedName(u"GameSession"), 0, 1));
  EXPECT_EQ(Own->ReservationState->GetClass(), OwnTeamState::StaticClass());
  auto* Other = Spawn<OwnStateGroupHandler>();
  Other->StateClass = SimpleReservationState::StaticClass();
  ASSERT_TRUE(Other->CreateTeamReservationState(2, 4, 8, InternedName(u"GameSession"), 0, 1));
  EXPECT_EQ(Other->ReservationState->GetClass(), TeamReservationState::StaticClass())
      << "a class that is no group state gives way to the group state";
}

TEST_F(ReservationHandlerFixture, UnregisteringAnIdDropsEveryEntryOfItInOrder) {
  State().MemberIds.Add(MakeScriptedId(3));
  State().MemberIds.Add(MakeScriptedId(4));
  State().MemberIds.Add(MakeScriptedId(3));
  State().MemberIds.Add(MakeScriptedId(5));
  Group->UnregisterMemberId(Member(0));
  // An id that is not valid matches no entry, so all four stay. The next call then removes both
  // entries of 3 and leaves 4 and 5 in their old order.
  EXPECT_EQ(State().MemberIds.GetCount(), 4);
  Group->UnregisterMemberId(Member(3));
  ASSERT_EQ(State().MemberIds.GetCount(), 2);
  EXPECT_TRUE(UniqueIdRefEquals(State().MemberIds[0], MakeScriptedId(4)));
  EXPECT_TRUE(UniqueIdRefEquals(State().MemberIds[1], MakeScriptedId(5)));

  Pairs->ReservationState->MemberIds.Add(MakeScriptedId(6));
  Pairs->UnregisterMemberId(Member(6));
  EXPECT_TRUE(Pairs->ReservationState->MemberIds.IsEmpty());

  auto* Link = Spawn<OnlineLinkPlaceableVariantA>();
  Group->AddAcceptedLink(Link);
  ASSERT_EQ(Group->AcceptedLinks.GetCount(), 1);
  EXPECT_EQ(Group->AcceptedLinks[0].Get(), Link);
}

TEST_F(ReservationHandlerFixture, GroupRequestsAreAdmittedByTheRulesInOrder) {
  struct GroupCase {
    const char* Name;
    std::function<void(ReservationHandlerFixture&)> Prepare;
    OnlineIdTextRecordLists Asked;
    int32_t Expected;
  };
  // Builds a step that puts a reservation straight into the state, past every admission rule. The
  // arguments are captured by value because the step runs long after this call has returned.
  auto HoldOn = [](uint32_t Leader, std::vector<uint32_t> Ids, int32_t Team) {
    return [=](ReservationHandlerFixture& F) {
      OnlineIdTextRecordLists Held = Request(Ids, Team);
      Held.Leader = SharedRefAndByteArray(MakeScriptedId(Leader));
      // Adding to Reservations directly does not touch the count of places, so it is raised by
      // hand to keep the two in agreement.
      F.State().ReservedCount += Held.Members.GetCount();
      F.State().Reservations.Add(Held);
    };
  };
  // Each row runs on a freshly initialised state, so rows do not build on each other. In the row
  // of the moved leader, team 0 holds 5, 6 and 1. Leader 1 leaves that group, which makes two, and
  // its request adds 1 and 2, which makes exactly four. If 1 were still counted in its old group,
  // the sum would be five and the team too small. In the row after it the shared player is 2, who
  // does not lead the request and so may not be moved.
  const std::vector<GroupCase> Cases = {
      {"the host's link state is 1", [](ReservationHandlerFixture& F) { F.Host->LinkState = 1; }, Request({1}, 0),
       ResultHostNotAccepting},
      {"no players", nullptr, Request({}, 0), ResultInvalidRequest},
      {"a player without a platform text",
       nullptr,
       [] {
         OnlineIdTextRecordLists R = Request({1, 2}, 0);
         // The second player lacks the text while the leader has one, so the check has to look
         // past the leader.
         R.Members[1].Text2 = String();
         return R;
       }(),
       ResultInvalidRequest},
      {"a leader without Text1",
       nullptr,
       [] {
         OnlineIdTextRecordLists R = Request({1}, 0);
         // Both players and platform are in order here. The empty Text1 on the leader's record
         // alone is enough to refuse the request.
         R.Members[0].Text1 = String();
         return R;
       }(),
       ResultInvalidRequest},
      {"a new group", nullptr, Request({1, 2}, 0), ResultAccepted},
      {"an update with one player more", HoldOn(1, {1, 2}, 0), Request({1, 2, 3}, 0), ResultPlayerMismatch},
      {"an update naming a stranger", HoldOn(1, {1, 2}, 0), Request({1, 3}, 0), ResultPlayerMismatch},
      {"an update of the same players", HoldOn(1, {1, 2}, 0), Request({1, 2}, 0), ResultUpdated},
      {"players from two teams", [=](ReservationHandlerFixture& F) {
         // The request asks for 5 from team 0 and 6 from team 1 together, and neither of them
         // leads it.
         HoldOn(5, {5}, 0)(F);
         HoldOn(6, {6}, 1)(F);
       },
       Request({7, 5, 6}, 0), ResultConflict},
      {"a registered player held nowhere", [](ReservationHandlerFixture& F) { F.State().MemberIds.Add(MakeScriptedId(2)); },
       Request({1, 2}, 0), ResultConflict},
      {"the moved leader makes room", HoldOn(5, {5, 6, 1}, 0), Request({1, 2}, 0), ResultAccepted},
      {"another leader's player", HoldOn(5, {5, 6, 2}, 0), Request({1, 2}, 0), ResultConflict},
      {"no team room for five", nullptr, Request({1, 2, 3, 4, 5}, 0), ResultNoRoom},
      {"validation refuses", [](ReservationHandlerFixture& F) {
         F.Group->ValidatePlayers =
             BoundFunction<bool(const DynArray<OnlineIdTextRecord>&)>::CreateLambda([](const DynArray<OnlineIdTextRecord>&) { return false; });
       },
       Request({1}, 0), ResultValidationRefused},
      {"the platform mix", [=](ReservationHandlerFixture& F) {
         // The held player sits on the other team and there is room for one more, so the platform
         // rule is what refuses: the held record says CNB and the new one PCA.
         HoldOn(5, {5}, 1)(F);
         F.State().RestrictPlatformMix = 1;
         F.State().Reservations[0].Members[0].Text2 = String(u"CNB");
       },
       Request({1}, 0), ResultStateRefused},
      {"a requested team that is full: the state cannot add it", HoldOn(5, {5, 6, 7, 8}, 0), Request({1}, 0),
       ResultPlayerMismatch},
  };
  for (const GroupCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Rows change the state, the id list, the platform flag, the host and the validation, so all
    // of these are put back. The link state of 1 from the first row, for example, would otherwise
    // refuse every later request.
    ASSERT_TRUE(State().Init(2, 4, 8, InternedName(u"GameSession"), 0, 1));
    State().MemberIds.Empty();
    State().RestrictPlatformMix = 0;
    Host->LinkState = 0;
    Group->ValidatePlayers.Unbind();
    if (Case.Prepare) Case.Prepare(*this);
    EXPECT_EQ(Group->ProcessGroupRequest(Case.Asked), Case.Expected);
  }
  // A handler that is attached to a host but has no reservation state answers the same code as a
  // host that does not accept requests.
  OnlineLinkPlaceableVariantB* Stateless = Spawn<OnlineLinkPlaceableVariantB>();
  Stateless->AttachToHost(*Host);
  EXPECT_EQ(Stateless->ProcessGroupRequest(Request({1}, 0)), ResultHostNotAccepting);
}

TEST_F(ReservationHandlerFixture, AnAcceptedGroupIsRecordedAndAnnouncedOnTheNextTick) {
  int32_t Changed = 0;
  std::vector<uint32_t> Recorded;
  Group->OnReservationsChanged = BoundFunction<void()>::CreateLambda([&Changed] { ++Changed; });
  // The cast holds because every id in this test comes from MakeScriptedId.
  Group->OnMemberRecorded = BoundFunction<void(const OnlineIdTextRecord&)>::CreateLambda(
      [&Recorded](const OnlineIdTextRecord& Player) { Recorded.push_back(static_cast<const ScriptedUniqueId*>(Player.Id.Id.Get())->Value); });
  EXPECT_EQ(Group->ProcessGroupRequest(Request({1, 2}, 1)), ResultAccepted);
  EXPECT_EQ(State().ReservedCount, 2);
  EXPECT_EQ(State().Reservations[0].Team, 1);
  EXPECT_EQ(Recorded, (std::vector<uint32_t>{1, 2}));
  // The members are reported during the request itself, but the change of the reservations is not:
  // it waits for the world's next tick, which Advance brings about.
  EXPECT_EQ(Changed, 0);
  Advance(*TheWorld, 0.02);
  EXPECT_EQ(Changed, 1);
  // TearDown does not unbind this one, and its lambda refers to a local vector, so it has to go
  // before the test returns.
  Group->OnMemberRecorded.Unbind();
}

// A request moves no player it does not own: another leader's request
// naming the players of 5's group clashes and takes nobody out. The leader's
// own record may leave its old group, but only once every test passed: a
// request refused at any later step leaves every group as it was.
TEST_F(ReservationHandlerFixture, ARefusedRequestLeavesEveryGroupAsItWas) {
  struct Case {
    const char* Name;
    OnlineIdTextRecordLists Asked;
    std::function<void(ReservationHandlerFixture&)> Prepare;
    int32_t Expected;
  };
  const auto RefuseValidation = [](ReservationHandlerFixture& F) {
    F.Group->ValidatePlayers = BoundFunction<bool(const DynArray<OnlineIdTextRecord>&)>::CreateLambda(
        [](const DynArray<OnlineIdTextRecord>&) { return false; });
  };
  // Puts four players on team 1, which makes 7 of 8 places taken. Leader 1 gives up one place and
  // asks for two, so the total would be 8 and still fit. The refusal therefore comes from the full
  // team and not from the number of places.
  const auto FillTheOtherTeam = [](ReservationHandlerFixture& F) {
    OnlineIdTextRecordLists Full = Request({20, 21, 22, 23}, 1);
    F.State().Reservations.Add(Full);
    F.State().ReservedCount += 4;
    F.State().TeamChoiceMode = TeamChoiceKeepRequested();
  };
  // In the first row 7 leads and names two players of 5's group. In the other rows 1 leads and may
  // leave that group, so each of them is refused for a different reason. The last row raises the
  // handler's MaxPlayersPerTeam to 8, but the state's teams still hold only four, which is too few
  // for five players.
  const Case Cases[] = {
      {"another leader names 5's players", Request({7, 2, 1}, 0), nullptr, ResultConflict},
      {"the leader's own request, refused by the validation", Request({1}, 0), RefuseValidation,
       ResultValidationRefused},
      {"the leader's own request, for a full team", Request({1, 8}, 1), FillTheOtherTeam, ResultPlayerMismatch},
      {"the leader's own request, larger than a team", Request({1, 8, 9, 10, 11}, 0),
       [](ReservationHandlerFixture& F) { F.Group->MaxPlayersPerTeam = 8; }, ResultNoRoom},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    ASSERT_TRUE(State().Init(2, 4, 8, InternedName(u"GameSession"), 0, 1));
    Group->ValidatePlayers.Unbind();
    // This limit belongs to the handler and not to the state, so Init does not bring it back.
    Group->MaxPlayersPerTeam = 0;
    OnlineIdTextRecordLists Held = Request({5, 2, 1}, 0);
    State().Reservations.Add(Held);
    State().ReservedCount = 3;
    if (Each.Prepare) Each.Prepare(*this);
    // Read after Prepare, which may have added a group and its places of its own.
    const int32_t Reserved = State().ReservedCount;
    const int32_t Groups = State().Reservations.GetCount();
    EXPECT_EQ(Group->ProcessGroupRequest(Each.Asked), Each.Expected);
    EXPECT_EQ(State().ReservedCount, Reserved);
    ASSERT_EQ(State().Reservations.GetCount(), Groups);
    const int32_t Five = State().FindReservationByLeader(SharedRefAndByteArray(MakeScriptedId(5)));
    ASSERT_GE(Five, 0);
    EXPECT_EQ(State().Reservations[Five].Members.GetCount(), 3) << "5's group keeps its players";
    // The number of members alone would not show a removal that was noted in this list.
    EXPECT_TRUE(State().Reservations[Five].RemovedMembers.IsEmpty());
  }
  // Accepted, the leader leaves its old group for its own.
  ASSERT_TRUE(State().Init(2, 4, 8, InternedName(u"GameSession"), 0, 1));
  Group->ValidatePlayers.Unbind();
  Group->MaxPlayersPerTeam = 0;
  State().Reservations.Add(Request({5, 2, 1}, 0));
  State().ReservedCount = 3;
  EXPECT_EQ(Group->ProcessGroupRequest(Request({1}, 0)), ResultAccepted);
  // Leader 1 gives up its place in 5's group and takes one in its own: 3 - 1 + 1 = 3.
  EXPECT_EQ(State().ReservedCount, 3);
  const int32_t Five = State().FindReservationByLeader(SharedRefAndByteArray(MakeScriptedId(5)));
  ASSERT_GE(Five, 0);
  EXPECT_EQ(State().Reservations[Five].Members.GetCount(), 2);
  EXPECT_GE(State().FindReservationByLeader(SharedRefAndByteArray(MakeScriptedId(1))), 0);
}

// A repeated group request may not change who is in the reservation, as the table above shows.
// UpdateReservation is the way to do that: its last argument is false to add the listed players
// and true to remove them.
TEST_F(ReservationHandlerFixture, UpdatesAddAndRemovePlayers) {
  ASSERT_EQ(Group->ProcessGroupRequest(Request({1, 2}, 0)), ResultAccepted);
  // Another leader's update cannot take 2 out of 1's group.
  ASSERT_EQ(Group->ProcessGroupRequest(Request({6}, 1)), ResultAccepted);
  EXPECT_EQ(Group->UpdateReservation(Request({6, 2}, 1), false), ResultConflict);
  EXPECT_EQ(State().Reservations[0].Members.GetCount(), 2);
  // Takes 6's group out again, so that the counts below concern the group of 1 alone.
  ASSERT_TRUE(Group->RemoveGroupReservation(SharedRefAndByteArray(MakeScriptedId(6))));
  EXPECT_EQ(Group->UpdateReservation(Request({9}, 0), false), ResultNoReservation);
  EXPECT_EQ(Group->UpdateReservation(Request({9}, 0), true), ResultNoReservation);
  EXPECT_EQ(Group->UpdateReservation(Request({1, 2}, 0), false), ResultUpdated) << "all already in";
  // Player 1 is already in, so only 3 is added and the count goes from 2 to 3. The answer is
  // ResultAccepted because something changed, where the line before, with nothing to add, gave
  // ResultUpdated.
  EXPECT_EQ(Group->UpdateReservation(Request({1, 3}, 0), false), ResultAccepted);
  EXPECT_EQ(State().ReservedCount, 3);
  EXPECT_EQ(State().Reservations[0].Members.GetCount(), 3);
  // A malformed removal still removes.
  OnlineIdTextRecordLists Removal = Request({1, 3}, 0);
  // An addition would be refused with these texts missing. A removal goes by the ids, so 1 and 3
  // both leave and 2 remains, although the reservation's own leader is among those removed.
  Removal.Members[0].Text1 = String();
  Removal.Members[1].Text2 = String();
  EXPECT_EQ(Group->UpdateReservation(Removal, true), ResultAccepted);
  EXPECT_EQ(State().ReservedCount, 1);
  EXPECT_EQ(State().Reservations[0].Members.GetCount(), 1);
  // With removal switched off the request is refused as if the host took no requests, even though
  // 2 is still held.
  State().AllowRemoval = 0;
  EXPECT_EQ(Group->UpdateReservation(Request({2}, 0), true), ResultHostNotAccepting);
}

TEST_F(ReservationHandlerFixture, APlayerListedTwiceMovesIntoTheLeadersReservationOnce) {
  // 3 leads a reservation it is no member of, and sits in 5's.
  ASSERT_EQ(Group->ProcessGroupRequest(Request({5, 3}, 0)), ResultAccepted);
  OnlineIdTextRecordLists Held = Request({3, 4}, 1);
  // Drops 3's own record but leaves 3 as the leader, so this group holds only 4 and adds one place
  // to the count.
  Held.Members.RemoveAt(0);
  State().Reservations.Add(Held);
  State().ReservedCount += 1;
  OnlineIdTextRecordLists Twice = Request({3, 3}, 1);
  // Request gives a Text1 to the first record only. The second copy is a record of the leader as
  // well and needs one to pass the same rule.
  Twice.Members[1].Text1 = String(u"lead");
  EXPECT_EQ(Group->UpdateReservation(Twice, false), ResultAccepted);
  // The second copy found 3 in the leader's own reservation already: that
  // reservation keeps its players and its leader.
  const int32_t Index = State().FindReservationByLeader(SharedRefAndByteArray(MakeScriptedId(3)));
  ASSERT_GE(Index, 0);
  EXPECT_EQ(State().Reservations[Index].Members.GetCount(), 3);
  const int32_t Other = State().FindReservationByLeader(SharedRefAndByteArray(MakeScriptedId(5)));
  ASSERT_GE(Other, 0);
  // Player 3 left 5's group a single time, so 5 is still there.
  EXPECT_EQ(State().Reservations[Other].Members.GetCount(), 1);
  EXPECT_EQ(State().ReservedCount, 4);
}

TEST_F(ReservationHandlerFixture, PairRequestsAreAdmittedByTheRulesInOrder) {
  struct PairCase {
    const char* Name;
    OnlineIdTextPair Asked;
    int32_t Expected;
  };
  // These rows share one state of two places, so their order matters. The pair 1 and 2 takes the
  // first place, and naming owner 1 again only renews that entry. Player 1 cannot become a member
  // because it owns an entry, and 2 cannot because it is a member already. The pair 5 and 6 then
  // takes the second place, which leaves none for 7 and 8.
  const std::vector<PairCase> Cases = {
      {"an invalid owner", Pair(0, 2), ResultInvalidRequest},
      {"an invalid member", Pair(1, 0), ResultInvalidRequest},
      {"no platform text", Pair(1, 2, u"", u""), ResultInvalidRequest},
      {"the owner as member without Text1", Pair(1, 1), ResultInvalidRequest},
      {"a new pair", Pair(1, 2), ResultAccepted},
      {"the same owner again", Pair(1, 2, u"named"), ResultUpdated},
      {"a member who owns an entry", Pair(3, 1, u"", u"PCA"), ResultConflict},
      {"a registered member", Pair(4, 2), ResultConflict},
      {"the last place", Pair(5, 6), ResultAccepted},
      {"no place left", Pair(7, 8), ResultNoRoom},
  };
  for (const PairCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Pairs->ProcessPairRequest(Case.Asked), Case.Expected);
  }
  // The second request of owner 1 replaced the record in its entry instead of adding another
  // entry.
  EXPECT_TRUE(Pairs->ReservationState->Entries[0].Record.Text1 == String(u"named"));
  // Frees a place first, because with both taken the request below would answer ResultNoRoom
  // before showing anything about the validation.
  EXPECT_TRUE(Pairs->RemovePairReservation(SharedRefAndByteArray(MakeScriptedId(1))));
  Pairs->ValidatePlayers =
      BoundFunction<bool(const OnlineIdTextRecord&)>::CreateLambda([](const OnlineIdTextRecord&) { return false; });
  EXPECT_EQ(Pairs->ProcessPairRequest(Pair(7, 8)), ResultValidationRefused);
}

TEST_F(ReservationHandlerFixture, DirectAdditionsAnswerTheirCodes) {
  OnlineLinkPlaceableVariantB* Stateless = Spawn<OnlineLinkPlaceableVariantB>();
  // Direct additions answer with numbers of their own: 7 from a handler without a state, and 12
  // when the reservation was taken in.
  EXPECT_EQ(Stateless->AddReservationDirect(Request({1}, 0)), 7);
  EXPECT_EQ(Group->AddReservationDirect(Request({1}, 0)), 12);
  EXPECT_EQ(State().ReservedCount, 1);
  EXPECT_EQ(Pairs->AddPairDirect(Pair(1, 2)), 12);
}

TEST_F(ReservationHandlerFixture, TheStateForwardersPassTheirCallsOnAndAnswerFalseWithoutAState) {
  const auto Leader = [](uint32_t Id) { return SharedRefAndByteArray(MakeScriptedId(Id)); };
  ASSERT_EQ(Group->AddReservationDirect(Request({1, 2}, 0)), 12);
  ASSERT_EQ(Group->AddReservationDirect(Request({3}, 1)), 12);
  // Moves the reservation of the given leader to the given team. It answers false when the
  // reservation is already there, so true means that something changed.
  EXPECT_TRUE(Group->ForwardToReservationStateA(Leader(3), 0));
  EXPECT_EQ(State().Reservations[1].Team, 0);
  EXPECT_FALSE(Group->ForwardToReservationStateA(Leader(3), 0)) << "already on it";
  // Puts the two groups on different teams, 1's on team 1 and 3's on team 0, so that the exchange
  // below has a visible effect.
  ASSERT_TRUE(Group->ForwardToReservationStateA(Leader(1), 1));
  // Exchanges the teams of the two leaders' groups: 1's goes back to team 0 and 3's to team 1.
  EXPECT_TRUE(Group->ForwardToReservationStateB(Leader(1), Leader(3)));
  EXPECT_EQ(State().Reservations[0].Team, 0);
  EXPECT_EQ(State().Reservations[1].Team, 1);
  EXPECT_TRUE(Group->ResizeReservationState(2, 4, 16));
  EXPECT_EQ(State().MaxReservations, 16);
  // Players 1, 2 and 3 hold three places, so a limit of 2 is refused and the limit of 16 stays.
  EXPECT_FALSE(Group->ResizeReservationState(2, 4, 2)) << "below the places held";
  EXPECT_TRUE(Group->HasReservedMember(MakeScriptedId(2)));
  EXPECT_FALSE(Group->HasReservedMember(MakeScriptedId(9)));
  ASSERT_EQ(Pairs->AddPairDirect(Pair(1, 2)), 12);
  EXPECT_TRUE(Pairs->HasReservedMember(MakeScriptedId(2)));
  EXPECT_FALSE(Pairs->HasReservedMember(MakeScriptedId(1))) << "the owner is no member";

  OnlineLinkPlaceableVariantB* Stateless = Spawn<OnlineLinkPlaceableVariantB>();
  EXPECT_FALSE(Stateless->ForwardToReservationStateA(Leader(1), 0));
  EXPECT_FALSE(Stateless->ForwardToReservationStateB(Leader(1), Leader(3)));
  EXPECT_FALSE(Stateless->ResizeReservationState(2, 4, 16));
  EXPECT_FALSE(Stateless->HasReservedMember(MakeScriptedId(2)));
  // A handler out of any world resizes nothing.
  auto* Unplaced = ConstructObject<OnlineLinkPlaceableVariantB>(GetDefaultObjectOwner());
  // Creating the state works without a world, so the refusal below comes from the missing world
  // and not from a missing state.
  ASSERT_TRUE(Unplaced->CreateTeamReservationState(2, 4, 8, InternedName(u"GameSession"), 0, 1));
  EXPECT_FALSE(Unplaced->ResizeReservationState(2, 4, 16));
  EXPECT_EQ(Unplaced->ReservationState->MaxReservations, 8);
  // This handler was constructed directly and not spawned into the test's world, so the test has
  // to dispose of it itself.
  Unplaced->MarkForDisposal();
}

TEST_F(ReservationHandlerFixture, DumpingTheReservationsWritesEachAndChangesNothing) {
  ASSERT_EQ(Group->AddReservationDirect(Request({1, 2}, 0)), 12);
  ASSERT_EQ(Pairs->AddPairDirect(Pair(1, 2, u"second")), 12);
  // The capture starts after the additions, so nothing they may log is counted among the five
  // lines.
  LogCapture Log;
  State().DumpReservations();
  Pairs->ReservationState->DumpReservations();
  const std::vector<std::u16string> Lines = Log.Texts();
  ASSERT_EQ(Lines.size(), 5u) << "a reservation and its two players, an entry and its member";
  EXPECT_NE(Lines[0].find(MakeScriptedId(1)->ToString().GetText()), std::u16string::npos);
  EXPECT_NE(Lines[1].find(u"lead"), std::u16string::npos);
  EXPECT_NE(Lines[4].find(u"second"), std::u16string::npos);
  EXPECT_EQ(State().ReservedCount, 2);
  EXPECT_EQ(State().Reservations[0].Members.GetCount(), 2);
  EXPECT_EQ(Pairs->ReservationState->Entries.GetCount(), 1);
}

// A host link with an accepted group client whose connection is bound to
// id 3 (the platform reported its sender as 3), and the named entry that
// the state serves.
class SenderFixture : public ReservationHandlerFixture {
 protected:
  void SetUp() override {
    ReservationHandlerFixture::SetUp();
    Environment = std::make_unique<ScriptedOnlineEnvironment>();
    ScriptedOnlineService* Service = Environment->GetService();
    ASSERT_NE(Service, nullptr);
    // The entry needs both its settings and its id text, because a request has to bring the text
    // "session-1" to be counted for this entry.
    Service->NamedEntry->Entries.Add(std::make_pair(InternedName(u"GameSession"), new OnlineSettingsRecord()));
    Service->NamedEntry->EntryIdTexts.Add(std::make_pair(InternedName(u"GameSession"), String(u"session-1")));
    ASSERT_TRUE(ListenThroughProvider(*Host, Provider));
    // Only port 5000 maps to an id. A sender on any other port gets an empty reference and so
    // proves no id, whatever it claims when it joins.
    Provider.IdForSender = [](int32_t Port) { return Port == 5000 ? MakeScriptedId(3) : OnlineUniqueIdRef(); };
    Link = CastObject<OnlineLinkPlaceableVariantA>(
        JoinMadeUpSender(*Host, Provider, 5000, u"OnlineLinkPlaceableVariantA", MakeScriptedId(3)));
    ASSERT_NE(Link, nullptr);
    // The answers are recorded here, so the tests can read every code the handler sends back, in
    // order.
    Link->Answers.Result = BoundFunction<void(int32_t)>::CreateLambda([this](int32_t Code) { Results.push_back(Code); });
    Link->Answers.CancelResult = BoundFunction<void(bool)>::CreateLambda([this](bool Done) { Cancels.push_back(Done); });
  }
  void TearDown() override {
    // The answer functions hold a pointer to this fixture, so they are replaced before the base
    // takes the world down. The environment goes last, after everything that may still ask it for
    // a service.
    Link->Answers = OnlineLinkRequestClient::RemoteAnswers();
    ReservationHandlerFixture::TearDown();
    Environment.reset();
  }
  std::unique_ptr<ScriptedOnlineEnvironment> Environment;
  RecordingSocketProvider Provider;
  OnlineLinkPlaceableVariantA* Link = nullptr;
  std::vector<int32_t> Results;
  std::vector<bool> Cancels;
};

TEST_F(SenderFixture, ARequestCountsOnlyWhenItsLeaderIsTheLinksSender) {
  const String Entry(u"session-1");
  // Player 3, the link's own id, is in the list, but 4 leads the request. Only the leader is
  // compared with the link, so being a member is not enough.
  Group->HandleReservationRequest(Link, Entry, Request({4, 3}, 0));
  Group->HandleReservationRequest(Link, String(u"another-session"), Request({3}, 0));
  Group->HandleReservationRequest(Link, Entry, Request({3, 5}, 0));
  EXPECT_EQ(Results, (std::vector<int32_t>{ResultInvalidRequest, ResultWrongEntry, ResultAccepted}));
  EXPECT_EQ(State().Reservations.GetCount(), 1) << "nothing held for 4";
  Group->HandleReservationUpdate(Link, Entry, Request({4, 6}, 0), false);
  Group->HandleReservationUpdate(Link, Entry, Request({3, 6}, 0), false);
  EXPECT_EQ(Results.back(), ResultAccepted);
  // The three requests fill the places 0 to 2, so the update led by 4 is at index 3 and the
  // accepted one after it is the last.
  EXPECT_EQ(Results[3], ResultInvalidRequest);

  // Another link's leader: the cancel holds nothing.
  Group->HandleReservationCancel(Link, SharedRefAndByteArray(MakeScriptedId(4)));
  EXPECT_EQ(State().Reservations.GetCount(), 1);
  Group->HandleReservationCancel(Link, SharedRefAndByteArray(MakeScriptedId(3)));
  EXPECT_EQ(Cancels, (std::vector<bool>{false, true}));
  EXPECT_TRUE(State().Reservations.IsEmpty());

  // A link whose join proved nothing is bound to no id: every request it
  // makes is refused, whatever id its join named.
  auto* Unproved = CastObject<OnlineLinkPlaceableVariantA>(
      JoinMadeUpSender(*Host, Provider, 5001, u"OnlineLinkPlaceableVariantA", MakeScriptedId(7)));
  ASSERT_NE(Unproved, nullptr);
  EXPECT_FALSE(Host->GetBoundId(*Unproved->GetConnection()).IsValid());
  std::vector<int32_t> Refusals;
  // This link gets a list of its own, which keeps its refusals apart from those of the fixture's
  // link.
  Unproved->Answers.Result = BoundFunction<void(int32_t)>::CreateLambda([&](int32_t Code) { Refusals.push_back(Code); });
  Group->HandleReservationRequest(Unproved, Entry, Request({7}, 0));
  // The id 3 is bound to the other link, so naming it gains this one nothing.
  Group->HandleReservationRequest(Unproved, Entry, Request({3}, 0));
  EXPECT_EQ(Refusals, (std::vector<int32_t>{ResultInvalidRequest, ResultInvalidRequest}));
  EXPECT_TRUE(State().Reservations.IsEmpty());
  // Refusals is a local that the lambda refers to, so the binding must not outlive this test.
  Unproved->Answers = OnlineLinkRequestClient::RemoteAnswers();
}

TEST_F(SenderFixture, TheHostsLinkKeepsWhatItsClientSendsAndHandsItToItsHandler) {
  const String Entry(u"session-1");
  struct Refused {
    const char* Name;
    String Text;
    OnlineIdTextRecordLists Request;
  };
  OnlineIdTextRecordLists Leaderless = Request({3, 5}, 0);
  Leaderless.Leader = SharedRefAndByteArray();
  OnlineIdTextRecordLists Empty = Request({3}, 0);
  Empty.Members.Empty();
  const Refused Cases[] = {
      {"no text", String(), Request({3, 5}, 0)},
      {"no valid leader", Entry, Leaderless},
      {"no players", Entry, Empty},
  };
  // Each row goes through both the new request and the update. RequestKind staying at none shows
  // that the link stores nothing of a message it refuses.
  for (const Refused& K : Cases) {
    EXPECT_FALSE(Link->ReceiveReservationRequest(K.Text, K.Request)) << K.Name;
    EXPECT_FALSE(Link->ReceiveReservationUpdate(K.Text, K.Request, false)) << K.Name;
    EXPECT_EQ(Link->RequestKind, LinkRequestNone) << K.Name;
  }
  EXPECT_TRUE(Results.empty()) << "refused before they reach the handler";

  ASSERT_TRUE(Link->ReceiveReservationRequest(Entry, Request({3, 5}, 0)));
  EXPECT_EQ(Link->RequestKind, LinkRequestNew);
  EXPECT_TRUE(UniqueIdRefEquals(Link->Request.Leader.Id, MakeScriptedId(3)));
  EXPECT_EQ(Link->Request.Members.GetCount(), 2);
  // The link keeps the kind of the latest message, so the update replaces the new request before
  // it. Of 3 and 6 only 6 is new, which makes three places with 5.
  ASSERT_TRUE(Link->ReceiveReservationUpdate(Entry, Request({3, 6}, 0), false));
  EXPECT_EQ(Link->RequestKind, LinkRequestAdd);
  EXPECT_EQ(Results, (std::vector<int32_t>{ResultAccepted, ResultAccepted}));
  EXPECT_EQ(State().ReservedCount, 3);
  Link->ReceiveReservationCancel(SharedRefAndByteArray(MakeScriptedId(3)));
  EXPECT_EQ(Link->CancelRequested, 1);
  EXPECT_EQ(Cancels, std::vector<bool>{true});

  // An owner that is no group handler: kept, not handed on.
  ReflectedObject* Handler = Link->Owner;
  // The link still keeps each message and answers true, but a pair handler is no target for group
  // requests. The two results and the one cancel from above therefore stay the only ones.
  Link->Owner = Pairs;
  EXPECT_TRUE(Link->ReceiveReservationRequest(Entry, Request({3}, 0)));
  EXPECT_TRUE(Link->ReceiveReservationUpdate(Entry, Request({3}, 0), true));
  EXPECT_EQ(Link->RequestKind, LinkRequestRemove);
  Link->ReceiveReservationCancel(SharedRefAndByteArray(MakeScriptedId(3)));
  EXPECT_EQ(Results.size(), 2u);
  EXPECT_EQ(Cancels.size(), 1u);
  // Gives the link its real owner back before the teardown.
  Link->Owner = Handler;
}

TEST_F(SenderFixture, TheRemainingPlacesReachTheAcceptedLinks) {
  std::vector<int32_t> Slots;
  int32_t None = 0;
  Link->Answers.RemainingSlots = BoundFunction<void(int32_t)>::CreateLambda([&Slots](int32_t Count) { Slots.push_back(Count); });
  Link->Answers.NoRemainingSlots = BoundFunction<void()>::CreateLambda([&None] { ++None; });
  // The notice depends on the places taken: none at all while everything is free, the number left
  // while some are taken, and a call of its own when nothing is left.
  Group->NotifyGroupLinks();
  EXPECT_TRUE(Slots.empty()) << "all places free: nothing to tell";
  ASSERT_EQ(Group->ProcessGroupRequest(Request({3, 5}, 0)), ResultAccepted);
  // Nobody calls NotifyGroupLinks here: the accepted request sends the notice itself. Two of eight
  // places are taken, so 6 are left.
  EXPECT_EQ(Slots, std::vector<int32_t>{6});
  // Setting the count by hand fills the state without having to build groups. The link then hears
  // NoRemainingSlots and not a count of 0.
  State().ReservedCount = State().MaxReservations;
  Group->NotifyGroupLinks();
  EXPECT_EQ(None, 1);
  // Both lambdas refer to locals of this test, and TearDown replaces the answers only after those
  // are gone.
  Link->Answers.RemainingSlots.Unbind();
  Link->Answers.NoRemainingSlots.Unbind();
}

TEST_F(SenderFixture, AForgottenLinkLeavesBothListsAndItsConnectionCloses) {
  // Closing no link at all has to be accepted and must not disturb the link that is there.
  Host->OnLinkClosed(nullptr);
  // Kept in a local, because the link gives up its connection in ForgetLink and the closed state
  // could not be read through it afterwards.
  PlatformConnection* Connection = Link->GetConnection();
  ASSERT_NE(Connection, nullptr);
  ASSERT_EQ(Host->FindLinkObject(*Connection), Link);
  ASSERT_EQ(Group->AcceptedLinks.GetCount(), 1);

  Group->ForgetLink(Link);
  EXPECT_TRUE(Group->AcceptedLinks.IsEmpty());
  EXPECT_EQ(Host->FindLinkObject(*Connection), nullptr);
  EXPECT_EQ(Link->GetConnection(), nullptr);
  EXPECT_EQ(Connection->GetSocketState(), ConnectionSocketClosed) << "the connection cannot join again";
  EXPECT_TRUE(Link->IsBeingDestroyed());
  Host->OnLinkClosed(Link);
  EXPECT_TRUE(Link->IsBeingDestroyed()) << "a link already going is left alone";
}

}  // namespace

namespace {

// Players who do not arrive in the handler's entry: the entry "GameSession"
// is known to the default service's named-entry interface, with player 1 as
// its owner; each case scripts who else is registered there.
class MissingPlayersFixture : public ReservationHandlerFixture {
 protected:
  void SetUp() override {
    ReservationHandlerFixture::SetUp();
    Environment = std::make_unique<ScriptedOnlineEnvironment>();
    // A plain pointer to an object that belongs to Environment, so it must not be used once
    // Environment was reset.
    Entries = Environment->GetService()->NamedEntry.Get();
    Entries->Entries.Add(std::make_pair(InternedName(u"GameSession"), new OnlineSettingsRecord()));
    Entries->EntryOwners.Add(std::make_pair(InternedName(u"GameSession"), MakeScriptedId(1)->ToString()));
    // A held player who is not among the registered ids may be absent for 2 seconds, and one who
    // is listed there for 5.
    for (auto* Handler : {static_cast<OnlineReservationHandler*>(Group), static_cast<OnlineReservationHandler*>(Pairs)}) {
      Handler->NewPlayerTimeout = 2.0f;
      Handler->RegisteredPlayerTimeout = 5.0f;
    }
  }
  void TearDown() override {
    ReservationHandlerFixture::TearDown();
    Environment.reset();
  }
  void Register(uint32_t Id) { Entries->RegisterPlayer(InternedName(u"GameSession"), *MakeScriptedId(Id), false); }
  // The held group led by 1 with players 1, 2 and 3; 2 and 3 are listed as
  // registered ids (accepted, on their way).
  void HoldGroup() {
    // ResultCancelled is what a direct addition answers when it took the group in, the same 12
    // that the tests above compare with.
    ASSERT_EQ(Group->AddReservationDirect(Request({1, 2, 3}, 0)), ResultCancelled);
    State().MemberIds.Add(MakeScriptedId(2));
    State().MemberIds.Add(MakeScriptedId(3));
  }
  // Gives -1 for a player in no reservation. A real absence starts at 0, so the sign tells whether
  // the player is still held.
  float AbsentTime(uint32_t Id) {
    for (const OnlineIdTextRecordLists& Held : State().Reservations)
      for (const OnlineIdTextRecord& Player : Held.Members)
        if (UniqueIdRefEquals(Player.Id.Id, MakeScriptedId(Id))) return Player.AbsentTime;
    return -1.0f;  // not held
  }
  bool Listed(uint32_t Id) {
    for (const OnlineUniqueIdRef& Held : State().MemberIds)
      if (UniqueIdRefEquals(Held, MakeScriptedId(Id))) return true;
    return false;
  }
  std::unique_ptr<ScriptedOnlineEnvironment> Environment;
  ScriptedNamedEntryInterface* Entries = nullptr;
};

TEST_F(MissingPlayersFixture, TheOwnerAndRegisteredPlayersArePresentAndTheOthersAbsent) {
  HoldGroup();
  Register(2);
  Group->DropMissingPlayers(1.5f);
  EXPECT_FLOAT_EQ(AbsentTime(1), 0.0f) << "the entry's owner";
  EXPECT_FLOAT_EQ(AbsentTime(2), 0.0f) << "registered with the entry";
  EXPECT_FALSE(Listed(2)) << "an arrived player leaves the registered ids";
  EXPECT_FLOAT_EQ(AbsentTime(3), 1.5f);
  EXPECT_TRUE(Listed(3));

  // 3 turns up after 3 seconds of absence.
  Group->DropMissingPlayers(1.5f);
  // Two passes of 1.5 seconds add up to 3, which a listed player survives because its limit is 5
  // seconds.
  EXPECT_FLOAT_EQ(AbsentTime(3), 3.0f);
  Register(3);
  Group->DropMissingPlayers(0.5f);
  // Arriving clears the whole absence and takes 3 off the registered ids. If it left again, it
  // would be judged by the shorter limit of 2 seconds.
  EXPECT_FLOAT_EQ(AbsentTime(3), 0.0f);
  EXPECT_FALSE(Listed(3));
}

TEST_F(MissingPlayersFixture, EachAbsentPlayerGoesAfterItsOwnTimeOut) {
  struct Case {
    const char* Name;
    uint8_t Remove;
    float Seconds;  // of absence, in steps of 0.5 s
    bool ExpectHeld2;  // 2 is no longer listed: the new-player time-out (2 s)
    bool ExpectHeld3;  // 3 is listed: the registered time-out (5 s)
  };
  // A player goes only when its absence is above the limit and not when it is equal to it. Four
  // steps of 0.5 bring 2 to exactly 2.0 and it stays, while the fifth brings it to 2.5 and it
  // goes. Player 3 goes in the same way at 5.5. With removal off, the time is counted but nobody
  // leaves.
  const Case Cases[] = {
      {"within both", 1, 2.0f, true, true},
      {"past the new-player time-out", 1, 2.5f, false, true},
      {"past both", 1, 5.5f, false, false},
      {"removal switched off", 0, 8.0f, true, true},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Name);
    State().Reservations.Empty();
    State().MemberIds.Empty();
    State().ReservedCount = 0;
    Group->RemoveMissingPlayers = K.Remove;
    HoldGroup();
    State().MemberIds.RemoveAt(0);  // 2 arrived once and left
    int32_t Changes = 0;
    Group->OnReservationsChanged = BoundFunction<void()>::CreateLambda([&Changes] { ++Changes; });
    // 0.5 has an exact float value, so the sum carries no rounding error and the number of steps
    // is certain: 2.5 seconds take five.
    for (float Done = 0.0f; Done < K.Seconds; Done += 0.5f) Group->DropMissingPlayers(0.5f);
    EXPECT_EQ(AbsentTime(2) >= 0.0f, K.ExpectHeld2);
    EXPECT_EQ(AbsentTime(3) >= 0.0f, K.ExpectHeld3);
    if (!K.ExpectHeld3) {
      EXPECT_FALSE(Listed(3)) << "a removed player leaves the registered ids";
    }
    if (!K.Remove) {
      EXPECT_FLOAT_EQ(AbsentTime(3), K.Seconds) << "the absence keeps growing";
    }
    EXPECT_FLOAT_EQ(AbsentTime(1), 0.0f);
    // Player 1 owns the entry and is always there. The two expectations count as 0 or 1, so the
    // places follow the members that are left.
    EXPECT_EQ(State().ReservedCount, 1 + int32_t(K.ExpectHeld2) + int32_t(K.ExpectHeld3));
    EXPECT_EQ(Changes, 0);
    // The world's tick counts absence too. In the first row 2 stands at exactly 2.0 seconds, and
    // another 0.01 would remove it and announce a change that the row does not expect.
    Group->RemoveMissingPlayers = 0;  // the tick itself removes no one
    TheWorld->Tick(0.01f);
    // Both absences grow together and 3 has the longer limit, so 3 never goes without 2. Whether 2
    // is still held therefore tells whether anyone was removed.
    EXPECT_EQ(Changes > 0, !K.ExpectHeld2) << "a removal is announced on the next tick";
    // Changes belongs to this pass of the loop, so its lambda must not stay bound for the next
    // one.
    Group->OnReservationsChanged.Unbind();
  }
}

TEST_F(MissingPlayersFixture, ALiveLinkKeepsItsGroupPresentAndGoneLinksLeaveTheList) {
  HoldGroup();
  auto* Live = Spawn<OnlineLinkPlaceableVariantA>();
  auto* Gone = Spawn<OnlineLinkPlaceableVariantA>();
  auto* Other = Spawn<OnlineLinkPlaceableVariantC>();
  ASSERT_TRUE(Live && Gone && Other);
  // Both links name leader 1, so the only difference between them is that one is destroyed before
  // the players are checked.
  Live->Request.Leader = SharedRefAndByteArray(MakeScriptedId(1));
  Gone->Request.Leader = SharedRefAndByteArray(MakeScriptedId(1));
  Group->AddAcceptedLink(Gone);
  Group->AddAcceptedLink(Other);
  Group->AddAcceptedLink(Live);
  Gone->DestroySelf();
  Group->DropMissingPlayers(1.0f);
  EXPECT_FLOAT_EQ(AbsentTime(3), 0.0f) << "the group's link is still up";
  // The walk stops at the group's link: what it passed on the way went.
  bool HoldsLive = false;
  for (const WeakObjectReference& Held : Group->AcceptedLinks) {
    EXPECT_TRUE(Held.IsValid());
    HoldsLive |= Held.Get() == Live;
  }
  EXPECT_TRUE(HoldsLive);
  EXPECT_LT(Group->AcceptedLinks.GetCount(), 3);
  Live->DestroySelf();
  Group->DropMissingPlayers(1.0f);
  EXPECT_FLOAT_EQ(AbsentTime(3), 1.0f);
  // Other was not destroyed and still left the list. With no link of the group to stop at, the
  // walk reaches every entry, and being alive is not enough to stay.
  EXPECT_TRUE(Group->AcceptedLinks.IsEmpty());
}

TEST_F(MissingPlayersFixture, NothingIsCountedForAnEntryTheServiceDoesNotKnowOrWithoutAService) {
  HoldGroup();
  // The state's name is the key under which the service is asked for the entry. With an unknown
  // name nothing is counted at all, though 10 seconds are past both limits.
  State().StateName = InternedName(u"OtherSession");
  Group->DropMissingPlayers(10.0f);
  EXPECT_FLOAT_EQ(AbsentTime(3), 0.0f);
  State().StateName = InternedName(u"GameSession");
  // Takes the service away in the middle of the test, so Entries and Register must not be used
  // from here on. The reset in TearDown then finds nothing left to free.
  Environment.reset();
  Group->DropMissingPlayers(10.0f);
  EXPECT_FLOAT_EQ(AbsentTime(3), 0.0f);
  EXPECT_EQ(State().ReservedCount, 3);
}

TEST_F(MissingPlayersFixture, TheWorldsTickCountsTheAbsenceOfPairMembers) {
  OnlineIdTextPair Held = Pair(1, 4);
  ASSERT_EQ(Pairs->AddPairDirect(Held), ResultCancelled);
  // Here 1 is the member and 5 the owner. Absence is kept on the member's record, so the missing
  // owner 5 does not cost this pair its place.
  ASSERT_EQ(Pairs->AddPairDirect(Pair(5, 1)), ResultCancelled);
  // Ten frames of 0.25 make 2.5 seconds, past the limit of 2 and short of the 5 for registered
  // ids. DropMissingPlayers is not called by hand here, so the counting has to come from the tick.
  for (int32_t Frame = 0; Frame < 10; ++Frame) TheWorld->Tick(0.25f);
  ASSERT_EQ(Pairs->ReservationState->Entries.GetCount(), 1) << "4 went after 2 s";
  EXPECT_TRUE(UniqueIdRefEquals(Pairs->ReservationState->Entries[0].Record.Id.Id, MakeScriptedId(1)));
  EXPECT_FLOAT_EQ(Pairs->ReservationState->Entries[0].Record.AbsentTime, 0.0f) << "1 owns the entry";
  EXPECT_EQ(Pairs->ReservationState->ReservedCount, 1);
}

}  // namespace
