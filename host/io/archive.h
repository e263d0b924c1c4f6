#pragma once
// Archive: the one stream through which every stored format is loaded and
// saved. One code path serves both directions: a serialise routine takes the
// archive and the object, writes the object when the archive is saving and
// reads into it when the archive is loading.
//
// Stored data is little-endian. Raw bytes (Serialize) are never swapped; the
// 2-, 4- and 8-byte value operations swap when the byte-swap flag is set.
//
// Validation: everything read from an archive is outside input. Reading past
// the end sets the error flag and yields zeros; counts are checked before
// anything is allocated for them (SerializeArrayCount); a string or array
// count that cannot fit in the bytes that remain sets the error flag and
// reads nothing more. Once the error flag is set it stays set; callers test
// it after a load and discard the result. Nothing here trusts a count or a
// size taken from the data.
//
// Format versions: a writer declares each format key it depends on
// (DeclareFormatVersion) before writing; the archive records the newest
// registered version of that key. A reader asks GetFormatVersion for the
// version the data was saved with and takes the legacy path below its
// threshold. SerializeVersionedData stores one unit of data with its version
// table in front, so that a later reader gets the recorded versions.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/io/format_version.h"
#include "host/text/names.h"
#include "core/containers/dyn_array.h"

class String;
class DisplayText;
struct FieldClass;
struct SoftObjectReference;

// The mode and state bits of an archive. Bit 0 loading and bit 1 saving are
// the mode bits callers test directly.
enum ArchiveFlag : uint32_t {
  ArchiveFlagLoading = 1u << 0,
  ArchiveFlagSaving = 1u << 1,
  ArchiveFlagError = 1u << 2,
  ArchiveFlagSwapBytes = 1u << 3,
  ArchiveFlagSizeLimit = 1u << 4,
  // Bit 7 of the second flag byte: loading passes over stored fields that
  // the loaded struct does not declare without setting the error flag.
  ArchiveFlagTolerateUnknownFields = 1u << 15,
};

// The size-limit flag caps an array at this many bytes of elements.
inline constexpr int64_t ArchiveArrayByteLimit = 16 * 1024 * 1024;

// The format versions an archive has recorded: one entry per key.
struct FormatVersionEntry {
  Guid Key;
  int32_t Version = 0;
};

class FormatVersionTable {
 public:
  // The recorded version of Key, or null when the table has no entry.
  const int32_t* Find(const Guid& Key) const;
  // Adds Key or replaces its version.
  void Set(const Guid& Key, int32_t Version);
  void Clear() { Entries.clear(); }

  int32_t Num() const { return int32_t(Entries.size()); }
  const FormatVersionEntry* begin() const { return Entries.data(); }
  const FormatVersionEntry* end() const { return Entries.data() + Entries.size(); }

 private:
  std::vector<FormatVersionEntry> Entries;
};

// What a stored value was saved as: the name of its field class
// ("StructProperty", ...) and, for a struct value, the struct type's name.
// A reader that finds a tag other than its own asks the value's type whether
// it can convert the data (a struct saved under an older type, say).
struct PropertyTag {
  InternedName TypeName;
  InternedName StructName;
};

class Archive {
 public:
  virtual ~Archive() = default;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // ---- Mode and state
  bool IsLoading() const { return (Flags & ArchiveFlagLoading) != 0; }
  bool IsSaving() const { return (Flags & ArchiveFlagSaving) != 0; }
  uint32_t GetModeBits() const {
    return Flags & (ArchiveFlagLoading | ArchiveFlagSaving);
  }
  bool HasError() const { return (Flags & ArchiveFlagError) != 0; }
  void SetError() { Flags |= ArchiveFlagError; }
  bool SwapsBytes() const { return (Flags & ArchiveFlagSwapBytes) != 0; }
  void SetSwapBytes(bool Enabled) { SetFlag(ArchiveFlagSwapBytes, Enabled); }
  bool HasSizeLimit() const { return (Flags & ArchiveFlagSizeLimit) != 0; }
  void SetSizeLimit(bool Enabled) { SetFlag(ArchiveFlagSizeLimit, Enabled); }
  // The reflected serialisation (host/objects/reflected_serialization.h)
  // then loads data written by another version of a type: a stored field
  // the type no longer declares is passed over; one declared with another
  // kind is still an error. Set around one load and restored after it.
  bool ToleratesUnknownFields() const { return (Flags & ArchiveFlagTolerateUnknownFields) != 0; }
  void SetToleratesUnknownFields(bool Enabled) { SetFlag(ArchiveFlagTolerateUnknownFields, Enabled); }
  // The platform the archive writes for (cooked data), null unless it writes
  // for a target platform.
  const void* GetTargetPlatform() const { return TargetPlatform; }
  void SetTargetPlatform(const void* Platform) { TargetPlatform = Platform; }

