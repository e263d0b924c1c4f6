#pragma once
// The datagram transport and its connections.
//
// A PlatformTransport owns its sockets: one per local bind address on a
// client, one on a host. A client connects to a host by address text: the
// text is resolved (asynchronously) into candidate addresses that its
// connection tries one after another until one answers; socket errors are
// acted on only after a grace period. A host accepts datagrams from
// unknown senders only through the connectionless handshake below. Once per
// tick ReceiveStep drains the sockets (or the receive thread's ring) and
// hands each datagram to the connection of its sender; sends go out at once
// or, when asked, as ordered worker tasks.
//
// Datagram format (README.md): byte 0 is the packet kind, the rest is
// the kind's body. A peer's identity is the address the socket reports,
// never anything read from a datagram.
//
// Main thread only, except the receive thread (ReceiveRing) and the send
// tasks, which touch only their socket and the connection's send-result
// queue (under its lock).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/net/network_base.h"
#include "host/net/sockets.h"
#include "host/net/unique_id.h"
#include "host/objects/objects.h"
#include "host/tasks/task_graph.h"
#include "host/text/names.h"
#include "online/actions/transport/receive_ring.h"

class PlatformTransport;
class World;

// The packet kinds of byte 0.
enum class TransportPacketKind : uint8_t {
  Data = 0,
  Hello = 1,       // client -> host: asks for a challenge
  Challenge = 2,   // host -> client: cookie
  Response = 3,    // client -> host: the cookie back
  Welcome = 4,     // host -> client: accepted
  Restart = 5,     // client -> host from a new address: new cookie, old cookie
};

inline constexpr int32_t HandshakeCookieBytes = 20;

// Connection modes.
enum class ConnectionMode : uint8_t {
  Plain = 0,
  SingleSocket = 1,
  Resolving = 2,
  TryingCandidate = 3,
  TryNext = 4,
  Answered = 5,
  Settled = 6,
  Failed = 7,
};

// Handshake states of a connection: an accepted connection starts at 1; a
// link's checked join step moves it to 3.
inline constexpr int32_t ConnectionHandshakeAccepted = 1;
inline constexpr int32_t ConnectionHandshakeJoined = 3;

// Socket states of a connection.
inline constexpr int32_t ConnectionSocketClosed = 1;
inline constexpr int32_t ConnectionSocketPending = 2;
inline constexpr int32_t ConnectionSocketOpen = 3;

// Link failure kinds reported by the transport.
inline constexpr int32_t TransportFailureConnectionLost = 3;

// The transport's settings: ReadModuleTransportSettings fills them from the
// module's settings as the calling thread reads them; the rest keep these
// defaults.
struct TransportSettings {
  int32_t PortAttempts = 0;
  bool SingleSocketMode = false;
  bool AsyncSends = false;
  bool ReceiveThread = false;
  int32_t ReceiveRingSize = 1024;
  ReceiveThreadTimes ThreadTimes;
  bool BatchedReceive = false;
  int32_t BatchSize = 32;
  // Whether the receive step stamps each connection with the receive time
  // of its datagrams ("online.ReceiveTimeStamps"), and the tick form of a
  // stamp: floor(seconds * TimeStampTicksPerSecond + TimeStampOffset).
  bool ReceiveTimeStamps = false;
  double TimeStampTicksPerSecond = 1e7;
  double TimeStampOffset = 0.0;
  // Seconds a receive step may take (0: no limit) and how many items pass
  // between two looks at the clock. On by default: a flood of datagrams
  // must not hold the tick; what a step leaves waits for the next one.
  double MaxReceiveTime = 0.002;
  int32_t TimeCheckInterval = 16;
  float GracePeriod = 5.0f;
  // Seconds between two periodic ticks of the packet-handler components
  // within a receive step ("online.PacketHandlerTickInterval").
  double PacketHandlerTickInterval = 1.0;
  // Drops datagrams of unknown senders while each step meets a check
  // period's worth of them (on by default).
  bool FloodDetection = true;
  // Milliseconds a step may take before flood detection calls it too long
  // (0: never).
  int32_t AllowedStepMilliseconds = 4;
  // The connections a host accepts from one IP address (whatever the port)
  // and in all; a sender beyond either is not welcomed.
  int32_t ConnectionsPerAddress = 16;
  int32_t MaxConnections = 256;
};

