/*
 * Sends and receives datagrams for one client connection or for a host's many, and brings
 * connections up through a cookie handshake. On a client, InitBase binds a socket per local
 * address and the connection then tries the resolved candidates from Tick until one answers. On a
 * host, ReceiveStep looks each sender up in the address map and passes unknown ones to the
 * handshake. Received items come from the thread's ring, the batch buffer or a direct read, and
 * all go through HandleItem. Sends leave at once or as chained tasks, whose results Tick collects
 * under SendLock. Shutdown waits for those tasks and joins the receive thread before it lets the
 * sockets go.
 */
#include "online/actions/transport/platform_transport.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/diagnostics.h"
#include "host/tasks/task_scheduler.h"
#include "host/world/engine_object.h"
#include "host/world/world.h"
#include "host/text/text.h"
#include "online/actions/online_actions_declarations.h"
#include "online/actions/online_tasks.h"
#include "platform/performance_counter.h"
#include "platform/system_random.h"

namespace {

constexpr const char16_t* NoBindAddressText =
    u"The socket service lists no local address to bind to; the transport cannot make a socket.";
constexpr const char16_t* NoSocketServiceText = u"The transport has no socket service.";
constexpr const char16_t* NoConnectionText = u"The transport could not make its connection.";

// Every how many datagrams the flood checks look again.
constexpr int64_t FloodCheckEvery = 128;

String FormatSocketError(const char16_t* What, SocketService& Service, SocketError Code) {
  String Text;
  FormatString(Text, u"%s: %s (%d)", What, Service.DescribeErrorCode(Code), int32_t(Code));
  return Text;
}

}  // namespace

// ---------------------------------------------------------------------------
// PlatformConnection

PlatformConnection::PlatformConnection(PlatformTransport& Owner) : Transport(Owner) {
  // Only the starting mode: CreateAndInitConnection forces single-socket mode when there is a
  // provider, and InitFromAddressObject does so for the connections a host accepts.
  Mode = Owner.GetSettings().SingleSocketMode ? ConnectionMode::SingleSocket : ConnectionMode::Plain;
  GracePeriod = Owner.GetSettings().GracePeriod;
}

// Queued send tasks hold a plain pointer to this connection and lock its SendLock, so they have to
// finish before the members go.
PlatformConnection::~PlatformConnection() {
  FlushPendingSend();
  Resolution.reset();
}

// Outside single-socket mode ChosenSocket stays null here, and Tick picks one for each candidate.
// With a provider the current socket is not set by InitProvided, and SendRaw then falls back to
// the transport's send socket.
void PlatformConnection::InitBase(Socket* Sock, int32_t MaxPacketIn, int32_t OverheadIn) {
  MaxPacket = ClampPacketSize(MaxPacketIn);
  Overhead = ClampOverhead(OverheadIn);
  if (Mode == ConnectionMode::SingleSocket) ChosenSocket = Sock;
}

// In the resolving case true means only that the lookup has started: its failure comes later, from
// Tick through ReportFailure. In single-socket mode the address is known, or refused, before the
// return.
bool PlatformConnection::InitFromAddressText(const String& Text, int32_t PortIn, int32_t MaxPacketIn,
                                             int32_t OverheadIn) {
  InitBase(Transport.GetCurrentSocket(), MaxPacketIn, OverheadIn);
  AddressText = Text;
  Port = PortIn;
  if (Mode != ConnectionMode::SingleSocket) {
    Mode = ConnectionMode::Resolving;
    String PortText;
    FormatString(PortText, u"%d", PortIn);
    Resolution = std::make_unique<AsyncAddressResolution>(Transport.GetService(), Text, PortText);
    return true;
  }
  // Single-socket mode: the text now, on the transport's current socket.
  if (TransportSocketProvider* Provider = Transport.GetSocketProvider()) {
    PeerAddress = Provider->ResolveAddress(Text, PortIn);
    if (!PeerAddress || !PeerAddress->IsValid()) {
      Close();
      return false;
    }
  } else {
    DynArray<SharedRef<InternetAddress>> Found;
    String PortText;
    FormatString(PortText, u"%d", PortIn);
    if (Transport.GetService().GetAddressInfo(Text, PortText, Found) != SocketError::NoError || Found.IsEmpty()) {
      Close();
      return false;
    }
    // Only the first address counts here, because single-socket mode keeps no candidate list to
    // fall back on.
    PeerAddress = Found[0];
  }
  SendHello();
  return true;
}

// The host's side of a connection: the peer has already proved its address, so the state is open
// at once and no hello is sent. The address is cloned because the object passed in may be the
// sender that the next read overwrites.
void PlatformConnection::InitFromAddressObject(const NetworkAddress& Address, int32_t MaxPacketIn, int32_t OverheadIn) {
  Mode = ConnectionMode::SingleSocket;
  InitBase(Transport.GetCurrentSocket(), MaxPacketIn, OverheadIn);
  PeerAddress = Address.Clone();
  AddressText = Address.ToString(false);
  // HasRoomForConnectionFrom compares this value, so it has to change together with PeerAddress,
  // as the Restart branch does.
  PeerIp = Address.GetRawIp();
  SocketState = ConnectionSocketOpen;
}

// While a candidate is tried, a ConnectTimeout of 0 means "not set" and the first timeout stands
// in. Tick uses the result as the time one candidate gets; 0 or less means that a candidate never
// times out.
float PlatformConnection::GetTimeout() const {
  if (Mode == ConnectionMode::TryingCandidate)
    return Transport.ConnectTimeout != 0.0f ? Transport.ConnectTimeout : Transport.GetFirstTimeout();
  return Transport.GetSecondTimeout();
}

// NextCandidate already points past the candidate being tried, so the test asks whether another
// one is left. With three candidates and the first failing, NextCandidate is 1 and the mode goes
// back to TryNext with nothing reported; only the last failure reaches ReportFailure.
void PlatformConnection::HandleFailure(int32_t Code) {
  if (NextCandidate < Candidates.GetCount() && Mode != ConnectionMode::SingleSocket &&
      Mode != ConnectionMode::Settled && Mode != ConnectionMode::Failed) {
    FlagWord &= ~1;
    Mode = ConnectionMode::TryNext;
    return;
  }
  Mode = ConnectionMode::Failed;
  ReportFailure(Code);
}

String PlatformConnection::GetPeerAddressText(bool WithPort) const {
  return PeerAddress ? PeerAddress->ToString(WithPort) : String();
}

void PlatformConnection::SetConnectTexts(const String (&Texts)[3]) {
  for (int32_t Index = 0; Index < 3; ++Index) ConnectTexts[Index] = Texts[Index];
}

// Starts again from the first address. Called while Tick handles a finished lookup, it leaves
// TryNext for the switch that follows, so the first hello goes out in the same tick.
void PlatformConnection::SetCandidates(const DynArray<SharedRef<InternetAddress>>& Addresses) {
  Candidates = Addresses;
  NextCandidate = 0;
  Mode = ConnectionMode::TryNext;
}

// An error and an empty list are treated alike and reported as HostNotFound, whatever code the
// lookup gave. The mode is left at Failed, and the switch in the same Tick then closes the
// connection.
void PlatformConnection::ResolveCompletionBody() {
  if (Resolution->GetResult() != SocketError::NoError || Resolution->GetAddresses().IsEmpty()) {
    Resolution.reset();
    Mode = ConnectionMode::Failed;
    ReportFailure(int32_t(SocketError::HostNotFound));
    return;
  }
  // Has to come before the reset, which destroys the object the addresses are read from.
  SetCandidates(Resolution->GetAddresses());
  Resolution.reset();
}

