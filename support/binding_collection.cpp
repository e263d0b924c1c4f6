// Binding collections, their groups, sets and object bindings, directors and
// the host object.
#include "support/binding_collection.h"

#include "core/text_compare.h"
#include "host/io/archive.h"
#include "host/objects/field_declarations.h"
#include "host/objects/functions.h"
#include "host/startup/modules.h"
#include "host/world/scene_component.h"
#include "support/property_binding_kinds.h"

// Registers the binding classes and their script-callable functions, and implements applying a set
// of recorded values to the objects it targets. A host object resolves its collection from a path,
// picks a set by index or name and runs it; the set walks its object bindings, applies each
// binding, then calls the named director functions. Directors are made on demand, one per world,
// inside a host object spawned there, and the collection's table forgets them through their
// destruction broadcast. Targets are held by path with a weak reference as fallback, so each use
// looks them up again and must accept null.
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(ObjectPropertyBindings, PropertyBindingPackageName, 0,
    REFLECTED_FIELD(Bindings)
    REFLECTED_FIELD(DirectorFunctionNames))

DEFINE_REFLECTED_STRUCT_NAMED(PropertyBindingSet::IndexParameters, u"BindingSetIndexParameters",
    REFLECTED_PARAMETER(Index, 0, nullptr)
    REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(PropertyBindingSet::BoolResultParameters, u"BindingSetBoolResultParameters",
    REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(PropertyBindingSet::CountParameters, u"BindingSetCountParameters",
    REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))

DEFINE_REFLECTED_STRUCT(BindingTextParameters, REFLECTED_PARAMETER(Text, 0, nullptr))
DEFINE_REFLECTED_STRUCT(BindingTextResultParameters, REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))
DEFINE_REFLECTED_STRUCT(BindingNameParameters,
    REFLECTED_PARAMETER(Name, 0, nullptr)
    REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))
DEFINE_REFLECTED_STRUCT(BindingObjectParameters, REFLECTED_PARAMETER(Object, 0, nullptr))
DEFINE_REFLECTED_STRUCT(BindingObjectResultParameters, REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))

// The display names of sets and groups are stored by their own routine,
// after the reflected members (SerializeBindingDisplayName).
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(PropertyBindingSet, PropertyBindingPackageName, 0,
    REFLECTED_FIELD(LegacyDisplayName)
    REFLECTED_FIELD(ObjectBindings)
    REFLECTED_FIELD(ExtraObject)
    REFLECTED_FUNCTION_NAMED(u"GetDisplayName", CallGetDisplayName, BindingTextResultParameters)
    REFLECTED_FUNCTION_NAMED(u"SetDisplayName", CallSetDisplayName, BindingTextParameters)
    REFLECTED_FUNCTION_NAMED(u"GetBoundObject", CallGetBoundObject, PropertyBindingSet::IndexParameters)
    REFLECTED_FUNCTION_NAMED(u"GetBoundObjectCount", CallGetBoundObjectCount, PropertyBindingSet::CountParameters)
    REFLECTED_FUNCTION_NO_PARAMETERS(ApplyAll)
    REFLECTED_FUNCTION_NAMED(u"IsActive", CallIsActive, PropertyBindingSet::BoolResultParameters)
    REFLECTED_FUNCTION_NAMED(u"GetExtraObject", CallGetExtraObject, BindingObjectResultParameters))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(PropertyBindingSetGroup, PropertyBindingPackageName, 0,
    REFLECTED_FIELD(LegacyDisplayName)
    REFLECTED_FIELD(Expanded)
    REFLECTED_FIELD(Sets)
    REFLECTED_FUNCTION_NAMED(u"GetDisplayName", CallGetDisplayName, BindingTextResultParameters)
    REFLECTED_FUNCTION_NAMED(u"SetDisplayName", CallSetDisplayName, BindingTextParameters)
    REFLECTED_FUNCTION_NAMED(u"GetSetCount", CallGetSetCount, PropertyBindingSet::CountParameters)
    REFLECTED_FUNCTION_NAMED(u"GetSet", CallGetSet, PropertyBindingSet::IndexParameters)
    REFLECTED_FUNCTION_NAMED(u"FindSetByName", CallFindSetByName, BindingNameParameters))

