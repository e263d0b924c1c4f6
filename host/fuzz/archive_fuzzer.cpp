// Feeds arbitrary bytes through the archive readers.
//
// The first byte picks the reader (memory, file, or one that knows neither
// its size nor its position) and its byte-swap and size-limit flags; the
// rest is the stream. The stream itself chooses what to read next: each
// step reads one operation byte and then that operation's value (integers,
// strings, bit fields, arrays in the counted and raw-block forms, version
// tables, versioned units, seeks, records of three and four values through
// the slot forms, counted arrays through a slot adapter, bulk data inline
// or, from a file, as a location read back). Values that load
// without an error are saved and loaded again, and must come back the same. Nothing may crash,
// leak, read out of bounds, hit undefined behaviour or report a fatal error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/io/archive.h"
#include "host/io/bulk_data.h"
#include "core/containers/string.h"

namespace {

constexpr Guid FirstKey{1, 0, 0, 0};
constexpr Guid SecondKey{2, 0, 0, 0};

// A loading archive over memory that reports no size and no position, so
// the readers cannot check counts against the data and must stop at the
// first error instead.
class UnsizedReader final : public Archive {
 public:
  UnsizedReader(const uint8_t* Data, size_t Size)
      : Archive(ArchiveFlagLoading), Data(Data), Size(Size) {}
  void Serialize(void* Out, int64_t Bytes) override {
    if (Bytes <= 0) return;
    if (uint64_t(Bytes) > Size - Position) {
      std::memset(Out, 0, size_t(Bytes));
      Position = Size;
      SetError();
      return;
    }
    std::memcpy(Out, Data + Position, size_t(Bytes));
    Position += size_t(Bytes);
  }

 private:
  const uint8_t* Data;
  size_t Size;
  size_t Position = 0;
};

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

bool SameText(const String& A, const String& B) {
  return A.GetLength() == B.GetLength() &&
         std::memcmp(A.GetText(), B.GetText(), size_t(A.GetLength()) * 2) == 0;
}

// Saves Value with Save and loads it again with Load into a fresh value.
template <typename T, typename Fn>
T SaveAndLoad(T& Value, bool Swap, Fn&& SerializeFn) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Writer.SetSwapBytes(Swap);
  SerializeFn(static_cast<Archive&>(Writer), Value);
  Check(!Writer.HasError());
  MemoryReader Reader(Bytes);
  Reader.SetSwapBytes(Swap);
  T Copy{};
  SerializeFn(static_cast<Archive&>(Reader), Copy);
  Check(!Reader.HasError() && Reader.AtEnd());
  return Copy;
}

void SerializeStringElement(Archive& Ar, String& Value) { Ar.SerializeString(Value); }
void SerializeIntElement(Archive& Ar, int32_t& Value) { Ar.SerializeInt32(Value); }

struct Triple {
  int32_t Values[3];
};

// Reads a record of Words 4-byte values through the slot forms (a triple by
// SerializeInt32Triple, a quad through an adapter's slot). Values the data
// cannot hold come back as zeros with the error flag set, never read from
// past the data; values read without an error save and load again the same.
void ReadSlotRecord(Archive& Ar, int32_t Words, bool Swap) {
  const int64_t Remaining = Ar.RemainingBytes();
  int32_t Record[4] = {int32_t(0xA5A5A5A5), int32_t(0xA5A5A5A5), int32_t(0xA5A5A5A5), int32_t(0xA5A5A5A5)};
  if (Words == 3) {
    SerializeInt32Triple(Ar, Record);
  } else {
    ArchiveSlotAdapter Adapter(Ar);
    SerializeInt32QuadInSlot(Adapter.GetSlot(), Record);
  }
  Check(Words == 4 || Record[3] == int32_t(0xA5A5A5A5));
  if (Remaining >= 0 && Remaining < 4 * Words) {
    Check(Ar.HasError());
    for (int32_t Word = int32_t(Remaining / 4); Word < Words; ++Word) Check(Record[Word] == 0);
    return;
  }
  if (Ar.HasError()) return;
  std::vector<uint8_t> Bytes;
  {
    MemoryWriter Writer(Bytes);
    Writer.SetSwapBytes(Swap);
    int32_t Copy[4];
    std::memcpy(Copy, Record, sizeof(Copy));
    if (Words == 3) {
      SerializeInt32Triple(Writer, Copy);
    } else {
      ArchiveSlotAdapter Adapter(Writer);
      SerializeInt32QuadInSlot(Adapter.GetSlot(), Copy);
    }
  }
  Check(Bytes.size() == size_t(4 * Words));
  MemoryReader Reader(Bytes);
  Reader.SetSwapBytes(Swap);
  int32_t Again[4] = {};
  if (Words == 3)
    SerializeInt32Triple(Reader, Again);
  else
    SerializeInt32QuadInSlot(ArchiveSlot(Reader), Again);
  Check(!Reader.HasError() && std::memcmp(Again, Record, size_t(4 * Words)) == 0);
}

