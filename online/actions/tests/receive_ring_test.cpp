/*
 * Checks a fixed-size queue that carries received datagrams from one writing thread to one reading
 * thread, and the receive loop that fills it from a socket. The queue tests push and pop directly,
 * while the loop tests call Run with a source that supplies the socket, the sender address and a
 * failure flag. A scripted socket answers the loop's waits and receives from a list, so Run can go
 * through a known sequence on the test's own thread, and the source calls Stop once enough waits
 * were counted. The last test runs the loop on a second thread against a real socket, which has to
 * outlive that thread.
 */
#include "online/actions/transport/receive_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <thread>

namespace {

TEST(ReceiveRingTest, CapacityIsAPowerOfTwoOfAtLeastTwo) {
  const struct {
    int32_t Setting;
    // Settings round up to the next power of two: 5 gives 8 and 9 gives 16, while 8 and 1024 stay
    // as they are. Anything below 2, negative values included, ends at 2, the smallest ring that
    // can hold an item with one place left free.
    int32_t Capacity;
  } Cases[] = {{5, 8}, {8, 8}, {9, 16}, {1024, 1024}, {2, 2}, {1, 2}, {0, 2}, {-7, 2}};
  for (const auto& Case : Cases) {
    ReceiveRing Ring(Case.Setting);
    EXPECT_EQ(Ring.GetCapacity(), Case.Capacity) << Case.Setting;
    EXPECT_EQ(Ring.GetMask(), Case.Capacity - 1) << Case.Setting;
  }
}

TEST(ReceiveRingTest, ARingHoldsOneItemLessThanItsCapacityInOrder) {
  for (int32_t Setting : {1, 8}) {
    ReceiveRing Ring(Setting);
    ReceivedItem Item;
    for (int32_t Index = 0; Index < Ring.GetCapacity() - 1; ++Index) {
      // Item is reused for each push, so it is emptied first: whatever the push left in it, the
      // new byte has to stand at index 0, where the count of 1 keeps it.
      Item.Data.Empty();
      Item.Data.Add(uint8_t(Index));
      ASSERT_TRUE(Ring.PushReceived(Item, 1)) << Index;
    }
    EXPECT_FALSE(Ring.PushReceived(Item, 1)) << "full at capacity - 1";
    EXPECT_EQ(Ring.GetQueuedCount(), Ring.GetCapacity() - 1);
    ReceivedItem Out;
    for (int32_t Index = 0; Index < Ring.GetCapacity() - 1; ++Index) {
      ASSERT_TRUE(Ring.Pop(Out));
      ASSERT_EQ(Out.Data.GetCount(), 1);
      EXPECT_EQ(Out.Data[0], uint8_t(Index));
      // The test sets no time itself, so a time above zero shows that the item was stamped on its
      // way through the ring.
      EXPECT_GT(Out.ReceiveTime, 0.0);
    }
    EXPECT_FALSE(Ring.Pop(Out));
  }
}

TEST(ReceiveRingTest, PushReceivedSetsTheCountAndDiscardAllEmpties) {
  ReceiveRing Ring(4);
  ReceivedItem Item;
  Item.Data.Add(9);
  ASSERT_TRUE(Ring.PushReceived(Item, 3));  // grows with zeros
  ASSERT_TRUE(Ring.PushReceived(Item, -5));  // none
  ReceivedItem Out;
  ASSERT_TRUE(Ring.Pop(Out));
  ASSERT_EQ(Out.Data.GetCount(), 3);
  EXPECT_EQ(Out.Data[0], 9);
  EXPECT_EQ(Out.Data[2], 0);
  ASSERT_TRUE(Ring.Push(Item));
  // Three items went in and one was popped, so the item with the negative count and the one just
  // pushed are left. The answer is the number of items dropped.
  EXPECT_EQ(Ring.DiscardAll(), 2);
  EXPECT_EQ(Ring.GetQueuedCount(), 0);
  EXPECT_FALSE(Ring.Pop(Out));
}

TEST(ReceiveRingConcurrency, OneWriterAndOneReaderKeepEveryItemInOrder) {
  // A ring of 16 holds 15 items, so 20000 items go round it 1250 times and the indices wrap again
  // and again while both threads are at work.
  ReceiveRing Ring(16);
  constexpr int32_t Count = 20000;
  std::thread Writer([&] {
    ReceivedItem Item;
    for (int32_t Index = 0; Index < Count;) {
      Item.Data.Empty();
      Item.Data.Append(reinterpret_cast<const uint8_t*>(&Index), 4);
      // The number travels in the bytes and in the error code, so a slot read while only part of
      // it was written would show up as a mismatch between the two.
      Item.ErrorCode = Index;
      if (Ring.Push(Item)) {
        // Index moves on only after a successful push. When the ring is full the same number is
        // tried again, so the reader can expect a sequence without gaps.
        ++Index;
      } else {
        std::this_thread::yield();
      }
    }
  });
  ReceivedItem Out;
  int32_t Expected = 0;
  while (Expected < Count) {
    if (!Ring.Pop(Out)) {
      std::this_thread::yield();
      continue;
    }
    int32_t Value = -1;
    ASSERT_EQ(Out.Data.GetCount(), 4);
    std::memcpy(&Value, Out.Data.GetData(), 4);
    ASSERT_EQ(Value, Expected);
    ASSERT_EQ(Out.ErrorCode, Expected);
    ++Expected;
  }
  Writer.join();
}

// A socket whose waits and receives answer from a script.
class ScriptedSocket final : public DatagramSocketInterface {
 public:
  // One step covers a wait and the receive after it: WaitFor moves the step into Current, and
  // ReceiveFromAddress answers from there.
  struct Step {
    bool WaitAnswer;
    SocketError WaitError;
    bool ReceiveAnswer;
    int32_t Bytes;
    SocketError ReceiveError;
  };
  std::deque<Step> Script;
  std::atomic<int32_t> Waits{0};
  SocketError Last = SocketError::NoError;
  Step Current{};

