#include <gtest/gtest.h>

#include "effects/providers/functions/counter_arrays_record.h"
#include "host/objects/objects.h"
#include "host/render/render_frame.h"
#include "host/startup/settings.h"

namespace {

void SetLength(const char16_t* Text) { GetSettingsRegistry().SetFromText(u"fx.CounterArrayLength", Text, SetByConfiguration); }

}  // namespace

// The setting is read at construction: each new record's three arrays are
// that many zeros, followed by two zero words.
TEST(CounterArraysRecord, ItsThreeArraysHoldTheSettingsCountOfZeros) {
  struct Case {
    const char16_t* Setting;
    int32_t Expected;
  };
  const Case Cases[] = {{nullptr, 4}, {u"7", 7}, {u"-3", 0}, {u"0", 0}};
  const int32_t Saved = CounterArrayLength;
  for (const Case& C : Cases) {
    if (C.Setting) SetLength(C.Setting);
    CounterArraysRecord* Record = ConstructObject<CounterArraysRecord>(GetDefaultObjectOwner());
    EXPECT_EQ(Record->First, 0);
    EXPECT_EQ(Record->Second, 1);
    for (const CounterArray& Array : Record->Arrays) {
      ASSERT_EQ(Array.Counts.GetCount(), C.Expected) << "setting " << (C.Setting ? "set" : "default");
      for (int32_t Count : Array.Counts) EXPECT_EQ(Count, 0);
      EXPECT_EQ(Array.Words[0] | Array.Words[1], 0u);
    }
    Record->MarkForDisposal();
  }
  CounterArrayLength = Saved;
}

// Collection begins the record's fence; the record is destroyed only once
// the render frame in which it was collected has ended.
TEST(CounterArraysRecord, ACollectedRecordWaitsForItsRenderFence) {
  CollectGarbage();
  RenderFrameEnd();
  CollectGarbage();
  CounterArraysRecord* Record = ConstructObject<CounterArraysRecord>(GetDefaultObjectOwner());
  EXPECT_TRUE(Record->IsReadyForFinalDestroy()) << "no fence before collection";
  WeakObjectReference Weak(Record);
  Record->MarkForDisposal();
  CollectGarbage();
  EXPECT_EQ(Weak.Get(true), nullptr) << "collected";
  ASSERT_NE(Record->Fence.Get(), nullptr);
  EXPECT_FALSE(Record->IsReadyForFinalDestroy()) << "the frame has not ended";
  RenderFrameEnd();
  EXPECT_TRUE(Record->IsReadyForFinalDestroy());
  EXPECT_EQ(CollectGarbage(), 1);
}