// The module's settings: "online.ConnectionMode" (single-socket mode),
// "online.AsyncSends", "online.ReceiveRingSize", "online.BatchedReceive",
// "online.ReceiveTimeStamps",
// "online.ReceiveLoopTime" (the receive thread's wait, 40 microseconds a
// unit), "online.ReceiveBackOff", "online.PacketHandlerTickInterval", and
// the bounds "online.ReceiveStepSeconds", "online.ReceiveTimeCheckInterval",
// "online.FloodDetection", "online.FloodStepMilliseconds",
// "online.ConnectionsPerAddress" and "online.MaxConnections"
// (online_actions_declarations.h).
TransportSettings ReadModuleTransportSettings();

// Who hears of accepted connections and of data (a link object).
class TransportNotifyTarget {
 public:
  virtual ~TransportNotifyTarget() = default;
  virtual bool AcceptsConnections() = 0;
  virtual void OnConnectionAccepted(class PlatformConnection& Connection) = 0;
  virtual void OnPacket(class PlatformConnection& Connection, const uint8_t* Data, int32_t Count) = 0;
};

// Sockets and addresses of another service than the host's (the online
// platform's peer sockets). A transport given one reads and sends through
// the provider's one socket, makes its senders' addresses and resolves
// address texts through it, and tells it of the connections it makes and
// closes. Its sockets are the provider's: the transport never destroys them.
class TransportSocketProvider {
 public:
  virtual ~TransportSocketProvider() = default;
  virtual DatagramSocketInterface* GetSocket() = 0;
  // An empty address of the socket's kind, for the receive step's senders.
  virtual SharedRef<NetworkAddress> CreateAddress() = 0;
  // The address Text names, with Port; empty when Text names none.
  virtual SharedRef<NetworkAddress> ResolveAddress(const String& Text, int32_t Port) = 0;
  // A connection was made (the client's to its host, or a host's to an
  // accepted sender); its peer address is set.
  virtual void OnConnectionMade(class PlatformConnection& Connection) = 0;
  // The connection is about to go.
  virtual void OnConnectionClosing(class PlatformConnection& Connection) = 0;
  // The transport that uses this provider is being destroyed.
  virtual void OnTransportGone(class PlatformTransport& Transport) = 0;
};

struct TransportFailure {
  int32_t Kind = 0;
  String Text;
};

// A socket with its holder: the socket goes back to its service when the
// last holder goes.
struct HeldSocket {
  Socket* Sock = nullptr;
  SharedRef<Socket> Holder;
};

// When a connection's last datagram arrived: in the transport's ticks
// (Converted: floor(seconds * TimeStampTicksPerSecond + TimeStampOffset)),
// or, from a batched read, the socket's own reading in nanoseconds
// (Converted false). Value 0 and not Converted: never stamped.
struct ReceiveTimeStamp {
  int64_t Value = 0;
  bool Converted = false;
};

struct SendResult {
  int32_t BytesSent = 0;
  int32_t ErrorCode = 0;
};

// The datagrams of one queued send task: sends made before the task starts
// join it, and it sends them in the order they came.
struct SendWorkItem {
  struct Packet {
    int32_t Offset = 0;
    int32_t Count = 0;
    bool WindowOpen = false;  // a send error was pending when it was queued
  };
  class PlatformConnection* Connection = nullptr;
  DatagramSocketInterface* Sock = nullptr;
  SharedRef<NetworkAddress> To;
  DynArray<uint8_t> Bytes;
  DynArray<Packet> Packets;
  bool Started = false;  // under the connection's send lock

  void Add(const uint8_t* Data, int32_t Count, bool WindowOpen);
};

