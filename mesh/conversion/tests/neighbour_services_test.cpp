/*
 * Checks that destroying a bound function runs its held callable's destructor once, frees the
 * storage and leaves the function unbound, and that doing so on an empty function changes nothing.
 * A capture that raises a shared counter whenever an instance dies makes this visible.
 */
#include <gtest/gtest.h>

#include "core/containers/delegates.h"

namespace {

// A capture that counts its destructions (copies included).
struct CountedCapture {
  int* Destroyed;
  explicit CountedCapture(int* D) : Destroyed(D) {}
  // Copies share the counter pointer, so temporaries made while binding are counted too; hence the
  // tests compare against a baseline instead of fixed totals.
  CountedCapture(const CountedCapture& Other) = default;
  ~CountedCapture() { ++*Destroyed; }
};

TEST(BoundFunctionDestroy, DestroysTheInstanceOnceAndLeavesAnEmptyFunctionAsItIs) {
  BoundFunction<int()> Empty;
  Empty.Destroy();
  EXPECT_FALSE(Empty.IsBound());
  EXPECT_EQ(Empty.GetStorage(), nullptr);
  EXPECT_EQ(Empty.GetStorageUnits(), 0);

  int Destroyed = 0;
  {
    BoundFunction<int()> Bound;
    {
      CountedCapture Capture(&Destroyed);
      Bound = BoundFunction<int()>::CreateLambda([Capture] { return *Capture.Destroyed; });
    }
    const int Before = Destroyed;  // the temporaries of the binding are gone
    ASSERT_TRUE(Bound.IsBound());
    // The callable reads the counter through its own captured pointer.
    EXPECT_EQ(Bound.Execute(), Before);
    Bound.Destroy();
    EXPECT_EQ(Destroyed, Before + 1) << "the held capture is destroyed in place, once";
    EXPECT_FALSE(Bound.IsBound());
    EXPECT_EQ(Bound.GetStorage(), nullptr) << "its block is freed";
    Bound.Destroy();  // destroying again changes nothing
    EXPECT_EQ(Destroyed, Before + 1);
  }
  const int AfterScope = Destroyed;
  {
    BoundFunction<int()> Kept = BoundFunction<int()>::CreateLambda([Capture = CountedCapture(&Destroyed)] { return 1; });
    (void)Kept;
  }
  EXPECT_GT(Destroyed, AfterScope) << "a function going out of scope destroys its instance";
}

}  // namespace
