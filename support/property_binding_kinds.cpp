/*
 * Implements the operations in which the binding kinds differ from the shared base. Writing
 * resolves the target afresh, takes the recorded value from GetValueBytes and hands it to a
 * setter, a material slot, an option switch or a soft-reference field. Reading starts from zero
 * bytes and fills them only when the last resolution left a usable container, so a caller must run
 * Resolve before ReadCurrentValue. Resolution results live in the binding itself and are
 * overwritten by each new walk. Object values travel as raw pointer bytes, which the helpers at
 * the top pack and unpack.
 */
#include "support/property_binding_kinds.h"

#include <atomic>
#include <cstring>

#include "host/io/archive.h"
#include "host/world/light_component.h"
#include "host/render/render_component.h"
#include "support/binding_collection.h"

DEFINE_REFLECTED_CLASS(TransformPropertyBinding, PropertyBindingPackageName, 0)
DEFINE_REFLECTED_CLASS(VisibilityPropertyBinding, PropertyBindingPackageName, 0)
DEFINE_REFLECTED_CLASS(ColorPropertyBinding, PropertyBindingPackageName, 0)
DEFINE_REFLECTED_CLASS(ObjectSlotPropertyBinding, PropertyBindingPackageName, 0)
DEFINE_REFLECTED_CLASS(OptionPropertyBinding, PropertyBindingPackageName, 0)
DEFINE_REFLECTED_CLASS(SoftObjectPropertyBinding, PropertyBindingPackageName, 0)

namespace {

// The outer's target, when Target is null.
ReflectedObject* TargetOrOwners(const PropertyBindingBase& Binding, ReflectedObject* Target) {
  if (Target) return Target;
  auto* Owner = CastObject<ObjectPropertyBindings>(Binding.GetOuter());
  // Null when the outer is not an ObjectPropertyBindings; the Resolve overrides below then report
  // failure.
  return Owner ? Owner->GetTarget() : nullptr;
}

// Drops the four members that point into the resolved container. OwnerObject and SetterFunction
// keep their values.
void ClearResolution(PropertyBindingBase& Binding) {
  Binding.ResolvedField = nullptr;
  Binding.ContainerStruct = nullptr;
  Binding.ContainerAddress = nullptr;
  Binding.ValueAddress = nullptr;
}

// Out = Size zero bytes.
DynArray<uint8_t>& ZeroBytes(DynArray<uint8_t>& Out, int32_t Size) {
  // Emptied first so that old content of Out cannot survive in front of the newly zeroed bytes.
  Out.Empty();
  Out.SetCountZeroedElem(Size, false);
  return Out;
}

ReflectedObject* ReadPointer(const DynArray<uint8_t>& Bytes) {
  ReflectedObject* Object = nullptr;
  // Bytes too short to hold a pointer read as null. The copy goes through memcpy because a byte
  // array promises no pointer alignment or type.
  if (Bytes.GetCount() >= int32_t(sizeof(Object))) std::memcpy(&Object, Bytes.GetData(), sizeof(Object));
  return Object;
}

void WritePointer(DynArray<uint8_t>& Out, const ReflectedObject* Object) {
  ZeroBytes(Out, int32_t(sizeof(Object)));
  // Copies the pointer itself, not the object it points to, so the result is what ReadPointer
  // takes back.
  std::memcpy(Out.GetData(), &Object, sizeof(Object));
}

// The drawn component whose slot an object-slot binding resolved to.
RenderComponentBase* SlotContainer(const PropertyBindingBase& Binding) {
  // Meaningful only after the slot binding's Resolve succeeded, which checks the component type.
  // The address is turned back into a ReflectedObject pointer before the downcast, because a void
  // pointer carries no type from which the compiler could adjust it.
  return static_cast<RenderComponentBase*>(static_cast<ReflectedObject*>(Binding.ContainerAddress));
}

// The value test of the kinds without a field of their own: resolved,
// recorded, and the recorded bytes equal the current ones.
bool IsValueCurrentBytes(PropertyBindingBase& Binding) {
  // Resolving comes first because ReadCurrentValue reads through the members that Resolve fills
  // in.
  if (!Binding.Resolve(nullptr) || !Binding.GetHasRecordedValue()) return false;
  const DynArray<uint8_t> Recorded = Binding.GetValueBytes();
  DynArray<uint8_t> Current;
  Binding.ReadCurrentValue(Current);
  // The counts are compared first so that memcmp never reads past the shorter array.
  return Recorded.GetCount() == Current.GetCount() &&
         std::memcmp(Recorded.GetData(), Current.GetData(), size_t(Current.GetCount())) == 0;
}

// The value setter of the object-valued kinds: only an object pointer (8
// bytes) is taken, any other size is ignored.
void SetValueBytesObjectOnly(PropertyBindingBase& Binding, const void* Data, int32_t Size, int32_t Offset) {
  // The qualified name bypasses virtual dispatch. A plain call would land in the override that
  // called this helper and recurse without end. A 4-byte value, for example, leaves the recorded
  // one untouched.
  if (Size == int32_t(sizeof(void*))) Binding.PropertyBindingBase::SetValueBytes(Data, Size, Offset);
}

bool IsSoftObjectField(const ReflectedField* Field) {
  return Field && Field->HasAnyCastFlags(CastFlagSoftObject);
}

}  // namespace

