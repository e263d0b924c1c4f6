#pragma once
// The LAN beacon: finds and announces game sessions on the local network
// without a server. A host opens the beacon listening and answers queries; a
// client opens it searching, broadcasts a query over UDP and collects the
// answers until its search times out. The owner ticks it every frame.
//
// Wire format: every packet starts with a 32-byte header (BeaconPacketHeader,
// multi-byte fields big-endian): marker 12, platform flags 1, the protocol
// id, 'S', the kind ('Q' query, 'R' response), the searching client's nonce
// (echoed in responses) and the sender's 16-byte beacon id. A query is
// exactly the header; a response is the header followed by the host's
// session data.
//
// Validation (every datagram is outside input): the host takes only
// datagrams of exactly 32 bytes with the marker, the protocol id, a flags
// byte that shares a bit with the low byte of PlatformMask, and 'S' 'Q';
// the client takes only datagrams longer than 32 bytes with the marker,
// flags, protocol id, 'S' 'R' and its own nonce. Anything else is dropped
// silently and reading goes on. Datagrams are read into a 1024-byte buffer;
// a longer one is dropped too.
//
// A beacon id is only what a datagram says; its source address is what the
// network says. A responder is therefore the pair (source address, beacon
// id): a client reports each pair once per search and hands its handlers the
// source address, so a program that answers under another host's id is
// heard as the other address it is, and never silences the real host. One
// IP address, whatever ports its answers come from, counts as at most
// "online.LanBeaconRespondersPerAddress" (8) responders per search (hosts
// on one machine share the beacon port, hence more than one; a machine that
// answers from many sockets is still one machine), a search at most
// "online.LanBeaconRespondersPerSearch" (256); further responders are
// counted and ignored. A tick reads at most "online.LanBeaconDatagramsPerTick"
// (64) datagrams and leaves the rest for the next frame, so a flood cannot
// hold the main thread. Settings below 1 count as 1.
//
// Handlers may reset or reopen the beacon: the tick then stops at once.
// Main thread only.
#include <cstddef>
#include <cstdint>

#include "host/io/create_guid.h"
#include "host/io/format_version.h"
#include "host/net/sockets.h"
#include "host/startup/setting_holder.h"
#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/hash_set.h"
#include "core/containers/shared_ref.h"
#include "online/base/variant_value.h"

// Writes into a caller's buffer. A write that does not fit sets the error
// flag and writes nothing; once the flag is set every write is skipped.
class PacketWriter {
 public:
  PacketWriter(uint8_t* Data, int32_t Capacity) : Data(Data), Limit(Capacity), Capacity(Capacity) {}

  void WriteBytes(const void* Bytes, int32_t Count);
  void WriteUInt8(uint8_t Value) { WriteBytes(&Value, 1); }
  void WriteUInt32BigEndian(uint32_t Value);
  void WriteUInt64BigEndian(uint64_t Value);
  // The four words of the Guid, each big-endian.
  void WriteGuidBigEndian(const Guid& Value);
  // An int32 byte count, then the text's UTF-8 bytes (no terminator).
  void WriteString(const String& Text);
  // A kind byte, then the value as PacketReader::ReadVariant reads it; the
  // kinds without a payload write the kind byte alone.
  void WriteVariant(const VariantValue& Value);

  const uint8_t* GetData() const { return Data; }
  int32_t GetPosition() const { return Position; }
  int32_t GetCapacity() const { return Capacity; }
  bool HasError() const { return Error; }

 private:
  uint8_t* Data;
  int32_t Limit;
  int32_t Capacity;
  int32_t Position = 0;
  bool Error = false;
};

// Reads from a caller's buffer. A read past the end sets the error flag and
// yields zeros; a reader in error stays in error and consumes nothing more.
// Counted fields (texts, byte blocks, raw addresses) check their count
// against what remains before anything is allocated.
class PacketReader {
 public:
  PacketReader(const uint8_t* Data, int32_t Size) : Data(Data), Size(Size < 0 ? 0 : Size) {}

