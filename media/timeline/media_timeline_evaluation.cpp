// What the media sections' templates emit and what their tokens do to the
// players, and the per-section player state of playback sections.
#include "media/timeline/media_timeline.h"

namespace {

TimelineStateKeyValue MediaPlayerStateKeyCell = nullptr;

// |A - B| >= Tolerance without overflowing for any two times.
bool FarApart(int64_t A, int64_t B, int64_t Tolerance) {
  // Widened first, since the difference of two int64 times may not fit in 64 bits. With
  // SeekTolerance at 1,000,000 ticks, a gap of exactly that counts as far and 999,999 does not.
  const __int128 Difference = __int128(A) - B;
  return (Difference < 0 ? -Difference : Difference) >= Tolerance;
}

MediaOpenOptions MakeOpenOptions(int64_t SeekTime, bool Play, bool Loop) {
  MediaOpenOptions Options;
  Options.SeekTime = SeekTime;
  Options.PlayOnOpen = Play ? 1 : 2;
  Options.LoopMode = Loop ? 1 : 2;
  return Options;
}

// The media players the objects bound to the run's operand hold in Property.
template <typename Visit>
void ForEachPropertyPlayer(const TimelineExecution& Run, InternedName Property, Visit&& Visitor) {
  // Players are looked up afresh on each run, so a property that now holds another player is
  // followed. Objects that are gone and properties without a media player are skipped; two objects
  // sharing one player cause two visits.
  const TimelineObjectListView Bound = Run.Player.FindInIdKeyedMap(Run.Binding.OperandId);
  for (int32_t i = 0; i < Bound.Count; ++i) {
    ReflectedObject* Object = Bound.Data[i].Get();
    if (!Object) continue;
    auto* Player = CastObject<MediaPlayerObject>(Run.Player.ResolveObjectProperty(Object, Property));
    if (Player) Visitor(*Player);
  }
}

bool ShowsSource(const MediaPlayerObject& Player, const MediaSource* Source) {
  const MediaSource* Current = Player.GetCurrentSource();
  return Current && Current == Source;
}

void AppendToken(TimelineCompileTarget& Target, TimedRecordCallable Callable) { Target.Append(Callable); }

}  // namespace

// ---------------------------------------------------------------------------
// Emitting.

void MediaTimedSectionTemplate::Emit(const TimelineEvaluationContext& Context, TimelineCompileTarget& Target) const {
  if (!Source) return;
  int64_t Ticks = 0;
  if (Context.Flags & (TimelineFlagLeadIn | TimelineFlagLeadInFromStart)) {
    // LeadInFromStart measures from LeadInFrame; the plain lead-in prepares the section's first
    // frame, time 0.
    const int64_t Frames =
        (Context.Flags & TimelineFlagLeadInFromStart) ? int64_t(Context.LeadInFrame) - SectionStartFrame : 0;
    if (!TicksFromFrames(Frames, Context.Rate, Ticks)) return;
    AppendToken(Target, MediaPropertyLeadInToken{Ticks, Source, Loop, PropertyName});
    return;
  }
  // With a start of 100 at 24/1, frame 148 is 48 frames in: 20,000,000 ticks. Subtracting in 64
  // bits keeps distant 32-bit frames from overflowing.
  const int64_t Frames = int64_t(Context.GetCurrentFrame()) - SectionStartFrame;
  if (!TicksFromFrames(Frames, Context.Rate, Ticks)) return;
  AppendToken(Target, MediaPropertyPlayToken{Ticks, Source, Loop, PropertyName});
}

