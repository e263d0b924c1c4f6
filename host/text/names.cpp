/*
 * Interns texts: texts that differ only in letter case share one entry in a process-wide table,
 * and a name is that entry's index plus a number taken from a suffix such as "_12". The text
 * initialisers split off the suffix, hash the rest and find or add it; ToString joins the two
 * again. Lookups share a lock and additions take it exclusively, while reading an entry by index
 * takes none, because entries and their texts stay in place once published. A separate locked list
 * maps name triples per mode.
 */
#include "host/text/names.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/format.h"
#include "core/memory.h"
#include "platform/unicode.h"
#include "core/containers/hashing.h"
#include "platform/srw_lock.h"
#include "host/text/registry_text.h"

namespace {

struct PredefinedEntry {
  PredefinedName Number;
  const char16_t* Text;
};

// Inserted in this order when the table is created, so a predefined name's
// index is its position here.
constexpr PredefinedEntry PredefinedNames[] = {
    {PredefinedName::None, u""},
    {PredefinedName::Color, u"Color"},
    {PredefinedName::Default, u"Default"},
    {PredefinedName::DatagramSocket, u"DatagramSocket"},
    {PredefinedName::StreamSocket, u"StreamSocket"},
    {PredefinedName::GameConnection, u"GameConnection"},
    {PredefinedName::PeerTransport, u"PeerTransport"},
    {PredefinedName::MainSession, u"MainSession"},
    {PredefinedName::HostPort, u"HostPort"},
    {PredefinedName::GamePort, u"GamePort"},
};
constexpr uint32_t PredefinedCount = sizeof(PredefinedNames) / sizeof(PredefinedNames[0]);
constexpr uint32_t NotPredefined = UINT32_MAX;

// Translates a predefined name's enum value into its position in the array, which is also its
// table index; the two need not be equal.
uint32_t IndexOfPredefined(uint32_t Number) {
  for (uint32_t i = 0; i < PredefinedCount; ++i) {
    if (uint32_t(PredefinedNames[i].Number) == Number) return i;
  }
  return NotPredefined;
}

// Both texts must have at least Length units, so callers compare the lengths first.
bool EqualIgnoringCase(const char16_t* A, const char16_t* B, size_t Length) {
  for (size_t i = 0; i < Length; ++i) {
    if (detail::FoldCase(A[i]) != detail::FoldCase(B[i])) return false;
  }
  return true;
}

size_t WideLength(const char16_t* Text) {
  size_t Length = 0;
  while (Text[Length]) ++Length;
  return Length;
}

// A text split into its stored part and its number (0 when it has no suffix).
struct SplitText {
  const char16_t* Text;
  uint32_t Length;
  int32_t Number;
};

// Splits "Mesh_12" into "Mesh" and 13. The number is stored one higher than written, so that 0 can
// mean no suffix and "Mesh_0" (number 1) stays distinct from "Mesh".
SplitText SplitNumberSuffix(const char16_t* Text, size_t Length) {
  const SplitText Whole{Text, uint32_t(Length), 0};
  size_t DigitStart = Length;
  while (DigitStart > 0 && Text[DigitStart - 1] >= u'0' && Text[DigitStart - 1] <= u'9') --DigitStart;
  const size_t Digits = Length - DigitStart;
  // Ten digits are enough for any 32-bit value and cannot overflow the 64-bit sum. DigitStart
  // below 2 means nothing stands before the underscore, so "_5" stays whole and a split never
  // leaves an empty stem.
  if (Digits == 0 || Digits > 10 || DigitStart < 2 || Text[DigitStart - 1] != u'_') return Whole;
  // A leading zero would be lost when the number is printed again: "Mesh_01" would come back as
  // "Mesh_1". A single "0" is fine.
  if (Digits > 1 && Text[DigitStart] == u'0') return Whole;
  uint64_t Value = 0;
  for (size_t i = DigitStart; i < Length; ++i) Value = Value * 10 + uint64_t(Text[i] - u'0');
  // The largest suffix accepted is 2147483646, which is stored as INT32_MAX; one more would
  // overflow the addition below.
  if (Value > uint64_t(INT32_MAX) - 1) return Whole;
  return {Text, uint32_t(DigitStart - 1), int32_t(Value + 1)};
}

struct NameEntry {
  const char16_t* Text;  // zero-terminated
  uint32_t Length;
  uint32_t Hash;
};

// Entries sit in chunks of 16384 that never move; lookups go through an
// open-addressing table of entry indices keyed by the case-insensitive hash.
class NameTable {
 public:
  // Together with MaxChunks this allows 134217728 entries, so index + 1 fits a slot and NotFound
  // cannot be a real index.
  static constexpr uint32_t EntriesPerChunk = 16384;
  static constexpr uint32_t MaxChunks = 8192;
  static constexpr uint32_t NotFound = UINT32_MAX;

