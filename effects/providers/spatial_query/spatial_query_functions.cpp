/*
 * Runs the provider's script functions on the processor and binds script requests to them. A
 * request is matched by name and exact pin counts against parallel tables, and the matching row
 * picks a body compiled for that function and for a constant or register id. Most bodies share one
 * accessor loop, which turns each id into an array index and lets a reader type gather the
 * element's words before they are spread over the outputs. The source time, id range and zero
 * value have bodies of their own. The name table must be filled before the first bind.
 */
#include "effects/providers/spatial_query/spatial_query_functions.h"

#include <array>
#include <climits>
#include <cstring>
#include <utility>

using F = SpatialQueryFunction;

namespace {

using S = SpatialQueryInstanceState;

// Out is a reference to the caller's cursor and moves on by the element's size in words, so
// successive calls pack their elements back to back: after a 12-byte vector the next element
// starts at word 3.
template <typename T>
void CopyElementWords(uint32_t*& Out, const DynArray<T>& Array, int32_t Index) {
  static_assert(sizeof(T) % 4 == 0);
  std::memcpy(Out, &Array[Index], sizeof(T));
  Out += sizeof(T) / 4;
}

// The fold keeps the smaller count at each step, so counts of 5, 3 and 5 give 3. An empty list
// would give INT32_MAX, so a reader must name at least one array.
template <typename... Arrays>
int32_t ShortestCount(const Arrays&... List) {
  int32_t Count = INT32_MAX;
  ((Count = List.GetCount() < Count ? List.GetCount() : Count), ...);
  return Count;
}

// One reader per accessor: the arrays it reads, in output order. The
// number of elements it may read is the shortest of them (0 when the
// tested array is empty).
#define SPATIAL_READER(Name, ...)                                                  \
  struct Name {                                                                  \
    static int32_t Count(const S& State) { return ShortestCount(__VA_ARGS__); } \
    static void Read(const S& State, int32_t Index, uint32_t* Out) {              \
      auto Copy = [&](const auto& Array) { CopyElementWords(Out, Array, Index); }; \
      (void)Copy;                                                                \
      ReadAll(Copy, __VA_ARGS__);                                                \
    }                                                                            \
  };

// The comma fold runs left to right, so the words land in the order in which the reader lists its
// arrays. Reordering a reader's arguments therefore reorders the script outputs.
template <typename Copy, typename... Arrays>
void ReadAll(Copy& Do, const Arrays&... List) {
  (Do(List), ...);
}

SPATIAL_READER(EntryPositionReader, State.EntryPositions)
SPATIAL_READER(ItemVector2Reader, State.ItemVectors2)
SPATIAL_READER(EntryVelocityReader, State.EntryVelocities)
SPATIAL_READER(ItemVector5Reader, State.ItemVectors5)
SPATIAL_READER(ItemValueAReader, State.ItemValuesA)
SPATIAL_READER(ItemValueBReader, State.ItemValuesB)
SPATIAL_READER(ItemValueCReader, State.ItemValuesC)
SPATIAL_READER(EntryColorReader, State.EntryColors)
SPATIAL_READER(EntryScalarAReader, State.EntryScalarsA)
SPATIAL_READER(EntryScalarBReader, State.EntryScalarsB)
SPATIAL_READER(EntryScalarCReader, State.EntryScalarsC)
SPATIAL_READER(ItemExtraVectorsReader, State.ItemVectors7, State.ItemVectors4D, State.ItemVectors8)
SPATIAL_READER(ItemExtentReader, State.ItemVectors7, State.ItemExtents)
SPATIAL_READER(ItemValueDReader, State.ItemValuesD)
SPATIAL_READER(ItemAllValuesReader, State.ItemVectors0, State.ItemVectors1, State.ItemVectors2, State.ItemVectors3,
               State.ItemVectors4, State.ItemVectors5, State.ItemVectors6, State.ItemScalarsA, State.ItemScalarsB,
               State.ItemTimes)
SPATIAL_READER(ItemMainValuesReader, State.ItemVectors0, State.ItemVectors3, State.ItemVectors5,
               State.ItemScalarsA, State.ItemTimes)
#undef SPATIAL_READER

// GetItemExtent reads the extents only; ItemVectors7 stays its tested array.
struct ItemExtentOnlyReader {
  // The count still covers ItemVectors7 and ItemExtents together, so an empty ItemVectors7 blocks
  // the read even when extents exist.
  static int32_t Count(const S& State) { return ItemExtentReader::Count(State); }
  static void Read(const S& State, int32_t Index, uint32_t* Out) { CopyElementWords(Out, State.ItemExtents, Index); }
};

// Maps a function to its reader and output count. Outputs must equal the words that the reader
// copies, because RunAccessor sizes its word buffer by it and the copy has no bounds check. The
// primary template is left undefined, so a function without a row fails to compile if it reaches
// the accessor path.
template <F Function>
struct ReaderOf;
template <> struct ReaderOf<F::GetEntryPosition> { using Type = EntryPositionReader; static constexpr int32_t Outputs = 3; };
template <> struct ReaderOf<F::GetItemVector2> { using Type = ItemVector2Reader; static constexpr int32_t Outputs = 3; };
template <> struct ReaderOf<F::GetEntryVelocity> { using Type = EntryVelocityReader; static constexpr int32_t Outputs = 3; };
template <> struct ReaderOf<F::GetItemVector5> { using Type = ItemVector5Reader; static constexpr int32_t Outputs = 3; };
template <> struct ReaderOf<F::GetItemValueA> { using Type = ItemValueAReader; static constexpr int32_t Outputs = 1; };
template <> struct ReaderOf<F::GetItemValueB> { using Type = ItemValueBReader; static constexpr int32_t Outputs = 1; };
template <> struct ReaderOf<F::GetItemValueC> { using Type = ItemValueCReader; static constexpr int32_t Outputs = 1; };
template <> struct ReaderOf<F::GetEntryColor> { using Type = EntryColorReader; static constexpr int32_t Outputs = 4; };
template <> struct ReaderOf<F::GetEntryScalarA> { using Type = EntryScalarAReader; static constexpr int32_t Outputs = 1; };
template <> struct ReaderOf<F::GetEntryScalarB> { using Type = EntryScalarBReader; static constexpr int32_t Outputs = 1; };
template <> struct ReaderOf<F::GetEntryScalarC> { using Type = EntryScalarCReader; static constexpr int32_t Outputs = 1; };
template <> struct ReaderOf<F::GetItemExtraVectors> { using Type = ItemExtraVectorsReader; static constexpr int32_t Outputs = 10; };
template <> struct ReaderOf<F::GetItemExtent> { using Type = ItemExtentOnlyReader; static constexpr int32_t Outputs = 3; };
template <> struct ReaderOf<F::GetItemValueD> { using Type = ItemValueDReader; static constexpr int32_t Outputs = 1; };
// Seven vectors of three words, two scalars and the time: 7 * 3 + 2 + 1 = 24.
template <> struct ReaderOf<F::GetItemAllValues> { using Type = ItemAllValuesReader; static constexpr int32_t Outputs = 24; };
template <> struct ReaderOf<F::GetItemMainValues> { using Type = ItemMainValuesReader; static constexpr int32_t Outputs = 11; };

const S* DecodeState(VmContext& Context) { return static_cast<const S*>(VmContext::ReadUserData(Context)); }

// The choice between constant and register is made when the function is bound, so the instance
// loop carries no test for it.
template <bool ConstantId>
void DecodeId(VmInputOperand& Id, VmContext& Context) {
  if constexpr (ConstantId) {
    VmContext::DecodeInputAsConstant(Id, Context);
  } else {
    VmContext::DecodeInputAsRegister(Id, Context);
  }
}

template <int32_t N>
void DecodeOutputs(VmOutputOperand (&Out)[N], VmContext& Context) {
  for (VmOutputOperand& Output : Out) VmContext::DecodeOutputOperand(Output, Context);
}

// Shared loop of the array accessors. All operands are decoded before the state is tested, so the
// early returns leave the context just past this call's operands. Outputs are addressed by
// instance number rather than by stepping, which lets an instance be skipped without shifting the
// later ones.
template <typename Reader, int32_t N, bool ConstantId>
void RunAccessor(const SpatialQueryProvider& Provider, VmContext& Context) {
  const S* State = DecodeState(Context);
  VmInputOperand Id;
  DecodeId<ConstantId>(Id, Context);
  VmOutputOperand Out[N];
  DecodeOutputs(Out, Context);
  if (!State) return;
  const int32_t Count = Reader::Count(*State);
  if (Count <= 0) return;
  // Lane i of output k lies at Lanes[k] + i * Steps[k] (step 0: the
  // operand's scratch, for a discarded output).
  uint8_t* Lanes[N];
  size_t Steps[N];
  for (int32_t k = 0; k < N; ++k) {
    Lanes[k] = Out[k].Address;
    Steps[k] = size_t(4 * Out[k].Wanted);
  }
  const uint32_t Base = uint32_t(Provider.EntryIdBase);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    // Ids start at EntryIdBase + 1. With base 10 and 3 elements, ids 11 to 13 give indices 0 to 2,
    // while 10 gives -1 and 14 gives 3, both skipped. The subtraction is unsigned so that extreme
    // ids wrap instead of overflowing a signed integer.
    const int32_t Index = int32_t(uint32_t(ReadIntLane(Id)) - Base - 1u);
    // The id lane has already been read at this point, so skipping keeps the ids and instances
    // aligned.
    if (Index < 0 || Index >= Count) continue;
    uint32_t Words[N];
    Reader::Read(*State, Index, Words);
    for (int32_t k = 0; k < N; ++k) std::memcpy(Lanes[k] + size_t(i) * Steps[k], &Words[k], 4);
  }
}

}  // namespace

