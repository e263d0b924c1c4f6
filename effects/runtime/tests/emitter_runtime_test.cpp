/*
 * Exercises the emitter runtime through whole simulation steps and checks the particle rows,
 * counters and logs it leaves. A test adds emitter assets to a TestEmitterOwner, adjusts them, and
 * calls Create, which initialises the runtimes from the assets; later asset changes may come too
 * late for what Init decides. It then sets SpawnInfos, the spawn requests a step reads, and ticks.
 * Results are read from the data set's current buffer, since a tick publishes there what it wrote.
 * Budgets, limits and diagnostics are global settings, so tests change them through ScopedValue to
 * keep one case from leaking into the next.
 */
#include "effects/runtime/emitter_runtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "effects/runtime/testing/emitter_test_owner.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/log_search.h"
#include "host/testing/platform_features_override.h"
#include "platform/crt_random.h"

namespace {

// Restores an int32 or uint64 setting at the end of a test.
template <typename T>
class ScopedValue {
 public:
  // Saved(Target) runs before the body, so it holds the old value when the body writes the new
  // one. Inside the constructor Target names the parameter, a reference to the same setting as the
  // member.
  ScopedValue(T& Target, T Value) : Target(Target), Saved(Target) { Target = Value; }
  ~ScopedValue() { Target = Saved; }
  // A copy would write the saved value back a second time, possibly over a later change, so
  // copying is ruled out.
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;

 private:
  // Refers to the setting itself, which must outlive this object; the tests use it on globals.
  T& Target;
  T Saved;
};

// Row picks the variable and Index the particle. In the default test layout row 0 is the age and
// row 1 the value taken from the spawn request's Parameter1. Index isn't checked here, so callers
// assert the particle count first.
float RowValue(const ParticleDataSet& Set, uint32_t Row, int32_t Index) {
  return Set.CurrentBuffer->GetFloatRow(Row)[Index];
}

// A source emitter whose spawn script also writes one event per particle
// into its spawn event set 7 (one float row).
constexpr const char* EventWritingSpawnScript =
    "outputindex r0, 0, -1\n"
    "output 0, 0, r0, 0.0\n"
    "output 0, 1, r0, p576\n"
    "outputindex r1, 1, -1\n"
    "output 1, 0, r1, 1.0\n";
// A handler that marks the particles the events spawned with X = 5.
constexpr const char* MarkingHandlerScript =
    "outputindex r0, 0, -1\n"
    "output 0, 1, r0, 5.0\n";
// The source's event set and the handler must carry the same id, or the handler has nothing to
// read.
constexpr uint64_t TestEventSetId = 7;
const Guid SourceEmitterGuid{0xA, 0xB, 0xC, 0xD};

}  // namespace

// Parameter1 carries the tick number into row 1, so a particle's batch can be read back from its
// data. At tick 3, batch 1 starts at particle 0 with age 0.25 x (3 - 1) = 0.5, and batch 3 starts
// at particle 200 with age 0: a new particle isn't aged in the tick that spawns it.
TEST(EmitterRuntime, TenTicksSpawnUpdateAndPublishAHundredParticlesEach) {
  TestEmitterOwner Owner;
  EmitterAsset* Asset = Owner.AddEmitter({});
  TestBoundsRenderer Renderer;
  Asset->Renderers.Add(&Renderer);
  Owner.Create();
  ASSERT_TRUE(Owner.BuildErrors.empty()) << Owner.BuildErrors[0];
  EmitterRuntime& Emitter = Owner.Runtime(0);
  ASSERT_EQ(Emitter.GetExecutionState(), ExecutionState::Active);
  ASSERT_EQ(Emitter.BoundsCalculators.GetCount(), 1);
  // The owner sits at x = 10; bounds are reported in world space.
  float* OwnerMatrix = reinterpret_cast<float*>(Owner.Instance.OwnerParameters[Owner.Instance.CurrentParity()] + OwnerLocalToWorldOffset);
  // Element 12 is the x translation. The expected world bounds, 11 to 10 + Tick, are the batch
  // values 1 to Tick moved by this 10.
  OwnerMatrix[12] = 10.0f;

  const float DeltaTime = 0.25f;
  ParticleDataBuffer* Held = nullptr;
  for (int32_t Tick = 1; Tick <= 10; ++Tick) {
    // Requests are written again before each tick because Parameter1 changes with the batch.
    Emitter.SpawnInfos[0].Count = 100;
    Emitter.SpawnInfos[0].Parameter1 = float(Tick);
    if (Tick == 8) {
      Held = Emitter.DataSet->CurrentBuffer;  // a renderer keeps the current buffer
      // A nonzero lock count keeps the writer off this buffer. Tick 8 still writes into the other
      // one, so the shortage first shows at tick 9, which needs a third buffer; hence the count of
      // two is checked just for ticks below 9.
      Held->LockCount.fetch_add(1);
    }
    Owner.Tick(DeltaTime);
    const ParticleDataSet& Set = *Emitter.DataSet;
    ASSERT_EQ(CurrentCount(Set), 100 * Tick) << Tick;
    EXPECT_EQ(Emitter.SpawnedTotal, 100 * Tick);
    // At tick 3 this word is 200, the total before that tick's batch, while SpawnedTotal is
    // already 300.
    EXPECT_EQ(Owner.Instance.GetEmitterParameters(0, Owner.Instance.CurrentParity()).Words[1], uint32_t(100 * (Tick - 1)))
        << "the last batch saw the count spawned before it";
    EXPECT_FLOAT_EQ(Emitter.Age, DeltaTime * float(Tick));
    // Oldest first: the particles of tick t have lived (Tick - t) updates.
    for (int32_t Born = 1; Born <= Tick; ++Born) {
      const int32_t First = 100 * (Born - 1);
      EXPECT_FLOAT_EQ(RowValue(Set, 0, First), DeltaTime * float(Tick - Born)) << Tick << " " << Born;
      EXPECT_FLOAT_EQ(RowValue(Set, 1, First + 99), float(Born));
    }
    ASSERT_TRUE(Emitter.Bounds.IsValid);
    EXPECT_FLOAT_EQ(Emitter.Bounds.Min.x, 11.0f);
    EXPECT_FLOAT_EQ(Emitter.Bounds.Max.x, 10.0f + float(Tick));
    // Between ticks no write is in progress: the finished destination has become the current
    // buffer, and the step has dropped its own lock on it.
    EXPECT_EQ(Set.DestinationBuffer, nullptr);
    EXPECT_EQ(Set.CurrentBuffer->LockCount.load(), 0);
    if (Tick < 9) {
      EXPECT_EQ(Set.Buffers.GetCount(), 2) << "the writer alternates between two buffers";
    }
  }
  EXPECT_EQ(Emitter.DataSet->Buffers.GetCount(), 3) << "the held buffer could not be reused";
  EXPECT_EQ(Held->LockCount.load(), 1);
  // The test gives back its own lock before the owner tears the data set down.
  Held->LockCount.fetch_sub(1);
  // The need grows by 100 in each tick and the allocation follows it exactly, so ten ticks mean
  // ten growths, a peak of 1000 and no slack.
  EXPECT_EQ(Emitter.ReallocationCount, 10);
  EXPECT_EQ(Emitter.MaxAllocatedInstances, 1000);
  EXPECT_EQ(Emitter.MinAllocationSlack, 0);
}

