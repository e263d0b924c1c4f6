#pragma once
// The binding kinds. Each has the members of PropertyBindingBase and
// differs only in the operations it overrides:
//
// - TransformPropertyBinding and VisibilityPropertyBinding pick their setter
//   by name after every load and save (from ValueKind);
// - ColorPropertyBinding reads a light's colour through its two colour
//   setters;
// - ObjectSlotPropertyBinding binds one material slot of a drawn component
//   (the path's last segment gives the slot);
// - OptionPropertyBinding binds the selected option of an OptionSwitch;
// - SoftObjectPropertyBinding binds an object kept in a soft-reference
//   field.
//
// The object-valued kinds (object slot, soft object) accept only 8-byte
// values (an object pointer); the kinds without a field of their own
// (object slot, option) and the soft-object kind compare values byte for
// byte.
#include <cstdint>

#include "support/option_switch.h"
#include "support/property_binding.h"

// Setter names the transform and visibility kinds take by ValueKind.
inline constexpr char16_t PropertyLocationSetterName[] = u"SetRelativeLocation";
inline constexpr char16_t PropertyRotationSetterName[] = u"SetRelativeRotation";
inline constexpr char16_t PropertyScaleSetterName[] = u"SetRelativeScale3D";
// The two setters whose values ColorPropertyBinding reads back: the light's
// linear colour, and its 8-bit view colour.
inline constexpr char16_t PropertyLightColorSetterName[] = u"SetLightColor";
inline constexpr char16_t PropertyViewColorSetterName[] = u"SetViewColor";
// The reflected struct of colour values.
inline constexpr char16_t PropertyColorStructName[] = u"LinearColor";
// The array of a drawn component whose elements are its material slots.
inline constexpr char16_t PropertyMaterialSlotArrayName[] = u"OverrideMaterials";

class TransformPropertyBinding : public PropertyBindingBase {
  DECLARE_REFLECTED_CLASS(TransformPropertyBinding, PropertyBindingBase)

 public:
  TransformPropertyBinding() = default;
  // The base form; then, except in the class default object, the setter of
  // ValueKind (Location, Rotation, Scale; other kinds keep their name).
  void Serialize(Archive& Ar) override;
};

class VisibilityPropertyBinding : public PropertyBindingBase {
  DECLARE_REFLECTED_CLASS(VisibilityPropertyBinding, PropertyBindingBase)

 public:
  VisibilityPropertyBinding() = default;
  // The base form; then, except in the class default object, the
  // visibility setter when ValueKind is Visibility.
  void Serialize(Archive& Ar) override;
};

class ColorPropertyBinding : public PropertyBindingBase {
  DECLARE_REFLECTED_CLASS(ColorPropertyBinding, PropertyBindingBase)

 public:
  ColorPropertyBinding() = default;
  // Zero bytes, unless the setter is one of the two colour setters and the
  // container is a live light: then its linear colour, or its view colour
  // made linear.
  DynArray<uint8_t>& ReadCurrentValue(DynArray<uint8_t>& Out) override;
  // The "LinearColor" struct, looked up once.
  const ReflectedStruct* GetLeafStruct() const override;
};

class ObjectSlotPropertyBinding : public PropertyBindingBase {
  DECLARE_REFLECTED_CLASS(ObjectSlotPropertyBinding, PropertyBindingBase)

 public:
  ObjectSlotPropertyBinding() = default;
  // Resolves the path without its last segment to the container, which
  // must be a drawn component listing more slots than the last segment's
  // index.
  bool Resolve(ReflectedObject* Target) override;
  void Apply() override;
  DynArray<uint8_t>& ReadCurrentValue(DynArray<uint8_t>& Out) override;
  const DynArray<uint8_t>& GetDefaultValueBytes() override;
  bool IsResolvedTo(const ReflectedField* Field) const override;
  bool IsValueCurrent() override;
  void SetValueBytes(const void* Data, int32_t Size, int32_t Offset) override;
  int32_t GetValueSize() const override { return 8; }
  const FieldClass* GetLeafFieldClass() const override { return GetObjectFieldClass(); }
  ReflectedClass* GetLeafObjectClass() const override { return ReflectedObject::StaticClass(); }
};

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
  bool IsValueCurrent() override;
  int32_t GetValueSize() const override { return 4; }
  const FieldClass* GetLeafFieldClass() const override { return GetNumericFieldClass(FieldKind::Int32); }
};

class SoftObjectPropertyBinding : public PropertyBindingBase {
  DECLARE_REFLECTED_CLASS(SoftObjectPropertyBinding, PropertyBindingBase)

 public:
  SoftObjectPropertyBinding() = default;
  // Through the setter when there is one, else into a soft-reference field
  // (any other field is left as it is).
  void Apply() override;
  DynArray<uint8_t>& ReadCurrentValue(DynArray<uint8_t>& Out) override;
  void RecordCurrentValue() override;
  bool IsValueCurrent() override;
  void SetValueBytes(const void* Data, int32_t Size, int32_t Offset) override;
  int32_t GetValueSize() const override;

 protected:
  bool HoldsObjectPointer() const override { return true; }
  // Through the setter, the object goes into the first parameter of the
  // leaf's field class: by the field's set operation for a soft reference,
  // else as the pointer's bytes.
  bool PlaceSetterValue(const ReflectedField* Parameter, void* Value) override;
};
