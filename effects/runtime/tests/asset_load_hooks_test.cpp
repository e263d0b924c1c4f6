// The load-time hooks of effect assets, effect scripts and emitter assets:
// the defaults and scripts of new assets, the stored data of older format
// versions (forced on the saved bytes) and what loading converts, the GPU
// program variant kept for the running shader platform, and the counts and
// feature levels of stored data that must not be trusted.
#include <gtest/gtest.h>

#include <vector>

#include "effects/runtime/attribute_records.h"
#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_script.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_asset.h"
#include "host/io/archive.h"
#include "host/objects/objects.h"
#include "host/render/render_frame.h"
#include "host/render/scene_drawing.h"

namespace {

template <typename T>
T* MakeObject(uint32_t Flags = 0, ReflectedObject* Outer = nullptr) {
  // The cast holds because the object is constructed from T's own class. A null Outer falls back
  // to the default object owner. The caller must end with MarkForDisposal, as the returned raw
  // pointer does not keep or release the object.
  return static_cast<T*>(ConstructObject(T::StaticClass(), Outer ? Outer : GetDefaultObjectOwner(), nullptr, Flags));
}

// Saves Object, then loads the bytes into a new object made as a loader
// makes it, at the forced stored version.
template <typename T, typename Prepare>
T* SaveAndLoad(T& Object, int32_t Version, Prepare&& PrepareLoaded, bool* Error = nullptr) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  // The bytes always have the layout that the running code writes. Only the version number given
  // to the reader below is old, so the object under test has to fill the legacy fields itself
  // before this call.
  Object.Serialize(Writer);
  T* Loaded = MakeObject<T>(ObjectFlagLoading);
  // Runs after construction and before Serialize, the one point at which a test can put state into
  // the object for the load to meet.
  PrepareLoaded(*Loaded);
  MemoryReader Reader(Bytes);
  // Must come before Serialize, which chooses by this version what it reads and records it as the
  // stored version for PostLoad.
  Reader.SetFormatVersion(EffectsFormatVersion, Version);
  Loaded->Serialize(Reader);
  // The reader ends with this function, so its error state is copied out here. PostLoad is left to
  // the caller, which can then check the loaded fields before conversion.
  if (Error) *Error = Reader.HasError();
  return Loaded;
}

// ---------------------------------------------------------------------------
// Effect assets

TEST(EffectAssetHooks, AFreshAssetHasItsDefaultsAndSystemScripts) {
  EffectAsset* Asset = MakeObject<EffectAsset>();
  EXPECT_EQ(Asset->UseFixedBounds, 0);
  // The fixed bounds are valid from the start although UseFixedBounds is 0. Their being valid does
  // not mean that they are in use.
  EXPECT_EQ(Asset->FixedBounds.IsValid, 1);
  EXPECT_FLOAT_EQ(Asset->FixedBounds.Min.z, -100.0f);
  EXPECT_FLOAT_EQ(Asset->FixedBounds.Max.z, 100.0f);
  EXPECT_TRUE(Asset->Emitters.IsEmpty());
  EXPECT_EQ(Asset->SharedSettings, nullptr);
  EXPECT_EQ(Asset->WarmupTickCount, 0);
  EXPECT_FLOAT_EQ(Asset->WarmupTickDelta, 1.0f / 15.0f);
  EXPECT_EQ(Asset->ExposedParameters.Owner, Asset);
  ASSERT_NE(Asset->SystemSpawnScript, nullptr);
  ASSERT_NE(Asset->SystemUpdateScript, nullptr);
  EXPECT_EQ(Asset->SystemSpawnScript->Usage, 11);
  EXPECT_EQ(Asset->SystemUpdateScript->Usage, 12);
  EXPECT_EQ(Asset->SystemSpawnScript->GetOuter(), Asset);

  // The loading flag suppresses the default scripts, since a loaded asset takes its scripts from
  // the stored data.
  EffectAsset* Loading = MakeObject<EffectAsset>(ObjectFlagLoading);
  EXPECT_EQ(Loading->SystemSpawnScript, nullptr) << "a loaded asset makes no scripts";
  EXPECT_EQ(Loading->SystemUpdateScript, nullptr);
  Asset->MarkForDisposal();
  Loading->MarkForDisposal();
}

