/*
 * Turns a timeline section's range and settings into changes on the effect components bound to it.
 * GenerateTemplate packs them into a token, the template emits a callable holding a copy of that
 * token, and the callable runs Execute. For each bound component Execute saves the earlier
 * activity, takes control once, snapshots the component and lets DecideEffectSection choose the
 * actions. The decision sees only that snapshot, so whatever feeds it, such as the seek step, must
 * be written first.
 */
#include "effects/component/effect_section_token.h"

#include <cmath>

#include "effects/component/effect_parameter_tracks.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"

FrameTime GetEffectSectionTime(const TimelineEvaluationContext& Context) {
  // An explicit frame is taken as a whole frame, so its subframe is 0.
  if (Context.Frame != TimelineFrameFromTimes) return FrameTime{Context.Frame, 0.0f};
  return Context.Direction != 0 ? Context.Range.Lower.Time : Context.Range.Upper.Time;
}

// Splits the difference into whole frames and a subframe in [0, 1). From 9 + 0.5 to 10 + 0.25 the
// fraction is -0.25, Whole is -1, Frames is 10 - 9 - 1 = 0 and Sub is 0.75; at 30/1 that gives
// 0.75 / 30 = 0.025 seconds.
bool GetEffectSectionElapsedSeconds(FrameTime Time, FrameTime Start, FrameRate Rate, float& Seconds) {
  // A rate without frames would divide by zero.
  if (Rate.Numerator == 0) return false;
  const float Fraction = Time.SubFrame - Start.SubFrame;
  // Subframes lie in [0, 1), so their difference in (-1, 1); anything far
  // outside (a stored value that is not a subframe) has no elapsed time.
  if (!(std::fabs(Fraction) <= 2.0f)) return false;
  // floor(Fraction), as the nearest even integer to 2f - 1/2 halved.
  const int64_t Whole = int64_t(std::nearbyint(2.0f * Fraction - 0.5f)) >> 1;
  // Widened before subtracting: an open section starts at INT32_MIN, and the distance from there
  // to frame 0 does not fit in 32 bits.
  const int64_t Frames = int64_t(Time.FrameNumber) - int64_t(Start.FrameNumber) + Whole;
  float Sub = Fraction - float(Whole);
  // Float rounding can bring a tiny negative fraction plus one up to exactly 1, which would count
  // as another frame; the clamp keeps Sub below it.
  Sub = Sub < 0.0f ? 0.0f : (Sub > EffectSectionMaxSubframe ? EffectSectionMaxSubframe : Sub);
  const double Result = (double(int64_t(Rate.Denominator) * Frames) + double(Rate.Denominator) * double(Sub)) /
                        double(Rate.Numerator);
  if (!std::isfinite(Result)) return false;
  Seconds = float(Result);
  return std::isfinite(Seconds);
}

float GetEffectSectionSeekDelta(FrameRate Rate, float Current) {
  if (Rate.Numerator == 0) return Current;
  // A rate of 30000/1001 gives 1001 / 30000, about 0.03337 seconds.
  return float(double(Rate.Denominator) / double(Rate.Numerator));
}

