// Listing, writing, deleting and sharing the logged-on user's remote files,
// and reading shared files, through the runner over the stand-in.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "online/platform/platform_files.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/platform/tests/started_service_fixture.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace TaskSdk = OnlineSdkController;

constexpr uint64_t TaskOwnId = 0x0110000100000071ull;
constexpr uint64_t TaskOtherId = 0x0110000100000072ull;

using FileEvent = std::tuple<bool, uint64_t, std::u16string>;

DynArray<uint8_t> BytesOf(std::initializer_list<uint8_t> Values) {
  DynArray<uint8_t> Out;
  for (uint8_t Value : Values) Out.Add(Value);
  return Out;
}

// Starts the service with two stored files and collects each completion event in a vector, so a
// test asks, ticks until the vector grows and then looks at its last entry. The delegates refer to
// these vectors, which are destroyed before the base's Service, so the shutdown in TearDown has to
// come before both.
class UserFileTasksTest : public StartedPlatformServiceTest {
 protected:
  UserFileTasksTest() : StartedPlatformServiceTest(TaskOwnId) {}
  void Prepare() override {
    // The sizes, 3 and 7 bytes, are what the listings are checked against.
    TaskSdk::SetUserFile(TaskOwnId, "a.sav", {1, 2, 3});
    TaskSdk::SetUserFile(TaskOwnId, "b.sav", {4, 5, 6, 7, 8, 9, 10});
  }
  void SetUp() override {
    StartedPlatformServiceTest::SetUp();
    Files = dynamic_cast<PlatformUserFileService*>(Service.GetService5().Get());
    Shared = dynamic_cast<PlatformSharedFileService*>(Service.GetService4().Get());
    ASSERT_NE(Files, nullptr);
    ASSERT_NE(Shared, nullptr);
    // Makes one recording delegate for each vector. Capturing the reference Into by reference
    // binds to the vector itself, so the delegate stays valid after Keep has returned.
    auto Keep = [](std::vector<FileEvent>& Into) {
      return ServiceEvent<bool, const PlatformUniqueId&, const String&>::FunctionType::CreateLambda(
          [&Into](bool Ok, const PlatformUniqueId& User, const String& Name) {
            Into.emplace_back(Ok, User.GetValue(), Name.GetText());
          });
    };
    Files->ReadComplete.GetDelegate().Add(Keep(Reads));
    Files->WriteComplete.GetDelegate().Add(Keep(Writes));
    Files->DeleteComplete.GetDelegate().Add(Keep(Deletes));
    Files->EnumerateComplete.GetDelegate().Add(
        ServiceEvent<bool, const PlatformUniqueId&>::FunctionType::CreateLambda(
            [this](bool Ok, const PlatformUniqueId& User) { Listings.emplace_back(Ok, User.GetValue()); }));
  }
  // Lists the own user's files and waits for it.
  void List(uint64_t User = TaskOwnId) {
    // Remembered so that a listing reported earlier cannot satisfy the wait.
    const size_t Before = Listings.size();
    // A failed assertion in this helper only leaves List; the calling test goes on.
    ASSERT_TRUE(Files->RequestUserFileList(PlatformUniqueId(User)));
    ASSERT_TRUE(TickUntil([&] { return Listings.size() > Before && RunnerIdle(); }));
  }
  std::vector<std::pair<std::u16string, int64_t>> Listing(uint64_t User = TaskOwnId) {
    DynArray<UserFileHeader> Headers;
    Files->GetUserFileList(PlatformUniqueId(User), Headers);
    std::vector<std::pair<std::u16string, int64_t>> Out;
    for (const UserFileHeader& Header : Headers) Out.emplace_back(Header.FileName.GetText(), Header.Value2);
    return Out;
  }
  // Takes the lock for the same reason as any other reader of the cache: the worker may be
  // changing it. A missing entry is not created.
  int32_t StateOf(const char16_t* Name, uint64_t User = TaskOwnId) {
    std::lock_guard<CriticalSection> Hold(Service.UserFilesLock);
    UserFileRecord* Record = FindUserFileRecord(Service, PlatformUniqueId(User));
    const UserFileCacheEntry* Entry = Record ? FindUserFileCacheEntry(*Record, String(Name), false) : nullptr;
    return Entry ? Entry->State : -1;
  }
  bool SdkHas(const char* Name) {
    std::vector<uint8_t> Bytes;
    return TaskSdk::GetUserFile(TaskOwnId, Name, Bytes);
  }