  // Whether a saving archive takes arrays as one raw block of elements (the
  // bulk array forms fall back to element by element when it does not).
  virtual bool TakesRawElementBlocks() const { return true; }

  // ---- Raw bytes and position
  // Reads or writes Bytes bytes as they are in memory. A read past the end
  // fills the whole request with zeros and sets the error flag. Bytes <= 0
  // does nothing.
  virtual void Serialize(void* Data, int64_t Bytes) = 0;

  // The position in bytes, or -1 when the archive has none.
  virtual int64_t Tell() const { return -1; }
  // The total size in bytes, or -1 when unknown.
  virtual int64_t TotalSize() const { return -1; }
  // Moves to Position. Returns false and sets the error flag when the
  // archive cannot seek or Position lies outside [0, TotalSize()].
  virtual bool Seek(int64_t Position);

  // Loading: true when no byte is left (or the size is unknown and the last
  // read failed). Saving: always false.
  bool AtEnd() const;
  // Loading: the bytes left to read, or -1 when unknown.
  int64_t RemainingBytes() const;

  // Memory accounting: a routine reports the bytes an array uses and has
  // allocated. Only byte-counting archives keep them.
  virtual void CountBytes(uint64_t Used, uint64_t Allocated) {
    (void)Used;
    (void)Allocated;
  }

  // ---- Values
  // A bit-sized value as (Bits + 7) / 8 bytes; loading clears the unused
  // high bits of the last byte.
  void SerializeBits(void* Data, int64_t Bits);

  void SerializeUInt8(uint8_t& Value) { Serialize(&Value, 1); }
  void SerializeInt8(int8_t& Value) { Serialize(&Value, 1); }

  void SerializeTwoBytes(void* Value);
  void SerializeUInt16(uint16_t& Value) { SerializeTwoBytes(&Value); }
  void SerializeInt16(int16_t& Value) { SerializeTwoBytes(&Value); }

  // 4-byte values take the archive's in-memory window when four bytes remain
  // in it and the archive does not swap; everything else goes through
  // SerializeFourBytesSlow.
  void SerializeFourBytes(void* Value) {
    if (FastEnd - FastCursor >= 4 && !(Flags & ArchiveFlagSwapBytes)) {
      if (Flags & ArchiveFlagLoading)
        std::memcpy(Value, FastCursor, 4);
      else
        std::memcpy(FastCursor, Value, 4);
      FastCursor += 4;
      return;
    }
    SerializeFourBytesSlow(Value);
  }
  virtual void SerializeFourBytesSlow(void* Value);

  // Raw bytes (never swapped) through the in-memory window when it holds
  // them, without a virtual call; otherwise Serialize.
  void SerializeRawFast(void* Data, int64_t Bytes) {
    if (FastEnd - FastCursor >= Bytes && Bytes > 0) {
      const bool Loading = (Flags & ArchiveFlagLoading) != 0;
      void* To = Loading ? Data : FastCursor;
      const void* From = Loading ? FastCursor : Data;
      // Value sizes as constants: a copy of a few bytes, not a library call.
      switch (Bytes) {
        case 1: std::memcpy(To, From, 1); break;
        case 2: std::memcpy(To, From, 2); break;
        case 4: std::memcpy(To, From, 4); break;
        case 8: std::memcpy(To, From, 8); break;
        default: std::memcpy(To, From, size_t(Bytes)); break;
      }
      FastCursor += Bytes;
      return;
    }
    Serialize(Data, Bytes);
  }
  void SerializeInt32(int32_t& Value) { SerializeFourBytes(&Value); }
  void SerializeUInt32(uint32_t& Value) { SerializeFourBytes(&Value); }
  void SerializeFloat(float& Value) { SerializeFourBytes(&Value); }