  NameTable() {
    GrowSlots(1024);
    std::unique_lock Guard(Lock);
    for (const PredefinedEntry& Entry : PredefinedNames) {
      const size_t Length = WideLength(Entry.Text);
      // Added without looking for an existing entry, which keeps index and array position equal.
      // The predefined texts must therefore differ by more than letter case, or a lookup by text
      // would give the later one's index.
      AddLocked(Entry.Text, uint32_t(Length), HashOf(Entry.Text, Length));
    }
  }

  static uint32_t HashOf(const char16_t* Text, size_t Length) { return HashStringIgnoreCase(int32_t(Length), Text); }

  uint32_t Find(const char16_t* Text, uint32_t Length, uint32_t Hash) {
    std::shared_lock Guard(Lock);
    return Slots[ProbeLocked(Text, Length, Hash)] - 1;  // an empty slot (0) gives NotFound
  }

  uint32_t FindOrAdd(const char16_t* Text, uint32_t Length, uint32_t Hash) {
    // Names that already exist are found under the shared lock alone. The first spelling stored is
    // the one kept, so a later "COLOR" gets the entry whose text is "Color".
    const uint32_t Found = Find(Text, Length, Hash);
    if (Found != NotFound) return Found;
    std::unique_lock Guard(Lock);
    // The shared lock was released in between, so the probe is repeated under the exclusive lock;
    // without it two threads could add the same text twice.
    const uint32_t Slot = ProbeLocked(Text, Length, Hash);
    if (Slots[Slot]) return Slots[Slot] - 1;  // added by another thread meanwhile
    return AddLocked(Text, Length, Hash);
  }

  // Index < Count(); the entry is complete once its index was handed out.
  const NameEntry& Entry(uint32_t Index) const {
    return Chunks[Index / EntriesPerChunk].load(std::memory_order_acquire)[Index % EntriesPerChunk];
  }
  uint32_t Count() const { return EntryCount.load(std::memory_order_acquire); }

 private:
  // The slot holding the entry of Text, or the empty slot where it would go.
  uint32_t ProbeLocked(const char16_t* Text, uint32_t Length, uint32_t Hash) const {
    // Linear probing that wraps at the end of the table. It ends because AddLocked keeps at least
    // half of the slots empty. The hash and length tests spare most text comparisons.
    for (uint32_t Slot = Hash & SlotMask;; Slot = (Slot + 1) & SlotMask) {
      const uint32_t Held = Slots[Slot];
      if (!Held) return Slot;
      const NameEntry& Candidate = Entry(Held - 1);
      if (Candidate.Hash == Hash && Candidate.Length == Length && EqualIgnoringCase(Candidate.Text, Text, Length)) {
        return Slot;
      }
    }
  }

  // Requires the exclusive lock and a text not yet in the table. The entry is written in full
  // before the count is raised with release order, so a reader that sees the new count also sees a
  // complete entry.
  uint32_t AddLocked(const char16_t* Text, uint32_t Length, uint32_t Hash) {
    const uint32_t Index = EntryCount.load(std::memory_order_relaxed);
    if (Index / EntriesPerChunk >= MaxChunks) {
      ReportFatalError(__FILE__, __LINE__, u"Name table full (%u names)", Index);
      BreakAfterFatalError();
      return 0;
    }
    NameEntry* Chunk = Chunks[Index / EntriesPerChunk].load(std::memory_order_relaxed);
    if (!Chunk) {
      Chunk = static_cast<NameEntry*>(AllocateMemory(sizeof(NameEntry) * EntriesPerChunk, 0));
      if (!Chunk) return OutOfMemory();
      // Pairs with the acquire load in Entry, which reads the chunk pointer without the lock.
      Chunks[Index / EntriesPerChunk].store(Chunk, std::memory_order_release);
    }
    const char16_t* Stored = StoreText(Text, Length);
    if (!Stored) return OutOfMemory();
    Chunk[Index % EntriesPerChunk] = NameEntry{Stored, Length, Hash};
    EntryCount.store(Index + 1, std::memory_order_release);
    // Grows once more than half of the slots would be used: with 1024 slots, the 513th entry
    // doubles them to 2048. The slot is probed for afterwards because growing changes the mask and
    // moves the slots.
    if (uint64_t(Index + 1) * 2 > uint64_t(SlotMask) + 1) GrowSlots((SlotMask + 1) * 2);
    Slots[ProbeLocked(Stored, Length, Hash)] = Index + 1;
    return Index;
  }

