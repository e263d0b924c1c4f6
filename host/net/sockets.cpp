/*
 * Runs IPv4 datagram and stream sockets over the POSIX calls. CreateSocket or Accept wraps a
 * descriptor in a Socket, whose methods turn addresses into sockaddr_in for the system call and
 * leave the outcome, translated from errno, in one per-thread variable. Sockets used on the same
 * thread share that variable and successful calls reset it, so a caller reads it right after the
 * failure. Datagrams arrive singly or in batches through reusable slots. Host names are looked up
 * by a blocking call, made directly or on a worker thread. Loopback mode, the bind address list
 * and the scripted buffer-size answer are process-wide.
 */
#include "host/net/sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "host/text/text.h"
#include "platform/performance_counter.h"
#include "platform/utf_text.h"

const char16_t* const SocketServiceName = u"SocketService";

namespace {

// Thread-local like errno itself, so a failure on one thread cannot replace the code another
// thread is about to read.
thread_local SocketError LastSocketError = SocketError::NoError;
// Read and written with relaxed order: the flag stands alone and publishes no other data.
std::atomic<bool> LoopbackMode{false};

// Must run before another library call can overwrite errno.
void RecordErrno() { LastSocketError = SocketErrorFromErrno(errno); }

// A queued port-unreachable report reaches a datagram socket's next receive
// as ECONNREFUSED: it concerns the one peer it came from.
void RecordDatagramReceiveErrno(SocketType Type) {
  // Only datagram sockets get the special case. On a stream socket ECONNREFUSED goes through the
  // normal table and stays ConnectionRefused.
  LastSocketError = Type == SocketType::Datagram && errno == ECONNREFUSED ? SocketError::ConnectionReset
                                                                           : SocketErrorFromErrno(errno);
}

sockaddr_in ToSockaddr(const InternetAddress& Address) {
  sockaddr_in Out{};
  Out.sin_family = AF_INET;
  // InternetAddress keeps host byte order while sockaddr_in needs network order, so the swap
  // happens here and is undone in FromSockaddr.
  Out.sin_addr.s_addr = htonl(Address.GetIp());
  // The cast keeps the low 16 bits, so the port must already lie in 0..65535, the range SetPort
  // enforces.
  Out.sin_port = htons(uint16_t(Address.GetPort()));
  return Out;
}

void FromSockaddr(const sockaddr_in& In, InternetAddress& Out) {
  Out.SetIp(ntohl(In.sin_addr.s_addr));
  Out.SetPort(ntohs(In.sin_port));
}

// Reads one entry of the socket's error queue (IP_RECVERR) for the address
// of the peer that refused a datagram; the peer stays unset when there is
// none.
void ReadRefusedPeer(int Descriptor, InternetAddress& Peer) {
  sockaddr_in Raw{};
  uint8_t Control[512];
  // One byte of payload space is enough: the call is made for the address in msg_name, and the
  // rest of the returned datagram is dropped.
  uint8_t Byte = 0;
  iovec Vector{&Byte, 1};
  msghdr Header{};
  Header.msg_name = &Raw;
  Header.msg_namelen = sizeof(Raw);
  Header.msg_iov = &Vector;
  Header.msg_iovlen = 1;
  Header.msg_control = Control;
  Header.msg_controllen = sizeof(Control);
  // On the error queue msg_name receives the destination of the datagram that failed, not a
  // sender. The length and family checks keep Peer unchanged if no IPv4 address was filled in.
  if (::recvmsg(Descriptor, &Header, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0 && Header.msg_namelen >= sizeof(Raw) &&
      Raw.sin_family == AF_INET)
    FromSockaddr(Raw, Peer);
}


// Reads a decimal number of at most MaxDigits digits from Cursor.
bool ReadDecimal(const char16_t*& Cursor, uint32_t Limit, uint32_t& Out) {
  uint32_t Value = 0;
  int32_t Digits = 0;
  while (*Cursor >= u'0' && *Cursor <= u'9') {
    Value = Value * 10 + uint32_t(*Cursor - u'0');
    ++Cursor;
    // Checking after each digit stops the value before it can overflow: with Limit 255, "256"
    // fails at its third digit. The digit cap also bounds leading zeros, so "00080" reads as 80
    // but "000080" is refused. Cursor has already moved when this fails.
    if (++Digits > 5 || Value > Limit) return false;
  }
  if (Digits == 0) return false;
  Out = Value;
  return true;
}

}  // namespace

// Several errno values may share one host code; EPIPE, for instance, becomes ConnectionReset
// because a send on a broken stream reports it. HostNotFound and NoData have no errno in this
// table.
SocketError SocketErrorFromErrno(int ErrorNumber) {
  switch (ErrorNumber) {
    case 0: return SocketError::NoError;
    case EINTR: return SocketError::Interrupted;
    case EBADF: return SocketError::BadSocket;
    case EACCES: case EPERM: return SocketError::AccessDenied;
    case EFAULT: return SocketError::Fault;
    case EINVAL: return SocketError::InvalidArgument;
    case EMFILE: case ENFILE: return SocketError::TooManyOpen;
    // On Linux EAGAIN has the same value as EWOULDBLOCK, so this label covers both, and a second
    // label for it would not compile.
    case EWOULDBLOCK: return SocketError::WouldBlock;
    case EINPROGRESS: return SocketError::InProgress;
    case EALREADY: return SocketError::AlreadyInProgress;
    case ENOTSOCK: return SocketError::NotSocket;
    case EDESTADDRREQ: return SocketError::DestinationRequired;
    case EMSGSIZE: return SocketError::MessageTooLong;
    case EPROTOTYPE: return SocketError::WrongProtocol;
    case ENOPROTOOPT: return SocketError::BadProtocolOption;
    case EPROTONOSUPPORT: return SocketError::ProtocolNotSupported;
    case ESOCKTNOSUPPORT: return SocketError::SocketTypeNotSupported;
    case EOPNOTSUPP: return SocketError::OperationNotSupported;
    case EPFNOSUPPORT: return SocketError::ProtocolFamilyNotSupported;
    case EAFNOSUPPORT: return SocketError::AddressFamilyNotSupported;
    case EADDRINUSE: return SocketError::AddressInUse;
    case EADDRNOTAVAIL: return SocketError::AddressNotAvailable;
    case ENETDOWN: return SocketError::NetworkDown;
    case ENETUNREACH: return SocketError::NetworkUnreachable;
    case ENETRESET: return SocketError::NetworkReset;
    case ECONNABORTED: return SocketError::ConnectionAborted;
    case ECONNRESET: case EPIPE: return SocketError::ConnectionReset;
    case ENOBUFS: case ENOMEM: return SocketError::NoBufferSpace;
    case EISCONN: return SocketError::AlreadyConnected;
    case ENOTCONN: return SocketError::NotConnected;
    case ESHUTDOWN: return SocketError::ShutDown;
    case ETIMEDOUT: return SocketError::TimedOut;
    case ECONNREFUSED: return SocketError::ConnectionRefused;
    case EHOSTDOWN: return SocketError::HostDown;
    case EHOSTUNREACH: return SocketError::HostUnreachable;
    default: return SocketError::Unknown;
  }
}

// Returns string literals, so the caller never frees the text. The switch has no default, which
// lets a compiler warn when a new enumerator lacks a text; numbers outside the enum fall through
// to the last return.
const char16_t* DescribeSocketError(SocketError Code) {
  switch (Code) {
    case SocketError::NoError: return u"no error";
    case SocketError::Interrupted: return u"interrupted";
    case SocketError::BadSocket: return u"bad socket";
    case SocketError::AccessDenied: return u"access denied";
    case SocketError::Fault: return u"bad address in a call";
    case SocketError::InvalidArgument: return u"invalid argument";
    case SocketError::TooManyOpen: return u"too many open sockets";
    case SocketError::WouldBlock: return u"operation would block";
    case SocketError::InProgress: return u"operation in progress";
    case SocketError::AlreadyInProgress: return u"operation already in progress";
    case SocketError::NotSocket: return u"not a socket";
    case SocketError::DestinationRequired: return u"destination address required";
    case SocketError::MessageTooLong: return u"message too long";
    case SocketError::WrongProtocol: return u"wrong protocol for the socket";
    case SocketError::BadProtocolOption: return u"bad protocol option";
    case SocketError::ProtocolNotSupported: return u"protocol not supported";
    case SocketError::SocketTypeNotSupported: return u"socket type not supported";
    case SocketError::OperationNotSupported: return u"operation not supported";
    case SocketError::ProtocolFamilyNotSupported: return u"protocol family not supported";
    case SocketError::AddressFamilyNotSupported: return u"address family not supported";
    case SocketError::AddressInUse: return u"address in use";
    case SocketError::AddressNotAvailable: return u"address not available";
    case SocketError::NetworkDown: return u"network down";
    case SocketError::NetworkUnreachable: return u"network unreachable";
    case SocketError::NetworkReset: return u"network reset";
    case SocketError::ConnectionAborted: return u"connection aborted";
    case SocketError::ConnectionReset: return u"connection reset";
    case SocketError::NoBufferSpace: return u"no buffer space";
    case SocketError::AlreadyConnected: return u"already connected";
    case SocketError::NotConnected: return u"not connected";
    case SocketError::ShutDown: return u"socket shut down";
    case SocketError::TimedOut: return u"timed out";
    case SocketError::ConnectionRefused: return u"connection refused";
    case SocketError::HostDown: return u"host down";
    case SocketError::HostUnreachable: return u"host unreachable";
    case SocketError::HostNotFound: return u"host not found";
    case SocketError::NoData: return u"no data";
    case SocketError::Unknown: break;
  }
  return u"unknown socket error";
}

// The datagram receive paths must turn ECONNREFUSED into ConnectionReset for this to work:
// ConnectionRefused lands in the default branch, where one peer's refusal would count as a failure
// of the whole socket.
SocketErrorKind SortSocketError(SocketError Code) {
  switch (Code) {
    case SocketError::NoError:
    case SocketError::WouldBlock:
    case SocketError::NetworkDown:
    case SocketError::ConnectionAborted:
      return SocketErrorKind::NothingWaiting;
    case SocketError::ConnectionReset:
    case SocketError::NoData:
      return SocketErrorKind::OneSender;
    case SocketError::MessageTooLong:
      return SocketErrorKind::TooLong;
    default:
      return SocketErrorKind::Error;
  }
}

// ---------------------------------------------------------------------------
// InternetAddress

bool InternetAddress::SetPort(int32_t NewPort) {
  // BindNextPort relies on this refusal to stop its search at the end of the port range.
  if (NewPort < 0 || NewPort > 65535) return false;
  Port = NewPort;
  return true;
}

void InternetAddress::SetBroadcastAddress() {
  // The mode is read once, at the call. An address set earlier keeps its value when the mode
  // changes later.
  Ip = LoopbackMode.load(std::memory_order_relaxed) ? 0x7FFFFFFFu : 0xFFFFFFFFu;
}

DynArray<uint8_t> InternetAddress::GetRawIp() const {
  // The casts drop the higher bits: 0x7F000001 gives 127, 0, 0, 1.
  return DynArray<uint8_t>{uint8_t(Ip >> 24), uint8_t(Ip >> 16), uint8_t(Ip >> 8), uint8_t(Ip)};
}

bool InternetAddress::SetRawIp(const DynArray<uint8_t>& Bytes) {
  if (Bytes.GetCount() != 4) return false;
  // The bytes are widened to uint32_t before shifting, since a byte of 128 or more shifted by 24
  // as a plain int would reach the sign bit.
  Ip = uint32_t(Bytes[0]) << 24 | uint32_t(Bytes[1]) << 16 | uint32_t(Bytes[2]) << 8 | uint32_t(Bytes[3]);
  return true;
}

String InternetAddress::ToString(bool WithPort) const {
  String Out;
  if (WithPort) {
    FormatString(Out, u"%u.%u.%u.%u:%d", Ip >> 24, (Ip >> 16) & 0xFF, (Ip >> 8) & 0xFF, Ip & 0xFF, Port);
  } else {
    FormatString(Out, u"%u.%u.%u.%u", Ip >> 24, (Ip >> 16) & 0xFF, (Ip >> 8) & 0xFF, Ip & 0xFF);
  }
  return Out;
}

bool InternetAddress::SetFromText(const char16_t* Text) {
  uint32_t NewIp = 0;
  // Starts from the current port, so a text without a port changes the address and keeps the port.
  int32_t NewPort = Port;
  if (!Text || !ParseAddressText(String(Text), NewIp, NewPort)) return false;
  Ip = NewIp;
  Port = NewPort;
  return true;
}

InternedName InternetAddress::GetProtocolType() const { return InternedName(u"IPv4"); }

bool InternetAddress::Equals(const NetworkAddress& Other) const {
  // The cast gives null for another address class, which then compares unequal whatever its bytes
  // are.
  const auto* Same = dynamic_cast<const InternetAddress*>(&Other);
  return Same && *Same == *this;
}

// The global qualifier is needed: inside the class the plain name finds this member, which takes
// no argument.
uint32_t InternetAddress::GetKeyHash() const { return ::GetKeyHash(*this); }

SharedRef<NetworkAddress> InternetAddress::Clone() const { return SharedRef<NetworkAddress>(new InternetAddress(*this)); }

uint32_t GetKeyHash(const InternetAddress& Address) {
  // Hashes exactly the two fields that operator== compares, so equal addresses have equal hashes.
  // A field added to one must be added to the other.
  return HashCombine(Address.GetIp(), uint32_t(Address.GetPort()));
}

bool ParseAddressText(const String& Text, uint32_t& Ip, int32_t& Port) {
  const char16_t* Cursor = Text.GetText();
  uint32_t Value = 0;
  for (int32_t Part = 0; Part < 4; ++Part) {
    uint32_t Byte;
    if (!ReadDecimal(Cursor, 255, Byte)) return false;
    Value = Value << 8 | Byte;
    // After the fourth number the short circuit leaves Cursor in place, so a colon or the end of
    // the text is still there for the checks below.
    if (Part < 3 && *Cursor++ != u'.') return false;
  }
  int32_t NewPort = Port;
  if (*Cursor == u':') {
    ++Cursor;
    uint32_t Read;
    if (!ReadDecimal(Cursor, 65535, Read)) return false;
    NewPort = int32_t(Read);
  }
  // Refuses trailing characters, such as a space or a fifth number.
  if (*Cursor != 0) return false;
  Ip = Value;
  Port = NewPort;
  return true;
}

// ---------------------------------------------------------------------------
// Socket

Socket::~Socket() { Close(); }

// Turns the result of a system call into the thread's last error and passes it through. The call
// must directly precede it, because a failure is read from errno; a success clears an earlier
// code.
bool Socket::Check(bool Succeeded) {
  if (Succeeded) {
    LastSocketError = SocketError::NoError;
  } else {
    RecordErrno();
  }
  return Succeeded;
}

bool Socket::Close() {
  // A repeated Close returns false and leaves the last error alone. This also lets the destructor
  // call Close on a socket that is already closed.
  if (Descriptor < 0) return false;
  const bool Closed = ::close(Descriptor) == 0;
  // Forgotten even if close failed: Linux releases the number anyway, and a second close could hit
  // a descriptor that has since been given to something else.
  Descriptor = -1;
  return Check(Closed);
}

bool Socket::Bind(const InternetAddress& Address) {
  const sockaddr_in Raw = ToSockaddr(Address);
  return Check(::bind(Descriptor, reinterpret_cast<const sockaddr*>(&Raw), sizeof(Raw)) == 0);
}

bool Socket::Connect(const InternetAddress& Address) {
  const sockaddr_in Raw = ToSockaddr(Address);
  // On a non-blocking stream socket this normally returns false with InProgress. The caller then
  // waits for write readiness and asks GetConnectionState how the attempt ended.
  return Check(::connect(Descriptor, reinterpret_cast<const sockaddr*>(&Raw), sizeof(Raw)) == 0);
}

bool Socket::Listen(int32_t MaxBacklog) { return Check(::listen(Descriptor, MaxBacklog) == 0); }

bool Socket::HasPendingConnection(bool& Pending) {
  Pending = false;
  pollfd Poll{Descriptor, POLLIN, 0};
  // The zero timeout makes this a probe that never waits. The return value says whether the probe
  // worked, and the answer itself is in Pending.
  const int Result = ::poll(&Poll, 1, 0);
  if (!Check(Result >= 0)) return false;
  Pending = Result > 0 && (Poll.revents & POLLIN);
  return true;
}

bool Socket::HasPendingData(uint32_t& PendingBytes) {
  PendingBytes = 0;
  int Available = 0;
  // A false result has two meanings: here the query failed and the last error says why, while
  // below it means zero bytes were reported and the last error is NoError.
  if (!Check(::ioctl(Descriptor, FIONREAD, &Available) == 0)) return false;
  PendingBytes = uint32_t(Available > 0 ? Available : 0);
  return PendingBytes > 0;
}

Socket* Socket::Accept(InternetAddress& Peer, const String& NewDescription) {
  sockaddr_in Raw{};
  socklen_t Length = sizeof(Raw);
  const int Accepted = ::accept(Descriptor, reinterpret_cast<sockaddr*>(&Raw), &Length);
  if (!Check(Accepted >= 0)) return nullptr;
  FromSockaddr(Raw, Peer);
  // The caller owns the new socket. On Linux it does not inherit non-blocking mode from the
  // listener, so SetNonBlocking has to be called on it if wanted.
  return new Socket(Accepted, SocketType::Stream, NewDescription);
}

bool Socket::SendTo(const uint8_t* Data, int32_t Count, int32_t& BytesSent, const InternetAddress& Destination) {
  BytesSent = 0;
  // Checked before the cast to size_t, which would turn -1 into an enormous length.
  if (Count < 0) {
    LastSocketError = SocketError::InvalidArgument;
    return false;
  }
  const sockaddr_in Raw = ToSockaddr(Destination);
  // MSG_NOSIGNAL makes a broken connection an EPIPE error instead of a SIGPIPE that would by
  // default end the process.
  const ssize_t Sent = ::sendto(Descriptor, Data, size_t(Count), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&Raw), sizeof(Raw));
  if (!Check(Sent >= 0)) return false;
  BytesSent = int32_t(Sent);
  return true;
}

