// The link objects' values at construction and the per-connection object's
// binding to its connection.
#include "online/actions/link_placeables.h"

#include <gtest/gtest.h>

#include "online/actions/reservation_handlers.h"
#include "online/actions/transport/platform_transport.h"

namespace {

// Checks the state that construction leaves in the link placeables, on objects made directly
// rather than spawned into a world. The first test also moves one link between two connections and
// back to none, reading the binding after each step. The second runs a table of classes and
// compares three flag bytes of each object made. Both mark their objects for disposal and then run
// the collector.
TEST(LinkPlaceablesTest, ALinkStartsUnboundAndTakesItsConnection) {
  auto* Link = ConstructObject<OnlineLinkPlaceableDerived>(GetDefaultObjectOwner());
  ASSERT_NE(Link, nullptr);
  EXPECT_TRUE(Link->IsA<OnlineLinkPlaceable>());
  EXPECT_EQ(Link->GetClass()->GetClassFlags() & 0x1000000cu, 0x1000000cu);
  EXPECT_EQ(Link->LinkState, 1);
  EXPECT_EQ(Link->LinkDriver, nullptr);
  EXPECT_EQ(Link->DriverSubscriptionHandle, 0u);
  EXPECT_EQ(Link->TransportName, InternedName(PredefinedName::PeerTransport));
  EXPECT_EQ(Link->GetTransportName(), InternedName(OnlineLinkPlaceableDerived::PlaceableTransportText))
      << "the most derived constructor names the placeable's transport";
  EXPECT_EQ(Link->ConnectionState, LinkConnectionNone);
  EXPECT_EQ(Link->GetConnection(), nullptr);

  // The extra parentheses keep this line from being parsed as the declaration of a function.
  PlatformTransport Transport((TransportSettings()));
  PlatformConnection First(Transport);
  PlatformConnection Second(Transport);
  OnlineLinkPlaceableDerived& AsPerConnection = *Link;
  AsPerConnection.SetConnection(&First);
  EXPECT_EQ(Link->GetConnection(), &First);
  AsPerConnection.SetConnection(&Second);
  EXPECT_EQ(Link->GetConnection(), &Second) << "a new binding replaces the old";
  // The connections are locals of this test, while the link stays until it is collected. Unbinding
  // here means it holds no pointer to them when they go out of scope.
  AsPerConnection.SetConnection(nullptr);
  EXPECT_EQ(Link->GetConnection(), nullptr);

  auto* Base = ConstructObject<OnlineLinkPlaceable>(GetDefaultObjectOwner());
  ASSERT_NE(Base, nullptr);
  EXPECT_EQ(Base->GetTransportName(), InternedName(OnlineLinkPlaceable::PlaceableTransportText));
  Link->MarkForDisposal();
  Base->MarkForDisposal();
  CollectGarbage();
}

TEST(LinkPlaceablesTest, EachClassSetsItsBehaviourMarksAtConstruction) {
  struct Case {
    ReflectedClass* Class;
    // The checks mask each byte with 0xE, so bit 0 and bits 4 to 7 are not compared. An expected
    // 0x6 means bits 1 and 2 set and bit 3 clear; 0xE means all three set.
    uint8_t First, Second, Third;  // the marks set, of bits 1 to 3
  };
  const Case Cases[] = {
      {OnlineLinkPlaceable::StaticClass(), 0x0, 0x0, 0x0},
      {OnlineLinkHostPlaceable::StaticClass(), 0x0, 0x0, 0x0},
      {OnlineLinkPlaceableDerived::StaticClass(), 0x6, 0x4, 0x0},
      {OnlineLinkPlaceableVariantA::StaticClass(), 0x6, 0x4, 0x0},
      {OnlineLinkPlaceableVariantC::StaticClass(), 0x6, 0x4, 0x0},
      {OnlineLinkPlaceableVariantE::StaticClass(), 0x6, 0x4, 0x0},
      {OnlinePlaceableWithText::StaticClass(), 0x2, 0x0, 0x0},
      {OnlineLinkPlaceableVariantF::StaticClass(), 0x2, 0x0, 0x0},
      {OnlineLinkPlaceableVariantB::StaticClass(), 0xE, 0x0, 0x0},
      {OnlineLinkPlaceableVariantD::StaticClass(), 0xE, 0x0, 0x0},
  };
  for (const Case& K : Cases) {
    // The pointer difference is the row's index in Cases, counted from 0, so a failure can be
    // matched to its class.
    SCOPED_TRACE(testing::Message() << "class entry " << (&K - Cases));
    auto* Made = CastObject<PlaceableObject>(ConstructObject(K.Class, GetDefaultObjectOwner(), nullptr));
    ASSERT_NE(Made, nullptr);
    EXPECT_EQ(Made->BehaviourFlags[0] & 0xE, K.First);
    EXPECT_EQ(Made->BehaviourFlags[1] & 0xE, K.Second);
    EXPECT_EQ(Made->BehaviourFlags[2] & 0xE, K.Third);
    Made->MarkForDisposal();
  }
  CollectGarbage();
}

}  // namespace
