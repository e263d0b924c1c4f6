/*
 * Checks that the helpers for triples, quads, slots and counted 4- and 12-byte elements produce
 * and accept the same bytes as plain four-byte writes, with and without byte swapping. DirectWords
 * supplies the reference bytes, and WriteEverything runs once on a bare writer and once through a
 * ForwardingArchive so that both outputs can be compared. Adapters sit in inner blocks where a
 * test depends on their destructor, since that is when an error raised on an adapter reaches the
 * wrapped archive. Other tests use short input, preset errors, a buffer edge in a file and counts
 * around the size limit.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/containers/string.h"
#include "host/io/archive.h"
#include "host/text/names.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Register is given this key's address, and a constant at namespace scope keeps that address valid
// for the whole run.
constexpr Guid SlotKey{0x5A4D0101, 0x1, 0x2, 0x3};

// The bytes of writing Values one by one through the 4-byte path directly.
Bytes DirectWords(const std::vector<int32_t>& Values, bool Swap) {
  Bytes Out;
  MemoryWriter Writer(Out);
  Writer.SetSwapBytes(Swap);
  for (int32_t Value : Values) Writer.SerializeInt32(Value);
  return Out;
}

TEST(ArchiveSlots, TriplesAndQuadsWriteTheBytesOfDirectFourByteWrites) {
  for (bool Swap : {false, true}) {
    SCOPED_TRACE(Swap);
    int32_t Triple[3] = {1, -2, 0x01020304};
    float Quad[4] = {0.5f, -1.0f, 3.25f, 1e30f};
    Bytes Out;
    {
      MemoryWriter Writer(Out);
      Writer.SetSwapBytes(Swap);
      // The triple goes straight to the writer and the quad through an adapter's slot, so one
      // buffer covers both routes and their order.
      SerializeInt32Triple(Writer, Triple);
      ArchiveSlotAdapter Adapter(Writer);
      SerializeInt32QuadInSlot(Adapter.GetSlot(), Quad);
    }
    // The reference is seven words: three integers, then the bit patterns of four floats. memcpy
    // takes the bits, where a cast would turn 0.5 into 0.
    std::vector<int32_t> Words(Triple, Triple + 3);
    for (float F : Quad) {
      int32_t W;
      std::memcpy(&W, &F, 4);
      Words.push_back(W);
    }
    EXPECT_EQ(Out, DirectWords(Words, Swap));
    if (Swap) {
      // The value 1 is 01 00 00 00 unswapped and 00 00 00 01 swapped. Without this check a swap
      // flag ignored by both writing paths would still pass the comparison above.
      EXPECT_EQ(Out[3], 0x01);  // the first value, byte-swapped
    }
    MemoryReader Reader(Out);
    Reader.SetSwapBytes(Swap);
    int32_t ReadTriple[3] = {};
    float ReadQuad[4] = {};
    SerializeInt32Triple(Reader, ReadTriple);
    {
      ArchiveSlotAdapter Adapter(Reader);
      SerializeInt32QuadInSlot(Adapter.GetSlot(), ReadQuad);
    }
    EXPECT_EQ(std::memcmp(ReadTriple, Triple, 12), 0);
    EXPECT_EQ(std::memcmp(ReadQuad, Quad, 16), 0);
    EXPECT_FALSE(Reader.HasError());
    EXPECT_TRUE(Reader.AtEnd());
  }
}

TEST(ArchiveSlots, AShortInputSetsTheErrorAndYieldsZeros) {
  const Bytes Eight = DirectWords({7, 8}, false);
  MemoryReader Reader(Eight);
  // Filling with -1 shows that the missing third value is really set to zero and not just left
  // alone, while the two values that were present survive.
  int32_t Triple[3] = {-1, -1, -1};
  SerializeInt32Triple(Reader, Triple);
  EXPECT_TRUE(Reader.HasError());
  EXPECT_EQ(Triple[0], 7);
  EXPECT_EQ(Triple[1], 8);
  EXPECT_EQ(Triple[2], 0);
  // Through the slot of an adapter: the error comes back to the reader.
  MemoryReader Again(Eight);
  int32_t Quad[4] = {-1, -1, -1, -1};
  {
    ArchiveSlotAdapter Adapter(Again);
    SerializeInt32QuadInSlot(Adapter.GetSlot(), Quad);
    EXPECT_TRUE(Adapter.HasError());
  }
  EXPECT_TRUE(Again.HasError());
  EXPECT_EQ(Quad[3], 0);
}

TEST(ArchiveSlots, AnErrorAlreadySetStaysSetOnBothSides) {
  const Bytes Data = DirectWords({1, 2, 3, 4}, false);
  MemoryReader Reader(Data);
  Reader.SetError();
  {
    ArchiveSlotAdapter Adapter(Reader);
    // The adapter takes over the error at construction, and its destruction must not reset the
    // reader's flag.
    EXPECT_TRUE(Adapter.HasError());
  }
  EXPECT_TRUE(Reader.HasError());
  // An error raised on the adapter (as a counted form does) reaches the
  // wrapped archive when the adapter goes.
  MemoryReader Clean(Data);
  {
    ArchiveSlotAdapter Adapter(Clean);
    int32_t Count = -5;
    Adapter.SerializeInt32(Count);  // reads 1
    Adapter.SetError();
    // The adapter holds its own flag while it lives, so the reader does not see the error yet.
    EXPECT_FALSE(Clean.HasError());
  }
  EXPECT_TRUE(Clean.HasError());
}

TEST(ArchiveSlots, TheAdapterExposesTheWrappedArchiveAndNoTargetPlatform) {
  Bytes Out;
  MemoryWriter Writer(Out);
  ArchiveSlotAdapter Adapter(Writer);
  Archive* Wrapped = nullptr;
  // The helper returns a reference to its own output argument, so this line compares addresses and
  // the next one checks the pointer that was stored.
  EXPECT_EQ(&ReadPointerAt24(Adapter, Wrapped), &Wrapped);
  EXPECT_EQ(Wrapped, &Writer);
  EXPECT_EQ(&Adapter.GetSlot().GetArchive(), &Adapter);
  EXPECT_EQ(Adapter.GetTargetPlatform(), nullptr);
  EXPECT_TRUE(Adapter.IsSaving());
}

struct SmallRecord {
  int32_t A = 0;
  String Text;
  void Serialize(Archive& Ar) {
    Ar.SerializeInt32(A);
    Ar.SerializeString(Text);
  }
};

// Everything the forwarding archive passes on lands as if written directly.
void WriteEverything(Archive& Ar) {
  uint8_t Byte = 0xAB;
  uint16_t Two = 0x1234;
  uint64_t Eight = 0x0102030405060708ull;
  double Real = -2.5;
  bool Flag = true;
  Guid Id{9, 8, 7, 6};
  String Text(u"caf\u00e9");
  InternedName Name(u"SlotName_7");
  // SlotKey must be registered before this runs, because declaring an unregistered key is a fatal
  // error.
  Ar.DeclareFormatVersion(SlotKey);
  Ar.SerializeUInt8(Byte);
  Ar.SerializeUInt16(Two);
  Ar.SerializeUInt64(Eight);
  Ar.SerializeDouble(Real);
  Ar.SerializeBool(Flag);
  Ar.SerializeGuid(Id);
  Ar.SerializeString(Text);
  Ar.SerializeName(Name);
  uint8_t Bits = 0x05;
  // Three bits hold 101, which is 0x05, so no set bit of the value is cut off.
  Ar.SerializeBits(&Bits, 3);
  SmallRecord Record{42, String(u"in a slot")};
  SerializeObjectInSlot(ArchiveSlot(Ar), Record);
  DynArray<int32_t> Values{1, 2, 3};
  SerializeElem4(Ar, Values);
}

TEST(ArchiveSlots, TheForwardingArchivePassesEveryOperationOn) {
  // Both writers below declare SlotKey, so the registration has to come first.
  FormatVersion::Register(&SlotKey, 5, u"Slot test format");
  for (bool Swap : {false, true}) {
    SCOPED_TRACE(Swap);
    Bytes Direct, Forwarded;
    MemoryWriter DirectWriter(Direct);
    DirectWriter.SetSwapBytes(Swap);
    WriteEverything(DirectWriter);
    MemoryWriter Inner(Forwarded);
    Inner.SetSwapBytes(Swap);
    {
      ForwardingArchive Forwarder(Inner);
      EXPECT_TRUE(Forwarder.SwapsBytes() == Swap);
      WriteEverything(Forwarder);
      // The forwarder keeps no separate position: after the same writes it reports that of the
      // inner writer.
      EXPECT_EQ(Forwarder.Tell(), Inner.Tell());
    }
    EXPECT_EQ(Forwarded, Direct);
    // ASSERT stops the test on null, since the next line dereferences the result.
    ASSERT_NE(Inner.GetFormatVersions().Find(SlotKey), nullptr);  // declared through it
    EXPECT_EQ(*Inner.GetFormatVersions().Find(SlotKey), 5);

    MemoryReader Reader(Forwarded);
    Reader.SetSwapBytes(Swap);
    ForwardingArchive Loading(Reader);
    EXPECT_TRUE(Loading.IsLoading());
    EXPECT_EQ(Loading.TotalSize(), int64_t(Forwarded.size()));
    EXPECT_TRUE(Loading.Seek(3));
    EXPECT_EQ(Reader.Tell(), 3);
    // One byte past the end is refused, and the reader has the error while the forwarder is still
    // alive, unlike with the slot adapter.
    EXPECT_FALSE(Loading.Seek(int64_t(Forwarded.size()) + 1));
    EXPECT_TRUE(Reader.HasError());
  }
  ByteCountingArchive Counter;
  {
    ForwardingArchive Forwarder(Counter);
    DynArray<int32_t> Values{1, 2, 3, 4};
    SerializeElem4(Forwarder, Values);
  }
  // Four elements of 4 bytes are 16 bytes of array memory; the serialized size is 20 because the
  // stored count adds 4.
  EXPECT_EQ(Counter.GetUsedBytes(), 16u);
  EXPECT_EQ(Counter.GetSerializedBytes(), 20);
}

TEST(ArchiveSlots, TriplesAcrossAFileReadersBufferBoundary) {
  // mkstemp writes the chosen name into this array, so it cannot be a string literal. The
  // descriptor is closed at once because the archives open the file by path.
  char Template[] = "/tmp/archive_slot_XXXXXX";
  const int Descriptor = mkstemp(Template);
  ASSERT_GE(Descriptor, 0);
  close(Descriptor);
  for (bool Swap : {false, true}) {
    SCOPED_TRACE(Swap);
    // The padding is 65530 bytes, so the second value occupies offsets 65534 to 65537 and is split
    // by the 65536 boundary, while the first lies before it and the third after it.
    constexpr int32_t Padding = 64 * 1024 - 6;  // the triple starts 6 bytes before a refill
    {
      FileWriter Writer(Template);
      Writer.SetSwapBytes(Swap);
      Bytes Pad(Padding, 0x11);
      Writer.Serialize(Pad.data(), Padding);
      int32_t Triple[3] = {0x0A0B0C0D, -7, 99};
      SerializeInt32Triple(Writer, Triple);
      ASSERT_TRUE(Writer.Close());
    }
    FileReader Reader(Template);
    ASSERT_TRUE(Reader.IsOpen());
    Reader.SetSwapBytes(Swap);
    Bytes Pad(Padding);
    Reader.Serialize(Pad.data(), Padding);
    int32_t Triple[3] = {};
    SerializeInt32Triple(Reader, Triple);
    EXPECT_EQ(Triple[0], 0x0A0B0C0D);
    EXPECT_EQ(Triple[1], -7);
    EXPECT_EQ(Triple[2], 99);
    EXPECT_FALSE(Reader.HasError());
    // The file ends after the first triple, so this read finds nothing and must overwrite the
    // fives with zeros.
    int32_t Past[3] = {5, 5, 5};
    SerializeInt32Triple(Reader, Past);
    EXPECT_TRUE(Reader.HasError());
    EXPECT_EQ(Past[0], 0);
  }
  std::remove(Template);
}

// Three 32-bit members without padding make 12 bytes, which lets the loaded array be compared with
// the stored bytes by memcmp.
struct Triple12 {
  int32_t X, Y, Z;
};

// The counted forms at their edges.
TEST(ArchiveSlots, CountedFourAndTwelveByteArraysCheckTheirCounts) {
  struct Case {
    const char* Name;
    int32_t ElementBytes;
    int32_t Count;       // the stored count
    int64_t DataBytes;   // bytes after the count
    bool Limit;
    bool Error;
  };
  // The limit is 16777216 bytes: 4194304 elements of 4 bytes fill it exactly, and 1398101 of 12
  // bytes take 16777212, leaving no room for another. The short cases claim 20 bytes with 16
  // present and 24 with 20 present.
  const Case Cases[] = {
      {"4: count 0", 4, 0, 0, true, false},
      {"4: at the limit", 4, 4194304, 4194304ll * 4, true, false},
      {"4: one past, limit set", 4, 4194305, 4194305ll * 4, true, true},
      {"4: one past, no limit", 4, 4194305, 4194305ll * 4, false, false},
      {"4: negative", 4, -1, 64, false, true},
      {"4: too few bytes", 4, 5, 16, false, true},
      {"12: at the limit", 12, 1398101, 1398101ll * 12, true, false},
      {"12: one past, limit set", 12, 1398102, 1398102ll * 12, true, true},
      {"12: one past, no limit", 12, 1398102, 1398102ll * 12, false, false},
      {"12: too few bytes", 12, 2, 20, false, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes Data(size_t(4 + C.DataBytes));
    std::memcpy(Data.data(), &C.Count, 4);
    // Byte I holds I mod 256, copied a period at a time: a loop over the
    // 16 MB byte by byte takes seconds in an unoptimised sanitizer build.
    uint8_t Period[256];
    for (int32_t B = 0; B < 256; ++B) Period[B] = uint8_t(B);
    for (size_t I = 4; I < Data.size();) {
      // The first run starts at 4 and copies 252 bytes up to the next multiple of 256; later runs
      // copy 256, and the last is cut to what remains. With no data bytes the loop does not run.
      const size_t Run = std::min(256 - I % 256, Data.size() - I);
      std::memcpy(Data.data() + I, Period + I % 256, Run);
      I += Run;
    }
    MemoryReader Reader(Data);
    Reader.SetSizeLimit(C.Limit);
    if (C.ElementBytes == 4) {
      // Two existing elements make a rejected load, which keeps them, distinguishable from an
      // accepted count of 0, which also releases the storage.
      DynArray<float> Array{1.0f, 2.0f};
      SerializeElem4(Reader, Array);
      EXPECT_EQ(Reader.HasError(), C.Error);
      EXPECT_EQ(Array.GetCount(), C.Error ? 2 : C.Count);  // a rejected count leaves the array
      if (C.Count == 0) {
        EXPECT_EQ(Array.GetCapacity(), 0);
      }
      if (!C.Error && C.Count > 0) {
        // The bytes are compared because the pattern contains NaNs, such as FC FD FE FF, which
        // never compare equal as floats.
        EXPECT_EQ(std::memcmp(Array.GetData(), Data.data() + 4, size_t(C.DataBytes)), 0);
      }
    } else {
      DynArray<Triple12> Array;
      SerializeElem12(Reader, Array);
      EXPECT_EQ(Reader.HasError(), C.Error);
      EXPECT_EQ(Array.GetCount(), C.Error ? 0 : C.Count);
      if (!C.Error) {
        EXPECT_EQ(std::memcmp(Array.GetData(), Data.data() + 4, size_t(C.DataBytes)), 0);
      }
    }
  }
  // Saving with the swap flag: each of the three values is swapped on its own.
  DynArray<Triple12> Triples{{1, 2, 3}};
  Bytes Out;
  MemoryWriter Writer(Out);
  Writer.SetSwapBytes(true);
  SerializeElem12(Writer, Triples);
  // The leading 1 is the element count, which is swapped as well.
  EXPECT_EQ(Out, DirectWords({1, 1, 2, 3}, true));
  // An error already set: nothing more is written.
  Bytes None;
  MemoryWriter Failed(None);
  Failed.SetError();
  DynArray<int32_t> Values{5};
  SerializeElem4(Failed, Values);
  EXPECT_EQ(None.size(), 4u);  // the count only
}

}  // namespace
