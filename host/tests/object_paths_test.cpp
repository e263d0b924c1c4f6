// Object paths, soft references, loading by path, persistent ids, field
// paths, named sub-objects and functions called by name.
#include <gtest/gtest.h>

#include <vector>

#include "host/objects/functions.h"
#include "host/objects/object_paths.h"
#include "host/tasks/ticker.h"
#include "host/testing/fatal_error_recorder.h"
#include "host/testing/log_capture.h"
#include "host/testing/log_search.h"
#include "host/testing/reflection_testing.h"

namespace {

// Gives each test packages that are disposed of afterwards. MakePackage records what it creates; a
// test that loads a package from the store has to add it to Packages itself, or TearDown will not
// mark it.
class ObjectPathTest : public ::testing::Test {
 protected:
  // Marking comes before collecting, because CollectGarbage is what frees the marked objects.
  // Emptying the store keeps packages saved by one test from being loaded by the next.
  void TearDown() override {
    for (const WeakObjectReference& Package : Packages) {
      if (ReflectedObject* Object = Package.Get()) Object->MarkForDisposal();
    }
    ClearPackageStore();
    // The switch is global state that one test turns on. Resetting it here also covers a test that
    // stops early at a failed assertion.
    SetSoftReferenceTagUpdateSwitch(false);
    CollectGarbage();
  }
  ReflectedObject* MakePackage(const char16_t* Name) {
    ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, Name);
    Packages.push_back(Package);
    return Package;
  }
  // Marking alone does not remove the objects; the collection does. Raw pointers to the package or
  // anything inside it must not be used after this call.
  static void Unload(ReflectedObject* Package) {
    Package->MarkForDisposal();
    CollectGarbage();
  }
  // Weak: a test may unload a package itself.
  std::vector<WeakObjectReference> Packages;
};

TEST_F(ObjectPathTest, PathsOfObjectsAndTexts) {
  ReflectedObject* Package = MakePackage(u"/Game/PathsA");
  auto* Owner = ConstructObject<ReflectTestOwner>(Package, u"Holder");
  // The path is built from the chain of outers: Root lies in Holder, which lies in the package.
  // The outermost name becomes PackageName and the rest are joined with dots.
  const ObjectPath Path = ObjectPath::FromObject(Owner->Root);
  EXPECT_EQ(Path.PackageName, InternedName(u"/Game/PathsA"));
  EXPECT_EQ(Path.SubPath, u"Holder.Root");
  EXPECT_EQ(Path.ToString(), u"/Game/PathsA.Holder.Root");
  EXPECT_EQ(MakeObjectPathString(Owner->Root), u"/Game/PathsA.Holder.Root");
  EXPECT_EQ(MakeObjectPathString(nullptr), u"");
  EXPECT_EQ(ObjectPath::FromObject(Package).ToString(), u"/Game/PathsA");

  struct Case {
    const char16_t* Text;
    ReflectedObject* Expected;
  };
  // Besides exact paths, the cases cover other letter case, a path that is just a package, a
  // missing last name, an empty name between two dots and an unknown package.
  const Case Cases[] = {
      {u"/Game/PathsA.Holder.Root", Owner->Root},
      {u"/game/pathsa.holder.ROOT", Owner->Root},
      {u"/Game/PathsA.Holder", Owner},
      {u"/Game/PathsA", Package},
      {u"/Game/PathsA.Holder.Nothing", nullptr},
      {u"/Game/PathsA..Root", nullptr},
      {u"/Game/Elsewhere.Holder", nullptr},
      {u"", nullptr},
  };
  for (const Case& C : Cases) EXPECT_EQ(ObjectPath::FromText(C.Text).FindLoadedObject(), C.Expected);

  // Both the package name and the sub-path are compared without regard to case.
  EXPECT_TRUE(ObjectPath::FromText(u"/Game/PathsA.Holder").Equals(ObjectPath::FromText(u"/GAME/pathsa.HOLDER")));
  EXPECT_FALSE(ObjectPath::FromText(u"/Game/PathsA.Holder").Equals(ObjectPath::FromText(u"/Game/PathsA.Holder2")));
  EXPECT_FALSE(ObjectPath::FromText(u"/Game/PathsB.Holder").Equals(ObjectPath::FromText(u"/Game/PathsA.Holder")));

  ObjectPath Source = Path;
  ObjectPath Destination = ObjectPath::FromText(u"/Old.Thing");
  ObjectPath::MoveAssign(Destination, Source);
  EXPECT_TRUE(Destination.Equals(Path));
  EXPECT_TRUE(Source.SubPath.IsEmpty());
  EXPECT_EQ(Source.PackageName, Path.PackageName);  // the name is copied
  // Moving a path onto itself must keep it. Without care for that case, clearing the source's
  // sub-path would clear the destination too.
  ObjectPath::MoveAssign(Destination, Destination);
  EXPECT_TRUE(Destination.Equals(Path));
}

