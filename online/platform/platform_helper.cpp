/*
 * Implements the peer registry, its datagram sockets and the peer form of a network address.
 * Packets enter through PlatformPeerSocket::ReceiveFrom, which asks AddPeer whether the sender's
 * pair is open and at the same time records when the peer was heard. Closing works in two stages:
 * ClosePeerChannel notes the pair with a time, and FlushClosedPairs later tells the SDK interface
 * and forgets the pair. TickFrame drives this once Start has subscribed it, and ExpireEntries
 * feeds silent peers into the same path. The maps and lists have no lock, so the work stays on one
 * thread, and Stop empties them in a fixed order.
 */
#include "online/platform/platform_helper.h"
#include "online/platform/platform_service.h"
#include "online/base/online_services_module.h"
#include "online/platform/session_service.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include <chrono>
#include <cstring>

#include "host/startup/config.h"
#include "host/net/named_services.h"
#include "host/net/peer_handles.h"
#include "host/net/sockets.h"
#include "host/text/text.h"
#include "host/text/text_parsing.h"
#include "online/base/online_task_runner.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/platform_texts.h"
#include "online/platform/sdk_interfaces.h"

PlatformHelper* PlatformHelperInstance = nullptr;
const char* const PlatformClientSocketType = "PlatformClientSocket";
const char* const PlatformServerSocketType = "PlatformServerSocket";
const char16_t* const PlatformAddressProtocolName = u"PlatformPeer";

// ---------------------------------------------------------------------------
// PlatformUserKey

DynArray<uint8_t> PlatformAddress::GetRawIp() const {
  // The bytes are copied as they lie in memory, so on a little-endian machine id 1 gives 01
  // followed by seven zero bytes.
  const uint64_t Value = Id.GetValue();
  return DynArray<uint8_t>(reinterpret_cast<const uint8_t*>(&Value), int32_t(sizeof(Value)));
}

// Replaces the id and keeps the channel. A refused length leaves the address as it was, which is
// how GetHostByName notices a result that does not fit.
bool PlatformAddress::SetRawIp(const DynArray<uint8_t>& Bytes) {
  if (Bytes.GetCount() != int32_t(sizeof(uint64_t))) return false;
  uint64_t Value = 0;
  std::memcpy(&Value, Bytes.GetData(), sizeof(Value));
  Id = PlatformUniqueId(Value);
  return true;
}

void PlatformAddress::GetRawBytesReversed(DynArray<uint8_t>& Out) const {
  Out = GetRawIp();
  // Swaps from both ends towards the middle: eight bytes take four swaps, 0 with 7 up to 3 with 4.
  for (int32_t Low = 0, High = Out.GetCount() - 1; Low < High; ++Low, --High) std::swap(Out[Low], Out[High]);
}

String PlatformAddress::ToString(bool WithPort) const {
  String Text;
  if (WithPort)
    FormatString(Text, u"%s%llu:%d", PlatformAddressScheme, static_cast<unsigned long long>(Id.GetValue()), Channel);
  else
    FormatString(Text, u"%s%llu", PlatformAddressScheme, static_cast<unsigned long long>(Id.GetValue()));
  return Text;
}

bool PlatformAddress::Equals(const NetworkAddress& Other) const {
  const auto* Key = dynamic_cast<const PlatformAddress*>(&Other);
  // The pointer cast gives null for another address kind, so the comparison runs only between two
  // platform addresses and covers both id and channel.
  return Key && *Key == *this;
}

uint32_t PlatformAddress::GetKeyHash() const {
  // Equal addresses produce the same text and so the same hash. The port is included so that two
  // channels of one peer are hashed from different texts.
  const String Text = ToString(true);
  return HashStringIgnoreCase(Text.GetLength(), Text.GetText());
}

InternedName PlatformAddress::GetProtocolType() const { return InternedName(PlatformAddressProtocolName); }