// Send results come first, then a finished lookup, then the mode: both earlier steps may change
// the mode, and the switch acts on the change in the same tick.
void PlatformConnection::Tick() {
  {
    DynArray<SendResult> Taken;
    {
      // The results are taken under the lock but handled outside it. A failure is reported to the
      // engine, and a send or flush made from there would lock SendLock again, which std::mutex
      // does not allow on one thread.
      std::lock_guard<std::mutex> Guard(SendLock);
      Taken = std::move(SendResults);
      SendResults.Empty();
    }
    for (const SendResult& Result : Taken) HandleSendError(Result);
  }
  if (Mode == ConnectionMode::Resolving && Resolution && Resolution->IsDone()) ResolveCompletionBody();
  switch (Mode) {
    case ConnectionMode::Answered:
      // The chosen socket becomes the transport's before the others go.
      if (ChosenSocket) Transport.SetCurrentSocket(ChosenSocket);
      // The mode must still be Answered here: that is what makes ReleaseSockets keep the chosen
      // socket. Setting Settled first would drop it.
      ReleaseSockets();
      Mode = ConnectionMode::Settled;
      return;
    case ConnectionMode::Failed:
      // Leaving Failed before closing makes this branch run once; later ticks find Settled and do
      // nothing.
      Mode = ConnectionMode::Settled;
      SocketState = ConnectionSocketClosed;
      Close();
      return;
    case ConnectionMode::TryNext:
      break;
    case ConnectionMode::TryingCandidate:
      // A candidate that does not answer in time gives way to the next.
      if (GetTimeout() > 0.0f && PlatformTransport::Now() - CandidateTime > double(GetTimeout())) {
        HandleFailure(int32_t(SocketError::TimedOut));
        return;
      }
      // The hello (or the answer to a challenge) goes again until the host
      // welcomes the connection.
      if (HasCookie) {
        SendResponse();
      } else {
        SendHello();
      }
      return;
    default:
      return;
  }
  // Cleared so that the test after the search tells whether this candidate found a socket, not
  // whether an earlier one did.
  ChosenSocket = nullptr;
  if (NextCandidate < Candidates.GetCount()) {
    const SharedRef<InternetAddress>& Candidate = Candidates[NextCandidate];
    for (const HeldSocket& Own : OwnSockets) {
      // The first own socket of the candidate's protocol.
      InternetAddress Bound;
      if (Own.Sock && Own.Sock->GetAddress(Bound) && Bound.GetProtocolType() == Candidate->GetProtocolType()) {
        ChosenSocket = Own.Sock;
        // The entry shares ownership, so the chosen socket has a holder of its own when OwnSockets
        // is handed to the transport.
        ChosenEntry = Own;
        break;
      }
    }
    if (ChosenSocket) {
      PeerAddress = Candidate;
      // A cookie is tied to the key of the host that made it, and the next candidate may be
      // another host, so the handshake begins again with a hello.
      HasCookie = false;
      Mode = ConnectionMode::TryingCandidate;
      CandidateTime = PlatformTransport::Now();
      // Mode and index must be set before the hello. A direct send that fails calls
      // HandleSendError at once, and that reads both to decide whether another candidate is left.
      ++NextCandidate;
      SendHello();
      return;
    }
  }
  // No failure is reported on this path. The transport's Tick reads the Failed mode right after
  // this call and sets ServerFailed; the next tick of the connection closes it.
  Mode = ConnectionMode::Failed;
}

// Reached for Data and Welcome packets, not for a Challenge, so a candidate counts as answered
// only once the host has accepted the connection. A Welcome comes with no data and a count of 0:
// it changes the state without reaching the notify target. Clearing the error time ends the grace
// period that HandleClientError may have begun.
void PlatformConnection::ReceivedPacket(const uint8_t* Data, int32_t Count) {
  FirstReceiveErrorTime = 0.0;
  if (Mode != ConnectionMode::SingleSocket && Mode != ConnectionMode::Settled) Mode = ConnectionMode::Answered;
  SocketState = ConnectionSocketOpen;
  if (Count > 0 && Transport.Notify) Transport.Notify->OnPacket(*this, Data, Count);
}

// Needs the packet handler to be in place already: without one the callback is dropped, not kept
// for later.
void PlatformConnection::SetReadyCallback(std::function<void()> Callback) {
  if (!Handler || !Callback) return;
  Handler->SetReadyCallback(BoundFunction<void()>::CreateLambda(std::move(Callback)));
}

void PlatformConnection::SendHello() {
  const uint8_t Hello = uint8_t(TransportPacketKind::Hello);
  SendRaw(&Hello, 1);
}

// One kind byte, then the cookie exactly as the host sent it. The host recomputes the cookie from
// the sender's address and compares, so it needs nothing stored to check this.
void PlatformConnection::SendResponse() {
  uint8_t Response[1 + HandshakeCookieBytes];
  Response[0] = uint8_t(TransportPacketKind::Response);
  std::memcpy(Response + 1, Cookie, HandshakeCookieBytes);
  SendRaw(Response, sizeof(Response));
}

// Sends the bytes as they are, without the packet handler: handshake packets come here directly,
// while LowLevelSend runs the handler first. Without a valid peer address or a socket the packet
// is dropped silently.
void PlatformConnection::SendRaw(const uint8_t* Data, int32_t Count) {
  DatagramSocketInterface* Sock = ChosenSocket ? ChosenSocket : Transport.GetSendSocket();
  if (!PeerAddress || !PeerAddress->IsValid() || !Sock || Count < 1) return;
  // A successful send matters only while an error period is running, because it ends that period.
  // The flag is read here, on the caller's side, since FirstSendErrorTime is not guarded by
  // SendLock and the task must not touch it.
  const bool WindowOpen = GracePeriod > 0.0f && FirstSendErrorTime != 0.0;
  if (!Transport.GetSettings().AsyncSends) {
    int32_t Sent = 0;
    if (Sock->SendToAddress(Data, Count, Sent, *PeerAddress)) {
      if (WindowOpen) HandleSendError(SendResult{Sent, 0});
    } else {
      HandleSendError(SendResult{0, int32_t(Sock->GetLastError())});
    }
    return;
  }
  // Ordered: each task waits for the one before it. A send made while the
  // last queued task has not started joins that task's batch, so a burst of
  // sends costs one task rather than one each, in call order all the same.
  std::lock_guard<std::mutex> Guard(SendLock);
  // Started is set under the same lock, so a batch seen here as not started cannot begin walking
  // its packets while one is being added.
  if (OpenBatch && !OpenBatch->Started) {
    OpenBatch->Add(Data, Count, WindowOpen);
    return;
  }
  // Shared between the task's closure and OpenBatch, so it lives until both have let go. The
  // connection pointer inside is a plain one and relies on the destructor's flush.
  auto Batch = std::make_shared<SendWorkItem>();
  Batch->Connection = this;
  Batch->Sock = Sock;
  Batch->To = PeerAddress;
  Batch->Add(Data, Count, WindowOpen);
  TaskEventList Prerequisites;
  // The list holds a reference of its own to the previous event, which ReleaseTaskEvents gives
  // back after the dispatch.
  if (PendingSendEvent) Prerequisites.Add(TaskEventRef(PendingSendEvent.Get()).Detach());
  OnlineCallableTask::Maker Made = OnlineCallableTask::Create(&Prerequisites, TaskThreadAny);
  Made.Node->SetWork([Batch] { AsyncSendBody(*Batch); });
  // Keeping only the newest event is enough: each task waits for the one before, so waiting for
  // the last waits for the whole chain.
  PendingSendEvent = Made.Node->GetCompletionEvent();
  OpenBatch = Batch;
  OnlineCallableTask::Dispatch(Made);
  ReleaseTaskEvents(Prerequisites);
}

