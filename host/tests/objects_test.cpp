/*
 * Exercises the reflected object system: class registration and lookup, construction,
 * serialisation, naming, duplication, weak references and garbage collection. Small reflected
 * classes record what the system does to them, either by appending to a shared hook log or by
 * counting in static members, and the tests compare those records with the expected order and
 * totals. The fixture gives a test a fresh package object; objects are built inside it, marked for
 * disposal, and freed by an explicit CollectGarbage call whose return value is the number
 * destroyed. Because the log, the counters and the object table outlive a single test, expected
 * counts depend on clearing them or on taking a baseline first.
 */
#include "host/objects/objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/fatal_error_recorder.h"
#include "host/testing/log_capture.h"

namespace {

// Every entry is a literal, so views are enough.
std::vector<std::string_view> HookLog;

// Three levels: TestBase <- TestMiddle <- TestLeaf.
class TestBase : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(TestBase, ReflectedObject)

 public:
  // Reads the outer while the constructor is still running, so a test can tell that the link to
  // the outer exists before construction finishes, not just afterwards.
  TestBase() { SeenOuterInConstructor = GetOuter(); }
  void PostInitialize() override {
    // Calling Super before logging is what puts the base entry ahead of the derived ones. The
    // overrides in TestMiddle and TestLeaf follow the same order, and the expected logs rely on
    // it.
    Super::PostInitialize();
    HookLog.push_back("base post-initialise");
  }
  void AfterLoad() override {
    Super::AfterLoad();
    HookLog.push_back("base after-load");
  }
  void Serialize(Archive& Ar) override {
    Super::Serialize(Ar);
    HookLog.push_back("base serialise");
    // The same call serves both directions: with a MemoryWriter it stores the field, with a
    // MemoryReader it overwrites it. The order of these calls along the class chain is therefore
    // the data layout, and changing it in one class shifts what follows.
    Ar.SerializeInt32(BaseValue);
  }
  void StartDestruction() override {
    Super::StartDestruction();
    HookLog.push_back("base start-destruction");
  }
  int32_t BaseValue = 1;
  ReflectedObject* SeenOuterInConstructor = nullptr;
  ReflectedObject* Friend = nullptr;  // reported to the collector
  void ReportReferences(ReferenceCollector& Collector) override {
    Super::ReportReferences(Collector);
    // Reporting the field lets the collector reach it and set it to null when the object it points
    // to is destroyed. An unreported pointer would be left dangling.
    Collector.AddReference(Friend, this);
  }
};

// The middle level adds a string as well as an integer, so that copying has to deal with a member
// that owns its contents.
class TestMiddle : public TestBase {
  DECLARE_REFLECTED_CLASS(TestMiddle, TestBase)

 public:
  TestMiddle() = default;
  void PostInitialize() override {
    Super::PostInitialize();
    HookLog.push_back("middle post-initialise");
  }
  void AfterLoad() override {
    Super::AfterLoad();
    HookLog.push_back("middle after-load");
  }
  void Serialize(Archive& Ar) override {
    Super::Serialize(Ar);
    HookLog.push_back("middle serialise");
    Ar.SerializeInt32(MiddleValue);
  }
  // Left out of Serialize on purpose of the byte count: a saved TestLeaf holds just the three
  // integers after the field list. Duplication is still expected to carry this text over.
  std::string MiddleText = "middle";
  int32_t MiddleValue = 2;
};

class TestLeaf : public TestMiddle {
  DECLARE_REFLECTED_CLASS(TestLeaf, TestMiddle)

 public:
  TestLeaf() = default;
  void PostInitialize() override {
    Super::PostInitialize();
    HookLog.push_back("leaf post-initialise");
  }
  void AfterLoad() override {
    Super::AfterLoad();
    HookLog.push_back("leaf after-load");
  }
  void Serialize(Archive& Ar) override {
    Super::Serialize(Ar);
    HookLog.push_back("leaf serialise");
    Ar.SerializeInt32(LeafValue);
  }
  int32_t LeafValue = 3;
};

// Makes an inner object of its own in its constructor.
class WithInnerPart : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(WithInnerPart, ReflectedObject)

 public:
  WithInnerPart() {
    // Kept so that a test can compare the index seen during construction with the final one.
    IndexInConstructor = GetObjectIndex();
    // Starts a second construction while the first is still in progress, with the unfinished
    // object as the outer. The construction code has to cope with this nesting and keep the two
    // objects' names and outers apart.
    Part = ConstructObject<TestBase>(this, u"Part");
  }
  // Memberwise assignment would copy the Part pointer, leaving two objects that both point at one
  // inner object owned by the source.
  WithInnerPart& operator=(const WithInnerPart&) = delete;
  int32_t IndexInConstructor = -1;
  TestBase* Part = nullptr;
};

