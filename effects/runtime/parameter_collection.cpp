#include "effects/runtime/parameter_collection.h"

#include <cstring>

#include "effects/runtime/layout_matching.h"
#include "effects/runtime/scene_effect_registry.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/io/create_guid.h"
#include "host/world/engine_object.h"
#include "host/world/world.h"

DEFINE_REFLECTED_CLASS(EffectParameterCollectionInstance, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(EffectParameterCollection, u"/Script/Effects", 0)

// ---------------------------------------------------------------------------
// The collection

EffectParameterCollection::EffectParameterCollection() {
  CollectionName = InternedName(GetName());
  DefaultInstance = ConstructObject<EffectParameterCollectionInstance>(this, DefaultInstanceName);
  if (DefaultInstance) {
    DefaultInstance->Collection = this;
    DefaultInstance->Refresh();
  }
}

void EffectParameterCollection::AfterLoad() {
  Super::AfterLoad();
  if (DefaultInstance) DefaultInstance->AfterLoadIfNeeded();
  if (!Id.IsValid()) Id = CreateGuid();
}

String EffectParameterCollection::GetNamePrefix() const {
  String Prefix(u"NPC.");
  Prefix += CollectionName.ToString();
  Prefix += u".";
  return Prefix;
}

void EffectParameterCollection::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReference(DefaultInstance, this);
}

// ---------------------------------------------------------------------------
// Instances

void EffectParameterCollectionInstance::AfterLoad() {
  Super::AfterLoad();
  SortStoreVariables(Store);
  Refresh();
}

namespace {

bool ListsParameter(const DynArray<VmVariable>& List, const VmVariable& Parameter) {
  for (const VmVariable& Listed : List) {
    if (Listed.Name == Parameter.Name && Listed.Type == Parameter.Type && Listed.TypeKind == Parameter.TypeKind) {
      return true;
    }
  }
  return false;
}

int32_t SlotIn(VariableStore& Store, const VmVariable& Variable) {
  const int32_t* Slot = Store.FindVariable(Variable);
  return Slot ? *Slot : -1;
}

}  // namespace

void EffectParameterCollectionInstance::Refresh() {
  if (!Collection) return;
  VariableStore Snapshot;
  Snapshot.Variables = Store.Variables;
  Snapshot.Data = Store.Data;
  Snapshot.ProviderObjects = Store.ProviderObjects;
  Snapshot.ObjectRefs = Store.ObjectRefs;
  Store.Reset(false);
  EffectParameterCollectionInstance* Default = Collection->DefaultInstance;
  for (VmVariable& Parameter : Collection->Parameters) {
    const int32_t Old = SlotIn(Snapshot, Parameter);
    const bool Keeps = Old != -1 && (Default == this || ListsParameter(OverriddenParameters, Parameter));
    const int32_t DefaultSlot = !Keeps && Default ? SlotIn(Default->Store, Parameter) : -1;
    int32_t New = -1;
    Store.AddVariable(Parameter, false, true, &New);
    if (New < 0) continue;
    const StoreVariableClass Kind = ClassifyStoreVariable(Parameter.Type, int16_t(Parameter.TypeKind));
    if (Kind == StoreVariableClass::Provider) {
      ReflectedObject* Object = nullptr;
      if (Keeps) {
        Object = Old < Snapshot.ProviderObjects.GetCount() ? Snapshot.ProviderObjects[Old] : nullptr;
      } else if (Default && DefaultSlot >= 0 && DefaultSlot < Default->Store.ProviderObjects.GetCount()) {
        Object = DuplicateObject(Default->Store.ProviderObjects[DefaultSlot], this);
      }
      if (New < Store.ProviderObjects.GetCount()) Store.ProviderObjects[New] = Object;
      Store.DirtyFlags |= StoreProvidersChanged;
      continue;
    }
    const int32_t Size = Parameter.GetAlignedSize();
    uint8_t* Target = Store.GetValueAddress(Parameter, Size);
    const uint8_t* Source = nullptr;
    if (Keeps) {
      Source = Snapshot.GetValueAddress(Parameter, Size);
    } else if (Default && DefaultSlot != -1 && Default != this) {
      Source = Default->Store.GetValueAddress(Parameter, Size);
    }
    if (Target && Source && Target != Source && Size > 0) std::memcpy(Target, Source, size_t(Size));
    Store.DirtyFlags |= StoreDataChanged;
  }
  Store.RebuildLayout();
}

VmVariable EffectParameterCollectionInstance::MakeVariable(const String& Name, const VmTypePair& Type) const {
  String Full = Collection ? Collection->GetNamePrefix() : String();
  Full += Name;
  return VmVariable(InternedName(Full.GetText()), Type);
}

bool EffectParameterCollectionInstance::Write(const String& Name, const VmTypePair& Type, const void* Value,
                                              int32_t Size) {
  return Store.WriteValue(MakeVariable(Name, Type), Value, Size);
}

