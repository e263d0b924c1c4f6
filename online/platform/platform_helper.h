#pragma once
// The platform helper: the process-wide object that follows remote peers
// for the platform's socket service. Initialisation of the platform service
// makes it once (PlatformHelperInstance), starts it and publishes it under
// the platform service's name through the host's named-helper module.
//
// Configuration (section PlatformModuleName): "HelperEnabled" (bool, handed
// to both peer interfaces as their relay permission), "PeerTimeout" (float
// seconds after which a silent peer expires), "ClosedPairHold" (double
// seconds a closed peer or channel is held before its socket is told).
//
// As the peer socket registry it remembers, per remote peer, the SDK peer
// interface that last delivered for it, the channels heard and when, and
// the closed (peer, channel) pairs: a packet from a closed pair is refused,
// and a closed pair is handed to the peer's interface (slot 4 for the whole
// peer, slot 5 for one channel) once held for Factor seconds. Peers that
// went silent for Timeout seconds, lost their interface or whose interface
// no longer knows them are closed by ExpireEntries.
//
// Main thread only: the registry takes no lock, and a debug build asserts
// that every call comes from the thread that first used it.
#include <cstdint>
#include <thread>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/net/sockets.h"
#include "host/text/names.h"
#include "host/objects/objects.h"
#include "host/tasks/ticker.h"
#include "online/platform/platform_unique_id.h"

class PlatformPeerSocket;
class ReflectedObject;
class SdkPeerInterface;

// A peer and one of its channels (-1: every channel). As a network address
// (PlatformUserKey) the channel is its port, its raw bytes are the id's 8
// bytes in memory order, and its text is "p2pid:<id>" with ":<channel>"
// when the port is asked for, which ParsePlatformAddressText reads back.
class PlatformAddress final : public NetworkAddress {
 public:
  PlatformAddress() = default;
  PlatformAddress(PlatformUniqueId Id, int32_t Channel = 0) : Id(Id), Channel(Channel) {}
  PlatformAddress(const PlatformAddress&) = default;
  PlatformAddress& operator=(const PlatformAddress&) = default;

  friend bool operator==(const PlatformAddress& A, const PlatformAddress& B) {
    return A.Id == B.Id && A.Channel == B.Channel;
  }

  bool SetPort(int32_t NewPort) override {
    Channel = NewPort;
    return true;
  }
  int32_t GetPort() const override { return Channel; }
  int32_t GetPortInto(int32_t& Out) const { return Out = Channel; }
  DynArray<uint8_t> GetRawIp() const override;
  // 8 bytes; any other count is refused.
  bool SetRawIp(const DynArray<uint8_t>& Bytes) override;
  // The id's bytes, last first (most significant first on this machine).
  void GetRawBytesReversed(DynArray<uint8_t>& Out) const;
  String ToString(bool WithPort) const override;
  // Only another platform address can be equal.
  bool Equals(const NetworkAddress& Other) const override;
  // The text with the port, hashed ignoring case.
  uint32_t GetKeyHash() const override;
  bool IsValid() const override { return Id.IsValid(); }
  InternedName GetProtocolType() const override;
  SharedRef<NetworkAddress> Clone() const override;

  PlatformUniqueId Id;
  int32_t Channel = 0;
};
using PlatformUserKey = PlatformAddress;
// The registry's key hash (cheaper than the address's text hash; both agree
// with equality).
inline uint32_t GetKeyHash(const PlatformAddress& Key) { return GetKeyHash(Key.Id) * 31u + uint32_t(Key.Channel); }
// The id of a key, or null for none.
inline const PlatformUniqueId* GetEmbeddedId(const PlatformUserKey* Key) { return Key ? &Key->Id : nullptr; }

// The protocol name of platform addresses.
extern const char16_t* const PlatformAddressProtocolName;

// What the helper's address-info operation gives: ReturnCode 0 with its
// results, or AddressInfoFailure with none (for host texts too).
inline constexpr int32_t AddressInfoFailure = 48;
struct AddressInfoResult {
  struct Entry {
    uint8_t Flags = 0;
    uint64_t Handle = 0;  // the peer handle registry's value (0 for host results)
    SharedRef<NetworkAddress> Address;
  };
  String HostText;
  String ServiceText;
  int32_t ReturnCode = 0;
  DynArray<Entry> Results;
};

// What the registry asks of a connection it tracks (the platform's
// connection classes answer it).
class PlatformConnectionQueries {
 public:
  virtual ~PlatformConnectionQueries() = default;
  // The remote peer and channel, or an empty reference.
  virtual SharedRef<const PlatformAddress> GetRemoteAddress() const = 0;
  // The peer socket the connection reads through, or null.
  virtual PlatformPeerSocket* GetPeerSocket() const = 0;
  // Closes the connection (its world object is destroyed).
  virtual void DestroyConnection() = 0;
};

struct PlatformPeerEntry {
  SdkPeerInterface* Socket = nullptr;
  double LastSeen = 0.0;
  DynArray<int32_t> Channels;  // no duplicates
};

