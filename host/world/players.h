#pragma once
// The host's players: a local user (one of up to four people at this
// machine), the controller through which a player acts in a world (a
// ViewerObject), and the player state that carries the player's online id
// and the name of the online state its values are written under.
//
// Main thread only, like every reflected object.
#include <cstdint>
#include <functional>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/text/display_text.h"
#include "host/text/names.h"
#include "host/objects/objects.h"
#include "host/net/unique_id.h"
#include "host/world/world.h"

// Local user indices run from 0 to LocalUserCount - 1.
inline constexpr int32_t LocalUserCount = 4;

class LocalUser : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(LocalUser, ReflectedObject)

 public:
  LocalUser() = default;

  int32_t GetLocalUserIndex() const { return LocalUserIndex; }
  void SetLocalUserIndex(int32_t Index) { LocalUserIndex = Index; }
  const OnlineUniqueIdRef& GetUniqueId() const { return UniqueId; }
  void SetUniqueId(const OnlineUniqueIdRef& Id) { UniqueId = Id; }

 private:
  int32_t LocalUserIndex = 0;
  OnlineUniqueIdRef UniqueId;
};

class PlayerStateObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(PlayerStateObject, ReflectedObject)

 public:
  PlayerStateObject() = default;

  const OnlineUniqueIdRef& GetUniqueId() const { return UniqueId; }
  // The online layer gives the player state the id it learnt for the player.
  virtual void SetUniqueId(const OnlineUniqueIdRef& Id) { UniqueId = Id; }
  const InternedName& GetStateName() const { return StateName; }
  void SetStateName(const InternedName& Name) { StateName = Name; }

 private:
  OnlineUniqueIdRef UniqueId;
  InternedName StateName;
};

class PlayerObject : public ViewerObject {
  DECLARE_REFLECTED_CLASS(PlayerObject, ViewerObject)

 public:
  PlayerObject() = default;

  // Null while the player is not ready (no state yet).
  PlayerStateObject* GetPlayerState() const { return PlayerState; }
  void SetPlayerState(PlayerStateObject* State) { PlayerState = State; }
  // The local user who plays through this controller (null for a remote one).
  LocalUser* GetLocalUser() const { return User; }
  void SetLocalUser(LocalUser* NewUser) { User = NewUser; }
  // The controller's local user index, 0 without a local user.
  int32_t GetLocalUserIndex() const { return User ? User->GetLocalUserIndex() : 0; }

  // Asks for travel to Address; the latest request waits for the frame loop.
  virtual void TravelTo(const String& Address, int32_t TravelType, bool Seamless);
  const String& GetPendingTravelAddress() const { return PendingTravelAddress; }
  int32_t GetPendingTravelType() const { return PendingTravelType; }
  bool HasPendingTravel() const { return TravelPending; }

  void ReportReferences(ReferenceCollector& Collector) override;

 private:
  PlayerStateObject* PlayerState = nullptr;
  LocalUser* User = nullptr;
  String PendingTravelAddress;
  int32_t PendingTravelType = 0;
  bool PendingSeamless = false;
  bool TravelPending = false;
};

// The world's player controllers (its viewers that are players and still
// exist), in order; the walk stops when Visit answers false.
void ForEachPlayerController(const World& InWorld, const std::function<bool(PlayerObject&)>& Visit);
// The controller's platform peer: the online id of its player state (an
// empty reference without a state). It stands for the peer when it is
// valid (PlayerPeerMatches).
OnlineUniqueIdRef GetPlayerPeer(const PlayerObject& Player);
// Whether Player's peer is valid and equal to Peer.
bool PlayerPeerMatches(const PlayerObject& Player, const OnlineUniqueIdRef& Peer);

// What yields the world the online layer works in now, with the two tests
// asked of it: whether a frame's peer work may run, and whether a peer's
// entry may be dropped.
class WorldHolder {
 public:
  virtual ~WorldHolder() = default;
  virtual World* GetCurrentWorld() const = 0;
  // A world exists and is not tearing down.
  virtual bool IsReadyForFrame(float DeltaSeconds) const;
  // A world exists (a peer of a world being torn down is left to it).
  virtual bool AcceptsPeer(const OnlineUniqueIdRef& Peer) const;
};

// A holder of one world, held weakly.
class FixedWorldHolder final : public WorldHolder {
 public:
  explicit FixedWorldHolder(World* InWorld = nullptr) : Held(InWorld) {}
  void SetWorld(World* InWorld) { Held = WeakObjectReference(InWorld); }
  World* GetCurrentWorld() const override { return static_cast<World*>(Held.Get(false)); }

 private:
  WeakObjectReference Held;
};

// A game's removal of a player: takes Player out of InWorld with Reason
// shown to them, and answers whether it did.
class PlayerRemovalHandler {
 public:
  virtual ~PlayerRemovalHandler() = default;
  virtual bool RemovePlayer(World& InWorld, PlayerObject& Player, const DisplayText& Reason) = 0;
};

// The removal that takes the controller out of the world's viewers and
// marks it for disposal; false for a controller that is not the world's.
// The last reason is kept for the game to show.
class WorldPlayerRemoval : public PlayerRemovalHandler {
 public:
  bool RemovePlayer(World& InWorld, PlayerObject& Player, const DisplayText& Reason) override;
  DisplayText LastReason;
  int32_t RemovedCount = 0;
};

// The removal handler of a game object (the engine's running instance),
// set by the game; null when it has none. Main thread only.
void SetPlayerRemovalHandler(const ReflectedObject* Game, PlayerRemovalHandler* Handler);
PlayerRemovalHandler* FindPlayerRemovalHandler(const ReflectedObject* Game);

// A participant of a running game as its state shows it: the player's
// online id, display name and score.
struct GameParticipant {
  OnlineUniqueIdRef Id;
  String Name;
  float Score = 0.0f;
};
// A game's state as the online layer reads it: who takes part.
class GameStateObject {
 public:
  virtual ~GameStateObject() = default;
  virtual void GetParticipants(DynArray<GameParticipant>& Out) const = 0;
};
// The game state of a game object (the engine's running instance), set by
// the game; null when it has none. Main thread only.
void SetGameState(const ReflectedObject* Game, GameStateObject* State);
GameStateObject* FindGameState(const ReflectedObject* Game);
