/*
 * Registers the binding object classes for reflection, hands out offered variables by index and
 * copies bindings between objects.
 */
#include "effects/render/renderer_binding_objects.h"

#include "effects/runtime/variable_reflection.h"
#include "host/objects/field_declarations.h"
#include "host/objects/math_reflection.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(RendererBindingObject, u"/Script/Effects", ClassFlagAbstract,
    REFLECTED_FIELD(Variables)
    REFLECTED_FIELD(DefaultValue))
DEFINE_REFLECTED_CLASS(RendererBindingObjectA, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(RendererBindingObjectB, u"/Script/Effects", 0)

namespace {

// The value a binding object stands in with while it has no variable.
constexpr Vector3 BindingObjectDefaultValue{1.0f, 1.0f, 1.0f};

}  // namespace

RendererBindingObject::RendererBindingObject() : DefaultValue(BindingObjectDefaultValue) {}

const VmVariable* RendererBindingObject::GetOfferedVariable(int32_t Index) const {
  // GetOfferedCount is virtual, so the test against VariableCount still protects the array if an
  // override returns more than four. In RendererBindingObjectA, index 1 gives null even when
  // Variables[1] has a name.
  if (Index < 0 || Index >= GetOfferedCount() || Index >= VariableCount) return nullptr;
  const VmVariable& Variable = Variables[Index];
  return Variable.Name.IsNone() ? nullptr : &Variable;
}

void RendererBindingObject::CopyBindingsFrom(const RendererBindingObject& Source) {
  if (&Source == this) return;
  // Copies all four variables, including those the object's kind does not offer.
  for (int32_t I = 0; I < VariableCount; ++I) Variables[I] = Source.Variables[I];
  DefaultValue = Source.DefaultValue;
}
