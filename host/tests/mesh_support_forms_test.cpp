// The small shared forms the mesh containers rely on: the sized boolean
// array, the counted 4- and 12-byte arrays, and the memory checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/math/math_types.h"
#include "host/io/archive.h"
#include "host/testing/archive_testing.h"
#include "host/io/checksum.h"

namespace {

using ByteList = std::vector<uint8_t>;


TEST(SizedBoolForm, WritesFourBytesPerValueAndReadsNonZeroAsTrue) {
  DynArray<bool> Values{true, false, true};
  ByteList Out;
  {
    MemoryWriter Writer(Out);
    Writer.SetSwapBytes(true);  // booleans go through the raw bytes: never swapped
    SerializeSizedBool(Writer, Values);
  }
  // The count does go through the swapping path, so 3 is stored high byte first, while the
  // booleans after it are left unswapped.
  EXPECT_EQ(ByteList(Out.begin(), Out.begin() + 4), (ByteList{0, 0, 0, 3}));
  EXPECT_EQ(ByteList(Out.begin() + 4, Out.end()), StoredWords({1, 0, 1}));

  // The first word is the count, 4; the values 2, 0, -1 and 1 then load as true, false, true, true
  // and replace all seven old entries.
  const ByteList Stored = StoredWords({4, 2, 0, -1, 1});
  DynArray<bool> Loaded{false, false, false, false, false, false, false};
  MemoryReader Reader(Stored);
  SerializeSizedBool(Reader, Loaded);
  ASSERT_FALSE(Reader.HasError());
  ASSERT_EQ(Loaded.GetCount(), 4);
  EXPECT_EQ(Loaded, (DynArray<bool>{true, false, true, true}));
}

TEST(SizedBoolForm, RejectedCountsSetTheErrorFlagAndLeaveTheArray) {
  struct Case {
    const char* Name;
    ByteList Bytes;
    bool Limit;
    bool ErrorBefore;
  };
  // The second case asks for three values, 12 bytes, where 8 remain. A rejection must come before
  // the array is resized, or the two old values checked below would be lost.
  const Case Cases[] = {
      {"negative", StoredWords({-2, 1, 1}), false, false},
      {"more than the bytes hold", StoredWords({3, 1, 1}), false, false},
      {"above the limit", StoredWords({16 * 1024 * 1024 + 1}), true, false},
      {"error already set", StoredWords({1, 1}), false, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    DynArray<bool> Values{true, true};
    MemoryReader Reader(C.Bytes);
    Reader.SetSizeLimit(C.Limit);
    if (C.ErrorBefore) Reader.SetError();
    SerializeSizedBool(Reader, Values);
    EXPECT_TRUE(Reader.HasError());
    EXPECT_EQ(Values, (DynArray<bool>{true, true}));
  }
}

// The counted 4- and 12-byte forms: count, then each value through the
// 4-byte path (swapped on a swapping archive), and the limits 4,194,304 and
// 1,398,101 under the limit flag.
TEST(CountedValueForms, CountsAndLimitsAsTheCountedForm) {
  struct Case {
    const char* Name;
    int32_t Count;
    bool Twelve;
    bool Limit;
    bool Accepted;
  };
  const Case Cases[] = {
      {"4-byte at the limit", 4194304, false, true, true},
      {"4-byte above the limit", 4194305, false, true, false},
      {"4-byte above the limit, no limit flag", 4194305, false, false, true},
      {"12-byte at the limit", 1398101, true, true, true},
      {"12-byte one above", 1398102, true, true, false},
      {"negative", -1, false, false, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The buffer holds every byte the count asks for, so a positive count can be turned down for
    // the limit and not for missing data. Both limits come from 16 MiB: 4194304 * 4 is 16777216
    // exactly, and 1398101 * 12 is 16777212, with 4 bytes to spare.
    const int64_t Payload = C.Count > 0 ? int64_t(C.Count) * (C.Twelve ? 12 : 4) : 0;
    ByteList Bytes(size_t(4 + Payload), 0);
    std::memcpy(Bytes.data(), &C.Count, 4);
    MemoryReader Reader(Bytes);
    Reader.SetSizeLimit(C.Limit);
    if (C.Twelve) {
      // One old element tells the outcomes apart: a rejected count leaves it, an accepted one
      // replaces it.
      DynArray<Vector3> Values{{1, 2, 3}};
      SerializeElem12(Reader, Values);
      EXPECT_EQ(Values.GetCount(), C.Accepted ? C.Count : 1);
    } else {
      DynArray<int32_t> Values{7};
      SerializeElem4(Reader, Values);
      EXPECT_EQ(Values.GetCount(), C.Accepted ? C.Count : 1);
    }
    EXPECT_EQ(Reader.HasError(), !C.Accepted);
  }
}

TEST(CountedValueForms, SwappingArchiveSwapsEachValueAndZeroCountReleases) {
  DynArray<int32_t> Values{0x01020304, 5};
  ByteList Out;
  {
    MemoryWriter Writer(Out);
    Writer.SetSwapBytes(true);
    SerializeElem4(Writer, Values);
  }
  // Count and values are each swapped as 4-byte words, so 0x01020304 is written as 1, 2, 3, 4.
  EXPECT_EQ(Out, (ByteList{0, 0, 0, 2, 1, 2, 3, 4, 0, 0, 0, 5}));

  const ByteList Empty = StoredWords({0});
  DynArray<int32_t> Loaded{1, 2, 3};
  MemoryReader Reader(Empty);
  SerializeElem4(Reader, Loaded);
  EXPECT_EQ(Loaded.GetCount(), 0);
  // A count of zero gives up the storage too, not just the elements.
  EXPECT_EQ(Loaded.GetCapacity(), 0);
}

TEST(ChecksumMemory, IsTheChainedCrc32OfTheBytes) {
  const char Text[] = "123456789";
  // 0xCBF43926 is the well-known CRC-32 check value for these nine digits; the length 9 leaves out
  // the closing null. Passing an earlier result as the third argument continues it, and with no
  // bytes that argument comes back unchanged.
  EXPECT_EQ(ChecksumMemory(Text, 9, 0), 0xCBF43926u);
  EXPECT_EQ(ChecksumMemory(Text + 4, 5, ChecksumMemory(Text, 4, 0)), 0xCBF43926u);
  EXPECT_EQ(ChecksumMemory(Text, 0, 0x1234u), 0x1234u);
  ByteList Long(1000);
  for (size_t i = 0; i < Long.size(); ++i) Long[i] = uint8_t(i * 31 + 7);
  uint32_t Chained = 0;
  // Pieces of 13 bytes start at every alignment, and 76 of them leave a last piece of 12.
  for (size_t At = 0; At < Long.size(); At += 13)
    Chained = ChecksumMemory(Long.data() + At, int64_t(std::min<size_t>(13, Long.size() - At)), Chained);
  EXPECT_EQ(Chained, ChecksumMemory(Long.data(), int64_t(Long.size()), 0));
}

}  // namespace