// The offset is taken before the bytes are appended. Packets of 10 and 5 bytes get offsets 0 and
// 10 in a buffer of 15. Offsets are kept instead of pointers because the buffer may move as it
// grows. Once the batch is in OpenBatch, SendLock must be held.
void SendWorkItem::Add(const uint8_t* Data, int32_t Count, bool WindowOpen) {
  Packets.Add(Packet{Bytes.GetCount(), Count, WindowOpen});
  Bytes.Append(Data, Count);
}

// Runs on a task thread, so it decides nothing about the connection: it sends, notes the results
// and leaves the mode and the error times to the next Tick.
void AsyncSendBody(SendWorkItem& Work) {
  DynArray<SendResult> Results;
  {
    // From here on later sends start a batch of their own.
    std::lock_guard<std::mutex> Guard(Work.Connection->SendLock);
    Work.Started = true;
  }
  for (const SendWorkItem::Packet& Each : Work.Packets) {
    SendResult Result;
    if (Work.Sock->SendToAddress(Work.Bytes.GetData() + Each.Offset, Each.Count, Result.BytesSent, *Work.To)) {
      // A success is worth a result only if an error period was running when the packet was
      // queued; failures are noted in either case.
      if (!Each.WindowOpen) continue;
    } else {
      Result.ErrorCode = int32_t(Work.Sock->GetLastError());
    }
    Results.Add(Result);
  }
  if (Results.IsEmpty()) return;
  std::lock_guard<std::mutex> Guard(Work.Connection->SendLock);
  Work.Connection->SendResults.Append(Results);
}

// Packets sent while the address is being resolved, or between two candidates, are dropped and not
// queued, as there is no settled peer yet.
void PlatformConnection::LowLevelSend(const uint8_t* Data, int64_t Bits) {
  if (Mode == ConnectionMode::Resolving || Mode == ConnectionMode::TryNext) return;
  if (Handler && !Handler->IsDisabled()) {
    const PacketHandler::Outgoing Out = Handler->ProcessOutgoing(Data, Bits, 0);
    if (Out.Refused || !Out.Data) return;
    // From here on the handler's output stands in for the caller's bytes, and its length may
    // differ from what came in.
    Data = Out.Data;
    Bits = Out.Bits;
  }
  // Rounded up to whole bytes: 9 bits give (9 + 7) / 8 = 2. The next check counts one byte more
  // for the kind in front, so the largest payload is MaxTransportDatagramBytes - 1.
  const int64_t Bytes = (Bits + 7) / 8;
  if (Bytes < 1 || Bytes + 1 > MaxTransportDatagramBytes) return;
  uint8_t Packet[MaxTransportDatagramBytes];
  Packet[0] = uint8_t(TransportPacketKind::Data);
  std::memcpy(Packet + 1, Data, size_t(Bytes));
  SendRaw(Packet, int32_t(Bytes + 1));
}

void PlatformConnection::Flush(bool Final) {
  Control.Flush();
  if (Final) FlushPendingSend();
}

// Blocks until the whole chain of send tasks has run. It must not be called with SendLock held,
// because the tasks take that lock to start and to store results. Their results stay in
// SendResults until a Tick collects them.
void PlatformConnection::FlushPendingSend() {
  if (!PendingSendEvent) return;
  TaskEvent* Waits[1] = {PendingSendEvent.Get()};
  GetTaskScheduler().WaitForEvents(std::span<TaskEvent* const>(Waits, 1), TaskThreadAny);
  PendingSendEvent.Reset();
  std::lock_guard<std::mutex> Guard(SendLock);
  // The batch has been sent by now; letting it go frees its bytes and makes the next send start a
  // new task.
  OpenBatch.reset();
}

// Takes the result of one send, at once for direct sends or from Tick for queued ones. A code of 0
// is a success and ends the grace period. With a GracePeriod of 5, a first error at 10 s only
// starts the period, one at 12 s is ignored, and one at 15 s or later counts, unless a success
// came between them.
void PlatformConnection::HandleSendError(const SendResult& Result) {
  if (Result.ErrorCode == 0) {
    FirstSendErrorTime = 0.0;
    return;
  }
  // A full send buffer loses this datagram but says nothing about the peer, so it does not start
  // the grace period.
  if (Result.ErrorCode == int32_t(SocketError::WouldBlock)) return;
  const double Now = PlatformTransport::Now();
  if (GracePeriod > 0.0f) {
    if (FirstSendErrorTime == 0.0) {
      FirstSendErrorTime = Now;
      return;
    }
    if (Now - FirstSendErrorTime < double(GracePeriod)) return;
  }
  // Close sets this before its last flush, so errors from the closing sends are not reported as a
  // lost connection.
  if (Closing) return;
  ++ErrorCount;
  if (NextCandidate < Candidates.GetCount() && Mode != ConnectionMode::SingleSocket &&
      Mode != ConnectionMode::Settled && Mode != ConnectionMode::Failed) {
    // The next candidate gets a grace period of its own and does not inherit the one just used up.
    FirstSendErrorTime = 0.0;
    Mode = ConnectionMode::TryNext;
    return;
  }
  Mode = ConnectionMode::Failed;
  ReportFailure(Result.ErrorCode);
}

// On a host, an error tied to one client's address is only counted: the connection stays open and
// the other clients are not affected.
void PlatformConnection::HandleReceiveError(int32_t Code) {
  (void)Code;
  ++ErrorCount;
}

void PlatformConnection::ReportFailure(int32_t Code) {
  String Text;
  FormatString(Text, u"Connection failed: %s (%d), %s", Transport.GetService().DescribeErrorCode(SocketError(Code)),
               Code, Describe().GetText());
  Transport.ReportFailure(TransportFailureConnectionLost, Text);
}

// What is let go depends on the mode. In single-socket mode the socket is the transport's and
// nothing happens. In Answered mode the chosen socket stays in use. In other modes the connection
// gives up its chosen socket as well, and later sends fall back to the transport's.
void PlatformConnection::ReleaseSockets() {
  if (Mode == ConnectionMode::SingleSocket) return;
  if (Mode == ConnectionMode::Answered && !ChosenSocket) return;
  if (Mode != ConnectionMode::Answered) {
    if (ChosenSocket == ChosenEntry.Sock) ChosenSocket = nullptr;
    ChosenEntry = HeldSocket{};
  }
  // With an empty list the check for a further candidate fails everywhere, so a later error cannot
  // start another attempt.
  Candidates.Empty();
  // The receive thread may still be reading one of them: the transport keeps
  // them until it has stopped.
  for (HeldSocket& Own : OwnSockets) Transport.RetiredSockets.Add(std::move(Own));
  OwnSockets.Empty();
}

// The order matters. Settled makes ReleaseSockets drop the chosen socket, and Closing silences
// late send errors. The control channel is flushed and closed while the socket is still chosen.
// The flush of queued sends can come last because the own sockets are only handed to the
// transport, which holds them until Shutdown.
void PlatformConnection::Close() {
  if (Mode != ConnectionMode::SingleSocket) Mode = ConnectionMode::Settled;
  Closing = true;
  Control.Flush();
  Control.BeginClose();
  ReleaseSockets();
  SocketState = ConnectionSocketClosed;
  FlushPendingSend();
}

