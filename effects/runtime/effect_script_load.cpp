// The stored form of effect scripts and what loading them completes: the
// GPU program variants by format version and usage, and the variant kept
// for the running shader platform.
#include "effects/runtime/effect_script.h"

#include <initializer_list>

#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_asset.h"
#include "host/io/archive.h"
#include "host/render/scene_drawing.h"
#include "host/text/log_line.h"

namespace {

// The least number of bytes one stored program holder takes: two empty
// texts, the words, the two counted arrays, the block, the level values and
// the program byte.
constexpr int64_t MinStoredHolderBytes = 4 + 4 + 8 + 4 + 8 + 16 + 8 + 4 + 4 + 4 + 1 + 4 + 1;

// Versions of the stored data that change what a script carries.
constexpr int32_t FirstVariantsVersion = 5;
// Names with Below are exclusive limits, names with Last inclusive ones. Version 21 still follows
// the usage rule, 22 to 28 follow the emitter rule, and 29 onwards asks IsGpuScriptReady; the
// provider exclusion applies up to 43.
constexpr int32_t AlwaysVariantsBelowVersion = 14;
constexpr int32_t SystemScriptsWithoutVariantsVersion = 15;
constexpr int32_t LastUsageRuleVersion = 21;
constexpr int32_t LastEmitterRuleVersion = 28;
constexpr int32_t ProviderRuleBelowVersion = 44;

// Three format keys of the host's shader system the variants depend on.
Guid ShaderSystemVersionKeys[3] = {
    Guid{0x7C1B2A90u, 0x4E5D11F0u, 0x8A3C6B21u, 0x00000001u},
    Guid{0x7C1B2A90u, 0x4E5D11F0u, 0x8A3C6B21u, 0x00000002u},
    Guid{0x7C1B2A90u, 0x4E5D11F0u, 0x8A3C6B21u, 0x00000003u},
};
// Registration happens during static initialization. The keys are passed by address and defined
// above in the same file, so they are built before this initializer runs.
const bool ShaderSystemVersionsRegistered = [] {
  FormatVersion::Register(&ShaderSystemVersionKeys[0], 1, u"ShaderSystemA");
  FormatVersion::Register(&ShaderSystemVersionKeys[1], 1, u"ShaderSystemB");
  FormatVersion::Register(&ShaderSystemVersionKeys[2], 1, u"ShaderSystemC");
  return true;
}();

void SerializeBlock16(Archive& Ar, RawBytes16& Block) { Ar.Serialize(Block.Bytes, 16); }

bool IsUsage(uint8_t Usage, std::initializer_list<uint8_t> Codes) {
  for (const uint8_t Code : Codes) {
    if (Usage == Code) return true;
  }
  return false;
}

ReflectedClass* FindCachedClass(ReflectedClass*& Cache, const char16_t* Name) {
  // Only a found class is remembered; while the result is null, each call searches again, so a
  // class that appears later is still picked up.
  if (!Cache) Cache = FindClassByName(nullptr, Name, true);
  return Cache;
}

}  // namespace

ReflectedClass* GetEffectsModuleClass184() {
  static ReflectedClass* Cache = nullptr;
  return FindCachedClass(Cache, u"NeighbourGridProvider");
}

ReflectedClass* GetEffectsModuleClass96() {
  static ReflectedClass* Cache = nullptr;
  return FindCachedClass(Cache, u"MeshLodProvider");
}

void ScriptGpuProgramHolder::AssignBindingTexts(const DynArray<TextPairRecord>& Source) {
  // Resetting the list first would empty Source as well if both were the same array.
  if (&Source == &ProgramBindings) return;
  ProgramBindings.Reset();
  ProgramBindings = Source;
}

// Saving and loading share this one sequence, so the order of the calls is the stored format.
// MinStoredHolderBytes adds up the smallest size of these fields, 70 bytes, and must change along
// with them. The binding texts and Parameters are not part of the sequence.
void ScriptGpuProgramHolder::Serialize(Archive& Ar) {
  Ar.SerializeString(SourceName);
  Ar.SerializeString(EntryName);
  Ar.SerializeUInt64(Word2);
  SerializeArray(Ar, Entries3, 16, SerializeBlock16);
  Ar.SerializeUInt64(Word5);
  SerializeBlock16(Ar, Block7);
  Ar.SerializeUInt64(Word9);
  SerializeArrayBlock(Ar, Bytes10);
  Ar.SerializeInt32(HostFeatureLevel);
  Ar.SerializeInt32(Value49);
  Ar.SerializeUInt8(FlagBits);
  Ar.SerializeString(Name18);
  uint8_t HasProgram = Program ? 1 : 0;
  Ar.SerializeUInt8(HasProgram);
  if (!HasProgram) return;
  // When saving, the target comes from the program. When loading into a new holder, -1 and 0 are
  // placeholders that the next two calls overwrite.
  int32_t Platform = Program ? Program->ShaderPlatform : -1;
  int32_t Level = Program ? Program->FeatureLevel : 0;
  Ar.SerializeInt32(Platform);
  Ar.SerializeInt32(Level);
  // After a failed read the target values mean nothing, so no entry is created from them.
  if (Ar.IsLoading() && !Ar.HasError()) SetProgram(SharedShaderEntry::CreateShared(Platform, Level));
}

