#pragma once
// The asset of one emitter of an effect. So far where its scripts run.
#include <cstdint>

#include "host/objects.h"

inline constexpr uint8_t SimulationTargetCpu = 0;
inline constexpr uint8_t SimulationTargetGpu = 1;

class EmitterAsset : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(EmitterAsset, ReflectedObject)

 public:
  uint8_t SimulationTarget = SimulationTargetCpu;
};
