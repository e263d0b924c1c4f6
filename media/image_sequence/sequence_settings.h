#pragma once
// The settings of image-sequence playback, read when a player opens (cache
// sizes, global-cache flag) and when the frame workers start.
#include <cstdint>

#include "core/containers/string.h"
#include "host/curves/frame_time.h"
#include "host/objects/objects.h"

// The module reads the class default object (GetImageSequenceSettings);
// players and loaders keep a copy of it from the moment they are made.
class ImageSequenceSettings final : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ImageSequenceSettings, ReflectedObject)

 public:
  // Stands in for any frame rate with a term that is not positive.
  FrameRate DefaultFrameRate{24, 1};
  // Percent of a player's frame budget kept behind the play position.
  float CacheBehindShare = 25.0f;
  // Gibibytes of decoded frames per player, and for the shared cache.
  float PlayerCacheSize = 1.0f;
  float GlobalCacheSize = 1.0f;
  int32_t WorkerCount = 8;        // <= 0: the host's default worker count
  int32_t WorkerStackSize = 128;  // bytes, raised to MinWorkerStackBytes
  uint8_t UseGlobalCache = 1;
  int32_t HdrThreadCount = 0;     // 0: the processor-core count
  // The folder inside a sequence's own opened when an open names none.
  String DefaultProxyName{u"proxy"};
  uint8_t UseDefaultProxy = 0;
};

// The class default object, made on first use.
ImageSequenceSettings& GetImageSequenceSettings();

inline constexpr double CacheByteScale = 1024.0 * 1024.0 * 1024.0;
inline constexpr float BehindShareScale = 0.01f;
inline constexpr float MaxBehindShare = 100.0f;
inline constexpr uint32_t MinWorkerStackBytes = 0x20000;

// Size (a count of CacheByteScale units) as bytes: negative or NaN give 0.
uint64_t CacheSizeToBytes(float Size);
// The stack size the workers start with.
uint32_t WorkerStackBytes(int32_t Setting);
// OpenEXR's global thread count for the HDR thread-count setting: the
// processors the process may run on (its affinity mask) for 0 (and for a negative setting, which would
// otherwise become tens of thousands of threads), at most 65,535.
uint16_t ExrThreadCountFor(int32_t Setting);
