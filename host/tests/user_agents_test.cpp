/*
 * Checks that registering an agent twice lists it once, and that both an explicit leave and
 * destruction take it off the list. The steps run in order, each building on the list left by the
 * one before. The byte count then covers the two agents still listed, so it depends on how the
 * last step ends.
 */
#include <gtest/gtest.h>

#include <memory>

#include "host/io/archive.h"
#include "host/net/user_agents.h"

namespace {

class SizedAgent final : public HostUserAgent {
 public:
  explicit SizedAgent(uint64_t Bytes) : Bytes(Bytes) {}
  void CountBytes(Archive& Ar) const override {
    HostUserAgent::CountBytes(Ar);
    // Sizes 10 and 100 add up to 110 used and, doubled, 220 allocated, on top of what the base
    // class counts for each agent.
    Ar.CountBytes(Bytes, Bytes * 2);
  }
  uint64_t Bytes;
};

// The steps a registration goes through, and who is listed after each.
TEST(HostUserAgents, RegistrationListsAnAgentOnceUntilItLeavesOrGoes) {
  // Other agents may already be listed, so later counts are taken relative to this one.
  const int32_t Before = GetRegisteredUserAgentCount();
  auto First = std::make_unique<SizedAgent>(10);
  SizedAgent Second(100);
  EXPECT_FALSE(First->IsRegisteredAgent()) << "made agents are not listed";
  struct Step {
    const char* Name;
    HostUserAgent* Agent;
    int32_t Mode;
    int32_t Listed;
  };
  const Step Steps[] = {
      {"first registers", First.get(), 1, 1},
      {"again: still once", First.get(), 1, 1},
      {"second registers", &Second, 1, 2},
      {"second leaves", &Second, 0, 1},
      {"leaving twice changes nothing", &Second, 0, 1},
      {"second again", &Second, 2, 2},
  };
  for (const Step& Each : Steps) {
    SCOPED_TRACE(Each.Name);
    Each.Agent->RegisterAgent(Each.Mode);
    EXPECT_EQ(Each.Agent->IsRegisteredAgent(), Each.Mode != 0);
    EXPECT_EQ(GetRegisteredUserAgentCount() - Before, Each.Listed);
  }

  ByteCountingArchive Counter;
  CountUserAgentBytes(Counter);
  EXPECT_EQ(Counter.GetUsedBytes(), 2 * sizeof(HostUserAgent) + 110);
  EXPECT_EQ(Counter.GetAllocatedBytes(), 2 * sizeof(HostUserAgent) + 220);

  First.reset();
  EXPECT_EQ(GetRegisteredUserAgentCount() - Before, 1) << "a destroyed agent leaves the list";
  EXPECT_TRUE(Second.IsRegisteredAgent());
}

}  // namespace
