// Shared script program entries: counts, the per-platform tables, the list
// of live entries, the holder's loading and key, and the script program
// lookups over them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "effects/render/particle_program_passes.h"
#include "effects/render/particle_programs.h"
#include "effects/runtime/effect_script.h"
#include "effects/runtime/shared_shader_entry.h"
#include "host/io/archive.h"
#include "host/testing/log_capture.h"
#include "host/testing/log_search.h"

namespace {

// Builds keys that differ only in the first digest byte. The entry table is shared by the whole
// process, so tests that register entries under such keys use different bytes to keep from meeting
// each other's.
SharedShaderEntryKey KeyWithDigest(uint8_t First) {
  SharedShaderEntryKey Key;
  Key.Digest.Bytes[0] = First;
  Key.Digest.Bytes[19] = 7;
  Key.HolderWord = 3;
  FrozenArray<char16_t> Text;
  Text.Add(u'a');
  Key.Texts.Add(Text);
  Key.Digests.Add(RawBytes20{});
  return Key;
}

// The stored form LoadSharedEntry reads: has-data, has-entry, then the
// content (platform byte, key, program type names).
std::vector<uint8_t> StoredHolder(int32_t HasData, uint8_t Platform, uint8_t DigestByte,
                                  const char16_t* TypeName = u"ScriptComputeProgram") {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  int32_t One = 1;
  Writer.SerializeInt32(HasData);
  Writer.SerializeInt32(One);
  Writer.SerializeUInt8(Platform);
  SharedShaderEntryKey Key = KeyWithDigest(DigestByte);
  Key.Serialize(Writer);
  // The same 1 again, now as the number of program type names that follow.
  Writer.SerializeInt32(One);
  String Name(TypeName);
  Writer.SerializeString(Name);
  return Bytes;
}

TEST(SharedProgramEntries, ReleaseTwiceFromTwoUnregistersOnceAndStartsOneRelease) {
  SharedShaderEntry* Entry = SharedShaderEntry::Create();
  // Registration files the entry under its content's platform and key together, so both must be
  // set first.
  Entry->Content = new SharedScriptProgramContent(3);
  Entry->Content->Key = KeyWithDigest(0x41);
  ASSERT_TRUE(SharedShaderEntry::Register(*Entry));
  EXPECT_EQ(SharedShaderEntry::FindRegistered(3, KeyWithDigest(0x41)), Entry);
  // The key alone is not enough for a match: the same key under platform 4 finds nothing.
  EXPECT_EQ(SharedShaderEntry::FindRegistered(4, KeyWithDigest(0x41)), nullptr);
  Entry->AddRef();  // count 2
  // Both counters cover the whole process, so the test compares them with their earlier values and
  // not with fixed numbers.
  const int32_t Started = SharedShaderEntry::GetStartedReleaseCount();
  const int32_t Live = SharedShaderEntry::GetLiveEntryCount();
  Entry->Release();
  // One reference is left, so the entry stays registered and no release has started.
  EXPECT_TRUE(SharedShaderEntry::IsInTable(*Entry));
  EXPECT_FALSE(Entry->Released);
  EXPECT_EQ(SharedShaderEntry::GetStartedReleaseCount(), Started);
  Entry->Release();  // the render side destroys it (at once here)
  EXPECT_EQ(SharedShaderEntry::GetStartedReleaseCount(), Started + 1);
  // From here on the entry is gone, so the checks use the key and the counters and no longer the
  // pointer.
  EXPECT_EQ(SharedShaderEntry::FindRegistered(3, KeyWithDigest(0x41)), nullptr);
  EXPECT_EQ(SharedShaderEntry::GetLiveEntryCount(), Live - 1);
}

TEST(SharedProgramEntries, AnEntryListedTwiceLosesBothPlaces) {
  const int32_t Before = SharedShaderEntry::GetLiveEntryCount();
  // Made with plain new, because here the destructor is tested and not the reference count. The
  // constructor lists nothing: two AddToList calls give exactly two places.
  auto* Entry = new SharedShaderEntry();
  SharedShaderEntry::AddToList(Entry);
  SharedShaderEntry::AddToList(Entry);
  EXPECT_EQ(SharedShaderEntry::CountListed(Entry), 2);
  // The destructor must remove both places; a remaining one would point at freed memory and keep
  // the live count too high.
  delete Entry;
  EXPECT_EQ(SharedShaderEntry::GetLiveEntryCount(), Before);
}

TEST(SharedProgramEntries, AssignKeepsTheHeldEntryAliveAndASecondKeyIsRefused) {
  SharedShaderEntry* Entry = SharedShaderEntry::Create();
  SharedShaderEntry* Slot = nullptr;
  SharedShaderEntry::Assign(Slot, Entry);
  // Assigning the entry already held leaves the count as it was: one reference from Create and one
  // from Slot.
  SharedShaderEntry::Assign(Slot, Entry);
  EXPECT_EQ(Entry->GetReferenceCount(), 2);
  Entry->Content = new SharedScriptProgramContent(1);
  ASSERT_TRUE(SharedShaderEntry::Register(*Entry));
  // Has the same platform and the same default key as the registered entry, so the table refuses
  // it and the first one stays.
  SharedShaderEntry Twin;
  Twin.Content = new SharedScriptProgramContent(1);
  EXPECT_FALSE(SharedShaderEntry::Register(Twin));
  EXPECT_FALSE(Twin.Registered);
  // Drops the creation reference. The slot's is then the last, and assigning null gives that up
  // and clears the slot.
  Entry->Release();
  SharedShaderEntry::Assign(Slot, nullptr);
  EXPECT_EQ(Slot, nullptr);
}

TEST(SharedProgramEntries, AHolderWithoutACurrentEntryFindsNoProgram) {
  ScriptGpuProgramHolder Holder;
  // The address 1 is never read through; it is there to show that a miss overwrites whatever
  // program the caller had in the record.
  ProgramRef Ref{reinterpret_cast<ScriptComputeProgram*>(1), nullptr};
  FindPassShader(Holder, Ref);  // no current entry: the soft miss
  EXPECT_EQ(Ref.Program, nullptr);
  EXPECT_EQ(Ref.Entry, nullptr);
  Holder.Destruct();
}

TEST(SharedProgramEntries, LoadingKeepsAndRegistersAGoodEntry) {
  ScriptGpuProgramHolder Holder;
  const std::vector<uint8_t> Bytes = StoredHolder(1, 0, 0x52);
  MemoryReader Reader(Bytes);
  Holder.LoadSharedEntry(Reader);
  ASSERT_FALSE(Reader.HasError());
  ASSERT_NE(Holder.Program, nullptr);
  // Loading sets both members to the same entry, but only one reference is counted for them.
  EXPECT_EQ(Holder.CurrentEntry, Holder.Program);
  EXPECT_EQ(Holder.Program->GetReferenceCount(), 1);  // the creation reference went
  EXPECT_TRUE(Holder.HolderFlags & ScriptGpuProgramHolder::HolderFlagCompiledData);
  EXPECT_EQ(SharedShaderEntry::FindRegistered(0, KeyWithDigest(0x52)), Holder.Program);
  // The lookup goes through the loaded entry and returns the program together with the entry it
  // came from.
  ProgramRef Ref;
  FindPassShader(Holder, Ref);
  ASSERT_NE(Ref.Program, nullptr);
  EXPECT_EQ(Ref.Entry, Holder.Program);
  // Gives up the one reference, so the entry leaves the table as well.
  Holder.Destruct();
  EXPECT_EQ(SharedShaderEntry::FindRegistered(0, KeyWithDigest(0x52)), nullptr);
}

// A holder stores its program as the entry's target; loading makes a
// registered entry of that target which the last holder letting go destroys.
TEST(SharedProgramEntries, AStoredTargetLoadsAsARegisteredEntryThatGoesWithItsLastHolder) {
  std::vector<uint8_t> Bytes;
  {
    ScriptGpuProgramHolder Source;
    // Unlike Create, CreateShared leaves no creation reference behind: after SetProgram the count
    // is 1, so there is nothing for the caller to release.
    Source.SetProgram(SharedShaderEntry::CreateShared(5, 3));
    ASSERT_EQ(Source.Program->GetReferenceCount(), 1);  // the holder's only
    MemoryWriter Writer(Bytes);
    Source.Serialize(Writer);
  }
  // Counted after Source has gone out of scope, so its entry is not part of the starting value.
  const int32_t Live = SharedShaderEntry::GetLiveEntryCount();
  const int32_t Started = SharedShaderEntry::GetStartedReleaseCount();
  ScriptGpuProgramHolder Loaded;
  MemoryReader Reader(Bytes);
  // The same Serialize call reads or writes, depending on the archive it is given.
  Loaded.Serialize(Reader);
  ASSERT_FALSE(Reader.HasError());
  ASSERT_NE(Loaded.Program, nullptr);
  EXPECT_EQ(Loaded.Program->ShaderPlatform, 5);
  EXPECT_EQ(Loaded.Program->FeatureLevel, 3);
  EXPECT_EQ(Loaded.Program->GetReferenceCount(), 1);
  EXPECT_TRUE(SharedShaderEntry::IsInTable(*Loaded.Program));
  EXPECT_EQ(SharedShaderEntry::GetLiveEntryCount(), Live + 1);
  {
    // Copying the holder takes a second reference. Destructing Loaded then drops one, and the
    // entry goes when Copy leaves the scope.
    ScriptGpuProgramHolder Copy(Loaded);
    Loaded.Destruct();
    EXPECT_EQ(SharedShaderEntry::GetStartedReleaseCount(), Started) << "the copy still holds it";
  }
  EXPECT_EQ(SharedShaderEntry::GetStartedReleaseCount(), Started + 1);
  EXPECT_EQ(SharedShaderEntry::GetLiveEntryCount(), Live);

  // An entry whose content loaded targets the content's platform.
  ScriptGpuProgramHolder WithContent;
  // Platform 7 stands in the content alone, so finding it in ShaderPlatform shows that it was
  // taken over from there.
  const std::vector<uint8_t> Stored = StoredHolder(1, 7, 0x53);
  MemoryReader ContentReader(Stored);
  WithContent.LoadSharedEntry(ContentReader);
  ASSERT_NE(WithContent.Program, nullptr);
  EXPECT_EQ(WithContent.Program->ShaderPlatform, 7);
  WithContent.Destruct();
}

// Saving a holder writes its entry's content in the stored form: a second
// holder loads the same platform, key and programs from it.
TEST(SharedProgramEntries, ASavedHolderLoadsItsContentBack) {
  ScriptGpuProgramHolder Holder;
  {
    const std::vector<uint8_t> Bytes = StoredHolder(1, 0, 0x71);
    MemoryReader Reader(Bytes);
    Holder.LoadSharedEntry(Reader);
    ASSERT_FALSE(Reader.HasError());
    ASSERT_NE(Holder.Program, nullptr);
  }
  std::vector<uint8_t> Saved;
  MemoryWriter Writer(Saved);
  // Despite its name the method saves when given a writer.
  Holder.LoadSharedEntry(Writer);
  ASSERT_FALSE(Writer.HasError());
  // Saving gives the very bytes that were loaded, so nothing is lost, added or reordered on the
  // way.
  EXPECT_EQ(Saved, StoredHolder(1, 0, 0x71));

  // Loaded while the first holder keeps its entry: the second entry stays
  // out of the table (one entry per key) but holds equal content.
  ScriptGpuProgramHolder Again;
  MemoryReader Reader(Saved);
  Again.LoadSharedEntry(Reader);
  ASSERT_FALSE(Reader.HasError());
  // The reader stops exactly at the end, so saving and loading agree on the length of the stored
  // form.
  EXPECT_EQ(Reader.Tell(), int64_t(Saved.size()));
  ASSERT_NE(Again.Program, nullptr);
  ASSERT_NE(Again.Program->Content, nullptr);
  EXPECT_EQ(Again.Program->Content->PlatformCode, 0);
  EXPECT_TRUE(Again.Program->Content->Key == KeyWithDigest(0x71));
  ProgramRef Ref;
  EXPECT_NE(FindPassShader(Again, Ref).Program, nullptr);

  // A holder without an entry saves has-data and no entry.
  ScriptGpuProgramHolder Empty;
  std::vector<uint8_t> Bare;
  MemoryWriter BareWriter(Bare);
  Empty.LoadSharedEntry(BareWriter);
  // Two 32-bit words with the low byte first: has-data 1, has-entry 0, and nothing after them.
  EXPECT_EQ(Bare, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
  // Both holders must let go before the table can be checked: the registered entry is the first
  // holder's.
  Again.Destruct();
  Holder.Destruct();
  EXPECT_EQ(SharedShaderEntry::FindRegistered(0, KeyWithDigest(0x71)), nullptr);
}

TEST(SharedProgramEntries, BadStoredHoldersSetTheErrorFlagAndKeepNoEntry) {
  struct Case { int32_t HasData; uint8_t Platform; const char16_t* Type; };
  // One defect in each case: no data, the platform codes 49 and 255, and a type name that is not
  // known.
  for (const Case& C : {Case{0, 0, u"ScriptComputeProgram"}, Case{1, 49, u"ScriptComputeProgram"},
                        Case{1, 255, u"ScriptComputeProgram"}, Case{1, 0, u"NoSuchProgramType"}}) {
    SCOPED_TRACE(C.Platform);
    LogCapture Capture;
    ScriptGpuProgramHolder Holder;
    // The name is set so that the message for the case without data can be found in the log.
    Holder.Name18 = u"BrokenHolder";
    // The count must be the same after the failed load, so an entry made before the defect was
    // found has to be destroyed again.
    const int32_t Live = SharedShaderEntry::GetLiveEntryCount();
    const std::vector<uint8_t> Bytes = StoredHolder(C.HasData, C.Platform, 0x60, C.Type);
    MemoryReader Reader(Bytes);
    Holder.LoadSharedEntry(Reader);
    EXPECT_TRUE(Reader.HasError());
    EXPECT_EQ(Holder.Program, nullptr);
    EXPECT_EQ(Holder.CurrentEntry, nullptr);
    EXPECT_EQ(SharedShaderEntry::FindRegistered(0, KeyWithDigest(0x60)), nullptr);
    EXPECT_EQ(SharedShaderEntry::GetLiveEntryCount(), Live);
    if (C.HasData == 0) {
      EXPECT_TRUE(LogContains(Capture, u"BrokenHolder"));
    }
  }
}

TEST(SharedProgramEntries, KeysAreBuiltFromTheHolderOrItsCache) {
  ScriptGpuProgramHolder Holder;
  Holder.HostFeatureLevel = 4;
  Holder.FlagBits = 2;
  // Twenty bytes, 0 to 19, fill the digest exactly, so its last byte is 19.
  for (uint8_t i = 0; i < 20; ++i) Holder.Bytes10.Add(i);
  Holder.ByteArrays12.Add(DynArray<uint8_t>{1, 2, 3});  // not 20 bytes: a zero record
  Holder.KeyTexts.Add(String(u"Text"));
  SharedShaderEntryKey Key;
  Holder.BuildShaderMapKey(0, 0, Key);
  Holder.BuildShaderMapKey(0, 0, Key);  // again into the same record
  EXPECT_EQ(Key.HolderWord, 4);
  EXPECT_EQ(Key.HolderByte, 2);
  EXPECT_EQ(Key.Digest.Bytes[19], 19);
  // The hash is the first four digest bytes, 0, 1, 2 and 3, read with the low byte first.
  EXPECT_EQ(Key.GetHash(), 0x03020100u);
  // One element after two builds: the second call replaces the arrays' contents and does not add
  // to them.
  EXPECT_EQ(Key.Digests.Count, 1);
  EXPECT_EQ(Key.Texts.Count, 1);
  // Four characters for "Text": the terminator is not stored.
  EXPECT_EQ(Key.Texts[0].Count, 4);
  EXPECT_GT(Key.HostWordA, 0);
  EXPECT_EQ(std::memcmp(Key.GlobalId.Bytes, GpuProgramCacheId, 16), 0);
  SharedShaderEntryKey Other = Key;
  EXPECT_TRUE(Other == Key);
  Other.ExtraId.Bytes[0] = 9;  // not compared
  EXPECT_TRUE(Other == Key);
  // The inequality also shows that the copied key has its own text; with shared storage both would
  // have changed together.
  Other.Texts[0][0] = u'X';
  EXPECT_FALSE(Other == Key);

  // With this flag set, the builder returns the cached key and ignores the members filled above.
  Holder.HolderFlags |= ScriptGpuProgramHolder::HolderFlagCachedKey;
  Holder.CachedKey = KeyWithDigest(9);
  Holder.BuildShaderMapKey(0, 0, Key);
  EXPECT_TRUE(Key == KeyWithDigest(9));
}

}  // namespace

namespace {

TEST(SharedProgramEntries, DestructReleasesTheEntryAndEmptiesEveryMember) {
  SharedShaderEntry* Entry = SharedShaderEntry::Create();
  ScriptGpuProgramHolder Holder;
  // The holder takes its own reference, which makes two; the release below gives back the one from
  // Create.
  Holder.SetProgram(Entry);
  Entry->Release();  // the holder's reference is the last
  // Assigned as a plain pointer without a reference, so Destruct must release the entry once and
  // not once for each member.
  Holder.CurrentEntry = Entry;
  Holder.SourceName = u"Source";
  Holder.Name18 = u"Name";
  Holder.ProgramBindings.AddDefaulted();
  Holder.ProgramBindings[0].Entries.AddDefaulted(2);
  Holder.KeyTexts.Add(String(u"Key"));
  FrozenArray<char16_t> Text;
  Text.Add(u'x');
  Holder.Parameters.Texts.Add(Text);
  Holder.CachedKey.Texts.Add(Text);
  const int32_t Started = SharedShaderEntry::GetStartedReleaseCount();
  Holder.Destruct();
  // Exactly one release for the two members that point at the entry.
  EXPECT_EQ(SharedShaderEntry::GetStartedReleaseCount(), Started + 1);
  EXPECT_EQ(Holder.Program, nullptr);
  EXPECT_EQ(Holder.CurrentEntry, nullptr);
  // Checks the capacity and not the count, because Destruct must give the memory back as well as
  // remove the elements.
  EXPECT_EQ(Holder.ProgramBindings.GetCapacity(), 0);
  EXPECT_EQ(Holder.SourceName.GetLength(), 0);
  EXPECT_EQ(Holder.Name18.GetLength(), 0);
  EXPECT_EQ(Holder.KeyTexts.GetCount(), 0);
  EXPECT_EQ(Holder.Parameters.Texts.Count, 0);
  EXPECT_EQ(Holder.CachedKey.Texts.Count, 0);
}

}  // namespace