TEST(EffectAssetHooks, LegacyLevelRecordsBecomeOverridesOfTheirOwnLevel) {
  EffectAsset* Source = MakeObject<EffectAsset>();
  for (int32_t Level = 0; Level < 3; ++Level) {
    SettingsRecordB& Record = Source->LegacyLevelCullSettings[Source->LegacyLevelCullSettings.AddDefaulted()];
    Record.CullFlags = CullByDistance;
    Record.MaxCullDistance = 100.0f * float(Level + 1);
    // Bits 4 to 7 are set as noise. Masking with 7 leaves 0xF1 & 7 = 1, the value expected of each
    // converted override below.
    Record.OverrideFlags = 0xF1;  // only bits 0..2 are taken
  }
  // A field outside the legacy list. Reading it back as 3 shows that the list does not upset the
  // rest of the load.
  Source->WarmupTickCount = 3;
  bool Error = false;
  EffectAsset* Loaded = SaveAndLoad(*Source, 55, [](EffectAsset&) {}, &Error);
  ASSERT_FALSE(Error);
  EXPECT_EQ(Loaded->GetStoredFormatVersion(), 55);
  EXPECT_EQ(Loaded->WarmupTickCount, 3);
  // Serialize only reads the old records. The conversion into CullOverrides happens here and
  // depends on the stored version of 55.
  Loaded->PostLoad();
  ASSERT_EQ(Loaded->CullOverrides.GetCount(), 3);
  // Each override is limited to the level its record stood for, one bit at that position: 1 << 0,
  // 1 << 1 and 1 << 2.
  const int32_t Masks[] = {1, 2, 4};
  for (int32_t Level = 0; Level < 3; ++Level) {
    EXPECT_EQ(Loaded->CullOverrides[Level].Mask.DefaultMask, Masks[Level]);
    EXPECT_FLOAT_EQ(Loaded->CullOverrides[Level].MaxCullDistance, 100.0f * float(Level + 1));
    EXPECT_EQ(Loaded->CullOverrides[Level].OverrideFlags, 1u);
  }
  // Stored by the running version: nothing to convert.
  EffectAsset* Current = MakeObject<EffectAsset>();
  EffectAsset* Reloaded = SaveAndLoad(*Current, EffectsFormatVersionNumber, [](EffectAsset&) {}, &Error);
  ASSERT_FALSE(Error);
  Reloaded->PostLoad();
  EXPECT_TRUE(Reloaded->CullOverrides.IsEmpty());
  for (EffectAsset* Each : {Source, Loaded, Current, Reloaded}) Each->MarkForDisposal();
}

TEST(EffectAssetHooks, ALegacyListTheDataCannotHoldSetsTheErrorFlag) {
  std::vector<uint8_t> Bytes;
  {
    MemoryWriter Writer(Bytes);
    EffectAsset* Source = MakeObject<EffectAsset>();
    // The qualified call writes the base part only. The fields after it are written by hand, in
    // the order in which the asset reads them, so that the list count can be given a false value.
    Source->ReflectedObject::Serialize(Writer);
    int32_t Count = 0;
    float Delta = 0.1f;
    uint8_t Flag = 0;
    Writer.SerializeInt32(Count);
    Writer.SerializeFloat(Delta);
    Writer.SerializeUInt8(Flag);
    // Claims 268,435,456 records with no byte behind them. The load has to compare the count with
    // the data that is left before it makes room for the list.
    int32_t Huge = 0x10000000;
    Writer.SerializeInt32(Huge);
    Source->MarkForDisposal();
  }
  EffectAsset* Loaded = MakeObject<EffectAsset>(ObjectFlagLoading);
  MemoryReader Reader(Bytes);
  Reader.SetFormatVersion(EffectsFormatVersion, 40);
  Loaded->Serialize(Reader);
  EXPECT_TRUE(Reader.HasError());
  // The error flag alone is not enough: a refused count must also leave no partly filled records
  // behind for PostLoad to convert.
  EXPECT_TRUE(Loaded->LegacyLevelCullSettings.IsEmpty());
  Loaded->MarkForDisposal();
}

// ---------------------------------------------------------------------------
// Effect scripts

// Stored script bytes: the fields of a script of Usage, then the variant
// list as older writers stored it.
std::vector<uint8_t> StoredScript(uint8_t Usage, const std::vector<std::pair<int32_t, int32_t>>& Variants,
                                  int32_t CountOverride = -2) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  EffectScript* Source = MakeObject<EffectScript>();
  // Set before the base fields are written, because LoadScript never sets a usage. The one that
  // decides whether variants are read comes from these bytes.
  Source->Usage = Usage;
  Source->ReflectedObject::Serialize(Writer);
  // The value -2 stands for the true number of variants. It cannot be -1, since a test stores -1
  // as a bad count.
  int32_t Count = CountOverride != -2 ? CountOverride : int32_t(Variants.size());
  Writer.SerializeInt32(Count);
  for (const auto& [Platform, Level] : Variants) {
    ScriptGpuProgramHolder Holder;
    Holder.EntryName = String(u"Main");
    SharedShaderEntry Entry;
    Entry.ShaderPlatform = Platform;
    Entry.FeatureLevel = Level;
    Holder.Program = &Entry;
    // The holder is handed a plain pointer to a local entry, so the reference that goes with it is
    // added by hand.
    Entry.AddRef();
    Holder.Serialize(Writer);
    // Entry is declared after Holder and is therefore destroyed first. Without this line the
    // holder would still point at it during its own destruction.
    Holder.Program = nullptr;
  }
  Source->MarkForDisposal();
  return Bytes;
}

// What one load leaves behind. No error together with ReadToTheEnd false means that the load chose
// to leave the stored variants unread, which is different from failing on them. The test that
// receives it has to mark Script for disposal.
struct LoadedScript {
  EffectScript* Script = nullptr;
  bool Error = false;
  bool ReadToTheEnd = false;
};
LoadedScript LoadScript(const std::vector<uint8_t>& Bytes, int32_t Version, int32_t KeptVariants = 0) {
  LoadedScript Out;
  Out.Script = MakeObject<EffectScript>(ObjectFlagLoading);
  // Gives the list entries before the load, so that a test can tell appending from replacing, and
  // a refused list from a cleared one.
  for (int32_t I = 0; I < KeptVariants; ++I) Out.Script->ProgramVariants.AddDefaulted();
  MemoryReader Reader(Bytes);
  Reader.SetFormatVersion(EffectsFormatVersion, Version);
  Out.Script->Serialize(Reader);
  Out.Error = Reader.HasError();
  // The variant list is the last thing StoredScript writes, so any bytes still left after the load
  // are variant bytes.
  Out.ReadToTheEnd = Reader.Tell() == int64_t(Bytes.size());
  return Out;
}

