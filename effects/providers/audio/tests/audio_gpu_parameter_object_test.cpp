// The audio providers' GPU parameter objects as a compiled program meets
// them: made through the provider hook, the owner stored, bound by the
// instance's names through the hook, and read back at the record offsets.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/providers/audio/audio_providers.h"
#include "effects/render/provider_parameter_info.h"
#include "host/objects/objects.h"

namespace {

ShaderParameterMap AudioMap() {
  ShaderParameterMap Map;
  Map.AddValue(u"AudioWaveformChannels_W", 1, 16, 4);
  Map.AddResource(u"AudioWaveformSamples_W", 3, 1);
  Map.AddValue(u"AudioSpectrumChannels_S", 1, 20, 4);
  Map.AddValue(u"AudioSpectrumBandCount_S", 1, 24, 4);
  Map.AddResource(u"AudioSpectrumBands_S", 5, 1);
  return Map;
}

ProviderGpuParameterInfo InfoFor(const char16_t* Symbol) {
  ProviderGpuParameterInfo Info;
  Info.Symbol = String(Symbol);
  return Info;
}

// Reads a member the way the stored format places it: at its offset from
// the record, which starts right after the 16-byte header.
template <class T>
T ReadAt(const LaidOutObject* Object, size_t RecordOffset) {
  T Value;
  std::memcpy(&Value, reinterpret_cast<const uint8_t*>(Object) + sizeof(LaidOutObject) + RecordOffset, sizeof(T));
  return Value;
}

TEST(AudioGpuParameterObject, WaveformObjectIsMadeAndBoundThroughTheHooks) {
  WaveformProvider* Provider = ConstructObject<WaveformProvider>(GetDefaultObjectOwner());
  ASSERT_NE(Provider, nullptr);
  LaidOutObject* Object = Provider->CreateGpuParameterObject();
  ASSERT_NE(Object, nullptr);
  ASSERT_NE(Object->ActualLayout, nullptr);
  EXPECT_EQ(Object->ActualLayout->Size, 16u + sizeof(WaveformGpuParameters));
  EXPECT_EQ(Object->ActualLayout->FindMember(u"Parameters")->Type, GetWaveformGpuParametersLayout());
  Object->Owner = Provider;
  Provider->BindGpuParameterObject(Object, InfoFor(u"W"), AudioMap());
  EXPECT_EQ(Object->ActualLayout->FindMember(u"Parameters")->Type, GetWaveformGpuParametersLayout())
      << "binding left the header alone";
  EXPECT_EQ(ReadAt<uintptr_t>(Object, 0), reinterpret_cast<uintptr_t>(Provider));
  EXPECT_EQ(ReadAt<ShaderParameter>(Object, 8).BaseIndex, 16);
  EXPECT_EQ(ReadAt<ShaderParameter>(Object, 8).NumBytes, 4);
  EXPECT_EQ(ReadAt<ShaderResourceParameter>(Object, 14).BaseIndex, 3);
  EXPECT_EQ(ReadAt<ShaderResourceParameter>(Object, 14).NumResources, 1);
  DestroyFrozenObject(Object, GetStaticTypeLayoutB(), false);
  Provider->MarkForDisposal();
}

TEST(AudioGpuParameterObject, SpectrumObjectIsMadeAndBoundThroughTheHooks) {
  SpectrumProvider* Provider = ConstructObject<SpectrumProvider>(GetDefaultObjectOwner());
  ASSERT_NE(Provider, nullptr);
  LaidOutObject* Object = Provider->CreateGpuParameterObject();
  ASSERT_NE(Object, nullptr);
  Object->Owner = Provider;
  Provider->BindGpuParameterObject(Object, InfoFor(u"S"), AudioMap());
  EXPECT_EQ(ReadAt<uintptr_t>(Object, 0), reinterpret_cast<uintptr_t>(Provider));
  EXPECT_EQ(ReadAt<ShaderParameter>(Object, 8).BaseIndex, 20);
  EXPECT_EQ(ReadAt<ShaderParameter>(Object, 14).BaseIndex, 24);
  EXPECT_EQ(ReadAt<ShaderResourceParameter>(Object, 20).BaseIndex, 5);
  DestroyFrozenObject(Object, GetStaticTypeLayoutB(), false);
  Provider->MarkForDisposal();
}

TEST(AudioGpuParameterObject, AnotherProvidersObjectIsLeftUntouched) {
  WaveformProvider* Waveform = ConstructObject<WaveformProvider>(GetDefaultObjectOwner());
  SpectrumProvider* Spectrum = ConstructObject<SpectrumProvider>(GetDefaultObjectOwner());
  ASSERT_NE(Waveform, nullptr);
  ASSERT_NE(Spectrum, nullptr);
  LaidOutObject* Object = Spectrum->CreateGpuParameterObject();
  ASSERT_NE(Object, nullptr);
  Object->Owner = Spectrum;
  // The waveform hook refuses the spectrum record: it would write its
  // resource over the spectrum's band count.
  Waveform->BindGpuParameterObject(Object, InfoFor(u"W"), AudioMap());
  EXPECT_EQ(ReadAt<uintptr_t>(Object, 0), 0u);
  EXPECT_EQ(ReadAt<ShaderParameter>(Object, 8).NumBytes, 0);
  EXPECT_EQ(ReadAt<ShaderParameter>(Object, 14).NumBytes, 0);
  Waveform->BindGpuParameterObject(nullptr, InfoFor(u"W"), AudioMap());
  DestroyFrozenObject(Object, GetStaticTypeLayoutB(), false);
  Waveform->MarkForDisposal();
  Spectrum->MarkForDisposal();
}

}  // namespace