bool Socket::Send(const uint8_t* Data, int32_t Count, int32_t& BytesSent) {
  BytesSent = 0;
  if (Count < 0) {
    LastSocketError = SocketError::InvalidArgument;
    return false;
  }
  const ssize_t Sent = ::send(Descriptor, Data, size_t(Count), MSG_NOSIGNAL);
  if (!Check(Sent >= 0)) return false;
  // A stream socket may accept fewer bytes than asked and still succeed, so the caller compares
  // BytesSent with Count and sends the rest itself.
  BytesSent = int32_t(Sent);
  return true;
}

// Sorts the outcome three ways: a failed call, where Source is cleared or names the refusing peer;
// a datagram longer than the buffer, which fails but still delivers its beginning; and a whole
// read. An empty datagram is a success with BytesRead 0.
bool Socket::RecvFrom(uint8_t* Data, int32_t BufferSize, int32_t& BytesRead, InternetAddress& Source) {
  BytesRead = 0;
  if (BufferSize < 0) {
    LastSocketError = SocketError::InvalidArgument;
    return false;
  }
  sockaddr_in Raw{};
  socklen_t Length = sizeof(Raw);
  // On a datagram socket MSG_TRUNC makes the call answer the datagram's whole
  // length, so one that did not fit is told apart from one that did (on a
  // stream socket the flag would throw the bytes away instead).
  const int Flags = Type == SocketType::Datagram ? MSG_TRUNC : 0;
  const ssize_t Read =
      ::recvfrom(Descriptor, Data, size_t(BufferSize), Flags, reinterpret_cast<sockaddr*>(&Raw), &Length);
  if (Read < 0) {
    RecordDatagramReceiveErrno(Type);
    // Which peer a refused datagram concerns: the error queue holds the
    // address it was sent to. Any other failure names no one.
    Source = InternetAddress();
    // The refused peer is looked up only for this one error, because otherwise an unrelated
    // failure could be blamed on an address left in the error queue.
    if (LastSocketError == SocketError::ConnectionReset && Type == SocketType::Datagram) {
      ReadRefusedPeer(Descriptor, Source);
      LastSocketError = SocketError::ConnectionReset;
    }
    return false;
  }
  LastSocketError = SocketError::NoError;
  // Set before the length check so that the sender is known for an oversized datagram too.
  FromSockaddr(Raw, Source);
  // With a 1024-byte buffer and a 1500-byte datagram, MSG_TRUNC makes Read 1500 while only 1024
  // bytes were stored, so BytesRead becomes 1024 and the call fails with MessageTooLong.
  if (Read > BufferSize) {
    BytesRead = BufferSize;
    LastSocketError = SocketError::MessageTooLong;
    return false;
  }
  BytesRead = int32_t(Read);
  return true;
}

