/*
 * Moves values between memory and stored bytes, with one set of routines serving both loading and
 * saving. The value operations come down to the virtual Serialize that the memory, file, counting
 * and forwarding archives supply, with a byte swap in between where the archive asks for one.
 * Failures collect in an error flag instead of being thrown, so loops and callers test HasError
 * before they use what was read. Format versions are gathered while a body is saved, and
 * SerializeVersionedData then places the finished table in front of that body.
 */
#include "host/io/archive.h"

#include <algorithm>

#include "core/diagnostics.h"
#include "host/text/names.h"
#include "core/containers/string.h"

namespace {

// Stored bytes of one version-table entry: four uint32 of the key and the
// int32 version.
constexpr int64_t FormatVersionEntryBytes = 20;

}  // namespace

// ---------------------------------------------------------------------------
// FormatVersionTable

const int32_t* FormatVersionTable::Find(const Guid& Key) const {
  // The result points into the entry vector, so read it before the same table is changed: a Set
  // that appends may move the storage.
  for (const FormatVersionEntry& Entry : Entries)
    if (Entry.Key == Key) return &Entry.Version;
  return nullptr;
}

void FormatVersionTable::Set(const Guid& Key, int32_t Version) {
  // Replacing in place keeps one entry per key and leaves the order of first declaration, which is
  // also the order SerializeTable stores.
  for (FormatVersionEntry& Entry : Entries) {
    if (Entry.Key == Key) {
      Entry.Version = Version;
      return;
    }
  }
  Entries.push_back({Key, Version});
}

// ---------------------------------------------------------------------------
// Archive

bool Archive::Seek(int64_t Position) {
  (void)Position;
  SetError();
  return false;
}

bool Archive::AtEnd() const {
  if (!IsLoading()) return false;
  const int64_t Remaining = RemainingBytes();
  return Remaining < 0 ? HasError() : Remaining == 0;
}

int64_t Archive::RemainingBytes() const {
  if (!IsLoading()) return -1;
  const int64_t Position = Tell();
  const int64_t Size = TotalSize();
  // -1 is kept for an unknown size; a position past the end gives 0 instead, so callers can test
  // Remaining >= 0 before comparing.
  if (Position < 0 || Size < 0) return -1;
  return Size > Position ? Size - Position : 0;
}

void Archive::SerializeBits(void* Data, int64_t Bits) {
  if (Bits <= 0) return;
  const int64_t Bytes = (Bits + 7) / 8;
  Serialize(Data, Bytes);
  // For 11 bits, Bytes is 2 and the mask is (1 << 3) - 1 = 7, so loading keeps the low three bits
  // of the second byte. Saving writes the spare bits as they stand in memory.
  if (IsLoading() && (Bits & 7) != 0)
    static_cast<uint8_t*>(Data)[Bytes - 1] &= uint8_t((1u << (Bits & 7)) - 1);
}

namespace {

uint16_t SwapBytes(uint16_t Value) { return __builtin_bswap16(Value); }
uint32_t SwapBytes(uint32_t Value) { return __builtin_bswap32(Value); }
uint64_t SwapBytes(uint64_t Value) { return __builtin_bswap64(Value); }

// A 2-, 4- or 8-byte value through the raw bytes, swapped when the archive
// swaps. Saving never changes the caller's value.
template <typename Word>
void SerializeWord(Archive& Ar, void* Value) {
  if (!Ar.SwapsBytes()) {
    Ar.Serialize(Value, sizeof(Word));
    return;
  }
  Word Swapped;
  // The copies go through memcpy, so Value needs neither the alignment nor the type of Word.
  if (Ar.IsLoading()) {
    Ar.Serialize(&Swapped, sizeof(Word));
    Swapped = SwapBytes(Swapped);
    std::memcpy(Value, &Swapped, sizeof(Word));
  } else {
    std::memcpy(&Swapped, Value, sizeof(Word));
    Swapped = SwapBytes(Swapped);
    Ar.Serialize(&Swapped, sizeof(Word));
  }
}

}  // namespace

void Archive::SerializeTwoBytes(void* Value) { SerializeWord<uint16_t>(*this, Value); }
void Archive::SerializeFourBytesSlow(void* Value) { SerializeWord<uint32_t>(*this, Value); }
void Archive::SerializeEightBytes(void* Value) { SerializeWord<uint64_t>(*this, Value); }

