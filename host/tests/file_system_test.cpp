/*
 * Runs wildcard matching, file search, whole-file loading and saving, directory creation and
 * removal, and path text functions, mostly against real files on disk. The fixture builds a fresh
 * tree under the temporary directory before each of its tests and deletes it afterwards. Pattern
 * turns a name relative to that tree into the wide text the functions take, and Listed turns found
 * paths back into relative names, so expectations never mention where the tree lies. The wildcard
 * and path tests without the fixture work on text alone or on the process's own directories.
 */
#include "host/io/file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "host/io/paths.h"
#include "host/testing/text_testing.h"

namespace {

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's trees. An
    // aborted run can leave a tree under a reused id, so the root is cleared before it is built.
    Root = std::filesystem::temp_directory_path() / ("file_system_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(Root);
    // The directories must exist before the files are written, because an output stream creates a
    // file but not its parent.
    std::filesystem::create_directories(Root / "sub" / "deeper");
    // Each file holds its own relative name as content, which lets the loading test check the
    // bytes without a separate table.
    for (const char* Name : {"a.png", "b.PNG", "c.exr", "sub/d.png", "sub/deeper/e.png", "sub/deeper/f.txt"}) {
      std::ofstream(Root / Name) << Name;
    }
  }
  // GoogleTest calls this even when an ASSERT ends the test body early, so the tree goes away
  // after a failure too.
  void TearDown() override { std::filesystem::remove_all(Root); }

  String Pattern(const char* Filter) const {
    const std::string Ascii = (Root / Filter).string();  // the temporary directory's name is ASCII
    const std::u16string Wide(Ascii.begin(), Ascii.end());
    return String(Wide.c_str(), int32_t(Wide.size()));
  }

  // A set makes the comparison independent of the order in which the file system lists its
  // entries.
  std::set<std::string> Listed(const DynArray<String>& Found) const {
    std::set<std::string> Out;
    for (const String& Item : Found) {
      std::string Text = Narrow(Item);
      const std::string Prefix = Root.string() + "/";
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // A path outside the root keeps its full text and then shows up as a mismatch.
      if (Text.rfind(Prefix, 0) == 0) Text.erase(0, Prefix.size());
      Out.insert(Text);
    }
    return Out;
  }

  std::filesystem::path Root;
};

TEST(FileSystemWildcard, MatchesRunsAndSingleUnits) {
  // A star may take an empty run and a question mark takes exactly one unit, so frame_01 with two
  // digits fails against three marks. For a.png.png the star has to stretch past the first ".png"
  // to reach the end. For acb against a*b*c*d, b is found last and no c follows it.
  struct Case {
    const char16_t* Name;
    const char16_t* Filter;
    bool Matches;
  } Cases[] = {
      {u"frame_001.png", u"*.png", true},  {u"frame_001.png", u"*", true},
      {u"frame_001.png", u"*.exr", false}, {u"frame_001.png", u"frame_???.png", true},
      {u"frame_01.png", u"frame_???.png", false}, {u"a.png.png", u"*.png", true},
      {u"abc", u"a*b*c", true},            {u"acb", u"a*b*c*d", false},
      {u"", u"*", true},                   {u"x", u"", false},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(FileSystem::MatchesWildcard(C.Name, C.Filter), C.Matches) << Narrow(String(C.Name)) << " / " << Narrow(String(C.Filter));
  }
}

