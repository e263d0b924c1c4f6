/*
 * Checks three parts of an effect's tick: which tick group an instance picks, how a batch limits
 * its delta time, and how a thread waits for a tick in flight. The group and clamp tests walk
 * tables of cases, setting the inputs for each row and comparing one result. The wait tests drive
 * the in-flight mark by hand, first on one thread, then with a worker that writes fields and
 * clears the mark. The group test changes a process-wide setting, so it saves the value before its
 * loop and restores it afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/function_provider.h"
#include "host/startup/host_time.h"
#include "host/world/tick.h"

// A provider whose per-instance data is the tick group it requires.
class TickGroupTestProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(TickGroupTestProvider, FunctionProvider)

 public:
  // Data must point at this provider's own slot in the instance's data block, here byte 16, where
  // the test has stored an int32_t.
  int32_t RequiredTickGroup(const void* Data) const override { return *static_cast<const int32_t*>(Data); }
};
DEFINE_REFLECTED_CLASS(TickGroupTestProvider, u"/Script/EffectsTests", 0)

namespace {

// Only its groups are read: the hook of the object an instance follows.
class FollowedObjectHook final : public TickHook {
 public:
  void ExecuteTick(float, int32_t, int32_t, TaskEventRef&) override {}
};

TEST(EffectInstanceTickGroup, FollowsPrerequisiteProvidersBehaviourAndTheForceSetting) {
  struct Case {
    const char* Name;
    int32_t Force;
    uint8_t Behaviour;
    bool WithPrerequisite;
    uint8_t Start, End;
    int32_t ProviderGroup;  // -1: no provider
    bool ProviderDisposed;
    uint8_t OwnGroup;
    int32_t Expected;
  };
  // Bytes 2 and 4 put the instance one past the larger, at 5, which beats provider 3; bytes 1 and
  // 1 give 2, which loses to provider 4. Group 6 is the ceiling, so bytes 6 and 6 do not give 7
  // and own byte 9 becomes 6.
  const Case Cases[] = {
      {"no prerequisite", 0, 0, false, 0, 0, -1, false, 0, 0},
      {"bytes 2 and 4, provider 3", 0, 0, true, 2, 4, 3, false, 0, 5},
      {"provider above the prerequisite", 0, 0, true, 1, 1, 4, false, 0, 4},
      {"a disposed provider counts for nothing", 0, 0, true, 1, 1, 4, true, 0, 2},
      {"bytes 6 and 6 stay in the last group", 0, 0, true, 6, 6, -1, false, 0, 6},
      {"behaviour 1 with own byte 9", 0, 1, true, 0, 0, -1, false, 9, 6},
      {"behaviour 1 with own byte 3", 0, 1, true, 5, 5, 6, false, 3, 3},
      {"behaviour 2", 0, 2, true, 5, 5, 6, false, 0, 0},
      {"behaviour 3", 0, 3, false, 0, 0, -1, false, 0, 6},
      {"the force setting wins", 1, 2, true, 0, 0, -1, false, 0, 6},
  };
  const int32_t SavedForce = EffectForceLastTickGroupSetting;
  for (const Case& C : Cases) {
    EffectForceLastTickGroupSetting = C.Force;
    EffectComponent& Component = *ConstructObject<EffectComponent>(GetDefaultObjectOwner());
    Component.TickGroup = C.OwnGroup;
    // Declared before Instance, which holds a plain pointer to it, so that it is destroyed after
    // Instance.
    FollowedObjectHook Prerequisite;
    Prerequisite.StartGroup = C.Start;
    Prerequisite.EndGroup = C.End;
    EffectInstance Instance;
    Instance.OwnerComponent = &Component;
    Instance.TickBehaviour = C.Behaviour;
    Instance.TickPrerequisite = C.WithPrerequisite ? &Prerequisite : nullptr;
    TickGroupTestProvider* Provider = nullptr;
    if (C.ProviderGroup >= 0) {
      Provider = ConstructObject<TickGroupTestProvider>(GetDefaultObjectOwner());
      Instance.Flags |= InstanceProviderTickGroup;
      Instance.ProviderInstanceData.AddZeroed(32);
      // The rest of the block is zero: a lookup that ignored the offset would read group 0, and
      // the row with provider 4 would give 2 instead of 4.
      std::memcpy(Instance.ProviderInstanceData.GetData() + 16, &C.ProviderGroup, 4);
      Instance.ProviderDataOffsets.Add(WeakObjectReference(Provider), 16);
      if (C.ProviderDisposed) Provider->MarkForDisposal();
    }
    EXPECT_EQ(Instance.ComputeTickGroup(), C.Expected) << C.Name;
    if (Provider && !C.ProviderDisposed) Provider->MarkForDisposal();
    Component.MarkForDisposal();
  }
  EffectForceLastTickGroupSetting = SavedForce;
}

TEST(EffectBatchDeltaTime, TheClampLimitsOnlyWhenAScriptAsksForIt) {
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    uint8_t Clamp;
    float In;
    float Out;  // NaN: the input passes unchanged as not-a-number
  };
  const Case Cases[] = {
      {1, 0.5f, 0.1f}, {1, -1.0f, 0.0f}, {1, NaN, 0.0f},   {1, 0.05f, 0.05f}, {1, 0.1f, 0.1f},
      {0, 0.5f, 0.5f}, {0, -1.0f, -1.0f}, {0, NaN, NaN},
  };
  EffectBatch Batch;
  Batch.MaxDeltaTime = 0.1f;
  for (const Case& C : Cases) {
    Batch.ClampDeltaTime = C.Clamp;
    const float Result = Batch.ClampTickDeltaTime(C.In);
    // Not-a-number compares unequal even to itself, so EXPECT_EQ could not check this row.
    if (std::isnan(C.Out)) {
      EXPECT_TRUE(std::isnan(Result)) << "clamp " << int(C.Clamp);
    } else {
      EXPECT_EQ(Result, C.Out) << "clamp " << int(C.Clamp) << " in " << C.In;
    }
  }
}

TEST(EffectInstanceTickWait, ReturnsAtOnceWithoutATickInFlight) {
  EffectInstance Instance;
  EXPECT_FALSE(Instance.IsTickInFlight());
  Instance.WaitForTick();
  Instance.MarkTickInFlight();
  EXPECT_TRUE(Instance.IsTickInFlight());
  Instance.ClearTickInFlight();
  Instance.WaitForTick();
}

// A worker "ticks" the instance with plain writes and clears the mark as
// its last store; the waiting thread must see every write (the thread
// sanitizer reports the pair as a race unless the clear releases them).
TEST(EffectInstanceTickWait, TheWaiterSeesEveryWriteOfTheRacingTick) {
  for (int32_t Round = 0; Round < 20; ++Round) {
    EffectInstance Instance;
    // Marked before the worker starts; otherwise the wait below could find no tick in flight and
    // return ahead of the writes.
    Instance.MarkTickInFlight();
    std::thread Worker([&Instance, Round] {
      if (Round % 4 == 0) SleepSeconds(0.002);  // some rounds make the waiter sleep
      Instance.TickCount = Round + 1;
      Instance.GpuDataSize = 768;
      Instance.Bounds.Max = {1.0f, 2.0f, 3.0f};
      Instance.ClearTickInFlight();
    });
    Instance.WaitForTick();
    EXPECT_EQ(Instance.TickCount, Round + 1);
    EXPECT_EQ(Instance.GpuDataSize, 768);
    EXPECT_EQ(Instance.Bounds.Max.z, 3.0f);
    // Joined only after the checks, because a join orders the worker's writes by itself and would
    // hide a clear that does not. It must still come before Instance goes out of scope.
    Worker.join();
  }
}

}  // namespace
