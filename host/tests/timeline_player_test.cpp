/*
 * Drives a timeline player from asset to bound object: Compile takes a template from each section,
 * Evaluate lets the templates for a frame append records, and each record saves an object's value
 * before writing to it. Stop restores the saved values and takes off the change handlers through
 * which the player hears of edits; an edit is taken in at the next Evaluate. The small classes
 * here reduce all this to one integer, so a wrong frame or a missed edit shows as a wrong value.
 * Other tests cover the record and state stores, the handlers, duplication and the stored form of
 * tracks and templates.
 */
#include "host/world/timeline_player.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/containers/hashing.h"
#include "host/io/archive.h"
#include "host/objects/field_declarations.h"

namespace {

// An object whose one value a saved state restores.
class TimelineTestTarget : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(TimelineTestTarget, ReflectedObject)

 public:
  TimelineTestTarget() = default;
  int32_t Value = 0;
};

class ValueProducer : public TimelineStateProducer {
 public:
  // Counts the saves really made, so a repeated key shows as a missing call. It is mutable because
  // CreateSavedState is const.
  mutable int32_t Calls = 0;
  void CreateSavedState(TimelineSavedStateCallable& Out, ReflectedObject& Object) const override {
    ++Calls;
    // The value is read now and copied into the callable, so later writes to the object do not
    // change what is restored. The cast is unchecked: the object must be a TimelineTestTarget.
    const int32_t Saved = static_cast<TimelineTestTarget&>(Object).Value;
    Out = [Saved](ReflectedObject* Target) { static_cast<TimelineTestTarget*>(Target)->Value = Saved; };
  }
};

// One cell for each kind of saved state. The first request for a key fills the cell and later ones
// reuse it, also across tests, since the cells live as long as the program.
TimelineStateKeyValue FirstKeyCell = nullptr;
TimelineStateKeyValue SecondKeyCell = nullptr;

// A section whose template appends one record that sets the bound objects'
// value to the current frame plus the section's offset.
class FrameWritingTemplate : public TimelineTemplate {
 public:
  explicit FrameWritingTemplate(int32_t Offset) : Offset(Offset) {}
  int32_t Offset = 0;
  void Emit(const TimelineEvaluationContext& Context, TimelineCompileTarget& Target) const override {
    (void)Context;
    // Offset is copied into the callable instead of capturing this, so the record can run without
    // touching the template object.
    TimedRecordCallable Callable = [Offset = Offset](const TimelineExecution& Run) {
      const TimelineSequenceInstance* Instance = Run.Player.FindSequenceInstance(Run.Binding.SequenceKey);
      if (!Instance) return;
      DynArray<WeakObjectReference> Objects;
      ResolveTimelineBinding(*Instance, Objects, Run.Binding, Run.Player);
      static const ValueProducer Producer;
      for (const WeakObjectReference& Reference : Objects) {
        auto* Target = static_cast<TimelineTestTarget*>(Reference.Get());
        // A bound object may be gone by the time the record runs; its weak reference then gives
        // null and the other objects are still written.
        if (!Target) continue;
        // The save has to come before the write, or Stop would restore the value written here. A
        // repeat for the same key and object saves nothing, so the value from before the first
        // write is the one kept.
        Run.Player.GetSavedStates().Upsert(AllocateTimelineStateKey(FirstKeyCell), Producer, Target,
                                           Run.Player.EnabledByte, Run.Player.SaveContext);
        // With an offset of 100, frame 12 writes 112.
        Target->Value = Run.Context.GetCurrentFrame() + Offset;
      }
    };
    Target.Append(Callable);
  }
};

class FrameWritingSection : public TimelineSection {
  DECLARE_REFLECTED_CLASS(FrameWritingSection, TimelineSection)

 public:
  FrameWritingSection() = default;
  int32_t Offset = 0;
  // Offset is read when the template is generated, so a later change of the field has no effect
  // until the player takes a new template.
  void GenerateTemplate(TimelineTemplateHolder& Out) const override { Out.Emplace<FrameWritingTemplate>(Offset); }
};

// A template kind with a stored form of its own.
class StoredValueTemplate : public TimelineTemplate {
  REFLECTED_STRUCT_BODY(StoredValueTemplate)

 public:
  // Gives the concrete structure instead of the base's, so that a stored holder can come back as
  // this kind with its own fields.
  const ReflectedStruct* GetStruct() const override { return StaticStruct(); }
  int32_t Value = 0;
  String Text;
  void Emit(const TimelineEvaluationContext& Context, TimelineCompileTarget& Target) const override {
    (void)Context;
    (void)Target;
  }
};

// A section whose template sets up a persistent state.
class StatefulTemplate : public TimelineTemplate {
 public:
  void Emit(const TimelineEvaluationContext& Context, TimelineCompileTarget& Target) const override {
    (void)Context;
    (void)Target;
  }
  void Setup(const TimelineTemplateScope& Scope) const override {
    // Stored under the key the player supplies, so the state can be found and removed by that key
    // when its section goes.
    Scope.States.Add(Scope.StateKey, std::make_unique<TimelinePersistentState>());
  }
  // There is no null check: the section must have its counter set before its template is
  // generated, and the counter must live until the last tear-down.
  void TearDown(const TimelineTemplateScope&) const override { ++*TearDowns; }
  int32_t* TearDowns = nullptr;
};