// One handler setup and the range its spawn count must fall in. The source emits ten events, so
// two per event gives 20, and a random one to three per event gives 10 to 30.
struct EventSpawnCase {
  const char* Label;
  // Zero means no cap: the first case handles all ten events. With 4, four events of two particles
  // give 8.
  int32_t MaxEventsPerFrame;
  uint8_t Random;
  // Lower end of the random range, used when Random is set. If it lies above SpawnNumber,
  // SpawnNumber wins: 3 and 2 give two per event.
  uint32_t MinSpawnNumber;
  uint32_t SpawnNumber;
  int32_t Budget;  // 0: the platform's
  // Equal to ExpectedHigh where the count is fixed; only the random case leaves a gap between
  // them.
  int32_t ExpectedLow;
  int32_t ExpectedHigh;
};

TEST(EmitterRuntime, AnEventHandlerSpawnsFromAnotherEmittersParticles) {
  const EventSpawnCase Cases[] = {
      {"two per event", 0, 0, 0, 2, 0, 20, 20},
      {"at most four events", 4, 0, 0, 2, 0, 8, 8},
      {"random with minimum above maximum spawns the maximum", 0, 1, 3, 2, 0, 20, 20},
      {"random in [1, 3]", 0, 1, 1, 3, 0, 10, 30},
      {"cut by the allocation", 0, 0, 0, 2, 15, 15, 15},
  };
  for (const EventSpawnCase& Case : Cases) {
    ScopedValue<int32_t> Budget(EmitterInstanceBudget, Case.Budget);
    // A fixed seed makes the random case draw the same numbers on each run.
    SeedRunTimeRandom(7);
    TestEmitterOwner Owner;
    // B comes first in the asset, so only the dependency puts A before it.
    TestEmitterOptions Spawned;
    Spawned.Name = u"B";
    EmitterAsset* Target = Owner.AddEmitter(Spawned);
    TestEmitterOptions SourceOptions;
    SourceOptions.Name = u"A";
    SourceOptions.SpawnText = EventWritingSpawnScript;
    EmitterAsset* Source = Owner.AddEmitter(SourceOptions, SourceEmitterGuid);
    EventSetDescriptor Events;
    Events.EventSetId = TestEventSetId;
    Events.Layout = TestLayoutBuilder(u"Events").Add(u"EventX", TestFloatType(), 1, 0).Record;
    Source->SpawnScript.EventSets.Add(Events);
    // AddDefaulted returns the new element's index, so the reference points into the array and
    // must not be kept across another add.
    EmitterEventHandlerEntry& Handler = Target->EventHandlers[Target->EventHandlers.AddDefaulted()];
    Handler.Script = Owner.BuildScript(Target, MarkingHandlerScript);
    Handler.ExecutionMode = 1;
    Handler.SpawnNumber = Case.SpawnNumber;
    Handler.MinSpawnNumber = Case.MinSpawnNumber;
    Handler.RandomSpawnNumber = Case.Random;
    Handler.MaxEventsPerFrame = Case.MaxEventsPerFrame;
    // Names the source by its guid, the one given to AddEmitter above, not by its position in the
    // asset.
    Handler.SourceEmitterId = SourceEmitterGuid;
    Handler.EventSetId = TestEventSetId;
    Owner.Create();
    ASSERT_TRUE(Owner.BuildErrors.empty()) << Owner.BuildErrors[0];
    ASSERT_EQ(Owner.Instance.EmitterExecutionOrder.GetCount(), 2);
    EXPECT_EQ(Owner.Instance.EmitterExecutionOrder[0], 1) << Case.Label << ": the source runs first";

    // Only A, at index 1, is asked to spawn; B gets its particles from the events alone. One tick
    // is enough because A runs first and B reads its events in the same step.
    Owner.Runtime(1).SpawnInfos[0].Count = 10;
    Owner.Tick(0.5f);
    const EmitterRuntime& B = Owner.Runtime(1 - 1);
    const int32_t Count = CurrentCount(*B.DataSet);
    EXPECT_GE(Count, Case.ExpectedLow) << Case.Label;
    EXPECT_LE(Count, Case.ExpectedHigh) << Case.Label;
    EXPECT_EQ(B.SpawnedTotal, Count) << Case.Label;
    int32_t Recorded = 0;
    // One total is reached in two ways: SpawnedTotal and the sum of the counts stored per batch.
    // With a budget of 15, both must show the 15 particles made and not the 20 asked for.
    for (int32_t Stored : B.EventRecords[0].SpawnCounts) {
      EXPECT_GE(Stored, 0) << Case.Label << ": a batch the allocation cut to nothing stores 0";
      Recorded += Stored;
    }
    EXPECT_EQ(Recorded, Count) << Case.Label << ": the stored counts are the numbers spawned";
    // Only the handler's script writes 5 into row 1, so this shows that it ran on each spawned
    // particle.
    for (int32_t i = 0; i < Count; ++i) EXPECT_EQ(RowValue(*B.DataSet, 1, i), 5.0f) << Case.Label << " " << i;
    EXPECT_EQ(B.EventRecords[0].SourceBuffer, nullptr) << "the step lets go of the source";
    // The handler's read lock on A's buffer must be gone after the step, or A could not write into
    // that buffer again.
    EXPECT_EQ(Owner.Runtime(1).DataSet->CurrentBuffer->LockCount.load(), 0);
  }
}

