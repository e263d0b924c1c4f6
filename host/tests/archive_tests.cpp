/*
 * Pins down the stored format of archives and their behaviour on damaged input, using memory,
 * file, byte-counting and two local archive classes. RoundTrip is the common path for values: it
 * writes, reads back with the same byte order and requires that the input is used up exactly. The
 * error tests build raw bytes by hand, often with Int32Bytes as a false count, and check both the
 * error flag and what is left in the target. The version tests share a registry filled before the
 * first of them runs, and wrap records with SerializeVersionedData so that a version table
 * precedes the body.
 */
#include <gtest/gtest.h>

#include "host/testing/text_testing.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/io/archive.h"
#include "host/io/bulk_data.h"
#include "host/testing/counting_allocator.h"
#include "host/text/names.h"
#include "host/testing/fatal_error_recorder.h"
#include "core/containers/string.h"

namespace {

using Bytes = std::vector<uint8_t>;


// Writes with Write, reads the bytes back with Read; both get the same
// byte-swap setting. Returns the bytes written.
template <typename WriteFn, typename ReadFn>
Bytes RoundTrip(bool Swap, WriteFn&& Write, ReadFn&& Read) {
  // The reader is made after Write has finished, so it sees the complete buffer. The casts to
  // Archive& make the callbacks use the common interface. A failed expectation here does not stop
  // the caller, which still gets the bytes.
  Bytes Data;
  MemoryWriter Writer(Data);
  Writer.SetSwapBytes(Swap);
  Write(static_cast<Archive&>(Writer));
  EXPECT_FALSE(Writer.HasError());
  MemoryReader Reader(Data);
  Reader.SetSwapBytes(Swap);
  Read(static_cast<Archive&>(Reader));
  EXPECT_FALSE(Reader.HasError());
  EXPECT_TRUE(Reader.AtEnd()) << "the reader must consume exactly what was written";
  return Data;
}

// A loading archive that knows neither its size nor its position: the
// count checks cannot compare against remaining bytes.
class UnsizedReader final : public Archive {
 public:
  // The parameter hides the member of the same name, so the moved-from Data in the initializer is
  // the argument. The base class is told just that this archive loads.
  explicit UnsizedReader(Bytes Data) : Archive(ArchiveFlagLoading), Data(std::move(Data)) {}
  void Serialize(void* Out, int64_t Count) override {
    // Zero and negative counts are ignored without an error, which also keeps the conversion to
    // size_t below from producing a huge length.
    if (Count <= 0) return;
    // Subtracting on the right avoids the overflow that Position + Count could have with a very
    // large Count.
    if (Count > int64_t(Data.size()) - Position) {
      // A short read gives no partial data: the whole output becomes zero, and the position moves
      // to the end so that later reads fail too.
      std::memset(Out, 0, size_t(Count));
      Position = int64_t(Data.size());
      SetError();
      return;
    }
    std::memcpy(Out, Data.data() + Position, size_t(Count));
    Position += Count;
  }

