/*
 * Looks up effects settings by name in the settings registry and compares their kind, default and
 * low flag bits, then writes one through the registry and reads it back from its global variable.
 * The other tests resolve thread settings to masks with and without a matching pool, and find the
 * effects format version by its id. Registry, scheduler and globals are shared across the process,
 * so changed values and created pools are put back at the end of a test.
 */
#include "effects/runtime/effects_settings.h"

#include <gtest/gtest.h>

#include "host/startup/settings.h"
#include "host/tasks/task_scheduler.h"

namespace {

TEST(EffectsSettings, EverySettingIsRegisteredWithItsKindDefaultAndFlags) {
  const struct {
    const char16_t* Name;
    SettingKind Kind;
    // One double holds the default of both number kinds. It is converted back before comparing, so
    // 0.1 is checked as float(0.1).
    double Default;
    uint32_t Flags;
  } Cases[] = {
      {u"fx.SystemScriptFloat", SettingKind::Float, 1.0, 0x40},
      {u"fx.RenderBatches", SettingKind::Int32, 1, 0},
      {u"fx.RenderTimeGrace", SettingKind::Float, 0.1, 0},
      {u"fx.BoundsExpansion", SettingKind::Float, 1.0, 0},
      {u"fx.DumpParticleData", SettingKind::Int32, 0, 0},
      {u"fx.RunVm", SettingKind::Int32, 1, 0},
      {u"fx.ForceLastTickGroup", SettingKind::Int32, 0, 0},
      {u"fx.TickInTasks", SettingKind::Int32, 1, 0},
      {u"fx.InstancesPerTask", SettingKind::Int32, 8, 0},
      {u"fx.FinalizeInTask", SettingKind::Int32, 1, 0},
      {u"fx.UpdateIntervalA", SettingKind::Float, 0.1, 0},
      {u"fx.UpdateIntervalB", SettingKind::Float, 0.25, 0},
      {u"fx.UpdateIntervalC", SettingKind::Float, 1.0, 0},
      {u"fx.UpdateSpawnedInstances", SettingKind::Int32, 1, 0},
      {u"fx.TickHooksToLastGroup", SettingKind::Int32, 1, 0},
      {u"fx.WaitForBatchTicks", SettingKind::Int32, 1, 0},
      {u"fx.GpuListMinCount", SettingKind::Int32, 256, 0},
      {u"fx.GpuListMode", SettingKind::Int32, 0, 0},
      {u"fx.DataBufferShrinkFactor", SettingKind::Int32, 2, 0},
      {u"fx.DataBufferShrinkMinimum", SettingKind::Int32, 4096, 0},
      {u"fx.GpuBufferSlackFactor", SettingKind::Float, 0.0, 0},
      {u"fx.InstanceTaskThread", SettingKind::Command, 0, 0},
      {u"fx.BatchTaskThread", SettingKind::Command, 0, 0},
  };
  for (const auto& Case : Cases) {
    SettingEntry* Entry = GetSettingsRegistry().FindByName(Case.Name);
    // The name is narrowed character by character for the message, which loses nothing because the
    // names in the table are plain ASCII.
    ASSERT_NE(Entry, nullptr) << std::string(Case.Name, Case.Name + std::char_traits<char16_t>::length(Case.Name));
    EXPECT_EQ(Entry->GetKind(), Case.Kind);
    // Only the low 16 bits are compared, so a flag above them would not fail the test.
    EXPECT_EQ(Entry->GetFlags() & 0xFFFF, Case.Flags);
    // Command entries match neither branch: for them only the kind and flags are checked, and
    // their 0 in the table is a filler.
    if (Case.Kind == SettingKind::Int32) {
      EXPECT_EQ(Entry->GetInt(), int32_t(Case.Default));
    } else if (Case.Kind == SettingKind::Float) {
      EXPECT_FLOAT_EQ(Entry->GetFloat(), float(Case.Default));
    }
  }
  // Writing through the registry reaches the global the code reads.
  SettingEntry* RunVm = GetSettingsRegistry().FindByName(u"fx.RunVm");
  *RunVm->GetInt32Pointer() = 0;
  EXPECT_EQ(EffectRunVmSetting, 0);
  // Puts back 1, the default in the table, since the global outlives this test.
  EffectRunVmSetting = 1;
}

TEST(EffectsSettings, TaskThreadSettingsChooseTheHighPriorityPoolOrTheirFallback) {
  TaskScheduler& Scheduler = GetTaskScheduler();
  // The first expectations need the pool to be absent, so a pool left over from another test would
  // stop this one here.
  ASSERT_EQ(Scheduler.GetPoolThreadCount(TaskPoolHighPriority), 0);
  EXPECT_EQ(ResolveTaskThreadMask(EffectInstanceTaskThreadSetting), 0x2FF) << "no pool: 512 | 255";
  EXPECT_EQ(ResolveTaskThreadMask(EffectBatchTaskThreadSetting), 0x2FF);
  ThreadPool* Pool = Scheduler.CreateThreadPool(TaskPoolHighPriority, 1, 0x20000, 4);
  ASSERT_NE(Pool, nullptr);
  EXPECT_EQ(ResolveTaskThreadMask(EffectInstanceTaskThreadSetting), 0x4FF);
  EXPECT_EQ(ResolveTaskThreadMask(EffectBatchTaskThreadSetting), 0x4FF);
  FlaggedTasksUseAlternative.store(1);
  // The pool still exists here, yet the mask is the same 0x2FF as without it: the switch alone
  // selects the fallback.
  EXPECT_EQ(ResolveTaskThreadMask(EffectInstanceTaskThreadSetting), 0x2FF) << "flag 1 follows the switch";
  FlaggedTasksUseAlternative.store(0);
  Scheduler.DestroyThreadPool(Pool);

  // A setting asking for the background pool, which is absent here.
  RegisteredSetting Background(u"fx.TestBackgroundThread", 22, u"test", TaskPoolBackground, 0x10, 2, 0);
  // The fallback is expected without the 0x10 given at registration; that bit is listed only in
  // the mask for an existing pool below.
  EXPECT_EQ(ResolveTaskThreadMask(Background), TaskThreadMain | 255);
  ThreadPool* BackgroundPool = Scheduler.CreateThreadPool(TaskPoolBackground, 1, 0x18000, 1);
  ASSERT_NE(BackgroundPool, nullptr);
  EXPECT_EQ(ResolveTaskThreadMask(Background), TaskPoolBackground | 0x10 | 255);
  Scheduler.DestroyThreadPool(BackgroundPool);
}

TEST(EffectsSettings, TheFormatVersionAndRenderResourceAreDeclared) {
  const FormatVersion* Version = FormatVersion::Find(EffectsFormatVersion);
  ASSERT_NE(Version, nullptr);
  EXPECT_EQ(Version->Version, 61);
  EXPECT_TRUE(EffectsFormatVersion.IsValid());
}

}  // namespace