// Operations left for the current input: seeks and nested units could
// otherwise repeat without end.
int StepBudget = 0;

void ReadOperations(Archive& Ar, int Depth);

void ReadVersionedUnit(Archive& Ar, int Depth) {
  SerializeVersionedData(Ar, [Depth](Archive& Inner) {
    const int32_t First = Inner.GetFormatVersion(FirstKey);
    Check(First >= 0 && First <= 5);
    ReadOperations(Inner, Depth + 1);
  });
}

void ReadOperations(Archive& Ar, int Depth) {
  const bool Swap = Ar.SwapsBytes();
  while (StepBudget-- > 0 && !Ar.HasError()) {
    uint8_t Operation = 0;
    Ar.SerializeUInt8(Operation);
    switch (Operation % 18) {
      case 0: {
        int16_t A;
        int32_t B;
        int64_t C;
        Ar.SerializeInt16(A);
        Ar.SerializeInt32(B);
        Ar.SerializeInt64(C);
        break;
      }
      case 1: {
        float F;
        double D;
        bool Flag;
        Ar.SerializeFloat(F);
        Ar.SerializeDouble(D);
        Ar.SerializeBool(Flag);
        break;
      }
      case 2: {
        Guid Key;
        Ar.SerializeGuid(Key);
        break;
      }
      case 3: {
        String Value;
        Ar.SerializeString(Value);
        if (!Ar.HasError())
          Check(SameText(SaveAndLoad(Value, Swap, SerializeStringElement), Value));
        break;
      }
      case 4: {
        uint8_t Bits = 0;
        Ar.SerializeUInt8(Bits);
        uint8_t Value[32] = {};
        Ar.SerializeBits(Value, Bits);
        break;
      }
      case 5: {
        uint8_t Length = 0;
        Ar.SerializeUInt8(Length);
        uint8_t Raw[255];
        Ar.Serialize(Raw, Length);
        break;
      }
      case 6: {
        DynArray<int32_t> Values;
        SerializeArray(Ar, Values, 4, SerializeIntElement);
        if (!Ar.HasError()) {
          auto Copy = SaveAndLoad(Values, Swap, [](Archive& A, DynArray<int32_t>& V) {
            SerializeArray(A, V, 4, SerializeIntElement);
          });
          Check(Copy == Values);
        }
        break;
      }
      case 7: {
        DynArray<String> Values;
        SerializeArray(Ar, Values, sizeof(String), SerializeStringElement, 4);
        break;
      }
      case 8: {
        DynArray<uint16_t> Block;
        SerializeArrayBlock(Ar, Block);
        if (!Ar.HasError()) {
          auto Copy = SaveAndLoad(Block, Swap,
                                  [](Archive& A, DynArray<uint16_t>& V) { SerializeArrayBlock(A, V); });
          Check(Copy == Block);
        }
        break;
      }
      case 9:
        Ar.SerializeFormatVersionTable();
        break;
      case 10: {
        const int32_t Version = Ar.GetFormatVersion(SecondKey);
        Check(Version >= 0 && Version <= 9);
        break;
      }
      case 11:
        if (Depth < 4) ReadVersionedUnit(Ar, Depth);
        break;
      case 12: {
        int32_t Position = 0;
        Ar.SerializeInt32(Position);
        if (Ar.Tell() >= 0) Ar.Seek(Position);
        break;
      }
      case 13: {
        int32_t Count = 0;
        SerializeArrayCount(Ar, Count, 12);
        Check(Count >= 0);
        break;
      }
      case 14:
        ReadSlotRecord(Ar, 3, Swap);
        break;
      case 15:
        ReadSlotRecord(Ar, 4, Swap);
        break;
      case 16: {
        // The counted forms through a slot adapter (a forwarding archive).
        uint8_t Form = 0;
        Ar.SerializeUInt8(Form);
        bool Failed = false;
        {
          ArchiveSlotAdapter Adapter(Ar);
          int32_t Count = 0, Limit = 0;
          if (Form & 1) {
            DynArray<Triple> Values;
            SerializeElem12(Adapter, Values);
            Count = Values.GetCount();
            Limit = 1398101;
          } else {
            DynArray<float> Values;
            SerializeElem4(Adapter, Values);
            Count = Values.GetCount();
            Limit = 4194304;
          }
          Failed = Adapter.HasError();
          if (!Failed && Adapter.HasSizeLimit()) Check(Count <= Limit);
        }
        Check(!Failed || Ar.HasError());  // the adapter hands its error back
        break;
      }
      case 17: {
        // Bulk data: loaded inline, or (from a file, when asked) as a
        // location read back blocking and through the reader thread.
        uint8_t Form = 0;
        Ar.SerializeUInt8(Form);
        BulkDataRef Bulk;
        if (Form & 1) Bulk.SetFlags(BulkDataFlag::LoadOnDemand);
        const int64_t Left = Ar.TotalSize() - Ar.Tell();
        Bulk.Serialize(Ar, nullptr, 0, 0, 1);
        if (Ar.HasError()) {
          Check(Bulk.GetSize() == 0);
          break;
        }
        Check(Bulk.GetSize() >= 0 && (Ar.TotalSize() < 0 || Bulk.GetSize() <= Left));
        std::vector<uint8_t> Copy(size_t(Bulk.GetSize()) + 1);
        const bool Read = Bulk.ReadBlocking(Copy.data());
        if (Bulk.IsInMemory()) {
          Check(Read);
          const uint8_t* Inline = Bulk.LockReadOnly();
          Check(Bulk.GetSize() == 0 || (Inline && std::memcmp(Inline, Copy.data(), size_t(Bulk.GetSize())) == 0));
          Bulk.Unlock();
        } else if (BulkDataReadRequest* Request = Bulk.ReadAsync(0, nullptr, nullptr, 0)) {
          Check(Request->WaitCompletion(0.0f));
          if (uint8_t* Bytes = Request->TakeData()) {
            Check(!Read || std::memcmp(Bytes, Copy.data(), size_t(Bulk.GetSize())) == 0);
            FreeMemory(Bytes);
          }
          Request->Destroy();
        }
        break;
      }
    }
    if (Ar.AtEnd()) break;
  }
}