// ---------------------------------------------------------------------------
// Transform and visibility: the setter follows the value kind.

void TransformPropertyBinding::Serialize(Archive& Ar) {
  // The base runs first because a load fills in ValueKind and the stored setter name, which the
  // switch then replaces: Rotation gives SetRelativeRotation whatever name was stored. On a save,
  // the name written is the one held before the switch.
  Super::Serialize(Ar);
  if (HasAnyFlags(ObjectFlagClassDefault)) return;
  switch (ValueKind) {
    case PropertyValueKind::Location: SetterFunctionName = InternedName(PropertyLocationSetterName); break;
    case PropertyValueKind::Rotation: SetterFunctionName = InternedName(PropertyRotationSetterName); break;
    case PropertyValueKind::Scale: SetterFunctionName = InternedName(PropertyScaleSetterName); break;
    default: break;
  }
}

void VisibilityPropertyBinding::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  if (HasAnyFlags(ObjectFlagClassDefault)) return;
  if (ValueKind == PropertyValueKind::Visibility) SetterFunctionName = InternedName(PropertyVisibilitySetterName);
}

// ---------------------------------------------------------------------------
// Colour: read back through the light's two colour setters.

DynArray<uint8_t>& ColorPropertyBinding::ReadCurrentValue(DynArray<uint8_t>& Out) {
  const int32_t Size = GetValueSize();
  // Sized before the first early return, so callers get GetValueSize bytes on every path.
  ZeroBytes(Out, Size);
  if (!IsTargetUsable()) return Out;
  auto* Container = static_cast<ReflectedObject*>(ContainerAddress);
  // Liveness is tested before the cast, since the cast has to look at the object and the address
  // may be stale.
  const auto* Light = IsObjectAlive(Container) ? CastObject<LightComponent>(Container) : nullptr;
  if (!Light) return Out;
  LinearColor Color;
  if (SetterFunctionName == InternedName(PropertyLightColorSetterName, NameMode::FindOnly)) {
    Color = Light->GetLightColor();
  } else if (SetterFunctionName == InternedName(PropertyViewColorSetterName, NameMode::FindOnly)) {
    Color = Light->GetViewColor();
  } else {
    return Out;
  }
  // Copies the smaller of the two sizes, so neither buffer is overrun. With a Size of 12 only the
  // colour's first 12 bytes are taken; with a larger Size the rest stays zero.
  std::memcpy(Out.GetData(), &Color, size_t(Size < int32_t(sizeof(Color)) ? Size : int32_t(sizeof(Color))));
  return Out;
}

const ReflectedStruct* ColorPropertyBinding::GetLeafStruct() const {
  // Found once; the struct lives as long as the process.
  static const ReflectedStruct* const Found = FindReflectedStruct(PropertyColorStructName);
  // The first call's result is kept even when it is null, so the struct must be registered before
  // anyone asks.
  return Found;
}

// ---------------------------------------------------------------------------
// Object slot: the last segment numbers a material slot of the container.

bool ObjectSlotPropertyBinding::Resolve(ReflectedObject* Target) {
  Target = TargetOrOwners(*this, Target);
  if (!Target || Segments.IsEmpty()) return false;
  // The last segment is only a slot number, not a field to walk into, so it is taken off while the
  // base walker looks for the component.
  PropertyPathSegment Last = Segments.Pop();
  OwnerObject = Target;
  const bool Walked = ResolvePath(*this, Target->GetClass(), Target, 0);
  // Put back before any return, on failure too; otherwise each failed attempt would shorten the
  // stored path by one segment.
  Segments.Add(std::move(Last));
  if (!Walked || !ContainerAddress) return false;
  const auto* Container =
      CastObject<RenderComponentBase>(static_cast<ReflectedObject*>(ContainerAddress));
  if (!Container) return false;
  const int32_t Slot = Segments.Last().ArrayIndex;
  // With 3 materials, slots 0 to 2 pass. An index of -1 is refused here rather than read as 0.
  if (Slot < 0 || Slot >= Container->GetMaterialCount()) return false;
  // A slot is reached through GetMaterial and SetMaterial with its index, so field, value address
  // and setter are cleared and only the container remains of the walk.
  ValueAddress = nullptr;
  ResolvedField = nullptr;
  SetterFunction = nullptr;
  return true;
}

