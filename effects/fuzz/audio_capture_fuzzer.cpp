// Reads arbitrary bytes as a run of audio-engine steps: sources come and go,
// blocks of any size, channel count, rate and sample values (NaN and
// infinities included) are captured, the waveform proxy is configured and
// gathered, and the spectrum analyser is reconfigured, analysed and sampled.
// Every step must stay inside its buffers: the gathered resolution times the
// channels fits the read values, the read values keep their full count once
// channels are known, the band count stays inside its limits and every band
// value that is a number lies in [0, 1].
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/providers/audio/audio_capture.h"
#include "effects/providers/audio/spectrum_analyser.h"

namespace {

// Reads the input front to back; zeros once it runs out.
class ByteReader {
 public:
  ByteReader(const uint8_t* Data, size_t Size) : Data(Data), Size(Size) {}
  bool Done() const { return At >= Size; }
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  int32_t Int() {
    uint32_t V = 0;
    for (int i = 0; i < 4; ++i) V |= uint32_t(Byte()) << (8 * i);
    int32_t Out;
    std::memcpy(&Out, &V, sizeof(Out));
    return Out;
  }
  float Float() {
    const int32_t Bits = Int();
    float Out;
    std::memcpy(&Out, &Bits, sizeof(Out));
    return Out;
  }
  // A small value most of the time, any value now and then.
  int32_t Choice(int32_t Small) {
    const uint8_t Kind = Byte();
    if (Kind < 200) return int32_t(Byte()) % (Small + 1);
    return Int();
  }

 private:
  const uint8_t* Data;
  size_t Size;
  size_t At = 0;
};

void Check(bool Condition) {
  if (!Condition) std::abort();
}

void CheckWaveform(WaveformProxy& Proxy, int32_t Resolution) {
  const int32_t Channels = Proxy.ChannelCount.load();
  Check(Resolution >= 0);
  if (Resolution > 0) {
    Check(Channels > 0 && Channels <= AudioLimits::MaxChannels);
    Check(int64_t(Resolution) * Channels <= AudioLimits::ReadValueCount);
    Check(Proxy.ReadValues.GetCount() == AudioLimits::ReadValueCount);
  }
  Check(Proxy.Gathered.GetCount() <= int64_t(AudioLimits::MaxChannels) * AudioLimits::MaxWindowFrames);
}

void CheckSpectrum(SpectrumAnalyserProxy& Proxy, ByteReader& In) {
  const int32_t Bands = Proxy.BandCountApplied.load();
  Check(Bands >= 1 && Bands <= SpectrumLimits::MaxBands);
  Check(Proxy.FloorLevel >= SpectrumLimits::MinFloor && Proxy.FloorLevel <= SpectrumLimits::MaxFloor);
  std::lock_guard<std::mutex> Guard(Proxy.AnalyserLock);
  for (int i = 0; i < 4; ++i) {
    const int32_t Channel = int32_t(In.Byte() % (AudioLimits::MaxChannels + 2)) - 1;
    const float Value = Proxy.SampleLocked(Channel, In.Float());
    Check(std::isnan(Value) || (Value >= 0.0f && Value <= 1.0f));
  }
}

void RunSteps(ByteReader& In) {
  AudioDeviceManager Manager;
  SetAudioDeviceManager(&Manager);
  {
    WaveformProxy Waveform(In.Choice(512), float(In.Choice(200)));
    // Queue capacities are the program's own choice, not input: small ones.
    SpectrumAnalyserProxy Spectrum(In.Float(), In.Float(), In.Choice(64), In.Float(), 1 + In.Byte() * 64);
    AudioCaptureProxy Capture(1 + In.Byte() * 16);
    std::vector<float> Block;
    for (int Step = 0; Step < 64 && !In.Done(); ++Step) {
      const int32_t SourceId = In.Byte() % 4;
      switch (In.Byte() % 10) {
        case 0:
          if (!Manager.FindSource(SourceId)) Manager.AddSource(SourceId)->SampleRate = In.Choice(96000);
          break;
        case 1:
          if (Manager.FindSource(SourceId)) Manager.RemoveSource(SourceId);
          break;
        case 2: {
          const void* Device = (In.Byte() & 1) ? static_cast<const void*>(&Manager) : &Block;
          Waveform.AttachToAudioDevice(Device);
          Spectrum.AttachToAudioDevice(Device);
          Capture.AttachToAudioDevice(Device);
          break;
        }
        case 3: {
          AudioSource* Source = Manager.FindSource(SourceId);
          // A negative count is passed on as it is; a block never claims
          // more samples than it holds.
          const int32_t Asked = In.Choice(4096);
          const int32_t Count = Asked < 0 ? 0 : (Asked > 4096 ? 4096 : Asked);
          const int32_t Channels = In.Choice(AudioLimits::MaxChannels + 2);
          const int32_t Rate = In.Choice(96000);
          Block.assign(size_t(Count), 0.0f);
          const uint8_t Fill = In.Byte();
          for (int32_t i = 0; i < Count; ++i) {
            Block[size_t(i)] = (Fill & 1) ? In.Float() : std::sin(0.01f * float(i) * float(Fill));
          }
          if (Source) Source->Feed(Block.data(), Asked < 0 ? Asked : Count, Channels, Rate);
          break;
        }
        case 4:
          Waveform.Configure(In.Choice(4096), In.Float());
          break;
        case 5:
          CheckWaveform(Waveform, Waveform.GatherSamples());
          break;
        case 6:
          Spectrum.ApplyFrequencyRange(In.Float(), In.Float(), In.Choice(SpectrumLimits::MaxBands));
          Spectrum.StoreClampedValue(In.Float());
          break;
        case 7:
          SetRealFftCreationFails((In.Byte() & 7) == 0);
          Spectrum.Analyse();
          SetRealFftCreationFails(false);
          break;
        case 8:
          CheckSpectrum(Spectrum, In);
          break;
        case 9:
          if (In.Byte() & 1) {
            Capture.AddSourceBuffer(SourceId);
          } else {
            Capture.RemoveSourceBuffer(SourceId);
          }
          Check(Capture.GetChannelCount() >= 0 && Capture.GetChannelCount() <= AudioLimits::MaxChannels);
          Check(Capture.GetSampleRate() >= 0 && Capture.GetSampleRate() <= AudioLimits::MaxSampleRate);
          break;
      }
    }
    CheckWaveform(Waveform, Waveform.GatherSamples());
    Spectrum.Analyse();
    CheckSpectrum(Spectrum, In);
  }
  SetAudioDeviceManager(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  ByteReader In(Data, Size);
  RunSteps(In);
  return 0;
}
