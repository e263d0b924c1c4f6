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
// A provider whose proxy listens to the sources of one host audio object:
// AudioSource, attached when the provider is made and again whenever its
// settings are copied into another capture provider. It publishes no
// function of its own; the spectrum provider builds on it.
class AudioCaptureProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(AudioCaptureProvider, FunctionProvider)

 public:
  static constexpr int32_t QueueCapacity = 16384;

  AudioCaptureProvider();
  AudioCaptureProvider& operator=(const AudioCaptureProvider&) = delete;

  // The base hook, then the proxy attached to AudioSource.
  void PostInitialize() override;
  // The proxy's buffers of the sources the device manager still reports
  // are dropped, then the base teardown runs.
  void StartDestruction() override;
  // Into null or an object of another class: nothing. Into a capture
  // provider (or one derived from it): AudioSource, and its proxy attached
  // to it. Always true.
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;

  AudioCaptureProxy& GetCaptureProxy() const { return *static_cast<AudioCaptureProxy*>(GetRenderProxy()); }

  // The host audio object whose sources the proxy listens to (a tag the
  // capture listeners are registered under; null: none).
  ReflectedObject* AudioSource = nullptr;
};

// Registers Provider's class as a VM type (kind 1) when Provider is its
// class's default object.
void RegisterAudioProviderType(const FunctionProvider& Provider);

class WaveformProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(WaveformProvider, FunctionProvider)

 public:
  static constexpr int32_t DefaultResolution = 512;
  static constexpr float DefaultWindowLength = 20.0f;
  // Window lengths closer than this compare equal.
  static constexpr float WindowLengthTolerance = 1.0e-4f;

  WaveformProvider();
  WaveformProvider& operator=(const WaveformProvider&) = delete;

  // The base hook (the class default object registers its VM type), then
  // the proxy configured and attached to AudioSource; after a load the
  // same, after the provider base's after-load hook.
  void PostInitialize() override;
  void AfterLoad() override;
  // Every buffer of the proxy is dropped, then the base teardown runs.
  void StartDestruction() override;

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
  // Into a waveform provider (or one derived from it): AudioSource,
  // Resolution and WindowLength, and its proxy configured and attached.
  // Objects of other classes are left alone. Always true.
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  // Same class, AudioSource and Resolution, window lengths within the
  // tolerance.
  bool HasEqualSettings(const FunctionProvider* Other) const override;

  WaveformProxy& GetWaveformProxy() const { return *static_cast<WaveformProxy*>(GetRenderProxy()); }

  ReflectedObject* AudioSource = nullptr;
  int32_t Resolution = DefaultResolution;
  float WindowLength = DefaultWindowLength;
};

// A capture provider whose proxy analyses the spectrum. The class default
// object keeps the plain capture proxy (no transform is set up for it).
class SpectrumProvider : public AudioCaptureProvider {
  DECLARE_REFLECTED_CLASS(SpectrumProvider, AudioCaptureProvider)

 public:
  static constexpr float DefaultMinimumFrequency = 55.0f;
  static constexpr float DefaultMaximumFrequency = 10000.0f;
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
  // The capture provider's hook (the proxy attached), then the range and
  // the floor handed to the analyser; the class default object registers
  // its VM type instead. After a load: the provider base's after-load hook,
  // then the range and the floor.
  void PostInitialize() override;
  void AfterLoad() override;
  // The capture provider's copy, then into a spectrum provider (or one
  // derived from it) the range, band count and floor, handed to its
  // analyser unless it is a class default object. Always true.
  bool CopySettingsIfSameClass(FunctionProvider* Other) const override;
  bool HasEqualSettings(const FunctionProvider* Other) const override;

  // Every provider but the class default object has one.
  SpectrumAnalyserProxy& GetSpectrumProxy() const { return *static_cast<SpectrumAnalyserProxy*>(GetRenderProxy()); }
  bool HasSpectrumProxy() const { return !HasAnyFlags(ObjectFlagClassDefault) && GetRenderProxy(); }

  float MinimumFrequency = DefaultMinimumFrequency;
  float MaximumFrequency = DefaultMaximumFrequency;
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
