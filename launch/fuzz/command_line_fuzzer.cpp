// Feeds arbitrary text through the command-line readers: the switch tests
// (CommandLineHasSwitch, CommandLineGetValue, CommandLineGetInt) with names
// taken from the text itself, the host tokenizer, and the rebuild of a
// command line from the platform's argument list. Properties: tokens joined
// again with AppendCommandLineArgument read back as the same tokens; the
// rebuilt line splits into the same arguments; the host takes the rebuilt
// line exactly when it fits its limit. The launch module's own switches
// are read as start-up reads them: the frame and time limits, -Modules,
// the project token, the plain tokens and switches, -LogLevel. Nothing may
// crash, loop, leak or hit undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/startup/config.h"
#include "host/fuzz/fuzz_input.h"
#include "host/testing/config_testing.h"
#include "launch/application.h"
#include "launch/builtin_engine.h"
#include "launch/launch_switches.h"
#include "launch/startup_modules.h"
#include "launch/startup_operations.h"
#include "platform/command_line.h"
#include "platform/utf_text.h"

namespace {

std::vector<std::u16string> Tokens(const char16_t* Text) {
  std::vector<std::u16string> Out;
  const size_t Length = std::char_traits<char16_t>::length(Text);
  const char16_t* Cursor = Text;
  String Token;
  while (ParseCommandLineTokens(Token, Cursor)) {
    Out.emplace_back(Token.GetText(), size_t(Token.GetLength()));
    // Every token moves the cursor on, within the text, so the walk ends.
    FuzzCheck(Cursor > Text && Cursor <= Text + Length && Out.size() <= Length);
  }
  return Out;
}

std::vector<std::u16string> PlatformArguments(const std::u16string& Line) {
  int32_t Count = 0;
  char16_t** Vector = CommandLineToArgvW(Line.c_str(), &Count);
  FuzzCheck(Vector != nullptr);
  std::vector<std::u16string> Out;
  for (int32_t i = 1; i < Count; ++i) Out.emplace_back(Vector[i]);
  LocalFree(Vector);
  return Out;
}

void ProbeSwitches(const char16_t* Line, const char16_t* Name) {
  CommandLineHasSwitch(Line, Name);
  String Value;
  const bool HasValue = CommandLineGetValue(Line, Name, Value);
  int32_t Number = 0;
  if (CommandLineGetInt(Line, Name, Number)) FuzzCheck(HasValue);
}

// The launch module's own readers of the line, as the start-up runs them:
// the frame and time limits (refused values are warnings), the modules
// asked for, the project token and the plain tokens and switches, the log
// level. A limit that is taken is a whole number of frames or a time, 0 or
// more and at most 10^15.
void CheckLaunchSwitches(const std::u16string& Text) {
  QuietFuzzLog();
  if (Text.size() > size_t(CommandLineStore::MaxLength)) return;
  const ScopedCommandLine Line(Text.c_str());
  const ScopedConfigurationObject NoConfiguration;
  static Application* App = new Application();
  App->FrameLimit = DefaultFrameLimit;
  App->TimeLimit = 0.0;
  ApplyCommandLineLimits(*App);
  FuzzCheck(App->FrameLimit <= uint64_t(1e15));
  FuzzCheck(App->TimeLimit >= 0.0 && App->TimeLimit <= 1e15);
  PlanStartupModules();
  String Path, Name;
  if (ParseProjectToken(Text.c_str(), Path, Name)) FuzzCheck(!Name.IsEmpty());
  DynArray<String> Plain, Switches;
  SplitCommandLineTokens(Text.c_str(), Plain, Switches);
  FuzzCheck(size_t(Plain.GetCount() + Switches.GetCount()) <= Text.size());
  String Level;
  CommandLineGetValue(Text.c_str(), LaunchSwitches::LogLevel, Level);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::u16string Text = FuzzText(Data, Size);

  // Names to look for: each token with its '=' part cut off, and two fixed.
  const std::vector<std::u16string> Read = Tokens(Text.c_str());
  for (size_t i = 0; i < Read.size() && i < 8; ++i) {
    const std::u16string Name = Read[i].substr(0, Read[i].find(u'='));
    ProbeSwitches(Text.c_str(), Name.c_str());
  }
  ProbeSwitches(Text.c_str(), u"FrameLimit");
  ProbeSwitches(Text.c_str(), u"-K");

  std::u16string Joined;
  for (const std::u16string& Token : Read) {
    if (!Joined.empty()) Joined.push_back(u' ');
    AppendCommandLineArgument(Joined, Token);
  }
  FuzzCheck(Tokens(Joined.c_str()) == Read);

  const std::u16string Platform = u"app " + Text;
  if (RebuildCommandLineFromText(Platform.c_str())) {
    const std::u16string Rebuilt(RebuiltCommandLine.GetText(), size_t(RebuiltCommandLine.GetLength()));
    FuzzCheck(PlatformArguments(u"app" + Rebuilt) == PlatformArguments(Platform));
    const std::u16string Previous = GetCommandLineText();
    FuzzCheck(CommandLineStore::Set(Rebuilt.c_str()) == (Rebuilt.size() <= size_t(CommandLineStore::MaxLength)));
    CommandLineStore::Set(Previous.c_str());
  }
  CheckLaunchSwitches(Text);
  return 0;
}
