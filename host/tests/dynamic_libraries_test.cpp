/*
 * Registers libraries made of functions in this program and runs the load, entry lookup, free and
 * directory calls against them. Loads and frees move a reference count kept per library, and a
 * handle yields its entries only while that count is above zero. Failures show up as null results
 * and as log lines, which the tests read through a capture opened around the failing call.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/testing/dynamic_library_testing.h"
#include "host/testing/log_capture.h"
#include "platform/dynamic_libraries.h"

namespace {

int AddOne(int Value) { return Value + 1; }
int Twice(int Value) { return Value * 2; }

// Looks for a part of the text in every captured line, so a test depends neither on the full
// wording nor on the line's position.
bool Logged(const LogCapture& Log, const std::u16string& Part) {
  for (const std::u16string& Text : Log.Texts())
    if (Text.find(Part) != std::u16string::npos) return true;
  return false;
}

TEST(DynamicLibraries, ARegisteredLibraryCountsItsLoadsAndFrees) {
  TestDynamicLibrary Library(u"hid_parser.dll", {{"AddOne", reinterpret_cast<void*>(&AddOne)},
                                                 {"Twice", reinterpret_cast<void*>(&Twice)}});
  DynamicLibrary* First = LoadDynamicLibrary(u"hid_parser.dll");
  // Found by its file name: a directory in front and another case change nothing.
  DynamicLibrary* Second = LoadDynamicLibrary(u"C:\\Windows\\System32\\HID_Parser.DLL");
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(Second, First);
  // Both loads returned the same handle, yet each took a reference and needs its own free.
  EXPECT_EQ(GetDynamicLibraryReferenceCount(u"hid_parser.dll"), 2);

  // The lookup returns a bare address, so the cast has to repeat the exact signature of Twice.
  auto* Entry = reinterpret_cast<int (*)(int)>(GetDynamicLibraryEntry(First, "Twice"));
  ASSERT_NE(Entry, nullptr);
  EXPECT_EQ(Entry(21), 42);
  {
    LogCapture Log;
    EXPECT_EQ(GetDynamicLibraryEntry(First, "twice"), nullptr);  // entries match exactly
    EXPECT_TRUE(Logged(Log, u"has no entry \"twice\""));
  }
  FreeDynamicLibrary(Second);
  EXPECT_EQ(GetDynamicLibraryReferenceCount(u"hid_parser.dll"), 1);
  EXPECT_NE(GetDynamicLibraryEntry(First, "AddOne"), nullptr);
  FreeDynamicLibrary(First);
  EXPECT_EQ(GetDynamicLibraryReferenceCount(u"hid_parser.dll"), 0);
  LogCapture Log;
  EXPECT_EQ(GetDynamicLibraryEntry(First, "AddOne"), nullptr);  // no reference left
  FreeDynamicLibrary(First);                                     // a free too many
  // The extra free leaves the count at 0 instead of taking it to -1.
  EXPECT_EQ(GetDynamicLibraryReferenceCount(u"hid_parser.dll"), 0);
  EXPECT_TRUE(Logged(Log, u"not loaded was freed"));
}

TEST(DynamicLibraries, UnknownLibrariesAndForcedFailuresGiveNullAndALogLine) {
  TestDynamicLibrary Library(u"media.dll", {{"Start", reinterpret_cast<void*>(&AddOne)}});
  {
    LogCapture Log;
    EXPECT_EQ(LoadDynamicLibrary(u"nowhere.dll"), nullptr);
    EXPECT_TRUE(Logged(Log, u"\"nowhere.dll\" is not available"));
    EXPECT_EQ(LoadDynamicLibrary(nullptr), nullptr);
  }
  {
    // Loads fail while this object lives. The same name loads again after the block, and the
    // failed attempt took no reference.
    DynamicLibraryLoadFailure Failing;
    LogCapture Log;
    EXPECT_EQ(LoadDynamicLibrary(u"media.dll"), nullptr);
    EXPECT_TRUE(Logged(Log, u"\"media.dll\" failed to load"));
    EXPECT_EQ(GetDynamicLibraryReferenceCount(u"media.dll"), 0);
  }
  DynamicLibrary* Loaded = LoadDynamicLibrary(u"media.dll");
  EXPECT_NE(Loaded, nullptr);
  FreeDynamicLibrary(Loaded);
  // The directory stack is kept but changes nothing.
  PushLibraryDirectory(u"/opt/elsewhere");
  EXPECT_EQ(GetLibraryDirectoryDepth(), 1);
  EXPECT_EQ(LoadDynamicLibrary(u"/opt/elsewhere/other.dll"), nullptr);
  PopLibraryDirectory();
  PopLibraryDirectory();  // one pop too many does nothing
  EXPECT_EQ(GetLibraryDirectoryDepth(), 0);
}

}  // namespace