TEST(EffectScriptLoad, WhichStoredDataCarriesVariantsByVersionAndUsage) {
  // One stored version and usage, with the number of variants the load must take from data that
  // holds exactly one.
  struct Case {
    int32_t Version;
    uint8_t Usage;
    int32_t Variants;  // read
  };
  const Case Cases[] = {
      {4, 4, 0},    // before variants were stored
      {13, 0, 1},   // always read before 14
      {13, 11, 1},
      {14, 1, 0},   // usage below 3
      {14, 4, 1},
      {15, 11, 0},  // system scripts from 15
      {21, 5, 0},   // and usages 5, 9, 10 at 21
      {21, 4, 1},
      {21, 9, 0},
      {25, 3, 0},   // 22 .. 28: only inside a GPU emitter
      {40, 4, 0},   // from 29: only a ready GPU script
  };
  for (const Case& Each : Cases) {
    // The variant is stored in every case, also where that version would not have carried one. For
    // {14, 1, 0} the load must stop before the list, which leaves the count at 0 and the reader
    // short of the end.
    const std::vector<uint8_t> Bytes = StoredScript(Each.Usage, {{7, 1}});
    LoadedScript Loaded = LoadScript(Bytes, Each.Version);
    EXPECT_FALSE(Loaded.Error) << Each.Version << " usage " << int(Each.Usage);
    EXPECT_EQ(Loaded.Script->ProgramVariants.GetCount(), Each.Variants) << Each.Version << " usage " << int(Each.Usage);
    // Checked as well as the count, because an empty list could also come from reading the
    // variants and dropping them. Here the bytes must not have been touched.
    EXPECT_EQ(Loaded.ReadToTheEnd, Each.Variants == 1) << Each.Version;
    Loaded.Script->MarkForDisposal();
  }
}

TEST(EffectScriptLoad, InsideAGpuEmitterScriptsOfUsage3And4CarryVariants) {
  EmitterAsset* Emitter = MakeObject<EmitterAsset>(ObjectFlagLoading);
  Emitter->SimulationTarget = SimulationTargetGpu;
  for (const uint8_t Usage : {uint8_t(3), uint8_t(5)}) {
    // The emitter is the script's outer object, and this link is how the script learns that it
    // belongs to a GPU emitter. The same usage 3 at version 25 carries nothing in the table above,
    // where the script has no such outer.
    EffectScript* Script = MakeObject<EffectScript>(ObjectFlagLoading, Emitter);
    Script->Usage = Usage;
    EXPECT_EQ(Script->CarriesVariants(25), Usage == 3);
    Script->MarkForDisposal();
  }
  Emitter->MarkForDisposal();
}

TEST(EffectScriptLoad, SavingWritesAnEmptyVariantList) {
  EffectScript* Script = MakeObject<EffectScript>();
  // Two variants are held, so an empty list in the output can only come from the save leaving them
  // out.
  Script->ProgramVariants.AddDefaulted(2);
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  EffectScript::SerializeGpuProgramVariants(Writer, Script->ProgramVariants);
  // Four bytes are the 32-bit count alone, and the next check shows it to be zero. A reader that
  // expects a variant list still finds a well-formed one.
  ASSERT_EQ(Bytes.size(), 4u);
  EXPECT_EQ(Bytes[0] | Bytes[1] | Bytes[2] | Bytes[3], 0);
  Script->MarkForDisposal();
}

TEST(EffectScriptLoad, UntrustedCountsSetTheErrorFlagAndKeepTheList) {
  // A negative count, the largest 32-bit count, and a small one that only a comparison with the
  // remaining data can refuse.
  for (const int32_t Count : {-1, 0x7fffffff, 5}) {
    // Count 5 with one variant stored: the data cannot hold five.
    const std::vector<uint8_t> Bytes = StoredScript(4, {{7, 1}}, Count);
    // Version 13 reads variants for any usage, so the bad count is certain to be reached. The two
    // entries made beforehand must survive it.
    LoadedScript Loaded = LoadScript(Bytes, 13, 2);
    EXPECT_TRUE(Loaded.Error) << Count;
    EXPECT_EQ(Loaded.Script->ProgramVariants.GetCount(), 2) << "the list keeps what it had";
    Loaded.Script->MarkForDisposal();
  }
  // A good list is appended after what the list held.
  LoadedScript Good = LoadScript(StoredScript(4, {{7, 1}, {8, 2}}), 13, 1);
  EXPECT_FALSE(Good.Error);
  ASSERT_EQ(Good.Script->ProgramVariants.GetCount(), 3);
  EXPECT_EQ(Good.Script->ProgramVariants[2].Program->ShaderPlatform, 8);
  Good.Script->MarkForDisposal();
}