SharedRef<NetworkAddress> PlatformAddress::Clone() const { return SharedRef<NetworkAddress>(new PlatformAddress(*this)); }

namespace {

// The text after the platform prefix (any case), and whether it is a
// decimal number.
bool ReadPeerIdText(const String& Text, uint64_t& Id) {
  const String Prefix(PlatformAddressScheme);
  const char16_t* Rest = Text.GetText();
  // The prefix is optional here: a bare decimal such as "123" is read as a peer id just like the
  // prefixed form.
  if (Text.StartsWith(Prefix, SearchCase::IgnoreCase)) Rest += Prefix.GetLength();
  // Id is written only after this test, so a caller's value survives a text that is not a peer id.
  if (!IsNumericText(Rest)) return false;
  Id = uint64_t(DecimalTextToInt64(Rest));
  return true;
}

SocketService* FindHostSocketService() { return FindServiceByName<SocketService>(InternedName(SocketServiceName)); }

}  // namespace

SharedRef<NetworkAddress> PlatformHelper::GetAddressFromString(const String& Text) {
  uint64_t Id = 0;
  if (ReadPeerIdText(Text, Id)) {
    // A zero id ends the lookup here; the text is not passed on to the host's socket service.
    if (Id == 0) return SharedRef<NetworkAddress>();
    return SharedRef<NetworkAddress>(new PlatformUserKey(PlatformUniqueId(Id), 0));
  }
  SocketService* Host = FindHostSocketService();
  SharedRef<InternetAddress> Found;
  if (!Host || !Host->CreateAddressFromText(Found, Text)) return SharedRef<NetworkAddress>();
  return Found;
}

void PlatformHelper::GetAddressInfo(AddressInfoResult& Out, const String& Host, const String& Service) {
  // Clears results left from an earlier call, since entries are appended below.
  Out = AddressInfoResult{};
  Out.HostText = Host;
  Out.ServiceText = Service;
  uint64_t Id = 0;
  if (ReadPeerIdText(Host, Id)) {
    if (Id == 0) {
      Out.ReturnCode = AddressInfoFailure;
      return;
    }
    auto Key = SharedRef<PlatformUserKey>(new PlatformUserKey(PlatformUniqueId(Id), 0));
    // A service that is not a number is ignored and the port stays 0; "7" would select channel 7.
    if (IsNumericText(Service.GetText())) Key->SetPort(DecimalTextToInt32(Service.GetText()));
    // Id is not zero at this point, so the registry records it as a known handle instead of making
    // a new one.
    uint64_t Cell = Id;
    UpdatePeerHandle(GetPeerHandleRegistry(), Cell);
    Out.Results.Add(AddressInfoResult::Entry{0, Cell, Key});
    Out.ReturnCode = 0;
    return;
  }
  SocketService* HostService = FindHostSocketService();
  DynArray<SharedRef<InternetAddress>> Found;
  // A missing host service is treated like an unknown host, so the caller sees AddressInfoFailure
  // with no results.
  const SocketError Code =
      HostService ? HostService->GetAddressInfo(Host, Service, Found) : SocketError::HostNotFound;
  Out.ReturnCode = Code == SocketError::NoError ? 0 : AddressInfoFailure;
  for (const SharedRef<InternetAddress>& Each : Found) Out.Results.Add(AddressInfoResult::Entry{0, 0, Each});
}

int32_t PlatformHelper::GetHostByName(const char* Host, NetworkAddress& Out) {
  AddressInfoResult Found;
  // A null Host is looked up as an empty text, so the conversion never receives a null pointer.
  const WideConversionBuffer Wide(Host ? Host : "");
  GetAddressInfo(Found, String(Wide.GetData()), String());
  // The order of the tests matters: the list must have an entry and the entry an address before
  // its raw bytes are read. Only the raw address is handed over, so a port found by the lookup
  // does not reach Out.
  if (Found.Results.IsEmpty() || !Found.Results[0].Address ||
      !Out.SetRawIp(Found.Results[0].Address->GetRawIp()))
    return AddressInfoFailure;
  return 0;
}