// The source key is settled during Create, without a tick. A handler with a default source id gets
// the emitter's own handle; one with a guid gets the interned name of the guid's text, even though
// no such emitter exists here.
TEST(EmitterRuntime, AHandlerWithoutASourceReadsTheEmittersOwnEvents) {
  TestEmitterOwner Owner;
  EmitterAsset* Asset = Owner.AddEmitter({});
  EmitterEventHandlerEntry& Handler = Asset->EventHandlers[Asset->EventHandlers.AddDefaulted()];
  Handler.Script = Owner.BuildScript(Asset, MarkingHandlerScript);
  Guid Named{1, 2, 3, 4};
  // The writes through Handler are finished before this second add, so nothing depends on that
  // reference surviving the array's growth.
  EmitterEventHandlerEntry& Other = Asset->EventHandlers[Asset->EventHandlers.AddDefaulted()];
  Other.SourceEmitterId = Named;
  Owner.Create();
  const EmitterRuntime& Emitter = Owner.Runtime(0);
  ASSERT_EQ(Emitter.EventRecords.GetCount(), 2);
  EXPECT_EQ(Emitter.EventRecords[0].SourceKey, Emitter.Handle);
  String Text;
  EXPECT_EQ(Emitter.EventRecords[1].SourceKey, InternedName(GuidToString(Named, Text).GetText()).ToWord());
  EXPECT_EQ(Emitter.EventHandlerContexts.GetCount(), 2);
}

// Each case spoils one condition and leaves the others good, so a failure points at a single check
// in Init.
TEST(EmitterRuntime, InitDisablesAnEmitterThatCannotBind) {
  ScopedPlatformFeatures Features;
  GpuSimulationDispatcher Dispatcher;
  Dispatcher.PlatformCode = 26;  // a platform without the feature
  struct Case {
    const char* Label;
    bool NoAsset;
    bool Enabled;
    bool QualityOff;
    uint8_t Target;
    GpuSimulationDispatcher* Dispatcher;
    bool CompiledData;
  };
  const Case Cases[] = {
      {"no emitter asset", true, true, false, SimulationTargetCpu, nullptr, true},
      {"entry disabled", false, false, false, SimulationTargetCpu, nullptr, true},
      {"quality level off", false, true, true, SimulationTargetCpu, nullptr, true},
      {"GPU emitter without a dispatcher", false, true, false, SimulationTargetGpu, nullptr, true},
      {"GPU platform without the feature", false, true, false, SimulationTargetGpu, &Dispatcher, true},
      {"index outside the compiled data", false, true, false, SimulationTargetCpu, nullptr, false},
  };
  for (const Case& C : Cases) {
    TestEmitterOwner Owner;
    Owner.Instance.GpuDispatcher = C.Dispatcher;
    TestEmitterOptions Options;
    Options.Target = C.Target;
    Options.Enabled = C.Enabled;
    Options.WithCompiledData = C.CompiledData;
    EmitterAsset* Asset = Owner.AddEmitter(Options);
    // A mask of 0 enables no quality level, so the emitter is off whichever level is active.
    if (C.QualityOff) QualityLevelMask::Construct(Asset->Quality, 0);
    // Cleared after AddEmitter has filled the entry and before Create, so Init meets an entry
    // without an asset.
    if (C.NoAsset) Owner.Effect->Emitters[0].Asset = nullptr;
    Owner.Create();
    const EmitterRuntime& Emitter = Owner.Runtime(0);
    EXPECT_EQ(Emitter.GetExecutionState(), ExecutionState::Disabled) << C.Label;
    EXPECT_EQ(Emitter.DataSet->LayoutBound, 0) << C.Label << ": never laid out";
    EXPECT_EQ(Emitter.GpuRecord, nullptr) << C.Label;
  }
}

