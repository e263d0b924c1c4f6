/*
 * Makes an actor whose root is its own effect component and ties the actor's life to that effect.
 * Once the components are registered, the actor subscribes to the component's finished event; the
 * handler then shortens the actor's life span if bit 0 of Options is set. The handler is bound by
 * name, so its reflected declaration and the qualified name text have to change together.
 */
#include "effects/runtime/effect_actor.h"

#include "effects/runtime/effect_component.h"
#include "host/objects/script_delegate.h"

DEFINE_REFLECTED_STRUCT_NAMED(EffectActor::FinishedParameters, u"EffectActorFinishedParameters",
    REFLECTED_PARAMETER(Component, 0, nullptr))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(EffectActor, u"/Script/Effects", 0,
    REFLECTED_FUNCTION(OnEffectFinished, EffectActor::FinishedParameters))

namespace {

// The handler's qualified name; the part after the last "::" is bound.
constexpr const char16_t* FinishedHandlerQualifiedName = u"EffectActor::OnEffectFinished";

InternedName HandlerName() {
  const String Qualified(FinishedHandlerQualifiedName);
  const char16_t* Text = Qualified.GetText();
  const char16_t* Last = Text;
  // For "EffectActor::OnEffectFinished" this leaves "OnEffectFinished"; a text without "::" is
  // used whole. At[1] is at worst the terminator.
  for (const char16_t* At = Text; *At; ++At) {
    if (At[0] == u':' && At[1] == u':') Last = At + 2;
  }
  return InternedName(Last);
}

}  // namespace

EffectComponent* NewEffectComponent(ReflectedObject* Outer) {
  if (!ValidateNewObjectOwner(Outer, u"NewEffectComponent")) return nullptr;
  return ConstructObject<EffectComponent>(Outer);
}

EffectActor::EffectActor() {
  Effect = static_cast<EffectComponent*>(ReflectedObject::CreateNamedSubobject(
      this, InternedName(EffectComponentName), EffectComponent::StaticClass(), EffectComponent::StaticClass(), true,
      false));
  if (Effect) SetRootComponent(Effect);
}

void EffectActor::AfterComponentsRegistered() {
  if (!Effect) return;
  // Entries compare by weak reference: a stale entry and a stale actor
  // count as equal.
  ScriptMulticastDelegate::AddUnique(Effect->FinishedEvent, this, HandlerName());
}

void EffectActor::OnEffectFinished(FinishedParameters& P) {
  (void)P;
  // The option is read when the effect finishes, so it can still be changed after the
  // subscription.
  if (Options & 1u) SetLifeSpan(FinishedLifeSpan);
}

void EffectActor::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReference(Effect, this);
}
