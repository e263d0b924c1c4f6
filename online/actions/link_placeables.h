#pragma once
// The link placeables: a host object that listens, the handlers attached to
// it (one per client link class), and the client link objects, whose class
// the host instantiates once more for every accepted connection.
//
// Each link object owns a PlatformTransport that the engine object makes
// under the link's TransportName; the link ticks it at the start of every
// tick of its world and hears every control message of its connections.
//
// The host's handshake, per accepted connection, in the only order it
// accepts: Greeting (version check, then the token check) -> Challenge ->
// RateAnnounce / JoinRequest -> ObjectIdAssigned -> ObjectIdConfirmed.
// A message that comes before its stage, every refusal and every unknown
// type is answered by Failure (VersionRejected for the version), and the
// connection is closed. A host with a ready token handler refuses an empty
// token. When the token check (or, on a connection through a socket
// provider, the platform's own sender report) proved the peer's id, a join
// naming another id is refused. The id bound to a connection, which the
// reservation handlers trust, is that proved id and nothing else: a join
// proves nothing, so a connection with neither proof is bound to no id (and
// every request it makes is refused). A token that proves, or a join that
// names, an id another live connection holds is refused, and a proof goes
// back to the token handler once its connection goes.
//
// Bounds: an accepted connection that has not finished its handshake (its
// object id confirmed) within "online.LinkHandshakeSeconds" (10) is closed
// with its link object; the transport bounds the connections per address
// and in all.
//
// Main thread only.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/string.h"
#include "host/world/world.h"
#include "online/actions/link_messages.h"
#include "online/actions/transport/platform_transport.h"

class EngineObject;
class OnlineLinkPlaceableDerived;
class OnlineSettingsEntry;
class OnlinePlaceableWithText;

// Where a client link connects to. Valid 0: the record names nothing.
struct LinkAddressRecord {
  String HostText;
  int32_t Port = 0;
  int32_t Valid = 1;
};

// The texts a host sends when it refuses.
namespace LinkFailureTexts {
inline constexpr const char16_t* NoTokenVerifier = u"No token verifier.";
inline constexpr const char16_t* TokenRequired = u"A token is required.";
inline constexpr const char16_t* OutOfOrder = u"Handshake step out of order.";
inline constexpr const char16_t* AlreadyNamed = u"Connection already named.";
inline constexpr const char16_t* AlreadyJoined = u"Connection already has a link.";
inline constexpr const char16_t* IdNotProved = u"Joining id is not the proved id.";
inline constexpr const char16_t* IdInUse = u"Another connection holds this id.";
inline constexpr const char16_t* HandshakeTimedOut = u"The link handshake took too long.";
inline constexpr const char16_t* NoLinkClass = u"No link for this class.";
inline constexpr const char16_t* UnknownLink = u"No link object for this class.";
inline constexpr const char16_t* NoConfirm = u"No confirmation for this class.";
inline constexpr const char16_t* UnknownMessage = u"Unknown control message.";
inline constexpr const char16_t* VersionRejected = u"Link version rejected by the host.";
}  // namespace LinkFailureTexts

// Connection states of a client link.
inline constexpr uint8_t LinkConnectionNone = 0;
inline constexpr uint8_t LinkConnectionFailed = 1;
inline constexpr uint8_t LinkConnectionConnecting = 2;
inline constexpr uint8_t LinkConnectionConfirmed = 3;

// The seconds a client waits for its link to complete after it confirmed
// the object id.
inline constexpr float LinkConfirmTimeoutSeconds = 10.0f;
// The rate a client's connection starts with, which it announces.
inline constexpr int32_t LinkClientRate = 10000;
// The client's response to the host's challenge.
inline constexpr const char16_t* LinkChallengeResponse = u"1";
// The script event a per-connection object gets once the host confirmed it.
inline constexpr const char16_t* LinkConnectedEventName = u"OnConnected";

// Makes the engine's named transports PlatformTransports (with Settings,
// by default the module's). A link whose engine makes it no transport and
// that never had this factory installed installs it with the module's
// settings (the links' own transports are the engine's only ones).
void InstallLinkTransportFactory(EngineObject& Engine,
                                 const TransportSettings& Settings = ReadModuleTransportSettings());