TEST_F(ObjectPathTest, HostilePathsFindNothingAndSayWhy) {
  ReflectedObject* Package = MakePackage(u"/Game/Hostile");
  ConstructObject<ReflectTestOwner>(Package, u"Holder");
  const std::u16string Huge = u"/Game/Hostile." + std::u16string(100000, u'x');
  // The lambda is called at once so that Deep can be const. The text has 10000 nested names, while
  // Huge has a single name of 100000 characters.
  const std::u16string Deep = [] {
    std::u16string Text = u"/Game/Hostile";
    for (int32_t i = 0; i < 10000; ++i) Text += u".Holder";
    return Text;
  }();
  // The last two entries point into Huge and Deep, so those strings have to outlive the loop.
  const char16_t* const Cases[] = {
      u".", u"..", u"/Game/Hostile..Holder", u".Holder", u"/Game/Hostile:Holder",
      u"/Game/\xD800Hostile", u"\t", Huge.c_str(), Deep.c_str(),
  };
  for (const char16_t* Path : Cases) {
    // The trace shows the length of the path, since the path itself can be far too long to print.
    SCOPED_TRACE(std::u16string_view(Path).size());
    // A new capture for each path ties the check below to that path; at least one of the three
    // calls must have logged something.
    LogCapture Log;
    EXPECT_EQ(LoadObjectByPath(nullptr, nullptr, Path), nullptr);
    EXPECT_EQ(LoadClassByPath(nullptr, nullptr, Path), nullptr);
    EXPECT_EQ(FindClassByName(nullptr, Path, false), nullptr);
    EXPECT_FALSE(Log.Texts().empty()) << "a path naming nothing is reported";
  }
  // A lookup that finds nothing leaves no name behind.
  EXPECT_EQ(LoadObjectByPath(nullptr, nullptr, u"/Game/NeverNamedAnywhere.Holder", nullptr, LoadFlagNoWarn), nullptr);
  // FindOnly is essential here: the default mode would add the very name whose absence is being
  // checked.
  EXPECT_TRUE(InternedName(u"/Game/NeverNamedAnywhere", NameMode::FindOnly).IsNone());
}

TEST_F(ObjectPathTest, SoftReferencesFindLoadAndStayNull) {
  ReflectedObject* Package = MakePackage(u"/Game/SoftA");
  auto* Component = ConstructObject<ReflectTestComponent>(Package, u"Part");
  Component->Setting = 31;

  // Found among loaded objects.
  SoftObjectReference ByPath;
  ByPath.Path = ObjectPath::FromText(u"/Game/SoftA.Part");
  EXPECT_EQ(ByPath.Get(), Component);
  // A successful Get leaves the object in the weak reference as well.
  EXPECT_EQ(ByPath.Weak.Get(), Component);

  // Loaded from the store once the package is gone.
  ASSERT_TRUE(SavePackageToStore(Package));
  // Saving has to come before unloading, because the stored copy is all that remains of the
  // package afterwards.
  Unload(Package);
  SoftObjectReference Stored;
  Stored.Path = ObjectPath::FromText(u"/Game/SoftA.Part");
  EXPECT_EQ(Stored.Get(), nullptr);  // nothing is loaded by Get
  ReflectedObject* Loaded = Stored.LoadSynchronous();
  ASSERT_NE(Loaded, nullptr);
  // Part sits directly in its package, so its outer is the freshly loaded package, recorded here
  // for TearDown.
  Packages.push_back(Loaded->GetOuter());
  EXPECT_EQ(static_cast<ReflectTestComponent*>(Loaded)->Setting, 31);
  EXPECT_EQ(Stored.Get(), Loaded);

  // A path naming nothing stays null and is reported.
  LogCapture Log;
  // The report counter is shared with other tests, so only its increase is checked.
  const int32_t Reports = GetMissingObjectReportCount();
  SoftObjectReference Missing;
  Missing.Path = ObjectPath::FromText(u"/Game/NoSuchPackage.Thing");
  EXPECT_EQ(Missing.LoadSynchronous(), nullptr);
  EXPECT_EQ(GetMissingObjectReportCount(), Reports + 1);
  EXPECT_TRUE(LogContains(Log, u"Failed to find object \"/Game/NoSuchPackage.Thing\""));
  EXPECT_TRUE(SoftObjectReference().IsNull());
  EXPECT_EQ(SoftObjectReference().LoadSynchronous(), nullptr);
}

