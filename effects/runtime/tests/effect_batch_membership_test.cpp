#include <gtest/gtest.h>

#include "effects/runtime/effect_batch.h"
#include "effects/runtime/effect_cull_settings.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "host/testing/log_capture.h"

namespace {

// A batch whose system data holds one int column, Tag, so that each row
// says which instance it belongs to. Activate does what a tick does for a
// pending instance: it takes the instance off the pending list and gives it
// the next active entry and system row.
class BatchMembershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestLayoutBuilder Builder(u"MembershipSystemSet");
    Builder.Add(u"Tag", TestIntType(), 0, 1);
    Batch.BindSystemDataLayout(Builder.Record);
    Batch.SharedSettings = &Shared;
    Batch.TickGroup = 2;
  }

  void Activate(EffectInstance& Instance) {
    ASSERT_TRUE(Instance.Flags & InstancePendingSpawn);
    Batch.PendingSpawnInstances.RemoveAtSwap(Instance.Id);
    if (Instance.Id < Batch.PendingSpawnInstances.GetCount()) Batch.PendingSpawnInstances[Instance.Id]->Id = Instance.Id;
    Instance.Flags &= ~InstancePendingSpawn;
    AppendRow(Batch.SystemData, Tag(Instance));
    Instance.Id = Batch.ActiveInstances.Add(&Instance);
  }
  static void AppendRow(ParticleDataSet& Set, int32_t Value) {
    ParticleDataBuffer& Buffer = *Set.CurrentBuffer;
    const int32_t Row = Buffer.NumInstances;
    Buffer.Allocate(Row + 1, true);
    Buffer.NumInstances = Row + 1;
    Buffer.GetIntRow(0)[Row] = Value;
  }
  int32_t Tag(const EffectInstance& Instance) const { return int32_t(&Instance - Instances); }

  // Every list entry sits at its instance's Id, and every row of the
  // matching set carries the tag of the instance of the same index.
  void ExpectParallel(const DynArray<EffectInstance*>& List, const ParticleDataSet* Set, const char* Name) const {
    for (int32_t i = 0; i < List.GetCount(); ++i) EXPECT_EQ(List[i]->Id, i) << Name << " entry " << i;
    if (!Set) return;
    ASSERT_EQ(Set->CurrentBuffer->NumInstances, List.GetCount()) << Name;
    for (int32_t i = 0; i < List.GetCount(); ++i)
      EXPECT_EQ(Set->CurrentBuffer->GetIntRow(0)[i], Tag(*List[i])) << Name << " row " << i;
  }
  void ExpectAllParallel() const {
    ExpectParallel(Batch.ActiveInstances, &Batch.SystemData, "active");
    ExpectParallel(Batch.PausedInstances, &Batch.PausedSystemData, "paused");
    ExpectParallel(Batch.PendingSpawnInstances, nullptr, "pending");
    ExpectParallel(Batch.LateInstances, &Batch.LateSystemData, "late");
  }

  // The batch goes first: it lets go of the instances it still lists.
  EffectSharedSettings Shared;
  EffectInstance Instances[6];
  EffectBatch Batch;
};

TEST_F(BatchMembershipTest, SwapRemovalKeepsIdsAndRowsParallel) {
  for (EffectInstance& Instance : Instances) Batch.AddInstance(Instance);
  EXPECT_EQ(Shared.InstanceCount, 6);
  for (int32_t i = 0; i < 4; ++i) Activate(Instances[i]);
  ExpectAllParallel();

  Batch.RemoveInstance(Instances[0]);  // the first of four: the last takes index 0
  EXPECT_EQ(Instances[0].Id, -1);
  EXPECT_EQ(Instances[3].Id, 0);
  EXPECT_EQ(Batch.SystemData.CurrentBuffer->GetIntRow(0)[0], 3);
  ExpectAllParallel();

  Batch.RemoveInstance(Instances[2]);  // the last entry: nobody else moves
  EXPECT_EQ(Instances[3].Id, 0);
  EXPECT_EQ(Instances[1].Id, 1);
  ExpectAllParallel();

  Batch.PauseInstance(Instances[3]);
  EXPECT_TRUE(Instances[3].Flags & InstancePaused);
  EXPECT_EQ(Instances[1].Id, 0);
  ExpectAllParallel();
  Batch.PauseInstance(Instances[4]);  // pending: stays where it is
  EXPECT_FALSE(Instances[4].Flags & InstancePaused);
  ExpectAllParallel();

  Batch.RemoveInstance(Instances[4]);  // a pending spawn has no row
  EXPECT_FALSE(Instances[4].Flags & InstancePendingSpawn);
  EXPECT_EQ(Instances[5].Id, 0);
  ExpectAllParallel();

  Batch.ResumeInstance(Instances[3]);
  EXPECT_FALSE(Instances[3].Flags & InstancePaused);
  EXPECT_EQ(Instances[3].Id, 1);
  ExpectAllParallel();
  EXPECT_EQ(Shared.InstanceCount, 3);

  Batch.RemoveInstance(Instances[4]);  // no Id: nothing, the count included
  EXPECT_EQ(Shared.InstanceCount, 3);
}

