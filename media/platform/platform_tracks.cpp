/*
 * Carries samples from the framework to the player. A stream sink passes each sample to the shared
 * tracks, which drop it unless its stream is the selected one of its kind, copy it and queue it by
 * kind; the fetch calls take it out once the playback time reaches it. Lock guards the track lists
 * and selections, while the queues are used without it. Initialize adds tracks and Reset clears
 * them, so a new set of streams needs a Reset before it. Detaching a stream sink cuts it off from
 * the tracks.
 */
#include "media/platform/platform_tracks.h"

#include <mutex>
#include <string>

#include "platform/utf_text.h"

namespace {

bool KindOfType(int32_t Type, MediaStreamKind& Kind) {
  switch (Type) {
    case MediaAudioTrackType: Kind = MediaStreamKind::Audio; return true;
    case MediaCaptionTrackType: Kind = MediaStreamKind::Caption; return true;
    case MediaMetadataTrackType: Kind = MediaStreamKind::Metadata; return true;
    case MediaVideoTrackType: Kind = MediaStreamKind::Video; return true;
    default: return false;
  }
}


// The oldest queued sample once it is due (see FetchVideo).
template <typename SampleType, typename OutType>
bool FetchDue(MediaSampleQueue<SampleType>& Queue, int64_t Time, bool& AfterWrap, SharedRef<OutType>& Out) {
  SharedRef<SampleType> Taken;
  const bool Got = Queue.DequeueIf(Taken, [&](const SampleType& Sample) {
    // AfterWrap is set while samples from before a jump back in time may still be queued. With
    // Time 10 and samples at 900, 0 and 40, the one at 900 is handed out because of the flag, the
    // one at 0 is due and clears it, and the one at 40 then waits.
    if (Sample.GetTime() <= Time) {
      AfterWrap = false;
      return true;
    }
    return AfterWrap;
  });
  // Assigned on both outcomes, so a sample the caller still held in Out is let go even when
  // nothing was due.
  Out = std::move(Taken);
  return Got;
}

// Keeps the newest MaxQueuedSamples of a kind that does not wait.
template <typename SampleType>
void EnqueueKeepingNewest(MediaSampleQueue<SampleType>& Queue, SharedRef<SampleType> Sample) {
  // Room is made before the new sample is added. The loop also ends when Dequeue finds nothing, as
  // the fetching side may have emptied the queue in the meantime.
  SharedRef<SampleType> Dropped;
  while (Queue.GetCount() >= PlatformMediaTracks::MaxQueuedSamples && Queue.Dequeue(Dropped)) Dropped.Reset();
  Queue.Enqueue(std::move(Sample));
}

// The group's track array, for VisitGroup.
constexpr auto TrackArray = [](auto& Group) { return &Group.Tracks; };

}  // namespace

// Calls Visit with the group of Kind, const or not as This is. Visit must return the same type for
// all four groups, whose queues differ in type. A value outside the enumeration gives that type's
// default, a null pointer for TrackArray.
template <typename Self, typename Visitor>
auto PlatformMediaTracks::VisitGroup(Self& This, MediaStreamKind Kind, Visitor&& Visit) {
  switch (Kind) {
    case MediaStreamKind::Audio: return Visit(This.Audio);
    case MediaStreamKind::Caption: return Visit(This.Captions);
    case MediaStreamKind::Metadata: return Visit(This.Metadata);
    case MediaStreamKind::Video: return Visit(This.Video);
  }
  return decltype(Visit(This.Audio))();
}

PlatformMediaTracks::PlatformMediaTracks() : SamplePool(std::make_unique<MediaObjectPool<PooledBufferSample>>()) {}

PlatformMediaTracks::~PlatformMediaTracks() {
  // Empties the queues while the pools still exist.
  Reset();
  // The pools go first: samples still held elsewhere are deleted when they
  // come back.
  SamplePool.reset();
  SecondPool.reset();
}