TEST_F(ObjectPathTest, SoftReferenceTagRule) {
  // A search that fails stores the current global tag in the reference. While the two tags are
  // equal, Get answers null without searching, which spares repeated searches for an absent
  // object.
  SoftObjectReference Early;
  Early.Path = ObjectPath::FromText(u"/Game/TagA.Late");
  EXPECT_EQ(Early.Get(), nullptr);
  EXPECT_EQ(Early.Tag, GetSoftReferenceTag());  // the failed search took the tag

  // Creating the object does not move the tag, so Early cannot see it until
  // AdvanceSoftReferenceTag is called.
  ReflectedObject* Package = MakePackage(u"/Game/TagA");
  auto* Late = ConstructObject<ReflectTestComponent>(Package, u"Late");
  // Not searched again until the tag moves.
  EXPECT_EQ(Early.Get(), nullptr);
  AdvanceSoftReferenceTag();
  EXPECT_EQ(Early.Get(), Late);

  // With the switch set, a failed search leaves the tag, so it is retried.
  SetSoftReferenceTagUpdateSwitch(true);
  SoftObjectReference Retried;
  Retried.Path = ObjectPath::FromText(u"/Game/TagA.Later");
  EXPECT_EQ(Retried.Get(), nullptr);
  EXPECT_NE(Retried.Tag, GetSoftReferenceTag());
  auto* Later = ConstructObject<ReflectTestComponent>(Package, u"Later");
  // The tag has not been advanced since the failed search; the object is found only because the
  // switch kept the reference from taking the tag.
  EXPECT_EQ(Retried.Get(), Later);

  // Copies and equality go by path.
  SoftObjectReference Copy;
  SoftObjectReference::CopyAssign(Copy, Retried);
  // The copy takes over the weak reference too, so it points at the object before any Get of its
  // own.
  EXPECT_EQ(Copy.Weak.Get(), Later);
  EXPECT_TRUE(Copy == Retried);
  EXPECT_FALSE(Copy == Early);
}