void PlatformHelper::GetLocalAddresses(DynArray<SharedRef<PlatformUserKey>>& Out) {
  Out.Empty();
  uint64_t Id = 0;
  // The user interface wins whenever it exists, even if it leaves the id at 0; the game server is
  // asked only when there is no user interface.
  if (auto* User = GetSdkInterface<SdkUserInterface>(SdkContext1)) {
    User->GetOwnId(Id);
  } else if (auto* Server = GetSdkInterface<SdkGameServerInterface>(SdkContext12); Server && Server->IsLoggedOn()) {
    Server->GetServerId(Id);
  }
  Out.Add(SharedRef<PlatformUserKey>(new PlatformUserKey(PlatformUniqueId(Id), 0)));
}

PlatformHelper::~PlatformHelper() {
  // For a started helper this already destroys the sockets and empties MadeSockets. The loop below
  // then covers sockets made by a helper that was not running.
  Stop();
  for (PlatformPeerSocket* Each : MadeSockets) delete Each;
}

bool PlatformHelper::ReadConfiguration() {
  // Without a configuration object the members keep their current values, at first a 45 second
  // time-out and a 1.5 second hold.
  if (ConfigurationObject) {
    ConfigurationObject->GetBool(PlatformModuleName, u"HelperEnabled", Enabled, nullptr);
    ConfigurationObject->GetFloat(PlatformModuleName, u"PeerTimeout", Timeout, nullptr);
    ConfigurationObject->GetDouble(PlatformModuleName, u"ClosedPairHold", Factor, nullptr);
  }
  // The two interfaces are looked up separately, so a process with only one of them still gets its
  // relay setting.
  for (SdkContextRecord* Record : {&SdkContext10, &SdkContext11})
    if (auto* Peers = GetSdkInterface<SdkPeerInterface>(*Record)) Peers->AllowRelay(Enabled);
  return true;
}

bool PlatformHelper::Start(String& Error) {
  ReadConfiguration();
  // Written as a negated comparison so that NaN fails too; infinity passes the first test and is
  // caught by the second.
  if (!(Timeout > 0.0f) || !std::isfinite(Timeout)) {
    Error = String(u"the peer time-out must be a positive number of seconds");
    return false;
  }
  Started = true;
  SinceExpiry = 0.0;
  TickerClientBase::Construct(Ticker, 0.0f, GetCoreTicker());
  return true;
}

void PlatformHelper::Stop() {
  // Unsubscribing comes first so that no frame step runs on a registry that is being emptied.
  Ticker.Unsubscribe();
  // Guarded by Started, so a second Stop, or the destructor after a Stop, does not repeat the
  // shutdown.
  if (Started) ShutdownRegistry();
  Started = false;
}

bool PlatformHelper::TickFrame(float DeltaSeconds) {
  // Negative frame times count as zero and cannot push the next check back. With Interval 10 and
  // frames of 0.5 seconds, the check runs on every twentieth frame.
  SinceExpiry += std::max(double(DeltaSeconds), 0.0);
  if (SinceExpiry >= Interval) {
    // Reset to zero rather than reduced by Interval, so one frame of 25 seconds leads to one
    // check, not two.
    SinceExpiry = 0.0;
    // ExpireEntries ends with its own flush, which is why the other branch flushes and this one
    // does not.
    ExpireEntries();
  } else {
    SweepPendingRequests(false);
  }
  return true;
}

void PlatformHelper::CheckThread() const {
#ifndef NDEBUG
  // The first caller claims the registry for its thread. This happens inside const queries as
  // well, hence the mutable OwnerThread.
  if (OwnerThread == std::thread::id()) OwnerThread = std::this_thread::get_id();
  assert(OwnerThread == std::this_thread::get_id() && "the peer registry is used from one thread only");
#endif
}

