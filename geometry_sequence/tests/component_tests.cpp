/*
 * Checks how a geometry sequence component turns ticks, play commands, timeline calls and script
 * calls into a playback time, frame indices per track, local bounds and the values its render
 * proxy receives. The PlaybackTest cases change a registered component, run TickPlayback or
 * SetTimeFromTimeline, and then read back the component and its proxy. They often tick by 0
 * seconds, which evaluates the tracks and updates the proxy without moving CurrentTime. The other
 * cases cover components outside a world, the placeable, the module's settings and the module
 * registry; they work on process-wide state, so the thread and settings values they overwrite are
 * saved and restored.
 */
#include "geometry_sequence/geometry_sequence_component.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/math/matrix_math.h"
#include "geometry_sequence/frame_constants.h"
#include "geometry_sequence/geometry_sequence_module.h"
#include "geometry_sequence/geometry_sequence_proxy.h"
#include "geometry_sequence/tests/sequence_test_support.h"
#include "host/objects/functions.h"
#include "host/render/material.h"
#include "host/render/render_device.h"
#include "host/tasks/render_handoff.h"
#include "host/testing/log_capture.h"
#include "host/testing/text_testing.h"
#include "host/testing/world_testing.h"
#include "platform/thread.h"

namespace {

// The offset goes into the fourth row, M[3][0] to M[3][2]; the other elements come from
// DefaultMatrix.
Matrix44 Translation(float X, float Y, float Z) {
  Matrix44 M = DefaultMatrix;
  M.M[3][0] = X;
  M.M[3][1] = Y;
  M.M[3][2] = Z;
  return M;
}

// A registered component in a world, playing a sequence of one streamed
// track of five frames a second apart (duration 4 s). Frame i's bounds
// are the unit box moved by i along x.
class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device is set up before the component registers, because registration builds the render
    // proxy.
    InitializeGpuDevice();
    Sequence = MakeSequence({0.0f, 1.0f, 2.0f, 3.0f, 4.0f});
    Component = ConstructObject<GeometrySequenceComponent>(Owner);
    Component->Sequence = Sequence;
    // New components loop by default. With looping off, times are not wrapped unless a test turns
    // it on.
    Component->IsLooping = 0;
    // The sequence is assigned before this call, so registration itself builds the track states
    // and the proxy.
    ASSERT_TRUE(Component->RegisterWithWorld(&Scope.GetWorld()));
  }
  // Gives the sequence a single track. Tests that need a second one add it before or after handing
  // the sequence to the component, and that order decides whether the track gets a state.
  GeometrySequence* MakeSequence(const std::vector<float>& Times) {
    auto* Made = ConstructObject<GeometrySequence>(Owner);
    Made->Tracks.Add(MakeStreamedTrack(Owner, Times));
    return Made;
  }
  // Asks the component on each call instead of keeping the pointer, since unregistering leaves it
  // without a proxy.
  GeometrySequenceProxy* Proxy() const { return Component->GetSequenceProxy(); }

  // Members are built in declaration order and destroyed in reverse, so the log capture is there
  // before the world and outlasts it.
  LogCapture Log;
  TestWorldScope Scope;
  // Its initializer uses Scope, so Scope has to stay declared above it.
  PlaceableObject* Owner = Scope.GetWorld().SpawnEntity(PlaceableObject::StaticClass());
  GeometrySequence* Sequence = nullptr;
  GeometrySequenceComponent* Component = nullptr;
};

}  // namespace

TEST(GeometrySequenceComponentTest, NewComponentsPlayLoopingAtUnitSpeedWithNothingToPlay) {
  // The module's root class object serves as the outer here. The component is never registered, so
  // PlaybackStateWord stays 0 and there are no track states.
  auto* Fresh = ConstructObject<GeometrySequenceComponent>(ConstructObject(GetModuleRootClass(), nullptr, nullptr));
  EXPECT_TRUE(Fresh->IsPlaying());
  EXPECT_TRUE(Fresh->GetLooping());
  EXPECT_EQ(Fresh->GetSpeedFactor(), 1.0f);
  EXPECT_EQ(Fresh->GetPlayRate(), 1.0f);
  EXPECT_EQ(Fresh->GetSequence(), nullptr);
  EXPECT_TRUE(Fresh->TrackSettings.IsEmpty());
  EXPECT_EQ(Fresh->PlaybackStateWord, 0);
  EXPECT_EQ(Fresh->GetFrameCount(), 0);
  EXPECT_EQ(Fresh->GetMaterialCount(), 0);
  EXPECT_FALSE(Fresh->IsExternallyDriven());
  // Without a sequence the tick does nothing.
  Fresh->TickPlayback(1.0f);
  EXPECT_EQ(Fresh->CurrentTime, 0.0f);
}