  uint32_t OutOfMemory() {
    ReportFatalError(__FILE__, __LINE__, u"Name table: out of memory");
    BreakAfterFatalError();
    return 0;
  }

  // NewCount must be a power of two, as SlotMask selects the low bits of the hash. On the first
  // call there are no old slots to carry over.
  void GrowSlots(uint32_t NewCount) {
    auto* Fresh = static_cast<uint32_t*>(AllocateMemory(sizeof(uint32_t) * NewCount, 0));
    if (!Fresh) {
      OutOfMemory();
      return;
    }
    std::memset(Fresh, 0, sizeof(uint32_t) * NewCount);
    uint32_t* Old = Slots;
    const uint32_t OldCount = Old ? SlotMask + 1 : 0;
    Slots = Fresh;
    SlotMask = NewCount - 1;
    for (uint32_t i = 0; i < OldCount; ++i) {
      if (!Old[i]) continue;
      // Reinsertion uses the stored hash and looks just for a free slot; the held entries are
      // distinct, so no texts need comparing. Entry indices do not change, so existing names stay
      // valid.
      uint32_t Slot = Entry(Old[i] - 1).Hash & SlotMask;
      while (Slots[Slot]) Slot = (Slot + 1) & SlotMask;
      Slots[Slot] = Old[i];
    }
    FreeBlockIfSet(&Old);
  }

  // Texts are kept, zero-terminated, in blocks that are never freed.
  const char16_t* StoreText(const char16_t* Text, uint32_t Length) {
    constexpr size_t BlockUnits = 32 * 1024;
    const size_t Needed = size_t(Length) + 1;
    if (Needed > ArenaLeft) {
      // What is left of the previous block is given up, and a text needing more than 32768 units
      // with its terminator gets a block of exactly its size.
      const size_t Units = Needed > BlockUnits ? Needed : BlockUnits;
      ArenaCursor = static_cast<char16_t*>(AllocateMemory(Units * sizeof(char16_t), 0));
      if (!ArenaCursor) {
        ArenaLeft = 0;
        return nullptr;
      }
      ArenaLeft = Units;
    }
    char16_t* Stored = ArenaCursor;
    std::memcpy(Stored, Text, Length * sizeof(char16_t));
    Stored[Length] = 0;
    ArenaCursor += Needed;
    ArenaLeft -= Needed;
    return Stored;
  }

  SrwLock Lock;
  // A fixed array of chunk pointers, so that adding entries never relocates what a reader without
  // the lock is using.
  std::atomic<NameEntry*> Chunks[MaxChunks] = {};
  std::atomic<uint32_t> EntryCount{0};
  uint32_t* Slots = nullptr;  // entry index + 1; 0 = empty
  uint32_t SlotMask = 0;
  char16_t* ArenaCursor = nullptr;
  size_t ArenaLeft = 0;
};

// Created on first use and never destroyed, so that names stay usable while
// other globals are torn down at exit.
NameTable& GetNameTable() {
  static NameTable& Table = *new NameTable();
  return Table;
}

// Only the part before the suffix is looked up, so a FindOnly search for "Mesh_12" succeeds once
// "Mesh" is stored, even if that number was never used. A miss gives a default name.
InternedName& InitFromSplit(InternedName& Out, const char16_t* Text, size_t Length, NameMode Mode) {
  const SplitText Split = SplitNumberSuffix(Text, Length);
  NameTable& Table = GetNameTable();
  const uint32_t Hash = NameTable::HashOf(Split.Text, Split.Length);
  const uint32_t Index = Mode == NameMode::FindOnly ? Table.Find(Split.Text, Split.Length, Hash)
                                                     : Table.FindOrAdd(Split.Text, Split.Length, Hash);
  if (Index == NameTable::NotFound) {
    Out = InternedName();
  } else {
    Out.Index = Index;
    Out.Number = Split.Number;
  }
  return Out;
}

}  // namespace

InternedName& InternedName::InitFromWideText(InternedName& Out, const char16_t* Text, NameMode Mode) {
  if (!Text) Text = u"";
  return InitFromSplit(Out, Text, WideLength(Text), Mode);
}

InternedName& InternedName::InitFromNarrowText(InternedName& Out, const char* Text, NameMode Mode) {
  if (!Text) Text = "";
  // The narrow text is widened first, so both forms go through the same split and hash and give
  // equal names.
  InlineFormatBuffer<128> Wide;
  FormatTextInto(Wide, u"%hs", Text);
  if (Wide.Truncated()) return Out = InternedName();  // out of memory
  return InitFromSplit(Out, Wide.Data, Wide.Count, Mode);
}

