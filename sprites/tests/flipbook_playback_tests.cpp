/*
 * Checks how flipbooks map times to key frames and how a component plays them. The fixture builds
 * flipbooks and components under one package object, and most tests run a table of cases with
 * fresh objects for each, so no playback state carries over. Lookups and durations come first,
 * then ticking with wraps, stops and announcements, then what a key-frame change does to the
 * cached index, render data and collision. The expected times nearly all rest on the standard
 * flipbook of 1.5 seconds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "host/physics/collision_setup.h"
#include "host/objects/field_declarations.h"
#include "host/objects/script_delegate.h"
#include "sprites/sprite_components.h"

// Counts the end-of-playback announcements it hears.
class FlipbookTestListener : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(FlipbookTestListener, ReflectedObject)

 public:
  FlipbookTestListener() = default;
  // Delegates find this function by its name, so the registration below and the InternedName calls
  // in the tests must change along with it.
  void OnFinished() { ++Heard; }
  int32_t Heard = 0;
};
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(FlipbookTestListener, u"/Script/SpriteTests", 0,
    REFLECTED_FUNCTION_NO_PARAMETERS(OnFinished))

namespace {

// Every ordered comparison with this value is false, so a range check written the wrong way round
// lets it through.
constexpr float NotANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float Infinity = std::numeric_limits<float>::infinity();

class FlipbookPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override { Package = ConstructObject(GetModuleRootClass(), nullptr, nullptr); }

  // Key frames of the given frame counts, each with its own sprite and
  // collision setup.
  Flipbook* MakeFlipbook(float FramesPerSecond, const std::vector<int32_t>& FrameCounts) {
    Flipbook* Book = ConstructObject<Flipbook>(Package);
    Book->FramesPerSecond = FramesPerSecond;
    for (int32_t Count : FrameCounts) {
      // A distinct sprite and collision setup for each key frame lets a test tell from the pointer
      // alone which key frame was picked.
      Sprite* FrameSprite = ConstructObject<Sprite>(Package);
      FrameSprite->CollisionSetup = ConstructObject<CollisionSetup>(Package);
      Book->KeyFrames.Add(FlipbookKeyFrame{});
      Book->KeyFrames.Last().FrameSprite = FrameSprite;
      Book->KeyFrames.Last().FrameCount = Count;
    }
    return Book;
  }
  // The 2 + 1 + 3 frames at 4 per second: ends at 0.5, 0.75 and 1.5 s.
  Flipbook* MakeStandardFlipbook() { return MakeFlipbook(4.0f, {2, 1, 3}); }

  // Book may be null, which gives a component without a flipbook. Going through SetFlipbook also
  // brings the cached key-frame index up to date, which later tests rely on.
  FlipbookComponent* MakeComponent(Flipbook* Book) {
    FlipbookComponent* C = ConstructObject<FlipbookComponent>(Package);
    C->SetFlipbook(Book);
    return C;
  }

  ReflectedObject* Package = nullptr;
};

TEST_F(FlipbookPlaybackTest, KeyFrameAtTime) {
  struct Case {
    float FramesPerSecond;
    std::vector<int32_t> Frames;
    float Time;
    bool Clamp;
    int32_t Expected;
  };
  // A key frame covers the times after the previous one's end, up to and including its own. At 4
  // per second, 0.6 s is 2.4 frames, past the first 2 and within the next 1, so the index is 1.
  // Negative and not-a-number times give -1, or 0 when clamped. A rate that is zero, negative or
  // not a number gives key frame 0, and a flipbook without key frames gives -1 even when clamped.
  const std::vector<Case> Cases = {
      {4, {2, 1, 3}, 0.0f, false, 0},     {4, {2, 1, 3}, 0.5f, false, 0},   // a boundary: the earlier one
      {4, {2, 1, 3}, 0.6f, false, 1},     {4, {2, 1, 3}, 0.75f, false, 1},
      {4, {2, 1, 3}, 1.4f, false, 2},     {4, {2, 1, 3}, 9.0f, false, 2},   // past the end: the last
      {4, {2, 1, 3}, -0.1f, false, -1},   {4, {2, 1, 3}, -0.1f, true, 0},
      {4, {2, 1, 3}, NotANumber, false, -1}, {4, {2, 1, 3}, NotANumber, true, 0},
      {0, {2, 1, 3}, 5.0f, false, 0},     {-2, {2, 1, 3}, 5.0f, false, 0},
      {NotANumber, {2, 1, 3}, 0.2f, false, 0},
      {4, {}, 0.2f, false, -1},           {4, {}, -1.0f, true, -1},         {0, {}, 1.0f, true, -1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << "fps " << C.FramesPerSecond << " frames " << C.Frames.size() << " time "
                                    << C.Time << " clamp " << C.Clamp);
    Flipbook* Book = MakeFlipbook(C.FramesPerSecond, C.Frames);
    EXPECT_EQ(Book->GetKeyFrameIndexAtTime(C.Time, C.Clamp), C.Expected);
    // An expected -1 means no sprite, so it must not be used to index KeyFrames.
    Sprite* Expected = C.Expected >= 0 ? Book->KeyFrames[C.Expected].FrameSprite : nullptr;
    EXPECT_EQ(Book->GetSpriteAtTime(C.Time, C.Clamp), Expected);
  }
}

TEST_F(FlipbookPlaybackTest, DurationsAndFrameIndex) {
  Flipbook* Standard = MakeStandardFlipbook();
  EXPECT_EQ(Standard->GetTotalFrameCount(), 6);
  EXPECT_FLOAT_EQ(Standard->GetTotalDuration(), 1.5f);
  // A rate of zero or not a number gives a duration of exactly zero instead of an infinite or
  // undefined one. A negative rate is still divided by: 2 / -2 = -1.
  EXPECT_EQ(MakeFlipbook(0.0f, {2, 1, 3})->GetTotalDuration(), 0.0f);
  EXPECT_EQ(MakeFlipbook(NotANumber, {2})->GetTotalDuration(), 0.0f);
  EXPECT_FLOAT_EQ(MakeFlipbook(-2.0f, {2})->GetTotalDuration(), -1.0f);
  // Stored frame counts may be anything: the total saturates.
  EXPECT_EQ(MakeFlipbook(4.0f, {INT32_MAX, 5})->GetTotalFrameCount(), INT32_MAX);
  EXPECT_EQ(MakeFlipbook(4.0f, {INT32_MIN, -5})->GetTotalFrameCount(), INT32_MIN);
  // Valid key frames are 0 to 2, so 3 and -1 are the first indices outside at either end.
  EXPECT_EQ(Standard->GetSpriteAtKeyFrame(3), nullptr);
  EXPECT_EQ(Standard->GetSpriteAtKeyFrame(-1), nullptr);

  struct Case {
    float FramesPerSecond;
    std::vector<int32_t> Frames;
    float Time;
    int32_t Expected;
  };
  // The frame is time times rate, cut to a whole number and kept within 0 and the total less one:
  // 0.99 * 15 = 14.85 gives 14, then 9. The product for 1.0e30 does not fit an int32_t, so it has
  // to be limited before it is converted.
  const std::vector<Case> Cases = {
      {15, {4, 6}, 0.99f, 9},  // 14 clamped to the last of 10
      {15, {4, 6}, 0.2f, 3},   {15, {4, 6}, -1.0f, 0},   {15, {4, 6}, 1.0e30f, 9},
      {15, {4, 6}, NotANumber, 0}, {0, {2, 1, 3}, 3.0f, 0}, {15, {}, 1.0f, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << "fps " << C.FramesPerSecond << " time " << C.Time);
    FlipbookComponent* Component = MakeComponent(MakeFlipbook(C.FramesPerSecond, C.Frames));
    // Written straight to the field, so that GetFrameIndex meets the raw time without any work
    // SetPlaybackTime would do.
    Component->PlaybackTime = C.Time;
    EXPECT_EQ(Component->GetFrameIndex(), C.Expected);
  }
  // Without a flipbook the counts and times are zero, but the rate falls back to the default, so
  // turning a frame number into a time still has a divisor.
  FlipbookComponent* Empty = MakeComponent(nullptr);
  EXPECT_EQ(Empty->GetFrameIndex(), 0);
  EXPECT_EQ(Empty->GetDuration(), 0.0f);
  EXPECT_EQ(Empty->GetDurationInFrames(), 0);
  EXPECT_EQ(Empty->GetFramesPerSecond(), FlipbookDefaultFramesPerSecond);
}

// One tick of a 1.5 s flipbook; the listener counts the announcements.
TEST_F(FlipbookPlaybackTest, AdvanceWrapsStopsAndAnnounces) {
  struct Case {
    const char* Name;
    bool Looping;
    bool Backwards;
    // A negative rate and backwards playback each turn the direction round, so both together play
    // forwards.
    float Rate;
    float Start;
    float Delta;
    float ExpectedTime;
    bool ExpectedPlaying;
    int32_t ExpectedAnnouncements;
  };
  // Looping brings the time back by whole lengths: 1.4 + 0.3 = 1.7 becomes 0.2, and 0.1 - 0.3 =
  // -0.2 becomes 1.3. Only a time beyond the length wraps, so 1.0 + 2.0 = 3.0 ends on 1.5 and not
  // on 0. Near ten million, neighbouring floats are 1 apart, so 0.25 - 1.0e7 rounds to -1.0e7; its
  // remainder of -1.0 plus 1.5 gives 0.5. A wrap is never announced, only a stop is.
  const std::vector<Case> Cases = {
      {"forward inside", true, false, 1, 0.2f, 0.3f, 0.5f, true, 0},
      {"forward wrap", true, false, 1, 1.4f, 0.3f, 0.2f, true, 0},
      {"forward wrap of several turns", true, false, 1, 1.4f, 3.2f, 0.1f, true, 0},  // 4.6 3.1 1.6 0.1
      {"forward wrap onto an exact multiple ends on the length", true, false, 1, 1.0f, 2.0f, 1.5f, true, 0},
      {"backward wrap", true, true, 1, 0.1f, 0.3f, 1.3f, true, 0},
      {"negative rate plays backwards", true, false, -1, 1.0f, 0.3f, 0.7f, true, 0},
      {"negative rate with backwards plays forwards", true, true, -1, 1.0f, 0.3f, 1.3f, true, 0},
      {"not looping stops at the end", false, false, 1, 1.4f, 0.3f, 1.5f, false, 1},
      {"not looping stops at the start", false, true, 1, 0.1f, 0.3f, 0.0f, false, 1},
      {"landing on the end does not stop", false, false, 1, 1.0f, 0.5f, 1.5f, true, 0},
      // A step of millions of turns ends at once, at the exact remainder.
      {"huge forward step", true, false, 1, 1.0f, 1.0e7f, 0.5f, true, 0},        // 10000001 mod 1.5
      {"huge backward step", true, true, 1, 0.25f, 1.0e7f, 0.5f, true, 0},       // -1e7 (rounded) mod 1.5
      {"infinite step keeps the time", true, false, 1, 0.4f, Infinity, 0.4f, true, 0},
      {"not-a-number step keeps the time", true, true, 1, 0.4f, NotANumber, 0.4f, true, 0},
      {"infinite backward step keeps the time", true, true, 1, 0.4f, Infinity, 0.4f, true, 0},
      {"infinite step without looping keeps the time", false, false, 1, 0.4f, Infinity, 0.4f, true, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    FlipbookComponent* Component = MakeComponent(MakeStandardFlipbook());
    auto* Listener = ConstructObject<FlipbookTestListener>(Package);
    ScriptMulticastDelegate::AddUnique(Component->PlaybackFinished, Listener, InternedName(u"OnFinished"));
    Component->SetLooping(C.Looping);
    if (C.Backwards) Component->Reverse();
    Component->SetPlayRate(C.Rate);
    Component->SetPlaybackTime(C.Start);
    Component->Tick(C.Delta);
    // The tolerance absorbs the rounding of sums such as 1.4 + 3.2 less three lengths. A result
    // that is not a number fails here as well.
    EXPECT_NEAR(Component->GetPlaybackTime(), C.ExpectedTime, 1e-4f);
    EXPECT_EQ(Component->IsPlaying(), C.ExpectedPlaying);
    EXPECT_EQ(Listener->Heard, C.ExpectedAnnouncements);
    // Whatever path the tick took, the cached index must agree with a fresh lookup of the time it
    // ended on.
    EXPECT_EQ(Component->CachedKeyFrameIndex,
              Component->Flipbook->GetKeyFrameIndexAtTime(Component->GetPlaybackTime(), false));
  }
}

TEST_F(FlipbookPlaybackTest, EndOfPlaybackIsAnnouncedOnce) {
  FlipbookComponent* Component = MakeComponent(MakeStandardFlipbook());
  auto* Listener = ConstructObject<FlipbookTestListener>(Package);
  ScriptMulticastDelegate::AddUnique(Component->PlaybackFinished, Listener, InternedName(u"OnFinished"));
  Component->SetLooping(false);
  // The first tick reaches 1.0, inside the flipbook; the second would reach 2.0, so it stops at
  // 1.5 and announces.
  Component->Tick(1.0f);
  Component->Tick(1.0f);
  EXPECT_EQ(Listener->Heard, 1);
  EXPECT_FALSE(Component->IsPlaying());
  Component->Tick(1.0f);  // stopped: nothing moves
  EXPECT_EQ(Listener->Heard, 1);
  EXPECT_EQ(Component->GetPlaybackTime(), 1.5f);
  // Playing again from the start runs to the end and announces again.
  Component->PlayFromStart();
  EXPECT_EQ(Component->GetPlaybackTime(), 0.0f);
  // Looping is still off after PlayFromStart, so a single step of 2.0 from zero passes the end and
  // stops again.
  Component->Tick(2.0f);
  EXPECT_EQ(Listener->Heard, 2);
}

TEST_F(FlipbookPlaybackTest, KeyFrameChangesRefreshRenderDataAndCollision) {
  struct Case {
    uint8_t CollisionFrameMode;
    int32_t ExpectedPhysicsRefreshes;  // per key-frame change
  };
  // Mode 1 takes collision from the first key frame and mode 2 from the current one, so only in
  // mode 2 does a key-frame change alter the physics state.
  for (const Case& C : {Case{1, 0}, Case{2, 1}}) {
    SCOPED_TRACE(int(C.CollisionFrameMode));
    Flipbook* Book = MakeStandardFlipbook();
    Book->CollisionFrameMode = C.CollisionFrameMode;
    FlipbookComponent* Component = MakeComponent(Book);
    ASSERT_EQ(Component->CachedKeyFrameIndex, 0);
    // Building the component may already have raised these counters, so the checks below compare
    // with the values taken here.
    const int32_t DataBefore = Component->GetRenderDataInvalidationCount();
    const int32_t PhysicsBefore = Component->GetPhysicsStateRefreshCount();
    Component->SetPlaybackTime(0.4f);  // same key frame: nothing
    EXPECT_EQ(Component->GetRenderDataInvalidationCount(), DataBefore);
    Component->SetPlaybackTime(0.6f);
    EXPECT_EQ(Component->CachedKeyFrameIndex, 1);
    EXPECT_EQ(Component->GetRenderDataInvalidationCount(), DataBefore + 1);
    EXPECT_EQ(Component->GetPhysicsStateRefreshCount(), PhysicsBefore + C.ExpectedPhysicsRefreshes);
    // A forward wrap from key frame 1 passes the end (2), then the start (0).
    Component->SetPlaybackTime(0.7f);
    Component->Tick(1.0f);  // 1.7 -> 0.2
    EXPECT_EQ(Component->CachedKeyFrameIndex, 0);
    // One change came from 0 to 1 and two from the wrap, 1 to 2 and 2 to 0. The move to 0.7 stayed
    // within key frame 1 and added none.
    EXPECT_EQ(Component->GetRenderDataInvalidationCount(), DataBefore + 3);
    // A negative time has no key frame in the component.
    Component->SetPlaybackTime(-0.1f);
    EXPECT_EQ(Component->CachedKeyFrameIndex, -1);
  }
}

// Storing a time that is not a number keeps the key frame shown; the next
// real time moves it again.
TEST_F(FlipbookPlaybackTest, ANotANumberTimeKeepsTheKeyFrame) {
  FlipbookComponent* Component = MakeComponent(MakeStandardFlipbook());
  // Key frame 1 differs from both answers a lookup gives for not-a-number, -1 and clamped 0, so
  // keeping it cannot be mistaken for a new lookup.
  Component->SetPlaybackTime(0.6f);
  ASSERT_EQ(Component->CachedKeyFrameIndex, 1);
  const int32_t DataBefore = Component->GetRenderDataInvalidationCount();
  Component->SetPlaybackTime(NotANumber);
  EXPECT_TRUE(std::isnan(Component->GetPlaybackTime()));
  EXPECT_EQ(Component->CachedKeyFrameIndex, 1);
  EXPECT_EQ(Component->GetRenderDataInvalidationCount(), DataBefore);
  Component->SetPlaybackTime(1.0f);
  EXPECT_EQ(Component->CachedKeyFrameIndex, 2);
}

TEST_F(FlipbookPlaybackTest, CollisionSetupByFrameMode) {
  Flipbook* Book = MakeStandardFlipbook();
  FlipbookComponent* Component = MakeComponent(Book);
  // On key frame 2 the first and the current collision setups are different objects, so modes 1
  // and 2 can be told apart.
  Component->SetPlaybackTime(1.0f);  // key frame 2
  CollisionSetup* First = Book->KeyFrames[0].FrameSprite->CollisionSetup;
  CollisionSetup* Current = Book->KeyFrames[2].FrameSprite->CollisionSetup;
  struct Case {
    uint8_t Mode;
    CollisionSetup* Expected;
  };
  for (const Case& C : {Case{0, nullptr}, Case{1, First}, Case{2, Current}}) {
    Book->CollisionFrameMode = C.Mode;
    // For modes 0 and 2 this is the wrong answer, so returning the cached value as it stands would
    // fail.
    Component->CachedCollisionSetup = First;  // always recomputed
    EXPECT_EQ(Component->GetCollisionSetup(), C.Expected) << int(C.Mode);
    EXPECT_EQ(Component->CachedCollisionSetup, C.Expected) << int(C.Mode);
  }
  // The loop left the flipbook in mode 2, which needs a current key frame; a negative time has
  // none.
  Component->SetPlaybackTime(-1.0f);  // no key frame
  EXPECT_EQ(Component->GetCollisionSetup(), nullptr);
  // In mode 1 the first key frame decides, and one without a sprite has no setup to give.
  Book->KeyFrames[0].FrameSprite = nullptr;
  Book->CollisionFrameMode = 1;
  EXPECT_EQ(Component->GetCollisionSetup(), nullptr);
  EXPECT_EQ(MakeComponent(nullptr)->GetCollisionSetup(), nullptr);
}

TEST_F(FlipbookPlaybackTest, CommandsAndSetters) {
  Flipbook* Book = MakeStandardFlipbook();
  FlipbookComponent* Component = MakeComponent(Book);
  EXPECT_TRUE(Component->IsPlaying() && Component->IsLooping() && !Component->IsReversing());

  Component->ReverseFromEnd();
  EXPECT_EQ(Component->GetPlaybackTime(), 1.5f);
  EXPECT_TRUE(Component->IsReversing());
  EXPECT_TRUE(Component->IsActive());
  // Stopping clears both the playing and the reversing flag but leaves the time where it was.
  Component->Stop();
  EXPECT_FALSE(Component->IsPlaying());
  EXPECT_FALSE(Component->IsReversing());
  EXPECT_EQ(Component->GetPlaybackTime(), 1.5f);
  Component->Play();
  EXPECT_TRUE(Component->IsPlaying() && !Component->IsReversing());

  // 0.75 s is exactly the end of key frame 1, and a boundary belongs to the earlier key frame.
  Component->SetPlaybackFrame(3);  // 3 / 4 fps
  EXPECT_EQ(Component->GetPlaybackTime(), 0.75f);
  EXPECT_EQ(Component->CachedKeyFrameIndex, 1);
  Component->SetPlayRate(2.0f);
  EXPECT_EQ(Component->CachedKeyFrameIndex, 1);  // the rate alone changes nothing else

  // The same flipbook again is refused and keeps the time; a new one rewinds.
  const int32_t StateBefore = Component->GetRenderStateInvalidationCount();
  EXPECT_FALSE(Component->SetFlipbook(Book));
  EXPECT_EQ(Component->GetPlaybackTime(), 0.75f);
  EXPECT_EQ(Component->GetRenderStateInvalidationCount(), StateBefore);
  Component->SetPlayRate(1.0f);
  EXPECT_TRUE(Component->SetFlipbook(MakeFlipbook(10.0f, {5})));
  EXPECT_EQ(Component->GetPlaybackTime(), 0.0f);
  EXPECT_EQ(Component->CachedKeyFrameIndex, 0);
  EXPECT_EQ(Component->GetRenderStateInvalidationCount(), StateBefore + 1);
  EXPECT_TRUE(Component->IsPlaying());  // the flags stay
  // Null counts as a change of flipbook, so the call succeeds and no key frame is left.
  EXPECT_TRUE(Component->SetFlipbook(nullptr));
  EXPECT_EQ(Component->CachedKeyFrameIndex, -1);
  Component->SetPlaybackFrame(30);  // the default rate without a flipbook
  EXPECT_FLOAT_EQ(Component->GetPlaybackTime(), 30.0f / FlipbookDefaultFramesPerSecond);
}

TEST_F(FlipbookPlaybackTest, TracksThePlayedFlipbook) {
  TrackedFieldList Tracked;
  MakeComponent(nullptr)->AddTrackedFields(Tracked);
  ASSERT_EQ(Tracked.GetCount(), 1);
  EXPECT_EQ(Tracked[0].Field, FindFieldByName(FlipbookComponent::StaticClass(), FlipbookTrackedFieldName));
  // Needed beside the equality above, which would also hold if both sides were null.
  EXPECT_NE(Tracked[0].Field, nullptr);
}

}  // namespace
