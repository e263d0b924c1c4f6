/*
 * Takes engine objects through creation by class, ticking and exit, and checks the world contexts
 * and named transports they hold until then. The fixture creates the engines and records them, so
 * that its teardown can finish, mark and collect them. A tick runs from the engine to the worlds
 * of its contexts in list order. World lookup runs the other way, from an object to its world, and
 * succeeds only if a context of the engine holds that world. Initialize and Start are optional
 * before FinishExit, which may be repeated.
 */
#include "host/world/engine_object.h"

#include <gtest/gtest.h>

#include "host/testing/log_capture.h"
#include "host/world/world.h"

namespace {

// An engine class of the kind the launch module defines: found by path
// against the engine base class, its overrides reached through the base.
class TestEngine : public EngineObject {
  DECLARE_REFLECTED_CLASS(TestEngine, EngineObject)

 public:
  TestEngine() = default;
  bool WantsRenderTask() const override { return true; }
  void Tick(float DeltaSeconds, bool IsIdle) override {
    // The base tick advances the worlds and the tick count. Without this call GetTickCount would
    // stay at 0 in the first test.
    Super::Tick(DeltaSeconds, IsIdle);
    LastIdle = IsIdle;
  }
  bool LastIdle = false;
};
// Package and class name together form the path the class is loaded by,
// "/Script/EngineTests.TestEngine".
DEFINE_REFLECTED_CLASS(TestEngine, u"/Script/EngineTests", 0)

class Unrelated : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(Unrelated, ReflectedObject)

 public:
  Unrelated() = default;
};
// Registered in the same package as TestEngine, so the refused load comes from the base class and
// not from an unknown path.
DEFINE_REFLECTED_CLASS(Unrelated, u"/Script/EngineTests", 0)

class EngineObjectTest : public ::testing::Test {
 protected:
  // The global engine pointer is cleared before the engines go. Each engine tears down its worlds
  // before it is marked, and one collection then frees them all. Tests may have called FinishExit
  // already, so this relies on a repeated call doing nothing.
  void TearDown() override {
    SetEngineObject(nullptr);
    for (EngineObject* Engine : Made) {
      Engine->FinishExit();
      Engine->MarkForDisposal();
    }
    CollectGarbage();
  }
  // The cast is unchecked, so Class has to derive from EngineObject. A null result is returned but
  // not recorded, which spares TearDown a null check.
  EngineObject* Make(ReflectedClass* Class) {
    auto* Engine = static_cast<EngineObject*>(CreateObjectOfClass(GetDefaultObjectOwner(), Class, nullptr));
    if (Engine) Made.push_back(Engine);
    return Engine;
  }
  // Holds plain pointers. A test that collects an engine itself has to remove it from here first.
  std::vector<EngineObject*> Made;
  LogCapture Log;
};

TEST_F(EngineObjectTest, ConfiguredClassIsFoundAgainstTheEngineBaseAndDispatchesThroughIt) {
  ReflectedClass* Class = LoadClassByPath(GetEngineBaseClass(), nullptr, u"/Script/EngineTests.TestEngine");
  ASSERT_EQ(Class, TestEngine::StaticClass());
  // A class that does not derive from the engine base is refused.
  EXPECT_EQ(LoadClassByPath(GetEngineBaseClass(), nullptr, u"/Script/EngineTests.Unrelated"), nullptr);

  EngineObject* Engine = Make(Class);
  ASSERT_NE(Engine, nullptr);
  EXPECT_TRUE(Engine->IsA(GetEngineBaseClass()));
  // There is no object at this address. The test only checks that the same pointer comes back, and
  // nothing on the way may read through it.
  auto* App = reinterpret_cast<Application*>(0x1000);
  Engine->Initialize(App);
  EXPECT_EQ(Engine->GetApplication(), App);
  Engine->Start();
  EXPECT_TRUE(Engine->WantsRenderTask());
  Engine->Tick(0.5f, true);
  // Tick was called through a base pointer, so LastIdle being set shows that the override ran.
  EXPECT_TRUE(static_cast<TestEngine*>(Engine)->LastIdle);
  EXPECT_EQ(Engine->GetTickCount(), 1u);
  EXPECT_EQ(Engine->GetRunningInstance(), nullptr);
}

