// The datagram side of the socket service: error sorting, batched receive,
// the stop operation, resolution, bind addresses and the address and socket
// interfaces the transport holds. Loopback only.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/containers/hash_map.h"
#include "host/net/sockets.h"
#include "platform/performance_counter.h"
#include "host/testing/text_testing.h"

namespace {

Socket* MakeBoundDatagram(InternetAddress& Bound) {
  SocketService& Service = GetSocketService();
  Socket* Sock = Service.CreateSocket(InternedName(PredefinedName::DatagramSocket), String(u"test"));
  if (!Sock || !Sock->Bind(InternetAddress(0x7F000001u, 0)) || !Sock->GetAddress(Bound)) {
    Service.DestroySocket(Sock);
    return nullptr;
  }
  return Sock;
}

TEST(DatagramSockets, ErrnoRowsSortAsTheTransportReadsThem) {
  struct Row {
    int Errno;
    int32_t Code;
    SocketErrorKind Kind;
  };
  // Each row goes through two steps: errno to code, then code to kind. EMSGSIZE becomes 12 and
  // sorts as TooLong, while a network that is down (22) or an aborted connection (25) sorts like
  // an empty queue. 12345 has no row of its own in the mapping and ends at 56, an Error.
  const Row Rows[] = {
      {0, 0, SocketErrorKind::NothingWaiting},
      {EWOULDBLOCK, 7, SocketErrorKind::NothingWaiting},
      {EINPROGRESS, 8, SocketErrorKind::Error},
      {ENOTSOCK, 10, SocketErrorKind::Error},
      {EMSGSIZE, 12, SocketErrorKind::TooLong},
      {ENETDOWN, 22, SocketErrorKind::NothingWaiting},
      {ECONNABORTED, 25, SocketErrorKind::NothingWaiting},
      {ECONNRESET, 26, SocketErrorKind::OneSender},
      {ENOBUFS, 27, SocketErrorKind::Error},
      {ECONNREFUSED, 32, SocketErrorKind::Error},  // a refused stream connect
      {EBADF, 2, SocketErrorKind::Error},
      {12345, 56, SocketErrorKind::Error},
  };
  for (const Row& Case : Rows) {
    // The errno is streamed because all rows share these two checks, and without it a failure
    // would not tell which row broke.
    EXPECT_EQ(int32_t(SocketErrorFromErrno(Case.Errno)), Case.Code) << Case.Errno;
    EXPECT_EQ(SortSocketError(SocketErrorFromErrno(Case.Errno)), Case.Kind) << Case.Errno;
  }
  // No row above yields 52 or 49, so these codes go into the sort directly as plain integers.
  EXPECT_EQ(SortSocketError(int32_t(52)), SocketErrorKind::OneSender);
  EXPECT_EQ(SortSocketError(int32_t(49)), SocketErrorKind::Error);
}

TEST(DatagramSockets, AnUnreachablePeerConcernsThatOneSender) {
  SocketService& Service = GetSocketService();
  InternetAddress Bound, Gone;
  Socket* Sock = MakeBoundDatagram(Bound);
  // Probe exists to obtain a port that was free a moment ago. Its address stays in Gone after the
  // socket is destroyed.
  Socket* Probe = MakeBoundDatagram(Gone);
  ASSERT_TRUE(Sock && Probe);
  Service.DestroySocket(Probe);  // nobody listens on Gone's port now
  ASSERT_TRUE(Sock->EnableOptionA());
  ASSERT_TRUE(Sock->EnableOptionB());
  const uint8_t Byte = 1;
  int32_t Sent = 0;
  ASSERT_TRUE(Sock->SendTo(&Byte, 1, Sent, Gone));
  uint8_t Buffer[16];
  int32_t Read = 0;
  InternetAddress From;
  bool Reported = false;
  // The send succeeds at once and the report of the closed port comes back later, so the receive
  // is polled up to 200 times with a 1 ms pause.
  for (int32_t Try = 0; Try < 200 && !Reported; ++Try) {
    // The last error is read only after a receive that failed. WouldBlock means nothing has
    // arrived yet and keeps the loop going; another error ends it and must then be
    // ConnectionReset.
    if (!Sock->RecvFrom(Buffer, sizeof(Buffer), Read, From) && Service.GetLastErrorCode() != SocketError::WouldBlock) {
      Reported = true;
      EXPECT_EQ(Service.GetLastErrorCode(), SocketError::ConnectionReset);
      EXPECT_EQ(SortSocketError(Service.GetLastErrorCode()), SocketErrorKind::OneSender);
      // The receive returned false, yet From has to be filled in. On a socket shared by many peers
      // this is how the caller learns which one is gone.
      EXPECT_EQ(From, Gone) << "the error names the peer it concerns";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_TRUE(Reported) << "the port-unreachable report was delivered";
  Service.DestroySocket(Sock);
}

TEST(DatagramSockets, BatchedReceiveTakesEveryWaitingDatagramWithSenderAndTime) {
  SocketService& Service = GetSocketService();
  InternetAddress ReceiverAddress, SenderAddress;
  Socket* Receiver = MakeBoundDatagram(ReceiverAddress);
  Socket* Sender = MakeBoundDatagram(SenderAddress);
  ASSERT_TRUE(Receiver && Sender);
  ASSERT_TRUE(Receiver->EnableOptionC());
  // Four slots of 1024 bytes are too few for the five datagrams below and too small for the
  // largest, which forces a second batch and a truncation.
  BatchedReceiveBuffer Batch(4, 1024);
  // With nothing queued the call has to return at once with WouldBlock instead of blocking.
  EXPECT_FALSE(Receiver->ReceiveBatch(Batch));
  EXPECT_EQ(Service.GetLastErrorCode(), SocketError::WouldBlock);

  uint8_t Payload[1500];
  // The byte at offset N holds N modulo 256, so the last byte received shows that the data ends at
  // the right place: for 100 bytes it is 99, for 1024 bytes it is 1023 modulo 256, or 255.
  for (int32_t Index = 0; Index < 1500; ++Index) Payload[Index] = uint8_t(Index);
  const int32_t Sizes[5] = {1, 100, 1024, 1500, 7};
  int32_t Sent = 0;
  for (int32_t Size : Sizes) ASSERT_TRUE(Sender->SendTo(Payload, Size, Sent, ReceiverAddress));
  // This proves only that something can be read. The loop below collects the rest over as many
  // rounds as it takes.
  ASSERT_TRUE(Receiver->Wait(SocketWaitCondition::WaitForRead, 2.0));
  // The factor turns the counter into seconds, the unit ReceiveTime is compared in. The mark is
  // taken after the sends, and one second of slack allows for datagrams stamped later.
  const double Before = double(ReadPerformanceCounter()) * 1e-9;
  int32_t Seen = 0;
  for (int32_t Round = 0; Round < 100 && Seen < 5; ++Round) {
    if (!Receiver->ReceiveBatch(Batch)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ASSERT_LE(Batch.GetCount(), 4);
    // Index restarts with each batch while Seen runs on, so Sizes[Seen] is the size of the
    // matching send. This relies on the datagrams arriving in the order they were sent.
    for (int32_t Index = 0; Index < Batch.GetCount(); ++Index, ++Seen) {
      const BatchedDatagram& Datagram = Batch.Get(Index);
      EXPECT_EQ(Datagram.Sender, SenderAddress);
      // The 1500 byte datagram is cut to 1024 and flagged. The one of exactly 1024 bytes fits and
      // must not be flagged.
      EXPECT_EQ(Datagram.Size, std::min(Sizes[Seen], 1024));
      EXPECT_EQ(Datagram.Truncated, Sizes[Seen] > 1024);
      EXPECT_EQ(Datagram.Data[Datagram.Size - 1], uint8_t(Datagram.Size - 1));
      EXPECT_GT(Datagram.ReceiveTime, 0.0);
      EXPECT_LE(Datagram.ReceiveTime, Before + 1.0);
    }
  }
  EXPECT_EQ(Seen, 5);
  Service.DestroySocket(Sender);
  Service.DestroySocket(Receiver);
}

TEST(DatagramSockets, ShutdownWakesAThreadWaitingOnTheSocket) {
  InternetAddress Bound;
  Socket* Sock = MakeBoundDatagram(Bound);
  ASSERT_TRUE(Sock);
  std::atomic<bool> Returned{false};
  std::thread Waiter([&] {
    // The timeout is longer than the 2 second limit checked below. If Shutdown woke nobody, the
    // join would take almost 5 seconds and the test would fail instead of hanging.
    Sock->Wait(SocketWaitCondition::WaitForRead, 5.0);
    Returned = true;
  });
  // Gives the thread time to enter Wait, so that Shutdown meets a wait already in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(Sock->Shutdown());
  const auto Start = std::chrono::steady_clock::now();
  Waiter.join();
  EXPECT_TRUE(Returned);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(2));
  GetSocketService().DestroySocket(Sock);
}

TEST(DatagramSockets, ResolutionGivesCandidatesWithTheServicePort) {
  SocketService& Service = GetSocketService();
  DynArray<SharedRef<InternetAddress>> Out;
  ASSERT_EQ(Service.GetAddressInfo(String(u"127.0.0.1"), String(u"7777"), Out), SocketError::NoError);
  ASSERT_EQ(Out.GetCount(), 1);
  EXPECT_EQ(*Out[0], InternetAddress(0x7F000001u, 7777));
  ASSERT_EQ(Service.GetAddressInfo(String(u"localhost"), String(u""), Out), SocketError::NoError);
  ASSERT_GE(Out.GetCount(), 1);
  // The shift leaves the first octet, so any 127.x.x.x address passes. The name may resolve to
  // several candidates, and only the first is looked at.
  EXPECT_EQ(Out[0]->GetIp() >> 24, 127u);
  EXPECT_EQ(Out[0]->GetPort(), 0);
  // A word, a number above 65535, a negative number and a trailing space are each refused. Out
  // still holds the localhost candidates on the first pass, so the empty check shows that a
  // failure clears old results.
  for (const char16_t* BadService : {u"x", u"70000", u"-1", u"1 "}) {
    EXPECT_EQ(Service.GetAddressInfo(String(u"127.0.0.1"), String(BadService), Out), SocketError::HostNotFound);
    EXPECT_TRUE(Out.IsEmpty());
  }
  EXPECT_EQ(Service.GetAddressInfo(String(u""), String(u""), Out), SocketError::HostNotFound);

  AsyncAddressResolution Async(Service, String(u"127.0.0.2"), String(u"9"));
  // Polls for up to 2000 pauses of 1 ms. The result and the addresses are read only once IsDone
  // has returned true.
  for (int32_t Wait = 0; Wait < 2000 && !Async.IsDone(); ++Wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(Async.IsDone());
  EXPECT_EQ(Async.GetResult(), SocketError::NoError);
  ASSERT_EQ(Async.GetAddresses().GetCount(), 1);
  EXPECT_EQ(*Async.GetAddresses()[0], InternetAddress(0x7F000002u, 9));
}

TEST(DatagramSockets, BindAddressesDefaultToTheAnyAddress) {
  SocketService& Service = GetSocketService();
  DynArray<SharedRef<InternetAddress>> Out;
  Service.GetLocalBindAddresses(Out);
  ASSERT_EQ(Out.GetCount(), 1);
  EXPECT_EQ(*Out[0], InternetAddress(0, 0));
  Service.SetBindAddresses(DynArray<InternetAddress>{InternetAddress(0x7F000001u, 0), InternetAddress(0x7F000002u, 0)});
  Service.GetLocalBindAddresses(Out);
  // The count goes from 1 to 2, not 3, because the call replaces what Out held.
  ASSERT_EQ(Out.GetCount(), 2);
  EXPECT_EQ(Out[1]->GetIp(), 0x7F000002u);
  // The service outlives this test, so the empty list puts the default back for whoever uses it
  // next.
  Service.SetBindAddresses(DynArray<InternetAddress>{});
  Service.GetLocalBindAddresses(Out);
  EXPECT_EQ(Out.GetCount(), 1);
}

// An address of another protocol, to check that the interfaces refuse it.
class OtherAddress final : public NetworkAddress {
 public:
  bool SetPort(int32_t) override { return true; }
  int32_t GetPort() const override { return 0; }
  DynArray<uint8_t> GetRawIp() const override { return {}; }
  bool SetRawIp(const DynArray<uint8_t>&) override { return false; }
  String ToString(bool) const override { return String(u"other"); }
  // Two objects of this type are equal whatever their contents, which is why GetKeyHash may return
  // a constant: equal addresses have to hash alike.
  bool Equals(const NetworkAddress& Other) const override { return dynamic_cast<const OtherAddress*>(&Other); }
  uint32_t GetKeyHash() const override { return 1; }
  bool IsValid() const override { return true; }
  InternedName GetProtocolType() const override { return InternedName(u"Other"); }
  SharedRef<NetworkAddress> Clone() const override { return SharedRef<NetworkAddress>(new OtherAddress()); }
};

TEST(DatagramSockets, AddressesAndSocketsAnswerThroughTheirInterfaces) {
  SharedRef<NetworkAddress> A = InternetAddress(0x7F000001u, 5).Clone();
  SharedRef<NetworkAddress> B(new InternetAddress(0x7F000001u, 5));
  SharedRef<NetworkAddress> C(new InternetAddress(0x7F000001u, 6));
  SharedRef<NetworkAddress> Other(new OtherAddress());
  EXPECT_TRUE(A->Equals(*B));
  EXPECT_FALSE(A->Equals(*C));
  EXPECT_FALSE(A->Equals(*Other));
  EXPECT_FALSE(Other->Equals(*A));
  // If equal addresses hashed differently, the lookup with B below could miss the entry stored
  // under A.
  EXPECT_EQ(A->GetKeyHash(), B->GetKeyHash());
  EXPECT_EQ(Narrow(A->ToString(true)), "127.0.0.1:5");

  // The key compares the addresses and not the pointers. B is another object than A but finds its
  // value 1, while C differs only in the port and finds nothing.
  HashMap<NetworkAddressKey, int32_t> Map;
  Map.Add(NetworkAddressKey{A}, 1);
  Map.Add(NetworkAddressKey{Other}, 2);
  ASSERT_NE(Map.Find(NetworkAddressKey{B}), nullptr);
  EXPECT_EQ(*Map.Find(NetworkAddressKey{B}), 1);
  EXPECT_EQ(Map.Find(NetworkAddressKey{C}), nullptr);

  InternetAddress Bound;
  Socket* Sock = MakeBoundDatagram(Bound);
  ASSERT_TRUE(Sock);
  DatagramSocketInterface& Interface = *Sock;
  uint8_t Byte = 0;
  int32_t Count = 0;
  OtherAddress Foreign;
  // An address of another protocol is refused as a destination, with InvalidArgument, and also as
  // the place to store a sender.
  EXPECT_FALSE(Interface.SendToAddress(&Byte, 1, Count, Foreign));
  EXPECT_EQ(Interface.GetLastError(), SocketError::InvalidArgument);
  EXPECT_FALSE(Interface.ReceiveFromAddress(&Byte, 1, Count, Foreign));
  // The socket sends to its own address, so one socket covers both directions and the sender read
  // back must equal Bound.
  EXPECT_TRUE(Interface.SendToAddress(&Byte, 1, Count, Bound));
  InternetAddress From;
  ASSERT_TRUE(Interface.WaitFor(SocketWaitCondition::WaitForRead, 2.0));
  EXPECT_TRUE(Interface.ReceiveFromAddress(&Byte, 1, Count, From));
  EXPECT_EQ(From, Bound);
  GetSocketService().DestroySocket(Sock);
}

}  // namespace
