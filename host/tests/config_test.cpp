/*
 * Checks two text readers: a config store that maps file, section and key to one or more values,
 * and the functions that split a command line into tokens. Config text goes in through
 * LoadFromText, which returns the number of malformed lines, or through LoadFile; typed getters
 * then parse the stored text on request. The tests compare return values, output arguments left
 * alone on failure, and captured warnings. The limits on warnings and file size live in a shared
 * settings registry, so a test that changes one sets the default again at its end.
 */
#include "host/startup/config.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/startup/setting_holder.h"
#include "host/testing/config_testing.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/log_capture.h"
#include "host/testing/log_search.h"
#include "host/testing/text_testing.h"

namespace {

// One text with both comment styles, blanks around a key and its value, a quoted value, a repeated
// key, a vector whose parts are out of order, and a section opened again in another case. Every
// line is well formed, so loading it reports 0 malformed lines.
constexpr const char* SampleFile =
    "; a comment\n"
    "# another comment\n"
    "[Engine]\n"
    "ClassPath=/Script/Launch.BuiltInEngine\n"
    "  Spaced Key  =  padded value  \n"
    "Quoted=\"  keeps blanks  \"\n"
    "Enabled=Yes\n"
    "Count=42\n"
    "Mask=0xFFFFFFFF\n"
    "Scale=0.25\n"
    "Path=first\n"
    "Path=second\n"
    "Position=(Y=2, X=1.5 ,Z=-3)\n"
    "[engine]\n"
    "Later=merged into the same section\n";

class ConfigStoreTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so no test reads from a store that
  // loaded only in part.
  void SetUp() override { ASSERT_EQ(Store.LoadFromText(u"Engine", SampleFile), 0); }
  ConfigStore Store;
};

TEST_F(ConfigStoreTest, ReadsEachKindOfValue) {
  String Text;
  EXPECT_TRUE(Store.GetString(u"Engine", u"ClassPath", Text, u"Engine"));
  EXPECT_EQ(Text, u"/Script/Launch.BuiltInEngine");
  // Section, key and file names match in any case. The blanks around the key and the value were
  // dropped at loading, while the blank inside each was kept.
  EXPECT_TRUE(Store.GetString(u"ENGINE", u"spaced key", Text, u"engine"));
  EXPECT_EQ(Text, u"padded value");
  EXPECT_TRUE(Store.GetString(u"Engine", u"Quoted", Text, nullptr));  // null = default file
  // The quotes are removed but the blanks inside them stay, unlike the unquoted value above.
  EXPECT_EQ(Text, u"  keeps blanks  ");
  // This key stands under the second header, [engine], and is found because both headers name one
  // section.
  EXPECT_TRUE(Store.GetString(u"Engine", u"Later", Text, u"Engine"));

  bool Enabled = false;
  EXPECT_TRUE(Store.GetBool(u"Engine", u"Enabled", Enabled, u"Engine"));
  EXPECT_TRUE(Enabled);
  int32_t Count = 0;
  EXPECT_TRUE(Store.GetInt(u"Engine", u"Count", Count, u"Engine"));
  EXPECT_EQ(Count, 42);
  // 0xFFFFFFFF is too large for a positive int32_t; it is accepted as a pattern of 32 bits, and
  // all bits set reads as -1.
  EXPECT_TRUE(Store.GetInt(u"Engine", u"Mask", Count, u"Engine"));
  EXPECT_EQ(Count, -1);
  float Scale = 0;
  EXPECT_TRUE(Store.GetFloat(u"Engine", u"Scale", Scale, u"Engine"));
  // 0.25 is a power of two and has an exact float and double form, so comparing without a
  // tolerance is sound.
  EXPECT_EQ(Scale, 0.25f);
  double Precise = 0;
  EXPECT_TRUE(Store.GetDouble(u"Engine", u"Scale", Precise, u"Engine"));
  EXPECT_EQ(Precise, 0.25);
  float Position[3] = {0, 0, 0};
  EXPECT_TRUE(Store.GetVector(u"Engine", u"Position", Position, u"Engine"));
  // The parts are placed by their letter, not by their position: Y=2 comes first in the text and
  // still lands in index 1.
  EXPECT_EQ(Position[0], 1.5f);
  EXPECT_EQ(Position[1], 2.0f);
  EXPECT_EQ(Position[2], -3.0f);
}

TEST_F(ConfigStoreTest, RepeatedKeysFormAnArrayInFileOrder) {
  // The array starts with an entry of its own to show that the getter replaces the contents and
  // does not append to them.
  DynArray<String> Paths{u"stale"};
  EXPECT_TRUE(Store.GetStringArray(u"Engine", u"Path", Paths, u"Engine"));
  EXPECT_EQ(Paths, (DynArray<String>{u"first", u"second"}));
  String First;
  // Asking for a single value of a repeated key gives the first one in the file.
  EXPECT_TRUE(Store.GetString(u"Engine", u"Path", First, u"Engine"));
  EXPECT_EQ(First, u"first");
  EXPECT_FALSE(Store.GetStringArray(u"Engine", u"Missing", Paths, u"Engine"));
  // A missing key empties the array. The getters for single values behave differently: they leave
  // the caller's variable as it was.
  EXPECT_TRUE(Paths.IsEmpty());
}

