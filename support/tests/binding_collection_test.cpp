/*
 * Builds small binding collections against a test world and checks how their sets are looked up,
 * applied, saved and loaded. The fixture makes a collection, a prop with one number and a host
 * object that refers to the collection; its helpers then fill the collection with groups and sets.
 * Applying a set writes the recorded number into the prop and afterwards calls the named functions
 * of a director, which the collection keeps per world. Tests therefore read the outcome from the
 * prop's Level and from what the director has stored. The host has to be given its collection
 * before sets are applied through it, and a set's value has to be recorded before it can be
 * applied.
 */
#include <gtest/gtest.h>

#include "host/io/archive.h"
#include "host/objects/field_declarations.h"
#include "host/objects/functions.h"
#include "host/startup/modules.h"
#include "host/tasks/ticker.h"
#include "host/testing/text_testing.h"
#include "host/testing/world_testing.h"
#include "support/binding_collection.h"
#include "support/property_binding_kinds.h"

// An entity with one bound number.
class CollectionTestProp : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(CollectionTestProp, PlaceableObject)

 public:
  CollectionTestProp() = default;
  // Copies nothing: after an assignment the left side still has its own Level.
  CollectionTestProp& operator=(const CollectionTestProp&) { return *this; }
  int32_t Level = 0;
};
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(CollectionTestProp, u"/Script/SupportTests", 0,
    REFLECTED_FIELD(Level))

// A director that records what it is called with.
class CollectionTestDirector : public DirectorObjectBase {
  DECLARE_REFLECTED_CLASS(CollectionTestDirector, DirectorObjectBase)

 public:
  CollectionTestDirector() = default;

  struct OneParameter {
    REFLECTED_STRUCT_BODY(OneParameter)
    PlaceableObject* BoundObject = nullptr;
  };
  // Every member is filled by the caller of the function, which finds it by type and name; the
  // director test expects the bound prop and the collection, group and set that the applied
  // binding lies in.
  struct FourParameters {
    REFLECTED_STRUCT_BODY(FourParameters)
    PlaceableObject* BoundObject = nullptr;
    PropertyBindingCollection* Collection = nullptr;
    PropertyBindingSetGroup* Group = nullptr;
    PropertyBindingSet* Set = nullptr;
  };
  // Its named parameter wants a class no prop is of.
  struct StrictParameters {
    REFLECTED_STRUCT_BODY(StrictParameters)
    ReflectedObject* First = nullptr;
    // The three members ahead of BoundObject put it in last place, so a caller that only looks at
    // the first parameter does not meet the one with the mismatching class.
    ReflectedObject* Second = nullptr;
    ReflectedObject* Third = nullptr;
    CollectionTestDirector* BoundObject = nullptr;
  };
  void Reset() { ++Resets; }
  // Keeps only the latest object; unlike Reset it does not show how often it ran.
  void Notify(OneParameter& P) { Notified = P.BoundObject; }
  void Describe(FourParameters& P) {
    Described = P.BoundObject;
    SeenCollection = P.Collection;
    SeenGroup = P.Group;
    SeenSet = P.Set;
  }
  // Has to stay uncalled: the bound object is a CollectionTestProp, which cannot be passed as a
  // CollectionTestDirector, so StrictCalls is expected to remain 0.
  void Strict(StrictParameters&) { ++StrictCalls; }