bool PlatformHelper::IsChannelClosed(const PlatformUniqueId& Id, int32_t Channel) const {
  CheckThread();
  if (ClosedPairs.IsEmpty()) return false;
  // A whole-peer record covers each of its channels. The reverse does not hold: with only (7, 2)
  // closed, channel 2 of peer 7 is refused, while channel 3 and the whole-peer query with -1 are
  // still open.
  if (ClosedPairs.Contains(PlatformAddress{Id, -1})) return true;
  return Channel != -1 && ClosedPairs.Contains(PlatformAddress{Id, Channel});
}

bool PlatformHelper::AddPeer(SdkPeerInterface* Socket, const PlatformUniqueId& Id, int32_t Channel) {
  // This test must precede FindOrAdd, or a refused packet would create or refresh the entry of a
  // closed peer.
  if (IsChannelClosed(Id, Channel)) return false;
  PlatformPeerEntry& Entry = Peers.FindOrAdd(Id);
  Entry.Socket = Socket;
  if (Channel != -1) {
    Entry.Channels.AddUnique(Channel);
    // Taking the maximum keeps LastSeen from moving backwards.
    Entry.LastSeen = std::max(Entry.LastSeen, OnlineClockSeconds());
  }
  return true;
}

bool PlatformHelper::AcceptPeerSession(SdkPeerInterface* Socket, const PlatformUniqueId& Id) {
  CheckThread();
  // Only a whole-peer record blocks the session; a peer with a single closed channel is still
  // accepted, and that channel stays refused until its pair is flushed.
  if (!Socket || !Id.IsValid() || IsChannelClosed(Id, -1)) return false;
  Socket->AcceptSession(Id.GetValue());
  PlatformPeerEntry Entry;
  Entry.Socket = Socket;
  Entry.LastSeen = OnlineClockSeconds();
  Peers.Add(Id, std::move(Entry));
  return true;
}

void PlatformHelper::AssignServerId(SdkPeerInterface* ServerInterface, const PlatformUniqueId& Id) {
  CheckThread();
  if (!ServerInterface) return;
  // Sockets that already have a valid id keep it. Until RemoteId is set, SendPacket cannot
  // recognise the server's own address as a destination.
  for (PlatformPeerSocket* Socket : MadeSockets)
    if (Socket && Socket->NetInterface == ServerInterface && !Socket->RemoteId.IsValid()) Socket->RemoteId = Id;
}

void PlatformHelper::ClosePeerChannel(const PlatformUniqueId& Id, int32_t Channel) {
  CheckThread();
  PlatformPeerEntry* Entry = Peers.Find(Id);
  // A peer without an entry has no interface to tell, so no pair is recorded for it.
  if (!Entry) return;
  const PlatformAddress Pair{Id, Channel};
  // A pair that is already closed keeps its first time, so closing it again does not lengthen the
  // hold.
  if (!ClosedPairs.Contains(Pair)) {
    if (Channel == -1) {
      // Keys are gathered first because removing from the map while walking it would disturb the
      // walk. Closing peer 7 turns records (7, 1) and (7, 2) into the single record (7, -1).
      DynArray<PlatformAddress> OfPeer;
      for (const auto& Closed : ClosedPairs)
        if (Closed.Key.Id == Id) OfPeer.Add(Closed.Key);
      for (const PlatformAddress& Each : OfPeer) ClosedPairs.Remove(Each);
    }
    ClosedPairs.Add(Pair, OnlineClockSeconds());
  }
  // FlushClosedPairs looks at this list to decide whether the peer can be forgotten, so it has to
  // reflect the close at once.
  if (Channel == -1)
    Entry->Channels.Empty();
  else
    Entry->Channels.RemoveAll(Channel);
}