class OnlineLinkPlaceable : public PlaceableObject, public TransportNotifyTarget {
  DECLARE_REFLECTED_CLASS(OnlineLinkPlaceable, PlaceableObject)

 public:
  // The name a link's placeable carries as its transport name until its
  // transport is made.
  static const char16_t* const PlaceableTransportText;

  OnlineLinkPlaceable();
  ~OnlineLinkPlaceable() override;
  OnlineLinkPlaceable& operator=(const OnlineLinkPlaceable&) { return *this; }

  // Makes the transport through the engine object, subscribes to its
  // failure events and takes the transport's name. False without a world,
  // an engine object or a transport.
  virtual bool SetUpTransport();
  // Client links reset their state first; then the failure subscription
  // goes and the engine destroys the transport. Safe to run twice.
  virtual void TearDown();
  // Ends the link: its transport goes (once its receive step is over) and
  // the object destroys itself.
  virtual void DestroyLink();
  // The two forms of the transport-failure operation: for this link's own
  // transport, OnLinkFailure runs (the second form ignores kind 4).
  void OnTransportFailureAny(World* InWorld, void* Transport, int32_t Kind);
  void OnTransportFailureExceptKind4(World* InWorld, void* Transport, int32_t Kind);
  virtual void OnLinkFailure(World* InWorld, void* Transport, int32_t Kind);
  // One control message (type byte read already).
  virtual void ReceiveControlMessage(PlatformConnection& Connection, uint8_t Type, Archive& Ar);
  // Ticks the transport (once per world tick while it has one).
  virtual void TickLink();
  // Collection: the link tears down.
  void StartDestruction() override;
  // The end of the link's play: its transport goes (once its receive step
  // is over); the rest of the link stays until it is destroyed.
  void EndPlay(int32_t Reason) override;

  void OnConnectionAccepted(PlatformConnection& Connection) override;
  bool AcceptsConnections() override { return false; }
  void OnPacket(PlatformConnection& Connection, const uint8_t* Data, int32_t Count) override;

  float HostLimitA = 0.0f;
  float HostLimitB = 0.0f;
  PlatformTransport* LinkDriver = nullptr;
  int32_t LinkState = 1;
  uint64_t DriverSubscriptionHandle = 0;
  InternedName TransportName;
  // Which failure form the subscription calls.
  bool IgnoreFailureKind4 = false;

 protected:
  // Whether a payload's next message may still be read.
  virtual bool KeepsReading(PlatformConnection& Connection) const;
  void BeginDestroyLink();
  // Tears down now, or after the transport's tick when inside it (the
  // transport cannot go while its own receive step runs).
  void TearDownWhenSafe();
  // The transport is about to go, and its connections with it.
  virtual void OnDriverReleasing() {}

 private:
  uint64_t TickSubscription = 0;
  // The engine that made the transport (the transport goes with it).
  WeakObjectReference DriverEngine;
  bool InTransportTick = false;
  bool PendingTearDown = false;
  bool PendingDriverRelease = false;
  // The engine destroys the transport by the link's transport name.
  void ReleaseDriver();
};

// The listening host.
class OnlineLinkHostPlaceable : public OnlineLinkPlaceable {
  DECLARE_REFLECTED_CLASS(OnlineLinkHostPlaceable, OnlineLinkPlaceable)

 public:
  using FactoryFunction = BoundFunction<OnlineLinkPlaceableDerived*(PlatformConnection&)>;
  using ConfirmFunction = BoundFunction<void(OnlineLinkPlaceableDerived*, PlatformConnection&)>;

  OnlineLinkHostPlaceable() = default;
  ~OnlineLinkHostPlaceable() override;

  // The listen port switch of the command line ("-LinkPort=N").
  static constexpr const char16_t* ListenPortSwitch = u"LinkPort";
  // Listens on ListenPort (the switch overrides it when non-zero; a switch
  // that is no port is warned about and ignored, and a ListenPort outside
  // 0..65535 makes no transport: false). A refused listen runs
  // OnLinkFailure; false then and without a transport.
  bool StartListening();

