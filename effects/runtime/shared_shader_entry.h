#pragma once
// Compiled GPU programs shared between the program records that use them.
//
// An entry holds the compiled programs of one effect script for one
// platform (its content) and is shared by key: a registered entry stands in
// the table of its content's platform (49 tables, one per platform code)
// under its key, or, without content, in the list of entries without a
// platform. Counts, the tables, the Released mark and the list of live
// entries change under SharedProgramEntryLock. When the last reference goes
// the entry leaves its table, is marked Released and, when it was made by
// Create or CreateShared, is handed to the render side, which destroys it.
//
// An entry also names its target: the shader platform (its content's
// platform once content is loaded) and the feature level the programs were
// compiled for. A holder stores its program as that target.
#include <cstdint>

#include "effects/runtime/frozen_array.h"
#include "host/render/render_programs.h"
#include "platform/critical_section.h"

class Archive;

struct RawBytes16 {
  uint8_t Bytes[16] = {};
};
struct RawBytes20 {
  uint8_t Bytes[20] = {};
};

extern CriticalSection SharedProgramEntryLock;

inline constexpr int32_t SharedShaderEntryTableCount = 49;

// The key of a script's programs on one platform (record order; two keys
// compare field by field, ExtraId excluded).
struct SharedShaderEntryKey {
  RawBytes16 GlobalId;
  int32_t HolderWord = 0;
  RawBytes16 ExtraId;  // neither compared nor built
  FrozenArray<FrozenArray<char16_t>> Texts;
  RawBytes20 Digest;
  FrozenArray<RawBytes20> Digests;
  int32_t HostWordA = 0;
  int32_t HostWordB = 0;
  uint8_t HolderByte = 0;

  // The first 32 bits of the digest.
  uint32_t GetHash() const;
  friend bool operator==(const SharedShaderEntryKey& A, const SharedShaderEntryKey& B);
  // Reads or writes the compared fields (texts and digests with counts
  // checked like array counts).
  void Serialize(Archive& Ar);
};

// What an entry holds: the programs, the platform they are for and the key.
struct SharedScriptProgramContent : ShaderMapContent {
  explicit SharedScriptProgramContent(uint8_t Platform) : ShaderMapContent(Platform), PlatformCode(Platform) {}
  uint8_t PlatformCode;
  SharedShaderEntryKey Key;
};

struct SharedShaderEntry {
  // Flag bits (Registered is kept as its own member).
  static constexpr uint32_t FlagUsable = 1u << 1;    // set at creation
  static constexpr uint32_t FlagComplete = 1u << 2;  // set at creation
  static constexpr uint32_t FlagLoaded = 1u << 3;

  SharedShaderEntry() = default;
  SharedShaderEntry(const SharedShaderEntry&) = delete;
  SharedShaderEntry& operator=(const SharedShaderEntry&) = delete;
  // Leaves the list of live entries (each place it holds) and frees the content.
  ~SharedShaderEntry();

  SharedScriptProgramContent* Content = nullptr;  // owned
  int32_t CreationWord = 1;
  int32_t ReferenceCount = 0;
  bool Released = false;
  bool Registered = false;
  uint32_t Flags = FlagUsable | FlagComplete | FlagLoaded;
  bool MadeByCreate = false;
  // The target: shader platform (-1: none) and feature level (0 .. 4 on the
  // platforms the effects draw on).
  int32_t ShaderPlatform = -1;
  int32_t FeatureLevel = 0;

  void AddRef();
  void Release();
  // Slot takes New (a reference is added first), then the entry it held is
  // released; assigning the held entry keeps it alive.
  static SharedShaderEntry*& Assign(SharedShaderEntry*& Slot, SharedShaderEntry* New);

  // A new entry with its creation reference, listed among the live entries.
  static SharedShaderEntry* Create();
  // A new entry of that target, made like Create but with no reference yet
  // (the first holder that takes it owns it) and registered: without
  // content it stands in the list of entries without a platform. Its last
  // Release destroys it.
  static SharedShaderEntry* CreateShared(int32_t ShaderPlatform, int32_t FeatureLevel);
  // Reads the content: a platform byte (49 or more is refused: error flag,
  // no content), the key, then the count and names of the program types the
  // content holds, each built for that platform (an unknown name: error
  // flag). True when the content loaded without error; the entry's shader
  // platform is then the content's.
  static bool LoadContent(SharedShaderEntry& Entry, Archive& Ar);
  // Writes the content in the form LoadContent reads (false, writing
  // nothing, for an entry without content).
  static bool SaveContent(const SharedShaderEntry& Entry, Archive& Ar);

  // Enters the entry in the table of its platform (or, without content, the
  // list of entries without a platform). False, leaving it unregistered,
  // when another entry stands there under the same key.
  static bool Register(SharedShaderEntry& Entry);
  static bool IsInTable(const SharedShaderEntry& Entry);
  // The entry registered under Key for Platform, or null.
  static SharedShaderEntry* FindRegistered(int32_t Platform, const SharedShaderEntryKey& Key);
  int32_t GetReferenceCount() const;

  // Tests: live entries made by Create or CreateShared, and how many
  // render-side releases have been started.
  static int32_t GetLiveEntryCount();
  // Lists Entry among the live entries (once more when it is listed).
  static void AddToList(SharedShaderEntry* Entry);
  static int32_t CountListed(const SharedShaderEntry* Entry);
  static int32_t GetStartedReleaseCount();
};
