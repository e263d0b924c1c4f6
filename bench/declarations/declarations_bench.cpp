#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "declarations/gpu/declaration_runner.h"
#include "host/render_programs.h"
#include "host/exit_list.h"
#include "host/render_device.h"

namespace {

void BM_RunDeclarations(benchmark::State& State) {
  InitializeGpuDevice();
  const DeclarationUnitList List = GetDeclarationUnits();
  int64_t Declarations = 0;
  for (auto _ : State) {
    OpenExitJournal();
    RunAllDeclarationUnits();
    RunExitJournal();
    ResetGpuDeviceCounters();
    for (int32_t i = 0; i < List.Count; ++i) Declarations += List.Units[i]->StepCount;
  }
  State.SetItemsProcessed(Declarations);
}
BENCHMARK(BM_RunDeclarations)->Unit(benchmark::kMicrosecond);

// The same registrations into minimal registries: a map per kind keyed the
// way the host finds each (name or storage), a list of exit steps.
struct MapRegistries {
  std::unordered_map<std::u16string, const ProgramTypeRecord*> TypesByName;
  std::unordered_map<const void*, const ProgramTypeRecord*> TypesByStorage;
  std::unordered_map<std::u16string, std::vector<GpuParameterStructMember>> Structs;
  std::unordered_map<std::u16string, int32_t> Settings;
  std::unordered_map<const void*, std::vector<uint8_t>> States;
  std::unordered_map<const void*, int32_t> Others;
  std::vector<std::pair<void (*)(MapRegistries&, const void*), const void*>> Exit;
};

void RunBaselineStep(MapRegistries& R, const DeclarationUnit& U, const DeclarationStep& Step) {
  switch (Step.Kind) {
    case DeclarationKind::ProgramType: {
      const ProgramTypeRecord& P = U.Programs[Step.Row];
      R.TypesByName.emplace(P.Name, &P);
      R.TypesByStorage.emplace(P.Storage, &P);
      R.Exit.push_back({[](MapRegistries& M, const void* G) {
                          M.TypesByName.erase(static_cast<const ProgramTypeRecord*>(G)->Name);
                          M.TypesByStorage.erase(static_cast<const ProgramTypeRecord*>(G)->Storage);
                        },
                        &P});
      break;
    }
    case DeclarationKind::StructType: {
      const StructTypeRecord& S = U.Structs[Step.Row];
      std::vector<GpuParameterStructMember> Members;
      for (const MemberAppenderLink* L = S.LastMember; L; L = L->Previous) {
        Members.push_back({MemberNames[L->NameIndex], L->KindText, L->MemberOffset, L->TypeCode, {}, L->MemberFlag,
                           1, L->ComponentCount, 0, nullptr});
      }
      R.Structs.emplace(S.Name, std::vector<GpuParameterStructMember>(Members.rbegin(), Members.rend()));
      R.Exit.push_back({[](MapRegistries& M, const void* G) {
                          M.Structs.erase(static_cast<const StructTypeRecord*>(G)->Name);
                        },
                        &S});
      break;
    }
    case DeclarationKind::StateObject: {
      const StateObjectRecord& S = U.States[Step.Row];
      R.States.emplace(S.Storage, std::vector<uint8_t>(S.Bytes, S.Bytes + S.Size));
      R.Exit.push_back({[](MapRegistries& M, const void* G) { M.States.erase(G); }, S.Storage});
      break;
    }
    case DeclarationKind::Setting: {
      const SettingRecord& S = U.Settings[Step.Row];
      R.Settings.emplace(S.Name, S.IntDefault);
      R.Exit.push_back({[](MapRegistries& M, const void* G) {
                          M.Settings.erase(static_cast<const SettingRecord*>(G)->Name);
                        },
                        &S});
      break;
    }
    default:
      R.Others.emplace(&Step, int32_t(Step.Kind));
      R.Exit.push_back({[](MapRegistries& M, const void* G) { M.Others.erase(G); }, &Step});
      break;
  }
}

void BM_RunDeclarationsMapBaseline(benchmark::State& State) {
  const DeclarationUnitList List = GetDeclarationUnits();
  int64_t Declarations = 0;
  MapRegistries Registries;
  for (auto _ : State) {
    for (int32_t u = 0; u < List.Count; ++u) {
      const DeclarationUnit& Unit = *List.Units[u];
      for (int32_t s = 0; s < Unit.StepCount; ++s) RunBaselineStep(Registries, Unit, Unit.Steps[s]);
      Declarations += Unit.StepCount;
    }
    while (!Registries.Exit.empty()) {
      auto Step = Registries.Exit.back();
      Registries.Exit.pop_back();
      Step.first(Registries, Step.second);
    }
    benchmark::DoNotOptimize(Registries.TypesByName.size());
  }
  State.SetItemsProcessed(Declarations);
}
BENCHMARK(BM_RunDeclarationsMapBaseline)->Unit(benchmark::kMicrosecond);

// --- FindShader ------------------------------------------------------------------

struct PairHash {
  size_t operator()(const std::pair<const void*, int32_t>& Key) const {
    return std::hash<const void*>()(Key.first) * 31 + size_t(Key.second);
  }
};

struct ShaderFixture {
  ShaderFixture() : Map(0) {
    InitializeGpuDevice();
    RunAllDeclarationUnits();  // stays declared for the process
    Map.CompileAll();
    const DeclarationUnitList List = GetDeclarationUnits();
    for (int32_t u = 0; u < List.Count; ++u) {
      const DeclarationUnit& Unit = *List.Units[u];
      for (int32_t s = 0; s < Unit.StepCount; ++s) {
        if (Unit.Steps[s].Kind != DeclarationKind::ProgramType) continue;
        const auto* Type = static_cast<const GpuProgramType*>(Unit.Programs[Unit.Steps[s].Row].Storage);
        for (int32_t p = 0; p < Type->PermutationCount; ++p) {
          ShaderObject* Found = nullptr;
          ShaderMap::FindShader(Map, Found, Type, p);
          Keys.push_back({Type, p});
          Baseline.emplace(Keys.back(), Found);
        }
      }
    }
    // A fixed scattered order, the same for both.
    for (size_t i = 0; i < Keys.size(); ++i) std::swap(Keys[i], Keys[(i * 7919) % Keys.size()]);
  }
  ShaderMap Map;
  std::vector<std::pair<const void*, int32_t>> Keys;
  std::unordered_map<std::pair<const void*, int32_t>, ShaderObject*, PairHash> Baseline;
};

ShaderFixture& Shaders() {
  static ShaderFixture* Fixture = new ShaderFixture;
  return *Fixture;
}

void BM_FindShader(benchmark::State& State) {
  ShaderFixture& F = Shaders();
  size_t i = 0;
  for (auto _ : State) {
    const auto& Key = F.Keys[i++ % F.Keys.size()];
    ShaderObject* Found = nullptr;
    benchmark::DoNotOptimize(
        ShaderMap::FindShader(F.Map, Found, static_cast<const GpuProgramType*>(Key.first), Key.second));
  }
}
BENCHMARK(BM_FindShader);

void BM_FindShaderMapBaseline(benchmark::State& State) {
  ShaderFixture& F = Shaders();
  size_t i = 0;
  for (auto _ : State) {
    const auto& Key = F.Keys[i++ % F.Keys.size()];
    auto It = F.Baseline.find(Key);
    benchmark::DoNotOptimize(It == F.Baseline.end() ? nullptr : It->second);
  }
}
BENCHMARK(BM_FindShaderMapBaseline);

}  // namespace

BENCHMARK_MAIN();
