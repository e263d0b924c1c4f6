#pragma once
// A test owner for emitter runtimes: a component with an effect asset whose
// emitter entries point at emitter assets with scripts built from assembler
// text, compiled data per emitter, and the instance that runs them.
//
// Script constants: the global chunk's first float is the frame's delta
// time (p0); the spawn script's parameters start at p576 (after the global,
// instance, owner and emitter chunks), SpawnParameter1 first.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/testing/script_builder.h"
#include "host/io/guid_text.h"

inline constexpr int32_t TestSpawnParameterOffset = 576;

// Particles of two float rows: Age (row 0) and X (row 1).
inline NamedArraySetRecord TestAgeXLayout(const char16_t* Name = u"Particles") {
  return TestLayoutBuilder(Name).Add(u"Age", TestFloatType(), 1, 0).Add(u"X", TestFloatType(), 1, 0).Record;
}

// Spawn: age 0 and X = SpawnParameter1.
inline constexpr const char* TestSpawnScript =
    "outputindex r0, 0, -1\n"
    "output 0, 0, r0, 0.0\n"
    "output 0, 1, r0, p576\n";
// Update: age += delta time, X kept.
inline constexpr const char* TestUpdateScript =
    "input r0, 0, 0\n"
    "input r1, 0, 1\n"
    "add r2, r0, p0\n"
    "outputindex r3, 0, -1\n"
    "output 0, 0, r3, r2\n"
    "output 0, 1, r3, r1\n";

// A bounds calculator over row 1 (x only; y and z are 0).
class TestRowBoundsCalculator : public BoundsCalculator {
 public:
  void Initialize(const ParticleDataSet&) override {}
  void Prepare() override {}
  const BoundsRecord* Compute(const ParticleDataBuffer& Buffer, int32_t Count) override {
    const float* X = Buffer.GetFloatRow(1);
    Result = {{X[0], 0, 0}, {X[0], 0, 0}, 1, {}};
    for (int32_t i = 1; i < Count; ++i) {
      Result.Min.x = X[i] < Result.Min.x ? X[i] : Result.Min.x;
      Result.Max.x = X[i] > Result.Max.x ? X[i] : Result.Max.x;
    }
    return &Result;
  }
  BoundsRecord Result{};
};

class TestBoundsRenderer : public EffectRendererSettings {
 public:
  BoundsCalculator* CreateBoundsCalculator() const override { return new TestRowBoundsCalculator(); }
};

struct TestEmitterOptions {
  const char16_t* Name = u"Emitter";
  const char* SpawnText = TestSpawnScript;
  const char* UpdateText = TestUpdateScript;
  NamedArraySetRecord Layout = TestAgeXLayout();
  uint8_t Target = SimulationTargetCpu;
  bool WithCompiledData = true;
  bool Enabled = true;
  int32_t SpawnSlots = 1;
};

class TestEmitterOwner {
 public:
  TestEmitterOwner()
      : Component(*ConstructObject<EffectComponent>(GetDefaultObjectOwner())), Instance(*new EffectInstance(&Component)) {
    Effect = ConstructObject<EffectAsset>(GetDefaultObjectOwner());
    Component.Asset = Effect;
    Instance.OwnerComponent = &Component;
    Instance.UniqueId = 0x1234;
    Component.Instance = &Instance;
  }
  ~TestEmitterOwner() {
    Instance.EmitterRuntimes.Empty();
    Component.Instance = nullptr;
    delete &Instance;
    Component.MarkForDisposal();
    for (EffectScript* Script : Scripts) Script->MarkForDisposal();
    for (EmitterAsset* Asset : Assets) Asset->MarkForDisposal();
    Effect->MarkForDisposal();
  }
  TestEmitterOwner(const TestEmitterOwner&) = delete;
  TestEmitterOwner& operator=(const TestEmitterOwner&) = delete;