TEST_F(ConfigStoreTest, MissingOrUnparsableValuesLeaveTheDefault) {
  struct Case {
    const char16_t* Section;
    const char16_t* Key;
    const char16_t* File;
  };
  // Each row goes through all five typed getters. The first three fail in the lookup of key,
  // section and file; the last finds its text but cannot parse it as any of the types.
  const Case Cases[] = {
      {u"Engine", u"NoSuchKey", u"Engine"},  // missing key
      {u"NoSuchSection", u"Count", u"Engine"},
      {u"Engine", u"Count", u"NoSuchFile"},
      {u"Engine", u"ClassPath", u"Engine"},  // present, but not a number, bool or vector
  };
  for (const Case& Each : Cases) {
    // The iterator pair narrows each UTF-16 unit to a char, which works here because the keys are
    // plain ASCII.
    SCOPED_TRACE(std::string(Each.Key, Each.Key + std::u16string_view(Each.Key).size()));
    // The starting values are neither zero nor false, so a getter that cleared its output before
    // failing would be noticed.
    int32_t Int = 7;
    float Float = 7.5f;
    double Double = 8.5;
    bool Bool = true;
    float Vector[3] = {1, 2, 3};
    EXPECT_FALSE(Store.GetInt(Each.Section, Each.Key, Int, Each.File));
    EXPECT_FALSE(Store.GetFloat(Each.Section, Each.Key, Float, Each.File));
    EXPECT_FALSE(Store.GetDouble(Each.Section, Each.Key, Double, Each.File));
    EXPECT_FALSE(Store.GetBool(Each.Section, Each.Key, Bool, Each.File));
    EXPECT_FALSE(Store.GetVector(Each.Section, Each.Key, Vector, Each.File));
    EXPECT_EQ(Int, 7);
    EXPECT_EQ(Float, 7.5f);
    EXPECT_EQ(Double, 8.5);
    EXPECT_TRUE(Bool);
    EXPECT_EQ(Vector[2], 3.0f);
  }
  String Text = u"default";
  EXPECT_FALSE(Store.GetString(u"Engine", u"NoSuchKey", Text, u"Engine"));
  EXPECT_EQ(Text, u"default");
}

TEST(ConfigStore, MalformedLinesAreLoggedWithFileAndLineAndTheRestLoads) {
  ConfigStore Store;
  LogCapture Warnings;
  const int32_t Malformed = Store.LoadFromText(u"Game",
                                               "Orphan=before any section\n"  // line 1
                                               "[Good]\n"
                                               "First=1\n"
                                               "no equals sign here\n"        // line 4
                                               "=no key\n"                    // line 5
                                               "[Broken\n"                    // line 6
                                               "Lost=in the broken section\n"  // line 7
                                               "[Good]\n"
                                               "Second=2\n");
  EXPECT_EQ(Malformed, 5);
  EXPECT_TRUE(LogContains(Warnings, u"\"Game\", line 1:"));
  EXPECT_TRUE(LogContains(Warnings, u"\"Game\", line 4:"));
  EXPECT_TRUE(LogContains(Warnings, u"\"Game\", line 5:"));
  EXPECT_TRUE(LogContains(Warnings, u"\"Game\", line 6:"));
  EXPECT_TRUE(LogContains(Warnings, u"\"Game\", line 7:"));
  int32_t Value = 0;
  EXPECT_TRUE(Store.GetInt(u"Good", u"First", Value, u"Game"));
  EXPECT_EQ(Value, 1);
  // The second [Good] header ends the skipping and adds to the section that already holds First.
  EXPECT_TRUE(Store.GetInt(u"Good", u"Second", Value, u"Game"));
  EXPECT_EQ(Value, 2);
}

TEST(ConfigStore, LoadsFromDiskAndFlushesChangesBack) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  const auto Directory = std::filesystem::temp_directory_path() /
                         ("config_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(Directory);
  {
    std::ofstream Out(Directory / "Game.ini", std::ios::binary);
    // The file begins with a UTF-8 byte order mark. It has to be dropped before parsing, or the
    // first line would not start with '[' and Port would have no section.
    Out << "\xEF\xBB\xBF[Net]\nPort=7777\nbroken line\n";
  }
  const std::u16string DirectoryText(Directory.u16string());
  ConfigStore Store;
  {
    LogCapture Malformed;
    // The malformed third line costs a warning only: the load still succeeds, and Port is readable
    // afterwards.
    ASSERT_TRUE(Store.LoadFile(u"Game", DirectoryText.c_str(), 0x3000000, 0));
    // A line of a file read from disk is reported by the file's path.
    std::u16string Expected = u"\"";
    Expected += (Directory / "Game.ini").u16string();
    Expected += u"\", line 3:";
    EXPECT_TRUE(LogContains(Malformed, Expected.c_str()));
  }
  int32_t Port = 0;
  EXPECT_TRUE(Store.GetInt(u"Net", u"Port", Port, u"Game"));
  EXPECT_EQ(Port, 7777);

  // SetString replaces the value, so 7777 is gone after this, while AddString adds a value under
  // its key.
  Store.SetString(u"Net", u"Port", u"8888", u"Game");
  Store.AddString(u"Net", u"Peer", u" padded ", u"Game");
  // Flush is given just the file's name, so the store has to remember the path it loaded the file
  // from.
  ASSERT_TRUE(Store.Flush(u"Game"));

  // A second store is used so that the values must come from the disk and not from the memory of
  // the first.
  ConfigStore Reloaded;
  ASSERT_TRUE(Reloaded.LoadFile(u"Game", DirectoryText.c_str()));
  EXPECT_TRUE(Reloaded.GetInt(u"Net", u"Port", Port, u"Game"));
  EXPECT_EQ(Port, 8888);
  String Peer;
  EXPECT_TRUE(Reloaded.GetString(u"Net", u"Peer", Peer, u"Game"));
  // An unquoted value loses its outer blanks when read, so these survive only if the writer
  // protected them.
  EXPECT_EQ(Peer, u" padded ");

  LogCapture Warnings;
  EXPECT_FALSE(Reloaded.LoadFile(u"Missing", DirectoryText.c_str()));
  EXPECT_TRUE(LogContains(Warnings, u"Missing.ini"));
  // A failed load still leaves an entry for the file, so HasFile says that the name is known, not
  // that its contents were read.
  EXPECT_TRUE(Reloaded.HasFile(u"Missing"));
  std::filesystem::remove_all(Directory);
}