void Archive::SerializeBool(bool& Value) {
  // Loading never reads Value: it may not hold a valid bool yet.
  uint32_t Stored = !IsLoading() && Value ? 1 : 0;
  // The test for non-zero gives the same answer in either byte order, so the four bytes can stay
  // raw.
  Serialize(&Stored, 4);
  if (IsLoading()) Value = Stored != 0;
}

void Archive::SerializeGuid(Guid& Value) {
  // Each word takes the 4-byte path by itself: a swapping archive reverses the bytes within a word
  // but keeps the order A to D.
  SerializeUInt32(Value.A);
  SerializeUInt32(Value.B);
  SerializeUInt32(Value.C);
  SerializeUInt32(Value.D);
}

void Archive::SerializeString(String& Value) {
  // Strings move through a small buffer, so a damaged count never allocates
  // more than the data can hold.
  constexpr int32_t ChunkUnits = 2048;
  // One buffer serves both encodings: 2048 two-byte units, or 2048 single bytes in its first half.
  char16_t Units[ChunkUnits];
  if (IsSaving()) {
    const int32_t Length = Value.GetLength();
    const char16_t* Text = Value.GetText();
    bool Narrow = true;
    for (int32_t I = 0; I < Length && Narrow; ++I) Narrow = Text[I] < 0x80;
    // The sign carries the encoding. "abc" gives 4 and four bytes; three units with one at 0x80 or
    // above give -4 and eight bytes.
    int32_t Count = Length == 0 ? 0 : (Narrow ? Length + 1 : -(Length + 1));
    SerializeInt32(Count);
    if (Length == 0) return;
    // Length + 1 units: the text and its terminator.
    for (int32_t Start = 0; Start <= Length; Start += ChunkUnits) {
      // Start may equal Length: a text of 2048 units fills the first chunk, and a second chunk
      // with Take 1 carries just the terminator.
      const int32_t Take = std::min(ChunkUnits, Length + 1 - Start);
      if (Narrow) {
        uint8_t* Bytes = reinterpret_cast<uint8_t*>(Units);
        for (int32_t I = 0; I < Take; ++I)
          Bytes[I] = Start + I < Length ? uint8_t(Text[Start + I]) : 0;
        Serialize(Bytes, Take);
      } else {
        for (int32_t I = 0; I < Take; ++I) {
          const char16_t Unit = Start + I < Length ? Text[Start + I] : 0;
          // Serialize moves raw bytes, so the swap is done here, in the buffer, and the caller's
          // text stays unchanged.
          Units[I] = SwapsBytes() ? char16_t(__builtin_bswap16(Unit)) : Unit;
        }
        Serialize(Units, int64_t(Take) * 2);
      }
    }
    return;
  }

  int32_t Count = 0;
  SerializeInt32(Count);
  // Emptied before the checks, so each early return below leaves an empty string rather than the
  // old text.
  Value.Empty();
  if (Count == 0) return;
  const bool Wide = Count < 0;
  // Widened before the negation, because the lowest int32 has no positive int32 counterpart.
  const int64_t StoredUnits = Wide ? -int64_t(Count) : int64_t(Count);
  const int64_t StoredBytes = StoredUnits * (Wide ? 2 : 1);
  const int64_t Remaining = RemainingBytes();
  if ((Remaining >= 0 && StoredBytes > Remaining) ||
      (HasSizeLimit() && StoredBytes > ArchiveArrayByteLimit)) {
    SetError();
    return;
  }
  // The last stored unit is the terminator's place; the text ends at the
  // first zero unit before it.
  DynArray<char16_t> Text;
  // With an unknown stream size and no size limit, Count is still unchecked here. Text therefore
  // grows one chunk at a time and the loop ends at the first failed read.
  for (int64_t Start = 0; Start < StoredUnits && !HasError(); Start += ChunkUnits) {
    const int32_t Take = int32_t(std::min<int64_t>(ChunkUnits, StoredUnits - Start));
    if (Wide) {
      Serialize(Units, int64_t(Take) * 2);
      if (SwapsBytes())
        for (int32_t I = 0; I < Take; ++I) Units[I] = char16_t(__builtin_bswap16(Units[I]));
    } else {
      uint8_t* Bytes = reinterpret_cast<uint8_t*>(Units);
      Serialize(Bytes, Take);
      // Widen in place from the back, so no byte is overwritten before use.
      for (int32_t I = Take - 1; I >= 0; --I) Units[I] = char16_t(Bytes[I]);
    }
    // Leaves out the terminator's place. With 2049 stored units the first chunk keeps 2048 and the
    // second, at Start 2048, keeps 0.
    const int64_t Keep = std::min<int64_t>(Take, StoredUnits - 1 - Start);
    if (Keep > 0) Text.Append(Units, int32_t(Keep));
  }
  if (HasError()) return;
  int32_t Length = 0;
  while (Length < Text.GetCount() && Text[Length] != 0) ++Length;
  Value = String(Text.GetData(), Length);
}