// The default layout has two rows. A budget of 200 gives 200 / 2 = 100, which a GPU emitter rounds
// down to 64 and lowers to 63; 2^40 / 2 = 2^39 doesn't fit 32 bits and is clamped. The empty
// layout shows that the divisor never drops to zero.
TEST(EmitterRuntime, TheInstanceBudgetDividesByTheWidestLayoutAndClamps) {
  ScopedPlatformFeatures Features;
  GpuSimulationDispatcher Dispatcher;
  struct Case {
    const char* Label;
    uint8_t Target;
    int32_t Budget;
    // Zero keeps the present platform budget. It matters when Budget is 0, since a nonzero Budget
    // takes its place.
    uint64_t PlatformBudget;
    bool EmptyLayout;
    uint32_t Expected;
  };
  const Case Cases[] = {
      {"GPU quotient 100 rounds down to 64, minus one", SimulationTargetGpu, 200, 0, false, 63},
      {"a quotient above 2^32 - 1 is clamped", SimulationTargetCpu, 0, uint64_t(1) << 40, false, 4294967295u},
      {"a layout without components divides by one", SimulationTargetCpu, 1000, 0, true, 1000},
      {"two rows halve the budget", SimulationTargetCpu, 1000, 0, false, 500},
  };
  for (const Case& C : Cases) {
    ScopedValue<int32_t> Budget(EmitterInstanceBudget, C.Budget);
    ScopedValue<uint64_t> Platform(PlatformInstanceBudget, C.PlatformBudget ? C.PlatformBudget : PlatformInstanceBudget);
    // With 0 the divisor comes from the layout's components and not from what renderers ask for.
    ScopedValue<int32_t> ByComponents(UseRendererComponentCount, 0);
    TestEmitterOwner Owner;
    // Without a dispatcher the GPU case would be Disabled and never get a budget.
    Owner.Instance.GpuDispatcher = &Dispatcher;
    TestEmitterOptions Options;
    Options.Target = C.Target;
    if (C.EmptyLayout) Options.Layout = TestLayoutBuilder(u"Nothing").Record;
    Owner.AddEmitter(Options);
    Owner.Create();
    const EmitterRuntime& Emitter = Owner.Runtime(0);
    ASSERT_NE(Emitter.GetExecutionState(), ExecutionState::Disabled) << C.Label;
    EXPECT_EQ(Emitter.MaxInstances, C.Expected) << C.Label;
    // The data set holds the limit as an int32, so the clamped 4294967295 reads as -1 there; the
    // expected value goes through the same cast.
    EXPECT_EQ(Emitter.DataSet->MaxInstanceCount, int32_t(C.Expected)) << C.Label;
  }
}

TEST(EmitterRuntime, FixedBoundsLeaveNoBoundsCalculatorsAndAreReported) {
  TestBoundsRenderer Renderer;
  // Variant 0 gives the asset fixed bounds without turning them on, variant 1 turns them on, and
  // variant 2 leaves the asset off but overrides the bounds on the runtime. Only variant 0 still
  // needs a calculator.
  for (int32_t Variant = 0; Variant < 3; ++Variant) {
    TestEmitterOwner Owner;
    EmitterAsset* Asset = Owner.AddEmitter({});
    Asset->Renderers.Add(&Renderer);
    const BoundsRecord Fixed{{-1, -2, -3}, {1, 2, 3}, 1, {}};
    Asset->FixedBounds = Fixed;
    if (Variant == 1) Asset->UseFixedBounds = 1;
    Owner.Create();
    if (Variant == 2) {
      // An override given before Init.
      EmitterRuntimeRef Replaced = MakeSharedInOneBlock<EmitterRuntime, RefMode::ThreadSafe>(&Owner.Instance);
      // The override must precede Init, because Init decides whether to create bounds calculators.
      Replaced->SetFixedBoundsOverride(Fixed);
      Replaced->Init(0, Owner.Instance.UniqueId);
      Owner.Instance.EmitterRuntimes[0] = Replaced;
    }
    EmitterRuntime& Emitter = Owner.Runtime(0);
    EXPECT_EQ(Emitter.BoundsCalculators.GetCount(), Variant == 0 ? 1 : 0) << Variant;
    Owner.Tick(0.1f);
    BoundsRecord Out;
    Emitter.GetBounds(Out);
    EXPECT_FLOAT_EQ(Out.Max.z, 3.0f) << Variant << ": no particles, so the asset's fixed bounds";
    EXPECT_EQ(Out.IsValid, 1) << Variant;
  }
}

// The result depends on the old state as well as the value: 3 completes an Active emitter but
// leaves a Disabled one as it is, while 7 takes even a Disabled one to Inactive. 0xFFFFFFFF checks
// that a value with the top bit set is handled too.
TEST(EmitterRuntime, SetExecutionStateDirectFollowsTheStateTable) {
  struct Case {
    ExecutionState From;
    uint32_t Value;
    ExecutionState To;
  };
  const Case Cases[] = {
      {ExecutionState::Disabled, 7, ExecutionState::Inactive},
      {ExecutionState::Disabled, 3, ExecutionState::Disabled},
      {ExecutionState::Active, 3, ExecutionState::Complete},
      {ExecutionState::Complete, 0, ExecutionState::Active},
      {ExecutionState::Active, 5, ExecutionState::Inactive},
      {ExecutionState::Inactive, 2, ExecutionState::InactiveCleared},
      {ExecutionState::Active, 0xFFFFFFFFu, ExecutionState::Inactive},
  };
  for (const Case& C : Cases) {
    // The state change needs no effect instance, so a runtime without one will do.
    EmitterRuntime Emitter(nullptr);
    Emitter.State = C.From;
    Emitter.SetExecutionStateDirect(C.Value);
    EXPECT_EQ(Emitter.GetExecutionState(), C.To) << int32_t(C.From) << " <- " << C.Value;
  }
}

