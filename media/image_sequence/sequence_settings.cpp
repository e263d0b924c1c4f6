#include "media/image_sequence/sequence_settings.h"

#include <algorithm>
#include <cmath>
#include "host/objects/field_declarations.h"
#include "platform/thread.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(ImageSequenceSettings, u"/Script/ImgMedia", 0,
    REFLECTED_FIELD(DefaultFrameRate)
    REFLECTED_FIELD(CacheBehindShare)
    REFLECTED_FIELD(PlayerCacheSize)
    REFLECTED_FIELD(GlobalCacheSize)
    REFLECTED_FIELD(WorkerCount)
    REFLECTED_FIELD(WorkerStackSize)
    REFLECTED_FIELD(UseGlobalCache)
    REFLECTED_FIELD(HdrThreadCount)
    REFLECTED_FIELD(DefaultProxyName)
    REFLECTED_FIELD(UseDefaultProxy))

ImageSequenceSettings& GetImageSequenceSettings() {
  return *static_cast<ImageSequenceSettings*>(ImageSequenceSettings::StaticClass()->GetDefaultObject());
}

uint64_t CacheSizeToBytes(float Size) {
  const double Bytes = double(Size) * CacheByteScale;
  if (!(Bytes > 0.0)) return 0;
  if (Bytes >= 18446744073709551615.0) return UINT64_MAX;
  return uint64_t(Bytes);
}

uint32_t WorkerStackBytes(int32_t Setting) {
  // A negative setting is below the floor, not a huge unsigned size.
  if (Setting < 0 || uint32_t(Setting) < MinWorkerStackBytes) return MinWorkerStackBytes;
  return uint32_t(Setting);
}

uint16_t ExrThreadCountFor(int32_t Setting) {
  // The processors the process may run on: more threads than those only
  // take turns on them.
  const int64_t Count = Setting > 0 ? Setting : int64_t(GetUsableProcessorCount());
  return uint16_t(std::clamp<int64_t>(Count, 1, UINT16_MAX));
}