class StatefulSection : public TimelineSection {
  DECLARE_REFLECTED_CLASS(StatefulSection, TimelineSection)

 public:
  StatefulSection() = default;
  int32_t* TearDowns = nullptr;
  void GenerateTemplate(TimelineTemplateHolder& Out) const override {
    // The pointer is copied into the template, so a tear-down can still count after the section
    // itself has been collected.
    Out.Emplace<StatefulTemplate>().TearDowns = TearDowns;
  }
};

}  // namespace

// Naming TimelineTemplate as the base makes its header fields part of the stored form, next to
// Value and Text.
DEFINE_REFLECTED_DERIVED_STRUCT(StoredValueTemplate, TimelineTemplate,
    REFLECTED_FIELD(Value)
    REFLECTED_FIELD(Text))
DEFINE_REFLECTED_CLASS(StatefulSection, u"/Script/HostTests", 0)
DEFINE_REFLECTED_CLASS(TimelineTestTarget, u"/Script/HostTests", 0)
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(FrameWritingSection, u"/Script/HostTests", 0, REFLECTED_FIELD(Offset))

namespace {

TEST(TimedRecords, MovesLeaveTheSourceWithoutItemsOrCallable) {
  int32_t Destroyed = 0;
  // Counts the end of a live callable only. A move hands the pointer over and leaves null behind,
  // so destroying an emptied source adds nothing; a stray copy would be counted as well.
  struct Counter {
    int32_t* Count;
    // With an 8-byte pointer before it this brings the object to 48 bytes, the size the inline
    // check below is about.
    uint8_t Padding[40] = {};
    Counter(int32_t* C) : Count(C) {}
    Counter(const Counter&) = default;
    Counter(Counter&& Other) noexcept : Count(Other.Count) { Other.Count = nullptr; }
    ~Counter() {
      if (Count) ++*Count;
    }
    void operator()(const TimelineExecution&) {}
  };
  TimelineCompileTarget Target;
  Target.CurrentIdentity.Index = 7;
  Target.CurrentTag[3] = 9;
  Target.CurrentSource.SourceItems.AddDefaulted(2);
  Target.CurrentSource.FlagBits = 0xFF;
  TimedRecordCallable Callable = Counter(&Destroyed);
  ASSERT_TRUE(Callable.IsInline());  // 48 bytes fit the record
  TimedRecord Record = TimedRecord::Construct(Target.CurrentIdentity, Target.CurrentTag, Target.CurrentSource,
                                              Callable);
  // Construct takes the callable over, so the local one is empty afterwards.
  EXPECT_FALSE(Callable.IsSet());
  EXPECT_EQ(Record.Identity.Index, 7);
  EXPECT_EQ(Record.Tag[3], 9);
  EXPECT_EQ(Record.Source.SourceItems.GetCount(), 2);
  EXPECT_EQ(Record.Source.FlagBits, TimelineSourceFlagMask);  // only bits 0 to 5 are copied

  TimedRecord Moved(std::move(Record));
  // The moved-from record is read on purpose: a move has to leave it with no items, no capacity
  // and no callable, so that nothing is released twice.
  EXPECT_EQ(Record.Source.SourceItems.GetCount(), 0);
  EXPECT_EQ(Record.Source.SourceItems.GetCapacity(), 0);
  EXPECT_FALSE(Record.Callable.IsSet());
  EXPECT_TRUE(Moved.Callable.IsSet());
  EXPECT_EQ(Moved.Source.SourceItems.GetCount(), 2);
  Record = TimedRecord();  // destroying the emptied source frees nothing
  EXPECT_EQ(Destroyed, 0);
  // Overwriting Moved ends the one live Counter, which takes the count from 0 to 1.
  Moved = TimedRecord();
  EXPECT_EQ(Destroyed, 1);

  TimedRecord Empty;
  TimedRecord FromEmpty(std::move(Empty));
  EXPECT_FALSE(FromEmpty.Callable.IsSet());
}

TEST(TimedRecordStore, KeysHashByTheJenkinsMixOfIndexAndSerial) {
  // The expected hash is worked out by hand: the object index goes into A, the constant into B and
  // the serial number into C, and C after the mix is the hash.
  uint32_t A = 5, B = 0x9e3779b9u, C = 11;
  detail::JenkinsMix(A, B, C);
  WeakObjectReference Key;
  Key.ObjectIndex = 5;
  Key.SerialNumber = 11;
  EXPECT_EQ(HashTimelineObjectKey(Key), C);
}

TEST(TimedRecordStore, UpsertSharesOneElementPerObjectAndSavesEachKeyOnce) {
  auto* Target = ConstructObject<TimelineTestTarget>(GetDefaultObjectOwner());
  Target->Value = 4;
  TimedRecordStore Store;
  ValueProducer Producer;
  Store.Upsert(AllocateTimelineStateKey(FirstKeyCell), Producer, Target, 1, {});
  // Changed between the saves, so the two keys hold different values: 4 under the first and 5
  // under the second. The third call repeats the first key and saves nothing, hence two producer
  // calls for one element.
  Target->Value = 5;
  Store.Upsert(AllocateTimelineStateKey(SecondKeyCell), Producer, Target, 1, {});
  Store.Upsert(AllocateTimelineStateKey(FirstKeyCell), Producer, Target, 1, {});
  EXPECT_EQ(Store.GetCount(), 1);
  EXPECT_EQ(Producer.Calls, 2);
  EXPECT_NE(FirstKeyCell, SecondKeyCell);
  Store.Upsert(AllocateTimelineStateKey(FirstKeyCell), Producer, nullptr, 0, {});  // disabled: nothing
  EXPECT_EQ(Store.GetCount(), 1);
  Target->Value = 99;
  // The value goes from 99 to 5 and then to 4; restoring in the order of saving would end at 5.
  Store.RestoreAll();  // newest first: the oldest saved value wins
  EXPECT_EQ(Target->Value, 4);
  EXPECT_EQ(Store.GetCount(), 0);
  Target->MarkForDisposal();
}

TEST(TimedRecordStore, AReusedSlotWithANewSerialGetsItsOwnElement) {
  TimedRecordStore Store;
  ValueProducer Producer;
  auto* First = ConstructObject<TimelineTestTarget>(GetDefaultObjectOwner());
  const WeakObjectReference FirstReference(First);
  Store.Upsert(AllocateTimelineStateKey(FirstKeyCell), Producer, First, 1, {});
  First->MarkForDisposal();
  CollectGarbage();
  auto* Second = ConstructObject<TimelineTestTarget>(GetDefaultObjectOwner());
  const WeakObjectReference SecondReference(Second);
  Store.Upsert(AllocateTimelineStateKey(FirstKeyCell), Producer, Second, 1, {});
  // The element of the collected object stays in the store, so there are two whether or not the
  // second object took over the first one's slot.
  EXPECT_EQ(Store.GetCount(), 2);
  // Reuse of the slot is up to the object table, so the serial numbers are compared only when the
  // index really is the same.
  if (SecondReference.ObjectIndex == FirstReference.ObjectIndex) {
    EXPECT_NE(SecondReference.SerialNumber, FirstReference.SerialNumber);
  }
  // An enabled call keeps an element even for null, unlike the disabled one in the test before.
  // ValueProducer dereferences its object, so neither this save nor the later restore may reach it
  // with null.
  Store.Upsert(AllocateTimelineStateKey(FirstKeyCell), Producer, nullptr, 1, {});
  WeakObjectReference Null;
  EXPECT_NE(Store.Find(Null), nullptr);  // a null object is kept under {-1, 0}
  Store.RestoreAll();
  Second->MarkForDisposal();
}

TEST(TimelinePersistentStates, KeysOfThreeIntsReplaceAndHashAsSpecified) {
  // Worked through: ~2 is 0xFFFFFFFD, XOR 4 gives 0xFFFFFFF9, and XOR 1 gives 0xFFFFFFF8.
  EXPECT_EQ(GetKeyHash(TimelineStateKey{1, 2, 4}), ~2u ^ 4u ^ 1u);
  TimelinePersistentStates States;
  States.Add({1, 2, 3}, std::make_unique<TimelinePersistentState>());
  // Adding under a key in use replaces the state, so the count stays 1 and a pointer to the first
  // state would now be stale.
  TimelinePersistentState* Second = States.Add({1, 2, 3}, std::make_unique<TimelinePersistentState>());
  EXPECT_EQ(States.GetCount(), 1);
  EXPECT_EQ(States.Find({1, 2, 3}), Second);
  // XOR does not depend on order, so by the formula above {3, 2, 1} hashes like {1, 2, 3}; only
  // comparing all three numbers keeps them apart.
  EXPECT_EQ(States.Find({3, 2, 1}), nullptr);
}

// A timeline asset with one track of one section [10, 20) bound to a target.
class TimelinePlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Asset = ConstructObject<TimelineAsset>(GetDefaultObjectOwner());
    Track = ConstructObject<TimelineTrack>(Asset);
    // Here 5 is the sequence key and 6 the id under which the bound objects can also be looked up.
    Track->Binding = {Guid{1, 2, 3, 4}, 5, 6};
    Asset->Tracks.Add(Track);
    Section = ConstructObject<FrameWritingSection>(Track);
    // Start 10 and length 10 give the range [10, 20). With -1 the row is chosen by overlap with
    // the listed sections, and this one is not in the list yet.
    Section->InitialPlacement(Track->Sections, 10, 10, -1);
    Track->AddSection(Section);
    Target = ConstructObject<TimelineTestTarget>(GetDefaultObjectOwner());
    Target->Value = -7;
    Player.BindObjects(Track->Binding, {Target});
  }
  void TearDown() override {
    // Stop goes first, while the objects still resolve, so that it can restore Target and take its
    // handlers off. It may follow a Stop made by the test itself.
    Player.Stop();
    Asset->MarkForDisposal();
    Target->MarkForDisposal();
  }
  TimelineEvaluationContext At(int32_t Frame) {
    TimelineEvaluationContext Context;
    Context.Rate = Asset->TickResolution;
    Context.Frame = Frame;
    return Context;
  }
  TimelinePlayer Player;
  TimelineAsset* Asset = nullptr;
  TimelineTrack* Track = nullptr;
  FrameWritingSection* Section = nullptr;
  TimelineTestTarget* Target = nullptr;
};

