#pragma once
// The sample kinds of the platform media back end. Audio and video samples
// are pooled (MediaObjectPool): a reused one keeps its buffer's storage, so
// a steady stream allocates nothing. Binary and text samples are made per
// sample.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "host/text/display_text.h"
#include "host/media/media.h"
#include "host/tasks/shared_resource.h"
#include "media/platform/media_pools.h"
#include "platform/media/media_framework.h"

// An audio block: interleaved signed 16-bit frames.
class PooledBufferSample final : public MediaAudioSample, public PoolableObject {
 public:
  const void* GetBuffer() const override { return Buffer.GetData(); }
  int32_t GetFrames() const override { return Channels > 0 ? Buffer.GetCount() / (2 * Channels) : 0; }
  int32_t GetChannels() const override { return Channels; }
  int32_t GetSampleRate() const override { return SampleRate; }
  int64_t GetTime() const override { return Time; }
  int64_t GetDuration() const override { return Duration; }
  void ResetForPool() override;
  void Initialize(const MediaFrameworkSample& Sample);

  DynArray<uint8_t> Buffer;
  int32_t Channels = 0;
  int64_t Time = 0;
  int32_t SampleRate = 0;
  int64_t Duration = 0;
};

// A video frame in host memory, blue first, Stride bytes per row.
class PlatformVideoSample : public MediaTextureSample, public PoolableObject {
 public:
  const void* GetBuffer() const override { return Buffer.GetData(); }
  int32_t GetWidth() const override { return Width; }
  int32_t GetHeight() const override { return Height; }
  int32_t GetStride() const override { return Stride; }
  MediaSampleFormat GetFormat() const override { return Format; }
  int64_t GetTime() const override { return Time; }
  int64_t GetDuration() const override { return Duration; }
  void ResetForPool() override;
  // False (and the sample left empty) when the bytes do not hold the frame.
  bool Initialize(const MediaFrameworkSample& Sample);

  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Stride = 0;
  MediaSampleFormat Format = MediaSampleFormat::None;
  int64_t Time = 0;
  int64_t Duration = 0;
  DynArray<uint8_t> Buffer;
};

// A frame that lives in a GPU texture. It is reused only once nobody else
// (the render side) holds the texture.
class PlatformGpuVideoSample final : public PlatformVideoSample {
 public:
  bool CanReuse() override { return !Texture.Get() || Texture.Get()->GetReferenceCount() <= 1; }

  // Declared in this order so that destruction lets go of the texture
  // first, then the surface, then the device.
  PlatformInterfaceRef<PlatformUnknown> Device;
  PlatformInterfaceRef<PlatformUnknown> Surface;
  SharedResourceHandle Texture;
};

class PlatformBinarySample final : public MediaBinarySample {
 public:
  const void* GetData() const override { return Buffer.GetData(); }
  int32_t GetSize() const override { return Buffer.GetCount(); }
  int64_t GetTime() const override { return Time; }
  int64_t GetDuration() const override { return Duration; }

  DynArray<uint8_t> Buffer;
  int64_t Time = 0;
  int64_t Duration = 0;
};

class PlatformTextSample final : public MediaOverlaySample {
 public:
  // An empty sample inside one block with its control block.
  static SharedRef<PlatformTextSample> CreateShared();
  DisplayText GetText() const override { return Text; }
  int64_t GetTime() const override { return Time; }
  int64_t GetDuration() const override { return Duration; }

  int64_t Time = 0;
  DisplayText Text;
  int64_t Duration = 0;
};