  // Attaches Handler for its client class; nothing when one is attached
  // for that class already.
  void RegisterHandler(OnlinePlaceableWithText& Handler);
  OnlinePlaceableWithText* FindHandlerByClientClassName(const String& Name) const;
  // Ends the class's handler and empties its two map entries.
  void UnregisterClientClass(const String& Name);
  FactoryFunction& FindOrAddFactory(const String& Name);
  ConfirmFunction& FindOrAddConfirm(const String& Name);

  // The challenge step: only on a connection that is open.
  void SendChallenge(PlatformConnection& Connection);
  void ReceiveControlMessage(PlatformConnection& Connection, uint8_t Type, Archive& Ar) override;
  void OnConnectionAccepted(PlatformConnection& Connection) override;
  bool AcceptsConnections() override;
  void OnLinkFailure(World* InWorld, void* Transport, int32_t Kind) override;
  void TickLink() override;
  void TearDown() override;

  OnlineLinkPlaceableDerived* FindLinkObject(const PlatformConnection& Connection) const;
  void RemoveLinkObject(OnlineLinkPlaceableDerived* Object);
  // Tells the object's handler, removes the object, closes the connection
  // (it is forgotten at the next tick).
  void CloseConnection(PlatformConnection& Connection);
  // A closed client link: out of the list of client links, its connection
  // closed (so it cannot join again) and, unless already going, destroyed.
  void OnLinkClosed(OnlineLinkPlaceableDerived* Link);
  void RefuseAndClose(PlatformConnection& Connection, const char16_t* Reason);

  // What the host knows of an accepted connection's handshake.
  struct ConnectionStage {
    uint64_t Serial = 0;
    bool Greeted = false;
    bool TokenPending = false;
    bool Challenged = false;
    bool Confirmed = false;
    // When the connection was accepted (the transport's clock).
    double AcceptedAt = 0.0;
    OnlineUniqueIdRef ProvedId;
    // The id the join named (proves nothing; never bound).
    OnlineUniqueIdRef JoinedId;
  };
  const ConnectionStage* FindStage(const PlatformConnection& Connection) const;
  // The id bound to the connection: proved by the token check, else the
  // platform's sender report; empty when neither proved one.
  OnlineUniqueIdRef GetBoundId(const PlatformConnection& Connection) const;
  // Whether a live connection other than Except is bound to Id (a valid id).
  bool IsIdBoundElsewhere(const OnlineUniqueIdRef& Id, const PlatformConnection& Except) const;

  int32_t ListenPort = 0;
  DynArray<OnlinePlaceableWithText*> Handlers;
  HashMap<String, FactoryFunction> FactoryMap;
  HashMap<String, ConfirmFunction> ConfirmMap;
  DynArray<WeakObjectReference> LinkObjects;

 protected:
  bool KeepsReading(PlatformConnection& Connection) const override;

 private:
  void OnGreeting(PlatformConnection& Connection, Archive& Ar);
  void OnJoinRequest(PlatformConnection& Connection, Archive& Ar);
  void OnConfirmed(PlatformConnection& Connection, Archive& Ar);
  void OnTokenChecked(uint64_t Serial, PlatformConnection* Connection, const LinkTokenResult& Result);
  // The stages go (their proofs back) and the closed list empties: they
  // name the transport's connections.
  void OnDriverReleasing() override;
  // The id the platform's sender report proved (a socket provider's).
  OnlineUniqueIdRef PlatformProvedId(const PlatformConnection& Connection) const;
  OnlineUniqueIdRef BoundIdOf(const PlatformConnection& Connection, const ConnectionStage& Stage) const;
  // Forgets the connection's stage and gives its proof back.
  void ForgetStage(const PlatformConnection& Connection);
  // Closes the connections whose handshake outlived its time.
  void CloseUnfinishedHandshakes();

  HashMap<const PlatformConnection*, ConnectionStage> Stages;
  DynArray<PlatformConnection*> Closed;
  uint64_t NextSerial = 1;
};

// The client link, and the host's per-connection object for it.
class OnlineLinkPlaceableDerived : public OnlineLinkPlaceable {
  DECLARE_REFLECTED_CLASS(OnlineLinkPlaceableDerived, OnlineLinkPlaceable)

 public:
  static const char16_t* const PlaceableTransportText;