TEST_F(TimelinePlayerTest, EvaluatesSectionsAtTheirFramesAndRestoresOnStop) {
  EXPECT_EQ(GetOwningTickResolution(Section), (FrameRate{24000, 1}));
  Player.Compile(*Asset);
  Player.Evaluate(At(5));
  EXPECT_EQ(Target->Value, -7);  // before the section
  Player.Evaluate(At(12));
  EXPECT_EQ(Target->Value, 12);
  EXPECT_EQ(Player.GetCompileTarget().Records.GetCount(), 1);
  // This frame value tells the player to take the frame from Times. UseSecondTime selects entry 1,
  // and its half frame is dropped, so 15.5 evaluates as 15.
  TimelineEvaluationContext FromTimes = At(TimelineFrameFromTimes);
  FromTimes.Times[1] = {15, 0.5f};
  FromTimes.UseSecondTime = true;
  Player.Evaluate(FromTimes);
  EXPECT_EQ(Target->Value, 15);
  Player.Evaluate(At(20));  // the exclusive end
  // Leaving the section restores nothing; the last value written stays until Stop.
  EXPECT_EQ(Target->Value, 15);
  Player.Stop();
  EXPECT_EQ(Target->Value, -7);
  EXPECT_FALSE(Player.IsCompiled());
}

