// The steps of an instance tick: which emitters run, the GPU data size, the
// instance bounds, and the owner block's rebuilds and velocity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/gpu_emitter_record.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/testing/emitter_test_owner.h"
#include "host/testing/platform_features_override.h"

namespace {

// Byte offsets of the owner block's position, velocity, axes and scale.
constexpr int32_t OwnerPositionByte = 400;
constexpr int32_t OwnerVelocityByte = 416;
constexpr int32_t OwnerXAxisByte = 432;
// The three axes take 16 bytes each from 432, at 432, 448 and 464, which puts the scale at 480.
constexpr int32_t OwnerScaleByte = 480;

// Copies the three floats at the front of a 16-byte slot. memcpy is used because the block is raw
// bytes. The caller must pass an offset inside the block, as nothing is checked here.
Vector3 ReadVector(const uint8_t* Block, int32_t Byte) {
  Vector3 V;
  std::memcpy(&V, Block + Byte, 12);
  return V;
}

// An owner whose instance is active and ticks with dt; the tick runs
// PreTick (the parameter update) and the tick itself.
struct TickingOwner {
  TestEmitterOwner Owner;
  // The emitters have to be added before Create, which builds the runtimes from them. State and
  // request are then set directly, so the instance is active without having gone through
  // activation or joined a batch.
  explicit TickingOwner(int32_t Emitters = 1) {
    for (int32_t i = 0; i < Emitters; ++i) Owner.AddEmitter({});
    Owner.Create();
    Owner.Instance.State = Owner.Instance.RequestedState = ExecutionState::Active;
  }
  // The delta is handed to PreTick alone and Tick works with what that left. PreTick also sets the
  // in-flight mark and Tick clears it, so tests that call the two themselves must always finish
  // the pair.
  void Tick(float DeltaTime) {
    Owner.Instance.PreTick(DeltaTime);
    Owner.Instance.Tick();
  }
  EffectInstance& Instance() { return Owner.Instance; }
};

}  // namespace

TEST(EffectInstanceTickSteps, EmittersRunWhenActiveOrHoldingParticles) {
  struct Case {
    const char* Name;
    ExecutionState State;
    int32_t Particles;  // before the tick
    bool Runs;
  };
  const Case Cases[] = {
      {"active and empty", ExecutionState::Active, 0, true},
      {"inactive with particles", ExecutionState::Inactive, 5, true},
      {"inactive and empty", ExecutionState::Inactive, 0, false},
  };
  for (const Case& C : Cases) {
    TickingOwner T;
    EmitterRuntime& Emitter = T.Owner.Runtime(0);
    if (C.Particles > 0) {
      // The particles have to be spawned while the emitter is still active, so this extra tick
      // comes first and the state under test is set afterwards.
      Emitter.SpawnInfos[0].Count = C.Particles;
      T.Tick(0.25f);
      ASSERT_EQ(CurrentCount(*Emitter.DataSet), C.Particles) << C.Name;
    }
    Emitter.SetExecutionStateDirect(uint32_t(C.State));
    // Both ages are noted after the preparing tick, so the differences below come from the tick
    // under test alone.
    const float EmitterAge = Emitter.Age;
    const float InstanceAge = T.Instance().Age;
    T.Instance().PreTick(0.25f);
    EXPECT_TRUE(T.Instance().IsTickInFlight()) << C.Name;
    T.Instance().Tick();
    EXPECT_FALSE(T.Instance().IsTickInFlight()) << C.Name << ": cleared even when nothing ran";
    EXPECT_FLOAT_EQ(T.Instance().Age, InstanceAge + 0.25f) << C.Name;
    // The emitter's age grows only when it runs, so a changed age serves as the sign that it did.
    // The instance's own age advances in each case.
    EXPECT_EQ(Emitter.Age != EmitterAge, C.Runs) << C.Name;
  }
}

