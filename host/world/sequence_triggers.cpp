/*
 * Gives both trigger kinds their default display name through one helper, which writes the
 * object's class name into the caller's string and returns that same string.
 */
#include "host/world/sequence_triggers.h"

DEFINE_REFLECTED_CLASS(SequenceTrigger, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(SequenceStateTrigger, u"/Script/Engine", 0)

namespace {
String& ClassNameOf(const ReflectedObject& Object, String& Out) {
  Out = String(Object.GetClass() ? Object.GetClass()->GetName() : u"");
  return Out;
}
}  // namespace

String& SequenceTrigger::GetDisplayName(String& Out) const { return ClassNameOf(*this, Out); }
String& SequenceStateTrigger::GetDisplayName(String& Out) const { return ClassNameOf(*this, Out); }
