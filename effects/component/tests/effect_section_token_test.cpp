/*
 * Checks how an effect section decides what to do with a component, and how a parameter token
 * writes into an override store. The decision takes a section token, an evaluation context and the
 * component's state, and returns a set of actions, so these cases need no world or player. The
 * context's frame says whether playback is before, inside or after the section, while its range
 * shows whether the start was crossed. The age cases follow the same path through elapsed time and
 * seek delta. The last case works on a bare store, where each write builds on the one before.
 */
#include "effects/component/effect_section_token.h"

#include "effects/component/effect_parameter_tracks.h"
#include "effects/runtime/override_parameter_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// (The test world of other tests names a constant FrameTime.)
using TimelineTime = struct FrameTime;

TimelineRangeBound Bound(uint8_t Type, int32_t Frame, float Sub = 0.0f) { return {Type, TimelineTime{Frame, Sub}}; }

// Range and Frame are passed separately and nothing ties them together, so a caller has to give a
// frame that fits the range.
TimelineEvaluationContext Span(TimelineRangeBound Lower, TimelineRangeBound Upper, int32_t Frame) {
  TimelineEvaluationContext Context;
  Context.Rate = FrameRate{30, 1};
  Context.Range = {Lower, Upper};
  Context.Frame = Frame;
  return Context;
}

// The section covers frames [10, 20).
EffectSectionToken Section(int32_t EndBehavior = 0, int32_t NoSustain = 0, int32_t NoStart = 0) {
  EffectSectionToken Token;
  Token.StartFrame = 10;
  Token.EndFrame = 20;
  Token.EndBehavior = EndBehavior;
  Token.NoSustain = NoSustain;
  Token.NoStartTransitions = NoStart;
  return Token;
}

// One situation and the actions expected from it. The five expected flags are listed by position
// in the table, in the order declared here.
struct Row {
  const char* Label;
  EffectSectionToken Token;
  TimelineEvaluationContext Context;
  bool Active;
  bool HasInstance;
  // Expected actions.
  bool Stop, Activate, RequestActive, RequestInactive, StopAfter;
};

TEST(EffectSectionToken, StateTable) {
  const uint8_t Ex = TimelineBoundExclusive, In = TimelineBoundInclusive;
  // Frames below 10 are before the section and frames from 20 on are after it, since the end is
  // exclusive. Activation on crossing needs the range to contain frame 10: [10, 11) does, while
  // (10, 11] does not and counts as inside, where an inactive component is activated and also
  // asked to be active. After the end, behaviour 0 requests inactive, 1 stops at once and 2 does
  // nothing. A range such as (5, 25] takes in both edges, so it starts the component and applies
  // the end behaviour in the same evaluation.
  const Row Rows[] = {
      {"before, active: stopped", Section(), Span(Bound(In, 4), Bound(Ex, 5), 5), true, true,
       true, false, false, false, false},
      {"before, inactive: nothing", Section(), Span(Bound(In, 4), Bound(Ex, 5), 5), false, true,
       false, false, false, false, false},
      {"before without start transitions: nothing", Section(0, 0, 1), Span(Bound(In, 4), Bound(Ex, 5), 5), true,
       true, false, false, false, false, false},
      {"crossing, inclusive lower at the start", Section(), Span(Bound(In, 10), Bound(Ex, 11), 11), false, true,
       false, true, false, false, false},
      {"exclusive lower at the start: inside, not crossing", Section(), Span(Bound(Ex, 10), Bound(In, 11), 11),
       false, true, false, true, true, false, false},
      {"crossing from before", Section(), Span(Bound(Ex, 8), Bound(In, 12), 12), false, false,
       false, true, false, false, false},
      {"inside, active", Section(), Span(Bound(Ex, 12), Bound(In, 13), 13), true, true,
       false, false, true, false, false},
      {"inside with NoSustain", Section(0, 1), Span(Bound(Ex, 12), Bound(In, 13), 13), false, true,
       false, false, false, false, false},
      {"at the end frame: after, behaviour 0", Section(0), Span(Bound(Ex, 19), Bound(In, 20), 20), true, true,
       false, false, false, true, false},
      {"after, behaviour 1", Section(1), Span(Bound(Ex, 21), Bound(In, 22), 22), true, true,
       false, false, false, false, true},
      {"after, behaviour 2: left running", Section(2), Span(Bound(Ex, 21), Bound(In, 22), 22), true, true,
       false, false, false, false, false},
      {"jumped over the whole section, behaviour 1: started then stopped", Section(1),
       Span(Bound(Ex, 5), Bound(In, 25), 25), false, false, false, true, false, false, true},
      {"jumped over the whole section, behaviour 0", Section(0), Span(Bound(Ex, 5), Bound(In, 25), 25), false, true,
       false, true, false, true, false},
  };
  for (const Row& R : Rows) {
    EffectSectionComponentState State;
    State.Active = R.Active;
    State.HasInstance = R.HasInstance;
    const EffectSectionActions A = DecideEffectSection(R.Token, R.Context, State);
    EXPECT_EQ(A.StopBeforeStart, R.Stop) << R.Label;
    EXPECT_EQ(A.Activate, R.Activate) << R.Label;
    EXPECT_EQ(A.RequestActive, R.RequestActive) << R.Label;
    EXPECT_EQ(A.RequestInactive, R.RequestInactive) << R.Label;
    EXPECT_EQ(A.StopAfterEnd, R.StopAfter) << R.Label;
  }
}