// ---------------------------------------------------------------------------
// Hostile input, writing back, and the size of what is loaded

std::string ReadBack(ConfigStore& Store, const char16_t* File) {
  std::string Text;
  EXPECT_TRUE(Store.SaveToText(File, Text));
  return Text;
}

TEST(ConfigStore, WhatIsWrittenReadsBackUnchanged) {
  // Each case is written through SetString, saved as text and loaded again.
  struct Case {
    const char16_t* Section;
    const char16_t* Key;
    const char16_t* Value;
  };
  // The rows hold text that would change its meaning if written raw: line breaks followed by a
  // header, leading comment signs, quotes, outer blanks, backslashes, and an '=' inside a key. The
  // first row, for example, would turn one value into a section [Injected] with a key Evil. The
  // same kinds of text are also tried as keys and section names.
  const Case Cases[] = {
      {u"S", u"Break", u"first\n[Injected]\nEvil=1"},
      {u"S", u"Return", u"a\r\nb\r"},
      {u"S", u"Brackets", u"[not a section]"},
      {u"S", u"Equals", u"a=b=c"},
      {u"S", u"Semicolon", u";not a comment"},
      {u"S", u"Hash", u"# not a comment"},
      {u"S", u"Quoted", u"\"in quotes\""},
      {u"S", u"OneQuote", u"\""},
      {u"S", u"InnerQuotes", u"say \"hi\" twice"},
      {u"S", u"Lead", u"  leading and trailing\t"},
      {u"S", u"Backslashes", u"C:\\dir\\n\\\\"},
      {u"S", u"EndsInBackslash", u"  \\"},
      {u"S", u"Empty", u""},
      {u"S", u"Blank", u" "},
      {u"S", u"a=b", u"key with an equals sign"},
      {u"S", u";Key", u"key that looks like a comment"},
      {u"S", u"[Key]", u"key that looks like a header"},
      {u"S", u" padded key ", u"v"},
      {u"S", u"\"quoted key\"", u"v"},
      {u"S", u"key\nbreak", u"v"},
      {u"S", u"", u"empty key"},
      {u"  Padded section  ", u"K", u"v"},
      {u"Section\n[Other]", u"K", u"v"},
      {u"\"Quoted\"", u"K", u"v"},
      {u"Closing]", u"K", u"v"},
      {u"Unicode \u00e9\u4e2d", u"\u00fcber", u"\U0001F600 \u00e9"},
  };
  ConfigStore Store;
  for (const Case& Each : Cases) Store.SetString(Each.Section, Each.Key, Each.Value, u"Game");
  // This gives Break a second value, so an array whose entries contain line breaks makes the round
  // trip too.
  Store.AddString(u"S", u"Break", u"second\nvalue", u"Game");

  ConfigStore Reloaded;
  LogCapture Warnings;
  // A break that reached the file unescaped could leave a stray line such as "value" with no '='.
  // Zero malformed lines and no warnings rule that out.
  EXPECT_EQ(Reloaded.LoadFromText(u"Game", ReadBack(Store, u"Game")), 0);
  EXPECT_TRUE(Warnings.Texts().empty());
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Narrow(std::u16string(Each.Section) + u"/" + Each.Key));
    DynArray<String> Values;
    ASSERT_TRUE(Reloaded.GetStringArray(Each.Section, Each.Key, Values, u"Game"));
    // Break has the value from the table and the one added later; the other keys have one each.
    ASSERT_EQ(Values.GetCount(), std::u16string_view(Each.Key) == u"Break" ? 2 : 1);
    EXPECT_EQ(std::u16string(Values[0].GetText()), Each.Value);
  }
  DynArray<String> Values;
  ASSERT_TRUE(Reloaded.GetStringArray(u"S", u"Break", Values, u"Game"));
  EXPECT_EQ(std::u16string(Values[1].GetText()), u"second\nvalue");
  // Nothing else appeared: no injected section, no key split at its '='.
  DynArray<String> Names, Expected;
  ASSERT_TRUE(Store.GetSectionNames(Expected, u"Game"));
  ASSERT_TRUE(Reloaded.GetSectionNames(Names, u"Game"));
  // Names and order must both agree, as the arrays are compared entry by entry.
  EXPECT_EQ(Names, Expected);
  ASSERT_TRUE(Store.GetKeyNames(u"S", Expected, u"Game"));
  ASSERT_TRUE(Reloaded.GetKeyNames(u"S", Names, u"Game"));
  EXPECT_EQ(Names, Expected);
  // Writing again gives the same text.
  EXPECT_EQ(ReadBack(Reloaded, u"Game"), ReadBack(Store, u"Game"));
}