EffectSectionActions DecideEffectSection(const EffectSectionToken& Token, const TimelineEvaluationContext& Context,
                                         const EffectSectionComponentState& State) {
  EffectSectionActions Actions;
  const FrameTime Now = GetEffectSectionTime(Context);
  const FrameTime Start{Token.StartFrame, 0.0f};
  const FrameTime End{Token.EndFrame, 0.0f};
  // Follows the activation chosen below, so the end case sees the component as it will be by then,
  // not as it was in the snapshot.
  bool Active = State.Active;
  if (TimelineTimeBefore(Now, Start)) {
    Actions.StopBeforeStart = Token.NoStartTransitions == 0 && Active;
  } else {
    // NoSustain is not consulted on the crossing itself; it only governs later evaluations inside
    // the section.
    if (Context.Range.Contains(Start)) {
      if (Token.NoStartTransitions == 0 && !Active) Actions.Activate = Active = true;
    } else if (TimelineTimeBefore(Now, End)) {
      if (Token.NoSustain == 0) {
        if (!Active) Actions.Activate = Active = true;
        // Taken from the snapshot: a component without an instance gets no request, even when it
        // is activated in this same evaluation.
        Actions.RequestActive = State.HasInstance;
      }
    }
    // At or after the end; with a crossing in the same span, after it.
    if (!TimelineTimeBefore(Now, End)) {
      if (Token.EndBehavior == 0) {
        Actions.RequestInactive = State.HasInstance;
      } else if (Token.EndBehavior == 1) {
        // For a section 10 to 20, a span holding 10 with the current time at 25, and an inactive
        // component, Activate and StopAfterEnd both come out true when NoStartTransitions is 0 and
        // EndBehavior is 1.
        Actions.StopAfterEnd = Active;
      }
    }
  }
  Actions.Live = (Context.Flags & (TimelineFlagLeadIn | TimelineFlagLeadInFromStart)) == 0;
  if (State.HasInstance && !IsEndState(State.InstanceState)) {
    float Seconds = 0.0f;
    // Before the start the seconds are negative and the age is left alone. At frame 25 of a
    // section starting at 10, at 30 frames per second, it is 15 / 30 + 1 / 30, about 0.533. The
    // age keeps growing past the end while the instance has not reached an end state.
    if (GetEffectSectionElapsedSeconds(Now, Start, Context.Rate, Seconds) && Seconds >= 0.0f) {
      Actions.SetDesiredAge = true;
      Actions.DesiredAge = State.SeekDelta * EffectSectionAgeLead + Seconds;
    }
  }
  return Actions;
}

namespace {

// The component's activity before the timeline took it, given back when the
// player stops.
struct SavedEffectActivity {
  bool WasActive = false;
  // Does nothing when the activity already matches, so restoring does not activate a running
  // component again.
  void operator()(ReflectedObject* Object) const {
    auto* Component = CastObject<EffectComponent>(Object);
    if (!Component || Component->IsActive() == WasActive) return;
    if (WasActive) {
      Component->Activate(false);
    } else {
      Component->Deactivate();
    }
  }
};

class EffectActivityProducer final : public TimelineStateProducer {
 public:
  // Out stays as it was passed in for objects that are not effect components.
  void CreateSavedState(TimelineSavedStateCallable& Out, ReflectedObject& Object) const override {
    auto* Component = CastObject<EffectComponent>(&Object);
    if (Component) Out = SavedEffectActivity{Component->IsActive()};
  }
};

TimelineStateKeyValue SectionStateKey() {
  // Function-local statics, so the key is allocated on the first call and shared by every section
  // afterwards.
  static TimelineStateKeyValue Cell = nullptr;
  static const TimelineStateKeyValue Key = AllocateTimelineStateKey(Cell);
  return Key;
}

void StopComponent(EffectComponent& Component) {
  Component.UnregisterInstance();
  // Instance is read after unregistering, so the check covers what that call left in place.
  if (Component.Instance) Component.Instance->Reset(ResetType::ResetAll);
}

}  // namespace

