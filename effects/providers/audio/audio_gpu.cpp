/*
 * Moves the proxies' audio values into GPU buffers and binds them for a dispatch. A provider's
 * SetGpuParameterObject leads to the matching Set function, which first runs or queues a buffer
 * update, then sets the counts and binds the view. The update gathers or analyses, makes sure the
 * buffer is large enough, and copies the values through a mapped pointer. Waveform values are
 * interleaved by channel, while spectrum values form one row per channel. The waveform side works
 * under the proxy's Lock and the spectrum side under AnalyserLock.
 */
#include "effects/providers/audio/audio_gpu.h"

#include <mutex>

#include <algorithm>
#include <cstring>

#include "effects/render/fallback_gpu_resources.h"
#include "host/render/render_device.h"

namespace {

// Makes Buffer hold exactly Count floats when it holds another size
// (released first); false when it cannot be had.
bool EnsureFloatBuffer(GpuReadBuffer& Buffer, int32_t Count) {
  // Computed in 64 bits, so that a large Count cannot wrap around and slip under the size limit.
  const uint64_t Bytes = uint64_t(Count) * sizeof(float);
  if (Count <= 0 || Bytes > GpuStorageMaxBytes) {
    // An unusable count also gives up the old buffer, so a size that no longer applies is not
    // kept.
    Buffer.Release();
    return false;
  }
  if (Buffer.ByteSize == Bytes) return true;
  Buffer.Release();
  return Buffer.Initialize(sizeof(float), uint32_t(Count), AudioBufferFormat, 1);
}

void BindBufferOrFallback(const ShaderResourceParameter& Parameter, GpuCommandList& Commands,
                          const ShaderObject* Program, const GpuReadBuffer* Buffer) {
  // A missing buffer and one of ByteSize 0 are treated alike: the shader still gets a view of the
  // same element format.
  GpuCommandList::BindShaderResourceView(Parameter, Commands, Program,
                                         Buffer && Buffer->ByteSize ? Buffer->ShaderView
                                                                    : GetFallbackGpuBuffer(AudioBufferFormat));
}

}  // namespace

void WaveformProxy::RecreateGpuBuffer(int32_t Count) {
  // Released first because EnsureFloatBuffer would keep a buffer that already has the right size.
  // The new one holds no audio until the next UpdateGpuBuffer. Lock is not taken, as Configure may
  // be holding it.
  SampleBuffer.Release();
  EnsureFloatBuffer(SampleBuffer, Count);
}

void WaveformProxy::UpdateGpuBuffer() {
  std::lock_guard<std::mutex> Guard(Lock);
  GatherSamplesLocked();
  // Resampled holds channels x effective resolution values after a gather, for example 2 x 512 =
  // 1024. It is empty until a gather has succeeded.
  const int32_t Count = Resampled.GetCount();
  if (Count == 0 || !GpuDeviceInstance) return;
  // Sized by what is written: a buffer made for fewer channels or a lower
  // resolution is made anew rather than written past its end.
  if (SampleBuffer.ByteSize < uint64_t(Count) * sizeof(float)) {
    const int32_t Configured = ChannelCount.load() * std::max(Resolution, 0);
    if (!EnsureFloatBuffer(SampleBuffer, std::max(Configured, Count))) return;
  }
  void* Mapped = GpuDeviceInstance->LockBuffer(SampleBuffer.Buffer, 0, uint32_t(Count) * sizeof(float), 1);
  // Without a mapping there is nothing to unlock, and the buffer keeps its earlier contents.
  if (!Mapped) return;
  std::memcpy(Mapped, Resampled.GetData(), size_t(Count) * sizeof(float));
  GpuDeviceInstance->UnlockBuffer(SampleBuffer.Buffer);
}

void SpectrumAnalyserProxy::UpdateGpuBuffer() {
  // Analyse runs before the guard is taken; only reading its results and copying them hold
  // AnalyserLock.
  Analyse();
  std::lock_guard<std::mutex> Guard(AnalyserLock);
  const int32_t Bands = BandCountApplied.load();
  // Channels may exceed the rows that exist, so the smaller count bounds the loop over
  // ChannelBands.
  const int32_t ChannelTotal = std::min(Channels, ChannelBands.GetCount());
  const int32_t Count = Bands * ChannelTotal;
  // The buffer is remade on any change of Count, smaller ones included. With a Count of 0 it is
  // released and the fallback gets bound.
  if (!GpuDeviceInstance || !EnsureFloatBuffer(BandBuffer, Count)) return;
  void* Mapped = GpuDeviceInstance->LockBuffer(BandBuffer.Buffer, 0, uint32_t(Count) * sizeof(float), 1);
  if (!Mapped) return;
  auto* Values = static_cast<float*>(Mapped);
  for (int32_t c = 0; c < ChannelTotal; ++c) {
    const DynArray<float>& Channel = ChannelBands[c];
    // Each row is Bands long whatever the channel holds. With 32 bands, channel 1 starts at
    // element 32, and if it has only 20 values the last 12 are zeroed, so no old contents show
    // through.
    const int32_t Copied = std::min(Channel.GetCount(), Bands);
    std::memcpy(Values + size_t(c) * Bands, Channel.GetData(), size_t(Copied) * sizeof(float));
    std::fill(Values + size_t(c) * Bands + Copied, Values + size_t(c + 1) * Bands, 0.0f);
  }
  GpuDeviceInstance->UnlockBuffer(BandBuffer.Buffer);
}