// The send task's work (a worker thread): sends the item's datagrams in
// order and queues, under the connection's send lock, the result of each
// failed one and of each sent while an error was pending.
void AsyncSendBody(SendWorkItem& Work);

class PlatformConnection {
 public:
  explicit PlatformConnection(PlatformTransport& Transport);
  ~PlatformConnection();
  PlatformConnection(const PlatformConnection&) = delete;
  PlatformConnection& operator=(const PlatformConnection&) = delete;

  // Clamps: a packet size of 0 or above 1024 becomes 1024; an overhead of 0
  // becomes 28.
  static int32_t ClampPacketSize(int32_t Size) { return Size <= 0 || Size > 1024 ? 1024 : Size; }
  static int32_t ClampOverhead(int32_t Overhead) { return Overhead == 0 ? 28 : Overhead; }

  // What both initialisations start with: the packet size and overhead
  // clamped and kept; in single-socket mode Sock becomes the chosen socket.
  void InitBase(Socket* Sock, int32_t MaxPacket, int32_t Overhead);
  // A client's connection to Text (resolution already started by the
  // transport, except in single-socket mode, where Text is read here).
  bool InitFromAddressText(const String& Text, int32_t Port, int32_t MaxPacket, int32_t Overhead);
  // A host's connection to an accepted sender.
  void InitFromAddressObject(const NetworkAddress& Address, int32_t MaxPacket, int32_t Overhead);

  // Seconds the connection waits for an answer: while it tries a candidate
  // (mode 3) the transport's own connect time-out when set, else its first
  // time-out (a link's HostLimitA); otherwise its second (HostLimitB). 0:
  // no limit. A candidate that does not answer within it fails
  // (HandleFailure).
  float GetTimeout() const;
  // A failure of the connection: with a candidate left (and a mode other
  // than 1, 6 and 7) bit 0 of the flag word clears and the next candidate
  // is tried (mode 4); otherwise it fails (mode 7, a failure of kind 3 with
  // Code reported).
  void HandleFailure(int32_t Code);
  // The peer address's text (with its port when WithPort), or empty.
  String GetPeerAddressText(bool WithPort) const;
  // The texts a client link hands its connection (the third one not
  // empty): kept for the connection's users.
  void SetConnectTexts(const String (&Texts)[3]);
  const String& GetConnectText(int32_t Index) const { return ConnectTexts[Index]; }

  void Tick();
  // A datagram's payload from this connection's peer.
  void ReceivedPacket(const uint8_t* Data, int32_t Count);
  // Sends Bits bits of Data as a data packet.
  void LowLevelSend(const uint8_t* Data, int64_t Bits);
  void HandleSendError(const SendResult& Result);
  // Waits for the last queued asynchronous send.
  void FlushPendingSend();
  void ReleaseSockets();
  void Close();
  // Called for an error item from this connection's peer.
  void HandleReceiveError(int32_t Code);
  String Describe() const;