TEST(EffectScriptLoad, TheVariantOfTheRunningPlatformIsKeptByItsFeatureLevel) {
  const int32_t Here = GetCurrentShaderPlatform();
  // Any number that differs from the running platform will do. It is only compared and never used
  // to compile or draw anything.
  const int32_t Other = Here + 1;
  {
    // Only other platforms: GpuProgram and the per-level holders stay.
    LoadedScript Loaded = LoadScript(StoredScript(4, {{Other, 1}, {Other, 2}}), 13);
    // Serialize has filled ProgramVariants with both entries by now. Choosing one of them is the
    // work of PostLoad.
    Loaded.Script->PostLoad();
    EXPECT_EQ(Loaded.Script->GpuProgram.Program, nullptr);
    for (ScriptGpuProgramHolder* Holder : Loaded.Script->PerLevelGpuPrograms) EXPECT_EQ(Holder, nullptr);
    Loaded.Script->MarkForDisposal();
  }
  {
    LoadedScript Loaded = LoadScript(StoredScript(4, {{Other, 1}, {Here, 2}, {Here, 3}}), 13);
    // The binding texts belong to the executable and are not part of the stored variant. PostLoad
    // has to hand them to the program it picks, which the check on ProgramBindings confirms.
    Loaded.Script->Executable.BindingTexts.AddDefaulted();
    Loaded.Script->Executable.BindingTexts[0].First = String(u"Buffer");
    Loaded.Script->PostLoad();
    ASSERT_NE(Loaded.Script->GpuProgram.Program, nullptr);
    EXPECT_EQ(Loaded.Script->GpuProgram.Program->FeatureLevel, 2) << "the first for this platform";
    ASSERT_EQ(Loaded.Script->GpuProgram.ProgramBindings.GetCount(), 1);
    EXPECT_EQ(Loaded.Script->GpuProgram.ProgramBindings[0].First, String(u"Buffer"));
    ScriptGpuProgramHolder* Level2 = Loaded.Script->PerLevelGpuPrograms[2];
    ASSERT_NE(Level2, nullptr);
    // The holder for level 2 and GpuProgram refer to the same entry, not to two copies of it.
    EXPECT_EQ(Level2->Program, Loaded.Script->GpuProgram.Program);
    EXPECT_EQ(Level2->FlagBits & 1, 1);
    // The variant {Here, 3} also matches the platform but comes second. Only the chosen one gets a
    // per-level holder.
    EXPECT_EQ(Loaded.Script->PerLevelGpuPrograms[3], nullptr);
    Loaded.Script->MarkForDisposal();
  }
  {
    // A stored level outside 0 .. 4 is never an index: the variant is not
    // kept and the next one of the platform is.
    LoadedScript Loaded = LoadScript(StoredScript(4, {{Here, 9}, {Here, -1}, {Here, 4}}), 13);
    Loaded.Script->PostLoad();
    ASSERT_NE(Loaded.Script->GpuProgram.Program, nullptr);
    EXPECT_EQ(Loaded.Script->GpuProgram.Program->FeatureLevel, 4);
    EXPECT_NE(Loaded.Script->PerLevelGpuPrograms[4], nullptr);
    Loaded.Script->MarkForDisposal();
  }
  // The scripts above were only marked for disposal. Collecting here gets rid of them and their
  // program holders within this test.
  CollectGarbage();
}

// ---------------------------------------------------------------------------
// Emitter assets

TEST(EmitterAssetHooks, ANewAssetMakesItsFiveScriptsAndItsName) {
  EmitterAsset* Asset = MakeObject<EmitterAsset>();
  // An ASSERT, because the lines below read through the script pointers and a null one would end
  // the whole test program.
  ASSERT_NE(Asset->SpawnScript.Script, nullptr);
  EXPECT_EQ(Asset->SpawnScript.Script->Usage, 3);
  EXPECT_EQ(Asset->UpdateScript.Script->Usage, 5);
  EXPECT_EQ(Asset->ExtraScripts[0].Script->Usage, 9);
  EXPECT_EQ(Asset->ExtraScripts[1].Script->Usage, 10);
  EXPECT_EQ(Asset->GpuScript->Usage, 8);
  EXPECT_EQ(Asset->GpuScript->GetOuter(), Asset);
  EXPECT_EQ(Asset->Name, String(u"Emitter"));
  // GetLength leaves out the terminator: "Emitter" has 7 characters and takes 8 code units in
  // storage.
  EXPECT_EQ(Asset->Name.GetLength(), 7) << "8 code units with the terminator";
  EmitterAsset* Loading = MakeObject<EmitterAsset>(ObjectFlagLoading);
  EXPECT_EQ(Loading->SpawnScript.Script, nullptr);
  Asset->MarkForDisposal();
  Loading->MarkForDisposal();
}