String PlatformConnection::Describe() const {
  String Text;
  const char16_t* State = SocketState == ConnectionSocketPending ? u"pending"
                          : SocketState == ConnectionSocketOpen  ? u"open"
                          : SocketState == ConnectionSocketClosed ? u"closed"
                                                                  : u"invalid";
  const String Peer = PeerAddress ? PeerAddress->ToString(true) : String(u"no peer address");
  String Local = Transport.GetLocalAddressText();
  // While candidates are tried, the connection's socket may be another than the transport's
  // current one, so its own bound address is the more exact text.
  if (ChosenSocket) {
    InternetAddress Bound;
    if (ChosenSocket->GetAddress(Bound)) Local = Bound.ToString(true);
  }
  if (Local.IsEmpty()) Local = String(u"no local address");
  const String Player = PlayerId && PlayerId->IsValid() ? PlayerId->ToString() : String(u"no player");
  FormatString(Text, u"[%s] peer %s, local %s, player %s, %s", AddressText.GetText(), Peer.GetText(), Local.GetText(),
               Player.GetText(), State);
  return Text;
}

// ---------------------------------------------------------------------------
// PlatformTransport

double PlatformTransport::Now() { return double(ReadPerformanceCounter()) * SecondsPerCount; }

// Fields not assigned here, such as ReceiveThread, BatchSize and GracePeriod, keep the values that
// TransportSettings starts with.
TransportSettings ReadModuleTransportSettings() {
  // The receive thread's wait: the setting's units times a factor, whole
  // microseconds (250 units give 10 ms).
  constexpr double WaitMicrosecondsPerUnit = 40.0;
  TransportSettings Out;
  Out.SingleSocketMode = ConnectionModeSetting.GetForCurrentThread() != 0;
  Out.AsyncSends = AsyncSendsSetting.GetForCurrentThread() != 0;
  Out.ReceiveRingSize = ReceiveRingSizeSetting.GetForCurrentThread();
  Out.BatchedReceive = BatchedReceiveSetting.GetForCurrentThread() != 0;
  Out.ReceiveTimeStamps = ReceiveTimeStampsSetting.GetForCurrentThread() != 0;
  const double WaitMicroseconds = std::floor(double(ReceiveLoopTimeSetting.GetForCurrentThread()) * WaitMicrosecondsPerUnit);
  // A negative setting ends as a wait of 0 and not as a negative time.
  Out.ThreadTimes.WaitSeconds = std::max(WaitMicroseconds, 0.0) / 1e6;
  Out.ThreadTimes.BackOffSeconds = double(ReceiveBackOffSetting.GetForCurrentThread());
  Out.PacketHandlerTickInterval = double(PacketHandlerTickInterval);
  // A result of 0 turns off the time limit in ReceiveStep, which then reads until nothing is
  // waiting.
  Out.MaxReceiveTime = std::max(double(ReceiveStepSecondsSetting.GetForCurrentThread()), 0.0);
  Out.TimeCheckInterval = ReceiveTimeCheckIntervalSetting.GetForCurrentThread();
  Out.FloodDetection = FloodDetectionSetting.GetForCurrentThread() != 0;
  Out.AllowedStepMilliseconds = FloodStepMillisecondsSetting.GetForCurrentThread();
  // A setting of 0 or less still leaves room for one connection; HasRoomForConnectionFrom applies
  // the same lower bound.
  Out.ConnectionsPerAddress = ConnectionsPerAddressSetting.GetAtLeast(1);
  Out.MaxConnections = MaxConnectionsSetting.GetAtLeast(1);
  return Out;
}

PlatformTransport::PlatformTransport(const TransportSettings& SettingsIn, SocketService& ServiceIn)
    : Settings(SettingsIn), Service(ServiceIn) {
  // The key of the handshake cookies: random per transport, never sent.
  // Without the system's random source there is no key a sender cannot
  // guess, so the transport then accepts no unknown sender.
  HasSecret = FillSystemRandom(Secret, sizeof(Secret));
  if (!HasSecret)
    LogMessage(u"No handshake key: the system's random source did not answer; unknown senders are refused",
               LogVerbosity::Error, u"Transport");
}

// Brings about the state that follows a failed random source: AcceptFromUnknownSender then returns
// before it makes or checks a cookie.
void PlatformTransport::DropHandshakeSecretForTesting() {
  std::memset(Secret, 0, sizeof(Secret));
  HasSecret = false;
}

// Shutdown comes first, so the provider hears of each closing connection before it hears that the
// transport is gone. After an earlier Shutdown there are no connections left to announce.
PlatformTransport::~PlatformTransport() {
  Shutdown();
  if (Provider) Provider->OnTransportGone(*this);
}

// Returns a bound socket that the caller must take ownership of, or null with Error filled in.
// Each failure after the creation destroys the socket, so none is left behind. Error is not
// touched on success.
Socket* PlatformTransport::CreateBoundSocket(const InternetAddress& Address, int32_t Port, bool Reuse,
                                             int32_t ReceiveSize, int32_t SendSize, String& Error) {
  Socket* Sock = Service.CreateSocket(InternedName(PredefinedName::DatagramSocket), String(u"Transport"),
                                      Address.GetProtocolType());
  if (!Sock) {
    Error = FormatSocketError(u"Cannot make a datagram socket", Service, Service.GetLastErrorCode());
    return nullptr;
  }
  // By its error text this makes the socket non-blocking. The direct read loop depends on that: it
  // goes on until the socket says nothing is waiting, and a blocking read would hold up the tick
  // instead.
  if (!Service.HasImplicitOptionA() && !Sock->EnableOptionA()) {
    Error = FormatSocketError(u"Cannot make the socket non-blocking", Service, Service.GetLastErrorCode());
    Service.DestroySocket(Sock);
    return nullptr;
  }
  Sock->SetReuseAddr(Reuse);
  Sock->EnableOptionB();
  int32_t Actual = 0;
  // Actual is not looked at: the system may grant another size than the one asked for, and that is
  // no reason to fail.
  Sock->SetReceiveBufferSize(ReceiveSize, Actual);
  Sock->SetSendBufferSize(SendSize, Actual);
  InternetAddress Bind = Address;
  Bind.SetPort(Port);
  // One try for the asked port plus PortAttempts more: a value of 3 gives 4 tries. A result of 0
  // means that none could be bound. Since another port may be taken, InitAndReadPort reads the
  // real one back.
  if (Service.BindNextPort(Sock, Bind, Settings.PortAttempts + 1, 1) == 0) {
    Error = FormatSocketError(u"Cannot bind the socket", Service, Service.GetLastErrorCode());
    Service.DestroySocket(Sock);
    return nullptr;
  }
  if (!Sock->EnableOptionC()) {
    Error = FormatSocketError(u"Cannot set the socket's receive-time option", Service, Service.GetLastErrorCode());
    Service.DestroySocket(Sock);
    return nullptr;
  }
  return Sock;
}

// Makes no socket, starts no thread and sets no current socket: reads and sends ask the provider
// for its socket each time.
bool PlatformTransport::InitProvided(bool AsClient, String& Error) {
  IsClient = AsClient;
  if (!Provider->GetSocket()) {
    Error = String(NoSocketServiceText);
    return false;
  }
  Error = String();
  // The provider's sockets belong to a registry of one thread.
  if (Settings.ReceiveThread)
    LogMessage(u"The transport's sockets are provided: its receive thread setting is ignored", LogVerbosity::Log,
               u"Transport");
  return true;
}