void Archive::SerializeName(InternedName& Value) {
  String Text;
  if (!IsLoading()) Value.ToString(Text);
  SerializeString(Text);
  // This also runs after a failed read, with the empty text that SerializeString leaves, so the
  // caller must test HasError before relying on the name.
  if (IsLoading()) InternedName::InitFromWideText(Value, Text.GetText(), NameMode::FindOrAdd);
}

// ---------------------------------------------------------------------------
// Format versions

namespace {

int32_t RegisteredVersionOrFatal(const Guid& Key) {
  if (const FormatVersion* Registered = FormatVersion::Find(Key))
    return Registered->Version;
  ReportFatalError(__FILE__, __LINE__,
                   u"Format version key %08x-%08x-%08x-%08x is not registered",
                   Key.A, Key.B, Key.C, Key.D);
  BreakAfterFatalError();
  // Reached only if both error calls return.
  return 0;
}

}  // namespace

void Archive::DeclareFormatVersion(const Guid& Key) {
  if (!IsSaving()) return;
  // Looked up before the registry, so a forced key need not be registered to be declared.
  if (const int32_t* Forced = ForcedVersions.Find(Key)) {
    Versions.Set(Key, *Forced);
    return;
  }
  Versions.Set(Key, RegisteredVersionOrFatal(Key));
}

int32_t Archive::GetFormatVersion(const Guid& Key) {
  if (const int32_t* Forced = ForcedVersions.Find(Key)) {
    if (IsSaving()) Versions.Set(Key, *Forced);
    return *Forced;
  }
  if (IsSaving()) {
    const int32_t Latest = RegisteredVersionOrFatal(Key);
    Versions.Set(Key, Latest);
    return Latest;
  }
  // If the registered version is 7, data that recorded 5 gives 5, data whose table lacks the key
  // gives 0, and data without a table gives 7.
  if (const int32_t* Recorded = Versions.Find(Key)) return *Recorded;
  if (HasRecordedVersions) return 0;
  const FormatVersion* Registered = FormatVersion::Find(Key);
  // Unlike saving, loading accepts an unregistered key and reports 0 for it.
  return Registered ? Registered->Version : 0;
}

void Archive::SetFormatVersion(const Guid& Key, int32_t Version) {
  // While loading, the recorded table is left alone; GetFormatVersion looks at the forced versions
  // first, so the override still takes effect.
  ForcedVersions.Set(Key, Version);
  if (IsSaving()) Versions.Set(Key, Version);
}

void Archive::SerializeFormatVersionTable() { SerializeTable(*this, Versions); }

// The table is passed apart from the archive so that SerializeVersionedData can write the body
// writer's table into the outer archive.
void Archive::SerializeTable(Archive& Ar, FormatVersionTable& Table) {
  if (Ar.IsSaving()) {
    int32_t Count = Table.Num();
    Ar.SerializeInt32(Count);
    for (const FormatVersionEntry& Entry : Table) {
      // The value operations take non-const references, while the table is walked through const
      // entries, hence the copy.
      FormatVersionEntry Copy = Entry;
      Ar.SerializeGuid(Copy.Key);
      Ar.SerializeInt32(Copy.Version);
    }
    return;
  }
  Table.Clear();
  // Set before the count is read, so even an empty table counts as recorded, and a missing key
  // then means version 0 instead of the registered one.
  Ar.HasRecordedVersions = true;
  int32_t Count = 0;
  Ar.SerializeInt32(Count);
  const int64_t Remaining = Ar.RemainingBytes();
  // Three entries need 60 bytes, so a count of 3 with 59 bytes left is refused. The product is
  // formed in 64 bits and cannot overflow.
  if (Count < 0 ||
      (Remaining >= 0 && int64_t(Count) * FormatVersionEntryBytes > Remaining)) {
    Ar.SetError();
    return;
  }
  for (int32_t Index = 0; Index < Count && !Ar.HasError(); ++Index) {
    FormatVersionEntry Entry;
    Ar.SerializeGuid(Entry.Key);
    Ar.SerializeInt32(Entry.Version);
    // An entry cut short by a failed read must not reach the table.
    if (Ar.HasError()) break;
    const FormatVersion* Registered = FormatVersion::Find(Entry.Key);
    // A key that is not registered here has no upper bound to check and is kept as stored. If a
    // key occurs twice, Set lets the later entry win.
    if (Entry.Version < 0 || (Registered && Entry.Version > Registered->Version)) {
      // Data written by a newer program (or damaged): no reader here knows
      // its layout.
      Ar.SetError();
      break;
    }
    Table.Set(Entry.Key, Entry.Version);
  }
}

