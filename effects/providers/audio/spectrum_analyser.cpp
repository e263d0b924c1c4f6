/*
 * Turns queued interleaved audio into band levels per channel that can be read by position.
 * AnalyseLocked pops the mixer's samples, puts them behind the carried ones, cuts overlapping
 * windows, transforms each channel of a window and sums its bands, then averages and scales the
 * sums in ChannelBands, where SampleLocked reads. ApplyFrequencyRange and SetChannelsAndRate
 * change the layout: both go through Reconfigure for a new transform and then SetWindow, which
 * needs that transform's size. The methods ending in Locked take no lock themselves and count on
 * the caller holding AnalyserLock.
 */
#include "effects/providers/audio/spectrum_analyser.h"

#include "effects/providers/audio/audio_gpu.h"

#include <algorithm>
#include <cmath>

namespace {

float Log2(float Value) {
  static const double Factor = 1.442695;  // 1 / ln 2
  return float(std::log(double(Value)) * Factor);
}

}  // namespace

SpectrumAnalyserProxy::SpectrumAnalyserProxy(float Low, float High, int32_t Bands, float NoiseFloor,
                                             int32_t QueueCapacity)
    : AudioCaptureProxy(QueueCapacity) {
  // Channels and rate go first: with no bands yet Reconfigure stops early, and ApplyFrequencyRange
  // then builds the transform at the rate stored here.
  SetChannelsAndRate(2, SpectrumLimits::DefaultRate);
  ApplyFrequencyRange(Low, High, Bands);
  StoreClampedValue(NoiseFloor);
}

void SpectrumAnalyserProxy::SetFrequencyRange(float Low, float High, int32_t Bands) {
  FrequencyRangeCommand::RunOrEnqueue(FrequencyRangePayload{this, Low, High, Bands});
}

void SpectrumAnalyserProxy::SetClampedValue(float Value) {
  ClampedValueCommand::RunOrEnqueue(ClampedValuePayload{this, Value});
}

void SpectrumAnalyserProxy::StoreClampedValue(float Value) {
  FloorLevel = std::isnan(Value) ? SpectrumLimits::MinFloor
                                 : std::clamp(Value, SpectrumLimits::MinFloor, SpectrumLimits::MaxFloor);
}

// Grows the outer array but does not shrink it, so after a drop from 2 channels to 1 the second
// entry remains; readers must bound the channel by Channels too.
void SpectrumAnalyserProxy::ResizeChannelBands(int32_t ChannelCount, int32_t Bands) {
  while (ChannelBands.GetCount() < ChannelCount) ChannelBands.AddDefaulted();
  for (int32_t c = 0; c < ChannelCount; ++c) {
    ChannelBands[c].Reset();
    ChannelBands[c].SetCountZeroedElem(Bands, true);
  }
}

void SpectrumAnalyserProxy::ApplyFrequencyRange(float Low, float High, int32_t Bands) {
  const float NewLow = std::isnan(Low) ? SpectrumLimits::MinFrequency : std::max(Low, SpectrumLimits::MinFrequency);
  const float NewHigh = std::isnan(High) ? NewLow : std::max(std::min(High, SpectrumLimits::MaxFrequency), NewLow);
  const int32_t NewBands = std::clamp(Bands, 1, SpectrumLimits::MaxBands);
  if (NewBands != BandCountApplied.load()) ResizeChannelBands(Channels, NewBands);
  if (NewLow != LowFrequency || NewHigh != HighFrequency || NewBands != BandCountApplied.load()) {
    const int32_t OldSize = Transform ? Transform->GetSize() : 0;
    Reconfigure(NewLow, NewHigh, Rate, NewBands);
    const int32_t NewSize = Transform ? Transform->GetSize() : 0;
    // An unchanged size keeps the framing and with it the carried samples; a reset here would
    // break the running window sequence.
    if (NewSize != OldSize) SetWindow(Channels, NewSize);
  }
  LowFrequency = NewLow;
  HighFrequency = NewHigh;
  BandCountApplied.exchange(NewBands);
}

void SpectrumAnalyserProxy::SetChannelsAndRate(int32_t NewChannels, float NewRate) {
  NewChannels = AudioLimits::Channels(NewChannels);
  if (!(NewRate >= 0.0f)) NewRate = 0.0f;
  NewRate = std::min(NewRate, float(AudioLimits::MaxSampleRate));
  const bool RateChanged = NewRate != Rate, ChannelsChanged = NewChannels != Channels;
  if (RateChanged) Reconfigure(LowFrequency, HighFrequency, NewRate, BandCountApplied.load());
  if (ChannelsChanged) ResizeChannelBands(NewChannels, BandCountApplied.load());
  // The carry is interleaved in the old channel layout and was taken at the old rate, so a change
  // of either starts the framing afresh.
  if (RateChanged || ChannelsChanged) SetWindow(NewChannels, Transform ? Transform->GetSize() : 0);
  Channels = NewChannels;
  Rate = NewRate;
}

