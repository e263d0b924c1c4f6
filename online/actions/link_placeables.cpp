/*
 * Carries a network link between a host and its clients from the first greeting to a confirmed
 * link object, and the reservation requests made over it. Each side gets its transport from the
 * engine and ticks it at the start of its world's tick; a packet is read as a run of one-byte
 * message types, each followed by its fields. The client greets, the host checks a token if one
 * was sent and answers with a challenge, the client asks to join, the host spawns a link object
 * and assigns it an id, and the client confirms that id. The host keeps a stage for every
 * connection and refuses messages that come out of order. Handlers can close connections or
 * destroy links in the middle of a packet, so much of the code below is about what must wait until
 * the transport's tick has returned and which late callbacks must be dropped.
 */
#include "online/actions/link_placeables.h"

#include <string>
#include <string_view>


#include "core/diagnostics.h"
#include "host/text/registry_text.h"
#include "host/text/text.h"
#include "host/startup/config.h"
#include "host/objects/functions.h"
#include "host/world/engine_object.h"
#include "online/actions/online_actions_declarations.h"
#include "online/actions/online_queries.h"
#include "online/actions/reservation_handlers.h"
#include "online/base/online_commands.h"
#include "online/base/session_records.h"
#include "platform/performance_counter.h"

DEFINE_REFLECTED_CLASS(OnlineLinkPlaceable, u"/Script/OnlineActions", 0x1000000c)
DEFINE_REFLECTED_CLASS(OnlineLinkHostPlaceable, u"/Script/OnlineActions", 0x1000000c)
DEFINE_REFLECTED_CLASS(OnlineLinkPlaceableDerived, u"/Script/OnlineActions", 0x1000000c)
DEFINE_REFLECTED_CLASS(OnlineLinkPlaceableVariantE, u"/Script/OnlineActions", 0x1000000c)
DEFINE_REFLECTED_CLASS(OnlineLinkRequestClient, u"/Script/OnlineActions", 0x1000000c)
DEFINE_REFLECTED_CLASS(OnlineLinkPlaceableVariantA, u"/Script/OnlineActions", 0x1000000c)
DEFINE_REFLECTED_CLASS(OnlineLinkPlaceableVariantC, u"/Script/OnlineActions", 0x1000000c)
DEFINE_REFLECTED_CLASS(OnlinePlaceableWithText, u"/Script/OnlineActions", 0x1000000c)
DEFINE_REFLECTED_CLASS(OnlineLinkPlaceableVariantF, u"/Script/OnlineActions", 0x1000000c)

namespace {

constexpr int32_t MaxLinkPort = 65535;

// The class name of an object as the protocol compares it.
String LinkClassName(const ReflectedObject& Object) { return String(Object.GetClass()->GetName()); }

// An exact match: lengths first, then every UTF-16 unit, so names that differ only in case are
// different classes.
bool SameText(const String& A, const String& B) {
  return A.GetLength() == B.GetLength() &&
         std::u16string_view(A.GetText(), size_t(A.GetLength())) ==
             std::u16string_view(B.GetText(), size_t(B.GetLength()));
}

// The value of "-<Switch>=N" on the command line; 0 when absent. A value
// that is no port (outside 0..65535, or no 32-bit number at all) would open
// another port once cut to 16 bits: it is refused with a warning naming the
// switch, and reads as absent.
int32_t ReadPortSwitch(const char16_t* Switch) {
  String Text;
  // A missing switch is the normal case and logs nothing.
  if (!CommandLineGetValue(GetCommandLineText(), Switch, Text)) return 0;
  int32_t Value = 0;
  // "70000" parses but exceeds 65535, so it falls through to the warning. "0" passes here, yet
  // StartListening treats it like an absent switch.
  if (detail::ParseInt32(detail::ViewOf(Text), Value) && Value >= 0 && Value <= MaxLinkPort) return Value;
  String Warning;
  FormatString(Warning, u"Link host: -%s=%s is outside 0..%d; the listen port is kept", Switch, Text.GetText(),
               MaxLinkPort);
  LogMessage(Warning.GetText(), LogVerbosity::Warning);
  return 0;
}

// The engine the link transport factory was last installed on.
WeakObjectReference& LinkFactoryEngine() {
  // Held weakly, so an engine that is gone does not compare equal to the current one and
  // SetUpTransport installs the factory again.
  static WeakObjectReference Engine;
  return Engine;
}

}  // namespace

void InstallLinkTransportFactory(EngineObject& Engine, const TransportSettings& Settings) {
  // Settings is captured by value, so transports made later do not depend on the caller's object.
  // The engine sees only void pointers; the deleter has to cast back, or the transport's
  // destructor would not run.
  Engine.SetTransportFactory([Settings](World*, const InternedName&) -> void* { return new PlatformTransport(Settings); },
                             [](void* Transport) { delete static_cast<PlatformTransport*>(Transport); });
  // Remembered so that SetUpTransport installs the factory at most once per engine in a row: if
  // creation still fails after that, the factory was not the reason.
  LinkFactoryEngine() = WeakObjectReference(&Engine);
}

// ---------------------------------------------------------------------------
// OnlineLinkPlaceable

const char16_t* const OnlineLinkPlaceable::PlaceableTransportText = u"OnlineLink";
// The derived constructor runs after the base one and puts this text in place of the base text.
const char16_t* const OnlineLinkPlaceableDerived::PlaceableTransportText = u"OnlineLinkClient";

OnlineLinkPlaceable::OnlineLinkPlaceable() : TransportName(PredefinedName::PeerTransport) {
  SetTransportName(InternedName(PlaceableTransportText));
  // Clears one bit of the third flag byte and leaves the other seven as the base class set them.
  BehaviourFlags[2] &= uint8_t(~0x4);
}

// By now the derived parts of the object are gone, so only this class's own teardown can run.
// Whatever a derived class has to clean up must happen earlier, through StartDestruction.
OnlineLinkPlaceable::~OnlineLinkPlaceable() { OnlineLinkPlaceable::TearDown(); }

void OnlineLinkPlaceable::StartDestruction() {
  PlaceableObject::StartDestruction();
  TearDown();
}

// Failures are often reported from inside LinkDriver->Tick(). Destroying the transport there would
// free the object whose method is still running, so the wish is noted and TickLink carries it out
// afterwards.
void OnlineLinkPlaceable::TearDownWhenSafe() {
  if (InTransportTick)
    PendingTearDown = true;
  else
    TearDown();
}

// A zero handle means "not subscribed". Resetting it makes a second call harmless and lets
// SetUpTransport subscribe again.
void OnlineLinkPlaceable::BeginDestroyLink() {
  if (TickSubscription != 0) {
    WorldEvents::StartOfTick().RemoveByHandle(TickSubscription);
    TickSubscription = 0;
  }
}

// Gets a transport from the engine and subscribes to its failures and to the world tick. On false
// nothing has been subscribed. On true the transport exists but is not yet initialised:
// StartListening or ConnectToHost has to do that next.
bool OnlineLinkPlaceable::SetUpTransport() {
  World* InWorld = GetWorld();
  EngineObject* Engine = GetEngineObject();
  if (!InWorld || !Engine) return false;
  void* Made = Engine->CreateNamedTransport(InWorld, TransportName);
  if (!Made && LinkFactoryEngine().Get() != Engine) {
    // Nothing made this engine's transports yet: they are the links', with
    // the module's settings.
    InstallLinkTransportFactory(*Engine);
    Made = Engine->CreateNamedTransport(InWorld, TransportName);
  }
  if (!Made) return false;
  LinkDriver = static_cast<PlatformTransport*>(Made);
  // Teardown must unsubscribe from the engine that was subscribed to here, even if
  // GetEngineObject() returns another one by then.
  DriverEngine = WeakObjectReference(Engine);
  const WeakObjectReference Self(this);
  // Read once, at subscription: a later change of IgnoreFailureKind4 does not affect this
  // subscription.
  const bool Except4 = IgnoreFailureKind4;
  // The list can outlive the link, so the callback holds a weak reference and does nothing once
  // the link is gone.
  DriverSubscriptionHandle =
      Engine->GetTransportFailureList().AddLambda([Self, Except4](World* At, void* Transport, int32_t Kind) {
        auto* Link = static_cast<OnlineLinkPlaceable*>(Self.Get());
        if (!Link) return;
        if (Except4)
          Link->OnTransportFailureExceptKind4(At, Transport, Kind);
        else
          Link->OnTransportFailureAny(At, Transport, Kind);
      });
  // The engine may name the new transport differently from the name asked for. Both the failure
  // filter and ReleaseDriver find the transport by this name, so it has to be the engine's own.
  SetTransportName(Engine->GetTransportName(Made));
  // A second subscription would tick the transport twice per world tick.
  if (TickSubscription == 0) {
    TickSubscription = WorldEvents::StartOfTick().AddLambda([Self](World* Ticked, int32_t, float) {
      auto* Link = static_cast<OnlineLinkPlaceable*>(Self.Get());
      // The event passes the world that is ticking; a link answers only for its own and stops once
      // its destruction has begun.
      if (Link && Link->GetWorld() == Ticked && !Link->IsBeingDestroyed()) Link->TickLink();
    });
  }
  return true;
}