 private:
  Bytes Data;
  int64_t Position = 0;
};

// Copies the value in host byte order, which is what an unswapped reader expects on a
// little-endian host.
Bytes Int32Bytes(int32_t Value) {
  Bytes Data(4);
  std::memcpy(Data.data(), &Value, 4);
  return Data;
}

// ---------------------------------------------------------------------------
// Values

class ArchiveValues : public testing::TestWithParam<bool> {};

TEST_P(ArchiveValues, EveryValueKindRoundTrips) {
  const bool Swap = GetParam();
  int8_t I8 = -5;
  uint8_t U8 = 250;
  int16_t I16 = -12345;
  uint16_t U16 = 0xBEEF;
  int32_t I32 = -123456789;
  uint32_t U32 = 0xDEADBEEF;
  float F = -1.5e-7f;
  int64_t I64 = -1234567890123456789ll;
  uint64_t U64 = 0xFEDCBA9876543210ull;
  double D = 3.141592653589793;
  bool BTrue = true, BFalse = false;
  Guid G{1, 0x22222222, 0x33333333, 0xFFFFFFFF};
  uint8_t Raw[5] = {9, 8, 7, 6, 5};
  // Eleven bits are the whole first byte and the low three bits of the second; 0x05 fits in those
  // three, so masking the rest on load changes nothing.
  uint8_t BitsValue[2] = {0xAB, 0x05};  // 11 bits
  // One lambda captures the variables by reference and serves both directions, so the writing and
  // reading order cannot drift apart.
  auto Serialize = [&](Archive& Ar) {
    Ar.SerializeInt8(I8);
    Ar.SerializeUInt8(U8);
    Ar.SerializeInt16(I16);
    Ar.SerializeUInt16(U16);
    Ar.SerializeInt32(I32);
    Ar.SerializeUInt32(U32);
    Ar.SerializeFloat(F);
    Ar.SerializeInt64(I64);
    Ar.SerializeUInt64(U64);
    Ar.SerializeDouble(D);
    Ar.SerializeBool(BTrue);
    Ar.SerializeBool(BFalse);
    Ar.SerializeGuid(G);
    Ar.Serialize(Raw, sizeof(Raw));
    Ar.SerializeBits(BitsValue, 11);
  };
  RoundTrip(Swap, Serialize, [&](Archive& Ar) {
    // Clobber everything, then read it back through the same routine.
    I8 = 0; U8 = 0; I16 = 0; U16 = 0; I32 = 0; U32 = 0; F = 0; I64 = 0; U64 = 0; D = 0;
    // Each target gets a value different from the stored one, with BFalse set to true, so a load
    // that does nothing is noticed.
    BTrue = false; BFalse = true; G = {}; std::memset(Raw, 0, sizeof(Raw));
    std::memset(BitsValue, 0, sizeof(BitsValue));
    Serialize(Ar);
  });
  EXPECT_EQ(I8, -5);
  EXPECT_EQ(U8, 250);
  EXPECT_EQ(I16, -12345);
  EXPECT_EQ(U16, 0xBEEF);
  EXPECT_EQ(I32, -123456789);
  EXPECT_EQ(U32, 0xDEADBEEF);
  // Exact comparison is right for the floating-point values, because their bits are stored and
  // restored without conversion.
  EXPECT_EQ(F, -1.5e-7f);
  EXPECT_EQ(I64, -1234567890123456789ll);
  EXPECT_EQ(U64, 0xFEDCBA9876543210ull);
  EXPECT_EQ(D, 3.141592653589793);
  EXPECT_TRUE(BTrue);
  EXPECT_FALSE(BFalse);
  // The extra parentheses keep the commas inside the braces from being taken as macro argument
  // separators.
  EXPECT_TRUE((G == Guid{1, 0x22222222, 0x33333333, 0xFFFFFFFF}));
  EXPECT_EQ(Raw[0], 9);
  EXPECT_EQ(Raw[4], 5);
  EXPECT_EQ(BitsValue[0], 0xAB);
  EXPECT_EQ(BitsValue[1], 0x05);
}

TEST_P(ArchiveValues, StringsRoundTrip) {
  // Just the last of the 5001 units is outside Latin text, so the choice of encoding has to
  // consider the whole string and not its beginning.
  std::u16string Long(5001, u'x');
  Long.back() = u'\u4e00';
  const std::u16string Cases[] = {u"", u"a", u"plain ascii text", u"caf\u00e9", u"\u65e5\u672c", Long};
  for (const std::u16string& Case : Cases) {
    String Value(Case.c_str(), int32_t(Case.size()));
    RoundTrip(GetParam(), [&](Archive& Ar) { Ar.SerializeString(Value); },
              [&](Archive& Ar) {
                // The old text proves that loading replaces the value, which matters most for the
                // empty case.
                Value = u"previous";
                Ar.SerializeString(Value);
              });
    EXPECT_EQ(Text(Value), Case);
  }
}

TEST_P(ArchiveValues, NamesRoundTripAsTheirText) {
  InternedName Name(u"Archive_Test_Name_7");
  InternedName Empty;
  const Bytes Data = RoundTrip(GetParam(),
                               [&](Archive& Ar) {
                                 Ar.SerializeName(Name);
                                 Ar.SerializeName(Empty);
                               },
                               [&](Archive& Ar) {
                                 // Both names are changed to the opposite state first: the named
                                 // one becomes none and the empty one gets text.
                                 Name = InternedName();
                                 Empty = InternedName(u"not empty");
                                 Ar.SerializeName(Name);
                                 Ar.SerializeName(Empty);
                               });
  EXPECT_TRUE(Name == InternedName(u"Archive_Test_Name_7"));
  // The suffix _7 is held as 8, one more than the written number.
  EXPECT_EQ(Name.Number, 8);
  EXPECT_TRUE(Empty.IsNone());
  // The text with its suffix, then an empty string.
  EXPECT_EQ(Data.size(), size_t(4 + 20 + 4));
}

TEST_P(ArchiveValues, ArraysRoundTrip) {
  DynArray<int32_t> Values{3, -1, 400000};
  DynArray<String> Names{String(u"one"), String(u"\u00fcber"), String()};
  DynArray<uint16_t> Block{1, 2, 0xFFFF};
  RoundTrip(
      GetParam(),
      [&](Archive& Ar) {
        SerializeArray(Ar, Values, 4, [](Archive& A, int32_t& V) { A.SerializeInt32(V); });
        // An empty string is stored as its four-byte count alone, far less than its size in
        // memory, so this call passes a 4 in addition to sizeof(String).
        SerializeArray(Ar, Names, sizeof(String), [](Archive& A, String& V) { A.SerializeString(V); }, 4);
        SerializeArrayBlock(Ar, Block);
      },
      [&](Archive& Ar) {
        // Values starts with a wrong element, so the check for three elements also proves that
        // loading replaces the contents and does not append.
        Values = {9};
        Names.Empty();
        Block.Empty();
        SerializeArray(Ar, Values, 4, [](Archive& A, int32_t& V) { A.SerializeInt32(V); });
        SerializeArray(Ar, Names, sizeof(String), [](Archive& A, String& V) { A.SerializeString(V); }, 4);
        SerializeArrayBlock(Ar, Block);
      });
  EXPECT_TRUE((Values == DynArray<int32_t>{3, -1, 400000}));
  ASSERT_EQ(Names.GetCount(), 3);
  EXPECT_EQ(Text(Names[1]), u"\u00fcber");
  EXPECT_TRUE(Names[2].IsEmpty());
  EXPECT_TRUE((Block == DynArray<uint16_t>{1, 2, 0xFFFF}));
}

// testing::Bool() yields false and true, so the whole suite runs in both byte orders, and the
// lambda gives the runs readable names.
INSTANTIATE_TEST_SUITE_P(ByteOrder, ArchiveValues, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "Swapped" : "LittleEndian";
                         });

