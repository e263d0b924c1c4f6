// The twenty script functions over a hand-built context (constant and
// register ids, empty arrays, ids outside the range, the id range and the
// source time), and the binder's exact pin counts and classes.
#include "effects/providers/spatial_query/spatial_query_functions.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "host/testing/vm_call_harness.h"

namespace {

using F = SpatialQueryFunction;

// Each test runs function bodies over three hand-filled entries and checks which output lanes were
// written and that the operands were consumed. Call lays out the state handle, the id operand and
// the output registers; Run executes one body on that harness and compares the consumed codes. The
// binding test goes through BindExternalFunction instead and looks at the class it leaves in the
// output. Tests change the provider's id base and update flag and the state's arrays in place, so
// the steps within a test depend on their order.
class SpatialQueryFunctionsTest : public ::testing::Test {
 protected:
  // Values are derived from the entry number so that a wrong index shows up: entry 1 has position
  // (2, 20, 200) and ItemValuesA 2.5. Arrays 21 to 24 stay empty here; AddBoxArrays fills them.
  void SetUp() override {
    Provider = ConstructObject<SpatialQueryProvider>(GetDefaultObjectOwner());
    // The first id is the base plus one, so id 11 reads index 11 - 9 - 1 = 1.
    Provider->EntryIdBase = 9;  // ids 10, 11, 12
    for (int32_t e = 0; e < 3; ++e) {
      const float V = float(e + 1);
      State.EntryPositions.Add({V, V * 10, V * 100});
      State.EntryVelocities.Add({-V, 0, 0});
      State.ItemValuesA.Add(V + 0.5f);
      State.ItemValuesB.Add(V + 0.25f);
      State.ItemValuesC.Add(V + 0.125f);
      State.SourceIndices.Add(e);
      State.EntryScalarsA.Add(1.0f);
      State.EntryScalarsB.Add(0.7f);
      State.EntryScalarsC.Add(0.3f);
      State.ItemValuesD.Add(100 + e);
      // The colour is stored as raw words, the last one being the entry number, so tests compare
      // its bits and not its float value.
      State.EntryColors.Add({{1u, 2u, 3u, uint32_t(e)}});
      DynArray<Vector3>* Vectors[] = {&State.ItemVectors0, &State.ItemVectors1, &State.ItemVectors2,
                                      &State.ItemVectors3, &State.ItemVectors4, &State.ItemVectors5,
                                      &State.ItemVectors6};
      // X names the array, Y the entry and Z is X negated, so a swapped array, entry or component
      // changes the result.
      for (int32_t k = 0; k < 7; ++k) Vectors[k]->Add({float(k), V, -float(k)});
      State.ItemScalarsA.Add(V * 2);
      State.ItemScalarsB.Add(V * 3);
      State.ItemTimes.Add(5.0f);
    }
  }
  // Appends one element per entry to arrays 21 to 24. A second call would leave six elements there
  // against three entries, so call it once per test.
  void AddBoxArrays() {
    for (int32_t e = 0; e < 3; ++e) {
      State.ItemVectors7.Add({7, 7, float(e)});
      State.ItemVectors4D.Add({{4u, 4u, 4u, uint32_t(e)}});
      State.ItemVectors8.Add({8, 8, float(e)});
      State.ItemExtents.Add({1, 2, float(e)});
    }
  }

  // A call of Function with ids in registers (one per instance) or one
  // constant id.
  VmCallHarness Call(F Function, std::vector<int32_t> Ids, bool Constant, int32_t Outputs) {
    // The number of ids is the number of instances, also for a constant id, where the ids after
    // the first serve only as a count.
    VmCallHarness Harness(int32_t(Ids.size()));
    Harness.Handle(0, {&State});
    // GetSourceTime has no id input; an operand laid out here would stay unread and fail the
    // consumed-codes check in Run.
    if (Function != F::GetSourceTime) {
      if (Constant) {
        // Needs at least one id, so a constant call with no instances has to build its harness
        // directly.
        Harness.ConstantInt(Ids[0]);
      } else {
        Harness.Ints(Ids);
      }
    }
    // One output register per float component: a float3 takes three, a float4 four.
    Harness.Outputs(Outputs);
    return Harness;
  }
  // Constant must match the flag given to Call, since it decides how the body decodes the id
  // operand. GetSourceTime is the exception: it has no such operand, so either flag to Call will
  // do.
  template <F Function, bool Constant>
  void Run(VmCallHarness& Harness) {
    Harness.Run([&](VmContext& Context) { SpatialQueryFunctionBody<Function, Constant>(*Provider, Context); });
    EXPECT_EQ(Harness.Consumed, Harness.ExpectedCodes()) << "every operand is consumed";
  }