void PlatformHelper::FlushClosedPairs(bool All) {
  CheckThread();
  const double Now = OnlineClockSeconds();
  // The due pairs are copied out because the second loop removes them from the map being walked
  // here.
  DynArray<PlatformAddress> Due;
  // With a hold of 1.5, a pair closed at 10.0 is due at the first flush at or after 11.5.
  for (const auto& Closed : ClosedPairs)
    if (All || Factor == 0.0 || Now - Closed.Value >= Factor) Due.Add(Closed.Key);
  for (const PlatformAddress& Pair : Due) {
    // The entry may be gone already, for example when (7, -1) was handled earlier in this pass and
    // (7, 2) follows. The pair is then just dropped.
    if (PlatformPeerEntry* Entry = Peers.Find(Pair.Id)) {
      if (Entry->Socket) {
        if (Pair.Channel == -1)
          Entry->Socket->CloseSession(Pair.Id.GetValue());
        else
          Entry->Socket->CloseChannel(Pair.Id.GetValue(), Pair.Channel);
      }
      // A peer is kept while it has other open channels; closing its last one forgets the peer as
      // well. The interface has to be told first, since the entry holds the pointer to it.
      if (Pair.Channel == -1 || Entry->Channels.IsEmpty()) Peers.Remove(Pair.Id);
    }
    // From here on the pair no longer refuses packets, so the peer can be recorded afresh.
    ClosedPairs.Remove(Pair);
  }
}

bool PlatformHelper::ExpireEntries() {
  CheckThread();
  const double Now = OnlineClockSeconds();
  DynArray<PlatformUniqueId> Expired;
  for (const auto& Peer : Peers) {
    uint32_t Ip = 0;
    uint16_t Port = 0;
    const PlatformPeerEntry& Entry = Peer.Value;
    // The null test stands before the session query that uses the pointer. With the default
    // time-out, a peer last heard at 100 expires from 145 on.
    if (Now - Entry.LastSeen >= double(Timeout) || !Entry.Socket ||
        !Entry.Socket->GetSessionAddress(Peer.Key.GetValue(), Ip, Port))
      Expired.Add(Peer.Key);
  }
  // Closing leaves the entry in Peers until its pair is flushed, so a peer can expire again during
  // its hold; ClosePeerChannel keeps the first time in that case.
  for (const PlatformUniqueId& Id : Expired) ClosePeerChannel(Id, -1);
  FlushClosedPairs(false);
  return true;
}

namespace {

PlatformConnectionQueries* QueriesOf(ReflectedObject* Connection) {
  // Gives null both for a null object and for one that does not implement the queries, so callers
  // need a single test.
  return dynamic_cast<PlatformConnectionQueries*>(Connection);
}

}  // namespace

void PlatformHelper::RegisterConnection(ReflectedObject* Connection) {
  CheckThread();
  PlatformConnectionQueries* Queries = QueriesOf(Connection);
  if (!Queries) return;
  const WeakObjectReference Reference(Connection);
  // The search keeps a connection registered twice from being listed twice, which one
  // UntrackConnection call would not undo.
  if (TrackedConnections.Find(Reference) < 0) TrackedConnections.Add(Reference);
  const SharedRef<const PlatformAddress> Remote = Queries->GetRemoteAddress();
  PlatformPeerSocket* Socket = Queries->GetPeerSocket();
  // The result is ignored: a connection whose pair is closed stays tracked, but no peer is
  // recorded for it.
  if (Remote.IsValid() && Socket) AddPeer(Socket->NetInterface, Remote->Id, Remote->Channel);
}

void PlatformHelper::UnregisterAt(int32_t Index, ReflectedObject* Connection) {
  // The reference goes first, so it is dropped even when the connection cannot name a remote pair.
  TrackedConnections.RemoveAt(Index);
  PlatformConnectionQueries* Queries = QueriesOf(Connection);
  if (!Queries) return;
  const SharedRef<const PlatformAddress> Remote = Queries->GetRemoteAddress();
  if (Remote.IsValid()) ClosePeerChannel(Remote->Id, Remote->Channel);
}