void SpectrumAnalyserProxy::Reconfigure(float Low, float High, float NewRate, int32_t Bands) {
  // Everything is cleared before the checks, so an early return leaves no transform or mapper of
  // an earlier layout for AnalyseLocked to use.
  Transform.reset();
  BandMapper.reset();
  TransformInput.Reset();
  TransformOutput.Reset();
  Magnitudes.Reset();
  BandValues.Reset();
  Scale = 1.0f;
  if (!(NewRate > 0.0f) || Bands <= 0 || !(Low > 0.0f)) return;
  const float Epsilon = SpectrumLimits::Epsilon;
  const float Octaves = Log2(High) - Log2(Low);
  const float PerOctave = std::max(float(Bands) / std::max(Octaves, Epsilon), Epsilon);
  // Width in Hz of the lowest band, the narrowest one. For 100 to 10000 Hz in 8 bands there are
  // 6.64 octaves and 1.204 bands per octave, so the width is (1.778 - 1) x 100 = 77.8 Hz; at 48000
  // Hz that needs 617 points, and the loop below stops at 1024.
  const float Width = std::max((std::pow(SpectrumLimits::Base, 1.0f / PerOctave) - 1.0f) * Low, Epsilon);
  const double Needed = std::ceil(double(NewRate) * SpectrumLimits::ResolutionFactor / double(Width));
  int32_t Exponent = 8;
  while (Exponent < 13 && double(1 << Exponent) < Needed) ++Exponent;
  RealFftSettings Settings;
  Settings.Exponent = Exponent;
  Transform = RealFft::Create(Settings);
  if (!Transform) return;
  const int32_t Size = Transform->GetSize();
  TransformInput.SetCountZeroedElem(Size, true);
  // Room for Size / 2 + 1 complex bins as pairs of floats: 256 points give 258 floats and 129
  // magnitudes.
  TransformOutput.SetCountZeroedElem(Size + 2, true);
  Magnitudes.SetCountZeroedElem(TransformOutput.GetCount() / 2, true);
  BandValues.SetCountZeroedElem(Bands, true);
  const float N = float(Size);
  switch (Transform->GetScaling()) {
    case FftScaling::InverseSquare: Scale = 1.0f / (N * N); break;
    case FftScaling::Inverse: Scale = 1.0f / N; break;
    case FftScaling::Square: Scale = N * N; break;
    case FftScaling::Linear: Scale = N; break;
    default: Scale = 1.0f; break;
  }
  BandMapper = std::make_unique<AudioBandMapper>(Bands, Low, PerOctave, Size, NewRate);
}

void SpectrumAnalyserProxy::SetWindow(int32_t ChannelCount, int32_t TransformSize) {
  // A transform longer than 1024 points gets a 1024-frame window, and the rest of its input stays
  // zero. Without a transform, size 0 still gives one frame.
  const int32_t Frames = std::clamp(TransformSize, 1, SpectrumLimits::MaxWindowFrames);
  WindowShape.Reset();
  WindowShape.SetCountZeroedElem(Frames, true);
  GenerateAudioWindow(1, true, WindowShape.GetData(), Frames);
  Framing = SpectrumFraming();
  Framing.WindowSize = ChannelCount > 0 ? Frames * ChannelCount : Frames;
  // Half a window, in samples over all channels. The minimum of 1 keeps the window loop advancing
  // and the modulus in KeepCarry above zero.
  Framing.HopSize = std::max(Framing.WindowSize / 2, 1);
}

void SpectrumAnalyserProxy::Analyse() {
  std::lock_guard<std::mutex> Guard(AnalyserLock);
  AnalyseLocked();
}

