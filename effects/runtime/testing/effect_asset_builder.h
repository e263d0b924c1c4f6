#pragma once
// Builds whole effect assets for tests: the system spawn and update scripts
// with the system data and input layouts, CPU emitters with their scripts,
// compiled data and spawn-request variables, and the user parameters each
// instance copies. Scripts are assembler text (testing/script_builder.h).
//
// The system scripts' data-set slots: 0 is the system data (one row per
// instance), 1 the script's per-instance inputs. Their constants start with
// the 16-byte global block: p0 is the pass's delta time.
#include <cstring>
#include <string>
#include <vector>

#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_batch.h"
#include "effects/runtime/emitter_asset.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/testing/script_builder.h"

// The value type of a spawn request: two floats (Parameter1, Parameter2),
// then two ints (Count, Parameter0).
inline const ReflectedStruct* TestSpawnRequestType() { return TestVmType(u"TestVmSpawnRequest", 16); }

class TestEffectAssetBuilder {
 public:
  TestEffectAssetBuilder() { Asset = ConstructObject<EffectAsset>(GetDefaultObjectOwner()); }
  ~TestEffectAssetBuilder() {
    for (ReflectedObject* Object : Objects) Object->MarkForDisposal();
    Asset->MarkForDisposal();
  }
  TestEffectAssetBuilder(const TestEffectAssetBuilder&) = delete;
  TestEffectAssetBuilder& operator=(const TestEffectAssetBuilder&) = delete;

  EffectScript* BuildScript(ReflectedObject* Outer, const char* Text, uint8_t Usage,
                            std::vector<VmVariable> Parameters = {}) {
    EffectScript* Script = NewEffectScript(Outer, nullptr);
    TestScriptDescription Description;
    Description.Usage = Usage;
    Description.Parameters = std::move(Parameters);
    VmAssemblyError Error;
    if (!BuildTestScript(*Script, Text, Description, &Error)) Errors.push_back(Error.Text);
    Script->ScriptParameters.ParameterByteSize = Script->ScriptParameters.Data.GetCount();
    Objects.push_back(Script);
    return Script;
  }

  // The system scripts and the layouts they read and write.
  void SetSystemScripts(const char* SpawnText, const char* UpdateText, const NamedArraySetRecord& SystemData,
                        const NamedArraySetRecord& SpawnInputs, const NamedArraySetRecord& UpdateInputs) {
    Asset->SystemSpawnScript = BuildScript(Asset, SpawnText, EffectScriptUsageSystemSpawn);
    Asset->SystemUpdateScript = BuildScript(Asset, UpdateText, EffectScriptUsageSystemUpdate);
    Asset->SystemDataLayout = SystemData;
    Asset->SpawnInputLayout = SpawnInputs;
    Asset->UpdateInputLayout = UpdateInputs;
  }

  // A CPU emitter named Name whose state and spawn request are the system
  // data variables "<Name>.ExecutionState" and "<Name>.SpawnRequest".
  EmitterAsset* AddEmitter(const char16_t* Name, const char* SpawnText, const char* UpdateText,
                           const NamedArraySetRecord& Particles) {
    EmitterAsset* Emitter = ConstructObject<EmitterAsset>(GetDefaultObjectOwner());
    Emitter->Name = String(Name);
    Emitter->SimulationTarget = SimulationTargetCpu;
    Emitter->SpawnScript.Script = BuildScript(Emitter, SpawnText, 3);
    Emitter->UpdateScript.Script = BuildScript(Emitter, UpdateText, 3);
    std::u16string Request(Name);
    Request += u".SpawnRequest";
    Emitter->SpawnRequestVariables.Add(
        VmVariable(InternedName(Request.c_str()), TestSpawnRequestType(), VmTypeKindStruct));
    Objects.push_back(Emitter);
    EffectAssetEmitterEntry& Entry = Asset->Emitters[Asset->Emitters.AddDefaulted()];
    Entry.Name = InternedName(Name);
    Entry.Key = 0xE000 + uint64_t(Asset->Emitters.GetCount());
    Entry.Asset = Emitter;
    EmitterCompiledDataRef Data = MakeSharedInOneBlock<EmitterCompiledData, RefMode::ThreadSafe>();
    Data->SpawnInfoSlotCount = 1;
    Data->Layout = Particles;
    Asset->CompiledData.Add(Data);
    return Emitter;
  }

  // A float user parameter every instance starts with.
  void AddUserFloat(const char16_t* Name, float Value) {
    VmVariable Variable(InternedName(Name), TestFloatType(), VmTypeKindStruct);
    int32_t Slot = -1;
    Asset->ExposedParameters.AddVariable(Variable, false, true, &Slot);
    if (Slot >= 0) std::memcpy(Asset->ExposedParameters.Data.GetData() + Slot, &Value, 4);
  }
  void SetUserFloat(const char16_t* Name, float Value) {
    const int32_t* Slot =
        Asset->ExposedParameters.FindVariable(VmVariable(InternedName(Name), TestFloatType(), VmTypeKindStruct));
    if (Slot && *Slot >= 0) std::memcpy(Asset->ExposedParameters.Data.GetData() + *Slot, &Value, 4);
  }

  // A function provider user parameter (each instance's copy names the
  // same provider object).
  void AddUserProvider(const char16_t* Name, ReflectedObject* Provider) {
    VmVariable Variable(InternedName(Name), Provider->GetClass(), VmTypeKindObject);
    int32_t Slot = -1;
    Asset->ExposedParameters.AddVariable(Variable, false, true, &Slot);
    if (Slot >= 0) Asset->ExposedParameters.ProviderObjects[Slot] = Provider;
  }

  EffectAsset* Asset = nullptr;
  std::vector<ReflectedObject*> Objects;
  std::vector<std::string> Errors;  // scripts that did not assemble
};
