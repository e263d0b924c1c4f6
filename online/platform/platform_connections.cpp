/*
 * Runs the opening exchange of peer connections and chooses the sockets a transport uses. The Init
 * functions settle the transport's socket provider first, by address scheme or by a flag, and then
 * start the transport. A peer connection the transport reports gets a tracked object, which waits
 * for a welcome on the client's side and for a hello on the other. Incoming control bits move that
 * object to open or refused, and the owner hears of it through its callbacks. A closing connection
 * leaves the provider's map, then is closed, untracked from the helper and marked for disposal.
 */
#include "online/platform/platform_connections.h"

#include <algorithm>

#include "core/diagnostics.h"
#include "host/net/named_services.h"
#include "host/net/peer_handles.h"
#include "online/platform/connection_auth.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_texts.h"
#include "online/platform/platform_unique_id.h"

const char16_t* const PlatformSocketDescription = u"Platform peer sockets";
const char16_t* const PlatformSocketDescription2 = u"Platform host sockets";
const char16_t* const PlatformAddressKind = u"PlatformPeer";
const char16_t* const ErrorNoSocketService = u"No socket service for transport";
const char* const PlatformSocketProviderName = PlatformClientSocketType;

DEFINE_REFLECTED_CLASS(PlatformTrackedConnection, u"/Script/OnlinePlatform", 0)

// ---------------------------------------------------------------------------
// Control messages

namespace {

constexpr int32_t ControlTypeBits = 8;

// The value comes from the peer, so a number outside 1 to 4, such as 0 or 9, becomes None, which
// ReceiveControlBits handles in no branch.
PlatformControlType ControlTypeOf(uint64_t Value) {
  return Value >= 1 && Value <= 4 ? PlatformControlType(Value) : PlatformControlType::None;
}

}  // namespace

// The control bit that WriteControlMessage puts before the type must already be consumed. A
// message that ends inside the type gives None and leaves the reader's error set.
void ReadControlHeader(ControlHeader& Out, BitReader& Reader) {
  const uint64_t Type = Reader.ReadBits(ControlTypeBits);
  Out.Type = Reader.HasError() ? PlatformControlType::None : ControlTypeOf(Type);
}

// Fields come in the order WriteControlHello writes them: type, text, 64-bit id. All are read
// before the checks, and an error or a wrong type resets Out, so a caller never sees a half-read
// name or id.
void ReadControlHello(ControlHello& Out, BitReader& Reader) {
  ControlHeader Header;
  ReadControlHeader(Header, Reader);
  Reader.SerializeString(Out.Text);
  Out.Id = Reader.ReadBits(64);
  if (Header.Type != PlatformControlType::Hello) Reader.SetError();
  if (Reader.HasError()) Out = ControlHello{};
}

void ReadControlWelcome(ControlHeader& Out, BitReader& Reader) {
  ReadControlHeader(Out, Reader);
  if (Out.Type != PlatformControlType::Welcome) Reader.SetError();
}

// A bare message takes 1 + 8 = 9 bits, which fits the writer of 16 that the welcome uses.
void WriteControlMessage(BitWriter& Writer, PlatformControlType Type) {
  Writer.WriteBit(true);
  Writer.WriteBits(uint64_t(Type), ControlTypeBits);
}

void WriteControlHello(BitWriter& Writer, const String& Text, uint64_t Id) {
  WriteControlMessage(Writer, PlatformControlType::Hello);
  String Copy = Text;
  Writer.SerializeString(Copy);
  Writer.WriteBits(Id, 64);
}

// ---------------------------------------------------------------------------
// PlatformConnectionOwner

SharedRef<PlatformPeerRecord> PlatformConnectionOwner::FindOrAddPeerRecord(const PlatformUniqueId& Id) {
  // The look-up comes before the limit, so a peer already known keeps its record when the table is
  // full; a new one then gets an empty reference, which callers must test.
  if (SharedRef<PlatformPeerRecord>* Found = Records.Find(Id)) return *Found;
  if (Records.GetCount() >= MaxPeerRecords) return SharedRef<PlatformPeerRecord>();
  SharedRef<PlatformPeerRecord> Made(new PlatformPeerRecord());
  Records.Add(Id, Made);
  return Made;
}

const PlatformPeerRecord* PlatformConnectionOwner::FindPeerRecord(const PlatformUniqueId& Id) const {
  const SharedRef<PlatformPeerRecord>* Found = Records.Find(Id);
  return Found ? Found->Get() : nullptr;
}

