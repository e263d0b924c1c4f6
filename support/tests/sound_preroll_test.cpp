/*
 * Exercises a sound player that can hold its sound back for a preroll while its curves already
 * advance. Play or FadeIn takes the start parameters, AdvancePreroll moves the curve time until
 * the preroll has elapsed and the start is recorded, and from then on ReportPlaybackFraction sets
 * the curve time. The tests make these calls by hand, in that order, and read the recorded starts,
 * the count of ends and the curve values.
 */
#include <gtest/gtest.h>

#include "support/sound_preroll.h"

namespace {

class SoundPrerollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Owner = GetDefaultObjectOwner();
    Table = ConstructObject<CurveTable>(Owner);
    Sound = ConstructObject<SoundAsset>(Owner);
    Sound->Duration = 4.0f;
    // The sound refers to the same table the helpers fill, so curves added later in a test body
    // reach the player through it.
    Sound->Curves = Table;
    Player = ConstructObject<DualInterfaceObject>(Owner);
    Player->Sound = Sound;
  }
  void TearDown() override {
    // The casts give the braced list a single element type, without which the loop could not
    // deduce one from three different pointer types.
    for (ReflectedObject* Object : {static_cast<ReflectedObject*>(Player), static_cast<ReflectedObject*>(Sound),
                                    static_cast<ReflectedObject*>(Table)}) {
      Object->MarkForDisposal();
    }
  }
  // The time of the key, not its value, is the length of the preroll: a key at 0.5 s gives a
  // preroll of 0.5 s.
  void SetPreroll(float Seconds) { Table->Curves.FindOrAdd(InternedName(PrerollCurveNameText)).AddKey(Seconds, 1.0f); }
  // A curve rising by 1 per second from 0 at time 0 to 5 at time 5.
  Curve& AddRamp(const char16_t* Name) {
    // Between the keys the value equals the time, so a reading tells directly when the curve was
    // evaluated: 2 means 2 s.
    Curve& Ramp = Table->Curves.FindOrAdd(InternedName(Name));
    Ramp.AddKey(0.0f, 0.0f);
    Ramp.AddKey(5.0f, 5.0f);
    return Ramp;
  }

  ReflectedObject* Owner = nullptr;
  CurveTable* Table = nullptr;
  SoundAsset* Sound = nullptr;
  DualInterfaceObject* Player = nullptr;
};

TEST_F(SoundPrerollTest, ConstructionNamesTheSourceAndUpdatesEveryFrame) {
  InternedName Name;
  Player->GetName(Name);
  EXPECT_EQ(Name, InternedName(CurveSourceNameText));
  EXPECT_EQ(Player->GetObject(), Player);
  EXPECT_TRUE(Player->AutoActivate);
  EXPECT_TRUE(Player->IsTickEnabled());
  EXPECT_EQ(Player->PrimaryTick.StartGroup, 0);
  EXPECT_EQ(Player->PendingRampLevel, 1.0f);
  // AutoActivate is set, yet construction by itself does not start playback.
  EXPECT_FALSE(Player->IsPlaying());
}

TEST_F(SoundPrerollTest, WithoutAPrerollCurveTheSoundStartsAtOnceAndCurvesFollowTheFraction) {
  AddRamp(u"Jaw");
  Player->Play(0.25f);
  ASSERT_EQ(Player->GetStarts().GetCount(), 1);
  EXPECT_EQ(Player->GetStarts()[0].StartTime, 0.25f);
  EXPECT_EQ(Player->GetStarts()[0].RampLevel, SoundDefaultLevel);
  EXPECT_TRUE(Player->IsPlaying());
  Player->ReportPlaybackFraction(0.5f);
  // Half of the 4 s sound is 2 s; the start offset of 0.25 s is not added.
  EXPECT_EQ(Player->CurveTime, 2.0f);
  EXPECT_FLOAT_EQ(Player->GetCurveValue(InternedName(u"Jaw")), 2.0f);
  // A missing curve reads as 0, so a caller cannot tell it from a curve whose value is 0.
  EXPECT_EQ(Player->GetCurveValue(InternedName(u"Missing")), 0.0f);
  EXPECT_EQ(Player->GetCurveValue(InternedName()), 0.0f);  // the empty name
}

