/*
 * Turns timeline sections into writes on effect components. A parameter section asks its owning
 * track for a typed record and wraps it in a template, whose Emit appends a callable to the
 * compile target. When run, the callable resolves the bound objects, saves each effect component's
 * current bytes, evaluates the channels on top of them and lets a token write the result to the
 * component's override store. The saved state is a token of the same kind, so restoring takes the
 * same write path. State sections carry a ready-made token instead, applied without saving
 * anything.
 */
#include "effects/component/effect_parameter_tracks.h"

#include <bit>
#include <cstring>

#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(EffectBoolParameterSection, u"/Script/EffectsComponent", 0,
    REFLECTED_FIELD(Channel))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(EffectIntParameterSection, u"/Script/EffectsComponent", 0,
    REFLECTED_FIELD(Channel))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(EffectFloatParameterSection, u"/Script/EffectsComponent", 0,
    REFLECTED_FIELD(Channel))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(EffectColorParameterSection, u"/Script/EffectsComponent", 0,
    REFLECTED_FIELD(Red)
    REFLECTED_FIELD(Green)
    REFLECTED_FIELD(Blue)
    REFLECTED_FIELD(Alpha))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(EffectVectorParameterSection, u"/Script/EffectsComponent", 0,
    REFLECTED_FIELD(X)
    REFLECTED_FIELD(Y)
    REFLECTED_FIELD(Z)
    REFLECTED_FIELD(W)
    REFLECTED_FIELD(ChannelsUsed))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(EffectTimelineSection, u"/Script/EffectsComponent", 0,
    REFLECTED_FIELD(FirstWord)
    REFLECTED_FIELD(SecondWord)
    REFLECTED_FIELD(ThirdWord)
    REFLECTED_FIELD(FlagByte))
DEFINE_REFLECTED_CLASS(EffectComponentStateSection, u"/Script/EffectsComponent", 0)
DEFINE_REFLECTED_CLASS(EffectComponentStateTrack, u"/Script/EffectsComponent", 0)
DEFINE_REFLECTED_CLASS(EffectParameterTrack, u"/Script/EffectsComponent", 0)
DEFINE_REFLECTED_CLASS(EffectBoolParameterTrack, u"/Script/EffectsComponent", 0)
DEFINE_REFLECTED_CLASS(EffectIntParameterTrack, u"/Script/EffectsComponent", 0)
DEFINE_REFLECTED_CLASS(EffectFloatParameterTrack, u"/Script/EffectsComponent", 0)
DEFINE_REFLECTED_CLASS(EffectColorParameterTrack, u"/Script/EffectsComponent", 0)
DEFINE_REFLECTED_CLASS(EffectVectorParameterTrack, u"/Script/EffectsComponent", 0)

EffectTimelineSection::EffectTimelineSection() { OptionByte = 1; }