// The first tick leaves five particles, so each state has something to keep or drop. A request for
// three more then tells spawning from updating: Active ends at 5 + 3 = 8, Inactive stays at 5.
TEST(EmitterRuntime, EachStateAdvancesTheAgeAndDropsParticlesByItsRule) {
  struct Case {
    const char* Label;
    ExecutionState State;
    float ExpectedAge;
    ExecutionState ExpectedState;
    int32_t ExpectedCount;
  };
  const Case Cases[] = {
      {"Disabled stands still", ExecutionState::Disabled, 0.0f, ExecutionState::Disabled, 5},
      {"Complete drops everything", ExecutionState::Complete, 0.0f, ExecutionState::Complete, 0},
      {"InactiveCleared ages once and clears", ExecutionState::InactiveCleared, 0.5f, ExecutionState::Inactive, 0},
      {"Inactive updates without spawning", ExecutionState::Inactive, 0.5f, ExecutionState::Inactive, 5},
      {"Active updates and spawns", ExecutionState::Active, 0.5f, ExecutionState::Active, 8},
  };
  for (const Case& C : Cases) {
    TestEmitterOwner Owner;
    EmitterRuntime& Emitter = Owner.CreateSingle();
    Emitter.SpawnInfos[0].Count = 5;
    Owner.Tick(0.25f);
    ASSERT_EQ(CurrentCount(*Emitter.DataSet), 5);
    Emitter.Age = 0.0f;
    // Written directly so that the transition rules of SetExecutionStateDirect play no part.
    Emitter.State = C.State;
    Emitter.SpawnInfos[0].Count = 3;
    // PreTickSpawn is called without Owner.Tick, so the test puts the step length into the first
    // float of the global parameters itself. ExpectedAge doubles as that length: 0.5 for the
    // states that step, 0 for the two that don't.
    std::memcpy(Owner.Instance.GlobalParameters[Owner.Instance.CurrentParity()], &C.ExpectedAge, 4);
    Emitter.PreTickSpawn(0.5f);
    EXPECT_FLOAT_EQ(Emitter.Age, C.ExpectedAge) << C.Label;
    EXPECT_EQ(Emitter.GetExecutionState(), C.ExpectedState) << C.Label;
    EXPECT_EQ(CurrentCount(*Emitter.DataSet), C.ExpectedCount) << C.Label;
    if (C.State == ExecutionState::Inactive) {
      EXPECT_FLOAT_EQ(RowValue(*Emitter.DataSet, 0, 0), 0.5f) << "the update ran";
    }
  }
}

// Follows one runtime through both kinds of reset, a forced completion and a reset while Disabled.
// The request for 4 stays in place, so two ticks give 8 particles.
TEST(EmitterRuntime, ResetsKeepOrDropTheParticles) {
  TestEmitterOwner Owner;
  EmitterRuntime& Emitter = Owner.CreateSingle();
  Emitter.SpawnInfos[0].Count = 4;
  Owner.Tick(0.25f);
  Owner.Tick(0.25f);
  ASSERT_EQ(CurrentCount(*Emitter.DataSet), 8);
  EXPECT_EQ(Emitter.TickCount, 2);

  EXPECT_FALSE(Emitter.HandleCompletion(false)) << "an active emitter is not finished";
  Emitter.State = ExecutionState::Complete;
  Emitter.Reset(false);
  EXPECT_EQ(Emitter.GetExecutionState(), ExecutionState::Active);
  EXPECT_EQ(Emitter.Age, 0.0f);
  EXPECT_EQ(Emitter.TickCount, 0);
  EXPECT_EQ(CurrentCount(*Emitter.DataSet), 8) << "a data-keeping reset keeps the particles";
  EXPECT_EQ(Emitter.SpawnedTotal, 8);

  // Unlike the reset above, this one drops the particles and their total at once, but leaves a
  // flag that the next PrepareScripts acts on.
  Emitter.Reset(true);
  EXPECT_EQ(CurrentCount(*Emitter.DataSet), 0);
  EXPECT_EQ(Emitter.SpawnedTotal, 0);
  EXPECT_EQ(Emitter.Flags & 1u, 1u) << "a data reset is pending";
  // Clears the pending flag and counts as the first prepare after the reset, taking TickCount from
  // 0 to 1.
  Emitter.PrepareScripts();
  EXPECT_EQ(Emitter.Flags & 1u, 0u);
  EXPECT_EQ(Emitter.TickCount, 1);

  // The argument forces completion: the emitter is Active here and would otherwise answer false,
  // as above.
  EXPECT_TRUE(Emitter.HandleCompletion(true));
  EXPECT_EQ(Emitter.GetExecutionState(), ExecutionState::Complete);
  Emitter.State = ExecutionState::Disabled;
  // These fields get nonzero values first, so the checks below can tell what the reset clears from
  // what it leaves alone.
  Emitter.Age = 3.0f;
  Emitter.TickCount = 5;
  Emitter.Bounds.IsValid = 1;
  Emitter.SpawnedTotal = 9;
  Emitter.Reset(true);
  EXPECT_EQ(Emitter.GetExecutionState(), ExecutionState::Disabled);
  EXPECT_EQ(Emitter.Age, 0.0f);
  EXPECT_EQ(Emitter.TickCount, 0);
  EXPECT_EQ(Emitter.Bounds.IsValid, 0);
  EXPECT_EQ(Emitter.SpawnedTotal, 9) << "a Disabled emitter only restarts its clock";
  // A Disabled emitter counts as finished without being forced.
  EXPECT_TRUE(Emitter.HandleCompletion(false));
}

