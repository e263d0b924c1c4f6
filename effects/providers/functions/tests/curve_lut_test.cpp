// The curve providers as the general providers' array providers: the float
// curve's construction, copies and comparisons, its table and direct
// evaluation, the table match, and the table's upload to the render proxy.
#include <gtest/gtest.h>

#include <vector>

#include "host/io/archive.h"

#include <cstring>

#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/provider_render.h"
#include "effects/providers/functions/tests/provider_test_support.h"
#include "effects/runtime/provider_bound_calls.h"
#include "host/render/render_device.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/task_scheduler.h"

namespace {

TEST(FloatCurveProvider, ConstructsWithALutProxyAndCopiesWithinItsClass) {
  auto* A = Make<FloatCurveProvider>();
  auto* B = Make<FloatCurveProvider>();
  EXPECT_NE(dynamic_cast<CurveLutProxy*>(A->GetRenderProxy()), nullptr);
  EXPECT_NE(dynamic_cast<CurveLutProxy*>(Make<ColourCurveProvider>()->GetRenderProxy()), nullptr);
  EXPECT_EQ(A->FloatCurve.DefaultValue, CurveUnsetDefaultValue);
  EXPECT_EQ(A->FloatCurve.PreExtrapolation, 4);
  EXPECT_TRUE(A->UseLookupTable);

  A->FloatCurve.AddKey(0.0f, 1.0f);
  A->FloatCurve.AddKey(2.0f, 5.0f);
  // B's start is 0 after the copy because its range follows the copied keys, the first of which is
  // at 0. A start of 7 would mean the field itself had been copied.
  A->LookupStart = 7.0f;  // not a setting: not copied
  EXPECT_FALSE(A->HasEqualSettings(B));
  ASSERT_TRUE(A->CopySettingsTo(B));
  EXPECT_TRUE(A->HasEqualSettings(B));
  EXPECT_EQ(B->FloatCurve.GetKeyCount(), 2);
  EXPECT_EQ(B->LookupStart, 0.0f);

  auto* Colour = Make<ColourCurveProvider>();
  // Copying is refused in both directions between curve classes, and the key count below shows
  // that the refused copy into A left its two keys alone.
  EXPECT_FALSE(A->CopySettingsTo(Colour)) << "another curve class: nothing copied";
  EXPECT_FALSE(Colour->CopySettingsTo(A));
  EXPECT_EQ(A->FloatCurve.GetKeyCount(), 2);

  A->RebuildLookupTable();
  // The table is saved by value, since source and target are the same object in the next step. A
  // copy that emptied its target first would lose the source as well.
  const DynArray<float> Before = A->LookupTable;
  ASSERT_TRUE(A->CopySettingsTo(A)) << "a copy into itself";
  EXPECT_EQ(A->LookupTable, Before) << "keeps its table";
}

// Construction ends with the table sized to the point count of every
// curve and filled with zeros, which is what the new (keyless) curves
// evaluate to: the table body may be bound at once.
TEST(CurveProviders, ANewProviderHasAZeroTableOfItsPointsAndCurves) {
  struct Case {
    const char* Label;
    CurveProviderBase* Provider;
    int32_t Curves;
  };
  const Case Cases[] = {{"float curve", Make<FloatCurveProvider>(), 1},
                        {"two curves", Make<Curve2Provider>(), 2},
                        {"three curves", Make<Curve3Provider>(), 3},
                        {"colour curve", Make<ColourCurveProvider>(), 4}};
  for (const Case& C : Cases) {
    const DynArray<float>& Table = C.Provider->LookupTable;
    // The size is points times curves, so the three-curve provider needs three floats for each
    // point.
    ASSERT_EQ(Table.GetCount(), C.Provider->LookupPointCount * C.Curves) << C.Label;
    for (float Value : Table) EXPECT_EQ(Value, 0.0f) << C.Label;
    EXPECT_TRUE(C.Provider->HasCompleteLut()) << C.Label;
    for (int32_t k = 0; k < C.Curves; ++k) EXPECT_EQ(C.Provider->GetCurve(k)->Evaluate(0.5f, 0.0f), 0.0f) << C.Label;
  }
}

TEST(FloatCurveProvider, BuildsTablesAndTheyMatchWithinTheTolerance) {
  auto* P = Make<FloatCurveProvider>();
  P->FloatCurve.AddKey(1.0f, 0.0f);
  P->FloatCurve.AddKey(3.0f, 10.0f);
  // BuildLut samples over the stored time range, so the range has to be updated once the keys are
  // in place. Here it becomes 1 to 3.
  P->UpdateTimeRange();
  EXPECT_TRUE(P->BuildLut(0).IsEmpty());
  EXPECT_TRUE(P->BuildLut(-3).IsEmpty());
  // Spacing the samples divides by the count less one, which is zero for a single sample. That
  // case must give the value at the start of the range.
  const DynArray<float> One = P->BuildLut(1);
  ASSERT_EQ(One.GetCount(), 1) << "one sample (no division by zero)";
  EXPECT_EQ(One[0], 0.0f) << "at the range start";
  const DynArray<float> Two = P->BuildLut(2);
  ASSERT_EQ(Two.GetCount(), 2);
  EXPECT_EQ(Two[0], 0.0f);
  EXPECT_FLOAT_EQ(Two[1], 10.0f) << "the start plus 1 / LutInvTimeRange";

  P->LookupTable = Two;
  DynArray<float> Close = Two;
  Close[1] += CurveLutCompareTolerance * 0.5f;
  EXPECT_TRUE(P->LutMatches(Close));
  // This adds to the half tolerance already applied, so the entry is now 4.5 tolerances away from
  // the table's value.
  Close[1] += CurveLutCompareTolerance * 4.0f;
  EXPECT_FALSE(P->LutMatches(Close));
  EXPECT_FALSE(P->LutMatches(One)) << "counts differ";
  P->LookupTable.Empty();
  EXPECT_TRUE(P->LutMatches(DynArray<float>())) << "two empty tables";
}

TEST(FloatCurveProvider, EvaluatesItsCurvePerInstanceTime) {
  auto* P = Make<FloatCurveProvider>();
  P->FloatCurve.AddKey(0.0f, 0.0f);
  P->FloatCurve.AddKey(1.0f, 2.0f);
  VmBoundFunction Bound;
  // Binds the evaluation body directly and not through the provider's binder, which would choose
  // the table here because a new provider has a complete one and uses it.
  HandOverBoundCall<VmExternalFunctionBinding<FloatCurveProvider, &EvaluateFloatCurveBody>>(Bound, P);
  CallHarness Lanes(3);
  Lanes.Floats({0.0f, 0.5f, 1.0f}).Outputs(1).Run([&](VmContext& Context) { Bound.Execute(Context); });
  EXPECT_FLOAT_EQ(Lanes.Out(0, 1), 1.0f);
  EXPECT_FLOAT_EQ(Lanes.Out(0, 2), 2.0f);
  // Two instances share one constant time of 0.25, and the curve gives 2 * 0.25 = 0.5 for both.
  CallHarness Constant(2);
  Constant.Constant(0.25f).Outputs(1).Run([&](VmContext& Context) { Bound.Execute(Context); });
  EXPECT_FLOAT_EQ(Constant.Out(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(Constant.Out(0, 1), 0.5f) << "a constant time does not advance";
}

TEST(CurveLutProxy, PushedTablesReachTheGpuBufferInlineAndQueued) {
  // The device must exist before a table is pushed, because the push creates a GPU buffer.
  InitializeGpuDevice();
  auto* P = Make<FloatCurveProvider>();
  P->FloatCurve.AddKey(0.0f, 3.0f);
  P->LookupPointCount = 4;
  // A single key of value 3 makes every entry 3, so any float read back from the buffer can be
  // checked against it.
  P->RebuildLookupTable();
  auto* Proxy = static_cast<CurveLutProxy*>(P->GetRenderProxy());
  for (bool Queued : {false, true}) {
    SCOPED_TRACE(Queued ? "queued" : "inline");
    // Drops the buffer left by the rebuild or by the previous pass. Otherwise the checks below
    // could succeed on an old upload.
    Proxy->LutBuffer.Release();
    UseRenderThread.store(Queued);
    P->PushLut();
    // The global flag is cleared before the checks, so a failed ASSERT that leaves the test cannot
    // leave it set for later tests.
    UseRenderThread.store(false);
    if (Queued) {
      // In queued mode the push only enqueues work, so the proxy stays without a buffer until the
      // render queue is processed.
      EXPECT_FALSE(Proxy->LutBuffer.Buffer);
      GetTaskScheduler().ProcessThreadQueue(TaskThreadRender);
    }
    ASSERT_TRUE(Proxy->LutBuffer.Buffer);
    // Four floats of four bytes make 16 bytes, and the last index is the point count less one.
    EXPECT_EQ(Proxy->LutBuffer.ByteSize, 16u);
    EXPECT_EQ(Proxy->LutLastIndex, 3.0f);
    const GpuBuffer* Buffer = GetGpuResource<GpuBuffer>(Proxy->LutBuffer.Buffer);
    float Values[4] = {};
    std::memcpy(Values, Buffer->Memory.GetData(), 16);
    EXPECT_EQ(Values[3], 3.0f);
  }
}


// The push follows the module switch at call time; a rebuild and a load
// each end with a push.
TEST(CurveLutProxy, RebuildAndLoadPushWhileTheSwitchIsSet) {
  InitializeGpuDevice();
  auto* P = Make<FloatCurveProvider>();
  P->FloatCurve.AddKey(0.0f, 2.0f);
  P->LookupPointCount = 3;
  auto* Proxy = static_cast<CurveLutProxy*>(P->GetRenderProxy());
  // The switch is global. It is set again before the second rebuild, and it must stay set for the
  // load further down to push.
  CurveLutPushEnabled = false;
  P->RebuildLookupTable();
  EXPECT_FALSE(Proxy->LutBuffer.Buffer) << "switch clear: nothing reaches the proxy";
  CurveLutPushEnabled = true;
  P->RebuildLookupTable();
  ASSERT_TRUE(Proxy->LutBuffer.Buffer);
  EXPECT_EQ(Proxy->LutLastIndex, 2.0f);

  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  P->Serialize(Writer);
  auto* Loaded = Make<FloatCurveProvider>();
  auto* LoadedProxy = static_cast<CurveLutProxy*>(Loaded->GetRenderProxy());
  MemoryReader Reader(Bytes);
  Loaded->Serialize(Reader);
  EXPECT_FALSE(Reader.HasError());
  EXPECT_EQ(LoadedProxy->LutLastIndex, Loaded->GetLutLastIndex()) << "loading pushes the loaded table";
  // The buffer must exist exactly when the loaded table has entries, so the check holds for an
  // empty table as well as a filled one.
  EXPECT_EQ(bool(LoadedProxy->LutBuffer.Buffer), !Loaded->LookupTable.IsEmpty());
}

}  // namespace