  SpatialQueryProvider* Provider = nullptr;
  SpatialQueryInstanceState State;
};

TEST_F(SpatialQueryFunctionsTest, AccessorsReadTheEntryTheIdNames) {
  // The ids are out of order to show that each lane follows its own id. Out takes the register
  // first and then the instance: Out(2, 1) is Z for id 12, entry 2, so 3 * 100 = 300.
  VmCallHarness Positions = Call(F::GetEntryPosition, {10, 12, 11}, false, 3);
  Run<F::GetEntryPosition, false>(Positions);
  EXPECT_EQ(Positions.Out(0, 0), 1.0f);
  EXPECT_EQ(Positions.Out(2, 1), 300.0f);
  EXPECT_EQ(Positions.Out(1, 2), 20.0f);

  // Id 11 is entry 1, which holds 100 + 1. The two zeros only make up three instances.
  VmCallHarness Same = Call(F::GetItemValueD, {11, 0, 0}, true, 1);
  Run<F::GetItemValueD, true>(Same);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Same.OutInt(0, i), 101) << "a constant id gives every instance its entry";

  // Id 12 is entry 2, whose words are 1, 2, 3 and 2.
  VmCallHarness Color = Call(F::GetEntryColor, {12}, false, 4);
  Run<F::GetEntryColor, false>(Color);
  EXPECT_EQ(Color.OutBits(0, 0), 1u);
  EXPECT_EQ(Color.OutBits(3, 0), 2u);

  // Seven float3 vectors and three scalars make 7 * 3 + 3 = 24 registers, so vector k starts at
  // register 3 * k and the scalars sit at 21, 22 and 23.
  VmCallHarness All = Call(F::GetItemAllValues, {10}, true, 24);
  Run<F::GetItemAllValues, true>(All);
  for (int32_t k = 0; k < 7; ++k) {
    EXPECT_EQ(All.Out(3 * k, 0), float(k));
    EXPECT_EQ(All.Out(3 * k + 2, 0), -float(k));
  }
  EXPECT_EQ(All.Out(21, 0), 2.0f);
  EXPECT_EQ(All.Out(22, 0), 3.0f);
  EXPECT_EQ(All.Out(23, 0), 5.0f);

  // Three float3 vectors and two scalars make 11 registers: 0 to 8 for the vectors, 9 for ScalarA
  // and 10 for the time. Id 11 is entry 1, so ScalarA is 2 * 2 = 4.
  VmCallHarness Main = Call(F::GetItemMainValues, {11}, false, 11);
  Run<F::GetItemMainValues, false>(Main);
  VmCallHarness MainB = Call(F::GetItemMainValuesB, {11}, false, 11);
  Run<F::GetItemMainValuesB, false>(MainB);
  for (int32_t k = 0; k < 11; ++k) EXPECT_EQ(Main.OutBits(k, 0), MainB.OutBits(k, 0)) << k;
  EXPECT_EQ(Main.Out(3, 0), 3.0f) << "ItemVectors3 follows ItemVectors0";
  EXPECT_EQ(Main.Out(6, 0), 5.0f) << "then ItemVectors5";
  EXPECT_EQ(Main.Out(9, 0), 4.0f);
}

