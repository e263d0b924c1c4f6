#pragma once
// The binding objects of the card renderer settings: small reflected objects
// inside a settings object, each holding four particle variables (unset
// until a user binds them) and a 12-byte default value. The first kind
// offers one variable to the renderer, the second two; a variable without a
// name is not offered, and the renderer then binds the settings' own
// binding of that slot.
#include <cstdint>

#include "core/math/math_types.h"
#include "effects/runtime/vm_variable.h"
#include "host/objects/objects.h"

class RendererBindingObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(RendererBindingObject, ReflectedObject)

 public:
  static constexpr int32_t VariableCount = 4;
  RendererBindingObject();

  // How many of the variables, from the first, the renderer may read.
  virtual int32_t GetOfferedCount() const { return 0; }
  // Variable Index when it is offered and named; null otherwise.
  const VmVariable* GetOfferedVariable(int32_t Index) const;
  // The variables (value bytes with them) and the default of Source.
  void CopyBindingsFrom(const RendererBindingObject& Source);

  VmVariable Variables[VariableCount];
  Vector3 DefaultValue;
};

// Offers its first variable (the card renderer's slot 13).
class RendererBindingObjectA final : public RendererBindingObject {
  DECLARE_REFLECTED_CLASS(RendererBindingObjectA, RendererBindingObject)

 public:
  int32_t GetOfferedCount() const override { return 1; }
};

// Offers its first two variables (the card renderer's slots 14 and 15).
class RendererBindingObjectB final : public RendererBindingObject {
  DECLARE_REFLECTED_CLASS(RendererBindingObjectB, RendererBindingObject)

 public:
  int32_t GetOfferedCount() const override { return 2; }
};