TEST(EmitterAssetHooks, PostLoadDropsEmptyEntriesAndMakesMissingScripts) {
  EmitterAsset* Asset = MakeObject<EmitterAsset>(ObjectFlagLoading);
  // No Serialize runs in this test, so the stored version is set by hand. The running version
  // keeps the conversions of old formats out of PostLoad.
  Asset->StoredFormatVersion = EffectsFormatVersionNumber;
  EffectRendererSettings* Kept = MakeObject<EffectRendererSettings>();
  // Empty entries stand on both sides of the real one, so removal has to cope with a null at the
  // start and at the end of the list.
  Asset->Renderers.Add(nullptr);
  Asset->Renderers.Add(Kept);
  Asset->Renderers.Add(nullptr);
  EffectScript* StageScript = NewEffectScript(Asset, nullptr);
  // These stages are locals and the asset's list will hold plain pointers to them. See the Reset
  // at the end of the test.
  GpuStageObject WithScript{StageScript}, WithoutScript{};
  // A stage counts as empty in two ways, as a null pointer or as an object without a script.
  // PostLoad must drop both and keep the third.
  Asset->GpuStages.Add(&WithoutScript);
  Asset->GpuStages.Add(nullptr);
  Asset->GpuStages.Add(&WithScript);
  EffectScript* Extra0 = NewEffectScript(Asset, nullptr);
  Asset->ExtraScripts[0].Script = Extra0;  // the other is missing: both are made
  Asset->PostLoad();
  ASSERT_EQ(Asset->Renderers.GetCount(), 1);
  EXPECT_EQ(Asset->Renderers[0], Kept);
  ASSERT_EQ(Asset->GpuStages.GetCount(), 1);
  EXPECT_EQ(Asset->GpuStages[0], &WithScript);
  ASSERT_NE(Asset->GpuScript, nullptr);
  EXPECT_EQ(Asset->GpuScript->Usage, 8);
  // The two extra scripts are made as a pair. With one missing, the one that is present is
  // replaced as well, so a pointer to it taken before PostLoad no longer names the asset's script.
  EXPECT_NE(Asset->ExtraScripts[0].Script, Extra0);
  EXPECT_EQ(Asset->ExtraScripts[0].Script->Usage, 9);
  EXPECT_EQ(Asset->ExtraScripts[1].Script->Usage, 10);
  // The list points at locals of this test, while the asset lives on until a later collection. It
  // has to be emptied before they go out of scope.
  Asset->GpuStages.Reset();
  Asset->MarkForDisposal();
  Kept->MarkForDisposal();
}

TEST(EmitterAssetHooks, LegacyQualityRangeAndLevelScales) {
  // The range takes in both ends and is cut to bits 0 to 31. Levels 1 to 3 give 2 + 4 + 8 = 0xe,
  // the range -7 to 2 becomes 0 to 2 and gives 0x7, and 30 to 1000 leaves bits 30 and 31.
  struct Case {
    uint32_t Flags;
    int32_t Low, High;
    int32_t ExpectedMask;
  };
  const Case Cases[] = {
      {0, 0, 0, 0x1f},  // no range: levels 0 to 4
      {EmitterLegacyQualityRange, 1, 3, 0xe},
      {EmitterLegacyQualityRange, 3, 1, 0},  // lowest above highest: no level
      {EmitterLegacyQualityRange, -7, 2, 0x7},
      {EmitterLegacyQualityRange, 30, 1000, int32_t(0xc0000000u)},
      {EmitterLegacyQualityRange, INT32_MIN, INT32_MAX, -1},
  };
  for (const Case& Each : Cases) {
    EmitterAsset* Source = MakeObject<EmitterAsset>();
    // The flag decides whether the range means anything. In the first case it is clear, and the
    // range 0 to 0 yields the default mask 0x1f instead of level 0 alone.
    Source->AssetFlags = Each.Flags;
    Source->LegacyQualityRange[0] = Each.Low;
    Source->LegacyQualityRange[1] = Each.High;
    bool Error = false;
    EmitterAsset* Loaded = SaveAndLoad(*Source, 55, [](EmitterAsset&) {}, &Error);
    ASSERT_FALSE(Error);
    Loaded->PostLoad();
    EXPECT_EQ(Loaded->Quality.DefaultMask, Each.ExpectedMask) << Each.Low << ".." << Each.High;
    // The range and the per-level scales have separate flags, so converting a range must not
    // create scale overrides.
    EXPECT_TRUE(Loaded->QualityScaleOverrides.IsEmpty());
    Source->MarkForDisposal();
    Loaded->MarkForDisposal();
  }
  EmitterAsset* Source = MakeObject<EmitterAsset>();
  Source->AssetFlags = EmitterLegacyLevelScales;
  // The scales run from 0.5 to 4.5, all different, so an override that ends up with the wrong
  // level's scale shows in the comparison below.
  for (int32_t Level = 0; Level < 5; ++Level) Source->LegacyLevelScales[Level] = 0.5f + float(Level);
  EmitterAsset* Loaded = SaveAndLoad(*Source, 55, [](EmitterAsset&) {});
  Loaded->PostLoad();
  ASSERT_EQ(Loaded->QualityScaleOverrides.GetCount(), 5);
  for (int32_t Level = 0; Level < 5; ++Level) {
    const QualityScaleOverride& Override = Loaded->QualityScaleOverrides[Level];
    EXPECT_EQ(Override.Mask.DefaultMask, 1 << Level);
    EXPECT_EQ(Override.UseFlags, 1u);
    EXPECT_EQ(Override.ActiveFlags, 1u);
    EXPECT_FLOAT_EQ(Override.SpawnCountScale, 0.5f + float(Level));
  }
  // Stored by the running version: no conversion.
  EmitterAsset* Current = SaveAndLoad(*Source, EffectsFormatVersionNumber, [](EmitterAsset&) {});
  Current->PostLoad();
  EXPECT_TRUE(Current->QualityScaleOverrides.IsEmpty());
  for (EmitterAsset* Each : {Source, Loaded, Current}) Each->MarkForDisposal();
}

