/*
 * Supplies the base size and the class-name tag that an object reports, adding to what Out already
 * holds; an object without a class leaves Out unchanged.
 */
#include "host/objects/object_metadata.h"

#include "host/objects/objects.h"

void GetBaseResourceSize(const ReflectedObject& Object, ResourceSizeRecord& Out) {
  const ReflectedClass* Class = Object.GetClass();
  if (Class) Out.DedicatedBytes += int64_t(Class->GetSize());
}

void AppendBaseTags(const ReflectedObject& Object, DynArray<ObjectTag>& Out) {
  const ReflectedClass* Class = Object.GetClass();
  if (!Class) return;
  ObjectTag Tag;
  Tag.Name = InternedName(u"Class");
  Tag.Value = String(Class->GetName());
  Tag.Kind = 0;
  Out.Add(static_cast<ObjectTag&&>(Tag));
}
