/*
 * Checks how a bulk data reference stores its payload, finds it again and reads it, at once or on
 * a reader thread. The fixture saves a payload behind a prefix and loads it back: through a memory
 * archive the bytes come along, while through a file the reference keeps just a path and an offset
 * to read from later. The tests then lock the bytes or read them, and use the BulkDataTesting
 * switches to delay, fail or refuse reads. Those switches and counters are shared by all tests
 * here, so they are reset around each one.
 */
#include "host/io/bulk_data.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "host/io/archive.h"

namespace {

class BulkDataTest : public ::testing::Test {
 protected:
  void SetUp() override { BulkDataTesting::Reset(); }
  void TearDown() override {
    // The wait comes before the file is removed, so that a read still in flight does not lose its
    // file.
    BulkDataTesting::Reset();
    BulkDataTesting::WaitUntilIdle();
    std::remove(Path.c_str());
  }
  // Saves a reference to Payload behind a four-byte prefix, in a file when
  // asked, and loads it back.
  void SaveAndLoad(const std::vector<uint8_t>& Payload, BulkDataRef& Loaded, bool FromFile) {
    BulkDataRef Source;
    Source.SetPayload(Payload.data(), int64_t(Payload.size()));
    Source.SetFlags(BulkDataFlag::LoadOnDemand);
    int32_t Prefix = 0x1234;
    if (!FromFile) {
      MemoryWriter Writer(Bytes);
      Writer.SerializeInt32(Prefix);
      Source.Serialize(Writer, nullptr, 0, 0, 1);
      MemoryReader Reader(Bytes);
      Reader.SerializeInt32(Prefix);
      Loaded.SetFlags(BulkDataFlag::LoadOnDemand);
      Loaded.Serialize(Reader, nullptr, 0, 0, 1);
      // A fatal assertion returns from this helper alone, not from the calling test, and needs the
      // helper to return void.
      ASSERT_FALSE(Reader.HasError());
      return;
    }
    {
      FileWriter Writer(Path.c_str());
      Writer.SerializeInt32(Prefix);
      Source.Serialize(Writer, nullptr, 0, 0, 1);
      // Writing has to be finished before the same path is opened for reading.
      Writer.Close();
    }
    FileReader Reader(Path.c_str());
    Reader.SerializeInt32(Prefix);
    Loaded.SetFlags(BulkDataFlag::LoadOnDemand);
    Loaded.Serialize(Reader, nullptr, 0, 0, 1);
    ASSERT_FALSE(Reader.HasError());
    EXPECT_TRUE(Reader.AtEnd());  // the payload was skipped, not read
  }

  // The process id keeps test processes that run side by side from sharing a file.
  std::string Path = "/tmp/bulk_data_test_" + std::to_string(getpid());
  std::vector<uint8_t> Bytes;
};

std::vector<uint8_t> Pattern(size_t Size) {
  std::vector<uint8_t> Out(Size);
  // Neighbouring bytes differ and the values repeat only after 256 bytes (3, 10, 17, up to 255 at
  // index 36, then 6), so a read from a slightly wrong offset shows up in the comparison.
  for (size_t i = 0; i < Size; ++i) Out[i] = uint8_t(i * 7 + 3);
  return Out;
}

// Records one callback. Caller is taken when the object is made, on the test's thread, and Run
// compares it with the thread it runs on. The fields are atomic because the two threads share
// them, and Calls is raised last, so whoever sees the new count also sees the other two values.
// The object must outlive the read that points to it.
struct Completion {
  std::atomic<int32_t> Calls{0};
  std::atomic<int32_t> Value{-1};
  std::atomic<bool> OnOtherThread{false};
  std::thread::id Caller = std::this_thread::get_id();
  static void Run(void* Context, int32_t UserValue, BulkDataReadRequest*) {
    auto* Self = static_cast<Completion*>(Context);
    Self->Value = UserValue;
    Self->OnOtherThread = std::this_thread::get_id() != Self->Caller;
    ++Self->Calls;
  }
};

}  // namespace

TEST_F(BulkDataTest, MemoryArchivesKeepThePayloadInlineAndFilesKeepALocation) {
  const std::vector<uint8_t> Payload = Pattern(300);
  BulkDataRef InMemory;
  SaveAndLoad(Payload, InMemory, false);
  EXPECT_TRUE(InMemory.IsInMemory());
  EXPECT_EQ(InMemory.GetSize(), 300);
  ASSERT_NE(InMemory.LockReadOnly(), nullptr);
  EXPECT_EQ(0, std::memcmp(InMemory.LockReadOnly(), Payload.data(), 300));
  // Two unlocks, because each of the two LockReadOnly calls above took a lock.
  InMemory.Unlock();
  InMemory.Unlock();

  BulkDataRef OnDisk;
  SaveAndLoad(Payload, OnDisk, true);
  EXPECT_TRUE(OnDisk.IsOnDisk());
  EXPECT_EQ(OnDisk.GetPath(), Path);
  EXPECT_EQ(OnDisk.GetOffset(), 4 + 8);  // behind the prefix and the size
  EXPECT_EQ(OnDisk.LockReadOnly(), nullptr);
  std::vector<uint8_t> Read(300);
  ASSERT_TRUE(OnDisk.ReadBlocking(Read.data()));
  EXPECT_EQ(Read, Payload);
  // The single counted read is the ReadBlocking above, so neither loading the reference nor the
  // failed lock fetched the payload.
  EXPECT_EQ(BulkDataTesting::GetBlockingReads(), 1);
}