TEST(EffectInstanceTickSteps, ADeltaBelowTheMinimumRunsNoEmitterAndLeavesNoGpuData) {
  TickingOwner T;
  EmitterRuntime& Emitter = T.Owner.Runtime(0);
  // A leftover value, so that the 0 below must have been written by the tick.
  T.Instance().GpuDataSize = 99;
  // Half the minimum is sure to be below it. The emitters are skipped, but the tick still has to
  // reset the GPU figures and clear the in-flight mark.
  T.Tick(0.5f * MinimumTickDeltaTime);
  EXPECT_EQ(Emitter.Age, 0.0f);
  EXPECT_EQ(T.Instance().GpuDataSize, 0);
  EXPECT_EQ(T.Instance().GpuEmitterCount, 0);
  EXPECT_FALSE(T.Instance().IsTickInFlight());
}

TEST(EffectInstanceTickSteps, TheGpuDataSizeCountsEachGpuEmitterAndTheDoubleBuffering) {
  struct Case {
    const char* Name;
    uint8_t SecondDoubleBuffered;
    int32_t Expected;
  };
  // The emitters' own sizes add up to 100 + 60 = 160 and are counted once in either case. The
  // second term is 19 * 32 = 608, and a single double-buffered emitter doubles all of it to 1216,
  // giving 768 and 1376 bytes.
  const Case Cases[] = {{"single-buffered", 0, 160 + (2 + 17) * 32},
                        {"one double-buffered", 1, 160 + (2 + 17) * 2 * 32}};
  for (const Case& C : Cases) {
    ScopedPlatformFeatures Features;
    GpuSimulationDispatcher Dispatcher;
    // Declared after the dispatcher and therefore destroyed before it, so the instance's pointer
    // to the dispatcher stays valid for the instance's whole life.
    TestEmitterOwner Owner;
    Owner.Instance.GpuDispatcher = &Dispatcher;
    const int32_t Sizes[2] = {100, 60};
    for (int32_t e = 0; e < 2; ++e) {
      TestEmitterOptions Options;
      Options.Target = SimulationTargetGpu;
      Options.Layout = TestLayoutBuilder(u"GpuParticles").Add(u"Age", TestFloatType(), 1, 0).SimulateOnGpu().Record;
      EmitterAsset* Asset = Owner.AddEmitter(Options);
      Asset->GpuScript = Owner.BuildScript(Asset, "");
    }
    Owner.Create();
    Owner.Instance.State = ExecutionState::Active;
    for (int32_t e = 0; e < 2; ++e) {
      GpuEmitterRecord* Record = Owner.Runtime(e).GpuRecord;
      ASSERT_NE(Record, nullptr) << C.Name;
      // Written straight into the records once Create has made them, so the expected sum does not
      // depend on what the scripts would need.
      Record->Parameters.GpuDataSize = Sizes[e];
      Record->DoubleBuffered = e == 1 ? C.SecondDoubleBuffered : 0;
    }
    Owner.Instance.PreTick(0.25f);
    Owner.Instance.Tick();
    EXPECT_EQ(Owner.Instance.GpuEmitterCount, 2) << C.Name;
    EXPECT_EQ(Owner.Instance.GpuDataSize, C.Expected) << C.Name;
  }
}