// Both subscriptions go before the transport does, so releasing it cannot call back into this
// link. A repeated call finds zero handles and a null driver and changes nothing here.
void OnlineLinkPlaceable::TearDown() {
  auto* Engine = static_cast<EngineObject*>(DriverEngine.Get());
  // The engine remembered at setup may be gone; the current one is the best remaining place to
  // look.
  if (!Engine) Engine = GetEngineObject();
  if (Engine && DriverSubscriptionHandle != 0) Engine->GetTransportFailureList().RemoveByHandle(DriverSubscriptionHandle);
  DriverSubscriptionHandle = 0;
  BeginDestroyLink();
  ReleaseDriver();
}

// Gives the transport back to the engine that made it. The link never deletes it directly, since
// the engine holds it under its name.
void OnlineLinkPlaceable::ReleaseDriver() {
  if (!LinkDriver) return;
  // What refers to the transport's connections goes before they do.
  OnDriverReleasing();
  auto* Engine = static_cast<EngineObject*>(DriverEngine.Get());
  if (!Engine) Engine = GetEngineObject();
  // An engine that has gone through its exit destroyed the transport
  // already; the name may by now name another's.
  if (Engine && Engine->FindNamedTransport(GetTransportName()) == LinkDriver)
    Engine->DestroyNamedTransport(GetTransportName());
  // Cleared even when the engine no longer holds this transport, because the pointer would then
  // lead to a destroyed object.
  LinkDriver = nullptr;
}

// Only the transport goes here. The subscriptions stay until TearDown, and a tick that still
// arrives finds no driver and returns.
void OnlineLinkPlaceable::EndPlay(int32_t Reason) {
  if (InTransportTick)
    PendingDriverRelease = true;
  else
    ReleaseDriver();
  PlaceableObject::EndPlay(Reason);
}

// Within a transport tick the teardown waits, while DestroySelf is called at once; KeepsReading
// then stops the reading of the current packet.
void OnlineLinkPlaceable::DestroyLink() {
  TearDownWhenSafe();
  DestroySelf();
}

// The engine's failure list reports on all its transports, so the name decides whether this
// failure concerns the link. A report without a transport cannot be matched and is dropped.
void OnlineLinkPlaceable::OnTransportFailureAny(World* InWorld, void* Transport, int32_t Kind) {
  if (!Transport || !(GetEngineObject() && GetEngineObject()->GetTransportName(Transport) == GetTransportName())) return;
  OnLinkFailure(InWorld, Transport, Kind);
}

void OnlineLinkPlaceable::OnTransportFailureExceptKind4(World* InWorld, void* Transport, int32_t Kind) {
  if (Kind == 4) return;
  OnTransportFailureAny(InWorld, Transport, Kind);
}

void OnlineLinkPlaceable::OnLinkFailure(World*, void*, int32_t) {}

void OnlineLinkPlaceable::ReceiveControlMessage(PlatformConnection&, uint8_t, Archive&) {}

void OnlineLinkPlaceable::TickLink() {
  if (!LinkDriver) return;
  // While this is set, TearDownWhenSafe and EndPlay only leave a mark. It must be cleared before
  // the marks are handled below.
  InTransportTick = true;
  LinkDriver->Tick();
  InTransportTick = false;
  // The mark is cleared first, so the work is done once even if the teardown leads back here.
  if (PendingTearDown) {
    PendingTearDown = false;
    TearDown();
  }
  // After a full teardown the driver is already null, and this release returns at once.
  if (PendingDriverRelease) {
    PendingDriverRelease = false;
    ReleaseDriver();
  }
}

void OnlineLinkPlaceable::OnConnectionAccepted(PlatformConnection&) {}

bool OnlineLinkPlaceable::KeepsReading(PlatformConnection&) const { return !IsBeingDestroyed(); }

// Splits one packet into control messages. Messages carry no length, so every handler must read
// exactly the fields the sender wrote; one byte too few and the next field would be taken for a
// message type.
void OnlineLinkPlaceable::OnPacket(PlatformConnection& Connection, const uint8_t* Data, int32_t Count) {
  // The reader counts bits. Widening before the multiplication matters: 300,000,000 bytes are
  // 2,400,000,000 bits, more than a signed 32-bit number holds.
  BitReader Reader(Data, int64_t(Count) * 8);
  const WeakObjectReference Self(this);
  // Fewer than 8 bits cannot hold a type byte, so leftover bits end the loop, as does a read error
  // left by a handler.
  while (Reader.GetBitsLeft() >= 8 && !Reader.HasError()) {
    uint8_t Type = 0;
    Reader.SerializeUInt8(Type);
    ReceiveControlMessage(Connection, Type, Reader);
    // A handler may have closed the connection or destroyed this link.
    if (!Self.Get() || !KeepsReading(Connection)) return;
  }
}

// ---------------------------------------------------------------------------
// OnlineLinkHostPlaceable

OnlineLinkHostPlaceable::~OnlineLinkHostPlaceable() = default;

// Opens the host side. The command-line switch wins over the configured ListenPort, and the port
// is checked before a transport is made, so a bad port leaves nothing to clean up.
bool OnlineLinkHostPlaceable::StartListening() {
  LinkAddressRecord Address;
  const int32_t Switched = ReadPortSwitch(ListenPortSwitch);
  // Zero stands for "no switch" and keeps the configured port.
  if (Switched != 0) ListenPort = Switched;
  Address.Port = ListenPort;
  // A port beyond 16 bits would be cut to another one.
  Address.Valid = ListenPort >= 0 && ListenPort <= MaxLinkPort ? 1 : 0;
  if (!Address.Valid || !SetUpTransport() || !LinkDriver) return false;
  String Error;
  int32_t Bound = 0;
  if (!LinkDriver->InitAndReadPort(this, Address.Port, false, Bound, Error)) {
    // The transport exists although it could not be initialised; the host's OnLinkFailure tears it
    // down again.
    OnLinkFailure(GetWorld(), LinkDriver, 0);
    return false;
  }
  // ListenPort takes the port the transport reports as bound, so readers see the one in use and
  // not just the one asked for.
  ListenPort = Bound;
  LinkDriver->SetWorld(GetWorld());
  LinkDriver->SetTimeouts(HostLimitA, HostLimitB);
  return true;
}

// A transport with a server connection is the client end of a link and takes no connections of its
// own.
bool OnlineLinkHostPlaceable::AcceptsConnections() { return LinkDriver && !LinkDriver->GetServerConnection(); }

void OnlineLinkHostPlaceable::OnConnectionAccepted(PlatformConnection& Connection) {
  // A new connection can have the same address as an earlier one. Forgetting the old stage first
  // releases the id it proved instead of handing it to the newcomer.
  ForgetStage(Connection);
  ConnectionStage& Stage = Stages.FindOrAdd(&Connection);
  Stage = ConnectionStage();
  // Tells apart connections that share an address. If the first had serial 7 and the next has 8, a
  // token result started for 7 is dropped in OnTokenChecked.
  Stage.Serial = NextSerial++;
  Stage.AcceptedAt = PlatformTransport::Now();
}

void OnlineLinkHostPlaceable::OnLinkFailure(World*, void*, int32_t) { TearDownWhenSafe(); }

// The order matters: connections closed since the last tick are destroyed first, then late
// handshakes are closed, and only then does the transport read new packets.
void OnlineLinkHostPlaceable::TickLink() {
  if (LinkDriver) {
    // CloseConnection only lists a connection, because its callers, OnPacket among them, still
    // hold a reference to it. Here none of them is on the stack.
    for (PlatformConnection* Connection : Closed) LinkDriver->DestroyConnection(*Connection);
  }
  Closed.Empty();
  // What is closed here goes into the list just emptied, so it lives through the coming transport
  // tick and is destroyed at the next one.
  CloseUnfinishedHandshakes();
  OnlineLinkPlaceable::TickLink();
}

void OnlineLinkHostPlaceable::CloseUnfinishedHandshakes() {
  const float Limit = LinkHandshakeSecondsSetting.Get();
  // A limit of zero or below turns the check off. Written as a negated "greater than", the test
  // also catches a value that is not a number.
  if (!(Limit > 0.0f) || Stages.IsEmpty() || !LinkDriver) return;
  // The age counts from acceptance, whatever was received since. With a limit of 30 seconds, a
  // connection accepted at 100.0 is kept at 130.0 and closed at the first tick after that.
  const double Now = PlatformTransport::Now();
  // Collected first, because RefuseAndClose removes entries from Stages and must not do so while
  // the map is being walked.
  DynArray<PlatformConnection*> Late;
  for (const auto& Pair : Stages)
    if (!Pair.Value.Confirmed && Now - Pair.Value.AcceptedAt > double(Limit))
      Late.Add(const_cast<PlatformConnection*>(Pair.Key));
  // A connection that never finishes would hold its place, and its link
  // object in the world, for good.
  for (PlatformConnection* Connection : Late) RefuseAndClose(*Connection, LinkFailureTexts::HandshakeTimedOut);
}

// ReleaseDriver skips OnDriverReleasing when there is no driver, so the stages are dropped here in
// every case. The second call on the normal path finds them empty.
void OnlineLinkHostPlaceable::TearDown() {
  OnDriverReleasing();
  OnlineLinkPlaceable::TearDown();
}