  void SerializeEightBytes(void* Value);
  void SerializeInt64(int64_t& Value) { SerializeEightBytes(&Value); }
  void SerializeUInt64(uint64_t& Value) { SerializeEightBytes(&Value); }
  void SerializeDouble(double& Value) { SerializeEightBytes(&Value); }

  // A boolean as a 32-bit 0 or 1 through the raw bytes (never swapped);
  // any non-zero value reads as true.
  void SerializeBool(bool& Value);

  void SerializeGuid(Guid& Value);

  // A String: int32 count of code units including the terminator, then the
  // units. A positive count stores one byte per unit (used when every unit
  // is below 0x80); a negative count stores -count UTF-16 units, two bytes
  // each through the 2-byte value operation. Count 0 is the empty string.
  void SerializeString(String& Value);

  // A name as its text (with the number suffix) in the String encoding;
  // loading finds or adds the text in the name table.
  void SerializeName(InternedName& Value);

  // A display text: a byte (1 when it has a namespace and key), then the
  // namespace and key when it has them, then the shown text, all as
  // Strings. Loading a keyed text keeps its key; a bad byte sets the error
  // flag and reads nothing more.
  void SerializeDisplayText(DisplayText& Value);

  // A soft reference as its path: the package name, then the sub-path.
  // Loading leaves the weak part unset and the tag 0, so the first use
  // searches for the object.
  void SerializeSoftObjectReference(SoftObjectReference& Value);

  // A field class as its name (the empty name for null). Loading looks the
  // name up in the field-class table; an unknown name gives null.
  void SerializeFieldClass(const FieldClass*& Value);

  // ---- Format versions
  // Saving: records the newest registered version of Key in the archive's
  // table. Declaring a key that nothing registered is a fatal error.
  // Loading: nothing to do (the table came with the data).
  void DeclareFormatVersion(const Guid& Key);
  // Saving: the newest registered version of Key (the key is recorded too,
  // so that a reader sees the version the writer used). Loading: the version
  // recorded in the data; 0 when the data has a version table without Key
  // (saved before the key existed); the newest registered version when the
  // data carries no table at all; a version set by SetFormatVersion wins.
  int32_t GetFormatVersion(const Guid& Key);
  // Forces the recorded version of Key (tests, and readers of containers
  // that store versions in their own way).
  void SetFormatVersion(const Guid& Key, int32_t Version);
  const FormatVersionTable& GetFormatVersions() const { return Versions; }
  // The table itself: int32 count, then per entry the Guid and the int32
  // version. Loading replaces the recorded table; a negative count, a count
  // that does not fit in the remaining bytes, a negative version or a
  // version newer than the registered one sets the error flag.
  void SerializeFormatVersionTable();

 protected:
  explicit Archive(uint32_t ModeBits) : Flags(ModeBits) {}

  // A window of the archive's bytes in memory that SerializeFourBytes uses
  // without a virtual call; null when the archive has none. An archive that
  // sets it keeps its position in FastCursor. Loading archives only read
  // through it.
  uint8_t* FastCursor = nullptr;
  uint8_t* FastEnd = nullptr;

 private:
  friend bool SerializeVersionedData(Archive&, void (*)(void*, Archive&), void*);
  friend class ForwardingArchive;

  void SetFlag(uint32_t Flag, bool Enabled) {
    Flags = Enabled ? (Flags | Flag) : (Flags & ~Flag);
  }
  static void SerializeTable(Archive& Ar, FormatVersionTable& Table);

