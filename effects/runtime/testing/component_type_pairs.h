#pragma once
// The module's type-pair constants, which the effects module fills at its
// start-up, set to the test value types for a scope (and restored after),
// so that the component's typed setters name the same types as the assets
// the test builder makes.
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/vm_type_registry.h"
#include "effects/runtime/vm_variable.h"

class ComponentTypePairsScope {
 public:
  ComponentTypePairsScope()
      : Saved{FloatTypePair, BoolTypePair, Int32TypePair, Vector2TypePair, Vector3TypePair,
              Float4ATypePair, Float4BTypePair, Float4CTypePair, ObjectTypePair} {
    FloatTypePair = {TestFloatType(), VmTypeKindStruct, -1, -1};
    BoolTypePair = {TestVmType(u"TestVmBool", 4), VmTypeKindStruct, -1, -1};
    Int32TypePair = {TestIntType(), VmTypeKindStruct, -1, -1};
    Vector2TypePair = {TestVmType(u"TestVmVector2", 8), VmTypeKindStruct, -1, -1};
    Vector3TypePair = {TestVector3Type(), VmTypeKindStruct, -1, -1};
    Float4ATypePair = {TestVmType(u"TestVmColor", 16), VmTypeKindStruct, -1, -1};
    Float4BTypePair = {TestVmType(u"TestVmQuat", 16), VmTypeKindStruct, -1, -1};
    Float4CTypePair = {TestVector4Type(), VmTypeKindStruct, -1, -1};
    ObjectTypePair = {ReflectedObject::StaticClass(), VmTypeKindObject, -1, -1};
  }
  ~ComponentTypePairsScope() {
    VmTypePair* Pairs[] = {&FloatTypePair,   &BoolTypePair,    &Int32TypePair,   &Vector2TypePair, &Vector3TypePair,
                           &Float4ATypePair, &Float4BTypePair, &Float4CTypePair, &ObjectTypePair};
    for (int i = 0; i < 9; ++i) *Pairs[i] = Saved[i];
  }
  ComponentTypePairsScope(const ComponentTypePairsScope&) = delete;
  ComponentTypePairsScope& operator=(const ComponentTypePairsScope&) = delete;

 private:
  VmTypePair Saved[9];
};
