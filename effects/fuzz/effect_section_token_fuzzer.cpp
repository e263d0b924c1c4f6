// A stored effect section and parameter value from arbitrary bytes: the
// section token's frames, flags, end behaviour and age mode, and an
// evaluation context (range bounds and their types, frame rate, frame,
// direction, status flags) decided for every combination of the
// component's activity, instance and execution state; then a parameter of
// one of the VM's value types with the remaining bytes as its value,
// written into a store of fixed variables. Every input has a defined
// result: no crash, no division by zero, no float-to-integer conversion out
// of range (UBSan stops the run) and no write past the store (ASan).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "effects/component/effect_parameter_tracks.h"
#include "effects/component/effect_section_token.h"
#include "effects/runtime/override_parameter_store.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* Data, size_t Size) : Data(Data), Size(Size) {}
  template <typename T>
  T Take() {
    T Value{};
    const size_t Count = Size - Offset < sizeof(T) ? Size - Offset : sizeof(T);
    std::memcpy(&Value, Data + Offset, Count);
    Offset += Count;
    return Value;
  }
  const uint8_t* Rest() const { return Data + Offset; }
  int32_t RestCount() const { return int32_t(Size - Offset); }

 private:
  const uint8_t* Data;
  size_t Size;
  size_t Offset = 0;
};

TimelineRangeBound TakeBound(Reader& In) {
  TimelineRangeBound Bound;
  Bound.BoundType = In.Take<uint8_t>();
  Bound.Time.FrameNumber = In.Take<int32_t>();
  Bound.Time.SubFrame = In.Take<float>();
  return Bound;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Reader In(Data, Size);
  EffectSectionToken Token;
  Token.StartFrame = In.Take<int32_t>();
  Token.EndFrame = In.Take<int32_t>();
  Token.NoStartTransitions = In.Take<int32_t>();
  Token.NoSustain = In.Take<int32_t>();
  Token.EndBehavior = In.Take<int32_t>();
  Token.AgeUpdateMode = In.Take<uint8_t>();

  TimelineEvaluationContext Context;
  Context.Range.Lower = TakeBound(In);
  Context.Range.Upper = TakeBound(In);
  Context.Rate.Numerator = In.Take<int32_t>();
  Context.Rate.Denominator = In.Take<int32_t>();
  Context.Frame = In.Take<int32_t>();
  Context.Direction = In.Take<int32_t>();
  Context.Flags = In.Take<uint8_t>();
  const float SeekDelta = In.Take<float>();

  for (int32_t Case = 0; Case < 4 * 5; ++Case) {
    EffectSectionComponentState State;
    State.Active = (Case & 1) != 0;
    State.HasInstance = (Case & 2) != 0;
    State.InstanceState = ExecutionState(Case / 4);
    State.SeekDelta = SeekDelta;
    const EffectSectionActions Actions = DecideEffectSection(Token, Context, State);
    // Stops and activations never both come from the time before the section.
    if (Actions.StopBeforeStart && (Actions.Activate || Actions.RequestActive || Actions.StopAfterEnd)) std::abort();
    if (Actions.SetDesiredAge && !State.HasInstance) std::abort();
  }
  float Seconds = 0.0f;
  (void)GetEffectSectionElapsedSeconds(GetEffectSectionTime(Context), {Token.StartFrame, 0.0f}, Context.Rate, Seconds);
  (void)GetEffectSectionSeekDelta(Context.Rate, SeekDelta);

  // The parameter: one of three names and one of the VM's three value types.
  static const char16_t* const Names[] = {u"User.A", u"User.B", u"User.C"};
  const uint8_t Pick = In.Take<uint8_t>();
  const ReflectedStruct* Types[] = {GetVmFloatType(), GetVmInt32Type(), GetVmBoolType()};
  VmVariable Parameter(InternedName(Names[Pick % 3]), Types[(Pick / 3) % 3], VmTypeKindStruct);
  OverrideParameterStore Store;
  Store.AddVariable(VmVariable(InternedName(u"User.A"), GetVmFloatType(), VmTypeKindStruct), false, true);
  Store.AddVariable(VmVariable(InternedName(u"User.B"), GetVmInt32Type(), VmTypeKindStruct), false, true);
  WriteParameterTokenValue(Store, Parameter, In.Rest(), In.RestCount());
  if ((Store.DirtyFlags & StoreDataChanged) == 0) std::abort();
  return 0;
}
