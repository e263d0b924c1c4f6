/*
 * Turns the items reported by scene sources into parallel arrays of generated entries, held in an
 * effect instance's state. InitInstanceData constructs that state and rebuilds the Sources list,
 * so it has to run before the first TickInstanceData. A tick takes the time of the first source,
 * empties the state and, when an update is due and enabled, gathers the items and runs the update
 * of the kind ItemMode selects. RunUpdate then filters and sorts the gathered list in place, thins
 * a copy of it and generates entries from each item left. Source list, item lists, update time and
 * EntryIdBase live on the provider, while the entries live in the state passed in.
 */
#include "effects/providers/spatial_query/spatial_query_provider.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/containers/int32_multimap.h"
#include "core/math/cone_sampler.h"
#include "core/math/scalar_math.h"
#include "core/sorting.h"
#include "effects/providers/spatial_query/spatial_query_constants.h"
#include "effects/providers/spatial_query/spatial_query_render.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/objects/field_declarations.h"
#include "host/objects/fields.h"
#include "host/objects/math_reflection.h"
#include "platform/crt_random.h"

// The field list of the provider holds settings. EntryIdBase, LastUpdateTime, SourceTime,
// SpareTime and UpdatedThisTick are absent from it, so code that needs them carried over or reset
// has to do so by hand, as CopySettingsIfSameClass and ResetRunTimeValues do.
DEFINE_REFLECTED_STRUCT(SpatialRange, REFLECTED_FIELD(Min) REFLECTED_FIELD(Max))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(SpatialQueryProvider, u"/Script/Effects", 0,
    REFLECTED_FIELD(SourceObjects)
    REFLECTED_FIELD(ItemMode)
    REFLECTED_FIELD(UpdateRate)
    REFLECTED_FIELD(MaxItems)
    REFLECTED_FIELD(Enabled)
    REFLECTED_FIELD(EntriesPerItemMin)
    REFLECTED_FIELD(EntriesPerItemMax)
    REFLECTED_FIELD(EntryChance)
    REFLECTED_FIELD(Vector1LengthRange)
    REFLECTED_FIELD(ItemSpeedRange)
    REFLECTED_FIELD(ScalarARange)
    REFLECTED_FIELD(ValueARange)
    REFLECTED_FIELD(ValueBRange)
    REFLECTED_FIELD(ValueCRange)
    REFLECTED_FIELD(SourceTimeRange)
    REFLECTED_FIELD(RequiredTag)
    REFLECTED_FIELD(LocationFilterMode)
    REFLECTED_FIELD(LocationTestX)
    REFLECTED_FIELD(LocationRangeX)
    REFLECTED_FIELD(LocationTestY)
    REFLECTED_FIELD(LocationRangeY)
    REFLECTED_FIELD(LocationTestZ)
    REFLECTED_FIELD(LocationRangeZ)
    REFLECTED_FIELD(SortMode)
    REFLECTED_FIELD(ExtraFlagA)
    REFLECTED_FIELD(UseGrid)
    REFLECTED_FIELD(GridMin)
    REFLECTED_FIELD(GridMax)
    REFLECTED_FIELD(CellSize)
    REFLECTED_FIELD(MaxItemsPerCell)
    REFLECTED_FIELD(FilterByIdentifier)
    REFLECTED_FIELD(IdentifierObjects)
    REFLECTED_FIELD(ExtraFlagB)
    REFLECTED_FIELD(ExtraFlagC)
    REFLECTED_FIELD(PositionOffsetRange)
    REFLECTED_FIELD(VelocityInheritance)
    REFLECTED_FIELD(RandomVelocityMode)
    REFLECTED_FIELD(RandomSpeedRange)
    REFLECTED_FIELD(ConeAngle)
    REFLECTED_FIELD(VelocityOffsetMin)
    REFLECTED_FIELD(VelocityOffsetMax)
    REFLECTED_FIELD(FinalSpeedRange)
    REFLECTED_FIELD(MaxLatency)
    REFLECTED_FIELD(ExtraFlagD))