TEST_F(ObjectPathTest, LoadObjectByPathAndPackages) {
  ReflectedObject* Package = MakePackage(u"/Game/LoadA");
  auto* Owner = ConstructObject<ReflectTestOwner>(Package, u"Holder");
  auto* Kinds = ConstructObject<ReflectTestAllKinds>(Package, u"Kinds");
  // Kinds refers to an object under a different owner in the same package, so loading has to
  // connect the reference to the newly created Root.
  FillAllKinds(*Kinds, Owner->Root);  // references inside the package
  Owner->Root->Setting = 5;
  ASSERT_TRUE(SavePackageToStore(Package));
  Unload(Package);
  // Confirms that nothing is left in memory; otherwise the load below could succeed without
  // touching the store.
  EXPECT_EQ(ObjectPath::FromText(u"/Game/LoadA.Kinds").FindLoadedObject(), nullptr);

  // Passing the class makes the static_cast further down valid, because an object of an unrelated
  // class is answered with null.
  ReflectedObject* Found = LoadObjectByPath(ReflectTestAllKinds::StaticClass(), nullptr, u"/Game/LoadA.Kinds");
  ASSERT_NE(Found, nullptr);
  Packages.push_back(Found->GetOuter());
  auto* Loaded = static_cast<ReflectTestAllKinds*>(Found);
  // Only Kinds was asked for, but the whole package was loaded, so Holder can be found without a
  // load of its own.
  auto* LoadedOwner = static_cast<ReflectTestOwner*>(ObjectPath::FromText(u"/Game/LoadA.Holder").FindLoadedObject());
  ASSERT_NE(LoadedOwner, nullptr);
  EXPECT_EQ(LoadedOwner->Root->Setting, 5);  // the sub-object was loaded in place
  EXPECT_EQ(Loaded->Target, LoadedOwner->Root);
  EXPECT_EQ(Loaded->SoftTarget.Get(), LoadedOwner->Root);
  EXPECT_EQ(Loaded->Mode, ReflectTestMode::Running);
  EXPECT_FALSE(Loaded->HasAnyFlags(ObjectFlagLoading));
  // The transient sub-object was not saved, yet its owner's constructor made
  // it again.
  EXPECT_NE(LoadedOwner->Optional, nullptr);

  LogCapture Log;
  // The object exists and is loaded, yet null is returned because its class does not match the one
  // asked for.
  EXPECT_EQ(LoadObjectByPath(ReflectTestOwner::StaticClass(), nullptr, u"/Game/LoadA.Kinds"), nullptr);
  EXPECT_TRUE(LogContains(Log, u"is not of class"));
  // With an outer given, the path is relative to it and leaves out the package name.
  EXPECT_EQ(LoadObjectByPath(nullptr, Found->GetOuter(), u"Holder.Root"), LoadedOwner->Root);
  const int32_t Reports = GetMissingObjectReportCount();
  EXPECT_EQ(LoadObjectByPath(nullptr, nullptr, u"/Game/LoadA.Nobody", nullptr, LoadFlagNoWarn), nullptr);
  // LoadFlagNoWarn silences the log message only; the missing object is still counted.
  EXPECT_EQ(GetMissingObjectReportCount(), Reports + 1);
  EXPECT_FALSE(LogContains(Log, u"LoadA.Nobody"));
}

TEST_F(ObjectPathTest, DamagedStoredPackagesLoadNothing) {
  ReflectedObject* Package = MakePackage(u"/Game/Damaged");
  auto* Kinds = ConstructObject<ReflectTestAllKinds>(Package, u"Kinds");
  FillAllKinds(*Kinds, nullptr);
  std::vector<uint8_t> Bytes;
  ASSERT_TRUE(SavePackage(Package, Bytes));
  Unload(Package);
  LogCapture Log;
  // The cuts leave almost nothing, a short beginning, half, and all but the last three bytes, so
  // loading stops at different depths.
  for (size_t Cut : {size_t(2), size_t(20), Bytes.size() / 2, Bytes.size() - 3}) {
    StorePackage(u"/Game/Damaged", std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + int64_t(Cut)));
    EXPECT_EQ(LoadPackage(u"/Game/Damaged"), nullptr) << Cut;
    CollectGarbage();
    // A load that fails part way must not leave objects behind that can be found by path.
    EXPECT_EQ(ObjectPath::FromText(u"/Game/Damaged.Kinds").FindLoadedObject(), nullptr);
  }
  // Where the data ends decides which message appears, so either one is accepted.
  EXPECT_TRUE(LogContains(Log, u"could not be loaded") || LogContains(Log, u"is not a saved package"));
  // The complete bytes stored under the same name load again, which shows that the cuts caused the
  // failures and that failed attempts do not block a later one.
  StorePackage(u"/Game/Damaged", Bytes);
  ReflectedObject* Loaded = LoadPackage(u"/Game/Damaged");
  ASSERT_NE(Loaded, nullptr);
  Packages.push_back(Loaded);
}