DEFINE_REFLECTED_CLASS(DirectorObjectBase, PropertyBindingPackageName, 0)

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(PropertyBindingCollection, PropertyBindingPackageName, 0,
    REFLECTED_FIELD(Groups)
    REFLECTED_FUNCTION_NAMED(u"GetGroupCount", CallGetGroupCount, PropertyBindingSet::CountParameters)
    REFLECTED_FUNCTION_NAMED(u"GetGroup", CallGetGroup, PropertyBindingSet::IndexParameters)
    REFLECTED_FUNCTION_NAMED(u"FindGroupByName", CallFindGroupByName, BindingNameParameters))

DEFINE_REFLECTED_STRUCT_NAMED(CollectionHostObject::ApplyByIndexParameters, u"CollectionApplyByIndexParameters",
    REFLECTED_PARAMETER(GroupIndex, 0, nullptr)
    REFLECTED_PARAMETER(SetIndex, 0, nullptr)
    REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(CollectionHostObject::ApplyByNameParameters, u"CollectionApplyByNameParameters",
    REFLECTED_PARAMETER(GroupName, 0, nullptr)
    REFLECTED_PARAMETER(SetName, 0, nullptr)
    REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(CollectionHostObject::GetCollectionParameters, u"CollectionGetCollectionParameters",
    REFLECTED_PARAMETER(AllowLoad, 0, u"true")
    REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(CollectionHostObject, PropertyBindingPackageName, 0,
    REFLECTED_FUNCTION_NAMED(u"ApplySetByIndex", CallApplySetByIndex, CollectionHostObject::ApplyByIndexParameters)
    REFLECTED_FUNCTION_NAMED(u"ApplySetByName", CallApplySetByName, CollectionHostObject::ApplyByNameParameters)
    REFLECTED_FUNCTION_NAMED(u"GetCollection", CallGetCollection, CollectionHostObject::GetCollectionParameters)
    REFLECTED_FUNCTION_NAMED(u"SetCollection", CallSetCollection, BindingObjectParameters))

namespace {

// The module's one registration: a module object with only the base table.
uint8_t PropertyBindingModuleRegistrant = 0;
// The constant exists for its initialiser, which registers the module while static objects are
// being set up; nothing reads its value, hence the attribute.
[[maybe_unused]] const int32_t PropertyBindingModuleRegistration =
    RegisterModule(&PropertyBindingModuleRegistrant, PropertyBindingModuleName, CreateDefaultModule);

// Reads the object's table index, so Object must be non-null and still readable. An object with no
// table entry counts as doomed. The relaxed load is enough because only this one flag word is
// examined.
bool IsDoomedInTable(const ReflectedObject* Object) {
  const ObjectTableEntry* Entry = GetObjectTableEntry(Object->GetObjectIndex());
  return !Entry || (Entry->Flags.load(std::memory_order_relaxed) & ObjectTableFlagsDoomed) != 0;
}

// Live in its table slot, and not doomed.
bool IsUsableObject(const ReflectedObject* Object) {
  // The order matters: the liveness test runs first, and only a pointer that passes it is
  // dereferenced for its table index.
  return PropertyBindingBase::IsObjectAlive(Object) && !IsDoomedInTable(Object);
}

// Compares the display text in its string form, with zero meaning equal. The temporary string
// lives until the end of the full expression, so the pointer taken from it stays valid during the
// comparison.
bool DisplayNameIs(const DisplayText& Text, const String& Name) {
  return CompareWideText(Text.ToString().GetText(), Name.GetText()) == 0;
}

// Leaves out the return value even when it also carries the parameter flag. A function with one
// input and a result therefore counts as one parameter and takes the single-target path in
// CallDirectorFunctions.
bool IsParameter(const ReflectedField* Field) {
  return Field->HasAnyFlags(FieldFlagParameter) && !Field->HasAnyFlags(FieldFlagReturnParameter);
}

// An object-reference parameter accepts Object when it names no class, or
// Object is of that class.
bool AcceptsObject(const ReflectedField* Parameter, const ReflectedObject* Object) {
  // A parameter that is not an object reference is refused outright. When the parameter does name
  // a class, a null Object is refused as well.
  if (!Parameter->HasAnyCastFlags(CastFlagObject)) return false;
  const ReflectedClass* Referenced = Parameter->GetReferencedClass();
  return !Referenced || (Object && Object->IsA(Referenced));
}

// An object path as its text.
void SerializeObjectPath(Archive& Ar, ObjectPath& Path) {
  String Text = Ar.IsLoading() ? String() : Path.ToString();
  Ar.SerializeString(Text);
  // Path is assigned only while loading, so saving never alters it. A failed read or an empty text
  // gives an empty path instead of parsing partial data.
  if (Ar.IsLoading()) Path = Ar.HasError() || Text.IsEmpty() ? ObjectPath() : ObjectPath::FromText(Text.GetText());
}

// Does no class check of its own; the single-parameter path of CallDirectorFunctions runs
// AcceptsObject before it. Block is the start of the whole parameter block, from which the field
// works out its own address.
void StoreObjectParameter(const ReflectedField* Parameter, void* Block, ReflectedObject* Object) {
  Parameter->SetObjectValue(Parameter->ContainerToValue(Block), Object);
}

// Bound to a director's destruction broadcast: forgets the director in its
// collection, found again by a weak reference (the collection may go
// first, and one that is going keeps its table as it is).
struct DirectorDestroyedCallable {
  WeakObjectReference Collection;
  void operator()(DirectorObjectBase* Destroyed) const {
    // The static cast holds because GetOrCreateDirector, which builds this callable, puts the
    // collection itself in the weak reference.
    auto* Owner = static_cast<PropertyBindingCollection*>(Collection.Get(true));
    if (Owner && !IsDoomedInTable(Owner)) Owner->RemoveDirector(Destroyed);
  }
};

}  // namespace

// Must run after the reflected members, since the older layout needs LegacyDisplayName already
// read. With version 1 data and a legacy name "Night", DisplayName becomes "Night" and the legacy
// field is emptied. If the legacy name is empty, DisplayName keeps what it had, which for a new
// object is the constructor's default.
void SerializeBindingDisplayName(Archive& Ar, DisplayText& DisplayName, DisplayText& LegacyDisplayName) {
  // Declared before the version is queried below, as the layout to read or write is chosen from
  // that version.
  Ar.DeclareFormatVersion(PropertyBindingFormatVersionKey);
  if (Ar.GetFormatVersion(PropertyBindingFormatVersionKey) > 1) {
    Ar.SerializeDisplayText(DisplayName);
  } else if (Ar.IsLoading() && !LegacyDisplayName.IsEmpty()) {
    DisplayName = LegacyDisplayName;
    DisplayText::InitEmpty(LegacyDisplayName);
  }
}

ReflectedClass* GetObjectPropertyBindingsClass() { return ObjectPropertyBindings::StaticClass(); }
const char16_t* GetPropertyBindingPackageName() { return PropertyBindingPackageName; }

// ---------------------------------------------------------------------------
// Object bindings

ReflectedObject* ObjectPropertyBindings::GetTarget() {
  // A path without a package name means no target, and the weak reference is then not consulted at
  // all.
  if (TargetPath.PackageName.IsNone()) return nullptr;
  // The lookup works on a copy, so TargetPath stays as stored whatever the lookup does to the path
  // it is run on.
  ObjectPath Copy = TargetPath;
  ReflectedObject* Found = Copy.FindLoadedObject();
  if (Found && !IsDoomedInTable(Found)) {
    TargetRef.Set(Found);
    TargetRef.Tag = GetLazyReferenceTag();
    return Found;
  }
  // Reached when the path finds nothing or finds a doomed object. If the target moved from path A
  // to path B, A fails, the reference still finds the object, and TargetPath is rewritten to B so
  // the next call succeeds by path. When both fail, TargetPath is kept, so a target loaded later
  // can still be found.
  Found = TargetRef.Get();
  if (!Found) return nullptr;
  TargetPath = ObjectPath::FromObject(Found);
  return Found;
}

// Path and reference are set together. GetTarget tries the path first, so changing only the
// reference would go on finding the old object while that one is loaded.
void ObjectPropertyBindings::SetTarget(const ReflectedObject* Object) {
  TargetPath = ObjectPath::FromObject(Object);
  TargetRef.Set(Object);
}

void ObjectPropertyBindings::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  SerializeObjectPath(Ar, TargetPath);
  Ar.SerializeGuid(TargetRef.PersistentId);
  // The weak part is not stored. Clearing it after a load keeps a reference from before the load
  // from answering for the newly read path and id.
  if (Ar.IsLoading()) TargetRef.Weak.Reset();
}

PropertyBindingSet* ObjectPropertyBindings::GetSet() const { return CastObject<PropertyBindingSet>(GetOuter()); }

void ObjectPropertyBindings::CallDirectorFunctions() {
  auto* Collection = static_cast<PropertyBindingCollection*>(GetTypedOuter(PropertyBindingCollection::StaticClass()));
  // Target and director are looked up again for each name, because a function called in an earlier
  // round may have destroyed either one. Without a collection among the outers there is no
  // director, and every name is skipped.
  for (const InternedName& Name : DirectorFunctionNames) {
    ReflectedObject* Target = GetTarget();
    ReflectedObject* Director = Collection ? Collection->GetOrCreateDirector(Target) : nullptr;
    if (!Director) continue;
    ReflectedFunction* Function = Director->FindFunctionIfPresent(Name);
    if (!Function) continue;

    // Collects the inputs in the iterator's order; their number alone decides which of the calling
    // forms below applies.
    DynArray<const ReflectedField*> Parameters;
    for (ReflectedFieldIterator It(Function, true, true, true); It; ++It) {
      if (IsParameter(*It)) Parameters.Add(*It);
    }
    if (Parameters.IsEmpty()) {
      Director->CallFunction(Function, nullptr);
      continue;
    }
    // The block lives until the end of this loop round, so it outlasts the call that reads it.
    ScriptParameterBlock Block(Function);
    if (Parameters.GetCount() == 1) {
      if (!AcceptsObject(Parameters[0], Target)) continue;
      StoreObjectParameter(Parameters[0], Block.GetData(), Target);
    } else if (Parameters.GetCount() == 4) {
      // Climbs from set to group to collection through direct outers. A missing link leaves that
      // value and those above it null, and the call can still go ahead.
      PropertyBindingSet* Set = GetSet();
      PropertyBindingSetGroup* Group = Set ? Set->GetGroup() : nullptr;
      PropertyBindingCollection* Owner = Group ? Group->GetCollection() : nullptr;
      // The block is {target, collection, group, set}; an object parameter
      // refuses a value of another class (it stays null).
      ReflectedObject* const Values[4] = {Target, Owner, Group, Set};
      for (int32_t i = 0; i < 4; ++i) {
        // Values are matched by position, not by name or type. A parameter that is not an object
        // reference keeps what the block holds for it, and the following ones still get the value
        // of their own position.
        if (Parameters[i]->HasAnyCastFlags(CastFlagObject)) {
          StoreObjectParameter(Parameters[i], Block.GetData(), Values[i]);
        }
      }
      // Decides whether the filled block is used. The function needs a non-deprecated object
      // parameter with the target's name, and that parameter must accept the target. If it is
      // typed for a class the target is not of, the function is skipped, even though the other
      // three values were stored.
      const InternedName TargetName(DirectorTargetParameterName);
      const ReflectedField* TargetParameter = nullptr;
      for (ReflectedFieldIterator It = MakeObjectFieldIterator(Function, true, true, true); It; ++It) {
        if (It->HasAnyCastFlags(CastFlagObject) && It->Name == TargetName &&
            !It->HasAnyFlags(FieldFlagDeprecated)) {
          TargetParameter = *It;
          break;
        }
      }
      if (!TargetParameter || !AcceptsObject(TargetParameter, Target)) continue;
    } else {
      // Functions with two, three or more than four inputs are passed over, and the loop goes on
      // to the next name.
      continue;
    }
    Director->CallFunction(Function, Block.GetData());
  }
}

void ObjectPropertyBindings::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  // Reports the bindings but not the target, which is held only by path and weak reference, so
  // these bindings do not keep it in memory.
  Collector.AddReferences(Bindings, this);
}

// ---------------------------------------------------------------------------
// Sets and groups

PropertyBindingSet::PropertyBindingSet()
    : DisplayName(DisplayText::FromString(String(PropertyBindingSetDefaultName))) {}

void PropertyBindingSet::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  SerializeBindingDisplayName(Ar, DisplayName, LegacyDisplayName);
}