  uint32_t Flags;
  const void* TargetPlatform = nullptr;
  // Loading: whether the data came with a version table.
  bool HasRecordedVersions = false;
  // Saving: the declared keys; loading: the versions the data recorded.
  FormatVersionTable Versions;
  // Versions set by SetFormatVersion; they win over everything else.
  FormatVersionTable ForcedVersions;
};

// Reads or writes the int32 count of a counted array, the form every array
// of the system uses: the count, then the elements. ElementSize is the size
// the limit flag divides 16 MiB by (the element's size); MinStoredBytes the
// least number of bytes one stored element takes (ElementSize when 0).
// Saving: writes Count; returns false (nothing more to write) when Count is
// not 0 and the error flag is already set.
// Loading: reads Count; returns false, with the error flag set and nothing
// more to read, when the flag was already set, Count is negative, the limit
// flag is set and Count exceeds ArchiveArrayByteLimit / ElementSize, or
// Count elements cannot fit in the bytes that remain. A true result with
// Count 0 means an empty array.
bool SerializeArrayCount(Archive& Ar, int32_t& Count, int64_t ElementSize,
                         int64_t MinStoredBytes = 0);

// The counted form of a DynArray, element by element: the count, then each
// element through SerializeElement(Archive&, T&). Reports the array's used
// and allocated bytes first (CountBytes). Loading: count 0 empties the array
// and releases its storage; a rejected count leaves the array as it was;
// otherwise the array is emptied with capacity Count, and Count elements,
// each value-initialised, are appended and read in place. Reading stops at
// the first error, keeping the elements read so far.
template <typename T, int32_t N>
void CountArrayBytes(Archive& Ar, const DynArray<T, N>& Array) {
  Ar.CountBytes(uint64_t(Array.GetCount()) * sizeof(T),
                uint64_t(Array.GetCapacity()) * sizeof(T));
}

template <typename T, int32_t N, typename ElementFn>
void SerializeArray(Archive& Ar, DynArray<T, N>& Array, int64_t ElementSize,
                    ElementFn&& SerializeElement, int64_t MinStoredBytes = 0) {
  CountArrayBytes(Ar, Array);
  int32_t Count = Array.GetCount();
  if (!SerializeArrayCount(Ar, Count, ElementSize, MinStoredBytes)) return;
  if (Ar.IsLoading()) {
    // An archive that cannot tell how much data is left cannot vouch for
    // Count: reserve a little and let the array grow while the data lasts.
    Array.Empty(Ar.RemainingBytes() >= 0 ? Count : std::min(Count, 1024));
    for (int32_t Index = 0; Index < Count && !Ar.HasError(); ++Index)
      SerializeElement(Ar, Array[Array.AddDefaulted()]);
    return;
  }
  for (T& Element : Array) SerializeElement(Ar, Element);
}

// The counted form of a DynArray of plain values stored as one raw block:
// the count, then the elements' memory image (never byte-swapped).
template <typename T, int32_t N>
void SerializeArrayBlock(Archive& Ar, DynArray<T, N>& Array) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivial_v<T>);
  CountArrayBytes(Ar, Array);
  int32_t Count = Array.GetCount();
  if (!SerializeArrayCount(Ar, Count, int64_t(sizeof(T)))) return;
  if (!Ar.IsLoading()) {
    Ar.Serialize(Array.GetData(), int64_t(Count) * int64_t(sizeof(T)));
    return;
  }
  if (Ar.RemainingBytes() >= 0) {
    Array.Empty(Count);
    Array.AddUninitialized(Count);
    Ar.Serialize(Array.GetData(), int64_t(Count) * int64_t(sizeof(T)));
    return;
  }
  // Unknown size: read in pieces while the data lasts.
  Array.Empty();
  constexpr int32_t Piece = int32_t(64 * 1024 / sizeof(T)) > 0 ? int32_t(64 * 1024 / sizeof(T)) : 1;
  while (Array.GetCount() < Count && !Ar.HasError()) {
    const int32_t Take = std::min(Piece, Count - Array.GetCount());
    const int32_t Index = Array.AddUninitialized(Take);
    Ar.Serialize(Array.GetData() + Index, int64_t(Take) * int64_t(sizeof(T)));
  }
}

