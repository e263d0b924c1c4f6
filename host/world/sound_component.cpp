/*
 * Tracks whether a sound is playing and logs each start. Play and FadeIn both go through
 * StartPlayback, so the start log and the playing flag change together; the two ends count
 * themselves and clear the flag.
 */
#include "host/world/sound_component.h"

DEFINE_REFLECTED_CLASS(CurveTable, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(SoundAsset, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(SoundClass, u"/Script/Engine", 0)
DEFINE_REFLECTED_CLASS(SoundComponent, u"/Script/Engine", 0)

void SoundComponent::Play(float StartTime) { StartPlayback(StartTime, 0.0f, 1.0f, 0); }

void SoundComponent::FadeIn(float RampDuration, float RampLevel, float StartTime, uint8_t RampShape) {
  // The argument order changes here: FadeIn(2, 0.5, 10, 1) is recorded as start 10, duration 2,
  // level 0.5, shape 1.
  StartPlayback(StartTime, RampDuration, RampLevel, RampShape);
}

void SoundComponent::EndPlaybackA() {
  ++Ends;
  Playing = false;
}

void SoundComponent::EndPlaybackB(float RampDuration, float RampLevel, uint8_t RampShape) {
  (void)RampDuration;
  (void)RampLevel;
  (void)RampShape;
  // Counts calls, even when nothing was playing.
  ++Ends;
  Playing = false;
}

void SoundComponent::StartPlayback(float StartTime, float RampDuration, float RampLevel, uint8_t RampShape) {
  Starts.Add(SoundStartRecord{StartTime, RampDuration, RampLevel, RampShape});
  Playing = true;
}

void SoundComponent::ReportPlaybackFraction(float Fraction) { PlaybackFractionEvent.Broadcast(this, Sound, Fraction); }

void SoundComponent::ReportReferences(ReferenceCollector& Collector) {
  Component::ReportReferences(Collector);
  Collector.AddReference(Sound, this);
}