// Works object by object. With objects A and B the order is A's bindings, A's director functions,
// B's bindings, B's director functions, so A's functions run before B's values are written. Null
// entries in either list are skipped.
void PropertyBindingSet::ApplyAll() {
  for (ObjectPropertyBindings* Object : ObjectBindings) {
    if (!Object) continue;
    for (PropertyBindingBase* Binding : Object->Bindings) {
      if (Binding) Binding->Apply();
    }
    Object->CallDirectorFunctions();
  }
}

// Stops at the first binding that differs. A non-empty list whose entries are null or hold no
// bindings gives true, since nothing disagrees. Director functions play no part in the answer.
bool PropertyBindingSet::IsActive() {
  if (ObjectBindings.IsEmpty()) return false;
  for (ObjectPropertyBindings* Object : ObjectBindings) {
    if (!Object) continue;
    for (PropertyBindingBase* Binding : Object->Bindings) {
      if (Binding && !Binding->IsValueCurrent()) return false;
    }
  }
  return true;
}

// GetBoundObjectCount counts every entry, including null ones and those whose target is missing or
// not a placeable, so a loop up to that count must expect null here.
ReflectedObject* PropertyBindingSet::GetBoundObject(int32_t Index) {
  if (Index < 0 || Index >= ObjectBindings.GetCount() || !ObjectBindings[Index]) return nullptr;
  ReflectedObject* Target = ObjectBindings[Index]->GetTarget();
  return Target && Target->IsA(GetPlaceableObjectClass()) ? Target : nullptr;
}

