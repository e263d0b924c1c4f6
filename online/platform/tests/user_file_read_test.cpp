// Reads of the logged-on user's remote files into the per-user cache.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "online/platform/platform_files.h"
#include "online/platform/platform_service.h"
#include "online/platform/tests/started_service_fixture.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace FileSdk = OnlineSdkController;

constexpr uint64_t FileOwnId = 0x0110000100000061ull;
constexpr uint64_t FileOtherId = 0x0110000100000062ull;

// The file is placed before the service starts. SetUp asserts that Files is valid, so the tests
// use it freely.
class UserFileReadTest : public StartedPlatformServiceTest {
 protected:
  UserFileReadTest() : StartedPlatformServiceTest(FileOwnId) {}
  void Prepare() override { FileSdk::SetUserFile(FileOwnId, "save.dat", {1, 2, 3, 4, 5}); }
  void SetUp() override {
    StartedPlatformServiceTest::SetUp();
    Files = dynamic_cast<PlatformUserFileService*>(Service.GetService5().Get());
    ASSERT_NE(Files, nullptr);
  }
  // The cache entry's state (-1 without an entry).
  int32_t StateOf(uint64_t User, const char16_t* Name) {
    // The service's worker runs beside the test and shares this cache, so the record and its entry
    // are looked up and read under the lock.
    std::lock_guard<CriticalSection> Hold(Service.UserFilesLock);
    UserFileRecord* Record = FindUserFileRecord(Service, PlatformUniqueId(User));
    // With false a missing entry is not created, so asking for a state never changes what a later
    // check sees.
    const UserFileCacheEntry* Entry = Record ? FindUserFileCacheEntry(*Record, String(Name), false) : nullptr;
    return Entry ? Entry->State : -1;
  }
  // Matches the logged arguments exactly, so a read of five bytes counts only as "save.dat 5
  // bytes" and one of another size is not counted.
  int32_t CountReadsOf(int32_t Size) {
    int32_t Count = 0;
    const std::string Wanted = "save.dat " + std::to_string(Size) + " bytes";
    for (const FileSdk::CallEntry& Each : FileSdk::GetCallLog()) {
      Count += Each.Interface == 7 && Each.Slot == 1 && Each.Arguments == Wanted;
    }
    return Count;
  }

  PlatformUserFileService* Files = nullptr;
};

TEST_F(UserFileReadTest, ReadsNeedARecordAndAName) {
  EXPECT_FALSE(Files->RequestUserFileRead(PlatformUniqueId(FileOwnId), String(u"save.dat")))
      << "no record of the user yet";
  EXPECT_EQ(StateOf(FileOwnId, u"save.dat"), -1);
  // Creates the user's record, which is what makes the same read request succeed two lines further
  // down.
  Files->SendUserFileName(PlatformUniqueId(FileOwnId), String(u"save.dat"));
  EXPECT_FALSE(Files->RequestUserFileRead(PlatformUniqueId(FileOwnId), String()));
  ASSERT_TRUE(Files->RequestUserFileRead(PlatformUniqueId(FileOwnId), String(u"save.dat")));
  // The request itself sets this state, before the first tick.
  EXPECT_EQ(StateOf(FileOwnId, u"save.dat"), UserFileReading);
  // A clear while the read runs is refused.
  EXPECT_FALSE(Files->ClearUserFile(PlatformUniqueId(FileOwnId), String(u"save.dat")));
  // Waiting for the idle runner too makes sure that the task is finished and deleted, not just
  // that the state has moved on.
  ASSERT_TRUE(TickUntil([&] { return StateOf(FileOwnId, u"save.dat") != UserFileReading && RunnerIdle(); }));
  EXPECT_EQ(StateOf(FileOwnId, u"save.dat"), UserFileRead);
  DynArray<uint8_t> Bytes;
  ASSERT_TRUE(Files->GetUserFileContents(PlatformUniqueId(FileOwnId), String(u"save.dat"), Bytes));
  ASSERT_EQ(Bytes.GetCount(), 5);
  EXPECT_EQ(Bytes[0], 1);
  EXPECT_EQ(Bytes[4], 5);
}

// The size limit is inclusive for reads: at exactly 104857600 bytes the SDK is still asked, one
// byte more is refused beforehand. All rows end as failed, so the read count is what tells them
// apart.
TEST_F(UserFileReadTest, SizesAndUsersTheReadRefuses) {
  struct Case {
    const char* Name;
    uint64_t User;
    bool ScriptSize;
    int64_t Size;
    bool Reads;  // the SDK is asked for the bytes
  };
  // The stand-in holds five bytes: a read of a larger reported size reads
  // short and fails.
  const Case Cases[] = {
      {"another user than the SDK's", FileOtherId, false, 0, false},
      {"exactly 100 MiB", FileOwnId, true, MaxUserFileReadBytes, true},
      {"100 MiB and one byte", FileOwnId, true, int64_t(MaxUserFileReadBytes) + 1, false},
      {"a negative size", FileOwnId, true, -1, false},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // Scripts the size the SDK reports for the file; its contents stay at five bytes.
    if (Each.ScriptSize) FileSdk::ScriptAnswer(7, 15, Each.Size);
    Files->SendUserFileName(PlatformUniqueId(Each.User), String(u"save.dat"));
    const int32_t ReadsBefore = CountReadsOf(int32_t(Each.Size));
    ASSERT_TRUE(Files->RequestUserFileRead(PlatformUniqueId(Each.User), String(u"save.dat")));
    // Three rows share one user and file. The request puts the entry back to reading, so the
    // failure left by the row before cannot end this wait early.
    ASSERT_TRUE(TickUntil([&] { return StateOf(Each.User, u"save.dat") != UserFileReading && RunnerIdle(); }));
    EXPECT_EQ(StateOf(Each.User, u"save.dat"), UserFileReadFailed);
    EXPECT_EQ(CountReadsOf(int32_t(Each.Size)) - ReadsBefore, Each.Reads ? 1 : 0);
    DynArray<uint8_t> Bytes;
    EXPECT_FALSE(Files->GetUserFileContents(PlatformUniqueId(Each.User), String(u"save.dat"), Bytes));
  }
}

// Works on a bare record without any service.
TEST(UserFileListingTest, RemovalsStayWithinTheListing) {
  struct Case {
    int32_t Index;
    int32_t Count;
    bool Removed;
    const char16_t* Left;  // the names left, in order
  };
  // A range is valid when index and count are not negative and end within the three names. {3, 0}
  // just fits and removes nothing, {4, 0} starts past the end, and {2, 2} would end at 4. In the
  // last row 1 + 0x7FFFFFFF does not fit an int32_t, so a plain sum could wrap and pass as small.
  const Case Cases[] = {
      {1, 1, true, u"ac"},   {0, 3, true, u""},     {3, 0, true, u"abc"}, {2, 2, false, u"abc"},
      {-1, 1, false, u"abc"}, {0, -1, false, u"abc"}, {4, 0, false, u"abc"}, {1, 0x7FFFFFFF, false, u"abc"},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(testing::Message() << Each.Index << " " << Each.Count);
    UserFileRecord Record;
    for (const char16_t* Name : {u"a", u"b", u"c"}) FindUserFileHeader(Record, String(Name), true);
    EXPECT_EQ(RemoveUserFileListing(Record, Each.Index, Each.Count, true), Each.Removed);
    std::u16string Left;
    for (const UserFileHeader& Header : Record.Headers) Left += Header.FileName.GetText();
    // Compared for refused ranges as well: they must leave the listing whole, not cut off a part.
    EXPECT_EQ(Left, std::u16string(Each.Left));
  }
}

}  // namespace