// A client binds every local address it can, on port 0 so that the system picks a free port,
// because it does not know yet which protocol the server's address will need. A host stops at the
// first address that binds.
bool PlatformTransport::InitBase(bool AsClient, int32_t Port, bool Reuse, String& Error) {
  if (Provider) return InitProvided(AsClient, Error);
  IsClient = AsClient;
  const int32_t Size = AsClient ? ClientBufferBytes : HostBufferBytes;
  DynArray<SharedRef<InternetAddress>> BindAddresses;
  Service.GetLocalBindAddresses(BindAddresses);
  if (BindAddresses.IsEmpty()) {
    Error = String(NoBindAddressText);
    return false;
  }
  Error = String();
  for (const SharedRef<InternetAddress>& Address : BindAddresses) {
    String Attempt;
    if (Socket* Sock = CreateBoundSocket(*Address, AsClient ? 0 : Port, Reuse, Size, Size, Attempt)) {
      Sockets.Add(HeldSocket{Sock, SharedRef<Socket>(Sock)});
      if (!AsClient) break;
    } else {
      // One failed address is not fatal. The text of the last failure is kept and reaches the
      // caller only if no address could be bound.
      Error = Attempt;
    }
  }
  if (Sockets.IsEmpty()) {
    if (Error.IsEmpty()) Error = String(NoSocketServiceText);
    return false;
  }
  Error = String();
  // Set before the receive thread starts, so the thread finds a socket from its first read.
  if (!CurrentSocket.load()) SetCurrentSocket(Sockets[0].Sock);
  if (Settings.ReceiveThread) {
    StartReceiveThread();
  } else if (Settings.BatchedReceive) {
    // Used only without a receive thread, and never smaller than 32 datagrams: a BatchSize of 8
    // gives 32.
    Batch = std::make_unique<BatchedReceiveBuffer>(std::max(Settings.BatchSize, 32), MaxTransportDatagramBytes);
  }
  return true;
}

// The release store pairs with the acquire load in GetReceiveSocket, as the receive thread reads
// this pointer while a tick may change it. A null socket leaves the last local address in place.
void PlatformTransport::SetCurrentSocket(Socket* Sock) {
  CurrentSocket.store(Sock, std::memory_order_release);
  if (!Sock) return;
  if (!LocalAddress) LocalAddress = Service.CreateInternetAddress();
  Sock->GetAddress(*LocalAddress);
}

// InitBase has to run before the connection is made: it binds the sockets the connection is given
// and sets the current socket that single-socket mode reads.
bool PlatformTransport::CreateAndInitConnection(TransportNotifyTarget* NotifyIn, const String& Text, int32_t Port,
                                                String& Error) {
  Notify = NotifyIn;
  if (!InitBase(true, 0, false, Error)) return false;
  ServerConnection = std::make_unique<PlatformConnection>(*this);
  if (!ServerConnection) {
    Error = String(NoConnectionText);
    return false;
  }
  ServerConnection->SetPacketHandler(std::make_unique<PacketHandler>());
  PlatformConnection& Connection = *ServerConnection;
  if (Provider) {
    // One socket, and an address the provider reads at once.
    Connection.SetMode(ConnectionMode::SingleSocket);
    if (!Connection.InitFromAddressText(Text, Port, 0, 0)) {
      Error = String(NoConnectionText);
      return false;
    }
    Provider->OnConnectionMade(Connection);
    return true;
  }
  if (Connection.GetMode() != ConnectionMode::SingleSocket) {
    // The connection tries the sockets itself until one answers.
    Connection.OwnSockets = Sockets;
    // Ownership now lies with the connection. CurrentSocket still points at the first socket, so
    // receiving has something to read until the connection chooses.
    Sockets.Empty();
  } else {
    // Runs backwards, so removing an entry does not shift the ones still to be visited.
    for (int32_t Index = Sockets.GetCount() - 1; Index >= 0; --Index)
      if (Sockets[Index].Sock != CurrentSocket.load()) Sockets.RemoveAt(Index);
  }
  return Connection.InitFromAddressText(Text, Port, 0, 0);
}

bool PlatformTransport::InitAndReadPort(TransportNotifyTarget* NotifyIn, int32_t Port, bool Reuse, int32_t& OutPort,
                                        String& Error) {
  Notify = NotifyIn;
  if (!InitBase(false, Port, Reuse, Error)) return false;
  OutPort = GetLocalPort();
  return true;
}

// While a client tries candidates, the socket in use is the connection's choice; the current one
// follows only once a candidate has answered.
Socket* PlatformTransport::GetActiveSocket() const {
  if (ServerConnection && ServerConnection->GetMode() != ConnectionMode::SingleSocket &&
      ServerConnection->GetChosenSocket())
    return ServerConnection->GetChosenSocket();
  return CurrentSocket.load();
}

// The server connection is compared directly because it is never put in the map, which holds
// accepted connections only.
PlatformConnection* PlatformTransport::FindConnection(const NetworkAddress& Address) const {
  if (ServerConnection && ServerConnection->GetPeerAddress() && ServerConnection->GetPeerAddress()->Equals(Address))
    return ServerConnection.get();
  PlatformConnection* const* Found = AddressMap.Find(NetworkAddressKey{Address.Clone()});
  return Found ? *Found : nullptr;
}

// The key is built from the connection's own address object, and the map holds a plain pointer. An
// entry must therefore be removed before the connection changes its address or is destroyed.
void PlatformTransport::AddToMap(PlatformConnection& Connection) {
  AddressMap.Add(NetworkAddressKey{Connection.GetPeerAddress()}, &Connection);
}

void PlatformTransport::RemoveFromMap(const NetworkAddress& Address) {
  AddressMap.Remove(NetworkAddressKey{Address.Clone()});
}

DatagramSocketInterface* PlatformTransport::GetSendSocket() const {
  if (Provider) return Provider->GetSocket();
  return CurrentSocket.load();
}

// Sends to an address that need not have a connection, as the challenge does. It adds no kind
// byte, so the caller includes one. True means that the socket took the datagram, not that it
// arrived.
bool PlatformTransport::LowLevelSendTo(const NetworkAddress& Address, const uint8_t* Data, int64_t Bits) {
  DatagramSocketInterface* Sock = Provider ? Provider->GetSocket() : GetActiveSocket();
  if (!Sock || !Address.IsValid() || Bits < 1) return false;
  if (Handler && !Handler->IsDisabled()) {
    const PacketHandler::Outgoing Out = Handler->ProcessOutgoing(Data, Bits, 0);
    if (Out.Refused || !Out.Data) return false;
    Data = Out.Data;
    Bits = Out.Bits;
  }
  const int32_t Count = int32_t(std::min<int64_t>((Bits + 7) / 8, MaxTransportDatagramBytes));
  if (Count < 1) return false;
  int32_t Sent = 0;
  return Sock->SendToAddress(Data, Count, Sent, Address);
}

String PlatformTransport::GetLocalAddressText() const {
  return LocalAddress ? LocalAddress->ToString(true) : String();
}

void PlatformTransport::SetWorld(World* InWorld) { OwnWorld.Set(InWorld); }

World* PlatformTransport::GetWorld() const { return static_cast<World*>(OwnWorld.Get()); }

// Records the failure and tells the engine, whichever side failed. Only a client's lost connection
// sets the flags; ServerFailed is the atomic one, which HasServerConnectionFailed can read from
// another thread.
void PlatformTransport::ReportFailure(int32_t Kind, const String& Text) {
  Failures.Add(TransportFailure{Kind, Text});
  if (EngineObject* Engine = GetEngineObject()) Engine->ReportTransportFailure(GetWorld(), this, Kind, Text);
  if (Kind == TransportFailureConnectionLost && ServerConnection) {
    ConnectionLost = true;
    ServerFailed.store(true, std::memory_order_release);
  }
}

void PlatformTransport::Tick() {
  if (ServerConnection) {
    ServerConnection->Tick();
    // Needed because a connection that runs out of candidates goes to Failed without calling
    // ReportFailure.
    if (ServerConnection->GetMode() == ConnectionMode::Failed) ServerFailed.store(true, std::memory_order_release);
  }
  for (const std::unique_ptr<PlatformConnection>& Connection : Connections) Connection->Tick();
  // Kept out of the loop above because it can accept senders and so add to Connections.
  ReceiveStep();
}

// ---- The receive thread

DatagramSocketInterface* PlatformTransport::GetReceiveSocket() { return CurrentSocket.load(std::memory_order_acquire); }