PropertyBindingSetGroup* PropertyBindingSet::GetGroup() const {
  return CastObject<PropertyBindingSetGroup>(GetOuter());
}

void PropertyBindingSet::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReferences(ObjectBindings, this);
  Collector.AddReference(ExtraObject, this);
}

PropertyBindingSetGroup::PropertyBindingSetGroup()
    : DisplayName(DisplayText::FromString(String(PropertyBindingGroupDefaultName))) {}

void PropertyBindingSetGroup::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  SerializeBindingDisplayName(Ar, DisplayName, LegacyDisplayName);
}

// Null can also come from an index inside the list, when the entry itself is null.
PropertyBindingSet* PropertyBindingSetGroup::GetSet(int32_t Index) const {
  return Index >= 0 && Index < Sets.GetCount() ? Sets[Index] : nullptr;
}

PropertyBindingSet* PropertyBindingSetGroup::FindSetByName(const String& Name) const {
  for (PropertyBindingSet* Set : Sets) {
    if (Set && DisplayNameIs(Set->DisplayName, Name)) return Set;
  }
  return nullptr;
}

PropertyBindingCollection* PropertyBindingSetGroup::GetCollection() const {
  return CastObject<PropertyBindingCollection>(GetOuter());
}

void PropertyBindingSetGroup::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReferences(Sets, this);
}