TEST(EmitterAssetHooks, ALegacySpawnUsageBecomesTheSpawnUsage) {
  // Usage 4 becomes 3 unless bit 0 of AssetFlags marks it as intended. The bit is kept only while
  // the usage is 4: {1, 4} stays as it is, while {1, 3} keeps its usage and loses the bit.
  struct Case {
    uint32_t Marker;
    uint8_t Usage;
    uint8_t ExpectedUsage;
    uint32_t ExpectedMarker;
  };
  const Case Cases[] = {{0, 4, 3, 0}, {1, 4, 4, 1}, {1, 3, 3, 0}, {0, 3, 3, 0}};
  for (const Case& Each : Cases) {
    EmitterAsset* Asset = MakeObject<EmitterAsset>(ObjectFlagLoading);
    // The running version is used on purpose: this correction goes by the marker and the usage and
    // applies to current data too.
    Asset->StoredFormatVersion = EffectsFormatVersionNumber;
    Asset->AssetFlags = Each.Marker;
    Asset->SpawnScript.Script = NewEffectScript(Asset, nullptr);
    Asset->SpawnScript.Script->Usage = Each.Usage;
    Asset->PostLoad();
    EXPECT_EQ(Asset->SpawnScript.Script->Usage, Each.ExpectedUsage) << Each.Marker << " " << int(Each.Usage);
    EXPECT_EQ(Asset->AssetFlags & 1, Each.ExpectedMarker);
    Asset->MarkForDisposal();
  }
}

TEST(EmitterAssetHooks, TheLastEnabledActiveOverrideDecidesTheScale) {
  EffectAsset* Effect = MakeObject<EffectAsset>();
  // The effect asset is made the outer object, because that is where ResolveSpawnCountScale finds
  // the platform settings.
  EmitterAsset* Asset = MakeObject<EmitterAsset>(0, Effect);
  auto Add = [&](int32_t Mask, uint32_t Use, float Scale, uint32_t Active) {
    QualityScaleOverride& Override = Asset->QualityScaleOverrides[Asset->QualityScaleOverrides.AddDefaulted()];
    // A mask of -1 has every level bit set and one of 0 has none, so the result does not depend on
    // the quality level the test runs at.
    QualityLevelMask::Construct(Override.Mask, Mask);
    Override.UseFlags = Use;
    Override.SpawnCountScale = Scale;
    Override.ActiveFlags = Active;
  };
  // The first two entries both apply, and the later one wins with flag 0 and scale 3.0. The next
  // two fail, one on its active flag and the other on its mask, so they must not replace it.
  Add(-1, 1, 2.0f, 1);
  Add(-1, 0, 3.0f, 1);
  Add(-1, 1, 9.0f, 0);  // not active
  Add(0, 1, 7.0f, 1);   // no level enabled
  // The effect asset's platform settings: the first enabled entry.
  EffectPlatformSettings& Disabled = Effect->PlatformSettings[Effect->PlatformSettings.AddDefaulted()];
  QualityLevelMask::Construct(Disabled.Mask, 0);
  Disabled.Value = 11;
  // Nothing is added to the list after this entry, so the reference remains usable for the second
  // half of the test.
  EffectPlatformSettings& Enabled = Effect->PlatformSettings[Effect->PlatformSettings.AddDefaulted()];
  QualityLevelMask::Construct(Enabled.Mask, -1);
  Enabled.Value = 22;
  Enabled.SpawnCountScale = 0.25f;
  // The two lists are resolved by opposite rules: the last match wins among the overrides, the
  // first match among the platform settings.
  Asset->ResolveSpawnCountScale();
  EXPECT_EQ(Asset->UseSpawnCountScale, 0);
  EXPECT_FLOAT_EQ(Asset->SpawnCountScale, 3.0f);
  EXPECT_EQ(Asset->ResolvedPlatformSettings.Value, 22u);
  EXPECT_FLOAT_EQ(Asset->ResolvedPlatformSettings.SpawnCountScale, 0.25f);
  // No enabled entry: the process-wide default.
  Enabled.Mask.Stamp = 0;
  // Turns the only enabled entry off in place. The second call must put the defaults 0 and 1.0
  // over the 22 and 0.25 resolved before, and not leave them standing.
  QualityLevelMask::Construct(Enabled.Mask, 0);
  Asset->ResolveSpawnCountScale();
  EXPECT_EQ(Asset->ResolvedPlatformSettings.Value, 0u);
  EXPECT_FLOAT_EQ(Asset->ResolvedPlatformSettings.SpawnCountScale, 1.0f);
  Asset->MarkForDisposal();
  Effect->MarkForDisposal();
}

TEST(EmitterAssetHooks, APlatformWithoutAProfileNameEnablesEveryAsset) {
  EmitterAsset* Asset = MakeObject<EmitterAsset>();
  // With no level enabled the mask itself can only say no. A true result below therefore comes
  // from the missing name or from the switch.
  QualityLevelMask::Construct(Asset->Quality, 0);
  EXPECT_TRUE(Asset->IsEnabledForProfile(nullptr));
  const String Empty;
  EXPECT_TRUE(Asset->IsEnabledForProfile(&Empty));
  const String Unknown(u"NoSuchProfile");
  EXPECT_FALSE(Asset->IsEnabledForProfile(&Unknown)) << "no profile of that name enables a level";
  // The module's profile check off: the mask is not asked.
  const int32_t Saved = QualityProfileCheckSwitch;
  QualityProfileCheckSwitch = 0;
  EXPECT_TRUE(Asset->IsEnabledForProfile(&Unknown));
  QualityProfileCheckSwitch = Saved;
  Asset->MarkForDisposal();
}

