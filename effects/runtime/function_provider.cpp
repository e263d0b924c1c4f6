#include "effects/runtime/function_provider.h"

#include "effects/runtime/vm_variable.h"

DEFINE_REFLECTED_CLASS(FunctionProvider, u"/Script/Effects", 0)

bool IsFunctionProviderType(const ReflectedStruct* Type, uint16_t TypeKind) {
  if (TypeKind != VmTypeKindObject || !Type) return false;
  return Type->IsChildOfStruct(FunctionProvider::StaticClass());
}