// ---------------------------------------------------------------------------
// Directors and the collection

DirectorObjectBase::~DirectorObjectBase() { OnDestroyed.Broadcast(this); }

// Copies the group pointers, not the groups, so both collections then list the same group objects,
// whose outers are unchanged. Directors are left alone because each sits inside a host that names
// its own collection by path.
PropertyBindingCollection& PropertyBindingCollection::operator=(const PropertyBindingCollection& Other) {
  DirectorClass = Other.DirectorClass;
  Groups = Other.Groups;
  return *this;
}

PropertyBindingSetGroup* PropertyBindingCollection::GetGroup(int32_t Index) const {
  return Index >= 0 && Index < Groups.GetCount() ? Groups[Index] : nullptr;
}

PropertyBindingSetGroup* PropertyBindingCollection::FindGroupByName(const String& Name) const {
  for (PropertyBindingSetGroup* Group : Groups) {
    if (Group && DisplayNameIs(Group->DisplayName, Name)) return Group;
  }
  return nullptr;
}

ReflectedObject* PropertyBindingCollection::GetOrCreateDirector(ReflectedObject* Target) {
  if (!Target || IsDoomedInTable(Target)) return nullptr;
  World* TargetWorld = Target->GetWorld();
  if (!TargetWorld) return nullptr;
  // An entry may outlast its director, so the stored pointer is tested before use. An unusable one
  // falls through to the creation steps below.
  if (ReflectedObject* const* Known = Directors.Find(TargetWorld)) {
    if (*Known && IsUsableObject(*Known)) return *Known;
  }

  CollectionHostObject* Host = nullptr;
  DynArray<PlaceableObject*> Hosts;
  GetAllObjectsOfClass(TargetWorld, CollectionHostObject::StaticClass(), Hosts);
  for (PlaceableObject* Candidate : Hosts) {
    auto* Found = static_cast<CollectionHostObject*>(Candidate);
    // Passing false keeps this search from loading anything. That loses no match, because a host
    // whose collection is not in memory cannot be naming this one.
    if (!Found->CollectionPath.IsEmpty() && Found->GetCollection(false) == this) {
      Host = Found;
      break;
    }
  }
  if (!Host) {
    Host = static_cast<CollectionHostObject*>(TargetWorld->SpawnEntity(CollectionHostObject::StaticClass()));
    if (!Host) return nullptr;
    // Stores this collection's path in the new host, which is what lets the search above find it
    // next time instead of spawning another.
    Host->SetCollection(this);
  }

  if (!DirectorClass || !ValidateNewObjectOwner(Host, u"PropertyBindingCollection::GetOrCreateDirector")) {
    return nullptr;
  }
  // The host becomes the director's outer, which ties the director to a placeable in the target's
  // world.
  ReflectedObject* Director = ConstructObject(DirectorClass, Host, nullptr, 0x40);
  if (!Director) return nullptr;
  // Only classes derived from DirectorObjectBase announce their destruction. A director of another
  // class leaves its entry in the table, where the usability test at the top of this method
  // rejects it later.
  if (auto* WithBroadcast = CastObject<DirectorObjectBase>(Director)) {
    WithBroadcast->OnDestroyed.AddLambda(DirectorDestroyedCallable{WeakObjectReference(this)});
  }
  Directors.Add(TargetWorld, Director);
  return Director;
}

