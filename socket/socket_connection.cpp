/*
 * Wraps one stream socket of the host service in a lock-guarded object that dials out, listens, or
 * stands for an accepted peer. Connect and Listen prepare a new socket in a local pointer and
 * store it in ActiveSocket only once it is usable, so a null ActiveSocket means idle to the other
 * methods. WaitForConnection turns a listener's pending peers into further connections. Close
 * gives the socket back to the service, and Fail and the destructor go through it. Buffer sizes
 * pass from the configuration through the globals into each new object, which applies them to its
 * sockets.
 */
#include "socket/socket_connection.h"

#include <cmath>
#include <mutex>

#include "core/diagnostics.h"
#include "host/startup/config.h"
#include "host/text/names.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"

const char16_t* const SocketConnectionModuleName = u"SocketLinks";
int32_t ConnectionBufferSize1 = 0;
int32_t ConnectionBufferSize2 = 0;
int32_t ConnectionReportReceiveErrors = 0;
int32_t ConnectionAuxSetting = 0;

namespace {

constexpr const char16_t* ConnectionSocketDescription = u"Socket connection of the link module";
constexpr const char16_t* AcceptedSocketDescription = u"Accepted by link";
constexpr const char16_t* NoSocketDescription = u"No socket";
constexpr uint32_t ListenIp = 0x7F000001u;  // loopback
constexpr int32_t ListenBacklog = 8;
// The service's code reported in the log line of a failed listen.
constexpr SocketError ListenFailureCode = SocketError::Unknown;

// Receive reads the bound variable afresh at each failure, so no connection keeps its own copy of
// this switch.
SettingHolder<int32_t> ReportReceiveErrorsHolder(GetSettingsRegistry().BindInt32Variable(
    u"ConnectionReportReceiveErrors", &ConnectionReportReceiveErrors,
    u"Describe the service's error when a connection's receive fails", 0));
SettingHolder<int32_t> AuxSettingHolder(GetSettingsRegistry().BindInt32Variable(
    u"ConnectionAuxSetting", &ConnectionAuxSetting, u"Reserved for the links module's peers", 0));

uint8_t SocketConnectionRegistrant = 0;
// Initializing this constant is what runs the registration, during static initialization and
// without an explicit call.
const int32_t SocketConnectionRegistration =
    RegisterModule(&SocketConnectionRegistrant, SocketConnectionModuleName, &SocketConnectionModule::Create);

// Without a configuration object the globals keep what they last held, 0 at first.
void ReadConfiguredSizes() {
  if (!ConfigurationObject) return;
  int32_t Value = 0;
  if (ConfigurationObject->GetInt(SocketConnectionModuleName, u"ConnectionBufferSize1", Value, nullptr))
    ConnectionBufferSize1 = Value;
  if (ConfigurationObject->GetInt(SocketConnectionModuleName, u"ConnectionBufferSize2", Value, nullptr))
    ConnectionBufferSize2 = Value;
}

using Guard = std::lock_guard<CriticalSection>;

}  // namespace

SocketConnection::SocketConnection() {
  ReadConfiguredSizes();
  // Copied per object, so sizes read for a later connection do not change those of this one.
  BufferSize1 = ConnectionBufferSize1;
  BufferSize2 = ConnectionBufferSize2;
}

SharedRef<SocketConnection> SocketConnection::Create() {
  SharedRef<SocketConnection> Made(new SocketConnection());
  // The reference to itself is weak because a strong one would keep the object alive for good.
  // WaitForConnection pins it to give its callback a shared reference.
  if (!Made->WeakSelf.IsValid()) Made->WeakSelf = WeakRef<SocketConnection>(Made);
  return Made;
}

SocketConnection::~SocketConnection() { Close(); }