void PlatformMediaTracks::Initialize(const std::vector<MediaStreamDescription>& Streams) {
  std::lock_guard Guard(Lock);
  for (size_t i = 0; i < Streams.size(); ++i) {
    const MediaStreamDescription& Stream = Streams[i];
    DynArray<PlatformTrack>* Tracks = VisitGroup(*this, Stream.Kind, TrackArray);
    if (!Tracks) continue;
    PlatformTrack& Track = (*Tracks)[Tracks->AddDefaulted()];
    // The position among all streams, not within the kind: for video, audio, audio, the second
    // audio track is track 1 with stream index 2.
    Track.StreamIndex = int32_t(i);
    Track.Name = String(Stream.Name);
    Track.Language = String(Stream.Language);
    DisplayText::InitFromString(Track.DisplayName, Track.Name.IsEmpty() ? String(u"Track") : Track.Name);
    PlatformTrackFormat& Format = Track.Formats[Track.Formats.AddDefaulted()];
    Format.TypeName = String(Stream.FormatName);
    Format.Width = Stream.Width;
    Format.Height = Stream.Height;
    Format.Channels = Stream.Channels;
    Format.SampleRate = Stream.SampleRate;
    Format.FrameRateNumerator = Stream.FrameRateNumerator;
    Format.FrameRateDenominator = Stream.FrameRateDenominator;
    int32_t& Selection = Selections[KindSlot(Stream.Kind)];
    // The first track of a kind becomes its selection; later ones leave the choice alone.
    if (Selection < 0) Selection = 0;
  }
}

void PlatformMediaTracks::Reset() {
  {
    std::lock_guard Guard(Lock);
    Audio.Tracks.Empty();
    Captions.Tracks.Empty();
    Metadata.Tracks.Empty();
    Video.Tracks.Empty();
    // Unselected before the flush below, so that samples checked from here on match no track and
    // are not queued again.
    for (int32_t& Selection : Selections) Selection = -1;
  }
  FlushAll();
}

// Turns the selected track into its stream index, or -1 when none is selected. It takes no lock
// itself: the caller must hold Lock.
int32_t PlatformMediaTracks::SelectedStream(MediaStreamKind Kind) const {
  const DynArray<PlatformTrack>* Tracks = VisitGroup(*this, Kind, TrackArray);
  const int32_t Selection = Selections[KindSlot(Kind)];
  return Tracks && Selection >= 0 && Selection < Tracks->GetCount() ? (*Tracks)[Selection].StreamIndex : -1;
}

// PlatformFalse means the sample was not taken, which happens only to video with a full queue.
// Lock covers just the selection check, so copying a large frame does not hold up track queries.
HResult PlatformMediaTracks::ProcessSample(const MediaFrameworkSample& Sample) {
  {
    std::lock_guard Guard(Lock);
    if (SelectedStream(Sample.Kind) != Sample.Stream) return PlatformOk;  // not shown: dropped
  }
  switch (Sample.Kind) {
    case MediaStreamKind::Video: {
      // Video waits instead of losing older frames. Testing before a frame is taken from the pool
      // spares a copy that would be refused.
      if (Video.Queue.GetCount() >= MaxQueuedSamples) return PlatformFalse;
      if (!SecondPool) {
        SecondPool = std::make_unique<MediaObjectPool<PlatformVideoSample>>();
        // The first frame's size sets the reserved storage; a larger frame later makes its buffer
        // grow.
        SecondPool->Reserve(ReservedSamples, [&](PlatformVideoSample& Frame) { Frame.Buffer.Reserve(Sample.Size); });
      }
      SharedRef<PlatformVideoSample> Frame = SecondPool->Take();
      // A frame whose byte count does not fit its dimensions is skipped, yet reported as taken.
      if (Frame->Initialize(Sample)) Video.Queue.Enqueue(std::move(Frame));
      return PlatformOk;
    }
    case MediaStreamKind::Audio: {
      // The pool exists from construction, but its buffers can be sized only once a first block
      // has arrived.
      if (!SamplePoolReserved) {
        SamplePoolReserved = true;
        SamplePool->Reserve(ReservedSamples, [&](PooledBufferSample& Made) { Made.Buffer.Reserve(Sample.Size); });
      }
      SharedRef<PooledBufferSample> Block = SamplePool->Take();
      Block->Initialize(Sample);
      EnqueueKeepingNewest(Audio.Queue, std::move(Block));
      return PlatformOk;
    }
    case MediaStreamKind::Metadata: {
      auto Block = MakeSharedInOneBlock<PlatformBinarySample, RefMode::ThreadSafe>();
      if (Sample.Size > 0 && Sample.Bytes) Block->Buffer.Append(Sample.Bytes, Sample.Size);
      Block->Time = Sample.Time;
      Block->Duration = Sample.Duration;
      EnqueueKeepingNewest(Metadata.Queue, std::move(Block));
      return PlatformOk;
    }
    case MediaStreamKind::Caption: {
      SharedRef<PlatformTextSample> Text = PlatformTextSample::CreateShared();
      // Null bytes give an empty view, so the caption is still queued with its times but without
      // text.
      const std::string_view Utf8(reinterpret_cast<const char*>(Sample.Bytes), Sample.Bytes ? size_t(Sample.Size) : 0);
      DisplayText::InitFromString(Text->Text, String(WidenUtf8(Utf8)));
      Text->Time = Sample.Time;
      Text->Duration = Sample.Duration;
      EnqueueKeepingNewest(Captions.Queue, std::move(Text));
      return PlatformOk;
    }
  }
  return PlatformOk;
}

