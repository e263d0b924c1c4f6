// Effect parameter tracks: channel evaluation, records per section kind,
// the parameter token, saved values, and a float track driving a component
// through the timeline player.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "effects/component/effect_parameter_tracks.h"
#include "effects/runtime/testing/component_type_pairs.h"
#include "effects/runtime/testing/effect_world.h"

namespace {

TimelineFloatKey Key(float Value, uint8_t Interp = TimelineInterpLinear) {
  TimelineFloatKey Made;
  Made.Value = Value;
  Made.InterpMode = Interp;
  return Made;
}

// Adds one time and one value per pair, so both arrays come out equally long. The uneven case
// further down relies on that and then appends times alone.
TimelineFloatChannel LinearChannel(std::initializer_list<std::pair<int32_t, float>> Keys) {
  TimelineFloatChannel Channel;
  for (const auto& [Time, Value] : Keys) {
    Channel.KeyTimes.Add(Time);
    Channel.KeyValues.Add(Key(Value));
  }
  return Channel;
}

// Index counts floats, not bytes, so index 0 reads bytes 0 to 3. The copy goes through memcpy
// because a byte array promises no float alignment. There is no range check here, so the array
// must hold at least (Index + 1) * 4 bytes.
float FloatAt(const DynArray<uint8_t>& Bytes, int32_t Index) {
  float Value = 0.0f;
  std::memcpy(&Value, Bytes.GetData() + Index * 4, 4);
  return Value;
}

}  // namespace

TEST(EffectTimelineSection, ANewSectionSetsItsOptionByteAndItsOwnFields) {
  auto* Section = ConstructObject<EffectTimelineSection>(GetDefaultObjectOwner());
  ASSERT_NE(Section, nullptr);
  EXPECT_EQ(Section->OptionByte, 1);
  EXPECT_EQ(Section->OptionPairA[0], 0);
  EXPECT_EQ(Section->FirstWord, 0);
  EXPECT_EQ(Section->SecondWord, 1);
  EXPECT_EQ(Section->ThirdWord, 0);
  EXPECT_EQ(Section->FlagByte, 0);
  EXPECT_TRUE(Section->IsA(TimelineSection::StaticClass()));
  // The section was created under the default owner and not under a test world's scene, so the
  // test disposes of it itself.
  Section->MarkForDisposal();
}

TEST(TimelineChannels, FloatChannelsInterpolateExtrapolateAndUseTheShorterArray) {
  struct Case {
    const char* Name;
    uint8_t Pre;
    uint8_t Post;
    double Frame;
    float Expected;
  };
  // The three keys rise by 1 per frame from 10 at frame 0 to 30 at frame 20. Linear extrapolation
  // carries that slope on: frame 30 gives 30 + 10 = 40, and frame -10 gives 10 - 10 = 0. Cycling
  // wraps frame 25 to 25 - 20 = 5, which reads 15. With offset, the rise of one whole cycle, 30 -
  // 10 = 20, is added to that, giving 35.
  const Case Cases[] = {
      {"between keys", TimelineExtrapConstant, TimelineExtrapConstant, 5.0, 15.0f},
      {"before the first, constant", TimelineExtrapConstant, TimelineExtrapConstant, -100.0, 10.0f},
      {"after the last, constant", TimelineExtrapConstant, TimelineExtrapConstant, 100.0, 30.0f},
      {"after the last, linear", TimelineExtrapConstant, TimelineExtrapLinear, 30.0, 40.0f},
      {"before the first, linear", TimelineExtrapLinear, TimelineExtrapConstant, -10.0, 0.0f},
      {"after the last, cycling", TimelineExtrapConstant, TimelineExtrapCycle, 25.0, 15.0f},
      {"after the last, cycling with offset", TimelineExtrapConstant, TimelineExtrapCycleWithOffset, 25.0, 35.0f},
  };
  for (const Case& C : Cases) {
    TimelineFloatChannel Channel = LinearChannel({{0, 10.0f}, {10, 20.0f}, {20, 30.0f}});
    Channel.PreExtrapolation = C.Pre;
    Channel.PostExtrapolation = C.Post;
    // No case expects -1, so an output that Evaluate left untouched would show up as a mismatch.
    float Out = -1.0f;
    ASSERT_TRUE(Channel.Evaluate(C.Frame, Out)) << C.Name;
    EXPECT_NEAR(Out, C.Expected, 1e-4f) << C.Name;
  }
  TimelineFloatChannel Uneven = LinearChannel({{0, 1.0f}, {10, 2.0f}});
  Uneven.KeyTimes.Add(20);
  Uneven.KeyTimes.Add(30);  // four times, two values
  float Out = 0.0f;
  // Frame 25 lies between the times 20 and 30, but neither has a value. The last complete key is
  // the one at frame 10, and its value 2 holds from there on.
  ASSERT_TRUE(Uneven.Evaluate(25.0, Out));
  EXPECT_FLOAT_EQ(Out, 2.0f) << "only the two complete keys count";
  TimelineFloatChannel Empty;
  // A channel without keys or a default reports false, so a caller must check the result before it
  // uses the output.
  EXPECT_FALSE(Empty.Evaluate(0.0, Out));
  Empty.HasDefault = 1;
  Empty.DefaultValue = 4.0f;
  // With no keys, the default is returned without regard to the frame, so even a NaN frame gives
  // 4.
  ASSERT_TRUE(Empty.Evaluate(std::numeric_limits<double>::quiet_NaN(), Out));
  EXPECT_FLOAT_EQ(Out, 4.0f);
  TimelineIntChannel Steps;
  Steps.KeyTimes.Add(0);
  Steps.KeyTimes.Add(10);
  Steps.KeyValues.Add(3);
  int32_t Step = 0;
  // Two times against one value leave only the key at frame 0, so frame 50 reads 3.
  ASSERT_TRUE(Steps.Evaluate(50.0, Step));
  EXPECT_EQ(Step, 3) << "the shorter array has one key";
}

class ParameterTrackTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the type pairs are in place before
  // the world exists and outlast it, and the asset needs the world's scene as its owner.
  ComponentTypePairsScope Types;
  EffectWorld Effect{128.0f, 1.0e9f, 1, false};
  TimelineAsset* Asset = ConstructObject<TimelineAsset>(Effect.Scene);
  EffectComponent& Component() { return *Effect.Components[0]; }

  // Binds Track to the component under Id and plays it at frame 50 of a
  // 30-frame-per-second timeline.
  void PlayAtFrame50(TimelineTrack& Track, const Guid& Id, TimelinePlayer& Player) {
    // The track and the player must be given the same binding, since that is what links the track
    // to the component. It is set before Compile, which reads the asset's tracks; a track has to
    // be in Asset->Tracks by then.
    Track.Binding = {Id, 3, 4};
    Player.BindObjects(Track.Binding, {&Component()});
    Player.Compile(*Asset);
    TimelineEvaluationContext Context;
    Context.Rate = FrameRate{30, 1};
    Context.Frame = 50;
    Player.Evaluate(Context);
  }

  // The track class and Type have to agree, which the caller must see to. The track is owned by
  // the asset and also added to its list, so a later Compile finds it.
  template <typename Track>
  Track* MakeTrack(const VmTypePair& Type, const char16_t* Name = u"User.SpawnRate") {
    auto* Made = ConstructObject<Track>(Asset);
    Made->Parameter = VmVariable(InternedName(Name), Type);
    Asset->Tracks.Add(Made);
    return Made;
  }
};

TEST_F(ParameterTrackTest, RecordsNeedTheirOwnSectionClassAndVectorsWriteTheUsedChannels) {
  auto* Floats = MakeTrack<EffectFloatParameterTrack>(FloatTypePair);
  auto* Vectors = MakeTrack<EffectVectorParameterTrack>(Vector3TypePair);
  // Set before the section is created, because a new section takes its channel count from the
  // track at that moment.
  Vectors->ChannelsUsed = 3;
  TimelineSection* VectorSection = Vectors->CreateNewSection();
  ASSERT_NE(VectorSection, nullptr);
  EXPECT_EQ(static_cast<EffectVectorParameterSection*>(VectorSection)->ChannelsUsed, 3);
  EffectParameterRecordHolder Holder;
  // A float track given a vector section makes no record: the holder keeps a null Record and its
  // Flags read 2. The same holder is then filled by the matching track, which turns Flags to 1.
  Floats->CreateEvaluationRecord(*VectorSection, Holder);
  EXPECT_EQ(Holder.Record, nullptr);
  EXPECT_EQ(Holder.Flags, 2) << "empty";
  Vectors->CreateEvaluationRecord(*VectorSection, Holder);
  ASSERT_NE(Holder.Record, nullptr);
  EXPECT_EQ(Holder.Flags, 1);
  DynArray<uint8_t> Bytes;
  // Three used channels write three floats, 3 * 4 = 12 bytes, although the section has no keys and
  // the current value passed in is empty.
  Holder.Record->EvaluateIntoBytes(0.0, DynArray<uint8_t>(), Bytes);
  EXPECT_EQ(Bytes.GetCount(), 12);
  // With one channel used the record writes nothing. Bytes still holds 12 bytes from the call
  // before, so a count of 0 shows that the output is cleared and not merely left alone.
  static_cast<VectorParameterRecord&>(*Holder.Record).ChannelsUsed = 1;
  Holder.Record->EvaluateIntoBytes(0.0, DynArray<uint8_t>(), Bytes);
  EXPECT_EQ(Bytes.GetCount(), 0);

  auto* Bools = MakeTrack<EffectBoolParameterTrack>(BoolTypePair, u"User.Flag");
  TimelineSection* BoolSection = Bools->CreateNewSection();
  Bools->CreateEvaluationRecord(*BoolSection, Holder);
  ASSERT_NE(Holder.Record, nullptr);
  DynArray<uint8_t> Current;
  Current.SetCountZeroedElem(4, false);
  // Four 0xFF bytes read as -1 in an int32, so a kept value can be told from a zeroed output.
  Current[0] = Current[1] = Current[2] = Current[3] = 0xFF;
  Holder.Record->EvaluateIntoBytes(5.0, Current, Bytes);
  ASSERT_EQ(Bytes.GetCount(), 4);
  int32_t Word = 0;
  std::memcpy(&Word, Bytes.GetData(), 4);
  EXPECT_EQ(Word, -1) << "no key: the current value stays";
}

