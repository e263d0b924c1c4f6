#pragma once
// The host's players: a local user (one of up to four people at this
// machine), the controller through which a player acts in a world (a
// ViewerObject), and the player state that carries the player's online id
// and the name of the online state its values are written under.
//
// Main thread only, like every reflected object.
#include <cstdint>

#include "core/containers/string.h"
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