TEST_F(SpatialQueryFunctionsTest, EmptyArraysAndIdsOutsideTheRangeWriteNothing) {
  // With base 9 the ids 9, 13 and -5 give the indices -1, 3 and -15, all outside 0 to 2. Id 11
  // gives index 1 and velocity X -2.
  VmCallHarness Outside = Call(F::GetEntryVelocity, {9, 13, -5, 11}, false, 3);
  Run<F::GetEntryVelocity, false>(Outside);
  for (int32_t i : {0, 1, 2}) EXPECT_EQ(Outside.OutBits(0, i), VmCallHarness::DefaultSentinel) << i;
  EXPECT_EQ(Outside.Out(0, 3), -2.0f) << "the instance after the skipped ones is still in its lane";

  // A float3, a float4 and a float3 make ten registers. Id 10 is a valid entry, yet nothing is
  // written while the arrays behind this function are empty.
  VmCallHarness Extra = Call(F::GetItemExtraVectors, {10}, false, 10);
  Run<F::GetItemExtraVectors, false>(Extra);
  EXPECT_EQ(Extra.OutBits(0, 0), VmCallHarness::DefaultSentinel) << "not box items: arrays 21 to 24 empty";
  AddBoxArrays();
  // The same harness runs again; its registers still held the sentinel, so the values checked next
  // come from this run.
  Run<F::GetItemExtraVectors, false>(Extra);
  EXPECT_EQ(Extra.Out(2, 0), 0.0f);
  // Register 6 is the last word of the four-word vector, which holds entry number 0.
  EXPECT_EQ(Extra.OutBits(6, 0), 0u);
  EXPECT_EQ(Extra.Out(7, 0), 8.0f);
  VmCallHarness Extent = Call(F::GetItemExtent, {12}, true, 3);
  Run<F::GetItemExtent, true>(Extent);
  EXPECT_EQ(Extent.Out(1, 0), 2.0f);
  EXPECT_EQ(Extent.Out(2, 0), 2.0f);

  // With no instances there is no lane to look at; the check is that Run still sees the operands
  // consumed.
  VmCallHarness None = Call(F::GetEntryPosition, {}, false, 3);
  Run<F::GetEntryPosition, false>(None);

  // Ids 1 and 2 are outside 10 to 12 and still give zero, so this function does not look at the
  // id. After the Reset below it writes nothing, so it does need entries.
  VmCallHarness Zero = Call(F::GetZeroValue, {1, 2}, false, 1);
  Run<F::GetZeroValue, false>(Zero);
  EXPECT_EQ(Zero.OutInt(0, 1), 0);
  State.Reset();
  VmCallHarness ZeroEmpty = Call(F::GetZeroValue, {1, 2}, false, 1);
  Run<F::GetZeroValue, false>(ZeroEmpty);
  EXPECT_EQ(ZeroEmpty.OutBits(0, 0), VmCallHarness::DefaultSentinel);
  // Id 10 was valid before the Reset; with no entries it writes nothing.
  VmCallHarness Empty = Call(F::GetEntryPosition, {10}, true, 3);
  Run<F::GetEntryPosition, true>(Empty);
  EXPECT_EQ(Empty.OutBits(0, 0), VmCallHarness::DefaultSentinel);
}

TEST_F(SpatialQueryFunctionsTest, IdRangeAndSourceTimeWriteTheFirstLaneOnly) {
  // The id range is reported only for a tick with an update, as the last run with this flag
  // cleared shows.
  Provider->UpdatedThisTick = true;
  VmCallHarness Range = Call(F::GetEntryIdRange, {0, 0}, false, 3);
  Run<F::GetEntryIdRange, false>(Range);
  EXPECT_EQ(Range.OutInt(0, 0), 10);
  EXPECT_EQ(Range.OutInt(1, 0), 12);
  EXPECT_EQ(Range.OutInt(2, 0), 3);
  EXPECT_EQ(Range.OutBits(0, 1), VmCallHarness::DefaultSentinel);

  Provider->EntryIdBase = -1;
  VmCallHarness First = Call(F::GetEntryIdRange, {0}, true, 3);
  Run<F::GetEntryIdRange, true>(First);
  EXPECT_EQ(First.OutInt(0, 0), 0);
  EXPECT_EQ(First.OutInt(1, 0), 2) << "base -1: ids 0 to n - 1";

  Provider->UpdatedThisTick = false;
  // The harness is reused on purpose: its third register held 3 from the run before, so a zero
  // proves that zeros are written and the output is not just skipped.
  Run<F::GetEntryIdRange, true>(First);
  EXPECT_EQ(First.OutInt(2, 0), 0) << "no update this tick: zeros";

  Provider->SourceTime = 4.5f;
  // The source time is written although UpdatedThisTick is false at this point, unlike the id
  // range.
  VmCallHarness Time = Call(F::GetSourceTime, {0, 0}, false, 1);
  Run<F::GetSourceTime, true>(Time);
  EXPECT_EQ(Time.Out(0, 0), 4.5f);
  EXPECT_EQ(Time.OutBits(0, 1), VmCallHarness::DefaultSentinel);

  // No instances: nothing is written, not even the first lane.
  VmCallHarness NoneRange(0);
  // Built without Call, which would read the first id of an empty list.
  NoneRange.Handle(0, {&State}).ConstantInt(0).Outputs(3);
  Run<F::GetEntryIdRange, true>(NoneRange);
  EXPECT_EQ(NoneRange.OutBits(0, 0), VmCallHarness::DefaultSentinel);
  VmCallHarness NoneTime(0);
  NoneTime.Handle(0, {&State}).Outputs(1);
  Run<F::GetSourceTime, true>(NoneTime);
  EXPECT_EQ(NoneTime.OutBits(0, 0), VmCallHarness::DefaultSentinel);
}