  OnlineLinkPlaceableDerived();
  ~OnlineLinkPlaceableDerived() override;

  // The connection this link runs over (the host binds each per-connection
  // object to its client's).
  virtual void SetConnection(PlatformConnection* NewConnection) { Connection = NewConnection; }
  PlatformConnection* GetConnection() const { return Connection; }

  bool ConnectToHost(const LinkAddressRecord& Address);
  bool IsConnected() const { return ConnectionState == LinkConnectionConfirmed; }
  // Sets bit 0 of the connection's flag word; false without a connection
  // or when it is closed.
  bool FlagConnection();
  // Greets the host; with an empty Token (and tokens sent) the client's
  // token handler is asked for one first, and the Greeting goes when it
  // answers.
  void SendGreeting();
  void ReceiveControlMessage(PlatformConnection& Connection, uint8_t Type, Archive& Ar) override;
  // Marks the link failed, tells the owner, forgets the connection and
  // destroys the object.
  void OnLinkFailure(World* InWorld, void* Transport, int32_t Kind) override;
  // The confirmation wait cleared, then as the base; the state ends at 1.
  void DestroyLink() override;
  // A connecting or connected link whose server connection closed fails.
  void WatchConnection();
  // Completes the link on the client: connected, the network role and
  // flags of a confirmed link, the confirmation wait ends, and the link's
  // own work starts (OnLinkConnected).
  void OnLinkConfirmed();
  virtual void OnLinkConnected() {}
  // The client's completion of a token fetch.
  void OnTokenCheckDone(const LinkTokenResult& Result, PlatformConnection* From);
  void TickLink() override;
  void TearDown() override;

  // The object told of a failure (a handler, on the host).
  ReflectedObject* Owner = nullptr;
  uint8_t ConnectionState = LinkConnectionNone;
  BoundFunction<void()> OnLinkEvent;
  TimerHandle LinkTimeoutTimer;
  // Handed to the connection when the third text is not empty.
  String ConnectTexts[3];
  // Sent in the Greeting (see LinkTokenSending); never logged.
  String Token;

 protected:
  bool KeepsReading(PlatformConnection& Connection) const override;

 private:
  void WriteGreeting();
  PlatformConnection* Connection = nullptr;
  bool FetchingToken = false;
};

class OnlineLinkPlaceableVariantE : public OnlineLinkPlaceableDerived {
  DECLARE_REFLECTED_CLASS(OnlineLinkPlaceableVariantE, OnlineLinkPlaceableDerived)
};

// Result codes of the reservation requests that the request clients see
// (fixed: they travel back from the host).
inline constexpr int32_t ReservationResultCancelled = 12;

// Request kinds: 0 none, 1 a new request, 2 an update that adds players,
// 6 one that removes them.
inline constexpr uint8_t LinkRequestNone = 0;
inline constexpr uint8_t LinkRequestNew = 1;
inline constexpr uint8_t LinkRequestAdd = 2;
inline constexpr uint8_t LinkRequestRemove = 6;

// The seconds a sent cancel waits for the host before it completes anyway.
inline constexpr float LinkCancelTimeoutSeconds = 5.0f;

// A client link that carries one request to its host and waits for the
// answers. The calls that reach the host's per-connection object go through
// RemoteRequest and SendCancel (whoever carries the link's remote calls
// binds them); a request that cannot go out fails the link.
class OnlineLinkRequestClient : public OnlineLinkPlaceableDerived {
  DECLARE_REFLECTED_CLASS(OnlineLinkRequestClient, OnlineLinkPlaceableDerived)

 public:
  OnlineLinkRequestClient() = default;
  ~OnlineLinkRequestClient() override;

