#pragma once
// The bindings of one target object, found by path, persistent id and weak
// reference.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/object_paths.h"
#include "host/objects.h"
#include "support/property_binding.h"

class ObjectPropertyBindings : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ObjectPropertyBindings, ReflectedObject)

 public:
  ObjectPropertyBindings() = default;

  // The target: by path among loaded objects (refreshing the references),
  // else by the weak part, else by persistent id. Null when none lives.
  ReflectedObject* GetTarget();
  // Points the bindings at Object (path and references).
  void SetTarget(const ReflectedObject* Object);

  void ReportReferences(ReferenceCollector& Collector) override;

  ObjectPath TargetPath;
  LazyObjectReference TargetRef;
  DynArray<PropertyBindingBase*> Bindings;
  DynArray<InternedName> DirectorFunctionNames;
};
