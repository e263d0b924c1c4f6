/*
 * Answers what an emitter needs at run time: which scripts it has and whether they are usable,
 * which function providers and renderers suit its simulation target, and how large an allocation
 * to expect. The script list from CollectScripts feeds the provider selection. For the estimate,
 * RecordInstancePeak stores one peak per runtime and marks the cached value stale, and
 * GetAllocationEstimate recomputes it under the same lock.
 */
#include "effects/runtime/emitter_asset.h"

#include "effects/runtime/effect_script.h"
#include "effects/runtime/function_provider.h"

#include "host/objects/field_declarations.h"

#include <mutex>

#include "core/containers/hash_set.h"
#include "core/sorting.h"
#include "effects/runtime/effect_script.h"
#include "platform/crt_random.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(EmitterAsset, u"/Script/Effects", 0,
    REFLECTED_FIELD(Name)
    REFLECTED_FIELD(SimulationTarget)
    REFLECTED_FIELD(LocalSpace)
    REFLECTED_FIELD(AssetFlags)
    REFLECTED_FIELD(LegacyQualityRange)
    REFLECTED_FIELD(LegacyLevelScales))

DEFINE_REFLECTED_CLASS(RendererSettings, u"/Script/Effects", 0)

uint32_t RendererSettings::CountBoundComponents(const RendererSettings& Settings, const ParticleDataSet& Set) {
  // Offsets are kept per type because float offset 0 and int offset 0 are different places; a
  // repeated offset counts once. The result is the larger total, not the sum: float variables of
  // aligned sizes 12 and 4 and an int of size 4 give totals 4 and 1, so 4.
  InlineDynArray<int32_t, 32> FloatOffsets;
  InlineDynArray<int32_t, 32> IntOffsets;
  uint32_t FloatTotal = 0, IntTotal = 0;
  for (const VariableTriple* Binding : Settings.BindingList) {
    if (!Binding) continue;
    // A variable counts in the set of its first component: float when it
    // has float components, else int.
    const DataSetLayoutEntry* Entry = Set.FindVariableLayout(Binding->DataSet);
    if (!Entry) continue;
    InlineDynArray<int32_t, 32>* Offsets = nullptr;
    uint32_t* Total = nullptr;
    int32_t Offset = -1;
    if (Entry->GetFloatCount() > 0) {
      Offsets = &FloatOffsets;
      Total = &FloatTotal;
      Offset = int32_t(Entry->FloatComponentStart);
    } else if (Entry->GetIntCount() > 0) {
      Offsets = &IntOffsets;
      Total = &IntTotal;
      Offset = int32_t(Entry->IntComponentStart);
    } else {
      continue;
    }
    if (Offsets->Contains(Offset)) continue;
    Offsets->Add(Offset);
    // The whole aligned size is added, so a variable with both kinds of component counts in full
    // towards the float total.
    VmVariable DataSetVariable = Binding->DataSet;
    *Total += uint32_t(DataSetVariable.GetAlignedSize()) / 4;
  }
  return FloatTotal > IntTotal ? FloatTotal : IntTotal;
}

