#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_instance.h"
#include "host/host_time.h"

namespace {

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
    Worker.join();
  }
}

}  // namespace