// Each function takes one branch at compile time. The special cases must consume the same operands
// as their pin counts declare, even those whose value they do not use.
template <SpatialQueryFunction Function, bool ConstantId>
void SpatialQueryFunctionBody(SpatialQueryProvider& Provider, VmContext& Context) {
  if constexpr (Function == F::GetSourceTime) {
    (void)DecodeState(Context);
    VmOutputOperand Out;
    VmContext::DecodeOutputOperand(Out, Context);
    // Only one lane is written, however many instances run. The state is decoded but not tested,
    // so the time is written even for a null handle.
    if (Context.InstanceCount > 0) WriteLane(Out, Provider.SourceTime);
  } else if constexpr (Function == F::GetEntryIdRange) {
    const S* State = DecodeState(Context);
    VmInputOperand Unused;
    DecodeId<ConstantId>(Unused, Context);
    VmOutputOperand Out[3];
    DecodeOutputs(Out, Context);
    if (Context.InstanceCount <= 0) return;
    const int32_t Count = State ? State->EntryPositions.GetCount() : 0;
    // The range is reported only if the provider is enabled, was updated this tick and has
    // entries. Otherwise, and also for a null state, three zeros are written rather than leaving
    // the outputs alone.
    const bool Has = Provider.Enabled && Provider.UpdatedThisTick && Count > 0;
    // With base 10 and 3 entries this writes 11, 13 and 3: first id, last id and count, the same
    // ids that RunAccessor accepts.
    WriteLane(Out[0], Has ? Provider.EntryIdBase + 1 : 0);
    WriteLane(Out[1], Has ? Provider.EntryIdBase + Count : 0);
    WriteLane(Out[2], Has ? Count : 0);
  } else if constexpr (Function == F::GetZeroValue) {
    const S* State = DecodeState(Context);
    VmInputOperand Unused;
    DecodeId<ConstantId>(Unused, Context);
    VmOutputOperand Out;
    VmContext::DecodeOutputOperand(Out, Context);
    // Follows the accessors in leaving the outputs untouched without a state or entries, but the
    // id itself is not checked against a range.
    if (!State || State->EntryPositions.IsEmpty()) return;
    for (int32_t i = 0; i < Context.InstanceCount; ++i) WriteLane(Out, int32_t(0));
  } else {
    constexpr F Read = Function == F::GetItemMainValuesB ? F::GetItemMainValues : Function;
    RunAccessor<typename ReaderOf<Read>::Type, ReaderOf<Read>::Outputs, ConstantId>(Provider, Context);
  }
}