// The steps build on one another: each starts with the box and the box age the one before left. A
// box that sticks out is taken at once, while a smaller one has to wait until the age passes the
// refresh interval.
TEST(EffectInstanceTickSteps, BoundsGrowAtOnceShrinkAfterTheIntervalAndFallBackToTheDefaultBox) {
  // The margin for an edge of length 1. It grows with the edge on each axis separately: the box
  // from 0.2 to 0.8 gets 0.6 * M, and a z edge from 0.2 to 0.9 gets 0.7 * M.
  const float M = BoundsMarginFraction * EffectBoundsExpansionSetting;
  auto Box = [](float Lo, float Hi, float HiZ) { return BoundsRecord{{Lo, Lo, Lo}, {Hi, Hi, HiZ}, 1, {}}; };
  struct Step {
    const char* Name;
    BoundsRecord Emitter;
    float DeltaTime;
    bool Rebuilt;
    BoundsRecord Expected;
  };
  // The rebuild in the first step starts the age at 0, and steps of 2 s bring it to 2, 4 and 6.
  // Only 6 exceeds the interval of 5, so the smaller box is taken there. In the last step the box
  // does change, to the default point, but is not marked as rebuilt.
  const Step Steps[] = {
      {"pokes out of the default box", Box(0, 1, 1), 2.0f, true, Box(-M, 1 + M, 1 + M)},
      {"shrinks, age 2", Box(0.2f, 0.8f, 0.8f), 2.0f, false, Box(-M, 1 + M, 1 + M)},
      {"shrinks, age 4", Box(0.2f, 0.8f, 0.8f), 2.0f, false, Box(-M, 1 + M, 1 + M)},
      {"shrinks, age 6 passes the interval 5", Box(0.2f, 0.8f, 0.8f), 2.0f, true,
       Box(0.2f - 0.6f * M, 0.8f + 0.6f * M, 0.8f + 0.6f * M)},
      {"pokes out on z only", Box(0.2f, 0.8f, 0.9f), 0.1f, true,
       BoundsRecord{{0.2f - 0.6f * M, 0.2f - 0.6f * M, 0.2f - 0.7f * M},
                    {0.8f + 0.6f * M, 0.8f + 0.6f * M, 0.9f + 0.7f * M},
                    1,
                    {}}},
      {"no valid bounds", BoundsRecord{{5, 5, 5}, {6, 6, 6}, 0, {}}, 0.1f, false,
       BoundsRecord{DefaultBoundsPoint, DefaultBoundsPoint, 1, {}}},
  };
  TickingOwner T;
  T.Owner.Component.BoundsRefreshInterval = 5.0f;
  for (const Step& S : Steps) {
    // Stands in for the box the emitter would work out from its particles, so the steps can give
    // exact numbers without spawning.
    T.Owner.Runtime(0).SetFixedBoundsOverride(S.Emitter);
    // Cleared before each tick, so the flag read at the end tells about this step and not an
    // earlier one.
    T.Instance().Flags &= ~InstanceBoundsDirty;
    T.Tick(S.DeltaTime);
    const BoundsRecord& B = T.Instance().Bounds;
    EXPECT_EQ(B.IsValid, 1) << S.Name;
    EXPECT_NEAR(B.Min.x, S.Expected.Min.x, 1e-6f) << S.Name;
    EXPECT_NEAR(B.Min.z, S.Expected.Min.z, 1e-6f) << S.Name;
    EXPECT_NEAR(B.Max.y, S.Expected.Max.y, 1e-6f) << S.Name;
    EXPECT_NEAR(B.Max.z, S.Expected.Max.z, 1e-6f) << S.Name;
    EXPECT_EQ((T.Instance().Flags & InstanceBoundsDirty) != 0, S.Rebuilt) << S.Name;
  }
}

TEST(EffectInstanceTickSteps, FixedBoundsAreTakenWholeWithoutMarkingThemDirty) {
  TickingOwner T;
  T.Owner.Effect->UseFixedBounds = 1;
  T.Owner.Effect->FixedBounds = BoundsRecord{{-3, -2, -1}, {1, 2, 3}, 1, {}};
  // Lies wholly outside the fixed box, so merging it in even partly would change the result.
  T.Owner.Runtime(0).SetFixedBoundsOverride(BoundsRecord{{10, 10, 10}, {20, 20, 20}, 1, {}});
  T.Instance().Flags &= ~InstanceBoundsDirty;
  T.Tick(0.25f);
  // Compares the whole record byte by byte, since the fixed box must be copied as it is, without
  // the margin that computed bounds get.
  EXPECT_EQ(std::memcmp(&T.Instance().Bounds, &T.Owner.Effect->FixedBounds, sizeof(BoundsRecord)), 0);
  EXPECT_EQ(T.Instance().Flags & InstanceBoundsDirty, 0u);
}