TEST(ConfigStore, PlainValuesAreWrittenAsTheyAreAndOldQuotedValuesReadAsBefore) {
  ConfigStore Store;
  Store.SetString(u"Paths", u"Root", u"C:\\Program Files\\app", u"Game");
  Store.SetString(u"Paths", u"Mixed", u"a=b;c[d]", u"Game");
  // Blanks, '=', ';', brackets and backslashes inside a value need no quoting, so the text appears
  // exactly as it was set. A blank line follows the section.
  EXPECT_EQ(ReadBack(Store, u"Game"), "[Paths]\nRoot=C:\\Program Files\\app\nMixed=a=b;c[d]\n\n");
  // A quoted value keeps a backslash that escapes nothing.
  ASSERT_EQ(Store.LoadFromText(u"Old", "[S]\nPath=\"  C:\\dir\\file  \"\n"), 0);
  String Value;
  ASSERT_TRUE(Store.GetString(u"S", u"Path", Value, u"Old"));
  EXPECT_EQ(Value, u"  C:\\dir\\file  ");
}

TEST(ConfigStore, HostileFilesGiveClearResults) {
  struct Case {
    const char* What;
    std::string Text;
    int32_t Malformed;
    const char16_t* Section;  // a key expected to read (null: none)
    const char16_t* Key;
    const char16_t* Value;
  };
  // This is an array and not a pointer because the text contains a zero byte. The string below is
  // built from sizeof minus the terminator; building it from a pointer alone would stop after
  // "K=a".
  static constexpr char Binary[] = "[S]\nK=a\0b\n\x01\x02\x03\nAfter=1\n";
  std::string Huge = "[S]\nK=";
  Huge.append(size_t(1) << 20, 'v');
  // A broken line costs only itself, and an unfinished last line is parsed like any other. An
  // opening quote without its partner is kept as part of the value. In the invalid UTF-8 row three
  // bytes become U+FFFD each, while 0x28 stays as '('. In the binary row the line with the zero
  // byte and the line of control bytes are the two malformed ones, and After still loads.
  const Case Cases[] = {
      {"empty", "", 0, nullptr, nullptr, nullptr},
      {"truncated header", "[Sect", 1, nullptr, nullptr, nullptr},
      {"lone bracket", "[", 1, nullptr, nullptr, nullptr},
      {"truncated quoted key", "[S]\n\"Key=1", 1, nullptr, nullptr, nullptr},
      {"quoted key without '='", "[S]\n\"Key\" 1\nK=2", 1, u"S", u"K", u"2"},
      {"truncated quoted value", "[S]\nK=\"open", 0, u"S", u"K", u"\"open"},
      {"no newline at the end", "[S]\nK=last", 0, u"S", u"K", u"last"},
      {"carriage returns", "[S]\r\nK=v\r\n", 0, u"S", u"K", u"v"},
      {"a huge value", Huge, 0, u"S", u"K", nullptr},
      {"invalid UTF-8", "[S]\nK=\xC3\x28\xFF\xFE\n", 0, u"S", u"K", u"\uFFFD(\uFFFD\uFFFD"},
      {"binary bytes", std::string(Binary, sizeof(Binary) - 1), 2, u"S", u"After", u"1"},
      {"only blanks and comments", " \t\n;c\n#c\n", 0, nullptr, nullptr, nullptr},
      {"a key before any section", "K=v\n[S]\nK=w", 1, u"S", u"K", u"w"},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.What);
    ConfigStore Store;
    LogCapture Warnings;
    EXPECT_EQ(Store.LoadFromText(u"Game", Each.Text), Each.Malformed);
    // One warning per malformed line; the counts here stay far below the limit at which warnings
    // are summed up.
    EXPECT_EQ(int32_t(Warnings.Texts().size()), Each.Malformed);
    if (!Each.Section) continue;
    String Value;
    ASSERT_TRUE(Store.GetString(Each.Section, Each.Key, Value, u"Game"));
    // A row may name a key without a value, as the huge one does; then only its presence is
    // checked.
    if (Each.Value) {
      EXPECT_EQ(std::u16string(Value.GetText()), Each.Value);
    }
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces the sanitizers through these macros, Clang through __has_feature. That one is
// called in a nested #if, because a preprocessor that lacks it could not parse the call even
// behind a defined() test on the same line.
#define CONFIG_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CONFIG_TEST_SANITIZED 1
#endif
#endif

TEST(ConfigStore, HundredThousandSectionsLoadInUnderASecond) {
#ifdef CONFIG_TEST_SANITIZED
  // The time is measured in the normal build; here the loads are checked.
  constexpr int32_t Count = 20000;
#else
  constexpr int32_t Count = 100000;
#endif
  std::string Text;
  for (int32_t i = 0; i < Count; ++i) Text += "[Section" + std::to_string(i) + "]\nKey=" + std::to_string(i) + "\n";
  // The opposite shape: the first text has many sections with one key each, this one has a single
  // section with all the keys. Slow searching for sections and slow searching for keys would each
  // show up in one of them.
  std::string OneSection = "[Big]\n";
  for (int32_t i = 0; i < Count; ++i) OneSection += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  ConfigStore Store;
  const auto Start = std::chrono::steady_clock::now();
  ASSERT_EQ(Store.LoadFromText(u"Many", Text), 0);
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  ASSERT_EQ(Store.LoadFromText(u"Wide", OneSection), 0);
  // Measured from the same start, so this includes the first load; that is why its bound below is
  // twice as large.
  const double BothSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
#ifndef CONFIG_TEST_SANITIZED
  EXPECT_LT(Seconds, 1.0);
  EXPECT_LT(BothSeconds, 2.0);
#else
  (void)Seconds;
  (void)BothSeconds;
#endif
  int32_t Value = 0;
  const std::string LastNumber = std::to_string(Count - 1);
  // The digits are ASCII, so widening them one by one is enough. With 100000 sections this asks
  // for "section99999", in another case than the file's "Section99999".
  const std::u16string Last = u"section" + std::u16string(LastNumber.begin(), LastNumber.end());
  EXPECT_TRUE(Store.GetInt(Last.c_str(), u"KEY", Value, u"Many"));
  EXPECT_EQ(Value, Count - 1);
  // Key 14321 exists at both sizes, 20000 and 100000.
  EXPECT_TRUE(Store.GetInt(u"Big", u"key14321", Value, u"Wide"));
  EXPECT_EQ(Value, 14321);
  DynArray<String> Names;
  ASSERT_TRUE(Store.GetSectionNames(Names, u"Many"));
  ASSERT_EQ(Names.GetCount(), Count);
  // Names come back in file order and in the file's own spelling, although lookups ignore case.
  EXPECT_EQ(Names[0], u"Section0");
  EXPECT_EQ(Names[1], u"Section1");
  // A removed key is gone, from a section searched in place and from one
  // indexed by a table; the others are still found.
  EXPECT_TRUE(Store.RemoveKey(u"Section7", u"key", u"Many"));
  // The second removal finds nothing, even with the key spelled as in the file: the first one, in
  // lower case, took it away.
  EXPECT_FALSE(Store.RemoveKey(u"Section7", u"Key", u"Many"));
  EXPECT_FALSE(Store.GetInt(u"Section7", u"Key", Value, u"Many"));
  EXPECT_TRUE(Store.RemoveKey(u"Big", u"Key5", u"Wide"));
  EXPECT_FALSE(Store.RemoveKey(u"Big", u"Key5", u"Wide"));
  EXPECT_FALSE(Store.GetInt(u"Big", u"Key5", Value, u"Wide"));
  EXPECT_TRUE(Store.GetInt(u"Big", u"Key6", Value, u"Wide"));
  EXPECT_EQ(Value, 6);
}

TEST(ConfigStore, MalformedLinesPastTheWarningSettingAreCountedInOneLine) {
  // The test changes the live setting through its registry entry, and each load below has to
  // follow the value set just before it.
  SettingEntry* Limit = GetSettingsRegistry().FindByName(ConfigMaxLineWarningsSettingName);
  ASSERT_NE(Limit, nullptr);
  EXPECT_EQ(*Limit->GetInt32Pointer(), ConfigDefaultMaxLineWarnings);
  // The limit itself is still quiet: 100 bad lines at a setting of 100 give 100 warnings and no
  // count line. The 101st brings a count line that reports 1 skipped. A setting of 3 with 1000 bad
  // lines leaves 997 to report, and a setting of 0 leaves only the count line.
  struct Case {
    int32_t Setting;
    int32_t BadLines;
    int32_t LineWarnings;  // warnings that name a line
    const char16_t* Count;  // the count line's text (null: none)
  } Cases[] = {
      {100, 5, 5, nullptr},
      {100, 100, 100, nullptr},
      {100, 101, 100, u"\"Game\": 1 more malformed lines were skipped without a warning (101 in all; "
                      u"config.MaxLineWarnings is 100)"},
      {3, 1000, 3, u"997 more malformed lines"},
      {0, 7, 0, u"7 more malformed lines"},
  };
  for (const Case& Each : Cases) {
    // Packs both numbers into one for the trace: setting 3 with 1000 bad lines shows as 31000.
    SCOPED_TRACE(Each.Setting * 10000 + Each.BadLines);
    ASSERT_TRUE(Limit->SetInt(Each.Setting, SetByCode));
    std::string Text = "[S]\n";
    // Every bad line is followed by a good one under the same key, so the length of the array K
    // later tells how many good lines were loaded.
    for (int32_t i = 0; i < Each.BadLines; ++i) Text += "bad line\nK=" + std::to_string(i) + "\n";
    ConfigStore Store;
    LogCapture Warnings;
    EXPECT_EQ(Store.LoadFromText(u"Game", Text), Each.BadLines);
    const std::vector<std::u16string> Lines = Warnings.Texts();
    // The count line contains no ", line ", so this separates it from the warnings about single
    // lines.
    const auto Named = std::count_if(Lines.begin(), Lines.end(),
                                     [](const std::u16string& Line) { return Line.find(u", line ") != Line.npos; });
    EXPECT_EQ(Named, Each.LineWarnings);
    // For setting 3 and 1000 bad lines this expects 4 warnings: three for lines and one for the
    // count.
    EXPECT_EQ(Lines.size(), size_t(Each.LineWarnings) + (Each.Count ? 1 : 0));
    if (Each.Count) {
      EXPECT_TRUE(LogContains(Warnings, Each.Count));
    }
    // The good lines between the bad ones all loaded.
    DynArray<String> Values;
    ASSERT_TRUE(Store.GetStringArray(u"S", u"K", Values, u"Game"));
    EXPECT_EQ(Values.GetCount(), Each.BadLines);
  }
  // The registry outlives this test, and the size test below counts warnings against the default.
  ASSERT_TRUE(Limit->SetInt(ConfigDefaultMaxLineWarnings, SetByCode));
}

TEST(ConfigStore, AFileAtTheSizeLimitParsesInTimeAndMemoryInProportionToItsSize) {
  // Files of 16 MiB, the size limit: two-byte malformed lines (8 million of
  // them), one section of distinct keys, many small sections, and one key
  // repeated into an array. The sanitizer builds, thirty times slower,
  // check the same shapes at 512 KiB.
#ifndef CONFIG_TEST_SANITIZED
  constexpr size_t Size = size_t(ConfigDefaultMaxFileBytes);
#else
  constexpr size_t Size = size_t(512) * 1024;
#endif
  const auto Fill = [&](std::string Head, const auto& Line) {
    for (int32_t i = 0; Head.size() < Size; ++i) Head += Line(i);
    // The loop may run past Size by part of a line; cutting back gives each text exactly the same
    // length.
    Head.resize(Size);
    return Head;
  };
  struct Case {
    const char* What;
    std::string Text;
  } Cases[] = {
      {"malformed lines", Fill("", [](int32_t) { return std::string("x\n"); })},
      {"distinct keys", Fill("[S]\n", [](int32_t i) { return "K" + std::to_string(i) + "=v\n"; })},
      {"small sections", Fill("", [](int32_t i) { return "[S" + std::to_string(i) + "]\nK=1\n"; })},
      {"one array", Fill("[S]\n", [](int32_t) { return std::string("K=value\n"); })},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.What);
    // Taken after the texts were built and before the store exists, so the difference below leaves
    // the input out and covers what the store and the captured warnings hold.
    const size_t HeapBefore = LiveHeapBytes();
    ConfigStore Store;
    LogCapture Warnings;
    const auto Start = std::chrono::steady_clock::now();
    // The count is not compared, since the cut at the end of a text can leave a last line such as
    // "K12" without its '='.
    Store.LoadFromText(u"Big", Each.Text);
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    const size_t Held = LiveHeapBytes() - HeapBefore;
    // The extra one is the line that sums up the malformed lines past the limit.
    EXPECT_LE(Warnings.Texts().size(), size_t(ConfigDefaultMaxLineWarnings) + 1);
    // Under a second on one idle core in the normal build (the sanitizer
    // builds' smaller files about as long); the bound leaves room for a
    // loaded machine, where the four parses have taken up to twice as long.
    EXPECT_LT(Seconds, 3.0);
    // What the store holds is a small multiple of the text (13 times at
    // most, for sections of one key each).
    EXPECT_LT(Held, 16 * Size);
  }
}