// A new object on each call, unlike StepSender, which the direct reads fill again and again.
SharedRef<NetworkAddress> PlatformTransport::CreateSenderAddress() {
  return SharedRef<NetworkAddress>(new InternetAddress());
}

bool PlatformTransport::HasServerConnectionFailed() { return ServerFailed.load(std::memory_order_acquire); }

void PlatformTransport::StartReceiveThread() {
  // The ring must exist before the thread does, since the thread's first act is to call Run on it.
  Ring = std::make_unique<ReceiveRing>(Settings.ReceiveRingSize);
  ReceiveThread = std::thread([this] { Ring->Run(*this, Settings.ThreadTimes); });
}

void PlatformTransport::StopReceiveThread() {
  if (!ReceiveThread.joinable()) return;
  // Stop has to come before the join, which waits for Run to return. The ring itself stays, so
  // items already received can still be popped.
  Ring->Stop();
  ReceiveThread.join();
}

// ---- The receive step

bool PlatformTransport::ReceiveNext(ReceivedItem& Item) {
  // The caller uses one item for the whole step, so the previous datagram's error, time and bytes
  // are cleared first. False means there is nothing more to read in this step; an error worth
  // handling is returned as true with ErrorCode set.
  Item.Clear();
  if (Ring) {
    if (Statistics.DropAll) {
      Statistics.Dropped += Ring->DiscardAll();
      return false;
    }
    while (Ring->Pop(Item)) {
      if (Item.Data.GetCount() > MaxTransportDatagramBytes) continue;
      // Skipped and not returned as false, which would end the step with items still in the ring.
      if (Item.ErrorCode != 0 && SortSocketError(Item.ErrorCode) == SocketErrorKind::NothingWaiting) continue;
      return true;
    }
    return false;
  }
  DatagramSocketInterface* Sock = GetSendSocket();
  // The server's replies come to the socket that the hello left from, which is the connection's
  // choice while candidates are tried.
  if (ServerConnection && ServerConnection->GetChosenSocket()) Sock = ServerConnection->GetChosenSocket();
  if (!Sock) return false;
  if (Batch && !Provider) {
    // The cast holds only because this branch excludes a provider: the sockets left to choose from
    // are then the transport's own.
    Socket& Host = static_cast<Socket&>(*Sock);
    // The buffer is refilled only after its last datagram has been handed out. A step ended by its
    // deadline leaves the rest for the next step.
    if (BatchIndex >= Batch->GetCount()) {
      BatchIndex = 0;
      if (!Host.ReceiveBatch(*Batch)) {
        const SocketError Code = Service.GetLastErrorCode();
        if (SortSocketError(Code) == SocketErrorKind::NothingWaiting) return false;
        Item.ErrorCode = int32_t(Code);
        Item.Sender = StepSender;
        return true;
      }
      if (Statistics.DropAll) {
        Statistics.Dropped += Batch->GetCount();
        // Marks the whole batch as read, so that the next call fetches a new one.
        BatchIndex = Batch->GetCount();
        return false;
      }
    }
    const BatchedDatagram& Datagram = Batch->Get(BatchIndex++);
    Item.Sender = SharedRef<NetworkAddress>(new InternetAddress(Datagram.Sender));
    Item.ReceiveTime = Datagram.ReceiveTime;
    if (Datagram.Truncated) {
      // A datagram that was cut is passed on as an error without data, not as a short payload.
      Item.ErrorCode = int32_t(SocketError::MessageTooLong);
      return true;
    }
    Item.Data.Append(Datagram.Data, Datagram.Size);
    return true;
  }
  for (;;) {
    Item.Data.Empty(MaxTransportDatagramBytes);
    Item.Data.AddUninitialized(MaxTransportDatagramBytes);
    int32_t Read = 0;
    const bool Ok = Sock->ReceiveFromAddress(Item.Data.GetData(), MaxTransportDatagramBytes, Read, *StepSender);
    Item.Sender = StepSender;
    if (!Ok) {
      Item.Data.Empty(MaxTransportDatagramBytes);
      const SocketError Code = Sock->GetLastError();
      if (SortSocketError(Code) == SocketErrorKind::NothingWaiting) return false;
      Item.ErrorCode = int32_t(Code);
      return true;
    }
    // The buffer was grown to full size without being filled, so everything past the bytes read is
    // meaningless and must go before anybody looks at the count.
    Item.Data.RemoveAt(Read, MaxTransportDatagramBytes - Read, false);
    if (!Statistics.DropAll) return true;
    // The loop goes on, so dropping empties the socket within one call and does not let old
    // datagrams pile up.
    ++Statistics.Dropped;
  }
}

void PlatformTransport::ReceiveStep() {
  Statistics.StepStart = Now();
  // Has to read last step's count before the next line clears it. After a step with 200 unknown
  // senders the dropping goes on; after one with 50, which is below 128, it ends.
  Statistics.DropUnknownSenders = Statistics.DropUnknownSenders && Statistics.UnknownInStep >= FloodCheckEvery;
  Statistics.UnknownInStep = 0;
  if (!StepSender) StepSender = Provider ? Provider->CreateAddress() : SharedRef<NetworkAddress>(Service.CreateInternetAddress());
  if (!StepSender) return;
  const bool TimeLimited = Settings.MaxReceiveTime > 0.0 && Settings.TimeCheckInterval >= 1;
  int64_t Mask = 0;
  if (TimeLimited) {
    // Rounds the interval up to a power of two, so that a mask can replace a division. An interval
    // of 10 gives 16 and a mask of 15, so the clock is read after every 16th item; an interval of
    // 1 gives a mask of 0 and a reading after each.
    int64_t Power = 1;
    while (Power < Settings.TimeCheckInterval) Power <<= 1;
    Mask = Power - 1;
  }
  const double Deadline = Statistics.StepStart + Settings.MaxReceiveTime;
  PacketHandlerTicker HandlerTick(Statistics.StepStart, Settings.PacketHandlerTickInterval);
  // ReceiveNext reads from the batch buffer only without a ring and a provider.
  const bool FromBatch = Batch && !Provider && !Ring;
  ReceivedItem Item;
  int64_t Count = 0;
  while (ReceiveNext(Item)) {
    // False ends the step: either nothing is waiting, or a client's error has just changed the
    // connection that further reads would depend on.
    const bool Go = HandleItem(Item, FromBatch);
    // The sender object is reused by the next read: nobody may keep it.
    if (!Go) break;
    if (HandlerTick.HasComponents() && HandlerTick.Advance(Now())) ++Statistics.PacketHandlerTicks;
    ++Count;
    if (TimeLimited && (Count & Mask) == 0) {
      ++Statistics.ClockReads;
      // Checked only after a full interval of items, so even a step that is already late gets
      // through that many.
      if (Now() > Deadline) {
        ++Statistics.StepsEndedByDeadline;
        break;
      }
    }
  }
}

// The receiving counterpart of HandleSendError, with an error time of its own that ReceivedPacket
// clears. The first error only starts the grace period; later ones are ignored until it has
// passed. Then the next candidate is tried, or the connection fails.
void PlatformTransport::HandleClientError(const ReceivedItem& Item) {
  PlatformConnection& Server = *ServerConnection;
  const double Time = Now();
  if (Server.GetGracePeriod() > 0.0f) {
    if (Server.GetFirstReceiveErrorTime() == 0.0) {
      Server.SetFirstReceiveErrorTime(Time);
      return;
    }
    if (Time - Server.GetFirstReceiveErrorTime() < double(Server.GetGracePeriod())) return;
  }
  const ConnectionMode Mode = Server.GetMode();
  if (Server.GetNextCandidate() < Server.GetCandidateCount() && Mode != ConnectionMode::SingleSocket &&
      Mode != ConnectionMode::Settled && Mode != ConnectionMode::Failed) {
    Server.SetFirstReceiveErrorTime(0.0);
    Server.SetMode(ConnectionMode::TryNext);
    return;
  }
  Server.SetMode(ConnectionMode::Failed);
  ServerFailed.store(true, std::memory_order_release);
  String Text = FormatSocketError(u"Receive failed", Service, SocketError(Item.ErrorCode));
  if (Item.Sender) {
    String WithSender;
    FormatString(WithSender, u"%s from %s", Text.GetText(), Item.Sender->ToString(true).GetText());
    Text = WithSender;
  }
  ReportFailure(TransportFailureConnectionLost, Text);
}