TEST(ArchiveLayout, ValuesAreLittleEndianUnlessSwapped) {
  int32_t Value = 0x01020304;
  Bytes Plain, Swapped;
  MemoryWriter(Plain).SerializeInt32(Value);
  MemoryWriter SwapWriter(Swapped);
  SwapWriter.SetSwapBytes(true);
  SwapWriter.SerializeInt32(Value);
  EXPECT_EQ(Plain, (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(Swapped, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Value, 0x01020304) << "saving with swap must not change the caller's value";

  // Raw bytes and booleans are never swapped.
  bool Flag = true;
  Bytes Raw;
  MemoryWriter RawWriter(Raw);
  RawWriter.SetSwapBytes(true);
  RawWriter.SerializeBool(Flag);
  // A boolean takes four bytes in the stream, with the 1 in the first of them even when swapping
  // is on.
  EXPECT_EQ(Raw, (Bytes{1, 0, 0, 0}));
}

TEST(ArchiveLayout, StringEncodingIsCountWithTerminatorNegativeForUtf16) {
  struct Case {
    const char16_t* Value;
    Bytes Expected;
  };
  // "ab" has count 3 because the terminator is included, at one byte per character. The accented
  // letter is stored as -2 (FE FF FF FF), meaning two UTF-16 units with the terminator, or four
  // bytes. An empty string has no terminator at all.
  const Case Cases[] = {
      {u"", {0, 0, 0, 0}},
      {u"ab", {3, 0, 0, 0, 'a', 'b', 0}},
      {u"\u00e9", {0xFE, 0xFF, 0xFF, 0xFF, 0xE9, 0x00, 0x00, 0x00}},
  };
  for (const Case& C : Cases) {
    String Value(C.Value);
    Bytes Data;
    MemoryWriter(Data).SerializeString(Value);
    EXPECT_EQ(Data, C.Expected) << "string of length " << Value.GetLength();
  }
}

TEST(ArchiveLayout, BitsClearTheUnusedHighBitsOnLoad) {
  Bytes Data{0xFF, 0xFF};
  MemoryReader Reader(Data);
  uint8_t Value[2] = {0, 0};
  // Twelve bits consume two bytes; the upper four bits of the second are masked off, turning 0xFF
  // into 0x0F.
  Reader.SerializeBits(Value, 12);
  EXPECT_EQ(Value[0], 0xFF);
  EXPECT_EQ(Value[1], 0x0F);
}

// ---------------------------------------------------------------------------
// Errors on hostile and truncated data

TEST(ArchiveErrors, ReadingPastTheEndYieldsZerosAndSetsTheErrorFlag) {
  Bytes Data{1, 2};
  MemoryReader Reader(Data);
  int32_t Value = -1;
  Reader.SerializeInt32(Value);
  // Two of the four bytes exist, yet the result is 0 and not the partial value 0x0201. The rest of
  // the input counts as consumed, so the wider read below also gives zero.
  EXPECT_EQ(Value, 0);
  EXPECT_TRUE(Reader.HasError());
  EXPECT_TRUE(Reader.AtEnd());
  int64_t Wide = -1;
  Reader.SerializeInt64(Wide);
  EXPECT_EQ(Wide, 0);
}

TEST(ArchiveErrors, BadArrayCountsSetTheErrorFlagAndReadNothingMore) {
  struct Case {
    const char* Name;
    int32_t Count;
    bool Limit;
    int32_t ElementsPresent;
  };
  // Ten elements need 40 bytes where 12 are present. The case beyond the limit also lacks its
  // data; the next test supplies all of it to check the limit alone. INT32_MIN is listed because
  // its negation does not fit in an int32_t.
  const Case Cases[] = {
      {"negative count", -1, false, 4},
      {"most negative count", INT32_MIN, false, 4},
      {"count beyond the 16 MiB limit", 4194305, true, 4},
      {"truncated stream", 10, false, 3},
  };
  for (const Case& C : Cases) {
    Bytes Data = Int32Bytes(C.Count);
    for (int32_t I = 0; I < C.ElementsPresent; ++I) {
      Bytes Element = Int32Bytes(100 + I);
      Data.insert(Data.end(), Element.begin(), Element.end());
    }
    MemoryReader Reader(Data);
    Reader.SetSizeLimit(C.Limit);
    DynArray<int32_t> Array{7, 8};
    SerializeArray(Reader, Array, 4, [](Archive& A, int32_t& V) { A.SerializeInt32(V); });
    EXPECT_TRUE(Reader.HasError()) << C.Name;
    EXPECT_EQ(Reader.Tell(), 4) << C.Name << ": nothing after the count may be read";
    EXPECT_TRUE((Array == DynArray<int32_t>{7, 8})) << C.Name << ": the array keeps its contents";
  }
}

TEST(ArchiveErrors, LimitIsSixteenMebibytesOverTheElementSize) {
  // 16 MiB / 12 = 1,398,101 triples: that many pass, one more fails.
  for (int32_t Count : {1398101, 1398102}) {
    Bytes Data = Int32Bytes(Count);
    // All claimed elements are really present, so nothing but the limit can reject the count:
    // 1398101 * 12 is 16777212, and one more gives 16777224, above 16777216.
    Data.resize(Data.size() + size_t(Count) * 12);
    MemoryReader Reader(Data);
    Reader.SetSizeLimit(true);
    int32_t Read = Count;
    const bool Accepted = SerializeArrayCount(Reader, Read, 12);
    EXPECT_EQ(Accepted, Count == 1398101) << Count;
    EXPECT_EQ(Reader.HasError(), Count != 1398101) << Count;
  }
}

TEST(ArchiveErrors, ArrayCountAfterAnEarlierErrorReadsNothing) {
  Bytes Data = Int32Bytes(2);
  for (int32_t V : {5, 6}) {
    Bytes Element = Int32Bytes(V);
    Data.insert(Data.end(), Element.begin(), Element.end());
  }
  MemoryReader Reader(Data);
  Reader.SetError();
  DynArray<int32_t> Array{1};
  SerializeArray(Reader, Array, 4, [](Archive& A, int32_t& V) { A.SerializeInt32(V); });
  // The count is still consumed after the earlier error, but no element is read and the array
  // keeps its single value.
  EXPECT_EQ(Reader.Tell(), 4);
  EXPECT_TRUE((Array == DynArray<int32_t>{1}));

  // Writing: a non-empty array after an error writes the count and stops.
  Bytes Out;
  MemoryWriter Writer(Out);
  Writer.SetError();
  DynArray<int32_t> Written{1, 2, 3};
  SerializeArray(Writer, Written, 4, [](Archive& A, int32_t& V) { A.SerializeInt32(V); });
  EXPECT_EQ(Out.size(), 4u);
}

TEST(ArchiveErrors, ZeroCountEmptiesTheArray) {
  Bytes Data = Int32Bytes(0);
  MemoryReader Reader(Data);
  DynArray<int32_t> Array{1, 2, 3};
  SerializeArray(Reader, Array, 4, [](Archive& A, int32_t& V) { A.SerializeInt32(V); });
  EXPECT_FALSE(Reader.HasError());
  EXPECT_EQ(Array.GetCount(), 0);
  // A valid zero count gives the storage back too, whereas a rejected count leaves the array
  // untouched.
  EXPECT_EQ(Array.GetCapacity(), 0);
}

TEST(ArchiveErrors, HugeCountsOnAnUnsizedArchiveStopAtTheFirstError) {
  // Nothing can compare the count against the data here: the reader must
  // stop as soon as the data runs out instead of filling 2^31 elements.
  Bytes Data = Int32Bytes(INT32_MAX);
  // One byte follows the count, too little for the four bytes the element callback reads, so the
  // very first element already fails.
  Data.push_back(1);
  UnsizedReader Reader(Data);
  DynArray<int32_t> Array;
  SerializeArray(Reader, Array, 1, [](Archive& A, int32_t& V) { A.SerializeInt32(V); });
  EXPECT_TRUE(Reader.HasError());
  EXPECT_LE(Array.GetCount(), 1);
  EXPECT_LE(Array.GetCapacity(), 4096) << "no storage may be reserved for the claimed count";

  UnsizedReader BlockReader(Data);
  DynArray<uint8_t> Block;
  SerializeArrayBlock(BlockReader, Block);
  EXPECT_TRUE(BlockReader.HasError());
  // Reading a block in pieces may reserve some space ahead, but no more than 131072 bytes for a
  // claim of 2147483647.
  EXPECT_LE(Block.GetCapacity(), 1 << 17);

  // A negative count means UTF-16, so this claims 2147483647 units with no byte behind them.
  // Unlike INT32_MIN it can be negated without overflow.
  UnsizedReader StringReader(Int32Bytes(-0x7FFFFFFF));
  String Value(u"kept?");
  StringReader.SerializeString(Value);
  EXPECT_TRUE(StringReader.HasError());

  // Bulk data claiming 2 GiB with four bytes behind it.
  Bytes Claimed(8);
  // The size field of bulk data is eight bytes wide, so the value is held in an int64_t before its
  // bytes are copied.
  const int64_t Size = INT32_MAX;
  std::memcpy(Claimed.data(), &Size, 8);
  Claimed.insert(Claimed.end(), {1, 2, 3, 4});
  UnsizedReader BulkReader(Claimed);
  BulkDataRef Bulk;
  // Created after the input has been built, so that preparing the data is not part of the measured
  // amount.
  CountingAllocator Counter;
  Bulk.Serialize(BulkReader, nullptr, 0, 0, 1);
  EXPECT_TRUE(BulkReader.HasError());
  EXPECT_EQ(Bulk.GetSize(), 0) << "a payload cut short leaves the reference empty";
  EXPECT_LE(Counter.BytesRequested(), 1 << 20) << "no storage may be taken for the claimed size";
}

TEST(ArchiveErrors, BadStringCountsSetTheErrorFlag) {
  // Three bytes follow the count, while 100 needs 100 bytes and -100 needs 200. The two extremes
  // check that negating or doubling the count does not overflow into an accepted value.
  for (int32_t Count : {100, -100, INT32_MIN, INT32_MAX}) {
    Bytes Data = Int32Bytes(Count);
    Data.insert(Data.end(), {'a', 'b', 0});
    MemoryReader Reader(Data);
    String Value(u"old");
    Reader.SerializeString(Value);
    EXPECT_TRUE(Reader.HasError()) << Count;
    // A rejected string ends up empty, in contrast to arrays, which keep their old contents.
    EXPECT_TRUE(Value.IsEmpty()) << Count;
  }
}

TEST(ArchiveErrors, StringWithoutTerminatorEndsBeforeItsLastUnit) {
  // Count 3 but no zero at the end: the last stored unit is the terminator's
  // place, so the text is "ab"; a zero inside ends the text early.
  Bytes Data{3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 0, 0, 'x', 'y'};
  MemoryReader Reader(Data);
  String First, Second;
  Reader.SerializeString(First);
  Reader.SerializeString(Second);
  // A missing terminator is tolerated and not an error. The first string consumes all three of its
  // units, which is why the second starts at the right place.
  EXPECT_FALSE(Reader.HasError());
  EXPECT_EQ(Text(First), u"ab");
  EXPECT_EQ(Text(Second), u"x");

  Bytes Inner{4, 0, 0, 0, 'a', 0, 'b', 0};
  MemoryReader InnerReader(Inner);
  InnerReader.SerializeString(First);
  EXPECT_EQ(Text(First), u"a");
  // The text stops at the inner zero, but all four stored units are consumed, so a value that
  // followed would still be read from its proper position.
  EXPECT_TRUE(InnerReader.AtEnd());
}

// ---------------------------------------------------------------------------
// Format versions

constexpr Guid SampleKey{0x5A4D0001, 0x11112222, 0x33334444, 0x55556666};
// Differs from SampleKey in the first word alone, so a lookup that ignored that word would confuse
// the two.
constexpr Guid OtherKey{0x5A4D0002, 0x11112222, 0x33334444, 0x55556666};
// Must stay out of every Register call: tests below rely on its lookup failing and on its
// declaration being fatal.
constexpr Guid UnregisteredKey{0x5A4D00FF, 0, 0, 0};

class FormatVersions : public testing::Test {
 protected:
  // Runs once before the first test of the suite. The bodies below depend on the numbers 3 and 10
  // given here.
  static void SetUpTestSuite() {
    FormatVersion::Register(&SampleKey, 3, u"Sample format");
    FormatVersion::Register(&OtherKey, 10, u"Other format");
  }
};

// A record whose stored form changed: version 3 added B; older data has
// only A, and B then keeps its default.
struct SampleRecord {
  int32_t A = 0;
  int32_t B = 7;
  void Serialize(Archive& Ar) {
    // Declaring comes before the version is asked for. It must not replace a version set earlier
    // with SetFormatVersion, or the legacy data made by SaveSample would be written in the current
    // form.
    Ar.DeclareFormatVersion(SampleKey);
    Ar.SerializeInt32(A);
    // The same condition decides for saving and loading, so a forced version 2 both omits B when
    // writing and leaves it untouched when reading.
    if (Ar.GetFormatVersion(SampleKey) >= 3) Ar.SerializeInt32(B);
  }
};

Bytes SaveSample(SampleRecord Record, int32_t ForcedVersion = -1) {
  Bytes Data;
  MemoryWriter Writer(Data);
  // A negative ForcedVersion means none. The version is set on the writer before the unit begins,
  // and the unit takes it over for its body and its table.
  if (ForcedVersion >= 0) Writer.SetFormatVersion(SampleKey, ForcedVersion);
  SerializeVersionedData(Writer, [&](Archive& Ar) { Record.Serialize(Ar); });
  return Data;
}

TEST_F(FormatVersions, RegistryKeepsTheLatestVersion) {
  const FormatVersion* Found = FormatVersion::Find(SampleKey);
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(Found->Version, 3);
  EXPECT_EQ(std::u16string(Found->Name), u"Sample format");
  EXPECT_EQ(FormatVersion::Find(UnregisteredKey), nullptr);
  // The same registration again is harmless.
  FormatVersion::Register(&SampleKey, 3, u"Sample format");
  EXPECT_EQ(FormatVersion::Find(SampleKey)->Version, 3);
}

TEST_F(FormatVersions, ConflictingRegistrationIsFatal) {
  // The recorder has to exist before the conflicting call, so that the fatal error is recorded and
  // the test can go on to look at the registry.
  FatalErrorRecorder Recorder;
  FormatVersion::Register(&SampleKey, 4, u"Sample format");
  EXPECT_EQ(Recorder.Reports().size(), 1u);
  EXPECT_EQ(Recorder.BreakCount(), 1);
  EXPECT_EQ(FormatVersion::Find(SampleKey)->Version, 3) << "the first registration stays";
}

TEST_F(FormatVersions, SavedDataRecordsItsVersionsAndReadersSeeThem) {
  const Bytes Data = SaveSample({1, 2});
  MemoryReader Reader(Data);
  SampleRecord Loaded{0, 0};
  ASSERT_TRUE(SerializeVersionedData(Reader, [&](Archive& Ar) {
    EXPECT_EQ(Ar.GetFormatVersion(SampleKey), 3);
    // With a stored table, a registered key that is absent from it reads as 0. Without a table the
    // registered version is used, as DataWithoutATableCountsAsCurrent shows.
    EXPECT_EQ(Ar.GetFormatVersion(OtherKey), 0) << "a key the writer never declared";
    Loaded.Serialize(Ar);
  }));
  EXPECT_EQ(Loaded.A, 1);
  EXPECT_EQ(Loaded.B, 2);
  EXPECT_TRUE(Reader.AtEnd());
}

TEST_F(FormatVersions, LegacyDataTakesTheLegacyPath) {
  const Bytes Legacy = SaveSample({1, 2}, /*ForcedVersion=*/2);
  const Bytes Current = SaveSample({1, 2});
  EXPECT_EQ(Legacy.size() + 4, Current.size()) << "version 2 has no B field";
  MemoryReader Reader(Legacy);
  // 99 differs from both the default 7 and the saved 2, so it shows that B was neither read nor
  // reset.
  SampleRecord Loaded{0, 99};
  ASSERT_TRUE(SerializeVersionedData(Reader, [&](Archive& Ar) { Loaded.Serialize(Ar); }));
  EXPECT_EQ(Loaded.A, 1);
  EXPECT_EQ(Loaded.B, 99) << "the legacy reader must not read a B field";
  EXPECT_TRUE(Reader.AtEnd());

  // A forced version on a reader works without any stored table too.
  Bytes Raw = Int32Bytes(5);
  MemoryReader Forced(Raw);
  // Raw holds nothing but A. Without the forced version the reader would assume version 3 and run
  // past the end looking for B.
  Forced.SetFormatVersion(SampleKey, 1);
  SampleRecord FromRaw;
  FromRaw.Serialize(Forced);
  EXPECT_EQ(FromRaw.A, 5);
  EXPECT_EQ(FromRaw.B, 7);
  EXPECT_FALSE(Forced.HasError());
}

TEST_F(FormatVersions, DataWithoutATableCountsAsCurrent) {
  Bytes Raw;
  MemoryReader Reader(Raw);
  // An empty input has no table, so the registered version 3 is assumed; a key without a
  // registration has no version to fall back on and gives 0.
  EXPECT_EQ(Reader.GetFormatVersion(SampleKey), 3);
  EXPECT_EQ(Reader.GetFormatVersion(UnregisteredKey), 0);
}

TEST_F(FormatVersions, DamagedTablesSetTheErrorFlag) {
  // Count is written independently of the number of entries, which lets a case claim more entries
  // than it stores. The layout is the count, then a key and a version per entry.
  auto Table = [](int32_t Count, std::vector<FormatVersionEntry> Entries) {
    Bytes Data;
    MemoryWriter Writer(Data);
    Writer.SerializeInt32(Count);
    for (FormatVersionEntry& Entry : Entries) {
      Writer.SerializeGuid(Entry.Key);
      Writer.SerializeInt32(Entry.Version);
    }
    return Data;
  };
  struct Case {
    const char* Name;
    Bytes Data;
  };
  // The second case claims three entries and has one. The last one stores 4 where 3 is registered;
  // an unknown newer form cannot be read, so it has to be refused.
  const Case Cases[] = {
      {"negative count", Table(-1, {})},
      {"count beyond the data", Table(3, {{SampleKey, 1}})},
      {"negative version", Table(1, {{SampleKey, -2}})},
      {"version newer than this program knows", Table(1, {{SampleKey, 4}})},
  };
  for (const Case& C : Cases) {
    MemoryReader Reader(C.Data);
    bool BodyRan = false;
    // The table is checked before the body starts, so damaged data never reaches the record's own
    // code.
    EXPECT_FALSE(SerializeVersionedData(Reader, [&](Archive&) { BodyRan = true; })) << C.Name;
    EXPECT_TRUE(Reader.HasError()) << C.Name;
    EXPECT_FALSE(BodyRan) << C.Name;
  }
}

TEST_F(FormatVersions, NestedUnitsKeepTheirOwnVersions) {
  Bytes Data;
  {
    MemoryWriter Writer(Data);
    SerializeVersionedData(Writer, [](Archive& Outer) {
      Outer.DeclareFormatVersion(OtherKey);
      // SampleKey gets a version on the outer archive without being declared there. The inner unit
      // declares it and must record this 2, not the registered 3.
      Outer.SetFormatVersion(SampleKey, 2);
      SerializeVersionedData(Outer, [](Archive& Inner) { Inner.DeclareFormatVersion(SampleKey); });
    });
  }
  MemoryReader Reader(Data);
  SerializeVersionedData(Reader, [](Archive& Outer) {
    SerializeVersionedData(Outer, [](Archive& Inner) {
      EXPECT_EQ(Inner.GetFormatVersion(SampleKey), 2);
      // The inner table replaces the outer one and is not merged with it, so the outer declaration
      // is invisible here.
      EXPECT_EQ(Inner.GetFormatVersion(OtherKey), 0) << "the inner unit did not declare it";
    });
    EXPECT_EQ(Outer.GetFormatVersion(OtherKey), 10) << "the outer table is back after the inner unit";
  });
  EXPECT_FALSE(Reader.HasError());
  EXPECT_TRUE(Reader.AtEnd());
}

TEST_F(FormatVersions, DeclaringAnUnregisteredKeyIsFatal) {
  FatalErrorRecorder Recorder;
  Bytes Data;
  MemoryWriter Writer(Data);
  Writer.DeclareFormatVersion(UnregisteredKey);
  EXPECT_EQ(Recorder.Reports().size(), 1u);
}

// ---------------------------------------------------------------------------
// Memory, file and byte-counting archives

TEST(MemoryArchives, PositionSeekAndOverwrite) {
  Bytes Data;
  MemoryWriter Writer(Data);
  int32_t Placeholder = 0, Value = 0x11223344;
  Writer.SerializeInt32(Placeholder);
  Writer.SerializeInt32(Value);
  EXPECT_EQ(Writer.Tell(), 8);
  // Seeking back and writing four bytes replaces the placeholder in place; the size stays 8
  // because writing grows the buffer only past its end.
  ASSERT_TRUE(Writer.Seek(0));
  int32_t Patched = 8;
  Writer.SerializeInt32(Patched);
  EXPECT_EQ(Data.size(), 8u);
  // Position 9 lies beyond the 8 written bytes. It is refused with an error and not filled with a
  // gap.
  EXPECT_FALSE(Writer.Seek(9));
  EXPECT_TRUE(Writer.HasError());

  MemoryReader Reader(Data);
  EXPECT_EQ(Reader.TotalSize(), 8);
  int32_t First = 0;
  Reader.SerializeInt32(First);
  EXPECT_EQ(First, 8);
  EXPECT_EQ(Reader.RemainingBytes(), 4);
  ASSERT_TRUE(Reader.Seek(0));
  Reader.SerializeInt32(First);
  EXPECT_EQ(First, 8);
  EXPECT_FALSE(Reader.Seek(-1));
  EXPECT_TRUE(Reader.HasError());
}

TEST(MemoryArchives, WriterAppendsToExistingBytes) {
  Bytes Data{0xAA};
  // The writer starts at the end of what the vector already holds, so 0xAA is kept.
  MemoryWriter Writer(Data);
  uint8_t Byte = 0xBB;
  Writer.SerializeUInt8(Byte);
  EXPECT_EQ(Data, (Bytes{0xAA, 0xBB}));
}

class FileArchives : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed because mkstemp puts the final name into it. The file stays
    // behind as a reserved name for the archives to open by path.
    char Template[] = "/tmp/archive_test_XXXXXX";
    const int Descriptor = mkstemp(Template);
    ASSERT_GE(Descriptor, 0);
    close(Descriptor);
    Path = Template;
  }
  // The test framework calls this even after a failed assertion in the test body, so the temporary
  // file is removed then as well.
  void TearDown() override { std::remove(Path.c_str()); }
  std::string Path;
};