TEST(ConfigStore, AFileOverTheSizeSettingIsRefusedWithAWarningNamingIt) {
  const auto Directory = std::filesystem::temp_directory_path() / ("config_size_" + std::to_string(::getpid()));
  std::filesystem::create_directories(Directory);
  {
    std::ofstream Out(Directory / "Big.ini", std::ios::binary);
    // The size is 4 bytes for the header line, 2 for "K=", 200 for the value and 1 for the last
    // newline: 207, the number expected in the warning and used as the limit below.
    Out << "[S]\nK=" << std::string(200, 'x') << "\n";
  }
  SettingEntry* Limit = GetSettingsRegistry().FindByName(ConfigMaxFileBytesSettingName);
  ASSERT_NE(Limit, nullptr);
  EXPECT_EQ(*Limit->GetInt32Pointer(), 16 * 1024 * 1024);
  const std::u16string DirectoryText(Directory.u16string());
  ConfigStore Store;
  ASSERT_TRUE(Limit->SetInt(100, SetByCode));
  {
    LogCapture Warnings;
    EXPECT_FALSE(Store.LoadFile(u"Big", DirectoryText.c_str()));
    EXPECT_TRUE(LogContains(Warnings, (u"\"" + (Directory / "Big.ini").u16string() + u"\" is 207 bytes").c_str()));
    EXPECT_TRUE(LogContains(Warnings, u"config.MaxFileBytes (100)"));
  }
  // As with a file that does not exist, the refused one is known by name but has no keys.
  EXPECT_TRUE(Store.HasFile(u"Big"));
  String Value;
  EXPECT_FALSE(Store.GetString(u"S", u"K", Value, u"Big"));
  ASSERT_TRUE(Limit->SetInt(207, SetByCode));  // the limit itself is allowed
  // The same store loads the same name again, so the earlier refusal does not stick.
  EXPECT_TRUE(Store.LoadFile(u"Big", DirectoryText.c_str()));
  EXPECT_TRUE(Store.GetString(u"S", u"K", Value, u"Big"));
  // Sets the shared limit back, so that later loads in this process meet the default.
  ASSERT_TRUE(Limit->SetInt(ConfigDefaultMaxFileBytes, SetByCode));
  std::filesystem::remove_all(Directory);
}