void SocketConnection::ApplyBufferSizes(Socket& Target, int32_t Size1, int32_t Size2) {
  for (int32_t Which = 0; Which < 2; ++Which) {
    int32_t Request = Which == 0 ? Size1 : Size2;
    if (Request <= 0) continue;
    for (int32_t Attempt = 0; Attempt < MaxBufferSizeAttempts && Request > 0; ++Attempt) {
      int32_t Actual = 0;
      const bool Done = Which == 0 ? Target.SetSendBufferSize(Request, Actual)
                                   : Target.SetReceiveBufferSize(Request, Actual);
      // An exact size counts as granted even when the call reports a refusal.
      if (Done || Actual == Request) break;
      // With 100,000 refused and 30,000 reported, 30,000 is below 50,000, so 50,000 is asked next;
      // there 30,000 is at least 25,000 and the loop stops.
      if (Actual >= Request / 2) break;  // refused, but not for its size
      Request /= 2;
    }
  }
}

// The callers already hold the lock and Close takes it again, which works only because it is
// re-entrant.
void SocketConnection::Fail() { Close(); }

bool SocketConnection::Connect(const char16_t* Address) {
  Guard Held(Lock);
  // A socket still in use (connected, connecting or listening) is closed
  // first, so that it cannot leak.
  if (ActiveSocket) Close();
  SocketService& Service = GetSocketService();
  Socket* Made = Service.CreateSocket(InternedName(PredefinedName::StreamSocket), String(ConnectionSocketDescription));
  if (!Made) return ActiveSocket != nullptr;
  // Set before connecting, so that Connect returns at once instead of holding the lock for the
  // whole handshake.
  Made->SetNonBlocking(true);
  ApplyBufferSizes(*Made, BufferSize1, BufferSize2);
  uint32_t Ip = 0;
  int32_t Port = 0;
  bool Parsed = Address && ParseAddressText(String(Address), Ip, Port);
  bool Started = false;
  if (Parsed) {
    SharedRef<InternetAddress> Target = Service.CreateInternetAddress();
    Target->SetIp(Ip);
    Parsed = Target->SetPort(Port);
    if (Parsed) {
      Started = Made->Connect(*Target);
      if (!Started) {
        // A non-blocking connect usually reports failure while the handshake is still running, and
        // these two codes tell that case from a real refusal. The code has to be read before
        // another socket call can replace it.
        const SocketError Code = Service.GetLastErrorCode();
        Started = Code == SocketError::WouldBlock || Code == SocketError::InProgress;
      }
    }
  }
  // An address that does not parse fails whatever error code is left over.
  if (Parsed && Started) {
    ActiveSocket = Made;
    return true;
  }
  // ActiveSocket is still null here, so Fail finds nothing to close and Made has to be destroyed
  // separately.
  Fail();
  Service.DestroySocket(Made);
  return false;
}

bool SocketConnection::Listen(uint16_t Port) {
  Guard Held(Lock);
  // As in Connect: the socket in use is closed first, so that it cannot leak.
  if (ActiveSocket) Close();
  SocketService& Service = GetSocketService();
  Socket* Made = Service.CreateSocket(InternedName(PredefinedName::StreamSocket), String(ConnectionSocketDescription));
  if (Made) {
    bool Ready = Made->SetReuseAddr(true) && Made->SetNoDelay(true) && Made->SetNonBlocking(true);
    if (Ready) {
      // Port 0 lets the system choose a free port, which the caller can then ask the socket for.
      SharedRef<InternetAddress> Local = Service.CreateInternetAddress(ListenIp, Port);
      Ready = Made->Bind(*Local) && Made->Listen(ListenBacklog);
    }
    if (Ready) {
      ActiveSocket = Made;
      Listening = 1;
      return true;
    }
    GetGlobalLogSink().Printf(u"Socket connection: cannot listen on port %d (%s)", int32_t(Port),
                              Service.DescribeErrorCode(ListenFailureCode));
    Service.DestroySocket(Made);
  }
  Fail();
  return false;
}