  int32_t Resets = 0;
  int32_t StrictCalls = 0;
  PlaceableObject* Notified = nullptr;
  PlaceableObject* Described = nullptr;
  PropertyBindingCollection* SeenCollection = nullptr;
  PropertyBindingSetGroup* SeenGroup = nullptr;
  PropertyBindingSet* SeenSet = nullptr;
};
DEFINE_REFLECTED_STRUCT_NAMED(CollectionTestDirector::OneParameter, u"CollectionTestOneParameter",
    REFLECTED_PARAMETER(BoundObject, 0, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(CollectionTestDirector::FourParameters, u"CollectionTestFourParameters",
    REFLECTED_PARAMETER(BoundObject, 0, nullptr)
    REFLECTED_PARAMETER(Collection, 0, nullptr)
    REFLECTED_PARAMETER(Group, 0, nullptr)
    REFLECTED_PARAMETER(Set, 0, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(CollectionTestDirector::StrictParameters, u"CollectionTestStrictParameters",
    REFLECTED_PARAMETER(First, 0, nullptr)
    REFLECTED_PARAMETER(Second, 0, nullptr)
    REFLECTED_PARAMETER(Third, 0, nullptr)
    REFLECTED_PARAMETER(BoundObject, 0, nullptr))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(CollectionTestDirector, u"/Script/SupportTests", 0,
    REFLECTED_FUNCTION_NO_PARAMETERS(Reset)
    REFLECTED_FUNCTION(Notify, CollectionTestDirector::OneParameter)
    REFLECTED_FUNCTION(Describe, CollectionTestDirector::FourParameters)
    REFLECTED_FUNCTION(Strict, CollectionTestDirector::StrictParameters))

namespace {

DisplayText Named(const char16_t* Text) { return DisplayText::FromString(String(Text)); }

// Holds the world, the collection and the two entities for one test. Scope is a member, so the
// world exists before SetUp runs and is still there while TearDown collects garbage.
class BindingCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Collection = ConstructObject<PropertyBindingCollection>(GetDefaultObjectOwner());
    Collection->DirectorClass = CollectionTestDirector::StaticClass();
    EntitySpawnParameters Parameters;
    // The fixed name gives the prop a known path at the start; one test renames it to make that
    // path stale.
    Parameters.Name = u"Prop";
    Prop = static_cast<CollectionTestProp*>(
        Scope.GetWorld().SpawnEntity(CollectionTestProp::StaticClass(), nullptr, nullptr, Parameters));
    Host = static_cast<CollectionHostObject*>(Scope.GetWorld().SpawnEntity(CollectionHostObject::StaticClass()));
    Host->SetCollection(Collection);
  }
  // Disposes only of the fixture's own Collection. A test that makes or loads a further collection
  // marks that one itself.
  void TearDown() override {
    Collection->MarkForDisposal();
    CollectGarbage();
  }

  // Appends without looking for an equal name, so two groups can share one. The first call gives
  // the group of index 0, the next that of index 1.
  PropertyBindingSetGroup* AddGroup(const char16_t* Name) {
    auto* Group = ConstructObject<PropertyBindingSetGroup>(Collection);
    Group->SetDisplayName(Named(Name));
    Collection->Groups.Add(Group);
    return Group;
  }
  // A set in Group whose one object binding records Prop's Level as Value.
  PropertyBindingSet* AddSet(PropertyBindingSetGroup* Group, const char16_t* Name, int32_t Value) {
    // Each object is constructed inside the one above it: set in group, object binding in set,
    // property binding in object binding. The target and the path segment are in place before the
    // value is recorded, because recording reads the live property.
    auto* Set = ConstructObject<PropertyBindingSet>(Group);
    Set->SetDisplayName(Named(Name));
    Group->Sets.Add(Set);
    auto* Object = ConstructObject<ObjectPropertyBindings>(Set);
    Object->SetTarget(Prop);
    Set->ObjectBindings.Add(Object);
    auto* Binding = ConstructObject<PropertyBindingBase>(Object);
    PropertyPathSegment& Segment = Binding->Segments.Emplace();
    Segment.PropertyName = u"Level";
    Object->Bindings.Add(Binding);
    // There is no direct way used here to hand the binding a number, so Prop takes the value for a
    // moment. With Level 0 and Value 7 it goes 0, 7, recorded, and back to 0; building a set thus
    // leaves Prop as it was.
    const int32_t Saved = Prop->Level;
    Prop->Level = Value;
    Binding->RecordCurrentValue();
    Prop->Level = Saved;
    return Set;
  }
  // Looks only in the fixture's Collection. The answer is null both when the world has no entry
  // and when its entry holds null, so callers can't tell these apart.
  CollectionTestDirector* DirectorOf(World& In) {
    ReflectedObject* const* Found = Collection->Directors.Find(&In);
    return Found ? static_cast<CollectionTestDirector*>(*Found) : nullptr;
  }

  TestWorldScope Scope;
  PropertyBindingCollection* Collection = nullptr;
  CollectionTestProp* Prop = nullptr;
  CollectionHostObject* Host = nullptr;
};

}  // namespace

TEST_F(BindingCollectionTest, ApplySetByIndexRefusesIndexesOutsideTheLists) {
  PropertyBindingSetGroup* Group = AddGroup(u"Lights");
  AddSet(Group, u"Day", 3);
  AddSet(Group, u"Night", 7);
  // One group with two sets leaves 0 as the only valid group index and 0 and 1 as the valid set
  // indexes. The refused rows take -1 and the count itself (group 1, set 2), the nearest values
  // outside on either side.
  const struct {
    int32_t GroupIndex, SetIndex;
    bool Applied;
    int32_t Level;
  } Cases[] = {{-1, 0, false, 0}, {1, 0, false, 0}, {0, -1, false, 0}, {0, 2, false, 0}, {0, 1, true, 7},
               {0, 0, true, 3}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.GroupIndex << ", " << Case.SetIndex);
    // Puts a known value back before each row, so a refused row has to show 0 and cannot pass on
    // what an earlier row wrote.
    Prop->Level = 0;
    EXPECT_EQ(Host->ApplySetByIndex(Case.GroupIndex, Case.SetIndex), Case.Applied);
    EXPECT_EQ(Prop->Level, Case.Level);
  }
  // The same through the script-callable function.
  CollectionHostObject::ApplyByIndexParameters Call;
  // Two answers come back: CallFunction's own says that the call went through, Call.Result says
  // whether a set was applied. Level is 3 from the last row, so the 7 below can only come from
  // this call.
  Call.GroupIndex = 0;
  Call.SetIndex = 1;
  ASSERT_TRUE(Host->CallFunction(Host->FindFunctionIfPresent(InternedName(u"ApplySetByIndex")), &Call));
  EXPECT_TRUE(Call.Result);
  EXPECT_EQ(Prop->Level, 7);
}

TEST_F(BindingCollectionTest, ApplySetByNameSearchesEveryGroupOfThatName) {
  // Both groups are named Mood and only the second has Storm. A search that stopped at the first
  // matching group would find Calm alone and fail.
  AddSet(AddGroup(u"Mood"), u"Calm", 1);
  AddSet(AddGroup(u"Mood"), u"Storm", 9);
  EXPECT_TRUE(Host->ApplySetByName(String(u"Mood"), String(u"Storm")));
  EXPECT_EQ(Prop->Level, 9);
  EXPECT_FALSE(Host->ApplySetByName(String(u"Weather"), String(u"Storm")));
  EXPECT_FALSE(Host->ApplySetByName(String(u"Mood"), String(u"Sunny")));
  // Looking up a group by name gives the first match, so the second Mood group is reached by index
  // here.
  EXPECT_EQ(Collection->FindGroupByName(String(u"Mood")), Collection->GetGroup(0));
  EXPECT_EQ(Collection->GetGroup(1)->FindSetByName(String(u"Storm")), Collection->GetGroup(1)->GetSet(0));
  EXPECT_EQ(Collection->GetGroup(0)->FindSetByName(String(u"Storm")), nullptr);
  // Without a collection nothing is applied.
  Host->CollectionPath.Reset();
  // Mood and Calm both exist in the collection, so the refusal comes from the host having no path
  // to it.
  EXPECT_FALSE(Host->ApplySetByName(String(u"Mood"), String(u"Calm")));
  EXPECT_EQ(Host->GetCollection(true), nullptr);
}

TEST_F(BindingCollectionTest, ASetIsActiveOnlyWhileEveryValueIsCurrent) {
  PropertyBindingSetGroup* Group = AddGroup(u"Group");
  // With no bindings, "every value is current" would hold trivially; a set without any is
  // nevertheless expected to be inactive.
  auto* Empty = ConstructObject<PropertyBindingSet>(Group);
  EXPECT_FALSE(Empty->IsActive());
  PropertyBindingSet* Set = AddSet(Group, u"Five", 5);
  // Level is still 0 while 5 is recorded. Activity is worked out from the live value: applying
  // makes the set active, and changing Level to 4 ends that without touching the set.
  EXPECT_FALSE(Set->IsActive());
  Set->ApplyAll();
  EXPECT_TRUE(Set->IsActive());
  Prop->Level = 4;
  EXPECT_FALSE(Set->IsActive());
  EXPECT_EQ(Set->GetBoundObject(0), Prop);
  EXPECT_EQ(Set->GetBoundObject(1), nullptr);
  EXPECT_EQ(Set->GetBoundObject(-1), nullptr);
  // A target that is no placeable is not a bound object.
  Set->ObjectBindings[0]->SetTarget(Collection);
  EXPECT_EQ(Set->GetBoundObject(0), nullptr);
  // Default names.
  EXPECT_EQ(Narrow(Empty->GetDisplayName().ToString()), Narrow(String(PropertyBindingSetDefaultName)));
  EXPECT_EQ(Narrow(ConstructObject<PropertyBindingSetGroup>(Collection)->GetDisplayName().ToString()),
            Narrow(String(PropertyBindingGroupDefaultName)));
}

TEST_F(BindingCollectionTest, TargetsAreFoundByPathOrByReference) {
  PropertyBindingSet* Set = AddSet(AddGroup(u"Group"), u"Set", 2);
  ObjectPropertyBindings* Object = Set->ObjectBindings[0];
  // By path: the references are refreshed.
  Object->TargetRef = LazyObjectReference();
  EXPECT_EQ(Object->GetTarget(), Prop);
  EXPECT_EQ(Object->TargetRef.Weak.Get(), Prop);
  EXPECT_EQ(Object->TargetRef.PersistentId, GetPersistentId(Prop));
  // Renamed, the path names nothing: the reference finds it, and the path
  // follows.
  ASSERT_TRUE(Prop->Rename(u"Moved", nullptr));
  EXPECT_EQ(Object->GetTarget(), Prop);
  EXPECT_TRUE(Object->TargetPath.Equals(ObjectPath::FromObject(Prop)));
  // Nothing to go by: no target.
  Object->TargetPath.Reset();
  EXPECT_EQ(Object->GetTarget(), nullptr);
}

TEST_F(BindingCollectionTest, DirectorFunctionsRunAfterTheBindingsWithTheirParameters) {
  PropertyBindingSetGroup* Group = AddGroup(u"Group");
  PropertyBindingSet* Set = AddSet(Group, u"Set", 6);
  ObjectPropertyBindings* Object = Set->ObjectBindings[0];
  // Three of the names can be called. Strict exists but has a parameter that the prop does not
  // fit, and Missing names no function; both are to be passed over without stopping the apply.
  for (const char16_t* Name : {u"Reset", u"Notify", u"Describe", u"Strict", u"Missing"}) {
    Object->DirectorFunctionNames.Add(InternedName(Name));
  }
  Set->ApplyAll();
  EXPECT_EQ(Prop->Level, 6);
  CollectionTestDirector* Director = DirectorOf(Scope.GetWorld());
  ASSERT_NE(Director, nullptr);
  EXPECT_EQ(Director->GetOuter(), Host);  // the world's existing host object is used
  EXPECT_EQ(Director->Resets, 1);
  EXPECT_EQ(Director->Notified, Prop);
  EXPECT_EQ(Director->Described, Prop);
  EXPECT_EQ(Director->SeenCollection, Collection);
  EXPECT_EQ(Director->SeenGroup, Group);
  EXPECT_EQ(Director->SeenSet, Set);
  // The function was listed by name and found in the class, so a count of 0 means that it was
  // turned down for its parameter.
  EXPECT_EQ(Director->StrictCalls, 0);

  // One director per world: the next apply reuses it.
  Set->ApplyAll();
  // The same pointer and a count that goes from 1 to 2 both show reuse; a fresh director would
  // start at 1 again.
  EXPECT_EQ(DirectorOf(Scope.GetWorld()), Director);
  EXPECT_EQ(Director->Resets, 2);
}

TEST_F(BindingCollectionTest, ADestroyedDirectorIsForgottenAndMadeAgain) {
  PropertyBindingSet* Set = AddSet(AddGroup(u"Group"), u"Set", 1);
  Set->ObjectBindings[0]->DirectorFunctionNames.Add(InternedName(u"Reset"));
  Set->ApplyAll();
  ASSERT_NE(DirectorOf(Scope.GetWorld()), nullptr);

  // The director was constructed inside Host, so it goes with it. The collection must drop its
  // pointer by the time garbage is collected, or the next apply would call into a freed object.
  // Host is not used after this point, in TearDown either.
  Host->DestroySelf();
  CollectGarbage();
  EXPECT_EQ(DirectorOf(Scope.GetWorld()), nullptr);

  // The next apply spawns a new host object for the collection.
  Set->ApplyAll();
  CollectionTestDirector* Again = DirectorOf(Scope.GetWorld());
  ASSERT_NE(Again, nullptr);
  auto* NewHost = CastObject<CollectionHostObject>(Again->GetOuter());
  ASSERT_NE(NewHost, nullptr);
  EXPECT_EQ(NewHost->GetCollection(false), Collection);
  // A count of 1, not 2, shows that this is a new director and not the earlier one found again.
  EXPECT_EQ(Again->Resets, 1);
  ASSERT_NE(NewHost->GetRootComponent(), nullptr);
  EXPECT_EQ(Narrow(String(NewHost->GetRootComponent()->GetName())), Narrow(String(CollectionHostRootName)));
}

TEST_F(BindingCollectionTest, TheModuleIsRegisteredUnderItsName) {
  EXPECT_TRUE(GetModuleRegistry().IsAvailable(PropertyBindingModuleName));
  EXPECT_EQ(GetObjectPropertyBindingsClass(), ObjectPropertyBindings::StaticClass());
  EXPECT_EQ(Narrow(String(GetPropertyBindingPackageName())), Narrow(String(PropertyBindingPackageName)));
}

TEST_F(BindingCollectionTest, ASavedCollectionLoadsByPathOnFirstUse) {
  // The collection gets a package of its own, because saving to the store works on a whole
  // package.
  ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, u"/Game/StoredBindings");
  auto* Stored = ConstructObject<PropertyBindingCollection>(Package, u"Collection");
  Stored->DirectorClass = CollectionTestDirector::StaticClass();
  PropertyBindingCollection* Built = Collection;
  // AddGroup and AddSet work on the Collection member, so it is swapped for the stored one while
  // they run. It has to be put back, since TearDown disposes of whatever Collection points to.
  Collection = Stored;
  PropertyBindingSet* Set = AddSet(AddGroup(u"Group"), u"Set", 8);
  Set->ObjectBindings[0]->DirectorFunctionNames.Add(InternedName(u"Reset"));
  Collection = Built;
  // Saving comes before the disposal below, which leaves the stored bytes as the only copy. The
  // host keeps a path and not the object, so it can still name the collection afterwards.
  ASSERT_TRUE(SavePackageToStore(Package));
  Host->SetCollection(Stored);
  Package->MarkForDisposal();
  CollectGarbage();

  // Without loading, nothing; with it, the stored collection applies.
  EXPECT_EQ(Host->GetCollection(false), nullptr);
  EXPECT_TRUE(Host->ApplySetByIndex(0, 0));
  // Prop lives in the world and not in the saved package; the loaded binding had to find it again
  // from its stored target.
  EXPECT_EQ(Prop->Level, 8);
  PropertyBindingCollection* Loaded = Host->GetCollection(false);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->DirectorClass, CollectionTestDirector::StaticClass());
  // DirectorOf would search the fixture's Collection, so the loaded one's map is read directly.
  ReflectedObject* const* Director = Loaded->Directors.Find(&Scope.GetWorld());
  ASSERT_NE(Director, nullptr);
  EXPECT_EQ(static_cast<CollectionTestDirector*>(*Director)->Resets, 1);

  // While other loads run, a collection not in memory is only asked for.
  Host->CollectionPath = ObjectPath::FromText(u"/Game/Elsewhere.Collection");
  // A pending request is enough to make loading count as active. In that state GetCollection(true)
  // must answer null at once instead of loading on the spot, so the apply is refused as well.
  RequestAsyncPackageLoad(u"/Game/Pending");
  ASSERT_TRUE(IsAsyncLoadingActive());
  EXPECT_EQ(Host->GetCollection(true), nullptr);
  EXPECT_FALSE(Host->ApplySetByIndex(0, 0));
  // Both requests complete on the next tick (neither package is stored).
  GetCoreTicker().Tick(0.016f);
  EXPECT_FALSE(IsAsyncLoadingActive());
  // The store and the loaded package outlive the fixture's own cleanup, so both are cleared here
  // to keep them from later tests.
  RemoveStoredPackage(u"/Game/StoredBindings");
  if (ReflectedObject* Outer = Loaded->GetOuter()) Outer->MarkForDisposal();
}