  PlatformUserFileService* Files = nullptr;
  PlatformSharedFileService* Shared = nullptr;
  std::vector<FileEvent> Reads, Writes, Deletes;
  std::vector<std::pair<bool, uint64_t>> Listings;
};

TEST_F(UserFileTasksTest, TheListingIsTheSdksAndOnlyForItsOwnUser) {
  List();
  EXPECT_EQ(Listings.back(), std::make_pair(true, TaskOwnId));
  EXPECT_EQ(Listing(), (std::vector<std::pair<std::u16string, int64_t>>{{u"a.sav", 3}, {u"b.sav", 7}}));
  // A file the SDK no longer has leaves the listing with the next one.
  TaskSdk::SetUserFile(TaskOwnId, "c.sav", {1});
  // The flags 0, 1 ask for the SDK's delete without the forget. It is not waited for here, because
  // the List that follows also waits until the runner is idle.
  ASSERT_TRUE(Files->RequestUserFile(PlatformUniqueId(TaskOwnId), String(u"a.sav"), 0, 1));
  List();
  EXPECT_EQ(Listing(), (std::vector<std::pair<std::u16string, int64_t>>{{u"b.sav", 7}, {u"c.sav", 1}}));
  List(TaskOtherId);
  // The request for another user is taken, and the refusal arrives only with the event.
  EXPECT_EQ(Listings.back(), std::make_pair(false, TaskOtherId));
  EXPECT_TRUE(Listing(TaskOtherId).empty());

  // The read's end is reported with the user and the name.
  ASSERT_TRUE(Files->RequestUserFileRead(PlatformUniqueId(TaskOwnId), String(u"b.sav")));
  ASSERT_TRUE(TickUntil([&] { return !Reads.empty() && RunnerIdle(); }));
  EXPECT_EQ(Reads, std::vector<FileEvent>{FileEvent(true, TaskOwnId, u"b.sav")});
}

TEST_F(UserFileTasksTest, WritesRecordTheFileItsListingAndItsState) {
  EXPECT_FALSE(Files->WriteUserFile(PlatformUniqueId(TaskOwnId), String(u"new.sav"), BytesOf({1})))
      << "no record of the user yet";
  // Listing the files gives the user a record in the cache, without which the write above was
  // refused.
  List();
  EXPECT_FALSE(Files->WriteUserFile(PlatformUniqueId(TaskOwnId), String(), BytesOf({1})));
  // The refused write must not have left an entry under the empty name.
  EXPECT_EQ(StateOf(u""), -1);
  ASSERT_TRUE(Files->WriteUserFile(PlatformUniqueId(TaskOwnId), String(u"new.sav"), BytesOf({9, 8})));
  // Writes share the state of reads, so a file being written also counts as being read until the
  // task ends. Afterwards the written bytes are in the cache as if they had been read.
  EXPECT_EQ(StateOf(u"new.sav"), UserFileReading);
  ASSERT_TRUE(TickUntil([&] { return !Writes.empty() && RunnerIdle(); }));
  EXPECT_EQ(Writes.back(), FileEvent(true, TaskOwnId, u"new.sav"));
  EXPECT_EQ(StateOf(u"new.sav"), UserFileRead);
  DynArray<uint8_t> Cached;
  ASSERT_TRUE(Files->GetUserFileContents(PlatformUniqueId(TaskOwnId), String(u"new.sav"), Cached));
  EXPECT_EQ(Cached.GetCount(), 2);
  EXPECT_TRUE(SdkHas("new.sav"));
  DynArray<UserFileHeader> Headers;
  Files->GetUserFileList(PlatformUniqueId(TaskOwnId), Headers);
  // The two scripted files and the new one, which is appended and so found at index 2.
  ASSERT_EQ(Headers.GetCount(), 3);
  EXPECT_EQ(std::u16string(Headers[2].FileName.GetText()), u"new.sav");
  EXPECT_EQ(Headers[2].Value2, 2) << "the size the SDK reports";
  EXPECT_EQ(std::u16string(Headers[2].Text1.GetText()), WrittenListingMark);

  // Empty contents are refused without asking the SDK; the entry shows it.
  const int32_t SdkWrites = TaskSdk::CountCalls(7, 0);
  // True only says that the request was taken; the failure is told by the event.
  ASSERT_TRUE(Files->WriteUserFile(PlatformUniqueId(TaskOwnId), String(u"empty.sav"), DynArray<uint8_t>()));
  ASSERT_TRUE(TickUntil([&] { return Writes.size() == 2 && RunnerIdle(); }));
  EXPECT_EQ(Writes.back(), FileEvent(false, TaskOwnId, u"empty.sav"));
  EXPECT_EQ(StateOf(u"empty.sav"), UserFileReadFailed);
  EXPECT_EQ(TaskSdk::CountCalls(7, 0), SdkWrites);
}