TEST_F(FileArchives, RoundTripAcrossTheBufferWithSeeks) {
  // More than one buffer of data, so reads cross refills and large reads
  // bypass the buffer.
  Bytes Big(200000);
  // Neighbouring bytes differ, so data shifted by a byte is noticed.
  for (size_t I = 0; I < Big.size(); ++I) Big[I] = uint8_t(I * 31 + 7);
  String Name(u"na\u00efve");
  {
    FileWriter Writer(Path.c_str());
    ASSERT_TRUE(Writer.IsOpen());
    // The count is written as 0 first and patched after the data. The patch at offset 0 must not
    // disturb buffered bytes or the tail.
    int32_t Count = 0;
    Writer.SerializeInt32(Count);
    Writer.SerializeString(Name);
    Writer.Serialize(Big.data(), int64_t(Big.size()));
    int32_t Tail = 42;
    Writer.SerializeInt32(Tail);
    ASSERT_TRUE(Writer.Seek(0));
    Count = int32_t(Big.size());
    Writer.SerializeInt32(Count);
    // The file must be closed before the reader opens it, since written data may still be in the
    // buffer until then; the result tells whether writing succeeded.
    EXPECT_TRUE(Writer.Close());
  }
  FileReader Reader(Path.c_str());
  ASSERT_TRUE(Reader.IsOpen());
  int32_t Count = 0;
  Reader.SerializeInt32(Count);
  EXPECT_EQ(Count, 200000);
  String ReadName;
  Reader.SerializeString(ReadName);
  EXPECT_EQ(Text(ReadName), u"na\u00efve");
  // Remembered so that the later seek can address bytes of Big without knowing how long the name
  // is in the file.
  const int64_t BigStart = Reader.Tell();
  Bytes ReadBig(Big.size());
  Reader.Serialize(ReadBig.data(), int64_t(ReadBig.size()));
  EXPECT_EQ(ReadBig, Big);
  int32_t Tail = 0;
  Reader.SerializeInt32(Tail);
  EXPECT_EQ(Tail, 42);
  EXPECT_TRUE(Reader.AtEnd());
  EXPECT_FALSE(Reader.HasError());

  // Seek back into the middle and read small values across buffer edges.
  ASSERT_TRUE(Reader.Seek(BigStart + 65534));
  uint32_t Across = 0;
  Reader.SerializeUInt32(Across);
  uint32_t Expected;
  std::memcpy(&Expected, Big.data() + 65534, 4);
  EXPECT_EQ(Across, Expected);
  // Two bytes remain for a four-byte read, so the result is zero with an error and not half a
  // value.
  Reader.Seek(Reader.TotalSize() - 2);
  Reader.SerializeUInt32(Across);
  EXPECT_EQ(Across, 0u);
  EXPECT_TRUE(Reader.HasError());
}