namespace {

// The buffer a versioned unit's body is saved into: the outer archive's
// properties that a body may ask for stay the outer archive's.
class UnitBodyWriter final : public MemoryWriter {
 public:
  UnitBodyWriter(std::vector<uint8_t>& Bytes, Archive& Outer) : MemoryWriter(Bytes), Outer(Outer) {}
  bool TakesRawElementBlocks() const override { return Outer.TakesRawElementBlocks(); }
  void CountBytes(uint64_t Used, uint64_t Allocated) override { Outer.CountBytes(Used, Allocated); }

 private:
  Archive& Outer;
};

}  // namespace

bool SerializeVersionedData(Archive& Ar, void (*Body)(void* Context, Archive& Ar),
                            void* Context) {
  if (Ar.IsLoading()) {
    // The unit's versions hold only inside it: an enclosing unit keeps its own.
    FormatVersionTable Outer = Ar.Versions;
    const bool OuterRecorded = Ar.HasRecordedVersions;
    // Loading reads table and body straight from Ar. A rejected table skips Body, yet the
    // enclosing unit's versions are still put back below.
    Archive::SerializeTable(Ar, Ar.Versions);
    if (!Ar.HasError()) Body(Context, Ar);
    Ar.Versions = std::move(Outer);
    Ar.HasRecordedVersions = OuterRecorded;
    return !Ar.HasError();
  }

  // The table must come first in the stream, but its keys are known only once Body has declared or
  // queried them. The body is therefore saved to memory, then the table is written, then the
  // bytes.
  std::vector<uint8_t> Bytes;
  UnitBodyWriter Writer(Bytes, Ar);
  Writer.SetSwapBytes(Ar.SwapsBytes());
  Writer.SetSizeLimit(Ar.HasSizeLimit());
  // Forced versions must be in place before Body runs, or the keys it declares would be recorded
  // with their registered versions.
  Writer.ForcedVersions = Ar.ForcedVersions;
  if (Ar.HasError()) Writer.SetError();
  Body(Context, Writer);
  // The unit's keys come from Writer.Versions, so the table of an enclosing unit does not pick
  // them up.
  Archive::SerializeTable(Ar, Writer.Versions);
  // Writer has already swapped the values where needed, so the finished bytes go out raw.
  Ar.Serialize(Bytes.data(), int64_t(Bytes.size()));
  if (Writer.HasError()) Ar.SetError();
  return !Ar.HasError();
}

bool SerializeArrayCount(Archive& Ar, int32_t& Count, int64_t ElementSize,
                         int64_t MinStoredBytes) {
  if (!Ar.IsLoading()) {
    const bool HadError = Ar.HasError();
    Ar.SerializeInt32(Count);
    // HadError was taken before the write, so a failure while writing the count shows up in the
    // error flag and not in this result.
    return Count >= 0 && !(Count != 0 && HadError);
  }
  const bool HadError = Ar.HasError();
  Ar.SerializeInt32(Count);
  // Zero is accepted before the error state is looked at; test HasError to tell an empty array
  // from a failed read.
  if (Count == 0) return true;
  bool Valid = !HadError && Count > 0;
  // An ElementSize of 0 or less switches off both size checks, leaving the sign and the earlier
  // error state as the tests.
  if (Valid && ElementSize > 0) {
    // Dividing the limit avoids overflow in a product. For 16-byte elements the largest accepted
    // count is 1,048,576.
    if (Ar.HasSizeLimit() && Count > ArchiveArrayByteLimit / ElementSize) Valid = false;
    // Size in memory and size in the stream can differ: SerializeSizedBool passes 1 and 4, so 100
    // values weigh 100 bytes against the limit but need 400 bytes of data.
    const int64_t Stored = MinStoredBytes > 0 ? MinStoredBytes : ElementSize;
    const int64_t Remaining = Ar.RemainingBytes();
    if (Remaining >= 0 && int64_t(Count) * Stored > Remaining) Valid = false;
  }
  if (!Valid) {
    Ar.SetError();
    // Cleared so that a loop over Count does nothing even if the caller ignores the result.
    Count = 0;
  }
  return Valid;
}