TEST(EmitterAssetHooks, TheLegacyByteArrayIsReadAboveFormat38) {
  EmitterAsset* Source = MakeObject<EmitterAsset>();
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Source->Serialize(Writer);
  // All three loads use the same bytes, array included, so the version alone decides whether the
  // array is read.
  for (const int32_t Version : {38, 39, EffectsFormatVersionNumber}) {
    EmitterAsset* Loaded = MakeObject<EmitterAsset>(ObjectFlagLoading);
    MemoryReader Reader(Bytes);
    Reader.SetFormatVersion(EffectsFormatVersion, Version);
    Loaded->Serialize(Reader);
    EXPECT_FALSE(Reader.HasError());
    // At 38 the reader stops before the array and bytes are left over. From 39 on it reads them
    // and reaches the end.
    EXPECT_EQ(Reader.Tell() == int64_t(Bytes.size()), Version > 38) << Version;
    EXPECT_EQ(Loaded->Name, String(u"Emitter"));
    Loaded->MarkForDisposal();
  }
  Source->MarkForDisposal();
}

// The structured form stores the base fields only (no legacy byte array, at
// any version) and declares the module's format key; a load in that form
// reads back exactly what it wrote.
TEST(EmitterAssetHooks, TheStructuredFormStoresNoLegacyBytesAndDeclaresTheKey) {
  EmitterAsset* Source = MakeObject<EmitterAsset>();
  // Differs from the name a new asset gets by default, so finding it after the load proves that it
  // came from the stored bytes.
  Source->Name = String(u"Sparks");
  std::vector<uint8_t> Plain;
  {
    MemoryWriter Writer(Plain);
    Source->Serialize(Writer);
  }
  std::vector<uint8_t> Structured;
  MemoryWriter Writer(Structured);
  {
    ArchiveSlotAdapter Adapter(Writer);
    Source->Serialize(Adapter.GetSlot());
  }
  // The test never gives the writer this key, so it can only have been declared by the asset's own
  // Serialize.
  EXPECT_NE(Writer.GetFormatVersions().Find(EffectsFormatVersion), nullptr);
  EXPECT_LT(Structured.size(), Plain.size()) << "the plain form adds the legacy array";
  for (const int32_t Version : {38, 39, EffectsFormatVersionNumber}) {
    EmitterAsset* Loaded = MakeObject<EmitterAsset>(ObjectFlagLoading);
    MemoryReader Reader(Structured);
    Reader.SetFormatVersion(EffectsFormatVersion, Version);
    {
      ArchiveSlotAdapter Adapter(Reader);
      Loaded->Serialize(Adapter.GetSlot());
    }
    EXPECT_FALSE(Reader.HasError()) << Version;
    // At 39 and above the plain form would go on to read the legacy array. Ending exactly here
    // shows that the structured form does not look for it.
    EXPECT_EQ(Reader.Tell(), int64_t(Structured.size())) << Version;
    EXPECT_EQ(Loaded->Name, String(u"Sparks")) << Version;
    EXPECT_EQ(Loaded->StoredFormatVersion, Version);
    Loaded->MarkForDisposal();
  }
  Source->MarkForDisposal();
}

// A collected emitter asset waits for the render frame in which it was
// collected to end: its render fence completes there, and the next
// collection destroys it (with its scripts, which waited inside it).
TEST(EmitterAssetHooks, ACollectedAssetIsDestroyedOnceItsRenderFenceCompletes) {
  // One collection takes up what is marked, the frame end completes its fences, and the second
  // collection destroys it. Without this, leftovers would change the counts checked below.
  CollectGarbage();  // what earlier tests left
  RenderFrameEnd();
  CollectGarbage();
  // Later counts are taken relative to this one, since objects may still be waiting for other
  // reasons.
  const int32_t WaitingBefore = GetObjectsAwaitingFinalDestroy();
  EmitterAsset* Asset = MakeObject<EmitterAsset>();
  ASSERT_NE(Asset->GpuScript, nullptr);
  WeakObjectReference Weak(Asset);
  Asset->MarkForDisposal();
  CollectGarbage();
  EXPECT_EQ(Weak.Get(true), nullptr) << "collected";
  // The weak reference is already empty, but the asset's memory remains until its final
  // destruction, so the raw pointer can still be read. That ends with the collection that returns
  // 6.
  ASSERT_NE(Asset->DestroyFence.Get(), nullptr);
  EXPECT_FALSE(Asset->IsReadyForFinalDestroy()) << "the frame has not ended";
  EXPECT_EQ(GetObjectsAwaitingFinalDestroy(), WaitingBefore + 6) << "the asset and its five scripts";
  // Another collection within the same frame must change nothing: the end of the frame releases
  // the asset, not the number of collections.
  CollectGarbage();
  EXPECT_EQ(GetObjectsAwaitingFinalDestroy(), WaitingBefore + 6);
  RenderFrameEnd();
  EXPECT_TRUE(Asset->IsReadyForFinalDestroy());
  // The return value counts the objects destroyed, the asset and its five scripts. Asset must not
  // be used after this line.
  EXPECT_EQ(CollectGarbage(), 6);
  EXPECT_EQ(GetObjectsAwaitingFinalDestroy(), WaitingBefore);

  EmitterAsset* Fresh = MakeObject<EmitterAsset>();
  EXPECT_EQ(Fresh->DestroyFence.Get(), nullptr);
  EXPECT_TRUE(Fresh->IsReadyForFinalDestroy()) << "no fence before collection";
  Fresh->MarkForDisposal();
}