class PlatformHelper {
 public:
  PlatformHelper() = default;
  virtual ~PlatformHelper();
  PlatformHelper(const PlatformHelper&) = delete;
  PlatformHelper& operator=(const PlatformHelper&) = delete;

  // Reads the configuration and hands Enabled to the peer interfaces.
  // Always true.
  bool ReadConfiguration();
  // Reads the configuration and starts following peers. False, with a
  // reason in Error, when the expiry time-out is not a positive number (it
  // would expire every peer at once, or none ever).
  virtual bool Start(String& Error);
  virtual void Stop();
  bool IsStarted() const { return Started; }

  // True when (Id, -1) is closed, or (Id, Channel) for a channel other
  // than -1.
  bool IsChannelClosed(const PlatformUniqueId& Id, int32_t Channel) const;
  bool HasPendingRequest(const PlatformUserKey& Key, int32_t Channel) const { return IsChannelClosed(Key.Id, Channel); }
  // Records that Socket delivered for (Id, Channel): false for a closed
  // pair. Channel -1 records the peer's interface only.
  bool AddPeer(SdkPeerInterface* Socket, const PlatformUniqueId& Id, int32_t Channel);
  bool WantUserDetail(SdkPeerInterface* Socket, const PlatformUniqueId& Id, int32_t Channel) {
    return AddPeer(Socket, Id, Channel);
  }
  // A peer asked for a session through Socket (event 1202): unless the
  // whole peer is closed, the session is accepted and the peer's entry
  // starts anew (Socket, seen now, no channel). False, nothing done, for a
  // closed peer, an invalid id or no socket.
  bool AcceptPeerSession(SdkPeerInterface* Socket, const PlatformUniqueId& Id);
  // The game server's id became known: every server-side peer socket this
  // helper made (on ServerInterface) that has no valid id yet takes Id.
  void AssignServerId(SdkPeerInterface* ServerInterface, const PlatformUniqueId& Id);
  // Closes (Id, Channel) of a known peer; -1 closes the whole peer and
  // replaces its per-channel records.
  void ClosePeerChannel(const PlatformUniqueId& Id, int32_t Channel);
  void MarkRequestSent(const PlatformUniqueId& Id, int32_t Channel) { ClosePeerChannel(Id, Channel); }
  // Hands the closed pairs held at least Factor seconds (every pair when
  // Factor is 0 or All is set) to their peer's interface and drops them; a
  // peer left without channels is forgotten.
  void FlushClosedPairs(bool All);
  void SweepPendingRequests(bool Force) { FlushClosedPairs(Force); }
  // Closes expired peers, then flushes what is due. Returns true.
  bool ExpireEntries();
  // The per-frame step of a started helper (the host's core ticker runs
  // it): what is due is flushed every frame, and every Interval seconds of
  // frames the expired peers are closed first (ExpireEntries). Returns
  // true.
  bool TickFrame(float DeltaSeconds);
  // Unregisters every live tracked connection (from the last), closes
  // every peer and flushes every pair, destroys the sockets it made; the
  // registry ends empty.
  void ShutdownRegistry();

  // Connections (reflected objects answering PlatformConnectionQueries),
  // held weakly. Registering adds the connection once and records its
  // remote peer and channel with its socket's interface.
  void RegisterConnection(ReflectedObject* Connection);
  // Drops the connection's reference (or, for a connection that is gone,
  // one that no longer resolves) and closes its remote pair. The later
  // references move down, so the others keep their order.
  void UntrackConnection(ReflectedObject* Connection);
  // Destroys every tracked connection of User (references that no longer
  // resolve are dropped first), then closes all of User's channels.
  void CloseUserConnections(const PlatformUniqueId& User);
  int32_t GetTrackedConnectionCount() const { return TrackedConnections.GetCount(); }
  ReflectedObject* GetTrackedConnection(int32_t Index) const { return TrackedConnections[Index].Get(); }

  // Sockets by type: "PlatformClientSocket" a peer socket on the client's
  // peer interface for the own user (null without the user interface);
  // "PlatformServerSocket" one on the server's for the session service's
  // game server (its id once known and ready, else 0 until it is known;
  // null without the platform service's session service); any other type
  // a socket of the host's socket service. The helper keeps the peer
  // sockets it made until DestroySocket or its shutdown. A peer socket's
  // PeerHandle is the handle the peer-handle registry leaves in HandleCell
  // (a new one for 0, else the caller's, recorded as known).
  struct CreatedSocket {
    PlatformPeerSocket* Peer = nullptr;
    Socket* Host = nullptr;
  };
  CreatedSocket CreateSocket(const InternedName& TypeName, const String& Description, const InternedName& Protocol,
                             uint64_t HandleCell = 0);
  // Deletes Doomed (also one the helper did not make); null does nothing.
  void DestroySocket(PlatformPeerSocket* Doomed);
  int32_t GetMadeSocketCount() const { return MadeSockets.GetCount(); }