void SpectrumAnalyserProxy::AnalyseLocked() {
  const int32_t HeardChannels = GetChannelCount();
  const float HeardRate = float(GetSampleRate());
  if (HeardChannels != Channels || HeardRate != Rate) SetChannelsAndRate(HeardChannels, HeardRate);
  // Must come before the remainder by Channels below, which would divide by zero.
  if (Channels == 0 || !(std::fabs(Rate) > AudioLimits::SmallRate)) {
    for (DynArray<float>& Bands : ChannelBands) std::fill(Bands.begin(), Bands.end(), 0.0f);
    return;
  }
  const int32_t Available = Mixer.Available();
  // Whole frames are popped, so the channels stay aligned: of 7 stereo samples 6 are taken and 1
  // waits in the mixer.
  const int32_t Whole = Available - Available % Channels;
  PoppedSamples.Reset();
  PoppedSamples.SetCountZeroedElem(Whole, true);
  if (Whole > 0) Mixer.Pop(PoppedSamples.GetData(), Whole, true);
  if (!Transform || !BandMapper) return;

  // The sequence: the carry, then the new samples, less the samples still
  // to skip.
  DynArray<float> Sequence = Framing.Carry;
  for (float Sample : PoppedSamples) Sequence.Add(Sample);
  const int32_t Skip = std::min(Framing.SkipCount, Sequence.GetCount());
  const float* Samples = Sequence.GetData() + Skip;
  const int32_t Length = Sequence.GetCount() - Skip;
  const int32_t Window = Framing.WindowSize, Hop = Framing.HopSize;
  const int32_t Frames = Window / Channels;
  const int32_t Bands = BandCountApplied.load();
  int32_t Windows = 0;
  for (int32_t Start = 0; Window > 0 && Start + Window <= Length; Start += Hop) {
    // The bands are cleared here and not before the loop, so an update too short for a window
    // leaves the previous levels readable.
    if (Windows == 0) ResizeChannelBands(Channels, Bands);
    ++Windows;
    ++WindowsAnalysed;
    for (int32_t j = 0; j < Channels; ++j) {
      ChannelWindow.Reset();
      for (int32_t f = 0; f < Frames; ++f) ChannelWindow.Add(Samples[Start + f * Channels + j]);
      for (float Sample : ChannelWindow) WindowSampleSum += Sample;
      std::fill(TransformInput.begin(), TransformInput.end(), 0.0f);
      const int32_t Copied = std::min(Frames, TransformInput.GetCount());
      for (int32_t f = 0; f < Copied; ++f) TransformInput[f] = ChannelWindow[f] * WindowShape[f % WindowShape.GetCount()];
      Transform->Forward(TransformInput.GetData(), TransformOutput.GetData());
      ComputeMagnitudes(TransformOutput.GetData(), Magnitudes.GetCount(), Magnitudes.GetData());
      BandMapper->Map(Magnitudes.GetData(), Magnitudes.GetCount(), BandValues.GetData());
      DynArray<float>& Out = ChannelBands[j];
      for (int32_t b = 0; b < Bands && b < BandValues.GetCount(); ++b) Out[b] += BandValues[b];
    }
  }
  if (Windows > 0) {
    // A floor of -60 divides by 60; a floor of 0 divides by 1 instead of by zero.
    const float Normal = 1.0f / std::max(-FloorLevel, 1.0f);
    for (int32_t j = 0; j < Channels; ++j) {
      DynArray<float>& Out = ChannelBands[j];
      for (float& Value : Out) Value *= Scale / float(Windows);
      AudioLevelToDecibels(Out.GetData(), Out.GetCount(), FloorLevel);
      AudioClampLevel(Out.GetData(), Out.GetCount(), FloorLevel);
      for (float& Value : Out) Value *= Normal;
    }
  }
  KeepCarry(Sequence, Skip);
}

void SpectrumAnalyserProxy::KeepCarry(const DynArray<float>& Sequence, int32_t Skip) {
  const int32_t Length = Sequence.GetCount() - Skip;
  const int32_t Window = Framing.WindowSize, Hop = Framing.HopSize;
  if (Framing.SkipCount > Sequence.GetCount()) {
    // Still inside the samples to skip: nothing is kept.
    Framing.SkipCount -= Sequence.GetCount();
    Framing.Carry.Reset();
    return;
  }
  Framing.SkipCount = 0;
  Framing.Carry.Reset();
  if (Length < Window) {
    for (int32_t i = Skip; i < Sequence.GetCount(); ++i) Framing.Carry.Add(Sequence[i]);
    return;
  }
  // The samples from the next window's start on.
  const int32_t Keep = Window - Hop + (Length - Window) % Hop;
  // With window 256, hop 128 and length 5000, Keep is 128 + 4744 % 128 = 136, the samples from
  // start 4864 on. It turns negative when the hop passes the end: window 4, hop 6 and length 4
  // give -2, so 2 samples of the next update are skipped.
  if (Keep < 1) {
    Framing.SkipCount = -Keep;
    return;
  }
  for (int32_t i = Sequence.GetCount() - Keep; i < Sequence.GetCount(); ++i) Framing.Carry.Add(Sequence[i]);
}

float SpectrumAnalyserProxy::SampleLocked(int32_t Channel, float Position) const {
  if (Channel < 0 || Channel >= std::min(Channels, ChannelBands.GetCount())) return 0.0f;
  const DynArray<float>& Bands = ChannelBands[Channel];
  return SampleInterleaved(Bands.GetData(), Bands.GetCount(), 1, 0, Position);
}

void SampleSpectrum(SpectrumAnalyserProxy& Proxy, VmContext& Context) {
  VmInputOperand Position, Channel;
  VmOutputOperand Out;
  VmContext::DecodeInputOperand(Position, Context);
  VmContext::DecodeInputOperand(Channel, Context);
  VmContext::DecodeOutputOperand(Out, Context);
  // One lock spans the update and all reads, so every instance sees the same bands. AnalyseLocked
  // is called because Analyse would lock the same non-recursive mutex again.
  std::lock_guard<std::mutex> Guard(Proxy.AnalyserLock);
  Proxy.AnalyseLocked();
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const float P = ReadFloatLane(Position);
    const int32_t C = ReadIntLane(Channel);
    WriteLane(Out, Proxy.SampleLocked(C, P));
  }
}