  void ReadBytes(void* Out, int32_t Count);
  uint8_t ReadUInt8();
  uint32_t ReadUInt32BigEndian();
  uint64_t ReadUInt64BigEndian();
  void ReadGuidBigEndian(Guid& Out);
  PacketReader& ReadUint64(uint64_t& Out) {
    Out = ReadUInt64BigEndian();
    return *this;
  }
  // An int32 byte count, then that many bytes of UTF-8. A negative count or
  // one beyond the end is an error; a count below 1 gives an empty text.
  PacketReader& ReadString(String& Out);
  // A kind byte, then the value by kind: 1 int32, 3 a 64-bit value (read as
  // the unsigned kind), 5 double, 6 text, 7 float, 8 counted bytes, 9 bool;
  // any other kind reads nothing more and leaves Out alone. Without a kind
  // byte the reader is in error and Out is unchanged; a value whose bytes
  // are missing leaves Out empty.
  PacketReader& ReadVariant(VariantValue& Out);
  // An int32 count of raw address bytes (at most the address's four), the
  // bytes, then an int32 port. A negative or larger count is an error and
  // nothing is read into the address.
  PacketReader& ReadAddress(InternetAddress& Out);
  void Skip(int32_t Count);

  int32_t GetPosition() const { return Position; }
  int32_t GetRemaining() const { return Size - Position; }
  bool HasError() const { return Error; }

 private:
  const uint8_t* Data;
  int32_t Size;
  int32_t Position = 0;
  bool Error = false;
};

// The header every beacon packet starts with (its bytes on the wire; the
// multi-byte fields are big-endian there).
struct BeaconPacketHeader {
  uint8_t Marker;
  uint8_t PlatformFlags;
  uint8_t ProtocolId[4];
  uint8_t SessionMark;  // 'S'
  uint8_t Kind;         // 'Q' or 'R'
  uint8_t Nonce[8];
  uint8_t BeaconId[16];
};
static_assert(sizeof(BeaconPacketHeader) == 32);
static_assert(offsetof(BeaconPacketHeader, ProtocolId) == 2);
static_assert(offsetof(BeaconPacketHeader, SessionMark) == 6);
static_assert(offsetof(BeaconPacketHeader, Kind) == 7);
static_assert(offsetof(BeaconPacketHeader, Nonce) == 8);
static_assert(offsetof(BeaconPacketHeader, BeaconId) == 16);

inline constexpr int32_t BeaconHeaderBytes = 32;
inline constexpr int32_t BeaconPacketBytes = 1024;
inline constexpr uint8_t BeaconMarker = 12;
inline constexpr uint8_t BeaconPlatformFlags = 1;
inline constexpr uint8_t BeaconQueryKind = 'Q';
inline constexpr uint8_t BeaconResponseKind = 'R';
inline constexpr int32_t DefaultBeaconPort = 14001;
inline constexpr uint32_t DefaultBeaconProtocolId = 9999;

enum class BeaconState : int32_t { Closed = 0, Host = 1, Client = 2 };

// The bounds above; read at every tick and response.
extern SettingHolder<int32_t> LanBeaconDatagramsPerTickSetting;
extern SettingHolder<int32_t> LanBeaconRespondersPerAddressSetting;
extern SettingHolder<int32_t> LanBeaconRespondersPerSearchSetting;
inline constexpr int32_t DefaultLanBeaconDatagramsPerTick = 64;
inline constexpr int32_t DefaultLanBeaconRespondersPerAddress = 8;
inline constexpr int32_t DefaultLanBeaconRespondersPerSearch = 256;

// A responder of a search: where its answer came from and the id it gave.
struct BeaconResponder {
  InternetAddress Source;
  Guid Id;
  friend bool operator==(const BeaconResponder& A, const BeaconResponder& B) {
    return A.Source == B.Source && A.Id == B.Id;
  }
};
inline uint32_t GetKeyHash(const BeaconResponder& Responder) {
  return HashCombine(GetKeyHash(Responder.Source), GetKeyHash(Responder.Id));
}

class OnlineLinkObject {
 public:
  // Each gets the datagram's source address after what the packet says.
  using QueryHandler = BoundFunction<void(const uint8_t*, int32_t, uint64_t, const InternetAddress&)>;
  using ResponseHandler = BoundFunction<void(const uint8_t*, int32_t, const InternetAddress&)>;
  using TimeoutHandler = BoundFunction<void()>;

  // Reads Port and ProtocolId from the configuration (14001 and 9999 when
  // missing or out of range).
  OnlineLinkObject();
  ~OnlineLinkObject();
  OnlineLinkObject(const OnlineLinkObject&) = delete;
  OnlineLinkObject& operator=(const OnlineLinkObject&) = delete;

