#pragma once
// Interned names: the process-wide name table turns a text into a name
// {Index, Number}, equal for equal texts and compared as one 64-bit word.
//
// - Letter case is ignored (the ASCII letters a..z, as String's "ignore case"
//   does); the table keeps the first spelling it was given, and ToString
//   returns that spelling.
// - A text that ends in '_' and a decimal number (no leading zero, at most
//   2147483646, after at least one other character) is stored without that
//   suffix, and Number = the suffix value + 1; every other name has Number 0.
//   "Step_0" is {"Step", 1}; "Step_00" and "Step_" are names of their own.
// - Index 0 is the empty name (the empty text); the predefined names below
//   are in the table from its creation.
// - The table creates itself on first use (also before main) and is thread
//   safe: lookups share a reader lock, additions take it exclusively. Names
//   live until the process ends; a name's text pointer stays valid.
// Validated: null texts read as empty; 8-bit texts are read as UTF-8.
#include <cstdint>

#include "core/containers/string.h"

enum class NameMode : int32_t {
  FindOnly = 0,   // a text the table does not hold gives the empty name
  FindOrAdd = 1,  // the text is added when missing
};

// The numbers of the names built into the table, for InitFromPredefined.
enum class PredefinedName : uint32_t {
  None = 0,             // the empty name
  Color = 62,           // a colour parameter
  Default = 259,        // the default entry
  DatagramSocket = 280,  // socket type: datagram
  StreamSocket = 281,    // socket type: stream
  GameConnection = 282,  // the engine's connection object
  PeerTransport = 284,   // the transport of peer links
  MainSession = 287,     // the session of the running game
  HostPort = 289,        // port kind: the host's own port
  GamePort = 290,        // port kind: the game port
};

struct InternedName {
  uint32_t Index = 0;
  int32_t Number = 0;

  InternedName() = default;
  explicit InternedName(const char16_t* Text, NameMode Mode = NameMode::FindOrAdd) {
    InitFromWideText(*this, Text, Mode);
  }
  explicit InternedName(PredefinedName Name) { InitFromPredefined(*this, uint32_t(Name)); }

  // Fill Out from a zero-terminated text and return it.
  static InternedName& InitFromWideText(InternedName& Out, const char16_t* Text, NameMode Mode = NameMode::FindOrAdd);
  static InternedName& InitFromNarrowText(InternedName& Out, const char* Text, NameMode Mode = NameMode::FindOrAdd);
  // A predefined name (number 0); an unknown predefined number is a fatal
  // error and gives the empty name.
  static InternedName& InitFromPredefined(InternedName& Out, uint32_t Predefined);

  // The text with its number suffix, into Out (replacing its text).
  String& ToString(String& Out) const;
  String ToString() const;
  // The stored spelling without the number suffix.
  const char16_t* GetPlainText() const;
  // Whether Text names this name (letter case ignored, suffix included),
  // without adding anything to the table.
  bool EqualsText(const char16_t* Text) const;

  bool IsNone() const { return Index == 0 && Number == 0; }
  uint64_t ToWord() const { return uint64_t(Index) | (uint64_t(uint32_t(Number)) << 32); }
  friend bool operator==(const InternedName& A, const InternedName& B) { return A.ToWord() == B.ToWord(); }
};
static_assert(sizeof(InternedName) == 8);

// Whether Index is the table index of the predefined name Predefined
// (IsPredefinedNameIndex(index, 0) is the empty-name test).
bool IsPredefinedNameIndex(uint32_t Index, uint32_t Predefined);

// The number of entries in the table (each distinct text without suffix).
uint32_t GetNameTableCount();
// --- Enumerating the table ---------------------------------------------------
// The stored spelling of entry Index (0 to GetNameTableCount() - 1, in the
// order the texts were added; the predefined names first), or null past
// the end. Entries never move, so the text stays valid; the name of entry
// Index with number 0 is {Index, 0}.
const char16_t* GetNameTableText(uint32_t Index);

// A 32-bit integer hash (a full avalanche mix).
constexpr uint32_t HashUInt32(uint32_t Value) {
  Value ^= Value >> 16;
  Value *= 0x85EBCA6Bu;
  Value ^= Value >> 13;
  Value *= 0xC2B2AE35u;
  Value ^= Value >> 16;
  return Value;
}

// The key hash of names in HashSet and HashMap: HashUInt32(Index) + Number.
inline uint32_t GetKeyHash(const InternedName& Name) { return HashUInt32(Name.Index) + uint32_t(Name.Number); }

// A fixed 32-bit hash (FNV-1a over both bytes of each unit, a..z folded to
// A..Z, so it agrees with name equality) of Count units of a literal. A text
// in pieces hashes piece by piece, each piece starting from the hash so far.
constexpr uint32_t HashNameLiteral(const char16_t* Text, int32_t Count, uint32_t Hash = 2166136261u) {
  for (int32_t i = 0; i < Count; ++i) {
    uint32_t Unit = Text[i];
    if (Unit - 0x61u < 26u) Unit -= 0x20;
    Hash = (Hash ^ (Unit & 0xFF)) * 16777619u;
    Hash = (Hash ^ (Unit >> 8)) * 16777619u;
  }
  return Hash;
}

// Name mappings: a triple of names (a name and two qualifiers, e.g. a class
// name with its package) that a mode of the mapping service turns into
// another triple. Mode 2 maps class names. A mapping replaces an earlier one
// of the same mode and triple.
struct NameTriple {
  InternedName First;
  InternedName Second;
  InternedName Third;
  friend bool operator==(const NameTriple&, const NameTriple&) = default;
};
inline constexpr int32_t NameMappingModeClass = 2;
void AddNameMapping(int32_t Mode, const NameTriple& From, const NameTriple& To);
void RemoveNameMapping(int32_t Mode, const NameTriple& From);
// The triple From maps to in Mode; From itself when no mapping applies.
NameTriple MapName(int32_t Mode, const NameTriple& From);
