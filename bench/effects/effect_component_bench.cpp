// The effect component's override setter and its pool against their
// baselines; see README.md.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "effects/runtime/testing/component_type_pairs.h"
#include "effects/runtime/testing/effect_world.h"

namespace {

std::vector<InternedName> ParameterNames(int32_t Count) {
  std::vector<InternedName> Names;
  for (int32_t i = 0; i < Count; ++i) {
    const std::u16string Text = u"User.Param" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                std::u16string(1, char16_t(u'a' + i / 26));
    Names.push_back(InternedName(Text.c_str()));
  }
  return Names;
}

// SetOverrideFloat on parameters the store already holds.
void BM_SetOverrideFloat(benchmark::State& State) {
  ComponentTypePairsScope Types;
  EffectWorld Effect(1.0f, 1.0e9f, 1, false);
  EffectComponent& Component = *Effect.Components[0];
  const std::vector<InternedName> Names = ParameterNames(int32_t(State.range(0)));
  for (const InternedName& Name : Names) Component.SetOverrideFloat(Name, 0.0f);
  float Value = 0.0f;
  for (auto _ : State) {
    for (const InternedName& Name : Names) Component.SetOverrideFloat(Name, Value);
    Value += 1.0f;
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(Names.size()));
}
BENCHMARK(BM_SetOverrideFloat)->Arg(8)->Arg(64);

// Baseline: the same values assigned in a map keyed by name.
void BM_UnorderedMapAssign(benchmark::State& State) {
  std::unordered_map<std::u16string, float> Map;
  std::vector<std::u16string> Names;
  for (const InternedName& Name : ParameterNames(int32_t(State.range(0)))) {
    Names.push_back(std::u16string(Name.ToString().GetText()));
    Map[Names.back()] = 0.0f;
  }
  float Value = 0.0f;
  for (auto _ : State) {
    for (const std::u16string& Name : Names) Map[Name] = Value;
    Value += 1.0f;
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(Names.size()));
}
BENCHMARK(BM_UnorderedMapAssign)->Arg(8)->Arg(64);

// A hand-out from the scene's pool and its return.
void BM_PoolAcquireReturn(benchmark::State& State) {
  EffectWorld Effect(1.0f, 1.0e9f, 0);
  Effect.Builder.Asset->PoolSize = 4;
  EffectComponentPool& Pool = *FindSceneEffectRegistry(Effect.Scene)->ComponentPool;
  Pool.ReturnComponent(Pool.AcquireComponent(Effect.Builder.Asset, Effect.Scene, PoolModeAutoRelease));
  for (auto _ : State) {
    EffectComponent* Component = Pool.AcquireComponent(Effect.Builder.Asset, Effect.Scene, PoolModeAutoRelease);
    Component->RegisterWithWorld(Effect.Scene);
    Pool.ReturnComponent(Component);
  }
}
BENCHMARK(BM_PoolAcquireReturn);

// Baseline: constructing a component and destroying it.
void BM_ConstructDestroy(benchmark::State& State) {
  EffectWorld Effect(1.0f, 1.0e9f, 0);
  int32_t Made = 0;
  for (auto _ : State) {
    auto* Component = ConstructObject<EffectComponent>(Effect.Scene);
    Component->AutoActivate = false;
    Component->SetEffectAsset(Effect.Builder.Asset);
    Component->RegisterWithWorld(Effect.Scene);
    Component->Destroy(false);
    // Collect now and then, as a running program would, so that the object
    // table does not grow without bound.
    if (++Made % 256 == 0) CollectGarbage();
  }
}
BENCHMARK(BM_ConstructDestroy);

}  // namespace

BENCHMARK_MAIN();