TEST_F(FileSystemTest, FindsInOneDirectoryOrBelowIt) {
  DynArray<String> Found;
  // The two flags select files and directories. With files only, "*.png" gives a.png; with
  // directories only, "*" gives sub but not sub/deeper, as this form does not descend.
  FileSystem::FindFiles(Found, Pattern("*.png").GetText(), true, false);
  EXPECT_EQ(Listed(Found), (std::set<std::string>{"a.png"}));  // names compare with case

  // Emptied before each search, so the expectations hold whether a search appends to the array or
  // replaces it.
  Found.Empty();
  FileSystem::FindFiles(Found, Pattern("*").GetText(), false, true);
  EXPECT_EQ(Listed(Found), (std::set<std::string>{"sub"}));

  Found.Empty();
  // The last part of the pattern is applied at the root and at every level below it, hence one
  // match each from the root, sub and sub/deeper.
  FileSystem::FindFilesRecursive(Found, Pattern("*.png").GetText(), true, false);
  EXPECT_EQ(Listed(Found), (std::set<std::string>{"a.png", "sub/d.png", "sub/deeper/e.png"}));

  Found.Empty();
  // A start directory that does not exist gives an empty result.
  FileSystem::FindFilesRecursive(Found, Pattern("nothing/*").GetText(), true, true);
  EXPECT_TRUE(Found.IsEmpty());
}

TEST_F(FileSystemTest, LoadsWholeFilesOnly) {
  DynArray<uint8_t> Bytes;
  ASSERT_TRUE(FileSystem::LoadFileToArray(Bytes, Pattern("sub/d.png").GetText()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bytes.GetData()), size_t(Bytes.GetCount())), "sub/d.png");
  // The array still holds the nine bytes of the previous load, so finding it empty shows that a
  // failed load clears it.
  EXPECT_FALSE(FileSystem::LoadFileToArray(Bytes, Pattern("missing.png").GetText()));
  EXPECT_TRUE(Bytes.IsEmpty());
  EXPECT_FALSE(FileSystem::LoadFileToArray(Bytes, Pattern("sub").GetText()));
  // The temporary stream creates a zero-length file and closes it at the end of the statement.
  // Loading it succeeds with no bytes, so callers must tell failure by the return value and not by
  // the count.
  std::ofstream(Root / "empty.bin");
  EXPECT_TRUE(FileSystem::LoadFileToArray(Bytes, Pattern("empty.bin").GetText()));
  EXPECT_TRUE(Bytes.IsEmpty());
}

// Shared leading parts are dropped, then each remaining part of the base becomes "..": from /a/b/c
// to /a/x, b and c give two steps up and then x. A trailing slash on the base changes nothing,
// equal paths give empty text, and "/a/./b/../c" is first reduced to /a/c.
TEST(PathRelative, MakeRelativeToWalksUpAndDown) {
  struct Case {
    const char16_t* Text;
    const char16_t* Base;
    const char* Expected;
  } Cases[] = {
      {u"/a/b/c", u"/a", "b/c"},      {u"/a/b/c", u"/a/", "b/c"},   {u"/a/x", u"/a/b/c", "../../x"},
      {u"/a", u"/a", ""},             {u"/x/y", u"/a/b", "../../x/y"}, {u"/a/./b/../c", u"/a", "c"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Narrow(Path::MakeRelativeTo(C.Text, C.Base)), C.Expected) << Narrow(String(C.Text));
  }
}

TEST(PathRelative, StandardAndWorkingDirectoriesAreAbsolute) {
  const String Standard = GetStandardDirectory();
  EXPECT_FALSE(Path::IsRelative(Standard.GetText()));
  // Plain concatenation works only because the base directory text ends with a separator; both
  // directories checked here carry one at their end.
  EXPECT_EQ(Narrow(Standard), Narrow(GetHostBaseDirectory()) + "Content/");
  const String Working = GetWorkingDirectory();
  EXPECT_EQ(Narrow(Working), std::filesystem::current_path().string() + "/");
}

}  // namespace

