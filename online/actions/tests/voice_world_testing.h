#pragma once
// The world remote voice plays in, for the voice tests: an engine object
// (the process's, while the scope lives) with one game world that has an
// audio device of the voice service's rate and channels. Voice engines
// find it as their world; Render plays what their components make.
#include "host/media/audio_engine.h"
#include "host/media/synth_audio_component.h"
#include "host/testing/world_testing.h"
#include "host/world/engine_object.h"
#include "host/world/world.h"

class VoiceWorldScope {
 public:
  VoiceWorldScope()
      : Device(GetVoiceServiceValues().SampleRate, GetVoiceServiceValues().Channels) {
    Scope.GetWorld().SetAudioDevice(&Device);
    SetEngineObject(&Scope.GetEngine());
  }
  ~VoiceWorldScope() {
    if (GetEngineObject() == &Scope.GetEngine()) SetEngineObject(nullptr);
    Scope.GetWorld().SetAudioDevice(nullptr);
  }
  VoiceWorldScope(const VoiceWorldScope&) = delete;
  VoiceWorldScope& operator=(const VoiceWorldScope&) = delete;

  World& GetWorld() const { return Scope.GetWorld(); }
  AudioDevice& GetDevice() { return Device; }

 private:
  TestWorldScope Scope;
  AudioDevice Device;
};