bool Socket::Recv(uint8_t* Data, int32_t BufferSize, int32_t& BytesRead) {
  BytesRead = 0;
  if (BufferSize < 0) {
    LastSocketError = SocketError::InvalidArgument;
    return false;
  }
  const ssize_t Read = ::recv(Descriptor, Data, size_t(BufferSize), 0);
  if (!Check(Read >= 0)) return false;
  // Zero bytes on a stream socket, given a non-empty buffer, means the peer has finished sending.
  // That is reported as success, so a read loop must test BytesRead to end.
  BytesRead = int32_t(Read);
  return true;
}

// ---- Batched receive

struct BatchedReceiveBuffer::Storage {
  // The arrays run in parallel: element i of each belongs to slot i, and Headers[i] points into
  // the others. They must not be resized while a batch is in use.
  DynArray<mmsghdr> Headers;
  DynArray<iovec> Vectors;
  DynArray<sockaddr_in> Senders;
  DynArray<uint8_t> Bytes;
  // Room for one receive-time record per datagram.
  static constexpr int32_t ControlBytes = CMSG_SPACE(sizeof(timespec));
  // One block shared by the slots, ControlBytes apart. CMSG_SPACE includes the record header and
  // padding, so a timestamp record fits whole.
  DynArray<uint8_t> Control;
};