TEST_F(EngineObjectTest, BaseTickAdvancesEveryContextWorldInListOrder) {
  EngineObject* Engine = Make(EngineObject::StaticClass());
  EXPECT_FALSE(Engine->WantsRenderTask());
  WorldContext& Game = Engine->CreateWorldContext(WorldTypeGame);
  // The false argument leaves this context without a scene, while the default gives the game
  // context one.
  WorldContext& Preview = Engine->CreateWorldContext(WorldTypePreview, false);
  ASSERT_EQ(Engine->GetWorldContexts().GetCount(), 2);
  EXPECT_EQ(Engine->GetWorldContexts()[0], &Game);
  EXPECT_NE(Game.GetScene(), nullptr);
  EXPECT_EQ(Preview.GetScene(), nullptr);
  EXPECT_TRUE(Game.GetWorld()->IsGameWorld());
  EXPECT_FALSE(Preview.GetWorld()->IsGameWorld());

  std::vector<World*> Order;
  // The lambda writes to the local Order, so it has to be removed from the shared event before the
  // test returns.
  const uint64_t Handle = WorldEvents::EndOfTick().AddLambda([&](World* W, int32_t, float) { Order.push_back(W); });
  Engine->Tick(0.25f, false);
  Engine->Tick(0.25f, false);
  WorldEvents::EndOfTick().RemoveByHandle(Handle);

  EXPECT_DOUBLE_EQ(Game.GetWorld()->TimeSeconds(), 0.5);
  EXPECT_DOUBLE_EQ(Preview.GetWorld()->TimeSeconds(), 0.5);
  // Two ticks over two worlds give four entries. Each world advances by 0.25 twice and reads 0.5.
  ASSERT_EQ(Order.size(), 4u);
  EXPECT_EQ(Order[0], Game.GetWorld());
  EXPECT_EQ(Order[1], Preview.GetWorld());
}

TEST_F(EngineObjectTest, FinishExitTearsTheWorldsDownAndMayRunAlone) {
  EngineObject* Engine = Make(EngineObject::StaticClass());
  // Without Initialize or Start, and with nothing to tear down.
  Engine->FinishExit();
  WorldContext& Context = Engine->CreateWorldContext(WorldTypeGame);
  // A weak reference watches the world without keeping it alive, so the later checks see when it
  // really goes.
  const WeakObjectReference WorldReference(Context.GetWorld());
  Engine->BeginExit();
  EXPECT_TRUE(WorldReference.IsValid());
  Engine->FinishExit();
  EXPECT_TRUE(Engine->GetWorldContexts().IsEmpty());
  // The reference turns invalid as soon as FinishExit has run. The check with Get further down
  // waits for the collection.
  EXPECT_FALSE(WorldReference.IsValid());
  Engine->FinishExit();  // twice is harmless
  CollectGarbage();
  EXPECT_EQ(WorldReference.Get(true), nullptr);
}

// A world destroyed on its own (not through its context) and collected
// leaves its context without a world instead of with a dangling one.
TEST_F(EngineObjectTest, ContextOfAWorldDestroyedDirectlyReadsNoWorld) {
  EngineObject* Engine = Make(EngineObject::StaticClass());
  WorldContext& Context = Engine->CreateWorldContext(WorldTypeGame);
  Context.GetWorld()->Destroy();
  // The context reads as empty straight after Destroy, before any collection, and its scene and
  // type follow the missing world.
  EXPECT_EQ(Context.GetWorld(), nullptr);
  EXPECT_EQ(Context.GetScene(), nullptr);
  EXPECT_EQ(Context.GetWorldType(), WorldTypeNone);
  CollectGarbage();
  // The context is still in the engine's list, so both the tick and the exit have to cope with an
  // entry that has no world.
  Engine->Tick(0.1f, false);
  Engine->FinishExit();
  EXPECT_TRUE(Engine->GetWorldContexts().IsEmpty());
}

TEST_F(EngineObjectTest, RunningEngineReadsNullOnceCollected) {
  EngineObject* Engine = Make(EngineObject::StaticClass());
  SetEngineObject(Engine);
  EXPECT_EQ(GetEngineObject(), Engine);
  // The engine is collected below, and TearDown would otherwise call FinishExit on a dead object.
  Made.clear();
  Engine->MarkForDisposal();
  CollectGarbage();
  EXPECT_EQ(GetEngineObject(), nullptr);
}

TEST_F(EngineObjectTest, WorldOfAContextObjectResolvesOnlyThroughTheEnginesContexts) {
  EngineObject* Engine = Make(EngineObject::StaticClass());
  WorldContext& Context = Engine->CreateWorldContext(WorldTypeGame);
  World* ContextWorld = Context.GetWorld();
  // With true the settings object is made if needed. The call with false then has to find that
  // same object.
  ReflectedObject* Settings = ContextWorld->GetSettingsObject(0, true);
  ASSERT_NE(Settings, nullptr);
  EXPECT_EQ(ContextWorld->GetSettingsObject(0, false), Settings);

  EXPECT_EQ(ResolveWorldOfContext(Engine, ContextWorld, WorldLookupQuiet), ContextWorld);
  // The lookup accepts the world itself or an object that belongs to it. A missing engine or a
  // missing object gives null.
  EXPECT_EQ(ResolveWorldOfContext(Engine, Settings, WorldLookupQuiet), ContextWorld);
  EXPECT_EQ(ResolveWorldOfContext(nullptr, Settings, WorldLookupQuiet), nullptr);
  EXPECT_EQ(ResolveWorldOfContext(Engine, nullptr, WorldLookupQuiet), nullptr);

  // A world that is not one of the engine's contexts.
  World* Loose = World::Create(nullptr, WorldTypeGame);
  EXPECT_EQ(ResolveWorldOfContext(Engine, Loose, WorldLookupQuiet), nullptr);
  // Counted after the quiet lookup, so the difference of one line belongs to the logged lookup
  // alone.
  const size_t LinesBefore = Log.Lines().size();
  EXPECT_EQ(ResolveWorldOfContext(Engine, Loose, WorldLookupLogged), nullptr);
  EXPECT_EQ(Log.Lines().size(), LinesBefore + 1);
  // No context holds this world, so the engine's exit will not tear it down and the test has to.
  Loose->Destroy();

  // A world being torn down no longer resolves.
  ContextWorld->Destroy();
  // No collection has run since Destroy, so Settings still exists and the lookup fails because of
  // its world's state.
  EXPECT_EQ(ResolveWorldOfContext(Engine, Settings, WorldLookupQuiet), nullptr);
}

}  // namespace

