/*
 * Turns a directory into a list of frame paths, decides which frames to have decoded around a play
 * position, and hands them to workers one at a time. Initialize lists, probes, sizes the window
 * and fills the first queue; later RequestFrame rebuilds the queue when the play position enters
 * another frame. A worker takes an item from GetWork and runs it, and the result returns through
 * NotifyWorkComplete into the loader's own cache or the shared one. GetFrameAtTime looks only in
 * that cache and never starts a read.
 */
#include "media/image_sequence/sequence_loader.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <cstdio>
#include "core/sorting.h"
#include "core/text_compare.h"
#include "host/io/paths.h"
#include "media/exr/exr_image.h"
#include "media/image_sequence/load_window.h"
#include "media/image_sequence/sequence_timing.h"
#include "platform/memory_stats.h"
#include "platform/utf_text.h"

namespace {


// The names of the regular files directly in Directory; none when it cannot
// be listed.
DynArray<String> ListFrameFiles(const String& Directory) {
  DynArray<String> Names;
  std::error_code Error;
  const std::filesystem::path Root(NarrowToUtf8(std::u16string_view(Directory.GetText(), size_t(Directory.GetLength()))));
  // The error-code overloads end the loop on a failure, keeping the names found so far, where the
  // plain ones would throw.
  for (std::filesystem::directory_iterator It(Root, Error), End; !Error && It != End; It.increment(Error)) {
    std::error_code KindError;
    if (!It->is_regular_file(KindError)) continue;
    Names.Add(String(WidenUtf8(It->path().filename().string())));
  }
  return Names;
}

bool HasExrExtension(const String& Path) {
  return CompareText(Path::GetExtension(Path.GetText()).GetText(), ExrFrameExtension, SearchCase::IgnoreCase) == 0;
}

String FormatLine(const char* Format, auto... Values) {
  char Buffer[256];
  std::snprintf(Buffer, sizeof(Buffer), Format, Values...);
  return String(WidenUtf8(Buffer));
}

void AppendLine(String& Text, const String& Line) {
  std::u16string All(Text.GetText(), size_t(Text.GetLength()));
  All.append(Line.GetText(), size_t(Line.GetLength()));
  All.push_back(u'\n');
  Text = String(All);
}

}  // namespace

SharedRef<ImageSequenceLoader> ImageSequenceLoader::Create(SharedRef<ImageSequenceGlobalCache> GlobalCache,
                                                           const ImageSequenceSettings& Settings) {
  SharedRef<ImageSequenceLoader> Loader(new ImageSequenceLoader(std::move(GlobalCache), Settings));
  // Self needs an owning reference to exist first, so it is set here and not in the constructor.
  // Work items get their way back to the loader from it.
  Loader->Self = Loader;
  return Loader;
}

ImageSequenceLoader::ImageSequenceLoader(SharedRef<ImageSequenceGlobalCache> GlobalCache,
                                         const ImageSequenceSettings& Settings)
    : GlobalCache(std::move(GlobalCache)) {
  this->Settings = Settings;
  FrameCache.Reset(1);
  ImageModule = static_cast<const ImageDecodingModule*>(GetModuleRegistry().LoadChecked(ImageDecodingModuleName));
}

ImageSequenceLoader::~ImageSequenceLoader() {
  // The pool holds idle items only. One still out with a worker fails to pin the loader in
  // Complete and deletes itself.
  for (ImageSequenceWorkItem* Item : WorkItemPool) delete Item;
}

