#pragma once
// Binding kinds that bind something other than one reflected field.
#include <cstdint>

#include "support/option_switch.h"
#include "support/property_binding.h"

// Binds the selected option of an OptionSwitch target (its path is not
// used): the value is the int32 option index, -1 (no option) by default.
class OptionPropertyBinding : public PropertyBindingBase {
  DECLARE_REFLECTED_CLASS(OptionPropertyBinding, PropertyBindingBase)

 public:
  OptionPropertyBinding() = default;

  bool Resolve(ReflectedObject* Target) override;
  void Apply() override;
  DynArray<uint8_t>& ReadCurrentValue(DynArray<uint8_t>& Out) override;
  const DynArray<uint8_t>& GetDefaultValueBytes() override;
  int32_t GetValueSize() const override { return 4; }
  const FieldClass* GetLeafFieldClass() const override { return GetNumericFieldClass(FieldKind::Int32); }
};