TEST_F(BatchMembershipTest, APendingSpawnRemovedDuringALatePassLeavesTheLateList) {
  for (int32_t i = 0; i < 3; ++i) Batch.AddInstance(Instances[i]);
  // A late pass has taken instances 0 and 1 with their rows; 2 still waits.
  Batch.Flags |= BatchLateTickRunning;
  Batch.PendingSpawnInstances.RemoveAt(0, 2);
  for (int32_t i = 0; i < 2; ++i) {
    AppendRow(Batch.LateSystemData, i);
    Instances[i].Id = Batch.LateInstances.Add(&Instances[i]);
  }
  Instances[2].Id = 0;
  Batch.RemoveInstance(Instances[0]);
  EXPECT_EQ(Instances[0].Id, -1);
  ASSERT_EQ(Batch.PendingSpawnInstances.GetCount(), 1) << "the pending list is not touched";
  EXPECT_EQ(Batch.PendingSpawnInstances[0], &Instances[2]);
  EXPECT_EQ(Instances[2].Id, 0);
  ASSERT_EQ(Batch.LateInstances.GetCount(), 1);
  EXPECT_EQ(Instances[1].Id, 0);
  ExpectParallel(Batch.LateInstances, &Batch.LateSystemData, "late");
}

TEST_F(BatchMembershipTest, AnActiveInstanceOutOfRangeChangesNothing) {
  Batch.AddInstance(Instances[0]);
  Activate(Instances[0]);
  Batch.TickGroupChanges.Add(&Instances[0]);
  EffectInstance Stranger;
  Stranger.Id = 5;
  Stranger.Flags = 0;
  Batch.RemoveInstance(Stranger);
  EXPECT_EQ(Shared.InstanceCount, 1);
  EXPECT_EQ(Batch.ActiveInstances.GetCount(), 1);
  EXPECT_EQ(Stranger.Id, 5);

  Batch.RemoveInstance(Instances[0]);
  EXPECT_TRUE(Batch.TickGroupChanges.IsEmpty()) << "a removed instance leaves the tick-group changes";
  EXPECT_EQ(Shared.InstanceCount, 0);
}

TEST_F(BatchMembershipTest, WithTheDumpSettingARowIsLoggedAsItLeavesItsSet) {
  const struct {
    const char* Name;
    int32_t Setting;
    bool Pause;  // pause instead of remove
    bool PausedFirst;
    bool Logged;
  } Cases[] = {{"removed while active", 1, false, false, true},
               {"removed while paused", 1, false, true, true},
               {"paused", 1, true, false, true},
               {"setting off", 0, false, false, false}};
  const int32_t Saved = EffectDumpParticleDataSetting;
  int32_t Next = 0;
  for (const auto& Case : Cases) {
    EffectInstance& Instance = Instances[Next++];
    Batch.AddInstance(Instance);
    Activate(Instance);
    if (Case.PausedFirst) Batch.PauseInstance(Instance);
    EffectDumpParticleDataSetting = Case.Setting;
    LogCapture Log;
    if (Case.Pause) {
      Batch.PauseInstance(Instance);
    } else {
      Batch.RemoveInstance(Instance);
    }
    EffectDumpParticleDataSetting = Saved;
    bool RowLogged = false;
    for (const std::u16string& Text : Log.Texts()) RowLogged |= Text.find(u"Tag") != std::u16string::npos;
    EXPECT_EQ(RowLogged, Case.Logged) << Case.Name;
    if (Case.Pause) Batch.RemoveInstance(Instance);
    ExpectAllParallel();
  }
}

}  // namespace
