#include "host/startup/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/testing/config_testing.h"
#include "host/testing/log_search.h"

namespace {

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
  void SetUp() override { ASSERT_EQ(Store.LoadFromText(u"Engine", SampleFile), 0); }
  ConfigStore Store;
};

TEST_F(ConfigStoreTest, ReadsEachKindOfValue) {
  String Text;
  EXPECT_TRUE(Store.GetString(u"Engine", u"ClassPath", Text, u"Engine"));
  EXPECT_EQ(Text, u"/Script/Launch.BuiltInEngine");
  EXPECT_TRUE(Store.GetString(u"ENGINE", u"spaced key", Text, u"engine"));
  EXPECT_EQ(Text, u"padded value");
  EXPECT_TRUE(Store.GetString(u"Engine", u"Quoted", Text, nullptr));  // null = default file
  EXPECT_EQ(Text, u"  keeps blanks  ");
  EXPECT_TRUE(Store.GetString(u"Engine", u"Later", Text, u"Engine"));

  bool Enabled = false;
  EXPECT_TRUE(Store.GetBool(u"Engine", u"Enabled", Enabled, u"Engine"));
  EXPECT_TRUE(Enabled);
  int32_t Count = 0;
  EXPECT_TRUE(Store.GetInt(u"Engine", u"Count", Count, u"Engine"));
  EXPECT_EQ(Count, 42);
  EXPECT_TRUE(Store.GetInt(u"Engine", u"Mask", Count, u"Engine"));
  EXPECT_EQ(Count, -1);
  float Scale = 0;
  EXPECT_TRUE(Store.GetFloat(u"Engine", u"Scale", Scale, u"Engine"));
  EXPECT_EQ(Scale, 0.25f);
  double Precise = 0;
  EXPECT_TRUE(Store.GetDouble(u"Engine", u"Scale", Precise, u"Engine"));
  EXPECT_EQ(Precise, 0.25);
  float Position[3] = {0, 0, 0};
  EXPECT_TRUE(Store.GetVector(u"Engine", u"Position", Position, u"Engine"));
  EXPECT_EQ(Position[0], 1.5f);
  EXPECT_EQ(Position[1], 2.0f);
  EXPECT_EQ(Position[2], -3.0f);
}

TEST_F(ConfigStoreTest, RepeatedKeysFormAnArrayInFileOrder) {
  DynArray<String> Paths{u"stale"};
  EXPECT_TRUE(Store.GetStringArray(u"Engine", u"Path", Paths, u"Engine"));
  EXPECT_EQ(Paths, (DynArray<String>{u"first", u"second"}));
  String First;
  EXPECT_TRUE(Store.GetString(u"Engine", u"Path", First, u"Engine"));
  EXPECT_EQ(First, u"first");
  EXPECT_FALSE(Store.GetStringArray(u"Engine", u"Missing", Paths, u"Engine"));
  EXPECT_TRUE(Paths.IsEmpty());
}