void PlatformMediaTracks::Flush(MediaStreamKind Kind) {
  VisitGroup(*this, Kind, [](auto& Group) { Group.Queue.Flush(); });
}

void PlatformMediaTracks::FlushAll() {
  for (MediaStreamKind Kind : {MediaStreamKind::Audio, MediaStreamKind::Caption, MediaStreamKind::Metadata,
                               MediaStreamKind::Video}) {
    Flush(Kind);
  }
}

int32_t PlatformMediaTracks::GetNumTracks(int32_t Type) const {
  MediaStreamKind Kind;
  if (!KindOfType(Type, Kind)) return 0;
  std::lock_guard Guard(Lock);
  // Needs no null check: KindOfType yields only kinds that have a group.
  return VisitGroup(*this, Kind, TrackArray)->GetCount();
}

int32_t PlatformMediaTracks::GetSelectedTrack(int32_t Type) const {
  MediaStreamKind Kind;
  if (!KindOfType(Type, Kind)) return -1;
  std::lock_guard Guard(Lock);
  return Selections[KindSlot(Kind)];
}

bool PlatformMediaTracks::SelectTrack(int32_t Type, int32_t Track) {
  MediaStreamKind Kind;
  // A Track of -1 is allowed and deselects the kind; with three tracks, -1 to 2 are accepted.
  if (!KindOfType(Type, Kind) || Track < -1) return false;
  {
    std::lock_guard Guard(Lock);
    if (Track >= VisitGroup(*this, Kind, TrackArray)->GetCount()) return false;
    int32_t& Selection = Selections[KindSlot(Kind)];
    // Choosing the current track again keeps its queued samples.
    if (Selection == Track) return true;
    Selection = Track;
  }
  Flush(Kind);  // what was queued belongs to the track left
  return true;
}

DisplayText PlatformMediaTracks::GetTrackDisplayName(int32_t Type, int32_t Track) const {
  MediaStreamKind Kind;
  DisplayText Name;
  if (!KindOfType(Type, Kind)) return Name;
  std::lock_guard Guard(Lock);
  const DynArray<PlatformTrack>* Tracks = VisitGroup(*this, Kind, TrackArray);
  // An unknown track leaves the name empty.
  if (Track >= 0 && Track < Tracks->GetCount()) Name = (*Tracks)[Track].DisplayName;
  return Name;
}

