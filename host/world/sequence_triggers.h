#pragma once
// Triggers that a component's sequence playback fires: a trigger notifies
// once at its moment, a state trigger begins, ticks while its state holds
// and ends. Both answer a display name (their class's name unless a derived
// class says otherwise) and a display colour. The bases do nothing else.
#include <cstdint>

#include "core/containers/string.h"
#include "core/math/math_types.h"
#include "host/objects/objects.h"

class SceneComponent;

class SequenceTrigger : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SequenceTrigger, ReflectedObject)

 public:
  virtual void Notify(SceneComponent* Component, const ReflectedObject* Sequence) {
    (void)Component;
    (void)Sequence;
  }
  virtual String& GetDisplayName(String& Out) const;
  virtual Color8 GetDisplayColor() const { return Color8{255, 200, 200, 255}; }
};

class SequenceStateTrigger : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SequenceStateTrigger, ReflectedObject)

 public:
  virtual void Begin(SceneComponent* Component, const ReflectedObject* Sequence, float Duration) {
    (void)Component;
    (void)Sequence;
    (void)Duration;
  }
  virtual void Tick(SceneComponent* Component, const ReflectedObject* Sequence, float DeltaTime) {
    (void)Component;
    (void)Sequence;
    (void)DeltaTime;
  }
  virtual void End(SceneComponent* Component, const ReflectedObject* Sequence) {
    (void)Component;
    (void)Sequence;
  }
  virtual String& GetDisplayName(String& Out) const;
  virtual Color8 GetDisplayColor() const { return Color8{200, 200, 255, 255}; }
};
