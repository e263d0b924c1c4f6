// One online action followed through the system: the platform service on the SDK's
// stand-in (a logged-on client user, every interface present; the
// configuration names the module that implements it) becomes the default
// service once the stand-in is set up; a player of the scene's world holds the
// id the service's identity interface gives its local user. An action that
// creates and starts the main session is made and activated as a script
// would; the request becomes a task of the service's runner, runs on the
// online worker thread (the SDK's lobby call is answered in the worker's
// pump), finishes on the main thread and the action's completion broadcasts
// to a listener. Beside it, a scripted peer on loopback exchanges a packet
// with the own user's peer socket every frame.
#include <functional>
#include <thread>
#include <vector>

#include "host/objects/field_declarations.h"
#include "host/objects/script_delegate.h"
#include "host/world/players.h"
#include "host/world/world.h"
#include "online/actions/async_actions.h"
#include "online/base/online_interfaces.h"
#include "online/base/online_services_module.h"
#include "online/platform/platform_helper.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/sdk/online_sdk_controller.h"
#include "scene/scene_contents.h"

// Hears the action's broadcasts, and on which thread.
class SceneOnlineListener : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SceneOnlineListener, ReflectedObject)

 public:
  SceneOnlineListener() = default;
  void OnActionSuccess() { Note(Successes); }
  void OnActionFailure() { Note(Failures); }

  int32_t Successes = 0;
  int32_t Failures = 0;
  bool OffMainThread = false;
  std::thread::id MainThread;

 private:
  void Note(int32_t& Count) {
    ++Count;
    OffMainThread = OffMainThread || std::this_thread::get_id() != MainThread;
  }
};
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SceneOnlineListener, u"/Script/SceneTesting", 0,
                                    REFLECTED_FUNCTION_NO_PARAMETERS(OnActionSuccess)
                                    REFLECTED_FUNCTION_NO_PARAMETERS(OnActionFailure))

namespace {

constexpr uint64_t OwnId = 76561197960265729ull;
constexpr uint64_t PeerId = 76561197960265999ull;
constexpr uint32_t ApplicationId = 480;
constexpr int32_t PeerChannel = 0;
constexpr uint8_t PeerByte = 0x5C;

class OnlineSceneContent final : public SceneContent {
 public:
  void Build(SceneEngine& Engine, World& Scene) override {
    MainThread = std::this_thread::get_id();
    OnlineSdkController::Reset();
    OnlineSdkController::SetAllInterfacesPresent();
    OnlineSdkController::SetOwnId(OwnId);
    OnlineSdkController::SetApplicationId(ApplicationId);
    OnlineSdkController::SetLoggedOn(SdkSide::Client, true);
    PeerAdded = OnlineSdkController::AddScriptedPeer(PeerId);

    // With the stand-in's user logged on, the platform service can start:
    // it becomes the default service, which the action finds.
    OnlineServicesModule* Services = FindOnlineServicesModule();
    const bool Chosen = Services && Services->TrySetDefaultService(InternedName(PlatformServiceName));
    Engine.Check(SceneStep::OnlineActivation, Chosen, "the platform service could not become the default service");
    Service = dynamic_cast<OnlinePlatformService*>(GetOnlineService(InternedName()));
    Engine.Check(SceneStep::OnlineActivation, Service != nullptr,
                 "the default online service is not the platform service");
    if (!Service) return;
    Player = ConstructObject<PlayerObject>(&Scene);
    State = ConstructObject<PlayerStateObject>(&Scene);
    User = ConstructObject<LocalUser>(&Scene);
    OnlineUniqueIdRef Id;
    if (const SharedRef<OnlineIdentityCommands> Identity =
            GetOnlineInterface<OnlineIdentityCommands>(*Service, OnlineInterfaceNumbers::Account)) {
      Id = Identity->GetLocalUserId(0);
    }
    Engine.Check(SceneStep::OnlineActivation, Id.IsValid(), "the identity interface gave the local user no id");
    State->SetUniqueId(Id);
    User->SetUniqueId(Id);
    User->SetLocalUserIndex(0);
    Player->SetPlayerState(State);
    Player->SetLocalUser(User);

    Listener = ConstructObject<SceneOnlineListener>(GetDefaultObjectOwner());
    Listener->MainThread = MainThread;
    Action = CreateCreateAndStart(Player, Player, 4, false);
    if (!Action) {
      Engine.Check(SceneStep::OnlineActivation, false, "the action could not be made");
      return;
    }
    ScriptMulticastDelegate::AddUnique(Action->OnSuccess, Listener, InternedName(u"OnActionSuccess"));
    ScriptMulticastDelegate::AddUnique(Action->OnFailure, Listener, InternedName(u"OnActionFailure"));
    Action->Activate();
    // The activation reached the named-entry interface: the session is
    // being created and its request waits in the runner.
    const int32_t EntryState = EntryStateNow();
    Engine.Check(SceneStep::OnlineActivation, EntryState == 1, "the activation did not start creating the session");
    OnlinePlatformSubsystem* Runner = Service->TaskRunner;
    Engine.Check(SceneStep::OnlineTaskQueued,
                 Runner && (Runner->GetPendingCount() + Runner->GetFinishedCount() > 0 || Runner->HasTaskInProgress()),
                 "the request is no task of the runner");

    if (PlatformHelperInstance) {
      InternedName ClientType;
      InternedName::InitFromNarrowText(ClientType, PlatformClientSocketType);
      PeerSocket = PlatformHelperInstance->CreateSocket(ClientType, String(u"ScenePeer"), InternedName(u"Peer")).Peer;
    }
  }