// Names, texts and pin counts are parallel tables indexed by SpatialQueryFunction. A new function
// must take the same position in the enum and in each table.
InternedName SpatialQueryFunctionNames[SpatialQueryFunctionCount];
const char* const SpatialQueryFunctionTexts[SpatialQueryFunctionCount] = {
    "GetEntryPosition", "GetItemVector2",      "GetEntryVelocity", "GetItemVector5",   "GetItemValueA",
    "GetItemValueB",    "GetItemValueC",       "GetEntryIdRange",  "GetZeroValue",     "GetEntryColor",
    "GetSourceTime",    "GetEntryScalarA",     "GetEntryScalarB",  "GetEntryScalarC",  "GetItemExtraVectors",
    "GetItemExtent",    "GetItemValueD",       "GetItemAllValues", "GetItemMainValues", "GetItemMainValuesB"};

// The output counts must agree with ReaderOf for the array accessors, since the bound body decodes
// that many outputs whatever the request holds.
const SpatialQueryFunctionPins SpatialQueryPinCounts[SpatialQueryFunctionCount] = {
    {2, 3}, {2, 3}, {2, 3}, {2, 3}, {2, 1}, {2, 1}, {2, 1},  {2, 3},  {2, 1},  {2, 4},
    {1, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 10}, {2, 3}, {2, 1}, {2, 24}, {2, 11}, {2, 11}};

