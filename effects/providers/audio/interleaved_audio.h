#pragma once
// Captured audio as one block of interleaved frames, for scripts: the proxy
// that takes its sources' frames into the block, and the provider that
// publishes SampleInterleavedAudio (position, channel -> value) and
// GetInterleavedAudioChannelCount (-> the block's channel count).
//
// Threads: as for the per-channel arrays (channel_audio.h), a refresh
// builds a new block under the proxy's lock and installs it whole; a
// sampling call holds the block it read, so a block a later refresh
// retires stays valid until the last call holding it ends. The channel
// count is also kept in an atomic the count function reads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/containers/dyn_array.h"
#include "effects/providers/audio/audio_capture.h"
#include "effects/runtime/function_provider.h"

struct VmContext;

class InterleavedAudioProxy final : public AudioCaptureProxy {
 public:
  // One refresh's block: Frames frames of Channels channels, sample (frame
  // i, channel c) at element i x Channels + c; the storage holds the frames
  // raised to a multiple of 4.
  struct InterleavedBlock {
    DynArray<float> Samples;
    int32_t Frames = 0;
    int32_t Channels = 0;
  };

  explicit InterleavedAudioProxy(int32_t QueueCapacity) : AudioCaptureProxy(QueueCapacity) {}

  // Under the lock: takes every whole frame the sources hold into a new
  // block, which replaces the current one, and stores its channel count;
  // without new frames the current block stays. Returns the current block,
  // held for the caller.
  std::shared_ptr<const InterleavedBlock> RefreshInterleavedBlock();

  std::atomic<int32_t> ChannelCount{0};

 private:
  std::mutex Lock;
  std::shared_ptr<const InterleavedBlock> Current = std::make_shared<InterleavedBlock>();
};

// VM bodies. SampleInterleavedAudio: inputs (position float, channel int32),
// one float output; 0 without frames, without channels, or for a channel
// outside 0 .. channels - 1. GetInterleavedAudioChannelCount: one int32
// output, the proxy's channel count.
void SampleInterleavedAudio(InterleavedAudioProxy& Proxy, VmContext& Context);
void GetInterleavedAudioChannelCount(InterleavedAudioProxy& Proxy, VmContext& Context);

class InterleavedAudioProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(InterleavedAudioProvider, FunctionProvider)

 public:
  static constexpr int32_t DefaultQueueCapacity = 16384;
  InterleavedAudioProvider();
  InterleavedAudioProvider& operator=(const InterleavedAudioProvider&) = delete;

  static const InternedName& SampleFunctionName();
  static const InternedName& ChannelCountFunctionName();

  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  // Binds either published name; any other name leaves Out as it was.
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;

  InterleavedAudioProxy& GetInterleavedProxy() const { return *static_cast<InterleavedAudioProxy*>(GetRenderProxy()); }
};