TEST_F(TimelinePlayerTest, AllRecordsOfAnEvaluationRunAndLeadInsReachBeforeTheStart) {
  auto* Second = ConstructObject<FrameWritingSection>(Track);
  // This one covers [15, 25), so at frame 16 it overlaps [10, 20) and both sections append a
  // record.
  Second->InitialPlacement(Track->Sections, 15, 10, -1);
  Track->AddSection(Second);
  Section->LeadInFrames = 5;
  Player.Compile(*Asset);
  Player.Evaluate(At(16));
  EXPECT_EQ(Player.GetCompileTarget().Records.GetCount(), 2);
  EXPECT_EQ(Player.GetCompileTarget().Records[1].Identity.Index, 1);  // the second section's
  Player.Evaluate(At(7));
  EXPECT_EQ(Target->Value, 16);  // not a lead-in evaluation: nothing before the start
  TimelineEvaluationContext LeadIn = At(7);
  // The flag lets the first section reach back from 10 by its 5 lead-in frames: frame 7 now
  // writes, frame 4 still does not.
  LeadIn.Flags = TimelineFlagLeadIn;
  Player.Evaluate(LeadIn);
  EXPECT_EQ(Target->Value, 7);
  LeadIn.Frame = 4;  // before the lead-in frames
  Player.Evaluate(LeadIn);
  EXPECT_EQ(Target->Value, 7);
}

TEST_F(TimelinePlayerTest, BindingsResolveByGuidAndById) {
  const TimelineObjectListView View = Player.FindInIdKeyedMap(6);
  ASSERT_EQ(View.Count, 1);
  EXPECT_EQ(View.Data[0].Get(), Target);
  // An unknown id gives a view with null data, so a caller has to look before reading the first
  // entry.
  EXPECT_EQ(Player.FindInIdKeyedMap(7).Data, nullptr);
  DynArray<WeakObjectReference> Objects;
  // Sequence key and id match but the guid does not, and there is no fallback to the id. The
  // instance for key 5 exists without Compile because binding the objects made it.
  ResolveTimelineBinding(*Player.FindSequenceInstance(5), Objects, {Guid{9, 9, 9, 9}, 5, 6}, Player);
  EXPECT_TRUE(Objects.IsEmpty());
}