DEFINE_REFLECTED_CLASS(SpatialItemSourceObject, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(SpatialIdentifierObject, u"/Script/Effects", 0)

void SpatialItemSource::ProduceItems(DynArray<PairItem>& Pairs, DynArray<BoxItem>& Boxes,
                                     DynArray<PointItem>& Points) {
  for (const PairItem& Item : HeldPairItems) Pairs.Add(Item);
  for (const BoxItem& Item : HeldBoxItems) Boxes.Add(Item);
  for (const PointItem& Item : HeldPointItems) Points.Add(Item);
}

const ReflectedStruct* GetSpatialQueryEntryType() {
  // The function-local static registers the type on the first call and returns the same pointer
  // afterwards, so types can be compared by address.
  static const ReflectedStruct* const Type = ReflectedStructRegistrar::Register(
      u"SpatialQueryEntry", nullptr, int32_t(sizeof(SpatialQueryEntry)), uint16_t(alignof(SpatialQueryEntry)), nullptr);
  return Type;
}

float SpatialRandom() { return float(RunTimeRandom()) * SpatialRandomFactor; }
float SpatialRandomCompareThresholdValue() { return SpatialRandomCompareThreshold; }

namespace {

// Conversion to the nearest int32, ties to even (the processor's rounding).
int32_t NearestInt32(float Value) { return int32_t(std::nearbyint(Value)); }

// Floor and ceiling through doubled values: F(x) = nearest(2x - H) >> 1.
int32_t SpatialFloor(float Value) { return NearestInt32(2.0f * Value - SpatialGridHalf) >> 1; }

// Truncation toward zero into int32, with values outside its range (and
// NaN, as 0) held at the range instead of wrapping.
int32_t TruncateClamped(float Value) {
  // NaN is the one value that differs from itself. It has to be caught first, because it would
  // pass both range tests below and reach a cast that is undefined for it.
  if (!(Value == Value)) return 0;
  // 2147483520 is the largest float below 2^31, so this value and everything above it become
  // INT32_MAX. Comparing with INT32_MAX itself would round that limit up to 2^31 as a float.
  if (Value >= 2147483520.0f) return INT32_MAX;
  if (Value <= -2147483648.0f) return INT32_MIN;
  return int32_t(Value);
}

float SquaredLength(const Vector3& V) { return V.x * V.x + V.y * V.y + V.z * V.z; }

Vector3 NormalisedAboveThreshold(const Vector3& V) {
  const float Squared = SquaredLength(V);
  // Vectors at or below the threshold come back unscaled, which avoids dividing by a length near
  // zero. Callers therefore cannot count on unit length. The negated test also sends NaN this way.
  if (!(Squared > SpatialNormaliseThreshold)) return V;
  const float Scale = ReciprocalSqrt(Squared);
  return {V.x * Scale, V.y * Scale, V.z * Scale};
}

// A bound is set when above zero; values equal to a bound pass.
bool FailsRange(const SpatialRange& Range, float Value) {
  // Zero or a negative number means no bound, so a limit at or below zero cannot be expressed.
  // With Min 10 and Max 0, a value of 5 fails while 10 and 1000 pass. A value still at its default
  // of -1 fails as soon as Min is set.
  const bool HasMin = Range.Min > 0.0f;
  const bool HasMax = Range.Max > 0.0f;
  if (HasMin && Value < Range.Min) return true;
  if (HasMax && Value > Range.Max) return true;
  return false;
}

// Works like FailsRange on the vector's length, but compares squares to spare the square root.
// With Min 3 the limit is 9, so (2, 2, 0) with a squared length of 8 fails.
bool FailsLengthRange(const SpatialRange& Range, const Vector3& V) {
  const float Squared = SquaredLength(V);
  const bool HasMin = Range.Min > 0.0f;
  const bool HasMax = Range.Max > 0.0f;
  if (HasMin && Squared < Range.Min * Range.Min) return true;
  if (HasMax && Squared > Range.Max * Range.Max) return true;
  return false;
}

bool RangeIsInactive(const SpatialRange& Range) { return !(Range.Min > 0.0f) && !(Range.Max > 0.0f); }

// Tests one coordinate; true means the item is dropped. Mode 0 keeps what lies strictly inside the
// limits and mode 1 drops exactly that, so a coordinate on a limit fails in mode 0 and passes in
// mode 1. With test 3 and limits 0 to 10, 5 passes in mode 0 and fails in mode 1, while 0 does the
// reverse. Unlike FailsRange, zero and negative limits count as they stand. Other modes and tests
// drop nothing.
bool FailsAxis(uint8_t Mode, uint8_t Test, const SpatialRange& Range, float X) {
  if (Mode == 0) {
    switch (Test) {
      case 1: return X <= Range.Min;
      case 2: return X >= Range.Max;
      case 3: return !(Range.Min < X && X < Range.Max);
      default: return false;
    }
  }
  if (Mode == 1) {
    switch (Test) {
      case 1: return X > Range.Min;
      case 2: return X < Range.Max;
      case 3: return Range.Min < X && X < Range.Max;
      default: return false;
    }
  }
  return false;
}

template <typename Item>
const Vector3& ItemVelocity(const Item& Value) {
  // The choice is made at compile time because a pair item has no member called Velocity; its
  // first velocity stands in for it in the speed filter.
  if constexpr (std::is_same_v<Item, PairItem>) {
    return Value.VelocityA;
  } else {
    return Value.Velocity;
  }
}

// The pointer parameter is never read. Its type alone selects the overload, which lets RunUpdate
// pass a null pointer of its item type.
bool SourceReports(const SpatialItemSource& Source, const PairItem*) { return Source.ReportsPairItems; }
bool SourceReports(const SpatialItemSource& Source, const BoxItem*) { return Source.ReportsBoxItems; }
bool SourceReports(const SpatialItemSource& Source, const PointItem*) { return Source.ReportsPointItems; }

// Orders pairs by the larger of their two scalars. A pair with 2 and 7 has key 7 and comes before
// one with 5 and 6, whose key is 6. Equal keys give false in both directions, as a sort comparison
// requires.
bool PairKeyGreater(const PairItem& A, const PairItem& B) {
  const float KeyA = A.ScalarB > A.ScalarA ? A.ScalarB : A.ScalarA;
  const float KeyB = B.ScalarB > B.ScalarA ? B.ScalarB : B.ScalarA;
  return KeyA > KeyB;
}

}  // namespace

// ---- Sorting.

namespace {

// The item sorts finish a range that used up its depth in the heap sort of
// its record.
struct SpatialItemSortSteps : IntroSortSteps {
  // The comparison types differ per record, so the branch has to be resolved at compile time for
  // each item type to reach the heap sort that accepts its comparison.
  template <typename Item, typename Before>
  static void FinishExhaustedRange(Item* Values, int32_t Count, Before& Less) {
    if constexpr (std::is_same_v<Item, BoxItem>) {
      HeapSortBoxItems(Values, Count, Less);
    } else if constexpr (std::is_same_v<Item, PairItem>) {
      HeapSortPairItems(Values, Count, Less);
    } else {
      HeapSortPointItems(Values, Count, Less);
    }
  }
};

}  // namespace

void IntroSortBoxItems(BoxItem* First, int32_t Count, SpatialBoxLess Less) {
  IntroSort<SpatialItemSortSteps>(First, Count, Less);
}
void IntroSortPairItems(PairItem* First, int32_t Count, SpatialPairLess Less) {
  IntroSort<SpatialItemSortSteps>(First, Count, Less);
}
void IntroSortPointItems(PointItem* First, int32_t Count, SpatialPointLess Less) {
  IntroSort<SpatialItemSortSteps>(First, Count, Less);
}
void HeapSortBoxItems(BoxItem* First, int32_t Count, SpatialBoxLess Less) { HeapSort(First, Count, Less); }
void HeapSortPairItems(PairItem* First, int32_t Count, SpatialPairLess Less) { HeapSort(First, Count, Less); }
void HeapSortPointItems(PointItem* First, int32_t Count, SpatialPointLess Less) { HeapSort(First, Count, Less); }

bool ComparePairKeyDescending(const PairItem& A, const PairItem& B) { return PairKeyGreater(A, B); }
// Swapping the arguments reverses the order and keeps the comparison strict. Negating the
// descending one would report equal keys as less than each other.
bool ComparePairKeyAscending(const PairItem& A, const PairItem& B) { return PairKeyGreater(B, A); }

namespace {

// The comparison SortMode selects (null: keep the order), then the sort.
template <typename Item>
void SortItems(DynArray<Item>& Items, uint8_t Mode) {
  using Less = bool (*)(const Item&, const Item&);
  // Modes other than 1, 2 and 3 leave the pointer null, and the list then keeps the order in which
  // the sources appended their items.
  Less Chosen = Mode == 1 ? &CompareItemsRandomly<Item> : nullptr;
  // Pairs are ordered by the larger of two scalars and the other kinds by their single ScalarA, so
  // modes 2 and 3 need different comparisons here.
  if constexpr (std::is_same_v<Item, PairItem>) {
    if (Mode == 2) Chosen = &ComparePairKeyDescending;
    if (Mode == 3) Chosen = &ComparePairKeyAscending;
  } else {
    if (Mode == 2) Chosen = &CompareScalarADescending<Item>;
    if (Mode == 3) Chosen = &CompareScalarAAscending<Item>;
  }
  if (!Chosen) return;
  if constexpr (std::is_same_v<Item, BoxItem>) {
    IntroSortBoxItems(Items.GetData(), Items.GetCount(), Chosen);
  } else if constexpr (std::is_same_v<Item, PairItem>) {
    IntroSortPairItems(Items.GetData(), Items.GetCount(), Chosen);
  } else {
    IntroSortPointItems(Items.GetData(), Items.GetCount(), Chosen);
  }
}

}  // namespace

// ---- Provider life cycle.

SpatialQueryProvider::SpatialQueryProvider() {
  // The seven terms fill in the components of the last four colours that are not written out as
  // plain numbers.
  const float* C = SpatialDebugColorTerms;
  const Vector3 Colors[19] = {{1, 1, 1},       {1, 0, 0},       {0, 1, 0},      {0, 0, 1},      {1, 1, 0},
                              {0, 1, 1},       {1, 0, 1},       {0.75f, 0.75f, 0.75f},          {0.5f, 0.5f, 0.5f},
                              {0.5f, 0, 0},    {0.5f, 0.5f, 0}, {0, 0.5f, 0},   {0.5f, 0, 0.5f}, {0, 0.5f, 0.5f},
                              {0, 0, 0.5f},    {1, C[0], 0.5f}, {1, C[1], 0.5f}, {C[2], C[3], C[4]},
                              {C[5], 1, C[6]}};
  for (const Vector3& Color : Colors) DebugColors.Add(Color);
  ReplaceRenderProxy(new SpatialQueryRenderProxy);
  PushRenderValues();
}

void SpatialQueryProvider::ResetRunTimeValues() {
  // With -1 as the last update time, a source time of 0 already counts as a change, so a source
  // that starts at 0 can trigger its first update. SourceTime itself is left alone.
  EntryIdBase = -1;
  LastUpdateTime = -1.0f;
  SpareTime = -1.0f;
}

void SpatialQueryProvider::PostInitialize() {
  FunctionProvider::PostInitialize();
  // Type registration is shared by the whole class, so only the class default object does it;
  // ordinary instances skip to the reset below.
  if (HasAnyFlags(ObjectFlagClassDefault)) {
    // The provider's class as an object type and the entry struct: both in
    // the first two lists, the struct in the third, and either in the fourth
    // only when it is a known VM type.
    const VmTypePair Types[2] = {{StaticClass(), VmTypeKindObject}, {GetSpatialQueryEntryType(), VmTypeKindStruct}};
    for (const VmTypePair& Pair : Types) {
      AddUniqueTypePair(RegisteredTypes, Pair);
      AddUniqueTypePair(RegisteredTypesGroupA, Pair);
      if (Pair.TypeKind == VmTypeKindStruct) AddUniqueTypePair(RegisteredTypesGroupB, Pair);
      if (IsKnownVmType(Pair)) AddUniqueTypePair(NativeRegisteredTypes, Pair);
    }
  }
  ResetRunTimeValues();
  PushRenderValues();
}

void SpatialQueryProvider::AfterLoad() {
  CallBaseAndSetFlag();
  // The run-time values are not registered fields, so they are put back to their starting values
  // once the settings are loaded, and the render side is then given the result.
  ResetRunTimeValues();
  PushRenderValues();
}

// Copies onto Other, not from it. Returns false and changes nothing when the classes differ;
// copying onto itself succeeds without work. Besides the settings it hands over the run-time
// values, so the copy continues the same entry numbering and update timing. Sources and the item
// lists are not copied: InitInstanceData rebuilds the first and each due, enabled update refills
// the others. A new setting has to be added here as well as to the registered field list.
bool SpatialQueryProvider::CopySettingsIfSameClass(FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other)) return false;
  auto* To = static_cast<SpatialQueryProvider*>(Other);
  if (To == this) return true;
  To->SourceObjects = SourceObjects;
  To->IdentifierObjects = IdentifierObjects;
  To->ItemMode = ItemMode;
  To->UpdateRate = UpdateRate;
  To->MaxItems = MaxItems;
  To->Enabled = Enabled;
  To->EntriesPerItemMin = EntriesPerItemMin;
  To->EntriesPerItemMax = EntriesPerItemMax;
  To->EntryChance = EntryChance;
  To->Vector1LengthRange = Vector1LengthRange;
  To->ItemSpeedRange = ItemSpeedRange;
  To->ScalarARange = ScalarARange;
  To->ValueARange = ValueARange;
  To->ValueBRange = ValueBRange;
  To->ValueCRange = ValueCRange;
  To->SourceTimeRange = SourceTimeRange;
  To->RequiredTag = RequiredTag;
  To->LocationFilterMode = LocationFilterMode;
  To->LocationTestX = LocationTestX;
  To->LocationRangeX = LocationRangeX;
  To->LocationTestY = LocationTestY;
  To->LocationRangeY = LocationRangeY;
  To->LocationTestZ = LocationTestZ;
  To->LocationRangeZ = LocationRangeZ;
  To->SortMode = SortMode;
  To->ExtraFlagA = ExtraFlagA;
  To->UseGrid = UseGrid;
  To->GridMin = GridMin;
  To->GridMax = GridMax;
  To->CellSize = CellSize;
  To->MaxItemsPerCell = MaxItemsPerCell;
  To->FilterByIdentifier = FilterByIdentifier;
  To->ExtraFlagB = ExtraFlagB;
  To->ExtraFlagC = ExtraFlagC;
  To->PositionOffsetRange = PositionOffsetRange;
  To->VelocityInheritance = VelocityInheritance;
  To->RandomVelocityMode = RandomVelocityMode;
  To->RandomSpeedRange = RandomSpeedRange;
  To->ConeAngle = ConeAngle;
  To->VelocityOffsetMin = VelocityOffsetMin;
  To->VelocityOffsetMax = VelocityOffsetMax;
  To->FinalSpeedRange = FinalSpeedRange;
  To->MaxLatency = MaxLatency;
  To->ExtraFlagD = ExtraFlagD;
  To->EntryIdBase = EntryIdBase;
  To->LastUpdateTime = LastUpdateTime;
  To->SourceTime = SourceTime;
  To->SpareTime = SpareTime;
  To->UpdatedThisTick = UpdatedThisTick;
  // Pushed last, so that the render side receives the copied values and not the ones Other held
  // before.
  To->PushRenderValues();
  return true;
}