TEST_F(FileArchives, MissingFileIsAnError) {
  FileReader Reader("/nonexistent/dir/file.bin");
  EXPECT_FALSE(Reader.IsOpen());
  EXPECT_TRUE(Reader.HasError());
  int32_t Value = 5;
  // Reading from a file that was never opened behaves like reading past the end: the old 5 is
  // replaced by 0.
  Reader.SerializeInt32(Value);
  EXPECT_EQ(Value, 0);

  FileWriter Writer("/nonexistent/dir/file.bin");
  EXPECT_FALSE(Writer.IsOpen());
  EXPECT_TRUE(Writer.HasError());
  EXPECT_FALSE(Writer.Close());
}

TEST(ByteCountingArchiveTest, CountsWhatAWriterWouldWrite) {
  DynArray<int32_t> Values{1, 2, 3};
  // Reserving room for ten makes the capacity larger than the three elements, so that used and
  // allocated bytes differ.
  Values.Reserve(10);
  String Name(u"\u00e9t\u00e9");
  auto Save = [&](Archive& Ar) {
    SerializeArray(Ar, Values, 4, [](Archive& A, int32_t& V) { A.SerializeInt32(V); });
    Ar.SerializeString(Name);
  };
  Bytes Data;
  MemoryWriter Writer(Data);
  Save(Writer);
  ByteCountingArchive Counter;
  EXPECT_TRUE(Counter.IsSaving());
  Save(Counter);
  // The stream is 28 bytes: 4 + 12 for the array, then 4 + 8 for three UTF-16 units and the
  // terminator.
  EXPECT_EQ(Counter.GetSerializedBytes(), int64_t(Data.size()));
  // Three elements of 4 bytes; the string's memory is not part of this figure.
  EXPECT_EQ(Counter.GetUsedBytes(), 12u);
  EXPECT_EQ(Counter.GetAllocatedBytes(), uint64_t(Values.GetCapacity()) * 4);
}