TEST(ConfigStore, NumberAndVectorTextsAreStrict) {
  ConfigStore Store;
  // Zero malformed lines: loading looks only at the form "key=value". Whether the value is a
  // number or a vector is decided by the getter that reads it.
  ASSERT_EQ(Store.LoadFromText(u"Game",
                               "[N]\n"
                               "PlusMinus=+-1\nMinusPlus=-+1\nPlusPlus=++1\nComma=1,\nTwoPoints=1..5\n"
                               "Plus=+1.5\nWideDigit=\xEF\xBC\x91\nIntPlusMinus=+-1\n"
                               "[V]\n"
                               "TrailingComma=(X=1,Y=2,Z=3,)\nLeadingComma=(,X=1,Y=2,Z=3)\nDoubleComma=(X=1,,Y=2,Z=3)\n"
                               "Empty=()\nFourth=(X=1,Y=2,Z=3,W=4)\nSignedPart=(X=+-1,Y=2,Z=3)\nGood=( x=1 , y=+2 , z=-3 )\n"),
            0);
  // Two signs, text after the number, a second point and a digit outside ASCII each make the whole
  // text invalid. None of it is cut down to a number that would parse, such as 1 from "1,".
  for (const char16_t* Key : {u"PlusMinus", u"MinusPlus", u"PlusPlus", u"Comma", u"TwoPoints", u"WideDigit"}) {
    SCOPED_TRACE(Narrow(std::u16string_view(Key)));
    float Float = 7.0f;
    double Double = 7.0;
    EXPECT_FALSE(Store.GetFloat(u"N", Key, Float, u"Game"));
    EXPECT_FALSE(Store.GetDouble(u"N", Key, Double, u"Game"));
    EXPECT_EQ(Float, 7.0f);
    EXPECT_EQ(Double, 7.0);
  }
  int32_t Int = 7;
  EXPECT_FALSE(Store.GetInt(u"N", u"IntPlusMinus", Int, u"Game"));
  EXPECT_EQ(Int, 7);
  float Float = 0;
  // A single leading plus is allowed; only the doubled signs above are refused.
  EXPECT_TRUE(Store.GetFloat(u"N", u"Plus", Float, u"Game"));
  EXPECT_EQ(Float, 1.5f);
  // A vector needs X, Y and Z with nothing empty between the commas and no fourth part.
  for (const char16_t* Key :
       {u"TrailingComma", u"LeadingComma", u"DoubleComma", u"Empty", u"Fourth", u"SignedPart"}) {
    SCOPED_TRACE(Narrow(std::u16string_view(Key)));
    float Vector[3] = {7, 8, 9};
    EXPECT_FALSE(Store.GetVector(u"V", Key, Vector, u"Game"));
    // In the Fourth text X=1 is valid by itself, so the 7 that stays shows that nothing is written
    // until the whole text has been accepted.
    EXPECT_EQ(Vector[0], 7.0f);
  }
  float Vector[3] = {0, 0, 0};
  // Lower-case letters, blanks around the parts and a plus sign are all accepted.
  EXPECT_TRUE(Store.GetVector(u"V", u"Good", Vector, u"Game"));
  EXPECT_EQ(Vector[1], 2.0f);
  EXPECT_EQ(Vector[2], -3.0f);
}