bool SpatialQueryProvider::HasEqualSettings(const FunctionProvider* Other) const {
  if (!HaveSameClass(this, Other) || !Other->IsA<SpatialQueryProvider>()) return false;
  const auto* That = static_cast<const SpatialQueryProvider*>(Other);
  // The counts have to match before the loop below, which indexes both lists with the same
  // position.
  if (SourceObjects.GetCount() != That->SourceObjects.GetCount()) return false;
  {
    DynArray<ReflectedObject*> Mine, Theirs;
    SourceObjects.ListPointers(Mine);
    That->SourceObjects.ListPointers(Theirs);
    for (int32_t i = 0; i < Mine.GetCount(); ++i) {
      // Source objects are compared by name and in order, so two different objects of the same
      // name count as equal. A null slot is treated as an empty name.
      const char16_t* A = Mine[i] ? Mine[i]->GetName() : u"";
      const char16_t* B = Theirs[i] ? Theirs[i]->GetName() : u"";
      while (*A && *A == *B) ++A, ++B;
      // The loop above stops at the first difference or at the end of the first name. The
      // characters it stopped on are equal only if both names ended together, so "Ab" and "Abc"
      // differ here.
      if (*A != *B) return false;
    }
  }
  auto SameVector = [](const Vector3& A, const Vector3& B) { return A.x == B.x && A.y == B.y && A.z == B.z; };
  return Enabled == That->Enabled && UpdatedThisTick == That->UpdatedThisTick && ItemMode == That->ItemMode &&
         UpdateRate == That->UpdateRate && MaxItems == That->MaxItems &&
         EntriesPerItemMin == That->EntriesPerItemMin && EntriesPerItemMax == That->EntriesPerItemMax &&
         EntryChance == That->EntryChance && Vector1LengthRange == That->Vector1LengthRange &&
         ItemSpeedRange == That->ItemSpeedRange && ScalarARange == That->ScalarARange &&
         ValueARange == That->ValueARange && ValueBRange == That->ValueBRange && ValueCRange == That->ValueCRange &&
         SourceTimeRange == That->SourceTimeRange && RequiredTag == That->RequiredTag &&
         LocationFilterMode == That->LocationFilterMode && LocationTestX == That->LocationTestX &&
         LocationRangeX == That->LocationRangeX && LocationTestY == That->LocationTestY &&
         LocationRangeY == That->LocationRangeY && LocationTestZ == That->LocationTestZ &&
         LocationRangeZ == That->LocationRangeZ && SortMode == That->SortMode && UseGrid == That->UseGrid &&
         ExtraFlagA == That->ExtraFlagA && ExtraFlagB == That->ExtraFlagB && ExtraFlagC == That->ExtraFlagC &&
         SameVector(GridMin, That->GridMin) && SameVector(GridMax, That->GridMax) &&
         SameVector(CellSize, That->CellSize) && MaxItemsPerCell == That->MaxItemsPerCell &&
         FilterByIdentifier == That->FilterByIdentifier && PositionOffsetRange == That->PositionOffsetRange &&
         VelocityInheritance == That->VelocityInheritance && RandomVelocityMode == That->RandomVelocityMode &&
         RandomSpeedRange == That->RandomSpeedRange && ConeAngle == That->ConeAngle &&
         SameVector(VelocityOffsetMin, That->VelocityOffsetMin) &&
         SameVector(VelocityOffsetMax, That->VelocityOffsetMax) && FinalSpeedRange == That->FinalSpeedRange &&
         MaxLatency == That->MaxLatency && ExtraFlagD == That->ExtraFlagD;
}