void EffectSectionToken::Execute(const TimelineEvaluationContext& Context, const TimelineBinding& Binding,
                                 TimelineStateKey PersistentKey, TimelinePlayer& Player) const {
  (void)PersistentKey;
  const TimelineObjectListView Bound = Player.FindInIdKeyedMap(Binding.OperandId);
  // The list may change while components activate: copy it first.
  DynArray<WeakObjectReference> Objects;
  for (int32_t I = 0; I < Bound.Count; ++I) Objects.Add(Bound.Data[I]);
  const EffectActivityProducer Producer;
  for (const WeakObjectReference& Reference : Objects) {
    auto* Component = CastObject<EffectComponent>(Reference.Get());
    if (!Component) continue;
    // Must come before the takeover below, which may activate the component; saved later, the
    // activity would be the timeline's own.
    Player.GetSavedStates().Upsert(SectionStateKey(), Producer, Component, 2, Player.SaveContext);
    // The controlled bit makes this run once per takeover. It happens wherever the time lies, even
    // before the start, where the decision below can then stop the component again.
    if ((Component->TimelineState & EffectTimelineControlled) == 0) {
      Component->TimelineState |= EffectTimelineControlled;
      Component->ReleaseInstance();
      if (!Component->IsActive()) Component->Activate(false);
    }
    Component->AgeUpdateMode = AgeUpdateMode;
    FrameRate SequenceRate;
    // Without a known sequence rate the component keeps its present step. This precedes the
    // snapshot because the desired age is computed from SeekStep.
    if (Player.FindSequenceRate(Binding.SequenceKey, SequenceRate)) {
      Component->SeekStep = GetEffectSectionSeekDelta(SequenceRate, Component->SeekStep);
    }

    EffectSectionComponentState State;
    State.Active = Component->IsActive();
    if (EffectInstance* Instance = Component->GetEffectInstance()) {
      State.HasInstance = true;
      State.InstanceState = Instance->GetExecutionState();
    }
    State.SeekDelta = Component->SeekStep;
    const EffectSectionActions Actions = DecideEffectSection(*this, Context, State);

    if (Actions.StopBeforeStart) StopComponent(*Component);
    if (Actions.Activate) Component->Activate(false);
    // Instance is tested again here because the stop and activation above ran after the snapshot
    // was taken.
    if (Actions.RequestActive && Component->Instance) Component->Instance->SetRequestedState(ExecutionState::Active);
    if (Actions.RequestInactive && Component->Instance) {
      Component->Instance->SetRequestedState(ExecutionState::Inactive);
    }
    if (Actions.StopAfterEnd) StopComponent(*Component);
    // Replaces only the live bit; the controlled bit has to survive or the takeover would repeat
    // at the next evaluation.
    Component->TimelineState = uint8_t((Component->TimelineState & ~EffectTimelineLive) |
                                       (Actions.Live ? EffectTimelineLive : 0));
    if (Actions.SetDesiredAge) {
      Component->DesiredAge = Actions.DesiredAge;
      Component->Seeking = 0;
    }
  }
}

namespace {

// Emits the section's token at every evaluation: before, inside and after
// the section the token decides what to do.
class EffectSectionTemplate final : public TimelineTemplate {
 public:
  explicit EffectSectionTemplate(const EffectSectionToken& Token) : Token(Token) {}
  // Without this the cases before the start and after the end would not be evaluated.
  bool EmitsOutsideRange() const override { return true; }
  void Emit(const TimelineEvaluationContext& Context, TimelineCompileTarget& Target) const override {
    (void)Context;
    // Captures the token by value, so the callable does not depend on this template's lifetime.
    TimedRecordCallable Callable = [Token = Token](const TimelineExecution& Run) {
      Token.Execute(Run.Context, Run.Binding, Run.StateKey, Run.Player);
    };
    Target.Append(Callable);
  }

 private:
  EffectSectionToken Token;
};

}  // namespace

void EffectTimelineSection::GenerateTemplate(TimelineTemplateHolder& Out) const {
  EffectSectionToken Token;
  // An open side becomes the extreme frame: with INT32_MAX as the end, an earlier time is never at
  // or after it and EndBehavior stays unused.
  Token.StartFrame = Range.HasOpenLower() ? INT32_MIN : Range.InclusiveStart();
  Token.EndFrame = Range.HasOpenUpper() ? INT32_MAX : Range.ExclusiveEnd();
  Token.NoStartTransitions = FirstWord;
  Token.EndBehavior = SecondWord;
  Token.NoSustain = ThirdWord;
  Token.AgeUpdateMode = FlagByte;
  Out.Emplace<EffectSectionTemplate>(Token);
}