void MediaPlaybackSectionTemplate::Emit(const TimelineEvaluationContext& Context,
                                        TimelineCompileTarget& Target) const {
  if (!Params.Source || (Context.Flags & (TimelineFlagQuiet | TimelineFlagQuietAlso))) return;
  int64_t Ticks = 0;
  if (Context.Flags & (TimelineFlagLeadIn | TimelineFlagLeadInFromStart)) {
    const int64_t Frames = (Context.Flags & TimelineFlagLeadInFromStart)
                               ? int64_t(Context.LeadInFrame) - Params.SectionStartFrame + Params.StartFrameOffset
                               : int64_t(Params.StartFrameOffset);
    if (!TicksFromFrames(Frames, Context.Rate, Ticks)) return;
    AppendToken(Target, MediaPlaybackLeadInToken{Params.Source, Ticks});
    return;
  }
  const int32_t Frame = Context.GetCurrentFrame();
  // The end is exclusive. UpdateOutputs applies the same test, so a frame that emits no play token
  // here also has its outputs released.
  if (Frame >= Params.SectionEndFrame) return;
  // The offset skips into the media: start 100, offset 24 and frame 148 give 72 frames, or
  // 30,000,000 ticks at 24/1. Wrapping is left to the token, which can ask the player for its
  // duration.
  const int64_t Frames = int64_t(Frame) - Params.SectionStartFrame + Params.StartFrameOffset;
  if (!TicksFromFrames(Frames, Context.Rate, Ticks)) return;
  AppendToken(Target, MediaPlaybackPlayToken{Ticks, Params.Source, 1.0f});
}

// ---------------------------------------------------------------------------
// Property tokens.

void MediaPropertyPlayToken::Execute(const TimelineExecution& Run) {
  static const MediaPlayerRestoreProducer Producer;
  // The first key part fills the low 32 bits, the second the high ones. Going through uint32_t
  // stops a negative first part from spreading its sign over the second: -1 and 2 give
  // 0x00000002FFFFFFFF.
  const TimelineSaveContext SaveData{uint64_t(uint32_t(Run.StateKey.A)) | (uint64_t(uint32_t(Run.StateKey.B)) << 32),
                                     Run.StateKey.C};
  ForEachPropertyPlayer(Run, Property, [&](MediaPlayerObject& Player) {
    Run.Player.GetSavedStates().Upsert(AllocateTimelineStateKey(MediaPlayerStateKeyCell), Producer, &Player, 2,
                                       SaveData);
    const bool Playing = Run.Context.Status == TimelineStatusPlaying;
    if (!ShowsSource(Player, Source)) Player.OpenSourceWithOptions(Source, MakeOpenOptions(Time, Playing, Loop));
    const int64_t Duration = Player.GetDuration();
    // Without a duration there is nothing to wrap or compare with, and a player just told to open
    // has its time and play choice from the options. The return ends this player's visit only; the
    // loop goes on to the next.
    if (Duration == 0) return;
    if (Loop) {
      Time = Duration > 0 ? Time % Duration : Time;
    } else if (Time > Duration) {
      Player.Pause();
      return;
    }
    const int64_t Now = Player.GetTime();
    const bool Far = FarApart(Now, Time, SeekTolerance);
    if (Playing) {
      if (!Player.IsPlaying()) {
        if (Far) Player.Seek(Time);
        if (Player.GetRate() != PlayRateNormal) Player.SetRate(PlayRateNormal);
      } else if ((Run.Context.Flags & TimelineFlagJump) && Far) {
        // A running player is left to its own clock; only a timeline jump that lands outside the
        // tolerance moves it, which avoids a seek on every evaluation.
        Player.Seek(Time);
      }
    } else {
      if (Far) Player.Seek(Time);
      Player.Pause();
    }
  });
}

void MediaPropertyLeadInToken::Execute(const TimelineExecution& Run) const {
  ForEachPropertyPlayer(Run, Property, [&](MediaPlayerObject& Player) {
    if (ShowsSource(Player, Source)) {
      const int64_t Duration = Player.GetDuration();
      if (Duration != 0 && Time < Duration) {
        if (FarApart(Player.GetTime(), Time, SeekTolerance)) Player.Seek(Time);
        Player.SetRate(0.0f);
      }
    } else {
      // Opened at the wanted time without playing, so a later play token finds the source already
      // showing and need not open it.
      Player.OpenSourceWithOptions(Source, MakeOpenOptions(Time, false, Loop));
    }
  });
}