// ---- Per instance.

void SpatialQueryProvider::RebuildSources() {
  // Takes a snapshot of the usable sources, with pointers borrowed from the scene objects. Empty
  // slots, other classes and holders without a source are skipped, so positions can shift: with
  // SourceObjects of null, A and B, A gets position 0 and B position 1. These positions, and not
  // those in SourceObjects, are what the entries store in SourceIndices.
  Sources.Reset();
  for (ReflectedObject* Object : SourceObjects) {
    if (!Object || !Object->IsA<SpatialItemSourceObject>()) continue;
    auto* Holder = static_cast<SpatialItemSourceObject*>(Object);
    if (!Holder->ItemSource) continue;
    Sources.Add({Holder->SourceOwner, Holder->ItemSource});
  }
}

void SpatialQueryProvider::GatherSourceItems() {
  // Emptied once, before the loop, because each source appends to the same lists. Afterwards
  // nothing in a list tells which source an item came from. All three kinds are gathered,
  // whichever one the update uses.
  PairItems.Reset();
  BoxItems.Reset();
  PointItems.Reset();
  for (const SpatialSourceEntry& Entry : Sources) {
    if (Entry.Source) Entry.Source->ProduceItems(PairItems, BoxItems, PointItems);
  }
}

void SpatialQueryProvider::InitInstanceData(SpatialQueryInstanceState& State, uint64_t InstanceId) {
  ::new (&State) SpatialQueryInstanceState();
  // Restarts the timing and numbering of the provider itself, not just of this instance's state.
  ResetRunTimeValues();
  RebuildSources();
  State.Reset();
  AddSpatialQueryState(GetSpatialProxy(), InstanceId);
}

void SpatialQueryProvider::DestroyInstanceData(SpatialQueryInstanceState& State, uint64_t InstanceId) {
  // Ends the lifetime begun by the placement new in InitInstanceData, without freeing the memory,
  // which belongs to the caller. The same instance id has to be given as at the start so that the
  // matching render record is the one removed.
  State.~SpatialQueryInstanceState();
  RemoveSpatialQueryState(GetSpatialProxy(), InstanceId);
}

bool SpatialQueryProvider::InitPerInstanceData(void* Data, EffectInstance* Instance) {
  // A missing instance is registered under id 0. DestroyPerInstanceData uses the same rule, so the
  // two stay paired.
  InitInstanceData(*static_cast<SpatialQueryInstanceState*>(Data), Instance ? Instance->UniqueId : 0);
  return true;
}

void SpatialQueryProvider::DestroyPerInstanceData(void* Data, EffectInstance* Instance) {
  DestroyInstanceData(*static_cast<SpatialQueryInstanceState*>(Data), Instance ? Instance->UniqueId : 0);
}

bool SpatialQueryProvider::PreSimulateInstance(void* Data, EffectInstance*, float) {
  return TickInstanceData(*static_cast<SpatialQueryInstanceState*>(Data));
}