void ImageSequenceLoader::Initialize(const String& Directory, FrameRate RequestedRate, bool Loop) {
  if (Directory.GetLength() < 1) return;
  DynArray<String> Names = ListFrameFiles(Directory);
  if (Names.IsEmpty()) return;
  // Directory iteration order is unspecified, while a position in FramePaths serves as the frame
  // number and the cache key, so the names must be sorted before any index is used.
  IntroSort(Names.GetData(), Names.GetCount(),
            [](const String& A, const String& B) { return CompareWideText(A.GetText(), B.GetText()) < 0; });
  for (const String& Name : Names) FramePaths.Add(Path::Combine(Directory.GetText(), Name.GetText()));

  std::lock_guard Guard(Lock);
  if (HasExrExtension(FramePaths[0])) {
    Reader = SharedRef<ImageSequenceFrameReader>(new ImageSequenceExrReader(Settings.DefaultFrameRate));
    SetExrThreadCount(ExrThreadCountFor(Settings.HdrThreadCount));
  } else if (ImageModule) {
    Reader = SharedRef<ImageSequenceFrameReader>(new ImageSequenceImageReader(*ImageModule, Settings.DefaultFrameRate));
  } else {
    // Without the host's image decoders the first frame is unreadable and
    // the open fails.
    return;
  }
  UseGlobalCache = Settings.UseGlobalCache != 0 && GlobalCache;
  SequenceKey = InternedName(Directory.GetText());

  ImageSequenceFrameInfo FirstInfo;
  if (ImageSequenceFrameRef Cached = UseGlobalCache ? GlobalCache->Find(SequenceKey, 0) : ImageSequenceFrameRef()) {
    FirstInfo = Cached->Info;
  } else if (!Reader->GetFrameInfo(FramePaths[0], FirstInfo)) {
    return;
  }
  // UncompressedSize is a divisor below. Returning here leaves the output size at 0, which the
  // player's TickInput reports as a failed open.
  if (FirstInfo.UncompressedSize <= 0 || std::min(FirstInfo.Width, FirstInfo.Height) <= 0) return;
  OutputWidth = FirstInfo.Width;
  OutputHeight = FirstInfo.Height;

  // A rate with a term that is not positive would be divided by.
  Rate = IsUsableFrameRate(RequestedRate) ? RequestedRate : FirstInfo.Rate;
  if (!IsUsableFrameRate(Rate)) Rate = Settings.DefaultFrameRate;
  if (!IsUsableFrameRate(Rate)) Rate = {24, 1};
  const int32_t FrameCount = FramePaths.GetCount();
  Duration = SequenceDuration(FrameCount, Rate);

  uint64_t Bytes = CacheSizeToBytes(Settings.PlayerCacheSize);
  const PlatformMemoryStats Memory = GetPlatformMemoryStats();
  if (Memory.AvailablePhysical) Bytes = std::min(Bytes, Memory.AvailablePhysical);
  // With a limit of 1,000,000,000 bytes and frames of 8,000,000 bytes, 125 frames fit; a sequence
  // of 100 files then gets a Budget of 100.
  const uint64_t Frames = Bytes / uint64_t(FirstInfo.UncompressedSize);
  const int32_t Budget = int32_t(std::min<uint64_t>(Frames, uint64_t(FrameCount)));
  float Share = Settings.CacheBehindShare;
  Share = Share > 0.0f ? std::min(Share, MaxBehindShare) : 0.0f;
  // The conversion rounds down and the ahead share takes the remainder, so both counts always add
  // up to Budget, the size given to FrameCache. A negative or NaN share has already become 0.
  BehindCount = int32_t(Share * BehindShareScale * float(Budget));
  AheadCount = Budget - BehindCount;
  FrameCache.Reset(Budget);

  UpdateQueue(0, 0.0f, Loop);  // the lock is re-entrant

  Info = u"Image sequence\n";
  AppendLine(Info, FormatLine("    Dimension: %d x %d", OutputWidth, OutputHeight));
  AppendLine(Info, String(u"    Format: " + std::u16string(FirstInfo.FormatName.GetText())));
  AppendLine(Info, String(u"    Compression: " + std::u16string(FirstInfo.CompressionName.GetText())));
  AppendLine(Info, FormatLine("    Frames: %d", FrameCount));
  AppendLine(Info, FormatLine("    Frame rate: %.2f (%d/%d)", double(Rate.Numerator) / double(Rate.Denominator),
                              Rate.Numerator, Rate.Denominator));
}