int64_t PlatformTransport::ToTimeStampTicks(double Seconds) const {
  return int64_t(std::floor(Seconds * Settings.TimeStampTicksPerSecond + Settings.TimeStampOffset));
}

// Does the bookkeeping for each packet of a known sender and passes the payload on if there is
// one. Handshake packets come with null data and stop after the time stamp. The stamp is set
// before ReceivedPacket, so the notify target finds this packet's time and not the previous one's.
void PlatformTransport::Deliver(PlatformConnection& Connection, const ReceivedItem& Item, bool FromBatch,
                                const uint8_t* Data, int32_t Count) {
  if (Settings.FloodDetection) {
    ++Statistics.FloodReceived;
    // The clock is read only at every 128th packet, and the answer holds until the next check.
    if (Statistics.FloodReceived % FloodCheckEvery == 0) {
      Statistics.StepTooLong = Settings.AllowedStepMilliseconds > 0 &&
                               (Now() - Statistics.StepStart) * 1000.0 > double(Settings.AllowedStepMilliseconds);
    }
  }
  if (Settings.ReceiveTimeStamps) {
    if (FromBatch) {
      // The batch's own reading, as the socket gave it.
      Connection.SetReceiveTimeStamp(int64_t(std::floor(Item.ReceiveTime * 1e9)), false);
    } else if (Item.ReceiveTime != 0.0) {
      // A time of 0 means the read supplied none, and the connection's earlier stamp is left
      // alone.
      Connection.SetReceiveTimeStamp(ToTimeStampTicks(Item.ReceiveTime), true);
    }
  }
  if (Data) Connection.ReceivedPacket(Data, Count);
}

// Returns whether the step should go on. Errors are sorted first: those tied to one sender go on
// to the address lookup, while the others concern the socket and are settled before it.
bool PlatformTransport::HandleItem(const ReceivedItem& Item, bool FromBatch) {
  const bool IsError = Item.ErrorCode != 0;
  if (IsError) {
    const SocketErrorKind Kind = SortSocketError(Item.ErrorCode);
    if (Kind == SocketErrorKind::NothingWaiting) return false;
    if (Kind != SocketErrorKind::OneSender) {
      if (Kind == SocketErrorKind::TooLong) {
        ++Statistics.TooLongErrors;
        // On a client only the server's own over-long datagrams count.
        if (ServerConnection && (!ServerConnection->GetPeerAddress() || !Item.Sender ||
                                 !ServerConnection->GetPeerAddress()->Equals(*Item.Sender)))
          return true;
      } else {
        ++Statistics.OtherErrors;
      }
      if (ServerConnection) {
        HandleClientError(Item);
        // Ends the step, because the connection may now have failed or be moving to another
        // candidate.
        return false;
      }
      return true;  // a host drops the text and goes on
    }
  }
  if (!Item.Sender) return true;
  PlatformConnection* Connection = FindConnection(*Item.Sender);
  if (IsError) {
    if (!Connection) {
      ++Statistics.UnknownSenders;
      if (Settings.FloodDetection && !Statistics.DropUnknownSenders) ++Statistics.UnknownFloodErrors;
    } else if (Connection != ServerConnection.get()) {
      Connection->HandleReceiveError(Item.ErrorCode);
    }
    return true;
  }
  // An empty datagram has no kind byte to read.
  if (Item.Data.IsEmpty()) return true;
  const auto Kind = TransportPacketKind(Item.Data[0]);
  if (!Connection) {
    if (Settings.FloodDetection && Statistics.DropUnknownSenders) {
      ++Statistics.FloodDropped;
      // Dropped packets still count, or the next step would see a low number and take the flood to
      // be over.
      ++Statistics.UnknownInStep;
      return true;
    }
    ++Statistics.UnknownSenders;
    ++Statistics.UnknownInStep;
    if (Settings.FloodDetection && Statistics.UnknownSenders % FloodCheckEvery == 0) {
      // A check period's worth of unknown senders within one step is a
      // flood: they are dropped until a step stays below it.
      Statistics.DropUnknownSenders = Statistics.UnknownInStep >= FloodCheckEvery;
    }
    if (!Notify || !Notify->AcceptsConnections()) {
      ++Statistics.RefusedUnknown;
      return true;
    }
    // A completed handshake may carry the connection's first payload after
    // its cookies; the item is that payload's, or ends here.
    DynArray<uint8_t> Left;
    PlatformConnection* Accepted = AcceptFromUnknownSender(Item, Left);
    // The leftover belongs to the same datagram, so it is delivered with that item's receive time.
    if (Accepted && !Left.IsEmpty()) Deliver(*Accepted, Item, FromBatch, Left.GetData(), Left.GetCount());
    return true;
  }
  // Data packets are delivered in the switch with their payload; the other kinds pass here for the
  // bookkeeping alone, so no packet is counted twice.
  if (Kind != TransportPacketKind::Data) Deliver(*Connection, Item, FromBatch, nullptr, 0);
  switch (Kind) {
    case TransportPacketKind::Data:
      // The kind byte is left out. A packet with nothing after it has a count of 0, which
      // ReceivedPacket does not pass to the notify target.
      Deliver(*Connection, Item, FromBatch, Item.Data.GetData() + 1, Item.Data.GetCount() - 1);
      break;
    case TransportPacketKind::Challenge:
      // Client: answer with the cookie.
      if (Connection == ServerConnection.get() && Item.Data.GetCount() == 1 + HandshakeCookieBytes) {
        std::memcpy(Connection->Cookie, Item.Data.GetData() + 1, HandshakeCookieBytes);
        Connection->HasCookie = true;
        Connection->SendResponse();
      }
      break;
    case TransportPacketKind::Welcome:
      if (Connection == ServerConnection.get()) {
        // No payload: the call moves a candidate to Answered and opens the connection, and the
        // next tick settles on its socket.
        Connection->ReceivedPacket(nullptr, 0);
        if (Connection->Handler) Connection->Handler->SetReady();
      }
      break;
    case TransportPacketKind::Response:
    case TransportPacketKind::Restart: {
      // A known sender's repeated answer: welcome it again (the first welcome
      // may have been lost).
      const uint8_t Welcome = uint8_t(TransportPacketKind::Welcome);
      Connection->SendRaw(&Welcome, 1);
      break;
    }
    default:
      break;
  }
  return true;
}

// A keyed SHA-1 hash of the sender's address and port as UTF-16 text, so the same sender gets the
// same cookie each time and none has to be stored. The digest is 20 bytes, and Out must have room
// for all of them. A change to the address text would change every cookie.
void PlatformTransport::MakeCookie(const NetworkAddress& Sender, uint8_t* Out) const {
  const String Text = Sender.ToString(true);
  unsigned int Length = HandshakeCookieBytes;
  HMAC(EVP_sha1(), Secret, int(sizeof(Secret)), reinterpret_cast<const unsigned char*>(Text.GetText()),
       size_t(Text.GetLength()) * sizeof(char16_t), Out, &Length);
}