void PlatformConnectionOwner::ReportPeerResult(const PlatformUniqueId& Id, bool Accepted, int32_t Reason) {
  if (PeerResult) PeerResult(Id, Accepted);
  if (PeerResultWithReason) PeerResultWithReason(Id, Accepted, Reason);
}

// ---------------------------------------------------------------------------
// PlatformTrackedConnection

namespace {

const PlatformUserKey* PeerKeyOf(const PlatformConnection* Connection) {
  if (!Connection || !Connection->GetPeerAddress()) return nullptr;
  return dynamic_cast<const PlatformUserKey*>(Connection->GetPeerAddress().Get());
}

// Moves a fresh reader over the same bits to Position, so that what it
// reads leaves the original where it was.
void SkipToPosition(BitReader& Peek, int64_t Position) {
  // Each read takes at most 64 bits, the width ReadBits returns: Position 150 is skipped as 64, 64
  // and 22, and 0 reads nothing.
  for (int64_t Left = Position; Left > 0; Left -= 64) Peek.ReadBits(int32_t(std::min<int64_t>(Left, 64)));
}

}  // namespace

SharedRef<const PlatformAddress> PlatformTrackedConnection::GetRemoteAddress() const {
  const PlatformUserKey* Key = PeerKeyOf(Connection);
  return Key ? SharedRef<const PlatformAddress>(new PlatformAddress(*Key)) : SharedRef<const PlatformAddress>();
}

void PlatformTrackedConnection::CleanupAndUntrack() {
  if (CleanedUp) return;
  // Set before Close, so that a closing which leads back here returns at once.
  CleanedUp = true;
  if (Connection) Connection->Close();
  // The helper is found by its published name, not through the pointer kept
  // since the registration: a helper shut down meanwhile is not touched.
  if (PlatformHelper* Published = FindPlatformSocketService()) Published->UntrackConnection(this);
  Connection = nullptr;
  MarkForDisposal();
}

void PlatformTrackedConnection::SendControl(BitWriter& Writer) {
  if (Connection) Connection->GetControlChannel().Send(Writer, false);
}

void PlatformTrackedConnection::SendControlHello(const String& Name) {
  BitWriter Writer(1024 * 8);
  WriteControlHello(Writer, Name, Socket ? Socket->RemoteId.GetValue() : 0);
  // Kept so that HandleControlRetry can repeat the same hello; an empty name is never repeated.
  HelloName = Name;
  SendControl(Writer);
}

// The result is 0 in every case, which the hello branch takes as acceptance before it sets the
// record's flag.
int32_t PlatformTrackedConnection::AcceptControlHello() {
  BitWriter Writer(16);
  WriteControlMessage(Writer, PlatformControlType::Welcome);
  SendControl(Writer);
  return 0;
}

void PlatformTrackedConnection::HandleControlRefusal(int32_t Reason) {
  (void)Reason;
  // The state changes before Close, so code that runs during the closing, and the owner's callback
  // after it, already see the refusal.
  ControlState = ControlStateRefused;
  if (Connection) Connection->Close();
  if (Owner && Owner->StateChanged) Owner->StateChanged(*this);
}

void PlatformTrackedConnection::HandleControlRetry() {
  ++Retries;
  // A client still waiting says hello again; a host waits for it.
  if (ControlState == ControlStateAwaitingWelcome && !HelloName.IsEmpty()) SendControlHello(HelloName);
}

void PlatformTrackedConnection::MoveToOpen() {
  if (ControlState == ControlStateOpen) return;
  ControlState = ControlStateOpen;
  if (Owner && Owner->StateChanged) Owner->StateChanged(*this);
}