void ObjectSlotPropertyBinding::Apply() {
  if (!HasRecordedValue || !Resolve(nullptr)) return;
  MarkTargetsWritten(false);
  // Resolved: the container is a drawn component and the last segment names
  // one of its slots.
  RenderComponentBase* Container = SlotContainer(*this);
  Container->SetFlags(ObjectFlagWrittenByBinding);
  // Must precede the second HasRecordedValue test: looking the object up again can withdraw the
  // recorded value, and the slot then keeps its material.
  const DynArray<uint8_t>& Bytes = GetValueBytes();
  if (!HasRecordedValue) return;  // its object could not be found again
  Container->SetMaterial(Segments.Last().ArrayIndex, ReadPointer(Bytes));
  OnApplied.Broadcast();
}

DynArray<uint8_t>& ObjectSlotPropertyBinding::ReadCurrentValue(DynArray<uint8_t>& Out) {
  ZeroBytes(Out, GetValueSize());
  if (!IsTargetUsable() || !ContainerAddress || Segments.IsEmpty()) return Out;
  WritePointer(Out, SlotContainer(*this)->GetMaterial(Segments.Last().ArrayIndex));
  return Out;
}

const DynArray<uint8_t>& ObjectSlotPropertyBinding::GetDefaultValueBytes() {
  if (!DefaultValueBytes.IsEmpty()) return DefaultValueBytes;
  ReflectedObject* Target = TargetOrOwners(*this, nullptr);
  // Nothing is cached without a target, so a later call tries again.
  if (!Target) return DefaultValueBytes;
  // Filled before the default object is examined. If that object does not resolve, the default
  // stays a null pointer and, being non-empty, is not looked up again.
  DefaultValueBytes.SetCountZeroedElem(GetValueSize(), true);
  ReflectedObject* Default = Target->GetClass()->GetDefaultObject(true);
  if (Default && Resolve(Default)) {
    WritePointer(DefaultValueBytes, SlotContainer(*this)->GetMaterial(Segments.Last().ArrayIndex));
  }
  // The walk above left the binding pointing into the class default object. Clearing first ensures
  // that, if resolving the real target fails, no later read or write reaches the default object
  // through these members.
  ClearResolution(*this);
  Resolve(nullptr);
  return DefaultValueBytes;
}

// Resolve leaves ResolvedField null for a slot, so the base comparison could not match. The answer
// depends only on Field, not on which slot is bound or whether the binding is resolved.
bool ObjectSlotPropertyBinding::IsResolvedTo(const ReflectedField* Field) const {
  // The slot array's element field, found on the first call that finds it.
  // Only the main thread asks, so a plain variable is enough.
  static const ReflectedField* SlotElement = nullptr;
  // A failed search leaves the variable null and is repeated on the next call.
  if (!SlotElement) {
    const InternedName ArrayName(PropertyMaterialSlotArrayName);
    for (ReflectedFieldIterator It = MakeArrayFieldIterator(RenderComponentBase::StaticClass(), true); It; ++It) {
      if (It->Name == ArrayName) {
        SlotElement = It->ElementField;
        break;
      }
    }
  }
  return SlotElement && Field == SlotElement;
}

bool ObjectSlotPropertyBinding::IsValueCurrent() { return IsValueCurrentBytes(*this); }

void ObjectSlotPropertyBinding::SetValueBytes(const void* Data, int32_t Size, int32_t Offset) {
  SetValueBytesObjectOnly(*this, Data, Size, Offset);
}

// ---------------------------------------------------------------------------
// Option: the selected option of a switch.

bool OptionPropertyBinding::Resolve(ReflectedObject* Target) {
  Target = TargetOrOwners(*this, Target);
  if (!CastObject<OptionSwitch>(Target)) {
    // The path is not walked here, so results of an earlier resolution would stay in place unless
    // cleared.
    ClearResolution(*this);
    return false;
  }
  ContainerStruct = OptionSwitch::StaticClass();
  ContainerAddress = Target;
  return true;
}