void PlatformHelper::UntrackConnection(ReflectedObject* Connection) {
  CheckThread();
  const WeakObjectReference Reference(Connection);
  // operator== also matches two references that no longer resolve.
  const int32_t Index = TrackedConnections.Find(Reference);
  if (Index >= 0) UnregisterAt(Index, Connection);
}

void PlatformHelper::CloseUserConnections(const PlatformUniqueId& User) {
  CheckThread();
  // Walking backwards keeps the indexes still to be visited valid as entries are removed.
  for (int32_t Index = TrackedConnections.GetCount() - 1; Index >= 0; --Index)
    if (!TrackedConnections[Index].IsValid()) TrackedConnections.RemoveAt(Index);
  // The matches are collected before any is destroyed, so a destruction that untracks its
  // connection cannot upset the loop over TrackedConnections.
  DynArray<PlatformConnectionQueries*> Doomed;
  for (const WeakObjectReference& Each : TrackedConnections) {
    PlatformConnectionQueries* Queries = QueriesOf(Each.Get());
    if (!Queries) continue;
    const SharedRef<const PlatformAddress> Remote = Queries->GetRemoteAddress();
    if (Remote.IsValid() && Remote->Id == User) Doomed.Add(Queries);
  }
  for (PlatformConnectionQueries* Queries : Doomed) Queries->DestroyConnection();
  // Runs even when no connection matched, so a peer known only from its packets is closed too.
  ClosePeerChannel(User, -1);
}

void PlatformHelper::ShutdownRegistry() {
  CheckThread();
  for (int32_t Index = TrackedConnections.GetCount() - 1; Index >= 0; --Index) {
    // Guards against the list having become shorter than Index while a connection was being
    // unregistered.
    if (Index >= TrackedConnections.GetCount()) continue;
    if (ReflectedObject* Connection = TrackedConnections[Index].Get()) UnregisterAt(Index, Connection);
  }
  // Emptied so that the closes below leave exactly one whole-peer pair for each known peer,
  // whatever was recorded before.
  ClosedPairs.Empty();
  DynArray<PlatformUniqueId> All;
  for (const auto& Peer : Peers) All.Add(Peer.Key);
  for (const PlatformUniqueId& Id : All) ClosePeerChannel(Id, -1);
  // Passing true skips the hold; the interfaces are told now because the entries are discarded
  // below.
  FlushClosedPairs(true);
  // DestroySocket removes from MadeSockets, so the loop runs over a copy.
  DynArray<PlatformPeerSocket*> Made = MadeSockets;
  for (PlatformPeerSocket* Each : Made) DestroySocket(Each);
  MadeSockets.Empty();
  TrackedConnections.Empty();
  Peers.Empty();
  ClosedPairs.Empty();
}

namespace {

// The session service of the process's platform service: the one the
// services module gives under the platform's name, else the one the
// factory made.
const PlatformSessionService* FindProcessSessionService() {
  auto* Service = dynamic_cast<OnlinePlatformService*>(GetOnlineService(InternedName(PlatformServiceName)));
  // The fallback also applies when the module returns a service of another type, because the cast
  // then gives null.
  if (!Service) Service = PlatformServiceInstance.Get();
  return Service ? dynamic_cast<const PlatformSessionService*>(Service->GetSessionState().Get()) : nullptr;
}

}  // namespace