// ---------------------------------------------------------------------------
// MemoryReader

MemoryReader::MemoryReader(const void* Data, int64_t Size)
    : Archive(ArchiveFlagLoading),
      Begin(static_cast<uint8_t*>(const_cast<void*>(Data))) {
  FastCursor = Begin;
  // The window covers the whole data and FastCursor is the position itself, so the inline fast
  // paths and Serialize advance together. Null data or a size of 0 or less gives an empty window.
  FastEnd = Begin + (Data && Size > 0 ? Size : 0);
}

void MemoryReader::Serialize(void* Data, int64_t Bytes) {
  if (Bytes <= 0) return;
  // A request is met whole or not at all. With 3 bytes left, a 4-byte read yields four zeros and
  // moves the cursor to the end, so a following 1-byte read fails too.
  if (Bytes > FastEnd - FastCursor) {
    std::memset(Data, 0, size_t(Bytes));
    FastCursor = FastEnd;
    SetError();
    return;
  }
  std::memcpy(Data, FastCursor, size_t(Bytes));
  FastCursor += Bytes;
}

bool MemoryReader::Seek(int64_t Position) {
  if (Position < 0 || Position > TotalSize()) {
    SetError();
    return false;
  }
  // Position may equal the size, which leaves nothing to read. A successful seek does not clear an
  // earlier error.
  FastCursor = Begin + Position;
  return true;
}

// ---------------------------------------------------------------------------
// MemoryWriter

MemoryWriter::MemoryWriter(std::vector<uint8_t>& Bytes)
    : Archive(ArchiveFlagSaving), Output(Bytes), Position(int64_t(Bytes.size())) {}

void MemoryWriter::Serialize(void* Data, int64_t Bytes) {
  if (Bytes <= 0) return;
  // Written as a subtraction so that a huge Bytes cannot overflow the sum.
  if (Bytes > MaxBytes - Position) {
    SetError();
    ReportFatalError(__FILE__, __LINE__,
                     u"Memory writer would pass %lld bytes", (long long)MaxBytes);
    BreakAfterFatalError();
    return;
  }
  const int64_t End = Position + Bytes;
  // Grows only for the part past the end: with 10 bytes and Position 8, writing 4 overwrites two
  // and appends two. Since resize can move the storage, this archive sets no fast window into it.
  if (End > int64_t(Output.size())) Output.resize(size_t(End));
  std::memcpy(Output.data() + Position, Data, size_t(Bytes));
  Position = End;
}

bool MemoryWriter::Seek(int64_t NewPosition) {
  if (NewPosition < 0 || NewPosition > TotalSize()) {
    SetError();
    return false;
  }
  Position = NewPosition;
  return true;
}

// ---------------------------------------------------------------------------
// FileReader

FileReader::FileReader(const char* Path)
    : Archive(ArchiveFlagLoading), Buffer(BufferBytes), FilePath(Path ? Path : "") {
  // An empty window inside Buffer makes the first read refill. Buffer is not resized afterwards,
  // so these pointers stay valid.
  FastCursor = FastEnd = Buffer.data();
  File = Path ? std::fopen(Path, "rb") : nullptr;
  if (File && std::fseek(File, 0, SEEK_END) == 0) {
    const long End = std::ftell(File);
    if (End >= 0 && std::fseek(File, 0, SEEK_SET) == 0) {
      Size = End;
      return;
    }
  }
  // Each failing step above ends up here, leaving File null and Size 0.
  if (File) std::fclose(File);
  File = nullptr;
  SetError();
}

FileReader::~FileReader() {
  if (File) std::fclose(File);
}