TEST_F(SpatialQueryFunctionsTest, AMissingStateConsumesTheOperandsAndWritesNothing) {
  VmCallHarness Missing(2);
  // The handle names index 3 while the list holds one state, so the body finds none. It must still
  // step over the id and output operands, or the code after the call would be read from the wrong
  // place.
  Missing.Handle(3, {&State}).Ints({10, 11}).Outputs(3);
  Run<F::GetEntryPosition, false>(Missing);
  EXPECT_EQ(Missing.OutBits(0, 0), VmCallHarness::DefaultSentinel);
}

// ---- Binding.

VmFunctionBindingRequest Request(F Function, std::vector<uint8_t> Constants, int32_t Outputs) {
  // Constants has one flag per input, the state handle first and then the id if the function takes
  // one.
  VmFunctionBindingRequest Out;
  Out.Name = SpatialQueryFunctionNames[int32_t(Function)];
  for (uint8_t Flag : Constants) Out.ConstantInputs.Add(Flag);
  Out.NumOutputs = Outputs;
  return Out;
}

template <F Function, bool Constant>
bool Holds(const VmBoundFunction& Bound) {
  // Each pair of function and flag is a type of its own, so the cast tells them apart. A null
  // instance casts to null and counts as not held.
  return dynamic_cast<const SpatialQueryBinding<Function, Constant>*>(Bound.GetInstance()) != nullptr;
}

TEST_F(SpatialQueryFunctionsTest, BindingNeedsTheExactCountsAndPicksTheClass) {
  VmBoundFunction Bound;
  // The second flag, for the id, picks the class: 1 gives the constant one, 0 the register one.
  Provider->BindExternalFunction(Request(F::GetEntryPosition, {1, 1}, 3), nullptr, Bound);
  EXPECT_TRUE((Holds<F::GetEntryPosition, true>(Bound)));
  Provider->BindExternalFunction(Request(F::GetEntryPosition, {1, 0}, 3), nullptr, Bound);
  EXPECT_TRUE((Holds<F::GetEntryPosition, false>(Bound))) << "binding replaces what the output held";
  // Bound still holds the previous binding here, so this also shows that a refused request clears
  // it.
  Provider->BindExternalFunction(Request(F::GetEntryPosition, {1, 0}, 4), nullptr, Bound);
  EXPECT_FALSE(Bound.IsBound()) << "other pin counts empty the output";
  Provider->BindExternalFunction(Request(F::GetEntryPosition, {1, 0, 0}, 3), nullptr, Bound);
  EXPECT_FALSE(Bound.IsBound());

  Provider->BindExternalFunction(Request(F::GetSourceTime, {0}, 1), nullptr, Bound);
  EXPECT_TRUE((Holds<F::GetSourceTime, true>(Bound))) << "one class whatever the flags";
  Provider->BindExternalFunction(Request(F::GetSourceTime, {1}, 1), nullptr, Bound);
  EXPECT_TRUE((Holds<F::GetSourceTime, true>(Bound)));

  Provider->BindExternalFunction(Request(F::GetItemMainValuesB, {1, 0}, 11), nullptr, Bound);
  EXPECT_TRUE((Holds<F::GetItemMainValues, false>(Bound))) << "the second name shares the first one's classes";

  // Every row binds with its counts, and runs through the bound call.
  for (int32_t k = 0; k < SpatialQueryFunctionCount; ++k) {
    const SpatialQueryFunctionPins Pins = SpatialQueryPinCounts[k];
    // All flags are set, so each row binds its constant class and the id below is laid out as a
    // constant.
    std::vector<uint8_t> Flags(size_t(Pins.Inputs), 1);
    VmBoundFunction Row;
    Provider->BindExternalFunction(Request(F(k), Flags, Pins.Outputs), nullptr, Row);
    ASSERT_TRUE(Row.IsBound()) << SpatialQueryFunctionTexts[k];
    VmCallHarness Harness(1);
    Harness.Handle(0, {&State});
    // Two inputs mean handle and id, one means the handle alone. Id 10 is the first valid id for
    // base 9.
    if (Pins.Inputs == 2) Harness.ConstantInt(10);
    Harness.Outputs(Pins.Outputs);
    Harness.Run([&](VmContext& Context) { EXPECT_TRUE(Row.GetInstance()->ExecuteIfBound(Context)); });
    EXPECT_EQ(Harness.Consumed, Harness.ExpectedCodes()) << SpatialQueryFunctionTexts[k];
  }

  // One input and one output are counts that GetSourceTime accepts, so it is the name that gets
  // this request refused.
  VmFunctionBindingRequest Unknown;
  Unknown.Name = InternedName(u"NotASpatialFunction");
  Unknown.ConstantInputs.Add(1);
  Unknown.NumOutputs = 1;
  Provider->BindExternalFunction(Unknown, nullptr, Bound);
  EXPECT_FALSE(Bound.IsBound());
}

}  // namespace
