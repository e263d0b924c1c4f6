#include "online/platform/platform_helper.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "host/startup/config.h"
#include "host/net/named_services.h"
#include "host/net/sockets.h"
#include "online/base/online_task_runner.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/sdk_interfaces.h"

PlatformHelper* PlatformHelperInstance = nullptr;
const char* const PlatformClientSocketType = "PlatformClientSocket";
const char* const PlatformServerSocketType = "PlatformServerSocket";

PlatformHelper::~PlatformHelper() {
  Stop();
  for (PlatformPeerSocket* Each : MadeSockets) delete Each;
}

bool PlatformHelper::ReadConfiguration() {
  if (ConfigurationObject) {
    ConfigurationObject->GetBool(PlatformModuleName, u"HelperEnabled", Enabled, nullptr);
    ConfigurationObject->GetFloat(PlatformModuleName, u"PeerTimeout", Timeout, nullptr);
    ConfigurationObject->GetDouble(PlatformModuleName, u"ClosedPairHold", Factor, nullptr);
  }
  for (SdkContextRecord* Record : {&SdkContext10, &SdkContext11})
    if (auto* Peers = GetSdkInterface<SdkPeerInterface>(*Record)) Peers->AllowRelay(Enabled);
  return true;
}

bool PlatformHelper::Start(String& Error) {
  ReadConfiguration();
  if (!(Timeout > 0.0f) || !std::isfinite(Timeout)) {
    Error = String(u"the peer time-out must be a positive number of seconds");
    return false;
  }
  Started = true;
  return true;
}

void PlatformHelper::Stop() {
  if (Started) ShutdownRegistry();
  Started = false;
}

void PlatformHelper::CheckThread() const {
#ifndef NDEBUG
  if (OwnerThread == std::thread::id()) OwnerThread = std::this_thread::get_id();
  assert(OwnerThread == std::this_thread::get_id() && "the peer registry is used from one thread only");
#endif
}

bool PlatformHelper::IsChannelClosed(const PlatformUniqueId& Id, int32_t Channel) const {
  CheckThread();
  if (ClosedPairs.IsEmpty()) return false;
  if (ClosedPairs.Contains(PlatformAddress{Id, -1})) return true;
  return Channel != -1 && ClosedPairs.Contains(PlatformAddress{Id, Channel});
}

bool PlatformHelper::AddPeer(SdkPeerInterface* Socket, const PlatformUniqueId& Id, int32_t Channel) {
  if (IsChannelClosed(Id, Channel)) return false;
  PlatformPeerEntry& Entry = Peers.FindOrAdd(Id);
  Entry.Socket = Socket;
  if (Channel != -1) {
    Entry.Channels.AddUnique(Channel);
    Entry.LastSeen = std::max(Entry.LastSeen, OnlineClockSeconds());
  }
  return true;
}

void PlatformHelper::ClosePeerChannel(const PlatformUniqueId& Id, int32_t Channel) {
  CheckThread();
  PlatformPeerEntry* Entry = Peers.Find(Id);
  if (!Entry) return;
  const PlatformAddress Pair{Id, Channel};
  if (!ClosedPairs.Contains(Pair)) {
    if (Channel == -1) {
      DynArray<PlatformAddress> OfPeer;
      for (const auto& Closed : ClosedPairs)
        if (Closed.Key.Id == Id) OfPeer.Add(Closed.Key);
      for (const PlatformAddress& Each : OfPeer) ClosedPairs.Remove(Each);
    }
    ClosedPairs.Add(Pair, OnlineClockSeconds());
  }
  if (Channel == -1)
    Entry->Channels.Empty();
  else
    Entry->Channels.RemoveAll(Channel);
}

void PlatformHelper::FlushClosedPairs(bool All) {
  CheckThread();
  const double Now = OnlineClockSeconds();
  DynArray<PlatformAddress> Due;
  for (const auto& Closed : ClosedPairs)
    if (All || Factor == 0.0 || Now - Closed.Value >= Factor) Due.Add(Closed.Key);
  for (const PlatformAddress& Pair : Due) {
    if (PlatformPeerEntry* Entry = Peers.Find(Pair.Id)) {
      if (Entry->Socket) {
        if (Pair.Channel == -1)
          Entry->Socket->CloseSession(Pair.Id.GetValue());
        else
          Entry->Socket->CloseChannel(Pair.Id.GetValue(), Pair.Channel);
      }
      if (Pair.Channel == -1 || Entry->Channels.IsEmpty()) Peers.Remove(Pair.Id);
    }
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
    if (Now - Entry.LastSeen >= double(Timeout) || !Entry.Socket ||
        !Entry.Socket->GetSessionAddress(Peer.Key.GetValue(), Ip, Port))
      Expired.Add(Peer.Key);
  }
  for (const PlatformUniqueId& Id : Expired) ClosePeerChannel(Id, -1);
  FlushClosedPairs(false);
  return true;
}

