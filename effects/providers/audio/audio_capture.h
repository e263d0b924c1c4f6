#pragma once
// Captured audio for effects: render-side proxies that listen to the host's
// audio sources (one sample queue per source, fed on the audio thread), the
// waveform proxy that turns the latest window of samples into a fixed
// number of values per channel, and the VM bodies that sample it.
//
// Audio buffers, channel counts, rates and window settings are outside
// input: every count they lead to is clamped (AudioLimits) before it sizes
// an allocation.
//
// Threads: the audio thread feeds SourceSampleBuffer (channel count and
// rate by atomic exchange, samples through the mixer's queues); the gather
// and the VM bodies take the waveform's lock.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/gpu_read_write_buffer.h"
#include "host/media/audio_engine.h"
#include "host/vm/vm_context.h"

// The clamps of outside audio values.
struct AudioLimits {
  static constexpr int32_t MaxChannels = 16;
  static constexpr int32_t MaxSampleRate = 384000;
  // Frames of one gathered window, and the values ReadValues holds.
  static constexpr int32_t MaxWindowFrames = 65536;
  static constexpr int32_t ReadValueCount = 65536;
  // Seconds per unit of WindowLength (milliseconds), and the longest window.
  static constexpr float WindowLengthScale = 0.001f;
  static constexpr float MaxWindowLength = 10000.0f;
  // Rates not above this count as unknown; positions are clamped to [0, 1].
  static constexpr float SmallRate = 1.0e-4f;
  static constexpr float MaxPosition = 1.0f;

  static int32_t Channels(int32_t Value) { return Value < 0 ? 0 : (Value > MaxChannels ? MaxChannels : Value); }
  static int32_t Rate(int32_t Value) { return Value < 0 ? 0 : (Value > MaxSampleRate ? MaxSampleRate : Value); }
  // NaN and negative lengths give 0.
  static float WindowLength(float Value) {
    return Value > 0.0f ? (Value < MaxWindowLength ? Value : MaxWindowLength) : 0.0f;
  }
  // floor(rate x length x scale) frames, at most MaxWindowFrames.
  static int32_t WindowFrames(float Rate, float Length);
};

// One source's captured samples, a capture listener of that source.
class SourceSampleBuffer final : public AudioCaptureListener {
 public:
  SourceSampleBuffer(AudioSampleMixer& Mixer, int32_t Capacity, int32_t SourceId, const void* Device);
  ~SourceSampleBuffer() override;
  SourceSampleBuffer(const SourceSampleBuffer&) = delete;
  SourceSampleBuffer& operator=(const SourceSampleBuffer&) = delete;

  void OnCapturedSamples(const float* Samples, int32_t SampleCount, int32_t Channels, int32_t SampleRate) override;
  // Registers with the source when the device manager knows it.
  void Register();
  void Unregister();

  std::atomic<int32_t> ChannelCount{0};
  std::atomic<int32_t> SampleRate{0};
  AudioSampleMixer& Mixer;
  AudioSampleQueue* Queue;
  int32_t SourceId;
  const void* Device;
  uint8_t Registered = 0;
};

class AudioCaptureProxy : public ProviderRenderProxy {
 public:
  explicit AudioCaptureProxy(int32_t QueueCapacity);
  ~AudioCaptureProxy() override;

  // Listens to Device's sources (the device manager's, when there is one):
  // a second attach first drops the buffers of the sources still reported.
  virtual void AttachToAudioDevice(const void* Device);
  // A buffer for the source (replacing an older one of the id), registered
  // when the manager resolves the id.
  void AddSourceBuffer(int32_t SourceId);
  // Deletes the source's buffer: 1 when there was one.
  int32_t RemoveSourceBuffer(int32_t SourceId);
  void EmptySources();
  // The first non-zero channel count of the buffers (clamped), or 0.
  int32_t GetChannelCount() const;
  // The first positive sample rate of the buffers (clamped), or 0.
  int32_t GetSampleRate() const;
  // Every whole frame waiting in the sources' mixer, interleaved into Out
  // (sized for the frames raised to a multiple of FrameMultiple, the rest
  // zero), with Channels set to GetChannelCount(). Returns the frames taken;
  // 0, with Out untouched, when there are none or no channel is known. The
  // caller serialises the calls.
  int32_t TakeWholeFrames(DynArray<float>& Out, int32_t& Channels, int32_t FrameMultiple = 1);

  HashMap<int32_t, SourceSampleBuffer*> Sources;
  AudioSampleMixer Mixer;
  const void* Device = nullptr;
  uint8_t Attached = 0;
  int32_t QueueCapacity;
  uint64_t SourceAddedHandle = 0;
  uint64_t SourceRemovedHandle = 0;

 protected:
  virtual int32_t CapacityFor(int32_t SourceId) const;
  virtual void OnSourceAdded(int32_t SourceId);
  void OnSourceRemoved(int32_t SourceId);
};

class WaveformProxy final : public AudioCaptureProxy {
 public:
  WaveformProxy(int32_t Resolution, float WindowLength);

  // Stores both (clamped); with channels known, keeps ReadValues at its
  // full count.
  void Configure(int32_t Resolution, float WindowLength);
  // A second attach drops every buffer of the earlier one.
  void AttachToAudioDevice(const void* Device) override;
  // The latest window resampled to the effective resolution per channel,
  // interleaved into ReadValues; returns that resolution (0: nothing
  // known). The resolution is clamped so that channels x resolution fits
  // ReadValues.
  int32_t GatherSamples();
  // The same with Lock held by the caller.
  int32_t GatherSamplesLocked();

  // The GPU side (audio_gpu.cpp, render thread): SampleBuffer made anew for
  // Count floats, and refreshed from a fresh gather once per dispatch.
  void RecreateGpuBuffer(int32_t Count);
  void UpdateGpuBuffer();

  int32_t Resolution;
  float WindowLength;
  GpuReadBuffer SampleBuffer;
  DynArray<float> Gathered;
  DynArray<float> Resampled;
  std::atomic<int32_t> ChannelCount{0};
  DynArray<float> ReadValues;
  std::mutex Lock;

 protected:
  int32_t CapacityFor(int32_t SourceId) const override;
  void OnSourceAdded(int32_t SourceId) override;
};

// VM bodies. SampleWaveform: inputs (position float, channel int32), one
// float output; a channel outside 0 .. channels - 1 reads 0.
void SampleWaveform(WaveformProxy& Proxy, VmContext& Context);
// GetChannelCount: no input, one int32 output.
void GetAudioChannelCount(AudioCaptureProxy& Proxy, VmContext& Context);

// Linear interpolation of frame u = n x p of channel Channel in Values
// (Frames frames of Channels channels); 0 outside the channels or without
// frames.
// The upper bound of a sampling position and the two constants of the
// neighbour indices (floor and ceiling of x, by rounding 2x -/+ 1/2).
inline constexpr float AudioUnitPosition = AudioLimits::MaxPosition;
inline constexpr float AudioLowerIndexHalf = 0.5f;
inline constexpr float AudioUpperIndexHalf = -0.5f;

// The value at position P (clamped into 0 .. 1, NaN as 0) of M samples
// Stride floats apart, interpolated between the neighbours floor(M P) and
// ceil(M P) (clamped into 0 .. M - 1), the indices found by rounding 2 M P
// -/+ 1/2 to the nearest (ties to even) and halving; 0 without samples.
float SampleAudioNeighbours(const float* Samples, int32_t M, float P, int32_t Stride = 1);
float SampleInterleaved(const float* Values, int32_t Frames, int32_t Channels, int32_t Channel, float Position);