  // The host's answers. Each is dropped once a cancel was asked for.
  void ReceiveRequestResult(int32_t Code);
  void ReceiveRemainingSlots(int32_t Count);
  void ReceiveNoRemainingSlots();
  // The script's cancel: sent when the request went out (completing at the
  // host's answer or after LinkCancelTimeoutSeconds), else completed at once.
  void RequestCancel();
  // Clears the five timers; with Finish, a pending cancel time-out first
  // completes the cancel.
  void ClearRequestTimers(bool Finish);
  void ResetRequestState();
  // Sends the stored request by its kind (once the link is up).
  void SendRequest();
  // Completes the request with code 12 and forgets it.
  void CancelRequest();
  // The cancel's completion.
  virtual void FinishCancel(int32_t Code);
  // The request's key: the group's leader or the pair's owner.
  virtual const SharedRefAndByteArray& GetRequestKey() const;
  // Whether this client sends requests of Kind.
  virtual bool SendsKind(uint8_t Kind) const { return Kind == LinkRequestNew; }

  void OnLinkConnected() override { SendRequest(); }
  // For a connect to a found entry (ConnectToEntry of the two clients): the
  // entry must name its owner and carry its session information; the
  // default online service's named-entry interface gives its game-port
  // address and its id text (sent with the request, for the host's entry
  // test). Otherwise the link fails and the answer is false.
  bool ResolveEntryTexts(const OnlineSettingsEntry& Entry, String& Address, String& IdText);
  void StartDestruction() override;
  void TearDown() override;

  BoundFunction<void(int32_t)> RequestCompletion;
  BoundFunction<void(int32_t)> OnRemainingSlots;
  BoundFunction<void()> OnNoRemainingSlots;
  uint8_t RequestKind = LinkRequestNone;
  uint8_t RequestSent = 0;
  uint8_t CancelRequested = 0;
  // The first is the cancel time-out.
  TimerHandle RequestTimers[5];
  BoundFunction<bool(OnlineLinkRequestClient&, uint8_t)> RemoteRequest;
  BoundFunction<void(OnlineLinkRequestClient&, const SharedRefAndByteArray&)> SendCancel;
  // The text sent with the request (the entry it is meant for).
  String RequestText;

  // The host side (a per-connection object): its answers to its client go
  // through Answers, bound by whoever carries the link's remote calls.
  struct RemoteAnswers {
    BoundFunction<void(int32_t)> Result;
    BoundFunction<void(bool)> CancelResult;
    BoundFunction<void(int32_t)> RemainingSlots;
    BoundFunction<void()> NoRemainingSlots;
  };
  void ReportRequestResult(int32_t Code);
  void ReportCancelResult(bool Cancelled);
  void ReportRemainingSlots(int32_t Count);
  void ReportNoRemainingSlots();
  // The client: the host's answer to a cancel completes it.
  void ReceiveCancelResult(bool Cancelled);
  RemoteAnswers Answers;
};

// "host:port" as a connect record (port 0 when the text has none).
LinkAddressRecord MakeLinkAddress(const String& Text);

// The client of group reservations.
class OnlineLinkPlaceableVariantA : public OnlineLinkRequestClient {
  DECLARE_REFLECTED_CLASS(OnlineLinkPlaceableVariantA, OnlineLinkRequestClient)

 public:
  // Connects to Address and keeps the request for sending once the link is
  // up (kind 1); a refused connect fails the link. Whether it connected.
  bool RequestReservation(const String& Address, const String& Text, const SharedRefAndByteArray& Leader,
                          const DynArray<OnlineIdTextRecord>& Players);
  // On a connected link only: sends an update (kind 2, or 6 to remove) now.
  bool UpdateReservation(const SharedRefAndByteArray& Leader, const DynArray<OnlineIdTextRecord>& Players,
                         bool Remove);
  // Connected: the update goes now (and the answer is false). Otherwise
  // connects with the request and marks it an update.
  bool ConnectOrUpdate(const LinkAddressRecord& Address, const String& Text, const SharedRefAndByteArray& Leader,
                       const DynArray<OnlineIdTextRecord>& Players, bool Remove);
  // As ConnectOrUpdate from texts, both of which must not be empty; a
  // connected link answers the update's own result.
  bool ConnectByTextsOrUpdate(const String& Address, const String& Text, const SharedRefAndByteArray& Leader,
                              const DynArray<OnlineIdTextRecord>& Players, bool Remove);
  bool ConnectToEntry(const OnlineSettingsEntry& Entry, const SharedRefAndByteArray& Leader,
                      const DynArray<OnlineIdTextRecord>& Players);
  // The host's per-connection object: its client's requests arrive here,
  // are kept (the request and its kind, or the cancel mark) and go to the
  // object's owner when that is a group handler (else they are dropped). A
  // request without a text, a valid leader or players is refused before it
  // is kept (false).
  bool ReceiveReservationRequest(const String& Text, const OnlineIdTextRecordLists& Request);
  bool ReceiveReservationUpdate(const String& Text, const OnlineIdTextRecordLists& Request, bool Remove);
  void ReceiveReservationCancel(const SharedRefAndByteArray& Key);