// Not ready for its final destruction while Ready is clear; counts its
// destructions.
class LateDestroyed : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(LateDestroyed, ReflectedObject)

 public:
  LateDestroyed() = default;
  // Counts the real end of the object, as opposed to Started, which counts the moment the
  // collector begins destruction. The gap between the two is what the waiting test measures.
  ~LateDestroyed() override { ++Destroyed; }
  LateDestroyed& operator=(const LateDestroyed&) = delete;
  // The collector asks this again at a later collection, so setting Ready between two collections
  // is enough to let a waiting object go.
  bool IsReadyForFinalDestroy() const override { return Super::IsReadyForFinalDestroy() && Ready; }
  void StartDestruction() override {
    Super::StartDestruction();
    ++Started;
  }
  // These are static because the test has to read them after the object itself is gone. They keep
  // their values between tests, so a test using them must reset them first.
  static inline bool Ready = false;
  static inline int32_t Destroyed = 0;
  static inline int32_t Started = 0;
};

class AbstractThing : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(AbstractThing, ReflectedObject)

 public:
  // The pure virtual makes the class impossible to instantiate in C++. Its definition below also
  // passes ClassFlagAbstract, which is how the object system can refuse it at run time.
  virtual void Pure() = 0;
};

class Uncopyable : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(Uncopyable, ReflectedObject)

 public:
  Uncopyable() = default;
  // Without an assignment operator there is no way to copy the state across, so DuplicateObject is
  // expected to return null for this class.
  Uncopyable& operator=(const Uncopyable&) = delete;
};

}  // namespace

// The last argument is the class flags, which GetClassFlags returns: the unusual value given to
// TestMiddle is there to be read back by the registration test. The package path and the class
// name join with a dot to form the path name.
DEFINE_REFLECTED_CLASS(TestBase, u"/Script/HostTests", 0)
DEFINE_REFLECTED_CLASS(TestMiddle, u"/Script/HostTests", 0x10000000)
DEFINE_REFLECTED_CLASS(TestLeaf, u"/Script/HostTests", 0)
DEFINE_REFLECTED_CLASS(WithInnerPart, u"/Script/HostTests", 0)
DEFINE_REFLECTED_CLASS(LateDestroyed, u"/Script/HostTests", 0)
DEFINE_REFLECTED_CLASS(AbstractThing, u"/Script/HostTests", ClassFlagAbstract)
DEFINE_REFLECTED_CLASS(Uncopyable, u"/Script/HostTests", 0)

namespace {

// Every object a test makes lives in its own package, disposed at the end.
class ObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HookLog.clear();
    GetReferencerRegistry();  // made on first use: make it now so counts below stay put
    // The null outer makes this an outermost object, and the null name asks for a generated one.
    Package = ConstructObject(GetModuleRootClass(), nullptr, nullptr);
    ASSERT_NE(Package, nullptr);
  }
  void TearDown() override {
    // Marking the package is enough for what lives inside it, since inner objects go with their
    // outer. The collection also frees objects outside the package that a test marked but did not
    // collect. An object left held inside the package would keep it alive into the next test.
    Package->MarkForDisposal();
    CollectGarbage();
  }
  ReflectedObject* Package = nullptr;
};

TEST_F(ObjectsTest, ClassesAreRegisteredBeforeMainWithTheirChain) {
  ReflectedClass* Leaf = TestLeaf::StaticClass();
  EXPECT_EQ(Leaf->GetParent(), TestMiddle::StaticClass());
  EXPECT_EQ(Leaf->GetParent()->GetParent(), TestBase::StaticClass());
  // Three steps lead from TestLeaf up to ReflectedObject: TestMiddle, TestBase, then
  // ReflectedObject itself.
  EXPECT_EQ(Leaf->GetDepth(), 3);
  EXPECT_EQ(Leaf->GetSize(), sizeof(TestLeaf));
  EXPECT_EQ(Leaf->GetAlignment(), alignof(TestLeaf));
  EXPECT_EQ(TestMiddle::StaticClass()->GetClassFlags(), 0x10000000u);
  EXPECT_EQ(Leaf->GetPathName(), u"/Script/HostTests.TestLeaf");
  EXPECT_TRUE(AbstractThing::StaticClass()->IsAbstract());
  bool Found = false;
  // The comparison binds tighter than the compound assignment, so Found becomes true at the first
  // match and stays true.
  for (ReflectedClass* Class : GetRegisteredClasses()) Found |= Class == Leaf;
  EXPECT_TRUE(Found);
}