// The limit is exclusive for writes, whereas a read of exactly that size is still attempted.
// WriteUserFileNow does its work in the call, so its result can be checked without ticking.
TEST_F(UserFileTasksTest, WritesOfOneHundredMebibytesAreRefusedAndOneByteLessIsWritten) {
  DynArray<uint8_t> Limit;
  Limit.AddZeroed(MaxUserFileReadBytes);
  List();
  const int32_t SdkWrites = TaskSdk::CountCalls(7, 0);
  EXPECT_FALSE(WriteUserFileNow(Service, PlatformUniqueId(TaskOwnId), String(u"big.sav"), Limit));
  EXPECT_EQ(TaskSdk::CountCalls(7, 0), SdkWrites) << "refused before the SDK is asked";
  EXPECT_EQ(StateOf(u"big.sav"), UserFileReadFailed);
  // One byte less, for a user the cache has no record of (it is written,
  // nothing is recorded), and for another user than the SDK's (refused).
  Limit.RemoveAt(Limit.GetCount() - 1, 1, true);
  EXPECT_FALSE(WriteUserFileNow(Service, PlatformUniqueId(TaskOtherId), String(u"big.sav"), Limit));
  // Drops the user's record along with the failed big.sav entry from above. Otherwise the last
  // check would find that entry instead of none.
  Service.FreeUserFileCaches();
  TaskSdk::SetFileQuota(uint64_t(MaxUserFileReadBytes) * 2);  // room beside the two scripted files
  EXPECT_TRUE(WriteUserFileNow(Service, PlatformUniqueId(TaskOwnId), String(u"big.sav"), Limit));
  EXPECT_TRUE(SdkHas("big.sav"));
  // The write went through to the SDK but created no record of its own.
  EXPECT_EQ(StateOf(u"big.sav"), -1);
}

// First asks to forget the file and Second to delete it from the SDK. The rows run in order on the
// same files and build on each other.
TEST_F(UserFileTasksTest, DeletesAskForEachHalfTheyAreGiven) {
  struct Case {
    const char* Name;
    const char16_t* File;
    uint8_t First;
    uint8_t Second;
    bool BeingRead;
    bool Succeeds;
    // Describes the state after the row, not what the row did: the third row finds a.sav already
    // deleted by the second, so it fails and the file is still gone.
    bool GoneFromSdk;
  };
  const Case Cases[] = {
      {"forget only", u"a.sav", 1, 0, false, true, false},
      {"delete", u"a.sav", 0, 1, false, true, true},
      {"both halves of a missing file", u"a.sav", 1, 1, false, false, true},
      {"a file being read is kept", u"b.sav", 0, 1, true, false, false},
      {"no half asked", u"b.sav", 0, 0, false, true, false},
      {"an empty name", u"", 0, 1, false, false, false},
  };
  List();
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // Without this the event of the row before would end the wait at once.
    Deletes.clear();
    if (Each.BeingRead) {
      // The inner block gives the lock back before the request and the ticks, so the worker is not
      // kept waiting for it.
      std::lock_guard<CriticalSection> Hold(Service.UserFilesLock);
      // With true the entry is created if needed. The record may be dereferenced because List has
      // made it.
      FindUserFileCacheEntry(*FindUserFileRecord(Service, PlatformUniqueId(TaskOwnId)), String(Each.File), true)
          ->State = UserFileReading;
    }
    // Every row is taken, even the empty name; whether it worked is known only from the event.
    ASSERT_TRUE(Files->RequestUserFile(PlatformUniqueId(TaskOwnId), String(Each.File), Each.First, Each.Second));
    ASSERT_TRUE(TickUntil([&] { return !Deletes.empty() && RunnerIdle(); }));
    EXPECT_EQ(Deletes.back(), FileEvent(Each.Succeeds, TaskOwnId, Each.File));
    // Narrows character by character, which is enough for these plain ASCII names.
    const std::string Narrow(Each.File, Each.File + std::char_traits<char16_t>::length(Each.File));
    if (Narrow.empty()) continue;
    EXPECT_EQ(SdkHas(Narrow.c_str()), !Each.GoneFromSdk);
    bool Listed = false;
    for (const auto& Entry : Listing()) Listed = Listed || Entry.first == Each.File;
    EXPECT_EQ(Listed, !Each.GoneFromSdk) << "the listing follows the delete";
  }
}

