// The link objects' values at construction and the per-connection object's
// binding to its connection.
#include "online/actions/link_placeables.h"

#include <gtest/gtest.h>

#include "online/actions/transport/platform_transport.h"

namespace {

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

  PlatformTransport Transport((TransportSettings()));
  PlatformConnection First(Transport);
  PlatformConnection Second(Transport);
  OnlineLinkPlaceableDerived& AsPerConnection = *Link;
  AsPerConnection.SetConnection(&First);
  EXPECT_EQ(Link->GetConnection(), &First);
  AsPerConnection.SetConnection(&Second);
  EXPECT_EQ(Link->GetConnection(), &Second) << "a new binding replaces the old";
  AsPerConnection.SetConnection(nullptr);
  EXPECT_EQ(Link->GetConnection(), nullptr);

  auto* Base = ConstructObject<OnlineLinkPlaceable>(GetDefaultObjectOwner());
  ASSERT_NE(Base, nullptr);
  EXPECT_EQ(Base->GetTransportName(), InternedName(OnlineLinkPlaceable::PlaceableTransportText));
  Link->MarkForDisposal();
  Base->MarkForDisposal();
  CollectGarbage();
}

}  // namespace
