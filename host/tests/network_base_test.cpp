/*
 * Exercises networking support without a connection: an object id table, a channel that batches
 * bit-level control messages, a version check, and a ticker that runs registered components. The
 * channel hands each payload to a callback, and the ticker is told the current time by its caller,
 * so the tests need neither a socket nor a clock. The order of calls carries much of the meaning,
 * since waiting messages, held ids and the next tick time all depend on what came before.
 */
#include "host/net/network_base.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

TEST(NetworkObjectIdTableTest, IdsAreNeverZeroAndFlagsAnswerBySide) {
  NetworkObjectIdTable Table;
  int A = 0, B = 0;
  const uint64_t IdA = Table.Assign(&A, 5, 9);
  const uint64_t IdB = Table.Assign(&B);
  EXPECT_NE(IdA, 0u);
  EXPECT_NE(IdA, IdB);
  // The two flags given to Assign belong to opposite sides: true selects the first, false the
  // second.
  EXPECT_EQ(Table.FindFlag(IdA, true), 5);
  EXPECT_EQ(Table.FindFlag(IdA, false), 9);
  EXPECT_EQ(Table.FindFlag(12345, true), 0) << "an id the table lacks answers 0";
  // Ids the other end assigned: 0 and a held id of another object are refused.
  EXPECT_FALSE(Table.Register(0, &A));
  EXPECT_FALSE(Table.Register(IdB, &A));
  // Registering a held id again for the same object is accepted and replaces its flags.
  EXPECT_TRUE(Table.Register(IdB, &B, 2, 3));
  EXPECT_EQ(Table.FindFlag(IdB, true), 2);
  EXPECT_TRUE(Table.Register(77, &A));
  EXPECT_EQ(Table.Find(77)->Object, &A);
  // Assigning never takes an id a peer registered.
  int C = 0;
  for (int32_t Index = 0; Index < 80; ++Index) EXPECT_NE(Table.Find(Table.Assign(&C))->Object, &A);
  EXPECT_TRUE(Table.Remove(77));
  EXPECT_FALSE(Table.Remove(77));
}

TEST(ControlChannelTest, MergedMessagesWaitAndOrderIsKept) {
  std::vector<std::vector<uint8_t>> Sent;
  std::vector<int64_t> Bits;
  ControlChannel Channel([&](const uint8_t* Data, int64_t Count) {
    // Count is in bits, so the byte length is rounded up: 7 bits give (7 + 7) / 8 = 1 byte.
    Sent.emplace_back(Data, Data + (Count + 7) / 8);
    Bits.push_back(Count);
  });
  auto Message = [](uint64_t Value, int32_t Count) {
    auto Writer = MakeControlWriter();
    Writer->WriteBits(Value, Count);
    return Writer;
  };
  EXPECT_TRUE(Channel.Send(*Message(0x5, 3), true));
  EXPECT_TRUE(Channel.Send(*Message(0x1, 2), true));
  EXPECT_TRUE(Sent.empty()) << "merged messages wait";
  EXPECT_EQ(Channel.GetPendingBits(), 5);
  // An unmerged one goes at once, after the waiting ones, as one payload.
  EXPECT_TRUE(Channel.Send(*Message(0x3, 2), false));
  ASSERT_EQ(Sent.size(), 1u);
  EXPECT_EQ(Bits[0], 7);
  // Messages are packed low bits first with no padding between them: three bits at 0, two at 3 and
  // two at 5, giving 0x6D.
  EXPECT_EQ(Sent[0][0], 0x5 | (0x1 << 3) | (0x3 << 5));
  Channel.Flush();
  EXPECT_EQ(Sent.size(), 1u) << "nothing waits: nothing is sent";

  // A writer in error, or a closing channel, sends nothing.
  BitWriter Full(4);
  // Eight bits do not fit in a writer made for four, which puts it in error.
  Full.WriteBits(0xFF, 8);
  ASSERT_TRUE(Full.HasError());
  EXPECT_FALSE(Channel.Send(Full, false));
  Channel.BeginClose();
  EXPECT_TRUE(Channel.IsClosing());
  EXPECT_FALSE(Channel.Send(*Message(1, 1), false));
  EXPECT_EQ(Sent.size(), 1u);
  // The counter is of messages, not payloads: three went out in one payload. The two dropped are
  // the writer in error and the one sent after BeginClose.
  EXPECT_EQ(Channel.GetSentMessageCount(), 3);
  EXPECT_EQ(Channel.GetDroppedMessageCount(), 2);
}

