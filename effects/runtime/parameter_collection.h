#pragma once
// Parameter collections: an asset that declares named, typed parameters
// with default values that many effects read. The collection owns a default
// instance holding the values; each scene's effect registry makes its own
// instance, a copy of the default one, on first request and flushes it
// every frame so that written values reach every store bound to it.
//
// Threads: the main thread only.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "core/math/math_types.h"
#include "effects/runtime/variable_store.h"
#include "effects/runtime/vm_variable.h"
#include "host/io/format_version.h"
#include "host/objects/objects.h"

class ParameterCollection;

class ParameterCollectionInstance : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ParameterCollectionInstance, ReflectedObject)

 public:
  ParameterCollectionInstance() { Store.SetOwner(this); }
  ParameterCollectionInstance& operator=(const ParameterCollectionInstance& Other) {
    Collection = Other.Collection;
    OverriddenParameters = Other.OverriddenParameters;
    Store = Other.Store;
    Store.SetOwner(this);
    return *this;
  }

  // Sorts the store read back from storage, then refreshes it.
  void AfterLoad() override;
  // Rebuilds Store from the collection's parameter list: a parameter keeps
  // its value in the default instance, and in another instance only while
  // OverriddenParameters lists it; the others take the default instance's
  // value (provider objects: a copy of the default instance's, owned by this
  // instance), or their own default when the default instance lacks them.
  void Refresh();
  void FlushStore() { Store.Flush(); }

  // Typed values by parameter name (without the collection's prefix). A
  // setter writes only a parameter the store holds; a getter of a missing
  // parameter returns false, zero, or (0, 0, 0, 1) for the C four-float
  // type. Neither adds a parameter.
  void SetBoolParameter(const String& Name, bool Value);
  void SetIntParameter(const String& Name, int32_t Value);
  void SetFloatParameter(const String& Name, float Value);
  void SetVector2Parameter(const String& Name, const Vector2& Value);
  void SetVector3Parameter(const String& Name, const Vector3& Value);
  void SetFloat4AParameter(const String& Name, const Vector4& Value);
  void SetFloat4BParameter(const String& Name, const Vector4& Value);
  void SetFloat4CParameter(const String& Name, const Vector4& Value);
  bool GetBoolParameter(const String& Name);
  int32_t GetIntParameter(const String& Name);
  float GetFloatParameter(const String& Name);
  Vector2 GetVector2Parameter(const String& Name);
  Vector3 GetVector3Parameter(const String& Name);
  Vector4 GetFloat4AParameter(const String& Name);
  Vector4 GetFloat4BParameter(const String& Name);
  Vector4 GetFloat4CParameter(const String& Name);

  void ReportReferences(ReferenceCollector& Collector) override;

  ParameterCollection* Collection = nullptr;
  DynArray<VmVariable> OverriddenParameters;
  VariableStore Store;

 private:
  // The stored variable of Name with Type.
  VmVariable MakeVariable(const String& Name, const VmTypePair& Type) const;
  bool Write(const String& Name, const VmTypePair& Type, const void* Value, int32_t Size);
  bool Read(const String& Name, const VmTypePair& Type, void* Out, int32_t Size);
};

class ParameterCollection : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ParameterCollection, ReflectedObject)

 public:
  // The name of the default instance inside its collection.
  static constexpr const char16_t* DefaultInstanceName = u"DefaultInstance";

  ParameterCollection();
  ParameterCollection& operator=(const ParameterCollection&) = delete;
  // Completes the default instance's load and gives the collection an id
  // when it has none.
  void AfterLoad() override;
  // The prefix of the stored names of the collection's parameters:
  // "NPC." + CollectionName + ".".
  String GetNamePrefix() const;
  void ReportReferences(ReferenceCollector& Collector) override;

  InternedName CollectionName;
  DynArray<VmVariable> Parameters;
  ParameterCollectionInstance* DefaultInstance = nullptr;
  Guid Id;
};

// The per-scene instance of Collection in the world of WorldContext (one of
// the running engine's worlds), made on first request; null without a
// world, a registry or a collection.
ParameterCollectionInstance* GetParameterCollectionInstance(const ReflectedObject* WorldContext,
                                                                  ParameterCollection* Collection);

// The parameter store of a scene object (a collection instance), or null.
VariableStore* FindSceneParameterStore(ReflectedObject* SceneObject);
// Pushes a scene object's changed parameters into the stores bound to it.
void PushSceneObjectParameterChanges(ReflectedObject* SceneObject);