// Sizes below 1 are raised to 1, so there is always a slot to receive into. The defaults, 32 slots
// of 1024 bytes, take 32768 payload bytes.
BatchedReceiveBuffer::BatchedReceiveBuffer(int32_t MaxDatagrams, int32_t SlotBytesIn)
    : Capacity(std::max(MaxDatagrams, 1)), SlotBytes(std::max(SlotBytesIn, 1)), Raw(std::make_unique<Storage>()) {
  Datagrams.AddDefaulted(Capacity);
  Raw->Headers.AddZeroed(Capacity);
  Raw->Vectors.AddZeroed(Capacity);
  Raw->Senders.AddZeroed(Capacity);
  Raw->Bytes.AddZeroed(Capacity * SlotBytes);
  Raw->Control.AddZeroed(Capacity * Storage::ControlBytes);
}

// Defined here rather than in the header because unique_ptr needs the complete Storage type to
// delete it.
BatchedReceiveBuffer::~BatchedReceiveBuffer() = default;

namespace {

// A kernel receive time (the real-time clock) on the performance-counter
// clock: now on that clock, less how long ago the datagram arrived.
double ReceiveTimeFromRealtime(const timespec& Stamp) {
  timespec Now{};
  clock_gettime(CLOCK_REALTIME, &Now);
  // The nanosecond difference may be negative and still add up correctly: from 9.9 s to 10.1 s the
  // parts are 1 and -0.8, an age of 0.2 s.
  const double Age = double(Now.tv_sec - Stamp.tv_sec) + double(Now.tv_nsec - Stamp.tv_nsec) * 1e-9;
  // The age is clamped at zero because the real-time clock can be set back between arrival and
  // this call, which would otherwise put the receive time in the future.
  return double(ReadPerformanceCounter()) * SecondsPerCount - std::max(Age, 0.0);
}

}  // namespace