// The lock stays held through the wait, so other threads calling a locking method block until it
// ends.
bool SocketConnection::WaitForConnection(double Seconds, AcceptCallback Callback) {
  Guard Held(Lock);
  // Declared after the guard and so destroyed before it: on every return path the callback and its
  // captures are released while the lock is still held.
  struct ReleaseOnExit {
    AcceptCallback& Held;
    ~ReleaseOnExit() { Held = nullptr; }
  } Release{Callback};
  if (!ActiveSocket) return false;
  // Whole seconds only.
  const double Wait = (Seconds > 0.0 && std::isfinite(Seconds)) ? std::floor(Seconds) : 0.0;
  if (Listening) {
    bool Pending = false;
    if (!ActiveSocket->Wait(SocketWaitCondition::WaitForRead, Wait)) {
      // Nothing within the wait, unless the socket failed.
      if (ActiveSocket->GetConnectionState() == SocketConnectionState::ConnectionError) {
        Fail();
        return false;
      }
      return true;
    }
    if (!ActiveSocket->HasPendingConnection(Pending)) {
      Fail();
      return false;
    }
    // Readiness alone does not prove that a peer is queued, and finding none is not a failure.
    if (!Pending) return true;
    InternetAddress Peer;
    Socket* Accepted = ActiveSocket->Accept(Peer, String(AcceptedSocketDescription));
    if (Accepted) {
      Accepted->SetNonBlocking(true);
      ApplyBufferSizes(*Accepted, BufferSize1, BufferSize2);
      // Create reads the configuration again, but the accepted socket has just been given this
      // listener's sizes.
      SharedRef<SocketConnection> Peered = Create();
      Peered->ActiveSocket = Accepted;
      // Unless the callback keeps a copy of the reference, the new connection dies on return and
      // its destructor closes the socket.
      if (Callback && !Callback(Peered)) Peered->Close();
    }
    return true;
  }
  if (ActiveSocket->GetConnectionState() == SocketConnectionState::ConnectionError) {
    Fail();
    return false;
  }
  // The callback's result is ignored here, unlike for an accepted peer, and running out of time
  // still returns true.
  if (ActiveSocket->Wait(SocketWaitCondition::WaitForWrite, Wait) && Callback) Callback(WeakSelf.Pin());
  return true;
}

int32_t SocketConnection::Send(const uint8_t* Data, int32_t Count) {
  Guard Held(Lock);
  if (!ActiveSocket) return 0;
  int32_t Sent = 0;
  if (!ActiveSocket->Send(Data, Count, Sent)) Sent = 0;
  // Counts calls that sent something, not bytes: one send of 5 bytes adds 1.
  if (Sent > 0) ++SendCount;
  return Sent;
}

int32_t SocketConnection::Receive(uint8_t* Buffer, int32_t Count) {
  Guard Held(Lock);
  if (!ActiveSocket) return -1;
  int32_t Read = 0;
  // A failure becomes -1 whatever count Recv left behind, while a successful 0 passes through and
  // is not logged.
  if (!ActiveSocket->Recv(Buffer, Count, Read)) Read = -1;
  if (Read == -1 && ConnectionReportReceiveErrors != 0) {
    SocketService& Service = GetSocketService();
    GetGlobalLogSink().Printf(u"Socket connection: receive failed (%s)",
                              Service.DescribeErrorCode(Service.GetLastErrorCode()));
  }
  return Read;
}

void SocketConnection::Close() {
  Guard Held(Lock);
  if (!ActiveSocket) return;
  ActiveSocket->Close();
  GetSocketService().DestroySocket(ActiveSocket);
  // Clearing the pointer makes a repeated Close, such as the destructor's after an explicit one,
  // return early.
  ActiveSocket = nullptr;
  SendCount = 0;
}

bool SocketConnection::IsConnected() {
  Guard Held(Lock);
  return ActiveSocket && ActiveSocket->GetConnectionState() == SocketConnectionState::Connected;
}

String SocketConnection::GetDescription() {
  Guard Held(Lock);
  return ActiveSocket ? ActiveSocket->GetDescription() : String(NoSocketDescription);
}
