// The waveform and spectrum providers: their published signatures, the
// binding of the two names (and of no other), the compute-program texts
// with per-instance parameter names, the settings copy and comparison, and
// the hooks that attach the providers' proxies to the host's audio.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "effects/providers/audio/audio_providers.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/vm_function_signature.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/objects/objects.h"
#include "host/tasks/render_handoff.h"
#include "host/testing/vm_call_harness.h"
#include "host/tests/task_test_support.h"
#include "platform/thread.h"

namespace {

// Exercises the waveform and spectrum providers on the CPU side: what they publish and bind, the
// shader text they write, and how their settings reach the proxies that do the work. A setting
// lives twice, as the provider's field and as the value its proxy applied; copying or AfterLoad
// carries it across, and the proxy clamps it. Fixtures set up the type cache first, and where
// listening matters, the device manager too, since providers attach when they are made. Providers
// made by this helper are not disposed of here, so they can outlive their test, and later tests
// have to measure listeners relative to a starting count.
template <typename T>
T* Make() {
  return ConstructObject<T>(GetDefaultObjectOwner());
}

VmFunctionBindingRequest Named(const InternedName& Name) {
  VmFunctionBindingRequest Request;
  Request.Name = Name;
  return Request;
}

ProviderParameterInfo Symbol(const char16_t* Text) {
  ProviderParameterInfo Info;
  Info.Symbol = String(Text);
  return Info;
}

// Find gives a negative index when the part is missing, so a match at index 0 counts as found.
bool Contains(const String& Text, const char16_t* Part) { return Text.Find(String(Part)) >= 0; }

// The main thread is known and no separate render thread runs, until the
// scope ends.
struct HandoffForTest {
  HandoffForTest() {
    // The id is stored before the flag that declares it valid, so code that sees the flag set
    // finds the right id. The queue is emptied last, so that a test can count exactly the commands
    // it queued itself.
    MainThreadId.store(GetCurrentThreadId());
    MainThreadIdIsSet.store(true);
    UseRenderThread.store(false);
    RunMainThreadQueue();  // what earlier tests left for the render side
  }
  // Only the flag is taken back. The id and the choice of no separate render thread stay as they
  // were set.
  ~HandoffForTest() { MainThreadIdIsSet.store(false); }
  // A copy would clear the flag when it went out of scope, while the original was still relying on
  // it.
  HandoffForTest(const HandoffForTest&) = delete;
  HandoffForTest& operator=(const HandoffForTest&) = delete;
};

class AudioProviders : public ::testing::Test {
 protected:
  // The cache fills the type pairs that CheckSignatures compares against, so it has to run before
  // any signature is read.
  void SetUp() override { InitVmTypeCache(); }
};

// A template because the function names are static members of each provider class. The fatal
// checks guard the indexing after them; they leave this helper only, so the test that called it
// goes on to the next provider.
template <typename P>
void CheckSignatures(const P& Provider) {
  DynArray<VmFunctionSignature> Out;
  Provider.GetFunctionSignatures(Out);
  ASSERT_EQ(Out.GetCount(), 2);
  EXPECT_EQ(Out[0].Name, P::SampleFunctionName());
  EXPECT_EQ(Out[1].Name, P::ChannelCountFunctionName());
  ASSERT_EQ(Out[0].Inputs.GetCount(), 3);
  // The sampling function takes the provider object, then a float position, then an integer
  // channel. The channel count function takes the object alone.
  EXPECT_EQ(Out[0].Inputs[0].TypeKind, VmTypeKindObject);
  EXPECT_EQ(Out[0].Inputs[1].Type, FloatTypePair.TypeObject);
  EXPECT_EQ(Out[0].Inputs[2].Type, Int32TypePair.TypeObject);
  ASSERT_EQ(Out[0].Outputs.GetCount(), 1);
  EXPECT_EQ(Out[1].Inputs.GetCount(), 1);
  EXPECT_EQ(Out[1].Outputs[0].Type, Int32TypePair.TypeObject);
  for (const VmFunctionSignature& Signature : Out) EXPECT_EQ(Signature.Flags, AudioFunctionFlags);
}

TEST_F(AudioProviders, BothPublishASamplingAndAChannelCountFunction) {
  CheckSignatures(*Make<WaveformProvider>());
  CheckSignatures(*Make<SpectrumProvider>());
}

TEST_F(AudioProviders, OnlyThePublishedNamesBind) {
  auto* Waveform = Make<WaveformProvider>();
  auto* Spectrum = Make<SpectrumProvider>();
  struct BindCase {
    const char* Name;
    FunctionProvider* Provider;
    InternedName Function;
    bool Bound;
  };
  // Each provider is offered its own two names and one it must refuse. The other provider's
  // sampling name is the telling case: both classes are bound through the same base call, so only
  // the name keeps them apart.
  const BindCase Cases[] = {
      {"waveform sample", Waveform, WaveformProvider::SampleFunctionName(), true},
      {"waveform channels", Waveform, WaveformProvider::ChannelCountFunctionName(), true},
      {"spectrum sample", Spectrum, SpectrumProvider::SampleFunctionName(), true},
      {"spectrum channels", Spectrum, SpectrumProvider::ChannelCountFunctionName(), true},
      {"the other provider's name", Waveform, SpectrumProvider::SampleFunctionName(), false},
      {"an unknown name", Spectrum, InternedName(u"SampleAudioLater"), false},
  };
  for (const BindCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    VmBoundFunction Out;
    Case.Provider->BindExternalFunction(Named(Case.Function), nullptr, Out);
    EXPECT_EQ(Out.IsBound(), Case.Bound);
    // The target object is compared only for names that should bind, since a refused request
    // leaves nothing to compare.
    if (Case.Bound) {
      EXPECT_TRUE(Out.IsBoundToObject(Case.Provider));
    }
  }
  // A bound channel count runs the body over the provider's proxy: no
  // channels known yet.
  VmBoundFunction Count;
  // The bound call is really executed, which shows that binding connects to a body that can read
  // the proxy, not just that something was stored.
  Waveform->BindExternalFunction(Named(WaveformProvider::ChannelCountFunctionName()), nullptr, Count);
  VmCallHarness Call(2);
  Call.Outputs(1).Run([&](VmContext& Context) { Count.Execute(Context); });
  EXPECT_EQ(Call.OutInt(0, 0), 0);
}

TEST_F(AudioProviders, TextsUseTheInstanceNames) {
  auto* Waveform = Make<WaveformProvider>();
  auto* Spectrum = Make<SpectrumProvider>();
  String First, Second;
  Waveform->WriteParameterDeclarations(Symbol(u"A"), First);
  Waveform->WriteParameterDeclarations(Symbol(u"B"), Second);
  EXPECT_TRUE(Contains(First, u"AudioWaveformSamples_A"));
  EXPECT_TRUE(Contains(First, u"AudioWaveformChannels_A"));
  EXPECT_TRUE(Contains(Second, u"AudioWaveformSamples_B"));
  // Two instances of one provider can end up in the same program, so the second text must not
  // mention any name of the first.
  EXPECT_FALSE(Contains(Second, u"_A"));
  // The instance symbol is appended directly to the prefix. The parameter maps in the binding
  // tests use the same form, and it has to match, since binding looks parameters up by these
  // names.
  EXPECT_EQ(AudioParameterName(u"AudioWaveformSamples_", Symbol(u"A")), String(u"AudioWaveformSamples_A"));

  String Bands;
  Spectrum->WriteParameterDeclarations(Symbol(u"S"), Bands);
  EXPECT_TRUE(Contains(Bands, u"AudioSpectrumBands_S"));
  EXPECT_TRUE(Contains(Bands, u"AudioSpectrumBandCount_S"));

  // Pairs the name the provider published with the name this instance's function gets in the
  // program. The first selects which text to write, the second appears in it.
  GeneratedFunction Sample{WaveformProvider::SampleFunctionName(), String(u"SampleAudioWaveform_A")};
  String Text;
  EXPECT_TRUE(Waveform->WriteFunctionText(Symbol(u"A"), Sample, 0, Text));
  EXPECT_TRUE(Contains(Text, u"void SampleAudioWaveform_A("));
  EXPECT_TRUE(Contains(Text, u"AudioWaveformSamples_A"));
  // The two adjacent literals join into the single string {Samples}. Finding it would mean a
  // placeholder of the text template had been left without its parameter name.
  EXPECT_FALSE(Contains(Text, u"{"
                              u"Samples}"));
  GeneratedFunction Channels{SpectrumProvider::ChannelCountFunctionName(), String(u"Channels_S")};
  String SpectrumText;
  EXPECT_TRUE(Spectrum->WriteFunctionText(Symbol(u"S"), Channels, 1, SpectrumText));
  EXPECT_TRUE(Contains(SpectrumText, u"AudioSpectrumChannels_S"));

  // Another function: false and nothing appended.
  String Kept(u"kept");
  GeneratedFunction Other{InternedName(u"SomethingElse"), String(u"X")};
  EXPECT_FALSE(Waveform->WriteFunctionText(Symbol(u"A"), Other, 0, Kept));
  EXPECT_FALSE(Spectrum->WriteFunctionText(Symbol(u"S"), Other, 0, Kept));
  EXPECT_EQ(Kept, String(u"kept"));
}

TEST_F(AudioProviders, SettingsCopyIntoTheirClassOrADerivedOneAndReachTheProxy) {
  auto* Source = Make<SpectrumProvider>();
  auto* Target = Make<SpectrumProvider>();
  Source->BandCount = 8;
  // The field keeps 30 and only the proxy's value is limited. After the copy the two providers
  // therefore compare equal, both holding 30, while the target's analyser works with MaxFloor.
  Source->NoiseFloor = 30.0f;  // clamped by the proxy
  EXPECT_FALSE(Source->HasEqualSettings(Target));
  EXPECT_TRUE(Source->CopySettingsTo(Target));
  EXPECT_TRUE(Source->HasEqualSettings(Target));
  EXPECT_EQ(Target->GetSpectrumProxy().BandCountApplied.load(), 8);
  EXPECT_EQ(Target->GetSpectrumProxy().FloorLevel, SpectrumLimits::MaxFloor);

  // Into another class, or into nothing: unchanged, and still true.
  auto* Unrelated = Make<WaveformProvider>();
  // The result is true even when nothing could be copied, so a caller cannot take it as proof that
  // the target changed.
  EXPECT_TRUE(Source->CopySettingsTo(Unrelated));
  EXPECT_TRUE(Source->CopySettingsTo(nullptr));
  EXPECT_EQ(Unrelated->Resolution, WaveformProvider::DefaultResolution);

  // A spectrum provider copies its capture part into a plain capture
  // provider: the audio object only.
  ReflectedObject* Device = GetDefaultObjectOwner();  // any host object serves as the tag
  // Set after the earlier copy into Target, so Source and Target now differ in this one field. The
  // last check of this group relies on that.
  Source->AudioSource = Device;
  auto* Capture = Make<AudioCaptureProvider>();
  EXPECT_TRUE(Source->CopySettingsTo(Capture));
  EXPECT_EQ(Capture->AudioSource, Device);
  EXPECT_EQ(Capture->GetCaptureProxy().Device, Device);
  EXPECT_FALSE(Source->HasEqualSettings(Target)) << "the audio object differs";

  auto* Wave = Make<WaveformProvider>();
  auto* Copy = Make<WaveformProvider>();
  Wave->Resolution = 64;
  // A negative length is kept in the provider's field and copied as it is, but the proxy applies
  // 0.
  Wave->WindowLength = -5.0f;
  Wave->AudioSource = Device;
  EXPECT_TRUE(Wave->CopySettingsTo(Copy));
  EXPECT_TRUE(Copy->HasEqualSettings(Wave));
  EXPECT_EQ(Copy->GetWaveformProxy().Resolution, 64);
  EXPECT_EQ(Copy->GetWaveformProxy().WindowLength, 0.0f);
  EXPECT_EQ(Copy->GetWaveformProxy().Device, Device);
  // The first step leaves Copy half a tolerance away from Wave, which still counts as equal. The
  // second brings the total to two and a half tolerances, which does not.
  Copy->WindowLength += 0.5f * WaveformProvider::WindowLengthTolerance;
  EXPECT_TRUE(Copy->HasEqualSettings(Wave)) << "within the tolerance";
  Copy->WindowLength += 2.0f * WaveformProvider::WindowLengthTolerance;
  EXPECT_FALSE(Copy->HasEqualSettings(Wave));
  // Settings of different provider classes never match here, even though both providers hold the
  // same audio object.
  EXPECT_FALSE(Wave->HasEqualSettings(Source));
}

// With a device manager holding one source, a provider made now listens to
// it from the start, and lets go of it when it goes.
class AudioProviderHooks : public AudioProviders {
 protected:
  void SetUp() override {
    // The type cache comes first, then the manager, then its source. All three have to be in place
    // before a test makes a provider, because attaching happens during construction.
    AudioProviders::SetUp();
    SetAudioDeviceManager(&Manager);
    Heard = Manager.AddSource(1);
  }
  // The manager is a member of the fixture and dies with it, so the global pointer is cleared
  // first and providers made later do not find a dead manager.
  void TearDown() override { SetAudioDeviceManager(nullptr); }
  AudioDeviceManager Manager;
  AudioSource* Heard = nullptr;
};

TEST_F(AudioProviderHooks, ProvidersAttachWhenMadeAndLetGoWhenTheyGo) {
  // Lambdas without captures convert to plain function pointers, so each row can carry its own way
  // to make a provider and the loop needs no template.
  struct Case {
    const char* Name;
    FunctionProvider* (*MakeOne)();
  };
  const Case Cases[] = {
      {"capture", [] { return static_cast<FunctionProvider*>(Make<AudioCaptureProvider>()); }},
      {"waveform", [] { return static_cast<FunctionProvider*>(Make<WaveformProvider>()); }},
      {"spectrum", [] { return static_cast<FunctionProvider*>(Make<SpectrumProvider>()); }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Providers of earlier tests that still live listen too.
    const int32_t Listening = Heard->GetListenerCount();
    FunctionProvider* Provider = C.MakeOne();
    // The base hook returns a general proxy. The cast is valid because all three providers made
    // here use a proxy derived from AudioCaptureProxy.
    auto& Proxy = *static_cast<AudioCaptureProxy*>(Provider->GetRenderProxy());
    EXPECT_EQ(Proxy.Attached, 1);
    EXPECT_EQ(Proxy.Sources.GetCount(), 1);
    EXPECT_EQ(Heard->GetListenerCount(), Listening + 1);
    // The proxy is still read after this call, so the test depends on StartDestruction detaching
    // the proxy without freeing it.
    Provider->StartDestruction();
    EXPECT_EQ(Proxy.Sources.GetCount(), 0);
    EXPECT_EQ(Heard->GetListenerCount(), Listening) << "its buffer stopped listening";
  }
}

TEST_F(AudioProviderHooks, AfterALoadTheWaveformAndSpectrumTakeTheirStoredSettings) {
  ReflectedObject* Device = GetDefaultObjectOwner();
  auto* Wave = Make<WaveformProvider>();
  // Writing the fields directly imitates values just read from storage. AfterLoad then has to hand
  // them to the proxy, which was built before they were known.
  Wave->Resolution = 16;
  Wave->AudioSource = Device;
  Wave->AfterLoad();
  EXPECT_EQ(Wave->GetWaveformProxy().Resolution, 16);
  EXPECT_EQ(Wave->GetWaveformProxy().Device, Device);
  EXPECT_EQ(Wave->GetFlags() & 1u, 1u) << "the provider base's hook ran";

  auto* Spectrum = Make<SpectrumProvider>();
  Spectrum->BandCount = 32;
  // This floor lies within the analyser's limits, so it must arrive unchanged, unlike the 30 in
  // the copy test.
  Spectrum->NoiseFloor = -40.0f;
  Spectrum->AfterLoad();
  EXPECT_EQ(Spectrum->GetSpectrumProxy().BandCountApplied.load(), 32);
  EXPECT_EQ(Spectrum->GetSpectrumProxy().FloorLevel, -40.0f);
}

TEST_F(AudioProviderHooks, DefaultObjectsRegisterTheirTypeAndTheSpectrumOneHasNoAnalyser) {
  for (ReflectedClass* Class : {WaveformProvider::StaticClass(), SpectrumProvider::StaticClass()}) {
    ReflectedObject* Default = Class->GetDefaultObject();
    ASSERT_NE(Default, nullptr);
    bool Registered = false;
    // Both the class and the object kind have to match in a single entry; the results of all
    // entries are combined, so its place in the list does not matter.
    for (const VmTypePair& Pair : RegisteredTypes) Registered |= Pair.TypeObject == Class && Pair.TypeKind == VmTypeKindObject;
    EXPECT_TRUE(Registered) << "registered by its default object";
  }
  auto* Default = static_cast<SpectrumProvider*>(SpectrumProvider::StaticClass()->GetDefaultObject());
  // The spectrum default object has a plain capture proxy instead of an analyser. Code that may
  // meet a default object therefore has to ask HasSpectrumProxy before it uses GetSpectrumProxy.
  EXPECT_FALSE(Default->HasSpectrumProxy());
  EXPECT_NE(dynamic_cast<AudioCaptureProxy*>(Default->GetRenderProxy()), nullptr);
  EXPECT_EQ(dynamic_cast<SpectrumAnalyserProxy*>(Default->GetRenderProxy()), nullptr);
  // A copy into it changes its settings but leaves its proxy alone.
  auto* Source = Make<SpectrumProvider>();
  Source->BandCount = 4;
  EXPECT_TRUE(Source->CopySettingsTo(Default));
  EXPECT_EQ(Default->BandCount, 4);
  // The default object is shared by everything in the process, so its band count is put back for
  // the tests that follow.
  Default->BandCount = SpectrumProvider::DefaultBandCount;
}

TEST_F(AudioProviderHooks, TheAnalysersRangeAndFloorReachItOnTheRenderSide) {
  // Placed before the provider is made, so that the queue starts out empty and only the worker's
  // two commands are counted below.
  HandoffForTest Handoff;
  auto* Spectrum = Make<SpectrumProvider>();
  SpectrumAnalyserProxy& Proxy = Spectrum->GetSpectrumProxy();
  // From a worker while the main thread's id is known: queued.
  std::thread Worker([&] {
    Proxy.SetFrequencyRange(100.0f, 200.0f, 24);
    Proxy.SetClampedValue(-30.0f);
  });
  // Joining first means both setters have returned. The old values read next then show that the
  // work is waiting in the queue, not that the worker was slow, and the plain float can be read
  // without a race.
  Worker.join();
  EXPECT_NE(Proxy.BandCountApplied.load(), 24);
  EXPECT_NE(Proxy.FloorLevel, -30.0f);
  // One command for each setter. The range and the band count travel together in the first, so the
  // analyser does not see one without the other.
  EXPECT_EQ(RunMainThreadQueue(), 2);
  EXPECT_EQ(Proxy.BandCountApplied.load(), 24);
  EXPECT_EQ(Proxy.LowFrequency, 100.0f);
  EXPECT_EQ(Proxy.FloorLevel, -30.0f);
  // On the main thread without a separate render thread: at once.
  Proxy.SetClampedValue(-20.0f);
  EXPECT_EQ(Proxy.FloorLevel, -20.0f);
  // Zero shows that the last setter ran its work directly and did not also leave a copy in the
  // queue.
  EXPECT_EQ(RunMainThreadQueue(), 0);
}

}  // namespace

namespace {

// Follows the linked list in its own order, so comparing the result checks the order of the
// members as well as their positions.
std::vector<uint32_t> MemberOffsets(const StaticTypeLayout& Layout) {
  std::vector<uint32_t> Out;
  for (const StaticTypeLayoutMember* M = Layout.Members; M; M = M->Next) Out.push_back(M->Position);
  return Out;
}

// The base takes the first 8 bytes, a scalar parameter 6 and a resource parameter 4. The waveform
// members therefore end at 14 + 4 = 18, padded to 24 by the alignment of 8, and the spectrum's end
// at 20 + 4 = 24 with no padding.
TEST(AudioGpuParameters, TwentyFourByteLayoutsBuiltOnceAndRegistered) {
  struct LayoutCase {
    const char* Name;
    StaticTypeLayout* (*Getter)();
    std::vector<uint32_t> Offsets;
  };
  const LayoutCase Cases[] = {{"waveform", &GetWaveformGpuParametersLayout, {0, 8, 14}},
                              {"spectrum", &GetSpectrumGpuParametersLayout, {0, 8, 14, 20}}};
  for (const LayoutCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    StaticTypeLayout* Layout = Case.Getter();
    ASSERT_NE(Layout, nullptr);
    EXPECT_EQ(Layout->Size, 24u);
    EXPECT_EQ(Layout->Alignment, 8u);
    ASSERT_NE(Layout->Members, nullptr);
    EXPECT_EQ(Layout->Members->Type, GetProviderGpuParametersBaseLayout());
    EXPECT_EQ(MemberOffsets(*Layout), Case.Offsets);
    // A second call must return the same layout, and the offsets are read again because building
    // it twice would link its members in a second time.
    EXPECT_EQ(Case.Getter(), Layout);
    EXPECT_EQ(MemberOffsets(*Layout), Case.Offsets);
    EXPECT_TRUE(StaticTypeLayout::IsRegistered(Layout));
  }
}

TEST(AudioGpuParameters, MembersBindUnderTheInstanceNames) {
  // The map leaves out the spectrum's channel count on purpose, as when a program does not use it.
  // That member stays at zero bytes while the others still bind.
  ShaderParameterMap Map;
  Map.AddValue(u"AudioWaveformChannels_A", 0, 16, 4);
  Map.AddResource(u"AudioWaveformSamples_A", 3, 1);
  Map.AddValue(u"AudioSpectrumBandCount_S", 0, 24, 4);
  Map.AddResource(u"AudioSpectrumBands_S", 5, 1);
  WaveformGpuParameters Wave;
  BindWaveformGpuParameters(Wave, String(u"A"), Map);
  EXPECT_EQ(Wave.ChannelCount.BaseIndex, 16);
  EXPECT_EQ(Wave.Samples.BaseIndex, 3);
  WaveformGpuParameters Other;
  // A lookup that finds nothing is not an error: the members keep a size of 0, which marks them as
  // unbound.
  BindWaveformGpuParameters(Other, String(u"B"), Map);
  EXPECT_EQ(Other.ChannelCount.NumBytes, 0) << "another instance's names";
  EXPECT_EQ(Other.Samples.NumResources, 0);
  SpectrumGpuParameters Spectrum;
  BindSpectrumGpuParameters(Spectrum, String(u"S"), Map);
  EXPECT_EQ(Spectrum.ChannelCount.NumBytes, 0) << "not declared";
  EXPECT_EQ(Spectrum.BandCount.BaseIndex, 24);
  EXPECT_EQ(Spectrum.Bands.BaseIndex, 5);
}

}  // namespace
