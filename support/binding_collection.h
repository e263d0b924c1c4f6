#pragma once
// Binding collections: property bindings organised as an asset.
//
// A PropertyBindingCollection holds named groups; a group holds named sets;
// a set holds one ObjectPropertyBindings per target object, which holds the
// bindings of that target and the names of director functions to call after
// them. Applying a set writes every recorded value into its targets, then
// calls the named functions on the collection's director of the target's
// world: an object of the collection's DirectorClass, made once per world
// inside a CollectionHostObject (a placeable spawned for it, which names the
// collection by path). Scripts apply sets by index or by name through the
// host object.
//
// Each object's outer is the one listed before it (a set's outer is its
// group, a group's the collection, an object binding's the set).
//
// Main thread only; nothing is locked. The director table relies on the
// director's destruction broadcast, which runs on the main thread.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/string.h"
#include "host/text/display_text.h"
#include "host/objects/field_declarations.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"
#include "host/world/world.h"
#include "support/property_binding.h"

class PropertyBindingSet;
class PropertyBindingSetGroup;
class PropertyBindingCollection;

// Default display names of new groups and sets, the root component's name of
// the host object, the parameter a four-parameter director function takes
// the target in, and the module's names.
inline constexpr char16_t PropertyBindingGroupDefaultName[] = u"Set Group 1";
inline constexpr char16_t PropertyBindingSetDefaultName[] = u"Set 001";
inline constexpr char16_t CollectionHostRootName[] = u"SceneRoot";
inline constexpr char16_t DirectorTargetParameterName[] = u"BoundObject";
inline constexpr char16_t PropertyBindingModuleName[] = u"PropertyBindingModule";
inline constexpr char16_t PropertyBindingPackageName[] = u"/Script/PropertyBindings";
static_assert(sizeof(PropertyBindingGroupDefaultName) / sizeof(char16_t) - 1 == 11);
static_assert(sizeof(PropertyBindingSetDefaultName) / sizeof(char16_t) - 1 == 7);
static_assert(sizeof(PropertyBindingModuleName) / sizeof(char16_t) - 1 == 21);

// The bindings of one target object, found by path, persistent id and weak
// reference.
class ObjectPropertyBindings : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ObjectPropertyBindings, ReflectedObject)

 public:
  ObjectPropertyBindings() = default;

  // The target: by path among loaded objects (refreshing the persistent id
  // and the weak part), else by the weak part, else by persistent id
  // (refreshing the path). Null when none lives.
  ReflectedObject* GetTarget();
  // Points the bindings at Object (path and references).
  void SetTarget(const ReflectedObject* Object);
  // The outer when it is a set, else null.
  PropertyBindingSet* GetSet() const;
  // The reflected members, then the target's path and persistent id.
  void Serialize(Archive& Ar) override;
  // Calls each of DirectorFunctionNames, in order, on the director of the
  // target's world, when the function exists there and takes 0 parameters,
  // 1 (the target) or 4 (target, collection, group, set); a parameter that
  // names a class the target is not of prevents the call.
  void CallDirectorFunctions();

  void ReportReferences(ReferenceCollector& Collector) override;

  ObjectPath TargetPath;
  LazyObjectReference TargetRef;
  DynArray<PropertyBindingBase*> Bindings;
  DynArray<InternedName> DirectorFunctionNames;
};

// Parameter blocks of the script-callable operations of sets, groups,
// collections and host objects.
struct BindingTextParameters {
  REFLECTED_STRUCT_BODY(BindingTextParameters)
  DisplayText Text;
};
struct BindingTextResultParameters {
  REFLECTED_STRUCT_BODY(BindingTextResultParameters)
  DisplayText Result;
};
struct BindingNameParameters {
  REFLECTED_STRUCT_BODY(BindingNameParameters)
  String Name;
  ReflectedObject* Result = nullptr;
};
struct BindingObjectParameters {
  REFLECTED_STRUCT_BODY(BindingObjectParameters)
  ReflectedObject* Object = nullptr;
};
struct BindingObjectResultParameters {
  REFLECTED_STRUCT_BODY(BindingObjectResultParameters)
  ReflectedObject* Result = nullptr;
};

