/*
 * Spawns effects from the triggers of a playing sequence. The state trigger keeps no pointer to
 * what it spawned in Begin, so End looks for it again among the component's attached children by
 * socket, asset and activity. The one-shot trigger spawns in Notify, attached or at a world
 * placement worked out from the socket, and depends on AfterLoad having turned its rotation offset
 * into a quaternion. Begin, Tick, End and Notify also call the base class, whether or not an
 * effect was spawned.
 */
#include "effects/runtime/effect_triggers.h"

#include "core/math/quaternion_math.h"
#include "core/math/quaternion_ops.h"
#include "core/math/transform_math.h"
#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effect_spawning.h"
#include "host/objects/field_declarations.h"
#include "host/startup/modules.h"
#include "host/world/scene_component.h"
#include "host/world/world.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SocketEffectStateTrigger, u"/Script/EffectTriggers", 0,
    REFLECTED_FIELD(Effect)
    REFLECTED_FIELD(SocketName)
    REFLECTED_FIELD(DestroyAtEnd))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(EffectSpawnTrigger, u"/Script/EffectTriggers", 0,
    REFLECTED_FIELD(Effect)
    REFLECTED_FIELD(TriggerFlags)
    REFLECTED_FIELD(SocketName))

namespace {

uint8_t EffectTriggerModuleRegistrant = 0;
// Registers the module as a side effect of initializing this constant at start-up.
const int32_t EffectTriggerModuleRegistration =
    RegisterModule(&EffectTriggerModuleRegistrant, EffectTriggerModuleName, &DefaultModuleFactory);

// A null Asset leaves Out untouched and sets Found to false, on which the callers fall back to the
// base class's name.
String& AssetNameOr(const EffectAsset* Asset, String& Out, bool& Found) {
  Found = Asset != nullptr;
  if (Found) Out = InternedName(Asset->GetName()).ToString();
  return Out;
}

}  // namespace

EffectComponent* SocketEffectStateTrigger::SpawnEffect(SceneComponent* Component) const {
  if (!Effect || !Component) return nullptr;
  if (!Component->DoesSocketExist(SocketName) && Component->FindBoneIndex(SocketName) == -1) return nullptr;
  // AutoDestroy is the inverse of DestroyAtEnd: with 1, End destroys the component; with 0, End
  // only deactivates it and it goes away by itself once finished. The component does not come from
  // the pool.
  return SpawnEffectOnComponent(Effect, Component, SocketName, LocationOffset, RotationOffset, SpawnRelativeToSocket,
                                DestroyAtEnd == 0, true, false, true);
}

void SocketEffectStateTrigger::Begin(SceneComponent* Component, const ReflectedObject* Sequence, float Duration) {
  (void)SpawnEffect(Component);
  SequenceStateTrigger::Begin(Component, Sequence, Duration);
}

void SocketEffectStateTrigger::Tick(SceneComponent* Component, const ReflectedObject* Sequence, float DeltaTime) {
  SequenceStateTrigger::Tick(Component, Sequence, DeltaTime);
}

void SocketEffectStateTrigger::End(SceneComponent* Component, const ReflectedObject* Sequence) {
  if (Component) {
    // Held by value, so whatever stopping a child does to the parent's attachments cannot disturb
    // this list.
    const DynArray<SceneComponent*> Children = Component->GetAttachChildren();
    for (SceneComponent* Child : Children) {
      auto* Spawned = CastObject<EffectComponent>(Child);
      // The match is by socket and asset, so a component that another trigger spawned with the
      // same pair qualifies too.
      if (!Spawned || Child->GetAttachSocketName() != SocketName || Spawned->GetEffectAsset() != Effect) continue;
      if (!Spawned->Instance || Spawned->Instance->GetExecutionState() != ExecutionState::Active) continue;
      if (!Spawned->IsActive()) continue;
      if (DestroyAtEnd) {
        Spawned->Destroy(false);
      } else {
        Spawned->Deactivate();
      }
      // One Begin spawns at most one effect, so one End stops at most one; overlapping states with
      // the same pair each stop one.
      break;
    }
  }
  SequenceStateTrigger::End(Component, Sequence);
}

String& SocketEffectStateTrigger::GetDisplayName(String& Out) const {
  bool Found = false;
  AssetNameOr(Effect, Out, Found);
  return Found ? Out : SequenceStateTrigger::GetDisplayName(Out);
}

EffectSpawnTrigger::EffectSpawnTrigger() : Scale{SpawnedEffectScale, SpawnedEffectScale, 1.0f} {}

EffectComponent* EffectSpawnTrigger::SpawnEffect(SceneComponent* Component) {
  if (!Effect || !Component) return nullptr;
  EffectComponent* Spawned = nullptr;
  if (TriggerFlags & EffectSpawnAttached) {
    Spawned = SpawnEffectOnComponent(Effect, Component, SocketName, LocationOffset, RotationOffset,
                                     SpawnRelativeToSocket, true, true, false, true);
  } else {
    Transform Socket;
    Component->GetSocketTransform(Socket, SocketName, SocketSpaceWorld);
    // Quaternion products do not commute, so the socket's rotation must stay the left factor.
    const EulerRotation Rotation = QuaternionToEulerRotation(QuaternionProduct(Socket.Rotation, RotationQuaternion));
    const Vector3 Scaled{LocationOffset.x * Socket.Scale.x, LocationOffset.y * Socket.Scale.y,
                         LocationOffset.z * Socket.Scale.z};
    // The offset is scaled per axis, then rotated, then added. A socket at (100, 0, 0) with scale
    // 2 and no rotation turns the offset (0, 10, 5) into (100, 20, 10).
    const Vector3 Location = TransformGetLocation(Socket) + QuaternionRotateVector(Socket.Rotation, Scaled);
    const ReflectedObject* Scene = Component->GetWorld();
    Spawned = SpawnEffectAtPosition(Scene, Effect, Location, Rotation,
                                    Vector3{SpawnedEffectScale, SpawnedEffectScale, 1.0f}, true, true, false, true);
  }
  // Applies to both branches and replaces the scale given at spawn, after activation has already
  // been asked for.
  if (Spawned) Spawned->SetRelativeScale(Scale);
  return Spawned;
}

void EffectSpawnTrigger::Notify(SceneComponent* Component, const ReflectedObject* Sequence) {
  // Overwritten at each firing, with null when nothing was spawned.
  LastSpawned = SpawnEffect(Component);
  SequenceTrigger::Notify(Component, Sequence);
}

void EffectSpawnTrigger::AfterLoad() {
  SequenceTrigger::AfterLoad();
  // World placements read this quaternion while attached spawns read RotationOffset itself, so a
  // change to the offset needs this conversion again to reach both.
  RotationQuaternion = EulerRotationToQuaternion(RotationOffset);
}

String& EffectSpawnTrigger::GetDisplayName(String& Out) const {
  bool Found = false;
  AssetNameOr(Effect, Out, Found);
  return Found ? Out : SequenceTrigger::GetDisplayName(Out);
}