  PlatformTransport& GetTransport() const { return Transport; }
  ConnectionMode GetMode() const { return Mode; }
  void SetMode(ConnectionMode NewMode) { Mode = NewMode; }
  int32_t GetSocketState() const { return SocketState; }
  // Marks of the connection's users (bit 0: its link asked to be flagged);
  // the transport carries them and reads none.
  int32_t GetFlagWord() const { return FlagWord; }
  void SetFlagBits(int32_t Bits) { FlagWord |= Bits; }
  const SharedRef<NetworkAddress>& GetPeerAddress() const { return PeerAddress; }
  const String& GetAddressText() const { return AddressText; }
  int32_t GetMaxPacket() const { return MaxPacket; }
  int32_t GetOverhead() const { return Overhead; }
  int32_t GetCandidateCount() const { return Candidates.GetCount(); }
  int32_t GetNextCandidate() const { return NextCandidate; }
  int32_t GetOwnSocketCount() const { return OwnSockets.GetCount(); }
  Socket* GetChosenSocket() const { return ChosenSocket; }
  double GetFirstSendErrorTime() const { return FirstSendErrorTime; }
  double GetFirstReceiveErrorTime() const { return FirstReceiveErrorTime; }
  void SetFirstReceiveErrorTime(double Time) { FirstReceiveErrorTime = Time; }
  float GetGracePeriod() const { return GracePeriod; }
  void SetGracePeriod(float Seconds) { GracePeriod = Seconds; }
  const uint8_t* GetCookie() const { return Cookie; }
  int32_t GetErrorCount() const { return ErrorCount; }
  // The peer's player id: set by the transport's socket provider from the
  // sender its service reported, or by a later checked step; never from a
  // message field.
  const OnlineUniqueIdRef& GetPlayerId() const { return PlayerId; }
  // The connection's control messages go out as data packets through this
  // channel; it closes with the connection.
  ControlChannel& GetControlChannel() { return Control; }
  // Sends the merged control messages; Final also waits for the queued
  // asynchronous sends.
  void Flush(bool Final);
  // The object this connection serves (held weakly), its name field (the
  // null name while no object is bound) and its handshake state.
  ReflectedObject* GetOwner() const { return Owner.Get(); }
  void SetOwner(ReflectedObject* Object) { Owner = WeakObjectReference(Object); }
  const InternedName& GetNameField() const { return NameField; }
  void SetNameField(const InternedName& Name) { NameField = Name; }
  int32_t GetHandshakeState() const { return HandshakeState; }
  void SetHandshakeState(int32_t State) { HandshakeState = State; }
  void SetPlayerId(const OnlineUniqueIdRef& Id) { PlayerId = Id; }
  // What the link handshake keeps on its connection: the rate (a client's
  // own, which it announces; on the host the announced one, bounded), the
  // host's challenge text and the client's response to it, and the payload
  // of a token check that succeeded (kept unread for the connection's
  // users).
  int32_t GetRate() const { return Rate; }
  void SetRate(int32_t Value) { Rate = Value; }
  const String& GetChallengeText() const { return ChallengeText; }
  void SetChallengeText(const String& Text) { ChallengeText = Text; }
  const String& GetChallengeResponse() const { return ChallengeResponse; }
  void SetChallengeResponse(const String& Text) { ChallengeResponse = Text; }
  const DynArray<uint8_t>& GetTokenResult() const { return TokenResult; }
  void SetTokenResult(const DynArray<uint8_t>& Payload) { TokenResult = Payload; }
  // The stamp of the last datagram the receive step handed over (only
  // while the transport's ReceiveTimeStamps is on).
  const ReceiveTimeStamp& GetReceiveTimeStamp() const { return TimeStamp; }
  void SetReceiveTimeStamp(int64_t Value, bool Converted) { TimeStamp = ReceiveTimeStamp{Value, Converted}; }
  // The stage outgoing data packets pass through (none by default; a
  // client's connection to its host has one); a handler that refuses a
  // packet means nothing is sent.
  PacketHandler* GetPacketHandler() const { return Handler.get(); }
  void SetPacketHandler(std::unique_ptr<PacketHandler> NewHandler) { Handler = std::move(NewHandler); }
  bool HasPacketHandler() const { return Handler != nullptr; }
  // A client's connection answers the host's handshake before data can
  // pass: its handler becomes ready, and runs this callback once, when the
  // host's welcome arrives. Without a handler the callback is dropped.
  void SetReadyCallback(std::function<void()> Callback);

  // Tests: candidates as the resolution would set them.
  void SetCandidates(const DynArray<SharedRef<InternetAddress>>& Addresses);
  void SetChosenSocket(Socket* Sock) { ChosenSocket = Sock; }

 private:
  friend class PlatformTransport;
  friend void AsyncSendBody(SendWorkItem& Work);
  void SendRaw(const uint8_t* Data, int32_t Count);
  void SendHello();
  void SendResponse();
  void ResolveCompletionBody();
  void ReportFailure(int32_t Code);