  // Opens as host: answers queries through Handler (data after the header,
  // a count of 0, the query's nonce, the querier's address). False when the
  // socket cannot be made, configured or bound.
  bool Open(QueryHandler Handler);
  // Opens as client and broadcasts the query in Query (its bytes up to its
  // position). False when the socket fails or the query is not sent whole.
  bool OpenClient(const PacketWriter& Query, ResponseHandler OnResponse, TimeoutHandler OnTimeout);
  // Closes (state closed, socket freed, handlers unbound, search forgotten).
  void Reset();
  // Main thread, every frame while open: reads the waiting datagrams (at
  // most the per-tick bound), then (client) resends the query and counts the
  // search down.
  void Tick(float DeltaSeconds);

  void WriteQueryHeader(PacketWriter& Writer, uint64_t QueryNonce) const;
  void WriteResponseHeader(PacketWriter& Writer, uint64_t QueryNonce) const;
  void WriteHeader(PacketWriter& Writer, uint64_t QueryNonce) const { WriteResponseHeader(Writer, QueryNonce); }

  // True for a query the host answers; gives its nonce and sender id.
  bool ParseQuery(const uint8_t* Data, int32_t Length, uint64_t& OutNonce, Guid& OutId) const;
  // True for a response to this beacon's search; gives the responder's id.
  bool ParseResponse(const uint8_t* Data, int32_t Length, Guid& OutId) const;
  // Handles one datagram received from Source as the current state does.
  void HandleDatagram(const uint8_t* Data, int32_t Length, const InternetAddress& Source);

  // Sends bytes to the broadcast address; true only when all were sent.
  bool BroadcastPacket(const uint8_t* Data, int32_t Count);
  bool Send(const uint8_t* Data, int32_t Count) { return BroadcastPacket(Data, Count); }

  // Bind further handlers; each returns the binding's handle.
  uint64_t AddQueryHandler(QueryHandler Handler);
  uint64_t AddResponseHandler(ResponseHandler Handler);
  uint64_t AddTimeoutHandler(TimeoutHandler Handler);

  BeaconState GetState() const { return State; }
  int32_t GetPort() const { return Port; }
  uint32_t GetProtocolId() const { return ProtocolId; }
  const Guid& GetBeaconId() const { return BeaconId; }
  float GetTimeLeft() const { return TimeLeft; }
  int32_t GetSeenResponderCount() const { return SeenResponders.GetCount(); }
  // Valid responses of this search ignored for the responder bounds.
  int32_t GetRefusedResponderCount() const { return RefusedResponders; }

  int32_t PlatformMask = -1;
  float Timeout = 5.0f;
  float ResendInterval = 1.0f;
  // The client's query nonce; its owner fills it before each search.
  uint64_t Nonce = 0;

 private:
  struct SocketState {
    SharedRef<InternetAddress> BroadcastAddress;
    Socket* Sock = nullptr;
    SharedRef<InternetAddress> ListenAddress;
    SharedRef<InternetAddress> ReceiveAddress;
  };
  friend struct OnlineLinkObjectTestAccess;

  bool SetUpSocket(SocketState& Socket, int32_t ListenPort);
  void WriteHeaderOfKind(PacketWriter& Writer, uint8_t Kind, uint64_t QueryNonce) const;
  bool PassesCommonChecks(const uint8_t* Data, uint8_t Kind) const;

  int32_t Port = DefaultBeaconPort;
  uint32_t ProtocolId = DefaultBeaconProtocolId;
  SocketState* Sockets = nullptr;
  BeaconState State = BeaconState::Closed;
  float TimeLeft = 0.0f;
  float ResendCountdown = 0.0f;
  DynArray<uint8_t> QueryPacket;
  Guid BeaconId;
  HashSet<BeaconResponder> SeenResponders;
  // Counted by IP address, the port left out.
  HashMap<uint32_t, int32_t> RespondersPerAddress;
  int32_t RefusedResponders = 0;
  MulticastDelegate<const uint8_t*, int32_t, uint64_t, const InternetAddress&> QueryReceived;
  MulticastDelegate<const uint8_t*, int32_t, const InternetAddress&> ResponseReceived;
  MulticastDelegate<> SearchTimedOut;
  // Changes with every open and reset, so that a tick notices when a
  // handler closed or reopened the beacon.
  uint32_t Generation = 0;
};

// The socket description the beacon gives its socket.
extern const char16_t* const LanBeaconSocketDescription;