void OnlineLinkHostPlaceable::OnDriverReleasing() {
  // ForgetStage changes the map, so the keys are copied before the first one is removed.
  DynArray<const PlatformConnection*> Held;
  for (const auto& Pair : Stages) Held.Add(Pair.Key);
  for (const PlatformConnection* Connection : Held) ForgetStage(*Connection);
  // These connections go together with their transport; the pointers are dropped and not destroyed
  // one by one.
  Closed.Empty();
}

// The one place where a stage ends, so that an id proved by a token is always released with it.
// Ids proved by the platform are not stored in ProvedId and need no release.
void OnlineLinkHostPlaceable::ForgetStage(const PlatformConnection& Connection) {
  ConnectionStage* Stage = Stages.Find(&Connection);
  if (!Stage) return;
  // Copied before the removal, since Stage points into the map and is no longer valid after it.
  const OnlineUniqueIdRef Proved = Stage->ProvedId;
  Stages.Remove(&Connection);
  if (!Proved.IsValid() || !Proved->IsValid()) return;
  if (const std::shared_ptr<LinkTokenHandler> Handler = HostLinkTokenHandler()) Handler->Release(Proved);
}

// A closed connection has no stage any more. Without this check, the messages left in its packet
// would still reach the handlers.
bool OnlineLinkHostPlaceable::KeepsReading(PlatformConnection& Connection) const {
  return OnlineLinkPlaceable::KeepsReading(Connection) && FindStage(Connection) != nullptr;
}

const OnlineLinkHostPlaceable::ConnectionStage* OnlineLinkHostPlaceable::FindStage(
    const PlatformConnection& Connection) const {
  return const_cast<HashMap<const PlatformConnection*, ConnectionStage>&>(Stages).Find(&Connection);
}

// Plain sockets vouch for no sender, so there is no proved id there. Other transports know their
// peer, and the connection's player id counts as proof.
OnlineUniqueIdRef OnlineLinkHostPlaceable::PlatformProvedId(const PlatformConnection& Connection) const {
  if (Connection.GetTransport().UsesPlainSockets()) return OnlineUniqueIdRef();
  const OnlineUniqueIdRef& Sender = Connection.GetPlayerId();
  return Sender.IsValid() && Sender->IsValid() ? Sender : OnlineUniqueIdRef();
}

// An id proved by a token takes precedence over the one the transport reports.
OnlineUniqueIdRef OnlineLinkHostPlaceable::BoundIdOf(const PlatformConnection& Connection,
                                                    const ConnectionStage& Stage) const {
  if (Stage.ProvedId.IsValid() && Stage.ProvedId->IsValid()) return Stage.ProvedId;
  return PlatformProvedId(Connection);
}

OnlineUniqueIdRef OnlineLinkHostPlaceable::GetBoundId(const PlatformConnection& Connection) const {
  const ConnectionStage* Stage = FindStage(Connection);
  return Stage ? BoundIdOf(Connection, *Stage) : OnlineUniqueIdRef();
}

// Tells whether another live connection holds this id. Only proved ids are compared, whether by
// token or by platform; an empty or invalid id is never in use.
bool OnlineLinkHostPlaceable::IsIdBoundElsewhere(const OnlineUniqueIdRef& Id, const PlatformConnection& Except) const {
  if (!Id.IsValid() || !Id->IsValid()) return false;
  for (const auto& Pair : Stages) {
    // The connection being checked must not collide with itself, and one whose socket is closed no
    // longer holds its id.
    if (Pair.Key == &Except || Pair.Key->GetSocketState() <= ConnectionSocketClosed) continue;
    const OnlineUniqueIdRef Bound = BoundIdOf(*Pair.Key, Pair.Value);
    if (Bound.IsValid() && UniqueIdRefEquals(Bound, Id)) return true;
  }
  return false;
}

// The first handler for a class name wins: a later one with the same name is neither attached nor
// bound. The name is read now, so SetClientLinkClass has to be called before this.
void OnlineLinkHostPlaceable::RegisterHandler(OnlinePlaceableWithText& Handler) {
  if (FindHandlerByClientClassName(Handler.ClientLinkClassName)) return;
  Handler.AttachToHost(*this);
  const WeakObjectReference Weak(&Handler);
  // The host keeps these callbacks by class name, possibly longer than the handler lives. With the
  // handler gone the factory returns null, and the join is refused with NoLinkClass.
  FindOrAddFactory(Handler.ClientLinkClassName) =
      FactoryFunction::CreateLambda([Weak](PlatformConnection& Connection) -> OnlineLinkPlaceableDerived* {
        auto* Found = static_cast<OnlinePlaceableWithText*>(Weak.Get());
        return Found ? Found->CreateLinkForConnection(Connection) : nullptr;
      });
  FindOrAddConfirm(Handler.ClientLinkClassName) =
      ConfirmFunction::CreateLambda([Weak](OnlineLinkPlaceableDerived* Object, PlatformConnection& Connection) {
        if (auto* Found = static_cast<OnlinePlaceableWithText*>(Weak.Get())) Found->OnLinkConfirmed(Object, Connection);
      });
}

OnlinePlaceableWithText* OnlineLinkHostPlaceable::FindHandlerByClientClassName(const String& Name) const {
  for (OnlinePlaceableWithText* Handler : Handlers) {
    if (Handler && SameText(Handler->ClientLinkClassName, Name)) return Handler;
  }
  return nullptr;
}

// The map entries stay, only unbound. New joins for this name are refused, while a link that has
// already joined can still confirm: OnConfirmed finds the entry and skips the call.
void OnlineLinkHostPlaceable::UnregisterClientClass(const String& Name) {
  if (OnlinePlaceableWithText* Handler = FindHandlerByClientClassName(Name)) Handler->End();
  FindOrAddFactory(Name).Unbind();
  FindOrAddConfirm(Name).Unbind();
}

OnlineLinkHostPlaceable::FactoryFunction& OnlineLinkHostPlaceable::FindOrAddFactory(const String& Name) {
  return FactoryMap.FindOrAdd(Name);
}

OnlineLinkHostPlaceable::ConfirmFunction& OnlineLinkHostPlaceable::FindOrAddConfirm(const String& Name) {
  return ConfirmMap.FindOrAdd(Name);
}

// Depends on two things set in OnJoinRequest: the object's connection and its entry in
// LinkObjects. Once the connection is set to null, the object is no longer found here.
OnlineLinkPlaceableDerived* OnlineLinkHostPlaceable::FindLinkObject(const PlatformConnection& Connection) const {
  for (const WeakObjectReference& Weak : LinkObjects) {
    auto* Object = static_cast<OnlineLinkPlaceableDerived*>(Weak.Get());
    if (Object && Object->GetConnection() == &Connection) return Object;
  }
  return nullptr;
}

void OnlineLinkHostPlaceable::RemoveLinkObject(OnlineLinkPlaceableDerived* Object) {
  // Walks backwards, so a removal does not shift entries still to be visited. Entries whose object
  // is gone are cleared out on the way.
  for (int32_t Index = LinkObjects.GetCount() - 1; Index >= 0; --Index) {
    ReflectedObject* Held = LinkObjects[Index].Get();
    if (!Held || Held == Object) LinkObjects.RemoveAt(Index);
  }
}

// For a close that starts at the link object; CloseConnection handles one that starts at the
// connection. Both end with the object destroyed and the connection closed.
void OnlineLinkHostPlaceable::OnLinkClosed(OnlineLinkPlaceableDerived* Link) {
  if (!Link) return;
  for (int32_t Index = 0; Index < LinkObjects.GetCount(); ++Index) {
    if (LinkObjects[Index].Get() == Link) {
      // The last entry moves into the gap, which is fine because the loop ends here and the order
      // of the list carries no meaning.
      LinkObjects.RemoveAtSwap(Index);
      break;
    }
  }
  if (PlatformConnection* Connection = Link->GetConnection()) {
    // Cut before CloseConnection, which would otherwise find this object through its connection,
    // report it as failed and destroy it as well.
    Link->SetConnection(nullptr);
    if (Connection->GetSocketState() != ConnectionSocketClosed) CloseConnection(*Connection);
  }
  if (!Link->IsBeingDestroyed()) Link->DestroySelf();
}

// Ends a connection and everything the host holds for it, but leaves the connection object itself
// to the next TickLink. The handler is told while the link object still has its connection.
void OnlineLinkHostPlaceable::CloseConnection(PlatformConnection& Connection) {
  if (OnlineLinkPlaceableDerived* Object = FindLinkObject(Connection)) {
    if (OnlinePlaceableWithText* Handler = FindHandlerByClientClassName(LinkClassName(*Object)))
      Handler->OnLinkObjectFailed(Object, nullptr, 0);
    RemoveLinkObject(Object);
    Object->SetConnection(nullptr);
    Object->ConnectionState = LinkConnectionNone;
    Object->DestroySelf();
  }
  // From here on KeepsReading is false for this connection, so OnPacket stops after the current
  // message.
  ForgetStage(Connection);
  // Sends what is still queued, such as the text from RefuseAndClose, which would be lost after
  // the close.
  Connection.Flush(true);
  Connection.Close();
  // Listed once only: TickLink destroys each entry, and a duplicate would be destroyed twice.
  for (PlatformConnection* Held : Closed) {
    if (Held == &Connection) return;
  }
  Closed.Add(&Connection);
}

