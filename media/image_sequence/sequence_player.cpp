/*
 * Plays an image sequence as a media player with a single video track. Open checks the URL,
 * creates a loader and leaves the directory work to a pool task; TickInput notices when that task
 * is done, reports success or failure, and from then on advances the play time. TickInput,
 * TickFetch and Seek tell the loader which frame is wanted, and FetchVideo hands out the cached
 * frame for the current time. Close drops the loader and resets the playback state, and it also
 * runs before each open and on destruction.
 */
#include "media/image_sequence/sequence_player.h"

#include <utility>

#include "host/io/paths.h"
#include "media/image_sequence/sequence_module.h"

namespace {

InternedName NameFromModuleText(const char* Text) {
  InternedName Name;
  return InternedName::InitFromNarrowText(Name, Text);
}

}  // namespace

// These names are built during static initialization, so static initializers in other source files
// must not depend on them.
const InternedName FrameRateOverrideDenominatorOption = NameFromModuleText("ImgMediaFrameRateOverrideDenominator");
const InternedName FrameRateOverrideNumeratorOption = NameFromModuleText("ImgMediaFrameRateOverrideNumerator");
const InternedName ProxyOverrideOption = NameFromModuleText("ImgMediaProxyOverride");

namespace {

String Substring(const String& Text, int32_t From) {
  // A URL that consists of the scheme alone gives an empty directory, which the loader refuses, so
  // the open fails later in TickInput.
  if (Text.GetLength() <= From) return String();
  return String(Text.GetText() + From, Text.GetLength() - From);
}

// The open task: lists and probes the directory on a pool thread.
void RunOpenTask(const WeakRef<ImageSequenceLoader>& Weak, const String& Directory, const String& Proxy,
                 FrameRate RequestedRate, bool Loop) {
  // The pin keeps the loader alive for the whole task, even if the player closes meanwhile.
  SharedRef<ImageSequenceLoader> Loader = Weak.Pin();
  if (!Loader) return;  // the player closed first
  String Folder = Directory;
  if (!Proxy.IsEmpty()) {
    String WithProxy = Path::Combine(Directory.GetText(), Proxy.GetText());
    // A proxy folder that does not exist is no error: the sequence's own directory is used.
    if (Path::DirectoryExists(WithProxy.GetText())) Folder = std::move(WithProxy);
  }
  Loader->Initialize(Folder, RequestedRate, Loop);
  // Must come last, and runs after a failure too. The release store pairs with the acquire load in
  // IsInitialized, so a player that sees the flag also sees what Initialize wrote.
  Loader->MarkInitialized();
}

}  // namespace

// An empty name passes, which Open relies on: it stands for no proxy.
bool IsSinglePathComponent(const String& Name) {
  const char16_t* Text = Name.GetText();
  for (int32_t i = 0; i < Name.GetLength(); ++i) {
    if (Text[i] == u'/' || Text[i] == u'\\' || Text[i] == u':') return false;
  }
  return CompareText(Text, u"..", SearchCase::CaseSensitive) != 0 && CompareText(Text, u".", SearchCase::CaseSensitive) != 0;
}

ImageSequencePlayer::ImageSequencePlayer(ImageSequenceEventSink& Sink, SharedRef<ImageSequenceScheduler> Scheduler,
                                         SharedRef<ImageSequenceGlobalCache> GlobalCache,
                                         const ImageSequenceSettings& Settings)
    : Sink(Sink), Scheduler(std::move(Scheduler)), GlobalCache(std::move(GlobalCache)) {
  this->Settings = Settings;  // a snapshot: later changes reach new players only
}

ImageSequencePlayer::~ImageSequencePlayer() { Close(); }

bool ImageSequencePlayer::IsReady() const {
  return State != ImageSequencePlayerState::Closed && State != ImageSequencePlayerState::Error &&
         State != ImageSequencePlayerState::Preparing;
}

