// The keyed compute pass read back from the command list: only the entries
// of the key, in list order, each with its groups and the transition of
// both views after it.
#include "effects/render/gpu_keyed_compute_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/runtime/testing/gpu_command_reading.h"
#include "host/render/platform_features.h"
#include "host/render/render_device.h"

namespace {

TEST(KeyedComputePass, RunsTheEntriesOfItsKeyInListOrder) {
  InitializeGpuDevice();
  SharedResourceHandle Buffer = GpuDeviceInstance->CreateBuffer(64, 0x208, GpuResourceCreateInfo());
  SharedResourceHandle A = GpuDeviceInstance->CreateWritableView(Buffer, 28);
  SharedResourceHandle B = GpuDeviceInstance->CreateWritableView(Buffer, 29);
  const GpuWritableView* ViewA = GetGpuResource<GpuWritableView>(A);
  const GpuWritableView* ViewB = GetGpuResource<GpuWritableView>(B);
  KeyedComputeOwner Owner;
  Owner.FeatureLevel = StandInFeatureLevel;
  for (const auto& [Key, Count] : std::vector<std::pair<uint32_t, int32_t>>{{7, 65}, {3, 10}, {7, 1}, {7, 0}}) {
    KeyedComputeEntry& Entry = Owner.Entries[Owner.Entries.AddDefaulted()];
    Entry.Key = Key;
    Entry.ElementCount = Count;
  }
  struct Case {
    const char* Label;
    uint32_t Key;
    uint32_t Flags;
    std::vector<std::string> Lines;
  };
  const std::vector<Case> Cases = {
      {"key 7, narrow", 7, 0,
       {"set program ParticleComputeProgramG permutation 0",
        "dispatch ParticleComputeProgramG permutation 0 groups 2x1x1", "transition 2 views access 3 pipeline 3",
        "dispatch ParticleComputeProgramG permutation 0 groups 1x1x1", "transition 2 views access 3 pipeline 3",
        "dispatch ParticleComputeProgramG permutation 0 groups 0x1x1", "transition 2 views access 3 pipeline 3"}},
      {"key 3, wide", 3, 2,
       {"set program ParticleComputeProgramG permutation 1",
        "dispatch ParticleComputeProgramG permutation 1 groups 1x1x1", "transition 2 views access 3 pipeline 3"}},
      {"a key without entries", 9, 0, {"set program ParticleComputeProgramG permutation 0"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    GpuCommandList Commands;
    KeyedComputePass::RunFromOwnerA(Owner, Commands, C.Key, 0, C.Flags, ViewA, ViewB);
    std::vector<std::string> Lines;
    // The program's own bindings depend on its compiled parameters; the
    // order of programs, dispatches and transitions is the pass's.
    for (const std::string& Line : GpuCommandLines(Commands)) {
      if (Line.rfind("set program", 0) == 0 || Line.rfind("dispatch", 0) == 0 || Line.rfind("transition", 0) == 0) {
        Lines.push_back(Line);
      }
    }
    EXPECT_EQ(Lines, C.Lines);
  }
  GpuCommandList Other;
  EXPECT_TRUE(KeyedComputePass::RunFromOwnerB(Owner, Other, 3, 0, 0, ViewA, nullptr));
  int32_t OneViewTransitions = 0;
  for (const std::string& Line : GpuCommandLines(Other)) OneViewTransitions += Line == "transition 1 views access 3 pipeline 3";
  EXPECT_EQ(OneViewTransitions, 1) << "without a second view only the first is transitioned";
}

}  // namespace