TEST_F(ObjectPathTest, AsynchronousLoadsCompleteOnALaterTick) {
  ReflectedObject* Package = MakePackage(u"/Game/AsyncA");
  ConstructObject<ReflectTestComponent>(Package, u"Part");
  ASSERT_TRUE(SavePackageToStore(Package));
  Unload(Package);

  // The callbacks capture this vector by reference and run during later ticks, so it has to stay
  // alive until both requests have completed.
  std::vector<ReflectedObject*> Completed;
  EXPECT_FALSE(IsAsyncLoadingActive());
  RequestAsyncPackageLoad(u"/Game/AsyncA", [&](ReflectedObject* Loaded) {
    Completed.push_back(Loaded);
    // A request made while completing waits for the next tick.
    RequestAsyncPackageLoad(u"/Game/NotStored", [&](ReflectedObject* Second) { Completed.push_back(Second); });
  });
  EXPECT_TRUE(IsAsyncLoadingActive());
  // Making the request loads nothing yet; the work happens in the ticker.
  EXPECT_EQ(ObjectPath::FromText(u"/Game/AsyncA.Part").FindLoadedObject(), nullptr);
  LogCapture Log;
  GetCoreTicker().Tick(0.016f);
  // Only the first request has completed. The one made inside its callback is still queued, which
  // is also why loading stays active.
  ASSERT_EQ(Completed.size(), 1u);
  ASSERT_NE(Completed[0], nullptr);
  Packages.push_back(Completed[0]);
  EXPECT_NE(ObjectPath::FromText(u"/Game/AsyncA.Part").FindLoadedObject(), nullptr);
  EXPECT_TRUE(IsAsyncLoadingActive());
  GetCoreTicker().Tick(0.016f);
  ASSERT_EQ(Completed.size(), 2u);
  // A package that is not stored still completes its request, with null, so a caller is not left
  // waiting.
  EXPECT_EQ(Completed[1], nullptr);
  EXPECT_FALSE(IsAsyncLoadingActive());
}

TEST_F(ObjectPathTest, PersistentIds) {
  ReflectedObject* Package = MakePackage(u"/Game/Ids");
  auto* A = ConstructObject<ReflectTestComponent>(Package, u"A");
  auto* B = ConstructObject<ReflectTestComponent>(Package, u"B");
  const Guid IdA = GetPersistentId(A);
  EXPECT_TRUE(IdA.IsValid());
  // Asking again returns the same id, so the id belongs to the object and is not made anew on each
  // call.
  EXPECT_EQ(GetPersistentId(A), IdA);
  EXPECT_FALSE(GetPersistentId(B) == IdA);
  EXPECT_EQ(FindObjectByPersistentId(IdA), A);
  EXPECT_FALSE(GetPersistentId(nullptr).IsValid());
  EXPECT_EQ(FindObjectByPersistentId(Guid()), nullptr);
  A->MarkForDisposal();
  CollectGarbage();
  // The id does not keep its object alive; once the object is collected the lookup answers null.
  EXPECT_EQ(FindObjectByPersistentId(IdA), nullptr);
  // A new object in the freed slot gets an id of its own.
  auto* C = ConstructObject<ReflectTestComponent>(Package, u"C");
  EXPECT_FALSE(GetPersistentId(C) == IdA);
}