bool ImageSequenceLoader::IsCached(int32_t Index) {
  if (UseGlobalCache) return bool(GlobalCache->Find(SequenceKey, Index));
  return FrameCache.Find(Index) != nullptr;
}

ImageSequenceSampleRef ImageSequenceLoader::GetFrameAtTime(int64_t Time) {
  if (Time < 0) return {};
  std::lock_guard Guard(Lock);
  const int32_t Index = FrameAtTime(Time, Duration, Rate);
  if (Index < 0) return {};
  ImageSequenceFrameRef Frame;
  if (UseGlobalCache) {
    Frame = GlobalCache->Find(SequenceKey, Index);
  } else if (const ImageSequenceFrameRef* Found = FrameCache.Find(Index)) {
    Frame = *Found;
  }
  if (!Frame) return {};
  auto Sample = MakeShared<ImageSequenceTextureSample>();
  Sample->Time = FrameStartTime(Index, Rate);
  // The difference of two start times, not a nominal frame length, so that rounding leaves no gap
  // or overlap between neighbouring samples.
  Sample->Duration = FrameStartTime(int64_t(Index) + 1, Rate) - Sample->Time;
  Sample->Frame = *Frame;
  Sample->OutputWidth = OutputWidth;
  Sample->OutputHeight = OutputHeight;
  return Sample;
}

bool ImageSequenceLoader::RequestFrame(int64_t Time, float PlayRate, bool Loop) {
  int32_t Index;
  {
    std::lock_guard Guard(Lock);
    Index = FrameAtTime(Time, Duration, Rate);
  }
  // Only the frame index is compared, so repeated calls within one frame cost no window rebuild.
  // The initial -1 lets the first request through even for frame 0.
  if (Index < 0 || Index == LastRequestedFrame.load()) return false;
  UpdateQueue(Index, PlayRate, Loop);
  LastRequestedFrame.store(Index);
  return true;
}

void ImageSequenceLoader::UpdateQueue(int32_t Start, float PlayRate, bool Loop) {
  std::lock_guard Guard(Lock);
  DynArray<int32_t> Window;
  BuildLoadWindow(Start, PlayRate, Loop, FramePaths.GetCount(), AheadCount, BehindCount, Window);
  // Walking backwards keeps RemoveAtSwap correct: the element moved into slot i has already been
  // checked. Removal does not stop the worker; it only makes NotifyWorkComplete drop the result,
  // unless the frame has been handed out again by then.
  for (int32_t i = FramesInProgress.GetCount() - 1; i >= 0; --i) {
    if (!Window.Contains(FramesInProgress[i])) FramesInProgress.RemoveAtSwap(i);
  }
  // The queue is rebuilt from nothing, so frames that left the window are forgotten. A window of
  // 10, 9, 11, 8, 12 ends up stored as 12, 8, 11, 9, 10, and Pop yields 10 first.
  QueuedFrames.Empty();
  for (int32_t Index : Window) {
    if (!IsCached(Index) && !FramesInProgress.Contains(Index) && !QueuedFrames.Contains(Index)) QueuedFrames.Add(Index);
  }
  // GetWork takes from the end: the nearest frame goes last.
  std::reverse(QueuedFrames.begin(), QueuedFrames.end());
}

// The caller must finish the item with DoWork or Abandon. Otherwise the item never returns to the
// pool, and its index stays in FramesInProgress, which keeps UpdateQueue from queueing the frame
// again while it is in the window.
ImageSequenceWorkItem* ImageSequenceLoader::GetWork() {
  std::lock_guard Guard(Lock);
  if (QueuedFrames.IsEmpty()) return nullptr;
  const int32_t Index = QueuedFrames.Pop(false);
  ImageSequenceWorkItem* Item = WorkItemPool.IsEmpty() ? new ImageSequenceWorkItem(Self, Reader) : WorkItemPool.Pop(false);
  Item->FrameIndex = Index;
  Item->Path = FramePaths[Index];
  FramesInProgress.Add(Index);
  return Item;
}

