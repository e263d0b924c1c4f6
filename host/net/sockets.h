#pragma once
// The socket service: IPv4 addresses and UDP (datagram) and TCP (stream)
// sockets over POSIX sockets.
//
// Reaching it: GetSocketService(), or FindServiceByName(SocketServiceName)
// (host/net/named_services.h), which finds the same object.
//
// Addresses (InternetAddress) are held through SharedRef. An address is an
// IPv4 address and a port; SetBroadcastAddress gives the address that
// reaches every listener on the local network: 255.255.255.255, or
// 127.255.255.255 while the service is in loopback mode, which tests turn on
// so that broadcasts stay on the loopback interface.
//
// Sockets are made by CreateSocket with a type name (the predefined names
// DatagramSocket or StreamSocket, host/text/names.h) and destroyed by
// DestroySocket. Every operation answers success as a bool; the cause of the
// last failure on the calling thread is GetLastErrorCode(), a host code of
// the SocketError table below (DescribeErrorCode gives its text). A call
// that would block on a non-blocking socket fails with WouldBlock (7); a
// connect still under way fails with InProgress (8).
//
// Validated: buffer sizes and counts passed in (a negative count is
// refused); the count read never exceeds the caller's buffer, and a datagram
// longer than the buffer is not passed off as whole (RecvFrom fails with
// MessageTooLong). Trusted: buffers are at least as large as the counts
// given; a socket is used by one thread at a time.
#include <cstdint>

#include "host/text/names.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"

// Host error codes of the socket service.
enum class SocketError : int32_t {
  NoError = 0,
  Interrupted = 1,
  BadSocket = 2,
  AccessDenied = 3,
  Fault = 4,
  InvalidArgument = 5,
  TooManyOpen = 6,
  WouldBlock = 7,
  InProgress = 8,
  AlreadyInProgress = 9,
  NotSocket = 10,
  DestinationRequired = 11,
  MessageTooLong = 12,
  WrongProtocol = 13,
  BadProtocolOption = 14,
  ProtocolNotSupported = 15,
  SocketTypeNotSupported = 16,
  OperationNotSupported = 17,
  AddressFamilyNotSupported = 18,
  AddressInUse = 19,
  AddressNotAvailable = 20,
  NetworkDown = 21,
  NetworkUnreachable = 22,
  NetworkReset = 23,
  ConnectionAborted = 24,
  ConnectionReset = 25,
  NoBufferSpace = 26,
  AlreadyConnected = 27,
  NotConnected = 28,
  ShutDown = 29,
  TimedOut = 30,
  ConnectionRefused = 31,
  HostDown = 32,
  HostUnreachable = 33,
  HostNotFound = 49,
  NoData = 52,
  Unknown = 56,
};

// Maps an errno value to its host code.
SocketError SocketErrorFromErrno(int ErrorNumber);
const char16_t* DescribeSocketError(SocketError Code);

class InternetAddress {
 public:
  InternetAddress() = default;
  InternetAddress(uint32_t Ip, int32_t Port) : Ip(Ip), Port(Port) {}

  // The IPv4 address in host byte order (a.b.c.d = a << 24 | ... | d).
  void SetIp(uint32_t NewIp) { Ip = NewIp; }
  uint32_t GetIp() const { return Ip; }
  // Ports outside 0..65535 are refused (the port is kept).
  bool SetPort(int32_t NewPort);
  int32_t GetPort() const { return Port; }
  void SetAnyAddress() { Ip = 0; }
  void SetLoopbackAddress() { Ip = 0x7F000001u; }
  // The broadcast address of the service's mode (see the header comment).
  void SetBroadcastAddress();
  // The four bytes of the address, most significant first.
  DynArray<uint8_t> GetRawIp() const;
  // Sets the address from four bytes, most significant first; false (the
  // address kept) for another count.
  bool SetRawIp(const DynArray<uint8_t>& Bytes);
  // "a.b.c.d", or "a.b.c.d:port" with WithPort.
  String ToString(bool WithPort) const;
  // Reads "a.b.c.d" or "a.b.c.d:port"; false (nothing changed) when the
  // text is not one of these.
  bool SetFromText(const char16_t* Text);
  // An address is valid unless it is the any address with port 0.
  bool IsValid() const { return Ip != 0 || Port != 0; }
  // The protocol family of the address (always IPv4 here), as CreateSocket
  // takes it.
  InternedName GetProtocolType() const;

  friend bool operator==(const InternetAddress& A, const InternetAddress& B) {
    return A.Ip == B.Ip && A.Port == B.Port;
  }

 private:
  uint32_t Ip = 0;
  int32_t Port = 0;
};

uint32_t GetKeyHash(const InternetAddress& Address);

// Reads "a.b.c.d[:port]" into Ip and Port (Port untouched without one).
bool ParseAddressText(const String& Text, uint32_t& Ip, int32_t& Port);

enum class SocketType : uint8_t { Datagram, Stream };
enum class SocketWaitCondition : uint8_t { WaitForRead, WaitForWrite, WaitForReadOrWrite };
enum class SocketConnectionState : uint8_t { NotConnected = 0, Connected = 1, ConnectionError = 2 };