TEST(EffectSectionToken, WithoutAFrameTheDirectionPicksTheBound) {
  TimelineEvaluationContext Context = Span(Bound(TimelineBoundInclusive, 5), Bound(TimelineBoundExclusive, 15), 0);
  // This value marks the frame as not given, so the time has to come from one of the range's
  // bounds.
  Context.Frame = TimelineFrameFromTimes;
  EXPECT_EQ(GetEffectSectionTime(Context).FrameNumber, 15) << "direction 0: the upper bound";
  Context.Direction = 1;
  EXPECT_EQ(GetEffectSectionTime(Context).FrameNumber, 5) << "backwards: the lower bound";
  // Backwards at frame 5 the component is before the section.
  EffectSectionComponentState State;
  State.Active = true;
  // The range [5, 15) contains the start frame 10, yet nothing is started: playing backwards, the
  // position is 5, which is before the section, and an active component is stopped there.
  EXPECT_TRUE(DecideEffectSection(Section(), Context, State).StopBeforeStart);
}

TEST(EffectSectionToken, RangesThatAreEmptyHoldNothing) {
  const TimelineTime Start{10, 0.0f};
  // The lower bound 12 is above the upper bound 8, so no time can satisfy both.
  EXPECT_FALSE((TimelineTimeRange{Bound(TimelineBoundInclusive, 12), Bound(TimelineBoundInclusive, 8)}.Contains(Start)));
  // Both bounds sit on frame 10. One exclusive bound is enough to shut that frame out, while two
  // inclusive ones, as in the next check, hold exactly that frame.
  EXPECT_FALSE((TimelineTimeRange{Bound(TimelineBoundExclusive, 10), Bound(TimelineBoundInclusive, 10)}.Contains(Start)));
  EXPECT_TRUE((TimelineTimeRange{Bound(TimelineBoundInclusive, 10), Bound(TimelineBoundInclusive, 10)}.Contains(Start)));
  EXPECT_TRUE((TimelineTimeRange{Bound(TimelineBoundOpen, 0), Bound(TimelineBoundExclusive, 11)}.Contains(Start)));
  // The frame numbers are equal, so the comparison comes down to the subframe, and a NaN is
  // neither less than nor equal to 0.
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE((TimelineTimeRange{Bound(TimelineBoundInclusive, 10, NaN), Bound(TimelineBoundOpen, 0)}.Contains(Start)))
      << "a NaN subframe is never equal";
}

TEST(EffectSectionToken, DesiredAgeArithmetic) {
  struct Case {
    TimelineTime Time;
    FrameRate Rate;
    bool Defined;
    float Seconds;
  };
  const TimelineTime Start{10, 0.0f};
  // Seconds are the distance from frame 10 times the denominator over the numerator: frame 40 at
  // 30/1 gives 30 * 1 / 30 = 1. Subframes count, so 9.5 gives -0.5 / 30, and a negative result is
  // still defined. A zero numerator, a NaN subframe and one as large as 1e30 have no usable result
  // and return false.
  const Case Cases[] = {
      {{40, 0.0f}, {30, 1}, true, 1.0f},
      {{11, 0.5f}, {30, 1}, true, 1.5f / 30.0f},
      {{10, 0.25f}, {24000, 1001}, true, 0.25f * 1001.0f / 24000.0f},
      {{9, 0.5f}, {30, 1}, true, -0.5f / 30.0f},
      {{40, 0.0f}, {0, 1}, false, 0.0f},  // a rate without frames divides by nothing
      {{40, std::numeric_limits<float>::quiet_NaN()}, {30, 1}, false, 0.0f},
      {{40, 1e30f}, {30, 1}, false, 0.0f},
  };
  for (const Case& C : Cases) {
    float Seconds = -99.0f;
    EXPECT_EQ(GetEffectSectionElapsedSeconds(C.Time, Start, C.Rate, Seconds), C.Defined) << C.Time.FrameNumber;
    if (C.Defined) {
      EXPECT_NEAR(Seconds, C.Seconds, 1e-6f) << C.Time.FrameNumber;
    }
  }
  // INT32 extremes stay exact in 64 bits.
  float Far = 0.0f;
  // The distance is 2147483647 + 2147483648 = 4294967295 frames, too large for 32 bits. Times the
  // denominator of -2147483648 it comes to 2^31 short of -2^63, so the product still just fits in
  // a signed 64-bit integer.
  ASSERT_TRUE(GetEffectSectionElapsedSeconds({INT32_MAX, 0.0f}, {INT32_MIN, 0.0f}, {1, INT32_MIN}, Far));
  EXPECT_EQ(Far, float(double(INT32_MIN) * 4294967295.0));

  EffectSectionComponentState State;
  State.HasInstance = true;
  State.SeekDelta = 0.5f;
  const EffectSectionActions After = DecideEffectSection(Section(), Span(Bound(TimelineBoundExclusive, 39),
                                                                          Bound(TimelineBoundInclusive, 40), 40),
                                                         State);
  ASSERT_TRUE(After.SetDesiredAge);
  // The age is the elapsed time plus a lead of SeekDelta * EffectSectionAgeLead. Frame 40 is 30
  // frames past the start, which is 1 second at 30 frames a second.
  EXPECT_NEAR(After.DesiredAge, 0.5f * EffectSectionAgeLead + 1.0f, 1e-6f);
  const EffectSectionActions Before =
      DecideEffectSection(Section(), Span(Bound(TimelineBoundExclusive, 4), Bound(TimelineBoundInclusive, 5), 5), State);
  // Frame 5 is 5 frames ahead of the start, so the elapsed time is -5 / 30.
  EXPECT_FALSE(Before.SetDesiredAge) << "a negative elapsed time keeps the age";
  // The same span as the one that set the age above. A finished instance is not given a new age.
  State.InstanceState = ExecutionState::Complete;
  EXPECT_FALSE(DecideEffectSection(Section(), Span(Bound(TimelineBoundExclusive, 39), Bound(TimelineBoundInclusive, 40), 40),
                                   State)
                   .SetDesiredAge);
  EXPECT_EQ(GetEffectSectionSeekDelta({0, 1}, 0.25f), 0.25f) << "a zero numerator keeps the seek step";
  // The delta is the denominator over the numerator, the seconds per frame, so 60/1 gives about
  // 0.0167.
  EXPECT_FLOAT_EQ(GetEffectSectionSeekDelta({60, 1}, 0.25f), 1.0f / 60.0f);
}

