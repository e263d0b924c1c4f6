#pragma once
// The audio providers on the GPU, render side: the per-dispatch parameter
// setting of the waveform and spectrum records, with the refresh of the
// proxy's buffer run now or as a render command.
//
// Each setting takes the program from the dispatch context, refreshes the
// proxy's buffer (WaveformBufferUpdateCommand / SpectrumBufferUpdateCommand
// through RunOrEnqueue: at once on the render side), sets the scalar counts
// and binds the buffer's view. Until a buffer holds values (no audio heard
// yet) the program gets the float fallback buffer, never an empty or a
// stale view.
#include "effects/providers/audio/audio_providers.h"
#include "effects/runtime/effect_render_commands.h"
#include "effects/runtime/provider_dispatch_context.h"
#include "host/render/render_commands.h"

// The element format of both buffers: one 32-bit float.
inline constexpr uint8_t AudioBufferFormat = 13;

struct WaveformBufferUpdatePayload {
  WaveformProxy* Proxy = nullptr;
};
void RunWaveformBufferUpdate(WaveformBufferUpdatePayload& Payload, GpuCommandList& Commands);
using WaveformBufferUpdateCommand = EffectRenderCommand<WaveformBufferUpdatePayload, &RunWaveformBufferUpdate>;

// The waveform buffer made anew for Count floats after a change of
// resolution (WaveformProxy::Configure).
struct CaptureBufferResizePayload {
  int32_t Count = 0;
  WaveformProxy* Proxy = nullptr;
};
void RunCaptureBufferResize(CaptureBufferResizePayload& Payload, GpuCommandList& Commands);
using CaptureBufferResizeCommand = EffectRenderCommand<CaptureBufferResizePayload, &RunCaptureBufferResize>;

// The spectrum analyser's range and floor, set from the game side.
struct FrequencyRangePayload {
  SpectrumAnalyserProxy* Proxy = nullptr;
  float Low = 0.0f;
  float High = 0.0f;
  int32_t Bands = 0;
};
void RunFrequencyRange(FrequencyRangePayload& Payload, GpuCommandList& Commands);
using FrequencyRangeCommand = EffectRenderCommand<FrequencyRangePayload, &RunFrequencyRange>;
struct ClampedValuePayload {
  SpectrumAnalyserProxy* Proxy = nullptr;
  float Value = 0.0f;
};
void RunClampedValue(ClampedValuePayload& Payload, GpuCommandList& Commands);
using ClampedValueCommand = EffectRenderCommand<ClampedValuePayload, &RunClampedValue>;

struct SpectrumBufferUpdatePayload {
  SpectrumAnalyserProxy* Proxy = nullptr;
};
void RunSpectrumBufferUpdate(SpectrumBufferUpdatePayload& Payload, GpuCommandList& Commands);
using SpectrumBufferUpdateCommand = EffectRenderCommand<SpectrumBufferUpdatePayload, &RunSpectrumBufferUpdate>;

// Context.Proxy is the provider's proxy (a WaveformProxy, a
// SpectrumAnalyserProxy); without one the counts are 0 and the fallback is
// bound.
void SetWaveformGpuParameters(const WaveformGpuParameters& Parameters, GpuCommandList& Commands,
                              const ProviderDispatchContext& Context);
void SetSpectrumGpuParameters(const SpectrumGpuParameters& Parameters, GpuCommandList& Commands,
                              const ProviderDispatchContext& Context);