TEST(GeometrySequenceComponentTest, StartTimeAndSpeedFactorAreUsedClamped) {
  auto* Made = ConstructObject<GeometrySequenceComponent>(ConstructObject(GetModuleRootClass(), nullptr, nullptr));
  // A nonzero current time shows that the effective time is a sum: the start time clamped to
  // 0..86400, plus CurrentTime.
  Made->CurrentTime = 1.5f;
  struct Case {
    float StartTime;
    float Effective;
  };
  // -5 counts as 0 and gives 0 + 1.5; 3 gives 4.5; 1.0e6 counts as 86400 and gives 86401.5.
  // Clamping happens on reading, so GetStartTime still returns the raw value.
  for (const Case& C : {Case{-5.0f, 1.5f}, Case{3.0f, 4.5f}, Case{1.0e6f, 86401.5f}}) {
    Made->SetStartTime(C.StartTime);
    EXPECT_EQ(Made->GetStartTime(), C.StartTime);  // stored unclamped
    EXPECT_EQ(Made->GetEffectivePlaybackTime(), C.Effective) << C.StartTime;
  }
  // Changing the start time also asks for the render state to be rebuilt, even on a component that
  // is not registered.
  EXPECT_NE(Made->GetRenderStateFlags() & RenderStateRecreatePending, 0u);

  struct SpeedCase {
    float Set;
    float Stored;
  };
  // Unlike the start time, the speed factor is clamped to 0..100 when it is stored, so the field
  // and the getter agree after the setter has run.
  for (const SpeedCase& C : {SpeedCase{-2.0f, 0.0f}, SpeedCase{5.0f, 5.0f}, SpeedCase{1000.0f, 100.0f}}) {
    Made->SetSpeedFactor(C.Set);
    EXPECT_EQ(Made->SpeedFactor, C.Stored) << C.Set;
    EXPECT_EQ(Made->GetSpeedFactor(), C.Stored) << C.Set;
  }
  Made->SpeedFactor = -3.0f;  // written past the setter: read clamped
  EXPECT_EQ(Made->GetSpeedFactor(), 0.0f);
}

TEST_F(PlaybackTest, RegistrationBuildsTrackStatesAndAProxy) {
  // The word is 0 on an unregistered component, 1 after registration, 2 after one replaced
  // sequence, and 0 again after unregistering.
  EXPECT_EQ(Component->PlaybackStateWord, 1);
  ASSERT_EQ(Component->TrackSettings.GetCount(), 1);
  EXPECT_EQ(Component->TrackSettings[0].FrameIndex, 0);
  // Five frames at 0, 1, 2, 3 and 4 s: the duration is the time of the last frame, not the frame
  // count times the spacing.
  EXPECT_EQ(Component->GetDurationSeconds(), 4.0f);
  EXPECT_EQ(Component->GetFrameCount(), 5);
  ASSERT_NE(Proxy(), nullptr);
  EXPECT_EQ(Proxy()->TrackRenderData.GetCount(), 1);
  EXPECT_TRUE(GeometryStreamingManager::Get().HasComponent(Component));
  // Unregistering has to undo each part of registration: the states, the proxy and the entry in
  // the streaming manager.
  Component->UnregisterFromWorld();
  EXPECT_EQ(Component->PlaybackStateWord, 0);
  EXPECT_TRUE(Component->TrackSettings.IsEmpty());
  EXPECT_EQ(Proxy(), nullptr);
  EXPECT_FALSE(GeometryStreamingManager::Get().HasComponent(Component));
}