TEST_F(ObjectsTest, IsAAcrossThreeLevels) {
  auto* Leaf = ConstructObject<TestLeaf>(Package, u"Leaf");
  auto* Middle = ConstructObject<TestMiddle>(Package, u"Middle");
  ASSERT_NE(Leaf, nullptr);
  struct Case {
    ReflectedObject* Object;
    ReflectedClass* Class;
    bool Expected;
  };
  // Covers the object's own class, its ancestors, a descendant, an unrelated class and a null
  // class. The last two must simply give false.
  const Case Cases[] = {
      {Leaf, TestLeaf::StaticClass(), true},     {Leaf, TestMiddle::StaticClass(), true},
      {Leaf, TestBase::StaticClass(), true},     {Leaf, ReflectedObject::StaticClass(), true},
      {Middle, TestLeaf::StaticClass(), false},  {Middle, TestBase::StaticClass(), true},
      {Leaf, GetModuleRootClass(), false},       {Leaf, nullptr, false},
  };
  for (const Case& Each : Cases) {
    // Each is a reference into the array, so subtracting the array start gives the row number for
    // the failure message.
    SCOPED_TRACE(std::string(Each.Class ? "class" : "null") + " " + std::to_string(&Each - Cases));
    EXPECT_EQ(Each.Object->IsA(Each.Class), Each.Expected);
  }
  EXPECT_FALSE(Leaf->HasSameClass(Middle));
  EXPECT_TRUE(Leaf->HasSameClass(Leaf));
  // A cast towards a base returns the same pointer, while a cast to a class the object does not
  // belong to gives null.
  EXPECT_EQ(CastObject<TestMiddle>(Leaf), Leaf);
  EXPECT_EQ(CastObject<TestLeaf>(Middle), nullptr);
}

TEST_F(ObjectsTest, ConstructionRunsConstructorsThenPostInitializeBaseFirst) {
  auto* Leaf = ConstructObject<TestLeaf>(Package, u"Hooked", 0x8);
  ASSERT_NE(Leaf, nullptr);
  EXPECT_EQ(Leaf->SeenOuterInConstructor, Package);
  EXPECT_EQ(Leaf->GetFlags(), 0x8u);
  EXPECT_EQ(std::u16string_view(Leaf->GetName()), u"Hooked");
  EXPECT_EQ(Leaf->GetOuter(), Package);
  EXPECT_EQ(HookLog, (std::vector<std::string_view>{"base post-initialise", "middle post-initialise",
                                               "leaf post-initialise"}));
  HookLog.clear();
  // The loading flag decides whether the hooks run. The first call after SetFlags runs them and
  // clears the flag, so the second adds nothing, and the log holds three entries rather than six.
  Leaf->AfterLoadIfNeeded();  // not loading: nothing
  Leaf->SetFlags(ObjectFlagLoading);
  Leaf->AfterLoadIfNeeded();
  Leaf->AfterLoadIfNeeded();
  EXPECT_EQ(HookLog, (std::vector<std::string_view>{"base after-load", "middle after-load", "leaf after-load"}));
  EXPECT_FALSE(Leaf->HasAnyFlags(ObjectFlagLoading));
}

TEST_F(ObjectsTest, SerialiseWritesAndReadsThroughAnArchiveBaseFirst) {
  auto* Saved = ConstructObject<TestLeaf>(Package, u"Saved");
  ASSERT_NE(Saved, nullptr);
  Saved->BaseValue = 10;
  Saved->MiddleValue = 20;
  Saved->LeafValue = 30;
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  HookLog.clear();
  Saved->Serialize(Writer);
  EXPECT_EQ(HookLog, (std::vector<std::string_view>{"base serialise", "middle serialise", "leaf serialise"}));
  // The reflected base stores its declared fields first: none here, so only
  // the 4-byte end of the field list.
  ASSERT_EQ(Bytes.size(), 16u);

  // Loading: the object is made with the loading flag, reads its data, then
  // runs its after-load hooks once.
  auto* Loaded = ConstructObject<TestLeaf>(Package, u"Loaded", ObjectFlagLoading);
  ASSERT_NE(Loaded, nullptr);
  MemoryReader Reader(Bytes);
  // Constructing Loaded has already logged its post-initialise hooks. They are dropped here so
  // that the comparison below sees only reading and after-load.
  HookLog.clear();
  Loaded->Serialize(Reader);
  // Must follow Serialize, because the after-load hooks are meant to see the fields already read.
  Loaded->AfterLoadIfNeeded();
  EXPECT_FALSE(Reader.HasError());
  EXPECT_EQ(Loaded->BaseValue, 10);
  EXPECT_EQ(Loaded->MiddleValue, 20);
  EXPECT_EQ(Loaded->LeafValue, 30);
  EXPECT_EQ(HookLog, (std::vector<std::string_view>{"base serialise", "middle serialise", "leaf serialise",
                                               "base after-load", "middle after-load", "leaf after-load"}));

  // Data that runs out leaves the archive in error; the caller discards the result.
  MemoryReader Short(Bytes.data(), 8);
  // Eight bytes cover the 4-byte end of the field list and BaseValue. The read of MiddleValue then
  // finds no data and puts the archive in error.
  Loaded->Serialize(Short);
  EXPECT_TRUE(Short.HasError());
}