// Callers return right after this. The stage has been removed, so a Stage pointer they took
// earlier no longer points to an entry.
void OnlineLinkHostPlaceable::RefuseAndClose(PlatformConnection& Connection, const char16_t* Reason) {
  SendLinkFailure(Connection, String(Reason));
  CloseConnection(Connection);
}

void OnlineLinkHostPlaceable::SendChallenge(PlatformConnection& Connection) {
  ConnectionStage* Stage = Stages.Find(&Connection);
  if (!Stage || Connection.GetSocketState() <= ConnectionSocketClosed || !LinkDriver) return;
  String Challenge;
  // Only the low 32 bits of the counter are used, always as eight hex digits: a counter of
  // 0x1000000ff gives "LinkChallenge000000ff".
  FormatString(Challenge, u"LinkChallenge%08x", unsigned(uint32_t(ReadPerformanceCounter())));
  Connection.SetChallengeText(Challenge);
  // Unlocks RateAnnounce, JoinRequest and ObjectIdConfirmed, which are refused as out of order
  // before this.
  Stage->Challenged = true;
  SendLinkMessage(Connection, LinkMessage::Challenge, nullptr);
  Connection.Flush(false);
}

void OnlineLinkHostPlaceable::ReceiveControlMessage(PlatformConnection& Connection, uint8_t Type, Archive& Ar) {
  if (!LinkDriver || LinkDriver->GetServerConnection()) return;
  ConnectionStage* Stage = Stages.Find(&Connection);
  // No stage means the connection has been closed and only waits to be destroyed. The handlers
  // called below rely on this check and use their own lookup without testing it.
  if (!Stage) return;
  switch (LinkMessage(Type)) {
    case LinkMessage::Greeting:
      OnGreeting(Connection, Ar);
      return;
    case LinkMessage::RateAnnounce: {
      int32_t Value = 0;
      Ar.SerializeInt32(Value);
      // A message cut short is dropped without an answer; the reader's error also ends the loop in
      // OnPacket.
      if (Ar.HasError()) return;
      if (!Stage->Challenged) return RefuseAndClose(Connection, LinkFailureTexts::OutOfOrder);
      // Keeps the rate between the minimum and the transport's maximum. With 1,000 and 10,000 as
      // bounds, 500 becomes 1,000, 4,000 stays, and 50,000 becomes 10,000.
      Connection.SetRate(Value < LinkMinimumRate ? LinkMinimumRate : std::min(Value, LinkDriver->GetMaxRate()));
      return;
    }
    case LinkMessage::JoinRequest:
      OnJoinRequest(Connection, Ar);
      return;
    case LinkMessage::ObjectIdConfirmed:
      OnConfirmed(Connection, Ar);
      return;
    default:
      // The length of an unknown message cannot be known, so nothing after it could be read
      // correctly.
      RefuseAndClose(Connection, LinkFailureTexts::UnknownMessage);
      return;
  }
}

void OnlineLinkHostPlaceable::OnGreeting(PlatformConnection& Connection, Archive& Ar) {
  uint8_t PlatformFlag = 0;
  int32_t Version = 0;
  String Token;
  // The fields are read in the order WriteGreeting writes them: flag, version, token.
  Ar.SerializeUInt8(PlatformFlag);
  Ar.SerializeInt32(Version);
  Ar.SerializeString(Token);
  if (Ar.HasError()) return;
  ConnectionStage* Stage = Stages.Find(&Connection);
  // One greeting per connection: a second one would restart the token check
  // of a connection that passed it.
  if (Stage->Greeted) return RefuseAndClose(Connection, LinkFailureTexts::OutOfOrder);
  // Set before any check, so a second greeting is refused even while the token check of the first
  // is still running.
  Stage->Greeted = true;
  LinkVersionService& Versions = GetLinkVersionService();
  // The host answers with its own version before closing; the flush in CloseConnection still sends
  // that message.
  if (!Versions.IsCompatible(Version)) {
    int32_t Own = Versions.GetLinkVersion();
    SendLinkMessage(Connection, LinkMessage::VersionRejected, [&Own](Archive& Out) { Out.SerializeInt32(Own); });
    CloseConnection(Connection);
    return;
  }
  const std::shared_ptr<LinkTokenHandler> Handler = HostLinkTokenHandler();
  // Four cases follow. No token and no ready handler: challenge at once. No token but a ready
  // handler: refused. A token without a ready handler: refused as well. Both present: the token is
  // checked, and the challenge waits for the result.
  const bool HandlerReady = Handler && Handler->IsReady();
  if (Token.GetLength() == 0) {
    // Sending nothing must not skip a check this host makes.
    if (HandlerReady) return RefuseAndClose(Connection, LinkFailureTexts::TokenRequired);
    SendChallenge(Connection);
    return;
  }
  if (!HandlerReady) return RefuseAndClose(Connection, LinkFailureTexts::NoTokenVerifier);
  Stage->TokenPending = true;
  const WeakObjectReference Self(this);
  // The result may come after the connection has gone. The callback therefore carries the serial
  // and an address, and the address serves only as a map key until the serial has matched.
  const uint64_t Serial = Stage->Serial;
  PlatformConnection* Target = &Connection;
  Handler->Start(Token, LinkTokenCompletion::CreateLambda([Self, Serial, Target](const LinkTokenResult& Result) {
    if (auto* Host = static_cast<OnlineLinkHostPlaceable*>(Self.Get())) Host->OnTokenChecked(Serial, Target, Result);
  }));
}

void OnlineLinkHostPlaceable::OnTokenChecked(uint64_t Serial, PlatformConnection* Connection,
                                            const LinkTokenResult& Result) {
  ConnectionStage* Stage = Stages.Find(Connection);
  // The connection went (or another took its place) while the check ran.
  if (!Stage || Stage->Serial != Serial || !Stage->TokenPending) return;
  if (Connection->GetSocketState() <= ConnectionSocketClosed || !LinkDriver) return;
  // A completion that is called twice finds this cleared and is ignored.
  Stage->TokenPending = false;
  // Only status 1 counts as success; any other value is turned into a text for the client and ends
  // the connection.
  if (Result.Status == 1) {
    // A token another live connection proved first (a copy of its Greeting)
    // proves nothing for this one.
    if (IsIdBoundElsewhere(Result.ProvedId, *Connection)) return RefuseAndClose(*Connection, LinkFailureTexts::IdInUse);
    // Stored before the challenge goes out, because the JoinRequest that follows must name this
    // very id.
    Stage->ProvedId = Result.ProvedId;
    Connection->SetTokenResult(Result.Payload);
    SendChallenge(*Connection);
    return;
  }
  SendLinkFailure(*Connection, TokenStatusText(Result.Status));
  CloseConnection(*Connection);
}

// Checks the order of messages, then duplicates, then the id, and spawns the link object last, so
// a refused request leaves nothing in the world.
void OnlineLinkHostPlaceable::OnJoinRequest(PlatformConnection& Connection, Archive& Ar) {
  String ClassName;
  SharedRefAndByteArray Id;
  Ar.SerializeString(ClassName);
  SerializeLinkId(Ar, Id);
  if (Ar.HasError()) return;
  ConnectionStage* Stage = Stages.Find(&Connection);
  if (!Stage->Challenged) return RefuseAndClose(Connection, LinkFailureTexts::OutOfOrder);
  if (!Connection.GetNameField().IsNone()) return RefuseAndClose(Connection, LinkFailureTexts::AlreadyNamed);
  if (FindLinkObject(Connection)) return RefuseAndClose(Connection, LinkFailureTexts::AlreadyJoined);
  OnlineUniqueIdRef Proved = Stage->ProvedId.IsValid() && Stage->ProvedId->IsValid() ? Stage->ProvedId
                                                                                     : PlatformProvedId(Connection);
  // A proved id must be the one the client names. With nothing proved this test does not apply,
  // and the id from the message goes on to the next one.
  if (Proved.IsValid() && !UniqueIdRefEquals(Proved, Id.Id))
    return RefuseAndClose(Connection, LinkFailureTexts::IdNotProved);
  if (IsIdBoundElsewhere(Id.Id, Connection)) return RefuseAndClose(Connection, LinkFailureTexts::IdInUse);
  // Looks up without adding: the name comes from the client, and unknown names must not grow the
  // map.
  FactoryFunction* Factory = FactoryMap.Find(ClassName);
  OnlineLinkPlaceableDerived* Object = Factory && Factory->IsBound() ? Factory->Execute(Connection) : nullptr;
  // The factory picks the class on its own, so the result is compared with the class the client
  // asked for; the two ends have to run the same one.
  if (!Object || !SameText(LinkClassName(*Object), ClassName)) {
    // An object of another class serves nobody: it goes again.
    if (Object) Object->DestroySelf();
    return RefuseAndClose(Connection, LinkFailureTexts::NoLinkClass);
  }
  Object->ConnectionState = LinkConnectionConnecting;
  const uint64_t ObjectId = LinkDriver->GetObjectIds().Assign(Object);
  // Together with the entry in LinkObjects below, this is what lets FindLinkObject pair the object
  // with its connection.
  Object->SetConnection(&Connection);
  Stage->JoinedId = Id.Id;
  // Over plain sockets a proved id can only come from the token, and the connection does not have
  // it yet. On other transports the proved id may already be the connection's own.
  if (Proved.IsValid() && Connection.GetTransport().UsesPlainSockets()) Connection.SetPlayerId(Proved);
  Connection.SetOwner(Object);
  Connection.SetHandshakeState(ConnectionHandshakeJoined);
  Object->SetNetRole(3);
  // Stays off until OnConfirmed turns it on, once the client has registered the object id.
  Object->SetNetFlag(false);
  Object->SetTransportName(GetTransportName());
  LinkObjects.Add(WeakObjectReference(Object));
  // The archive's methods read and write through the same non-const reference, so the constant id
  // needs a copy.
  uint64_t SentId = ObjectId;
  SendLinkMessage(Connection, LinkMessage::ObjectIdAssigned, [&SentId](Archive& Out) { Out.SerializeUInt64(SentId); });
  Connection.Flush(false);
}

