/*
 * Registers the data-object classes and records, and supplies their comparison, default set-up and
 * serialising, along with the module's working folder and a reference reporter. Registration
 * happens through definitions and static initialisers, before normal running begins. Each Equals
 * first narrows the other object with SameClass and then compares field by field through the
 * shared tolerance helpers, so changing one helper changes equality for many classes at once.
 * Startup and Shutdown of the module belong together: a flag set by the first decides whether the
 * second may delete anything. The reporter pairs its registration and removal in the same way.
 */
#include "support/data_objects.h"

#include <cmath>
#include <cstring>
#include <new>

#include "host/io/file_system.h"
#include "host/world/light_component.h"
#include "host/render/material.h"
#include "host/io/paths.h"
#include "host/world/sampled_mesh.h"
#include "host/world/scene_component.h"
#include "host/startup/exit_request.h"
#include "host/world/spline_component.h"

// Fields are listed by their C++ identifiers, so a member renamed in the header has to be renamed
// in its list here too.
DEFINE_REFLECTED_CLASS(DataPlaceableA, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(DataPlaceableB, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(DataPlaceableC, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(PlaceableAProfile, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(ReferenceFlagsHolder, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(OverrideSettingsProfile, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(OverrideSettingsHolder, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(KeyAndIndex, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(FlaggedValueSet, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(NamedParameterSet, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(IntAndThreeFloats, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(TransformedReference, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(ByteIntKey, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(FloatPair, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(KeyAndKeyArray, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(IndexMapAndRecords, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(NameSetPair, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(ByteOptionsHolder, u"/Script/DataObjects", 0x10000004)
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(TunedRatios, u"/Script/DataObjects", 0x10000004,
    REFLECTED_FIELD(Ratio)
    REFLECTED_FIELD(Reserved)
    REFLECTED_FIELD(Limit)
    REFLECTED_FIELD(Steps))
DEFINE_REFLECTED_CLASS(InterfaceOnlyA, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(InterfaceOnlyB, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(NamedTextData, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(DataHostClass01, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(DataHostClass02, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(DataHostClass03, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(DataHostClass04, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(DataHostClass05, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(DataHostClass06, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(DataHostClass07, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(DataHostClass08, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(DataHostClass09, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS(DataHostClass10, u"/Script/DataObjects", 0)
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(DataHostClass11, u"/Script/DataObjects", 0, REFLECTED_FIELD(Names))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(DataHostClass12, u"/Script/DataObjects", 0,
    REFLECTED_FIELD(Names) REFLECTED_FIELD(Texts))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(DataHostClass13, u"/Script/DataObjects", 0,
    REFLECTED_FIELD(Names) REFLECTED_FIELD(Texts) REFLECTED_FIELD(Values))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(DataHostClass14, u"/Script/DataObjects", 0,
    REFLECTED_FIELD(First) REFLECTED_FIELD(Second) REFLECTED_FIELD(Third) REFLECTED_FIELD(Fourth)
    REFLECTED_FIELD(Fifth))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(DataHostClass15, u"/Script/DataObjects", 0, REFLECTED_FIELD(Word))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(DataHostClass16, u"/Script/DataObjects", 0,
    REFLECTED_FIELD(First) REFLECTED_FIELD(Second))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(DataFlagObject, u"/Script/DataObjects", 0, REFLECTED_FIELD(Enabled))
DEFINE_REFLECTED_CLASS(DataEmptyObject, u"/Script/DataObjects", 0)

DEFINE_REFLECTED_STRUCT(FlaggedSoftReference, REFLECTED_FIELD(Flags) REFLECTED_FIELD(Reference))
DEFINE_REFLECTED_STRUCT(ByteOptionsTail, REFLECTED_FIELD(Bytes))
DEFINE_REFLECTED_STRUCT(ByteOptionsRecord, REFLECTED_FIELD(Options) REFLECTED_FIELD(Value) REFLECTED_FIELD(Tail))
DEFINE_REFLECTED_STRUCT(MaskAndSizeRecord,
    REFLECTED_FIELD(Mask) REFLECTED_FIELD(Size) REFLECTED_FIELD(Offset) REFLECTED_FIELD(Count))
DEFINE_REFLECTED_STRUCT(ShortOneRecord, REFLECTED_FIELD(Value))
DEFINE_REFLECTED_STRUCT(ZeroPairRecord, REFLECTED_FIELD(First) REFLECTED_FIELD(Second))
DEFINE_REFLECTED_STRUCT(ZeroIntRecord, REFLECTED_FIELD(Value))
DEFINE_REFLECTED_STRUCT(OverrideSettingsRecord,
    REFLECTED_FIELD(OverrideFlags) REFLECTED_FIELD(OverrideFlags2) REFLECTED_FIELD(A) REFLECTED_FIELD(B)
    REFLECTED_FIELD(C) REFLECTED_FIELD(D) REFLECTED_FIELD(E) REFLECTED_FIELD(F) REFLECTED_FIELD(G)
    REFLECTED_FIELD(H))

namespace {

// The value records are known by name from start-up on, also before a
// class that holds one is first used.
[[maybe_unused]] const bool DataObjectRecordsRegistered = [] {
  // The bool exists only to make these calls run during static initialisation. A new value record
  // needs its own line here to be known as early as the others.
  FlaggedSoftReference::StaticStruct();
  ByteOptionsTail::StaticStruct();
  ByteOptionsRecord::StaticStruct();
  MaskAndSizeRecord::StaticStruct();
  ShortOneRecord::StaticStruct();
  ZeroPairRecord::StaticStruct();
  ZeroIntRecord::StaticStruct();
  OverrideSettingsRecord::StaticStruct();
  return true;
}();

[[maybe_unused]] const bool DataObjectFormatRegistered = [] {
  // Registered during static initialisation, so the key is known by the time normal running
  // reaches TunedRatios::Serialize.
  FormatVersion::Register(&DataObjectFormatVersionKey, DataObjectFormatVersionLatest, DataObjectFormatName);
  return true;
}();

// A NaN on either side makes all three tolerance tests false, so an object holding one in such a
// field does not even equal itself. Closeness also does not chain: A near B and B near C does not
// make A near C.
bool WithinA(float A, float B) { return std::fabs(A - B) <= DataToleranceA; }
// Strict, unlike the inclusive form below: a difference of exactly DataToleranceB fails here and
// passes there. The callers rely on the distinction.
bool WithinB(float A, float B) { return std::fabs(A - B) < DataToleranceB; }
bool WithinBInclusive(float A, float B) { return std::fabs(A - B) <= DataToleranceB; }
bool Bit(uint32_t Flags, uint32_t Mask) { return (Flags & Mask) != 0; }

// Self is there only to let the compiler deduce T, which saves each caller from naming its own
// class.
template <typename T>
const T* SameClass(const T& Self, const ReflectedObject* Other) {
  (void)Self;
  // IsA also accepts subclasses, so a base object can be compared with a derived one on the fields
  // they share. Null and foreign classes give null, which the callers treat as unequal.
  return Other && Other->IsA(T::StaticClass()) ? static_cast<const T*>(Other) : nullptr;
}

// A difference of angles brought into (-half turn, half turn].
float NormalisedAngleDifference(float Difference) {
  // Taking a full turn as 360: 725 loses two turns and becomes 5, 350 stays below a turn and
  // becomes -10 in the last step, and -350 becomes 10. A difference of -180 ends as 180, which is
  // why the lower bound is left out of the range.
  float Value = Difference - std::trunc(Difference / DataFullTurn) * DataFullTurn;
  // Keeps the value within one full turn despite rounding, so that the single addition and single
  // subtraction below are enough.
  Value = std::fmax(-DataFullTurn, std::fmin(Value, DataFullTurn));
  if (Value < 0.0f) Value += DataFullTurn;
  if (Value > DataHalfTurn) Value -= DataFullTurn;
  return Value;
}

// The class default object of Class, made when missing.
void TieDefaultObject(ReflectedClass* Class) { Class->GetDefaultObject(true); }

// The resolved source of a parameter set, counted only when it is a
// parameter source (a material).
const ReflectedObject* ResolveParameterSource(const SoftObjectReference& Source) {
  // Get cannot be called on a const reference, hence the cast; the comparisons that use this take
  // their objects as const.
  const ReflectedObject* Object = const_cast<SoftObjectReference&>(Source).Get();
  return Object && Object->IsA(Material::StaticClass()) ? Object : nullptr;
}

// Exact, with no tolerance, unlike most float comparisons here; 0 and -0 still count as equal.
bool VectorsEqual(const Vector4& A, const Vector4& B) { return A.x == B.x && A.y == B.y && A.z == B.z && A.w == B.w; }

bool NameSetsEqual(const HashSet<InternedName>& A, const HashSet<InternedName>& B) {
  // Containment alone would accept a larger A: {x, y} contains all of {x}. With equal counts, and
  // no duplicates in a set, it means that both hold the same names.
  return A.GetCount() == B.GetCount() && A.ContainsAll(B);
}

}  // namespace

// Hands back the record it was given, so the call can be used inside an expression.
ZeroIntRecord& StoreZeroInt32(ZeroIntRecord& Out) {
  Out.Value = 0;
  return Out;
}

// ---------------------------------------------------------------------------
// OverrideSettingsRecord

OverrideSettingsRecord::OverrideSettingsRecord() { InitRecordFromDefaultObject(*this); }

// The defaults come from a freshly constructed HostSettingsRecord, so a change to the host's
// defaults reaches new records without an edit here. Both flag words are assigned whole, which
// clears any bit not named below.
void InitRecordFromDefaultObject(OverrideSettingsRecord& Record) {
  HostSettingsRecord Defaults;
  // The terms are not in letter order: the offset belongs to FlagD and field D, contrast to B and
  // tint to C. Each flag must stay paired with the field of its letter, because Equals checks them
  // together.
  Record.OverrideFlags = (Defaults.OverrideExposure ? OverrideSettingsRecord::FlagA : 0) |
                         (Defaults.OverrideOffset ? OverrideSettingsRecord::FlagD : 0) |
                         (Defaults.OverrideContrast ? OverrideSettingsRecord::FlagB : 0) |
                         (Defaults.OverrideTint ? OverrideSettingsRecord::FlagC : 0) |
                         (Defaults.OverrideMode ? OverrideSettingsRecord::FlagE : 0) |
                         (Defaults.OverrideIntensity ? OverrideSettingsRecord::FlagF : 0) |
                         (Defaults.OverrideThreshold ? OverrideSettingsRecord::FlagG : 0);
  Record.OverrideFlags2 = Defaults.OverrideSoftness ? OverrideSettingsRecord::Flag2H : 0;
  Record.A = Defaults.Exposure;
  Record.B = Defaults.Contrast;
  // The size is taken from the destination, so Tint, and likewise Offset below, must be at least
  // as large as the array it fills.
  std::memcpy(Record.C, &Defaults.Tint, sizeof(Record.C));
  std::memcpy(Record.D, &Defaults.Offset, sizeof(Record.D));
  Record.E = Defaults.Mode;
  Record.F = Defaults.Intensity;
  Record.G = Defaults.Threshold;
  Record.H = Defaults.Softness;
}

// Values are compared even when their override bit is off on both sides, so two records that
// override nothing can still differ. Bits without a named flag are ignored.
bool OverrideSettingsRecord::Equals(const OverrideSettingsRecord& Other) const {
  if (Bit(OverrideFlags, FlagA) != Bit(Other.OverrideFlags, FlagA) || !WithinA(A, Other.A)) return false;
  if (Bit(OverrideFlags, FlagB) != Bit(Other.OverrideFlags, FlagB) || !WithinA(B, Other.B)) return false;
  if (Bit(OverrideFlags, FlagC) != Bit(Other.OverrideFlags, FlagC)) return false;
  // C uses the strict test and D below the inclusive one, so a difference of exactly
  // DataToleranceB separates two records in C but not in D.
  for (int32_t i = 0; i < 4; ++i) {
    if (!WithinB(C[i], Other.C[i])) return false;
  }
  if (Bit(OverrideFlags, FlagD) != Bit(Other.OverrideFlags, FlagD)) return false;
  for (int32_t i = 0; i < 4; ++i) {
    if (!WithinBInclusive(D[i], Other.D[i])) return false;
  }
  if (Bit(OverrideFlags, FlagE) != Bit(Other.OverrideFlags, FlagE) || E != Other.E) return false;
  if (Bit(OverrideFlags, FlagF) != Bit(Other.OverrideFlags, FlagF) || !WithinA(F, Other.F)) return false;
  if (Bit(OverrideFlags, FlagG) != Bit(Other.OverrideFlags, FlagG) || !WithinA(G, Other.G)) return false;
  return Bit(OverrideFlags2, Flag2H) == Bit(Other.OverrideFlags2, Flag2H) && WithinA(H, Other.H);
}

// ---------------------------------------------------------------------------
// Placeables

DataPlaceableB::DataPlaceableB() {
  // The static_cast is right because SceneComponent's class is the one requested in the call; the
  // two have to change together.
  auto* Root = static_cast<SceneComponent*>(ReflectedObject::CreateNamedSubobject(
      this, InternedName(u"Root"), nullptr, SceneComponent::StaticClass(), true, false));
  SetRootComponent(Root);
}

// Adds Items to what the base class reports. Without this the collector would not learn from this
// object about references held only in Items.
void DataPlaceableB::ReportReferences(ReferenceCollector& Collector) {
  PlaceableObject::ReportReferences(Collector);
  Collector.AddReferences(Items, this);
}

// ---------------------------------------------------------------------------
// Data classes

PlaceableAProfile::PlaceableAProfile() { TieDefaultObject(DataPlaceableA::StaticClass()); }

// Integers and bytes must match exactly, while floats go through the tolerance their field was
// given. The four Quad values use the strict test and the two pairs the inclusive one.
bool PlaceableAProfile::Equals(const ReflectedObject* Other) const {
  const PlaceableAProfile* That = SameClass(*this, Other);
  if (!That) return false;
  if (ByteA != That->ByteA || ByteB != That->ByteB) return false;
  if (!WithinBInclusive(PairA, That->PairA) || !WithinBInclusive(PairB, That->PairB)) return false;
  for (int32_t i = 0; i < 4; ++i) {
    if (!WithinB(Quad[i], That->Quad[i])) return false;
  }
  if (!WithinA(Single, That->Single) || IntA != That->IntA || !WithinA(FloatA, That->FloatA)) return false;
  // Soft references are compared by path, so neither target has to be loaded.
  if (!Reference.Path.Equals(That->Reference.Path) || IntB != That->IntB || !WithinA(FloatB, That->FloatB)) {
    return false;
  }
  for (int32_t i = 0; i < 3; ++i) {
    // Compared around the circle: in degrees, 359 and 1 are 2 apart rather than 358. Plain
    // subtraction would call such neighbours different.
    if (std::fabs(NormalisedAngleDifference(Angles[i] - That->Angles[i])) > DataAngleTolerance) return false;
  }
  for (int32_t i = 0; i < 3; ++i) {
    if (!WithinA(Tail[i], That->Tail[i])) return false;
  }
  return true;
}

// Only the two lowest flag bits count, so flags 5 and 1 are equal here since both leave 1.
bool ReferenceFlagsHolder::Equals(const ReflectedObject* Other) const {
  const ReferenceFlagsHolder* That = SameClass(*this, Other);
  return That && (Value.Flags & 3) == (That->Value.Flags & 3) &&
         Value.Reference.Path.Equals(That->Value.Reference.Path);
}

// The nested record decides equality by its own rules, so a field added to OverrideSettingsRecord
// has to be added to that Equals to count here.
bool OverrideSettingsProfile::Equals(const ReflectedObject* Other) const {
  const OverrideSettingsProfile* That = SameClass(*this, Other);
  if (!That) return false;
  if (!WithinA(Last[0], That->Last[0]) || !WithinA(Last[1], That->Last[1])) return false;
  for (int32_t i = 0; i < 3; ++i) {
    if (!WithinA(First[i], That->First[i])) return false;
  }
  return Count == That->Count && WithinA(Fourth, That->Fourth) && Settings.Equals(That->Settings);
}

// Flag bits above the lowest two are ignored, as in ReferenceFlagsHolder.
bool OverrideSettingsHolder::Equals(const ReflectedObject* Other) const {
  const OverrideSettingsHolder* That = SameClass(*this, Other);
  return That && (Flags & 3) == (That->Flags & 3) && Settings.Equals(That->Settings);
}

bool KeyAndIndex::Equals(const ReflectedObject* Other) const {
  const KeyAndIndex* That = SameClass(*this, Other);
  return That && Key == That->Key && Index == That->Index;
}

// Each flag bit is checked next to the value it goes with: FirstFlags 1 with Values[0], then
// SecondFlags 1 with Quad, 2 with Values[1] and 4 with Values[2]. Count has no bit. A value counts
// even when its bit is off on both sides.
bool FlaggedValueSet::Equals(const ReflectedObject* Other) const {
  const FlaggedValueSet* That = SameClass(*this, Other);
  if (!That) return false;
  if (Bit(FirstFlags, 1) != Bit(That->FirstFlags, 1) || !WithinA(Values[0], That->Values[0])) return false;
  if (Bit(SecondFlags, 1) != Bit(That->SecondFlags, 1)) return false;
  for (int32_t i = 0; i < 4; ++i) {
    if (!WithinB(Quad[i], That->Quad[i])) return false;
  }
  if (Count != That->Count) return false;
  if (Bit(SecondFlags, 2) != Bit(That->SecondFlags, 2) || !WithinA(Values[1], That->Values[1])) return false;
  return Bit(SecondFlags, 4) == Bit(That->SecondFlags, 4) && WithinA(Values[2], That->Values[2]);
}

bool NamedParameterSet::Equals(const ReflectedObject* Other) const {
  const NamedParameterSet* That = SameClass(*this, Other);
  // Sources are compared as resolved objects, and anything that does not resolve to a material
  // counts as null. Two sets whose sources both fail to resolve therefore pass this test even if
  // their paths differ.
  if (!That || ResolveParameterSource(Source) != ResolveParameterSource(That->Source)) return false;
  return Floats.Equals(That->Floats) && Vectors.EqualsWith(That->Vectors, VectorsEqual) &&
         References.EqualsWith(That->References,
                               [](const SoftObjectReference& A, const SoftObjectReference& B) {
                                 return A.Path.Equals(B.Path);
                               }) &&
         Bools.Equals(That->Bools);
}

// Looks at the source path alone: nothing is resolved and the parameters are not compared. Two
// sets can be equal here and different in Equals, and the other way round.
bool NamedParameterSet::EqualsSource(const ReflectedObject* Other) const {
  const NamedParameterSet* That = SameClass(*this, Other);
  return That && Source.Path.Equals(That->Source.Path);
}

// Makes sure the class default object of LightComponent exists by the time an object of this class
// does.
IntAndThreeFloats::IntAndThreeFloats() { TieDefaultObject(LightComponent::StaticClass()); }

// The base class data comes first and the strip flags after it; reading and writing share this
// code, so the order is the stored layout.
void TunedRatios::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  Ar.DeclareFormatVersion(DataObjectFormatVersionKey);
  // Data from before version 1 has no strip flags. Reading them anyway would consume bytes that
  // belong to whatever follows.
  if (Ar.GetFormatVersion(DataObjectFormatVersionKey) >= 1) {
    // Read or written; this class strips nothing of its own.
    const DataStripFlags StripFlags(Ar, 0);
    (void)StripFlags;
  }
}

// Goes straight to the base class with the underlying archive, so the version declaration and
// strip flags of the other overload play no part here.
void TunedRatios::Serialize(ArchiveSlot Slot) {
  Archive& Ar = Slot.GetArchive();
  const bool Tolerated = Ar.ToleratesUnknownFields();
  Ar.SetToleratesUnknownFields(true);
  Super::Serialize(Ar);
  // Puts back the earlier setting instead of false, so a caller that already tolerated unknown
  // fields still does so afterwards.
  Ar.SetToleratesUnknownFields(Tolerated);
}

bool IntAndThreeFloats::Equals(const ReflectedObject* Other) const {
  const IntAndThreeFloats* That = SameClass(*this, Other);
  return That && Value == That->Value && WithinA(Floats[0], That->Floats[0]) && WithinA(Floats[1], That->Floats[1]) &&
         WithinA(Floats[2], That->Floats[2]);
}

// The fourth component of translation and scale is set to 0 only to have a defined value; Equals
// does not read it.
TransformedReference::TransformedReference() {
  Placement.Rotation = Quaternion{0.0f, 0.0f, 0.0f, TransformedReferenceRotationW};
  Placement.Translation = Vector4{0.0f, 0.0f, 0.0f, 0.0f};
  Placement.Scale = Vector4{TransformedReferenceScale, TransformedReferenceScale, TransformedReferenceScale, 0.0f};
}

// Translation has its own tolerance, while rotation and scale share DataAngleTolerance.
bool TransformedReference::Equals(const ReflectedObject* Other) const {
  const TransformedReference* That = SameClass(*this, Other);
  if (!That) return false;
  const float Mine[3] = {Placement.Translation.x, Placement.Translation.y, Placement.Translation.z};
  const float Theirs[3] = {That->Placement.Translation.x, That->Placement.Translation.y, That->Placement.Translation.z};
  for (int32_t i = 0; i < 3; ++i) {
    if (std::fabs(Mine[i] - Theirs[i]) > DataTranslationTolerance) return false;
  }
  // q and -q are the same rotation.
  const Quaternion& Q = Placement.Rotation;
  const Quaternion& R = That->Placement.Rotation;
  auto Close = [](float A, float B) { return std::fabs(A - B) <= DataAngleTolerance; };
  // The sign must match or flip in all four components at once. For (0, 0, 0, 1) and (0, 0, 0, -1)
  // the w values are 2 apart, yet the negated test finds no difference.
  const bool Same = Close(Q.x, R.x) && Close(Q.y, R.y) && Close(Q.z, R.z) && Close(Q.w, R.w);
  const bool Negated = Close(Q.x, -R.x) && Close(Q.y, -R.y) && Close(Q.z, -R.z) && Close(Q.w, -R.w);
  if (!Same && !Negated) return false;
  if (!Close(Placement.Scale.x, That->Placement.Scale.x) || !Close(Placement.Scale.y, That->Placement.Scale.y) ||
      !Close(Placement.Scale.z, That->Placement.Scale.z)) {
    return false;
  }
  // The order in which names were added does not matter, since they are compared as sets.
  return Mode == That->Mode && Reference.Path.Equals(That->Reference.Path) && NameSetsEqual(Names, That->Names);
}

ByteIntKey::ByteIntKey() { TieDefaultObject(SampledMeshComponent::StaticClass()); }

// All three fields are whole values and must match exactly.
bool ByteIntKey::Equals(const ReflectedObject* Other) const {
  const ByteIntKey* That = SameClass(*this, Other);
  return That && Byte == That->Byte && Value == That->Value && Key == That->Key;
}

FloatPair::FloatPair() { TieDefaultObject(SplineComponent::StaticClass()); }

bool FloatPair::Equals(const ReflectedObject* Other) const {
  const FloatPair* That = SameClass(*this, Other);
  return That && WithinA(First, That->First) && WithinA(Second, That->Second);
}

// The order of the keys counts: the same keys arranged differently are unequal.
bool KeyAndKeyArray::Equals(const ReflectedObject* Other) const {
  const KeyAndKeyArray* That = SameClass(*this, Other);
  // The counts are compared first so that memcmp stays inside both arrays, and an empty array
  // skips it because its data pointer may be null. The count is widened to size_t before the
  // multiplication, so the byte size is not worked out in 32 bits.
  return That && Key == That->Key && Keys.GetCount() == That->Keys.GetCount() &&
         (Keys.GetCount() == 0 ||
          std::memcmp(Keys.GetData(), That->Keys.GetData(), size_t(Keys.GetCount()) * sizeof(uint64_t)) == 0);
}

bool IndexMapAndRecords::Equals(const ReflectedObject* Other) const {
  const IndexMapAndRecords* That = SameClass(*this, Other);
  if (!That || First != That->First || Second != That->Second || !Map.Equals(That->Map)) return false;
  // Equal counts are what let the loops below index both objects with one i.
  if (Records.GetCount() != That->Records.GetCount() || Pairs.GetCount() != That->Pairs.GetCount()) return false;
  for (int32_t i = 0; i < Records.GetCount(); ++i) {
    const FlaggedIntRecord& A = Records[i];
    const FlaggedIntRecord& B = That->Records[i];
    // The whole flag word counts here, unlike in the holders that mask it to two bits.
    if (A.Flags != B.Flags || A.Values[0] != B.Values[0] || A.Values[1] != B.Values[1] || A.Values[2] != B.Values[2]) {
      return false;
    }
  }
  for (int32_t i = 0; i < Pairs.GetCount(); ++i) {
    if (Pairs[i].First != That->Pairs[i].First || Pairs[i].Second != That->Pairs[i].Second) return false;
  }
  return true;
}

// First is matched with First and Second with Second; the same two sets swapped are unequal.
bool NameSetPair::Equals(const ReflectedObject* Other) const {
  const NameSetPair* That = SameClass(*this, Other);
  return That && NameSetsEqual(First, That->First) && NameSetsEqual(Second, That->Second);
}

// ---------------------------------------------------------------------------
// The module

DataObjectModule::DataObjectModule(String Base) : BaseDirectory(std::move(Base)) {}

// Creates the working folder and remembers whether this call was the one that made it. Clearing
// the flag first means a repeated start that finds the folder already present gives up the claim
// to delete it.
void DataObjectModule::Startup() {
  CreatedWorkingDirectory = false;
  // Without an absolute base no folder is made, because a relative one would depend on the current
  // directory. The flag stays false, so Shutdown then does nothing.
  if (BaseDirectory.IsEmpty() || Path::IsRelative(BaseDirectory.GetText())) return;
  WorkingDirectory = Path::Combine(BaseDirectory.GetText(), DataObjectWorkingFolder);
  if (Path::DirectoryExists(WorkingDirectory.GetText())) return;  // not ours to remove later
  // A failed creation leaves the flag false, so Shutdown will not try to delete a folder this
  // module did not make.
  CreatedWorkingDirectory = FileSystem::CreateDirectory(WorkingDirectory.GetText());
}

void DataObjectModule::Shutdown() {
  if (!CreatedWorkingDirectory) return;
  // Cleared before the deletion, so a second Shutdown returns at once.
  CreatedWorkingDirectory = false;
  // Only the folder itself, found where the start-up made it: one fixed
  // name below the absolute base, so never anything above the base.
  const String Expected = Path::Combine(BaseDirectory.GetText(), DataObjectWorkingFolder);
  // The path is rebuilt from the base and compared, so a WorkingDirectory changed since the
  // start-up is left alone.
  if (!WorkingDirectory.Equals(Expected)) return;
  FileSystem::DeleteDirectory(WorkingDirectory.GetText(), true);
}

ModuleInterface* CreateDataObjectModule(void* Registrant) {
  (void)Registrant;
  // A failed allocation gives null instead of an exception, so the caller has to test the result.
  // The caller also takes over the raw pointer.
  return new (std::nothrow) DataObjectModule();
}

// Sets up a reporter whose storage already exists and returns that same pointer; it allocates
// nothing. Value is stored before registration, so the registry does not receive a reporter that
// still lacks it.
ObjectReferenceReporterB* ObjectReferenceReporterB::Construct(ObjectReferenceReporterB* Reporter, void* Value) {
  Reporter->Value = Value;
  // Once exit has been requested the registry is left alone. Registered then keeps the value it
  // had, so it must already be 0 for the destructor to skip the removal.
  if (!ExitRequested.load()) {
    GetReferencerRegistry().AddObject(Reporter);
    Reporter->Registered = 1;
  }
  return Reporter;
}

ObjectReferenceReporterB::~ObjectReferenceReporterB() {
  // Without the removal the registry would keep a pointer to a destroyed reporter. The test spares
  // one that was never added, such as one set up during exit.
  if (Registered) GetReferencerRegistry().RemoveObject(this);
}
