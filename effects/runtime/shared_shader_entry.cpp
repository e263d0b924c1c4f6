/*
 * Keeps the process-wide tables of reference-counted program entries, finds them by platform and
 * key, and stores and loads their content. An entry is made and listed as live, gets its content,
 * and is registered under its key; the last Release takes it out of its table and hands it to the
 * render side for deletion. One lock guards the tables, the live list and the reference counts.
 * The holder's LoadSharedEntry drives this path from an archive, and BuildShaderMapKey puts
 * together the key that entries are compared by.
 */
#include "effects/runtime/shared_shader_entry.h"

#include "effects/runtime/effect_script.h"
#include "host/startup/config.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/diagnostics.h"
#include "host/io/archive.h"
#include "host/render/render_frame.h"

CriticalSection SharedProgramEntryLock(4000);

namespace {

struct KeyHasher {
  uint32_t operator()(const SharedShaderEntryKey& Key) const { return Key.GetHash(); }
};

// One platform's table: the entries by key. A bucket is a short list: keys
// of one script differ in their digest, whose first word is the hash.
struct PlatformTable {
  // The map is keyed by the hash alone, so different keys can share a bucket and a look-up must
  // still compare the whole key.
  HashMap<uint32_t, DynArray<SharedShaderEntry*>> ByHash;
};

struct EntryTables {
  PlatformTable Platforms[SharedShaderEntryTableCount];
  // Entries without content have neither a platform code nor a key to file them under.
  DynArray<SharedShaderEntry*> WithoutPlatform;
  DynArray<SharedShaderEntry*> Live;  // every entry made by Create
};
// Never destroyed: entries may be released while the process ends.
EntryTables& Tables() {
  static EntryTables* Made = new EntryTables();
  return *Made;
}

std::atomic<int32_t> StartedReleases{0};

// Lengths are in 16-bit units, hence two bytes each for the comparison; empty texts are equal
// without their data pointers being used.
bool TextsEqual(const FrozenArray<char16_t>& A, const FrozenArray<char16_t>& B) {
  return A.Count == B.Count && (A.Count == 0 || std::memcmp(A.GetData(), B.GetData(), 2 * size_t(A.Count)) == 0);
}

// Under the lock.
bool RemoveFromTable(SharedShaderEntry& Entry) {
  // The list is picked from the entry's present Content, so platform code and key must stay as
  // they were at registration or the entry is not found.
  EntryTables& T = Tables();
  DynArray<SharedShaderEntry*>* List = &T.WithoutPlatform;
  if (Entry.Content) {
    if (Entry.Content->PlatformCode >= SharedShaderEntryTableCount) return false;
    List = T.Platforms[Entry.Content->PlatformCode].ByHash.Find(Entry.Content->Key.GetHash());
    if (!List) return false;
  }
  for (int32_t i = 0; i < List->GetCount(); ++i) {
    if ((*List)[i] == &Entry) {
      List->RemoveAtSwap(i);
      return true;
    }
  }
  return false;
}

void DestroyOnRenderSide(void* Entry) { delete static_cast<SharedShaderEntry*>(Entry); }

// An entry the render side destroys after its last release, listed among
// the live entries with References counted.
SharedShaderEntry* NewListedEntry(int32_t References) {
  // The entry becomes visible in the live list and gets its first count in one locked step.
  auto* Entry = new SharedShaderEntry();
  Entry->MadeByCreate = true;
  std::lock_guard<CriticalSection> Guard(SharedProgramEntryLock);
  Tables().Live.Add(Entry);
  Entry->ReferenceCount = References;
  return Entry;
}

}  // namespace

// Takes the first four bytes of the digest. Equal keys have equal digests and so equal hashes,
// which the bucket look-up relies on.
uint32_t SharedShaderEntryKey::GetHash() const {
  uint32_t Hash = 0;
  std::memcpy(&Hash, Digest.Bytes, 4);
  return Hash;
}