TEST_F(TimelinePlayerTest, SplitAndTrimMoveTheBoundsInsideTheRangeOnly) {
  // The cut at 15 turns [10, 20) into [10, 15) and [15, 20); frame 15 belongs to the right half
  // only.
  TimelineSection* Right = Section->SplitBase({15, 0.0f}, Asset->TickResolution, 0);
  ASSERT_NE(Right, nullptr);
  EXPECT_EQ(Section->Range.ExclusiveEnd(), 15);
  EXPECT_EQ(Right->Range.InclusiveStart(), 15);
  EXPECT_EQ(Right->Range.ExclusiveEnd(), 20);
  EXPECT_TRUE(Track->HasSection(Right));
  // The duplicate has a shared object of its own: the source's going does
  // not take the duplicate's per-section state with it.
  EXPECT_EQ(Right->GetSharedObject()->Section, Right);
  EXPECT_EQ(Section->GetSharedObject()->Section, Section);
  // 40 lies outside what is left of the section, so nothing is split and no duplicate is made.
  EXPECT_EQ(Section->SplitBase({40, 0.0f}, Asset->TickResolution, 0), nullptr);
  // Passing true trims the start, which moves the range from [10, 15) to [12, 15).
  Section->TrimBase({12, 0.0f}, Asset->TickResolution, true, 0);
  EXPECT_EQ(Section->Range.InclusiveStart(), 12);
  Section->Locked = true;
  // A locked section refuses the trim, so the start stays at 12.
  Section->TrimBase({13, 0.0f}, Asset->TickResolution, true, 0);
  EXPECT_EQ(Section->Range.InclusiveStart(), 12);
  // A new section overlapping the first lands on the next row.
  auto* Other = ConstructObject<FrameWritingSection>(Track);
  // [11, 14) meets [12, 15) on row 0 and therefore gets row 1.
  Other->InitialPlacement(Track->Sections, 11, 3, -1);
  EXPECT_EQ(Other->RowIndex, 1);
  Track->RemoveSection(Right);
  EXPECT_FALSE(Track->HasSection(Right));
}

TEST_F(TimelinePlayerTest, TheNextEvaluationFollowsEditsOfCompiledSectionsAndTracks) {
  Player.Compile(*Asset);
  Player.Evaluate(At(12));
  EXPECT_EQ(Target->Value, 12);
  // An edit the section accepted: its template is taken anew.
  ASSERT_TRUE(Section->TryModify(true));
  // TryModify above is what tells the player; writing the field alone would go unnoticed. The
  // write may follow it because the new template is only taken at the next Evaluate.
  Section->Offset = 100;
  EXPECT_TRUE(Player.HasPendingChanges());
  Player.Evaluate(At(12));
  EXPECT_EQ(Target->Value, 112);
  EXPECT_FALSE(Player.HasPendingChanges());
  // A split adds a section to the track: the right half plays too.
  TimelineSection* Right = Section->Split({15, 0.0f}, Asset->TickResolution);
  ASSERT_NE(Right, nullptr);
  Player.Evaluate(At(17));
  // The right half [15, 20) took the offset of 100 over from its source, so frame 17 gives 117.
  EXPECT_EQ(Target->Value, 117);
  // A section taken off its track plays no more; saved states stay until Stop.
  Track->RemoveSection(Right);
  Player.Evaluate(At(18));
  // Frame 18 is past the source, which now ends at 15, and the right half is off the track. No
  // record runs, so the value from frame 17 remains.
  EXPECT_EQ(Target->Value, 117);
  Player.Stop();
  // Both halves wrote to the target, but only the value from before the first write was saved
  // under this key.
  EXPECT_EQ(Target->Value, -7);
  // A stopped player no longer listens.
  EXPECT_EQ(Section->GetChangeHandlerCount(), 0);
  EXPECT_EQ(Track->GetChangeHandlerCount(), 0);
}

// A split's duplicate hears nothing of what its source heard: the player
// listens to it once it takes the split, and an edit of it is its own.
TEST_F(TimelinePlayerTest, AnEditOfASplitsDuplicateIsTheDuplicatesChange) {
  Player.Compile(*Asset);
  Player.Evaluate(At(12));
  ASSERT_EQ(Section->GetChangeHandlerCount(), 1);
  auto* Right = CastObject<FrameWritingSection>(Section->Split({15, 0.0f}, Asset->TickResolution));
  ASSERT_NE(Right, nullptr);
  // The new section was made while its source had a handler, so copying the handler list along
  // would show as 1 here.
  EXPECT_EQ(Right->GetChangeHandlerCount(), 0);
  Player.Evaluate(At(17));
  EXPECT_EQ(Target->Value, 17);
  EXPECT_EQ(Right->GetChangeHandlerCount(), 1);  // the player's own, for the duplicate
  ASSERT_TRUE(Right->TryModify(true));
  Right->Offset = 100;
  EXPECT_TRUE(Player.HasPendingChanges());
  Player.Evaluate(At(17));
  // 17 + 100 = 117. The source still has offset 0, which the evaluation at frame 12 confirms.
  EXPECT_EQ(Target->Value, 117);
  Player.Evaluate(At(12));
  EXPECT_EQ(Target->Value, 12);  // the source plays as before
  Player.Stop();
  EXPECT_EQ(Right->GetChangeHandlerCount(), 0);
  EXPECT_EQ(Section->GetChangeHandlerCount(), 0);
}

