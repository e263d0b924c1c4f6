// An effect section and a parameter track on the host's timeline player
// driving a component of a ticked effect world: taken over and activated at
// the section's start, held inside it with the timeline's age, stopped at
// its end, with the animated parameter reaching the instance.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/component/effect_parameter_tracks.h"
#include "effects/component/effect_section_token.h"
#include "effects/runtime/testing/component_type_pairs.h"
#include "effects/runtime/testing/effect_world.h"

namespace {

TimelineFloatChannel ConstantChannel(float Value) {
  TimelineFloatChannel Channel;
  TimelineFloatKey Key;
  Key.Value = Value;
  Channel.KeyTimes.Add(0);
  Channel.KeyValues.Add(Key);
  Channel.TickRate = FrameRate{30, 1};
  return Channel;
}

class EffectSectionTimeline : public ::testing::Test {
 protected:
  ComponentTypePairsScope Types;
  EffectWorld Effect{128.0f, 1.0e9f, 1, false};
  TimelineAsset* Asset = ConstructObject<TimelineAsset>(Effect.Scene);
  EffectComponent& Component() { return *Effect.Components[0]; }
  TimelinePlayer Player;

  // Evaluates the span (Frame - 1, Frame] at 30 frames a second, then ticks
  // the world once.
  void PlayFrame(int32_t Frame) {
    TimelineEvaluationContext Context;
    Context.Rate = FrameRate{30, 1};
    Context.Frame = Frame;
    Context.Range = {{TimelineBoundExclusive, {Frame - 1, 0.0f}}, {TimelineBoundInclusive, {Frame, 0.0f}}};
    Player.Evaluate(Context);
    Effect.Tick();
  }
};

TEST_F(EffectSectionTimeline, ASectionActivatesHoldsAndStopsAComponentWithItsParameter) {
  const TimelineBinding Binding{Guid{1, 0, 0, 0}, 3, 4};
  auto* Track = ConstructObject<TimelineTrack>(Asset);
  auto* Section = ConstructObject<EffectTimelineSection>(Track);
  Section->Range = {{FrameBoundKind::Inclusive, 10}, {FrameBoundKind::Exclusive, 20}};
  Section->SecondWord = 1;  // stopped at once after the end
  Section->FlagByte = 1;
  Track->Binding = Binding;
  Track->AddSection(Section);
  Asset->Tracks.Add(Track);

  auto* Parameters = ConstructObject<EffectFloatParameterTrack>(Asset);
  Parameters->Parameter = VmVariable(InternedName(u"User.SpawnRate"), FloatTypePair);
  auto* Values = static_cast<EffectFloatParameterSection*>(Parameters->CreateNewSection());
  Values->InitialPlacement(Parameters->Sections, 0, 100, -1);
  Values->Channel = ConstantChannel(7.0f);
  Parameters->AddSection(Values);
  Parameters->Binding = Binding;
  Asset->Tracks.Add(Parameters);

  // The component's overrides mirror the asset's exposed parameters.
  Component().SyncOverrideParameters();
  Player.BindObjects(Binding, {&Component()});
  Player.SetSequenceRate(Binding.SequenceKey, FrameRate{60, 1});
  Player.Compile(*Asset);

  PlayFrame(5);
  EXPECT_NE(Component().TimelineState & EffectTimelineControlled, 0) << "taken over at the first evaluation";
  EXPECT_FALSE(Component().IsActive()) << "stopped before the section";
  EXPECT_FLOAT_EQ(Component().SeekStep, 1.0f / 60.0f) << "the sequence's seconds per frame";
  EXPECT_EQ(Component().AgeUpdateMode, 1);

  PlayFrame(10);
  ASSERT_TRUE(Component().IsActive()) << "crossing the start activates";
  ASSERT_NE(Component().Instance, nullptr);

  for (int32_t Frame = 11; Frame < 20; ++Frame) {
    PlayFrame(Frame);
    ASSERT_TRUE(Component().IsActive()) << Frame;
    ASSERT_NE(Component().Instance, nullptr) << Frame;
    EXPECT_EQ(Component().Instance->RequestedState, ExecutionState::Active) << Frame;
  }
  EXPECT_NEAR(Component().DesiredAge, 1.0f / 60.0f + 9.0f / 30.0f, 1e-5f) << "the age at frame 19";

  // The animated parameter reached the instance's parameters.
  const VmVariable Rate(InternedName(u"User.SpawnRate"), FloatTypePair);
  const uint8_t* Bound = Component().Instance->Parameters.GetValueAddress(Rate, 4);
  ASSERT_NE(Bound, nullptr);
  float Value = 0.0f;
  std::memcpy(&Value, Bound, 4);
  EXPECT_FLOAT_EQ(Value, 7.0f);

  PlayFrame(20);
  EXPECT_FALSE(Component().IsActive()) << "the end frame stops it";
  Player.Stop();
}

}  // namespace
