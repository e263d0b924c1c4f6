// Socket connections over the loopback interface.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "host/testing/socket_testing.h"
#include "host/testing/text_testing.h"
#include "socket/socket_connection.h"
#include "socket/tests/loopback_pair.h"

namespace {

// Reads Count bytes, waiting up to a second for them.
std::string ReceiveAll(SocketConnection& From, int32_t Count) {
  // A stream may deliver one send in several pieces, so the reads are gathered until Count is
  // reached. If the deadline passes first, the shorter text is returned and the caller's
  // comparison fails.
  std::string Out;
  uint8_t Buffer[64];
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (int32_t(Out.size()) < Count && std::chrono::steady_clock::now() < Deadline) {
    // Waits in slices of at most 0.1 s, so the deadline is looked at again between them.
    From.GetSocket()->Wait(SocketWaitCondition::WaitForRead, 0.1);
    const int32_t Read = From.Receive(Buffer, int32_t(sizeof(Buffer)));
    if (Read > 0) Out.append(reinterpret_cast<const char*>(Buffer), size_t(Read));
  }
  return Out;
}

// Follows a pair from listening through an exchange in both directions to Close, then checks what
// an idle connection answers.
TEST(SocketConnection, ConnectAcceptSendAndReceive) {
  LoopbackPair Pair;
  ASSERT_TRUE(Pair.Open());
  EXPECT_TRUE(Pair.Listener->IsListening());
  EXPECT_FALSE(Pair.Client->IsListening());
  bool Called = false;
  // On a connecting socket the wait is for writability, which marks the end of the handshake. The
  // callback must receive the very object it was called on, pinned from its weak self reference.
  EXPECT_TRUE(Pair.Client->WaitForConnection(1.0, [&](const SharedRef<SocketConnection>& Self) {
    Called = Self.Get() == Pair.Client.Get();
    // The lock is re-entrant: the callback may use the connection.
    return Pair.Client->IsConnected();
  }));
  EXPECT_TRUE(Called);
  EXPECT_TRUE(Pair.Client->IsConnected());
  // A socket the connection made carries its 36-character description, an
  // accepted one the 16-character one.
  EXPECT_EQ(Pair.Client->GetDescription().GetLength(), 36);
  EXPECT_EQ(Pair.Listener->GetDescription().GetLength(), 36);
  EXPECT_EQ(Pair.Accepted->GetDescription().GetLength(), 16);

  const uint8_t Hello[] = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(Pair.Client->Send(Hello, 5), 5);
  // One successful call counts once, although it carried 5 bytes.
  EXPECT_EQ(Pair.Client->GetSendCount(), 1);
  EXPECT_EQ(ReceiveAll(*Pair.Accepted, 5), "hello");
  const uint8_t Back[] = {'o', 'k'};
  EXPECT_EQ(Pair.Accepted->Send(Back, 2), 2);
  EXPECT_EQ(ReceiveAll(*Pair.Client, 2), "ok");

  Pair.Client->Close();
  EXPECT_EQ(Pair.Client->GetSocket(), nullptr);
  // Close resets the count, so it covers the current socket only.
  EXPECT_EQ(Pair.Client->GetSendCount(), 0);
  EXPECT_EQ(Pair.Client->Send(Hello, 5), 0);
  uint8_t Buffer[4];
  EXPECT_EQ(Pair.Client->Receive(Buffer, 4), -1);
  EXPECT_EQ(Narrow(Pair.Client->GetDescription()), "No socket");
}

// Descriptors the process holds open now.
int32_t OpenDescriptorCount() {
  // The iterator holds a descriptor of its own while it reads the directory. It is counted in
  // every call alike, so differences between two counts stay exact.
  int32_t Count = 0;
  for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd")) ++Count;
  return Count;
}

// Listening again, or connecting after listening, replaces the socket in
// use: the old one is closed, not left open.
TEST(SocketConnection, ListenAndConnectCloseTheSocketTheyReplace) {
  SharedRef<SocketConnection> Connection = SocketConnection::Create();
  // Taken before the connection has any socket, as the baseline for every later count.
  const int32_t Before = OpenDescriptorCount();
  // If Listen left the replaced socket open, 50 rounds would add 50 descriptors instead of 1.
  for (int32_t Listen = 0; Listen < 50; ++Listen) ASSERT_TRUE(Connection->Listen(0)) << Listen;
  EXPECT_EQ(OpenDescriptorCount(), Before + 1) << "one listening socket";
  Connection->Close();
  EXPECT_EQ(OpenDescriptorCount(), Before) << "after 50 listens and a close";

  SharedRef<SocketConnection> Listener = SocketConnection::Create();
  ASSERT_TRUE(Listener->Listen(0));
  // Listen was given port 0, so the port actually assigned has to be read back from the socket.
  const int32_t Port = Listener->GetSocket()->GetPortNo();
  ASSERT_TRUE(Connection->Listen(0));
  // Replaces a listening socket with a connecting one, and the next Listen does the reverse, so
  // both directions are covered. Nobody accepts the peer, so it never gets a descriptor in this
  // process.
  ASSERT_TRUE(Connection->Connect(LoopbackAddress(Port).c_str()));
  ASSERT_TRUE(Connection->Listen(0));
  Connection->Close();
  Listener->Close();
  EXPECT_EQ(OpenDescriptorCount(), Before);
}

TEST(SocketConnection, IdleListenerAndWholeSecondWaits) {
  SharedRef<SocketConnection> Listener = SocketConnection::Create();
  ASSERT_TRUE(Listener->Listen(0));
  bool Called = false;
  const auto Start = std::chrono::steady_clock::now();
  // 0.9 s waits 0 s: nothing pending, true, no callback.
  EXPECT_TRUE(Listener->WaitForConnection(0.9, [&](const SharedRef<SocketConnection>&) { return Called = true; }));
  // A wait rounded up to 1 s, or kept at 0.9 s, would exceed this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(500));
  EXPECT_FALSE(Called);
  // Without a socket: false.
  SharedRef<SocketConnection> Idle = SocketConnection::Create();
  // The missing socket is noticed before any waiting, so the callback is dropped without being
  // called.
  EXPECT_FALSE(Idle->WaitForConnection(0.0, [&](const SharedRef<SocketConnection>&) { return Called = true; }));
  EXPECT_FALSE(Called);
}

// Returning false from the callback must close the accepted connection even while someone still
// holds a reference to it.
TEST(SocketConnection, RefusedAcceptClosesThePeer) {
  SharedRef<SocketConnection> Listener = SocketConnection::Create();
  ASSERT_TRUE(Listener->Listen(0));
  SharedRef<SocketConnection> Client = SocketConnection::Create();
  ASSERT_TRUE(Client->Connect(LoopbackAddress(Listener->GetSocket()->GetPortNo()).c_str()));
  SharedRef<SocketConnection> Kept;
  // WaitForConnection also returns true when no peer came in time, so success is judged by Kept,
  // with up to three waits of 1 s.
  for (int Attempt = 0; Attempt < 3 && !Kept.IsValid(); ++Attempt)
    Listener->WaitForConnection(1.0, [&](const SharedRef<SocketConnection>& Peer) {
      // The copy keeps the object alive after the wait returns, so that its closed state can be
      // examined.
      Kept = Peer;
      return false;
    });
  ASSERT_TRUE(Kept.IsValid());
  EXPECT_EQ(Kept->GetSocket(), nullptr);
}

// Connect accepts WouldBlock as a connect in progress, so a leftover code of that kind must not
// make a bad address look started.
TEST(SocketConnection, UnparsableAddressFailsDespiteAStaleInProgressCode) {
  // Leave WouldBlock as the thread's last error.
  SocketService& Service = GetSocketService();
  Socket* Probe = Service.CreateSocket(InternedName(PredefinedName::StreamSocket), String(u"probe"));
  ASSERT_NE(Probe, nullptr);
  Probe->SetNonBlocking(true);
  bool Pending = true;
  Probe->Listen(1);
  Probe->HasPendingConnection(Pending);
  InternetAddress Peer;
  // No peer is queued on the non-blocking probe, so Accept has nothing to return and leaves the
  // error code this test needs.
  EXPECT_EQ(Probe->Accept(Peer, String(u"none")), nullptr);
  ASSERT_EQ(Service.GetLastErrorCode(), SocketError::WouldBlock);
  Service.DestroySocket(Probe);

  // The cases are plain text, an empty string, a first number above 255 and a null pointer. The
  // cast gives the list a single element type, which a bare nullptr would prevent.
  for (const char16_t* Bad : {u"not an address", u"", u"300.1.1.1:5", static_cast<const char16_t*>(nullptr)}) {
    SharedRef<SocketConnection> Connection = SocketConnection::Create();
    EXPECT_FALSE(Connection->Connect(Bad));
    EXPECT_EQ(Connection->GetSocket(), nullptr);
  }
}

TEST(SocketConnection, BufferSizesHalveOnRefusalAndStop) {
  SocketService& Service = GetSocketService();
  Socket* Target = Service.CreateSocket(InternedName(PredefinedName::StreamSocket), String(u"sizes"));
  ASSERT_NE(Target, nullptr);
  {
    // 65,536 refused with 16,000 reported: asked again with 32,768, then
    // 16,384, where 16,000 is no longer below half the request.
    ScriptedSocketBufferSizes Script([](int32_t Which, int32_t, int32_t& NewSize) {
      NewSize = 16000;
      return Which == 1;
    });
    SocketConnection::ApplyBufferSizes(*Target, 65536, 4096);
    // Three requests for the send buffer and one for the receive buffer, which is granted at once.
    ASSERT_EQ(Script.Requests.size(), 4u);
    EXPECT_EQ(Script.Requests[0].Size, 65536);
    EXPECT_EQ(Script.Requests[1].Size, 32768);
    EXPECT_EQ(Script.Requests[2].Size, 16384);
    EXPECT_EQ(Script.Requests[3].Which, 1);
    EXPECT_EQ(Script.Requests[3].Size, 4096);
  }
  {
    // A service that always refuses with 0: bounded, never 0 or less.
    ScriptedSocketBufferSizes Script([](int32_t, int32_t, int32_t& NewSize) {
      NewSize = 0;
      return false;
    });
    // Halving from 1,073,741,824 gets down to 32,768 at the 16th attempt, so here the attempt
    // limit ends the loop, not the size. The 0 for the receive buffer makes no request.
    SocketConnection::ApplyBufferSizes(*Target, 1 << 30, 0);
    EXPECT_LE(int32_t(Script.Requests.size()), SocketConnection::MaxBufferSizeAttempts);
    for (const auto& R : Script.Requests) EXPECT_GT(R.Size, 0);
    // The script goes on collecting requests across calls, so the second call is measured by the
    // difference.
    const size_t Before = Script.Requests.size();
    // 3 is refused with 0, which is below 3 / 2 = 1, so 1 is asked. There 0 is no longer below 1 /
    // 2 = 0, and the loop stops.
    SocketConnection::ApplyBufferSizes(*Target, 3, 0);
    EXPECT_EQ(Script.Requests.size() - Before, 2u);  // 3, then 1; never 0
  }
  {
    // A service that refuses while reporting a size between half the
    // request and the request: one attempt.
    ScriptedSocketBufferSizes Script([](int32_t, int32_t Size, int32_t& NewSize) {
      NewSize = Size - 1;
      return false;
    });
    // 999 is reported for 1,000; being at least 500, it means that a smaller request would not
    // help.
    SocketConnection::ApplyBufferSizes(*Target, 1000, 0);
    EXPECT_EQ(Script.Requests.size(), 1u);
  }
  Service.DestroySocket(Target);
}

}  // namespace