TEST_F(PlaybackTest, TheTickAdvancesByDirectionAndSpeedAndWrapsNegativeTimesOnce) {
  struct Case {
    float Start;
    float Delta;
    float Rate;
    float Speed;
    uint8_t Loop;
    float Expected;
  };
  // The new time is Start + Delta * Rate * Speed. A looping component whose time turns negative
  // then gets the duration added once: 1 - 2 = -1 becomes 3, while 1 - 10 = -9 becomes -5.
  const Case Cases[] = {
      {1.0f, 0.5f, 1.0f, 1.0f, 0, 1.5f},
      {1.0f, 0.5f, 1.0f, 2.0f, 0, 2.0f},
      {1.0f, 0.5f, -1.0f, 1.0f, 0, 0.5f},
      {1.0f, 0.5f, 1.0f, 0.0f, 0, 1.0f},     // speed 0: no advance
      {1.0f, -2.0f, 1.0f, 1.0f, 1, 3.0f},    // -1 wraps by the 4 s duration
      {1.0f, -10.0f, 1.0f, 1.0f, 1, -5.0f},  // wraps once, stays negative
      {1.0f, -2.0f, 1.0f, 1.0f, 0, -1.0f},   // no loop: no wrap
      {3.5f, 2.0f, 1.0f, 1.0f, 1, 5.5f},     // no wrap past the end here
  };
  for (const Case& C : Cases) {
    // Each case sets start, rate, speed and looping afresh, so the time left by the case before
    // has no effect.
    Component->CurrentTime = C.Start;
    Component->PlayRate = C.Rate;
    Component->SetSpeedFactor(C.Speed);
    Component->IsLooping = C.Loop;
    Component->TickPlayback(C.Delta);
    EXPECT_FLOAT_EQ(Component->CurrentTime, C.Expected) << C.Start << " " << C.Delta << " " << C.Rate;
  }
  Component->CurrentTime = 1.0f;
  // Pausing freezes the time whatever the delta is.
  Component->Pause();
  Component->TickPlayback(1.0f);
  EXPECT_EQ(Component->CurrentTime, 1.0f);
  // TogglePlaying returns the new state: true means the paused component now plays.
  EXPECT_TRUE(Component->TogglePlaying());
  Component->SetExternallyDriven(true);
  Component->TickPlayback(1.0f);
  EXPECT_EQ(Component->CurrentTime, 1.0f);
  // False means the component was still playing until this call, so being externally driven was
  // enough to hold back the tick above.
  EXPECT_FALSE(Component->TogglePlaying());
}

TEST_F(PlaybackTest, NegativeSpeedStopsTheTickAndTheProxyHearsSpeedZeroWhilePaused) {
  Component->CurrentTime = 1.0f;
  // The setter stores -2 as 0. The tick then adds 0.5 * 0, and the proxy's motion scale becomes 0
  // as well.
  Component->SetSpeedFactor(-2.0f);
  Component->TickPlayback(0.5f);
  EXPECT_EQ(Component->CurrentTime, 1.0f);
  EXPECT_EQ(Proxy()->MotionScale, 0.0f);
  Component->SetSpeedFactor(3.0f);
  // 1 + 0.25 * 3 = 1.75. The start time is 0, so the proxy's playback time equals CurrentTime.
  Component->TickPlayback(0.25f);
  EXPECT_FLOAT_EQ(Component->CurrentTime, 1.75f);
  EXPECT_EQ(Proxy()->MotionScale, 3.0f);
  EXPECT_FLOAT_EQ(Proxy()->PlaybackTime, 1.75f);
}

TEST_F(PlaybackTest, PlayCommandsSetDirectionAndTime) {
  Component->Pause();
  // Starts from a paused component to show that the command resumes playing, besides jumping to
  // the 4 s end and setting the rate to -1.
  Component->PlayReverseFromEnd();
  EXPECT_EQ(Component->CurrentTime, 4.0f);
  EXPECT_EQ(Component->GetPlayRate(), -1.0f);
  EXPECT_TRUE(Component->IsPlaying());
  EXPECT_TRUE(Component->IsPlayingReversed());
  // A zero tick hands the new direction to the proxy and leaves the time at 4 s.
  Component->TickPlayback(0.0f);
  EXPECT_EQ(Proxy()->IsReversed, 1);
  EXPECT_EQ(Proxy()->PlaybackTime, 4.0f);
  // The rate of -1 turns the positive delta around: 4 - 0.5 = 3.5.
  Component->TickPlayback(0.5f);
  EXPECT_EQ(Component->CurrentTime, 3.5f);

  Component->PlayFromStart();
  EXPECT_EQ(Component->CurrentTime, 0.0f);
  EXPECT_EQ(Component->GetPlayRate(), 1.0f);
  EXPECT_FALSE(Component->IsPlayingReversed());
  Component->CurrentTime = 2.0f;
  // PlayReverse turns the direction but keeps the time at 2 s, whereas PlayReverseFromEnd and
  // PlayFromStart move it.
  Component->PlayReverse();
  EXPECT_EQ(Component->CurrentTime, 2.0f);
  EXPECT_TRUE(Component->IsPlayingReversed());
  Component->Play();
  EXPECT_EQ(Component->GetPlayRate(), 1.0f);
  Component->TickPlayback(0.0f);
  EXPECT_EQ(Proxy()->IsReversed, 0);
}