void RunWaveformBufferUpdate(WaveformBufferUpdatePayload& Payload, GpuCommandList&) {
  if (Payload.Proxy) Payload.Proxy->UpdateGpuBuffer();
}

void RunCaptureBufferResize(CaptureBufferResizePayload& Payload, GpuCommandList&) {
  if (Payload.Proxy) Payload.Proxy->RecreateGpuBuffer(Payload.Count);
}

void RunSpectrumBufferUpdate(SpectrumBufferUpdatePayload& Payload, GpuCommandList&) {
  if (Payload.Proxy) Payload.Proxy->UpdateGpuBuffer();
}

void RunFrequencyRange(FrequencyRangePayload& Payload, GpuCommandList&) {
  if (!Payload.Proxy) return;
  // The lock is taken here because ApplyFrequencyRange is run under AnalyserLock, the one
  // UpdateGpuBuffer holds while it reads the bands.
  std::lock_guard<std::mutex> Guard(Payload.Proxy->AnalyserLock);
  Payload.Proxy->ApplyFrequencyRange(Payload.Low, Payload.High, Payload.Bands);
}

void RunClampedValue(ClampedValuePayload& Payload, GpuCommandList&) {
  if (!Payload.Proxy) return;
  // The same lock as for the range, so the value does not change while UpdateGpuBuffer copies.
  std::lock_guard<std::mutex> Guard(Payload.Proxy->AnalyserLock);
  Payload.Proxy->StoreClampedValue(Payload.Value);
}

void SetWaveformGpuParameters(const WaveformGpuParameters& Parameters, GpuCommandList& Commands,
                              const ProviderDispatchContext& Context) {
  const ShaderObject* Program = Context.Program.Shader;
  auto* Proxy = static_cast<WaveformProxy*>(Context.Proxy);
  // The refresh goes first: its gather can change ChannelCount and remake SampleBuffer, so a count
  // or view read earlier could belong to the old buffer.
  if (Proxy) WaveformBufferUpdateCommand::RunOrEnqueue(WaveformBufferUpdatePayload{Proxy});
  const int32_t Channels = Proxy ? Proxy->ChannelCount.load() : 0;
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.ChannelCount, &Channels, 0);
  BindBufferOrFallback(Parameters.Samples, Commands, Program, Proxy ? &Proxy->SampleBuffer : nullptr);
}

void SetSpectrumGpuParameters(const SpectrumGpuParameters& Parameters, GpuCommandList& Commands,
                              const ProviderDispatchContext& Context) {
  const ShaderObject* Program = Context.Program.Shader;
  auto* Proxy = static_cast<SpectrumAnalyserProxy*>(Context.Proxy);
  // As for the waveform, the update precedes the reads below, because it may release or remake
  // BandBuffer and with it the view.
  if (Proxy) SpectrumBufferUpdateCommand::RunOrEnqueue(SpectrumBufferUpdatePayload{Proxy});
  const int32_t Channels = Proxy ? Proxy->GetChannelCount() : 0;
  const int32_t Bands = Proxy ? Proxy->BandCountApplied.load() : 0;
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.ChannelCount, &Channels, 0);
  GpuCommandList::SetShaderParameterScalar(Commands, Program, Parameters.BandCount, &Bands, 0);
  BindBufferOrFallback(Parameters.Bands, Commands, Program, Proxy ? &Proxy->BandBuffer : nullptr);
}

void WaveformProvider::SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                                             const ProviderDispatchContext& Context) const {
  // Nothing is set when From yields no waveform record for the object.
  if (const auto* Record = WaveformGpuParameterObject::From(Object))
    SetWaveformGpuParameters(*Record, Commands, Context);
}

void SpectrumProvider::SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                                             const ProviderDispatchContext& Context) const {
  if (const auto* Record = SpectrumGpuParameterObject::From(Object))
    SetSpectrumGpuParameters(*Record, Commands, Context);
}
