// The component's own tick: the retried activation, and the three ways it
// moves its instance's age (by the frame time, seeking a desired age in
// fixed steps within a wall-clock budget, following a desired age).
#include <cmath>
#include <limits>

#include "core/math/matrix_math.h"
#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"

namespace {

// The whole number nearest X, or -1 when X is not finite or lies outside
// the int32 range: the callers take a count below 0 as "no step".
int32_t NearestInt32OrNegative(float X) {
  if (!std::isfinite(X) || X >= 2147483648.0f || X < -2147483648.0f) return -1;
  return int32_t(std::lrintf(X));
}

// Total / Delta truncated toward zero and saturated to int32; NaN gives 0.
int32_t SaturatingTickCount(float Total, float Delta) {
  const float Count = Total / Delta;
  if (std::isnan(Count)) return 0;
  if (Count >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (Count <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(Count);
}

}  // namespace

void EffectInstance::AdvanceTicks(int32_t Count, float TickDelta) {
  if (Count <= 0 || (Flags & InstancePaused)) return;
  FinalizeTickIfInFlight();
  const uint32_t WasSolo = Flags & InstanceSolo;
  Flags |= InstanceSolo;
  for (int32_t i = 0; i < Count; ++i) {
    if (GetExecutionState() == ExecutionState::Disabled || !Batch) continue;
    TraceScope Timing(EffectComponentTiming);
    SharedRef<EffectBatch> Hold = BatchRef;
    TaskEventRef Completion;
    Batch->Tick(TickDelta, &Completion);
  }
  Flags = (Flags & ~InstanceSolo) | WasSolo;
}

void EffectComponent::TickComponent(float DeltaSeconds, int32_t TickType, TaskEventRef& Completion) {
  (void)TickType;
  TraceScope Timing(EffectComponentTiming);
  if (HasState(EffectActivationPending)) {
    Activate(HasState(EffectPendingReset));
    return;
  }
  if (!Instance) return;
  if (!IsActive() && AutoActivate && (Instance->Flags & InstanceProviderDataReady)) Activate(false);
  if (!IsActive() || !Instance || Instance->IsInEndState()) return;
  if (OverrideParameters.DirtyFlags & StoreProvidersChanged) Instance->Reset(ResetType::Reinitialize);
  switch (AgeUpdateMode) {
    case 0:
      Instance->ManualTick(DeltaSeconds, &Completion);
      break;
    case 1:
      SeekStepMode();
      break;
    case 2:
      FollowStepMode();
      break;
    default:
      break;
  }
  RenderSideVisible = HasOption(EffectRenderingEnabled) && (RenderWhileSeeking || !Seeking) ? 1 : 0;
}

void EffectComponent::TickEffect(float DeltaTime) {
  if (!Instance) return;
  TaskEventRef Completion;
  Instance->ManualTick(DeltaTime, &Completion);
}

void EffectComponent::SeekStepMode() {
  float Distance = (DesiredAge > 0.0f ? DesiredAge : 0.0f) - Instance->Age;
  if (std::fabs(Distance) < EffectSeekArrivedThreshold) {
    Seeking = 0;
    return;
  }
  if (Distance < 0.0f) {
    Instance->Reset(ResetType::ResetAll);
    Distance = DesiredAge - Instance->Age;
  }
  if (Distance <= 0.0f || !Instance->Batch) {
    Seeking = 0;
    return;
  }
  const double Start = EffectWallClockSeconds();
  // A step of 0, or a count past the int32 range, gives no step and leaves
  // Seeking as it is.
  int32_t Steps = NearestInt32OrNegative(2.0f * (Distance / SeekStep) - EffectSeekStepBias) >> 1;
  double Now = Start;
  while (Steps > 0 && (Now - Start) < double(SeekBudget)) {
    TaskEventRef Completion;
    Instance->ManualTick(SeekStep, &Completion);
    Now = EffectWallClockSeconds();
    --Steps;
  }
  if (Steps == 0) Seeking = 0;
}

void EffectComponent::FollowStepMode() {
  const float Step = SeekStep;
  const float Distance = DesiredAge - LastDesiredAge;
  TaskEventRef Completion;
  if (Distance < 0.0f) {
    if (std::fabs(Distance) >= Step) {
      Instance->Reset(ResetType::ResetAll);
      Instance->ManualTick(Step, &Completion);
    }
  } else if (Distance >= Step * EffectFollowResetSteps) {
    Instance->Reset(ResetType::ResetAll);
    Instance->ManualTick(Step, &Completion);
  } else {
    Instance->ManualTick(2.0f * Step < Distance ? 2.0f * Step : Distance, &Completion);
  }
  LastDesiredAge = DesiredAge;
}

void EffectComponent::AdvanceSimulation(int32_t TickCount, float TickDelta) {
  if (Instance && TickDelta > EffectAdvanceThreshold) Instance->AdvanceTicks(TickCount, TickDelta);
}

void EffectComponent::AdvanceSimulationByTime(float Total, float TickDelta) {
  if (Instance && TickDelta > EffectAdvanceThreshold) {
    Instance->AdvanceTicks(SaturatingTickCount(Total, TickDelta), TickDelta);
  }
}

void EffectComponent::SetInstanceFlagBit4(bool On) {
  if (!Instance || ((Instance->Flags & InstancePaused) != 0) == On) return;
  Instance->FinalizeTickIfInFlight();
  EffectBatch* Batch = Instance->Batch;
  SharedRef<EffectBatch> Hold = Instance->BatchRef;
  if (On) {
    if (Batch && Instance->Id != -1) Batch->PauseInstance(*Instance);
    Instance->Flags |= InstancePaused;
  } else {
    if (Batch && Instance->Id != -1) Batch->ResumeInstance(*Instance);
    Instance->Flags &= ~InstancePaused;
  }
}

void EffectComponent::CompletePendingTick() {
  if (Instance && !Instance->IsInEndState()) Instance->FinalizeTickIfInFlight();
}

void EffectComponent::CompletePendingTickAlways() {
  if (Instance) Instance->FinalizeTickIfInFlight();
}

EffectRenderProxyOperations EffectProxyOperations;

RenderProxy* EffectComponent::CreateRenderProxy() {
  return EffectProxyOperations.Create ? EffectProxyOperations.Create(*this) : nullptr;
}

void EffectComponent::SendRenderDynamicData() {
  const bool Moved = (GetRenderStateFlags() & RenderStateTransformDirty) != 0;
  ClearRenderStateFlags(RenderStateDynamicDataDirty | RenderStateTransformDirty);
  // A proxy made from an instance or emitters that have gone would hand
  // their renderers another emitter's snapshot: it is made anew instead
  // (from the current placement).
  const bool Remade = UpdateRenderStateIfDirty();
  RenderProxy* Proxy = GetRenderProxy();
  if (!Proxy) return;
  if (Moved && !Remade && EffectProxyOperations.UpdateTransform) {
    EffectProxyOperations.UpdateTransform(*Proxy, TransformToMatrix(GetWorldTransform()));
  }
  if (Instance && EffectProxyOperations.SendDynamicData) EffectProxyOperations.SendDynamicData(*Proxy, *this);
}