  // The platform's socket-service operations. A text that starts with the
  // platform prefix ("p2pid:", any case) and then reads as a decimal number
  // names a peer; any other text goes to the host's socket service as it is.
  // A peer id of 0 names nothing: an empty reference, or ReturnCode 48.
  SharedRef<NetworkAddress> GetAddressFromString(const String& Text);
  void GetAddressInfo(AddressInfoResult& Out, const String& Host, const String& Service);
  // The first address of Host (8-bit text) into Out: 0, or
  // AddressInfoFailure when there is
  // none or Out is of another kind.
  int32_t GetHostByName(const char* Host, NetworkAddress& Out);
  // One address, port 0: the client's own user, else the logged-on game
  // server, else id 0.
  void GetLocalAddresses(DynArray<SharedRef<PlatformUserKey>>& Out);

  const PlatformPeerEntry* FindPeer(const PlatformUniqueId& Id) const { return Peers.Find(Id); }
  int32_t GetPeerCount() const { return Peers.GetCount(); }
  int32_t GetClosedPairCount() const { return ClosedPairs.GetCount(); }
  bool IsPairRecorded(const PlatformUniqueId& Id, int32_t Channel) const {
    return ClosedPairs.Contains(PlatformAddress{Id, Channel});
  }

  bool Enabled = false;
  float Timeout = 45.0f;
  double Interval = 10.0;  // seconds of frames between two expiry checks
  double Factor = 1.5;
  // The last receive error of the registry's sockets: 0 none, 7 nothing
  // read, 52 the sender's pair is closed.
  int32_t LastError = 0;

 private:
  void CheckThread() const;

  bool Started = false;
  // Runs TickFrame while the helper is started.
  MemberTickerClient<PlatformHelper, &PlatformHelper::TickFrame> Ticker{*this};
  double SinceExpiry = 0.0;
  // Removes entry Index of TrackedConnections and closes the pair of its
  // connection (when it is there to ask).
  void UnregisterAt(int32_t Index, ReflectedObject* Connection);

  DynArray<WeakObjectReference> TrackedConnections;
  HashMap<PlatformUniqueId, PlatformPeerEntry> Peers;
  DynArray<PlatformPeerSocket*> MadeSockets;
  HashMap<PlatformAddress, double> ClosedPairs;  // the time each was closed
  mutable std::thread::id OwnerThread;
};

// A socket that reads one channel's packets through an SDK peer interface
// and feeds the registry: the sender is the id the interface reports for
// the datagram, never one read from the payload.
class PlatformPeerSocket final : public DatagramSocketInterface {
 public:
  PlatformPeerSocket(PlatformHelper& Registry, SdkPeerInterface* NetInterface, int32_t Channel)
      : Registry(Registry), NetInterface(NetInterface), Channel(Channel) {}
  PlatformPeerSocket(PlatformHelper& Registry, SdkPeerInterface* NetInterface, const String& Description,
                     const PlatformUniqueId& RemoteId)
      : Registry(Registry), NetInterface(NetInterface), Channel(0), Description(Description), RemoteId(RemoteId) {}

  // Non-zero Flags: false, nothing touched. Otherwise reads one packet into
  // Buffer: true when one came from an open pair (its size in BytesRead);
  // a refused or missing packet gives 0 bytes and false. From.Channel is
  // this socket's channel in both cases.
  bool ReceiveFrom(void* Buffer, int32_t Size, int32_t& BytesRead, PlatformAddress& From, int32_t Flags);

  // The transport's socket interface. Senders and destinations are
  // platform addresses (another kind is refused with InvalidArgument); a
  // destination's port is the channel the packet goes to. A packet longer
  // than the buffer is taken off and dropped (MessageTooLong), so it cannot
  // hold up the ones behind it. Errors: WouldBlock (nothing waiting), NoData
  // (the sender's pair is closed), NoBufferSpace (the interface refused a
  // send), BadSocket (no interface).
  bool ReceiveFromAddress(uint8_t* Data, int32_t BufferSize, int32_t& BytesRead, NetworkAddress& Sender) override;
  bool SendToAddress(const uint8_t* Data, int32_t Count, int32_t& BytesSent,
                     const NetworkAddress& Destination) override;
  // The peer traffic's own send: false without an interface, for a count
  // outside 0..SdkMaxPacketSize, or for a destination that is this
  // socket's own address (its user, RemoteId, on its channel); otherwise
  // the interface's send in SendMode to the destination's channel, with
  // Sent the whole count when it took the packet.
  bool SendPacket(const uint8_t* Data, int32_t Count, int32_t& Sent, const PlatformAddress& Destination);
  bool WaitFor(SocketWaitCondition Condition, double Seconds) override;
  int32_t GetSocketState() const override { return State; }
  SocketError GetLastError() const override { return LastSocketError; }

  PlatformHelper& Registry;
  SdkPeerInterface* NetInterface;
  int32_t Channel;
  int32_t State = 1;
  String Description;
  // The socket's handle in the process's peer-handle registry.
  uint64_t PeerHandle = 0;
  PlatformUniqueId RemoteId;
  SocketError LastSocketError = SocketError::NoError;
  int32_t SendMode = 0;  // the SDK's send mode (unreliable)
};

extern const char* const PlatformClientSocketType;
extern const char* const PlatformServerSocketType;

// The helper initialisation made, or null.
extern PlatformHelper* PlatformHelperInstance;