void ImageSequenceLoader::NotifyWorkComplete(ImageSequenceWorkItem* Item, int32_t Index,
                                             const ImageSequenceFrameRef& Frame) {
  std::lock_guard Guard(Lock);
  const int32_t Removed = FramesInProgress.RemoveAll(Index);
  // A null Frame (failed or abandoned read) still clears the in-progress entry, so a later
  // UpdateQueue can queue the frame again. The item is pooled in either case, and another worker
  // may take it as soon as the lock is released.
  if (Removed > 0 && Frame) {
    if (UseGlobalCache) {
      GlobalCache->Insert(SequenceKey, Index, Frame);
    } else {
      FrameCache.Add(Index, Frame);
    }
  }
  WorkItemPool.Add(Item);
}

void ImageSequenceLoader::FramesToTimeRanges(const DynArray<int32_t>& Frames, TimeRangeSet& Ranges) const {
  std::lock_guard Guard(Lock);
  if (!IsUsableFrameRate(Rate)) return;
  for (int32_t Index : Frames) {
    // Half-open spans let neighbours touch without overlapping: frames 3 and 4 together cover from
    // the start of 3 up to the start of 5.
    Ranges.Add(TimeRange::InclusiveExclusive(FrameStartTime(Index, Rate), FrameStartTime(int64_t(Index) + 1, Rate)));
  }
}

void ImageSequenceLoader::GetCachedFrames(DynArray<int32_t>& Out) {
  std::lock_guard Guard(Lock);
  if (UseGlobalCache) {
    GlobalCache->CollectFrames(SequenceKey, Out);
  } else {
    FrameCache.CollectFrames(Out);
  }
}

void ImageSequenceLoader::GetLoadingFrames(DynArray<int32_t>& Out) {
  std::lock_guard Guard(Lock);
  Out.Append(FramesInProgress);
}

void ImageSequenceLoader::GetPendingFrames(DynArray<int32_t>& Out) {
  std::lock_guard Guard(Lock);
  Out.Append(QueuedFrames);
}

// Each getter copies its value under the lock, because Initialize writes these fields on a pool
// thread.
#define LOADER_GETTER(Type, Name, Field) \
  Type ImageSequenceLoader::Name() {     \
    std::lock_guard Guard(Lock);         \
    return Field;                        \
  }
LOADER_GETTER(int32_t, GetFrameCount, FramePaths.GetCount())
LOADER_GETTER(int64_t, GetDuration, Duration)
LOADER_GETTER(FrameRate, GetFrameRate, Rate)
LOADER_GETTER(int32_t, GetOutputWidth, OutputWidth)
LOADER_GETTER(int32_t, GetOutputHeight, OutputHeight)
LOADER_GETTER(int32_t, GetAheadCount, AheadCount)
LOADER_GETTER(int32_t, GetBehindCount, BehindCount)
LOADER_GETTER(String, GetInfo, Info)
#undef LOADER_GETTER

void ImageSequenceWorkItem::DoWork() {
  ImageSequenceFrameRef Frame;
  if (FrameIndex >= 0 && Path.GetLength() >= 2 && Reader) {
    auto Read = MakeShared<ImageSequenceFrame>();
    if (Reader->ReadFrame(Path, *Read)) Frame = std::move(Read);
  }
  // Reached on failure too, with a null frame, so the loader always gets the item and its index
  // back.
  Complete(std::move(Frame));
}

void ImageSequenceWorkItem::Abandon() { Complete({}); }

void ImageSequenceWorkItem::Complete(ImageSequenceFrameRef Frame) {
  // After the notification this item belongs to the pool and must not be touched. If Owner turns
  // out to be the last reference, the loader is destroyed at the end of this branch and deletes
  // the item along with its pool.
  if (SharedRef<ImageSequenceLoader> Owner = Loader.Pin()) {
    Owner->NotifyWorkComplete(this, FrameIndex, Frame);
  } else {
    delete this;
  }
}