PlatformHelper::CreatedSocket PlatformHelper::CreateSocket(const InternedName& TypeName, const String& Description,
                                                           const InternedName& Protocol, uint64_t HandleCell) {
  CheckThread();
  CreatedSocket Made;
  InternedName ClientType, ServerType;
  InternedName::InitFromNarrowText(ClientType, PlatformClientSocketType);
  InternedName::InitFromNarrowText(ServerType, PlatformServerSocketType);
  if (TypeName == ClientType) {
    auto* User = GetSdkInterface<SdkUserInterface>(SdkContext1);
    // Leaves before anything is allocated or registered, so the caller gets both pointers null.
    if (!User) return Made;
    uint64_t Own = 0;
    User->GetOwnId(Own);
    // The peer interface itself may be null. The socket is made all the same, and its transport
    // calls then report BadSocket.
    Made.Peer = new PlatformPeerSocket(*this, GetSdkInterface<SdkPeerInterface>(SdkContext10), Description,
                                       PlatformUniqueId(Own));
  } else if (TypeName == ServerType) {
    // The server socket takes the game server's id from the session
    // service once the server is known and ready (until then 0, assigned
    // when the id comes, AssignServerId); without that service there is
    // none to make.
    const PlatformSessionService* Sessions = FindProcessSessionService();
    if (!Sessions) return Made;
    // The reference is tested before the id behind it is read. If any condition fails, the socket
    // starts with id 0, which AssignServerId can fill in later.
    const bool Known = Sessions->GameServerIdKnown && Sessions->GameServerId.IsValid() &&
                       Sessions->GameServerId->IsValid() && Sessions->GameServerReady;
    Made.Peer = new PlatformPeerSocket(*this, GetSdkInterface<SdkPeerInterface>(SdkContext11), Description,
                                       Known ? *Sessions->GameServerId : PlatformUniqueId(0));
  } else {
    // A host socket is not entered in MadeSockets, so the helper's shutdown does not destroy it.
    if (auto* Service = FindServiceByName<SocketService>(InternedName(SocketServiceName)))
      Made.Host = Service->CreateSocket(TypeName, Description, Protocol);
    return Made;
  }
  Made.Peer->PeerHandle = UpdatePeerHandle(GetPeerHandleRegistry(), HandleCell);
  MadeSockets.Add(Made.Peer);
  return Made;
}

void PlatformHelper::DestroySocket(PlatformPeerSocket* Doomed) {
  if (!Doomed) return;
  const int32_t Index = MadeSockets.Find(Doomed);
  // The pointer leaves the list before the delete, so the list keeps no dangling entry. The last
  // socket takes the freed place, so the order of MadeSockets is not kept.
  if (Index >= 0) MadeSockets.RemoveAtSwap(Index);
  delete Doomed;
}

bool PlatformPeerSocket::ReceiveFromAddress(uint8_t* Data, int32_t BufferSize, int32_t& BytesRead,
                                            NetworkAddress& Sender) {
  BytesRead = 0;
  auto* From = dynamic_cast<PlatformAddress*>(&Sender);
  if (!From) {
    LastSocketError = SocketError::InvalidArgument;
    return false;
  }
  if (!NetInterface) {
    LastSocketError = SocketError::BadSocket;
    return false;
  }
  uint32_t Waiting = 0;
  // A negative size is raised to 0 before the unsigned comparison, where it would otherwise look
  // huge. A 1200-byte packet with a 512-byte buffer takes this branch; it does not pass through
  // AddPeer, so it does not refresh the peer's last-seen time.
  if (NetInterface->IsPacketAvailable(Waiting, Channel) && Waiting > uint32_t(std::max(BufferSize, 0))) {
    // Taken off whole and dropped: left queued it would stop every read.
    uint8_t Scratch[SdkMaxPacketSize];
    uint32_t Read = 0;
    uint64_t Id = 0;
    if (Waiting <= sizeof(Scratch)) NetInterface->ReadPacket(Scratch, int32_t(sizeof(Scratch)), Read, Id, Channel);
    From->Id = PlatformUniqueId(Id);
    From->Channel = Channel;
    LastSocketError = SocketError::MessageTooLong;
    return false;
  }
  if (ReceiveFrom(Data, BufferSize, BytesRead, *From, 0)) {
    LastSocketError = SocketError::NoError;
    return true;
  }
  // LastError is shared by the registry's sockets, so it is read straight after the receive that
  // set it.
  LastSocketError = Registry.LastError == 52 ? SocketError::NoData : SocketError::WouldBlock;
  return false;
}

