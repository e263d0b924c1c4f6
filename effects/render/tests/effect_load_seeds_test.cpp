// The inputs of the effect data loading fuzz target, saved from objects at
// several forced versions: each loads as the kind it was saved from. With
// EFFECT_FUZZ_SEED_DIR set the test also writes them there (the fuzz
// target's seed directory is made so).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "effects/render/testing/effect_load_input.h"
#include "effects/runtime/variable_triple.h"
#include "host/render/scene_drawing.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/vm_type_registry.h"

namespace {

std::vector<uint8_t> SavedScriptBytes(int32_t VariantCount) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  auto* Script = ConstructObject<EffectScript>(GetDefaultObjectOwner());
  Script->Usage = 4;
  Script->ReflectedObject::Serialize(Writer);
  Writer.SerializeInt32(VariantCount);
  for (int32_t I = 0; I < VariantCount; ++I) {
    ScriptGpuProgramHolder Holder;
    Holder.EntryName = String(u"Main");
    Holder.SetProgram(SharedShaderEntry::CreateShared(GetCurrentShaderPlatform(), I));
    Holder.Serialize(Writer);
  }
  Script->MarkForDisposal();
  return Bytes;
}

std::vector<uint8_t> SavedCardSettingsBytes() {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  const int Platform = 1;
  Writer.SetTargetPlatform(&Platform);
  auto* Settings = ConstructObject<EffectRendererSettingsC>(GetDefaultObjectOwner());
  Settings->GridSize = Vector2{2, 2};
  for (int32_t I = 0; I < 8; ++I) Settings->GridItems.Add(Vector2{float(I), 0});
  // Named bindings, one with value bytes, so that the stored triples are
  // in the input.
  Settings->SetDefaultBindings();
  Settings->Bindings[4].Default.AllocateValue();
  Settings->Serialize(Writer);
  Settings->MarkForDisposal();
  return Bytes;
}

std::vector<uint8_t> SavedRecordBytes() {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  auto* Records = ConstructObject<AttributeRecordListOwner>(GetDefaultObjectOwner());
  for (int32_t I = 0; I < 2; ++I) Records->AttributeRecords.Add(MakeSharedInOneBlock<AttributeRecord, RefMode::ThreadSafe>());
  Records->Serialize(Writer);
  Records->MarkForDisposal();
  return Bytes;
}

TEST(EffectLoadSeeds, SavedInputsLoadAsTheirKindAtEachVersion) {
  InitVmTypeCache();
  BuildWellKnownAttributes();
  BuildStaticAttributeVariableMaps();
  struct Seed {
    std::string Name;
    std::vector<uint8_t> Input;
    uint32_t Bit;
  };
  std::vector<Seed> Seeds;
  for (const int32_t Version : {4, 13, 21, 28, 44, 51, 52, 55, EffectsFormatVersionNumber}) {
    // Scripts stored before 14 always carry their variants.
    const int32_t Variants = Version >= 5 && Version < 14 ? 2 : (Version >= 5 && Version <= 21 ? 1 : 0);
    Seeds.push_back({"script_" + std::to_string(Version), MakeEffectDataInput(Version, SavedScriptBytes(Variants)), 1});
  }
  for (const int32_t Version : {51, 52, EffectsFormatVersionNumber}) {
    Seeds.push_back({"card_settings_" + std::to_string(Version), MakeEffectDataInput(Version, SavedCardSettingsBytes()), 2});
    Seeds.push_back({"records_" + std::to_string(Version), MakeEffectDataInput(Version, SavedRecordBytes()), 4});
  }
  Seeds.push_back({"empty", MakeEffectDataInput(0, {}), 0});
  const char* Directory = std::getenv("EFFECT_FUZZ_SEED_DIR");
  for (const Seed& Each : Seeds) {
    const uint32_t Errors = LoadEffectDataInput(Each.Input.data(), Each.Input.size());
    EXPECT_EQ(Errors & Each.Bit, 0u) << Each.Name;
    if (!Directory) continue;
    const std::string Path = std::string(Directory) + "/" + Each.Name + ".bin";
    if (FILE* File = std::fopen(Path.c_str(), "wb")) {
      std::fwrite(Each.Input.data(), 1, Each.Input.size(), File);
      std::fclose(File);
    }
  }
  // Too short to name a version: every read fails.
  const uint8_t Short[2] = {1, 2};
  EXPECT_EQ(LoadEffectDataInput(Short, 2), 7u);
}

}  // namespace