namespace {

PlatformConnectionQueries* QueriesOf(ReflectedObject* Connection) {
  return dynamic_cast<PlatformConnectionQueries*>(Connection);
}

}  // namespace

void PlatformHelper::RegisterPlatformConnection(ReflectedObject* Connection) {
  CheckThread();
  PlatformConnectionQueries* Queries = QueriesOf(Connection);
  if (!Queries) return;
  const WeakObjectReference Reference(Connection);
  if (TrackedConnections.Find(Reference) < 0) TrackedConnections.Add(Reference);
  const SharedRef<const PlatformAddress> Remote = Queries->GetRemoteAddress();
  PlatformPeerSocket* Socket = Queries->GetPeerSocket();
  if (Remote.IsValid() && Socket) AddPeer(Socket->NetInterface, Remote->Id, Remote->Channel);
}

void PlatformHelper::UnregisterAt(int32_t Index, ReflectedObject* Connection) {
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
  for (int32_t Index = TrackedConnections.GetCount() - 1; Index >= 0; --Index)
    if (!TrackedConnections[Index].IsValid()) TrackedConnections.RemoveAt(Index);
  DynArray<PlatformConnectionQueries*> Doomed;
  for (const WeakObjectReference& Each : TrackedConnections) {
    PlatformConnectionQueries* Queries = QueriesOf(Each.Get());
    if (!Queries) continue;
    const SharedRef<const PlatformAddress> Remote = Queries->GetRemoteAddress();
    if (Remote.IsValid() && Remote->Id == User) Doomed.Add(Queries);
  }
  for (PlatformConnectionQueries* Queries : Doomed) Queries->DestroyConnection();
  ClosePeerChannel(User, -1);
}

void PlatformHelper::ShutdownRegistry() {
  CheckThread();
  for (int32_t Index = TrackedConnections.GetCount() - 1; Index >= 0; --Index) {
    if (Index >= TrackedConnections.GetCount()) continue;
    if (ReflectedObject* Connection = TrackedConnections[Index].Get()) UnregisterAt(Index, Connection);
  }
  ClosedPairs.Empty();
  DynArray<PlatformUniqueId> All;
  for (const auto& Peer : Peers) All.Add(Peer.Key);
  for (const PlatformUniqueId& Id : All) ClosePeerChannel(Id, -1);
  FlushClosedPairs(true);
  DynArray<PlatformPeerSocket*> Made = MadeSockets;
  for (PlatformPeerSocket* Each : Made) DestroySocket(Each);
  MadeSockets.Empty();
  TrackedConnections.Empty();
  Peers.Empty();
  ClosedPairs.Empty();
}

PlatformHelper::CreatedSocket PlatformHelper::CreateSocket(const InternedName& TypeName, const String& Description,
                                                           const InternedName& Protocol) {
  CheckThread();
  CreatedSocket Made;
  InternedName ClientType, ServerType;
  InternedName::InitFromNarrowText(ClientType, PlatformClientSocketType);
  InternedName::InitFromNarrowText(ServerType, PlatformServerSocketType);
  if (TypeName == ClientType) {
    auto* User = GetSdkInterface<SdkUserInterface>(SdkContext1);
    if (!User) return Made;
    uint64_t Own = 0;
    User->GetOwnId(Own);
    Made.Peer = new PlatformPeerSocket(*this, GetSdkInterface<SdkPeerInterface>(SdkContext10), Description,
                                       PlatformUniqueId(Own));
  } else if (TypeName == ServerType) {
    // The server socket takes the game server's id from the session
    // service; until that service exists there is none to make.
    return Made;
  } else {
    if (auto* Service = FindServiceByName<SocketService>(InternedName(SocketServiceName)))
      Made.Host = Service->CreateSocket(TypeName, Description, Protocol);
    return Made;
  }
  MadeSockets.Add(Made.Peer);
  return Made;
}

void PlatformHelper::DestroySocket(PlatformPeerSocket* Doomed) {
  if (!Doomed) return;
  const int32_t Index = MadeSockets.Find(Doomed);
  if (Index >= 0) MadeSockets.RemoveAtSwap(Index);
  delete Doomed;
}

bool PlatformPeerSocket::ReceiveFrom(void* Buffer, int32_t Size, int32_t& BytesRead, PlatformAddress& From,
                                     int32_t Flags) {
  if (Flags != 0) return false;
  uint32_t Read = 0;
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
    Registry.LastError = 52;
    Read = 0;
  }
  BytesRead = int32_t(Read);
  return Accepted;
}