// The last step of the handshake on the host. The client repeats its class name, and it must match
// the object made for this connection.
void OnlineLinkHostPlaceable::OnConfirmed(PlatformConnection& Connection, Archive& Ar) {
  String ClassName;
  Ar.SerializeString(ClassName);
  if (Ar.HasError()) return;
  if (!Stages.Find(&Connection)->Challenged) return RefuseAndClose(Connection, LinkFailureTexts::OutOfOrder);
  OnlineLinkPlaceableDerived* Object = FindLinkObject(Connection);
  if (!Object || !SameText(LinkClassName(*Object), ClassName))
    return RefuseAndClose(Connection, LinkFailureTexts::UnknownLink);
  // A missing entry refuses the link, whereas an entry left unbound by UnregisterClientClass
  // passes and simply has no callback to run.
  ConfirmFunction* Confirm = ConfirmMap.Find(ClassName);
  if (!Confirm) return RefuseAndClose(Connection, LinkFailureTexts::NoConfirm);
  Object->SetNetFlag(true);
  Object->SetNetFlagPair(true, true);
  Object->ConnectionState = LinkConnectionConfirmed;
  // Takes the connection out of reach of CloseUnfinishedHandshakes; from now on it may stay open
  // without a time limit.
  Stages.Find(&Connection)->Confirmed = true;
  // The script event runs before the handler's callback, and both already see the link as
  // confirmed.
  CallScriptEventByName(Object, InternedName(LinkConnectedEventName), nullptr);
  if (Confirm->IsBound()) Confirm->Execute(Object, Connection);
}

// ---------------------------------------------------------------------------
// OnlineLinkPlaceableDerived

OnlineLinkPlaceableDerived::OnlineLinkPlaceableDerived() {
  SetTransportName(InternedName(PlaceableTransportText));
  // Sets bits 0x2 and 0x4 and clears 0x8, leaving the rest: 0x09 becomes 0x07.
  BehaviourFlags[0] = uint8_t((BehaviourFlags[0] | 0x2 | 0x4) & ~0x8);
  BehaviourFlags[1] |= 0x4;
}

bool OnlineLinkPlaceableDerived::FlagConnection() {
  if (!Connection || Connection->GetSocketState() == ConnectionSocketClosed) return false;
  Connection->SetFlagBits(0x1);
  return true;
}

OnlineLinkPlaceableDerived::~OnlineLinkPlaceableDerived() = default;

// A failed link stops reading at once, so later messages in the same packet cannot bring it back
// to life.
bool OnlineLinkPlaceableDerived::KeepsReading(PlatformConnection& From) const {
  return OnlineLinkPlaceable::KeepsReading(From) && ConnectionState != LinkConnectionFailed;
}

// Starts the client side. After a false result the link may already have failed and be on its way
// out, because the later error paths call OnLinkFailure, while the first check returns without
// doing so. Callers therefore test IsBeingDestroyed before they report a failure themselves.
bool OnlineLinkPlaceableDerived::ConnectToHost(const LinkAddressRecord& Address) {
  if (Address.Valid == 0 || !SetUpTransport() || !LinkDriver) return false;
  String Error;
  if (!LinkDriver->CreateAndInitConnection(this, Address.HostText, Address.Port, Error)) {
    ConnectionState = LinkConnectionNone;
    OnLinkFailure(GetWorld(), LinkDriver, 0);
    return false;
  }
  World* InWorld = GetWorld();
  if (!InWorld) {
    ConnectionState = LinkConnectionNone;
    OnLinkFailure(nullptr, LinkDriver, 0);
    return false;
  }
  // The transport owns the connection; the link only borrows the pointer and drops it in
  // OnLinkFailure.
  Connection = LinkDriver->GetServerConnection();
  if (EngineObject* Engine = GetEngineObject()) {
    OnlineUniqueIdRef Local = Engine->GetLocalPlayerId(InWorld);
    // The JoinRequest takes the player id from the connection, so it has to be there before the
    // handshake starts.
    if (Connection && Local.IsValid()) Connection->SetPlayerId(Local);
  }
  // The third text alone decides whether the set is passed on.
  if (Connection && !ConnectTexts[2].IsEmpty()) Connection->SetConnectTexts(ConnectTexts);
  if (Connection) Connection->SetRate(LinkClientRate);
  // Set before the greeting goes out: WatchConnection looks after a link only while it is
  // connecting or confirmed.
  ConnectionState = LinkConnectionConnecting;
  bool WaitsForReady = false;
  // With a packet handler in place nothing may be sent until it is ready, so the greeting moves
  // into its callback. Otherwise it is sent directly below.
  if (Connection && Connection->HasPacketHandler()) {
    const WeakObjectReference Self(this);
    Connection->SetReadyCallback([Self]() {
      if (auto* Link = static_cast<OnlineLinkPlaceableDerived*>(Self.Get())) Link->SendGreeting();
    });
    WaitsForReady = true;
  }
  if (LinkDriver) {
    LinkDriver->SetWorld(InWorld);
    LinkDriver->SetTimeouts(HostLimitA, HostLimitB);
    if (!WaitsForReady) SendGreeting();
    return true;
  }
  if (ConnectionState == LinkConnectionConnecting) {
    ConnectionState = LinkConnectionNone;
    OnLinkFailure(InWorld, nullptr, 0);
  }
  return false;
}

// Fetches a token first if one is needed, then greets. It greets at once when a token is already
// there, when sending tokens is off, or when no fetcher is ready.
void OnlineLinkPlaceableDerived::SendGreeting() {
  if (!LinkDriver || !LinkDriver->GetServerConnection()) return;
  const std::shared_ptr<LinkTokenHandler> Fetcher = ClientLinkTokenHandler();
  if (!Token.IsEmpty() || !LinkTokenSending() || !Fetcher || !Fetcher->IsReady()) return WriteGreeting();
  // A fetch is already running and will send the greeting itself; a second one would lead to two
  // greetings, which the host refuses.
  if (FetchingToken) return;
  FetchingToken = true;
  const WeakObjectReference Self(this);
  // Kept only for comparison in the callback and never followed there, since the connection may be
  // gone by then.
  PlatformConnection* Target = LinkDriver->GetServerConnection();
  Fetcher->Start(String(), LinkTokenCompletion::CreateLambda([Self, Target](const LinkTokenResult& Result) {
    auto* Link = static_cast<OnlineLinkPlaceableDerived*>(Self.Get());
    if (!Link) return;
    Link->FetchingToken = false;
    // After a failed fetch Token stays empty and the greeting goes out without one; the host then
    // decides whether it accepts that.
    if (Result.Status == 1) Link->Token = Result.Token;
    // Sent only on the connection it was fetched for (a host that checks
    // tokens refuses the Greeting without one).
    if (Link->LinkDriver && Link->LinkDriver->GetServerConnection() == Target) Link->WriteGreeting();
  }));
}

void OnlineLinkPlaceableDerived::WriteGreeting() {
  if (!LinkDriver || !LinkDriver->GetServerConnection()) return;
  PlatformConnection& Server = *LinkDriver->GetServerConnection();
  uint8_t PlatformFlag = 1;
  int32_t Version = GetLinkVersionService().GetLinkVersion();
  // With sending turned off, the field is still written, but empty, because the host reads all
  // three fields in any case.
  String Sent = LinkTokenSending() ? Token : String();
  SendLinkMessage(Server, LinkMessage::Greeting, [&](Archive& Ar) {
    Ar.SerializeUInt8(PlatformFlag);
    Ar.SerializeInt32(Version);
    Ar.SerializeString(Sent);
  });
  Server.Flush(false);
}

