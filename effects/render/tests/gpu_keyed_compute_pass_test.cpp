// The keyed compute pass read back from the command list: only the entries
// of the key, in list order, each with its groups and the transition of
// both views after it; the dispatcher's sort keys written through it when
// the sort service asks.
#include "effects/render/gpu_keyed_compute_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/render/gpu_stage_machinery.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/testing/gpu_command_reading.h"
#include "host/render/scene_drawing.h"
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
    KeyedComputePass::Run(Owner, Commands, C.Key, 0, C.Flags, ViewA, ViewB);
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

namespace {

// A sort service on the heap that takes every request into batch 7.
class CountedSortService final : public GpuSortService {
 public:
  explicit CountedSortService(bool& Gone) : Gone(Gone) {}
  ~CountedSortService() override { Gone = true; }
  bool Accept(int32_t, uint32_t, SharedResourceHandle& Output, int32_t& OutputOffset, int32_t& ExtraA,
              int32_t& ExtraB) override {
    Output = SharedResourceHandle();
    OutputOffset = 256;
    ExtraA = 7;
    ExtraB = 0;
    return true;
  }
  bool& Gone;
};

// The dispatcher keeps the sort service it was made with and writes the
// keys of its requests when the service asks, through the keyed pass.
TEST(DispatcherSortKeys, TheServiceIsHeldAndAsksTheDispatcherForTheKeysOfItsBatches) {
  InitializeGpuDevice();
  bool Gone = false;
  auto* Service = new CountedSortService(Gone);
  GpuSimulationDispatcher::InstallRenderSide = &InstallGpuRenderSide;
  GpuSimulationDispatcher* Dispatcher =
      GpuSimulationDispatcher::Create(nullptr, StandInFeatureLevel, PlatformCodeStandIn, Service);
  EXPECT_EQ(Service->GetReferenceCount(), 2) << "its maker's and the dispatcher's";
  ASSERT_EQ(Service->GetKeyWriterCount(), 1);

  ParticleSortRequest Request;
  Request.Count = 100;
  Request.SortMode = 1;
  Request.Flags = 0x94u | 0x20u | 1u;
  ASSERT_TRUE(Dispatcher->AddSortRequestIfAccepted(Request));
  SharedResourceHandle Buffer = GpuDeviceInstance->CreateBuffer(64, 0x208, GpuResourceCreateInfo());
  SharedResourceHandle Keys = GpuDeviceInstance->CreateWritableView(Buffer, 28);
  const GpuWritableView* KeyView = GetGpuResource<GpuWritableView>(Keys);
  struct Case {
    const char* Label;
    uint32_t Batch;
    uint32_t Flags;
    int32_t Writers;
  };
  for (const Case& C : {Case{"the request's batch", 7, Request.Flags, 1}, Case{"another batch", 8, Request.Flags, 0},
                        Case{"flags no request carries", 7, 0x100u, 0}}) {
    SCOPED_TRACE(C.Label);
    GpuCommandList Commands;
    EXPECT_EQ(Service->WriteKeys(Commands, C.Batch, 0, C.Flags, KeyView, KeyView), C.Writers);
    int32_t Dispatches = 0;
    for (const std::string& Line : GpuCommandLines(Commands)) {
      Dispatches += Line == "dispatch ParticleComputeProgramG permutation 0 groups 2x1x1";
    }
    EXPECT_EQ(Dispatches, C.Writers) << "one dispatch of (100 + 63) / 64 groups";
  }

  // The dispatcher gone: its writer goes and its reference with it.
  delete Dispatcher;
  GpuSimulationDispatcher::InstallRenderSide = nullptr;
  EXPECT_EQ(Service->GetKeyWriterCount(), 0);
  EXPECT_EQ(Service->GetReferenceCount(), 1);
  EXPECT_FALSE(Gone);
  Service->Release();
  EXPECT_TRUE(Gone) << "the last reference deletes it";
}

}  // namespace