// The fixed fields and the two counts are compared first, so the loops can index both keys by A's
// counts. Texts and digests must match in order: the same texts in another order make a different
// key.
bool operator==(const SharedShaderEntryKey& A, const SharedShaderEntryKey& B) {
  if (std::memcmp(A.Digest.Bytes, B.Digest.Bytes, 20) != 0 || A.HolderWord != B.HolderWord ||
      std::memcmp(A.GlobalId.Bytes, B.GlobalId.Bytes, 16) != 0 || A.HolderByte != B.HolderByte ||
      A.HostWordB != B.HostWordB || A.HostWordA != B.HostWordA || A.Texts.Count != B.Texts.Count ||
      A.Digests.Count != B.Digests.Count)
    return false;
  for (int32_t i = 0; i < A.Texts.Count; ++i)
    if (!TextsEqual(A.Texts[i], B.Texts[i])) return false;
  for (int32_t i = 0; i < A.Digests.Count; ++i)
    if (std::memcmp(A.Digests[i].Bytes, B.Digests[i].Bytes, 20) != 0) return false;
  return true;
}

// Loading and saving walk the same field order, which is the stored layout; a change on one side
// needs the same change on the other. A failed load can leave the key partly filled, so callers
// must check the archive's error flag before using it.
void SharedShaderEntryKey::Serialize(Archive& Ar) {
  Ar.Serialize(Digest.Bytes, 20);
  Ar.SerializeInt32(HolderWord);
  Ar.Serialize(GlobalId.Bytes, 16);
  Ar.SerializeUInt8(HolderByte);
  Ar.SerializeInt32(HostWordB);
  Ar.SerializeInt32(HostWordA);
  int32_t TextCount = Texts.Count;
  if (!SerializeArrayCount(Ar, TextCount, 16, 4)) return;
  if (Ar.IsLoading()) {
    Texts.Clear();
    for (int32_t i = 0; i < TextCount && !Ar.HasError(); ++i) {
      int32_t Units = 0;
      if (!SerializeArrayCount(Ar, Units, 2)) return;
      FrozenArray<char16_t> Text;
      // Texts are stored as a unit count and then one 16-bit value per unit, with no terminator.
      for (int32_t u = 0; u < Units && !Ar.HasError(); ++u) {
        uint16_t Unit = 0;
        Ar.SerializeUInt16(Unit);
        Text.Add(char16_t(Unit));
      }
      Texts.Add(Text);
    }
  } else {
    for (int32_t i = 0; i < TextCount; ++i) {
      int32_t Units = Texts[i].Count;
      Ar.SerializeInt32(Units);
      for (int32_t u = 0; u < Units; ++u) {
        uint16_t Unit = uint16_t(Texts[i][u]);
        Ar.SerializeUInt16(Unit);
      }
    }
  }
  int32_t DigestCount = Digests.Count;
  if (!SerializeArrayCount(Ar, DigestCount, 20)) return;
  if (Ar.IsLoading()) {
    Digests.Clear();
    for (int32_t i = 0; i < DigestCount && !Ar.HasError(); ++i) {
      RawBytes20 Record;
      Ar.Serialize(Record.Bytes, 20);
      Digests.Add(Record);
    }
  } else {
    for (int32_t i = 0; i < DigestCount; ++i) Ar.Serialize(Digests[i].Bytes, 20);
  }
}

SharedShaderEntry::~SharedShaderEntry() {
  {
    std::lock_guard<CriticalSection> Guard(SharedProgramEntryLock);
    DynArray<SharedShaderEntry*>& Live = Tables().Live;
    // The index stands still after a removal because the last element has just moved into slot i.
    // The loop runs to the end, so an entry listed more than once leaves no pointer behind.
    for (int32_t i = 0; i < Live.GetCount();) {
      if (Live[i] == this)
        Live.RemoveAtSwap(i);
      else
        ++i;
    }
    // One that dies registered (a stack entry of a test, say) leaves its table.
    if (Registered) RemoveFromTable(*this);
  }
  // Content goes last: RemoveFromTable reads its platform code and key to find the bucket.
  delete Content;
}