bool EffectScript::CarriesVariants(int32_t Version) const {
  bool Carries = false;
  if (Version <= LastUsageRuleVersion) {
    // Usages below 3 carry none. Usage 11 carries variants at version 14 but not from 15 on; usage
    // 9 carries them at version 20 but not at 21.
    Carries = !(Usage < 3 ||
                (Version >= SystemScriptsWithoutVariantsVersion &&
                 IsUsage(Usage, {EffectScriptUsageSystemSpawn, EffectScriptUsageSystemUpdate})) ||
                (Version == LastUsageRuleVersion && IsUsage(Usage, {5, 9, 10})));
  } else if (Version <= LastEmitterRuleVersion) {
    // Here the answer depends on the owner: the script must sit directly inside an emitter with a
    // non-zero SimulationTarget and have usage 3 or 4.
    const auto* Emitter = CastObject<EmitterAsset>(GetOuter());
    Carries = Emitter && Emitter->SimulationTarget != 0 && IsUsage(Usage, {3, 4});
  } else {
    Carries = IsGpuScriptReady();
  }
  if (Carries && Version < ProviderRuleBelowVersion) {
    ReflectedClass* Excluded[2] = {GetEffectsModuleClass184(), GetEffectsModuleClass96()};
    for (const ScriptProviderInfo& Info : Executable.DataInterfaceInfo) {
      for (ReflectedClass* Class : Excluded) {
        // The null test keeps a provider without a class from matching a class that was not found.
        if (Class && Info.Class == Class) return false;
      }
    }
  }
  return Carries;
}

void EffectScript::SerializeGpuProgramVariants(Archive& Ar, DynArray<ScriptGpuProgramHolder>& List) {
  Ar.DeclareFormatVersion(EffectsFormatVersion);
  for (const Guid& Key : ShaderSystemVersionKeys) Ar.DeclareFormatVersion(Key);
  int32_t Count = 0;
  if (!Ar.IsLoading()) {
    // Variants are compiled again for the data's target; none is stored.
    Ar.SerializeInt32(Count);
    return;
  }
  // The minimum size limits the count before anything is allocated: three holders need at least
  // 210 bytes of remaining data.
  if (!SerializeArrayCount(Ar, Count, int64_t(sizeof(ScriptGpuProgramHolder)), MinStoredHolderBytes)) return;
  for (int32_t Index = 0; Index < Count; ++Index) {
    ScriptGpuProgramHolder Loaded;
    Loaded.Serialize(Ar);
    if (Ar.HasError()) return;  // a half-read holder is not kept
    // The list receives a copy with its own program reference; the one held by Loaded is released
    // at the end of the pass. Holders read before an error stay in the list.
    List.Add(Loaded);
  }
}

void EffectScript::Serialize(Archive& Ar) {
  Ar.DeclareFormatVersion(EffectsFormatVersion);
  const int32_t Version = Ar.GetFormatVersion(EffectsFormatVersion);
  ReflectedObject::Serialize(Ar);
  if (Ar.HasError()) return;
  // Asked after the base class has handled the reflected fields, because the rule depends on
  // Usage. Saving and loading must reach the same answer, or the reader would take the list's
  // count from unrelated data.
  const bool Carries = CarriesVariants(Version);
  if (!Ar.IsLoading()) {
    if (Carries) SerializeGpuProgramVariants(Ar, ProgramVariants);
    return;
  }
  // Version 4 and older never has a list, 5 to 13 has one whatever the rule says, and from 14 on
  // the rule decides.
  if (Version >= FirstVariantsVersion && (Version < AlwaysVariantsBelowVersion || Carries)) {
    SerializeGpuProgramVariants(Ar, ProgramVariants);
  }
}

void EffectScript::AfterLoad() {
  ReflectedObject::AfterLoad();
  // Sorting precedes AddBinding, so the binding is made against lists already in name order. The
  // stored bindings are emptied only after that call, which receives their address.
  SortParameterRecordsByName(Parameters.Variables);
  SortParameterRecordsByName(ScriptParameters.Variables);
  Parameters.AddBinding(ScriptParameters, StoredBindings.IsEmpty() ? nullptr : &StoredBindings);
  StoredBindingsApplied |= 1;
  StoredBindings.Empty();
  for (ReflectedObject* Dependency : DependencyObjects) {
    if (Dependency) Dependency->AfterLoadIfNeeded();
  }
  const int32_t Platform = GetCurrentShaderPlatform();
  // The first variant for the running platform with a valid level wins and ends the loop. Variants
  // without a program or for another platform are passed over.
  for (ScriptGpuProgramHolder& Variant : ProgramVariants) {
    SharedShaderEntry* Program = Variant.Program;
    if (!Program || Program->ShaderPlatform != Platform) continue;
    const int32_t Level = Program->FeatureLevel;
    // Level indexes PerLevelGpuPrograms, which has five slots, so 5 or -1 would fall outside the
    // array. The loop goes on, as a later variant may still fit.
    if (Level < 0 || Level >= FeatureLevelCount) {
      LogMessage(u"A stored GPU program names a feature level outside 0 to 4: the variant is not kept",
                 LogVerbosity::Warning, u"Effects");
      continue;
    }
    GpuProgram = Variant;
    ScriptGpuProgramHolder*& Holder = PerLevelGpuPrograms[Level];
    if (!Holder) Holder = new ScriptGpuProgramHolder();
    // The level's holder takes its own reference, so the program outlives a later change to
    // GpuProgram or the variant list.
    Holder->SetProgram(Program);
    Holder->FlagBits |= 1;
    Holder->Parameters = Variant.Parameters;
    // This must follow the assignment of Variant, which replaces the binding texts with the
    // variant's own. Stored holders carry none, so the executable's texts are put in afterwards.
    GpuProgram.AssignBindingTexts(Executable.BindingTexts);
    break;
  }
  // Runs whether or not a GPU variant was taken, since it concerns the processor's bytecode.
  RequestOptimizedByteCode();
}