  bool ReceiveFromAddress(uint8_t* Data, int32_t, int32_t& BytesRead, NetworkAddress& Sender) override {
    Sender.SetPort(4000);
    BytesRead = Current.Bytes;
    // The buffer size passed in is ignored, so a script must not ask for more bytes than the
    // caller's buffer holds. The bytes are written even when the receive is to fail.
    for (int32_t Index = 0; Index < Current.Bytes; ++Index) Data[Index] = uint8_t(Index);
    Last = Current.ReceiveError;
    return Current.ReceiveAnswer;
  }
  bool SendToAddress(const uint8_t*, int32_t, int32_t&, const NetworkAddress&) override { return false; }
  bool WaitFor(SocketWaitCondition, double) override {
    ++Waits;
    // A script that has run out answers like a wait that timed out: false, with no error set.
    if (Script.empty()) {
      Last = SocketError::NoError;
      return false;
    }
    Current = Script.front();
    Script.pop_front();
    Last = Current.WaitError;
    return Current.WaitAnswer;
  }
  int32_t GetSocketState() const override { return 1; }
  SocketError GetLastError() const override { return Last; }
};

class ScriptedSource final : public ReceiveThreadSource {
 public:
  ScriptedSocket* Sock = nullptr;
  ReceiveRing* Ring = nullptr;
  int32_t StopAfterWaits = 0;
  std::atomic<bool> Failed{false};