TEST(EmitterRuntime, TheFirstPrepareAfterAResetCopiesThePreviousFrameParameters) {
  TestEmitterOwner Owner;
  EmitterRuntime& Emitter = Owner.CreateSingle();
  EmitterScriptContext& Spawn = Emitter.SpawnContext;
  const int32_t Size = Spawn.Parameters.ParameterByteSize;
  ASSERT_GE(Size, 4);
  Spawn.Flags |= ScriptContextPreviousCopy;
  // Doubles the storage: the first Size bytes are the current parameters, the next Size bytes the
  // previous frame's.
  Spawn.Parameters.Data.AddZeroed(Size);
  // Fetches the data pointer on each call, so the helper stays right if the store moves its
  // memory.
  auto Write = [&](float Value) { std::memcpy(Spawn.Parameters.Data.GetData(), &Value, 4); };
  auto Previous = [&] {
    float Value;
    std::memcpy(&Value, Spawn.Parameters.Data.GetData() + Size, 4);
    return Value;
  };
  Write(3.5f);
  Emitter.PrepareScripts();
  EXPECT_EQ(Previous(), 3.5f) << "tick count was 0";
  Write(4.5f);
  // TickCount is now 1, so the 4.5 stays in the current half until a reset sets the count back to
  // 0.
  Emitter.PrepareScripts();
  EXPECT_EQ(Previous(), 3.5f) << "later prepares leave the copy to the step";
  Emitter.Reset(false);
  Emitter.PrepareScripts();
  EXPECT_EQ(Previous(), 4.5f);

  ConstantChunkList Chunks;
  Emitter.BuildConstantChunks(Spawn, Chunks);
  // With the previous copy there are 11 chunks: the script's parameters at index 4 and their older
  // copy five places on, at 9. The update context has no such copy and gives 6.
  EXPECT_EQ(Chunks.Chunks.GetCount(), 11);
  EXPECT_EQ(Chunks.Sizes[4], Size);
  EXPECT_EQ(Chunks.Chunks[9], Spawn.Parameters.Data.GetData() + Size);
  // The same list is passed again; falling from 11 chunks to 6 shows that the call refills it and
  // does not append.
  Emitter.BuildConstantChunks(Emitter.UpdateContext, Chunks);
  EXPECT_EQ(Chunks.Chunks.GetCount(), 6);
  // The first four chunks come before the script's own parameters, so their sizes add up to the
  // offset at which those start.
  EXPECT_EQ(Chunks.Sizes[0] + Chunks.Sizes[1] + Chunks.Sizes[2] + Chunks.Sizes[3], TestSpawnParameterOffset);
  EXPECT_TRUE(Chunks.Chunks.UsesInlineStorage());
}

// A GPU emitter hands its requests over in a block of eight slots. With a limit of 40, the
// requests 10, 11 and 12 make 33, and the next 13 would make 46, so three slots are filled.
TEST(EmitterRuntime, AGpuEmitterFillsEightSpawnSlotsUpToItsLimit) {
  ScopedPlatformFeatures Features;
  GpuSimulationDispatcher Dispatcher;
  struct Case {
    const char* Label;
    int32_t Limit;
    int32_t ExpectedSlots;
    int32_t ExpectedSpawnedTotal;
  };
  // Nine requests of 10, 11, ..., 18 with a request of 0 between the
  // second and the third.
  const Case Cases[] = {
      {"the ninth request is ignored", 1000, 8, 10 + 11 + 12 + 13 + 14 + 15 + 16 + 17},
      {"the fourth would pass the limit", 40, 3, 10 + 11 + 12},
  };
  for (const Case& C : Cases) {
    ScopedValue<int32_t> Limit(MaxGpuSpawnPerTick, C.Limit);
    TestEmitterOwner Owner;
    Owner.Instance.GpuDispatcher = &Dispatcher;
    TestEmitterOptions Options;
    Options.Target = SimulationTargetGpu;
    Options.SpawnSlots = 10;
    Owner.AddEmitter(Options);
    Owner.Create();
    EmitterRuntime& Emitter = Owner.Runtime(0);
    ASSERT_NE(Emitter.GpuRecord, nullptr) << C.Label;
    for (int32_t i = 0, Count = 10; i < 10; ++i) {
      // Count advances only when it is used, so the zero at index 2 leaves no hole: index 1 asks
      // for 11 and index 3 for 12.
      Emitter.SpawnInfos[i].Count = i == 2 ? 0 : Count++;
      Emitter.SpawnInfos[i].Parameter1 = float(i);
    }
    Owner.Tick(0.1f);
    const GpuSpawnBlock& Block = Emitter.GpuRecord->SpawnBlock;
    EXPECT_EQ(Emitter.SpawnedTotal, C.ExpectedSpawnedTotal) << C.Label;
    EXPECT_EQ(Block.SpawnTotal, C.ExpectedSpawnedTotal) << C.Label;
    int32_t Start = 0;
    for (int32_t j = 0; j < 8; ++j) {
      // Slots are packed end to end: 0 to 10, 10 to 21, 21 to 33. An unused slot starts at the
      // total and ends at the largest int32.
      EXPECT_EQ(Block.Slot[j].Start, Start) << C.Label << " " << j;
      if (j < C.ExpectedSlots) {
        Start += 10 + j;
        EXPECT_EQ(Block.SlotEnd[j], Start) << C.Label << " " << j;
        // The empty request takes no slot, so from slot 2 on the request index is one ahead: slot
        // 2 holds request 3.
        EXPECT_EQ(Block.Slot[j].Parameter1, float(j < 2 ? j : j + 1)) << C.Label << " " << j;
      } else {
        EXPECT_EQ(Block.SlotEnd[j], 2147483647) << C.Label << " " << j;
      }
    }
    EXPECT_EQ(Emitter.DataSet->MaxInstanceCount, int32_t(Emitter.MaxInstances));
  }
}

TEST(EmitterRuntime, AnAllocationAboveTheCpuLimitSpawnsNothingAndResetsTheSamples) {
  ScopedValue<int32_t> Limit(MaxCpuEmitterAllocation, 50);
  TestEmitterOwner Owner;
  EmitterAsset* Asset = Owner.AddEmitter({});
  Owner.Create();
  EmitterRuntime& Emitter = Owner.Runtime(0);
  Emitter.SpawnInfos[0].Count = 30;
  Owner.Tick(0.1f);
  ASSERT_EQ(CurrentCount(*Emitter.DataSet), 30);
  EXPECT_EQ(Asset->PeakSamples.GetCount(), 1);
  EXPECT_EQ(Asset->GetAllocationEstimate(), 30);
  // The request for 30 still stands, so this tick needs 30 + 30 = 60, above the limit of 50.
  Owner.Tick(0.1f);
  EXPECT_EQ(CurrentCount(*Emitter.DataSet), 30) << "60 would pass the limit: nothing spawns";
  EXPECT_FLOAT_EQ(RowValue(*Emitter.DataSet, 0, 0), 0.1f) << "the live particles still update";
  EXPECT_EQ(Emitter.MaxAllocatedInstances, 60) << "the peak was recorded first";
  EXPECT_EQ(Asset->PeakSamples.GetCount(), 0) << "then the samples were cleared";
  EXPECT_EQ(Asset->GetAllocationEstimate(), 0);
  // Clearing the samples also marks the estimate for recomputing, so later runtimes don't size
  // themselves from the old peak.
  EXPECT_EQ(Asset->EstimateDirty.load(), 1);
}