void PlatformTrackedConnection::ReceiveControlBits(BitReader& Reader) {
  // The first bit tells a control message from other data. It is consumed even when control
  // handling is off or no owner is set, since the read comes first.
  if (!Reader.ReadBit() || !ControlEnabled || !Owner) return;
  ControlHeader Header;
  {
    // The type is read on a second reader, because the branches below read it again from Reader; a
    // message too short for a type is dropped without marking Reader.
    BitReader Peek(Reader.GetData(), Reader.GetNumBits());
    SkipToPosition(Peek, Reader.GetPosBits());
    ReadControlHeader(Header, Peek);
    if (Peek.HasError()) return;
  }
  // While authentication is active and not over, it takes hello and welcome, so neither reaches
  // the plain branches below; refusal and retry still do.
  if (Authentication && Authentication->IsActive() && Authentication->AuthStep != AuthStepOver &&
      (Header.Type == PlatformControlType::Hello || Header.Type == PlatformControlType::Welcome)) {
    ReceiveAuthentication(Reader);
    return;
  }
  if (ControlState == ControlStateAwaitingHello && Header.Type == PlatformControlType::Hello) {
    ControlHello Hello;
    ReadControlHello(Hello, Reader);
    if (Reader.HasError()) return;
    HelloId = Hello.Id;
    const PlatformUniqueId Claimed(Hello.Id);
    // The sender is the id the SDK reported for this connection's packets;
    // a hello naming anyone else is refused like an invalid id.
    const PlatformUserKey* Sender = PeerKeyOf(Connection);
    const auto* Player = dynamic_cast<const PlatformUniqueIdObject*>(Connection ? Connection->GetPlayerId().Get() : nullptr);
    // Three ids must agree: the one in the hello, the peer key's and the player id set by
    // OnConnectionMade. A hello naming 7 on the connection of peer 9 is refused and reported under
    // 9.
    const bool FromSender = Sender && Player && Sender->Id == Claimed && Player->GetId() == Claimed;
    if (!Claimed.IsValid() || !FromSender) {
      Owner->ReportPeerResult(Sender ? Sender->Id : Claimed, false, PeerRefusedInvalidId);
      Reader.SetError();
      return;
    }
    const SharedRef<PlatformPeerRecord> Record = Owner->FindOrAddPeerRecord(Claimed);
    if (!Record) {
      Owner->ReportPeerResult(Claimed, false, PeerRefusedNoRecord);
      Reader.SetError();
      return;
    }
    // A record marked with PeerRecordNameKept holds on to its name; otherwise each hello that gets
    // this far overwrites it.
    if ((Record->Flags & PeerRecordNameKept) == 0) Record->Name = Hello.Text;
    if (AcceptControlHello() == 0) Record->Flags |= PeerRecordAccepted;
    MoveToOpen();
    return;
  }
  if (ControlState == ControlStateAwaitingWelcome && Header.Type == PlatformControlType::Welcome) {
    ReadControlWelcome(Header, Reader);
    if (Reader.HasError()) return;
    MoveToOpen();
    return;
  }
  if (ControlState == ControlStateAwaitingWelcome && Header.Type == PlatformControlType::Refusal) {
    ReadControlHeader(Header, Reader);
    HandleControlRefusal(0);
    return;
  }
  if (Connection && Connection->GetMode() == ConnectionMode::SingleSocket && Header.Type == PlatformControlType::Retry) {
    ReadControlHeader(Header, Reader);
    // An open connection answers with another welcome and keeps its state; any other counts the
    // retry, and sends its hello again only if it still awaits a welcome.
    if (ControlState == ControlStateOpen) {
      AcceptControlHello();
    } else {
      HandleControlRetry();
    }
  }
}

void PlatformTrackedConnection::ReceiveAuthentication(BitReader& Reader) {
  // The message is read again from its control bit by the authentication.
  BitReader Message(Reader.GetData(), Reader.GetNumBits());
  // ReceiveControlBits has already consumed the control bit, so the copy starts one bit earlier:
  // with Reader at 1 it starts at 0.
  SkipToPosition(Message, Reader.GetPosBits() - 1);
  const bool Checker = Authentication->Role == AuthRoleChecksTicket;
  // The state is tested first, so a message at the wrong time never reaches the authentication:
  // the checking side must await a hello, the other side a welcome.
  if ((Checker ? ControlState != ControlStateAwaitingHello : ControlState != ControlStateAwaitingWelcome) ||
      !Authentication->ReceiveAuthMessage(Message)) {
    Reader.SetError();
    return;
  }
  SkipToPosition(Reader, Message.GetPosBits());
  if (!Checker) {
    if (Authentication->ReceivedResult == 1) {
      MoveToOpen();
    } else {
      HandleControlRefusal(0);
    }
    return;
  }
  // The id comes from the authentication, not from a hello's claim, and HelloId is set for refused
  // peers too.
  const PlatformUniqueId Peer = Authentication->GetBoundPeer();
  HelloId = Peer.GetValue();
  if (Authentication->SentResult != 1) {
    Owner->ReportPeerResult(Peer, false, PeerRefusedTicket);
    ControlState = ControlStateRefused;
    if (Owner->StateChanged) Owner->StateChanged(*this);
    return;
  }
  if (const SharedRef<PlatformPeerRecord> Record = Owner->FindOrAddPeerRecord(Peer)) Record->Flags |= PeerRecordAccepted;
  MoveToOpen();
}