TEST_F(PlaybackTest, TheProxyGetsTheTimeTheTracksAreEvaluatedAt) {
  Component->SetStartTime(1.0f);
  Component->CurrentTime = 1.25f;
  // The evaluated time is start time plus current time, 1 + 1.25 = 2.25. Frame 2, which starts at
  // 2 s, is the one in effect, and the proxy must get that same 2.25 rather than the bare 1.25.
  Component->TickPlayback(0.0f);
  EXPECT_EQ(Proxy()->PlaybackTime, 2.25f);
  EXPECT_EQ(Component->TrackSettings[0].FrameIndex, 2);

  // A timeline call is ignored unless the component is driven, has a
  // sequence and plays.
  const int32_t Before = Component->GetHandOverCount();
  Component->SetTimeFromTimeline(0.5f, true, false, true);
  EXPECT_EQ(Component->CurrentTime, 1.25f);
  Component->SetExternallyDriven(true);
  // Driven but paused: the call must still be ignored.
  Component->Pause();
  Component->SetTimeFromTimeline(0.5f, true, false, true);
  EXPECT_EQ(Component->CurrentTime, 1.25f);
  EXPECT_EQ(Component->GetHandOverCount(), Before);

  Component->Play();
  Component->SetSpeedFactor(2.0f);
  // With the three flags true, the proxy is told to run reversed, to loop, and to use the speed
  // factor 2 as its motion scale.
  Component->SetTimeFromTimeline(0.5f, true, true, true);
  EXPECT_EQ(Component->CurrentTime, 0.5f);
  EXPECT_EQ(Component->TrackSettings[0].FrameIndex, 1);  // 1.5 s with the start time
  EXPECT_EQ(Proxy()->PlaybackTime, 1.5f);
  EXPECT_EQ(Proxy()->IsReversed, 1);
  EXPECT_EQ(Proxy()->IsLooping, 1);
  EXPECT_EQ(Proxy()->MotionScale, 2.0f);
  // With the flags false the proxy's motion scale is 0, although the component's speed factor is
  // still 2.
  Component->SetTimeFromTimeline(0.75f, false, false, false);
  EXPECT_EQ(Proxy()->MotionScale, 0.0f);
  EXPECT_EQ(Proxy()->IsLooping, 0);
  // The two accepted calls make one hand-over each; Play and SetSpeedFactor in between add none.
  EXPECT_EQ(Component->GetHandOverCount(), Before + 2);
}

TEST_F(PlaybackTest, LocalBoundsFollowTheFramesAroundTheTimeAndTheTrackTransform) {
  // At 1.5 s frames 1 and 2 are shown: x from 1 to 3.
  Component->CurrentTime = 1.5f;
  Component->TickPlayback(0.0f);
  // A reference, so later ticks show through it; the values checked here belong to 1.5 s.
  const BoxSphereBounds& B = Component->LocalBounds;
  // Frame 1 spans x 1..2 and frame 2 spans 2..3. Their union 1..3 has centre 2 and half size 1,
  // while y and z stay 0..1 with centre and half size 0.5.
  EXPECT_FLOAT_EQ(B.Origin.x, 2.0f);
  EXPECT_FLOAT_EQ(B.Origin.y, 0.5f);
  EXPECT_FLOAT_EQ(B.BoxExtent.x, 1.0f);
  EXPECT_FLOAT_EQ(B.BoxExtent.z, 0.5f);
  // The half sizes are 1, 0.5 and 0.5, so the radius is sqrt(1 + 0.25 + 0.25).
  EXPECT_FLOAT_EQ(B.SphereRadius, std::sqrt(1.5f));  // half the diagonal

  // A transform key moves the bounds; the key index is kept per track.
  GeometryTrack* Track = Sequence->Tracks[0];
  Track->AddTransformKey(Translation(10.0f, 0.0f, 0.0f), 0.0f);
  // Setting the current sequence again does nothing, so the component switches to another one and
  // back to rebuild its states with the new key.
  Component->SetSequence(MakeSequence({0.0f, 1.0f}));
  Component->SetSequence(Sequence);
  EXPECT_EQ(Component->TrackSettings[0].TransformKeyIndex, 0);
  // No tick is needed: setting the sequence evaluates it at the current 1.5 s, and the old centre
  // 2 moves by 10.
  EXPECT_FLOAT_EQ(Component->LocalBounds.Origin.x, 12.0f);

  // A frame of its own past the end: only the last frame.
  Component->CurrentTime = 9.0f;
  Component->TickPlayback(0.0f);
  EXPECT_EQ(Component->TrackSettings[0].FrameIndex, 4);
  EXPECT_FLOAT_EQ(Component->LocalBounds.Origin.x, 14.5f);
}

