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
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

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
  ProtocolFamilyNotSupported = 18,
  AddressFamilyNotSupported = 19,
  AddressInUse = 20,
  AddressNotAvailable = 21,
  NetworkDown = 22,
  NetworkUnreachable = 23,
  NetworkReset = 24,
  ConnectionAborted = 25,
  ConnectionReset = 26,
  NoBufferSpace = 27,
  AlreadyConnected = 28,
  NotConnected = 29,
  ShutDown = 30,
  TimedOut = 31,
  ConnectionRefused = 32,
  HostDown = 33,
  HostUnreachable = 34,
  HostNotFound = 49,
  NoData = 52,
  Unknown = 56,
};

// Maps an errno value to its host code. A datagram socket's receive maps
// ECONNREFUSED (a queued port-unreachable report of one peer, delivered after
// SetRecvErr) to ConnectionReset instead: it concerns that one sender.
SocketError SocketErrorFromErrno(int ErrorNumber);
const char16_t* DescribeSocketError(SocketError Code);

// How a datagram reader sorts a failed receive, the same way everywhere:
// nothing more is waiting (0, 7, 22, 25), the error concerns one sender (26,
// 52), the datagram was longer than the buffer (12), or the socket itself is
// in error (any other code).
enum class SocketErrorKind : uint8_t { NothingWaiting, OneSender, TooLong, Error };
SocketErrorKind SortSocketError(SocketError Code);
inline SocketErrorKind SortSocketError(int32_t Code) { return SortSocketError(SocketError(Code)); }

// The numbered operations of every address object (the host's IPv4
// addresses and the platform's user-keyed ones), as their callers name them.
enum class AddressOperationSlot : int32_t {
  SetIp = 3,
  GetIp = 4,
  SetPort = 5,
  GetPort = 6,
  GetRawIp = 7,
  SetRawIp = 8,
  ToText = 9,
  Equals = 15,
  KeyHash = 17,
  IsValid = 18,
  Clone = 19,
  ProtocolType = 20,
};

// An address of some protocol: the transport's address map and its sockets
// hold addresses through this interface, so a host IPv4 address and a
// platform peer address answer the same operations.
class NetworkAddress {
 public:
  virtual ~NetworkAddress() = default;

  virtual bool SetPort(int32_t NewPort) = 0;
  virtual int32_t GetPort() const = 0;
  // The address bytes, most significant first (without the port).
  virtual DynArray<uint8_t> GetRawIp() const = 0;
  // False (the address kept) for bytes of another length.
  virtual bool SetRawIp(const DynArray<uint8_t>& Bytes) = 0;
  virtual String ToString(bool WithPort) const = 0;
  // Same protocol, same address, same port.
  virtual bool Equals(const NetworkAddress& Other) const = 0;
  virtual uint32_t GetKeyHash() const = 0;
  virtual bool IsValid() const = 0;
  virtual InternedName GetProtocolType() const = 0;
  virtual SharedRef<NetworkAddress> Clone() const = 0;
};

// Hash and equality of addresses held by reference, for maps keyed by them.
struct NetworkAddressKey {
  SharedRef<NetworkAddress> Address;
  friend bool operator==(const NetworkAddressKey& A, const NetworkAddressKey& B) {
    return A.Address && B.Address ? A.Address->Equals(*B.Address) : A.Address.Get() == B.Address.Get();
  }
};
inline uint32_t GetKeyHash(const NetworkAddressKey& Key) { return Key.Address ? Key.Address->GetKeyHash() : 0; }

class InternetAddress final : public NetworkAddress {
 public:
  InternetAddress() = default;
  InternetAddress(uint32_t Ip, int32_t Port) : Ip(Ip), Port(Port) {}
  InternetAddress(const InternetAddress&) = default;
  InternetAddress& operator=(const InternetAddress&) = default;

  // The IPv4 address in host byte order (a.b.c.d = a << 24 | ... | d).
  void SetIp(uint32_t NewIp) { Ip = NewIp; }
  uint32_t GetIp() const { return Ip; }
  // Ports outside 0..65535 are refused (the port is kept).
  bool SetPort(int32_t NewPort) override;
  int32_t GetPort() const override { return Port; }
  void SetAnyAddress() { Ip = 0; }
  void SetLoopbackAddress() { Ip = 0x7F000001u; }
  // The broadcast address of the service's mode (see the header comment).
  void SetBroadcastAddress();
  // The four bytes of the address, most significant first.
  DynArray<uint8_t> GetRawIp() const override;
  // Sets the address from four bytes, most significant first; false (the
  // address kept) for another count.
  bool SetRawIp(const DynArray<uint8_t>& Bytes) override;
  // "a.b.c.d", or "a.b.c.d:port" with WithPort.
  String ToString(bool WithPort) const override;
  // Reads "a.b.c.d" or "a.b.c.d:port"; false (nothing changed) when the
  // text is not one of these.
  bool SetFromText(const char16_t* Text);
  // An address is valid unless it is the any address with port 0.
  bool IsValid() const override { return Ip != 0 || Port != 0; }
  // The protocol family of the address (always IPv4 here), as CreateSocket
  // takes it.
  InternedName GetProtocolType() const override;
  // Only another IPv4 address can be equal.
  bool Equals(const NetworkAddress& Other) const override;
  uint32_t GetKeyHash() const override;
  SharedRef<NetworkAddress> Clone() const override;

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

// What the datagram transport asks of a socket, whichever service made it:
// a host socket (Socket, below) or a platform peer socket. Addresses are
// NetworkAddress objects of the socket's own protocol; one of another
// protocol is refused (InvalidArgument).
class DatagramSocketInterface {
 public:
  virtual ~DatagramSocketInterface() = default;
  // One datagram and its sender, as Socket::RecvFrom. The sender is what the
  // socket's service reports (the source address, or the peer the SDK names),
  // never anything read from the datagram.
  virtual bool ReceiveFromAddress(uint8_t* Data, int32_t BufferSize, int32_t& BytesRead, NetworkAddress& Sender) = 0;
  virtual bool SendToAddress(const uint8_t* Data, int32_t Count, int32_t& BytesSent,
                             const NetworkAddress& Destination) = 0;
  virtual bool WaitFor(SocketWaitCondition Condition, double Seconds) = 0;
  // The socket's own state number (1 = made, not yet used; services may add
  // their own).
  virtual int32_t GetSocketState() const = 0;
  // The last failure of this kind of socket on the calling thread.
  virtual SocketError GetLastError() const = 0;
};

// One datagram of a batch.
struct BatchedDatagram {
  const uint8_t* Data = nullptr;
  int32_t Size = 0;  // at most the slot size
  InternetAddress Sender;
  // Seconds on the performance-counter clock, 0 when the socket's
  // receive-time option is off.
  double ReceiveTime = 0.0;
  // Longer than the slot: Size bytes of it are in Data.
  bool Truncated = false;
};

// The buffers of one batched receive (recvmmsg): MaxDatagrams slots of
// SlotBytes bytes, made once and reused for every batch.
class BatchedReceiveBuffer {
 public:
  explicit BatchedReceiveBuffer(int32_t MaxDatagrams = 32, int32_t SlotBytes = 1024);
  ~BatchedReceiveBuffer();
  BatchedReceiveBuffer(const BatchedReceiveBuffer&) = delete;
  BatchedReceiveBuffer& operator=(const BatchedReceiveBuffer&) = delete;