TEST(EffectSectionToken, LeadInEvaluationsClearTheLiveBit) {
  TimelineEvaluationContext Context = Span(Bound(TimelineBoundExclusive, 12), Bound(TimelineBoundInclusive, 13), 13);
  EXPECT_TRUE(DecideEffectSection(Section(), Context, {}).Live);
  // Flags are replaced and not combined, so each check sees one flag by itself. Either lead-in
  // flag clears Live, while a jump leaves it set.
  Context.Flags = TimelineFlagLeadIn;
  EXPECT_FALSE(DecideEffectSection(Section(), Context, {}).Live);
  Context.Flags = TimelineFlagLeadInFromStart;
  EXPECT_FALSE(DecideEffectSection(Section(), Context, {}).Live);
  Context.Flags = TimelineFlagJump;
  EXPECT_TRUE(DecideEffectSection(Section(), Context, {}).Live);
}

}  // namespace

namespace {

TEST(EffectParameterTokenWrite, AddsCopiesWithinTheStoreAndMarksDirtyWhenInPlace) {
  OverrideParameterStore Store;
  VmVariable Speed(InternedName(u"User.Speed"), GetVmFloatType(), VmTypeKindStruct);
  // The copies below pass byte counts of 4 and 2, which only mean a full and a partial write if
  // the type takes 4 bytes.
  ASSERT_EQ(Speed.GetAlignedSize(), 4);
  const float Value = 2.5f;
  // Cleared before the write so that the bit seen afterwards was set by it. The second write
  // repeats this for the same reason.
  Store.DirtyFlags = 0;
  WriteParameterTokenValue(Store, Speed, reinterpret_cast<const uint8_t*>(&Value), 4);
  // This pointer is used through the rest of the test, which works only while later writes keep
  // the entry where it is. The address comparison below checks that.
  uint8_t* Stored = Store.GetValueAddress(Speed, 4);
  ASSERT_NE(Stored, nullptr) << "a missing parameter is added";
  float Read = 0.0f;
  std::memcpy(&Read, Stored, 4);
  EXPECT_EQ(Read, 2.5f);
  EXPECT_NE(Store.DirtyFlags & StoreDataChanged, 0u);

  // The source is the stored value itself: nothing to copy, still dirty.
  Store.DirtyFlags = 0;
  WriteParameterTokenValue(Store, Speed, Stored, 4);
  EXPECT_NE(Store.DirtyFlags & StoreDataChanged, 0u);
  EXPECT_EQ(Store.GetValueAddress(Speed, 4), Stored) << "an existing parameter is kept";

  // A shorter source than the aligned size copies only what it holds.
  const uint8_t Two[2] = {0xAB, 0xCD};
  // Bytes 0 and 1 are replaced, and the rest keep what 2.5 left there, as the check of byte 3
  // shows. Reading a full 4 bytes would run past the end of Two.
  WriteParameterTokenValue(Store, Speed, Two, 2);
  EXPECT_EQ(Stored[0], 0xAB);
  EXPECT_EQ(Stored[1], 0xCD);
  std::memcpy(&Read, Stored, 4);
  EXPECT_EQ(Stored[3], reinterpret_cast<const uint8_t*>(&Value)[3]);
}

}  // namespace
