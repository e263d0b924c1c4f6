#pragma once
// The spectrum of captured audio: overlapping windows of the sources'
// samples, each transformed, its magnitudes collected into logarithmically
// spaced bands, averaged over the windows of one update, turned into a
// level above a floor and normalised to [0, 1]. The samples an update
// cannot finish a window with carry over to the next, so consecutive
// updates continue one window sequence.
//
// Threads: AnalyserLock serialises Analyse, the sampling body and the
// re-layout; BandCountApplied is exchanged for readers without the lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "effects/providers/audio/audio_capture.h"

struct SpectrumLimits {
  static constexpr float MinFrequency = 20.0f;
  static constexpr float MaxFrequency = 20000.0f;
  static constexpr int32_t MaxBands = 16384;
  static constexpr float Epsilon = 1.0e-4f;
  // Octaves: band edges grow by this base per octave.
  static constexpr float Base = 2.0f;
  // Bins per lowest band the transform must give at least.
  static constexpr float ResolutionFactor = 1.0f;
  static constexpr float MinFloor = -120.0f;
  static constexpr float MaxFloor = 0.0f;
  static constexpr float DefaultRate = 48000.0f;
  static constexpr int32_t MaxWindowFrames = 1024;
};

struct SpectrumFraming {
  int32_t WindowSize = 0;  // samples over all channels
  int32_t HopSize = 1;
  DynArray<float> Carry;
  int32_t SkipCount = 0;
};

class SpectrumAnalyserProxy final : public AudioCaptureProxy {
 public:
  SpectrumAnalyserProxy(float Low, float High, int32_t Bands, float NoiseFloor, int32_t QueueCapacity = 16384);

  // The game side's changes of the range and of the floor: applied (under
  // AnalyserLock) where render work may run now, else on the render thread
  // through FrequencyRangeCommand / ClampedValueCommand.
  void SetFrequencyRange(float Low, float High, int32_t Bands);
  void SetClampedValue(float Value);
  // The clamped range and band count; rebuilds what changed.
  void ApplyFrequencyRange(float Low, float High, int32_t Bands);
  void SetChannelsAndRate(int32_t Channels, float Rate);
  // FloorLevel = Value clamped to [MinFloor, MaxFloor].
  void StoreClampedValue(float Value);
  // The transform and band mapper for the range, rate and band count:
  // the smallest power-of-two size 256 .. 8192 that resolves the lowest
  // band; none when the rate or the band count is not positive or the
  // transform cannot be made.
  void Reconfigure(float Low, float High, float Rate, int32_t Bands);
  // The window of min(transform size, 1024) frames and a fresh framing.
  void SetWindow(int32_t Channels, int32_t TransformSize);
  // One update over the samples the mixer holds.
  void Analyse();
  void AnalyseLocked();
  // The value of channel Channel at Position (0 for a channel outside the
  // channels or without bands).
  float SampleLocked(int32_t Channel, float Position) const;

  // The GPU side (audio_gpu.cpp, render thread): analyses, then copies
  // every channel's bands into BandBuffer (channel c at c x bands).
  void UpdateGpuBuffer();
  GpuReadBuffer BandBuffer;

  float LowFrequency = 0.0f;
  float HighFrequency = 0.0f;
  std::atomic<int32_t> BandCountApplied{0};
  float FloorLevel = 0.0f;
  int32_t Channels = 0;
  float Rate = 0.0f;
  float Scale = 1.0f;
  DynArray<float> PoppedSamples;
  SpectrumFraming Framing;
  DynArray<DynArray<float>> ChannelBands;
  std::unique_ptr<AudioBandMapper> BandMapper;
  std::unique_ptr<RealFft> Transform;
  DynArray<float> ChannelWindow;
  DynArray<float> TransformInput, TransformOutput, Magnitudes, BandValues;
  DynArray<float> WindowShape;
  mutable std::mutex AnalyserLock;
  // Windows analysed so far and the sum of their samples (what tests use
  // to follow the window sequence).
  int64_t WindowsAnalysed = 0;
  double WindowSampleSum = 0.0;

 private:
  void ResizeChannelBands(int32_t ChannelCount, int32_t Bands);
  void KeepCarry(const DynArray<float>& Sequence, int32_t Skip);
};

// SampleSpectrum: inputs (position float, channel int32), one float output.
void SampleSpectrum(SpectrumAnalyserProxy& Proxy, VmContext& Context);
