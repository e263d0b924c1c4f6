#include "host/world/players.h"

#include "core/containers/hash_map.h"

DEFINE_REFLECTED_CLASS(LocalUser, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(PlayerStateObject, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(PlayerObject, u"/Script/Engine", 0)

void PlayerObject::TravelTo(const String& Address, int32_t TravelType, bool Seamless) {
  PendingTravelAddress = Address;
  PendingTravelType = TravelType;
  PendingSeamless = Seamless;
  TravelPending = true;
}

void PlayerObject::ReportReferences(ReferenceCollector& Collector) {
  ViewerObject::ReportReferences(Collector);
  Collector.AddReference(PlayerState, this);
  Collector.AddReference(User, this);
}

void ForEachPlayerController(const World& InWorld, const std::function<bool(PlayerObject&)>& Visit) {
  for (int32_t Index = 0; Index < InWorld.GetViewerCount(); ++Index) {
    auto* Player = CastObject<PlayerObject>(InWorld.GetViewer(Index));
    if (Player && !Visit(*Player)) return;
  }
}

OnlineUniqueIdRef GetPlayerPeer(const PlayerObject& Player) {
  const PlayerStateObject* State = Player.GetPlayerState();
  return State ? State->GetUniqueId() : OnlineUniqueIdRef();
}

bool PlayerPeerMatches(const PlayerObject& Player, const OnlineUniqueIdRef& Peer) {
  const OnlineUniqueIdRef Own = GetPlayerPeer(Player);
  return Own.IsValid() && Own->IsValid() && UniqueIdRefEquals(Own, Peer);
}

bool WorldHolder::IsReadyForFrame(float DeltaSeconds) const {
  (void)DeltaSeconds;
  const World* Current = GetCurrentWorld();
  return Current && !Current->IsTearingDown();
}

bool WorldHolder::AcceptsPeer(const OnlineUniqueIdRef& Peer) const {
  (void)Peer;
  return GetCurrentWorld() != nullptr;
}

bool WorldPlayerRemoval::RemovePlayer(World& InWorld, PlayerObject& Player, const DisplayText& Reason) {
  bool Found = false;
  ForEachPlayerController(InWorld, [&](PlayerObject& Each) {
    Found = &Each == &Player;
    return !Found;
  });
  if (!Found) return false;
  InWorld.RemoveViewer(&Player);
  Player.MarkForDisposal();
  LastReason = Reason;
  ++RemovedCount;
  return true;
}

namespace {

HashMap<const ReflectedObject*, PlayerRemovalHandler*>& RemovalHandlers() {
  static HashMap<const ReflectedObject*, PlayerRemovalHandler*> Handlers;
  return Handlers;
}

}  // namespace

void SetPlayerRemovalHandler(const ReflectedObject* Game, PlayerRemovalHandler* Handler) {
  if (!Game) return;
  if (Handler) {
    RemovalHandlers().FindOrAdd(Game) = Handler;
  } else {
    RemovalHandlers().Remove(Game);
  }
}

PlayerRemovalHandler* FindPlayerRemovalHandler(const ReflectedObject* Game) {
  PlayerRemovalHandler* const* Found = Game ? RemovalHandlers().Find(Game) : nullptr;
  return Found ? *Found : nullptr;
}

namespace {

HashMap<const ReflectedObject*, GameStateObject*>& GameStates() {
  static HashMap<const ReflectedObject*, GameStateObject*> States;
  return States;
}

}  // namespace

void SetGameState(const ReflectedObject* Game, GameStateObject* State) {
  if (!Game) return;
  if (State) {
    GameStates().FindOrAdd(Game) = State;
  } else {
    GameStates().Remove(Game);
  }
}

GameStateObject* FindGameState(const ReflectedObject* Game) {
  GameStateObject* const* Found = Game ? GameStates().Find(Game) : nullptr;
  return Found ? *Found : nullptr;
}