// The client's half of the handshake. It only answers what the host sends, and a message type it
// does not know fails the link.
void OnlineLinkPlaceableDerived::ReceiveControlMessage(PlatformConnection& From, uint8_t Type, Archive& Ar) {
  if (!LinkDriver || !LinkDriver->GetServerConnection()) return;
  switch (LinkMessage(Type)) {
    case LinkMessage::Challenge: {
      From.SetChallengeResponse(String(LinkChallengeResponse));
      // The rate and the join request are both queued here and leave with the single flush at the
      // end, in the order the host expects.
      int32_t Rate = From.GetRate();
      SendLinkMessage(From, LinkMessage::RateAnnounce, [&Rate](Archive& Out) { Out.SerializeInt32(Rate); });
      String ClassName = LinkClassName(*this);
      if (ClassName.GetLength() == 0) return OnLinkFailure(nullptr, nullptr, 0);
      SharedRefAndByteArray Id;
      // The id that ConnectToHost put on the connection. If the host proved a different one, it
      // refuses the join.
      Id.Id = From.GetPlayerId();
      SendLinkMessage(From, LinkMessage::JoinRequest, [&](Archive& Out) {
        Out.SerializeString(ClassName);
        SerializeLinkId(Out, Id);
      });
      From.Flush(false);
      return;
    }
    case LinkMessage::ObjectIdAssigned: {
      uint64_t Id = 0;
      Ar.SerializeUInt64(Id);
      if (Ar.HasError()) return;
      // The link registers itself under the id the host chose, so both ends know the object by the
      // same number. Zero is not a valid id.
      if (Id == 0 || !LinkDriver->GetObjectIds().Register(Id, this)) return OnLinkFailure(nullptr, nullptr, 0);
      String ClassName = LinkClassName(*this);
      SendLinkMessage(From, LinkMessage::ObjectIdConfirmed, [&ClassName](Archive& Out) { Out.SerializeString(ClassName); });
      From.Flush(false);
      if (World* InWorld = GetWorld()) {
        const WeakObjectReference Self(this);
        // The confirmation is sent, but the link counts as connected only after OnLinkConfirmed,
        // which clears this timer. If that does not happen in time, the link fails. The timer
        // fires once.
        InWorld->GetTimerService().SetTimer(
            LinkTimeoutTimer, TimerService::TimerCallback::CreateLambda([Self]() {
              if (auto* Link = static_cast<OnlineLinkPlaceableDerived*>(Self.Get())) Link->OnLinkFailure(nullptr, nullptr, 0);
            }),
            LinkConfirmTimeoutSeconds, false);
      }
      return;
    }
    case LinkMessage::VersionRejected: {
      int32_t Version = 0;
      Ar.SerializeInt32(Version);
      if (Ar.HasError()) return;
      // This case is reported to the engine with its own kind and text, while the other failures
      // in this method go straight to OnLinkFailure.
      if (EngineObject* Engine = GetEngineObject())
        Engine->ReportTransportFailure(GetWorld(), LinkDriver, TransportFailureKindVersionRejected,
                                       String(LinkFailureTexts::VersionRejected));
      return;
    }
    case LinkMessage::Failure: {
      String Reason;
      Ar.SerializeString(Reason);
      if (Ar.HasError()) return;
      return OnLinkFailure(nullptr, nullptr, 0);
    }
    case LinkMessage::TokenRequest: {
      const std::shared_ptr<LinkTokenHandler> Handler = ClientLinkTokenHandler();
      if (!Handler || !Handler->IsReady()) return OnLinkFailure(nullptr, nullptr, 0);
      const WeakObjectReference Self(this);
      // Not followed before OnTokenCheckDone has made sure that it is still this link's server
      // connection.
      PlatformConnection* Target = &From;
      Handler->Start(String(), LinkTokenCompletion::CreateLambda([Self, Target](const LinkTokenResult& Result) {
        if (auto* Link = static_cast<OnlineLinkPlaceableDerived*>(Self.Get())) Link->OnTokenCheckDone(Result, Target);
      }));
      return;
    }
    default:
      return OnLinkFailure(nullptr, nullptr, 0);
  }
}

void OnlineLinkPlaceableDerived::OnTokenCheckDone(const LinkTokenResult& Result, PlatformConnection* From) {
  // The connection is alive only while it is still this link's.
  const bool Alive = From && LinkDriver && LinkDriver->GetServerConnection() == From &&
                     From->GetSocketState() > ConnectionSocketClosed;
  // A result for a connection that has been closed or replaced fails the link just as a refused
  // token does.
  if (!Alive || Result.Status != 1) return OnLinkFailure(nullptr, nullptr, 0);
  From->SetTokenResult(Result.Payload);
}

// The common end of a client link. The owner is told first, while the object is still whole, then
// the timer goes, and the transport is released last, after the tick if one is running.
void OnlineLinkPlaceableDerived::OnLinkFailure(World*, void* Transport, int32_t Kind) {
  // Both conditions are needed: a link marked as failed but not yet being destroyed still has to
  // go through the steps below.
  if (ConnectionState == LinkConnectionFailed && IsBeingDestroyed()) return;
  ConnectionState = LinkConnectionFailed;
  if (auto* Handler = CastObject<OnlinePlaceableWithText>(Owner)) Handler->OnLinkObjectFailed(this, Transport, Kind);
  Connection = nullptr;
  if (World* InWorld = GetWorld()) InWorld->GetTimerService().ClearTimer(LinkTimeoutTimer);
  DestroySelf();
  TearDownWhenSafe();
}

void OnlineLinkPlaceableDerived::DestroyLink() {
  // Without this the confirm time-out could still fire and report a failure for a link that was
  // ended on purpose.
  if (World* InWorld = GetWorld()) InWorld->GetTimerService().ClearTimer(LinkTimeoutTimer);
  OnlineLinkPlaceable::DestroyLink();
  // The teardown resets the state; an ended link reads as failed.
  ConnectionState = LinkConnectionFailed;
}

// Polls for a socket that closed without any message. Links that never started or have already
// failed are left alone, so a failure is not reported twice.
void OnlineLinkPlaceableDerived::WatchConnection() {
  if (!LinkDriver || !LinkDriver->GetServerConnection()) return;
  if (ConnectionState != LinkConnectionConnecting && ConnectionState != LinkConnectionConfirmed) return;
  if (LinkDriver->GetServerConnection()->GetSocketState() == ConnectionSocketClosed) OnLinkFailure(nullptr, nullptr, 0);
}

// Sets the same flags the host sets in OnConfirmed and stops the confirm time-out.
void OnlineLinkPlaceableDerived::OnLinkConfirmed() {
  ConnectionState = LinkConnectionConfirmed;
  SetNetRole(3);
  SetNetFlag(true);
  SetNetFlagPair(true, true);
  if (World* InWorld = GetWorld()) InWorld->GetTimerService().ClearTimer(LinkTimeoutTimer);
  OnLinkConnected();
}

void OnlineLinkPlaceableDerived::TickLink() {
  // The base tick may carry out a pending teardown and leave no driver, which WatchConnection
  // tests for.
  OnlineLinkPlaceable::TickLink();
  if (!IsBeingDestroyed()) WatchConnection();
}

void OnlineLinkPlaceableDerived::TearDown() {
  ConnectionState = LinkConnectionNone;
  // Runs before the transport is released and on every teardown, including that of a link that
  // never connected.
  if (OnLinkEvent.IsBound()) OnLinkEvent.Execute();
  OnlineLinkPlaceable::TearDown();
}

// ---------------------------------------------------------------------------
// Request clients

OnlineLinkRequestClient::~OnlineLinkRequestClient() = default;

// The result is a reference, so the empty key has to outlive the call. With this key RequestCancel
// finishes at once and sends nothing.
const SharedRefAndByteArray& OnlineLinkRequestClient::GetRequestKey() const {
  static const SharedRefAndByteArray None;
  return None;
}

void OnlineLinkRequestClient::ReceiveRequestResult(int32_t Code) {
  // Once a cancel is under way, a late answer to the request is dropped, and the completion hears
  // only the cancel's own result.
  if (CancelRequested) return;
  if (RequestCompletion.IsBound()) RequestCompletion.Execute(Code);
  // Reset after the callback, which can therefore still see which kind of request was answered.
  RequestKind = LinkRequestNone;
}

void OnlineLinkRequestClient::ReceiveRemainingSlots(int32_t Count) {
  if (!CancelRequested && OnRemainingSlots.IsBound()) OnRemainingSlots.Execute(Count);
}

void OnlineLinkRequestClient::ReceiveNoRemainingSlots() {
  if (!CancelRequested && OnNoRemainingSlots.IsBound()) OnNoRemainingSlots.Execute();
}

// Withdraws the current request. Without a valid key, or before the request was sent, the host
// knows nothing of it and the cancel completes here. Otherwise the link waits for the host's
// answer or for the time-out.
void OnlineLinkRequestClient::RequestCancel() {
  const SharedRefAndByteArray& Key = GetRequestKey();
  if (!Key.Id.IsValid() || !Key.Id->IsValid()) return CancelRequest();
  // Set first, so that from here on the Receive methods ignore answers to the request being
  // withdrawn.
  CancelRequested = 1;
  ClearRequestTimers(false);
  if (!RequestSent) return CancelRequest();
  // The time-out is armed first, so that an answer that comes at once
  // finds it and completes the cancel.
  if (World* InWorld = GetWorld()) {
    const WeakObjectReference Self(this);
    InWorld->GetTimerService().SetTimer(RequestTimers[0], TimerService::TimerCallback::CreateLambda([Self]() {
      if (auto* Link = static_cast<OnlineLinkRequestClient*>(Self.Get())) Link->FinishCancel(ReservationResultCancelled);
    }), LinkCancelTimeoutSeconds, false, LinkCancelTimeoutSeconds);
  }
  // A copy, since Key refers to data that the callback might change while it still uses it.
  const SharedRefAndByteArray Sent = Key;
  if (SendCancel.IsBound()) SendCancel.Execute(*this, Sent);
}