TEST_F(ObjectPathTest, FieldPathsOfOldData) {
  FieldPath Path;
  // Names run from the outermost type inwards: the class, then its field Inner, then Points, then
  // Label. Each step looks in the struct type that the previous field holds.
  Path.Names.Add(InternedName(u"ReflectTestAllKinds"));
  Path.Names.Add(InternedName(u"Inner"));
  Path.Names.Add(InternedName(u"Points"));
  Path.Names.Add(InternedName(u"Label"));
  const ReflectedField* Label = FieldPath::Resolve(Path);
  ASSERT_NE(Label, nullptr);
  // The owner is ReflectTestPoint, so resolution has passed from the field Points into that
  // struct.
  EXPECT_EQ(Label->Owner, ReflectTestPoint::StaticStruct());
  EXPECT_EQ(Path.ResolveCached(), Label);
  // The cached owner is the default object of the class the path starts from, not the struct that
  // declares the field.
  EXPECT_EQ(Path.CachedOwner.Get(), ReflectTestAllKinds::StaticClass()->GetDefaultObject());

  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  // The same function writes and reads; the kind of archive passed in decides the direction.
  SerializeFieldPath(Writer, Path);
  FieldPath Back;
  MemoryReader Reader(Bytes);
  SerializeFieldPath(Reader, Back);
  EXPECT_EQ(FieldPath::Resolve(Back), Label);

  struct Case {
    std::vector<const char16_t*> Names;
  };
  // The cases fail at different steps: an unknown field, an unknown class, a step into a number,
  // and a type with no field after it.
  const Case Unresolved[] = {
      {{u"ReflectTestAllKinds", u"NoSuchField"}},
      {{u"NoSuchClass", u"Inner"}},
      {{u"ReflectTestAllKinds", u"IntValue", u"Deeper"}},  // numbers hold no fields
      {{u"ReflectTestAllKinds"}},
  };
  for (const Case& C : Unresolved) {
    FieldPath Bad;
    for (const char16_t* Name : C.Names) Bad.Names.Add(InternedName(Name));
    EXPECT_EQ(FieldPath::Resolve(Bad), nullptr);
  }
  // The first name may be a struct as well as a class.
  FieldPath InStruct;
  InStruct.Names.Add(InternedName(u"ReflectTestPoint"));
  InStruct.Names.Add(InternedName(u"Y"));
  EXPECT_EQ(FieldPath::Resolve(InStruct), FindFieldByNameText(ReflectTestPoint::StaticStruct(), u"Y"));
}

TEST_F(ObjectPathTest, NamedSubobjectsRequiredAndOptional) {
  // The class default object keeps its sub-objects as templates.
  ReflectedClass* OwnerClass = ReflectTestOwner::StaticClass();
  auto* Default = static_cast<ReflectTestOwner*>(OwnerClass->GetDefaultObject());
  ASSERT_NE(Default->Root, nullptr);
  ASSERT_GE(OwnerClass->GetComponentTemplates().GetCount(), 1);
  EXPECT_EQ(OwnerClass->GetComponentTemplates()[0].Template, Default->Root);
  EXPECT_EQ(OwnerClass->GetComponentTemplates()[0].ComponentClass, ReflectTestComponent::StaticClass());
  // Setting a value on the template makes copying visible: owners constructed later must start
  // with 17 in their own Root.
  Default->Root->Setting = 17;

  ReflectedObject* Package = MakePackage(u"/Game/Subobjects");
  struct Case {
    const char* What;
    ReflectedClass* OptionalClass;
    ReflectedClass* Expected;
  };
  const Case Cases[] = {
      {"no class: the default class", nullptr, ReflectTestComponent::StaticClass()},
      {"a derived class", ReflectTestSpecialComponent::StaticClass(), ReflectTestSpecialComponent::StaticClass()},
      {"a class outside the default's line", ReflectTestAllKinds::StaticClass(), ReflectTestComponent::StaticClass()},
  };
  // The recorder stays in place to the end of the test. It must be empty after the optional cases
  // and hold one report after the required one.
  FatalErrorRecorder Fatal;
  LogCapture Log;
  for (const Case& C : Cases) {
    ReflectTestOwner::OptionalClassForNextOwner = C.OptionalClass;
    auto* Owner = ConstructObject<ReflectTestOwner>(Package);
    // The static member influences the owner's constructor, so it is cleared at once to keep the
    // choice from reaching owners made later.
    ReflectTestOwner::OptionalClassForNextOwner = nullptr;
    ASSERT_NE(Owner, nullptr) << C.What;
    ASSERT_NE(Owner->Root, nullptr) << C.What;
    EXPECT_EQ(Owner->Root->GetOuter(), Owner);
    EXPECT_EQ(Owner->Root->Setting, 17) << C.What;  // copied from the template
    // The value is copied but the object is not shared, so changing one owner's Root leaves the
    // template alone.
    EXPECT_NE(Owner->Root, Default->Root);
    ASSERT_NE(Owner->Optional, nullptr) << C.What;
    EXPECT_EQ(Owner->Optional->GetClass(), C.Expected) << C.What;
    EXPECT_TRUE(Owner->Optional->HasAnyFlags(ObjectFlagTransient));
  }

  // An optional sub-object that cannot be made is null, and no error.
  EXPECT_EQ(ReflectedObject::CreateNamedSubobject(Package, InternedName(u"Maybe"), ReflectedObject::StaticClass(),
                                                  nullptr, false, false),
            nullptr);
  EXPECT_TRUE(Fatal.Reports().empty());
  // A required sub-object that cannot be made is a fatal error.
  EXPECT_EQ(ReflectedObject::CreateNamedSubobject(Package, InternedName(u"Must"), ReflectedObject::StaticClass(),
                                                  nullptr, true, false),
            nullptr);
  EXPECT_EQ(Fatal.Reports().size(), 1u);
  EXPECT_EQ(ReflectedObject::CreateNamedSubobject(nullptr, InternedName(u"Must"), nullptr,
                                                  ReflectTestComponent::StaticClass(), false, false),
            nullptr);
  // The default object outlives this test, so the template is set back to 0 to keep 17 out of
  // owners made elsewhere.
  Default->Root->Setting = 0;
}

