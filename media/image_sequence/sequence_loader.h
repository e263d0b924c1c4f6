#pragma once
// ImageSequenceLoader: one directory of image files as a video stream. Every
// file is a frame, ordered by name (ordinal text order: f1, f10, f2). The
// loader keeps the frame paths, rate and duration, the window of frames
// queued for the workers, the frames in progress and its own frame cache,
// or uses the process-wide cache instead.
//
// Threads: Initialize runs once on a pool thread; the player's calls (main
// thread) and the workers' GetWork / NotifyWorkComplete share the loader's
// lock. Lock order: scheduler, loader, global cache.
//
// The loader holds no reference to the scheduler: a work item can drop the
// last reference to its loader on a worker, and a scheduler released there
// would wait for that worker to stop. Players and the module hold it.
#include <atomic>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/names.h"
#include "media/image_sequence/frame_cache.h"
#include "media/image_sequence/frame_reader.h"
#include "media/image_sequence/global_cache.h"
#include "media/image_sequence/sequence_settings.h"
#include "media/image_sequence/time_ranges.h"
#include "platform/critical_section.h"

class ImageSequenceLoader;

// A texture sample: the frame of one time span, sharing the frame's pixels.
struct ImageSequenceTextureSample final : MediaTextureSample {
  const void* GetBuffer() const override { return Frame.Pixels ? Frame.Pixels->Data() : nullptr; }
  int32_t GetWidth() const override { return OutputWidth; }
  int32_t GetHeight() const override { return OutputHeight; }
  int32_t GetStride() const override { return Frame.Stride; }
  MediaSampleFormat GetFormat() const override { return MediaSampleFormat(int32_t(Frame.Format)); }
  int64_t GetTime() const override { return Time; }
  int64_t GetDuration() const override { return Duration; }

  int64_t Time = 0;      // start of the frame's span
  int64_t Duration = 0;  // length of the span
  ImageSequenceFrame Frame;
  int32_t OutputWidth = 0;
  int32_t OutputHeight = 0;
};
using ImageSequenceSampleRef = SharedRef<ImageSequenceTextureSample>;

// One frame to read, pooled per loader. It pins its loader only to report
// back: a loader that is gone by then is not kept alive by queued work.
class ImageSequenceWorkItem {
 public:
  ImageSequenceWorkItem(WeakRef<ImageSequenceLoader> Loader, SharedRef<ImageSequenceFrameReader> Reader)
      : Loader(std::move(Loader)), Reader(std::move(Reader)) {}

  // Reads the frame and reports it; the item then belongs to its loader's
  // pool again, or is deleted when the loader is gone.
  void DoWork();
  // Reports no frame in the same way.
  void Abandon();

  int32_t FrameIndex = -1;
  String Path;

 private:
  void Complete(ImageSequenceFrameRef Frame);

  WeakRef<ImageSequenceLoader> Loader;
  SharedRef<ImageSequenceFrameReader> Reader;
};

class ImageSequenceLoader {
 public:
  // A loader with its self reference set; it loads the host's image
  // decoders when they are not loaded yet. Main thread.
  static SharedRef<ImageSequenceLoader> Create(SharedRef<ImageSequenceGlobalCache> GlobalCache,
                                               const ImageSequenceSettings& Settings);
  ~ImageSequenceLoader();
  ImageSequenceLoader(const ImageSequenceLoader&) = delete;
  ImageSequenceLoader& operator=(const ImageSequenceLoader&) = delete;

  // Lists and probes the directory and queues the first window; a failure
  // leaves the loader without frames (output size 0).
  void Initialize(const String& Directory, FrameRate RequestedRate, bool Loop);
  void MarkInitialized() { Initialized.store(1, std::memory_order_release); }
  bool IsInitialized() const { return Initialized.load(std::memory_order_acquire) != 0; }

  // The sample of the frame at Time; empty outside [0, duration] or when the
  // frame is not cached.
  ImageSequenceSampleRef GetFrameAtTime(int64_t Time);
  // Recomputes the window when Time falls in another frame than last asked.
  bool RequestFrame(int64_t Time, float Rate, bool Loop);
  void UpdateQueue(int32_t Start, float Rate, bool Loop);

  // The next queued frame as a work item (nearest first), or null.
  ImageSequenceWorkItem* GetWork();
  // A work item's result; a frame no longer in progress is dropped.
  void NotifyWorkComplete(ImageSequenceWorkItem* Item, int32_t Index, const ImageSequenceFrameRef& Frame);

  // The spans of Frames, merged, into Ranges.
  void FramesToTimeRanges(const DynArray<int32_t>& Frames, TimeRangeSet& Ranges) const;
  // The cached, in-progress and queued frames.
  void GetCachedFrames(DynArray<int32_t>& Out);
  void GetLoadingFrames(DynArray<int32_t>& Out);
  void GetPendingFrames(DynArray<int32_t>& Out);

  int32_t GetFrameCount();
  int64_t GetDuration();
  FrameRate GetFrameRate();
  int32_t GetOutputWidth();
  int32_t GetOutputHeight();
  int32_t GetAheadCount();
  int32_t GetBehindCount();
  String GetInfo();

 private:
  ImageSequenceLoader(SharedRef<ImageSequenceGlobalCache> GlobalCache, const ImageSequenceSettings& Settings);
  bool IsCached(int32_t Index);

  WeakRef<ImageSequenceLoader> Self;
  mutable CriticalSection Lock{4000};
  ImageSequenceFrameCache FrameCache;
  // The host's image decoders, loaded when the loader is made (main thread);
  // the generic reader decodes through them.
  const ImageDecodingModule* ImageModule = nullptr;
  DynArray<String> FramePaths;
  String Info;
  std::atomic<uint8_t> Initialized{0};
  int32_t AheadCount = 0;
  int32_t BehindCount = 0;
  SharedRef<ImageSequenceFrameReader> Reader;
  SharedRef<ImageSequenceGlobalCache> GlobalCache;
  ImageSequenceSettings Settings;
  int32_t OutputWidth = 0;
  int32_t OutputHeight = 0;
  int64_t Duration = 0;
  FrameRate Rate{0, 0};
  InternedName SequenceKey;
  std::atomic<int32_t> LastRequestedFrame{-1};
  DynArray<int32_t> QueuedFrames;
  DynArray<int32_t> FramesInProgress;
  DynArray<ImageSequenceWorkItem*> WorkItemPool;
  bool UseGlobalCache = false;
};