TEST_F(PlaybackTest, TracksAddedAfterTheStatesWereBuiltAreLeftOut) {
  // Added straight to the sequence, without the component being told, so the list of states keeps
  // its one entry.
  Sequence->Tracks.Add(MakeStreamedTrack(Owner, {0.0f, 1.0f}));
  Component->CurrentTime = 2.0f;
  Component->TickPlayback(0.0f);  // evaluates the one track with a state
  EXPECT_EQ(Component->TrackSettings.GetCount(), 1);
  EXPECT_EQ(Component->TrackSettings[0].FrameIndex, 2);
  // Fewer tracks than states: only the tracks that exist.
  Sequence->Tracks.Empty();
  Component->CurrentTime = 3.0f;
  Component->TickPlayback(0.0f);
  // The state keeps the index from 2 s. An index of 3 would mean that a removed track had been
  // evaluated.
  EXPECT_EQ(Component->TrackSettings[0].FrameIndex, 2);
}

TEST_F(PlaybackTest, ReplacingTheSequenceRebuildsStatesAndProxy) {
  const int32_t HandOvers = Component->GetHandOverCount();
  GeometrySequenceProxy* OldProxy = Proxy();
  // Setting the sequence already in use returns false, and neither replaces the proxy nor hands
  // anything over.
  EXPECT_FALSE(Component->SetSequence(Sequence));
  EXPECT_EQ(Proxy(), OldProxy);
  EXPECT_EQ(Component->GetHandOverCount(), HandOvers);

  // The two tracks are chosen so that duration and frame count come from different ones: the first
  // has more frames (3 against 2), the second ends later (2 s against 1 s).
  GeometrySequence* Other = MakeSequence({0.0f, 0.5f, 1.0f});
  Other->Tracks.Add(MakeStreamedTrack(Owner, {0.0f, 2.0f}));
  ASSERT_TRUE(Component->SetSequence(Other));
  EXPECT_EQ(Component->GetSequence(), Other);
  EXPECT_EQ(Component->PlaybackStateWord, 2);
  EXPECT_EQ(Component->TrackSettings.GetCount(), 2);
  EXPECT_EQ(Component->GetDurationSeconds(), 2.0f);
  EXPECT_EQ(Component->GetFrameCount(), 3);  // the longest track
  ASSERT_NE(Proxy(), nullptr);
  EXPECT_EQ(Proxy()->TrackRenderData.GetCount(), 2);

  // A component placed as static geometry keeps its sequence.
  Component->Mobility = ComponentMobilityStatic;
  EXPECT_FALSE(Component->SetSequence(Sequence));
  EXPECT_EQ(Component->GetSequence(), Other);
  bool Warned = false;
  // Matches on verbosity and category only, so the wording of the message is free to change.
  for (const LogCapture::Line& Line : Log.Lines())
    Warned = Warned || (Line.Verbosity == int32_t(LogVerbosity::Warning) && Line.Category == u"GeometrySequence");
  EXPECT_TRUE(Warned);
}