void SharedShaderEntry::AddRef() {
  std::lock_guard<CriticalSection> Guard(SharedProgramEntryLock);
  ++ReferenceCount;
}

// The last release unregisters the entry in the same locked step that brings the count to 0, so
// later look-ups no longer find it. An entry not made through Create or CreateShared is only
// marked as released, and its owner destroys it.
void SharedShaderEntry::Release() {
  bool StartRelease = false;
  {
    std::lock_guard<CriticalSection> Guard(SharedProgramEntryLock);
    if (--ReferenceCount != 0) return;
    if (Registered) {
      RemoveFromTable(*this);
      Registered = false;
    }
    Released = true;
    StartRelease = MadeByCreate;
  }
  // The hand-over waits until the lock is given up, as the destructor takes the same lock.
  if (StartRelease) {
    StartedReleases.fetch_add(1);
    RunOnRenderSide(&DestroyOnRenderSide, this);
  }
}

// The new entry is counted before the old one is released. Assigning the entry already in the slot
// thus goes from 1 to 2 and back to 1; the other order would reach 0 and destroy it.
SharedShaderEntry*& SharedShaderEntry::Assign(SharedShaderEntry*& Slot, SharedShaderEntry* New) {
  SharedShaderEntry* Old = Slot;
  Slot = New;
  if (New) New->AddRef();
  if (Old) Old->Release();
  return Slot;
}

// The caller owns the one reference and must give it back with Release.
SharedShaderEntry* SharedShaderEntry::Create() { return NewListedEntry(1); }

// Starts with no reference, so a holder must call AddRef before any Release: a Release straight
// away would go to -1, which is not 0, and destroy nothing.
SharedShaderEntry* SharedShaderEntry::CreateShared(int32_t ShaderPlatform, int32_t FeatureLevel) {
  SharedShaderEntry* Entry = NewListedEntry(0);
  Entry->ShaderPlatform = ShaderPlatform;
  Entry->FeatureLevel = FeatureLevel;
  Register(*Entry);
  return Entry;
}

// Nothing is checked for duplicates: an entry added twice is listed twice, and CountListed then
// answers 2.
void SharedShaderEntry::AddToList(SharedShaderEntry* Entry) {
  std::lock_guard<CriticalSection> Guard(SharedProgramEntryLock);
  Tables().Live.Add(Entry);
}

// Reads into new content and swaps it in only once everything was read without an error, so a
// failed load leaves the entry as it was. Call it before Register, because the table is chosen by
// the content.
bool SharedShaderEntry::LoadContent(SharedShaderEntry& Entry, Archive& Ar) {
  uint8_t Platform = 0;
  Ar.SerializeUInt8(Platform);
  if (Ar.HasError() || Platform >= SharedShaderEntryTableCount) {
    Ar.SetError();
    return false;
  }
  auto* Content = new SharedScriptProgramContent(Platform);
  Content->Key.Serialize(Ar);
  int32_t TypeCount = 0;
  if (!Ar.HasError() && SerializeArrayCount(Ar, TypeCount, 8, 4)) {
    for (int32_t i = 0; i < TypeCount && !Ar.HasError(); ++i) {
      String Name;
      Ar.SerializeString(Name);
      // A type name this build does not know fails the whole load rather than leaving a content
      // with some programs left out.
      const GpuProgramType* Type = Ar.HasError() ? nullptr : FindGpuProgramType(Name.GetText());
      if (!Type) {
        Ar.SetError();
        break;
      }
      // The archive holds only the names of the types; the programs themselves are made again
      // here.
      Content->Programs.CompileType(*Type);
    }
  }
  if (Ar.HasError()) {
    delete Content;
    return false;
  }
  delete Entry.Content;
  Entry.Content = Content;
  Entry.ShaderPlatform = Platform;
  return true;
}