// Points one header at each slot, lets the kernel fill as many as it can in one call, then
// describes the filled ones in Datagrams. Count is zeroed first, so after a failure the buffer
// reads as empty. A refused datagram gives ConnectionReset here as in RecvFrom, but the peer is
// not looked up.
bool Socket::ReceiveBatch(BatchedReceiveBuffer& Buffer) {
  Buffer.Count = 0;
  BatchedReceiveBuffer::Storage& Raw = *Buffer.Raw;
  for (int32_t Index = 0; Index < Buffer.Capacity; ++Index) {
    // Slot 3 of 1024-byte slots starts at byte 3072. The offset is computed in 64 bits.
    Raw.Vectors[Index].iov_base = Raw.Bytes.GetData() + int64_t(Index) * Buffer.SlotBytes;
    Raw.Vectors[Index].iov_len = size_t(Buffer.SlotBytes);
    msghdr& Header = Raw.Headers[Index].msg_hdr;
    // Rebuilt for every batch because the kernel writes the actual name length, control length and
    // flags back into the header. Reusing the old values would shrink the room offered to the next
    // datagram.
    Header = msghdr{};
    Header.msg_name = &Raw.Senders[Index];
    Header.msg_namelen = sizeof(sockaddr_in);
    Header.msg_iov = &Raw.Vectors[Index];
    Header.msg_iovlen = 1;
    Header.msg_control = Raw.Control.GetData() + int64_t(Index) * BatchedReceiveBuffer::Storage::ControlBytes;
    Header.msg_controllen = BatchedReceiveBuffer::Storage::ControlBytes;
    Raw.Headers[Index].msg_len = 0;
  }
  const int Read = ::recvmmsg(Descriptor, Raw.Headers.GetData(), unsigned(Buffer.Capacity), MSG_DONTWAIT, nullptr);
  if (Read <= 0) {
    if (Read < 0) {
      RecordDatagramReceiveErrno(Type);
    } else {
      LastSocketError = SocketError::WouldBlock;
    }
    return false;
  }
  LastSocketError = SocketError::NoError;
  for (int32_t Index = 0; Index < Read; ++Index) {
    BatchedDatagram& Out = Buffer.Datagrams[Index];
    const mmsghdr& Entry = Raw.Headers[Index];
    // Points into the buffer's own storage without copying, so the bytes last only until the next
    // ReceiveBatch on this buffer or its destruction.
    Out.Data = static_cast<const uint8_t*>(Raw.Vectors[Index].iov_base);
    Out.Size = int32_t(std::min<unsigned>(Entry.msg_len, unsigned(Buffer.SlotBytes)));
    // The kernel sets this flag on the single header, so one oversized datagram is marked and the
    // rest of the batch stays usable.
    Out.Truncated = (Entry.msg_hdr.msg_flags & MSG_TRUNC) != 0;
    FromSockaddr(Raw.Senders[Index], Out.Sender);
    // Entries are reused between batches; without this reset a datagram lacking a timestamp would
    // show the time of an earlier one.
    Out.ReceiveTime = 0.0;
    msghdr& Header = const_cast<msghdr&>(Entry.msg_hdr);
    for (cmsghdr* Record = CMSG_FIRSTHDR(&Header); Record; Record = CMSG_NXTHDR(&Header, Record)) {
      if (Record->cmsg_level == SOL_SOCKET && Record->cmsg_type == SCM_TIMESTAMPNS &&
          Record->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
        timespec Stamp;
        // Copied rather than read through a cast pointer, since the control bytes are not
        // guaranteed to be aligned for a timespec.
        std::memcpy(&Stamp, CMSG_DATA(Record), sizeof(Stamp));
        Out.ReceiveTime = ReceiveTimeFromRealtime(Stamp);
      }
    }
  }
  Buffer.Count = Read;
  return true;
}