TEST_F(PlaybackTest, MaterialsComeFromOverridesThenFromTheSequence) {
  auto* First = ConstructObject<Material>(Owner);
  auto* Second = ConstructObject<Material>(Owner);
  auto* Override = ConstructObject<Material>(Owner);
  // The sequence's own materials are the fallback for override slots that are null.
  Sequence->AuxArray.Add(First);
  Sequence->AuxArray.Add(Second);
  Component->OverrideMaterials.Add(nullptr);
  Component->OverrideMaterials.Add(Override);
  EXPECT_EQ(Component->GetMaterialCount(), 2);
  EXPECT_EQ(Component->GetMaterial(0), First);  // an unset override
  EXPECT_EQ(Component->GetMaterial(1), Override);
  // An index outside the materials, negative or too large, gives null.
  EXPECT_EQ(Component->GetMaterial(2), nullptr);
  EXPECT_EQ(Component->GetMaterial(-1), nullptr);
}

TEST_F(PlaybackTest, DestructionLetsGoOfTheSequence) {
  // The component is still registered at this point, so destruction itself has to drop the
  // sequence and the states.
  Component->StartDestruction();
  EXPECT_EQ(Component->GetSequence(), nullptr);
  EXPECT_EQ(Component->PlaybackStateWord, 0);
  EXPECT_TRUE(Component->TrackSettings.IsEmpty());
}

TEST(GeometrySequencePlaceableTest, ItsRootIsASequenceComponent) {
  TestWorldScope Scope;
  // The downcast holds because the class passed to SpawnEntity is GeometrySequencePlaceable.
  auto* Placed = static_cast<GeometrySequencePlaceable*>(
      Scope.GetWorld().SpawnEntity(GeometrySequencePlaceable::StaticClass()));
  ASSERT_NE(Placed, nullptr);
  ASSERT_NE(Placed->Component, nullptr);
  EXPECT_EQ(Placed->GetRootComponent(), Placed->Component);
  EXPECT_EQ(Placed->Component->GetOuter(), Placed);
}

TEST(GeometrySequenceModuleTest, SettingsAreRegisteredWithTheirDefaultsAndFlags) {
  struct Case {
    const char16_t* Name;
    SettingKind Kind;
    uint32_t Flags;
    float Default;
  };
  // Flags are compared as whole values: RequestAheadSeconds is the one entry without bit 0x20.
  const Case Cases[] = {
      {u"GeometrySequence.DecodeTiming", SettingKind::Int32, 0x60, 0.0f},
      {u"GeometrySequence.Interpolate", SettingKind::Int32, 0x60, 1.0f},
      {u"GeometrySequence.StreamAheadSeconds", SettingKind::Float, 0x60, GeometrySequenceConstants::StreamAheadDefault},
      {u"GeometrySequence.Reserved", SettingKind::Int32, 0x60, 0.0f},
      {u"GeometrySequence.RequestAheadSeconds", SettingKind::Float, 0x40,
       GeometrySequenceConstants::RequestAheadDefault},
      {u"GeometrySequence.StreamBehindSeconds", SettingKind::Float, 0x60,
       GeometrySequenceConstants::StreamBehindDefault},
  };
  for (const Case& C : Cases) {
    SettingEntry* Entry = GetSettingsRegistry().FindByName(C.Name);
    ASSERT_NE(Entry, nullptr);
    EXPECT_EQ(Entry->GetKind(), C.Kind);
    EXPECT_EQ(Entry->GetFlags(), C.Flags);
    EXPECT_NE(std::u16string_view(Entry->GetHelp()), u"");
    // Integer settings are widened to float so that one Default column serves both kinds. This
    // reads the live value, so a test that changes a setting has to put it back.
    const float Value = C.Kind == SettingKind::Int32 ? float(*Entry->GetInt32Pointer()) : *Entry->GetFloatPointer();
    EXPECT_EQ(Value, C.Default);
  }
  EXPECT_EQ(GeometrySequenceInterpolate.GetForCurrentThread(), 1);
  EXPECT_EQ(GeometrySequenceStreamBehindSeconds.GetForCurrentThread(), GeometrySequenceConstants::StreamBehindDefault);
}