  PlatformTransport& Transport;
  ConnectionMode Mode = ConnectionMode::Plain;
  int32_t SocketState = ConnectionSocketPending;
  int32_t FlagWord = 0;
  SharedRef<NetworkAddress> PeerAddress;
  String AddressText;
  int32_t Port = 0;
  int32_t MaxPacket = 1024;
  int32_t Overhead = 28;
  DynArray<HeldSocket> OwnSockets;
  HeldSocket ChosenEntry;
  Socket* ChosenSocket = nullptr;
  DynArray<SharedRef<InternetAddress>> Candidates;
  int32_t NextCandidate = 0;
  std::unique_ptr<AsyncAddressResolution> Resolution;
  float GracePeriod = 5.0f;
  double FirstReceiveErrorTime = 0.0;
  double FirstSendErrorTime = 0.0;
  double CandidateTime = 0.0;
  bool Closing = false;
  int32_t ErrorCount = 0;
  OnlineUniqueIdRef PlayerId;
  ReceiveTimeStamp TimeStamp;
  WeakObjectReference Owner;
  InternedName NameField;
  int32_t HandshakeState = 0;
  int32_t Rate = 0;
  String ChallengeText;
  String ChallengeResponse;
  DynArray<uint8_t> TokenResult;
  std::unique_ptr<PacketHandler> Handler;
  ControlChannel Control{[this](const uint8_t* Data, int64_t Bits) { LowLevelSend(Data, Bits); }};
  uint8_t Cookie[HandshakeCookieBytes] = {};
  bool HasCookie = false;
  // The peer's IP address without its port (what the per-address bound
  // counts).
  DynArray<uint8_t> PeerIp;

  std::mutex SendLock;
  DynArray<SendResult> SendResults;
  TaskEventRef PendingSendEvent;
  // The last queued task's batch (main thread; its Started under SendLock).
  std::shared_ptr<SendWorkItem> OpenBatch;
  String ConnectTexts[3];
};

// Counters of one transport's receive steps.
struct ReceiveStatistics {
  int64_t UnknownSenders = 0;
  int64_t UnknownWithEntry = 0;
  int64_t TooLongErrors = 0;
  int64_t OtherErrors = 0;
  int64_t FloodDropped = 0;
  int64_t FloodReceived = 0;
  int64_t UnknownFloodErrors = 0;
  int64_t Dropped = 0;
  int64_t RefusedUnknown = 0;
  int64_t UnknownInStep = 0;
  int64_t StepsEndedByDeadline = 0;
  int64_t ClockReads = 0;
  int64_t PacketHandlerTicks = 0;
  // Answers from unknown senders that would have opened a connection past
  // the per-address or the total bound.
  int64_t RefusedByConnectionBound = 0;
  bool DropUnknownSenders = false;
  bool StepTooLong = false;
  bool DropAll = false;
  double StepStart = 0.0;
};

class PlatformTransport final : private ReceiveThreadSource {
 public:
  explicit PlatformTransport(const TransportSettings& Settings = ReadModuleTransportSettings(),
                             SocketService& Service = GetSocketService());
  ~PlatformTransport() override;
  PlatformTransport(const PlatformTransport&) = delete;
  PlatformTransport& operator=(const PlatformTransport&) = delete;

  // Buffer sizes of the two sides.
  static constexpr int32_t HostBufferBytes = 0x20000;
  static constexpr int32_t ClientBufferBytes = 0x8000;

  // Makes the sockets: a client one per bind address (port 0), a host one
  // on Port. False with a reason in Error.
  bool InitBase(bool AsClient, int32_t Port, bool Reuse, String& Error);
  // Client: sockets, then a connection to Text:Port (resolved into
  // candidates that the connection tries in turn).
  bool CreateAndInitConnection(TransportNotifyTarget* Notify, const String& Text, int32_t Port, String& Error);
  // Host: a socket on Port (0: any); the bound port in OutPort.
  bool InitAndReadPort(TransportNotifyTarget* Notify, int32_t Port, bool Reuse, int32_t& OutPort, String& Error);

  // A bound datagram socket with the transport's options; null with Error.
  Socket* CreateBoundSocket(const InternetAddress& Address, int32_t Port, bool Reuse, int32_t ReceiveSize,
                            int32_t SendSize, String& Error);

