// Feeds arbitrary control messages to a host link and a client link.
//
// Input: a mode byte (bit 0: the host has a ready token handler; bit 1: its
// checks answer at once, with the status of the next byte, proving id 7;
// bit 2: the messages go to the client instead), the status byte, a stage
// byte (how much of a valid handshake runs first: 0 nothing, 1 the
// greeting, 2 and a join of id 7, 3 and the confirmation), then packets,
// each a length byte and that many bytes of messages (cut at the input's
// end). Nothing may crash; on the host, no object is held for a connection
// that never passed the challenge, an object of a proved connection holds
// the proved id, and a connection whose stage is gone is closed.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/fuzz/fuzz_input.h"
#include "host/world/engine_object.h"
#include "online/actions/link_placeables.h"
#include "online/actions/testing/link_testing.h"
#include "online/actions/testing/scripted_online_service.h"

namespace {

class AtOnceTokenHandler final : public LinkTokenHandler {
 public:
  bool IsReady() const override { return true; }
  void Start(const String&, LinkTokenCompletion Done) override {
    if (!AnswerAtOnce) return;
    LinkTokenResult Result;
    Result.Status = Status;
    Result.ProvedId = MakeScriptedId(7);
    if (Done.IsBound()) Done.Execute(Result);
  }
  bool AnswerAtOnce = false;
  uint8_t Status = 1;
};

EngineObject* MakeEngine() {
  EngineObject* Engine = ConstructObject<EngineObject>(GetDefaultObjectOwner());
  SetEngineObject(Engine);
  InstallLinkTransportFactory(*Engine);
  return Engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static EngineObject* const Engine = MakeEngine();
  static int32_t Runs = 0;
  if (Size < 3) return 0;
  const uint8_t Mode = Data[0];
  auto Tokens = std::make_shared<AtOnceTokenHandler>();
  Tokens->AnswerAtOnce = (Mode & 2) != 0;
  Tokens->Status = Data[1];
  HostLinkTokenHandler() = (Mode & 1) ? Tokens : nullptr;
  ClientLinkTokenHandler() = (Mode & 1) ? Tokens : nullptr;
  const uint8_t Stage = Data[2] % 4;

  World* InWorld = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
  RecordingSocketProvider HostSockets;
  RecordingSocketProvider ClientSockets;
  auto* Host = CastObject<OnlineLinkHostPlaceable>(InWorld->SpawnEntity(OnlineLinkHostPlaceable::StaticClass()));
  auto* Handler = CastObject<OnlineLinkPlaceableVariantF>(InWorld->SpawnEntity(OnlineLinkPlaceableVariantF::StaticClass()));
  auto* Client = CastObject<OnlineLinkPlaceableVariantE>(InWorld->SpawnEntity(OnlineLinkPlaceableVariantE::StaticClass()));
  FuzzCheck(Host && Handler && Client);
  Host->RegisterHandler(*Handler);
  FuzzCheck(ListenThroughProvider(*Host, HostSockets));
  PlatformConnection* Peer = AcceptMadeUpSender(*Host->LinkDriver, HostSockets, 5000);
  FuzzCheck(Peer != nullptr);
  Client->TransportName = InternedName(u"FuzzClientTransport");
  FuzzCheck(Client->SetUpTransport());
  Client->LinkDriver->SetSocketProvider(&ClientSockets);
  FuzzCheck(Client->ConnectToHost(LinkAddressRecord{String(u"10.0.0.2"), 7000, 1}));
  PlatformConnection* Server = Client->LinkDriver->GetServerConnection();

  auto FeedHost = [&](const std::vector<uint8_t>& Bytes) {
    if (Host->FindStage(*Peer)) Host->OnPacket(*Peer, Bytes.data(), int32_t(Bytes.size()));
  };
  if (Stage >= 1) FeedHost(WriteLinkGreeting(String((Mode & 1) ? u"token" : u"")));
  if (Stage >= 2) FeedHost(WriteLinkJoin(u"OnlineLinkPlaceableVariantE", MakeScriptedId(7)));
  if (Stage >= 3) FeedHost(WriteLinkMessage(LinkMessage::ObjectIdConfirmed, [](Archive& Ar) {
    String Name(u"OnlineLinkPlaceableVariantE");
    Ar.SerializeString(Name);
  }));

  const bool ToClient = (Mode & 4) != 0;
  size_t Cursor = 3;
  while (Cursor < Size) {
    size_t Length = Data[Cursor++];
    if (Length > Size - Cursor) Length = Size - Cursor;
    const uint8_t* Packet = Data + Cursor;
    Cursor += Length;
    if (ToClient) {
      if (Client->IsBeingDestroyed()) break;
      Client->OnPacket(*Server, Packet, int32_t(Length));
    } else {
      if (!Host->FindStage(*Peer)) {
        FuzzCheck(Peer->GetSocketState() == ConnectionSocketClosed);
        break;
      }
      Host->OnPacket(*Peer, Packet, int32_t(Length));
    }
    if (const OnlineLinkHostPlaceable::ConnectionStage* Found = Host->FindStage(*Peer)) {
      if (Host->FindLinkObject(*Peer)) {
        FuzzCheck(Found->Challenged);
        if (Found->ProvedId.IsValid()) FuzzCheck(UniqueIdRefEquals(Host->GetBoundId(*Peer), Found->ProvedId));
      }
    } else {
      FuzzCheck(Host->FindLinkObject(*Peer) == nullptr);
    }
  }
  Host->TearDown();
  if (!Client->IsBeingDestroyed()) Client->TearDown();
  InWorld->Destroy();
  if (++Runs % 64 == 0) CollectGarbage();
  (void)Engine;
  return 0;
}