bool SpatialQueryProvider::TickInstanceData(SpatialQueryInstanceState& State) {
  // The first source's clock drives the timing for the whole provider. Without sources SourceTime
  // keeps its former value, and no further update comes due once that value has been used.
  if (!Sources.IsEmpty() && Sources[0].Source) SourceTime = Sources[0].Source->CurrentTime;
  UpdatedThisTick = false;
  // The division is done in double, so a rate of 0 gives an infinite interval and no update
  // becomes due, instead of a trap as with integers.
  const double Interval = SpatialUpdateIntervalNumerator / double(UpdateRate);
  // An update needs a changed time and at least one full interval since the last one. If the
  // source's clock jumps back, the difference is negative and updates pause until the clock has
  // passed the old time by an interval.
  const bool Due = !std::isnan(SourceTime) && !std::isnan(LastUpdateTime) && SourceTime != LastUpdateTime &&
                   double(SourceTime) - double(LastUpdateTime) >= Interval;
  if (Due) {
    LastUpdateTime = SourceTime;
    // Must come before the Reset below, since it counts the entries still held from the previous
    // tick. With a base of -1 and 12 held entries the base becomes 11.
    EntryIdBase += State.EntryPositions.GetCount();
    UpdatedThisTick = true;
  }
  // Runs on every tick, due or not, so entries last for the tick that generated them and a tick
  // without an update leaves the arrays empty. A disabled provider still advances its time and
  // base above but produces nothing.
  State.Reset();
  if (Due && Enabled) {
    GatherSourceItems();
    switch (ItemMode) {
      case 0: RunPairUpdate(State); break;
      case 1: RunBoxUpdate(State); break;
      case 2: RunPointUpdate(State); break;
      default: break;
    }
  }
  return false;
}

// ---- Filters.

bool SpatialQueryProvider::IsIdentifierListed(uint64_t Identifier) const {
  // Looks at the low word alone. 0x0000000500000000 is refused because its low half is 0, even if
  // an object in the list holds that same value.
  if (!IsValidIdentifierHalf(uint32_t(Identifier & 0xFFFFFFFFu))) return false;
  for (ReflectedObject* Object : IdentifierObjects) {
    if (!Object || !Object->IsA<SpatialIdentifierObject>()) continue;
    if (static_cast<SpatialIdentifierObject*>(Object)->Identifier == Identifier) return true;
  }
  return false;
}

template <typename Item>
void SpatialQueryProvider::FilterItems(DynArray<Item>& Items) const {
  constexpr bool IsPair = std::is_same_v<Item, PairItem>;
  constexpr bool IsBox = std::is_same_v<Item, BoxItem>;
  // Leaves the list untouched when no filter is set. Each condition tested in the loop below has
  // its counterpart here; a new filter added only to the loop would be skipped whenever the others
  // are off.
  const bool Inactive = (!IsPair || RangeIsInactive(Vector1LengthRange)) && RangeIsInactive(ItemSpeedRange) &&
                        RangeIsInactive(ScalarARange) && RangeIsInactive(ValueARange) &&
                        RangeIsInactive(ValueBRange) && RangeIsInactive(ValueCRange) &&
                        RangeIsInactive(SourceTimeRange) && RequiredTag == -1 && LocationTestX == 0 &&
                        LocationTestY == 0 && LocationTestZ == 0 && (!IsBox || !FilterByIdentifier);
  if (Inactive) return;
  // The source time is the same for all items, so it is tested once. If it fails, the loop drops
  // the whole list.
  const bool TimeFails = FailsRange(SourceTimeRange, SourceTime);
  int32_t Kept = 0;
  for (int32_t i = 0; i < Items.GetCount(); ++i) {
    const Item& Value = Items[i];
    if constexpr (IsBox) {
      if (FilterByIdentifier && !IsIdentifierListed(Value.Identifier)) continue;
    }
    if constexpr (IsPair) {
      if (FailsLengthRange(Vector1LengthRange, Value.Vector1)) continue;
    }
    // For pair items this measures VelocityA alone, not the velocity relative to VelocityB that
    // entry generation uses.
    if (FailsLengthRange(ItemSpeedRange, ItemVelocity(Value))) continue;
    if (FailsRange(ScalarARange, Value.ScalarA)) continue;
    if (FailsRange(ValueARange, Value.ValueA) || FailsRange(ValueBRange, Value.ValueB) ||
        FailsRange(ValueCRange, Value.ValueC))
      continue;
    if (TimeFails) continue;
    if (RequiredTag != -1 && RequiredTag != Value.Tag) continue;
    // One failing axis is enough to drop the item. In mode 1 an item therefore has to lie outside
    // the limits on each tested axis to stay, not merely outside the box they form together.
    if (FailsAxis(LocationFilterMode, LocationTestX, LocationRangeX, Value.Position.x) ||
        FailsAxis(LocationFilterMode, LocationTestY, LocationRangeY, Value.Position.y) ||
        FailsAxis(LocationFilterMode, LocationTestZ, LocationRangeZ, Value.Position.z))
      continue;
    // Closes the gaps in place and keeps the order. Kept never exceeds i, so no unread item is
    // overwritten, and the test avoids copying an item onto itself. If items 1 and 3 of five fail,
    // items 0, 2 and 4 end up in slots 0 to 2 and the last two slots are removed below.
    if (Kept != i) std::memcpy(static_cast<void*>(&Items[Kept]), &Value, sizeof(Item));
    ++Kept;
  }
  if (Kept < Items.GetCount()) Items.RemoveAt(Kept, Items.GetCount() - Kept, true);
}

void SpatialQueryProvider::FilterPairItems(DynArray<PairItem>& Items) const { FilterItems(Items); }
void SpatialQueryProvider::FilterBoxItems(DynArray<BoxItem>& Items) const { FilterItems(Items); }
void SpatialQueryProvider::FilterPointItems(DynArray<PointItem>& Items) const { FilterItems(Items); }

// ---- Thinning and cap.

template <typename Item>
void CapItemCount(DynArray<Item>& Items, int32_t Cap) {
  const int32_t Count = Items.GetCount();
  // A cap of zero or less means no cap here, and a list already within the cap is left as it is.
  if (Cap <= 0 || Cap >= Count) return;
  DynArray<Item> Capped;
  Capped.Reserve(Cap);
  // Picks evenly spaced items instead of cutting off the tail. For 10 items and a cap of 4 the
  // step is 2.5, and the positions 0, 2.5, 5 and 7.5 are floored to 0, 2, 5 and 7. The first item
  // is always kept, and the survivors keep their order.
  const float Step = float(Count) / float(Cap);
  for (int32_t j = 0; j < Cap; ++j) {
    int32_t Position = SpatialFloor(Step * float(j));
    // Float rounding in the step times j could carry a position past the last item for large
    // counts, so it is held inside the list.
    Position = Position < 0 ? 0 : (Position >= Count ? Count - 1 : Position);
    Capped.Add(Items[Position]);
  }
  Items = std::move(Capped);
}
// The template's body is in this source file, so other files can link only to the instantiations
// named here. A further item type needs its own line.
template void CapItemCount(DynArray<PairItem>&, int32_t);
template void CapItemCount(DynArray<BoxItem>&, int32_t);
template void CapItemCount(DynArray<PointItem>&, int32_t);