// The owner block is rebuilt on the tick of a move and the two after it,
// then left alone (the count stops at 3); a sign flip of the rotation is no
// move.
TEST(EffectInstanceTickSteps, TheOwnerBlockIsRebuiltForThreeTicksAfterAMove) {
  struct Step {
    const char* Name;
    Vector3 Location;
    bool FlipRotation;
    int32_t FramesSinceMoved;
    bool Rebuilt;
  };
  const Step Steps[] = {
      {"moved", {1, 0, 0}, false, 0, true},   {"still 1", {1, 0, 0}, false, 1, true},
      {"still 2", {1, 0, 0}, false, 2, true}, {"still 3", {1, 0, 0}, false, 3, false},
      {"jitter below the tolerance", {1 + 0.5f * OwnerMoveTolerance, 0, 0}, false, 3, false},
      {"q to -q", {1, 0, 0}, true, 3, false}, {"moved again", {2, 0, 0}, false, 0, true},
  };
  TickingOwner T;
  EffectInstance& Instance = T.Instance();
  // Half of the angle goes into a quaternion, so this is a turn of 0.5 radians about z. Negating
  // all four components gives the same rotation, which is what the flip row relies on.
  const Quaternion Turned = {0.0f, 0.0f, std::sin(0.25f), std::cos(0.25f)};
  T.Owner.Component.SetWorldLocationAndRotation({0, 0, 0}, Turned);
  // Puts the first placement several ticks back, so the 0 in the first row comes from that row's
  // own move.
  for (int32_t i = 0; i < 4; ++i) T.Tick(0.25f);
  for (const Step& S : Steps) {
    const Quaternion Rotation =
        S.FlipRotation ? Quaternion{-Turned.x, -Turned.y, -Turned.z, -Turned.w} : Turned;
    T.Owner.Component.SetWorldLocationAndRotation(S.Location, Rotation);
    Instance.PreTick(0.25f);
    // The pointer is kept and not looked up again, so the read after the tick is of the very block
    // that got the poison.
    uint8_t* Block = Instance.OwnerParameters[Instance.CurrentParity()];
    const float Poison = -777.0f;
    // Overwrites just the x of the position. A rebuild writes the real location over it, and none
    // of the rows uses -777, so a surviving poison means the block was left alone.
    std::memcpy(Block + OwnerPositionByte, &Poison, 4);
    Instance.UpdateOwnerParameters();
    Instance.Tick();
    EXPECT_EQ(Instance.FramesSinceOwnerMoved, S.FramesSinceMoved) << S.Name;
    EXPECT_EQ(ReadVector(Block, OwnerPositionByte).x != Poison, S.Rebuilt) << S.Name;
  }
}

TEST(EffectInstanceTickSteps, TheVelocityIsZeroOnTheFirstTickAndThenTheMoveOverTheDelta) {
  TickingOwner T;
  EffectInstance& Instance = T.Instance();
  // Away from the origin on purpose: if the first tick took the origin as the previous position,
  // the velocity would come out as 3 / 0.5 = 6 and not 0.
  T.Owner.Component.SetWorldLocation({3, 0, 0});
  Instance.PreTick(0.5f);
  Instance.UpdateOwnerParameters();
  Instance.Tick();
  const Vector3 First = ReadVector(Instance.OwnerParameters[Instance.CurrentParity()], OwnerVelocityByte);
  EXPECT_EQ(First.x, 0.0f) << "age 0: no previous position";
  EXPECT_EQ(ReadVector(Instance.OwnerParameters[Instance.CurrentParity()], OwnerPositionByte).x, 3.0f);
  // The move from (3, 0, 0) is (1, 0, -1), and over 0.5 s that is a velocity of (2, 0, -2).
  T.Owner.Component.SetWorldLocation({4, 0, -1});
  Instance.PreTick(0.5f);
  Instance.UpdateOwnerParameters();
  const Vector3 Second = ReadVector(Instance.OwnerParameters[Instance.CurrentParity()], OwnerVelocityByte);
  EXPECT_FLOAT_EQ(Second.x, 2.0f) << "one unit in half a second";
  EXPECT_FLOAT_EQ(Second.y, 0.0f);
  EXPECT_FLOAT_EQ(Second.z, -2.0f);
  // Completes the pair begun by PreTick, so the instance is not destroyed with a tick still marked
  // as in flight.
  Instance.Tick();
}

