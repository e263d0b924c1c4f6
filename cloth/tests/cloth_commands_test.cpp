/*
 * Checks that a cloth command queue holds changes back until Run applies them to a simulation in
 * the order they were enqueued. Pending marks that work is waiting, while Commands holds the
 * entries; Run empties both but keeps the storage. One test makes an allocation fail, to show that
 * a lost command does not stop later ones.
 */
#include "cloth/cloth_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloth/cloth_simulation.h"
#include "core/diagnostics.h"
#include "host/testing/counting_allocator.h"

namespace {

// Collects warning texts while it lives. It adds itself to the global log on construction and
// removes itself on destruction, so the log never keeps a dangling pointer.
class CommandWarningSink : public LogSink {
 public:
  CommandWarningSink() { GetGlobalLogSink().AddSink(this); }
  ~CommandWarningSink() override { GetGlobalLogSink().RemoveSink(this); }
  void Write(const char16_t* Text, int32_t Verbosity, const char16_t*) override {
    if (Verbosity == LogVerbosity::Warning) Lines.emplace_back(Text);
  }
  std::vector<std::u16string> Lines;
};

}  // namespace

TEST(ClothCommandQueue, GravityOverridesApplyInOrder) {
  ClothSimulation Simulation;
  ClothCommandQueue Queue;
  Queue.EnqueueSetGravityOverride({1, 2, 3});
  Queue.EnqueueSetGravityOverride({4, 5, 6});
  // A flag, not a count: two commands are waiting and it is still 1.
  EXPECT_EQ(Queue.Pending, 1);
  EXPECT_EQ(Simulation.UseGravityOverrideCommand, 0) << "nothing applies before Run";
  Queue.Run(Simulation, 0);
  EXPECT_EQ(Simulation.UseGravityOverrideCommand, 1);
  EXPECT_EQ(Simulation.CommandGravityOverride, (Vector3{4, 5, 6})) << "the later override wins";
  EXPECT_EQ(Queue.Pending, 0);
  EXPECT_EQ(Queue.Commands.GetCount(), 0);

  Queue.EnqueueSetGravityOverride({7, 8, 9});
  Queue.EnqueueClearGravityOverride();
  Queue.Run(Simulation, 1);
  EXPECT_EQ(Simulation.UseGravityOverrideCommand, 0);
  EXPECT_EQ(Simulation.CommandGravityOverride, (Vector3{7, 8, 9})) << "clearing keeps the vector";
}

TEST(ClothCommandQueue, MaterialScaleReachesEveryAssetAndNothingWithoutAssets) {
  ClothSimulation Simulation;
  ClothCommandQueue Queue;
  // With no assets there is nothing to scale, and the value is not kept for assets added later.
  Queue.EnqueueSetMaterialScale(0.5f);
  Queue.Run(Simulation, 0);
  EXPECT_EQ(Simulation.AssetMaterialScales.GetCount(), 0);

  Simulation.AssetMaterialScales = {1.0f, 2.0f, 3.0f};
  Queue.EnqueueSetMaterialScale(0.25f);
  Queue.EnqueueRefreshAssets();
  Queue.Run(Simulation, 0);
  for (float Scale : Simulation.AssetMaterialScales) EXPECT_EQ(Scale, 0.25f);
}

TEST(ClothCommandQueue, RunningKeepsTheStorageAndAnEmptyQueueOnlyClearsPending) {
  ClothSimulation Simulation;
  ClothCommandQueue Queue;
  for (int32_t I = 0; I < 5; ++I) Queue.EnqueueClearGravityOverride();
  const int32_t Capacity = Queue.Commands.GetCapacity();
  Queue.Run(Simulation, 0);
  EXPECT_EQ(Queue.Commands.GetCapacity(), Capacity);
  // Set by hand with no commands queued, to show that Run clears the flag even then.
  Queue.Pending = 1;
  Queue.Run(Simulation, 0);
  EXPECT_EQ(Queue.Pending, 0);
  EXPECT_EQ(Simulation.UseGravityOverrideCommand, 0);
}

TEST(ClothCommandQueue, AFailedAllocationLeavesAnEmptyEntryAndAWarning) {
  ClothSimulation Simulation;
  ClothCommandQueue Queue;
  Queue.Commands.Reserve(4);  // only the command's own block is requested below
  CommandWarningSink Warnings;
  {
    CountingAllocator Allocator;
    // Makes the first allocation in this scope fail, which is the command's own block because the
    // array already has room.
    Allocator.FailAllocation(1);
    Queue.EnqueueSetGravityOverride({1, 2, 3});
    EXPECT_EQ(Allocator.FailedAllocations(), 1);
  }
  ASSERT_EQ(Queue.Commands.GetCount(), 1);
  EXPECT_FALSE(Queue.Commands[0].IsBound());
  EXPECT_EQ(Queue.Pending, 1);
  ASSERT_EQ(Warnings.Lines.size(), 1u);
  Queue.EnqueueSetMaterialScale(2.0f);
  Simulation.AssetMaterialScales = {1.0f};
  Queue.Run(Simulation, 0);
  EXPECT_EQ(Simulation.UseGravityOverrideCommand, 0) << "the lost command does not run";
  EXPECT_EQ(Simulation.AssetMaterialScales[0], 2.0f) << "the later one does";
}
