/*
 * Connects the audio proxies to the effect system. The providers hold the settings and pass them
 * to their render proxies after initialisation, after loading and when settings are copied. The
 * waveform and spectrum providers each offer two functions, one sampling a value and one giving
 * the channel count, both as VM calls and as generated shader text. The names in that text are
 * built from a prefix and the provider's symbol, and the Bind functions build the same names again
 * to find the shader's parameters, so the two sides must stay in step.
 */
#include "effects/providers/audio/audio_providers.h"

#include <cmath>
#include <initializer_list>

#include "effects/render/provider_parameter_info.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/provider_bound_calls.h"
#include "effects/runtime/provider_function_tables.h"
#include "effects/runtime/vm_type_registry.h"

DEFINE_REFLECTED_CLASS(AudioCaptureProvider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(WaveformProvider, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(SpectrumProvider, u"/Script/Effects", 0)

namespace {

constexpr char16_t ProviderPin[] = u"Provider";
// These prefixes are used for the declarations, for the function text and for binding. A prefix
// changed in only one of these places would leave the shader parameter unfound.
constexpr char16_t WaveformSamplesPrefix[] = u"AudioWaveformSamples_";
constexpr char16_t WaveformChannelsPrefix[] = u"AudioWaveformChannels_";
constexpr char16_t SpectrumBandsPrefix[] = u"AudioSpectrumBands_";
constexpr char16_t SpectrumChannelsPrefix[] = u"AudioSpectrumChannels_";
constexpr char16_t SpectrumBandCountPrefix[] = u"AudioSpectrumBandCount_";

// Both sampling texts read a buffer of Frames values per channel, channel
// C of frame F at F x Stride + C x Step, with the VM's rule: a channel
// outside 0 .. channels - 1 reads 0, the position is clamped to [0, 1] and
// the value is interpolated between the two nearest frames.
constexpr char16_t WaveformDeclarations[] =
    u"Buffer<float> {Samples};\n"
    u"int {Channels};\n";
// The frame count comes from the buffer's size: 1024 values and 2 channels make 512 frames. With 4
// frames, position 0.5 gives U = 1.5 and the value halfway between frames 1 and 2; position 1
// gives A = 3, and B is held at 3 instead of reading past the end. Channel 1 of frame 3 in stereo
// is element 7. Testing Channels first avoids a division by zero.
constexpr char16_t WaveformSampleText[] =
    u"void {Function}(in float In_Position, in int In_Channel, out float Out_Value)\n"
    u"{\n"
    u"\tOut_Value = 0;\n"
    u"\tuint Count = 0;\n"
    u"\t{Samples}.GetDimensions(Count);\n"
    u"\tint Frames = {Channels} > 0 ? int(Count) / {Channels} : 0;\n"
    u"\tif (In_Channel >= 0 && In_Channel < {Channels} && Frames > 0)\n"
    u"\t{\n"
    u"\t\tfloat U = saturate(In_Position) * (Frames - 1);\n"
    u"\t\tint A = int(floor(U));\n"
    u"\t\tint B = min(A + 1, Frames - 1);\n"
    u"\t\tOut_Value = lerp({Samples}[A * {Channels} + In_Channel], {Samples}[B * {Channels} + In_Channel], U - A);\n"
    u"\t}\n"
    u"}\n";
// Takes the buffer's size into account as well, so an empty buffer reports no channels whatever
// the scalar says.
constexpr char16_t WaveformChannelText[] =
    u"void {Function}(out int Out_ChannelCount)\n"
    u"{\n"
    u"\tuint Count = 0;\n"
    u"\t{Samples}.GetDimensions(Count);\n"
    u"\tOut_ChannelCount = Count > 0 ? {Channels} : 0;\n"
    u"}\n";
constexpr char16_t SpectrumDeclarations[] =
    u"Buffer<float> {Bands};\n"
    u"int {Channels};\n"
    u"int {BandCount};\n";
// Values lie in one row per channel here, the layout SpectrumAnalyserProxy::UpdateGpuBuffer
// writes: with 32 bands, channel 1 begins at element 32. The row length comes from the BandCount
// scalar and not from the buffer's size. With 32 bands, position 0.5 gives U = 15.5, halfway
// between bands 15 and 16.
constexpr char16_t SpectrumSampleText[] =
    u"void {Function}(in float In_Position, in int In_Channel, out float Out_Value)\n"
    u"{\n"
    u"\tOut_Value = 0;\n"
    u"\tif (In_Channel >= 0 && In_Channel < {Channels} && {BandCount} > 0)\n"
    u"\t{\n"
    u"\t\tfloat U = saturate(In_Position) * ({BandCount} - 1);\n"
    u"\t\tint A = int(floor(U));\n"
    u"\t\tint B = min(A + 1, {BandCount} - 1);\n"
    u"\t\tint Row = In_Channel * {BandCount};\n"
    u"\t\tOut_Value = lerp({Bands}[Row + A], {Bands}[Row + B], U - A);\n"
    u"\t}\n"
    u"}\n";
// Without bands there is nothing to sample, so the channel count is given as 0 even when the
// scalar is not.
constexpr char16_t SpectrumChannelText[] =
    u"void {Function}(out int Out_ChannelCount)\n"
    u"{\n"
    u"\tOut_ChannelCount = {BandCount} > 0 ? {Channels} : 0;\n"
    u"}\n";


// The function's text over the given parameters; false, nothing appended,
// for a name of neither function.
bool WriteText(const GeneratedFunction& Function, const InternedName& Sample, const InternedName& ChannelCount,
               const char16_t* SampleTemplate, const char16_t* ChannelTemplate, const ProviderParameterInfo& Info,
               std::initializer_list<NamedTemplateParameter> Parameters, String& Out) {
  // DefinitionName picks the template, while InstanceName replaces {Function} in it, so one
  // definition can be written out under several names.
  const char16_t* Template = Function.DefinitionName == Sample         ? SampleTemplate
                             : Function.DefinitionName == ChannelCount ? ChannelTemplate
                                                                       : nullptr;
  if (!Template) return false;
  // The parameters point to strings owned by the caller, which have to live until this append
  // returns.
  AppendNamedTemplateText(Out, Template, u"Function", &Function.InstanceName, Info.Symbol,
                          std::span<const NamedTemplateParameter>(Parameters.begin(), Parameters.size()));
  return true;
}

// This and the three bodies below fetch the proxy on each call, so a binding holds the provider
// and not a proxy.
void SampleWaveformBody(WaveformProvider& Provider, VmContext& Context) {
  SampleWaveform(Provider.GetWaveformProxy(), Context);
}
void WaveformChannelsBody(WaveformProvider& Provider, VmContext& Context) {
  GetAudioChannelCount(Provider.GetWaveformProxy(), Context);
}
void SampleSpectrumBody(SpectrumProvider& Provider, VmContext& Context) {
  SampleSpectrum(Provider.GetSpectrumProxy(), Context);
}
void SpectrumChannelsBody(SpectrumProvider& Provider, VmContext& Context) {
  GetAudioChannelCount(Provider.GetSpectrumProxy(), Context);
}

}  // namespace

void AppendAudioSignatures(DynArray<VmFunctionSignature>& Out, const ReflectedClass* Class, const InternedName& Sample,
                           const InternedName& Count, const char16_t* CountPin) {
  // The pins have to agree in order and type with what the VM bodies decode and with the parameter
  // lists of the shader texts: position, then channel, then the value. A change to one needs the
  // same change in the others.
  AppendProviderSignatures(Out, Class, ProviderPin,
                           {{Sample,
                             {{u"Position", FloatTypePair.TypeObject}, {u"Channel", Int32TypePair.TypeObject}},
                             {{u"Value", FloatTypePair.TypeObject}},
                             AudioFunctionFlags},
                            {Count, {}, {{CountPin, Int32TypePair.TypeObject}}, AudioFunctionFlags}});
}

String AudioParameterName(const char16_t* Prefix, const ProviderParameterInfo& Info) {
  String Out;
  return MakeProviderParameterName(Out, String(Prefix), Info.Symbol);
}

void RegisterAudioProviderType(const FunctionProvider& Provider) {
  // Only the class default object registers, so ordinary instances do not register the class's VM
  // type again.
  if (Provider.HasAnyFlags(ObjectFlagClassDefault)) RegisterProviderClassVmType(Provider.GetClass());
}

// ---------------------------------------------------------------------------
// Capture

namespace {

// The audio device manager's sources still reported lose their buffers in
// Proxy.
void DropReportedSourceBuffers(AudioCaptureProxy& Proxy) {
  AudioDeviceManager* Manager = GetAudioDeviceManager();
  // A proxy that was never attached has nothing to drop. Buffers of sources the manager no longer
  // reports stay behind, which is why the waveform's StartDestruction empties the map afterwards.
  if (!Proxy.Attached || !Manager) return;
  Manager->VisitSources([&Proxy](int32_t Id, ::AudioSource&) { Proxy.RemoveSourceBuffer(Id); });
}

}  // namespace

// The proxy exists from construction on but does not listen yet; PostInitialize attaches it.
AudioCaptureProvider::AudioCaptureProvider() { ReplaceRenderProxy(new AudioCaptureProxy(QueueCapacity)); }

void AudioCaptureProvider::PostInitialize() {
  FunctionProvider::PostInitialize();
  // AudioSource is read here and not in the constructor, which runs before the instance's own
  // setting could be in place.
  GetCaptureProxy().AttachToAudioDevice(AudioSource);
}

void AudioCaptureProvider::StartDestruction() {
  // Dropping the buffers now unregisters their listeners at the start of destruction, without
  // waiting for the proxy's destructor to do it.
  if (GetRenderProxy()) DropReportedSourceBuffers(GetCaptureProxy());
  FunctionProvider::StartDestruction();
}

bool AudioCaptureProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  // The result is true even when nothing was copied, for null or for another class, so callers
  // cannot take it as a sign that Other now matches.
  if (!Other || !Other->IsA(AudioCaptureProvider::StaticClass())) return true;
  auto* Target = static_cast<AudioCaptureProvider*>(Other);
  Target->AudioSource = AudioSource;
  // The target's proxy must attach again, since its buffers were registered for the earlier
  // device. This rebuilds them even when the setting did not change.
  if (Target->GetRenderProxy()) Target->GetCaptureProxy().AttachToAudioDevice(AudioSource);
  return true;
}

bool AudioCaptureProvider::HasEqualSettings(const FunctionProvider* Other) const {
  // The class test comes first because the cast is valid only after it.
  return HaveSameClass(this, Other) && static_cast<const AudioCaptureProvider*>(Other)->AudioSource == AudioSource;
}

// ---------------------------------------------------------------------------
// Waveform

WaveformProvider::WaveformProvider() {
  // Made with the default settings; Configure replaces them with the instance's own in
  // PostInitialize.
  ReplaceRenderProxy(new WaveformProxy(DefaultResolution, DefaultWindowLength));
}

void WaveformProvider::PostInitialize() {
  FunctionProvider::PostInitialize();
  RegisterAudioProviderType(*this);
  // Configure must precede the attach: attaching creates the source queues, and their capacity is
  // eight windows of the configured length. In the other order the queues would be sized for the
  // previous window.
  GetWaveformProxy().Configure(Resolution, WindowLength);
  GetWaveformProxy().AttachToAudioDevice(AudioSource);
}

void WaveformProvider::AfterLoad() {
  CallBaseAndSetFlag();
  // PostInitialize may have passed on values from before loading, so both steps are repeated in
  // the same order. The second attach drops the earlier buffers and makes new ones with the loaded
  // window length.
  GetWaveformProxy().Configure(Resolution, WindowLength);
  GetWaveformProxy().AttachToAudioDevice(AudioSource);
}

void WaveformProvider::StartDestruction() {
  if (GetRenderProxy()) {
    WaveformProxy& Proxy = GetWaveformProxy();
    const bool WasAttached = Proxy.Attached != 0;
    DropReportedSourceBuffers(Proxy);
    // Removes what the visit above left, namely buffers whose sources are no longer reported.
    // Those buffers find no source to unregister from and only destroy their queues.
    if (WasAttached) Proxy.EmptySources();
  }
  FunctionProvider::StartDestruction();
}

const InternedName& WaveformProvider::SampleFunctionName() {
  // Built on the first call and shared from then on. Signatures, VM binding and shader text all
  // compare against this one name, so they cannot drift apart.
  static const InternedName Name(u"SampleAudioWaveform");
  return Name;
}

const InternedName& WaveformProvider::ChannelCountFunctionName() {
  static const InternedName Name(u"GetAudioWaveformChannelCount");
  return Name;
}

void WaveformProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  AppendAudioSignatures(Out, StaticClass(), SampleFunctionName(), ChannelCountFunctionName());
}

void WaveformProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*, VmBoundFunction& Out) {
  // A name that matches neither function leaves Out as it was. The names compared here are the
  // ones GetFunctionSignatures publishes.
  if (Request.Name == SampleFunctionName()) {
    HandOverBoundCall<VmExternalFunctionBinding<WaveformProvider, &SampleWaveformBody>>(Out, this);
  } else if (Request.Name == ChannelCountFunctionName()) {
    HandOverBoundCall<VmExternalFunctionBinding<WaveformProvider, &WaveformChannelsBody>>(Out, this);
  }
}

void WaveformProvider::WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const {
  // The prefixes become full parameter names through Info.Symbol, which keeps the declarations of
  // several providers in one shader apart. No function name is passed, as the declarations contain
  // no {Function}.
  const String Samples(WaveformSamplesPrefix), Channels(WaveformChannelsPrefix);
  const NamedTemplateParameter Parameters[] = {{u"Samples", &Samples}, {u"Channels", &Channels}};
  AppendNamedTemplateText(Out, WaveformDeclarations, nullptr, nullptr, Info.Symbol, Parameters);
}

bool WaveformProvider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t,
                                         String& Out) const {
  const String Samples(WaveformSamplesPrefix), Channels(WaveformChannelsPrefix);
  // The same placeholders and prefixes as in WriteParameterDeclarations, so the function body
  // refers to exactly the names declared there. False is returned for a function that is neither
  // of the two.
  return WriteText(Function, SampleFunctionName(), ChannelCountFunctionName(), WaveformSampleText,
                   WaveformChannelText, Info, {{u"Samples", &Samples}, {u"Channels", &Channels}}, Out);
}

