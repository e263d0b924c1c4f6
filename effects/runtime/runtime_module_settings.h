#pragma once
// The module variables of the effects runtime that its start-up
// declarations bind to settings (effects/render/effects_runtime_declarations
// .cpp); code reads them directly. Each starts at the value given here.
#include <cstdint>

// Component and pool.
extern int32_t PoolFullScan;
extern int32_t ComponentTickGroupSetting;
extern int32_t ComponentEndTickGroupSetting;
extern int32_t SuppressEffects;
extern float PoolSweepInterval;
extern float PoolMaxIdleTime;
extern int32_t PoolingEnabled;
// Renderers and render data.
extern int32_t SceneProxyStaticData;
extern int32_t MeshRendererEnabled;
extern int32_t RibbonRendererEnabled;
extern int32_t ParticleRadixSortThreshold;
extern int32_t RibbonMaxTessellation;
extern float RibbonMinSegmentLength;
extern float RibbonTessellationAngle;
extern float RibbonTessellationMinDistance;
extern float RibbonScreenTessellation;
extern int32_t RendererCompactVertexData;
// The live value of the mesh renderer's secondary pass setting (null until
// it is registered; read it through MeshSecondaryPassEnabledValue).
extern int32_t* MeshSecondaryPassEnabled;
inline int32_t MeshSecondaryPassEnabledValue() { return MeshSecondaryPassEnabled ? *MeshSecondaryPassEnabled : 1; }
// GPU simulation.
extern int32_t GpuEarlyStagesEnabled;
extern int32_t GpuMaxIdleFrames;
extern int32_t GpuStagesPerSubmitHint;
extern int32_t GpuMinDrawArgumentEntries;
extern int32_t GpuMinCountSlots;
extern int32_t GpuTickBatchingEnabled;
extern int32_t GpuSortMinParticles;
extern int32_t GpuSortKeyMode;
// Settings whose readers lie outside the runtime's own code.
inline constexpr int32_t EffectsAuxiliaryInt32Count = 17;
inline constexpr int32_t EffectsAuxiliaryFloatCount = 2;
extern int32_t EffectsAuxiliaryInt32Settings[EffectsAuxiliaryInt32Count];
extern float EffectsAuxiliaryFloatSettings[EffectsAuxiliaryFloatCount];