class Socket {
 public:
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  SocketType GetType() const { return Type; }
  const String& GetDescription() const { return Description; }

  bool Close();
  bool Bind(const InternetAddress& Address);
  bool Connect(const InternetAddress& Address);
  bool Listen(int32_t MaxBacklog);
  // Pending is set when a connection waits to be accepted (stream sockets).
  bool HasPendingConnection(bool& Pending);
  // Whether data waits to be read; PendingBytes is how much (a datagram's
  // size for datagram sockets).
  bool HasPendingData(uint32_t& PendingBytes);
  // A new socket for the next pending connection (null when none), with its
  // peer in Peer.
  Socket* Accept(InternetAddress& Peer, const String& NewDescription);

  bool SendTo(const uint8_t* Data, int32_t Count, int32_t& BytesSent, const InternetAddress& Destination);
  bool Send(const uint8_t* Data, int32_t Count, int32_t& BytesSent);
  // Reads one datagram and its sender. Without a datagram: false, BytesRead
  // 0 (WouldBlock on a non-blocking socket). A datagram longer than
  // BufferSize is taken off the socket all the same: false with
  // MessageTooLong, its first BufferSize bytes in Data, BytesRead BufferSize
  // and Source set.
  bool RecvFrom(uint8_t* Data, int32_t BufferSize, int32_t& BytesRead, InternetAddress& Source);
  bool Recv(uint8_t* Data, int32_t BufferSize, int32_t& BytesRead);

  // True when the condition holds within Seconds (negative: no limit).
  bool Wait(SocketWaitCondition Condition, double Seconds);
  SocketConnectionState GetConnectionState();
  // The local address and port the socket is bound to.
  bool GetAddress(InternetAddress& Out);
  int32_t GetPortNo();

  bool SetNonBlocking(bool NonBlocking = true);
  bool SetBroadcast(bool Allow = true);
  bool SetReuseAddr(bool Allow = true);
  // Delivers errors (an unreachable peer) to the next receive instead of
  // dropping them silently.
  bool SetRecvErr(bool Enable = true);
  bool SetNoDelay(bool Enable = true);
  // The kernel doubles a requested buffer size for its bookkeeping; the
  // size reported back is half of what it answers, so it reads like the
  // request.
  bool SetSendBufferSize(int32_t Size, int32_t& NewSize);
  bool SetReceiveBufferSize(int32_t Size, int32_t& NewSize);

 private:
  friend class SocketService;
  Socket(int Descriptor, SocketType Type, const String& Description)
      : Descriptor(Descriptor), Type(Type), Description(Description) {}
  bool Check(bool Succeeded);

  int Descriptor;
  SocketType Type;
  String Description;
};

class SocketService {
 public:
  virtual ~SocketService() = default;

  // A socket of the predefined type TypeName (DatagramSocket or
  // StreamSocket); ProtocolType is the address family (GetProtocolType; the
  // none name means IPv4). Null for any other type or when the platform
  // refuses (GetLastErrorCode says why).
  virtual Socket* CreateSocket(const InternedName& TypeName, const String& Description,
                               const InternedName& ProtocolType = InternedName());
  virtual void DestroySocket(Socket* Doomed);
  virtual SharedRef<InternetAddress> CreateInternetAddress(uint32_t Ip = 0, int32_t Port = 0);
  // The calling thread's last failure, as a host code.
  virtual SocketError GetLastErrorCode();
  virtual const char16_t* DescribeErrorCode(SocketError Code) { return DescribeSocketError(Code); }
  // Binds Sock to Address's port, trying Attempts ports Step apart; returns
  // the bound port or 0.
  virtual int32_t BindNextPort(Socket* Sock, InternetAddress& Address, int32_t Attempts, int32_t Step);
  // The address of this machine on the loopback interface.
  virtual SharedRef<InternetAddress> GetLocalHostAddress();
  // A new address read from "a.b.c.d[:port]" (ParseAddressText) into Out;
  // false, Out untouched, when the text is not an address. Its IPv4 value
  // is then InternetAddress::GetIp.
  virtual bool CreateAddressFromText(SharedRef<InternetAddress>& Out, const String& Text);

  // Tests: broadcasts stay on the loopback interface while set.
  void SetLoopbackMode(bool Enabled);
  bool IsLoopbackMode() const;
};

// Test seam of the buffer sizes: while set, SetSendBufferSize (Which 0) and
// SetReceiveBufferSize (Which 1) are answered by Answer instead of the
// kernel (host/testing/socket_testing.h scripts it). Null restores the
// kernel.
using SocketBufferSizeAnswer = bool (*)(void* Context, int32_t Which, int32_t Size, int32_t& NewSize);
void SetSocketBufferSizeAnswer(SocketBufferSizeAnswer Answer, void* Context);
// The numbered operations of the address service and of its address
// objects, as their callers name them; tests that record calls use them.
enum class AddressServiceSlot : int32_t { ReadIpv4 = 4, CreateFromText = 11 };

// The name the socket service is registered under.
extern const char16_t* const SocketServiceName;

SocketService& GetSocketService();
