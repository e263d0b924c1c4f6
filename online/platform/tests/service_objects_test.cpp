/*
 * Checks the service objects that a started platform service hands out. They are reached through
 * its numbered getters and cast to their concrete types; the shared lists are one object held by
 * both the service and the ticket service, and shutting down must release both references.
 */
#include <gtest/gtest.h>

#include "online/platform/service_records.h"
#include "online/platform/tests/started_service_fixture.h"
#include "online/platform/ticket_service.h"

namespace {

class PlatformServiceObjectsTest : public StartedPlatformServiceTest {
 protected:
  PlatformServiceObjectsTest() : StartedPlatformServiceTest(0x0110000100000042ull) {}
};

TEST_F(PlatformServiceObjectsTest, TheEighthAndTwelfthObjectsStartEmptyAndTheTicketServiceSharesTheLists) {
  // A wrong type would give null here, and the assertion stops the test before it is used.
  auto* Lists = dynamic_cast<PlatformSharedLists*>(Service.GetService12().Get());
  ASSERT_NE(Lists, nullptr);
  for (const auto& List : Lists->Lists) EXPECT_EQ(List.GetCount(), 0);
  auto* Tickets = dynamic_cast<PlatformTicketService*>(Service.GetService11().Get());
  ASSERT_NE(Tickets, nullptr);
  EXPECT_EQ(Tickets->SharedLists.Get(), Lists);
  // The service's reference and the ticket service's.
  EXPECT_EQ(Tickets->SharedLists.GetSharedReferenceCount(), 2);

  auto* Eighth = dynamic_cast<PlatformListService*>(Service.GetService8().Get());
  ASSERT_NE(Eighth, nullptr);
  EXPECT_EQ(Eighth->Owner, &Service);
  EXPECT_EQ(Eighth->Flag, 0);
  for (const auto& Event : Eighth->Events) EXPECT_FALSE(Event.IsBound());
  for (const auto& List : Eighth->Lists) EXPECT_EQ(List.GetCount(), 0);
}

TEST_F(PlatformServiceObjectsTest, ShutdownReleasesTheListsWithTheTicketService) {
  // Keeps the lists alive past Shutdown, so that their reference count can still be read
  // afterwards.
  const OnlineInterfaceRef Kept = Service.GetService12();
  ASSERT_TRUE(Kept.IsValid());
  Service.Shutdown();
  EXPECT_FALSE(Service.GetService8().IsValid());
  EXPECT_FALSE(Service.GetService12().IsValid());
  // Only the test's own reference is left.
  EXPECT_EQ(Kept.GetSharedReferenceCount(), 1);
}

}  // namespace