// Reads or writes one unit of data together with the format versions it was
// written with: the version table first, then what Body writes. Body is
// called once with the archive to use; while saving it writes into a
// buffer that follows the table, so Body must not rely on absolute stream
// positions. That buffer answers TakesRawElementBlocks as Ar does and passes
// CountBytes on to Ar, so a byte-counting archive measures what Body reports.
// Returns false when the archive's error flag is set afterwards.
bool SerializeVersionedData(Archive& Ar, void (*Body)(void* Context, Archive& Ar),
                            void* Context);

template <typename BodyFn>
bool SerializeVersionedData(Archive& Ar, BodyFn&& Body) {
  using Fn = std::remove_reference_t<BodyFn>;
  return SerializeVersionedData(
      Ar, [](void* Context, Archive& Inner) { (*static_cast<Fn*>(Context))(Inner); },
      static_cast<void*>(&Body));
}

// ---- Forwarding, slots and the small fixed forms

// An archive that passes every operation to an inner archive, so that what
// goes through it lands in the inner one exactly as if it had been written
// to (or read from) it directly: raw bytes, the 2-, 4- and 8-byte values
// (the inner archive's in-memory window included), strings and names,
// position, byte counting. It starts with the inner archive's mode, error,
// swap and limit flags and format versions; an error on either side is
// seen by the other at the next operation, and destruction hands the error
// flag and the format versions back to the inner archive. The inner archive
// must outlive it and is not used by anyone else meanwhile except through
// GetInner.
class ForwardingArchive : public Archive {
 public:
  explicit ForwardingArchive(Archive& Inner);
  ~ForwardingArchive() override;

  Archive& GetInner() const { return Inner; }

  bool TakesRawElementBlocks() const override { return Inner.TakesRawElementBlocks(); }
  void Serialize(void* Data, int64_t Bytes) override;
  void SerializeFourBytesSlow(void* Value) override;
  int64_t Tell() const override { return Inner.Tell(); }
  int64_t TotalSize() const override { return Inner.TotalSize(); }
  bool Seek(int64_t Position) override;
  void CountBytes(uint64_t Used, uint64_t Allocated) override { Inner.CountBytes(Used, Allocated); }

 private:
  void ShareErrorBeforeCall() {
    if (HasError()) Inner.SetError();
  }
  void ShareErrorAfterCall() {
    if (Inner.HasError()) SetError();
  }

  Archive& Inner;
};

// A structured-archive slot: the position in a stored record that one value
// goes through. Here it holds the archive the value is read from or written
// to.
class ArchiveSlot {
 public:
  explicit ArchiveSlot(Archive& Ar) : Ar(&Ar) {}
  Archive& GetArchive() const { return *Ar; }

  // A 4-byte value through the archive's 4-byte path: its in-memory window
  // when four bytes remain there, else its slow path, which swaps when the
  // archive swaps and otherwise moves the raw bytes.
  void SerializeInt32(int32_t& Value) { Ar->SerializeFourBytes(&Value); }

 private:
  Archive* Ar;
};

// The structured-archive forwarder: hands the archive that Slot holds to an
// object's plain serialise routine (Object.Serialize(Archive&)).
template <typename ObjectType>
void SerializeObjectInSlot(ArchiveSlot Slot, ObjectType& Object) {
  Object.Serialize(Slot.GetArchive());
}

// Presents a plain archive as a structured slot for the duration of one
// call: built around the archive (Construct), used, then destroyed, which
// hands errors and format versions back. The adapter is itself a forwarding
// archive; its slot goes through it.
class ArchiveSlotAdapter : public ForwardingArchive {
 public:
  explicit ArchiveSlotAdapter(Archive& Wrapped) : ForwardingArchive(Wrapped) {}

  // The slot of the whole record.
  ArchiveSlot GetSlot() { return ArchiveSlot(*this); }
  // The archive the adapter wraps.
  Archive* GetWrappedArchive() const { return &GetInner(); }
};