bool Socket::Shutdown() {
  // An unconnected datagram socket answers ENOTCONN but is shut down (and
  // its waiters woken) all the same.
  const bool Done = ::shutdown(Descriptor, SHUT_RDWR) == 0 || errno == ENOTCONN;
  // When ENOTCONN was accepted above, Done is true and the last error becomes NoError instead of
  // NotConnected.
  return Check(Done);
}

bool Socket::ReceiveFromAddress(uint8_t* Data, int32_t BufferSize, int32_t& BytesRead, NetworkAddress& Sender) {
  auto* Address = dynamic_cast<InternetAddress*>(&Sender);
  // An address of another class is refused before the socket is touched, so a waiting datagram
  // stays queued.
  if (!Address) {
    BytesRead = 0;
    LastSocketError = SocketError::InvalidArgument;
    return false;
  }
  return RecvFrom(Data, BufferSize, BytesRead, *Address);
}

bool Socket::SendToAddress(const uint8_t* Data, int32_t Count, int32_t& BytesSent, const NetworkAddress& Destination) {
  const auto* Address = dynamic_cast<const InternetAddress*>(&Destination);
  if (!Address) {
    BytesSent = 0;
    LastSocketError = SocketError::InvalidArgument;
    return false;
  }
  return SendTo(Data, Count, BytesSent, *Address);
}

// Belongs to the calling thread and not to this object: it may stem from an operation on a
// different socket.
SocketError Socket::GetLastError() const { return LastSocketError; }

bool Socket::Wait(SocketWaitCondition Condition, double Seconds) {
  short Events = 0;
  if (Condition != SocketWaitCondition::WaitForWrite) Events |= POLLIN;
  if (Condition != SocketWaitCondition::WaitForRead) Events |= POLLOUT;
  pollfd Poll{Descriptor, Events, 0};
  // Rounded up so that a short wait does not become zero and turn the caller's loop into a busy
  // one: 0.0004 s gives 1 ms and 0.0015 s gives 2 ms. Zero seconds polls once, and a negative
  // value waits without limit.
  const int Timeout = Seconds < 0 ? -1 : int(std::ceil(Seconds * 1000.0));
  const int Result = ::poll(&Poll, 1, Timeout);
  // A timeout returns false with NoError, a failed poll returns false with its own code. An error
  // or hang-up reported without a requested event also counts as false.
  return Check(Result >= 0) && Result > 0 && (Poll.revents & Events);
}

SocketConnectionState Socket::GetConnectionState() {
  int Error = 0;
  socklen_t Length = sizeof(Error);
  // Asked first because a failed connect leaves its cause here. Reading SO_ERROR clears it, so a
  // failure is reported once and a later call may answer differently. The last error is not
  // updated by this method.
  if (::getsockopt(Descriptor, SOL_SOCKET, SO_ERROR, &Error, &Length) != 0 || Error != 0) {
    return SocketConnectionState::ConnectionError;
  }
  sockaddr_in Peer{};
  socklen_t PeerLength = sizeof(Peer);
  if (::getpeername(Descriptor, reinterpret_cast<sockaddr*>(&Peer), &PeerLength) == 0) {
    return SocketConnectionState::Connected;
  }
  // Also the answer while a stream connect is still under way, since the peer name is not
  // available until it completes.
  return SocketConnectionState::NotConnected;
}

bool Socket::GetAddress(InternetAddress& Out) {
  sockaddr_in Raw{};
  socklen_t Length = sizeof(Raw);
  if (!Check(::getsockname(Descriptor, reinterpret_cast<sockaddr*>(&Raw), &Length) == 0)) return false;
  FromSockaddr(Raw, Out);
  return true;
}

int32_t Socket::GetPortNo() {
  InternetAddress Address;
  // After a bind to port 0 this is how the port chosen by the kernel is found. Zero means the
  // query failed or no port is bound.
  return GetAddress(Address) ? Address.GetPort() : 0;
}

bool Socket::SetNonBlocking(bool NonBlocking) {
  const int Flags = ::fcntl(Descriptor, F_GETFL, 0);
  if (!Check(Flags >= 0)) return false;
  // Changes one bit of the flags just read, since F_SETFL replaces the whole set and would drop
  // the others.
  const int NewFlags = NonBlocking ? (Flags | O_NONBLOCK) : (Flags & ~O_NONBLOCK);
  return Check(::fcntl(Descriptor, F_SETFL, NewFlags) == 0);
}

namespace {
// Leaves errno for the caller to record, so the callers wrap it directly in Check. A bool argument
// arrives as the int 0 or 1 that these options expect.
bool SetIntOption(int Descriptor, int Level, int Name, int Value) {
  return ::setsockopt(Descriptor, Level, Name, &Value, sizeof(Value)) == 0;
}
}  // namespace

// Without this option the kernel refuses a send to a broadcast address with EACCES, seen here as
// AccessDenied.
bool Socket::SetBroadcast(bool Allow) { return Check(SetIntOption(Descriptor, SOL_SOCKET, SO_BROADCAST, Allow)); }

// Takes effect at bind time, so it has to be set before Bind.
bool Socket::SetReuseAddr(bool Allow) { return Check(SetIntOption(Descriptor, SOL_SOCKET, SO_REUSEADDR, Allow)); }

bool Socket::SetRecvErr(bool Enable) { return Check(SetIntOption(Descriptor, IPPROTO_IP, IP_RECVERR, Enable)); }

bool Socket::SetReceiveTimestamps(bool Enable) {
  // Makes the kernel attach the SCM_TIMESTAMPNS record that ReceiveBatch looks for; RecvFrom does
  // not report it.
  return Check(SetIntOption(Descriptor, SOL_SOCKET, SO_TIMESTAMPNS, Enable));
}