namespace {

using BindRow = void (*)(SpatialQueryProvider&, bool, VmBoundFunction&);

template <F Function>
void BindRowOf(SpatialQueryProvider& Provider, bool ConstantId, VmBoundFunction& Out) {
  // The second main-values name shares the first one's two classes; the
  // source time has one class.
  constexpr F Class = Function == F::GetItemMainValuesB ? F::GetItemMainValues : Function;
  // An ordinary if, so both variants are compiled for each function. The source time has no id to
  // read and uses the constant variant throughout.
  if (Function == F::GetSourceTime || ConstantId) {
    HandOverBoundCall<SpatialQueryBinding<Class, true>>(Out, &Provider);
  } else {
    HandOverBoundCall<SpatialQueryBinding<Class, false>>(Out, &Provider);
  }
}

// Expands to one function pointer per enum value, so that a row number known only at run time can
// select a template instance.
template <int32_t... K>
constexpr auto MakeBindRows(std::integer_sequence<int32_t, K...>) {
  return std::array<BindRow, sizeof...(K)>{&BindRowOf<F(K)>...};
}
constexpr auto SpatialBindRows = MakeBindRows(std::make_integer_sequence<int32_t, SpatialQueryFunctionCount>{});

}  // namespace

// Searches the rows for the requested name. A row whose name fits but whose pin counts differ is
// passed over, and as no two texts are equal the search then ends in Unbind.
void BindSpatialQueryFunction(SpatialQueryProvider& Provider, const VmFunctionBindingRequest& Request,
                              VmBoundFunction& Out) {
  for (int32_t k = 0; k < SpatialQueryFunctionCount; ++k) {
    if (Request.Name != SpatialQueryFunctionNames[k] ||
        Request.ConstantInputs.GetCount() != SpatialQueryPinCounts[k].Inputs ||
        Request.NumOutputs != SpatialQueryPinCounts[k].Outputs)
      continue;
    // Input 0 is the state and input 1 the id. The count test protects the source time, which has
    // one input only.
    const bool ConstantId = Request.ConstantInputs.GetCount() > 1 && Request.ConstantInputs[1] != 0;
    SpatialBindRows[size_t(k)](Provider, ConstantId, Out);
    return;
  }
  Out.Unbind();
}

void SpatialQueryProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*,
                                                VmBoundFunction& Out) {
  BindSpatialQueryFunction(*this, Request, Out);
}

// Every function in both variants, for callers that name a body directly.
#define SPATIAL_INSTANTIATE(Name)                                                                  \
  template void SpatialQueryFunctionBody<F::Name, true>(SpatialQueryProvider&, VmContext&);  \
  template void SpatialQueryFunctionBody<F::Name, false>(SpatialQueryProvider&, VmContext&);
// The header only declares the body template, so a new function needs a line here for callers in
// other files that name its body.
SPATIAL_INSTANTIATE(GetEntryPosition)
SPATIAL_INSTANTIATE(GetItemVector2)
SPATIAL_INSTANTIATE(GetEntryVelocity)
SPATIAL_INSTANTIATE(GetItemVector5)
SPATIAL_INSTANTIATE(GetItemValueA)
SPATIAL_INSTANTIATE(GetItemValueB)
SPATIAL_INSTANTIATE(GetItemValueC)
SPATIAL_INSTANTIATE(GetEntryIdRange)
SPATIAL_INSTANTIATE(GetZeroValue)
SPATIAL_INSTANTIATE(GetEntryColor)
SPATIAL_INSTANTIATE(GetSourceTime)
SPATIAL_INSTANTIATE(GetEntryScalarA)
SPATIAL_INSTANTIATE(GetEntryScalarB)
SPATIAL_INSTANTIATE(GetEntryScalarC)
SPATIAL_INSTANTIATE(GetItemExtraVectors)
SPATIAL_INSTANTIATE(GetItemExtent)
SPATIAL_INSTANTIATE(GetItemValueD)
SPATIAL_INSTANTIATE(GetItemAllValues)
SPATIAL_INSTANTIATE(GetItemMainValues)
SPATIAL_INSTANTIATE(GetItemMainValuesB)
#undef SPATIAL_INSTANTIATE