  // Reads and sends through Provider's socket from now on (null: the host's
  // sockets again). Call before the start-up operations; a transport with a
  // provider makes no host socket, and its receive step runs on the main
  // thread (the receive-thread setting is ignored, with a log line).
  void SetSocketProvider(TransportSocketProvider* NewProvider) { Provider = NewProvider; }
  TransportSocketProvider* GetSocketProvider() const { return Provider; }
  bool UsesPlainSockets() const { return Provider == nullptr; }

  // Once per tick: the connections' ticks, then the receive step.
  void Tick();
  void ReceiveStep();
  // The receive step's handling of one item, as if read from a socket
  // (fuzzing and tests; FromBatch: as if from a batched read). False: the
  // step would end here.
  bool HandleReceivedItem(const ReceivedItem& Item, bool FromBatch = false) { return HandleItem(Item, FromBatch); }
  // The tick form of a receive time (seconds on the performance-counter
  // clock): rounded toward negative infinity.
  int64_t ToTimeStampTicks(double Seconds) const;
  // Connectionless send of a whole packet of Bits bits (kind byte
  // included), through the transport's own packet handler when it has one
  // that is not disabled (a refusal sends nothing); (Bits + 7) / 8 bytes go
  // out, none for fewer than one.
  bool LowLevelSendTo(const NetworkAddress& Address, const uint8_t* Data, int64_t Bits);
  // The local address's text with its port, or empty without one.
  String GetLocalAddressText() const;

  // The world the transport serves (held weakly): its failures name it.
  void SetWorld(World* InWorld);
  World* GetWorld() const;
  // The two time-outs a link copies into its transport (HostLimitA and
  // HostLimitB), and the transport's own connect time-out, which replaces
  // the first while a client tries a candidate; seconds, 0: none.
  void SetTimeouts(float First, float Second) {
    FirstTimeout = First;
    SecondTimeout = Second;
  }
  float GetFirstTimeout() const { return FirstTimeout; }
  float GetSecondTimeout() const { return SecondTimeout; }
  float ConnectTimeout = 0.0f;
  PacketHandler* GetPacketHandler() const { return Handler.get(); }
  void SetPacketHandler(std::unique_ptr<PacketHandler> NewHandler) { Handler = std::move(NewHandler); }
  void Shutdown();

  Socket* GetActiveSocket() const;
  // The socket the transport sends through: the provider's, or the host's
  // current one.
  DatagramSocketInterface* GetSocket() const { return GetSendSocket(); }
  Socket* GetCurrentSocket() const { return CurrentSocket; }
  void SetCurrentSocket(Socket* Sock);
  SocketService& GetService() const { return Service; }
  const TransportSettings& GetSettings() const { return Settings; }
  PlatformConnection* GetServerConnection() const { return ServerConnection.get(); }
  int32_t GetConnectionCount() const { return Connections.GetCount(); }
  PlatformConnection* GetConnection(int32_t Index) const { return Connections[Index].get(); }
  PlatformConnection* FindConnection(const NetworkAddress& Address) const;
  int32_t GetSocketCount() const { return Sockets.GetCount(); }
  const ReceiveStatistics& GetStatistics() const { return Statistics; }
  ReceiveStatistics& GetStatisticsForTests() { return Statistics; }
  const DynArray<TransportFailure>& GetFailures() const { return Failures; }
  // The network object ids both ends of this transport's connections name.
  NetworkObjectIdTable& GetObjectIds() { return ObjectIds; }
  const NetworkObjectIdTable& GetObjectIds() const { return ObjectIds; }
  bool IsReceiveThreadRunning() const { return ReceiveThread.joinable(); }
  ReceiveRing* GetRing() const { return Ring.get(); }
  bool IsConnectionLost() const { return ConnectionLost; }
  int32_t GetLocalPort() const { return LocalAddress ? LocalAddress->GetPort() : 0; }
  // The transport's clock: the performance counter, in seconds.
  static double Now();

