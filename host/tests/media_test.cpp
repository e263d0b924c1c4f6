/*
 * Checks how the media module picks player factories and keeps its registrations, how the media
 * clock ticks its sinks, how sources answer option lookups and when two float ranges are equal.
 * Factories and back ends are registered by reference, and a factory is found again by address.
 * Several tests work on the one module shared by the process, so they must undo their
 * registrations and load the module again if they unloaded it.
 */
#include "host/media/media.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/testing/text_testing.h"

namespace {

// Claims a URL by its prefix alone and creates no player, so a test can see which factory was
// chosen without opening media.
class SchemeFactory final : public MediaPlayerFactory {
 public:
  explicit SchemeFactory(const char16_t* Scheme) : Scheme(Scheme) {}
  bool CanPlayUrl(const String& Url, DynArray<DisplayText>* Errors) const override {
    if (Url.StartsWith(Scheme.GetText())) return true;
    if (Errors) Errors->Add(DisplayText::FromString(String(u"not mine: ") += Scheme));
    return false;
  }
  SharedRef<MediaPlayer> CreateMediaPlayer(MediaEventSink&) const override { return {}; }
  String GetPlayerName() const override { return Scheme; }
  DisplayText GetDisplayName() const override { return DisplayText::FromString(Scheme); }
  bool SupportsFeature(int32_t) const override { return false; }
  String Scheme;
};

class TickLog final : public MediaClockSink {
 public:
  TickLog(std::vector<std::string>& Log, const char* Name) : Log(Log), Name(Name) {}
  void TickClock(int64_t DeltaTicks) override { Log.push_back(Name + std::to_string(DeltaTicks)); }
  std::vector<std::string>& Log;
  std::string Name;
};

TEST(MediaModule, FindsTheFirstFactoryThatPlaysAUrl) {
  MediaModule* Module = LoadMediaModule();
  ASSERT_NE(Module, nullptr);
  SchemeFactory Files(u"file://"), AlsoFiles(u"file"), Images(u"img://");
  Module->RegisterPlayerFactory(Files);
  Module->RegisterPlayerFactory(AlsoFiles);
  Module->RegisterPlayerFactory(Images);
  Module->RegisterPlayerFactory(Files);  // kept once
  EXPECT_EQ(Module->GetPlayerFactories().GetCount(), 3);

  EXPECT_EQ(Module->FindPlayerFactory(u"file://a.mp4", nullptr), &Files);
  EXPECT_EQ(Module->FindPlayerFactory(u"img://shots", nullptr), &Images);
  DynArray<DisplayText> Errors;
  EXPECT_EQ(Module->FindPlayerFactory(u"rtsp://cam", &Errors), nullptr);
  EXPECT_EQ(Errors.GetCount(), 3);  // one text from each factory asked

  Module->UnregisterPlayerFactory(Files);
  EXPECT_EQ(Module->FindPlayerFactory(u"file://a.mp4", nullptr), &AlsoFiles);
  // The factories are locals of this test; one left registered would be a dangling reference in
  // the shared module.
  Module->UnregisterPlayerFactory(AlsoFiles);
  Module->UnregisterPlayerFactory(Images);
  EXPECT_TRUE(Module->GetPlayerFactories().IsEmpty());
}

TEST(MediaModule, KeepsEachBackEndOnce) {
  struct NamedBackEnd final : MediaBackEnd {
    String GetBackEndName() const override { return u"test"; }
  } BackEnd;
  // A module of its own, apart from the loaded one, so there is nothing to restore.
  MediaModule Module;
  Module.AddPlatformBackEnd(BackEnd);
  Module.AddPlatformBackEnd(BackEnd);
  ASSERT_EQ(Module.GetPlatformBackEnds().GetCount(), 1);
  Module.RemovePlatformBackEnd(BackEnd);
  EXPECT_TRUE(Module.GetPlatformBackEnds().IsEmpty());
}

TEST(MediaModuleRegistration, LeavesOnlyTheModuleStillLoaded) {
  MediaModuleRegistration Stays;
  MediaModule* Joined = Stays.Join();
  ASSERT_NE(Joined, nullptr);
  EXPECT_EQ(Stays.Leave(), Joined);
  EXPECT_EQ(Stays.Leave(), nullptr);  // left once

  // The media module shuts down first; a later Leave must not touch it.
  MediaModuleRegistration Outlived;
  ASSERT_NE(Outlived.Join(), nullptr);
  ASSERT_TRUE(GetModuleRegistry().Unload(MediaModuleName));
  // Leave answers null once the module is unloaded, so the caller is not handed the stale pointer
  // it got from Join.
  EXPECT_EQ(Outlived.Leave(), nullptr);
  EXPECT_NE(LoadMediaModule(), nullptr);  // loads again for the tests after
}

TEST(MediaClock, TicksLiveSinksOncePerTickInOrder) {
  std::vector<std::string> Log;
  MediaClock Clock;
  auto First = MakeShared<TickLog>(Log, "a");
  auto Second = MakeShared<TickLog>(Log, "b");
  Clock.AddSink(First);
  Clock.AddSink(Second);
  Clock.AddSink(First);
  Clock.Tick(5);
  EXPECT_EQ(Log, (std::vector<std::string>{"a5", "b5"}));

  // The clock does not keep a sink alive; a gone one is dropped.
  Second.Reset();
  Clock.Tick(7);
  EXPECT_EQ(Log.back(), "a7");
  EXPECT_EQ(Log.size(), 3u);
  EXPECT_EQ(Clock.GetSinkCount(), 1);
  // First is still alive, so the silence of the next tick comes from the removal.
  Clock.RemoveSink(First.Get());
  Clock.Tick(9);
  EXPECT_EQ(Log.size(), 3u);
}

TEST(MediaSource, OptionsMapAnswersWhatASourceDoesNot) {
  struct PlainSource final : MediaSource {
    String GetUrl() const override { return u"x://"; }
    bool Validate() const override { return true; }
  } Source;
  Source.SetMediaOption(InternedName(u"Name"), String(u"first"));
  Source.SetMediaOption(InternedName(u"Name"), String(u"second"));
  Source.SetMediaOption(InternedName(u"Count"), int64_t(-3));
  EXPECT_EQ(Narrow(Source.GetMediaOptionString(InternedName(u"Name"), u"none")), "second");
  EXPECT_EQ(Source.GetMediaOptionInt(InternedName(u"Count"), 1), -3);
  // Unknown names and values of the other kind give the default.
  EXPECT_EQ(Narrow(Source.GetMediaOptionString(InternedName(u"Missing"), u"none")), "none");
  // Name holds a string at this point, so asking for a number gives the default 4 and no
  // conversion is tried.
  EXPECT_EQ(Source.GetMediaOptionInt(InternedName(u"Name"), 4), 4);
  EXPECT_EQ(Narrow(Source.GetMediaOptionString(InternedName(u"Count"), u"none")), "none");
  // A name holds one value of one kind, so the number takes the place of the string.
  Source.SetMediaOption(InternedName(u"Name"), int64_t(12));
  EXPECT_EQ(Source.GetMediaOptionInt(InternedName(u"Name"), 0), 12);
  // Names are interned: a spelling in other letter case is the same option.
  EXPECT_EQ(Source.GetMediaOptionInt(InternedName(u"NAME"), 0), 12);
}

TEST(MediaFloatRanges, EmptyRangesAreEqualAndOpenBoundsIgnoreTheirValues) {
  using K = FrameBoundKind;
  // Each range lists the lower kind and value, then the upper. From 3 to 1 is empty because the
  // bounds cross, and from 5 to 5 with both ends exclusive because no point is left; with both
  // ends inclusive, 2 to 2 still holds one point.
  const struct {
    FloatRange A, B;
    bool Equal;
  } Cases[] = {
      {{K::Inclusive, 3, K::Inclusive, 1}, {K::Exclusive, 5, K::Exclusive, 5}, true},  // two different empty ranges
      {{K::Inclusive, 1, K::Exclusive, 1}, {K::Inclusive, 0, K::Inclusive, 1}, false},  // empty and not
      {{K::Inclusive, 0, K::Inclusive, 1}, {K::Inclusive, 0, K::Inclusive, 1}, true},
      {{K::Inclusive, 0, K::Inclusive, 1}, {K::Exclusive, 0, K::Inclusive, 1}, false},
      {{K::Open, 7, K::Inclusive, 1}, {K::Open, -2, K::Inclusive, 1}, true},  // an open bound's value is no part
      {{K::Inclusive, 2, K::Inclusive, 2}, {K::Inclusive, 2, K::Inclusive, 2}, true},  // one point is not empty
      {{K::Open, 0, K::Open, 0}, {K::Open, 1, K::Open, 2}, true},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(FloatRange::Equals(C.A, C.B), C.Equal);
    // Swapped operands must give the same answer, so that neither side's emptiness or open bound
    // is looked at alone.
    EXPECT_EQ(FloatRange::Equals(C.B, C.A), C.Equal);
  }
}

}  // namespace