TEST(GeometrySequenceModuleTest, OtherThreadsReadTheSecondCopyOnceTheMainThreadIsKnown) {
  // Slot 0 is the copy the main thread reads, slot 1 the one for other threads.
  int32_t* Slots = GeometrySequenceInterpolate.GetValuePointer();
  ASSERT_NE(Slots, nullptr);
  const int32_t Saved = Slots[1];
  // 7 differs from the default 1 in slot 0, so the value a thread gets tells which copy it read.
  Slots[1] = 7;
  const uint32_t SavedId = MainThreadId.load();
  // The first read below expects copy 0, which holds only while the flag is still false on entry.
  const bool SavedIsSet = MainThreadIdIsSet.load();
  int32_t Before = -1;
  std::thread([&] { Before = GeometrySequenceInterpolate.GetForCurrentThread(); }).join();
  EXPECT_EQ(Before, 1);  // main thread unknown: every thread reads copy 0
  // The id is stored before the flag, so a thread that sees the flag set also finds the id that
  // belongs to it.
  MainThreadId.store(GetCurrentThreadId());
  MainThreadIdIsSet.store(true);
  int32_t Other = -1;
  std::thread([&] { Other = GeometrySequenceInterpolate.GetForCurrentThread(); }).join();
  EXPECT_EQ(Other, 7);
  EXPECT_EQ(GeometrySequenceInterpolate.GetForCurrentThread(), 1);
  // Undone in reverse order: the flag goes back first, so it is not left set beside an outdated
  // id.
  MainThreadIdIsSet.store(SavedIsSet);
  MainThreadId.store(SavedId);
  Slots[1] = Saved;
}

TEST(GeometrySequenceModuleTest, ThreeModulesAreRegisteredByName) {
  ModuleRegistry& Registry = GetModuleRegistry();
  struct Case {
    int32_t Index;
    const char16_t* Name;
    size_t Length;
  };
  // The lengths pin the literal names themselves, since comparing a registration with the same
  // constant would not notice a changed name.
  const Case Cases[] = {{GeometrySequenceModuleRegistrationIndex, GeometrySequenceModuleName, 13},
                        {GeometryTimelineModuleRegistrationIndex, GeometryTimelineModuleName, 19},
                        {AssetPlaybackTimelineModuleRegistrationIndex, AssetPlaybackTimelineModuleName, 24}};
  for (const Case& C : Cases) {
    EXPECT_EQ(std::u16string_view(C.Name).size(), C.Length);
    ASSERT_TRUE(Registry.Registrations.IsValidIndex(C.Index));
    const ModuleRegistration& Entry = Registry.Registrations[C.Index];
    EXPECT_EQ(std::u16string_view(Entry.GetName()), std::u16string_view(C.Name));
    EXPECT_EQ(Entry.Key, LiteralNameKey::FromLiteral(C.Name).Hash);
    EXPECT_EQ(Entry.Flag, 1);
    EXPECT_TRUE(Registry.IsAvailable(C.Name));
  }
  ModuleInterface* Runtime = Registry.Load(GeometrySequenceModuleName);
  EXPECT_NE(dynamic_cast<GeometrySequenceModule*>(Runtime), nullptr);
  ModuleInterface* Timeline = Registry.Load(GeometryTimelineModuleName);
  ASSERT_NE(Timeline, nullptr);
  // Shows that the second name loads a different module class, not the first one again.
  EXPECT_EQ(dynamic_cast<GeometrySequenceModule*>(Timeline), nullptr);
  Registry.Unload(GeometrySequenceModuleName);
  Registry.Unload(GeometryTimelineModuleName);
}

