// The bindings of one target object.
#include "support/binding_collection.h"

#include "host/field_declarations.h"

DEFINE_REFLECTED_CLASS(ObjectPropertyBindings, u"/Script/PropertyBindings", 0)

namespace {

bool IsDoomedInTable(const ReflectedObject* Object) {
  const ObjectTableEntry* Entry = GetObjectTableEntry(Object->GetObjectIndex());
  return !Entry || (Entry->Flags.load(std::memory_order_relaxed) & ObjectTableFlagsDoomed) != 0;
}

}  // namespace

ReflectedObject* ObjectPropertyBindings::GetTarget() {
  if (TargetPath.PackageName.IsNone()) return nullptr;
  ObjectPath Copy = TargetPath;
  ReflectedObject* Found = Copy.FindLoadedObject();
  if (Found && !IsDoomedInTable(Found)) {
    TargetRef.Set(Found);
    TargetRef.Tag = GetLazyReferenceTag();
    return Found;
  }
  Found = TargetRef.Get();
  if (!Found) return nullptr;
  TargetPath = ObjectPath::FromObject(Found);
  return Found;
}

void ObjectPropertyBindings::SetTarget(const ReflectedObject* Object) {
  TargetPath = ObjectPath::FromObject(Object);
  TargetRef.Set(Object);
}

void ObjectPropertyBindings::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReferences(Bindings, this);
}