bool WaveformProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  if (!Other || !Other->IsA(WaveformProvider::StaticClass())) return true;
  auto* Target = static_cast<WaveformProvider*>(Other);
  Target->AudioSource = AudioSource;
  Target->Resolution = Resolution;
  Target->WindowLength = WindowLength;
  // The settings above are stored even without a proxy; only passing them on needs one.
  if (Target->GetRenderProxy()) {
    // Configured before attaching, for the same reason as in PostInitialize: the new queues are
    // sized from the window length.
    Target->GetWaveformProxy().Configure(Resolution, WindowLength);
    Target->GetWaveformProxy().AttachToAudioDevice(AudioSource);
  }
  return true;
}

bool WaveformProvider::HasEqualSettings(const FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  const auto* Target = static_cast<const WaveformProvider*>(Other);
  // Source and resolution must match exactly, while the window length may differ by the tolerance.
  // A NaN length fails the comparison, so such a provider does not even equal itself.
  return Target->AudioSource == AudioSource && Target->Resolution == Resolution &&
         std::fabs(Target->WindowLength - WindowLength) <= WindowLengthTolerance;
}

// ---------------------------------------------------------------------------
// Spectrum

SpectrumProvider::SpectrumProvider() {
  // The base constructor has already made a plain capture proxy, and the class default object
  // keeps it. That is why the methods below ask HasSpectrumProxy before they touch the analyser.
  // For other instances the analyser proxy takes its place.
  if (HasAnyFlags(ObjectFlagClassDefault)) return;
  ReplaceRenderProxy(new SpectrumAnalyserProxy(DefaultMinimumFrequency, DefaultMaximumFrequency, DefaultBandCount,
                                               DefaultNoiseFloor, QueueCapacity));
}