void PropertyBindingCollection::RemoveDirector(ReflectedObject* Director) {
  // Gathers the keys first and removes them afterwards, so the table is not changed while it is
  // being walked.
  DynArray<World*> Worlds;
  for (auto& Pair : Directors) {
    if (Pair.Value == Director) Worlds.Add(Pair.Key);
  }
  for (World* Key : Worlds) Directors.Remove(Key);
}

void PropertyBindingCollection::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  String ClassPath;
  // A class B in package /Game/A is written as "/Game/A.B". With no director class an empty string
  // is still written, so the stored layout is the same in both cases.
  if (!Ar.IsLoading() && DirectorClass) {
    ClassPath = DirectorClass->GetPackage();
    ClassPath += u".";
    ClassPath += DirectorClass->GetName();
  }
  Ar.SerializeString(ClassPath);
  if (!Ar.IsLoading()) return;
  // Cleared before the lookup, so a read error or an empty path leaves no director class instead
  // of the one held before loading.
  DirectorClass = nullptr;
  if (!Ar.HasError() && !ClassPath.IsEmpty()) DirectorClass = LoadClassByPath(nullptr, nullptr, ClassPath.GetText());
}

void PropertyBindingCollection::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  // Directors are not reported here, so the table does not keep them alive; that is why entries
  // are removed on destruction and tested on lookup.
  Collector.AddReferences(Groups, this);
}

