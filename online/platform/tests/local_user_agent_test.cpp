#include <gtest/gtest.h>

#include "host/io/archive.h"
#include "host/net/user_agents.h"
#include "online/platform/local_user_agent.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

// Made without a platform service: the SDK's user, no tickets, and the
// host base registered with its end-session flag set.
TEST(PlatformLocalUserAgentTest, CreationRegistersTheHostBasePart) {
  OnlineSdkController::Reset();
  const int32_t Before = GetRegisteredUserAgentCount();
  SharedRef<PlatformLocalUserAgent, RefMode::Plain> Agent;
  ASSERT_TRUE(CreatePlatformLocalUserAgent(nullptr, Agent).IsValid());
  EXPECT_TRUE(Agent->IsRegisteredAgent());
  EXPECT_EQ(GetRegisteredUserAgentCount(), Before + 1);
  EXPECT_EQ(Agent->EndSessionOnRelease, 1);
  EXPECT_FALSE(Agent->Active);
  EXPECT_FALSE(Agent->TicketsUsable) << "no platform service";

  // The host's accounting reaches the agent: its base part, its own part
  // and its text's storage (two bytes a character).
  Agent->AgentText = String(u"agent");
  const DynArray<char16_t>& Chars = Agent->AgentText.GetCharArray();
  ByteCountingArchive Counter;
  CountUserAgentBytes(Counter);
  EXPECT_EQ(Counter.GetUsedBytes(), sizeof(PlatformLocalUserAgent) + 2 * uint64_t(Chars.GetCount()));
  EXPECT_EQ(Counter.GetAllocatedBytes(), sizeof(PlatformLocalUserAgent) + 2 * uint64_t(Chars.GetCapacity()));

  Agent.Reset();
  EXPECT_EQ(GetRegisteredUserAgentCount(), Before);
  OnlineSdkController::Reset();
}

}  // namespace
