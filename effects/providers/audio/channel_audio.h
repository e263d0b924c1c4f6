#pragma once
// Captured audio as one sample array per channel, for scripts: the proxy
// that splits its sources' interleaved samples into channels, and the
// provider that publishes SampleChannelAudio (position, channel -> value)
// and GetChannelAudioBufferedCount (-> the samples waiting in the capture).
//
// Threads: any number of script threads sample while one of them refreshes.
// A refresh builds new arrays under the proxy's lock and installs them as
// a whole; a sampling call holds the arrays it read (shared ownership), so
// arrays a later refresh retires stay valid until the last call holding
// them ends.
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/containers/dyn_array.h"
#include "effects/providers/audio/audio_capture.h"
#include "effects/runtime/function_provider.h"

struct VmContext;

class ChannelAudioProxy final : public AudioCaptureProxy {
 public:
  struct ChannelRecord {
    const float* Samples = nullptr;
    int32_t Count = 0;
  };
  // One refresh's arrays: a record per channel over its own samples.
  struct ChannelArrays {
    DynArray<DynArray<float>> Channels;
    DynArray<ChannelRecord> Records;
  };

  explicit ChannelAudioProxy(int32_t QueueCapacity) : AudioCaptureProxy(QueueCapacity) {}

  // Under the lock: takes every whole frame the sources hold (of the first
  // source that reports channels) into new per-channel arrays, which
  // replace the current ones; without new frames the current arrays stay.
  // Returns the current arrays, held for the caller.
  std::shared_ptr<const ChannelArrays> RefreshChannelArrays();
  // The first non-zero count of samples waiting in a source buffer, or 0.
  int32_t GetBufferedCount() const;

 private:
  mutable std::mutex Lock;
  std::shared_ptr<const ChannelArrays> Current = std::make_shared<ChannelArrays>();
  DynArray<float> Interleaved;
};

// VM bodies. SampleChannelAudio: inputs (position float, channel int32),
// one float output; a channel outside the arrays, or one without samples,
// reads 0. GetChannelAudioBufferedCount: one int32 output.
void SampleChannelAudio(ChannelAudioProxy& Proxy, VmContext& Context);
void GetChannelAudioBufferedCount(ChannelAudioProxy& Proxy, VmContext& Context);

class ChannelAudioProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(ChannelAudioProvider, FunctionProvider)

 public:
  static constexpr int32_t DefaultQueueCapacity = 16384;
  ChannelAudioProvider();
  ChannelAudioProvider& operator=(const ChannelAudioProvider&) = delete;

  static const InternedName& SampleFunctionName();
  static const InternedName& BufferedCountFunctionName();

  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  // Binds either published name; any other name leaves Out as it was.
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;

  ChannelAudioProxy& GetChannelProxy() const { return *static_cast<ChannelAudioProxy*>(GetRenderProxy()); }
};
