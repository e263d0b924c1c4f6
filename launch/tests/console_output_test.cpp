// Console output and the small operations of the launch module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/startup/modules.h"
#include "launch/console_output.h"
#include "launch/launch_services.h"
#include "launch/raw_input_manager.h"
#include "launch/tests/launch_test_support.h"
#include "platform/invalid_parameter.h"

namespace {

// Points standard output at a pipe while it lives and hands back what was
// written.
class CapturedStdout {
 public:
  CapturedStdout() {
    // Text that stdio still buffers belongs to the real output; left unflushed, it would come out
    // in the pipe and count as captured.
    std::fflush(stdout);
    EXPECT_EQ(pipe(Pipe), 0);
    // With a non-blocking read end, an empty pipe ends the loop in Take instead of hanging the
    // test, even if some copy of the write end is still open.
    fcntl(Pipe[0], F_SETFL, O_NONBLOCK);
    Saved = dup(1);
    dup2(Pipe[1], 1);
  }
  ~CapturedStdout() { Restore(); }
  // Ends the capture before reading, so later output goes to the real standard output and a second
  // call returns an empty string. Nothing drains the pipe until then: a test that writes more than
  // the pipe holds would block.
  std::string Take() {
    Restore();
    std::string Out;
    char Buffer[4096];
    ssize_t Read;
    while ((Read = read(Pipe[0], Buffer, sizeof(Buffer))) > 0) Out.append(Buffer, size_t(Read));
    return Out;
  }

 private:
  // Runs from Take and again from the destructor; a negative Saved marks the work as done, so
  // descriptors are not closed twice.
  void Restore() {
    if (Saved < 0) return;
    // Must come before the dup2: buffered text flushed after it would miss the capture.
    std::fflush(stdout);
    dup2(Saved, 1);
    close(Saved);
    close(Pipe[1]);
    Saved = -1;
  }
  int Pipe[2] = {-1, -1};
  int Saved = -1;
};

struct InvalidParameterReached {};
// Throwing leaves PrintToStdout at the handler call, so it does not carry on with the null format.
void ThrowOnInvalidParameter(const char16_t*, const char16_t*, const char16_t*, uint32_t, uintptr_t) {
  throw InvalidParameterReached{};
}

class ConsoleTest : public LaunchTest {};

}  // namespace

TEST(PrintToStdout, ANullFormatGoesToTheInvalidParameterHandler) {
  InvalidParameterHandlerFunction Previous = SetInvalidParameterHandler(&ThrowOnInvalidParameter);
  EXPECT_THROW(PrintToStdout(nullptr), InvalidParameterReached);
  SetInvalidParameterHandler(Previous);
}

TEST(PrintToStdout, WritesUtf8AndCountsCharacters) {
  CapturedStdout Capture;
  // The count is of characters, not bytes: three letters, '=', '3' and the newline make 6, while
  // the UTF-8 text takes 8 bytes.
  EXPECT_EQ(PrintToStdout(u"%s=%d\n", u"\u00e9t\u00e9", 3), 6);
  EXPECT_EQ(Capture.Take(), "\xC3\xA9t\xC3\xA9=3\n");
}

TEST_F(ConsoleTest, TheConsoleSinkTakesItsLimitsFromTheSwitches) {
  struct Case {
    const char16_t* Switches;
    uint8_t Limit;
  } Cases[] = {{u"", 4}, {u" -VerboseLog", 5}, {u" -VeryVerboseLog", 7}, {u" -VerboseLog -VeryVerboseLog", 7}};
  // The sink takes its limit while it is constructed, so the command line is set first. With both
  // switches the higher limit, 7, wins. A failure shows the length of the switch text (0, 12, 16
  // or 28), which tells the cases apart.
  for (const Case& Each : Cases) {
    CommandLineStore::Set(Each.Switches);
    ConsoleLogSink Sink;
    EXPECT_EQ(Sink.VerbosityLimit, Each.Limit) << std::u16string(Each.Switches).size();
    EXPECT_EQ(Sink.BaseFlags[0], 0);
    EXPECT_EQ(Sink.BaseFlags[1], 1);
  }
}

TEST_F(ConsoleTest, WithoutStandardOutputTheLimitIsZeroWhateverTheSwitches) {
  CommandLineStore::Set(u" -VeryVerboseLog");
  std::fflush(stdout);
  const int Saved = dup(1);
  close(1);
  ConsoleLogSink Sink;
  // Standard output is back before the checks, so that their failure messages can be seen.
  dup2(Saved, 1);
  close(Saved);
  EXPECT_EQ(Sink.VerbosityLimit, 0);
  EXPECT_EQ(Sink.WriteToConsole, 0);
}

