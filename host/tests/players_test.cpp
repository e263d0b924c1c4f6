/*
 * Checks the links between player controllers, their states, local users and worlds, and how
 * players are walked, matched to peers and removed. Each test builds its own world, fills it with
 * constructed objects and at the end marks the world for disposal and collects garbage. The second
 * test reuses one set of players throughout, so its steps depend on their order: the walk needs
 * the players still in the world, and the removal comes after it.
 */
#include "host/world/players.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A minimal id that wraps a number, where 0 stands for an id that is not valid.
class PlayerTestId final : public OnlineUniqueIdBase {
 public:
  explicit PlayerTestId(int32_t Value) : Value(Value) {}
  InternedName GetServiceName() const override { return InternedName(u"PlayerTests"); }
  bool IsValid() const override { return Value != 0; }
  bool IsSameId(const OnlineUniqueIdBase& Other) const override {
    // The cast relies on Other being a PlayerTestId too, which holds here because the ids compared
    // come from MakePlayerTestId.
    return static_cast<const PlayerTestId&>(Other).Value == Value;
  }
  int32_t Value;
};

OnlineUniqueIdRef MakePlayerTestId(int32_t Value) { return OnlineUniqueIdRef(new PlayerTestId(Value)); }

TEST(Players, ControllerReachesItsStateUserAndWorld) {
  World* TheWorld = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
  ASSERT_NE(TheWorld, nullptr);
  auto* Player = ConstructObject<PlayerObject>(TheWorld);
  auto* State = ConstructObject<PlayerStateObject>(TheWorld);
  auto* User = ConstructObject<LocalUser>(GetDefaultObjectOwner());
  EXPECT_EQ(Player->GetWorld(), TheWorld);
  EXPECT_EQ(Player->GetPlayerState(), nullptr);
  // Without a local user the index falls back to 0, so the user below gets 2 to tell the two cases
  // apart.
  EXPECT_EQ(Player->GetLocalUserIndex(), 0);

  User->SetLocalUserIndex(2);
  Player->SetLocalUser(User);
  Player->SetPlayerState(State);
  State->SetUniqueId(MakePlayerTestId(7));
  EXPECT_EQ(Player->GetLocalUserIndex(), 2);
  // The two ids are separate objects with the value 7, so the comparison has to go by value and
  // not by pointer.
  EXPECT_TRUE(UniqueIdRefEquals(Player->GetPlayerState()->GetUniqueId(), MakePlayerTestId(7)));
  EXPECT_FALSE(UniqueIdRefEquals(State->GetUniqueId(), MakePlayerTestId(8)));

  Player->TravelTo(String(u"host:7777"), 1, false);
  EXPECT_TRUE(Player->HasPendingTravel());
  EXPECT_EQ(Player->GetPendingTravelAddress(), String(u"host:7777"));

  // A collected state is forgotten by the controller.
  State->MarkForDisposal();
  CollectGarbage();
  EXPECT_EQ(Player->GetPlayerState(), nullptr);
  // The user was not marked, so the same collection leaves it and the controller's link to it
  // alone.
  EXPECT_EQ(Player->GetLocalUser(), User);
  TheWorld->MarkForDisposal();
  User->MarkForDisposal();
  CollectGarbage();
}

// Makes a controller and adds it to the world's viewers. An Id of -1 leaves it without a state,
// while 0 gives it a state whose id is not valid, so both ways of having no usable id can be
// tested.
PlayerObject* AddTestPlayer(World* TheWorld, int32_t Id) {
  auto* Player = ConstructObject<PlayerObject>(TheWorld);
  if (Id != -1) {
    auto* State = ConstructObject<PlayerStateObject>(TheWorld);
    State->SetUniqueId(MakePlayerTestId(Id));
    Player->SetPlayerState(State);
  }
  TheWorld->AddViewer(Player);
  return Player;
}

