// The order in which an instance runs its emitters: every emitter after the
// emitters whose output it reads (through a function provider or as the
// source of its event handlers). Depth 1 = depends on nothing; otherwise 1
// + the deepest dependency. A cycle stops the depth search where it was
// found: emitters not yet reached keep -1 and those on the failing path 0,
// so they sort first; nothing is reported.
#include <cstring>

#include "core/sorting.h"
#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/function_provider.h"
#include "host/io/guid_text.h"

namespace {

// Up to 32 emitters the matrix (32 x 32 bits) and the depths stay inline.
struct EmitterDependencies {
  int32_t Count = 0;
  InlineDynArray<uint32_t, 32> Words;
  InlineDynArray<int32_t, 32> Depth;

  bool Get(int32_t Row, int32_t Column) const {
    const int64_t Bit = int64_t(Row) * Count + Column;
    return (Words[int32_t(Bit >> 5)] >> (Bit & 31)) & 1u;
  }
  void Set(int32_t Row, int32_t Column) {
    const int64_t Bit = int64_t(Row) * Count + Column;
    Words[int32_t(Bit >> 5)] |= 1u << (Bit & 31);
  }
  // False when the search met an emitter on its own path.
  bool ComputeDepth(int32_t Emitter) {
    Depth[Emitter] = 0;
    int32_t Deepest = 0;
    for (int32_t j = 0; j < Count; ++j) {
      if (!Get(Emitter, j)) continue;
      if (Depth[j] == 0) return false;
      if (Depth[j] < 0 && !ComputeDepth(j)) return false;
      if (Depth[j] > Deepest) Deepest = Depth[j];
    }
    Depth[Emitter] = Deepest + 1;
    return true;
  }
};

void GatherProviderDependencies(EffectInstance& Instance, const VariableStore& Store,
                                DynArray<EmitterRuntime*>& Dependencies) {
  for (ReflectedObject* Object : Store.ProviderObjects) {
    const FunctionProvider* Provider = CastObject<FunctionProvider>(Object);
    if (!Provider) continue;
    Provider->AppendEmitterDependencies(Instance.FindProviderInstanceData(Provider), &Instance, Dependencies);
  }
}

void GatherEventSourceDependencies(EffectInstance& Instance, const EmitterRuntime& Runtime,
                                   DynArray<EmitterRuntime*>& Dependencies) {
  const EffectAsset* Effect = Instance.GetEffectAsset();
  if (!Runtime.Asset || !Effect) return;
  String Text;
  String Name;
  for (const EmitterEventHandlerEntry& Handler : Runtime.Asset->EventHandlers) {
    if (!Handler.SourceEmitterId.IsValid()) continue;
    GuidToString(Handler.SourceEmitterId, Text);
    for (int32_t k = 0; k < Effect->Emitters.GetCount() && k < Instance.EmitterRuntimes.GetCount(); ++k) {
      Effect->Emitters[k].Name.ToString(Name);
      if (Name == Text) {
        Dependencies.Add(Instance.EmitterRuntimes[k].Get());
        break;
      }
    }
  }
}

}  // namespace

void EffectInstance::ComputeEmitterExecutionOrder() {
  const int32_t Count = EmitterRuntimes.GetCount();
  EmitterExecutionOrder.SetCountZeroedElem(Count, true);
  if (Count == 0) return;
  EmitterDependencies Graph;
  Graph.Count = Count;
  Graph.Words.AddZeroed(int32_t((int64_t(Count) * Count + 31) / 32));
  Graph.Depth.AddZeroed(Count);
  DynArray<EmitterRuntime*> Dependencies;
  Dependencies.Reserve(3 * Count);
  bool AnyDependency = false;
  for (int32_t d = 0; d < Count; ++d) {
    EmitterExecutionOrder[d] = d;
    Graph.Depth[d] = -1;
    Dependencies.Reset();
    EmitterRuntime* Runtime = EmitterRuntimes[d].Get();
    if (!Runtime) continue;
    if (Runtime->Asset && Runtime->Asset->SimulationTarget == SimulationTargetGpu && Runtime->GpuRecord) {
      GatherProviderDependencies(*this, Runtime->GpuRecord->Parameters, Dependencies);
    } else {
      GatherProviderDependencies(*this, Runtime->SpawnContext.Parameters, Dependencies);
      GatherProviderDependencies(*this, Runtime->UpdateContext.Parameters, Dependencies);
      GatherEventSourceDependencies(*this, *Runtime, Dependencies);
    }
    for (EmitterRuntime* Dependency : Dependencies) {
      int32_t j = 0;
      while (j < Count && EmitterRuntimes[j].Get() != Dependency) ++j;
      if (j == Count || j == d) continue;
      Graph.Set(d, j);
      AnyDependency = true;
    }
  }
  if (!AnyDependency) return;
  for (int32_t i = 0; i < Count; ++i) {
    if (Graph.Depth[i] >= 0) continue;
    if (!Graph.ComputeDepth(i)) break;
  }
  SortEmitterOrderByDepth(EmitterExecutionOrder.GetData(), Count, Graph.Depth.GetData());
}

void SortEmitterOrderByDepth(int32_t* Order, int32_t Count, const int32_t* Depth) {
  IntroSort(Order, Count, [Depth](int32_t A, int32_t B) { return Depth[A] < Depth[B]; });
}

void SortIndicesByDescendingKey(int32_t* Indices, int32_t Count, const uint8_t* Keys) {
  auto Key = [Keys](int32_t Index) {
    float Value;
    std::memcpy(&Value, Keys + 8 * int64_t(Index), 4);
    return Value;
  };
  IntroSort(Indices, Count, [&Key](int32_t A, int32_t B) { return Key(A) > Key(B); });
}