void SpectrumProvider::PostInitialize() {
  // The base attaches the proxy to the audio device, so only the analyser's own settings are left
  // to pass on here.
  AudioCaptureProvider::PostInitialize();
  // Without an analyser proxy there is nothing to configure, and this path is left to registering
  // the class's VM type.
  if (!HasSpectrumProxy()) {
    RegisterAudioProviderType(*this);
    return;
  }
  GetSpectrumProxy().SetFrequencyRange(MinimumFrequency, MaximumFrequency, BandCount);
  GetSpectrumProxy().SetClampedValue(NoiseFloor);
}

void SpectrumProvider::AfterLoad() {
  CallBaseAndSetFlag();
  // The settings stay in the provider when there is no analyser to receive them.
  if (!HasSpectrumProxy()) return;
  GetSpectrumProxy().SetFrequencyRange(MinimumFrequency, MaximumFrequency, BandCount);
  GetSpectrumProxy().SetClampedValue(NoiseFloor);
}

const InternedName& SpectrumProvider::SampleFunctionName() {
  // Like the waveform's names, created once and used for signature, binding and shader text alike.
  static const InternedName Name(u"SampleAudioSpectrum");
  return Name;
}

const InternedName& SpectrumProvider::ChannelCountFunctionName() {
  static const InternedName Name(u"GetAudioSpectrumChannelCount");
  return Name;
}

void SpectrumProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  AppendAudioSignatures(Out, StaticClass(), SampleFunctionName(), ChannelCountFunctionName());
}

void SpectrumProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*, VmBoundFunction& Out) {
  // Both calls are bound to this provider; any other name leaves Out untouched.
  if (Request.Name == SampleFunctionName()) {
    HandOverBoundCall<VmExternalFunctionBinding<SpectrumProvider, &SampleSpectrumBody>>(Out, this);
  } else if (Request.Name == ChannelCountFunctionName()) {
    HandOverBoundCall<VmExternalFunctionBinding<SpectrumProvider, &SpectrumChannelsBody>>(Out, this);
  }
}

void SpectrumProvider::WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const {
  const String Bands(SpectrumBandsPrefix), Channels(SpectrumChannelsPrefix), Count(SpectrumBandCountPrefix);
  // The three keys have to match the placeholders in SpectrumDeclarations, and the band count
  // needs its own scalar because the sampling text derives the row length from it.
  const NamedTemplateParameter Parameters[] = {
      {u"Bands", &Bands}, {u"Channels", &Channels}, {u"BandCount", &Count}};
  AppendNamedTemplateText(Out, SpectrumDeclarations, nullptr, nullptr, Info.Symbol, Parameters);
}

bool SpectrumProvider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t,
                                         String& Out) const {
  const String Bands(SpectrumBandsPrefix), Channels(SpectrumChannelsPrefix), Count(SpectrumBandCountPrefix);
  // SpectrumChannelText uses only Channels and BandCount, but both texts are given the same full
  // list.
  return WriteText(Function, SampleFunctionName(), ChannelCountFunctionName(), SpectrumSampleText,
                   SpectrumChannelText, Info,
                   {{u"Bands", &Bands}, {u"Channels", &Channels}, {u"BandCount", &Count}}, Out);
}

bool SpectrumProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  // Copies AudioSource and attaches the target again. Its result is always true, so null and the
  // class are tested once more before the cast.
  AudioCaptureProvider::CopySettingsIfSameClass(Other);
  if (!Other || !Other->IsA(SpectrumProvider::StaticClass())) return true;
  auto* Target = static_cast<SpectrumProvider*>(Other);
  Target->MinimumFrequency = MinimumFrequency;
  Target->MaximumFrequency = MaximumFrequency;
  Target->BandCount = BandCount;
  Target->NoiseFloor = NoiseFloor;
  // The range and floor go to the analyser only after the target's own fields are set, and are
  // skipped when the target holds a plain capture proxy.
  if (Target->HasSpectrumProxy()) {
    Target->GetSpectrumProxy().SetFrequencyRange(MinimumFrequency, MaximumFrequency, BandCount);
    Target->GetSpectrumProxy().SetClampedValue(NoiseFloor);
  }
  return true;
}

bool SpectrumProvider::HasEqualSettings(const FunctionProvider* Other) const {
  // The base compares the class as well as AudioSource, which makes the cast below valid.
  if (!AudioCaptureProvider::HasEqualSettings(Other)) return false;
  const auto* Target = static_cast<const SpectrumProvider*>(Other);
  // The frequencies and the floor are compared exactly, unlike the waveform's window length, so
  // even a tiny difference makes two providers unequal.
  return Target->MinimumFrequency == MinimumFrequency && Target->MaximumFrequency == MaximumFrequency &&
         Target->BandCount == BandCount && Target->NoiseFloor == NoiseFloor;
}

