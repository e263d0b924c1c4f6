#pragma once
// The timeline token of an effect section: for every effect component bound
// to its track it takes the component's activity over on the first
// evaluation, activates it when playback enters the section, keeps it
// active inside, stops it or lets it finish after the end, and sets the age
// the component's effect should have at the timeline's time.
//
// The decision is a pure function of the token, the evaluation context and
// the component's state (DecideEffectSection), so that stored sections from
// timeline assets can be checked on their own; Execute applies it.
//
// A span that holds the start and whose current time is at or after the end
// (playback jumped over the whole section in one evaluation) takes both
// cases, in order: the crossing activates the component, then the end
// applies its EndBehavior. A short section skipped over still starts its
// effect, which then finishes (0) or is stopped at once (1).
//
// Main thread only.
#include <cstdint>

#include "effects/runtime/effect_instance.h"
#include "host/world/timeline_player.h"

class EffectComponent;

// The multiple of the seek step added to the desired age (the component
// seeks one step ahead of the timeline), and the largest subframe.
inline constexpr float EffectSectionAgeLead = 1.0f;
inline constexpr float EffectSectionMaxSubframe = 0.99999994f;

struct EffectSectionToken {
  int32_t StartFrame = 0;
  int32_t EndFrame = 0;
  int32_t NoStartTransitions = 0;  // non-zero: no stop before the start, no activation at it
  int32_t NoSustain = 0;           // non-zero: nothing inside the section
  int32_t EndBehavior = 0;         // after the end: 0 let it finish, 1 stop at once, else nothing
  uint8_t AgeUpdateMode = 0;       // copied into the component at every evaluation

  // Evaluates the section for every effect component bound under Binding's
  // operand; other objects and gone ones are skipped.
  void Execute(const TimelineEvaluationContext& Context, const TimelineBinding& Binding,
               TimelineStateKey PersistentKey, TimelinePlayer& Player) const;
};

// What the component looks like when the token decides.
struct EffectSectionComponentState {
  bool Active = false;
  bool HasInstance = false;
  ExecutionState InstanceState = ExecutionState::Active;
  float SeekDelta = 1.0f / 30.0f;
};

// What one evaluation does to one component, applied in this order.
struct EffectSectionActions {
  bool StopBeforeStart = false;  // unregister the instance and reset it
  bool Activate = false;         // activate without reset (crossing the start or inside)
  bool RequestActive = false;    // the instance's requested state: active
  bool RequestInactive = false;  // after the end (EndBehavior 0)
  bool StopAfterEnd = false;     // after the end (EndBehavior 1): unregister and reset
  bool Live = false;             // the component's EffectTimelineLive bit
  bool SetDesiredAge = false;
  float DesiredAge = 0.0f;
};

// The current time of an evaluation: its whole frame, else the range's
// lower bound when playing backwards, else its upper bound.
struct FrameTime GetEffectSectionTime(const TimelineEvaluationContext& Context);
// The seconds from Start to Time at Rate, false when they are not a
// finite number (no rate, or a subframe that is not a number).
bool GetEffectSectionElapsedSeconds(struct FrameTime Time, struct FrameTime Start, FrameRate Rate, float& Seconds);
EffectSectionActions DecideEffectSection(const EffectSectionToken& Token, const TimelineEvaluationContext& Context,
                                         const EffectSectionComponentState& State);
// The seek step of a sequence at Rate: seconds per frame; Current when the
// rate has no frames (a zero numerator).
float GetEffectSectionSeekDelta(FrameRate Rate, float Current);
