/*
 * Runs the process-level platform calls against the real system: command line splitting, named
 * mutexes, console output, directory search and the smaller services beside them. Many checks read
 * the last-error code after a call, so no other platform call may slip in between. Tests that need
 * files work in a temporary directory that is removed with its owner. Error mode, standard output
 * and the runtime directory variable belong to the whole process, so the tests that change them
 * put them back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/crt_random.h"
#include "platform/directory_search.h"
#include "platform/error_mode.h"
#include "platform/handles.h"
#include "platform/invalid_parameter.h"
#include "platform/named_mutex.h"
#include "platform/utf_text.h"

namespace {

// Copies the arguments out before LocalFree releases the vector. A null result gives an empty
// list, and the slot after the last argument must hold null.
std::vector<std::u16string> Split(const char16_t* Text) {
  int32_t Count = -1;
  char16_t** Vector = CommandLineToArgvW(Text, &Count);
  std::vector<std::u16string> Out;
  if (!Vector) return Out;
  for (int32_t i = 0; i < Count; ++i) Out.emplace_back(Vector[i]);
  EXPECT_EQ(Vector[Count], nullptr);
  LocalFree(Vector);
  return Out;
}

std::string Show(const std::vector<std::u16string>& Arguments) {
  std::string Out;
  for (const auto& Each : Arguments) {
    Out += '[';
    Out += NarrowToUtf8(Each);
    Out += ']';
  }
  return Out;
}

// A directory of its own under the build's temporary directory.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    char Template[] = "/tmp/platform_test_XXXXXX";
    Path = mkdtemp(Template);
  }
  ~TemporaryDirectory() { std::filesystem::remove_all(Path); }
  std::string Path;
};

}  // namespace

// A run of backslashes matters only before a quote: each pair becomes one backslash, and an odd
// one left over makes the quote literal. Without the odd one, the quote opens or closes quoting.
// Blanks split only outside quotes.
TEST(CommandLineSplit, FollowsTheQuoteAndBackslashRules) {
  struct Case {
    const char16_t* Text;
    std::vector<std::u16string> Expected;
  } Cases[] = {
      {u"app a b", {u"app", u"a", u"b"}},
      {u"  app \t a   b  ", {u"app", u"a", u"b"}},
      {u"app \"b c\"", {u"app", u"b c"}},
      {u"app -Key=\"a b\"", {u"app", u"-Key=a b"}},
      {u"app a\\\\b", {u"app", u"a\\\\b"}},             // backslashes alone are literal
      {u"app a\\\"b", {u"app", u"a\"b"}},               // 1 backslash + quote: literal quote
      {u"app a\\\\\"b c\"", {u"app", u"a\\b c"}},       // 2 backslashes + quote: 1 and a toggle
      {u"app a\\\\\\\"b", {u"app", u"a\\\"b"}},         // 3 backslashes + quote: 1 and a literal quote
      {u"app \"a \"\"q\"\" b\"", {u"app", u"a \"q\" b"}},  // doubled quotes inside quotes
      {u"app \"\" x", {u"app", u"", u"x"}},             // empty quoted argument
      {u"app \"unterminated arg", {u"app", u"unterminated arg"}},
  };
  for (const Case& Each : Cases) {
    EXPECT_EQ(Split(Each.Text), Each.Expected) << NarrowToUtf8(Each.Text) << " -> " << Show(Split(Each.Text));
  }
}

// An empty argument needs a pair of quotes or it vanishes. In a quoted text that ends in a
// backslash, that backslash has to be doubled, or it would make the closing quote literal and
// swallow what follows.
TEST(CommandLineSplit, JoiningThenSplittingGivesTheArgumentsBack) {
  const std::vector<std::u16string> Arguments = {
      u"/usr/bin/my app", u"plain", u"", u"two words", u"tab\there", u"quote\"inside", u"\"", u"trailing\\",
      u"trailing blank\\", u"back\\\\\"slash", u"-Opt=\"v w\"", u"\\\\server\\share\\"};
  std::u16string Line;
  for (size_t i = 0; i < Arguments.size(); ++i) {
    if (i) Line.push_back(u' ');
    AppendCommandLineArgument(Line, Arguments[i]);
  }
  EXPECT_EQ(Split(Line.c_str()), Arguments) << NarrowToUtf8(Line);
}

// Only the argument with a blank gains quotes. SetProcessArguments has to run first, since it
// supplies the program path that the empty and the blank text give below.
TEST(CommandLineSplit, ProcessArgumentsJoinIntoTheCommandLine) {
  const char* Arguments[] = {"/opt/app", "-FrameLimit=3", "a b", "\xC3\xA9t\xC3\xA9"};
  SetProcessArguments(4, Arguments);
  EXPECT_EQ(std::u16string(GetCommandLineW()), u"/opt/app -FrameLimit=3 \"a b\" \u00e9t\u00e9");
  // An empty text splits into the program path alone.
  EXPECT_EQ(Split(u""), std::vector<std::u16string>{u"/opt/app"});
  EXPECT_EQ(Split(u"   "), std::vector<std::u16string>{u"/opt/app"});
}

TEST(CommandLineSplit, NullArgumentsGiveNoVector) {
  int32_t Count = 7;
  SetLastError(0);
  EXPECT_EQ(CommandLineToArgvW(nullptr, &Count), nullptr);
  EXPECT_EQ(GetLastError(), ErrorInvalidParameter);
  EXPECT_EQ(Count, 7);
  EXPECT_EQ(CommandLineToArgvW(u"a", nullptr), nullptr);
}

TEST(ErrorMode, KeepsTheModeAndReturnsThePreviousOne) {
  const uint32_t Original = GetErrorMode();
  EXPECT_EQ(SetErrorMode(0x8003), Original);
  EXPECT_EQ(GetErrorMode(), 0x8003u);
  EXPECT_EQ(SetErrorMode(Original), 0x8003u);
}

// Points XDG_RUNTIME_DIR at a fresh directory, so each test starts without lock files. As a
// member, the directory exists before SetUp and goes only after TearDown.
class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* Previous = getenv("XDG_RUNTIME_DIR");
    // Copied at once, because the setenv below may invalidate the text getenv returned.
    if (Previous) SavedRuntime = Previous;
    // Kept apart from the text so that a variable set to nothing is not mistaken for an unset one.
    HadRuntime = Previous != nullptr;
    setenv("XDG_RUNTIME_DIR", Directory.Path.c_str(), 1);
  }
  void TearDown() override {
    if (HadRuntime) {
      setenv("XDG_RUNTIME_DIR", SavedRuntime.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  TemporaryDirectory Directory;
  std::string SavedRuntime;
  bool HadRuntime = false;
};

// Creation succeeds for a taken name as well, so only the last error tells a first holder from a
// second. The name is tried again once both its handles are closed.
TEST_F(NamedMutexTest, SecondCreationWhileHeldReportsAlreadyExists) {
  PlatformHandle First = CreateMutexW(nullptr, true, u"Realtime3D.Instance");
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(GetLastError(), ErrorSuccess);
  PlatformHandle Second = CreateMutexW(nullptr, true, u"Realtime3D.Instance");
  ASSERT_NE(Second, nullptr) << "a name that exists still gives a handle";
  EXPECT_EQ(GetLastError(), ErrorAlreadyExists);
  PlatformHandle Other = CreateMutexW(nullptr, true, u"AnotherName");
  EXPECT_EQ(GetLastError(), ErrorSuccess);
  EXPECT_TRUE(CloseHandle(Second));
  EXPECT_TRUE(CloseHandle(First));
  EXPECT_TRUE(CloseHandle(Other));
  // Once every holder closed, the name is free again.
  PlatformHandle Again = CreateMutexW(nullptr, true, u"Realtime3D.Instance");
  EXPECT_EQ(GetLastError(), ErrorSuccess);
  EXPECT_TRUE(CloseHandle(Again));
}

TEST_F(NamedMutexTest, AnotherProcessSeesTheNameHeld) {
  PlatformHandle Held = CreateMutexW(nullptr, true, u"CrossProcess");
  ASSERT_NE(Held, nullptr);
  ASSERT_EQ(GetLastError(), ErrorSuccess);
  const pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    PlatformHandle Mine = CreateMutexW(nullptr, true, u"CrossProcess");
    // _exit skips destructors and exit handlers, so the child neither removes the parent's
    // temporary directory nor flushes copied output buffers a second time. Exit code 0 stands for
    // a handle together with the already-exists error.
    _exit(Mine && GetLastError() == ErrorAlreadyExists ? 0 : 1);
  }
  int Status = 0;
  ASSERT_EQ(waitpid(Child, &Status, 0), Child);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "the child did not see error 183";
  CloseHandle(Held);
}

// A mutex name becomes one file name directly inside the runtime directory. In ../escape both dots
// and the slash become underscores, which gives ___escape.lock.
TEST_F(NamedMutexTest, NamesCannotLeaveTheRuntimeDirectory) {
  for (const char16_t* Name : {u"../../etc/passwd", u"Global\\Name", u"..", u"a/b/c", u"\u00e9\u4e2d"}) {
    const std::string Path = GetNamedMutexLockPath(Name);
    ASSERT_EQ(Path.rfind(Directory.Path + "/", 0), 0u) << Path;
    const std::string File = Path.substr(Directory.Path.size() + 1);
    EXPECT_EQ(File.find('/'), std::string::npos) << Path;
    EXPECT_EQ(File.find(".."), std::string::npos) << Path;
    EXPECT_EQ(File.substr(File.size() - 5), ".lock");
  }
  EXPECT_EQ(GetNamedMutexLockPath(u"a/b"), Directory.Path + "/a_b.lock");
  const std::u16string Long(1000, u'x');
  // The 1000 units are cut to 200; the slash adds 1 and .lock adds 5, so the path is 206
  // characters longer than the directory.
  EXPECT_EQ(GetNamedMutexLockPath(Long.c_str()).size(), Directory.Path.size() + 1 + 200 + 5);
  PlatformHandle Escaping = CreateMutexW(nullptr, true, u"../escape");
  ASSERT_NE(Escaping, nullptr);
  EXPECT_TRUE(std::filesystem::exists(Directory.Path + "/___escape.lock"));
  CloseHandle(Escaping);
}

// A null name and an empty one both mean no name, so the second creation reports success instead
// of an existing mutex.
TEST_F(NamedMutexTest, UnnamedMutexesNeverExistAlready) {
  PlatformHandle A = CreateMutexW(nullptr, true, nullptr);
  PlatformHandle B = CreateMutexW(nullptr, true, u"");
  ASSERT_NE(A, nullptr);
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(GetLastError(), ErrorSuccess);
  EXPECT_TRUE(CloseHandle(A));
  EXPECT_TRUE(CloseHandle(B));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_FALSE(CloseHandle(InvalidHandleValue));
  EXPECT_EQ(GetLastError(), ErrorInvalidHandle);
}

TEST_F(NamedMutexTest, AnUnwritableDirectoryGivesNull) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  // Mode 0500 leaves reading and searching but no writing, so the lock file cannot be created.
  // Root passes such checks, hence the skip above.
  chmod(Directory.Path.c_str(), 0500);
  EXPECT_EQ(CreateMutexW(nullptr, true, u"Denied"), nullptr);
  EXPECT_EQ(GetLastError(), ErrorAccessDenied);
  chmod(Directory.Path.c_str(), 0700);
}

// Points standard output at another descriptor for the test's duration.
class RedirectedStdout {
 public:
  // Flushes first, or text already buffered would come out in the target. Descriptor 1 is
  // duplicated before dup2 replaces it.
  explicit RedirectedStdout(int Target) {
    std::fflush(stdout);
    Saved = dup(1);
    dup2(Target, 1);
  }
  // Flushes while descriptor 1 still leads to the target, then restores it. The dup2 works even
  // when the test has closed descriptor 1 in the meantime.
  ~RedirectedStdout() {
    std::fflush(stdout);
    dup2(Saved, 1);
    close(Saved);
  }

 private:
  int Saved;
};

// The handle is asked for anew inside each redirection, and its type follows what descriptor 1
// refers to at that moment. CloseHandle refuses a standard handle.
TEST(Console, StandardHandlesAndTheirFileTypes) {
  EXPECT_NE(GetStdHandle(StdOutputHandle), InvalidHandleValue);
  EXPECT_NE(GetStdHandle(StdErrorHandle), GetStdHandle(StdOutputHandle));
  EXPECT_EQ(GetStdHandle(-13), InvalidHandleValue);
  EXPECT_EQ(GetStdHandle(0), InvalidHandleValue);
  EXPECT_EQ(GetFileType(InvalidHandleValue), FileTypeUnknown);
  EXPECT_FALSE(CloseHandle(GetStdHandle(StdOutputHandle)));

  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  {
    RedirectedStdout Redirect(Pipe[1]);
    EXPECT_EQ(GetFileType(GetStdHandle(StdOutputHandle)), FileTypePipe);
  }
  TemporaryDirectory Directory;
  const int File = open((Directory.Path + "/out.txt").c_str(), O_CREAT | O_WRONLY, 0600);
  {
    RedirectedStdout Redirect(File);
    EXPECT_EQ(GetFileType(GetStdHandle(StdOutputHandle)), FileTypeDisk);
  }
  const int Null = open("/dev/null", O_WRONLY);
  {
    RedirectedStdout Redirect(Null);
    EXPECT_EQ(GetFileType(GetStdHandle(StdOutputHandle)), FileTypeChar);
  }
  {
    // A closed standard output has no handle.
    RedirectedStdout Redirect(Null);
    close(1);
    EXPECT_EQ(GetStdHandle(StdOutputHandle), InvalidHandleValue);
    EXPECT_EQ(GetLastError(), ErrorInvalidHandle);
  }
  close(Null);
  close(File);
  close(Pipe[0]);
  close(Pipe[1]);
}

// The count written is in UTF-16 units, not bytes. The seven units become 1 + 2 + 3 + 4 + 3 + 1 =
// 14 bytes, as the lone surrogate is written as the three bytes of U+FFFD.
TEST(Console, WritesUtf16AsUtf8) {
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  // 'A', e-acute, a CJK unit, a surrogate pair (U+1F600), a lone high surrogate.
  const char16_t Text[] = {u'A', 0x00E9, 0x4E2D, 0xD83D, 0xDE00, 0xD800, u'\n'};
  const uint32_t Units = sizeof(Text) / sizeof(Text[0]);
  uint32_t Written = 0;
  {
    RedirectedStdout Redirect(Pipe[1]);
    EXPECT_TRUE(WriteConsoleW(GetStdHandle(StdOutputHandle), Text, Units, &Written, nullptr));
  }
  EXPECT_EQ(Written, Units);
  char Bytes[64];
  const ssize_t Read = read(Pipe[0], Bytes, sizeof(Bytes));
  EXPECT_EQ(std::string(Bytes, size_t(Read)), "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xEF\xBF\xBD\n");
  close(Pipe[0]);
  close(Pipe[1]);

  EXPECT_FALSE(WriteConsoleW(nullptr, Text, 1, &Written, nullptr));
  EXPECT_EQ(GetLastError(), ErrorInvalidHandle);
  EXPECT_FALSE(WriteConsoleW(GetStdHandle(StdOutputHandle), nullptr, 3, &Written, nullptr));
  EXPECT_EQ(GetLastError(), ErrorInvalidParameter);
}

// The 20000 bytes are widened back, which finds a lost piece or a character broken between chunks.
// The count pointer may be null.
TEST(Console, LongTextsArriveWhole) {
  TemporaryDirectory Directory;
  const std::string Path = Directory.Path + "/long.txt";
  const int File = open(Path.c_str(), O_CREAT | O_WRONLY, 0600);
  const std::u16string Text(10000, u'\u00e9');  // two bytes each: several chunks
  {
    RedirectedStdout Redirect(File);
    EXPECT_TRUE(WriteConsoleW(GetStdHandle(StdOutputHandle), Text.data(), uint32_t(Text.size()), nullptr, nullptr));
  }
  close(File);
  std::ifstream In(Path, std::ios::binary);
  const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_EQ(WidenUtf8(Bytes), Text);
}

TEST(TextConversion, WholeTextsConvertBothWaysAndMalformedInputReadsAsReplacement) {
  struct Case {
    std::string Utf8;
    std::u16string Utf16;
  };
  const Case RoundTrips[] = {
      {"", u""},
      {"plain", u"plain"},
      {"\xC3\xA9t\xC3\xA9", u"\u00e9t\u00e9"},                        // two-byte sequences
      {"\xE2\x82\xAC", u"\u20ac"},                                    // three bytes, one unit
      {"a\xF0\x9F\x98\x80z", u"a\U0001F600z"},                         // four bytes, a surrogate pair
  };
  for (const Case& Each : RoundTrips) {
    EXPECT_EQ(WidenUtf8(Each.Utf8), Each.Utf16) << Each.Utf8;
    EXPECT_EQ(NarrowToUtf8(Each.Utf16), Each.Utf8) << Each.Utf8;
  }
  // The literal is split because b is a hex digit and would otherwise join the escape. The two
  // bytes cut off at the end give one replacement together, not one each.
  EXPECT_EQ(WidenUtf8("a\xFF" "b\xE2\x82"), u"a\uFFFDb\uFFFD");  // a stray byte, a truncated end
  EXPECT_EQ(NarrowToUtf8(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x\xEF\xBF\xBDy");  // a lone surrogate
}

class DirectorySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(Directory.Path + "/ReadMe.TXT") << "hello";
    std::ofstream(Directory.Path + "/notes.txt") << "";
    std::filesystem::create_directory(Directory.Path + "/SubDir");
  }
  std::u16string In(const char16_t* Name) { return WidenUtf8(Directory.Path) + u"/" + Name; }
  TemporaryDirectory Directory;
};

// Names match without regard to case. A name without wildcards has a single match, so the first
// FindNextFileW already fails.
TEST_F(DirectorySearchTest, APlainNameFindsTheSpellingOnDisk) {
  FindFileData Data;
  PlatformHandle Search = FindFirstFileW(In(u"readme.txt").c_str(), &Data);
  ASSERT_NE(Search, InvalidHandleValue);
  EXPECT_EQ(std::u16string(Data.FileName), u"ReadMe.TXT");
  EXPECT_EQ(Data.FileSize, 5u);
  EXPECT_EQ(Data.FileAttributes & FileAttributeDirectory, 0u);
  EXPECT_FALSE(FindNextFileW(Search, &Data));
  EXPECT_EQ(GetLastError(), ErrorNoMoreFiles);
  EXPECT_TRUE(FindClose(Search));

  // Backslashes separate as well; a directory reports its attribute.
  std::u16string Backslashed = In(u"SUBDIR");
  // SUBDIR has six units, so the seventh from the end is the separator before it.
  Backslashed[Backslashed.size() - 7] = u'\\';
  Search = FindFirstFileW(Backslashed.c_str(), &Data);
  ASSERT_NE(Search, InvalidHandleValue);
  EXPECT_EQ(std::u16string(Data.FileName), u"SubDir");
  EXPECT_NE(Data.FileAttributes & FileAttributeDirectory, 0u);
  FindClose(Search);
}

// Names come in code unit order, not dictionary order: dots first, then the capitals R and S
// before the small n. Wildcards ignore case too, so *.txt finds ReadMe.TXT.
TEST_F(DirectorySearchTest, PatternsListEveryMatchInNameOrder) {
  struct Case {
    const char16_t* Pattern;
    std::vector<std::u16string> Expected;
  } Cases[] = {
      {u"*.txt", {u"ReadMe.TXT", u"notes.txt"}},
      {u"?ubdir", {u"SubDir"}},
      {u"*", {u".", u"..", u"ReadMe.TXT", u"SubDir", u"notes.txt"}},
      {u"n*s.t?t", {u"notes.txt"}},
  };
  for (const Case& Each : Cases) {
    FindFileData Data;
    std::vector<std::u16string> Found;
    PlatformHandle Search = FindFirstFileW(In(Each.Pattern).c_str(), &Data);
    ASSERT_NE(Search, InvalidHandleValue) << NarrowToUtf8(Each.Pattern);
    // FindFirstFileW has already put the first match in Data, so it is stored before the next one
    // is asked for.
    do Found.emplace_back(Data.FileName);
    while (FindNextFileW(Search, &Data));
    FindClose(Search);
    EXPECT_EQ(Found, Each.Expected) << NarrowToUtf8(Each.Pattern);
  }
}

// A missing last name and a missing directory before it give different codes. An empty text counts
// as a path not found, a null one as an invalid parameter.
TEST_F(DirectorySearchTest, FailuresNameTheirCause) {
  FindFileData Data;
  EXPECT_EQ(FindFirstFileW(In(u"missing.txt").c_str(), &Data), InvalidHandleValue);
  EXPECT_EQ(GetLastError(), ErrorFileNotFound);
  EXPECT_EQ(FindFirstFileW(In(u"nodir/readme.txt").c_str(), &Data), InvalidHandleValue);
  EXPECT_EQ(GetLastError(), ErrorPathNotFound);
  EXPECT_EQ(FindFirstFileW(u"", &Data), InvalidHandleValue);
  EXPECT_EQ(GetLastError(), ErrorPathNotFound);
  EXPECT_EQ(FindFirstFileW(nullptr, &Data), InvalidHandleValue);
  EXPECT_EQ(GetLastError(), ErrorInvalidParameter);
  EXPECT_FALSE(FindClose(InvalidHandleValue));
}

namespace {
struct InvalidParameterSeen {
  std::u16string Expression;
  uint32_t Line;
};
// Throws to leave InvokeInvalidParameter without returning to it. A null expression is turned into
// an empty text, since a string cannot be built from null.
void ThrowingHandler(const char16_t* Expression, const char16_t*, const char16_t*, uint32_t Line, uintptr_t) {
  throw InvalidParameterSeen{Expression ? Expression : u"", Line};
}
}  // namespace

TEST(InvalidParameter, CallsTheInstalledHandlerWithTheCallSite) {
  InvalidParameterHandlerFunction Previous = SetInvalidParameterHandler(ThrowingHandler);
  EXPECT_EQ(GetInvalidParameterHandler(), &ThrowingHandler);
  try {
    InvokeInvalidParameter(u"Format != nullptr", u"Print", u"print.cpp", 42);
    ADD_FAILURE() << "the handler did not run";
  } catch (const InvalidParameterSeen& Seen) {
    EXPECT_EQ(Seen.Expression, u"Format != nullptr");
    EXPECT_EQ(Seen.Line, 42u);
  }
  EXPECT_EQ(SetInvalidParameterHandler(Previous), &ThrowingHandler);
}

// EXPECT_EXIT runs the call in a child process, so the test program survives the exit it checks
// for.
TEST(InvalidParameterDeathTest, WithoutAHandlerTheProcessEnds) {
  SetInvalidParameterHandler(nullptr);
  EXPECT_EXIT(InvokeInvalidParameter(nullptr, nullptr, nullptr, 0), ::testing::ExitedWithCode(InvalidParameterExitCode),
              "invalid parameter");
}

// The values are those of the Windows C runtime's rand after srand(1), and they hold only in this
// order.
TEST(RunTimeRandom, RepeatsTheClassicSequenceFromASeed) {
  SeedRunTimeRandom(1);
  const int32_t Expected[] = {41, 18467, 6334, 26500, 19169};
  for (int32_t Value : Expected) EXPECT_EQ(RunTimeRandom(), Value);
  RandomGenerator15 Zero(0), AlsoZero(0);
  for (int i = 0; i < 100; ++i) {
    const int32_t Value = Zero.Next();
    EXPECT_EQ(Value, AlsoZero.Next());
    EXPECT_GE(Value, 0);
    EXPECT_LE(Value, RunTimeRandomMax);
  }
}