// AfterWrap belongs to the caller and is cleared here, so each kind needs a flag of its own.
bool PlatformMediaTracks::FetchVideo(int64_t Time, bool& AfterWrap, SharedRef<MediaTextureSample>& Out) {
  return FetchDue(Video.Queue, Time, AfterWrap, Out);
}
bool PlatformMediaTracks::FetchAudio(int64_t Time, bool& AfterWrap, SharedRef<MediaAudioSample>& Out) {
  return FetchDue(Audio.Queue, Time, AfterWrap, Out);
}
bool PlatformMediaTracks::FetchMetadata(int64_t Time, bool& AfterWrap, SharedRef<MediaBinarySample>& Out) {
  return FetchDue(Metadata.Queue, Time, AfterWrap, Out);
}
bool PlatformMediaTracks::FetchCaption(int64_t Time, bool& AfterWrap, SharedRef<MediaOverlaySample>& Out) {
  return FetchDue(Captions.Queue, Time, AfterWrap, Out);
}

int64_t PlatformMediaTracks::GetQueuedCount(MediaStreamKind Kind) const {
  return VisitGroup(*this, Kind, [](auto& Group) { return Group.Queue.GetCount(); });
}

PlatformMediaSink::PlatformMediaSink(const SharedRef<PlatformMediaTracks>& Tracks,
                                     const std::vector<MediaStreamDescription>& Descriptions) {
  // One stream sink per description in the same order, so a sink's index equals its stream's
  // position in the list.
  for (const MediaStreamDescription& Stream : Descriptions) {
    auto* Sink = new PlatformStreamSink(Tracks, Stream.Kind);
    Streams.push_back(PlatformInterfaceRef<PlatformStreamSink>::Adopt(Sink));
  }
}

PlatformMediaSink::~PlatformMediaSink() {
  // The stream sinks last first.
  while (!Streams.empty()) Streams.pop_back();
}

HResult PlatformMediaSink::GetStreamSinkCount(uint32_t* Count) {
  if (!Count) return PlatformInvalidArgument;
  std::lock_guard Guard(Lock);
  *Count = uint32_t(Streams.size());
  return PlatformOk;
}

HResult PlatformMediaSink::GetStreamSinkByIndex(uint32_t Index, MediaStreamSinkInterface** Out) {
  if (!Out) return PlatformInvalidArgument;
  std::lock_guard Guard(Lock);
  *Out = nullptr;
  if (Index >= Streams.size()) return PlatformInvalidArgument;
  // The caller gets a reference of its own and must release it.
  Streams[Index]->AddRef();
  *Out = Streams[Index].Get();
  return PlatformOk;
}

HResult PlatformMediaSink::Shutdown() {
  std::lock_guard Guard(Lock);
  // The stream sinks stay in the list and can still be asked for, but drop whatever they receive.
  // A second call finds nothing left to detach.
  for (auto& Stream : Streams) Stream->Detach();
  return PlatformOk;
}

PlatformStreamSink::PlatformStreamSink(const SharedRef<PlatformMediaTracks>& Tracks, MediaStreamKind Kind)
    : Tracks(Tracks), Kind(Kind) {}

PlatformStreamSink::~PlatformStreamSink() = default;

// Returns a counted copy, which keeps the tracks alive through a call even if Detach runs
// meanwhile; such a call still reaches them after Detach has returned.
SharedRef<PlatformMediaTracks> PlatformStreamSink::CurrentTracks() {
  std::lock_guard Guard(Lock);
  return Tracks;
}

HResult PlatformStreamSink::ProcessSample(const MediaFrameworkSample& Sample) {
  const SharedRef<PlatformMediaTracks> Target = CurrentTracks();
  // Once detached, samples are accepted and dropped, so late deliveries do not fail.
  return Target ? Target->ProcessSample(Sample) : PlatformOk;
}

HResult PlatformStreamSink::Flush() {
  if (const SharedRef<PlatformMediaTracks> Target = CurrentTracks()) Target->Flush(Kind);
  return PlatformOk;
}

void PlatformStreamSink::Detach() {
  // Declared before the guard and so destroyed after it: if this was the last reference, the
  // tracks are torn down with the lock already released.
  SharedRef<PlatformMediaTracks> Dropped;
  std::lock_guard Guard(Lock);
  Dropped = std::move(Tracks);
}
