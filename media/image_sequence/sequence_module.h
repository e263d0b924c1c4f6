#pragma once
// The image-sequence runtime module, which owns the process-wide frame
// scheduler and global frame cache and makes players, and the player
// factory module, which answers which URLs it plays.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/media/media.h"
#include "host/startup/modules.h"
#include "media/image_sequence/sequence_player.h"

inline constexpr char16_t ImageSequenceModuleName[] = u"ImgMedia";
inline constexpr char16_t ImageSequenceFactoryModuleName[] = u"ImgMediaFactory";
// Two modules of the media plug-ins without code of their own.
inline constexpr char16_t ImageSequenceEditorModuleName[] = u"ImgMediaEditor";
inline constexpr char16_t ExrSupportModuleName[] = u"ImageSequenceExr";
inline constexpr char16_t UrlSchemeSeparator[] = u"://";
inline constexpr char16_t ImageSequenceSchemeName[] = u"img";
inline constexpr char16_t ImageSequenceTextNamespace[] = u"ImageSequence";
// File extensions the factory reports as playable.
inline constexpr const char16_t* ImageSequenceFileExtensions[] = {u"imseq", u"exr", u"img.seq"};

// The module's third reflected class, registered beside its media source and
// settings; it has no fields of its own.
class ImageSequenceModuleObject final : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ImageSequenceModuleObject, ReflectedObject)
};

class ImageSequenceModule final : public ModuleInterface {
 public:
  // A player on the shared scheduler and cache, made (and the workers
  // started) on the first call.
  SharedRef<ImageSequencePlayer> CreatePlayer(ImageSequenceEventSink& Sink);
  void Shutdown() override;

  const SharedRef<ImageSequenceScheduler>& GetScheduler() const { return Scheduler; }
  const SharedRef<ImageSequenceGlobalCache>& GetGlobalCache() const { return GlobalCache; }

 private:
  SharedRef<ImageSequenceScheduler> Scheduler;
  SharedRef<ImageSequenceGlobalCache> GlobalCache;
};

class ImageSequencePlayerFactory final : public ModuleInterface, public MediaPlayerFactory {
 public:
  ~ImageSequencePlayerFactory() override;
  // Fills the extension and scheme lists and registers with the host's
  // media module when it loads.
  void Startup() override;
  void Shutdown() override;

  // True for a URL of the image-sequence scheme; otherwise false, with one
  // error text appended when Errors is given.
  bool CanPlayUrl(const String& Url, DynArray<DisplayText>* Errors) const override;
  // A player from the runtime module; empty when it cannot be loaded.
  SharedRef<ImageSequencePlayer> CreatePlayer(ImageSequenceEventSink& Sink) const;
  SharedRef<MediaPlayer> CreateMediaPlayer(MediaEventSink& Sink) const override { return CreatePlayer(Sink); }
  String GetPlayerName() const override { return String(ImageSequenceModuleName); }
  DisplayText GetDisplayName() const override;
  // Features 8 and 10: the player plays video and controls its rate.
  bool SupportsFeature(int32_t Feature) const override { return Feature == 8 || Feature == 10; }
  const DynArray<String>& GetSupportedFileExtensions() const { return FileExtensions; }

 private:
  void Unregister();
  DynArray<String> FileExtensions;
  DynArray<String> UriSchemes;
  MediaModuleRegistration Registration;
};