  void AfterTick(SceneEngine& Engine) override {
    if (!Service || !Action) return;
    ++Frames;
    const int32_t EntryState = EntryStateNow();
    if (!Completed) {
      // The lobby's creation is answered in the worker's pump of the SDK's
      // callbacks; until the completion broadcasts the entry is created or
      // being created.
      Engine.Check(SceneStep::OnlineTaskQueued, EntryState >= 1 && EntryState <= 4,
                   "the session left the states of its creation");
      if (Listener->Successes + Listener->Failures > 0) {
        Completed = true;
        const size_t PumpThread = OnlineSdkController::GetLastPumpThread(SdkSide::Client);
        Engine.Check(SceneStep::OnlineWorkerThread,
                     PumpThread != 0 && PumpThread != std::hash<std::thread::id>()(MainThread),
                     "the SDK's callbacks were not pumped on the online worker thread");
        Engine.Check(SceneStep::OnlineCompletion, Listener->Successes == 1 && Listener->Failures == 0,
                     "the action did not succeed once");
        Engine.Check(SceneStep::OnlineCompletion, !Listener->OffMainThread,
                     "the completion was broadcast off the main thread");
        Engine.Check(SceneStep::OnlineCompletion, EntryState == 4, "the session is not running after the action");
      } else {
        Engine.Check(SceneStep::OnlineCompletion, Frames < 120, "the action did not complete within 120 frames");
      }
    } else {
      Engine.Check(SceneStep::OnlineCompletion, Listener->Successes == 1 && Listener->Failures == 0,
                   "the action broadcast again after its completion");
    }
    ExchangeWithPeer(Engine);
  }

  void Teardown(SceneEngine& Engine) override {
    (void)Engine;
    if (PeerSocket && PlatformHelperInstance) PlatformHelperInstance->DestroySocket(PeerSocket);
    PeerSocket = nullptr;
    if (Action) Action->MarkForDisposal();
    if (Listener) Listener->MarkForDisposal();
    for (ReflectedObject* Object : {static_cast<ReflectedObject*>(Player), static_cast<ReflectedObject*>(State),
                                    static_cast<ReflectedObject*>(User)}) {
      if (Object) Object->MarkForDisposal();
    }
    Action = nullptr;
    Listener = nullptr;
  }

 private:
  int32_t EntryStateNow() const {
    const SharedRef<OnlineCacheCommands> Entries =
        GetOnlineInterface<OnlineCacheCommands>(*Service, OnlineInterfaceNumbers::NamedEntry);
    return Entries ? Entries->GetEntryState(InternedName(PredefinedName::MainSession)) : -1;
  }

  // The peer sends one byte to the own user; the own user's peer socket
  // reads it (the sender as the SDK reports it) and answers to that sender,
  // which the peer reads on the next frame.
  void ExchangeWithPeer(SceneEngine& Engine) {
    Engine.Check(SceneStep::OnlinePeer, PeerAdded && PeerSocket, "no scripted peer or no peer socket");
    if (!PeerAdded || !PeerSocket) return;
    if (Frames > 1) {
      bool Answered = false;
      for (const OnlineSdkController::PeerPacket& Packet : OnlineSdkController::PeerReceive(PeerId))
        Answered = Answered || (Packet.From == OwnId && Packet.Payload.size() == 1 && Packet.Payload[0] == PeerByte);
      Engine.Check(SceneStep::OnlinePeer, Answered, "the peer got no answer to the frame before's packet");
    }
    Engine.Check(SceneStep::OnlinePeer, OnlineSdkController::PeerSend(PeerId, OwnId, PeerChannel, {PeerByte}),
                 "the peer could not send");
    uint8_t Bytes[8] = {};
    int32_t Read = 0;
    PlatformAddress From;
    bool Got = false;
    for (int32_t Attempt = 0; Attempt < 200 && !Got; ++Attempt) {
      Got = PeerSocket->ReceiveFrom(Bytes, int32_t(sizeof(Bytes)), Read, From, 0);
      if (!Got) std::this_thread::yield();
    }
    Engine.Check(SceneStep::OnlinePeer, Got && Read == 1 && Bytes[0] == PeerByte && From.Id.GetValue() == PeerId,
                 "the own user's peer socket did not read the peer's packet from the peer");
    if (!Got) return;
    int32_t Sent = 0;
    Engine.Check(SceneStep::OnlinePeer,
                 PeerSocket->SendPacket(Bytes, 1, Sent, PlatformAddress(PlatformUniqueId(PeerId), PeerChannel)) &&
                     Sent == 1,
                 "the answer to the peer was not sent");
  }

  std::thread::id MainThread;
  bool PeerAdded = false;
  OnlinePlatformService* Service = nullptr;
  PlayerObject* Player = nullptr;
  PlayerStateObject* State = nullptr;
  LocalUser* User = nullptr;
  SceneOnlineListener* Listener = nullptr;
  OnlineCreateAndStartAction* Action = nullptr;
  PlatformPeerSocket* PeerSocket = nullptr;
  int32_t Frames = 0;
  bool Completed = false;
};

}  // namespace

std::unique_ptr<SceneContent> MakeOnlineSceneContent() { return std::make_unique<OnlineSceneContent>(); }