// Returns a connection only if the packet carries the right cookie for the sender's address; Data
// then holds what followed the cookies. The caller must have checked that the item has a sender
// and at least one byte.
PlatformConnection* PlatformTransport::AcceptFromUnknownSender(const ReceivedItem& Item, DynArray<uint8_t>& Data) {
  Data.Empty();
  const auto Kind = TransportPacketKind(Item.Data[0]);
  if (Kind != TransportPacketKind::Hello && Kind != TransportPacketKind::Response &&
      Kind != TransportPacketKind::Restart)
    return nullptr;
  if (!HasSecret) return nullptr;
  const NetworkAddress& Sender = *Item.Sender;
  uint8_t Expected[HandshakeCookieBytes];
  MakeCookie(Sender, Expected);
  if (Kind == TransportPacketKind::Hello) {
    // Stateless: the challenge is a keyed hash of the sender's address, so
    // an unknown sender costs the host no memory until it answers.
    uint8_t Challenge[1 + HandshakeCookieBytes];
    Challenge[0] = uint8_t(TransportPacketKind::Challenge);
    std::memcpy(Challenge + 1, Expected, HandshakeCookieBytes);
    // The length is given in bits, hence the factor of 8.
    LowLevelSendTo(Sender, Challenge, int64_t(sizeof(Challenge)) * 8);
    return nullptr;
  }
  const bool Restart = Kind == TransportPacketKind::Restart;
  // A Response is the kind and one cookie; a Restart adds the cookie from the old address. With
  // 20-byte cookies that makes 21 and 41 bytes.
  const int32_t Wanted = 1 + HandshakeCookieBytes * (Restart ? 2 : 1);
  if ((Kind != TransportPacketKind::Response && !Restart) || Item.Data.GetCount() < Wanted) return nullptr;
  // This comparison takes the same time wherever the bytes differ, so its duration tells nothing
  // about the expected cookie.
  if (CRYPTO_memcmp(Item.Data.GetData() + 1, Expected, HandshakeCookieBytes) != 0) return nullptr;
  const uint8_t Welcome = uint8_t(TransportPacketKind::Welcome);
  // What follows the cookies is the connection's first payload.
  auto TakeLeftOver = [&Item, &Data, Wanted] { Data.Append(Item.Data.GetData() + Wanted, Item.Data.GetCount() - Wanted); };
  if (Restart) {
    // The same client from a new address: move the connection whose cookie
    // it still holds.
    const uint8_t* Old = Item.Data.GetData() + 1 + HandshakeCookieBytes;
    for (const std::unique_ptr<PlatformConnection>& Connection : Connections) {
      if (!Connection->HasCookie || CRYPTO_memcmp(Connection->Cookie, Old, HandshakeCookieBytes) != 0) continue;
      // The moving connection is passed in so that it is not counted against its own new address.
      if (!HasRoomForConnectionFrom(Sender, Connection.get())) {
        ++Statistics.RefusedByConnectionBound;
        return nullptr;
      }
      // The map entry goes while the old address is still there to look it up with, and the new
      // one is added only after the address has changed.
      RemoveFromMap(*Connection->GetPeerAddress());
      Connection->PeerAddress = Sender.Clone();
      Connection->AddressText = Sender.ToString(false);
      Connection->PeerIp = Sender.GetRawIp();
      // The connection now answers to the cookie of its new address, which the client can show if
      // it moves again.
      std::memcpy(Connection->Cookie, Expected, HandshakeCookieBytes);
      AddToMap(*Connection);
      Connection->SendRaw(&Welcome, 1);
      TakeLeftOver();
      return Connection.get();
    }
    // No connection holds the old cookie: nothing is moved, and no new connection is made in its
    // place.
    return nullptr;
  }
  // Each connection costs the host memory and, on a link host, an object of
  // the world: an address gets at most its bound of them, the host at most
  // its total. A sender past either is not welcomed (its answers keep
  // costing one keyed hash each, nothing more).
  if (!HasRoomForConnectionFrom(Sender, nullptr)) {
    ++Statistics.RefusedByConnectionBound;
    return nullptr;
  }
  auto Made = std::make_unique<PlatformConnection>(*this);
  PlatformConnection& Connection = *Made;
  Connection.InitFromAddressObject(Sender, 0, 0);
  Connection.SetHandshakeState(ConnectionHandshakeAccepted);
  std::memcpy(Connection.Cookie, Expected, HandshakeCookieBytes);
  Connection.HasCookie = true;
  // The reference taken above stays valid: the move passes on the pointer, while the object itself
  // stays where it is. For the same reason the map's pointers survive growth of the array.
  Connections.Add(std::move(Made));
  AddToMap(Connection);
  if (Provider) Provider->OnConnectionMade(Connection);
  // The welcome goes before the notify call, so whatever the target sends in response is handed
  // over after it.
  Connection.SendRaw(&Welcome, 1);
  if (Notify) Notify->OnConnectionAccepted(Connection);
  TakeLeftOver();
  return &Connection;
}

// The total applies to new connections only, since a move does not raise it. The bound per address
// counts the others on the same IP: with a bound of 2 and two others already there, the sender is
// refused.
bool PlatformTransport::HasRoomForConnectionFrom(const NetworkAddress& Sender, const PlatformConnection* Moving) const {
  if (!Moving && Connections.GetCount() >= std::max(Settings.MaxConnections, 1)) return false;
  const DynArray<uint8_t> Ip = Sender.GetRawIp();
  int32_t FromIp = 0;
  for (const std::unique_ptr<PlatformConnection>& Connection : Connections)
    if (Connection.get() != Moving && Connection->PeerIp == Ip) ++FromIp;
  return FromIp < std::max(Settings.ConnectionsPerAddress, 1);
}

// Looks only among the accepted connections; for another object, such as the server connection, it
// does nothing. The provider is told while the connection is still whole. The map entry must go
// before RemoveAt, which destroys the object and leaves the caller's reference dangling.
void PlatformTransport::DestroyConnection(PlatformConnection& Connection) {
  for (int32_t Index = 0; Index < Connections.GetCount(); ++Index) {
    if (Connections[Index].get() != &Connection) continue;
    if (Provider) Provider->OnConnectionClosing(Connection);
    Connection.Close();
    if (Connection.GetPeerAddress()) RemoveFromMap(*Connection.GetPeerAddress());
    Connections.RemoveAt(Index);
    return;
  }
}

// The order is the point here. Queued sends go out while the sockets still work, the thread is
// joined before the current socket is cleared, and the provider is told before the connections are
// destroyed. Sockets go last, after the connections that use them.
void PlatformTransport::Shutdown() {
  Socket* Sock = CurrentSocket.load();
  if (ServerConnection) ServerConnection->FlushPendingSend();
  for (const std::unique_ptr<PlatformConnection>& Connection : Connections) Connection->FlushPendingSend();
  if (ReceiveThread.joinable()) {
    Ring->Stop();
    // Ends a wait the thread may be in on this socket, so the join need not sit it out. Stop comes
    // first, so the thread finds the request when it wakes.
    if (Sock) Sock->Shutdown();
    ReceiveThread.join();
  }
  if (ServerConnection && ServerConnection->GetMode() != ConnectionMode::SingleSocket) ServerConnection->Close();
  CurrentSocket.store(nullptr);
  if (Provider) {
    if (ServerConnection) Provider->OnConnectionClosing(*ServerConnection);
    for (const std::unique_ptr<PlatformConnection>& Connection : Connections) Provider->OnConnectionClosing(*Connection);
  }
  Connections.Empty();
  AddressMap.Empty();
  ServerConnection.reset();
  Sockets.Empty();
  // Close has moved the server connection's sockets here, so this lets go of the transport's hold
  // on them after the thread has ended.
  RetiredSockets.Empty();
}