namespace {

TEST_F(EngineObjectTest, NamedTransportsAreMadeOnceAndGoAtExit) {
  EngineObject* Engine = Make(TestEngine::StaticClass());
  ASSERT_NE(Engine, nullptr);
  const InternedName Name(u"LinkTransport");
  // The failed attempt must not reserve the name, since the same name is created successfully
  // below.
  EXPECT_EQ(Engine->CreateNamedTransport(nullptr, Name), nullptr) << "no factory";
  std::vector<int*> Destroyed;
  int32_t MadeCount = 0;
  // Both functions capture locals by reference, so the transports have to be gone before the test
  // returns. The FinishExit below sees to that, and the later one in TearDown finds none left.
  // Transports travel as untyped pointers, so the destroyer has to cast back to the type the
  // factory made.
  Engine->SetTransportFactory(
      [&](World*, const InternedName&) -> void* {
        ++MadeCount;
        return new int(7);
      },
      [&](void* Transport) {
        Destroyed.push_back(static_cast<int*>(Transport));
        delete static_cast<int*>(Transport);
      });
  void* First = Engine->CreateNamedTransport(nullptr, Name);
  ASSERT_NE(First, nullptr);
  // A name already in use returns the existing transport without running the factory, so MadeCount
  // stays at 1.
  EXPECT_EQ(Engine->CreateNamedTransport(nullptr, Name), First);
  EXPECT_EQ(MadeCount, 1);
  EXPECT_EQ(Engine->FindNamedTransport(Name), First);
  EXPECT_TRUE(Engine->GetTransportName(First) == Name);
  // The address of an unrelated variable is no known transport and yields the none name.
  EXPECT_TRUE(Engine->GetTransportName(&MadeCount).IsNone());
  void* Second = Engine->CreateNamedTransport(nullptr, InternedName(u"Other"));
  EXPECT_TRUE(Engine->DestroyNamedTransport(InternedName(u"Other")));
  // Destroying also forgets the name, so a second attempt fails and the destroyer does not run
  // twice.
  EXPECT_FALSE(Engine->DestroyNamedTransport(InternedName(u"Other")));
  ASSERT_EQ(Destroyed.size(), 1u);
  EXPECT_EQ(Destroyed[0], Second);
  Engine->FinishExit();
  // Exit destroys the one transport left, First, which takes the count from 1 to 2.
  EXPECT_EQ(Destroyed.size(), 2u);
  EXPECT_EQ(Engine->FindNamedTransport(Name), nullptr);
}

TEST_F(EngineObjectTest, TransportFailuresAreKeptAndHeard) {
  EngineObject* Engine = Make(TestEngine::StaticClass());
  ASSERT_NE(Engine, nullptr);
  std::vector<int32_t> Heard;
  Engine->GetTransportFailureList().AddLambda([&](World*, void*, int32_t Kind) { Heard.push_back(Kind); });
  // Only the address of this variable matters: the report has to hand back the same pointer.
  int Transport = 0;
  Engine->ReportTransportFailure(nullptr, &Transport, TransportFailureKindConnectionLost, String(u"lost"));
  Engine->ReportTransportFailure(nullptr, nullptr, TransportFailureKindVersionRejected, String(u"version"));
  // Listeners run during the report call and in order. The plain numbers pin the values of the two
  // kinds, 3 for a lost connection and 6 for a rejected version.
  EXPECT_EQ(Heard, (std::vector<int32_t>{3, 6}));
  ASSERT_EQ(Engine->GetTransportFailureReports().GetCount(), 2);
  EXPECT_EQ(Engine->GetTransportFailureReports()[0].Transport, &Transport);
  // These bring the total to 102 reports, enough to pass the limit, and the count must then stay
  // at the maximum.
  for (int32_t Index = 0; Index < 100; ++Index) Engine->ReportTransportFailure(nullptr, nullptr, 3, String(u"x"));
  EXPECT_EQ(Engine->GetTransportFailureReports().GetCount(), EngineObject::MaxTransportFailureReports)
      << "the newest reports are kept";
}

}  // namespace