bool Socket::SetNoDelay(bool Enable) {
  // The option exists only for TCP. A datagram socket has nothing to switch, so this counts as
  // success and callers need not check the type.
  if (Type != SocketType::Stream) return true;
  return Check(SetIntOption(Descriptor, IPPROTO_TCP, TCP_NODELAY, Enable));
}

namespace {
bool SetBufferSize(int Descriptor, int Name, int32_t Size, int32_t& NewSize) {
  NewSize = 0;
  if (Size < 0) return false;
  const bool Set = SetIntOption(Descriptor, SOL_SOCKET, Name, Size);
  int Actual = 0;
  socklen_t Length = sizeof(Actual);
  // Read back because the kernel may limit the request. Asking for 65536 normally reads back
  // 131072 and reports 65536; a smaller NewSize shows that the limit applied.
  if (::getsockopt(Descriptor, SOL_SOCKET, Name, &Actual, &Length) == 0) NewSize = Actual / 2;
  return Set;
}
}  // namespace

namespace {
std::atomic<SocketBufferSizeAnswer> ScriptedBufferSizeAnswer{nullptr};
std::atomic<void*> ScriptedBufferSizeContext{nullptr};
}  // namespace

void SetSocketBufferSizeAnswer(SocketBufferSizeAnswer Answer, void* Context) {
  // The context is stored before the function, so a thread that sees a newly installed function
  // does not pair it with the context from before.
  ScriptedBufferSizeContext.store(Context);
  ScriptedBufferSizeAnswer.store(Answer);
}

bool Socket::SetSendBufferSize(int32_t Size, int32_t& NewSize) {
  // A scripted answer bypasses both the kernel and Check, so the last error keeps its former
  // value.
  if (SocketBufferSizeAnswer Answer = ScriptedBufferSizeAnswer.load())
    return Answer(ScriptedBufferSizeContext.load(), 0, Size, NewSize);
  return Check(SetBufferSize(Descriptor, SO_SNDBUF, Size, NewSize));
}

bool Socket::SetReceiveBufferSize(int32_t Size, int32_t& NewSize) {
  if (SocketBufferSizeAnswer Answer = ScriptedBufferSizeAnswer.load())
    return Answer(ScriptedBufferSizeContext.load(), 1, Size, NewSize);
  return Check(SetBufferSize(Descriptor, SO_RCVBUF, Size, NewSize));
}

// ---------------------------------------------------------------------------
// SocketService

Socket* SocketService::CreateSocket(const InternedName& TypeName, const String& Description,
                                    const InternedName& ProtocolType) {
  // The none name and IPv4 are accepted; other families fail before a descriptor is opened.
  if (!ProtocolType.IsNone() && !ProtocolType.EqualsText(u"IPv4")) {
    LastSocketError = SocketError::AddressFamilyNotSupported;
    return nullptr;
  }
  SocketType Type;
  int Kind;
  if (TypeName == InternedName(PredefinedName::DatagramSocket)) {
    Type = SocketType::Datagram;
    Kind = SOCK_DGRAM;
  } else if (TypeName == InternedName(PredefinedName::StreamSocket)) {
    Type = SocketType::Stream;
    Kind = SOCK_STREAM;
  } else {
    LastSocketError = SocketError::SocketTypeNotSupported;
    return nullptr;
  }
  // SOCK_CLOEXEC keeps the descriptor from passing to a program started by exec. Protocol 0
  // selects the default for the kind: UDP for datagrams, TCP for streams.
  const int Descriptor = ::socket(AF_INET, Kind | SOCK_CLOEXEC, 0);
  if (Descriptor < 0) {
    RecordErrno();
    return nullptr;
  }
  LastSocketError = SocketError::NoError;
  return new Socket(Descriptor, Type, Description);
}

// Deleting an open socket closes it, which overwrites the thread's last error. Read the error of a
// failed operation before destroying its socket.
void SocketService::DestroySocket(Socket* Doomed) { delete Doomed; }

SharedRef<InternetAddress> SocketService::CreateInternetAddress(uint32_t Ip, int32_t Port) {
  auto Address = MakeShared<InternetAddress>(Ip, 0);
  // Goes through SetPort for its range check: a port such as 70000 is refused and the address
  // keeps port 0.
  Address->SetPort(Port);
  return Address;
}

SocketError SocketService::GetLastErrorCode() { return LastSocketError; }

// Moves Address along in place. From port 7000 with three attempts and step 10 it tries 7000, 7010
// and 7020; if they all fail, Address is left at 7030. The search goes on after whatever error
// Bind gives, not just a port in use.
int32_t SocketService::BindNextPort(Socket* Sock, InternetAddress& Address, int32_t Attempts, int32_t Step) {
  if (!Sock) return 0;
  for (int32_t Attempt = 0; Attempt < Attempts; ++Attempt) {
    // With port 0 the kernel picks a free port, so the real number is asked from the socket, while
    // Address itself still says 0.
    if (Sock->Bind(Address)) return Address.GetPort() != 0 ? Address.GetPort() : Sock->GetPortNo();
    // Without a step the same port would simply be tried again.
    if (Step == 0) break;
    if (!Address.SetPort(Address.GetPort() + Step)) break;
  }
  return 0;
}

SharedRef<InternetAddress> SocketService::GetLocalHostAddress() { return CreateInternetAddress(0x7F000001u, 0); }

bool SocketService::CreateAddressFromText(SharedRef<InternetAddress>& Out, const String& Text) {
  uint32_t Ip = 0;
  // A text without a port therefore gives an address with port 0.
  int32_t Port = 0;
  if (!ParseAddressText(Text, Ip, Port)) return false;
  Out = CreateInternetAddress(Ip, Port);
  return true;
}