TEST_F(ObjectsTest, BadConstructionsGiveNull) {
  LogCapture Log;
  EXPECT_EQ(ConstructObject(nullptr, Package, u"x"), nullptr);
  EXPECT_EQ(ConstructObject(AbstractThing::StaticClass(), Package, u"x"), nullptr);
  ASSERT_NE(ConstructObject<TestBase>(Package, u"Taken"), nullptr);
  EXPECT_EQ(ConstructObject<TestBase>(Package, u"TAKEN"), nullptr);  // names ignore case
  // One message for each refused construction: the null class, the abstract class and the name
  // already taken. The successful one in between logs nothing.
  EXPECT_EQ(Log.Texts().size(), 3u);
  // The same name in another outer is fine; no name gets a fresh one.
  EXPECT_NE(ConstructObject<TestBase>(GetDefaultObjectOwner(), u"TakenElsewhere"), nullptr);
  ReflectedObject* Unnamed1 = ConstructObject<TestBase>(Package);
  ReflectedObject* Unnamed2 = ConstructObject<TestBase>(Package);
  EXPECT_NE(std::u16string_view(Unnamed1->GetName()), std::u16string_view(Unnamed2->GetName()));
  // A generated name starts with the class name and an underscore; TestBase has eight letters,
  // hence the nine characters compared.
  EXPECT_EQ(std::u16string_view(Unnamed1->GetName()).substr(0, 9), u"TestBase_");
  // This object sits under the default owner, so marking the package would not reach it. Marked
  // here, it is freed by the collection in TearDown.
  FindObjectByName(nullptr, GetDefaultObjectOwner(), u"TakenElsewhere", false)->MarkForDisposal();
}

TEST_F(ObjectsTest, InnerObjectsMadeByAConstructorBelongToTheNewObject) {
  auto* Whole = ConstructObject<WithInnerPart>(Package, u"Whole");
  auto* Other = ConstructObject<WithInnerPart>(Package, u"Other");
  ASSERT_NE(Whole, nullptr);
  ASSERT_NE(Other, nullptr);
  // The object has its place in the table before its constructor runs, and keeps it.
  EXPECT_EQ(Whole->IndexInConstructor, Whole->GetObjectIndex());
  ASSERT_NE(Whole->Part, nullptr);
  ASSERT_NE(Other->Part, nullptr);  // the same inner name under another outer
  EXPECT_EQ(Whole->Part->GetOuter(), Whole);
  EXPECT_EQ(FindObjectByName(nullptr, Whole, u"Part", false), Whole->Part);
  EXPECT_EQ(FindObjectByName(nullptr, Other, u"part", false), Other->Part);
  // The inner names are taken inside their outers only: an outermost object
  // may have the same name.
  ReflectedObject* Outermost = ConstructObject<TestBase>(nullptr, u"Part");
  ASSERT_NE(Outermost, nullptr);
  Outermost->MarkForDisposal();
  // The inner object goes with its outer.
  WeakObjectReference WeakPart(Whole->Part);
  Whole->MarkForDisposal();
  // The three are Whole, its Part, and the outermost object marked just above, which had not been
  // collected yet. Other and its inner object are not marked and stay.
  EXPECT_EQ(CollectGarbage(), 3);
  EXPECT_FALSE(WeakPart.IsValid());
  EXPECT_EQ(Other->Part->GetOuter(), Other);
}

TEST_F(ObjectsTest, CreateObjectOfClassChecksTheOwnerWhenUnnamed) {
  FatalErrorRecorder Fatal;
  // With neither an owner nor a name the call reports a fatal error. The recorder catches the
  // report, so the test can go on and check the null result. The same unnamed call with an owner
  // adds no second report.
  EXPECT_EQ(CreateObjectOfClass(nullptr, TestBase::StaticClass(), nullptr), nullptr);
  EXPECT_EQ(Fatal.Reports().size(), 1u);
  EXPECT_NE(CreateObjectOfClass(Package, TestBase::StaticClass(), nullptr), nullptr);
  EXPECT_EQ(Fatal.Reports().size(), 1u);
}

TEST_F(ObjectsTest, ClassDefaultObjectIsMadeOnDemandAndHeld) {
  ReflectedClass* Class = TestLeaf::StaticClass();
  // The first request makes the default object. Asking again with false must return that same
  // object, both now and after the collection below.
  ReflectedObject* Default = Class->GetDefaultObject();
  ASSERT_NE(Default, nullptr);
  EXPECT_EQ(Class->GetDefaultObject(false), Default);
  EXPECT_TRUE(Default->HasAnyFlags(ObjectFlagClassDefault));
  EXPECT_TRUE(IsTemplateObject(Default));
  // Being marked is not enough to free an object that is held, which is why the default object can
  // be checked again after collecting.
  Default->MarkForDisposal();
  CollectGarbage();  // held: survives
  EXPECT_EQ(Class->GetDefaultObject(false), Default);
  EXPECT_EQ(AbstractThing::StaticClass()->GetDefaultObject(), nullptr);
}