void EmitterAsset::CollectScripts(DynArray<EffectScript*>& Out, bool SkipExtra) const {
  // Appends without clearing Out. These two, the extra scripts and the GPU script are added even
  // when null, so readers must test each entry, as SelectFunctionProviders does.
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

int32_t CollectPeakSampleKeys(const HashMap<AllocationSampleKey, int32_t>& Samples,
                              DynArray<AllocationSampleKey>& Out) {
  HashSet<uint64_t> Seen;
  for (const auto& Pair : Samples) {
    bool Present = false;
    Seen.Add(Pair.Key.Value, &Present);
    if (!Present) Out.Add(Pair.Key);
  }
  // Counts everything in Out, so it is the number of distinct keys only if Out came in empty.
  return Out.GetCount();
}

void SortPeakSamplesDescending(PeakSampleEntry* Entries, int32_t Count) {
  // Equal counts may end up in any order, which cannot change the estimate because it reads only
  // the count.
  IntroSort(Entries, Count, [](const PeakSampleEntry& A, const PeakSampleEntry& B) { return A.Count > B.Count; });
}

int32_t EmitterAsset::GetAllocationEstimate() {
  if (AllocationMode == 1) return FixedAllocationCount;
  // The acquire pairs with the release store of 0 below: a thread that sees 0 also sees the
  // estimate stored before it and can skip the lock.
  if (!EstimateDirty.load(std::memory_order_acquire)) return CachedEstimate.load(std::memory_order_relaxed);
  std::lock_guard<CriticalSection> Lock(AllocationLock);
  int32_t Estimate = 0;
  const int32_t Count = PeakSamples.GetCount();
  if (Count > 0) {
    InlineDynArray<PeakSampleEntry, 16> Peaks;
    Peaks.Reserve(Count);
    for (const auto& Pair : PeakSamples) Peaks.Add({Pair.Key, Pair.Value});
    // Sorted from high to low, so the index counts back from the end. Peaks 50, 30, 20, 10 give
    // index 4 - 1 - 1 = 2, an estimate of 20.
    SortPeakSamplesDescending(Peaks.GetData(), Count);
    // The lower median: the ((Count - 1) / 2)-th smallest.
    Estimate = Peaks[Count - 1 - (Count - 1) / 2].Count;
  }
  CachedEstimate.store(Estimate, std::memory_order_relaxed);
  // Cleared after the estimate is stored, never before, or a reader could take an old value as
  // current. Without samples the flag stays set and each call computes 0 again.
  if (Count > 0) EstimateDirty.store(0, std::memory_order_release);
  return Estimate;
}

int32_t EmitterAsset::RecordInstancePeak(const void* Runtime, int32_t Count) {
  std::lock_guard<CriticalSection> Lock(AllocationLock);
  // The address serves only as an identity and is not dereferenced here.
  const AllocationSampleKey Key{uint64_t(reinterpret_cast<uintptr_t>(Runtime))};
  int32_t* Existing = PeakSamples.Find(Key);
  // A runtime's peak only rises: after 50, a report of 40 changes nothing and keeps the cached
  // estimate valid, while 60 is stored.
  if (!Existing || *Existing < Count) {
    PeakSamples.Add(Key, Count);
    EstimateDirty.store(1, std::memory_order_release);
    // Holds the map to 10 samples by dropping a random one when an eleventh arrives, possibly the
    // one just added.
    if (PeakSamples.GetCount() > 10) {
      DynArray<AllocationSampleKey> Keys;
      const int32_t Samples = CollectPeakSampleKeys(PeakSamples, Keys);
      const float Scale = 1.0f / float(RunTimeRandomMax);
      int32_t Victim = int32_t(float(RunTimeRandom()) * Scale * float(Samples));
      // The largest random value scales to 11 for 11 keys, one past the last index, so it is
      // brought back to 10.
      if (Victim > Samples - 1) Victim = Samples - 1;
      PeakSamples.Remove(Keys[Victim]);
    }
  }
  return PeakSamples.GetCount();
}

void EmitterAsset::ClearAllocationSamples() {
  std::lock_guard<CriticalSection> Lock(AllocationLock);
  PeakSamples.Empty();
  // Zeroed too, since a thread already past the dirty test reads this value without the lock.
  CachedEstimate.store(0, std::memory_order_relaxed);
  EstimateDirty.store(1, std::memory_order_release);
}

bool EmitterAsset::HasValidScripts() const {
  // Required for the GPU target as well, although there only GpuScript is examined for code.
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
  // Follows HasValidScripts branch for branch, with IsSettled in place of HasNoCode, so a new kind
  // of script belongs in both. Neither looks at the extra scripts or the GPU stages.
  if (!UpdateScript.Script || !SpawnScript.Script) return false;
  if (SimulationTarget == SimulationTargetCpu) {
    if (!SpawnScript.Script->IsSettled(false) || !UpdateScript.Script->IsSettled(false)) return false;
    for (const EmitterEventHandlerEntry& Handler : EventHandlers)
      if (Handler.Script && !Handler.Script->IsSettled(false)) return false;
    return true;
  }
  return GpuScript && GpuScript->IsSettled(true);
}

DynArray<FunctionProvider*>& EmitterAsset::SelectFunctionProviders(DynArray<FunctionProvider*>& Out) const {
  Out.Reset();
  DynArray<EffectScript*> Scripts;
  CollectScripts(Scripts, false);
  for (const EffectScript* Script : Scripts) {
    if (!Script) continue;
    for (const ScriptProviderInfo& Info : Script->Executable.DataInterfaceInfo) {
      FunctionProvider* Provider = CastObject<FunctionProvider>(Info.DefaultObject);
      // A provider named by several scripts is listed once, at the place of the first script that
      // names it.
      if (Provider && Provider->CanExecuteOnTarget(SimulationTarget) && !Out.Contains(Provider)) Out.Add(Provider);
    }
  }
  return Out;
}

DynArray<EffectRendererSettings*>& EmitterAsset::SelectRenderers(DynArray<EffectRendererSettings*>& Out) const {
  Out.Reset();
  // Keeps the order of Renderers and does not filter repeats.
  for (EffectRendererSettings* Renderer : Renderers)
    if (Renderer && Renderer->IsEnabled() && Renderer->AcceptsTarget(SimulationTarget)) Out.Add(Renderer);
  return Out;
}