// A file the file reader reads each input from.
const char* FuzzFilePath() {
  static char Path[] = "/tmp/archive_fuzzer_XXXXXX";
  static bool Made = [] {
    const int Descriptor = mkstemp(Path);
    if (Descriptor < 0) return false;
    close(Descriptor);
    std::atexit([] { std::remove(Path); });
    return true;
  }();
  return Made ? Path : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool Registered = [] {
    FormatVersion::Register(&FirstKey, 5, u"Fuzz format one");
    FormatVersion::Register(&SecondKey, 9, u"Fuzz format two");
    return true;
  }();
  (void)Registered;
  if (Size == 0) return 0;
  const uint8_t Mode = Data[0];
  const uint8_t* Stream = Data + 1;
  const size_t StreamSize = Size - 1;

  std::unique_ptr<Archive> Reader;
  switch ((Mode >> 2) % 4) {
    case 0:
    case 1:
      Reader = std::make_unique<MemoryReader>(Stream, int64_t(StreamSize));
      break;
    case 2:
      Reader = std::make_unique<UnsizedReader>(Stream, StreamSize);
      break;
    case 3: {
      const char* Path = FuzzFilePath();
      if (!Path) return 0;
      std::FILE* File = std::fopen(Path, "wb");
      if (!File) return 0;
      std::fwrite(Stream, 1, StreamSize, File);
      std::fclose(File);
      Reader = std::make_unique<FileReader>(Path);
      break;
    }
  }
  Reader->SetSwapBytes(Mode & 1);
  Reader->SetSizeLimit(Mode & 2);
  StepBudget = 4096;
  ReadOperations(*Reader, 0);
  return 0;
}