// Clears all five request timers. With Finish set, it also completes a cancel that is still
// waiting.
void OnlineLinkRequestClient::ClearRequestTimers(bool Finish) {
  World* InWorld = GetWorld();
  // Timer 0 is armed only by RequestCancel, so a valid handle means that a cancel is waiting for
  // its answer.
  if (Finish && RequestTimers[0].IsValid()) {
    if (InWorld) {
      InWorld->GetTimerService().ClearTimer(RequestTimers[0]);
      // Invalidated before FinishCancel runs its callback, so a call back into this method does
      // not complete the cancel a second time.
      RequestTimers[0].Invalidate();
    }
    FinishCancel(ReservationResultCancelled);
  }
  if (!InWorld) return;
  for (const int32_t Index : {1, 2, 3, 4, 0}) {
    InWorld->GetTimerService().ClearTimer(RequestTimers[Index]);
    RequestTimers[Index].Invalidate();
  }
}

void OnlineLinkRequestClient::ResetRequestState() {
  ClearRequestTimers(false);
  CancelRequest();
}

void OnlineLinkRequestClient::SendRequest() {
  // A cancel requested before the send finishes here, and the host never hears of the request.
  if (CancelRequested) return CancelRequest();
  // An unknown kind, an unbound sender and a failed send all end the same way: the link fails.
  if (!SendsKind(RequestKind) || !RemoteRequest.IsBound() || !RemoteRequest.Execute(*this, RequestKind))
    return OnLinkFailure(nullptr, nullptr, 0);
  // Set only after a successful send; RequestCancel uses it to decide whether the host must be
  // told.
  RequestSent = 1;
}

void OnlineLinkRequestClient::CancelRequest() { FinishCancel(ReservationResultCancelled); }

// Both flags are reset after the completion has run, so the callback still sees the state of the
// request it is told about.
void OnlineLinkRequestClient::FinishCancel(int32_t Code) {
  if (RequestCompletion.IsBound()) RequestCompletion.Execute(Code);
  RequestKind = LinkRequestNone;
  CancelRequested = 0;
}

// The Report methods hand an answer to whatever is bound in Answers and drop it if nothing is. The
// Receive methods are their counterpart on the side that asked.
void OnlineLinkRequestClient::ReportRequestResult(int32_t Code) {
  if (Answers.Result.IsBound()) Answers.Result.Execute(Code);
}

void OnlineLinkRequestClient::ReportCancelResult(bool Cancelled) {
  if (Answers.CancelResult.IsBound()) Answers.CancelResult.Execute(Cancelled);
}

void OnlineLinkRequestClient::ReportRemainingSlots(int32_t Count) {
  if (Answers.RemainingSlots.IsBound()) Answers.RemainingSlots.Execute(Count);
}

void OnlineLinkRequestClient::ReportNoRemainingSlots() {
  if (Answers.NoRemainingSlots.IsBound()) Answers.NoRemainingSlots.Execute();
}

// The content of the answer does not matter: either way the wait is over, and the request ends
// with the cancelled code.
void OnlineLinkRequestClient::ReceiveCancelResult(bool) {
  if (CancelRequested) ClearRequestTimers(true);
}

void OnlineLinkRequestClient::StartDestruction() {
  // A cancel still waiting is completed now, because its time-out could no longer reach the
  // destroyed link and the caller would wait for ever.
  ClearRequestTimers(true);
  OnlineLinkPlaceableDerived::StartDestruction();
}

void OnlineLinkRequestClient::TearDown() {
  // A teardown stops the timers without completing anything, unlike StartDestruction.
  ClearRequestTimers(false);
  RequestKind = LinkRequestNone;
  OnlineLinkPlaceableDerived::TearDown();
}

LinkAddressRecord MakeLinkAddress(const String& Text) {
  LinkAddressRecord Record;
  const std::u16string_view View(Text.GetText(), size_t(Text.GetLength()));
  // The last colon counts: "host:7777" gives "host" and 7777, and "a:b:12" gives "a:b" and 12.
  // Without a colon, or with something that is no number behind it as in "host:abc", the whole
  // text is the host and the record keeps its default port.
  const size_t Colon = View.rfind(u':');
  int32_t Port = 0;
  if (Colon != std::u16string_view::npos && detail::ParseInt32(View.substr(Colon + 1), Port)) {
    Record.HostText = String(std::u16string(View.substr(0, Colon)));
    Record.Port = Port;
  } else {
    Record.HostText = Text;
  }
  return Record;
}

namespace {

// The kind for removing lies four above LinkRequestAdd, so the values of these constants must keep
// that distance.
uint8_t UpdateKind(bool Remove) { return uint8_t(LinkRequestAdd + 4 * (Remove ? 1 : 0)); }

}  // namespace

// Connects first and stores the request afterwards. Nothing of the request is sent here;
// SendRequest does that once it is called.
bool OnlineLinkPlaceableVariantA::RequestReservation(const String& Address, const String& Text,
                                                     const SharedRefAndByteArray& Leader,
                                                     const DynArray<OnlineIdTextRecord>& Players) {
  if (!ConnectToHost(MakeLinkAddress(Address))) {
    RequestKind = LinkRequestNone;
    // ConnectToHost may already have failed the link itself; only a link that is still alive is
    // failed here.
    if (!IsBeingDestroyed()) OnLinkFailure(nullptr, nullptr, 0);
    return false;
  }
  RequestText = Text;
  Request.Leader = Leader;
  Request.Members = Players;
  // Until SendRequest sets this, a cancel completes locally without a message to the host.
  RequestSent = 0;
  RequestKind = LinkRequestNew;
  return true;
}

// Works only on a confirmed link. True means that the update was attempted; a send that failed
// shows itself through OnLinkFailure instead.
bool OnlineLinkPlaceableVariantA::UpdateReservation(const SharedRefAndByteArray& Leader,
                                                    const DynArray<OnlineIdTextRecord>& Players, bool Remove) {
  if (ConnectionState != LinkConnectionConfirmed) return false;
  RequestKind = UpdateKind(Remove);
  Request.Leader = Leader;
  Request.Members = Players;
  SendRequest();
  return true;
}

bool OnlineLinkPlaceableVariantA::ConnectOrUpdate(const LinkAddressRecord& Address, const String& Text,
                                                  const SharedRefAndByteArray& Leader,
                                                  const DynArray<OnlineIdTextRecord>& Players, bool Remove) {
  if (ConnectionState == LinkConnectionConfirmed) {
    UpdateReservation(Leader, Players, Remove);
    // The update went over the existing link. True is kept for the case where a new connection was
    // started.
    return false;
  }
  String AddressText;
  // Joined into "host:7777" because RequestReservation takes one text; MakeLinkAddress splits it
  // again at the last colon.
  FormatString(AddressText, u"%s:%d", Address.HostText.GetText(), Address.Port);
  if (Address.Valid == 0 || !RequestReservation(AddressText, Text, Leader, Players)) return false;
  // RequestReservation has just set the kind for a new request, so the update kind must be written
  // after it.
  RequestKind = UpdateKind(Remove);
  return true;
}

bool OnlineLinkPlaceableVariantA::ConnectByTextsOrUpdate(const String& Address, const String& Text,
                                                         const SharedRefAndByteArray& Leader,
                                                         const DynArray<OnlineIdTextRecord>& Players, bool Remove) {
  if (Address.IsEmpty() || Text.IsEmpty()) return false;
  // Unlike ConnectOrUpdate, this hands back the result of the update.
  if (ConnectionState == LinkConnectionConfirmed) return UpdateReservation(Leader, Players, Remove);
  if (!RequestReservation(Address, Text, Leader, Players)) return false;
  RequestKind = UpdateKind(Remove);
  return true;
}

// Fills both texts or fails the link. On false, Address may already hold a value although IdText
// does not, so neither should be used.
bool OnlineLinkRequestClient::ResolveEntryTexts(const OnlineSettingsEntry& Entry, String& Address, String& IdText) {
  bool Resolved = false;
  if (Entry.OwnerId.IsValid() && Entry.OwnerId->IsValid() && Entry.Info.IsValid()) {
    SharedRef<OnlineCacheCommands> Entries = GetOnlineNamedEntryInterface(GetWorld(), InternedName());
    Resolved = Entries.IsValid() &&
               Entries->GetConnectTextOfEntry(Entry, Address, InternedName(PredefinedName::GamePort)) &&
               Entries->GetFoundEntryIdText(Entry, IdText);
  }
  if (!Resolved && !IsBeingDestroyed()) OnLinkFailure(nullptr, nullptr, 0);
  return Resolved;
}

bool OnlineLinkPlaceableVariantA::ConnectToEntry(const OnlineSettingsEntry& Entry, const SharedRefAndByteArray& Leader,
                                                 const DynArray<OnlineIdTextRecord>& Players) {
  String Address;
  String IdText;
  return ResolveEntryTexts(Entry, Address, IdText) && RequestReservation(Address, IdText, Leader, Players);
}

namespace {

bool IsValidKey(const SharedRefAndByteArray& Key) { return Key.Id.IsValid() && Key.Id->IsValid(); }

}  // namespace