  DatagramSocketInterface* GetReceiveSocket() override {
    // Run is called on the test's own thread, so the source itself has to stop the ring.
    // StopAfterWaits, Sock and Ring must be set before Run starts.
    if (Sock && Sock->Waits >= StopAfterWaits) Ring->Stop();
    return Sock;
  }
  SharedRef<NetworkAddress> CreateSenderAddress() override { return SharedRef<NetworkAddress>(new InternetAddress()); }
  bool HasServerConnectionFailed() override { return Failed; }
};

TEST(ReceiveRingTest, TheThreadQueuesDatagramsAndErrorsAsTheCodesSay) {
  using E = SocketError;
  ScriptedSocket Sock;
  Sock.Script = {
      {true, E::NoError, true, 5, E::NoError},                  // a datagram
      {true, E::NoError, true, 0, E::NoError},                  // 0 bytes: dropped
      {true, E::NoError, false, 0, E::WouldBlock},              // nothing
      {true, E::NoError, false, 1024, E::MessageTooLong},       // queued as error 12
      {true, E::NoError, false, 0, E::ConnectionReset},         // one sender: queued
      {true, E::NoError, false, 0, E::ConnectionAborted},       // 25: nothing
      {false, E::HostNotFound, false, 0, E::NoError},           // 49: back off
      {false, E::NetworkDown, false, 0, E::NoError},            // 22: start over
      {false, E::BadSocket, false, 0, E::NoError},              // queued, with a time
  };
  // Taken before Run, because each wait removes a step from the script.
  const int32_t Steps = int32_t(Sock.Script.size());
  ReceiveRing Ring(16);
  ScriptedSource Source;
  Source.Sock = &Sock;
  Source.Ring = &Ring;
  Source.StopAfterWaits = Steps;
  EXPECT_EQ(Ring.Run(Source, ReceiveThreadTimes{0.0, -1.0, 0.0}), 0);
  // Four of the nine steps leave an item. The datagram that was too long keeps its 1024 bytes
  // beside its error, while the reset connection and the bad socket come through without bytes.
  const struct {
    int32_t Bytes;
    int32_t Error;
  } Expected[] = {{5, 0}, {1024, 12}, {0, 26}, {0, 2}};
  ReceivedItem Out;
  for (const auto& Item : Expected) {
    ASSERT_TRUE(Ring.Pop(Out));
    EXPECT_EQ(Out.Data.GetCount(), Item.Bytes);
    EXPECT_EQ(Out.ErrorCode, Item.Error);
    EXPECT_GT(Out.ReceiveTime, 0.0);
    // The bad socket already failed in the wait, so no receive filled in a sender for that item.
    if (Item.Error != 2) {
      ASSERT_TRUE(Out.Sender);
      EXPECT_EQ(Out.Sender->GetPort(), 4000);
    }
  }
  EXPECT_FALSE(Ring.Pop(Out));
}

TEST(ReceiveRingTest, AFullRingBacksOffAndAFailedServerConnectionEndsTheThread) {
  ScriptedSocket Sock;
  for (int32_t Index = 0; Index < 10; ++Index) Sock.Script.push_back({true, SocketError::NoError, true, 1, SocketError::NoError});
  ReceiveRing Ring(8);
  ScriptedSource Source;
  Source.Sock = &Sock;
  Source.Ring = &Ring;
  Source.StopAfterWaits = 10;
  Ring.Run(Source, ReceiveThreadTimes{0.0, -1.0, 0.0});
  // Ten datagrams meet a ring of capacity 8: seven are queued and the other three are each counted
  // as having found it full.
  EXPECT_EQ(Ring.GetQueuedCount(), 7);
  EXPECT_EQ(Ring.GetFullCount(), 3);

  ReceiveRing Second(8);
  ScriptedSource Failing;
  Failing.Sock = &Sock;
  Failing.Ring = &Second;
  // A limit the waits cannot reach here, so only the failed server connection can end this run.
  Failing.StopAfterWaits = 1 << 30;
  Failing.Failed = true;
  const int32_t WaitsBefore = Sock.Waits;
  EXPECT_EQ(Second.Run(Failing, ReceiveThreadTimes{}), 0);
  EXPECT_EQ(Sock.Waits, WaitsBefore) << "stopped before touching the socket";
}

TEST(ReceiveRingConcurrency, TheThreadReadsALoopbackSocketUntilStopped) {
  SocketService& Service = GetSocketService();
  Socket* Receiver = Service.CreateSocket(InternedName(PredefinedName::DatagramSocket), String(u"ring"));
  Socket* Sender = Service.CreateSocket(InternedName(PredefinedName::DatagramSocket), String(u"sender"));
  ASSERT_TRUE(Receiver && Sender);
  // Port 0 lets the system pick a free port, and GetAddress below reads back which one the sender
  // has to use.
  ASSERT_TRUE(Receiver->Bind(InternetAddress(0x7F000001u, 0)));
  ASSERT_TRUE(Receiver->EnableOptionA());
  InternetAddress Address;
  ASSERT_TRUE(Receiver->GetAddress(Address));

  class LoopbackSource final : public ReceiveThreadSource {
   public:
    explicit LoopbackSource(Socket* Sock) : Sock(Sock) {}
    DatagramSocketInterface* GetReceiveSocket() override { return Sock; }
    SharedRef<NetworkAddress> CreateSenderAddress() override { return SharedRef<NetworkAddress>(new InternetAddress()); }
    bool HasServerConnectionFailed() override { return false; }
    Socket* Sock;
  } Source(Receiver);
  ReceiveRing Ring(64);
  std::thread Thread([&] { Ring.Run(Source, ReceiveThreadTimes{0.005, 0.0005, 0.001}); });
  int32_t Sent = 0;
  for (uint8_t Index = 0; Index < 20; ++Index) ASSERT_TRUE(Sender->SendTo(&Index, 1, Sent, Address));
  ReceivedItem Out;
  int32_t Got = 0;
  // At most 4000 tries with 500 microseconds of sleep each, about two seconds, so a lost datagram
  // fails the test instead of hanging it.
  for (int32_t Try = 0; Try < 4000 && Got < 20; ++Try) {
    if (Ring.Pop(Out)) {
      ASSERT_EQ(Out.Data.GetCount(), 1);
      EXPECT_EQ(Out.Data[0], uint8_t(Got));
      ++Got;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  EXPECT_EQ(Got, 20);
  Ring.Stop();
  Thread.join();
  Service.DestroySocket(Sender);
  Service.DestroySocket(Receiver);
}

}  // namespace