  // The time (transport clock, seconds) until which the transport's
  // command asked it to hold; 0 when never asked.
  float GetCommandDeadline() const { return CommandDeadline; }
  void SetCommandDeadline(float Seconds) { CommandDeadline = Seconds; }
  // The largest rate value a peer's announcement may set.
  int32_t GetMaxRate() const { return MaxRate; }
  void SetMaxRate(int32_t Rate) { MaxRate = Rate; }
  // Closes an accepted connection and forgets it (not the server
  // connection). Never from inside that connection's own packet handling.
  void DestroyConnection(PlatformConnection& Connection);

  // Kept in GetFailures and reported to the engine object's failure report
  // (when there is an engine object).
  void ReportFailure(int32_t Kind, const String& Text);

  // Tests only: the transport as when the random source gave no handshake
  // key (it then answers no unknown sender).
  void DropHandshakeSecretForTesting();

 private:
  friend class PlatformConnection;
  DatagramSocketInterface* GetReceiveSocket() override;
  SharedRef<NetworkAddress> CreateSenderAddress() override;
  bool HasServerConnectionFailed() override;

  // One item of the step; false ends the step.
  bool HandleItem(const ReceivedItem& Item, bool FromBatch);
  bool ReceiveNext(ReceivedItem& Item);
  void HandleClientError(const ReceivedItem& Item);
  // A datagram of an unknown sender, through the connectionless handshake:
  // the connection a completed handshake made (or moved to the sender), the
  // bytes that followed the cookies in Data; null while the handshake goes
  // on or when it was refused.
  PlatformConnection* AcceptFromUnknownSender(const ReceivedItem& Item, DynArray<uint8_t>& Data);
  // The delivery of a datagram's payload to Connection: the flood count,
  // the receive time stamp, then the connection's packet handling.
  void Deliver(PlatformConnection& Connection, const ReceivedItem& Item, bool FromBatch, const uint8_t* Data,
               int32_t Count);
  // Whether one more connection from Sender's IP address fits both bounds
  // (Moving: a connection already counted that moves there).
  bool HasRoomForConnectionFrom(const NetworkAddress& Sender, const PlatformConnection* Moving) const;
  void MakeCookie(const NetworkAddress& Sender, uint8_t* Out) const;
  void StartReceiveThread();
  void StopReceiveThread();
  void AddToMap(PlatformConnection& Connection);
  void RemoveFromMap(const NetworkAddress& Address);

  // The socket sends and receives go through when no connection chose one.
  DatagramSocketInterface* GetSendSocket() const;
  bool InitProvided(bool AsClient, String& Error);

  TransportSettings Settings;
  SocketService& Service;
  TransportSocketProvider* Provider = nullptr;
  std::unique_ptr<PacketHandler> Handler;
  TransportNotifyTarget* Notify = nullptr;
  bool IsClient = false;
  std::unique_ptr<PlatformConnection> ServerConnection;
  DynArray<std::unique_ptr<PlatformConnection>> Connections;
  HashMap<NetworkAddressKey, PlatformConnection*> AddressMap;
  SharedRef<InternetAddress> LocalAddress;
  std::atomic<Socket*> CurrentSocket{nullptr};
  DynArray<HeldSocket> Sockets;
  // Sockets a connection let go of while the receive thread may read them.
  DynArray<HeldSocket> RetiredSockets;
  std::unique_ptr<ReceiveRing> Ring;
  std::thread ReceiveThread;
  std::atomic<bool> ServerFailed{false};
  std::unique_ptr<BatchedReceiveBuffer> Batch;
  int32_t BatchIndex = 0;
  ReceiveStatistics Statistics;
  DynArray<TransportFailure> Failures;
  NetworkObjectIdTable ObjectIds;
  int32_t MaxRate = 100000;
  float CommandDeadline = 0.0f;
  bool ConnectionLost = false;
  WeakObjectReference OwnWorld;
  float FirstTimeout = 0.0f;
  float SecondTimeout = 0.0f;
  uint8_t Secret[32] = {};
  bool HasSecret = false;
  SharedRef<NetworkAddress> StepSender;
};
