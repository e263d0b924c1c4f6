#include "effects/runtime/effect_instance.h"

#include <cstring>

#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/function_provider.h"
#include "host/host_time.h"
#include "host/tick.h"

namespace {

// The owner block's defaults: six identity matrices, the identity rotation,
// zero position and velocity, the three unit axes and a unit scale.
void ConstructOwnerParameters(uint8_t* Block) {
  float Values[OwnerParameterBytes / 4] = {};
  for (int32_t Matrix = 0; Matrix < 6; ++Matrix)
    for (int32_t i = 0; i < 4; ++i) Values[16 * Matrix + 5 * i] = 1.0f;
  float* Tail = Values + 96;
  Tail[3] = 1.0f;             // rotation (0, 0, 0, 1)
  Tail[12] = 1.0f;            // x axis
  Tail[17] = 1.0f;            // y axis
  Tail[22] = 1.0f;            // z axis
  Tail[24] = Tail[25] = Tail[26] = 1.0f;  // scale
  std::memcpy(Block, Values, OwnerParameterBytes);
}

}  // namespace

void EffectInstance::WaitForTick() const {
  // Short enough that a finishing thread rarely waits a whole frame's slice.
  constexpr double SleepStepSeconds = 0.00002;
  while (IsTickInFlight()) SleepSeconds(SleepStepSeconds);
}

int32_t EffectInstance::ComputeTickGroup() const {
  if (EffectForceLastTickGroupSetting != 0) return TickGroupLast;
  switch (TickBehaviour) {
    case 1: {
      const int32_t Own = OwnerComponent ? OwnerComponent->TickGroup : 0;
      return Own < TickGroupLast ? Own : TickGroupLast;
    }
    case 2:
      return TickGroupFirst;
    case 3:
      return TickGroupLast;
    default:
      break;
  }
  int32_t Group = 0;
  if (TickPrerequisite) {
    const int32_t Start = TickPrerequisite->StartGroup, End = TickPrerequisite->EndGroup;
    Group = (Start > End ? Start : End) + 1;
  }
  if (Flags & InstanceProviderTickGroup) {
    for (const auto& Entry : ProviderDataOffsets) {
      const FunctionProvider* Provider = CastObject<FunctionProvider>(Entry.Key.Get());
      if (!Provider) continue;
      const int32_t Required = Provider->RequiredTickGroup(ProviderInstanceData.GetData() + Entry.Value);
      if (Required > Group) Group = Required;
    }
  }
  if (Group < 0) return 0;
  return Group < TickGroupLast ? Group : TickGroupLast;
}

EffectInstance::EffectInstance() {
  ConstructOwnerParameters(OwnerParameters[0]);
  ConstructOwnerParameters(OwnerParameters[1]);
}

EffectInstance::~EffectInstance() {
  EmitterRuntimes.Empty();
  for (auto& Pair : EventDataSets) {
    if (!Pair.Value) continue;
    Pair.Value->ReleaseBuffers();
    delete Pair.Value;
  }
  EventDataSets.Empty();
}

EffectAsset* EffectInstance::GetEffectAsset() const {
  return OwnerComponent ? OwnerComponent->GetEffectAsset() : nullptr;
}

ParticleDataSet* EffectInstance::FindEventDataSet(uint64_t Owner, uint64_t SetId) const {
  ParticleDataSet* const* Found = EventDataSets.Find(EventDataSetKey{Owner, SetId});
  return Found ? *Found : nullptr;
}

ParticleDataSet* EffectInstance::FindOrAddEventDataSet(uint64_t Owner, uint64_t SetId) {
  ParticleDataSet*& Slot = EventDataSets.FindOrAdd(EventDataSetKey{Owner, SetId});
  if (!Slot) Slot = new ParticleDataSet();
  return Slot;
}

void EffectInstance::ResetParameterBlocks() {
  const EffectAsset* Asset = GetEffectAsset();
  if (!Asset) return;
  std::memset(GlobalParameters, 0, sizeof(GlobalParameters));
  std::memset(InstanceParameters, 0, sizeof(InstanceParameters));
  ConstructOwnerParameters(OwnerParameters[0]);
  ConstructOwnerParameters(OwnerParameters[1]);
  ParameterBufferIndex = 0;
  EmitterParameters.Reset();
  EmitterParameters.AddDefaulted(2 * Asset->Emitters.GetCount());
}

const Matrix44& EffectInstance::GetOwnerLocalToWorld() const {
  return *reinterpret_cast<const Matrix44*>(OwnerParameters[CurrentParity()] + OwnerLocalToWorldOffset);
}

void EffectInstance::CreateEmitterRuntimes() {
  HasGpuEmitters = 0;
  Bounds = BoundsRecord{{0, 0, 0}, {0, 0, 0}, 0, {}};
  EmitterRuntimes.Empty();
  EffectAsset* Asset = GetEffectAsset();
  if (!Asset) return;
  const int32_t Count = Asset->Emitters.GetCount();
  EmitterRuntimes.Reserve(Count);
  for (int32_t i = 0; i < Count; ++i) {
    EmitterRuntimeRef Runtime = MakeSharedInOneBlock<EmitterRuntime, RefMode::ThreadSafe>(this);
    Runtime->Init(i, UniqueId);
    if (Asset->UseFixedBounds) Runtime->SetFixedBoundsOverride(Asset->FixedBounds);
    if (Runtime->CompiledData && Runtime->CompiledData->Layout.GpuSimulation) HasGpuEmitters = 1;
    EmitterRuntimes.Add(std::move(Runtime));
  }
  if (Asset->UseFixedBounds) Bounds = Asset->FixedBounds;
  ResetParameterBlocks();
}
