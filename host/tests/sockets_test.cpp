#include <gtest/gtest.h>

#include "host/testing/text_testing.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "host/net/named_services.h"
#include "host/net/sockets.h"

namespace {


TEST(InternetAddress, TextFormsAndValidation) {
  InternetAddress Address;
  EXPECT_FALSE(Address.IsValid());
  EXPECT_TRUE(Address.SetFromText(u"192.168.1.20:7777"));
  EXPECT_EQ(Address.GetIp(), 0xC0A80114u);
  EXPECT_EQ(Address.GetPort(), 7777);
  EXPECT_EQ(Narrow(Address.ToString(true)), "192.168.1.20:7777");
  EXPECT_EQ(Narrow(Address.ToString(false)), "192.168.1.20");
  // Needs a named local, since the loop below keeps just its c_str() pointer. With 100,000 digits
  // it fits no integer type, so the parser can't rely on converting first and checking the range
  // later.
  const std::u16string HugeNumber = std::u16string(100000, u'9') + u".0.0.1";
  for (const char16_t* Bad : {u"256.0.0.1", u"1.2.3", u"1.2.3.4:", u"1.2.3.4:70000", u"a.b.c.d", u"1.2.3.4 ", u"",
                              u"99999999999.0.0.1", u"1.2.3.4:99999999999999999999", u"1.2.3.4:+5", u"1.2.3.4:-1",
                              u"+1.2.3.4", u"\uFF11.2.3.4", u"1.2.3.4.5", u"1..3.4", HugeNumber.c_str()}) {
    EXPECT_FALSE(Address.SetFromText(Bad));
  }
  EXPECT_EQ(Address.GetIp(), 0xC0A80114u) << "a refused text changes nothing";
  // Both values sit just outside 0 to 65535. Cut to 16 bits they would turn into 65535 and 0, so
  // the old 7777 shows that they were refused, not wrapped.
  EXPECT_FALSE(Address.SetPort(-1));
  EXPECT_FALSE(Address.SetPort(65536));
  EXPECT_EQ(Address.GetPort(), 7777);
  // Raw bytes come in the order of the text, first octet first, whatever the byte order of the
  // machine.
  const DynArray<uint8_t> Raw = Address.GetRawIp();
  EXPECT_TRUE(Raw == (DynArray<uint8_t>{192, 168, 1, 20}));
  InternetAddress Copy;
  EXPECT_TRUE(Copy.SetRawIp(Raw));
  EXPECT_FALSE(Copy.SetRawIp(DynArray<uint8_t>{1, 2}));
  EXPECT_EQ(Copy.GetIp(), Address.GetIp());
}

TEST(InternetAddress, BroadcastFollowsTheServiceMode) {
  InternetAddress Address;
  GetSocketService().SetLoopbackMode(false);
  Address.SetBroadcastAddress();
  EXPECT_EQ(Address.GetIp(), 0xFFFFFFFFu);
  GetSocketService().SetLoopbackMode(true);
  Address.SetBroadcastAddress();
  EXPECT_EQ(Address.GetIp(), 0x7FFFFFFFu);
  // The mode belongs to the shared service; left on, it would change the broadcast address for
  // tests that run later in the process.
  GetSocketService().SetLoopbackMode(false);
}

TEST(SocketService, FoundByNameAndRefusesUnknownTypes) {
  EXPECT_EQ(FindServiceByName(SocketServiceName), &GetSocketService());
  EXPECT_EQ(FindServiceByName(u"NoSuchService"), nullptr);
  // An unknown type name gives a null socket and the reason in the last error code.
  EXPECT_EQ(GetSocketService().CreateSocket(InternedName(u"Carrier"), String(u"x")), nullptr);
  EXPECT_EQ(GetSocketService().GetLastErrorCode(), SocketError::SocketTypeNotSupported);
  EXPECT_NE(std::u16string(GetSocketService().DescribeErrorCode(SocketError::WouldBlock)), u"");
}

TEST(SocketService, AddressFromTextGivesAnAddressOnlyForAddressText) {
  SharedRef<InternetAddress> Address;
  ASSERT_TRUE(GetSocketService().CreateAddressFromText(Address, String(u"10.1.2.3:7777")));
  ASSERT_TRUE(Address.IsValid());
  EXPECT_EQ(Address->GetIp(), 0x0A010203u);
  EXPECT_EQ(Address->GetPort(), 7777);
  SharedRef<InternetAddress> Bare;
  ASSERT_TRUE(GetSocketService().CreateAddressFromText(Bare, String(u"127.0.0.1")));
  EXPECT_EQ(Bare->GetIp(), 0x7F000001u);
  EXPECT_EQ(Bare->GetPort(), 0);
  for (const char16_t* Bad : {u"", u"host.example", u"1.2.3", u"1.2.3.256", u"1.2.3.4:x"}) {
    // Starts as a second reference to the good address, so comparing pointers afterwards shows
    // that a refused text didn't replace what the caller already held.
    SharedRef<InternetAddress> Kept = Address;
    EXPECT_FALSE(GetSocketService().CreateAddressFromText(Kept, String(Bad))) << Narrow(String(Bad));
    EXPECT_EQ(Kept.Get(), Address.Get());
  }
}

TEST(Sockets, DatagramsOnLoopback) {
  SocketService& Service = GetSocketService();
  Socket* Receiver = Service.CreateSocket(InternedName(PredefinedName::DatagramSocket), String(u"receiver"));
  Socket* Sender = Service.CreateSocket(InternedName(PredefinedName::DatagramSocket), String(u"sender"));
  ASSERT_NE(Receiver, nullptr);
  ASSERT_NE(Sender, nullptr);
  // Port 0 lets the system choose a free port; the real number is known only after Bind.
  InternetAddress Local(0x7F000001u, 0);
  ASSERT_TRUE(Receiver->Bind(Local));
  // Without this the RecvFrom on the empty socket below would block forever, as nothing has been
  // sent yet.
  ASSERT_TRUE(Receiver->SetNonBlocking(true));
  const int32_t Port = Receiver->GetPortNo();
  ASSERT_GT(Port, 0);

  uint8_t Buffer[16];
  int32_t Read = 0;
  InternetAddress From;
  EXPECT_FALSE(Receiver->RecvFrom(Buffer, sizeof(Buffer), Read, From));
  EXPECT_EQ(Service.GetLastErrorCode(), SocketError::WouldBlock);

  // A datagram longer than the buffer, then one that fits exactly.
  const char Message[] = "a datagram longer than the buffer";
  // 15 characters and the terminator make 16 bytes, the exact size of Buffer.
  const char Fits[] = "exactly sixteen";
  static_assert(sizeof(Fits) == sizeof(Buffer));
  const InternetAddress ReceiverAddress(0x7F000001u, Port);
  int32_t Sent = 0;
  ASSERT_TRUE(Sender->SendTo(reinterpret_cast<const uint8_t*>(Message), int32_t(sizeof(Message)), Sent,
                             ReceiverAddress));
  EXPECT_EQ(Sent, int32_t(sizeof(Message)));
  // Both datagrams are sent before the first read, so the second can show that reading the cut one
  // left the queue in order.
  ASSERT_TRUE(Sender->SendTo(reinterpret_cast<const uint8_t*>(Fits), int32_t(sizeof(Fits)), Sent, ReceiverAddress));
  ASSERT_TRUE(Receiver->Wait(SocketWaitCondition::WaitForRead, 5.0));
  // One receive takes one whole datagram. Message is 34 bytes: 16 reach Buffer, the other 18 are
  // dropped, and the call fails although Read and From are filled in.
  EXPECT_FALSE(Receiver->RecvFrom(Buffer, sizeof(Buffer), Read, From)) << "a cut datagram is not passed off as whole";
  EXPECT_EQ(Service.GetLastErrorCode(), SocketError::MessageTooLong);
  EXPECT_EQ(Read, 16) << "what fitted is reported";
  EXPECT_EQ(std::memcmp(Buffer, Message, 16), 0);
  EXPECT_EQ(From.GetIp(), 0x7F000001u);
  ASSERT_TRUE(Receiver->Wait(SocketWaitCondition::WaitForRead, 5.0));
  ASSERT_TRUE(Receiver->RecvFrom(Buffer, sizeof(Buffer), Read, From)) << "the long one was taken off the socket";
  EXPECT_EQ(Read, 16);
  EXPECT_EQ(std::memcmp(Buffer, Fits, 16), 0);
  EXPECT_FALSE(Sender->SendTo(Buffer, -1, Sent, From)) << "a negative count is refused";
  Service.DestroySocket(Receiver);
  Service.DestroySocket(Sender);
}

TEST(Sockets, StreamConnectionOnLoopback) {
  SocketService& Service = GetSocketService();
  Socket* Listener = Service.CreateSocket(InternedName(PredefinedName::StreamSocket), String(u"listener"));
  ASSERT_NE(Listener, nullptr);
  ASSERT_TRUE(Listener->SetReuseAddr(true));
  ASSERT_TRUE(Listener->Bind(InternetAddress(0x7F000001u, 0)));
  ASSERT_TRUE(Listener->Listen(8));
  const int32_t Port = Listener->GetPortNo();

  Socket* Client = Service.CreateSocket(InternedName(PredefinedName::StreamSocket), String(u"client"));
  ASSERT_NE(Client, nullptr);
  EXPECT_EQ(Client->GetConnectionState(), SocketConnectionState::NotConnected);
  // Succeeds before Accept is called, because the system completes the handshake for a listening
  // socket. That lets one thread play both ends.
  ASSERT_TRUE(Client->Connect(InternetAddress(0x7F000001u, Port)));
  EXPECT_EQ(Client->GetConnectionState(), SocketConnectionState::Connected);
  bool Pending = false;
  // A listening socket becomes readable when a connection is waiting to be accepted.
  ASSERT_TRUE(Listener->Wait(SocketWaitCondition::WaitForRead, 5.0));
  ASSERT_TRUE(Listener->HasPendingConnection(Pending));
  EXPECT_TRUE(Pending);
  InternetAddress Peer;
  // Accept returns a new socket for this connection; the listener stays open, and each of the two
  // is destroyed on its own.
  Socket* Accepted = Listener->Accept(Peer, String(u"accepted"));
  ASSERT_NE(Accepted, nullptr);
  EXPECT_EQ(Peer.GetIp(), 0x7F000001u);

  int32_t Sent = 0;
  ASSERT_TRUE(Client->Send(reinterpret_cast<const uint8_t*>("hello"), 5, Sent));
  EXPECT_EQ(Sent, 5);
  ASSERT_TRUE(Accepted->Wait(SocketWaitCondition::WaitForRead, 5.0));
  uint32_t PendingBytes = 0;
  EXPECT_TRUE(Accepted->HasPendingData(PendingBytes));
  EXPECT_EQ(PendingBytes, 5u);
  uint8_t Buffer[8];
  int32_t Read = 0;
  ASSERT_TRUE(Accepted->Recv(Buffer, sizeof(Buffer), Read));
  // Five bytes were sent without a terminator, so the string must be built from Read.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer), size_t(Read)), "hello");
  int32_t Size = 0;
  EXPECT_TRUE(Client->SetSendBufferSize(65536, Size));
  // The system may adjust the requested size, so the check is a lower bound of half the request.
  EXPECT_GE(Size, 32768) << "reported like the request, not the kernel's double";
  EXPECT_TRUE(Client->SetNoDelay(true));

  Service.DestroySocket(Accepted);
  Service.DestroySocket(Client);
  Service.DestroySocket(Listener);
}

TEST(Sockets, ConnectionRefusedIsAHostCode) {
  SocketService& Service = GetSocketService();
  // A port nobody listens on: bind one, learn it, close it.
  Socket* Probe = Service.CreateSocket(InternedName(PredefinedName::StreamSocket), String(u"probe"));
  ASSERT_TRUE(Probe->Bind(InternetAddress(0x7F000001u, 0)));
  const int32_t Port = Probe->GetPortNo();
  // Must come before the connect: while Probe is open its port stays bound, and once closed
  // nothing answers there.
  Service.DestroySocket(Probe);
  Socket* Client = Service.CreateSocket(InternedName(PredefinedName::StreamSocket), String(u"client"));
  EXPECT_FALSE(Client->Connect(InternetAddress(0x7F000001u, Port)));
  EXPECT_EQ(Service.GetLastErrorCode(), SocketError::ConnectionRefused);
  Service.DestroySocket(Client);
  EXPECT_EQ(SocketErrorFromErrno(EINPROGRESS), SocketError::InProgress);
  // Pins the number itself: Linux's own value for EWOULDBLOCK is 11, so passing errno through
  // unchanged would fail.
  EXPECT_EQ(int32_t(SocketErrorFromErrno(EWOULDBLOCK)), 7);
}

}  // namespace