// True means only that the open has started; the outcome arrives as Opened or OpenFailed from
// TickInput. The previous media is closed first, so it is gone even when the new URL is refused.
bool ImageSequencePlayer::Open(const String& NewUrl, const ImageSequenceOpenOptions* Options) {
  Close();
  if (NewUrl.GetLength() < 2 || NewUrl.GetLength() < ImageSequenceUrlSchemeLength ||
      CompareText(String(NewUrl.GetText(), ImageSequenceUrlSchemeLength).GetText(), ImageSequenceUrlScheme,
                  SearchCase::IgnoreCase) != 0) {
    return false;
  }
  State = ImageSequencePlayerState::Preparing;
  Url = NewUrl;

  String Proxy = Options ? Options->GetMediaOptionString(ProxyOverrideOption, String()) : String();
  // An override of zero or one characters counts as not given, and the default proxy applies if it
  // is enabled.
  if (Proxy.GetLength() <= 1) Proxy = Settings.UseDefaultProxy ? Settings.DefaultProxyName : String();
  // A proxy name is one folder inside the sequence's own: anything that
  // could climb out of it is ignored.
  if (!IsSinglePathComponent(Proxy)) Proxy = String();
  FrameRate Requested{0, 0};
  if (Options) {
    Requested.Numerator = int32_t(Options->GetMediaOptionInt(FrameRateOverrideNumeratorOption, 0));
    Requested.Denominator = int32_t(Options->GetMediaOptionInt(FrameRateOverrideDenominatorOption, 0));
  }

  Loader = ImageSequenceLoader::Create(GlobalCache, Settings);
  // Registering before the directory is listed is fine, because GetWork returns null while the
  // queue is empty.
  if (Scheduler) Scheduler->RegisterLoader(Loader);
  const String Directory = Substring(Url, ImageSequenceUrlSchemeLength);
  // The task gets a weak reference and copies of its inputs, nothing that points to the player,
  // since the player may be closed or destroyed before the task runs.
  WeakRef<ImageSequenceLoader> Weak(Loader);
  const bool Looping = Loop;
  RunAsyncTask(AsyncExecution::ThreadPool, TaskFunction([Weak, Directory, Proxy, Requested, Looping] {
                 RunOpenTask(Weak, Directory, Proxy, Requested, Looping);
               }),
               TaskFunction());
  return true;
}

void ImageSequencePlayer::Close() {
  if (!Loader) return;
  // Unregistering needs the raw loader pointer, so it precedes the reset.
  if (Scheduler) Scheduler->UnregisterLoader(Loader.Get());
  Loader.Reset();
  Duration = 0;
  Url = String();
  Rate = 0.0f;
  State = ImageSequencePlayerState::Closed;
  Time = 0;
  StartOffsetApplied = false;
  LastSampleTime = NoSampleTime;
  SkipNextAdvance = false;
  SelectedVideoTrack = -1;
  // The events go out after all fields are reset, so a handler that queries the player finds it
  // closed. Loop is not reset and carries over to the next open.
  Send(ImageSequencePlayerEvent::TracksChanged);
  Send(ImageSequencePlayerEvent::Closed);
}

void ImageSequencePlayer::TickInput(int64_t DeltaTicks) {
  if (!Loader || State == ImageSequencePlayerState::Error) return;
  if (State == ImageSequencePlayerState::Preparing && Loader->IsInitialized()) {
    // A failed Initialize also sets the initialized flag, so the output size is what tells success
    // from failure.
    if (Loader->GetOutputWidth() > 0 && Loader->GetOutputHeight() > 0) {
      Duration = Loader->GetDuration();
      State = ImageSequencePlayerState::Stopped;
      SelectedVideoTrack = 0;  // the one video track plays unless deselected
      Send(ImageSequencePlayerEvent::TracksChanged);
      Send(ImageSequencePlayerEvent::Opened);
    } else {
      State = ImageSequencePlayerState::Error;
      Send(ImageSequencePlayerEvent::OpenFailed);
    }
  }
  // A zero Duration must not get past here: it is the divisor of the wrap below.
  if (State != ImageSequencePlayerState::Playing || Duration == 0) return;
  if (SkipNextAdvance) {
    SkipNextAdvance = false;
  } else {
    // At rate 2 a delta of 400,000 ticks adds 800,000; a negative rate moves Time backwards. The
    // product is formed in double because float holds only about seven digits.
    Time += int64_t(double(Rate) * double(DeltaTicks));
  }
  // Added once per start. Stopping at the end re-arms it, while Seek adds the offset itself and
  // marks it as applied.
  if (!StartOffsetApplied) {
    Time += PlaybackStartOffset;
    StartOffsetApplied = true;
  }
  if (Time >= Duration || Time < 0) {
    Send(ImageSequencePlayerEvent::EndReached);
    if (Loop) {
      Time %= Duration;
      // The remainder keeps the sign of Time. With a Duration of 100, 105 becomes 5, while -5
      // stays -5 and needs the addition to become 95.
      if (Time < 0) Time += Duration;
    } else {
      State = ImageSequencePlayerState::Stopped;
      Time = 0;
      Rate = 0.0f;
      // Playback that ends without Loop returns to the beginning, and the request below then asks
      // for the frames there, ready for a restart.
      StartOffsetApplied = false;
      Send(ImageSequencePlayerEvent::PlaybackSuspended);
    }
  }
  if (SelectedVideoTrack == 0) Loader->RequestFrame(Time, Rate, Loop);
  FramesRequestedThisFrame = true;
}

