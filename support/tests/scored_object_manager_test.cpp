/*
 * Tests how ScoredObjectManager scores registered objects against viewpoints, keeps each tag's
 * list in order and reports score changes through post-score callbacks. A typical test registers
 * targets, calls Update with some viewpoints and then reads the scores, the list order and the
 * recorded Calls. Later groups check which worlds and configured classes get a manager, what the
 * debug display prints, and on which threads the callbacks run. The configured-class and display
 * tests change process-wide state, so their fixtures put it back in their destructors.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "host/render/debug_display.h"
#include "host/tasks/parallel_for.h"
#include "host/startup/settings.h"
#include "host/tasks/task_scheduler.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/text_testing.h"
#include "support/tests/scored_object_fixture.h"

namespace {

// A null list gives an empty vector, so a missing tag and an empty one look alike here. Tests that
// care about the difference compare the list pointer with nullptr.
std::vector<const ReflectedObject*> ObjectsOf(const DynArray<ScoredObjectEntry*>* List) {
  std::vector<const ReflectedObject*> Objects;
  if (List) {
    for (const ScoredObjectEntry* Entry : *List) Objects.push_back(Entry->Object);
  }
  return Objects;
}

// Targets are made at the origin unless told otherwise, so from this viewpoint their distance is 0
// and their score is simply their Value.
const Viewpoint OriginView{};

TEST_F(ScoredObjectTest, EqualScoresKeepRegistrationOrderAndNewEqualsGoAfterThem) {
  ScoredTestTarget* A = MakeTarget(5);
  ScoredTestTarget* B = MakeTarget(9);
  ScoredTestTarget* C = MakeTarget(5);
  Manager().Update(std::span<const Viewpoint>(&OriginView, 1));  // the first registrations are scored at once
  Register(A, u"Crowd");
  Register(B, u"Crowd");
  Register(C, u"Crowd");
  // The pointer is fetched once and read again after the update and the later registrations, so
  // the test also relies on the tag's list staying at the same address.
  const DynArray<ScoredObjectEntry*>* List = Manager().GetEntriesOfTag(InternedName(u"Crowd"));
  EXPECT_EQ(ObjectsOf(List), (std::vector<const ReflectedObject*>{B, A, C}));

  // Updating with unchanged scores must not swap A and C, which both score 5.
  Manager().Update(std::span<const Viewpoint>(&OriginView, 1));
  EXPECT_EQ(ObjectsOf(List), (std::vector<const ReflectedObject*>{B, A, C}));

  // D scores 5 and goes behind A and C; E scores 9 and goes behind B but ahead of all the fives.
  ScoredTestTarget* D = MakeTarget(5);
  ScoredTestTarget* E = MakeTarget(9);
  Register(D, u"Crowd");
  Register(E, u"Crowd");
  EXPECT_EQ(ObjectsOf(List), (std::vector<const ReflectedObject*>{B, E, A, C, D}));
}

TEST_F(ScoredObjectTest, ScoresAreTheBestOverTheViewpointsInEitherOrder) {
  // Value 10 at x = 0; viewpoints at distance 2 and 7.
  const Viewpoint Views[] = {{{7, 0, 0}}, {{-2, 0, 0}}};
  // The best score is the highest in descending order, 10 - 2 = 8, and the lowest in ascending
  // order, 10 - 7 = 3.
  struct Case {
    bool Ascending;
    float Expected;
  } const Cases[] = {{false, 8.0f}, {true, 3.0f}};
  for (const Case& C : Cases) {
    // Changed only while the tag has no entries, so no list built in the other direction is
    // carried over. The unregistering at the end of each round keeps this true.
    Manager().SortAscending = C.Ascending;
    ScoredTestTarget* Near = MakeTarget(10);
    ScoredTestTarget* Far = MakeTarget(10, {100, 0, 0});
    Register(Near, u"Order");
    Register(Far, u"Order");
    Manager().Update(Views);
    EXPECT_FLOAT_EQ(Manager().GetScore(Near), C.Expected) << C.Ascending;
    // Near scores better in descending order, Far (about -83) in ascending.
    const std::vector<const ReflectedObject*> Expected =
        C.Ascending ? std::vector<const ReflectedObject*>{Far, Near} : std::vector<const ReflectedObject*>{Near, Far};
    EXPECT_EQ(ObjectsOf(Manager().GetEntriesOfTag(InternedName(u"Order"))), Expected) << C.Ascending;
    Manager().UnregisterObject(Near);
    Manager().UnregisterObject(Far);
  }
}

// Without viewpoints there is no distance to measure, and every score drops to 0 whatever the
// target's Value. Quiet is registered without a callback, so the single recorded call must be for
// Told, going from 4 to 0.
TEST_F(ScoredObjectTest, NoViewpointsScoreZeroAndTellConcurrentEntries) {
  ScoredTestTarget* Told = MakeTarget(4);
  ScoredTestTarget* Quiet = MakeTarget(6);
  Register(Told, u"T", PostScoreMode::Concurrent);
  Register(Quiet, u"T");
  Manager().Update(std::span<const Viewpoint>(&OriginView, 1));
  // Drops the call made by the first update, so that only the update without viewpoints is
  // counted.
  Calls.clear();
  Manager().Update({});
  EXPECT_EQ(Manager().GetScore(Told), 0.0f);
  EXPECT_EQ(Manager().GetScore(Quiet), 0.0f);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Object, Told);
  EXPECT_FLOAT_EQ(Calls[0].OldScore, 4.0f);
  EXPECT_EQ(Calls[0].NewScore, 0.0f);
  EXPECT_FALSE(Calls[0].Final);
}

// With no update yet there are no viewpoints to score against, so the entry keeps its starting
// score of 1 and even a registered callback stays silent. An object that is not registered reads
// as 0, which tells the two states apart.
TEST_F(ScoredObjectTest, RegistrationBeforeAnyUpdateKeepsScoreOneAndCallsNothing) {
  ScoredTestTarget* Target = MakeTarget(3);
  Register(Target, u"T", PostScoreMode::Sequential);
  EXPECT_EQ(Manager().GetScore(Target), 1.0f);
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(Manager().GetScore(MakeTarget(1)), 0.0f);  // not registered
}

// Once an update has supplied viewpoints, registering scores the new entry against them straight
// away. Both calls are therefore recorded inside Register, in registration order, with no further
// Update.
TEST_F(ScoredObjectTest, RegistrationAfterAnUpdateScoresAtOnceAndTellsEachMode) {
  Manager().Update(std::span<const Viewpoint>(&OriginView, 1));
  ScoredTestTarget* Concurrent = MakeTarget(3);
  ScoredTestTarget* Sequential = MakeTarget(7);
  Register(Concurrent, u"T", PostScoreMode::Concurrent);
  Register(Sequential, u"T", PostScoreMode::Sequential);
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[0].Object, Concurrent);
  EXPECT_EQ(Calls[0].OldScore, 1.0f);  // the new entry's starting score
  EXPECT_EQ(Calls[0].NewScore, 3.0f);
  EXPECT_EQ(Calls[1].Object, Sequential);
  EXPECT_EQ(Calls[1].OldScore, NeutralScore);
  EXPECT_EQ(Calls[1].NewScore, 7.0f);
}

// The targets are registered before any update, so the first Update makes exactly one call for
// each, with an old score of 1 and new scores of 0, 1, 2 and 3. The order of the calls is not
// checked.
TEST_F(ScoredObjectTest, SequentialCallsComeAfterEveryScoreIsFinal) {
  ScoredTestTarget* Targets[4];
  for (int32_t i = 0; i < 4; ++i) {
    Targets[i] = MakeTarget(float(i));
    Register(Targets[i], u"T", PostScoreMode::Sequential);
  }
  Manager().Update(std::span<const Viewpoint>(&OriginView, 1));
  ASSERT_EQ(Calls.size(), 4u);
  for (const PostScoreCall& Call : Calls) {
    EXPECT_EQ(Call.OldScore, 1.0f);
    EXPECT_EQ(Call.NewScore, static_cast<const ScoredTestTarget*>(Call.Object)->Value);
    // Every other entry already holds its new score when the call runs.
    for (ScoredTestTarget* Other : Targets) EXPECT_EQ(Manager().GetScore(Other), Other->Value);
  }
}

// A final call carries the entry's last score as the old one, NeutralScore as the new one, and
// Final set. Removing a tag's last entry removes its list too, so asking for that tag gives null.
TEST_F(ScoredObjectTest, UnregisteringCallsTheFinalFunctionAndDropsAnEmptiedTag) {
  ScoredTestTarget* Only = MakeTarget(2);
  ScoredTestTarget* First = MakeTarget(8);
  ScoredTestTarget* Second = MakeTarget(5);
  Register(Only, u"Alone", PostScoreMode::None);  // no function: no final call
  Register(First, u"Pair", PostScoreMode::Concurrent);
  Register(Second, u"Pair", PostScoreMode::Sequential);
  Manager().Update(std::span<const Viewpoint>(&OriginView, 1));
  Calls.clear();

  Manager().UnregisterObject(Only);
  EXPECT_EQ(Manager().GetEntriesOfTag(InternedName(u"Alone")), nullptr);
  EXPECT_TRUE(Calls.empty());

  Manager().UnregisterObject(First);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Object, First);
  EXPECT_EQ(Calls[0].OldScore, 8.0f);
  EXPECT_EQ(Calls[0].NewScore, NeutralScore);
  EXPECT_TRUE(Calls[0].Final);
  EXPECT_EQ(ObjectsOf(Manager().GetEntriesOfTag(InternedName(u"Pair"))), (std::vector<const ReflectedObject*>{Second}));

  Manager().UnregisterObject(First);  // not registered any more: nothing
  EXPECT_EQ(Calls.size(), 1u);
  // Only Second is left: Only and First are gone, and unregistering First twice must not lower the
  // count again.
  EXPECT_EQ(Manager().GetEntryCount(), 1);
  // The sequential count followed: an update calls the one left exactly once.
  Manager().UnregisterObject(Second);
  // Clears the final call for Second. The registration that follows is scored at once and records
  // a call of its own, which is why Calls is cleared again before the update that is counted.
  Calls.clear();
  Register(MakeTarget(1), u"Pair", PostScoreMode::Sequential);
  Calls.clear();
  Manager().Update(std::span<const Viewpoint>(&OriginView, 1));
  EXPECT_EQ(Calls.size(), 1u);
}

TEST_F(ScoredObjectTest, ASecondRegistrationIsDestroyedWithItsCallables) {
  ScoredTestTarget* Target = MakeTarget(4);
  Register(Target, u"First");
  // The score function shares ownership of this pointer, so its use count shows whether any copy
  // of that callable is still alive.
  auto Witness = std::make_shared<int>(0);
  Manager().RegisterObject(Target, InternedName(u"Second"),
                           ScoreFunction::CreateLambda([Witness](const ScoredObjectEntry&, const Viewpoint&) {
                             return 100.0f;
                           }),
                           PostScoreMode::None, PostScoreFunction());
  EXPECT_EQ(Witness.use_count(), 1);  // the rejected entry's callable is gone
  EXPECT_EQ(Manager().GetEntriesOfTag(InternedName(u"Second")), nullptr);
  // The rejected function would have scored 100. A score of 4 shows that the first registration is
  // still the one in use.
  Manager().Update(std::span<const Viewpoint>(&OriginView, 1));
  EXPECT_EQ(Manager().GetScore(Target), 4.0f);
}

// The two calls cover appending without sorting and then sorting old and new entries together.
// After the second call each entry is in the array twice, so every score appears as a pair.
TEST_F(ScoredObjectTest, GetAllEntriesAppendsAndSortsEveryTag) {
  const float Values[] = {3, 11, 7, 1};
  const char16_t* Tags[] = {u"A", u"B", u"A", u"C"};
  for (int32_t i = 0; i < 4; ++i) Register(MakeTarget(Values[i]), Tags[i]);
  Manager().Update(std::span<const Viewpoint>(&OriginView, 1));
  DynArray<ScoredObjectEntry*> All;
  All.Add(nullptr);  // kept in front
  Manager().GetAllEntries(All, false);
  ASSERT_EQ(All.GetCount(), 5);
  EXPECT_EQ(All[0], nullptr);
  // The null marker has to go before the sorted call, because sorting compares the scores of the
  // entries and a null one has none.
  All.RemoveAt(0);
  Manager().GetAllEntries(All, true);  // sorts what it holds with the appended ones
  std::vector<float> Scores;
  for (ScoredObjectEntry* Entry : All) Scores.push_back(Entry->Score);
  EXPECT_EQ(Scores, (std::vector<float>{11, 11, 7, 7, 3, 3, 1, 1}));
}

// Indexes 0, 3, up to 48 are sequential, which makes 17 callbacks per update and 34 over the two
// counted ones.
TEST_F(ScoredObjectTest, AnUpdateOfASteadyPopulationAllocatesNothing) {
  for (int32_t i = 0; i < 50; ++i) {
    Register(MakeTarget(float(i % 7)), i % 2 ? u"Odd" : u"Even",
             i % 3 == 0 ? PostScoreMode::Sequential : PostScoreMode::None);
  }
  const Viewpoint Views[] = {{{1, 2, 3}}, {{-4, 0, 1}}};
  // An update before counting lets the manager grow whatever storage it needs. Only later updates
  // are required to run without allocating.
  Manager().Update(Views);
  Calls.reserve(100);  // the recording callbacks append without allocating
  Calls.clear();
  // Counts on all threads, so an allocation made by a task worker during an update would fail the
  // test too. It is created last, after the test's own setup has allocated.
  CountingAllocator Counter(CountingAllocator::Threads::All);
  Manager().Update(Views);
  Manager().Update(Views);
  EXPECT_EQ(Counter.Allocations(), 0);
  EXPECT_EQ(Calls.size(), 34u);
}

// ---------------------------------------------------------------------------
// Worlds and the configured class

TEST_F(ScoredObjectTest, OnlyGameWorldsGetAManagerAndCleanupForgetsIt) {
  EXPECT_NE(ScoredObjectModule::GetManager(&Scope->GetWorld()), nullptr);
  EXPECT_EQ(ScoredObjectModule::GetManager(&Scope->GetWorld())->GetOuter(), &Scope->GetWorld());
  {
    // A world that is not a game world gets no manager, even though the module is running.
    TestWorldScope Editor(WorldTypeEditor);
    EXPECT_EQ(ScoredObjectModule::GetManager(&Editor.GetWorld()), nullptr);
  }
  World& Game = Scope->GetWorld();
  // Destroy is called while the scope still holds the world, so the same world can be asked for
  // its manager again afterwards.
  Game.Destroy();
  EXPECT_EQ(ScoredObjectModule::GetManager(&Game), nullptr);
}

// Does not build on ScoredObjectTest, whose constructor opens a world at once. Here the manager
// class has to be configured before a world is made, so each test starts the module and opens its
// worlds itself.
class ScoredObjectConfiguredClassTest : public ::testing::Test {
 protected:
  // The path lives in the class default object, which all tests in the process share. It is
  // pointed back at ScoredObjectManager itself, and the class found earlier is forgotten so that
  // the next lookup uses the restored path.
  ~ScoredObjectConfiguredClassTest() override {
    Defaults().ManagerClassPath = ObjectPath::FromText(ScoredObjectManager::StaticClass()->GetPathName().GetText());
    ScoredObjectModule::ForgetConfiguredManagerClass();
  }
  static ScoredObjectManager& Defaults() {
    return *static_cast<ScoredObjectManager*>(ScoredObjectManager::StaticClass()->GetDefaultObject());
  }
  std::unique_ptr<ModuleInterface> Module{ScoredObjectModule::Create(nullptr)};
};

TEST_F(ScoredObjectConfiguredClassTest, TheClassNamedByTheDefaultObjectIsMadePerWorld) {
  // Only the first row yields a manager. The others fail in different ways: a manager class whose
  // default object switches creation off, a class that is not a manager, and a path that names no
  // class.
  struct Case {
    ReflectedClass* Configured;
    const char16_t* PathText;  // used when Configured is null
    ReflectedClass* Expected;  // null: no manager
  } const Cases[] = {
      {ScoredTestAscendingManager::StaticClass(), nullptr, ScoredTestAscendingManager::StaticClass()},
      {ScoredTestSwitchedOffManager::StaticClass(), nullptr, nullptr},
      {ScoredTestTarget::StaticClass(), nullptr, nullptr},  // not a manager class
      {nullptr, u"/Script/Nowhere.NoSuchManager", nullptr},
  };
  Module->Startup();
  for (const Case& C : Cases) {
    // Without this, the class found for the previous row could be used again and the new path
    // would not be tested.
    ScoredObjectModule::ForgetConfiguredManagerClass();
    Defaults().ManagerClassPath =
        ObjectPath::FromText(C.Configured ? C.Configured->GetPathName().GetText() : C.PathText);
    // Opened only after the path is set and closed at the end of each round, so every row gets a
    // fresh world.
    TestWorldScope Game;
    ScoredObjectManager* Manager = ScoredObjectModule::GetManager(&Game.GetWorld());
    ASSERT_EQ(Manager != nullptr, C.Expected != nullptr) << Narrow(Defaults().ManagerClassPath.ToString());
    if (Manager) {
      EXPECT_EQ(Manager->GetClass(), C.Expected);
      // Holds because the one manager class expected in the table is the ascending one. A row
      // expecting another manager class would need its own check.
      EXPECT_TRUE(Manager->SortAscending);
    }
  }
}

// The test itself holds the manager only through a weak reference, so surviving the first
// collection shows that the module reports it as in use. Once the world's scope has closed, the
// next collection must free it and the module must count no managers.
TEST_F(ScoredObjectConfiguredClassTest, TheReporterKeepsManagersUntilTheirWorldGoes) {
  Module->Startup();
  auto* Module_ = static_cast<ScoredObjectModule*>(Module.get());
  EXPECT_TRUE(Module_->IsRegisteredAsReporter());
  WeakObjectReference Weak;
  {
    TestWorldScope Game;
    ScoredObjectManager* Manager = ScoredObjectModule::GetManager(&Game.GetWorld());
    ASSERT_NE(Manager, nullptr);
    Weak.Set(Manager);
    CollectGarbage();
    EXPECT_EQ(Weak.Get(), Manager);
  }
  CollectGarbage();
  EXPECT_EQ(Weak.Get(), nullptr);
  EXPECT_EQ(ScoredObjectModule::GetManagerCount(), 0);
}

// ---------------------------------------------------------------------------
// The debug display

class ScoredObjectDisplayTest : public ScoredObjectTest {
 protected:
  ScoredObjectDisplayTest() {
    View.ShowCategory(InternedName(ScoreDisplayCategoryText), true);
    View.SetWorld(&Scope->GetWorld());
  }
  ~ScoredObjectDisplayTest() override {
    SetSetting(ScoreDisplayTagSettingName, u"");
    SetSetting(ScoreDisplayMaxLinesSettingName, u"20");
  }
  // Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper; the
  // calling test is marked as failed but runs on.
  static void SetSetting(const char16_t* Name, const char16_t* Text) {
    ASSERT_TRUE(GetSettingsRegistry().SetFromText(Name, Text, SetByConsole)) << Narrow(String(Name));
  }
  // Clears the canvas first, so the result holds the lines of this one draw. The request goes out
  // through the debug display delegate, and the lines are returned in the order they were drawn.
  std::vector<std::string> Draw() {
    Display.Canvas.Clear();
    float Y = 0, Height = 0;
    GetDebugDisplayDelegate().Broadcast(&View, &Display, &Y, &Height);
    std::vector<std::string> Lines;
    for (const DebugCanvas::Line& Line : Display.Canvas.GetLines()) Lines.push_back(Narrow(Line.Text));
    return Lines;
  }
  DebugView View;
  DebugDisplay Display;
};

TEST_F(ScoredObjectDisplayTest, ListsTheSelectedTagUpToTheLineLimit) {
  auto* Ada = MakeTarget(2);
  auto* Bob = MakeTarget(9);
  // The display prints object names, so the targets get fixed ones for the exact comparisons
  // below.
  Ada->Rename(u"Ada", nullptr);
  Bob->Rename(u"Bob", nullptr);
  Register(Ada, u"Walkers");
  Register(Bob, u"Runners");
  Manager().Update(std::span<const Viewpoint>(&OriginView, 1));

  // The header counts all registered objects, and the entries of all tags follow with the best
  // score first.
  EXPECT_EQ(Draw(), (std::vector<std::string>{"Scored objects: 2", "9.000  Bob  [Runners]", "2.000  Ada  [Walkers]"}));
  SetSetting(ScoreDisplayTagSettingName, u"Walkers");
  // The tag setting limits the listed entries but not the number in the header.
  EXPECT_EQ(Draw(), (std::vector<std::string>{"Scored objects: 2", "2.000  Ada  [Walkers]"}));
  // The header does not count towards the line limit, so it remains even when the limit is 0.
  SetSetting(ScoreDisplayMaxLinesSettingName, u"0");
  EXPECT_EQ(Draw(), (std::vector<std::string>{"Scored objects: 2"}));
  SetSetting(ScoreDisplayMaxLinesSettingName, u"20");
  // The setting still names Walkers, which now has no list. That must draw the header alone, with
  // Bob as the one object left.
  Manager().UnregisterObject(Ada);  // the tag's only entry
  EXPECT_EQ(Draw(), (std::vector<std::string>{"Scored objects: 1"}));

  // With the category hidden not even the header is drawn.
  View.ShowCategory(InternedName(ScoreDisplayCategoryText), false);
  EXPECT_TRUE(Draw().empty());
}

TEST_F(ScoredObjectDisplayTest, FollowsTheActiveViewportsScaleAndDrawsInTheLineColour) {
  Register(MakeTarget(1), u"T");
  Viewport Wide(2.0f);
  // The viewport is a local object, so the active pointer is set back to null right after drawing,
  // before any check can leave the test early.
  SetActiveViewport(&Wide);
  Draw();
  SetActiveViewport(nullptr);
  EXPECT_EQ(Display.Canvas.LastViewport, &Wide);
  EXPECT_EQ(Display.Canvas.TextScale, 2.0f);
  // One header line and one line for the single target.
  ASSERT_EQ(Display.Canvas.GetLines().size(), 2u);
  const float* Header = Display.Canvas.GetLines()[0].Color;
  const float* Line = Display.Canvas.GetLines()[1].Color;
  EXPECT_EQ(Header[0], 1.0f);
  // Stored blue, green, red: the line colour's red byte is 255, blue 64.
  EXPECT_FLOAT_EQ(Line[0], 1.0f);
  // Byte values are scaled to the range 0 to 1, so 64 becomes about 0.251. Checking both ends of
  // the colour catches a swap of red and blue.
  EXPECT_FLOAT_EQ(Line[2], 64.0f / 255.0f);
}

// ---------------------------------------------------------------------------
// Concurrent post-score functions on the task workers.

class ScoredObjectConcurrencyTest : public ScoredObjectTest {
 protected:
  ScoredObjectConcurrencyTest() { Pool = GetTaskScheduler().CreateThreadPool(TaskThreadAny, 4, 0x20000, 5); }
  ~ScoredObjectConcurrencyTest() override { GetTaskScheduler().DestroyThreadPool(Pool); }
  ThreadPool* Pool = nullptr;
};

TEST_F(ScoredObjectConcurrencyTest, ConcurrentCallsRunOnWorkersOnceEachAndSequentialOnTheCaller) {
  constexpr int32_t Count = 2000;
  // Atomic because concurrent callbacks may raise these from several threads at once. The
  // sequential counters below are plain variables, since those callbacks must all run on the
  // calling thread, which SequentialOffCaller checks.
  std::atomic<int32_t> ConcurrentCalls{0};
  std::atomic<int32_t> OffCallerThread{0};
  int32_t SequentialCalls = 0;
  bool SequentialOffCaller = false;
  const std::thread::id Caller = std::this_thread::get_id();
  std::vector<ScoredTestTarget*> Targets;
  for (int32_t i = 0; i < Count; ++i) {
    Targets.push_back(MakeTarget(float(i % 100)));
    // Every tenth entry is sequential, which gives 200 of them and 1800 concurrent ones.
    const bool Sequential = i % 10 == 0;
    PostScoreFunction Post;
    if (Sequential) {
      Post = PostScoreFunction::CreateLambda([&](const ScoredObjectEntry&, float, float, bool) {
        ++SequentialCalls;
        SequentialOffCaller |= std::this_thread::get_id() != Caller;
      });
    } else {
      Post = PostScoreFunction::CreateLambda([&](const ScoredObjectEntry&, float, float, bool) {
        ConcurrentCalls.fetch_add(1);
        if (std::this_thread::get_id() != Caller) OffCallerThread.fetch_add(1);
      });
    }
    // Registers with the manager directly, because the fixture's Register would attach its own
    // recording callback in place of these counters.
    Manager().RegisterObject(Targets.back(), InternedName(i % 2 ? u"A" : u"B"),
                             ScoreFunction::CreateFunction(&ScoreByValueAndDistance),
                             Sequential ? PostScoreMode::Sequential : PostScoreMode::Concurrent, std::move(Post));
  }
  const Viewpoint Views[] = {{{0, 0, 0}}, {{3, 0, 0}}};
  for (int32_t Round = 0; Round < 3; ++Round) Manager().Update(Views);
  // Registering before any update calls nothing, so only the three rounds count: 3 * 1800 = 5400
  // concurrent calls and 3 * 200 = 600 sequential ones. These totals must be checked before the
  // extra updates below add to them.
  EXPECT_EQ(ConcurrentCalls.load(), 3 * (Count - Count / 10));
  EXPECT_EQ(SequentialCalls, 3 * (Count / 10));
  EXPECT_FALSE(SequentialOffCaller);
  // Without workers the caller does all the work itself, and there is nothing to wait for.
  if (GetParallelForWorkerCount() > 0) {
    // On a busy machine the caller may take every block of a few updates
    // before a worker wakes: go on until a worker has taken one.
    for (int32_t Round = 0; Round < 1000 && OffCallerThread.load() == 0; ++Round) Manager().Update(Views);
    EXPECT_GT(OffCallerThread.load(), 0);
  }
  for (const char16_t* Tag : {u"A", u"B"}) {
    const DynArray<ScoredObjectEntry*>* List = Manager().GetEntriesOfTag(InternedName(Tag));
    ASSERT_NE(List, nullptr);
    // Values repeat every 100 entries, so neighbours may be equal and the check allows ties. It
    // compares each entry with the one before it, which is enough to prove the whole list is in
    // descending order.
    for (int32_t i = 1; i < List->GetCount(); ++i) EXPECT_GE((*List)[i - 1]->Score, (*List)[i]->Score);
  }
}

}  // namespace
