#pragma once
// An entity whose root component is an effect component, made with it; it
// can destroy itself when its effect finishes.
//
// Main thread only.
#include <cstdint>

#include "host/objects/field_declarations.h"
#include "host/world/world.h"

class EffectComponent;

// A new effect component under Outer (the owner checked first), or null.
EffectComponent* NewEffectComponent(ReflectedObject* Outer);

class EffectActor : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(EffectActor, PlaceableObject)

 public:
  struct FinishedParameters {
    REFLECTED_STRUCT_BODY(FinishedParameters)
    EffectComponent* Component = nullptr;
  };
  // The name of the component made with the actor.
  static constexpr const char16_t* EffectComponentName = u"EffectComponent";

  EffectActor();
  void SetDestroyWithEffect(bool Value) { Options = Value ? (Options | 1u) : (Options & ~1u); }
  // Once the actor's components are registered: the actor hears its
  // effect's FinishedEvent (added once).
  void AfterComponentsRegistered();
  // The seconds an actor lives on once its effect finished: it goes at the
  // world's next timer step, not inside the finish that reports it.
  static constexpr float FinishedLifeSpan = 0.001f;
  // The FinishedEvent handler: with DestroyWithEffect the actor's life span
  // becomes FinishedLifeSpan.
  void OnEffectFinished(FinishedParameters& P);
  void ReportReferences(ReferenceCollector& Collector) override;

  EffectComponent* Effect = nullptr;
  uint32_t Options = 0;  // bit 0: DestroyWithEffect
};