TEST_F(BulkDataTest, StoredSizesThatDoNotFitSetTheErrorFlag) {
  // Four bytes follow the stored size, so 5 is one too many; the others are a negative size and
  // one far beyond the archive.
  for (const int64_t Size : {int64_t(-1), int64_t(5), int64_t(1) << 40}) {
    std::vector<uint8_t> Stored;
    {
      MemoryWriter Writer(Stored);
      int64_t Value = Size;
      Writer.Serialize(&Value, 8);
      uint8_t Four[4] = {1, 2, 3, 4};
      Writer.Serialize(Four, 4);
    }
    BulkDataRef Loaded;
    MemoryReader Reader(Stored);
    Loaded.Serialize(Reader, nullptr, 0, 0, 1);
    EXPECT_TRUE(Reader.HasError()) << Size;
    EXPECT_EQ(Loaded.GetSize(), 0) << Size;
  }
}

TEST_F(BulkDataTest, AsynchronousReadsCompleteOnTheReaderThread) {
  const std::vector<uint8_t> Payload = Pattern(1000);
  for (const bool FromFile : {false, true}) {
    SCOPED_TRACE(FromFile);
    BulkDataRef Ref;
    SaveAndLoad(Payload, Ref, FromFile);
    Completion Done;
    BulkDataReadRequest* Read = Ref.ReadAsync(BulkDataStreamingPriority, &Completion::Run, &Done, 42);
    ASSERT_NE(Read, nullptr);
    ASSERT_TRUE(Read->WaitCompletion(5.0f));
    EXPECT_TRUE(Read->IsComplete());
    EXPECT_EQ(Done.Calls, 1);
    EXPECT_EQ(Done.Value, 42);
    EXPECT_TRUE(Done.OnOtherThread);
    EXPECT_EQ(Read->GetSize(), 1000);
    // The caller owns the bytes once taken and frees them with FreeMemory; the request is given up
    // separately with Destroy.
    uint8_t* Data = Read->TakeData();
    ASSERT_NE(Data, nullptr);
    EXPECT_EQ(0, std::memcmp(Data, Payload.data(), 1000));
    EXPECT_EQ(Read->TakeData(), nullptr);  // taken already
    FreeMemory(Data);
    Read->Destroy();
  }
  EXPECT_EQ(BulkDataTesting::GetAsyncReadsStarted(), 2);
}

TEST_F(BulkDataTest, TestControlsDelayFailAndRefuseReads) {
  const std::vector<uint8_t> Payload = Pattern(64);
  BulkDataRef Ref;
  SaveAndLoad(Payload, Ref, true);

  // The delay of 0.2 seconds is far longer than the 0.01 second wait, so the wait runs out while
  // the read is still going.
  BulkDataTesting::SetReadDelaySeconds(0.2f);
  Completion Slow;
  BulkDataReadRequest* Delayed = Ref.ReadAsync(BulkDataStreamingPriority, &Completion::Run, &Slow, 1);
  ASSERT_NE(Delayed, nullptr);
  EXPECT_FALSE(Delayed->WaitCompletion(0.01f));
  EXPECT_FALSE(Delayed->IsComplete());
  // Destroyed in flight: the reader thread lets it go when it finishes.
  Delayed->Destroy();
  BulkDataTesting::SetReadDelaySeconds(0.0f);
  // Slow must stay alive until the reader thread is idle, as the callback still runs for a
  // destroyed request.
  BulkDataTesting::WaitUntilIdle();
  EXPECT_EQ(Slow.Calls, 1);

  // The two failures are spent in order across both kinds of read: the asynchronous one takes the
  // first, the first ReadBlocking takes the second, and the next ReadBlocking succeeds.
  BulkDataTesting::FailNextReads(2);
  Completion Failed;
  BulkDataReadRequest* Read = Ref.ReadAsync(BulkDataStreamingPriority, &Completion::Run, &Failed, 2);
  ASSERT_NE(Read, nullptr);
  // Completion does not mean success: the wait returns true for a failed read, and the null from
  // TakeData is what tells the two apart.
  ASSERT_TRUE(Read->WaitCompletion(5.0f));
  EXPECT_EQ(Failed.Calls, 1);  // the callback runs for failed reads too
  EXPECT_EQ(Read->TakeData(), nullptr);
  Read->Destroy();
  std::vector<uint8_t> Out(64);
  EXPECT_FALSE(Ref.ReadBlocking(Out.data()));
  EXPECT_TRUE(Ref.ReadBlocking(Out.data()));

  // A refused start gives no request, so there is nothing to wait for or destroy, and the next
  // start goes through.
  BulkDataTesting::RefuseNextReadStarts(1);
  EXPECT_EQ(Ref.ReadAsync(BulkDataStreamingPriority, &Completion::Run, &Failed, 3), nullptr);
  BulkDataReadRequest* Again = Ref.ReadAsync(BulkDataStreamingPriority, &Completion::Run, &Failed, 3);
  ASSERT_NE(Again, nullptr);
  ASSERT_TRUE(Again->WaitCompletion(5.0f));
  Again->Destroy();
}