// The axes of the owner block are the rotated unit axes: the scale is kept
// apart (in the local-to-world rows and in Scale).
TEST(EffectInstanceTickSteps, TheOwnerAxesAreTheRotatedUnitAxesWhateverTheScale) {
  TickingOwner T;
  EffectInstance& Instance = T.Instance();
  const float Half = std::sqrt(0.5f);
  Transform Placement = IdentityTransform;
  Placement.Rotation = {0.0f, 0.0f, Half, Half};  // a quarter turn about z
  Placement.Translation = {1.0f, 2.0f, 3.0f, 0.0f};
  // A different factor on each axis, so a scale that leaked into an axis or landed in the wrong
  // place would show.
  Placement.Scale = {2.0f, 3.0f, 4.0f, 0.0f};
  T.Owner.Component.SetWorldTransform(Placement);
  Instance.PreTick(0.25f);
  Instance.UpdateOwnerParameters();
  const uint8_t* Block = Instance.OwnerParameters[Instance.CurrentParity()];
  // The quarter turn takes x to y and y to -x and leaves z where it is.
  const Vector3 Expected[3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  for (int32_t Axis = 0; Axis < 3; ++Axis) {
    float Read[4];
    // Reads the full 16 bytes of the axis, because the fourth float is part of what is checked and
    // must be 1.
    std::memcpy(Read, Block + OwnerXAxisByte + 16 * Axis, 16);
    EXPECT_NEAR(Read[0], Expected[Axis].x, 1e-6f) << "axis " << Axis;
    EXPECT_NEAR(Read[1], Expected[Axis].y, 1e-6f) << "axis " << Axis;
    EXPECT_NEAR(Read[2], Expected[Axis].z, 1e-6f) << "axis " << Axis;
    EXPECT_EQ(Read[3], 1.0f) << "axis " << Axis;
  }
  const Vector3 Scale = ReadVector(Block, OwnerScaleByte);
  EXPECT_EQ(Scale.x, 2.0f);
  EXPECT_EQ(Scale.y, 3.0f);
  EXPECT_EQ(Scale.z, 4.0f);
  // Row 0 is the turned x axis times its scale, (0, 1, 0) * 2, so its second element is 2.
  EXPECT_NEAR(Instance.GetOwnerLocalToWorld().M[0][1], 2.0f, 1e-6f) << "the matrix rows carry the scale";
  Instance.Tick();
}

// The owner block starts with the local-to-world matrix (its inverse comes
// next): world-space emitter bounds are moved by the owner's placement, not
// by its inverse.
TEST(EffectInstanceTickSteps, WorldSpaceEmitterBoundsFollowTheOwnersLocalToWorldMatrix) {
  TestEmitterOwner Owner;
  EmitterAsset* Asset = Owner.AddEmitter({});
  TestBoundsRenderer Renderer;
  // The asset's list now points at a local variable. It is declared after Owner and so destroyed
  // first, which is why the list has to be emptied at the end of the test.
  Asset->Renderers.Add(&Renderer);
  Owner.Create();
  EffectInstance& Instance = Owner.Instance;
  Instance.State = ExecutionState::Active;
  Owner.Component.SetWorldLocation({10, 0, 0});
  EmitterRuntime& Emitter = Owner.Runtime(0);
  Emitter.SpawnInfos[0].Count = 3;
  Emitter.SpawnInfos[0].Parameter1 = 2.0f;  // the particles' x
  Instance.PreTick(0.25f);
  Instance.UpdateOwnerParameters();
  EXPECT_EQ(Instance.GetOwnerLocalToWorld().M[3][0], 10.0f);
  Instance.Tick();
  ASSERT_EQ(CurrentCount(*Emitter.DataSet), 3);
  ASSERT_TRUE(Emitter.Bounds.IsValid);
  // The particles sit at x = 2 and the owner at 10, so the box belongs at 12. The inverse matrix
  // would put it at 2 - 10 = -8. Min and Max agree because all three particles share one x.
  EXPECT_FLOAT_EQ(Emitter.Bounds.Min.x, 12.0f);
  EXPECT_FLOAT_EQ(Emitter.Bounds.Max.x, 12.0f);
  Asset->Renderers.Empty();
}

TEST(EffectInstanceTickSteps, SettingTheSoloFlagItAlreadyHasDoesNothing) {
  TickingOwner T;
  EffectInstance& Instance = T.Instance();
  Instance.MarkTickInFlight();
  Instance.SetSoloBatch(false);  // a wait here would never end
  EXPECT_TRUE(Instance.IsTickInFlight());
  // This owner's instance was not put in a batch, so the call must not have made one either.
  EXPECT_EQ(Instance.Batch, nullptr);
  // No tick stands behind the mark, so the test has to remove it itself before the instance goes
  // away.
  Instance.ClearTickInFlight();
}