void ImageSequencePlayer::TickFetch() {
  // TickInput has already made the request for this round. When paused or stopped it returns
  // before doing so, and the request is made here.
  if (FramesRequestedThisFrame) {
    FramesRequestedThisFrame = false;
    return;
  }
  if (Loader && SelectedVideoTrack == 0) Loader->RequestFrame(Time, Rate, Loop);
  if (Scheduler) Scheduler->Tick();
}

bool ImageSequencePlayer::SetRate(float NewRate) {
  if (!IsReady()) return false;
  // Comes before the Duration check, so setting the current rate again succeeds without an event,
  // also for 0 on a stopped player.
  if (NewRate == Rate) return true;
  if (Duration == 0) return false;
  if (Rate == 0.0f) {
    if (State == ImageSequencePlayerState::Stopped) {
      if (NewRate < 0.0f) Time = Duration - 1;
      // The first tick after a start from Stopped keeps the start time instead of skipping ahead
      // by its delta. Resuming from Paused advances at once.
      SkipNextAdvance = true;
    }
    Rate = NewRate;
    State = ImageSequencePlayerState::Playing;
    Send(ImageSequencePlayerEvent::PlaybackResumed);
    return true;
  }
  if (NewRate == 0.0f) {
    Rate = 0.0f;
    State = ImageSequencePlayerState::Paused;
    Send(ImageSequencePlayerEvent::PlaybackSuspended);
    return true;
  }
  // A change between two nonzero rates, including a change of direction, sends no event and keeps
  // the state Playing.
  Rate = NewRate;
  return true;
}

bool ImageSequencePlayer::Seek(int64_t NewTime) {
  if (!IsReady() || NewTime < 0 || NewTime >= Duration) return false;
  // FetchVideo delivers nothing while Stopped, so a seek moves to Paused to let the target frame
  // be shown.
  if (State == ImageSequencePlayerState::Stopped) State = ImageSequencePlayerState::Paused;
  Time = NewTime + PlaybackStartOffset;
  StartOffsetApplied = true;
  // Near the end the offset could leave the range: with a Duration of 100, a NewTime of 99 and an
  // offset of 5, 104 falls back to 99.
  if (Time >= Duration) Time = NewTime;
  if (State == ImageSequencePlayerState::Paused) Loader->RequestFrame(Time, Rate, Loop);
  // Forgetting the last sample lets the same frame be delivered again after a seek within it.
  LastSampleTime = NoSampleTime;
  Send(ImageSequencePlayerEvent::SeekCompleted);
  return true;
}

bool ImageSequencePlayer::CanControl(int32_t Control) const {
  if (!IsReady()) return false;
  // Once the player is ready, controls 1 and 2 exclude each other: the first needs Playing, the
  // second any other ready state.
  switch (Control) {
    case 0: return State == ImageSequencePlayerState::Paused || State == ImageSequencePlayerState::Playing;
    case 1: return State == ImageSequencePlayerState::Playing;
    case 2: return State != ImageSequencePlayerState::Playing;
    case 3:
    case 4: return true;
    default: return false;
  }
}

void ImageSequencePlayer::GetSupportedRates(RateRangeSet& Out) const {
  Out.Empty();
  if (IsReady()) Out.Add({{RangeBoundKind::Inclusive, MinPlayRate}, {RangeBoundKind::Inclusive, MaxPlayRate}});
}

bool ImageSequencePlayer::FetchVideo(ImageSequenceSampleRef& Out) {
  if ((State != ImageSequencePlayerState::Paused && State != ImageSequencePlayerState::Playing) ||
      SelectedVideoTrack != 0) {
    return false;
  }
  ImageSequenceSampleRef Sample = Loader->GetFrameAtTime(Time);
  // The start time identifies the frame, so each frame is delivered once while it stays current.
  // If it is not cached yet, LastSampleTime stays as it is and a later call tries again.
  if (!Sample || Sample->Time == LastSampleTime) return false;
  LastSampleTime = Sample->Time;
  Out = std::move(Sample);
  return true;
}