TEST_F(UserFileTasksTest, ASharedFileIsWrittenSharedAndThenReadByItsHandle) {
  std::vector<std::tuple<bool, std::u16string, uint64_t>> Shares;
  Shared->ShareComplete.GetDelegate().Add(
      ServiceEvent<bool, const PlatformUniqueId&, const String&, const SharedRef<ContentHandle>&>::FunctionType::
          CreateLambda([&](bool Ok, const PlatformUniqueId&, const String& Name, const SharedRef<ContentHandle>& Handle) {
            // A null handle is recorded as 0, which keeps it apart from the all-ones value that a
            // failed share reports.
            Shares.emplace_back(Ok, Name.GetText(), Handle.IsValid() ? Handle->Value : 0);
          }));
  std::vector<std::pair<bool, uint64_t>> SharedReads;
  Shared->ReadComplete.GetDelegate().Add(ServiceEvent<bool, const ContentHandle&>::FunctionType::CreateLambda(
      [&](bool Ok, const ContentHandle& Handle) { SharedReads.emplace_back(Ok, Handle.Value); }));

  ASSERT_TRUE(Files->ShareUserFile(PlatformUniqueId(TaskOwnId), String(u"map.dat"), BytesOf({7, 7, 7})));
  ASSERT_TRUE(Files->ShareUserFile(PlatformUniqueId(TaskOtherId), String(u"map.dat"), BytesOf({1})));
  // The shares are then read by position, so they must complete in the order they were asked for.
  ASSERT_TRUE(TickUntil([&] { return Shares.size() == 2 && RunnerIdle(); }));
  ASSERT_TRUE(std::get<0>(Shares[0]));
  const uint64_t Handle = std::get<2>(Shares[0]);
  // All ones is the value of a handle without a file, as the failed share below shows.
  EXPECT_NE(Handle, ~uint64_t(0));
  EXPECT_EQ(Shares[1], std::make_tuple(false, std::u16string(u"map.dat"), ~uint64_t(0)))
      << "another user's file is neither written nor shared";

  // The tasks are put into the runner directly, and it deletes them when they are done. Handle +
  // 100 was never shared, so its read must fail without disturbing the first.
  Service.TaskRunner->AddToFirstQueue(new SharedFileReadTask(&Service, ContentHandle(Handle)));
  Service.TaskRunner->AddToFirstQueue(new SharedFileReadTask(&Service, ContentHandle(Handle + 100)));
  ASSERT_TRUE(TickUntil([&] { return SharedReads.size() == 2 && RunnerIdle(); }));
  EXPECT_EQ(SharedReads, (std::vector<std::pair<bool, uint64_t>>{{true, Handle}, {false, Handle + 100}}));
  DynArray<uint8_t> Bytes;
  ASSERT_TRUE(Shared->GetSharedFileContents(ContentHandle(Handle), Bytes));
  EXPECT_EQ(Bytes.GetCount(), 3);
  // A failed read still leaves a record, which keeps its state for whoever asks later. The
  // assertion guards the dereference that follows.
  ASSERT_NE(Shared->FindRecord(ContentHandle(Handle + 100)), nullptr);
  EXPECT_EQ(Shared->FindRecord(ContentHandle(Handle + 100))->State, 3);
}

}  // namespace