namespace {

std::mutex BindAddressLock;
// The caller must hold BindAddressLock for as long as it uses the returned reference. The list is
// allocated once and never destroyed, so it remains usable while static objects are torn down at
// exit.
DynArray<InternetAddress>& ConfiguredBindAddresses() {
  static DynArray<InternetAddress>* const List = new DynArray<InternetAddress>();
  return *List;
}

// Accepts decimal numbers only, so a service name such as "http" is refused. An empty text means
// port 0, and the digits must make up the whole text.
bool ReadServicePort(const String& Text, int32_t& Port) {
  Port = 0;
  if (Text.IsEmpty()) return true;
  const char16_t* Cursor = Text.GetText();
  int64_t Value = 0;
  int32_t Digits = 0;
  for (; *Cursor >= u'0' && *Cursor <= u'9'; ++Cursor) {
    Value = Value * 10 + (*Cursor - u'0');
    if (++Digits > 5 || Value > 65535) return false;
  }
  if (Digits == 0 || *Cursor != 0) return false;
  Port = int32_t(Value);
  return true;
}

}  // namespace

SocketError SocketService::GetAddressInfo(const String& Host, const String& ServiceText,
                                          DynArray<SharedRef<InternetAddress>>& Out) {
  Out.Empty();
  int32_t Port = 0;
  // The service text is checked before the lookup, so a bad port fails at once and does not wait
  // for the resolver.
  if (Host.IsEmpty() || !ReadServicePort(ServiceText, Port)) return SocketError::HostNotFound;
  uint32_t Ip = 0;
  int32_t Unused = 0;
  if (ParseAddressText(Host, Ip, Unused)) {
    Out.Add(CreateInternetAddress(Ip, Port));
    return SocketError::NoError;
  }
  const std::string Name = NarrowToUtf8(Host.GetText());
  addrinfo Hints{};
  Hints.ai_family = AF_INET;
  // Naming one socket type keeps the resolver from listing an address once per type. The addresses
  // found serve stream sockets just as well.
  Hints.ai_socktype = SOCK_DGRAM;
  addrinfo* Found = nullptr;
  if (::getaddrinfo(Name.c_str(), nullptr, &Hints, &Found) != 0 || !Found) return SocketError::HostNotFound;
  for (addrinfo* Entry = Found; Entry; Entry = Entry->ai_next) {
    if (Entry->ai_family != AF_INET || Entry->ai_addrlen < sizeof(sockaddr_in)) continue;
    const auto* Raw = reinterpret_cast<const sockaddr_in*>(Entry->ai_addr);
    SharedRef<InternetAddress> Address = CreateInternetAddress(ntohl(Raw->sin_addr.s_addr), Port);
    bool Seen = false;
    // Drops repeated addresses and keeps the resolver's order. The port is the same throughout, so
    // the comparison comes down to the IP.
    for (const SharedRef<InternetAddress>& Known : Out) Seen = Seen || *Known == *Address;
    if (!Seen) Out.Add(Address);
  }
  ::freeaddrinfo(Found);
  // The list can be empty even after a successful lookup, if the entries were all skipped above.
  // The outcome is in the return value; this method does not set the last error.
  return Out.IsEmpty() ? SocketError::HostNotFound : SocketError::NoError;
}

void SocketService::GetLocalBindAddresses(DynArray<SharedRef<InternetAddress>>& Out) {
  Out.Empty();
  std::lock_guard<std::mutex> Guard(BindAddressLock);
  // Hands out new address objects, so a caller that changes one, as BindNextPort does, leaves the
  // configured list intact.
  for (const InternetAddress& Address : ConfiguredBindAddresses())
    Out.Add(CreateInternetAddress(Address.GetIp(), Address.GetPort()));
  if (Out.IsEmpty()) Out.Add(CreateInternetAddress(0, 0));
}

void SocketService::SetBindAddresses(const DynArray<InternetAddress>& Addresses) {
  std::lock_guard<std::mutex> Guard(BindAddressLock);
  // Replaces the whole list; an empty one brings back the any address. Addresses already handed
  // out are unaffected.
  ConfiguredBindAddresses() = Addresses;
}

// Starts the worker in the constructor body, when the members it writes already exist. It captures
// this and a reference to Service, so the object must stay where it is and the service must
// outlive the lookup.
AsyncAddressResolution::AsyncAddressResolution(SocketService& Service, const String& Host, const String& ServiceText) {
  // The texts are copied for the worker; it touches nothing else of the caller.
  Worker = std::thread([this, &Service, Host, ServiceText]() {
    Result = Service.GetAddressInfo(Host, ServiceText, Addresses);
    // Stored last and with release order, paired with the acquire in IsDone: an owner that sees
    // true also sees the finished Result and Addresses.
    Done.store(true, std::memory_order_release);
  });
}

AsyncAddressResolution::~AsyncAddressResolution() {
  // Blocks until the lookup returns, as there is no way to cancel it. Without the join, destroying
  // a running std::thread would terminate the process, and the worker would write into a dead
  // object.
  if (Worker.joinable()) Worker.join();
}

void SocketService::SetLoopbackMode(bool Enabled) { LoopbackMode.store(Enabled, std::memory_order_relaxed); }

bool SocketService::IsLoopbackMode() const { return LoopbackMode.load(std::memory_order_relaxed); }

SocketService& GetSocketService() {
  // Created on first use, which C++ makes thread-safe, and never destroyed, so code running during
  // exit can still reach it.
  static SocketService* const Service = new SocketService();
  return *Service;
}
