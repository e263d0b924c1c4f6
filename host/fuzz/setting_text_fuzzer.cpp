// Feeds arbitrary text through the setting and number texts: the strict
// whole-text parsers of the registries (integers, reals, booleans), the
// run-time library's lenient conversions and numeric-text test, the console
// keyword step, and the settings registry's set-from-text on a setting of
// each kind, and console lines through the registry's command runner.
// Properties: a number the strict parsers accept reads back the
// same from its own printed form; a setting that takes a text takes its own
// text form back to the same value, and one that refuses a text keeps its
// value. Nothing may crash, leak or hit undefined behaviour.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "host/fuzz/fuzz_input.h"
#include "host/text/registry_text.h"
#include "host/startup/settings.h"
#include "host/text/text_parsing.h"
#include "platform/command_line.h"
#include "platform/utf_text.h"

namespace {

bool SameDouble(double A, double B) { return std::memcmp(&A, &B, sizeof(A)) == 0 || (std::isnan(A) && std::isnan(B)); }

void CheckStrictParsers(const std::u16string& Text) {
  int32_t Int = 0;
  if (detail::ParseInt32(Text, Int)) {
    int32_t Again = 0;
    FuzzCheck(detail::ParseInt32(WidenUtf8(std::to_string(Int)), Again) && Again == Int);
  }
  double Double = 0.0;
  if (detail::ParseDouble(Text, Double)) {
    char Printed[64];
    std::snprintf(Printed, sizeof(Printed), "%.17g", Double);
    double Again = 0.0;
    FuzzCheck(detail::ParseDouble(WidenUtf8(Printed), Again) && SameDouble(Again, Double));
  }
  float Float = 0.0f;
  if (detail::ParseFloat(Text, Float)) FuzzCheck(!std::isfinite(Float) || std::fabs(Float) <= 3.4028235e38f);
  bool Bool = false;
  detail::ParseBool(Text, Bool);
}

void CheckLenientConversions(const std::u16string& Text, uint8_t Base) {
  WideToInt32(Text.c_str());
  WideToInt64(Text.c_str());
  WideToUInt64(Text.c_str(), int32_t(Base % 40));
  WideToDouble(Text.c_str());
  IsNumericText(Text.c_str());
  TextToBool(Text.c_str());
  const char16_t* Cursor = Text.c_str();
  if (ConsumeCommandKeyword(Cursor, u"set")) FuzzCheck(Cursor > Text.c_str() && Cursor <= Text.c_str() + Text.size());
}

// A setting that takes Text must take its own text form back to the same
// value; one that refuses Text keeps its value.
void CheckSetting(SettingEntry* Entry, const std::u16string& Text) {
  const String Before = Entry->GetText();
  if (!Entry->SetFromText(Text.c_str(), SetByCode)) {
    FuzzCheck(Entry->GetText() == Before);
    return;
  }
  const String After = Entry->GetText();
  FuzzCheck(Entry->SetFromText(After.GetText(), SetByCode));
  FuzzCheck(Entry->GetText() == After);
}

}  // namespace

// A line typed at the console: the text as it is, and after the name of a
// command (with arguments, or with an output) or of a setting. A known
// name runs (a command always, a setting when the text sets it or asks for
// its value); a command with arguments gets the line's tokens after its
// name, each of them a token of the line.
void CheckConsoleLine(const std::u16string& Input, uint8_t Choice) {
  static std::vector<std::u16string> Arguments;
  static int32_t Outputs = 0;
  static const bool Registered = [] {
    GetSettingsRegistry().RegisterCommandWithArguments(
        u"fuzz.Echo", u"", CommandWithArguments::CreateLambda([](const DynArray<String>& Given) {
          Arguments.clear();
          for (const String& Each : Given) Arguments.emplace_back(Each.GetText());
        }), 0);
    GetSettingsRegistry().RegisterCommandWithOutput(
        u"fuzz.Report", u"", CommandWithOutput::CreateLambda([](LogSink* Output) { Outputs += Output != nullptr; }), 0);
    return true;
  }();
  (void)Registered;
  // Settings of their own: a console write outranks the checks' writes.
  static SettingEntry* const ConsoleInt = GetSettingsRegistry().RegisterInt32Setting(u"fuzz.ConsoleInt", 5, u"", 0);
  static SettingEntry* const ConsoleText =
      GetSettingsRegistry().RegisterTextSetting(u"fuzz.ConsoleText", u"default", u"", 0);
  (void)ConsoleInt;
  (void)ConsoleText;
  static const char16_t* const Names[] = {u"fuzz.Echo ", u"fuzz.Report ", u"fuzz.ConsoleInt ", u"fuzz.ConsoleText ",
                                          u""};
  const std::u16string Line = Names[Choice % 5] + Input;
  Arguments.assign(1, u"(not run)");
  struct Quiet : LogSink {
    void Write(const char16_t*, int32_t, const char16_t*) override {}
  } Output;
  const bool Ran = GetSettingsRegistry().RunCommandLine(Line.c_str(), nullptr, &Output);
  if (Choice % 5 == 0) {
    FuzzCheck(Ran);
    // Every argument is one of the line's tokens.
    std::vector<std::u16string> Tokens;
    const char16_t* Cursor = Line.c_str();
    std::u16string Token;
    while (ReadCommandLineArgument(Cursor, Token)) Tokens.push_back(Token);
    FuzzCheck(!Tokens.empty() && Arguments.size() == Tokens.size() - 1);
    for (size_t i = 0; i < Arguments.size(); ++i) FuzzCheck(Arguments[i] == Tokens[i + 1]);
  }
  if (Choice % 5 == 1) FuzzCheck(Ran && Outputs > 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // Refused texts are warnings: keep them off the console.
  QuietFuzzLog();
  static SettingEntry* const Int = GetSettingsRegistry().RegisterInt32Setting(u"fuzz.Int", 5, u"", 0);
  static SettingEntry* const Float = GetSettingsRegistry().RegisterFloatSetting(u"fuzz.Float", 0.5f, u"", 0);
  static SettingEntry* const Bool = GetSettingsRegistry().RegisterBoolSetting(u"fuzz.Bool", 0, u"", 0);
  static SettingEntry* const Text = GetSettingsRegistry().RegisterTextSetting(u"fuzz.Text", u"default", u"", 0);
  if (Size == 0) return 0;

  const std::u16string Input = FuzzText(Data + 1, Size - 1);
  CheckStrictParsers(Input);
  CheckLenientConversions(Input, Data[0]);
  for (SettingEntry* Entry : {Int, Float, Bool, Text}) CheckSetting(Entry, Input);
  CheckConsoleLine(Input, Data[0]);
  return 0;
}
