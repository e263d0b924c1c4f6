#include "effects/runtime/emitter_asset.h"

#include <mutex>

#include "core/sorting.h"
#include "effects/runtime/effect_script.h"
#include "platform/crt_random.h"

DEFINE_REFLECTED_CLASS(EmitterAsset, u"/Script/Effects", 0)

int32_t EffectRendererSettings::CountBoundComponents(const EffectRendererSettings& Settings,
                                                     const ParticleDataSet& Set) {
  // Rows already counted, as bits; data sets have few components.
  DynArray<uint8_t> FloatSeen;
  DynArray<uint8_t> IntSeen;
  FloatSeen.SetCountZeroedElem(int32_t(Set.FloatComponentCount), false);
  IntSeen.SetCountZeroedElem(int32_t(Set.IntComponentCount), false);
  int32_t Floats = 0;
  int32_t Ints = 0;
  for (const VmVariable& Binding : Settings.AttributeBindings) {
    const DataSetLayoutEntry* Entry = Set.FindVariableLayout(Binding);
    if (!Entry) continue;
    for (int32_t i = 0; i < Entry->GetFloatCount(); ++i) {
      const int32_t Row = int32_t(Entry->FloatComponentStart) + i;
      if (FloatSeen.IsValidIndex(Row) && !FloatSeen[Row]) {
        FloatSeen[Row] = 1;
        ++Floats;
      }
    }
    for (int32_t i = 0; i < Entry->GetIntCount(); ++i) {
      const int32_t Row = int32_t(Entry->IntComponentStart) + i;
      if (IntSeen.IsValidIndex(Row) && !IntSeen[Row]) {
        IntSeen[Row] = 1;
        ++Ints;
      }
    }
  }
  return Floats > Ints ? Floats : Ints;
}

void EmitterAsset::CollectScripts(DynArray<EffectScript*>& Out, bool SkipExtra) const {
  Out.Add(SpawnScript.Script);
  Out.Add(UpdateScript.Script);
  if (!SkipExtra) {
    Out.Add(ExtraScripts[0].Script);
    Out.Add(ExtraScripts[1].Script);
  }
  for (const EmitterEventHandlerEntry& Handler : EventHandlers)
    if (Handler.Script) Out.Add(Handler.Script);
  if (!SkipExtra) {
    for (const GpuStageObject* Stage : GpuStages)
      if (Stage && Stage->Script) Out.Add(Stage->Script);
  }
  if (SimulationTarget == SimulationTargetGpu) Out.Add(GpuScript);
}

int32_t EmitterAsset::GetAllocationEstimate() {
  if (AllocationMode == 1) return FixedAllocationCount;
  if (!EstimateDirty.load(std::memory_order_acquire)) return CachedEstimate.load(std::memory_order_relaxed);
  std::lock_guard<CriticalSection> Lock(AllocationLock);
  int32_t Estimate = 0;
  const int32_t Count = PeakSamples.GetCount();
  if (Count > 0) {
    InlineDynArray<int32_t, 16> Peaks;
    Peaks.Reserve(Count);
    for (const auto& Pair : PeakSamples) Peaks.Add(Pair.Value);
    IntroSort(Peaks.GetData(), Count, [](int32_t A, int32_t B) { return A < B; });
    Estimate = Peaks[(Count - 1) / 2];
  }
  CachedEstimate.store(Estimate, std::memory_order_relaxed);
  if (Count > 0) EstimateDirty.store(0, std::memory_order_release);
  return Estimate;
}

int32_t EmitterAsset::RecordPeakInstanceCount(const void* Runtime, int32_t Count) {
  std::lock_guard<CriticalSection> Lock(AllocationLock);
  const AllocationSampleKey Key{uint64_t(reinterpret_cast<uintptr_t>(Runtime))};
  int32_t* Existing = PeakSamples.Find(Key);
  if (!Existing || *Existing < Count) {
    PeakSamples.Add(Key, Count);
    EstimateDirty.store(1, std::memory_order_release);
  }
  const int32_t Samples = PeakSamples.GetCount();
  if (Samples > 10) {
    const float Scale = 1.0f / float(RunTimeRandomMax);
    int32_t Victim = int32_t(float(RunTimeRandom()) * Scale * float(Samples));
    if (Victim > Samples - 1) Victim = Samples - 1;
    int32_t Position = 0;
    for (const auto& Pair : PeakSamples) {
      if (Position++ == Victim) {
        PeakSamples.Remove(Pair.Key);
        break;
      }
    }
  }
  return PeakSamples.GetCount();
}

void EmitterAsset::ClearAllocationSamples() {
  std::lock_guard<CriticalSection> Lock(AllocationLock);
  PeakSamples.Empty();
  CachedEstimate.store(0, std::memory_order_relaxed);
  EstimateDirty.store(1, std::memory_order_release);
}

bool EmitterAsset::HasValidScripts() const {
  if (!UpdateScript.Script || !SpawnScript.Script) return false;
  if (SimulationTarget == SimulationTargetCpu) {
    if (SpawnScript.Script->HasNoCode(false) || UpdateScript.Script->HasNoCode(false)) return false;
    for (const EmitterEventHandlerEntry& Handler : EventHandlers)
      if (Handler.Script && Handler.Script->HasNoCode(false)) return false;
    return true;
  }
  return GpuScript && !GpuScript->HasNoCode(true);
}

bool EmitterAsset::AreScriptsCompiled() const {
  if (!UpdateScript.Script || !SpawnScript.Script) return false;
  if (SimulationTarget == SimulationTargetCpu) {
    if (!SpawnScript.Script->IsSettled(false) || !UpdateScript.Script->IsSettled(false)) return false;
    for (const EmitterEventHandlerEntry& Handler : EventHandlers)
      if (Handler.Script && !Handler.Script->IsSettled(false)) return false;
    return true;
  }
  return GpuScript && GpuScript->IsSettled(true);
}

DynArray<EffectRendererSettings*>& EmitterAsset::SelectRenderers(DynArray<EffectRendererSettings*>& Out) const {
  Out.Reset();
  for (EffectRendererSettings* Renderer : Renderers)
    if (Renderer && Renderer->IsEnabled() && Renderer->AcceptsTarget(SimulationTarget)) Out.Add(Renderer);
  return Out;
}