// A duplicate placed outside the compiled timeline (a copy kept elsewhere,
// an object made from a compiled one as its template) is not part of what
// the player plays: its edits are no edits of the timeline.
TEST_F(TimelinePlayerTest, AnEditOfADuplicateOutsideTheTimelineIsNotHeard) {
  // Make builds a copy outside the asset from the compiled section or track, and Edit changes it
  // in a way that would reach the player if a handler had come along.
  struct Case {
    const char* Name;
    TimedSectionBase* (*Make)(TimelineSection* Source, TimelineTrack* SourceTrack);
    void (*Edit)(TimedSectionBase& Copy);
  };
  const Case Cases[] = {
      {"DuplicatedSection",
       [](TimelineSection* Source, TimelineTrack* SourceTrack) -> TimedSectionBase* {
         (void)SourceTrack;
         return CastObject<TimedSectionBase>(DuplicateObject(Source, GetDefaultObjectOwner()));
       },
       [](TimedSectionBase& Copy) { EXPECT_TRUE(static_cast<TimelineSection&>(Copy).TryModify(true)); }},
      {"SectionMadeFromACompiledOne",
       [](TimelineSection* Source, TimelineTrack* SourceTrack) -> TimedSectionBase* {
         (void)SourceTrack;
         // The compiled section is passed last, as the template that gives the new object its
         // starting values; its handlers must not be among them.
         return CastObject<TimedSectionBase>(
             ConstructObject(FrameWritingSection::StaticClass(), GetDefaultObjectOwner(), nullptr, 0, Source));
       },
       [](TimedSectionBase& Copy) { EXPECT_TRUE(static_cast<TimelineSection&>(Copy).TryModify(true)); }},
      {"DuplicatedTrack",
       [](TimelineSection* Source, TimelineTrack* SourceTrack) -> TimedSectionBase* {
         (void)Source;
         return CastObject<TimedSectionBase>(DuplicateObject(SourceTrack, GetDefaultObjectOwner()));
       },
       [](TimedSectionBase& Copy) { static_cast<TimelineTrack&>(Copy).RemoveAllSections(); }},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // Compiling again for each case starts the round with no pending change, so the check after
    // the edit concerns this copy alone.
    Player.Compile(*Asset);
    Player.Evaluate(At(12));
    TimedSectionBase* Copy = Each.Make(Section, Track);
    ASSERT_NE(Copy, nullptr);
    EXPECT_EQ(Copy->GetChangeHandlerCount(), 0);
    Each.Edit(*Copy);
    EXPECT_FALSE(Player.HasPendingChanges());
    Copy->MarkForDisposal();
  }
  // The source still reaches the player.
  ASSERT_TRUE(Section->TryModify(true));
  // Shows that the player was listening all along; without this, the checks above would also pass
  // for a player that hears nothing.
  EXPECT_TRUE(Player.HasPendingChanges());
}

// A duplicate names its own copies of what it holds: a copied track lists
// the sections inside it, not the source's, so removing or moving them
// leaves the source's timeline as it was.
TEST_F(TimelinePlayerTest, ADuplicatedAssetHoldsItsOwnTracksAndSections) {
  auto* Copy = CastObject<TimelineAsset>(DuplicateObject(Asset, GetDefaultObjectOwner()));
  ASSERT_NE(Copy, nullptr);
  ASSERT_EQ(Copy->Tracks.GetCount(), 1);
  TimelineTrack* CopiedTrack = Copy->Tracks[0];
  ASSERT_NE(CopiedTrack, nullptr);
  EXPECT_NE(CopiedTrack, Track);
  EXPECT_EQ(CopiedTrack->GetOuter(), Copy);
  ASSERT_EQ(CopiedTrack->GetSections().GetCount(), 1);
  TimelineSection* CopiedSection = CopiedTrack->GetSections()[0];
  EXPECT_NE(CopiedSection, Section);
  EXPECT_EQ(CopiedSection->GetOuter(), CopiedTrack);
  // The copy plays on its own: its section moved, the source's stays.
  CopiedSection->Range.Lower = {FrameBoundKind::Inclusive, 30};
  // Both bounds are written directly, without TryModify. That is enough here because the other
  // player compiles only afterwards.
  CopiedSection->Range.Upper = {FrameBoundKind::Exclusive, 40};
  TimelinePlayer Other;
  Other.BindObjects(CopiedTrack->Binding, {Target});
  Other.Compile(*Copy);
  Other.Evaluate(At(12));
  // Frame 12 is inside the source's [10, 20) but outside the copy's [30, 40), so a copy that
  // listed the source's section would write 12.
  EXPECT_EQ(Target->Value, -7);
  Other.Evaluate(At(32));
  EXPECT_EQ(Target->Value, 32);
  // Both players are bound to the same target, so this one puts its value back before the first
  // one evaluates.
  Other.Stop();
  Player.Compile(*Asset);
  Player.Evaluate(At(12));
  EXPECT_EQ(Target->Value, 12);
  ASSERT_EQ(Track->GetSections().GetCount(), 1);
  EXPECT_EQ(Track->GetSections()[0], Section);
  Copy->MarkForDisposal();
}