template <typename Item>
void SpatialQueryProvider::ThinItems(const DynArray<Item>& Items, DynArray<Item>& Out) {
  // Limits how many items share a cell of a box-shaped grid, then applies MaxItems. The grid path
  // appends to Out, so Out has to be empty on entry.
  const Vector3 Extent{GridMax.x - GridMin.x, GridMax.y - GridMin.y, GridMax.z - GridMin.z};
  auto ExtentUsable = [](float E) { return E > SpatialGridExtentLowerLimit && E < SpatialGridExtentUpperLimit; };
  // The size checks come before any division by a cell size and keep the extents within limits.
  // The comparisons are written so that a NaN extent also counts as unusable. Without a usable
  // grid, or with a single item, only the cap is applied.
  const bool Usable = UseGrid && ExtentUsable(Extent.x) && ExtentUsable(Extent.y) && ExtentUsable(Extent.z) &&
                      CellSize.x >= SpatialGridMinCellSize && CellSize.y >= SpatialGridMinCellSize &&
                      CellSize.z >= SpatialGridMinCellSize && Items.GetCount() > 1;
  if (!Usable) {
    Out = Items;
    CapItemCount(Out, MaxItems);
    return;
  }
  // Rounds the number of cells up, so that the cells cover the whole extent. An extent of 10 with
  // cells of 4 needs 3 cells.
  auto CellCount = [](float E, float C) { return -(NearestInt32(SpatialGridCeilTerm - 2.0f * E / C) >> 1); };
  const int32_t Nx = CellCount(Extent.x, CellSize.x);
  const int32_t Ny = CellCount(Extent.y, CellSize.y);
  const int32_t Nz = CellCount(Extent.z, CellSize.z);
  // Cells rounded up usually cover more than the extent, and the surplus is shared between both
  // sides. Three cells of 4 over an extent of 10 leave 2, so bounds of 0 to 10 become -1 to 11.
  const Vector3 Widen{(float(Nx) * CellSize.x - Extent.x) * SpatialGridHalf,
                      (float(Ny) * CellSize.y - Extent.y) * SpatialGridHalf,
                      (float(Nz) * CellSize.z - Extent.z) * SpatialGridHalf};
  // The widened bounds replace the provider's own GridMin and GridMax. Up to rounding, they then
  // span whole cells, so a later pass has nothing more to widen.
  GridMin = {GridMin.x - Widen.x, GridMin.y - Widen.y, GridMin.z - Widen.z};
  GridMax = {GridMax.x + Widen.x, GridMax.y + Widen.y, GridMax.z + Widen.z};

  Int32MultiMap Cells;
  const float FactorX = SpatialGridMinCellSize / CellSize.x;
  for (int32_t i = 0; i < Items.GetCount(); ++i) {
    const Vector3& P = Items[i].Position;
    // Items outside the widened box are dropped altogether, not moved to the nearest cell. Written
    // as a negated test, it drops NaN positions too.
    if (!(GridMin.x <= P.x && P.x <= GridMax.x && GridMin.y <= P.y && P.y <= GridMax.y && GridMin.z <= P.z &&
          P.z <= GridMax.z))
      continue;
    const int32_t Ix = int32_t((P.x - GridMin.x) * FactorX);
    const int32_t Iy = int32_t((P.y - GridMin.y) / CellSize.y);
    const int32_t Iz = int32_t((P.z - GridMin.z) / CellSize.z);
    // The test above lets the upper faces through, but a point on one gets an index one past the
    // last cell. With bounds of -1 to 11 and cells of 4, y = 11 gives 12 / 4 = 3, outside cells 0
    // to 2, and is dropped. Without this check its key would fall into a cell of the next row.
    if (Ix >= Nx || Iy >= Ny || Iz >= Nz) continue;
    // Gives each cell its own key, which holds because each index is below its count. With 3 by 2
    // cells per layer, cell (1, 1, 1) gets 1 + 3 + 6 = 10. The value stored is the item's position
    // in Items.
    Cells.Add(Ix + Nx * Iy + Nx * Ny * Iz, i);
  }
  DynArray<int32_t> Keys;
  Cells.GetDistinctKeys(Keys);
  DynArray<int32_t> Positions;
  // Out is filled cell by cell, so it no longer follows the order SortItems produced across the
  // whole list.
  for (int32_t Key : Keys) {
    Positions.Reset();
    const int32_t Found = Cells.FindValues(Key, Positions, false);
    // A MaxItemsPerCell of zero or less makes the loop below take nothing, which empties the
    // result.
    const int32_t Taken = MaxItemsPerCell < Found ? MaxItemsPerCell : Found;
    for (int32_t k = 0; k < Taken; ++k) Out.Add(Items[Positions[k]]);
  }
  // Since Out is grouped by cell, the evenly spaced picks of the cap are spread over the cells
  // instead of exhausting the first ones.
  CapItemCount(Out, MaxItems);
}

void SpatialQueryProvider::ThinBoxItems(const DynArray<BoxItem>& Items, DynArray<BoxItem>& Out) {
  ThinItems(Items, Out);
}
void SpatialQueryProvider::ThinPairItems(const DynArray<PairItem>& Items, DynArray<PairItem>& Out) {
  ThinItems(Items, Out);
}

// ---- Updates.

