#pragma once
// The datagram transport over the online platform's peer traffic.
//
// A transport given a PlatformTransportSockets reads and sends through one
// PlatformPeerSocket: its peers are PlatformUserKeys, and a peer is always
// the sender that the SDK reported for a packet, never an id read from the
// packet. Each connection it makes is tracked by the platform helper through
// a PlatformTrackedConnection, whose player id is that SDK-reported id.
//
// The start-up operations choose between the platform's sockets and the
// host's: a platform address text ("p2pid:<id>", any case) goes over the
// peer traffic, any other text over the host's sockets.
//
// Control messages (the first bits of a data packet's payload): one bit,
// 1 when a control message follows; then its 8-bit type; a hello (1)
// carries the sender's name in the archive's string form and its 64-bit
// id; welcome (2), refusal (3) and retry (4) carry nothing more. Bits are
// taken from each byte starting with the lowest.
//
// Main thread only, like the helper's registry.
#include <cstdint>
#include <functional>

#include "core/containers/hash_map.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/io/bit_stream.h"
#include "host/objects/objects.h"
#include "online/actions/transport/platform_transport.h"
#include "online/platform/platform_helper.h"

// The texts of the start-up.
extern const char16_t* const PlatformSocketDescription;
extern const char16_t* const PlatformSocketDescription2;
extern const char16_t* const PlatformAddressKind;
extern const char16_t* const ErrorNoSocketService;
// The provider type of the client's peer socket (PlatformClientSocketType).
extern const char* const PlatformSocketProviderName;

// ---- Control messages

enum class PlatformControlType : uint8_t { None = 0, Hello = 1, Welcome = 2, Refusal = 3, Retry = 4 };

struct ControlHeader {
  PlatformControlType Type = PlatformControlType::None;
};
struct ControlHello {
  String Text;
  uint64_t Id = 0;
};

// Each read sets the reader's error on a short read (the type is then None).
void ReadControlHeader(ControlHeader& Out, BitReader& Reader);
void ReadControlHello(ControlHello& Out, BitReader& Reader);
void ReadControlWelcome(ControlHeader& Out, BitReader& Reader);
// A payload holding only a control message (its control bit included).
void WriteControlMessage(BitWriter& Writer, PlatformControlType Type);
void WriteControlHello(BitWriter& Writer, const String& Text, uint64_t Id);

// ---- Peers a link owner knows

struct PlatformPeerRecord {
  String Name;
  // Bits 0 and 2 keep the name from being replaced; bit 1 marks an accepted
  // peer.
  uint8_t Flags = 0;
};
inline constexpr uint8_t PeerRecordNameKept = 0x1 | 0x4;
inline constexpr uint8_t PeerRecordAccepted = 0x2;

// Refusal reasons.
inline constexpr int32_t PeerRefusedInvalidId = 1;
inline constexpr int32_t PeerRefusedNoRecord = 20;
inline constexpr int32_t PeerRefusedTicket = 21;  // the ticket check refused it

class ConnectionAuthState;
class PlatformTrackedConnection;

// The owner of platform connections (a link): its peer records by id and the
// two result callables.
class PlatformConnectionOwner {
 public:
  // At most this many records: a record is made only for a sender the SDK
  // reported, and the bound keeps a long run of peers from growing it
  // without end.
  int32_t MaxPeerRecords = 1024;

  // The stored record (made empty when missing); null when the bound is
  // reached.
  SharedRef<PlatformPeerRecord> FindOrAddPeerRecord(const PlatformUniqueId& Id);
  const PlatformPeerRecord* FindPeerRecord(const PlatformUniqueId& Id) const;
  int32_t GetPeerRecordCount() const { return Records.GetCount(); }
  // The first callable with (id, accepted), then the second with the reason
  // too; either may be empty.
  void ReportPeerResult(const PlatformUniqueId& Id, bool Accepted, int32_t Reason);

  std::function<void(const PlatformUniqueId&, bool)> PeerResult;
  std::function<void(const PlatformUniqueId&, bool, int32_t)> PeerResultWithReason;
  // A tracked connection's control state changed (the host's notification).
  std::function<void(PlatformTrackedConnection&)> StateChanged;

 private:
  HashMap<PlatformUniqueId, SharedRef<PlatformPeerRecord>> Records;
};

// Control states of a connection.
inline constexpr int32_t ControlStateAwaitingHello = 1;    // a host's accepted sender
inline constexpr int32_t ControlStateAwaitingWelcome = 2;  // a client
inline constexpr int32_t ControlStateOpen = 3;
inline constexpr int32_t ControlStateRefused = 4;

// The platform's part of one transport connection: what the helper's
// registry tracks, and the control state.
class PlatformTrackedConnection : public ReflectedObject, public PlatformConnectionQueries {
  DECLARE_REFLECTED_CLASS(PlatformTrackedConnection, ReflectedObject)

 public:
  // PlatformConnectionQueries.
  SharedRef<const PlatformAddress> GetRemoteAddress() const override;
  PlatformPeerSocket* GetPeerSocket() const override { return Socket; }
  void DestroyConnection() override { CleanupAndUntrack(); }

  // Closes the connection (its clean-up), leaves the helper's registry and
  // marks this object for disposal. Once only.
  void CleanupAndUntrack();