TEST_F(SoundPrerollTest, APrerollDelaysTheStartAndRunsTheCurveTimeFromZero) {
  SetPreroll(0.5f);
  AddRamp(u"Jaw");
  // These arguments have to survive the wait: ramp duration, level, start time and shape are
  // checked again in the start record.
  Player->FadeIn(0.3f, 0.8f, 1.0f, 2);
  EXPECT_EQ(Player->Preroll, 0.5f);
  EXPECT_EQ(Player->GetStarts().GetCount(), 0);
  // The player counts as playing from the request on, although no start has been recorded yet.
  EXPECT_TRUE(Player->IsPlaying());
  const float Expected[] = {0.2f, 0.4f};
  for (float Time : Expected) {
    Player->AdvancePreroll(0.2f);
    EXPECT_EQ(Player->GetStarts().GetCount(), 0);
    EXPECT_TRUE(Player->IsPlaying());
    EXPECT_FLOAT_EQ(Player->CurveTime, Time);
    EXPECT_FLOAT_EQ(Player->GetCurveValue(InternedName(u"Jaw")), Time);  // curves lead the sound
  }
  // The steps add up to 0.6 s, past the 0.5 s preroll; after two of them, at 0.4 s, it was still
  // waiting.
  Player->AdvancePreroll(0.2f);  // the third update starts the sound
  ASSERT_EQ(Player->GetStarts().GetCount(), 1);
  const SoundStartRecord& Start = Player->GetStarts()[0];
  EXPECT_EQ(Start.StartTime, 1.0f);
  EXPECT_EQ(Start.RampDuration, 0.3f);
  EXPECT_EQ(Start.RampLevel, 0.8f);
  EXPECT_EQ(Start.RampShape, 2);
  Player->AdvancePreroll(0.2f);  // nothing more
  EXPECT_EQ(Player->GetStarts().GetCount(), 1);
  // The curve time becomes 0.5 + 0.25 x 4 = 1.5 s. The preroll counts with its exact length, not
  // the 0.6 s stepped through, and the start time of 1 s plays no part.
  Player->ReportPlaybackFraction(0.25f);
  EXPECT_FLOAT_EQ(Player->CurveTime, 1.5f);  // elapsed preroll + fraction x duration
}

TEST_F(SoundPrerollTest, EndingDuringThePrerollNeverStartsTheSound) {
  SetPreroll(0.5f);
  // Both ways of ending are tried on the same player, so the second pass also shows that a
  // cancelled preroll can be followed by a new Play.
  for (bool UseB : {false, true}) {
    Player->Play(0.0f);
    Player->AdvancePreroll(0.2f);
    if (UseB) Player->EndPlaybackB(1.0f, 0.0f, 0);
    else Player->EndPlaybackA();
    EXPECT_EQ(Player->CurveTime, 0.0f);
    EXPECT_FALSE(Player->IsPlaying());
    EXPECT_EQ(Player->GetEndCount(), 0);  // the base was not asked
    // This step is longer than the whole preroll, so a wait that was still pending would start the
    // sound here.
    Player->AdvancePreroll(1.0f);
    EXPECT_EQ(Player->GetStarts().GetCount(), 0);
  }
  // Once playing, ending goes to the base.
  Player->Play(0.0f);
  // Reaching the preroll length exactly is enough to start the sound.
  Player->AdvancePreroll(0.5f);
  Player->EndPlaybackA();
  EXPECT_EQ(Player->GetEndCount(), 1);
  EXPECT_FALSE(Player->IsPlaying());
}