void OptionPropertyBinding::Apply() {
  if (!HasRecordedValue || !Resolve(nullptr)) return;
  int32_t Index = -1;
  // GetValueBytes sizes the array to GetValueSize, 4 bytes here, which is what the copy into Index
  // needs.
  const DynArray<uint8_t>& Bytes = GetValueBytes();
  std::memcpy(&Index, Bytes.GetData(), sizeof(Index));
  static_cast<OptionSwitch*>(ContainerAddress)->SelectOption(Index);
}

DynArray<uint8_t>& OptionPropertyBinding::ReadCurrentValue(DynArray<uint8_t>& Out) {
  ZeroBytes(Out, GetValueSize());
  if (IsTargetUsable()) {
    const int32_t Selected = static_cast<OptionSwitch*>(ContainerAddress)->GetSelectedOption();
    std::memcpy(Out.GetData(), &Selected, sizeof(Selected));
  }
  return Out;
}

const DynArray<uint8_t>& OptionPropertyBinding::GetDefaultValueBytes() {
  if (DefaultValueBytes.IsEmpty()) {
    const int32_t None = -1;
    DefaultValueBytes.SetCountZeroedElem(4, false);
    // Written explicitly because four zero bytes would mean option 0, not the absence of a choice.
    std::memcpy(DefaultValueBytes.GetData(), &None, sizeof(None));
  }
  return DefaultValueBytes;
}

bool OptionPropertyBinding::IsValueCurrent() { return IsValueCurrentBytes(*this); }

// ---------------------------------------------------------------------------
// Soft object: an object kept in a soft-reference field.

int32_t SoftObjectPropertyBinding::GetValueSize() const { return int32_t(sizeof(void*)); }

void SoftObjectPropertyBinding::Apply() {
  if (!HasRecordedValue || !Resolve(nullptr)) return;
  MarkTargetsWritten(true);
  // A setter takes precedence over writing the field, and PlaceSetterValue then puts the object
  // into its parameter block.
  if (SetterFunction) {
    ApplyThroughSetter(static_cast<ReflectedObject*>(ContainerAddress));
  } else if (IsSoftObjectField(ResolvedField)) {
    const DynArray<uint8_t>& Bytes = GetValueBytes();
    if (!HasRecordedValue) return;  // its object could not be found again
    ResolvedField->SetObjectValue(ValueAddress, ReadPointer(Bytes));
  }
  OnApplied.Broadcast();
}

bool SoftObjectPropertyBinding::PlaceSetterValue(const ReflectedField* Parameter, void* Value) {
  // Read before HasRecordedValue is tested, since fetching the bytes can clear that flag.
  // Returning false keeps the setter from being called.
  ReflectedObject* Recorded = ReadPointer(GetValueBytes());
  if (!HasRecordedValue) return false;  // its object could not be found again
  // Soft references are handled before the size test because their storage is not a bare pointer;
  // the field converts the object itself. Other parameters must be exactly pointer-sized to
  // receive the raw bytes.
  if (IsSoftObjectField(Parameter)) return Parameter->SetObjectValue(Value, Recorded);
  if (Parameter->ElementSize != GetValueSize()) return false;
  std::memcpy(Value, &Recorded, sizeof(Recorded));
  return true;
}

DynArray<uint8_t>& SoftObjectPropertyBinding::ReadCurrentValue(DynArray<uint8_t>& Out) {
  ZeroBytes(Out, GetValueSize());
  if (IsTargetUsable() && IsSoftObjectField(ResolvedField) && ValueAddress) {
    // Out receives the referenced object's pointer, not the soft reference's own storage, which is
    // why the value size is that of a pointer.
    WritePointer(Out, ResolvedField->GetObjectValue(ValueAddress));
  }
  return Out;
}

void SoftObjectPropertyBinding::RecordCurrentValue() {
  if (!Resolve(nullptr)) return;
  DynArray<uint8_t> Current;
  ReadCurrentValue(Current);
  // ReadCurrentValue yields pointer-sized bytes, so the size filter in SetValueBytes lets them
  // through. Listeners are told only after the new value is stored.
  SetValueBytes(Current.GetData(), Current.GetCount(), 0);
  OnRecorded.Broadcast();
}

bool SoftObjectPropertyBinding::IsValueCurrent() { return IsValueCurrentBytes(*this); }

void SoftObjectPropertyBinding::SetValueBytes(const void* Data, int32_t Size, int32_t Offset) {
  SetValueBytesObjectOnly(*this, Data, Size, Offset);
}
