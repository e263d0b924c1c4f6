/*
 * Exercises strong and weak counting by making, copying, moving and releasing references, then
 * reading the strong count and how many objects are still alive. The typed tests run each body
 * twice, once per counting mode, while the thread test shares one object among six threads. Live
 * and Destroyed are static counters that outlast a test, so they are zeroed before a test makes
 * its objects.
 */
#include "core/containers/shared_ref.h"

#include <gtest/gtest.h>

#include <thread>
#include <type_traits>
#include <vector>

namespace {

struct Counted {
  static inline int Live = 0;
  int Value;
  explicit Counted(int V = 0) : Value(V) { ++Live; }
  ~Counted() { --Live; }
};

// Typed tests are parameterized by types, not values, so each RefMode arrives wrapped in an
// integral_constant and is unwrapped into Mode here.
template <typename ModeConstant>
class SharedRefKinds : public ::testing::Test {
 protected:
  static constexpr RefMode Mode = ModeConstant::value;
  using Ref = SharedRef<Counted, Mode>;
  using Weak = WeakRef<Counted, Mode>;
  void SetUp() override { Counted::Live = 0; }
};
using Kinds = ::testing::Types<std::integral_constant<RefMode, RefMode::ThreadSafe>,
                               std::integral_constant<RefMode, RefMode::Plain>>;
TYPED_TEST_SUITE(SharedRefKinds, Kinds);

TYPED_TEST(SharedRefKinds, TheLastStrongReleaseDestroysTheObjectButNotTheBlock) {
  using Ref = typename TestFixture::Ref;
  using Weak = typename TestFixture::Weak;
  Ref Shared = MakeShared<Counted, TestFixture::Mode>(5);
  Weak Observer(Shared);
  {
    Ref Copy = Shared;
    EXPECT_EQ(Shared.GetSharedReferenceCount(), 2);
    Ref Pinned = Observer.Pin();
    EXPECT_EQ(Pinned->Value, 5);
    EXPECT_EQ(Shared.GetSharedReferenceCount(), 3);
  }
  // Copy and Pinned ended with the scope above, so the count falls from 3 back to 1; Observer does
  // not add to it.
  EXPECT_EQ(Shared.GetSharedReferenceCount(), 1);
  Shared.Release();
  EXPECT_EQ(Counted::Live, 0);  // the object went with its last strong reference
  EXPECT_FALSE(Observer.IsValid());
  EXPECT_FALSE(Observer.Pin());
  Weak Second = Observer;  // the block is still alive for the weak side
  Observer.Reset();
  EXPECT_FALSE(Second.IsValid());
}  // Second releases the block; the sanitizers check nothing leaks or is used after

TYPED_TEST(SharedRefKinds, MovesAndAssignmentsKeepTheCountsRight) {
  using Ref = typename TestFixture::Ref;
  Ref A = MakeShared<Counted, TestFixture::Mode>(1);
  Ref B = MakeShared<Counted, TestFixture::Mode>(2);
  EXPECT_EQ(Counted::Live, 2);
  B = A;  // the second object goes
  EXPECT_EQ(Counted::Live, 1);
  EXPECT_EQ(A.GetSharedReferenceCount(), 2);
  Ref C(std::move(A));
  EXPECT_FALSE(A);
  EXPECT_EQ(C.GetSharedReferenceCount(), 2);
  // B and C both hold the first object, so C gives up its own reference and takes B's: the count
  // goes from 2 to 1 and the object must survive.
  C = std::move(B);
  EXPECT_EQ(C.GetSharedReferenceCount(), 1);
  const auto& Itself = C;
  // C is the only holder here, so an assignment that released before it acquired would destroy the
  // object being assigned.
  C = Itself;
  EXPECT_EQ(C->Value, 1);
  C = nullptr;
  EXPECT_EQ(Counted::Live, 0);
  EXPECT_FALSE(Ref(nullptr));
}

TEST(SharedRefThreads, CopiesAndReleasesFromManyThreadsDestroyOnce) {
  Counted::Live = 0;
  SharedRef<Counted> Shared = MakeShared<Counted>(7);
  WeakRef<Counted> Observer(Shared);
  std::vector<std::thread> Threads;
  for (int t = 0; t < 6; ++t) {
    Threads.emplace_back([&Shared, &Observer] {
      for (int i = 0; i < 20000; ++i) {
        SharedRef<Counted> Copy = Shared;
        WeakRef<Counted> Weak(Copy);
        SharedRef<Counted> Pinned = Observer.Pin();
        // Shared is released only after every thread is joined, so a pin has to succeed on each
        // pass.
        if (!Pinned || Pinned->Value != 7) std::abort();
      }
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  EXPECT_EQ(Shared.GetSharedReferenceCount(), 1);
  Shared.Release();
  EXPECT_EQ(Counted::Live, 0);
  EXPECT_FALSE(Observer.IsValid());
}

struct Base {
  virtual ~Base() = default;
  int Tag = 3;
};
struct Derived : Base {
  ~Derived() override { ++Destroyed; }
  static inline int Destroyed = 0;
};

TEST(SharedRefConversion, ADerivedReferenceConvertsAndDestroysTheDerivedObject) {
  Derived::Destroyed = 0;
  SharedRef<Base> AsBase = MakeShared<Derived>();
  EXPECT_EQ(AsBase->Tag, 3);
  AsBase.Release();
  EXPECT_EQ(Derived::Destroyed, 1);
}

}  // namespace