TEST(LinkVersionServiceTest, OlderVersionsDownToTheLowestAreCompatible) {
  LinkVersionService Service;
  Service.SetLinkVersion(5);
  Service.SetLowestCompatibleVersion(3);
  struct Case {
    int32_t Remote;
    bool Compatible;
  };
  // The accepted range runs from the lowest compatible version to the local one, both included, so
  // a newer remote version 6 is refused.
  for (const Case& Each : {Case{5, true}, Case{3, true}, Case{2, false}, Case{6, false}}) {
    EXPECT_EQ(Service.IsCompatible(Each.Remote), Each.Compatible) << Each.Remote;
  }
  EXPECT_EQ(Service.GetLinkVersion(), 5);
  EXPECT_EQ(&GetLinkVersionService(), &GetLinkVersionService());
}

}  // namespace

namespace {

TEST(PacketHandlerTickerTest, TicksOnceTheIntervalHasPassedAndOnlyWithComponents) {
  PacketHandlerComponentList Components;
  int32_t Ticks = 0;
  {
    // Nothing registered: the step never ticks, whatever the time.
    PacketHandlerTicker Empty(10.0, 1.0, Components);
    EXPECT_FALSE(Empty.HasComponents());
    EXPECT_FALSE(Empty.Advance(100.0));
  }
  const uint64_t Handle = Components.AddLambda([&Ticks] { ++Ticks; });
  PacketHandlerTicker Ticker(10.0, 1.0, Components);
  ASSERT_TRUE(Ticker.HasComponents());
  EXPECT_DOUBLE_EQ(Ticker.GetNextTime(), 11.0);
  EXPECT_FALSE(Ticker.Advance(10.5));
  EXPECT_FALSE(Ticker.Advance(11.0)) << "due means passed, not reached";
  EXPECT_TRUE(Ticker.Advance(11.25));
  EXPECT_EQ(Ticks, 1);
  // The tick ran at 11.25, so the next time is 11.25 + 1.0 and not the 12.0 that a fixed schedule
  // would give.
  EXPECT_DOUBLE_EQ(Ticker.GetNextTime(), 12.25) << "the next tick counts from when this one ran";
  EXPECT_FALSE(Ticker.Advance(12.0));
  EXPECT_TRUE(Ticker.Advance(20.0));
  EXPECT_EQ(Ticks, 2) << "a long gap gives one tick, not one per interval missed";

  // A non-finite interval never ticks.
  PacketHandlerTicker Never(10.0, std::numeric_limits<double>::quiet_NaN(), Components);
  // Adding NaN to the start time gives NaN, and ordered comparisons with NaN are false, so no time
  // counts as later than the next tick.
  EXPECT_FALSE(Never.Advance(1e9));
  EXPECT_EQ(Ticks, 2);

  // A component removed before a step is not ticked by it.
  ASSERT_TRUE(Components.RemoveByHandle(Handle));
  PacketHandlerTicker After(10.0, 1.0, Components);
  EXPECT_FALSE(After.HasComponents());
  EXPECT_FALSE(After.Advance(100.0));
  EXPECT_EQ(Ticks, 2);
  EXPECT_EQ(&GetPacketHandlerComponents(), &GetPacketHandlerComponents());
}

}  // namespace