template <typename Item>
void SpatialQueryProvider::RunUpdate(SpatialQueryInstanceState& State, DynArray<Item>& Items) {
  // One pass per source that reports this kind, and each pass works on the full list gathered from
  // all sources. With two such sources an item can therefore yield entries twice, with different
  // times and source positions.
  for (int32_t s = 0; s < Sources.GetCount(); ++s) {
    const SpatialSourceEntry& Entry = Sources[s];
    if (!Entry.Source || !SourceReports(*Entry.Source, static_cast<const Item*>(nullptr))) continue;
    const float Time = Entry.Source->CurrentTime;
    // A source whose time has not passed zero generates nothing, and neither does a MaxItems of
    // zero or less, although CapItemCount alone would read that as unlimited. The list can also
    // become empty during an earlier pass, because the filter works in place.
    if (Items.IsEmpty() || !(Time > 0.0f) || MaxItems <= 0) continue;
    if constexpr (std::is_same_v<Item, PointItem>) {
      FilterPointItems(Items);
    } else if constexpr (std::is_same_v<Item, BoxItem>) {
      FilterBoxItems(Items);
    } else {
      FilterPairItems(Items);
    }
    // Sorting has to follow the filter and precede the thinning, because the thinning chooses
    // items by their position in the list.
    SortItems(Items, SortMode);
    // Thinning goes into a separate list so that Items stays complete for the passes of later
    // sources.
    DynArray<Item> Working;
    if constexpr (std::is_same_v<Item, PointItem>) {
      // Point items skip the grid and are only capped.
      Working = Items;
      CapItemCount(Working, MaxItems);
      for (const Item& Value : Working) GeneratePointEntries(Entry, Value, State, Time, s);
    } else if constexpr (std::is_same_v<Item, BoxItem>) {
      ThinBoxItems(Items, Working);
      for (const Item& Value : Working) GenerateBoxEntries(Entry, Value, State, Time, s);
    } else {
      ThinPairItems(Items, Working);
      for (const Item& Value : Working) GeneratePairEntries(Entry, Value, State, Time, s);
    }
  }
}

bool SpatialQueryProvider::RunPairUpdate(SpatialQueryInstanceState& State) {
  RunUpdate(State, PairItems);
  return false;
}
bool SpatialQueryProvider::RunBoxUpdate(SpatialQueryInstanceState& State) {
  RunUpdate(State, BoxItems);
  return false;
}
bool SpatialQueryProvider::RunPointUpdate(SpatialQueryInstanceState& State) {
  RunUpdate(State, PointItems);
  return false;
}

// ---- Entry generation.