// A player cannot take its handler off an object pending disposal (the
// object no longer resolves): once the player is gone that handler does
// nothing.
TEST_F(TimelinePlayerTest, AHandlerLeftOnAnObjectPendingDisposalOutlivesItsPlayerHarmlessly) {
  {
    // Ends with the block, after its section was marked, so its destructor meets a handler it can
    // no longer take off.
    TimelinePlayer Listening;
    Listening.Compile(*Asset);
    Section->MarkForDisposal();
  }
  EXPECT_EQ(Section->GetChangeHandlerCount(), 1);
  // Calls the handler that was left behind; it must not reach into the destroyed player.
  EXPECT_TRUE(Section->TryModify(true));
  Track->AddSection(Section);  // the track's handler was taken off
  EXPECT_EQ(Track->GetChangeHandlerCount(), 0);
}

TEST(TimedSectionBase, HandlersHearAcceptedChangesAndGoWithTheirObject) {
  int32_t Heard = 0;
  // Held by the second handler only: its use count tells whether it lives.
  auto Held = std::make_shared<int32_t>(0);
  auto* Section = ConstructObject<FrameWritingSection>(GetDefaultObjectOwner());
  const uint64_t First =
      Section->AddChangeHandler(TimedSectionBase::ChangeHandler::CreateLambda([&Heard](TimedSectionBase&) { ++Heard; }));
  Section->AddChangeHandler(TimedSectionBase::ChangeHandler::CreateLambda([Held](TimedSectionBase&) {}));
  ASSERT_NE(First, 0u);
  EXPECT_TRUE(Section->TryModify(true));
  EXPECT_EQ(Heard, 1);
  Section->Locked = true;  // a refused change is not heard
  EXPECT_FALSE(Section->TryModify(true));
  EXPECT_EQ(Heard, 1);
  Section->Locked = false;
  EXPECT_TRUE(Section->RemoveChangeHandler(First));
  EXPECT_FALSE(Section->RemoveChangeHandler(First));
  Section->TryModify(true);
  EXPECT_EQ(Heard, 1);
  // One use is the local pointer, the other the copy inside the second handler.
  EXPECT_EQ(Held.use_count(), 2);
  Section->MarkForDisposal();
  // Collecting the section destroys its handler list, and the captured copy with it, so the count
  // falls from 2 to 1.
  CollectGarbage();
  EXPECT_EQ(Held.use_count(), 1);  // the remaining handler went with the section
}

// A handler that takes a handler off while the change is told: the others
// present at the start are each heard once, the one taken off is not.
TEST(TimedSectionBase, AHandlerThatRemovesOneStillLetsEveryOtherHear) {
  struct Case {
    const char* Name;
    int32_t Remover;  // the handler that removes
    int32_t Removed;  // the one it takes off
  };
  // Handlers are heard in the order 0, 1, 2, so these pairs put the removed one before, at and
  // after the handler being called.
  const Case Cases[] = {
      {"itself first", 0, 0}, {"an earlier one", 1, 0}, {"a later one", 0, 2}, {"itself in the middle", 1, 1}};
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    auto* Section = ConstructObject<FrameWritingSection>(GetDefaultObjectOwner());
    int32_t Heard[3] = {};
    uint64_t Handles[3] = {};
    for (int32_t h = 0; h < 3; ++h) {
      // Handles is captured by reference because it is still being filled; all three are known
      // when the change is told. These locals end with the round, so the section must not be
      // modified after it.
      Handles[h] = Section->AddChangeHandler(TimedSectionBase::ChangeHandler::CreateLambda(
          [&Heard, &Handles, &Each, Section, h](TimedSectionBase&) {
            ++Heard[h];
            if (h == Each.Remover) Section->RemoveChangeHandler(Handles[Each.Removed]);
          }));
    }
    EXPECT_TRUE(Section->TryModify(true));
    for (int32_t h = 0; h < 3; ++h) {
      // Only a handler removed before its turn misses the change. When 0 removes 2, handler 2
      // hears nothing; when 1 removes 0, handler 0 has already been called.
      const int32_t Expected = h == Each.Removed && Each.Removed > Each.Remover ? 0 : 1;
      EXPECT_EQ(Heard[h], Expected) << "handler " << h;
    }
    EXPECT_EQ(Section->GetChangeHandlerCount(), 2);
    Section->MarkForDisposal();
  }
  CollectGarbage();
}

TEST(TimelineTrackStore, TheBindingIsStoredWithTheTrack) {
  auto* Track = ConstructObject<TimelineTrack>(GetDefaultObjectOwner());
  // A guid part with its top bit set and a negative sequence key show whether the full width and
  // the sign survive storing.
  Track->Binding = {Guid{1, 2, 3, 0x80000004u}, -5, 6};
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Track->Serialize(Writer);
  auto* Loaded = ConstructObject<TimelineTrack>(GetDefaultObjectOwner());
  MemoryReader Reader(Bytes);
  Loaded->Serialize(Reader);
  ASSERT_FALSE(Reader.HasError());
  EXPECT_EQ(Loaded->Binding, Track->Binding);
  Track->MarkForDisposal();
  Loaded->MarkForDisposal();
}