// ---------------------------------------------------------------------------
// PlatformTransportSockets

PlatformTransportSockets::~PlatformTransportSockets() {
  // OnTransportGone has cleared Transport if the transport went first. Otherwise the transport
  // shuts down while this provider and its socket still exist, and only then loses the provider;
  // the socket goes last.
  if (Transport && Transport->GetSocketProvider() == this) {
    Transport->Shutdown();
    Transport->SetSocketProvider(nullptr);
  }
  if (SocketHelperMade) Helper.DestroySocket(Socket);
}

void PlatformTransportSockets::OnTransportGone(PlatformTransport& Gone) {
  if (Transport == &Gone) Transport = nullptr;
}

void PlatformTransportSockets::Install(PlatformTransport& TransportIn, PlatformPeerSocket* SocketIn, bool HelperMade) {
  // Only a socket the helper made for this object is destroyed here, and not when the same one is
  // installed again, since it stays in use.
  if (SocketHelperMade && Socket != SocketIn) Helper.DestroySocket(Socket);
  Transport = &TransportIn;
  Socket = SocketIn;
  SocketHelperMade = HelperMade;
  TransportIn.SetSocketProvider(this);
}

SharedRef<NetworkAddress> PlatformTransportSockets::CreateAddress() {
  return SharedRef<NetworkAddress>(new PlatformUserKey());
}

SharedRef<NetworkAddress> PlatformTransportSockets::ResolveAddress(const String& Text, int32_t Port) {
  SharedRef<NetworkAddress> Found = Helper.GetAddressFromString(Text);
  // Only peers: a host address cannot be reached through a peer socket.
  if (!Found || !dynamic_cast<PlatformUserKey*>(Found.Get())) return SharedRef<NetworkAddress>();
  Found->SetPort(Port);
  return Found;
}

void PlatformTransportSockets::OnConnectionMade(PlatformConnection& Connection) {
  const PlatformUserKey* Key = PeerKeyOf(&Connection);
  if (!Key) return;
  // The player id is the peer the SDK reported (or, for the client's own
  // connection, the host it asked for).
  Connection.SetPlayerId(OnlineUniqueIdRef(new PlatformUniqueIdObject(Key->Id)));
  auto* Made = ConstructObject<PlatformTrackedConnection>(GetDefaultObjectOwner());
  if (!Made) return;
  Made->Connection = &Connection;
  Made->Socket = Socket;
  Made->Owner = Owner;
  // The transport's server connection is the client's own, so it waits for the answer to its
  // hello; on any other connection the peer has to speak first.
  Made->ControlState =
      Transport && &Connection == Transport->GetServerConnection() ? ControlStateAwaitingWelcome : ControlStateAwaitingHello;
  Tracked.Add(&Connection, Made);
  Helper.RegisterConnection(Made);
}

void PlatformTransportSockets::OnConnectionClosing(PlatformConnection& Connection) {
  PlatformTrackedConnection** Found = Tracked.Find(&Connection);
  if (!Found) return;
  PlatformTrackedConnection* Doomed = *Found;
  // Found points into the map, so the object is copied out before the removal. The entry goes
  // first, because the cleanup closes the connection and a second closing report must find
  // nothing.
  Tracked.Remove(&Connection);
  Doomed->CleanupAndUntrack();
}

PlatformTrackedConnection* PlatformTransportSockets::FindTracked(const PlatformConnection& Connection) const {
  PlatformTrackedConnection* const* Found = Tracked.Find(&Connection);
  return Found ? *Found : nullptr;
}

// ---------------------------------------------------------------------------
// Start-up

PlatformHelper* FindPlatformSocketService() { return FindServiceByName<PlatformHelper>(InternedName(PlatformServiceName)); }

ChosenSocketService ChooseSocketServiceForTransport(const PlatformTransport& Transport) {
  ChosenSocketService Chosen;
  if (Transport.UsesPlainSockets())
    Chosen.Host = FindServiceByName<SocketService>(InternedName(SocketServiceName));
  else
    Chosen.Platform = FindPlatformSocketService();
  return Chosen;
}

uint64_t GetPeerHandle(uint64_t& Cell) { return UpdatePeerHandle(GetPeerHandleRegistry(), Cell); }