// Writes what LoadContent reads, in the same order: platform, key, type count, names. An entry
// without content writes nothing and answers false.
bool SharedShaderEntry::SaveContent(const SharedShaderEntry& Entry, Archive& Ar) {
  if (!Entry.Content || Ar.IsLoading()) return false;
  uint8_t Platform = Entry.Content->PlatformCode;
  Ar.SerializeUInt8(Platform);
  Entry.Content->Key.Serialize(Ar);
  DynArray<const GpuProgramType*> Types;
  Entry.Content->Programs.ListProgramTypes(Types);
  int32_t TypeCount = Types.GetCount();
  Ar.SerializeInt32(TypeCount);
  for (const GpuProgramType* Type : Types) {
    String Name(Type->Name);
    Ar.SerializeString(Name);
  }
  return !Ar.HasError();
}

// The first entry under a key keeps its place: another with an equal key gets false and stays
// unregistered, while a repeated call for the same entry gets true. Entries without content are
// not compared with each other.
bool SharedShaderEntry::Register(SharedShaderEntry& Entry) {
  std::lock_guard<CriticalSection> Guard(SharedProgramEntryLock);
  if (Entry.Registered) return true;
  EntryTables& T = Tables();
  if (!Entry.Content) {
    T.WithoutPlatform.Add(&Entry);
  } else {
    if (Entry.Content->PlatformCode >= SharedShaderEntryTableCount) return false;
    DynArray<SharedShaderEntry*>& List =
        T.Platforms[Entry.Content->PlatformCode].ByHash.FindOrAdd(Entry.Content->Key.GetHash());
    for (SharedShaderEntry* Listed : List)
      if (Listed->Content && Listed->Content->Key == Entry.Content->Key) return false;
    List.Add(&Entry);
  }
  Entry.Registered = true;
  return true;
}

// Searches the list itself instead of reading the Registered flag.
bool SharedShaderEntry::IsInTable(const SharedShaderEntry& Entry) {
  std::lock_guard<CriticalSection> Guard(SharedProgramEntryLock);
  EntryTables& T = Tables();
  const DynArray<SharedShaderEntry*>* List = &T.WithoutPlatform;
  if (Entry.Content) {
    if (Entry.Content->PlatformCode >= SharedShaderEntryTableCount) return false;
    List = T.Platforms[Entry.Content->PlatformCode].ByHash.Find(Entry.Content->Key.GetHash());
    if (!List) return false;
  }
  for (const SharedShaderEntry* Listed : *List)
    if (Listed == &Entry) return true;
  return false;
}

// The count is not raised, so a caller that keeps the entry has to take its own reference.
SharedShaderEntry* SharedShaderEntry::FindRegistered(int32_t Platform, const SharedShaderEntryKey& Key) {
  if (Platform < 0 || Platform >= SharedShaderEntryTableCount) return nullptr;
  std::lock_guard<CriticalSection> Guard(SharedProgramEntryLock);
  const DynArray<SharedShaderEntry*>* List = Tables().Platforms[Platform].ByHash.Find(Key.GetHash());
  if (!List) return nullptr;
  for (SharedShaderEntry* Listed : *List)
    if (Listed->Content && Listed->Content->Key == Key) return Listed;
  return nullptr;
}

int32_t SharedShaderEntry::GetReferenceCount() const {
  std::lock_guard<CriticalSection> Guard(SharedProgramEntryLock);
  return ReferenceCount;
}

int32_t SharedShaderEntry::GetLiveEntryCount() {
  std::lock_guard<CriticalSection> Guard(SharedProgramEntryLock);
  return Tables().Live.GetCount();
}

int32_t SharedShaderEntry::CountListed(const SharedShaderEntry* Entry) {
  std::lock_guard<CriticalSection> Guard(SharedProgramEntryLock);
  int32_t Count = 0;
  for (const SharedShaderEntry* Listed : Tables().Live) Count += Listed == Entry;
  return Count;
}

int32_t SharedShaderEntry::GetStartedReleaseCount() { return StartedReleases.load(); }

// ---- The holder's loading and key ---------------------------------------------------------

