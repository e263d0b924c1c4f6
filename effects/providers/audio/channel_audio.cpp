/*
 * Splits captured interleaved audio into one array per channel and lets scripts sample those
 * arrays by position and channel. Binding a published name ties a small body to the provider, and
 * each run of that body fetches the provider's proxy. A sampling call first refreshes the arrays
 * under the proxy's lock, then reads them unlocked through a shared pointer it keeps until it
 * returns. The buffered count takes the same lock but moves no samples.
 */
#include "effects/providers/audio/channel_audio.h"

#include <cmath>

#include "effects/providers/audio/audio_providers.h"
#include "effects/runtime/provider_bound_calls.h"
#include "effects/runtime/provider_function_tables.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/vm/vm_context.h"

DEFINE_REFLECTED_CLASS(ChannelAudioProvider, u"/Script/Effects", 0)

std::shared_ptr<const ChannelAudioProxy::ChannelArrays> ChannelAudioProxy::RefreshChannelArrays() {
  std::lock_guard<std::mutex> Guard(Lock);
  int32_t Channels = 0;
  const int32_t Frames = TakeWholeFrames(Interleaved, Channels);
  // Current starts as an empty object and is replaced only by a filled one, so callers may
  // dereference the result without a null check.
  if (Frames <= 0) return Current;
  auto Made = std::make_shared<ChannelArrays>();
  for (int32_t C = 0; C < Channels; ++C) {
    DynArray<float>& Samples = Made->Channels[Made->Channels.AddDefaulted()];
    Samples.SetCountZeroedElem(Frames, true);
    // Frames are stored one after another with their channels side by side: with 2 channels, frame
    // 3 of channel 1 is Interleaved[3 * 2 + 1], element 7.
    for (int32_t F = 0; F < Frames; ++F) Samples[F] = Interleaved[F * Channels + C];
  }
  // The records point into the sample arrays, so they are made once every array is filled, and
  // both sit in one object so that they expire together.
  for (DynArray<float>& Samples : Made->Channels) Made->Records.Add({Samples.GetData(), Frames});
  // The arrays retired here live on in the calls that still hold them.
  Current = std::move(Made);
  return Current;
}

int32_t ChannelAudioProxy::GetBufferedCount() const {
  std::lock_guard<std::mutex> Guard(Lock);
  for (const auto& Pair : Sources) {
    if (const int32_t Count = Pair.Value->Queue ? Pair.Value->Queue->Available() : 0) return Count;
  }
  return 0;
}

void SampleChannelAudio(ChannelAudioProxy& Proxy, VmContext& Context) {
  // One refresh serves the whole call, so every instance reads the same arrays even if another
  // thread installs newer ones meanwhile.
  const std::shared_ptr<const ChannelAudioProxy::ChannelArrays> Arrays = Proxy.RefreshChannelArrays();
  VmInputOperand Position, Channel;
  VmOutputOperand Out;
  VmContext::DecodeInputOperand(Position, Context);
  VmContext::DecodeInputOperand(Channel, Context);
  VmContext::DecodeOutputOperand(Out, Context);
  const int32_t Records = Arrays->Records.GetCount();
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const float P = ReadFloatLane(Position);
    const int32_t C = ReadIntLane(Channel);
    float Value = 0.0f;
    // With 2 records, channels -1 and 2 both give 0; before any audio has arrived there are no
    // records and every channel does.
    if (C >= 0 && C < Records) {
      const ChannelAudioProxy::ChannelRecord& Record = Arrays->Records[C];
      Value = SampleAudioNeighbours(Record.Samples, Record.Count, P);
    }
    WriteLane(Out, Value);
  }
}

void GetChannelAudioBufferedCount(ChannelAudioProxy& Proxy, VmContext& Context) {
  VmOutputOperand Out;
  VmContext::DecodeOutputOperand(Out, Context);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) WriteLane(Out, Proxy.GetBufferedCount());
}

namespace {

void SampleChannelBody(ChannelAudioProvider& Provider, VmContext& Context) {
  SampleChannelAudio(Provider.GetChannelProxy(), Context);
}
void BufferedCountBody(ChannelAudioProvider& Provider, VmContext& Context) {
  GetChannelAudioBufferedCount(Provider.GetChannelProxy(), Context);
}

}  // namespace

// GetChannelProxy casts the render proxy without a check, so the proxy installed here must be a
// ChannelAudioProxy.
ChannelAudioProvider::ChannelAudioProvider() { ReplaceRenderProxy(new ChannelAudioProxy(DefaultQueueCapacity)); }

const InternedName& ChannelAudioProvider::SampleFunctionName() {
  static const InternedName Name(u"SampleChannelAudio");
  return Name;
}

const InternedName& ChannelAudioProvider::BufferedCountFunctionName() {
  static const InternedName Name(u"GetChannelAudioBufferedCount");
  return Name;
}

void ChannelAudioProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  // The second output is named Count because it carries waiting samples, not the default pin's
  // channel count.
  AppendAudioSignatures(Out, StaticClass(), SampleFunctionName(), BufferedCountFunctionName(), u"Count");
}

void ChannelAudioProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*, VmBoundFunction& Out) {
  if (Request.Name == SampleFunctionName()) {
    HandOverBoundCall<VmExternalFunctionBinding<ChannelAudioProvider, &SampleChannelBody>>(Out, this);
  } else if (Request.Name == BufferedCountFunctionName()) {
    HandOverBoundCall<VmExternalFunctionBinding<ChannelAudioProvider, &BufferedCountBody>>(Out, this);
  }
}