  EffectScript* BuildScript(EmitterAsset* Outer, const char* Text, std::vector<VmVariable> Parameters = {}) {
    EffectScript* Script = NewEffectScript(Outer, nullptr);
    TestScriptDescription Description;
    Description.Usage = 3;
    Description.Parameters = std::move(Parameters);
    VmAssemblyError Error;
    if (!BuildTestScript(*Script, Text, Description, &Error)) BuildErrors.push_back(Error.Text);
    Script->ScriptParameters.ParameterByteSize = Script->ScriptParameters.Data.GetCount();
    Scripts.push_back(Script);
    return Script;
  }

  static VmVariable SpawnParameter(int32_t Index) {
    static const char16_t* Names[3] = {u"SpawnParameter0", u"SpawnParameter1", u"SpawnParameter2"};
    return VmVariable(InternedName(Names[Index]), TestFloatType(), VmTypeKindStruct);
  }
  static VmVariable ExecutionCount() {
    return VmVariable(InternedName(u"ExecutionCount"), TestIntType(), VmTypeKindStruct);
  }

  // An emitter entry named by the text of Id (so handlers can name it as
  // their source), keyed by that name.
  EmitterAsset* AddEmitter(const TestEmitterOptions& Options, Guid Id = {}) {
    EmitterAsset* Asset = ConstructObject<EmitterAsset>(GetDefaultObjectOwner());
    Asset->Name = String(Options.Name);
    Asset->SimulationTarget = Options.Target;
    Asset->SpawnScript.Script = BuildScript(Asset, Options.SpawnText, {SpawnParameter(1)});
    Asset->UpdateScript.Script = BuildScript(Asset, Options.UpdateText);
    Assets.push_back(Asset);
    EffectAssetEmitterEntry& Entry = Effect->Emitters[Effect->Emitters.AddDefaulted()];
    String Text;
    if (!Id.IsValid()) Id = Guid{0xE0, uint32_t(Effect->Emitters.GetCount()), 0, 0};
    Entry.Name = InternedName(GuidToString(Id, Text).GetText());
    Entry.Key = Entry.Name.ToWord();
    Entry.Enabled = Options.Enabled ? 1 : 0;
    Entry.Asset = Asset;
    if (Options.WithCompiledData) {
      EmitterCompiledDataRef Data = MakeSharedInOneBlock<EmitterCompiledData, RefMode::ThreadSafe>();
      Data->SpawnInfoSlotCount = Options.SpawnSlots;
      for (int32_t i = 0; i < 3; ++i) Data->SpawnParameters[i] = SpawnParameter(i);
      Data->ExecutionCountParameter = ExecutionCount();
      Data->Layout = Options.Layout;
      Effect->CompiledData.Add(Data);
    }
    return Asset;
  }

  void Create() {
    Instance.CreateEmitterRuntimes();
    Instance.ComputeEmitterExecutionOrder();
  }
  EmitterRuntime& Runtime(int32_t Index) { return *Instance.EmitterRuntimes[Index].Get(); }
  // An owner of one emitter made from Options.
  EmitterRuntime& CreateSingle(const TestEmitterOptions& Options = {}) {
    AddEmitter(Options);
    Create();
    return Runtime(0);
  }

  // One tick of every emitter in the instance's order.
  void Tick(float DeltaTime) {
    std::memcpy(Instance.GlobalParameters[Instance.CurrentParity()], &DeltaTime, 4);
    for (int32_t Index : Instance.EmitterExecutionOrder) {
      EmitterRuntime& Emitter = Runtime(Index);
      Emitter.PrepareScripts();
      if (Emitter.GetExecutionState() != ExecutionState::Disabled) Emitter.PreTickSpawn(DeltaTime);
    }
  }

  EffectComponent& Component;
  EffectAsset* Effect = nullptr;
  EffectInstance& Instance;
  std::vector<EffectScript*> Scripts;
  std::vector<EmitterAsset*> Assets;
  std::vector<std::string> BuildErrors;  // scripts that did not assemble
};

inline int32_t CurrentCount(const ParticleDataSet& Set) {
  return Set.CurrentBuffer ? Set.CurrentBuffer->NumInstances : 0;
}
