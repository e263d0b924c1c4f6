#pragma once
// The waveform and spectrum providers that scripts call: each owns its
// proxy (audio_capture.h, spectrum_analyser.h) and publishes two functions,
// a sampling function (position, channel -> value) and a channel count.
// Binding a published name gives a bound call of the one family of
// effects/runtime/provider_bound_calls.h; any other name leaves the output
// empty. The compute-program texts fill fixed templates with the
// instance's parameter names (prefix + instance symbol), so two instances
// in one program get distinct names.
#include <cstdint>

#include "core/containers/string.h"
#include "effects/providers/audio/audio_capture.h"
#include "effects/providers/audio/spectrum_analyser.h"
#include "effects/runtime/function_provider.h"

// Flags of the four published signatures: member function on the
// processor and the GPU, no further bits (3 and 4 set).
inline constexpr uint8_t AudioFunctionFlags = 0x18;

class WaveformProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(WaveformProvider, FunctionProvider)

 public:
  static constexpr int32_t DefaultResolution = 512;
  static constexpr float DefaultWindowLength = 20.0f;

  WaveformProvider();
  WaveformProvider& operator=(const WaveformProvider&) = delete;

  static const InternedName& SampleFunctionName();
  static const InternedName& ChannelCountFunctionName();

  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;
  void WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;
  // Copies Resolution and WindowLength and pushes them to Other's proxy.
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;

  WaveformProxy& GetWaveformProxy() const { return *static_cast<WaveformProxy*>(GetRenderProxy()); }

  int32_t Resolution = DefaultResolution;
  float WindowLength = DefaultWindowLength;
};

class SpectrumProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(SpectrumProvider, FunctionProvider)

 public:
  static constexpr float DefaultLowFrequency = 55.0f;
  static constexpr float DefaultHighFrequency = 10000.0f;
  static constexpr int32_t DefaultBandCount = 512;
  static constexpr float DefaultNoiseFloor = -60.0f;

  SpectrumProvider();
  SpectrumProvider& operator=(const SpectrumProvider&) = delete;

  static const InternedName& SampleFunctionName();
  static const InternedName& ChannelCountFunctionName();

  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;
  void WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const override;
  bool WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t FunctionIndex,
                         String& Out) const override;
  // Copies the range, band count and floor and pushes them to Other's
  // proxy.
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;

  SpectrumAnalyserProxy& GetSpectrumProxy() const { return *static_cast<SpectrumAnalyserProxy*>(GetRenderProxy()); }

  float LowFrequency = DefaultLowFrequency;
  float HighFrequency = DefaultHighFrequency;
  int32_t BandCount = DefaultBandCount;
  float NoiseFloor = DefaultNoiseFloor;
};

// The instance parameter name: Prefix followed by the instance symbol.
String AudioParameterName(const char16_t* Prefix, const ProviderParameterInfo& Info);