// ---------------------------------------------------------------------------
// Attribute record lists and object path settings

TEST(AttributeRecordLists, StoredFromFormat51WithCheckedCounts) {
  AttributeRecordListOwner* Source = MakeObject<AttributeRecordListOwner>();
  for (int32_t I = 0; I < 3; ++I) Source->AttributeRecords.Add(MakeSharedInOneBlock<AttributeRecord, RefMode::ThreadSafe>());
  // Marks the last record, so that the loaded list can be checked for order and content as well as
  // for length.
  Source->AttributeRecords[2]->DataSetName = InternedName(u"Sparks");
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Source->Serialize(Writer);
  struct Case {
    int32_t Version;
    int32_t Expected;
    bool ReadToTheEnd;
  };
  for (const Case& Each : {Case{50, 1, false}, Case{51, 3, true}, Case{EffectsFormatVersionNumber, 3, true}}) {
    AttributeRecordListOwner* Loaded = MakeObject<AttributeRecordListOwner>(ObjectFlagLoading);
    // One record is present before the load. At version 50 it stays as the only one; from 51 on
    // the count is 3 and not 4, so the stored list replaces it. The variant list of scripts is
    // appended instead.
    Loaded->AttributeRecords.Add(MakeSharedInOneBlock<AttributeRecord, RefMode::ThreadSafe>());
    MemoryReader Reader(Bytes);
    Reader.SetFormatVersion(EffectsFormatVersion, Each.Version);
    Loaded->Serialize(Reader);
    EXPECT_FALSE(Reader.HasError());
    EXPECT_EQ(Loaded->AttributeRecords.GetCount(), Each.Expected) << Each.Version << ": nothing read below 51";
    EXPECT_EQ(Reader.Tell() == int64_t(Bytes.size()), Each.ReadToTheEnd);
    if (Each.Expected == 3) {
      EXPECT_EQ(Loaded->AttributeRecords[2]->DataSetName, InternedName(u"Sparks"));
      // This test never sets Names. The first name is one that a record has from its construction.
      EXPECT_EQ(Loaded->AttributeRecords[0]->Names[0], InternedName(u"Position"));
    }
    Loaded->MarkForDisposal();
  }
  // Counts the data cannot hold: the error flag, the list as it was.
  for (const int32_t Count : {-3, 1000000}) {
    std::vector<uint8_t> Bad;
    MemoryWriter BadWriter(Bad);
    Source->ReflectedObject::Serialize(BadWriter);
    int32_t Stored = Count;
    BadWriter.SerializeInt32(Stored);
    AttributeRecordListOwner* Loaded = MakeObject<AttributeRecordListOwner>(ObjectFlagLoading);
    Loaded->AttributeRecords.Add(MakeSharedInOneBlock<AttributeRecord, RefMode::ThreadSafe>());
    MemoryReader Reader(Bad);
    Loaded->Serialize(Reader);
    EXPECT_TRUE(Reader.HasError()) << Count;
    EXPECT_EQ(Loaded->AttributeRecords.GetCount(), 1) << Count;
    Loaded->MarkForDisposal();
  }
  Source->MarkForDisposal();
}

TEST(ObjectPathSettingsHook, KeepsTheNamedObjectOnlyWhenItIsAnEffectAsset) {
  EffectAsset* Effect = MakeObject<EffectAsset>();
  EmitterAsset* Emitter = MakeObject<EmitterAsset>();
  ObjectPathSettings* Template = MakeObject<ObjectPathSettings>();
  Template->Path = ObjectPath::FromObject(Effect);
  // The template is handed to the construction, and the new object is resolved from the template's
  // path at that point. Nothing has to be called afterwards.
  auto* Resolved = static_cast<ObjectPathSettings*>(
      ConstructObject(ObjectPathSettings::StaticClass(), GetDefaultObjectOwner(), nullptr, 0, Template));
  EXPECT_EQ(Resolved->Resolved, Effect);
  // The path now names an object that exists but has another class. The result must be null, not
  // an emitter cast to an effect asset.
  Template->Path = ObjectPath::FromObject(Emitter);
  auto* Other = static_cast<ObjectPathSettings*>(
      ConstructObject(ObjectPathSettings::StaticClass(), GetDefaultObjectOwner(), nullptr, 0, Template));
  EXPECT_EQ(Other->Resolved, nullptr);
  // The five pointers have different types, so the list needs its element type spelled out as
  // their common base.
  for (ReflectedObject* Each : std::initializer_list<ReflectedObject*>{Effect, Emitter, Template, Resolved, Other})
    Each->MarkForDisposal();
}

}  // namespace