bool EffectParameterCollectionInstance::Read(const String& Name, const VmTypePair& Type, void* Out, int32_t Size) {
  const uint8_t* Address = Store.GetValueAddress(MakeVariable(Name, Type), Size);
  if (!Address) return false;
  std::memcpy(Out, Address, size_t(Size));
  return true;
}

void EffectParameterCollectionInstance::SetBoolParameter(const String& Name, bool Value) {
  const int32_t Word = Value ? -1 : 0;
  Write(Name, BoolTypePair, &Word, 4);
}
void EffectParameterCollectionInstance::SetIntParameter(const String& Name, int32_t Value) {
  Write(Name, Int32TypePair, &Value, 4);
}
void EffectParameterCollectionInstance::SetFloatParameter(const String& Name, float Value) {
  Write(Name, FloatTypePair, &Value, 4);
}
void EffectParameterCollectionInstance::SetVector2Parameter(const String& Name, const Vector2& Value) {
  Write(Name, Vector2TypePair, &Value, 8);
}
void EffectParameterCollectionInstance::SetVector3Parameter(const String& Name, const Vector3& Value) {
  Write(Name, Vector3TypePair, &Value, 12);
}
void EffectParameterCollectionInstance::SetFloat4AParameter(const String& Name, const Vector4& Value) {
  Write(Name, Float4ATypePair, &Value, 16);
}
void EffectParameterCollectionInstance::SetFloat4BParameter(const String& Name, const Vector4& Value) {
  Write(Name, Float4BTypePair, &Value, 16);
}
void EffectParameterCollectionInstance::SetFloat4CParameter(const String& Name, const Vector4& Value) {
  Write(Name, Float4CTypePair, &Value, 16);
}

bool EffectParameterCollectionInstance::GetBoolParameter(const String& Name) {
  int32_t Word = 0;
  return Read(Name, BoolTypePair, &Word, 4) && Word == -1;
}
int32_t EffectParameterCollectionInstance::GetIntParameter(const String& Name) {
  int32_t Value = 0;
  Read(Name, Int32TypePair, &Value, 4);
  return Value;
}
float EffectParameterCollectionInstance::GetFloatParameter(const String& Name) {
  float Value = 0.0f;
  Read(Name, FloatTypePair, &Value, 4);
  return Value;
}
Vector2 EffectParameterCollectionInstance::GetVector2Parameter(const String& Name) {
  Vector2 Value{0.0f, 0.0f};
  Read(Name, Vector2TypePair, &Value, 8);
  return Value;
}
Vector3 EffectParameterCollectionInstance::GetVector3Parameter(const String& Name) {
  Vector3 Value{0.0f, 0.0f, 0.0f};
  Read(Name, Vector3TypePair, &Value, 12);
  return Value;
}
Vector4 EffectParameterCollectionInstance::GetFloat4AParameter(const String& Name) {
  Vector4 Value{0.0f, 0.0f, 0.0f, 0.0f};
  Read(Name, Float4ATypePair, &Value, 16);
  return Value;
}
Vector4 EffectParameterCollectionInstance::GetFloat4BParameter(const String& Name) {
  Vector4 Value{0.0f, 0.0f, 0.0f, 0.0f};
  Read(Name, Float4BTypePair, &Value, 16);
  return Value;
}
Vector4 EffectParameterCollectionInstance::GetFloat4CParameter(const String& Name) {
  Vector4 Value{0.0f, 0.0f, 0.0f, 1.0f};
  if (!Read(Name, Float4CTypePair, &Value, 16)) Value = Vector4{0.0f, 0.0f, 0.0f, 1.0f};
  return Value;
}

void EffectParameterCollectionInstance::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReference(Collection, this);
  Collector.AddReferences(Store.ProviderObjects, this);
  Collector.AddReferences(Store.ObjectRefs, this);
}

// ---------------------------------------------------------------------------
// Scene instances

EffectParameterCollectionInstance* GetParameterCollectionInstance(const ReflectedObject* WorldContext,
                                                                  EffectParameterCollection* Collection) {
  World* Scene = ResolveWorldOfContext(GetEngineObject(), WorldContext, WorldLookupLogged);
  SceneEffectRegistry* Registry = Scene ? FindSceneEffectRegistry(Scene) : nullptr;
  if (!Registry || !Collection) return nullptr;
  return CastObject<EffectParameterCollectionInstance>(Registry->FindOrCreateObjectFor(Collection));
}

VariableStore* FindSceneParameterStore(ReflectedObject* SceneObject) {
  auto* Instance = CastObject<EffectParameterCollectionInstance>(SceneObject);
  return Instance ? &Instance->Store : nullptr;
}

void PushSceneObjectParameterChanges(ReflectedObject* SceneObject) {
  auto* Instance = CastObject<EffectParameterCollectionInstance>(SceneObject);
  if (Instance) Instance->FlushStore();
}