  // Reads the control bit and, when set, the control message that follows
  // (see the header comment). A hello is taken only from the peer it names:
  // its id must be the SDK-reported sender of this connection (its player
  // id); otherwise, as for an invalid id, the peer is reported as refused
  // (reason 1) and the reader's error is set, which ends the packet.
  void ReceiveControlBits(BitReader& Reader);
  // Sends a hello with Name and this side's own id (the peer socket's user).
  void SendControlHello(const String& Name);
  // The acceptance of the peer whose hello was read: a welcome goes back.
  // 0 when accepted.
  int32_t AcceptControlHello();
  void HandleControlRefusal(int32_t Reason);
  void HandleControlRetry();
  // The hello or welcome of a running authentication (control bit read).
  void ReceiveAuthentication(BitReader& Reader);

  PlatformConnection* GetConnection() const { return Connection; }
  int32_t GetControlState() const { return ControlState; }
  uint64_t GetHelloId() const { return HelloId; }
  int32_t GetRetryCount() const { return Retries; }

  PlatformConnection* Connection = nullptr;
  PlatformPeerSocket* Socket = nullptr;
  PlatformConnectionOwner* Owner = nullptr;
  // The connection's ticket authentication (not owned; null without one).
  // While it runs, the hello and the welcome are its ticket and result
  // messages: a ticket is checked for the SDK-reported sender and its text
  // is never kept, the result opens or refuses the connection.
  ConnectionAuthState* Authentication = nullptr;
  bool ControlEnabled = true;
  int32_t ControlState = ControlStateAwaitingHello;

 private:
  void MoveToOpen();
  void SendControl(BitWriter& Writer);

  uint64_t HelloId = 0;
  String HelloName;
  int32_t Retries = 0;
  bool CleanedUp = false;
};

// A transport's platform sockets: installed by the start-up operations,
// they stay the transport's socket provider until either goes (this object
// going first shuts the transport down and leaves it on the host's sockets).
class PlatformTransportSockets final : public TransportSocketProvider {
 public:
  PlatformTransportSockets(PlatformHelper& Helper, PlatformConnectionOwner* Owner = nullptr)
      : Helper(Helper), Owner(Owner) {}
  ~PlatformTransportSockets() override;
  PlatformTransportSockets(const PlatformTransportSockets&) = delete;
  PlatformTransportSockets& operator=(const PlatformTransportSockets&) = delete;

  // Makes Transport read and send through Socket (which the helper made or
  // the caller keeps alive). With HelperMade the helper destroys the socket
  // when this object goes.
  void Install(PlatformTransport& Transport, PlatformPeerSocket* Socket, bool HelperMade = false);

  DatagramSocketInterface* GetSocket() override { return Socket; }
  SharedRef<NetworkAddress> CreateAddress() override;
  SharedRef<NetworkAddress> ResolveAddress(const String& Text, int32_t Port) override;
  void OnConnectionMade(PlatformConnection& Connection) override;
  void OnConnectionClosing(PlatformConnection& Connection) override;
  void OnTransportGone(PlatformTransport& Gone) override;

  PlatformTrackedConnection* FindTracked(const PlatformConnection& Connection) const;
  PlatformPeerSocket* GetPeerSocket() const { return Socket; }
  PlatformHelper& GetHelper() const { return Helper; }

 private:
  PlatformHelper& Helper;
  PlatformConnectionOwner* Owner;
  PlatformTransport* Transport = nullptr;
  PlatformPeerSocket* Socket = nullptr;
  bool SocketHelperMade = false;
  HashMap<const PlatformConnection*, PlatformTrackedConnection*> Tracked;
};

// The platform's helper when it is published under the platform service's
// name, else null.
PlatformHelper* FindPlatformSocketService();
// The socket service a transport uses: the host's while it uses plain
// sockets, else the platform's.
struct ChosenSocketService {
  SocketService* Host = nullptr;
  PlatformHelper* Platform = nullptr;
};
ChosenSocketService ChooseSocketServiceForTransport(const PlatformTransport& Transport);
// A handle for a socket without a peer yet (the peer-handle registry's).
uint64_t GetPeerHandle(uint64_t& Cell);

// Client start-up: with the platform's helper published and a platform
// address text, a client peer socket (its channel the port) is installed
// through Sockets; any other text keeps the host's sockets. Then the
// transport's own connection start-up runs.
bool InitConnectPlatform(PlatformTransport& Transport, PlatformTransportSockets& Sockets,
                         TransportNotifyTarget* Notify, const String& Text, int32_t Port, String& Error);
// Peer start-up: as the client's, with the address-kind test and the second
// description, then the transport's listen start-up on Port.
bool InitPeerPlatform(PlatformTransport& Transport, PlatformTransportSockets& Sockets, TransportNotifyTarget* Notify,
                      const String& Text, int32_t Port, bool Reuse, int32_t& OutPort, String& Error);
// Host start-up over Socket (the server side's peer socket, whose channel
// becomes Port), or over the host's sockets when UsePlain is set. False
// with Error ErrorNoSocketService without the
// platform's helper or a socket.
bool InitListenPlatform(PlatformTransport& Transport, PlatformTransportSockets& Sockets, PlatformPeerSocket* Socket,
                        TransportNotifyTarget* Notify, int32_t Port, bool UsePlain, String& Error);
// The address-kind test: false when Text names a platform peer.
bool AddressKindTest(const String& Text, const char16_t* Kind);