bool ImageSequencePlayer::FetchVideoSample(SharedRef<MediaTextureSample>& Out) {
  ImageSequenceSampleRef Sample;
  if (!FetchVideo(Sample)) return false;
  Out = std::move(Sample);
  return true;
}

bool ImageSequencePlayer::QueryCacheState(int32_t CacheState, TimeRangeSet& Out) {
  if (!Loader) return false;
  DynArray<int32_t> Frames;
  switch (CacheState) {
    case 1: Loader->GetCachedFrames(Frames); break;
    case 2: Loader->GetLoadingFrames(Frames); break;
    case 3: Loader->GetPendingFrames(Frames); break;
    default: return false;
  }
  // The frame lists hold indexes; the loader turns them into time spans, with adjoining frames
  // merged.
  Loader->FramesToTimeRanges(Frames, Out);
  return true;
}

DisplayText ImageSequencePlayer::GetMediaName() const {
  if (Url.GetLength() < 1) return DisplayText();
  return DisplayText::FromString(Path::GetBaseFilename(Url.GetText(), true));
}

String ImageSequencePlayer::GetStats() const {
  String Stats(u"No stats available.");
  Stats += u"\n";
  return Stats;
}

InternedName ImageSequencePlayer::GetPlayerName() const {
  static const InternedName Name(ImageSequenceModuleName);
  return Name;
}

int32_t ImageSequencePlayer::GetNumTrackFormats(int32_t Type, int32_t Track) const {
  return Track == 0 && GetNumTracks(Type) > 0 ? 1 : 0;
}

int32_t ImageSequencePlayer::GetTrackFormat(int32_t Type, int32_t Track) const {
  (void)Track;
  // Track is not consulted: format 0 is reported whenever a track of this type is selected.
  return GetSelectedTrack(Type) != -1 ? 0 : -1;
}

bool ImageSequencePlayer::SetTrackFormat(int32_t Type, int32_t Track, int32_t Format) {
  (void)Type;
  // There is just one format, so this only confirms the choice and stores nothing.
  return IsReady() && Track == 0 && Format == 0;
}

namespace {
// Whether a player's track query names its video track.
bool IsVideoTrackOf(bool Ready, int32_t Type, int32_t Track) { return Ready && Type == VideoTrackType && Track == 0; }
}  // namespace

DisplayText ImageSequencePlayer::GetTrackDisplayName(int32_t Type, int32_t Track) const {
  if (!IsVideoTrackOf(IsReady(), Type, Track)) return DisplayText();
  DisplayText Name;
  return DisplayText::InitFromLiterals(Name, u"ImgMediaPlayer", u"DefaultVideoTrackName", u"Video Track");
}

String ImageSequencePlayer::GetTrackLanguage(int32_t Type, int32_t Track) const {
  // "und" is the standard language code for undetermined.
  return IsVideoTrackOf(IsReady(), Type, Track) ? String(u"und") : String();
}

String ImageSequencePlayer::GetTrackName(int32_t Type, int32_t Track) const {
  return IsVideoTrackOf(IsReady(), Type, Track) ? String(u"VideoTrack") : String();
}

bool ImageSequencePlayer::GetVideoTrackFormat(int32_t Track, int32_t Format, MediaVideoTrackFormat& Out) const {
  if (!IsReady() || Track != 0 || Format != 0 || !Loader) return false;
  Out.Width = Loader->GetOutputWidth();
  Out.Height = Loader->GetOutputHeight();
  // This local hides the member Rate: here it is the sequence's frame rate, not the play rate.
  // 30000/1001 is reported as about 29.97.
  const FrameRate Rate = Loader->GetFrameRate();
  Out.FrameRate = Rate.Denominator != 0 ? float(double(Rate.Numerator) / double(Rate.Denominator)) : 0.0f;
  Out.FrameRates = FloatRange{FrameBoundKind::Inclusive, Out.FrameRate, FrameBoundKind::Inclusive, Out.FrameRate};
  Out.TypeName = String(u"Image");
  return true;
}

int32_t ImageSequencePlayer::GetSelectedTrack(int32_t Type) const {
  return IsReady() && Type == VideoTrackType ? SelectedVideoTrack : -1;
}

bool ImageSequencePlayer::SelectTrack(int32_t Type, int32_t Track) {
  if (!IsReady() || Type != VideoTrackType || (Track != -1 && Track != 0)) return false;
  // Track -1 deselects: TickInput and TickFetch stop requesting frames and FetchVideo returns
  // false, while the play time keeps advancing.
  SelectedVideoTrack = Track;
  return true;
}
