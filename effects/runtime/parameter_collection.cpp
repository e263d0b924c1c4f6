/*
 * Stores the named parameter values of a collection and gives each scene its own copy of them.
 * Refresh is the centre: it rebuilds an instance's store from the collection's parameter list,
 * taking values from the old store or from the default instance. The typed setters and getters
 * build the full stored name and go through Write and Read to the store's bytes. The free
 * functions at the end lead from a world or a scene object to the instance and its store.
 * Collection must be set before Refresh, which otherwise does nothing.
 */
#include "effects/runtime/parameter_collection.h"

#include <cstring>

#include "effects/runtime/layout_matching.h"
#include "effects/runtime/scene_effect_registry.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/io/create_guid.h"
#include "host/world/engine_object.h"
#include "host/world/world.h"

DEFINE_REFLECTED_CLASS(ParameterCollectionInstance, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(ParameterCollection, u"/Script/Effects", 0)

// ---------------------------------------------------------------------------
// The collection

ParameterCollection::ParameterCollection() {
  CollectionName = InternedName(GetName());
  DefaultInstance = ConstructObject<ParameterCollectionInstance>(this, DefaultInstanceName);
  if (DefaultInstance) {
    // Set before the call below, because Refresh returns at once without a collection.
    DefaultInstance->Collection = this;
    DefaultInstance->Refresh();
  }
}

void ParameterCollection::AfterLoad() {
  Super::AfterLoad();
  // The default instance refreshes against this collection's Parameters, so it is completed after
  // the collection's own load step.
  if (DefaultInstance) DefaultInstance->AfterLoadIfNeeded();
  // A loaded id that is valid is kept, so the collection's identity survives reloading.
  if (!Id.IsValid()) Id = CreateGuid();
}

// For a collection named Weather this gives "NPC.Weather.", and MakeVariable appends the parameter
// name, as in "NPC.Weather.Wind".
String ParameterCollection::GetNamePrefix() const {
  String Prefix(u"NPC.");
  Prefix += CollectionName.ToString();
  Prefix += u".";
  return Prefix;
}

void ParameterCollection::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReference(DefaultInstance, this);
}

// ---------------------------------------------------------------------------
// Instances

void ParameterCollectionInstance::AfterLoad() {
  Super::AfterLoad();
  // The sort comes first because Refresh looks parameters up in a snapshot that takes over this
  // order.
  SortStoreVariables(Store);
  Refresh();
}