namespace {

// The steps build on each other: the tree made first holds the saved files, and those files make
// the later non-recursive removal fail.
TEST_F(FileSystemTest, DirectoriesAreMadeAndRemovedAndFilesSaved) {
  const String Tree = Pattern("made/a/b");
  EXPECT_FALSE(FileSystem::CreateDirectory(Tree.GetText()));  // its parent is missing
  EXPECT_TRUE(FileSystem::CreateDirectoryTree(Tree.GetText()));
  EXPECT_TRUE(FileSystem::CreateDirectoryTree(Tree.GetText()));  // already there
  EXPECT_TRUE(FileSystem::CreateDirectory(Pattern("made/c").GetText()));
  DynArray<uint8_t> Bytes;
  // Zero and 255 show that the bytes are neither ended at a zero nor changed as text.
  for (uint8_t Byte : {0, 1, 2, 255}) Bytes.Add(Byte);
  const String File = Pattern("made/a/b/bytes.bin");
  ASSERT_TRUE(FileSystem::SaveBytes(File.GetText(), Bytes));
  DynArray<uint8_t> Loaded;
  ASSERT_TRUE(FileSystem::LoadFileToArray(Loaded, File.GetText()));
  ASSERT_EQ(Loaded.GetCount(), 4);
  EXPECT_EQ(Loaded[3], 255);
  // The h takes one byte and U+00E9 two, which makes three. Loaded held four bytes before, so the
  // count also shows that a load replaces old content.
  ASSERT_TRUE(FileSystem::SaveText(Pattern("made/text.txt").GetText(), String(u"h\u00e9")));
  ASSERT_TRUE(FileSystem::LoadFileToArray(Loaded, Pattern("made/text.txt").GetText()));
  EXPECT_EQ(Loaded.GetCount(), 3);  // UTF-8 without a byte-order mark
  // Saving does not create a missing parent directory; the caller has to make it first.
  EXPECT_FALSE(FileSystem::SaveBytes(Pattern("missing/x.bin").GetText(), Bytes));

  EXPECT_FALSE(FileSystem::DeleteDirectory(Pattern("made").GetText(), false));  // not empty
  EXPECT_TRUE(Path::DirectoryExists(Pattern("made").GetText()));
  // The recursive flag does not widen the call to plain files; the path itself must be a
  // directory.
  EXPECT_FALSE(FileSystem::DeleteDirectory(File.GetText(), true));  // a file, not a directory
  EXPECT_TRUE(FileSystem::DeleteDirectory(Pattern("made").GetText(), true));
  EXPECT_FALSE(Path::DirectoryExists(Pattern("made").GetText()));
  EXPECT_TRUE(FileSystem::DeleteDirectory(Pattern("made").GetText(), true));  // never there counts
  EXPECT_FALSE(FileSystem::CreateDirectoryTree(u""));
}

TEST(PathNames, ChangeExtensionAndSanitizeName) {
  // The new extension may come with or without its dot. Only the last extension is replaced, so
  // b.tar.gz with empty text becomes b.tar. The dot in the directory a.d is ignored, and a leading
  // dot as in .hidden belongs to the name.
  struct ExtensionCase {
    const char16_t* Text;
    const char16_t* Extension;
    const char16_t* Expected;
  };
  const ExtensionCase Extensions[] = {{u"/a/b.png", u"json", u"/a/b.json"},  {u"/a/b.png", u".json", u"/a/b.json"},
                                      {u"/a.d/b", u"json", u"/a.d/b.json"},  {u"b.tar.gz", u"", u"b.tar"},
                                      {u"/a/.hidden", u"txt", u"/a/.hidden.txt"}};
  for (const ExtensionCase& C : Extensions) {
    EXPECT_EQ(Path::ChangeExtension(C.Text, C.Extension), String(C.Expected)) << Narrow(String(C.Text));
  }
  // Separators, wildcard characters, the colon and control characters including 0x7F each become
  // one replacement. Empty text, "." and ".." cannot name a file and become a single replacement
  // as a whole, while "..." and "..x" stay as they are.
  struct NameCase {
    const char16_t* Text;
    const char16_t* Expected;
  };
  const NameCase Names[] = {{u"Plain name", u"Plain name"}, {u"a/b\\c", u"a_b_c"}, {u"..", u"_"},
                            {u".", u"_"},                   {u"", u"_"},          {u"x\ty\u007f", u"x_y_"},
                            {u"a:b*c?", u"a_b_c_"},         {u"...", u"..."},      {u"..x", u"..x"}};
  for (const NameCase& C : Names) {
    EXPECT_EQ(Path::SanitizeName(C.Text, u'_'), String(C.Expected)) << Narrow(String(C.Text));
  }
}

}  // namespace