TEST(ReflectedFunctionTest, CallsWithDefaultsAndMissingFunctions) {
  auto* Object = ConstructObject<ReflectTestCallableChild>(GetDefaultObjectOwner());
  ReflectedFunction* Add = Object->FindFunctionIfPresent(InternedName(u"Add"));
  ASSERT_NE(Add, nullptr);  // found on the parent class
  EXPECT_EQ(Add->GetOwnerClass(), ReflectTestCallable::StaticClass());
  // With false as the last argument the search stays in the class itself, so the inherited Add is
  // not found.
  EXPECT_EQ(ReflectedClass::FindFunction(ReflectTestCallableChild::StaticClass(), InternedName(u"Add"), false),
            nullptr);
  // The parameter block is passed as raw memory, so its reflected size has to equal that of the
  // C++ struct.
  EXPECT_EQ(Add->GetParametersSize(), int32_t(sizeof(ReflectTestCallable::AddParameters)));
  ASSERT_NE(Add->GetReturnField(), nullptr);
  EXPECT_EQ(Add->GetReturnField()->Name, InternedName(u"Result"));
  std::vector<std::u16string> Parameters;
  // The iterator visits the parameters in order, and the return value appears as the last of them.
  for (ReflectedFieldIterator It(Add); It; ++It) {
    EXPECT_TRUE(It->HasAnyFlags(FieldFlagParameter));
    Parameters.emplace_back(It->Name.ToString().GetText());
  }
  EXPECT_EQ(Parameters, (std::vector<std::u16string>{u"A", u"B", u"Label", u"Result"}));

  {
    // The block starts with the function's default values, here 2 and 40, so a caller has to set
    // only what differs.
    ScriptParameterBlock Block(Add);
    EXPECT_EQ(*Block.GetParameter<int32_t>(u"A"), 2);
    EXPECT_EQ(*Block.GetParameter<int32_t>(u"B"), 40);
    // GetParameter also checks the type: asking for an int32_t parameter as int64_t gives null.
    EXPECT_EQ(Block.GetParameter<int64_t>(u"A"), nullptr);
    *Block.GetParameter<int32_t>(u"A") = 10;
    EXPECT_TRUE(CallScriptFunction(Object, Add, Block.GetData()));
    // A was changed to 10 and B kept its default of 40, so the result is 50. It is written back
    // into the same block.
    EXPECT_EQ(*Block.GetParameter<int32_t>(u"Result"), 50);
    EXPECT_EQ(Object->LastLabel, u"default label");
    EXPECT_FALSE(CallScriptFunction(Object, Add, nullptr));  // it needs a block
  }
  // The count is still one, so the refused call with a null block did not reach the function.
  EXPECT_EQ(Object->Calls, 1);

  // The child's event wins over the parent's; events are reached by name.
  ReflectedFunction* Poke = Object->FindFunctionChecked(InternedName(u"OnPoked"));
  ASSERT_NE(Poke, nullptr);
  EXPECT_EQ(Poke->GetOwnerClass(), ReflectTestCallableChild::StaticClass());
  ScriptParameterBlock PokeBlock(Poke);
  EXPECT_TRUE(CallScriptEventByName(Object, InternedName(u"OnPoked"), PokeBlock.GetData()));
  EXPECT_TRUE(Object->PokedByChild);
  // PokeBlock was not changed after it was made, so this reason comes from the parameter's
  // default.
  EXPECT_EQ(Object->LastReason, InternedName(u"Poke"));

  EXPECT_EQ(Object->FindFunctionIfPresent(InternedName(u"Missing")), nullptr);
  // A missing event is an ordinary false here, while FindFunctionChecked below treats a missing
  // function as a fatal error.
  EXPECT_FALSE(CallScriptEventByName(Object, InternedName(u"Missing"), nullptr));
  {
    FatalErrorRecorder Fatal;
    EXPECT_EQ(Object->FindFunctionChecked(InternedName(u"Missing")), nullptr);
    EXPECT_EQ(Fatal.Reports().size(), 1u);
  }
  // A function of another class is not called on this object.
  auto* Other = ConstructObject<ReflectTestComponent>(GetDefaultObjectOwner());
  // PokeBlock is laid out for OnPoked, not for Add, so both calls have to be refused before any
  // parameter is read.
  EXPECT_FALSE(CallScriptFunction(Other, Add, PokeBlock.GetData()));
  EXPECT_FALSE(CallScriptFunction(nullptr, Add, PokeBlock.GetData()));

  // The guard counts nesting and refuses calls past the limit.
  EXPECT_FALSE(ScriptCallGuard::IsInScriptCall());
  {
    // Each guard counts one level for as long as it lives. Holding them in a vector fills the
    // limit without real recursion, and leaving the block releases them all.
    std::vector<std::unique_ptr<ScriptCallGuard>> Guards;
    for (int32_t i = 0; i < ScriptCallDepthLimit; ++i) Guards.push_back(std::make_unique<ScriptCallGuard>());
    EXPECT_EQ(ScriptCallGuard::GetDepth(), ScriptCallDepthLimit);
    LogCapture Log;
    // The same call succeeded earlier, so only the depth can be the reason for refusing it now.
    EXPECT_FALSE(CallScriptEventByName(Object, InternedName(u"OnPoked"), PokeBlock.GetData()));
    EXPECT_TRUE(LogContains(Log, u"depth limit"));
  }
  EXPECT_EQ(ScriptCallGuard::GetDepth(), 0);
  // This test has no fixture to clean up after it, so both objects are marked and collected by
  // hand.
  Object->MarkForDisposal();
  Other->MarkForDisposal();
  CollectGarbage();
}