void MediaPlayerRestoreProducer::CreateSavedState(TimelineSavedStateCallable& Out, ReflectedObject& Object) const {
  (void)Object;
  // Captures nothing and works on the object handed in at restore time, so it does not depend on
  // the one seen when saving.
  Out = [](ReflectedObject* Restored) {
    if (auto* Player = CastObject<MediaPlayerObject>(Restored)) Player->Pause();
  };
}

// ---------------------------------------------------------------------------
// Playback tokens.

void MediaPlaybackPlayToken::Execute(const TimelineExecution& Run) const {
  MediaSectionPlayerState* State = FindSectionPlayerState(Run.Player.GetPersistentStates(), Run.StateKey);
  MediaPlayerObject* Player = State ? State->GetPlayer() : nullptr;
  if (!Player) return;
  if (Player->GetUrl().IsEmpty()) {
    // Stored before OpenSource so that an Opened event finds it however early it arrives.
    // OnPlayerEvent does the seek, and a later evaluation starts playback.
    State->PendingSeekTime = Time;
    Player->OpenSource(Source);
    return;
  }
  if (Player->IsPreparing()) {
    // Each evaluation overwrites the waiting time, so the media opens at the latest timeline
    // position, not the first one requested.
    State->PendingSeekTime = Time;
    return;
  }
  const int64_t Duration = Player->GetDuration();
  if (Duration <= 0) return;
  // Wraps whether or not the section loops: 250,000,000 ticks in media of 100,000,000 give
  // 50,000,000.
  const int64_t Wrapped = Time % Duration;
  if (Run.Context.Status == TimelineStatusPlaying) {
    if (!Player->IsPlaying()) {
      Player->Seek(Wrapped);
      Player->SetRate(PlayRateNormal);
    } else if (Run.Context.Flags & TimelineFlagJump) {
      Player->Seek(Wrapped);
    }
    Player->SetBlockOnTime(Player->GetTime());
  } else {
    // While the timeline is not playing, the player is stopped and then moved on each evaluation,
    // so it follows scrubbing.
    if (Player->IsPlaying()) Player->SetRate(0.0f);
    Player->Seek(Wrapped);
    Player->SetBlockOnTime(MediaNoBlockTime);
  }
}

void MediaPlaybackLeadInToken::Execute(const TimelineExecution& Run) const {
  MediaSectionPlayerState* State = FindSectionPlayerState(Run.Player.GetPersistentStates(), Run.StateKey);
  MediaPlayerObject* Player = State ? State->GetPlayer() : nullptr;
  // Only a player with no URL is opened, so repeated lead-in tokens neither reopen the media nor
  // replace the waiting time.
  if (!Player || !Source || !Player->GetUrl().IsEmpty()) return;
  State->PendingSeekTime = Time;
  Player->OpenSource(Source);
}

// ---------------------------------------------------------------------------
// The section's player state.

MediaSectionPlayerState* FindSectionPlayerState(const TimelinePersistentStates& States, const TimelineStateKey& Key) {
  // Null both for a missing key and for a state of another type, so callers need one check.
  return dynamic_cast<MediaSectionPlayerState*>(States.Find(Key));
}

MediaPlayerObject* MediaSectionPlayerState::GetPlayer() const {
  // The weak reference tells whether the object behind the raw pointer still exists; tokens,
  // outputs and the destructor all reach the player through this check.
  return Player && PlayerReference.IsValid() ? Player : nullptr;
}