TEST_F(ParameterTrackTest, StateTokensActivateDeactivateAndSetTheAgeMode) {
  EffectComponent& C = Component();
  EffectStateToken On;
  On.Active = true;
  On.StateBits = EffectStateTimelineLive;  // rendering off
  On.AgeUpdateMode = 1;
  On.SeekStep = 0.25f;
  On.DesiredAge = 2.0f;
  // Starts from another age and with a seek under way, so that the age of 2 and the cleared
  // Seeking below show the token's own effect.
  C.SeekToDesiredAge(9.0f);
  // Read after the seek, so only invalidations caused by Execute are counted.
  const int32_t Invalidations = C.GetRenderStateInvalidationCount();
  On.Execute(&C);
  EXPECT_TRUE(C.IsActive());
  ASSERT_NE(C.Instance, nullptr);
  EXPECT_FALSE(C.HasOption(EffectRenderingEnabled));
  EXPECT_GT(C.GetRenderStateInvalidationCount(), Invalidations);
  EXPECT_NE(C.TimelineState & EffectTimelineLive, 0) << "the timeline-live mark is copied";
  EXPECT_EQ(C.GetAgeUpdateMode(), 1);
  EXPECT_FLOAT_EQ(C.SeekStep, 0.25f);
  EXPECT_FLOAT_EQ(C.GetDesiredAge(), 2.0f);
  EXPECT_EQ(C.Seeking, 0) << "seeking stops";
  EXPECT_EQ(C.Instance->RequestedState, ExecutionState::Active) << "not asked to forward a state";

  // Active again, asking the instance for a requested state.
  EffectStateToken Forward = On;
  // RequestedState is forwarded only when this flag is set. The first token left it unset, and the
  // instance stayed at its Active request.
  Forward.HasRequestedState = 1;
  Forward.RequestedState = int32_t(ExecutionState::Inactive);
  Forward.StateBits = 0;
  Forward.Execute(&C);
  EXPECT_EQ(C.Instance->RequestedState, ExecutionState::Inactive) << "the int32 reaches the instance";
  EXPECT_EQ(C.TimelineState & EffectTimelineLive, 0);

  EffectStateToken Off;
  Off.StateBits = 0;
  // The step before left the instance with an Inactive request. Activating again restores an
  // active start, without which the check after Off would hold even if Off did nothing.
  C.Activate(true);
  Off.Execute(&C);
  ASSERT_NE(C.Instance, nullptr);
  EXPECT_NE(C.Instance->RequestedState, ExecutionState::Active) << "the instance runs out";
  Off.Execute(nullptr);
  Off.Execute(Asset);  // not a component: nothing
  // Deactivating leaves the instance in place, as the assert above requires, so it is released
  // here before the world is torn down.
  C.ReleaseInstance();
}