// The stored display name of sets and groups, after their reflected
// members: from format version 2 on, DisplayName itself; older data kept it
// in LegacyDisplayName (a reflected member), which loading moves over.
void SerializeBindingDisplayName(Archive& Ar, DisplayText& DisplayName, DisplayText& LegacyDisplayName);

class PropertyBindingSet : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(PropertyBindingSet, ReflectedObject)

 public:
  PropertyBindingSet();
  void Serialize(Archive& Ar) override;

  // Applies every binding of every object binding in order, each object's
  // director functions after its bindings.
  void ApplyAll();
  // False without object bindings, or when any binding's value is not the
  // current one.
  bool IsActive();
  int32_t GetBoundObjectCount() const { return ObjectBindings.GetCount(); }
  // The target of object binding Index when it is a placeable; else (and
  // outside the list) null.
  ReflectedObject* GetBoundObject(int32_t Index);
  const DisplayText& GetDisplayName() const { return DisplayName; }
  void SetDisplayName(const DisplayText& Text) { DisplayName = Text; }
  ReflectedObject* GetExtraObject() const { return ExtraObject; }
  // The outer when it is a group, else null.
  PropertyBindingSetGroup* GetGroup() const;

  void ReportReferences(ReferenceCollector& Collector) override;

  // Script-callable forms.
  struct IndexParameters {
    REFLECTED_STRUCT_BODY(IndexParameters)
    int32_t Index = 0;
    ReflectedObject* Result = nullptr;
  };
  struct BoolResultParameters {
    REFLECTED_STRUCT_BODY(BoolResultParameters)
    bool Result = false;
  };
  struct CountParameters {
    REFLECTED_STRUCT_BODY(CountParameters)
    int32_t Result = 0;
  };
  void CallGetBoundObject(IndexParameters& P) { P.Result = GetBoundObject(P.Index); }
  void CallGetBoundObjectCount(CountParameters& P) { P.Result = GetBoundObjectCount(); }
  void CallIsActive(BoolResultParameters& P) { P.Result = IsActive(); }
  void CallGetDisplayName(BindingTextResultParameters& P) { P.Result = DisplayName; }
  void CallSetDisplayName(BindingTextParameters& P) { SetDisplayName(P.Text); }
  void CallGetExtraObject(BindingObjectResultParameters& P) { P.Result = ExtraObject; }

  DisplayText LegacyDisplayName;
  DisplayText DisplayName;
  DynArray<ObjectPropertyBindings*> ObjectBindings;
  ReflectedObject* ExtraObject = nullptr;
};

class PropertyBindingSetGroup : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(PropertyBindingSetGroup, ReflectedObject)

 public:
  PropertyBindingSetGroup();
  void Serialize(Archive& Ar) override;

  const DisplayText& GetDisplayName() const { return DisplayName; }
  void SetDisplayName(const DisplayText& Text) { DisplayName = Text; }
  int32_t GetSetCount() const { return Sets.GetCount(); }
  // Null outside 0 ... count - 1.
  PropertyBindingSet* GetSet(int32_t Index) const;
  // The first set whose display name's text equals Name.
  PropertyBindingSet* FindSetByName(const String& Name) const;
  // The outer when it is a collection, else null.
  PropertyBindingCollection* GetCollection() const;

  void ReportReferences(ReferenceCollector& Collector) override;

  // Script-callable forms.
  void CallGetDisplayName(BindingTextResultParameters& P) { P.Result = DisplayName; }
  void CallSetDisplayName(BindingTextParameters& P) { SetDisplayName(P.Text); }
  void CallGetSetCount(PropertyBindingSet::CountParameters& P) { P.Result = GetSetCount(); }
  void CallGetSet(PropertyBindingSet::IndexParameters& P) { P.Result = GetSet(P.Index); }
  void CallFindSetByName(BindingNameParameters& P) { P.Result = FindSetByName(P.Name); }

  DisplayText LegacyDisplayName;
  DisplayText DisplayName;
  // Starts true; nothing here reads it.
  bool Expanded = true;
  DynArray<PropertyBindingSet*> Sets;
};