TEST_F(ObjectsTest, WeakReferencesResolveToNullOnceTheObjectIsGoneAndAfterSlotReuse) {
  ReflectedObject* Object = ConstructObject<TestBase>(Package, u"Watched");
  WeakObjectReference Weak(Object);
  const WeakObjectReference Copy = Weak;
  EXPECT_EQ(Weak.Get(), Object);
  EXPECT_TRUE(Weak == Copy);
  const int32_t Slot = Object->GetObjectIndex();

  // Marking changes what a weak reference returns at once, before any collection. Until the
  // collection the object still exists, so asking for it explicitly works; afterwards even that
  // gives null.
  Object->MarkForDisposal();
  EXPECT_EQ(Weak.Get(), nullptr);           // going: no longer handed out
  EXPECT_EQ(Weak.Get(true), Object);        // unless the caller asks
  EXPECT_TRUE(Weak.IsValidWithFlag(true));
  EXPECT_EQ(CollectGarbage(), 1);
  EXPECT_EQ(Weak.Get(true), nullptr);
  EXPECT_FALSE(Weak.IsValid());

  // The slot is reused by the next object; the old reference stays null.
  ReflectedObject* Next = ConstructObject<TestBase>(Package, u"Next");
  EXPECT_EQ(Next->GetObjectIndex(), Slot);
  EXPECT_EQ(Weak.Get(), nullptr);
  // Weak and Next share a slot index, so the serial number is what tells them apart. A comparison
  // by index alone would take the old reference for the new object.
  EXPECT_TRUE(Weak.DiffersFromObject(Next));
  WeakObjectReference ToNext(Next);
  EXPECT_FALSE(ToNext == Weak);
  EXPECT_TRUE(Weak == WeakObjectReference());  // two invalid references are equal
  EXPECT_TRUE(Weak.EqualsOrBothStale(WeakObjectReference()));
  EXPECT_EQ(WeakObjectReference(nullptr).Get(), nullptr);
}

// An object not ready for its final destruction is collected (unreachable,
// its name free, destruction started once) but destroyed only by the first
// collection at which it is ready; its outer and inner objects wait with it,
// and a ready object of the same collection goes at once.
TEST_F(ObjectsTest, AnObjectNotReadyForFinalDestroyWaitsWithItsOuterAndInnerObjects) {
  LateDestroyed::Ready = false;
  LateDestroyed::Destroyed = LateDestroyed::Started = 0;
  ReflectedObject* Outer = ConstructObject<TestBase>(Package, u"Holder");
  ReflectedObject* Late = ConstructObject<LateDestroyed>(Outer, u"Late");
  ReflectedObject* Inner = ConstructObject<TestBase>(Late, u"Inner");
  ReflectedObject* Plain = ConstructObject<TestBase>(Package, u"Plain");
  ASSERT_TRUE(Outer && Late && Inner && Plain);
  WeakObjectReference WeakOuter(Outer);
  WeakObjectReference WeakLate(Late);
  WeakObjectReference WeakPlain(Plain);
  Outer->MarkForDisposal();
  Plain->MarkForDisposal();
  // A baseline, so that objects already waiting from elsewhere do not upset the count.
  const int32_t WaitingBefore = GetObjectsAwaitingFinalDestroy();

  EXPECT_EQ(CollectGarbage(), 1) << "only the plain object is destroyed";
  // Outer, Late and Inner wait together. Late is the one that is not ready, but destroying the
  // other two would break the outer chain that is read through Late and Inner below.
  EXPECT_EQ(GetObjectsAwaitingFinalDestroy(), WaitingBefore + 3);
  EXPECT_EQ(LateDestroyed::Started, 1);
  EXPECT_EQ(LateDestroyed::Destroyed, 0);
  EXPECT_EQ(WeakOuter.Get(true), nullptr);
  EXPECT_EQ(WeakLate.Get(true), nullptr);
  EXPECT_EQ(WeakPlain.Get(true), nullptr);
  EXPECT_EQ(FindObjectByName(nullptr, Package, u"Holder", false), nullptr);
  EXPECT_NE(ConstructObject<TestBase>(Package, u"Holder"), nullptr) << "the name is free again";
  EXPECT_EQ(Late->GetOuter(), Outer) << "the outer is still there";
  EXPECT_EQ(Inner->GetOuter(), Late) << "so is the object inside it";

  EXPECT_EQ(CollectGarbage(), 0) << "still not ready";
  EXPECT_EQ(LateDestroyed::Started, 1) << "destruction starts once";
  LateDestroyed::Ready = true;
  // The replacement Holder was made after the marking and is not marked itself, so it is not part
  // of the three.
  EXPECT_EQ(CollectGarbage(), 3) << "the waiting object, its outer and its inner object";
  EXPECT_EQ(LateDestroyed::Destroyed, 1);
  EXPECT_EQ(GetObjectsAwaitingFinalDestroy(), WaitingBefore);
}