// Sets and groups store their display names after their reflected members;
// data of format version 1 kept the name in the legacy member, which a load
// moves into the display name.
TEST_F(BindingCollectionTest, DisplayNamesAreStoredAndOldOnesMovedIntoPlace) {
  PropertyBindingSetGroup* Group = AddGroup(u"Lighting");
  PropertyBindingSet* Set = AddSet(Group, u"Evening", 3);
  // Both classes go through the same round trip; the loaded object's class then decides which name
  // is expected.
  for (ReflectedObject* Source : {static_cast<ReflectedObject*>(Group), static_cast<ReflectedObject*>(Set)}) {
    std::vector<uint8_t> Bytes;
    {
      MemoryWriter Writer(Bytes);
      Source->Serialize(Writer);
    }
    ReflectedObject* Loaded = ConstructObject(Source->GetClass(), Collection, nullptr, ObjectFlagLoading);
    ASSERT_NE(Loaded, nullptr);
    MemoryReader Reader(Bytes);
    Loaded->Serialize(Reader);
    EXPECT_FALSE(Reader.HasError());
    // The reader has to end exactly at the last byte. Bytes left over would mean that loading
    // skipped something saving had written, such as the name after the members.
    EXPECT_EQ(Reader.Tell(), int64_t(Bytes.size()));
    if (auto* LoadedSet = CastObject<PropertyBindingSet>(Loaded)) {
      EXPECT_EQ(Narrow(LoadedSet->GetDisplayName().ToString()), "Evening");
    } else {
      EXPECT_EQ(Narrow(static_cast<PropertyBindingSetGroup*>(Loaded)->GetDisplayName().ToString()), "Lighting");
    }
    Loaded->MarkForDisposal();
  }

  // Old data: the name in the legacy member, none after the members.
  auto* Old = ConstructObject<PropertyBindingSet>(Group);
  Old->LegacyDisplayName = Named(u"Dawn");
  std::vector<uint8_t> Bytes;
  {
    MemoryWriter Writer(Bytes);
    // Writer and reader are both set to version 1 by hand. Without it the writer would use the
    // current layout, with a display name after the members, and the move from the legacy member
    // would not be exercised.
    Writer.SetFormatVersion(PropertyBindingFormatVersionKey, 1);
    Old->Serialize(Writer);
  }
  auto* Loaded = ConstructObject<PropertyBindingSet>(Group, nullptr, ObjectFlagLoading);
  MemoryReader Reader(Bytes);
  Reader.SetFormatVersion(PropertyBindingFormatVersionKey, 1);
  Loaded->Serialize(Reader);
  EXPECT_FALSE(Reader.HasError());
  EXPECT_EQ(Reader.Tell(), int64_t(Bytes.size()));
  EXPECT_EQ(Narrow(Loaded->GetDisplayName().ToString()), "Dawn");
  // The name is moved, not copied: Dawn is now the display name and the legacy member is empty.
  EXPECT_TRUE(Loaded->LegacyDisplayName.IsEmpty());
  Old->MarkForDisposal();
  Loaded->MarkForDisposal();
}