bool FileReader::Refill() {
  // Must run before FastEnd changes, as it adds the length of the old contents. Refill expects the
  // buffer to be used up; if nothing more can be read, Tell still gives the same position.
  BufferStart += FastEnd - Buffer.data();
  const size_t Read = File ? std::fread(Buffer.data(), 1, BufferBytes, File) : 0;
  FastCursor = Buffer.data();
  FastEnd = Buffer.data() + Read;
  return Read > 0;
}

void FileReader::Serialize(void* Data, int64_t Bytes) {
  if (Bytes <= 0) return;
  // Clears the whole request, including bytes already copied from the buffer.
  auto Fail = [&] {
    std::memset(Data, 0, size_t(Bytes));
    SetError();
  };
  // A file that did not open has Size 0, so a read of positive length stops here and the fread
  // below does not meet a null File.
  if (Bytes > Size - Tell()) {
    Fail();
    Seek(Size);
    return;
  }
  uint8_t* Out = static_cast<uint8_t*>(Data);
  int64_t Left = Bytes;
  while (Left > 0) {
    const int64_t Buffered = FastEnd - FastCursor;
    if (Buffered == 0) {
      // The buffer is empty at this point, so the file's own position matches Tell. With 1,000
      // bytes buffered, a request for 100,000 copies those first and reads the other 99,000
      // directly.
      if (Left >= int64_t(BufferBytes)) {
        // Large reads skip the buffer.
        const int64_t Start = Tell();
        const size_t Read = std::fread(Out, 1, size_t(Left), File);
        // Tell is derived from BufferStart once the buffer is empty, so it has to move past the
        // bytes read directly.
        BufferStart = Start + int64_t(Read);
        FastCursor = FastEnd = Buffer.data();
        if (int64_t(Read) != Left) return Fail();
        return;
      }
      if (!Refill()) return Fail();
      continue;
    }
    const int64_t Take = std::min(Buffered, Left);
    std::memcpy(Out, FastCursor, size_t(Take));
    FastCursor += Take;
    Out += Take;
    Left -= Take;
  }
}

bool FileReader::Seek(int64_t Position) {
  if (!File || Position < 0 || Position > Size) {
    SetError();
    return false;
  }
  const int64_t BufferedEnd = BufferStart + (FastEnd - Buffer.data());
  // A target inside the buffer, its end included, moves just the cursor. The file's own position
  // stays at BufferedEnd, where Refill continues.
  if (Position >= BufferStart && Position <= BufferedEnd) {
    FastCursor = Buffer.data() + (Position - BufferStart);
    return true;
  }
  if (std::fseek(File, long(Position), SEEK_SET) != 0) {
    SetError();
    return false;
  }
  BufferStart = Position;
  FastCursor = FastEnd = Buffer.data();
  return true;
}

// ---------------------------------------------------------------------------
// FileWriter

FileWriter::FileWriter(const char* Path) : Archive(ArchiveFlagSaving) {
  File = Path ? std::fopen(Path, "wb") : nullptr;
  if (!File) SetError();
  Pending.reserve(BufferBytes);
}

// The result of Close is lost here; a caller that must know whether the data was written calls
// Close first.
FileWriter::~FileWriter() { Close(); }

// Includes bytes still waiting in Pending, because Serialize advances FileEnd before they are
// flushed.
int64_t FileWriter::TotalSize() const { return FileEnd; }

bool FileWriter::Flush() {
  if (Pending.empty()) return true;
  const size_t Written = std::fwrite(Pending.data(), 1, Pending.size(), File);
  const bool Complete = Written == Pending.size();
  // Cleared after a short write as well, so these bytes are not written a second time; the error
  // flag keeps the failure.
  Pending.clear();
  if (!Complete) SetError();
  return Complete;
}

void FileWriter::Serialize(void* Data, int64_t Bytes) {
  if (Bytes <= 0) return;
  if (!File) {
    SetError();
    return;
  }
  const uint8_t* In = static_cast<const uint8_t*>(Data);
  Pending.insert(Pending.end(), In, In + Bytes);
  Position += Bytes;
  // Overwriting after a seek backwards must not shrink the recorded size, hence the maximum.
  FileEnd = std::max(FileEnd, Position);
  if (Pending.size() >= BufferBytes) Flush();
}