// Either the global setting or the effect's own flag is enough to turn the dump on.
TEST(EmitterRuntime, TheParticleDumpLogsWhatEachScriptWroteWhenAskedFor) {
  struct Case {
    const char* Label;
    int32_t Setting;
    uint8_t DebugFlag;
    bool Dumps;
  };
  const Case Cases[] = {{"neither asked", 0, 0, false},
                        {"the setting", 1, 0, true},
                        {"the effect's debug flag", 0, 1, true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    ScopedValue<int32_t> Setting(DumpParticleData, C.Setting);
    TestEmitterOwner Owner;
    Owner.AddEmitter({});
    Owner.Create();
    Owner.Effect->DebugFlag = C.DebugFlag;
    EmitterRuntime& Emitter = Owner.Runtime(0);
    LogCapture Log;
    Emitter.SpawnInfos[0].Count = 2;
    Owner.Tick(0.1f);
    // The first tick has no older particles to update. The second spawns none, so what it writes
    // comes from the update script alone.
    Emitter.SpawnInfos[0].Count = 0;
    Owner.Tick(0.1f);
    EXPECT_EQ(LogContains(Log, u"/Emitter written by its spawn script"), C.Dumps);
    EXPECT_EQ(LogContains(Log, u"/Emitter written by its update script"), C.Dumps);
    EXPECT_EQ(LogContains(Log, u"Age"), C.Dumps) << "one line per particle, every variable named";
  }
}

TEST(EmitterRuntime, AllocationDiagnosticsReportSlackAtResetAndAThirdGrowth) {
  for (const int32_t Setting : {0, 1}) {
    SCOPED_TRACE(Setting);
    ScopedValue<int32_t> Diagnostics(AllocationDiagnostics, Setting);
    TestEmitterOwner Owner;
    EmitterAsset* Asset = Owner.AddEmitter({});
    Owner.Create();
    EmitterRuntime& Emitter = Owner.Runtime(0);
    // Five other runtimes of the asset have left small peaks.
    int32_t Others[5] = {};
    // The address identifies the reporting runtime, so five separate ints count as five runtimes.
    // Their peaks of 1 keep the estimate too low to spare this emitter its growths to 10, 20 and
    // 30.
    for (int32_t& Other : Others) Asset->RecordInstancePeak(&Other, 1);
    LogCapture Log;
    for (int32_t Tick = 0; Tick < 3; ++Tick) {
      Emitter.SpawnInfos[0].Count = 10;
      Owner.Tick(0.1f);
    }
    ASSERT_EQ(Emitter.ReallocationCount, 3);
    EXPECT_EQ(LogContains(Log, u"Emitter: its particle buffers grew a third time"), Setting != 0);
    EXPECT_FALSE(LogContains(Log, u"allocated at least")) << "no slack to tell of";

    // A fixed allocation far above the need leaves slack in every tick.
    TestEmitterOwner Fixed;
    EmitterAsset* Generous = Fixed.AddEmitter({});
    // This mode takes FixedAllocationCount in place of the estimate: 500 allocated for 10
    // particles leaves a slack of 490.
    Generous->AllocationMode = 1;
    Generous->FixedAllocationCount = 500;
    Fixed.Create();
    EmitterRuntime& Roomy = Fixed.Runtime(0);
    Roomy.SpawnInfos[0].Count = 10;
    Fixed.Tick(0.1f);
    ASSERT_EQ(Roomy.MinAllocationSlack, 490);
    // The slack is reported when a reset closes the period it was measured over, so nothing about
    // it is logged before this call.
    Roomy.Reset(false);
    EXPECT_EQ(LogContains(Log, u"Emitter: every tick since the last reset allocated at least 490 particles"),
              Setting != 0);
  }
}

TEST(EmitterRuntime, HugeSpawnRequestsClampInsteadOfWrapping) {
  TestEmitterOwner Owner;
  TestEmitterOptions Options;
  Options.SpawnSlots = 3;
  EmitterRuntime& Emitter = Owner.CreateSingle(Options);
  // 3 x 2^30 wraps to a negative int32 sum.
  for (SpawnInfo& Info : Emitter.SpawnInfos) Info.Count = 1 << 30;
  // The clamped need is still far above 2^20, so the step refuses to spawn and the test never
  // allocates buffers of that size.
  ScopedValue<int32_t> Limit(MaxCpuEmitterAllocation, 1 << 20);
  Owner.Tick(0.1f);
  EXPECT_EQ(Emitter.MaxAllocatedInstances, int32_t(Emitter.MaxInstances))
      << "the need clamps high and the budget bounds it";
  EXPECT_EQ(CurrentCount(*Emitter.DataSet), 0) << "above the processor limit nothing spawns";
}

TEST(EmitterRuntime, ACpuRuntimeDestroyedOnAWorkerFreesItsSetAndParksHeldBuffers) {
  TestEmitterOwner Owner;
  EmitterRuntime& Emitter = Owner.CreateSingle();
  Emitter.SpawnInfos[0].Count = 3;
  Owner.Tick(0.1f);
  ParticleDataBuffer* Held = Emitter.DataSet->CurrentBuffer;
  Held->LockCount.fetch_add(1);
  const EmitterCompiledDataRef Compiled = Owner.Effect->CompiledData[0];
  ASSERT_EQ(Compiled.GetSharedReferenceCount(), 3) << "asset, runtime, this test";
  // Moving the reference out leaves Runtime as the sole owner, so the Reset on the worker is what
  // runs the destructor there.
  EmitterRuntimeRef Runtime = std::move(Owner.Instance.EmitterRuntimes[0]);
  Owner.Instance.EmitterRuntimes.Empty();
  std::thread Worker([&Runtime] { Runtime.Reset(); });
  Worker.join();
  EXPECT_EQ(Compiled.GetSharedReferenceCount(), 2);
  bool Parked = false;
  {
    // The parked list is shared between threads and must be read under its lock. The block ends
    // the lock before the release call further down.
    std::lock_guard<CriticalSection> Guard(ParkedDataBufferLock);
    Parked = ParkedDataBuffers.Contains(Held);
  }
  EXPECT_TRUE(Parked) << "the held buffer waits for its reader";
  // The lock has to go first: only a buffer without readers counts as idle, and this one would
  // otherwise stay in the global list after the test.
  Held->LockCount.fetch_sub(1);
  ReleaseIdleParkedDataBuffersPayload Payload;
  ReleaseIdleParkedDataBuffers(Payload, GetDirectGpuCommandList());
}

// A nonzero first word marks a dispatcher that is shutting down. With 0 the destroyed runtime's
// record is taken out of the dispatcher; with 1 the release leaves the dispatcher alone, so it
// still knows the record.
TEST(EmitterRuntime, AShuttingDownDispatcherIsNotPassedToTheGpuRelease) {
  ScopedPlatformFeatures Features;
  for (uint32_t FirstWord : {0u, 1u}) {
    GpuSimulationDispatcher Dispatcher;
    TestEmitterOwner Owner;
    Owner.Instance.GpuDispatcher = &Dispatcher;
    TestEmitterOptions Options;
    Options.Target = SimulationTargetGpu;
    Owner.AddEmitter(Options);
    Owner.Create();
    EmitterRuntime& Emitter = Owner.Runtime(0);
    ASSERT_NE(Emitter.GpuRecord, nullptr);
    Dispatcher.RegisterEmitter(Emitter.GpuRecord, Emitter.DataSet);
    // Read out now because Emitter is gone once the array is emptied; afterwards the pointer
    // serves only as a lookup key.
    const GpuEmitterRecord* Record = Emitter.GpuRecord;
    Dispatcher.FirstDataWord = FirstWord;
    Owner.Instance.EmitterRuntimes.Empty();
    EXPECT_EQ(Dispatcher.KnowsRecord(Record), FirstWord != 0) << FirstWord;
  }
}

TEST(EmitterRuntime, RequestScriptRebindLeavesADisabledRuntimeAlone) {
  TestEmitterOwner Owner;
  EmitterRuntime& Emitter = Owner.CreateSingle();
  // Settles what Create left to be bound, so a providers-changed flag seen later can only come
  // from RequestScriptRebind.
  Emitter.PrepareScripts();
  ASSERT_EQ(Emitter.SpawnContext.Parameters.DirtyFlags & StoreProvidersChanged, 0u);
  Emitter.State = ExecutionState::Disabled;
  Emitter.RequestScriptRebind();
  EXPECT_EQ(Emitter.SpawnContext.Parameters.DirtyFlags & StoreProvidersChanged, 0u);
  Emitter.State = ExecutionState::Active;
  Emitter.RequestScriptRebind();
  EXPECT_NE(Emitter.SpawnContext.Parameters.DirtyFlags & StoreProvidersChanged, 0u);
  EXPECT_NE(Emitter.UpdateContext.Parameters.DirtyFlags & StoreProvidersChanged, 0u);
}

TEST(EmitterRuntime, ASteadyTickAllocatesNothing) {
  // Each particle lives four ticks: 50 spawn, 50 die, 200 stay.
  constexpr const char* Spawn =
      "outputindex r0, 0, -1\n"
      "output 0, 0, r0, 0.0\n"
      "output 0, 1, r0, 0.35\n";
  // Adds the step length to the age and compares it with the lifetime; the result goes to
  // outputindex as a mask, so only survivors are given a place in the output. With steps of 0.1, a
  // particle is seen at ages 0, 0.1, 0.2 and 0.3, and at 0.4 it is past 0.35 and dropped.
  constexpr const char* Update =
      "input r0, 0, 0\n"
      "input r1, 0, 1\n"
      "add r2, r0, p0\n"
      "cmplt r3, r2, r1\n"
      "outputindex r4, 0, r3\n"
      "output 0, 0, r4, r2\n"
      "output 0, 1, r4, r1\n";
  TestEmitterOwner Owner;
  TestEmitterOptions Options;
  Options.SpawnText = Spawn;
  Options.UpdateText = Update;
  Owner.AddEmitter(Options);
  Owner.Create();
  ASSERT_TRUE(Owner.BuildErrors.empty()) << Owner.BuildErrors[0];
  EmitterRuntime& Emitter = Owner.Runtime(0);
  Emitter.SpawnInfos[0].Count = 50;
  // The population reaches 4 x 50 = 200 at the fourth tick. The further ticks let the buffers
  // reach their final size before counting starts.
  for (int32_t Tick = 0; Tick < 8; ++Tick) Owner.Tick(0.1f);
  ASSERT_EQ(CurrentCount(*Emitter.DataSet), 200);
  // Created only after the warm-up, so that the growth of the first ticks isn't counted.
  CountingAllocator Counter;
  for (int32_t Tick = 0; Tick < 4; ++Tick) Owner.Tick(0.1f);
  EXPECT_EQ(Counter.Allocations(), 0);
  EXPECT_EQ(CurrentCount(*Emitter.DataSet), 200);
}