TEST_F(ConsoleTest, ALineAtTheLimitIsWrittenAndOneAboveItIsNot) {
  CommandLineStore::Set(u"");
  LogLineModeCurrent = 0;
  LogCategoriesShown = 1;
  // Declared before the sink, which looks at standard output when it is constructed and has to
  // find the pipe there.
  CapturedStdout Capture;
  ConsoleLogSink Sink;  // standard output is a pipe: lines go through the stream
  ASSERT_EQ(Sink.WriteToConsole, 0);
  Sink.Write(u"at the limit", LogVerbosity::Display, u"Test");
  Sink.Write(u"above the limit", LogVerbosity::Log, u"Test");
  Sink.Write(u"a warning", LogVerbosity::Warning, nullptr);
  // The Display line carries only its category; the warning, given a null category, carries only
  // its verbosity.
  EXPECT_EQ(Capture.Take(), "Test: at the limit\nWarning: a warning\n");
  LogLineModeCurrent = 1;
}

TEST_F(ConsoleTest, LineModesStampTheLine) {
  String Line;
  LogLineModeCurrent = 2;
  CommandLineStore::Set(u"");
  CapturedStdout Capture;
  ConsoleLogSink Sink;
  Sink.Write(u"stamped", LogVerbosity::Display, nullptr);
  // Seconds since the process started, then the line.
  EXPECT_THAT(Capture.Take(), ::testing::MatchesRegex("\\[ *[0-9]+\\.[0-9][0-9][0-9]\\]stamped\n"));
  LogLineModeCurrent = 1;
}

TEST_F(ConsoleTest, TheRawInputManagerIsTheModulesManager) {
  auto Handler = SharedRef<InputEventHandler, RefMode::Plain>(new InputEventHandler());
  SharedRef<RawInputDeviceManager, RefMode::Plain> Owner;
  SharedRef<RawInputDeviceManager, RefMode::Plain> Copy = CreateRawInputManager(Owner, {Handler});
  ASSERT_TRUE(Owner);
  EXPECT_EQ(Copy.Get(), Owner.Get());
  EXPECT_EQ(Owner.GetSharedReferenceCount(), 3) << "the module, the owner and the copy";
  EXPECT_EQ(FindRawInputManager(), Owner.Get());
  EXPECT_EQ(Handler.GetSharedReferenceCount(), 2) << "the manager keeps the handler";
  EXPECT_TRUE(Owner->HasDeviceSupport()) << "the HID parser library is in the in-process table";
  EXPECT_TRUE(Owner->GetDevices().IsEmpty()) << "no device source is set";
  // A second manager replaces the first in the owner.
  RawInputDeviceManager* First = Owner.Get();
  CreateRawInputManager(Owner, {Handler});
  EXPECT_NE(Owner.Get(), First);
  EXPECT_EQ(Copy.GetSharedReferenceCount(), 1) << "the owner released its reference to the first";
  Copy.Reset();
  // Resetting Copy destroys the first manager and its reference to the handler, leaving the test's
  // own and the second manager's.
  EXPECT_EQ(Handler.GetSharedReferenceCount(), 2);
}

namespace {
class Backend : public PrunableFeature {
 public:
  Backend(std::u16string Name, bool Available) : Name(std::move(Name)), Available(Available) {}
  bool IsAvailable() const override { return Available; }
  int32_t GetNameCount() const override { return 1; }
  const char16_t* GetName(int32_t) const override { return Name.c_str(); }
  std::u16string Name;
  bool Available;
};
}  // namespace

TEST_F(ConsoleTest, FeaturePruningKeepsTheAvailableOrTheSelectedImplementations) {
  struct Case {
    const char16_t* Switches;
    std::vector<std::u16string> Kept;
  } Cases[] = {
      {u"", {u"Vulkan", u"Null"}},                           // the unavailable one goes
      {u" -Feature=Null", {u"Null"}},                         // only the selected one stays
      {u" -Feature=Metal", {}},                               // selected but unavailable: gone too
      {u" -KeepAllFeatures -Feature=Null", {u"Vulkan", u"Metal", u"Null"}},
  };
  // The backends are locals of the loop body, so each case registers its own three and takes them
  // all out again, pruned or not, before they go out of scope.
  for (const Case& Each : Cases) {
    Backend Vulkan(u"Vulkan", true), Metal(u"Metal", false), Null(u"Null", true);
    FeatureRegistry& Registry = GetFeatureRegistry();
    for (Backend* B : {&Vulkan, &Metal, &Null}) Registry.Register(PrunedFeatureName, B);
    CommandLineStore::Set(Each.Switches);
    PruneFeatureImplementations();
    std::vector<std::u16string> Kept;
    // This Each hides the case of the outer loop. The cast holds because the implementations under
    // this name are the Backend objects registered above.
    for (void* Each : Registry.GetImplementations(PrunedFeatureName)) {
      Kept.push_back(static_cast<Backend*>(Each)->Name);
    }
    EXPECT_EQ(Kept, Each.Kept) << std::u16string(Each.Switches).size();
    for (Backend* B : {&Vulkan, &Metal, &Null}) Registry.Unregister(PrunedFeatureName, B);
  }
}