TEST(Players, ControllerWalkPeersHoldersAndRemoval) {
  World* TheWorld = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
  ASSERT_NE(TheWorld, nullptr);
  PlayerObject* NoState = AddTestPlayer(TheWorld, -1);
  PlayerObject* Invalid = AddTestPlayer(TheWorld, 0);
  PlayerObject* Five = AddTestPlayer(TheWorld, 5);
  PlayerObject* Gone = AddTestPlayer(TheWorld, 6);
  auto* Viewer = ConstructObject<ViewerObject>(TheWorld);  // not a player
  TheWorld->AddViewer(Viewer);
  // Marked but not collected, so the object still exists while the walk runs and has to be passed
  // over by its mark.
  Gone->MarkForDisposal();
  EXPECT_EQ(TheWorld->GetViewer(-1), nullptr);
  EXPECT_EQ(TheWorld->GetViewer(TheWorld->GetViewerCount()), nullptr);

  std::vector<PlayerObject*> Walked;
  ForEachPlayerController(*TheWorld, [&](PlayerObject& Player) {
    Walked.push_back(&Player);
    return true;
  });
  EXPECT_EQ(Walked, (std::vector<PlayerObject*>{NoState, Invalid, Five})) << "players only, none marked gone";
  Walked.clear();
  // Returning false ends the walk, so only the first player is visited.
  ForEachPlayerController(*TheWorld, [&](PlayerObject& Player) {
    Walked.push_back(&Player);
    return false;
  });
  EXPECT_EQ(Walked.size(), 1u);

  // A peer matches only a valid id of the same value.
  EXPECT_FALSE(PlayerPeerMatches(*NoState, MakePlayerTestId(5)));
  // Both ids hold 0 and would compare equal, but an id that is not valid matches nobody.
  EXPECT_FALSE(PlayerPeerMatches(*Invalid, MakePlayerTestId(0)));
  EXPECT_TRUE(PlayerPeerMatches(*Five, MakePlayerTestId(5)));
  EXPECT_FALSE(PlayerPeerMatches(*Five, MakePlayerTestId(4)));

  FixedWorldHolder Holder;
  EXPECT_FALSE(Holder.IsReadyForFrame(0.01f));
  EXPECT_FALSE(Holder.AcceptsPeer(MakePlayerTestId(5)));
  Holder.SetWorld(TheWorld);
  EXPECT_TRUE(Holder.IsReadyForFrame(0.01f));
  EXPECT_TRUE(Holder.AcceptsPeer(MakePlayerTestId(5)));

  // The removal takes only the world's own controllers.
  WorldPlayerRemoval Removal;
  World* Other = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
  const DisplayText Reason = DisplayText::FromLiterals(u"Tests", u"Removed", u"removed");
  // The refused call must leave Five untouched, because the next line still has to remove it from
  // its own world.
  EXPECT_FALSE(Removal.RemovePlayer(*Other, *Five, Reason));
  EXPECT_TRUE(Removal.RemovePlayer(*TheWorld, *Five, Reason));
  EXPECT_TRUE(Five->IsPendingDisposal());
  EXPECT_EQ(Removal.RemovedCount, 1);
  EXPECT_FALSE(Removal.RemovePlayer(*TheWorld, *Five, Reason)) << "already out";

  // Handlers are kept per game object.
  EXPECT_EQ(FindPlayerRemovalHandler(TheWorld), nullptr);
  SetPlayerRemovalHandler(TheWorld, &Removal);
  EXPECT_EQ(FindPlayerRemovalHandler(TheWorld), &Removal);
  EXPECT_EQ(FindPlayerRemovalHandler(Other), nullptr);
  EXPECT_EQ(FindPlayerRemovalHandler(nullptr), nullptr);
  // Removal is a local variable, so its registration is taken out before it goes out of scope.
  SetPlayerRemovalHandler(TheWorld, nullptr);
  EXPECT_EQ(FindPlayerRemovalHandler(TheWorld), nullptr);

  // Destroy comes before the disposal marks so that the holder can be asked while the world object
  // still exists but is being torn down.
  TheWorld->Destroy();
  Other->Destroy();
  EXPECT_FALSE(Holder.IsReadyForFrame(0.01f)) << "a world tearing down";
  TheWorld->MarkForDisposal();
  Other->MarkForDisposal();
  CollectGarbage();
  // The holder does not keep the world alive: once it is collected, the holder answers null.
  EXPECT_EQ(Holder.GetCurrentWorld(), nullptr);
}

}  // namespace
