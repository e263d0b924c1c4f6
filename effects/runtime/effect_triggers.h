#pragma once
// Two triggers of a component's sequence playback that spawn effects: a
// state trigger that spawns an effect at a socket when its state begins and
// stops it when the state ends, and a trigger that spawns one effect each
// time it fires, attached to a socket or free at the socket's placement.
// They belong to a module of their own.
#include <cstdint>

#include "core/math/euler_rotation.h"
#include "core/math/math_types.h"
#include "host/text/names.h"
#include "host/world/sequence_triggers.h"

class EffectAsset;
class EffectComponent;

inline constexpr const char16_t* EffectTriggerModuleName = u"EffectTriggerModule";
inline constexpr Color8 EffectTriggerColour{192, 255, 99, 255};
// Bit 0 of EffectSpawnTrigger::TriggerFlags.
inline constexpr uint32_t EffectSpawnAttached = 1u << 0;

class SocketEffectStateTrigger : public SequenceStateTrigger {
  DECLARE_REFLECTED_CLASS(SocketEffectStateTrigger, SequenceStateTrigger)

 public:
  void Begin(SceneComponent* Component, const ReflectedObject* Sequence, float Duration) override;
  void Tick(SceneComponent* Component, const ReflectedObject* Sequence, float DeltaTime) override;
  // Stops the first active effect it spawned on Component, then the base.
  void End(SceneComponent* Component, const ReflectedObject* Sequence) override;
  String& GetDisplayName(String& Out) const override;
  Color8 GetDisplayColor() const override { return EffectTriggerColour; }
  // Null without an asset, or when Component has neither a socket nor a
  // bone of SocketName.
  EffectComponent* SpawnEffect(SceneComponent* Component) const;

  EffectAsset* Effect = nullptr;
  InternedName SocketName;
  Vector3 LocationOffset{0, 0, 0};
  EulerRotation RotationOffset;
  uint8_t DestroyAtEnd = 0;
};

class EffectSpawnTrigger : public SequenceTrigger {
  DECLARE_REFLECTED_CLASS(EffectSpawnTrigger, SequenceTrigger)

 public:
  EffectSpawnTrigger();
  void Notify(SceneComponent* Component, const ReflectedObject* Sequence) override;
  void AfterLoad() override;
  String& GetDisplayName(String& Out) const override;
  Color8 GetDisplayColor() const override { return EffectTriggerColour; }
  EffectComponent* SpawnEffect(SceneComponent* Component);

  EffectAsset* Effect = nullptr;
  Vector3 LocationOffset{0, 0, 0};
  EulerRotation RotationOffset;
  Vector3 Scale;
  EffectComponent* LastSpawned = nullptr;
  Quaternion RotationQuaternion{0, 0, 0, 1};
  uint32_t TriggerFlags = EffectSpawnAttached;
  InternedName SocketName;
};