template <typename Item>
int32_t SpatialQueryProvider::GenerateEntries(const SpatialSourceEntry& Source, const Item& Value,
                                              SpatialQueryInstanceState& State, float GenerationTime,
                                              int32_t SourcePosition) const {
  constexpr bool IsPair = std::is_same_v<Item, PairItem>;
  constexpr bool IsBox = std::is_same_v<Item, BoxItem>;
  const float Time = Source.Source ? Source.Source->CurrentTime : 0.0f;
  if (Time - GenerationTime > MaxLatency) return 0;

  // The count range in 64 bits, so that no setting wraps it.
  const int64_t Low = TruncateClamped(EntriesPerItemMin);
  // A maximum below the minimum is raised to it, so the spread is never negative. Both limits are
  // truncated: 2.9 counts as 2.
  const int64_t High =
      TruncateClamped(EntriesPerItemMax > EntriesPerItemMin ? EntriesPerItemMax : EntriesPerItemMin);
  const int64_t Spread = High - Low;
  int64_t Extra = 0;
  if (Spread + 1 > 0) {
    const int64_t Drawn = TruncateClamped(SpatialRandom() * float(Spread + 1));
    // Draws evenly from Low to High inclusive. For 2 to 5 the spread is 3, and a draw of 0.6 gives
    // 0.6 * 4 = 2.4, truncated to 2, so 4 entries are wanted. A draw of exactly 1 would give 4 and
    // is held at 3.
    Extra = Spread < Drawn ? Spread : Drawn;
  }
  int64_t Wanted = Low + Extra;
  if (Wanted > SpatialMaxAttemptsPerItem) Wanted = SpatialMaxAttemptsPerItem;
  // The limit applies to the whole update: the room shrinks as earlier items and sources fill the
  // same state. Once it is used up, later items get no attempts.
  const int64_t Room = int64_t(SpatialMaxEntriesPerUpdate) - State.EntryPositions.GetCount();
  if (Wanted > Room) Wanted = Room;
  const int32_t Attempts = Wanted > 0 ? int32_t(Wanted) : 0;
  const float Chance = EntryChance < 0.0f ? 0.0f : (EntryChance > SpatialUnit ? SpatialUnit : EntryChance);
  // Swapped offset limits are put in order here. The random speed below is treated differently: a
  // Max under Min gives a span of 0, so the speed is then Min.
  const float OffsetLow = std::fmin(PositionOffsetRange.Min, PositionOffsetRange.Max);
  const float OffsetSpan = std::fmax(PositionOffsetRange.Min, PositionOffsetRange.Max) - OffsetLow;
  const float SpeedLow = RandomSpeedRange.Min;
  const float SpeedSpan = std::fmax(RandomSpeedRange.Min, RandomSpeedRange.Max) - SpeedLow;

  int32_t Appended = 0;
  for (int32_t Attempt = 0; Attempt < Attempts; ++Attempt) {
    // The number drawn above counts attempts, and each passes this test on its own, so an item may
    // yield fewer entries or none. A draw equal to the chance passes.
    if (SpatialRandom() > Chance) continue;
    float Offset[3];
    for (float& Axis : Offset) {
      // Each axis draws its own sign and distance. A range of 10 to 20 thus places the entry 10 to
      // 20 units away on either side along each axis, never nearer.
      const float Sign = int32_t(2.0f * SpatialRandom()) == 0 ? -1.0f : 1.0f;
      Axis = Sign * (SpatialRandom() * OffsetSpan + OffsetLow);
    }
    const float MinV[3] = {VelocityOffsetMin.x, VelocityOffsetMin.y, VelocityOffsetMin.z};
    const float MaxV[3] = {VelocityOffsetMax.x, VelocityOffsetMax.y, VelocityOffsetMax.z};
    float VelocityOffset[3];
    for (int32_t a = 0; a < 3; ++a) {
      const float Lo = std::fmin(MinV[a], MaxV[a]);
      VelocityOffset[a] = SpatialRandom() * (std::fmax(MinV[a], MaxV[a]) - Lo) + Lo;
    }
    Vector3 Random{};
    // Takes a point in a cube around the origin and scales it to unit length, unless it is too
    // close to the centre to be normalised. The components draw in the order z, y, x; changing
    // that order changes which random number reaches which axis.
    auto RandomDirection = [&] {
      Vector3 D;
      D.z = 2.0f * SpatialRandom() - SpatialUnit;
      D.y = 2.0f * SpatialRandom() - SpatialUnit;
      D.x = 2.0f * SpatialRandom() - SpatialUnit;
      return NormalisedAboveThreshold(D);
    };
    if (RandomVelocityMode == 0 || RandomVelocityMode == 1) {
      const Vector3 D = RandomDirection();
      const float Speed = SpatialRandom() * SpeedSpan + SpeedLow;
      Random = {Speed * D.x, Speed * D.y, Speed * D.z};
      if (RandomVelocityMode == 1) {
        const float Factor =
            double(SpatialRandom()) >= SpatialRandomFactorThreshold ? SpatialRandomFactorHigh : SpatialRandomFactorLow;
        Random = {Random.x * Factor, Random.y * Factor, Random.z * Factor};
      }
    } else if (IsPair && RandomVelocityMode == 2) {
      // The outer condition does not stop the body from being compiled for other item types, which
      // have no Axis. The inner one does. For those types mode 2 adds no random velocity, as do
      // modes without a branch here.
      if constexpr (IsPair) {
        Vector3 D;
        SampleConeDirection(D, Value.Axis, ConeAngle * SpatialConeAngleFactor);
        D = NormalisedAboveThreshold(D);
        const float Speed = SpatialRandom() * SpeedSpan + SpeedLow;
        Random = {Speed * D.x, Speed * D.y, Speed * D.z};
      }
    }
    Vector3 Base;
    if constexpr (IsPair) {
      // Pairs pass on the velocity of one side relative to the other. With an inheritance of 0.5
      // and x velocities of 100 and 40, the entry gets 30.
      Base = {VelocityInheritance * (Value.VelocityA.x - Value.VelocityB.x),
              VelocityInheritance * (Value.VelocityA.y - Value.VelocityB.y),
              VelocityInheritance * (Value.VelocityA.z - Value.VelocityB.z)};
    } else {
      Base = {VelocityInheritance * Value.Velocity.x, VelocityInheritance * Value.Velocity.y,
              VelocityInheritance * Value.Velocity.z};
    }
    Vector3 V{Base.x + Random.x + VelocityOffset[0], Base.y + Random.y + VelocityOffset[1],
              Base.z + Random.z + VelocityOffset[2]};
    // Here zero is a real limit and a negative number means none, unlike in the item filters. A
    // Max of 0 therefore stops the entry completely.
    const bool HasLow = FinalSpeedRange.Min >= 0.0f;
    const bool HasHigh = FinalSpeedRange.Max >= 0.0f;
    const float Squared = SquaredLength(V);
    auto Rescale = [&](float Length) {
      // Keeps the direction and sets the speed. (3, 4, 0) with a Max of 2.5 becomes (0.6, 0.8, 0)
      // and then (1.5, 2, 0). A velocity too short to normalise is only multiplied, so a zero
      // velocity stays zero even when Min asks for more.
      const Vector3 N = NormalisedAboveThreshold(V);
      V = {N.x * Length, N.y * Length, N.z * Length};
    };
    if (HasLow && Squared < FinalSpeedRange.Min * FinalSpeedRange.Min) {
      Rescale(FinalSpeedRange.Min);
    } else if (HasHigh && Squared > FinalSpeedRange.Max * FinalSpeedRange.Max) {
      Rescale(FinalSpeedRange.Max);
    }

    const Vector3 Zero{};
    // The arrays run in parallel: position k in each describes the same entry. Each entry must add
    // exactly one element to each array its item kind uses, or all later entries would be shifted
    // against each other.
    State.EntryPositions.Add({Value.Position.x + Offset[0], Value.Position.y + Offset[1], Value.Position.z + Offset[2]});
    State.EntryVelocities.Add(V);
    State.ItemValuesA.Add(Value.ValueA);
    State.ItemValuesB.Add(Value.ValueB);
    State.ItemValuesC.Add(Value.ValueC);
    State.SourceIndices.Add(SourcePosition);
    State.EntryScalarsA.Add(SpatialEntryScalarA);
    State.EntryScalarsB.Add(SpatialEntryScalarB);
    State.EntryScalarsC.Add(SpatialEntryScalarC);
    State.ItemValuesD.Add(Value.Tag);
    SpatialWord4 Color;
    // Copies the bits unchanged into the four words, without converting any value.
    std::memcpy(Color.Words, SpatialEntryColor, sizeof(Color.Words));
    State.EntryColors.Add(Color);
    State.ItemVectors0.Add(Value.Position);
    if constexpr (IsPair) {
      State.ItemVectors1.Add(Value.Vector1);
      State.ItemVectors2.Add(Value.Axis);
      State.ItemVectors3.Add(Value.VelocityA);
      State.ItemVectors4.Add(Value.VelocityB);
      State.ItemVectors5.Add(Value.Vector5);
      State.ItemVectors6.Add(Value.Vector6);
      State.ItemScalarsA.Add(Value.ScalarA);
      State.ItemScalarsB.Add(Value.ScalarB);
    } else {
      // Fields that box and point items lack are filled with zeros so that these arrays keep the
      // same length as the positions.
      State.ItemVectors1.Add(Zero);
      State.ItemVectors2.Add(Zero);
      State.ItemVectors3.Add(Value.Velocity);
      State.ItemVectors4.Add(Zero);
      State.ItemVectors5.Add(Value.Vector5);
      State.ItemVectors6.Add(Zero);
      State.ItemScalarsA.Add(Value.ScalarA);
      State.ItemScalarsB.Add(0.0f);
    }
    State.ItemTimes.Add(Time);
    // These four arrays are filled by box items alone and stay empty in pair and point updates.
    // Lengths cannot mix, because one update handles a single kind and starts from an emptied
    // state.
    if constexpr (IsBox) {
      State.ItemVectors7.Add(Value.Vector7);
      State.ItemVectors4D.Add(Value.Vector4D);
      State.ItemVectors8.Add(Value.Vector8);
      State.ItemExtents.Add({Value.BoundsMax.x - Value.BoundsMin.x, Value.BoundsMax.y - Value.BoundsMin.y,
                             Value.BoundsMax.z - Value.BoundsMin.z});
    }
    ++Appended;
  }
  // Counts the entries actually added, which can be below the number of attempts.
  return Appended;
}

int32_t SpatialQueryProvider::GeneratePairEntries(const SpatialSourceEntry& Source, const PairItem& Item,
                                                  SpatialQueryInstanceState& State, float GenerationTime,
                                                  int32_t SourcePosition) const {
  return GenerateEntries(Source, Item, State, GenerationTime, SourcePosition);
}
int32_t SpatialQueryProvider::GenerateBoxEntries(const SpatialSourceEntry& Source, const BoxItem& Item,
                                                 SpatialQueryInstanceState& State, float GenerationTime,
                                                 int32_t SourcePosition) const {
  return GenerateEntries(Source, Item, State, GenerationTime, SourcePosition);
}
int32_t SpatialQueryProvider::GeneratePointEntries(const SpatialSourceEntry& Source, const PointItem& Item,
                                                   SpatialQueryInstanceState& State, float GenerationTime,
                                                   int32_t SourcePosition) const {
  return GenerateEntries(Source, Item, State, GenerationTime, SourcePosition);
}