TEST(DisplayTextTest, EqualsAndFormat) {
  DisplayText Keyed;
  DisplayText::InitFromLiterals(Keyed, u"Ns", u"K", u"Hello");
  struct EqualCase {
    DisplayText A;
    DisplayText B;
    uint32_t Flags;
    bool Equal;
  };
  // Equality goes by the displayed text: a keyed text equals a plain one with the same letters,
  // and a default text equals an empty string.
  const EqualCase Cases[] = {
      {Keyed, DisplayText::FromString(String(u"Hello")), 0, true},
      {Keyed, DisplayText::FromString(String(u"hello")), 0, false},
      {Keyed, DisplayText::FromString(String(u"hello")), DisplayTextCompareIgnoreCase, true},
      {DisplayText(), DisplayText::FromString(String()), 0, true},
      {DisplayText(), Keyed, 0, false},
  };
  for (const EqualCase& C : Cases) EXPECT_EQ(DisplayText::Equals(C.A, C.B, C.Flags), C.Equal);

  // Doubled braces produce one literal brace, so {{2} comes out as {2}. The plain {2} stays as
  // written because only arguments 0 and 1 exist, and so do {x}, which is not a number, and the
  // unclosed brace at the end.
  const DisplayText Pattern = DisplayText::FromString(String(u"{0} has {1} of {0}; {{2} {2} {x} {"));
  const DisplayText Out =
      DisplayText::Format(Pattern, {DisplayText::FromString(String(u"Ann")), DisplayText::FromString(String(u"3"))});
  EXPECT_EQ(Out.ToString(), u"Ann has 3 of Ann; {2} {2} {x} {");
  EXPECT_EQ(DisplayText::Format(DisplayText(), {Keyed}).ToString(), u"");
}

}  // namespace
