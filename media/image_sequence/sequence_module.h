#pragma once
// The image-sequence runtime module, which owns the process-wide frame
// scheduler and global frame cache and makes players, and the player
// factory module, which answers which URLs it plays.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/modules.h"
#include "media/image_sequence/sequence_player.h"

inline constexpr char16_t ImageSequenceModuleName[] = u"ImgMedia";
inline constexpr char16_t ImageSequenceFactoryModuleName[] = u"ImgMediaFactory";
// Two modules of the media plug-ins without code of their own.
inline constexpr char16_t ImageSequenceEditorModuleName[] = u"ImgMediaEditor";
inline constexpr char16_t ExrSupportModuleName[] = u"ImageSequenceExr";
inline constexpr char16_t UrlSchemeSeparator[] = u"://";
inline constexpr char16_t ImageSequenceSchemeName[] = u"img";

class ImageSequenceModule final : public ModuleInterface {
 public:
  // A player on the shared scheduler and cache, made (and the workers
  // started) on the first call.
  SharedRef<ImageSequencePlayer> CreatePlayer(ImageSequenceEventSink& Sink);
  void Shutdown() override;

  ImageSequenceSettings Settings;
  const SharedRef<ImageSequenceScheduler>& GetScheduler() const { return Scheduler; }
  const SharedRef<ImageSequenceGlobalCache>& GetGlobalCache() const { return GlobalCache; }

 private:
  SharedRef<ImageSequenceScheduler> Scheduler;
  SharedRef<ImageSequenceGlobalCache> GlobalCache;
};

class ImageSequencePlayerFactory final : public ModuleInterface {
 public:
  // True for a URL of the image-sequence scheme; otherwise false, with one
  // error text appended when Errors is given.
  bool CanPlayUrl(const String& Url, DynArray<String>* Errors) const;
  // A player from the runtime module; empty when it cannot be loaded.
  SharedRef<ImageSequencePlayer> CreatePlayer(ImageSequenceEventSink& Sink) const;
  bool SupportsFeature(int32_t) const { return false; }
};
