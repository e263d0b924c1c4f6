#include "host/world/players.h"

#include <gtest/gtest.h>

namespace {

class PlayerTestId final : public OnlineUniqueIdBase {
 public:
  explicit PlayerTestId(int32_t Value) : Value(Value) {}
  InternedName GetServiceName() const override { return InternedName(u"PlayerTests"); }
  bool IsValid() const override { return Value != 0; }
  bool IsSameId(const OnlineUniqueIdBase& Other) const override {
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
  EXPECT_EQ(Player->GetLocalUserIndex(), 0);

  User->SetLocalUserIndex(2);
  Player->SetLocalUser(User);
  Player->SetPlayerState(State);
  State->SetUniqueId(MakePlayerTestId(7));
  EXPECT_EQ(Player->GetLocalUserIndex(), 2);
  EXPECT_TRUE(UniqueIdRefEquals(Player->GetPlayerState()->GetUniqueId(), MakePlayerTestId(7)));
  EXPECT_FALSE(UniqueIdRefEquals(State->GetUniqueId(), MakePlayerTestId(8)));

  Player->TravelTo(String(u"host:7777"), 1, false);
  EXPECT_TRUE(Player->HasPendingTravel());
  EXPECT_EQ(Player->GetPendingTravelAddress(), String(u"host:7777"));

  // A collected state is forgotten by the controller.
  State->MarkForDisposal();
  CollectGarbage();
  EXPECT_EQ(Player->GetPlayerState(), nullptr);
  EXPECT_EQ(Player->GetLocalUser(), User);
  TheWorld->MarkForDisposal();
  User->MarkForDisposal();
  CollectGarbage();
}

}  // namespace