bool AddressKindTest(const String& Text, const char16_t* Kind) {
  (void)Kind;
  // True means the text lacks the platform scheme; InitPeerPlatform negates the answer, and Kind
  // plays no part.
  return !Text.StartsWith(PlatformAddressScheme, SearchCase::IgnoreCase);
}

namespace {

// The client's peer socket on Channel, installed through Sockets; false
// when the helper makes none (no user interface).
bool InstallClientSocket(PlatformHelper& Helper, PlatformTransport& Transport, PlatformTransportSockets& Sockets,
                         const char16_t* Description, int32_t Channel) {
  uint64_t Handle = 0;
  GetPeerHandle(Handle);
  InternedName Type;
  InternedName::InitFromNarrowText(Type, PlatformSocketProviderName);
  PlatformHelper::CreatedSocket Made =
      Helper.CreateSocket(Type, String(Description), InternedName(PlatformAddressProtocolName), Handle);
  if (!Made.Peer) return false;
  Made.Peer->Channel = Channel;
  Sockets.Install(Transport, Made.Peer, true);
  return true;
}

// A host address goes over the host's sockets, even on a transport whose
// provider Sockets was: a peer socket cannot reach it. Sockets forgets the
// transport, which will no longer tell it that it goes.
void UseHostSockets(PlatformTransport& Transport, PlatformTransportSockets& Sockets) {
  if (Transport.GetSocketProvider() != &Sockets) return;
  Transport.SetSocketProvider(nullptr);
  Sockets.OnTransportGone(Transport);
}

// Gives the transport its sockets by the address kind, when the helper is
// published: a platform address a peer socket on Port (false, with the
// error text, when the helper makes none), any other the host's sockets.
bool ChooseSockets(PlatformTransport& Transport, PlatformTransportSockets& Sockets, bool PlatformText,
                   const char16_t* Description, int32_t Port, String& Error) {
  PlatformHelper* Helper = FindPlatformSocketService();
  // Without a published helper the transport keeps the provider it has, and the caller goes on to
  // start it.
  if (!Helper) return true;
  if (!PlatformText) {
    UseHostSockets(Transport, Sockets);
    return true;
  }
  if (InstallClientSocket(*Helper, Transport, Sockets, Description, Port)) return true;
  Error = String(ErrorNoSocketService);
  return false;
}

}  // namespace

bool InitConnectPlatform(PlatformTransport& Transport, PlatformTransportSockets& Sockets,
                         TransportNotifyTarget* Notify, const String& Text, int32_t Port, String& Error) {
  const bool PlatformText = Text.StartsWith(PlatformAddressScheme, SearchCase::IgnoreCase);
  if (!ChooseSockets(Transport, Sockets, PlatformText, PlatformSocketDescription, Port, Error)) return false;
  return Transport.CreateAndInitConnection(Notify, Text, Port, Error);
}

bool InitPeerPlatform(PlatformTransport& Transport, PlatformTransportSockets& Sockets, TransportNotifyTarget* Notify,
                      const String& Text, int32_t Port, bool Reuse, int32_t& OutPort, String& Error) {
  const bool PlatformText = !AddressKindTest(Text, PlatformAddressKind);
  if (!ChooseSockets(Transport, Sockets, PlatformText, PlatformSocketDescription2, Port, Error)) return false;
  if (!Transport.InitAndReadPort(Notify, Port, Reuse, OutPort, Error)) return false;
  // Off plain sockets the caller gets back the port it asked for, so a request for 7 reports 7
  // whatever InitAndReadPort wrote.
  if (!Transport.UsesPlainSockets()) OutPort = Port;
  return true;
}

bool InitListenPlatform(PlatformTransport& Transport, PlatformTransportSockets& Sockets, PlatformPeerSocket* Socket,
                        TransportNotifyTarget* Notify, int32_t Port, bool UsePlain, String& Error) {
  if (UsePlain) {
    int32_t Bound = 0;
    return Transport.InitAndReadPort(Notify, Port, false, Bound, Error);
  }
  // Checked before anything changes, so a listen refused here leaves the socket's channel and the
  // transport's provider as they were.
  if (!FindPlatformSocketService() || !Socket) {
    Error = String(ErrorNoSocketService);
    return false;
  }
  Socket->Channel = Port;
  Sockets.Install(Transport, Socket);
  int32_t Bound = 0;
  return Transport.InitAndReadPort(Notify, Port, false, Bound, Error);
}