void MediaSectionPlayerState::AttachPlayer(MediaPlayerObject* ExternalPlayer) {
  if (ExternalPlayer) {
    Player = ExternalPlayer;
    External = true;
  } else if (!Player) {
    ReflectedObject* Owner = GetDefaultObjectOwner();
    if (!ValidateNewObjectOwner(Owner, u"MediaSectionPlayerState::AttachPlayer")) return;
    Player = static_cast<MediaPlayerObject*>(ConstructObject(GetMediaPlayerClass(), Owner, nullptr));
  }
  if (!Player) return;
  PlayerReference = WeakObjectReference(Player);
  // Also overwrites the setting of an external player, so that opening does not start playback
  // ahead of the pending seek.
  Player->PlayOnOpen = 0;
  Player->GetEvents().AddObject(this, &MediaSectionPlayerState::OnPlayerEvent);
  SetObjectHeld(Player, true);
}

void MediaSectionPlayerState::OnPlayerEvent(MediaEvent Event) {
  // A negative pending time counts as none, which covers NoPendingSeek.
  if (Event != MediaEvent::Opened || PendingSeekTime < 0 || !Player || !Player->SupportsSeeking()) return;
  const int64_t Duration = Player->GetDuration();
  // Without a duration there is nothing to wrap into: the seek waits.
  if (Duration <= 0) return;
  const int64_t Target = PendingSeekTime % Duration;
  Player->SetRate(0.0f);
  Player->Seek(Target);
  // Cleared so that a later open does not repeat an old seek.
  PendingSeekTime = NoPendingSeek;
}

MediaSectionPlayerState::~MediaSectionPlayerState() {
  MediaPlayerObject* Held = GetPlayer();
  if (!Held) return;
  // Unsubscribed before Close, so that events raised by closing cannot reach a state that is being
  // destroyed.
  Held->GetEvents().RemoveObject(this);
  Held->Close();
  SetObjectHeld(Held, false);
  // A player made for the section goes back to the host: nothing else owns
  // it, so it is collected rather than kept for the life of the process.
  if (!External) Held->MarkForDisposal();
}

// ---------------------------------------------------------------------------
// Set-up, outputs and tear-down of playback templates.

void MediaPlaybackSectionTemplate::Setup(const TimelineTemplateScope& Scope) const {
  // The container takes ownership, and the cast back holds because the object was created as this
  // type in the same call. Setup has to come before UpdateOutputs and the tokens, which do nothing
  // without a state under this key.
  auto* State = static_cast<MediaSectionPlayerState*>(
      Scope.States.Add(Scope.StateKey, std::make_unique<MediaSectionPlayerState>()));
  State->AttachPlayer(Params.ExternalPlayer);
}

void MediaPlaybackSectionTemplate::UpdateOutputs(const TimelineEvaluationContext& Context,
                                                 const TimelineTemplateScope& Scope) const {
  MediaSectionPlayerState* State = FindSectionPlayerState(Scope.States, Scope.StateKey);
  MediaPlayerObject* Player = State ? State->GetPlayer() : nullptr;
  if (!Player) return;
  const bool Active =
      !(Context.Flags & (TimelineFlagLeadIn | TimelineFlagLeadInFromStart | TimelineFlagQuiet | TimelineFlagQuietAlso)) &&
      Context.GetCurrentFrame() < Params.SectionEndFrame;
  for (MediaOutputObject* Output : {Params.SharedOutput, Params.OwnPlayerOutput}) {
    if (!Output) continue;
    if (Active) {
      Output->SetPlayer(Player);
    } else if (Output->GetPlayer() == Player) {
      // Released only while it still shows this player, so an output that another section has
      // taken over is left alone.
      Output->SetPlayer(nullptr);
    }
  }
  Player->SetLooping(Params.Loop != 0);
}

void MediaPlaybackSectionTemplate::TearDown(const TimelineTemplateScope& Scope) const {
  // Detaches the outputs while the player still exists. The state stays in the container; its
  // destructor closes the player.
  MediaSectionPlayerState* State = FindSectionPlayerState(Scope.States, Scope.StateKey);
  MediaPlayerObject* Player = State ? State->GetPlayer() : nullptr;
  if (!Player) return;
  for (MediaOutputObject* Output : {Params.SharedOutput, Params.OwnPlayerOutput}) {
    if (Output && Output->GetPlayer() == Player) Output->SetPlayer(nullptr);
  }
}