void ScriptGpuProgramHolder::LoadSharedEntry(Archive& Ar) {
  // Saving writes 1: this build saves a holder only with its compiled data.
  int32_t HasData = Ar.IsLoading() ? 0 : 1;
  Ar.SerializeInt32(HasData);
  // Only the compiled-data bit follows the archive; the holder's other flags are kept.
  if (Ar.IsLoading()) HolderFlags = (HolderFlags & ~HolderFlagCompiledData) | (HasData ? HolderFlagCompiledData : 0);
  if (!HasData) {
    if (Ar.IsLoading()) {
      // Bad stored data: the caller sees the error flag and drops the load.
      Ar.SetError();
      String Line(u"A script's GPU program holder was stored without its compiled data: ");
      Line += Name18;
      LogMessage(Line.GetText(), LogVerbosity::Error, u"Effects");
    }
    return;
  }
  // Without a program to store, a 0 is written, and loading it leaves the holder's Program as it
  // is.
  int32_t HasEntry = (Ar.IsSaving() && Program && Program->Content) ? 1 : 0;
  Ar.SerializeInt32(HasEntry);
  if (!HasEntry || Ar.HasError()) return;
  if (!Ar.IsLoading()) {
    SharedShaderEntry::SaveContent(*Program, Ar);
    return;
  }

  SharedShaderEntry* Entry = SharedShaderEntry::Create();
  Entry->Registered = false;
  // The content is read even when it will not be used, so that the archive moves past it to the
  // data that follows.
  const bool Loaded = SharedShaderEntry::LoadContent(*Entry, Ar);
  // The command line is looked at once, on the first load that gets this far, and the answer holds
  // for the rest of the process.
  static const bool SwitchGiven = CommandLineHasSwitch(GetCommandLineText(), u"NoLoadedEffectPrograms");
  const bool Bypassed = GpuProgramCacheBypass && !GpuProgramCacheBypassOverride;
  if (Loaded && !Bypassed && !SwitchGiven) {
    CurrentEntry = Entry;
    SharedShaderEntry::Assign(Program, Entry);
    // The entry the holder keeps stands in its platform's table; a second
    // entry under the same key stays unregistered.
    SharedShaderEntry::Register(*Entry);
  }
  // Gives back the reference from Create. An entry taken into Program goes from 2 to 1 and lives
  // on; a failed or bypassed one goes from 1 to 0 and is handed over for deletion.
  Entry->Release();
}

// A cached key is returned whole, whatever FlagWord says. Otherwise the key is put together from
// the holder's fields, and texts and digests keep their order, since key equality depends on it.
void ScriptGpuProgramHolder::BuildShaderMapKey(int32_t, uint32_t FlagWord, SharedShaderEntryKey& Out) const {
  if (HolderFlags & HolderFlagCachedKey) {
    Out = CachedKey;
    return;
  }
  Out.HolderWord = HostFeatureLevel;
  Out.HolderByte = FlagBits;
  // Only a digest of exactly 20 bytes is copied; with another length Out.Digest keeps what the
  // caller had in it.
  if (Bytes10.GetCount() == 20) std::memcpy(Out.Digest.Bytes, Bytes10.GetData(), 20);
  std::memcpy(Out.GlobalId.Bytes, GpuProgramCacheId, 16);
  // A key built again into the same record gets its digests once.
  Out.Digests.Clear();
  for (const DynArray<uint8_t>& Bytes : ByteArrays12) {
    RawBytes20 Record;
    // An array of another length still adds a record, so the number of digests always matches
    // ByteArrays12.
    if (Bytes.GetCount() == 20) std::memcpy(Record.Bytes, Bytes.GetData(), 20);
    Out.Digests.Add(Record);
  }
  Out.Texts.Clear();
  for (const String& Text : KeyTexts) {
    FrozenArray<char16_t> Frozen;
    for (int32_t i = 0; i < Text.GetLength(); ++i) Frozen.Add(Text.GetText()[i]);
    Out.Texts.Add(Frozen);
  }
  // With a nonzero FlagWord the two host words stay as the caller set them.
  if (FlagWord == 0) FillGpuProgramKeyHostWords(Out.HostWordA, Out.HostWordB);
}