TEST_F(SoundPrerollTest, ALoopingSoundMergesTheNextPassLeadInNearItsEnd) {
  Sound->Looping = true;
  SetPreroll(1.0f);
  AddRamp(u"Jaw");
  // Brow falls while Jaw rises, so where two passes merge, the larger reading comes from the
  // current pass for Jaw and from the next pass's lead-in for Brow.
  Curve& Falling = Table->Curves.FindOrAdd(InternedName(u"Brow"));  // 5 at 0, 0 at 5
  Falling.AddKey(0.0f, 5.0f);
  Falling.AddKey(5.0f, 0.0f);
  Player->Play(0.0f);
  Player->AdvancePreroll(1.0f);
  ASSERT_EQ(Player->GetStarts().GetCount(), 1);

  struct Case {
    float Fraction;  // curve time = 1 + 4 x fraction
    float Jaw;
    float Brow;
  };
  // In the first case the time is 1 + 4 x 0.875 = 4.5 s, and its remainder by the 4 s length is
  // 0.5 s. Jaw reads 4.5 and 0.5, Brow 0.5 and 4.5, so the larger value is 4.5 for both.
  const Case Cases[] = {{0.875f, 4.5f, 4.5f},   // 4.5 s: max(at 4.5, at 0.5)
                        {0.625f, 3.5f, 1.5f},   // 3.5 s: merged, both at 3.5
                        {0.25f, 2.0f, 3.0f}};   // 2 s: before the last preroll second
  for (const Case& C : Cases) {
    Player->ReportPlaybackFraction(C.Fraction);
    DynArray<NamedCurveValue> Values;
    Player->GetCurveValues(Values);
    // The preroll curve is reported along with Jaw and Brow, which makes three; the loop passes
    // over it.
    ASSERT_EQ(Values.GetCount(), 3) << C.Fraction;
    for (const NamedCurveValue& Value : Values) {
      if (Value.Name == InternedName(u"Jaw")) {
        EXPECT_FLOAT_EQ(Value.Value, C.Jaw) << C.Fraction;
      } else if (Value.Name == InternedName(u"Brow")) {
        EXPECT_FLOAT_EQ(Value.Value, C.Brow) << C.Fraction;
      }
    }
  }
}

TEST_F(SoundPrerollTest, ALoopingSoundWithoutLengthNeverMerges) {
  Sound->Looping = true;
  // With no length the fraction adds nothing and the curve time stays at 1 s. That is past 0 - 1 =
  // -1 s, so the comparison with the end alone would let the merge through.
  Sound->Duration = 0.0f;
  SetPreroll(1.0f);
  Curve& Falling = Table->Curves.FindOrAdd(InternedName(u"Brow"));  // 5 at 0, 0 at 5
  Falling.AddKey(0.0f, 5.0f);
  Falling.AddKey(5.0f, 0.0f);
  Player->Play(0.0f);
  Player->AdvancePreroll(1.0f);
  Player->ReportPlaybackFraction(0.5f);  // curve time 1 s, past duration - preroll
  DynArray<NamedCurveValue> Values;
  Player->GetCurveValues(Values);
  ASSERT_EQ(Values.GetCount(), 2);
  for (const NamedCurveValue& Value : Values) {
    // A remainder by zero would be evaluated before the first key (5).
    if (Value.Name == InternedName(u"Brow")) {
      EXPECT_FLOAT_EQ(Value.Value, 4.0f);
    }
  }
}

TEST_F(SoundPrerollTest, NothingIsAnsweredWhileIdleOrWithoutATable) {
  AddRamp(u"Jaw");
  DynArray<NamedCurveValue> Values;
  // The old entry shows that an idle player neither clears the array nor adds to it.
  Values.Add(NamedCurveValue{InternedName(u"Old"), 1.0f});
  Player->GetCurveValues(Values);  // idle: untouched
  EXPECT_EQ(Values.GetCount(), 1);
  Sound->Curves = nullptr;
  Player->Play(0.0f);
  // The player is playing now, so the 0 comes from the missing table and not from being idle.
  EXPECT_EQ(Player->GetCurveValue(InternedName(u"Jaw")), 0.0f);
  // A null table and an empty name are both accepted and give null, the same result as finding
  // nothing.
  EXPECT_EQ(FindCurve(nullptr, InternedName(u"Jaw")), nullptr);
  EXPECT_EQ(FindCurve(Table, InternedName()), nullptr);
  EXPECT_NE(FindCurve(Table, InternedName(u"Jaw")), nullptr);
}

}  // namespace