// ---------------------------------------------------------------------------
// The host object

CollectionHostObject::CollectionHostObject() {
  SetRootComponent(static_cast<SceneComponent*>(CreateNamedSubobject(this, InternedName(CollectionHostRootName),
                                                                     SceneComponent::StaticClass(),
                                                                     SceneComponent::StaticClass(), true, false)));
}

PropertyBindingCollection* CollectionHostObject::GetCollection(bool AllowLoad) {
  if (CollectionPath.PackageName.IsNone()) return nullptr;
  // A loaded object of another class counts as not found, and the steps below are then tried.
  if (auto* Loaded = CastObject<PropertyBindingCollection>(CollectionPath.FindLoadedObject())) return Loaded;
  if (!AllowLoad) return nullptr;
  // The blocking load is used only while no asynchronous loading is active.
  if (!IsAsyncLoadingActive()) return CastObject<PropertyBindingCollection>(CollectionPath.LoadObject(0));
  // Other loads are running: ask for the package and answer null until it
  // is in memory (a path of a package alone names no package to ask for).
  const String Package = CollectionPath.SubPath.IsEmpty() ? String() : CollectionPath.PackageName.ToString();
  // Nothing records that a request was made, so each call during the wait asks again. The apply
  // methods return false in the meantime, and their callers have to try again later.
  RequestAsyncPackageLoad(Package.GetText());
  return nullptr;
}

void CollectionHostObject::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  SerializeObjectPath(Ar, CollectionPath);
}

// Keeps only the path, so the host does not hold the collection in memory, and GetCollection
// resolves the path on every call.
void CollectionHostObject::SetCollection(const ReflectedObject* Collection) {
  CollectionPath = ObjectPath::FromObject(Collection);
}

// True means the set was found and ApplyAll was run, not that every binding had a target to write
// to. A collection still waiting for an asynchronous load gives false, just like a bad index.
bool CollectionHostObject::ApplySetByIndex(int32_t GroupIndex, int32_t SetIndex) {
  PropertyBindingCollection* Collection = GetCollection(true);
  PropertyBindingSetGroup* Group = Collection ? Collection->GetGroup(GroupIndex) : nullptr;
  PropertyBindingSet* Set = Group ? Group->GetSet(SetIndex) : nullptr;
  if (!Set) return false;
  Set->ApplyAll();
  return true;
}

bool CollectionHostObject::ApplySetByName(const String& GroupName, const String& SetName) {
  PropertyBindingCollection* Collection = GetCollection(true);
  if (!Collection) return false;
  // Every group of that name is searched, not only the first.
  for (PropertyBindingSetGroup* Group : Collection->Groups) {
    // If two groups are called "Day" and only the second holds a set "Noon", the first is searched
    // without result and the second supplies the set. FindGroupByName would stop at the first
    // group, so it is not used here.
    if (!Group || !DisplayNameIs(Group->DisplayName, GroupName)) continue;
    if (PropertyBindingSet* Set = Group->FindSetByName(SetName)) {
      Set->ApplyAll();
      // Returns after the first match, so later sets with the same names are not applied.
      return true;
    }
  }
  return false;
}
