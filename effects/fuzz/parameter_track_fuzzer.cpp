// A stored parameter-track section from arbitrary bytes: the first byte
// picks one of the five section kinds (bool, integer, float, color,
// vector), the rest is read through the reflected serialisation as that
// section's stored fields. A section that loads gives its evaluation record,
// which is evaluated at a handful of times (before the first key, at and
// between keys, after the last, and at the ends of the frame range). No
// input may crash, hang or read past an array (ASan and UBSan stop the
// run); a vector record writes 0, 8, 12 or 16 bytes, the others their
// type's size.
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "effects/component/effect_parameter_tracks.h"
#include "host/io/archive.h"
#include "host/objects/objects.h"
#include "host/objects/reflected_serialization.h"

namespace {

struct Fixture {
  TimelineAsset* Asset = nullptr;
  EffectParameterTrack* Tracks[5] = {};
};

Fixture& GetFixture() {
  static Fixture* const Made = [] {
    auto* F = new Fixture;
    F->Asset = ConstructObject<TimelineAsset>(GetDefaultObjectOwner());
    SetObjectHeld(F->Asset, true);
    F->Tracks[0] = ConstructObject<EffectBoolParameterTrack>(F->Asset);
    F->Tracks[1] = ConstructObject<EffectIntParameterTrack>(F->Asset);
    F->Tracks[2] = ConstructObject<EffectFloatParameterTrack>(F->Asset);
    F->Tracks[3] = ConstructObject<EffectColorParameterTrack>(F->Asset);
    F->Tracks[4] = ConstructObject<EffectVectorParameterTrack>(F->Asset);
    for (EffectParameterTrack* Track : F->Tracks) SetObjectHeld(Track, true);
    return F;
  }();
  return *Made;
}

// Frames to evaluate at: fixed extremes and the keys' neighbourhood.
void AddTimes(DynArray<double>& Times, const DynArray<int32_t>& Keys) {
  if (!Keys.IsEmpty()) {
    const double First = double(Keys[0]);
    const double Last = double(Keys.Last());
    for (double Frame : {First - 1.0, First, (First + Last) * 0.5, Last, Last + 1.0, Last + 0.25}) Times.Add(Frame);
  }
}

DynArray<int32_t>* FirstKeyTimes(TimelineSection& Section, int32_t Kind) {
  switch (Kind) {
    case 0:
      return &static_cast<EffectBoolParameterSection&>(Section).Channel.KeyTimes;
    case 1:
      return &static_cast<EffectIntParameterSection&>(Section).Channel.KeyTimes;
    case 2:
      return &static_cast<EffectFloatParameterSection&>(Section).Channel.KeyTimes;
    case 3:
      return &static_cast<EffectColorParameterSection&>(Section).Red.KeyTimes;
    default:
      return &static_cast<EffectVectorParameterSection&>(Section).X.KeyTimes;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  Fixture& F = GetFixture();
  const int32_t Kind = Data[0] % 5;
  EffectParameterTrack& Track = *F.Tracks[Kind];
  TimelineSection* Section = Track.CreateNewSection();
  if (!Section) std::abort();
  MemoryReader Reader(Data + 1, int64_t(Size - 1));
  SerializeReflectedFields(Reader, Section->GetClass(), Section);
  if (!Reader.HasError()) {
    EffectParameterRecordHolder Holder;
    Track.CreateEvaluationRecord(*Section, Holder);
    if (!Holder.Record || Holder.Flags != 1) std::abort();
    DynArray<double> Times;
    for (double Frame : {-1.0e12, -1.0, 0.0, 1.0e12, double(std::numeric_limits<int32_t>::min()),
                         double(std::numeric_limits<int32_t>::max()), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
      Times.Add(Frame);
    }
    AddTimes(Times, *FirstKeyTimes(*Section, Kind));
    DynArray<uint8_t> Current;
    Current.SetCountZeroedElem(16, false);
    DynArray<uint8_t> Out;
    for (double Frame : Times) {
      Holder.Record->EvaluateIntoBytes(Frame, Current, Out);
      const int32_t Count = Out.GetCount();
      const bool Allowed = Kind == 4 ? (Count == 0 || Count == 8 || Count == 12 || Count == 16)
                                     : Count == (Kind == 3 ? 16 : 4);
      if (!Allowed) std::abort();
    }
  }
  Section->MarkForDisposal();
  static int32_t Runs = 0;
  if (++Runs % 256 == 0) CollectGarbage();
  return 0;
}