// Checks everything before storing anything, so a refused request leaves the link as it was. True
// means that the request was well formed, even if the owner is no handler of the expected type.
bool OnlineLinkPlaceableVariantA::ReceiveReservationRequest(const String& Text, const OnlineIdTextRecordLists& Received) {
  if (Text.IsEmpty() || !IsValidKey(Received.Leader) || Received.Members.IsEmpty()) return false;
  Request = Received;
  RequestKind = LinkRequestNew;
  if (auto* Handler = CastObject<OnlineLinkPlaceableVariantB>(Owner)) Handler->HandleReservationRequest(this, Text, Received);
  return true;
}

bool OnlineLinkPlaceableVariantA::ReceiveReservationUpdate(const String& Text, const OnlineIdTextRecordLists& Received,
                                                           bool Remove) {
  if (Text.IsEmpty() || !IsValidKey(Received.Leader) || Received.Members.IsEmpty()) return false;
  Request = Received;
  RequestKind = UpdateKind(Remove);
  if (auto* Handler = CastObject<OnlineLinkPlaceableVariantB>(Owner))
    Handler->HandleReservationUpdate(this, Text, Received, Remove);
  return true;
}

void OnlineLinkPlaceableVariantA::ReceiveReservationCancel(const SharedRefAndByteArray& Key) {
  // Set before the call, so the handler already sees the link as cancelled.
  CancelRequested = 1;
  if (auto* Handler = CastObject<OnlineLinkPlaceableVariantB>(Owner)) Handler->HandleReservationCancel(this, Key);
}

// Takes a single record instead of a list, so there is no test for empty members as in
// ReceiveReservationRequest.
bool OnlineLinkPlaceableVariantC::ReceiveEntryRequest(const String& Text, const OnlineIdTextPair& Received) {
  if (Text.IsEmpty() || !IsValidKey(Received.Owner)) return false;
  Request = Received;
  RequestKind = LinkRequestNew;
  if (auto* Handler = CastObject<OnlineLinkPlaceableVariantD>(Owner)) Handler->HandleEntryRequest(this, Text, Received);
  return true;
}

void OnlineLinkPlaceableVariantC::ReceiveEntryCancel(const SharedRefAndByteArray& Key) {
  CancelRequested = 1;
  if (auto* Handler = CastObject<OnlineLinkPlaceableVariantD>(Owner)) Handler->HandleEntryCancel(this, Key);
}

bool OnlineLinkPlaceableVariantC::ConnectToEntry(const OnlineSettingsEntry& Entry,
                                                 const SharedRefAndByteArray& Requester,
                                                 const OnlineIdTextRecord& Member) {
  String Address;
  String IdText;
  return ResolveEntryTexts(Entry, Address, IdText) && RequestPair(Address, IdText, Requester, Member);
}

bool OnlineLinkPlaceableVariantC::RequestPair(const String& Address, const String& Text,
                                              const SharedRefAndByteArray& Requester, const OnlineIdTextRecord& Member) {
  if (!ConnectToHost(MakeLinkAddress(Address))) {
    RequestKind = LinkRequestNone;
    // As in RequestReservation, a link that ConnectToHost has already failed is not failed again.
    if (!IsBeingDestroyed()) OnLinkFailure(nullptr, nullptr, 0);
    return false;
  }
  RequestText = Text;
  Request.Owner = Requester;
  Request.Record = Member;
  RequestSent = 0;
  RequestKind = LinkRequestNew;
  return true;
}

// ---------------------------------------------------------------------------
// Handlers

OnlinePlaceableWithText::OnlinePlaceableWithText() : ClientLinkClassName(DefaultClientClassName) {
  BehaviourFlags[0] |= 0x2;
}

OnlinePlaceableWithText::~OnlinePlaceableWithText() = default;

// Class and name change together: the class is what gets spawned, the name is what the client has
// to ask for. A refused class leaves both as they were.
bool OnlinePlaceableWithText::SetClientLinkClass(ReflectedClass* Class) {
  if (!Class || !Class->IsChildOf(OnlineLinkPlaceableDerived::StaticClass())) return false;
  ClientLinkClass = Class;
  ClientLinkClassName = String(Class->GetName());
  return true;
}

// Host and handler hold plain pointers to each other; End undoes both.
void OnlinePlaceableWithText::AttachToHost(OnlineLinkHostPlaceable& Host) {
  AttachedHost = &Host;
  Host.Handlers.Add(this);
}

OnlineLinkPlaceableDerived* OnlinePlaceableWithText::CreateLinkForConnection(PlatformConnection&) {
  World* InWorld = GetWorld();
  if (!InWorld || !ClientLinkClass || !ClientLinkClass->IsChildOf(OnlineLinkPlaceableDerived::StaticClass()))
    return nullptr;
  const Vector3 Origin{0.0f, 0.0f, 0.0f};
  // The class was checked above to derive from OnlineLinkPlaceableDerived, which is what makes
  // this cast valid.
  auto* Made = static_cast<OnlineLinkPlaceableDerived*>(InWorld->SpawnEntity(ClientLinkClass, &Origin));
  if (!Made) return nullptr;
  // The way back from link to handler: OnLinkFailure and the Receive methods of the variants find
  // their handler through Owner.
  Made->Owner = this;
  AcceptedLinks.Add(WeakObjectReference(Made));
  return Made;
}

void OnlinePlaceableWithText::OnLinkConfirmed(OnlineLinkPlaceableDerived*, PlatformConnection&) {}

void OnlinePlaceableWithText::OnLinkObjectFailed(OnlineLinkPlaceableDerived* Object, void*, int32_t) {
  // Backwards, so removals do not shift what is still to be visited; entries of links that are
  // gone are removed too.
  for (int32_t Index = AcceptedLinks.GetCount() - 1; Index >= 0; --Index) {
    ReflectedObject* Held = AcceptedLinks[Index].Get();
    if (!Held || Held == Object) AcceptedLinks.RemoveAt(Index);
  }
}

// Takes the handler off its host and does nothing on a second call. The host's factory and confirm
// callbacks stay bound; UnregisterClientClass removes those.
void OnlinePlaceableWithText::End() {
  if (!AttachedHost) return;
  DynArray<OnlinePlaceableWithText*>& List = AttachedHost->Handlers;
  for (int32_t Index = List.GetCount() - 1; Index >= 0; --Index) {
    if (List[Index] == this) List.RemoveAt(Index);
  }
  AttachedHost = nullptr;
}

OnlineLinkPlaceableVariantF::OnlineLinkPlaceableVariantF() {
  SetClientLinkClass(OnlineLinkPlaceableVariantE::StaticClass());
}

// ---------------------------------------------------------------------------
// Descriptions

String DescribeTransportText(const PlatformTransport& Transport, const InternedName& Name) {
  String Text;
  const String NameText = Name.ToString();
  // Gives, for example, "Name (host)" or "Name (client) connection lost". Having a server
  // connection is what makes a transport a client.
  FormatString(Text, u"%s (%s)%s", NameText.GetText(), Transport.GetServerConnection() ? u"client" : u"host",
               Transport.IsConnectionLost() ? u" connection lost" : u"");
  return Text;
}

// Adds an empty line and then one line of text. It returns false in both cases, and
// HandleTransportCommand passes that on.
bool LogTransportDescription(const PlatformTransport& Transport, const InternedName& Name, DynArray<String>& Out) {
  Out.Add(String());
  const String Described = DescribeTransportText(Transport, Name);
  String Line;
  if (Transport.GetCurrentSocket() && Transport.GetLocalPort() != 0) {
    FormatString(Line, u"Transport %s on port %d", Described.GetText(), Transport.GetLocalPort());
  } else {
    FormatString(Line, u"Transport %s without a socket", Described.GetText());
  }
  Out.Add(Line);
  return false;
}

bool HandleTransportCommand(PlatformTransport& Transport, const InternedName& Name, const String& Command,
                            DynArray<String>& Out) {
  const std::u16string_view Text = detail::Trim(detail::ViewOf(Command));
  // The word must end after eight letters: "describe" and "Describe now" match, "Described" does
  // not. Hold is tested the same way after four.
  if (Text.size() >= 8 && detail::StartsWithIgnoreCase(Text, u"Describe") &&
      (Text.size() == 8 || detail::IsBlank(Text[8])))
    return LogTransportDescription(Transport, Name, Out);
  if (Text.size() >= 4 && detail::StartsWithIgnoreCase(Text, u"Hold") && (Text.size() == 4 || detail::IsBlank(Text[4]))) {
    int32_t Seconds = 0;
    const std::u16string_view Rest = detail::Trim(Text.substr(4));
    if (!Rest.empty() && detail::ParseInt32(Rest, Seconds) && Seconds != 0) {
      // Sets a point in time, not a duration: "Hold 30" at 100.0 seconds gives 130.0.
      Transport.SetCommandDeadline(float(PlatformTransport::Now() + double(Seconds)));
      String Line;
      FormatString(Line, u"Transport holds for %d seconds", Seconds);
      Out.Add(Line);
    } else {
      Out.Add(String(u"Transport hold needs a number of seconds"));
    }
    // True even when the number was missing, since the command itself was recognised and got its
    // answer.
    return true;
  }
  return false;
}