bool FileWriter::Seek(int64_t NewPosition) {
  // Pending bytes belong at the old file position, so they are flushed before fseek moves it. The
  // null test comes first because fseek needs an open file.
  if (!File || NewPosition < 0 || NewPosition > FileEnd || !Flush() ||
      std::fseek(File, long(NewPosition), SEEK_SET) != 0) {
    SetError();
    return false;
  }
  Position = NewPosition;
  return true;
}

bool FileWriter::Close() {
  // A repeated call, such as the destructor's after an explicit Close, just reports the error
  // state again.
  if (!File) return !HasError();
  Flush();
  // The C library may still hold buffered bytes, so a write can fail as late as fclose.
  if (std::fclose(File) != 0) SetError();
  File = nullptr;
  return !HasError();
}

// ---------------------------------------------------------------------------
// ByteCountingArchive

void ByteCountingArchive::Serialize(void* Data, int64_t Bytes) {
  (void)Data;
  if (Bytes <= 0) return;
  Position += Bytes;
  // Overwritten bytes are not counted twice: after writing 10, seeking to 4 and writing 4 more,
  // Position is 8 and Size stays 10.
  Size = std::max(Size, Position);
}

bool ByteCountingArchive::Seek(int64_t NewPosition) {
  if (NewPosition < 0 || NewPosition > Size) {
    SetError();
    return false;
  }
  Position = NewPosition;
  return true;
}

ForwardingArchive::ForwardingArchive(Archive& Inner) : Archive(Inner.GetModeBits()), Inner(Inner) {
  if (Inner.HasError()) SetError();
  SetSwapBytes(Inner.SwapsBytes());
  SetSizeLimit(Inner.HasSizeLimit());
  TargetPlatform = Inner.TargetPlatform;
  HasRecordedVersions = Inner.HasRecordedVersions;
  // These are copies, so versions declared through the forwarder do not show in Inner until the
  // destructor moves them back.
  Versions = Inner.Versions;
  ForcedVersions = Inner.ForcedVersions;
}

ForwardingArchive::~ForwardingArchive() {
  // Changes to the swap and limit flags made on the forwarder are not handed back.
  ShareErrorBeforeCall();
  Inner.HasRecordedVersions = HasRecordedVersions;
  Inner.Versions = std::move(Versions);
  Inner.ForcedVersions = std::move(ForcedVersions);
}

void ForwardingArchive::Serialize(void* Data, int64_t Bytes) {
  ShareErrorBeforeCall();
  Inner.Serialize(Data, Bytes);
  ShareErrorAfterCall();
}

void ForwardingArchive::SerializeFourBytesSlow(void* Value) {
  // The forwarder has no window of its own, so its 4-byte values all arrive here rather than on
  // the inline path.
  ShareErrorBeforeCall();
  // The inner archive's own 4-byte path (and its window) when both swap
  // alike; otherwise this archive's swap, then the raw bytes.
  if (SwapsBytes() == Inner.SwapsBytes())
    Inner.SerializeFourBytes(Value);
  else
    Archive::SerializeFourBytesSlow(Value);
  ShareErrorAfterCall();
}

bool ForwardingArchive::Seek(int64_t Position) {
  ShareErrorBeforeCall();
  const bool Moved = Inner.Seek(Position);
  ShareErrorAfterCall();
  return Moved;
}

Archive& SerializeInt32Triple(Archive& Ar, void* Record) {
  ArchiveSlotAdapter Adapter(Ar);
  Archive* Wrapped = nullptr;
  // Through is Ar itself, since the adapter returns the archive it wraps; the values can use Ar's
  // own window. The adapter lives until the return, when its destructor hands the version tables
  // back.
  Archive& Through = *ReadPointerAt24(Adapter, Wrapped);
  auto* Bytes = static_cast<unsigned char*>(Record);
  for (int32_t Index = 0; Index < 3; ++Index) Through.SerializeFourBytes(Bytes + 4 * Index);
  return Ar;
}

void SerializeInt32QuadInSlot(ArchiveSlot Slot, void* Record) {
  auto* Bytes = static_cast<unsigned char*>(Record);
  // The values lie at offsets 0, 4, 8 and 12, and each is swapped by itself if the archive swaps.
  // Record must span 16 bytes.
  for (int32_t Index = 0; Index < 4; ++Index) Slot.GetArchive().SerializeFourBytes(Bytes + 4 * Index);
}