// A saving archive that refuses raw element blocks and records what it is
// told about memory.
class BlockRefusingArchive final : public Archive {
 public:
  BlockRefusingArchive() : Archive(ArchiveFlagSaving) {}
  void Serialize(void* Data, int64_t Bytes) override {
    const uint8_t* In = static_cast<const uint8_t*>(Data);
    // Inside this method Bytes is the length parameter and hides the vector alias of the same
    // name. The check keeps a zero or negative length from forming a bad range.
    if (Bytes > 0) Written.insert(Written.end(), In, In + Bytes);
  }
  // Makes array code write element by element, so the other path of SerializeArray is exercised.
  bool TakesRawElementBlocks() const override { return false; }
  // The second number is dropped because the test compares used memory alone.
  void CountBytes(uint64_t Used, uint64_t) override { UsedBytes += Used; }
  Bytes Written;
  uint64_t UsedBytes = 0;
};

TEST(ByteCountingArchiveTest, VersionedUnitsPassTheOuterArchivesQuestionsOn) {
  DynArray<int32_t> Values{1, 2, 3, 4};
  auto Save = [&](Archive& Ar) {
    return SerializeVersionedData(Ar, [&](Archive& Inner) {
      // The unit wraps the outer archive, so it has to pass this question on; answering for itself
      // could hand raw blocks to an archive that refuses them.
      EXPECT_EQ(Inner.TakesRawElementBlocks(), Ar.TakesRawElementBlocks());
      SerializeArray(Inner, Values, 4, [](Archive& A, int32_t& V) { A.SerializeInt32(V); });
    });
  };
  ByteCountingArchive Counter;
  ASSERT_TRUE(Save(Counter));
  EXPECT_EQ(Counter.GetUsedBytes(), 16u) << "the body's report reaches the counting archive";
  // The empty version table (4 bytes), then the count and four values.
  EXPECT_EQ(Counter.GetSerializedBytes(), 4 + 4 + 16);

  BlockRefusingArchive Refusing;
  ASSERT_TRUE(Save(Refusing));
  EXPECT_EQ(Refusing.UsedBytes, 16u);
  // Element-wise and block writing must give the same 24 bytes in length, whichever path the outer
  // archive allows.
  EXPECT_EQ(int64_t(Refusing.Written.size()), Counter.GetSerializedBytes());
}

}  // namespace