TEST(TimelineTemplateStore, TemplatesLoadAsTheKindTheyWereStoredAs) {
  TimelineTemplateHolder Holder;
  StoredValueTemplate& Made = Holder.Emplace<StoredValueTemplate>();
  Made.HeaderA = 2;
  Made.HeaderPair[0] = 9;
  Made.Value = -41;
  Made.Text = u"kept";
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  SerializeTimelineTemplate(Writer, Holder);
  TimelineTemplateHolder Loaded;
  MemoryReader Reader(Bytes);
  SerializeTimelineTemplate(Reader, Loaded);
  ASSERT_FALSE(Reader.HasError());
  // The dynamic cast tests the real type of the loaded object, which a static cast would take for
  // granted.
  auto* Template = dynamic_cast<StoredValueTemplate*>(Loaded.Template.get());
  ASSERT_NE(Template, nullptr);
  EXPECT_EQ(Loaded.Flags, 3);
  EXPECT_EQ(Template->HeaderA, 2);
  EXPECT_EQ(Template->HeaderPair[0], 9);
  EXPECT_EQ(Template->HeaderPair[1], 0);
  EXPECT_EQ(Template->Value, -41);
  EXPECT_EQ(Template->Text, String(u"kept"));

  // An empty holder stores as an empty name and loads empty.
  TimelineTemplateHolder Empty;
  Bytes.clear();
  MemoryWriter EmptyWriter(Bytes);
  SerializeTimelineTemplate(EmptyWriter, Empty);
  MemoryReader EmptyReader(Bytes);
  // Loaded still holds the earlier template, so an empty load has to drop it and reset the flags.
  // The pointer taken from it above must not be used after this.
  SerializeTimelineTemplate(EmptyReader, Loaded);
  EXPECT_FALSE(EmptyReader.HasError());
  EXPECT_EQ(Loaded.Template, nullptr);
  EXPECT_EQ(Loaded.Flags, 0);
}

TEST(TimelineTemplateStore, NamesOfNoTemplateKindAndCutDataLoadNothing) {
  std::vector<uint8_t> Stored;
  {
    TimelineTemplateHolder Holder;
    Holder.Emplace<StoredValueTemplate>().Text = u"some text";
    MemoryWriter Writer(Stored);
    SerializeTimelineTemplate(Writer, Holder);
  }
  // Writes a name with no fields after it, which is how the stored form of a template begins.
  auto Named = [](const char16_t* Name) {
    std::vector<uint8_t> Bytes;
    MemoryWriter Writer(Bytes);
    String Text(Name);
    Writer.SerializeString(Text);
    return Bytes;
  };
  // The first three hold only a name and fail on the kind it stands for. The last keeps a good
  // name but lacks its final 3 bytes, so it fails later, while the fields are being read.
  const struct {
    const char* Case;
    std::vector<uint8_t> Bytes;
  } Cases[] = {
      {"a name no structure has", Named(u"NoSuchTemplate")},
      {"a structure that is no template", Named(u"TimelineBinding")},
      {"the header alone, which no template is", Named(u"TimelineTemplate")},
      {"a template cut short", std::vector<uint8_t>(Stored.begin(), Stored.end() - 3)},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Case);
    TimelineTemplateHolder Loaded;
    // Starting with a template shows that a failed load removes the old one and does not leave it
    // in place.
    Loaded.Emplace<StoredValueTemplate>();
    MemoryReader Reader(Case.Bytes);
    SerializeTimelineTemplate(Reader, Loaded);
    EXPECT_TRUE(Reader.HasError());
    EXPECT_EQ(Loaded.Template, nullptr);
    EXPECT_EQ(Loaded.Flags, 0);
  }
}

TEST_F(TimelinePlayerTest, AStateWhoseSectionWentIsTornDownAtTheNextEvaluation) {
  int32_t TearDowns = 0;
  auto* Stateful = ConstructObject<StatefulSection>(Track);
  Stateful->TearDowns = &TearDowns;
  Stateful->InitialPlacement(Track->Sections, 30, 10, -1);
  Track->Sections.Add(Stateful);  // unheard: only the section's going tells
  Player.Compile(*Asset);
  const TimelineStateKey Key{5, 0, 1};
  // Compile alone sets the state up: no frame has been evaluated yet, and the section starts only
  // at 30.
  const TimelinePersistentState* State = Player.GetPersistentStates().Find(Key);
  ASSERT_NE(State, nullptr);
  EXPECT_EQ(State->GetSection(), Stateful);
  Player.Evaluate(At(12));
  EXPECT_EQ(TearDowns, 0);
  EXPECT_EQ(Target->Value, 12);

  Stateful->MarkForDisposal();
  CollectGarbage();
  // The player still owns the state, so this pointer is valid, but the state does not keep its
  // section alive. After the next Evaluate the state is gone and the pointer must not be used.
  EXPECT_EQ(State->GetSection(), nullptr);
  Player.Evaluate(At(13));
  EXPECT_EQ(TearDowns, 1);
  EXPECT_EQ(Player.GetPersistentStates().Find(Key), nullptr);
  EXPECT_EQ(Target->Value, 13);  // the other section plays on
  Player.Stop();
  // Stop must not tear the same state down a second time.
  EXPECT_EQ(TearDowns, 1);
}

}  // namespace