// What scripts call on collections, groups, sets and the host object.
TEST_F(BindingCollectionTest, TheQueriesOfCollectionsGroupsAndSetsAreCallableByName) {
  PropertyBindingSetGroup* Group = AddGroup(u"Lighting");
  PropertyBindingSet* Set = AddSet(Group, u"Evening", 3);
  Set->ExtraObject = Prop;
  // Parameters is untyped, so each caller has to pass the struct that belongs to the named
  // function. The result tells whether the call was made; the function's own answer is in the
  // struct.
  auto Call = [](ReflectedObject* Object, const char16_t* Name, void* Parameters) {
    return CallScriptFunction(Object, Object->FindFunctionChecked(InternedName(Name)), Parameters);
  };

  PropertyBindingSet::CountParameters Count;
  ASSERT_TRUE(Call(Collection, u"GetGroupCount", &Count));
  EXPECT_EQ(Count.Result, 1);
  // Index is not set before the first call, which expects group 0 and so relies on the struct's
  // default.
  PropertyBindingSet::IndexParameters At;
  ASSERT_TRUE(Call(Collection, u"GetGroup", &At));
  EXPECT_EQ(At.Result, Group);
  // Index 1 equals the group count: the call still succeeds but yields null, replacing the group
  // left in Result by the call before.
  At.Index = 1;
  ASSERT_TRUE(Call(Collection, u"GetGroup", &At));
  EXPECT_EQ(At.Result, nullptr);
  BindingNameParameters ByName;
  ByName.Name = u"Lighting";
  ASSERT_TRUE(Call(Collection, u"FindGroupByName", &ByName));
  EXPECT_EQ(ByName.Result, Group);

  ASSERT_TRUE(Call(Group, u"GetSetCount", &Count));
  EXPECT_EQ(Count.Result, 1);
  // At still holds index 1 from the collection query and is reused, so it has to go back to 0.
  At.Index = 0;
  ASSERT_TRUE(Call(Group, u"GetSet", &At));
  EXPECT_EQ(At.Result, Set);
  // Result still points to the group found earlier, so the null below shows that a failed search
  // overwrites it.
  ByName.Name = u"Morning";
  ASSERT_TRUE(Call(Group, u"FindSetByName", &ByName));
  EXPECT_EQ(ByName.Result, nullptr);

  for (ReflectedObject* Named_ : {static_cast<ReflectedObject*>(Group), static_cast<ReflectedObject*>(Set)}) {
    BindingTextParameters Rename;
    Rename.Text = Named(u"Renamed");
    ASSERT_TRUE(Call(Named_, u"SetDisplayName", &Rename));
    BindingTextResultParameters Shown;
    ASSERT_TRUE(Call(Named_, u"GetDisplayName", &Shown));
    EXPECT_EQ(Narrow(Shown.Result.ToString()), "Renamed");
  }
  BindingObjectResultParameters Extra;
  ASSERT_TRUE(Call(Set, u"GetExtraObject", &Extra));
  EXPECT_EQ(Extra.Result, Prop);

  // Made outside the fixture's Collection, so the test marks it for disposal itself at the end.
  auto* Other = ConstructObject<PropertyBindingCollection>(GetDefaultObjectOwner());
  BindingObjectParameters Collected;
  Collected.Object = Other;
  ASSERT_TRUE(Call(Host, u"SetCollection", &Collected));
  EXPECT_EQ(Host->GetCollection(false), Other);
  Other->MarkForDisposal();
}