// ---------------------------------------------------------------------------
// GPU parameter records

// Both are built and registered inside a function-local static's
// initialiser: the first callers of any thread wait for the one build.
StaticTypeLayout* GetWaveformGpuParametersLayout() {
  static ProviderGpuParametersLayout<2> Storage;
  static StaticTypeLayout* const Layout = [] {
    // The list, the template count of Storage and BindWaveformGpuParameters belong together: a new
    // member has to be added to each of them.
    const ProviderGpuParameterMember Specs[] = {{u"ChannelCount", GetShaderParameterTypeInfo(), 8},
                                                {u"Samples", GetShaderResourceParameterTypeInfo(), 14}};
    StaticTypeLayout* Built = Storage.Build(u"WaveformGpuParameters", sizeof(WaveformGpuParameters), 8, Specs);
    // Registered inside the initialiser, so no caller can be handed a layout that is not
    // registered yet.
    StaticTypeLayout::Register(Built);
    return Built;
  }();
  return Layout;
}

StaticTypeLayout* GetSpectrumGpuParametersLayout() {
  static ProviderGpuParametersLayout<3> Storage;
  static StaticTypeLayout* const Layout = [] {
    // Three members here, matching the count given to Storage and the three names
    // BindSpectrumGpuParameters looks up.
    const ProviderGpuParameterMember Specs[] = {{u"ChannelCount", GetShaderParameterTypeInfo(), 8},
                                                {u"BandCount", GetShaderParameterTypeInfo(), 14},
                                                {u"Bands", GetShaderResourceParameterTypeInfo(), 20}};
    StaticTypeLayout* Built = Storage.Build(u"SpectrumGpuParameters", sizeof(SpectrumGpuParameters), 8, Specs);
    StaticTypeLayout::Register(Built);
    return Built;
  }();
  return Layout;
}

void BindWaveformGpuParameters(WaveformGpuParameters& Parameters, const String& Symbol, const ShaderParameterMap& Map) {
  String Name;
  // Name is reused for both parameters, so each Bind has to read its text before the next call
  // fills it again.
  MakeProviderParameterName(Name, String(WaveformChannelsPrefix), Symbol);
  ShaderParameter::Bind(Parameters.ChannelCount, Map, Name.GetText(), 0);
  MakeProviderParameterName(Name, String(WaveformSamplesPrefix), Symbol);
  ShaderResourceParameter::Bind(Parameters.Samples, Map, Name.GetText(), 0);
}

void BindSpectrumGpuParameters(SpectrumGpuParameters& Parameters, const String& Symbol, const ShaderParameterMap& Map) {
  String Name;
  MakeProviderParameterName(Name, String(SpectrumChannelsPrefix), Symbol);
  ShaderParameter::Bind(Parameters.ChannelCount, Map, Name.GetText(), 0);
  // The prefixes must be paired with the right members: channel and band count are both plain
  // scalars, so swapping them would compile and give wrong rows in the shader.
  MakeProviderParameterName(Name, String(SpectrumBandCountPrefix), Symbol);
  ShaderParameter::Bind(Parameters.BandCount, Map, Name.GetText(), 0);
  MakeProviderParameterName(Name, String(SpectrumBandsPrefix), Symbol);
  ShaderResourceParameter::Bind(Parameters.Bands, Map, Name.GetText(), 0);
}

LaidOutObject* WaveformProvider::CreateGpuParameterObject() const {
  return WaveformGpuParameterObject::Create();
}

void WaveformProvider::BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                                              const ShaderParameterMap& Map) const {
  // The record is filled only when ForBinding accepts the object; otherwise nothing is bound.
  if (auto* Record = WaveformGpuParameterObject::ForBinding(Object))
    BindWaveformGpuParameters(*Record, Info.Symbol, Map);
}

LaidOutObject* SpectrumProvider::CreateGpuParameterObject() const {
  return SpectrumGpuParameterObject::Create();
}

void SpectrumProvider::BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                                              const ShaderParameterMap& Map) const {
  // Info.Symbol has to be the symbol the declarations were written with, or the lookups in Map
  // would miss.
  if (auto* Record = SpectrumGpuParameterObject::ForBinding(Object))
    BindSpectrumGpuParameters(*Record, Info.Symbol, Map);
}