  int32_t GetCapacity() const { return Capacity; }
  int32_t GetSlotBytes() const { return SlotBytes; }
  int32_t GetCount() const { return Count; }
  const BatchedDatagram& Get(int32_t Index) const { return Datagrams[Index]; }

 private:
  friend class Socket;
  struct Storage;
  int32_t Capacity;
  int32_t SlotBytes;
  int32_t Count = 0;
  DynArray<BatchedDatagram> Datagrams;
  std::unique_ptr<Storage> Raw;
};

class Socket final : public DatagramSocketInterface {
 public:
  ~Socket() override;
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
  // Up to the buffer's capacity of waiting datagrams in one call (never
  // blocks). False when none was read (GetLastErrorCode: WouldBlock when
  // nothing waited). A datagram longer than a slot is marked Truncated.
  bool ReceiveBatch(BatchedReceiveBuffer& Buffer);
  // Ends every use of the socket: a thread blocked in Wait or a receive on
  // it returns. The socket stays open until Close.
  bool Shutdown();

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
  // The receive-time option: every datagram carries the time the kernel
  // received it (BatchedDatagram::ReceiveTime).
  bool SetReceiveTimestamps(bool Enable = true);

  // The transport's three creation switches, on datagram options:
  // A (before any other) non-blocking reads, so a receive step never waits;
  // B (after the reuse setting) error delivery (SetRecvErr), so a peer that
  // refuses datagrams is reported as concerning that one sender;
  // C (after binding) the receive-time option.
  bool EnableOptionA() { return SetNonBlocking(true); }
  bool EnableOptionB() { return SetRecvErr(true); }
  bool EnableOptionC() { return SetReceiveTimestamps(true); }

  // DatagramSocketInterface: InternetAddress senders and destinations.
  bool ReceiveFromAddress(uint8_t* Data, int32_t BufferSize, int32_t& BytesRead, NetworkAddress& Sender) override;
  bool SendToAddress(const uint8_t* Data, int32_t Count, int32_t& BytesSent,
                     const NetworkAddress& Destination) override;
  bool WaitFor(SocketWaitCondition Condition, double Seconds) override { return Wait(Condition, Seconds); }
  int32_t GetSocketState() const override { return Descriptor >= 0 ? 1 : 0; }
  SocketError GetLastError() const override;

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

  // Whether this service's sockets need no EnableOptionA (they never block).
  virtual bool HasImplicitOptionA() const { return false; }

  // Resolution: the IPv4 addresses of Host (a dotted address, or a name the
  // resolver knows), each with the port Service names (decimal; empty gives
  // 0). NoError with at least one address, else HostNotFound (an unknown
  // name or a bad service text) and Out empty.
  virtual SocketError GetAddressInfo(const String& Host, const String& Service,
                                     DynArray<SharedRef<InternetAddress>>& Out);
  // The addresses a client binds its sockets to, one socket each: the any
  // address unless SetBindAddresses gave a list.
  virtual void GetLocalBindAddresses(DynArray<SharedRef<InternetAddress>>& Out);
  void SetBindAddresses(const DynArray<InternetAddress>& Addresses);
};

// A resolution that runs on a thread of its own (a name lookup may block).
// The owner polls IsDone on its thread, then reads the result; destroying
// it waits for the lookup to end.
class AsyncAddressResolution {
 public:
  AsyncAddressResolution(SocketService& Service, const String& Host, const String& ServiceText);
  ~AsyncAddressResolution();
  AsyncAddressResolution(const AsyncAddressResolution&) = delete;
  AsyncAddressResolution& operator=(const AsyncAddressResolution&) = delete;

  bool IsDone() const { return Done.load(std::memory_order_acquire); }
  // Valid once IsDone.
  SocketError GetResult() const { return Result; }
  DynArray<SharedRef<InternetAddress>>& GetAddresses() { return Addresses; }

 private:
  SocketError Result = SocketError::NoError;
  DynArray<SharedRef<InternetAddress>> Addresses;
  std::atomic<bool> Done{false};
  std::thread Worker;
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