  const SharedRefAndByteArray& GetRequestKey() const override { return Request.Leader; }
  bool SendsKind(uint8_t Kind) const override {
    return Kind == LinkRequestNew || Kind == LinkRequestAdd || Kind == LinkRequestRemove;
  }
  OnlineIdTextRecordLists Request;
};

// The client of pair reservations.
class OnlineLinkPlaceableVariantC : public OnlineLinkRequestClient {
  DECLARE_REFLECTED_CLASS(OnlineLinkPlaceableVariantC, OnlineLinkRequestClient)

 public:
  const SharedRefAndByteArray& GetRequestKey() const override { return Request.Owner; }
  bool RequestPair(const String& Address, const String& Text, const SharedRefAndByteArray& Requester,
                   const OnlineIdTextRecord& Member);
  bool ConnectToEntry(const OnlineSettingsEntry& Entry, const SharedRefAndByteArray& Requester,
                      const OnlineIdTextRecord& Member);
  // As the group client's, for pair requests (a valid owner is needed) and
  // a pair handler owner.
  bool ReceiveEntryRequest(const String& Text, const OnlineIdTextPair& Request);
  void ReceiveEntryCancel(const SharedRefAndByteArray& Key);
  OnlineIdTextPair Request;
};

// The handlers: one per client link class, attached to a host.
class OnlinePlaceableWithText : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(OnlinePlaceableWithText, PlaceableObject)

 public:
  OnlinePlaceableWithText();
  ~OnlinePlaceableWithText() override;
  OnlinePlaceableWithText& operator=(const OnlinePlaceableWithText&) { return *this; }

  // The class name text before a client class is set.
  static constexpr const char16_t* DefaultClientClassName = u"LinkClass";

  // Serve links of Class (OnlineLinkPlaceableDerived or derived); false and
  // nothing changed for another class.
  bool SetClientLinkClass(ReflectedClass* Class);
  virtual void AttachToHost(OnlineLinkHostPlaceable& Host);
  // A new per-connection object of the client class in the handler's world,
  // owned by the handler; null when the class does not qualify or the spawn
  // fails.
  virtual OnlineLinkPlaceableDerived* CreateLinkForConnection(PlatformConnection& Connection);
  virtual void OnLinkConfirmed(OnlineLinkPlaceableDerived* Object, PlatformConnection& Connection);
  virtual void OnLinkObjectFailed(OnlineLinkPlaceableDerived* Object, void* Transport, int32_t Kind);
  // Detaches from the host.
  virtual void End();

  String ClientLinkClassName;
  ReflectedClass* ClientLinkClass = nullptr;
  DynArray<WeakObjectReference> AcceptedLinks;
  OnlineLinkHostPlaceable* AttachedHost = nullptr;
};

// The handler of OnlineLinkPlaceableVariantE links.
class OnlineLinkPlaceableVariantF : public OnlinePlaceableWithText {
  DECLARE_REFLECTED_CLASS(OnlineLinkPlaceableVariantF, OnlinePlaceableWithText)

 public:
  OnlineLinkPlaceableVariantF();
};

// The transport description texts and the transport command.
String DescribeTransportText(const PlatformTransport& Transport, const InternedName& Name);
// Writes an empty line and the description (with the socket's address when
// it has one) to Out. Answers false.
bool LogTransportDescription(const PlatformTransport& Transport, const InternedName& Name, DynArray<String>& Out);
// The transport's console command: "Describe" logs the description (false);
// "Hold N" sets the command deadline N seconds from now when N is not 0 and
// logs a line either way (true); anything else is not the command's (false).
bool HandleTransportCommand(PlatformTransport& Transport, const InternedName& Name, const String& Command,
                            DynArray<String>& Out);