// ---------------------------------------------------------------------------
// Command line

TEST(CommandLine, SwitchesMatchWholeTokensIgnoringCase) {
  struct Case {
    const char16_t* Line;
    const char16_t* Name;
    bool Expected;
  };
  // A quoted token stays whole, so "-not a switch" is one switch with blanks in its name and a
  // search for "not" misses it. An empty name matches nothing, even on a line that has a switch.
  const Case Cases[] = {
      {u"game.exe -Windowed -log", u"windowed", true},
      {u"game.exe -Windowed -log", u"-LOG", true},  // the leading dash is optional
      {u"game.exe -WindowedMode", u"Windowed", false},  // a longer token is another switch
      {u"game.exe Windowed", u"Windowed", false},  // no dash: a plain token
      {u"game.exe -Key=Value", u"Key", false},  // a valued switch is not a plain switch
      {u"game.exe \"-Quoted\"", u"Quoted", true},
      {u"game.exe \"-not a switch\"", u"not", false},
      {u"", u"Anything", false},
      {u"game.exe -x", u"", false},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(std::string(Each.Line, Each.Line + std::u16string_view(Each.Line).size()));
    EXPECT_EQ(CommandLineHasSwitch(Each.Line, Each.Name), Each.Expected);
  }
}

TEST(CommandLine, ValuesAreFoundByKeyAndMissingOnesLeaveTheOutValue) {
  const char16_t* Line = u"app -Map=Arena -PATH=\"C:/Program Files/x\" -Count=12 -Bad=12x -Map=Second";
  String Value = u"untouched";
  EXPECT_TRUE(CommandLineGetValue(Line, u"map", Value));
  EXPECT_EQ(Value, u"Arena");  // the first one wins
  EXPECT_TRUE(CommandLineGetValue(Line, u"-Path", Value));
  EXPECT_EQ(Value, u"C:/Program Files/x");
  // Set again because the successful lookups above have overwritten it.
  Value = u"untouched";
  // "Ma" is only the beginning of "Map"; a key has to match up to the '='.
  EXPECT_FALSE(CommandLineGetValue(Line, u"Ma", Value));
  EXPECT_FALSE(CommandLineGetValue(Line, u"Missing", Value));
  EXPECT_EQ(Value, u"untouched");

  int32_t Count = -5;
  EXPECT_TRUE(CommandLineGetInt(Line, u"count", Count));
  EXPECT_EQ(Count, 12);
  // "12x" is refused as a whole and not read as 12. Count already holds 12 from the call above,
  // and the check below shows that neither failure changed it.
  EXPECT_FALSE(CommandLineGetInt(Line, u"Bad", Count));
  EXPECT_FALSE(CommandLineGetInt(Line, u"Missing", Count));
  EXPECT_EQ(Count, 12);
}

TEST(CommandLine, StoreRejectsNullAndOverlongTextKeepingThePreviousOne) {
  ScopedCommandLine Restored(u"");
  ASSERT_TRUE(CommandLineStore::Set(u"first -a"));
  EXPECT_EQ(std::u16string_view(GetCommandLineText()), u"first -a");
  EXPECT_FALSE(CommandLineStore::Set(nullptr));
  // MaxLength counts as allowed: one character more is refused, while a text of exactly that
  // length is stored below.
  const std::u16string Overlong(size_t(CommandLineStore::MaxLength) + 1, u'x');
  EXPECT_FALSE(CommandLineStore::Set(Overlong.c_str()));
  EXPECT_EQ(std::u16string_view(GetCommandLineText()), u"first -a");
  const std::u16string Longest(size_t(CommandLineStore::MaxLength), u'y');
  EXPECT_TRUE(CommandLineStore::Set(Longest.c_str()));
  // Empty text is a valid command line, unlike null.
  EXPECT_TRUE(CommandLineStore::Set(u""));
}