// The tests that run threads; they also run under ThreadSanitizer.
class ObjectsConcurrencyTest : public ObjectsTest {};

TEST_F(ObjectsConcurrencyTest, AnotherThreadNeverResolvesAStaleReferenceWhileSlotsAreReused) {
  // The main thread makes an object, marks it for disposal, hands a weak
  // reference to it to the reader, collects it and makes the next object,
  // which takes the freed slot. The reader resolves the latest reference the
  // whole time: it must never get an object back.
  std::atomic<uint64_t> Published{0};  // index and serial of the latest stale reference
  std::atomic<bool> Done{false};
  std::atomic<int32_t> Resolved{0};
  std::atomic<int32_t> Reads{0};
  std::thread Reader([&] {
    while (!Done.load(std::memory_order_acquire)) {
      const uint64_t Packed = Published.load(std::memory_order_acquire);
      // Zero stands for nothing published yet, so the reader spins without counting a read.
      if (!Packed) continue;
      WeakObjectReference Stale;
      // The low half carries the index and the high half the serial. Packing both in one atomic
      // word means the reader cannot combine the index of one object with the serial of another.
      Stale.ObjectIndex = int32_t(uint32_t(Packed));
      Stale.SerialNumber = int32_t(uint32_t(Packed >> 32));
      if (Stale.Get()) Resolved.fetch_add(1, std::memory_order_relaxed);
      Reads.fetch_add(1, std::memory_order_relaxed);
    }
  });
  int32_t SameSlot = 0;
  int32_t PreviousIndex = -1;
  for (int32_t i = 0; i < 2000; ++i) {
    ReflectedObject* Object = ConstructObject<TestBase>(Package, nullptr);
    ASSERT_NE(Object, nullptr);
    // PreviousIndex starts at -1, so the first pass does not count as a reuse.
    SameSlot += Object->GetObjectIndex() == PreviousIndex;
    PreviousIndex = Object->GetObjectIndex();
    const WeakObjectReference Weak(Object);
    // Marking comes before publishing, and the release store pairs with the reader's acquire load.
    // A reader that sees the reference therefore also sees the mark, and must get null even if the
    // collection has not run yet.
    Object->MarkForDisposal();
    // Going through uint32_t before widening avoids sign extension, which for a negative index
    // would overwrite the serial in the upper half.
    Published.store(uint64_t(uint32_t(Weak.ObjectIndex)) | uint64_t(uint32_t(Weak.SerialNumber)) << 32,
                    std::memory_order_release);
    ASSERT_EQ(CollectGarbage(), 1);
  }
  while (Reads.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
  // Set only after the reader has resolved at least one reference; otherwise a late start of that
  // thread would let the test pass without checking anything.
  Done.store(true, std::memory_order_release);
  Reader.join();
  EXPECT_EQ(Resolved.load(), 0);
  EXPECT_GT(SameSlot, 1000);  // the slots were reused, so the serials did the work
}

TEST_F(ObjectsTest, TheCollectorNullsReferencesToDeadObjects) {
  struct Reporter : ReferenceReporter {
    ReflectedObject* Held = nullptr;
    DynArray<TestBase*> List;
    void ReportReferences(ReferenceCollector& Collector) override {
      Collector.AddReference(Held);
      Collector.AddReferences(List);
    }
  } External;
  auto* Dead = ConstructObject<TestBase>(Package, u"Dead");
  auto* Alive = ConstructObject<TestBase>(Package, u"Alive");
  Alive->Friend = Dead;
  External.Held = Dead;
  External.List.Add(Alive);
  External.List.Add(Dead);
  // The registry is given the address of a local object, so RemoveObject has to run before the
  // test ends.
  GetReferencerRegistry().AddObject(&External);

  Dead->MarkForDisposal();
  // Being referenced does not save a marked object: Dead is freed although two places report it,
  // and those places are set to null instead.
  EXPECT_EQ(CollectGarbage(), 1);
  EXPECT_EQ(Alive->Friend, nullptr);
  EXPECT_EQ(External.Held, nullptr);
  EXPECT_EQ(External.List[0], Alive);
  // The entry is nulled in place rather than removed, so the positions of the others do not move.
  EXPECT_EQ(External.List[1], nullptr);
  GetReferencerRegistry().RemoveObject(&External);
  EXPECT_EQ(CollectGarbage(), 0);  // nothing marked: nothing freed
}

TEST_F(ObjectsTest, InnerObjectsGoWithTheirOuterUnlessOneIsHeld) {
  auto* Outer = ConstructObject<TestBase>(Package, u"Outer");
  auto* Inner = ConstructObject<TestBase>(Outer, u"Inner");
  auto* Deep = ConstructObject<TestLeaf>(Inner, u"Deep");
  EXPECT_TRUE(Deep->IsIn(Outer));
  // The search goes outwards and stops at the nearest match: Inner and Outer are both TestBase,
  // and Inner comes first.
  EXPECT_EQ(Deep->GetTypedOuter(TestBase::StaticClass()), Inner);
  String Expected = Package->GetPathName();
  Expected += u".Outer.Inner.Deep";
  EXPECT_EQ(Deep->GetPathName(), Expected);
  WeakObjectReference WeakDeep(Deep);
  WeakObjectReference WeakOuter(Outer);

  SetObjectHeld(Deep, true);
  Outer->MarkForDisposal();
  EXPECT_EQ(CollectGarbage(), 0);  // the held inner keeps its outers
  // Releasing the hold is all that is needed. The mark on Outer outlasted the previous collection,
  // so the next one frees Outer, Inner and Deep without marking again.
  SetObjectHeld(Deep, false);
  const int32_t Before = GetLiveObjectCount();
  EXPECT_EQ(CollectGarbage(), 3);
  EXPECT_EQ(GetLiveObjectCount(), Before - 3);
  EXPECT_FALSE(WeakDeep.IsValid());
  EXPECT_FALSE(WeakOuter.IsValid());
}

TEST_F(ObjectsTest, CollectingObjectsOfAClassHonoursDerivedAndExcludedFlags) {
  ConstructObject<TestBase>(Package, u"B");
  ConstructObject<TestMiddle>(Package, u"M");
  ReflectedObject* Flagged = ConstructObject<TestLeaf>(Package, u"L", 0x10);
  ReflectedObject* Going = ConstructObject<TestLeaf>(Package, u"L2");
  Going->MarkForDisposal();
  // Names of the objects of this test's package, sorted (table order follows
  // slot reuse, not creation).
  auto NamesOf = [this](const DynArray<ReflectedObject*>& Objects) {
    std::vector<std::u16string> Names;
    for (ReflectedObject* Object : Objects) {
      if (Object->GetOuter() == Package) Names.emplace_back(Object->GetName());
    }
    std::sort(Names.begin(), Names.end());
    return Names;
  };
  DynArray<ReflectedObject*> Found;
  // Derived classes are included, so all four objects qualify at first. The object flag 0x10 then
  // drops L, and the table flag for doomed objects drops L2.
  CollectObjectsOfClass(TestBase::StaticClass(), Found, true, 0x10, ObjectTableFlagsDoomed);
  EXPECT_EQ(NamesOf(Found), (std::vector<std::u16string>{u"B", u"M"}));
  Found.Empty();
  // Without derived classes the two TestLeaf objects are left out, although they are also
  // TestMiddle objects.
  CollectObjectsOfClass(TestMiddle::StaticClass(), Found, false);
  EXPECT_EQ(NamesOf(Found), (std::vector<std::u16string>{u"M"}));
  Found.Empty();
  CollectObjectsWithOuter(Package, Found, false);
  // No flags are excluded here, so the object already marked for disposal is still counted.
  EXPECT_EQ(Found.GetCount(), 4);
  EXPECT_TRUE(Flagged->HasAnyFlags(0x10));
}

TEST_F(ObjectsTest, DuplicationCopiesStateFlagsAndInnerObjects) {
  auto* Source = ConstructObject<TestLeaf>(Package, u"Source", 0x30000001);
  Source->BaseValue = 10;
  Source->MiddleText = "copied";
  Source->LeafValue = 30;
  auto* Child = ConstructObject<TestBase>(Source, u"Child");
  Child->BaseValue = 77;
  auto* Copy = CastObject<TestLeaf>(DuplicateObject(Source, Package, nullptr, 0x0FFFFFFF));
  ASSERT_NE(Copy, nullptr);
  EXPECT_NE(Copy, Source);
  EXPECT_EQ(Copy->BaseValue, 10);
  // No Serialize override above writes this text, so its arrival shows that duplication does not
  // rest on those overrides alone.
  EXPECT_EQ(Copy->MiddleText, "copied");
  EXPECT_EQ(Copy->LeafValue, 30);
  // The mask is applied to the source's flags: 0x30000001 & 0x0FFFFFFF leaves 0x00000001.
  EXPECT_EQ(Copy->GetFlags(), 0x00000001u);  // masked
  EXPECT_EQ(Copy->GetOuter(), Package);
  EXPECT_NE(Copy->GetObjectIndex(), Source->GetObjectIndex());
  // Looked up inside Copy, so this finds the duplicate of the inner object under its old name and
  // not the original, which still belongs to Source.
  auto* ChildCopy = CastObject<TestBase>(FindObjectByName(TestBase::StaticClass(), Copy, u"Child", true));
  ASSERT_NE(ChildCopy, nullptr);
  EXPECT_NE(ChildCopy, Child);
  EXPECT_EQ(ChildCopy->BaseValue, 77);

  LogCapture Log;
  ReflectedObject* Plain = ConstructObject<Uncopyable>(Package, u"Plain");
  EXPECT_EQ(DuplicateObject(Plain, Package), nullptr);
  EXPECT_EQ(DuplicateObject(nullptr, Package), nullptr);

  // A template gives its state to a new object.
  auto* FromTemplate = static_cast<TestLeaf*>(
      ConstructObject(TestLeaf::StaticClass(), Package, u"FromTemplate", 0, Source));
  EXPECT_EQ(FromTemplate->LeafValue, 30);
}

TEST_F(ObjectsTest, RenameMovesUnderANewOuterAndRefusesConflicts) {
  auto* A = ConstructObject<TestBase>(Package, u"A");
  auto* B = ConstructObject<TestBase>(Package, u"B");
  auto* Inner = ConstructObject<TestBase>(A, u"Inner");
  // A null outer keeps the present one, and names are compared without regard to case, so this
  // clashes with the sibling already there. A refused rename leaves the object as it was, and the
  // next one succeeds.
  EXPECT_FALSE(B->Rename(u"a", nullptr));  // taken
  EXPECT_TRUE(B->Rename(u"C", nullptr));
  EXPECT_EQ(FindObjectByName(nullptr, Package, u"c", false), B);
  EXPECT_EQ(FindObjectByName(nullptr, Package, u"B", false), nullptr);
  // Moving an object under its own inner object would make the chain of outers a loop, so it is
  // refused.
  EXPECT_FALSE(A->Rename(nullptr, Inner));  // into itself
  // A null name keeps the present name and changes the outer alone.
  EXPECT_TRUE(Inner->Rename(nullptr, B));
  EXPECT_EQ(Inner->GetOuter(), B);
  EXPECT_EQ(FindObjectByName(TestBase::StaticClass(), B, u"Inner", true), Inner);
}

TEST(ClassLookup, FindAndLoadByNameAndPath) {
  ReflectedClass* Leaf = TestLeaf::StaticClass();
  EXPECT_EQ(FindClassByName(nullptr, u"TestLeaf", true), Leaf);
  EXPECT_EQ(FindClassByName(nullptr, u"testleaf", true), nullptr);  // exact: case counts
  EXPECT_EQ(FindClassByName(nullptr, u"testleaf", false), Leaf);
  EXPECT_EQ(FindClassByName(nullptr, u"/script/hosttests.TESTLEAF", false), Leaf);
  // When a path is given, its package part must match too; a class of that name in another package
  // is not accepted.
  EXPECT_EQ(FindClassByName(nullptr, u"/Script/Other.TestLeaf", false), nullptr);
  EXPECT_EQ(FindClassByName(nullptr, u"NoSuchClass", false), nullptr);

  LogCapture Log;
  EXPECT_EQ(LoadClassByPath(TestBase::StaticClass(), nullptr, u"/Script/HostTests.TestLeaf"), Leaf);
  EXPECT_EQ(LoadClassByPath(nullptr, nullptr, u"/Script/HostTests.TestMiddle"), TestMiddle::StaticClass());
  // The first argument is the base the result must derive from. TestBase exists but is the parent
  // of TestLeaf, not a descendant, so the load gives null.
  EXPECT_EQ(LoadClassByPath(TestLeaf::StaticClass(), nullptr, u"/Script/HostTests.TestBase"), nullptr);
  EXPECT_EQ(LoadClassByPath(nullptr, nullptr, u"/Script/HostTests.Missing"), nullptr);
  EXPECT_EQ(LoadClassByPath(nullptr, nullptr, u"TestLeaf"), nullptr);  // not a path
  // The data-object base is registered before main under the core package.
  EXPECT_EQ(LoadClassByPath(ReflectedObject::StaticClass(), nullptr, u"/Script/Core.DataObjectBase"),
            DataObjectBase::StaticClass());
  EXPECT_EQ(DataObjectBase::StaticClass()->GetParent(), ReflectedObject::StaticClass());
  // The three failed loads log one message each: wrong base, missing class and a name without a
  // path. The lookups with FindClassByName came before the capture began.
  EXPECT_EQ(Log.Texts().size(), 3u);
}

}  // namespace
