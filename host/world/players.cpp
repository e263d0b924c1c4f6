/*
 * Connects players to a world and to the online layer: it records travel requests, walks a world's
 * player controllers, compares their online ids and removes players. Removal first finds the
 * controller with the same walk that other callers use. The handlers and states that a game
 * registers live in per-type maps keyed by the game object, and setting null removes an entry.
 */
#include "host/world/players.h"

#include "core/containers/hash_map.h"

DEFINE_REFLECTED_CLASS(LocalUser, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(PlayerStateObject, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(PlayerObject, u"/Script/Engine", 0)

void PlayerObject::TravelTo(const String& Address, int32_t TravelType, bool Seamless) {
  // A later request overwrites all of an earlier one that is still waiting; nothing is queued.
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
  // Both the reference and the id it points to must be valid, so a player without a state never
  // matches an empty Peer.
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
  // The walk only looks for the player. Removal waits until it has ended, so the viewer list does
  // not change while it is being indexed.
  if (!Found) return false;
  InWorld.RemoveViewer(&Player);
  Player.MarkForDisposal();
  LastReason = Reason;
  ++RemovedCount;
  return true;
}

namespace {

// What a game object (the engine's running instance) is given by the game,
// one kind of thing per T; a null value forgets the game's.
template <typename T>
HashMap<const ReflectedObject*, T*>& KeptForGames() {
  // Each T has its own map. It holds plain pointers, so a game must set null before the registered
  // object goes away.
  static HashMap<const ReflectedObject*, T*> Kept;
  return Kept;
}
template <typename T>
void KeepForGame(const ReflectedObject* Game, T* Value) {
  if (!Game) return;
  if (Value) {
    KeptForGames<T>().FindOrAdd(Game) = Value;
  } else {
    KeptForGames<T>().Remove(Game);
  }
}
template <typename T>
T* FindKeptForGame(const ReflectedObject* Game) {
  T* const* Found = Game ? KeptForGames<T>().Find(Game) : nullptr;
  return Found ? *Found : nullptr;
}

}  // namespace

void SetPlayerRemovalHandler(const ReflectedObject* Game, PlayerRemovalHandler* Handler) { KeepForGame(Game, Handler); }
PlayerRemovalHandler* FindPlayerRemovalHandler(const ReflectedObject* Game) {
  return FindKeptForGame<PlayerRemovalHandler>(Game);
}
void SetGameState(const ReflectedObject* Game, GameStateObject* State) { KeepForGame(Game, State); }
GameStateObject* FindGameState(const ReflectedObject* Game) { return FindKeptForGame<GameStateObject>(Game); }
