#pragma once
// The waveform and spectrum providers that scripts call: each owns its
// proxy (audio_capture.h, spectrum_analyser.h) and publishes two functions,
// a sampling function (position, channel -> value) and a channel count.
// Binding a published name gives a bound call of the one family of
// effects/runtime/provider_bound_calls.h; any other name leaves the output
// empty. The compute-program texts fill fixed templates with the
// instance's parameter names (prefix + instance symbol), so two instances
// in one program get distinct names.
#include <cstddef>
#include <cstdint>

#include "core/containers/string.h"
#include "effects/providers/audio/audio_capture.h"
#include "effects/providers/audio/spectrum_analyser.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/provider_gpu_parameters.h"
#include "host/render/render_programs.h"
#include "host/render/type_layout.h"

// Flags of the four published signatures: member function on the
// processor and the GPU, no further bits (3 and 4 set).
inline constexpr uint8_t AudioFunctionFlags = 0x18;

// The two signatures every audio provider publishes: Sample (Position,
// Channel -> Value) and Count (-> CountPin, an int32).
void AppendAudioSignatures(DynArray<VmFunctionSignature>& Out, const ReflectedClass* Class, const InternedName& Sample,
                           const InternedName& Count, const char16_t* CountPin = u"ChannelCount");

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
  // The GPU parameter object: the record below carried as a laid-out
  // object (ProviderGpuParameterObject), bound by the instance's names.
  LaidOutObject* CreateGpuParameterObject() const override;
  void BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                              const ShaderParameterMap& Map) const override;
  // The per-dispatch setting of audio_gpu.h.
  void SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                             const ProviderDispatchContext& Context) const override;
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
  // The GPU parameter object: the record below carried as a laid-out
  // object (ProviderGpuParameterObject), bound by the instance's names.
  LaidOutObject* CreateGpuParameterObject() const override;
  void BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                              const ShaderParameterMap& Map) const override;
  // The per-dispatch setting of audio_gpu.h.
  void SetGpuParameterObject(const LaidOutObject* Object, GpuCommandList& Commands,
                             const ProviderDispatchContext& Context) const override;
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

// The shader-parameter records of one provider instance in a compute
// program (24 bytes, alignment 8; the offsets are the stored format).
struct alignas(8) WaveformGpuParameters {
  ProviderGpuParametersBase Base;
  ShaderParameter ChannelCount;
  ShaderResourceParameter Samples;
};
static_assert(sizeof(WaveformGpuParameters) == 24 && offsetof(WaveformGpuParameters, ChannelCount) == 8 &&
              offsetof(WaveformGpuParameters, Samples) == 14);

struct alignas(8) SpectrumGpuParameters {
  ProviderGpuParametersBase Base;
  ShaderParameter ChannelCount;
  ShaderParameter BandCount;
  ShaderResourceParameter Bands;
};
static_assert(sizeof(SpectrumGpuParameters) == 24 && offsetof(SpectrumGpuParameters, ChannelCount) == 8 &&
              offsetof(SpectrumGpuParameters, BandCount) == 14 && offsetof(SpectrumGpuParameters, Bands) == 20);

// The static layouts (the base record, then the members ascending), built
// and registered with the host's layout registry on first call.
StaticTypeLayout* GetWaveformGpuParametersLayout();
StaticTypeLayout* GetSpectrumGpuParametersLayout();
// The records as the laid-out objects the provider hooks make.
using WaveformGpuParameterObject = ProviderGpuParameterObject<WaveformGpuParameters, &GetWaveformGpuParametersLayout>;
using SpectrumGpuParameterObject = ProviderGpuParameterObject<SpectrumGpuParameters, &GetSpectrumGpuParametersLayout>;

// Binds each member under its instance parameter name (prefix + Symbol),
// flags 0, in layout order; a name Map lacks leaves that member unbound.
void BindWaveformGpuParameters(WaveformGpuParameters& Parameters, const String& Symbol, const ShaderParameterMap& Map);
void BindSpectrumGpuParameters(SpectrumGpuParameters& Parameters, const String& Symbol, const ShaderParameterMap& Map);