bool PlatformPeerSocket::SendToAddress(const uint8_t* Data, int32_t Count, int32_t& BytesSent,
                                       const NetworkAddress& Destination) {
  BytesSent = 0;
  const auto* To = dynamic_cast<const PlatformAddress*>(&Destination);
  if (!To || Count < 0) {
    LastSocketError = SocketError::InvalidArgument;
    return false;
  }
  if (!NetInterface) {
    LastSocketError = SocketError::BadSocket;
    return false;
  }
  // The peer traffic's own send: in the socket's mode, never to itself.
  if (*To == PlatformAddress(RemoteId, Channel)) {
    // SendPacket makes the same test, but its false would be reported below as NoBufferSpace. An
    // oversized count, which is tested only there, does end as NoBufferSpace.
    LastSocketError = SocketError::InvalidArgument;
    return false;
  }
  if (!SendPacket(Data, Count, BytesSent, *To)) {
    LastSocketError = SocketError::NoBufferSpace;
    return false;
  }
  State = 3;
  LastSocketError = SocketError::NoError;
  return true;
}

bool PlatformPeerSocket::SendPacket(const uint8_t* Data, int32_t Count, int32_t& Sent,
                                    const PlatformAddress& Destination) {
  Sent = 0;
  // A null Data is accepted only with a count of 0.
  if (!NetInterface || Count < 0 || Count > SdkMaxPacketSize || (Count > 0 && !Data)) return false;
  // Both id and channel must match, so sending to the own id on another channel is allowed.
  if (Destination == PlatformAddress(RemoteId, Channel)) return false;
  if (!NetInterface->SendPacket(Destination.Id.GetValue(), Data, Count, SdkSendMode(SendMode), Destination.Channel))
    return false;
  Sent = Count;
  return true;
}

bool PlatformPeerSocket::WaitFor(SocketWaitCondition Condition, double Seconds) {
  if (!NetInterface) return false;
  if (Condition != SocketWaitCondition::WaitForRead) return true;  // sends never wait
  // A real clock: tests may hold the performance counter still.
  const auto Until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(Seconds, 0.0));
  for (;;) {
    uint32_t Size = 0;
    // Checked before the deadline, so a wait of 0 seconds still polls once. The packet stays
    // queued for the next receive.
    if (NetInterface->IsPacketAvailable(Size, Channel)) return true;
    // A negative Seconds has no deadline: the loop then ends only when a packet arrives.
    if (Seconds >= 0.0 && std::chrono::steady_clock::now() >= Until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool PlatformPeerSocket::ReceiveFrom(void* Buffer, int32_t Size, int32_t& BytesRead, PlatformAddress& From,
                                     int32_t Flags) {
  if (Flags != 0) return false;
  uint32_t Read = 0;
  // Starts from the caller's id, so From keeps it when no read is attempted.
  uint64_t Sender = From.Id.GetValue();
  const bool Got = NetInterface && Size > 0 && NetInterface->ReadPacket(Buffer, Size, Read, Sender, Channel);
  From.Id = PlatformUniqueId(Sender);
  From.Channel = Channel;
  bool Accepted = false;
  if (!Got) {
    Registry.LastError = 7;
    Read = 0;
  } else if (Registry.AddPeer(NetInterface, From.Id, Channel)) {
    Registry.LastError = 0;
    Accepted = true;
  } else {
    // The refused packet has already been taken from the interface and its bytes may be in Buffer,
    // but the count is set to 0 so that callers do not use them.
    Registry.LastError = 52;
    Read = 0;
  }
  BytesRead = int32_t(Read);
  return Accepted;
}