// Scripts reach the commands and accessors by name; each call lands on the
// component's own operation (clamps included).
TEST_F(PlaybackTest, ScriptsCallTheCommandsAndAccessorsByName) {
  // Calls Name with a block that Fill prepares; Read sees the block after.
  auto Call = [&](const char16_t* Name, auto&& Fill, auto&& Read) {
    ReflectedFunction* Function = Component->FindFunctionIfPresent(InternedName(Name));
    ASSERT_NE(Function, nullptr) << Narrow(String(Name));
    ScriptParameterBlock Block(Function);
    Fill(Block);
    ASSERT_TRUE(Component->CallFunction(Function, Block.GetData())) << Narrow(String(Name));
    Read(Block);
  };
  auto None = [](ScriptParameterBlock&) {};
  auto Run = [&](const char16_t* Name) { Call(Name, None, None); };
  // The slot type is deduced from the argument, so the literal has to match the parameter: 250.0f
  // for a float, true for a bool.
  auto Set = [&](const char16_t* Name, auto Value) {
    Call(Name, [&](ScriptParameterBlock& B) {
      auto* Slot = B.GetParameter<decltype(Value)>(u"Value");
      ASSERT_NE(Slot, nullptr);
      *Slot = Value;
    }, None);
  };
  // The result of Name; Unset goes in first, so a call that writes nothing
  // shows.
  auto Get = [&](const char16_t* Name, auto Unset) {
    decltype(Unset) Result = Unset;
    Call(Name, [&](ScriptParameterBlock& B) {
      auto* Slot = B.GetParameter<decltype(Unset)>(u"ReturnValue");
      ASSERT_NE(Slot, nullptr);
      *Slot = Unset;
    }, [&](ScriptParameterBlock& B) { Result = *B.GetParameter<decltype(Unset)>(u"ReturnValue"); });
    return Result;
  };

  // 250 lies above the limit, so the stored maximum shows that the script call goes through the
  // clamping setter.
  Set(u"SetSpeedFactor", 250.0f);
  EXPECT_EQ(Component->SpeedFactor, GeometrySequenceConstants::SpeedFactorMax);
  EXPECT_EQ(Get(u"GetSpeedFactor", 0.0f), GeometrySequenceConstants::SpeedFactorMax);
  Set(u"SetLooping", true);
  EXPECT_TRUE(Get(u"IsLooping", false));
  Run(u"Pause");
  EXPECT_FALSE(Get(u"IsPlaying", true));
  EXPECT_TRUE(Get(u"TogglePlaying", false));  // paused, so now playing
  EXPECT_TRUE(Component->IsPlaying());
  Run(u"PlayReverse");
  EXPECT_TRUE(Get(u"IsPlayingReversed", false));
  EXPECT_EQ(Get(u"GetPlayRate", 0.0f), -1.0f);
  Run(u"Play");
  EXPECT_EQ(Get(u"GetPlayRate", 0.0f), 1.0f);
  Set(u"SetStartTime", -3.0f);
  EXPECT_EQ(Get(u"GetStartTime", 0.0f), -3.0f);  // stored unclamped
  Component->CurrentTime = 1.25f;
  EXPECT_EQ(Get(u"GetEffectivePlaybackTime", 0.0f), 1.25f);  // used clamped to 0
  Run(u"ResetTime");
  EXPECT_EQ(Component->CurrentTime, 0.0f);
  EXPECT_EQ(Get(u"GetDurationSeconds", -1.0f), Component->GetDurationSeconds());
  EXPECT_EQ(Get(u"GetFrameCount", int32_t(-1)), 5);
  Set(u"SetExternallyDriven", true);
  EXPECT_TRUE(Get(u"IsExternallyDriven", false));

  auto* Shown = ConstructObject<Material>(Owner);
  Sequence->AuxArray.Add(Shown);
  EXPECT_EQ(Get(u"GetMaterialCount", int32_t(0)), 1);
  ReflectedObject* Found = nullptr;
  Call(u"GetMaterial", [](ScriptParameterBlock& B) { *B.GetParameter<int32_t>(u"Index") = 0; },
       [&](ScriptParameterBlock& B) { Found = *B.GetParameter<ReflectedObject*>(u"ReturnValue"); });
  EXPECT_EQ(Found, Shown);

  // The second sequence must be a different object, as SetSequence returns false for the one in
  // use.
  GeometrySequence* Other = MakeSequence({0.0f, 2.0f});
  bool Replaced = false;
  Call(u"SetSequence", [&](ScriptParameterBlock& B) { *B.GetParameter<GeometrySequence*>(u"Sequence") = Other; },
       [&](ScriptParameterBlock& B) { Replaced = *B.GetParameter<bool>(u"ReturnValue"); });
  EXPECT_TRUE(Replaced);
  EXPECT_EQ(Get(u"GetSequence", static_cast<GeometrySequence*>(nullptr)), Other);
  EXPECT_EQ(Get(u"GetHostPointer", static_cast<ReflectedObject*>(nullptr)), Owner);

  // The call takes effect because the script calls above left the component externally driven and
  // playing, and it has a sequence.
  Call(u"SetTimeFromTimeline", [](ScriptParameterBlock& B) {
    *B.GetParameter<float>(u"Time") = 1.0f;
    *B.GetParameter<bool>(u"UseSpeed") = true;
    *B.GetParameter<bool>(u"Loop") = true;
  }, None);
  EXPECT_EQ(Component->CurrentTime, 1.0f);
}
