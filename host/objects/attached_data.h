#pragma once
// Attached data: small data objects that code hangs on a host object (a
// component, say) without the object's class knowing them. An object that
// carries such data implements AttachedDataInterface; the data objects
// derive from AttachedDataBase.
#include "host/objects/objects.h"

class AttachedDataBase : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(AttachedDataBase, ReflectedObject)

 public:
  AttachedDataBase() = default;
};

class AttachedDataInterface {
 public:
  virtual ~AttachedDataInterface() = default;
  // The attached data of DataClass (or a class derived from it), or null.
  virtual AttachedDataBase* FindData(const ReflectedClass* DataClass) const = 0;
};

// The object's attached-data interface, or null when it has none.
inline AttachedDataInterface* GetAttachedDataInterface(ReflectedObject* Object) {
  return dynamic_cast<AttachedDataInterface*>(Object);
}