TEST_F(ConfigStoreTest, MissingOrUnparsableValuesLeaveTheDefault) {
  struct Case {
    const char16_t* Section;
    const char16_t* Key;
    const char16_t* File;
  };
  const Case Cases[] = {
      {u"Engine", u"NoSuchKey", u"Engine"},  // missing key
      {u"NoSuchSection", u"Count", u"Engine"},
      {u"Engine", u"Count", u"NoSuchFile"},
      {u"Engine", u"ClassPath", u"Engine"},  // present, but not a number, bool or vector
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(std::string(Each.Key, Each.Key + std::u16string_view(Each.Key).size()));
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
  EXPECT_TRUE(Store.GetInt(u"Good", u"Second", Value, u"Game"));
  EXPECT_EQ(Value, 2);
}

TEST(ConfigStore, LoadsFromDiskAndFlushesChangesBack) {
  const auto Directory = std::filesystem::temp_directory_path() /
                         ("config_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(Directory);
  {
    std::ofstream Out(Directory / "Game.ini", std::ios::binary);
    Out << "\xEF\xBB\xBF[Net]\nPort=7777\nbroken line\n";
  }
  const std::u16string DirectoryText(Directory.u16string());
  ConfigStore Store;
  {
    LogCapture Malformed;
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

  Store.SetString(u"Net", u"Port", u"8888", u"Game");
  Store.AddString(u"Net", u"Peer", u" padded ", u"Game");
  ASSERT_TRUE(Store.Flush(u"Game"));

  ConfigStore Reloaded;
  ASSERT_TRUE(Reloaded.LoadFile(u"Game", DirectoryText.c_str()));
  EXPECT_TRUE(Reloaded.GetInt(u"Net", u"Port", Port, u"Game"));
  EXPECT_EQ(Port, 8888);
  String Peer;
  EXPECT_TRUE(Reloaded.GetString(u"Net", u"Peer", Peer, u"Game"));
  EXPECT_EQ(Peer, u" padded ");

  LogCapture Warnings;
  EXPECT_FALSE(Reloaded.LoadFile(u"Missing", DirectoryText.c_str()));
  EXPECT_TRUE(LogContains(Warnings, u"Missing.ini"));
  EXPECT_TRUE(Reloaded.HasFile(u"Missing"));
  std::filesystem::remove_all(Directory);
}

// ---------------------------------------------------------------------------
// Command line

TEST(CommandLine, SwitchesMatchWholeTokensIgnoringCase) {
  struct Case {
    const char16_t* Line;
    const char16_t* Name;
    bool Expected;
  };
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
  Value = u"untouched";
  EXPECT_FALSE(CommandLineGetValue(Line, u"Ma", Value));
  EXPECT_FALSE(CommandLineGetValue(Line, u"Missing", Value));
  EXPECT_EQ(Value, u"untouched");

  int32_t Count = -5;
  EXPECT_TRUE(CommandLineGetInt(Line, u"count", Count));
  EXPECT_EQ(Count, 12);
  EXPECT_FALSE(CommandLineGetInt(Line, u"Bad", Count));
  EXPECT_FALSE(CommandLineGetInt(Line, u"Missing", Count));
  EXPECT_EQ(Count, 12);
}

TEST(CommandLine, StoreRejectsNullAndOverlongTextKeepingThePreviousOne) {
  ScopedCommandLine Restored(u"");
  ASSERT_TRUE(CommandLineStore::Set(u"first -a"));
  EXPECT_EQ(std::u16string_view(GetCommandLineText()), u"first -a");
  EXPECT_FALSE(CommandLineStore::Set(nullptr));
  const std::u16string Overlong(size_t(CommandLineStore::MaxLength) + 1, u'x');
  EXPECT_FALSE(CommandLineStore::Set(Overlong.c_str()));
  EXPECT_EQ(std::u16string_view(GetCommandLineText()), u"first -a");
  const std::u16string Longest(size_t(CommandLineStore::MaxLength), u'y');
  EXPECT_TRUE(CommandLineStore::Set(Longest.c_str()));
  EXPECT_TRUE(CommandLineStore::Set(u""));
}

TEST(CommandLine, TokenizerRemovesQuotesAndSkipsBlanks) {
  const char16_t* Cursor = u"  one \"two three\"  -k=\"v w\"\t";
  DynArray<String> Tokens;
  String Token;
  while (ParseCommandLineTokens(Token, Cursor)) Tokens.Add(Token);
  EXPECT_EQ(Tokens, (DynArray<String>{u"one", u"two three", u"-k=v w"}));
}

TEST(CommandLine, TokensAndValuesFollowTheQuoteAndBackslashRules) {
  struct Case {
    const char16_t* Line;
    const char16_t* Value;  // of -K
  };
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
    EXPECT_EQ(std::u16string(Token.GetText()), u"-K=" + std::u16string(Each.Value));
    EXPECT_FALSE(ParseCommandLineTokens(Token, Cursor));
  }
  // An escaped quote does not open a quoted stretch: the blank still splits.
  EXPECT_TRUE(CommandLineHasSwitch(u"x\\\" -Next", u"Next"));
}

}  // namespace