namespace {

// Name, type and type kind must all match, so an override recorded under a parameter's former type
// no longer counts.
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

// Takes a snapshot of the values, empties the store and adds the collection's parameters again one
// by one. Parameters that left the collection disappear this way, and those whose type changed are
// not found in the snapshot under the new type.
void ParameterCollectionInstance::Refresh() {
  if (!Collection) return;
  // Copies the entries and value arrays before Reset clears them; the kept values are read back
  // from here.
  VariableStore Snapshot;
  Snapshot.Variables = Store.Variables;
  Snapshot.Data = Store.Data;
  Snapshot.ProviderObjects = Store.ProviderObjects;
  Snapshot.ObjectRefs = Store.ObjectRefs;
  Store.Reset(false);
  ParameterCollectionInstance* Default = Collection->DefaultInstance;
  for (VmVariable& Parameter : Collection->Parameters) {
    const int32_t Old = SlotIn(Snapshot, Parameter);
    // The default instance keeps whatever it had, since its values are the defaults. Another
    // instance keeps a value only if it is both stored and listed as overridden.
    const bool Keeps = Old != -1 && (Default == this || ListsParameter(OverriddenParameters, Parameter));
    // Looked up only for a parameter that does not keep its value; -1 also stands for a missing
    // default instance.
    const int32_t DefaultSlot = !Keeps && Default ? SlotIn(Default->Store, Parameter) : -1;
    int32_t New = -1;
    Store.AddVariable(Parameter, false, true, &New);
    // The store gave no slot, so there is nowhere to put a value.
    if (New < 0) continue;
    const StoreVariableClass Kind = ClassifyStoreVariable(Parameter.Type, int16_t(Parameter.TypeKind));
    if (Kind == StoreVariableClass::Provider) {
      ReflectedObject* Object = nullptr;
      if (Keeps) {
        // A kept provider is the same object as before, moved to its new slot; slots may differ
        // between snapshot and store.
        Object = Old < Snapshot.ProviderObjects.GetCount() ? Snapshot.ProviderObjects[Old] : nullptr;
      } else if (Default && DefaultSlot >= 0 && DefaultSlot < Default->Store.ProviderObjects.GetCount()) {
        // Duplicated with this instance as owner, so that changes made to it here do not reach the
        // default instance's object.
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
      // The snapshot owns its own bytes, so this address stays good while Store grows.
      Source = Snapshot.GetValueAddress(Parameter, Size);
    } else if (Default && DefaultSlot != -1 && Default != this) {
      Source = Default->Store.GetValueAddress(Parameter, Size);
    }
    // Without a source, as for a parameter new to the default instance, the value AddVariable left
    // stays in place.
    if (Target && Source && Target != Source && Size > 0) std::memcpy(Target, Source, size_t(Size));
    Store.DirtyFlags |= StoreDataChanged;
  }
  Store.RebuildLayout();
}

// Without a collection the name stays unprefixed.
VmVariable ParameterCollectionInstance::MakeVariable(const String& Name, const VmTypePair& Type) const {
  String Full = Collection ? Collection->GetNamePrefix() : String();
  Full += Name;
  return VmVariable(InternedName(Full.GetText()), Type);
}

bool ParameterCollectionInstance::Write(const String& Name, const VmTypePair& Type, const void* Value,
                                              int32_t Size) {
  return Store.WriteValue(MakeVariable(Name, Type), Value, Size);
}

// A miss returns false and leaves Out untouched, which lets the getters preload their fallback
// value. Out must have room for Size bytes.
bool ParameterCollectionInstance::Read(const String& Name, const VmTypePair& Type, void* Out, int32_t Size) {
  const uint8_t* Address = Store.GetValueAddress(MakeVariable(Name, Type), Size);
  if (!Address) return false;
  std::memcpy(Out, Address, size_t(Size));
  return true;
}

void ParameterCollectionInstance::SetBoolParameter(const String& Name, bool Value) {
  // True is stored as a word with all bits set, and GetBoolParameter accepts exactly that word: a
  // stored 1 reads as false.
  const int32_t Word = Value ? -1 : 0;
  Write(Name, BoolTypePair, &Word, 4);
}
void ParameterCollectionInstance::SetIntParameter(const String& Name, int32_t Value) {
  Write(Name, Int32TypePair, &Value, 4);
}
void ParameterCollectionInstance::SetFloatParameter(const String& Name, float Value) {
  Write(Name, FloatTypePair, &Value, 4);
}
void ParameterCollectionInstance::SetVector2Parameter(const String& Name, const Vector2& Value) {
  // The byte count must fit both the type pair and the C++ value: two floats make 8 bytes, three
  // make 12 and four make 16.
  Write(Name, Vector2TypePair, &Value, 8);
}
void ParameterCollectionInstance::SetVector3Parameter(const String& Name, const Vector3& Value) {
  Write(Name, Vector3TypePair, &Value, 12);
}
void ParameterCollectionInstance::SetFloat4AParameter(const String& Name, const Vector4& Value) {
  Write(Name, Float4ATypePair, &Value, 16);
}
void ParameterCollectionInstance::SetFloat4BParameter(const String& Name, const Vector4& Value) {
  Write(Name, Float4BTypePair, &Value, 16);
}
void ParameterCollectionInstance::SetFloat4CParameter(const String& Name, const Vector4& Value) {
  Write(Name, Float4CTypePair, &Value, 16);
}

bool ParameterCollectionInstance::GetBoolParameter(const String& Name) {
  int32_t Word = 0;
  return Read(Name, BoolTypePair, &Word, 4) && Word == -1;
}
int32_t ParameterCollectionInstance::GetIntParameter(const String& Name) {
  int32_t Value = 0;
  Read(Name, Int32TypePair, &Value, 4);
  return Value;
}
float ParameterCollectionInstance::GetFloatParameter(const String& Name) {
  float Value = 0.0f;
  Read(Name, FloatTypePair, &Value, 4);
  return Value;
}
Vector2 ParameterCollectionInstance::GetVector2Parameter(const String& Name) {
  Vector2 Value{0.0f, 0.0f};
  Read(Name, Vector2TypePair, &Value, 8);
  return Value;
}
Vector3 ParameterCollectionInstance::GetVector3Parameter(const String& Name) {
  Vector3 Value{0.0f, 0.0f, 0.0f};
  Read(Name, Vector3TypePair, &Value, 12);
  return Value;
}
Vector4 ParameterCollectionInstance::GetFloat4AParameter(const String& Name) {
  Vector4 Value{0.0f, 0.0f, 0.0f, 0.0f};
  Read(Name, Float4ATypePair, &Value, 16);
  return Value;
}
Vector4 ParameterCollectionInstance::GetFloat4BParameter(const String& Name) {
  Vector4 Value{0.0f, 0.0f, 0.0f, 0.0f};
  Read(Name, Float4BTypePair, &Value, 16);
  return Value;
}
Vector4 ParameterCollectionInstance::GetFloat4CParameter(const String& Name) {
  Vector4 Value{0.0f, 0.0f, 0.0f, 1.0f};
  if (!Read(Name, Float4CTypePair, &Value, 16)) Value = Vector4{0.0f, 0.0f, 0.0f, 1.0f};
  return Value;
}

void ParameterCollectionInstance::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReference(Collection, this);
  // The store's object arrays are reported here as well, so that the collector learns of the
  // objects the parameter values refer to.
  Collector.AddReferences(Store.ProviderObjects, this);
  Collector.AddReferences(Store.ObjectRefs, this);
}

// ---------------------------------------------------------------------------
// Scene instances

ParameterCollectionInstance* GetParameterCollectionInstance(const ReflectedObject* WorldContext,
                                                                  ParameterCollection* Collection) {
  // Each step can fail: no world gives no registry, and without a registry or a collection the
  // answer is null. The cast also gives null if the registry's object is of another class.
  World* Scene = ResolveWorldOfContext(GetEngineObject(), WorldContext, WorldLookupLogged);
  SceneEffectRegistry* Registry = Scene ? FindSceneEffectRegistry(Scene) : nullptr;
  if (!Registry || !Collection) return nullptr;
  return CastObject<ParameterCollectionInstance>(Registry->FindOrCreateObjectFor(Collection));
}

// The result points into the instance and is valid only as long as the instance lives.
VariableStore* FindSceneParameterStore(ReflectedObject* SceneObject) {
  auto* Instance = CastObject<ParameterCollectionInstance>(SceneObject);
  return Instance ? &Instance->Store : nullptr;
}

void PushSceneObjectParameterChanges(ReflectedObject* SceneObject) {
  auto* Instance = CastObject<ParameterCollectionInstance>(SceneObject);
  if (Instance) Instance->FlushStore();
}