TEST_F(ParameterTrackTest, AComponentStateTrackSetsItsSectionsStateOnTheBoundComponents) {
  auto* Track = ConstructObject<EffectComponentStateTrack>(Asset);
  Asset->Tracks.Add(Track);
  EXPECT_FALSE(Track->SupportsSectionClass(EffectFloatParameterSection::StaticClass()));
  auto* Section = static_cast<EffectComponentStateSection*>(Track->CreateNewSection());
  ASSERT_NE(Section, nullptr);
  EXPECT_TRUE(Track->SupportsSectionClass(Section->GetClass()));
  // The section covers frames from 0 to 100, so the evaluation at frame 50 falls inside it.
  Section->InitialPlacement(Track->Sections, 0, 100, -1);
  Section->State.Active = true;
  Section->State.AgeUpdateMode = 2;
  Section->State.DesiredAge = 1.5f;
  Track->AddSection(Section);
  TimelinePlayer Player;
  PlayAtFrame50(*Track, Guid{2, 0, 0, 0}, Player);
  EXPECT_TRUE(Component().IsActive());
  EXPECT_EQ(Component().GetAgeUpdateMode(), 2);
  EXPECT_FLOAT_EQ(Component().GetDesiredAge(), 1.5f);
  Player.Stop();
  Component().ReleaseInstance();
}

TEST_F(ParameterTrackTest, TokensWriteOrRemoveAndSavedValuesFallBackToTheAsset) {
  const VmVariable Rate(InternedName(u"User.SpawnRate"), FloatTypePair);
  // Nothing has been overridden on the component yet, so the read falls through to the value held
  // by the asset.
  DynArray<uint8_t> Saved = ReadCurrentParameterBytes(Component(), Rate);
  ASSERT_EQ(Saved.GetCount(), 4);
  EXPECT_FLOAT_EQ(FloatAt(Saved, 0), 128.0f) << "the asset's value";
  const VmVariable Missing(InternedName(u"User.Missing"), FloatTypePair);
  // A parameter known to neither the component nor the asset still yields bytes of its type's
  // size, all zero, so callers can count on a full value.
  Saved = ReadCurrentParameterBytes(Component(), Missing);
  ASSERT_EQ(Saved.GetCount(), 4);
  EXPECT_FLOAT_EQ(FloatAt(Saved, 0), 0.0f);

  // Creates the entry that the token then overwrites, so the 2 read back is a write over an
  // existing value.
  Component().SetOverrideFloat(Rate.Name, 1.0f);
  EffectParameterToken Token;
  Token.Parameter = Rate;
  Token.Bytes.SetCountZeroedElem(4, false);
  const float Two = 2.0f;
  std::memcpy(Token.Bytes.GetData(), &Two, 4);
  Token.Execute(&Component());
  EXPECT_FLOAT_EQ(FloatAt(ReadCurrentParameterBytes(Component(), Rate), 0), 2.0f);
  // 64 bytes against an entry of 4: the write is refused whole and not cut to fit, so the value
  // stays at 2.
  Token.Bytes.SetCountZeroedElem(64, false);
  Token.Execute(&Component());  // larger than the entry: refused
  EXPECT_FLOAT_EQ(FloatAt(ReadCurrentParameterBytes(Component(), Rate), 0), 2.0f);
  Token.Execute(Asset);  // not a component
  // Empty bytes mean that there was no override to keep, so executing the token deletes the entry
  // instead of writing a zero.
  Token.Bytes.Reset();
  Token.Execute(&Component());
  EXPECT_EQ(Component().OverrideParameters.FindVariable(Rate), nullptr) << "removed";
}

TEST_F(ParameterTrackTest, APlayerDrivesTheOverrideAndRestoresItWhenStopped) {
  // This is the value the player has to save before it animates the parameter, and to put back on
  // Stop.
  Component().SetOverrideFloat(InternedName(u"User.SpawnRate"), 1.0f);
  auto* Track = MakeTrack<EffectFloatParameterTrack>(FloatTypePair);
  auto* Section = static_cast<EffectFloatParameterSection*>(Track->CreateNewSection());
  Section->InitialPlacement(Track->Sections, 0, 100, -1);
  // Frame 50 is half way between the keys, so the component should read 10 + (20 - 10) * 50 / 100
  // = 15.
  Section->Channel = LinearChannel({{0, 10.0f}, {100, 20.0f}});
  // Equal to the player's rate, so timeline frame 50 is also key time 50. A different tick rate
  // would shift the frame at which the keys are read.
  Section->Channel.TickRate = FrameRate{30, 1};
  Track->AddSection(Section);
  TimelinePlayer Player;
  PlayAtFrame50(*Track, Guid{1, 0, 0, 0}, Player);
  const VmVariable Rate(InternedName(u"User.SpawnRate"), FloatTypePair);
  EXPECT_NEAR(FloatAt(ReadCurrentParameterBytes(Component(), Rate), 0), 15.0f, 1e-4f);
  Player.Stop();
  EXPECT_FLOAT_EQ(FloatAt(ReadCurrentParameterBytes(Component(), Rate), 0), 1.0f) << "the saved value is back";
}