InternedName& InternedName::InitFromPredefined(InternedName& Out, uint32_t Predefined) {
  const uint32_t Index = IndexOfPredefined(Predefined);
  if (Index == NotPredefined) {
    ReportFatalError(__FILE__, __LINE__, u"Unknown predefined name %u", Predefined);
    BreakAfterFatalError();
    return Out = InternedName();
  }
  GetNameTable();  // the predefined entries exist once the table does
  Out.Index = Index;
  Out.Number = 0;
  return Out;
}

const char16_t* InternedName::GetPlainText() const {
  NameTable& Table = GetNameTable();
  // The text without the number. The pointer stays valid because stored texts are never freed; an
  // index beyond the table reads as empty text.
  return Index < Table.Count() ? Table.Entry(Index).Text : u"";
}

String& InternedName::ToString(String& Out) const {
  InlineFormatBuffer<128> Text;
  FormatTextInto(Text, u"%s", GetPlainText());
  // Takes back the one added by the split: number 13 prints as "_12".
  if (Number != 0) FormatTextInto(Text, u"_%d", int64_t(Number) - 1);
  Out = String(Text.Data, int32_t(Text.Count));
  return Out;
}

String InternedName::ToString() const {
  String Out;
  ToString(Out);
  return Out;
}

// Compares without adding Text to the table. Text is split the same way as when a name is made, so
// "mesh_12" matches the name made from "Mesh_12", but "Mesh" does not.
bool InternedName::EqualsText(const char16_t* Text) const {
  if (!Text) Text = u"";
  const SplitText Split = SplitNumberSuffix(Text, WideLength(Text));
  if (Split.Number != Number) return false;
  NameTable& Table = GetNameTable();
  if (Index >= Table.Count()) return false;
  const NameEntry& Entry = Table.Entry(Index);
  return Entry.Length == Split.Length && EqualIgnoringCase(Entry.Text, Split.Text, Split.Length);
}

// Looks at the index alone, so a numbered name such as "Color_3" has an index that matches Color
// too.
bool IsPredefinedNameIndex(uint32_t Index, uint32_t Predefined) {
  const uint32_t Expected = IndexOfPredefined(Predefined);
  return Expected != NotPredefined && Index == Expected;
}

uint32_t GetNameTableCount() { return GetNameTable().Count(); }

const char16_t* GetNameTableText(uint32_t Index) {
  NameTable& Table = GetNameTable();
  // Returns null past the end, unlike GetPlainText, so a caller can tell a missing entry from the
  // empty text at index 0.
  return Index < Table.Count() ? Table.Entry(Index).Text : nullptr;
}

namespace {
struct NameMappingEntry {
  int32_t Mode;
  NameTriple From;
  NameTriple To;
};
// Function-local statics, like the list below, are built on first use, so mappings can be added
// while other globals are still being initialised.
std::mutex& NameMappingLock() {
  static std::mutex Lock;
  return Lock;
}
std::vector<NameMappingEntry>& NameMappings() {
  static std::vector<NameMappingEntry> Entries;
  return Entries;
}
}  // namespace

// Replaces the target of an existing pair of Mode and From, so each pair has at most one entry and
// removal can stop at its first match.
void AddNameMapping(int32_t Mode, const NameTriple& From, const NameTriple& To) {
  std::lock_guard<std::mutex> Guard(NameMappingLock());
  for (NameMappingEntry& Entry : NameMappings()) {
    if (Entry.Mode == Mode && Entry.From == From) {
      Entry.To = To;
      return;
    }
  }
  NameMappings().push_back({Mode, From, To});
}

void RemoveNameMapping(int32_t Mode, const NameTriple& From) {
  std::lock_guard<std::mutex> Guard(NameMappingLock());
  std::vector<NameMappingEntry>& Entries = NameMappings();
  for (size_t i = 0; i < Entries.size(); ++i) {
    if (Entries[i].Mode == Mode && Entries[i].From == From) {
      Entries.erase(Entries.begin() + ptrdiff_t(i));
      return;
    }
  }
}

// Applies a single step: with A mapped to B and B mapped to C, A gives B. A triple without a
// mapping in this mode comes back unchanged.
NameTriple MapName(int32_t Mode, const NameTriple& From) {
  std::lock_guard<std::mutex> Guard(NameMappingLock());
  for (const NameMappingEntry& Entry : NameMappings()) {
    if (Entry.Mode == Mode && Entry.From == From) return Entry.To;
  }
  return From;
}
