/*
 * Keeps captured audio as one interleaved block and picks the channel out at sampling time, so no
 * per-channel copies are made. A sampling call refreshes the block under the proxy's lock, then
 * reads it unlocked while sharing its ownership. The channel count is also kept in a separate
 * atomic value, which the count function reads without the lock and without refreshing.
 */
#include "effects/providers/audio/interleaved_audio.h"

#include "effects/providers/audio/audio_providers.h"
#include "effects/runtime/provider_bound_calls.h"
#include "host/vm/vm_context.h"

DEFINE_REFLECTED_CLASS(InterleavedAudioProvider, u"/Script/Effects", 0)

// The block's storage is kept whole groups of four frames long.
inline constexpr int32_t InterleavedFrameMultiple = 4;

std::shared_ptr<const InterleavedAudioProxy::InterleavedBlock> InterleavedAudioProxy::RefreshInterleavedBlock() {
  std::lock_guard<std::mutex> Guard(Lock);
  // A new block is filled each time because sampling calls may still be reading the current one
  // without the lock.
  auto Made = std::make_shared<InterleavedBlock>();
  Made->Frames = TakeWholeFrames(Made->Samples, Made->Channels, InterleavedFrameMultiple);
  // Without new frames the new block is dropped, and both the current block and the published
  // channel count stay as they were.
  if (Made->Frames <= 0) return Current;
  // This is stored before the block is replaced, so a count call on another thread can see the new
  // count slightly ahead of the new block.
  ChannelCount.exchange(Made->Channels);
  // The block retired here lives on in the calls that still hold it.
  Current = std::move(Made);
  return Current;
}

void SampleInterleavedAudio(InterleavedAudioProxy& Proxy, VmContext& Context) {
  const std::shared_ptr<const InterleavedAudioProxy::InterleavedBlock> Block = Proxy.RefreshInterleavedBlock();
  VmInputOperand Position, Channel;
  VmOutputOperand Out;
  // Operands are decoded in signature order, position, channel, then the output; swapping two of
  // these lines would swap their meaning.
  VmContext::DecodeInputOperand(Position, Context);
  VmContext::DecodeInputOperand(Channel, Context);
  VmContext::DecodeOutputOperand(Out, Context);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const float P = ReadFloatLane(Position);
    const int32_t C = ReadIntLane(Channel);
    // Samples, frame count and channel count all come from the one held block, so they agree with
    // each other whatever a concurrent refresh installs.
    WriteLane(Out, SampleInterleaved(Block->Samples.GetData(), Block->Frames, Block->Channels, C, P));
  }
}

void GetInterleavedAudioChannelCount(InterleavedAudioProxy& Proxy, VmContext& Context) {
  VmOutputOperand Out;
  VmContext::DecodeOutputOperand(Out, Context);
  // The value dates from the last refresh that found frames, so a script that asks for the count
  // without sampling does not update it.
  for (int32_t i = 0; i < Context.InstanceCount; ++i) WriteLane(Out, Proxy.ChannelCount.load());
}

namespace {

void SampleInterleavedBody(InterleavedAudioProvider& Provider, VmContext& Context) {
  SampleInterleavedAudio(Provider.GetInterleavedProxy(), Context);
}
void ChannelCountBody(InterleavedAudioProvider& Provider, VmContext& Context) {
  GetInterleavedAudioChannelCount(Provider.GetInterleavedProxy(), Context);
}

}  // namespace

InterleavedAudioProvider::InterleavedAudioProvider() {
  // The type must match the unchecked cast in GetInterleavedProxy, which both bodies go through.
  ReplaceRenderProxy(new InterleavedAudioProxy(DefaultQueueCapacity));
}

const InternedName& InterleavedAudioProvider::SampleFunctionName() {
  static const InternedName Name(u"SampleInterleavedAudio");
  return Name;
}

const InternedName& InterleavedAudioProvider::ChannelCountFunctionName() {
  static const InternedName Name(u"GetInterleavedAudioChannelCount");
  return Name;
}

void InterleavedAudioProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  AppendAudioSignatures(Out, StaticClass(), SampleFunctionName(), ChannelCountFunctionName());
}

void InterleavedAudioProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*,
                                                    VmBoundFunction& Out) {
  // The names compared are the ones GetFunctionSignatures publishes, taken from the same
  // accessors, so publishing and binding cannot drift apart.
  if (Request.Name == SampleFunctionName()) {
    HandOverBoundCall<VmExternalFunctionBinding<InterleavedAudioProvider, &SampleInterleavedBody>>(Out, this);
  } else if (Request.Name == ChannelCountFunctionName()) {
    HandOverBoundCall<VmExternalFunctionBinding<InterleavedAudioProvider, &ChannelCountBody>>(Out, this);
  }
}