TEST(CommandLine, HostileLinesGiveClearResults) {
  const std::u16string HugeValue = u"-Huge=" + std::u16string(100000, u'9');
  const std::u16string HugeToken(100000, u'x');
  struct Case {
    const char* What;
    std::u16string Line;
    size_t Tokens;
    const char16_t* Value;  // of -K (null: not found)
  };
  // A quote that is never closed runs to the end of the line, and a lone quote still makes one
  // token, though an empty one. The backslashes have no quote after them and are kept. Lone
  // surrogates pass through unchanged, since the text is handled unit by unit, and "+-1" is fine
  // as text because only the number readers check signs.
  const Case Cases[] = {
      {"unterminated quote", u"-K=\"open ended", 1, u"open ended"},
      {"lone quote", u"\"", 1, nullptr},
      {"backslashes only", u"\\\\\\ -K=\\", 2, u"\\"},
      {"blanks only", u" \t  \t ", 0, nullptr},
      {"doubled sign", u"-K=+-1", 1, u"+-1"},
      {"huge token", HugeToken, 1, nullptr},
      {"huge value", HugeValue + u" -K=after", 2, u"after"},
      {"lone surrogates", u"-K=\xD800\xDFFF", 1, u"\xD800\xDFFF"},
      {"a switch of only a dash", u"- -= -K=1", 3, u"1"},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.What);
    // The tokenizer moves this cursor forward with each call and returns false once no token is
    // left, so counting the successful calls counts the tokens.
    const char16_t* Cursor = Each.Line.c_str();
    String Token;
    size_t Count = 0;
    while (ParseCommandLineTokens(Token, Cursor)) ++Count;
    EXPECT_EQ(Count, Each.Tokens);
    String Value = u"untouched";
    EXPECT_EQ(CommandLineGetValue(Each.Line.c_str(), u"K", Value), Each.Value != nullptr);
    EXPECT_EQ(std::u16string(Value.GetText()), Each.Value ? Each.Value : u"untouched");
    int32_t Number = 7;
    // Only one row has -Huge, and its 100000 digits do not fit in an int32_t; in the others the
    // key is missing. Both failures leave Number at 7.
    EXPECT_FALSE(CommandLineGetInt(Each.Line.c_str(), u"Huge", Number)) << "no int32 that long";
    EXPECT_EQ(Number, 7);
    // The leading dash of a name is optional, so "-" asks for an empty name. That matches nothing,
    // not even the token of a single dash in the last row.
    EXPECT_FALSE(CommandLineHasSwitch(Each.Line.c_str(), u"-"));
  }
}

TEST(CommandLine, TokenizerRemovesQuotesAndSkipsBlanks) {
  const char16_t* Cursor = u"  one \"two three\"  -k=\"v w\"\t";
  DynArray<String> Tokens;
  String Token;
  while (ParseCommandLineTokens(Token, Cursor)) Tokens.Add(Token);
  // Quotes may begin in the middle of a token: -k="v w" stays one token, with the quotes gone and
  // the blank kept. The tab at the end adds no empty token.
  EXPECT_EQ(Tokens, (DynArray<String>{u"one", u"two three", u"-k=v w"}));
}

TEST(CommandLine, TokensAndValuesFollowTheQuoteAndBackslashRules) {
  struct Case {
    const char16_t* Line;
    const char16_t* Value;  // of -K
  };
  // A backslash is special only in front of a quote. In the third row the two before the last
  // quote become one and the quote still closes the value, whereas the single ones in the path
  // stay as typed.
  const Case Cases[] = {
      // The line as typed, then the value read back.
      {u"-K=\"say \\\"hi\\\"\"", u"say \"hi\""},        // -K="say \"hi\""
      {u"-K=a\\\"b", u"a\"b"},                               // -K=a\"b
      {u"-K=\"C:\\dir name\\\\\"", u"C:\\dir name\\"},  // -K="C:\dir name\\"
      {u"-K=C:\\plain\\path", u"C:\\plain\\path"},        // no quote after them: kept
      {u"-K=\"in \"\"quotes\"", u"in \"quotes"},            // "" inside quotes
      {u"-K=\"\"", u""},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(std::string(Each.Line, Each.Line + std::u16string_view(Each.Line).size()));
    String Value;
    ASSERT_TRUE(CommandLineGetValue(Each.Line, u"K", Value));
    EXPECT_EQ(Value, Each.Value);
    const char16_t* Cursor = Each.Line;
    String Token;
    ASSERT_TRUE(ParseCommandLineTokens(Token, Cursor));
    // The tokenizer and the value lookup have to apply the same rules, so the token must be "-K="
    // followed by the value read above.
    EXPECT_EQ(std::u16string(Token.GetText()), u"-K=" + std::u16string(Each.Value));
    // The quoted blanks did not split the line: one token used it up.
    EXPECT_FALSE(ParseCommandLineTokens(Token, Cursor));
  }
  // An escaped quote does not open a quoted stretch: the blank still splits.
  EXPECT_TRUE(CommandLineHasSwitch(u"x\\\" -Next", u"Next"));
}

}  // namespace