// The base of the director classes: broadcasts OnDestroyed with itself from
// its destructor.
class DirectorObjectBase : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(DirectorObjectBase, ReflectedObject)

 public:
  DirectorObjectBase() = default;
  ~DirectorObjectBase() override;
  DirectorObjectBase& operator=(const DirectorObjectBase&) { return *this; }

  MulticastDelegate<DirectorObjectBase*> OnDestroyed;
};

class PropertyBindingCollection : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(PropertyBindingCollection, ReflectedObject)

 public:
  PropertyBindingCollection() = default;
  // Copies the director class and the groups, never the directors.
  PropertyBindingCollection& operator=(const PropertyBindingCollection& Other);

  int32_t GetGroupCount() const { return Groups.GetCount(); }
  // Null outside 0 ... count - 1.
  PropertyBindingSetGroup* GetGroup(int32_t Index) const;
  // The first group whose display name's text equals Name.
  PropertyBindingSetGroup* FindGroupByName(const String& Name) const;

  // The director of Target's world: the one made before while it lives,
  // else a new one inside the world's host object of this collection
  // (spawned when there is none). Null for a null or dying target, or when
  // nothing could be made.
  ReflectedObject* GetOrCreateDirector(ReflectedObject* Target);
  // Forgets Director under every world it is kept for (it is not destroyed).
  void RemoveDirector(ReflectedObject* Director);
  // The reflected members, then the director class by path (a class that
  // is not registered loads as none).
  void Serialize(Archive& Ar) override;

  void ReportReferences(ReferenceCollector& Collector) override;

  // Script-callable forms.
  void CallGetGroupCount(PropertyBindingSet::CountParameters& P) { P.Result = GetGroupCount(); }
  void CallGetGroup(PropertyBindingSet::IndexParameters& P) { P.Result = GetGroup(P.Index); }
  void CallFindGroupByName(BindingNameParameters& P) { P.Result = FindGroupByName(P.Name); }

  ReflectedClass* DirectorClass = nullptr;
  DynArray<PropertyBindingSetGroup*> Groups;
  // One director per world; not saved.
  HashMap<World*, ReflectedObject*> Directors;
};

// The placeable that carries a collection's directors in a world.
class CollectionHostObject : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(CollectionHostObject, PlaceableObject)

 public:
  CollectionHostObject();

  // The collection named by CollectionPath: the loaded one; else, with
  // AllowLoad, loaded at once (or requested asynchronously while other
  // loads run, which gives null until it is in memory).
  PropertyBindingCollection* GetCollection(bool AllowLoad);
  void SetCollection(const ReflectedObject* Collection);
  // The reflected members, then CollectionPath.
  void Serialize(Archive& Ar) override;
  // Applies set SetIndex of group GroupIndex; false when either is outside
  // its list or missing, or there is no collection.
  bool ApplySetByIndex(int32_t GroupIndex, int32_t SetIndex);
  // Applies the first set named SetName in the groups named GroupName (all
  // groups of that name are searched, in order).
  bool ApplySetByName(const String& GroupName, const String& SetName);

  // Script-callable forms.
  struct ApplyByIndexParameters {
    REFLECTED_STRUCT_BODY(ApplyByIndexParameters)
    int32_t GroupIndex = 0;
    int32_t SetIndex = 0;
    bool Result = false;
  };
  struct ApplyByNameParameters {
    REFLECTED_STRUCT_BODY(ApplyByNameParameters)
    String GroupName;
    String SetName;
    bool Result = false;
  };
  struct GetCollectionParameters {
    REFLECTED_STRUCT_BODY(GetCollectionParameters)
    bool AllowLoad = true;
    ReflectedObject* Result = nullptr;
  };
  void CallApplySetByIndex(ApplyByIndexParameters& P) { P.Result = ApplySetByIndex(P.GroupIndex, P.SetIndex); }
  void CallApplySetByName(ApplyByNameParameters& P) { P.Result = ApplySetByName(P.GroupName, P.SetName); }
  void CallGetCollection(GetCollectionParameters& P) { P.Result = GetCollection(P.AllowLoad); }
  void CallSetCollection(BindingObjectParameters& P) { SetCollection(P.Object); }

  ObjectPath CollectionPath;
};

// The ObjectPropertyBindings class, and the package the module's classes
// are registered under.
ReflectedClass* GetObjectPropertyBindingsClass();
const char16_t* GetPropertyBindingPackageName();