// Copies the wrapped archive pointer of Adapter into Out; returns Out.
inline Archive*& ReadPointerAt24(const ArchiveSlotAdapter& Adapter, Archive*& Out) {
  Out = Adapter.GetWrappedArchive();
  return Out;
}

// Three consecutive 4-byte values (a 12-byte record such as a vector of
// three floats), in order, each through the wrapped archive's 4-byte path
// with the archive held in a slot adapter for the call.
Archive& SerializeInt32Triple(Archive& Ar, void* Record);

// Four consecutive 4-byte values in order through Slot's archive.
void SerializeInt32QuadInSlot(ArchiveSlot Slot, void* Record);

// The counted arrays of 4-byte and of 12-byte elements (three 4-byte values
// each): the SerializeArray form, each value through the 4-byte path, the
// size limit being 16 MiB of elements (4,194,304 and 1,398,101).
template <typename T, int32_t N>
  requires(sizeof(T) == 4 && std::is_trivially_copyable_v<T>)
void SerializeElem4(Archive& Ar, DynArray<T, N>& Array) {
  SerializeArray(Ar, Array, 4, [](Archive& Inner, T& Value) { Inner.SerializeFourBytes(&Value); });
}

template <typename T, int32_t N>
  requires(sizeof(T) == 12 && std::is_trivially_copyable_v<T>)
void SerializeElem12(Archive& Ar, DynArray<T, N>& Array) {
  SerializeArray(Ar, Array, 12, [](Archive& Inner, T& Value) {
    auto* Bytes = reinterpret_cast<unsigned char*>(&Value);
    for (int32_t Part = 0; Part < 3; ++Part) Inner.SerializeFourBytes(Bytes + 4 * Part);
  });
}

// The sized form of an array of boolean bytes: int32 count, the array
// resized to it (new bytes 0, surplus removed with the shrink policy), then
// each element as a 32-bit 0 or 1 through the raw bytes (never swapped),
// read back as non-zero. The count is checked as the counted form checks
// it (negative, above 16 MiB of bytes under the limit flag, more than the
// bytes left could hold, or met with the error flag set): a rejected count
// sets the error flag and leaves the array as it was.
template <int32_t N>
void SerializeSizedBool(Archive& Ar, DynArray<bool, N>& Array) {
  int32_t Count = Array.GetCount();
  if (!SerializeArrayCount(Ar, Count, 1, 4)) return;
  if (Ar.IsLoading()) {
    if (Count > Array.GetCount()) {
      Array.Reserve(Count);
      Array.AddZeroed(Count - Array.GetCount());
    } else if (Count < Array.GetCount()) {
      Array.RemoveAt(Count, Array.GetCount() - Count);
    }
  }
  for (bool& Value : Array) Ar.SerializeBool(Value);
}

// The two flag bytes some stored forms carry in front of data that a save
// for a target platform may leave out: the archive's (bit 0,
// DataStripEditorData: editor-only data left out, set when the archive
// writes for a target platform) and the class's own (bits its class
// defines). Constructed around an archive it writes both when saving and
// reads them when loading; a failed read leaves them 0.
inline constexpr uint8_t DataStripEditorData = 0x1;

class DataStripFlags {
 public:
  DataStripFlags(Archive& Ar, uint8_t ClassStripFlags) {
    if (!Ar.IsLoading()) {
      GlobalFlags = Ar.GetTargetPlatform() ? DataStripEditorData : 0;
      ClassFlags = ClassStripFlags;
    }
    Ar.SerializeUInt8(GlobalFlags);
    Ar.SerializeUInt8(ClassFlags);
  }
  bool IsEditorDataStripped() const { return (GlobalFlags & DataStripEditorData) != 0; }
  bool IsClassDataStripped(uint8_t Flag) const { return (ClassFlags & Flag) != 0; }

  uint8_t GlobalFlags = 0;
  uint8_t ClassFlags = 0;
};