namespace {

// Replaces the contents of Out with Count packed floats: three values make 12 bytes.
void WriteFloats(DynArray<uint8_t>& Out, const float* Values, int32_t Count) {
  Out.SetCountZeroedElem(Count * 4, false);
  std::memcpy(Out.GetData(), Values, size_t(Count) * 4);
}

// The current float I of Current, or 0.
float CurrentFloat(const DynArray<uint8_t>& Current, int32_t Index) {
  float Value = 0.0f;
  // The whole float must be present: index 2 needs 12 bytes, so with only 8 it reads as 0.
  if (Current.GetCount() >= (Index + 1) * 4) std::memcpy(&Value, Current.GetData() + Index * 4, 4);
  return Value;
}

// Count must not exceed 4, the size of the local array. The callers pass 1, 4, or a channel count
// they have already checked.
void EvaluateChannels(const TimelineFloatChannel* Channels, int32_t Count, double Frame,
                      const DynArray<uint8_t>& Current, DynArray<uint8_t>& Out) {
  float Values[4] = {};
  for (int32_t i = 0; i < Count; ++i) {
    // Starts from the current float, so a channel that writes nothing leaves that part of the
    // value as it was.
    Values[i] = CurrentFloat(Current, i);
    Channels[i].Evaluate(Frame, Values[i]);
  }
  WriteFloats(Out, Values, Count);
}

// Builds the record for one pair of record and section types. The common part, parameter and
// source section, is set here; Fill adds the channels. A section of another class empties the
// holder, so an earlier record cannot be taken for this section's.
template <typename Record, typename Section>
void MakeRecord(const EffectParameterTrack& Track, const TimelineSection& Given, EffectParameterRecordHolder& Out,
                void (*Fill)(Record&, const Section&)) {
  const auto* Typed = Given.IsA(Section::StaticClass()) ? static_cast<const Section*>(&Given) : nullptr;
  if (!Typed) {
    Out.Set(nullptr);
    return;
  }
  auto Made = std::make_unique<Record>();
  Made->Parameter = Track.Parameter;
  Made->Source.Set(&Given);
  Fill(*Made, *Typed);
  Out.Set(std::move(Made));
}

// The section's template: the record its track builds.
void GenerateParameterTemplate(const TimelineSection& Section, TimelineTemplateHolder& Out) {
  // Sections are constructed with their track as owner, which is how the track, and through it the
  // parameter, is reached from here.
  auto* Track = static_cast<EffectParameterTrack*>(FindOuterOfClass(&Section, EffectParameterTrack::StaticClass()));
  if (!Track) return;
  EffectParameterRecordHolder Holder;
  Track->CreateEvaluationRecord(Section, Holder);
  // With this bit clear there is nothing to wrap, and Out is left as it came.
  if (!(Holder.Flags & 1)) return;
  // The record becomes shared and read-only here, because the template and the callables it emits
  // all hold on to it.
  Out.Emplace<EffectParameterTemplate>(std::shared_ptr<const EffectParameterRecord>(std::move(Holder.Record)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

void BoolParameterRecord::EvaluateIntoBytes(double Frame, const DynArray<uint8_t>& Current,
                                            DynArray<uint8_t>& Out) const {
  int32_t Word = 0;
  if (Current.GetCount() >= 4) std::memcpy(&Word, Current.GetData(), 4);
  bool Value = false;
  // True is stored as a word with all bits set (-1), false as 0. When the channel gives no value,
  // the current word goes back unchanged, even if it is neither of the two.
  if (Channel.Evaluate(Frame, Value)) Word = Value ? -1 : 0;
  Out.SetCountZeroedElem(4, false);
  std::memcpy(Out.GetData(), &Word, 4);
}

void IntParameterRecord::EvaluateIntoBytes(double Frame, const DynArray<uint8_t>& Current,
                                           DynArray<uint8_t>& Out) const {
  // Falls back to 0 when fewer than four current bytes are given; otherwise the current value
  // stands wherever the channel writes none.
  int32_t Value = 0;
  if (Current.GetCount() >= 4) std::memcpy(&Value, Current.GetData(), 4);
  Channel.Evaluate(Frame, Value);
  Out.SetCountZeroedElem(4, false);
  std::memcpy(Out.GetData(), &Value, 4);
}

void FloatParameterRecord::EvaluateIntoBytes(double Frame, const DynArray<uint8_t>& Current,
                                             DynArray<uint8_t>& Out) const {
  EvaluateChannels(&Channel, 1, Frame, Current, Out);
}

void ColorParameterRecord::EvaluateIntoBytes(double Frame, const DynArray<uint8_t>& Current,
                                             DynArray<uint8_t>& Out) const {
  EvaluateChannels(Channels, 4, Frame, Current, Out);
}

void VectorParameterRecord::EvaluateIntoBytes(double Frame, const DynArray<uint8_t>& Current,
                                              DynArray<uint8_t>& Out) const {
  // A count outside 2 to 4 yields empty bytes, and the token that receives them removes the
  // parameter from the overrides instead of writing it. The check also keeps the count within the
  // four channels.
  if (ChannelsUsed < 2 || ChannelsUsed > 4) {
    Out.Reset();
    return;
  }
  EvaluateChannels(Channels, ChannelsUsed, Frame, Current, Out);
}

// ---------------------------------------------------------------------------
// Tokens and saved values

void EffectParameterToken::Execute(ReflectedObject* Object) const {
  auto* Component = CastObject<EffectComponent>(Object);
  if (!Component) return;
  OverrideParameterStore& Store = Component->OverrideParameters;
  // Empty bytes mean "no override": the variable itself is taken out of the store, not set to
  // zero.
  if (Bytes.IsEmpty()) {
    Store.RemoveVariable(Parameter);
    return;
  }
  WriteParameterTokenValue(Store, Parameter, Bytes.GetData(), Bytes.GetCount());
}

void WriteParameterTokenValue(OverrideParameterStore& Store, const VmVariable& Parameter, const uint8_t* Bytes,
                              int32_t ByteCount) {
  // Added when missing (an existing variable is kept); the stores bound to
  // this one then see the new layout.
  if (Store.AddVariable(Parameter, false, true)) Store.AddVariableSpace();
  // The parameter's aligned size, but never more than the caller holds, and
  // only through the checked access: bytes past the found entry or the
  // store's data are not written.
  int32_t Size = Parameter.GetAlignedSize();
  // For example, a parameter of 16 aligned bytes given only 12 has 12 bytes requested and written;
  // the last four keep what the store held.
  if (Size > ByteCount) Size = ByteCount;
  uint8_t* Address = Size > 0 ? Store.GetValueAddress(Parameter, Size) : nullptr;
  // memmove, because Bytes may point into the store's own data; when it is the very same address
  // there is nothing to copy.
  if (Address && Address != Bytes) std::memmove(Address, Bytes, size_t(Size));
  // Marked changed also when the bytes were already in place.
  Store.DirtyFlags |= StoreDataChanged;
}

// Applies the whole state to one component: activation first, then rendering, the live flag, the
// requested execution state and the age settings. An object that is not an effect component is
// left alone.
void EffectStateToken::Execute(ReflectedObject* Object) const {
  auto* Component = CastObject<EffectComponent>(Object);
  if (!Component) return;
  if (Active) {
    Component->Activate(false);
  } else {
    // An instance, when there is one, is deactivated itself before its component is.
    if (Component->Instance) Component->Instance->Deactivate(false);
    Component->Deactivate();
  }
  const bool Rendering = (StateBits & EffectStateRenderingEnabled) != 0;
  // Acts only on a difference, so applying the same token again does not invalidate the render
  // state each time.
  if (Component->HasOption(EffectRenderingEnabled) != Rendering) {
    Component->SetRenderingEnabled(Rendering);
    Component->InvalidateRenderState();
  }
  // Sets or clears just the live bit; the other bits of TimelineState are kept.
  Component->TimelineState = (StateBits & EffectStateTimelineLive) ? uint8_t(Component->TimelineState | EffectTimelineLive)
                                                                   : uint8_t(Component->TimelineState & ~EffectTimelineLive);
  // Without an instance the requested state is skipped, and nothing is stored on the component for
  // a later one.
  if (Component->Instance && HasRequestedState != 0) {
    Component->Instance->SetRequestedState(ExecutionState(RequestedState));
  }
  Component->SetAgeUpdateMode(uint8_t(AgeUpdateMode));
  Component->SeekStep = SeekStep;
  Component->SetDesiredAge(DesiredAge);
}

// Reads the value the component has now: its own override first, then the asset's exposed
// parameter, then zeros. The result has the full aligned size in all three cases and is empty only
// for a parameter without a size. A value taken from the asset looks the same as an override, so a
// token made from it writes an override when executed.
DynArray<uint8_t> ReadCurrentParameterBytes(EffectComponent& Component, const VmVariable& Parameter) {
  DynArray<uint8_t> Bytes;
  const int32_t Size = Parameter.GetAlignedSize();
  if (Size <= 0) return Bytes;
  const uint8_t* Found = Component.OverrideParameters.GetValueAddress(Parameter, Size);
  if (!Found && Component.GetEffectAsset()) Found = Component.GetEffectAsset()->ExposedParameters.GetValueAddress(Parameter, Size);
  Bytes.SetCountZeroedElem(Size, false);
  if (Found) std::memcpy(Bytes.GetData(), Found, size_t(Size));
  return Bytes;
}

namespace {

// The saved value of one component, written back when the player stops.
struct SavedParameterValue {
  // Shared, so that copies of this callable restore from the same captured bytes.
  std::shared_ptr<EffectParameterToken> Token;
  void operator()(ReflectedObject* Object) const {
    if (Token) Token->Execute(Object);
  }
};

class SavedParameterProducer final : public TimelineStateProducer {
 public:
  explicit SavedParameterProducer(const VmVariable& Parameter) : Parameter(Parameter) {}
  // Captures the value at the moment of the call, so it has to run before the track writes to the
  // component. For an object of another class Out stays untouched.
  void CreateSavedState(TimelineSavedStateCallable& Out, ReflectedObject& Object) const override {
    auto* Component = CastObject<EffectComponent>(&Object);
    if (!Component) return;
    auto Token = std::make_shared<EffectParameterToken>();
    Token->Parameter = Parameter;
    Token->Bytes = ReadCurrentParameterBytes(*Component, Parameter);
    Out = SavedParameterValue{std::move(Token)};
  }

 private:
  // A reference is enough: the producer lives for a single evaluation, during which the record
  // holds the parameter, and the token it makes gets its own copy.
  const VmVariable& Parameter;
};

// The objects the run's binding resolves to.
DynArray<WeakObjectReference> BoundObjects(const TimelineExecution& Run) {
  // Stays empty when the player has no instance for the binding's sequence, and the evaluation
  // then touches nothing.
  DynArray<WeakObjectReference> Objects;
  if (const TimelineSequenceInstance* Instance = Run.Player.FindSequenceInstance(Run.Binding.SequenceKey)) {
    ResolveTimelineBinding(*Instance, Objects, Run.Binding, Run.Player);
  }
  return Objects;
}

// The callable run for a parameter section. It owns a share of the record, so the channels stay
// alive as long as the callable does; SaveKey is what the saved values are filed under.
struct EffectParameterEvaluation {
  std::shared_ptr<const EffectParameterRecord> Record;
  TimelineStateKeyValue SaveKey = nullptr;
  void operator()(const TimelineExecution& Run) const {
    if (!Record) return;
    const DynArray<WeakObjectReference> Objects = BoundObjects(Run);
    // A time whose subframe word is 0x80000000 counts as its whole frame.
    FrameTime Time = Run.Context.GetCurrentTime();
    // That word is negative zero, which compares equal to 0.0f, so the test has to look at the
    // bits.
    if (std::bit_cast<uint32_t>(Time.SubFrame) == 0x80000000u) Time.SubFrame = 0.0f;
    // Frame 10 with subframe 0.5 goes in as 10.5 in the run's rate and comes out in the record's
    // tick rate, the one its channels are evaluated in.
    const double Frame = ConvertTimelineFrame(double(Time.FrameNumber) + double(Time.SubFrame), Run.Context.Rate,
                                              Record->GetTickRate());
    const SavedParameterProducer Producer(Record->Parameter);
    for (const WeakObjectReference& Reference : Objects) {
      auto* Component = CastObject<EffectComponent>(Reference.Get());
      if (!Component) continue;
      // The save must come before the write below; otherwise the value put back later would
      // already be an animated one.
      Run.Player.GetSavedStates().Upsert(SaveKey, Producer, Component, Run.Player.EnabledByte, Run.Player.SaveContext);
      EffectParameterToken Token;
      Token.Parameter = Record->Parameter;
      // The current bytes are read for each component separately, so where a channel gives no
      // value, each one keeps its own.
      Record->EvaluateIntoBytes(Frame, ReadCurrentParameterBytes(*Component, Record->Parameter), Token.Bytes);
      Token.Execute(Component);
    }
  }
};

// Every effect component bound to the run's binding gets the state.
struct EffectStateEvaluation {
  EffectStateToken State;
  void operator()(const TimelineExecution& Run) const {
    // References that do not lead to an effect component need no test here, since Execute skips
    // them.
    for (const WeakObjectReference& Reference : BoundObjects(Run)) State.Execute(Reference.Get());
  }
};

// Keeps its own copy of the state, so later edits to the section show only after a new template is
// generated.
class EffectStateTemplate final : public TimelineTemplate {
 public:
  explicit EffectStateTemplate(const EffectStateToken& State) : State(State) {}
  void Emit(const TimelineEvaluationContext&, TimelineCompileTarget& Target) const override {
    TimedRecordCallable Callable = EffectStateEvaluation{State};
    Target.Append(Callable);
  }

 private:
  EffectStateToken State;
};

}  // namespace

void EffectComponentStateSection::GenerateTemplate(TimelineTemplateHolder& Out) const {
  Out.Emplace<EffectStateTemplate>(State);
}

TimelineSection* EffectComponentStateTrack::CreateNewSection() {
  if (!ValidateNewObjectOwner(this, u"EffectComponentStateTrack")) return nullptr;
  // The section is created with this track as its owner.
  return ConstructObject<EffectComponentStateSection>(this, nullptr, TimelineSection::ModifiedFlag);
}

bool EffectComponentStateTrack::SupportsSectionClass(const ReflectedClass* Class) const {
  // An exact match: classes derived from the state section are refused.
  return Class == EffectComponentStateSection::StaticClass();
}

void EffectParameterTemplate::Emit(const TimelineEvaluationContext& Context, TimelineCompileTarget& Target) const {
  (void)Context;
  // The save key comes through the template's own cell, while the record is shared with the
  // callable and not copied.
  TimedRecordCallable Callable = EffectParameterEvaluation{Record, AllocateTimelineStateKey(SaveKeyCell)};
  Target.Append(Callable);
}

// ---------------------------------------------------------------------------
// Sections and tracks

void EffectBoolParameterSection::GenerateTemplate(TimelineTemplateHolder& Out) const { GenerateParameterTemplate(*this, Out); }
void EffectIntParameterSection::GenerateTemplate(TimelineTemplateHolder& Out) const { GenerateParameterTemplate(*this, Out); }
void EffectFloatParameterSection::GenerateTemplate(TimelineTemplateHolder& Out) const { GenerateParameterTemplate(*this, Out); }
void EffectColorParameterSection::GenerateTemplate(TimelineTemplateHolder& Out) const { GenerateParameterTemplate(*this, Out); }
void EffectVectorParameterSection::GenerateTemplate(TimelineTemplateHolder& Out) const { GenerateParameterTemplate(*this, Out); }

// Brings the count into 1 to 4, then empties the channels past it: with a count of 2, Z and W lose
// their keys. This cannot be undone by raising the count again. Times and values are cleared
// together so that they stay paired.
void EffectVectorParameterSection::RefreshChannels() {
  if (ChannelsUsed < 1) ChannelsUsed = 1;
  if (ChannelsUsed > 4) ChannelsUsed = 4;
  TimelineFloatChannel* Channels[4] = {&X, &Y, &Z, &W};
  for (int32_t i = ChannelsUsed; i < 4; ++i) {
    Channels[i]->KeyTimes.Reset();
    Channels[i]->KeyValues.Reset();
  }
}

// The concrete track supplies the section class; one that has none, or an owner that fails
// validation, gives null.
TimelineSection* EffectParameterTrack::CreateNewSection() {
  ReflectedClass* Class = GetSectionClass();
  if (!Class || !ValidateNewObjectOwner(this, u"EffectParameterTrack")) return nullptr;
  return static_cast<TimelineSection*>(ConstructObject(Class, this, nullptr, TimelineSection::ModifiedFlag, nullptr));
}

bool EffectParameterTrack::SupportsSectionClass(const ReflectedClass* Class) const {
  // Exact match again. The null tests keep a null class from matching a track that has no section
  // class.
  return Class && GetSectionClass() && Class == GetSectionClass();
}

TimelineSection* EffectVectorParameterTrack::CreateNewSection() {
  // This cast relies on the track's section class being EffectVectorParameterSection or one
  // derived from it.
  auto* Made = static_cast<EffectVectorParameterSection*>(EffectParameterTrack::CreateNewSection());
  if (Made) {
    // The count is handed over before the refresh, which clamps it and clears channels by it.
    Made->ChannelsUsed = ChannelsUsed;
    Made->RefreshChannels();
  }
  return Made;
}

void EffectBoolParameterTrack::CreateEvaluationRecord(const TimelineSection& Section,
                                                      EffectParameterRecordHolder& Out) const {
  // With both types named explicitly, the captureless lambda converts to the plain function
  // pointer that MakeRecord takes; leaving them to deduction would not compile.
  MakeRecord<BoolParameterRecord, EffectBoolParameterSection>(
      *this, Section, Out, [](BoolParameterRecord& R, const EffectBoolParameterSection& S) { R.Channel = S.Channel; });
}
void EffectIntParameterTrack::CreateEvaluationRecord(const TimelineSection& Section,
                                                     EffectParameterRecordHolder& Out) const {
  MakeRecord<IntParameterRecord, EffectIntParameterSection>(
      *this, Section, Out, [](IntParameterRecord& R, const EffectIntParameterSection& S) { R.Channel = S.Channel; });
}
void EffectFloatParameterTrack::CreateEvaluationRecord(const TimelineSection& Section,
                                                       EffectParameterRecordHolder& Out) const {
  MakeRecord<FloatParameterRecord, EffectFloatParameterSection>(
      *this, Section, Out, [](FloatParameterRecord& R, const EffectFloatParameterSection& S) { R.Channel = S.Channel; });
}
void EffectColorParameterTrack::CreateEvaluationRecord(const TimelineSection& Section,
                                                       EffectParameterRecordHolder& Out) const {
  MakeRecord<ColorParameterRecord, EffectColorParameterSection>(
      *this, Section, Out, [](ColorParameterRecord& R, const EffectColorParameterSection& S) {
        // This order fixes the byte layout of the value: red in bytes 0 to 3, then green, blue,
        // and alpha in bytes 12 to 15.
        R.Channels[0] = S.Red;
        R.Channels[1] = S.Green;
        R.Channels[2] = S.Blue;
        R.Channels[3] = S.Alpha;
      });
}
void EffectVectorParameterTrack::CreateEvaluationRecord(const TimelineSection& Section,
                                                        EffectParameterRecordHolder& Out) const {
  MakeRecord<VectorParameterRecord, EffectVectorParameterSection>(
      *this, Section, Out, [](VectorParameterRecord& R, const EffectVectorParameterSection& S) {
        // All four channels are assigned, but only the first ChannelsUsed are evaluated: a count
        // of 3 gives 12 bytes, X to Z.
        R.Channels[0] = S.X;
        R.Channels[1] = S.Y;
        R.Channels[2] = S.Z;
        R.Channels[3] = S.W;
        R.ChannelsUsed = S.ChannelsUsed;
      });
}