// A loading archive over bytes in memory that the caller keeps alive.
class MemoryReader final : public Archive {
 public:
  MemoryReader(const void* Data, int64_t Size);
  explicit MemoryReader(const std::vector<uint8_t>& Bytes)
      : MemoryReader(Bytes.data(), int64_t(Bytes.size())) {}

  void Serialize(void* Data, int64_t Bytes) override;
  int64_t Tell() const override { return FastCursor - Begin; }
  int64_t TotalSize() const override { return FastEnd - Begin; }
  bool Seek(int64_t Position) override;

 private:
  uint8_t* Begin;
};

// A saving archive that writes into a byte vector the caller owns, starting
// at its end. Writing at a position inside the vector overwrites; writing
// past its end appends. More than 2^31 - 2 bytes in all is a fatal error.
class MemoryWriter : public Archive {
 public:
  explicit MemoryWriter(std::vector<uint8_t>& Bytes);

  void Serialize(void* Data, int64_t Bytes) override;
  int64_t Tell() const override { return Position; }
  int64_t TotalSize() const override { return int64_t(Output.size()); }
  bool Seek(int64_t Position) override;

  static constexpr int64_t MaxBytes = 0x7FFFFFFE;

 private:
  std::vector<uint8_t>& Output;
  int64_t Position;
};

// A loading archive over a file, read through a buffer. A file that cannot
// be opened gives an archive with the error flag set and size 0.
class FileReader final : public Archive {
 public:
  explicit FileReader(const char* Path);
  ~FileReader() override;

  bool IsOpen() const { return File != nullptr; }
  // The path the reader was opened with (bulk data remembers it to read its
  // payload later).
  const std::string& GetPath() const { return FilePath; }
  void Serialize(void* Data, int64_t Bytes) override;
  int64_t Tell() const override {
    return BufferStart + (FastCursor - Buffer.data());
  }
  int64_t TotalSize() const override { return Size; }
  bool Seek(int64_t Position) override;

 private:
  bool Refill();

  static constexpr size_t BufferBytes = 64 * 1024;
  std::FILE* File = nullptr;
  int64_t Size = 0;
  int64_t BufferStart = 0;  // file offset of Buffer[0]
  std::vector<uint8_t> Buffer;
  std::string FilePath;
};

// A saving archive into a file (created or truncated), written through a
// buffer. A file that cannot be opened or written sets the error flag.
// Close flushes and reports whether every byte reached the file.
class FileWriter final : public Archive {
 public:
  explicit FileWriter(const char* Path);
  ~FileWriter() override;

  bool IsOpen() const { return File != nullptr; }
  void Serialize(void* Data, int64_t Bytes) override;
  int64_t Tell() const override { return Position; }
  int64_t TotalSize() const override;
  bool Seek(int64_t Position) override;
  bool Close();

 private:
  bool Flush();

  static constexpr size_t BufferBytes = 64 * 1024;
  std::FILE* File = nullptr;
  int64_t Position = 0;  // logical position (file position + buffered bytes)
  int64_t FileEnd = 0;   // size of the file as far as written
  std::vector<uint8_t> Pending;
};

// A saving archive that stores nothing: it counts the bytes a save would
// write (SerializedBytes) and sums the used and allocated byte counts that
// routines report through CountBytes.
class ByteCountingArchive final : public Archive {
 public:
  ByteCountingArchive() : Archive(ArchiveFlagSaving) {}

  void Serialize(void* Data, int64_t Bytes) override;
  int64_t Tell() const override { return Position; }
  int64_t TotalSize() const override { return Size; }
  bool Seek(int64_t Position) override;
  void CountBytes(uint64_t Used, uint64_t Allocated) override {
    UsedBytes += Used;
    AllocatedBytes += Allocated;
  }

  int64_t GetSerializedBytes() const { return Size; }
  uint64_t GetUsedBytes() const { return UsedBytes; }
  uint64_t GetAllocatedBytes() const { return AllocatedBytes; }

 private:
  int64_t Position = 0;
  int64_t Size = 0;
  uint64_t UsedBytes = 0;
  uint64_t AllocatedBytes = 0;
};
